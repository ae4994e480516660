// Release numbers, plug-in registration and string release.

#include "core/plugin_registry.h"
#include "liborvi/orvi.h"
#include "liborvi/orvi_plugin.h"
#include "liborvi/orvi_version.h"

namespace {

// Highest plug-in API version accepted: a decoder plug-in reporting 4 passes, one reporting 5 is
// refused. Encoders have their own limit.
constexpr int kMaxDecoderPluginVersion = 4;
constexpr int kMaxEncoderPluginVersion = 3;

const orvi_error error_null_parameter = {orvi_error_Usage_error,
                                         orvi_suberror_Null_pointer_argument, "NULL passed"};
const orvi_error error_unsupported_plugin_version = {
    orvi_error_Usage_error, orvi_suberror_Unsupported_plugin_version, "Unsupported plugin version"};

}  // namespace

const char* orvi_get_version(void) { return LIBORVI_VERSION; }

uint32_t orvi_get_version_number(void)
{
  // One byte per part with the lowest byte left at zero, so 1.2.3 becomes 0x01020300. Comparing
  // two results as integers orders the releases, as long as minor and maintenance stay below 256.
  return (static_cast<uint32_t>(LIBORVI_VERSION_MAJOR) << 24) |
         (static_cast<uint32_t>(LIBORVI_VERSION_MINOR) << 16) |
         (static_cast<uint32_t>(LIBORVI_VERSION_MAINTENANCE) << 8);
}

int orvi_get_version_number_major(void) { return LIBORVI_VERSION_MAJOR; }
int orvi_get_version_number_minor(void) { return LIBORVI_VERSION_MINOR; }
int orvi_get_version_number_maintenance(void) { return LIBORVI_VERSION_MAINTENANCE; }

orvi_error orvi_register_decoder_plugin(const orvi_decoder_plugin* decoder_plugin)
{
  if (decoder_plugin == nullptr) return error_null_parameter;
  // The version is read through the pointer, so the null check has to come first. Lower versions
  // pass, and a refused plug-in never reaches the registry.
  if (decoder_plugin->plugin_api_version > kMaxDecoderPluginVersion) {
    return error_unsupported_plugin_version;
  }
  register_decoder(decoder_plugin);
  return orvi_error_success;
}

orvi_error orvi_register_encoder_plugin(const orvi_encoder_plugin* encoder_plugin)
{
  if (encoder_plugin == nullptr) return error_null_parameter;
  if (encoder_plugin->plugin_api_version > kMaxEncoderPluginVersion) {
    return error_unsupported_plugin_version;
  }
  register_encoder(encoder_plugin);
  return orvi_error_success;
}

// The context is ignored, so a null one is accepted and the plug-in is registered the same way as
// without a context.
orvi_error orvi_register_decoder(orvi_context*, const orvi_decoder_plugin* decoder_plugin)
{
  return orvi_register_decoder_plugin(decoder_plugin);
}

// The string must come from new[]; null is a no-op.
void orvi_string_release(const char* str) { delete[] str; }
