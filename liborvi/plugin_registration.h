// Checks that every plug-in record passes before it reaches the registry,
// whether a program registers it or it comes from a plug-in library.
#ifndef LIBORVI_PLUGIN_REGISTRATION_H
#define LIBORVI_PLUGIN_REGISTRATION_H

#include "core/error.h"
#include "liborvi/orvi_plugin.h"

namespace orvi {

// Highest record layouts this library knows.
constexpr int kMaxDecoderPluginApiVersion = 8;
constexpr int kMaxEncoderPluginApiVersion = 3;

// (Usage_error, Null_pointer_argument, "NULL passed") for a null record;
// (Usage_error, Unsupported_plugin_version, "Unsupported plugin version") for
// a record version outside 1..7 (decoders) or 1..3 (encoders);
// (Usage_error, Invalid_parameter_value, "... has no '<name>' function") for
// a record that leaves a function of its version empty.
Error check_decoder_plugin_record(const orvi_decoder_plugin* plugin);
Error check_encoder_plugin_record(const orvi_encoder_plugin* plugin);

// The checks above for the record that a plug-in library exports, by its
// type; (Plugin_loading_error, ...) when the record names no plug-in or an
// unknown type.
Error check_plugin_info(const orvi_plugin_info* info);

// Registers the record with the core's registry after the checks and passes
// on what the registry answers.
Error register_checked_decoder_plugin(const orvi_decoder_plugin* plugin);
Error register_checked_encoder_plugin(const orvi_encoder_plugin* plugin);

}  // namespace orvi

#endif
