// Library start and stop, plug-in loading and the decoder descriptors.

#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "core/api/api_util.h"
#include "core/api_structs.h"
#include "core/plugin_registry.h"
#include "liborvi/orvi.h"

using namespace orvi;

using namespace orvi_api;

// Starts and stops the library, loads plug-ins from a directory and answers which formats have a
// decoder or an encoder. The format queries turn away unknown formats first, then have the
// plug-ins loaded before they ask the registry. Decoders go out to the caller as descriptors that
// wrap a plug-in record. The two name getters take such a descriptor back and must obtain a hold
// on its record before they read it.
orvi_error orvi_init(void*) {
  return run(nullptr, [] { return library_init(); });
}

void orvi_deinit(void) { library_deinit(); }

orvi_error orvi_load_plugins(const char* directory, const orvi_plugin_info** out_plugins,
                             int* out_nPluginsLoaded, int output_array_size) {
  // Written ahead of the checks, so the early returns below also leave the caller with a count of
  // 0.
  if (out_nPluginsLoaded) *out_nPluginsLoaded = 0;
  if (directory == nullptr) return null_argument();

  PluginDirectoryLoader loader = get_plugin_directory_loader();
  if (loader == nullptr) {
    return {orvi_error_Plugin_loading_error, orvi_suberror_Plugin_loading_error,
            "Loading plug-ins is not supported on this platform"};
  }

  // Declared outside the lambda so that the entries it holds are still reported when err carries a
  // failure.
  std::vector<const orvi_plugin_info*> loaded;
  orvi_error err = run(nullptr, [&] {
    register_plugin_libraries(loader(directory), &loaded);
    return Error::Ok;
  });

  if (out_plugins) {
    // The cast keeps the comparison signed: a negative output_array_size copies nothing instead of
    // turning into a huge unsigned bound.
    for (size_t i = 0; i < loaded.size() && static_cast<int64_t>(i) < output_array_size; i++) {
      out_plugins[i] = loaded[i];
    }
  }
  // Counts what was loaded, not what was copied: with 5 plug-ins and an array of 3, three pointers
  // are written and the count is 5.
  if (out_nPluginsLoaded) *out_nPluginsLoaded = static_cast<int>(loaded.size());
  return err;
}

int orvi_have_decoder_for_format(enum orvi_compression_format format) {
  if (!is_known_compression_format(format)) return 0;
  load_plugins_on_first_use();
  return get_decoder(format, nullptr) != nullptr ? 1 : 0;
}

int orvi_have_encoder_for_format(enum orvi_compression_format format) {
  if (!is_known_compression_format(format)) return 0;
  load_plugins_on_first_use();
  return get_filtered_encoder_descriptors(format, nullptr).empty() ? 0 : 1;
}

namespace {

// One descriptor per decoder record, alive until the process ends, so that
// the pointers handed out stay valid.
const orvi_decoder_descriptor* descriptor_for(const orvi_decoder_plugin* plugin) {
  static std::mutex mutex;
  static std::map<const orvi_decoder_plugin*, std::unique_ptr<orvi_decoder_descriptor>> descriptors;

  std::lock_guard<std::mutex> lock(mutex);
  // The lookup creates an empty slot for a new record, so a repeated call with the same plug-in
  // returns the same descriptor.
  auto& entry = descriptors[plugin];
  if (!entry) entry = std::make_unique<orvi_decoder_descriptor>(orvi_decoder_descriptor{plugin});
  return entry.get();
}

}  // namespace

int orvi_get_decoder_descriptors(enum orvi_compression_format format_filter,
                                 const orvi_decoder_descriptor** out_decoders, int count) {
  if (!is_known_compression_format(format_filter)) return 0;
  load_plugins_on_first_use();
  std::vector<const orvi_decoder_plugin*> decoders = get_decoders(format_filter);
  // Without an array the full number is returned and count is ignored, which lets a caller size
  // its array for a second call.
  if (out_decoders == nullptr) return static_cast<int>(decoders.size());

  int n = 0;
  for (const orvi_decoder_plugin* plugin : decoders) {
    if (n >= count) break;
    out_decoders[n++] = descriptor_for(plugin);
  }
  return n;
}

namespace {

// The descriptor's record while it is registered, kept loaded by `hold`
// while the caller reads it; null once the last orvi_deinit has dropped it,
// since its library may be gone.
const orvi_decoder_plugin* registered_plugin(const orvi_decoder_descriptor* descriptor,
                                             PluginHold* hold) {
  if (descriptor == nullptr || descriptor->plugin == nullptr) return nullptr;
  // The pointer is passed on as a key here; its fields are read by the callers once the hold has
  // succeeded.
  return hold_decoder(descriptor->plugin, hold) ? descriptor->plugin : nullptr;
}

}  // namespace

const char* orvi_decoder_descriptor_get_name(const orvi_decoder_descriptor* descriptor) {
  PluginHold hold;
  const orvi_decoder_plugin* plugin = registered_plugin(descriptor, &hold);
  if (plugin == nullptr || plugin->get_plugin_name == nullptr) return nullptr;
  return plugin->get_plugin_name();
}

const char* orvi_decoder_descriptor_get_id_name(const orvi_decoder_descriptor* descriptor) {
  PluginHold hold;
  const orvi_decoder_plugin* plugin = registered_plugin(descriptor, &hold);
  // The id name exists from version 3 of the record on.
  if (plugin == nullptr || plugin->plugin_api_version < 3) return nullptr;
  return plugin->id_name;
}
