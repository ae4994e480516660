// One-pass rows from 8-bit YCbCr 4:2:0 / 4:2:2 to interleaved 8-bit RGB or
// RGBA: chroma upsampling, matrix and interleaving in one go, in 16-bit fixed
// point.
//
// The upsampled chroma samples are the ones the separate upsampling rows
// give (bilinear or nearest neighbour). The matrix is a 16-bit version of
// the 32-bit one (FixedMatrix): its samples are within 1 of the 32-bit
// formula's, and most are equal. The portable build and the vector builds
// give the same bytes.
#ifndef LIBORVI_CORE_COLOR_CONVERSION_YCBCR_RGB8_ROWS_H
#define LIBORVI_CORE_COLOR_CONVERSION_YCBCR_RGB8_ROWS_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "core/color-conversion/conversion_kernels.h"

namespace orvi {

namespace colorconv {

// R = (yq + br + t(Cr, kr)) >> shift, G = (yq + bg + t(Cb, kgb) + t(Cr, kgr))
// >> shift, B = (yq + bb + t(Cb, kb)) >> shift, clamped to 0..255, with
// yq = (Y · 257 · ky) >> 16 and t(C, k) = ((C − 128) · 256 · k + 2^14) >> 15.
// Every partial sum fits 16 bits; only the last addition may leave them,
// where the clamp gives the same.
struct Fixed16Matrix {
  uint16_t ky = 0;
  int16_t kr = 0, kgb = 0, kgr = 0, kb = 0;
  int16_t br = 0, bg = 0, bb = 0;
  int shift = 0;
};

// The 16-bit form of an 8-bit YCbCr → RGB matrix in the standard form
// (one luma weight, no Cb in R, no Cr in B); none when it has another form
// or its coefficients do not fit.
std::optional<Fixed16Matrix> to_fixed16(const FixedMatrix& m);

// One pixel by the formula above.
inline void fixed16_pixel(const Fixed16Matrix& m, int y, int cb, int cr, uint8_t* rgb) {
  const int32_t yq = static_cast<int32_t>((static_cast<uint32_t>(y) * 257u * m.ky) >> 16);
  auto term = [](int c, int k) { return ((c - 128) * 256 * k + (1 << 14)) >> 15; };
  const int32_t r = yq + m.br + term(cr, m.kr);
  const int32_t g = yq + m.bg + (term(cb, m.kgb) + term(cr, m.kgr));
  const int32_t b = yq + m.bb + term(cb, m.kb);
  rgb[0] = static_cast<uint8_t>(std::clamp(r >> m.shift, 0, 255));
  rgb[1] = static_cast<uint8_t>(std::clamp(g >> m.shift, 0, 255));
  rgb[2] = static_cast<uint8_t>(std::clamp(b >> m.shift, 0, 255));
}

// The inputs of one output row: the luma row, the near and far chroma rows
// of Cb and Cr (the same row for 4:2:2 and nearest neighbour) of their
// widths, and the alpha row (or none: opaque).
struct SubsampledRowIn {
  const uint8_t* y = nullptr;
  const uint8_t* cb_near = nullptr;
  const uint8_t* cb_far = nullptr;
  size_t cb_width = 0;
  const uint8_t* cr_near = nullptr;
  const uint8_t* cr_far = nullptr;
  size_t cr_width = 0;
  const uint8_t* alpha = nullptr;
};

// Room for the bilinear sums of both chroma rows.
inline size_t subsampled_row_tmp_size(size_t cb_width, size_t cr_width) {
  return cb_width + cr_width + 4;
}

// Writes w pixels of RGB (3 bytes) or RGBA (4 bytes) to out. `algorithm` is
// orvi_chroma_upsampling_nearest_neighbor or _bilinear; tmp holds
// subsampled_row_tmp_size values. Built for the best instruction set of the
// processor.
void subsampled_row_to_rgb8(const Fixed16Matrix& m, int algorithm, bool rgba,
                            const SubsampledRowIn& in, uint8_t* out, size_t w, int16_t* tmp);

// The builds of the rows: portable, AVX2, and AVX2 with the registers of
// AVX-512VL.
enum class SubsampledRowsBuild { Portable, Avx2, Avx512vl };
bool subsampled_rows_available(SubsampledRowsBuild build);
// The rows of one build (the portable build where it is not available).
void subsampled_row_to_rgb8_by(SubsampledRowsBuild build, const Fixed16Matrix& m, int algorithm,
                               bool rgba, const SubsampledRowIn& in, uint8_t* out, size_t w,
                               int16_t* tmp);

// The portable build.
void subsampled_row_to_rgb8_portable(const Fixed16Matrix& m, int algorithm, bool rgba,
                                     const SubsampledRowIn& in, uint8_t* out, size_t w,
                                     int16_t* tmp);

}  // namespace colorconv

}  // namespace orvi

#endif
