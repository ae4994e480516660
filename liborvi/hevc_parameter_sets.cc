#include "hevc_parameter_sets.h"

#include <string>
#include <vector>

#include "core/bitstream.h"
#include "nal_units.h"

namespace orvi {

namespace {

// The fields read here lie within the first bytes of a parameter set.
constexpr size_t kMaxParsedBytes = 1024;
constexpr int kMaxSubLayers = 7;

Error sps_error(const std::string& what) {
  return Error(orvi_error_Invalid_input, orvi_suberror_Unspecified, "HEVC " + what);
}

// profile_tier_level(1, max_sub_layers_minus1), ISO/IEC 23008-2, 7.3.3.
bool read_profile_tier_level(BitReader& br, int max_sub_layers_minus1, HevcProfileTierLevel* ptl) {
  ptl->general_profile_space = br.get_bits8(2);
  ptl->general_tier_flag = br.get_flag();
  ptl->general_profile_idc = br.get_bits8(5);
  ptl->general_profile_compatibility_flags = br.get_bits32(32);
  ptl->general_constraint_indicator_flags = br.get_bits64(48);
  ptl->general_level_idc = br.get_bits8(8);

  bool profile_present[kMaxSubLayers] = {};
  bool level_present[kMaxSubLayers] = {};
  for (int i = 0; i < max_sub_layers_minus1; i++) {
    profile_present[i] = br.get_flag();
    level_present[i] = br.get_flag();
  }
  if (max_sub_layers_minus1 > 0) {
    for (int i = max_sub_layers_minus1; i < 8; i++) br.skip_bits(2);
  }
  for (int i = 0; i < max_sub_layers_minus1; i++) {
    if (profile_present[i]) br.skip_bits(88);
    if (level_present[i]) br.skip_bits(8);
  }
  return !br.overrun();
}

// The RBSP after the 2-byte NAL unit header, or an error when the unit is
// not of the expected type.
Result<std::vector<uint8_t>> payload(const uint8_t* nal, size_t size, HevcNalType type,
                                     const char* name) {
  if (nal == nullptr || hevc_nal_unit_type(nal, size) != static_cast<int>(type)) {
    return sps_error(std::string("NAL unit is no ") + name);
  }
  return nal_unit_to_rbsp(nal + 2, size - 2, kMaxParsedBytes);
}

}  // namespace

int hevc_nal_unit_type(const uint8_t* nal, size_t size) {
  if (nal == nullptr || size < 2) return -1;
  return (nal[0] >> 1) & 0x3F;
}

// video_parameter_set_rbsp, ISO/IEC 23008-2, 7.3.2.1, up to the profile,
// tier and level.
Result<HevcVps> parse_hevc_vps(const uint8_t* nal, size_t size) {
  auto rbsp = payload(nal, size, HevcNalType::VPS, "VPS");
  if (!rbsp) return rbsp.error();
  BitReader br(rbsp->data(), rbsp->size());

  HevcVps vps;
  br.skip_bits(4 + 1 + 1 + 6);  // id, base layer flags, max layers
  const int max_sub_layers_minus1 = br.get_bits_fast(3);
  vps.temporal_id_nesting = br.get_flag();
  br.skip_bits(16);
  if (max_sub_layers_minus1 >= kMaxSubLayers) return sps_error("VPS: too many sub-layers");
  vps.max_sub_layers = static_cast<uint8_t>(max_sub_layers_minus1 + 1);
  if (!read_profile_tier_level(br, max_sub_layers_minus1, &vps.ptl)) {
    return sps_error("VPS ends inside its profile, tier and level");
  }
  return vps;
}

// seq_parameter_set_rbsp, ISO/IEC 23008-2, 7.3.2.2, up to the bit depths.
Result<HevcSps> parse_hevc_sps(const uint8_t* nal, size_t size) {
  auto rbsp = payload(nal, size, HevcNalType::SPS, "SPS");
  if (!rbsp) return rbsp.error();
  BitReader br(rbsp->data(), rbsp->size());

  HevcSps sps;
  br.skip_bits(4);  // sps_video_parameter_set_id
  const int max_sub_layers_minus1 = br.get_bits_fast(3);
  sps.temporal_id_nesting = br.get_flag();
  if (max_sub_layers_minus1 >= kMaxSubLayers) return sps_error("SPS: too many sub-layers");
  sps.max_sub_layers = static_cast<uint8_t>(max_sub_layers_minus1 + 1);
  if (!read_profile_tier_level(br, max_sub_layers_minus1, &sps.ptl)) {
    return sps_error("SPS ends inside its profile, tier and level");
  }

  int id = 0, chroma = 0, width = 0, height = 0;
  if (!br.get_uvlc(&id) || !br.get_uvlc(&chroma)) return sps_error("SPS is cut short");
  if (id > 15 || chroma > 3) return sps_error("SPS: invalid id or chroma format");
  sps.chroma_format_idc = static_cast<uint8_t>(chroma);
  if (chroma == 3) sps.separate_colour_plane = br.get_flag();
  if (!br.get_uvlc(&width) || !br.get_uvlc(&height)) return sps_error("SPS is cut short");
  if (width == 0 || height == 0) return sps_error("SPS: picture of size 0");
  sps.pic_width_in_luma_samples = static_cast<uint32_t>(width);
  sps.pic_height_in_luma_samples = static_cast<uint32_t>(height);

  if (br.get_flag()) {  // conformance_window_flag
    int offsets[4];
    for (int& o : offsets) {
      if (!br.get_uvlc(&o)) return sps_error("SPS is cut short");
    }
    sps.conf_win_left = static_cast<uint32_t>(offsets[0]);
    sps.conf_win_right = static_cast<uint32_t>(offsets[1]);
    sps.conf_win_top = static_cast<uint32_t>(offsets[2]);
    sps.conf_win_bottom = static_cast<uint32_t>(offsets[3]);
  }

  int luma_minus8 = 0, chroma_minus8 = 0;
  if (!br.get_uvlc(&luma_minus8) || !br.get_uvlc(&chroma_minus8)) {
    return sps_error("SPS is cut short");
  }
  if (luma_minus8 > 8 || chroma_minus8 > 8) return sps_error("SPS: bit depth above 16");
  sps.bit_depth_luma = static_cast<uint8_t>(luma_minus8 + 8);
  sps.bit_depth_chroma = static_cast<uint8_t>(chroma_minus8 + 8);

  if (sps.output_width() == 0 || sps.output_height() == 0) {
    return sps_error("SPS: conformance window leaves no picture");
  }
  return sps;
}

uint32_t HevcSps::output_width() const {
  const uint64_t sub = (chroma_format_idc == 1 || chroma_format_idc == 2) ? 2 : 1;
  const uint64_t crop = sub * (uint64_t{conf_win_left} + conf_win_right);
  return crop >= pic_width_in_luma_samples
             ? 0
             : static_cast<uint32_t>(pic_width_in_luma_samples - crop);
}

uint32_t HevcSps::output_height() const {
  const uint64_t sub = chroma_format_idc == 1 ? 2 : 1;
  const uint64_t crop = sub * (uint64_t{conf_win_top} + conf_win_bottom);
  return crop >= pic_height_in_luma_samples
             ? 0
             : static_cast<uint32_t>(pic_height_in_luma_samples - crop);
}

void set_hvcC_configuration_from_sps(const HevcSps& sps, Box_hvcC::configuration* c) {
  c->general_profile_space = sps.ptl.general_profile_space;
  c->general_tier_flag = sps.ptl.general_tier_flag;
  c->general_profile_idc = sps.ptl.general_profile_idc;
  c->general_profile_compatibility_flags = sps.ptl.general_profile_compatibility_flags;
  c->general_constraint_indicator_flags = sps.ptl.general_constraint_indicator_flags;
  c->general_level_idc = sps.ptl.general_level_idc;
  c->chroma_format = sps.chroma_format_idc;
  c->bit_depth_luma = sps.bit_depth_luma;
  c->bit_depth_chroma = sps.bit_depth_chroma;
  c->num_temporal_layers = sps.max_sub_layers;
  c->temporal_id_nested = sps.temporal_id_nesting;
}

}  // namespace orvi
