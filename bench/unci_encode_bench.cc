// Encoding speed of uncompressed ('unci') images: a 4096 x 3072 RGB image of
// 8 bits, planar and interleaved, encoded through the public interface and
// written to memory, against a memcpy of the image's bytes in the same run.
// Counter "vs_memcpy": the memcpy's time over ours.

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "bench_files.h"
#include "liborvi/orvi.h"

using namespace bench;

namespace {

// One image holds 4096 * 3072 * 3 = 37,748,736 bytes of samples in either layout, so both
// benchmarks are measured against a memcpy of the same size.
constexpr int kWidth = 4096, kHeight = 3072;

struct ImageDeleter {
  void operator()(orvi_image* image) const { orvi_image_release(image); }
};

orvi_image* make_image(orvi_chroma chroma) {
  orvi_image* image = nullptr;
  if (orvi_image_create(kWidth, kHeight, orvi_colorspace_RGB, chroma, &image).code) return nullptr;
  std::vector<orvi_channel> channels;
  // Interleaved is a single plane with rows of 3 * 4096 = 12288 bytes; the other layout is three
  // planes with rows of 4096 bytes.
  if (chroma == orvi_chroma_interleaved_RGB) {
    channels = {orvi_channel_interleaved};
  } else {
    channels = {orvi_channel_R, orvi_channel_G, orvi_channel_B};
  }
  uint32_t seed = 7;
  for (orvi_channel c : channels) {
    if (orvi_image_add_plane(image, c, kWidth, kHeight, 8).code) return nullptr;
    int stride = 0;
    uint8_t* p = orvi_image_get_plane(image, c, &stride);
    const int row = c == orvi_channel_interleaved ? 3 * kWidth : kWidth;
    for (int y = 0; y < kHeight; y++) {
      for (int x = 0; x < row; x++) {
        // Unsigned arithmetic wraps modulo 2^32. The fixed start makes the samples the same in
        // every run, and the top byte is taken because the low bits of such a generator repeat
        // after short periods.
        seed = seed * 1664525u + 1013904223u;
        p[size_t(y) * size_t(stride) + size_t(x)] = uint8_t(seed >> 24);
      }
    }
  }
  return image;
}

orvi_error append(orvi_context*, const void* data, size_t size, void* userdata) {
  auto* out = static_cast<Bytes*>(userdata);
  const auto* bytes = static_cast<const uint8_t*>(data);
  // Adds to the end, so the file comes out whole however many pieces the writer delivers; the
  // caller has to empty the buffer between runs.
  out->insert(out->end(), bytes, bytes + size);
  return orvi_error{orvi_error_Ok, orvi_suberror_Unspecified, "Success"};
}

void BM_encode_and_write(benchmark::State& state, orvi_chroma chroma) {
  std::unique_ptr<orvi_image, ImageDeleter> image(make_image(chroma));
  if (!image) {
    state.SkipWithError("cannot make the image");
    return;
  }
  const size_t image_bytes = size_t{kWidth} * kHeight * 3;
  // Filling both buffers touches their pages before the timing starts, so the first memcpy does
  // not pay for page faults.
  Bytes src(image_bytes, 1), dst(image_bytes, 2);
  Clock::duration encode{}, copy{};
  size_t file_size = 0;
  // The caller's memory, warm like the memcpy's target.
  Bytes out;
  out.reserve(image_bytes + 4096);
  for (auto _ : state) {
    // Clearing keeps the capacity, so later iterations write into the same memory.
    out.clear();
    auto t0 = Clock::now();
    orvi_context* ctx = orvi_context_alloc();
    orvi_encoder* encoder = nullptr;
    orvi_writer writer{1, append};
    // Each step runs only if the one before it returned code 0. The cleanup below runs either way
    // and lies inside the timed span, as does the allocation of the context.
    bool ok =
        !orvi_context_get_encoder_for_format(ctx, orvi_compression_uncompressed, &encoder).code &&
        !orvi_context_encode_image(ctx, image.get(), encoder, nullptr, nullptr).code &&
        !orvi_context_write(ctx, &writer, &out).code;
    orvi_encoder_release(encoder);
    orvi_context_free(ctx);
    file_size = out.size();
    benchmark::DoNotOptimize(out.data());
    auto t1 = Clock::now();
    if (!ok) {
      state.SkipWithError("encoding failed");
      return;
    }
    std::memcpy(dst.data(), src.data(), image_bytes);
    // Together with the clobber below, this makes the copied bytes count as used, so the compiler
    // cannot drop the memcpy.
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
    auto t2 = Clock::now();
    encode += t1 - t0;
    copy += t2 - t1;
  }
  // A ratio of sums over all iterations: 5 ms of copying against 20 ms of encoding gives 0.25. The
  // benchmark's own time covers both parts, so this counter is what separates them.
  state.counters["vs_memcpy"] = seconds(copy) / seconds(encode);
  state.counters["file_MB"] = double(file_size) / 1e6;
}

}  // namespace

BENCHMARK_CAPTURE(BM_encode_and_write, planar_8bit, orvi_chroma_444)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_encode_and_write, interleaved_8bit, orvi_chroma_interleaved_RGB)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
