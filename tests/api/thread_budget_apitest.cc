// Decoding on a thread budget, each decode in a child process: held to one
// or two processors (CPU affinity), a decode starts no more threads than
// that and still gives the samples of the independent decoders (one codec
// context then serves several tiles); under an address-space limit, where
// threads cannot start, a decode ends with the picture or an error and
// never waits for threads that did not start.
#include <catch2/catch_test_macros.hpp>
#include <catch2/generators/catch_generators.hpp>

#include <sched.h>

#include <algorithm>
#include <atomic>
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
  Image reference;  // the independent decoders' picture
};

constexpr int kTile = 64, kColumns = 3, kRows = 2;

// A grid of columns x rows tiles of `tile` pixels, coded by x265 or aomenc.
Sample grid(bool hevc, int tile_size = kTile, int columns = kColumns, int rows = kRows) {
  const std::string tag = std::string(hevc ? "budget_hevc" : "budget_av1") +
                          (tile_size == kTile ? "" : std::to_string(tile_size));
  const uint32_t first_seed = hevc ? 10 : 20;
  std::vector<Bytes> tiles;
  for (int i = 0; i < columns * rows; i++) {
    Image tile =
        picture(tile_size, tile_size, orvi_chroma_420, 8, first_seed + static_cast<uint32_t>(i));
    const std::string name = tag + "_tile" + std::to_string(i);
    tiles.push_back(hevc ? x265_annexb(tile.get(), name) : aomenc_ivf(tile.get(), name));
  }
  const uint32_t width = static_cast<uint32_t>(columns * tile_size);
  const uint32_t height = static_cast<uint32_t>(rows * tile_size);
  const auto r = static_cast<uint32_t>(rows), c = static_cast<uint32_t>(columns);
  Sample s{std::string(hevc ? "hevc grid " : "av1 grid ") + std::to_string(columns) + "x" +
               std::to_string(rows),
           hevc ? codec_files::heic_grid_from_annexb(tiles, r, c, width, height)
                : codec_files::avif_grid_from_ivf(tiles, r, c, width, height),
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

const std::vector<Sample>& samples() {
  static const std::vector<Sample> all = [] {
    std::vector<Sample> v;
    v.push_back(grid(true));
    v.push_back(grid(false));
    v.push_back(hevc_single());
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
  if (orvi_context_read_from_memory_without_copy(ctx, s.file.data(), s.file.size(), nullptr).code ==
          orvi_error_Ok &&
      orvi_context_get_primary_image_handle(ctx, &handle).code == orvi_error_Ok &&
      orvi_decode_image(handle, &img, orvi_colorspace_undefined, orvi_chroma_undefined, nullptr)
              .code == orvi_error_Ok) {
    std::string why;
    result = plugin_harness::equal_planes(img, s.reference.get(), &why) ? kPicture : kOtherPicture;
  }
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

TEST_CASE("a decode held to one or two processors starts no more threads than that", "[threads]") {
  const int processors = GENERATE(1, 2);
  const Sample& s = samples()[GENERATE(0u, 1u, 2u)];
  CAPTURE(s.name, processors);

  const ChildEnd end = run_in_child([&] {
    // A watcher on every processor counts the threads while the decode runs
    // on the pinned thread; threads only ever seen between two counts are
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
    if (!pin_to(processors)) return 97;
    const int result = decode_and_compare(s);
    stop = true;
    watcher.join();
    if (result != kPicture) return result;
    return most.load() - before > processors ? kTooManyThreads : kPicture;
  });
  INFO(describe(end));
  CHECK(end.exit_code == kPicture);
}

TEST_CASE("decodes under an address-space limit end with the picture or an error", "[threads]") {
  // Room for a few thread stacks at most above what the process has mapped;
  // in steps that are small where allocations of the codecs begin to fail
  // while threads still start.
  const size_t extra_mb = GENERATE(8u, 24u, 32u, 40u, 48u, 56u, 64u, 100u, 200u);
  const Sample& s = samples()[GENERATE(0u, 1u, 2u)];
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

namespace {

// Whether the sample decodes to its picture in a child under an address-space
// limit of `extra_kb` above what is mapped; a child that gives neither the
// picture nor an error is recorded in `bad`.
bool decodes_under(const Sample& s, size_t extra_kb, std::vector<std::string>* bad) {
  const ChildEnd end = run_in_child([&] {
    if (!limit_address_space(extra_kb << 10)) return 97;
    return decode_and_compare(s);
  });
  if (end.hung || (end.exit_code != kPicture && end.exit_code != kError)) {
    bad->push_back(std::to_string(extra_kb) + " KB: " + describe(end));
  }
  return end.exit_code == kPicture;
}

}  // namespace

TEST_CASE("decodes where memory first runs out end with the picture or an error, every time",
          "[threads]") {
  // Where the failures for lack of memory begin, a decode fails at a
  // different allocation each time: in a codec's own code, in its threads,
  // in the grid's workers. Each such limit is tried a few times: near 100 MB
  // above what is mapped, and just below the lowest limit at which the
  // sample decodes, found by bisection.
  const Sample& s = samples()[GENERATE(1u, 2u)];
  CAPTURE(s.name);
  if (!address_space_limits_testable()) {
    SKIP("the address sanitizer cannot run under an address-space limit");
  }
  std::vector<std::string> bad;
  size_t low = 0, high = size_t{1} << 20;  // in KB: fails at low (assumed), decodes at high
  const bool decodes = decodes_under(s, high, &bad);
  for (const std::string& b : bad) UNSCOPED_INFO(b);
  REQUIRE(decodes);
  while (high - low > 16) {
    const size_t mid = (low + high) / 2;
    (decodes_under(s, mid, &bad) ? high : low) = mid;
  }
  INFO("the lowest limit that decoded: " << high << " KB");
  std::vector<size_t> limits;
  for (size_t mb = 97; mb <= 103; mb++) limits.push_back(mb << 10);
  for (size_t step = 0; step < 8; step++) limits.push_back(high > step * 64 ? high - step * 64 : 0);
  constexpr int kRepeats = 4;
  for (int repeat = 0; repeat < kRepeats; repeat++) {
    for (size_t kb : limits) decodes_under(s, kb, &bad);
  }
  for (const std::string& b : bad) UNSCOPED_INFO(b);
  CHECK(bad.empty());
}
