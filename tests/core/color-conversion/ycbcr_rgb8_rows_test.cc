/*
 * Ties the implementations of the 8-bit YCbCr to RGB(A) conversion to one another, from a single
 * pixel up to a whole image. The 16-bit matrix is first held against the 32-bit one over a dense
 * grid of inputs, and the vector rows are held byte for byte against the portable row. Last,
 * images go through convert_colorspace and are recomputed with the separate rows. fixed16_pixel
 * links the ends: it is judged in the first test and supplies the expected pixels in the last. The
 * random generators have fixed seeds, so a failing case repeats.
 */
#include "core/color-conversion/ycbcr_rgb8_rows.h"

#include <catch2/catch_test_macros.hpp>
#include <catch2/generators/catch_generators.hpp>
#include <cstdlib>
#include <random>
#include <vector>

#include "core/color-conversion/colorconversion.h"
#include "core/color-conversion/conversion_kernels.h"
#include "core/security_limits.h"

using namespace orvi;
using namespace orvi::colorconv;

// The one-pass 8-bit YCbCr 4:2:0 / 4:2:2 → RGB(A) rows against the separate
// rows they replace (chroma upsampling, the 32-bit matrix, interleaving).
// Their samples are within 1 of the 32-bit matrix's, not always equal: over
// all (Y, Cb, Cr) of the profiles below 0.3-0.7% of the samples differ
// (by 1); the vector build gives the portable build's bytes exactly.

namespace {

// The nclx codes that select a matrix. The primaries matter for codes such as 12, whose weights
// are derived from the chromaticities.
struct Profile {
  uint16_t matrix, primaries;
  bool full;
};

// Goes through an nclx profile and nclx_of rather than writing coefficients by hand, so the tests
// use the library's own derivation. The 8 is the bit depth, and 255 is the largest 8-bit sample.
FixedMatrix matrix_for(const Profile& p) {
  auto nclx = std::make_shared<color_profile_nclx>();
  nclx->set_matrix_coefficients(p.matrix);
  nclx->set_colour_primaries(p.primaries);
  nclx->set_full_range_flag(p.full);
  ColorState state;
  state.nclx_profile = nclx;
  return to_fixed(ycbcr_to_rgb_matrix(nclx_of(state), 8), 255, 255);
}

// Keeps the low 8 bits of each draw. The generator is taken by reference, so successive calls
// continue one sequence instead of repeating the same bytes.
std::vector<uint8_t> random_bytes(size_t n, std::mt19937& rng) {
  std::vector<uint8_t> v(n);
  for (uint8_t& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

}  // namespace

TEST_CASE("the 16-bit matrix is within 1 of the 32-bit one", "[colorconversion]") {
  // Every (Y, Cb) pair, Cr in steps of 3 (all values for the default profile).
  const Profile profile =
      GENERATE(Profile{6, 1, true}, Profile{6, 1, false}, Profile{1, 1, true}, Profile{1, 1, false},
               Profile{9, 9, true}, Profile{9, 9, false}, Profile{5, 1, false},
               Profile{12, 1, false}, Profile{13, 9, true});
  INFO("matrix " << profile.matrix << " primaries " << profile.primaries << " full "
                 << profile.full);
  const FixedMatrix m = matrix_for(profile);
  const auto f = to_fixed16(m);
  // Must hold before *f is read below: to_fixed16 gives an empty result for a matrix it cannot
  // represent.
  REQUIRE(f);

  std::vector<uint8_t> y(65536), cb(65536), cr(65536), r(65536), g(65536), b(65536);
  // The index packs the pair: the low byte is Y and the high byte is Cb, so i = 0x1234 gives Y
  // 0x34 and Cb 0x12. One row of 65536 pixels thus holds every pair once.
  for (size_t i = 0; i < 65536; i++) {
    y[i] = static_cast<uint8_t>(i);
    cb[i] = static_cast<uint8_t>(i >> 8);
  }
  // Steps of 3 still reach both ends of the range, since 255 = 85 * 3; that makes 86 Cr values
  // instead of 256.
  const int step = profile.matrix == 6 && profile.full ? 1 : 3;
  size_t samples = 0, differing = 0;
  for (int v = 0; v < 256; v += step) {
    std::fill(cr.begin(), cr.end(), static_cast<uint8_t>(v));
    apply_matrix_row<uint8_t, int32_t>(m, y.data(), cb.data(), cr.data(), r.data(), g.data(),
                                       b.data(), 65536, 255);
    for (size_t i = 0; i < 65536; i++) {
      uint8_t px[3];
      fixed16_pixel(*f, y[i], cb[i], v, px);
      const uint8_t exact[3] = {r[i], g[i], b[i]};
      for (int c = 0; c < 3; c++) {
        const int d = std::abs(int{px[c]} - int{exact[c]});
        // Catch2 macros are reached only on a failure, which keeps them out of a loop of millions
        // of samples. The equality below is then bound to fail, and it reports both values.
        if (d > 1) {
          INFO("Y " << int{y[i]} << " Cb " << int{cb[i]} << " Cr " << v << " component " << c);
          REQUIRE(int{px[c]} == int{exact[c]});
        }
        // d is 0 or 1 here, because a larger one has already ended the test, so the sum is the
        // number of differing samples.
        differing += d;
      }
      samples += 3;
    }
  }
  INFO(differing << " of " << samples << " samples differ by 1");
  // Under 1 percent, in integers. With step 1 there are 256 * 65536 * 3 = 50331648 samples, so at
  // most 503316 may differ.
  CHECK(differing * 100 < samples);
}

TEST_CASE("matrices without a 16-bit form keep the 32-bit rows", "[colorconversion]") {
  // Identity (G, B, R) and YCgCo are not in the standard form.
  CHECK_FALSE(to_fixed16(matrix_for({0, 1, true})));
  CHECK_FALSE(to_fixed16(matrix_for({8, 1, false})));
  // Coefficients of 16 or more do not fit.
  FixedMatrix big = matrix_for({6, 1, true});
  // Blue's Cb weight is about 1.772 for this profile, so ten times it is about 17.7 and passes the
  // limit of 16.
  big.m[2][1] = big.m[2][1] * 10;
  CHECK_FALSE(to_fixed16(big));
}

TEST_CASE("the vector builds of the rows give the portable build's bytes", "[colorconversion]") {
  // Random samples, widths around the 32-pixel blocks, chroma rows of the
  // format's width and narrower (their last sample repeats), odd addresses.
  std::mt19937 rng(77);
  const FixedMatrix m = matrix_for({1, 1, false});
  const Fixed16Matrix f = *to_fixed16(m);
  for (size_t w : {1, 2, 3, 4, 5, 31, 32, 33, 63, 64, 65, 97, 250}) {
    for (size_t narrow : {0, 1, 9}) {
      // Takes `narrow` samples off the full chroma width but leaves at least one. The inner min
      // keeps the unsigned subtraction from wrapping: w = 5 and narrow = 9 give 3 - min(2, 9) = 1,
      // while w = 33 gives 17 - 9 = 8.
      const size_t cw = std::max<size_t>(1, (w + 1) / 2 - std::min((w + 1) / 2 - 1, narrow));
      // One buffer holds, after a leading byte, the luma row, four chroma rows of cw samples and
      // an alpha row of w. The rows lie end to end, so a read past the end of one picks up its
      // neighbour's random bytes and is likely to change the output.
      const std::vector<uint8_t> data = random_bytes(w + 4 * cw + w + 8, rng);
      SubsampledRowIn in;
      in.y = data.data() + 1;
      in.cb_near = in.y + w;
      in.cb_far = in.cb_near + cw;
      in.cr_near = in.cb_far + cw;
      in.cr_far = in.cr_near + cw;
      in.cb_width = in.cr_width = cw;
      for (int algorithm :
           {orvi_chroma_upsampling_nearest_neighbor, orvi_chroma_upsampling_bilinear}) {
        for (int mode = 0; mode < 3; mode++) {  // RGB, RGBA opaque, RGBA from an alpha row
          const bool rgba = mode > 0;
          in.alpha = mode == 2 ? in.cr_far + cw : nullptr;
          std::vector<int16_t> tmp(subsampled_row_tmp_size(cw, cw));
          // The 0xA5 filler marks bytes outside the pixels: 3 in front and, for RGB, w behind.
          // With w = 5 that is 3 + 15 + 5 bytes. Whole vectors are compared, so a build that
          // writes outside the row where the portable one does not also fails.
          std::vector<uint8_t> portable(4 * w + 3, 0xA5);
          subsampled_row_to_rgb8_portable(f, algorithm, rgba, in, portable.data() + 3, w,
                                          tmp.data());
          for (auto build : {SubsampledRowsBuild::Avx2, SubsampledRowsBuild::Avx512vl}) {
            // A build reported as unavailable is skipped; without either of them this loop
            // compares nothing.
            if (!subsampled_rows_available(build)) continue;
            std::vector<uint8_t> fast(4 * w + 3, 0xA5);
            // tmp still holds what the previous call left there, so the result must not depend on
            // its initial contents.
            subsampled_row_to_rgb8_by(build, f, algorithm, rgba, in, fast.data() + 3, w,
                                      tmp.data());
            INFO("build " << static_cast<int>(build) << " width " << w << " chroma width " << cw
                          << " algorithm " << algorithm << " mode " << mode);
            REQUIRE(fast == portable);
          }
        }
      }
    }
  }
}

TEST_CASE("YCbCr 4:2:0 and 4:2:2 to RGB(A): the separate rows' chroma, within 1 of their matrix",
          "[colorconversion]") {
  const orvi_chroma chroma = GENERATE(orvi_chroma_420, orvi_chroma_422);
  const auto algorithm =
      GENERATE(orvi_chroma_upsampling_nearest_neighbor, orvi_chroma_upsampling_bilinear);
  const orvi_chroma target = GENERATE(orvi_chroma_interleaved_RGB, orvi_chroma_interleaved_RGBA);
  // The target test has to come first: && then skips the alpha generator for RGB, which has no
  // alpha channel, while RGBA runs both with and without an alpha plane.
  const bool with_alpha = target == orvi_chroma_interleaved_RGBA && GENERATE(false, true);
  const Profile profile = GENERATE(Profile{6, 1, true}, Profile{1, 1, false});
  std::mt19937 rng(5);

  for (uint32_t w : {1u, 3u, 4u, 5u, 33u, 70u}) {
    for (uint32_t h : {1u, 2u, 3u, 6u}) {
      const bool vertical = chroma == orvi_chroma_420;
      // Odd sizes round up, so the last column or row still has chroma: 5x3 luma has 3x2 chroma in
      // 4:2:0 and 3x3 in 4:2:2.
      const uint32_t cw = (w + 1) / 2, ch = vertical ? (h + 1) / 2 : h;
      auto img = std::make_shared<OrviPixelImage>();
      img->create(w, h, orvi_colorspace_YCbCr, chroma);
      auto nclx = std::make_shared<color_profile_nclx>();
      nclx->set_matrix_coefficients(profile.matrix);
      nclx->set_colour_primaries(profile.primaries);
      nclx->set_full_range_flag(profile.full);
      img->set_color_profile_nclx(nclx);
      // Adds a plane and fills it row by row through its stride, which may be larger than the
      // width. The calls share rng, so their order decides the contents of the planes.
      auto fill = [&](orvi_channel c, uint32_t pw, uint32_t ph) {
        REQUIRE(img->add_plane(c, pw, ph, 8, &global_security_limits).ok());
        size_t stride;
        uint8_t* p = img->get_plane(c, &stride);
        for (uint32_t y = 0; y < ph; y++) {
          for (uint32_t x = 0; x < pw; x++) p[y * stride + x] = static_cast<uint8_t>(rng());
        }
      };
      fill(orvi_channel_Y, w, h);
      fill(orvi_channel_Cb, cw, ch);
      fill(orvi_channel_Cr, cw, ch);
      if (with_alpha) fill(orvi_channel_Alpha, w, h);

      orvi_color_conversion_options options = default_color_conversion_options();
      options.chroma_upsampling = algorithm;
      auto out = convert_colorspace(img, orvi_colorspace_RGB, target, nullptr, 0, options, nullptr,
                                    &global_security_limits);
      REQUIRE(out.ok());
      size_t out_stride;
      const uint8_t* o = (*out)->get_plane(orvi_channel_interleaved, &out_stride);
      REQUIRE(o);

      // The separate rows.
      const PlaneIn py = *get_input_plane(*img, orvi_channel_Y, w, h);
      const PlaneIn pcb = *get_input_plane(*img, orvi_channel_Cb, 1, 1);
      const PlaneIn pcr = *get_input_plane(*img, orvi_channel_Cr, 1, 1);
      const FixedMatrix m = matrix_for(profile);
      const Fixed16Matrix f = *to_fixed16(m);
      std::vector<uint8_t> ucb(w), ucr(w), r(w), g(w), b(w);
      std::vector<uint16_t> tmp(cw);
      const size_t n = target == orvi_chroma_interleaved_RGBA ? 4 : 3;
      for (uint32_t y = 0; y < h; y++) {
        // y counts luma rows here, also for 4:2:0, and the result has w samples, one for each luma
        // sample.
        upsample_chroma_for_luma_row<uint8_t>(pcb, chroma, algorithm, y, ucb.data(), w, tmp.data());
        upsample_chroma_for_luma_row<uint8_t>(pcr, chroma, algorithm, y, ucr.data(), w, tmp.data());
        apply_matrix_row<uint8_t, int32_t>(m, py.row<uint8_t>(y), ucb.data(), ucr.data(), r.data(),
                                           g.data(), b.data(), w, 255);
        size_t as;
        const uint8_t* a = with_alpha ? img->get_plane(orvi_channel_Alpha, &as) + y * as : nullptr;
        for (uint32_t x = 0; x < w; x++) {
          const uint8_t* px = o + y * out_stride + n * x;
          INFO("size " << w << "x" << h << " x " << x << " y " << y);
          // The upsampled chroma exactly, then the 16-bit matrix.
          uint8_t expected[3];
          fixed16_pixel(f, py.row<uint8_t>(y)[x], ucb[x], ucr[x], expected);
          // Exact, unlike the checks after it: a wrong chroma position or filter weight cannot
          // hide within the tolerance of 1. The copies to int make a failure print numbers instead
          // of characters.
          REQUIRE(std::vector<int>(px, px + 3) == std::vector<int>(expected, expected + 3));
          REQUIRE(std::abs(px[0] - r[x]) <= 1);
          REQUIRE(std::abs(px[1] - g[x]) <= 1);
          REQUIRE(std::abs(px[2] - b[x]) <= 1);
          // Without an alpha plane the RGBA output has to be opaque.
          if (n == 4) REQUIRE(int{px[3]} == (a ? int{a[x]} : 255));
        }
      }
    }
  }
}
