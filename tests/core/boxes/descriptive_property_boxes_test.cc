/*
 * Checks the boxes that describe an image, its timing or its camera, by reading hand-built bytes,
 * comparing the public fields and writing the box back. Field values are mostly distinct, so that
 * swapped fields or a wrong byte order change the result. The two camera boxes go further: their
 * stored numbers are converted to absolute values or a rotation matrix, which are compared within
 * 1e-9 because they are floating point. Most tests end with an input that has to be refused.
 */
#include "core/boxes/descriptive_property_boxes.h"

#include <catch2/catch_test_macros.hpp>
#include <catch2/matchers/catch_matchers_floating_point.hpp>

#include "core/boxes/box_bytes.h"

using namespace orvi;
using namespace box_bytes;
using Catch::Matchers::WithinAbs;

namespace {

// The box written by the library, byte for byte.
Bytes written(const Box& b) {
  // REQUIRE ends the test case when writing fails, so the result is never dereferenced without a
  // value.
  auto bytes = b.serialize();
  REQUIRE(bytes.ok());
  return *bytes;
}

}  // namespace

// The texts follow each other without lengths, so the NUL alone separates them. The empty
// description is a lone NUL, and losing it would shift the tags into its place.
TEST_CASE("udes: four NUL-terminated texts") {
  Bytes bytes = fullbox("udes", 0, 0, cat({str("en"), str("n"), str(""), str("a,b")}));
  auto udes = parse_as<Box_udes>(bytes);
  CHECK(udes->lang == "en");
  CHECK(udes->name == "n");
  CHECK(udes->description.empty());
  CHECK(udes->tags == "a,b");
  CHECK(written(*udes) == bytes);
  // A text without its terminator is an error.
  CHECK(parse_error(fullbox("udes", 0, 0, Bytes{'e', 'n'})));
}

TEST_CASE("taic and itai: field widths and bit positions") {
  // Each byte of the 64-bit value is different, which exposes any mistake in byte order. The -5
  // checks that the drift rate is read as signed, and the last byte, 0xC0, holds the clock type in
  // its top two bits, binary 11, so 3.
  Bytes taic = fullbox(
      "taic", 0, 0,
      cat({be64(0x0102030405060708), be32(1000), be32(static_cast<uint32_t>(-5)), Bytes{0xC0}}));
  auto clock = parse_as<Box_taic>(taic);
  CHECK(clock->time_uncertainty == 0x0102030405060708);
  CHECK(clock->clock_resolution == 1000);
  CHECK(clock->clock_drift_rate == -5);
  CHECK(clock->clock_type == 3);
  CHECK(written(*clock) == taic);

  // The status bits sit at the top of the last byte. 0xA0 is binary 10100000: bit 7 sets
  // synchronized, bit 6 leaves the failure mark clear and bit 5 sets modified.
  Bytes itai = fullbox("itai", 0, 0, cat({be64(1234567890), Bytes{0xA0}}));
  auto stamp = parse_as<Box_itai>(itai);
  CHECK(stamp->tai_timestamp == 1234567890);
  CHECK(stamp->synchronization_state);
  CHECK_FALSE(stamp->timestamp_generation_failure);
  CHECK(stamp->timestamp_is_modified);
  CHECK(written(*stamp) == itai);

  // The first box ends after the timestamp and lacks its status byte. The second is complete but
  // has version 1, which is refused.
  CHECK(parse_error(fullbox("itai", 0, 0, be64(1))));
  CHECK(parse_error(fullbox("taic", 1, 0, cat({be64(0), be32(0), be32(0), Bytes{0}}))));
}

// These are built with box and not fullbox: they have no version or flags, so the first field
// follows the 8-byte header directly.
TEST_CASE("pasp, clli, mdcv: plain boxes of fixed fields") {
  Bytes pasp = box("pasp", cat({be32(4), be32(3)}));
  auto p = parse_as<Box_pasp>(pasp);
  CHECK(p->h_spacing == 4);
  CHECK(p->v_spacing == 3);
  CHECK(written(*p) == pasp);

  Bytes clli = box("clli", cat({be16(1000), be16(400)}));
  auto c = parse_as<Box_clli>(clli);
  CHECK(c->clli.max_content_light_level == 1000);
  CHECK(c->clli.max_pic_average_light_level == 400);
  CHECK(written(*c) == clli);

  // The primaries are stored as x, y pairs and not as three x followed by three y. Values 1 to 6
  // therefore land as x0, y0, x1, y1, x2, y2, which makes x[2] equal to 5.
  Bytes mdcv = box("mdcv", cat({be16(1), be16(2), be16(3), be16(4), be16(5), be16(6), be16(7),
                                be16(8), be32(0xFFFFFFFF), be32(9)}));
  auto m = parse_as<Box_mdcv>(mdcv);
  CHECK(m->mdcv.display_primaries_x[0] == 1);
  CHECK(m->mdcv.display_primaries_y[0] == 2);
  CHECK(m->mdcv.display_primaries_x[2] == 5);
  CHECK(m->mdcv.display_primaries_y[2] == 6);
  CHECK(m->mdcv.white_point_x == 7);
  CHECK(m->mdcv.white_point_y == 8);
  CHECK(m->mdcv.max_display_mastering_luminance == 0xFFFFFFFF);
  CHECK(m->mdcv.min_display_mastering_luminance == 9);
  CHECK(written(*m) == mdcv);
  // The fields take 8 * 2 + 2 * 4 = 24 bytes, and only four are present.
  CHECK(parse_error(box("mdcv", be32(0))));
}

// The flags hold more than switches. In 0x040801, bit 0 selects the full form, the next byte,
// 0x08, is the shift of the fixed-point values and the byte above, 0x04, is the shift of the skew.
TEST_CASE("cmin: fixed-point values relative to the image size") {
  // Shift 8, skew shift 4, full matrix: fx 2.0, ppx 0.5, ppy 0.25, fy 1.0,
  // skew -0.5.
  Bytes full =
      fullbox("cmin", 0, 0x040801,
              cat({be32(512), be32(128), be32(64), be32(256), be32(static_cast<uint32_t>(-8))}));
  auto cmin = parse_as<Box_cmin>(full);
  // x values scale with the width and y values with the height: 512 / 256 * 100 = 200 and 64 / 256
  // * 50 = 12.5. The skew is only shifted, -8 / 16 = -0.5, and not multiplied by the image size.
  auto m = cmin->to_absolute(100, 50);
  CHECK_THAT(m.focal_length_x, WithinAbs(200, 1e-9));
  CHECK_THAT(m.principal_point_x, WithinAbs(50, 1e-9));
  CHECK_THAT(m.principal_point_y, WithinAbs(12.5, 1e-9));
  CHECK_THAT(m.focal_length_y, WithinAbs(50, 1e-9));
  CHECK_THAT(m.skew, WithinAbs(-0.5, 1e-9));
  CHECK(written(*cmin) == full);

  // Without flag bit 0: focal length y equals x, no skew.
  auto short_form = parse_as<Box_cmin>(fullbox("cmin", 0, 0, cat({be32(2), be32(1), be32(1)})));
  m = short_form->to_absolute(10, 20);
  // The relative value is shared, not the result. The stored 2 is multiplied by the height 20 and
  // gives 40, while x would be 2 * 10 = 20.
  CHECK_THAT(m.focal_length_y, WithinAbs(40, 1e-9));
  CHECK_THAT(m.skew, WithinAbs(0, 1e-9));
}

// Flag bits decide which fields are present. Bits 0x01 and 0x04 bring x and z, 0x08 the rotation
// and 0x20 the world ID. Bit 0x02 is clear, so y takes no bytes and reads as 0.
TEST_CASE("cmex: optional fields by flags, quaternion and Euler forms") {
  // Position x and z, 16-bit quaternion of 180 degrees about x, world id.
  Bytes q = fullbox(
      "cmex", 0, 0x01 | 0x04 | 0x08 | 0x20,
      cat({be32(static_cast<uint32_t>(-7)), be32(9), be16(0x4000), be16(0), be16(0), be32(42)}));
  auto cmex = parse_as<Box_cmex>(q);
  CHECK(cmex->pos_x == -7);
  CHECK(cmex->pos_y == 0);
  CHECK(cmex->pos_z == 9);
  CHECK(cmex->world_coordinate_system_id == 42);
  // Only x, y and z of the quaternion are stored. 0x4000 is 1.0 in units of 1 / 2^14, so the
  // remaining part w is sqrt(1 - 1) = 0, a half turn about x.
  auto r = cmex->rotation_matrix();
  const double rx180[9] = {1, 0, 0, 0, -1, 0, 0, 0, -1};
  for (int i = 0; i < 9; i++) CHECK_THAT(r[i], WithinAbs(rx180[i], 1e-9));
  CHECK(written(*cmex) == q);

  // Version 1: roll of 180 degrees gives the same matrix.
  Bytes e = fullbox("cmex", 1, 0x08, cat({be32(0), be32(0), be32(180u << 16)}));
  auto euler = parse_as<Box_cmex>(e);
  r = euler->rotation_matrix();
  for (int i = 0; i < 9; i++) CHECK_THAT(r[i], WithinAbs(rx180[i], 1e-9));
  CHECK(written(*euler) == e);

  // A quaternion longer than 1 is refused.
  CHECK(parse_error(fullbox("cmex", 0, 0x08, cat({be16(0x4000), be16(0x4000), be16(0)}))));
}
