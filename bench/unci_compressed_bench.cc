// Decoding speed of compressed 'unci' items against the decompressor alone:
// a 2048 x 2048 RGB image in component interleave, compressed as one stream
// with zlib, raw deflate and brotli. The whole decode entry point (image
// creation, decompression into the item buffer, rows into the planes) is
// timed against the core's decompressor writing the same stream into a
// buffer made once, in the same run.
//
// Counters: "MB/s" decoded bytes per second through the entry point,
// "decompressor_MB/s" the decompressor alone, "vs_decompressor" the first
// over the second (the target is at least 0.95).

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "codecs/uncompressed/unc_codec.h"
#include "core/compression.h"
#include "core/context.h"
#include "core/data_extent.h"
#include "core/file.h"
#include "core/security_limits.h"
#include "support/unci_builder.h"

using namespace orvi;

namespace {

constexpr uint32_t kSide = 2048;
constexpr uint64_t kBytes = uint64_t{kSide} * kSide * 3;

using Clock = std::chrono::steady_clock;
using Decompressor = Error (*)(const uint8_t*, size_t, uint8_t*, size_t, size_t*);

struct Codec {
  const char* cmpC_type;
  std::vector<uint8_t> (*compress)(const uint8_t*, size_t);
  Decompressor decompress;
};

// Smooth planes with some noise: compressible, but not trivially.
std::vector<uint8_t> samples() {
  std::vector<uint8_t> data(kBytes);
  uint32_t seed = 1;
  size_t i = 0;
  for (int c = 0; c < 3; c++) {
    for (uint32_t y = 0; y < kSide; y++) {
      for (uint32_t x = 0; x < kSide; x++) {
        seed = seed * 1664525u + 1013904223u;
        data[i++] = static_cast<uint8_t>((x + 2 * y + 60 * c) / 8 + ((seed >> 29) & 3));
      }
    }
  }
  return data;
}

void BM_compressed_decode(benchmark::State& state, Codec codec) {
  const std::vector<uint8_t> plain = samples();
  const std::vector<uint8_t> compressed = codec.compress(plain.data(), plain.size());
  auto h = unci_builder::header(kSide, kSide, {4, 5, 6});
  const auto file = unci_builder::file(h, compressed, {unci_builder::cmpC(codec.cmpC_type, 0)});

  OrviContext context;
  context.set_security_limits(&disabled_security_limits);
  if (context.read_from_memory(file.data(), file.size(), false)) {
    state.SkipWithError("cannot read the file");
    return;
  }
  UncompressedImageCodec::unci_properties props;
  props.fill_from_image_item(context.get_image(1));
  DataExtent extent;
  extent.set_from_image_item(context.get_file(), 1);

  std::vector<uint8_t> out(kBytes);
  Clock::duration decode{}, alone{};
  for (auto _ : state) {
    auto t0 = Clock::now();
    size_t produced = 0;
    if (codec.decompress(compressed.data(), compressed.size(), out.data(), out.size(), &produced) ||
        produced != kBytes) {
      state.SkipWithError("decompression failed");
      return;
    }
    benchmark::DoNotOptimize(out.data());
    auto t1 = Clock::now();
    auto image =
        UncompressedImageCodec::decode_uncompressed_image(props, extent, &disabled_security_limits);
    if (!image) {
      state.SkipWithError("decode failed");
      return;
    }
    benchmark::DoNotOptimize(image->get());
    auto t2 = Clock::now();
    alone += t1 - t0;
    decode += t2 - t1;
  }
  const double n = double(state.iterations()) * double(kBytes) / 1e6;
  const double decode_mbps = n / std::chrono::duration<double>(decode).count();
  const double alone_mbps = n / std::chrono::duration<double>(alone).count();
  state.counters["MB/s"] = decode_mbps;
  state.counters["decompressor_MB/s"] = alone_mbps;
  state.counters["vs_decompressor"] = decode_mbps / alone_mbps;
  state.counters["ratio"] = double(kBytes) / double(compressed.size());
}

BENCHMARK_CAPTURE(BM_compressed_decode, zlib, Codec{"zlib", compress_zlib, decompress_zlib_into})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_compressed_decode, deflate,
                  Codec{"defl", compress_deflate, decompress_deflate_into})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_compressed_decode, brotli,
                  Codec{"brot", compress_brotli, decompress_brotli_into})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
