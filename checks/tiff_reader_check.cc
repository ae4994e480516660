/*
 * Loads small TIFF files through loadTIFF and checks the layout of the image that comes out, not
 * its sample values. Each test case pairs a file name with one of three check functions and hands
 * both to run_check, which resolves the path, loads the file and passes the result on. A
 * pixel-interleaved file and its planar counterpart share one check, so the loader has to deliver
 * the same in-memory layout for both.
 */
#include <catch2/catch_test_macros.hpp>
#include <string>

#include "decoder_tiff.h"
#include "liborvi/orvi.h"
#include "test_utils.h"

// Besides the 128 x 64 size and 8-bit depth, the has_channel lines require Y to be the only one of
// the listed planes, so a grey file expanded to RGB fails here.
static void checkMono(InputImage input_image) {
  REQUIRE(input_image.orientation == orvi_orientation_normal);
  REQUIRE(input_image.image != nullptr);
  // The raw pointer is borrowed from input_image, which is a by-value parameter and so keeps its
  // holder until the check returns.
  const orvi_image* image = input_image.image.get();
  REQUIRE(orvi_image_get_colorspace(image) == orvi_colorspace_monochrome);
  REQUIRE(orvi_image_get_chroma_format(image) == orvi_chroma_monochrome);
  REQUIRE(orvi_image_get_width(image, orvi_channel_Y) == 128);
  REQUIRE(orvi_image_get_height(image, orvi_channel_Y) == 64);
  REQUIRE(orvi_image_get_bits_per_pixel(image, orvi_channel_Y) == 8);
  REQUIRE(orvi_image_get_bits_per_pixel_range(image, orvi_channel_Y) == 8);
  REQUIRE(orvi_image_has_channel(image, orvi_channel_Y) == 1);
  REQUIRE(orvi_image_has_channel(image, orvi_channel_R) == 0);
  REQUIRE(orvi_image_has_channel(image, orvi_channel_G) == 0);
  REQUIRE(orvi_image_has_channel(image, orvi_channel_B) == 0);
  REQUIRE(orvi_image_has_channel(image, orvi_channel_interleaved) == 0);
  REQUIRE(orvi_image_has_channel(image, orvi_channel_Cr) == 0);
  REQUIRE(orvi_image_has_channel(image, orvi_channel_Cb) == 0);
}

static void checkRGB(InputImage input_image) {
  REQUIRE(input_image.orientation == orvi_orientation_normal);
  REQUIRE(input_image.image != nullptr);
  const orvi_image* image = input_image.image.get();
  REQUIRE(orvi_image_get_colorspace(image) == orvi_colorspace_RGB);
  REQUIRE(orvi_image_get_chroma_format(image) == orvi_chroma_interleaved_RGB);
  REQUIRE(orvi_image_get_width(image, orvi_channel_interleaved) == 32);
  REQUIRE(orvi_image_get_height(image, orvi_channel_interleaved) == 10);
  // This counts the bits of the whole interleaved pixel, 3 x 8 = 24, while the range on the next
  // line counts the bits of one component, 8.
  REQUIRE(orvi_image_get_bits_per_pixel(image, orvi_channel_interleaved) == 24);
  REQUIRE(orvi_image_get_bits_per_pixel_range(image, orvi_channel_interleaved) == 8);
  REQUIRE(orvi_image_has_channel(image, orvi_channel_Y) == 0);
  REQUIRE(orvi_image_has_channel(image, orvi_channel_R) == 0);
  REQUIRE(orvi_image_has_channel(image, orvi_channel_G) == 0);
  REQUIRE(orvi_image_has_channel(image, orvi_channel_B) == 0);
  REQUIRE(orvi_image_has_channel(image, orvi_channel_interleaved) == 1);
  REQUIRE(orvi_image_has_channel(image, orvi_channel_Cr) == 0);
  REQUIRE(orvi_image_has_channel(image, orvi_channel_Cb) == 0);
}

static void checkRGBA(InputImage input_image) {
  REQUIRE(input_image.orientation == orvi_orientation_normal);
  REQUIRE(input_image.image != nullptr);
  const orvi_image* image = input_image.image.get();
  REQUIRE(orvi_image_get_colorspace(image) == orvi_colorspace_RGB);
  REQUIRE(orvi_image_get_chroma_format(image) == orvi_chroma_interleaved_RGBA);
  REQUIRE(orvi_image_get_width(image, orvi_channel_interleaved) == 32);
  REQUIRE(orvi_image_get_height(image, orvi_channel_interleaved) == 10);
  // Four components of 8 bits give 32 here; the range below stays at 8.
  REQUIRE(orvi_image_get_bits_per_pixel(image, orvi_channel_interleaved) == 32);
  REQUIRE(orvi_image_get_bits_per_pixel_range(image, orvi_channel_interleaved) == 8);
  REQUIRE(orvi_image_has_channel(image, orvi_channel_Y) == 0);
  REQUIRE(orvi_image_has_channel(image, orvi_channel_R) == 0);
  REQUIRE(orvi_image_has_channel(image, orvi_channel_G) == 0);
  REQUIRE(orvi_image_has_channel(image, orvi_channel_B) == 0);
  REQUIRE(orvi_image_has_channel(image, orvi_channel_interleaved) == 1);
  REQUIRE(orvi_image_has_channel(image, orvi_channel_Cr) == 0);
  REQUIRE(orvi_image_has_channel(image, orvi_channel_Cb) == 0);
}

// The error code is required before check runs, so the check functions are never given the result
// of a failed load.
static void run_check(const char* filename, void (*check)(InputImage)) {
  InputImage input_image;
  std::string path = get_path_for_orviio_test_file(filename);
  orvi_error err = loadTIFF(path.c_str(), &input_image);
  REQUIRE(err.code == orvi_error_Ok);
  check(input_image);
}

TEST_CASE("mono8") { run_check("mono.tif", checkMono); }

TEST_CASE("mono8planar") { run_check("mono_planar.tif", checkMono); }

TEST_CASE("rgb") { run_check("rgb.tif", checkRGB); }

// Sharing checkRGB means separate R, G and B planes are a failure here too: the samples must
// arrive in one interleaved plane.
TEST_CASE("rgb_planar") { run_check("rgb_planar.tif", checkRGB); }

TEST_CASE("rgba") { run_check("rgba.tif", checkRGBA); }

TEST_CASE("rgba_planar") { run_check("rgba_planar.tif", checkRGBA); }
