// dav1d called directly, the baseline of the AV1 benchmarks.
#ifndef ORVI_BENCH_BENCH_DAV1D_H
#define ORVI_BENCH_BENCH_DAV1D_H

#include <benchmark/benchmark.h>
#include <dav1d/dav1d.h>

#include <algorithm>
#include <cstdint>
#include <thread>
#include <vector>

namespace bench_dav1d {

inline void no_free(const uint8_t*, void*) {}

// A context with the settings of the library's dav1d plug-in on `threads`
// threads; null when dav1d cannot open one.
inline Dav1dContext* open_context(int threads) {
  Dav1dSettings settings;
  dav1d_default_settings(&settings);
  settings.n_threads = threads;
  settings.max_frame_delay = 1;
  settings.all_layers = 0;
  settings.apply_grain = 1;
  Dav1dContext* ctx = nullptr;
  if (dav1d_open(&ctx, &settings) < 0) return nullptr;
  return ctx;
}

// Decodes the first picture of the OBUs on the context; false when dav1d
// gives none.
inline bool decode_picture(Dav1dContext* ctx, const std::vector<uint8_t>& data) {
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

// The same on a context of its own with the plug-in's thread count.
inline bool decode_picture(const std::vector<uint8_t>& data) {
  Dav1dContext* ctx =
      open_context(static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 8u)));
  if (ctx == nullptr) return false;
  const bool got = decode_picture(ctx, data);
  dav1d_close(&ctx);
  return got;
}

}  // namespace bench_dav1d

#endif
