#include "plugin_library_unix.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <catch2/catch_test_macros.hpp>
#include <catch2/generators/catch_generators.hpp>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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

const std::string kPluginDir = ORVI_TEST_PLUGIN_DIR;
const std::string kPluginOk = kPluginDir + "/test_plugin_ok.so";
const std::string kPluginNoSymbol = kPluginDir + "/test_plugin_no_symbol.so";
const std::string kPluginVersion7 = kPluginDir + "/test_plugin_version7.so";
const std::string kPluginVersion0 = kPluginDir + "/test_plugin_version0.so";

using Strings = std::vector<std::string>;

// Sets LIBORVI_PLUGIN_PATH (or unsets it for nullopt) for one scope.
class PluginPathVariable {
 public:
  explicit PluginPathVariable(const std::optional<std::string>& value) {
    if (const char* old = std::getenv("LIBORVI_PLUGIN_PATH")) m_old = old;
    if (value) {
      setenv("LIBORVI_PLUGIN_PATH", value->c_str(), 1);
    } else {
      unsetenv("LIBORVI_PLUGIN_PATH");
    }
  }
  ~PluginPathVariable() {
    if (m_old) {
      setenv("LIBORVI_PLUGIN_PATH", m_old->c_str(), 1);
    } else {
      unsetenv("LIBORVI_PLUGIN_PATH");
    }
  }

 private:
  std::optional<std::string> m_old;
};

// A fresh directory under the system's temporary directory.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "orvi-plugins-XXXXXX").string();
    REQUIRE(mkdtemp(pattern.data()) != nullptr);
    m_path = pattern;
  }
  ~TempDir() { fs::remove_all(m_path); }

  const std::string& path() const { return m_path; }

  void add_file(const std::string& name) const { std::ofstream(m_path + "/" + name) << "x"; }

 private:
  std::string m_path;
};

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
  auto c = GENERATE(values<Case>({
      {std::nullopt, {}},
      {"", {}},
      {"/x::/y", {"/x", "/y"}},
      {"plugins:/usr/lib/p", {"/usr/lib/p"}},
      {"./p:../q:~/r", {}},
      {":", {}},
  }));
  INFO("value: '" << c.value.value_or("(unset)") << "'");
  PluginPathVariable var(c.value);
  CHECK(get_plugin_directories_from_environment_variable_unix() == c.directories);
}

TEST_CASE("a directory lists the regular files named *.so", "[plugin-loader]") {
  TempDir dir;
  for (const char* name : {"a.so", "libb.so", ".so", "c.so.2", "d.SO", "e.so.txt", ".h.so", "so"}) {
    dir.add_file(name);
  }
  // Not regular files: a directory, a FIFO (dlopen would wait on it for
  // ever) and a dangling link. A link to a regular file is taken.
  fs::create_directory(dir.path() + "/dir.so");
  REQUIRE(mkfifo((dir.path() + "/fifo.so").c_str(), 0600) == 0);
  fs::create_symlink(dir.path() + "/missing", dir.path() + "/dangling.so");
  fs::create_symlink(dir.path() + "/a.so", dir.path() + "/link.so");

  const std::string p = dir.path();
  CHECK(sorted(list_all_potential_plugins_in_directory_unix(p.c_str())) ==
        sorted({p + "/.h.so", p + "/a.so", p + "/libb.so", p + "/link.so"}));

  SECTION("the path is used as given, a trailing '/' included") {
    const std::string with_slash = p + "/";
    Strings listed = list_all_potential_plugins_in_directory_unix(with_slash.c_str());
    CHECK(std::count(listed.begin(), listed.end(), p + "//a.so") == 1);
  }

  SECTION("a directory that cannot be opened lists nothing") {
    CHECK(list_all_potential_plugins_in_directory_unix((p + "/nonexistent").c_str()).empty());
    CHECK(list_all_potential_plugins_in_directory_unix((p + "/a.so").c_str()).empty());
    CHECK(list_all_potential_plugins_in_directory_unix(nullptr).empty());
  }
}

TEST_CASE("PluginLibrary_Unix opens a library and finds its record", "[plugin-loader]") {
  PluginLibrary_Unix library;
  CHECK(library.get_plugin_info() == nullptr);

  SECTION("a plug-in with a record") {
    REQUIRE_FALSE(library.load_from_file(kPluginOk.c_str()));
    const orvi_plugin_info* info = library.get_plugin_info();
    REQUIRE(info != nullptr);
    CHECK(info->type == orvi_plugin_type_decoder);
    auto* decoder = static_cast<const orvi_decoder_plugin*>(info->plugin);
    CHECK(decoder->plugin_api_version == 4);
    CHECK(std::string(decoder->id_name) == "test-plugin-ok");

    // A second load closes the first library and takes the new record.
    REQUIRE_FALSE(library.load_from_file(kPluginVersion7.c_str()));
    REQUIRE(library.get_plugin_info() != nullptr);
    CHECK(static_cast<const orvi_decoder_plugin*>(library.get_plugin_info()->plugin)
              ->plugin_api_version == 7);

    library.release();
    CHECK(library.get_plugin_info() == nullptr);
    library.release();  // nothing left to close
  }

  SECTION("a library without the symbol") {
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

TEST_CASE("orvi_load_plugins registers the plug-ins whose records pass", "[plugin-loader]") {
  const orvi_plugin_info* infos[8] = {};
  int count = -1;
  orvi_error err = orvi_load_plugins(kPluginDir.c_str(), infos, &count, 8);
  CHECK(err.code == orvi_error_Ok);

  // The library without a record and those of versions 7 and 0 are skipped.
  REQUIRE(count == 1);
  REQUIRE(infos[0] != nullptr);
  CHECK(std::string(static_cast<const orvi_decoder_plugin*>(infos[0]->plugin)->id_name) ==
        "test-plugin-ok");

  CHECK(get_decoder(orvi_compression_AVC, "test-plugin-ok") != nullptr);
  CHECK(get_decoder(orvi_compression_AVC, "test-plugin-version7") == nullptr);
  CHECK(get_decoder(orvi_compression_AVC, "test-plugin-version0") == nullptr);
  CHECK(get_decoder(orvi_compression_AVC, "test-plugin-no-symbol") == nullptr);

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
  CHECK(std::string(plugin->get_plugin_name()) == "loader test plugin test-plugin-ok");

  // The AVC decoder object hands the parameter sets, then the coded data,
  // to the plug-in.
  auto avcC = std::make_shared<Box_avcC>();
  Box_avcC::configuration config;
  config.AVCProfileIndication = 66;
  avcC->set_configuration(config);
  avcC->add_sequence_parameter_set({0x67, 0x42});
  avcC->add_picture_parameter_set({0x68, 0xce});
  Decoder_AVC decoder(avcC);
  DataExtent extent;
  extent.set_from_data({0x00, 0x00, 0x00, 0x02, 0x65, 0x88});
  decoder.set_data_extent(extent);

  orvi_decoding_options* options = orvi_decoding_options_alloc();
  options->decoder_id = "test-plugin-ok";
  auto result = decoder.decode_single_frame_from_compressed_data(*options, nullptr);
  orvi_decoding_options_free(options);

  REQUIRE_FALSE(result);
  CHECK(result.error().error_code == orvi_error_Decoder_plugin_error);
  CHECK(result.error().message ==
        "test-plugin-ok received 00 00 00 02 67 42 00 00 00 02 68 ce 00 00 00 02 65 88");

  // The last deinit drops the plug-in and closes its library.
  orvi_deinit();
  CHECK(get_decoder(orvi_compression_AVC, "test-plugin-ok") == nullptr);
}
