// Decoding of uncompressed YCbCr 4:4:4 images stored in tiles, one file for
// each interleave mode.

#include <catch2/catch_test_macros.hpp>
#include <catch2/generators/catch_generators.hpp>

#include "decode_checks.h"
#include "ycbcr_checks.h"

namespace {

void check_image_size_ycbcr(orvi_context*& context) {
  check_ycbcr_image_size(context, orvi_chroma_444, 30, 20, 8);
}

void check_image_content_ycbcr(orvi_context*& context) {
  check_ycbcr_image_content(context, orvi_chroma_444, false);
}

}  // namespace

TEST_CASE("check image size YCbCr") {
  auto file = GENERATE("uncompressed_comp_YUV_tiled.heif", "uncompressed_pix_YUV_tiled.heif",
                       "uncompressed_row_YUV_tiled.heif", "uncompressed_tile_YUV_tiled.heif");
  run_file_check(file, check_image_size_ycbcr);
}

TEST_CASE("check image content YCbCr") {
  auto file = GENERATE("uncompressed_comp_YUV_tiled.heif", "uncompressed_pix_YUV_tiled.heif",
                       "uncompressed_row_YUV_tiled.heif", "uncompressed_tile_YUV_tiled.heif");
  run_file_check(file, check_image_content_ycbcr);
}
