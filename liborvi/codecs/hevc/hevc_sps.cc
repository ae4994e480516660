#include "hevc_sps.h"

#include <algorithm>
#include <vector>

namespace orvi_hevc {

namespace {

// Reads bits MSB first from a payload without emulation prevention bytes.
// A read past the end sets the error flag and yields 0.
class BitReader {
 public:
  BitReader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}

  uint32_t bits(int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; i++) {
      if (m_pos >= m_size * 8) {
        m_error = true;
        return 0;
      }
      v = (v << 1) | ((m_data[m_pos / 8] >> (7 - m_pos % 8)) & 1);
      m_pos++;
    }
    return v;
  }

  void skip(int n) {
    for (int i = 0; i < n; i++) bits(1);
  }

  // Exp-Golomb code; values past 2^32 - 2 are an error.
  uint32_t ue() {
    int zeros = 0;
    while (bits(1) == 0) {
      if (m_error || ++zeros > 31) {
        m_error = true;
        return 0;
      }
    }
    if (zeros == 0) return 0;
    uint64_t v = (uint64_t{1} << zeros) - 1 + bits(zeros);
    if (v > 0xfffffffeu) {
      m_error = true;
      return 0;
    }
    return static_cast<uint32_t>(v);
  }

  bool error() const { return m_error; }

 private:
  const uint8_t* m_data;
  size_t m_size;
  size_t m_pos = 0;
  bool m_error = false;
};

// The payload with each emulation prevention byte (00 00 03) removed.
std::vector<uint8_t> unescape(const uint8_t* data, size_t size) {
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

void skip_sub_layer_fields(BitReader& br, uint32_t max_sub_layers_minus1) {
  bool profile_present[8] = {};
  bool level_present[8] = {};
  for (uint32_t i = 0; i < max_sub_layers_minus1; i++) {
    profile_present[i] = br.bits(1);
    level_present[i] = br.bits(1);
  }
  if (max_sub_layers_minus1 > 0) {
    for (uint32_t i = max_sub_layers_minus1; i < 8; i++) br.skip(2);
  }
  for (uint32_t i = 0; i < max_sub_layers_minus1; i++) {
    if (profile_present[i]) br.skip(88);
    if (level_present[i]) br.skip(8);
  }
}

}  // namespace

bool parse_sps(const uint8_t* nal, size_t size, SpsInfo* out) {
  // An SPS holds a few hundred bytes at most: a larger one is read only as far
  // as the fields needed here.
  constexpr size_t kEnough = 1024;
  if (size < 2 || nal_unit_type(nal, size) != kNalTypeSps) return false;
  std::vector<uint8_t> rbsp = unescape(nal + 2, std::min(size - 2, kEnough));
  BitReader br(rbsp.data(), rbsp.size());

  br.skip(4);  // sps_video_parameter_set_id
  uint32_t max_sub_layers_minus1 = br.bits(3);
  if (max_sub_layers_minus1 > 6) return false;
  br.skip(1);  // sps_temporal_id_nesting_flag

  // profile_tier_level: general profile (88 bits) and level (8 bits).
  br.skip(96);
  skip_sub_layer_fields(br, max_sub_layers_minus1);

  uint32_t sps_id = br.ue();
  if (sps_id > 15) return false;
  SpsInfo info;
  info.chroma_format_idc = br.ue();
  if (info.chroma_format_idc > 3) return false;
  if (info.chroma_format_idc == 3) info.separate_colour_planes = br.bits(1);
  info.pic_width = br.ue();
  info.pic_height = br.ue();
  if (br.bits(1)) {  // conformance_window_flag
    for (int i = 0; i < 4; i++) br.ue();
  }
  uint32_t luma_minus8 = br.ue();
  uint32_t chroma_minus8 = br.ue();
  if (br.error() || luma_minus8 > 8 || chroma_minus8 > 8) return false;
  if (info.pic_width == 0 || info.pic_height == 0) return false;
  info.bit_depth_luma = luma_minus8 + 8;
  info.bit_depth_chroma = chroma_minus8 + 8;
  *out = info;
  return true;
}

}  // namespace orvi_hevc
