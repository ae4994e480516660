// Decoding of uncompressed YCbCr 4:2:2 images, 8 and 16 bits.

#include <catch2/catch_test_macros.hpp>
#include <catch2/generators/catch_generators.hpp>
#include <catch2/generators/catch_generators_range.hpp>

#include <iterator>

#include "decode_checks.h"
#include "unci_test_files.h"
#include "ycbcr_checks.h"

namespace {

// For 32 x 20 luma samples the shared check expects Cb and Cr planes of 16 x 20: only the width is
// halved.
void check_image_size_ycbcr_422(orvi_context*& context) {
  check_ycbcr_image_size(context, orvi_chroma_422, 32, 20, 8);
}

// Same plane sizes as at 8 bits, with 16 bits required for Y, Cb and Cr alike.
void check_image_size_ycbcr_422_16bit(orvi_context*& context) {
  check_ycbcr_image_size(context, orvi_chroma_422, 32, 20, 16);
}

// Chroma blocks are two columns wide but keep the four-row stripes of luma, and all 16 chroma
// columns are read.
void check_image_content_ycbcr422(orvi_context*& context) {
  check_ycbcr_image_content(context, orvi_chroma_422, false);
}

// In the 16-bit check, all 16 chroma columns are read only in the first stripe; later stripes read
// one column in each block.
void check_image_content_ycbcr422_16bit(orvi_context*& context) {
  check_ycbcr_image_content(context, orvi_chroma_422, true);
}

}  // namespace

TEST_CASE("check image size YCbCr 4:2:2") {
  const char* file = GENERATE(from_range(std::begin(kYCbCr422Files), std::end(kYCbCr422Files)));
  run_file_check(file, check_image_size_ycbcr_422);
}

TEST_CASE("check image size YCbCr 4:2:2 16 bit") {
  const char* file =
      GENERATE(from_range(std::begin(kYCbCr422_16bitFiles), std::end(kYCbCr422_16bitFiles)));
  run_file_check(file, check_image_size_ycbcr_422_16bit);
}

TEST_CASE("check image content YCbCr 4:2:2") {
  const char* file = GENERATE(from_range(std::begin(kYCbCr422Files), std::end(kYCbCr422Files)));
  run_file_check(file, check_image_content_ycbcr422);
}

TEST_CASE("check image content YCbCr 4:2:2 16 bit") {
  const char* file =
      GENERATE(from_range(std::begin(kYCbCr422_16bitFiles), std::end(kYCbCr422_16bitFiles)));
  run_file_check(file, check_image_content_ycbcr422_16bit);
}
