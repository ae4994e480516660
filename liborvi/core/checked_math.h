// Checked size arithmetic: every unit computes sizes from file data through
// these helpers.
#ifndef LIBORVI_CORE_CHECKED_MATH_H
#define LIBORVI_CORE_CHECKED_MATH_H

#include <cstdint>
#include <optional>

namespace orvi {

// a * b, or nothing on overflow.
inline std::optional<uint64_t> checked_mul(uint64_t a, uint64_t b) {
  uint64_t r;
  if (__builtin_mul_overflow(a, b, &r)) return std::nullopt;
  return r;
}

// a + b, or nothing on overflow.
inline std::optional<uint64_t> checked_add(uint64_t a, uint64_t b) {
  uint64_t r;
  if (__builtin_add_overflow(a, b, &r)) return std::nullopt;
  return r;
}

// a * b * c, or nothing on overflow.
inline std::optional<uint64_t> checked_mul(uint64_t a, uint64_t b, uint64_t c) {
  auto ab = checked_mul(a, b);
  if (!ab) return std::nullopt;
  return checked_mul(*ab, c);
}

// True when [offset, offset + size) lies within [0, total).
inline bool range_within(uint64_t offset, uint64_t size, uint64_t total) {
  return offset <= total && size <= total - offset;
}

// True when a * b exceeds limit, tested without forming the product. A limit
// of 0 means no limit.
inline bool product_exceeds_limit(uint64_t a, uint64_t b, uint64_t limit) {
  if (limit == 0) return false;
  if (b == 0) return false;
  return a > limit / b;
}

}  // namespace orvi

#endif
