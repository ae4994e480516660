// What a program pays for orvi_init and orvi_deinit around each load, as the
// gdk-pixbuf loader module makes them.
//
//   BM_load_and_unload_plugins  dlopen and dlclose of every plug-in module of
//                               this build: what each pair cost while the
//                               last orvi_deinit unloaded the plug-ins. Runs
//                               first, before the library has loaded them.
//   BM_init_deinit_pair         a pair once the plug-ins are loaded:
//                               "pair_ms" (target: at most 0.3), "first_pair_ms"
//                               the pair that loaded them, "vs_modules" the
//                               pair against the baseline above.
//   BM_pixbuf_load_avif/_heic   gdk_pixbuf_new_from_file of a 64x64 file
//                               through the loader module of this build
//                               (GDK_PIXBUF_MODULE_FILE names its loaders
//                               cache): "load_ms" (target: at most 0.42),
//                               against "codec_ms", dav1d or libde265 alone on
//                               the same bitstream with a new context of one
//                               thread (what the plug-ins run for a picture
//                               this small), and "ratio" between them.
//
// The files are written at start-up by the library with the libaom and x265
// encoder plug-ins, inside one orvi_init/orvi_deinit pair, so that the loads
// meet the library as a program that never calls orvi_init leaves it; the
// bitstream is taken out by the tests' own box walker.
#include <benchmark/benchmark.h>
#include <dav1d/dav1d.h>
#include <dirent.h>
#include <dlfcn.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <libde265/de265.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_dav1d.h"
#include "bench_de265.h"
#include "bench_library.h"
#include "bench_pictures.h"
#include "liborvi/orvi.h"
#include "support/heif_walker.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;
using bench_library::ok;

constexpr int kSize = 64;

// Set before the library or gdk-pixbuf look at them.
[[maybe_unused]] const bool environment_set = [] {
  setenv("LIBORVI_PLUGIN_PATH", ORVI_PLUGIN_DIR, 1);
  setenv("GDK_PIXBUF_MODULE_FILE", ORVI_PIXBUF_LOADERS_CACHE, 1);
  return true;
}();

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

std::vector<std::string> plugin_modules() {
  std::vector<std::string> modules;
  if (DIR* dir = opendir(ORVI_PLUGIN_DIR)) {
    while (const dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name.size() > 3 && name.compare(name.size() - 3, 3, ".so") == 0) {
        modules.push_back(std::string(ORVI_PLUGIN_DIR) + "/" + name);
      }
    }
    closedir(dir);
  }
  return modules;
}

double g_modules_ms = 0;  // the baseline's time, for the ratio of the pair

void BM_load_and_unload_plugins(benchmark::State& state) {
  const std::vector<std::string> modules = plugin_modules();
  if (modules.empty()) {
    state.SkipWithError("no plug-in modules in " ORVI_PLUGIN_DIR);
    return;
  }
  Clock::duration total{};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    for (const std::string& module : modules) {
      void* handle = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (handle == nullptr) {
        state.SkipWithError(dlerror());
        return;
      }
      dlclose(handle);
    }
    total += Clock::now() - t0;
  }
  g_modules_ms = ms(total) / static_cast<double>(state.iterations());
  state.counters["modules_ms"] = g_modules_ms;
  state.counters["modules"] = static_cast<double>(modules.size());
}

void BM_init_deinit_pair(benchmark::State& state) {
  // (A use of the library outside a pair would load the plug-ins on first
  // use, and the pairs would then not search at all.)
  static bool loaded = false;
  static const double first_pair_ms = [] {
    const auto t0 = Clock::now();
    if (!ok(orvi_init(nullptr))) std::abort();
    loaded = orvi_have_decoder_for_format(orvi_compression_HEVC) != 0;
    orvi_deinit();
    return ms(Clock::now() - t0);
  }();
  if (!loaded) {
    state.SkipWithError("the plug-ins of " ORVI_PLUGIN_DIR " do not load");
    return;
  }
  Clock::duration total{};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    const orvi_error err = orvi_init(nullptr);
    orvi_deinit();
    total += Clock::now() - t0;
    if (!ok(err)) {
      state.SkipWithError("orvi_init failed");
      return;
    }
  }
  const double pair_ms = ms(total) / static_cast<double>(state.iterations());
  state.counters["pair_ms"] = pair_ms;
  state.counters["first_pair_ms"] = first_pair_ms;
  if (g_modules_ms > 0) state.counters["vs_modules"] = pair_ms / g_modules_ms;
}

struct SmallFile {
  std::string path;
  heif_walker::Item item;
};

// A 64x64 picture coded by the library's encoder plug-in, in a file.
SmallFile* write_small_file(orvi_compression_format format, const char* name) {
  if (!ok(orvi_init(nullptr))) return nullptr;
  orvi_image* picture = bench_pictures::make_ycbcr420(kSize, kSize);
  const Bytes file = bench_library::encode_file(picture, format);
  if (picture) orvi_image_release(picture);
  orvi_deinit();
  if (file.empty()) return nullptr;

  const heif_walker::File walked = heif_walker::walk(file);
  if (walked.primary() == nullptr) return nullptr;
  return new SmallFile{bench_library::write_temp_file(file, name), *walked.primary()};
}

template <typename Direct>
void run_pixbuf_load(benchmark::State& state, const SmallFile* file, Direct direct) {
  if (file == nullptr) {
    state.SkipWithError("the library could not write the file");
    return;
  }
  Clock::duration load{}, codec{};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    GError* error = nullptr;
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(file->path.c_str(), &error);
    const auto t1 = Clock::now();
    const bool decoded = direct();
    const auto t2 = Clock::now();
    const bool loaded = pixbuf != nullptr && gdk_pixbuf_get_width(pixbuf) == kSize;
    if (pixbuf) g_object_unref(pixbuf);
    if (error) {
      state.SkipWithError(error->message);
      g_error_free(error);
      return;
    }
    if (!loaded || !decoded) {
      state.SkipWithError("load or decode failed");
      return;
    }
    load += t1 - t0;
    codec += t2 - t1;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["load_ms"] = ms(load) / n;
  state.counters["codec_ms"] = ms(codec) / n;
  state.counters["ratio"] = ms(load) / ms(codec);
}

void BM_pixbuf_load_avif(benchmark::State& state) {
  static const SmallFile* file = write_small_file(orvi_compression_AV1, "64.avif");
  run_pixbuf_load(state, file, [] {
    Dav1dContext* ctx = bench_dav1d::open_context(1);
    const bool got = ctx != nullptr && bench_dav1d::decode_picture(ctx, file->item.data);
    if (ctx) dav1d_close(&ctx);
    return got;
  });
}

void BM_pixbuf_load_heic(benchmark::State& state) {
  static const SmallFile* file = write_small_file(orvi_compression_HEVC, "64.heic");
  static const std::vector<Bytes> nals =
      file ? bench_de265::split_annexb(heif_walker::hevc_annexb(file->item)) : std::vector<Bytes>{};
  run_pixbuf_load(state, file, [] {
    de265_decoder_context* ctx = de265_new_decoder();
    const bool got = bench_de265::decode_picture(ctx, nals);
    de265_free_decoder(ctx);
    return got;
  });
}

BENCHMARK(BM_load_and_unload_plugins)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_init_deinit_pair)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_pixbuf_load_avif)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_pixbuf_load_heic)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(1.0);

}  // namespace
