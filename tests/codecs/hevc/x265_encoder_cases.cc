// The x265 encoder record: its parameters, the typed pieces it hands out,
// and what ffmpeg's own HEVC decoder makes of them (lossless exact, lossy
// above a measured floor).
#include <catch2/catch_test_macros.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "hevc_test_support.h"

using namespace hevc_test;

namespace {

const orvi_encoder_plugin* record() {
  static Module module("orvi-x265-enc.so");
  return module.encoder();
}

struct Encoder {
  void* e = nullptr;
  Encoder() { REQUIRE(record()->new_encoder(&e).code == orvi_error_Ok); }
  ~Encoder() { record()->free_encoder(e); }
};

struct Encoded {
  orvi_error error{};
  std::vector<Piece> pieces;
};

Encoded encode(Encoder& enc, const Picture& pic) {
  Encoded out;
  orvi_image* img = to_image(pic);
  out.error = record()->encode_image(enc.e, img, orvi_image_input_class_normal);
  orvi_image_release(img);
  if (out.error.code != orvi_error_Ok) return out;
  for (;;) {
    uint8_t* data = nullptr;
    int size = 0;
    orvi_encoded_data_type type{};
    REQUIRE(record()->get_compressed_data(enc.e, &data, &size, &type).code == orvi_error_Ok);
    if (data == nullptr) break;
    REQUIRE(size > 0);
    out.pieces.push_back({std::vector<uint8_t>(data, data + size), type});
  }
  return out;
}

// The pieces must be: VPS, SPS, PPS typed as header, then slices typed as
// image; no start codes inside.
void check_pieces(const std::vector<Piece>& pieces) {
  REQUIRE(pieces.size() >= 4);
  CHECK(nal_type(pieces[0].data) == 32);
  CHECK(nal_type(pieces[1].data) == 33);
  CHECK(nal_type(pieces[2].data) == 34);
  for (size_t i = 0; i < pieces.size(); i++) {
    const int t = nal_type(pieces[i].data);
    CHECK(pieces[i].type == (t >= 32 && t <= 34 ? orvi_encoded_data_type_HEVC_header
                                                : orvi_encoded_data_type_HEVC_image));
    CHECK_FALSE((pieces[i].data[0] == 0 && pieces[i].data[1] == 0));
    if (i >= 3) CHECK(pieces[i].type == orvi_encoded_data_type_HEVC_image);
  }
  bool has_idr = false;
  for (const Piece& p : pieces) has_idr |= nal_type(p.data) == 19 || nal_type(p.data) == 20;
  CHECK(has_idr);
}

// Writes the pieces as an Annex B stream and decodes it with ffmpeg at the
// size the encoder says it codes.
Picture ffmpeg_of(Encoder& enc, const std::vector<Piece>& pieces, const Picture& pic,
                  const std::string& name) {
  std::vector<std::vector<uint8_t>> nals;
  for (const Piece& p : pieces) nals.push_back(p.data);
  const std::string path = temp_path(name + ".hevc");
  write_file(path, join_annexb(nals));
  uint32_t ew = 0, eh = 0;
  record()->query_encoded_size(enc.e, pic.width, pic.height, &ew, &eh);
  return ffmpeg_decode(path, static_cast<int>(ew), static_cast<int>(eh), pic.chroma, pic.depth);
}

const char* chroma_name(orvi_chroma c) {
  return c == orvi_chroma_444 ? "444" : c == orvi_chroma_422 ? "422" : "420";
}

const char* label(orvi_chroma c) { return c == orvi_chroma_monochrome ? "mono" : chroma_name(c); }

size_t total_size(const std::vector<Piece>& pieces) {
  size_t n = 0;
  for (const Piece& p : pieces) n += p.data.size();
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
  const orvi_encoder_parameter** params = r->list_parameters(enc.e);
  std::vector<std::string> names;
  for (; *params != nullptr; params++) {
    CHECK((*params)->version == 2);
    names.push_back((*params)->name);
    if (std::string((*params)->name) == "chroma") {
      const char* const* v = (*params)->string.valid_values;
      REQUIRE(v != nullptr);
      CHECK(std::string(v[0]) == "420");
      CHECK(std::string(v[1]) == "422");
      CHECK(std::string(v[2]) == "444");
      CHECK(v[3] == nullptr);
      CHECK(std::string((*params)->string.default_value) == "420");
    }
  }
  CHECK(names == std::vector<std::string>{"quality", "lossless", "preset", "tune", "tu-intra-depth",
                                          "complexity", "chroma", "threads"});

  // Input colourspace follows "chroma"; monochrome stays monochrome.
  orvi_colorspace cs = orvi_colorspace_RGB;
  orvi_chroma ch = orvi_chroma_interleaved_RGB;
  REQUIRE(r->set_parameter_string(enc.e, "chroma", "422").code == orvi_error_Ok);
  r->query_input_colorspace2(enc.e, &cs, &ch);
  CHECK(cs == orvi_colorspace_YCbCr);
  CHECK(ch == orvi_chroma_422);
  cs = orvi_colorspace_monochrome;
  r->query_input_colorspace2(enc.e, &cs, &ch);
  CHECK(ch == orvi_chroma_monochrome);
  uint32_t w = 0, h = 0;
  r->query_encoded_size(enc.e, 33, 17, &w, &h);
  CHECK((w == 34 && h == 17));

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
    orvi_error err = r->set_parameter_string(enc.e, "x265:no-such-option", "1");
    CHECK(err.code == orvi_error_Usage_error);
    CHECK(err.subcode == orvi_suberror_Unsupported_parameter);
    err = r->set_parameter_string(enc.e, "x265:ctu", "banana");
    CHECK(err.subcode == orvi_suberror_Invalid_parameter_value);
    CHECK(r->set_parameter_integer(enc.e, "x265:ctu", 16).code == orvi_error_Ok);
    CHECK(r->set_parameter_boolean(enc.e, "x265:info", 1).code == orvi_error_Ok);
  }

  SECTION("complexity picks a preset") {
    REQUIRE(r->set_parameter_integer(enc.e, "complexity", 0).code == orvi_error_Ok);
    char value[16] = {};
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
  static const Case cases[] = {
      {64, 64, orvi_chroma_420, 8},         {48, 32, orvi_chroma_420, 10},
      {33, 17, orvi_chroma_444, 8},         {40, 24, orvi_chroma_444, 10},
      {50, 30, orvi_chroma_422, 8},         {34, 18, orvi_chroma_monochrome, 8},
      {40, 24, orvi_chroma_monochrome, 10}, {33, 17, orvi_chroma_420, 8},
      {96, 80, orvi_chroma_420, 12},
  };
  for (const Case& c : cases) {
    const std::string name = std::string("lossless-") + std::to_string(c.width) + "x" +
                             std::to_string(c.height) + "-" + label(c.chroma) + "-" +
                             std::to_string(c.depth);
    DYNAMIC_SECTION(name) {
      Encoder enc;
      REQUIRE(record()->set_parameter_lossless(enc.e, 1).code == orvi_error_Ok);
      if (c.chroma != orvi_chroma_monochrome) {
        REQUIRE(record()->set_parameter_string(enc.e, "chroma", chroma_name(c.chroma)).code ==
                orvi_error_Ok);
      }
      const Picture pic = make_picture(c.width, c.height, c.chroma, c.depth, 11);
      Encoded out = encode(enc, pic);
      INFO(out.error.message);
      REQUIRE(out.error.code == orvi_error_Ok);
      check_pieces(out.pieces);
      const Picture decoded = ffmpeg_of(enc, out.pieces, pic, name);
      CHECK(count_differences(pic, decoded, c.width, c.height) == 0);
    }
  }
}

TEST_CASE("x265 record codes lossy above the PSNR floor") {
  // Measured on this picture (gradients, edges, 8% noise) at the default
  // quality 50: 40.3 dB (4:2:0 8 and 10 bits), 39.1 dB (4:4:4), 40.6 dB
  // (monochrome). The floors leave about 2 dB to spare.
  struct Case {
    orvi_chroma chroma;
    int depth;
    double floor_db;
  };
  static const Case cases[] = {
      {orvi_chroma_420, 8, 38.0},
      {orvi_chroma_420, 10, 38.0},
      {orvi_chroma_444, 8, 37.0},
      {orvi_chroma_monochrome, 8, 38.5},
  };
  for (const Case& c : cases) {
    const std::string name =
        std::string("lossy-") + label(c.chroma) + "-" + std::to_string(c.depth);
    DYNAMIC_SECTION(name) {
      const Picture pic = make_picture(160, 120, c.chroma, c.depth, 5);
      Encoder enc;
      REQUIRE(record()->set_parameter_string(enc.e, "chroma", chroma_name(c.chroma)).code ==
              orvi_error_Ok);
      Encoded out = encode(enc, pic);
      INFO(out.error.message);
      REQUIRE(out.error.code == orvi_error_Ok);
      check_pieces(out.pieces);
      const double db = psnr(pic, ffmpeg_of(enc, out.pieces, pic, name));
      INFO("PSNR " << db << " dB");
      CHECK(db >= c.floor_db);

      // Quality orders size and fidelity.
      Encoder low;
      REQUIRE(record()->set_parameter_quality(low.e, 10).code == orvi_error_Ok);
      REQUIRE(record()->set_parameter_string(low.e, "chroma", chroma_name(c.chroma)).code ==
              orvi_error_Ok);
      Encoded small = encode(low, pic);
      REQUIRE(small.error.code == orvi_error_Ok);
      CHECK(total_size(small.pieces) < total_size(out.pieces));
      CHECK(psnr(pic, ffmpeg_of(low, small.pieces, pic, name + "-low")) < db);
    }
  }
}

TEST_CASE("x265 record applies pass-through options and stays quiet") {
  const Picture pic = make_picture(64, 64, orvi_chroma_420, 8, 2);
  Encoder enc;
  // The info SEI is off by default; the pass-through comes after our defaults.
  REQUIRE(record()->set_parameter_boolean(enc.e, "x265:info", 1).code == orvi_error_Ok);
  REQUIRE(record()->set_parameter_string(enc.e, "x265:ctu", "32").code == orvi_error_Ok);

  // Nothing on stderr at the default logging level.
  const std::string log = temp_path("stderr.log");
  fflush(stderr);
  const int saved = dup(2);
  const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  REQUIRE(fd >= 0);
  dup2(fd, 2);
  close(fd);
  Encoded out = encode(enc, pic);
  fflush(stderr);
  dup2(saved, 2);
  close(saved);
  REQUIRE(out.error.code == orvi_error_Ok);
  CHECK(read_file(log).empty());

  bool has_sei = false;
  for (const Piece& p : out.pieces) has_sei |= nal_type(p.data) == 39;
  CHECK(has_sei);

  Encoder bad;
  REQUIRE(record()->set_parameter_string(bad.e, "x265:ctu", "64").code == orvi_error_Ok);
  const Picture tiny = make_picture(32, 32, orvi_chroma_420, 8, 2);
  Encoded refused = encode(bad, tiny);
  CHECK(refused.error.code != orvi_error_Ok);
}
