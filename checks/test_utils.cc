/*
 * Gives the check programs their file paths, contexts, decoded images, encoders and synthetic
 * pictures. A typical check goes from a context to its primary handle to a decoded image, and
 * releases each of them itself. Most failures are reported through REQUIRE or SKIP, which leave by
 * an exception, so the helpers have to be called inside a running test case and their results need
 * no further check there. The exception is createImage_RGB_planar, which can return null.
 */
#include "test_utils.h"

#include <catch2/catch_test_macros.hpp>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "check_data_paths.h"

std::string get_path_for_orviio_test_file(std::string name) {
  return liborviio_tests_data_directory + "/" + name;
}

orvi_context* get_context_for_local_file(std::string path) {
  orvi_context* context = orvi_context_alloc();
  orvi_error err = orvi_context_read_from_file(context, path.c_str(), nullptr);
  // Attaches the path to the requirement below, so a failure tells which file could not be read.
  INFO(path);
  REQUIRE(err.code == orvi_error_Ok);
  return context;
}

orvi_context* get_context_for_test_file(std::string name) {
  return get_context_for_local_file(tests_data_directory + "/" + name);
}

std::filesystem::path get_tests_output_dir() {
  // Looked up at each call, so a test may change the variable while the program runs. Its
  // directory is used as given and is not created.
  if (const char* env = std::getenv("LIBORVI_TEST_OUTPUT_DIR")) {
    return std::filesystem::path(env);
  }
  // Computed once; a throwing first computation is retried at the next call.
  static const std::filesystem::path output_dir =
      std::filesystem::current_path() / "liborvi_test_output";
  // Checked at each call because the static keeps only the path, and the directory may have been
  // removed since.
  if (!std::filesystem::exists(output_dir)) {
    std::filesystem::create_directories(output_dir);
  }
  return output_dir;
}

std::string get_tests_output_file_path(const char* name) {
  return (get_tests_output_dir() / name).string();
}

orvi_image_handle* get_primary_image_handle(orvi_context* context) {
  int num_images = orvi_context_get_number_of_top_level_images(context);
  // Files with several top-level images fail here, even though they too have a primary image.
  REQUIRE(num_images == 1);
  orvi_image_handle* handle = nullptr;
  orvi_error err = orvi_context_get_primary_image_handle(context, &handle);
  REQUIRE(err.code == orvi_error_Ok);
  return handle;
}

namespace {

orvi_image* decode(orvi_image_handle* handle, orvi_colorspace colorspace, orvi_chroma chroma) {
  orvi_image* img = nullptr;
  orvi_error err = orvi_decode_image(handle, &img, colorspace, chroma, nullptr);
  REQUIRE(err.code == orvi_error_Ok);
  return img;
}

}  // namespace

orvi_image* get_primary_image(orvi_image_handle* handle) {
  // RGB in 4:4:4 arrives as separate R, G and B planes of full size, which the RGB checks read one
  // by one.
  return decode(handle, orvi_colorspace_RGB, orvi_chroma_444);
}

orvi_image* get_primary_image_mono(orvi_image_handle* handle) {
  return decode(handle, orvi_colorspace_monochrome, orvi_chroma_monochrome);
}

orvi_image* get_primary_image_ycbcr(orvi_image_handle* handle, orvi_chroma chroma) {
  return decode(handle, orvi_colorspace_YCbCr, chroma);
}

// Fills with 128, the middle of the 8-bit range. Width and height are those of the plane, not of
// the image, which matters for subsampled chroma.
void fill_new_plane(orvi_image* img, orvi_channel channel, int width, int height) {
  orvi_error err = orvi_image_add_plane(img, channel, width, height, 8);
  REQUIRE(err.code == orvi_error_Ok);
  int stride = 0;
  uint8_t* plane = orvi_image_get_plane(img, channel, &stride);
  for (int y = 0; y < height; y++) {
    // At 8 bits a sample is one byte, so 'width' bytes cover a row; padding up to the stride is
    // left untouched.
    std::memset(plane + static_cast<size_t>(y) * stride, 128, static_cast<size_t>(width));
  }
}

orvi_image* createImage_RGB_planar() {
  const int width = 1024, height = 768;
  orvi_image* img = nullptr;
  orvi_error err = orvi_image_create(width, height, orvi_colorspace_RGB, orvi_chroma_444, &img);
  if (err.code != orvi_error_Ok) return nullptr;

  for (orvi_channel channel : {orvi_channel_R, orvi_channel_G, orvi_channel_B}) {
    err = orvi_image_add_plane(img, channel, width, height, 8);
    REQUIRE(err.code == orvi_error_Ok);
  }

  int stride_r = 0, stride_g = 0, stride_b = 0;
  uint8_t* r = orvi_image_get_plane(img, orvi_channel_R, &stride_r);
  uint8_t* g = orvi_image_get_plane(img, orvi_channel_G, &stride_g);
  uint8_t* b = orvi_image_get_plane(img, orvi_channel_B, &stride_b);

  // Two bands of rows, three of columns; (R, G, B) of each rectangle.
  const uint8_t colours[2][3][3] = {{{1, 255, 2}, {4, 5, 255}, {255, 6, 7}},
                                    {{8, 9, 255}, {253, 10, 11}, {13, 252, 12}}};
  for (int y = 0; y < height; y++) {
    int row_band = y < 384 ? 0 : 1;
    for (int x = 0; x < width; x++) {
      // 1024 columns do not divide by three: the bands are 341, 341 and 342 wide. Position (700,
      // 400) falls in row band 1 and column band 2, giving (13, 252, 12).
      int column_band = x < 341 ? 0 : x < 682 ? 1 : 2;
      const uint8_t* c = colours[row_band][column_band];
      r[static_cast<size_t>(y) * stride_r + x] = c[0];
      g[static_cast<size_t>(y) * stride_g + x] = c[1];
      b[static_cast<size_t>(y) * stride_b + x] = c[2];
    }
  }
  return img;
}

orvi_encoder* get_encoder_or_skip_test(orvi_compression_format format) {
  orvi_encoder* encoder = nullptr;
  // No context is passed, so a test can ask for its encoder before it has allocated one.
  orvi_error err = orvi_context_get_encoder_for_format(nullptr, format, &encoder);
  if (err.code == orvi_error_Ok) return encoder;

  if (format == orvi_compression_HEVC) {
    SKIP("Encoder for HEVC not found, skipping test");
  } else if (format == orvi_compression_AV1) {
    SKIP("Encoder for AV1 not found, skipping test");
  } else {
    SKIP("Encoder not found, skipping test");
  }
  // SKIP throws, so control does not get here; the return completes the function for the compiler.
  return nullptr;
}
