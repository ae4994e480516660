// The registry of decoder and encoder plug-in records.
#ifndef LIBORVI_CORE_PLUGIN_REGISTRY_H
#define LIBORVI_CORE_PLUGIN_REGISTRY_H

#include <memory>
#include <string>
#include <vector>

#include "core/error.h"
#include "liborvi/orvi.h"
#include "liborvi/orvi_plugin.h"

namespace orvi {

// A loaded plug-in library (the Unix loader derives from it).
class PluginLibrary {
 public:
  virtual ~PluginLibrary() = default;

  virtual Error load_from_file(const char* filename) = 0;
  virtual void release() = 0;
  virtual orvi_plugin_info* get_plugin_info() = 0;
};

// The error for a library that could not be opened.
Error error_dlopen(const char* message);

// Built-in records are registered on first use of the registry. Registering
// a record that is already registered does nothing. Thread-safe. A null
// record gives (Usage_error, Null_pointer_argument).
Error register_decoder(const orvi_decoder_plugin* decoder_plugin);
Error register_encoder(const orvi_encoder_plugin* encoder_plugin);

// Registers the record of a plug-in library (decoder records up to version 6,
// encoder records up to version 3). Such records are dropped again by
// unregister_loaded_plugins.
Error register_plugin_info(const orvi_plugin_info* info);

// The decoder with the highest priority for the format, or the one with the
// given id name (when not null and registered for the format). Null when
// none. Records that lack a function of their version (other than the
// library's built-in ones) are passed over, here and in get_decoders.
const orvi_decoder_plugin* get_decoder(orvi_compression_format type, const char* name_id);

// All decoders for the format (undefined: all), best first.
std::vector<const orvi_decoder_plugin*> get_decoders(orvi_compression_format type);

// Encoder descriptors for the format (undefined: all) and id name (null:
// all), best first.
std::vector<const struct orvi_encoder_descriptor*> get_filtered_encoder_descriptors(
    orvi_compression_format format, const char* name);

// Drops the plug-ins loaded from libraries (at the last orvi_deinit).
void unregister_loaded_plugins();

// Keeps a loaded library until unregister_loaded_plugins.
void register_plugin_library(std::unique_ptr<PluginLibrary> lib);

// Hook for the platform's plug-in loader: loads every plug-in of a
// directory. Set by the loader unit; null when there is none.
using PluginDirectoryLoader = Error (*)(const char* directory,
                                        std::vector<const orvi_plugin_info*>* loaded);
void set_plugin_directory_loader(PluginDirectoryLoader loader);
PluginDirectoryLoader get_plugin_directory_loader();

// Hook for the default plug-in directories searched by orvi_init: loads the
// plug-ins found there and returns the directories it searched.
using PluginDiscovery = std::vector<std::string> (*)();
void set_plugin_discovery(PluginDiscovery discovery);

// Loads the plug-ins of the places orvi_init searches, once, when the library
// needs its decoders or encoders and no orvi_init has loaded them. Plug-ins
// loaded here stay loaded until the process ends (orvi_deinit does not drop
// them, and a later orvi_init does not search again). Thread-safe: callers
// that race to the first use wait until the one load is done.
void load_plugins_on_first_use();

// "No decoder for HEVC images" and the like; when no plug-in library is
// loaded at all, the text names the directories that were searched.
std::string no_decoder_message(orvi_compression_format format);

// Built-in records offered by their getter functions. Units add theirs at
// static initialisation.
using DecoderGetter = const orvi_decoder_plugin* (*)();
using EncoderGetter = const orvi_encoder_plugin* (*)();
struct BuiltinPluginRegistrar {
  explicit BuiltinPluginRegistrar(DecoderGetter getter);
  explicit BuiltinPluginRegistrar(EncoderGetter getter);
};

// Process-wide library state (orvi_init / orvi_deinit).
Error library_init();
void library_deinit();

}  // namespace orvi

#endif
