/*
 * Reads the leading fields of AVC parameter sets and slices. parse_avc_sps() takes profile, level,
 * chroma format and bit depths from an SPS, then tries for the picture size; a failure in the
 * first part is an error, one in the later part leaves the size 0. avc_nal_unit_ids() works apart
 * from it and finds just the ids that link a slice to its PPS and a PPS to its SPS. Both turn the
 * NAL unit, less its header byte, into an RBSP first, because the bit syntax is defined on that.
 */
#include "avc_parameter_sets.h"

#include "core/bitstream.h"
#include "core/nal_units.h"

namespace orvi {

namespace {

// Enough for the largest scaling matrices in front of the picture size.
constexpr size_t kMaxParsedBytes = 2048;
constexpr int kMaxRefFramesInPocCycle = 255;
// Bounds each dimension before the arithmetic: the largest coded height is 16 * 2 * 65536 =
// 2097152, so the sizes fit 32 bits.
constexpr int kMaxPictureSizeInMbs = 1 << 16;

Error sps_error(const char* what) {
  return Error(orvi_error_Invalid_input, orvi_suberror_Unspecified,
               std::string("AVC SPS: ") + what);
}

// scaling_list( ), 7.3.2.1.1.1: only whether it reads.
bool skip_scaling_list(BitReader& br, int size) {
  int last = 8, next = 8;
  for (int j = 0; j < size; j++) {
    if (next != 0) {
      int delta = 0;
      if (!br.get_svlc(&delta) || delta < -128 || delta > 127) return false;
      // Adding 256 keeps the sum positive: last 8 and delta -10 give 254. A delta of -8 gives 0,
      // after which the stream has no more deltas for this list and last stays as it is.
      next = (last + delta + 256) % 256;
    }
    last = next == 0 ? last : next;
  }
  return !br.overrun();
}

// From log2_max_frame_num_minus4 to the frame cropping; false when the
// fields do not read.
bool read_picture_size(BitReader& br, const AvcSps& sps, uint32_t* width, uint32_t* height) {
  int v = 0;
  if (!br.get_uvlc(&v)) return false;  // log2_max_frame_num_minus4
  int poc_type = 0;
  if (!br.get_uvlc(&poc_type) || poc_type > 2) return false;
  if (poc_type == 0) {
    if (!br.get_uvlc(&v)) return false;  // log2_max_pic_order_cnt_lsb_minus4
  } else if (poc_type == 1) {
    br.skip_bits(1);  // delta_pic_order_always_zero_flag
    if (!br.get_svlc(&v) || !br.get_svlc(&v)) return false;
    int cycle = 0;
    if (!br.get_uvlc(&cycle) || cycle > kMaxRefFramesInPocCycle) return false;
    for (int i = 0; i < cycle; i++) {
      if (!br.get_svlc(&v)) return false;
    }
  }
  if (!br.get_uvlc(&v)) return false;  // max_num_ref_frames
  br.skip_bits(1);                     // gaps_in_frame_num_value_allowed_flag
  int width_mbs_minus1 = 0, height_map_units_minus1 = 0;
  if (!br.get_uvlc(&width_mbs_minus1) || !br.get_uvlc(&height_map_units_minus1) ||
      width_mbs_minus1 >= kMaxPictureSizeInMbs || height_map_units_minus1 >= kMaxPictureSizeInMbs) {
    return false;
  }
  const bool frame_mbs_only = br.get_flag();
  if (!frame_mbs_only) br.skip_bits(1);  // mb_adaptive_frame_field_flag
  br.skip_bits(1);                       // direct_8x8_inference_flag
  int crop[4] = {0, 0, 0, 0};            // left, right, top, bottom
  if (br.get_flag()) {
    for (int& c : crop) {
      if (!br.get_uvlc(&c)) return false;
    }
  }
  if (br.overrun()) return false;

  // 7.4.2.1.1: the crop units of ChromaArrayType (0 with separate colour
  // planes, which crops as 4:4:4 does).
  const int chroma_array_type = sps.chroma_format_idc;
  const uint64_t sub_width = chroma_array_type == 1 || chroma_array_type == 2 ? 2 : 1;
  const uint64_t sub_height = chroma_array_type == 1 ? 2 : 1;
  const uint64_t field_factor = frame_mbs_only ? 1 : 2;
  // 1920x1080 in 4:2:0 is 120 by 68 macroblocks, so 1920x1088, with a bottom crop of 4 units of 2
  // rows. Without frame_mbs_only a map unit covers two macroblock rows: 34 of them and a crop of 2
  // units of 4 rows give the same 1080.
  const uint64_t coded_w = 16 * (uint64_t(width_mbs_minus1) + 1);
  const uint64_t coded_h = 16 * field_factor * (uint64_t(height_map_units_minus1) + 1);
  const uint64_t crop_w = sub_width * (uint64_t(crop[0]) + uint64_t(crop[1]));
  const uint64_t crop_h = sub_height * field_factor * (uint64_t(crop[2]) + uint64_t(crop[3]));
  // A crop as large as the picture would leave 0 or wrap below zero; the outputs then stay
  // unwritten.
  if (crop_w >= coded_w || crop_h >= coded_h) return false;
  *width = static_cast<uint32_t>(coded_w - crop_w);
  *height = static_cast<uint32_t>(coded_h - crop_h);
  return true;
}

}  // namespace

// The type is the low 5 bits of the header byte: 0x67 gives 7, an SPS.
int avc_nal_unit_type(const uint8_t* nal, size_t size) {
  if (nal == nullptr || size < 1) return -1;
  return nal[0] & 0x1F;
}

Result<AvcSps> parse_avc_sps(const uint8_t* nal, size_t size) {
  // Also turns away a null or empty unit, whose type is -1, so that nal + 1 and size - 1 below are
  // valid.
  if (avc_nal_unit_type(nal, size) != kAvcNalTypeSps) return sps_error("NAL unit is no SPS");
  const std::vector<uint8_t> rbsp = nal_unit_to_rbsp(nal + 1, size - 1, kMaxParsedBytes);
  BitReader br(rbsp.data(), rbsp.size());

  AvcSps sps;
  sps.profile_idc = br.get_bits8(8);
  sps.constraint_flags = br.get_bits8(8);
  sps.level_idc = br.get_bits8(8);
  int id = 0;
  if (!br.get_uvlc(&id) || id > 31) return sps_error("cut short or invalid id");

  bool scaling_lists_read = true;
  // Other profiles lack these fields and keep the defaults of AvcSps, 4:2:0 with 8 bits.
  if (Box_avcC::profile_has_extension_fields(sps.profile_idc)) {
    int chroma = 0, luma_minus8 = 0, chroma_minus8 = 0;
    if (!br.get_uvlc(&chroma) || chroma > 3) return sps_error("invalid chroma format");
    sps.chroma_format_idc = static_cast<uint8_t>(chroma);
    if (chroma == 3) br.skip_bits(1);  // separate_colour_plane_flag
    if (!br.get_uvlc(&luma_minus8) || !br.get_uvlc(&chroma_minus8) || luma_minus8 > 6 ||
        chroma_minus8 > 6) {
      return sps_error("invalid bit depth");
    }
    sps.bit_depth_luma = static_cast<uint8_t>(luma_minus8 + 8);
    sps.bit_depth_chroma = static_cast<uint8_t>(chroma_minus8 + 8);

    br.skip_bits(1);      // qpprime_y_zero_transform_bypass_flag
    if (br.get_flag()) {  // seq_scaling_matrix_present_flag
      // The first six lists are 4x4 with 16 entries, the rest 8x8 with 64; 4:4:4 has six of the
      // latter, the other formats two.
      const int lists = chroma != 3 ? 8 : 12;
      for (int i = 0; i < lists && scaling_lists_read; i++) {
        if (br.get_flag()) scaling_lists_read = skip_scaling_list(br, i < 6 ? 16 : 64);
      }
    }
  }
  // After a list that did not read, the bit position means nothing, so the size stays 0 instead of
  // being read from there.
  if (scaling_lists_read) {
    uint32_t width = 0, height = 0;
    if (read_picture_size(br, sps, &width, &height)) {
      sps.width = width;
      sps.height = height;
    }
  }
  return sps;
}

void set_avcC_configuration_from_sps(const AvcSps& sps, Box_avcC::configuration* c) {
  c->AVCProfileIndication = sps.profile_idc;
  c->profile_compatibility = sps.constraint_flags;
  c->AVCLevelIndication = sps.level_idc;
  c->chroma_format = sps.chroma_format_idc;
  c->bit_depth_luma = sps.bit_depth_luma;
  c->bit_depth_chroma = sps.bit_depth_chroma;
}

// The role is set once the type is known, even if the ids then fail to read; other unit types
// return the default ids.
NalUnitIds avc_nal_unit_ids(const uint8_t* nal, size_t size) {
  constexpr int kSliceNalType = 1, kIdrSliceNalType = 5;
  NalUnitIds ids;
  const int type = avc_nal_unit_type(nal, size);
  if (type != kAvcNalTypeSps && type != kAvcNalTypePps && type != kSliceNalType &&
      type != kIdrSliceNalType) {
    return ids;
  }
  // The ids lie in the first bytes of the unit.
  const std::vector<uint8_t> rbsp = nal_unit_to_rbsp(nal + 1, size - 1, 32);
  BitReader br(rbsp.data(), rbsp.size());
  int id = -1, referenced = -1;
  if (type == kAvcNalTypeSps) {
    // seq_parameter_set_data, 7.3.2.1.1: after profile, constraints and level
    ids.role = NalUnitIds::Role::Sps;
    br.skip_bits(24);
    if (br.get_uvlc(&id) && id <= 31) ids.id = id;
  } else if (type == kAvcNalTypePps) {
    // pic_parameter_set_rbsp, 7.3.2.2: the PPS's id and its SPS's
    ids.role = NalUnitIds::Role::Pps;
    // Both ids must read and be in range before either is stored, so a PPS never gets its own id
    // without that of its SPS.
    if (br.get_uvlc(&id) && id <= 255 && br.get_uvlc(&referenced) && referenced <= 31) {
      ids.id = id;
      ids.referenced_id = referenced;
    }
  } else {
    // slice_header, 7.3.3: first_mb_in_slice, slice_type, pic_parameter_set_id
    ids.role = NalUnitIds::Role::Slice;
    int skipped = 0;
    // The order counts: first_mb_in_slice and slice_type are read and dropped to reach the PPS id.
    if (br.get_uvlc(&skipped) && br.get_uvlc(&skipped) && br.get_uvlc(&referenced) &&
        referenced <= 255) {
      ids.referenced_id = referenced;
    }
  }
  return ids;
}

}  // namespace orvi
