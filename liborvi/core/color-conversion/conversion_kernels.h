// Shared pieces of the built-in colour-conversion operations: fixed-point
// matrices, chroma resampling rows, bit-depth tables and plane access.
#ifndef LIBORVI_CORE_COLOR_CONVERSION_KERNELS_H
#define LIBORVI_CORE_COLOR_CONVERSION_KERNELS_H

#include <algorithm>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <vector>

#include "core/color-conversion/colorconversion.h"

namespace orvi {

namespace colorconv {

// The nclx profile of a state; the documented defaults when it has none.
const color_profile_nclx& nclx_of(const ColorState& state);

// (Unsupported_feature, Unsupported_color_conversion) with a message.
Error unsupported(const char* what);
// The input image lacks a plane that its colourspace and chroma need.
Error missing_plane(orvi_channel channel);

inline bool is_rrggbb(orvi_chroma c) {
  return c == orvi_chroma_interleaved_RRGGBB_BE || c == orvi_chroma_interleaved_RRGGBBAA_BE ||
         c == orvi_chroma_interleaved_RRGGBB_LE || c == orvi_chroma_interleaved_RRGGBBAA_LE;
}
inline bool is_rgb8_interleaved(orvi_chroma c) {
  return c == orvi_chroma_interleaved_RGB || c == orvi_chroma_interleaved_RGBA;
}
inline bool is_big_endian(orvi_chroma c) {
  return c == orvi_chroma_interleaved_RRGGBB_BE || c == orvi_chroma_interleaved_RRGGBBAA_BE;
}
inline bool is_planar_chroma(orvi_chroma c) {
  return c == orvi_chroma_monochrome || c == orvi_chroma_420 || c == orvi_chroma_422 ||
         c == orvi_chroma_444;
}
inline bool is_subsampled(orvi_chroma c) { return c == orvi_chroma_420 || c == orvi_chroma_422; }
inline uint32_t max_value(int bits) { return (uint32_t{1} << bits) - 1; }

// How an interleaved chroma lays out its samples.
enum class Layout {
  Planar,
  Interleaved8,     // RGB, RGBA
  Interleaved16LE,  // RRGGBB(AA)_LE
  Interleaved16BE   // RRGGBB(AA)_BE
};
Layout layout_of(orvi_chroma chroma);

// A read-only plane with its size, row stride and sample size.
struct PlaneIn {
  const uint8_t* data = nullptr;
  size_t stride = 0;
  uint32_t width = 0, height = 0;
  int bits = 0;
  int bytes = 0;

  template <typename T>
  const T* row(uint32_t y) const {
    return reinterpret_cast<const T*>(data + y * stride);
  }
};

struct PlaneOut {
  uint8_t* data = nullptr;
  size_t stride = 0;

  template <typename T>
  T* row(uint32_t y) const {
    return reinterpret_cast<T*>(data + y * stride);
  }
};

// The plane of a channel; an error when it is missing, smaller than
// min_width × min_height, or of more than 16 bits.
Result<PlaneIn> get_input_plane(const OrviPixelImage& image, orvi_channel channel,
                                uint32_t min_width, uint32_t min_height);
// Adds a plane and returns where to write it: zero-filled, unless the
// operation writes every sample (PlaneContents::Overwritten).
Result<PlaneOut> add_output_plane(OrviPixelImage& image, orvi_channel channel, uint32_t width,
                                  uint32_t height, int bits, const orvi_security_limits* limits,
                                  PlaneContents contents = PlaneContents::Zeroed);

// ---------------------------------------------------------------------------
// Fixed-point 3×3 matrices with offsets: out_i = Σ_k a_ik in_k + b_i, rounded
// to the nearest integer and clamped to [0, max_out].

struct RealMatrix {
  double a[3][3] = {};
  double b[3] = {};
};

struct FixedMatrix {
  int64_t m[3][3] = {};
  int64_t c[3] = {};  // includes the rounding half
  int shift = 0;
  int32_t max_out = 0;
  bool fits_int32 = false;
  // Luma column the same for all rows and no Cb→R, Cr→B terms.
  bool standard_form = false;
};

FixedMatrix to_fixed(const RealMatrix& real, uint32_t max_in, uint32_t max_out);

// YCbCr (Y, Cb, Cr raw samples of `bits`) to RGB of the same depth, by the
// profile's matrix and range. Matrix 0 is the identity (G, B, R), 8 YCgCo.
RealMatrix ycbcr_to_rgb_matrix(const color_profile_nclx& nclx, int bits);
// RGB to YCbCr of the same depth.
RealMatrix rgb_to_ycbcr_matrix(const color_profile_nclx& nclx, int bits);

// Applies the matrix to one row: (i0, i1, i2) -> (o0, o1, o2). Without o1
// and o2 only the first output row is computed. Inputs above max_in count as
// max_in. Acc: int32_t when fits_int32, else int64_t.
template <typename T, typename Acc>
[[gnu::always_inline]] inline void apply_matrix_row(const FixedMatrix& m, const T* __restrict i0,
                                                    const T* __restrict i1, const T* __restrict i2,
                                                    T* __restrict o0, T* __restrict o1,
                                                    T* __restrict o2, size_t w, uint32_t max_in) {
  // Coefficients are 32-bit numbers; products and sums are Acc.
  const int32_t m00 = static_cast<int32_t>(m.m[0][0]), m01 = static_cast<int32_t>(m.m[0][1]),
                m02 = static_cast<int32_t>(m.m[0][2]);
  const int32_t m10 = static_cast<int32_t>(m.m[1][0]), m11 = static_cast<int32_t>(m.m[1][1]),
                m12 = static_cast<int32_t>(m.m[1][2]);
  const int32_t m20 = static_cast<int32_t>(m.m[2][0]), m21 = static_cast<int32_t>(m.m[2][1]),
                m22 = static_cast<int32_t>(m.m[2][2]);
  const Acc c0 = static_cast<Acc>(m.c[0]), c1 = static_cast<Acc>(m.c[1]),
            c2 = static_cast<Acc>(m.c[2]);
  const int shift = m.shift;
  const Acc hi = m.max_out;
  const T lim = static_cast<T>(max_in);

  if (!o1) {
    for (size_t x = 0; x < w; x++) {
      const Acc a = std::min(i0[x], lim), b = std::min(i1[x], lim), c = std::min(i2[x], lim);
      o0[x] = static_cast<T>(
          std::clamp<Acc>((Acc{m00} * a + Acc{m01} * b + Acc{m02} * c + c0) >> shift, 0, hi));
    }
    return;
  }

  if (m.standard_form) {
    // YCbCr -> RGB: one luma weight, no Cb in R, no Cr in B.
    for (size_t x = 0; x < w; x++) {
      const Acc a = std::min(i0[x], lim), b = std::min(i1[x], lim), c = std::min(i2[x], lim);
      const Acc y = Acc{m00} * a;
      o0[x] = static_cast<T>(std::clamp<Acc>((y + Acc{m02} * c + c0) >> shift, 0, hi));
      o1[x] =
          static_cast<T>(std::clamp<Acc>((y + Acc{m11} * b + Acc{m12} * c + c1) >> shift, 0, hi));
      o2[x] = static_cast<T>(std::clamp<Acc>((y + Acc{m21} * b + c2) >> shift, 0, hi));
    }
    return;
  }

  for (size_t x = 0; x < w; x++) {
    const Acc a = std::min(i0[x], lim), b = std::min(i1[x], lim), c = std::min(i2[x], lim);
    o0[x] = static_cast<T>(
        std::clamp<Acc>((Acc{m00} * a + Acc{m01} * b + Acc{m02} * c + c0) >> shift, 0, hi));
    o1[x] = static_cast<T>(
        std::clamp<Acc>((Acc{m10} * a + Acc{m11} * b + Acc{m12} * c + c1) >> shift, 0, hi));
    o2[x] = static_cast<T>(
        std::clamp<Acc>((Acc{m20} * a + Acc{m21} * b + Acc{m22} * c + c2) >> shift, 0, hi));
  }
}

// The 8-bit case, built for the best instruction set of the processor.
void apply_matrix_row_u8(const FixedMatrix& m, const uint8_t* i0, const uint8_t* i1,
                         const uint8_t* i2, uint8_t* o0, uint8_t* o1, uint8_t* o2, size_t w,
                         uint32_t max_in);

void apply_matrix_row_u16(const FixedMatrix& m, const uint16_t* i0, const uint16_t* i1,
                          const uint16_t* i2, uint16_t* o0, uint16_t* o1, uint16_t* o2, size_t w,
                          uint32_t max_in);

template <typename T>
void apply_matrix_row(const FixedMatrix& m, const T* i0, const T* i1, const T* i2, T* o0, T* o1,
                      T* o2, size_t w, uint32_t max_in) {
  if constexpr (sizeof(T) == 1) {
    if (m.fits_int32) {
      apply_matrix_row_u8(m, i0, i1, i2, o0, o1, o2, w, max_in);
      return;
    }
  } else {
    if (!m.fits_int32) {
      apply_matrix_row_u16(m, i0, i1, i2, o0, o1, o2, w, max_in);
      return;
    }
  }
  if (m.fits_int32) {
    apply_matrix_row<T, int32_t>(m, i0, i1, i2, o0, o1, o2, w, max_in);
  } else {
    apply_matrix_row<T, int64_t>(m, i0, i1, i2, o0, o1, o2, w, max_in);
  }
}

// ---------------------------------------------------------------------------
// Chroma upsampling of one row to the luma width. Chroma samples are sited
// between the luma samples; bilinear weights are 3/4 and 1/4 in each
// direction, edges repeat the outermost sample.

// Nearest neighbour: out[x] = in[min(x / 2, cw - 1)].
template <typename T>
void upsample_row_nearest(const T* __restrict in, size_t cw, T* __restrict out, size_t w) {
  const size_t pairs = std::min(w / 2, cw);
  for (size_t i = 0; i < pairs; i++) {
    out[2 * i] = in[i];
    out[2 * i + 1] = in[i];
  }
  for (size_t x = 2 * pairs; x < w; x++) out[x] = in[std::min(x / 2, cw - 1)];
}

// Intermediate sums of the bilinear filter (4 × a sample).
template <typename T>
using BilinearSum = std::conditional_t<sizeof(T) == 1, uint16_t, uint32_t>;

// Bilinear from a near and a far chroma row (the same row for 4:2:2 and at
// the vertical edges): out = (9 near_i + 3 near_j + 3 far_i + far_j + 8) / 16,
// j the horizontal neighbour. tmp must hold cw values.
template <typename T>
[[gnu::always_inline]] inline void upsample_row_bilinear_impl(const T* __restrict near_row,
                                                              const T* __restrict far_row,
                                                              size_t cw, T* __restrict out,
                                                              size_t w,
                                                              BilinearSum<T>* __restrict tmp) {
  using S = BilinearSum<T>;
  for (size_t i = 0; i < cw; i++) tmp[i] = static_cast<S>(3 * S{near_row[i]} + far_row[i]);

  // Both neighbours are clamped to the plane, so positions past a plane that
  // is smaller than the format says repeat its last sample. The first
  // outputs and the tail take that path; the middle has both neighbours.
  auto at = [&](int64_t i) { return tmp[std::clamp<int64_t>(i, 0, static_cast<int64_t>(cw) - 1)]; };
  auto slow = [&](size_t x) {
    const int64_t i = static_cast<int64_t>(x / 2);
    const int64_t j = (x & 1) ? i + 1 : i - 1;
    return static_cast<T>((3 * uint32_t{at(i)} + at(j) + 8) >> 4);
  };

  size_t x = 0;
  for (; x < w && x < 2; x++) out[x] = slow(x);

  // Pairs (2i, 2i + 1) for 1 <= i < min(w / 2, cw - 1): both neighbours exist.
  const size_t pair_end = std::min(w / 2, cw - 1);
  for (size_t i = 1; i < pair_end; i++) {
    const S c = static_cast<S>(3 * tmp[i] + 8);
    out[2 * i] = static_cast<T>(static_cast<S>(c + tmp[i - 1]) >> 4);
    out[2 * i + 1] = static_cast<T>(static_cast<S>(c + tmp[i + 1]) >> 4);
  }
  if (pair_end > 1) x = 2 * pair_end;
  for (; x < w; x++) out[x] = slow(x);
}

// The 8-bit case, built for the best instruction set of the processor.
void upsample_row_bilinear_u8(const uint8_t* near_row, const uint8_t* far_row, size_t cw,
                              uint8_t* out, size_t w, uint16_t* tmp);

template <typename T>
void upsample_row_bilinear(const T* near_row, const T* far_row, size_t cw, T* out, size_t w,
                           BilinearSum<T>* tmp) {
  if constexpr (sizeof(T) == 1) {
    upsample_row_bilinear_u8(near_row, far_row, cw, out, w, tmp);
  } else {
    upsample_row_bilinear_impl(near_row, far_row, cw, out, w, tmp);
  }
}

// Upsamples the chroma plane rows needed for luma row y into out (w values).
// `algorithm` is orvi_chroma_upsampling_nearest_neighbor or _bilinear.
// The near and far chroma rows of luma row y: the same row for 4:2:2 and
// for nearest neighbour.
template <typename T>
void chroma_rows_for_luma_row(const PlaneIn& plane, orvi_chroma chroma, int algorithm, uint32_t y,
                              const T** near_row, const T** far_row) {
  const uint32_t ch = plane.height;
  const bool vertical = chroma == orvi_chroma_420;
  const uint32_t j = std::min(vertical ? y / 2 : y, ch - 1);
  *near_row = plane.row<T>(j);
  *far_row = *near_row;
  if (vertical && algorithm != orvi_chroma_upsampling_nearest_neighbor) {
    // Both rows clamped, so that luma rows past a small plane repeat its end.
    int64_t f = (y & 1) ? int64_t{y / 2} + 1 : int64_t{y / 2} - 1;
    f = std::clamp<int64_t>(f, 0, int64_t{ch} - 1);
    *far_row = plane.row<T>(static_cast<uint32_t>(f));
  }
}

template <typename T>
void upsample_chroma_for_luma_row(const PlaneIn& plane, orvi_chroma chroma, int algorithm,
                                  uint32_t y, T* out, uint32_t w, BilinearSum<T>* tmp) {
  const T* near_row;
  const T* far_row;
  chroma_rows_for_luma_row(plane, chroma, algorithm, y, &near_row, &far_row);
  if (algorithm == orvi_chroma_upsampling_nearest_neighbor) {
    upsample_row_nearest(near_row, plane.width, out, w);
  } else {
    upsample_row_bilinear(near_row, far_row, plane.width, out, w, tmp);
  }
}

// ---------------------------------------------------------------------------
// Bit depths. A sample v of depth a becomes round(v × (2^b − 1) / (2^a − 1)),
// computed exactly as (v × (2^b − 1) + (2^a − 1) / 2) / (2^a − 1) in integers
// (2^a − 1 is odd, so there are no ties). Samples above 2^a − 1 give 2^b − 1.

inline uint32_t scale_sample(uint32_t v, int from_bits, int to_bits) {
  const uint64_t ma = max_value(from_bits), mb = max_value(to_bits);
  if (v >= ma) return static_cast<uint32_t>(mb);
  return static_cast<uint32_t>((v * mb + ma / 2) / ma);
}

// Table for all values of a sample of `bytes` bytes.
std::vector<uint16_t> make_depth_table(int from_bits, int to_bits, int bytes);

// A copy of a planar image with every plane scaled to `bits`.
Result<std::shared_ptr<OrviPixelImage>> change_bit_depth(const OrviPixelImage& input, int bits,
                                                         const orvi_security_limits* limits);

// Reads or writes component sample `index` of an interleaved row.
template <Layout L>
inline uint32_t read_interleaved(const uint8_t* row, size_t index) {
  if constexpr (L == Layout::Interleaved8) {
    return row[index];
  } else if constexpr (L == Layout::Interleaved16LE) {
    return row[2 * index] | (uint32_t{row[2 * index + 1]} << 8);
  } else {
    return (uint32_t{row[2 * index]} << 8) | row[2 * index + 1];
  }
}

template <Layout L>
inline void write_interleaved(uint8_t* row, size_t index, uint32_t v) {
  if constexpr (L == Layout::Interleaved8) {
    row[index] = static_cast<uint8_t>(v);
  } else if constexpr (L == Layout::Interleaved16LE) {
    row[2 * index] = static_cast<uint8_t>(v);
    row[2 * index + 1] = static_cast<uint8_t>(v >> 8);
  } else {
    row[2 * index] = static_cast<uint8_t>(v >> 8);
    row[2 * index + 1] = static_cast<uint8_t>(v);
  }
}

// Interleaves planar rows into RGB(A) pixels. Alpha: from `a` when given,
// else the constant `alpha` when kAlpha, else none.
template <typename T, Layout L, bool kAlpha>
[[gnu::always_inline]] inline void interleave_row(const T* __restrict r, const T* __restrict g,
                                                  const T* __restrict b, const T* __restrict a,
                                                  uint32_t alpha, uint8_t* __restrict out,
                                                  size_t w) {
  constexpr size_t n = kAlpha ? 4 : 3;
  if constexpr (L == Layout::Interleaved8) {
    for (size_t x = 0; x < w; x++) {
      out[n * x + 0] = static_cast<uint8_t>(r[x]);
      out[n * x + 1] = static_cast<uint8_t>(g[x]);
      out[n * x + 2] = static_cast<uint8_t>(b[x]);
      if constexpr (kAlpha) out[n * x + 3] = static_cast<uint8_t>(a ? a[x] : alpha);
    }
  } else {
    for (size_t x = 0; x < w; x++) {
      write_interleaved<L>(out, n * x + 0, r[x]);
      write_interleaved<L>(out, n * x + 1, g[x]);
      write_interleaved<L>(out, n * x + 2, b[x]);
      if constexpr (kAlpha) write_interleaved<L>(out, n * x + 3, a ? a[x] : alpha);
    }
  }
}

// 8-bit RGB(A) pixels, built for the best instruction set of the processor.
void interleave_row_rgb8(bool with_alpha, const uint8_t* r, const uint8_t* g, const uint8_t* b,
                         const uint8_t* a, uint32_t alpha, uint8_t* out, size_t w);

template <typename T>
void interleave_row(Layout layout, bool with_alpha, const T* r, const T* g, const T* b, const T* a,
                    uint32_t alpha, uint8_t* out, size_t w) {
  switch (layout) {
    case Layout::Interleaved8:
      if constexpr (sizeof(T) == 1) {
        interleave_row_rgb8(with_alpha, r, g, b, a, alpha, out, w);
      } else if (with_alpha) {
        interleave_row<T, Layout::Interleaved8, true>(r, g, b, a, alpha, out, w);
      } else {
        interleave_row<T, Layout::Interleaved8, false>(r, g, b, a, alpha, out, w);
      }
      break;
    case Layout::Interleaved16LE:
      if (with_alpha)
        interleave_row<T, Layout::Interleaved16LE, true>(r, g, b, a, alpha, out, w);
      else
        interleave_row<T, Layout::Interleaved16LE, false>(r, g, b, a, alpha, out, w);
      break;
    case Layout::Interleaved16BE:
      if (with_alpha)
        interleave_row<T, Layout::Interleaved16BE, true>(r, g, b, a, alpha, out, w);
      else
        interleave_row<T, Layout::Interleaved16BE, false>(r, g, b, a, alpha, out, w);
      break;
    case Layout::Planar:
      break;
  }
}

// Splits N interleaved components into rows (the fourth only when kAlpha).
template <typename T, Layout L, size_t N, bool kAlpha>
[[gnu::always_inline]] inline void deinterleave_row(const uint8_t* __restrict in, T* __restrict r,
                                                    T* __restrict g, T* __restrict b,
                                                    T* __restrict a, size_t w) {
  for (size_t x = 0; x < w; x++) {
    r[x] = static_cast<T>(read_interleaved<L>(in, N * x + 0));
    g[x] = static_cast<T>(read_interleaved<L>(in, N * x + 1));
    b[x] = static_cast<T>(read_interleaved<L>(in, N * x + 2));
    if constexpr (kAlpha) a[x] = static_cast<T>(read_interleaved<L>(in, N * x + 3));
  }
}

template <typename T, Layout L>
[[gnu::always_inline]] inline void deinterleave_row(const uint8_t* in, size_t n, T* const* outs,
                                                    size_t w) {
  if (n == 3) {
    deinterleave_row<T, L, 3, false>(in, outs[0], outs[1], outs[2], nullptr, w);
  } else if (outs[3]) {
    deinterleave_row<T, L, 4, true>(in, outs[0], outs[1], outs[2], outs[3], w);
  } else {
    deinterleave_row<T, L, 4, false>(in, outs[0], outs[1], outs[2], nullptr, w);
  }
}

// 8-bit RGB(A) pixels, built for the best instruction set of the processor.
void deinterleave_row_rgb8(const uint8_t* in, size_t n, uint8_t* const* outs, size_t w);

// Splits `n` interleaved components (3 or 4) into rows; outs[3] may be null.
template <typename T>
void deinterleave_row(Layout layout, const uint8_t* in, size_t n, T* const* outs, size_t w) {
  switch (layout) {
    case Layout::Interleaved8:
      if constexpr (sizeof(T) == 1) {
        deinterleave_row_rgb8(in, n, outs, w);
      } else {
        deinterleave_row<T, Layout::Interleaved8>(in, n, outs, w);
      }
      break;
    case Layout::Interleaved16LE:
      deinterleave_row<T, Layout::Interleaved16LE>(in, n, outs, w);
      break;
    case Layout::Interleaved16BE:
      deinterleave_row<T, Layout::Interleaved16BE>(in, n, outs, w);
      break;
    case Layout::Planar:
      break;
  }
}

// Penalty for a downsampling algorithm other than the preferred one (the
// caller allows others): chosen only when no other road exists.
constexpr int kNonPreferredAlgorithmPenalty = 100;

// The upsampling algorithm to use (bilinear unless nearest neighbour is asked).
inline int upsampling_algorithm(const orvi_color_conversion_options& options) {
  return options.chroma_upsampling == orvi_chroma_upsampling_nearest_neighbor
             ? orvi_chroma_upsampling_nearest_neighbor
             : orvi_chroma_upsampling_bilinear;
}

}  // namespace colorconv

}  // namespace orvi

#endif
