/*
 * Reads just enough of an AV1 stream to describe it in an image file. read_av1_obu() splits off
 * one OBU and checks that it lies inside the buffer; the sequence header parser and the temporal
 * unit walk rely on that check when they touch the payload. The parser takes its fields strictly
 * in bit order into an Av1SequenceHeader, which then supplies the av1C fields and tells the walk
 * which form the frame headers have.
 */
#include "av1_sequence_header.h"

#include <string>

#include "core/bitstream.h"

namespace orvi {

namespace {

Error obu_error(const std::string& what) {
  return Error(orvi_error_Invalid_input, orvi_suberror_Unspecified, "AV1 " + what);
}

// leb128(), at most 8 bytes; false when the data ends first or the value
// does not fit 32 bits.
bool read_leb128(const uint8_t* data, size_t size, size_t* pos, uint64_t* value) {
  *value = 0;
  // Each byte gives 7 bits, lowest group first: E5 8E 26 is 101 + (14 << 7) + (38 << 14) = 624485.
  // The largest shift is 49, so eight bytes cannot overflow the 64-bit value.
  for (int i = 0; i < 8; i++) {
    if (*pos >= size) return false;
    const uint8_t byte = data[(*pos)++];
    *value |= static_cast<uint64_t>(byte & 0x7F) << (7 * i);
    if ((byte & 0x80) == 0) return *value <= 0xFFFFFFFFu;
  }
  return false;
}

}  // namespace

// obu_header and obu_size, AV1 specification, 5.3.
Result<Av1Obu> read_av1_obu(const uint8_t* data, size_t size) {
  if (data == nullptr || size < 1) return obu_error("OBU is empty");
  const uint8_t header = data[0];
  if (header & 0x80) return obu_error("OBU header has its forbidden bit set");
  Av1Obu obu;
  // 0x0A, for example, gives type 1 (sequence header), no extension byte and an obu_size field.
  obu.type = (header >> 3) & 0x0F;
  const bool extension = (header & 0x04) != 0;
  const bool has_size = (header & 0x02) != 0;
  size_t pos = extension ? 2 : 1;
  // Must come before the subtractions below: with pos above size, size - pos would wrap to a huge
  // length.
  if (pos > size) return obu_error("OBU ends inside its header");
  if (has_size) {
    uint64_t payload = 0;
    if (!read_leb128(data, size, &pos, &payload)) return obu_error("OBU size field is broken");
    // read_leb128() never moves pos past size, so the subtraction cannot wrap, whereas a sum of
    // pos and payload could where size_t has 32 bits.
    if (payload > size - pos) return obu_error("OBU is longer than the data");
    obu.payload_size = static_cast<size_t>(payload);
  } else {
    obu.payload_size = size - pos;
  }
  obu.header_size = pos;
  return obu;
}

// The start of frame_header_obu( ) / uncompressed_header( ), AV1
// specification, 5.9.1 and 5.9.2: with a reduced still picture header every
// frame is a shown key frame; otherwise show_existing_frame, frame_type and
// show_frame come first.
Av1TemporalUnitCoding av1_temporal_unit_coding(const Av1SequenceHeader& sh, const uint8_t* data,
                                               size_t size) {
  constexpr int kKeyFrame = 0, kIntraOnlyFrame = 2;
  int frames = 0, intra_frames = 0;
  bool first_is_shown_key = false;
  size_t pos = 0;
  while (pos < size) {
    if ((data[pos] & 0x02) == 0) return {};  // no obu_size: cannot be followed
    auto obu = read_av1_obu(data + pos, size - pos);
    if (!obu) return {};
    if (obu->type == kAv1ObuFrameHeader || obu->type == kAv1ObuFrame) {
      bool key = true, shown = true;
      if (!sh.reduced_still_picture_header) {
        if (obu->payload_size == 0) return {};
        const uint8_t first = data[pos + obu->header_size];
        if (first & 0x80) return {};  // show_existing_frame: not looked into
        // Bits 6 and 5 hold frame_type and bit 4 show_frame: 0x10 is a shown key frame, 0x30 a
        // shown frame of type 1, which is not intra.
        const int frame_type = (first >> 5) & 0x03;
        key = frame_type == kKeyFrame;
        shown = (first & 0x10) != 0;
        if (key || frame_type == kIntraOnlyFrame) intra_frames++;
      } else {
        intra_frames++;
      }
      if (frames == 0) first_is_shown_key = key && shown;
      frames++;
    }
    // total_size() counts at least the header byte, so the loop moves on and ends.
    pos += obu->total_size();
  }
  Av1TemporalUnitCoding coding;
  coding.sync = frames > 0 && first_is_shown_key;
  // Without the test of frames, a unit holding no frame header would pass as intra only, 0 being
  // equal to 0.
  coding.intra_only = frames > 0 && intra_frames == frames;
  return coding;
}

// sequence_header_obu( ) with color_config( ), AV1 specification, 5.5.
Result<Av1SequenceHeader> parse_av1_sequence_header(const uint8_t* data, size_t size) {
  auto obu = read_av1_obu(data, size);
  if (!obu) return obu.error();
  if (obu->type != kAv1ObuSequenceHeader) return obu_error("OBU is no sequence header");
  BitReader br(data + obu->header_size, obu->payload_size);

  Av1SequenceHeader sh;
  sh.seq_profile = br.get_bits8(3);
  if (sh.seq_profile > 2) return obu_error("sequence header of an unknown profile");
  sh.still_picture = br.get_flag();
  sh.reduced_still_picture_header = br.get_flag();
  if (sh.reduced_still_picture_header) {
    sh.seq_level_idx_0 = br.get_bits8(5);
  } else {
    bool decoder_model_info_present = false;
    int buffer_delay_length = 0;
    if (br.get_flag()) {  // timing_info_present_flag
      br.skip_bits(64);   // num_units_in_display_tick, time_scale
      if (br.get_flag()) {
        int ticks = 0;
        if (!br.get_uvlc(&ticks)) return obu_error("sequence header is cut short");
      }
      decoder_model_info_present = br.get_flag();
      if (decoder_model_info_present) {
        buffer_delay_length = br.get_bits_fast(5) + 1;
        br.skip_bits(32 + 5 + 5);
      }
    }
    const bool initial_display_delay_present = br.get_flag();
    const int operating_points = br.get_bits_fast(5) + 1;
    // The count is stored less one, so the loop runs at least once and point 0 fills in level and
    // tier. Later points are read just to get past them.
    for (int i = 0; i < operating_points; i++) {
      br.skip_bits(12);  // operating_point_idc
      const uint8_t level = br.get_bits8(5);
      // The tier bit exists only for levels above 7; reading it for a lower one would shift the
      // later fields by a bit.
      const uint8_t tier = level > 7 ? br.get_bits8(1) : 0;
      if (i == 0) {
        sh.seq_level_idx_0 = level;
        sh.seq_tier_0 = tier;
      }
      if (decoder_model_info_present && br.get_flag()) {
        br.skip_bits(2 * buffer_delay_length + 1);
      }
      if (initial_display_delay_present && br.get_flag()) br.skip_bits(4);
    }
  }

  // The field lengths and the sizes are both stored less one: 1920 can be sent as 10 (for 11 bits)
  // and then 1919. With at most 16 bits, a size reaches 65536.
  const int width_bits = br.get_bits_fast(4) + 1;
  const int height_bits = br.get_bits_fast(4) + 1;
  sh.max_frame_width = br.get_bits32(width_bits) + 1;
  sh.max_frame_height = br.get_bits32(height_bits) + 1;
  bool frame_id_numbers_present = false;
  if (!sh.reduced_still_picture_header) frame_id_numbers_present = br.get_flag();
  if (frame_id_numbers_present) br.skip_bits(4 + 3);
  br.skip_bits(3);  // use_128x128_superblock, enable_filter_intra, enable_intra_edge_filter
  if (!sh.reduced_still_picture_header) {
    br.skip_bits(4);  // interintra, masked compound, warped motion, dual filter
    const bool enable_order_hint = br.get_flag();
    if (enable_order_hint) br.skip_bits(2);  // jnt_comp, ref_frame_mvs
    // 2 leaves the choice to each frame and is what a set flag selects. With 0 the integer motion
    // vector fields are absent.
    int force_screen_content_tools = 2;
    if (!br.get_flag()) force_screen_content_tools = br.get_bits_fast(1);
    if (force_screen_content_tools > 0) {
      if (!br.get_flag()) br.skip_bits(1);  // seq_force_integer_mv
    }
    if (enable_order_hint) br.skip_bits(3);
  }
  br.skip_bits(3);  // superres, cdef, restoration

  // color_config( )
  sh.high_bitdepth = br.get_flag();
  // twelve_bit is present only in profile 2 with high bit depth, and mono_chrome only in profiles
  // 0 and 2.
  if (sh.seq_profile == 2 && sh.high_bitdepth) sh.twelve_bit = br.get_flag();
  if (sh.seq_profile != 1) sh.mono_chrome = br.get_flag();
  sh.color_description_present = br.get_flag();
  if (sh.color_description_present) {
    sh.color_primaries = br.get_bits8(8);
    sh.transfer_characteristics = br.get_bits8(8);
    sh.matrix_coefficients = br.get_bits8(8);
  }
  if (sh.mono_chrome) {
    sh.color_range = br.get_flag();
    sh.subsampling_x = sh.subsampling_y = 1;
    sh.chroma_sample_position = 0;
  } else if (sh.color_primaries == 1 && sh.transfer_characteristics == 13 &&
             sh.matrix_coefficients == 0) {
    // sRGB with the identity matrix implies full range 4:4:4, so the stream has no range bit here.
    // Without a colour description the three values stay 2 and this branch is not taken.
    sh.color_range = true;
    sh.subsampling_x = sh.subsampling_y = 0;
  } else {
    sh.color_range = br.get_flag();
    if (sh.seq_profile == 0) {
      sh.subsampling_x = sh.subsampling_y = 1;
    } else if (sh.seq_profile == 1) {
      sh.subsampling_x = sh.subsampling_y = 0;
    } else if (sh.bit_depth() == 12) {
      sh.subsampling_x = br.get_bits8(1);
      // Only 12-bit streams of profile 2 send their subsampling: bit 0 is 4:4:4, bits 10 are 4:2:2
      // and bits 11 are 4:2:0.
      sh.subsampling_y = sh.subsampling_x ? br.get_bits8(1) : 0;
    } else {
      sh.subsampling_x = 1;
      sh.subsampling_y = 0;
    }
    if (sh.subsampling_x && sh.subsampling_y) sh.chroma_sample_position = br.get_bits8(2);
  }

  // Most reads above are not checked one by one, so this test has to stay after the last of them
  // to keep a truncated header from being returned.
  if (br.overrun()) return obu_error("sequence header is cut short");
  return sh;
}

// Frame size and colour description are not passed on. The parser skips the display delays without
// keeping them, so the presentation delay is marked absent.
void set_av1C_configuration_from_sequence_header(const Av1SequenceHeader& sh,
                                                 Box_av1C::configuration* c) {
  c->seq_profile = sh.seq_profile;
  c->seq_level_idx_0 = sh.seq_level_idx_0;
  c->seq_tier_0 = sh.seq_tier_0;
  c->high_bitdepth = sh.high_bitdepth;
  c->twelve_bit = sh.twelve_bit;
  c->monochrome = sh.mono_chrome;
  c->chroma_subsampling_x = sh.subsampling_x;
  c->chroma_subsampling_y = sh.subsampling_y;
  c->chroma_sample_position = sh.chroma_sample_position;
  c->initial_presentation_delay_present = false;
}

}  // namespace orvi
