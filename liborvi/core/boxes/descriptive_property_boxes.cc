/*
 * Parses, writes and dumps a set of small property boxes: descriptions, TAI clock and timestamp,
 * pixel aspect, light levels, mastering colour volume and camera matrices. The parsers mostly read
 * their fields in one run and return the range's error state at the end, so fields may already
 * have changed when an error comes back. The boxes with a version parse that header first and
 * refuse versions they do not know. The camera boxes go further: their flags decide which fields
 * exist and how integers scale to real values, so flags must be set before writing or converting.
 */
#include "core/boxes/descriptive_property_boxes.h"

#include <cmath>
#include <sstream>

namespace orvi {

namespace {

// These objects are never read; their constructors do the work during static initialisation,
// before the boxes can be used.
BoxRegistrar<Box_udes> reg_udes(fourcc("udes"));
BoxRegistrar<Box_taic> reg_taic(fourcc("taic"));
BoxRegistrar<Box_itai> reg_itai(fourcc("itai"));
BoxRegistrar<Box_pasp> reg_pasp(fourcc("pasp"));
BoxRegistrar<Box_clli> reg_clli(fourcc("clli"));
BoxRegistrar<Box_mdcv> reg_mdcv(fourcc("mdcv"));
BoxRegistrar<Box_cmin> reg_cmin(fourcc("cmin"));
BoxRegistrar<Box_cmex> reg_cmex(fourcc("cmex"));

}  // namespace

// ---------------------------------------------------------------------------
// ISO/IEC 23008-12, 6.5.20: UserDescriptionProperty
//   utf8string lang; utf8string name; utf8string description; utf8string tags;

Error Box_udes::parse(BitstreamRange& range, const orvi_security_limits*) {
  if (Error err = parse_full_box_header(range)) return err;
  // The layout is known for version 0 alone, so another version is refused before any string is
  // read.
  if (get_version() != 0) return unsupported_version_error("udes");
  // The four strings carry no tags or count. Their order is the only thing that tells them apart,
  // and write() has to keep it.
  lang = range.read_string();
  name = range.read_string();
  description = range.read_string();
  tags = range.read_string();
  return range.get_error();
}

Error Box_udes::write(StreamWriter& writer) const {
  size_t box_start = reserve_box_header_space(writer);
  writer.write(lang);
  writer.write(name);
  writer.write(description);
  writer.write(tags);
  return prepend_header(writer, box_start);
}

std::string Box_udes::dump(Indent& indent) const {
  std::ostringstream s;
  s << FullBox::dump(indent);
  s << indent << "lang: " << lang << "\n"
    << indent << "name: " << name << "\n"
    << indent << "description: " << description << "\n"
    << indent << "tags: " << tags << "\n";
  return s.str();
}

// ---------------------------------------------------------------------------
// ISO/IEC 23001-17, TAIClockInfoBox
//   unsigned int(64) time_uncertainty; unsigned int(32) clock_resolution;
//   signed int(32) clock_drift_rate; unsigned int(2) clock_type;
//   unsigned int(6) reserved = 0;

Error Box_taic::parse(BitstreamRange& range, const orvi_security_limits*) {
  if (Error err = parse_full_box_header(range)) return err;
  if (get_version() != 0) return unsupported_version_error("taic");
  time_uncertainty = range.read64();
  clock_resolution = range.read32();
  clock_drift_rate = range.read32s();
  // The clock type is in the top two bits, so 0x40 gives 1. The six reserved bits are shifted out
  // and ignored.
  clock_type = static_cast<uint8_t>(range.read8() >> 6);
  return range.get_error();
}

Error Box_taic::write(StreamWriter& writer) const {
  // A larger value would lose its upper bits in the shift: 5 << 6 cut to a byte is 0x40, which
  // would read back as type 1. The check comes before any output.
  if (clock_type > 3)
    return Error(orvi_error_Usage_error, orvi_suberror_Invalid_parameter_value,
                 "The TAI clock type has two bits (0 to 3)");
  size_t box_start = reserve_box_header_space(writer);
  writer.write64(time_uncertainty);
  writer.write32(clock_resolution);
  writer.write32s(clock_drift_rate);
  writer.write8(static_cast<uint8_t>(clock_type << 6));
  return prepend_header(writer, box_start);
}

std::string Box_taic::dump(Indent& indent) const {
  std::ostringstream s;
  s << FullBox::dump(indent);
  s << indent << "time_uncertainty: " << time_uncertainty << "\n"
    << indent << "clock_resolution: " << clock_resolution << "\n"
    << indent << "clock_drift_rate: " << clock_drift_rate << "\n"
    << indent << "clock_type: " << int{clock_type} << "\n";
  return s.str();
}

// ---------------------------------------------------------------------------
// ISO/IEC 23001-17, ItemTAITimestampProperty
//   unsigned int(64) TAI_timestamp; unsigned int(1) synchronization_state;
//   unsigned int(1) timestamp_generation_failure;
//   unsigned int(1) timestamp_is_modified; unsigned int(5) reserved = 0;

Error Box_itai::parse(BitstreamRange& range, const orvi_security_limits*) {
  if (Error err = parse_full_box_header(range)) return err;
  if (get_version() != 0) return unsupported_version_error("itai");
  tai_timestamp = range.read64();
  // Three flags fill the byte from the top. 0xA0, for example, means synchronised and modified,
  // with no generation failure; the five low bits are ignored.
  uint8_t bits = range.read8();
  synchronization_state = (bits & 0x80) != 0;
  timestamp_generation_failure = (bits & 0x40) != 0;
  timestamp_is_modified = (bits & 0x20) != 0;
  return range.get_error();
}

Error Box_itai::write(StreamWriter& writer) const {
  size_t box_start = reserve_box_header_space(writer);
  writer.write64(tai_timestamp);
  // The five reserved bits are written as zero, whatever a parsed box had in them.
  writer.write8(static_cast<uint8_t>((synchronization_state ? 0x80 : 0) |
                                     (timestamp_generation_failure ? 0x40 : 0) |
                                     (timestamp_is_modified ? 0x20 : 0)));
  return prepend_header(writer, box_start);
}

std::string Box_itai::dump(Indent& indent) const {
  std::ostringstream s;
  s << FullBox::dump(indent);
  s << indent << "TAI_timestamp: " << tai_timestamp << "\n"
    << indent << "synchronization_state: " << synchronization_state << "\n"
    << indent << "timestamp_generation_failure: " << timestamp_generation_failure << "\n"
    << indent << "timestamp_is_modified: " << timestamp_is_modified << "\n";
  return s.str();
}

// ---------------------------------------------------------------------------
// ISO/IEC 14496-12, 12.1.4: PixelAspectRatioBox
//   unsigned int(32) hSpacing; unsigned int(32) vSpacing;

Error Box_pasp::parse(BitstreamRange& range, const orvi_security_limits*) {
  // A plain box without version or flags, so the fields start at once. The values are not checked:
  // a vSpacing of 0 is accepted, and code that divides by it needs its own test.
  h_spacing = range.read32();
  v_spacing = range.read32();
  return range.get_error();
}

Error Box_pasp::write(StreamWriter& writer) const {
  size_t box_start = reserve_box_header_space(writer);
  writer.write32(h_spacing);
  writer.write32(v_spacing);
  return prepend_header(writer, box_start);
}

std::string Box_pasp::dump(Indent& indent) const {
  std::ostringstream s;
  s << Box::dump(indent);
  s << indent << "hSpacing: " << h_spacing << "\n" << indent << "vSpacing: " << v_spacing << "\n";
  return s.str();
}

// ---------------------------------------------------------------------------
// ISO/IEC 23008-12, 6.5.x, ContentLightLevelBox (as in ISO/IEC 14496-12)
//   unsigned int(16) max_content_light_level;
//   unsigned int(16) max_pic_average_light_level;

Error Box_clli::parse(BitstreamRange& range, const orvi_security_limits*) {
  // Also a plain box: two 16-bit values, the peak before the average, taken without a check of
  // their relation.
  clli.max_content_light_level = range.read16();
  clli.max_pic_average_light_level = range.read16();
  return range.get_error();
}

Error Box_clli::write(StreamWriter& writer) const {
  size_t box_start = reserve_box_header_space(writer);
  writer.write16(clli.max_content_light_level);
  writer.write16(clli.max_pic_average_light_level);
  return prepend_header(writer, box_start);
}

std::string Box_clli::dump(Indent& indent) const {
  std::ostringstream s;
  s << Box::dump(indent);
  s << indent << "max_content_light_level: " << clli.max_content_light_level << "\n"
    << indent << "max_pic_average_light_level: " << clli.max_pic_average_light_level << "\n";
  return s.str();
}

// ---------------------------------------------------------------------------
// ISO/IEC 23008-12, 6.5.x, MasteringDisplayColourVolumeBox
//   for (c = 0; c < 3; c++) { unsigned int(16) display_primaries_x;
//                             unsigned int(16) display_primaries_y; }
//   unsigned int(16) white_point_x; unsigned int(16) white_point_y;
//   unsigned int(32) max_display_mastering_luminance;
//   unsigned int(32) min_display_mastering_luminance;

Error Box_mdcv::parse(BitstreamRange& range, const orvi_security_limits*) {
  // The file interleaves x and y for each primary while the struct holds two separate arrays, so
  // both are filled in one loop. Reading all x values first would mix up the coordinates. The
  // whole body is 3 * 4 + 4 + 8 = 24 bytes.
  for (int c = 0; c < 3; c++) {
    mdcv.display_primaries_x[c] = range.read16();
    mdcv.display_primaries_y[c] = range.read16();
  }
  mdcv.white_point_x = range.read16();
  mdcv.white_point_y = range.read16();
  mdcv.max_display_mastering_luminance = range.read32();
  mdcv.min_display_mastering_luminance = range.read32();
  return range.get_error();
}

Error Box_mdcv::write(StreamWriter& writer) const {
  size_t box_start = reserve_box_header_space(writer);
  // The same x, y interleaving as in parse().
  for (int c = 0; c < 3; c++) {
    writer.write16(mdcv.display_primaries_x[c]);
    writer.write16(mdcv.display_primaries_y[c]);
  }
  writer.write16(mdcv.white_point_x);
  writer.write16(mdcv.white_point_y);
  writer.write32(mdcv.max_display_mastering_luminance);
  writer.write32(mdcv.min_display_mastering_luminance);
  return prepend_header(writer, box_start);
}

std::string Box_mdcv::dump(Indent& indent) const {
  std::ostringstream s;
  s << Box::dump(indent);
  for (int c = 0; c < 3; c++) {
    s << indent << "display_primaries[" << c << "]: " << mdcv.display_primaries_x[c] << ", "
      << mdcv.display_primaries_y[c] << "\n";
  }
  s << indent << "white_point: " << mdcv.white_point_x << ", " << mdcv.white_point_y << "\n"
    << indent << "max_display_mastering_luminance: " << mdcv.max_display_mastering_luminance << "\n"
    << indent << "min_display_mastering_luminance: " << mdcv.min_display_mastering_luminance
    << "\n";
  return s.str();
}

// ---------------------------------------------------------------------------
// ISO/IEC 23001-17, CameraIntrinsicMatrixProperty
//   signed int(32) focal_length_x; signed int(32) principal_point_x;
//   signed int(32) principal_point_y;
//   if (flags & 1) { signed int(32) focal_length_y; signed int(32) skew_factor; }

Error Box_cmin::parse(BitstreamRange& range, const orvi_security_limits*) {
  if (Error err = parse_full_box_header(range)) return err;
  if (get_version() != 0) return unsupported_version_error("cmin");
  // The flags carry the scaling as well as the layout: bits 8 to 12 hold the shift for focal
  // lengths and principal point, bits 16 to 20 the shift for the skew. Flags of 0x001E01 mean a
  // full matrix, a shift of 30 and a skew shift of 0.
  m_denominator_shift = static_cast<uint8_t>((get_flags() >> 8) & 0x1F);
  m_skew_denominator_shift = static_cast<uint8_t>((get_flags() >> 16) & 0x1F);
  m_has_full_matrix = (get_flags() & 1) != 0;
  // The denominators are powers of two up to 2^31, which a double holds exactly. With a shift of
  // 30, a stored 536870912 becomes 0.5.
  double denominator = std::ldexp(1.0, m_denominator_shift);
  double skew_denominator = std::ldexp(1.0, m_skew_denominator_shift);
  // Cleared first so that the last two entries are zero in the short form. The order is focal x,
  // principal x, principal y, focal y, skew, the same as in the file; set_relative() and write()
  // depend on it.
  m_stored = {};
  m_stored[0] = range.read32s();
  m_stored[1] = range.read32s();
  m_stored[2] = range.read32s();
  m_relative.focal_length_x = m_stored[0] / denominator;
  m_relative.principal_point_x = m_stored[1] / denominator;
  m_relative.principal_point_y = m_stored[2] / denominator;
  if (m_has_full_matrix) {
    m_stored[3] = range.read32s();
    m_stored[4] = range.read32s();
    m_relative.focal_length_y = m_stored[3] / denominator;
    // The skew has a denominator of its own, since its size may differ much from that of the other
    // values.
    m_relative.skew = m_stored[4] / skew_denominator;
  } else {
    // The short form stores one focal length, which serves for both axes, and implies no skew.
    m_relative.focal_length_y = m_relative.focal_length_x;
    m_relative.skew = 0;
  }
  return range.get_error();
}

namespace {

// The largest shift (at most 30) at which every value fits a signed 32-bit
// field.
uint8_t fitting_shift(std::initializer_list<double> values) {
  double largest = 0;
  for (double v : values) largest = std::max(largest, std::fabs(v));
  int shift = 30;
  while (shift > 0 && largest * std::ldexp(1.0, shift) >= 2147483647.0) shift--;
  return static_cast<uint8_t>(shift);
}

// Rounds to the nearest step and clamps. The clamp is needed because converting a double outside
// the int32_t range is undefined behaviour.
int32_t to_fixed(double v, uint8_t shift) {
  double scaled = std::round(v * std::ldexp(1.0, shift));
  if (scaled > 2147483647.0) return INT32_MAX;
  if (scaled < -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(scaled);
}

}  // namespace

// Keeps three views of the matrix in step: the real values, the stored integers and the flags that
// say how to read those integers. All have to change together, as write() takes the integers and
// the flags but not the real values.
void Box_cmin::set_relative(const Relative& r) {
  m_relative = r;
  m_has_full_matrix = true;
  // The skew is left out of this group so that a large skew does not cost the other values
  // precision.
  m_denominator_shift =
      fitting_shift({r.focal_length_x, r.focal_length_y, r.principal_point_x, r.principal_point_y});
  m_skew_denominator_shift = fitting_shift({r.skew});
  // With a shift of 30, a focal length of 1.2 is stored as 1288490189. m_relative keeps the
  // unrounded input, so a box read back can differ from it by half a step.
  m_stored = {to_fixed(r.focal_length_x, m_denominator_shift),
              to_fixed(r.principal_point_x, m_denominator_shift),
              to_fixed(r.principal_point_y, m_denominator_shift),
              to_fixed(r.focal_length_y, m_denominator_shift),
              to_fixed(r.skew, m_skew_denominator_shift)};
  // Replaces the whole flags field. Bit 0 announces the full matrix; two shifts of 30 give
  // 0x1E1E01.
  set_flags(1u | (uint32_t{m_denominator_shift} << 8) | (uint32_t{m_skew_denominator_shift} << 16));
}

// The relative values are fractions of the image size: horizontal ones scale with the width and
// vertical ones with the height. A principal_point_x of 0.5 at a width of 4000 becomes 2000. The
// skew is passed on unscaled.
orvi_camera_intrinsic_matrix Box_cmin::to_absolute(uint32_t width, uint32_t height) const {
  orvi_camera_intrinsic_matrix m{};
  m.focal_length_x = m_relative.focal_length_x * width;
  m.focal_length_y = m_relative.focal_length_y * height;
  m.principal_point_x = m_relative.principal_point_x * width;
  m.principal_point_y = m_relative.principal_point_y * height;
  m.skew = m_relative.skew;
  return m;
}

Error Box_cmin::write(StreamWriter& writer) const {
  size_t box_start = reserve_box_header_space(writer);
  // The stored integers are written rather than recomputed from the real values, so a parsed box
  // goes out with the same numbers and no new rounding.
  writer.write32s(m_stored[0]);
  writer.write32s(m_stored[1]);
  writer.write32s(m_stored[2]);
  // The flag tested here is the one a reader uses to decide whether two more fields follow, so the
  // body and the flags cannot disagree.
  if (get_flags() & 1) {
    writer.write32s(m_stored[3]);
    writer.write32s(m_stored[4]);
  }
  return prepend_header(writer, box_start);
}

std::string Box_cmin::dump(Indent& indent) const {
  std::ostringstream s;
  s << FullBox::dump(indent);
  s << indent << "focal_length_x: " << m_relative.focal_length_x << "\n"
    << indent << "focal_length_y: " << m_relative.focal_length_y << "\n"
    << indent << "principal_point_x: " << m_relative.principal_point_x << "\n"
    << indent << "principal_point_y: " << m_relative.principal_point_y << "\n"
    << indent << "skew: " << m_relative.skew << "\n";
  return s.str();
}

// ---------------------------------------------------------------------------
// ISO/IEC 23001-17, CameraExtrinsicMatrixProperty
//   if (flags & pos_x_present) signed int(32) pos_x;  (and y, z)
//   if (flags & orientation_present) {
//     version 0: quat_x, quat_y, quat_z as signed int(16) or, with
//                rot_large_field_size, signed int(32)
//     version 1: signed int(32) rot_yaw, rot_pitch, rot_roll }
//   if (flags & id_present) unsigned int(32) world_coordinate_system_id;

Error Box_cmex::parse(BitstreamRange& range, const orvi_security_limits*) {
  if (Error err = parse_full_box_header(range)) return err;
  if (get_version() > 1) return unsupported_version_error("cmex");
  // The flags announce each optional field, and one whose flag is clear takes no bytes and leaves
  // its member as it was. The order of the tests is the file order and must match write().
  uint32_t flags = get_flags();
  if (flags & pos_x_present) pos_x = range.read32s();
  if (flags & pos_y_present) pos_y = range.read32s();
  if (flags & pos_z_present) pos_z = range.read32s();
  if (flags & orientation_present) {
    if (get_version() == 0) {
      // One flag switches all three components between 16 and 32 bits. Only x, y and z are stored;
      // w follows from the unit length.
      bool large = (flags & rot_large_field_size) != 0;
      quat_x = large ? range.read32s() : range.read16s();
      quat_y = large ? range.read32s() : range.read16s();
      quat_z = large ? range.read32s() : range.read16s();
      // Fixed point with 1.0 at 2^30 in the large form and at 2^14 in the small one, so a 16-bit
      // 16384 stands for 1.0.
      double scale = large ? std::ldexp(1.0, -30) : std::ldexp(1.0, -14);
      double x = quat_x * scale, y = quat_y * scale, z = quat_z * scale;
      // w is later taken as the root of 1 minus this sum, which has no real value above 1. The
      // small margin lets rounding pass: (16384, 1, 0) exceeds 1 by about 3.7e-9 and is accepted,
      // while (16384, 16384, 0) gives 2 and is refused.
      if (x * x + y * y + z * z > 1.0 + 1e-6) {
        return Error(orvi_error_Invalid_input, orvi_suberror_Unsupported_field_value,
                     "cmex: the orientation quaternion is longer than 1");
      }
    } else {
      // Version 1 stores three angles in place of the quaternion, and the large-field flag plays
      // no part in it.
      rot_yaw = range.read32s();
      rot_pitch = range.read32s();
      rot_roll = range.read32s();
    }
  }
  if (flags & id_present) world_coordinate_system_id = range.read32();
  return range.get_error();
}

Error Box_cmex::write(StreamWriter& writer) const {
  size_t box_start = reserve_box_header_space(writer);
  // Flags and version steer the layout as they do in parse(), so they have to be set before this
  // call; a member whose flag is clear is not written.
  uint32_t flags = get_flags();
  if (flags & pos_x_present) writer.write32s(pos_x);
  if (flags & pos_y_present) writer.write32s(pos_y);
  if (flags & pos_z_present) writer.write32s(pos_z);
  if (flags & orientation_present) {
    if (get_version() == 0) {
      if (flags & rot_large_field_size) {
        writer.write32s(quat_x);
        writer.write32s(quat_y);
        writer.write32s(quat_z);
      } else {
        writer.write16s(static_cast<int16_t>(quat_x));
        writer.write16s(static_cast<int16_t>(quat_y));
        writer.write16s(static_cast<int16_t>(quat_z));
      }
    } else {
      writer.write32s(rot_yaw);
      writer.write32s(rot_pitch);
      writer.write32s(rot_roll);
    }
  }
  if (flags & id_present) writer.write32(world_coordinate_system_id);
  return prepend_header(writer, box_start);
}

// Returns the rotation as nine values, row by row. Both versions end in this one form, so a caller
// need not know how the orientation was stored.
std::array<double, 9> Box_cmex::rotation_matrix() const {
  // Starts as the identity, which is the answer for a box without an orientation.
  std::array<double, 9> r{1, 0, 0, 0, 1, 0, 0, 0, 1};
  if (!(get_flags() & orientation_present)) return r;
  if (get_version() == 0) {
    // The scale has to match the one in parse(), where the length check used it.
    double scale =
        (get_flags() & rot_large_field_size) ? std::ldexp(1.0, -30) : std::ldexp(1.0, -14);
    double x = quat_x * scale, y = quat_y * scale, z = quat_z * scale;
    // The root is taken as non-negative, which loses nothing because a quaternion and its negative
    // describe the same rotation. The clamp at 0 catches sums that lie just above 1 within the
    // tolerance of parse(), where the root would be NaN.
    double w = std::sqrt(std::max(0.0, 1.0 - x * x - y * y - z * z));
    // Standard matrix of a unit quaternion. A 16-bit quat_z of 11585 gives z and w of about
    // 0.7071, so the first row is close to 0, -1, 0: a quarter turn about z.
    r = {1 - 2 * (y * y + z * z), 2 * (x * y - z * w),     2 * (x * z + y * w),
         2 * (x * y + z * w),     1 - 2 * (x * x + z * z), 2 * (y * z - x * w),
         2 * (x * z - y * w),     2 * (y * z + x * w),     1 - 2 * (x * x + y * y)};
    return r;
  }
  // The angles are in degrees with 16 fractional bits, so 90 degrees is stored as 90 * 65536 =
  // 5898240.
  const double to_radians = 3.14159265358979323846 / 180.0 / 65536.0;
  // a, b and c are yaw, pitch and roll in radians. The product applies roll first and yaw last,
  // and swapping the factors would give a different rotation. A yaw of 90 degrees alone yields the
  // rows 0, -1, 0 and 1, 0, 0 and 0, 0, 1, up to rounding.
  double a = rot_yaw * to_radians, b = rot_pitch * to_radians, c = rot_roll * to_radians;
  double ca = std::cos(a), sa = std::sin(a), cb = std::cos(b), sb = std::sin(b);
  double cc = std::cos(c), sc = std::sin(c);
  // Rz(yaw) * Ry(pitch) * Rx(roll)
  r = {ca * cb,
       ca * sb * sc - sa * cc,
       ca * sb * cc + sa * sc,
       sa * cb,
       sa * sb * sc + ca * cc,
       sa * sb * cc - ca * sc,
       -sb,
       cb * sc,
       cb * cc};
  return r;
}

std::string Box_cmex::dump(Indent& indent) const {
  std::ostringstream s;
  s << FullBox::dump(indent);
  // Prints what the flags announce, in stored units: the numbers are the raw integers of the box,
  // not the scaled quaternion or degrees.
  uint32_t flags = get_flags();
  if (flags & pos_x_present) s << indent << "pos_x: " << pos_x << "\n";
  if (flags & pos_y_present) s << indent << "pos_y: " << pos_y << "\n";
  if (flags & pos_z_present) s << indent << "pos_z: " << pos_z << "\n";
  if (flags & orientation_present) {
    if (get_version() == 0) {
      s << indent << "quaternion: " << quat_x << ", " << quat_y << ", " << quat_z << "\n";
    } else {
      s << indent << "yaw, pitch, roll: " << rot_yaw << ", " << rot_pitch << ", " << rot_roll
        << "\n";
    }
  }
  if (flags & id_present) {
    s << indent << "world_coordinate_system_id: " << world_coordinate_system_id << "\n";
  }
  return s.str();
}

}  // namespace orvi
