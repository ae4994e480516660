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

using plugin_harness::BitWriter;

// A unique file name in the test's temporary directory.
std::string temp_file(const std::string& suffix);

}  // namespace av1_test

#endif
