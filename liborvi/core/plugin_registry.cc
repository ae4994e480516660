#include "core/plugin_registry.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>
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

// A record that came from a plug-in library (or was registered as one),
// with its library. When the last holder lets go, the record's clean-up
// function runs (when this entry set the record up) and the library is
// closed.
class LoadedPlugin {
 public:
  LoadedPlugin(const orvi_plugin_info* info, std::unique_ptr<PluginLibrary> library,
               bool owns_record)
      : m_type(info->type),
        m_record(info->plugin),
        m_owns_record(owns_record),
        m_library(std::move(library)) {}
  ~LoadedPlugin() {
    if (m_owns_record) {
      if (m_type == orvi_plugin_type_decoder) {
        auto* plugin = static_cast<const orvi_decoder_plugin*>(m_record);
        if (plugin->deinit_plugin) plugin->deinit_plugin();
      } else {
        auto* plugin = static_cast<const orvi_encoder_plugin*>(m_record);
        if (plugin->cleanup_plugin) plugin->cleanup_plugin();
      }
    }
    if (m_library) m_library->release();
  }
  LoadedPlugin(const LoadedPlugin&) = delete;
  LoadedPlugin& operator=(const LoadedPlugin&) = delete;

  const void* record() const { return m_record; }
  // Whether this entry set the record up (the record was not registered
  // before), and so cleans it up.
  bool owns_record() const { return m_owns_record; }
  void set_owns_record(bool owns) { m_owns_record = owns; }

 private:
  orvi_plugin_type m_type;
  const void* m_record;
  bool m_owns_record;
  std::unique_ptr<PluginLibrary> m_library;
};

struct Registry {
  // Recursive because library_deinit calls unregister_loaded_plugins with the lock held, and
  // because plug-in init functions and the discovery hook run under it and may call back into the
  // registry.
  std::recursive_mutex mutex;

  // In registration order.
  std::vector<const orvi_decoder_plugin*> decoders;
  // The library's own records among them (the 'unci' record leaves the
  // decoding functions empty: its items decode themselves).
  std::vector<const orvi_decoder_plugin*> builtin_decoders;
  // The registered encoders, in registration order; their descriptors live
  // in encoder_descriptors, one per record ever registered, so that a
  // descriptor handed out stays valid after its record is dropped.
  std::vector<orvi_encoder_descriptor*> encoders;
  std::map<const orvi_encoder_plugin*, std::unique_ptr<orvi_encoder_descriptor>>
      encoder_descriptors;

  // Records of orvi_load_plugins and register_plugin_info, dropped at the
  // last library_deinit.
  std::vector<std::shared_ptr<LoadedPlugin>> dropped_at_deinit;
  // Libraries (and their records) that the searches loaded; they stay until
  // the process ends.
  std::vector<std::shared_ptr<LoadedPlugin>> resident;

  // The directories of the last search for plug-ins.
  std::vector<std::string> searched_directories;

  // Decoders and encoders are kept in the order of their sequence numbers,
  // which follow registration, except that a library the search left closed
  // takes its number at the search.
  std::map<const void*, uint64_t> sequence;
  uint64_t next_sequence = 0;
  struct Deferred {
    std::unique_ptr<PluginLibrary> library;
    uint64_t sequence;
  };
  std::vector<Deferred> deferred;
  // The kinds of record (deferred_kind) that libraries in `deferred` serve,
  // so that a lookup of any other kind takes no lock for them.
  std::atomic<uint64_t> deferred_kinds{0};

  PluginDirectoryLoader directory_loader = nullptr;
  PluginDiscovery discovery = nullptr;
};

Registry& registry() {
  static Registry* r = new Registry;  // never destroyed: used until process exit
  return *r;
}

// The pairs of library_init and library_deinit and the searches for
// plug-ins, one at a time. Taken before the registry's lock, never while it
// is held; the searches run under this lock alone.
struct Lifetime {
  std::mutex mutex;
  int init_count = 0;
  bool loaded_on_first_use = false;
  // The files that the searches tried.
  std::set<std::string> seen;
};

Lifetime& lifetime() {
  static Lifetime* l = new Lifetime;  // never destroyed, as the registry
  return *l;
}

bool is_registered_locked(const Registry& r, const orvi_decoder_plugin* plugin) {
  return std::find(r.decoders.begin(), r.decoders.end(), plugin) != r.decoders.end();
}

bool is_registered_locked(const Registry& r, const orvi_encoder_plugin* plugin) {
  return std::find_if(r.encoders.begin(), r.encoders.end(),
                      [plugin](const auto* d) { return d->plugin == plugin; }) != r.encoders.end();
}

const void* record_of(const orvi_decoder_plugin* plugin) { return plugin; }
const void* record_of(const orvi_encoder_descriptor* descriptor) { return descriptor->plugin; }

// Inserts the entry for `record` into the list in the order of sequence
// numbers; `sequence` places it, by default after all others.
template <typename List, typename Entry>
void insert_in_sequence(Registry& r, List& list, Entry entry, const void* record,
                        std::optional<uint64_t> sequence) {
  const uint64_t number = sequence ? *sequence : r.next_sequence++;
  r.sequence[record] = number;
  auto later = std::find_if(list.begin(), list.end(), [&](const auto& e) {
    auto it = r.sequence.find(record_of(e));
    return it != r.sequence.end() && it->second > number;
  });
  list.insert(later, entry);
}

void add_decoder_locked(Registry& r, const orvi_decoder_plugin* plugin,
                        std::optional<uint64_t> sequence = std::nullopt) {
  if (is_registered_locked(r, plugin)) return;
  if (plugin->init_plugin) plugin->init_plugin();
  insert_in_sequence(r, r.decoders, plugin, plugin, sequence);
}

void add_encoder_locked(Registry& r, const orvi_encoder_plugin* plugin,
                        std::optional<uint64_t> sequence = std::nullopt) {
  if (is_registered_locked(r, plugin)) return;
  if (plugin->init_plugin) plugin->init_plugin();
  auto& desc = r.encoder_descriptors[plugin];
  if (!desc) desc = std::make_unique<orvi_encoder_descriptor>(orvi_encoder_descriptor{plugin});
  insert_in_sequence(r, r.encoders, desc.get(), plugin, sequence);
}

// What keeps the record's library loaded: the entry that owns a record that
// the last library_deinit may drop. Records that stay for the whole process
// need no hold.
PluginHold hold_of_locked(const Registry& r, const void* record) {
  for (const auto& loaded : r.dropped_at_deinit) {
    if (loaded->record() == record && loaded->owns_record()) return loaded;
  }
  return nullptr;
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

// Gives the plug-in's own answer for a definite format. For the undefined format it gives the
// highest answer over all formats, so a decoder that reports 100 for one format and 0 for the
// others scores 100. Callers treat 0 or less as not supported.
int decoder_priority(const orvi_decoder_plugin* plugin, orvi_compression_format format) {
  if (!plugin->does_support_format) return 0;
  if (format != orvi_compression_undefined) return plugin->does_support_format(format);

  int best = 0;
  // Relies on the enum values being contiguous between these two; a format added outside the range
  // would be left out of the undefined lookup.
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
  // Records below version 3 count as nameless, so get_decoder cannot find them by name.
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

namespace {

// Registers the record of a plug-in library and keeps the library with it:
// for the whole process (`resident`) or until the last library_deinit.
Error register_loaded_locked(Registry& r, const orvi_plugin_info* info,
                             std::unique_ptr<PluginLibrary> library, bool resident,
                             std::optional<uint64_t> sequence = std::nullopt) {
  if (!info || !info->plugin) {
    return error_dlopen("Plugin library exports no plugin record");
  }
  ensure_builtins_locked(r);

  bool known = false;
  switch (info->type) {
    case orvi_plugin_type_decoder: {
      auto* plugin = static_cast<const orvi_decoder_plugin*>(info->plugin);
      if (plugin->plugin_api_version > 8) {
        return Error(orvi_error_Usage_error, orvi_suberror_Unsupported_plugin_version,
                     "Unsupported plugin version");
      }
      known = is_registered_locked(r, plugin);
      add_decoder_locked(r, plugin, sequence);
      break;
    }
    case orvi_plugin_type_encoder: {
      auto* plugin = static_cast<const orvi_encoder_plugin*>(info->plugin);
      if (plugin->plugin_api_version > 3) {
        return Error(orvi_error_Usage_error, orvi_suberror_Unsupported_plugin_version,
                     "Unsupported plugin version");
      }
      known = is_registered_locked(r, plugin);
      add_encoder_locked(r, plugin, sequence);
      break;
    }
    default:
      return error_dlopen("Unknown plugin type");
  }
  auto loaded = std::make_shared<LoadedPlugin>(info, std::move(library), !known);
  (resident ? r.resident : r.dropped_at_deinit).push_back(std::move(loaded));
  return Error::Ok;
}

}  // namespace

Error register_plugin_info(const orvi_plugin_info* info) {
  Registry& r = registry();
  std::lock_guard<std::recursive_mutex> lock(r.mutex);
  return register_loaded_locked(r, info, nullptr, false);
}

void register_plugin_libraries(std::vector<std::unique_ptr<PluginLibrary>> libraries,
                               std::vector<const orvi_plugin_info*>* loaded) {
  Registry& r = registry();
  std::lock_guard<std::recursive_mutex> lock(r.mutex);
  for (auto& library : libraries) {
    const orvi_plugin_info* info = library ? library->get_plugin_info() : nullptr;
    if (!info) continue;
    if (register_loaded_locked(r, info, std::move(library), false)) continue;
    if (loaded) loaded->push_back(info);
  }
}

namespace {

// The bits of a lookup of records of `type` for `format` (undefined: any
// format): one bit per decoder format in the low half, per encoder format in
// the high half; a format beyond them asks for every bit of the type.
uint64_t deferred_kind(orvi_plugin_type type, orvi_compression_format format) {
  const unsigned shift = type == orvi_plugin_type_decoder ? 0 : 32;
  // An int: a value from a module's note may lie outside the enumeration.
  const int f = static_cast<int>(format);
  if (f <= orvi_compression_undefined || f >= 32) return uint64_t{0xFFFFFFFF} << shift;
  return uint64_t{1} << (shift + static_cast<unsigned>(f));
}

// The kinds that the libraries left closed serve.
uint64_t deferred_kinds_locked(const Registry& r) {
  uint64_t kinds = 0;
  for (const Registry::Deferred& d : r.deferred) {
    const PluginFormats* declared = d.library->deferred_formats();
    if (declared == nullptr) return ~uint64_t{0};
    for (orvi_compression_format f : declared->formats) kinds |= deferred_kind(declared->type, f);
  }
  return kinds;
}

// One opening of deferred libraries at a time, so that a caller that finds
// none left for its format also finds their records registered. Taken
// before the registry's lock, never while it is held; recursive for a
// record's set-up that looks for a decoder.
std::recursive_mutex& deferred_mutex() {
  static auto* m = new std::recursive_mutex;  // never destroyed, as the registry
  return *m;
}

// Opens and registers the libraries that the search left closed whose
// decoders or encoders (`type`) serve the format (undefined: all of them).
// dlopen runs without the registry's lock.
void open_deferred(orvi_plugin_type type, orvi_compression_format format) {
  Registry& r = registry();
  if ((r.deferred_kinds.load(std::memory_order_acquire) & deferred_kind(type, format)) == 0) return;
  std::lock_guard<std::recursive_mutex> opening(deferred_mutex());

  std::vector<Registry::Deferred> taken;
  {
    std::lock_guard<std::recursive_mutex> lock(r.mutex);
    auto serves = [type, format](const Registry::Deferred& d) {
      const PluginFormats* declared = d.library->deferred_formats();
      if (declared == nullptr) return true;
      const auto& formats = declared->formats;
      return declared->type == type &&
             (format == orvi_compression_undefined ||
              std::find(formats.begin(), formats.end(), format) != formats.end());
    };
    for (auto it = r.deferred.begin(); it != r.deferred.end();) {
      if (!serves(*it)) {
        ++it;
        continue;
      }
      taken.push_back(std::move(*it));
      it = r.deferred.erase(it);
    }
  }
  for (auto& d : taken) {
    if (!d.library->open_deferred()) d.library.reset();
  }
  std::lock_guard<std::recursive_mutex> lock(r.mutex);
  for (auto& d : taken) {
    const orvi_plugin_info* info = d.library ? d.library->get_plugin_info() : nullptr;
    if (info) (void)register_loaded_locked(r, info, std::move(d.library), true, d.sequence);
  }
  // Only now: a caller that finds nothing deferred for its kind skips the
  // opening lock, and must find the records of the libraries taken
  // registered.
  r.deferred_kinds.store(deferred_kinds_locked(r), std::memory_order_release);
}

}  // namespace

const orvi_decoder_plugin* get_decoder(orvi_compression_format type, const char* name_id,
                                       PluginHold* hold) {
  open_deferred(orvi_plugin_type_decoder, type);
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
      if (id && std::strcmp(id, name_id) == 0) {
        if (hold) *hold = hold_of_locked(r, plugin);
        return plugin;
      }
      continue;
    }

    // On equal priority the earlier registration wins.
    if (priority > best_priority) {
      best = plugin;
      best_priority = priority;
    }
  }
  if (hold) *hold = best ? hold_of_locked(r, best) : nullptr;
  return best;
}

std::vector<const orvi_decoder_plugin*> get_decoders(orvi_compression_format type,
                                                     std::vector<PluginHold>* holds) {
  open_deferred(orvi_plugin_type_decoder, type);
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
  if (holds) {
    holds->clear();
    for (const orvi_decoder_plugin* plugin : out) holds->push_back(hold_of_locked(r, plugin));
  }
  return out;
}

bool hold_decoder(const orvi_decoder_plugin* plugin, PluginHold* hold) {
  Registry& r = registry();
  std::lock_guard<std::recursive_mutex> lock(r.mutex);
  if (!plugin || !is_registered_locked(r, plugin)) return false;
  *hold = hold_of_locked(r, plugin);
  return true;
}

bool hold_encoder(const orvi_encoder_plugin* plugin, PluginHold* hold) {
  Registry& r = registry();
  std::lock_guard<std::recursive_mutex> lock(r.mutex);
  if (!plugin || !is_registered_locked(r, plugin)) return false;
  *hold = hold_of_locked(r, plugin);
  return true;
}

std::vector<const orvi_encoder_descriptor*> get_filtered_encoder_descriptors(
    orvi_compression_format format, const char* name) {
  open_deferred(orvi_plugin_type_encoder, format);
  Registry& r = registry();
  std::lock_guard<std::recursive_mutex> lock(r.mutex);
  ensure_builtins_locked(r);

  std::vector<const orvi_encoder_descriptor*> out;
  for (const orvi_encoder_descriptor* d : r.encoders) {
    const orvi_encoder_plugin* plugin = d->plugin;
    if (format != orvi_compression_undefined && plugin->compression_format != format) continue;
    if (name && (!plugin->id_name || std::strcmp(plugin->id_name, name) != 0)) continue;
    out.push_back(d);
  }
  std::stable_sort(out.begin(), out.end(), [](const auto* a, const auto* b) {
    return a->plugin->priority > b->plugin->priority;
  });
  return out;
}

void unregister_loaded_plugins() {
  Registry& r = registry();
  std::vector<std::shared_ptr<LoadedPlugin>> dropped;
  {
    std::lock_guard<std::recursive_mutex> lock(r.mutex);
    dropped.swap(r.dropped_at_deinit);
    for (const auto& loaded : dropped) {
      if (!loaded->owns_record()) continue;
      // A search loaded the same library since: its entry keeps the record.
      bool kept = false;
      for (const auto& entry : r.resident) {
        if (entry->record() != loaded->record()) continue;
        entry->set_owns_record(true);
        loaded->set_owns_record(false);
        kept = true;
        break;
      }
      if (kept) continue;
      const void* record = loaded->record();
      r.decoders.erase(std::remove(r.decoders.begin(), r.decoders.end(), record), r.decoders.end());
      r.encoders.erase(std::remove_if(r.encoders.begin(), r.encoders.end(),
                                      [record](const auto* d) { return d->plugin == record; }),
                       r.encoders.end());
    }
  }
  // Outside the lock: the entries that nothing holds clean their records up
  // and close their libraries now, the others when their last holder ends.
  dropped.clear();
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
  // Only the pointer is stored. Calling the getter here could reach data of its unit that is not
  // initialised yet.
  builtin_decoder_getters().push_back(getter);
}

BuiltinPluginRegistrar::BuiltinPluginRegistrar(EncoderGetter getter) {
  std::lock_guard<std::mutex> lock(builtin_getters_mutex());
  builtin_encoder_getters().push_back(getter);
}

namespace {

// Searches the places of orvi_init and registers what the search loaded, to
// stay. Called under the lifetime lock; false when there is no search.
bool search_for_plugins(Lifetime& life) {
  Registry& r = registry();
  PluginDiscovery discovery;
  {
    std::lock_guard<std::recursive_mutex> lock(r.mutex);
    ensure_builtins_locked(r);
    discovery = r.discovery;
  }
  if (!discovery) return false;

  PluginSearch found = discovery(&life.seen);

  std::lock_guard<std::recursive_mutex> lock(r.mutex);
  r.searched_directories = std::move(found.directories);
  for (auto& library : found.libraries) {
    if (library && library->deferred_formats()) {
      r.deferred.push_back({std::move(library), r.next_sequence++});
      continue;
    }
    const orvi_plugin_info* info = library ? library->get_plugin_info() : nullptr;
    if (info) (void)register_loaded_locked(r, info, std::move(library), true);
  }
  r.deferred_kinds.store(deferred_kinds_locked(r), std::memory_order_release);
  return true;
}

}  // namespace

void load_plugins_on_first_use() {
  Lifetime& life = lifetime();
  std::lock_guard<std::mutex> lock(life.mutex);
  if (life.init_count > 0 || life.loaded_on_first_use) return;
  if (search_for_plugins(life)) life.loaded_on_first_use = true;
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
  if (r.dropped_at_deinit.empty() && r.resident.empty() && r.deferred.empty() &&
      !r.searched_directories.empty()) {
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
  Lifetime& life = lifetime();
  std::lock_guard<std::mutex> lock(life.mutex);
  // Plug-ins loaded on first use are there already, from the same places.
  if (life.init_count++ == 0 && !life.loaded_on_first_use) {
    search_for_plugins(life);
  } else {
    Registry& r = registry();
    std::lock_guard<std::recursive_mutex> registry_lock(r.mutex);
    ensure_builtins_locked(r);
  }
  return Error::Ok;
}

void library_deinit() {
  Lifetime& life = lifetime();
  std::lock_guard<std::mutex> lock(life.mutex);
  if (life.init_count == 0) return;  // unbalanced call: nothing to undo
  if (--life.init_count == 0) {
    unregister_loaded_plugins();
    release_cached_plane_blocks();
  }
}

}  // namespace orvi
