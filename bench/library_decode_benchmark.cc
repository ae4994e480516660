// The whole library on a 12-megapixel still (4000 x 3000, 8-bit 4:2:0): a
// HEIC and an AVIF file, written by the library at start-up with the x265 and
// libaom encoder plug-ins, are read and decoded through the public interface
// (orvi_context_read_from_file, orvi_decode_image in the coded form), against
// the codec library alone on the same bitstream, in the same run: libde265
// for HEVC, dav1d for AV1, with the thread settings the plug-ins use. The
// bitstream is taken out of the file by the tests' own box walker, not by the
// library.
//
// Each iteration times both paths in turn. Counters: "library_ms" and
// "codec_ms" per decode, "ratio" the first over the second (target: at most
// 1.1). The library's time includes reading and parsing the file and the
// copy into an orvi_image, which is what a caller gets.
#include <benchmark/benchmark.h>
#include <dav1d/dav1d.h>
#include <libde265/de265.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench_dav1d.h"
#include "bench_de265.h"
#include "bench_library.h"
#include "bench_pictures.h"
#include "liborvi/orvi.h"
#include "support/heif_walker.h"

namespace {

constexpr int kWidth = 4000, kHeight = 3000;
using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

using bench_library::ok;

orvi_image* make_picture() { return bench_pictures::make_ycbcr420(kWidth, kHeight); }

struct Still {
  std::string path;  // the file the library wrote
  heif_walker::Item item;
};

// The picture encoded through the public interface, written to a file.
Still* encode_still(orvi_compression_format format, const char* name) {
  bench_library::init();
  orvi_image* picture = make_picture();
  const Bytes file = bench_library::encode_file(picture, format);
  if (picture) orvi_image_release(picture);
  if (file.empty()) return nullptr;

  auto* s = new Still;
  s->path = bench_library::write_temp_file(file, name);
  const heif_walker::File walked = heif_walker::walk(file);
  if (walked.primary() == nullptr) std::abort();
  s->item = *walked.primary();
  return s;
}

bool decode_with_library(const std::string& path) {
  return bench_library::decode_primary(
      [&](orvi_context* ctx) { return orvi_context_read_from_file(ctx, path.c_str(), nullptr); });
}

template <typename Direct>
void run_ratio(benchmark::State& state, const Still* still, Direct direct) {
  if (still == nullptr) {
    state.SkipWithError("the library could not encode the still");
    return;
  }
  Clock::duration library{}, codec{};
  for (auto _ : state) {
    auto t0 = Clock::now();
    const bool ok_library = decode_with_library(still->path);
    auto t1 = Clock::now();
    const bool ok_codec = direct();
    auto t2 = Clock::now();
    if (!ok_library || !ok_codec) {
      state.SkipWithError("decode failed");
      return;
    }
    library += t1 - t0;
    codec += t2 - t1;
  }
  const double n = static_cast<double>(state.iterations());
  const double library_ms = std::chrono::duration<double, std::milli>(library).count() / n;
  const double codec_ms = std::chrono::duration<double, std::milli>(codec).count() / n;
  state.counters["library_ms"] = library_ms;
  state.counters["codec_ms"] = codec_ms;
  state.counters["ratio"] = library_ms / codec_ms;
  state.counters["coded_bytes"] = static_cast<double>(still->item.data.size());
}

void BM_heic_file_vs_libde265(benchmark::State& state) {
  static const Still* still = encode_still(orvi_compression_HEVC, "12mp.heic");
  if (still == nullptr) return run_ratio(state, still, [] { return false; });
  static const std::vector<Bytes> nals =
      bench_de265::split_annexb(heif_walker::hevc_annexb(still->item));
  run_ratio(state, still, [] { return bench_de265::decode_picture(nals); });
}

void BM_avif_file_vs_dav1d(benchmark::State& state) {
  static const Still* still = encode_still(orvi_compression_AV1, "12mp.avif");
  if (still == nullptr) return run_ratio(state, still, [] { return false; });
  run_ratio(state, still, [] { return bench_dav1d::decode_picture(still->item.data); });
}

BENCHMARK(BM_heic_file_vs_libde265)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_avif_file_vs_dav1d)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

}  // namespace
