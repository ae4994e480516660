// The AV1 decoder modules (dav1d and libaom): streams made by aomenc decode
// to exactly what the dav1d command gives, through both records; hostile
// OBU data ends in a clean error.
#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <catch2/catch_test_macros.hpp>
#include <catch2/generators/catch_generators.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "av1_test_support.h"
#include "plugin_support.h"

using av1_test::Bytes;
using plugin_harness::Image;

namespace {

struct DecodeCase {
  const char* name;
  int width, height;
  orvi_chroma chroma;
  int depth;
  const char* options = "";  // further aomenc options
};

// Odd sizes throughout, so that the rounding of chroma sizes and the
// cropping to the coded size show.
const DecodeCase kDecodeCases[] = {
    {"8-bit 4:2:0", 64, 48, orvi_chroma_420, 8},
    {"8-bit 4:2:0 odd", 33, 17, orvi_chroma_420, 8},
    {"10-bit 4:2:0 odd", 65, 33, orvi_chroma_420, 10},
    {"12-bit 4:2:0", 27, 19, orvi_chroma_420, 12},
    {"8-bit 4:2:2", 34, 21, orvi_chroma_422, 8},
    {"8-bit 4:4:4 odd", 49, 31, orvi_chroma_444, 8},
    {"10-bit 4:4:4", 48, 40, orvi_chroma_444, 10},
    {"8-bit monochrome", 40, 29, orvi_chroma_monochrome, 8},
    {"10-bit monochrome", 35, 23, orvi_chroma_monochrome, 10},
    // Sequence headers in their full form: operating points, timing
    // information, and a video stream's header.
    {"full still-picture header", 41, 27, orvi_chroma_420, 8, "--full-still-picture-hdr"},
    {"video mode 4:4:4", 41, 27, orvi_chroma_444, 10, "--force-video-mode=1"},
    {"video mode", 50, 34, orvi_chroma_420, 8, "--force-video-mode=1 --timing-info=constant"},
    {"tile groups", 300, 140, orvi_chroma_420, 8, "--tile-columns=1 --num-tile-groups=2"},
    // Film grain is applied, by both decoders alike.
    {"film grain", 64, 48, orvi_chroma_420, 8, "--film-grain-test=1"},
    {"film grain 10-bit", 64, 48, orvi_chroma_420, 10, "--film-grain-test=2"},
};

Image make_picture(const DecodeCase& c) {
  return c.chroma == orvi_chroma_monochrome
             ? plugin_harness::make_monochrome(c.width, c.height, c.depth, 7)
             : plugin_harness::make_ycbcr(c.width, c.height, c.chroma, c.depth, 7);
}

bool is_error(const orvi_error& err) { return err.code != orvi_error_Ok; }

// A stream of the first case for the hostile-data tests.
const Bytes& small_stream() {
  static const Bytes stream = [] {
    Image picture = plugin_harness::make_ycbcr(64, 48, orvi_chroma_420, 8, 3);
    return av1_test::aomenc(picture.get(), "--end-usage=q --cq-level=30");
  }();
  return stream;
}

// A reduced still-picture sequence header OBU (profile 0, 8-bit 4:2:0) for
// a picture of width x height.
Bytes sequence_header(uint32_t width, uint32_t height) {
  av1_test::BitWriter w;
  w.put(0, 3);   // seq_profile
  w.put(1, 1);   // still_picture
  w.put(1, 1);   // reduced_still_picture_header
  w.put(31, 5);  // seq_level_idx: no level limit
  w.put(15, 4);  // frame_width_bits_minus_1
  w.put(15, 4);  // frame_height_bits_minus_1
  w.put(width - 1, 16);
  w.put(height - 1, 16);
  w.put(0, 3);  // 128x128 superblocks, filter intra, intra edge filter
  w.put(0, 3);  // superres, cdef, restoration
  w.put(0, 1);  // high_bitdepth
  w.put(0, 1);  // mono_chrome
  w.put(0, 1);  // color_description_present_flag
  w.put(0, 1);  // color_range
  w.put(0, 2);  // chroma_sample_position
  w.put(0, 1);  // separate_uv_delta_q
  w.put(0, 1);  // film_grain_params_present
  const Bytes payload = w.finish();
  Bytes obu;
  obu.reserve(payload.size() + 2);
  obu.push_back(0x0a);  // sequence header with a size field
  obu.push_back(static_cast<uint8_t>(payload.size()));
  obu.insert(obu.end(), payload.begin(), payload.end());
  return obu;
}

struct NamedDecoder {
  const char* name;
  const orvi_decoder_plugin* (*get)();
};

const NamedDecoder kDecoders[] = {{"dav1d", av1_test::dav1d_decoder},
                                  {"aom", av1_test::aom_decoder}};

}  // namespace

TEST_CASE("AV1 decoder records describe themselves", "[av1][decoder]") {
  const orvi_decoder_plugin* dav1d = av1_test::dav1d_decoder();
  const orvi_decoder_plugin* aom = av1_test::aom_decoder();
  CHECK(dav1d->plugin_api_version == 8);
  CHECK(aom->plugin_api_version == 8);
  CHECK(dav1d->select_layer != nullptr);
  CHECK(aom->select_layer != nullptr);
  CHECK(dav1d->set_decoding_threads != nullptr);
  CHECK(aom->set_decoding_threads != nullptr);
  CHECK(std::strcmp(dav1d->id_name, "dav1d") == 0);
  CHECK(std::strcmp(aom->id_name, "aom") == 0);
  CHECK(dav1d->does_support_format(orvi_compression_AV1) >
        aom->does_support_format(orvi_compression_AV1));
  CHECK(aom->does_support_format(orvi_compression_AV1) > 0);
  CHECK(dav1d->does_support_format(orvi_compression_HEVC) == 0);
  CHECK(aom->does_support_format(orvi_compression_HEVC) == 0);
}

TEST_CASE("AV1 decoders take the operating points and layers that AV1 has", "[av1][decoder]") {
  struct Case {
    int operating_point, layer;
    bool taken;
  };
  const Case c = GENERATE(values<Case>({{0, -1, true},
                                        {31, 3, true},
                                        {1, 0, true},
                                        {32, -1, false},
                                        {-1, 0, false},
                                        {0, 4, false},
                                        {0, -2, false}}));
  CAPTURE(c.operating_point, c.layer);
  for (const NamedDecoder& d : kDecoders) {
    INFO(d.name);
    const orvi_decoder_plugin* plugin = d.get();
    void* decoder = nullptr;
    REQUIRE(plugin->new_decoder(&decoder).code == orvi_error_Ok);
    const orvi_error err = plugin->select_layer(decoder, c.operating_point, c.layer);
    CHECK((err.code == orvi_error_Ok) == c.taken);
    if (!c.taken) CHECK(err.subcode == orvi_suberror_Invalid_parameter_value);
    CHECK(plugin->select_layer(nullptr, 0, -1).code == orvi_error_Usage_error);
    plugin->free_decoder(decoder);
  }
}

TEST_CASE("AV1 decoders give what the dav1d command gives", "[av1][decoder]") {
  for (const DecodeCase& c : kDecodeCases) {
    DYNAMIC_SECTION(c.name << " " << c.width << "x" << c.height) {
      Image picture = make_picture(c);
      REQUIRE(picture);
      const Bytes stream =
          av1_test::aomenc(picture.get(), std::string("--end-usage=q --cq-level=20 ") + c.options);
      const av1_test::ItemData item = av1_test::item_from_stream(stream);
      REQUIRE(!item.config.empty());

      Image reference = av1_test::dav1d_cli(stream, c.width, c.height, c.chroma, c.depth);
      REQUIRE(reference);
      // The stream is lossy, yet close to the picture: the planes are in
      // their places.
      CHECK(plugin_harness::psnr(reference.get(), picture.get()) > 30);

      for (const NamedDecoder& d : kDecoders) {
        INFO("decoder " << d.name);
        Image decoded;
        const orvi_error err = plugin_harness::decode(d.get(), item.config, item.data, &decoded);
        INFO(plugin_harness::message(err));
        REQUIRE(err.code == orvi_error_Ok);
        CHECK(orvi_image_get_chroma_format(decoded.get()) == c.chroma);
        CHECK(orvi_image_get_colorspace(decoded.get()) == (c.chroma == orvi_chroma_monochrome
                                                               ? orvi_colorspace_monochrome
                                                               : orvi_colorspace_YCbCr));
        std::string why;
        const bool equal = plugin_harness::equal_planes(decoded.get(), reference.get(), &why);
        INFO(why);
        CHECK(equal);

        // The sequence header is read right: one pixel less than the picture
        // is refused before decoding.
        orvi_security_limits limits = *orvi_get_global_security_limits();
        limits.max_image_size_pixels = static_cast<uint64_t>(c.width) * c.height - 1;
        Image refused;
        const orvi_error lerr =
            plugin_harness::decode(d.get(), item.config, item.data, &refused, &limits);
        CHECK(lerr.code == orvi_error_Memory_allocation_error);
        CHECK(lerr.subcode == orvi_suberror_Security_limit_exceeded);
      }
    }
  }
}

TEST_CASE("AV1 decoders take the data in one push as well", "[av1][decoder]") {
  const av1_test::ItemData item = av1_test::item_from_stream(small_stream());
  Image a, b;
  REQUIRE(plugin_harness::decode(av1_test::dav1d_decoder(), {}, item.data, &a).code ==
          orvi_error_Ok);
  REQUIRE(plugin_harness::decode(av1_test::aom_decoder(), {}, item.data, &b).code == orvi_error_Ok);
  std::string why;
  const bool equal = plugin_harness::equal_planes(a.get(), b.get(), &why);
  INFO(why);
  CHECK(equal);
}

TEST_CASE("AV1 decoders refuse hostile OBU data cleanly", "[av1][decoder][hostile]") {
  const av1_test::ItemData item = av1_test::item_from_stream(small_stream());
  REQUIRE(item.data.size() > 20);

  struct Input {
    std::string name;
    Bytes bytes;
    // Tile data has no redundancy: garbage behind a frame header may decode
    // to a picture of the announced size, which is no fault.
    bool may_decode = false;
  };
  std::vector<Input> inputs;
  auto add = [&inputs](std::string name, Bytes bytes, bool may_decode = false) {
    inputs.push_back({std::move(name), std::move(bytes), may_decode});
  };
  add("empty", Bytes{});
  add("one byte", Bytes{0x0a});
  for (size_t cut :
       {item.config.size(), item.config.size() + 3, item.data.size() / 2, item.data.size() - 1}) {
    add("truncated at " + std::to_string(cut),
        Bytes(item.data.begin(), item.data.begin() + static_cast<long>(cut)));
  }
  // An OBU that claims far more bytes than there are.
  Bytes oversize = item.config;
  oversize.insert(oversize.end(), {0x32, 0xff, 0xff, 0xff, 0xff, 0x0f, 0x00, 0x00});
  add("oversize OBU", oversize);
  // A size field longer than eight bytes.
  Bytes long_leb = item.config;
  long_leb.insert(long_leb.end(), {0x32, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01});
  add("overlong size field", long_leb);
  // The forbidden bit.
  Bytes forbidden = item.data;
  forbidden[item.config.size()] |= 0x80;
  add("forbidden bit", forbidden);
  // No sequence header at all.
  add("no sequence header",
      Bytes(item.data.begin() + static_cast<long>(item.config.size()), item.data.end()));
  // Garbage after a valid sequence header, and garbage alone.
  Bytes garbage;
  uint32_t state = 12345;
  for (int i = 0; i < 400; i++) {
    state = state * 1103515245u + 12345u;
    garbage.push_back(static_cast<uint8_t>(state >> 16));
  }
  add("garbage", garbage);
  Bytes header_and_garbage = item.config;
  header_and_garbage.insert(header_and_garbage.end(), {0x32, 0x7f});
  header_and_garbage.insert(header_and_garbage.end(), garbage.begin(), garbage.begin() + 127);
  add("frame of garbage", header_and_garbage, true);

  for (const NamedDecoder& d : kDecoders) {
    for (const Input& input : inputs) {
      INFO(d.name << ": " << input.name);
      Image out;
      const orvi_error err = plugin_harness::decode(d.get(), {}, input.bytes, &out);
      if (input.may_decode && !is_error(err)) {
        REQUIRE(out);
        CHECK(orvi_image_get_width(out.get(), orvi_channel_Y) == 64);
        CHECK(orvi_image_get_height(out.get(), orvi_channel_Y) == 48);
        continue;
      }
      CHECK(is_error(err));
      CHECK(err.message != nullptr);
      CHECK(!out);
    }
  }
}

TEST_CASE("AV1 decoders hold pictures to the security limits", "[av1][decoder][hostile]") {
  SECTION("a sequence header of 65536x65536 beyond the global limits") {
    const Bytes header = sequence_header(65536, 65536);
    Bytes data = header;
    // A frame OBU of garbage: the header alone must stop the decode.
    data.insert(data.end(), {0x32, 0x04, 0x10, 0x00, 0x00, 0x00});
    for (const NamedDecoder& d : kDecoders) {
      INFO(d.name);
      Image out;
      const orvi_error err = plugin_harness::decode(d.get(), header, data, &out);
      CHECK(err.code == orvi_error_Memory_allocation_error);
      CHECK(err.subcode == orvi_suberror_Security_limit_exceeded);
      CHECK(!out);
    }
  }
  SECTION("a small picture beyond a tight limit") {
    const av1_test::ItemData item = av1_test::item_from_stream(small_stream());
    for (const NamedDecoder& d : kDecoders) {
      INFO(d.name);
      orvi_security_limits limits = *orvi_get_global_security_limits();
      limits.max_image_size_pixels = 64 * 48 - 1;
      Image out;
      orvi_error err = plugin_harness::decode(d.get(), item.config, item.data, &out, &limits);
      CHECK(err.code == orvi_error_Memory_allocation_error);
      CHECK(err.subcode == orvi_suberror_Security_limit_exceeded);
      limits.max_image_size_pixels = 64 * 48;
      err = plugin_harness::decode(d.get(), item.config, item.data, &out, &limits);
      CHECK(err.code == orvi_error_Ok);
      CHECK(out);
    }
  }
}

TEST_CASE("AV1 decoders run in several threads at once", "[av1][decoder]") {
  const av1_test::ItemData item = av1_test::item_from_stream(small_stream());
  const orvi_decoder_plugin* decoders[2] = {av1_test::dav1d_decoder(), av1_test::aom_decoder()};
  Image reference;
  REQUIRE(plugin_harness::decode(decoders[0], item.config, item.data, &reference).code ==
          orvi_error_Ok);

  // Catch2's assertions are for the main thread: the threads only record.
  constexpr int kThreads = 6;
  std::vector<Image> results(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; i++) {
    threads.emplace_back(
        [&, i] { plugin_harness::decode(decoders[i % 2], item.config, item.data, &results[i]); });
  }
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < kThreads; i++) {
    INFO("thread " << i);
    REQUIRE(results[i]);
    std::string why;
    const bool equal = plugin_harness::equal_planes(results[i].get(), reference.get(), &why);
    INFO(why);
    CHECK(equal);
  }
}

// A plug-in's error text is kept for the thread that failed. A failure for
// lack of memory is often the thread's first: keeping its text must not need
// the memory that is not there (glibc ends the process when thread-local
// storage or the registration of its destructor finds none).
TEST_CASE("a plug-in's first error on a thread without memory is still an error",
          "[av1][decoder][hostile]") {
  if (!plugin_harness::address_space_limits_testable()) {
    SKIP("the address sanitizer cannot run under an address-space limit");
  }
  std::fflush(nullptr);
  const pid_t pid = fork();
  REQUIRE(pid >= 0);
  if (pid == 0) {
    int code = 99;
    std::thread t([&code] {
      plugin_harness::MemoryTaken taken(0);
      const orvi_error err = orvi_plugin::fail(orvi_error_Memory_allocation_error,
                                               orvi_suberror_Unspecified, std::string());
      code = err.code == orvi_error_Memory_allocation_error && err.message != nullptr ? 0 : 1;
    });
    t.join();
    std::_Exit(code);
  }
  int status = 0;
  REQUIRE(waitpid(pid, &status, 0) == pid);
  INFO("the child " << (WIFSIGNALED(status)
                            ? "died of signal " + std::to_string(WTERMSIG(status))
                            : "exited with " + std::to_string(WEXITSTATUS(status))));
  CHECK((WIFEXITED(status) && WEXITSTATUS(status) == 0));
}

namespace {

// Lossless pictures whose samples are the bytes that the dav1d module writes
// into its picture buffers before a threaded decode, to tell a picture that
// dav1d did not decode: Y first, then Cb and Cr.
struct PatternCase {
  const char* name;
  int width, height;
  orvi_chroma chroma;
  Bytes samples;  // rawvideo: the planes in turn
};

const PatternCase kPatternCases[] = {
    {"1x1 grey of 90", 1, 1, orvi_chroma_monochrome, {90}},
    {"1x1 4:2:0 of colour (73,72,226)", 1, 1, orvi_chroma_420, {90, 205, 116}},
    // Every byte of a picture this small is in the pattern.
    {"3x2 4:2:0", 3, 2, orvi_chroma_420, {90, 205, 116, 159, 6, 169, 208, 123, 226, 21}},
};

const Bytes& pattern_stream(const PatternCase& c) {
  static std::vector<Bytes> streams(std::size(kPatternCases));
  Bytes& stream = streams[static_cast<size_t>(&c - kPatternCases)];
  if (stream.empty()) {
    Image picture = plugin_harness::from_raw(c.samples, c.width, c.height, c.chroma, 8);
    if (picture) stream = av1_test::aomenc(picture.get(), "--lossless=1");
  }
  return stream;
}

// Makes the process's posix_memalign fail while armed, on the thread that
// armed it. dav1d takes its own memory through posix_memalign; the module's
// picture buffers for threaded contexts do not.
std::atomic<bool> g_fail_aligned{false};
thread_local bool t_fail_aligned = false;

struct FailAlignedAllocations {
  FailAlignedAllocations() {
    t_fail_aligned = true;
    g_fail_aligned = true;
  }
  ~FailAlignedAllocations() {
    g_fail_aligned = false;
    t_fail_aligned = false;
  }
};

}  // namespace

extern "C" __attribute__((visibility("default"))) int posix_memalign(void** out, size_t alignment,
                                                                     size_t size) {
  using Real = int (*)(void**, size_t, size_t);
  static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "posix_memalign"));
  if (g_fail_aligned.load(std::memory_order_relaxed) && t_fail_aligned) return ENOMEM;
  return real(out, alignment, size);
}

TEST_CASE("dav1d decodes lossless pictures of the bytes of its own check", "[av1][decoder]") {
  for (const PatternCase& c : kPatternCases) {
    DYNAMIC_SECTION(c.name) {
      const Bytes& stream = pattern_stream(c);
      REQUIRE(!stream.empty());
      Image reference = av1_test::dav1d_cli(stream, c.width, c.height, c.chroma, 8);
      REQUIRE(reference);
      Image picture = plugin_harness::from_raw(c.samples, c.width, c.height, c.chroma, 8);
      std::string why;
      REQUIRE(plugin_harness::equal_planes(reference.get(), picture.get(), &why));

      const av1_test::ItemData item = av1_test::item_from_stream(stream);
      // Threaded, as the module's own picture buffers are only for several
      // threads, and on one.
      const int threads = GENERATE(4, 1);
      CAPTURE(threads);
      Image decoded;
      const orvi_error err = plugin_harness::decode(av1_test::dav1d_decoder(), item.config,
                                                    item.data, &decoded, nullptr, threads);
      INFO(plugin_harness::message(err));
      REQUIRE(err.code == orvi_error_Ok);
      CHECK(plugin_harness::equal_planes(decoded.get(), reference.get(), &why));
      INFO(why);
    }
  }
}

TEST_CASE(
    "dav1d's picture that holds its check's bytes is refused when one thread cannot decode "
    "it either",
    "[av1][decoder][hostile]") {
  const orvi_decoder_plugin* record = av1_test::dav1d_decoder();
  const av1_test::ItemData grey = av1_test::item_from_stream(pattern_stream(kPatternCases[0]));
  Image other_picture = plugin_harness::make_monochrome(1, 1, 8, 5);
  const av1_test::ItemData other =
      av1_test::item_from_stream(av1_test::aomenc(other_picture.get(), "--lossless=1"));

  void* d = nullptr;
  REQUIRE(record->new_decoder(&d).code == orvi_error_Ok);
  auto decode = [&](const av1_test::ItemData& item, bool fail_aligned) {
    record->set_decoding_threads(d, 4);
    record->push_data(d, item.config.data(), item.config.size());
    record->push_data(d, item.data.data(), item.data.size());
    orvi_image* img = nullptr;
    orvi_error err;
    if (fail_aligned) {
      FailAlignedAllocations failing;
      err = record->decode_next_image(d, &img, orvi_get_global_security_limits());
    } else {
      err = record->decode_next_image(d, &img, orvi_get_global_security_limits());
    }
    if (img) orvi_image_release(img);
    record->reset_decoder(d);
    return std::make_pair(err, img != nullptr);
  };
  // A picture without the bytes leaves the threaded context to the next
  // image, with its memory: that decode takes no new memory of dav1d's own.
  // The grey picture holds them, and the decode on one thread, which would
  // take dav1d's own, fails.
  REQUIRE(decode(other, false).first.code == orvi_error_Ok);
  const auto [err, got] = decode(grey, true);
  INFO(plugin_harness::message(err));
  CHECK(err.code == orvi_error_Memory_allocation_error);
  CHECK_FALSE(got);
  // With the memory, it decodes.
  CHECK(decode(grey, false).first.code == orvi_error_Ok);
  record->free_decoder(d);
}

TEST_CASE("dav1d hands its still pictures over, on one thread and on several", "[av1][decoder]") {
  // The image keeps dav1d's picture: its rows keep dav1d's layout, wider
  // than the library's own (128 bytes for 64 samples of 10 bits), and the
  // samples are still dav1d's after the decoder is gone.
  const int threads = GENERATE(1, 4);
  CAPTURE(threads);
  Image picture = plugin_harness::make_ycbcr(64, 48, orvi_chroma_420, 10, 11);
  const Bytes stream = av1_test::aomenc(picture.get(), "--end-usage=q --cq-level=20");
  const av1_test::ItemData item = av1_test::item_from_stream(stream);
  Image reference = av1_test::dav1d_cli(stream, 64, 48, orvi_chroma_420, 10);
  REQUIRE(reference);
  Image decoded;
  const orvi_error err = plugin_harness::decode(av1_test::dav1d_decoder(), item.config, item.data,
                                                &decoded, nullptr, threads);
  INFO(plugin_harness::message(err));
  REQUIRE(err.code == orvi_error_Ok);
  size_t stride = 0;
  REQUIRE(orvi_image_get_plane_readonly2(decoded.get(), orvi_channel_Y, &stride) != nullptr);
  CHECK(stride > 2 * 64);
  std::string why;
  CHECK(plugin_harness::equal_planes(decoded.get(), reference.get(), &why));
  INFO(why);
}

TEST_CASE("dav1d keeps a stream's frames in flight and gives every one, in order",
          "[av1][decoder]") {
  // aomenc's alt-ref frames are hidden and shown later; with several
  // threads dav1d decodes frames in parallel and gives the last ones only
  // at the end of the stream.
  const int threads = GENERATE(1, 8);
  CAPTURE(threads);
  constexpr int kSize = 64, kFrames = 16;
  Bytes raw;
  for (int n = 0; n < kFrames; n++) {
    Image frame = plugin_harness::make_ycbcr(kSize, kSize, orvi_chroma_420, 8,
                                             static_cast<uint32_t>(1 + n / 4));
    const Bytes planes = plugin_harness::to_raw(frame.get());
    raw.insert(raw.end(), planes.begin(), planes.end());
  }
  const std::string in = av1_test::temp_file(".yuv"), ivf = av1_test::temp_file(".ivf"),
                    ref = av1_test::temp_file(".yuv");
  plugin_harness::write_file(in, raw);
  std::string output;
  REQUIRE(plugin_harness::run("aomenc --i420 -w 64 -h 64 --ivf --passes=1 --cpu-used=8 "
                              "--kf-max-dist=8 --lag-in-frames=10 --auto-alt-ref=1 --limit=16 "
                              "-o " +
                                  ivf + " " + in,
                              &output) == 0);
  REQUIRE(plugin_harness::run("dav1d -q --demuxer ivf -i " + ivf + " -o " + ref, &output) == 0);
  const Bytes coded = plugin_harness::read_file(ivf);
  const Bytes reference = plugin_harness::read_file(ref);
  const size_t frame_bytes = kSize * kSize * 3 / 2;
  REQUIRE(reference.size() == frame_bytes * kFrames);

  // The IVF frames are the temporal units.
  std::vector<Bytes> units;
  for (size_t pos = 32; pos + 12 <= coded.size();) {
    const size_t size = coded[pos] | (size_t{coded[pos + 1]} << 8) |
                        (size_t{coded[pos + 2]} << 16) | (size_t{coded[pos + 3]} << 24);
    pos += 12;
    REQUIRE(pos + size <= coded.size());
    units.emplace_back(coded.begin() + static_cast<long>(pos),
                       coded.begin() + static_cast<long>(pos + size));
    pos += size;
  }
  REQUIRE(units.size() == static_cast<size_t>(kFrames));
  // Some unit carries a hidden frame beside the one it shows.
  bool hidden = false;
  for (const Bytes& unit : units) {
    int frame_obus = 0;
    for (const auto& obu : av1_test::split_obus(unit)) frame_obus += obu.type == 3 || obu.type == 6;
    hidden = hidden || frame_obus > 1;
  }
  CHECK(hidden);

  const orvi_decoder_plugin* dav1d = av1_test::dav1d_decoder();
  void* decoder = nullptr;
  REQUIRE(dav1d->new_decoder(&decoder).code == orvi_error_Ok);
  dav1d->set_decoding_threads(decoder, threads);
  std::vector<Bytes> frames;
  std::vector<uintptr_t> tags;
  auto take_frames = [&] {
    for (int call = 0; call <= kFrames; call++) {
      orvi_image* img = nullptr;
      uintptr_t tag = 0;
      const orvi_error err = dav1d->decode_next_image2(decoder, &img, &tag, nullptr);
      INFO(plugin_harness::message(err));
      REQUIRE(err.code == orvi_error_Ok);
      if (img == nullptr) return;
      Image owner(img);
      frames.push_back(plugin_harness::to_raw(img));
      tags.push_back(tag);
    }
    FAIL("more frames than units");
  };
  // The last unit comes with the end of the stream, before any call for
  // its frames.
  size_t before_end = 0;
  for (size_t n = 0; n < units.size(); n++) {
    REQUIRE(dav1d->push_data2(decoder, units[n].data(), units[n].size(), n + 1).code ==
            orvi_error_Ok);
    if (n + 1 < units.size()) {
      take_frames();
      before_end = frames.size();
    }
  }
  REQUIRE(dav1d->flush_data(decoder).code == orvi_error_Ok);
  take_frames();
  dav1d->free_decoder(decoder);

  if (threads > 1) CHECK(before_end + 1 < units.size());
  REQUIRE(frames.size() == units.size());
  for (size_t n = 0; n < frames.size(); n++) {
    CAPTURE(n);
    CHECK(tags[n] == n + 1);
    const Bytes expected(reference.begin() + static_cast<long>(n * frame_bytes),
                         reference.begin() + static_cast<long>((n + 1) * frame_bytes));
    CHECK(frames[n] == expected);
  }
}

TEST_CASE("libaom hands its still pictures over, each image its own", "[av1][decoder]") {
  // Each image keeps libaom's frame buffer: its rows keep libaom's layout,
  // with the borders libaom decodes into, and the samples stay after the
  // decoder instance and its context are gone. Film grain is applied into a
  // buffer of its own. Every image holds its own memory: writing into one
  // leaves the others as they were.
  const DecodeCase cases[] = {
      {"8-bit 4:2:0 odd", 33, 17, orvi_chroma_420, 8},
      {"10-bit 4:4:4", 48, 40, orvi_chroma_444, 10},
      {"12-bit 4:2:0", 27, 19, orvi_chroma_420, 12},
      {"8-bit monochrome", 40, 29, orvi_chroma_monochrome, 8},
      {"film grain 10-bit", 64, 48, orvi_chroma_420, 10, "--film-grain-test=2"},
  };
  std::vector<Image> decoded, references;
  for (const DecodeCase& c : cases) {
    INFO(c.name);
    Image picture = make_picture(c);
    const Bytes stream =
        av1_test::aomenc(picture.get(), std::string("--end-usage=q --cq-level=20 ") + c.options);
    const av1_test::ItemData item = av1_test::item_from_stream(stream);
    references.push_back(av1_test::dav1d_cli(stream, c.width, c.height, c.chroma, c.depth));
    REQUIRE(references.back());
    Image image;
    const orvi_error err =
        plugin_harness::decode(av1_test::aom_decoder(), item.config, item.data, &image);
    INFO(plugin_harness::message(err));
    REQUIRE(err.code == orvi_error_Ok);
    if (std::strlen(c.options) == 0) {
      size_t stride = 0;
      REQUIRE(orvi_image_get_plane_readonly2(image.get(), orvi_channel_Y, &stride) != nullptr);
      // libaom's borders: 64 samples or more on either side of a row.
      CHECK(stride >= static_cast<size_t>(c.width + 128) * (c.depth > 8 ? 2 : 1));
    }
    decoded.push_back(std::move(image));
  }
  for (size_t n = 0; n < decoded.size(); n++) {
    INFO(cases[n].name);
    std::string why;
    CHECK(plugin_harness::equal_planes(decoded[n].get(), references[n].get(), &why));
    INFO(why);
  }
  // The planes are the images' to write (under ASan: memory that is still
  // there, and only theirs); what one holds stays when the others change.
  for (size_t n = 0; n < decoded.size(); n++) {
    size_t stride = 0;
    uint8_t* y = orvi_image_get_plane2(decoded[n].get(), orvi_channel_Y, &stride);
    REQUIRE(y != nullptr);
    const size_t row = static_cast<size_t>(cases[n].width) * (cases[n].depth > 8 ? 2 : 1);
    for (int r = 0; r < cases[n].height; r++) std::memset(y + r * stride, 0, row);
  }
  for (size_t n = 0; n < decoded.size(); n++) {
    INFO(cases[n].name);
    const orvi_channel last =
        cases[n].chroma == orvi_chroma_monochrome ? orvi_channel_Y : orvi_channel_Cr;
    size_t stride = 0, ref_stride = 0;
    const uint8_t* ours = orvi_image_get_plane_readonly2(decoded[n].get(), last, &stride);
    const uint8_t* ref = orvi_image_get_plane_readonly2(references[n].get(), last, &ref_stride);
    REQUIRE(ours != nullptr);
    REQUIRE(ref != nullptr);
    const size_t row = static_cast<size_t>(orvi_image_get_width(decoded[n].get(), last)) *
                       (cases[n].depth > 8 ? 2 : 1);
    bool same = true;
    for (int r = 0; r < orvi_image_get_height(decoded[n].get(), last); r++) {
      const uint8_t* a = ours + r * stride;
      const bool zero = std::all_of(a, a + row, [](uint8_t v) { return v == 0; });
      const bool equal = std::memcmp(a, ref + r * ref_stride, row) == 0;
      // The monochrome image's only plane is the one just cleared.
      same = same && (last == orvi_channel_Y ? zero : equal);
    }
    CHECK(same);
  }
}
