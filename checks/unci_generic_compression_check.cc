// Decoding of uncompressed RGB images whose data is compressed with deflate,
// zlib or brotli: as one stream, in tile units and in row units.

#include <catch2/catch_test_macros.hpp>
#include <catch2/generators/catch_generators.hpp>
#include <catch2/generators/catch_generators_range.hpp>

#include <iterator>

#include "decode_checks.h"
#include "rgb_checks.h"
#include "unci_test_files.h"

namespace {

// The three-stripe picture: 128 x 72, stripes of 24 rows, blocks of 32
// columns, each block one colour (R, G, B).
const int kStripeColours[3][4][3] = {
    {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {0, 0, 0}},
    {{255, 255, 255}, {64, 64, 64}, {0, 255, 255}, {255, 0, 255}},
    {{192, 192, 192}, {255, 255, 0}, {255, 175, 175}, {255, 200, 0}}};

void check_image_size(orvi_context*& context) {
  RgbShape shape{128, 72, 8, {8, 8, 8}};
  shape.alpha_by_flag = false;
  check_rgb_image_size(context, 0, shape);
}

void check_image_content(orvi_context*& context) {
  check_rgb_image_content(context, [](int component) {
    PlaneContent plane;
    plane.channel = kRgbChannels[component];
    plane.stride = 128;
    plane.rows = 72;
    // The first and the last column of each block.
    plane.columns = [](int) { return std::vector<int>{0, 31, 32, 63, 64, 95, 96, 127}; };
    plane.expected = [component](int row, int column) {
      return kStripeColours[row / 24][column / 32][component];
    };
    return plane;
  });
}

}  // namespace

TEST_CASE("check image size") {
  const char* file = GENERATE(
      from_range(std::begin(kGenericCompressionFiles), std::end(kGenericCompressionFiles)));
  run_file_check(file, check_image_size);
}

TEST_CASE("check image content") {
  const char* file = GENERATE(
      from_range(std::begin(kGenericCompressionFiles), std::end(kGenericCompressionFiles)));
  run_file_check(file, check_image_content);
}
