// Decoding a 720p AV1 sequence (1280 x 720, 60 frames, 8-bit 4:2:0) as a
// track through the public interface (orvi_track_decode_next_image, every
// frame in its coded form), against dav1d called directly on the same
// temporal units with its default frame delay for the thread count, in the
// same run, both held to the same processors.
//
// The frames are made at start-up (a textured picture that moves, so that
// the frames predict each other) and coded by the aomenc command; the file
// is put together by the tests' track generator. Counters: "library_ms" and
// "dav1d_ms" per sequence, the medians of the iterations, and "ratio" the
// first over the second (target at 8 threads: at most 1.1).

#include <benchmark/benchmark.h>
#include <dav1d/dav1d.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench_cpus.h"
#include "bench_files.h"
#include "bench_library.h"
#include "liborvi/orvi.h"
#include "liborvi/orvi_sequences.h"
#include "support/codec_file_builder.h"
#include "support/track_builder.h"

namespace {

constexpr int kWidth = 1280, kHeight = 720, kFrames = 60;
using Bytes = std::vector<uint8_t>;
using bench::Clock;
using bench_library::ok;

struct Sequence {
  std::vector<Bytes> units;  // temporal units, temporal delimiters dropped
  std::string path;          // the track file
};

uint8_t texture(uint32_t x, uint32_t y) {
  uint32_t h = (x / 4) * 0x9e3779b1u ^ (y / 4) * 0x85ebca77u;
  h ^= h >> 15;
  return static_cast<uint8_t>(64 + (h & 127) / 2 + ((x + y) & 63));
}

// The y4m frames: the texture slides two pixels right and one down a frame.
std::string write_frames() {
  const std::string path = bench_library::write_temp_file({}, "sequence-720p.y4m");
  std::ofstream y4m(path, std::ios::binary);
  y4m << "YUV4MPEG2 W" << kWidth << " H" << kHeight << " F30:1 Ip A1:1 C420jpeg\n";
  std::vector<char> frame(kWidth * kHeight * 3 / 2);
  for (int n = 0; n < kFrames; n++) {
    size_t i = 0;
    for (int y = 0; y < kHeight; y++) {
      for (int x = 0; x < kWidth; x++) {
        frame[i++] = static_cast<char>(
            texture(static_cast<uint32_t>(x + 1000 - 2 * n), static_cast<uint32_t>(y + 1000 - n)));
      }
    }
    for (int c = 0; c < 2; c++) {
      for (int y = 0; y < kHeight / 2; y++) {
        for (int x = 0; x < kWidth / 2; x++) {
          frame[i++] = static_cast<char>(c == 0 ? 96 + ((x - n) & 63) : 160 - ((y + n) & 31));
        }
      }
    }
    y4m << "FRAME\n";
    y4m.write(frame.data(), static_cast<std::streamsize>(frame.size()));
  }
  return path;
}

Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

const Sequence* sequence() {
  static const Sequence* s = []() -> const Sequence* {
    const std::string y4m = write_frames();
    const std::string ivf_path = y4m + ".ivf";
    const std::string command =
        "aomenc --ivf --passes=1 --cpu-used=8 --end-usage=q --cq-level=30 --kf-max-dist=60 "
        "--lag-in-frames=16 --auto-alt-ref=1 --threads=8 -q -o " +
        ivf_path + " " + y4m + " 2>/dev/null";
    if (std::system(command.c_str()) != 0) return nullptr;
    const Bytes ivf = read_file(ivf_path);
    std::remove(y4m.c_str());
    auto* out = new Sequence;
    Bytes sequence_header;
    track_builder::Track track;
    track.width = kWidth;
    track.height = kHeight;
    for (size_t pos = 32; pos + 12 <= ivf.size();) {
      const size_t size = ivf[pos] | (size_t{ivf[pos + 1]} << 8) | (size_t{ivf[pos + 2]} << 16) |
                          (size_t{ivf[pos + 3]} << 24);
      pos += 12;
      if (pos + size > ivf.size()) return nullptr;
      std::vector<codec_files::Obu> obus;
      if (!codec_files::split_obus(Bytes(ivf.begin() + static_cast<long>(pos),
                                         ivf.begin() + static_cast<long>(pos + size)),
                                   &obus)) {
        return nullptr;
      }
      pos += size;
      Bytes unit;
      for (const auto& obu : obus) {
        if (obu.type == 2) continue;  // temporal delimiter
        if (obu.type == 1 && sequence_header.empty()) sequence_header = obu.bytes;
        unit.insert(unit.end(), obu.bytes.begin(), obu.bytes.end());
      }
      out->units.push_back(unit);
      track.samples.push_back({unit, 1});
    }
    if (out->units.size() != static_cast<size_t>(kFrames) || sequence_header.empty()) {
      return nullptr;
    }
    std::vector<codec_files::Obu> one;
    codec_files::Av1SequenceHeader sh;
    if (!codec_files::split_obus(sequence_header, &one) ||
        !codec_files::parse_av1_sequence_header(
            Bytes(one[0].bytes.begin() + static_cast<long>(one[0].payload_offset),
                  one[0].bytes.end()),
            &sh)) {
      return nullptr;
    }
    track.sample_entry = track_builder::visual_entry(
        "av01", kWidth, kHeight,
        {heif_builder::box("av1C", codec_files::av1C(sh, sequence_header))});
    track_builder::File file;
    file.major_brand = "avis";
    file.compatible_brands = {"avis", "msf1", "iso8", "mif1", "miaf"};
    file.tracks = {track};
    out->path = bench_library::write_temp_file(track_builder::build(file), "sequence-720p.avifs");
    return out;
  }();
  return s;
}

// Every frame of the track through the library; false when one is missing.
bool decode_with_library(const std::string& path) {
  orvi_context* ctx = orvi_context_alloc();
  int frames = 0;
  if (ok(orvi_context_read_from_file(ctx, path.c_str(), nullptr))) {
    orvi_track* track = orvi_context_get_track(ctx, 0);
    for (orvi_image* img = nullptr;
         track && ok(orvi_track_decode_next_image(track, &img, orvi_colorspace_undefined,
                                                  orvi_chroma_undefined, nullptr));
         img = nullptr) {
      orvi_image_release(img);
      frames++;
    }
    orvi_track_release(track);
  }
  orvi_context_free(ctx);
  return frames == kFrames;
}

// Every frame through dav1d alone, with its default frame delay.
bool decode_with_dav1d(const Sequence& s, int threads) {
  Dav1dSettings settings;
  dav1d_default_settings(&settings);
  settings.n_threads = threads;
  Dav1dContext* ctx = nullptr;
  if (dav1d_open(&ctx, &settings) < 0) return false;
  int frames = 0;
  Dav1dPicture picture = {};
  for (const Bytes& unit : s.units) {
    Dav1dData data = {};
    uint8_t* buffer = dav1d_data_create(&data, unit.size());
    if (buffer == nullptr) break;
    std::copy(unit.begin(), unit.end(), buffer);
    while (data.sz > 0) {
      const int res = dav1d_send_data(ctx, &data);
      if (res < 0 && res != DAV1D_ERR(EAGAIN)) break;
      if (dav1d_get_picture(ctx, &picture) == 0) {
        dav1d_picture_unref(&picture);
        frames++;
      }
    }
    dav1d_data_unref(&data);
  }
  for (int res = 0; res == 0 || res == DAV1D_ERR(EAGAIN);) {
    res = dav1d_get_picture(ctx, &picture);
    if (res == 0) {
      dav1d_picture_unref(&picture);
      frames++;
    } else if (res == DAV1D_ERR(EAGAIN) && frames >= kFrames) {
      break;
    }
  }
  dav1d_close(&ctx);
  return frames == kFrames;
}

void BM_av1_sequence_720p_vs_dav1d(benchmark::State& state) {
  bench_library::init();
  const Sequence* s = sequence();
  if (s == nullptr) {
    state.SkipWithError("aomenc could not code the sequence");
    return;
  }
  const int threads = static_cast<int>(state.range(0));
  std::vector<double> library, dav1d;
  for (auto _ : state) {
    const bool both = bench_cpus::on_cpus(threads, [&] {
      auto t0 = Clock::now();
      const bool ours = decode_with_library(s->path);
      auto t1 = Clock::now();
      const bool theirs = decode_with_dav1d(*s, threads);
      auto t2 = Clock::now();
      library.push_back(bench::seconds(t1 - t0));
      dav1d.push_back(bench::seconds(t2 - t1));
      return ours && theirs;
    });
    if (!both) {
      state.SkipWithError("a decode lost frames");
      return;
    }
  }
  const double l = bench::median(library), d = bench::median(dav1d);
  state.counters["library_ms"] = l * 1e3;
  state.counters["dav1d_ms"] = d * 1e3;
  state.counters["ratio"] = l / d;
}
BENCHMARK(BM_av1_sequence_720p_vs_dav1d)
    ->Arg(1)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(3.0);

}  // namespace
