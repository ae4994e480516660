/*
 * AV1 OBU reading shared by the AV1 plug-in modules: splitting a buffer of
 * low-overhead OBUs (each with its size field) and reading the fields of a
 * sequence header that bound the picture: size, depth and chroma.
 *
 * Every length is checked against the bytes that are left; nothing here
 * allocates more than the list of OBUs it returns.
 */
#ifndef ORVI_CODECS_AV1_OBU_H
#define ORVI_CODECS_AV1_OBU_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace orvi_av1 {

enum ObuType : uint8_t {
  kObuSequenceHeader = 1,
  kObuTemporalDelimiter = 2,
  kObuFrameHeader = 3,
  kObuTileGroup = 4,
  kObuMetadata = 5,
  kObuFrame = 6,
  kObuRedundantFrameHeader = 7,
  kObuTileList = 8,
  kObuPadding = 15
};

struct Obu {
  uint8_t type = 0;
  bool has_size_field = false;
  size_t offset = 0;          // first byte of the OBU header
  size_t size = 0;            // header, size field and payload
  size_t header_size = 0;     // 1 or 2 bytes (with the extension byte)
  size_t payload_offset = 0;  // first byte after the size field
  size_t payload_size = 0;
};

// Splits `size` bytes into OBUs. An OBU without a size field extends to the
// end of the data, so it can only be the last one. False, with *error set,
// when an OBU header or size does not fit, or the forbidden bit is set.
bool split_obus(const uint8_t* data, size_t size, std::vector<Obu>* out, std::string* error);

struct SequenceHeader {
  int profile = 0;
  bool still_picture = false;
  bool reduced_still_picture_header = false;
  int level = 0;
  uint32_t max_frame_width = 0;
  uint32_t max_frame_height = 0;
  int bit_depth = 8;
  bool monochrome = false;
  int subsampling_x = 1;
  int subsampling_y = 1;
};

// Reads a sequence header OBU's payload up to its colour configuration.
bool parse_sequence_header(const uint8_t* payload, size_t size, SequenceHeader* out,
                           std::string* error);

// Appends `value` as unsigned LEB128 (at most 8 bytes).
void write_leb128(uint64_t value, std::vector<uint8_t>* out);

}  // namespace orvi_av1

#endif
