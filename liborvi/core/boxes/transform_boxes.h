// The transformative item properties: rotation, mirroring and the clean
// aperture with its exact fractions.
#ifndef LIBORVI_CORE_BOXES_TRANSFORM_BOXES_H
#define LIBORVI_CORE_BOXES_TRANSFORM_BOXES_H

#include <cstdint>

#include "core/boxes/box.h"

namespace orvi {

class Box_irot : public Box {
 public:
  Box_irot() { set_short_type(fourcc("irot")); }
  std::string dump(Indent&) const override;
  Error write(StreamWriter& writer) const override;
  bool is_transformative_property() const override { return true; }

  // counter-clockwise, 0, 90, 180 or 270
  int get_rotation_ccw() const { return m_rotation; }
  // Stores the value unchecked; write() refuses one such as 45.
  void set_rotation_ccw(int rot) { m_rotation = rot; }

 protected:
  Error parse(BitstreamRange& range, const orvi_security_limits*) override;

 private:
  int m_rotation = 0;
};

class Box_imir : public Box {
 public:
  Box_imir() { set_short_type(fourcc("imir")); }
  std::string dump(Indent&) const override;
  Error write(StreamWriter& writer) const override;
  bool is_transformative_property() const override { return true; }

  orvi_transform_mirror_direction get_mirror_direction() const { return m_axis; }
  void set_mirror_direction(orvi_transform_mirror_direction dir) { m_axis = dir; }

 protected:
  Error parse(BitstreamRange& range, const orvi_security_limits*) override;

 private:
  orvi_transform_mirror_direction m_axis = orvi_transform_mirror_direction_vertical;
};

// An exact ratio of two signed 32-bit numbers. The constructor keeps them as given, so a clap box
// read with 200/2 is written back with 200/2; arithmetic results are reduced.
struct Fraction {
  int32_t numerator = 0;
  // Starts at 1, so a default fraction is a valid 0; a denominator of 0 marks an invalid result.
  int32_t denominator = 1;

  Fraction() = default;
  Fraction(int32_t num, int32_t den) : numerator(num), denominator(den) {}
  Fraction operator+(const Fraction&) const;
  Fraction operator-(const Fraction&) const;
  Fraction operator+(int) const;
  Fraction operator-(int) const;
  Fraction operator/(int) const;
  int32_t round_down() const;
  int32_t round_up() const;
  int32_t round() const;
  bool is_valid() const { return denominator != 0; }
};

// Holds the clean aperture as a size and an offset between centres. The image size is not part of
// the box, so each edge method takes it as an argument.
class Box_clap : public Box {
 public:
  Box_clap() { set_short_type(fourcc("clap")); }
  std::string dump(Indent&) const override;
  Error write(StreamWriter& writer) const override;
  bool is_transformative_property() const override { return true; }

  // First and last columns and rows are inclusive and not clipped to the image, so they can be
  // negative or lie beyond it.
  int left_rounded(uint32_t image_width) const;
  int right_rounded(uint32_t image_width) const;
  int top_rounded(uint32_t image_height) const;
  int bottom_rounded(uint32_t image_height) const;
  int get_width_rounded() const;
  int get_height_rounded() const;

  // The image size only enters the offsets, so the edge methods need the same one to give matching
  // positions.
  void set(uint32_t clap_width, uint32_t clap_height, uint32_t image_width, uint32_t image_height);

 protected:
  Error parse(BitstreamRange& range, const orvi_security_limits*) override;

 private:
  // All four start as 0/1, an empty aperture, until set() or parse() fills them.
  Fraction m_clean_aperture_width;
  Fraction m_clean_aperture_height;
  Fraction m_horizontal_offset;
  Fraction m_vertical_offset;
};

}  // namespace orvi

#endif
