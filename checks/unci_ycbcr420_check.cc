// Decoding of uncompressed YCbCr 4:2:0 images, 8 and 16 bits.

#include <catch2/catch_test_macros.hpp>
#include <catch2/generators/catch_generators.hpp>

#include "decode_checks.h"
#include "ycbcr_checks.h"

namespace {

void check_image_size_ycbcr_420(orvi_context*& context) {
  check_ycbcr_image_size(context, orvi_chroma_420, 32, 20, 8);
}

void check_image_size_ycbcr_420_16bit(orvi_context*& context) {
  check_ycbcr_image_size(context, orvi_chroma_420, 32, 20, 16);
}

void check_image_content_ycbcr420(orvi_context*& context) {
  check_ycbcr_image_content(context, orvi_chroma_420, false);
}

void check_image_content_ycbcr420_16bit(orvi_context*& context) {
  check_ycbcr_image_content(context, orvi_chroma_420, true);
}

}  // namespace

TEST_CASE("check image size YCbCr 4:2:0") {
  auto file = GENERATE("uncompressed_comp_VUY_420.heif", "uncompressed_comp_YUV_420.heif",
                       "uncompressed_comp_YVU_420.heif", "uncompressed_mix_VUY_420.heif",
                       "uncompressed_mix_YUV_420.heif", "uncompressed_mix_YVU_420.heif");
  run_file_check(file, check_image_size_ycbcr_420);
}

TEST_CASE("check image size YCbCr 4:2:0 16 bit") {
  auto file =
      GENERATE("uncompressed_comp_Y16U16V16_420.heif", "uncompressed_mix_Y16U16V16_420.heif");
  run_file_check(file, check_image_size_ycbcr_420_16bit);
}

TEST_CASE("check image content YCbCr 4:2:0") {
  auto file = GENERATE("uncompressed_comp_VUY_420.heif", "uncompressed_comp_YUV_420.heif",
                       "uncompressed_comp_YVU_420.heif", "uncompressed_mix_VUY_420.heif",
                       "uncompressed_mix_YUV_420.heif", "uncompressed_mix_YVU_420.heif");
  run_file_check(file, check_image_content_ycbcr420);
}

TEST_CASE("check image content YCbCr 4:2:0 16 bit") {
  auto file =
      GENERATE("uncompressed_comp_Y16U16V16_420.heif", "uncompressed_mix_Y16U16V16_420.heif");
  run_file_check(file, check_image_content_ycbcr420_16bit);
}
