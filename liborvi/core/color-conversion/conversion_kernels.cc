#include "core/color-conversion/conversion_kernels.h"

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#endif

#include <cmath>
#include <cstdlib>
#include <string>

namespace orvi {

// Hot 8-bit rows get a second build for AVX2, chosen at run time (GCC and
// Clang on x86).
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define ORVI_X86_DISPATCH 1
#else
// Defined as 0 rather than left out because the code below tests it with #if; the portable
// templates are then the only build.
#define ORVI_X86_DISPATCH 0
#endif

namespace colorconv {

// The reference points either into the profile that the state shares or at a static default
// object, so it must not outlive the state's profile. The static is built on the first call and is
// never modified.
const color_profile_nclx& nclx_of(const ColorState& state) {
  static const color_profile_nclx defaults;
  return state.nclx_profile ? *state.nclx_profile : defaults;
}

Error unsupported(const char* what) {
  return Error(orvi_error_Unsupported_feature, orvi_suberror_Unsupported_color_conversion, what);
}

Error missing_plane(orvi_channel channel) {
  return Error(orvi_error_Usage_error, orvi_suberror_Nonexisting_image_channel_referenced,
               "Image to convert lacks a plane, or a plane is too small or too deep (channel " +
                   std::to_string(static_cast<int>(channel)) + ")");
}

// Planar is the fallback for every chroma that is not one of the six interleaved ones, so it does
// not prove that the chroma is a valid planar format.
Layout layout_of(orvi_chroma chroma) {
  if (is_rgb8_interleaved(chroma)) return Layout::Interleaved8;
  if (chroma == orvi_chroma_interleaved_RRGGBB_LE ||
      chroma == orvi_chroma_interleaved_RRGGBBAA_LE) {
    return Layout::Interleaved16LE;
  }
  if (is_big_endian(chroma)) return Layout::Interleaved16BE;
  return Layout::Planar;
}

Result<PlaneIn> get_input_plane(const OrviPixelImage& image, orvi_channel channel,
                                uint32_t min_width, uint32_t min_height) {
  PlaneIn p;
  p.data = image.get_plane(channel, &p.stride);
  if (!p.data) return missing_plane(channel);
  p.width = image.get_width(channel);
  p.height = image.get_height(channel);
  p.bits = image.get_bits_per_pixel(channel);
  p.bytes = image.get_storage_bytes_per_sample(channel);
  // Zero sizes are refused even when the caller's minimum is 0, because the upsampling rows
  // compute width - 1 and height - 1 in unsigned arithmetic, which would wrap. More than 2 bytes
  // per sample is refused because rows are read as uint8_t or uint16_t.
  if (p.width < min_width || p.height < min_height || p.width == 0 || p.height == 0 || p.bits < 1 ||
      p.bits > 16 || p.bytes > 2) {
    return missing_plane(channel);
  }
  return p;
}

// The returned pointer refers to memory held by `image`, so it is usable only while the image
// keeps that plane. PlaneOut carries no size: the caller must stay within the width and height it
// passed in.
Result<PlaneOut> add_output_plane(OrviPixelImage& image, orvi_channel channel, uint32_t width,
                                  uint32_t height, int bits, const orvi_security_limits* limits,
                                  PlaneContents contents) {
  if (Error err = image.add_plane(channel, width, height, bits, limits, contents)) return err;
  PlaneOut p;
  p.data = image.get_plane(channel, &p.stride);
  return p;
}

// Chooses the number of fraction bits from the largest input. Each coefficient becomes round(a ×
// 2^shift), and the row functions undo the scale with one right shift.
FixedMatrix to_fixed(const RealMatrix& real, uint32_t max_in, uint32_t max_out) {
  // Fills fm for one shift and returns the largest magnitude a row's sum can reach. Absolute
  // values are added, so partial sums stay within the bound too, whatever the signs and the order
  // of addition.
  auto build = [&](int shift, FixedMatrix& fm) {
    const double scale = std::ldexp(1.0, shift);
    int64_t worst = 0;
    for (int i = 0; i < 3; i++) {
      int64_t bound = 0;
      for (int k = 0; k < 3; k++) {
        fm.m[i][k] = std::llround(real.a[i][k] * scale);
        bound += std::llabs(fm.m[i][k]) * int64_t{max_in};
      }
      // The added half turns the flooring right shift into rounding to nearest: a scaled sum worth
      // 2.6 becomes 3.1 and is cut to 3.
      fm.c[i] = std::llround(real.b[i] * scale) + (int64_t{1} << (shift - 1));
      bound += std::llabs(fm.c[i]);
      worst = std::max(worst, bound);
    }
    fm.shift = shift;
    return worst;
  };

  // Precision: the error of the rounded coefficients stays below 1/2000
  // of a sample step, so results match exact rounding except at near-ties.
  // 8-bit samples fit 32-bit sums with 20 fraction bits; deeper samples use
  // 64-bit sums.
  FixedMatrix fm;
  fm.max_out = static_cast<int32_t>(max_out);
  // With 20 fraction bits the limit is 2^31 / 2^20 = 2048 sample steps. For R = Y + 1.402 × (Cr -
  // 128) the bound is about 2.402 × 255 + 179.5 = 792, so it fits. If it does not, the loop below
  // overwrites everything that build wrote.
  if (max_in <= 255 && build(20, fm) < (int64_t{1} << 31)) {
    fm.fits_int32 = true;
  } else {
    // Coefficients stay 32-bit numbers (64-bit products of two 32-bit
    // factors vectorise); 29 fraction bits unless the matrix needs fewer.
    fm.fits_int32 = false;
    // Takes the first shift at which all nine coefficients are below 2^31 in magnitude. At 29 bits
    // that means below 4.0, so 1.772 keeps 29 while 4.5 drops to 28. The row template casts
    // coefficients to int32_t and relies on this.
    for (int shift = 29; shift >= 20; shift--) {
      build(shift, fm);
      bool fits = true;
      for (int i = 0; i < 3; i++) {
        for (int k = 0; k < 3; k++) fits = fits && std::llabs(fm.m[i][k]) < (int64_t{1} << 31);
      }
      if (fits) break;
    }
  }

  // Compared on the rounded integers, since those are what the short formula uses. The YCgCo
  // matrix fails on its Cb term in R, and the matrix 0 identity fails because its luma column is
  // not uniform.
  fm.standard_form =
      fm.m[0][1] == 0 && fm.m[2][2] == 0 && fm.m[0][0] == fm.m[1][0] && fm.m[1][0] == fm.m[2][0];
  return fm;
}

namespace {

struct RangeScales {
  double max;           // 2^n − 1
  double mid;           // 2^(n−1)
  double luma_scale;    // limited: 219 · 2^(n−8) / max, full: 1
  double luma_offset;   // limited: 16 · 2^(n−8), full: 0
  double chroma_scale;  // limited: 224 · 2^(n−8) / max, full: 1
};

// Limited range scales with the depth: 8 bits give a luma scale of 219 / 255 and an offset of 16,
// 10 bits give 876 / 1023 and 64. The factor 2^(bits - 8) is a double, so depths below 8 yield
// fractions instead of a negative shift.
RangeScales range_scales(bool full_range, int bits) {
  RangeScales r;
  r.max = static_cast<double>(max_value(bits));
  r.mid = std::ldexp(1.0, bits - 1);
  const double s = std::ldexp(1.0, bits - 8);
  r.luma_scale = full_range ? 1.0 : 219.0 * s / r.max;
  r.luma_offset = full_range ? 0.0 : 16.0 * s;
  r.chroma_scale = full_range ? 1.0 : 224.0 * s / r.max;
  return r;
}

}  // namespace

// The matrix takes raw samples and gives full-range RGB. In limited 8-bit range ay is 255 / 219
// and by is -16 × 255 / 219, so Y = 16 maps to 0 and Y = 235 to 255.
RealMatrix ycbcr_to_rgb_matrix(const color_profile_nclx& nclx, int bits) {
  const RangeScales r = range_scales(nclx.get_full_range_flag(), bits);
  // Y' = ay · Y + by,  C' = ac · (C − mid)
  const double ay = 1.0 / r.luma_scale, by = -r.luma_offset / r.luma_scale;
  const double ac = 1.0 / r.chroma_scale;

  RealMatrix m;
  const uint16_t mc = nclx.get_matrix_coefficients();
  // Handled before the Kr/Kb path because here the chroma planes carry colour samples: they have
  // no midpoint to subtract and take the luma scale and offset.
  if (mc == 0) {
    // G = Y, B = Cb, R = Cr; in limited range all three are scaled like luma.
    m.a[0][2] = ay;
    m.a[1][0] = ay;
    m.a[2][1] = ay;
    m.b[0] = m.b[1] = m.b[2] = by;
    return m;
  }

  // Each output as u · Y' + v · Cb' + w · Cr'.
  double uvw[3][3];
  if (mc == 8) {
    // YCgCo: Cb carries Cg, Cr carries Co.
    const double t[3][3] = {{1, -1, 1}, {1, 1, 0}, {1, -1, -1}};
    std::copy(&t[0][0], &t[0][0] + 9, &uvw[0][0]);
  } else {
    double kr, kb;
    // The primaries are passed along because some matrix codes derive Kr and Kb from them. With Kr
    // = 0.299 and Kb = 0.114 the rows below become R = Y + 1.402 Cr, G = Y - 0.344 Cb - 0.714 Cr
    // and B = Y + 1.772 Cb, with Cb and Cr centred on zero.
    get_Kr_Kb(mc, nclx.get_colour_primaries(), &kr, &kb);
    const double kg = 1 - kr - kb;
    const double r_cr = 2 * (1 - kr), b_cb = 2 * (1 - kb);
    const double g_cb = -2 * kb * (1 - kb) / kg, g_cr = -2 * kr * (1 - kr) / kg;
    const double t[3][3] = {{1, 0, r_cr}, {1, g_cb, g_cr}, {1, b_cb, 0}};
    std::copy(&t[0][0], &t[0][0] + 9, &uvw[0][0]);
  }

  for (int i = 0; i < 3; i++) {
    m.a[i][0] = uvw[i][0] * ay;
    m.a[i][1] = uvw[i][1] * ac;
    m.a[i][2] = uvw[i][2] * ac;
    // Folds the luma offset and the chroma midpoint into one constant, so that the row loops need
    // no subtraction per sample. For full-range 8-bit R this is -1.402 × 128 = -179.456.
    m.b[i] = uvw[i][0] * by - (uvw[i][1] + uvw[i][2]) * ac * r.mid;
  }
  return m;
}

// Counterpart of ycbcr_to_rgb_matrix: columns are R, G, B and rows are Y, Cb, Cr. The range scales
// are applied directly here instead of inverted, because the input is full-range RGB.
RealMatrix rgb_to_ycbcr_matrix(const color_profile_nclx& nclx, int bits) {
  const RangeScales r = range_scales(nclx.get_full_range_flag(), bits);
  const double ly = r.luma_scale, oy = r.luma_offset, lc = r.chroma_scale;

  RealMatrix m;
  const uint16_t mc = nclx.get_matrix_coefficients();
  if (mc == 0) {
    m.a[0][1] = ly;  // Y = G
    m.a[1][2] = ly;  // Cb = B
    m.a[2][0] = ly;  // Cr = R
    m.b[0] = m.b[1] = m.b[2] = oy;
    return m;
  }

  double rows[3][3];
  if (mc == 8) {
    // Inverse of the YCgCo table in ycbcr_to_rgb_matrix, with Cg in the Cb row and Co in the Cr
    // row. The two tables must change together or a round trip shifts colours.
    const double t[3][3] = {{0.25, 0.5, 0.25}, {-0.25, 0.5, -0.25}, {0.5, 0, -0.5}};
    std::copy(&t[0][0], &t[0][0] + 9, &rows[0][0]);
  } else {
    double kr, kb;
    get_Kr_Kb(mc, nclx.get_colour_primaries(), &kr, &kb);
    const double kg = 1 - kr - kb;
    // Each chroma row sums to zero, so greys land exactly on the midpoint. The largest weight is
    // 0.5: full-range 8-bit pure blue gives Cb = 127.5 + 128 = 255.5, which rounds to 256 and
    // depends on the clamp to 255.
    const double t[3][3] = {{kr, kg, kb},
                            {-kr / (2 * (1 - kb)), -kg / (2 * (1 - kb)), 0.5},
                            {0.5, -kg / (2 * (1 - kr)), -kb / (2 * (1 - kr))}};
    std::copy(&t[0][0], &t[0][0] + 9, &rows[0][0]);
  }

  for (int k = 0; k < 3; k++) {
    m.a[0][k] = rows[0][k] * ly;
    m.a[1][k] = rows[1][k] * lc;
    m.a[2][k] = rows[2][k] * lc;
  }
  m.b[0] = oy;
  m.b[1] = r.mid;
  m.b[2] = r.mid;
  return m;
}

#if ORVI_X86_DISPATCH
namespace {

// YCbCr to RGB in the standard form for 8-bit samples, exactly as the
// 32-bit formula: each coefficient is split into a high and a low 15-bit
// part, so that pairs of samples are multiplied and summed by 16-bit
// multiply-adds; (high << 15) + low + offset is the 32-bit sum (modulo 2^32,
// and the sum fits), shifted and saturated to 0..255 by the packs. Returns
// the samples done (a multiple of 16).
constexpr int kCoefficientSplit = 15;

// Two 16-bit factors (a for the first sample of a pair, b for the second).
int32_t factor_pair(int64_t a, int64_t b) {
  // The first factor goes into the low half because the unpack instructions put the first sample
  // of a pair there. Going through uint16_t keeps the bit pattern of a negative factor and stops
  // its sign bits from spilling into the other half.
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(a)) |
                              (static_cast<uint32_t>(static_cast<uint16_t>(b)) << 16));
}
// The shift rounds towards minus infinity, so the low part is non-negative for negative
// coefficients too: -748826 splits into -23 and 4838, as -23 × 32768 + 4838 = -748826.
int64_t coefficient_high(int64_t c) { return c >> kCoefficientSplit; }
// The split is at 15 bits, not 16, because madd reads its factors as signed 16-bit numbers and the
// low part, at most 32767, must stay positive. 1470104 (1.402 at 20 fraction bits) splits into 44
// and 28312.
int64_t coefficient_low(int64_t c) { return c & ((1 << kCoefficientSplit) - 1); }

// (pairs · hi) << split + pairs · lo: the exact products' sum modulo 2^32.
[[gnu::always_inline]] __attribute__((target("avx2"))) inline __m256i split_madd(__m256i pairs,
                                                                                 __m256i hi,
                                                                                 __m256i lo) {
  return _mm256_add_epi32(_mm256_slli_epi32(_mm256_madd_epi16(pairs, hi), kCoefficientSplit),
                          _mm256_madd_epi16(pairs, lo));
}

// 16 results (two registers of 32-bit values, each lane's pixels 0-3 and
// 4-7) saturated to bytes in pixel order.
[[gnu::always_inline]] __attribute__((target("avx2"))) inline void store_saturated(uint8_t* out,
                                                                                   __m256i lo,
                                                                                   __m256i hi) {
  // The two packs do the clamping: the first saturates to signed 16 bits, the second to 0..255. A
  // result of -7 becomes 0 and one of 300 becomes 255.
  const __m256i words = _mm256_packs_epi32(lo, hi);
  const __m256i bytes = _mm256_packus_epi16(words, words);
  // Packs work inside each 128-bit lane, so pixels 0-7 end up in quadword 0 and pixels 8-15 in
  // quadword 2. Selector 0x08 moves quadwords 0 and 2 next to each other in the low half, which is
  // then stored.
  const __m256i joined = _mm256_permute4x64_epi64(bytes, 0x08);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(joined));
}

// YCbCr to RGB in the standard form for 8-bit samples, exactly as the
// 32-bit formula: each coefficient is split into a high and a low 15-bit
// part, so that pairs of samples are multiplied and summed by 16-bit
// multiply-adds; (high << 15) + low + offset is the 32-bit sum (modulo 2^32,
// and the sum fits), shifted and saturated to 0..255 by the packs. Returns
// the samples done (a multiple of 16).
__attribute__((target("avx2"))) size_t ycbcr_standard_u8_avx2(const FixedMatrix& m,
                                                              const uint8_t* y, const uint8_t* cb,
                                                              const uint8_t* cr, uint8_t* r,
                                                              uint8_t* g, uint8_t* b, size_t w) {
  // One luma weight serves all three outputs, and m[0][1] and m[2][2] are not read at all, so the
  // caller must have checked standard_form.
  const int64_t my = m.m[0][0], rcr = m.m[0][2], gcb = m.m[1][1], gcr = m.m[1][2], bcb = m.m[2][1];
  auto hi = [](int64_t a, int64_t b) {
    return factor_pair(coefficient_high(a), coefficient_high(b));
  };
  auto lo = [](int64_t a, int64_t b) {
    return factor_pair(coefficient_low(a), coefficient_low(b));
  };
  // Pairs (Y, Cr) for R and G's Cr term, (Y, Cb) for B and G's Y and Cb.
  const __m256i r_hi = _mm256_set1_epi32(hi(my, rcr)), r_lo = _mm256_set1_epi32(lo(my, rcr));
  const __m256i b_hi = _mm256_set1_epi32(hi(my, bcb)), b_lo = _mm256_set1_epi32(lo(my, bcb));
  const __m256i g1_hi = _mm256_set1_epi32(hi(my, gcb)), g1_lo = _mm256_set1_epi32(lo(my, gcb));
  // The Y factor is 0 because g1 already adds luma to G. This allows the (Y, Cr) pairs made for R
  // to be reused for G's third term.
  const __m256i g2_hi = _mm256_set1_epi32(hi(0, gcr)), g2_lo = _mm256_set1_epi32(lo(0, gcr));
  const __m256i c0 = _mm256_set1_epi32(static_cast<int32_t>(m.c[0]));
  const __m256i c1 = _mm256_set1_epi32(static_cast<int32_t>(m.c[1]));
  const __m256i c2 = _mm256_set1_epi32(static_cast<int32_t>(m.c[2]));
  const __m128i shift = _mm_cvtsi32_si128(m.shift);

  size_t x = 0;
  // Only full blocks of 16 are read and written, so neither loads nor stores pass the end of a
  // row. The remaining w % 16 samples are left to the caller.
  for (; x + 16 <= w; x += 16) {
    // Widening crosses lanes, so lane 0 holds pixels 0-7 and lane 1 pixels 8-15. The in-lane
    // unpacks and the in-lane packs of store_saturated then cancel out, and pixel order is kept.
    const __m256i yv =
        _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(y + x)));
    const __m256i cbv =
        _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cb + x)));
    const __m256i crv =
        _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cr + x)));
    // Within each 128-bit lane: pixels 0-3 (lo) and 4-7 (hi) of the lane.
    const __m256i ycr_lo = _mm256_unpacklo_epi16(yv, crv);
    const __m256i ycr_hi = _mm256_unpackhi_epi16(yv, crv);
    const __m256i ycb_lo = _mm256_unpacklo_epi16(yv, cbv);
    const __m256i ycb_hi = _mm256_unpackhi_epi16(yv, cbv);

    // The shift has to be arithmetic: a negative sum must stay negative for the packs to clamp it
    // to 0.
    const __m256i rl =
        _mm256_sra_epi32(_mm256_add_epi32(split_madd(ycr_lo, r_hi, r_lo), c0), shift);
    const __m256i rh =
        _mm256_sra_epi32(_mm256_add_epi32(split_madd(ycr_hi, r_hi, r_lo), c0), shift);
    const __m256i bl =
        _mm256_sra_epi32(_mm256_add_epi32(split_madd(ycb_lo, b_hi, b_lo), c2), shift);
    const __m256i bh =
        _mm256_sra_epi32(_mm256_add_epi32(split_madd(ycb_hi, b_hi, b_lo), c2), shift);
    // G depends on three samples but a multiply-add takes two, so it sums two pair products before
    // adding the offset.
    const __m256i gl = _mm256_sra_epi32(
        _mm256_add_epi32(
            _mm256_add_epi32(split_madd(ycb_lo, g1_hi, g1_lo), split_madd(ycr_lo, g2_hi, g2_lo)),
            c1),
        shift);
    const __m256i gh = _mm256_sra_epi32(
        _mm256_add_epi32(
            _mm256_add_epi32(split_madd(ycb_hi, g1_hi, g1_lo), split_madd(ycr_hi, g2_hi, g2_lo)),
            c1),
        shift);
    store_saturated(r + x, rl, rh);
    store_saturated(g + x, gl, gh);
    store_saturated(b + x, bl, bh);
  }
  return x;
}

__attribute__((target("avx2"))) void apply_matrix_row_u8_avx2(const FixedMatrix& m,
                                                              const uint8_t* i0, const uint8_t* i1,
                                                              const uint8_t* i2, uint8_t* o0,
                                                              uint8_t* o1, uint8_t* o2, size_t w,
                                                              uint32_t max_in) {
  // Stays 0 when the hand-written path does not apply, and the template below then does the whole
  // row.
  size_t done = 0;
  // 8-bit samples are never above max_in = 255; the packs clamp to 255.
  if (o1 && m.standard_form && m.fits_int32 && max_in >= 255 && m.max_out == 255) {
    done = ycbcr_standard_u8_avx2(m, i0, i1, i2, o0, o1, o2, w);
  }
  // Finishes the row after the vector part: for w = 100 that part does 96 samples and this call 4.
  // A null o1 is passed on as null, as it tells the template to compute only the first output.
  // Naming the accumulator type selects the inner template, not the dispatching overload, which
  // would call back into this path.
  apply_matrix_row<uint8_t, int32_t>(m, i0 + done, i1 + done, i2 + done, o0 + done,
                                     o1 ? o1 + done : nullptr, o2 ? o2 + done : nullptr, w - done,
                                     max_in);
}

// The template is always_inline, so its loop is compiled inside this function, where the target
// attribute lets the compiler use AVX2. Called as a separate function, it would not get that
// attribute. The other thin _avx2 wrappers work the same way.
__attribute__((target("avx2"))) void interleave_row_rgb8_avx2(bool with_alpha, const uint8_t* r,
                                                              const uint8_t* g, const uint8_t* b,
                                                              const uint8_t* a, uint32_t alpha,
                                                              uint8_t* out, size_t w) {
  if (with_alpha) {
    interleave_row<uint8_t, Layout::Interleaved8, true>(r, g, b, a, alpha, out, w);
  } else {
    interleave_row<uint8_t, Layout::Interleaved8, false>(r, g, b, a, alpha, out, w);
  }
}

__attribute__((target("avx2"))) void upsample_row_bilinear_u8_avx2(const uint8_t* near_row,
                                                                   const uint8_t* far_row,
                                                                   size_t cw, uint8_t* out,
                                                                   size_t w, uint16_t* tmp) {
  upsample_row_bilinear_impl<uint8_t>(near_row, far_row, cw, out, w, tmp);
}

__attribute__((target("avx2"))) void apply_matrix_row_u16_avx2(
    const FixedMatrix& m, const uint16_t* i0, const uint16_t* i1, const uint16_t* i2, uint16_t* o0,
    uint16_t* o1, uint16_t* o2, size_t w, uint32_t max_in) {
  apply_matrix_row<uint16_t, int64_t>(m, i0, i1, i2, o0, o1, o2, w, max_in);
}

__attribute__((target("avx2"))) void deinterleave_row_rgb8_avx2(const uint8_t* in, size_t n,
                                                                uint8_t* const* outs, size_t w) {
  deinterleave_row<uint8_t, Layout::Interleaved8>(in, n, outs, w);
}

// The processor is queried once, on the first call, and the answer is kept in a static. The
// explicit __builtin_cpu_init matters if a conversion runs before static constructors have
// finished.
bool have_avx2() {
  static const bool avx2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return avx2;
}

}  // namespace
#endif

// Both branches sum in int32_t, so this must only be called with a matrix whose fits_int32 is set;
// otherwise the sums could overflow. The apply_matrix_row overload without an accumulator type
// checks this before coming here.
void apply_matrix_row_u8(const FixedMatrix& m, const uint8_t* i0, const uint8_t* i1,
                         const uint8_t* i2, uint8_t* o0, uint8_t* o1, uint8_t* o2, size_t w,
                         uint32_t max_in) {
#if ORVI_X86_DISPATCH
  if (have_avx2()) {
    apply_matrix_row_u8_avx2(m, i0, i1, i2, o0, o1, o2, w, max_in);
    return;
  }
#endif
  apply_matrix_row<uint8_t, int32_t>(m, i0, i1, i2, o0, o1, o2, w, max_in);
}

// Sums in 64 bits, so it works for either setting of fits_int32. The dispatching template sends
// 16-bit rows here only when 32-bit sums are not enough.
void apply_matrix_row_u16(const FixedMatrix& m, const uint16_t* i0, const uint16_t* i1,
                          const uint16_t* i2, uint16_t* o0, uint16_t* o1, uint16_t* o2, size_t w,
                          uint32_t max_in) {
#if ORVI_X86_DISPATCH
  if (have_avx2()) {
    apply_matrix_row_u16_avx2(m, i0, i1, i2, o0, o1, o2, w, max_in);
    return;
  }
#endif
  apply_matrix_row<uint16_t, int64_t>(m, i0, i1, i2, o0, o1, o2, w, max_in);
}

// `n` is the distance between pixels in components, 3 or 4. With 4 and a null outs[3] the fourth
// component is skipped.
void deinterleave_row_rgb8(const uint8_t* in, size_t n, uint8_t* const* outs, size_t w) {
#if ORVI_X86_DISPATCH
  if (have_avx2()) {
    deinterleave_row_rgb8_avx2(in, n, outs, w);
    return;
  }
#endif
  deinterleave_row<uint8_t, Layout::Interleaved8>(in, n, outs, w);
}

void interleave_row_rgb8(bool with_alpha, const uint8_t* r, const uint8_t* g, const uint8_t* b,
                         const uint8_t* a, uint32_t alpha, uint8_t* out, size_t w) {
#if ORVI_X86_DISPATCH
  if (have_avx2()) {
    interleave_row_rgb8_avx2(with_alpha, r, g, b, a, alpha, out, w);
    return;
  }
#endif
  // The run-time flag is turned into a template argument here, so the pixel loop has a fixed step
  // of 3 or 4 and no test for an alpha slot.
  if (with_alpha) {
    interleave_row<uint8_t, Layout::Interleaved8, true>(r, g, b, a, alpha, out, w);
  } else {
    interleave_row<uint8_t, Layout::Interleaved8, false>(r, g, b, a, alpha, out, w);
  }
}

void upsample_row_bilinear_u8(const uint8_t* near_row, const uint8_t* far_row, size_t cw,
                              uint8_t* out, size_t w, uint16_t* tmp) {
#if ORVI_X86_DISPATCH
  if (have_avx2()) {
    upsample_row_bilinear_u8_avx2(near_row, far_row, cw, out, w, tmp);
    return;
  }
#endif
  upsample_row_bilinear_impl<uint8_t>(near_row, far_row, cw, out, w, tmp);
}

// Has an entry for every value the storage can hold, 256 or 65536, not just for valid samples. An
// out-of-range sample therefore needs no check: 1500 in a 10-bit plane reads the target maximum.
// From 10 to 8 bits, 512 gives (512 × 255 + 511) / 1023 = 128.
std::vector<uint16_t> make_depth_table(int from_bits, int to_bits, int bytes) {
  std::vector<uint16_t> table(size_t{1} << (8 * bytes));
  for (size_t v = 0; v < table.size(); v++) {
    table[v] = static_cast<uint16_t>(scale_sample(static_cast<uint32_t>(v), from_bits, to_bits));
  }
  return table;
}

namespace {

// The table must have been made for sizeof(TIn) bytes, since samples index it unchecked, and the
// output must be at least as large as the input plane.
template <typename TIn, typename TOut>
void scale_plane(const PlaneIn& in, const PlaneOut& out, const std::vector<uint16_t>& table) {
  for (uint32_t y = 0; y < in.height; y++) {
    const TIn* s = in.row<TIn>(y);
    TOut* d = out.row<TOut>(y);
    for (uint32_t x = 0; x < in.width; x++) d[x] = static_cast<TOut>(table[s[x]]);
  }
}

}  // namespace

// Channels are converted one by one at their own size, so subsampled chroma stays subsampled and
// an alpha plane is rescaled too. The first plane that cannot be read or added ends the work with
// its error, and the partly filled image is released.
Result<std::shared_ptr<OrviPixelImage>> change_bit_depth(const OrviPixelImage& input, int bits,
                                                         const orvi_security_limits* limits) {
  auto out = std::make_shared<OrviPixelImage>();
  out->create(input.get_width(), input.get_height(), input.get_colorspace(),
              input.get_chroma_format());
  out->copy_metadata_from(input);

  for (orvi_channel c : input.get_channel_set()) {
    auto in = get_input_plane(input, c, 1, 1);
    if (!in) return in.error();
    auto dst = add_output_plane(*out, c, in->width, in->height, bits, limits);
    if (!dst) return dst.error();
    // Built per channel because planes may differ in depth: an 8-bit alpha next to 10-bit colour
    // needs its own table.
    const std::vector<uint16_t> table = make_depth_table(in->bits, bits, in->bytes);
    if (in->bytes == 1) {
      // The output type follows the target depth: above 8 bits samples are written as uint16_t.
      // This has to agree with the storage that add_plane chose for `bits`.
      if (bits > 8)
        scale_plane<uint8_t, uint16_t>(*in, *dst, table);
      else
        scale_plane<uint8_t, uint8_t>(*in, *dst, table);
    } else {
      if (bits > 8)
        scale_plane<uint16_t, uint16_t>(*in, *dst, table);
      else
        scale_plane<uint16_t, uint8_t>(*in, *dst, table);
    }
  }
  return out;
}

}  // namespace colorconv

}  // namespace orvi
