// Small files of derived images and metadata that could force costs far out
// of proportion to their size, made by the test generators and decoded
// through the public interface as the decoding tool does (interleaved RGB):
//   unci_tree       three levels of 15 x 17 distinct grids over 255 1 x 1
//                   leaves, a 3375 x 4913 image (303 KB)
//   layers/N        an overlay of N layers of one 4096 x 4096 image, refused
//                   by the layer area (28 KB and 398 KB)
//   canvas          a 16384 x 16384 canvas of one 8 x 8 layer, refused for
//                   the size of its result (606 B)
//   xmp             the size of an XMP block of 400 MiB in 408 KB, refused
// Each counter "s" must stay under 2 (seconds for one decode); "vs_memcpy"
// is the decode time over a memcpy of the decoded image's bytes, in the same
// run.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

#include "liborvi/orvi.h"
#include "support/bombs.h"
#include "support/derived_builder.h"
#include "support/heif_builder.h"

namespace {

namespace db = derived_builder;
using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

const Bytes& unci_tree() {
  static const Bytes file =
      heif_builder::build(db::distinct_grid_tree(15, 17, 3, false, 1, 1, db::grey_unci_leaf));
  return file;
}

const Bytes& layers_4000() {
  static const Bytes file = heif_builder::build(db::overlay_of_one_layer(4096, 4096, 4000, 64, 64));
  return file;
}

const Bytes& layers_65535() {
  static const Bytes file =
      heif_builder::build(db::overlay_of_one_layer(4096, 4096, 65535, 64, 64));
  return file;
}

const Bytes& canvas() {
  static const Bytes file = heif_builder::build(db::overlay_of_one_layer(16384, 16384, 1, 8, 0));
  return file;
}

const Bytes& xmp() {
  static const Bytes file = bombs::xmp_deflate_zeros(uint64_t{400} << 20);
  return file;
}

// Reads the file and decodes its primary image as interleaved RGB; the
// decoded bytes, 0 when the decode is refused.
size_t decode(const Bytes& file) {
  orvi_context* ctx = orvi_context_alloc();
  size_t bytes = 0;
  orvi_image_handle* handle = nullptr;
  if (orvi_context_read_from_memory_without_copy(ctx, file.data(), file.size(), nullptr).code ==
          orvi_error_Ok &&
      orvi_context_get_primary_image_handle(ctx, &handle).code == orvi_error_Ok) {
    orvi_image* img = nullptr;
    if (orvi_decode_image(handle, &img, orvi_colorspace_RGB, orvi_chroma_interleaved_RGB, nullptr)
            .code == orvi_error_Ok) {
      size_t stride = 0;
      orvi_image_get_plane_readonly2(img, orvi_channel_interleaved, &stride);
      bytes = stride * static_cast<size_t>(orvi_image_get_height(img, orvi_channel_interleaved));
      orvi_image_release(img);
    }
    orvi_image_handle_release(handle);
  }
  orvi_context_free(ctx);
  return bytes;
}

void report(benchmark::State& state, double seconds, size_t bytes) {
  state.counters["s"] = seconds / static_cast<double>(state.iterations());
  if (bytes == 0) return;
  std::vector<uint8_t> from(bytes, 1), to(bytes);
  const auto start = Clock::now();
  std::memcpy(to.data(), from.data(), bytes);
  benchmark::DoNotOptimize(to.data());
  const double copy = std::chrono::duration<double>(Clock::now() - start).count();
  state.counters["vs_memcpy"] = state.counters["s"] / copy;
}

void BM_unci_tree(benchmark::State& state) {
  size_t bytes = 0;
  double seconds = 0;
  unci_tree();  // made before the clock runs
  for (auto _ : state) {
    const auto start = Clock::now();
    bytes = decode(unci_tree());
    seconds += std::chrono::duration<double>(Clock::now() - start).count();
  }
  if (bytes == 0) state.SkipWithError("the tree did not decode");
  report(state, seconds, bytes);
}
BENCHMARK(BM_unci_tree)->Unit(benchmark::kMillisecond);

void BM_refused(benchmark::State& state, const Bytes& (*file)()) {
  double seconds = 0;
  file();
  for (auto _ : state) {
    const auto start = Clock::now();
    if (decode(file()) != 0) state.SkipWithError("the decode was not refused");
    seconds += std::chrono::duration<double>(Clock::now() - start).count();
  }
  report(state, seconds, 0);
}
BENCHMARK_CAPTURE(BM_refused, layers_4000, layers_4000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_refused, layers_65535, layers_65535)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_refused, canvas, canvas)->Unit(benchmark::kMillisecond);

void BM_xmp(benchmark::State& state) {
  double seconds = 0;
  xmp();
  for (auto _ : state) {
    const auto start = Clock::now();
    orvi_context* ctx = orvi_context_alloc();
    orvi_image_handle* handle = nullptr;
    orvi_context_read_from_memory_without_copy(ctx, xmp().data(), xmp().size(), nullptr);
    if (orvi_context_get_primary_image_handle(ctx, &handle).code != orvi_error_Ok) {
      state.SkipWithError("no image");
    }
    orvi_item_id id = 0;
    if (orvi_image_handle_get_list_of_metadata_block_IDs(handle, nullptr, &id, 1) != 1 ||
        orvi_image_handle_get_metadata_size(handle, id) != 0) {
      state.SkipWithError("the block was not refused");
    }
    orvi_image_handle_release(handle);
    orvi_context_free(ctx);
    seconds += std::chrono::duration<double>(Clock::now() - start).count();
  }
  report(state, seconds, 0);
}
BENCHMARK(BM_xmp)->Unit(benchmark::kMillisecond);

}  // namespace
