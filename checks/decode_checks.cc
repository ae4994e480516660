/*
 * Turns the expectations in ImageShape and PlaneContent into single Catch2 assertions with texts
 * assembled at run time. The two image routines read through the public getters and hand each
 * comparison to require_equal, which reports it and ends the test case on a mismatch. Later steps
 * can therefore rely on earlier ones, and the order of the requirements decides which mismatch is
 * seen first. The only state kept between calls is the set of assertion texts.
 */
#include "decode_checks.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <set>

namespace {

// Reporters may keep an assertion's text until the end of the run, as they
// do with the literal of a REQUIRE: the texts are kept for the whole program.
Catch::StringRef kept_text(const std::string& text) {
  // A StringRef does not own its characters. Elements of a std::set stay in place when others are
  // inserted, so earlier references remain valid, and a text that occurs again reuses the stored
  // copy.
  static std::set<std::string> texts;
  return Catch::StringRef(*texts.insert(text).first);
}

struct ChannelName {
  orvi_channel channel;
  const char* name;
};

// The table's order is the order in which the channels are required, and the names go into the
// assertion texts.
const ChannelName kChannels[] = {{orvi_channel_Y, "orvi_channel_Y"},
                                 {orvi_channel_Cb, "orvi_channel_Cb"},
                                 {orvi_channel_Cr, "orvi_channel_Cr"},
                                 {orvi_channel_R, "orvi_channel_R"},
                                 {orvi_channel_G, "orvi_channel_G"},
                                 {orvi_channel_B, "orvi_channel_B"},
                                 {orvi_channel_Alpha, "orvi_channel_Alpha"},
                                 {orvi_channel_interleaved, "orvi_channel_interleaved"}};

std::string value_text(int value, bool hex) {
  if (!hex) return std::to_string(value);
  char text[16];
  // Pads to four digits, so 0x2D is written as 0x002D. The buffer has room for the prefix, the
  // eight digits of a 32-bit value and the terminator.
  std::snprintf(text, sizeof(text), "0x%04X", static_cast<unsigned>(value));
  return text;
}

}  // namespace

void require_equal(const std::string& expression, int actual, int expected,
                   std::source_location where) {
  // What REQUIRE expands to, with the expression text given at run time.
  Catch::AssertionHandler handler("REQUIRE"_catch_sr,
                                  Catch::SourceLineInfo(where.file_name(), where.line()),
                                  kept_text(expression), Catch::ResultDisposition::Normal);
  // The decomposer captures 'actual' before the comparison, so that a report can show both values
  // and not just false.
  handler.handleExpr((Catch::Decomposer() <= actual) == expected);
  // This is where a failed comparison throws; without it the handler would count as incomplete.
  handler.complete();
}

void require_image_shape(const orvi_image* img, const ImageShape& shape, int expect_alpha) {
  for (const auto& [channel, name] : kChannels) {
    std::string text = std::string("orvi_image_has_channel(img, ") + name + ") == ";
    int has = orvi_image_has_channel(img, channel);
    // The text names the flag, not its value. The list of present channels is not consulted here,
    // so listing Alpha there has no effect when the flag decides.
    if (channel == orvi_channel_Alpha && shape.alpha_by_flag) {
      require_equal(text + "expect_alpha", has, expect_alpha);
      continue;
    }
    bool present =
        std::find(shape.present.begin(), shape.present.end(), channel) != shape.present.end();
    require_equal(text + (present ? "1" : "0"), has, present ? 1 : 0);
  }

  auto require_size = [](int width, int height, int expected_width, int expected_height) {
    require_equal("width == " + std::to_string(expected_width), width, expected_width);
    require_equal("height == " + std::to_string(expected_height), height, expected_height);
  };
  require_size(orvi_image_get_primary_width(img), orvi_image_get_primary_height(img), shape.width,
               shape.height);
  for (const auto& p : shape.planes) {
    int width = orvi_image_get_width(img, p.channel);
    require_equal("width == " + std::to_string(p.width), width, p.width);
    int height = orvi_image_get_height(img, p.channel);
    require_equal("height == " + std::to_string(p.height), height, p.height);
  }
  // The channel loop has already established that Alpha is present when the flag is 1, so its size
  // can be asked for.
  if (shape.alpha_by_flag && expect_alpha == 1) {
    int width = orvi_image_get_width(img, orvi_channel_Alpha);
    require_equal("width == " + std::to_string(shape.alpha_width), width, shape.alpha_width);
    int height = orvi_image_get_height(img, orvi_channel_Alpha);
    require_equal("height == " + std::to_string(shape.alpha_height), height, shape.alpha_height);
  }
  for (const auto& p : shape.planes) {
    int pixel_depth = orvi_image_get_bits_per_pixel(img, p.channel);
    require_equal("pixel_depth == " + std::to_string(p.bits_per_pixel), pixel_depth,
                  p.bits_per_pixel);
  }
  for (const auto& p : shape.planes) {
    int pixel_range = orvi_image_get_bits_per_pixel_range(img, p.channel);
    require_equal("pixel_range == " + std::to_string(p.range), pixel_range, p.range);
  }
}

void require_plane_content(const orvi_image* img, const PlaneContent& plane) {
  int stride = 0;
  const uint8_t* img_plane = orvi_image_get_plane_readonly(img, plane.channel, &stride);
  require_equal("stride == " + std::to_string(plane.stride), stride, plane.stride);
  // From here on the stride counts words: 128 bytes become 64, and row 2, column 5 is read at byte
  // 2 * (64 * 2 + 5) = 266.
  if (plane.words) stride /= 2;

  // The reads below stay inside the plane: a missing or smaller plane fails
  // here instead of being read outside its bounds.
  int width = orvi_image_get_width(img, plane.channel);
  int height = orvi_image_get_height(img, plane.channel);
  // Word columns count samples. Byte columns count bytes, so a plane 30 wide with 3 bytes per
  // sample allows indices 0 to 89.
  int limit = plane.words ? width : width * plane.bytes_per_sample;
  for (int row = 0; row < plane.rows; row++) {
    // All rows are examined before the first sample is read. 'columns' is called again in the
    // reading loop and must give the same list both times; only the upper end is compared, so
    // columns must be 0 or more.
    auto columns = plane.columns(row);
    if (img_plane == nullptr || height < plane.rows ||
        (!columns.empty() && *std::max_element(columns.begin(), columns.end()) >= limit)) {
      FAIL("the plane is missing or smaller than the positions that the check reads");
    }
  }

  for (int row = 0; row < plane.rows; row++) {
    INFO("row: " << row);
    for (int column : plane.columns(row)) {
      int value;
      if (plane.words) {
        uint16_t word;
        // Copying reads the word in the machine's byte order without requiring an aligned address.
        std::memcpy(&word, img_plane + 2 * (static_cast<size_t>(stride) * row + column), 2);
        value = word;
      } else {
        value = img_plane[stride * row + column];
      }
      int expected = plane.expected(row, column);
      // The text spells out the column but leaves 'row' as a word; the INFO message above supplies
      // its number.
      require_equal("((int)(img_plane[stride * row + " + std::to_string(column) +
                        "])) == " + value_text(expected, plane.hex_values),
                    value, expected);
    }
  }
}

std::vector<int> block_edge_columns(bool column_9) {
  // Thirty columns make seven full blocks and a last one of two columns, 28 and 29.
  return {0, 3, 4, 7, 8, column_9 ? 9 : 11, 12, 15, 16, 19, 20, 23, 24, 27, 28, 29};
}

std::vector<int> all_columns(int n) {
  std::vector<int> columns;
  for (int c = 0; c < n; c++) columns.push_back(c);
  return columns;
}
