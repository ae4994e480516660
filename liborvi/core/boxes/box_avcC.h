// The AVC decoder configuration box 'avcC': profile, level, chroma format,
// bit depths and the parameter-set NAL units of an AVC (H.264) item.
#ifndef LIBORVI_CORE_BOX_AVCC_H
#define LIBORVI_CORE_BOX_AVCC_H

#include <cstdint>
#include <string>
#include <vector>

#include "core/boxes/box.h"

namespace orvi {

class Box_avcC : public Box {
 public:
  Box_avcC() { set_short_type(fourcc("avcC")); }

  struct configuration {
    uint8_t configuration_version = 1;
    uint8_t AVCProfileIndication = 0;
    uint8_t profile_compatibility = 0;
    uint8_t AVCLevelIndication = 0;
    // Bytes of the NAL unit length fields in the samples (1, 2 or 4).
    uint8_t length_size = 4;
    // chroma_format_idc: 0 monochrome, 1 4:2:0, 2 4:2:2, 3 4:4:4. Profiles
    // whose record carries no chroma and depth fields are 4:2:0 at 8 bits.
    uint8_t chroma_format = 1;
    uint8_t bit_depth_luma = 8;
    uint8_t bit_depth_chroma = 8;
  };

  // True for the profiles whose record carries the chroma format, the bit
  // depths and the SPS extensions (all but Baseline, Main and Extended).
  static bool profile_has_extension_fields(uint8_t profile);

  const configuration& get_configuration() const { return m_configuration; }
  void set_configuration(const configuration& c) { m_configuration = c; }

  const std::vector<std::vector<uint8_t>>& get_sequence_parameter_sets() const { return m_sps; }
  const std::vector<std::vector<uint8_t>>& get_picture_parameter_sets() const { return m_pps; }
  const std::vector<std::vector<uint8_t>>& get_sequence_parameter_set_ext() const {
    return m_sps_ext;
  }
  void add_sequence_parameter_set(const std::vector<uint8_t>& nal) { m_sps.push_back(nal); }
  void add_picture_parameter_set(const std::vector<uint8_t>& nal) { m_pps.push_back(nal); }
  void add_sequence_parameter_set_ext(const std::vector<uint8_t>& nal) { m_sps_ext.push_back(nal); }

  // Appends the SPS, the SPS extensions and the PPS, each behind a 4-byte
  // big-endian length.
  void get_header_nals(std::vector<uint8_t>& data) const;

  const char* debug_box_name() const override { return "AVC Configuration"; }
  std::string dump(Indent&) const override;
  Error write(StreamWriter& writer) const override;

  // A broken record makes only its item undecodable.
  parse_error_fatality get_parse_error_fatality() const override {
    return parse_error_fatality::optional;
  }

 protected:
  Error parse(BitstreamRange& range, const orvi_security_limits*) override;

 private:
  configuration m_configuration;
  std::vector<std::vector<uint8_t>> m_sps;
  std::vector<std::vector<uint8_t>> m_pps;
  std::vector<std::vector<uint8_t>> m_sps_ext;
};

}  // namespace orvi

#endif
