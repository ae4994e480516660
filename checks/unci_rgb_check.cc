// Decoding of uncompressed 8-bit RGB and RGBA images in every interleave
// mode, whole and in tiles, with padding, alignment and pixel sizes.

#include <catch2/catch_test_macros.hpp>
#include <catch2/generators/catch_generators.hpp>
#include <catch2/generators/catch_generators_range.hpp>

#include <iterator>

#include "colour_block.h"
#include "decode_checks.h"
#include "rgb_checks.h"
#include "unci_test_files.h"

namespace {

void check_image_size(orvi_context*& context, int expect_alpha) {
  check_rgb_image_size(context, expect_alpha, {30, 20, 8, {8, 8, 8}});
}

void check_image_content(orvi_context*& context) {
  // Rows 16 to 19 read column 9 where the others read column 11.
  check_rgb_image_content(
      context, [](int component) { return colour_block_plane(component, kColourRGB8, true); });
}

}  // namespace

TEST_CASE("check image size") {
  const char* file = GENERATE(from_range(std::begin(kRgbFiles), std::end(kRgbFiles)));
  run_file_check(
      file, [file](orvi_context*& context) { check_image_size(context, expect_alpha_of(file)); });
}

TEST_CASE("check image content") {
  const char* file = GENERATE(from_range(std::begin(kRgbFiles), std::end(kRgbFiles)));
  run_file_check(file, check_image_content);
}
