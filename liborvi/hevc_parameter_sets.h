// The start of HEVC video and sequence parameter sets (VPS, SPS): profile,
// tier and level, chroma format, picture size and bit depths. Read from the
// RBSP through a bounded bit reader.
#ifndef LIBORVI_HEVC_PARAMETER_SETS_H
#define LIBORVI_HEVC_PARAMETER_SETS_H

#include <cstddef>
#include <cstdint>

#include "core/boxes/box_hvcC.h"
#include "core/error.h"
#include "core/nal_units.h"

namespace orvi {

// NAL unit types (ISO/IEC 23008-2, Table 7-1).
enum class HevcNalType : uint8_t { VPS = 32, SPS = 33, PPS = 34, PrefixSEI = 39, SuffixSEI = 40 };

// nal_unit_type of the NAL unit header, or -1 for fewer than 2 bytes.
int hevc_nal_unit_type(const uint8_t* nal, size_t size);

struct HevcProfileTierLevel {
  uint8_t general_profile_space = 0;
  bool general_tier_flag = false;
  uint8_t general_profile_idc = 0;
  uint32_t general_profile_compatibility_flags = 0;
  uint64_t general_constraint_indicator_flags = 0;  // 48 bits
  uint8_t general_level_idc = 0;
};

struct HevcVps {
  uint8_t max_sub_layers = 1;
  bool temporal_id_nesting = true;
  HevcProfileTierLevel ptl;
};

struct HevcSps {
  uint8_t max_sub_layers = 1;
  bool temporal_id_nesting = true;
  HevcProfileTierLevel ptl;
  uint8_t chroma_format_idc = 1;
  bool separate_colour_plane = false;
  uint32_t pic_width_in_luma_samples = 0;
  uint32_t pic_height_in_luma_samples = 0;
  // Conformance window offsets in chroma sample units.
  uint32_t conf_win_left = 0, conf_win_right = 0, conf_win_top = 0, conf_win_bottom = 0;
  uint8_t bit_depth_luma = 8;
  uint8_t bit_depth_chroma = 8;

  // Set when the SPS after the bit depths reads through its VUI (or to where
  // a VUI would start, when it has none). The fields below come from the
  // VUI; without one, or when the syntax does not read, they keep their
  // defaults (unspecified colour, no segmentation indication).
  bool vui_read = false;
  bool video_signal_type_present = false;
  bool video_full_range = false;
  bool colour_description_present = false;
  uint8_t colour_primaries = 2, transfer_characteristics = 2, matrix_coefficients = 2;
  uint16_t min_spatial_segmentation_idc = 0;

  // Size after the conformance window.
  uint32_t output_width() const;
  uint32_t output_height() const;
};

// The NAL units include their 2-byte header and may hold emulation
// prevention bytes.
Result<HevcVps> parse_hevc_vps(const uint8_t* nal, size_t size);
Result<HevcSps> parse_hevc_sps(const uint8_t* nal, size_t size);

// The hvcC fields that the SPS determines (profile, tier, level, chroma,
// depths, temporal layers, min_spatial_segmentation); the other fields keep
// their values.
void set_hvcC_configuration_from_sps(const HevcSps& sps, Box_hvcC::configuration* config);

// The role and ids of a NAL unit of the base layer, for governing_sps();
// units of other layers are of no role.
NalUnitIds hevc_nal_unit_ids(const uint8_t* nal, size_t size);

}  // namespace orvi

#endif
