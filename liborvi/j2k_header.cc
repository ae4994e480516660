/*
 * Extracts the image size, component layout and colour transform flag from a JPEG 2000 main header
 * without decoding samples. The parser hops from segment to segment by their length fields, picks
 * up SIZ, COD and CAP, and stops at the first SOT or when fewer than 4 bytes are left. The
 * colorspace and chroma methods derive their answers from the collected fields, so they need a
 * parsed header.
 */
#include "j2k_header.h"

#include <string>

namespace orvi {

namespace {

constexpr uint8_t kSOC = 0x4F, kCAP = 0x50, kSIZ = 0x51, kCOD = 0x52, kSOT = 0x90;
constexpr size_t kMaxComponents = 16384;

Error j2k_error(const std::string& what) {
  return Error(orvi_error_Invalid_input, orvi_suberror_Unspecified, "JPEG 2000 " + what);
}

uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
uint32_t be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

}  // namespace

orvi_colorspace J2kMainHeader::colorspace() const {
  if (components.size() == 1) return orvi_colorspace_monochrome;
  if (components.size() >= 3 && multiple_component_transform) return orvi_colorspace_RGB;
  return orvi_colorspace_YCbCr;
}

orvi_chroma J2kMainHeader::chroma() const {
  if (components.empty()) return orvi_chroma_undefined;
  if (components.size() == 1) return orvi_chroma_monochrome;
  if (components.size() < 3 || components[0].dx != 1 || components[0].dy != 1) {
    return orvi_chroma_undefined;
  }
  const Component& c = components[1];
  if (c.dx != components[2].dx || c.dy != components[2].dy) return orvi_chroma_undefined;
  if (c.dx == 1 && c.dy == 1) return orvi_chroma_444;
  if (c.dx == 2 && c.dy == 1) return orvi_chroma_422;
  if (c.dx == 2 && c.dy == 2) return orvi_chroma_420;
  return orvi_chroma_undefined;
}

// Main header marker segments, ITU-T T.800, A.4 to A.6 (SIZ, COD).
Result<J2kMainHeader> parse_j2k_main_header(const uint8_t* data, size_t size) {
  if (data == nullptr || size < 2 || data[0] != 0xFF || data[1] != kSOC) {
    return j2k_error("codestream does not start with SOC");
  }
  J2kMainHeader header;
  bool have_siz = false;
  size_t pos = 2;
  // Each step is checked to end within size, so pos cannot pass it and the unsigned subtraction
  // cannot wrap.
  while (size - pos >= 4) {
    if (data[pos] != 0xFF) return j2k_error("main header holds a broken marker");
    const uint8_t marker = data[pos + 1];
    if (marker == kSOT) break;
    const size_t length = be16(data + pos + 2);
    // The length counts its own two bytes but not the marker, so a value under 2 would make
    // seg_size wrap.
    if (length < 2 || length > size - pos - 2) {
      return j2k_error("marker segment runs past the end of the codestream");
    }
    const uint8_t* seg = data + pos + 4;
    const size_t seg_size = length - 2;

    if (marker == kSIZ) {
      if (seg_size < 36) return j2k_error("SIZ marker segment is cut short");
      const uint32_t xsiz = be32(seg + 2), ysiz = be32(seg + 6);
      const uint32_t xosiz = be32(seg + 10), yosiz = be32(seg + 14);
      // Also keeps the two subtractions below from wrapping.
      if (xosiz >= xsiz || yosiz >= ysiz) return j2k_error("SIZ gives no image area");
      header.width = xsiz - xosiz;
      header.height = ysiz - yosiz;
      const size_t n = be16(seg + 34);
      // Each component takes 3 bytes after the fixed 36, so three components need 45.
      if (n == 0 || n > kMaxComponents || seg_size < 36 + 3 * n) {
        return j2k_error("SIZ component list is broken");
      }
      for (size_t i = 0; i < n; i++) {
        const uint8_t* c = seg + 36 + 3 * i;
        J2kMainHeader::Component comp;
        // The low seven bits hold the depth minus 1, the top bit the sign: 0x07 is unsigned 8
        // bits, 0x89 signed 10 bits.
        comp.bit_depth = static_cast<uint8_t>((c[0] & 0x7F) + 1);
        comp.is_signed = (c[0] & 0x80) != 0;
        comp.dx = c[1];
        comp.dy = c[2];
        if (comp.bit_depth > 38 || comp.dx == 0 || comp.dy == 0) {
          return j2k_error("SIZ component of invalid depth or sampling");
        }
        header.components.push_back(comp);
      }
      have_siz = true;
    } else if (marker == kCOD) {
      if (seg_size < 5) return j2k_error("COD marker segment is cut short");
      // The flag follows one style byte, one progression byte and two bytes of layer count.
      header.multiple_component_transform = seg[4] != 0;
    } else if (marker == kCAP) {
      header.has_cap = true;
    }
    pos += 2 + length;
  }
  if (!have_siz) return j2k_error("codestream has no SIZ marker segment");
  return header;
}

}  // namespace orvi
