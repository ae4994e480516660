// What the AVC decoder module reads from a sequence parameter set before it
// lets openh264 allocate anything: the picture size (before and after
// cropping), the chroma format and the bit depths.
#ifndef LIBORVI_CODECS_AVC_SPS_H
#define LIBORVI_CODECS_AVC_SPS_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orvi_avc {

constexpr uint32_t kMaxMacroblocksASide = 4096;

struct SequenceParameterSet {
  uint32_t profile_idc = 0;
  uint32_t chroma_format_idc = 1;
  uint32_t bit_depth_luma = 8;
  uint32_t bit_depth_chroma = 8;
  // Size of the decoded picture in whole macroblocks, and after cropping.
  uint64_t coded_width = 0;
  uint64_t coded_height = 0;
  uint64_t width = 0;
  uint64_t height = 0;
};

// Reads bits MSB first from a NAL unit payload whose emulation prevention
// bytes are already removed. Past the end every read fails.
class BitReader {
 public:
  BitReader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}

  bool bit(uint32_t* out) {
    if (m_pos >= m_size * 8) return false;
    *out = (m_data[m_pos / 8] >> (7 - m_pos % 8)) & 1;
    m_pos++;
    return true;
  }

  bool bits(int n, uint32_t* out) {
    uint32_t v = 0;
    for (int i = 0; i < n; i++) {
      uint32_t b;
      if (!bit(&b)) return false;
      v = (v << 1) | b;
    }
    *out = v;
    return true;
  }

  // Exp-Golomb, unsigned: values up to 2^32 - 2.
  bool ue(uint32_t* out) {
    int zeros = 0;
    for (;;) {
      uint32_t b;
      if (!bit(&b)) return false;
      if (b) break;
      if (++zeros > 31) return false;
    }
    uint32_t rest = 0;
    if (!bits(zeros, &rest)) return false;
    *out = static_cast<uint32_t>((uint64_t{1} << zeros) - 1 + rest);
    return true;
  }

  bool se(int64_t* out) {
    uint32_t k;
    if (!ue(&k)) return false;
    *out = (k & 1) ? static_cast<int64_t>((uint64_t{k} + 1) / 2) : -static_cast<int64_t>(k / 2);
    return true;
  }

 private:
  const uint8_t* m_data;
  size_t m_size;
  size_t m_pos = 0;
};

// The payload of a NAL unit (header byte included) without its emulation
// prevention bytes (00 00 03 -> 00 00).
inline std::vector<uint8_t> unescape(const uint8_t* data, size_t size) {
  std::vector<uint8_t> out;
  out.reserve(size);
  int zeros = 0;
  for (size_t i = 0; i < size; i++) {
    if (zeros >= 2 && data[i] == 3) {
      zeros = 0;
      continue;
    }
    zeros = data[i] == 0 ? zeros + 1 : 0;
    out.push_back(data[i]);
  }
  return out;
}

inline bool skip_scaling_list(BitReader& r, int size) {
  int64_t last = 8, next = 8;
  for (int j = 0; j < size; j++) {
    if (next != 0) {
      int64_t delta;
      if (!r.se(&delta) || delta < -128 || delta > 127) return false;
      next = (last + delta + 256) % 256;
    }
    last = next == 0 ? last : next;
  }
  return true;
}

// Parses a sequence parameter set NAL unit (with its header byte). False for a
// set that is cut short or holds values out of range.
inline bool parse_sps(const uint8_t* nal, size_t size, SequenceParameterSet* sps) {
  const std::vector<uint8_t> rbsp = unescape(nal, size);
  if (rbsp.size() < 4 || (rbsp[0] & 0x1f) != 7) return false;
  BitReader r(rbsp.data() + 1, rbsp.size() - 1);

  uint32_t v, constraints, level, id;
  if (!r.bits(8, &sps->profile_idc) || !r.bits(8, &constraints) || !r.bits(8, &level) ||
      !r.ue(&id) || id > 31) {
    return false;
  }

  switch (sps->profile_idc) {
    case 100:
    case 110:
    case 122:
    case 244:
    case 44:
    case 83:
    case 86:
    case 118:
    case 128:
    case 138:
    case 139:
    case 134:
    case 135: {
      if (!r.ue(&sps->chroma_format_idc) || sps->chroma_format_idc > 3) return false;
      if (sps->chroma_format_idc == 3 && !r.bit(&v)) return false;  // separate colour planes
      uint32_t luma, chroma;
      if (!r.ue(&luma) || !r.ue(&chroma) || luma > 6 || chroma > 6) return false;
      sps->bit_depth_luma = luma + 8;
      sps->bit_depth_chroma = chroma + 8;
      uint32_t scaling_matrix;
      if (!r.bit(&v) || !r.bit(&scaling_matrix)) return false;
      if (scaling_matrix) {
        const int lists = sps->chroma_format_idc != 3 ? 8 : 12;
        for (int i = 0; i < lists; i++) {
          uint32_t present;
          if (!r.bit(&present)) return false;
          if (present && !skip_scaling_list(r, i < 6 ? 16 : 64)) return false;
        }
      }
      break;
    }
    default:
      break;
  }

  uint32_t log2_max_frame_num, poc_type;
  if (!r.ue(&log2_max_frame_num) || log2_max_frame_num > 12 || !r.ue(&poc_type) || poc_type > 2) {
    return false;
  }
  if (poc_type == 0) {
    if (!r.ue(&v) || v > 12) return false;
  } else if (poc_type == 1) {
    int64_t s;
    uint32_t cycle;
    if (!r.bit(&v) || !r.se(&s) || !r.se(&s) || !r.ue(&cycle) || cycle > 255) return false;
    for (uint32_t i = 0; i < cycle; i++) {
      if (!r.se(&s)) return false;
    }
  }

  uint32_t refs, gaps, width_mbs, height_units, frame_mbs_only;
  if (!r.ue(&refs) || !r.bit(&gaps) || !r.ue(&width_mbs) || !r.ue(&height_units) ||
      !r.bit(&frame_mbs_only)) {
    return false;
  }
  if (!frame_mbs_only && !r.bit(&v)) return false;  // adaptive frame/field
  uint32_t direct_8x8, cropping;
  if (!r.bit(&direct_8x8) || !r.bit(&cropping)) return false;

  // No level allows pictures past 8192 pixels a side; 4096 macroblocks also
  // keep the size arithmetic below far from overflow.
  if (width_mbs >= kMaxMacroblocksASide || height_units >= kMaxMacroblocksASide) return false;
  const uint64_t field_factor = frame_mbs_only ? 1 : 2;
  sps->coded_width = (uint64_t{width_mbs} + 1) * 16;
  sps->coded_height = (uint64_t{height_units} + 1) * 16 * field_factor;

  uint64_t crop_x = 0, crop_y = 0;
  if (cropping) {
    uint32_t left, right, top, bottom;
    if (!r.ue(&left) || !r.ue(&right) || !r.ue(&top) || !r.ue(&bottom)) return false;
    const uint64_t unit_x = (sps->chroma_format_idc == 1 || sps->chroma_format_idc == 2) ? 2 : 1;
    const uint64_t unit_y = (sps->chroma_format_idc == 1 ? 2 : 1) * field_factor;
    crop_x = unit_x * (uint64_t{left} + right);
    crop_y = unit_y * (uint64_t{top} + bottom);
  }
  if (crop_x >= sps->coded_width || crop_y >= sps->coded_height) return false;
  sps->width = sps->coded_width - crop_x;
  sps->height = sps->coded_height - crop_y;
  return true;
}

}  // namespace orvi_avc

#endif
