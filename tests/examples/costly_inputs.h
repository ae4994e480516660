// Small files of the test generators that once cost the tools far more time
// or memory than their size, written for the tools' tables.
#ifndef ORVI_TESTS_EXAMPLES_COSTLY_INPUTS_H
#define ORVI_TESTS_EXAMPLES_COSTLY_INPUTS_H

#include <filesystem>
#include <string>

namespace costly_inputs {

// Writes into the folder:
//  hevc-tree-2.bin  a grid of 15 x 17 distinct grids of the same 255 distinct
//                   hvc1 leaves (one 64 x 64 x265 picture on one shared
//                   extent), every output 1 x 1
//  hevc-tree-3.bin  the same three levels of grids deep
//  unci-tree-3.bin  three levels of 15 x 17 distinct grids over 255 1 x 1
//                   grey (77) unci leaves, each output covering its tiles:
//                   3375 x 4913
//  layers-4000.bin  an overlay of 4,000 layers of one 4096 x 4096 image
//  layers-65535.bin the same with 65,535 layers
//  xmp-400m.bin     an 8 x 8 image with an XMP block of 400 MiB of zeros as
//                   one raw deflate stream
//  canvas-16384.bin an overlay canvas of 16384 x 16384 with one 8 x 8 layer
// The files are made once for the process.
void write_all(const std::filesystem::path& dir);

// A folder of the tool's test output with the files above, for cases that
// each write outputs of their own names.
std::filesystem::path folder(const std::string& tool);

// What the tools report for the overlays and the canvas.
inline constexpr const char* kLayerAreaRefused =
    "The layers of overlay image 1 cover more than 1073741824 pixels";
inline constexpr const char* kCanvasRefused =
    "Allocating 805306368 bytes for the decoded image exceeds the security limit";

}  // namespace costly_inputs

#endif
