// Round trips through the public interface for every codec plug-in: an image
// is encoded with orvi_context_encode_image, the file written (into the test
// output directory, for the conformance check) and read in a fresh context,
// then decoded. Lossless coding gives every sample back; lossy coding stays
// above a PSNR floor measured on these pictures (about 3 dB below what the
// encoders reach today, so that a real loss of quality shows).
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
  const char* name;
  orvi_compression_format format;
  Input input;
  bool lossless;
  // Encoder parameters set by name (besides quality and lossless).
  std::vector<std::pair<const char*, const char*>> parameters;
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
  for (const auto& [name, value] : c.parameters) {
    INFO(name << "=" << value);
    REQUIRE(orvi_encoder_set_parameter(encoder.get(), name, value).code == orvi_error_Ok);
  }
  err = orvi_context_encode_image(ctx.get(), image, encoder.get(), nullptr, nullptr);
  INFO(err.message);
  REQUIRE(err.code == orvi_error_Ok);
  Bytes file = api_test::write_to_memory(ctx.get());
  REQUIRE(!file.empty());
  plugin_harness::write_file(output_path(std::string(c.name) + extension(c.format)), file);
  return file;
}

// The brands of a file by its coded content: 'heic' for HEVC Main (8-bit
// 4:2:0), 'heix' for Main 10 and the range extensions; 'avif' for AV1.
void check_brands(const RoundTrip& c, const heif_walker::File& f) {
  const orvi_compression_format format = c.format;
  const Input& input = c.input;
  bool coded_444 = input.chroma == orvi_chroma_444 && input.colorspace != orvi_colorspace_RGB;
  for (const auto& [name, value] : c.parameters) {
    if (std::string(name) == "chroma") coded_444 = std::string(value) == "444";
  }
  auto has = [&](const char* brand) {
    return std::find(f.compatible_brands.begin(), f.compatible_brands.end(), brand) !=
           f.compatible_brands.end();
  };
  CHECK(has("mif1"));
  if (format == orvi_compression_HEVC) {
    const bool main = input.depth == 8 && input.chroma != orvi_chroma_monochrome && !coded_444;
    const char* brand = main ? "heic" : "heix";
    CHECK(f.major_brand == brand);
    CHECK(has(brand));
  } else if (format == orvi_compression_AV1) {
    CHECK(f.major_brand == "avif");
    CHECK(has("avif"));
  }
}

const char* item_type(orvi_compression_format format) {
  switch (format) {
    case orvi_compression_HEVC:
      return "hvc1";
    case orvi_compression_AV1:
      return "av01";
    case orvi_compression_JPEG:
      return "jpeg";
    default:
      return "j2k1";
  }
}

// Our samples against the independent decoder's for the bitstream that the
// walker takes out of the file.
void cross_check(const RoundTrip& c, const Bytes& file, const heif_walker::Item& item) {
  Decoded ours = library_decode(file);
  Image reference = independent_decode(item, std::string(c.name) + "_xcheck");
  require_equal(ours.image.get(), reference.get());
}

// Encode, write, read in a fresh context, decode; compare with the input and,
// for HEVC and AV1, with the independent decoder.
void round_trip(const RoundTrip& c) {
  INFO(c.name);
  const int width = 96, height = 64;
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

  Image back = library_decode_as(file, c.input.colorspace, c.input.chroma);
  if (c.lossless) {
    require_equal(back.get(), input.get());
  } else {
    const double psnr = plugin_harness::psnr(back.get(), input.get());
    INFO("PSNR " << psnr << " dB, floor " << c.psnr_floor);
    CHECK(psnr >= c.psnr_floor);
  }

  if (c.format == orvi_compression_HEVC || c.format == orvi_compression_AV1) {
    cross_check(c, file, item);
  }
}

}  // namespace

TEST_CASE("every codec has an encoder and a decoder", "[codecs]") {
  for (orvi_compression_format f :
       {orvi_compression_HEVC, orvi_compression_AV1, orvi_compression_JPEG,
        orvi_compression_JPEG2000, orvi_compression_AVC}) {
    INFO(f);
    CHECK(orvi_have_encoder_for_format(f));
    CHECK(orvi_have_decoder_for_format(f));
  }
}

TEST_CASE("codec round trips through files", "[codecs][roundtrip]") {
  const orvi_colorspace Y = orvi_colorspace_YCbCr, RGB = orvi_colorspace_RGB,
                        M = orvi_colorspace_monochrome;
  const orvi_compression_format HEVC = orvi_compression_HEVC, AV1 = orvi_compression_AV1,
                                JPEG = orvi_compression_JPEG, J2K = orvi_compression_JPEG2000;
  const orvi_chroma c420 = orvi_chroma_420, c444 = orvi_chroma_444, mono = orvi_chroma_monochrome;
  const RoundTrip c = GENERATE_COPY(
      // HEVC (x265)
      RoundTrip{"hevc_420_8", HEVC, {Y, c420, 8}, false, {}, 52},
      RoundTrip{"hevc_420_10", HEVC, {Y, c420, 10}, false, {}, 52},
      RoundTrip{"hevc_444_8", HEVC, {Y, c444, 8}, false, {{"chroma", "444"}}, 50},
      RoundTrip{"hevc_444_10", HEVC, {Y, c444, 10}, false, {{"chroma", "444"}}, 51},
      RoundTrip{"hevc_mono_8", HEVC, {M, mono, 8}, false, {}, 53},
      RoundTrip{"hevc_rgb_8", HEVC, {RGB, c444, 8}, false, {}, 34},
      RoundTrip{"hevc_lossless_444_8", HEVC, {Y, c444, 8}, true, {{"chroma", "444"}}, 0},
      RoundTrip{"hevc_lossless_420_10", HEVC, {Y, c420, 10}, true, {}, 0},
      // Lossless RGB: coded with the identity matrix (G, B, R as Y, Cb, Cr).
      RoundTrip{"hevc_lossless_rgb_8", HEVC, {RGB, c444, 8}, true, {{"chroma", "444"}}, 0},
      // AV1 (libaom)
      RoundTrip{"av1_420_8", AV1, {Y, c420, 8}, false, {}, 38},
      RoundTrip{"av1_420_10", AV1, {Y, c420, 10}, false, {}, 39},
      RoundTrip{"av1_444_8", AV1, {Y, c444, 8}, false, {{"chroma", "444"}}, 38},
      RoundTrip{"av1_444_10", AV1, {Y, c444, 10}, false, {{"chroma", "444"}}, 39},
      RoundTrip{"av1_mono_8", AV1, {M, mono, 8}, false, {}, 38},
      RoundTrip{"av1_rgb_8", AV1, {RGB, c444, 8}, false, {}, 32},
      RoundTrip{"av1_lossless_444_8", AV1, {Y, c444, 8}, true, {{"chroma", "444"}}, 0},
      RoundTrip{"av1_lossless_rgb_8", AV1, {RGB, c444, 8}, true, {{"chroma", "444"}}, 0},
      // JPEG (libjpeg-turbo; 8 bits, no lossless mode)
      RoundTrip{"jpeg_420_8", JPEG, {Y, c420, 8}, false, {}, 33},
      RoundTrip{"jpeg_444_8", JPEG, {Y, c444, 8}, false, {{"chroma", "444"}}, 32.5},
      RoundTrip{"jpeg_mono_8", JPEG, {M, mono, 8}, false, {}, 33.5},
      RoundTrip{"jpeg_rgb_8", JPEG, {RGB, c444, 8}, false, {}, 32},
      // JPEG 2000 (OpenJPEG)
      RoundTrip{"j2k_444_8", J2K, {Y, c444, 8}, false, {{"chroma", "444"}}, 44},
      RoundTrip{"j2k_420_10", J2K, {Y, c420, 10}, false, {}, 45},
      RoundTrip{"j2k_rgb_8", J2K, {RGB, c444, 8}, false, {}, 33},
      RoundTrip{"j2k_lossless_444_10", J2K, {Y, c444, 10}, true, {{"chroma", "444"}}, 0},
      RoundTrip{"j2k_lossless_mono_8", J2K, {M, mono, 8}, true, {}, 0},
      RoundTrip{"j2k_lossless_rgb_8", J2K, {RGB, c444, 8}, true, {}, 0});
  round_trip(c);
}

TEST_CASE("a freshly encoded HEVC image has three properties", "[hevc][roundtrip]") {
  Image input = picture(64, 64, orvi_chroma_420, 8);
  RoundTrip c{"hevc_three_properties",
              orvi_compression_HEVC,
              {orvi_colorspace_YCbCr, orvi_chroma_420, 8},
              false,
              {},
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
