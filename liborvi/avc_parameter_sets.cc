/*
 * Reads the leading fields of an AVC sequence parameter set and copies them into an avcC
 * configuration. parse_avc_sps checks the NAL unit type, turns the start of the unit into its raw
 * payload and reads it bit by bit; set_avcC_configuration_from_sps then takes over the result.
 */
#include "avc_parameter_sets.h"

#include "core/bitstream.h"
#include "core/nal_units.h"

namespace orvi {

namespace {

constexpr size_t kMaxParsedBytes = 64;

Error sps_error(const char* what) {
  return Error(orvi_error_Invalid_input, orvi_suberror_Unspecified,
               std::string("AVC SPS: ") + what);
}

}  // namespace

int avc_nal_unit_type(const uint8_t* nal, size_t size) {
  if (nal == nullptr || size < 1) return -1;
  return nal[0] & 0x1F;
}

Result<AvcSps> parse_avc_sps(const uint8_t* nal, size_t size) {
  // An empty or NULL unit has type -1 and fails here too, so nal + 1 and size - 1 below are valid.
  // A header byte of 0x67 gives type 7, an SPS.
  if (avc_nal_unit_type(nal, size) != kAvcNalTypeSps) return sps_error("NAL unit is no SPS");
  const std::vector<uint8_t> rbsp = nal_unit_to_rbsp(nal + 1, size - 1, kMaxParsedBytes);
  BitReader br(rbsp.data(), rbsp.size());

  AvcSps sps;
  sps.profile_idc = br.get_bits8(8);
  sps.constraint_flags = br.get_bits8(8);
  sps.level_idc = br.get_bits8(8);
  int id = 0;
  if (!br.get_uvlc(&id) || id > 31) return sps_error("cut short or invalid id");

  // Other profiles do not carry these fields, and the defaults of AvcSps stay: chroma format 1 and
  // 8 bits.
  if (Box_avcC::profile_has_extension_fields(sps.profile_idc)) {
    int chroma = 0, luma_minus8 = 0, chroma_minus8 = 0;
    if (!br.get_uvlc(&chroma) || chroma > 3) return sps_error("invalid chroma format");
    sps.chroma_format_idc = static_cast<uint8_t>(chroma);
    // Present only for format 3; left unread, it would shift both bit depths.
    if (chroma == 3) br.skip_bits(1);  // separate_colour_plane_flag
    if (!br.get_uvlc(&luma_minus8) || !br.get_uvlc(&chroma_minus8) || luma_minus8 > 6 ||
        chroma_minus8 > 6) {
      return sps_error("invalid bit depth");
    }
    sps.bit_depth_luma = static_cast<uint8_t>(luma_minus8 + 8);
    sps.bit_depth_chroma = static_cast<uint8_t>(chroma_minus8 + 8);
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

}  // namespace orvi
