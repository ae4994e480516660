/*
 * Checks the conversion from RGB to YCbCr 4:2:0 by libsharpyuv, in the two steps the operation is
 * used in: state_after_conversion() tells whether it offers a target state, and
 * convert_colorspace() makes the image. Small helpers build RGB images in memory, mostly of a
 * single colour so that the expected samples can be worked out by hand, and convert() derives the
 * input state from such an image and runs the operation directly. The last test goes through the
 * whole pipeline instead. Without ORVI_HAVE_SHARPYUV a single skipped test takes the place of all
 * this.
 */
#include "color-conversion/sharp_yuv.h"

#include <catch2/catch_test_macros.hpp>

#if ORVI_HAVE_SHARPYUV

#include <array>
#include <catch2/generators/catch_generators.hpp>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "core/color-conversion/colorconversion.h"
#include "core/pixelimage.h"

using namespace orvi;

namespace {

using Image = std::shared_ptr<OrviPixelImage>;

// Mind the argument order: matrix, range, then primaries, which most callers leave at 1.
std::shared_ptr<const color_profile_nclx> nclx(uint16_t matrix, bool full_range,
                                               uint16_t primaries = 1) {
  auto p = std::make_shared<color_profile_nclx>();
  p->set_matrix_coefficients(matrix);
  p->set_colour_primaries(primaries);
  p->set_full_range_flag(full_range);
  return p;
}

// The state is 4:2:0 in each case; a test that needs another chroma format overwrites the field
// afterwards. `profile` may be null.
ColorState target(int bpp, bool alpha, std::shared_ptr<const color_profile_nclx> profile) {
  ColorState s(orvi_colorspace_YCbCr, orvi_chroma_420, alpha, bpp);
  s.nclx_profile = std::move(profile);
  return s;
}

// With `only_preferred` set, an operation that uses another downsampling algorithm than the named
// one must not be offered; without it the algorithm is a mere preference.
orvi_color_conversion_options options(orvi_chroma_downsampling_algorithm algorithm,
                                      bool only_preferred) {
  orvi_color_conversion_options o = default_color_conversion_options();
  o.chroma_downsampling = algorithm;
  o.only_preferred_chroma_algorithm = only_preferred ? 1 : 0;
  return o;
}

void put_sample(uint8_t* p, int depth, uint16_t v) {
  if (depth <= 8) {
    *p = static_cast<uint8_t>(v);
  } else {
    // Planar samples above 8 bits are stored in the byte order of the machine. memcpy makes no
    // demand on the alignment of `p`.
    std::memcpy(p, &v, 2);
  }
}

uint16_t get_sample(const OrviPixelImage& img, orvi_channel c, uint32_t x, uint32_t y) {
  size_t stride = 0;
  const uint8_t* p = img.get_plane(c, &stride);
  if (img.get_bits_per_pixel(c) <= 8) return p[y * stride + x];
  uint16_t v;
  // The stride counts bytes while x counts samples, so x is doubled here: sample 3 of a row starts
  // at its byte 6.
  std::memcpy(&v, p + y * stride + 2 * x, 2);
  return v;
}

void fill(OrviPixelImage& img, orvi_channel c, uint16_t v) {
  size_t stride = 0;
  uint8_t* p = img.get_plane(c, &stride);
  const int depth = img.get_bits_per_pixel(c);
  // Goes by the size of the plane, not of the image, and steps rows by the stride, which may be
  // larger than the width.
  for (uint32_t y = 0; y < img.get_height(c); y++) {
    for (uint32_t x = 0; x < img.get_width(c); x++) {
      put_sample(p + y * stride + x * (depth > 8 ? 2 : 1), depth, v);
    }
  }
}

// Planar RGB of one colour, with an alpha plane of its own depth when given.
Image planar_rgb(uint32_t w, uint32_t h, int depth, uint16_t r, uint16_t g, uint16_t b,
                 std::optional<int> alpha_depth = std::nullopt, uint16_t alpha = 0) {
  auto img = std::make_shared<OrviPixelImage>();
  img->create(w, h, orvi_colorspace_RGB, orvi_chroma_444);
  const std::pair<orvi_channel, uint16_t> planes[] = {
      {orvi_channel_R, r}, {orvi_channel_G, g}, {orvi_channel_B, b}};
  for (auto [c, v] : planes) {
    // add_plane() returns an error that is true when set, hence REQUIRE_FALSE. The null argument
    // passes no security limits.
    REQUIRE_FALSE(img->add_plane(c, w, h, depth, nullptr));
    fill(*img, c, v);
  }
  // The alpha depth is independent of the colour depth, which lets a test put 8-bit alpha beside
  // 16-bit RGB. An alpha value without a depth adds no plane.
  if (alpha_depth) {
    REQUIRE_FALSE(img->add_plane(orvi_channel_Alpha, w, h, *alpha_depth, nullptr));
    fill(*img, orvi_channel_Alpha, alpha);
  }
  return img;
}

// Interleaved RGB(A); 16-bit forms little-endian. Each pixel takes the
// components of `pixel(x)` (alpha ignored without alpha).
template <typename Pixel>
Image interleaved_rgb(orvi_chroma chroma, uint32_t w, uint32_t h, int depth, Pixel pixel) {
  auto img = std::make_shared<OrviPixelImage>();
  img->create(w, h, orvi_colorspace_RGB, chroma);
  REQUIRE_FALSE(img->add_plane(orvi_channel_interleaved, w, h, depth, nullptr));
  const int components = is_interleaved_with_alpha(chroma) ? 4 : 3;
  const int bytes = depth > 8 ? 2 : 1;
  size_t stride = 0;
  uint8_t* p = img->get_plane(orvi_channel_interleaved, &stride);
  for (uint32_t y = 0; y < h; y++) {
    for (uint32_t x = 0; x < w; x++) {
      // The colour depends on x alone, so all rows are alike. Four components are returned in any
      // case, and the loop below drops the fourth where the format has no alpha.
      const std::array<uint16_t, 4> v = pixel(x);
      for (int c = 0; c < components; c++) {
        // Example for 16-bit RGBA: component 3 of pixel 2 is at (2 × 4 + 3) × 2 = byte 22 of its
        // row.
        uint8_t* s = p + y * stride + (x * components + c) * bytes;
        // Writing byte by byte fixes the order as little-endian on any machine, as the _LE formats
        // need. The _BE formats cannot be built with this helper.
        s[0] = static_cast<uint8_t>(v[c]);
        if (bytes == 2) s[1] = static_cast<uint8_t>(v[c] >> 8);
      }
    }
  }
  return img;
}

// Calls the operation itself, without the pipeline, so a result or an error can come from no other
// conversion. It does not ask state_after_conversion() first, so inputs that do not fit reach the
// checks inside convert_colorspace().
Result<Image> convert(const Image& input, const ColorState& target_state) {
  Op_Any_RGB_to_YCbCr_420_Sharp op;
  // The depth is taken from the R plane for planar input and from the interleaved plane otherwise.
  // A planar image therefore needs at least R, and a differing depth in G or B does not show in
  // this state.
  ColorState input_state(orvi_colorspace_RGB, input->get_chroma_format(), input->has_alpha(),
                         input->get_bits_per_pixel(input->get_chroma_format() == orvi_chroma_444
                                                       ? orvi_channel_R
                                                       : orvi_channel_interleaved));
  return op.convert_colorspace(input, input_state, target_state,
                               options(orvi_chroma_downsampling_sharp_yuv, true),
                               default_color_conversion_options_ext(), nullptr);
}

// REQUIRE ends the test at the first wrong sample, which avoids a failure for each pixel. The
// loops use the size of the plane, so they fit the smaller chroma planes as well.
void check_uniform(const OrviPixelImage& img, orvi_channel c, uint16_t expected) {
  INFO("channel " << static_cast<int>(c));
  for (uint32_t y = 0; y < img.get_height(c); y++) {
    for (uint32_t x = 0; x < img.get_width(c); x++) {
      INFO("at " << x << "," << y);
      REQUIRE(get_sample(img, c, x, y) == expected);
    }
  }
}

// Alpha is not looked at here; tests that care about it check it themselves.
void check_ycbcr(const OrviPixelImage& img, uint16_t y, uint16_t cb, uint16_t cr) {
  CHECK(img.get_colorspace() == orvi_colorspace_YCbCr);
  CHECK(img.get_chroma_format() == orvi_chroma_420);
  check_uniform(img, orvi_channel_Y, y);
  check_uniform(img, orvi_channel_Cb, cb);
  check_uniform(img, orvi_channel_Cr, cr);
}

}  // namespace

TEST_CASE("sharp YUV offers 4:2:0 for RGB inputs it can take", "[sharp-yuv]") {
  Op_Any_RGB_to_YCbCr_420_Sharp op;
  const auto ext = default_color_conversion_options_ext();
  const ColorState rgb8(orvi_colorspace_RGB, orvi_chroma_444, false, 8);
  // Alpha, limited range and primaries 9 all differ from the input or from the helper's default,
  // so an offered state that did not take them over from the target would be noticed.
  const ColorState yuv8 = target(8, true, nclx(6, false, 9));

  SECTION("the offered state is the target's, at cost 16") {
    auto offered = op.state_after_conversion(
        rgb8, yuv8, options(orvi_chroma_downsampling_sharp_yuv, true), ext);
    REQUIRE(offered.size() == 1);
    CHECK(offered[0].speed_costs == 16);
    const ColorState& s = offered[0].color_state;
    CHECK(s.colorspace == orvi_colorspace_YCbCr);
    CHECK(s.chroma == orvi_chroma_420);
    CHECK(s.has_alpha);
    CHECK(s.bits_per_pixel == 8);
    // The profile is a pointer, and the checks below read through it.
    REQUIRE(s.nclx_profile);
    CHECK(s.nclx_profile->get_matrix_coefficients() == 6);
    CHECK(s.nclx_profile->get_colour_primaries() == 9);
    CHECK_FALSE(s.nclx_profile->get_full_range_flag());
  }

  // Each row changes little from the accepted first one, so a wrong answer points at a single
  // condition.
  SECTION("offers by option, input, target and matrix") {
    struct Case {
      const char* what;
      orvi_chroma_downsampling_algorithm algorithm;
      bool only_preferred;
      ColorState input;
      int target_bpp;
      orvi_chroma target_chroma;
      uint16_t matrix;
      // Whether one state is expected; otherwise the list must be empty.
      bool offered;
    };
    const ColorState rgba_le12(orvi_colorspace_RGB, orvi_chroma_interleaved_RRGGBBAA_LE, true, 12);
    const ColorState rgb_be10(orvi_colorspace_RGB, orvi_chroma_interleaved_RRGGBB_BE, false, 10);
    const ColorState rgb_i8(orvi_colorspace_RGB, orvi_chroma_interleaved_RGB, false, 8);
    const ColorState rgb9(orvi_colorspace_RGB, orvi_chroma_444, false, 9);
    // 16 bits are accepted as input depth but refused as target depth, and 9 bits are refused as
    // input.
    const ColorState rgb16(orvi_colorspace_RGB, orvi_chroma_444, false, 16);
    const ColorState ycbcr8(orvi_colorspace_YCbCr, orvi_chroma_444, false, 8);
    // GENERATE_COPY is needed because the rows use local variables such as rgb8, which plain
    // GENERATE does not capture.
    auto c = GENERATE_COPY(values<Case>({
        {"sharp preferred", orvi_chroma_downsampling_sharp_yuv, true, rgb8, 8, orvi_chroma_420, 6,
         true},
        {"average, only preferred", orvi_chroma_downsampling_average, true, rgb8, 8,
         orvi_chroma_420, 6, false},
        {"average, others allowed", orvi_chroma_downsampling_average, false, rgb8, 8,
         orvi_chroma_420, 6, true},
        {"interleaved 8 bit", orvi_chroma_downsampling_sharp_yuv, true, rgb_i8, 10, orvi_chroma_420,
         1, true},
        {"little-endian 12 bit with alpha", orvi_chroma_downsampling_sharp_yuv, true, rgba_le12, 12,
         orvi_chroma_420, 9, true},
        {"big-endian input", orvi_chroma_downsampling_sharp_yuv, true, rgb_be10, 10,
         orvi_chroma_420, 6, false},
        {"9-bit input", orvi_chroma_downsampling_sharp_yuv, true, rgb9, 10, orvi_chroma_420, 6,
         false},
        {"16-bit input", orvi_chroma_downsampling_sharp_yuv, true, rgb16, 12, orvi_chroma_420, 6,
         true},
        {"YCbCr input", orvi_chroma_downsampling_sharp_yuv, true, ycbcr8, 8, orvi_chroma_420, 6,
         false},
        {"16-bit target", orvi_chroma_downsampling_sharp_yuv, true, rgb8, 16, orvi_chroma_420, 6,
         false},
        {"4:2:2 target", orvi_chroma_downsampling_sharp_yuv, true, rgb8, 8, orvi_chroma_422, 6,
         false},
        {"matrix 0", orvi_chroma_downsampling_sharp_yuv, true, rgb8, 8, orvi_chroma_420, 0, false},
        {"matrix 8", orvi_chroma_downsampling_sharp_yuv, true, rgb8, 8, orvi_chroma_420, 8, false},
        {"matrix 11", orvi_chroma_downsampling_sharp_yuv, true, rgb8, 8, orvi_chroma_420, 11,
         false},
        {"matrix 14", orvi_chroma_downsampling_sharp_yuv, true, rgb8, 8, orvi_chroma_420, 14,
         false},
        {"matrix 15", orvi_chroma_downsampling_sharp_yuv, true, rgb8, 8, orvi_chroma_420, 15, true},
    }));
    INFO(c.what);
    ColorState t = target(c.target_bpp, false, nclx(c.matrix, true));
    // target() has set 4:2:0, so the chroma of the row must be written over it for the 4:2:2 case
    // to mean anything.
    t.chroma = c.target_chroma;
    auto offered =
        op.state_after_conversion(c.input, t, options(c.algorithm, c.only_preferred), ext);
    CHECK(offered.size() == (c.offered ? 1u : 0u));
  }

  SECTION("alpha is not dropped where the options ask to compose it") {
    const ColorState rgba8(orvi_colorspace_RGB, orvi_chroma_interleaved_RGBA, true, 8);
    auto o = options(orvi_chroma_downsampling_sharp_yuv, true);
    auto compose = default_color_conversion_options_ext();
    // Composing over a solid colour needs the alpha values, so an operation that only drops them
    // must not step in.
    compose.composition_mode = orvi_alpha_composition_mode_solid_color;
    // Of the three combinations this is the one refused: composition is asked for and the target
    // has no alpha. If the target keeps alpha, nothing is lost, and with the default options alpha
    // may be dropped.
    CHECK(op.state_after_conversion(rgba8, target(8, false, nclx(6, true)), o, compose).empty());
    CHECK(op.state_after_conversion(rgba8, target(8, true, nclx(6, true)), o, compose).size() == 1);
    CHECK(op.state_after_conversion(rgba8, target(8, false, nclx(6, true)), o, ext).size() == 1);
  }

  SECTION("a target without profile is taken as BT.601") {
    // There is no matrix to read in this state, and the missing profile must not count as an
    // unsupported one.
    ColorState t = target(8, false, nullptr);
    CHECK(op.state_after_conversion(rgb8, t, options(orvi_chroma_downsampling_sharp_yuv, true), ext)
              .size() == 1);
  }
}

TEST_CASE("sharp YUV converts uniform colours to their hand-computed values", "[sharp-yuv]") {
  // Black and white have no colour difference, so Cb and Cr must sit exactly at the middle, 128 ×
  // 2^(depth - 8), and the comparison allows no tolerance.
  struct Case {
    const char* what;
    int in_depth;
    uint16_t r, g, b;
    // Where the depths differ, full scale must map to full scale: 8-bit white becomes 1023 at 10
    // bits, while a bare shift by two would stop at 1020. In limited range white is 235 × 4 = 940
    // and black 16 × 4 = 64 at 10 bits.
    int out_depth;
    bool full_range;
    uint16_t y, cb, cr;
  };
  // BT.601 (matrix 6). Full range: Y = 0.299 R + 0.587 G + 0.114 B, scaled
  // to the output depth; limited range: Y in 16..235, Cb and Cr in 16..240,
  // times 2^(depth - 8).
  auto c = GENERATE(values<Case>({
      {"8-bit white, full range", 8, 255, 255, 255, 8, true, 255, 128, 128},
      {"8-bit black, full range", 8, 0, 0, 0, 8, true, 0, 128, 128},
      {"8-bit white, limited range", 8, 255, 255, 255, 8, false, 235, 128, 128},
      {"8-bit black, limited range", 8, 0, 0, 0, 8, false, 16, 128, 128},
      {"10-bit white, full range", 10, 1023, 1023, 1023, 10, true, 1023, 512, 512},
      {"10-bit white, limited range", 10, 1023, 1023, 1023, 10, false, 940, 512, 512},
      {"10-bit black, limited range", 10, 0, 0, 0, 10, false, 64, 512, 512},
      {"8-bit white to 10 bits", 8, 255, 255, 255, 10, true, 1023, 512, 512},
      {"12-bit white to 8 bits", 12, 4095, 4095, 4095, 8, true, 255, 128, 128},
      {"16-bit white to 12 bits", 16, 65535, 65535, 65535, 12, true, 4095, 2048, 2048},
  }));
  INFO(c.what);

  auto input = planar_rgb(6, 4, c.in_depth, c.r, c.g, c.b);
  auto out = convert(input, target(c.out_depth, false, nclx(6, c.full_range)));
  REQUIRE(out);
  const OrviPixelImage& img = **out;
  CHECK(img.get_bits_per_pixel(orvi_channel_Y) == c.out_depth);
  // The target asked for no alpha, and the operation must not add a plane for it.
  CHECK_FALSE(img.has_channel(orvi_channel_Alpha));
  check_ycbcr(img, c.y, c.cb, c.cr);
}

TEST_CASE("sharp YUV converts a saturated colour with the matrix of the target", "[sharp-yuv]") {
  // Pure red, 8-bit full range. BT.601: Y = 0.299 × 255 = 76.2, Cb = 128 -
  // 0.1687 × 255 = 85.0, Cr = 128 + 0.5 × 255, clamped to 255. BT.709: Y =
  // 0.2126 × 255 = 54.2, Cb = 128 - 0.1146 × 255 = 98.8.
  struct Case {
    uint16_t matrix;
    uint16_t y, cb, cr;
  };
  // The input is the same for both rows, so the gap between Y = 76 and Y = 54 can come only from
  // the matrix in the target profile.
  auto c = GENERATE(values<Case>({{6, 76, 85, 255}, {1, 54, 99, 255}}));
  INFO("matrix " << c.matrix);
  auto out = convert(planar_rgb(4, 4, 8, 255, 0, 0), target(8, false, nclx(c.matrix, true)));
  REQUIRE(out);
  // The iterative refinement may land one step off the direct formula.
  auto near = [](int v, int expected) { return v >= expected - 1 && v <= expected + 1; };
  // The 4x4 image has 2x2 chroma planes, so (1, 1) is a valid position in all three planes.
  CHECK(near(get_sample(**out, orvi_channel_Y, 1, 1), c.y));
  CHECK(near(get_sample(**out, orvi_channel_Cb, 1, 1), c.cb));
  CHECK(near(get_sample(**out, orvi_channel_Cr, 1, 1), c.cr));
}

TEST_CASE("sharp YUV takes interleaved input at its per-component depth", "[sharp-yuv]") {
  // The fourth value is there because the helper wants four; the formats below have no alpha and
  // do not store it.
  auto white = [](uint32_t) { return std::array<uint16_t, 4>{255, 255, 255, 255}; };
  auto white10 = [](uint32_t) { return std::array<uint16_t, 4>{1023, 1023, 1023, 1023}; };

  SECTION("8-bit RGB") {
    auto out = convert(interleaved_rgb(orvi_chroma_interleaved_RGB, 4, 2, 8, white),
                       target(8, false, nclx(6, true)));
    REQUIRE(out);
    check_ycbcr(**out, 255, 128, 128);
  }

  SECTION("10-bit little-endian RRGGBB") {
    // The samples take 16 bits of storage but hold 10. Read as full 16-bit values, 1023 would come
    // out near 16 instead of 1023, almost black.
    auto out = convert(interleaved_rgb(orvi_chroma_interleaved_RRGGBB_LE, 4, 2, 10, white10),
                       target(10, false, nclx(6, true)));
    REQUIRE(out);
    check_ycbcr(**out, 1023, 512, 512);
  }
}

TEST_CASE("sharp YUV gives odd sizes chroma planes of rounded-up halves", "[sharp-yuv]") {
  // (5 + 1) / 2 = 3 and (3 + 1) / 2 = 2. Rounding down would leave the last column and the last
  // row without chroma.
  auto out = convert(planar_rgb(5, 3, 8, 10, 20, 30), target(8, false, nclx(6, true)));
  REQUIRE(out);
  CHECK((*out)->get_width(orvi_channel_Y) == 5);
  CHECK((*out)->get_height(orvi_channel_Y) == 3);
  CHECK((*out)->get_width(orvi_channel_Cb) == 3);
  CHECK((*out)->get_height(orvi_channel_Cb) == 2);
  CHECK((*out)->get_width(orvi_channel_Cr) == 3);
  CHECK((*out)->get_height(orvi_channel_Cr) == 2);
}

TEST_CASE("sharp YUV carries alpha over at the target depth", "[sharp-yuv]") {
  SECTION("8-bit RGBA to 10 bits") {
    // One alpha per column, indexed by x, so the image must not be wider than these four entries.
    const uint16_t alphas[] = {255, 128, 0, 1};
    auto input = interleaved_rgb(orvi_chroma_interleaved_RGBA, 4, 2, 8, [&](uint32_t x) {
      return std::array<uint16_t, 4>{50, 100, 150, alphas[x]};
    });
    auto out = convert(input, target(10, true, nclx(6, true)));
    REQUIRE(out);
    // Scaled by 1023 / 255 and rounded: 128 gives 513.5, so 514, and 1 gives 4. A bare shift would
    // give 512 for 128 and leave opaque at 1020, slightly transparent.
    const uint16_t expected[] = {1023, 514, 0, 4};
    for (uint32_t y = 0; y < 2; y++) {
      for (uint32_t x = 0; x < 4; x++)
        CHECK(get_sample(**out, orvi_channel_Alpha, x, y) == expected[x]);
    }
  }

  SECTION("depth conversions of alpha") {
    // The rows cover narrowing, widening and equal depth. 512 from 10 to 12 bits is 512 × 4095 /
    // 1023 = 2049.5, so 2050; 128 from 8 to 12 bits is 2055.5, so 2056. At equal depth 4000 must
    // pass unchanged.
    struct Case {
      int in_depth, out_depth;
      uint16_t in, out;
    };
    auto c = GENERATE(values<Case>({{10, 8, 1023, 255},
                                    {10, 8, 512, 128},
                                    {10, 12, 1023, 4095},
                                    {10, 12, 512, 2050},
                                    {10, 12, 0, 0},
                                    {12, 12, 4000, 4000},
                                    {16, 10, 65535, 1023},
                                    {8, 12, 255, 4095},
                                    {8, 12, 128, 2056}}));
    INFO(c.in_depth << " -> " << c.out_depth << " bits, " << c.in);
    // The 8-bit format stores one byte per component and the other two, which has to agree with
    // the way interleaved_rgb() picks its sample size.
    orvi_chroma chroma =
        c.in_depth == 8 ? orvi_chroma_interleaved_RGBA : orvi_chroma_interleaved_RRGGBBAA_LE;
    auto input = interleaved_rgb(chroma, 2, 2, c.in_depth, [&](uint32_t) {
      return std::array<uint16_t, 4>{0, 0, 0, c.in};
    });
    auto out = convert(input, target(c.out_depth, true, nclx(6, true)));
    REQUIRE(out);
    check_uniform(**out, orvi_channel_Alpha, c.out);
  }

  SECTION("an 8-bit alpha plane beside 16-bit RGB is read at its own depth") {
    // The input state carries the 16 bits of the R plane. Were alpha scaled from that depth, 200
    // would fall to 0 at 8 bits.
    auto input = planar_rgb(4, 4, 16, 65535, 65535, 65535, 8, 200);
    auto out = convert(input, target(8, true, nclx(6, true)));
    REQUIRE(out);
    check_uniform(**out, orvi_channel_Alpha, 200);
    check_uniform(**out, orvi_channel_Y, 255);
  }

  SECTION("input without alpha becomes opaque") {
    struct Case {
      int depth;
      uint16_t opaque;
    };
    // Opaque is the largest value at the target depth, 2^depth - 1, whatever the depth of the
    // input.
    auto c = GENERATE(values<Case>({{8, 255}, {10, 1023}, {12, 4095}}));
    auto out = convert(planar_rgb(3, 3, 8, 1, 2, 3), target(c.depth, true, nclx(6, true)));
    REQUIRE(out);
    check_uniform(**out, orvi_channel_Alpha, c.opaque);
  }

  SECTION("a target without alpha drops it") {
    // The last two arguments are the alpha depth, 8, and its value, 9.
    auto out = convert(planar_rgb(2, 2, 8, 1, 2, 3, 8, 9), target(8, false, nclx(6, true)));
    REQUIRE(out);
    CHECK_FALSE((*out)->has_channel(orvi_channel_Alpha));
  }
}

TEST_CASE("sharp YUV refuses input planes that do not match", "[sharp-yuv]") {
  // The target has alpha, so a faulty alpha plane matters in the sections below.
  const ColorState t = target(8, true, nclx(6, true));

  // Gives an image without planes. Each section adds its own, since planar_rgb() makes only planes
  // that match.
  auto image = [](uint32_t w, uint32_t h) {
    auto img = std::make_shared<OrviPixelImage>();
    img->create(w, h, orvi_colorspace_RGB, orvi_chroma_444);
    return img;
  };

  SECTION("G plane of another stride") {
    auto img = image(4, 4);
    REQUIRE_FALSE(img->add_plane(orvi_channel_R, 4, 4, 8, nullptr));
    // The plane is 100 samples wide in a 4x4 image, so its rows lie further apart than those of R
    // and B. One stride used for all three planes would read the wrong rows.
    REQUIRE_FALSE(img->add_plane(orvi_channel_G, 100, 4, 8, nullptr));
    REQUIRE_FALSE(img->add_plane(orvi_channel_B, 4, 4, 8, nullptr));
    auto out = convert(img, t);
    REQUIRE_FALSE(out);
    CHECK(out.error() == Error::InternalError);
  }

  SECTION("B plane of another depth") {
    auto img = image(4, 4);
    REQUIRE_FALSE(img->add_plane(orvi_channel_R, 4, 4, 10, nullptr));
    REQUIRE_FALSE(img->add_plane(orvi_channel_G, 4, 4, 10, nullptr));
    // 10-bit and 12-bit samples both take two bytes, so the strides give no hint here and the
    // depths themselves have to be compared.
    REQUIRE_FALSE(img->add_plane(orvi_channel_B, 4, 4, 12, nullptr));
    auto out = convert(img, t);
    REQUIRE_FALSE(out);
    CHECK(out.error() == Error::InternalError);
  }

  SECTION("planes smaller than the image, alpha included") {
    auto img = image(8, 8);
    // The section runs twice: first with all planes at 2x2 in an 8x8 image, then with full-size
    // colour planes and only alpha too small. Without a check of each plane, the conversion would
    // read past the end of the small ones.
    const bool alpha_only = GENERATE(false, true);
    const uint32_t size = alpha_only ? 8 : 2;
    REQUIRE_FALSE(img->add_plane(orvi_channel_R, size, size, 8, nullptr));
    REQUIRE_FALSE(img->add_plane(orvi_channel_G, size, size, 8, nullptr));
    REQUIRE_FALSE(img->add_plane(orvi_channel_B, size, size, 8, nullptr));
    REQUIRE_FALSE(img->add_plane(orvi_channel_Alpha, 2, 2, 8, nullptr));
    auto out = convert(img, t);
    REQUIRE_FALSE(out);
    CHECK(out.error() == Error::InternalError);
  }

  SECTION("a missing plane") {
    auto img = image(4, 4);
    // R is kept and G left out because convert() takes the input depth from R.
    REQUIRE_FALSE(img->add_plane(orvi_channel_R, 4, 4, 8, nullptr));
    REQUIRE_FALSE(img->add_plane(orvi_channel_B, 4, 4, 8, nullptr));
    CHECK_FALSE(convert(img, t));
  }

  SECTION("the output is refused by the security limits") {
    // A copy, so that lowering the limit does not touch the global limits other tests run with.
    orvi_security_limits limits = *orvi_get_global_security_limits();
    // The 4x4 output has 16 pixels, which is over 10. The input is built without limits, so the
    // refusal comes from the conversion.
    limits.max_image_size_pixels = 10;
    Op_Any_RGB_to_YCbCr_420_Sharp op;
    // Called directly because convert() passes no limits.
    auto out = op.convert_colorspace(planar_rgb(4, 4, 8, 0, 0, 0),
                                     ColorState(orvi_colorspace_RGB, orvi_chroma_444, false, 8), t,
                                     options(orvi_chroma_downsampling_sharp_yuv, true),
                                     default_color_conversion_options_ext(), &limits);
    REQUIRE_FALSE(out);
    CHECK(out.error().sub_error_code == orvi_suberror_Security_limit_exceeded);
  }
}

TEST_CASE("the pipeline uses sharp YUV when it is asked for", "[sharp-yuv]") {
  auto input = planar_rgb(4, 4, 8, 255, 255, 255);
  // The colour profile is attached to the input as well, with the same matrix and range as the
  // target.
  input->set_color_profile_nclx(nclx(6, true));
  auto o = options(orvi_chroma_downsampling_sharp_yuv, true);
  auto ext = default_color_conversion_options_ext();

  ColorConversionPipeline pipeline;
  // The pipeline is built here only to see which operations it picks. convert_colorspace() below
  // receives the same states and options and does the actual conversion.
  REQUIRE(pipeline.construct_pipeline(ColorState(orvi_colorspace_RGB, orvi_chroma_444, false, 8),
                                      target(8, false, nclx(6, true)), o, ext));
  // The choice is checked by name because the samples cannot show it: uniform white gives 255,
  // 128, 128 with plain averaging too.
  CHECK(pipeline.debug_dump_pipeline().find("Op_Any_RGB_to_YCbCr_420_Sharp") != std::string::npos);

  auto out = convert_colorspace(input, orvi_colorspace_YCbCr, orvi_chroma_420, nclx(6, true), 8, o,
                                &ext, nullptr);
  REQUIRE(out);
  check_ycbcr(**out, 255, 128, 128);
}

#else

// Reported as skipped, so that a build without libsharpyuv does not pass
// these tests unseen.
TEST_CASE("sharp YUV is not built in", "[sharp-yuv]") {
  SKIP("built without libsharpyuv: the sharp YUV conversion is not tested");
}

#endif
