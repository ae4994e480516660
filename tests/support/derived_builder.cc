/*
 * Lays out the records of derived images and computes the samples of the unci items they draw on.
 * The property boxes of such an item go into the caller's file and the returned indices tie the
 * item to them, so the item must end up in that same file. Tiles and whole pictures share one
 * routine for planar samples.
 */
#include "support/derived_builder.h"

#include "support/unci_builder.h"

namespace derived_builder {

using namespace heif_builder;

Bytes grid_data(uint32_t rows, uint32_t columns, uint32_t width, uint32_t height, bool large,
                uint8_t version) {
  Bytes b;
  put8(b, version);
  put8(b, large ? 1 : 0);
  // Rows and columns are stored less one in a byte, so 1 to 256 fit: 2 rows are written as 1.
  put8(b, rows - 1);
  put8(b, columns - 1);
  put_sized(b, large ? 4 : 2, width);
  put_sized(b, large ? 4 : 2, height);
  return b;
}

Bytes overlay_data(const uint16_t fill[4], uint32_t width, uint32_t height,
                   const std::vector<Offset>& offsets, bool large) {
  Bytes b;
  put8(b, 0);
  put8(b, large ? 1 : 0);
  for (int i = 0; i < 4; i++) put16(b, fill[i]);
  put_sized(b, large ? 4 : 2, width);
  put_sized(b, large ? 4 : 2, height);
  for (const auto& o : offsets) {
    // Offsets are signed and keep their two's complement bits: x = -1 becomes FFFF, or FFFFFFFF in
    // the large form.
    put_sized(b, large ? 4 : 2, static_cast<uint32_t>(o.x) & (large ? 0xFFFFFFFFu : 0xFFFFu));
    put_sized(b, large ? 4 : 2, static_cast<uint32_t>(o.y) & (large ? 0xFFFFFFFFu : 0xFFFFu));
  }
  return b;
}

std::vector<std::pair<uint16_t, bool>> add_unci_properties(File& f, uint32_t w, uint32_t h,
                                                           const std::vector<uint16_t>& types) {
  unci_builder::Header header = unci_builder::header(w, h, types);
  std::vector<std::pair<uint16_t, bool>> props;
  f.properties.push_back(ispe(w, h));
  // Taken after the push, the size is the 1-based index of the new box: in an empty file the three
  // are 1, 2 and 3.
  props.push_back({static_cast<uint16_t>(f.properties.size()), false});
  f.properties.push_back(unci_builder::cmpd(types));
  props.push_back({static_cast<uint16_t>(f.properties.size()), true});
  f.properties.push_back(unci_builder::uncC(header));
  props.push_back({static_cast<uint16_t>(f.properties.size()), true});
  return props;
}

Bytes unci_samples(const Picture& picture, uint32_t x0, uint32_t y0, uint32_t w, uint32_t h,
                   size_t components) {
  Bytes data;
  for (size_t c = 0; c < components; c++) {
    for (uint32_t y = 0; y < h; y++) {
      for (uint32_t x = 0; x < w; x++) data.push_back(picture(x0 + x, y0 + y, static_cast<int>(c)));
    }
  }
  return data;
}

std::vector<uint32_t> add_unci_tiles(File& f, const Picture& picture,
                                     const std::vector<uint16_t>& types, uint32_t tw, uint32_t th,
                                     uint32_t columns, uint32_t rows, uint32_t first_id) {
  auto props = add_unci_properties(f, tw, th, types);
  std::vector<uint32_t> ids;
  for (uint32_t r = 0; r < rows; r++) {
    for (uint32_t c = 0; c < columns; c++) {
      Item tile;
      // With 3 columns, the tile in row 1, column 2 gets first_id + 5 and starts at (2 * tw, th).
      tile.id = first_id + static_cast<uint32_t>(ids.size());
      tile.type = "unci";
      tile.hidden = true;
      // One set of property boxes serves the tiles, as they agree in size and component types.
      tile.properties = props;
      tile.data = unci_samples(picture, c * tw, r * th, tw, th, types.size());
      f.items.push_back(tile);
      ids.push_back(tile.id);
    }
  }
  return ids;
}

// The properties are added to f at once, but the item is only returned; the caller has to push it
// to f.items.
Item unci_item(File& f, uint32_t id, const Picture& picture, const std::vector<uint16_t>& types,
               uint32_t w, uint32_t h, bool hidden) {
  Item item;
  item.id = id;
  item.type = "unci";
  item.hidden = hidden;
  item.properties = add_unci_properties(f, w, h, types);
  item.data = unci_samples(picture, 0, 0, w, h, types.size());
  return item;
}

}  // namespace derived_builder
