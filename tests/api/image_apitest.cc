// Images through the public interface: planes, strides, bit depths, colour
// profiles and the operations that make new images.

#include <catch2/catch_test_macros.hpp>
#include <catch2/generators/catch_generators.hpp>

#include <cstring>
#include <vector>

#include "api/api_test_util.h"
#include "liborvi/orvi.h"

using namespace api_test;

namespace {

// Makes images through the C interface, gives them planes or profiles, and reads the results back
// through the getters. `create` turns the C out-pointer into an owning `ImagePtr` and stops the
// test with REQUIRE on failure, so its callers need no null check of their own. Catch2 runs a test
// case again from its top for each generated value and each section, so no image is carried over
// from one run to the next. The last two tests put a `ForeignPlane` under an image instead of
// library memory, and its release counter shows when the library lets go of it.
ImagePtr create(int w, int h, orvi_colorspace cs, orvi_chroma chroma) {
  orvi_image* img = nullptr;
  orvi_error err = orvi_image_create(w, h, cs, chroma, &img);
  REQUIRE(err.code == orvi_error_Ok);
  REQUIRE(img != nullptr);
  return ImagePtr(img);
}

}  // namespace

TEST_CASE("plane strides are whole multiples of 64 bytes") {
  struct Case {
    int width;
    int depth;
    size_t stride;
  };
  // The expected stride is not just the row's bytes rounded up. 16 samples at 16 bits fill 32
  // bytes, yet 128 is expected. The values match a width rounded up to 64 samples and then
  // multiplied by the bytes per sample: 65 at 8 bits gives 128, and 30 at 10 bits gives 64 * 2 =
  // 128.
  auto c = GENERATE(values<Case>({{16, 8, 64},
                                  {30, 8, 64},
                                  {32, 8, 64},
                                  {64, 8, 64},
                                  {65, 8, 128},
                                  {128, 8, 128},
                                  {16, 16, 128},
                                  {30, 16, 128},
                                  {32, 16, 128},
                                  {30, 10, 128}}));
  INFO("width " << c.width << ", depth " << c.depth);

  const int height = 5;
  auto img = create(c.width, height, orvi_colorspace_monochrome, orvi_chroma_monochrome);
  REQUIRE(orvi_image_add_plane(img.get(), orvi_channel_Y, c.width, height, c.depth).code ==
          orvi_error_Ok);

  size_t stride2 = 0;
  uint8_t* p2 = orvi_image_get_plane2(img.get(), orvi_channel_Y, &stride2);
  REQUIRE(p2 != nullptr);
  CHECK(stride2 == c.stride);

  // This getter reports the stride through an int and the "2" variants through a size_t. Both
  // forms must name the same memory and the same stride, hence the cast before comparing.
  int stride = 0;
  const uint8_t* p = orvi_image_get_plane_readonly(img.get(), orvi_channel_Y, &stride);
  CHECK(p == p2);
  CHECK(stride == static_cast<int>(c.stride));

  size_t stride_ro2 = 0;
  CHECK(orvi_image_get_plane_readonly2(img.get(), orvi_channel_Y, &stride_ro2) == p2);
  CHECK(stride_ro2 == c.stride);

  // Every row is writable up to its stride and starts zeroed.
  for (int y = 0; y < height; y++) {
    // The check covers the padding behind the samples too: at width 65, bytes 65 to 127 of the row
    // must be zero. The last row is filled to its full stride as well, so the plane has to hold
    // height * stride bytes, which is 5 * 64 = 320 for the first case.
    for (size_t x = 0; x < stride2; x++) CHECK(p2[y * stride2 + x] == 0);
    std::memset(p2 + y * stride2, 0xAB, stride2);
  }
}

TEST_CASE("bits per pixel: storage bits and significant bits") {
  struct Case {
    orvi_colorspace cs;
    orvi_chroma chroma;
    orvi_channel channel;
    // For the 8-bit interleaved layouts the depth may be given per component or for the whole
    // pixel: 8 and 24 mean the same for RGB, as do 8 and 32 for RGBA.
    int depth_given;
    // Bits one pixel takes up in this plane, with each component stored in 8 or 16 bits. A 10-bit
    // Y sample takes 16, RRGGBB takes 3 * 16 = 48 and RRGGBBAA takes 4 * 16 = 64.
    int storage_bits;
    // Bits of one component that carry the value, whatever the storage: 10 for RRGGBB at depth 10,
    // although the pixel takes 48.
    int range_bits;
  };
  auto c = GENERATE(values<Case>({
      {orvi_colorspace_monochrome, orvi_chroma_monochrome, orvi_channel_Y, 8, 8, 8},
      {orvi_colorspace_RGB, orvi_chroma_444, orvi_channel_R, 7, 8, 7},
      {orvi_colorspace_RGB, orvi_chroma_444, orvi_channel_G, 5, 8, 5},
      {orvi_colorspace_YCbCr, orvi_chroma_444, orvi_channel_Y, 10, 16, 10},
      {orvi_colorspace_RGB, orvi_chroma_444, orvi_channel_B, 16, 16, 16},
      {orvi_colorspace_RGB, orvi_chroma_interleaved_RGB, orvi_channel_interleaved, 8, 24, 8},
      {orvi_colorspace_RGB, orvi_chroma_interleaved_RGB, orvi_channel_interleaved, 24, 24, 8},
      {orvi_colorspace_RGB, orvi_chroma_interleaved_RGBA, orvi_channel_interleaved, 8, 32, 8},
      {orvi_colorspace_RGB, orvi_chroma_interleaved_RGBA, orvi_channel_interleaved, 32, 32, 8},
      {orvi_colorspace_RGB, orvi_chroma_interleaved_RRGGBB_LE, orvi_channel_interleaved, 10, 48,
       10},
      {orvi_colorspace_RGB, orvi_chroma_interleaved_RRGGBB_BE, orvi_channel_interleaved, 16, 48,
       16},
      {orvi_colorspace_RGB, orvi_chroma_interleaved_RRGGBBAA_BE, orvi_channel_interleaved, 12, 64,
       12},
  }));
  INFO("chroma " << c.chroma << ", channel " << c.channel << ", depth " << c.depth_given);

  auto img = create(30, 20, c.cs, c.chroma);
  REQUIRE(orvi_image_add_plane(img.get(), c.channel, 30, 20, c.depth_given).code == orvi_error_Ok);
  CHECK(orvi_image_has_channel(img.get(), c.channel) == 1);
  CHECK(orvi_image_get_bits_per_pixel(img.get(), c.channel) == c.storage_bits);
  CHECK(orvi_image_get_bits_per_pixel_range(img.get(), c.channel) == c.range_bits);
  CHECK(orvi_image_get_width(img.get(), c.channel) == 30);
  CHECK(orvi_image_get_height(img.get(), c.channel) == 20);

  // A channel that is not there.
  orvi_channel other = c.channel == orvi_channel_Alpha ? orvi_channel_Y : orvi_channel_Alpha;
  // No case adds an alpha plane, so `other` is alpha throughout. That includes the RGBA and
  // RRGGBBAA layouts: their alpha lies inside the interleaved plane and is not reported as a
  // channel of its own. The numeric getters answer -1 for an absent channel, so callers must test
  // for it before computing with the result.
  CHECK(orvi_image_has_channel(img.get(), other) == 0);
  CHECK(orvi_image_get_bits_per_pixel(img.get(), other) == -1);
  CHECK(orvi_image_get_bits_per_pixel_range(img.get(), other) == -1);
  CHECK(orvi_image_get_width(img.get(), other) == -1);
  CHECK(orvi_image_get_height(img.get(), other) == -1);
  int stride = 7;
  CHECK(orvi_image_get_plane(img.get(), other, &stride) == nullptr);
}

TEST_CASE("interleaved planes: stride counts every component") {
  struct Case {
    orvi_chroma chroma;
    int depth;
    int width;
    size_t stride;
  };
  // Here the row's bytes are rounded up to the next multiple of 64. 30 RGB pixels take 90 bytes
  // and get 128, 30 RRGGBB pixels take 180 and get 192. The two cases that need exactly 64 bytes,
  // 16 * 4 and 8 * 8, must not grow.
  auto c = GENERATE(values<Case>({{orvi_chroma_interleaved_RGB, 8, 30, 128},
                                  {orvi_chroma_interleaved_RGBA, 8, 16, 64},
                                  {orvi_chroma_interleaved_RRGGBB_LE, 10, 30, 192},
                                  {orvi_chroma_interleaved_RRGGBBAA_LE, 16, 8, 64}}));
  auto img = create(c.width, 3, orvi_colorspace_RGB, c.chroma);
  REQUIRE(orvi_image_add_plane(img.get(), orvi_channel_interleaved, c.width, 3, c.depth).code ==
          orvi_error_Ok);
  size_t stride = 0;
  REQUIRE(orvi_image_get_plane2(img.get(), orvi_channel_interleaved, &stride) != nullptr);
  CHECK(stride == c.stride);
}

TEST_CASE("image geometry and metadata accessors") {
  auto img = create(32, 20, orvi_colorspace_YCbCr, orvi_chroma_420);
  CHECK(orvi_image_get_colorspace(img.get()) == orvi_colorspace_YCbCr);
  CHECK(orvi_image_get_chroma_format(img.get()) == orvi_chroma_420);
  REQUIRE(orvi_image_add_plane(img.get(), orvi_channel_Y, 32, 20, 8).code == orvi_error_Ok);
  // In 4:2:0 the chroma planes have half the luma size in both directions, so 32x20 becomes 16x10.
  // The caller passes these sizes itself when adding the planes.
  REQUIRE(orvi_image_add_plane(img.get(), orvi_channel_Cb, 16, 10, 8).code == orvi_error_Ok);
  REQUIRE(orvi_image_add_plane(img.get(), orvi_channel_Cr, 16, 10, 8).code == orvi_error_Ok);
  CHECK(orvi_image_get_primary_width(img.get()) == 32);
  CHECK(orvi_image_get_primary_height(img.get()) == 20);
  CHECK(orvi_image_get_width(img.get(), orvi_channel_Cb) == 16);
  CHECK(orvi_image_get_height(img.get(), orvi_channel_Cr) == 10);

  SECTION("a channel is added only once") {
    // Size and depth repeat those of the first Y plane, so the channel already being there is what
    // causes the refusal.
    CHECK(orvi_image_add_plane(img.get(), orvi_channel_Y, 32, 20, 8).code != orvi_error_Ok);
  }

  SECTION("premultiplied alpha and duration") {
    CHECK(orvi_image_is_premultiplied_alpha(img.get()) == 0);
    // Any non-zero value switches the flag on, but the getter answers with 0 or 1: the 5 set here
    // reads back as 1.
    orvi_image_set_premultiplied_alpha(img.get(), 5);
    CHECK(orvi_image_is_premultiplied_alpha(img.get()) == 1);
    CHECK(orvi_image_get_duration(img.get()) == 0);
    orvi_image_set_duration(img.get(), 42);
    CHECK(orvi_image_get_duration(img.get()) == 42);
  }

  SECTION("no decoding warnings on a new image") {
    orvi_error warnings[4];
    // With nothing to report the answer is 0 in each form of the call, including a null array with
    // room for no entries and a start index of -1.
    CHECK(orvi_image_get_decoding_warnings(img.get(), 0, warnings, 4) == 0);
    CHECK(orvi_image_get_decoding_warnings(img.get(), 0, nullptr, 0) == 0);
    CHECK(orvi_image_get_decoding_warnings(img.get(), -1, warnings, 4) == 0);
  }
}

TEST_CASE("bad image parameters are refused") {
  orvi_image* img = nullptr;
  CHECK(orvi_image_create(-1, 10, orvi_colorspace_RGB, orvi_chroma_444, &img).code ==
        orvi_error_Usage_error);
  // The casts bring in numbers that are not accepted as a colour space or chroma format, which a C
  // caller could pass just as easily.
  CHECK(orvi_image_create(10, 10, static_cast<orvi_colorspace>(42), orvi_chroma_444, &img).code ==
        orvi_error_Usage_error);
  CHECK(orvi_image_create(10, 10, orvi_colorspace_RGB, static_cast<orvi_chroma>(7), &img).code ==
        orvi_error_Usage_error);
  // `img` started as null and was handed to three refused calls, so a caller that sees an error
  // has no image to release.
  CHECK(img == nullptr);

  auto good = create(10, 10, orvi_colorspace_monochrome, orvi_chroma_monochrome);
  CHECK(orvi_image_add_plane(good.get(), orvi_channel_Y, -5, 10, 8).code == orvi_error_Usage_error);
  CHECK(orvi_image_add_plane(good.get(), orvi_channel_Y, 10, 10, 0).code == orvi_error_Usage_error);
  CHECK(orvi_image_add_plane(good.get(), orvi_channel_Y, 10, 10, -8).code ==
        orvi_error_Usage_error);
  // Larger than the default image-size limit: refused before any allocation.
  CHECK(orvi_image_add_plane(good.get(), orvi_channel_Y, 100000, 100000, 8).code != orvi_error_Ok);
  // None of the refused calls may leave a Y plane behind. The last one asked for 100000 * 100000 =
  // 10^10 samples, a count that does not fit in 32 bits.
  CHECK(orvi_image_has_channel(good.get(), orvi_channel_Y) == 0);
}

TEST_CASE("colour profiles of an image") {
  auto img = create(4, 4, orvi_colorspace_RGB, orvi_chroma_444);
  CHECK(orvi_image_get_color_profile_type(img.get()) == orvi_color_profile_type_not_present);
  CHECK(orvi_image_get_raw_color_profile_size(img.get()) == 0);
  // The raw profile getter takes no buffer size, so the caller must provide at least as many bytes
  // as the size getter reports. The profile set further down has 5 bytes and fits these 8.
  uint8_t buffer[8] = {};
  CHECK(orvi_image_get_raw_color_profile(img.get(), buffer).code ==
        orvi_error_Color_profile_does_not_exist);
  orvi_color_profile_nclx* out = nullptr;
  CHECK(orvi_image_get_nclx_color_profile(img.get(), &out).code ==
        orvi_error_Color_profile_does_not_exist);

  orvi_color_profile_nclx* nclx = orvi_nclx_color_profile_alloc();
  REQUIRE(nclx != nullptr);
  REQUIRE(orvi_nclx_color_profile_set_color_primaries(nclx, 9).code == orvi_error_Ok);
  REQUIRE(orvi_nclx_color_profile_set_transfer_characteristics(nclx, 16).code == orvi_error_Ok);
  REQUIRE(orvi_nclx_color_profile_set_matrix_coefficients(nclx, 9).code == orvi_error_Ok);
  nclx->full_range_flag = 0;
  REQUIRE(orvi_image_set_nclx_color_profile(img.get(), nclx).code == orvi_error_Ok);
  // The caller's profile is freed before the image is asked for it. The values read back below
  // must therefore come from the image's own copy.
  orvi_nclx_color_profile_free(nclx);

  CHECK(orvi_image_get_color_profile_type(img.get()) == orvi_color_profile_type_nclx);
  REQUIRE(orvi_image_get_nclx_color_profile(img.get(), &out).code == orvi_error_Ok);
  REQUIRE(out != nullptr);
  CHECK(out->color_primaries == 9);
  CHECK(out->transfer_characteristics == 16);
  CHECK(out->matrix_coefficients == 9);
  CHECK(out->full_range_flag == 0);
  // The getter hands over a profile that the caller has to free, separately from the image.
  orvi_nclx_color_profile_free(out);

  // An ICC profile takes precedence in the reported type.
  const uint8_t icc[5] = {1, 2, 3, 4, 5};
  // The NCLX profile set above is still on the image at this point, which is what lets the type
  // check below show that the ICC profile wins.
  REQUIRE(orvi_image_set_raw_color_profile(img.get(), "prof", icc, sizeof(icc)).code ==
          orvi_error_Ok);
  CHECK(orvi_image_get_color_profile_type(img.get()) == orvi_color_profile_type_prof);
  REQUIRE(orvi_image_get_raw_color_profile_size(img.get()) == sizeof(icc));
  REQUIRE(orvi_image_get_raw_color_profile(img.get(), buffer).code == orvi_error_Ok);
  CHECK(std::memcmp(buffer, icc, sizeof(icc)) == 0);

  // The profile type is a four-character code, so "prof" is taken and the two characters of "pr"
  // are a usage error.
  CHECK(orvi_image_set_raw_color_profile(img.get(), "pr", icc, sizeof(icc)).code ==
        orvi_error_Usage_error);
}

TEST_CASE("NCLX setters refuse unknown codes") {
  orvi_color_profile_nclx* nclx = orvi_nclx_color_profile_alloc();
  REQUIRE(nclx != nullptr);

  struct Case {
    int which;  // 0 primaries, 1 transfer, 2 matrix
    uint16_t code;
    bool ok;
  };
  // Each setter has its own set of accepted codes. 0 is refused for primaries and transfer but
  // accepted for the matrix, while 3 is refused by all three. The larger numbers probe the upper
  // ends: 18 passes and 19 fails for transfer, 14 passes and 15 fails for the matrix.
  const Case cases[] = {{0, 1, true},  {0, 9, true},   {0, 22, true},   {0, 0, false},
                        {0, 3, false}, {0, 13, false}, {0, 500, false}, {1, 1, true},
                        {1, 18, true}, {1, 0, false},  {1, 3, false},   {1, 19, false},
                        {2, 0, true},  {2, 14, true},  {2, 3, false},   {2, 15, false}};
  // A plain loop is enough because the cases share one profile and only the returned code of each
  // setter is looked at, not what earlier calls left in the struct.
  for (const Case& c : cases) {
    INFO("setter " << c.which << ", code " << c.code);
    orvi_error err;
    if (c.which == 0)
      err = orvi_nclx_color_profile_set_color_primaries(nclx, c.code);
    else if (c.which == 1)
      err = orvi_nclx_color_profile_set_transfer_characteristics(nclx, c.code);
    else
      err = orvi_nclx_color_profile_set_matrix_coefficients(nclx, c.code);
    // Comparing two booleans covers both outcomes with one check. For {2, 15, false} the setter
    // must fail, so false == false passes.
    CHECK((err.code == orvi_error_Ok) == c.ok);
  }

  // The chromaticities follow the primaries (BT.709 red x = 0.64).
  REQUIRE(orvi_nclx_color_profile_set_color_primaries(nclx, 1).code == orvi_error_Ok);
  // The last primaries code accepted in the loop was 22, so code 1 has to be set again before this
  // read. The value is a float and 0.64 has no exact binary form, hence a range instead of
  // equality.
  CHECK(nclx->color_primary_red_x > 0.63f);
  CHECK(nclx->color_primary_red_x < 0.65f);
  orvi_nclx_color_profile_free(nclx);
}

TEST_CASE("scaling, extracting and extending images") {
  auto img = make_planar_image(40, 30, orvi_colorspace_monochrome, orvi_chroma_monochrome,
                               {orvi_channel_Y}, 8);
  REQUIRE(img);

  SECTION("scale") {
    orvi_image* scaled = nullptr;
    REQUIRE(orvi_image_scale_image(img.get(), &scaled, 20, 15, nullptr).code == orvi_error_Ok);
    // `owner` keeps its own pointer to the first result. `scaled` can then be passed again to the
    // failing call below without losing that image, whatever the call does to the variable.
    ImagePtr owner(scaled);
    CHECK(orvi_image_get_width(scaled, orvi_channel_Y) == 20);
    CHECK(orvi_image_get_height(scaled, orvi_channel_Y) == 15);
    CHECK(orvi_image_scale_image(img.get(), &scaled, 0, 15, nullptr).code ==
          orvi_error_Usage_error);
  }

  SECTION("extract") {
    orvi_image* area = nullptr;
    REQUIRE(orvi_image_extract_area(img.get(), 10, 5, 8, 6, nullptr, &area).code == orvi_error_Ok);
    ImagePtr owner(area);
    CHECK(orvi_image_get_width(area, orvi_channel_Y) == 8);
    CHECK(orvi_image_get_height(area, orvi_channel_Y) == 6);

    int src_stride = 0, dst_stride = 0;
    const uint8_t* src = orvi_image_get_plane_readonly(img.get(), orvi_channel_Y, &src_stride);
    const uint8_t* dst = orvi_image_get_plane_readonly(area, orvi_channel_Y, &dst_stride);
    // The area starts at column 10, row 5. Its first sample is therefore source (10, 5), and its
    // last one, (7, 5), is source (10 + 7, 5 + 5) = (17, 10). Each side uses its own stride, since
    // the two planes differ in width.
    CHECK(dst[0] == src[5 * src_stride + 10]);
    CHECK(dst[5 * dst_stride + 7] == src[10 * src_stride + 17]);

    orvi_image* outside = nullptr;
    // Columns run from 0 to 39, so x = 40 is the first one outside. `outside` must stay null, as
    // nothing here would release an image stored in it.
    CHECK(orvi_image_extract_area(img.get(), 40, 0, 1, 1, nullptr, &outside).code != orvi_error_Ok);
    CHECK(outside == nullptr);
  }

  SECTION("extend") {
    // This works on the image in place instead of making a new one. The plane pointer is fetched
    // only afterwards, because the samples may have moved.
    REQUIRE(orvi_image_extend_to_size_fill_with_zero(img.get(), 64, 48).code == orvi_error_Ok);
    CHECK(orvi_image_get_width(img.get(), orvi_channel_Y) == 64);
    CHECK(orvi_image_get_height(img.get(), orvi_channel_Y) == 48);
    int stride = 0;
    const uint8_t* p = orvi_image_get_plane_readonly(img.get(), orvi_channel_Y, &stride);
    CHECK(p[47 * stride + 63] == 0);
    // The helper's pattern for this plane is x * 7 + y * 13, cut to 8 bits. The old bottom right
    // sample is 39 * 7 + 29 * 13 = 650, which leaves 138 after the cast. It must survive the
    // extension, while (63, 47) lies in the new, zeroed part.
    CHECK(p[29 * stride + 39] == static_cast<uint8_t>(39 * 7 + 29 * 13));
  }
}

namespace {

// Plane memory of a plug-in, as a codec would hand it over: rows wider than
// the plane, with a counter of its releases.
struct ForeignPlane {
  // Each row has 21 samples and 19 bytes of padding. Code that took the width for the stride would
  // read wrong samples from the second row on.
  static constexpr int kWidth = 21, kHeight = 13, kStride = 40;
  std::vector<uint8_t> bytes = std::vector<uint8_t>(size_t{kStride} * kHeight);
  int releases = 0;
  // The pattern runs through the padding too, so padding read as samples shows up as a mismatch.
  // With seed 5, sample (3, 2) is byte 83 and holds 83 * 7 + 5 = 586, cut to 74. The seed makes
  // two planes differ.
  explicit ForeignPlane(int seed) {
    for (size_t i = 0; i < bytes.size(); i++) bytes[i] = static_cast<uint8_t>(i * 7 + seed);
  }
  uint8_t at(int x, int y) const { return bytes[size_t{kStride} * y + x]; }
  // Only counts and frees nothing; the vector keeps the bytes. A second release thus appears as a
  // count of 2 instead of a crash, and samples can still be compared after a release.
  static void release(void* arg) { static_cast<ForeignPlane*>(arg)->releases++; }
};

// The plane's own address goes along as the argument of the release callback, so the library
// writes to `plane` when it lets go. The plane must therefore outlive the image and must not be
// moved.
orvi_error add_foreign(orvi_image* img, orvi_channel channel, ForeignPlane& plane) {
  return orvi_image_add_external_plane(img, channel, ForeignPlane::kWidth, ForeignPlane::kHeight, 8,
                                       plane.bytes.data(), ForeignPlane::kStride,
                                       ForeignPlane::release, &plane);
}

}  // namespace

TEST_CASE("planes over a plug-in's memory are released once, after every image that holds them") {
  // Each operation gives an image of its own, or changes the image in place;
  // `x0`, `y0` is where the result's first sample was in the plane.
  struct Case {
    const char* name;
    // Operations that make a new image store it in `out`; those that work in place leave it null.
    // The test uses this to find the image to inspect. The lambdas capture nothing, which is what
    // lets them convert to this function pointer.
    orvi_error (*operate)(orvi_image* img, orvi_image** out);
    int x0, y0;
    bool keeps_plane;  // the result still reads the plug-in's memory
  };
  const Case c =
      GENERATE(Case{"none", [](orvi_image*, orvi_image**) { return orvi_error{}; }, 0, 0, true},
               Case{"area",
                    [](orvi_image* img, orvi_image** out) {
                      return orvi_image_extract_area(img, 3, 2, 10, 8, nullptr, out);
                    },
                    3, 2, false},
               Case{"scale",
                    [](orvi_image* img, orvi_image** out) {
                      // Scaling to the same 21x13 size keeps the samples comparable one by one
                      // with the original, while still producing a separate image.
                      return orvi_image_scale_image(img, out, ForeignPlane::kWidth,
                                                    ForeignPlane::kHeight, nullptr);
                    },
                    0, 0, false},
               Case{"extended",
                    [](orvi_image* img, orvi_image**) {
                      return orvi_image_extend_to_size_fill_with_zero(img, 40, 30);
                    },
                    0, 0, false});
  CAPTURE(c.name);
  // Declared before the images so that it is destroyed after them. If a REQUIRE ends the test
  // early, the image's destructor can still call release on a live plane.
  ForeignPlane plane(5);
  orvi_image* raw = nullptr;
  REQUIRE(orvi_image_create(ForeignPlane::kWidth, ForeignPlane::kHeight, orvi_colorspace_monochrome,
                            orvi_chroma_monochrome, &raw)
              .code == orvi_error_Ok);
  ImagePtr img(raw);
  REQUIRE(add_foreign(img.get(), orvi_channel_Y, plane).code == orvi_error_Ok);
  CHECK(orvi_image_get_width(img.get(), orvi_channel_Y) == ForeignPlane::kWidth);
  CHECK(orvi_image_get_bits_per_pixel_range(img.get(), orvi_channel_Y) == 8);

  orvi_image* out_raw = nullptr;
  REQUIRE(c.operate(img.get(), &out_raw).code == orvi_error_Ok);
  ImagePtr out(out_raw);
  const orvi_image* result = out ? out.get() : img.get();
  size_t stride = 0;
  const uint8_t* p = orvi_image_get_plane_readonly2(result, orvi_channel_Y, &stride);
  REQUIRE(p != nullptr);
  CHECK((p == plane.bytes.data()) == c.keeps_plane);
  const int w = orvi_image_get_width(result, orvi_channel_Y);
  const int h = orvi_image_get_height(result, orvi_channel_Y);
  for (int y = 0; y < h; y++) {
    for (int x = 0; x < w; x++) {
      // The area of 10x8 at (3, 2) lies wholly inside the plane. Only the extended image, 40x30
      // over 21x13, has samples outside it, and those must be zero.
      const bool inside = c.x0 + x < ForeignPlane::kWidth && c.y0 + y < ForeignPlane::kHeight;
      const uint8_t expected = inside ? plane.at(c.x0 + x, c.y0 + y) : 0;
      // One FAIL at the first mismatch names the position and avoids an assertion for every
      // sample.
      if (p[size_t{stride} * y + x] != expected) FAIL("sample " << x << "," << y);
    }
  }
  // The memory goes back when nothing reads it any more, once.
  img.reset();
  // A release is held back only if a second image still reads the plug-in's memory. The sole case
  // that keeps the plane, "none", makes no second image, so the table expects 1 here throughout.
  // For "area" and "scale" that holds although `out` is alive, since it has its own samples.
  CHECK(plane.releases == (c.keeps_plane && out ? 0 : 1));
  out.reset();
  CHECK(plane.releases == 1);
}

TEST_CASE("a plane over a plug-in's memory that the image cannot take stays the caller's") {
  struct Case {
    const char* name;
    orvi_channel channel;
    int width, height, bit_depth;
    bool with_data, with_release;
    size_t stride;
    orvi_suberror_code subcode;
  };
  // Each case breaks one requirement. 21 samples do not fit a stride of 20, and at 10 bits they
  // need 21 * 2 = 42 bytes, more than 40. A stride of 39 is long enough for 8 two-byte samples but
  // is no multiple of 2. Depth 17 is more than two bytes hold. The interleaved channel meets an
  // image created as planar 4:4:4.
  const Case c = GENERATE(Case{"no memory", orvi_channel_Cb, 8, 8, 8, false, true, 40,
                               orvi_suberror_Null_pointer_argument},
                          Case{"no release", orvi_channel_Cb, 8, 8, 8, true, false, 40,
                               orvi_suberror_Null_pointer_argument},
                          Case{"interleaved", orvi_channel_interleaved, 8, 8, 8, true, true, 40,
                               orvi_suberror_Invalid_parameter_value},
                          Case{"channel taken", orvi_channel_Y, 8, 8, 8, true, true, 40,
                               orvi_suberror_Invalid_parameter_value},
                          Case{"short rows", orvi_channel_Cb, 21, 8, 8, true, true, 20,
                               orvi_suberror_Invalid_parameter_value},
                          Case{"short 16-bit rows", orvi_channel_Cb, 21, 8, 10, true, true, 40,
                               orvi_suberror_Invalid_parameter_value},
                          Case{"odd 16-bit stride", orvi_channel_Cb, 8, 8, 10, true, true, 39,
                               orvi_suberror_Invalid_parameter_value},
                          Case{"depth", orvi_channel_Cb, 8, 8, 17, true, true, 40,
                               orvi_suberror_Invalid_parameter_value},
                          Case{"no rows", orvi_channel_Cb, 8, 0, 8, true, true, 40,
                               orvi_suberror_Invalid_parameter_value});
  CAPTURE(c.name);
  ForeignPlane taken(1), refused(2);
  orvi_image* raw = nullptr;
  REQUIRE(orvi_image_create(ForeignPlane::kWidth, ForeignPlane::kHeight, orvi_colorspace_YCbCr,
                            orvi_chroma_444, &raw)
              .code == orvi_error_Ok);
  ImagePtr img(raw);
  // Occupies Y, which gives the "channel taken" case something to collide with.
  REQUIRE(add_foreign(img.get(), orvi_channel_Y, taken).code == orvi_error_Ok);
  // `refused` is passed as the callback argument in every case, so a release wrongly made during
  // the call or later would be counted on it.
  const orvi_error err =
      orvi_image_add_external_plane(img.get(), c.channel, c.width, c.height, c.bit_depth,
                                    c.with_data ? refused.bytes.data() : nullptr, c.stride,
                                    c.with_release ? ForeignPlane::release : nullptr, &refused);
  CHECK(err.code == orvi_error_Usage_error);
  CHECK(err.subcode == c.subcode);
  CHECK(orvi_image_has_channel(img.get(), orvi_channel_Cb) == 0);
  // The image has to go before the counters are read: a refused plane that had been kept anyway
  // would be released only now. `taken` must be at exactly 1, which also shows that the refused
  // attempt on Y neither replaced it nor released it a second time.
  img.reset();
  CHECK(refused.releases == 0);
  CHECK(taken.releases == 1);
}
