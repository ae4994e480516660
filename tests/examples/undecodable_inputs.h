// The files of the test generator undecodable_files, written for the tools'
// tables: items that other writers add and this library does not build or
// cannot decode.
#ifndef ORVI_TESTS_EXAMPLES_UNDECODABLE_INPUTS_H
#define ORVI_TESTS_EXAMPLES_UNDECODABLE_INPUTS_H

#include <cstdint>
#include <filesystem>
#include <vector>

namespace undecodable_inputs {

// Writes into the folder:
//  derived-by-others.bin  primary_as_input_of_other_items()
//  essential.bin          essential_property_of_unknown_type()
//  lhv1-grid.bin          grid_of_tiles_without_decoder()
//  thumb-size.bin         thumbnail_with_other_size(): a 32 x 16 x265 stream
//                          whose ispe says 32 x 24
//  thumb-size-no-primary.bin  the same, with a primary image that does not
//                          decode either
//  hevc.bin, av1.bin       one 64 x 48 4:2:0 picture of x265 and aomenc, and
//  hevc.yuv, av1.yuv       its planes as ffmpeg and dav1d decode them
void write_all(const std::filesystem::path& dir);

// Writes the bytes as the file (for the tools' inputs).
void write_file(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);

}  // namespace undecodable_inputs

#endif
