// Shared pieces of the built-in colour-conversion operations: fixed-point
// matrices, chroma resampling rows, bit-depth tables and plane access.
#ifndef LIBORVI_CORE_COLOR_CONVERSION_KERNELS_H
#define LIBORVI_CORE_COLOR_CONVERSION_KERNELS_H

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/color-conversion/colorconversion.h"

namespace colorconv {

// The nclx profile of a state; the documented defaults when it has none.
const color_profile_nclx& nclx_of(const ColorState& state);

// (Unsupported_feature, Unsupported_color_conversion) with a message.
Error unsupported(const char* what);
// The input image lacks a plane that its colourspace and chroma need.
Error missing_plane(orvi_channel channel);

inline bool is_rrggbb(orvi_chroma c)
{
  return c == orvi_chroma_interleaved_RRGGBB_BE || c == orvi_chroma_interleaved_RRGGBBAA_BE ||
         c == orvi_chroma_interleaved_RRGGBB_LE || c == orvi_chroma_interleaved_RRGGBBAA_LE;
}
inline bool is_rgb8_interleaved(orvi_chroma c)
{
  return c == orvi_chroma_interleaved_RGB || c == orvi_chroma_interleaved_RGBA;
}
inline bool is_big_endian(orvi_chroma c)
{
  return c == orvi_chroma_interleaved_RRGGBB_BE || c == orvi_chroma_interleaved_RRGGBBAA_BE;
}
inline bool is_planar_chroma(orvi_chroma c)
{
  return c == orvi_chroma_monochrome || c == orvi_chroma_420 || c == orvi_chroma_422 ||
         c == orvi_chroma_444;
}
inline bool is_subsampled(orvi_chroma c) { return c == orvi_chroma_420 || c == orvi_chroma_422; }
inline uint32_t max_value(int bits) { return (uint32_t{1} << bits) - 1; }

// The interleaved chroma for RGB with or without alpha, of the family of `like`.
orvi_chroma interleaved_chroma_with_alpha(orvi_chroma like, bool alpha);

// How an interleaved chroma lays out its samples.
enum class Layout
{
  Planar,
  Interleaved8,      // RGB, RGBA
  Interleaved16LE,   // RRGGBB(AA)_LE
  Interleaved16BE    // RRGGBB(AA)_BE
};
Layout layout_of(orvi_chroma chroma);

// A read-only plane with its size, row stride and sample size.
struct PlaneIn
{
  const uint8_t* data = nullptr;
  size_t stride = 0;
  uint32_t width = 0, height = 0;
  int bits = 0;
  int bytes = 0;

  template <typename T>
  const T* row(uint32_t y) const
  {
    return reinterpret_cast<const T*>(data + y * stride);
  }
};

struct PlaneOut
{
  uint8_t* data = nullptr;
  size_t stride = 0;

  template <typename T>
  T* row(uint32_t y) const
  {
    return reinterpret_cast<T*>(data + y * stride);
  }
};

// The plane of a channel; an error when it is missing, smaller than
// min_width × min_height, or of more than 16 bits.
Result<PlaneIn> get_input_plane(const OrviPixelImage& image, orvi_channel channel,
                                uint32_t min_width, uint32_t min_height);
// Adds a plane and returns where to write it.
Result<PlaneOut> add_output_plane(OrviPixelImage& image, orvi_channel channel, uint32_t width,
                                  uint32_t height, int bits, const orvi_security_limits* limits);

// ---------------------------------------------------------------------------
// Fixed-point 3×3 matrices with offsets: out_i = Σ_k a_ik in_k + b_i, rounded
// to the nearest integer and clamped to [0, max_out].

struct RealMatrix
{
  double a[3][3] = {};
  double b[3] = {};
};

struct FixedMatrix
{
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

// ---------------------------------------------------------------------------
// Chroma upsampling of one row to the luma width. Chroma samples are sited
// between the luma samples; bilinear weights are 3/4 and 1/4 in each
// direction, edges repeat the outermost sample.

// Nearest neighbour: out[x] = in[min(x / 2, cw - 1)].
template <typename T>
void upsample_row_nearest(const T* in, uint32_t cw, T* out, uint32_t w)
{
  const uint32_t pairs = std::min(w / 2, cw);
  for (uint32_t i = 0; i < pairs; i++) {
    out[2 * i] = in[i];
    out[2 * i + 1] = in[i];
  }
  for (uint32_t x = 2 * pairs; x < w; x++) out[x] = in[std::min(x / 2, cw - 1)];
}

// Bilinear from a near and a far chroma row (the same row for 4:2:2 and at
// the vertical edges): out = (9 near_i + 3 near_j + 3 far_i + far_j + 8) / 16,
// j the horizontal neighbour. tmp must hold cw values.
template <typename T>
void upsample_row_bilinear(const T* near_row, const T* far_row, uint32_t cw, T* out, uint32_t w,
                           uint32_t* tmp)
{
  for (uint32_t i = 0; i < cw; i++) tmp[i] = 3u * near_row[i] + far_row[i];

  auto at = [&](int64_t i) { return tmp[std::clamp<int64_t>(i, 0, int64_t{cw} - 1)]; };

  // Both neighbours are clamped to the plane, so positions past a plane that
  // is smaller than the format says repeat its last sample. The first
  // outputs and the tail take that path; the middle has both neighbours.
  auto slow = [&](uint32_t x) {
    const int64_t i = x / 2;
    const int64_t j = (x & 1) ? i + 1 : i - 1;
    return static_cast<T>((3 * at(i) + at(j) + 8) >> 4);
  };

  uint32_t x = 0;
  for (; x < w && x < 2; x++) out[x] = slow(x);
  const uint32_t inner_end = std::min<uint64_t>(w, cw >= 1 ? 2 * uint64_t{cw} - 2 : 0);
  for (; x + 1 < inner_end; x += 2) {
    const uint32_t i = x / 2;
    out[x] = static_cast<T>((3 * tmp[i] + tmp[i - 1] + 8) >> 4);
    out[x + 1] = static_cast<T>((3 * tmp[i] + tmp[i + 1] + 8) >> 4);
  }
  for (; x < w; x++) out[x] = slow(x);
}

// Upsamples the chroma plane rows needed for luma row y into out (w values).
// `algorithm` is orvi_chroma_upsampling_nearest_neighbor or _bilinear.
template <typename T>
void upsample_chroma_for_luma_row(const PlaneIn& plane, orvi_chroma chroma, int algorithm,
                                  uint32_t y, T* out, uint32_t w, uint32_t* tmp)
{
  const uint32_t cw = plane.width, ch = plane.height;
  const bool vertical = chroma == orvi_chroma_420;
  const uint32_t j = std::min(vertical ? y / 2 : y, ch - 1);
  const T* near_row = plane.row<T>(j);

  if (algorithm == orvi_chroma_upsampling_nearest_neighbor) {
    upsample_row_nearest(near_row, cw, out, w);
    return;
  }

  const T* far_row = near_row;
  if (vertical) {
    // Both rows clamped, so that luma rows past a small plane repeat its end.
    int64_t f = (y & 1) ? int64_t{y / 2} + 1 : int64_t{y / 2} - 1;
    f = std::clamp<int64_t>(f, 0, int64_t{ch} - 1);
    far_row = plane.row<T>(static_cast<uint32_t>(f));
  }
  upsample_row_bilinear(near_row, far_row, cw, out, w, tmp);
}

// ---------------------------------------------------------------------------
// Bit depths. A sample v of depth a becomes round(v × (2^b − 1) / (2^a − 1)),
// computed exactly as (v × (2^b − 1) + (2^a − 1) / 2) / (2^a − 1) in integers
// (2^a − 1 is odd, so there are no ties). Samples above 2^a − 1 give 2^b − 1.

inline uint32_t scale_sample(uint32_t v, int from_bits, int to_bits)
{
  const uint64_t ma = max_value(from_bits), mb = max_value(to_bits);
  if (v >= ma) return static_cast<uint32_t>(mb);
  return static_cast<uint32_t>((v * mb + ma / 2) / ma);
}

// Table for all values of a sample of `bytes` bytes.
std::vector<uint16_t> make_depth_table(int from_bits, int to_bits, int bytes);

// A copy of a planar image with every plane scaled to `bits`.
Result<std::shared_ptr<OrviPixelImage>> change_bit_depth(const OrviPixelImage& input, int bits,
                                                         const orvi_security_limits* limits);

// Reads sample x of an interleaved row (component c of `components`).
template <Layout L>
inline uint32_t read_interleaved(const uint8_t* row, uint32_t index)
{
  if constexpr (L == Layout::Interleaved8) {
    return row[index];
  }
  else if constexpr (L == Layout::Interleaved16LE) {
    return row[2 * index] | (uint32_t{row[2 * index + 1]} << 8);
  }
  else {
    return (uint32_t{row[2 * index]} << 8) | row[2 * index + 1];
  }
}

template <Layout L>
inline void write_interleaved(uint8_t* row, uint32_t index, uint32_t v)
{
  if constexpr (L == Layout::Interleaved8) {
    row[index] = static_cast<uint8_t>(v);
  }
  else if constexpr (L == Layout::Interleaved16LE) {
    row[2 * index] = static_cast<uint8_t>(v);
    row[2 * index + 1] = static_cast<uint8_t>(v >> 8);
  }
  else {
    row[2 * index] = static_cast<uint8_t>(v >> 8);
    row[2 * index + 1] = static_cast<uint8_t>(v);
  }
}

// Penalty for a downsampling algorithm other than the preferred one (the
// caller allows others): chosen only when no other road exists.
constexpr int kNonPreferredAlgorithmPenalty = 100;

// The upsampling algorithm to use (bilinear unless nearest neighbour is asked).
inline int upsampling_algorithm(const orvi_color_conversion_options& options)
{
  return options.chroma_upsampling == orvi_chroma_upsampling_nearest_neighbor
             ? orvi_chroma_upsampling_nearest_neighbor
             : orvi_chroma_upsampling_bilinear;
}

}  // namespace colorconv

#endif
