// What the AV1 plug-in tests share: the modules, an OBU walker of their own,
// and the aomenc / dav1d commands.
#ifndef ORVI_TESTS_CODECS_AV1_TEST_SUPPORT_H
#define ORVI_TESTS_CODECS_AV1_TEST_SUPPORT_H

#include <cstdint>
#include <string>
#include <vector>

#include "plugin_harness.h"

namespace av1_test {

using plugin_harness::Bytes;

// The module's record; throws when the module does not load.
const orvi_decoder_plugin* dav1d_decoder();
const orvi_decoder_plugin* aom_decoder();
const orvi_encoder_plugin* aom_encoder();

struct TestObu {
  int type;
  Bytes bytes;  // the whole OBU, header and size field included
};

// The OBUs of a low-overhead stream, each with a size field. Empty when the
// stream is not of that form.
std::vector<TestObu> split_obus(const Bytes& stream);

// Configuration and item data as the core pushes them: the sequence header
// OBU, then every OBU but temporal delimiters (the sequence header again
// among them).
struct ItemData {
  Bytes config;
  Bytes data;
};
ItemData item_from_stream(const Bytes& stream);

// A section 5 stream of one temporal unit: a temporal delimiter, then the
// given OBUs.
Bytes stream_from_obus(const Bytes& obus);

// Codes the picture with aomenc (one frame, section 5 OBUs); `extra` holds
// further options.
Bytes aomenc(const orvi_image* picture, const std::string& extra);

// Decodes a section 5 stream with the dav1d command; null when it fails.
plugin_harness::Image dav1d_cli(const Bytes& stream, int width, int height, orvi_chroma chroma,
                                int depth);

// Bits written most significant first.
class BitWriter {
 public:
  void put(uint32_t value, int bits) {
    for (int i = bits - 1; i >= 0; i--) {
      if (m_bit == 0) m_bytes.push_back(0);
      if ((value >> i) & 1) m_bytes.back() |= static_cast<uint8_t>(0x80 >> m_bit);
      m_bit = (m_bit + 1) % 8;
    }
  }
  // Trailing bits: a one, then zeros to the byte boundary.
  Bytes finish() {
    put(1, 1);
    while (m_bit != 0) put(0, 1);
    return m_bytes;
  }

 private:
  Bytes m_bytes;
  int m_bit = 0;
};

// A unique file name in the test's temporary directory.
std::string temp_file(const std::string& suffix);

}  // namespace av1_test

#endif
