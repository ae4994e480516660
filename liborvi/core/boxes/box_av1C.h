// The AV1 codec configuration box 'av1C': profile, level, tier, bit depth and
// chroma of the sequence, and the configuration OBUs (the sequence header).
#ifndef LIBORVI_CORE_BOX_AV1C_H
#define LIBORVI_CORE_BOX_AV1C_H

#include <cstdint>
#include <string>
#include <vector>

#include "core/boxes/box.h"

namespace orvi {

class Box_av1C : public Box {
 public:
  Box_av1C() { set_short_type(fourcc("av1C")); }

  struct configuration {
    uint8_t version = 1;
    uint8_t seq_profile = 0;
    uint8_t seq_level_idx_0 = 0;
    uint8_t seq_tier_0 = 0;
    uint8_t high_bitdepth = 0;
    uint8_t twelve_bit = 0;
    uint8_t monochrome = 0;
    uint8_t chroma_subsampling_x = 1;
    uint8_t chroma_subsampling_y = 1;
    uint8_t chroma_sample_position = 0;
    bool initial_presentation_delay_present = false;
    uint8_t initial_presentation_delay_minus_one = 0;  // 4 bits

    int bit_depth() const { return high_bitdepth ? (twelve_bit ? 12 : 10) : 8; }
    // orvi_chroma number: monochrome, 4:2:0, 4:2:2 or 4:4:4.
    int chroma() const;
  };

  const configuration& get_configuration() const { return m_configuration; }
  void set_configuration(const configuration& c) { m_configuration = c; }

  // The configuration OBUs as stored (low-overhead OBUs with obu_size).
  const std::vector<uint8_t>& get_config_OBUs() const { return m_config_OBUs; }
  void set_config_OBUs(std::vector<uint8_t> obus) { m_config_OBUs = std::move(obus); }

  const char* debug_box_name() const override { return "AV1 Configuration"; }
  std::string dump(Indent&) const override;
  Error write(StreamWriter& writer) const override;

  parse_error_fatality get_parse_error_fatality() const override {
    return parse_error_fatality::optional;
  }

 protected:
  Error parse(BitstreamRange& range, const orvi_security_limits*) override;

 private:
  configuration m_configuration;
  std::vector<uint8_t> m_config_OBUs;
};

}  // namespace orvi

#endif
