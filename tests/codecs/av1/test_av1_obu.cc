// The OBU reader the AV1 modules share: sequence headers in the forms
// aomenc does not write (decoder model, several operating points, 12-bit
// 4:2:2), and the copy of 8-bit samples that libaom hands in 16-bit
// containers.
#include <catch2/catch_test_macros.hpp>
#include <cstring>

#include "av1_image.h"
#include "av1_obu.h"
#include "av1_test_support.h"

using av1_test::BitWriter;
using av1_test::Bytes;

namespace {

// A full sequence header: timing info with a decoder model, two operating
// points (one of level > 7 with its tier bit, each with decoder model
// parameters and an initial display delay), frame ids, order hints, and a
// colour configuration of profile 2.
Bytes full_sequence_header(int profile, bool twelve_bit, bool mono, int ssx, int ssy) {
  BitWriter w;
  w.put(profile, 3);
  w.put(0, 1);  // still_picture
  w.put(0, 1);  // reduced_still_picture_header
  w.put(1, 1);  // timing_info_present_flag
  w.put(1001, 32);
  w.put(60000, 32);
  w.put(1, 1);        // equal_picture_interval
  w.put(0b00101, 5);  // uvlc: two leading zeros, then 101 -> 4 + 1 = 5
  w.put(1, 1);        // decoder_model_info_present_flag
  w.put(9, 5);        // buffer_delay_length_minus_1: 10 bits
  w.put(1001, 32);    // num_units_in_decoding_tick
  w.put(3, 5);        // buffer_removal_time_length_minus_1
  w.put(4, 5);        // frame_presentation_time_length_minus_1
  w.put(1, 1);        // initial_display_delay_present_flag
  w.put(1, 5);        // operating_points_cnt_minus_1: two points
  for (int i = 0; i < 2; i++) {
    w.put(i == 0 ? 0x103 : 0x101, 12);  // operating_point_idc
    w.put(i == 0 ? 12 : 4, 5);          // seq_level_idx
    if (i == 0) w.put(1, 1);            // seq_tier
    w.put(1, 1);                        // decoder_model_present_for_this_op
    w.put(500, 10);                     // decoder_buffer_delay
    w.put(300, 10);                     // encoder_buffer_delay
    w.put(0, 1);                        // low_delay_mode_flag
    w.put(1, 1);                        // initial_display_delay_present_for_this_op
    w.put(9, 4);
  }
  w.put(12, 4);  // frame_width_bits_minus_1: 13 bits
  w.put(11, 4);  // frame_height_bits_minus_1: 12 bits
  w.put(5999, 13);
  w.put(3999, 12);
  w.put(1, 1);  // frame_id_numbers_present_flag
  w.put(5, 4);
  w.put(2, 3);
  w.put(0b111, 3);   // 128x128, filter intra, intra edge
  w.put(0b1111, 4);  // interintra, masked, warped, dual filter
  w.put(1, 1);       // enable_order_hint
  w.put(0b11, 2);    // jnt_comp, ref_frame_mvs
  w.put(0, 1);       // seq_choose_screen_content_tools
  w.put(1, 1);       // seq_force_screen_content_tools
  w.put(0, 1);       // seq_choose_integer_mv
  w.put(1, 1);       // seq_force_integer_mv
  w.put(6, 3);       // order_hint_bits_minus_1
  w.put(0b101, 3);   // superres, cdef, restoration
  w.put(1, 1);       // high_bitdepth
  if (profile == 2) w.put(twelve_bit ? 1 : 0, 1);
  if (profile != 1) w.put(mono ? 1 : 0, 1);
  w.put(1, 1);  // color_description_present_flag
  w.put(9, 8);
  w.put(16, 8);
  w.put(9, 8);
  w.put(0, 1);  // color_range
  if (!mono && profile == 2 && twelve_bit) {
    w.put(ssx, 1);
    if (ssx) w.put(ssy, 1);
  }
  if (!mono && ssx && ssy) w.put(0, 2);
  w.put(0, 1);  // separate_uv_delta_q
  w.put(0, 1);  // film_grain_params_present
  return w.finish();
}

}  // namespace

TEST_CASE("AV1 sequence headers in full form", "[av1][obu]") {
  struct Case {
    int profile;
    bool twelve_bit, mono;
    int ssx, ssy;
    int depth;
  };
  const Case cases[] = {
      {0, false, false, 1, 1, 10}, {0, false, true, 1, 1, 10}, {1, false, false, 0, 0, 10},
      {2, false, false, 1, 0, 10}, {2, true, false, 1, 0, 12}, {2, true, false, 0, 0, 12},
      {2, true, false, 1, 1, 12},
  };
  for (const Case& c : cases) {
    INFO("profile " << c.profile << " depth " << c.depth << " mono " << c.mono << " ss " << c.ssx
                    << c.ssy);
    const Bytes payload = full_sequence_header(c.profile, c.twelve_bit, c.mono, c.ssx, c.ssy);
    orvi_av1::SequenceHeader sh;
    std::string error;
    REQUIRE(orvi_av1::parse_sequence_header(payload.data(), payload.size(), &sh, &error));
    CHECK(sh.profile == c.profile);
    CHECK(sh.level == 12);
    CHECK(sh.max_frame_width == 6000);
    CHECK(sh.max_frame_height == 4000);
    CHECK(sh.bit_depth == c.depth);
    CHECK(sh.monochrome == c.mono);
    CHECK(sh.subsampling_x == c.ssx);
    CHECK(sh.subsampling_y == c.ssy);

    // Every prefix three bytes short or more cuts into the colour
    // configuration, and fails.
    for (size_t n = 0; n + 2 < payload.size(); n++) {
      CHECK_FALSE(orvi_av1::parse_sequence_header(payload.data(), n, &sh, &error));
    }
  }
}

TEST_CASE("AV1 OBU splitting", "[av1][obu]") {
  std::vector<orvi_av1::Obu> obus;
  std::string error;
  // A temporal delimiter, a padding OBU with an extension byte, and a last
  // OBU without a size field.
  const Bytes data = {0x12, 0x00, 0x7e, 0x00, 0x02, 0xaa, 0xbb, 0x30, 0x01, 0x02, 0x03};
  REQUIRE(orvi_av1::split_obus(data.data(), data.size(), &obus, &error));
  REQUIRE(obus.size() == 3);
  CHECK(obus[0].type == orvi_av1::kObuTemporalDelimiter);
  CHECK(obus[1].type == orvi_av1::kObuPadding);
  CHECK(obus[1].header_size == 2);
  CHECK(obus[1].payload_size == 2);
  CHECK(obus[2].type == orvi_av1::kObuFrame);
  CHECK_FALSE(obus[2].has_size_field);
  CHECK(obus[2].payload_size == 3);

  const Bytes truncated_extension = {0x7e};
  CHECK_FALSE(
      orvi_av1::split_obus(truncated_extension.data(), truncated_extension.size(), &obus, &error));
  // A size beyond 32 bits.
  const Bytes huge = {0x32, 0xff, 0xff, 0xff, 0xff, 0x7f};
  CHECK_FALSE(orvi_av1::split_obus(huge.data(), huge.size(), &obus, &error));

  Bytes leb;
  orvi_av1::write_leb128(300, &leb);
  CHECK(leb == Bytes{0xac, 0x02});
}

TEST_CASE("AV1 pictures copied from 16-bit containers", "[av1][obu]") {
  // 8-bit content in 16-bit samples, as libaom gives it on its high
  // bit-depth path: 5x3, 4:2:0, with strides wider than the rows.
  std::vector<uint16_t> y(8 * 3), u(4 * 2), v(4 * 2);
  for (size_t i = 0; i < y.size(); i++) y[i] = static_cast<uint16_t>(i * 9);
  for (size_t i = 0; i < u.size(); i++) u[i] = static_cast<uint16_t>(100 + i);
  for (size_t i = 0; i < v.size(); i++) v[i] = static_cast<uint16_t>(200 + i);
  orvi_av1::SourcePicture p;
  p.width = 5;
  p.height = 3;
  p.bit_depth = 8;
  p.bytes_per_sample = 2;
  p.planes[0] = {reinterpret_cast<const uint8_t*>(y.data()), 16};
  p.planes[1] = {reinterpret_cast<const uint8_t*>(u.data()), 8};
  p.planes[2] = {reinterpret_cast<const uint8_t*>(v.data()), 8};
  orvi_image* image = nullptr;
  REQUIRE(orvi_av1::copy_picture(p, &image).code == orvi_error_Ok);
  plugin_harness::Image owned(image);
  CHECK(orvi_image_get_bits_per_pixel_range(image, orvi_channel_Y) == 8);
  CHECK(orvi_image_get_width(image, orvi_channel_Cb) == 3);
  CHECK(orvi_image_get_height(image, orvi_channel_Cb) == 2);
  size_t stride = 0;
  const uint8_t* py = orvi_image_get_plane_readonly2(image, orvi_channel_Y, &stride);
  CHECK(py[0] == 0);
  CHECK(py[4] == 36);
  CHECK(py[2 * stride + 4] == (16 + 4) * 9);
  const uint8_t* pv = orvi_image_get_plane_readonly2(image, orvi_channel_Cr, &stride);
  CHECK(pv[stride + 2] == 206);

  p.bit_depth = 10;
  p.bytes_per_sample = 1;  // 10 bits cannot come in bytes
  CHECK(orvi_av1::copy_picture(p, &image).code != orvi_error_Ok);
}
