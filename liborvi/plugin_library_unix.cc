#include "plugin_library_unix.h"

#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "plugin_registration.h"

namespace orvi {

#ifndef LIBORVI_PLUGIN_DIRECTORY
#define LIBORVI_PLUGIN_DIRECTORY "/usr/local/lib/liborvi/plugins"
#endif

namespace {

constexpr char kPluginPathVariable[] = "LIBORVI_PLUGIN_PATH";
constexpr char kPluginSuffix[] = ".so";

// dlerror() may answer null (e.g. for a symbol whose value is null).
const char* loader_error_text() {
  const char* text = dlerror();
  return text ? text : "unknown error";
}

bool has_plugin_suffix(const char* name) {
  const size_t len = std::strlen(name);
  const size_t suffix_len = sizeof(kPluginSuffix) - 1;
  return len > suffix_len && std::strcmp(name + len - suffix_len, kPluginSuffix) == 0;
}

// Follows symbolic links: a link to a regular file is a candidate.
bool is_regular_file(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_directory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// <directory of the library>/liborvi/plugins when that directory exists, so
// that a library installed under another prefix than the configured one (or
// moved) finds the plug-ins installed beside it; else the directory
// configured at build time.
std::string default_plugin_directory() {
  Dl_info info;
  if (dladdr(reinterpret_cast<const void*>(&default_plugin_directory), &info) != 0 &&
      info.dli_fname != nullptr && info.dli_fname[0] == '/') {
    const std::string library = info.dli_fname;
    const std::string directory = library.substr(0, library.rfind('/')) + "/liborvi/plugins";
    if (is_directory(directory)) return directory;
  }
  return LIBORVI_PLUGIN_DIRECTORY;
}

}  // namespace

PluginLibrary_Unix::~PluginLibrary_Unix() { release(); }

Error PluginLibrary_Unix::load_from_file(const char* filename) {
  release();

  if (filename == nullptr) return error_dlopen("No plugin file name");

  m_library_handle = dlopen(filename, RTLD_LAZY);
  if (m_library_handle == nullptr) {
    const char* text = loader_error_text();
    std::fprintf(stderr, "dlopen: %s\n", text);
    return error_dlopen(text);
  }

  // Clear any earlier error, so that the one read below belongs to dlsym.
  dlerror();
  m_plugin_info = static_cast<orvi_plugin_info*>(dlsym(m_library_handle, "plugin_info"));
  if (m_plugin_info == nullptr) {
    const char* text = loader_error_text();
    std::fprintf(stderr, "dlsym: %s\n", text);
    return error_dlopen(text);
  }

  return Error::Ok;
}

void PluginLibrary_Unix::release() {
  m_plugin_info = nullptr;
  if (m_library_handle != nullptr) {
    dlclose(m_library_handle);
    m_library_handle = nullptr;
  }
}

std::vector<std::string> split_plugin_path(const std::string& value) {
  std::vector<std::string> elements;
  size_t start = 0;
  while (start < value.size()) {
    size_t colon = value.find(':', start);
    if (colon == std::string::npos) {
      elements.push_back(value.substr(start));
      break;
    }
    elements.push_back(value.substr(start, colon - start));
    start = colon + 1;
  }
  return elements;
}

std::vector<std::string> get_plugin_directories_from_environment_variable_unix() {
  const char* value = secure_getenv(kPluginPathVariable);
  if (value == nullptr) return {};

  std::vector<std::string> directories;
  for (std::string& element : split_plugin_path(value)) {
    if (!element.empty() && element[0] == '/') directories.push_back(std::move(element));
  }
  return directories;
}

std::vector<std::string> list_all_potential_plugins_in_directory_unix(const char* directory) {
  std::vector<std::string> result;
  if (directory == nullptr) return result;

  DIR* dir = opendir(directory);
  if (dir == nullptr) return result;

  while (const struct dirent* entry = readdir(dir)) {
    if (!has_plugin_suffix(entry->d_name)) continue;

    std::string path = std::string(directory) + "/" + entry->d_name;
    // dlopen on a FIFO or device would block or misbehave.
    if (!is_regular_file(path)) continue;

    result.push_back(std::move(path));
  }

  closedir(dir);
  return result;
}

Error load_plugins_from_directory_unix(const char* directory,
                                       std::vector<const orvi_plugin_info*>* loaded) {
  for (const std::string& path : list_all_potential_plugins_in_directory_unix(directory)) {
    auto library = std::make_unique<PluginLibrary_Unix>();
    if (library->load_from_file(path.c_str())) continue;  // closed by the destructor

    const orvi_plugin_info* info = library->get_plugin_info();
    if (check_plugin_info(info)) continue;
    if (register_plugin_info(info)) continue;

    if (loaded) loaded->push_back(info);
    register_plugin_library(std::move(library));
  }
  return Error::Ok;
}

std::vector<std::string> discover_plugins_unix() {
  std::vector<std::string> directories = get_plugin_directories_from_environment_variable_unix();
  if (directories.empty()) directories.push_back(default_plugin_directory());

  for (const std::string& directory : directories) {
    load_plugins_from_directory_unix(directory.c_str(), nullptr);
  }
  return directories;
}

namespace {

// Makes the core use this loader for orvi_load_plugins and orvi_init.
struct PluginLoaderRegistrar {
  PluginLoaderRegistrar() {
    set_plugin_directory_loader(&load_plugins_from_directory_unix);
    set_plugin_discovery(&discover_plugins_unix);
  }
};

const PluginLoaderRegistrar plugin_loader_registrar;

}  // namespace

}  // namespace orvi
