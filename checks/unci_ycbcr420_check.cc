// Decoding of uncompressed YCbCr 4:2:0 images, 8 and 16 bits.

#include <catch2/catch_test_macros.hpp>
#include <catch2/generators/catch_generators.hpp>
#include <catch2/generators/catch_generators_range.hpp>

#include <iterator>

#include "decode_checks.h"
#include "unci_test_files.h"
#include "ycbcr_checks.h"

namespace {

// For 32 x 20 luma samples the shared check expects Cb and Cr planes of 16 x 10.
void check_image_size_ycbcr_420(orvi_context*& context) {
  check_ycbcr_image_size(context, orvi_chroma_420, 32, 20, 8);
}

// The plane sizes are those of the 8-bit check; only the required depth changes.
void check_image_size_ycbcr_420_16bit(orvi_context*& context) {
  check_ycbcr_image_size(context, orvi_chroma_420, 32, 20, 16);
}

// The false selects the 8-bit colour table and rows of 64 bytes. Chroma stripes are two rows high,
// as 4:2:0 halves the height.
void check_image_content_ycbcr420(orvi_context*& context) {
  check_ycbcr_image_content(context, orvi_chroma_420, false);
}

// The true selects 16-bit words, the 16-bit table and a thinner choice of columns after the first
// stripe.
void check_image_content_ycbcr420_16bit(orvi_context*& context) {
  check_ycbcr_image_content(context, orvi_chroma_420, true);
}

}  // namespace

TEST_CASE("check image size YCbCr 4:2:0") {
  const char* file = GENERATE(from_range(std::begin(kYCbCr420Files), std::end(kYCbCr420Files)));
  run_file_check(file, check_image_size_ycbcr_420);
}

// The 16-bit files need their own test case, since the depth is fixed in the callback.
TEST_CASE("check image size YCbCr 4:2:0 16 bit") {
  const char* file =
      GENERATE(from_range(std::begin(kYCbCr420_16bitFiles), std::end(kYCbCr420_16bitFiles)));
  run_file_check(file, check_image_size_ycbcr_420_16bit);
}

TEST_CASE("check image content YCbCr 4:2:0") {
  const char* file = GENERATE(from_range(std::begin(kYCbCr420Files), std::end(kYCbCr420Files)));
  run_file_check(file, check_image_content_ycbcr420);
}

TEST_CASE("check image content YCbCr 4:2:0 16 bit") {
  const char* file =
      GENERATE(from_range(std::begin(kYCbCr420_16bitFiles), std::end(kYCbCr420_16bitFiles)));
  run_file_check(file, check_image_content_ycbcr420_16bit);
}
