/*
 * Reads NAL units stored behind four-byte big-endian lengths, measures start codes, and appends
 * units in Annex B form.
 */
#include "nal_units.h"

namespace orvi_plugin {

LengthPrefixedUnits::Status LengthPrefixedUnits::next(NalSpan* unit) {
  if (m_pos >= m_size) return kEnd;
  if (m_size - m_pos < 4) return kTruncatedLength;
  m_length = read_u32be(m_data + m_pos);
  m_pos += 4;
  // Comparing with the bytes left avoids an addition that could overflow.
  if (m_length > m_size - m_pos) return kTruncatedUnit;
  *unit = {m_pos, m_length};
  m_pos += m_length;
  return kUnit;
}

size_t start_code_size(const uint8_t* nal, size_t size) {
  size_t zeros = 0;
  while (zeros + 1 < size && nal[zeros] == 0) zeros++;
  // Bytes 0 0 0 1 0x67 give 4.
  return zeros >= 2 && nal[zeros] == 1 ? zeros + 1 : 0;
}

void append_annex_b(const uint8_t* nal, size_t size, std::vector<uint8_t>* out) {
  static constexpr uint8_t kStartCode[4] = {0, 0, 0, 1};
  out->insert(out->end(), kStartCode, kStartCode + 4);
  out->insert(out->end(), nal, nal + size);
}

}  // namespace orvi_plugin
