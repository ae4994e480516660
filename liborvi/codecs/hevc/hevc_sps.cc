/*
 * Reads an SPS up to its bit depths: parse_sps() removes the emulation prevention bytes, then
 * walks the fields in coded order, since each starts where the one before ends and even unneeded
 * ones must be read past. *out is written only on success.
 */
#include "hevc_sps.h"

#include <algorithm>
#include <vector>

#include "rbsp_reader.h"

namespace orvi_hevc {

namespace {

using orvi_plugin::BitReader;

void skip_sub_layer_fields(BitReader& br, uint32_t max_sub_layers_minus1) {
  bool profile_present[8] = {};
  bool level_present[8] = {};
  for (uint32_t i = 0; i < max_sub_layers_minus1; i++) {
    profile_present[i] = br.bits(1);
    level_present[i] = br.bits(1);
  }
  if (max_sub_layers_minus1 > 0) {
    // The flags fill two bits for each of eight slots: with max_sub_layers_minus1 = 2, 4 bits are
    // read and 6 x 2 = 12 skipped, 16 in all. With 0, none are present.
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
  std::vector<uint8_t> rbsp =
      orvi_plugin::remove_emulation_prevention(nal + 2, std::min(size - 2, kEnough));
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
  // Reads past the end yield 0, which passes the earlier range tests, so the error flag must be
  // tested here, after the last field and before any is given out.
  if (br.error() || luma_minus8 > 8 || chroma_minus8 > 8) return false;
  if (info.pic_width == 0 || info.pic_height == 0) return false;
  info.bit_depth_luma = luma_minus8 + 8;
  info.bit_depth_chroma = chroma_minus8 + 8;
  *out = info;
  return true;
}

}  // namespace orvi_hevc
