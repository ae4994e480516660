/*
 * Turns one row of luma and subsampled chroma into interleaved 8-bit RGB or RGBA with 16-bit
 * integer arithmetic. to_fixed16 must run first: it rescales the 32-bit matrix and gives a result
 * only if the sums that would wrap in the vector code fit 16 bits, so the rows do no range checks
 * themselves. subsampled_row_to_rgb8 picks a build from the processor's features and hands it to
 * subsampled_row_to_rgb8_by, which calls the row. For bilinear upsampling a row first fills the
 * caller's tmp with chroma sums, which the 32-pixel vector blocks and the one-pixel loop both
 * read. That loop finishes the right edge with the same formula, so the bytes do not depend on
 * where the blocks end.
 */
#include "core/color-conversion/ycbcr_rgb8_rows.h"

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
// The dispatch needs GNU target attributes and CPU builtins as well as an x86 processor; with
// other compilers or processors only the portable row is built.
#define ORVI_X86_DISPATCH 1
#else
#define ORVI_X86_DISPATCH 0
#endif

#include <cmath>
#include <cstdlib>

namespace orvi {

namespace colorconv {

// Tries the scales from finest to coarsest and returns the first at which everything fits. An
// output maximum other than 255 is refused because the rows clamp to 0..255.
std::optional<Fixed16Matrix> to_fixed16(const FixedMatrix& m) {
  if (!m.standard_form || !m.fits_int32 || m.max_out != 255) return std::nullopt;
  // These five weights are the whole matrix in standard form. Since k · C + c = k · (C − 128) + (c
  // + 128 · k), centring the chroma only changes the offsets.
  const double my = static_cast<double>(m.m[0][0]);
  const double rcr = static_cast<double>(m.m[0][2]);
  const double gcb = static_cast<double>(m.m[1][1]), gcr = static_cast<double>(m.m[1][2]);
  const double bcb = static_cast<double>(m.m[2][1]);
  // Offsets for chroma centred on 128.
  const double c0 = static_cast<double>(m.c[0]) + 128 * rcr;
  const double c1 = static_cast<double>(m.c[1]) + 128 * (gcb + gcr);
  const double c2 = static_cast<double>(m.c[2]) + 128 * bcb;

  // Six fraction bits where the sums fit, fewer for large coefficients.
  for (int shift = 6; shift >= 4; shift--) {
    // s turns the 32-bit matrix's fraction bits into shift fraction bits. The factor 65536 / 257
    // undoes the Y · 257 and >> 16 of the luma term, and 128 undoes the · 256 and >> 15 of the
    // chroma terms. At shift 6 a luma weight of 1 gives ky = 16320 and a Cr weight of 1.402 gives
    // kr = 11485.
    const double s = std::ldexp(1.0, shift - m.shift);
    const int64_t ky = std::llround(my * s * 65536.0 / 257.0);
    const int64_t k[4] = {std::llround(rcr * s * 128), std::llround(gcb * s * 128),
                          std::llround(gcr * s * 128), std::llround(bcb * s * 128)};
    // The luma term is rounded down: half a step more offset.
    const int64_t b[3] = {std::llround(c0 * s + 0.5), std::llround(c1 * s + 0.5),
                          std::llround(c2 * s + 0.5)};
    // A weight too large here may still fit at the next smaller shift; a negative one fails at
    // each shift and ends in nullopt.
    if (ky < 0 || ky > 65535) continue;
    // The two green chroma terms are summed with a wrapping 16-bit add before luma joins them.
    // Each is at most |k| in size, reached at C = 0, so the sizes of both weights together bound
    // the sum.
    bool fits = std::llabs(k[1]) + std::llabs(k[2]) + 2 <= 32767;
    // −32768 is excluded too: multiplied by the centred chroma of C = 0, also −32768, it would
    // overflow the rounding 16-bit multiply.
    for (int64_t v : k) fits = fits && std::llabs(v) <= 32767;
    // The luma term at Y = 255, its largest value.
    const int64_t ymax = (255 * 257 * ky) >> 16;
    // Luma plus offset is also a wrapping add, so it must fit for both Y = 0 and Y = 255. With ky
    // = 16320, ymax is 16319 and the offset may be at most 16448.
    for (int64_t v : b) fits = fits && v >= -32768 && v <= 32767 && v + ymax <= 32767;
    // For example, a chroma weight of 4 gives 32768 at shift 6 and fails, but 16384 at shift 5.
    if (!fits) continue;

    Fixed16Matrix f;
    f.ky = static_cast<uint16_t>(ky);
    f.kr = static_cast<int16_t>(k[0]);
    f.kgb = static_cast<int16_t>(k[1]);
    f.kgr = static_cast<int16_t>(k[2]);
    f.kb = static_cast<int16_t>(k[3]);
    f.br = static_cast<int16_t>(b[0]);
    f.bg = static_cast<int16_t>(b[1]);
    f.bb = static_cast<int16_t>(b[2]);
    f.shift = shift;
    return f;
  }
  // No scale fits, so the caller has to keep using the 32-bit matrix.
  return std::nullopt;
}

namespace {

// Bilinear sums of a chroma row, 16 · (3 · near + far − 510), with its first
// and last values repeated before and after it: sums[i + 1] belongs to
// sample i. Then 3 · sums[i] + sums[j] = 16 · (3 · t_i + t_j + 8 − 2048) for
// the plain sums t, so that the upsampled sample minus 128, times 256, is
// that with its low byte cleared (all within 16 bits).
constexpr int kSumOffset = 510;

[[gnu::always_inline]] inline void bilinear_sums(const uint8_t* __restrict near_row,
                                                 const uint8_t* __restrict far_row, size_t cw,
                                                 int16_t* __restrict sums) {
  for (size_t i = 0; i < cw; i++) {
    sums[i + 1] = static_cast<int16_t>(16 * (3 * int16_t{near_row[i]} + far_row[i] - kSumOffset));
  }
  // The padding lets the vector code read the neighbours of the first and last sample without a
  // special case.
  sums[0] = sums[1];
  sums[cw + 1] = sums[cw];
}

// The upsampled chroma sample of pixel x, as the separate upsampling rows
// compute it (neighbours clamped to the plane).
[[gnu::always_inline]] inline int chroma_at(bool bilinear, const uint8_t* row, size_t cw,
                                            const int16_t* sums, size_t x) {
  // The width must be at least 1, or this wraps around. Clamping to the last sample covers pixels
  // beyond twice the chroma width.
  const size_t last = cw - 1;
  if (!bilinear) return row[std::min(x / 2, last)];
  const size_t i = x / 2;
  // An odd pixel leans towards the next chroma sample and an even one towards the previous: x = 5
  // mixes samples 2 and 3, x = 4 mixes 2 and 1. Pixel 0 has no left neighbour and uses sample 0
  // twice.
  const size_t j = (x & 1) ? i + 1 : (i == 0 ? 0 : i - 1);
  const int near = sums[std::min(i, last) + 1], far = sums[std::min(j, last) + 1];
  // The arithmetic shift rounds down, as clearing the low byte does in the vector code. Flat
  // chroma of 100 gives sums of −1760, then −7040 >> 8 = −28, and so 100 again.
  return ((3 * near + far) >> 8) + 128;
}

// Pixels [x, w) one at a time.
[[gnu::always_inline]] inline void pixels_from(const Fixed16Matrix& m, bool bilinear, bool rgba,
                                               const SubsampledRowIn& in, const int16_t* cb_sums,
                                               const int16_t* cr_sums, uint8_t* out, size_t x,
                                               size_t w) {
  const size_t n = rgba ? 4 : 3;
  for (; x < w; x++) {
    const int cb = chroma_at(bilinear, in.cb_near, in.cb_width, cb_sums, x);
    const int cr = chroma_at(bilinear, in.cr_near, in.cr_width, cr_sums, x);
    uint8_t* p = out + n * x;
    fixed16_pixel(m, in.y[x], cb, cr, p);
    // Without an alpha row each pixel is opaque.
    if (rgba) p[3] = in.alpha ? in.alpha[x] : 255;
  }
}

// The sums of both chroma rows, for bilinear upsampling.
[[gnu::always_inline]] inline void prepare_sums(const SubsampledRowIn& in, int16_t* tmp,
                                                int16_t** cb_sums, int16_t** cr_sums) {
  *cb_sums = tmp;
  *cr_sums = tmp + in.cb_width + 2;
  // Each row takes its width plus 2 values, so Cr starts right after Cb's padding. Two rows of 50
  // samples use 104 values, as subsampled_row_tmp_size returns.
  bilinear_sums(in.cb_near, in.cb_far, in.cb_width, *cb_sums);
  bilinear_sums(in.cr_near, in.cr_far, in.cr_width, *cr_sums);
}

#if ORVI_X86_DISPATCH

// Lets these functions use AVX2 without building the whole file for it. They may run only after
// processor() has reported the feature.
#define ORVI_AVX2 __attribute__((target("avx2")))

// Chroma of 32 pixels as (C − 128) · 256: lo holds pixels 0-7 and 16-23,
// hi pixels 8-15 and 24-31 (the order of the in-lane unpacks of the luma
// bytes, which the packs undo).
[[gnu::always_inline]] ORVI_AVX2 inline __m256i centred(__m256i c) {
  // Flipping the top bit subtracts 32768: C = 128 becomes 0, C = 0 becomes −32768 and C = 255
  // becomes 32512 = 127 · 256.
  return _mm256_xor_si256(_mm256_slli_epi16(c, 8), _mm256_set1_epi16(static_cast<short>(0x8000)));
}

// Bilinear chroma of 32 pixels from the sums at chroma sample i, as
// (C − 128) · 256.
[[gnu::always_inline]] ORVI_AVX2 inline void bilinear_chroma(const int16_t* sums, size_t i,
                                                             __m256i* lo, __m256i* hi) {
  // Because of the leading padding, sums + i + 1 holds samples i to i + 15, sums + i their left
  // neighbours and sums + i + 2 their right ones. The last value read is sums[i + 17], inside the
  // row's width + 2 values only if i + 16 <= width.
  const __m256i t0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sums + i + 1));
  const __m256i tm = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sums + i));
  const __m256i tp = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sums + i + 2));
  const __m256i c3 = _mm256_add_epi16(t0, _mm256_add_epi16(t0, t0));
  const __m256i even = _mm256_add_epi16(c3, tm), odd = _mm256_add_epi16(c3, tp);
  const __m256i high_byte = _mm256_set1_epi16(static_cast<short>(0xFF00));
  *lo = _mm256_and_si256(_mm256_unpacklo_epi16(even, odd), high_byte);
  *hi = _mm256_and_si256(_mm256_unpackhi_epi16(even, odd), high_byte);
}

// 16 chroma samples of nearest-neighbour upsampling, one per pixel pair.
[[gnu::always_inline]] ORVI_AVX2 inline __m256i nearest_chroma(const uint8_t* row, size_t i) {
  return centred(_mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i))));
}

// A byte shuffle for both lanes.
[[gnu::always_inline]] ORVI_AVX2 inline __m256i lane_mask(const uint8_t* mask) {
  // This is an aligned load, so mask must lie on a 16-byte boundary.
  return _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(mask)));
}

// Luma term plus offset plus chroma term of 32 pixels, shifted and
// saturated to bytes in pixel order.
[[gnu::always_inline]] ORVI_AVX2 inline __m256i channel_bytes(__m256i yq_lo, __m256i yq_hi,
                                                              __m256i bias, __m256i t_lo,
                                                              __m256i t_hi, __m128i shift) {
  // Only the addition of the chroma term saturates. A sum cut to 32767 is still at least 511 after
  // a shift of 6 or less, and one cut to −32768 stays negative, so the pack to bytes gives the
  // same 255 or 0 as the full sum.
  const __m256i lo =
      _mm256_sra_epi16(_mm256_adds_epi16(_mm256_add_epi16(yq_lo, bias), t_lo), shift);
  const __m256i hi =
      _mm256_sra_epi16(_mm256_adds_epi16(_mm256_add_epi16(yq_hi, bias), t_hi), shift);
  return _mm256_packus_epi16(lo, hi);
}

// 32 RGB pixels (96 bytes) from R, G, B bytes in pixel order.
[[gnu::always_inline]] ORVI_AVX2 inline void store_rgb(uint8_t* out, __m256i r, __m256i g,
                                                       __m256i b) {
  // Within each lane: 16 pixels to 48 bytes; byte j of chunk k is
  // component (16k + j) % 3 of pixel (16k + j) / 3.
  alignas(32) static const uint8_t masks[3][3][16] = {
      {{0, 128, 128, 1, 128, 128, 2, 128, 128, 3, 128, 128, 4, 128, 128, 5},
       {128, 0, 128, 128, 1, 128, 128, 2, 128, 128, 3, 128, 128, 4, 128, 128},
       {128, 128, 0, 128, 128, 1, 128, 128, 2, 128, 128, 3, 128, 128, 4, 128}},
      {{128, 128, 6, 128, 128, 7, 128, 128, 8, 128, 128, 9, 128, 128, 10, 128},
       {5, 128, 128, 6, 128, 128, 7, 128, 128, 8, 128, 128, 9, 128, 128, 10},
       {128, 5, 128, 128, 6, 128, 128, 7, 128, 128, 8, 128, 128, 9, 128, 128}},
      {{128, 11, 128, 128, 12, 128, 128, 13, 128, 128, 14, 128, 128, 15, 128, 128},
       {128, 128, 11, 128, 128, 12, 128, 128, 13, 128, 128, 14, 128, 128, 15, 128},
       {10, 128, 128, 11, 128, 128, 12, 128, 128, 13, 128, 128, 14, 128, 128, 15}}};
  __m256i chunk[3];
  for (int k = 0; k < 3; k++) {
    // A mask byte of 128 makes the shuffle write zero, so the three components can be merged with
    // OR.
    chunk[k] = _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(r, lane_mask(masks[k][0])),
                                               _mm256_shuffle_epi8(g, lane_mask(masks[k][1]))),
                               _mm256_shuffle_epi8(b, lane_mask(masks[k][2])));
  }
  // chunk k holds bytes 16k.. of pixels 0-15 (low lane) and of 16-31 (high).
  auto* o = reinterpret_cast<__m256i*>(out);
  // The shuffles work within lanes, so the pieces are put in order here: the low lanes of chunks
  // 0, 1 and 2 (pixels 0-15), then their high lanes. The middle store joins the end of the first
  // group to the start of the second.
  _mm256_storeu_si256(o, _mm256_permute2x128_si256(chunk[0], chunk[1], 0x20));
  _mm256_storeu_si256(o + 1, _mm256_permute2x128_si256(chunk[2], chunk[0], 0x30));
  _mm256_storeu_si256(o + 2, _mm256_permute2x128_si256(chunk[1], chunk[2], 0x31));
}

// 32 RGBA pixels (128 bytes).
[[gnu::always_inline]] ORVI_AVX2 inline void store_rgba(uint8_t* out, __m256i r, __m256i g,
                                                        __m256i b, __m256i a) {
  const __m256i rg_lo = _mm256_unpacklo_epi8(r, g), rg_hi = _mm256_unpackhi_epi8(r, g);
  const __m256i ba_lo = _mm256_unpacklo_epi8(b, a), ba_hi = _mm256_unpackhi_epi8(b, a);
  // Pixels 0-3 | 16-19, 4-7 | 20-23, 8-11 | 24-27, 12-15 | 28-31.
  const __m256i p0 = _mm256_unpacklo_epi16(rg_lo, ba_lo), p1 = _mm256_unpackhi_epi16(rg_lo, ba_lo);
  const __m256i p2 = _mm256_unpacklo_epi16(rg_hi, ba_hi), p3 = _mm256_unpackhi_epi16(rg_hi, ba_hi);
  auto* o = reinterpret_cast<__m256i*>(out);
  // The low lanes of p0 to p3 hold pixels 0-15 and are stored first; the high lanes follow with
  // pixels 16-31.
  _mm256_storeu_si256(o, _mm256_permute2x128_si256(p0, p1, 0x20));
  _mm256_storeu_si256(o + 1, _mm256_permute2x128_si256(p2, p3, 0x20));
  _mm256_storeu_si256(o + 2, _mm256_permute2x128_si256(p0, p1, 0x31));
  _mm256_storeu_si256(o + 3, _mm256_permute2x128_si256(p2, p3, 0x31));
}

// Inlined into both row_avx2 and row_avx512vl, so that one source is compiled for either
// instruction set.
template <bool kBilinear, bool kRgba>
[[gnu::always_inline]] ORVI_AVX2 inline void row_body(const Fixed16Matrix& m,
                                                      const SubsampledRowIn& in, uint8_t* out,
                                                      size_t w, int16_t* tmp) {
  int16_t* cb_sums = nullptr;
  int16_t* cr_sums = nullptr;
  // For nearest neighbour the sums stay null and tmp is not touched.
  if constexpr (kBilinear) prepare_sums(in, tmp, &cb_sums, &cr_sums);

  // The cast keeps the bit pattern; the multiply that uses ky is unsigned, so values above 32767
  // work.
  const __m256i ky = _mm256_set1_epi16(static_cast<short>(m.ky));
  const __m256i kr = _mm256_set1_epi16(m.kr), kgb = _mm256_set1_epi16(m.kgb);
  const __m256i kgr = _mm256_set1_epi16(m.kgr), kb = _mm256_set1_epi16(m.kb);
  const __m256i br = _mm256_set1_epi16(m.br), bg = _mm256_set1_epi16(m.bg);
  const __m256i bb = _mm256_set1_epi16(m.bb);
  const __m128i shift = _mm_cvtsi32_si128(m.shift);
  const __m256i opaque = _mm256_set1_epi8(static_cast<char>(0xFF));
  // Kept in registers: the stores to out could otherwise alias them.
  const uint8_t* const luma = in.y;
  const uint8_t* const cb_row = in.cb_near;
  const uint8_t* const cr_row = in.cr_near;
  const uint8_t* const alpha = in.alpha;
  constexpr size_t n = kRgba ? 4 : 3;

  // Blocks of 32 pixels whose 16 chroma samples (and, for bilinear, their
  // right neighbour's sum) lie inside both chroma rows.
  const size_t cw = std::min(in.cb_width, in.cr_width);
  size_t x = 0;
  // With w = 100 and 50 chroma samples, blocks start at 0, 32 and 64 and four pixels are left.
  // With w = 64 and 31 samples the second block would need sample 31, so the last 32 pixels are
  // left to the loop below.
  for (; x + 32 <= w && x / 2 + 16 <= cw; x += 32) {
    const size_t i = x / 2;
    __m256i rt_lo, rt_hi, gt_lo, gt_hi, bt_lo, bt_hi;
    if constexpr (kBilinear) {
      __m256i cb_lo, cb_hi, cr_lo, cr_hi;
      bilinear_chroma(cb_sums, i, &cb_lo, &cb_hi);
      bilinear_chroma(cr_sums, i, &cr_lo, &cr_hi);
      // This multiply computes (a · k + 2^14) >> 15, the same rounding as the term in
      // fixed16_pixel.
      rt_lo = _mm256_mulhrs_epi16(cr_lo, kr);
      rt_hi = _mm256_mulhrs_epi16(cr_hi, kr);
      bt_lo = _mm256_mulhrs_epi16(cb_lo, kb);
      bt_hi = _mm256_mulhrs_epi16(cb_hi, kb);
      gt_lo = _mm256_add_epi16(_mm256_mulhrs_epi16(cb_lo, kgb), _mm256_mulhrs_epi16(cr_lo, kgr));
      gt_hi = _mm256_add_epi16(_mm256_mulhrs_epi16(cb_hi, kgb), _mm256_mulhrs_epi16(cr_hi, kgr));
    } else {
      // The terms once per chroma sample, then doubled.
      const __m256i cb = nearest_chroma(cb_row, i), cr = nearest_chroma(cr_row, i);
      const __m256i rt = _mm256_mulhrs_epi16(cr, kr), bt = _mm256_mulhrs_epi16(cb, kb);
      const __m256i gt =
          _mm256_add_epi16(_mm256_mulhrs_epi16(cb, kgb), _mm256_mulhrs_epi16(cr, kgr));
      rt_lo = _mm256_unpacklo_epi16(rt, rt);
      rt_hi = _mm256_unpackhi_epi16(rt, rt);
      gt_lo = _mm256_unpacklo_epi16(gt, gt);
      gt_hi = _mm256_unpackhi_epi16(gt, gt);
      bt_lo = _mm256_unpacklo_epi16(bt, bt);
      bt_hi = _mm256_unpackhi_epi16(bt, bt);
    }

    const __m256i yv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(luma + x));
    // Unpacking a byte with itself gives Y · 257 in 16 bits, and the high half of the unsigned
    // product is yq.
    const __m256i yq_lo = _mm256_mulhi_epu16(_mm256_unpacklo_epi8(yv, yv), ky);
    const __m256i yq_hi = _mm256_mulhi_epu16(_mm256_unpackhi_epi8(yv, yv), ky);
    const __m256i r = channel_bytes(yq_lo, yq_hi, br, rt_lo, rt_hi, shift);
    const __m256i g = channel_bytes(yq_lo, yq_hi, bg, gt_lo, gt_hi, shift);
    const __m256i b = channel_bytes(yq_lo, yq_hi, bb, bt_lo, bt_hi, shift);
    if constexpr (kRgba) {
      const __m256i a =
          alpha ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(alpha + x)) : opaque;
      store_rgba(out + n * x, r, g, b, a);
    } else {
      store_rgb(out + n * x, r, g, b);
    }
  }
  pixels_from(m, kBilinear, kRgba, in, cb_sums, cr_sums, out, x, w);
}

// The AVX2 rows, and the same rows where the processor also has the 32
// vector registers of AVX-512VL (no value is kept on the stack).
template <bool kBilinear, bool kRgba>
ORVI_AVX2 void row_avx2(const Fixed16Matrix& m, const SubsampledRowIn& in, uint8_t* out, size_t w,
                        int16_t* tmp) {
  row_body<kBilinear, kRgba>(m, in, out, w, tmp);
}

// Each feature in this target list is also tested in processor(); adding one here needs a test
// there.
template <bool kBilinear, bool kRgba>
__attribute__((target("avx2,avx512vl,avx512bw"))) void row_avx512vl(const Fixed16Matrix& m,
                                                                    const SubsampledRowIn& in,
                                                                    uint8_t* out, size_t w,
                                                                    int16_t* tmp) {
  row_body<kBilinear, kRgba>(m, in, out, w, tmp);
}

using RowFn = void (*)(const Fixed16Matrix&, const SubsampledRowIn&, uint8_t*, size_t, int16_t*);

// [bilinear][rgba]
const RowFn kAvx2Rows[2][2] = {{row_avx2<false, false>, row_avx2<false, true>},
                               {row_avx2<true, false>, row_avx2<true, true>}};
const RowFn kAvx512vlRows[2][2] = {{row_avx512vl<false, false>, row_avx512vl<false, true>},
                                   {row_avx512vl<true, false>, row_avx512vl<true, true>}};

struct Processor {
  bool avx2 = false, avx512vl = false;
};

// The features are read on the first call and kept; initialisation of a local static is
// thread-safe.
const Processor& processor() {
  static const Processor p = [] {
    // Must come before __builtin_cpu_supports if this can run before the static constructors have.
    __builtin_cpu_init();
    Processor q;
    q.avx2 = __builtin_cpu_supports("avx2") != 0;
    q.avx512vl = q.avx2 && __builtin_cpu_supports("avx512vl") != 0 &&
                 __builtin_cpu_supports("avx512bw") != 0;
    return q;
  }();
  return p;
}

#endif

}  // namespace

void subsampled_row_to_rgb8_portable(const Fixed16Matrix& m, int algorithm, bool rgba,
                                     const SubsampledRowIn& in, uint8_t* out, size_t w,
                                     int16_t* tmp) {
  const bool bilinear = algorithm != orvi_chroma_upsampling_nearest_neighbor;
  int16_t* cb_sums = nullptr;
  int16_t* cr_sums = nullptr;
  if (bilinear) prepare_sums(in, tmp, &cb_sums, &cr_sums);
  // Passing rgba as a constant to the inlined loop lets the compiler drop the test from each
  // pixel.
  if (rgba) {
    pixels_from(m, bilinear, true, in, cb_sums, cr_sums, out, 0, w);
  } else {
    pixels_from(m, bilinear, false, in, cb_sums, cr_sums, out, 0, w);
  }
}

bool subsampled_rows_available(SubsampledRowsBuild build) {
  switch (build) {
    case SubsampledRowsBuild::Portable:
      return true;
#if ORVI_X86_DISPATCH
    case SubsampledRowsBuild::Avx2:
      return processor().avx2;
    case SubsampledRowsBuild::Avx512vl:
      return processor().avx512vl;
#endif
    // Where the dispatch is compiled out, the vector builds end up here as well.
    default:
      return false;
  }
}

void subsampled_row_to_rgb8_by(SubsampledRowsBuild build, const Fixed16Matrix& m, int algorithm,
                               bool rgba, const SubsampledRowIn& in, uint8_t* out, size_t w,
                               int16_t* tmp) {
#if ORVI_X86_DISPATCH
  const bool bilinear = algorithm != orvi_chroma_upsampling_nearest_neighbor;
  // The feature is checked again because a caller may ask for any build. An unavailable Avx512vl
  // goes to the portable row, not to AVX2.
  if (build == SubsampledRowsBuild::Avx512vl && processor().avx512vl) {
    kAvx512vlRows[bilinear][rgba](m, in, out, w, tmp);
    return;
  }
  if (build == SubsampledRowsBuild::Avx2 && processor().avx2) {
    kAvx2Rows[bilinear][rgba](m, in, out, w, tmp);
    return;
  }
#else
  (void)build;
#endif
  subsampled_row_to_rgb8_portable(m, algorithm, rgba, in, out, w, tmp);
}

void subsampled_row_to_rgb8(const Fixed16Matrix& m, int algorithm, bool rgba,
                            const SubsampledRowIn& in, uint8_t* out, size_t w, int16_t* tmp) {
#if ORVI_X86_DISPATCH
  const SubsampledRowsBuild best = processor().avx512vl ? SubsampledRowsBuild::Avx512vl
                                   : processor().avx2   ? SubsampledRowsBuild::Avx2
                                                        : SubsampledRowsBuild::Portable;
#else
  const SubsampledRowsBuild best = SubsampledRowsBuild::Portable;
#endif
  subsampled_row_to_rgb8_by(best, m, algorithm, rgba, in, out, w, tmp);
}

}  // namespace colorconv

}  // namespace orvi
