// Plug-in libraries on Unix: opening them, and finding them in the
// directories of LIBORVI_PLUGIN_PATH.
#ifndef LIBORVI_PLUGIN_LIBRARY_UNIX_H
#define LIBORVI_PLUGIN_LIBRARY_UNIX_H

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/plugin_registry.h"
#include "liborvi/orvi_plugin.h"

namespace orvi {

// One shared library and the record it exports under "plugin_info".
class PluginLibrary_Unix : public PluginLibrary {
 public:
  PluginLibrary_Unix() = default;
  ~PluginLibrary_Unix() override;

  PluginLibrary_Unix(const PluginLibrary_Unix&) = delete;
  PluginLibrary_Unix& operator=(const PluginLibrary_Unix&) = delete;

  // Opens the library and looks up its record. A library opened before by
  // this object is closed first. When the library has no record it stays
  // open until release(). A truncated file is refused before it is opened,
  // and all symbols are bound at opening; each failure writes one line to
  // standard error.
  Error load_from_file(const char* filename) override;

  // Closes the library; the record pointer becomes null with it.
  void release() override;

  // Null unless a load succeeded.
  orvi_plugin_info* get_plugin_info() override { return m_plugin_info; }

  // Opens the library as load_from_file does and checks its record
  // (plugin_registration.h); false, with one line on standard error and the
  // library closed, when either fails.
  bool open_checked(const std::string& path);

  // Leaves the library at `path` closed until open_deferred; `formats` are
  // those its note names.
  void defer(std::string path, PluginFormats formats);
  const PluginFormats* deferred_formats() const override {
    return m_deferred ? &m_deferred_formats : nullptr;
  }
  bool open_deferred() override;

 private:
  void* m_library_handle = nullptr;
  orvi_plugin_info* m_plugin_info = nullptr;
  bool m_deferred = false;
  std::string m_deferred_path;
  PluginFormats m_deferred_formats;
};

// Checks, before the file is handed to the dynamic loader, that an ELF
// file's program header table and every loadable segment (p_offset +
// p_filesz) lie within the file, in either word size and byte order; a file
// cut short, or a path that names no regular file (a FIFO would block the
// loader), is refused with (Plugin_loading_error, ...) and a message naming
// the file. Files that are no ELF files, or cannot be opened, pass: dlopen
// refuses them itself. The loader maps the file again afterwards: a file
// replaced in between is not covered.
Error check_plugin_file_extent(const char* filename);

// Reads the note of a plug-in module that names the formats of its record:
// an ELF note of name "orvi" in a note segment, of type 1 for a decoder or 2
// for an encoder, whose descriptor is a 32-bit count (1 to 16) and that many
// compression formats (orvi_compression_format), in the file's byte order.
// False when the file has no such note or it is malformed. A decoder must
// name every format that its does_support_format answers for, an encoder
// its compression_format: the search of orvi_init leaves such a module
// closed until one of its formats is needed.
bool read_plugin_formats_note(const char* filename, PluginFormats* formats);

// Splits a search path at every ':'. Empty elements from a leading ':' or
// from adjacent colons are kept; a ':' at the end adds none; an empty value
// gives no element.
std::vector<std::string> split_plugin_path(const std::string& value);

// The directories of LIBORVI_PLUGIN_PATH in their order, read with
// secure_getenv (nothing in set-user-id programs). Only absolute paths are
// kept: a relative or empty element would search the working directory.
std::vector<std::string> get_plugin_directories_from_environment_variable_unix();

// The regular files in the directory whose names end in ".so" (and are not
// just ".so"), as the directory path, "/" and the name, in the order of the
// directory listing. Anything else (directories, FIFOs, devices, dangling
// links) is skipped. Empty when the directory cannot be opened.
std::vector<std::string> list_all_potential_plugins_in_directory_unix(const char* directory);

// Opens every plug-in library of the directory whose record passes the
// checks of plugin_registration.h, for the registry to register. Libraries
// that cannot be opened or whose record is refused are closed again and
// skipped, each with one line on standard error.
std::vector<std::unique_ptr<PluginLibrary>> open_plugins_in_directory_unix(const char* directory);

// Opens the plug-ins of LIBORVI_PLUGIN_PATH, or of the default plug-in
// directory when the variable names no absolute directory, as
// open_plugins_in_directory_unix does, except that a module with a note of
// its formats (read_plugin_formats_note) is left closed for the
// registry to open when one of them is needed; files named in `seen` are not
// opened again, and those tried are added to it. Gives the directories searched and
// the libraries opened.
PluginSearch discover_plugins_unix(std::set<std::string>* seen);

}  // namespace orvi

#endif
