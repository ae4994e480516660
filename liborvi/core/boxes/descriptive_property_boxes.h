// Descriptive item properties: user description, TAI clock information and
// timestamps, pixel aspect ratio, HDR light levels and the camera matrices.
#ifndef LIBORVI_CORE_BOXES_DESCRIPTIVE_PROPERTY_BOXES_H
#define LIBORVI_CORE_BOXES_DESCRIPTIVE_PROPERTY_BOXES_H

#include <array>
#include <cstdint>
#include <string>

#include "core/boxes/box.h"
#include "liborvi/orvi.h"

namespace orvi {

// ISO/IEC 23008-12, 6.5.20: user description.
class Box_udes : public FullBox {
 public:
  Box_udes() { set_short_type(fourcc("udes")); }
  std::string dump(Indent&) const override;
  Error write(StreamWriter& writer) const override;
  parse_error_fatality get_parse_error_fatality() const override {
    return parse_error_fatality::optional;
  }

  std::string lang, name, description, tags;

 protected:
  Error parse(BitstreamRange& range, const orvi_security_limits*) override;
};

// ISO/IEC 23001-17, TAI clock information.
class Box_taic : public FullBox {
 public:
  Box_taic() { set_short_type(fourcc("taic")); }
  std::string dump(Indent&) const override;
  Error write(StreamWriter& writer) const override;
  parse_error_fatality get_parse_error_fatality() const override {
    return parse_error_fatality::optional;
  }

  uint64_t time_uncertainty = UINT64_MAX;
  uint32_t clock_resolution = 0;
  int32_t clock_drift_rate = INT32_MAX;
  uint8_t clock_type = 0;  // 2 bits

 protected:
  Error parse(BitstreamRange& range, const orvi_security_limits*) override;
};

// ISO/IEC 23001-17, TAI timestamp of an item.
class Box_itai : public FullBox {
 public:
  Box_itai() { set_short_type(fourcc("itai")); }
  std::string dump(Indent&) const override;
  Error write(StreamWriter& writer) const override;
  parse_error_fatality get_parse_error_fatality() const override {
    return parse_error_fatality::optional;
  }

  uint64_t tai_timestamp = 0;
  bool synchronization_state = false;
  bool timestamp_generation_failure = false;
  bool timestamp_is_modified = false;

  orvi_tai_timestamp_packet to_packet() const {
    orvi_tai_timestamp_packet p{};
    p.version = 1;
    p.tai_timestamp = tai_timestamp;
    p.synchronization_state = synchronization_state;
    p.timestamp_generation_failure = timestamp_generation_failure;
    p.timestamp_is_modified = timestamp_is_modified;
    return p;
  }

 protected:
  Error parse(BitstreamRange& range, const orvi_security_limits*) override;
};

// ISO/IEC 14496-12, 12.1.4: pixel aspect ratio.
class Box_pasp : public Box {
 public:
  Box_pasp() { set_short_type(fourcc("pasp")); }
  std::string dump(Indent&) const override;
  Error write(StreamWriter& writer) const override;
  parse_error_fatality get_parse_error_fatality() const override {
    return parse_error_fatality::optional;
  }

  uint32_t h_spacing = 1;
  uint32_t v_spacing = 1;

 protected:
  Error parse(BitstreamRange& range, const orvi_security_limits*) override;
};

// ISO/IEC 23008-12, 6.5.x (ISO/IEC 23000-22 HDR): content light level.
class Box_clli : public Box {
 public:
  Box_clli() { set_short_type(fourcc("clli")); }
  std::string dump(Indent&) const override;
  Error write(StreamWriter& writer) const override;
  parse_error_fatality get_parse_error_fatality() const override {
    return parse_error_fatality::optional;
  }

  orvi_content_light_level clli{};

 protected:
  Error parse(BitstreamRange& range, const orvi_security_limits*) override;
};

// ISO/IEC 23008-12 (ISO/IEC 23000-22 HDR): mastering display colour volume.
class Box_mdcv : public Box {
 public:
  Box_mdcv() { set_short_type(fourcc("mdcv")); }
  std::string dump(Indent&) const override;
  Error write(StreamWriter& writer) const override;
  parse_error_fatality get_parse_error_fatality() const override {
    return parse_error_fatality::optional;
  }

  orvi_mastering_display_colour_volume mdcv{};

 protected:
  Error parse(BitstreamRange& range, const orvi_security_limits*) override;
};

// ISO/IEC 23001-17, camera intrinsic matrix. The values are stored as
// fixed-point fractions of the image width (x, focal length x, skew) and
// height (y, focal length y); flags bits 8-12 give the denominator shift of
// the first values, bits 16-20 that of the skew, bit 0 that focal length y
// and skew are present.
class Box_cmin : public FullBox {
 public:
  Box_cmin() { set_short_type(fourcc("cmin")); }
  std::string dump(Indent&) const override;
  Error write(StreamWriter& writer) const override;
  parse_error_fatality get_parse_error_fatality() const override {
    return parse_error_fatality::optional;
  }

  // Relative to the image size.
  struct Relative {
    double focal_length_x = 0, principal_point_x = 0, principal_point_y = 0;
    double focal_length_y = 0, skew = 0;
  };

  const Relative& get_relative() const { return m_relative; }
  // Chooses the fixed-point precision that fits the values.
  void set_relative(const Relative& r);
  orvi_camera_intrinsic_matrix to_absolute(uint32_t width, uint32_t height) const;

 protected:
  Error parse(BitstreamRange& range, const orvi_security_limits*) override;

 private:
  Relative m_relative;
  uint8_t m_denominator_shift = 0;
  uint8_t m_skew_denominator_shift = 0;
  bool m_has_full_matrix = true;
  std::array<int32_t, 5> m_stored{};
};

// ISO/IEC 23001-17, camera extrinsic matrix. Flags: bit 0-2 position x/y/z
// present, bit 3 orientation present, bit 4 32-bit orientation fields, bit 5
// world coordinate system id present. Version 0 stores the orientation as a
// unit quaternion (x, y, z; 2^-14 or 2^-30 units), version 1 as Euler angles
// (yaw, pitch, roll, 32 bits each, 2^-16 degree units).
class Box_cmex : public FullBox {
 public:
  Box_cmex() { set_short_type(fourcc("cmex")); }
  std::string dump(Indent&) const override;
  Error write(StreamWriter& writer) const override;
  void derive_box_version() override {}
  parse_error_fatality get_parse_error_fatality() const override {
    return parse_error_fatality::optional;
  }

  static constexpr uint32_t pos_x_present = 0x01;
  static constexpr uint32_t pos_y_present = 0x02;
  static constexpr uint32_t pos_z_present = 0x04;
  static constexpr uint32_t orientation_present = 0x08;
  static constexpr uint32_t rot_large_field_size = 0x10;
  static constexpr uint32_t id_present = 0x20;

  int32_t pos_x = 0, pos_y = 0, pos_z = 0;
  // version 0
  int32_t quat_x = 0, quat_y = 0, quat_z = 0;
  // version 1
  int32_t rot_yaw = 0, rot_pitch = 0, rot_roll = 0;
  uint32_t world_coordinate_system_id = 0;

  // Row-major rotation matrix; the identity without orientation.
  std::array<double, 9> rotation_matrix() const;

 protected:
  Error parse(BitstreamRange& range, const orvi_security_limits*) override;
};

}  // namespace orvi

#endif
