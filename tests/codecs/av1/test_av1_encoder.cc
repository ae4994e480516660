// The AV1 encoder module on libaom: its pieces are typed as the core takes
// them, its streams decode with the dav1d command (exactly when lossless,
// above a PSNR floor otherwise), and its parameters behave.
#include <catch2/catch_test_macros.hpp>
#include <cstring>
#include <string>

#include "av1_test_support.h"

using av1_test::Bytes;
using plugin_harness::Image;

namespace {

// One row drives one section of the round trip test: make_picture builds the source from the size,
// chroma and depth, and lossless then chooses the check. A lossless row must come back sample for
// sample and its min_psnr is not read; a lossy row must reach min_psnr in dB.
struct EncodeCase {
  const char* name;
  int width, height;
  orvi_chroma chroma;
  int depth;
  bool lossless;
  double min_psnr;  // for lossy cases, measured with margin
};

// Lossy floors: at quality 50 and speed 6 these noisy test pictures measure
// 34.9 dB (8-bit 4:2:0), 35.0 dB (10-bit 4:4:4) and 35.0 dB (monochrome).
const EncodeCase kEncodeCases[] = {
    {"lossless 8-bit 4:2:0 odd", 37, 29, orvi_chroma_420, 8, true, 0},
    {"lossless 10-bit 4:2:0", 64, 48, orvi_chroma_420, 10, true, 0},
    {"lossless 8-bit 4:4:4 odd", 45, 31, orvi_chroma_444, 8, true, 0},
    {"lossless 10-bit 4:4:4", 32, 32, orvi_chroma_444, 10, true, 0},
    {"lossless 12-bit 4:2:2", 30, 20, orvi_chroma_422, 12, true, 0},
    {"lossless 8-bit monochrome", 40, 30, orvi_chroma_monochrome, 8, true, 0},
    {"lossy 8-bit 4:2:0", 128, 96, orvi_chroma_420, 8, false, 33},
    {"lossy 10-bit 4:4:4 odd", 97, 63, orvi_chroma_444, 10, false, 33},
    {"lossy 8-bit monochrome", 80, 60, orvi_chroma_monochrome, 8, false, 33},
};

// Monochrome has its own harness function, which takes no chroma argument; other chroma formats go
// through to make_ycbcr unchanged.
Image make_picture(int width, int height, orvi_chroma chroma, int depth) {
  return chroma == orvi_chroma_monochrome
             ? plugin_harness::make_monochrome(width, height, depth, 11)
             : plugin_harness::make_ycbcr(width, height, chroma, depth, 11);
}

// Each piece is one OBU of the right kind: the sequence header first and
// alone typed header, frame data typed image, no delimiters or padding.
void check_pieces(const std::vector<plugin_harness::Piece>& pieces) {
  // One sequence header and at least one piece of frame data. This also covers the access to
  // pieces[0] after the loop.
  REQUIRE(pieces.size() >= 2);
  int headers = 0;
  for (size_t i = 0; i < pieces.size(); i++) {
    INFO("piece " << i);
    const auto obus = av1_test::split_obus(pieces[i].bytes);
    // Exactly one OBU per piece, so a piece that is empty or holds two joined OBUs stops the test
    // before obus[0] is read.
    REQUIRE(obus.size() == 1);
    const int type = obus[0].type;
    // Types 2 and 15 are the temporal delimiter and padding.
    CHECK(type != 2);
    CHECK(type != 15);
    if (type == 1) {
      // Type 1 is the sequence header. The data type constants carry HEVC in their names but are
      // what this AV1 encoder must use too.
      headers++;
      CHECK(pieces[i].type == orvi_encoded_data_type_HEVC_header);
      // still_picture, the fourth bit of the payload (after a one-byte
      // header and a one-byte size).
      REQUIRE(pieces[i].bytes.size() > 2);
      // The payload byte starts with the three profile bits (mask 0xE0), so the next bit,
      // still_picture, has mask 0x10.
      CHECK((pieces[i].bytes[2] & 0x10) != 0);
    } else {
      CHECK(pieces[i].type == orvi_encoded_data_type_HEVC_image);
    }
  }
  // The loop ties the header type to sequence headers alone, so a count of one plus a header-typed
  // first piece means that the only sequence header comes first.
  CHECK(headers == 1);
  CHECK(pieces[0].type == orvi_encoded_data_type_HEVC_header);
}

// Walks the module's null-terminated parameter table and returns the first entry of that name, or
// nullptr if there is none. The table is asked for without an encoder instance, and the result
// points into it, so callers must not free it.
const orvi_encoder_parameter* find_parameter(const char* name) {
  const orvi_encoder_plugin* enc = av1_test::aom_encoder();
  for (const orvi_encoder_parameter* const* p = enc->list_parameters(nullptr); *p; p++) {
    if (std::strcmp((*p)->name, name) == 0) return *p;
  }
  return nullptr;
}

}  // namespace

TEST_CASE("AV1 encoder round trips through the dav1d command", "[av1][encoder]") {
  for (const EncodeCase& c : kEncodeCases) {
    // The size is part of the section name, so a failure tells which row it came from. Catch2 runs
    // the test case again for another section, which gives each row its own settings and pieces.
    DYNAMIC_SECTION(c.name << " " << c.width << "x" << c.height) {
      Image picture = make_picture(c.width, c.height, c.chroma, c.depth);
      REQUIRE(picture);
      plugin_harness::EncodeSettings settings;
      settings.lossless = c.lossless;
      // The floors in the table were measured at this quality; a change here means measuring them
      // again.
      settings.quality = 50;
      std::vector<plugin_harness::Piece> pieces;
      const orvi_error err =
          plugin_harness::encode(av1_test::aom_encoder(), picture.get(), settings, &pieces);
      INFO(plugin_harness::message(err));
      REQUIRE(err.code == orvi_error_Ok);
      check_pieces(pieces);

      // The pieces joined in order, sequence header included. The same bytes feed the dav1d
      // command here and both decoder modules below.
      const Bytes obus = plugin_harness::concatenate(pieces);
      Image decoded = av1_test::dav1d_cli(av1_test::stream_from_obus(obus), c.width, c.height,
                                          c.chroma, c.depth);
      REQUIRE(decoded);
      const double psnr = plugin_harness::psnr(decoded.get(), picture.get());
      UNSCOPED_INFO(c.name << ": PSNR " << psnr);
      if (c.lossless) {
        std::string why;
        // INFO turns its argument into text when it is reached, so the comparison has to run first
        // to fill why.
        const bool equal = plugin_harness::equal_planes(decoded.get(), picture.get(), &why);
        INFO(why);
        CHECK(equal);
      } else {
        INFO("PSNR " << psnr);
        CHECK(psnr >= c.min_psnr);
        // One 8-bit sample off by one in a 128x96 plane already gives about 89 dB, so a real loss
        // stays far below 1e9. The bound keeps out the infinite value that the formula gives for
        // identical pictures.
        CHECK(psnr < 1e9);
      }

      // The item form, as the core stores it, through both decoder records.
      for (const orvi_decoder_plugin* d : {av1_test::dav1d_decoder(), av1_test::aom_decoder()}) {
        INFO("decoder " << d->id_name);
        Image ours;
        // check_pieces has shown that pieces[0] is the sequence header. It goes in as the header
        // data, and obus contains it once more ahead of the frame data.
        const orvi_error derr = plugin_harness::decode(d, pieces[0].bytes, obus, &ours);
        INFO(plugin_harness::message(derr));
        REQUIRE(derr.code == orvi_error_Ok);
        std::string why;
        // Compared with the command's output and not with the source, so the check is exact for
        // lossy rows as well: AV1 decoders must agree on every sample.
        const bool equal = plugin_harness::equal_planes(ours.get(), decoded.get(), &why);
        INFO(why);
        CHECK(equal);
      }
    }
  }
}

// Codes one picture at rising qualities and requires each PSNR to be strictly above the one
// before. The first, at quality 10, only has to be above 0.
TEST_CASE("AV1 encoder quality orders the PSNR", "[av1][encoder]") {
  Image picture = make_picture(96, 64, orvi_chroma_420, 8);
  double last = 0;
  for (int quality : {10, 50, 90}) {
    plugin_harness::EncodeSettings settings;
    settings.quality = quality;
    std::vector<plugin_harness::Piece> pieces;
    REQUIRE(
        plugin_harness::encode(av1_test::aom_encoder(), picture.get(), settings, &pieces).code ==
        orvi_error_Ok);
    Image decoded =
        av1_test::dav1d_cli(av1_test::stream_from_obus(plugin_harness::concatenate(pieces)), 96, 64,
                            orvi_chroma_420, 8);
    REQUIRE(decoded);
    const double psnr = plugin_harness::psnr(decoded.get(), picture.get());
    INFO("quality " << quality << ": PSNR " << psnr);
    CHECK(psnr > last);
    last = psnr;
  }
}

// Catch2 starts the test case again for each section, so every section works on a fresh encoder
// from new_encoder. A chroma or speed set in one section is not seen by another.
TEST_CASE("AV1 encoder parameters", "[av1][encoder]") {
  const orvi_encoder_plugin* enc = av1_test::aom_encoder();
  CHECK(enc->plugin_api_version == 3);
  CHECK(enc->compression_format == orvi_compression_AV1);
  CHECK(std::strcmp(enc->id_name, "aom") == 0);
  CHECK(enc->supports_lossless_compression == 1);

  SECTION("the table") {
    const orvi_encoder_parameter* chroma = find_parameter("chroma");
    REQUIRE(chroma != nullptr);
    CHECK(chroma->type == orvi_encoder_parameter_type_string);
    CHECK(std::strcmp(chroma->string.default_value, "420") == 0);
    // Joining the values lets one comparison fix their number, spelling and order; the loop puts a
    // space after the last one too.
    std::string values;
    for (const char* const* v = chroma->string.valid_values; *v; v++)
      values += std::string(*v) + " ";
    CHECK(values == "420 422 444 ");
    const orvi_encoder_parameter* speed = find_parameter("speed");
    REQUIRE(speed != nullptr);
    CHECK(speed->type == orvi_encoder_parameter_type_integer);
    CHECK(speed->integer.minimum == 0);
    CHECK(speed->integer.maximum == 9);
    CHECK(speed->integer.default_value == 6);
    CHECK(find_parameter("threads") != nullptr);
    CHECK(find_parameter("quality") != nullptr);
    CHECK(find_parameter("lossless") != nullptr);
  }

  void* e = nullptr;
  REQUIRE(enc->new_encoder(&e).code == orvi_error_Ok);

  SECTION("values are checked and kept") {
    CHECK(enc->set_parameter_string(e, "chroma", "411").code != orvi_error_Ok);
    CHECK(enc->set_parameter_string(e, "chroma", "444").code == orvi_error_Ok);
    char text[8];
    CHECK(enc->get_parameter_string(e, "chroma", text, sizeof text).code == orvi_error_Ok);
    CHECK(std::string(text) == "444");
    // 10 is one past the maximum of 9 in the table and 9 is the maximum itself, so both sides of
    // the bound are tried.
    CHECK(enc->set_parameter_integer(e, "speed", 10).code != orvi_error_Ok);
    CHECK(enc->set_parameter_integer(e, "speed", 9).code == orvi_error_Ok);
    int value = 0;
    CHECK(enc->get_parameter_integer(e, "speed", &value).code == orvi_error_Ok);
    CHECK(value == 9);
    CHECK(enc->set_parameter_integer(e, "threads", -1).code != orvi_error_Ok);
    CHECK(enc->set_parameter_quality(e, 101).code != orvi_error_Ok);
    // An unknown name must give an error from both setters; it is not ignored.
    CHECK(enc->set_parameter_integer(e, "no-such-parameter", 1).code != orvi_error_Ok);
    CHECK(enc->set_parameter_string(e, "no-such-parameter", "1").code != orvi_error_Ok);
  }

  SECTION("the input the encoder asks for") {
    // Both arguments are read and written. The picture comes in as 4:4:4 and leaves as 4:2:0,
    // because the chroma parameter, still at its default, decides and not the picture.
    orvi_colorspace cs = orvi_colorspace_YCbCr;
    orvi_chroma ch = orvi_chroma_444;
    enc->query_input_colorspace2(e, &cs, &ch);
    CHECK(cs == orvi_colorspace_YCbCr);
    CHECK(ch == orvi_chroma_420);
    REQUIRE(enc->set_parameter_string(e, "chroma", "422").code == orvi_error_Ok);
    enc->query_input_colorspace2(e, &cs, &ch);
    CHECK(ch == orvi_chroma_422);
    // The chroma parameter is still 422, yet a monochrome picture stays monochrome.
    cs = orvi_colorspace_monochrome;
    ch = orvi_chroma_monochrome;
    enc->query_input_colorspace2(e, &cs, &ch);
    CHECK(cs == orvi_colorspace_monochrome);
    CHECK(ch == orvi_chroma_monochrome);
    // Lossless overrides the chroma parameter, which is still 422: RGB 4:4:4 becomes YCbCr 4:4:4,
    // so no chroma samples are dropped.
    REQUIRE(enc->set_parameter_lossless(e, 1).code == orvi_error_Ok);
    cs = orvi_colorspace_RGB;
    ch = orvi_chroma_444;
    enc->query_input_colorspace2(e, &cs, &ch);
    CHECK(cs == orvi_colorspace_YCbCr);
    CHECK(ch == orvi_chroma_444);
  }

  enc->free_encoder(e);
}

TEST_CASE("AV1 encoder passes aom: options to libaom", "[av1][encoder]") {
  Image picture = make_picture(48, 32, orvi_chroma_420, 8);
  std::vector<plugin_harness::Piece> pieces;
  plugin_harness::EncodeSettings settings;

  // Two options with the aom: prefix are mixed with speed, one of the module's own parameters.
  // Values are given as text, numbers included.
  settings.parameters = {{"aom:enable-cdef", "0"}, {"aom:sharpness", "2"}, {"speed", "8"}};
  orvi_error err =
      plugin_harness::encode(av1_test::aom_encoder(), picture.get(), settings, &pieces);
  INFO(plugin_harness::message(err));
  CHECK(err.code == orvi_error_Ok);
  CHECK(!pieces.empty());

  // This replaces the whole list, so the unknown option is the only one that can cause the error.
  settings.parameters = {{"aom:no-such-option", "1"}};
  err = plugin_harness::encode(av1_test::aom_encoder(), picture.get(), settings, &pieces);
  CHECK(err.code == orvi_error_Encoder_plugin_error);
  CHECK(err.subcode == orvi_suberror_Unsupported_encoder_parameter);
  // Building a std::string from a null pointer is undefined, so a missing message has to stop the
  // test here.
  REQUIRE(err.message != nullptr);
  CHECK(std::string(err.message).find("no-such-option") != std::string::npos);
}

TEST_CASE("AV1 encoder refuses input it cannot code", "[av1][encoder]") {
  std::vector<plugin_harness::Piece> pieces;
  Image rgb = plugin_harness::make_rgb_planar(16, 16, 8, false);
  CHECK(plugin_harness::encode(av1_test::aom_encoder(), rgb.get(), {}, &pieces).code !=
        orvi_error_Ok);
  // 9 bits lies between the depths of 8, 10 and 12 that the round trip cases cover. Both refusals
  // accept any error code.
  Image nine_bits = plugin_harness::make_ycbcr(16, 16, orvi_chroma_420, 9);
  CHECK(plugin_harness::encode(av1_test::aom_encoder(), nine_bits.get(), {}, &pieces).code !=
        orvi_error_Ok);
}
