// libde265 called directly, the baseline of the HEVC benchmarks.
#ifndef ORVI_BENCH_BENCH_DE265_H
#define ORVI_BENCH_BENCH_DE265_H

#include <benchmark/benchmark.h>
#include <libde265/de265.h>
#include <sched.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace bench_de265 {

using Bytes = std::vector<uint8_t>;

// The thread count of the library's libde265 plug-in: the processors this
// thread may run on, at most libde265's 32.
inline int plugin_threads() {
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  sched_getaffinity(0, sizeof(cpus), &cpus);
  return std::clamp(CPU_COUNT(&cpus), 1, 32);
}

// Pushes the NAL units (start codes removed) and decodes up to the first
// picture; false when libde265 gives none or reports an error.
inline bool decode_picture(de265_decoder_context* ctx, const std::vector<Bytes>& nals) {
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

// The same on a decoder of its own with the plug-in's thread count.
inline bool decode_picture(const std::vector<Bytes>& nals) {
  de265_decoder_context* ctx = de265_new_decoder();
  const int threads = plugin_threads();
  if (threads > 1) de265_start_worker_threads(ctx, threads);
  const bool got = decode_picture(ctx, nals);
  de265_free_decoder(ctx);
  return got;
}

// The NAL units of an Annex B stream with 4-byte start codes (00 00 00 01,
// as the tests' box walker writes them).
inline std::vector<Bytes> split_annexb(const Bytes& s) {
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

}  // namespace bench_de265

#endif
