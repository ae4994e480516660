// The functions that each version of the decoder and encoder records must
// fill for the core to use the record.
#ifndef LIBORVI_CORE_PLUGIN_RECORDS_H
#define LIBORVI_CORE_PLUGIN_RECORDS_H

#include "liborvi/orvi_plugin.h"

namespace orvi {

// The name of the first function slot that the record's version requires and
// that is empty; null when the record has all of them. Versions below 1 have
// no row and require nothing (the version check refuses them).
const char* missing_decoder_function(const orvi_decoder_plugin& plugin);
const char* missing_encoder_function(const orvi_encoder_plugin& plugin);

}  // namespace orvi

#endif
