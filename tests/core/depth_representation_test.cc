#include "core/depth_representation.h"

#include <catch2/catch_test_macros.hpp>

#include <vector>

using namespace orvi;

namespace {

// z_near 1.5 and z_far -2 (no d_min, d_max), uniform Z: the bits
// 1100 011 | 0 0011111 00000 1 | 1 0100000 00000 0, padded.
const std::vector<uint8_t> kPayload{0xC6, 0x3E, 0x0D, 0x00, 0x00};

std::vector<uint8_t> hvcC_with_sei(const std::vector<uint8_t>& sei_nal) {
  std::vector<uint8_t> b(22, 0);
  b[0] = 1;
  b.push_back(1);     // one array
  b.push_back(0xA7);  // complete, prefix SEI (39)
  b.push_back(0);
  b.push_back(1);
  b.push_back(0);
  b.push_back(static_cast<uint8_t>(sei_nal.size()));
  b.insert(b.end(), sei_nal.begin(), sei_nal.end());
  return b;
}

}  // namespace

TEST_CASE("Depth representation SEI: flags, type and the float elements") {
  auto info = parse_depth_representation_sei(kPayload.data(), kPayload.size());
  REQUIRE(info);
  CHECK(info->has_z_near == 1);
  CHECK(info->has_z_far == 1);
  CHECK(info->has_d_min == 0);
  CHECK(info->has_d_max == 0);
  CHECK(info->depth_representation_type == orvi_depth_representation_type_uniform_Z);
  CHECK(info->z_near == 1.5);
  CHECK(info->z_far == -2.0);

  // Cut short, it is refused.
  CHECK_FALSE(parse_depth_representation_sei(kPayload.data(), 2));
}

TEST_CASE("Depth representation SEI is found among the hvcC NAL units") {
  // An SEI of another type (1 byte), then the depth message, then the
  // trailing bits.
  std::vector<uint8_t> nal{0x4E, 0x01, 0x05, 0x01, 0xAA, 0xB1, 0x05};
  nal.insert(nal.end(), kPayload.begin(), kPayload.end());
  nal.push_back(0x80);
  auto info = depth_representation_from_hvcC(hvcC_with_sei(nal));
  REQUIRE(info);
  CHECK(info->z_near == 1.5);

  // Without the message, or with a payload size beyond the NAL unit, none.
  CHECK_FALSE(depth_representation_from_hvcC(hvcC_with_sei({0x4E, 0x01, 0x05, 0x01, 0xAA, 0x80})));
  CHECK_FALSE(depth_representation_from_hvcC(hvcC_with_sei({0x4E, 0x01, 0xB1, 0x40, 0xC6})));
  CHECK_FALSE(depth_representation_from_hvcC({1, 2, 3}));
}

TEST_CASE("Depth representation SEI: the nonlinear model of non-uniform disparity") {
  // z_near 1.5, non-uniform disparity (3), num_minus1 2, entries 5, 0, 255:
  // 1000 00100 | 0 0011111 00000 1 | 011 | 00110 1 000000001 00000000, padded.
  const std::vector<uint8_t> three{0x82, 0x0F, 0x82, 0xCD, 0x00, 0x80, 0x00};
  auto info = parse_depth_representation_sei(three.data(), three.size());
  REQUIRE(info);
  CHECK(info->depth_representation_type == orvi_depth_representation_type_nonuniform_disparity);
  CHECK(info->z_near == 1.5);
  CHECK(info->model == std::vector<uint8_t>{5, 0, 255});
  CHECK(info->depth_nonlinear_representation_model_size == 3);
  CHECK(info->depth_nonlinear_representation_model == nullptr);

  // One entry of 256 does not fit the record's bytes: the model is left out,
  // the rest kept.
  const std::vector<uint8_t> wide{0x82, 0x0F, 0x83, 0x00, 0x80, 0x80};
  info = parse_depth_representation_sei(wide.data(), wide.size());
  REQUIRE(info);
  CHECK(info->z_near == 1.5);
  CHECK(info->model.empty());
  CHECK(info->depth_nonlinear_representation_model_size == 0);

  // A count of about three million entries in a few bytes, and the model cut
  // short, are refused.
  const std::vector<uint8_t> huge{0x82, 0x0F, 0x82, 0x00, 0x00, 0x1F, 0xFF, 0xFF, 0xFF};
  CHECK_FALSE(parse_depth_representation_sei(huge.data(), huge.size()));
  CHECK_FALSE(parse_depth_representation_sei(three.data(), 4));
}
