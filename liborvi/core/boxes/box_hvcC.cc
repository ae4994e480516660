/*
 * Converts the HEVC decoder configuration between its packed bytes and a struct of plain fields
 * plus a list of NAL unit arrays. Parsing fills both, while an encoder path can set the struct and
 * feed header NAL units one at a time, which get sorted by type. Writing first checks that the
 * values fit their bit fields and then packs them in the order in which parsing reads them, so a
 * change to one side needs the same change on the other. The stored arrays can also be flattened
 * into one length-prefixed stream for a decoder.
 */
#include "core/boxes/box_hvcC.h"

#include <sstream>

#include "core/boxes/box_helpers.h"

namespace orvi {

namespace {

// Nothing reads this object: its constructor does the work during static initialisation, so the
// line must stay although it looks unused.
const BoxRegistrar<Box_hvcC> hvcC_registrar(fourcc("hvcC"));

// Bytes of the record before its arrays.
constexpr uint64_t kRecordHeaderSize = 23;
// These limits come from the widths of the count and length fields: 8 bits for the arrays, 16 bits
// for the NAL units of an array and 16 bits for the bytes of one NAL unit.
constexpr size_t kMaxArrays = 0xFF;
constexpr size_t kMaxNalUnitsPerArray = 0xFFFF;
constexpr size_t kMaxNalSize = 0xFFFF;

// For data that stops too early while parsing; values that a caller supplied and that cannot be
// stored go through invalid() as usage errors instead.
Error truncated(const std::string& what) {
  return Error(orvi_error_Invalid_input, orvi_suberror_End_of_data, "hvcC box ends inside " + what);
}

Error invalid(const std::string& what) {
  return Error(orvi_error_Usage_error, orvi_suberror_Invalid_parameter_value, what);
}

const char* nal_type_name(uint8_t type) {
  switch (type) {
    case 32:
      return "VPS";
    case 33:
      return "SPS";
    case 34:
      return "PPS";
    case 39:
      return "prefix SEI";
    case 40:
      return "suffix SEI";
    default:
      return "NAL";
  }
}

}  // namespace

// HEVCDecoderConfigurationRecord, ISO/IEC 14496-15, 8.3.3.1.
Error Box_hvcC::parse(BitstreamRange& range, const orvi_security_limits*) {
  // The fields are stored directly in the member as they are read, so a parse that fails halfway
  // leaves the earlier fields changed.
  configuration& c = m_configuration;

  // One check covers the fixed part up to and including the array count, so the reads down to
  // num_arrays need no checks of their own.
  if (range.get_remaining_bytes() < kRecordHeaderSize) {
    return truncated("the configuration record (" + std::to_string(range.get_remaining_bytes()) +
                     " of 23 bytes)");
  }

  c.configuration_version = range.read8();
  if (c.configuration_version != 1) {
    return Error(orvi_error_Unsupported_feature, orvi_suberror_Unsupported_data_version,
                 "hvcC configuration version " + std::to_string(c.configuration_version) +
                     " is not supported");
  }

  // Two bits of profile space, one tier bit and five bits of profile: 0x21 gives space 0, tier
  // flag set and profile 1.
  uint8_t byte = range.read8();
  c.general_profile_space = static_cast<uint8_t>(byte >> 6);
  c.general_tier_flag = (byte & 0x20) != 0;
  c.general_profile_idc = byte & 0x1F;
  c.general_profile_compatibility_flags = range.read32();
  c.general_constraint_indicator_flags =
      (static_cast<uint64_t>(range.read16()) << 32) | range.read32();
  c.general_level_idc = range.read8();
  c.min_spatial_segmentation_idc = range.read16() & 0x0FFF;
  c.parallelism_type = range.read8() & 0x03;
  c.chroma_format = range.read8() & 0x03;
  // The record stores the depth minus 8 in three bits, so the result lies between 8 and 15; a byte
  // of 0xFA has the low bits 2 and gives 10 bits.
  c.bit_depth_luma = static_cast<uint8_t>((range.read8() & 0x07) + 8);
  c.bit_depth_chroma = static_cast<uint8_t>((range.read8() & 0x07) + 8);
  c.avg_frame_rate = range.read16();
  // Four fields share this byte. 0x0F, for example, splits into frame rate 0, one temporal layer,
  // nesting set and a length size of 3 + 1 = 4.
  byte = range.read8();
  c.constant_frame_rate = static_cast<uint8_t>(byte >> 6);
  c.num_temporal_layers = (byte >> 3) & 0x07;
  c.temporal_id_nested = (byte & 0x04) != 0;
  c.length_size = static_cast<uint8_t>((byte & 0x03) + 1);

  const size_t num_arrays = range.read8();
  for (size_t a = 0; a < num_arrays; a++) {
    const std::string which =
        "NAL array " + std::to_string(a + 1) + " of " + std::to_string(num_arrays);
    // An array header takes 3 bytes: one for the completeness flag and type, two for the NAL unit
    // count.
    if (range.get_remaining_bytes() < 3) return truncated(which);
    NalArray array;
    byte = range.read8();
    array.array_completeness = (byte & 0x80) != 0;
    array.nal_unit_type = byte & 0x3F;
    const size_t num_nalus = range.read16();
    // Each NAL unit takes at least its 2-byte length and one byte.
    if (num_nalus > range.get_remaining_bytes() / 3) {
      return truncated(which + ": " + std::to_string(num_nalus) +
                       " NAL units do not fit into the box");
    }
    // The count has been held against the bytes left before memory is reserved for it. With 10
    // bytes left at most 10 / 3 = 3 units pass, so a count of 65535 in a tiny box fails without a
    // large allocation.
    array.nal_units.reserve(num_nalus);
    for (size_t i = 0; i < num_nalus; i++) {
      if (range.get_remaining_bytes() < 2) return truncated(which);
      const uint16_t size = range.read16();
      // Empty units are refused here just as write() refuses them, so arrays that come from a
      // parsed box can rely on nal[0] being present.
      if (size == 0) {
        return Error(orvi_error_Invalid_input, orvi_suberror_Unspecified,
                     "hvcC " + which + " holds an empty NAL unit");
      }
      if (size > range.get_remaining_bytes()) {
        return truncated(which + ": a NAL unit of " + std::to_string(size) + " bytes");
      }
      array.nal_units.push_back(range.read(size));
    }
    // The array is added after its last unit has been read; an error inside it drops that array
    // but keeps the ones before it.
    m_arrays.push_back(std::move(array));
  }

  // Bytes after the record are reserved for later versions of it.
  range.skip_to_end_of_box();
  return range.get_error();
}

void Box_hvcC::append_nal_unit(const std::vector<uint8_t>& nal) {
  // The type sits in the six bits below the top bit of the first header byte: 0x42 >> 1 is 33, an
  // SPS. An empty unit has no header and is filed under type 0, where it stays until write()
  // rejects it.
  const uint8_t type = nal.empty() ? 0 : static_cast<uint8_t>((nal[0] >> 1) & 0x3F);
  for (auto& array : m_arrays) {
    // The first array of the type takes the unit, and its completeness flag is left as it was.
    // Arrays keep the order in which their types first appeared, which get_header_nals() and
    // write() follow.
    if (array.nal_unit_type == type) {
      array.nal_units.push_back(nal);
      return;
    }
  }
  NalArray array;
  array.nal_unit_type = type;
  array.nal_units.push_back(nal);
  m_arrays.push_back(std::move(array));
}

// Existing content of data is kept. The prefix is 4 bytes even if length_size is smaller, since
// that field describes the item data and not this output; a 3-byte unit adds 7 bytes.
void Box_hvcC::get_header_nals(std::vector<uint8_t>& data) const {
  for (const auto& array : m_arrays) {
    for (const auto& nal : array.nal_units) append_with_length32(data, nal);
  }
}

// ISO/IEC 14496-15, 8.3.3.1; reserved bits are written as ones.
Error Box_hvcC::write(StreamWriter& writer) const {
  const configuration& c = m_configuration;

  // All checks come before the first output, so a configuration that cannot be stored leaves the
  // writer untouched. The length size is stored minus one in two bits, hence 1 to 4.
  if (c.length_size < 1 || c.length_size > 4) {
    return invalid("hvcC NAL length size must be 1 to 4 bytes");
  }
  // Out-of-range values have to stop here, because the packing below does not mask them: a profile
  // of 33 would spill into the tier bit. The final shift is non-zero when the constraint flags use
  // more than 48 bits.
  if (c.general_profile_space > 3 || c.general_profile_idc > 31 || c.chroma_format > 3 ||
      c.bit_depth_luma < 8 || c.bit_depth_luma > 15 || c.bit_depth_chroma < 8 ||
      c.bit_depth_chroma > 15 || c.num_temporal_layers > 7 || c.constant_frame_rate > 3 ||
      c.parallelism_type > 3 || c.min_spatial_segmentation_idc > 0x0FFF ||
      c.general_constraint_indicator_flags >> 48) {
    return invalid("hvcC field out of range");
  }
  if (m_arrays.size() > kMaxArrays) return invalid("hvcC box holds too many NAL arrays");
  for (const auto& array : m_arrays) {
    if (array.nal_unit_type > 63 || array.nal_units.size() > kMaxNalUnitsPerArray) {
      return invalid("hvcC NAL array of type " + std::to_string(array.nal_unit_type) +
                     " cannot be written");
    }
    for (const auto& nal : array.nal_units) {
      if (nal.empty() || nal.size() > kMaxNalSize) {
        return invalid("hvcC NAL unit of " + std::to_string(nal.size()) +
                       " bytes cannot be written (1 to 65535 bytes)");
      }
    }
  }

  size_t box_start = reserve_box_header_space(writer);

  writer.write8(c.configuration_version);
  writer.write8(static_cast<uint8_t>((c.general_profile_space << 6) |
                                     (c.general_tier_flag ? 0x20 : 0) | c.general_profile_idc));
  writer.write32(c.general_profile_compatibility_flags);
  // The 48-bit value goes out as its upper 16 bits followed by its lower 32.
  writer.write16(static_cast<uint16_t>(c.general_constraint_indicator_flags >> 32));
  writer.write32(static_cast<uint32_t>(c.general_constraint_indicator_flags));
  writer.write8(c.general_level_idc);
  writer.write16(static_cast<uint16_t>(0xF000 | c.min_spatial_segmentation_idc));
  writer.write8(static_cast<uint8_t>(0xFC | c.parallelism_type));
  writer.write8(static_cast<uint8_t>(0xFC | c.chroma_format));
  writer.write8(static_cast<uint8_t>(0xF8 | (c.bit_depth_luma - 8)));
  writer.write8(static_cast<uint8_t>(0xF8 | (c.bit_depth_chroma - 8)));
  writer.write16(c.avg_frame_rate);
  writer.write8(static_cast<uint8_t>((c.constant_frame_rate << 6) | (c.num_temporal_layers << 3) |
                                     (c.temporal_id_nested ? 0x04 : 0) | (c.length_size - 1)));

  writer.write8(static_cast<uint8_t>(m_arrays.size()));
  for (const auto& array : m_arrays) {
    writer.write8(
        static_cast<uint8_t>((array.array_completeness ? 0x80 : 0) | array.nal_unit_type));
    writer.write16(static_cast<uint16_t>(array.nal_units.size()));
    for (const auto& nal : array.nal_units) {
      writer.write16(static_cast<uint16_t>(nal.size()));
      writer.write(nal);
    }
  }

  return prepend_header(writer, box_start);
}

std::string Box_hvcC::dump(Indent& indent) const {
  const configuration& c = m_configuration;

  std::ostringstream sstr;
  sstr << Box::dump(indent);
  // The casts keep uint8_t fields from printing as characters. std::hex stays in force across both
  // flag fields until std::dec ends it.
  sstr << indent << "configuration_version: " << static_cast<int>(c.configuration_version) << "\n"
       << indent << "general_profile_space: " << static_cast<int>(c.general_profile_space) << "\n"
       << indent << "general_tier_flag: " << c.general_tier_flag << "\n"
       << indent << "general_profile_idc: " << static_cast<int>(c.general_profile_idc) << "\n"
       << indent << "general_profile_compatibility_flags: 0x" << std::hex
       << c.general_profile_compatibility_flags << "\n"
       << indent << "general_constraint_indicator_flags: 0x" << c.general_constraint_indicator_flags
       << std::dec << "\n"
       << indent << "general_level_idc: " << static_cast<int>(c.general_level_idc) << "\n"
       << indent << "min_spatial_segmentation_idc: " << c.min_spatial_segmentation_idc << "\n"
       << indent << "parallelism_type: " << static_cast<int>(c.parallelism_type) << "\n"
       << indent << "chroma_format: " << static_cast<int>(c.chroma_format) << "\n"
       << indent << "bit_depth_luma: " << static_cast<int>(c.bit_depth_luma) << "\n"
       << indent << "bit_depth_chroma: " << static_cast<int>(c.bit_depth_chroma) << "\n"
       << indent << "avg_frame_rate: " << c.avg_frame_rate << "\n"
       << indent << "constant_frame_rate: " << static_cast<int>(c.constant_frame_rate) << "\n"
       << indent << "num_temporal_layers: " << static_cast<int>(c.num_temporal_layers) << "\n"
       << indent << "temporal_id_nested: " << c.temporal_id_nested << "\n"
       << indent << "length_size: " << static_cast<int>(c.length_size) << "\n";
  for (const auto& array : m_arrays) {
    sstr << indent << "<array> type " << static_cast<int>(array.nal_unit_type) << " ("
         << nal_type_name(array.nal_unit_type) << "), complete " << array.array_completeness
         << "\n";
    for (const auto& nal : array.nal_units) sstr << indent << "  " << hex_bytes(nal) << "\n";
  }
  return sstr.str();
}

}  // namespace orvi
