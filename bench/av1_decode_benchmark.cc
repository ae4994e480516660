// Decoding speed of a 12-megapixel AV1 still (4000 x 3000, 8-bit 4:2:0)
// through the dav1d decoder plug-in's record, against dav1d called directly
// on the same data with the same settings, in the same run.
//
// The still is coded once at start-up by the libaom encoder plug-in. Each
// iteration times both: the record (new_decoder, push the sequence header and
// the item's OBUs, decode into an orvi_image, free) and the direct calls
// (dav1d_open, send the same bytes, get the picture, close). Counters:
// "record_ms" and "dav1d_ms" per decode, "ratio" the first over the second
// (target: at most 1.1).
//
// "BM_aom_decode_12mp" does the same for the libaom decoder plug-in's record
// against libaom called directly (aom_codec_dec_init, decode, get the frame,
// destroy), both on the processors the process may use, at most 8:
// "record_ms", "aom_ms" and "ratio". (Peak memory is for whole processes,
// e.g. /usr/bin/time -v of orvi-dec -d aom: in this one the library keeps
// the planes of large images for the next.)
//
// "BM_av1_picture_memory_32768" gives the growth of resident memory while the
// record decodes a still whose sequence header says 32768 x 32768 and whose
// tile data is garbage: dav1d allocates the picture and then fails. Threaded
// (4 threads, the module's own picture buffers) against one thread (dav1d's
// buffers), in the same run: "threaded_mb", "one_thread_mb" and "ratio"
// (target: at most 1.1; the buffers are as large, and what the module writes
// into them before dav1d does is a few pages).

#include <aom/aom_decoder.h>
#include <aom/aomdx.h>
#include <benchmark/benchmark.h>
#include <dav1d/dav1d.h>
#include <dlfcn.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_dav1d.h"
#include "bench_pictures.h"
#include "liborvi/orvi.h"
#include "liborvi/orvi_plugin.h"

namespace {

constexpr int kWidth = 4000, kHeight = 3000;

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

const void* load_record(const char* file) {
  void* handle = dlopen((std::string(ORVI_PLUGIN_DIR) + "/" + file).c_str(), RTLD_NOW);
  if (handle == nullptr) return nullptr;
  const auto* info = static_cast<const orvi_plugin_info*>(dlsym(handle, "plugin_info"));
  return info != nullptr ? info->plugin : nullptr;
}

orvi_image* make_picture() { return bench_pictures::make_ycbcr420(kWidth, kHeight); }

struct Stream {
  Bytes header;  // the sequence header OBU
  Bytes item;    // the sequence header and the frame OBUs
};

// The still coded by the libaom encoder plug-in, as the core would store it.
const Stream* stream() {
  static const Stream* coded = []() -> const Stream* {
    const auto* enc = static_cast<const orvi_encoder_plugin*>(load_record("orvi-aom-enc.so"));
    orvi_image* picture = make_picture();
    if (enc == nullptr || picture == nullptr) return nullptr;
    void* e = nullptr;
    if (enc->new_encoder(&e).code != orvi_error_Ok) return nullptr;
    enc->set_parameter_quality(e, 60);
    enc->set_parameter_integer(e, "speed", 9);
    auto* s = new Stream;
    if (enc->encode_image(e, picture, orvi_image_input_class_normal).code == orvi_error_Ok) {
      uint8_t* data = nullptr;
      int size = 0;
      orvi_encoded_data_type type;
      while (enc->get_compressed_data(e, &data, &size, &type).code == orvi_error_Ok && data) {
        if (type == orvi_encoded_data_type_HEVC_header) s->header.assign(data, data + size);
        s->item.insert(s->item.end(), data, data + size);
      }
    }
    enc->free_encoder(e);
    orvi_image_release(picture);
    if (s->header.empty() || s->item.empty()) return nullptr;
    return s;
  }();
  return coded;
}

bool decode_record(const orvi_decoder_plugin* dec, const Stream& s) {
  void* d = nullptr;
  if (dec->new_decoder(&d).code != orvi_error_Ok) return false;
  orvi_image* image = nullptr;
  bool ok =
      dec->push_data(d, s.header.data(), s.header.size()).code == orvi_error_Ok &&
      dec->push_data(d, s.item.data(), s.item.size()).code == orvi_error_Ok &&
      dec->decode_next_image(d, &image, orvi_get_global_security_limits()).code == orvi_error_Ok;
  benchmark::DoNotOptimize(image);
  if (image != nullptr) orvi_image_release(image);
  dec->free_decoder(d);
  return ok;
}

// Times the record's decode against direct(data) on the same bytes, each
// iteration both: counters "record_ms", direct_counter and "ratio".
template <typename Direct>
void time_record_against(benchmark::State& state, const char* record_file, Direct direct,
                         const char* direct_counter) {
  const Stream* s = stream();
  const auto* dec = static_cast<const orvi_decoder_plugin*>(load_record(record_file));
  if (s == nullptr || dec == nullptr) {
    state.SkipWithError("the AV1 plug-ins do not load, or the encoder gave no data");
    return;
  }
  Bytes direct_data = s->header;
  direct_data.insert(direct_data.end(), s->item.begin(), s->item.end());

  Clock::duration record{}, direct_time{};
  for (auto _ : state) {
    auto t0 = Clock::now();
    const bool ok_record = decode_record(dec, *s);
    auto t1 = Clock::now();
    const bool ok_direct = direct(direct_data);
    auto t2 = Clock::now();
    if (!ok_record || !ok_direct) {
      state.SkipWithError("decode failed");
      return;
    }
    record += t1 - t0;
    direct_time += t2 - t1;
  }
  const double n = static_cast<double>(state.iterations());
  const double record_ms = std::chrono::duration<double, std::milli>(record).count() / n;
  const double direct_ms = std::chrono::duration<double, std::milli>(direct_time).count() / n;
  state.counters["record_ms"] = record_ms;
  state.counters[direct_counter] = direct_ms;
  state.counters["ratio"] = record_ms / direct_ms;
  state.counters["coded_bytes"] = static_cast<double>(s->item.size());
}

void BM_av1_decode_12mp(benchmark::State& state) {
  time_record_against(
      state, "orvi-dav1d-dec.so",
      [](const Bytes& data) { return bench_dav1d::decode_picture(data); }, "dav1d_ms");
}

BENCHMARK(BM_av1_decode_12mp)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// A reduced still-picture sequence header of 32768 x 32768 (8-bit 4:2:0, no
// coding tools), and a frame OBU: its header, for 128 tiles, and garbage
// where the tiles are.
Stream huge_still() {
  Stream s;
  s.header = {0x0a, 0x09, 0x1f, 0xff, 0xdf, 0xff, 0xdf, 0xff, 0xc0, 0x00, 0x80};
  const Bytes frame_header = {0x10, 0x06, 0xc8, 0x00, 0x00, 0x00, 0x00};
  s.item = s.header;
  s.item.push_back(0x32);  // frame OBU with a size field
  s.item.push_back(static_cast<uint8_t>(0x80 | ((frame_header.size() + 200) & 0x7f)));
  s.item.push_back(static_cast<uint8_t>((frame_header.size() + 200) >> 7));
  s.item.insert(s.item.end(), frame_header.begin(), frame_header.end());
  s.item.insert(s.item.end(), 200, 0x11);
  return s;
}

// A field of /proc/self/status in bytes ("VmRSS", "VmHWM"); 0 when unknown.
uint64_t status_bytes(const char* field) {
  std::ifstream status("/proc/self/status");
  const size_t n = std::strlen(field);
  for (std::string line; std::getline(status, line);) {
    if (line.compare(0, n, field) == 0 && line.size() > n && line[n] == ':') {
      return std::strtoull(line.c_str() + n + 1, nullptr, 10) * 1024;
    }
  }
  return 0;
}

// The growth of resident memory over one failing decode of the still on
// `threads` threads, in MB; negative when it cannot be read.
double decode_growth_mb(const orvi_decoder_plugin* dec, const Stream& s, int threads) {
  std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again here
  const uint64_t start = status_bytes("VmRSS");
  void* d = nullptr;
  if (dec->new_decoder(&d).code != orvi_error_Ok) return -1;
  dec->set_decoding_threads(d, threads);
  orvi_image* image = nullptr;
  dec->push_data(d, s.header.data(), s.header.size());
  dec->push_data(d, s.item.data(), s.item.size());
  dec->decode_next_image(d, &image, orvi_get_global_security_limits());
  if (image != nullptr) orvi_image_release(image);
  dec->free_decoder(d);
  const uint64_t peak = status_bytes("VmHWM");
  if (start == 0 || peak < start) return -1;
  return static_cast<double>(peak - start) / (1 << 20);
}

void BM_av1_picture_memory_32768(benchmark::State& state) {
  const auto* dec = static_cast<const orvi_decoder_plugin*>(load_record("orvi-dav1d-dec.so"));
  if (dec == nullptr) {
    state.SkipWithError("the dav1d plug-in does not load");
    return;
  }
  const Stream s = huge_still();
  double threaded = 0, one = 0;
  for (auto _ : state) {
    threaded = std::max(threaded, decode_growth_mb(dec, s, 4));
    one = std::max(one, decode_growth_mb(dec, s, 1));
  }
  if (threaded < 0 || one <= 0) {
    state.SkipWithError("the resident memory cannot be read");
    return;
  }
  state.counters["threaded_mb"] = threaded;
  state.counters["one_thread_mb"] = one;
  state.counters["ratio"] = threaded / one;
}

BENCHMARK(BM_av1_picture_memory_32768)->Unit(benchmark::kMillisecond)->Iterations(3);

// The processors the process may use, at most 8: the plug-in's default.
int decoder_threads() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof(set), &set) != 0) return 1;
  return std::clamp(CPU_COUNT(&set), 1, 8);
}

// libaom alone: the still decoded as the plug-in decodes it.
bool decode_aom_direct(const Bytes& data, int threads) {
  aom_codec_ctx_t codec = {};
  aom_codec_dec_cfg_t cfg = {};
  cfg.threads = static_cast<unsigned>(threads);
  cfg.allow_lowbitdepth = 1;
  if (aom_codec_dec_init(&codec, aom_codec_av1_dx(), &cfg, 0) != AOM_CODEC_OK) return false;
  bool ok = aom_codec_decode(&codec, data.data(), data.size(), nullptr) == AOM_CODEC_OK;
  aom_codec_iter_t iter = nullptr;
  const aom_image_t* img = ok ? aom_codec_get_frame(&codec, &iter) : nullptr;
  benchmark::DoNotOptimize(img);
  ok = img != nullptr;
  aom_codec_destroy(&codec);
  return ok;
}

void BM_aom_decode_12mp(benchmark::State& state) {
  const int threads = decoder_threads();
  time_record_against(
      state, "orvi-aom-dec.so", [&](const Bytes& data) { return decode_aom_direct(data, threads); },
      "aom_ms");
  state.counters["threads"] = threads;
}

BENCHMARK(BM_aom_decode_12mp)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace
