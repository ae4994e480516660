// A program that uses the library without orvi_init and orvi_deinit, as the
// header allows: the codec plug-ins of LIBORVI_PLUGIN_PATH are loaded the
// first time a decoder or an encoder is needed, once, also when threads race
// to that first use. Each test case runs in a process of its own (CTest), so
// each sees the library before its first use. The items that this library
// does not build or cannot decode (undecodable_files) are read here too.
#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <catch2/catch_test_macros.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "api/codec_test_support.h"
#include "liborvi/orvi.h"
#include "support/codec_file_builder.h"
#include "support/undecodable_files.h"

using codec_test::Image;
using heif_builder::Bytes;

namespace {

// The process's view of the counting test plug-in, or null while it is not
// loaded.
int counting_plugin_calls(const char* function) {
  // Asks the plug-in's own counters by function name. A result of -1 means that the plug-in is not
  // loaded and -2 that it lacks the function, so neither can pass for a count.
  const std::string path = std::string(ORVI_COUNTING_PLUGIN_DIR) + "/test_plugin_counting.so";
  // RTLD_NOLOAD gives a handle only if the module is already in the process. Without it, the
  // question itself would load the plug-in and spoil the test.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (!handle) return -1;
  auto* calls = reinterpret_cast<int (*)()>(dlsym(handle, function));
  const int n = calls ? calls() : -2;
  // A successful dlopen adds a reference even with RTLD_NOLOAD. Dropping it keeps this helper from
  // holding the module in memory.
  dlclose(handle);
  return n;
}

// LIBORVI_PLUGIN_PATH for this process, before the library's first use.
void set_plugin_path(const std::string& value) {
  // The 1 replaces an existing value. Callers that want to keep the current folders put them into
  // the new value themselves.
  REQUIRE(setenv("LIBORVI_PLUGIN_PATH", value.c_str(), 1) == 0);
}

// Lets a failing REQUIRE, which leaves the test by an exception, still free the context.
// unique_ptr does not call the deleter for a null pointer.
struct ContextDeleter {
  void operator()(orvi_context* c) const { orvi_context_free(c); }
};
using Context = std::unique_ptr<orvi_context, ContextDeleter>;
struct HandleDeleter {
  void operator()(orvi_image_handle* h) const { orvi_image_handle_release(h); }
};
using Handle = std::unique_ptr<orvi_image_handle, HandleDeleter>;

Context read(const Bytes& file) {
  Context ctx(orvi_context_alloc());
  REQUIRE(ctx);
  const orvi_error err =
      orvi_context_read_from_memory(ctx.get(), file.data(), file.size(), nullptr);
  INFO(err.message);
  REQUIRE(err.code == orvi_error_Ok);
  return ctx;
}

// Ends the test if the item has no handle, so callers can use the result unchecked. Cases that
// expect the lookup to fail call the library directly.
Handle handle_of(orvi_context* ctx, orvi_item_id id) {
  orvi_image_handle* h = nullptr;
  const orvi_error err = orvi_context_get_image_handle(ctx, id, &h);
  INFO("item " << id << ": " << (err.message ? err.message : ""));
  REQUIRE(err.code == orvi_error_Ok);
  return Handle(h);
}

// Always asks for planar 4:4:4 RGB. The output is replaced in either case, so an earlier image in
// it is freed and a failed decode leaves what the library stored, which the tests expect to be
// null. The message in the returned error is to be read while the context still exists.
orvi_error decode(const orvi_image_handle* h, Image* out) {
  orvi_image* img = nullptr;
  const orvi_error err = orvi_decode_image(h, &img, orvi_colorspace_RGB, orvi_chroma_444, nullptr);
  out->reset(img);
  return err;
}

// The handle's image decoded as RGB is the n-th picture of the generator.
void require_picture(const orvi_image_handle* h, int n) {
  Image img;
  const orvi_error err = decode(h, &img);
  INFO(err.message);
  REQUIRE(err.code == orvi_error_Ok);
  const int w = orvi_image_get_width(img.get(), orvi_channel_R);
  const int h_ = orvi_image_get_height(img.get(), orvi_channel_R);
  // The decoded planes must have the size that the handle announced before any pixel is compared;
  // the loops below depend on it.
  REQUIRE(w == orvi_image_handle_get_width(h));
  REQUIRE(h_ == orvi_image_handle_get_height(h));
  const orvi_channel channels[] = {orvi_channel_R, orvi_channel_G, orvi_channel_B};
  // Differences are counted and checked once at the end, instead of running one assertion for each
  // sample of three planes.
  int differing = 0;
  for (int c = 0; c < 3; c++) {
    size_t stride = 0;
    const uint8_t* p = orvi_image_get_plane_readonly2(img.get(), channels[c], &stride);
    REQUIRE(p);
    for (int y = 0; y < h_; y++) {
      for (int x = 0; x < w; x++) {
        const uint8_t expected =
            undecodable_files::picture(n, static_cast<uint32_t>(x), static_cast<uint32_t>(y), c);
        // Rows are stride bytes apart, which may be more than the width, so a sample lies at y *
        // stride + x.
        if (p[static_cast<size_t>(y) * stride + static_cast<size_t>(x)] != expected) differing++;
      }
    }
  }
  CHECK(differing == 0);
}

std::vector<orvi_item_id> top_level_ids(orvi_context* ctx) {
  const int n = orvi_context_get_number_of_top_level_images(ctx);
  // A negative count is treated as none, because converting it to size_t would ask for an enormous
  // vector. The later resize keeps just the entries that were really delivered.
  std::vector<orvi_item_id> ids(static_cast<size_t>(n > 0 ? n : 0));
  const int got = orvi_context_get_list_of_top_level_image_IDs(ctx, ids.data(), n);
  ids.resize(static_cast<size_t>(got > 0 ? got : 0));
  return ids;
}

// Returns the coded picture wrapped as a HEIC file and hands back the bare stream through annexb.
// The library decodes the first and a reference decoder the second, so both start from the same
// coded data.
Bytes hevc_file(int width, int height, Bytes* annexb) {
  Image pic = codec_test::picture(width, height, orvi_chroma_420, 8);
  *annexb = codec_test::x265_annexb(pic.get(), "first_use_" + std::to_string(width));
  return codec_files::heic_from_annexb(*annexb);
}

}  // namespace

TEST_CASE("without orvi_init, HEVC and AV1 images decode as the reference decoders decode them",
          "[first-use]") {
  Bytes annexb;
  // 64 x 48 is repeated in the reference call below, since the bare stream is decoded there with
  // the size passed in.
  const Bytes heic = hevc_file(64, 48, &annexb);
  // No orvi_init precedes this call; needing a decoder is what has to load the plug-ins.
  codec_test::Decoded ours = codec_test::library_decode(heic);
  Image reference = codec_test::ffmpeg_hevc(annexb, "first_use_hevc", 64, 48, orvi_chroma_420, 8);
  codec_test::require_equal(ours.image.get(), reference.get());

  Image pic = codec_test::picture(48, 32, orvi_chroma_420, 8);
  const Bytes ivf = codec_test::aomenc_ivf(pic.get(), "first_use_av1");
  ours = codec_test::library_decode(codec_files::avif_from_ivf(ivf));
  reference = codec_test::dav1d_decode(ivf, true, "first_use_av1", 48, 32, orvi_chroma_420, 8);
  codec_test::require_equal(ours.image.get(), reference.get());
}

TEST_CASE("an AV1 decode leaves the FFmpeg module closed; the first HEVC decode opens it first",
          "[first-use]") {
  // Whether the process has the module mapped.
  auto ffmpeg_module_open = [] {
    // On Linux this file lists the mappings of the running process with their paths, so a loaded
    // shared object can be found by its file name without touching the loader.
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
      if (line.find("/orvi-ffmpeg-dec.so") != std::string::npos) return true;
    }
    return false;
  };
  Image pic = codec_test::picture(48, 32, orvi_chroma_420, 8);
  const Bytes ivf = codec_test::aomenc_ivf(pic.get(), "first_use_deferred_av1");
  codec_test::Decoded ours = codec_test::library_decode(codec_files::avif_from_ivf(ivf));
  CHECK(ours.width == 48);
  // Has to stand before any HEVC query, because such a query opens the module.
  CHECK_FALSE(ffmpeg_module_open());

  const orvi_decoder_descriptor* list[8];
  // Listing the decoders of a format is enough to open their modules; no image has to be decoded.
  const int n = orvi_get_decoder_descriptors(orvi_compression_HEVC, list, 8);
  CHECK(ffmpeg_module_open());
  // REQUIRE protects the two reads of the list that follow. The order counts as well: ffmpeg comes
  // before libde265.
  REQUIRE(n == 2);
  CHECK(std::string(orvi_decoder_descriptor_get_id_name(list[0])) == "ffmpeg");
  CHECK(std::string(orvi_decoder_descriptor_get_id_name(list[1])) == "libde265");

  Bytes annexb;
  const Bytes heic = hevc_file(64, 48, &annexb);
  // Opening by the query must leave the decoder usable, so a real decode is compared with the
  // reference.
  ours = codec_test::library_decode(heic);
  Image reference =
      codec_test::ffmpeg_hevc(annexb, "first_use_deferred_hevc", 64, 48, orvi_chroma_420, 8);
  codec_test::require_equal(ours.image.get(), reference.get());
}

TEST_CASE("without orvi_init, the decoders and encoders of the plug-ins are there", "[first-use]") {
  // The sections run one after another in the same process. The first to run meets the library
  // unused; those after it find the plug-ins loaded.
  SECTION("the encoder list") {
    const orvi_encoder_descriptor* list[64];
    const int n = orvi_get_encoder_descriptors(orvi_compression_undefined, nullptr, list, 64);
    std::set<std::string> names;
    for (int i = 0; i < n; i++) {
      const char* id = orvi_encoder_descriptor_get_id_name(list[i]);
      // A null name is skipped, since a std::string can't be built from it.
      if (id) names.insert(id);
    }
    // Tests for membership, so further encoders in the build do no harm. The AV1 decoder list
    // below is compared as a whole instead, and an extra decoder there fails.
    for (const char* expected : {"x265", "aom", "libjpeg", "openjpeg", "openh264"}) {
      INFO(expected);
      CHECK(names.count(expected) == 1);
    }
  }
  SECTION("the decoder query") {
    for (auto format : {orvi_compression_HEVC, orvi_compression_AV1, orvi_compression_JPEG,
                        orvi_compression_JPEG2000, orvi_compression_AVC}) {
      INFO(format);
      CHECK(orvi_have_decoder_for_format(format) == 1);
    }
  }
  SECTION("the decoder list") {
    const orvi_decoder_descriptor* list[8];
    const int n = orvi_get_decoder_descriptors(orvi_compression_AV1, list, 8);
    std::set<std::string> names;
    for (int i = 0; i < n; i++) names.insert(orvi_decoder_descriptor_get_id_name(list[i]));
    CHECK(names == std::set<std::string>{"aom", "dav1d"});
  }
  SECTION("an encoder for a format") {
    orvi_encoder* encoder = nullptr;
    Context ctx(orvi_context_alloc());
    // Asking for an encoder counts as a first use too, without any listing or query before it.
    REQUIRE(orvi_context_get_encoder_for_format(ctx.get(), orvi_compression_HEVC, &encoder).code ==
            orvi_error_Ok);
    orvi_encoder_release(encoder);
  }
}

// A decode of the file's primary image on a thread of its own: the file is
// read first, then `ready` is waited for, then the image decoded. The
// error's text is kept, since the context owns it.
struct ThreadDecode {
  Image image;
  orvi_error result{};
  std::string message;
};

// Runs on worker threads, so it contains no Catch2 assertions, which are not thread-safe by
// default. Outcomes go into out, and the main thread checks them after joining.
void decode_when_ready(const Bytes& heic, const std::function<void()>& ready, ThreadDecode* out) {
  orvi_context* ctx = orvi_context_alloc();
  orvi_context_read_from_memory(ctx, heic.data(), heic.size(), nullptr);
  orvi_image_handle* h = nullptr;
  orvi_context_get_primary_image_handle(ctx, &h);
  // Reading and the handle lookup are done by now, so the threads meet at the decode itself, the
  // step that needs a decoder.
  ready();
  orvi_image* img = nullptr;
  out->result =
      orvi_decode_image(h, &img, orvi_colorspace_undefined, orvi_chroma_undefined, nullptr);
  // The image goes to the caller and is compared after this context has been freed, so it must not
  // depend on the context.
  out->image.reset(img);
  // Copied before the context is freed below; after that, result.message must not be read any
  // more.
  out->message = out->result.message ? out->result.message : "";
  orvi_image_handle_release(h);
  orvi_context_free(ctx);
}

TEST_CASE("threads that race to the first decode load the plug-ins once", "[first-use]") {
  // Adds the counting plug-in's folder to the folders already set, so the real decoders are still
  // found. The variable must exist in the test's environment, because building a string from a
  // null pointer is undefined.
  set_plugin_path(std::string(std::getenv("LIBORVI_PLUGIN_PATH")) + ":" + ORVI_COUNTING_PLUGIN_DIR);
  Bytes annexb;
  const Bytes heic = hevc_file(32, 32, &annexb);
  Image reference = codec_test::ffmpeg_hevc(annexb, "first_use_race", 32, 32, orvi_chroma_420, 8);
  // Proves that preparing the file and the reference has not loaded the plug-ins. Otherwise there
  // would be no race left to test.
  REQUIRE(counting_plugin_calls("test_plugin_init_calls") == -1);

  constexpr int kThreads = 8;
  // Has its full size before the first thread starts, so the pointers to its elements stay valid.
  // Each thread writes its own element and needs no lock for it.
  std::vector<ThreadDecode> decoded(kThreads);
  std::mutex mutex;
  std::condition_variable start;
  // Read and written under the mutex. A thread that arrives after the notification sees it already
  // true and does not wait, and a spurious wake-up goes back to waiting.
  bool go = false;
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; i++) {
    threads.emplace_back([&, i] {
      decode_when_ready(
          heic,
          [&] {
            std::unique_lock<std::mutex> lock(mutex);
            start.wait(lock, [&] { return go; });
          },
          &decoded[i]);
    });
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    go = true;
  }
  start.notify_all();
  // Results may be read only after this: joining makes the threads' writes visible here.
  for (auto& t : threads) t.join();

  for (int i = 0; i < kThreads; i++) {
    INFO("thread " << i << ": " << decoded[i].message);
    REQUIRE(decoded[i].result.code == orvi_error_Ok);
    codec_test::require_equal(decoded[i].image.get(), reference.get());
  }
  // One search, one set-up of each record.
  CHECK(counting_plugin_calls("test_plugin_init_calls") == 1);
  // Each HEVC decoder module of the build (FFmpeg's, libde265's) once.
  const orvi_decoder_descriptor* list[8];
  // Sorting the names below removes the dependence on list order. A decoder registered twice would
  // make the vector longer and fail the comparison.
  const int n = orvi_get_decoder_descriptors(orvi_compression_HEVC, list, 8);
  std::vector<std::string> ids;
  for (int i = 0; i < n; i++) ids.emplace_back(orvi_decoder_descriptor_get_id_name(list[i]));
  std::sort(ids.begin(), ids.end());
  CHECK(ids == std::vector<std::string>{"ffmpeg", "libde265"});
}

TEST_CASE("a decode that starts while another thread opens every module finds its decoder",
          "[first-use]") {
  // One thread lists the decoders of all formats, which opens the last
  // modules with a note; HEVC decodes start while it does. None may find the
  // modules taken for opening and their decoders not yet registered.
  Bytes annexb;
  const Bytes heic = hevc_file(32, 32, &annexb);
  Image reference =
      codec_test::ffmpeg_hevc(annexb, "first_use_opening", 32, 32, orvi_chroma_420, 8);
  // This case does call orvi_init, unlike the others of its kind: the race it looks at is the
  // later opening of modules, not the search for them.
  REQUIRE(orvi_init(nullptr).code == orvi_error_Ok);
  // The encoder modules opened first: the decoder modules are the last left.
  const orvi_encoder_descriptor* encoders[64];
  // Besides opening the encoder modules, this checks that some encoder was found.
  REQUIRE(orvi_get_encoder_descriptors(orvi_compression_undefined, nullptr, encoders, 64) > 0);

  constexpr int kDecoders = 6;
  std::vector<ThreadDecode> decoded(kDecoders);
  // Set just before the listing call, so the decodes start at about the time the modules are being
  // opened. It gives no guarantee of overlap, hence several decoders with different delays.
  std::atomic<bool> listing{false};
  std::thread lister([&] {
    listing.store(true);
    const orvi_decoder_descriptor* list[32];
    (void)orvi_get_decoder_descriptors(orvi_compression_undefined, list, 32);
  });
  std::vector<std::thread> threads;
  for (int i = 0; i < kDecoders; i++) {
    // Thread i waits 2 * i milliseconds after the signal: 0, 2, 4, 6, 8 and 10.
    threads.emplace_back([&, i] {
      decode_when_ready(
          heic,
          [&] {
            while (!listing.load()) std::this_thread::yield();
            // Spread over the time the lister opens the modules.
            std::this_thread::sleep_for(std::chrono::milliseconds(2 * i));
          },
          &decoded[i]);
    });
  }
  // All threads end before orvi_deinit, which closes the pair opened by orvi_init above.
  lister.join();
  for (auto& t : threads) t.join();
  for (int i = 0; i < kDecoders; i++) {
    INFO("thread " << i << ": " << decoded[i].message);
    REQUIRE(decoded[i].result.code == orvi_error_Ok);
    codec_test::require_equal(decoded[i].image.get(), reference.get());
  }
  orvi_deinit();
}

TEST_CASE("plug-ins loaded on first use stay through orvi_init and orvi_deinit", "[first-use]") {
  set_plugin_path(std::string(std::getenv("LIBORVI_PLUGIN_PATH")) + ":" + ORVI_COUNTING_PLUGIN_DIR);
  // This query is the first use. The counter then has to stand at 1, which is the base for the
  // checks after the init and deinit calls.
  REQUIRE(orvi_have_decoder_for_format(orvi_compression_HEVC) == 1);
  REQUIRE(counting_plugin_calls("test_plugin_init_calls") == 1);

  // An orvi_deinit without orvi_init changes nothing; a pair neither searches
  // again nor drops what the first use loaded.
  orvi_deinit();
  // Two nested pairs: the second orvi_init must not set the plug-ins up again, and the last
  // orvi_deinit must not take them down, since they came from the first use.
  REQUIRE(orvi_init(nullptr).code == orvi_error_Ok);
  REQUIRE(orvi_init(nullptr).code == orvi_error_Ok);
  orvi_deinit();
  orvi_deinit();
  CHECK(counting_plugin_calls("test_plugin_init_calls") == 1);
  CHECK(counting_plugin_calls("test_plugin_deinit_calls") == 0);

  Bytes annexb;
  // The counters alone would not show a decoder that was unregistered, so an image is decoded as
  // well.
  codec_test::Decoded ours = codec_test::library_decode(hevc_file(16, 16, &annexb));
  CHECK(ours.width == 16);
}

// The first use loads the plug-ins, so each of these is a case (and a
// process) of its own.
TEST_CASE("the missing-decoder message names the format and the folders searched", "[first-use]") {
  Bytes annexb;
  const Bytes heic = hevc_file(16, 16, &annexb);
  {
    // The folder exists but is empty, which leads to the message about plug-ins not found there.
    const std::filesystem::path empty = codec_test::temp_path("no-plugins");
    std::filesystem::create_directories(empty);
    // Replaces the path instead of extending it, so no real decoder can be found.
    set_plugin_path(empty.string());
    // Reading the file and getting the handle need no decoder. The error has to wait until the
    // decode.
    Context ctx = read(heic);
    orvi_image_handle* h = nullptr;
    REQUIRE(orvi_context_get_primary_image_handle(ctx.get(), &h).code == orvi_error_Ok);
    Handle owner(h);
    Image img;
    const orvi_error err = decode(h, &img);
    CHECK(err.code == orvi_error_Plugin_loading_error);
    CHECK(err.subcode == orvi_suberror_No_matching_decoder_installed);
    // The whole text is compared, with the folder as it was set, so the wording in parentheses is
    // part of what callers can rely on.
    CHECK(std::string(err.message) ==
          "No decoder for HEVC images (no plug-ins were found in " + empty.string() + ")");
  }
}

TEST_CASE("the missing-decoder message names the format where plug-ins were found", "[first-use]") {
  Bytes annexb;
  const Bytes heic = hevc_file(16, 16, &annexb);
  {
    // The counting plug-in is found here but decodes no HEVC. The message therefore names the
    // format and leaves out the folders.
    set_plugin_path(ORVI_COUNTING_PLUGIN_DIR);
    Context ctx = read(heic);
    Handle h = handle_of(ctx.get(), 1);
    Image img;
    const orvi_error err = decode(h.get(), &img);
    CHECK(std::string(err.message) == "No decoder for HEVC images");

    Image pic = codec_test::picture(16, 16, orvi_chroma_420, 8);
    // A second format in the same process shows that the name in the message follows the image and
    // is not fixed to HEVC.
    const Bytes avif = codec_files::avif_from_ivf(codec_test::aomenc_ivf(pic.get(), "no_av1"));
    Context av1 = read(avif);
    Handle a = handle_of(av1.get(), 1);
    // The error is a temporary, but its text is still valid here because av1 is alive.
    CHECK(std::string(decode(a.get(), &img).message) == "No decoder for AV1 images");
  }
}

// --- items that the library does not build or cannot decode ---

TEST_CASE("a primary image that is an input of items the library does not interpret",
          "[undecodable]") {
  Context ctx = read(undecodable_files::primary_as_input_of_other_items());
  // The primary image and the identity image; the gain map is hidden, the
  // input of the identity image is part of it, and 'tmap', 'sato' and the
  // unknown type are no images.
  CHECK(top_level_ids(ctx.get()) == std::vector<orvi_item_id>{1, 4});
  orvi_item_id primary = 0;
  REQUIRE(orvi_context_get_primary_image_ID(ctx.get(), &primary).code == orvi_error_Ok);
  CHECK(primary == 1);
  CHECK(orvi_context_is_top_level_image_ID(ctx.get(), 3) == 0);
  // Being in the file does not make an item an image: these three exist and are still refused with
  // a usage error.
  for (orvi_item_id id : {10u, 11u, 12u}) {
    orvi_image_handle* h = nullptr;
    CHECK(orvi_context_get_image_handle(ctx.get(), id, &h).code == orvi_error_Usage_error);
  }

  // The arguments pair an item with a picture number: item 1 shows picture 0, and the identity
  // image 4 shows picture 2, taken from its input. The temporary handle lives until the call has
  // returned.
  require_picture(handle_of(ctx.get(), 1).get(), 0);
  require_picture(handle_of(ctx.get(), 4).get(), 2);
  // The gain map stays readable by its id.
  require_picture(handle_of(ctx.get(), 2).get(), 1);
}

TEST_CASE("an item with an essential property of unknown type has a handle, but no decode",
          "[undecodable]") {
  Context ctx = read(undecodable_files::essential_property_of_unknown_type());
  CHECK(top_level_ids(ctx.get()) == std::vector<orvi_item_id>{1, 2});
  // The neighbouring image decodes as usual; the unknown property affects its own item and not the
  // file.
  require_picture(handle_of(ctx.get(), 1).get(), 0);

  Handle h = handle_of(ctx.get(), 2);
  // Size, alpha and bit depth have to be available without a decode, since this item can't be
  // decoded at all.
  CHECK(orvi_image_handle_get_width(h.get()) == 8);
  CHECK(orvi_image_handle_get_height(h.get()) == 6);
  CHECK(orvi_image_handle_has_alpha_channel(h.get()) == 1);
  CHECK(orvi_image_handle_get_luma_bits_per_pixel(h.get()) == 8);

  // Its thumbnail and its metadata are readable.
  orvi_item_id thumbnail_id = 0;
  // The thumbnail is an item of its own without the unknown property, so it decodes although its
  // main image does not.
  REQUIRE(orvi_image_handle_get_list_of_thumbnail_IDs(h.get(), &thumbnail_id, 1) == 1);
  orvi_image_handle* thumbnail = nullptr;
  REQUIRE(orvi_image_handle_get_thumbnail(h.get(), thumbnail_id, &thumbnail).code == orvi_error_Ok);
  Handle thumbnail_owner(thumbnail);
  require_picture(thumbnail, 2);

  orvi_item_id exif_id = 0;
  REQUIRE(orvi_image_handle_get_list_of_metadata_block_IDs(h.get(), "Exif", &exif_id, 1) == 1);
  // The buffer takes its size from the library's answer, and comparing whole vectors then checks
  // length and content together.
  std::vector<uint8_t> exif(orvi_image_handle_get_metadata_size(h.get(), exif_id));
  REQUIRE(orvi_image_handle_get_metadata(h.get(), exif_id, exif.data()).code == orvi_error_Ok);
  CHECK(exif == undecodable_files::exif_block());

  // The property itself is readable.
  orvi_property_id props[4];
  // The type code is built with the public helper, and the single match is required before
  // props[0] is used.
  REQUIRE(orvi_item_get_properties_of_type(ctx.get(), 2, orvi_fourcc_to_brand("zzzz"), props, 4) ==
          1);
  size_t size = 0;
  REQUIRE(orvi_item_get_property_raw_size(ctx.get(), 2, props[0], &size).code == orvi_error_Ok);
  std::vector<uint8_t> raw(size);
  REQUIRE(orvi_item_get_property_raw_data(ctx.get(), 2, props[0], raw.data()).code ==
          orvi_error_Ok);
  CHECK(raw == std::vector<uint8_t>{1, 2, 3});

  // Decoding it, whole or one tile, reports the property.
  Image img;
  orvi_error err = decode(h.get(), &img);
  CHECK(err.code == orvi_error_Unsupported_feature);
  CHECK(err.subcode == orvi_suberror_Unsupported_essential_property);
  // The message names both the item and the property type, so a user can tell which item is
  // affected.
  CHECK(std::string(err.message) == "Item 2 has an unsupported essential property 'zzzz'");
  orvi_image* tile = nullptr;
  // Asks for the tile at column 0, row 0. The tile path must make the same check as the
  // whole-image path instead of returning samples that ignore the property.
  err = orvi_image_handle_decode_image_tile(h.get(), &tile, orvi_colorspace_undefined,
                                            orvi_chroma_undefined, nullptr, 0, 0);
  CHECK(err.subcode == orvi_suberror_Unsupported_essential_property);
  CHECK(tile == nullptr);
}

TEST_CASE("a grid of tiles without a decoder has a handle, but no decode", "[undecodable]") {
  Context ctx = read(undecodable_files::grid_of_tiles_without_decoder());
  CHECK(top_level_ids(ctx.get()) == std::vector<orvi_item_id>{1, 2});
  require_picture(handle_of(ctx.get(), 1).get(), 0);

  Handle grid = handle_of(ctx.get(), 2);
  // The size of the grid is known without any tile being decodable, which is enough for a handle.
  CHECK(orvi_image_handle_get_width(grid.get()) == 16);
  CHECK(orvi_image_handle_get_height(grid.get()) == 6);
  CHECK(orvi_image_handle_is_primary_image(grid.get()) == 0);
  Image img;
  const orvi_error err = decode(grid.get(), &img);
  CHECK(err.code == orvi_error_Invalid_input);
  // The failure is reported for the derived image and names the input at fault: item 3 counts as
  // no image because nothing here can decode it.
  CHECK(std::string(err.message) == "Derived image 2 refers to item 3, which is not an image");
  CHECK(img == nullptr);
}

TEST_CASE("a thumbnail whose coded size is not its ispe size has a handle, but no decode",
          "[undecodable]") {
  // The coded picture is 32 x 16, while the file built below announces 32 x 24 for it. The widths
  // agree and the heights do not.
  Image pic = codec_test::picture(32, 16, orvi_chroma_420, 8);
  const Bytes annexb = codec_test::x265_annexb(pic.get(), "thumbnail_32x16");
  Context ctx = read(undecodable_files::thumbnail_with_other_size(annexb, 32, 24));

  Handle primary = handle_of(ctx.get(), 1);
  require_picture(primary.get(), 0);
  orvi_item_id id = 0;
  REQUIRE(orvi_image_handle_get_list_of_thumbnail_IDs(primary.get(), &id, 1) == 1);
  orvi_image_handle* thumbnail = nullptr;
  REQUIRE(orvi_image_handle_get_thumbnail(primary.get(), id, &thumbnail).code == orvi_error_Ok);
  Handle owner(thumbnail);
  // The handle reports the announced 32 x 24, since the coded data has not been looked at yet. The
  // conflict surfaces at the decode.
  CHECK(orvi_image_handle_get_width(thumbnail) == 32);
  CHECK(orvi_image_handle_get_height(thumbnail) == 24);
  Image img;
  const orvi_error err = decode(thumbnail, &img);
  CHECK(err.code != orvi_error_Ok);
  // Searches for a part of the text, so the wording around it may change, but both sizes have to
  // be named.
  CHECK(std::string(err.message).find("32x16 pixels where the item announces 32x24") !=
        std::string::npos);
}
