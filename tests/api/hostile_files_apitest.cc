// Hostile files through the public interface: inputs that are not regular
// files, damaged properties, and small files that claim far more memory than
// they hold.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <catch2/catch_test_macros.hpp>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "api/api_test_util.h"
#include "support/bombs.h"
#include "support/memory_probe.h"
#include "support/unci_builder.h"

using namespace api_test;
namespace ub = unci_builder;

namespace {

// Damages bytes of small, well-formed uncompressed files, or names odd paths on disk, and checks
// which error the public calls give. The damaged files start from one 4 x 2 header and its data,
// so a failure comes from the field that was overwritten. Reading and decoding are judged apart,
// since a bad property must surface only in the second. The brotli test decodes in a child
// process, which lets the memory peak of that one decode be measured.
constexpr uint64_t MiB = 1024 * 1024;

// The context gets a pointer into the vector, so the vector must outlive it unchanged; both
// callers create theirs before the context.
orvi_error read_memory(orvi_context* ctx, const std::vector<uint8_t>& bytes) {
  return orvi_context_read_from_memory_without_copy(ctx, bytes.data(), bytes.size(), nullptr);
}

// The header of a 4 x 2 RGB image in component interleave, and its data.
ub::Header rgb_header() { return ub::header(4, 2, {4, 5, 6}); }
std::vector<uint8_t> rgb_data() { return std::vector<uint8_t>(4 * 2 * 3, 9); }

// The file with the uncC property patched by `patch`.
template <typename Patch>
std::vector<uint8_t> file_with_patched_uncC(Patch patch,
                                            const std::vector<std::vector<uint8_t>>& extra = {}) {
  // The same header is serialized twice, once inside the file and once alone, so the lone box
  // serves as the search key for its place in the file.
  auto h = rgb_header();
  std::vector<uint8_t> file = ub::file(h, rgb_data(), extra);
  const std::vector<uint8_t> box = ub::uncC(h);
  std::vector<uint8_t> patched = box;
  patch(patched);
  auto at = std::search(file.begin(), file.end(), box.begin(), box.end());
  REQUIRE(at != file.end());
  // A patch may change bytes but not the length: a longer box would run over what follows it.
  std::copy(patched.begin(), patched.end(), at);
  return file;
}

// Writes big-endian: 1000000 becomes 00 0F 42 40. Four bytes must exist from `at` on.
void put32_at(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; i++) b[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

}  // namespace

TEST_CASE("inputs that are not regular files are refused before anything is read") {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("orvi_hostile_" + std::to_string(getpid()));
  fs::create_directories(dir);
  const fs::path fifo = dir / "fifo";
  // Opening a FIFO to read blocks until a writer appears, and none does here, so a library that
  // opened it first would hang the test.
  REQUIRE(mkfifo(fifo.c_str(), 0600) == 0);

  for (const std::string& path : {dir.string(), fifo.string(), std::string("/dev/zero")}) {
    INFO(path);
    auto ctx = new_context();
    orvi_error err = orvi_context_read_from_file(ctx.get(), path.c_str(), nullptr);
    CHECK(err.code == orvi_error_Invalid_input);
    CHECK(std::string(err.message).find("is not a regular file") != std::string::npos);
  }
  fs::remove_all(dir);
}

TEST_CASE("a property that fails to parse is invalid input when the item is decoded") {
  auto icef_more_units_than_held = ub::icef({{0, 24}}, 0, 4);
  // The count now claims a million units while the box still holds one.
  put32_at(icef_more_units_than_held, 13, 1000000);

  struct Case {
    const char* name;
    std::vector<uint8_t> file;
  };
  const Case cases[] = {
      {"uncC with a huge component count",
       file_with_patched_uncC([](std::vector<uint8_t>& b) { put32_at(b, 16, 0xFFFFFFF0u); })},
      {"uncC with a tile count that wraps", file_with_patched_uncC([](std::vector<uint8_t>& b) {
         // The value wraps to 0 when one is added in 32 bits.
         put32_at(b, b.size() - 8, 0xFFFFFFFFu);
       })},
      {"icef with more units than the box holds",
       ub::file(rgb_header(), rgb_data(), {ub::cmpC("zlib", 1), icef_more_units_than_held})},
  };
  for (const Case& c : cases) {
    INFO(c.name);
    auto ctx = new_context();
    // The file stays readable; the item is not decodable.
    REQUIRE(read_memory(ctx.get(), c.file).code == orvi_error_Ok);
    orvi_image_handle* h = nullptr;
    orvi_error err = orvi_context_get_primary_image_handle(ctx.get(), &h);
    // Owned before the error is looked at, so no path leaks it.
    HandlePtr handle(h);
    orvi_image* img = nullptr;
    if (err.code == orvi_error_Ok) {
      err = orvi_decode_image(handle.get(), &img, orvi_colorspace_undefined, orvi_chroma_undefined,
                              nullptr);
    }
    ImagePtr image(img);
    INFO(err.message);
    CHECK(err.code == orvi_error_Invalid_input);
    // Damage must not be reported as a property the library merely lacks support for.
    CHECK(err.subcode != orvi_suberror_Unsupported_essential_property);
  }
}

TEST_CASE("a brotli bomb decodes within the image and one decompressed unit") {
  if (!memory_probe::available()) SKIP("peak memory is not measurable under the sanitizers");
  // 8192 x 8192 RGB: 192 MiB of planes from about 50 KB of file.
  constexpr uint32_t kSide = 8192;
  constexpr uint64_t kImage = uint64_t{kSide} * kSide * 3;
  const auto file = bombs::unci_brotli_rgb(kSide, kSide);
  REQUIRE(file.size() < 100 * 1024);

  // The child reports through its exit code, one number for each failing step, and the parent
  // asserts on it.
  auto run = memory_probe::run_in_child([&] {
    auto ctx = new_context();
    if (read_memory(ctx.get(), file).code != orvi_error_Ok) return 2;
    orvi_image_handle* h = nullptr;
    if (orvi_context_get_primary_image_handle(ctx.get(), &h).code != orvi_error_Ok) return 3;
    HandlePtr handle(h);
    orvi_image* img = nullptr;
    orvi_error err = orvi_decode_image(handle.get(), &img, orvi_colorspace_undefined,
                                       orvi_chroma_undefined, nullptr);
    ImagePtr image(img);
    if (err.code != orvi_error_Ok) return 4;
    size_t stride = 0;
    const uint8_t* plane = orvi_image_get_plane_readonly2(img, orvi_channel_R, &stride);
    if (!plane || plane[stride * (kSide - 1) + kSide - 1] != 0) return 5;
    return 0;
  });
  REQUIRE(run.ran);
  REQUIRE(run.exit_code == 0);
  // The bound below is 2 * 192 + 48 = 432 MiB; one more buffer of 192 MiB would reach 576.
  INFO("peak growth " << run.growth() / MiB << " MiB for an image of " << kImage / MiB << " MiB");
  // The image's planes and one decompressed copy of the item, with some room
  // for the library itself; a second copy of the stream would not fit.
  CHECK(run.growth() <= 2 * kImage + 48 * MiB);
}
