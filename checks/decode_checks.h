// Table-driven routines of the decode checks: the run over one test file, the
// shape of a decoded image (channels, sizes, depths) and the samples of a
// plane at chosen rows and columns.
//
// Requirements are reported under the expression texts that a hand-written
// REQUIRE of the same comparison would carry, e.g.
// "((int)(img_plane[stride * row + 28])) == 238", so that one routine serves
// every check program.
#ifndef LIBORVI_CHECKS_DECODE_CHECKS_H
#define LIBORVI_CHECKS_DECODE_CHECKS_H

#include <liborvi/orvi.h>
#include <catch2/catch_test_macros.hpp>

#include <cstring>
#include <functional>
#include <source_location>
#include <string>
#include <vector>

#include "test_utils.h"

// REQUIRE(actual == expected), reported with 'expression' as its text.
void require_equal(const std::string& expression, int actual, int expected,
                   std::source_location where = std::source_location::current());

// 1 when the file name holds a capital "A", else 0.
inline int expect_alpha_of(const char* name) { return std::strchr(name, 'A') != nullptr ? 1 : 0; }

// One run of a decode check: a fresh context with the test file, the message
// "file name: " for the rest of the run, the check, and the context freed.
template <typename Check>
void run_file_check(const char* name, Check&& check) {
  orvi_context* context = get_context_for_test_file(name);
  INFO("file name: " << name);
  check(context);
  orvi_context_free(context);
}

// What the size checks require of a decoded image.
struct ImageShape {
  struct Plane {
    orvi_channel channel;
    int width, height;
    int bits_per_pixel;  // required with its range unless 0 (the Alpha plane)
    int range;
  };

  // Channels that must be present; the others among Y, Cb, Cr, R, G, B,
  // Alpha and interleaved must be absent.
  std::vector<orvi_channel> present;
  // The Alpha channel follows the run's expect_alpha flag instead.
  bool alpha_by_flag = false;
  int width = 0, height = 0;
  // Sizes are required in this order, then the depths, then the ranges.
  std::vector<Plane> planes;
  // Size of the Alpha plane, required after the others when the flag is 1.
  int alpha_width = 0, alpha_height = 0;
};

// Channel presence, image size, plane sizes, bits per pixel and ranges.
void require_image_shape(const orvi_image* img, const ImageShape& shape, int expect_alpha);

// What a content check requires of one plane.
struct PlaneContent {
  orvi_channel channel;
  int stride;                // required row stride in bytes
  bool words = false;        // reads 16-bit words; the stride is halved once required
  int bytes_per_sample = 1;  // of the plane: bounds the byte indices read
  bool hex_values = false;   // expected values written as 0x and four hex digits
  int rows;
  // The columns read in a row (sample, word or byte indices), in order.
  std::function<std::vector<int>(int row)> columns;
  std::function<int(int row, int column)> expected;
};

// The stride requirement, then for every row the message "row: " and one
// sample requirement a listed column.
void require_plane_content(const orvi_image* img, const PlaneContent& plane);

// The first and the last column of each four-column block of a 30-column
// plane; 9 stands for 11 when 'column_9' is set.
std::vector<int> block_edge_columns(bool column_9 = false);

// 0, 1, ..., n - 1.
std::vector<int> all_columns(int n);

#endif
