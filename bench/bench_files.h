// Small helpers of the benchmarks: bytes of boxes written by hand, the
// clock that each benchmark times itself and its reference with, and the
// median of the times.
#ifndef ORVI_BENCH_BENCH_FILES_H
#define ORVI_BENCH_BENCH_FILES_H

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace bench {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

inline void put(Bytes& b, uint64_t v, int bytes) {
  for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8) b.push_back(uint8_t(v >> shift));
}

inline void put4cc(Bytes& b, const char* s) {
  for (int i = 0; i < 4; i++) b.push_back(uint8_t(s[i]));
}

// A box of the payload; a full box when version >= 0 (flags 0).
inline Bytes box(const char* type, const Bytes& payload, int version = -1) {
  Bytes b;
  put(b, 8 + payload.size() + (version >= 0 ? 4 : 0), 4);
  put4cc(b, type);
  if (version >= 0) put(b, uint64_t(version) << 24, 4);
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}

inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

inline Bytes random_bytes(size_t n, uint32_t seed = 1) {
  Bytes data(n);
  for (auto& b : data) {
    seed = seed * 1664525u + 1013904223u;
    b = uint8_t(seed >> 24);
  }
  return data;
}

inline double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace bench

#endif
