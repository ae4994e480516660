// The start of an AVC sequence parameter set: profile, level, chroma format
// and bit depths, for the avcC box of an encoded image.
#ifndef LIBORVI_AVC_PARAMETER_SETS_H
#define LIBORVI_AVC_PARAMETER_SETS_H

#include <cstddef>
#include <cstdint>

#include "core/boxes/box_avcC.h"
#include "core/error.h"
#include "core/nal_units.h"

namespace orvi {

// nal_unit_type of the NAL unit header, or -1 for an empty unit.
int avc_nal_unit_type(const uint8_t* nal, size_t size);

constexpr int kAvcNalTypeSps = 7;
constexpr int kAvcNalTypePps = 8;
constexpr int kAvcNalTypeSpsExt = 13;

struct AvcSps {
  uint8_t profile_idc = 0;
  uint8_t constraint_flags = 0;
  uint8_t level_idc = 0;
  uint8_t chroma_format_idc = 1;
  uint8_t bit_depth_luma = 8;
  uint8_t bit_depth_chroma = 8;
  // The picture size after the frame cropping; 0 when the fields after the
  // bit depths do not read (the fields above stand all the same).
  uint32_t width = 0;
  uint32_t height = 0;
};

// seq_parameter_set_data, ISO/IEC 14496-10, 7.3.2.1.1, up to the frame
// cropping.
// The NAL unit includes its 1-byte header.
Result<AvcSps> parse_avc_sps(const uint8_t* nal, size_t size);

// The avcC fields that the SPS determines.
void set_avcC_configuration_from_sps(const AvcSps& sps, Box_avcC::configuration* config);

// The role and ids of a NAL unit (SPS, PPS, a slice of a picture), for
// governing_sps().
NalUnitIds avc_nal_unit_ids(const uint8_t* nal, size_t size);

}  // namespace orvi

#endif
