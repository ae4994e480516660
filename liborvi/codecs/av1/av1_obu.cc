/*
 * Walks a buffer of AV1 OBUs by byte offset, and separately reads the leading fields of a sequence
 * header bit by bit. The splitter records where an OBU's payload starts and how long it is, which
 * is the range the header parser expects, without header or size field. The parser must consume
 * even fields it has no use for, because a later field's position depends on them. The functions
 * keep no state between calls; the two readers report failure as false with a message in *error.
 */
#include "av1_obu.h"

#include "rbsp_reader.h"

namespace orvi_av1 {

namespace {

using orvi_plugin::BitReader;

// Unsigned LEB128 of at most 8 bytes whose value fits 32 bits. False when it
// runs past `size` or is too long.
bool read_leb128(const uint8_t* data, size_t size, size_t* pos, uint64_t* value) {
  // Seven value bits per byte, lowest group first: 0xE5 0x8E 0x26 gives 101 + (14 << 7) + (38 <<
  // 14) = 624485. *pos moves on even when the read fails.
  uint64_t v = 0;
  for (int i = 0; i < 8; i++) {
    if (*pos >= size) return false;
    const uint8_t byte = data[(*pos)++];
    v |= static_cast<uint64_t>(byte & 0x7f) << (7 * i);
    if ((byte & 0x80) == 0) {
      *value = v;
      return v <= UINT32_MAX;
    }
  }
  return false;
}

}  // namespace

bool split_obus(const uint8_t* data, size_t size, std::vector<Obu>* out, std::string* error) {
  // A failure later on leaves the OBUs split before it in the list.
  out->clear();
  size_t pos = 0;
  while (pos < size) {
    Obu obu;
    obu.offset = pos;
    const uint8_t header = data[pos];
    if (header & 0x80) {
      *error = "AV1 OBU at byte " + std::to_string(pos) + " has its forbidden bit set";
      return false;
    }
    obu.type = (header >> 3) & 0x0f;
    const bool extension = (header & 0x04) != 0;
    obu.has_size_field = (header & 0x02) != 0;
    obu.header_size = extension ? 2 : 1;
    // The loop condition keeps pos below size, so this can only fail for a missing extension byte.
    if (size - pos < obu.header_size) {
      *error = "AV1 data ends inside an OBU header";
      return false;
    }
    pos += obu.header_size;
    uint64_t payload = 0;
    if (obu.has_size_field) {
      if (!read_leb128(data, size, &pos, &payload)) {
        *error =
            "AV1 OBU at byte " + std::to_string(obu.offset) + " has a truncated or invalid size";
        return false;
      }
      // Comparing with the remainder, instead of adding payload to pos, cannot overflow, and it
      // makes the cast to size_t below lossless.
      if (payload > size - pos) {
        *error = "AV1 OBU at byte " + std::to_string(obu.offset) + " claims " +
                 std::to_string(payload) + " bytes, but only " + std::to_string(size - pos) +
                 " are left";
        return false;
      }
    } else {
      payload = size - pos;
    }
    obu.payload_offset = pos;
    obu.payload_size = static_cast<size_t>(payload);
    pos += obu.payload_size;
    // The bytes 0x12 0x00 at offset 0 give type 2, header_size 1, payload_offset 2, payload_size 0
    // and size 2.
    obu.size = pos - obu.offset;
    out->push_back(obu);
  }
  return true;
}

bool parse_sequence_header(const uint8_t* payload, size_t size, SequenceHeader* out,
                           std::string* error) {
  BitReader br(payload, size);
  SequenceHeader sh;
  sh.profile = static_cast<int>(br.bits(3));
  sh.still_picture = br.flag();
  sh.reduced_still_picture_header = br.flag();
  // Three bits can hold 0 to 7; the colour branches below rely on only 0, 1 and 2 getting through.
  if (sh.profile > 2) {
    *error = "AV1 sequence header of unknown profile " + std::to_string(sh.profile);
    return false;
  }
  if (sh.reduced_still_picture_header) {
    sh.level = static_cast<int>(br.bits(5));
  } else {
    const bool timing_info_present = br.flag();
    bool decoder_model_info_present = false;
    int buffer_delay_length = 0;
    if (timing_info_present) {
      br.bits(32);             // num_units_in_display_tick
      br.bits(32);             // time_scale
      if (br.flag()) br.ue();  // equal_picture_interval: num_ticks_per_picture_minus_1 (uvlc)
      decoder_model_info_present = br.flag();
      if (decoder_model_info_present) {
        // Kept, unlike its neighbours, because it sets the width (1 to 32 bits) of the two delay
        // fields of each operating point.
        buffer_delay_length = static_cast<int>(br.bits(5)) + 1;
        br.bits(32);  // num_units_in_decoding_tick
        br.bits(5);   // buffer_removal_time_length_minus_1
        br.bits(5);   // frame_presentation_time_length_minus_1
      }
    }
    const bool initial_display_delay_present = br.flag();
    const int operating_points = static_cast<int>(br.bits(5)) + 1;
    for (int i = 0; i < operating_points && !br.error(); i++) {
      br.bits(12);  // operating_point_idc
      const int level = static_cast<int>(br.bits(5));
      // The level reported is that of the first operating point; the others are read only to get
      // past them.
      if (i == 0) sh.level = level;
      if (level > 7) br.bits(1);  // seq_tier
      if (decoder_model_info_present && br.flag()) {
        br.bits(buffer_delay_length);  // decoder_buffer_delay
        br.bits(buffer_delay_length);  // encoder_buffer_delay
        br.bits(1);                    // low_delay_mode_flag
      }
      if (initial_display_delay_present && br.flag()) br.bits(4);
    }
  }
  // The size fields have a variable width of 1 to 16 bits and store the size minus one: a 4-bit
  // value of 10 means 11 bits, and 1919 in them means a width of 1920.
  const int width_bits = static_cast<int>(br.bits(4)) + 1;
  const int height_bits = static_cast<int>(br.bits(4)) + 1;
  sh.max_frame_width = br.bits(width_bits) + 1;
  sh.max_frame_height = br.bits(height_bits) + 1;
  if (!sh.reduced_still_picture_header && br.flag()) {  // frame_id_numbers_present_flag
    br.bits(4);
    br.bits(3);
  }
  br.bits(3);  // use_128x128_superblock, enable_filter_intra, enable_intra_edge_filter
  if (!sh.reduced_still_picture_header) {
    br.bits(4);  // interintra, masked compound, warped motion, dual filter
    const bool enable_order_hint = br.flag();
    if (enable_order_hint) br.bits(2);  // jnt_comp, ref_frame_mvs
    // A set flag keeps the 2 and no further bit follows; a clear flag is followed by one bit
    // holding 0 or 1. Only a value above 0 brings the integer_mv flag, which in turn has an extra
    // bit when clear.
    int force_screen_content_tools = 2;
    if (!br.flag()) force_screen_content_tools = static_cast<int>(br.bits(1));
    if (force_screen_content_tools > 0 && !br.flag()) br.bits(1);  // seq_force_integer_mv
    if (enable_order_hint) br.bits(3);
  }
  br.bits(3);  // enable_superres, enable_cdef, enable_restoration

  // Colour configuration.
  const bool high_bitdepth = br.flag();
  if (sh.profile == 2 && high_bitdepth) {
    sh.bit_depth = br.flag() ? 12 : 10;
  } else {
    sh.bit_depth = high_bitdepth ? 10 : 8;
  }
  // Profile 1 carries no monochrome bit, so reading one would shift the fields after it.
  sh.monochrome = sh.profile == 1 ? false : br.flag();
  int primaries = 2, transfer = 2, matrix = 2;
  if (br.flag()) {
    primaries = static_cast<int>(br.bits(8));
    transfer = static_cast<int>(br.bits(8));
    matrix = static_cast<int>(br.bits(8));
  }
  if (sh.monochrome) {
    sh.subsampling_x = sh.subsampling_y = 1;
  } else if (primaries == 1 && transfer == 13 && matrix == 0) {
    sh.subsampling_x = sh.subsampling_y = 0;
  } else {
    br.bits(1);  // color_range
    if (sh.profile == 0) {
      sh.subsampling_x = sh.subsampling_y = 1;
    } else if (sh.profile == 1) {
      sh.subsampling_x = sh.subsampling_y = 0;
    } else if (sh.bit_depth == 12) {
      // The vertical bit is present only when the horizontal one is 1, so the outcomes are 4:4:4,
      // 4:2:2 and 4:2:0.
      sh.subsampling_x = static_cast<int>(br.bits(1));
      sh.subsampling_y = sh.subsampling_x ? static_cast<int>(br.bits(1)) : 0;
    } else {
      sh.subsampling_x = 1;
      sh.subsampling_y = 0;
    }
  }
  // The reads above are not checked one by one; this test must come before *out is written, so
  // that a truncated header leaves the caller's struct untouched.
  if (br.error()) {
    *error = "AV1 sequence header is truncated";
    return false;
  }
  *out = sh;
  return true;
}

void write_leb128(uint64_t value, std::vector<uint8_t>* out) {
  // 300 is written as 0xAC 0x02, and 0 still produces one byte, 0x00.
  for (int i = 0; i < 8; i++) {
    uint8_t byte = value & 0x7f;
    value >>= 7;
    if (value != 0 && i < 7) byte |= 0x80;
    out->push_back(byte);
    if ((byte & 0x80) == 0) break;
  }
}

}  // namespace orvi_av1
