// The 'unci' image item, reading side: what it reports to the core, loading,
// tiling and decoding through the context.
#include <zlib.h>

#include <catch2/catch_test_macros.hpp>

#include "codecs/uncompressed/unc_codec.h"
#include "core/context.h"
#include "image-items/unc_image.h"
#include "support/bombs.h"
#include "support/unci_builder.h"

using namespace orvi;

using unci_builder::Bytes;
using unci_builder::Header;

namespace {

// The read itself must succeed, even for a file whose item is unusable: such a problem is kept on
// the item and shows up through get_item_error(). INFO only prints the message if the REQUIRE
// below it fails.
std::unique_ptr<OrviContext> load(const Bytes& bytes) {
  auto ctx = std::make_unique<OrviContext>();
  Error err = ctx->read_from_memory(bytes.data(), bytes.size(), true);
  INFO(err.message);
  REQUIRE_FALSE(err);
  return ctx;
}

// Relies on the builders giving their single item the ID 1. The cast also tests the factory: an
// item of another class gives a null pointer, and REQUIRE ends the test before a caller can
// dereference it.
std::shared_ptr<ImageItem_uncompressed> unci_item(const OrviContext& ctx) {
  auto item = std::dynamic_pointer_cast<ImageItem_uncompressed>(ctx.get_image(1));
  REQUIRE(item);
  return item;
}

}  // namespace

TEST_CASE("unci items are made by the item factory and describe themselves", "[unci][item]") {
  // 24 bytes are exactly 4 x 2 pixels times three components of one byte each.
  auto ctx = load(unci_builder::file(unci_builder::header(4, 2, {4, 5, 6}), Bytes(24, 7)));
  auto item = unci_item(*ctx);
  CHECK(item->get_infe_type() == fourcc("unci"));
  CHECK(item->get_compression_format() == orvi_compression_uncompressed);
  CHECK(item->is_ispe_essential());
  CHECK(item->get_auxC_alpha_channel_type() == nullptr);
  CHECK(item->get_compatible_brand() == 0);
  CHECK_FALSE(item->get_item_error());
  CHECK_FALSE(item->has_coded_alpha_channel());
  CHECK(item->get_luma_bits_per_pixel() == 8);
  // Two levels to check: the result must hold no error, and the pointer inside it can still be
  // null. The cast below covers the second level.
  auto decoder = item->get_decoder();
  REQUIRE(decoder);
  CHECK(std::dynamic_pointer_cast<Decoder_unci>(*decoder));

  orvi_decoding_options options{};
  auto whole =
      ctx->decode_image(1, orvi_colorspace_undefined, orvi_chroma_undefined, options, false, 0, 0);
  REQUIRE(whole);
  CHECK((*whole)->get_colorspace() == orvi_colorspace_RGB);
  CHECK((*whole)->get_width() == 4);
}

TEST_CASE("an item without uncC cannot be loaded", "[unci][item]") {
  heif_builder::File f;
  f.properties.push_back(heif_builder::ispe(2, 2));
  f.properties.push_back(unci_builder::cmpd({0}));
  heif_builder::Item item;
  // The numbers are positions in f.properties counted from 1, so 1 is the ispe box and 2 the cmpd
  // box.
  item.properties = {{1, true}, {2, true}};
  item.data = Bytes(4, 0);
  f.items.push_back(item);
  auto ctx = load(heif_builder::build(f));

  auto unci = unci_item(*ctx);
  Error err = unci->get_item_error();
  CHECK(err.error_code == orvi_error_Invalid_input);
  CHECK(err.message == "No 'uncC' box found.");
  auto decoder = unci->get_decoder();
  REQUIRE(decoder);
  // A missing uncC is not an error of get_decoder() itself: the result is good but holds a null
  // pointer, so callers have to test both.
  CHECK_FALSE(*decoder);
  orvi_decoding_options options{};
  // Decoding through the context must give the item's own message, not a general one.
  CHECK(ctx->decode_image(1, orvi_colorspace_undefined, orvi_chroma_undefined, options, false, 0, 0)
            .error()
            .message == "No 'uncC' box found.");
}

TEST_CASE("tile size and tiling come from ispe and the first uncC", "[unci][item]") {
  Header h = unci_builder::header(1024, 768, {0});
  h.tile_cols = 4;
  h.tile_rows = 4;
  Header second = h;
  // The two boxes differ only in their column count, so the width tells which one was used: 1024 /
  // 4 = 256 from the first, 1024 / 2 = 512 from the second.
  second.tile_cols = 2;
  // The sample data can stay empty because nothing is decoded here; the sizes come from the boxes
  // alone.
  auto ctx = load(unci_builder::file(h, Bytes{}, {unci_builder::uncC(second)}));
  auto item = unci_item(*ctx);

  uint32_t tw = 0, th = 0;
  item->get_tile_size(tw, th);
  CHECK(tw == 256);
  CHECK(th == 192);
  orvi_image_tiling t = item->get_orvi_image_tiling();
  CHECK(t.num_columns == 4);
  CHECK(t.num_rows == 4);
  CHECK(t.tile_width == 256);
  CHECK(t.tile_height == 192);
  CHECK(t.image_width == 1024);
  CHECK(t.image_height == 768);
  CHECK(t.left_offset == 0);
  CHECK(t.top_offset == 0);

  // The tile width rounds down (such a grid is refused when decoding).
  Header odd = unci_builder::header(30, 4, {0});
  // 30 / 4 leaves a remainder of 2, so the width is 7. The height stays 4 because the rows are not
  // divided.
  odd.tile_cols = 4;
  auto odd_ctx = load(unci_builder::file(odd, Bytes{}));
  unci_item(*odd_ctx)->get_tile_size(tw, th);
  CHECK(tw == 7);
  CHECK(th == 4);
}

TEST_CASE("an item without ispe or uncC has no tiling", "[unci][item]") {
  OrviContext ctx;
  ctx.reset_to_empty_heif();
  ImageItem_uncompressed item(&ctx);
  // Starting from 1 shows that get_tile_size() really writes zeros instead of leaving its
  // arguments untouched.
  uint32_t tw = 1, th = 1;
  item.get_tile_size(tw, th);
  CHECK(tw == 0);
  CHECK(th == 0);
  orvi_image_tiling t = item.get_orvi_image_tiling();
  CHECK(t.num_columns == 0);
  CHECK(t.image_width == 0);
}

TEST_CASE("an item made for writing answers alpha from its own boxes", "[unci][item]") {
  OrviContext ctx;
  ctx.reset_to_empty_heif();
  for (bool alpha : {true, false}) {
    INFO(alpha);
    ImageItem_uncompressed item(&ctx);
    auto cmpd = std::make_shared<Box_cmpd>();
    auto uncC = std::make_shared<Box_uncC>();
    std::vector<uint16_t> types = {4, 5, 6};
    // The extra component of type 7 is the only difference between the two passes, so it alone
    // decides the alpha answers.
    if (alpha) types.push_back(7);
    for (size_t i = 0; i < types.size(); i++) {
      cmpd->add_component(Box_cmpd::Component{types[i], {}});
      uncC->add_component(Box_uncC::Component{static_cast<uint16_t>(i), 8, 0, 0});
    }
    // The boxes are handed straight to the item and no file is read. That is enough for the alpha
    // queries, but get_decoder() still yields a null pointer.
    item.set_properties({cmpd, uncC});
    CHECK(item.has_coded_alpha_channel() == alpha);
    CHECK(item.has_alpha_channel() == alpha);
    auto decoder = item.get_decoder();
    REQUIRE(decoder);
    CHECK_FALSE(*decoder);
  }
}

TEST_CASE("the item decodes one tile or the whole image, whatever the options", "[unci][item]") {
  Header h = unci_builder::header(4, 2, {0});
  h.tile_cols = 2;
  // Samples are stored tile by tile: the left 2 x 2 tile holds 1 2 / 3 4 and the right one 5 6 / 7
  // 8. The whole image therefore reads 1 2 5 6 / 3 4 7 8, which is why y[2] is 5 rather than 3.
  auto ctx = load(unci_builder::file(h, Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
  auto item = unci_item(*ctx);

  orvi_decoding_options plain{};
  orvi_decoding_options other{};
  other.ignore_transformations = 1;
  other.convert_hdr_to_8bit = 1;
  for (const auto* options : {&plain, &other}) {
    auto whole = item->decode_compressed_image(*options, false, 0, 0);
    REQUIRE(whole);
    size_t stride;
    const uint8_t* y = (*whole)->get_plane(orvi_channel_Y, &stride);
    CHECK(y[0] == 1);
    CHECK(y[2] == 5);
    // Rows are stepped by the returned stride, which may be larger than the image width.
    CHECK(y[stride + 3] == 8);

    auto tile = item->decode_compressed_image(*options, true, 1, 0);
    REQUIRE(tile);
    CHECK((*tile)->get_width() == 2);
    const uint8_t* t = (*tile)->get_plane(orvi_channel_Y, &stride);
    CHECK(t[0] == 5);
    CHECK(t[stride + 1] == 8);

    // Valid columns are 0 and 1, so 2 is the first one outside the grid.
    auto outside = item->decode_compressed_image(*options, true, 2, 0);
    CHECK(outside.error().error_code == orvi_error_Usage_error);
  }
}

TEST_CASE("tiles of an item compressed as one stream are decompressed once per item",
          "[unci][item]") {
  // Mono 8-bit 8 x 6 in 4 x 3 tiles of 2 x 2, zlib over the whole item.
  Header h = unci_builder::header(8, 6, {0});
  h.tile_cols = 4;
  h.tile_rows = 3;
  Bytes samples(48);
  // The largest value is 47 * 5 + 1 = 236, so nothing wraps and all 48 samples differ. A tile read
  // from the wrong offset cannot match by accident.
  for (size_t i = 0; i < samples.size(); i++) samples[i] = static_cast<uint8_t>(i * 5 + 1);
  // size goes into compress2 as the room available and comes back as the bytes written, so the
  // buffer has to be trimmed afterwards.
  uLongf size = compressBound(samples.size());
  Bytes zipped(size);
  REQUIRE(compress2(zipped.data(), &size, samples.data(), samples.size(), 9) == Z_OK);
  zipped.resize(size);
  auto ctx = load(unci_builder::file(h, zipped, {unci_builder::cmpC("zlib", 0)}));
  auto item = unci_item(*ctx);
  const orvi_decoding_options options{};

  // A whole-image decode keeps nothing beyond its image.
  REQUIRE(item->decode_compressed_image(options, false, 0, 0));
  // This must be checked before the tile loop, which fills the cache.
  CHECK(item->get_data_cache().get_fill_count() == 0);

  for (uint32_t row = 0; row < 3; row++) {
    for (uint32_t column = 0; column < 4; column++) {
      INFO("tile " << column << ", " << row);
      auto tile = item->decode_compressed_image(options, true, column, row);
      REQUIRE(tile);
      size_t stride;
      const uint8_t* y = (*tile)->get_plane(orvi_channel_Y, &stride);
      // Each tile takes 4 bytes, so column 1 of row 2 starts at (2 * 4 + 1) * 4 = 36.
      const size_t first = (row * 4 + column) * 4;  // stored tile by tile
      CHECK(y[0] == samples[first]);
      CHECK(y[1] == samples[first + 1]);
      CHECK(y[stride] == samples[first + 2]);
      CHECK(y[stride + 1] == samples[first + 3]);
    }
  }
  // Twelve tiles were decoded but the stream was unpacked once: the first tile fills the item's
  // cache and the others read from it.
  CHECK(item->get_data_cache().get_fill_count() == 1);
}

TEST_CASE(
    "a million-tile item compressed as one stream decodes tile by tile without "
    "decompressing it again",
    "[unci][item]") {
  // 1024 x 1024 RGB in tiles of 1 x 1 (3 MiB of samples, some KB of file).
  auto ctx = load(bombs::unci_zlib_tiles_1x1(1024, 1024));
  auto item = unci_item(*ctx);
  const orvi_decoding_options options{};
  for (uint32_t i = 0; i < 200; i++) {
    // Both factors are odd, hence coprime to 1024, so the 200 tiles are all different and jump
    // around the grid. For i = 28 the column is 1036 % 1024 = 12 and the row 2548 % 1024 = 500.
    auto tile = item->decode_compressed_image(options, true, (i * 37) % 1024, (i * 91) % 1024);
    REQUIRE(tile);
    CHECK((*tile)->get_width() == 1);
  }
  // The count stays at 1 only because every decode goes through the same item, which owns the
  // cache.
  CHECK(item->get_data_cache().get_fill_count() == 1);
}
