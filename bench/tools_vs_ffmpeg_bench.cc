// The command-line tools against the ffmpeg command on the same bitstreams,
// whole processes A/B in turn, both held to the same processors (taskset):
//   heic_grid48    orvi-dec of an 8 x 6 grid of 512 x 512 HEVC tiles to Y4M,
//                  against ffmpeg decoding the 48 tile pictures to Y4M
//   heic_12mp      orvi-dec of one 4000 x 3000 HEVC picture to Y4M, against
//                  ffmpeg decoding its stream
//   heic_seq720p   orvi-dec -S of a 1280 x 720 track of 60 HEVC frames with
//                  B-frames to Y4M, against ffmpeg decoding its stream
//   x265_12mp      orvi-enc of a 4000 x 3000 Y4M picture to HEIC, against
//                  ffmpeg -c:v libx265 of the same picture, both with their
//                  defaults, with orvi-enc on ffmpeg's preset, and with
//                  ffmpeg given the settings orvi-enc's defaults give x265
//                  (preset slow, tune ssim, CRF 25.5, intra only, transform
//                  depth 2, one frame thread), so that both write the same
//                  stream; "bytes" is the size of orvi-enc's file over the
//                  size of ffmpeg's stream
// The streams come from the x265 command at start-up (every picture of the
// grid an intra picture with its parameter sets), the files are laid out by
// the tests' own generators. ffmpeg reads the bare streams only.
//
// "/cpus:N": both commands under taskset on the first N processors of this
// process, and, where this process may make one, in a cpuset cgroup of those
// processors: x265's workers set their own affinity to the whole NUMA node,
// which taskset alone cannot hold (counter "cpuset" 1 where it held them).
// Counters: "orvi_ms", "ffmpeg_ms" (medians), "ratio" the first over the
// second.
#include <benchmark/benchmark.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_files.h"
#include "support/codec_file_builder.h"
#include "support/heif_builder.h"
#include "support/track_builder.h"

namespace {

using bench::Bytes;
using bench::Clock;

// Where the inputs and outputs live: memory when the system has it, so that
// the disk does not time the tools.
const std::string& work_dir() {
  static const std::string dir = [] {
    std::string templ = (access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp");
    templ += "/orvi-tools-bench-XXXXXX";
    std::vector<char> name(templ.begin(), templ.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) == nullptr) std::abort();
    // The tools load the plug-ins of this build; the folder goes at exit.
    setenv("LIBORVI_PLUGIN_PATH", ORVI_PLUGIN_DIR, 1);
    static char made[PATH_MAX];
    std::snprintf(made, sizeof made, "%s", name.data());
    std::atexit([] { (void)std::system((std::string("rm -rf ") + made).c_str()); });
    return std::string(name.data());
  }();
  return dir;
}

std::string path(const std::string& name) { return work_dir() + "/" + name; }

void write_file(const std::string& p, const Bytes& data) {
  FILE* f = std::fopen(p.c_str(), "wb");
  if (f == nullptr || std::fwrite(data.data(), 1, data.size(), f) != data.size()) std::abort();
  std::fclose(f);
}

Bytes read_file(const std::string& p) {
  FILE* f = std::fopen(p.c_str(), "rb");
  if (f == nullptr) std::abort();
  Bytes data;
  uint8_t buffer[65536];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) {
    data.insert(data.end(), buffer, buffer + n);
  }
  std::fclose(f);
  return data;
}

bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

// A Y4M file of `frames` moving pictures: gradients with some texture.
void write_y4m(const std::string& p, int width, int height, int frames) {
  FILE* f = std::fopen(p.c_str(), "wb");
  if (f == nullptr) std::abort();
  std::fprintf(f, "YUV4MPEG2 W%d H%d F25:1 Ip A1:1 C420jpeg\n", width, height);
  std::vector<uint8_t> frame(static_cast<size_t>(width) * height * 3 / 2);
  for (int n = 0; n < frames; n++) {
    uint8_t* y = frame.data();
    uint8_t* cb = y + static_cast<size_t>(width) * height;
    uint8_t* cr = cb + static_cast<size_t>(width / 2) * (height / 2);
    for (int r = 0; r < height; r++) {
      for (int c = 0; c < width; c++) {
        y[static_cast<size_t>(r) * width + c] =
            static_cast<uint8_t>((c + 2 * n) / 4 + (r / 3) + ((c * 7 + r * 13) % 17));
      }
    }
    for (int r = 0; r < height / 2; r++) {
      for (int c = 0; c < width / 2; c++) {
        cb[static_cast<size_t>(r) * (width / 2) + c] = static_cast<uint8_t>(128 + (c - r + n) / 8);
        cr[static_cast<size_t>(r) * (width / 2) + c] = static_cast<uint8_t>(96 + (c + r) / 16);
      }
    }
    std::fputs("FRAME\n", f);
    std::fwrite(frame.data(), 1, frame.size(), f);
  }
  std::fclose(f);
}

// The access units of an Annex B stream, each behind its start codes as it
// is, cut where a picture's first slice starts (parameter sets and SEI
// before it go with it).
std::vector<Bytes> pictures_of(const Bytes& annexb) {
  std::vector<Bytes> pictures;
  Bytes current;
  bool has_slice = false;
  for (const Bytes& nal : codec_files::split_annexb(annexb)) {
    if (nal.size() < 3) continue;
    const int type = (nal[0] >> 1) & 0x3f;
    const bool first_slice = type < 32 && (nal[2] & 0x80) != 0;
    if (has_slice && (first_slice || (type >= 32 && type <= 35) || type == 39)) {
      pictures.push_back(current);
      current.clear();
      has_slice = false;
    }
    current.insert(current.end(), {0, 0, 0, 1});
    current.insert(current.end(), nal.begin(), nal.end());
    has_slice |= type < 32;
  }
  if (!current.empty()) pictures.push_back(current);
  return pictures;
}

const char* kX265 = "x265 --log-level error --no-progress ";

struct Inputs {
  bool made = false;
};

// Makes every input once.
const Inputs& inputs() {
  static const Inputs made = [] {
    Inputs in;
    // The grid: 48 intra pictures of one stream, each a tile.
    write_y4m(path("tiles.y4m"), 512, 512, 48);
    if (!run(std::string(kX265) + "--keyint 1 --repeat-headers --input " + path("tiles.y4m") +
             " -o " + path("grid.hevc"))) {
      return in;
    }
    const std::vector<Bytes> tiles = pictures_of(read_file(path("grid.hevc")));
    if (tiles.size() != 48) return in;
    write_file(path("grid.heic"), codec_files::heic_grid_from_annexb(tiles, 6, 8, 4096, 3072));

    write_y4m(path("12mp.y4m"), 4000, 3000, 1);
    if (!run(std::string(kX265) + "--input " + path("12mp.y4m") + " -o " + path("12mp.hevc"))) {
      return in;
    }
    write_file(path("12mp.heic"), codec_files::heic_from_annexb(read_file(path("12mp.hevc"))));

    write_y4m(path("seq.y4m"), 1280, 720, 60);
    if (!run(std::string(kX265) + "--input " + path("seq.y4m") + " -o " + path("seq.hevc"))) {
      return in;
    }
    std::vector<Bytes> parameter_sets;
    codec_files::HevcSps sps;
    const std::vector<Bytes> samples =
        codec_files::hevc_samples(read_file(path("seq.hevc")), &parameter_sets, &sps);
    track_builder::Track t;
    t.width = 1280;
    t.height = 720;
    t.timescale = 25;
    t.sample_entry = track_builder::visual_entry(
        "hvc1", 1280, 720, {heif_builder::box("hvcC", codec_files::hvcC(sps, parameter_sets, 4))});
    for (const Bytes& s : samples) t.samples.push_back({s, 1});
    track_builder::File file;
    file.tracks = {t};
    write_file(path("seq.heics"), track_builder::build(file));
    in.made = samples.size() == 60;
    return in;
  }();
  return made;
}

// The first n processors of this process, as a list for taskset.
std::string cpu_list(int n) {
  cpu_set_t all;
  std::string list;
  if (sched_getaffinity(0, sizeof(all), &all) != 0) return "";
  for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < n; cpu++) {
    if (!CPU_ISSET(cpu, &all)) continue;
    if (taken > 0) list += ',';
    list += std::to_string(cpu);
    taken++;
  }
  return list;
}

bool write_text(const std::string& p, const std::string& text) {
  FILE* f = std::fopen(p.c_str(), "w");
  if (f == nullptr) return false;
  const bool ok = std::fputs(text.c_str(), f) >= 0;
  return std::fclose(f) == 0 && ok;
}

// A cpuset cgroup (version 1) of the processors in `list`, removed at exit;
// empty where none can be made.
std::string cpuset_of(const std::string& list) {
  static std::vector<std::string> made;
  const std::string dir = "/sys/fs/cgroup/cpuset/orvi-bench-" + std::to_string(getpid()) + "-" +
                          std::to_string(made.size());
  if (access("/sys/fs/cgroup/cpuset/cgroup.procs", W_OK) != 0 || mkdir(dir.c_str(), 0755) != 0) {
    return "";
  }
  if (made.empty()) {
    std::atexit([] {
      for (const std::string& d : made) rmdir(d.c_str());
    });
  }
  made.push_back(dir);
  if (!write_text(dir + "/cpuset.mems", "0") || !write_text(dir + "/cpuset.cpus", list)) return "";
  return dir;
}

// The commands run on the first n processors of this process.
std::string pinned(int n, bool* in_cpuset) {
  const std::string list = cpu_list(n);
  if (list.empty()) return "";
  const std::string cpuset = cpuset_of(list);
  *in_cpuset = !cpuset.empty();
  // The shell that runs the command joins the cgroup before it becomes it.
  const std::string join = cpuset.empty() ? "" : "echo $$ > " + cpuset + "/tasks && exec ";
  return join + "taskset -c " + list + " ";
}

double time_ms(const std::string& command, bool* ok) {
  const auto t0 = Clock::now();
  *ok = run(command + " > /dev/null 2>&1") && *ok;
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

long file_size(const std::string& p) {
  FILE* f = std::fopen(p.c_str(), "rb");
  if (f == nullptr) return -1;
  std::fseek(f, 0, SEEK_END);
  const long size = std::ftell(f);
  std::fclose(f);
  return size;
}

void compare(benchmark::State& state, const std::string& ours, const std::string& theirs) {
  if (!inputs().made) {
    state.SkipWithError("the inputs could not be made (x265 command)");
    return;
  }
  bool in_cpuset = false;
  const std::string prefix = pinned(static_cast<int>(state.range(0)), &in_cpuset);
  std::vector<double> a, b;
  bool ok = true;
  for (auto _ : state) {
    a.push_back(time_ms(prefix + ours, &ok));
    b.push_back(time_ms(prefix + theirs, &ok));
  }
  if (!ok) {
    state.SkipWithError("a command failed");
    return;
  }
  state.counters["orvi_ms"] = bench::median(a);
  state.counters["ffmpeg_ms"] = bench::median(b);
  state.counters["ratio"] = bench::median(a) / bench::median(b);
  state.counters["cpuset"] = in_cpuset ? 1 : 0;
}

const std::string kTools = ORVI_BENCH_TOOL_DIR;
std::string orvi_dec() { return kTools + "/orvi-dec "; }
std::string orvi_enc() { return kTools + "/orvi-enc "; }
const char* kFfmpeg = "ffmpeg -nostdin -v error -y ";

void BM_heic_grid48(benchmark::State& state) {
  compare(state, orvi_dec() + "--quiet " + path("grid.heic") + " " + path("grid-orvi.y4m"),
          kFfmpeg + std::string("-i ") + path("grid.hevc") + " " + path("grid-ffmpeg.y4m"));
}

void BM_heic_12mp(benchmark::State& state) {
  compare(state, orvi_dec() + "--quiet " + path("12mp.heic") + " " + path("12mp-orvi.y4m"),
          kFfmpeg + std::string("-i ") + path("12mp.hevc") + " " + path("12mp-ffmpeg.y4m"));
}

void BM_heic_seq720p(benchmark::State& state) {
  compare(state, orvi_dec() + "--quiet -S " + path("seq.heics") + " " + path("seq-orvi.y4m"),
          kFfmpeg + std::string("-i ") + path("seq.hevc") + " " + path("seq-ffmpeg.y4m"));
}

void encode_12mp(benchmark::State& state, const std::string& options) {
  compare(state, orvi_enc() + options + path("12mp.y4m") + " -o " + path("12mp-orvi.heic"),
          kFfmpeg + std::string("-i ") + path("12mp.y4m") + " -c:v libx265 -x265-params " +
              "log-level=error " + path("12mp-ffmpeg.hevc"));
}

void BM_x265_12mp(benchmark::State& state) { encode_12mp(state, ""); }

// orvi-enc's x265 preset is "slow", ffmpeg's "medium": the same preset.
void BM_x265_12mp_medium(benchmark::State& state) { encode_12mp(state, "-p preset=medium "); }

// The same stream from both: ffmpeg given what orvi-enc's defaults set.
void BM_x265_12mp_same_stream(benchmark::State& state) {
  compare(state, orvi_enc() + path("12mp.y4m") + " -o " + path("12mp-orvi.heic"),
          kFfmpeg + std::string("-i ") + path("12mp.y4m") +
              " -c:v libx265 -preset slow -tune ssim -crf 25.5 -x265-params "
              "log-level=error:keyint=1:min-keyint=1:bframes=0:tu-intra-depth=2:"
              "frame-threads=1:info=0 " +
              path("12mp-ffmpeg.hevc"));
  const long ours = file_size(path("12mp-orvi.heic"));
  const long theirs = file_size(path("12mp-ffmpeg.hevc"));
  if (ours > 0 && theirs > 0) state.counters["bytes"] = static_cast<double>(ours) / theirs;
}

BENCHMARK(BM_heic_grid48)
    ->ArgName("cpus")
    ->Arg(1)
    ->Arg(8)
    ->Iterations(9)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_heic_12mp)
    ->ArgName("cpus")
    ->Arg(1)
    ->Arg(8)
    ->Iterations(9)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_heic_seq720p)->ArgName("cpus")->Arg(8)->Iterations(9)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_x265_12mp)->ArgName("cpus")->Arg(8)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_x265_12mp_medium)
    ->ArgName("cpus")
    ->Arg(8)
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_x265_12mp_same_stream)
    ->ArgName("cpus")
    ->Arg(8)
    ->Iterations(9)
    ->Unit(benchmark::kMillisecond);

}  // namespace
