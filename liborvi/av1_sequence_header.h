// AV1 OBUs and the sequence header: what the av1C box of an encoded image
// takes from the sequence header OBU.
#ifndef LIBORVI_AV1_SEQUENCE_HEADER_H
#define LIBORVI_AV1_SEQUENCE_HEADER_H

#include <cstddef>
#include <cstdint>

#include "core/boxes/box_av1C.h"
#include "core/error.h"

namespace orvi {

constexpr int kAv1ObuSequenceHeader = 1;
constexpr int kAv1ObuTemporalDelimiter = 2;
constexpr int kAv1ObuFrameHeader = 3;
constexpr int kAv1ObuFrame = 6;
constexpr int kAv1ObuPadding = 15;

// One OBU of a buffer: its type and where its payload lies.
struct Av1Obu {
  int type = 0;
  size_t header_size = 0;  // header, extension and obu_size field
  size_t payload_size = 0;
  size_t total_size() const { return header_size + payload_size; }
};

// The OBU at the start of the data. An OBU without obu_size field takes the
// rest of the data.
Result<Av1Obu> read_av1_obu(const uint8_t* data, size_t size);

struct Av1SequenceHeader {
  uint8_t seq_profile = 0;
  bool still_picture = false;
  bool reduced_still_picture_header = false;
  uint8_t seq_level_idx_0 = 0;
  uint8_t seq_tier_0 = 0;
  uint32_t max_frame_width = 0;
  uint32_t max_frame_height = 0;
  bool high_bitdepth = false;
  bool twelve_bit = false;
  bool mono_chrome = false;
  bool color_description_present = false;
  uint8_t color_primaries = 2, transfer_characteristics = 2, matrix_coefficients = 2;
  bool color_range = false;
  uint8_t subsampling_x = 1, subsampling_y = 1;
  uint8_t chroma_sample_position = 0;

  int bit_depth() const { return high_bitdepth ? (twelve_bit ? 12 : 10) : 8; }
};

// sequence_header_obu (AV1 specification, 5.5), from a whole OBU (header
// included).
Result<Av1SequenceHeader> parse_av1_sequence_header(const uint8_t* obu, size_t size);

// How the frames of a temporal unit (OBUs, each with its obu_size field)
// depend on other frames, from their frame headers: a sync sample begins
// with a shown key frame; it is intra only when every frame header is of a
// key frame or an intra-only frame. Data that cannot be read counts as
// neither.
struct Av1TemporalUnitCoding {
  bool sync = false;
  bool intra_only = false;
};
Av1TemporalUnitCoding av1_temporal_unit_coding(const Av1SequenceHeader& sh, const uint8_t* data,
                                               size_t size);

// The av1C fields that the sequence header determines.
void set_av1C_configuration_from_sequence_header(const Av1SequenceHeader& sh,
                                                 Box_av1C::configuration* config);

}  // namespace orvi

#endif
