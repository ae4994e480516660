// Decoding speed of a 4 x 4 grid of 512 x 512 uncompressed RGB tiles, on one
// thread and on several, against decoding its 16 tiles one by one in the
// same run.
//
// Counters: "vs_tiles_one_by_one" the time of decoding the tiles one by one
// (each through the context, as an application would) over the time of
// decoding the grid; above 1 is faster. With HEVC tiles (once the library
// reads 'hvc1' items) the same layout is the target of the speed-up goal.

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <vector>

#include "core/context.h"
#include "image-items/image_item_grid.h"
#include "support/derived_builder.h"

using namespace orvi;
namespace hb = heif_builder;
namespace db = derived_builder;

namespace {

constexpr uint32_t kTile = 512, kColumns = 4, kRows = 4;

uint8_t picture(uint32_t x, uint32_t y, int c) {
  return static_cast<uint8_t>(x * 3 + y * 5 + static_cast<uint32_t>(c) * 40);
}

struct GridFile {
  std::vector<uint8_t> bytes;
  std::vector<uint32_t> tiles;
};

const GridFile& grid_file() {
  static const GridFile file = [] {
    GridFile g;
    hb::File f;
    g.tiles = db::add_unci_tiles(f, picture, {4, 5, 6}, kTile, kTile, kColumns, kRows, 10);
    f.properties.push_back(hb::ispe(kTile * kColumns, kTile * kRows));
    hb::Item grid;
    grid.id = 1;
    grid.type = "grid";
    grid.properties = {{static_cast<uint16_t>(f.properties.size()), false}};
    grid.data = db::grid_data(kRows, kColumns, kTile * kColumns, kTile * kRows);
    grid.construction_method = 1;
    f.items.push_back(grid);
    f.references.push_back({"dimg", 1, g.tiles});
    g.bytes = hb::build(f);
    return g;
  }();
  return file;
}

orvi_decoding_options options() {
  orvi_decoding_options o{};
  o.version = 1;
  return o;
}

double seconds_tiles_one_by_one(const OrviContext& ctx, const std::vector<uint32_t>& tiles) {
  auto start = std::chrono::steady_clock::now();
  for (uint32_t id : tiles) {
    auto img = ctx.decode_image(id, orvi_colorspace_undefined, orvi_chroma_undefined, options(),
                                false, 0, 0);
    benchmark::DoNotOptimize(img);
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_grid_decode(benchmark::State& state) {
  const auto& file = grid_file();
  OrviContext ctx;
  if (ctx.read_from_memory(file.bytes.data(), file.bytes.size(), false)) {
    state.SkipWithError("grid file not readable");
    return;
  }
  set_max_grid_decoding_threads(static_cast<unsigned>(state.range(0)));

  double grid_seconds = 0;
  int64_t runs = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    auto img = ctx.decode_image(1, orvi_colorspace_undefined, orvi_chroma_undefined, options(),
                                false, 0, 0);
    grid_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    runs++;
    if (!img) {
      state.SkipWithError("grid decoding failed");
      break;
    }
    benchmark::DoNotOptimize(img);
  }
  set_max_grid_decoding_threads(0);

  double baseline = 0;
  constexpr int kBaselineRuns = 5;
  for (int i = 0; i < kBaselineRuns; i++) baseline += seconds_tiles_one_by_one(ctx, file.tiles);
  if (runs > 0 && grid_seconds > 0) {
    state.counters["vs_tiles_one_by_one"] = (baseline / kBaselineRuns) / (grid_seconds / runs);
  }
}

}  // namespace

BENCHMARK(BM_grid_decode)->ArgName("threads")->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond);
