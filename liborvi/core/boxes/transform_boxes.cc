/*
 * Reads, writes and prints the rotation, mirror and clean-aperture item properties, and supplies
 * the fraction arithmetic that the last of them needs. Each write() checks the members before it
 * emits a byte, because the setters can leave values that cannot be stored. Arithmetic results
 * pass through one helper that reduces and range-checks them, and an invalid fraction stays
 * invalid through further arithmetic. The aperture's pixel edges are computed on demand from the
 * stored fractions and an image size, so they follow whatever parse() or set() stored last.
 */
#include "core/boxes/transform_boxes.h"

#include <climits>
#include <sstream>

#include "core/boxes/box_helpers.h"

namespace orvi {

namespace {

BoxRegistrar<Box_irot> reg_irot(fourcc("irot"));
BoxRegistrar<Box_imir> reg_imir(fourcc("imir"));
BoxRegistrar<Box_clap> reg_clap(fourcc("clap"));

}  // namespace

// ---------------------------------------------------------------------------
// irot, imir

Error Box_irot::parse(BitstreamRange& range, const orvi_security_limits*) {
  // Only the low two bits count, so the result is one of the four valid angles: 0x07 & 0x03 is 3,
  // which gives 270.
  m_rotation = (range.read8() & 0x03) * 90;
  return range.get_error();
}

Error Box_irot::write(StreamWriter& writer) const {
  // Checked before the header space is reserved, so a refused box leaves the writer untouched. The
  // division by 90 below is then exact: 270 is stored as 3.
  if (m_rotation != 0 && m_rotation != 90 && m_rotation != 180 && m_rotation != 270) {
    return usage_error("Rotation of " + std::to_string(m_rotation) +
                       " degrees; only 0, 90, 180 and 270 can be stored");
  }
  size_t box_start = reserve_box_header_space(writer);
  writer.write8(static_cast<uint8_t>(m_rotation / 90));
  return prepend_header(writer, box_start);
}

std::string Box_irot::dump(Indent& indent) const {
  std::ostringstream sstr;
  sstr << Box::dump(indent);
  sstr << indent << "rotation: " << m_rotation << " degrees\n";
  return sstr.str();
}

Error Box_imir::parse(BitstreamRange& range, const orvi_security_limits*) {
  m_axis = (range.read8() & 1) ? orvi_transform_mirror_direction_horizontal
                               : orvi_transform_mirror_direction_vertical;
  return range.get_error();
}

Error Box_imir::write(StreamWriter& writer) const {
  // Without this test, a value that is neither direction would be written as 0, the code for
  // vertical.
  if (m_axis != orvi_transform_mirror_direction_vertical &&
      m_axis != orvi_transform_mirror_direction_horizontal) {
    return usage_error("Invalid mirror direction");
  }
  size_t box_start = reserve_box_header_space(writer);
  writer.write8(m_axis == orvi_transform_mirror_direction_horizontal ? 1 : 0);
  return prepend_header(writer, box_start);
}

std::string Box_imir::dump(Indent& indent) const {
  std::ostringstream sstr;
  sstr << Box::dump(indent);
  sstr << indent << "mirror direction: "
       << (m_axis == orvi_transform_mirror_direction_horizontal ? "horizontal" : "vertical")
       << "\n";
  return sstr.str();
}

// ---------------------------------------------------------------------------
// Fraction: computed in 128 bits and reduced; a result that does not fit
// 32 bits, or a division by zero, gives an invalid fraction (denominator 0).

namespace {

using i128 = __int128;

i128 abs128(i128 v) { return v < 0 ? -v : v; }

// Euclid's algorithm on magnitudes. For 100 and 2 the first remainder is 0 and the result is 2;
// for 0 and d it is d, so a zero numerator reduces to 0/1.
i128 gcd128(i128 a, i128 b) {
  a = abs128(a);
  b = abs128(b);
  while (b != 0) {
    i128 t = a % b;
    a = b;
    b = t;
  }
  return a;
}

Fraction make_fraction(i128 num, i128 den) {
  if (den == 0) return Fraction(0, 0);
  // The sign moves to the numerator, so the range test below needs no lower bound for the
  // denominator.
  if (den < 0) {
    num = -num;
    den = -den;
  }
  // Reduction comes before the range test, so a large intermediate can still fit: 2^31/2 becomes
  // 2^30/1.
  i128 g = gcd128(num, den);
  if (g > 1) {
    num /= g;
    den /= g;
  }
  if (num < INT32_MIN || num > INT32_MAX || den > INT32_MAX) return Fraction(0, 0);
  return Fraction(static_cast<int32_t>(num), static_cast<int32_t>(den));
}

// floor(num / den) for den != 0
i128 floor_div(i128 num, i128 den) {
  if (den < 0) {
    num = -num;
    den = -den;
  }
  i128 q = num / den;
  // Integer division truncates towards zero, so a negative inexact quotient is one too high: -7 /
  // 2 gives -3 and is lowered to -4.
  if (num % den != 0 && num < 0) q--;
  return q;
}

// Saturates instead of wrapping. Even a 32-bit fraction can need it: INT32_MIN / -1 is 2^31, which
// becomes INT32_MAX.
int32_t clamp_to_int32(i128 v) {
  if (v < INT32_MIN) return INT32_MIN;
  if (v > INT32_MAX) return INT32_MAX;
  return static_cast<int32_t>(v);
}

}  // namespace

Fraction Fraction::operator+(const Fraction& b) const {
  if (!is_valid() || !b.is_valid()) return Fraction(0, 0);
  return make_fraction(
      static_cast<i128>(numerator) * b.denominator + static_cast<i128>(b.numerator) * denominator,
      static_cast<i128>(denominator) * b.denominator);
}

Fraction Fraction::operator-(const Fraction& b) const {
  if (!is_valid() || !b.is_valid()) return Fraction(0, 0);
  return make_fraction(
      static_cast<i128>(numerator) * b.denominator - static_cast<i128>(b.numerator) * denominator,
      static_cast<i128>(denominator) * b.denominator);
}

Fraction Fraction::operator+(int v) const {
  if (!is_valid()) return Fraction(0, 0);
  return make_fraction(numerator + static_cast<i128>(v) * denominator, denominator);
}

Fraction Fraction::operator-(int v) const {
  if (!is_valid()) return Fraction(0, 0);
  return make_fraction(numerator - static_cast<i128>(v) * denominator, denominator);
}

Fraction Fraction::operator/(int v) const {
  if (!is_valid() || v == 0) return Fraction(0, 0);
  return make_fraction(numerator, static_cast<i128>(denominator) * v);
}

int32_t Fraction::round_down() const {
  // An invalid fraction rounds to 0 in all three rounding methods, so a caller that must tell it
  // from a real 0 tests is_valid() first.
  if (!is_valid()) return 0;
  return clamp_to_int32(floor_div(numerator, denominator));
}

int32_t Fraction::round_up() const {
  if (!is_valid()) return 0;
  // The ceiling is the negated floor of the negated value: 7/2 gives floor(-7/2) = -4, so 4.
  // Widening first lets INT32_MIN be negated.
  return clamp_to_int32(-floor_div(-static_cast<i128>(numerator), denominator));
}

// Halves go up, not away from zero: 5/2 gives 12 / 4 = 3, while -5/2 gives -8 / 4 = -2.
int32_t Fraction::round() const {
  if (!is_valid()) return 0;
  // floor(n/d + 1/2) = floor((2n + d) / 2d)
  return clamp_to_int32(floor_div(2 * static_cast<i128>(numerator) + denominator,
                                  2 * static_cast<i128>(denominator)));
}

// ---------------------------------------------------------------------------
// clap

Error Box_clap::parse(BitstreamRange& range, const orvi_security_limits*) {
  // The fields come in the order that write() uses. The range's error is tested once after the
  // last read, and the members are assigned only after all checks, so a failed parse leaves them
  // as they were.
  const uint32_t width_num = range.read32();
  const uint32_t width_den = range.read32();
  const uint32_t height_num = range.read32();
  const uint32_t height_den = range.read32();
  const int32_t hoff_num = range.read32s();
  const uint32_t hoff_den = range.read32();
  const int32_t voff_num = range.read32s();
  const uint32_t voff_den = range.read32();
  if (range.error()) return range.get_error();

  if (width_den == 0 || height_den == 0 || hoff_den == 0 || voff_den == 0) {
    return Error(orvi_error_Invalid_input, orvi_suberror_Invalid_fractional_number,
                 "clap box has a fraction with denominator 0");
  }
  // Fraction holds signed 32-bit values, so a larger number would not survive the casts below. The
  // offset numerators are read as signed and need no such test.
  for (uint32_t v : {width_num, width_den, height_num, height_den, hoff_den, voff_den}) {
    if (v > INT32_MAX) {
      return Error(orvi_error_Invalid_input, orvi_suberror_Invalid_fractional_number,
                   "clap box has a value above 2^31 - 1");
    }
  }

  m_clean_aperture_width =
      Fraction(static_cast<int32_t>(width_num), static_cast<int32_t>(width_den));
  m_clean_aperture_height =
      Fraction(static_cast<int32_t>(height_num), static_cast<int32_t>(height_den));
  m_horizontal_offset = Fraction(hoff_num, static_cast<int32_t>(hoff_den));
  m_vertical_offset = Fraction(voff_num, static_cast<int32_t>(voff_den));
  return Error::Ok;
}

Error Box_clap::write(StreamWriter& writer) const {
  for (const Fraction* f : {&m_clean_aperture_width, &m_clean_aperture_height, &m_horizontal_offset,
                            &m_vertical_offset}) {
    // Stricter than is_valid(), since a negative denominator would be stored as an unsigned value
    // above 2^31 - 1, which parse() refuses.
    if (f->denominator <= 0) {
      return Error(orvi_error_Usage_error, orvi_suberror_Invalid_fractional_number,
                   "clap box with an invalid fraction");
    }
  }
  if (m_clean_aperture_width.numerator < 0 || m_clean_aperture_height.numerator < 0) {
    return Error(orvi_error_Usage_error, orvi_suberror_Invalid_clean_aperture,
                 "clap box with a negative size");
  }

  size_t box_start = reserve_box_header_space(writer);
  writer.write32(static_cast<uint32_t>(m_clean_aperture_width.numerator));
  writer.write32(static_cast<uint32_t>(m_clean_aperture_width.denominator));
  writer.write32(static_cast<uint32_t>(m_clean_aperture_height.numerator));
  writer.write32(static_cast<uint32_t>(m_clean_aperture_height.denominator));
  writer.write32s(m_horizontal_offset.numerator);
  writer.write32(static_cast<uint32_t>(m_horizontal_offset.denominator));
  writer.write32s(m_vertical_offset.numerator);
  writer.write32(static_cast<uint32_t>(m_vertical_offset.denominator));
  return prepend_header(writer, box_start);
}

namespace {

// floor(offset + (image_size - 1) / 2 - (aperture - 1) / 2), exactly.
int first_pixel(const Fraction& offset, const Fraction& aperture, uint32_t image_size) {
  if (!offset.is_valid() || !aperture.is_valid()) return 0;
  const i128 on = offset.numerator, od = offset.denominator;
  const i128 an = aperture.numerator, ad = aperture.denominator;
  const i128 s = static_cast<i128>(image_size) - 1;
  // common denominator 2 * od * ad
  const i128 num = 2 * on * ad + s * od * ad - (an - ad) * od;
  // With offset -50/1, aperture 100/1 and image size 200, num is -100 + 199 - 99 = 0, so the first
  // pixel is 0. The product s * od * ad can approach 2^94, which is why 64 bits would not do.
  return clamp_to_int32(floor_div(num, 2 * od * ad));
}

}  // namespace

int Box_clap::left_rounded(uint32_t image_width) const {
  return first_pixel(m_horizontal_offset, m_clean_aperture_width, image_width);
}

int Box_clap::right_rounded(uint32_t image_width) const {
  // The edge is inclusive: left 0 and width 100 give 99. A width that rounds to 0 gives left - 1.
  return clamp_to_int32(static_cast<i128>(left_rounded(image_width)) + get_width_rounded() - 1);
}

int Box_clap::top_rounded(uint32_t image_height) const {
  return first_pixel(m_vertical_offset, m_clean_aperture_height, image_height);
}

int Box_clap::bottom_rounded(uint32_t image_height) const {
  return clamp_to_int32(static_cast<i128>(top_rounded(image_height)) + get_height_rounded() - 1);
}

int Box_clap::get_width_rounded() const { return m_clean_aperture_width.round(); }

int Box_clap::get_height_rounded() const { return m_clean_aperture_height.round(); }

void Box_clap::set(uint32_t clap_width, uint32_t clap_height, uint32_t image_width,
                   uint32_t image_height) {
  // The aperture starts at the top left corner of the image.
  m_clean_aperture_width = make_fraction(clap_width, 1);
  // A size above INT32_MAX yields an invalid fraction; this method returns nothing, so write() is
  // where it is reported.
  m_clean_aperture_height = make_fraction(clap_height, 1);
  // The offset runs from the image centre to the aperture centre. Width 101 in an image of 200
  // gives -99/2, for which left_rounded() returns 0.
  m_horizontal_offset = make_fraction(static_cast<i128>(clap_width) - image_width, 2);
  m_vertical_offset = make_fraction(static_cast<i128>(clap_height) - image_height, 2);
}

std::string Box_clap::dump(Indent& indent) const {
  std::ostringstream sstr;
  sstr << Box::dump(indent);
  sstr << indent << "clean_aperture: " << m_clean_aperture_width.numerator << "/"
       << m_clean_aperture_width.denominator << " x " << m_clean_aperture_height.numerator << "/"
       << m_clean_aperture_height.denominator << "\n";
  sstr << indent << "offset: " << m_horizontal_offset.numerator << "/"
       << m_horizontal_offset.denominator << " ; " << m_vertical_offset.numerator << "/"
       << m_vertical_offset.denominator << "\n";
  return sstr.str();
}

}  // namespace orvi
