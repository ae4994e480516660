/*
 * Feeds hand-built byte strings to the region item parser and compares the encoders' output with
 * expected bytes. The first test fixes the field order, with flags 0 for 16-bit and flags 1 for
 * 32-bit fields; the second requires malformed input to be refused with one particular suberror.
 */
#include "core/region_item.h"

#include <catch2/catch_test_macros.hpp>

#include "core/boxes/box_bytes.h"

using namespace orvi;
using namespace box_bytes;

TEST_CASE("Region item data: byte layout with 16- and 32-bit fields") {
  // 16-bit fields: reference 640 x 480, a point (-2, 3) and a polygon of two
  // points.
  Bytes small = cat({Bytes{0, 0}, be16(640), be16(480), Bytes{2}, Bytes{0}, be16(0xFFFE), be16(3),
                     Bytes{3}, be16(2), be16(1), be16(2), be16(0x8000), be16(4)});
  auto parsed = parse_region_item(small);
  REQUIRE(parsed.ok());
  CHECK(parsed->reference_width == 640);
  CHECK(parsed->reference_height == 480);
  REQUIRE(parsed->regions.size() == 2);
  // Coordinates are signed: 0xFFFE is 65534 - 65536 = -2, and 0x8000 below becomes -32768.
  CHECK(parsed->regions[0].x == -2);
  CHECK(parsed->regions[0].y == 3);
  // Points are a flat list of x and y in turn, so two points give four values.
  CHECK(parsed->regions[1].points == std::vector<int32_t>{1, 2, -32768, 4});

  // The writer's 32-bit form of a rectangle.
  Region rect;
  rect.type = orvi_region_type_rectangle;
  rect.x = -1;
  rect.width = 5;
  rect.height = 6;
  // y was never set and is expected as its default of zero; x = -1 becomes 0xFFFFFFFF.
  CHECK(encode_region(rect) == cat({Bytes{1}, be32(0xFFFFFFFF), be32(0), be32(5), be32(6)}));
  CHECK(encode_region_item_header(7, 8) == cat({Bytes{0, 1}, be32(7), be32(8), Bytes{0}}));
}

TEST_CASE("Region item data: counts and sizes are checked before allocation") {
  // Ends before the region count, so the cases built on it add that byte first. The 65535-point
  // polygon would need 65535 * 4 = 262140 bytes of coordinates but brings four.
  const Bytes header = cat({Bytes{0, 0}, be16(10), be16(10)});
  const struct {
    const char* name;
    Bytes data;
  } cases[] = {
      {"empty", {}},
      {"version 1", cat({Bytes{1, 0}, be16(1), be16(1), Bytes{0}})},
      {"255 regions in a few bytes", cat({header, Bytes{255}, Bytes{0}, be16(1), be16(1)})},
      {"polygon of 65535 points", cat({header, Bytes{1, 3}, be16(0xFFFF), be16(1), be16(1)})},
      {"inline mask larger than the data",
       cat({header, Bytes{1, 5}, be16(0), be16(0), be16(0xFFFF), be16(0xFFFF), Bytes{0, 0xFF}})},
      {"inline mask with a coding method",
       cat({header, Bytes{1, 5}, be16(0), be16(0), be16(1), be16(1), Bytes{1}, be32(0), Bytes{0}})},
      {"unknown geometry", cat({header, Bytes{1, 9}, be16(0), be16(0)})},
      {"truncated rectangle", cat({header, Bytes{1, 1}, be16(0), be16(0), be16(1)})},
  };
  for (const auto& c : cases) {
    INFO(c.name);
    auto parsed = parse_region_item(c.data);
    REQUIRE_FALSE(parsed.ok());
    CHECK(parsed.error().sub_error_code == orvi_suberror_Invalid_region_data);
  }
}
