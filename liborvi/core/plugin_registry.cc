#include "core/plugin_registry.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>

#include "core/api_structs.h"
#include "core/plane_memory.h"
#include "core/plugin_records.h"

namespace orvi {

namespace {

// Getters of the built-in records, filled at static initialisation. Function
// statics, so that registrars in any unit may run first.
std::vector<DecoderGetter>& builtin_decoder_getters() {
  static std::vector<DecoderGetter> getters;
  return getters;
}

std::vector<EncoderGetter>& builtin_encoder_getters() {
  static std::vector<EncoderGetter> getters;
  return getters;
}

std::mutex& builtin_getters_mutex() {
  static std::mutex m;
  return m;
}

struct Registry {
  std::recursive_mutex mutex;

  // In registration order.
  std::vector<const orvi_decoder_plugin*> decoders;
  // The library's own records among them (the 'unci' record leaves the
  // decoding functions empty: its items decode themselves).
  std::vector<const orvi_decoder_plugin*> builtin_decoders;
  std::vector<std::unique_ptr<orvi_encoder_descriptor>> encoders;

  // Records that came from plug-in libraries; they are dropped at the last
  // library_deinit.
  std::vector<const orvi_decoder_plugin*> loaded_decoders;
  std::vector<const orvi_encoder_plugin*> loaded_encoders;
  std::vector<std::unique_ptr<PluginLibrary>> libraries;

  // Libraries (and their records) loaded on first use without orvi_init;
  // they stay until the process ends.
  std::vector<std::unique_ptr<PluginLibrary>> resident_libraries;
  bool loaded_on_first_use = false;

  // The directories of the last search for plug-ins.
  std::vector<std::string> searched_directories;

  int init_count = 0;
  PluginDirectoryLoader directory_loader = nullptr;
  PluginDiscovery discovery = nullptr;
};

Registry& registry() {
  static Registry* r = new Registry;  // never destroyed: used until process exit
  return *r;
}

void add_decoder_locked(Registry& r, const orvi_decoder_plugin* plugin) {
  if (std::find(r.decoders.begin(), r.decoders.end(), plugin) != r.decoders.end()) return;
  if (plugin->init_plugin) plugin->init_plugin();
  r.decoders.push_back(plugin);
}

void add_encoder_locked(Registry& r, const orvi_encoder_plugin* plugin) {
  for (auto& d : r.encoders) {
    if (d->plugin == plugin) return;
  }
  if (plugin->init_plugin) plugin->init_plugin();
  auto desc = std::make_unique<orvi_encoder_descriptor>();
  desc->plugin = plugin;
  r.encoders.push_back(std::move(desc));
}

// Takes the records of the built-in getters once; getters registered later
// (a unit initialised after the first use) are picked up on the next call.
void ensure_builtins_locked(Registry& r) {
  std::vector<DecoderGetter> decoder_getters;
  std::vector<EncoderGetter> encoder_getters;
  {
    std::lock_guard<std::mutex> lock(builtin_getters_mutex());
    decoder_getters = builtin_decoder_getters();
    encoder_getters = builtin_encoder_getters();
  }

  static size_t decoders_taken = 0;
  static size_t encoders_taken = 0;
  for (; decoders_taken < decoder_getters.size(); decoders_taken++) {
    if (const orvi_decoder_plugin* p = decoder_getters[decoders_taken]()) {
      add_decoder_locked(r, p);
      r.builtin_decoders.push_back(p);
    }
  }
  for (; encoders_taken < encoder_getters.size(); encoders_taken++) {
    if (const orvi_encoder_plugin* p = encoder_getters[encoders_taken]()) add_encoder_locked(r, p);
  }
}

int decoder_priority(const orvi_decoder_plugin* plugin, orvi_compression_format format) {
  if (!plugin->does_support_format) return 0;
  if (format != orvi_compression_undefined) return plugin->does_support_format(format);

  int best = 0;
  for (int f = orvi_compression_HEVC; f <= orvi_compression_HTJ2K; f++) {
    best = std::max(best, plugin->does_support_format(static_cast<orvi_compression_format>(f)));
  }
  return best;
}

// A record that lacks a function of its version is never chosen, so that
// the next decoder of the format is taken instead.
bool decoder_can_be_made(const Registry& r, const orvi_decoder_plugin* plugin) {
  if (missing_decoder_function(*plugin) == nullptr) return true;
  return std::find(r.builtin_decoders.begin(), r.builtin_decoders.end(), plugin) !=
         r.builtin_decoders.end();
}

const char* decoder_id_name(const orvi_decoder_plugin* plugin) {
  return plugin->plugin_api_version >= 3 ? plugin->id_name : nullptr;
}

}  // namespace

Error error_dlopen(const char* message) {
  return Error(orvi_error_Plugin_loading_error, orvi_suberror_Plugin_loading_error,
               message ? message : "Cannot open plugin library");
}

Error register_decoder(const orvi_decoder_plugin* decoder_plugin) {
  if (!decoder_plugin) {
    return Error(orvi_error_Usage_error, orvi_suberror_Null_pointer_argument, "NULL passed");
  }
  Registry& r = registry();
  std::lock_guard<std::recursive_mutex> lock(r.mutex);
  ensure_builtins_locked(r);
  add_decoder_locked(r, decoder_plugin);
  return Error::Ok;
}

Error register_encoder(const orvi_encoder_plugin* encoder_plugin) {
  if (!encoder_plugin) {
    return Error(orvi_error_Usage_error, orvi_suberror_Null_pointer_argument, "NULL passed");
  }
  Registry& r = registry();
  std::lock_guard<std::recursive_mutex> lock(r.mutex);
  ensure_builtins_locked(r);
  add_encoder_locked(r, encoder_plugin);
  return Error::Ok;
}

Error register_plugin_info(const orvi_plugin_info* info) {
  if (!info || !info->plugin) {
    return error_dlopen("Plugin library exports no plugin record");
  }

  Registry& r = registry();
  std::lock_guard<std::recursive_mutex> lock(r.mutex);
  ensure_builtins_locked(r);

  switch (info->type) {
    case orvi_plugin_type_decoder: {
      auto* plugin = static_cast<const orvi_decoder_plugin*>(info->plugin);
      if (plugin->plugin_api_version > 7) {
        return Error(orvi_error_Usage_error, orvi_suberror_Unsupported_plugin_version,
                     "Unsupported plugin version");
      }
      bool known = std::find(r.decoders.begin(), r.decoders.end(), plugin) != r.decoders.end();
      add_decoder_locked(r, plugin);
      if (!known) r.loaded_decoders.push_back(plugin);
      return Error::Ok;
    }
    case orvi_plugin_type_encoder: {
      auto* plugin = static_cast<const orvi_encoder_plugin*>(info->plugin);
      if (plugin->plugin_api_version > 3) {
        return Error(orvi_error_Usage_error, orvi_suberror_Unsupported_plugin_version,
                     "Unsupported plugin version");
      }
      bool known = false;
      for (auto& d : r.encoders) known = known || d->plugin == plugin;
      add_encoder_locked(r, plugin);
      if (!known) r.loaded_encoders.push_back(plugin);
      return Error::Ok;
    }
  }
  return error_dlopen("Unknown plugin type");
}

const orvi_decoder_plugin* get_decoder(orvi_compression_format type, const char* name_id) {
  Registry& r = registry();
  std::lock_guard<std::recursive_mutex> lock(r.mutex);
  ensure_builtins_locked(r);

  const orvi_decoder_plugin* best = nullptr;
  int best_priority = 0;
  for (const orvi_decoder_plugin* plugin : r.decoders) {
    if (!decoder_can_be_made(r, plugin)) continue;
    int priority = decoder_priority(plugin, type);
    if (priority <= 0) continue;

    if (name_id) {
      const char* id = decoder_id_name(plugin);
      if (id && std::strcmp(id, name_id) == 0) return plugin;
      continue;
    }

    // On equal priority the earlier registration wins.
    if (priority > best_priority) {
      best = plugin;
      best_priority = priority;
    }
  }
  return best;
}

std::vector<const orvi_decoder_plugin*> get_decoders(orvi_compression_format type) {
  Registry& r = registry();
  std::lock_guard<std::recursive_mutex> lock(r.mutex);
  ensure_builtins_locked(r);

  std::vector<std::pair<int, const orvi_decoder_plugin*>> found;
  for (const orvi_decoder_plugin* plugin : r.decoders) {
    if (!decoder_can_be_made(r, plugin)) continue;
    int priority = decoder_priority(plugin, type);
    if (priority > 0) found.emplace_back(priority, plugin);
  }
  std::stable_sort(found.begin(), found.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });

  std::vector<const orvi_decoder_plugin*> out;
  for (auto& f : found) out.push_back(f.second);
  return out;
}

std::vector<const orvi_encoder_descriptor*> get_filtered_encoder_descriptors(
    orvi_compression_format format, const char* name) {
  Registry& r = registry();
  std::lock_guard<std::recursive_mutex> lock(r.mutex);
  ensure_builtins_locked(r);

  std::vector<const orvi_encoder_descriptor*> out;
  for (auto& d : r.encoders) {
    const orvi_encoder_plugin* plugin = d->plugin;
    if (format != orvi_compression_undefined && plugin->compression_format != format) continue;
    if (name && (!plugin->id_name || std::strcmp(plugin->id_name, name) != 0)) continue;
    out.push_back(d.get());
  }
  std::stable_sort(out.begin(), out.end(), [](const auto* a, const auto* b) {
    return a->plugin->priority > b->plugin->priority;
  });
  return out;
}

void unregister_loaded_plugins() {
  Registry& r = registry();
  std::lock_guard<std::recursive_mutex> lock(r.mutex);

  for (const orvi_decoder_plugin* plugin : r.loaded_decoders) {
    auto it = std::find(r.decoders.begin(), r.decoders.end(), plugin);
    if (it != r.decoders.end()) {
      if (plugin->deinit_plugin) plugin->deinit_plugin();
      r.decoders.erase(it);
    }
  }
  r.loaded_decoders.clear();

  for (const orvi_encoder_plugin* plugin : r.loaded_encoders) {
    auto it = std::find_if(r.encoders.begin(), r.encoders.end(),
                           [plugin](const auto& d) { return d->plugin == plugin; });
    if (it != r.encoders.end()) {
      if (plugin->cleanup_plugin) plugin->cleanup_plugin();
      r.encoders.erase(it);
    }
  }
  r.loaded_encoders.clear();

  for (auto& lib : r.libraries) lib->release();
  r.libraries.clear();
}

void register_plugin_library(std::unique_ptr<PluginLibrary> lib) {
  if (!lib) return;
  Registry& r = registry();
  std::lock_guard<std::recursive_mutex> lock(r.mutex);
  r.libraries.push_back(std::move(lib));
}

void set_plugin_directory_loader(PluginDirectoryLoader loader) {
  Registry& r = registry();
  std::lock_guard<std::recursive_mutex> lock(r.mutex);
  r.directory_loader = loader;
}

PluginDirectoryLoader get_plugin_directory_loader() {
  Registry& r = registry();
  std::lock_guard<std::recursive_mutex> lock(r.mutex);
  return r.directory_loader;
}

void set_plugin_discovery(PluginDiscovery discovery) {
  Registry& r = registry();
  std::lock_guard<std::recursive_mutex> lock(r.mutex);
  r.discovery = discovery;
}

BuiltinPluginRegistrar::BuiltinPluginRegistrar(DecoderGetter getter) {
  std::lock_guard<std::mutex> lock(builtin_getters_mutex());
  builtin_decoder_getters().push_back(getter);
}

BuiltinPluginRegistrar::BuiltinPluginRegistrar(EncoderGetter getter) {
  std::lock_guard<std::mutex> lock(builtin_getters_mutex());
  builtin_encoder_getters().push_back(getter);
}

void load_plugins_on_first_use() {
  Registry& r = registry();
  std::lock_guard<std::recursive_mutex> lock(r.mutex);
  ensure_builtins_locked(r);
  if (r.init_count > 0 || r.loaded_on_first_use || !r.discovery) return;
  r.loaded_on_first_use = true;

  const size_t decoders_before = r.loaded_decoders.size();
  const size_t encoders_before = r.loaded_encoders.size();
  const size_t libraries_before = r.libraries.size();
  r.searched_directories = r.discovery();

  // What this search loaded is taken off the lists that the last
  // orvi_deinit drops: no orvi_deinit pairs with this load.
  r.loaded_decoders.resize(decoders_before);
  r.loaded_encoders.resize(encoders_before);
  for (size_t i = libraries_before; i < r.libraries.size(); i++) {
    r.resident_libraries.push_back(std::move(r.libraries[i]));
  }
  r.libraries.resize(libraries_before);
}

std::string no_decoder_message(orvi_compression_format format) {
  std::string text;
  switch (format) {
    case orvi_compression_HEVC:
      text = "No decoder for HEVC images";
      break;
    case orvi_compression_AVC:
      text = "No decoder for AVC images";
      break;
    case orvi_compression_JPEG:
      text = "No decoder for JPEG images";
      break;
    case orvi_compression_AV1:
      text = "No decoder for AV1 images";
      break;
    case orvi_compression_VVC:
      text = "No decoder for VVC images";
      break;
    case orvi_compression_EVC:
      text = "No decoder for EVC images";
      break;
    case orvi_compression_JPEG2000:
      text = "No decoder for JPEG 2000 images";
      break;
    case orvi_compression_uncompressed:
      text = "No decoder for uncompressed images";
      break;
    case orvi_compression_mask:
      text = "No decoder for mask images";
      break;
    case orvi_compression_HTJ2K:
      text = "No decoder for high-throughput JPEG 2000 images";
      break;
    default:
      text =
          "No decoder for images of compression format " + std::to_string(static_cast<int>(format));
      break;
  }

  Registry& r = registry();
  std::lock_guard<std::recursive_mutex> lock(r.mutex);
  if (r.libraries.empty() && r.resident_libraries.empty() && !r.searched_directories.empty()) {
    text += " (no plug-ins were found in ";
    for (size_t i = 0; i < r.searched_directories.size(); i++) {
      if (i > 0) text += ", ";
      text += r.searched_directories[i];
    }
    text += ")";
  }
  return text;
}

Error library_init() {
  Registry& r = registry();
  std::lock_guard<std::recursive_mutex> lock(r.mutex);
  ensure_builtins_locked(r);

  // Plug-ins loaded on first use are there already, from the same places.
  if (r.init_count++ == 0 && r.discovery && !r.loaded_on_first_use) {
    r.searched_directories = r.discovery();
  }
  return Error::Ok;
}

void library_deinit() {
  Registry& r = registry();
  std::lock_guard<std::recursive_mutex> lock(r.mutex);
  if (r.init_count == 0) return;  // unbalanced call: nothing to undo
  if (--r.init_count == 0) {
    unregister_loaded_plugins();
    release_cached_plane_blocks();
  }
}

}  // namespace orvi
