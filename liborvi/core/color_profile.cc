/*
 * Turns the numeric codes of an nclx colour profile into usable numbers: chromaticities of the
 * primaries, luma weights Kr and Kb, and the coefficients that convert between YCbCr and RGB. Both
 * coefficient builders start from the double-precision get_Kr_Kb, which consults the primaries
 * table only for the chromaticity-derived matrices, and they narrow to float as the last step. The
 * nclx class parses and writes its codes unchanged; undefined codes are replaced only when a
 * public record is filled. ICC profiles are carried as bytes that nothing here interprets.
 */
#include "core/color_profile.h"

#include <new>
#include <sstream>

namespace orvi {

// ---------------------------------------------------------------------------
// ICC profiles

std::string color_profile_raw::dump(Indent& indent) const {
  std::ostringstream sstr;
  sstr << indent << "profile size: " << m_data.size() << "\n";
  return sstr.str();
}

Error color_profile_raw::write(StreamWriter& writer) const {
  // Only the payload is passed on; m_type is not part of what is written here.
  writer.write(m_data);
  return Error::Ok;
}

// ---------------------------------------------------------------------------
// Primaries and matrix coefficients

namespace {

// CIE x,y pairs in double, so that weights derived from them are rounded only once. The order is
// green, blue, red, white, and the positional initialisers below depend on it.
struct PrimariesEntry {
  uint16_t idx;
  double gx, gy, bx, by, rx, ry, wx, wy;
};

constexpr double D65x = 0.3127, D65y = 0.3290;
// White point of standard illuminant C.
constexpr double Cx = 0.310, Cy = 0.316;

// Codes have gaps (12 is followed by 22), so rows are found by idx, not by position. A code
// without a row, such as 2, counts as undefined.
const PrimariesEntry kPrimaries[] = {
    {1, 0.300, 0.600, 0.150, 0.060, 0.640, 0.330, D65x, D65y},
    {4, 0.21, 0.71, 0.14, 0.08, 0.67, 0.33, Cx, Cy},
    {5, 0.29, 0.60, 0.15, 0.06, 0.64, 0.33, D65x, D65y},
    {6, 0.310, 0.595, 0.155, 0.070, 0.630, 0.340, D65x, D65y},
    {7, 0.310, 0.595, 0.155, 0.070, 0.630, 0.340, D65x, D65y},
    {8, 0.243, 0.692, 0.145, 0.049, 0.681, 0.319, Cx, Cy},
    {9, 0.170, 0.797, 0.131, 0.046, 0.708, 0.292, D65x, D65y},
    {10, 0.0, 1.0, 0.0, 0.0, 1.0, 0.0, 1.0 / 3.0, 1.0 / 3.0},
    {11, 0.265, 0.690, 0.150, 0.060, 0.680, 0.320, 0.314, 0.351},
    {12, 0.265, 0.690, 0.150, 0.060, 0.680, 0.320, D65x, D65y},
    {22, 0.295, 0.605, 0.155, 0.077, 0.630, 0.340, D65x, D65y},
};

const PrimariesEntry* find_primaries(uint16_t idx) {
  for (const PrimariesEntry& e : kPrimaries) {
    if (e.idx == idx) return &e;
  }
  // Null means no such row; callers test for it or pass it on to derive_Kr_Kb, which accepts it.
  return nullptr;
}

}  // namespace

primaries get_colour_primaries(uint16_t primaries_idx) {
  // For an unknown code this goes back as constructed: defined is false and the coordinates are
  // zero.
  primaries p;
  if (const PrimariesEntry* e = find_primaries(primaries_idx)) {
    p.defined = true;
    p.greenX = static_cast<float>(e->gx);
    p.greenY = static_cast<float>(e->gy);
    p.blueX = static_cast<float>(e->bx);
    p.blueY = static_cast<float>(e->by);
    p.redX = static_cast<float>(e->rx);
    p.redY = static_cast<float>(e->ry);
    p.whiteX = static_cast<float>(e->wx);
    p.whiteY = static_cast<float>(e->wy);
  }
  return p;
}

Kr_Kb Kr_Kb::defaults() {
  // BT.601
  Kr_Kb kr_kb;
  kr_kb.Kr = 0.299f;
  kr_kb.Kb = 0.114f;
  return kr_kb;
}

namespace {

// Luma weights of the primaries (chromaticity-derived matrices).
bool derive_Kr_Kb(const PrimariesEntry* p, double* kr_out, double* kb_out) {
  // A failed lookup ends like unusable geometry: false, with both outputs untouched.
  if (!p) return false;

  const double xr = p->rx, yr = p->ry, xg = p->gx, yg = p->gy;
  const double xb = p->bx, yb = p->by, xw = p->wx, yw = p->wy;
  // Chromaticities satisfy x + y + z = 1, so z follows from the other two.
  const double zr = 1 - (xr + yr), zg = 1 - (xg + yg), zb = 1 - (xb + yb), zw = 1 - (xw + yw);

  // This is yw times the determinant of the matrix of primaries. It is zero when the three
  // primaries lie on one line or the white point has yw = 0, and then no weights exist.
  const double denom =
      yw * (xr * (yg * zb - yb * zg) + xg * (yb * zr - yr * zb) + xb * (yr * zg - yg * zr));
  if (denom == 0) return false;

  // Cramer's rule gives the amounts of red and blue that add up with green to the white point at Y
  // = 1; multiplied by yr and yb they become luma weights. Row 1 gives kr = 0.2126 and kb =
  // 0.0722.
  const double kr =
      yr * (xw * (yg * zb - yb * zg) + yw * (xb * zg - xg * zb) + zw * (xg * yb - xb * yg)) / denom;
  const double kb =
      yb * (xw * (yr * zg - yg * zr) + yw * (xg * zr - xr * zg) + zw * (xr * yg - xg * yr)) / denom;
  // Written as a negated condition so that NaN is rejected too. It also keeps 1 - kr - kb above
  // zero, which the YCbCr to RGB coefficients divide by. Row 10 fails here, because its red has y
  // = 0 and so kr = 0.
  if (!(kr > 0 && kb > 0 && kr + kb < 1)) return false;

  *kr_out = kr;
  *kb_out = kb;
  return true;
}

}  // namespace

void get_Kr_Kb(uint16_t matrix_coefficients_idx, uint16_t primaries_idx, double* Kr, double* Kb) {
  // BT.601 unless the matrix says otherwise
  double kr = 0.299, kb = 0.114;

  switch (matrix_coefficients_idx) {
    case 1:
      kr = 0.2126;
      kb = 0.0722;
      break;
    case 4:
      kr = 0.30;
      kb = 0.11;
      break;
    case 5:
    case 6:
      break;
    case 7:
      kr = 0.212;
      kb = 0.087;
      break;
    case 9:
    case 10:
      kr = 0.2627;
      kb = 0.0593;
      break;
    case 12:
    case 13:
      // The result can be ignored: on failure kr and kb keep the BT.601 values set above. Matrix
      // 12 with primaries 1 gives 0.2126 and 0.0722, with primaries 2 it stays at 0.299 and 0.114.
      derive_Kr_Kb(find_primaries(primaries_idx), &kr, &kb);
      break;
    // Codes such as 0, 2 and 8 also end with the BT.601 weights, so the result does not show
    // whether the code was recognised.
    default:
      break;
  }
  *Kr = kr;
  *Kb = kb;
}

Kr_Kb get_Kr_Kb(uint16_t matrix_coefficients_idx, uint16_t primaries_idx) {
  double kr, kb;
  get_Kr_Kb(matrix_coefficients_idx, primaries_idx, &kr, &kb);
  Kr_Kb result;
  result.Kr = static_cast<float>(kr);
  result.Kb = static_cast<float>(kb);
  return result;
}

YCbCr_to_RGB_coefficients YCbCr_to_RGB_coefficients::defaults() {
  YCbCr_to_RGB_coefficients coeffs;
  coeffs.defined = true;
  // Same values as matrix 6 yields: 2 * (1 - 0.299) = 1.402 and 2 * (1 - 0.114) = 1.772.
  coeffs.r_cr = 1.402f;
  coeffs.g_cb = -0.344136f;
  coeffs.g_cr = -0.714136f;
  coeffs.b_cb = 1.772f;
  return coeffs;
}

YCbCr_to_RGB_coefficients get_YCbCr_to_RGB_coefficients(uint16_t matrix_coefficients_idx,
                                                        uint16_t primaries_idx) {
  double kr, kb;
  get_Kr_Kb(matrix_coefficients_idx, primaries_idx, &kr, &kb);
  const double kg = 1 - kr - kb;

  YCbCr_to_RGB_coefficients coeffs;
  coeffs.defined = true;
  // Inverts Cr = (R - Y) / (2 * (1 - kr)) and the matching Cb; the green terms come from solving Y
  // = kr*R + kg*G + kb*B for G. BT.709 gives 1.5748, -0.1873, -0.4681 and 1.8556.
  coeffs.r_cr = static_cast<float>(2 * (1 - kr));
  coeffs.g_cb = static_cast<float>(-2 * kb * (1 - kb) / kg);
  coeffs.g_cr = static_cast<float>(-2 * kr * (1 - kr) / kg);
  coeffs.b_cb = static_cast<float>(2 * (1 - kb));
  return coeffs;
}

RGB_to_YCbCr_coefficients RGB_to_YCbCr_coefficients::defaults() {
  // Matrix 6 never looks at the primaries, so the 2 has no effect.
  return get_RGB_to_YCbCr_coefficients(6, 2);  // BT.601
}

RGB_to_YCbCr_coefficients get_RGB_to_YCbCr_coefficients(uint16_t matrix_coefficients_idx,
                                                        uint16_t primaries_idx) {
  double kr, kb;
  get_Kr_Kb(matrix_coefficients_idx, primaries_idx, &kr, &kb);
  const double kg = 1 - kr - kb;

  RGB_to_YCbCr_coefficients coeffs;
  coeffs.defined = true;
  coeffs.c[0][0] = static_cast<float>(kr);
  coeffs.c[0][1] = static_cast<float>(kg);
  coeffs.c[0][2] = static_cast<float>(kb);
  // Each chroma row sums to zero, so grey gives no chroma. For BT.601 the Cb row is -0.1687,
  // -0.3313, 0.5. The 0.5 is exact, since (1 - kb) / (2 * (1 - kb)) cancels.
  coeffs.c[1][0] = static_cast<float>(-kr / (2 * (1 - kb)));
  coeffs.c[1][1] = static_cast<float>(-kg / (2 * (1 - kb)));
  coeffs.c[1][2] = 0.5f;
  coeffs.c[2][0] = 0.5f;
  coeffs.c[2][1] = static_cast<float>(-kg / (2 * (1 - kr)));
  coeffs.c[2][2] = static_cast<float>(-kb / (2 * (1 - kr)));
  return coeffs;
}

// ---------------------------------------------------------------------------
// nclx

void color_profile_nclx::set_sRGB_defaults() {
  m_colour_primaries = 1;
  m_transfer_characteristics = 13;
  // The matrix stays BT.601 although the primaries are those of BT.709, so one cannot be inferred
  // from the other.
  m_matrix_coefficients = 6;
  m_full_range_flag = true;
}

void color_profile_nclx::set_undefined() {
  m_colour_primaries = 2;
  m_transfer_characteristics = 2;
  m_matrix_coefficients = 2;
  m_full_range_flag = true;
}

Error color_profile_nclx::parse(BitstreamRange& range) {
  // The members are overwritten before the range's error is examined, so a failed parse does not
  // preserve the earlier profile.
  m_colour_primaries = range.read16();
  m_transfer_characteristics = range.read16();
  m_matrix_coefficients = range.read16();
  // Only the top bit counts. The other seven are dropped, so 0xFF is read as full range and
  // written back as 0x80.
  m_full_range_flag = (range.read8() & 0x80) != 0;
  return range.get_error();
}

Error color_profile_nclx::write(StreamWriter& writer) const {
  writer.write16(m_colour_primaries);
  writer.write16(m_transfer_characteristics);
  writer.write16(m_matrix_coefficients);
  writer.write8(m_full_range_flag ? 0x80 : 0x00);
  return Error::Ok;
}

std::string color_profile_nclx::dump(Indent& indent) const {
  std::ostringstream sstr;
  sstr << indent << "colour_primaries: " << m_colour_primaries << "\n"
       << indent << "transfer_characteristics: " << m_transfer_characteristics << "\n"
       << indent << "matrix_coefficients: " << m_matrix_coefficients << "\n"
       << indent << "full_range_flag: " << (m_full_range_flag ? 1 : 0) << "\n";
  return sstr.str();
}

orvi_color_profile_nclx* color_profile_nclx::alloc_nclx_color_profile() {
  auto* profile = new (std::nothrow) orvi_color_profile_nclx{};
  if (!profile) return nullptr;

  // A default-constructed profile supplies the sRGB values, so a new record is complete before the
  // caller touches it.
  color_profile_nclx defaults;
  defaults.fill_nclx_record(profile);
  return profile;
}

void color_profile_nclx::free_nclx_color_profile(orvi_color_profile_nclx* profile) {
  delete profile;
}

bool nclx_colour_primaries_defined(uint16_t primaries_idx) {
  // Code 2 has no table row and gives false, but fill_nclx_record then substitutes 2, so it
  // survives.
  return get_colour_primaries(primaries_idx).defined;
}

bool nclx_transfer_characteristics_defined(uint16_t tc) {
  // 0 and 3 are reserved, codes above 18 are not defined.
  return tc != 0 && tc != 3 && tc <= 18;
}

bool nclx_matrix_coefficients_defined(uint16_t mc) {
  // 3 is reserved, codes above 14 are not defined.
  return mc != 3 && mc <= 14;
}

void color_profile_nclx::fill_nclx_record(orvi_color_profile_nclx* out) const {
  constexpr uint16_t unspecified = 2;
  out->version = 1;
  out->color_primaries = static_cast<orvi_color_primaries>(
      nclx_colour_primaries_defined(m_colour_primaries) ? m_colour_primaries : unspecified);
  out->transfer_characteristics = static_cast<orvi_transfer_characteristics>(
      nclx_transfer_characteristics_defined(m_transfer_characteristics) ? m_transfer_characteristics
                                                                        : unspecified);
  out->matrix_coefficients = static_cast<orvi_matrix_coefficients>(
      nclx_matrix_coefficients_defined(m_matrix_coefficients) ? m_matrix_coefficients
                                                              : unspecified);
  out->full_range_flag = m_full_range_flag ? 1 : 0;
  // Has to come after color_primaries is set, because the chromaticities are looked up from the
  // record, after any substitution.
  set_nclx_record_chromaticities(out);
}

void color_profile_nclx::set_nclx_record_chromaticities(orvi_color_profile_nclx* out) {
  // The orvi:: prefix is needed: inside the class the getter of the same name hides the free
  // function.
  primaries p = orvi::get_colour_primaries(static_cast<uint16_t>(out->color_primaries));
  out->color_primary_red_x = p.redX;
  out->color_primary_red_y = p.redY;
  out->color_primary_green_x = p.greenX;
  out->color_primary_green_y = p.greenY;
  out->color_primary_blue_x = p.blueX;
  out->color_primary_blue_y = p.blueY;
  out->color_primary_white_x = p.whiteX;
  out->color_primary_white_y = p.whiteY;
}

Error color_profile_nclx::get_nclx_color_profile(orvi_color_profile_nclx** out) const {
  if (out == nullptr) {
    return Error(orvi_error_Usage_error, orvi_suberror_Null_pointer_argument,
                 "No place for the nclx profile given");
  }
  *out = alloc_nclx_color_profile();
  if (*out == nullptr) {
    return Error(orvi_error_Memory_allocation_error, orvi_suberror_Unspecified,
                 "Cannot allocate an nclx profile");
  }
  // Replaces the sRGB defaults that the allocation filled in.
  fill_nclx_record(*out);
  return Error::Ok;
}

void color_profile_nclx::set_from_orvi_color_profile_nclx(const orvi_color_profile_nclx* nclx) {
  if (!nclx) return;
  // Only codes and the range flag are taken; the record's chromaticities are ignored. A code that
  // was replaced by 2 in the record comes back as 2.
  m_colour_primaries = static_cast<uint16_t>(nclx->color_primaries);
  m_transfer_characteristics = static_cast<uint16_t>(nclx->transfer_characteristics);
  m_matrix_coefficients = static_cast<uint16_t>(nclx->matrix_coefficients);
  m_full_range_flag = nclx->full_range_flag != 0;
}

}  // namespace orvi
