// What the AVC decoder module reads from a sequence parameter set before it
// lets openh264 allocate anything: the picture size (before and after
// cropping), the chroma format and the bit depths.
#ifndef LIBORVI_CODECS_AVC_SPS_H
#define LIBORVI_CODECS_AVC_SPS_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "rbsp_reader.h"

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

using orvi_plugin::BitReader;

inline bool skip_scaling_list(BitReader& r, int size) {
  int64_t last = 8, next = 8;
  for (int j = 0; j < size; j++) {
    if (next != 0) {
      const int64_t delta = r.se();
      if (r.error() || delta < -128 || delta > 127) return false;
      next = (last + delta + 256) % 256;
    }
    last = next == 0 ? last : next;
  }
  return true;
}

// Parses a sequence parameter set NAL unit (with its header byte). False for a
// set that is cut short or holds values out of range.
inline bool parse_sps(const uint8_t* nal, size_t size, SequenceParameterSet* sps) {
  const std::vector<uint8_t> rbsp = orvi_plugin::remove_emulation_prevention(nal, size);
  if (rbsp.size() < 4 || (rbsp[0] & 0x1f) != 7) return false;
  BitReader r(rbsp.data() + 1, rbsp.size() - 1);

  sps->profile_idc = r.bits(8);
  r.skip(16);  // constraint flags, level
  const uint32_t id = r.ue();
  if (r.error() || id > 31) return false;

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
      sps->chroma_format_idc = r.ue();
      if (r.error() || sps->chroma_format_idc > 3) return false;
      if (sps->chroma_format_idc == 3) r.skip(1);  // separate colour planes
      const uint32_t luma = r.ue();
      const uint32_t chroma = r.ue();
      if (r.error() || luma > 6 || chroma > 6) return false;
      sps->bit_depth_luma = luma + 8;
      sps->bit_depth_chroma = chroma + 8;
      r.skip(1);  // transform bypass
      const bool scaling_matrix = r.flag();
      if (r.error()) return false;
      if (scaling_matrix) {
        const int lists = sps->chroma_format_idc != 3 ? 8 : 12;
        for (int i = 0; i < lists; i++) {
          const bool present = r.flag();
          if (r.error()) return false;
          if (present && !skip_scaling_list(r, i < 6 ? 16 : 64)) return false;
        }
      }
      break;
    }
    default:
      break;
  }

  const uint32_t log2_max_frame_num = r.ue();
  if (r.error() || log2_max_frame_num > 12) return false;
  const uint32_t poc_type = r.ue();
  if (r.error() || poc_type > 2) return false;
  if (poc_type == 0) {
    const uint32_t log2_max_poc_lsb = r.ue();
    if (r.error() || log2_max_poc_lsb > 12) return false;
  } else if (poc_type == 1) {
    r.skip(1);  // delta_pic_order_always_zero
    r.se();
    r.se();
    const uint32_t cycle = r.ue();
    if (r.error() || cycle > 255) return false;
    for (uint32_t i = 0; i < cycle && !r.error(); i++) r.se();
    if (r.error()) return false;
  }

  r.ue();     // reference frames
  r.skip(1);  // gaps in frame_num allowed
  const uint32_t width_mbs = r.ue();
  const uint32_t height_units = r.ue();
  const bool frame_mbs_only = r.flag();
  if (!frame_mbs_only) r.skip(1);  // adaptive frame/field
  r.skip(1);                       // direct 8x8 inference
  const bool cropping = r.flag();
  if (r.error()) return false;

  // No level allows pictures past 8192 pixels a side; 4096 macroblocks also
  // keep the size arithmetic below far from overflow.
  if (width_mbs >= kMaxMacroblocksASide || height_units >= kMaxMacroblocksASide) return false;
  const uint64_t field_factor = frame_mbs_only ? 1 : 2;
  sps->coded_width = (uint64_t{width_mbs} + 1) * 16;
  sps->coded_height = (uint64_t{height_units} + 1) * 16 * field_factor;

  uint64_t crop_x = 0, crop_y = 0;
  if (cropping) {
    const uint32_t left = r.ue();
    const uint32_t right = r.ue();
    const uint32_t top = r.ue();
    const uint32_t bottom = r.ue();
    if (r.error()) return false;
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
