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

namespace {

// The test files of 30 x 20 pixels.
const char* const kFiles30x20[] = {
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
    "uncompressed_comp_B16R16G16.heif",
    "uncompressed_comp_B16R16G16_tiled.heif",
    "uncompressed_pix_B16R16G16.heif",
    "uncompressed_pix_B16R16G16_tiled.heif",
    "uncompressed_row_B16R16G16.heif",
    "uncompressed_row_B16R16G16_tiled.heif",
    "uncompressed_tile_B16R16G16_tiled.heif",
    "uncompressed_comp_R7+1G7+1B7+1_tiled.heif",
    "uncompressed_comp_R7G7B7_tiled.heif",
    "uncompressed_comp_R7G7+1B7_tiled.heif",
    "uncompressed_pix_R7+1G7+1B7+1_tiled.heif",
    "uncompressed_pix_R7G7B7_tiled.heif",
    "uncompressed_pix_R7G7+1B7_tiled.heif",
    "uncompressed_row_R7+1G7+1B7+1_tiled.heif",
    "uncompressed_row_R7G7B7_tiled.heif",
    "uncompressed_row_R7G7+1B7_tiled.heif",
    "uncompressed_tile_R7+1G7+1B7+1_tiled.heif",
    "uncompressed_tile_R7G7B7_tiled.heif",
    "uncompressed_tile_R7G7+1B7_tiled.heif",
    "uncompressed_comp_R5G6B5_tiled.heif",
    "uncompressed_pix_R5G6B5_tiled.heif",
    "uncompressed_row_R5G6B5_tiled.heif",
    "uncompressed_tile_R5G6B5_tiled.heif",
    "uncompressed_comp_M.heif",
    "uncompressed_comp_M_tiled.heif",
    "uncompressed_pix_M.heif",
    "uncompressed_pix_M_tiled.heif",
    "uncompressed_row_M.heif",
    "uncompressed_row_M_tiled.heif",
    "uncompressed_tile_M_tiled.heif",
    "uncompressed_comp_YUV_tiled.heif",
    "uncompressed_pix_YUV_tiled.heif",
    "uncompressed_row_YUV_tiled.heif",
    "uncompressed_tile_YUV_tiled.heif",
};

// The subsampled test files of 32 x 20 pixels.
const char* const kFiles32x20[] = {
    "uncompressed_comp_VUY_422.heif",       "uncompressed_comp_YUV_422.heif",
    "uncompressed_comp_YVU_422.heif",       "uncompressed_mix_VUY_422.heif",
    "uncompressed_mix_YUV_422.heif",        "uncompressed_mix_YVU_422.heif",
    "uncompressed_comp_VUY_420.heif",       "uncompressed_comp_YUV_420.heif",
    "uncompressed_comp_YVU_420.heif",       "uncompressed_mix_VUY_420.heif",
    "uncompressed_mix_YUV_420.heif",        "uncompressed_mix_YVU_420.heif",
    "uncompressed_comp_Y16U16V16_422.heif", "uncompressed_mix_Y16U16V16_422.heif",
    "uncompressed_comp_Y16U16V16_420.heif", "uncompressed_mix_Y16U16V16_420.heif",
};

// Every test file once: the 30 x 20 files up to the monochrome ones, the
// 32 x 20 files, then the four tiled YCbCr files.
std::vector<const char*> all_files() {
  std::vector<const char*> files(std::begin(kFiles30x20), std::begin(kFiles30x20) + 58);
  files.insert(files.end(), std::begin(kFiles32x20), std::end(kFiles32x20));
  files.insert(files.end(), std::begin(kFiles30x20) + 58, std::end(kFiles30x20));
  return files;
}

void require_handle_size(orvi_context*& context, int expected_width, int expected_height) {
  orvi_image_handle* handle = get_primary_image_handle(context);
  std::string w = std::to_string(expected_width), h = std::to_string(expected_height);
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

void check_image_handle_size(orvi_context*& context) { require_handle_size(context, 30, 20); }

void check_image_handle_size_subsampled(orvi_context*& context) {
  require_handle_size(context, 32, 20);
}

void check_image_handle_no_depth_images(orvi_context*& context) {
  orvi_image_handle* handle = get_primary_image_handle(context);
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
  const char* file = GENERATE(from_range(std::begin(kFiles30x20), std::end(kFiles30x20)));
  run_file_check(file, check_image_handle_size);
}

TEST_CASE("check image handle size subsampled", "") {
  const char* file = GENERATE(from_range(std::begin(kFiles32x20), std::end(kFiles32x20)));
  run_file_check(file, check_image_handle_size_subsampled);
}

TEST_CASE("check image handle alpha channel", "") {
  const char* file = GENERATE(from_range(all_files()));
  run_file_check(file, [file](orvi_context*& context) {
    int expect_alpha = expect_alpha_of(file);
    orvi_image_handle* handle = get_primary_image_handle(context);
    int has_alpha = orvi_image_handle_has_alpha_channel(handle);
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

TEST_CASE("check uncompressed is advertised", "") {
  REQUIRE(orvi_have_decoder_for_format(orvi_compression_uncompressed));
}
