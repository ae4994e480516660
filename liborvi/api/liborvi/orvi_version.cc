// Release numbers, plug-in registration and string release.

#include "liborvi/orvi_version.h"

#include "core/error.h"
#include "liborvi/orvi.h"
#include "liborvi/orvi_plugin.h"
#include "plugin_registration.h"

using namespace orvi;

namespace {

// Registration is process-wide and has no context to keep a message text:
// the texts of the registration errors are static.
orvi_error to_public_error(const Error& err) {
  if (err.ok()) return orvi_error_success;
  return err.error_struct(nullptr);
}

}  // namespace

const char* orvi_get_version(void) { return LIBORVI_VERSION; }

// Packs one part per byte, major highest, and leaves the low byte 0, so a plain integer comparison
// orders releases: 1.2.3 gives 0x01020300, which is below 1.3.0 at 0x01030000. This holds only
// while the minor and maintenance numbers stay below 256; a larger one would spill into the part
// above it.
uint32_t orvi_get_version_number(void) {
  return (static_cast<uint32_t>(LIBORVI_VERSION_MAJOR) << 24) |
         (static_cast<uint32_t>(LIBORVI_VERSION_MINOR) << 16) |
         (static_cast<uint32_t>(LIBORVI_VERSION_MAINTENANCE) << 8);
}

int orvi_get_version_number_major(void) { return LIBORVI_VERSION_MAJOR; }
int orvi_get_version_number_minor(void) { return LIBORVI_VERSION_MINOR; }
int orvi_get_version_number_maintenance(void) { return LIBORVI_VERSION_MAINTENANCE; }

orvi_error orvi_register_decoder_plugin(const orvi_decoder_plugin* decoder_plugin) {
  return to_public_error(register_checked_decoder_plugin(decoder_plugin));
}

orvi_error orvi_register_encoder_plugin(const orvi_encoder_plugin* encoder_plugin) {
  return to_public_error(register_checked_encoder_plugin(encoder_plugin));
}

// The context is ignored, so NULL does as well as any other value, and the plug-in is not tied to
// that context's lifetime.
orvi_error orvi_register_decoder(orvi_context*, const orvi_decoder_plugin* decoder_plugin) {
  return orvi_register_decoder_plugin(decoder_plugin);
}

// The string must have been allocated with new char[]. NULL does nothing.
void orvi_string_release(const char* str) { delete[] str; }
