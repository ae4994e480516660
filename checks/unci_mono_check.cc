// Decoding of uncompressed 8-bit monochrome images in every interleave mode,
// whole and in tiles. They hold the red components of the colour-block
// picture.

#include <catch2/catch_test_macros.hpp>
#include <catch2/generators/catch_generators.hpp>
#include <catch2/generators/catch_generators_range.hpp>

#include <iterator>

#include "colour_block.h"
#include "decode_checks.h"
#include "rgb_checks.h"
#include "test_utils.h"
#include "unci_test_files.h"

namespace {

// The third argument of require_image_shape carries the alpha that the file is expected to have,
// so one shape serves files with and without it.
void check_image_size_mono(orvi_context*& context, int expect_alpha) {
  orvi_image_handle* handle = get_primary_image_handle(context);
  orvi_image* img = get_primary_image_mono(handle);

  ImageShape shape;
  shape.present = {orvi_channel_Y};
  shape.alpha_by_flag = true;
  shape.width = 30;
  shape.height = 20;
  // The Y plane is full size: 30 x 20 samples, 8 bits each.
  shape.planes = {{orvi_channel_Y, 30, 20, 8, 8}};
  shape.alpha_width = 30;
  shape.alpha_height = 20;
  require_image_shape(img, shape, expect_alpha);

  orvi_image_release(img);
  orvi_image_handle_release(handle);
}

void check_image_content_mono(orvi_context*& context) {
  orvi_image_handle* handle = get_primary_image_handle(context);
  REQUIRE(handle != nullptr);
  orvi_image* img = get_primary_image_mono(handle);

  // The red plane's checks, on the Y plane.
  PlaneContent plane = colour_block_plane(0, kColourRGB8, true);
  // A monochrome image is read through Y alone, so only the channel is replaced. The positions and
  // the values of component 0 of kColourRGB8 stay as they are.
  plane.channel = orvi_channel_Y;
  require_plane_content(img, plane);

  orvi_image_handle_release(handle);
  orvi_image_release(img);
}

}  // namespace

// Catch2 runs the body again for each name that the generator yields.
TEST_CASE("check image size mono") {
  const char* file = GENERATE(from_range(std::begin(kMonoFiles), std::end(kMonoFiles)));
  run_file_check(file, [file](orvi_context*& context) {
    // The callback is handed only the context, so the lambda captures the file name to look up the
    // expected alpha.
    check_image_size_mono(context, expect_alpha_of(file));
  });
}

TEST_CASE("check image content mono") {
  const char* file = GENERATE(from_range(std::begin(kMonoFiles), std::end(kMonoFiles)));
  run_file_check(file, check_image_content_mono);
}
