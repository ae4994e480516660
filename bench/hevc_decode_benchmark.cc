// Decoding a 12-megapixel HEVC still (4000 x 3000, 8-bit 4:2:0, coded by x265
// at start-up) through the libde265 plug-in record, against libde265 called
// directly on the same NAL units with the same number of worker threads, in
// the same run.
//
// "plugin_record" and "libde265_direct" time each path alone. "ratio" runs
// both in turns; its counter "ratio" is the record's time over libde265's
// (target: at most 1.1). The record's time includes copying the picture into
// an orvi_image, which is what a caller of the record gets.

#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <libde265/de265.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench_de265.h"
#include "bench_x265.h"
#include "liborvi/orvi.h"
#include "liborvi/orvi_plugin.h"

namespace {

constexpr int kWidth = 4000, kHeight = 3000;

struct Stream {
  std::vector<std::vector<uint8_t>> nals;  // without start codes
  std::vector<uint8_t> config, data;       // 4-byte length prefixed, as the core pushes them
};

void append_prefixed(std::vector<uint8_t>* out, const uint8_t* p, uint32_t len) {
  out->insert(out->end(), {static_cast<uint8_t>(len >> 24), static_cast<uint8_t>(len >> 16),
                           static_cast<uint8_t>(len >> 8), static_cast<uint8_t>(len)});
  out->insert(out->end(), p, p + len);
}

// A photo-like picture: smooth gradients, edges and a little noise.
Stream make_stream() {
  std::vector<uint8_t> planes[3];
  uint32_t rng = 1;
  for (int c = 0; c < 3; c++) {
    const int w = c ? kWidth / 2 : kWidth, h = c ? kHeight / 2 : kHeight;
    planes[c].resize(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; y++) {
      for (int x = 0; x < w; x++) {
        rng = rng * 1664525u + 1013904223u;
        const int edge = ((x / 97) + (y / 61)) % 3 == 0 ? 40 : 0;
        const int v =
            (c == 0 ? (x + y) * 160 / (w + h) : 128 + (c == 1 ? x - w / 2 : y - h / 2) / 40) +
            edge + static_cast<int>(rng >> 29);
        planes[c][static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(std::clamp(v, 0, 255));
      }
    }
  }
  Stream s;
  bench_x265::code_picture(kWidth, kHeight, planes, false, [&](const x265_nal& unit) {
    const uint8_t* p = unit.payload + 4;
    const uint32_t len = unit.sizeBytes - 4;
    const bool header = unit.type >= 32 && unit.type <= 34;
    std::vector<uint8_t> nal(p, p + len);
    if (header && std::find(s.nals.begin(), s.nals.end(), nal) != s.nals.end()) return;
    s.nals.push_back(nal);
    append_prefixed(header ? &s.config : &s.data, p, len);
  });
  return s;
}

const Stream& stream() {
  static const Stream s = make_stream();
  return s;
}

const orvi_decoder_plugin* plugin_record() {
  static const orvi_decoder_plugin* record = [] {
    const std::string path = std::string(ORVI_BENCH_PLUGIN_DIR) + "/orvi-libde265-dec.so";
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      std::fprintf(stderr, "cannot open %s: %s\n", path.c_str(), dlerror());
      std::abort();
    }
    auto* info = static_cast<const orvi_plugin_info*>(dlsym(handle, "plugin_info"));
    if (info == nullptr) std::abort();
    return static_cast<const orvi_decoder_plugin*>(info->plugin);
  }();
  return record;
}

void decode_with_record() {
  const orvi_decoder_plugin* dec = plugin_record();
  void* d = nullptr;
  dec->new_decoder(&d);
  dec->push_data(d, stream().config.data(), stream().config.size());
  dec->push_data(d, stream().data.data(), stream().data.size());
  orvi_image* img = nullptr;
  const orvi_error err = dec->decode_image(d, &img);
  if (err.code != orvi_error_Ok || img == nullptr) std::abort();
  benchmark::DoNotOptimize(img);
  orvi_image_release(img);
  dec->free_decoder(d);
}

// What the record does, without the record: the same thread count.
void decode_with_libde265() {
  if (!bench_de265::decode_picture(stream().nals)) std::abort();
}

void BM_plugin_record(benchmark::State& state) {
  stream();
  for (auto _ : state) decode_with_record();
}

void BM_libde265_direct(benchmark::State& state) {
  stream();
  for (auto _ : state) decode_with_libde265();
}

void BM_ratio(benchmark::State& state) {
  stream();
  using clock = std::chrono::steady_clock;
  double record_s = 0, direct_s = 0;
  for (auto _ : state) {
    auto t0 = clock::now();
    decode_with_libde265();
    auto t1 = clock::now();
    decode_with_record();
    auto t2 = clock::now();
    direct_s += std::chrono::duration<double>(t1 - t0).count();
    record_s += std::chrono::duration<double>(t2 - t1).count();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["libde265_ms"] = direct_s / n * 1e3;
  state.counters["record_ms"] = record_s / n * 1e3;
  state.counters["ratio"] = direct_s > 0 ? record_s / direct_s : 0;
}

BENCHMARK(BM_plugin_record)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_libde265_direct)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ratio)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

}  // namespace
