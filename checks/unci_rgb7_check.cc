// Decoding of uncompressed RGB images with 7-bit components, packed or with a
// padding bit, in every interleave mode and in tiles.

#include <catch2/catch_test_macros.hpp>
#include <catch2/generators/catch_generators.hpp>
#include <catch2/generators/catch_generators_range.hpp>

#include <iterator>

#include "colour_block.h"
#include "decode_checks.h"
#include "rgb_checks.h"
#include "unci_test_files.h"

namespace {

// The ten colours at 7 bits, rounded down from 8 bits.
const int kColourRGB7[10][3] = {{127, 0, 0},  {0, 63, 0},    {0, 0, 127},   {127, 127, 127},
                                {0, 0, 0},    {127, 127, 0}, {0, 127, 127}, {63, 63, 63},
                                {127, 82, 0}, {118, 64, 118}};

void check_image_size_rgb7(orvi_context*& context, int expect_alpha) {
  check_rgb_image_size(context, expect_alpha, {30, 20, 8, {7, 7, 7}});
}

void check_image_content_rgb7(orvi_context*& context) {
  // Rows 16 to 19 of G and B read column 9 where the others read column 11.
  check_rgb_image_content(context, [](int component) {
    return colour_block_plane(component, kColourRGB7, component != 0);
  });
}

}  // namespace

TEST_CASE("check image size 7 bit RGB") {
  const char* file = GENERATE(from_range(std::begin(kRgb7Files), std::end(kRgb7Files)));
  run_file_check(file, [file](orvi_context*& context) {
    check_image_size_rgb7(context, expect_alpha_of(file));
  });
}

TEST_CASE("check image content 7 bit RGB") {
  const char* file = GENERATE(from_range(std::begin(kRgb7Files), std::end(kRgb7Files)));
  run_file_check(file, check_image_content_rgb7);
}
