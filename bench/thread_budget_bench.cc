// Decoding on a thread budget: the whole library against the codec library
// alone on the same bitstreams, with the same number of processors, in one
// run. Four files, written by the library at start-up with its encoder
// plug-ins (x265, libaom), the bitstreams taken out with the tests' own box
// walker:
//   heic_grid48    8 x 6 grid of 512 x 512 HEVC tiles (the shape phones write)
//   avif_grid48    8 x 6 grid of 512 x 512 AV1 tiles
//   heic_12mp      one 4000 x 3000 HEVC picture
//   avif_grid12a   4 x 3 grid of 512 x 512 AV1 tiles with a 4 x 3 alpha grid
//
// "/cpus:N" runs both sides with the calling thread (and every thread it
// starts) held to N processors of the process's affinity; the library takes
// its thread budget from there. The codec alone decodes a grid's tiles on N
// threads, each with one single-threaded codec context that it reuses from
// tile to tile (libde265: de265_reset; dav1d: dav1d_flush), and a single
// picture with N codec threads. Its time is the codec's only: no file
// reading, no copy into an image, no pasting of tiles.
//
// Each iteration decodes with both in turn. Counters: "library_ms",
// "codec_ms" (medians), "ratio" the first over the second.
#include <benchmark/benchmark.h>
#include <dav1d/dav1d.h>
#include <libde265/de265.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench_pictures.h"
#include "liborvi/orvi.h"
#include "liborvi/orvi_derived.h"
#include "support/heif_walker.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

bool ok(const orvi_error& e) { return e.code == orvi_error_Ok; }

void init_library() {
  static const bool done = [] {
    setenv("LIBORVI_PLUGIN_PATH", ORVI_PLUGIN_DIR, 0);
    if (!ok(orvi_init(nullptr))) std::abort();
    return true;
  }();
  (void)done;
}

orvi_error append(orvi_context*, const void* data, size_t size, void* userdata) {
  auto* out = static_cast<Bytes*>(userdata);
  out->insert(out->end(), static_cast<const uint8_t*>(data),
              static_cast<const uint8_t*>(data) + size);
  return {orvi_error_Ok, orvi_suberror_Unspecified, "Success"};
}

// A tile of the test picture, with an alpha plane when asked.
orvi_image* make_tile(int size, bool alpha, int index) {
  orvi_image* image = bench_pictures::make_ycbcr420(size, size);
  if (image == nullptr || !alpha) return image;
  if (!ok(orvi_image_add_plane(image, orvi_channel_Alpha, size, size, 8))) std::abort();
  size_t stride = 0;
  uint8_t* plane = orvi_image_get_plane2(image, orvi_channel_Alpha, &stride);
  for (int y = 0; y < size; y++) {
    for (int x = 0; x < size; x++) {
      plane[y * stride + x] = static_cast<uint8_t>((x * 3 + y + index * 17) & 0xFF);
    }
  }
  return image;
}

// What a decode needs on both sides: the file, and the coded streams of its
// pictures (a grid's tiles, then its alpha tiles).
struct Case {
  Bytes file;
  bool hevc = false;
  bool grid = false;
  std::vector<std::vector<Bytes>> hevc_nals;  // per picture, HEVC
  std::vector<Bytes> av1_data;                // per picture, AV1
};

// The NAL units of an Annex B stream with 4-byte start codes.
std::vector<Bytes> split_annexb(const Bytes& s) {
  std::vector<Bytes> nals;
  size_t i = 0;
  while (i + 4 <= s.size()) {
    i += 4;
    size_t end = i;
    while (end + 4 <= s.size() &&
           !(s[end] == 0 && s[end + 1] == 0 && s[end + 2] == 0 && s[end + 3] == 1)) {
      end++;
    }
    if (end + 4 > s.size()) end = s.size();
    nals.emplace_back(s.begin() + static_cast<long>(i), s.begin() + static_cast<long>(end));
    i = end;
  }
  return nals;
}

void take_streams(Case* c, const heif_walker::File& walked, uint32_t id) {
  std::vector<uint32_t> pictures = walked.referenced(id, "dimg");
  if (pictures.empty()) pictures.push_back(id);
  for (uint32_t p : pictures) {
    const heif_walker::Item* item = walked.item(p);
    if (item == nullptr) std::abort();
    if (c->hevc) {
      c->hevc_nals.push_back(split_annexb(heif_walker::hevc_annexb(*item)));
    } else {
      c->av1_data.push_back(item->data);
    }
  }
}

// Encodes a picture (columns x rows tiles of `tile` pixels; 0 x 0: one
// picture of width x height) through the public interface.
Case* make_case(orvi_compression_format format, uint32_t columns, uint32_t rows, int tile,
                bool alpha, int width = 0, int height = 0) {
  init_library();
  orvi_context* ctx = orvi_context_alloc();
  orvi_encoder* enc = nullptr;
  if (!ok(orvi_context_get_encoder_for_format(ctx, format, &enc))) return nullptr;
  orvi_encoder_set_lossy_quality(enc, 60);
  if (format == orvi_compression_AV1) orvi_encoder_set_parameter(enc, "speed", "9");
  bool done = true;
  if (columns == 0) {
    orvi_image* picture = bench_pictures::make_ycbcr420(width, height);
    done = picture && ok(orvi_context_encode_image(ctx, picture, enc, nullptr, nullptr));
    orvi_image_release(picture);
  } else {
    orvi_image_handle* grid = nullptr;
    done = ok(orvi_context_add_grid_image(ctx, columns * tile, rows * tile, columns, rows, nullptr,
                                          &grid));
    for (uint32_t y = 0; done && y < rows; y++) {
      for (uint32_t x = 0; done && x < columns; x++) {
        orvi_image* t = make_tile(tile, alpha, static_cast<int>(y * columns + x));
        done = t && ok(orvi_context_add_image_tile(ctx, grid, x, y, t, enc));
        orvi_image_release(t);
      }
    }
    if (grid) orvi_image_handle_release(grid);
  }
  auto* c = new Case;
  orvi_writer writer{1, append};
  done = done && ok(orvi_context_write(ctx, &writer, &c->file));
  orvi_encoder_release(enc);
  orvi_context_free(ctx);
  if (!done) return nullptr;

  c->hevc = format == orvi_compression_HEVC;
  c->grid = columns != 0;
  const heif_walker::File walked = heif_walker::walk(c->file);
  take_streams(c, walked, walked.primary_item);
  for (const heif_walker::Reference& r : walked.references) {
    if (r.type == "auxl" && std::find(r.to.begin(), r.to.end(), walked.primary_item) != r.to.end())
      take_streams(c, walked, r.from);
  }
  return c;
}

bool decode_with_library(const Bytes& file) {
  orvi_context* ctx = orvi_context_alloc();
  orvi_image_handle* handle = nullptr;
  orvi_image* image = nullptr;
  const bool done =
      ok(orvi_context_read_from_memory_without_copy(ctx, file.data(), file.size(), nullptr)) &&
      ok(orvi_context_get_primary_image_handle(ctx, &handle)) &&
      ok(orvi_decode_image(handle, &image, orvi_colorspace_undefined, orvi_chroma_undefined,
                           nullptr));
  benchmark::DoNotOptimize(image);
  if (image) orvi_image_release(image);
  if (handle) orvi_image_handle_release(handle);
  orvi_context_free(ctx);
  return done;
}

// --- the codec alone ---

bool de265_picture(de265_decoder_context* ctx, const std::vector<Bytes>& nals) {
  for (const Bytes& nal : nals) {
    de265_push_NAL(ctx, nal.data(), static_cast<int>(nal.size()), 0, nullptr);
  }
  de265_flush_data(ctx);
  int more = 1;
  const de265_image* pic = nullptr;
  while (more && pic == nullptr) {
    more = 0;
    if (!de265_isOK(de265_decode(ctx, &more))) break;
    pic = de265_get_next_picture(ctx);
  }
  benchmark::DoNotOptimize(pic);
  return pic != nullptr;
}

void no_free(const uint8_t*, void*) {}

Dav1dContext* dav1d_context(int threads) {
  Dav1dSettings settings;
  dav1d_default_settings(&settings);
  settings.n_threads = threads;
  settings.max_frame_delay = 1;
  settings.all_layers = 0;
  settings.apply_grain = 1;
  Dav1dContext* ctx = nullptr;
  if (dav1d_open(&ctx, &settings) < 0) std::abort();
  return ctx;
}

bool dav1d_picture(Dav1dContext* ctx, const Bytes& data) {
  Dav1dData in = {};
  dav1d_data_wrap(&in, data.data(), data.size(), no_free, nullptr);
  Dav1dPicture picture = {};
  bool got = false;
  while (in.sz > 0 && !got) {
    const int res = dav1d_send_data(ctx, &in);
    if (res < 0 && res != DAV1D_ERR(EAGAIN)) break;
    got = dav1d_get_picture(ctx, &picture) == 0;
  }
  dav1d_data_unref(&in);
  for (int tries = 0; !got && tries < 4; tries++) got = dav1d_get_picture(ctx, &picture) == 0;
  if (got) {
    benchmark::DoNotOptimize(picture.data[0]);
    dav1d_picture_unref(&picture);
  }
  return got;
}

// The pictures of the case on `threads` threads, each with one context of
// codec_threads threads that it reuses.
bool decode_with_codec(const Case& c, int threads) {
  const size_t count = c.hevc ? c.hevc_nals.size() : c.av1_data.size();
  const int codec_threads = c.grid ? 1 : threads;
  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  auto worker = [&] {
    de265_decoder_context* h = nullptr;
    Dav1dContext* a = nullptr;
    if (c.hevc) {
      h = de265_new_decoder();
      if (codec_threads > 1) de265_start_worker_threads(h, codec_threads);
    } else {
      a = dav1d_context(codec_threads);
    }
    for (size_t i; (i = next.fetch_add(1)) < count;) {
      bool got;
      if (c.hevc) {
        got = de265_picture(h, c.hevc_nals[i]);
        de265_reset(h);
      } else {
        got = dav1d_picture(a, c.av1_data[i]);
        dav1d_flush(a);
      }
      if (!got) failed = true;
    }
    if (h) de265_free_decoder(h);
    if (a) dav1d_close(&a);
  };
  const int workers = c.grid ? static_cast<int>(std::min<size_t>(threads, count)) : 1;
  if (workers == 1) {
    worker();
  } else {
    std::vector<std::thread> pool;
    for (int i = 0; i < workers; i++) pool.emplace_back(worker);
    for (auto& t : pool) t.join();
  }
  return !failed;
}

// --- runs ---

// Runs fn with this thread (and the threads it starts) held to the first n
// processors that the process may use.
template <typename F>
auto on_cpus(int n, F fn) {
  cpu_set_t all;
  sched_getaffinity(0, sizeof(all), &all);
  cpu_set_t some;
  CPU_ZERO(&some);
  int taken = 0;
  for (int cpu = 0; cpu < CPU_SETSIZE && taken < n; cpu++) {
    if (CPU_ISSET(cpu, &all)) {
      CPU_SET(cpu, &some);
      taken++;
    }
  }
  sched_setaffinity(0, sizeof(some), &some);
  auto result = fn();
  sched_setaffinity(0, sizeof(all), &all);
  return result;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void run(benchmark::State& state, const Case* c) {
  if (c == nullptr) {
    state.SkipWithError("the library could not encode the file");
    return;
  }
  const int cpus = static_cast<int>(state.range(0));
  std::vector<double> library, codec;
  for (auto _ : state) {
    const bool done = on_cpus(cpus, [&] {
      auto t0 = Clock::now();
      const bool a = decode_with_library(c->file);
      auto t1 = Clock::now();
      const bool b = decode_with_codec(*c, cpus);
      auto t2 = Clock::now();
      library.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
      codec.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
      return a && b;
    });
    if (!done) {
      state.SkipWithError("decode failed");
      return;
    }
  }
  state.counters["library_ms"] = median(library);
  state.counters["codec_ms"] = median(codec);
  state.counters["ratio"] = median(library) / median(codec);
}

void BM_heic_grid48(benchmark::State& state) {
  static const Case* c = make_case(orvi_compression_HEVC, 8, 6, 512, false);
  run(state, c);
}

void BM_avif_grid48(benchmark::State& state) {
  static const Case* c = make_case(orvi_compression_AV1, 8, 6, 512, false);
  run(state, c);
}

void BM_heic_12mp(benchmark::State& state) {
  static const Case* c = make_case(orvi_compression_HEVC, 0, 0, 0, false, 4000, 3000);
  run(state, c);
}

void BM_avif_grid12_alpha(benchmark::State& state) {
  static const Case* c = make_case(orvi_compression_AV1, 4, 3, 512, true);
  run(state, c);
}

#define THREAD_BUDGET_BENCH(fn) \
  BENCHMARK(fn)->ArgName("cpus")->Arg(8)->Arg(1)->Iterations(15)->Unit(benchmark::kMillisecond)

THREAD_BUDGET_BENCH(BM_heic_grid48);
THREAD_BUDGET_BENCH(BM_avif_grid48);
THREAD_BUDGET_BENCH(BM_heic_12mp);
THREAD_BUDGET_BENCH(BM_avif_grid12_alpha);

}  // namespace
