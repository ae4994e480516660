/*
 * Checks a region item's byte layout by building items by hand with big-endian helpers, parsing
 * them, and comparing fields or error codes. Encoder output is compared with literal bytes, and
 * for a deflate-coded mask it is also parsed back. The later cases cover inline masks: how their
 * coded size is read, what malformed coding returns, and how a memory limit applies to their
 * decoded bytes. In the malformed tables each entry must yield the invalid-data error, whereas
 * exceeding the limit must yield a different one.
 */
#include "core/region_item.h"

#include <catch2/catch_test_macros.hpp>

#include "core/boxes/box_bytes.h"
#include "core/compression.h"

using namespace orvi;
using namespace box_bytes;

TEST_CASE("Region item data: byte layout with 16- and 32-bit fields") {
  // 16-bit fields: reference 640 x 480, a point (-2, 3) and a polygon of two
  // points.
  Bytes small = cat({Bytes{0, 0}, be16(640), be16(480), Bytes{2}, Bytes{0}, be16(0xFFFE), be16(3),
                     Bytes{3}, be16(2), be16(1), be16(2), be16(0x8000), be16(4)});
  // Coordinates are signed: 0xFFFE reads as -2 and 0x8000 as -32768. Polygon points come out
  // flattened as x, y, x, y, so two points give four values.
  auto parsed = parse_region_item(small);
  REQUIRE(parsed.ok());
  CHECK(parsed->reference_width == 640);
  CHECK(parsed->reference_height == 480);
  REQUIRE(parsed->regions.size() == 2);
  CHECK(parsed->regions[0].x == -2);
  CHECK(parsed->regions[0].y == 3);
  CHECK(parsed->regions[1].points == std::vector<int32_t>{1, 2, -32768, 4});

  // The writer's 32-bit form of a rectangle.
  Region rect;
  // y is left unset, so the be32(0) expected in its place also pins the default value of that
  // field.
  rect.type = orvi_region_type_rectangle;
  rect.x = -1;
  rect.width = 5;
  rect.height = 6;
  CHECK(encode_region(rect) == cat({Bytes{1}, be32(0xFFFFFFFF), be32(0), be32(5), be32(6)}));
  // The second byte, 1, marks 32-bit fields, and the region count is written as 0. A caller that
  // appends regions has to patch that count itself.
  CHECK(encode_region_item_header(7, 8) == cat({Bytes{0, 1}, be32(7), be32(8), Bytes{0}}));
}

TEST_CASE("Region item data: counts and sizes are checked before allocation") {
  // The header stops before the region count, so the first byte that a case adds after it is the
  // count.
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
      {"inline mask with a reserved coding method",
       cat({header, Bytes{1, 5}, be16(0), be16(0), be16(1), be16(1), Bytes{2}, be32(1), Bytes{0}})},
      {"unknown geometry", cat({header, Bytes{1, 9}, be16(0), be16(0)})},
      {"truncated rectangle", cat({header, Bytes{1, 1}, be16(0), be16(0), be16(1)})},
  };
  for (const auto& c : cases) {
    INFO(c.name);
    auto parsed = parse_region_item(c.data);
    // This must stop the test on failure, because error() is read on the next line.
    REQUIRE_FALSE(parsed.ok());
    CHECK(parsed.error().sub_error_code == orvi_suberror_Invalid_region_data);
  }
}

namespace {

// A 16-bit region item with one inline mask of w x h, coded as given.
Bytes inline_mask_item(uint16_t w, uint16_t h, uint8_t method, const Bytes& coded) {
  // x is stored as 0xFFFF, so the parser must return -1 for it.
  Bytes mask = cat({Bytes{0, 0}, be16(100), be16(100), Bytes{1, 5}, be16(0xFFFF), be16(2), be16(w),
                    be16(h), Bytes{method}});
  // Only a coded mask carries a 32-bit byte count. With method 0 the mask bytes follow the method
  // byte directly, their length being implied by width and height.
  if (method != 0) mask = cat({mask, be32(static_cast<uint32_t>(coded.size()))});
  return cat({mask, coded});
}

Bytes deflate(const Bytes& b) { return compress_deflate(b.data(), b.size()); }

}  // namespace

TEST_CASE("Region item data: deflate-coded inline masks") {
  // 10 x 3 pixels: 30 bits, 4 bytes.
  const Bytes mask{0xA5, 0x0F, 0xF0, 0xC0};

  SECTION("read from a hand-built item") {
    auto parsed = parse_region_item(inline_mask_item(10, 3, 1, deflate(mask)));
    REQUIRE(parsed.ok());
    REQUIRE(parsed->regions.size() == 1);
    const Region& r = parsed->regions[0];
    CHECK(r.type == orvi_region_type_inline_mask);
    CHECK(r.x == -1);
    CHECK(r.y == 2);
    CHECK(r.width == 10);
    CHECK(r.height == 3);
    CHECK(r.mask_coding_method == kMaskCodingDeflate);
    CHECK(r.mask_data == mask);
  }

  SECTION("written: method, coded size, then the coded bytes") {
    Region r;
    r.type = orvi_region_type_inline_mask;
    r.x = 1;
    r.y = -2;
    r.width = 10;
    r.height = 3;
    r.mask_coding_method = kMaskCodingDeflate;
    r.mask_data = mask;
    const Bytes coded = deflate(mask);
    CHECK(encode_region(r) == cat({Bytes{5}, be32(1), be32(0xFFFFFFFE), be32(10), be32(3), Bytes{1},
                                   be32(static_cast<uint32_t>(coded.size())), coded}));
    Bytes item = encode_region_item_header(20, 20);
    // Without this patch the count would still be 0 and the appended region would not be
    // announced.
    item[kRegionCountOffset] = 1;
    item = cat({item, encode_region(r)});
    auto parsed = parse_region_item(item);
    REQUIRE(parsed.ok());
    REQUIRE(parsed->regions.size() == 1);
    CHECK(parsed->regions[0].mask_data == mask);
    CHECK(parsed->regions[0].x == 1);
    CHECK(parsed->regions[0].y == -2);
  }

  SECTION("a second region follows the coded bytes") {
    Bytes item = inline_mask_item(10, 3, 1, deflate(mask));
    // With 16-bit fields the count sits at offset 6, after two leading bytes and two 2-byte
    // dimensions. kRegionCountOffset belongs to the 32-bit header, where the dimensions take 8
    // bytes.
    item[6] = 2;  // region count
    // The added point reads as (7, 8) only if the parser advances by exactly the coded size, not
    // by the decoded one.
    item = cat({item, Bytes{0}, be16(7), be16(8)});
    auto parsed = parse_region_item(item);
    REQUIRE(parsed.ok());
    REQUIRE(parsed->regions.size() == 2);
    CHECK(parsed->regions[1].x == 7);
    CHECK(parsed->regions[1].y == 8);
  }

  SECTION("hostile coded masks") {
    const Bytes big(0x2000, 0);  // 65535 x 1 pixels: 8192 bytes
    // The first two entries reuse the 4-byte mask with a wrong height: 10 x 4 pixels need 5 bytes,
    // and 10 x 2 need 3. Both directions of mismatch must fail.
    const struct {
      const char* name;
      Bytes data;
    } cases[] = {
        {"inflates short of width * height bits", inline_mask_item(10, 4, 1, deflate(mask))},
        {"inflates past width * height bits", inline_mask_item(10, 2, 1, deflate(mask))},
        {"coded size past the data",
         cat({Bytes{0, 0}, be16(1), be16(1), Bytes{1, 5}, be16(0), be16(0), be16(8), be16(1),
              Bytes{1}, be32(100), Bytes{0}})},
        {"coded size field truncated", cat({Bytes{0, 0}, be16(1), be16(1), Bytes{1, 5}, be16(0),
                                            be16(0), be16(8), be16(1), Bytes{1, 0, 0}})},
        {"not a deflate stream", inline_mask_item(10, 3, 1, Bytes{0xFF, 0xFF, 0xFF, 0xFF})},
        {"a huge mask from a few coded bytes",
         inline_mask_item(0xFFFF, 0xFFFF, 1, Bytes{0x03, 0x00})},
        {"deflate of the right size, truncated",
         [&] {
           Bytes coded = deflate(big);
           coded.resize(coded.size() / 2);
           return inline_mask_item(0xFFFF, 1, 1, coded);
         }()},
    };
    for (const auto& c : cases) {
      INFO(c.name);
      auto parsed = parse_region_item(c.data);
      REQUIRE_FALSE(parsed.ok());
      CHECK(parsed.error().sub_error_code == orvi_suberror_Invalid_region_data);
    }
    // The same stream uncut is accepted, which shows that the last case above fails because of its
    // truncation and not because of its dimensions.
    CHECK(parse_region_item(inline_mask_item(0xFFFF, 1, 1, deflate(big))).ok());
  }

  SECTION("held to the memory block limit before inflating") {
    const Bytes big(0x2000, 0xFF);
    const Bytes item = inline_mask_item(0xFFFF, 1, 1, deflate(big));
    // The limit is inclusive and counts decoded bytes: 65535 bits round up to 8192, so 0x2000
    // passes and 0x1FFF fails.
    CHECK(parse_region_item(item, 0x2000).ok());
    auto parsed = parse_region_item(item, 0x1FFF);
    REQUIRE_FALSE(parsed.ok());
    CHECK(parsed.error().sub_error_code == orvi_suberror_Security_limit_exceeded);
  }
}

TEST_CASE("Region item data: the inline masks of an item are held together to the limit") {
  // Three masks of 65535 x 1 pixels (8192 bytes each): two coded, one
  // stored as it is.
  const Bytes ones(0x2000, 0xFF);
  const Bytes coded = deflate(ones);
  // Builds one region without the item header, so that several can be joined behind a single
  // count. As in the helper above, the size field is present only for deflate.
  auto mask_region = [&](uint8_t method) {
    Bytes r = cat({Bytes{5}, be16(0), be16(0), be16(0xFFFF), be16(1), Bytes{method}});
    if (method == kMaskCodingDeflate)
      return cat({r, be32(static_cast<uint32_t>(coded.size())), coded});
    return cat({r, ones});
  };
  const Bytes item = cat({Bytes{0, 0}, be16(100), be16(100), Bytes{3}, mask_region(1),
                          mask_region(0), mask_region(1)});

  auto bytes = region_item_inline_mask_bytes(item);
  REQUIRE(bytes.ok());
  // The stored mask counts towards the total just like the two coded ones: 3 * 8192 = 24576.
  CHECK(*bytes == 3 * 0x2000);

  auto whole = parse_region_item(item, 3 * 0x2000);
  REQUIRE(whole.ok());
  REQUIRE(whole->regions.size() == 3);
  for (const Region& r : whole->regions) CHECK(r.mask_data == ones);
  // A copy of a region shares its mask.
  const Region copy = whole->regions[0];
  CHECK(copy.mask_data.data() == whole->regions[0].mask_data.data());

  // One byte short: refused before any mask is inflated.
  const uint64_t before = decompression_count();
  // Each mask alone is far below 24575 bytes, so only a check on the sum can refuse this item.
  auto refused = parse_region_item(item, 3 * 0x2000 - 1);
  REQUIRE_FALSE(refused.ok());
  CHECK(refused.error().sub_error_code == orvi_suberror_Security_limit_exceeded);
  CHECK(decompression_count() == before);
}
