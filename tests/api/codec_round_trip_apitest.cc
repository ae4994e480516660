// Round trips through the public interface for every codec plug-in: an image
// is encoded with orvi_context_encode_image, the file written (into the test
// output directory, which scripts/check-compliance checks) and read in a
// fresh context, then decoded. Each file must carry the item type and brands
// of its codec and the input's size and depth. Lossless coding gives every
// sample back; lossy coding (quality 80) stays above a PSNR floor measured
// on these 96 x 64 pictures, about 3 dB below what the encoders reach today,
// so that a real loss of quality shows.
//
// For HEVC and AV1, the independent cross-check: the test's own box walker
// takes the coded bitstream out of the file our library wrote, and ffmpeg's
// own HEVC decoder or dav1d must give exactly the samples our library gives.
#include <catch2/catch_test_macros.hpp>
#include <catch2/generators/catch_generators.hpp>

#include <algorithm>

#include "api/api_test_util.h"
#include "api/codec_test_support.h"
#include "support/heif_walker.h"

using namespace codec_test;

namespace {

struct Input {
  orvi_colorspace colorspace;
  orvi_chroma chroma;
  int depth;
};

struct RoundTrip {
  const char* name;  // also the name of the file in the test output directory
  orvi_compression_format format;
  Input input;
  bool lossless;
  // The encoder's "chroma" parameter, or null for the encoder's default.
  const char* coded_chroma;
  double psnr_floor;  // lossy only
};

const char* extension(orvi_compression_format f) {
  switch (f) {
    case orvi_compression_HEVC:
      return ".heic";
    case orvi_compression_AV1:
      return ".avif";
    default:
      return ".heif";
  }
}

const char* item_type(orvi_compression_format format) {
  switch (format) {
    case orvi_compression_HEVC:
      return "hvc1";
    case orvi_compression_AV1:
      return "av01";
    case orvi_compression_AVC:
      return "avc1";
    case orvi_compression_JPEG:
      return "jpeg";
    default:  // JPEG 2000 and HTJ2K
      return "j2k1";
  }
}

Image make_input(const Input& in, int width, int height) {
  if (in.colorspace == orvi_colorspace_RGB) {
    Image img = plugin_harness::make_rgb_planar(width, height, in.depth, false, 11);
    REQUIRE(img);
    return img;
  }
  return picture(width, height, in.chroma, in.depth, 11);
}

// Encodes the image into a new file; its bytes, also written to the test
// output directory under the case's name.
Bytes encode_to_file(const RoundTrip& c, const orvi_image* image) {
  api_test::ContextPtr ctx = api_test::new_context();
  REQUIRE(ctx);
  orvi_encoder* raw_encoder = nullptr;
  orvi_error err = orvi_context_get_encoder_for_format(ctx.get(), c.format, &raw_encoder);
  INFO(err.message);
  REQUIRE(err.code == orvi_error_Ok);
  api_test::EncoderPtr encoder(raw_encoder);
  if (c.lossless) {
    REQUIRE(orvi_encoder_set_lossless(encoder.get(), 1).code == orvi_error_Ok);
  } else {
    REQUIRE(orvi_encoder_set_lossy_quality(encoder.get(), 80).code == orvi_error_Ok);
  }
  if (c.coded_chroma != nullptr) {
    INFO("chroma=" << c.coded_chroma);
    REQUIRE(orvi_encoder_set_parameter(encoder.get(), "chroma", c.coded_chroma).code ==
            orvi_error_Ok);
  }
  err = orvi_context_encode_image(ctx.get(), image, encoder.get(), nullptr, nullptr);
  INFO(err.message);
  REQUIRE(err.code == orvi_error_Ok);
  Bytes file = api_test::write_to_memory(ctx.get());
  REQUIRE(!file.empty());
  plugin_harness::write_file(output_path(std::string(c.name) + extension(c.format)), file);
  return file;
}

// The major brand by the coded content, also among the compatible brands
// beside 'mif1': 'heic' for HEVC Main (8-bit 4:2:0), 'heix' for Main 10 and
// the range extensions; 'avif', 'avci', 'jpeg', and 'j2ki' for JPEG 2000 and
// HTJ2K.
void check_brands(const RoundTrip& c, const heif_walker::File& f) {
  auto has = [&](const std::string& brand) {
    return std::find(f.compatible_brands.begin(), f.compatible_brands.end(), brand) !=
           f.compatible_brands.end();
  };
  std::string brand;
  switch (c.format) {
    case orvi_compression_HEVC: {
      const bool coded_444 =
          c.coded_chroma != nullptr
              ? std::string(c.coded_chroma) == "444"
              : c.input.chroma == orvi_chroma_444 && c.input.colorspace != orvi_colorspace_RGB;
      const bool main =
          c.input.depth == 8 && c.input.chroma != orvi_chroma_monochrome && !coded_444;
      brand = main ? "heic" : "heix";
      break;
    }
    case orvi_compression_AV1:
      brand = "avif";
      break;
    case orvi_compression_AVC:
      brand = "avci";
      break;
    case orvi_compression_JPEG:
      brand = "jpeg";
      break;
    default:
      brand = "j2ki";
      break;
  }
  CHECK(has("mif1"));
  CHECK(f.major_brand == brand);
  CHECK(has(brand));
}

// Encode, write, read in a fresh context, decode; compare with the input and,
// for HEVC and AV1, with the independent decoder.
// Sizes the codec codes as they are; others (see below) are padded.
void round_trip(const RoundTrip& c, int width = 96, int height = 64) {
  INFO(c.name << " " << width << "x" << height);
  Image input = make_input(c.input, width, height);
  const Bytes file = encode_to_file(c, input.get());

  const heif_walker::File walked = heif_walker::walk(file);
  REQUIRE(walked.primary() != nullptr);
  const heif_walker::Item& item = *walked.primary();
  CHECK(item.type == item_type(c.format));
  check_brands(c, walked);

  Decoded stored = library_decode(file);
  CHECK(stored.width == width);
  CHECK(stored.height == height);
  CHECK(stored.luma_bits == c.input.depth);
  if (c.input.colorspace != orvi_colorspace_monochrome) CHECK(stored.chroma_bits == c.input.depth);

  // Decoded in the input's colourspace and chroma.
  Image back = library_decode_as(file, c.input.colorspace, c.input.chroma);
  if (c.lossless) {
    require_equal(back.get(), input.get());
  } else {
    const double psnr = plugin_harness::psnr(back.get(), input.get());
    INFO("PSNR " << psnr << " dB, floor " << c.psnr_floor);
    CHECK(psnr >= c.psnr_floor);
  }

  // A padded picture is cropped to the image by a clean aperture, which the
  // independent decoder of the bare bitstream does not see.
  const bool cropped = std::any_of(item.properties.begin(), item.properties.end(),
                                   [](const auto& p) { return p.type == "clap"; });
  if (!cropped && (c.format == orvi_compression_HEVC || c.format == orvi_compression_AV1)) {
    Image reference = independent_decode(item, std::string(c.name) + "_xcheck");
    require_equal(stored.image.get(), reference.get());
  }
}

}  // namespace

TEST_CASE("every codec has an encoder and a decoder", "[codecs]") {
  for (orvi_compression_format f :
       {orvi_compression_HEVC, orvi_compression_AV1, orvi_compression_JPEG,
        orvi_compression_JPEG2000, orvi_compression_HTJ2K, orvi_compression_AVC}) {
    INFO(f);
    CHECK(orvi_have_encoder_for_format(f));
    CHECK(orvi_have_decoder_for_format(f));
  }
}

TEST_CASE("codec round trips through files", "[codecs][roundtrip]") {
  const orvi_colorspace Y = orvi_colorspace_YCbCr, RGB = orvi_colorspace_RGB,
                        M = orvi_colorspace_monochrome;
  const orvi_compression_format HEVC = orvi_compression_HEVC, AV1 = orvi_compression_AV1,
                                JPEG = orvi_compression_JPEG, J2K = orvi_compression_JPEG2000,
                                HTJ2K = orvi_compression_HTJ2K, AVC = orvi_compression_AVC;
  const orvi_chroma c420 = orvi_chroma_420, c444 = orvi_chroma_444, mono = orvi_chroma_monochrome;
  const RoundTrip c = GENERATE_COPY(
      // HEVC (x265)
      RoundTrip{"hevc_420_8", HEVC, {Y, c420, 8}, false, nullptr, 52},
      RoundTrip{"hevc_420_10", HEVC, {Y, c420, 10}, false, nullptr, 52},
      RoundTrip{"hevc_444_8", HEVC, {Y, c444, 8}, false, "444", 50},
      RoundTrip{"hevc_444_10", HEVC, {Y, c444, 10}, false, "444", 51},
      RoundTrip{"hevc_mono_8", HEVC, {M, mono, 8}, false, nullptr, 53},
      // RGB input coded 4:2:0 (the default) and 4:4:4.
      RoundTrip{"hevc_rgb_8", HEVC, {RGB, c444, 8}, false, nullptr, 34},
      RoundTrip{"hevc_rgb_444_8", HEVC, {RGB, c444, 8}, false, "444", 45},
      RoundTrip{"hevc_lossless_444_8", HEVC, {Y, c444, 8}, true, "444", 0},
      RoundTrip{"hevc_lossless_420_10", HEVC, {Y, c420, 10}, true, nullptr, 0},
      // Lossless RGB: coded with the identity matrix (G, B, R as Y, Cb, Cr).
      RoundTrip{"hevc_lossless_rgb_8", HEVC, {RGB, c444, 8}, true, "444", 0},
      // AV1 (libaom)
      RoundTrip{"av1_420_8", AV1, {Y, c420, 8}, false, nullptr, 38},
      RoundTrip{"av1_420_10", AV1, {Y, c420, 10}, false, nullptr, 39},
      RoundTrip{"av1_444_8", AV1, {Y, c444, 8}, false, "444", 38},
      RoundTrip{"av1_444_10", AV1, {Y, c444, 10}, false, "444", 39},
      RoundTrip{"av1_mono_8", AV1, {M, mono, 8}, false, nullptr, 38},
      RoundTrip{"av1_rgb_8", AV1, {RGB, c444, 8}, false, nullptr, 32},
      RoundTrip{"av1_rgb_444_8", AV1, {RGB, c444, 8}, false, "444", 33},
      RoundTrip{"av1_lossless_444_8", AV1, {Y, c444, 8}, true, "444", 0},
      RoundTrip{"av1_lossless_rgb_8", AV1, {RGB, c444, 8}, true, "444", 0},
      // JPEG (libjpeg-turbo; 8 bits, no lossless mode)
      RoundTrip{"jpeg_420_8", JPEG, {Y, c420, 8}, false, nullptr, 33},
      RoundTrip{"jpeg_444_8", JPEG, {Y, c444, 8}, false, "444", 32.5},
      RoundTrip{"jpeg_mono_8", JPEG, {M, mono, 8}, false, nullptr, 33.5},
      RoundTrip{"jpeg_rgb_8", JPEG, {RGB, c444, 8}, false, nullptr, 32},
      // JPEG 2000 (OpenJPEG)
      RoundTrip{"j2k_444_8", J2K, {Y, c444, 8}, false, "444", 44},
      RoundTrip{"j2k_420_10", J2K, {Y, c420, 10}, false, nullptr, 45},
      RoundTrip{"j2k_mono_8", J2K, {M, mono, 8}, false, nullptr, 44},
      RoundTrip{"j2k_rgb_8", J2K, {RGB, c444, 8}, false, nullptr, 33},
      RoundTrip{"j2k_lossless_444_8", J2K, {Y, c444, 8}, true, "444", 0},
      RoundTrip{"j2k_lossless_444_10", J2K, {Y, c444, 10}, true, "444", 0},
      RoundTrip{"j2k_lossless_mono_8", J2K, {M, mono, 8}, true, nullptr, 0},
      RoundTrip{"j2k_lossless_rgb_8", J2K, {RGB, c444, 8}, true, nullptr, 0},
      // HTJ2K (OpenJPH encoder, OpenJPEG decoder)
      RoundTrip{"htj2k_444_8", HTJ2K, {Y, c444, 8}, false, "444", 43},
      RoundTrip{"htj2k_lossless_444_8", HTJ2K, {Y, c444, 8}, true, "444", 0},
      // AVC (openh264; 8-bit 4:2:0 only)
      RoundTrip{"avc_420_8", AVC, {Y, c420, 8}, false, nullptr, 48});
  round_trip(c);
}

// x265 codes whole chroma samples and at least 16 x 16 luma samples; the
// other encoders pad inside their codestreams. Either way the image keeps its
// own size, and lossless coding its samples.
TEST_CASE("images of sizes the encoders pad keep their size", "[codecs][roundtrip]") {
  const orvi_colorspace Y = orvi_colorspace_YCbCr;
  struct Row {
    RoundTrip c;
    int width, height;
  };
  const Row row = GENERATE(
      Row{{"hevc_odd_420", orvi_compression_HEVC, {Y, orvi_chroma_420, 8}, false, nullptr, 40},
          33,
          33},
      Row{{"hevc_small_420", orvi_compression_HEVC, {Y, orvi_chroma_420, 8}, false, nullptr, 40},
          12,
          12},
      Row{{"hevc_lossless_odd_420",
           orvi_compression_HEVC,
           {Y, orvi_chroma_420, 10},
           true,
           nullptr,
           0},
          17,
          9},
      Row{{"hevc_lossless_small_444",
           orvi_compression_HEVC,
           {Y, orvi_chroma_444, 8},
           true,
           "444",
           0},
          5,
          3},
      Row{{"av1_odd_420", orvi_compression_AV1, {Y, orvi_chroma_420, 8}, false, nullptr, 35},
          33,
          17},
      Row{{"avc_odd_420", orvi_compression_AVC, {Y, orvi_chroma_420, 8}, false, nullptr, 35},
          34,
          18},
      Row{{"jpeg_odd_420", orvi_compression_JPEG, {Y, orvi_chroma_420, 8}, false, nullptr, 30},
          33,
          17});
  round_trip(row.c, row.width, row.height);
}

TEST_CASE("a freshly encoded HEVC image has three properties", "[hevc][roundtrip]") {
  Image input = picture(64, 64, orvi_chroma_420, 8);
  RoundTrip c{"hevc_three_properties",
              orvi_compression_HEVC,
              {orvi_colorspace_YCbCr, orvi_chroma_420, 8},
              false,
              nullptr,
              0};
  const heif_walker::File walked = heif_walker::walk(encode_to_file(c, input.get()));
  REQUIRE(walked.primary() != nullptr);
  std::vector<std::string> types;
  for (const auto& p : walked.primary()->properties) types.push_back(p.type);
  INFO(types.size());
  CHECK(types.size() == 3);
  CHECK(std::find(types.begin(), types.end(), "hvcC") != types.end());
  CHECK(std::find(types.begin(), types.end(), "ispe") != types.end());
}

// A file's preferred decoding colourspace: RGB coded with the identity matrix
// (lossless RGB) is RGB, other RGB input is coded as YCbCr.
TEST_CASE("the preferred colourspace of identity-coded RGB is RGB", "[codecs][roundtrip]") {
  const orvi_colorspace RGB = orvi_colorspace_RGB, Y = orvi_colorspace_YCbCr;
  struct Row {
    RoundTrip c;
    orvi_colorspace colorspace;
    orvi_chroma chroma;
  };
  const Row row = GENERATE_COPY(Row{{"hevc_preferred_lossless_rgb",
                                     orvi_compression_HEVC,
                                     {RGB, orvi_chroma_444, 8},
                                     true,
                                     "444",
                                     0},
                                    RGB,
                                    orvi_chroma_444},
                                Row{{"av1_preferred_lossless_rgb",
                                     orvi_compression_AV1,
                                     {RGB, orvi_chroma_444, 8},
                                     true,
                                     "444",
                                     0},
                                    RGB,
                                    orvi_chroma_444},
                                Row{{"hevc_preferred_rgb_444",
                                     orvi_compression_HEVC,
                                     {RGB, orvi_chroma_444, 8},
                                     false,
                                     "444",
                                     0},
                                    Y,
                                    orvi_chroma_444},
                                Row{{"av1_preferred_rgb_420",
                                     orvi_compression_AV1,
                                     {RGB, orvi_chroma_444, 8},
                                     false,
                                     nullptr,
                                     0},
                                    Y,
                                    orvi_chroma_420});
  INFO(row.c.name);
  Image input = make_input(row.c.input, 32, 24);
  const Bytes file = encode_to_file(row.c, input.get());

  api_test::ContextPtr ctx = api_test::new_context();
  REQUIRE(orvi_context_read_from_memory_without_copy(ctx.get(), file.data(), file.size(), nullptr)
              .code == orvi_error_Ok);
  orvi_image_handle* raw = nullptr;
  REQUIRE(orvi_context_get_primary_image_handle(ctx.get(), &raw).code == orvi_error_Ok);
  api_test::HandlePtr handle(raw);
  orvi_colorspace colorspace = orvi_colorspace_undefined;
  orvi_chroma chroma = orvi_chroma_undefined;
  REQUIRE(orvi_image_handle_get_preferred_decoding_colorspace(handle.get(), &colorspace, &chroma)
              .code == orvi_error_Ok);
  CHECK(colorspace == row.colorspace);
  CHECK(chroma == row.chroma);

  // Decoded in that colourspace, lossless RGB gives its samples back.
  if (row.c.lossless) {
    orvi_image* out = nullptr;
    REQUIRE(orvi_decode_image(handle.get(), &out, colorspace, chroma, nullptr).code ==
            orvi_error_Ok);
    Image decoded(out);
    require_equal(decoded.get(), input.get());
  }
}
