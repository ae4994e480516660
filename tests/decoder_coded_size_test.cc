// The coded size that each codec's own header gives (the HEVC and AVC
// sequence parameter sets after their cropping window, the AV1 sequence
// header, the JPEG frame header, the J2K SIZ marker segment), held against
// the item's ispe before any codec is called. The streams come from other
// encoders (x265, ffmpeg's libx264, aomenc, cjpeg, opj_compress) at a size
// that none of them codes unpadded, so that their cropping fields are read.
#include <algorithm>
#include <catch2/catch_test_macros.hpp>
#include <catch2/generators/catch_generators.hpp>
#include <cstring>
#include <string>
#include <vector>

#include "av1_sequence_header.h"
#include "core/codec.h"
#include "core/context.h"
#include "core/image_item.h"
#include "support/codec_file_builder.h"
#include "support/codec_streams.h"
#include "support/heif_builder.h"

using namespace orvi;
using Bytes = std::vector<uint8_t>;
namespace hb = heif_builder;

namespace {

constexpr int kWidth = 50, kHeight = 30;

Bytes cat(Bytes a, const Bytes& b) {
  hb::append(a, b);
  return a;
}

// The file with its (only) ispe set to w x h.
Bytes with_ispe(Bytes file, uint32_t w, uint32_t h) {
  const char* type = "ispe";
  auto at = std::search(file.begin(), file.end(), type, type + 4);
  REQUIRE(at != file.end());
  size_t pos = static_cast<size_t>(at - file.begin()) + 8;  // behind version and flags
  REQUIRE(pos + 8 <= file.size());
  for (uint32_t v : {w, h}) {
    for (int i = 3; i >= 0; i--) file[pos++] = static_cast<uint8_t>(v >> (8 * i));
  }
  return file;
}

Bytes hevc_file() {
  std::string path;
  const Bytes stream =
      codec_streams::x265_stream(codec_streams::Picture(kWidth, kHeight, "420", 8), &path);
  return codec_files::heic_from_annexb(stream);
}

// The SPS, the PPS and the slices (behind 4-byte lengths) of an ffmpeg
// libx264 stream of one picture.
struct AvcUnits {
  Bytes sps, pps, slices;
};

AvcUnits avc_units(uint32_t width, uint32_t height) {
  const Bytes stream = codec_streams::ffmpeg_h264_stream(
      codec_streams::Picture(static_cast<int>(width), static_cast<int>(height), "420", 8));
  AvcUnits units;
  for (const Bytes& nal : codec_streams::split_annex_b(stream)) {
    const int type = nal[0] & 0x1F;
    if (type == 7) units.sps = nal;
    if (type == 8) units.pps = nal;
    if (type == 1 || type == 5) {
      hb::put32(units.slices, static_cast<uint32_t>(nal.size()));
      hb::append(units.slices, nal);
    }
  }
  REQUIRE(units.sps.size() > 4);
  REQUIRE_FALSE(units.pps.empty());
  return units;
}

// avcC (ISO/IEC 14496-15, 5.3.3.1) of one SPS and one PPS, with the fields of
// the High profiles; the item of kWidth x kHeight.
Bytes avc_file_of(const Bytes& sps, const Bytes& pps, const Bytes& data) {
  Bytes avcC = {1, sps[1], sps[2], sps[3], 0xFF, 0xE1};
  hb::put16(avcC, static_cast<uint32_t>(sps.size()));
  hb::append(avcC, sps);
  hb::put8(avcC, 1);
  hb::put16(avcC, static_cast<uint32_t>(pps.size()));
  hb::append(avcC, pps);
  if (sps[1] >= 100) hb::append(avcC, {0xFD, 0xF8, 0xF8, 0x00});  // 4:2:0, 8 bits

  hb::File f;
  f.properties = {hb::box("avcC", avcC), hb::ispe(kWidth, kHeight)};
  hb::Item item;
  item.id = 1;
  item.type = "avc1";
  item.properties = {{1, true}, {2, false}};
  item.data = data;
  f.items.push_back(item);
  return hb::build(f);
}

Bytes avc_file() {
  const AvcUnits units = avc_units(kWidth, kHeight);
  return avc_file_of(units.sps, units.pps, units.slices);
}

// reduced: a still-picture sequence header, whose frames are all of its
// largest size; otherwise a video's, whose frames may be smaller.
Bytes av1_file(bool reduced) {
  std::string path;
  const Bytes stream = codec_streams::aomenc_stream(
      codec_streams::Picture(kWidth, kHeight, "420", 8, reduced ? 1 : 2), &path);
  std::vector<codec_files::Obu> obus;
  REQUIRE(codec_files::split_obus(stream, &obus));
  Bytes data, seq_obu;
  codec_files::Av1SequenceHeader sh;
  for (const codec_files::Obu& obu : obus) {
    if (obu.type == 2 || obu.type == 15) continue;
    if (obu.type == 1 && seq_obu.empty()) {
      seq_obu = obu.bytes;
      const Bytes payload(obu.bytes.begin() + static_cast<long>(obu.payload_offset),
                          obu.bytes.end());
      REQUIRE(codec_files::parse_av1_sequence_header(payload, &sh));
      auto parsed = parse_av1_sequence_header(obu.bytes.data(), obu.bytes.size());
      REQUIRE(parsed);
      REQUIRE(parsed->reduced_still_picture_header == reduced);
    }
    hb::append(data, obu.bytes);
  }
  return codec_files::avif_with_raw_av1C(codec_files::av1C(sh, seq_obu), data, kWidth, kHeight);
}

Bytes jpeg_file() {
  return codec_files::jpeg_heif(
      codec_streams::cjpeg_stream(codec_streams::Picture(kWidth, kHeight, "420", 8), ""));
}

Bytes j2k_file() {
  return codec_files::j2k_heif(
      codec_streams::opj_compress_stream(codec_streams::Picture(kWidth, kHeight, "444", 8), ""));
}

// What the item's decoder object says of its coded size.
Error check(const Bytes& file) {
  OrviContext ctx;
  REQUIRE_FALSE(ctx.read_from_memory(file.data(), file.size(), true));
  auto item = ctx.get_image(1);
  REQUIRE(item);
  auto decoder = item->get_decoder();
  REQUIRE(decoder);
  REQUIRE(*decoder);
  auto config = (*decoder)->read_bitstream_configuration_data();
  REQUIRE(config);
  auto data = (*decoder)->read_image_data();
  REQUIRE(data);
  return (*decoder)->check_coded_size(*config, *data);
}

}  // namespace

TEST_CASE("each codec's header must give the item's ispe", "[coded-size]") {
  struct Codec {
    const char* name;
    Bytes (*file)();
    const char* header;
    // A size that the codec codes (blocks, padding) but that is not the
    // picture after cropping.
    uint32_t padded_width, padded_height;
  };
  auto codec = GENERATE(values<Codec>({
      {"HEVC", hevc_file, "The HEVC sequence parameter set", 56, 32},
      {"AVC", avc_file, "The AVC sequence parameter set", 64, 32},
      {"AV1", [] { return av1_file(true); }, "The AV1 sequence header", 56, 32},
      {"JPEG", jpeg_file, "The JPEG frame header", 64, 32},
      {"JPEG 2000", j2k_file, "The JPEG 2000 SIZ marker segment", 64, 32},
  }));
  INFO(codec.name);
  const Bytes file = codec.file();

  // The writers' own ispe: the picture size.
  CHECK_FALSE(check(file));

  struct Ispe {
    uint32_t width, height;
  };
  for (Ispe ispe : {Ispe{codec.padded_width, codec.padded_height}, Ispe{kWidth - 2, kHeight},
                    Ispe{kWidth, kHeight + 2}, Ispe{16384, 16384}, Ispe{1, 1}}) {
    INFO("ispe " << ispe.width << "x" << ispe.height);
    Error err = check(with_ispe(file, ispe.width, ispe.height));
    CHECK(err.error_code == orvi_error_Invalid_input);
    CHECK(err.sub_error_code == orvi_suberror_Invalid_image_size);
    CHECK(err.message == std::string(codec.header) + " gives a picture of 50x30 pixels where " +
                             "the item announces " + std::to_string(ispe.width) + "x" +
                             std::to_string(ispe.height));
  }
}

// A video's sequence header gives only the largest frame: an item of that
// size or smaller may be coded in it, a larger one cannot.
TEST_CASE("an AV1 video sequence header bounds the item's ispe from above", "[coded-size]") {
  const Bytes file = av1_file(false);
  CHECK_FALSE(check(file));
  for (auto [w, h] :
       {std::pair<uint32_t, uint32_t>{kWidth - 2, kHeight}, {kWidth, kHeight - 6}, {1, 1}}) {
    INFO("ispe " << w << "x" << h);
    CHECK_FALSE(check(with_ispe(file, w, h)));
  }
  for (auto [w, h] : {std::pair<uint32_t, uint32_t>{kWidth + 2, kHeight},
                      {kWidth, kHeight + 1},
                      {16384, 16384}}) {
    INFO("ispe " << w << "x" << h);
    Error err = check(with_ispe(file, w, h));
    CHECK(err.sub_error_code == orvi_suberror_Invalid_image_size);
    CHECK(err.message ==
          "The AV1 sequence header gives a picture of 50x30 pixels where the item "
          "announces " +
              std::to_string(w) + "x" + std::to_string(h));
  }
}

// The picture's SPS is the one its slice's PPS names, the last of that id
// before the slice; others beside it, of other ids or replaced, do not count.
TEST_CASE("the AVC sequence parameter set that the slice's PPS names is held against ispe",
          "[coded-size]") {
  const AvcUnits own = avc_units(kWidth, kHeight);
  const AvcUnits other = avc_units(64, 32);
  auto with_length = [](const Bytes& nal) {
    Bytes b;
    hb::put32(b, static_cast<uint32_t>(nal.size()));
    hb::append(b, nal);
    return b;
  };
  const Bytes other_id_1 = with_length(codec_files::avc_sps_with_id(other.sps, 1));
  const Bytes own_id_1 = with_length(codec_files::avc_sps_with_id(own.sps, 1));
  struct Case {
    const char* name;
    Bytes config_sps, data;
    bool fits;
  };
  const std::vector<Case> cases = {
      {"another size under id 1 in the data", own.sps, cat(other_id_1, own.slices), true},
      {"another size under id 0 in avcC, replaced in the data", other.sps,
       cat(with_length(own.sps), own.slices), true},
      {"another size under id 0, the own size under id 1", other.sps, cat(own_id_1, own.slices),
       false},
  };
  for (const Case& c : cases) {
    INFO(c.name);
    Error err = check(avc_file_of(c.config_sps, own.pps, c.data));
    if (c.fits) {
      CHECK_FALSE(err);
    } else {
      CHECK(err.sub_error_code == orvi_suberror_Invalid_image_size);
      CHECK(err.message ==
            "The AVC sequence parameter set gives a picture of 64x32 pixels where the item "
            "announces 50x30");
    }
  }
}
