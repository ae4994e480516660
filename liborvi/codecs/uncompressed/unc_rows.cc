/*
 * Converts stored sample rows into the byte rows of image planes: it copies, gathers with a
 * stride, splits interleaved components and unpacks samples of 9 to 15 bits. Stored 16-bit samples
 * are big-endian and are written in native order. Each split, the 16-bit copy and the unpacking
 * have a portable loop and, on x86, an AVX2 build that the public functions at the end choose at
 * run time. The hand-written vector loops handle whole groups and leave the remaining samples to
 * the portable code, so both builds give the same samples.
 */
#include "codecs/uncompressed/unc_rows.h"

#include <algorithm>
#include <cstring>

namespace orvi {

// The splits get a second build for AVX2, chosen at run time (GCC and Clang
// on x86).
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define ORVI_UNCI_X86_DISPATCH 1
#include <immintrin.h>
#else
#define ORVI_UNCI_X86_DISPATCH 0
#endif

namespace unci_rows {

namespace {

// Builds the value from single bytes, so it works at any address and on any host byte order: 0x12,
// 0x34 gives 0x1234.
[[gnu::always_inline]] inline uint16_t load_be16(const uint8_t* p) {
  return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

// Copied bytewise because p is a plain byte pointer that need not be aligned for a uint16_t.
[[gnu::always_inline]] inline void store16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }

// Splits pixels of N one-byte components, N being 2 to 4. Fixing N at compile time and promising
// with __restrict that the rows do not overlap lets the compiler vectorise the loop. Forced
// inlining makes it part of its caller, so the AVX2 wrappers get it built for AVX2.
template <size_t N>
[[gnu::always_inline]] inline void split_u8_n(const uint8_t* __restrict src, uint8_t* const* dst,
                                              size_t n) {
  uint8_t* __restrict d0 = dst[0];
  uint8_t* __restrict d1 = dst[1];
  // dst[2] and dst[3] are not read for a smaller N, since the caller's array may end before them.
  uint8_t* __restrict d2 = N > 2 ? dst[2] : nullptr;
  uint8_t* __restrict d3 = N > 3 ? dst[3] : nullptr;
  for (size_t i = 0; i < n; i++) {
    d0[i] = src[N * i];
    d1[i] = src[N * i + 1];
    if constexpr (N > 2) d2[i] = src[N * i + 2];
    if constexpr (N > 3) d3[i] = src[N * i + 3];
  }
}

template <size_t N>
[[gnu::always_inline]] inline void split_be16_n(const uint8_t* __restrict src, uint8_t* const* dst,
                                                size_t n) {
  auto* __restrict d0 = dst[0];
  auto* __restrict d1 = dst[1];
  auto* __restrict d2 = N > 2 ? dst[2] : nullptr;
  auto* __restrict d3 = N > 3 ? dst[3] : nullptr;
  for (size_t i = 0; i < n; i++) {
    // A pixel takes 2 * N bytes: with N = 3, pixel 2 starts at byte 12 and its components lie at
    // 12, 14 and 16.
    const uint8_t* s = src + 2 * N * i;
    store16(d0 + 2 * i, load_be16(s));
    store16(d1 + 2 * i, load_be16(s + 2));
    if constexpr (N > 2) store16(d2 + 2 * i, load_be16(s + 4));
    if constexpr (N > 3) store16(d3 + 2 * i, load_be16(s + 6));
  }
}

[[gnu::always_inline]] inline void copy_be16_impl(const uint8_t* __restrict src,
                                                  uint8_t* __restrict dst, size_t n) {
  for (size_t i = 0; i < n; i++) store16(dst + 2 * i, load_be16(src + 2 * i));
}

[[gnu::always_inline]] inline void split_u8_impl(const uint8_t* src, size_t count,
                                                 uint8_t* const* dst, size_t n) {
  switch (count) {
    case 2:
      split_u8_n<2>(src, dst, n);
      break;
    case 3:
      split_u8_n<3>(src, dst, n);
      break;
    case 4:
      split_u8_n<4>(src, dst, n);
      break;
    // Other counts are split in one pass over the row per component; a count of zero writes
    // nothing.
    default:
      for (size_t k = 0; k < count; k++) gather_u8(src, count, k, dst[k], n);
      break;
  }
}

[[gnu::always_inline]] inline void split_be16_impl(const uint8_t* src, size_t count,
                                                   uint8_t* const* dst, size_t n) {
  switch (count) {
    case 2:
      split_be16_n<2>(src, dst, n);
      break;
    case 3:
      split_be16_n<3>(src, dst, n);
      break;
    case 4:
      split_be16_n<4>(src, dst, n);
      break;
    default:
      // Stride and offset are in bytes, hence the factor 2: with 5 components, component 3 is read
      // from byte 6 in steps of 10.
      for (size_t k = 0; k < count; k++) gather_be16(src, 2 * count, 2 * k, dst[k], n);
      break;
  }
}

// The source here is already native 16-bit values, as unpack_packed leaves them, so no byte order
// is changed.
template <size_t N>
[[gnu::always_inline]] inline void split_u16_n(const uint16_t* __restrict src, uint8_t* const* dst,
                                               size_t n) {
  auto* __restrict d0 = dst[0];
  auto* __restrict d1 = dst[1];
  auto* __restrict d2 = N > 2 ? dst[2] : nullptr;
  auto* __restrict d3 = N > 3 ? dst[3] : nullptr;
  for (size_t i = 0; i < n; i++) {
    store16(d0 + 2 * i, src[N * i]);
    store16(d1 + 2 * i, src[N * i + 1]);
    if constexpr (N > 2) store16(d2 + 2 * i, src[N * i + 2]);
    if constexpr (N > 3) store16(d3 + 2 * i, src[N * i + 3]);
  }
}

[[gnu::always_inline]] inline void split_u16_impl(const uint16_t* src, size_t count,
                                                  uint8_t* const* dst, size_t n) {
  switch (count) {
    case 2:
      split_u16_n<2>(src, dst, n);
      break;
    case 3:
      split_u16_n<3>(src, dst, n);
      break;
    case 4:
      split_u16_n<4>(src, dst, n);
      break;
    default:
      for (size_t k = 0; k < count; k++) {
        for (size_t i = 0; i < n; i++) store16(dst[k] + 2 * i, src[count * i + k]);
      }
      break;
  }
}

// On a little-endian host the swap makes p[0] the most significant byte, so the bits keep their
// stored order.
[[gnu::always_inline]] inline uint64_t load_be64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return __builtin_bswap64(v);
}

// Sample i of B bits, reading only the bytes below `size`.
template <uint32_t B>
[[gnu::always_inline]] inline uint16_t packed_sample(const uint8_t* src, size_t size, size_t i) {
  const uint64_t bit = uint64_t{i} * B;
  const size_t byte = static_cast<size_t>(bit >> 3);
  uint32_t v = 0;
  // Three bytes are enough: a sample starts at most 7 bits into its first byte and has at most 15
  // bits, 22 of the 24 loaded. Bytes beyond `size` count as zero.
  for (size_t k = 0; k < 3; k++) {
    v = (v << 8) | (byte + k < size ? src[byte + k] : 0u);
  }
  // For B = 10 and i = 1 the sample starts at bit 10, that is bit 2 of byte 1; the shift is 24 - 2
  // - 10 = 12 and the mask 0x3FF.
  return static_cast<uint16_t>((v >> (24 - (bit & 7) - B)) & ((1u << B) - 1));
}

// Eight samples of B bits fill B bytes. A group is cut from two big-endian
// words covering its bytes (16 read, B used).
template <uint32_t B>
[[gnu::always_inline]] inline void unpack_packed_n(const uint8_t* __restrict src, size_t size,
                                                   uint16_t* __restrict dst, size_t n) {
  constexpr uint16_t mask = (1u << B) - 1;
  // Each group reads 16 bytes though it uses B, so the last one must start at least 16 bytes
  // before the end. With B = 10, size 40 and n = 32, min(4, 24 / 10 + 1) gives 3 groups, the last
  // reading bytes 20 to 35. The test for 16 bytes keeps the unsigned subtraction from wrapping.
  const size_t groups = std::min(n / 8, size >= 16 ? (size - 16) / B + 1 : 0);
  for (size_t g = 0; g < groups; g++) {
    const uint8_t* p = src + g * B;
    const unsigned __int128 v =
        (static_cast<unsigned __int128>(load_be64(p)) << 64) | load_be64(p + 8);
    uint16_t* out = dst + 8 * g;
    for (uint32_t k = 0; k < 8; k++) {
      // Sample k ends B * (k + 1) bits from the top. For B = 12 the shifts run from 116 down to
      // 32, and the mask removes the samples before it.
      out[k] = static_cast<uint16_t>(static_cast<uint64_t>(v >> (128 - B * (k + 1))) & mask);
    }
  }
  // The samples left over are read one by one with a bounds check per byte.
  for (size_t i = 8 * groups; i < n; i++) dst[i] = packed_sample<B>(src, size, i);
}

[[gnu::always_inline]] inline void unpack_packed_impl(const uint8_t* src, size_t size,
                                                      uint32_t bits, uint16_t* dst, size_t n) {
  switch (bits) {
    case 9:
      unpack_packed_n<9>(src, size, dst, n);
      break;
    case 10:
      unpack_packed_n<10>(src, size, dst, n);
      break;
    case 11:
      unpack_packed_n<11>(src, size, dst, n);
      break;
    case 12:
      unpack_packed_n<12>(src, size, dst, n);
      break;
    case 13:
      unpack_packed_n<13>(src, size, dst, n);
      break;
    case 14:
      unpack_packed_n<14>(src, size, dst, n);
      break;
    case 15:
      unpack_packed_n<15>(src, size, dst, n);
      break;
    // Other depths write nothing, so dst keeps its old contents.
    default:
      break;
  }
}

#if ORVI_UNCI_X86_DISPATCH
// Holds no intrinsics: the portable loop is inlined here and compiled for AVX2.
__attribute__((target("avx2"))) void split_u16_avx2(const uint16_t* src, size_t count,
                                                    uint8_t* const* dst, size_t n) {
  split_u16_impl(src, count, dst, n);
}

// Depths whose every sample lies within two bytes (9, 10, 12 bits): each
// 16-bit lane takes its sample's two bytes (byte shuffle), shifts the sample
// to the top (a multiply by 2^offset) and down to the bottom. Eight samples
// fill B bytes; two such groups go into one 256-bit register.
template <uint32_t B>
__attribute__((target("avx2"))) size_t unpack_packed_2byte_avx2(const uint8_t* src, size_t size,
                                                                uint16_t* dst, size_t n) {
  // In these depths the bit offset plus the depth never exceeds 16: offsets reach 7 for 9 bits, 6
  // for 10 and 4 for 12. With 11 bits, offset 7 would need 18 bits and a third byte.
  static_assert(B == 9 || B == 10 || B == 12);
  alignas(16) uint8_t shuffle[16];
  alignas(16) uint16_t multiply[8];
  for (uint32_t k = 0; k < 8; k++) {
    const uint32_t bit = k * B;
    // For B = 10 and k = 1 the sample starts at bit 10: the lane takes bytes 2 and 1, low byte
    // first, and the multiplier is 1 << 2 = 4.
    shuffle[2 * k] = static_cast<uint8_t>(bit / 8 + 1);  // little-endian lanes
    shuffle[2 * k + 1] = static_cast<uint8_t>(bit / 8);
    multiply[k] = static_cast<uint16_t>(1u << (bit % 8));
  }
  // Both lanes use the same pattern, because the shuffle works within each 128-bit lane and each
  // lane starts with its own group of eight samples.
  const __m256i shuf =
      _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<__m128i*>(shuffle)));
  const __m256i mul =
      _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<__m128i*>(multiply)));

  // 16 samples from 2 B bytes, reading 16 bytes at B past the start.
  size_t i = 0;
  // The second load starts B bytes after the first and reads 16, so B + 16 bytes must remain. With
  // B = 12 and size 40 the first round needs 28 bytes and runs; the second would need 52, so the
  // loop stops at 16 samples.
  while (i + 16 <= n && (i / 8) * B + B + 16 <= size) {
    const uint8_t* p = src + (i / 8) * B;
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + B));
    __m256i v = _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
    v = _mm256_shuffle_epi8(v, shuf);
    // The multiply pushes the bits of the previous sample out of the top of the lane; the right
    // shift then drops those of the next one and leaves the value at the bottom.
    v = _mm256_srli_epi16(_mm256_mullo_epi16(v, mul), 16 - B);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), v);
    i += 16;
  }
  return i;
}

__attribute__((target("avx2"))) void unpack_packed_avx2(const uint8_t* src, size_t size,
                                                        uint32_t bits, uint16_t* dst, size_t n) {
  // The vector loop takes whole groups; the rest, from a group boundary,
  // goes through the portable loop.
  size_t done = 0;
  switch (bits) {
    case 9:
      done = unpack_packed_2byte_avx2<9>(src, size, dst, n);
      break;
    case 10:
      done = unpack_packed_2byte_avx2<10>(src, size, dst, n);
      break;
    case 12:
      done = unpack_packed_2byte_avx2<12>(src, size, dst, n);
      break;
    // The other depths keep done at 0, so the portable loop below does the whole row.
    default:
      break;
  }
  // done is a multiple of 16, so the division is exact and the rest starts on a byte boundary: 16
  // samples of 10 bits skip 20 bytes.
  const size_t skipped = done / 8 * bits;  // bytes of the samples done
  unpack_packed_impl(src + skipped, size - skipped, bits, dst + done, n - done);
}

// 16 bytes at lo in the low lane, 16 at hi in the high lane.
[[gnu::always_inline]] __attribute__((target("avx2"))) inline __m256i load2(const uint8_t* lo,
                                                                            const uint8_t* hi) {
  return _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(lo))),
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(hi)), 1);
}

// Three components of `E` bytes each (big-endian when 2, stored native):
// 48 stored bytes give 16 bytes of each row, by three byte shuffles a row.
// Returns the samples done.
template <size_t E>
__attribute__((target("avx2"))) size_t split3_avx2(const uint8_t* src, uint8_t* const* dst,
                                                   size_t n) {
  static_assert(E == 1 || E == 2);
  alignas(16) uint8_t masks[3][3][16];
  for (size_t k = 0; k < 3; k++) {
    for (size_t ob = 0; ob < 16; ob++) {
      const size_t j = ob / E, e = ob % E;
      // Finds the stored byte that belongs at output byte ob of component k. For E = 1, k = 2 and
      // ob = 5 it is 5 * 3 + 2 = 17, byte 1 of the second 16-byte part. For E = 2 the term 1 - e
      // swaps the two bytes of a sample.
      const size_t source = j * 3 * E + k * E + (E == 2 ? 1 - e : 0);
      for (size_t part = 0; part < 3; part++) {
        // An index with its top bit set makes the shuffle write zero. Each output byte thus comes
        // from exactly one of the three parts, and OR can merge them.
        masks[k][part][ob] = source / 16 == part ? static_cast<uint8_t>(source % 16) : 0x80;
      }
    }
  }
  __m128i m[3][3];
  for (size_t k = 0; k < 3; k++) {
    for (size_t part = 0; part < 3; part++) {
      m[k][part] = _mm_load_si128(reinterpret_cast<const __m128i*>(masks[k][part]));
    }
  }
  constexpr size_t kSamples = 16 / E;
  size_t i = 0;
  // Two groups of 48 bytes at a time, one in each lane: 32 bytes of each row.
  __m256i m2[3][3];
  for (size_t k = 0; k < 3; k++) {
    for (size_t part = 0; part < 3; part++) m2[k][part] = _mm256_broadcastsi128_si256(m[k][part]);
  }
  for (; i + 2 * kSamples <= n; i += 2 * kSamples) {
    const uint8_t* p = src + 3 * E * i;
    // The low lane takes its 16 bytes from the first 48-byte group and the high lane from the
    // second, so the output is in order without moving data across lanes. The three loads cover
    // exactly the 96 bytes of these samples and read nothing beyond them.
    const __m256i a = load2(p, p + 48);
    const __m256i b = load2(p + 16, p + 64);
    const __m256i c = load2(p + 32, p + 80);
    for (size_t k = 0; k < 3; k++) {
      const __m256i v = _mm256_or_si256(
          _mm256_or_si256(_mm256_shuffle_epi8(a, m2[k][0]), _mm256_shuffle_epi8(b, m2[k][1])),
          _mm256_shuffle_epi8(c, m2[k][2]));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst[k] + E * i), v);
    }
  }
  // Fewer than two groups are left here, so this runs at most once.
  for (; i + kSamples <= n; i += kSamples) {
    const uint8_t* p = src + 3 * E * i;
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32));
    for (size_t k = 0; k < 3; k++) {
      const __m128i v =
          _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(a, m[k][0]), _mm_shuffle_epi8(b, m[k][1])),
                       _mm_shuffle_epi8(c, m[k][2]));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst[k] + E * i), v);
    }
  }
  return i;
}

__attribute__((target("avx2"))) void split_u8_avx2(const uint8_t* src, size_t count,
                                                   uint8_t* const* dst, size_t n) {
  // Three components have a hand-written shuffle; its remainder goes through the portable split,
  // with the source and all three rows moved past the samples done. Other counts use the generic
  // code, inlined and built for AVX2.
  if (count == 3) {
    const size_t done = split3_avx2<1>(src, dst, n);
    uint8_t* rest[3] = {dst[0] + done, dst[1] + done, dst[2] + done};
    split_u8_n<3>(src + 3 * done, rest, n - done);
    return;
  }
  split_u8_impl(src, count, dst, n);
}

__attribute__((target("avx2"))) void split_be16_avx2(const uint8_t* src, size_t count,
                                                     uint8_t* const* dst, size_t n) {
  if (count == 3) {
    const size_t done = split3_avx2<2>(src, dst, n);
    // A sample takes 2 bytes in each row and a pixel 6 bytes in the source, so 16 samples done
    // move the rows by 32 and the source by 96.
    uint8_t* rest[3] = {dst[0] + 2 * done, dst[1] + 2 * done, dst[2] + 2 * done};
    split_be16_n<3>(src + 6 * done, rest, n - done);
    return;
  }
  split_be16_impl(src, count, dst, n);
}

__attribute__((target("avx2"))) void copy_be16_avx2(const uint8_t* src, uint8_t* dst, size_t n) {
  copy_be16_impl(src, dst, n);
}

bool have_avx2() {
  // The processor is queried on the first call and the answer kept; initialising a static local is
  // thread-safe.
  static const bool avx2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return avx2;
}
#endif

}  // namespace

void copy_u8(const uint8_t* src, uint8_t* dst, size_t n) { std::memcpy(dst, src, n); }

void copy_be16(const uint8_t* src, uint8_t* dst, size_t n) {
#if ORVI_UNCI_X86_DISPATCH
  if (have_avx2()) {
    copy_be16_avx2(src, dst, n);
    return;
  }
#endif
  copy_be16_impl(src, dst, n);
}

// Takes one byte every `stride` bytes, starting at `offset`: stride 5 and offset 2 read bytes 2,
// 7, 12 and so on.
void gather_u8(const uint8_t* src, size_t stride, size_t offset, uint8_t* dst, size_t n) {
  src += offset;
  for (size_t i = 0; i < n; i++) dst[i] = src[i * stride];
}

void gather_be16(const uint8_t* src, size_t stride, size_t offset, uint8_t* dst, size_t n) {
  src += offset;
  for (size_t i = 0; i < n; i++) store16(dst + 2 * i, load_be16(src + i * stride));
}

// dst must hold `count` row pointers, each with room for n bytes; the rows must overlap neither
// each other nor src.
void split_u8(const uint8_t* src, size_t count, uint8_t* const* dst, size_t n) {
#if ORVI_UNCI_X86_DISPATCH
  if (have_avx2()) {
    split_u8_avx2(src, count, dst, n);
    return;
  }
#endif
  split_u8_impl(src, count, dst, n);
}

// n counts samples per component, so each row needs 2 * n bytes and src 2 * count * n.
void split_be16(const uint8_t* src, size_t count, uint8_t* const* dst, size_t n) {
#if ORVI_UNCI_X86_DISPATCH
  if (have_avx2()) {
    split_be16_avx2(src, count, dst, n);
    return;
  }
#endif
  split_be16_impl(src, count, dst, n);
}

void split_u16(const uint16_t* src, size_t count, uint8_t* const* dst, size_t n) {
#if ORVI_UNCI_X86_DISPATCH
  if (have_avx2()) {
    split_u16_avx2(src, count, dst, n);
    return;
  }
#endif
  split_u16_impl(src, count, dst, n);
}

// `size` is the number of readable bytes at src and bounds every load; samples reaching past it
// get zero bits. dst receives n native 16-bit values, right-aligned, for depths of 9 to 15 bits.
void unpack_packed(const uint8_t* src, size_t size, uint32_t bits, uint16_t* dst, size_t n) {
#if ORVI_UNCI_X86_DISPATCH
  if (have_avx2()) {
    unpack_packed_avx2(src, size, bits, dst, n);
    return;
  }
#endif
  unpack_packed_impl(src, size, bits, dst, n);
}

}  // namespace unci_rows

}  // namespace orvi
