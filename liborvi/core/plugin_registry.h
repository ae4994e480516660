// The registry of decoder and encoder plug-in records.
#ifndef LIBORVI_CORE_PLUGIN_REGISTRY_H
#define LIBORVI_CORE_PLUGIN_REGISTRY_H

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/error.h"
#include "liborvi/orvi.h"
#include "liborvi/orvi_plugin.h"

namespace orvi {

// The formats that a plug-in library's note names for its record, a decoder
// or an encoder.
struct PluginFormats {
  orvi_plugin_type type = orvi_plugin_type_decoder;
  std::vector<orvi_compression_format> formats;
};

// A loaded plug-in library (the Unix loader derives from it).
class PluginLibrary {
 public:
  virtual ~PluginLibrary() = default;

  virtual Error load_from_file(const char* filename) = 0;
  virtual void release() = 0;
  virtual orvi_plugin_info* get_plugin_info() = 0;

  // A library that a search left closed until a decoder or an encoder of
  // one of its formats is needed: those formats; null for a library that is
  // open.
  virtual const PluginFormats* deferred_formats() const { return nullptr; }
  // Opens such a library; false (said on standard error) when it cannot be
  // opened or its record is refused.
  virtual bool open_deferred() { return false; }
};

// Keeps the plug-in library of a record loaded, and the record set up, while
// it is held: whatever is made from a record (a decoder instance, a stream,
// an encoder) holds it for its whole life. Empty for records that stay for
// the whole process.
using PluginHold = std::shared_ptr<const void>;

// The error for a library that could not be opened.
Error error_dlopen(const char* message);

// Built-in records are registered on first use of the registry. Registering
// a record that is already registered does nothing. Thread-safe. A null
// record gives (Usage_error, Null_pointer_argument).
Error register_decoder(const orvi_decoder_plugin* decoder_plugin);
Error register_encoder(const orvi_encoder_plugin* encoder_plugin);

// Registers the record of a plug-in library (decoder records up to version 8,
// encoder records up to version 3). Such records are dropped again by
// unregister_loaded_plugins.
Error register_plugin_info(const orvi_plugin_info* info);

// Registers the records of the libraries that the loader opened, as
// register_plugin_info does, and keeps each library with its record. A
// library whose record is refused is closed again; `loaded` (when given)
// receives the records of the others.
void register_plugin_libraries(std::vector<std::unique_ptr<PluginLibrary>> libraries,
                               std::vector<const orvi_plugin_info*>* loaded);

// The decoder with the highest priority for the format, or the one with the
// given id name (when not null and registered for the format). Null when
// none. Records that lack a function of their version (other than the
// library's built-in ones) are passed over, here and in get_decoders.
// `hold` (when given) receives what keeps the decoder's library loaded.
const orvi_decoder_plugin* get_decoder(orvi_compression_format type, const char* name_id,
                                       PluginHold* hold = nullptr);

// All decoders for the format (undefined: all), best first; `holds` (when
// given) receives the hold of each, in the same order.
std::vector<const orvi_decoder_plugin*> get_decoders(orvi_compression_format type,
                                                     std::vector<PluginHold>* holds = nullptr);

// Whether the record is registered now; when it is, `hold` receives what
// keeps its library loaded. A record chosen earlier (and perhaps dropped
// since by the last orvi_deinit) is held through these before it is used.
bool hold_decoder(const orvi_decoder_plugin* plugin, PluginHold* hold);
bool hold_encoder(const orvi_encoder_plugin* plugin, PluginHold* hold);

// Encoder descriptors for the format (undefined: all) and id name (null:
// all), best first. A descriptor stays valid until the process ends, also
// when its record is dropped.
std::vector<const struct orvi_encoder_descriptor*> get_filtered_encoder_descriptors(
    orvi_compression_format format, const char* name);

// Drops the records of orvi_load_plugins and register_plugin_info (at the
// last orvi_deinit): they are chosen no more. Each library is closed, after
// its record's clean-up function, once nothing made from it is in use.
void unregister_loaded_plugins();

// Hook for the platform's plug-in loader: opens every plug-in library of a
// directory whose record passes the checks. It registers nothing: the
// registry registers what it returns. Set by the loader unit; null when
// there is none.
using PluginDirectoryLoader =
    std::vector<std::unique_ptr<PluginLibrary>> (*)(const char* directory);
void set_plugin_directory_loader(PluginDirectoryLoader loader);
PluginDirectoryLoader get_plugin_directory_loader();

// What a search of the default plug-in directories found.
struct PluginSearch {
  std::vector<std::string> directories;  // searched, in their order
  std::vector<std::unique_ptr<PluginLibrary>> libraries;
};
// Hook for the search of orvi_init: libraries it leaves closed (their
// deferred_formats) are registered when a decoder (get_decoder,
// get_decoders) or an encoder (get_filtered_encoder_descriptors) of one of
// their formats is first looked for, in the order of the search among the
// others, so that the same record wins as if all were opened at once. `seen` holds the files that
// earlier searches tried, which are not opened again; the search adds those it tries. Called
// without the registry's lock, one search at a time.
using PluginDiscovery = PluginSearch (*)(std::set<std::string>* seen);
void set_plugin_discovery(PluginDiscovery discovery);

// Loads the plug-ins of the places orvi_init searches when the library
// needs its decoders or encoders and no orvi_init has loaded them.
// Thread-safe: callers that race to the first use wait until the one load is
// done.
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

// Process-wide library state (orvi_init / orvi_deinit). The libraries that
// the searches load stay loaded, with their records, until the process
// ends: the last library_deinit keeps them, and the next search opens only
// files that no search tried, so that a pair on top of them costs next to
// nothing. The last library_deinit drops the records of
// unregister_loaded_plugins.
Error library_init();
void library_deinit();

}  // namespace orvi

#endif
