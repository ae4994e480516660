#include "plugin_library_unix.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>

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

// Closes the descriptor on every way out.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : m_fd(fd) {}
  ~FileDescriptor() {
    if (m_fd >= 0) close(m_fd);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return m_fd; }

 private:
  int m_fd;
};

// Reads `size` bytes at `offset`; false when the file ends before.
bool read_exactly(int fd, uint64_t offset, uint8_t* out, size_t size) {
  while (size > 0) {
    const ssize_t n = pread(fd, out, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    out += n;
    offset += static_cast<uint64_t>(n);
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Fields of the ELF header and program headers (the System V ABI), in the
// byte order and word size that the file's identification gives.
struct ElfReader {
  bool big_endian = false;

  uint64_t get(const uint8_t* p, size_t bytes) const {
    uint64_t v = 0;
    for (size_t i = 0; i < bytes; i++) {
      v = (v << 8) | p[big_endian ? i : bytes - 1 - i];
    }
    return v;
  }
};

constexpr uint8_t kElfMagic[4] = {0x7F, 'E', 'L', 'F'};
constexpr size_t kElfIdentClass = 4;
constexpr size_t kElfIdentData = 5;
constexpr uint8_t kElfClass32 = 1, kElfClass64 = 2;
constexpr uint8_t kElfDataLittle = 1, kElfDataBig = 2;
constexpr uint64_t kElfSegmentLoad = 1;  // PT_LOAD
constexpr uint64_t kElfSegmentNote = 4;  // PT_NOTE

// Where the fields lie in each word size.
struct ElfLayout {
  size_t header_size;
  size_t phoff_at, phoff_bytes;
  size_t phentsize_at, phnum_at;  // both 2 bytes
  size_t phdr_size;
  size_t p_offset_at, p_filesz_at, word_bytes;  // p_type is the first 4 bytes
};
constexpr ElfLayout kElf32 = {52, 28, 4, 42, 44, 32, 4, 16, 4};
constexpr ElfLayout kElf64 = {64, 32, 8, 54, 56, 56, 8, 32, 8};

// The note of a plug-in module that names its formats.
constexpr char kPluginNoteName[] = "orvi";
constexpr uint64_t kPluginNoteDecoderFormats = 1, kPluginNoteEncoderFormats = 2;
constexpr uint64_t kMaxNoteFormats = 16;
constexpr uint64_t kMaxNoteSegment = 4096;

Error refused(const char* filename, const std::string& why) {
  return error_dlopen((std::string(filename) + ": " + why).c_str());
}

// A segment of the program header table.
struct Segment {
  uint64_t type, offset, filesz;
};

// Reads the program header table of an ELF file and checks that it and
// every loadable segment lie within the file. `segments` is left empty for
// a file that is no ELF file (dlopen refuses it by itself).
Error read_segments(int fd, const char* filename, std::vector<Segment>* segments,
                    ElfReader* reader) {
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    return refused(filename, "not a regular file");
  }
  const uint64_t file_size = static_cast<uint64_t>(st.st_size);

  uint8_t ident[16] = {};
  if (!read_exactly(fd, 0, ident, sizeof(ident)) ||
      std::memcmp(ident, kElfMagic, sizeof(kElfMagic)) != 0) {
    return Error::Ok;  // no ELF file: dlopen refuses it by itself
  }
  const uint8_t elf_class = ident[kElfIdentClass];
  const uint8_t elf_data = ident[kElfIdentData];
  if ((elf_class != kElfClass32 && elf_class != kElfClass64) ||
      (elf_data != kElfDataLittle && elf_data != kElfDataBig)) {
    return refused(filename, "unknown ELF class or byte order");
  }
  const ElfLayout& layout = elf_class == kElfClass64 ? kElf64 : kElf32;
  const ElfReader elf{elf_data == kElfDataBig};
  *reader = elf;

  uint8_t header[64] = {};
  if (!read_exactly(fd, 0, header, layout.header_size)) {
    return refused(filename, "file cut short in its ELF header");
  }
  const uint64_t phoff = elf.get(header + layout.phoff_at, layout.phoff_bytes);
  const uint64_t phentsize = elf.get(header + layout.phentsize_at, 2);
  const uint64_t phnum = elf.get(header + layout.phnum_at, 2);
  if (phnum > 0 && phentsize < layout.phdr_size) {
    return refused(filename, "ELF program headers of invalid size");
  }
  // phnum and phentsize are 16-bit: the product cannot overflow.
  if (phoff > file_size || phnum * phentsize > file_size - phoff) {
    return refused(filename, "file cut short: its ELF program headers end past the file (" +
                                 std::to_string(file_size) + " bytes)");
  }

  for (uint64_t i = 0; i < phnum; i++) {
    uint8_t phdr[56] = {};
    if (!read_exactly(fd, phoff + i * phentsize, phdr, layout.phdr_size)) {
      return refused(filename, "file cut short in its ELF program headers");
    }
    const uint64_t type = elf.get(phdr, 4);
    const uint64_t offset = elf.get(phdr + layout.p_offset_at, layout.word_bytes);
    const uint64_t filesz = elf.get(phdr + layout.p_filesz_at, layout.word_bytes);
    const bool within = offset <= file_size && filesz <= file_size - offset;
    if (type == kElfSegmentLoad && !within) {
      const std::string end = offset > UINT64_MAX - filesz
                                  ? "past the end"
                                  : "at byte " + std::to_string(offset + filesz);
      return refused(filename, "file cut short: a loadable segment ends " + end + " of a file of " +
                                   std::to_string(file_size) + " bytes");
    }
    // Other segments are only looked at when they lie within the file.
    if (within) segments->push_back({type, offset, filesz});
  }
  return Error::Ok;
}

// The formats of the module's note (see read_plugin_formats_note) in the
// bytes of a note segment; false when the segment holds no such note.
bool find_formats_note(const ElfReader& elf, const uint8_t* data, size_t size,
                       PluginFormats* formats) {
  auto padded = [](uint64_t n) { return (n + 3) & ~uint64_t{3}; };
  size_t at = 0;
  while (size - at >= 12) {
    const uint64_t namesz = elf.get(data + at, 4);
    const uint64_t descsz = elf.get(data + at + 4, 4);
    const uint64_t type = elf.get(data + at + 8, 4);
    at += 12;
    if (padded(namesz) > size - at) return false;
    const uint8_t* name = data + at;
    at += static_cast<size_t>(padded(namesz));
    if (padded(descsz) > size - at) return false;
    const uint8_t* desc = data + at;
    at += static_cast<size_t>(padded(descsz));
    if (namesz != sizeof(kPluginNoteName) || std::memcmp(name, kPluginNoteName, namesz) != 0 ||
        (type != kPluginNoteDecoderFormats && type != kPluginNoteEncoderFormats)) {
      continue;
    }
    // A count, then that many formats.
    if (descsz < 4) return false;
    const uint64_t count = elf.get(desc, 4);
    if (count == 0 || count > kMaxNoteFormats || descsz != 4 + 4 * count) return false;
    formats->type =
        type == kPluginNoteDecoderFormats ? orvi_plugin_type_decoder : orvi_plugin_type_encoder;
    formats->formats.clear();
    for (uint64_t i = 0; i < count; i++) {
      const uint64_t format = elf.get(desc + 4 + 4 * i, 4);
      if (format == orvi_compression_undefined || format > INT32_MAX) return false;
      formats->formats.push_back(static_cast<orvi_compression_format>(format));
    }
    return true;
  }
  return false;
}

}  // namespace

Error check_plugin_file_extent(const char* filename) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer.
  FileDescriptor fd(open(filename, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return Error::Ok;  // dlopen reports what is wrong
  std::vector<Segment> segments;
  ElfReader elf;
  return read_segments(fd.get(), filename, &segments, &elf);
}

bool read_plugin_formats_note(const char* filename, PluginFormats* formats) {
  FileDescriptor fd(open(filename, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return false;
  std::vector<Segment> segments;
  ElfReader elf;
  if (read_segments(fd.get(), filename, &segments, &elf)) return false;
  for (const Segment& segment : segments) {
    // Note segments are small (the build ID, the ABI tag); a large one is
    // not read.
    if (segment.type != kElfSegmentNote || segment.filesz > kMaxNoteSegment) continue;
    std::vector<uint8_t> bytes(static_cast<size_t>(segment.filesz));
    if (!read_exactly(fd.get(), segment.offset, bytes.data(), bytes.size())) continue;
    if (find_formats_note(elf, bytes.data(), bytes.size(), formats)) return true;
  }
  return false;
}

PluginLibrary_Unix::~PluginLibrary_Unix() { release(); }

Error PluginLibrary_Unix::load_from_file(const char* filename) {
  release();

  if (filename == nullptr) return error_dlopen("No plugin file name");

  // The dynamic loader maps the segments of the file; one that reaches past
  // the end of a truncated file would end the process (SIGBUS) when touched.
  // A name without a '/' is looked up by the loader's own search, not in
  // the working directory: that file is not the one to check.
  if (std::strchr(filename, '/') == nullptr) {
    // left to dlopen
  } else if (Error err = check_plugin_file_extent(filename)) {
    std::fprintf(stderr, "plugin: %s\n", err.message.c_str());
    return err;
  }

  // All symbols are bound now: a plug-in that needs a symbol that no library
  // defines fails here, rather than ending the process at its first call.
  m_library_handle = dlopen(filename, RTLD_NOW | RTLD_LOCAL);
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

bool PluginLibrary_Unix::open_checked(const std::string& path) {
  if (load_from_file(path.c_str())) return false;
  if (Error err = check_plugin_info(m_plugin_info)) {
    std::fprintf(stderr, "plugin: %s: %s\n", path.c_str(), err.message.c_str());
    release();
    return false;
  }
  return true;
}

void PluginLibrary_Unix::defer(std::string path, PluginFormats formats) {
  release();
  m_deferred_path = std::move(path);
  m_deferred_formats = std::move(formats);
  m_deferred = true;
}

bool PluginLibrary_Unix::open_deferred() {
  if (!m_deferred) return m_plugin_info != nullptr;
  m_deferred = false;
  return open_checked(m_deferred_path);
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

namespace {

// Opens the plug-in libraries of the directory whose records pass the checks,
// leaving out the files in `seen` (when given) and adding those it tries.
// With `defer`, a module whose note names its formats is left closed, for
// the registry to open when it needs one of them.
std::vector<std::unique_ptr<PluginLibrary>> open_plugins_in_directory(const char* directory,
                                                                      std::set<std::string>* seen,
                                                                      bool defer) {
  std::vector<std::unique_ptr<PluginLibrary>> opened;
  for (const std::string& path : list_all_potential_plugins_in_directory_unix(directory)) {
    if (seen && !seen->insert(path).second) continue;

    auto library = std::make_unique<PluginLibrary_Unix>();
    PluginFormats formats;
    if (defer && read_plugin_formats_note(path.c_str(), &formats)) {
      library->defer(path, std::move(formats));
    } else if (!library->open_checked(path)) {
      continue;  // closed by the destructor
    }
    opened.push_back(std::move(library));
  }
  return opened;
}

}  // namespace

std::vector<std::unique_ptr<PluginLibrary>> open_plugins_in_directory_unix(const char* directory) {
  return open_plugins_in_directory(directory, nullptr, false);
}

PluginSearch discover_plugins_unix(std::set<std::string>* seen) {
  PluginSearch found;
  found.directories = get_plugin_directories_from_environment_variable_unix();
  if (found.directories.empty()) found.directories.push_back(default_plugin_directory());

  for (const std::string& directory : found.directories) {
    for (auto& library : open_plugins_in_directory(directory.c_str(), seen, true)) {
      found.libraries.push_back(std::move(library));
    }
  }
  return found;
}

namespace {

// Makes the core use this loader for orvi_load_plugins and orvi_init.
struct PluginLoaderRegistrar {
  PluginLoaderRegistrar() {
    set_plugin_directory_loader(&open_plugins_in_directory_unix);
    set_plugin_discovery(&discover_plugins_unix);
  }
};

const PluginLoaderRegistrar plugin_loader_registrar;

}  // namespace

}  // namespace orvi
