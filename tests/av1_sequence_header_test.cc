// AV1 OBU headers and sequence headers: hand-worked OBUs, and the sequence
// headers of aomenc streams checked against what ffprobe reports for them.
#include "av1_sequence_header.h"

#include <catch2/catch_test_macros.hpp>
#include <catch2/generators/catch_generators.hpp>
#include <string>
#include <vector>

#include "support/codec_streams.h"

using namespace orvi;
using Bytes = std::vector<uint8_t>;

// In the first byte, bits 3 to 6 hold the type, 0x04 announces an extension byte and 0x02 a size
// field. 0x0E is type 1 with both, so its header takes three bytes and the size 2 covers 0xAA
// 0xBB. 0x32 0x80 0x01 announces 1 << 7 = 128 payload bytes, none of which follow, so it is
// refused. Without a size field, as in 0x30, the payload is whatever remains, here three bytes.
TEST_CASE("OBU headers and sizes are read within the data") {
  struct Case {
    const char* what;
    Bytes data;
    bool ok;
    int type;
    size_t header, payload;
  };
  auto c = GENERATE(values<Case>({
      {"temporal delimiter", {0x12, 0x00}, true, 2, 2, 0},
      {"with extension", {0x0E, 0x08, 0x02, 0xAA, 0xBB}, true, 1, 3, 2},
      {"two-byte size", {0x32, 0x80, 0x01}, false, 0, 0, 0},
      {"no size field", {0x30, 0x01, 0x02, 0x03}, true, 6, 1, 3},
      {"size past the data", {0x0A, 0x05, 0x00}, false, 0, 0, 0},
      {"forbidden bit", {0x8A, 0x00}, false, 0, 0, 0},
      {"size field cut", {0x0A, 0x80}, false, 0, 0, 0},
      {"empty", {}, false, 0, 0, 0},
  }));
  INFO(c.what);
  auto obu = read_av1_obu(c.data.data(), c.data.size());
  REQUIRE(static_cast<bool>(obu) == c.ok);
  if (c.ok) {
    CHECK(obu->type == c.type);
    CHECK(obu->header_size == c.header);
    CHECK(obu->payload_size == c.payload);
  }
}

TEST_CASE("a reduced still-picture sequence header, worked by hand") {
  // seq_profile 0, still_picture 1, reduced 1, seq_level_idx 8 (4.0);
  // 16-bit frame width and height fields: 640 x 480; no superblock or filter
  // options; 8 bits, not monochrome, no colour description, full range,
  // chroma_sample_position 1; film grain off.
  //   000 1 1 01000 | 1111 1111 | 639 (16 bits) | 479 (16 bits) | 000 | 000 |
  //   0 0 0 1 | 01 | 0 | 0 | trailing 1
  const Bytes obu = {0x0A, 0x09, 0x1A, 0x3F, 0xC0, 0x9F, 0xC0, 0x77, 0xC0, 0x14, 0x80};
  // The size byte 0x09 counts the nine payload bytes after it. Dimensions are coded minus one: 639
  // is 0x027F and starts after 18 bits, so it lies in the low six bits of the first 0xC0, in 0x9F
  // and in the top two bits of the next 0xC0.
  auto sh = parse_av1_sequence_header(obu.data(), obu.size());
  INFO((sh ? "" : sh.error().message));
  REQUIRE(sh);
  CHECK(sh->seq_profile == 0);
  CHECK(sh->still_picture);
  CHECK(sh->reduced_still_picture_header);
  CHECK(sh->seq_level_idx_0 == 8);
  CHECK(sh->max_frame_width == 640);
  CHECK(sh->max_frame_height == 480);
  CHECK(sh->bit_depth() == 8);
  CHECK_FALSE(sh->mono_chrome);
  // No bit of this header codes the subsampling: profile 0 allows just 4:2:0 besides monochrome,
  // so both flags follow from the profile.
  CHECK(sh->subsampling_x == 1);
  CHECK(sh->subsampling_y == 1);
  CHECK(sh->color_range);
  CHECK(sh->chroma_sample_position == 1);

  // Cut short, it is refused.
  Bytes cut = {0x0A, 0x04, 0x1A, 0x3F, 0xC0, 0x9F};
  // The size byte is lowered to 4 to match, so the OBU itself is whole and the refusal must come
  // from the fields: 32 payload bits end two bits before the frame width does.
  CHECK_FALSE(parse_av1_sequence_header(cut.data(), cut.size()));
  // Another OBU type is no sequence header.
  Bytes frame = obu;
  // 0x32 is type 6 with a size field, so only the type differs from the header accepted above.
  frame[0] = 0x32;
  CHECK_FALSE(parse_av1_sequence_header(frame.data(), frame.size()));
}

namespace {

std::string profile_name(uint8_t profile) {
  return profile == 0 ? "Main" : profile == 1 ? "High" : "Professional";
}

// Builds the name ffprobe uses, such as yuv420p for 8 bits and yuv420p10le for 10. Monochrome has
// to be asked first: AV1 sets both subsampling flags for it too, and it would otherwise come out
// as yuv420p.
std::string pix_fmt(const Av1SequenceHeader& sh) {
  std::string f = sh.mono_chrome                         ? "gray"
                  : sh.subsampling_x && sh.subsampling_y ? "yuv420p"
                  : sh.subsampling_x                     ? "yuv422p"
                                                         : "yuv444p";
  if (sh.bit_depth() > 8) f += std::to_string(sh.bit_depth()) + "le";
  return f;
}

}  // namespace

TEST_CASE("the sequence headers of aomenc streams give what ffprobe reports", "[aomenc]") {
  auto picture = GENERATE(values<codec_streams::Picture>({
      {64, 48, "420", 8},
      {50, 30, "420", 10},
      {40, 24, "444", 8},
      {36, 20, "400", 8},
  }));
  INFO(picture.width << "x" << picture.height << " " << picture.chroma << " " << picture.depth);

  std::string path;
  const Bytes stream = codec_streams::aomenc_stream(picture, &path);
  auto probe = codec_streams::ffprobe_stream(path, "obu");

  // The first OBU is a temporal delimiter, the second the sequence header.
  size_t pos = 0;
  auto td = read_av1_obu(stream.data(), stream.size());
  REQUIRE(td);
  REQUIRE(td->type == kAv1ObuTemporalDelimiter);
  pos += td->total_size();
  auto obu = read_av1_obu(stream.data() + pos, stream.size() - pos);
  REQUIRE(obu);
  REQUIRE(obu->type == kAv1ObuSequenceHeader);

  // The parser gets the sequence header OBU alone, without the frame data behind it.
  auto sh = parse_av1_sequence_header(stream.data() + pos, obu->total_size());
  INFO((sh ? "" : sh.error().message));
  REQUIRE(sh);
  CHECK(profile_name(sh->seq_profile) == probe["profile"]);
  CHECK(pix_fmt(*sh) == probe["pix_fmt"]);
  // The level is compared as its index, where 8 stands for 4.0.
  CHECK(std::to_string(sh->seq_level_idx_0) == probe["level"]);
  CHECK(std::to_string(sh->max_frame_width) == probe["width"]);
  CHECK(std::to_string(sh->max_frame_height) == probe["height"]);
}

TEST_CASE("the frame headers of a temporal unit tell sync samples and intra-only units") {
  // OBU headers with obu_size: frame (6), frame header (3), tile group (4),
  // metadata (5). A frame header's first byte: show_existing_frame,
  // frame_type (2 bits: key 0, inter 1, intra-only 2, switch 3), show_frame.
  auto frame = [](uint8_t first) { return Bytes{0x32, 0x02, first, 0x00}; };
  // The four fields fill the top half of the byte: 0x10 is 0 00 1, a shown key frame; 0x30 is 0 01
  // 1, a shown inter frame; 0x50 is 0 10 1, a shown intra-only frame; 0x00 is a key frame that
  // stays hidden.
  auto frame_header = [](uint8_t first) { return Bytes{0x1A, 0x01, first}; };
  const Bytes tile_group = {0x22, 0x02, 0xAB, 0xCD};
  const Bytes metadata = {0x2A, 0x01, 0x01};
  auto cat = [](std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  struct Case {
    const char* what;
    bool reduced_still_picture_header;
    Bytes data;
    // The two answers are independent: a lone 0x50 is intra-only but no sync sample, while 0x10
    // followed by 0x30 is a sync sample but not intra-only. Without a readable frame both are
    // false.
    bool sync, intra_only;
  };
  // GENERATE_COPY, since the table uses the local lambdas and byte strings, which plain GENERATE
  // does not capture.
  auto c = GENERATE_COPY(values<Case>({
      {"shown key frame", false, frame(0x10), true, true},
      {"key frame header and its tile group", false, cat({frame_header(0x10), tile_group}), true,
       true},
      {"shown key frame, then an intra-only frame", false, cat({frame(0x10), frame(0x50)}), true,
       true},
      {"inter frame", false, frame(0x30), false, false},
      {"intra-only frame", false, frame(0x50), false, true},
      {"switch frame", false, frame(0x70), false, false},
      {"hidden key frame, then an inter frame", false, cat({frame(0x00), frame(0x30)}), false,
       false},
      {"shown key frame, then an inter frame", false, cat({frame(0x10), frame(0x30)}), true, false},
      {"an existing frame shown", false, frame(0x80), false, false},
      {"metadata before a key frame", false, cat({metadata, frame(0x10)}), true, true},
      {"reduced still picture header: always a shown key frame", true, frame(0x30), true, true},
      {"no frame at all", false, metadata, false, false},
      {"a frame without payload", false, Bytes{0x32, 0x00}, false, false},
      {"an OBU without obu_size", false, Bytes{0x30, 0x10, 0x00}, false, false},
      {"a size past the data", false, Bytes{0x32, 0x09, 0x10}, false, false},
      {"nothing", false, Bytes{}, false, false},
  }));
  INFO(c.what);
  Av1SequenceHeader sh;
  // With this flag set, 0x30 counts as a shown key frame although its bits would say inter.
  sh.reduced_still_picture_header = c.reduced_still_picture_header;
  const Av1TemporalUnitCoding coding = av1_temporal_unit_coding(sh, c.data.data(), c.data.size());
  CHECK(coding.sync == c.sync);
  CHECK(coding.intra_only == c.intra_only);
}
