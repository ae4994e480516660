/*
 * Converts between the AVC decoder configuration record and its in-memory form: a short header,
 * then lists of parameter sets, each NAL unit behind a 16-bit length. parse fills m_configuration
 * and the three lists; write checks all of them against the field widths of the record before it
 * emits anything. Both ask profile_has_extension_fields whether chroma, bit depth and SPS
 * extensions belong to the record, which keeps the two directions in step. The NAL units are
 * stored and written as plain bytes and not interpreted here.
 */
#include "core/boxes/box_avcC.h"

#include "core/boxes/box_helpers.h"

#include <iomanip>
#include <sstream>

namespace orvi {

namespace {

// Registration happens at static initialisation, before boxes are read through the factory.
const BoxRegistrar<Box_avcC> avcC_registrar(fourcc("avcC"));

// Number fields of the record.
constexpr size_t kMaxSequenceParameterSets = 31;  // 5 bits
// Applies to the picture parameter sets and to the SPS extensions, as both have a full byte for
// their count.
constexpr size_t kMaxParameterSets = 255;         // 8 bits
// Largest size that write_nal_units can store without losing bits.
constexpr size_t kMaxNalSize = 0xFFFF;            // 16-bit length

// The argument completes the message, so callers pass a phrase with its article, such as "a
// picture parameter set".
Error truncated(const char* what) {
  return Error(orvi_error_Invalid_input, orvi_suberror_End_of_data,
               std::string("avcC box ends inside ") + what);
}

// `count` NAL units, each behind a 16-bit length.
Error read_nal_units(BitstreamRange& range, size_t count, const char* what,
                     std::vector<std::vector<uint8_t>>* out) {
  // A count of 0 is valid and leaves the list as it is. When a later unit is cut off, the units
  // before it stay in the list.
  for (size_t i = 0; i < count; i++) {
    if (range.get_remaining_bytes() < 2) return truncated(what);
    const uint16_t size = range.read16();
    // The length comes from the file, so it is compared with what is left before the read. With 10
    // bytes left and a stored length of 12, only 8 remain after the length field and the box
    // counts as truncated.
    if (size > range.get_remaining_bytes()) return truncated(what);
    out->push_back(range.read(size));
  }
  return range.get_error();
}

// Must pass before write_nal_units runs: 65535 bytes still fit, while 65536 would be cast to a
// length of 0.
Error check_nal_sizes(const std::vector<std::vector<uint8_t>>& nals) {
  for (const auto& nal : nals) {
    if (nal.size() > kMaxNalSize) {
      return Error(
          orvi_error_Usage_error, orvi_suberror_Invalid_parameter_value,
          "avcC parameter set of " + std::to_string(nal.size()) + " bytes exceeds 65535 bytes");
    }
  }
  return Error::Ok;
}

void write_nal_units(StreamWriter& writer, const std::vector<std::vector<uint8_t>>& nals) {
  for (const auto& nal : nals) {
    writer.write16(static_cast<uint16_t>(nal.size()));
    writer.write(nal);
  }
}

// Used for the text dump only; a profile listed as unknown here is still parsed and written.
const char* profile_name(uint8_t profile) {
  switch (profile) {
    case 44:
      return "CAVLC 4:4:4 Intra";
    case 66:
      return "Constrained Baseline / Baseline";
    case 77:
      return "Main";
    case 88:
      return "Extended";
    case 100:
      return "High";
    case 110:
      return "High 10";
    case 122:
      return "High 4:2:2";
    case 144:
      return "High 4:4:4";
    case 244:
      return "High 4:4:4 Predictive";
    default:
      return "unknown";
  }
}

const char* chroma_format_name(uint8_t chroma_format) {
  switch (chroma_format) {
    case 0:
      return "4:0:0";
    case 1:
      return "4:2:0";
    case 2:
      return "4:2:2";
    case 3:
      return "4:4:4";
    default:
      return "unknown";
  }
}

}  // namespace

// Excludes three profiles instead of listing the ones that qualify, so a profile number unknown to
// this code counts as having the fields.
bool Box_avcC::profile_has_extension_fields(uint8_t profile) {
  return profile != 66 && profile != 77 && profile != 88;
}

// AVCDecoderConfigurationRecord, ISO/IEC 14496-15, 5.3.3.1.
Error Box_avcC::parse(BitstreamRange& range, const orvi_security_limits*) {
  configuration& c = m_configuration;

  // The read error is tested before the version, so an empty body is reported as truncated and not
  // as an unsupported version.
  c.configuration_version = range.read8();
  if (range.error()) return truncated("the configuration header");
  if (c.configuration_version != 1) {
    return Error(orvi_error_Unsupported_feature, orvi_suberror_Unsupported_data_version,
                 "avcC configuration version " + std::to_string(c.configuration_version) +
                     " is not supported");
  }

  c.AVCProfileIndication = range.read8();
  c.profile_compatibility = range.read8();
  c.AVCLevelIndication = range.read8();
  // The two low bits hold the length size minus one, so 0xFF gives 4. The upper six bits are
  // ignored.
  c.length_size = static_cast<uint8_t>((range.read8() & 0x03) + 1);
  // The count is the low five bits: 0xE1 means one set.
  const size_t num_sps = range.read8() & 0x1F;
  if (range.error()) return truncated("the configuration header");

  if (Error err = read_nal_units(range, num_sps, "a sequence parameter set", &m_sps)) return err;

  // The count byte needs its own check, since read_nal_units only guards the units behind it.
  if (range.get_remaining_bytes() < 1) return truncated("the picture parameter sets");
  const size_t num_pps = range.read8();
  if (Error err = read_nal_units(range, num_pps, "a picture parameter set", &m_pps)) return err;

  // Many writers leave the extension fields out even where the record
  // should have them; the defaults (4:2:0, 8 bits) stand then.
  if (profile_has_extension_fields(c.AVCProfileIndication) && range.get_remaining_bytes() >= 4) {
    // The upper bits of these bytes are masked off, and the depths are stored as an offset from 8:
    // 0xFA gives 2 + 8 = 10 bits.
    c.chroma_format = range.read8() & 0x03;
    c.bit_depth_luma = static_cast<uint8_t>((range.read8() & 0x07) + 8);
    c.bit_depth_chroma = static_cast<uint8_t>((range.read8() & 0x07) + 8);
    const size_t num_sps_ext = range.read8();
    if (Error err =
            read_nal_units(range, num_sps_ext, "a sequence parameter set extension", &m_sps_ext)) {
      return err;
    }
  }

  // Bytes after the record are reserved for later versions of it.
  range.skip_to_end_of_box();
  return range.get_error();
}

// ISO/IEC 14496-15, 5.3.3.1; the chroma and depth fields for the profiles
// that call for them.
Error Box_avcC::write(StreamWriter& writer) const {
  const configuration& c = m_configuration;

  // A stored value of 2 is read as length size 3, which is refused here.
  if (c.length_size != 1 && c.length_size != 2 && c.length_size != 4) {
    return Error(orvi_error_Usage_error, orvi_suberror_Invalid_parameter_value,
                 "avcC NAL length size must be 1, 2 or 4 bytes");
  }
  // A count beyond its field would corrupt the byte: 32 sequence parameter sets combined with 0xE0
  // would read back as 0.
  if (m_sps.size() > kMaxSequenceParameterSets || m_pps.size() > kMaxParameterSets ||
      m_sps_ext.size() > kMaxParameterSets) {
    return Error(orvi_error_Usage_error, orvi_suberror_Invalid_parameter_value,
                 "avcC box holds too many parameter sets");
  }
  // Chroma format and depths are checked only when they will be written. A depth must lie in 8 to
  // 15 because depth minus 8 has three bits.
  const bool with_extension = profile_has_extension_fields(c.AVCProfileIndication);
  if (with_extension && (c.chroma_format > 3 || c.bit_depth_luma < 8 || c.bit_depth_luma > 15 ||
                         c.bit_depth_chroma < 8 || c.bit_depth_chroma > 15)) {
    return Error(orvi_error_Usage_error, orvi_suberror_Invalid_parameter_value,
                 "avcC chroma format or bit depth out of range");
  }
  // Last of the checks; all of them precede the reserved header, so a refused box leaves the
  // writer untouched.
  for (const auto* nals : {&m_sps, &m_pps, &m_sps_ext}) {
    if (Error err = check_nal_sizes(*nals)) return err;
  }

  size_t box_start = reserve_box_header_space(writer);

  writer.write8(c.configuration_version);
  writer.write8(c.AVCProfileIndication);
  writer.write8(c.profile_compatibility);
  writer.write8(c.AVCLevelIndication);
  // The OR sets the unused upper bits to 1: length size 4 becomes 0xFF, and one set in the next
  // byte becomes 0xE1.
  writer.write8(static_cast<uint8_t>(0xFC | (c.length_size - 1)));
  writer.write8(static_cast<uint8_t>(0xE0 | m_sps.size()));
  write_nal_units(writer, m_sps);
  writer.write8(static_cast<uint8_t>(m_pps.size()));
  write_nal_units(writer, m_pps);

  // Depends on the profile alone. A record that was read without these fields is therefore written
  // with them, using the values that stand in the configuration.
  if (with_extension) {
    writer.write8(static_cast<uint8_t>(0xFC | c.chroma_format));
    writer.write8(static_cast<uint8_t>(0xF8 | (c.bit_depth_luma - 8)));
    writer.write8(static_cast<uint8_t>(0xF8 | (c.bit_depth_chroma - 8)));
    writer.write8(static_cast<uint8_t>(m_sps_ext.size()));
    write_nal_units(writer, m_sps_ext);
  }

  return prepend_header(writer, box_start);
}

std::string Box_avcC::dump(Indent& indent) const {
  const configuration& c = m_configuration;

  std::ostringstream sstr;
  sstr << Box::dump(indent);
  sstr << indent << "configuration_version: " << static_cast<int>(c.configuration_version) << "\n";
  sstr << indent << "AVCProfileIndication: " << static_cast<int>(c.AVCProfileIndication) << " ("
       << profile_name(c.AVCProfileIndication) << ")\n";
  sstr << indent << "profile_compatibility: " << static_cast<int>(c.profile_compatibility) << "\n";
  sstr << indent << "AVCLevelIndication: " << static_cast<int>(c.AVCLevelIndication) << "\n";
  sstr << indent << "length_size: " << static_cast<int>(c.length_size) << "\n";
  // Chroma format and depths are printed for every profile, including those whose record does not
  // store them.
  sstr << indent << "chroma_format: " << chroma_format_name(c.chroma_format) << "\n";
  sstr << indent << "bit_depth_luma: " << static_cast<int>(c.bit_depth_luma) << "\n";
  sstr << indent << "bit_depth_chroma: " << static_cast<int>(c.bit_depth_chroma) << "\n";

  for (const auto& sps : m_sps) sstr << indent << "SPS: " << hex_bytes(sps) << "\n";
  for (const auto& ext : m_sps_ext) sstr << indent << "SPS-ext: " << hex_bytes(ext) << "\n";
  for (const auto& pps : m_pps) sstr << indent << "PPS: " << hex_bytes(pps) << "\n";

  return sstr.str();
}

// Does not clear data first, so earlier content stays. The extensions go between the SPS and the
// PPS here, whereas the record stores them last.
void Box_avcC::get_header_nals(std::vector<uint8_t>& data) const {
  for (const auto& sps : m_sps) append_with_length32(data, sps);
  for (const auto& ext : m_sps_ext) append_with_length32(data, ext);
  for (const auto& pps : m_pps) append_with_length32(data, pps);
}

}  // namespace orvi
