// Decoding of uncompressed 8-bit RGB and RGBA images in every interleave
// mode, whole and in tiles, with padding, alignment and pixel sizes.

#include <catch2/catch_test_macros.hpp>
#include <catch2/generators/catch_generators.hpp>
#include <catch2/generators/catch_generators_range.hpp>

#include <iterator>

#include "colour_block.h"
#include "decode_checks.h"
#include "rgb_checks.h"

namespace {

const char* const kFiles[] = {
    "uncompressed_comp_ABGR.heif",
    "uncompressed_comp_RGB.heif",
    "uncompressed_comp_RGB_tiled.heif",
    "uncompressed_comp_RGB_tiled_row_tile_align.heif",
    "uncompressed_comp_RGxB.heif",
    "uncompressed_comp_RGxB_tiled.heif",
    "uncompressed_pix_ABGR.heif",
    "uncompressed_pix_ABGR_tiled.heif",
    "uncompressed_pix_RGB.heif",
    "uncompressed_pix_RGB_tiled.heif",
    "uncompressed_pix_RGB_tiled_row_tile_align.heif",
    "uncompressed_pix_RGxB.heif",
    "uncompressed_pix_RGxB_tiled.heif",
    "uncompressed_row_ABGR.heif",
    "uncompressed_row_ABGR_tiled.heif",
    "uncompressed_row_RGB.heif",
    "uncompressed_row_RGB_tiled.heif",
    "uncompressed_row_RGB_tiled_row_tile_align.heif",
    "uncompressed_row_RGxB.heif",
    "uncompressed_row_RGxB_tiled.heif",
    "uncompressed_tile_ABGR_tiled.heif",
    "uncompressed_tile_RGB_tiled.heif",
    "uncompressed_tile_RGB_tiled_row_tile_align.heif",
    "uncompressed_tile_RGxB_tiled.heif",
    "uncompressed_pix_R8G8B8A8_bsz0_psz10_tiled.heif",
    "uncompressed_pix_R8G8B8A8_bsz0_psz5_tiled.heif",
    "uncompressed_pix_R8G8B8_bsz0_psz10_tiled.heif",
    "uncompressed_pix_R8G8B8_bsz0_psz5_tiled.heif",
};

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
  const char* file = GENERATE(from_range(std::begin(kFiles), std::end(kFiles)));
  run_file_check(
      file, [file](orvi_context*& context) { check_image_size(context, expect_alpha_of(file)); });
}

TEST_CASE("check image content") {
  const char* file = GENERATE(from_range(std::begin(kFiles), std::end(kFiles)));
  run_file_check(file, check_image_content);
}
