/*
 * Strips the emulation prevention bytes from a NAL unit payload and reads fields from the result
 * bit by bit; the reader's error flag stays set, so a caller can test it once after many reads.
 */
#include "rbsp_reader.h"

namespace orvi_plugin {

std::vector<uint8_t> remove_emulation_prevention(const uint8_t* data, size_t size) {
  std::vector<uint8_t> out;
  out.reserve(size);
  int zeros = 0;
  for (size_t i = 0; i < size; i++) {
    if (zeros >= 2 && data[i] == 3) {
      zeros = 0;
      continue;
    }
    zeros = data[i] == 0 ? zeros + 1 : 0;
    out.push_back(data[i]);
  }
  return out;
}

uint32_t BitReader::bits(int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; i++) {
    if (m_pos >= m_size * 8) {
      m_error = true;
      return 0;
    }
    v = (v << 1) | ((m_data[m_pos / 8] >> (7 - m_pos % 8)) & 1u);
    m_pos++;
  }
  return v;
}

// The code 00101 has two zeros, then bits(2) = 1, so the value is (4 - 1) + 1 = 4; se() turns 3
// into 2 and 4 into -2.
uint32_t BitReader::ue() {
  int zeros = 0;
  while (bits(1) == 0) {
    if (m_error || ++zeros > 31) {
      m_error = true;
      return 0;
    }
  }
  if (zeros == 0) return 0;
  // At most (2^31 - 1) + (2^31 - 1): fits 32 bits.
  return static_cast<uint32_t>((uint64_t{1} << zeros) - 1 + bits(zeros));
}

int64_t BitReader::se() {
  const uint32_t k = ue();
  return (k & 1) ? static_cast<int64_t>((uint64_t{k} + 1) / 2) : -static_cast<int64_t>(k / 2);
}

}  // namespace orvi_plugin
