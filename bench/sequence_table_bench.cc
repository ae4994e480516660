// Reading the sample tables of long tracks: a file of one track of N frames
// (1 x 1 uncompressed frames, ten per chunk, varying durations) made by the
// test generator, read through the public interface, for N from 1,000 to
// 100,000. The time per frame stays flat when reading is linear in the
// frames (the "BigO" line of the complexity report). "list_tracks" reads the
// 100,000-frame file and lists its tracks as the information tool does; its
// counter "ms" must stay under 50. The baseline "memcpy" copies the file's
// bytes in the same run.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <map>
#include <vector>

#include "liborvi/orvi.h"
#include "liborvi/orvi_sequences.h"
#include "support/track_builder.h"
#include "support/unci_builder.h"

namespace {

const std::vector<uint8_t>& sequence_file(int frames) {
  static std::map<int, std::vector<uint8_t>> files;
  auto it = files.find(frames);
  if (it != files.end()) return it->second;
  track_builder::Track t;
  t.width = t.height = 1;
  t.sample_entry = track_builder::uncv_entry(
      1, 1, {unci_builder::cmpd({0}), unci_builder::uncC(unci_builder::header(1, 1, {0}))});
  for (int n = 0; n < frames; n++) {
    t.samples.push_back({{static_cast<uint8_t>(n)}, static_cast<uint32_t>(1 + n % 3)});
  }
  t.samples_per_chunk.assign(static_cast<size_t>(frames / 10), 10);
  track_builder::File f;
  f.tracks.push_back(t);
  return files.emplace(frames, track_builder::build(f)).first->second;
}

void BM_read_sample_tables(benchmark::State& state) {
  const auto& bytes = sequence_file(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    orvi_context* ctx = orvi_context_alloc();
    orvi_error err =
        orvi_context_read_from_memory_without_copy(ctx, bytes.data(), bytes.size(), nullptr);
    if (err.code != orvi_error_Ok) state.SkipWithError(err.message);
    benchmark::DoNotOptimize(orvi_context_has_sequence(ctx));
    orvi_context_free(ctx);
  }
  state.SetComplexityN(state.range(0));
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.range(0)),
                                                  benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_read_sample_tables)
    ->RangeMultiplier(10)
    ->Range(1000, 100000)
    ->Complexity(benchmark::oN);

void BM_list_tracks(benchmark::State& state) {
  const auto& bytes = sequence_file(100000);
  double seconds = 0;
  int64_t runs = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    orvi_context* ctx = orvi_context_alloc();
    orvi_context_read_from_memory_without_copy(ctx, bytes.data(), bytes.size(), nullptr);
    std::vector<uint32_t> ids(static_cast<size_t>(orvi_context_number_of_sequence_tracks(ctx)));
    orvi_context_get_track_ids(ctx, ids.data());
    for (uint32_t id : ids) {
      orvi_track* track = orvi_context_get_track(ctx, id);
      benchmark::DoNotOptimize(orvi_track_get_track_handler_type(track));
      benchmark::DoNotOptimize(orvi_track_get_sample_entry_type_of_first_cluster(track));
      orvi_track_release(track);
    }
    orvi_context_free(ctx);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    runs++;
  }
  state.counters["ms"] = runs ? 1000.0 * seconds / static_cast<double>(runs) : 0;
}
BENCHMARK(BM_list_tracks);

void BM_memcpy_file(benchmark::State& state) {
  const auto& bytes = sequence_file(100000);
  std::vector<uint8_t> copy(bytes.size());
  for (auto _ : state) {
    std::memcpy(copy.data(), bytes.data(), bytes.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_memcpy_file);

}  // namespace
