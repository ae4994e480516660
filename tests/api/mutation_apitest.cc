// Mutation test: every HEIF test file of tests/data is cut at each box
// boundary, given wrong box sizes, and flipped at random bits, and every
// mutant goes through the public interface as an application would use it:
// read, every image handle, decode whole and tile by tile, write back and
// read again (the walk of the public_api fuzz target, linked in here). Bad
// input must give errors, never a crash, a hang or a sanitizer finding.
//
// The mutants are the same on every run (a fixed seed); the file and mutant
// being run are printed before each, so that a crash names its input.
#include <algorithm>
#include <catch2/catch_test_macros.hpp>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "liborvi/orvi.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// Random bit-flip mutants per file (fewer in the much slower sanitizer build).
constexpr int kBitFlipMutants = kSanitized ? 120 : 400;
constexpr uint32_t kSeed = 0x6f727669;  // "orvi"

using Bytes = std::vector<uint8_t>;

struct BoxSpan {
  size_t start;    // first byte of the header
  size_t size;     // the whole box
  size_t size_at;  // where its 32-bit size field lies
};

uint32_t be32(const Bytes& b, size_t at) {
  return uint32_t{b[at]} << 24 | uint32_t{b[at + 1]} << 16 | uint32_t{b[at + 2]} << 8 | b[at + 3];
}

void put_be32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; i++) b[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// The boxes in [begin, end), and those inside the containers among them
// (meta and the property containers, where most of the parsing is).
void find_boxes(const Bytes& b, size_t begin, size_t end, std::vector<BoxSpan>* out) {
  size_t at = begin;
  while (at + 8 <= end) {
    uint64_t size = be32(b, at);
    size_t header = 8;
    if (size == 1 && at + 16 <= end) {
      size = 0;
      for (int i = 0; i < 8; i++) size = size << 8 | b[at + 8 + i];
      header = 16;
    } else if (size == 0) {
      size = end - at;
    }
    if (size < header || size > end - at) return;
    out->push_back({at, static_cast<size_t>(size), at});
    const std::string type(b.begin() + at + 4, b.begin() + at + 8);
    if (type == "meta") find_boxes(b, at + header + 4, at + size, out);
    if (type == "iprp" || type == "ipco" || type == "dinf")
      find_boxes(b, at + header, at + size, out);
    at += size;
  }
}

Bytes read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void run(const std::string& what, const Bytes& mutant) {
  std::fprintf(stderr, "mutant %s\n", what.c_str());
  // A heap block of exactly the mutant's size, so that a read past its end
  // is seen by the address sanitizer.
  std::vector<uint8_t> copy(mutant);
  copy.shrink_to_fit();
  LLVMFuzzerTestOneInput(copy.data(), copy.size());
}

}  // namespace

TEST_CASE("mutants of every test file give errors or images, never crashes") {
  namespace fs = std::filesystem;
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(ORVI_TEST_DATA_DIR)) {
    if (entry.is_regular_file() && entry.path().extension() == ".heif") {
      files.push_back(entry.path());
    }
  }
  std::sort(files.begin(), files.end());
  REQUIRE(files.size() > 10);

  std::mt19937 random(kSeed);
  size_t mutants = 0;
  for (const fs::path& path : files) {
    const Bytes original = read_file(path);
    const std::string name = path.filename().string();
    REQUIRE(original.size() > 8);

    // The file itself still reads as an image.
    {
      orvi_context* ctx = orvi_context_alloc();
      INFO(name);
      CHECK(
          orvi_context_read_from_memory_without_copy(ctx, original.data(), original.size(), nullptr)
              .code == orvi_error_Ok);
      orvi_context_free(ctx);
    }

    std::vector<BoxSpan> boxes;
    find_boxes(original, 0, original.size(), &boxes);

    // Cut at each box boundary, and inside each header.
    for (const BoxSpan& box : boxes) {
      for (size_t cut : {box.start, box.start + 4, box.start + box.size}) {
        if (cut >= original.size()) continue;
        run(name + " cut at " + std::to_string(cut),
            Bytes(original.begin(), original.begin() + cut));
        mutants++;
      }
    }

    // Box sizes that are too small, too large, or special.
    for (const BoxSpan& box : boxes) {
      if (be32(original, box.size_at) == 1) continue;  // large size form
      const uint32_t size = be32(original, box.size_at);
      for (uint32_t wrong : {0u, 1u, 7u, 8u, size - 1, size + 1, size * 2, 0xFFFFFFFFu}) {
        Bytes mutant = original;
        put_be32(mutant, box.size_at, wrong);
        run(name + " box at " + std::to_string(box.start) + " of size " + std::to_string(wrong),
            mutant);
        mutants++;
      }
    }

    // Random bit flips: 1 to 8 a mutant, anywhere in the file.
    std::uniform_int_distribution<size_t> position(0, original.size() * 8 - 1);
    std::uniform_int_distribution<int> flips(1, 8);
    for (int m = 0; m < kBitFlipMutants; m++) {
      Bytes mutant = original;
      const int n = flips(random);
      for (int i = 0; i < n; i++) {
        const size_t bit = position(random);
        mutant[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
      }
      run(name + " flips #" + std::to_string(m), mutant);
      mutants++;
    }
  }
  std::fprintf(stderr, "%zu mutants of %zu files\n", mutants, files.size());
  CHECK(mutants > files.size() * 100);
}
