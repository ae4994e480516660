// Decoding on a thread budget, each decode in a child process: held to one
// or two processors (CPU affinity), a decode starts no more threads than
// that and still gives the samples of the independent decoders (one codec
// context then serves several tiles); under an address-space limit, where
// threads cannot start, a decode ends with the picture or an error and
// never waits for threads that did not start.
#include <catch2/catch_test_macros.hpp>
#include <catch2/generators/catch_generators.hpp>
#include <catch2/generators/catch_generators_range.hpp>

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api/codec_test_support.h"
#include "support/codec_file_builder.h"
#include "support/heif_walker.h"

using namespace codec_test;

namespace {

struct Sample {
  std::string name;
  Bytes file;
  std::shared_ptr<const orvi_image> reference;  // the independent decoders' picture
  const char* decoder_id = nullptr;             // the default decoder when null
};

constexpr int kTile = 64, kColumns = 3, kRows = 2;

// A grid of kColumns x kRows tiles, coded by x265 (with more options of its
// own) or aomenc.
Sample grid(bool hevc, const std::string& x265_extra = "") {
  const std::string tag =
      hevc ? (x265_extra.empty() ? "budget_hevc" : "budget_hevc_more") : "budget_av1";
  const uint32_t first_seed = hevc ? 10 : 20;
  std::vector<Bytes> tiles;
  for (int i = 0; i < kColumns * kRows; i++) {
    Image tile = picture(kTile, kTile, orvi_chroma_420, 8, first_seed + static_cast<uint32_t>(i));
    const std::string name = tag + "_tile" + std::to_string(i);
    tiles.push_back(hevc ? x265_annexb(tile.get(), name, x265_extra)
                         : aomenc_ivf(tile.get(), name));
  }
  const uint32_t width = kColumns * kTile, height = kRows * kTile;
  Sample s{hevc ? "hevc grid" : "av1 grid",
           hevc ? codec_files::heic_grid_from_annexb(tiles, kRows, kColumns, width, height)
                : codec_files::avif_grid_from_ivf(tiles, kRows, kColumns, width, height),
           nullptr};
  const heif_walker::File walked = heif_walker::walk(s.file);
  s.reference = independent_grid_decode(walked, walked.primary_item, tag + "_grid");
  return s;
}

// Large enough for libde265 to share its rows among threads.
Sample hevc_single() {
  Image pic = picture(640, 480, orvi_chroma_420, 8, 7);
  Sample s{"hevc image", codec_files::heic_from_annexb(x265_annexb(pic.get(), "budget_hevc")),
           nullptr};
  const heif_walker::File walked = heif_walker::walk(s.file);
  s.reference = independent_decode(*walked.primary(), "budget_hevc");
  return s;
}

// A thumbnail-sized picture, which gives threads nothing to share.
Sample small_single(bool hevc) {
  Image pic = picture(64, 64, orvi_chroma_420, 8, hevc ? 8 : 9);
  const std::string tag = hevc ? "budget_small_hevc" : "budget_small_av1";
  Sample s{hevc ? "small hevc image" : "small av1 image",
           hevc ? codec_files::heic_from_annexb(x265_annexb(pic.get(), tag))
                : codec_files::avif_from_ivf(aomenc_ivf(pic.get(), tag)),
           nullptr};
  const heif_walker::File walked = heif_walker::walk(s.file);
  s.reference = independent_decode(*walked.primary(), tag);
  return s;
}

const std::vector<Sample>& small_samples() {
  static const std::vector<Sample> all = [] {
    std::vector<Sample> v;
    v.push_back(small_single(true));
    v.push_back(small_single(false));
    return v;
  }();
  return all;
}

const std::vector<Sample>& samples() {
  static const std::vector<Sample> all = [] {
    std::vector<Sample> v;
    v.push_back(grid(true));
    v.push_back(grid(false));
    v.push_back(hevc_single());
    // The HEVC files once more through libde265, which FFmpeg's decoder
    // (the default) is preferred over.
    for (size_t i : {size_t{0}, size_t{2}}) {
      v.push_back({v[i].name + " (libde265)", v[i].file, v[i].reference, "libde265"});
    }
    // The AV1 grid through libaom, whose tiles are handed over from frame
    // buffers of the plug-in's own.
    v.push_back({v[1].name + " (libaom)", v[1].file, v[1].reference, "aom"});
    // Tiles without sample adaptive offset, which libde265 decodes into
    // the plug-in's memory and hands over.
    Sample handed = grid(true, "--no-sao");
    v.push_back({"hevc grid handed over (libde265)", handed.file, handed.reference, "libde265"});
    return v;
  }();
  return all;
}

// Exit codes of the children.
constexpr int kPicture = 0, kError = 1, kOtherPicture = 2, kTooManyThreads = 3;

// Decodes the primary image of the file: kPicture when it equals the
// reference, kOtherPicture when not, kError when the library answers with
// an error. No Catch2 here: it runs in the children.
int decode_and_compare(const Sample& s) {
  orvi_context* ctx = orvi_context_alloc();
  if (ctx == nullptr) return kError;
  orvi_image_handle* handle = nullptr;
  orvi_image* img = nullptr;
  int result = kError;
  orvi_decoding_options* options = orvi_decoding_options_alloc();
  if (options == nullptr) return kError;
  options->decoder_id = s.decoder_id;
  if (orvi_context_read_from_memory_without_copy(ctx, s.file.data(), s.file.size(), nullptr).code ==
          orvi_error_Ok &&
      orvi_context_get_primary_image_handle(ctx, &handle).code == orvi_error_Ok &&
      orvi_decode_image(handle, &img, orvi_colorspace_undefined, orvi_chroma_undefined, options)
              .code == orvi_error_Ok) {
    std::string why;
    result = plugin_harness::equal_planes(img, s.reference.get(), &why) ? kPicture : kOtherPicture;
  }
  orvi_decoding_options_free(options);
  if (img) orvi_image_release(img);
  if (handle) orvi_image_handle_release(handle);
  orvi_context_free(ctx);
  return result;
}

// Holds the calling thread to the first `n` processors it may run on.
bool pin_to(int n) {
  cpu_set_t all;
  if (sched_getaffinity(0, sizeof(all), &all) != 0 || CPU_COUNT(&all) < n) return false;
  cpu_set_t some;
  CPU_ZERO(&some);
  for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < n; cpu++) {
    if (CPU_ISSET(cpu, &all)) {
      CPU_SET(cpu, &some);
      taken++;
    }
  }
  return sched_setaffinity(0, sizeof(some), &some) == 0;
}

std::string describe(const ChildEnd& end) {
  if (end.hung) return "the child hung and was killed";
  if (end.signal != 0) return "the child died of signal " + std::to_string(end.signal);
  return "the child exited with " + std::to_string(end.exit_code);
}

}  // namespace

// The most threads that the decode of the sample ran beside the calling
// thread, or the child's exit code (negative) when the picture was not the
// reference. Holds the decoding thread to `processors` (0: all it may use).
int threads_of_decode(const Sample& s, int processors) {
  // A watcher on every processor counts the threads while the decode runs
  // on the decoding thread; threads only ever seen between two counts are
  // missed, so the count errs low, never high.
  std::atomic<bool> stop{false};
  std::atomic<int> most{0};
  std::thread watcher([&] {
    while (!stop.load()) {
      const int n = process_threads();
      if (n > most.load()) most = n;
    }
  });
  while (most.load() == 0) std::this_thread::yield();
  const int before = process_threads();  // this thread and the watcher
  if (processors > 0 && !pin_to(processors)) return -97;
  const int result = decode_and_compare(s);
  stop = true;
  watcher.join();
  if (result != kPicture) return -result;
  return most.load() - before;
}

TEST_CASE("a decode held to one or two processors starts no more threads than that", "[threads]") {
  const int processors = GENERATE(1, 2);
  const Sample& s = samples()[GENERATE(Catch::Generators::range(size_t{0}, samples().size()))];
  CAPTURE(s.name, processors);

  const ChildEnd end = run_in_child([&] {
    const int threads = threads_of_decode(s, processors);
    if (threads < 0) return -threads;
    return threads > processors ? kTooManyThreads : kPicture;
  });
  INFO(describe(end));
  CHECK(end.exit_code == kPicture);
}

TEST_CASE("a thumbnail-sized picture decodes on the calling thread alone", "[threads]") {
  const Sample& s = small_samples()[GENERATE(0u, 1u)];
  CAPTURE(s.name);
  const ChildEnd end = run_in_child([&] {
    const int threads = threads_of_decode(s, 0);
    if (threads < 0) return -threads;
    return threads > 0 ? kTooManyThreads : kPicture;
  });
  INFO(describe(end));
  CHECK(end.exit_code == kPicture);
}

TEST_CASE("decodes under an address-space limit end with the picture or an error", "[threads]") {
  // Room for a few thread stacks at most above what the process has mapped;
  // in steps that are small where allocations of the codecs begin to fail
  // while threads still start.
  const size_t extra_mb = GENERATE(8u, 24u, 32u, 40u, 48u, 56u, 64u, 100u, 200u);
  const Sample& s = samples()[GENERATE(Catch::Generators::range(size_t{0}, samples().size()))];
  CAPTURE(s.name, extra_mb);
  if (!address_space_limits_testable()) {
    SKIP("the address sanitizer cannot run under an address-space limit");
  }

  const ChildEnd end = run_in_child([&] {
    if (!limit_address_space(extra_mb << 20)) return 97;
    return decode_and_compare(s);
  });
  INFO(describe(end));
  CHECK_FALSE(end.hung);
  CHECK((end.exit_code == kPicture || end.exit_code == kError));
}

TEST_CASE("decodes where memory first runs out end with the picture or an error, every time",
          "[threads]") {
  // Where the failures for lack of memory begin, a decode fails at a
  // different allocation each time: in a codec's own code, in its threads,
  // in the grid's workers.
  const Sample& s = samples()[GENERATE(Catch::Generators::range(size_t{0}, samples().size()))];
  CAPTURE(s.name);
  if (!address_space_limits_testable()) {
    SKIP("the address sanitizer cannot run under an address-space limit");
  }
  check_memory_sweep([&] { return decode_and_compare(s); });
}
