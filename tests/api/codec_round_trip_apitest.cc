// Round trips through the public interface with the codec plug-ins of the
// build tree: encode, write, read back, decode, compare with the input.
// Lossless coding must give the input back exactly, lossy coding (quality
// 80) must stay above a PSNR floor over all planes: the floors in the table
// are 3 dB below what was measured for these 96 x 64 pictures (HEVC 53 to
// 56 dB, RGB through HEVC 48; AV1 41 to 42, RGB 37; JPEG 36; JPEG 2000 47;
// HTJ2K 46; AVC 51).
#include <catch2/catch_test_macros.hpp>
#include <catch2/generators/catch_generators.hpp>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "api/api_test_util.h"
#include "liborvi/orvi.h"
#include "plugin_harness.h"

using namespace api_test;
namespace ph = plugin_harness;

namespace {

// The library with the plug-ins of LIBORVI_PLUGIN_PATH, for the whole run.
void init_library() {
  static const bool done = [] {
    REQUIRE(orvi_init(nullptr).code == orvi_error_Ok);
    return true;
  }();
  (void)done;
}

enum class Input { YCbCr, Monochrome, RGB };

struct Case {
  const char* what;
  orvi_compression_format format;
  Input input;
  orvi_chroma chroma;  // of YCbCr input, and the encoder's chroma parameter
  int depth;
  bool lossless;
  double psnr_floor;  // dB; unused when lossless
};

ph::Image make_input(const Case& c, int w, int h) {
  switch (c.input) {
    case Input::YCbCr:
      return ph::make_ycbcr(w, h, c.chroma, c.depth);
    case Input::Monochrome:
      return ph::make_monochrome(w, h, c.depth);
    case Input::RGB:
      return ph::make_rgb_planar(w, h, c.depth, false);
  }
  return nullptr;
}

// With ORVI_CONFORMANCE_DIR set, each file goes there too, named by its
// case, for the conformance checker (.ci/run).
void save_for_conformance_check(const Case& c, const std::vector<uint8_t>& file) {
  const char* dir = std::getenv("ORVI_CONFORMANCE_DIR");
  if (dir == nullptr || *dir == '\0') return;
  std::string name = c.what;
  for (char& ch : name) {
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  }
  const char* suffix = c.format == orvi_compression_AV1 ? ".avif" : ".heif";
  ph::write_file(std::string(dir) + "/" + name + suffix, file);
}

const char* chroma_name(orvi_chroma chroma) {
  return chroma == orvi_chroma_444 ? "444" : chroma == orvi_chroma_422 ? "422" : "420";
}

}  // namespace

TEST_CASE("images round-trip through each codec's plug-ins", "[codecs]") {
  init_library();
  const auto c = GENERATE(values<Case>({
      {"HEVC 8-bit 4:2:0", orvi_compression_HEVC, Input::YCbCr, orvi_chroma_420, 8, false, 52},
      {"HEVC 10-bit 4:2:0", orvi_compression_HEVC, Input::YCbCr, orvi_chroma_420, 10, false, 52},
      {"HEVC 8-bit 4:4:4", orvi_compression_HEVC, Input::YCbCr, orvi_chroma_444, 8, false, 50},
      {"HEVC monochrome", orvi_compression_HEVC, Input::Monochrome, orvi_chroma_420, 8, false, 52},
      {"HEVC RGB", orvi_compression_HEVC, Input::RGB, orvi_chroma_444, 8, false, 45},
      {"HEVC lossless 4:4:4", orvi_compression_HEVC, Input::YCbCr, orvi_chroma_444, 8, true, 0},
      {"HEVC lossless RGB", orvi_compression_HEVC, Input::RGB, orvi_chroma_444, 8, true, 0},
      {"AV1 8-bit 4:2:0", orvi_compression_AV1, Input::YCbCr, orvi_chroma_420, 8, false, 38},
      {"AV1 10-bit 4:2:0", orvi_compression_AV1, Input::YCbCr, orvi_chroma_420, 10, false, 39},
      {"AV1 8-bit 4:4:4", orvi_compression_AV1, Input::YCbCr, orvi_chroma_444, 8, false, 38},
      {"AV1 monochrome", orvi_compression_AV1, Input::Monochrome, orvi_chroma_420, 8, false, 38},
      {"AV1 RGB", orvi_compression_AV1, Input::RGB, orvi_chroma_444, 8, false, 33},
      {"AV1 lossless 4:4:4", orvi_compression_AV1, Input::YCbCr, orvi_chroma_444, 8, true, 0},
      {"AV1 lossless RGB", orvi_compression_AV1, Input::RGB, orvi_chroma_444, 8, true, 0},
      {"JPEG 4:2:0", orvi_compression_JPEG, Input::YCbCr, orvi_chroma_420, 8, false, 33},
      {"JPEG 4:4:4", orvi_compression_JPEG, Input::YCbCr, orvi_chroma_444, 8, false, 32},
      {"JPEG monochrome", orvi_compression_JPEG, Input::Monochrome, orvi_chroma_420, 8, false, 33},
      {"JPEG 2000 4:4:4", orvi_compression_JPEG2000, Input::YCbCr, orvi_chroma_444, 8, false, 44},
      {"JPEG 2000 lossless", orvi_compression_JPEG2000, Input::YCbCr, orvi_chroma_444, 8, true, 0},
      {"JPEG 2000 monochrome", orvi_compression_JPEG2000, Input::Monochrome, orvi_chroma_420, 8,
       false, 44},
      {"HTJ2K 4:4:4", orvi_compression_HTJ2K, Input::YCbCr, orvi_chroma_444, 8, false, 43},
      {"HTJ2K lossless", orvi_compression_HTJ2K, Input::YCbCr, orvi_chroma_444, 8, true, 0},
      {"AVC 4:2:0", orvi_compression_AVC, Input::YCbCr, orvi_chroma_420, 8, false, 48},
  }));
  INFO(c.what);
  constexpr int kWidth = 96, kHeight = 64;

  orvi_encoder* e = nullptr;
  REQUIRE(orvi_context_get_encoder_for_format(nullptr, c.format, &e).code == orvi_error_Ok);
  EncoderPtr encoder(e);
  REQUIRE(orvi_encoder_set_lossy_quality(e, 80).code == orvi_error_Ok);
  if (c.lossless) REQUIRE(orvi_encoder_set_lossless(e, 1).code == orvi_error_Ok);
  if (c.input != Input::Monochrome) {
    orvi_error err = orvi_encoder_set_parameter(e, "chroma", chroma_name(c.chroma));
    INFO((err.message ? err.message : ""));
    REQUIRE(err.code == orvi_error_Ok);
  }

  ph::Image input = make_input(c, kWidth, kHeight);
  REQUIRE(input);

  std::vector<uint8_t> file;
  {
    auto ctx = new_context();
    orvi_error err = orvi_context_encode_image(ctx.get(), input.get(), e, nullptr, nullptr);
    INFO((err.message ? err.message : ""));
    REQUIRE(err.code == orvi_error_Ok);
    file = write_to_memory(ctx.get());
    REQUIRE_FALSE(file.empty());
  }
  save_for_conformance_check(c, file);

  auto ctx = new_context();
  REQUIRE(orvi_context_read_from_memory(ctx.get(), file.data(), file.size(), nullptr).code ==
          orvi_error_Ok);
  orvi_image_handle* h = nullptr;
  REQUIRE(orvi_context_get_primary_image_handle(ctx.get(), &h).code == orvi_error_Ok);
  HandlePtr handle(h);
  CHECK(orvi_image_handle_get_width(h) == kWidth);
  CHECK(orvi_image_handle_get_height(h) == kHeight);
  CHECK(orvi_image_handle_get_luma_bits_per_pixel(h) == c.depth);

  // Decoded in the input's colourspace and chroma.
  const orvi_colorspace cs = orvi_image_get_colorspace(input.get());
  const orvi_chroma chroma = orvi_image_get_chroma_format(input.get());
  orvi_image* out = nullptr;
  orvi_error err = orvi_decode_image(h, &out, cs, chroma, nullptr);
  INFO((err.message ? err.message : ""));
  REQUIRE(err.code == orvi_error_Ok);
  ph::Image decoded(out);

  std::string why;
  const bool equal = ph::equal_planes(input.get(), decoded.get(), &why);
  const double db = ph::psnr(input.get(), decoded.get());
  INFO(why);
  INFO("PSNR " << db << " dB");
  if (c.lossless) {
    CHECK(equal);
  } else {
    CHECK(db >= c.psnr_floor);
  }
}
