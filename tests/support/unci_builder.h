// Byte writers of the uncompressed-image boxes (uncC, cmpd, cmpC, icef) and
// of a file holding one 'unci' item, laid out from the box formats alone
// (nothing of the library), for tests that need headers and sample bytes of
// their own.
#ifndef ORVI_TESTS_SUPPORT_UNCI_BUILDER_H
#define ORVI_TESTS_SUPPORT_UNCI_BUILDER_H

#include <cstdint>
#include <string>
#include <vector>

#include "support/heif_builder.h"

namespace unci_builder {

using heif_builder::Bytes;

struct Component {
  uint16_t index = 0;  // into cmpd
  uint16_t depth = 8;  // 1..256
  uint8_t format = 0;
  uint8_t align = 0;
};

struct Header {
  uint32_t width = 1, height = 1;
  // cmpd component types; no cmpd box when empty.
  std::vector<uint16_t> cmpd;
  std::vector<Component> components;
  // Version 1 writes the profile alone.
  uint8_t version = 0;
  std::string profile;
  uint8_t sampling = 0, interleave = 0, block_size = 0;
  uint8_t flags = 0;  // bit 7 components_little_endian ... bit 3 pad_unknown
  uint32_t pixel_size = 0, row_align = 0, tile_align = 0;
  uint32_t tile_cols = 1, tile_rows = 1;
};

// Component i of uncC points at cmpd entry i, each `depth` bits.
Header header(uint32_t width, uint32_t height, const std::vector<uint16_t>& types,
              uint16_t depth = 8, uint8_t interleave = 0);

Bytes uncC(const Header& h);
Bytes cmpd(const std::vector<uint16_t>& types);
Bytes cmpC(const std::string& compression_type, uint8_t entity_type);

struct Unit {
  uint64_t offset = 0, size = 0;
};
// offset_code 0 writes no offsets (implicit); codes as in the box.
Bytes icef(const std::vector<Unit>& units, int offset_code, int size_code);

// One 'unci' item (id 1, primary) with the properties ispe, cmpd (when the
// header has types), uncC, then `extra`, all essential; `data` in mdat, in
// extents of the given lengths (empty: one extent).
Bytes file(const Header& h, const Bytes& data, const std::vector<Bytes>& extra = {},
           const std::vector<uint64_t>& extent_lengths = {});

}  // namespace unci_builder

#endif
