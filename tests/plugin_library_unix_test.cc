/*
 * Tests how plug-in libraries are found, checked, opened, registered and dropped again. The first
 * cases take the steps one at a time: splitting LIBORVI_PLUGIN_PATH, listing a directory, checking
 * that an ELF file is complete, reading the note that names a module's formats, and opening the
 * library. The later ones go through orvi_init, orvi_load_plugins and orvi_deinit and look at the
 * registry with get_decoder. Small ELF files are made up byte by byte, while ready-built test
 * plug-ins supply real libraries. The environment variable and the plug-in registry belong to the
 * whole process, so the tests restore the variable through a scope object and undo what they
 * register.
 */
#include "plugin_library_unix.h"

#include <dlfcn.h>
#include <elf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <catch2/catch_test_macros.hpp>
#include <catch2/generators/catch_generators.hpp>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "core/boxes/box_avcC.h"
#include "core/plugin_registry.h"
#include "decoder_avc.h"
#include "liborvi/orvi.h"

using namespace orvi;

namespace fs = std::filesystem;

namespace {

// The directory comes from the build as a macro. The paths below are built from this constant, so
// it has to stay above them: constants in one file are initialized from top to bottom.
const std::string kPluginDir = ORVI_TEST_PLUGIN_DIR;
const std::string kPluginOk = kPluginDir + "/test_plugin_ok.so";
const std::string kPluginNoSymbol = kPluginDir + "/test_plugin_no_symbol.so";
const std::string kPluginVersion7 = kPluginDir + "/test_plugin_version7.so";
const std::string kPluginVersion0 = kPluginDir + "/test_plugin_version0.so";

using Strings = std::vector<std::string>;

// Sets LIBORVI_PLUGIN_PATH (or unsets it for nullopt) for one scope.
class PluginPathVariable {
 public:
  // The old value is copied into a string before the variable changes, because setenv and unsetenv
  // may invalidate the pointer that getenv returned.
  explicit PluginPathVariable(const std::optional<std::string>& value) {
    if (const char* old = std::getenv("LIBORVI_PLUGIN_PATH")) m_old = old;
    if (value) {
      setenv("LIBORVI_PLUGIN_PATH", value->c_str(), 1);
    } else {
      unsetenv("LIBORVI_PLUGIN_PATH");
    }
  }
  // Runs also when a failed REQUIRE leaves the scope by an exception, so later tests see the
  // environment they expect.
  ~PluginPathVariable() {
    if (m_old) {
      setenv("LIBORVI_PLUGIN_PATH", m_old->c_str(), 1);
    } else {
      unsetenv("LIBORVI_PLUGIN_PATH");
    }
  }

 private:
  // Empty optional: the variable was not set. A variable set to an empty string is kept as such
  // and restored as such.
  std::optional<std::string> m_old;
};

// A fresh directory under the system's temporary directory.
class TempDir {
 public:
  TempDir() {
    // mkdtemp replaces the six X characters in place, so the pattern has to be a writable string
    // and becomes the path.
    std::string pattern = (fs::temp_directory_path() / "orvi-plugins-XXXXXX").string();
    REQUIRE(mkdtemp(pattern.data()) != nullptr);
    m_path = pattern;
  }
  ~TempDir() { fs::remove_all(m_path); }

  const std::string& path() const { return m_path; }

  // One byte makes a regular file that the directory listing accepts but that is no ELF library.
  // The temporary stream closes at the end of the statement, so the file is complete on return.
  void add_file(const std::string& name) const { std::ofstream(m_path + "/" + name) << "x"; }

 private:
  std::string m_path;
};

// Directory entries come in no defined order, so listings are compared in sorted form.
Strings sorted(Strings v) {
  std::sort(v.begin(), v.end());
  return v;
}

}  // namespace

TEST_CASE("LIBORVI_PLUGIN_PATH is split at every colon", "[plugin-loader]") {
  struct Case {
    std::string value;
    Strings elements;
  };
  // A colon ends an element, and what follows the last colon counts only if it is not empty. So
  // "/a:" has one element, ":" has a single empty one, and "/a:::" has "/a" and two empty ones.
  // Spaces and repeated elements are kept as they are.
  auto c = GENERATE(values<Case>({
      {"", {}},
      {"/a", {"/a"}},
      {"/a:/b", {"/a", "/b"}},
      {"/a::/b", {"/a", "", "/b"}},
      {":/a", {"", "/a"}},
      {"/a:", {"/a"}},
      {":", {""}},
      {"/a:::", {"/a", "", ""}},
      {" /a : /b", {" /a ", " /b"}},
      {"/a:/a", {"/a", "/a"}},
  }));
  INFO("value: '" << c.value << "'");
  CHECK(split_plugin_path(c.value) == c.elements);
}

TEST_CASE("only absolute directories of LIBORVI_PLUGIN_PATH are searched", "[plugin-loader]") {
  struct Case {
    std::optional<std::string> value;
    Strings directories;
  };
  // An element must begin with a slash to be searched. Relative paths, "~/r", which is not
  // expanded, and empty elements drop out, while the order of the others stays.
  auto c = GENERATE(values<Case>({
      {std::nullopt, {}},
      {"", {}},
      {"/x::/y", {"/x", "/y"}},
      {"plugins:/usr/lib/p", {"/usr/lib/p"}},
      {"./p:../q:~/r", {}},
      {":", {}},
  }));
  INFO("value: '" << c.value.value_or("(unset)") << "'");
  // Must live until the function under test has read the environment; its destructor puts the old
  // value back.
  PluginPathVariable var(c.value);
  CHECK(get_plugin_directories_from_environment_variable_unix() == c.directories);
}

TEST_CASE("a directory lists the regular files named *.so", "[plugin-loader]") {
  TempDir dir;
  // The ending is compared with case, and something must stand before it: ".so" alone does not
  // count, but ".h.so" does, although it is a hidden file.
  for (const char* name : {"a.so", "libb.so", ".so", "c.so.2", "d.SO", "e.so.txt", ".h.so", "so"}) {
    dir.add_file(name);
  }
  // Not regular files: a directory, a FIFO (dlopen would wait on it for
  // ever) and a dangling link. A link to a regular file is taken.
  fs::create_directory(dir.path() + "/dir.so");
  REQUIRE(mkfifo((dir.path() + "/fifo.so").c_str(), 0600) == 0);
  fs::create_symlink(dir.path() + "/missing", dir.path() + "/dangling.so");
  // The type is judged after following the link, so this one is listed under its own name and the
  // dangling one is not.
  fs::create_symlink(dir.path() + "/a.so", dir.path() + "/link.so");

  const std::string p = dir.path();
  CHECK(sorted(list_all_potential_plugins_in_directory_unix(p.c_str())) ==
        sorted({p + "/.h.so", p + "/a.so", p + "/libb.so", p + "/link.so"}));

  SECTION("the path is used as given, a trailing '/' included") {
    const std::string with_slash = p + "/";
    Strings listed = list_all_potential_plugins_in_directory_unix(with_slash.c_str());
    // The directory and the file name are joined with a slash in any case, which gives two of them
    // here.
    CHECK(std::count(listed.begin(), listed.end(), p + "//a.so") == 1);
  }

  SECTION("a directory that cannot be opened lists nothing") {
    CHECK(list_all_potential_plugins_in_directory_unix((p + "/nonexistent").c_str()).empty());
    // An existing path that is a file, not a directory, cannot be opened as one and gives an empty
    // list, as does a null path.
    CHECK(list_all_potential_plugins_in_directory_unix((p + "/a.so").c_str()).empty());
    CHECK(list_all_potential_plugins_in_directory_unix(nullptr).empty());
  }
}

TEST_CASE("PluginLibrary_Unix opens a library and finds its record", "[plugin-loader]") {
  PluginLibrary_Unix library;
  CHECK(library.get_plugin_info() == nullptr);

  SECTION("a plug-in with a record") {
    // The returned Error converts to true on failure, so REQUIRE_FALSE stands for success.
    REQUIRE_FALSE(library.load_from_file(kPluginOk.c_str()));
    const orvi_plugin_info* info = library.get_plugin_info();
    REQUIRE(info != nullptr);
    CHECK(info->type == orvi_plugin_type_decoder);
    // The record holds an untyped pointer, and its type field tells which plug-in structure it
    // points to.
    auto* decoder = static_cast<const orvi_decoder_plugin*>(info->plugin);
    CHECK(decoder->plugin_api_version == 4);
    CHECK(std::string(decoder->id_name) == "test-plugin-ok");

    // A second load closes the first library and takes the new record.
    REQUIRE_FALSE(library.load_from_file(kPluginVersion7.c_str()));
    // Version 7 is accepted at this level: the class only opens the library and finds the record.
    // Refusing the version is left to registration, as the test of orvi_load_plugins shows.
    REQUIRE(library.get_plugin_info() != nullptr);
    CHECK(static_cast<const orvi_decoder_plugin*>(library.get_plugin_info()->plugin)
              ->plugin_api_version == 7);

    // The record lies inside the library, so pointers obtained from it, such as info and decoder,
    // must not be used once the library has been closed.
    library.release();
    CHECK(library.get_plugin_info() == nullptr);
    library.release();  // nothing left to close
  }

  SECTION("a library without the symbol") {
    // The file opens as a library, but the lookup fails. The message has to name the symbol, and
    // the object must end up as if nothing had been loaded, so that releasing it twice does no
    // harm.
    Error err = library.load_from_file(kPluginNoSymbol.c_str());
    CHECK(err.error_code == orvi_error_Plugin_loading_error);
    CHECK(err.message.find("plugin_info") != std::string::npos);
    CHECK(library.get_plugin_info() == nullptr);
    library.release();
    library.release();
  }

  SECTION("a file that is no library") {
    TempDir dir;
    dir.add_file("junk.so");
    Error err = library.load_from_file((dir.path() + "/junk.so").c_str());
    CHECK(err.error_code == orvi_error_Plugin_loading_error);
    CHECK_FALSE(err.message.empty());
    CHECK(library.get_plugin_info() == nullptr);
    library.release();
  }
}

namespace {

// A small ELF file: the header, the program header table at `phoff` and a
// file of `file_size` bytes, in the word size and byte order asked for.
struct Segment {
  // Program header type, such as kLoad or kNote.
  uint32_t type;
  // Place and length of the segment in the file. They are 64 bits wide for both word sizes; put
  // cuts them to 4 bytes in a 32-bit file.
  uint64_t offset, filesz;
};
// The defaults describe a 64-bit little-endian file with its table right behind the 64-byte
// header. A 32-bit header has 52 bytes, so such cases set phoff to 52 themselves. The numbers may
// contradict each other on purpose.
struct ElfFile {
  bool is64 = true;
  bool big_endian = false;
  uint64_t phoff = 64;
  uint16_t phentsize = 0;  // 0: the size of a program header
  uint16_t phnum = 0;      // 0: the number of segments
  std::vector<Segment> segments;
  size_t file_size = 4096;
};

// Writes the low bytes of v at the given place: 0x0102 in 2 bytes becomes 02 01, or 01 02 in
// big-endian order. A field that does not fit is left out entirely and the buffer never grows,
// which allows headers that point beyond a short file.
void put(std::vector<uint8_t>& b, size_t at, uint64_t v, size_t bytes, bool big_endian) {
  if (b.size() < at + bytes) return;  // outside the file: cut off
  for (size_t i = 0; i < bytes; i++) {
    b[at + (big_endian ? bytes - 1 - i : i)] = static_cast<uint8_t>(v >> (8 * i));
  }
}

std::vector<uint8_t> elf_bytes(const ElfFile& f) {
  std::vector<uint8_t> b(f.file_size, 0);
  // The ELF signature, then the class (1 for 32-bit, 2 for 64-bit), the byte order (1 for
  // little-endian, 2 for big-endian) and the version.
  const uint8_t ident[] = {
      0x7F, 'E', 'L', 'F', uint8_t(f.is64 ? 2 : 1), uint8_t(f.big_endian ? 2 : 1), 1};
  for (size_t i = 0; i < sizeof(ident) && i < b.size(); i++) b[i] = ident[i];
  const bool be = f.big_endian;
  const size_t word = f.is64 ? 8 : 4;
  const uint16_t entsize = f.phentsize ? f.phentsize : uint16_t(f.is64 ? 56 : 32);
  // Zero means to count the segments. A case can therefore announce an entry that is not there by
  // setting phnum to 1 and listing none.
  const uint16_t num = f.phnum ? f.phnum : uint16_t(f.segments.size());
  // The header fields e_phoff, e_phentsize and e_phnum lie at 32, 54 and 56 in a 64-bit file and
  // at 28, 42 and 44 in a 32-bit one.
  put(b, f.is64 ? 32 : 28, f.phoff, word, be);
  put(b, f.is64 ? 54 : 42, entsize, 2, be);
  put(b, f.is64 ? 56 : 44, num, 2, be);
  for (size_t i = 0; i < f.segments.size(); i++) {
    const size_t at = static_cast<size_t>(f.phoff) + i * entsize;
    put(b, at, f.segments[i].type, 4, be);
    // The 64-bit program header has its flags before the offset, so p_offset is at 8 and p_filesz
    // at 32, against 4 and 16 in the 32-bit form.
    put(b, at + (f.is64 ? 8 : 4), f.segments[i].offset, word, be);
    put(b, at + (f.is64 ? 32 : 16), f.segments[i].filesz, word, be);
  }
  return b;
}

// Binary mode keeps the bytes unchanged, and the temporary stream is closed before the function
// returns, so the file can be read right away.
void write_bytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// The ELF values of PT_LOAD and PT_NOTE.
constexpr uint32_t kLoad = 1, kNote = 4;

}  // namespace

TEST_CASE("a plug-in file whose program headers reach past its end is refused", "[plugin-loader]") {
  struct Case {
    const char* name;
    ElfFile file;
    bool refused;
  };
  // The second segment ends at 1000 + 3096 = 4096, exactly the file size. The list below it
  // reaches one byte further, so together they pin down the limit.
  const std::vector<Segment> fits = {{kLoad, 0, 1000}, {kLoad, 1000, 3096}};
  const std::vector<Segment> cut = {{kLoad, 0, 1000}, {kLoad, 1000, 3097}};
  // GENERATE_COPY is needed because the table uses local variables. In the overflow case, 2^64 -
  // 16 plus 32 wraps to 16, which would look like a segment inside the file. The offset 5000 is
  // refused even with a size of 0. A table at 4000 with two entries of 56 bytes ends at 4112, past
  // the 4096 bytes. A file without program headers passes, since this check is only about the
  // file's extent.
  auto c = GENERATE_COPY(values<Case>({
      {"64-bit little-endian, complete", {.segments = fits}, false},
      {"64-bit big-endian, complete", {.big_endian = true, .segments = fits}, false},
      {"32-bit little-endian, complete", {.is64 = false, .phoff = 52, .segments = fits}, false},
      {"32-bit big-endian, complete",
       {.is64 = false, .big_endian = true, .phoff = 52, .segments = fits},
       false},
      {"64-bit little-endian, segment cut", {.segments = cut}, true},
      {"64-bit big-endian, segment cut", {.big_endian = true, .segments = cut}, true},
      {"32-bit little-endian, segment cut", {.is64 = false, .phoff = 52, .segments = cut}, true},
      {"32-bit big-endian, segment cut",
       {.is64 = false, .big_endian = true, .phoff = 52, .segments = cut},
       true},
      {"a segment that is not loaded may lie anywhere",
       {.segments = {{kLoad, 0, 4096}, {kNote, 8000, 100}}},
       false},
      {"offset and size whose sum overflows", {.segments = {{kLoad, UINT64_MAX - 15, 32}}}, true},
      {"32-bit offset past the end",
       {.is64 = false, .phoff = 52, .segments = {{kLoad, 5000, 0}}},
       true},
      {"program header table past the end", {.phoff = 4000, .segments = fits}, true},
      {"program header table starting past the end",
       {.phoff = 9000, .phnum = 1, .segments = {}},
       true},
      {"program headers of a size too small", {.phentsize = 16, .segments = fits}, true},
      {"the header cut short", {.segments = {}, .file_size = 40}, true},
      {"no program headers", {}, false},
  }));
  INFO(c.name);

  TempDir dir;
  const std::string path = dir.path() + "/p.so";
  write_bytes(path, elf_bytes(c.file));
  Error err = check_plugin_file_extent(path.c_str());
  CHECK(static_cast<bool>(err) == c.refused);
  if (c.refused) {
    CHECK(err.error_code == orvi_error_Plugin_loading_error);
    // Searching backwards from position 0 can match only at the start, so this demands that the
    // message begin with the path.
    CHECK(err.message.rfind(path + ": ", 0) == 0);
  }
}

TEST_CASE("a real plug-in cut short is refused before it is opened", "[plugin-loader]") {
  std::ifstream in(kPluginOk, std::ios::binary);
  // The extra parentheses around the first argument keep the line from being parsed as a function
  // declaration.
  const std::vector<uint8_t> whole((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
  // Also catches a plug-in that could not be read, which would give an empty vector and make the
  // copies below run past its end.
  REQUIRE(whole.size() > 4096);

  TempDir dir;
  const std::string complete = dir.path() + "/complete.so";
  write_bytes(complete, whole);
  CHECK_FALSE(check_plugin_file_extent(complete.c_str()));

  // Cut in its program header table, and in its last loadable segment
  // (read with the system's own ELF declarations).
  Elf64_Ehdr eh;
  // Copied out instead of cast, because the byte vector gives no promise of the alignment that the
  // structure needs.
  std::memcpy(&eh, whole.data(), sizeof(eh));
  // The structures used here are the 64-bit ones, so a 32-bit plug-in must stop the test before
  // its fields are misread.
  REQUIRE(eh.e_ident[EI_CLASS] == ELFCLASS64);
  // Becomes the largest file position that a loadable segment reaches. Parts beyond it, such as
  // section headers, are not needed for loading.
  uint64_t loaded_end = 0;
  for (size_t i = 0; i < eh.e_phnum; i++) {
    Elf64_Phdr ph;
    std::memcpy(&ph, whole.data() + eh.e_phoff + i * sizeof(ph), sizeof(ph));
    if (ph.p_type == PT_LOAD)
      loaded_end = std::max<uint64_t>(loaded_end, ph.p_offset + ph.p_filesz);
  }
  // The first size keeps the ELF header but only 8 bytes of the program header table. The second
  // keeps the table, and the last loadable segment lacks just one byte.
  for (uint64_t size : {uint64_t{eh.e_phoff + 8}, loaded_end - 1}) {
    INFO("cut to " << size << " bytes");
    const std::string path = dir.path() + "/cut-" + std::to_string(size) + ".so";
    write_bytes(path, std::vector<uint8_t>(whole.begin(), whole.begin() + std::ptrdiff_t(size)));
    PluginLibrary_Unix library;
    // Goes through load_from_file and not the check itself, which shows that loading performs the
    // check. The words in the message tell this refusal from an error of dlopen.
    Error err = library.load_from_file(path.c_str());
    CHECK(err.error_code == orvi_error_Plugin_loading_error);
    CHECK(err.message.find("file cut short") != std::string::npos);
    CHECK(library.get_plugin_info() == nullptr);
  }
}

TEST_CASE("orvi_load_plugins registers the plug-ins whose records pass", "[plugin-loader]") {
  const orvi_plugin_info* infos[8] = {};
  // Starts at a value that is no count, so the call has to write it.
  int count = -1;
  // Skipping unsuitable files is no failure of the call: it reports success as long as the
  // directory could be searched.
  orvi_error err = orvi_load_plugins(kPluginDir.c_str(), infos, &count, 8);
  CHECK(err.code == orvi_error_Ok);

  // The library without a record, those of versions 7 and 0, the record
  // without new_decoder and the library with an unresolved symbol are
  // skipped.
  REQUIRE(count == 1);
  REQUIRE(infos[0] != nullptr);
  CHECK(std::string(static_cast<const orvi_decoder_plugin*>(infos[0]->plugin)->id_name) ==
        "test-plugin-ok");

  CHECK(get_decoder(orvi_compression_AVC, "test-plugin-ok") != nullptr);
  CHECK(get_decoder(orvi_compression_AVC, "test-plugin-version7") == nullptr);
  CHECK(get_decoder(orvi_compression_AVC, "test-plugin-version0") == nullptr);
  CHECK(get_decoder(orvi_compression_AVC, "test-plugin-no-symbol") == nullptr);
  CHECK(get_decoder(orvi_compression_AVC, "test-plugin-no-new-decoder") == nullptr);
  CHECK(get_decoder(orvi_compression_AVC, "test-plugin-unresolved") == nullptr);

  // The registry outlives the test case, so the plug-in is taken out again and cannot show up in
  // later tests.
  unregister_loaded_plugins();
  CHECK(get_decoder(orvi_compression_AVC, "test-plugin-ok") == nullptr);
}

TEST_CASE("orvi_init loads the plug-ins of LIBORVI_PLUGIN_PATH, which then decode",
          "[plugin-loader]") {
  TempDir empty;
  // A relative element and an empty one are ignored, not searched.
  PluginPathVariable var(empty.path() + "::" + "plugins:" + kPluginDir);

  REQUIRE(orvi_init(nullptr).code == orvi_error_Ok);
  const orvi_decoder_plugin* plugin = get_decoder(orvi_compression_AVC, "test-plugin-ok");
  REQUIRE(plugin != nullptr);
  // Calls a function inside the plug-in, so the library must be not only registered but still
  // open.
  CHECK(std::string(plugin->get_plugin_name()) == "loader test plugin test-plugin-ok");

  // The AVC decoder object hands the parameter sets, then the coded data,
  // to the plug-in.
  auto avcC = std::make_shared<Box_avcC>();
  Box_avcC::configuration config;
  config.AVCProfileIndication = 66;
  avcC->set_configuration(config);
  // The parameter sets are given without a length, while the coded data below already carries its
  // 4-byte length of 2. The message expected at the end shows all three with such a prefix,
  // parameter sets first.
  avcC->add_sequence_parameter_set({0x67, 0x42});
  avcC->add_picture_parameter_set({0x68, 0xce});
  Decoder_AVC decoder(avcC);
  DataExtent extent;
  extent.set_from_data({0x00, 0x00, 0x00, 0x02, 0x65, 0x88});
  decoder.set_data_extent(extent);

  orvi_decoding_options* options = orvi_decoding_options_alloc();
  // Picks the test plug-in by its id, since other AVC decoders may be registered too.
  options->decoder_id = "test-plugin-ok";
  auto result = decoder.decode_single_frame_from_compressed_data(*options, nullptr);
  orvi_decoding_options_free(options);

  // Failure is the expected result: the test plug-in answers with an error whose message lists the
  // bytes it received, and that is how the test sees them.
  REQUIRE_FALSE(result);
  CHECK(result.error().error_code == orvi_error_Decoder_plugin_error);
  CHECK(result.error().message ==
        "test-plugin-ok received 00 00 00 02 67 42 00 00 00 02 68 ce 00 00 00 02 65 88");

  // What the search loaded stays after the last deinit, and the next pair
  // finds the same record there.
  orvi_deinit();
  // The same address is expected, not just an equal id, so the record must not have been unloaded
  // and loaded again.
  CHECK(get_decoder(orvi_compression_AVC, "test-plugin-ok") == plugin);
  REQUIRE(orvi_init(nullptr).code == orvi_error_Ok);
  CHECK(get_decoder(orvi_compression_AVC, "test-plugin-ok") == plugin);
  orvi_deinit();
}

TEST_CASE("descriptors of plug-ins that the last orvi_deinit dropped answer nothing",
          "[plugin-loader]") {
  TempDir empty;
  // An empty directory keeps orvi_init from loading anything, so the plug-in below comes from
  // orvi_load_plugins alone. Unlike those found through the variable, it goes away with the last
  // orvi_deinit.
  PluginPathVariable var(empty.path());
  REQUIRE(orvi_init(nullptr).code == orvi_error_Ok);
  int count = 0;
  // No array is passed and its size is 0, yet the plug-in is loaded and counted.
  REQUIRE(orvi_load_plugins(kPluginDir.c_str(), nullptr, &count, 0).code == orvi_error_Ok);
  REQUIRE(count == 1);

  const orvi_decoder_descriptor* all[16] = {};
  const int n = orvi_get_decoder_descriptors(orvi_compression_AVC, all, 16);
  const orvi_decoder_descriptor* loaded = nullptr;
  for (int i = 0; i < n; i++) {
    // The id may be null, and building a string from that would be undefined, so it is tested
    // first.
    const char* id = orvi_decoder_descriptor_get_id_name(all[i]);
    if (id && std::string(id) == "test-plugin-ok") loaded = all[i];
  }
  REQUIRE(loaded != nullptr);
  CHECK(std::string(orvi_decoder_descriptor_get_name(loaded)) ==
        "loader test plugin test-plugin-ok");

  // Nothing made from the plug-in lives: its library is closed now.
  orvi_deinit();
  // The caller still holds the descriptor, so asking it must remain possible after the library is
  // gone. It answers null instead of reading strings from the closed library.
  CHECK(orvi_decoder_descriptor_get_name(loaded) == nullptr);
  CHECK(orvi_decoder_descriptor_get_id_name(loaded) == nullptr);
}

namespace {

// A note segment at byte 1024 of a small ELF file: one note of the given
// name, type and descriptor words, in the file's byte order.
struct Note {
  // Without the closing NUL, which elf_with_note adds and counts.
  std::string name = "orvi";
  uint32_t type = 1;
  std::vector<uint32_t> desc;
  // Setting it lets a note claim more descriptor bytes than it has.
  uint32_t desc_size = UINT32_MAX;  // UINT32_MAX: that of desc
};

std::vector<uint8_t> elf_with_note(const Note& note, bool big_endian, uint64_t segment_size = 0) {
  std::vector<uint8_t> bytes;
  auto word = [&](uint32_t v) {
    // Grows the vector first, because put ignores a write that does not fit.
    bytes.resize(bytes.size() + 4);
    put(bytes, bytes.size() - 4, v, 4, big_endian);
  };
  // An ELF note starts with the name size including the NUL, the descriptor size and the type.
  word(static_cast<uint32_t>(note.name.size() + 1));
  word(note.desc_size == UINT32_MAX ? static_cast<uint32_t>(4 * note.desc.size()) : note.desc_size);
  word(note.type);
  bytes.insert(bytes.end(), note.name.begin(), note.name.end());
  // Makes room for the NUL and rounds up to a multiple of 4, where the descriptor must start. With
  // "orvi", 12 + 4 = 16 bytes become 20, and with "GNU", 15 become 16.
  bytes.resize((bytes.size() + 4) & ~size_t{3}, 0);  // the NUL, padded
  for (uint32_t v : note.desc) word(v);
  ElfFile file{
      .big_endian = big_endian,
      .segments = {{kLoad, 0, 1024}, {kNote, 1024, segment_size ? segment_size : bytes.size()}}};
  std::vector<uint8_t> out = elf_bytes(file);
  // The vector already has its full 4096 bytes, so the copy overwrites zeros. The two program
  // headers end at 64 + 2 * 56 = 176, well before the note at 1024.
  std::copy(bytes.begin(), bytes.end(), out.begin() + 1024);
  return out;
}

}  // namespace

TEST_CASE("the note of a module's formats is read, and a malformed one is not", "[plugin-loader]") {
  using Formats = std::vector<orvi_compression_format>;
  const uint32_t av1 = orvi_compression_AV1, hevc = orvi_compression_HEVC;
  struct Case {
    const char* name;
    Note note;
    bool big_endian;
    std::optional<Formats> formats;
    uint64_t segment_size = 0;
  };
  // The descriptor's first word is the number of formats, and the formats follow in the file's
  // byte order. {3, av1} announces three but holds one. A descriptor of 4000 bytes leaves its
  // segment, and a segment of 2^20 bytes leaves the file. Types 1 and 2 stand for decoder and
  // encoder; other types are passed over.
  auto c = GENERATE_COPY(values<Case>({
      {"one format", {.desc = {1, av1}}, false, Formats{orvi_compression_AV1}},
      {"two formats, big-endian",
       {.desc = {2, hevc, av1}},
       true,
       Formats{orvi_compression_HEVC, orvi_compression_AV1}},
      {"another owner's note", {.name = "GNU", .desc = {1, av1}}, false, std::nullopt},
      {"an encoder's", {.type = 2, .desc = {1, av1}}, false, Formats{orvi_compression_AV1}},
      {"another type", {.type = 3, .desc = {1, av1}}, false, std::nullopt},
      {"no formats", {.desc = {0}}, false, std::nullopt},
      {"more formats than the descriptor holds", {.desc = {3, av1}}, false, std::nullopt},
      {"more than 16 formats",
       {.desc = std::vector<uint32_t>(18, av1), .desc_size = 4 * 18},
       false,
       std::nullopt},
      {"the undefined format", {.desc = {1, 0}}, false, std::nullopt},
      {"a descriptor past the segment", {.desc = {1, av1}, .desc_size = 4000}, false, std::nullopt},
      {"a note segment past the file", {.desc = {1, av1}}, false, std::nullopt, 1u << 20},
  }));
  INFO(c.name);
  // The first word becomes the count 17, followed by exactly 17 formats. Size and count agree, so
  // only the limit of 16 can refuse this note.
  if (std::string(c.name) == "more than 16 formats") c.note.desc[0] = 17;

  TempDir dir;
  const std::string path = dir.path() + "/p.so";
  write_bytes(path, elf_with_note(c.note, c.big_endian, c.segment_size));
  PluginFormats formats;
  CHECK(read_plugin_formats_note(path.c_str(), &formats) == c.formats.has_value());
  if (c.formats) {
    CHECK(formats.formats == *c.formats);
    CHECK(formats.type == (c.note.type == 1 ? orvi_plugin_type_decoder : orvi_plugin_type_encoder));
  }

  // A missing file and a real plug-in without such a note both give false, not an error.
  CHECK_FALSE(read_plugin_formats_note((dir.path() + "/none.so").c_str(), &formats));
  CHECK_FALSE(read_plugin_formats_note(kPluginOk.c_str(), &formats));
}

TEST_CASE("the codec modules' notes name the formats of their records", "[plugin-loader]") {
  // A module opened only when a format of its note is needed must not
  // answer for any other.
  int decoders = 0, encoders = 0;
  for (const std::string& path : list_all_potential_plugins_in_directory_unix(ORVI_PLUGIN_DIR)) {
    PluginFormats note;
    // Modules without a note are left out, as there is nothing to compare.
    if (!read_plugin_formats_note(path.c_str(), &note)) continue;
    INFO(path);
    PluginLibrary_Unix library;
    // Here true means success, the reverse of the Error that load_from_file returns.
    REQUIRE(library.open_checked(path));
    const orvi_plugin_info* info = library.get_plugin_info();
    REQUIRE(info->type == note.type);
    std::vector<orvi_compression_format> answered;
    if (info->type == orvi_plugin_type_decoder) {
      decoders++;
      auto* decoder = static_cast<const orvi_decoder_plugin*>(info->plugin);
      // Asks the decoder about every format value from HEVC to HTJ2K in rising order, so answered
      // comes out sorted and without duplicates.
      for (int f = orvi_compression_HEVC; f <= orvi_compression_HTJ2K; f++) {
        const auto format = static_cast<orvi_compression_format>(f);
        if (decoder->does_support_format(format) > 0) answered.push_back(format);
      }
    } else {
      encoders++;
      answered.push_back(static_cast<const orvi_encoder_plugin*>(info->plugin)->compression_format);
    }
    // The note may list its formats in any order. Sorting makes the comparison exact in both
    // directions: a format missing from the note fails just like one too many.
    std::sort(note.formats.begin(), note.formats.end());
    CHECK(note.formats == answered);
  }
  // Without these two counts the test would pass on a directory that has no module with a note.
  CHECK(decoders >= 1);
  CHECK(encoders >= 1);
}

TEST_CASE(
    "orvi_init opens a module with a note of its formats when one is first needed, "
    "in its place among the others",
    "[plugin-loader]") {
  // Two decoders of AVC at one priority: the one listed first in the folder
  // comes first (and so wins), whether it is the module with the note,
  // opened later, or not.
  // The module with the note is renamed until the folder lists it first,
  // where registering it when it is opened would put it last.
  TempDir dir;
  std::string noted = dir.path() + "/noted.so";
  fs::copy_file(kPluginDir + "/noted/test_plugin_noted.so", noted);
  fs::copy_file(kPluginOk, dir.path() + "/plain.so");
  // A new name can change the place in the listing. After 64 attempts the test goes on with
  // whatever order it has, because first_id is taken from the final listing.
  for (int i = 0; i < 64; i++) {
    if (list_all_potential_plugins_in_directory_unix(dir.path().c_str()).at(0) == noted) break;
    const std::string next = dir.path() + "/noted" + std::to_string(i) + ".so";
    fs::rename(noted, next);
    noted = next;
  }
  const Strings listed = list_all_potential_plugins_in_directory_unix(dir.path().c_str());
  REQUIRE(listed.size() == 2);
  const std::string first_id = listed[0] == noted ? "test-plugin-noted" : "test-plugin-ok";
  INFO("listed first: " << listed[0]);
  auto is_open = [&] {
    // RTLD_NOLOAD returns a handle only if the library is already loaded, so asking does not load
    // it. A handle obtained this way adds a reference, which dlclose has to give back.
    void* handle = dlopen(noted.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle) dlclose(handle);
    return handle != nullptr;
  };

  PluginPathVariable var(dir.path());
  REQUIRE(orvi_init(nullptr).code == orvi_error_Ok);
  // After orvi_init the module is known only by its note. Asking for AV1, a format the note does
  // not name, must not open it either.
  CHECK_FALSE(is_open());
  CHECK(get_decoder(orvi_compression_AV1, nullptr) == nullptr);
  CHECK_FALSE(is_open());

  // (The unit tests' own built-in AVC decoder is among them.)
  REQUIRE(get_decoder(orvi_compression_AVC, nullptr) != nullptr);
  CHECK(is_open());
  Strings ids;
  for (const orvi_decoder_plugin* p : get_decoders(orvi_compression_AVC)) {
    // Keeps only the two test plug-ins in registry order, so other AVC decoders do not disturb the
    // comparison.
    if (std::string(p->id_name).rfind("test-plugin-", 0) == 0) ids.push_back(p->id_name);
  }
  REQUIRE(ids.size() == 2);
  // Opening the module late must not move it to the end: its place is the one it had in the folder
  // listing.
  CHECK(ids[0] == first_id);
  orvi_deinit();
}
