// Decoding on a thread budget: the whole library against the codec library
// alone on the same bitstreams, with the same number of processors, in one
// run. Four files, written by the library at start-up with its encoder
// plug-ins (x265, libaom), the bitstreams taken out with the tests' own box
// walker:
//   heic_grid48    8 x 6 grid of 512 x 512 HEVC tiles (the shape phones write)
//   avif_grid48    8 x 6 grid of 512 x 512 AV1 tiles
//   heic_12mp      one 4000 x 3000 HEVC picture
//   avif_grid12a   4 x 3 grid of 512 x 512 AV1 tiles with a 4 x 3 alpha grid
// The HEVC files decode through the decoder the library prefers, and in the
// "_libde265" rows through the libde265 plug-in ("_nosao": coded without
// sample adaptive offset).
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
// "codec_ms" (medians), "ratio" the first over the second, and the page
// faults of the process during each ("library_faults", "codec_faults",
// medians), which count the fresh memory a decode writes.
#include <benchmark/benchmark.h>
#include <dav1d/dav1d.h>
#include <libde265/de265.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench_cpus.h"
#include "bench_dav1d.h"
#include "bench_de265.h"
#include "bench_files.h"
#include "bench_library.h"
#include "bench_pictures.h"
#include "liborvi/orvi.h"
#include "liborvi/orvi_derived.h"
#include "support/heif_walker.h"

namespace {

using bench::Bytes;
using bench::Clock;
using bench_library::ok;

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

void take_streams(Case* c, const heif_walker::File& walked, uint32_t id) {
  std::vector<uint32_t> pictures = walked.referenced(id, "dimg");
  if (pictures.empty()) pictures.push_back(id);
  for (uint32_t p : pictures) {
    const heif_walker::Item* item = walked.item(p);
    if (item == nullptr) std::abort();
    if (c->hevc) {
      c->hevc_nals.push_back(bench_de265::split_annexb(heif_walker::hevc_annexb(*item)));
    } else {
      c->av1_data.push_back(item->data);
    }
  }
}

// Encodes a picture (columns x rows tiles of `tile` pixels; 0 x 0: one
// picture of width x height) through the public interface, HEVC without
// sample adaptive offset when asked.
Case* make_case(orvi_compression_format format, uint32_t columns, uint32_t rows, int tile,
                bool alpha, int width = 0, int height = 0, bool no_sao = false) {
  bench_library::init();
  orvi_context* ctx = orvi_context_alloc();
  orvi_encoder* enc = nullptr;
  if (!ok(orvi_context_get_encoder_for_format(ctx, format, &enc))) return nullptr;
  orvi_encoder_set_lossy_quality(enc, 60);
  if (format == orvi_compression_AV1) orvi_encoder_set_parameter(enc, "speed", "9");
  if (no_sao && !ok(orvi_encoder_set_parameter(enc, "x265:sao", "0"))) return nullptr;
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
  orvi_writer writer{1, bench_library::append};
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

// The primary image of the file, with the decoder of that id when one is
// given (else the one the library prefers).
bool decode_with_library(const Bytes& file, const char* decoder_id) {
  if (decoder_id == nullptr) {
    return bench_library::decode_primary([&](orvi_context* ctx) {
      return orvi_context_read_from_memory_without_copy(ctx, file.data(), file.size(), nullptr);
    });
  }
  orvi_context* ctx = orvi_context_alloc();
  orvi_decoding_options* options = orvi_decoding_options_alloc();
  orvi_image_handle* handle = nullptr;
  orvi_image* image = nullptr;
  bool done = ctx != nullptr && options != nullptr;
  if (done) {
    options->decoder_id = decoder_id;
    done = ok(orvi_context_read_from_memory_without_copy(ctx, file.data(), file.size(), nullptr)) &&
           ok(orvi_context_get_primary_image_handle(ctx, &handle)) &&
           ok(orvi_decode_image(handle, &image, orvi_colorspace_undefined, orvi_chroma_undefined,
                                options));
  }
  benchmark::DoNotOptimize(image);
  if (image) orvi_image_release(image);
  if (handle) orvi_image_handle_release(handle);
  if (options) orvi_decoding_options_free(options);
  orvi_context_free(ctx);
  return done;
}

// --- the codec alone ---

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
      a = bench_dav1d::open_context(codec_threads);
      if (a == nullptr) std::abort();
    }
    for (size_t i; (i = next.fetch_add(1)) < count;) {
      bool got;
      if (c.hevc) {
        got = bench_de265::decode_picture(h, c.hevc_nals[i]);
        de265_reset(h);
      } else {
        got = bench_dav1d::decode_picture(a, c.av1_data[i]);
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

// The minor page faults of the process so far, its threads' included.
double page_faults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_minflt);
}

void run(benchmark::State& state, const Case* c, const char* decoder_id = nullptr) {
  if (c == nullptr) {
    state.SkipWithError("the library could not encode the file");
    return;
  }
  const int cpus = static_cast<int>(state.range(0));
  std::vector<double> library, codec, library_faults, codec_faults;
  for (auto _ : state) {
    const bool done = bench_cpus::on_cpus(cpus, [&] {
      const double f0 = page_faults();
      auto t0 = Clock::now();
      const bool a = decode_with_library(c->file, decoder_id);
      auto t1 = Clock::now();
      const double f1 = page_faults();
      const bool b = decode_with_codec(*c, cpus);
      auto t2 = Clock::now();
      library.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
      codec.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
      library_faults.push_back(f1 - f0);
      codec_faults.push_back(page_faults() - f1);
      return a && b;
    });
    if (!done) {
      state.SkipWithError("decode failed");
      return;
    }
  }
  state.counters["library_ms"] = bench::median(library);
  state.counters["codec_ms"] = bench::median(codec);
  state.counters["ratio"] = bench::median(library) / bench::median(codec);
  state.counters["library_faults"] = bench::median(library_faults);
  state.counters["codec_faults"] = bench::median(codec_faults);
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

// The HEVC files through the libde265 plug-in, chosen by its id.
void BM_heic_grid48_libde265(benchmark::State& state) {
  static const Case* c = make_case(orvi_compression_HEVC, 8, 6, 512, false);
  run(state, c, "libde265");
}

void BM_heic_12mp_libde265(benchmark::State& state) {
  static const Case* c = make_case(orvi_compression_HEVC, 0, 0, 0, false, 4000, 3000);
  run(state, c, "libde265");
}

// The same without sample adaptive offset, which libde265 decodes into the
// plug-in's memory, handed over to the image.
void BM_heic_grid48_nosao_libde265(benchmark::State& state) {
  static const Case* c = make_case(orvi_compression_HEVC, 8, 6, 512, false, 0, 0, true);
  run(state, c, "libde265");
}

void BM_heic_12mp_nosao_libde265(benchmark::State& state) {
  static const Case* c = make_case(orvi_compression_HEVC, 0, 0, 0, false, 4000, 3000, true);
  run(state, c, "libde265");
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
THREAD_BUDGET_BENCH(BM_heic_grid48_libde265);
THREAD_BUDGET_BENCH(BM_heic_12mp_libde265);
THREAD_BUDGET_BENCH(BM_heic_grid48_nosao_libde265);
THREAD_BUDGET_BENCH(BM_heic_12mp_nosao_libde265);

}  // namespace
