// Encode round trips through the built-in uncompressed encoder: every
// picture is encoded into a HEIF file, the file is read back in a fresh
// context, and the decoded image must have the picture's size, planes and
// samples.

#include <catch2/catch_test_macros.hpp>

#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "test_utils.h"

namespace {

// These sizes are tied to other numbers: band_of splits at 341 and 682, the 16-bit pictures index
// four colours with x / 256, and do_encode requires 1024 and 768 literally. Change them together.
constexpr int kWidth = 1024;
constexpr int kHeight = 768;

// Upper half (0) or lower half (1) of the picture.
int half_of(int y) { return y < kHeight / 2 ? 0 : 1; }

// The three bands of the 8-bit pictures: 341, 341 and 342 columns.
int band_of(int x) { return x < 341 ? 0 : x < 682 ? 1 : 2; }

// Sample of component `c` (a plane, or a component of the interleaved plane)
// at (x, y).
using SampleFunction = int (*)(int c, int x, int y);

// A new 1024 x 768 image with 8-bit planes in the order given, or with one
// interleaved plane of `components` bytes a pixel. Every sample is written
// once: the upper half row by row, then the lower half.
orvi_image* create_8bit_image(orvi_colorspace colourspace, orvi_chroma chroma,
                              const std::vector<orvi_channel>& planes, int components,
                              SampleFunction sample) {
  // A failed creation gives a null result, which do_encode turns into a test failure, while a
  // failed plane ends the test case right here.
  orvi_image* image = nullptr;
  orvi_error err = orvi_image_create(kWidth, kHeight, colourspace, chroma, &image);
  if (err.code != orvi_error_Ok) return nullptr;

  for (orvi_channel channel : planes) {
    err = orvi_image_add_plane(image, channel, kWidth, kHeight, 8);
    REQUIRE(err.code == orvi_error_Ok);
  }

  // Entry p of data and strides belongs to planes[p], and the same p is passed to sample as its
  // component, so the order of planes must match the component order of the colour table.
  std::vector<uint8_t*> data;
  std::vector<int> strides;
  for (orvi_channel channel : planes) {
    int stride = 0;
    data.push_back(orvi_image_get_plane(image, channel, &stride));
    strides.push_back(stride);
  }

  for (int y = 0; y < kHeight; y++) {
    for (int x = 0; x < kWidth; x++) {
      // One component means separate planes, each with one byte a pixel. Otherwise only data[0] is
      // written, so planes must then hold just the interleaved channel.
      if (components == 1) {
        for (size_t p = 0; p < planes.size(); p++) {
          data[p][static_cast<size_t>(y) * strides[p] + x] =
              static_cast<uint8_t>(sample(static_cast<int>(p), x, y));
        }
      } else {
        for (int c = 0; c < components; c++) {
          // Strides count bytes, and the row offset is computed in size_t. With three components,
          // component 1 of the pixel at x = 2 lands at byte 2 * 3 + 1 = 7 of its row.
          data[0][static_cast<size_t>(y) * strides[0] + static_cast<size_t>(x) * components + c] =
              static_cast<uint8_t>(sample(c, x, y));
        }
      }
    }
  }
  return image;
}

// [half][band][component] of the six-rectangle pictures.
constexpr int kRGB[2][3][3] = {{{1, 255, 2}, {4, 5, 255}, {255, 6, 7}},
                               {{8, 9, 255}, {253, 10, 11}, {13, 252, 12}}};
// The colours equal those of kRGB, and the six alpha values all differ, so an alpha plane that is
// constant or has its rectangles exchanged cannot match.
constexpr int kRGBA[2][3][4] = {{{1, 255, 2, 255}, {4, 5, 255, 128}, {255, 6, 7, 200}},
                                {{8, 9, 255, 254}, {253, 10, 11, 253}, {13, 252, 12, 250}}};
constexpr int kRGBAPlanar[2][3][4] = {{{1, 255, 2, 240}, {4, 5, 255, 128}, {255, 6, 7, 241}},
                                      {{8, 9, 255, 242}, {253, 10, 11, 243}, {13, 252, 12, 244}}};
// The upper half varies only the first component, with both chroma components at 0; the lower half
// holds it at 255 and varies the chroma, so exchanged Cb and Cr planes show up in its first and
// third bands.
constexpr int kYCbCr[2][3][3] = {{{255, 0, 0}, {127, 0, 0}, {1, 0, 0}},
                                 {{255, 255, 0}, {255, 255, 255}, {255, 0, 255}}};
constexpr int kMonoAlpha[2][3] = {{250, 25, 252}, {253, 254, 255}};

// The unnamed first parameter is there only to fit SampleFunction. Flat bands fill the upper half
// and ramps the lower half, so that shifted columns or rows are noticed as well as wrong values.
int mono_sample(int, int x, int y) {
  if (half_of(y) == 0) {
    constexpr int upper[3] = {255, 127, 1};
    return upper[band_of(x)];
  }
  switch (band_of(x)) {
    case 0:
      // The ramp wraps every 256 columns: x = 300 gives 44.
      return x & 0xFF;
    case 1:
      // From x = 341 on the difference is negative, and the mask brings it back into a byte: 255 -
      // 341 = -86 becomes 170. The ramp falls as x grows.
      return (255 - x) & 0xFF;
    default:
      // Adding y makes rows differ from one another, so a row offset error changes the samples:
      // (682, 384) gives 1066 & 0xFF = 42, and the row below gives 43.
      return (x + y) & 0xFF;
  }
}

// Here c is the position in the plane list of createImage_Mono_plus_alpha, 0 for Y and 1 for
// Alpha.
int mono_plus_alpha_sample(int c, int x, int y) {
  return c == 0 ? mono_sample(0, x, y) : kMonoAlpha[half_of(y)][band_of(x)];
}

orvi_image* createImage_Mono() {
  return create_8bit_image(orvi_colorspace_monochrome, orvi_chroma_monochrome, {orvi_channel_Y}, 1,
                           mono_sample);
}

orvi_image* createImage_Mono_plus_alpha() {
  return create_8bit_image(orvi_colorspace_monochrome, orvi_chroma_monochrome,
                           {orvi_channel_Y, orvi_channel_Alpha}, 1, mono_plus_alpha_sample);
}

orvi_image* createImage_YCbCr() {
  // The lambda captures nothing, which lets it convert to the plain function pointer
  // SampleFunction. The component count is 1 because each of the three planes has one byte a
  // pixel.
  return create_8bit_image(orvi_colorspace_YCbCr, orvi_chroma_444,
                           {orvi_channel_Y, orvi_channel_Cb, orvi_channel_Cr}, 1,
                           [](int c, int x, int y) { return kYCbCr[half_of(y)][band_of(x)][c]; });
}

orvi_image* createImage_RGB_interleaved() {
  return create_8bit_image(orvi_colorspace_RGB, orvi_chroma_interleaved_RGB,
                           {orvi_channel_interleaved}, 3,
                           [](int c, int x, int y) { return kRGB[half_of(y)][band_of(x)][c]; });
}

orvi_image* createImage_RGBA_interleaved() {
  return create_8bit_image(orvi_colorspace_RGB, orvi_chroma_interleaved_RGBA,
                           {orvi_channel_interleaved}, 4,
                           [](int c, int x, int y) { return kRGBA[half_of(y)][band_of(x)][c]; });
}

orvi_image* createImage_RGBA_planar() {
  return create_8bit_image(
      orvi_colorspace_RGB, orvi_chroma_444,
      {orvi_channel_R, orvi_channel_G, orvi_channel_B, orvi_channel_Alpha}, 1,
      [](int c, int x, int y) { return kRGBAPlanar[half_of(y)][band_of(x)][c]; });
}

// One pixel of a 16-bit-container interleaved plane: three (or, with a
// non-zero alpha, four) 16-bit words.
void set_pixel_on_48bpp(uint8_t* plane, int y, int stride, int x, int red, int green, int blue,
                        bool little_endian, int alpha) {
  // The alpha value itself selects the pixel size, so a picture with an alpha channel must never
  // pass 0: its pixels would be written 6 bytes apart instead of 8.
  const int pitch = alpha != 0 ? 8 : 6;
  uint8_t* p = plane + static_cast<size_t>(y) * stride + static_cast<size_t>(x) * pitch;
  const int words[4] = {red, green, blue, alpha};
  for (int i = 0; i < (alpha != 0 ? 4 : 3); i++) {
    const uint8_t low = static_cast<uint8_t>(words[i] & 0xFF);
    const uint8_t high = static_cast<uint8_t>((words[i] >> 8) & 0xFF);
    // The 10-bit value 1023 is 0x03FF and is stored as FF 03 in little-endian order and as 03 FF
    // in big-endian order. The value sits in the low bits of the word.
    p[2 * i] = little_endian ? low : high;
    p[2 * i + 1] = little_endian ? high : low;
  }
}

// The byte order and the alpha flag are not derived from chroma, so callers must pass arguments
// that agree with it. source_components later reads the picture by its chroma alone, and a
// disagreement would make it misread the bytes. The result is null when the image cannot be
// created.
orvi_image* createImage_RRGGBB_interleaved(orvi_chroma chroma, int bit_depth, bool little_endian,
                                           bool alpha) {
  orvi_image* image = nullptr;
  orvi_error err = orvi_image_create(kWidth, kHeight, orvi_colorspace_RGB, chroma, &image);
  if (err.code != orvi_error_Ok) return nullptr;

  int maximum = 0;
  // Sets the lowest bit_depth bits: 10 gives 1023, 12 gives 4095 and 16 gives 65535, with halves
  // of 511, 2047 and 32767.
  for (int i = 0; i < bit_depth; i++) maximum |= 1 << i;
  const int half = maximum / 2;
  // Zero tells set_pixel_on_48bpp that there is no alpha word. With alpha, the upper half gets the
  // maximum and the lower half gets half of it, and neither is zero at the depths used here.
  const int alpha_values[2] = {alpha ? maximum : 0, alpha ? half : 0};

  err = orvi_image_add_plane(image, orvi_channel_interleaved, kWidth, kHeight, bit_depth);
  REQUIRE(err.code == orvi_error_Ok);

  int stride = 0;
  uint8_t* plane = orvi_image_get_plane(image, orvi_channel_interleaved, &stride);

  const int M = maximum, H = half;
  // Indexed by half, then by block of 256 columns. The fourth block holds neighbouring values,
  // 1021, 1022, 1023 above and 509, 510, 511 below at 10 bits, so losing even the lowest bit is
  // detected.
  const int colours[2][4][3] = {{{0, 0, M}, {0, M, 0}, {M, 0, 0}, {M - 2, M - 1, M}},
                                {{0, M, 0}, {M, 0, 0}, {0, 0, M}, {H - 2, H - 1, H}}};
  for (int y = 0; y < kHeight; y++) {
    for (int x = 0; x < kWidth; x++) {
      // For the 1024 columns x / 256 runs from 0 to 3, exactly the four entries of a row; a wider
      // picture would read past them.
      const int* c = colours[half_of(y)][x / 256];
      set_pixel_on_48bpp(plane, y, stride, x, c[0], c[1], c[2], little_endian,
                         alpha_values[half_of(y)]);
    }
  }
  return image;
}

// Reads the samples of one component of an image.
struct ComponentReader {
  enum class Order { native, big_endian, little_endian };

  const uint8_t* data;
  int stride;
  int pitch;  // bytes from one pixel to the next
  int bytes;  // 1 or 2
  Order order;

  uint32_t at(int x, int y) const {
    const uint8_t* p = data + static_cast<size_t>(y) * stride + static_cast<size_t>(x) * pitch;
    // Single bytes return before order is looked at, so its value does not matter for 8-bit
    // components.
    if (bytes == 1) return p[0];
    switch (order) {
      case Order::big_endian:
        // The byte is widened to 32 bits before the shift; the bytes 03 FF give 3 * 256 + 255 =
        // 1023.
        return uint32_t{p[0]} << 8 | p[1];
      case Order::little_endian:
        return uint32_t{p[1]} << 8 | p[0];
      case Order::native:
        break;
    }
    // Copying the two bytes into a variable yields the host's byte order and needs no alignment of
    // p, unlike reading through a cast pointer.
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
  }
};

// Links a component's place in the source picture with the separate plane expected after decoding.
// For interleaved pictures these differ: the green bytes of a pixel are expected in the plane
// orvi_channel_G.
struct SourceComponent {
  orvi_channel channel;  // the plane the component decodes to
  int bit_depth;
  ComponentReader reader;
};

bool is_interleaved(orvi_chroma chroma) {
  // A range test on the enumerators, which relies on the interleaved formats lying together
  // between these two values in orvi_chroma.
  return chroma >= orvi_chroma_interleaved_RGB && chroma <= orvi_chroma_interleaved_RRGGBBAA_LE;
}

// The components of the picture, each with the plane it decodes to.
std::vector<SourceComponent> source_components(const orvi_image* picture) {
  std::vector<SourceComponent> components;
  const orvi_chroma chroma = orvi_image_get_chroma_format(picture);
  if (is_interleaved(chroma)) {
    const bool with_alpha = chroma == orvi_chroma_interleaved_RGBA ||
                            chroma == orvi_chroma_interleaved_RRGGBBAA_BE ||
                            chroma == orvi_chroma_interleaved_RRGGBBAA_LE;
    const bool eight_bit =
        chroma == orvi_chroma_interleaved_RGB || chroma == orvi_chroma_interleaved_RGBA;
    const int bytes = eight_bit ? 1 : 2;
    const int n = with_alpha ? 4 : 3;
    // The 8-bit formats also fall into the big-endian branch, without effect, since their readers
    // use one byte a sample.
    const auto order =
        chroma == orvi_chroma_interleaved_RRGGBB_LE || chroma == orvi_chroma_interleaved_RRGGBBAA_LE
            ? ComponentReader::Order::little_endian
            : ComponentReader::Order::big_endian;
    int stride = 0;
    const uint8_t* data = orvi_image_get_plane_readonly(picture, orvi_channel_interleaved, &stride);
    const int depth = orvi_image_get_bits_per_pixel_range(picture, orvi_channel_interleaved);
    const orvi_channel channels[4] = {orvi_channel_R, orvi_channel_G, orvi_channel_B,
                                      orvi_channel_Alpha};
    for (int c = 0; c < n; c++) {
      // Each reader starts at its component's first byte and steps over whole pixels. For 16-bit
      // words with alpha, blue (c = 2) starts at byte 4 and the pitch is 8.
      components.push_back(
          {channels[c], depth, ComponentReader{data + c * bytes, stride, n * bytes, bytes, order}});
    }
    return components;
  }

  for (orvi_channel channel : {orvi_channel_Y, orvi_channel_Cb, orvi_channel_Cr, orvi_channel_R,
                               orvi_channel_G, orvi_channel_B, orvi_channel_Alpha}) {
    if (!orvi_image_has_channel(picture, channel)) continue;
    int stride = 0;
    const uint8_t* data = orvi_image_get_plane_readonly(picture, channel, &stride);
    const int depth = orvi_image_get_bits_per_pixel_range(picture, channel);
    // Planes deeper than 8 bits are read as two-byte samples in the host's order, the same rule
    // require_same_samples applies to the decoded planes.
    const int bytes = depth > 8 ? 2 : 1;
    components.push_back(
        {channel, depth,
         ComponentReader{data, stride, bytes, bytes, ComponentReader::Order::native}});
  }
  return components;
}

// The decoded image holds every component of the picture in its own plane,
// of the picture's size and depth, with the same samples, and no other
// plane.
void require_same_samples(const orvi_image* input_image, const orvi_image* decode_image) {
  const auto components = source_components(input_image);

  // Counting the planes catches extra ones, which the loop over components alone would miss. The
  // interleaved channel is in the list, so a decoded image carrying such a plane fails.
  int num_planes = 0;
  for (orvi_channel channel :
       {orvi_channel_Y, orvi_channel_Cb, orvi_channel_Cr, orvi_channel_R, orvi_channel_G,
        orvi_channel_B, orvi_channel_Alpha, orvi_channel_interleaved}) {
    num_planes += orvi_image_has_channel(decode_image, channel);
  }
  REQUIRE(num_planes == static_cast<int>(components.size()));

  for (const auto& source : components) {
    // Catch2 attaches this message to assertions that fail in the same scope, so it names the
    // plane at fault.
    INFO("channel: " << source.channel);
    REQUIRE(orvi_image_has_channel(decode_image, source.channel) == 1);
    REQUIRE(orvi_image_get_width(decode_image, source.channel) == kWidth);
    REQUIRE(orvi_image_get_height(decode_image, source.channel) == kHeight);
    REQUIRE(orvi_image_get_bits_per_pixel_range(decode_image, source.channel) == source.bit_depth);

    int stride = 0;
    const uint8_t* data = orvi_image_get_plane_readonly(decode_image, source.channel, &stride);
    const int bytes = source.bit_depth > 8 ? 2 : 1;
    const ComponentReader decoded{data, stride, bytes, bytes, ComponentReader::Order::native};

    // Differences are counted and asserted once per plane rather than at each of its 786432
    // samples. Only the first one is written out, with its position and both values.
    int mismatching_samples = 0;
    std::ostringstream first_mismatch;
    for (int y = 0; y < kHeight; y++) {
      for (int x = 0; x < kWidth; x++) {
        if (decoded.at(x, y) == source.reader.at(x, y)) continue;
        if (mismatching_samples++ == 0) {
          first_mismatch << "(" << x << ", " << y << "): decoded " << decoded.at(x, y)
                         << ", source " << source.reader.at(x, y);
        }
      }
    }
    // The text has to be registered before the REQUIRE that follows, or a failure would be
    // reported without it.
    INFO("first mismatch: " << first_mismatch.str());
    REQUIRE(mismatching_samples == 0);
  }
}

// Takes over input_image and releases it at the end, so callers pass a freshly created picture and
// must not use it afterwards. A null picture from a failed creation ends the test case at the
// first check.
void do_encode(orvi_image* input_image, const char* filename, uint8_t short_form) {
  REQUIRE(input_image != nullptr);

  orvi_context* ctx = orvi_context_alloc();
  orvi_encoder* encoder = nullptr;
  orvi_error err =
      orvi_context_get_encoder_for_format(ctx, orvi_compression_uncompressed, &encoder);
  REQUIRE(err.code == orvi_error_Ok);

  orvi_encoding_options* options = orvi_encoding_options_alloc();
  options->macOS_compatibility_workaround = 0;
  options->macOS_compatibility_workaround_no_nclx_profile = 1;
  options->image_orientation = orvi_orientation_normal;
  // The RGB and RGBA "version1" cases pass 1 here and the others pass 0; the decoded result has to
  // match the picture either way.
  options->prefer_uncC_short_form = short_form;

  orvi_image_handle* handle = nullptr;
  err = orvi_context_encode_image(ctx, input_image, encoder, options, &handle);
  REQUIRE(err.code == orvi_error_Ok);

  // Each test case uses its own file name, so no case overwrites the output of another.
  const std::string path = get_tests_output_file_path(filename);
  err = orvi_context_write_to_file(ctx, path.c_str());
  REQUIRE(err.code == orvi_error_Ok);

  // Every picture is read back.
  orvi_context* ctx2 = orvi_context_alloc();
  err = orvi_context_read_from_file(ctx2, path.c_str(), nullptr);
  REQUIRE(err.code == orvi_error_Ok);

  // This also requires a single top-level image, so an alpha plane that came back as a second
  // top-level image would fail here.
  orvi_image_handle* handle2 = get_primary_image_handle(ctx2);
  uint32_t ispe_width = orvi_image_handle_get_ispe_width(handle2);
  REQUIRE(ispe_width == 1024);
  uint32_t ispe_height = orvi_image_handle_get_ispe_height(handle2);
  REQUIRE(ispe_height == 768);
  int width = orvi_image_handle_get_width(handle2);
  REQUIRE(width == orvi_image_get_primary_width(input_image));
  int height = orvi_image_handle_get_height(handle2);
  REQUIRE(height == orvi_image_get_primary_height(input_image));

  orvi_image* decode_image = nullptr;
  // No target colourspace or chroma is named; the comparison below counts on the planes coming
  // back unconverted, since it requires exact depths and samples.
  err = orvi_decode_image(handle2, &decode_image, orvi_colorspace_undefined, orvi_chroma_undefined,
                          nullptr);
  REQUIRE(err.code == orvi_error_Ok);
  REQUIRE(orvi_image_has_channel(input_image, orvi_channel_Cb) ==
          orvi_image_has_channel(decode_image, orvi_channel_Cb));
  REQUIRE(orvi_image_has_channel(input_image, orvi_channel_Cr) ==
          orvi_image_has_channel(decode_image, orvi_channel_Cr));

  // The comparison reads the source samples directly from input_image, so it must run before
  // either image is released.
  require_same_samples(input_image, decode_image);

  orvi_image_release(decode_image);
  orvi_image_handle_release(handle2);
  orvi_context_free(ctx2);

  orvi_image_handle_release(handle);
  orvi_encoding_options_free(options);
  orvi_encoder_release(encoder);
  orvi_image_release(input_image);
  orvi_context_free(ctx);
}

}  // namespace

// Requiring the name "builtin" makes sure the round trips below exercise the encoder they are
// meant for and not another one registered for the format.
TEST_CASE("check have uncompressed") {
  orvi_context* context = orvi_context_alloc();
  orvi_encoder* encoder = nullptr;
  orvi_error err =
      orvi_context_get_encoder_for_format(context, orvi_compression_uncompressed, &encoder);
  REQUIRE(err.code == orvi_error_Ok);
  const char* name = orvi_encoder_get_name(encoder);
  REQUIRE(strcmp(name, "builtin") == 0);
  orvi_encoder_release(encoder);
  orvi_context_free(context);
}

TEST_CASE("Encode RGB") { do_encode(createImage_RGB_interleaved(), "encode_rgb.heif", 0); }

TEST_CASE("Encode Mono") { do_encode(createImage_Mono(), "encode_mono.heif", 0); }

// Uses the same picture as "Encode RGB"; only the short-form option and the file name differ, so a
// failure in this case alone points to that option.
TEST_CASE("Encode RGB Version1") {
  do_encode(createImage_RGB_interleaved(), "encode_rgb_version1.heif", 1);
}

TEST_CASE("Encode Mono with alpha") {
  do_encode(createImage_Mono_plus_alpha(), "encode_mono_plus_alpha.heif", 0);
}

TEST_CASE("Encode YCBCr") { do_encode(createImage_YCbCr(), "encode_YCbCr.heif", 0); }

// The true argument is the little-endian flag and must go with the _LE format; the big-endian
// cases pass false with _BE.
TEST_CASE("Encode RRRGGBB_LE 10 bit") {
  do_encode(createImage_RRGGBB_interleaved(orvi_chroma_interleaved_RRGGBB_LE, 10, true, false),
            "encode_rrggbb_10_le.heif", 0);
}

TEST_CASE("Encode RRRGGBB_BE 10 bit ") {
  do_encode(createImage_RRGGBB_interleaved(orvi_chroma_interleaved_RRGGBB_BE, 10, false, false),
            "encode_rrggbb_10_be.heif", 0);
}

TEST_CASE("Encode RRRGGBB_LE 12 bit") {
  do_encode(createImage_RRGGBB_interleaved(orvi_chroma_interleaved_RRGGBB_LE, 12, true, false),
            "encode_rrggbb_12_le.heif", 0);
}

TEST_CASE("Encode RRRGGBB_BE 12 bit ") {
  do_encode(createImage_RRGGBB_interleaved(orvi_chroma_interleaved_RRGGBB_BE, 12, false, false),
            "encode_rrggbb_12_be.heif", 0);
}

// At 16 bits the samples fill both bytes of each word, leaving no unused high bits as at 10 and 12
// bits.
TEST_CASE("Encode RRRGGBB_LE 16 bit") {
  do_encode(createImage_RRGGBB_interleaved(orvi_chroma_interleaved_RRGGBB_LE, 16, true, false),
            "encode_rrggbb_16_le.heif", 0);
}

TEST_CASE("Encode RRRGGBB_BE 16 bit ") {
  do_encode(createImage_RRGGBB_interleaved(orvi_chroma_interleaved_RRGGBB_BE, 16, false, false),
            "encode_rrggbb_16_be.heif", 0);
}

TEST_CASE("Encode RGBA") { do_encode(createImage_RGBA_interleaved(), "encode_rgba.heif", 0); }

TEST_CASE("Encode RGBA Version 1") {
  do_encode(createImage_RGBA_interleaved(), "encode_rgba_version1.heif", 1);
}

// The last argument turns alpha on: at 10 bits the upper half gets 1023 and the lower half 511.
TEST_CASE("Encode RRRGGBBAA_LE 10 bit") {
  do_encode(createImage_RRGGBB_interleaved(orvi_chroma_interleaved_RRGGBBAA_LE, 10, true, true),
            "encode_rrggbbaa_10_le.heif", 0);
}

TEST_CASE("Encode RRRGGBBAA_BE 10 bit ") {
  do_encode(createImage_RRGGBB_interleaved(orvi_chroma_interleaved_RRGGBBAA_BE, 10, false, true),
            "encode_rrggbbaa_10_be.heif", 0);
}

TEST_CASE("Encode RRRGGBBAA_LE 12 bit") {
  do_encode(createImage_RRGGBB_interleaved(orvi_chroma_interleaved_RRGGBBAA_LE, 12, true, true),
            "encode_rrggbbaa_12_le.heif", 0);
}

TEST_CASE("Encode RRRGGBBAA_BE 12 bit ") {
  do_encode(createImage_RRGGBB_interleaved(orvi_chroma_interleaved_RRGGBBAA_BE, 12, false, true),
            "encode_rrggbbaa_12_be.heif", 0);
}

TEST_CASE("Encode RRRGGBBAA_LE 16 bit") {
  do_encode(createImage_RRGGBB_interleaved(orvi_chroma_interleaved_RRGGBBAA_LE, 16, true, true),
            "encode_rrggbbaa_16_le.heif", 0);
}

TEST_CASE("Encode RRRGGBBAA_BE 16 bit ") {
  do_encode(createImage_RRGGBB_interleaved(orvi_chroma_interleaved_RRGGBBAA_BE, 16, false, true),
            "encode_rrggbbaa_16_be.heif", 0);
}

// The picture comes from the shared helpers; its 1024 x 768 size matters, as do_encode requires
// exactly that.
TEST_CASE("Encode RGB planar") { do_encode(createImage_RGB_planar(), "encode_rgb_planar.heif", 0); }

TEST_CASE("Encode RGBA planar") {
  do_encode(createImage_RGBA_planar(), "encode_rgba_planar.heif", 0);
}
