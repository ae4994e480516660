// HEVC VPS and SPS fields: hand-worked RBSP cases, and the parameter sets
// of x265 streams checked against what ffprobe reports for them.
#include "hevc_parameter_sets.h"

#include <catch2/catch_test_macros.hpp>
#include <catch2/generators/catch_generators.hpp>
#include <string>
#include <vector>

#include "nal_units.h"
#include "support/codec_streams.h"

using namespace orvi;
using Bytes = std::vector<uint8_t>;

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
  std::string f = sps.chroma_format_idc == 0   ? "gray"
                  : sps.chroma_format_idc == 1 ? "yuv420p"
                  : sps.chroma_format_idc == 2 ? "yuv422p"
                                               : "yuv444p";
  if (sps.bit_depth_luma > 8) f += std::to_string(sps.bit_depth_luma) + "le";
  return f;
}

}  // namespace

TEST_CASE("the parameter sets of x265 streams give what ffprobe reports", "[x265]") {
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

  auto vps = parse_hevc_vps(vps_nal->data(), vps_nal->size());
  REQUIRE(vps);
  CHECK(vps->ptl.general_profile_idc == sps->ptl.general_profile_idc);
  CHECK(vps->ptl.general_level_idc == sps->ptl.general_level_idc);
  CHECK(vps->ptl.general_constraint_indicator_flags == sps->ptl.general_constraint_indicator_flags);
  CHECK(vps->max_sub_layers == sps->max_sub_layers);

  // Cut anywhere before the bit depths, the SPS is refused, never misread.
  for (size_t n = 0; n < 16; n++) {
    CHECK_FALSE(parse_hevc_sps(sps_nal->data(), n));
  }
}

TEST_CASE("NAL units of another type are no parameter sets") {
  const Bytes pps = {0x44, 0x01, 0xC1, 0x72};
  CHECK_FALSE(parse_hevc_sps(pps.data(), pps.size()));
  CHECK_FALSE(parse_hevc_vps(pps.data(), pps.size()));
  CHECK(hevc_nal_unit_type(pps.data(), 1) == -1);
}
