// Layered AV1 files (libaom's scalable encoding, tests/support/layered_av1)
// and predicted HEVC images (x265), written for the tools' tables with the
// planes that the dav1d command and ffmpeg decode from the same streams.
#ifndef ORVI_TESTS_EXAMPLES_LAYERED_INPUTS_H
#define ORVI_TESTS_EXAMPLES_LAYERED_INPUTS_H

#include <filesystem>

namespace layered_inputs {

// Size of every picture below.
constexpr int kWidth = 64, kHeight = 48;

// Writes into the folder (all 4:2:0, 8 bits):
//  layered-a1op-0.bin   a two-layer AV1 item with a1op 0 (both layers)
//  layered-a1op-1.bin   the same with a1op 1 (layer 0 alone)
//  layered-lsel-0.bin, layered-lsel-1.bin, layered-lsel-any.bin
//                       the same with lsel 0, 1 and 0xFFFF
//  layered-grid.bin     a grid of two such tiles side by side, each with
//                       lsel 0 (128 x 48)
//  layer-0.yuv, layer-1.yuv  the planes of each layer as dav1d decodes
//                       them (--alllayers 1)
//  pred.bin             an hvc1 image predicted from an intra picture
//                       (item 1) with an rref of 'pred' (item 2, primary)
//  pred-unknown.bin     the same whose rref names 'xyzw'
//  pred.yuv             the last picture ffmpeg decodes from the stream
void write_all(const std::filesystem::path& dir);

}  // namespace layered_inputs

#endif
