// What the JPEG 2000 modules share: a bounded thread count and the main
// header (SIZ) read straight from a codestream.
#ifndef ORVI_CODECS_JPEG2000_J2K_COMMON_H
#define ORVI_CODECS_JPEG2000_J2K_COMMON_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "liborvi/orvi.h"

namespace orvi_j2k {

// Worker threads for a codec: what the machine has, at most 8.
constexpr int kMaxThreads = 8;

// One component of SIZ.
struct SizComponent {
  int precision = 0;  // 1..38
  bool is_signed = false;
  uint32_t dx = 1;
  uint32_t dy = 1;
};

// The image and tile grid declared by SIZ.
struct SizHeader {
  uint32_t x1 = 0, y1 = 0, x0 = 0, y0 = 0;    // reference grid
  uint32_t tw = 0, th = 0, tx0 = 0, ty0 = 0;  // tile size and origin
  uint32_t num_components = 0;
  std::vector<SizComponent> components;
  uint64_t width() const { return uint64_t{x1} - x0; }
  uint64_t height() const { return uint64_t{y1} - y0; }
};

// Reads SOC and SIZ at the start of a codestream. Components are read only
// when no more than `max_components` are declared (their count is still
// given). Returns an empty string on success, else what is wrong.
inline std::string read_siz(const uint8_t* data, size_t size, uint32_t max_components,
                            SizHeader* out) {
  auto be16 = [&](size_t at) { return static_cast<uint32_t>(data[at] << 8 | data[at + 1]); };
  auto be32 = [&](size_t at) { return be16(at) << 16 | be16(at + 2); };
  if (size < 4 || data[0] != 0xff || data[1] != 0x4f) return "the data is no JPEG 2000 codestream";
  if (data[2] != 0xff || data[3] != 0x51) return "the codestream does not start with SIZ";
  constexpr size_t kFixed = 2 + 2 + 2 + 8 * 4 + 2;  // marker .. Csiz
  if (size < 4 + kFixed - 2) return "the codestream ends inside SIZ";
  const size_t lsiz = be16(4);
  SizHeader h;
  h.x1 = be32(8);
  h.y1 = be32(12);
  h.x0 = be32(16);
  h.y0 = be32(20);
  h.tw = be32(24);
  h.th = be32(28);
  h.tx0 = be32(32);
  h.ty0 = be32(36);
  h.num_components = be16(40);
  if (h.num_components == 0) return "SIZ declares no component";
  if (lsiz != 38 + 3 * size_t{h.num_components}) return "SIZ has a wrong length";
  if (h.x1 <= h.x0 || h.y1 <= h.y0) return "SIZ declares an empty image";
  if (h.tw == 0 || h.th == 0) return "SIZ declares an empty tile";
  if (h.tx0 > h.x0 || h.ty0 > h.y0 || uint64_t{h.tx0} + h.tw <= h.x0 ||
      uint64_t{h.ty0} + h.th <= h.y0) {
    return "SIZ places the first tile outside the image";
  }
  if (h.num_components <= max_components) {
    if (size < 4 + lsiz) return "the codestream ends inside SIZ";
    for (uint32_t c = 0; c < h.num_components; ++c) {
      const size_t at = 42 + 3 * size_t{c};
      SizComponent comp;
      comp.is_signed = (data[at] & 0x80) != 0;
      comp.precision = (data[at] & 0x7f) + 1;
      comp.dx = data[at + 1];
      comp.dy = data[at + 2];
      if (comp.dx == 0 || comp.dy == 0) return "SIZ declares a component subsampling of zero";
      h.components.push_back(comp);
    }
  }
  *out = std::move(h);
  return {};
}

}  // namespace orvi_j2k

#endif
