// A 12-megapixel AV1 still (4000 x 3000, 8-bit 4:2:0) to a Y4M file by
// whole programs: `orvi-dec` on the AVIF file against the `dav1d` command
// on the same bitstream, A/B interleaved, each iteration both, held to the
// same first N processors of the process (N = the argument; each program
// takes its threads from that affinity). The file is written by the library
// with the libaom encoder plug-in; the bitstream is taken out of it by the
// tests' own box walker.
//
// Counters, medians of the iterations: "orvi_ms" and "dav1d_ms" per run,
// "ratio" the first over the second, and the peak resident memory of each
// program, "orvi_mb" and "dav1d_mb" (from wait4).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench_cpus.h"
#include "bench_files.h"
#include "bench_library.h"
#include "bench_pictures.h"
#include "liborvi/orvi.h"
#include "support/heif_walker.h"

extern char** environ;

namespace {

constexpr int kWidth = 4000, kHeight = 3000;
using bench::Clock;
using Bytes = std::vector<uint8_t>;

struct Files {
  std::string avif, obu, y4m;
};

bool write_file(const std::string& path, const Bytes& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && written;
}

// The AVIF file and its bitstream as a temporal unit of the low-overhead
// form (a temporal delimiter, then the item's OBUs: sequence header and
// frame); false when a step fails.
bool write_files(const std::string& avif, const std::string& obu) {
  bench_library::init();
  orvi_image* picture = bench_pictures::make_ycbcr420(kWidth, kHeight);
  const Bytes file = bench_library::encode_file(picture, orvi_compression_AV1);
  if (picture) orvi_image_release(picture);
  if (file.empty()) return false;
  const heif_walker::File walked = heif_walker::walk(file);
  if (walked.primary() == nullptr) return false;
  Bytes unit = {0x12, 0x00};
  unit.insert(unit.end(), walked.primary()->data.begin(), walked.primary()->data.end());
  return write_file(avif, file) && write_file(obu, unit);
}

// The files are made in a child process: the peak memory that wait4 gives
// for a program starts from that of the process that spawns it, which stays
// small so.
const Files* files() {
  static const Files* f = []() -> const Files* {
    auto* out = new Files;
    out->avif = bench_library::write_temp_file({}, "12mp.avif");
    out->obu = bench_library::write_temp_file({}, "12mp.obu");
    out->y4m = bench_library::write_temp_file({}, "12mp-out.y4m");
    const pid_t pid = fork();
    if (pid == 0) _exit(write_files(out->avif, out->obu) ? 0 : 1);
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
      return nullptr;
    }
    setenv("LIBORVI_PLUGIN_PATH", ORVI_PLUGIN_DIR, 0);
    return out;
  }();
  return f;
}

struct Run {
  bool ok = false;
  double seconds = 0;
  double peak_mb = 0;
};

// Runs the program with its output on /dev/null; its time and peak memory.
Run run(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  Run r;
  const auto t0 = Clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    struct rusage usage = {};
    if (wait4(pid, &status, 0, &usage) == pid) {
      r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
      r.peak_mb = static_cast<double>(usage.ru_maxrss) / 1024.0;
    }
  }
  r.seconds = bench::seconds(Clock::now() - t0);
  posix_spawn_file_actions_destroy(&actions);
  return r;
}

void BM_avif_12mp_to_y4m_orvi_dec_vs_dav1d(benchmark::State& state) {
  const Files* f = files();
  if (f == nullptr) {
    state.SkipWithError("the library could not encode the still");
    return;
  }
  const int cpus = static_cast<int>(state.range(0));
  const std::string orvi_dec = std::string(ORVI_TOOLS_DIR) + "/orvi-dec";
  std::vector<double> ours, theirs, ours_mb, theirs_mb;
  for (auto _ : state) {
    const bool both = bench_cpus::on_cpus(cpus, [&] {
      const Run a = run({orvi_dec, f->avif, f->y4m});
      const Run b = run({"dav1d", "-q", "--demuxer", "section5", "-i", f->obu, "-o", f->y4m});
      ours.push_back(a.seconds);
      theirs.push_back(b.seconds);
      ours_mb.push_back(a.peak_mb);
      theirs_mb.push_back(b.peak_mb);
      return a.ok && b.ok;
    });
    if (!both) {
      state.SkipWithError("a program failed");
      return;
    }
  }
  state.counters["orvi_ms"] = bench::median(ours) * 1e3;
  state.counters["dav1d_ms"] = bench::median(theirs) * 1e3;
  state.counters["ratio"] = bench::median(ours) / bench::median(theirs);
  state.counters["orvi_mb"] = bench::median(ours_mb);
  state.counters["dav1d_mb"] = bench::median(theirs_mb);
}
BENCHMARK(BM_avif_12mp_to_y4m_orvi_dec_vs_dav1d)
    ->Arg(1)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(5.0);

}  // namespace
