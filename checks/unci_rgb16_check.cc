// Decoding of uncompressed 16-bit RGB images in every interleave mode, whole
// and in tiles. Each sample holds an 8-bit value v as v * 257, so both of its
// bytes are v; the planes are read byte by byte.

#include <catch2/catch_test_macros.hpp>
#include <catch2/generators/catch_generators.hpp>
#include <catch2/generators/catch_generators_range.hpp>

#include <iterator>

#include "colour_block.h"
#include "decode_checks.h"
#include "rgb_checks.h"
#include "unci_test_files.h"

namespace {

// The byte offsets read in a row of a plane (0 R, 1 G, 2 B): the first and
// the last byte of each block, of every pixel pair in rows 8 to 11, and a few
// more in rows 4 to 7 of G and rows 12 to 15 of B.
std::vector<int> byte_offsets(int component, int row) {
  int stripe = row / 4;
  if (stripe == 2) {
    std::vector<int> offsets;
    for (int g = 0; g < 15; g++) {
      offsets.push_back(4 * g);
      offsets.push_back(4 * g + 3);
    }
    return offsets;
  }
  if (stripe == 1 && component == 1) {
    return {0, 7, 8, 15, 16, 23, 24, 27, 28, 31, 32, 39, 40, 47, 48, 55, 56, 59};
  }
  if (stripe == 3 && component == 2) {
    return {0, 7, 8, 11, 12, 19, 20, 23, 24, 31, 32, 39, 40, 47, 48, 55, 56, 59};
  }
  return {0, 7, 8, 15, 16, 23, 24, 31, 32, 39, 40, 47, 48, 55, 56, 59};
}

void check_image_size_rgb16(orvi_context*& context, int expect_alpha) {
  check_rgb_image_size(context, expect_alpha, {30, 20, 16, {16, 16, 16}});
}

void check_image_content_rgb16(orvi_context*& context) {
  check_rgb_image_content(context, [](int component) {
    PlaneContent plane;
    plane.channel = kRgbChannels[component];
    plane.stride = 128;
    plane.bytes_per_sample = 2;
    plane.rows = 20;
    plane.columns = [component](int row) { return byte_offsets(component, row); };
    // Eight bytes a block of four pixels.
    plane.expected = [component](int row, int offset) {
      return kColourRGB8[colour_number(row, offset, 4, 8)][component];
    };
    return plane;
  });
}

}  // namespace

TEST_CASE("check image size 16 bit RGB") {
  const char* file = GENERATE(from_range(std::begin(kRgb16Files), std::end(kRgb16Files)));
  run_file_check(file, [file](orvi_context*& context) {
    check_image_size_rgb16(context, expect_alpha_of(file));
  });
}

TEST_CASE("check image content 16 bit RGB") {
  const char* file = GENERATE(from_range(std::begin(kRgb16Files), std::end(kRgb16Files)));
  run_file_check(file, check_image_content_rgb16);
}
