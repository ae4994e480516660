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
#include "support/derived_builder.h"
#include "support/heif_builder.h"
#include "support/memory_probe.h"
#include "support/unci_builder.h"

using namespace api_test;
namespace hb = heif_builder;
namespace ub = unci_builder;

namespace {

// Feeds the library damaged, oversized or wrongly typed input and checks both the error it returns
// and, for the compressed bombs, how much memory it takes to get there. Files are built in memory
// by the support builders, read into a fresh context, and then taken through the primary image
// handle to a decode, a region walk or a metadata query. Reading is expected to succeed for the
// in-memory files; the refusal is looked for in the later calls. Peak memory is measured in a
// child process, whose exit code tells which step failed.
constexpr uint64_t MiB = 1024 * 1024;

// The context is handed the vector's own storage, so the vector has to outlive the context. The
// tests keep to this by declaring the context in an inner scope, after the file.
orvi_error read_memory(orvi_context* ctx, const std::vector<uint8_t>& bytes) {
  return orvi_context_read_from_memory_without_copy(ctx, bytes.data(), bytes.size(), nullptr);
}

// The header of a 4 x 2 RGB image in component interleave, and its data.
ub::Header rgb_header() { return ub::header(4, 2, {4, 5, 6}); }
// 4 * 2 pixels of three one-byte components make 24 bytes, the length that the icef case below
// gives its single unit.
std::vector<uint8_t> rgb_data() { return std::vector<uint8_t>(4 * 2 * 3, 9); }

// The file with the uncC property patched by `patch`.
template <typename Patch>
std::vector<uint8_t> file_with_patched_uncC(Patch patch,
                                            const std::vector<std::vector<uint8_t>>& extra = {}) {
  // The box is built a second time from the same header, so its bytes are identical to those
  // inside the file and can be searched for. The patch has to leave the length as it is: the
  // result is copied over the old box in place, and a longer one would run into what follows.
  auto h = rgb_header();
  std::vector<uint8_t> file = ub::file(h, rgb_data(), extra);
  const std::vector<uint8_t> box = ub::uncC(h);
  std::vector<uint8_t> patched = box;
  patch(patched);
  auto at = std::search(file.begin(), file.end(), box.begin(), box.end());
  // Without a match the copy would write at the end of the file, and the test would no longer be
  // about a damaged box.
  REQUIRE(at != file.end());
  std::copy(patched.begin(), patched.end(), at);
  return file;
}

// Writes big-endian, as box fields are stored: 1000000 is 0x000F4240 and becomes 00 0F 42 40.
// There is no bounds check, so at + 4 must not exceed the size.
void put32_at(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; i++) b[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

}  // namespace

// Opening a FIFO without a writer blocks, and /dev/zero has no end, so a library that opened or
// read first would hang here instead of failing a check.
TEST_CASE("inputs that are not regular files are refused before anything is read") {
  namespace fs = std::filesystem;
  // The process id keeps test processes running at the same time out of each other's directory;
  // mkfifo fails on a name that already exists.
  const fs::path dir = fs::temp_directory_path() / ("orvi_hostile_" + std::to_string(getpid()));
  fs::create_directories(dir);
  const fs::path fifo = dir / "fifo";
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
  // The unit count follows the 8-byte box header, 4 bytes of version and flags and one byte of
  // field size codes, hence offset 13. The box still holds a single unit while the count says a
  // million.
  put32_at(icef_more_units_than_held, 13, 1000000);

  struct Case {
    const char* name;
    std::vector<uint8_t> file;
  };
  const Case cases[] = {
      {"uncC with a huge component count",
       file_with_patched_uncC([](std::vector<uint8_t>& b) { put32_at(b, 16, 0xFFFFFFF0u); })},
      {"uncC with a tile count that wraps", file_with_patched_uncC([](std::vector<uint8_t>& b) {
         // The last eight bytes are the tile columns and rows, each stored minus one. 0xFFFFFFFF
         // plus one wraps to 0 in 32 bits.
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
    HandlePtr handle(h);
    orvi_image* img = nullptr;
    // The error may come from getting the handle or from decoding; either is accepted, and the
    // checks below look at whichever came first.
    if (err.code == orvi_error_Ok) {
      err = orvi_decode_image(handle.get(), &img, orvi_colorspace_undefined, orvi_chroma_undefined,
                              nullptr);
    }
    ImagePtr image(img);
    INFO(err.message);
    CHECK(err.code == orvi_error_Invalid_input);
    // A damaged property that the library knows must not be reported as one it does not support.
    CHECK(err.subcode != orvi_suberror_Unsupported_essential_property);
  }
}

TEST_CASE("a brotli bomb decodes within the image and one decompressed unit") {
  if (!memory_probe::available()) SKIP("peak memory is not measurable under the sanitizers");
  // 8192 x 8192 RGB: 192 MiB of planes from about 50 KB of file.
  constexpr uint32_t kSide = 8192;
  constexpr uint64_t kImage = uint64_t{kSide} * kSide * 3;
  const auto file = bombs::unci_brotli_rgb(kSide, kSide);
  // Keeps the case honest: the growth measured below cannot be put down to the size of the input.
  REQUIRE(file.size() < 100 * 1024);

  // Each step returns its own code, 2 to 5, so that a failure in the child can be told apart by
  // the exit code in the parent.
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
    // The last sample of the last row is looked at, so a decode that stopped part way with other
    // values there does not pass.
    if (!plane || plane[stride * (kSide - 1) + kSide - 1] != 0) return 5;
    return 0;
  });
  REQUIRE(run.ran);
  REQUIRE(run.exit_code == 0);
  // The bound below is 2 * 192 + 48 = 432 MiB; the planes and two copies of the stream would take
  // 576 MiB.
  INFO("peak growth " << run.growth() / MiB << " MiB for an image of " << kImage / MiB << " MiB");
  // The image's planes and one decompressed copy of the item, with some room
  // for the library itself; a second copy of the stream would not fit.
  CHECK(run.growth() <= 2 * kImage + 48 * MiB);
}

namespace {

// Reads every region item of the primary image and lists its regions, as
// orvi-info does; the number of items refused and of inline masks listed.
struct RegionWalk {
  int refused = 0;
  int masks = 0;
  // Means something only when refused is above 0.
  orvi_error first_error{};
};

// An early return leaves both counts at 0. The callers expect at least one refused item or one
// mask, so a walk that got nowhere fails their checks.
RegionWalk walk_regions(orvi_context* ctx) {
  RegionWalk walk;
  orvi_image_handle* h = nullptr;
  if (orvi_context_get_primary_image_handle(ctx, &h).code != orvi_error_Ok) return walk;
  HandlePtr handle(h);
  std::vector<orvi_item_id> ids(
      static_cast<size_t>(orvi_image_handle_get_number_of_region_items(h)));
  if (ids.empty()) return walk;
  // Cut down to the number of ids actually written, so that no unfilled entry is looked up.
  ids.resize(static_cast<size_t>(
      orvi_image_handle_get_list_of_region_item_ids(h, ids.data(), static_cast<int>(ids.size()))));
  for (orvi_item_id id : ids) {
    orvi_region_item* item = nullptr;
    orvi_error err = orvi_context_get_region_item(ctx, id, &item);
    if (err.code != orvi_error_Ok) {
      // The old value of the counter is compared, so the error is kept for the first refusal and
      // later ones leave it alone.
      if (walk.refused++ == 0) walk.first_error = err;
      continue;
    }
    std::vector<orvi_region*> regions(
        static_cast<size_t>(orvi_region_item_get_number_of_regions(item)));
    int got = orvi_region_item_get_list_of_regions(item, regions.data(),
                                                   static_cast<int>(regions.size()));
    for (int i = 0; i < got; i++) {
      // The comparison adds 1 for a region with inline mask data and 0 for other regions.
      walk.masks += orvi_region_get_inline_mask_data_len(regions[i]) > 0;
    }
    orvi_region_release_many(regions.data(), got);
    orvi_region_item_release(item);
  }
  return walk;
}

}  // namespace

// Four masks of 128 KiB are exactly 512 KiB, which passes; a limit one byte lower refuses the
// whole item, so no mask is listed. Two items of three masks hold 384 KiB each but 768 KiB
// together, and both are refused, not just the second one read.
TEST_CASE("the inline masks of a region item and of a file are held together to the block limit") {
  struct Case {
    const char* name;
    std::vector<uint8_t> file;
    uint64_t block_limit;
    int refused;
    int masks;
  };
  // Masks of 1024 x 1024 bits: 128 KiB each.
  const Case cases[] = {
      {"four masks within the limit", bombs::region_masks(1, 4, 1024, 1024), 512 * 1024, 0, 4},
      {"four masks one byte past the limit", bombs::region_masks(1, 4, 1024, 1024), 512 * 1024 - 1,
       1, 0},
      {"two items, each within the limit, together past it", bombs::region_masks(2, 3, 1024, 1024),
       512 * 1024, 2, 0},
      {"two items together within the limit", bombs::region_masks(2, 2, 1024, 1024), 512 * 1024, 0,
       4},
  };
  for (const Case& c : cases) {
    INFO(c.name);
    auto ctx = new_context();
    // Starts from the context's current limits, so that the block size is the one value that
    // differs.
    orvi_security_limits limits = *orvi_context_get_security_limits(ctx.get());
    limits.max_memory_block_size = c.block_limit;
    // Set before reading, so the limit already holds while the file is parsed.
    REQUIRE(orvi_context_set_security_limits(ctx.get(), &limits).code == orvi_error_Ok);
    REQUIRE(read_memory(ctx.get(), c.file).code == orvi_error_Ok);
    RegionWalk walk = walk_regions(ctx.get());
    CHECK(walk.refused == c.refused);
    CHECK(walk.masks == c.masks);
    if (walk.refused) CHECK(walk.first_error.subcode == orvi_suberror_Security_limit_exceeded);
  }
}

TEST_CASE("region masks of 16 x 64 MiB in a 1 MB file are refused without being inflated") {
  if (!memory_probe::available()) SKIP("peak memory is not measurable under the sanitizers");
  // 32768 x 16384 bits: 64 MiB a mask.
  const auto bomb = bombs::region_masks(1, 16, 32768, 16384);
  REQUIRE(bomb.size() < 1200 * 1024);
  // Four of them fit the default block limit of 512 MiB together.
  const auto four = bombs::region_masks(1, 4, 32768, 16384);

  // Sixteen masks would come to 1 GiB, twice the default limit, so the one item is refused as a
  // whole.
  auto refused = memory_probe::run_in_child([&] {
    auto ctx = new_context();
    if (read_memory(ctx.get(), bomb).code != orvi_error_Ok) return 2;
    RegionWalk walk = walk_regions(ctx.get());
    return walk.refused == 1 && walk.first_error.subcode == orvi_suberror_Security_limit_exceeded
               ? 0
               : 3;
  });
  REQUIRE(refused.ran);
  REQUIRE(refused.exit_code == 0);
  INFO("refused: peak growth " << refused.growth() / MiB << " MiB");
  // A quarter of a single mask: inflating even one before the refusal would break this bound.
  CHECK(refused.growth() < 16 * MiB);

  auto listed = memory_probe::run_in_child([&] {
    auto ctx = new_context();
    if (read_memory(ctx.get(), four).code != orvi_error_Ok) return 2;
    RegionWalk walk = walk_regions(ctx.get());
    return walk.refused == 0 && walk.masks == 4 ? 0 : 3;
  });
  REQUIRE(listed.ran);
  REQUIRE(listed.exit_code == 0);
  // The bound below is 288 MiB, while a second copy of the masks would bring the total to 512 MiB.
  INFO("listed: peak growth " << listed.growth() / MiB << " MiB");
  // The four masks once; listing them copies none.
  CHECK(listed.growth() < 256 * MiB + 32 * MiB);
}

TEST_CASE("small files of derived images and metadata cost in proportion to what they show") {
  namespace db = derived_builder;
  struct Case {
    const char* name;
    std::vector<uint8_t> file;
    orvi_chroma chroma;      // asked for, RGB when interleaved
    uint32_t width, height;  // of the image shown; 0: the decode is refused
    // Gives the expected sample at a pixel. It is null in the refused cases, which leave the loop
    // before the comparison.
    uint8_t (*sample)(uint32_t x, uint32_t y);
  };
  auto grey77 = [](uint32_t, uint32_t) -> uint8_t { return 77; };
  // The picture of the image beside the metadata bombs.
  auto ramp = [](uint32_t x, uint32_t y) -> uint8_t { return static_cast<uint8_t>(x * 16 + y); };
  const Case cases[] = {
      // 15 x 17 grids three levels deep over 255 distinct grids of 255
      // distinct 1 x 1 leaves: each item decoded once, each pasted where it
      // is placed.
      {"three levels of distinct grids",
       hb::build(db::distinct_grid_tree(15, 17, 3, false, 1, 1, db::grey_unci_leaf)),
       orvi_chroma_undefined, 15 * 15 * 15, 17 * 17 * 17, grey77},
      // 4,000 and 65,535 layers of one 4096 x 4096 image: refused by the
      // layer area.
      {"4,000 layers", hb::build(db::overlay_of_one_layer(4096, 4096, 4000, 64, 64)),
       orvi_chroma_undefined, 0, 0, nullptr},
      {"65,535 layers", hb::build(db::overlay_of_one_layer(4096, 4096, 65535, 64, 64)),
       orvi_chroma_undefined, 0, 0, nullptr},
      // A 16384 x 16384 canvas as interleaved RGB: 768 MiB, above the
      // memory block limit.
      {"a large canvas of one small layer",
       hb::build(db::overlay_of_one_layer(16384, 16384, 1, 8, 0)), orvi_chroma_interleaved_RGB, 0,
       0, nullptr},
      // 400 MiB of XMP: the image decodes, the block cannot be had.
      {"an XMP block that inflates to 400 MiB", bombs::xmp_deflate_zeros(400 * MiB),
       orvi_chroma_undefined, 8, 8, ramp},
  };
  for (const Case& c : cases) {
    INFO(c.name);
    // Holds every case to a small file; the XMP case, for one, claims 400 MiB from less than 420
    // KiB.
    CHECK(c.file.size() < 420 * 1024);
    auto ctx = new_context();
    REQUIRE(read_memory(ctx.get(), c.file).code == orvi_error_Ok);
    orvi_image_handle* h = nullptr;
    // Required even where the decode is to be refused: the cost is judged when pixels are asked
    // for, not when the handle is made.
    REQUIRE(orvi_context_get_primary_image_handle(ctx.get(), &h).code == orvi_error_Ok);
    HandlePtr handle(h);

    // The metadata blocks that the image has cannot be read.
    orvi_item_id ids[4] = {};
    // Files without metadata give no ids, and the loop below does nothing for them.
    const int blocks =
        orvi_image_handle_get_list_of_metadata_block_IDs(handle.get(), nullptr, ids, 4);
    for (int i = 0; i < blocks; i++) {
      CHECK(orvi_image_handle_get_metadata_size(handle.get(), ids[i]) == 0);
      // One byte is enough room because the call is expected to fail before it copies anything
      // out.
      uint8_t byte = 0;
      orvi_error err = orvi_image_handle_get_metadata(handle.get(), ids[i], &byte);
      CHECK(err.subcode == orvi_suberror_Security_limit_exceeded);
    }

    orvi_image* img = nullptr;
    const orvi_colorspace colorspace =
        c.chroma == orvi_chroma_undefined ? orvi_colorspace_undefined : orvi_colorspace_RGB;
    orvi_error err = orvi_decode_image(handle.get(), &img, colorspace, c.chroma, nullptr);
    ImagePtr image(img);
    INFO(err.message);
    // The refusal has to be an allocation error with the limit as its subcode, not invalid input,
    // and must leave no image behind.
    if (c.width == 0) {
      CHECK(err.code == orvi_error_Memory_allocation_error);
      CHECK(err.subcode == orvi_suberror_Security_limit_exceeded);
      CHECK(img == nullptr);
      continue;
    }
    REQUIRE(err.code == orvi_error_Ok);
    // The cases that get this far ask for the image as coded, so there is a Y plane to measure and
    // compare.
    CHECK(orvi_image_get_width(img, orvi_channel_Y) == static_cast<int>(c.width));
    CHECK(orvi_image_get_height(img, orvi_channel_Y) == static_cast<int>(c.height));
    size_t stride = 0;
    const uint8_t* plane = orvi_image_get_plane_readonly2(img, orvi_channel_Y, &stride);
    REQUIRE(plane);
    size_t wrong = 0;
    // Mismatches are counted and checked once, as the grid case alone has 3375 * 4913 samples,
    // over 16 million. Rows are stepped by stride, which may be larger than the width.
    for (uint32_t y = 0; y < c.height; y++) {
      for (uint32_t x = 0; x < c.width; x++) wrong += plane[y * stride + x] != c.sample(x, y);
    }
    CHECK(wrong == 0);
  }
}
