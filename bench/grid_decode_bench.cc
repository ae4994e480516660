// Decoding speed of a 4 x 4 grid of 512 x 512 HEVC tiles (8-bit 4:2:0, coded
// by x265 at start-up, the file laid out by the tests' generator) through the
// libde265 plug-in: the grid on one thread and on eight, against decoding its
// 16 tiles one by one with the plug-in record alone, in the same run.
//
// "grid_decode/threads:N" times the grid alone. "ratios" runs the decodes in
// turns on each iteration and reports medians. The thread count caps the
// grid's workers and its tiles' codec threads together; the counters of the
// _cores variants also hold the whole process to one core or eight (CPU
// affinity, which the threads it starts inherit):
//   speedup_8_vs_1          one-thread grid time over eight-thread grid time
//   speedup_8_vs_1_cores    the same on one core against eight (target: >= 4)
//   one_thread_vs_tiles     one-thread grid time over the tiles decoded one
//                           by one through the plug-in
//   one_core_vs_tiles       the same, both on one core (target: <= 1.1)

#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench_cpus.h"
#include "bench_files.h"
#include "bench_x265.h"
#include "core/context.h"
#include "core/plugin_registry.h"
#include "image-items/image_item_grid.h"
#include "liborvi/orvi_plugin.h"
#include "support/codec_file_builder.h"

using namespace orvi;

namespace {

constexpr int kTile = 512, kColumns = 4, kRows = 4;
using Bytes = std::vector<uint8_t>;

// A photo-like picture: smooth gradients, edges and a little noise.
uint8_t sample(int c, int x, int y, uint32_t* rng) {
  *rng = *rng * 1664525u + 1013904223u;
  const int w = kColumns * kTile, h = kRows * kTile;
  const int edge = ((x / 97) + (y / 61)) % 3 == 0 ? 40 : 0;
  const int v = (c == 0 ? (x + y) * 160 / (w + h) : 128 + (c == 1 ? x - w / 4 : y - h / 4) / 40) +
                edge + static_cast<int>(*rng >> 29);
  return static_cast<uint8_t>(std::clamp(v, 0, 255));
}

// One tile of the picture, coded by x265 as an Annex B stream.
Bytes encode_tile(int column, int row) {
  std::vector<uint8_t> planes[3];
  uint32_t rng = static_cast<uint32_t>(row * kColumns + column + 1);
  for (int c = 0; c < 3; c++) {
    const int n = c ? kTile / 2 : kTile;
    planes[c].resize(static_cast<size_t>(n) * n);
    for (int y = 0; y < n; y++) {
      for (int x = 0; x < n; x++) {
        planes[c][static_cast<size_t>(y) * n + x] = sample(c, column * n + x, row * n + y, &rng);
      }
    }
  }
  Bytes out;
  bench_x265::code_picture(kTile, kTile, planes, true, [&](const x265_nal& nal) {
    out.insert(out.end(), nal.payload, nal.payload + nal.sizeBytes);
  });
  return out;
}

// A tile's stream as the core pushes it to the plug-in: parameter sets, then
// the picture's NAL units, each behind a 4-byte length.
struct TileStream {
  Bytes config, data;
};

void append_prefixed(Bytes* out, const Bytes& nal) {
  const auto len = static_cast<uint32_t>(nal.size());
  out->insert(out->end(), {static_cast<uint8_t>(len >> 24), static_cast<uint8_t>(len >> 16),
                           static_cast<uint8_t>(len >> 8), static_cast<uint8_t>(len)});
  out->insert(out->end(), nal.begin(), nal.end());
}

struct Grid {
  Bytes file;
  std::vector<TileStream> tiles;
};

const Grid& grid() {
  static const Grid g = [] {
    Grid out;
    std::vector<Bytes> streams;
    for (int r = 0; r < kRows; r++) {
      for (int c = 0; c < kColumns; c++) {
        streams.push_back(encode_tile(c, r));
        TileStream t;
        for (const Bytes& nal : codec_files::split_annexb(streams.back())) {
          const int type = codec_files::hevc_nal_type(nal);
          append_prefixed(type >= 32 && type <= 34 ? &t.config : &t.data, nal);
        }
        out.tiles.push_back(std::move(t));
      }
    }
    out.file = codec_files::heic_grid_from_annexb(streams, kRows, kColumns, kColumns * kTile,
                                                  kRows * kTile);
    return out;
  }();
  return g;
}

// The libde265 plug-in of the build, registered with the core.
const orvi_decoder_plugin* plugin() {
  static const orvi_decoder_plugin* record = [] {
    const std::string path = std::string(ORVI_BENCH_PLUGIN_DIR) + "/orvi-libde265-dec.so";
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      std::fprintf(stderr, "cannot open %s: %s\n", path.c_str(), dlerror());
      std::abort();
    }
    auto* info = static_cast<const orvi_plugin_info*>(dlsym(handle, "plugin_info"));
    if (info == nullptr || register_plugin_info(info)) std::abort();
    return static_cast<const orvi_decoder_plugin*>(info->plugin);
  }();
  return record;
}

std::unique_ptr<OrviContext> open_grid() {
  plugin();
  auto ctx = std::make_unique<OrviContext>();
  if (ctx->read_from_memory(grid().file.data(), grid().file.size(), false)) std::abort();
  return ctx;
}

orvi_decoding_options options() {
  orvi_decoding_options o{};
  o.version = 1;
  return o;
}

double decode_grid(const OrviContext& ctx, orvi_item_id id, unsigned threads) {
  set_max_grid_decoding_threads(threads);
  const auto start = std::chrono::steady_clock::now();
  auto img = ctx.decode_image(id, orvi_colorspace_undefined, orvi_chroma_undefined, options(),
                              false, 0, 0);
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  set_max_grid_decoding_threads(0);
  if (!img) std::abort();
  benchmark::DoNotOptimize(img);
  return s;
}

// The 16 tiles decoded one after the other by the plug-in record itself.
double decode_tiles_one_by_one() {
  const orvi_decoder_plugin* dec = plugin();
  const auto start = std::chrono::steady_clock::now();
  for (const TileStream& t : grid().tiles) {
    void* d = nullptr;
    if (dec->new_decoder(&d).code != orvi_error_Ok) std::abort();
    dec->push_data(d, t.config.data(), t.config.size());
    dec->push_data(d, t.data.data(), t.data.size());
    orvi_image* img = nullptr;
    if (dec->decode_image(d, &img).code != orvi_error_Ok || img == nullptr) std::abort();
    benchmark::DoNotOptimize(img);
    orvi_image_release(img);
    dec->free_decoder(d);
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_grid_decode(benchmark::State& state) {
  auto ctx = open_grid();
  const orvi_item_id id = ctx->get_primary_image()->get_id();
  for (auto _ : state) {
    state.SetIterationTime(decode_grid(*ctx, id, static_cast<unsigned>(state.range(0))));
  }
}

void BM_tiles_one_by_one(benchmark::State& state) {
  open_grid();
  for (auto _ : state) state.SetIterationTime(decode_tiles_one_by_one());
}

void BM_ratios(benchmark::State& state) {
  auto ctx = open_grid();
  const orvi_item_id id = ctx->get_primary_image()->get_id();
  std::vector<double> one, eight, tiles, one_core, eight_cores, tiles_one_core;
  for (auto _ : state) {
    one.push_back(decode_grid(*ctx, id, 1));
    eight.push_back(decode_grid(*ctx, id, 8));
    tiles.push_back(decode_tiles_one_by_one());
    one_core.push_back(bench_cpus::on_cpus(1, [&] { return decode_grid(*ctx, id, 1); }));
    eight_cores.push_back(bench_cpus::on_cpus(8, [&] { return decode_grid(*ctx, id, 8); }));
    tiles_one_core.push_back(bench_cpus::on_cpus(1, [] { return decode_tiles_one_by_one(); }));
  }
  state.counters["grid_1_ms"] = bench::median(one) * 1e3;
  state.counters["grid_8_ms"] = bench::median(eight) * 1e3;
  state.counters["tiles_ms"] = bench::median(tiles) * 1e3;
  state.counters["speedup_8_vs_1"] = bench::median(one) / bench::median(eight);
  state.counters["one_thread_vs_tiles"] = bench::median(one) / bench::median(tiles);
  state.counters["grid_1core_ms"] = bench::median(one_core) * 1e3;
  state.counters["grid_8cores_ms"] = bench::median(eight_cores) * 1e3;
  state.counters["tiles_1core_ms"] = bench::median(tiles_one_core) * 1e3;
  state.counters["speedup_8_vs_1_cores"] = bench::median(one_core) / bench::median(eight_cores);
  state.counters["one_core_vs_tiles"] = bench::median(one_core) / bench::median(tiles_one_core);
}

}  // namespace

BENCHMARK(BM_grid_decode)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(8)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_tiles_one_by_one)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ratios)->Iterations(9)->Unit(benchmark::kMillisecond);
