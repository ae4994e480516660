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
