#include "core/compression.h"

#include <zlib.h>
#include <algorithm>
#include <catch2/catch_test_macros.hpp>
#include <catch2/generators/catch_generators.hpp>
#include <catch2/generators/catch_generators_range.hpp>
#include <cstring>
#include <random>
#include <string>

using namespace orvi;

namespace {

struct Method {
  const char* name;
  std::vector<uint8_t> (*compress)(const uint8_t*, size_t);
  Result<std::vector<uint8_t>> (*decompress)(const std::vector<uint8_t>&, size_t);
};

const Method kMethods[] = {
    {"deflate", compress_deflate, decompress_deflate},
    {"zlib", compress_zlib, decompress_zlib},
    {"brotli", compress_brotli, decompress_brotli},
};

std::vector<uint8_t> sample_data(size_t size, bool compressible) {
  std::vector<uint8_t> data(size);
  std::mt19937 rng(1234);
  for (size_t i = 0; i < size; i++) {
    data[i] = compressible ? static_cast<uint8_t>((i / 7) % 13) : static_cast<uint8_t>(rng());
  }
  return data;
}

bool is_decompression_error(const Error& err) {
  return err.error_code == orvi_error_Invalid_input &&
         err.sub_error_code == orvi_suberror_Decompression_invalid_data;
}

}  // namespace

TEST_CASE("compression round trips", "[compression]") {
  const Method& m = GENERATE(from_range(std::begin(kMethods), std::end(kMethods)));
  // Sizes around the internal chunk size (64 KiB) and an empty input.
  const size_t size = GENERATE(size_t{0}, size_t{1}, size_t{1000}, size_t{65536}, size_t{200001});
  const bool compressible = GENERATE(true, false);
  INFO(m.name << ", " << size << " bytes, compressible " << compressible);

  auto data = sample_data(size, compressible);
  auto compressed = m.compress(data.data(), data.size());
  REQUIRE_FALSE(compressed.empty());

  auto out = m.decompress(compressed, data.size());
  REQUIRE(out);
  REQUIRE(*out == data);

  // A cap of 0 is no cap.
  auto uncapped = m.decompress(compressed, 0);
  REQUIRE(uncapped);
  REQUIRE(*uncapped == data);

  if (size > 1) {
    // One byte less than the output is refused.
    auto capped = m.decompress(compressed, data.size() - 1);
    REQUIRE_FALSE(capped);
    REQUIRE(is_decompression_error(capped.error()));
  }
}

TEST_CASE("the output cap stops a small input that expands enormously", "[compression]") {
  const Method& m = GENERATE(from_range(std::begin(kMethods), std::end(kMethods)));
  INFO(m.name);

  // 64 MiB of zeros compress to a few kilobytes.
  std::vector<uint8_t> zeros(64 * 1024 * 1024, 0);
  auto compressed = m.compress(zeros.data(), zeros.size());
  zeros = {};
  REQUIRE(compressed.size() < 200 * 1024);

  auto out = m.decompress(compressed, 1024 * 1024);
  REQUIRE_FALSE(out);
  REQUIRE(is_decompression_error(out.error()));
}

TEST_CASE("corrupt and truncated compressed data are errors", "[compression]") {
  const Method& m = GENERATE(from_range(std::begin(kMethods), std::end(kMethods)));
  INFO(m.name);

  auto data = sample_data(50000, false);
  auto compressed = m.compress(data.data(), data.size());

  SECTION("truncated") {
    for (size_t keep : {size_t{0}, size_t{1}, compressed.size() / 2, compressed.size() - 1}) {
      INFO("kept " << keep << " of " << compressed.size() << " bytes");
      std::vector<uint8_t> cut(compressed.begin(), compressed.begin() + static_cast<long>(keep));
      auto out = m.decompress(cut, data.size());
      REQUIRE_FALSE(out);
      REQUIRE(is_decompression_error(out.error()));
    }
  }

  SECTION("garbage") {
    std::vector<uint8_t> garbage(1000);
    for (size_t i = 0; i < garbage.size(); i++) garbage[i] = static_cast<uint8_t>(i * 37 + 11);
    // Raw deflate: a final block of the reserved type 3. zlib: compression
    // method 15.
    garbage[0] = 0xFF;
    auto out = m.decompress(garbage, 1 << 20);
    REQUIRE_FALSE(out);
    REQUIRE(is_decompression_error(out.error()));
  }
}

TEST_CASE("each decompressor reads only its own format", "[compression]") {
  auto data = sample_data(4000, true);

  // A zlib stream starts with a header that raw deflate does not expect, and
  // raw deflate lacks the header and checksum that zlib requires.
  auto zlib_data = compress_zlib(data.data(), data.size());
  auto raw = compress_deflate(data.data(), data.size());

  REQUIRE_FALSE(decompress_zlib(raw, data.size()));
  REQUIRE_FALSE(decompress_brotli(zlib_data, data.size()));

  // The zlib output is a standard RFC 1950 stream.
  std::vector<uint8_t> check(data.size());
  uLongf check_size = check.size();
  REQUIRE(uncompress(check.data(), &check_size, zlib_data.data(), zlib_data.size()) == Z_OK);
  REQUIRE(check_size == data.size());
  REQUIRE(check == data);
}

TEST_CASE("a zlib stream with a wrong checksum is refused", "[compression]") {
  auto data = sample_data(3000, true);
  auto zlib_data = compress_zlib(data.data(), data.size());
  zlib_data.back() ^= 0x55;  // last byte of the Adler-32 checksum

  auto out = decompress_zlib(zlib_data, data.size());
  REQUIRE_FALSE(out);
  REQUIRE(is_decompression_error(out.error()));
}

TEST_CASE("decompression into a buffer of known size") {
  struct IntoMethod {
    const char* name;
    std::vector<uint8_t> (*compress)(const uint8_t*, size_t);
    Error (*decompress)(const uint8_t*, size_t, uint8_t*, size_t, size_t*);
  };
  const IntoMethod methods[] = {
      {"deflate", compress_deflate, decompress_deflate_into},
      {"zlib", compress_zlib, decompress_zlib_into},
      {"brotli", compress_brotli, decompress_brotli_into},
  };
  // Larger than the decompressors' internal windows and chunks.
  const auto data = sample_data(300000, true);
  for (const auto& m : methods) {
    INFO(m.name);
    const auto packed = m.compress(data.data(), data.size());
    size_t produced = 1;

    // Exactly the right size, and room to spare: all of it, nothing more.
    for (size_t room : {data.size(), data.size() + 1000}) {
      std::vector<uint8_t> out(room, 0xAA);
      REQUIRE_FALSE(m.decompress(packed.data(), packed.size(), out.data(), out.size(), &produced));
      CHECK(produced == data.size());
      CHECK(std::equal(data.begin(), data.end(), out.begin()));
      CHECK(std::all_of(out.begin() + data.size(), out.end(), [](uint8_t b) { return b == 0xAA; }));
    }

    // One byte short: an error, and nothing written past the buffer.
    std::vector<uint8_t> small(data.size() - 1 + 16, 0x55);
    Error err =
        m.decompress(packed.data(), packed.size(), small.data(), data.size() - 1, &produced);
    CHECK(is_decompression_error(err));
    CHECK(std::all_of(small.end() - 16, small.end(), [](uint8_t b) { return b == 0x55; }));

    // A stream cut short, and an empty output buffer for data.
    std::vector<uint8_t> out(data.size());
    CHECK(is_decompression_error(
        m.decompress(packed.data(), packed.size() / 2, out.data(), out.size(), &produced)));
    CHECK(is_decompression_error(
        m.decompress(packed.data(), packed.size(), out.data(), 0, &produced)));
  }
}
