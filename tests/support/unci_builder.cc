/*
 * Turns an image header into box bytes and joins them with sample data into a one-item file. A
 * caller takes a Header from header(), changes fields where needed and passes it to file(), which
 * leaves the final layout to build(). The box writers share no state, so cmpC() and icef() can be
 * called first and their results handed to file() as `extra`.
 */
#include "support/unci_builder.h"

#include <stdexcept>

namespace unci_builder {

using namespace heif_builder;

Header header(uint32_t width, uint32_t height, const std::vector<uint16_t>& types, uint16_t depth,
              uint8_t interleave) {
  Header h;
  h.width = width;
  h.height = height;
  h.cmpd = types;
  for (size_t i = 0; i < types.size(); i++) {
    Component c;
    c.index = static_cast<uint16_t>(i);
    c.depth = depth;
    h.components.push_back(c);
  }
  h.interleave = interleave;
  return h;
}

Bytes uncC(const Header& h) {
  Bytes p;
  // Version 1 returns before the component loop, so components, tiling and the depth check have no
  // effect on it.
  if (h.version == 1) {
    put_fourcc(p, h.profile);
    return full_box("uncC", 1, 0, p);
  }
  put32(p, 0);  // no profile
  put32(p, static_cast<uint32_t>(h.components.size()));
  for (const auto& c : h.components) {
    // The byte holds depth minus one: 256 is stored as 255, while 0 would wrap.
    if (c.depth < 1 || c.depth > 256) throw std::invalid_argument("uncC depth outside 1..256");
    put16(p, c.index);
    put8(p, c.depth - 1u);
    put8(p, c.format);
    put8(p, c.align);
  }
  put8(p, h.sampling);
  put8(p, h.interleave);
  put8(p, h.block_size);
  put8(p, h.flags);
  put32(p, h.pixel_size);
  put32(p, h.row_align);
  put32(p, h.tile_align);
  put32(p, h.tile_cols - 1);
  put32(p, h.tile_rows - 1);
  return full_box("uncC", 0, 0, p);
}

Bytes cmpd(const std::vector<uint16_t>& types) {
  Bytes p;
  put32(p, static_cast<uint32_t>(types.size()));
  for (uint16_t t : types) put16(p, t);
  return box("cmpd", p);
}

Bytes cmpC(const std::string& compression_type, uint8_t entity_type) {
  Bytes p;
  put_fourcc(p, compression_type);
  put8(p, entity_type);
  return full_box("cmpC", 0, 0, p);
}

Bytes icef(const std::vector<Unit>& units, int offset_code, int size_code) {
  // Both codes index these tables and must be 0 to 4. Offset code 2 with size code 1 gives 3-byte
  // offsets, 2-byte sizes and the leading byte 0x44.
  static const int kOffsetBytes[] = {0, 2, 3, 4, 8};
  static const int kSizeBytes[] = {1, 2, 3, 4, 8};
  auto put_width = [](Bytes& b, int bytes, uint64_t v) {
    // Most significant byte first; with width 0 the shift starts at -8 and nothing is written.
    for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8)
      put8(b, static_cast<uint32_t>(v >> shift));
  };
  Bytes p;
  put8(p, static_cast<uint32_t>((offset_code << 5) | (size_code << 2)));
  put32(p, static_cast<uint32_t>(units.size()));
  for (const auto& u : units) {
    put_width(p, kOffsetBytes[offset_code], u.offset);
    put_width(p, kSizeBytes[size_code], u.size);
  }
  return full_box("icef", 0, 0, p);
}

Bytes file(const Header& h, const Bytes& data, const std::vector<Bytes>& extra,
           const std::vector<uint64_t>& extent_lengths) {
  File f;
  f.properties.push_back(ispe(h.width, h.height));
  if (!h.cmpd.empty()) f.properties.push_back(cmpd(h.cmpd));
  f.properties.push_back(uncC(h));
  for (const auto& e : extra) f.properties.push_back(e);

  Item item;
  item.id = 1;
  item.type = "unci";
  // Property indices start at 1 in push order: uncC is 3 after a cmpd, otherwise 2.
  for (size_t i = 1; i <= f.properties.size(); i++) {
    item.properties.push_back({static_cast<uint16_t>(i), true});
  }
  item.data = data;
  item.extent_lengths = extent_lengths;
  f.items.push_back(item);
  return build(f);
}

}  // namespace unci_builder
