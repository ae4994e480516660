/*
 * Assembles one HEIF file in memory: property payloads first, then ten items, then the references
 * between them, all handed to the builder at the end. Items name their properties by one-based
 * position in the file's list, and references name items by id. Reordering the list or renumbering
 * an item therefore means changing those tables too.
 */
#include "support/metadata_test_file.h"

#include <cstring>

namespace hb = heif_builder;

namespace metadata_test_file {

namespace {

void put16(hb::Bytes& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v >> 8));
  b.push_back(static_cast<uint8_t>(v));
}

void put32(hb::Bytes& b, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(v >> s));
}

void put64(hb::Bytes& b, uint64_t v) {
  put32(b, static_cast<uint32_t>(v >> 32));
  put32(b, static_cast<uint32_t>(v));
}

// The count is written as given and not checked against the regions that follow, which lets a
// caller promise more than it appends.
hb::Bytes region_header(uint8_t count) {
  hb::Bytes b{0, 0};  // version, 16-bit fields
  put16(b, 640);
  put16(b, 480);
  b.push_back(count);
  return b;
}

hb::Item region_item(uint32_t id, hb::Bytes data) {
  hb::Item item;
  item.id = id;
  item.type = "rgan";
  item.hidden = true;
  item.data = std::move(data);
  return item;
}

}  // namespace

hb::Bytes build() {
  hb::File f;

  hb::Bytes profile;
  hb::put_fourcc(profile, "rgb3");
  hb::Bytes udes;
  for (const char* s : {"de", "Name", "Beschreibung", "x"}) hb::put_string(udes, s);
  hb::Bytes taic;
  put64(taic, 999);
  put32(taic, 1000);
  // Stored in two's complement, as FF FF FF 85.
  put32(taic, static_cast<uint32_t>(-123));
  // The value 2 goes into the top two bits, giving the byte 0x80.
  taic.push_back(2 << 6);
  hb::Bytes itai;
  put64(itai, 1234567890);
  itai.push_back(0x80);
  hb::Bytes pasp, clli, mdcv, cmin, cmex;
  put32(pasp, 16);
  put32(pasp, 9);
  put16(clli, 4000);
  put16(clli, 1000);
  for (uint32_t v : {35400u, 14600u, 8500u, 39850u, 6550u, 2300u, 15635u, 16450u}) put16(mdcv, v);
  put32(mdcv, 10000000);
  put32(mdcv, 50);
  for (uint32_t v : {4u, 2u, 2u}) put32(cmin, v);  // shift 0: fx = 4 widths
  put32(cmex, 100);                                // pos_x
  for (int i = 0; i < 3; i++) put16(cmex, 0);      // identity quaternion

  // The flags of cmex tell which of its optional fields are present, so 0x01 | 0x08 must match the
  // one position and the three quaternion parts written above.
  f.properties = {hb::ispe(4, 4),
                  hb::full_box("uncC", 1, 0, profile),
                  hb::full_box("udes", 0, 0, udes),
                  hb::full_box("taic", 0, 0, taic),
                  hb::full_box("itai", 0, 0, itai),
                  hb::box("pasp", pasp),
                  hb::box("clli", clli),
                  hb::box("mdcv", mdcv),
                  hb::full_box("cmin", 0, 0, cmin),
                  hb::full_box("cmex", 0, 0x01 | 0x08, cmex)};

  hb::Item image;
  image.id = 1;
  image.type = "unci";
  image.properties = {{1, true},  {2, true},  {3, false}, {4, false}, {5, false},
                      {6, false}, {7, false}, {8, false}, {9, false}, {10, false}};
  // 4 x 4 pixels of three one-byte samples make 48 bytes.
  image.data = hb::Bytes(48, 0x40);
  f.items.push_back(image);

  hb::Item exif;
  exif.id = 2;
  exif.type = "Exif";
  exif.hidden = true;
  // The first four bytes are the offset to the TIFF header behind them; the closing 8 is TIFF's
  // own offset, counted from the first M.
  exif.data = {0, 0, 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8};
  f.items.push_back(exif);

  // Raw deflate: one final stored block.
  hb::Item xmp;
  xmp.id = 3;
  xmp.type = "mime";
  xmp.hidden = true;
  xmp.content_type = "application/rdf+xml";
  xmp.content_encoding = "deflate";
  uint16_t len = static_cast<uint16_t>(std::strlen(kXmp));
  // A stored block has its length, low byte first, and then the complement of that length. The 37
  // characters of kXmp give 01 25 00 DA FF.
  xmp.data = {0x01, static_cast<uint8_t>(len), static_cast<uint8_t>(len >> 8),
              static_cast<uint8_t>(~len), static_cast<uint8_t>(~len >> 8)};
  xmp.data.insert(xmp.data.end(), kXmp, kXmp + len);
  f.items.push_back(xmp);

  hb::Bytes good = region_header(3);
  good.push_back(0);  // point
  // Coordinates are signed, so -3 is written as FF FD.
  put16(good, static_cast<uint16_t>(-3));
  put16(good, 2);
  good.push_back(3);  // polygon
  put16(good, 2);
  for (uint32_t v : {1u, 1u, 5u, 7u}) put16(good, v);
  good.push_back(4);  // referenced mask
  for (uint32_t v : {0u, 0u, 4u, 4u}) put16(good, v);
  f.items.push_back(region_item(4, good));

  hb::Bytes missing_mask = region_header(1);
  missing_mask.push_back(4);
  for (uint32_t v : {0u, 0u, 4u, 4u}) put16(missing_mask, v);
  f.items.push_back(region_item(5, missing_mask));

  // The header promises 255 regions but one point of five bytes follows, so a reader runs out of
  // data at the second region.
  hb::Bytes many = region_header(255);
  many.push_back(0);
  put16(many, 0);
  put16(many, 0);
  f.items.push_back(region_item(6, many));

  hb::Bytes long_polygon = region_header(1);
  long_polygon.push_back(3);
  // 65535 points would need 262140 bytes; only the four of a single point follow.
  put16(long_polygon, 0xFFFF);
  put16(long_polygon, 1);
  put16(long_polygon, 1);
  f.items.push_back(region_item(7, long_polygon));

  // Same bytes as item 4: what differs is the target of its 'cdsc' reference below.
  f.items.push_back(region_item(8, good));

  // Inline masks of 10 x 3 and 10 x 4 pixels, deflate-coded as one stored
  // block of the four bytes of a 10 x 3 mask.
  for (uint32_t id : {9u, 10u}) {
    hb::Bytes inline_mask = region_header(1);
    inline_mask.push_back(5);
    // 0xFFFF is an x of -1. A 10 x 3 mask has 30 bits and fits the four decoded bytes, while 10 x
    // 4 needs 40 bits, or five bytes.
    for (uint32_t v : {0xFFFFu, 2u, 10u, id == 9 ? 3u : 4u}) put16(inline_mask, v);
    inline_mask.push_back(1);  // deflate
    // The length of the coded data: five bytes of block header and four of mask. It must change
    // along with the list below.
    put32(inline_mask, 9);
    for (uint8_t v : {0x01, 0x04, 0x00, 0xFB, 0xFF, 0xA5, 0x0F, 0xF0, 0xC0}) {
      inline_mask.push_back(v);
    }
    f.items.push_back(region_item(id, inline_mask));
  }

  f.references = {{"cdsc", 2, {1}},  {"cdsc", 3, {1}},  {"cdsc", 4, {1}}, {"mask", 4, {1}},
                  {"cdsc", 5, {1}},  {"mask", 5, {99}}, {"cdsc", 6, {1}}, {"cdsc", 7, {1}},
                  {"cdsc", 8, {99}}, {"mask", 8, {1}},  {"cdsc", 9, {1}}, {"cdsc", 10, {1}}};
  return hb::build(f);
}

}  // namespace metadata_test_file
