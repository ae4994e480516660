// NAL units of HEVC and AVC as the plug-ins pass them: each behind a 4-byte
// big-endian length (the form the library pushes into a decoder), or behind
// a start code (Annex B, the form the codec libraries take and give).
#ifndef ORVI_CODECS_COMMON_NAL_UNITS_H
#define ORVI_CODECS_COMMON_NAL_UNITS_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orvi_plugin {

inline uint32_t read_u32be(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// Where a NAL unit lies in a buffer.
struct NalSpan {
  size_t offset;
  size_t size;
};

// Walks NAL units that each follow a 4-byte big-endian length. Every length
// is checked against the bytes that are left before the unit is given out.
class LengthPrefixedUnits {
 public:
  enum Status { kUnit, kEnd, kTruncatedLength, kTruncatedUnit };

  LengthPrefixedUnits(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}

  // kUnit with *unit set (a unit may be empty); kEnd after the last unit; on
  // a truncation, left() and length() tell where it happened.
  Status next(NalSpan* unit);

  // Bytes left when the walk stopped: before the length field that does not
  // fit, or after the length whose unit does not fit.
  size_t left() const { return m_size - m_pos; }
  // The last length read.
  uint32_t length() const { return m_length; }

 private:
  const uint8_t* m_data;
  size_t m_size;
  size_t m_pos = 0;
  uint32_t m_length = 0;
};

// The length of the start code (00 00 01, or more zeros before the 01) that
// opens `nal`, or 0 when there is none.
size_t start_code_size(const uint8_t* nal, size_t size);

// Appends the unit behind the start code 00 00 00 01.
void append_annex_b(const uint8_t* nal, size_t size, std::vector<uint8_t>* out);

}  // namespace orvi_plugin

#endif
