// Reading the fields of a parameter set or sequence header: a bit reader,
// most significant bit first, with Exp-Golomb codes, and the removal of the
// emulation prevention bytes of an HEVC or AVC NAL unit payload.
#ifndef ORVI_CODECS_COMMON_RBSP_READER_H
#define ORVI_CODECS_COMMON_RBSP_READER_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orvi_plugin {

// The payload with each emulation prevention byte (the 03 of 00 00 03)
// removed.
std::vector<uint8_t> remove_emulation_prevention(const uint8_t* data, size_t size);

// Reads bits most significant first. A read past the end sets the error
// flag and yields 0; so does an Exp-Golomb code out of range.
class BitReader {
 public:
  BitReader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}

  // n <= 32 bits.
  uint32_t bits(int n);
  bool flag() { return bits(1) != 0; }
  void skip(int n) {
    for (int i = 0; i < n; i++) bits(1);
  }

  // Unsigned Exp-Golomb code (of at most 31 leading zeros, so up to
  // 2^32 - 2); AV1's uvlc() is coded alike.
  uint32_t ue();
  // Signed Exp-Golomb code.
  int64_t se();

  bool error() const { return m_error; }

 private:
  const uint8_t* m_data;
  size_t m_size;
  size_t m_pos = 0;
  bool m_error = false;
};

}  // namespace orvi_plugin

#endif
