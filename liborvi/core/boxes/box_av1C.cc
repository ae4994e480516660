/*
 * Converts between the AV1 configuration record and its in-memory form: four bytes of packed bit
 * fields, then configuration OBUs that are kept as plain bytes. parse unpacks the fields into
 * m_configuration and takes the rest as m_config_OBUs; write packs the same two members in the
 * same layout, so a change to one needs its mirror in the other. The class reports its parse
 * errors as optional, so a parent that keeps errors can hold a Box_Error in its place.
 */
#include "core/boxes/box_av1C.h"

#include <sstream>

#include "core/boxes/box_helpers.h"

namespace orvi {

namespace {

// Runs at static initialisation; without it the factory could not create this class for its type
// code and the box would be read as a Box_other.
const BoxRegistrar<Box_av1C> av1C_registrar(fourcc("av1C"));

constexpr uint64_t kRecordSize = 4;

}  // namespace

// Monochrome is tested first because it overrides the subsampling flags, which default to 1. After
// that, x=1 y=1 gives 4:2:0, x=1 y=0 gives 4:2:2 and x=0 y=0 gives 4:4:4.
int Box_av1C::configuration::chroma() const {
  if (monochrome) return orvi_chroma_monochrome;
  if (chroma_subsampling_x && chroma_subsampling_y) return orvi_chroma_420;
  if (chroma_subsampling_x) return orvi_chroma_422;
  if (!chroma_subsampling_y) return orvi_chroma_444;
  return orvi_chroma_undefined;  // 4:4:0 is no AV1 layout
}

// AV1CodecConfigurationRecord, AV1 Codec ISO Media File Format Binding,
// 2.3.3: marker and version, sequence fields, then the configOBUs.
Error Box_av1C::parse(BitstreamRange& range, const orvi_security_limits*) {
  configuration& c = m_configuration;
  // This one check covers the four single-byte reads below, which are not checked one by one.
  if (range.get_remaining_bytes() < kRecordSize) {
    return Error(orvi_error_Invalid_input, orvi_suberror_End_of_data,
                 "av1C box ends inside the configuration record (" +
                     std::to_string(range.get_remaining_bytes()) + " of 4 bytes)");
  }

  uint8_t byte = range.read8();
  if ((byte & 0x80) == 0) {
    return Error(orvi_error_Invalid_input, orvi_suberror_Unspecified,
                 "av1C configuration record lacks its marker bit");
  }
  c.version = byte & 0x7F;
  if (c.version != 1) {
    return Error(orvi_error_Unsupported_feature, orvi_suberror_Unsupported_data_version,
                 "av1C configuration version " + std::to_string(c.version) + " is not supported");
  }

  // Three bits of profile above five bits of level: 0x28 gives profile 1 and level index 8.
  byte = range.read8();
  c.seq_profile = static_cast<uint8_t>(byte >> 5);
  c.seq_level_idx_0 = byte & 0x1F;

  // For example 0x4C sets high_bitdepth and both subsampling flags, which means 10 bits and 4:2:0.
  byte = range.read8();
  c.seq_tier_0 = (byte >> 7) & 1;
  c.high_bitdepth = (byte >> 6) & 1;
  c.twelve_bit = (byte >> 5) & 1;
  c.monochrome = (byte >> 4) & 1;
  c.chroma_subsampling_x = (byte >> 3) & 1;
  c.chroma_subsampling_y = (byte >> 2) & 1;
  c.chroma_sample_position = byte & 0x03;

  byte = range.read8();
  c.initial_presentation_delay_present = (byte & 0x10) != 0;
  // The low four bits count only when the flag is set; otherwise they are dropped and the field
  // stays 0.
  c.initial_presentation_delay_minus_one = c.initial_presentation_delay_present ? (byte & 0x0F) : 0;

  m_config_OBUs = range.read(range.get_remaining_bytes());
  return range.get_error();
}

// AV1 Codec ISO Media File Format Binding, 2.3.3.
Error Box_av1C::write(StreamWriter& writer) const {
  const configuration& c = m_configuration;
  // Each field is a whole byte in memory but has fewer bits in the record. A level index of 32,
  // for example, would spill into the lowest profile bit. The test comes before the header is
  // reserved, so a refused box writes nothing.
  if (c.version > 0x7F || c.seq_profile > 7 || c.seq_level_idx_0 > 31 || c.seq_tier_0 > 1 ||
      c.high_bitdepth > 1 || c.twelve_bit > 1 || c.monochrome > 1 || c.chroma_subsampling_x > 1 ||
      c.chroma_subsampling_y > 1 || c.chroma_sample_position > 3 ||
      c.initial_presentation_delay_minus_one > 15) {
    return Error(orvi_error_Usage_error, orvi_suberror_Invalid_parameter_value,
                 "av1C field out of range");
  }

  size_t box_start = reserve_box_header_space(writer);
  writer.write8(static_cast<uint8_t>(0x80 | c.version));
  writer.write8(static_cast<uint8_t>((c.seq_profile << 5) | c.seq_level_idx_0));
  writer.write8(static_cast<uint8_t>(
      (c.seq_tier_0 << 7) | (c.high_bitdepth << 6) | (c.twelve_bit << 5) | (c.monochrome << 4) |
      (c.chroma_subsampling_x << 3) | (c.chroma_subsampling_y << 2) | c.chroma_sample_position));
  // Without the flag the whole byte is 0, whatever the delay field holds.
  writer.write8(c.initial_presentation_delay_present
                    ? static_cast<uint8_t>(0x10 | c.initial_presentation_delay_minus_one)
                    : 0);
  writer.write(m_config_OBUs);
  return prepend_header(writer, box_start);
}

std::string Box_av1C::dump(Indent& indent) const {
  const configuration& c = m_configuration;
  std::ostringstream sstr;
  sstr << Box::dump(indent);
  sstr << indent << "version: " << static_cast<int>(c.version) << "\n"
       << indent << "seq_profile: " << static_cast<int>(c.seq_profile) << "\n"
       << indent << "seq_level_idx_0: " << static_cast<int>(c.seq_level_idx_0) << "\n"
       << indent << "seq_tier_0: " << static_cast<int>(c.seq_tier_0) << "\n"
       << indent << "high_bitdepth: " << static_cast<int>(c.high_bitdepth) << "\n"
       << indent << "twelve_bit: " << static_cast<int>(c.twelve_bit) << "\n"
       << indent << "monochrome: " << static_cast<int>(c.monochrome) << "\n"
       << indent << "chroma_subsampling_x: " << static_cast<int>(c.chroma_subsampling_x) << "\n"
       << indent << "chroma_subsampling_y: " << static_cast<int>(c.chroma_subsampling_y) << "\n"
       << indent << "chroma_sample_position: " << static_cast<int>(c.chroma_sample_position)
       << "\n";
  if (c.initial_presentation_delay_present) {
    // The stored value is one less than the delay, so 3 prints as 4. The addition also promotes it
    // to int; the other fields need a cast to print as numbers, not characters.
    sstr << indent << "initial_presentation_delay: " << c.initial_presentation_delay_minus_one + 1
         << "\n";
  } else {
    sstr << indent << "initial_presentation_delay: not present\n";
  }
  sstr << indent << "config OBUs: " << m_config_OBUs.size() << " bytes\n";
  return sstr.str();
}

}  // namespace orvi
