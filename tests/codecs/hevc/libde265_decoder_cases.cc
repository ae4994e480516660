// The libde265 decoder record on streams of other encoders (the x265 command
// and ffmpeg's libx265), checked sample for sample against ffmpeg's own HEVC
// decoder, and on hostile data.
#include <catch2/catch_test_macros.hpp>

#include <algorithm>
#include <cstring>
#include <string>

#include "codecs/hevc/hevc_sps.h"
#include "hevc_test_support.h"

using namespace hevc_test;

namespace {

const Module& decoder_module() {
  static Module module("orvi-libde265-dec.so");
  return module;
}

const orvi_decoder_plugin* record() { return decoder_module().decoder(); }

enum class Tool { x265, ffmpeg };

struct StreamCase {
  const char* name;
  Tool tool;
  int width, height;
  orvi_chroma chroma;
  int depth;
  const char* extra;  // more options of the tool
};

// An Annex B stream of the picture, made by the tool; its path.
std::string encode_with_tool(const StreamCase& c, const Picture& pic) {
  const std::string base = temp_path(std::string(c.name));
  write_file(base + ".yuv", to_raw(pic));
  const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
  std::string cmd;
  if (c.tool == Tool::x265) {
    cmd = "x265 --input " + base + ".yuv --input-res " + size + " --input-csp " +
          x265_csp(c.chroma) + " --input-depth " + std::to_string(c.depth) + " --output-depth " +
          std::to_string(c.depth) + " --fps 1 --frames 1 --ctu 16 --log-level error " +
          "--no-progress " + c.extra + " -o " + base + ".hevc";
  } else {
    cmd = "ffmpeg -nostdin -v error -y -f rawvideo -pix_fmt " + ffmpeg_pix_fmt(c.chroma, c.depth) +
          " -s " + size + " -i " + base + ".yuv -frames:v 1 -c:v libx265 -x265-params " +
          "log-level=error:ctu=16" + c.extra + " " + base + ".hevc";
  }
  REQUIRE(run(cmd) == 0);
  return base + ".hevc";
}

// Parameter sets go first, as the core takes them from the configuration box.
void split_config(const std::vector<std::vector<uint8_t>>& nals, std::vector<uint8_t>* config,
                  std::vector<uint8_t>* data) {
  std::vector<std::vector<uint8_t>> header, image;
  for (const auto& n : nals) {
    const int t = nal_type(n);
    (t >= 32 && t <= 34 ? header : image).push_back(n);
  }
  *config = length_prefixed(header);
  *data = length_prefixed(image);
}

}  // namespace

TEST_CASE("libde265 record describes itself") {
  const orvi_decoder_plugin* dec = record();
  REQUIRE(dec != nullptr);
  CHECK(dec->plugin_api_version == 4);
  CHECK(std::string(dec->id_name) == "libde265");
  CHECK(dec->does_support_format(orvi_compression_HEVC) == 100);
  CHECK(dec->does_support_format(orvi_compression_AV1) == 0);
  CHECK(dec->does_support_format(orvi_compression_AVC) == 0);
  dec->init_plugin();
  dec->init_plugin();  // idempotent
  dec->deinit_plugin();
  dec->deinit_plugin();
  dec->init_plugin();
  dec->deinit_plugin();
}

TEST_CASE("libde265 record decodes other encoders' streams as ffmpeg does") {
  static const StreamCase cases[] = {
      {"x265-420-8", Tool::x265, 128, 96, orvi_chroma_420, 8, ""},
      {"x265-420-10", Tool::x265, 66, 34, orvi_chroma_420, 10, ""},
      {"x265-444-8-odd", Tool::x265, 33, 17, orvi_chroma_444, 8, ""},
      {"x265-444-10", Tool::x265, 48, 40, orvi_chroma_444, 10, ""},
      {"x265-422-10", Tool::x265, 50, 30, orvi_chroma_422, 10, ""},
      {"x265-400-8", Tool::x265, 34, 18, orvi_chroma_monochrome, 8, ""},
      {"x265-400-10", Tool::x265, 40, 24, orvi_chroma_monochrome, 10, ""},
      {"x265-420-8-slices", Tool::x265, 160, 128, orvi_chroma_420, 8, "--slices 3 --wpp"},
      // Two temporal sub-layers: the SPS carries sub-layer profile fields.
      {"x265-420-8-sublayers", Tool::x265, 64, 48, orvi_chroma_420, 8, "--temporal-layers"},
      {"ffmpeg-420-8", Tool::ffmpeg, 200, 120, orvi_chroma_420, 8, ""},
      {"ffmpeg-422-8", Tool::ffmpeg, 50, 30, orvi_chroma_422, 8, ""},
      {"ffmpeg-444-10-lossless", Tool::ffmpeg, 40, 32, orvi_chroma_444, 10, ":lossless=1"},
  };
  for (const StreamCase& c : cases) {
    DYNAMIC_SECTION(c.name) {
      const Picture source = make_picture(c.width, c.height, c.chroma, c.depth, 7);
      const std::string path = encode_with_tool(c, source);
      const auto nals = split_annexb(read_file(path));
      std::vector<uint8_t> config, data;
      split_config(nals, &config, &data);

      // Our SPS reader agrees with the stream: x265 codes whole 8x8 blocks.
      const auto sps_nal =
          std::find_if(nals.begin(), nals.end(), [](const auto& n) { return nal_type(n) == 33; });
      REQUIRE(sps_nal != nals.end());
      orvi_hevc::SpsInfo sps;
      REQUIRE(orvi_hevc::parse_sps(sps_nal->data(), sps_nal->size(), &sps));
      CHECK(sps.pic_width == static_cast<uint32_t>((c.width + 7) / 8 * 8));
      CHECK(sps.pic_height == static_cast<uint32_t>((c.height + 7) / 8 * 8));
      CHECK(sps.chroma_format_idc == static_cast<uint32_t>(c.chroma));
      CHECK(sps.bit_depth_luma == static_cast<uint32_t>(c.depth));
      REQUIRE(!config.empty());
      REQUIRE(!data.empty());

      DecodeResult r = decode(record(), config, data);
      INFO(r.error.message);
      REQUIRE(r.error.code == orvi_error_Ok);
      REQUIRE(r.image != nullptr);
      const Picture ours = from_image(r.image);
      CHECK(orvi_image_get_colorspace(r.image) == (c.chroma == orvi_chroma_monochrome
                                                       ? orvi_colorspace_monochrome
                                                       : orvi_colorspace_YCbCr));
      orvi_image_release(r.image);

      CHECK(ours.width == c.width);
      CHECK(ours.height == c.height);
      CHECK(ours.chroma == c.chroma);
      CHECK(ours.depth == c.depth);
      const Picture reference = ffmpeg_decode(path, c.width, c.height, c.chroma, c.depth);
      CHECK(count_differences(ours, reference, c.width, c.height) == 0);
      // And the picture is the one that was coded, not merely the same garbage.
      CHECK(psnr(ours, source) > 30);
    }
  }
}

namespace {

// Writes bits MSB first, for hand-made parameter sets.
struct BitWriter {
  std::vector<uint8_t> bytes;
  int used = 8;
  void bit(int b) {
    if (used == 8) {
      bytes.push_back(0);
      used = 0;
    }
    if (b) bytes.back() |= static_cast<uint8_t>(0x80 >> used);
    used++;
  }
  void bits(uint32_t v, int n) {
    for (int i = n - 1; i >= 0; i--) bit((v >> i) & 1);
  }
  void ue(uint32_t v) {
    const uint64_t x = uint64_t{v} + 1;
    int len = 0;
    while ((x >> len) > 1) len++;
    bits(0, len);
    bits(static_cast<uint32_t>(x), len + 1);
  }
};

// An SPS of the given picture size (4:2:0, 8 bits), with emulation prevention.
std::vector<uint8_t> make_sps(uint32_t width, uint32_t height) {
  BitWriter w;
  w.bits(0x4201, 16);  // NAL header: SPS
  w.bits(0, 4);        // vps id
  w.bits(0, 3);        // one sub-layer
  w.bits(1, 1);        // temporal id nesting
  w.bits(0x01, 8);     // profile space, tier, profile Main
  w.bits(0x60000000, 32);
  w.bits(0, 32);
  w.bits(0, 16);   // constraint flags
  w.bits(186, 8);  // level 6.2
  w.ue(0);         // sps id
  w.ue(1);         // 4:2:0
  w.ue(width);
  w.ue(height);
  w.bits(0, 1);  // no conformance window
  w.ue(0);
  w.ue(0);
  for (int i = 0; i < 64; i++) w.bit(1);  // rest of the set: anything
  std::vector<uint8_t> out;
  int zeros = 0;
  for (uint8_t b : w.bytes) {
    if (zeros >= 2 && b <= 3) {
      out.push_back(3);
      zeros = 0;
    }
    zeros = b == 0 ? zeros + 1 : 0;
    out.push_back(b);
  }
  return out;
}

// Parameter sets and slices of a small real stream.
void real_stream(std::vector<std::vector<uint8_t>>* header,
                 std::vector<std::vector<uint8_t>>* image) {
  static const StreamCase c = {"hostile-base", Tool::x265, 64, 48, orvi_chroma_420, 8, ""};
  static const std::vector<std::vector<uint8_t>> nals =
      split_annexb(read_file(encode_with_tool(c, make_picture(64, 48, orvi_chroma_420, 8, 3))));
  header->clear();
  image->clear();
  for (const auto& n : nals) {
    const int t = nal_type(n);
    (t >= 32 && t <= 34 ? header : image)->push_back(n);
  }
}

}  // namespace

TEST_CASE("libde265 record refuses hostile data cleanly") {
  std::vector<std::vector<uint8_t>> header, image;
  real_stream(&header, &image);
  REQUIRE(header.size() == 3);
  REQUIRE(!image.empty());
  const std::vector<uint8_t> config = length_prefixed(header);
  const std::vector<uint8_t> data = length_prefixed(image);

  SECTION("a NAL length past the end of the data") {
    std::vector<uint8_t> cut(data.begin(), data.end() - 1);
    DecodeResult r = decode(record(), config, cut);
    CHECK(r.error.code == orvi_error_Decoder_plugin_error);
    CHECK(r.error.subcode == orvi_suberror_End_of_data);
    CHECK(r.image == nullptr);

    const std::vector<uint8_t> huge = {0xff, 0xff, 0xff, 0xff, 0x26, 0x01};
    r = decode(record(), config, huge);
    CHECK(r.error.subcode == orvi_suberror_End_of_data);
  }

  SECTION("a length prefix cut short") {
    std::vector<uint8_t> cut = data;
    cut.insert(cut.end(), {0, 0, 1});
    DecodeResult r = decode(record(), config, cut);
    CHECK(r.error.code == orvi_error_Decoder_plugin_error);
    CHECK(r.error.subcode == orvi_suberror_End_of_data);
  }

  SECTION("an SPS claiming 60000x60000 is refused before decoding") {
    std::vector<std::vector<uint8_t>> bad = header;
    bad[1] = make_sps(60000, 60000);
    DecodeResult r = decode(record(), length_prefixed(bad), data);
    CHECK(r.error.code == orvi_error_Memory_allocation_error);
    CHECK(r.error.subcode == orvi_suberror_Security_limit_exceeded);
    CHECK(r.image == nullptr);
  }

  SECTION("the caller's limits apply") {
    orvi_security_limits limits = *orvi_get_global_security_limits();
    limits.max_image_size_pixels = 64 * 48 - 1;
    DecodeResult r = decode(record(), config, data, &limits);
    CHECK(r.error.subcode == orvi_suberror_Security_limit_exceeded);
    limits.max_image_size_pixels = 64 * 48;
    r = decode(record(), config, data, &limits);
    CHECK(r.error.code == orvi_error_Ok);
    orvi_image_release(r.image);
  }

  SECTION("a truncated SPS") {
    std::vector<std::vector<uint8_t>> bad = header;
    bad[1].resize(8);
    DecodeResult r = decode(record(), length_prefixed(bad), data);
    CHECK(r.error.code == orvi_error_Decoder_plugin_error);
    CHECK(r.image == nullptr);
  }

  SECTION("no parameter sets") {
    DecodeResult r = decode(record(), {}, data);
    CHECK(r.error.code == orvi_error_Decoder_plugin_error);
    CHECK(r.image == nullptr);
  }

  SECTION("a truncated slice") {
    // libde265 conceals a slice cut short (it reads on as zeros): either an
    // error or a picture of the announced size, never a crash.
    for (bool strict : {false, true}) {
      std::vector<std::vector<uint8_t>> cut = image;
      cut.back().resize(cut.back().size() / 3);
      DecodeResult r = decode(record(), config, length_prefixed(cut), nullptr, strict);
      if (r.image) {
        CHECK(r.error.code == orvi_error_Ok);
        CHECK(orvi_image_get_width(r.image, orvi_channel_Y) == 64);
        CHECK(orvi_image_get_height(r.image, orvi_channel_Y) == 48);
        orvi_image_release(r.image);
      } else {
        CHECK(r.error.code == orvi_error_Decoder_plugin_error);
      }
    }
  }

  SECTION("garbage") {
    for (uint32_t seed = 1; seed <= 40; seed++) {
      std::vector<std::vector<uint8_t>> nals = header;
      uint32_t rng = seed;
      std::vector<uint8_t> junk(200 + seed * 7);
      for (auto& b : junk) {
        rng = rng * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(rng >> 24);
      }
      // Half the time a slice header type, so that the slice decoder runs.
      if (seed % 2 == 0) junk[0] = 0x26, junk[1] = 0x01;
      nals.push_back(junk);
      DecodeResult r = decode(record(), length_prefixed(nals), {}, nullptr, seed % 4 == 0);
      if (r.image) orvi_image_release(r.image);
      // Random parameter sets too.
      nals = {junk, junk, junk};
      nals[0][0] = 0x40, nals[1][0] = 0x42, nals[2][0] = 0x44;
      for (auto& n : nals) n[1] = 0x01;
      r = decode(record(), length_prefixed(nals), data);
      if (r.image) orvi_image_release(r.image);
    }
  }

  SECTION("NULL arguments") {
    void* d = nullptr;
    REQUIRE(record()->new_decoder(&d).code == orvi_error_Ok);
    CHECK(record()->push_data(d, nullptr, 4).code == orvi_error_Usage_error);
    CHECK(record()->decode_image(d, nullptr).code == orvi_error_Usage_error);
    record()->free_decoder(d);
  }
}
