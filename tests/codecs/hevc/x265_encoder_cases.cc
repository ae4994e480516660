// The x265 encoder record: its parameters, the typed pieces it hands out,
// and what ffmpeg's own HEVC decoder makes of them (lossless exact, lossy
// above a measured floor).
#include <catch2/catch_test_macros.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "hevc_test_support.h"

using namespace hevc_test;
using plugin_harness::EncodeSettings;
using plugin_harness::Piece;

namespace {

const orvi_encoder_plugin* record() { return encoder_record(); }

// Owns one encoder for a scope, so that a failing REQUIRE, which throws, still frees it. If the
// constructor's own REQUIRE throws, the destructor does not run and nothing is freed.
struct Encoder {
  void* e = nullptr;
  Encoder() { REQUIRE(record()->new_encoder(&e).code == orvi_error_Ok); }
  ~Encoder() { record()->free_encoder(e); }
};

// Monochrome gives "420", because the "chroma" parameter has no value for it; the encoder
// recognises such input by its colourspace instead.
const char* chroma_name(orvi_chroma c) {
  return c == orvi_chroma_444 ? "444" : c == orvi_chroma_422 ? "422" : "420";
}

// For section and file names, where monochrome must stay apart from 4:2:0: "lossy-mono-8" and
// "lossy-420-8" would otherwise be the same.
const char* label(orvi_chroma c) { return c == orvi_chroma_monochrome ? "mono" : chroma_name(c); }

// The size x265 codes for an input of this size and chroma format.
void encoded_size(orvi_chroma chroma, int width, int height, int* ew, int* eh) {
  // A new encoder with only "chroma" set gives the answer, so it holds for encodes that leave the
  // coding tree unit size alone.
  Encoder enc;
  REQUIRE(record()->set_parameter_string(enc.e, "chroma", chroma_name(chroma)).code ==
          orvi_error_Ok);
  uint32_t w = 0, h = 0;
  record()->query_encoded_size(enc.e, width, height, &w, &h);
  *ew = static_cast<int>(w);
  *eh = static_cast<int>(h);
}

// The pieces must be: VPS, SPS, PPS typed as header, then slices typed as
// image; no start codes inside.
void check_pieces(const std::vector<Piece>& pieces) {
  // Three parameter sets and at least one slice.
  REQUIRE(pieces.size() >= 4);
  CHECK(nal_type(pieces[0].bytes) == 32);
  CHECK(nal_type(pieces[1].bytes) == 33);
  CHECK(nal_type(pieces[2].bytes) == 34);
  bool has_idr = false;
  for (size_t i = 0; i < pieces.size(); i++) {
    const Bytes& nal = pieces[i].bytes;
    // Two header bytes and some payload. REQUIRE stops here on a shorter piece, which keeps the
    // read of nal[1] below in range.
    REQUIRE(nal.size() >= 3);
    CHECK(pieces[i].type ==
          (i < 3 ? orvi_encoded_data_type_HEVC_header : orvi_encoded_data_type_HEVC_image));
    if (i >= 3) CHECK_FALSE(is_parameter_set(nal));
    // Both forms of start code, 00 00 01 and 00 00 00 01, begin with two zero bytes, which a NAL
    // header does not.
    CHECK_FALSE((nal[0] == 0 && nal[1] == 0));
    // 19 and 20 are the two IDR types, pictures that decode without any other.
    has_idr |= nal_type(nal) == 19 || nal_type(nal) == 20;
  }
  CHECK(has_idr);
}

// Writes the pieces as an Annex B stream and decodes it with ffmpeg at the
// size the encoder says it codes.
Image ffmpeg_of(const std::vector<Piece>& pieces, const orvi_image* pic, const std::string& name) {
  const std::string path = temp_path(name + ".hevc");
  plugin_harness::write_file(path, plugin_harness::to_annexb(plugin_harness::piece_bytes(pieces)));
  const orvi_chroma chroma = orvi_image_get_chroma_format(pic);
  int ew = 0, eh = 0;
  // Raw video does not tell its size, so the padded size has to be known beforehand. If the
  // encoder's answer differs from what it really codes, ffmpeg_decode throws.
  encoded_size(chroma, orvi_image_get_width(pic, orvi_channel_Y),
               orvi_image_get_height(pic, orvi_channel_Y), &ew, &eh);
  return ffmpeg_decode(path, ew, eh, chroma,
                       orvi_image_get_bits_per_pixel_range(pic, orvi_channel_Y));
}

orvi_error encode(const orvi_image* pic, const EncodeSettings& settings,
                  std::vector<Piece>* pieces) {
  return plugin_harness::encode(record(), pic, settings, pieces);
}

size_t total_size(const std::vector<Piece>& pieces) {
  size_t n = 0;
  for (const Piece& p : pieces) n += p.bytes.size();
  return n;
}

}  // namespace

TEST_CASE("x265 record describes itself and its parameters") {
  const orvi_encoder_plugin* r = record();
  REQUIRE(r != nullptr);
  CHECK(r->plugin_api_version == 3);
  CHECK(std::string(r->id_name) == "x265");
  CHECK(r->compression_format == orvi_compression_HEVC);
  CHECK(r->supports_lossless_compression == 1);

  Encoder enc;
  std::vector<std::string> names;
  // The list ends with a null pointer, as does valid_values below.
  for (const orvi_encoder_parameter** p = r->list_parameters(enc.e); *p != nullptr; p++) {
    CHECK((*p)->version == 2);
    names.push_back((*p)->name);
    if (std::string((*p)->name) == "chroma") {
      const char* const* v = (*p)->string.valid_values;
      REQUIRE(v != nullptr);
      CHECK(std::string(v[0]) == "420");
      CHECK(std::string(v[1]) == "422");
      CHECK(std::string(v[2]) == "444");
      CHECK(v[3] == nullptr);
      CHECK(std::string((*p)->string.default_value) == "420");
    }
  }
  // Names and order are compared exactly, so a new parameter must be entered here at its place in
  // the list.
  CHECK(names == std::vector<std::string>{"quality", "lossless", "preset", "tune", "tu-intra-depth",
                                          "complexity", "chroma", "threads"});

  // Input colourspace follows "chroma"; monochrome stays monochrome.
  orvi_colorspace cs = orvi_colorspace_RGB;
  orvi_chroma ch = orvi_chroma_interleaved_RGB;
  REQUIRE(r->set_parameter_string(enc.e, "chroma", "422").code == orvi_error_Ok);
  // Both arguments are input and output: RGB goes in, and what the encoder wants instead comes
  // back.
  r->query_input_colorspace2(enc.e, &cs, &ch);
  CHECK(cs == orvi_colorspace_YCbCr);
  CHECK(ch == orvi_chroma_422);
  cs = orvi_colorspace_monochrome;
  r->query_input_colorspace2(enc.e, &cs, &ch);
  // ch still held 4:2:2 from the call before, so this shows that it was written again.
  CHECK(ch == orvi_chroma_monochrome);
  uint32_t w = 0, h = 0;
  r->query_encoded_size(enc.e, 33, 17, &w, &h);
  // 4:2:2 halves chroma in width only, so 33 becomes 34 while the odd 17 stays.
  CHECK((w == 34 && h == 17));
  r->query_encoded_size(enc.e, 5, 3, &w, &h);  // at least one coding tree unit
  CHECK((w == 16 && h == 16));

  // Bad values are refused when they are set, not later at encoding. An unknown name has a subcode
  // of its own.
  CHECK(r->set_parameter_string(enc.e, "chroma", "411").code == orvi_error_Usage_error);
  CHECK(r->set_parameter_string(enc.e, "preset", "warp").code == orvi_error_Usage_error);
  CHECK(r->set_parameter_integer(enc.e, "quality", 101).code == orvi_error_Usage_error);
  CHECK(r->set_parameter_integer(enc.e, "no-such", 1).subcode ==
        orvi_suberror_Unsupported_parameter);

  SECTION("pass-through checked by x265's own parser") {
    CHECK(r->set_parameter_string(enc.e, "x265:ctu", "32").code == orvi_error_Ok);
    char value[16] = {};
    CHECK(r->get_parameter_string(enc.e, "x265:ctu", value, sizeof value).code == orvi_error_Ok);
    CHECK(std::string(value) == "32");
    // An unknown option and a bad value for a known one must be told apart by the subcode.
    orvi_error err = r->set_parameter_string(enc.e, "x265:no-such-option", "1");
    CHECK(err.code == orvi_error_Usage_error);
    CHECK(err.subcode == orvi_suberror_Unsupported_parameter);
    err = r->set_parameter_string(enc.e, "x265:ctu", "banana");
    CHECK(err.subcode == orvi_suberror_Invalid_parameter_value);
    // The prefix works with the integer and boolean setters as well as with strings.
    CHECK(r->set_parameter_integer(enc.e, "x265:ctu", 16).code == orvi_error_Ok);
    CHECK(r->set_parameter_boolean(enc.e, "x265:info", 1).code == orvi_error_Ok);
  }

  SECTION("complexity picks a preset") {
    REQUIRE(r->set_parameter_integer(enc.e, "complexity", 0).code == orvi_error_Ok);
    char value[16] = {};
    // Reading "preset" back shows that complexity acts through it: the two ends, 0 and 100, give
    // x265's fastest and slowest presets.
    REQUIRE(r->get_parameter_string(enc.e, "preset", value, sizeof value).code == orvi_error_Ok);
    CHECK(std::string(value) == "ultrafast");
    REQUIRE(r->set_parameter_integer(enc.e, "complexity", 100).code == orvi_error_Ok);
    REQUIRE(r->get_parameter_string(enc.e, "preset", value, sizeof value).code == orvi_error_Ok);
    CHECK(std::string(value) == "placebo");
  }
}

TEST_CASE("x265 record codes lossless exactly, as ffmpeg decodes it") {
  struct Case {
    int width, height;
    orvi_chroma chroma;
    int depth;
  };
  // Odd 4:2:0 sizes and pictures below one coding tree unit are padded by
  // the encoder; the picture's own area must come back exact.
  static const Case cases[] = {
      {64, 64, orvi_chroma_420, 8},         {48, 32, orvi_chroma_420, 10},
      {33, 17, orvi_chroma_444, 8},         {40, 24, orvi_chroma_444, 10},
      {50, 30, orvi_chroma_422, 8},         {34, 18, orvi_chroma_monochrome, 8},
      {40, 24, orvi_chroma_monochrome, 10}, {33, 17, orvi_chroma_420, 8},
      {7, 5, orvi_chroma_420, 8},           {96, 80, orvi_chroma_420, 12},
  };
  for (const Case& c : cases) {
    // The name is also the base of the stream's file, so size, chroma format and depth all go into
    // it: 33x17 occurs both as 4:4:4 and as 4:2:0.
    const std::string name = std::string("lossless-") + std::to_string(c.width) + "x" +
                             std::to_string(c.height) + "-" + label(c.chroma) + "-" +
                             std::to_string(c.depth);
    DYNAMIC_SECTION(name) {
      const Image pic = make_picture(c.width, c.height, c.chroma, c.depth, 11);
      EncodeSettings settings;
      settings.lossless = true;
      // The parameter defaults to "420", so it has to follow the format of the picture.
      settings.parameters = {{"chroma", chroma_name(c.chroma)}};
      std::vector<Piece> pieces;
      const orvi_error err = encode(pic.get(), settings, &pieces);
      INFO(plugin_harness::message(err));
      REQUIRE(err.code == orvi_error_Ok);
      check_pieces(pieces);
      const Image decoded = ffmpeg_of(pieces, pic.get(), name);
      std::string why;
      // The decoded picture may be larger, as with 7x5, which is padded to a whole coding tree
      // unit. Only the top-left area of the source's size is compared.
      const bool equal = equal_area(pic.get(), decoded.get(), c.width, c.height, &why);
      INFO(why);
      CHECK(equal);
    }
  }
}

TEST_CASE("x265 record codes lossy above the PSNR floor") {
  // Measured on the harness picture (160x120) at the default quality 50:
  // 40.2 dB (4:2:0, 8 and 10 bits), 38.3 dB (4:4:4), 40.4 dB (monochrome).
  // The floors leave about 2 dB to spare.
  struct Case {
    orvi_chroma chroma;
    int depth;
    double floor_db;
  };
  static const Case cases[] = {
      {orvi_chroma_420, 8, 38.0},
      {orvi_chroma_420, 10, 38.0},
      {orvi_chroma_444, 8, 36.0},
      {orvi_chroma_monochrome, 8, 38.0},
  };
  for (const Case& c : cases) {
    const std::string name =
        std::string("lossy-") + label(c.chroma) + "-" + std::to_string(c.depth);
    DYNAMIC_SECTION(name) {
      // The floors were measured at this size, so changing the picture means measuring them again.
      const Image pic = make_picture(160, 120, c.chroma, c.depth, 5);
      EncodeSettings settings;
      settings.parameters = {{"chroma", chroma_name(c.chroma)}};
      std::vector<Piece> pieces;
      const orvi_error err = encode(pic.get(), settings, &pieces);
      INFO(plugin_harness::message(err));
      REQUIRE(err.code == orvi_error_Ok);
      check_pieces(pieces);
      // 160x120 needs no padding, so the planes can be compared whole, without equal_area.
      const double db = plugin_harness::psnr(pic.get(), ffmpeg_of(pieces, pic.get(), name).get());
      INFO("PSNR " << db << " dB");
      CHECK(db >= c.floor_db);

      // Quality orders size and fidelity.
      settings.quality = 10;
      // Only the quality differs from the first encode, 10 instead of the default 50, so a smaller
      // stream and a lower PSNR come from it alone.
      std::vector<Piece> small;
      REQUIRE(encode(pic.get(), settings, &small).code == orvi_error_Ok);
      CHECK(total_size(small) < total_size(pieces));
      // The "-low" suffix gives the second stream a file of its own.
      CHECK(plugin_harness::psnr(pic.get(), ffmpeg_of(small, pic.get(), name + "-low").get()) < db);
    }
  }
}

TEST_CASE("x265 record applies pass-through options and stays quiet") {
  const Image pic = make_picture(64, 64, orvi_chroma_420, 8, 2);
  // The info SEI is off by default; the pass-through comes after our defaults.
  EncodeSettings settings;
  settings.parameters = {{"x265:info", "1"}, {"x265:ctu", "32"}};

  // Nothing on stderr at the default logging level.
  const std::string log = temp_path("stderr.log");
  // Text still buffered from before goes to the real stderr now and not into the log.
  std::fflush(stderr);
  // The redirection is made on descriptor 2 itself, so it also catches what the module and x265
  // print. The duplicate keeps the way back.
  const int saved = dup(2);
  const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  REQUIRE(fd >= 0);
  dup2(fd, 2);
  // Descriptor 2 keeps the file open, so this one is no longer needed.
  close(fd);
  std::vector<Piece> pieces;
  const orvi_error err = encode(pic.get(), settings, &pieces);
  // Flushed before stderr is restored, or buffered text would miss the log and the check for
  // silence would prove nothing.
  std::fflush(stderr);
  dup2(saved, 2);
  close(saved);
  // Checked only now: a REQUIRE that threw earlier would have left stderr pointing at the log.
  REQUIRE(err.code == orvi_error_Ok);
  CHECK(plugin_harness::read_file(log).empty());

  bool has_sei = false;
  // 39 is the prefix SEI type. Finding one shows that "x265:info" reached the encoder and overrode
  // the default.
  for (const Piece& p : pieces) has_sei |= nal_type(p.bytes) == 39;
  CHECK(has_sei);

  // A coding tree unit larger than the picture: x265 refuses, and so do we.
  settings.parameters = {{"x265:ctu", "64"}};
  // At 32x32 the picture is half as wide and high as the 64x64 unit asked for. The assignment
  // above also dropped the two earlier options.
  const Image tiny = make_picture(32, 32, orvi_chroma_420, 8, 2);
  CHECK(encode(tiny.get(), settings, &pieces).code != orvi_error_Ok);
}
