#include "core/color_profile.h"

#include <new>
#include <sstream>

// ---------------------------------------------------------------------------
// ICC profiles

std::string color_profile_raw::dump(Indent& indent) const
{
  std::ostringstream sstr;
  sstr << indent << "profile size: " << m_data.size() << "\n";
  return sstr.str();
}

Error color_profile_raw::write(StreamWriter& writer) const
{
  writer.write(m_data);
  return Error::Ok;
}

// ---------------------------------------------------------------------------
// Primaries and matrix coefficients

primaries get_colour_primaries(uint16_t primaries_idx)
{
  struct Entry
  {
    uint16_t idx;
    float gx, gy, bx, by, rx, ry, wx, wy;
  };
  constexpr float D65x = 0.3127f, D65y = 0.3290f;
  constexpr float Cx = 0.310f, Cy = 0.316f;
  static const Entry table[] = {
      {1, 0.300f, 0.600f, 0.150f, 0.060f, 0.640f, 0.330f, D65x, D65y},
      {4, 0.21f, 0.71f, 0.14f, 0.08f, 0.67f, 0.33f, Cx, Cy},
      {5, 0.29f, 0.60f, 0.15f, 0.06f, 0.64f, 0.33f, D65x, D65y},
      {6, 0.310f, 0.595f, 0.155f, 0.070f, 0.630f, 0.340f, D65x, D65y},
      {7, 0.310f, 0.595f, 0.155f, 0.070f, 0.630f, 0.340f, D65x, D65y},
      {8, 0.243f, 0.692f, 0.145f, 0.049f, 0.681f, 0.319f, Cx, Cy},
      {9, 0.170f, 0.797f, 0.131f, 0.046f, 0.708f, 0.292f, D65x, D65y},
      {10, 0.0f, 1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 1.0f / 3.0f, 1.0f / 3.0f},
      {11, 0.265f, 0.690f, 0.150f, 0.060f, 0.680f, 0.320f, 0.314f, 0.351f},
      {12, 0.265f, 0.690f, 0.150f, 0.060f, 0.680f, 0.320f, D65x, D65y},
      {22, 0.295f, 0.605f, 0.155f, 0.077f, 0.630f, 0.340f, D65x, D65y},
  };

  primaries p;
  for (const Entry& e : table) {
    if (e.idx == primaries_idx) {
      p.defined = true;
      p.greenX = e.gx;
      p.greenY = e.gy;
      p.blueX = e.bx;
      p.blueY = e.by;
      p.redX = e.rx;
      p.redY = e.ry;
      p.whiteX = e.wx;
      p.whiteY = e.wy;
      break;
    }
  }
  return p;
}

Kr_Kb Kr_Kb::defaults()
{
  // BT.601
  Kr_Kb kr_kb;
  kr_kb.Kr = 0.299f;
  kr_kb.Kb = 0.114f;
  return kr_kb;
}

namespace {

// Luma weights of the primaries (chromaticity-derived matrices).
bool derive_Kr_Kb(const primaries& p, Kr_Kb* out)
{
  if (!p.defined) return false;

  const double xr = p.redX, yr = p.redY, xg = p.greenX, yg = p.greenY;
  const double xb = p.blueX, yb = p.blueY, xw = p.whiteX, yw = p.whiteY;
  const double zr = 1 - (xr + yr), zg = 1 - (xg + yg), zb = 1 - (xb + yb), zw = 1 - (xw + yw);

  const double denom = yw * (xr * (yg * zb - yb * zg) + xg * (yb * zr - yr * zb) +
                             xb * (yr * zg - yg * zr));
  if (denom == 0) return false;

  const double kr = yr * (xw * (yg * zb - yb * zg) + yw * (xb * zg - xg * zb) +
                          zw * (xg * yb - xb * yg)) / denom;
  const double kb = yb * (xw * (yr * zg - yg * zr) + yw * (xg * zr - xr * zg) +
                          zw * (xr * yg - xg * yr)) / denom;
  if (!(kr > 0 && kb > 0 && kr + kb < 1)) return false;

  out->Kr = static_cast<float>(kr);
  out->Kb = static_cast<float>(kb);
  return true;
}

}  // namespace

Kr_Kb get_Kr_Kb(uint16_t matrix_coefficients_idx, uint16_t primaries_idx)
{
  Kr_Kb result = Kr_Kb::defaults();

  switch (matrix_coefficients_idx) {
    case 1:
      result.Kr = 0.2126f;
      result.Kb = 0.0722f;
      break;
    case 4:
      result.Kr = 0.30f;
      result.Kb = 0.11f;
      break;
    case 5:
    case 6:
      result.Kr = 0.299f;
      result.Kb = 0.114f;
      break;
    case 7:
      result.Kr = 0.212f;
      result.Kb = 0.087f;
      break;
    case 9:
    case 10:
      result.Kr = 0.2627f;
      result.Kb = 0.0593f;
      break;
    case 12:
    case 13: {
      Kr_Kb derived;
      if (derive_Kr_Kb(get_colour_primaries(primaries_idx), &derived)) result = derived;
      break;
    }
    default:
      break;
  }
  return result;
}

YCbCr_to_RGB_coefficients YCbCr_to_RGB_coefficients::defaults()
{
  YCbCr_to_RGB_coefficients coeffs;
  coeffs.defined = true;
  coeffs.r_cr = 1.402f;
  coeffs.g_cb = -0.344136f;
  coeffs.g_cr = -0.714136f;
  coeffs.b_cb = 1.772f;
  return coeffs;
}

YCbCr_to_RGB_coefficients get_YCbCr_to_RGB_coefficients(uint16_t matrix_coefficients_idx,
                                                        uint16_t primaries_idx)
{
  Kr_Kb k = get_Kr_Kb(matrix_coefficients_idx, primaries_idx);
  const double kr = k.Kr, kb = k.Kb, kg = 1 - kr - kb;

  YCbCr_to_RGB_coefficients coeffs;
  coeffs.defined = true;
  coeffs.r_cr = static_cast<float>(2 * (1 - kr));
  coeffs.g_cb = static_cast<float>(-2 * kb * (1 - kb) / kg);
  coeffs.g_cr = static_cast<float>(-2 * kr * (1 - kr) / kg);
  coeffs.b_cb = static_cast<float>(2 * (1 - kb));
  return coeffs;
}

RGB_to_YCbCr_coefficients RGB_to_YCbCr_coefficients::defaults()
{
  return get_RGB_to_YCbCr_coefficients(6, 2);  // BT.601
}

RGB_to_YCbCr_coefficients get_RGB_to_YCbCr_coefficients(uint16_t matrix_coefficients_idx,
                                                        uint16_t primaries_idx)
{
  Kr_Kb k = get_Kr_Kb(matrix_coefficients_idx, primaries_idx);
  const double kr = k.Kr, kb = k.Kb, kg = 1 - kr - kb;

  RGB_to_YCbCr_coefficients coeffs;
  coeffs.defined = true;
  coeffs.c[0][0] = static_cast<float>(kr);
  coeffs.c[0][1] = static_cast<float>(kg);
  coeffs.c[0][2] = static_cast<float>(kb);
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

void color_profile_nclx::set_sRGB_defaults()
{
  m_colour_primaries = 1;
  m_transfer_characteristics = 13;
  m_matrix_coefficients = 6;
  m_full_range_flag = true;
}

void color_profile_nclx::set_undefined()
{
  m_colour_primaries = 2;
  m_transfer_characteristics = 2;
  m_matrix_coefficients = 2;
  m_full_range_flag = true;
}

Error color_profile_nclx::parse(BitstreamRange& range)
{
  m_colour_primaries = range.read16();
  m_transfer_characteristics = range.read16();
  m_matrix_coefficients = range.read16();
  m_full_range_flag = (range.read8() & 0x80) != 0;
  return range.get_error();
}

Error color_profile_nclx::write(StreamWriter& writer) const
{
  writer.write16(m_colour_primaries);
  writer.write16(m_transfer_characteristics);
  writer.write16(m_matrix_coefficients);
  writer.write8(m_full_range_flag ? 0x80 : 0x00);
  return Error::Ok;
}

std::string color_profile_nclx::dump(Indent& indent) const
{
  std::ostringstream sstr;
  sstr << indent << "colour_primaries: " << m_colour_primaries << "\n"
       << indent << "transfer_characteristics: " << m_transfer_characteristics << "\n"
       << indent << "matrix_coefficients: " << m_matrix_coefficients << "\n"
       << indent << "full_range_flag: " << (m_full_range_flag ? 1 : 0) << "\n";
  return sstr.str();
}

orvi_color_profile_nclx* color_profile_nclx::alloc_nclx_color_profile()
{
  auto* profile = new (std::nothrow) orvi_color_profile_nclx{};
  if (!profile) return nullptr;

  color_profile_nclx defaults;
  defaults.fill_nclx_record(profile);
  return profile;
}

void color_profile_nclx::free_nclx_color_profile(orvi_color_profile_nclx* profile)
{
  delete profile;
}

void color_profile_nclx::fill_nclx_record(orvi_color_profile_nclx* out) const
{
  out->version = 1;
  out->color_primaries = static_cast<orvi_color_primaries>(m_colour_primaries);
  out->transfer_characteristics = static_cast<orvi_transfer_characteristics>(m_transfer_characteristics);
  out->matrix_coefficients = static_cast<orvi_matrix_coefficients>(m_matrix_coefficients);
  out->full_range_flag = m_full_range_flag ? 1 : 0;
  set_nclx_record_chromaticities(out);
}

void color_profile_nclx::set_nclx_record_chromaticities(orvi_color_profile_nclx* out)
{
  primaries p = ::get_colour_primaries(static_cast<uint16_t>(out->color_primaries));
  out->color_primary_red_x = p.redX;
  out->color_primary_red_y = p.redY;
  out->color_primary_green_x = p.greenX;
  out->color_primary_green_y = p.greenY;
  out->color_primary_blue_x = p.blueX;
  out->color_primary_blue_y = p.blueY;
  out->color_primary_white_x = p.whiteX;
  out->color_primary_white_y = p.whiteY;
}

Error color_profile_nclx::get_nclx_color_profile(orvi_color_profile_nclx** out) const
{
  if (out == nullptr) {
    return Error(orvi_error_Usage_error, orvi_suberror_Null_pointer_argument,
                 "No place for the nclx profile given");
  }
  *out = alloc_nclx_color_profile();
  if (*out == nullptr) {
    return Error(orvi_error_Memory_allocation_error, orvi_suberror_Unspecified,
                 "Cannot allocate an nclx profile");
  }
  fill_nclx_record(*out);
  return Error::Ok;
}

void color_profile_nclx::set_from_orvi_color_profile_nclx(const orvi_color_profile_nclx* nclx)
{
  if (!nclx) return;
  m_colour_primaries = static_cast<uint16_t>(nclx->color_primaries);
  m_transfer_characteristics = static_cast<uint16_t>(nclx->transfer_characteristics);
  m_matrix_coefficients = static_cast<uint16_t>(nclx->matrix_coefficients);
  m_full_range_flag = nclx->full_range_flag != 0;
}
