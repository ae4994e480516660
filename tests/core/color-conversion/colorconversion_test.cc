/*
 * Tests the colour conversion library from the caller's side and, in a few places, its kernels and
 * pipeline planner directly. Most cases build a small image from integer grids, send it through
 * convert(), and read planes or raw row bytes back to compare them with hand-worked numbers or
 * with reference formulas in double precision. The references are kept apart from the library's
 * own arithmetic, so an error there cannot hide in the expected values. An extra operation
 * registered at start-up joins the planner's choices for the whole program, and its narrow
 * conditions keep it out of the other cases.
 */
#include "core/color-conversion/colorconversion.h"

#include <algorithm>
#include <catch2/catch_test_macros.hpp>
#include <catch2/generators/catch_generators.hpp>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/color-conversion/conversion_kernels.h"
#include "core/security_limits.h"

using namespace orvi;

// Expected values come from the formulas below, written independently of the
// library (normalised H.273 equations in double precision), or by hand.

namespace {

// Every image and conversion here runs under the library's global limits, except the case that
// passes limits of its own.
const orvi_security_limits* limits() { return &global_security_limits; }

using Plane = std::vector<std::vector<int>>;  // [y][x]

// Samples of 8 bits or fewer, such as the 5- and 7-bit planes below, take one byte; from 9 bits on
// they take two.
int bytes_for(int bits) { return bits > 8 ? 2 : 1; }

// Adds a plane to img and fills it from a grid. The height is the number of rows and the width is
// that of row 0, so the grid must be non-empty with rows of equal length. Values are cut to the
// storage type and not to the bit depth, which lets a case store 200 in a 7-bit plane.
void write_plane(OrviPixelImage& img, orvi_channel c, const Plane& values, int bits) {
  const uint32_t h = static_cast<uint32_t>(values.size());
  const uint32_t w = static_cast<uint32_t>(values[0].size());
  REQUIRE(img.add_plane(c, w, h, bits, limits()).ok());
  size_t stride;
  uint8_t* p = img.get_plane(c, &stride);
  for (uint32_t y = 0; y < h; y++) {
    for (uint32_t x = 0; x < w; x++) {
      if (bytes_for(bits) == 1) {
        p[y * stride + x] = static_cast<uint8_t>(values[y][x]);
      } else {
        // The stride counts bytes, so it is added to the byte pointer before the cast; after the
        // cast the same offset would go twice as far.
        reinterpret_cast<uint16_t*>(p + y * stride)[x] = static_cast<uint16_t>(values[y][x]);
      }
    }
  }
}

// Copies a plane out as integers, without the row padding. The size is asked per channel, so a
// subsampled chroma plane comes back in its own dimensions: 3x2 for the chroma of a 5x3 image in
// 4:2:0.
Plane read_plane(const OrviPixelImage& img, orvi_channel c) {
  REQUIRE(img.has_channel(c));
  size_t stride;
  const uint8_t* p = img.get_plane(c, &stride);
  const int bytes = img.get_storage_bytes_per_sample(c);
  Plane values(img.get_height(c), std::vector<int>(img.get_width(c)));
  for (uint32_t y = 0; y < img.get_height(c); y++) {
    for (uint32_t x = 0; x < img.get_width(c); x++) {
      values[y][x] =
          bytes == 1 ? p[y * stride + x] : reinterpret_cast<const uint16_t*>(p + y * stride)[x];
    }
  }
  return values;
}

// Bytes of the first `n` bytes of row y of a plane.
std::vector<int> row_bytes(const OrviPixelImage& img, orvi_channel c, uint32_t y, size_t n) {
  // The bytes are returned as they lie in memory, so the byte order of 16-bit interleaved formats
  // can be checked. The caller must keep n within the row.
  size_t stride;
  const uint8_t* p = img.get_plane(c, &stride);
  return std::vector<int>(p + y * stride, p + y * stride + n);
}

Plane constant_plane(uint32_t w, uint32_t h, int v) { return Plane(h, std::vector<int>(w, v)); }

// Builds an image whose planes all have the same bit depth; a case that needs mixed depths calls
// write_plane() itself. Plane sizes come from the grids and are not worked out from the chroma
// format, so the caller has to supply chroma grids of the right size, or can pass smaller ones on
// purpose.
std::shared_ptr<OrviPixelImage> make_image(
    uint32_t w, uint32_t h, orvi_colorspace cs, orvi_chroma chroma,
    const std::vector<std::pair<orvi_channel, Plane>>& planes, int bits) {
  auto img = std::make_shared<OrviPixelImage>();
  img->create(w, h, cs, chroma);
  for (const auto& [c, values] : planes) write_plane(*img, c, values, bits);
  return img;
}

// The primaries matter to the reference formulas for matrices 12 and 13 alone, where the luma
// weights are derived from them; elsewhere the default of 1 will do.
std::shared_ptr<color_profile_nclx> nclx(uint16_t matrix, bool full_range, uint16_t primaries = 1) {
  auto p = std::make_shared<color_profile_nclx>();
  p->set_matrix_coefficients(matrix);
  p->set_full_range_flag(full_range);
  p->set_colour_primaries(primaries);
  return p;
}

// Shortens convert_colorspace() for the cases below. A bpp of 0 asks for no particular depth, and
// the profile describes the wanted output, since the input's profile is attached to the image.
// Note that profile and bpp change places between this signature and the library call.
Result<std::shared_ptr<OrviPixelImage>> convert(
    const std::shared_ptr<OrviPixelImage>& img, orvi_colorspace cs, orvi_chroma chroma, int bpp = 0,
    std::shared_ptr<const color_profile_nclx> profile = nullptr,
    orvi_color_conversion_options options = default_color_conversion_options(),
    const orvi_color_conversion_options_ext* ext = nullptr) {
  return convert_colorspace(img, cs, chroma, profile, bpp, options, ext, limits());
}

// --- independent reference formulas ---------------------------------------

struct Weights {
  // The green weight is not stored: the three add up to 1, so it is 1 - kr - kb.
  double kr, kb;
};

// Luma weights of a set of primaries: the Y row of the RGB -> XYZ matrix,
// found by solving for the white point (textbook construction).
Weights weights_from_primaries(double xr, double yr, double xg, double yg, double xb, double yb,
                               double xw, double yw) {
  // Turns a chromaticity (x, y) into an XYZ column scaled to Y = 1, with z found as 1 - x - y. y
  // must not be zero.
  auto col = [](double x, double y) { return std::vector<double>{x / y, 1.0, (1 - x - y) / y}; };
  std::vector<double> r = col(xr, yr), g = col(xg, yg), b = col(xb, yb), w = col(xw, yw);
  // Solve [r g b] * s = w with Cramer's rule.
  auto det = [](const std::vector<double>& a, const std::vector<double>& b,
                const std::vector<double>& c) {
    // Expands the determinant of the matrix with columns a, b and c along its first row.
    return a[0] * (b[1] * c[2] - b[2] * c[1]) - b[0] * (a[1] * c[2] - a[2] * c[1]) +
           c[0] * (a[1] * b[2] - a[2] * b[1]);
  };
  // d is zero only if the three primaries lie on one line, which no real set does.
  const double d = det(r, g, b);
  // Replacing the red or the blue column by the white point gives that primary's scale. Green is
  // not solved for, because its weight follows from the other two.
  const double sr = det(w, g, b) / d, sb = det(r, g, w) / d;
  return {sr * r[1], sb * b[1]};  // the Y components of the scaled primaries
}

// Gives the luma weights for a matrix code. Codes 12 and 13 work them out from the primaries;
// other codes, and primaries not listed here, get the BT.601 weights, which is how matrix 6 is
// served. Matrix 0 has no weights, and both reference functions deal with it before they call
// this.
Weights weights_for(uint16_t matrix, uint16_t primaries) {
  switch (matrix) {
    case 1:
      return {0.2126, 0.0722};
    case 9:
      return {0.2627, 0.0593};
    case 12:
    case 13:
      if (primaries == 1)
        return weights_from_primaries(0.64, 0.33, 0.30, 0.60, 0.15, 0.06, 0.3127, 0.3290);
      if (primaries == 9)
        return weights_from_primaries(0.708, 0.292, 0.170, 0.797, 0.131, 0.046, 0.3127, 0.3290);
      if (primaries == 12)
        return weights_from_primaries(0.680, 0.320, 0.265, 0.690, 0.150, 0.060, 0.3127, 0.3290);
      return {0.299, 0.114};
    default:
      return {0.299, 0.114};
  }
}

// Reference results before rounding and clamping, in the order R, G, B or Y, Cb, Cr depending on
// the function that made them. matches() does the rounding.
struct Expected {
  double v[3];
};

// H.273: normalised E'Y, E'PB, E'PR from the samples, then R'G'B'.
Expected ref_ycbcr_to_rgb(int Y, int Cb, int Cr, uint16_t matrix, uint16_t primaries, bool full,
                          int bits) {
  // M is the largest sample value and s scales the 8-bit limited-range constants to the depth. At
  // 10 bits M = 1023 and s = 4, so Y = 64 gives 0 and Y = 940 gives (940 - 64) / 876 = 1.
  const double M = std::ldexp(1.0, bits) - 1, s = std::ldexp(1.0, bits - 8);
  // With matrix 0 nothing is mixed: the planes Y, Cb and Cr hold G, B and R. In limited range all
  // three use the luma scale of 219 steps, not the 224 of chroma.
  if (matrix == 0) {
    auto e = [&](int v) { return full ? v / M : (v - 16 * s) / (219 * s); };
    return {{e(Cr) * M, e(Y) * M, e(Cb) * M}};
  }
  const double ey = full ? Y / M : (Y - 16 * s) / (219 * s);
  // Chroma is centred on half the code range, which is 128 at 8 bits for both ranges. In full
  // range it is divided by M, so the highest code 255 gives 127/255, slightly under one half.
  const double epb = full ? (Cb - std::ldexp(1.0, bits - 1)) / M : (Cb - 128 * s) / (224 * s);
  const double epr = full ? (Cr - std::ldexp(1.0, bits - 1)) / M : (Cr - 128 * s) / (224 * s);
  const Weights k = weights_for(matrix, primaries);
  const double r = ey + 2 * (1 - k.kr) * epr;
  const double b = ey + 2 * (1 - k.kb) * epb;
  // Green comes from solving Y = kr R + kg G + kb B for G, so r and b have to be known first.
  const double g = (ey - k.kr * r - k.kb * b) / (1 - k.kr - k.kb);
  return {{r * M, g * M, b * M}};
}

// Runs the equations the other way. The RGB input is taken as full range in either case; the flag
// full describes the YCbCr side alone.
Expected ref_rgb_to_ycbcr(int R, int G, int B, uint16_t matrix, uint16_t primaries, bool full,
                          int bits) {
  const double M = std::ldexp(1.0, bits) - 1, s = std::ldexp(1.0, bits - 8);
  const double er = R / M, eg = G / M, eb = B / M;
  if (matrix == 0) {
    auto q = [&](double e) { return full ? e * M : (219 * e + 16) * s; };
    // The planes are filled in the order G, B, R, the same order that ref_ycbcr_to_rgb() reads for
    // matrix 0.
    return {{q(eg), q(eb), q(er)}};
  }
  const Weights k = weights_for(matrix, primaries);
  const double ey = k.kr * er + (1 - k.kr - k.kb) * eg + k.kb * eb;
  // The divisor brings the difference into -0.5 to 0.5: for pure blue ey is kb, so the result is
  // (1 - kb) / (2 (1 - kb)) = 0.5.
  const double epb = (eb - ey) / (2 * (1 - k.kb));
  const double epr = (er - ey) / (2 * (1 - k.kr));
  if (full) {
    const double mid = std::ldexp(1.0, bits - 1);
    // At 8 bits pure blue gives 0.5 * 255 + 128 = 255.5, just above the range, so the caller must
    // clamp as matches() does.
    return {{ey * M, epb * M + mid, epr * M + mid}};
  }
  return {{(219 * ey + 16) * s, (224 * epb + 128) * s, (224 * epr + 128) * s}};
}

// The sample equals the rounded and clamped reference; within 1/1000 of a
// tie either neighbour is accepted.
bool matches(int sample, double ref, int max) {
  // Clamping comes first, so a reference of 300 at 8 bits expects 255 and one of -4 expects 0.
  const double clamped = std::min<double>(std::max(ref, 0.0), max);
  const int rounded = static_cast<int>(std::floor(clamped + 0.5));
  if (sample == rounded) return true;
  const double frac = clamped - std::floor(clamped);
  // A reference of 127.5003 accepts 127 as well as 128, because fixed-point arithmetic may land on
  // either side of so close a tie; 129 is still refused by the distance test.
  return std::abs(frac - 0.5) < 1e-3 && std::abs(sample - clamped) < 0.51;
}

// Bilinear 4:2:0 / 4:2:2 reference: chroma sample i lies at luma position
// 2i + 1/2; the nearer sample weighs 3/4, the other 1/4; edges repeat.
double ref_bilinear(const Plane& c, uint32_t x, uint32_t y, bool vertical) {
  // x and y are luma positions, while c is indexed in chroma samples. An odd x lies right of its
  // near sample and borrows from the next one, an even x from the one before: x = 3 uses samples 1
  // and 2, x = 2 uses 1 and 0. At x = 0 the neighbour would be -1 and is clamped to 0, so the edge
  // sample counts twice.
  const int cw = static_cast<int>(c[0].size()), ch = static_cast<int>(c.size());
  auto clampi = [](int v, int hi) { return std::min(std::max(v, 0), hi - 1); };
  const int i0 = clampi(static_cast<int>(x / 2), cw);
  const int i1 = clampi((x & 1) ? static_cast<int>(x / 2) + 1 : static_cast<int>(x / 2) - 1, cw);
  // Without vertical subsampling the chroma row is the luma row and j1 has no part in the result.
  int j0 = clampi(static_cast<int>(vertical ? y / 2 : y), ch), j1 = j0;
  if (vertical)
    j1 = clampi((y & 1) ? static_cast<int>(y / 2) + 1 : static_cast<int>(y / 2) - 1, ch);
  auto hrow = [&](int j) { return 0.75 * c[j][i0] + 0.25 * c[j][i1]; };
  // Taken together the four samples weigh 9/16, 3/16, 3/16 and 1/16.
  return vertical ? 0.75 * hrow(j0) + 0.25 * hrow(j1) : hrow(j0);
}

}  // namespace

// ---------------------------------------------------------------------------

TEST_CASE("YCbCr 4:4:4 to RGB against the reference", "[colorconversion]") {
  struct Profile {
    uint16_t matrix, primaries;
  };
  // Catch2 runs the body again for each combination: 7 profiles, 2 ranges and 4 depths make 56
  // runs. The pairs with matrix 12 or 13 check the weights derived from the primaries.
  const Profile profile = GENERATE(Profile{6, 1}, Profile{1, 1}, Profile{9, 9}, Profile{0, 1},
                                   Profile{12, 1}, Profile{12, 12}, Profile{13, 9});
  const bool full = GENERATE(true, false);
  const int bits = GENERATE(8, 10, 12, 16);
  INFO("matrix " << profile.matrix << " primaries " << profile.primaries << " full " << full
                 << " bits " << bits);

  // A grid of samples over the whole range, edges included.
  const int max = (1 << bits) - 1;
  std::vector<int> levels;
  // At 8 bits this gives 0, 16, 32 and so on up to 240, then 256 cut to 255. The level pushed
  // afterwards is the neutral chroma value, 128.
  for (int i = 0; i <= 16; i++) levels.push_back(std::min(max, i * (max + 1) / 16));
  levels.push_back(max / 2 + 1);
  const uint32_t n = static_cast<uint32_t>(levels.size());

  // The image is n wide and n * n high: the row number fixes Y and Cb, and Cr runs along the row.
  // With n = 18 all 5832 triples fit in one conversion.
  Plane Y(n * n, std::vector<int>(n)), Cb = Y, Cr = Y;
  for (uint32_t a = 0; a < n; a++) {
    for (uint32_t b = 0; b < n; b++) {
      for (uint32_t c = 0; c < n; c++) {
        Y[a * n + b][c] = levels[a];
        Cb[a * n + b][c] = levels[b];
        Cr[a * n + b][c] = levels[c];
      }
    }
  }
  auto img = make_image(n, n * n, orvi_colorspace_YCbCr, orvi_chroma_444,
                        {{orvi_channel_Y, Y}, {orvi_channel_Cb, Cb}, {orvi_channel_Cr, Cr}}, bits);
  img->set_color_profile_nclx(nclx(profile.matrix, full, profile.primaries));

  auto out = convert(img, orvi_colorspace_RGB, orvi_chroma_444);
  REQUIRE(out.ok());
  // No depth was asked for, so the output must keep that of the input; comparing with a reference
  // scaled to bits would mean nothing otherwise.
  REQUIRE((*out)->get_bits_per_pixel(orvi_channel_R) == bits);
  const Plane R = read_plane(**out, orvi_channel_R), G = read_plane(**out, orvi_channel_G),
              B = read_plane(**out, orvi_channel_B);

  // Mismatches are counted and asserted once at the end, so a broken formula gives a short report
  // instead of thousands of failures.
  int mismatches = 0;
  for (uint32_t y = 0; y < n * n; y++) {
    for (uint32_t x = 0; x < n; x++) {
      Expected e = ref_ycbcr_to_rgb(Y[y][x], Cb[y][x], Cr[y][x], profile.matrix, profile.primaries,
                                    full, bits);
      if (!matches(R[y][x], e.v[0], max) || !matches(G[y][x], e.v[1], max) ||
          !matches(B[y][x], e.v[2], max)) {
        if (mismatches++ < 5) {
          // The message has to outlive this block to be shown with the CHECK after the loops, and
          // a plain INFO would be gone by then.
          UNSCOPED_INFO("Y " << Y[y][x] << " Cb " << Cb[y][x] << " Cr " << Cr[y][x] << " -> "
                             << R[y][x] << " " << G[y][x] << " " << B[y][x] << " expected "
                             << e.v[0] << " " << e.v[1] << " " << e.v[2]);
        }
      }
    }
  }
  CHECK(mismatches == 0);
}

TEST_CASE("the 8-bit matrix rows give the 32-bit formula's samples", "[colorconversion]") {
  // The row built for the processor against the plain formula, sample for
  // sample, over every (Y, Cb) pair with Cr varying, at widths around the
  // vector blocks.
  struct Profile {
    uint16_t matrix, primaries;
  };
  const Profile profile = GENERATE(Profile{6, 1}, Profile{1, 1}, Profile{9, 9}, Profile{0, 1},
                                   Profile{12, 1}, Profile{13, 9}, Profile{8, 1});
  const bool full = GENERATE(true, false);
  INFO("matrix " << profile.matrix << " full " << full);
  ColorState state;
  state.nclx_profile = nclx(profile.matrix, full, profile.primaries);
  // One fixed-point matrix serves both rows, so a difference between them can come only from the
  // row code and not from the coefficients.
  const colorconv::FixedMatrix m =
      colorconv::to_fixed(colorconv::ycbcr_to_rgb_matrix(colorconv::nclx_of(state), 8), 255, 255);
  // The plain formula below is instantiated with int32_t, so it can serve as the yardstick only if
  // the matrix is known to fit.
  REQUIRE(m.fits_int32);

  std::vector<uint8_t> y(256), cb(256), cr(256);
  // The three output components lie 256 bytes apart whatever the width, so component c of pixel x
  // is at 256 * c + x.
  std::vector<uint8_t> fast(3 * 256), slow(3 * 256);
  // 15, 16 and 17 lie around a multiple of 16 and 31 falls one short of the next, which makes
  // leftover pixels of different counts. Only width 256 takes Y through its full range; narrower
  // rows stop at Y = w - 1.
  for (size_t w : {1, 15, 16, 17, 31, 256}) {
    for (int row = 0; row < 256; row++) {
      for (size_t x = 0; x < 256; x++) {
        y[x] = static_cast<uint8_t>(x);
        cb[x] = static_cast<uint8_t>(row);
        // The cast keeps the value modulo 256: x = 40 in row 1 gives 280 + 13 = 293, stored as 37.
        // As 7 is odd, a full row meets every Cr value once, and the row term shifts the pattern
        // against Cb.
        cr[x] = static_cast<uint8_t>(x * 7 + row * 13);
      }
      colorconv::apply_matrix_row_u8(m, y.data(), cb.data(), cr.data(), fast.data(),
                                     fast.data() + 256, fast.data() + 512, w, 255);
      colorconv::apply_matrix_row<uint8_t, int32_t>(m, y.data(), cb.data(), cr.data(), slow.data(),
                                                    slow.data() + 256, slow.data() + 512, w, 255);
      for (size_t c = 0; c < 3; c++) {
        for (size_t x = 0; x < w; x++) {
          // Comparing before asserting keeps the loop quick: the message and the assertion are
          // made just for a sample that differs.
          if (fast[256 * c + x] != slow[256 * c + x]) {
            INFO("width " << w << " row " << row << " x " << x << " component " << c);
            REQUIRE(int{fast[256 * c + x]} == int{slow[256 * c + x]});
          }
        }
      }
    }
  }
}

TEST_CASE("RGB to YCbCr 4:4:4 against the reference", "[colorconversion]") {
  // The wanted profile below has primaries 9 throughout, so matrix 12 is tested with weights
  // derived from the BT.2020 primaries.
  const uint16_t matrix = GENERATE(6, 1, 9, 0, 12);
  const bool full = GENERATE(true, false);
  const int bits = GENERATE(8, 10, 16);
  INFO("matrix " << matrix << " full " << full << " bits " << bits);

  const int max = (1 << bits) - 1;
  std::vector<int> levels;
  // The step is not a whole number here: at 8 bits the levels are 0, 21, 42, 64, 85 and so on,
  // which reaches values that the 16-step grid of the opposite direction leaves out.
  for (int i = 0; i <= 12; i++) levels.push_back(std::min(max, i * (max + 1) / 12));
  const uint32_t n = static_cast<uint32_t>(levels.size());
  Plane R(n * n, std::vector<int>(n)), G = R, B = R;
  for (uint32_t a = 0; a < n; a++) {
    for (uint32_t b = 0; b < n; b++) {
      for (uint32_t c = 0; c < n; c++) {
        R[a * n + b][c] = levels[a];
        G[a * n + b][c] = levels[b];
        B[a * n + b][c] = levels[c];
      }
    }
  }
  auto img = make_image(n, n * n, orvi_colorspace_RGB, orvi_chroma_444,
                        {{orvi_channel_R, R}, {orvi_channel_G, G}, {orvi_channel_B, B}}, bits);

  // The source image carries no profile; the one passed here says how the YCbCr output is to be
  // coded.
  auto out = convert(img, orvi_colorspace_YCbCr, orvi_chroma_444, 0, nclx(matrix, full, 9));
  REQUIRE(out.ok());
  // The result must be labelled with the matrix that was used, or a later reader would decode it
  // with the wrong one. The pointer is checked before it is followed.
  REQUIRE((*out)->get_color_profile_nclx());
  CHECK((*out)->get_color_profile_nclx()->get_matrix_coefficients() == matrix);
  const Plane Y = read_plane(**out, orvi_channel_Y), Cb = read_plane(**out, orvi_channel_Cb),
              Cr = read_plane(**out, orvi_channel_Cr);

  int mismatches = 0;
  for (uint32_t y = 0; y < n * n; y++) {
    for (uint32_t x = 0; x < n; x++) {
      Expected e = ref_rgb_to_ycbcr(R[y][x], G[y][x], B[y][x], matrix, 9, full, bits);
      if (!matches(Y[y][x], e.v[0], max) || !matches(Cb[y][x], e.v[1], max) ||
          !matches(Cr[y][x], e.v[2], max)) {
        if (mismatches++ < 5) {
          UNSCOPED_INFO("RGB " << R[y][x] << " " << G[y][x] << " " << B[y][x] << " -> " << Y[y][x]
                               << " " << Cb[y][x] << " " << Cr[y][x]);
        }
      }
    }
  }
  CHECK(mismatches == 0);
}

TEST_CASE("hand-computed YCbCr samples", "[colorconversion]") {
  SECTION("an image without profile is BT.601 full range") {
    // R = 81 + 1.402 * 112 = 238.02; G = 81 + 0.344136 * 38 - 0.714136 * 112 = 14.09;
    // B = 81 - 1.772 * 38 = 13.66
    auto img = make_image(
        1, 1, orvi_colorspace_YCbCr, orvi_chroma_444,
        {{orvi_channel_Y, {{81}}}, {orvi_channel_Cb, {{90}}}, {orvi_channel_Cr, {{240}}}}, 8);
    auto out = convert(img, orvi_colorspace_RGB, orvi_chroma_interleaved_RGB);
    REQUIRE(out.ok());
    CHECK(row_bytes(**out, orvi_channel_interleaved, 0, 3) == std::vector<int>{238, 14, 14});
  }

  SECTION("limited range end points") {
    struct Case {
      int bits, y, c, expected;
    };
    // Chroma is neutral in each case, so R, G and B all equal the expanded luma. The 16-bit end
    // points are the 8-bit ones times 256: 16 * 256 = 4096 and 235 * 256 = 60160.
    const Case cases[] = {
        {8, 16, 128, 0},  {8, 235, 128, 255},   {8, 126, 128, 128},  // (126-16)*255/219 = 128.08
        {8, 5, 128, 0},   {8, 250, 128, 255},                        // clamped
        {10, 64, 512, 0}, {10, 940, 512, 1023}, {16, 4096, 32768, 0}, {16, 60160, 32768, 65535},
    };
    for (const Case& c : cases) {
      INFO("bits " << c.bits << " Y " << c.y);
      auto img = make_image(
          1, 1, orvi_colorspace_YCbCr, orvi_chroma_444,
          {{orvi_channel_Y, {{c.y}}}, {orvi_channel_Cb, {{c.c}}}, {orvi_channel_Cr, {{c.c}}}},
          c.bits);
      // With neutral chroma the colour-difference terms are zero, so it is the limited range that
      // decides the result and not the choice of matrix.
      img->set_color_profile_nclx(nclx(1, false));
      auto out = convert(img, orvi_colorspace_RGB, orvi_chroma_444);
      REQUIRE(out.ok());
      CHECK(read_plane(**out, orvi_channel_R)[0][0] == c.expected);
      CHECK(read_plane(**out, orvi_channel_G)[0][0] == c.expected);
      CHECK(read_plane(**out, orvi_channel_B)[0][0] == c.expected);
    }
  }

  SECTION("matrix 0 takes the planes as G, B, R") {
    auto img = make_image(
        1, 1, orvi_colorspace_YCbCr, orvi_chroma_444,
        {{orvi_channel_Y, {{10}}}, {orvi_channel_Cb, {{20}}}, {orvi_channel_Cr, {{30}}}}, 8);
    img->set_color_profile_nclx(nclx(0, true));
    auto out = convert(img, orvi_colorspace_RGB, orvi_chroma_444);
    REQUIRE(out.ok());
    CHECK(read_plane(**out, orvi_channel_R)[0][0] == 30);
    CHECK(read_plane(**out, orvi_channel_G)[0][0] == 10);
    CHECK(read_plane(**out, orvi_channel_B)[0][0] == 20);

    // In full range the matrix only reorders the planes, so the way back has to return 10, 20 and
    // 30 exactly, with no allowance for rounding.
    auto back = convert(*out, orvi_colorspace_YCbCr, orvi_chroma_444, 0, nclx(0, true));
    REQUIRE(back.ok());
    CHECK(read_plane(**back, orvi_channel_Y)[0][0] == 10);
    CHECK(read_plane(**back, orvi_channel_Cb)[0][0] == 20);
    CHECK(read_plane(**back, orvi_channel_Cr)[0][0] == 30);
  }

  SECTION("RGB to YCbCr, BT.709 limited range") {
    // white: Y 235, Cb = Cr = 128; red (255, 0, 0): Y = 16 + 219 * 0.2126 = 62.56,
    // Cb = 128 - 224 * 0.2126 / 1.8556 = 102.34, Cr = 128 + 112 = 240
    auto img = make_image(2, 1, orvi_colorspace_RGB, orvi_chroma_444,
                          {{orvi_channel_R, {{255, 255}}},
                           {orvi_channel_G, {{255, 0}}},
                           {orvi_channel_B, {{255, 0}}}},
                          8);
    // Two pixels are enough here: white shows the top of the luma range with neutral chroma, and
    // red drives Cr to its upper limit of 240.
    auto out = convert(img, orvi_colorspace_YCbCr, orvi_chroma_444, 0, nclx(1, false));
    REQUIRE(out.ok());
    CHECK(read_plane(**out, orvi_channel_Y)[0] == std::vector<int>{235, 63});
    CHECK(read_plane(**out, orvi_channel_Cb)[0] == std::vector<int>{128, 102});
    CHECK(read_plane(**out, orvi_channel_Cr)[0] == std::vector<int>{128, 240});
  }
}

TEST_CASE("chroma upsampling", "[colorconversion]") {
  // 4:2:0 of 5×3 luma: chroma 3×2.
  const Plane cb = {{10, 50, 200}, {90, 130, 0}};
  // Cb and Cr hold different values, so mixing up the two planes would show. Catch2 enters the
  // test case anew for each section, which gives each one a freshly built image.
  const Plane cr = {{255, 0, 128}, {7, 77, 177}};
  auto img = make_image(
      5, 3, orvi_colorspace_YCbCr, orvi_chroma_420,
      {{orvi_channel_Y, constant_plane(5, 3, 100)}, {orvi_channel_Cb, cb}, {orvi_channel_Cr, cr}},
      8);

  SECTION("bilinear, by hand at the corners") {
    auto out = convert(img, orvi_colorspace_YCbCr, orvi_chroma_444);
    REQUIRE(out.ok());
    const Plane up = read_plane(**out, orvi_channel_Cb);
    REQUIRE(up.size() == 3);
    REQUIRE(up[0].size() == 5);
    CHECK(up[0][0] == 10);  // corner: the sample itself
    // (0,1): column 0 repeats at the left edge: 3/4 * 10 + 1/4 * 90 = 30
    CHECK(up[1][0] == 30);
    // (1,0): 3/4 * 10 + 1/4 * 50 = 20
    CHECK(up[0][1] == 20);
    // (4,2): near sample (2,1) = 0, horizontal neighbour (1,1) = 130, rows 1 and 0:
    //      (9 * 0 + 3 * 130 + 3 * 200 + 50) / 16 = 65
    CHECK(up[2][4] == 65);
    // (3,1): 0.75 * (0.75 * 50 + 0.25 * 200) + 0.25 * (0.75 * 130 + 0.25 * 0) = 89.99 -> 90
    CHECK(up[1][3] == 90);
    // Luma is already at full resolution and must pass through unchanged.
    CHECK(read_plane(**out, orvi_channel_Y) == constant_plane(5, 3, 100));
  }

  SECTION("bilinear against the reference, 4:2:0 and 4:2:2, 8 and 16 bits") {
    const orvi_chroma chroma = GENERATE(orvi_chroma_420, orvi_chroma_422);
    const int bits = GENERATE(8, 16);
    // Width 1 leaves a single chroma column that is its own neighbour; widths 7 and 8 end on an
    // even and an odd luma position, which treat the right edge differently.
    const uint32_t w = GENERATE(1u, 2u, 7u, 8u), h = GENERATE(1u, 5u, 6u);
    INFO("chroma " << chroma << " bits " << bits << " size " << w << "x" << h);
    const bool vertical = chroma == orvi_chroma_420;
    // Chroma sizes round up, so 7 luma columns have 4 chroma columns and the last of them covers a
    // single luma column.
    const uint32_t cw = (w + 1) / 2, ch = vertical ? (h + 1) / 2 : h;
    Plane c(ch, std::vector<int>(cw));
    for (uint32_t j = 0; j < ch; j++) {
      // A fixed formula scatters the values over the depth's range so that neighbours differ
      // widely: at 8 bits sample (1, 0) is (97 + 13) * 331 = 36410, modulo 256 = 58.
      for (uint32_t i = 0; i < cw; i++) c[j][i] = ((i * 97 + j * 61 + 13) * 331) % (1 << bits);
    }
    auto src = make_image(
        w, h, orvi_colorspace_YCbCr, chroma,
        {{orvi_channel_Y, constant_plane(w, h, 1)}, {orvi_channel_Cb, c}, {orvi_channel_Cr, c}},
        bits);
    auto out = convert(src, orvi_colorspace_YCbCr, orvi_chroma_444);
    REQUIRE(out.ok());
    const Plane up = read_plane(**out, orvi_channel_Cr);
    for (uint32_t y = 0; y < h; y++) {
      for (uint32_t x = 0; x < w; x++) {
        INFO("x " << x << " y " << y);
        // Equality is exact here, without the tie allowance of matches(): the weights are
        // sixteenths, which a double holds exactly, so halves are true halves and round up.
        REQUIRE(up[y][x] == static_cast<int>(std::floor(ref_bilinear(c, x, y, vertical) + 0.5)));
      }
    }
  }

  SECTION("nearest neighbour") {
    orvi_color_conversion_options options = default_color_conversion_options();
    options.chroma_upsampling = orvi_chroma_upsampling_nearest_neighbor;
    // Without this flag the planner may fall back on another upsampling method; with it, the
    // repeated samples below can come only from the method asked for.
    options.only_preferred_chroma_algorithm = 1;
    auto out = convert(img, orvi_colorspace_YCbCr, orvi_chroma_444, 0, nullptr, options);
    REQUIRE(out.ok());
    // Luma (x, y) takes chroma (x / 2, y / 2), so rows 0 and 1 are the same and the fifth column
    // stands alone.
    CHECK(read_plane(**out, orvi_channel_Cb) ==
          Plane{{10, 10, 50, 50, 200}, {10, 10, 50, 50, 200}, {90, 90, 130, 130, 0}});
  }

  SECTION("chroma planes smaller than the format says are read within bounds") {
    // Rounded-down chroma sizes (2×1 for 5×3) repeat their last samples.
    auto small = make_image(5, 3, orvi_colorspace_YCbCr, orvi_chroma_420,
                            {{orvi_channel_Y, constant_plane(5, 3, 100)},
                             {orvi_channel_Cb, {{10, 50}}},
                             {orvi_channel_Cr, {{20, 60}}}},
                            8);
    auto out = convert(small, orvi_colorspace_YCbCr, orvi_chroma_444);
    REQUIRE(out.ok());
    // Column 1 is 3/4 * 10 + 1/4 * 50 = 20 and column 2 is 3/4 * 50 + 1/4 * 10 = 40. Column 4
    // would need chroma sample 2, which is not there, so sample 1 is used again. The single chroma
    // row serves all three luma rows.
    CHECK(read_plane(**out, orvi_channel_Cb) ==
          Plane{{10, 20, 40, 50, 50}, {10, 20, 40, 50, 50}, {10, 20, 40, 50, 50}});
  }
}

TEST_CASE("YCbCr 4:2:0 to interleaved RGB upsamples like the reference", "[colorconversion]") {
  // Both sizes are odd, so the last column and the last row have a chroma sample that covers just
  // one luma position.
  const uint32_t w = 7, h = 5;
  const Plane Y = {{16, 60, 120, 180, 235, 100, 50},
                   {30, 90, 150, 210, 20, 80, 140},
                   {200, 10, 70, 130, 190, 250, 5},
                   {45, 105, 165, 225, 35, 95, 155},
                   {128, 128, 128, 128, 128, 128, 128}};
  const Plane cb = {{128, 16, 240, 90}, {200, 60, 128, 30}, {100, 180, 20, 240}};
  const Plane cr = {{128, 240, 16, 170}, {40, 220, 128, 90}, {255, 0, 70, 128}};
  auto img = make_image(w, h, orvi_colorspace_YCbCr, orvi_chroma_420,
                        {{orvi_channel_Y, Y}, {orvi_channel_Cb, cb}, {orvi_channel_Cr, cr}}, 8);
  img->set_color_profile_nclx(nclx(1, false));

  const orvi_chroma target = GENERATE(orvi_chroma_interleaved_RGB, orvi_chroma_interleaved_RGBA);
  auto out = convert(img, orvi_colorspace_RGB, target);
  REQUIRE(out.ok());
  REQUIRE((*out)->get_chroma_format() == target);
  // Both targets hold one byte per component, so n is also the distance between pixels in bytes.
  const size_t n = target == orvi_chroma_interleaved_RGBA ? 4 : 3;
  for (uint32_t y = 0; y < h; y++) {
    const std::vector<int> row = row_bytes(**out, orvi_channel_interleaved, y, w * n);
    for (uint32_t x = 0; x < w; x++) {
      INFO("x " << x << " y " << y);
      // The reference rounds the upsampled chroma to whole samples before applying the matrix. A
      // conversion that does both in one step must still give the result of the two separate
      // steps.
      const int ucb = static_cast<int>(std::floor(ref_bilinear(cb, x, y, true) + 0.5));
      const int ucr = static_cast<int>(std::floor(ref_bilinear(cr, x, y, true) + 0.5));
      Expected e = ref_ycbcr_to_rgb(Y[y][x], ucb, ucr, 1, 1, false, 8);
      for (int c = 0; c < 3; c++) CHECK(matches(row[x * n + c], e.v[c], 255));
      // The source has no alpha, so the added component must be fully opaque.
      if (n == 4) CHECK(row[x * n + 3] == 255);
    }
  }
}

TEST_CASE("chroma downsampling", "[colorconversion]") {
  // 3×3 4:4:4; chroma 4:2:0 is 2×2, the last column and row from what exists.
  const Plane cb = {{10, 20, 30}, {41, 50, 60}, {70, 80, 91}};
  auto img = make_image(
      3, 3, orvi_colorspace_YCbCr, orvi_chroma_444,
      {{orvi_channel_Y, constant_plane(3, 3, 7)}, {orvi_channel_Cb, cb}, {orvi_channel_Cr, cb}}, 8);

  SECTION("average") {
    auto out = convert(img, orvi_colorspace_YCbCr, orvi_chroma_420);
    REQUIRE(out.ok());
    // (10+20+41+50)/4 = 30.25 -> 30; (30+60)/2 = 45; (70+80)/2 = 75; 91
    CHECK(read_plane(**out, orvi_channel_Cb) == Plane{{30, 45}, {75, 91}});
    CHECK(read_plane(**out, orvi_channel_Y) == constant_plane(3, 3, 7));

    // 4:2:2 halves the width only, so each of the three rows is averaged by itself. The tie 45.5
    // rounds up.
    auto out422 = convert(img, orvi_colorspace_YCbCr, orvi_chroma_422);
    REQUIRE(out422.ok());
    // (10+20)/2 = 15; 30; (41+50)/2 = 45.5 -> 46; 60; 75; 91
    CHECK(read_plane(**out422, orvi_channel_Cr) == Plane{{15, 30}, {46, 60}, {75, 91}});
  }

  SECTION("nearest neighbour takes the top-left sample") {
    orvi_color_conversion_options options = default_color_conversion_options();
    options.chroma_downsampling = orvi_chroma_downsampling_nearest_neighbor;
    auto out = convert(img, orvi_colorspace_YCbCr, orvi_chroma_420, 0, nullptr, options);
    REQUIRE(out.ok());
    // The kept positions are the even columns and rows (0 and 2), so 91 in the far corner survives
    // unaveraged.
    CHECK(read_plane(**out, orvi_channel_Cb) == Plane{{10, 30}, {70, 91}});
  }

  SECTION("RGB of odd size to 4:2:0") {
    auto rgb = make_image(5, 3, orvi_colorspace_RGB, orvi_chroma_444,
                          {{orvi_channel_R, constant_plane(5, 3, 255)},
                           {orvi_channel_G, constant_plane(5, 3, 255)},
                           {orvi_channel_B, constant_plane(5, 3, 255)}},
                          8);
    // White has no colour difference, so in full range Y is 255 and chroma stays at its centre,
    // 128. The 5x3 size needs 3x2 chroma, as the sizes round up.
    auto out = convert(rgb, orvi_colorspace_YCbCr, orvi_chroma_420, 0, nclx(6, true));
    REQUIRE(out.ok());
    CHECK((*out)->get_width(orvi_channel_Cb) == 3);
    CHECK((*out)->get_height(orvi_channel_Cr) == 2);
    CHECK(read_plane(**out, orvi_channel_Y) == constant_plane(5, 3, 255));
    CHECK(read_plane(**out, orvi_channel_Cb) == constant_plane(3, 2, 128));
  }
}

TEST_CASE("interleaving and byte order", "[colorconversion]") {
  SECTION("planar 16-bit to RRGGBB(AA) big and little endian") {
    auto img = make_image(2, 1, orvi_colorspace_RGB, orvi_chroma_444,
                          {{orvi_channel_R, {{0x1234, 0xFFFF}}},
                           {orvi_channel_G, {{0x5678, 0x0001}}},
                           {orvi_channel_B, {{0x9ABC, 0x8000}}}},
                          16);
    auto be = convert(img, orvi_colorspace_RGB, orvi_chroma_interleaved_RRGGBB_BE);
    REQUIRE(be.ok());
    // The depth reported for an interleaved 16-bit format is that of one component, not the 48
    // bits of the whole pixel.
    CHECK((*be)->get_bits_per_pixel(orvi_channel_interleaved) == 16);
    CHECK(row_bytes(**be, orvi_channel_interleaved, 0, 12) ==
          std::vector<int>{0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xFF, 0xFF, 0x00, 0x01, 0x80, 0x00});
    auto le = convert(img, orvi_colorspace_RGB, orvi_chroma_interleaved_RRGGBBAA_LE);
    REQUIRE(le.ok());
    // Only the first pixel is compared. Its last two bytes are the added alpha, opaque at 0xFFFF.
    CHECK(row_bytes(**le, orvi_channel_interleaved, 0, 8) ==
          std::vector<int>{0x34, 0x12, 0x78, 0x56, 0xBC, 0x9A, 0xFF, 0xFF});

    // and back to planar
    auto back = convert(*le, orvi_colorspace_RGB, orvi_chroma_444);
    REQUIRE(back.ok());
    CHECK(read_plane(**back, orvi_channel_R)[0] == std::vector<int>{0x1234, 0xFFFF});
    // The alpha made on the way out is a real channel by now, so it returns as a plane of its own.
    CHECK(read_plane(**back, orvi_channel_Alpha)[0] == std::vector<int>{0xFFFF, 0xFFFF});
  }

  SECTION("10-bit and 7-bit samples keep their range in RRGGBB") {
    auto img10 = make_image(
        1, 1, orvi_colorspace_RGB, orvi_chroma_444,
        {{orvi_channel_R, {{1023}}}, {orvi_channel_G, {{1}}}, {orvi_channel_B, {{512}}}}, 10);
    auto be = convert(img10, orvi_colorspace_RGB, orvi_chroma_interleaved_RRGGBB_BE);
    REQUIRE(be.ok());
    CHECK((*be)->get_bits_per_pixel(orvi_channel_interleaved) == 10);
    // Samples are stored in two bytes without being stretched to 16 bits: 1023 is written as 03 FF
    // and 512 as 02 00.
    CHECK(row_bytes(**be, orvi_channel_interleaved, 0, 6) ==
          std::vector<int>{0x03, 0xFF, 0x00, 0x01, 0x02, 0x00});

    auto img7 = make_image(
        1, 1, orvi_colorspace_RGB, orvi_chroma_444,
        {{orvi_channel_R, {{127}}}, {orvi_channel_G, {{64}}}, {orvi_channel_B, {{0}}}}, 7);
    auto be7 = convert(img7, orvi_colorspace_RGB, orvi_chroma_interleaved_RRGGBB_BE);
    REQUIRE(be7.ok());
    // Even 7-bit samples take two bytes in this format, with the high byte zero, and the image
    // keeps reporting 7 bits.
    CHECK((*be7)->get_bits_per_pixel(orvi_channel_interleaved) == 7);
    CHECK(row_bytes(**be7, orvi_channel_interleaved, 0, 6) ==
          std::vector<int>{0x00, 127, 0x00, 64, 0x00, 0x00});
    // 8-bit interleaved RGB widens the 7 bits: 127 -> 255, 64 -> round(64 * 255 / 127) = 129
    auto rgb = convert(img7, orvi_colorspace_RGB, orvi_chroma_interleaved_RGB);
    REQUIRE(rgb.ok());
    CHECK(row_bytes(**rgb, orvi_channel_interleaved, 0, 3) == std::vector<int>{255, 129, 0});
  }

  SECTION("8-bit RGBA interleaved to planar and to RGB") {
    auto img = std::make_shared<OrviPixelImage>();
    img->create(2, 1, orvi_colorspace_RGB, orvi_chroma_interleaved_RGBA);
    // For 8-bit RGBA the plane is added with 32 bits, the size of the whole pixel, so that a row
    // has room for four bytes per pixel.
    REQUIRE(img->add_plane(orvi_channel_interleaved, 2, 1, 32, limits()).ok());
    size_t stride;
    const uint8_t px[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // There is a single row, so the stride, though it must be asked for, has no part in the copy.
    std::memcpy(img->get_plane(orvi_channel_interleaved, &stride), px, 8);

    auto planar = convert(img, orvi_colorspace_RGB, orvi_chroma_444);
    REQUIRE(planar.ok());
    CHECK(read_plane(**planar, orvi_channel_G)[0] == std::vector<int>{2, 6});
    CHECK(read_plane(**planar, orvi_channel_Alpha)[0] == std::vector<int>{4, 8});

    auto rgb = convert(img, orvi_colorspace_RGB, orvi_chroma_interleaved_RGB);
    REQUIRE(rgb.ok());
    CHECK(row_bytes(**rgb, orvi_channel_interleaved, 0, 6) == std::vector<int>{1, 2, 3, 5, 6, 7});
  }
}

TEST_CASE("bit-depth scaling", "[colorconversion]") {
  // round(v * (2^b - 1) / (2^a - 1))
  struct Case {
    int from, to, in, out;
  };
  // Several entries sit on either side of a rounding point: from 10 to 8 bits, 2 gives 0.499 and
  // becomes 0 while 3 gives 0.748 and becomes 1; from 16 to 8 bits, 128 gives 0.498 and 129 gives
  // 0.502.
  const Case cases[] = {
      {8, 10, 0, 0},        {8, 10, 1, 4},       {8, 10, 128, 514}, {8, 10, 255, 1023},
      {10, 8, 1023, 255},   {10, 8, 512, 128},   {10, 8, 2, 0},     {10, 8, 3, 1},
      {16, 8, 65535, 255},  {16, 8, 32768, 128}, {16, 8, 128, 0},   {16, 8, 129, 1},
      {8, 16, 255, 65535},  {8, 16, 1, 257},     {5, 8, 31, 255},   {5, 8, 16, 132},
      {12, 10, 4095, 1023}, {12, 10, 2050, 512}, {10, 12, 1, 4},    {10, 12, 1023, 4095},
      {7, 8, 200, 255},  // values above the range saturate
  };
  for (const Case& c : cases) {
    INFO(c.from << " -> " << c.to << " bits, " << c.in);
    // A monochrome image has one plane and needs no matrix, so the depth scaling is seen by
    // itself. make_image() stores the value unchecked, which the out-of-range entry relies on.
    auto img = make_image(1, 1, orvi_colorspace_monochrome, orvi_chroma_monochrome,
                          {{orvi_channel_Y, {{c.in}}}}, c.from);
    auto out = convert(img, orvi_colorspace_monochrome, orvi_chroma_monochrome, c.to);
    REQUIRE(out.ok());
    CHECK((*out)->get_bits_per_pixel(orvi_channel_Y) == c.to);
    CHECK(read_plane(**out, orvi_channel_Y)[0][0] == c.out);
  }

  SECTION("planes of different depths (5-6-5) to 8-bit interleaved RGB") {
    auto img = std::make_shared<OrviPixelImage>();
    img->create(1, 1, orvi_colorspace_RGB, orvi_chroma_444);
    // make_image() gives all planes one depth, so the three are written one by one.
    write_plane(*img, orvi_channel_R, {{31}}, 5);
    write_plane(*img, orvi_channel_G, {{32}}, 6);
    write_plane(*img, orvi_channel_B, {{10}}, 5);
    // kept as stored when nothing is asked
    auto same = convert(img, orvi_colorspace_RGB, orvi_chroma_444);
    REQUIRE(same.ok());
    // The shared pointers are compared, not the samples: with nothing to do, the input object
    // itself is handed back.
    CHECK(*same == img);
    // 32 * 255 / 63 = 129.52 -> 130, 10 * 255 / 31 = 82.26 -> 82
    auto out = convert(img, orvi_colorspace_RGB, orvi_chroma_interleaved_RGB);
    REQUIRE(out.ok());
    CHECK(row_bytes(**out, orvi_channel_interleaved, 0, 3) == std::vector<int>{255, 130, 82});
  }

  SECTION("writer hint: 8 bits for planar output of deeper images") {
    // The hint gives 8 when it is set, the output is planar and the image is deeper than 8 bits.
    // The three calls below each break one of these conditions and get 0, the value that asks
    // convert_colorspace() for no particular depth.
    CHECK(writer_hint_output_bpp(1, orvi_chroma_420, 10) == 8);
    CHECK(writer_hint_output_bpp(1, orvi_chroma_420, 8) == 0);
    CHECK(writer_hint_output_bpp(1, orvi_chroma_interleaved_RRGGBB_BE, 10) == 0);
    CHECK(writer_hint_output_bpp(0, orvi_chroma_420, 10) == 0);
  }
}

TEST_CASE("monochrome", "[colorconversion]") {
  SECTION("to RGB: grey, expanded from limited range") {
    auto img = make_image(3, 1, orvi_colorspace_monochrome, orvi_chroma_monochrome,
                          {{orvi_channel_Y, {{0, 100, 255}}}}, 8);
    auto out = convert(img, orvi_colorspace_RGB, orvi_chroma_interleaved_RGB);
    REQUIRE(out.ok());
    CHECK(row_bytes(**out, orvi_channel_interleaved, 0, 9) ==
          std::vector<int>{0, 0, 0, 100, 100, 100, 255, 255, 255});

    // The same samples are now read as limited range, so 0 and 255 lie outside 16 to 235 and are
    // clamped to black and white.
    img->set_color_profile_nclx(nclx(6, false));
    auto lim = convert(img, orvi_colorspace_RGB, orvi_chroma_444);
    REQUIRE(lim.ok());
    // (100 - 16) * 255 / 219 = 97.8 -> 98
    CHECK(read_plane(**lim, orvi_channel_B)[0] == std::vector<int>{0, 98, 255});
  }

  SECTION("to YCbCr: neutral chroma") {
    auto img = make_image(3, 3, orvi_colorspace_monochrome, orvi_chroma_monochrome,
                          {{orvi_channel_Y, constant_plane(3, 3, 77)}}, 10);
    auto out = convert(img, orvi_colorspace_YCbCr, orvi_chroma_420);
    REQUIRE(out.ok());
    CHECK(read_plane(**out, orvi_channel_Y) == constant_plane(3, 3, 77));
    // Neutral chroma is half the code range, so 512 at 10 bits and not 128. The 3x3 image gets 2x2
    // chroma planes.
    CHECK(read_plane(**out, orvi_channel_Cb) == constant_plane(2, 2, 512));
    CHECK(read_plane(**out, orvi_channel_Cr) == constant_plane(2, 2, 512));
  }

  SECTION("from RGB and from YCbCr") {
    // Y = 0.299 * 200 + 0.587 * 100 + 0.114 * 50 = 124.2 -> 124
    auto rgb = make_image(
        1, 1, orvi_colorspace_RGB, orvi_chroma_444,
        {{orvi_channel_R, {{200}}}, {orvi_channel_G, {{100}}}, {orvi_channel_B, {{50}}}}, 8);
    // No profile is given, so the luma weights are those of BT.601 and the result is in full
    // range.
    auto mono = convert(rgb, orvi_colorspace_monochrome, orvi_chroma_monochrome);
    REQUIRE(mono.ok());
    CHECK((*mono)->get_colorspace() == orvi_colorspace_monochrome);
    CHECK(read_plane(**mono, orvi_channel_Y)[0][0] == 124);
    CHECK_FALSE((*mono)->has_channel(orvi_channel_Cb));

    auto ycc = make_image(
        2, 2, orvi_colorspace_YCbCr, orvi_chroma_420,
        {{orvi_channel_Y, {{1, 2}, {3, 4}}}, {orvi_channel_Cb, {{9}}}, {orvi_channel_Cr, {{9}}}},
        8);
    auto luma = convert(ycc, orvi_colorspace_monochrome, orvi_chroma_monochrome);
    REQUIRE(luma.ok());
    // From YCbCr the luma plane is taken over as it is; the chroma, although not neutral, has no
    // influence.
    CHECK(read_plane(**luma, orvi_channel_Y) == Plane{{1, 2}, {3, 4}});
    CHECK((*luma)->get_channel_set() == std::vector<orvi_channel>{orvi_channel_Y});
  }
}

TEST_CASE("alpha", "[colorconversion]") {
  auto rgba = make_image(2, 1, orvi_colorspace_RGB, orvi_chroma_444,
                         {{orvi_channel_R, {{200, 0}}},
                          {orvi_channel_G, {{100, 255}}},
                          {orvi_channel_B, {{0, 10}}},
                          {orvi_channel_Alpha, {{128, 0}}}},
                         8);

  SECTION("dropped without composition") {
    auto out = convert(rgba, orvi_colorspace_RGB, orvi_chroma_interleaved_RGB);
    REQUIRE(out.ok());
    // Dropping alpha leaves the colours untouched: the second pixel is fully transparent and still
    // keeps 0, 255, 10.
    CHECK(row_bytes(**out, orvi_channel_interleaved, 0, 6) ==
          std::vector<int>{200, 100, 0, 0, 255, 10});
  }

  SECTION("added as opaque") {
    auto rgb =
        make_image(1, 1, orvi_colorspace_RGB, orvi_chroma_444,
                   {{orvi_channel_R, {{1}}}, {orvi_channel_G, {{2}}}, {orvi_channel_B, {{3}}}}, 10);
    auto out = convert(rgb, orvi_colorspace_RGB, orvi_chroma_interleaved_RRGGBBAA_BE);
    REQUIRE(out.ok());
    // Opaque means the largest value of the image's own depth, so at 10 bits alpha is 1023, or 03
    // FF, and not FF FF.
    CHECK(row_bytes(**out, orvi_channel_interleaved, 0, 8) ==
          std::vector<int>{0, 1, 0, 2, 0, 3, 0x03, 0xFF});
  }

  SECTION("composed over a solid colour") {
    orvi_color_conversion_options_ext ext = default_color_conversion_options_ext();
    ext.composition_mode = orvi_alpha_composition_mode_solid_color;
    // Background colours are given with 16 bits per component whatever the depth of the image, and
    // are scaled down for it: 0xFFFF is 255 at 8 bits.
    ext.background_color[0] = 0xFFFF;
    ext.background_color[1] = 0x8080;  // 128 at 8 bits
    ext.background_color[2] = 0x0000;
    auto out = convert(rgba, orvi_colorspace_RGB, orvi_chroma_interleaved_RGB, 0, nullptr,
                       default_color_conversion_options(), &ext);
    REQUIRE(out.ok());
    // (c * a + bg * (255 - a)) / 255 with a = 128:
    // R (200 * 128 + 255 * 127) / 255 = 227.39; G (100 * 128 + 128 * 127) / 255 = 113.95;
    // B 0. The second pixel (a = 0) is the background.
    CHECK(row_bytes(**out, orvi_channel_interleaved, 0, 6) ==
          std::vector<int>{227, 114, 0, 255, 128, 0});
  }

  SECTION("premultiplied colours get the background added") {
    auto pm = make_image(1, 1, orvi_colorspace_RGB, orvi_chroma_444,
                         {{orvi_channel_R, {{100}}},
                          {orvi_channel_G, {{0}}},
                          {orvi_channel_B, {{0}}},
                          {orvi_channel_Alpha, {{128}}}},
                         8);
    // The flag says that the colours have already been multiplied by alpha. Were it not set, 100
    // would be scaled by 128/255 a second time.
    pm->set_premultiplied_alpha(true);
    orvi_color_conversion_options_ext ext = default_color_conversion_options_ext();
    ext.composition_mode = orvi_alpha_composition_mode_solid_color;
    ext.background_color[0] = ext.background_color[1] = ext.background_color[2] = 0xFFFF;
    auto out = convert(pm, orvi_colorspace_RGB, orvi_chroma_interleaved_RGB, 0, nullptr,
                       default_color_conversion_options(), &ext);
    REQUIRE(out.ok());
    // 100 + 255 * 127 / 255 = 227; 0 + 127 = 127
    CHECK(row_bytes(**out, orvi_channel_interleaved, 0, 3) == std::vector<int>{227, 127, 127});
    // With the background blended in nothing is transparent any more, so the mark must not be
    // carried over to the output.
    CHECK_FALSE((*out)->is_premultiplied_alpha());
  }

  SECTION("composed over a checkerboard") {
    // Alpha is 0 everywhere, so the grey of 50 vanishes and the output is the bare pattern.
    auto clear = make_image(4, 3, orvi_colorspace_RGB, orvi_chroma_444,
                            {{orvi_channel_R, constant_plane(4, 3, 50)},
                             {orvi_channel_G, constant_plane(4, 3, 50)},
                             {orvi_channel_B, constant_plane(4, 3, 50)},
                             {orvi_channel_Alpha, constant_plane(4, 3, 0)}},
                            8);
    orvi_color_conversion_options_ext ext = default_color_conversion_options_ext();
    ext.composition_mode = orvi_alpha_composition_mode_checkerboard;
    // With squares of 2 pixels the first colour covers columns 0 and 1 of rows 0 and 1, and the
    // colours swap at column 2 and again at row 2. That is why rows 0 and 2 are the ones compared.
    ext.checkerboard_square_size = 2;
    for (int i = 0; i < 3; i++) {
      ext.checkerboard_color1[i] = 0x0000;
      ext.checkerboard_color2[i] = 0xFFFF;
    }
    // YCbCr target: the composition runs in RGB, then the result is converted.
    auto out = convert(clear, orvi_colorspace_RGB, orvi_chroma_interleaved_RGB, 0, nullptr,
                       default_color_conversion_options(), &ext);
    REQUIRE(out.ok());
    CHECK(row_bytes(**out, orvi_channel_interleaved, 0, 12) ==
          std::vector<int>{0, 0, 0, 0, 0, 0, 255, 255, 255, 255, 255, 255});
    CHECK(row_bytes(**out, orvi_channel_interleaved, 2, 12) ==
          std::vector<int>{255, 255, 255, 255, 255, 255, 0, 0, 0, 0, 0, 0});

    auto ycc = convert(clear, orvi_colorspace_YCbCr, orvi_chroma_420, 0, nclx(6, true),
                       default_color_conversion_options(), &ext);
    REQUIRE(ycc.ok());
    CHECK_FALSE((*ycc)->has_alpha());
    // Black and white become luma 0 and 255 in full range, so the pattern can be read directly in
    // the Y plane.
    CHECK(read_plane(**ycc, orvi_channel_Y) ==
          Plane{{0, 0, 255, 255}, {0, 0, 255, 255}, {255, 255, 0, 0}});
  }
}

TEST_CASE("targets, identities and refusals", "[colorconversion]") {
  auto img = make_image(2, 2, orvi_colorspace_YCbCr, orvi_chroma_420,
                        {{orvi_channel_Y, constant_plane(2, 2, 50)},
                         {orvi_channel_Cb, {{128}}},
                         {orvi_channel_Cr, {{128}}}},
                        8);

  SECTION("undefined targets keep the input") {
    auto out = convert(img, orvi_colorspace_undefined, orvi_chroma_undefined);
    REQUIRE(out.ok());
    // Comparing the pointers shows that no copy is made, both for undefined targets and for a
    // target equal to the input.
    CHECK(*out == img);
    auto same = convert(img, orvi_colorspace_YCbCr, orvi_chroma_420);
    REQUIRE(same.ok());
    CHECK(*same == img);
    // Only the chroma given: the colourspace follows from it.
    auto rgb = convert(img, orvi_colorspace_undefined, orvi_chroma_interleaved_RGB);
    REQUIRE(rgb.ok());
    CHECK((*rgb)->get_colorspace() == orvi_colorspace_RGB);
    // Only the colourspace given: RGB of 4:2:0 becomes 4:4:4.
    auto planar = convert(img, orvi_colorspace_RGB, orvi_chroma_undefined);
    REQUIRE(planar.ok());
    CHECK((*planar)->get_chroma_format() == orvi_chroma_444);
    // Neutral chroma in full range makes R equal to Y, hence 50 throughout.
    CHECK(read_plane(**planar, orvi_channel_R) == constant_plane(2, 2, 50));
  }

  SECTION("impossible conversions are refused") {
    // Each pair contradicts itself: RGB with subsampled chroma, YCbCr in an interleaved RGB
    // layout, and monochrome with chroma planes.
    for (auto [cs, chroma] : {std::pair{orvi_colorspace_RGB, orvi_chroma_420},
                              std::pair{orvi_colorspace_YCbCr, orvi_chroma_interleaved_RGB},
                              std::pair{orvi_colorspace_monochrome, orvi_chroma_444}}) {
      auto out = convert(img, cs, chroma);
      REQUIRE_FALSE(out.ok());
      CHECK(out.error().error_code == orvi_error_Unsupported_feature);
      CHECK(out.error().sub_error_code == orvi_suberror_Unsupported_color_conversion);
    }
    // This interleaved layout has 8 bits per component, so asking for 10 cannot be met and must
    // not be quietly rounded down.
    auto deep = convert(img, orvi_colorspace_RGB, orvi_chroma_interleaved_RGB, 10);
    CHECK(deep.error().sub_error_code == orvi_suberror_Unsupported_color_conversion);
  }

  SECTION("a missing plane is an error, not a crash") {
    // The image claims to be 4:2:0 but has no Cb or Cr plane, so the claim in its header fields
    // cannot be relied on to reach the data.
    auto broken = make_image(2, 2, orvi_colorspace_YCbCr, orvi_chroma_420,
                             {{orvi_channel_Y, constant_plane(2, 2, 50)}}, 8);
    auto out = convert(broken, orvi_colorspace_RGB, orvi_chroma_interleaved_RGB);
    CHECK_FALSE(out.ok());
  }

  SECTION("the security limits apply to the new planes") {
    // The source image was allocated earlier under the global limits, so the refusal concerns
    // memory that the conversion itself asks for. The library function is called directly because
    // convert() passes the global limits.
    orvi_security_limits tight = disabled_security_limits;
    tight.max_memory_block_size = 64;  // one 8-bit row of up to 64 pixels
    auto out = convert_colorspace(img, orvi_colorspace_RGB, orvi_chroma_444, nullptr, 0,
                                  default_color_conversion_options(), nullptr, &tight);
    REQUIRE_FALSE(out.ok());
    CHECK(out.error().sub_error_code == orvi_suberror_Security_limit_exceeded);
  }
}

namespace {

// A conversion registered from outside the built-in set, as later units do:
// YCbCr 4:4:4 to 4:2:0 for 13-bit images when the caller prefers sharp YUV.
// It marks its output with chroma 7.
class Op_test_13bit_downsampling : public ColorConversionOperation {
 public:
  // Tells the planner which state this operation would produce from a given input. An empty list
  // means that it does not apply, and each of the five conditions can rule it out.
  std::vector<ColorStateWithCost> state_after_conversion(
      const ColorState& in, const ColorState& target, const orvi_color_conversion_options& options,
      const orvi_color_conversion_options_ext&) const override {
    if (in.colorspace != orvi_colorspace_YCbCr || in.chroma != orvi_chroma_444 ||
        in.bits_per_pixel != 13 || target.chroma != orvi_chroma_420 ||
        options.chroma_downsampling != orvi_chroma_downsampling_sharp_yuv) {
      return {};
    }
    // Copying the input state first keeps the depth and the profile; the chroma format is the one
    // thing that changes.
    ColorState out = in;
    out.chroma = orvi_chroma_420;
    // The trivial cost makes this operation cheaper than a real downsampling, which is what the
    // first section of the next case depends on.
    return {{out, SpeedCosts_Trivial}};
  }

  Result<std::shared_ptr<OrviPixelImage>> convert_colorspace(
      const std::shared_ptr<const OrviPixelImage>& input, const ColorState&, const ColorState&,
      const orvi_color_conversion_options&, const orvi_color_conversion_options_ext&,
      const orvi_security_limits* lim) const override {
    auto out = std::make_shared<OrviPixelImage>();
    out->create(input->get_width(), input->get_height(), orvi_colorspace_YCbCr, orvi_chroma_420);
    for (orvi_channel c : {orvi_channel_Y, orvi_channel_Cb, orvi_channel_Cr}) {
      // An Error tests true when it holds a failure, so a plane refused by the limits ends the
      // conversion here and is passed on to the caller.
      if (Error err = out->add_channel(c, 13, lim)) return err;
      // Luma is overwritten with 7 as well, so the output is of use only as a mark that this
      // operation ran.
      out->fill_plane(c, 7);
    }
    return out;
  }
};

// The constructor of this static object registers the operation before the tests start, and it
// stays registered for all of them.
ColorConversionRegistrar<Op_test_13bit_downsampling> register_test_op;

}  // namespace

TEST_CASE("registered operations compete by cost and preference", "[colorconversion]") {
  // Only the depth varies between the images: 13 bits admits the registered operation and 14 does
  // not. The average of the four chroma values is 250, which cannot be confused with the mark 7.
  auto make = [](int bits) {
    return make_image(2, 2, orvi_colorspace_YCbCr, orvi_chroma_444,
                      {{orvi_channel_Y, constant_plane(2, 2, 100)},
                       {orvi_channel_Cb, {{100, 200}, {300, 400}}},
                       {orvi_channel_Cr, {{100, 200}, {300, 400}}}},
                      bits);
  };
  orvi_color_conversion_options sharp = default_color_conversion_options();
  sharp.chroma_downsampling = orvi_chroma_downsampling_sharp_yuv;

  SECTION("the cheaper registered operation wins when it applies") {
    // Both conditions hold here, 13 bits and the sharp YUV preference, so the 7 shows that the
    // planner took the registered operation.
    auto out = convert(make(13), orvi_colorspace_YCbCr, orvi_chroma_420, 0, nullptr, sharp);
    REQUIRE(out.ok());
    CHECK(read_plane(**out, orvi_channel_Cb)[0][0] == 7);
  }

  SECTION("without the preferred algorithm, others run unless only_preferred is set") {
    // At 14 bits the registered operation offers nothing, and the preference alone does not forbid
    // the averaging method.
    auto out = convert(make(14), orvi_colorspace_YCbCr, orvi_chroma_420, 0, nullptr, sharp);
    REQUIRE(out.ok());
    CHECK(read_plane(**out, orvi_channel_Cb)[0][0] == 250);  // the average

    // With the flag set the fallback just seen is no longer allowed, so the same request has to
    // fail rather than give a result of another kind.
    sharp.only_preferred_chroma_algorithm = 1;
    auto refused = convert(make(14), orvi_colorspace_YCbCr, orvi_chroma_420, 0, nullptr, sharp);
    REQUIRE_FALSE(refused.ok());
    CHECK(refused.error().sub_error_code == orvi_suberror_Unsupported_color_conversion);
  }

  SECTION("the preferred built-in algorithm is used over the registered one") {
    // The default options do not ask for sharp YUV, so the registered operation declares itself
    // unfit although the depth is right and its cost is low.
    auto out = convert(make(13), orvi_colorspace_YCbCr, orvi_chroma_420);
    REQUIRE(out.ok());
    CHECK(read_plane(**out, orvi_channel_Cb)[0][0] == 250);
  }
}

TEST_CASE("pipeline construction", "[colorconversion]") {
  ColorConversionPipeline pipeline;
  ColorState in(orvi_colorspace_YCbCr, orvi_chroma_420, false, 8);
  ColorState out(orvi_colorspace_RGB, orvi_chroma_interleaved_RGB, false, 8);
  // Both states share one profile object, so no change of matrix or range adds a step to the
  // pipeline.
  in.nclx_profile = out.nclx_profile = nclx(6, true);
  REQUIRE(pipeline.construct_pipeline(in, out, default_color_conversion_options(),
                                      default_color_conversion_options_ext()));
  // One fused step from 4:2:0 to interleaved RGB.
  const std::string dump = pipeline.debug_dump_pipeline();
  // The dump has one line per step, so counting line ends counts the steps. Separate upsampling
  // and matrix steps would give more than one.
  CHECK(std::count(dump.begin(), dump.end(), '\n') == 1);

  // RGB cannot have subsampled chroma, so no chain of operations leads there. The pipeline object
  // is used again on purpose: its earlier success must not show through.
  ColorState bad(orvi_colorspace_RGB, orvi_chroma_420, false, 8);
  CHECK_FALSE(pipeline.construct_pipeline(in, bad, default_color_conversion_options(),
                                          default_color_conversion_options_ext()));
}

TEST_CASE("interleaved inputs and outputs of the YCbCr conversions", "[colorconversion]") {
  // A few colours at 10 bits, BT.2020 limited range.
  const std::vector<std::array<int, 3>> rgb = {
      {0, 0, 0}, {1023, 1023, 1023}, {1023, 0, 0}, {12, 700, 345}, {512, 513, 1000}};
  const uint32_t n = static_cast<uint32_t>(rgb.size());

  SECTION("RRGGBB big endian to YCbCr") {
    auto img = std::make_shared<OrviPixelImage>();
    img->create(n, 1, orvi_colorspace_RGB, orvi_chroma_interleaved_RRGGBB_BE);
    // For the two-byte formats the plane is added with the depth of one component, 10, unlike
    // 8-bit RGBA, which was added with 32.
    REQUIRE(img->add_plane(orvi_channel_interleaved, n, 1, 10, limits()).ok());
    size_t stride;
    uint8_t* p = img->get_plane(orvi_channel_interleaved, &stride);
    for (uint32_t x = 0; x < n; x++) {
      for (int c = 0; c < 3; c++) {
        // The high byte goes first: 700 is 0x2BC and is stored as 02 BC. Each pixel takes 6 bytes,
        // and with a single row the stride is not needed.
        p[6 * x + 2 * c] = static_cast<uint8_t>(rgb[x][c] >> 8);
        p[6 * x + 2 * c + 1] = static_cast<uint8_t>(rgb[x][c]);
      }
    }
    auto out = convert(img, orvi_colorspace_YCbCr, orvi_chroma_444, 0, nclx(9, false));
    REQUIRE(out.ok());
    const Plane Y = read_plane(**out, orvi_channel_Y), Cb = read_plane(**out, orvi_channel_Cb),
                Cr = read_plane(**out, orvi_channel_Cr);
    for (uint32_t x = 0; x < n; x++) {
      INFO("pixel " << x);
      // Matrix 9 has fixed weights, so the primaries passed here do not affect the reference.
      Expected e = ref_rgb_to_ycbcr(rgb[x][0], rgb[x][1], rgb[x][2], 9, 1, false, 10);
      CHECK(matches(Y[0][x], e.v[0], 1023));
      CHECK(matches(Cb[0][x], e.v[1], 1023));
      CHECK(matches(Cr[0][x], e.v[2], 1023));
    }
  }

  SECTION("YCbCr to RRGGBBAA big endian with opaque alpha") {
    // The first two pixels are limited-range black and white at 10 bits (64 and 940 with chroma
    // 512). The others have strong chroma, which can push components out of range, where clamping
    // applies.
    const Plane Y = {{64, 940, 300, 500, 700}}, Cb = {{512, 512, 100, 900, 64}},
                Cr = {{512, 512, 960, 200, 700}};
    auto img = make_image(n, 1, orvi_colorspace_YCbCr, orvi_chroma_444,
                          {{orvi_channel_Y, Y}, {orvi_channel_Cb, Cb}, {orvi_channel_Cr, Cr}}, 10);
    img->set_color_profile_nclx(nclx(9, false));
    auto out = convert(img, orvi_colorspace_RGB, orvi_chroma_interleaved_RRGGBBAA_BE);
    REQUIRE(out.ok());
    const std::vector<int> bytes = row_bytes(**out, orvi_channel_interleaved, 0, 8 * n);
    for (uint32_t x = 0; x < n; x++) {
      INFO("pixel " << x);
      Expected e = ref_ycbcr_to_rgb(Y[0][x], Cb[0][x], Cr[0][x], 9, 1, false, 10);
      for (int c = 0; c < 3; c++) {
        // The two bytes are joined with the high one first, and the value is compared on the
        // 10-bit scale because the format does not stretch it to 16 bits.
        CHECK(matches(bytes[8 * x + 2 * c] * 256 + bytes[8 * x + 2 * c + 1], e.v[c], 1023));
      }
      CHECK(bytes[8 * x + 6] * 256 + bytes[8 * x + 7] == 1023);
    }
  }

  SECTION("monochrome with alpha to RGBA") {
    auto img = make_image(2, 1, orvi_colorspace_monochrome, orvi_chroma_monochrome,
                          {{orvi_channel_Y, {{10, 200}}}, {orvi_channel_Alpha, {{0, 99}}}}, 8);
    auto out = convert(img, orvi_colorspace_RGB, orvi_chroma_interleaved_RGBA);
    REQUIRE(out.ok());
    // Grey is repeated in the three colour components. Alpha is copied as it is, and the first
    // pixel keeps its grey of 10 although it is fully transparent.
    CHECK(row_bytes(**out, orvi_channel_interleaved, 0, 8) ==
          std::vector<int>{10, 10, 10, 0, 200, 200, 200, 99});
  }
}
