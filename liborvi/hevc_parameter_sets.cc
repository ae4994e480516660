/*
 * Parses HEVC VPS and SPS NAL units into plain structs and extracts the ids that link slices, PPS
 * and SPS. The units are turned into their RBSP and read strictly in syntax order, since one
 * wrongly skipped field would shift what follows. The reading helpers return false on a bad value
 * or on running past the end. The two parsers turn that into an error, except in the SPS tail,
 * where a failure costs just the VUI fields. A parsed SPS can then fill the hvcC configuration.
 */
#include "hevc_parameter_sets.h"

#include <algorithm>
#include <string>
#include <vector>

#include "core/bitstream.h"
#include "core/nal_units.h"

namespace orvi {

namespace {

// The fields read here lie within the first bytes of a parameter set.
// Bounds of the syntax (ISO/IEC 23008-2, 7.4.3.2.1 and 7.4.8).
constexpr size_t kMaxParsedBytes = 4096;
// Sizes the sub-layer arrays below and rejects the one larger value of the 3-bit field:
// max_sub_layers_minus1 = 7 would mean 8 sub-layers, while 6 gives the permitted 7.
constexpr int kMaxSubLayers = 7;
constexpr int kMaxShortTermRefPicSets = 64;
constexpr int kMaxDeltaPocs = 32;
constexpr int kMaxLongTermRefPics = 32;
constexpr int kMaxCpbCount = 32;
// NAL unit types of coded slices (0 to 31), of which 16 to 23 are IRAP
// pictures.
constexpr int kHevcLastVclNalType = 31;
constexpr int kHevcFirstIrapNalType = 16;
constexpr int kHevcLastIrapNalType = 23;

Error sps_error(const std::string& what) {
  return Error(orvi_error_Invalid_input, orvi_suberror_Unspecified, "HEVC " + what);
}

// profile_tier_level(1, max_sub_layers_minus1), ISO/IEC 23008-2, 7.3.3.
bool read_profile_tier_level(BitReader& br, int max_sub_layers_minus1, HevcProfileTierLevel* ptl) {
  // The general part takes 2 + 1 + 5 + 32 + 48 + 8 = 96 bits, or 12 bytes. max_sub_layers_minus1
  // must be at most 6, because it bounds the index into the arrays below; the callers check it
  // first.
  ptl->general_profile_space = br.get_bits8(2);
  ptl->general_tier_flag = br.get_flag();
  ptl->general_profile_idc = br.get_bits8(5);
  ptl->general_profile_compatibility_flags = br.get_bits32(32);
  ptl->general_constraint_indicator_flags = br.get_bits64(48);
  ptl->general_level_idc = br.get_bits8(8);

  bool profile_present[kMaxSubLayers] = {};
  bool level_present[kMaxSubLayers] = {};
  // The flags of all sub-layers come before the data of the first one, so they are stored in one
  // pass and used in a second.
  for (int i = 0; i < max_sub_layers_minus1; i++) {
    profile_present[i] = br.get_flag();
    level_present[i] = br.get_flag();
  }
  if (max_sub_layers_minus1 > 0) {
    // As soon as there is one sub-layer, the flag pairs are padded to 8: with
    // max_sub_layers_minus1 = 2, two pairs are read and six skipped. With 0 there is no padding.
    for (int i = max_sub_layers_minus1; i < 8; i++) br.skip_bits(2);
  }
  for (int i = 0; i < max_sub_layers_minus1; i++) {
    if (profile_present[i]) br.skip_bits(88);
    if (level_present[i]) br.skip_bits(8);
  }
  return !br.overrun();
}

// Exp-Golomb values that must not exceed `max`.
bool uvlc_upto(BitReader& br, int max, int* value) { return br.get_uvlc(value) && *value <= max; }

bool skip_uvlc(BitReader& br, int count = 1) {
  int v;
  for (int i = 0; i < count; i++) {
    if (!br.get_uvlc(&v)) return false;
  }
  return true;
}

bool skip_svlc(BitReader& br) {
  int v;
  return br.get_svlc(&v);
}

// scaling_list_data( ), 7.3.4.
bool skip_scaling_list_data(BitReader& br) {
  for (int size_id = 0; size_id < 4; size_id++) {
    // Size 3 (32x32) codes only matrices 0 and 3, hence the step of 3; the smaller sizes code all
    // six.
    for (int matrix_id = 0; matrix_id < 6; matrix_id += size_id == 3 ? 3 : 1) {
      if (!br.get_flag()) {
        if (!skip_uvlc(br)) return false;  // scaling_list_pred_matrix_id_delta
      } else {
        // Size 0 has 1 << 4 = 16 coefficients and size 1 has 1 << 6 = 64. Sizes 2 and 3 would give
        // 256 and 1024 but are coded as 64, with a separate DC coefficient in front.
        const int coefficients = std::min(64, 1 << (4 + (size_id << 1)));
        if (size_id > 1 && !skip_svlc(br)) return false;
        for (int i = 0; i < coefficients; i++) {
          if (!skip_svlc(br)) return false;
        }
      }
    }
  }
  return !br.overrun();
}

// st_ref_pic_set(idx) of the SPS, 7.3.7; `num_delta_pocs` holds the counts of
// the sets before it and gets this one's.
bool skip_short_term_ref_pic_set(BitReader& br, int idx, std::vector<int>* num_delta_pocs) {
  // The first set has none before it to be predicted from, so its flag is absent from the stream
  // and must not be read.
  bool inter_rps = idx != 0 && br.get_flag();
  int count = 0;
  if (inter_rps) {
    br.skip_bits(1);                   // delta_rps_sign
    if (!skip_uvlc(br)) return false;  // abs_delta_rps_minus1
    // In the SPS the reference is the set just before (delta_idx_minus1 = 0).
    const int ref_count = (*num_delta_pocs)[static_cast<size_t>(idx - 1)];
    // Runs over one entry more than the reference has. The second flag is present just when the
    // first is 0, and an entry with both at 0 is dropped. With ref_count = 2 and the flags 1, then
    // 0 1, then 0 0, the set counts 2.
    for (int j = 0; j <= ref_count; j++) {
      const bool used = br.get_flag();
      const bool use_delta = used || br.get_flag();
      if (use_delta) count++;
    }
  } else {
    int negative = 0, positive = 0;
    if (!uvlc_upto(br, 16, &negative) || !uvlc_upto(br, 16, &positive)) return false;
    for (int i = 0; i < negative + positive; i++) {
      if (!skip_uvlc(br)) return false;  // delta_poc_s0/s1_minus1
      br.skip_bits(1);                   // used_by_curr_pic_s0/s1_flag
    }
    count = negative + positive;
  }
  if (count > kMaxDeltaPocs) return false;
  // Each set adds its count, even when it is 0, because the next set looks up its reference at idx
  // - 1.
  num_delta_pocs->push_back(count);
  return !br.overrun();
}

// sub_layer_hrd_parameters( ), E.2.3.
bool skip_sub_layer_hrd(BitReader& br, int cpb_count, bool sub_pic) {
  for (int i = 0; i < cpb_count; i++) {
    if (!skip_uvlc(br, sub_pic ? 4 : 2)) return false;
    br.skip_bits(1);  // cbr_flag
  }
  return !br.overrun();
}

// hrd_parameters(1, max_sub_layers_minus1), E.2.2.
bool skip_hrd_parameters(BitReader& br, int max_sub_layers_minus1) {
  const bool nal = br.get_flag();
  const bool vcl = br.get_flag();
  bool sub_pic = false;
  if (nal || vcl) {
    sub_pic = br.get_flag();
    if (sub_pic) br.skip_bits(8 + 5 + 1 + 5);
    br.skip_bits(4 + 4);
    if (sub_pic) br.skip_bits(4);
    br.skip_bits(5 + 5 + 5);
  }
  for (int i = 0; i <= max_sub_layers_minus1; i++) {
    const bool fixed_general = br.get_flag();
    // A rate that is fixed in general is also fixed within the sequence; the second flag is then
    // absent, and the short circuit leaves it unread.
    const bool fixed_within_cvs = fixed_general || br.get_flag();
    bool low_delay = false;
    if (fixed_within_cvs) {
      if (!skip_uvlc(br)) return false;  // elemental_duration_in_tc_minus1
    } else {
      low_delay = br.get_flag();
    }
    int cpb_count_minus1 = 0;
    // With low delay the count is absent and stays at 0, which means one entry. The upper bound of
    // 31 limits the loops over the entries to 32 rounds.
    if (!low_delay && !uvlc_upto(br, kMaxCpbCount - 1, &cpb_count_minus1)) return false;
    if (nal && !skip_sub_layer_hrd(br, cpb_count_minus1 + 1, sub_pic)) return false;
    if (vcl && !skip_sub_layer_hrd(br, cpb_count_minus1 + 1, sub_pic)) return false;
  }
  return !br.overrun();
}

// vui_parameters( ), E.2.1, up to min_spatial_segmentation_idc.
bool read_vui(BitReader& br, int max_sub_layers_minus1, HevcSps* sps) {
  if (br.get_flag()) {  // aspect_ratio_info_present_flag
    if (br.get_bits_fast(8) == 255) br.skip_bits(32);
  }
  if (br.get_flag()) br.skip_bits(1);  // overscan
  sps->video_signal_type_present = br.get_flag();
  if (sps->video_signal_type_present) {
    br.skip_bits(3);  // video_format
    sps->video_full_range = br.get_flag();
    sps->colour_description_present = br.get_flag();
    if (sps->colour_description_present) {
      sps->colour_primaries = br.get_bits8(8);
      sps->transfer_characteristics = br.get_bits8(8);
      sps->matrix_coefficients = br.get_bits8(8);
    }
  }
  // The presence flag is read first and its two values are consumed just when it is 1; the order
  // of the operands matters here and in the similar lines below.
  if (br.get_flag() && !skip_uvlc(br, 2)) return false;  // chroma_loc_info
  br.skip_bits(3);  // neutral_chroma_indication, field_seq, frame_field_info_present
  if (br.get_flag() && !skip_uvlc(br, 4)) return false;  // default display window
  if (br.get_flag()) {                                   // vui_timing_info_present_flag
    br.skip_bits(64);
    if (br.get_flag() && !skip_uvlc(br)) return false;  // num_ticks_poc_diff_one_minus1
    if (br.get_flag() && !skip_hrd_parameters(br, max_sub_layers_minus1)) return false;
  }
  if (br.get_flag()) {  // bitstream_restriction_flag
    br.skip_bits(3);
    int segmentation = 0;
    if (!uvlc_upto(br, 4095, &segmentation)) return false;
    sps->min_spatial_segmentation_idc = static_cast<uint16_t>(segmentation);
  }
  return !br.overrun();
}

// The SPS from log2_max_pic_order_cnt_lsb_minus4 to the VUI (7.3.2.2.1).
bool read_sps_tail(BitReader& br, int max_sub_layers_minus1, HevcSps* sps) {
  int log2_max_poc_lsb_minus4 = 0;
  if (!uvlc_upto(br, 12, &log2_max_poc_lsb_minus4)) return false;
  const bool ordering_info_for_all = br.get_flag();
  // Without the flag only the highest sub-layer has its three values. For max_sub_layers_minus1 =
  // 2 that makes 3 values to skip, and with the flag 3 * 3 = 9.
  const int first = ordering_info_for_all ? 0 : max_sub_layers_minus1;
  if (!skip_uvlc(br, 3 * (max_sub_layers_minus1 - first + 1))) return false;
  if (!skip_uvlc(br, 6)) return false;  // block sizes and transform depths
  if (br.get_flag() && br.get_flag() && !skip_scaling_list_data(br)) return false;
  br.skip_bits(2);      // amp, sample_adaptive_offset
  if (br.get_flag()) {  // pcm_enabled_flag
    br.skip_bits(8);
    if (!skip_uvlc(br, 2)) return false;
    br.skip_bits(1);
  }
  int num_short_term = 0;
  if (!uvlc_upto(br, kMaxShortTermRefPicSets, &num_short_term)) return false;
  std::vector<int> num_delta_pocs;
  for (int i = 0; i < num_short_term; i++) {
    if (!skip_short_term_ref_pic_set(br, i, &num_delta_pocs)) return false;
  }
  if (br.get_flag()) {  // long_term_ref_pics_present_flag
    int num_long_term = 0;
    if (!uvlc_upto(br, kMaxLongTermRefPics, &num_long_term)) return false;
    // Each entry holds the low bits of a picture order count and one flag. With
    // log2_max_poc_lsb_minus4 = 4, three entries take 3 * (4 + 4 + 1) = 27 bits. The bounds
    // checked above allow at most 32 * 17 = 544.
    br.skip_bits(num_long_term * (log2_max_poc_lsb_minus4 + 4 + 1));
  }
  br.skip_bits(2);  // temporal_mvp, strong_intra_smoothing
  if (br.overrun()) return false;
  if (!br.get_flag()) return !br.overrun();  // no VUI
  return read_vui(br, max_sub_layers_minus1, sps);
}

// The RBSP after the 2-byte NAL unit header, or an error when the unit is
// not of the expected type.
Result<std::vector<uint8_t>> payload(const uint8_t* nal, size_t size, HevcNalType type,
                                     const char* name) {
  // A unit shorter than 2 bytes has type -1, which matches no expected type, so size - 2 below
  // cannot wrap.
  if (nal == nullptr || hevc_nal_unit_type(nal, size) != static_cast<int>(type)) {
    return sps_error(std::string("NAL unit is no ") + name);
  }
  return nal_unit_to_rbsp(nal + 2, size - 2, kMaxParsedBytes);
}

}  // namespace

// The type is the six bits below the top bit of the first byte: 0x42 gives (0x42 >> 1) & 0x3F =
// 33, an SPS. Callers in this unit also rely on the -1 as their null and length check.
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

  // Both sizes are 0 when the window crops everything, so an SPS that parses has an output size
  // above 0.
  if (sps.output_width() == 0 || sps.output_height() == 0) {
    return sps_error("SPS: conformance window leaves no picture");
  }

  // What follows is optional for the callers: a tail that does not read
  // leaves the VUI fields at their defaults.
  HevcSps with_vui = sps;
  // The tail writes its fields as it reads them, so it works on a copy. A failure halfway drops
  // the copy, and no half-read VUI reaches the caller.
  if (read_sps_tail(br, max_sub_layers_minus1, &with_vui)) {
    with_vui.vui_read = true;
    return with_vui;
  }
  return sps;
}

// The offsets count chroma samples, which are two luma samples wide in 4:2:0 and 4:2:2 (formats 1
// and 2). A width of 1920 in format 1 with offsets 0 and 4 gives a crop of 2 * 4 = 8 and a result
// of 1912. The sum is made in 64 bits, so large offsets cannot wrap into a small crop.
uint32_t HevcSps::output_width() const {
  const uint64_t sub = (chroma_format_idc == 1 || chroma_format_idc == 2) ? 2 : 1;
  const uint64_t crop = sub * (uint64_t{conf_win_left} + conf_win_right);
  return crop >= pic_width_in_luma_samples
             ? 0
             : static_cast<uint32_t>(pic_width_in_luma_samples - crop);
}

// Only 4:2:0 halves the chroma rows: a height of 1088 with a bottom offset of 4 gives 1080, while
// 4:2:2 with the same offset gives 1084.
uint32_t HevcSps::output_height() const {
  const uint64_t sub = chroma_format_idc == 1 ? 2 : 1;
  const uint64_t crop = sub * (uint64_t{conf_win_top} + conf_win_bottom);
  return crop >= pic_height_in_luma_samples
             ? 0
             : static_cast<uint32_t>(pic_height_in_luma_samples - crop);
}

// An SPS whose VUI was absent or did not read still sets min_spatial_segmentation_idc, to its
// default of 0, over whatever the configuration held.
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
  c->min_spatial_segmentation_idc = sps.min_spatial_segmentation_idc;
}

NalUnitIds hevc_nal_unit_ids(const uint8_t* nal, size_t size) {
  NalUnitIds ids;
  const int type = hevc_nal_unit_type(nal, size);
  // The type is tested first because it guards the access to both header bytes. The layer id is
  // the last bit of the first byte followed by the top five bits of the second.
  if (type < 0 || (((nal[0] & 1) << 5) | (nal[1] >> 3)) != 0) return ids;  // not the base layer
  // The ids lie in the first bytes: before an SPS's id come at most 98 of
  // its profile, tier and level.
  const std::vector<uint8_t> rbsp = nal_unit_to_rbsp(nal + 2, size - 2, 128);
  BitReader br(rbsp.data(), rbsp.size());
  int id = -1, referenced = -1;
  if (type == static_cast<int>(HevcNalType::SPS)) {
    // seq_parameter_set_rbsp, 7.3.2.2: up to sps_seq_parameter_set_id
    ids.role = NalUnitIds::Role::Sps;
    br.skip_bits(4);
    const int max_sub_layers_minus1 = br.get_bits_fast(3);
    br.skip_bits(1);
    HevcProfileTierLevel ptl;
    // The range check must come before the profile, tier and level are read. If a step fails, the
    // role stays Sps and the id keeps its initial value.
    if (max_sub_layers_minus1 < kMaxSubLayers &&
        read_profile_tier_level(br, max_sub_layers_minus1, &ptl) && uvlc_upto(br, 15, &id)) {
      ids.id = id;
    }
  } else if (type == static_cast<int>(HevcNalType::PPS)) {
    // pic_parameter_set_rbsp, 7.3.2.3.1: the PPS's id and its SPS's
    ids.role = NalUnitIds::Role::Pps;
    if (uvlc_upto(br, 63, &id) && uvlc_upto(br, 15, &referenced)) {
      ids.id = id;
      ids.referenced_id = referenced;
    }
  } else if (type <= kHevcLastVclNalType) {
    // slice_segment_header, 7.3.6.1: first_slice_segment_in_pic_flag,
    // no_output_of_prior_pics_flag of IRAP pictures, slice_pic_parameter_set_id
    ids.role = NalUnitIds::Role::Slice;
    // Slices of IRAP pictures have one more flag before the PPS id: type 19 skips 2 bits, type 1
    // skips one.
    br.skip_bits(type >= kHevcFirstIrapNalType && type <= kHevcLastIrapNalType ? 2 : 1);
    if (uvlc_upto(br, 63, &referenced)) ids.referenced_id = referenced;
  }
  return ids;
}

}  // namespace orvi
