// Decoding of uncompressed YCbCr 4:4:4 images stored in tiles, one file for
// each interleave mode.

#include <catch2/catch_test_macros.hpp>
#include <catch2/generators/catch_generators.hpp>
#include <catch2/generators/catch_generators_range.hpp>

#include <iterator>

#include "decode_checks.h"
#include "unci_test_files.h"
#include "ycbcr_checks.h"

namespace {

// Without subsampling the chroma planes are as large as luma, so three planes of 30 x 20 are
// required. The width is 30 here, not the 32 of the subsampled files.
void check_image_size_ycbcr(orvi_context*& context) {
  check_ycbcr_image_size(context, orvi_chroma_444, 30, 20, 8);
}

// With 4:4:4 all three planes go through the same block-edge columns, four-row stripes and
// four-column blocks; only the expected component differs.
void check_image_content_ycbcr(orvi_context*& context) {
  check_ycbcr_image_content(context, orvi_chroma_444, false);
}

}  // namespace

TEST_CASE("check image size YCbCr") {
  const char* file =
      GENERATE(from_range(std::begin(kYCbCr444TiledFiles), std::end(kYCbCr444TiledFiles)));
  run_file_check(file, check_image_size_ycbcr);
}

TEST_CASE("check image content YCbCr") {
  const char* file =
      GENERATE(from_range(std::begin(kYCbCr444TiledFiles), std::end(kYCbCr444TiledFiles)));
  run_file_check(file, check_image_content_ycbcr);
}
