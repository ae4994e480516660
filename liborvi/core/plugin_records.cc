#include "core/plugin_records.h"

#include <cstddef>

namespace orvi {

namespace {

template <typename Record>
struct RequiredFunction {
  const char* name;
  bool (*present)(const Record&);
};

#define ORVI_REQUIRED(Record, field)                           \
  RequiredFunction<Record> {                                   \
#field, [](const Record& r) { return r.field != nullptr; } \
  }

// One row per record version: the functions that the version adds and that
// must not be empty. A record of version N needs the functions of every row
// up to N. Slots that the core calls only when they are filled
// (set_strict_decoding, query_input_colorspace2, ...) are optional and not
// listed.
template <typename Record>
struct VersionRow {
  int version;
  RequiredFunction<Record> functions[8];  // the used ones first; the rest empty
};

using Dec = orvi_decoder_plugin;
const VersionRow<Dec> kDecoderRows[] = {
    {1,
     {ORVI_REQUIRED(Dec, does_support_format), ORVI_REQUIRED(Dec, new_decoder),
      ORVI_REQUIRED(Dec, free_decoder), ORVI_REQUIRED(Dec, push_data),
      ORVI_REQUIRED(Dec, decode_image)}},
    {2, {}},
    {3, {}},
    // Decoding with the context's limits.
    {4, {ORVI_REQUIRED(Dec, decode_next_image)}},
    // Streaming decoding of sequences: the three go together.
    {5,
     {ORVI_REQUIRED(Dec, push_data2), ORVI_REQUIRED(Dec, decode_next_image2),
      ORVI_REQUIRED(Dec, flush_data)}},
    // Thread counts and reused codec contexts: set_decoding_threads and
    // reset_decoder are called only when they are filled.
    {6, {}},
    // Layered images: select_layer is called only when it is filled; items
    // that choose a layer or operating point need it.
    {7, {}},
    // Pictures handed over: planes the decoder adds over its own memory are
    // kept as they are, the others' are copied.
    {8, {}},
};

using Enc = orvi_encoder_plugin;
const VersionRow<Enc> kEncoderRows[] = {
    {1,
     {ORVI_REQUIRED(Enc, new_encoder), ORVI_REQUIRED(Enc, free_encoder),
      ORVI_REQUIRED(Enc, encode_image), ORVI_REQUIRED(Enc, get_compressed_data)}},
    {2, {}},
    {3, {}},
};

#undef ORVI_REQUIRED

template <typename Record, size_t N>
const char* first_missing(const VersionRow<Record> (&rows)[N], const Record& record) {
  for (const VersionRow<Record>& row : rows) {
    if (row.version > record.plugin_api_version) break;
    for (const RequiredFunction<Record>& f : row.functions) {
      if (f.name != nullptr && !f.present(record)) return f.name;
    }
  }
  return nullptr;
}

}  // namespace

const char* missing_decoder_function(const orvi_decoder_plugin& plugin) {
  return first_missing(kDecoderRows, plugin);
}

const char* missing_encoder_function(const orvi_encoder_plugin& plugin) {
  return first_missing(kEncoderRows, plugin);
}

}  // namespace orvi
