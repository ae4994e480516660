// Decoding of uncompressed RGB images with 5-bit red, 6-bit green and 5-bit
// blue components, in every interleave mode and in tiles.

#include <catch2/catch_test_macros.hpp>
#include <catch2/generators/catch_generators.hpp>
#include <catch2/generators/catch_generators_range.hpp>

#include <iterator>

#include "colour_block.h"
#include "decode_checks.h"
#include "rgb_checks.h"
#include "unci_test_files.h"

namespace {

// The ten colours at 5, 6 and 5 bits, rounded down from 8 bits.
const int kColourRGB565[10][3] = {{31, 0, 0},  {0, 31, 0},  {0, 0, 31},  {31, 63, 31},
                                  {0, 0, 0},   {31, 63, 0}, {0, 63, 31}, {15, 31, 15},
                                  {31, 40, 0}, {28, 32, 28}};

void check_image_size_rgb565(orvi_context*& context, int expect_alpha) {
  check_rgb_image_size(context, expect_alpha, {30, 20, 8, {5, 6, 5}});
}

void check_image_content_rgb565(orvi_context*& context) {
  // Rows 16 to 19 of G and B read column 9 where the others read column 11.
  check_rgb_image_content(context, [](int component) {
    return colour_block_plane(component, kColourRGB565, component != 0);
  });
}

}  // namespace

TEST_CASE("check image size 5-6-5 bit RGB") {
  const char* file = GENERATE(from_range(std::begin(kRgb565Files), std::end(kRgb565Files)));
  run_file_check(file, [file](orvi_context*& context) {
    check_image_size_rgb565(context, expect_alpha_of(file));
  });
}

TEST_CASE("check image content 5-6-5 bit RGB") {
  const char* file = GENERATE(from_range(std::begin(kRgb565Files), std::end(kRgb565Files)));
  run_file_check(file, check_image_content_rgb565);
}
