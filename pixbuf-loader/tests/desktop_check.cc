// The desktop files of the loader as a desktop uses them, from a staged
// install of the loader's component (stage_desktop.cmake): the MIME database
// built from our MIME package alone (XDG_DATA_DIRS names only the staged
// tree) names the type of a file of each brand from its bytes, gdk-pixbuf
// then finds the loader for data without a file name, and the thumbnailer
// entry runs gdk-pixbuf-thumbnailer on the MIME types the loader claims.

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <sys/wait.h>

#include <catch2/catch_test_macros.hpp>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/codec_file_builder.h"
#include "support/codec_streams.h"
#include "support/heif_builder.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
using LoaderPtr = std::unique_ptr<GdkPixbufLoader, ObjectUnref>;

Bytes read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  REQUIRE(in);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

fs::path write_output_file(const std::string& name, const Bytes& bytes) {
  const fs::path dir(ORVI_DESKTOP_TEST_OUTPUT_DIR);
  fs::create_directories(dir);
  const fs::path path = dir / name;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  REQUIRE(out);
  return path;
}

enum class Base { hevc, av1, jpeg, j2k, uncompressed };

// The test files of each coding, from other encoders' streams (x265,
// aomenc, cjpeg, opj_compress) and the uncompressed test data; 64 x 48
// except the uncompressed one (30 x 20). Made once.
const Bytes& base_file(Base base) {
  static std::map<Base, Bytes> files;
  auto found = files.find(base);
  if (found != files.end()) return found->second;
  const codec_streams::Picture picture(64, 48, "420", 8);
  std::string path;
  Bytes file;
  switch (base) {
    case Base::hevc:
      file = codec_files::heic_from_annexb(codec_streams::x265_stream(picture, &path));
      break;
    case Base::av1:
      file = codec_files::avif_from_ivf(
          codec_files::ivf_of(codec_streams::aomenc_stream(picture, &path), 64, 48));
      break;
    case Base::jpeg:
      file = codec_files::jpeg_heif(codec_streams::cjpeg_stream(picture, ""));
      break;
    case Base::j2k:
      file = codec_files::j2k_heif(codec_streams::opj_compress_stream(picture, ""));
      break;
    case Base::uncompressed:
      file = read_file(fs::path(ORVI_TESTS_DATA_DIR) / "uncompressed_comp_RGB.heif");
      break;
  }
  return files.emplace(base, std::move(file)).first->second;
}

// The file with another leading ftyp box of the same size, so that every
// offset in it still holds.
Bytes with_brands(const Bytes& file, const std::string& major,
                  const std::vector<std::string>& compatible) {
  const Bytes ftyp = heif_builder::ftyp(major, 0, compatible);
  REQUIRE(file.size() > 8);
  REQUIRE(std::string(file.begin() + 4, file.begin() + 8) == "ftyp");
  const size_t old_size =
      (size_t{file[0]} << 24) | (size_t{file[1]} << 16) | (size_t{file[2]} << 8) | size_t{file[3]};
  REQUIRE(ftyp.size() == old_size);
  Bytes out = ftyp;
  out.insert(out.end(), file.begin() + static_cast<std::ptrdiff_t>(old_size), file.end());
  return out;
}

struct BrandCase {
  const char* name;
  Base base;
  std::string major;  // empty: the file's own brands
  std::vector<std::string> compatible;
  const char* type;
  // A file that gdk-pixbuf loads; otherwise its type alone is checked: the
  // brands of image sequences, and of a coding the generators here do not
  // write (the bytes behind the header are another coding's).
  bool loads;
  int width, height;
};

// The brands of the files the project writes and of those it reads.
const std::vector<BrandCase> kBrands = {
    {"heic", Base::hevc, "", {}, "image/heif", true, 64, 48},
    {"heix", Base::hevc, "heix", {"mif1", "heix"}, "image/heif", true, 64, 48},
    {"heim", Base::hevc, "heim", {"mif1", "heim"}, "image/heif", true, 64, 48},
    {"heis", Base::hevc, "heis", {"mif1", "heis"}, "image/heif", true, 64, 48},
    {"hevc", Base::hevc, "hevc", {"msf1", "hevc"}, "image/heif", false, 0, 0},
    {"hevx", Base::hevc, "hevx", {"msf1", "hevx"}, "image/heif", false, 0, 0},
    {"msf1 with hevc", Base::hevc, "msf1", {"msf1", "hevc"}, "image/heif", false, 0, 0},
    {"mif1", Base::uncompressed, "", {}, "image/heif", true, 30, 20},
    {"mif2", Base::uncompressed, "mif2", {"mif2"}, "image/heif", true, 30, 20},
    {"avif", Base::av1, "", {}, "image/avif", true, 64, 48},
    {"mif1 with avif", Base::av1, "mif1", {"mif1", "avif", "miaf"}, "image/avif", true, 64, 48},
    {"avis", Base::av1, "avis", {"avis", "msf1", "miaf"}, "image/avif", false, 0, 0},
    {"msf1 with avis", Base::av1, "msf1", {"msf1", "iso8", "avis"}, "image/avif", false, 0, 0},
    {"jpeg", Base::jpeg, "", {}, "image/heif", true, 64, 48},
    {"j2ki", Base::j2k, "", {}, "image/heif", true, 64, 48},
    {"j2is", Base::j2k, "j2is", {"msf1", "j2is"}, "image/heif", false, 0, 0},
    {"avci", Base::hevc, "avci", {"mif1", "avci"}, "image/heif", false, 0, 0},
    {"avcs", Base::hevc, "avcs", {"msf1", "avcs"}, "image/heif", false, 0, 0},
};

Bytes brand_file(const BrandCase& c) {
  const Bytes& base = base_file(c.base);
  return c.major.empty() ? base : with_brands(base, c.major, c.compatible);
}

// The staged MIME database is the only one: nothing of the system's
// freedesktop.org package, which knows only some of the brands, is read.
// GLib reads these variables once, at its first look for data folders, so
// they are set before main; the thumbnailer inherits them.
const bool kStagedDataFolders = [] {
  setenv("XDG_DATA_DIRS", ORVI_DESKTOP_STAGE "/share", 1);
  setenv("XDG_DATA_HOME", ORVI_DESKTOP_STAGE "/data-home", 1);
  return true;
}();

void require_staged_database() {
  REQUIRE(kStagedDataFolders);
  const gchar* const* dirs = g_get_system_data_dirs();
  REQUIRE(dirs[0]);
  CHECK(std::string(dirs[0]) == ORVI_DESKTOP_STAGE "/share");
  CHECK_FALSE(dirs[1]);
  REQUIRE(fs::exists(fs::path(ORVI_DESKTOP_STAGE) / "share/mime/mime.cache"));
}

std::string guessed_type(const Bytes& data) {
  gboolean uncertain = TRUE;
  gchar* type = g_content_type_guess(nullptr, data.data(), data.size(), &uncertain);
  std::string result = type ? type : "";
  g_free(type);
  return uncertain ? "uncertain " + result : result;
}

// The formats gdk-pixbuf knows under our loader's name.
GdkPixbufFormat* our_format() {
  GSList* formats = gdk_pixbuf_get_formats();
  GdkPixbufFormat* ours = nullptr;
  for (GSList* f = formats; f; f = f->next) {
    auto* format = static_cast<GdkPixbufFormat*>(f->data);
    gchar* name = gdk_pixbuf_format_get_name(format);
    if (std::string(name) == "heif/avif") ours = format;
    g_free(name);
  }
  g_slist_free(formats);
  return ours;
}

std::map<std::string, std::string> thumbnailer_entry() {
  std::ifstream in(fs::path(ORVI_DESKTOP_STAGE) / "share/thumbnailers/liborvi.thumbnailer");
  REQUIRE(in);
  std::map<std::string, std::string> keys;
  std::string line;
  std::getline(in, line);
  REQUIRE(line == "[Thumbnailer Entry]");
  while (std::getline(in, line)) {
    const size_t eq = line.find('=');
    if (line.empty() || line[0] == '#' || eq == std::string::npos) continue;
    keys[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return keys;
}

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::stringstream in(text);
  std::string part;
  while (std::getline(in, part, separator)) {
    if (!part.empty()) parts.push_back(part);
  }
  return parts;
}

}  // namespace

TEST_CASE("the staged MIME database names each brand's type from the bytes alone") {
  require_staged_database();
  for (const BrandCase& c : kBrands) {
    INFO("brand " << c.name);
    CHECK(guessed_type(brand_file(c)) == c.type);
  }
  // Other files of the same box structure are none of ours.
  const Bytes mp4 = with_brands(base_file(Base::uncompressed), "isom", {"isom"});
  CHECK(guessed_type(mp4) != "image/heif");
  CHECK(guessed_type(mp4) != "image/avif");
}

TEST_CASE("gdk-pixbuf loads a file of each brand fed one byte at a time without a name") {
  require_staged_database();
  for (const BrandCase& c : kBrands) {
    if (!c.loads) continue;
    INFO("brand " << c.name);
    const Bytes file = brand_file(c);
    LoaderPtr loader(gdk_pixbuf_loader_new());
    GError* error = nullptr;
    bool written = true;
    for (size_t i = 0; i < file.size() && written; i++) {
      written = gdk_pixbuf_loader_write(loader.get(), &file[i], 1, &error);
    }
    const bool closed = gdk_pixbuf_loader_close(loader.get(), written ? &error : nullptr);
    INFO((error ? error->message : "no error"));
    if (error) g_error_free(error);
    REQUIRE(written);
    REQUIRE(closed);
    GdkPixbufFormat* format = gdk_pixbuf_loader_get_format(loader.get());
    REQUIRE(format);
    gchar* name = gdk_pixbuf_format_get_name(format);
    CHECK(std::string(name) == "heif/avif");
    g_free(name);
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
    REQUIRE(pixbuf);
    CHECK(gdk_pixbuf_get_width(pixbuf) == c.width);
    CHECK(gdk_pixbuf_get_height(pixbuf) == c.height);
  }
}

TEST_CASE("the thumbnailer entry covers the loader's MIME types and makes a thumbnail") {
  require_staged_database();
  std::map<std::string, std::string> entry = thumbnailer_entry();

  GdkPixbufFormat* format = our_format();
  REQUIRE(format);
  std::set<std::string> claimed;
  gchar** types = gdk_pixbuf_format_get_mime_types(format);
  for (gchar** t = types; *t; t++) claimed.insert(*t);
  g_strfreev(types);
  const std::vector<std::string> listed = split(entry["MimeType"], ';');
  CHECK(std::set<std::string>(listed.begin(), listed.end()) == claimed);
  // Each listed type is one that the staged database names, by itself or as
  // the other name of one (image/heic of image/heif).
  const std::set<std::string> named = {"image/heif", "image/avif"};
  for (const std::string& type : listed) {
    INFO(type);
    gchar* content_type = g_content_type_from_mime_type(type.c_str());
    REQUIRE(content_type);
    CHECK(named.count(content_type) == 1);
    g_free(content_type);
  }
  CHECK(std::set<std::string>(listed.begin(), listed.end()).count("image/heic") == 1);

  // The command as a desktop runs it: %s the size, %u the file's URI, %o
  // the thumbnail to write.
  REQUIRE(entry.count("Exec"));
  REQUIRE(entry["TryExec"] == split(entry["Exec"], ' ').front());
  for (const BrandCase& c : kBrands) {
    if (!c.loads || c.base != Base::hevc) continue;
    INFO("brand " << c.name);
    const fs::path input = write_output_file(std::string(c.name) + ".bin", brand_file(c));
    const fs::path output = fs::path(ORVI_DESKTOP_TEST_OUTPUT_DIR) / (std::string(c.name) + ".png");
    fs::remove(output);
    gchar* uri = g_filename_to_uri(input.c_str(), nullptr, nullptr);
    std::string command;
    for (const std::string& word : split(entry["Exec"], ' ')) {
      std::string arg = word == "%s"   ? "32"
                        : word == "%u" ? uri
                        : word == "%o" ? output.string()
                                       : word;
      gchar* quoted = g_shell_quote(arg.c_str());
      command += std::string(command.empty() ? "" : " ") + quoted;
      g_free(quoted);
    }
    g_free(uri);
    if (std::strlen(ORVI_SANITIZER_RUNTIME) > 0) {
      command = std::string("env LD_PRELOAD=") + ORVI_SANITIZER_RUNTIME +
                " ASAN_OPTIONS=detect_leaks=0 " + command;
    }
    INFO(command);
    const int status = std::system(command.c_str());
    REQUIRE(WIFEXITED(status));
    REQUIRE(WEXITSTATUS(status) == 0);
    // A PNG file of 64 x 48 fitted into 32 x 32, read from its header: this
    // process's loaders cache holds our module only.
    const Bytes png = read_file(output);
    REQUIRE(png.size() > 24);
    CHECK(Bytes(png.begin(), png.begin() + 8) ==
          Bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'});
    CHECK(std::string(png.begin() + 12, png.begin() + 16) == "IHDR");
    auto be32 = [&png](size_t at) {
      return (uint32_t{png[at]} << 24) | (uint32_t{png[at + 1]} << 16) |
             (uint32_t{png[at + 2]} << 8) | uint32_t{png[at + 3]};
    };
    CHECK(be32(16) == 32);
    CHECK(be32(20) == 24);
  }
}
