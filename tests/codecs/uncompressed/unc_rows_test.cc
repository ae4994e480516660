// The row kernels against the bit reader and plain loops.
#include <catch2/catch_test_macros.hpp>

#include <cstring>
#include <vector>

#include "codecs/uncompressed/unc_decoder.h"
#include "codecs/uncompressed/unc_rows.h"

using namespace orvi;

namespace {

// A linear congruential generator: each step multiplies, adds and wraps modulo 2^32. The top byte
// is kept because the low bits of such a generator repeat after short periods. The same seed gives
// the same bytes, so a failure can be run again.
std::vector<uint8_t> random_bytes(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  for (auto& b : v) {
    seed = seed * 1664525u + 1013904223u;
    b = static_cast<uint8_t>(seed >> 24);
  }
  return v;
}

}  // namespace

TEST_CASE("packed samples unpack as the bit reader reads them", "[unci][rows]") {
  // Every depth, counts around the groups of eight and the 16-byte reads,
  // rows that hold exactly their samples and rows with bytes to spare.
  for (uint32_t bits = 9; bits <= 15; bits++) {
    for (size_t n : {0, 1, 3, 4, 5, 7, 8, 9, 15, 16, 17, 23, 24, 25, 63, 64, 65, 257}) {
      for (size_t extra : {0, 1, 16}) {
        INFO("bits " << bits << ", " << n << " samples, " << extra << " extra bytes");
        // Rounds the bits up to whole bytes: 3 samples of 10 bits are 30 bits and take 4 bytes.
        // With no extra bytes, a kernel that loads past this size reads outside the vector.
        const size_t size = (n * bits + 7) / 8 + extra;
        const auto src = random_bytes(size, static_cast<uint32_t>(bits * 1000 + n));
        // Sentinels after the samples must stay.
        std::vector<uint16_t> fast(n + 2, 0xBEEF);
        unci_rows::unpack_packed(src.data(), src.size(), bits, fast.data(), n);
        UncompressedBitReader reader(src.data(), src.size());
        for (size_t i = 0; i < n; i++) {
          const uint32_t expected = reader.read_bits(static_cast<int>(bits));
          // Tested with a plain if first, so that the sample message and the assertion are made
          // for a mismatch alone and not for each sample.
          if (fast[i] != expected) {
            INFO("sample " << i);
            REQUIRE(fast[i] == expected);
          }
        }
        CHECK(fast[n] == 0xBEEF);
        CHECK(fast[n + 1] == 0xBEEF);
      }
    }
  }
}

TEST_CASE("packed samples past a short buffer read as zero bits", "[unci][rows]") {
  const std::vector<uint8_t> src = {0xFF, 0xFF};  // 16 bits for two 10-bit samples
  std::vector<uint16_t> out(2);
  unci_rows::unpack_packed(src.data(), src.size(), 10, out.data(), 2);
  // The first sample takes ten one bits, 0x3FF. The second gets the six that are left and four
  // zeros below them, 1111110000 or 0x3F0.
  CHECK(out[0] == 0x3FF);
  CHECK(out[1] == 0x3F0);
}

TEST_CASE("native 16-bit samples split into rows", "[unci][rows]") {
  for (size_t count = 1; count <= 5; count++) {
    for (size_t n : {1, 3, 4, 5, 33}) {
      INFO(count << " components, " << n << " samples");
      std::vector<uint16_t> src(count * n);
      // The low 16 bits of an odd multiplier give a different value for each of these at most 165
      // indexes, so a sample that lands in the wrong row or column shows.
      for (size_t i = 0; i < src.size(); i++) src[i] = static_cast<uint16_t>(i * 2654435761u);
      std::vector<std::vector<uint8_t>> rows(count, std::vector<uint8_t>(2 * n));
      std::vector<uint8_t*> dst;
      for (auto& r : rows) dst.push_back(r.data());
      unci_rows::split_u16(src.data(), count, dst.data(), n);
      for (size_t k = 0; k < count; k++) {
        for (size_t i = 0; i < n; i++) {
          uint16_t v;
          std::memcpy(&v, rows[k].data() + 2 * i, 2);
          REQUIRE(v == src[count * i + k]);
        }
      }
    }
  }
}
