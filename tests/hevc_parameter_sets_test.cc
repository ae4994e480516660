// HEVC VPS and SPS fields: hand-worked RBSP cases, and the parameter sets
// of x265 streams checked against what ffprobe reports for them.
#include "hevc_parameter_sets.h"

#include <catch2/catch_test_macros.hpp>
#include <catch2/generators/catch_generators.hpp>
#include <string>
#include <vector>

#include "core/nal_units.h"
#include "support/codec_file_builder.h"
#include "support/codec_streams.h"

using namespace orvi;
using Bytes = std::vector<uint8_t>;

// The zero count starts afresh after a dropped 03. The second row also covers a 03 that ends the
// unit; in the third, the 03 after a single zero stays, and of the last two only the first goes.
TEST_CASE("emulation prevention bytes are removed from NAL units") {
  struct Case {
    Bytes nal, rbsp;
  };
  auto c = GENERATE(values<Case>({
      {{0x42, 0x01, 0x00, 0x00, 0x03, 0x01}, {0x42, 0x01, 0x00, 0x00, 0x01}},
      {{0x00, 0x00, 0x03, 0x00, 0x00, 0x03}, {0x00, 0x00, 0x00, 0x00}},
      // Only after two zeros.
      {{0x00, 0x03, 0x00, 0x00, 0x03, 0x03}, {0x00, 0x03, 0x00, 0x00, 0x03}},
      {{}, {}},
  }));
  CHECK(nal_unit_to_rbsp(c.nal.data(), c.nal.size()) == c.rbsp);
}

namespace {

// Profile name as ffprobe gives it for the idc.
std::string profile_name(uint8_t idc) {
  switch (idc) {
    case 1:
      return "Main";
    case 2:
      return "Main 10";
    case 3:
      return "Main Still Picture";
    case 4:
      return "Rext";
    default:
      return "?";
  }
}

std::string pix_fmt(const HevcSps& sps) {
  // A 10-bit 4:2:2 SPS gives "yuv422p10le"; 8-bit formats carry no suffix. Only the luma depth is
  // used, and the test checks separately that chroma has the same.
  std::string f = sps.chroma_format_idc == 0   ? "gray"
                  : sps.chroma_format_idc == 1 ? "yuv420p"
                  : sps.chroma_format_idc == 2 ? "yuv422p"
                                               : "yuv444p";
  if (sps.bit_depth_luma > 8) f += std::to_string(sps.bit_depth_luma) + "le";
  return f;
}

}  // namespace

TEST_CASE("the parameter sets of x265 streams give what ffprobe reports", "[x265]") {
  // HEVC codes sizes in multiples of the minimum coding block, at least 8, so 60x44, 52x36 and
  // 30x20 come out right only if the conformance window is applied.
  auto picture = GENERATE(values<codec_streams::Picture>({
      {64, 48, "420", 8},
      {60, 44, "420", 10},
      {52, 36, "444", 8},
      {40, 24, "422", 10},
      {30, 20, "400", 8},
  }));
  INFO(picture.width << "x" << picture.height << " " << picture.chroma << " " << picture.depth);

  std::string path;
  const Bytes stream = codec_streams::x265_stream(picture, &path);
  auto probe = codec_streams::ffprobe_stream(path, "");

  // These point into nals, which has to outlive them. Types 32 and 33 are VPS and SPS; the first
  // of each is kept.
  const Bytes* vps_nal = nullptr;
  const Bytes* sps_nal = nullptr;
  auto nals = codec_streams::split_annex_b(stream);
  for (const auto& nal : nals) {
    const int type = hevc_nal_unit_type(nal.data(), nal.size());
    if (type == 32 && !vps_nal) vps_nal = &nal;
    if (type == 33 && !sps_nal) sps_nal = &nal;
  }
  REQUIRE(vps_nal);
  REQUIRE(sps_nal);

  auto sps = parse_hevc_sps(sps_nal->data(), sps_nal->size());
  INFO((sps ? "" : sps.error().message));
  REQUIRE(sps);
  CHECK(std::to_string(sps->output_width()) == probe["width"]);
  CHECK(std::to_string(sps->output_height()) == probe["height"]);
  CHECK(pix_fmt(*sps) == probe["pix_fmt"]);
  CHECK(std::to_string(sps->ptl.general_level_idc) == probe["level"]);
  CHECK(profile_name(sps->ptl.general_profile_idc) == probe["profile"]);
  CHECK(sps->ptl.general_profile_space == 0);
  CHECK(sps->bit_depth_chroma == sps->bit_depth_luma);
  // The profile's own compatibility flag is set.
  CHECK((sps->ptl.general_profile_compatibility_flags &
         (0x80000000u >> sps->ptl.general_profile_idc)) != 0);

  // The profile and level structure starts 8 bits after the NAL header in an SPS but 32 bits after
  // it in a VPS, so agreement shows that both parsers find the right place.
  auto vps = parse_hevc_vps(vps_nal->data(), vps_nal->size());
  REQUIRE(vps);
  CHECK(vps->ptl.general_profile_idc == sps->ptl.general_profile_idc);
  CHECK(vps->ptl.general_level_idc == sps->ptl.general_level_idc);
  CHECK(vps->ptl.general_constraint_indicator_flags == sps->ptl.general_constraint_indicator_flags);
  CHECK(vps->max_sub_layers == sps->max_sub_layers);

  // Cut anywhere before the bit depths, the SPS is refused, never misread.
  for (size_t n = 0; n < 16; n++) {
    // The NAL header (2 bytes), the leading ids (1) and the general profile and level (12) fill 15
    // bytes, so even the longest cut lacks the picture size and bit depths.
    CHECK_FALSE(parse_hevc_sps(sps_nal->data(), n));
  }
}

TEST_CASE("the VUI of x265 streams, after reference picture sets, gives ffprobe's colour",
          "[x265]") {
  struct Case {
    codec_streams::Picture picture;
    const char* primaries;
    const char* transfer;
    const char* space;
    const char* range;
    int cp, tc, mc;
  };
  // The numbers are the codes in the stream, the strings ffprobe's names for them. The last row
  // sets no transfer, so the SPS holds 2, unspecified, and the name is left empty to skip that
  // comparison.
  auto c = GENERATE(values<Case>({
      {{48, 32, "420", 8, 1, "--colorprim bt709 --transfer bt709 --colormatrix bt709 --range full"},
       "bt709",
       "bt709",
       "bt709",
       "pc",
       1,
       1,
       1},
      // Inter frames: short-term reference picture sets in the SPS.
      {{64, 64, "420", 8, 5,
        "--bframes 2 --colorprim bt2020 --transfer smpte2084 --colormatrix bt2020nc"},
       "bt2020",
       "smpte2084",
       "bt2020nc",
       "tv",
       9,
       16,
       9},
      {{64, 64, "444", 10, 4, "--bframes 3 --b-pyramid --colorprim bt470bg --colormatrix bt470bg"},
       "bt470bg",
       "",
       "bt470bg",
       "tv",
       5,
       2,
       5},
  }));
  INFO(c.picture.x265_options);
  std::string path;
  const Bytes stream = codec_streams::x265_stream(c.picture, &path);
  auto probe = codec_streams::ffprobe_stream(path, "");

  const Bytes* sps_nal = nullptr;
  auto nals = codec_streams::split_annex_b(stream);
  for (const auto& nal : nals) {
    if (hevc_nal_unit_type(nal.data(), nal.size()) == 33) sps_nal = &nal;
  }
  REQUIRE(sps_nal);
  auto sps = parse_hevc_sps(sps_nal->data(), sps_nal->size());
  REQUIRE(sps);
  // The reference picture sets before the VUI vary in length, and a misjudged one would shift the
  // colour fields; they mean something only when the VUI was read.
  REQUIRE(sps->vui_read);
  CHECK(sps->colour_description_present);
  CHECK(sps->colour_primaries == c.cp);
  CHECK(sps->transfer_characteristics == c.tc);
  CHECK(sps->matrix_coefficients == c.mc);
  CHECK(probe["color_primaries"] == c.primaries);
  if (*c.transfer) CHECK(probe["color_transfer"] == c.transfer);
  CHECK(probe["color_space"] == c.space);
  CHECK(probe["color_range"] == c.range);
  CHECK(sps->video_full_range == (std::string(c.range) == "pc"));
  CHECK(sps->min_spatial_segmentation_idc == 0);
}

TEST_CASE("NAL units of another type are no parameter sets") {
  // The type is bits 1 to 6 of the first byte: 0x44 >> 1 = 34, a PPS, against 33 for an SPS. The
  // header takes two bytes, so a single byte gives no type.
  const Bytes pps = {0x44, 0x01, 0xC1, 0x72};
  CHECK_FALSE(parse_hevc_sps(pps.data(), pps.size()));
  CHECK_FALSE(parse_hevc_vps(pps.data(), pps.size()));
  CHECK(hevc_nal_unit_type(pps.data(), 1) == -1);
}

namespace {

using codec_files::BitWriter;

// rbsp_trailing_bits, then emulation prevention: a NAL unit.
Bytes nal_unit(const Bytes& header, BitWriter w) {
  w.bits(1, 1);  // the stop bit; zeros up to the byte boundary
  Bytes out = header;
  const Bytes payload = codec_files::with_emulation_prevention(w.bytes);
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

// An SPS, worked by hand from the syntax, with every part that lies
// between the bit depths and min_spatial_segmentation_idc: sub-layer
// ordering, scaling lists, PCM, three short-term reference picture sets
// (one predicted from another), long-term pictures, and a VUI with HRD
// parameters and bitstream restrictions.
Bytes hand_worked_sps(bool with_vui) {
  BitWriter w;
  w.bits(0, 4);  // sps_video_parameter_set_id
  w.bits(0, 3);  // sps_max_sub_layers_minus1
  w.bits(1, 1);  // temporal_id_nesting
  // profile_tier_level: Main, level 3.1, progressive and frame-only.
  w.bits(0, 2), w.bits(0, 1), w.bits(1, 5), w.bits(0x60000000, 32);
  w.bits(0x9, 4), w.bits(0, 44), w.bits(93, 8);
  w.ue(0);             // sps_seq_parameter_set_id
  w.ue(1);             // chroma_format_idc
  w.ue(64), w.ue(64);  // picture size
  w.bits(1, 1);        // conformance window: 60 x 62
  w.ue(0), w.ue(2), w.ue(0), w.ue(1);
  w.ue(0), w.ue(0);  // bit depths 8
  w.ue(4);           // log2_max_pic_order_cnt_lsb_minus4
  w.bits(1, 1), w.ue(1), w.ue(0), w.ue(0);
  for (int v : {0, 2, 0, 3, 1, 1}) w.ue(static_cast<uint32_t>(v));
  w.bits(1, 1), w.bits(1, 1);  // scaling lists, with data
  for (int size_id = 0; size_id < 4; size_id++) {
    for (int matrix_id = 0; matrix_id < 6; matrix_id += size_id == 3 ? 3 : 1) {
      const bool explicit_list = (size_id == 0 || size_id == 2) && matrix_id == 0;
      w.bits(explicit_list, 1);
      if (!explicit_list) {
        w.ue(0);
        continue;
      }
      if (size_id > 1) w.se(-3);
      for (int i = 0; i < (size_id == 0 ? 16 : 64); i++) w.se(i % 3 - 1);
    }
  }
  w.bits(1, 1), w.bits(1, 1);                                                // amp, sao
  w.bits(1, 1), w.bits(7, 4), w.bits(7, 4), w.ue(0), w.ue(1), w.bits(1, 1);  // PCM
  w.ue(3);           // num_short_term_ref_pic_sets
  w.ue(2), w.ue(1);  // set 0: two negative, one positive
  w.ue(0), w.bits(1, 1), w.ue(1), w.bits(1, 1), w.ue(0), w.bits(0, 1);
  w.bits(1, 1), w.bits(0, 1), w.ue(0);  // set 1, predicted from set 0
  w.bits(1, 1), w.bits(0, 1), w.bits(1, 1), w.bits(0, 1), w.bits(0, 1), w.bits(1, 1);
  w.bits(0, 1), w.ue(1), w.ue(0), w.ue(2), w.bits(1, 1);    // set 2
  w.bits(1, 1), w.ue(2), w.bits(0x12, 9), w.bits(0x34, 9);  // long-term pictures
  w.bits(1, 1), w.bits(1, 1);                               // temporal MVP, strong intra smoothing
  w.bits(with_vui, 1);
  if (with_vui) {
    w.bits(1, 1), w.bits(255, 8), w.bits(4, 16), w.bits(3, 16);  // SAR 4:3
    w.bits(1, 1), w.bits(1, 1);                                  // overscan
    w.bits(1, 1), w.bits(5, 3), w.bits(1, 1), w.bits(1, 1);      // full range
    w.bits(9, 8), w.bits(16, 8), w.bits(9, 8);
    w.bits(1, 1), w.ue(1), w.ue(1);  // chroma location
    w.bits(0, 3);
    w.bits(1, 1), w.ue(0), w.ue(0), w.ue(0), w.ue(0);                    // default display window
    w.bits(1, 1), w.bits(1, 32), w.bits(25, 32), w.bits(1, 1), w.ue(0);  // timing
    w.bits(1, 1);                                                        // hrd_parameters
    w.bits(1, 1), w.bits(0, 1), w.bits(0, 1), w.bits(0, 8), w.bits(0, 15);
    w.bits(0, 1), w.bits(0, 1), w.bits(0, 1), w.ue(1);  // two CPBs
    for (int i = 0; i < 2; i++) w.ue(1000), w.ue(2000), w.bits(i, 1);
    w.bits(1, 1), w.bits(0, 3), w.ue(5), w.ue(2), w.ue(1), w.ue(15), w.ue(15);
  }
  w.bits(0, 1);  // sps_extension_present_flag
  return nal_unit({0x42, 0x01}, w);
}

}  // namespace

TEST_CASE("a hand-worked SPS reads through to min_spatial_segmentation_idc") {
  const Bytes nal = hand_worked_sps(true);
  auto sps = parse_hevc_sps(nal.data(), nal.size());
  INFO((sps ? "" : sps.error().message));
  REQUIRE(sps);
  CHECK(sps->output_width() == 60);
  CHECK(sps->output_height() == 62);
  CHECK(sps->ptl.general_level_idc == 93);
  CHECK(sps->ptl.general_constraint_indicator_flags == 0x900000000000);
  REQUIRE(sps->vui_read);
  CHECK(sps->video_full_range);
  CHECK(sps->colour_primaries == 9);
  CHECK(sps->transfer_characteristics == 16);
  CHECK(sps->matrix_coefficients == 9);
  // Reaching 5 shows that the variable-length parts before it were consumed at their right length.
  CHECK(sps->min_spatial_segmentation_idc == 5);

  Box_hvcC::configuration config;
  set_hvcC_configuration_from_sps(*sps, &config);
  CHECK(config.min_spatial_segmentation_idc == 5);

  // ffmpeg's own reader of parameter sets agrees (behind the VPS of an
  // x265 stream).
  std::string path;
  const Bytes x265 = codec_streams::x265_stream({64, 64, "420", 8}, &path);
  Bytes stream;
  for (const auto& unit : codec_streams::split_annex_b(x265)) {
    // Only the VPS is taken over: x265's own SPS would add a second set of fields to the trace.
    if (hevc_nal_unit_type(unit.data(), unit.size()) != 32) continue;
    stream = {0, 0, 0, 1};
    stream.insert(stream.end(), unit.begin(), unit.end());
  }
  REQUIRE_FALSE(stream.empty());
  stream.insert(stream.end(), {0, 0, 0, 1});
  stream.insert(stream.end(), nal.begin(), nal.end());
  const auto trace = codec_streams::ffmpeg_trace_headers(stream, path + ".sps.hevc");
  CHECK(trace.at("min_spatial_segmentation_idc") == "5");
  CHECK(trace.at("colour_primaries") == "9");
  CHECK(trace.at("num_short_term_ref_pic_sets") == "3");

  // Without a VUI: read to its end, no colour, no segmentation.
  const Bytes plain = hand_worked_sps(false);
  auto no_vui = parse_hevc_sps(plain.data(), plain.size());
  REQUIRE(no_vui);
  // vui_read tells that parsing got past the place of the VUI, not that one is present.
  CHECK(no_vui->vui_read);
  CHECK_FALSE(no_vui->colour_description_present);
  CHECK(no_vui->min_spatial_segmentation_idc == 0);

  // Cut inside the tail: the fields up to the bit depths stay, the rest is
  // not made up.
  for (size_t n : {size_t{30}, size_t{60}, nal.size() - 6}) {
    // The bit depths end within the first 24 bytes, three of them escapes, so 30 is beyond them.
    // Six bytes off the end is enough to lose min_spatial_segmentation_idc, which with all that
    // follows takes at most 38 bits.
    auto cut = parse_hevc_sps(nal.data(), n);
    REQUIRE(cut);
    CHECK_FALSE(cut->vui_read);
    CHECK(cut->min_spatial_segmentation_idc == 0);
    CHECK(cut->output_width() == 60);
  }
}
