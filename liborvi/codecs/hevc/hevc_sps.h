/*
 * HEVC sequence parameter set: the few fields the decoder plug-in needs
 * before it hands a stream to the codec library (picture size, chroma
 * format, bit depths), read from the NAL unit with bounds checks.
 */
#ifndef LIBORVI_CODECS_HEVC_SPS_H
#define LIBORVI_CODECS_HEVC_SPS_H

#include <cstddef>
#include <cstdint>

namespace orvi_hevc {

constexpr int kNalTypeVps = 32;
constexpr int kNalTypeSps = 33;
constexpr int kNalTypePps = 34;

struct SpsInfo {
  uint32_t pic_width = 0;  // coded size, before the conformance window
  uint32_t pic_height = 0;
  uint32_t chroma_format_idc = 0;  // 0 monochrome, 1 4:2:0, 2 4:2:2, 3 4:4:4
  bool separate_colour_planes = false;
  uint32_t bit_depth_luma = 8;
  uint32_t bit_depth_chroma = 8;
};

// NAL unit type of a NAL unit (its first header byte), or -1 when empty.
inline int nal_unit_type(const uint8_t* nal, size_t size) {
  return size == 0 ? -1 : (nal[0] >> 1) & 0x3f;
}

// Reads an SPS NAL unit (with its two-byte header, emulation prevention bytes
// still in place). Returns false when the unit is truncated or a field is out
// of its range.
bool parse_sps(const uint8_t* nal, size_t size, SpsInfo* out);

}  // namespace orvi_hevc

#endif
