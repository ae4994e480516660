/*
 * Assembles complete HEIF files in memory, item by item. Each builder starts from the file made by
 * with_primary, adds further items, links them with references of a type, a source id and target
 * ids, and lets hb::build turn the result into bytes. Items hold indices of properties registered
 * in the file, so a property must be added to the same file object that receives the item. Pixels
 * come from a formula, so expected samples can be computed without stored images.
 */
#include "support/undecodable_files.h"

#include <stdexcept>
#include <string>
#include <vector>

#include "support/codec_file_builder.h"
#include "support/derived_builder.h"

namespace undecodable_files {

namespace hb = heif_builder;
namespace db = derived_builder;

namespace {

const std::vector<uint16_t> kRGB = {4, 5, 6};
const std::vector<uint16_t> kMono = {0};

db::Picture picture_of(int n) {
  // n is captured by value, so the callable stays usable after picture_of has returned.
  return [n](uint32_t x, uint32_t y, int c) { return picture(n, x, y, c); };
}

// A file whose primary item 1 is the w x h picture 0.
hb::File with_primary(uint32_t w, uint32_t h) {
  hb::File f;
  f.items.push_back(db::unci_item(f, 1, picture_of(0), kRGB, w, h, false));
  return f;
}

}  // namespace

// The sum keeps only its low 8 bits: picture 3 at x = 7, y = 5, c = 0 gives 203 + 65 + 0 + 150 + 5
// = 423, stored as 167.
uint8_t picture(int n, uint32_t x, uint32_t y, int c) {
  return static_cast<uint8_t>(x * 29 + y * 13 + static_cast<uint32_t>(c) * 70 +
                              static_cast<uint32_t>(n) * 50 + 5);
}

Bytes primary_as_input_of_other_items() {
  hb::File f = with_primary(8, 6);
  f.items.push_back(db::unci_item(f, 2, picture_of(1), kRGB, 4, 3, true));

  // A tone-map record: version 0 and a few fields; the library keeps it as
  // an item it does not interpret.
  f.items.push_back(hb::hidden_item(10, "tmap", {0, 0, 1, 0, 0, 0, 0, 0}));
  f.items.push_back(hb::hidden_item(11, "sato", {0, 0, 0, 0}));
  f.items.push_back(hb::hidden_item(12, "zxqv", {1, 2, 3, 4}));
  for (uint32_t id : {10u, 11u, 12u}) f.references.push_back({"dimg", id, {1, 2}});

  f.items.push_back(db::unci_item(f, 3, picture_of(2), kRGB, 8, 6, false));
  hb::Item iden;
  iden.id = 4;
  iden.type = "iden";
  iden.properties = {{hb::add_property(f, hb::ispe(8, 6)), false}};
  f.items.push_back(iden);
  f.references.push_back({"dimg", 4, {3}});
  return hb::build(f);
}

const Bytes& exif_block() {
  static const Bytes block = {0, 0, 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8, 0, 0};
  return block;
}

Bytes essential_property_of_unknown_type() {
  hb::File f = with_primary(8, 6);

  hb::Item item = db::unci_item(f, 2, picture_of(1), kRGB, 8, 6, false);
  // Has to come before the push below, because f.items receives a copy of item.
  item.properties.push_back({hb::add_property(f, hb::box("zzzz", {1, 2, 3})), true});
  f.items.push_back(item);

  f.items.push_back(db::unci_item(f, 3, picture_of(2), kRGB, 4, 3, true));
  f.references.push_back({"thmb", 3, {2}});

  f.items.push_back(hb::hidden_item(4, "Exif", exif_block()));
  f.references.push_back({"cdsc", 4, {2}});

  hb::Item alpha = db::unci_item(f, 5, picture_of(3), kMono, 8, 6, true);
  alpha.properties.push_back(
      {hb::add_property(f, hb::auxC("urn:mpeg:mpegB:cicp:systems:auxiliary:alpha")), true});
  f.items.push_back(alpha);
  f.references.push_back({"auxl", 5, {2}});
  return hb::build(f);
}

Bytes grid_of_tiles_without_decoder() {
  hb::File f = with_primary(8, 6);

  hb::Item grid;
  grid.id = 2;
  grid.type = "grid";
  // Two 8 x 6 tiles side by side fill the 16 x 6 canvas.
  grid.data = db::grid_data(1, 2, 16, 6);
  grid.construction_method = 1;
  grid.properties = {{hb::add_property(f, hb::ispe(16, 6)), false}};
  f.items.push_back(grid);

  // Layered HEVC tiles: an ispe and a configuration box the library does not
  // know.
  const uint16_t tile_ispe = hb::add_property(f, hb::ispe(8, 6));
  const uint16_t lhvC = hb::add_property(f, hb::box("lhvC", {1, 0xF0, 0, 0xFC, 3}));
  for (uint32_t id : {3u, 4u}) {
    hb::Item tile = hb::hidden_item(id, "lhv1", {0, 0, 0, 2, 0x02, 0x01});
    // Both tiles refer to the same two property entries, which are registered once before the
    // loop.
    tile.properties = {{lhvC, true}, {tile_ispe, false}};
    f.items.push_back(tile);
  }
  // The order of the ids is the tile order: 3 is the left tile, 4 the right one.
  f.references.push_back({"dimg", 2, {3, 4}});
  return hb::build(f);
}

Bytes thumbnail_with_other_size(const Bytes& hevc_annexb, uint32_t ispe_width, uint32_t ispe_height,
                                bool primary_decodes) {
  hb::File f = with_primary(64, 48);
  if (!primary_decodes) {
    // items[0] is the primary image, since with_primary pushes it first.
    f.items[0].properties.push_back({hb::add_property(f, hb::box("zzzz", {1, 2, 3})), true});
  }

  std::vector<Bytes> headers;
  Bytes data;
  codec_files::HevcSps sps;
  bool have_sps = false;
  for (const Bytes& nal : codec_files::split_annexb(hevc_annexb)) {
    const int t = codec_files::hevc_nal_type(nal);
    // Parameter sets (VPS 32, SPS 33, PPS 34) go into the configuration box, slice data (below 32)
    // into the item; other units, such as SEI, are dropped.
    if (t >= 32 && t <= 34) {
      if (t == 33) have_sps = codec_files::parse_hevc_sps(nal, &sps);
      headers.push_back(nal);
    } else if (t < 32) {
      // This four-byte length matches the 4 passed to hvcC below; a 300-byte unit takes 304 bytes
      // in data.
      hb::put32(data, static_cast<uint32_t>(nal.size()));
      hb::append(data, nal);
    }
  }
  if (!have_sps) throw std::runtime_error("no readable SPS in the HEVC stream");

  hb::Item thumbnail;
  thumbnail.id = 2;
  thumbnail.type = "hvc1";
  thumbnail.hidden = true;
  thumbnail.data = data;
  thumbnail.properties = {
      {hb::add_property(f, hb::box("hvcC", codec_files::hvcC(sps, headers, 4))), true},
      {hb::add_property(f, hb::ispe(ispe_width, ispe_height)), false}};
  f.items.push_back(thumbnail);
  f.references.push_back({"thmb", 2, {1}});
  f.compatible_brands = {"mif1", "heic"};
  return hb::build(f);
}

}  // namespace undecodable_files
