// The HEVC decoder configuration box 'hvcC': profile, tier and level, chroma
// format, bit depths and the arrays of header NAL units of an HEVC item.
#ifndef LIBORVI_CORE_BOX_HVCC_H
#define LIBORVI_CORE_BOX_HVCC_H

#include <cstdint>
#include <string>
#include <vector>

#include "core/boxes/box.h"

namespace orvi {

class Box_hvcC : public Box {
 public:
  Box_hvcC() { set_short_type(fourcc("hvcC")); }

  // The fields of the HEVCDecoderConfigurationRecord before its arrays.
  struct configuration {
    uint8_t configuration_version = 1;
    uint8_t general_profile_space = 0;
    bool general_tier_flag = false;
    uint8_t general_profile_idc = 0;
    uint32_t general_profile_compatibility_flags = 0;
    uint64_t general_constraint_indicator_flags = 0;  // 48 bits
    uint8_t general_level_idc = 0;
    uint16_t min_spatial_segmentation_idc = 0;  // 12 bits
    uint8_t parallelism_type = 0;
    // chroma_format_idc: 0 monochrome, 1 4:2:0, 2 4:2:2, 3 4:4:4.
    uint8_t chroma_format = 1;
    uint8_t bit_depth_luma = 8;
    uint8_t bit_depth_chroma = 8;
    uint16_t avg_frame_rate = 0;
    uint8_t constant_frame_rate = 0;
    uint8_t num_temporal_layers = 1;
    bool temporal_id_nested = true;
    // Bytes of the NAL unit length fields in the item data, as stored
    // (lengthSizeMinusOne + 1).
    uint8_t length_size = 4;
  };

  struct NalArray {
    bool array_completeness = true;
    uint8_t nal_unit_type = 0;
    std::vector<std::vector<uint8_t>> nal_units;
  };

  const configuration& get_configuration() const { return m_configuration; }
  void set_configuration(const configuration& c) { m_configuration = c; }

  const std::vector<NalArray>& get_nal_arrays() const { return m_arrays; }
  // Adds the NAL unit to the array of its type (taken from its header),
  // starting a new array for a type not seen yet.
  void append_nal_unit(const std::vector<uint8_t>& nal);

  // Appends every NAL unit of the arrays, in array order, each behind a
  // 4-byte big-endian length.
  void get_header_nals(std::vector<uint8_t>& data) const;

  const char* debug_box_name() const override { return "HEVC Configuration"; }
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
  std::vector<NalArray> m_arrays;
};

}  // namespace orvi

#endif
