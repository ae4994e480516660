// Image-handle properties of the uncompressed test files, without decoding:
// the stored and the reported size, alpha, and the absence of depth images,
// thumbnails, auxiliary images and metadata.

#include <catch2/catch_test_macros.hpp>
#include <catch2/generators/catch_generators.hpp>
#include <catch2/generators/catch_generators_range.hpp>

#include <iterator>
#include <string>
#include <vector>

#include "decode_checks.h"
#include "test_utils.h"
#include "unci_test_files.h"

namespace {

// The array length N is deduced from the argument, so only true arrays are accepted, not pointers.
// Just the pointers are stored, so the named strings must outlive the vector.
template <size_t N>
void append(std::vector<const char*>& files, const char* const (&list)[N]) {
  for (const char* name : list) files.push_back(name);
}

// The test files of 30 x 20 pixels: RGB, 16-bit, 7-bit, 5-6-5, monochrome,
// and the tiled YCbCr files.
std::vector<const char*> files_30x20() {
  // A list belongs here only if its files measure exactly 30 x 20, because the size check applies
  // one expectation to the whole vector. New lists must be added to all_files as well, which is
  // built separately.
  std::vector<const char*> files;
  append(files, kRgbFiles);
  append(files, kRgb16Files);
  append(files, kRgb7Files);
  append(files, kRgb565Files);
  append(files, kMonoFiles);
  append(files, kYCbCr444TiledFiles);
  return files;
}

// The subsampled test files of 32 x 20 pixels.
std::vector<const char*> files_32x20() {
  // all_files reuses this vector, so a list added here is also covered by the alpha, depth,
  // thumbnail, auxiliary and metadata checks.
  std::vector<const char*> files;
  append(files, kYCbCr422Files);
  append(files, kYCbCr420Files);
  append(files, kYCbCr422_16bitFiles);
  append(files, kYCbCr420_16bitFiles);
  return files;
}

// Every test file once: the 30 x 20 files up to the monochrome ones, the
// 32 x 20 files, then the tiled YCbCr files.
std::vector<const char*> all_files() {
  std::vector<const char*> files;
  append(files, kRgbFiles);
  append(files, kRgb16Files);
  append(files, kRgb7Files);
  append(files, kRgb565Files);
  append(files, kMonoFiles);
  // Kept in a variable because begin and end must come from the same vector; two calls to
  // files_32x20 would give iterators into two different ones.
  auto subsampled = files_32x20();
  files.insert(files.end(), subsampled.begin(), subsampled.end());
  append(files, kYCbCr444TiledFiles);
  return files;
}

// Requires both the stored ispe size and the reported size to equal the expected one, so a handle
// that gets only one of them right still fails. The handle belongs to this function and is
// released after the last check.
void require_handle_size(orvi_context*& context, int expected_width, int expected_height) {
  orvi_image_handle* handle = get_primary_image_handle(context);
  // The numbers become part of the labels, so a failure on a 30 x 20 file is reported as
  // "ispe_width == 30".
  std::string w = std::to_string(expected_width), h = std::to_string(expected_height);
  // The cast gives the value the same signed type as the expected one.
  int ispe_width = static_cast<int>(orvi_image_handle_get_ispe_width(handle));
  require_equal("ispe_width == " + w, ispe_width, expected_width);
  int ispe_height = static_cast<int>(orvi_image_handle_get_ispe_height(handle));
  require_equal("ispe_height == " + h, ispe_height, expected_height);
  int width = orvi_image_handle_get_width(handle);
  require_equal("width == " + w, width, expected_width);
  int height = orvi_image_handle_get_height(handle);
  require_equal("height == " + h, height, expected_height);
  orvi_image_handle_release(handle);
}

// run_file_check hands its callback only the context, so the expected size is fixed in a small
// wrapper for each group of files.
void check_image_handle_size(orvi_context*& context) { require_handle_size(context, 30, 20); }

void check_image_handle_size_subsampled(orvi_context*& context) {
  require_handle_size(context, 32, 20);
}

void check_image_handle_no_depth_images(orvi_context*& context) {
  orvi_image_handle* handle = get_primary_image_handle(context);
  // The flag and the count are separate queries, and both have to say that there is no depth
  // image.
  int has_depth = orvi_image_handle_has_depth_image(handle);
  REQUIRE(has_depth == 0);
  int numdepth = orvi_image_handle_get_number_of_depth_images(handle);
  REQUIRE(numdepth == 0);
  orvi_image_handle_release(handle);
}

void check_image_handle_no_thumbnails(orvi_context*& context) {
  orvi_image_handle* handle = get_primary_image_handle(context);
  int numthumbs = orvi_image_handle_get_number_of_thumbnails(handle);
  REQUIRE(numthumbs == 0);
  orvi_image_handle_release(handle);
}

void check_image_handle_no_aux_images(orvi_context*& context) {
  orvi_image_handle* handle = get_primary_image_handle(context);
  int num_aux = orvi_image_handle_get_number_of_auxiliary_images(handle, 0);
  REQUIRE(num_aux == 0);
  orvi_image_handle_release(handle);
}

void check_image_handle_no_metadata(orvi_context*& context) {
  orvi_image_handle* handle = get_primary_image_handle(context);
  int num_metadata_blocks = orvi_image_handle_get_number_of_metadata_blocks(handle, nullptr);
  REQUIRE(num_metadata_blocks == 0);
  orvi_image_handle_release(handle);
}

}  // namespace

TEST_CASE("check image handle size", "") {
  // GENERATE runs the test case again for each file. Catch2 copies the elements of the range, so
  // passing a temporary vector is fine.
  const char* file = GENERATE(from_range(files_30x20()));
  run_file_check(file, check_image_handle_size);
}

TEST_CASE("check image handle size subsampled", "") {
  // These files are 32 pixels wide, so they need their own test case with the other size wrapper.
  const char* file = GENERATE(from_range(files_32x20()));
  run_file_check(file, check_image_handle_size_subsampled);
}

TEST_CASE("check image handle alpha channel", "") {
  const char* file = GENERATE(from_range(all_files()));
  // The expected alpha depends on the file, so the check is a lambda that captures its name; the
  // other checks expect the same result for each file and can be plain functions.
  run_file_check(file, [file](orvi_context*& context) {
    int expect_alpha = expect_alpha_of(file);
    orvi_image_handle* handle = get_primary_image_handle(context);
    int has_alpha = orvi_image_handle_has_alpha_channel(handle);
    // Compares two ints for equality, so the handle must report exactly the value that
    // expect_alpha_of gives, not just some non-zero one.
    REQUIRE(has_alpha == expect_alpha);
    orvi_image_handle_release(handle);
  });
}

TEST_CASE("check image handle no depth images", "") {
  const char* file = GENERATE(from_range(all_files()));
  run_file_check(file, check_image_handle_no_depth_images);
}

TEST_CASE("check image handle no thumbnails", "") {
  const char* file = GENERATE(from_range(all_files()));
  run_file_check(file, check_image_handle_no_thumbnails);
}

TEST_CASE("check image handle no auxiliary images", "") {
  const char* file = GENERATE(from_range(all_files()));
  run_file_check(file, check_image_handle_no_aux_images);
}

TEST_CASE("check image handle no metadata blocks", "") {
  const char* file = GENERATE(from_range(all_files()));
  run_file_check(file, check_image_handle_no_metadata);
}

// Needs neither a file nor a context. If this fails, decoding support for the format is not
// available in the library under test, which helps to explain failures elsewhere.
TEST_CASE("check uncompressed is advertised", "") {
  REQUIRE(orvi_have_decoder_for_format(orvi_compression_uncompressed));
}
