// Decoding of uncompressed YCbCr 4:2:2 images, 8 and 16 bits.

#include <catch2/catch_test_macros.hpp>
#include <catch2/generators/catch_generators.hpp>

#include "decode_checks.h"
#include "ycbcr_checks.h"

namespace {

void check_image_size_ycbcr_422(orvi_context*& context) {
  check_ycbcr_image_size(context, orvi_chroma_422, 32, 20, 8);
}

void check_image_size_ycbcr_422_16bit(orvi_context*& context) {
  check_ycbcr_image_size(context, orvi_chroma_422, 32, 20, 16);
}

void check_image_content_ycbcr422(orvi_context*& context) {
  check_ycbcr_image_content(context, orvi_chroma_422, false);
}

void check_image_content_ycbcr422_16bit(orvi_context*& context) {
  check_ycbcr_image_content(context, orvi_chroma_422, true);
}

}  // namespace

TEST_CASE("check image size YCbCr 4:2:2") {
  auto file = GENERATE("uncompressed_comp_VUY_422.heif", "uncompressed_comp_YUV_422.heif",
                       "uncompressed_comp_YVU_422.heif", "uncompressed_mix_VUY_422.heif",
                       "uncompressed_mix_YUV_422.heif", "uncompressed_mix_YVU_422.heif");
  run_file_check(file, check_image_size_ycbcr_422);
}

TEST_CASE("check image size YCbCr 4:2:2 16 bit") {
  auto file =
      GENERATE("uncompressed_comp_Y16U16V16_422.heif", "uncompressed_mix_Y16U16V16_422.heif");
  run_file_check(file, check_image_size_ycbcr_422_16bit);
}

TEST_CASE("check image content YCbCr 4:2:2") {
  auto file = GENERATE("uncompressed_comp_VUY_422.heif", "uncompressed_comp_YUV_422.heif",
                       "uncompressed_comp_YVU_422.heif", "uncompressed_mix_VUY_422.heif",
                       "uncompressed_mix_YUV_422.heif", "uncompressed_mix_YVU_422.heif");
  run_file_check(file, check_image_content_ycbcr422);
}

TEST_CASE("check image content YCbCr 4:2:2 16 bit") {
  auto file =
      GENERATE("uncompressed_comp_Y16U16V16_422.heif", "uncompressed_mix_Y16U16V16_422.heif");
  run_file_check(file, check_image_content_ycbcr422_16bit);
}
