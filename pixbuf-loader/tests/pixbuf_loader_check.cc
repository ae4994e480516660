// The loader module inside the real gdk-pixbuf: GDK_PIXBUF_MODULE_FILE names
// a loaders cache that lists the built module, so every load below goes
// through gdk-pixbuf's own module selection, file reading and GdkPixbufLoader.

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <liborvi/orvi.h>

#include <array>
#include <atomic>
#include <catch2/catch_test_macros.hpp>
#include <catch2/generators/catch_generators.hpp>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "colour_block.h"
#include "support/codec_streams.h"
#include "support/foreign_files.h"
#include "support/heif_builder.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Deleter that turns a unique_ptr into the owner of one GObject reference. unique_ptr skips the
// deleter for null, so a load that returned no pixbuf is fine. What goes in must be a reference
// the caller owns; a borrowed pointer needs g_object_ref first, as in load_incrementally.
struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
using PixbufPtr = std::unique_ptr<GdkPixbuf, ObjectUnref>;
using LoaderPtr = std::unique_ptr<GdkPixbufLoader, ObjectUnref>;

// Deleter for errors received through a GError** parameter. Such a pointer stays null on success,
// and the ErrorPtr then tests as false.
struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

std::string data_path(const std::string& name) {
  return std::string(ORVI_TESTS_DATA_DIR) + "/" + name;
}

// Ends the test when the file cannot be opened, so a missing test file does not look like an empty
// image.
Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  REQUIRE(in);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces a file left by an earlier run. The stream closes when the function returns, so the
// caller can open the returned path at once.
std::string write_output_file(const std::string& name, const Bytes& bytes) {
  std::filesystem::path dir(ORVI_PIXBUF_TEST_OUTPUT_DIR);
  std::filesystem::create_directories(dir);
  std::string path = (dir / name).string();
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  REQUIRE(out);
  return path;
}

// Works in two modes. Without error_out an error ends the test here; with it the error goes to the
// caller, who then has to check both the error and the pixbuf, which may be null.
PixbufPtr load_file(const std::string& path, ErrorPtr* error_out = nullptr) {
  GError* error = nullptr;
  PixbufPtr pixbuf(gdk_pixbuf_new_from_file(path.c_str(), &error));
  if (error_out) {
    // Done on success too: error is null then, which clears whatever the caller's pointer held.
    error_out->reset(error);
  } else if (error) {
    // INFO formats the message into its own string, so the error can be freed next. FAIL leaves by
    // an exception, which is why g_error_free has to come before it.
    INFO("file: " << path << ", error: " << error->message);
    g_error_free(error);
    FAIL("gdk_pixbuf_new_from_file failed");
  }
  return pixbuf;
}

// The pixels of a pixbuf, width * channels bytes a row, rows one after another.
Bytes pixel_bytes(GdkPixbuf* pixbuf) {
  int width = gdk_pixbuf_get_width(pixbuf);
  int height = gdk_pixbuf_get_height(pixbuf);
  int row_bytes = width * gdk_pixbuf_get_n_channels(pixbuf);
  const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
  Bytes out;
  for (int y = 0; y < height; y++) {
    // Steps by the row stride but copies only the visible bytes, so padding never enters a
    // comparison. A 30 pixel RGB row gives 90 bytes whatever the stride is.
    const guint8* row = pixels + static_cast<size_t>(y) * gdk_pixbuf_get_rowstride(pixbuf);
    out.insert(out.end(), row, row + row_bytes);
  }
  return out;
}

// The primary image decoded by the library itself to 8-bit interleaved RGB(A).
struct LibraryDecode {
  // The stride is the one of the library's plane, kept for comparison with the pixbuf's; it does
  // not describe the pixels below, which hold no padding.
  int width = 0, height = 0, stride = 0, channels = 0;
  Bytes pixels;  // as pixel_bytes()
};

// Makes the reference that the loader's output is compared with. Each step runs only if the ones
// before it succeeded, and the result is asserted after the cleanup, because a failing REQUIRE
// throws and would skip the releases.
LibraryDecode decode_with_library(const std::string& path) {
  LibraryDecode out;
  REQUIRE(orvi_init(nullptr).code == orvi_error_Ok);
  orvi_context* ctx = orvi_context_alloc();
  REQUIRE(ctx != nullptr);
  orvi_image_handle* handle = nullptr;
  orvi_image* image = nullptr;
  // The && stops at the first failure. The handle then keeps its null value unless the library set
  // it, and the null tests at the end decide what is released.
  bool ok = orvi_context_read_from_file(ctx, path.c_str(), nullptr).code == orvi_error_Ok &&
            orvi_context_get_primary_image_handle(ctx, &handle).code == orvi_error_Ok;
  if (ok) {
    bool alpha = orvi_image_handle_has_alpha_channel(handle) != 0;
    // Also the number of bytes per pixel in the chosen interleaved 8-bit layout, which the row
    // copy below relies on.
    out.channels = alpha ? 4 : 3;
    ok = orvi_decode_image(handle, &image, orvi_colorspace_RGB,
                           alpha ? orvi_chroma_interleaved_RGBA : orvi_chroma_interleaved_RGB,
                           nullptr)
             .code == orvi_error_Ok;
  }
  if (ok) {
    out.width = orvi_image_get_width(image, orvi_channel_interleaved);
    out.height = orvi_image_get_height(image, orvi_channel_interleaved);
    const uint8_t* plane =
        orvi_image_get_plane_readonly(image, orvi_channel_interleaved, &out.stride);
    ok = plane != nullptr;
    // With ok in the condition a null plane is never read. The rows are copied because the plane
    // belongs to the image, which is released below.
    for (int y = 0; ok && y < out.height; y++) {
      const uint8_t* row = plane + static_cast<size_t>(y) * out.stride;
      out.pixels.insert(out.pixels.end(), row, row + out.width * out.channels);
    }
  }
  if (image) orvi_image_release(image);
  if (handle) orvi_image_handle_release(handle);
  orvi_context_free(ctx);
  orvi_deinit();
  INFO("file: " << path);
  REQUIRE(ok);
  return out;
}

// Collects the warnings that the loader logs under the null domain.
class LogCapture {
 public:
  // GLib keeps the address of this object until the destructor runs, so it has to stay in place
  // and outlive every load it listens to. Only warnings are taken; messages of other levels go to
  // their usual handler.
  LogCapture() {
    m_id = g_log_set_handler(nullptr, G_LOG_LEVEL_WARNING, &LogCapture::handler, this);
  }
  ~LogCapture() { g_log_remove_handler(nullptr, m_id); }

  // Returns a copy made under the lock, so the caller can look through it while other threads
  // still log.
  std::vector<std::string> messages() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_messages;
  }

 private:
  // GLib takes a plain function pointer, so the object comes back through the user data. The
  // handler runs on whichever thread logs, and several can do so at once in the threaded test,
  // hence the lock.
  static void handler(const gchar*, GLogLevelFlags, const gchar* message, gpointer self) {
    auto* capture = static_cast<LogCapture*>(self);
    std::lock_guard<std::mutex> lock(capture->m_mutex);
    capture->m_messages.push_back(message ? message : "");
  }

  // The number GLib gave the handler, needed to remove exactly this one.
  guint m_id = 0;
  std::mutex m_mutex;
  std::vector<std::string> m_messages;
};

// Feeds bytes to a GdkPixbufLoader in pieces of 'chunk' bytes and records
// the signals it emits.
struct IncrementalLoad {
  PixbufPtr pixbuf;
  ErrorPtr error;
  // True only when every write and the close succeeded.
  bool closed = false;
  int prepared = 0;
  bool icc_profile_when_prepared = false;
  int updated = 0;
  // Once set it stays set, so a later area-prepared cannot hide a wrong order of signals.
  bool updated_before_prepared = false;
  // The rectangle of the last update. -1 means that none came, which a real update at (0, 0) could
  // not be mistaken for.
  int update_x = -1, update_y = -1, update_w = -1, update_h = -1;
};

// Looks for the profile during the signal itself. A look after the load could not tell whether the
// option was there when the application first got the pixbuf.
void on_area_prepared(GdkPixbufLoader* loader, gpointer data) {
  auto* load = static_cast<IncrementalLoad*>(data);
  load->prepared++;
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
  load->icc_profile_when_prepared =
      pixbuf && gdk_pixbuf_get_option(pixbuf, "icc-profile") != nullptr;
}

// A size-prepared handler that asks for the size in 'data' (width, height).
void on_size_prepared(GdkPixbufLoader* loader, gint, gint, gpointer data) {
  // The two ints are read when the signal fires, not when it is connected, so they have to live as
  // long as the loader can still emit it.
  const int* size = static_cast<const int*>(data);
  gdk_pixbuf_loader_set_size(loader, size[0], size[1]);
}

// Keeps only the latest rectangle; a caller that wants to know that it was the whole story checks
// that updated is 1.
void on_area_updated(GdkPixbufLoader*, gint x, gint y, gint w, gint h, gpointer data) {
  auto* load = static_cast<IncrementalLoad*>(data);
  if (load->prepared == 0) load->updated_before_prepared = true;
  load->updated++;
  load->update_x = x;
  load->update_y = y;
  load->update_w = w;
  load->update_h = h;
}

// A loader chosen by sniffing (type empty) or created for our format.
IncrementalLoad load_incrementally(const Bytes& bytes, size_t chunk, const char* type = nullptr,
                                   int width = 0, int height = 0) {
  // Both signal handlers get the address of this object. It is declared before the loader and so
  // outlives it, also when a REQUIRE throws.
  IncrementalLoad load;
  GError* error = nullptr;
  LoaderPtr loader(type ? gdk_pixbuf_loader_new_with_type(type, &error) : gdk_pixbuf_loader_new());
  REQUIRE(loader);
  REQUIRE(error == nullptr);
  // Set before the first write, so that it is in place when the module reports the image's size.
  // The width alone decides: with the default of 0 no size is requested, whatever the height is.
  if (width > 0) gdk_pixbuf_loader_set_size(loader.get(), width, height);
  g_signal_connect(loader.get(), "area-prepared", G_CALLBACK(on_area_prepared), &load);
  g_signal_connect(loader.get(), "area-updated", G_CALLBACK(on_area_updated), &load);

  bool written = true;
  // chunk must be above 0, or the position would not advance. The last piece is the rest: 10 bytes
  // in chunks of 4 go in as 4, 4 and 2. Empty input makes no write at all and goes straight to
  // close.
  for (size_t pos = 0; written && pos < bytes.size(); pos += chunk) {
    size_t n = std::min(chunk, bytes.size() - pos);
    written = gdk_pixbuf_loader_write(loader.get(), bytes.data() + pos, n, &error);
  }
  // close also ends a load whose write failed; its error is then the first one.
  load.closed = gdk_pixbuf_loader_close(loader.get(), written ? &error : nullptr) && written;
  load.error.reset(error);
  // The loader only lends its pixbuf. The extra reference keeps it alive after the loader is
  // released at the end of this function.
  if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get())) {
    load.pixbuf.reset(GDK_PIXBUF(g_object_ref(pixbuf)));
  }
  return load;
}

// The colour-block picture: 8-bit RGB values and the alpha ramp.
void require_colour_block(GdkPixbuf* pixbuf, bool alpha) {
  const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
  int stride = gdk_pixbuf_get_rowstride(pixbuf);
  int channels = gdk_pixbuf_get_n_channels(pixbuf);
  // Mismatches are counted and asserted once at the end; a check per pixel would flood the report
  // when a whole picture is wrong.
  int mismatches = 0;
  for (int y = 0; y < gdk_pixbuf_get_height(pixbuf); y++) {
    for (int x = 0; x < gdk_pixbuf_get_width(pixbuf); x++) {
      const guint8* p = pixels + y * stride + x * channels;
      // colour_number takes the row first, then the column.
      const int* rgb = kColourRGB8[colour_number(y, x)];
      bool ok = p[0] == rgb[0] && p[1] == rgb[1] && p[2] == rgb[2];
      // The ramp runs from 96 to 127 and wraps every 32 steps: pixel (5, 3) has 96 + 11 = 107,
      // pixel (29, 19) has 96 + (67 & 31) = 99. Without alpha p[3] is not read, as it would belong
      // to the next pixel.
      if (alpha) ok = ok && p[3] == 0x60 + ((x + 2 * y) & 0x1F);
      // The counter moves only for a wrong pixel, and the first five are described.
      if (!ok && mismatches++ < 5) {
        std::ostringstream text;
        text << "pixel (" << x << ", " << y << "): " << int(p[0]) << " " << int(p[1]) << " "
             << int(p[2]);
        if (alpha) text << " " << int(p[3]);
        // A plain INFO would be gone at the end of this block; the unscoped one lasts until the
        // CHECK after the loops.
        UNSCOPED_INFO(text.str());
      }
    }
  }
  CHECK(mismatches == 0);
}

// Size, channels and stride are checked apart from the pixels, because pixel_bytes drops the
// padding and a different stride would not show there.
void require_matches_library(GdkPixbuf* pixbuf, const LibraryDecode& ref) {
  CHECK(gdk_pixbuf_get_width(pixbuf) == ref.width);
  CHECK(gdk_pixbuf_get_height(pixbuf) == ref.height);
  CHECK(gdk_pixbuf_get_n_channels(pixbuf) == ref.channels);
  // The pixbuf wraps the library's plane: the library's row stride.
  CHECK(gdk_pixbuf_get_rowstride(pixbuf) == ref.stride);
  CHECK(pixel_bytes(pixbuf) == ref.pixels);
}

// A 4 x 2 pixel-interleaved 8-bit RGB 'unci' image; pixel (x, y) is
// (10 x + y, 100 + x, 200 + y). 'colr' is the colour box, if any.
Bytes small_rgb_file(const Bytes& colr) {
  using namespace heif_builder;
  // The component list: a count, then one 16-bit type each. The entries of uncC below refer to
  // these by their position, starting at 0.
  Bytes cmpd;
  put32(cmpd, 3);
  for (uint16_t type : {4, 5, 6}) put16(cmpd, type);  // red, green, blue

  Bytes uncC;
  put32(uncC, 0);  // no profile
  put32(uncC, 3);
  for (uint16_t index = 0; index < 3; index++) {
    put16(uncC, index);
    // The depth is stored minus one, as are the two tile counts at the end of the box, where 0
    // therefore means one column and one row.
    put8(uncC, 7);  // bit depth 8
    put8(uncC, 0);  // unsigned
    put8(uncC, 0);  // no alignment
  }
  put8(uncC, 0);                               // no subsampling
  put8(uncC, 1);                               // pixel interleave
  put8(uncC, 0);                               // block size
  put8(uncC, 0);                               // flags
  for (int i = 0; i < 5; i++) put32(uncC, 0);  // pixel size, alignments, one tile

  File f;
  // The order matters: the item names its properties by their position counted from 1, so ispe is
  // 1, cmpd 2 and uncC 3.
  f.properties = {ispe(4, 2), box("cmpd", cmpd), full_box("uncC", 0, 0, uncC)};
  Item item;
  item.id = 1;
  item.type = "unci";
  item.properties = {{1, false}, {2, true}, {3, true}};
  // Appended last, the colour box becomes property 4 and leaves the other numbers as they are.
  if (!colr.empty()) {
    f.properties.push_back(colr);
    item.properties.push_back({4, false});
  }
  // Row by row without padding, 24 bytes in all. Pixel (3, 1) becomes 31, 103, 201, the last three
  // bytes expected in the colour profile test.
  for (uint32_t y = 0; y < 2; y++) {
    for (uint32_t x = 0; x < 4; x++)
      item.data.insert(item.data.end(), {uint8_t(10 * x + y), uint8_t(100 + x), uint8_t(200 + y)});
  }
  f.items.push_back(item);
  return build(f);
}

}  // namespace

TEST_CASE("the module is registered through the loaders cache") {
  // Without the variable gdk-pixbuf would use its default cache, and the tests would not be about
  // the module just built.
  REQUIRE(std::getenv("GDK_PIXBUF_MODULE_FILE") != nullptr);

  GSList* formats = gdk_pixbuf_get_formats();
  GdkPixbufFormat* ours = nullptr;
  for (GSList* l = formats; l; l = l->next) {
    auto* format = static_cast<GdkPixbufFormat*>(l->data);
    gchar* name = gdk_pixbuf_format_get_name(format);
    if (std::strcmp(name, "heif/avif") == 0) ours = format;
    g_free(name);
  }
  // Only the list belongs to the caller. The formats stay with gdk-pixbuf, so ours remains valid
  // after this.
  g_slist_free(formats);
  REQUIRE(ours != nullptr);

  // Copies a null-terminated string array that the caller owns and frees it, so each getter below
  // can be used inside a single CHECK. The vectors are compared in order, so a reordered list
  // fails as well.
  auto strings = [](gchar** list) {
    std::vector<std::string> out;
    for (gchar** p = list; *p; p++) out.push_back(*p);
    g_strfreev(list);
    return out;
  };
  CHECK(strings(gdk_pixbuf_format_get_mime_types(ours)) ==
        std::vector<std::string>{"image/heif", "image/heic", "image/avif"});
  CHECK(strings(gdk_pixbuf_format_get_extensions(ours)) ==
        std::vector<std::string>{"heif", "heic", "avif"});
  gchar* description = gdk_pixbuf_format_get_description(ours);
  CHECK(std::string(description) == "HEIF/AVIF Image");
  g_free(description);
  gchar* license = gdk_pixbuf_format_get_license(ours);
  CHECK(std::string(license) == "LGPL3");
  g_free(license);
  CHECK_FALSE(gdk_pixbuf_format_is_writable(ours));
  CHECK_FALSE(gdk_pixbuf_format_is_scalable(ours));
  CHECK_FALSE(gdk_pixbuf_format_is_disabled(ours));
}

TEST_CASE("RGB and RGBA files load as the colour-block picture") {
  struct Case {
    const char* file;
    bool alpha;
  };
  // The test case runs from its start once for each of these files.
  auto c = GENERATE(
      Case{"uncompressed_comp_RGB.heif", false}, Case{"uncompressed_pix_RGB_tiled.heif", false},
      Case{"uncompressed_row_RGB_tiled_row_tile_align.heif", false},
      Case{"uncompressed_pix_R8G8B8_bsz0_psz10_tiled.heif", false},
      Case{"uncompressed_comp_B16R16G16.heif", false}, Case{"uncompressed_comp_ABGR.heif", true},
      Case{"uncompressed_tile_ABGR_tiled.heif", true});
  INFO("file name: " << c.file);
  std::string path = data_path(c.file);

  PixbufPtr pixbuf = load_file(path);
  REQUIRE(pixbuf);
  CHECK(gdk_pixbuf_get_width(pixbuf.get()) == 30);
  CHECK(gdk_pixbuf_get_height(pixbuf.get()) == 20);
  CHECK(gdk_pixbuf_get_colorspace(pixbuf.get()) == GDK_COLORSPACE_RGB);
  CHECK(gdk_pixbuf_get_bits_per_sample(pixbuf.get()) == 8);
  CHECK(gdk_pixbuf_get_has_alpha(pixbuf.get()) == c.alpha);
  CHECK(gdk_pixbuf_get_n_channels(pixbuf.get()) == (c.alpha ? 4 : 3));
  CHECK(gdk_pixbuf_get_option(pixbuf.get(), "icc-profile") == nullptr);
  // Two references: the fixed picture would show an error that the loader and the library's own
  // decode have in common, and the comparison with the library adds the row stride.
  require_colour_block(pixbuf.get(), c.alpha);
  require_matches_library(pixbuf.get(), decode_with_library(path));
}

// There is no fixed picture to compare with here. The reference is the library's own conversion to
// RGB, and the test shows that the loader hands it on unchanged.
TEST_CASE("YCbCr files load as the library decodes them to RGB") {
  auto file = GENERATE("uncompressed_comp_YUV_tiled.heif", "uncompressed_tile_YUV_tiled.heif",
                       "uncompressed_comp_YUV_420.heif", "uncompressed_mix_YVU_422.heif",
                       "uncompressed_comp_Y16U16V16_420.heif");
  INFO("file name: " << file);
  std::string path = data_path(file);

  PixbufPtr pixbuf = load_file(path);
  REQUIRE(pixbuf);
  CHECK_FALSE(gdk_pixbuf_get_has_alpha(pixbuf.get()));
  LibraryDecode ref = decode_with_library(path);
  CHECK(ref.channels == 3);
  require_matches_library(pixbuf.get(), ref);
}

TEST_CASE("a requested size is delivered by the module") {
  // A width or height of -1 leaves that side open, to follow from the other one and the aspect
  // ratio.
  struct Case {
    int width, height;
    bool keep_aspect;
    int expect_width, expect_height;
  };
  // The files are 30 x 20. 60 x -1 doubles the width, so the height becomes 40; 45 x 20 and 7 x 33
  // give up the aspect ratio and must come out exactly as asked; 30 x 20 asks for the size the
  // image already has.
  auto c =
      GENERATE(Case{15, 10, true, 15, 10}, Case{60, -1, true, 60, 40}, Case{45, 20, false, 45, 20},
               Case{7, 33, false, 7, 33}, Case{30, 20, true, 30, 20});
  INFO("requested " << c.width << " x " << c.height);
  // Combined with the sizes above: 5 sizes times 2 files, and each pair runs once per section.
  auto file = GENERATE("uncompressed_comp_RGB.heif", "uncompressed_comp_ABGR.heif");
  INFO("file name: " << file);
  std::string path = data_path(file);

  SECTION("gdk_pixbuf_new_from_file_at_scale") {
    GError* error = nullptr;
    PixbufPtr pixbuf(
        gdk_pixbuf_new_from_file_at_scale(path.c_str(), c.width, c.height, c.keep_aspect, &error));
    // Takes the error over before the REQUIRE, so it is freed even if that throws.
    ErrorPtr owned(error);
    REQUIRE(pixbuf);
    CHECK(gdk_pixbuf_get_width(pixbuf.get()) == c.expect_width);
    CHECK(gdk_pixbuf_get_height(pixbuf.get()) == c.expect_height);
    // Scaled, every pixel still shows one of the picture's colours.
    const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf.get());
    int channels = gdk_pixbuf_get_n_channels(pixbuf.get());
    // Counts pixels whose colour is not in the table. Scaling that blends neighbours would make
    // such colours at the edges of the blocks; picking the nearest pixel does not. Alpha and
    // position are not looked at.
    int foreign = 0;
    for (int y = 0; y < c.expect_height; y++) {
      for (int x = 0; x < c.expect_width; x++) {
        const guint8* p = pixels + y * gdk_pixbuf_get_rowstride(pixbuf.get()) + x * channels;
        bool known = false;
        for (const auto& rgb : kColourRGB8) {
          known = known || (p[0] == rgb[0] && p[1] == rgb[1] && p[2] == rgb[2]);
        }
        if (!known) foreign++;
      }
    }
    CHECK(foreign == 0);
  }

  SECTION("gdk_pixbuf_new_from_file_at_size") {
    // This function always keeps the aspect ratio, so the expected sizes of the stretched cases do
    // not apply to it.
    if (c.keep_aspect) {
      GError* error = nullptr;
      PixbufPtr pixbuf(gdk_pixbuf_new_from_file_at_size(path.c_str(), c.width, c.height, &error));
      ErrorPtr owned(error);
      REQUIRE(pixbuf);
      CHECK(gdk_pixbuf_get_width(pixbuf.get()) == c.expect_width);
      CHECK(gdk_pixbuf_get_height(pixbuf.get()) == c.expect_height);
    }
  }

  SECTION("the module's own pixbuf has the size that GdkPixbufLoader asked for") {
    // GdkPixbufLoader emits area-prepared only when the module's pixbuf has
    // the size it asked for; otherwise it would scale the image itself.
    IncrementalLoad load =
        load_incrementally(read_file(path), 4096, nullptr, c.expect_width, c.expect_height);
    REQUIRE(load.closed);
    CHECK(load.prepared == 1);
    REQUIRE(load.pixbuf);
    CHECK(gdk_pixbuf_get_width(load.pixbuf.get()) == c.expect_width);
    CHECK(gdk_pixbuf_get_height(load.pixbuf.get()) == c.expect_height);
  }
}

TEST_CASE("a requested width or height of 0 delivers the decoded size") {
  // Each pair has at least one side of 0, and the full 30 x 20 is expected even where the other
  // side is usable, as in 15 x 0.
  auto size =
      GENERATE(std::array<int, 2>{0, 10}, std::array<int, 2>{15, 0}, std::array<int, 2>{0, 0});
  INFO("requested " << size[0] << " x " << size[1]);
  Bytes bytes = read_file(data_path("uncompressed_comp_RGB.heif"));

  LoaderPtr loader(gdk_pixbuf_loader_new());
  // The size is requested from the signal because load_incrementally passes one on only when the
  // width is above 0, which would drop 0 x 10. The array is declared before the loader and
  // outlives it.
  g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(on_size_prepared), size.data());
  GError* error = nullptr;
  bool ok = gdk_pixbuf_loader_write(loader.get(), bytes.data(), bytes.size(), &error) &&
            gdk_pixbuf_loader_close(loader.get(), &error);
  ErrorPtr owned(error);
  REQUIRE(ok);
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
  REQUIRE(pixbuf);
  CHECK(gdk_pixbuf_get_width(pixbuf) == 30);
  CHECK(gdk_pixbuf_get_height(pixbuf) == 20);
}

TEST_CASE("a raw colour profile becomes the option icc-profile") {
  auto type = GENERATE("prof", "rICC");
  INFO("colr type: " << type);
  // Any bytes do: the loader passes the profile on without reading it.
  Bytes profile;
  // The values wrap at 256, and as 7 is odd the first 256 steps give every byte value once, zero
  // included. A copy that stopped at a zero byte would therefore be noticed.
  for (int i = 0; i < 300; i++) profile.push_back(static_cast<uint8_t>(i * 7 + 3));
  // The box holds the four-character type and then the profile itself.
  Bytes colr;
  heif_builder::put_fourcc(colr, type);
  heif_builder::append(colr, profile);
  std::string path = write_output_file(std::string("icc_") + type + ".heif",
                                       small_rgb_file(heif_builder::box("colr", colr)));

  PixbufPtr pixbuf = load_file(path);
  REQUIRE(pixbuf);
  const gchar* option = gdk_pixbuf_get_option(pixbuf.get(), "icc-profile");
  REQUIRE(option != nullptr);
  gsize size = 0;
  // Pixbuf options are text, so the profile is stored as base64. The decoded length comes back
  // separately, as the data may contain zero bytes.
  guchar* decoded = g_base64_decode(option, &size);
  CHECK(Bytes(decoded, decoded + size) == profile);
  g_free(decoded);

  CHECK(pixel_bytes(pixbuf.get()) ==
        Bytes{0, 100, 200, 10, 101, 200, 20, 102, 200, 30, 103, 200,  //
              1, 100, 201, 11, 101, 201, 21, 102, 201, 31, 103, 201});

  // The counterpart: the same image without a colour box has no option, and its pixels are equal,
  // so the profile is only attached and not applied.
  PixbufPtr plain = load_file(write_output_file("icc_none.heif", small_rgb_file({})));
  REQUIRE(plain);
  CHECK(gdk_pixbuf_get_option(plain.get(), "icc-profile") == nullptr);
  CHECK(pixel_bytes(plain.get()) == pixel_bytes(pixbuf.get()));

  // The option is there before the application first sees the pixbuf.
  IncrementalLoad load = load_incrementally(read_file(path), 4096);
  REQUIRE(load.closed);
  CHECK(load.prepared == 1);
  CHECK(load.icc_profile_when_prepared);
}

TEST_CASE("a truncated file fails with the library's message as GError") {
  Bytes whole = read_file(data_path("uncompressed_comp_RGB.heif"));
  // From a cut after 12 bytes to a file that lacks just its last byte; even that one must fail and
  // not give a partial picture.
  size_t length =
      GENERATE_COPY(size_t{12}, size_t{40}, size_t{100}, whole.size() / 2, whole.size() - 1);
  INFO("bytes kept: " << length);
  Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length));
  std::string path = write_output_file("truncated_" + std::to_string(length) + ".heif", cut);

  // Installed before the load, since the warning is logged while the load runs.
  LogCapture log;
  ErrorPtr error;
  PixbufPtr pixbuf = load_file(path, &error);
  CHECK_FALSE(pixbuf);
  REQUIRE(error);
  CHECK(error->domain == GDK_PIXBUF_ERROR);
  CHECK(error->code == GDK_PIXBUF_ERROR_CORRUPT_IMAGE);
  // The error carries the message the loader logged (gdk-pixbuf puts the file
  // name in front), not gdk-pixbuf's stand-in for a loader that set none.
  std::vector<std::string> logged = log.messages();
  // Exactly one warning per failed load; a second would mean that the failure was reported twice.
  REQUIRE(logged.size() == 1);
  CHECK_FALSE(logged[0].empty());
  std::string message = error->message;
  // Compares the end of the message: with 60 characters against 40 logged ones, the comparison
  // starts at position 20 and skips what gdk-pixbuf put in front.
  CHECK(message.size() >= logged[0].size());
  CHECK(message.compare(message.size() - logged[0].size(), std::string::npos, logged[0]) == 0);
}

// Files of other writers that stray from what the library writes: the loader
// shows the image other readers show, or fails with the library's reason.
TEST_CASE("files of other writers load as the library decodes them") {
  namespace ff = foreign_files;
  std::string path;
  const Bytes av1 = codec_streams::aomenc_stream(codec_streams::Picture(64, 48, "420", 8), &path);
  const Bytes av1_422 =
      codec_streams::aomenc_stream(codec_streams::Picture(64, 48, "422", 8), &path);
  // Another picture size on purpose: its sequence header contradicts the 64 x 48 that the items
  // announce.
  const Bytes av1_other =
      codec_streams::aomenc_stream(codec_streams::Picture(96, 80, "420", 8), &path);
  const ff::HevcUnits hevc =
      ff::hevc_units(codec_streams::x265_stream(codec_streams::Picture(64, 48, "420", 8), &path));
  const Bytes plain = ff::iinf_of_version(0);
  struct Case {
    const char* name;
    Bytes file;
    const char* error;  // the end of the GError message; nullptr: loads
  };
  // Several cases come in pairs that differ in one argument. With two AV1 headers the file loads
  // while the image data is the complete stream; with the header taken out of that data the 96 x
  // 80 one counts and the load fails. In mdat-cut 10 of the box's 296 bytes are removed, which
  // gives the 286 in the message.
  const std::vector<Case> cases = {
      {"iinf-v2", ff::iinf_of_version(2), nullptr},
      {"gain-map", ff::gain_map_primary(true), nullptr},
      {"gain-map-no-altr", ff::gain_map_primary(false), "Primary item 10 is not an image item"},
      {"tail-4", ff::with_tail(plain, ff::short_tail()), nullptr},
      {"tail-past-end", ff::with_tail(plain, ff::tail_claiming_box_past_end()), nullptr},
      {"mdat-cut", Bytes(plain.begin(), plain.end() - 10),
       "Box 'mdat' has size 296, but only 286 bytes are left"},
      {"seq-no-pitm", ff::av1_sequence_without(av1, 64, 48, false, true), "No primary image"},
      {"seq-no-iloc", ff::av1_sequence_without(av1, 64, 48, true, false), "No primary image"},
      {"av1-422-as-444", ff::av1_with_announced_subsampling(av1_422, 64, 48, 0, 0), nullptr},
      {"av1-two-headers", ff::av1_with_sequence_headers(av1, av1_other, av1, 64, 48), nullptr},
      {"av1-governing-mismatch",
       ff::av1_with_sequence_headers(av1, av1_other, ff::av1_obus_without_sequence_header(av1), 64,
                                     48),
       "The AV1 sequence header gives a picture of 96x80 pixels where the item announces 64x48"},
      {"hevc-two-sps", ff::hevc_with_second_sps(hevc, 64, 48, false), nullptr},
      {"hevc-governing-mismatch", ff::hevc_with_second_sps(hevc, 64, 48, true),
       "The HEVC sequence parameter set gives a picture of 32x16 pixels where the item announces "
       "64x48"},
  };
  for (const Case& c : cases) {
    INFO("case: " << c.name);
    const std::string file = write_output_file(std::string("foreign-") + c.name + ".bin", c.file);
    // One per case, so that the warnings of the expected failures do not end up in the test
    // output.
    LogCapture log;
    ErrorPtr error;
    PixbufPtr pixbuf = load_file(file, &error);
    if (c.error) {
      CHECK_FALSE(pixbuf);
      REQUIRE(error);
      const std::string message = error->message;
      const std::string expected = c.error;
      INFO("message: " << message);
      // Only the end is compared, because gdk-pixbuf puts the file name before the loader's text.
      CHECK(message.size() >= expected.size());
      CHECK(message.compare(message.size() - expected.size(), std::string::npos, expected) == 0);
      continue;
    }
    INFO("error: " << (error ? error->message : ""));
    REQUIRE(pixbuf);
    // Loading alone is not enough: the pixels must be those that the library decodes from the same
    // file.
    require_matches_library(pixbuf.get(), decode_with_library(file));
  }
}

TEST_CASE("bytes that are no readable HEIF file fail without a callback") {
  Bytes mp4;  // an ISO base media file that is a video: ftyp isom, empty moov
  heif_builder::append(mp4, heif_builder::ftyp("isom", 512, {"isom", "mp41"}));
  heif_builder::append(mp4, heif_builder::box("moov", {}));
  Bytes garbage = heif_builder::ftyp("mif1", 0, {"mif1"});
  // Read as a box header, the first four of these bytes, A5 A4 A7 A6, claim a size of more than
  // two billion bytes where 64 follow.
  for (int i = 0; i < 64; i++) garbage.push_back(static_cast<uint8_t>(0xA5 ^ i));

  struct Case {
    const char* what;
    Bytes bytes;
  };
  auto c = GENERATE_COPY(Case{"no bytes", {}}, Case{"an MP4 file", mp4},
                         Case{"garbage after ftyp", garbage});
  INFO(c.what);

  LogCapture log;
  // The format is named because none of these inputs can be relied on to select our loader by its
  // bytes; the failure would then be gdk-pixbuf's and not the module's.
  IncrementalLoad load = load_incrementally(c.bytes, 16, "heif/avif");
  CHECK_FALSE(load.closed);
  CHECK_FALSE(load.pixbuf);
  CHECK(load.prepared == 0);
  CHECK(load.updated == 0);
  REQUIRE(load.error);
  CHECK(load.error->domain == GDK_PIXBUF_ERROR);
  CHECK((load.error->code == GDK_PIXBUF_ERROR_CORRUPT_IMAGE ||
         load.error->code == GDK_PIXBUF_ERROR_FAILED));
  std::vector<std::string> logged = log.messages();
  REQUIRE(logged.size() == 1);
  // Equal as a whole, unlike after a load from a file: the bytes came in without a name that
  // gdk-pixbuf could put in front.
  CHECK(logged[0] == load.error->message);
}

TEST_CASE("loading in small increments gives the same pixels") {
  auto file = GENERATE("uncompressed_comp_RGB.heif", "uncompressed_tile_ABGR_tiled.heif",
                       "uncompressed_comp_YUV_420.heif");
  // With 1 and 7 the pieces end in the middle of box headers and numbers, so the result must not
  // depend on where a write stops.
  size_t chunk = GENERATE(size_t{1}, size_t{7}, size_t{64});
  INFO("file name: " << file << ", chunk: " << chunk);
  std::string path = data_path(file);
  // The reference is the same file loaded by path, in one call.
  PixbufPtr whole = load_file(path);
  REQUIRE(whole);

  IncrementalLoad load = load_incrementally(read_file(path), chunk);
  REQUIRE(load.closed);
  REQUIRE(load.pixbuf);
  // One update covering the whole image, after the pixbuf was prepared.
  CHECK(load.prepared == 1);
  CHECK(load.updated == 1);
  CHECK_FALSE(load.updated_before_prepared);
  CHECK(load.update_x == 0);
  CHECK(load.update_y == 0);
  CHECK(load.update_w == gdk_pixbuf_get_width(whole.get()));
  CHECK(load.update_h == gdk_pixbuf_get_height(whole.get()));

  // The loader is gone; the pixels live on in the pixbuf.
  CHECK(gdk_pixbuf_get_width(load.pixbuf.get()) == gdk_pixbuf_get_width(whole.get()));
  CHECK(gdk_pixbuf_get_height(load.pixbuf.get()) == gdk_pixbuf_get_height(whole.get()));
  CHECK(gdk_pixbuf_get_has_alpha(load.pixbuf.get()) == gdk_pixbuf_get_has_alpha(whole.get()));
  CHECK(pixel_bytes(load.pixbuf.get()) == pixel_bytes(whole.get()));
}

TEST_CASE("several threads load at once") {
  const char* files[] = {"uncompressed_comp_RGB.heif",       "uncompressed_pix_RGB_tiled.heif",
                         "uncompressed_comp_ABGR.heif",      "uncompressed_tile_ABGR_tiled.heif",
                         "uncompressed_comp_YUV_tiled.heif", "uncompressed_comp_YUV_420.heif"};
  std::vector<std::string> paths;
  std::vector<Bytes> expected;
  // The expected pixels are made on this thread before any worker starts, so the workers only read
  // them.
  for (const char* f : files) {
    paths.push_back(data_path(f));
    PixbufPtr pixbuf = load_file(paths.back());
    REQUIRE(pixbuf);
    expected.push_back(pixel_bytes(pixbuf.get()));
  }
  Bytes whole = read_file(paths[0]);
  std::string truncated =
      write_output_file("threads_truncated.heif", Bytes(whole.begin(), whole.begin() + 100));

  // The workers count into atomics and make no assertions, since Catch2's are not meant for
  // several threads at once by default. That is also why they call gdk-pixbuf directly and not
  // load_file, which can end a test.
  std::atomic<int> wrong{0}, loads{0}, failures_seen{0};
  auto worker = [&](int seed) {
    for (int i = 0; i < 24; i++) {
      // The seed shifts the starting file, so at any time the threads tend to load different ones.
      // With 6 files and 8 threads, seeds 0 and 6 start on the same one.
      size_t k = static_cast<size_t>(seed + i) % paths.size();
      GError* error = nullptr;
      // True for i = 4, 9, 14 and 19: 4 failing loads per thread, 32 of the 192 in all.
      if (i % 5 == 4) {
        // A failing load beside the others.
        GdkPixbuf* bad = gdk_pixbuf_new_from_file(truncated.c_str(), &error);
        // A pixbuf, a missing error and another error code all count as wrong.
        if (bad || !error || error->code != GDK_PIXBUF_ERROR_CORRUPT_IMAGE) wrong++;
        if (bad) g_object_unref(bad);
        if (error) g_error_free(error);
        failures_seen++;
        continue;
      }
      GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(paths[k].c_str(), &error);
      if (!pixbuf || pixel_bytes(pixbuf) != expected[k]) wrong++;
      if (pixbuf) g_object_unref(pixbuf);
      if (error) g_error_free(error);
      loads++;
    }
  };
  {
    // One handler serves the whole process and so all threads. It is declared before the threads
    // and they are joined below, so it is still there for their last warning.
    LogCapture log;  // the failing loads' warnings
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; t++) threads.emplace_back(worker, t);
    for (auto& t : threads) t.join();
  }
  // Shows that no worker left its loop early: 192 rounds less 32 expected failures leave 160
  // loads.
  CHECK(loads == 8 * 24 - failures_seen);
  CHECK(wrong == 0);
}
