// The decode entry points of the uncompressed codec and the five interleave
// decoders: stored layouts worked out by hand, the generated test files whole
// and tile by tile, the fast row paths against the bit reader, and the
// refusals of what the data or the request cannot give.
#include <catch2/catch_test_macros.hpp>
#include <catch2/generators/catch_generators.hpp>
#include <catch2/generators/catch_generators_range.hpp>

#include <zlib.h>

#include "core/compression.h"
#include "core/security_limits.h"
#include "unci_test_decoding.h"

using namespace orvi;

using namespace unci_test;
using unci_builder::Bytes;
using unci_builder::Header;

namespace {

enum Type : uint16_t {
  // A mono component is decoded into the Y channel, as the expected planes below show.
  kMono = 0,
  kY = 1,
  kCb = 2,
  kCr = 3,
  kR = 4,
  kG = 5,
  kB = 6,
  kA = 7,
  // A padding component takes up room in the stored data but gives no channel in the image.
  kPad = 12
};
enum Mode : uint8_t { kComponent = 0, kPixel = 1, kMixed = 2, kRow = 3, kTileComponent = 4 };

// The expected samples of one channel after decoding. The width and height are those of the plane,
// so for subsampled chroma they are smaller than the image.
struct PlaneExpect {
  orvi_channel channel;
  uint32_t width, height;
  std::vector<uint32_t> samples;  // row by row
};

struct LayoutCase {
  const char* name;
  Header header;
  Bytes data;
  std::vector<PlaneExpect> planes;
};

// The header is taken by value and returned changed, so a case can be written as one expression.
// change is a plain function pointer, so the lambdas passed in must not capture anything.
Header with(Header h, void (*change)(Header&)) {
  change(h);
  return h;
}

// The value is not zero, so a padding byte taken for a sample shows up as a wrong value instead of
// passing for an empty one.
constexpr uint8_t P = 0xEE;  // padding

std::vector<LayoutCase> layout_cases() {
  using unci_builder::header;
  // In the packed 7-bit case FE 02 A8 splits into 1111111, 0000000 and 1010101, that is 7F, 00 and
  // 55. This uses 21 bits, so the second pixel starts at bit 21, inside the third byte. With
  // pixel_size 3 it starts at byte 3 instead.
  return {
      {"4:2:0 component interleave of odd size rounds chroma up",
       with(header(5, 3, {kY, kCb, kCr}), [](Header& h) { h.sampling = 2; }),
       {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14,
        15, 21, 22, 23, 24, 25, 26, 31, 32, 33, 34, 35, 36},
       {{orvi_channel_Y, 5, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
        {orvi_channel_Cb, 3, 2, {21, 22, 23, 24, 25, 26}},
        {orvi_channel_Cr, 3, 2, {31, 32, 33, 34, 35, 36}}}},
      {"4:2:2 component rows of odd width padded to row_align_size",
       with(header(3, 1, {kY, kCb, kCr}),
            [](Header& h) {
              // The chroma planes are (3 + 1) / 2 = 2 samples wide, so Cb and Cr store two bytes
              // each for the three of Y.
              h.sampling = 1;
              // Only the Y row of three bytes needs a padding byte to reach a multiple of 2; the
              // chroma rows of two already fit.
              h.row_align = 2;
            }),
       {1, 2, 3, P, 4, 5, 6, 7},
       {{orvi_channel_Y, 3, 1, {1, 2, 3}},
        {orvi_channel_Cb, 2, 1, {4, 5}},
        {orvi_channel_Cr, 2, 1, {6, 7}}}},
      {"packed 7-bit pixels share bytes",
       header(2, 1, {kR, kG, kB}, 7, kPixel),
       {0xFE, 0x02, 0xA8, 0x18, 0x0A, 0x80},
       {{orvi_channel_R, 2, 1, {0x7F, 0x01}},
        {orvi_channel_G, 2, 1, {0x00, 0x40}},
        {orvi_channel_B, 2, 1, {0x55, 0x2A}}}},
      {"packed 7-bit pixels padded to pixel_size from the next byte boundary",
       with(header(2, 1, {kR, kG, kB}, 7, kPixel), [](Header& h) { h.pixel_size = 3; }),
       {0xFE, 0x02, 0xA8, 0x03, 0x01, 0x50},
       {{orvi_channel_R, 2, 1, {0x7F, 0x01}},
        {orvi_channel_G, 2, 1, {0x00, 0x40}},
        {orvi_channel_B, 2, 1, {0x55, 0x2A}}}},
      {"8-bit pixels padded to pixel_size",
       with(header(2, 1, {kR, kG, kB}, 8, kPixel), [](Header& h) { h.pixel_size = 5; }),
       {10, 20, 30, P, P, 11, 21, 31, P, P},
       {{orvi_channel_R, 2, 1, {10, 11}},
        {orvi_channel_G, 2, 1, {20, 21}},
        {orvi_channel_B, 2, 1, {30, 31}}}},
      {"a padded component in a pixel is read over",
       header(2, 1, {kR, kG, kPad, kB}, 8, kPixel),
       {1, 2, 99, 3, 4, 5, 99, 6},
       {{orvi_channel_R, 2, 1, {1, 4}},
        {orvi_channel_G, 2, 1, {2, 5}},
        {orvi_channel_B, 2, 1, {3, 6}}}},
      {"row interleave with row_align_size",
       with(header(3, 2, {kR, kG, kB}, 8, kRow), [](Header& h) { h.row_align = 4; }),
       {1, 2, 3, P, 4, 5, 6, P, 7, 8, 9, P, 11, 12, 13, P, 14, 15, 16, P, 17, 18, 19, P},
       {{orvi_channel_R, 3, 2, {1, 2, 3, 11, 12, 13}},
        {orvi_channel_G, 3, 2, {4, 5, 6, 14, 15, 16}},
        {orvi_channel_B, 3, 2, {7, 8, 9, 17, 18, 19}}}},
      {"tile-component blocks with tile_align_size",
       with(header(4, 1, {kR, kG, kB}, 8, kTileComponent),
            [](Header& h) {
              // Two columns make tiles of 2 x 1. The data holds both tiles of R first, then both
              // of G, then both of B.
              h.tile_cols = 2;
              // The alignment applies to each block of one component in one tile: two bytes are
              // padded to three, six times over.
              h.tile_align = 3;
            }),
       {1, 2, P, 3, 4, P, 5, 6, P, 7, 8, P, 9, 10, P, 11, 12, P},
       {{orvi_channel_R, 4, 1, {1, 2, 3, 4}},
        {orvi_channel_G, 4, 1, {5, 6, 7, 8}},
        {orvi_channel_B, 4, 1, {9, 10, 11, 12}}}},
      {"tiles of component interleave with tile_align_size",
       with(header(2, 2, {kMono}),
            [](Header& h) {
              // Two tile rows make tiles of 2 x 1, so each tile holds one row of the image.
              h.tile_rows = 2;
              // The two bytes of each tile are padded to four, and the second tile starts at byte
              // 4.
              h.tile_align = 4;
            }),
       {1, 2, P, P, 3, 4, P, P},
       {{orvi_channel_Y, 2, 2, {1, 2, 3, 4}}}},
      {"mixed 4:2:0 pairs start with the chroma component that comes first",
       with(header(2, 2, {kY, kCr, kCb}, 8, kMixed), [](Header& h) { h.sampling = 2; }),
       {1, 2, 3, 4, 50, 60},
       {{orvi_channel_Y, 2, 2, {1, 2, 3, 4}},
        {orvi_channel_Cr, 1, 1, {50}},
        {orvi_channel_Cb, 1, 1, {60}}}},
      {"mixed 4:2:2 with 16-bit pairs",
       with(header(2, 1, {kY, kCb, kCr}, 16, kMixed), [](Header& h) { h.sampling = 1; }),
       {0x01, 0x02, 0x03, 0x04, 0xAA, 0xBB, 0xCC, 0xDD},
       {{orvi_channel_Y, 2, 1, {0x0102, 0x0304}},
        {orvi_channel_Cb, 1, 1, {0xAABB}},
        {orvi_channel_Cr, 1, 1, {0xCCDD}}}},
      {"16-bit samples are big-endian",
       header(2, 1, {kMono}, 16),
       {0x12, 0x34, 0xAB, 0xCD},
       {{orvi_channel_Y, 2, 1, {0x1234, 0xABCD}}}},
      {"16-bit pixels of three components",
       header(1, 2, {kR, kG, kB}, 16, kPixel),
       {0, 1, 0, 2, 0, 3, 0xFF, 0xFE, 0x80, 0x00, 0x12, 0x34},
       {{orvi_channel_R, 1, 2, {1, 0xFFFE}},
        {orvi_channel_G, 1, 2, {2, 0x8000}},
        {orvi_channel_B, 1, 2, {3, 0x1234}}}},
      {"12-bit packed samples",
       header(2, 1, {kMono}, 12),
       {0xAB, 0xC1, 0x23},
       {{orvi_channel_Y, 2, 1, {0xABC, 0x123}}}},
      {"10-bit samples in two-byte slots, padding in front",
       with(header(2, 1, {kMono}, 10), [](Header& h) { h.components[0].align = 2; }),
       {0xFF, 0xFF, 0xFD, 0x55},
       {{orvi_channel_Y, 2, 1, {0x3FF, 0x155}}}},
      {"an 8-bit sample in a two-byte slot",
       with(header(2, 1, {kMono}, 8, kPixel), [](Header& h) { h.components[0].align = 2; }),
       {P, 7, P, 9},
       {{orvi_channel_Y, 2, 1, {7, 9}}}},
  };
}

}  // namespace

TEST_CASE("stored layouts decode to the samples worked out by hand", "[unci][decode]") {
  for (const auto& c : layout_cases()) {
    INFO(c.name);
    auto ctx = load(unci_builder::file(c.header, c.data));
    // Each layout is decoded three times: by the public entry point, then with the fast row paths
    // switched on, then with them switched off. All three must give the same samples.
    for (int path = 0; path < 3; path++) {
      INFO((path == 0 ? "entry point" : path == 1 ? "fast rows" : "bit reader"));
      std::shared_ptr<OrviPixelImage> img;
      if (path == 0) {
        img = decode_whole(*ctx);
      } else {
        auto r = decode_with_paths(*ctx, path == 1);
        INFO(r.error().message);
        REQUIRE(r);
        img = *r;
      }
      // This catches an extra channel as well, such as one made for a padding component, which the
      // loop over the expected planes would not see.
      CHECK(img->get_channel_set().size() == c.planes.size());
      for (const auto& plane : c.planes) {
        INFO("channel " << plane.channel);
        // The size is required, not just checked, since the loops below read as many samples as
        // the expected plane has.
        REQUIRE(img->get_width(plane.channel) == plane.width);
        REQUIRE(img->get_height(plane.channel) == plane.height);
        // The samples are gathered first and compared in one go, so a failure prints the whole
        // plane instead of one value.
        std::vector<uint32_t> got;
        for (uint32_t y = 0; y < plane.height; y++) {
          for (uint32_t x = 0; x < plane.width; x++)
            got.push_back(sample(*img, plane.channel, x, y));
        }
        CHECK(got == plane.samples);
      }
    }
  }
}

TEST_CASE("every generated file decodes alike whole and tile by tile", "[unci][decode][files]") {
  // GENERATE runs the test body again for each file, so nothing carries over from one file to the
  // next.
  const std::string name = GENERATE(from_range(generated_files()));
  INFO(name);
  auto ctx = load_file(name);
  auto whole = decode_whole(*ctx);

  auto p = properties_of(*ctx);
  const uint32_t cols = p.uncC->get_number_of_tile_columns();
  const uint32_t rows = p.uncC->get_number_of_tile_rows();
  // The image size is taken to be a whole multiple of the tile size, so the division leaves no
  // remainder.
  const uint32_t tw = p.ispe->get_width() / cols, th = p.ispe->get_height() / rows;
  for (uint32_t r = 0; r < rows; r++) {
    for (uint32_t c = 0; c < cols; c++) {
      INFO("tile " << c << ", " << r);
      std::shared_ptr<OrviPixelImage> tile;
      // The column comes before the row in this call, and both count from 0.
      Error err = UncompressedImageCodec::decode_uncompressed_image_tile(ctx.get(), 1, tile, c, r);
      INFO(err.message);
      REQUIRE_FALSE(err);
      REQUIRE(tile->get_width() == tw);
      REQUIRE(tile->get_height() == th);
      CHECK(tile->get_channel_set() == whole->get_channel_set());
      // The tile image starts at its own (0, 0), so the comparison gets the place of that corner
      // in the whole image. Tile (1, 0) of a grid with 32-wide tiles is compared from x = 32.
      require_same_samples(*whole, *tile, c * tw, r * th, true);
    }
  }
}

TEST_CASE("the fast row paths and the bit reader give the same samples", "[unci][decode][files]") {
  const std::string name = GENERATE(from_range(generated_files()));
  INFO(name);
  auto ctx = load_file(name);
  auto fast = decode_with_paths(*ctx, true);
  auto bits = decode_with_paths(*ctx, false);
  REQUIRE(fast);
  REQUIRE(bits);
  CHECK((*fast)->get_channel_set() == (*bits)->get_channel_set());
  // Both images cover the whole picture, so they are compared without an offset. This shows that
  // the two ways agree, not that either is right; the layouts worked out by hand cover that.
  require_same_samples(**fast, **bits, 0, 0, false);
}

TEST_CASE("the fast row paths agree with the bit reader on random samples", "[unci][decode]") {
  // Every whole-byte shape the fast paths take, over random bytes.
  struct Shape {
    const char* name;
    Header header;
  };
  using unci_builder::header;
  // A width of 37 is no multiple of 4, 8 or 16, so a loop that works in blocks also has to handle
  // a remainder. Packed rows end inside a byte as well: 37 samples of 10 bits are 370 bits, stored
  // in 47 bytes.
  const Shape shapes[] = {
      {"8-bit component rows", header(37, 5, {kR, kG, kB})},
      {"16-bit component rows", header(37, 5, {kR, kG, kB}, 16)},
      {"8-bit pixels of 3", header(37, 5, {kR, kG, kB}, 8, kPixel)},
      {"8-bit pixels of 4", header(37, 5, {kR, kG, kB, kA}, 8, kPixel)},
      {"16-bit pixels of 4", header(37, 5, {kR, kG, kB, kA}, 16, kPixel)},
      {"16-bit pixels of 3", header(37, 5, {kR, kG, kB}, 16, kPixel)},
      {"8-bit pixels of 3, 5 wide", header(5, 3, {kR, kG, kB}, 8, kPixel)},
      {"8-bit pixels of 3, 16 wide", header(16, 3, {kR, kG, kB}, 8, kPixel)},
      {"8-bit pixels with a padded slot", header(37, 5, {kR, kPad, kG, kB}, 8, kPixel)},
      {"8-bit pixels with pixel_size",
       with(header(37, 5, {kR, kG, kB}, 8, kPixel), [](Header& h) { h.pixel_size = 7; })},
      {"mono pixels", header(37, 5, {kMono}, 16, kPixel)},
      {"8-bit mixed pairs",
       with(header(38, 6, {kY, kCb, kCr}, 8, kMixed), [](Header& h) { h.sampling = 2; })},
      {"16-bit mixed pairs",
       with(header(38, 6, {kY, kCr, kCb}, 16, kMixed), [](Header& h) { h.sampling = 1; })},
      {"8-bit rows",
       with(header(37, 5, {kR, kG, kB}, 8, kRow), [](Header& h) { h.row_align = 8; })},
      {"16-bit tile-component", with(header(36, 6, {kR, kG, kB}, 16, kTileComponent),
                                     [](Header& h) {
                                       // Three columns and two rows split 36 x 6 into tiles of 12
                                       // x 3, each stored as one block per component.
                                       h.tile_cols = 3;
                                       h.tile_rows = 2;
                                     })},
      // Packed samples of 9 to 15 bits, at the edge widths.
      {"10-bit packed rows, 1 wide", header(1, 5, {kR, kG, kB}, 10)},
      {"10-bit packed rows, 3 wide", header(3, 5, {kR, kG, kB}, 10)},
      {"10-bit packed rows, 4 wide", header(4, 5, {kR, kG, kB}, 10)},
      {"10-bit packed rows, 5 wide", header(5, 5, {kR, kG, kB}, 10)},
      {"9-bit packed rows", header(37, 5, {kR, kG, kB}, 9)},
      {"11-bit packed rows", header(37, 5, {kR, kG, kB}, 11)},
      {"12-bit packed rows", header(37, 5, {kR, kG, kB}, 12)},
      {"13-bit packed rows", header(37, 5, {kR, kG, kB}, 13)},
      {"14-bit packed rows", header(37, 5, {kR, kG, kB}, 14)},
      {"15-bit packed rows", header(37, 5, {kR, kG, kB}, 15)},
      {"10-bit packed rows with row_align",
       with(header(37, 5, {kR, kG, kB}, 10), [](Header& h) { h.row_align = 3; })},
      {"10-bit packed pixels of 3, 1 wide", header(1, 5, {kR, kG, kB}, 10, kPixel)},
      {"10-bit packed pixels of 3, 5 wide", header(5, 5, {kR, kG, kB}, 10, kPixel)},
      {"10-bit packed pixels of 3", header(37, 5, {kR, kG, kB}, 10, kPixel)},
      {"12-bit packed pixels of 4", header(37, 5, {kR, kG, kB, kA}, 12, kPixel)},
      {"14-bit packed pixels of 2", header(37, 5, {kMono, kA}, 14, kPixel)},
      {"10-bit packed pixels with a padded slot", header(37, 5, {kR, kPad, kG, kB}, 10, kPixel)},
      {"10-bit packed pixels with pixel_size",
       with(header(37, 5, {kR, kG, kB}, 10, kPixel), [](Header& h) { h.pixel_size = 5; })},
      {"12-bit packed rows in row interleave",
       with(header(37, 5, {kR, kG, kB}, 12, kRow), [](Header& h) { h.row_align = 8; })},
      {"10-bit packed tile-component", with(header(36, 6, {kR, kG, kB}, 10, kTileComponent),
                                            [](Header& h) {
                                              // The tiles are 12 x 3 again, and a row of 12
                                              // samples of 10 bits is 120 bits, exactly 15 bytes.
                                              h.tile_cols = 3;
                                              h.tile_rows = 2;
                                            })},
      {"10-bit packed component tiles", with(header(35, 6, {kR, kG, kB}, 10),
                                             [](Header& h) {
                                               // Seven columns make tiles 5 samples wide. A row is
                                               // 50 bits and is stored in 7 bytes, so each tile row
                                               // ends with six unused bits.
                                               h.tile_cols = 7;
                                               h.tile_rows = 2;
                                             })},
  };
  // The start value is fixed, so a failing shape fails again with the same bytes. The seed runs on
  // from shape to shape, which gives each of them different data.
  uint32_t seed = 12345;
  for (const auto& shape : shapes) {
    INFO(shape.name);
    // This is more than any shape needs: the largest, 16-bit pixels of four components, takes 37 *
    // 5 * 8 = 1480 bytes.
    Bytes data(64 * 1024);
    for (auto& b : data) {
      // The unsigned product wraps around 32 bits by design. The byte is taken from bits 16 to 23,
      // because the low bits of such a generator repeat after a short period.
      seed = seed * 1103515245u + 12345u;
      b = static_cast<uint8_t>(seed >> 16);
    }
    auto ctx = load(unci_builder::file(shape.header, data));
    // The data is larger than the layout; only the layout's bytes are read.
    auto fast = decode_with_paths(*ctx, true);
    auto bits = decode_with_paths(*ctx, false);
    INFO(fast.error().message);
    REQUIRE(fast);
    REQUIRE(bits);
    require_same_samples(**fast, **bits, 0, 0, false);
  }
}

TEST_CASE("plain data is read in place or band by band", "[unci][decode]") {
  // 700 x 400 RGB pixels: about 820 KiB in one tile, many bands when the
  // data is not in one piece.
  Header h = unci_builder::header(700, 400, {kR, kG, kB}, 8, kPixel);
  Bytes data(size_t{700} * 400 * 3);
  // A row is 2100 bytes, so i / 2100 adds the row number. With i * 7 alone, equal columns would
  // differ by 108 per row and repeat every 64 rows. With the row number the step is 109, which
  // repeats only after 256 rows, so a band put in the wrong place shows.
  for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<uint8_t>(i * 7 + i / 2100);

  const std::vector<uint64_t> one_piece;
  // The cuts fall inside pixels: 100001 is 3 * 33333 + 2, in the middle of pixel 433 of row 47.
  // The three sizes add up to the full 840000 bytes.
  const std::vector<uint64_t> three_extents = {100001, 500000, data.size() - 600001};
  for (const auto& extents : {one_piece, three_extents}) {
    INFO(extents.size() << " extents");
    auto ctx = load(unci_builder::file(h, data, {}, extents));
    auto img = decode_whole(*ctx);
    // Row 47 holds the first cut between extents, with x = 350 before it and x = 699 after it. Row
    // 48 is the first to lie wholly behind it.
    for (uint32_t y : {0u, 47u, 48u, 123u, 399u}) {
      for (uint32_t x : {0u, 350u, 699u}) {
        const size_t i = (size_t{y} * 700 + x) * 3;
        CHECK(sample(*img, orvi_channel_R, x, y) == data[i]);
        CHECK(sample(*img, orvi_channel_G, x, y) == data[i + 1]);
        CHECK(sample(*img, orvi_channel_B, x, y) == data[i + 2]);
      }
    }
  }

  // The same data one byte short: an error, not a black last row.
  data.pop_back();
  // The second list is computed after pop_back, so its sizes add up to the shortened data. Both
  // ways of reading have to notice the missing byte.
  for (const auto& extents : {one_piece, std::vector<uint64_t>{1000, data.size() - 1000}}) {
    auto short_ctx = load(unci_builder::file(h, data, {}, extents));
    std::shared_ptr<OrviPixelImage> out;
    require_error(UncompressedImageCodec::decode_uncompressed_image(short_ctx.get(), 1, out),
                  orvi_error_Invalid_input, orvi_suberror_End_of_data);
    // On an error the output pointer stays null, so a caller never gets a partly filled image.
    CHECK_FALSE(out);
  }
}

TEST_CASE("one tile decodes into an image of the tile's size", "[unci][decode][tiles]") {
  // 64 x 32 in 32 x 32 tiles; tile (1, 0) holds the right half.
  Header h = unci_builder::header(64, 32, {kMono});
  // Tile rows stay at one, which gives two tiles of 32 x 32, 1024 bytes each.
  h.tile_cols = 2;
  Bytes data(64 * 32);
  // The values repeat after 251 bytes and not after 256. Byte 1024 therefore holds 20 while byte 0
  // holds 0, and a decode of the wrong tile cannot pass by chance.
  for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<uint8_t>(i % 251);
  auto ctx = load(unci_builder::file(h, data));

  std::shared_ptr<OrviPixelImage> tile;
  REQUIRE_FALSE(UncompressedImageCodec::decode_uncompressed_image_tile(ctx.get(), 1, tile, 1, 0));
  REQUIRE(tile->get_width() == 32);
  REQUIRE(tile->get_height() == 32);
  auto whole = decode_whole(*ctx);
  require_same_samples(*whole, *tile, 32, 0, false);
  // Component interleave: tile 1 is the second 1024 bytes.
  CHECK(sample(*tile, orvi_channel_Y, 0, 0) == data[1024]);
}

TEST_CASE("a tile outside the grid is a usage error", "[unci][decode][tiles]") {
  Header h = unci_builder::header(4, 4, {kMono});
  h.tile_cols = 2;
  h.tile_rows = 2;
  auto ctx = load(unci_builder::file(h, Bytes(16, 1)));

  struct Request {
    uint32_t column, row;
  };
  // These cover the first column and the first row past the grid, both at once, and the largest
  // index there is.
  for (Request r : {Request{2, 0}, Request{0, 2}, Request{5, 7}, Request{UINT32_MAX, 0}}) {
    INFO(r.column << ", " << r.row);
    std::shared_ptr<OrviPixelImage> tile;
    require_error(
        UncompressedImageCodec::decode_uncompressed_image_tile(ctx.get(), 1, tile, r.column, r.row),
        orvi_error_Usage_error, orvi_suberror_Invalid_parameter_value,
        "Tile (" + std::to_string(r.column) + ", " + std::to_string(r.row) +
            ") lies outside the image's grid of 2 x 2 tiles");
    // A refused request leaves the output pointer as it was, here null.
    CHECK_FALSE(tile);

    // The same through the context.
    orvi_decoding_options options{};
    auto decoded = ctx->decode_image(1, orvi_colorspace_undefined, orvi_chroma_undefined, options,
                                     true, r.column, r.row);
    // The same request through the context has to end as a usage error too. Its message is not
    // compared.
    CHECK(decoded.error().error_code == orvi_error_Usage_error);
  }

  std::shared_ptr<OrviPixelImage> last;
  // The last tile of the grid is still accepted, so the check above does not refuse one index too
  // early.
  CHECK_FALSE(UncompressedImageCodec::decode_uncompressed_image_tile(ctx.get(), 1, last, 1, 1));
}

TEST_CASE("tile decoders refuse requests outside the grid and the image", "[unci][decode][tiles]") {
  Header h = unci_builder::header(4, 2, {kMono});
  // The image of 4 x 2 becomes two tiles of 2 x 2. The valid positions are therefore (0, 0) and
  // (2, 0).
  h.tile_cols = 2;
  auto ctx = load(unci_builder::file(h, Bytes(8, 1)));
  auto p = properties_of(*ctx);
  DataExtent extent;
  extent.set_from_image_item(ctx->get_file(), 1);

  auto decoder = make_decoder(p);
  auto image = UncompressedImageCodec::create_image(p.cmpd, p.uncC, 4, 2, nullptr);
  REQUIRE(image);
  // decode_tile writes through the channel list, so the list has to be built for the target image
  // first.
  REQUIRE_FALSE(decoder->buildChannelList(*image));

  // The arguments after the image are the position of the tile, the image size, then the column
  // and row in the grid. Tile (1, 0) placed at (2, 0) is the valid request that the next ones
  // vary.
  CHECK_FALSE(decoder->decode_tile(extent, p, *image, 2, 0, 4, 2, 1, 0));
  // The position is a good one here, but column 2 does not exist in a grid of two columns.
  require_error(decoder->decode_tile(extent, p, *image, 2, 0, 4, 2, 2, 0), orvi_error_Usage_error,
                orvi_suberror_Invalid_parameter_value, "Tile (2, 0) lies outside");
  // The tile index is good here, but x = 4 is already outside an image of width 4.
  require_error(decoder->decode_tile(extent, p, *image, 4, 0, 4, 2, 1, 0), orvi_error_Usage_error,
                orvi_suberror_Invalid_parameter_value, "Tile position (4, 0)");
  // A tile of width 2 would fit at x = 1, but the position is not a multiple of the tile size.
  require_error(decoder->decode_tile(extent, p, *image, 1, 0, 4, 2, 1, 0), orvi_error_Usage_error,
                orvi_suberror_Invalid_parameter_value, "Tile position (1, 0)");

  // Another image than the channel list's.
  auto other = UncompressedImageCodec::create_image(p.cmpd, p.uncC, 4, 2, nullptr);
  REQUIRE(other);
  // The second image has the same size and format, yet the list points at the planes of the first.
  // Without this refusal the samples would end up in an image other than the one passed in.
  require_error(decoder->decode_tile(extent, p, *other, 0, 0, 4, 2, 0, 0), orvi_error_Usage_error,
                orvi_suberror_Unspecified);
}

TEST_CASE("the first failing tile ends the decode", "[unci][decode][tiles]") {
  // 2 x 2 tiles of 2 x 1 bytes; the data ends inside tile (1, 0).
  Header h = unci_builder::header(4, 2, {kMono});
  h.tile_cols = 2;
  h.tile_rows = 2;
  // Tile (0, 0) takes the bytes 1 and 2. Tile (1, 0) needs two bytes and finds only the 3, and
  // nothing is left for the second row of tiles.
  auto ctx = load(unci_builder::file(h, Bytes{1, 2, 3}));
  std::shared_ptr<OrviPixelImage> img;
  require_error(UncompressedImageCodec::decode_uncompressed_image(ctx.get(), 1, img),
                orvi_error_Invalid_input, orvi_suberror_End_of_data);
  CHECK_FALSE(img);

  std::shared_ptr<OrviPixelImage> tile;
  // A single tile needs just its own bytes, so the first one decodes although the item is too
  // short for the whole image.
  CHECK_FALSE(UncompressedImageCodec::decode_uncompressed_image_tile(ctx.get(), 1, tile, 0, 0));
  CHECK(UncompressedImageCodec::decode_uncompressed_image_tile(ctx.get(), 1, tile, 1, 0));
}

TEST_CASE("headers the decoders cannot read are refused before data is read",
          "[unci][decode][refusals]") {
  using unci_builder::header;
  struct Refusal {
    const char* name;
    Header header;
    orvi_error_code code;
    const char* message;
  };
  // The expected messages are beginnings and not always the full text, so the comparison below
  // tests for a prefix.
  const Refusal refusals[] = {
      {"multi-y interleave", header(2, 2, {kR, kG, kB}, 8, 5), orvi_error_Unsupported_feature,
       "Uncompressed interleave_type of 5 is not implemented yet"},
      {"aligned and packed slots in one pixel",
       with(header(2, 2, {kR, kG, kB}, 7, kPixel), [](Header& h) { h.components[1].align = 1; }),
       orvi_error_Unsupported_feature,
       "Uncompressed pixel interleave with aligned and packed components"},
      {"pixels larger than pixel_size",
       with(header(2, 2, {kR, kG, kB}, 8, kPixel), [](Header& h) { h.pixel_size = 2; }),
       orvi_error_Invalid_input, "Uncompressed pixel_size of 2 is smaller than the 3 bytes"},
      {"mixed chroma of 10 bits",
       with(header(2, 2, {kY, kCb, kCr}, 10, kMixed), [](Header& h) { h.sampling = 2; }),
       orvi_error_Unsupported_feature, "Uncompressed mixed interleave requires Cb and Cr"},
      {"mixed chroma of different depths",
       with(header(2, 2, {kY, kCb, kCr}, 8, kMixed),
            [](Header& h) {
              h.sampling = 2;
              // Component 2 is Cr, so Cb keeps 8 bits while Cr gets 16. The two share one block of
              // pairs in this interleave and need the same slot size.
              h.components[2].depth = 16;
            }),
       orvi_error_Unsupported_feature, "Uncompressed mixed interleave requires Cb and Cr"},
      {"odd tile width with 4:2:2 in several tile columns",
       with(header(6, 2, {kY, kCb, kCr}),
            [](Header& h) {
              h.sampling = 1;
              // Tiles of 6 / 2 = 3 samples are odd, so the half-width chroma does not divide
              // evenly between the two columns.
              h.tile_cols = 2;
            }),
       orvi_error_Unsupported_feature, "Subsampled chroma with several tile columns"},
  };
  for (const auto& r : refusals) {
    INFO(r.name);
    // No data at all: a refusal must come before any read.
    auto ctx = load(unci_builder::file(r.header, Bytes{}));
    std::shared_ptr<OrviPixelImage> img;
    Error err = UncompressedImageCodec::decode_uncompressed_image(ctx.get(), 1, img);
    INFO(err.message);
    CHECK(err.error_code == r.code);
    // rfind with a start of 0 can match only at the beginning of the text, so this is a test for a
    // prefix.
    CHECK(err.message.rfind(r.message, 0) == 0);
    std::shared_ptr<OrviPixelImage> tile;
    Error tile_err =
        UncompressedImageCodec::decode_uncompressed_image_tile(ctx.get(), 1, tile, 0, 0);
    // Both entry points have to refuse a header in the same words, so neither of them may skip a
    // check that the other makes.
    CHECK(tile_err.message == err.message);
  }
}

TEST_CASE("tiles that cannot fill the image planes are refused", "[unci][decode][refusals]") {
  // A 4:2:2 image 6 wide in two tile columns of 3: chroma tiles of 2 cannot
  // fill the 3 columns of the chroma plane. The header check refuses such
  // headers; the decoder refuses them on its own as well.
  Header h = unci_builder::header(6, 1, {kY, kCb, kCr});
  h.sampling = 1;
  h.tile_cols = 2;
  auto ctx = load(unci_builder::file(h, Bytes(20, 0)));
  auto p = properties_of(*ctx);
  auto image = UncompressedImageCodec::create_image(p.cmpd, p.uncC, 6, 1, nullptr);
  REQUIRE(image);
  // The plane has 6 / 2 = 3 chroma columns, but each 3-wide tile rounds its share up to 2. Two
  // tiles would bring 4 columns for 3.
  REQUIRE((*image)->get_width(orvi_channel_Cb) == 3);
  auto decoder = make_decoder(p);
  // The decoder is made and asked directly, without the entry point, so this refusal comes from
  // buildChannelList itself.
  require_error(decoder->buildChannelList(*image), orvi_error_Unsupported_feature,
                orvi_suberror_Unsupported_codec_configuration,
                "Uncompressed tiles of 2 x 1 samples do not fill the image plane");
}

TEST_CASE("layout sizes that do not fit 64 bits are refused", "[unci][decode][refusals]") {
  // A grid of 2^32 - 1 x 2^32 - 1 tiles of one pixel, each row padded to
  // 2^32 - 1 bytes: the item would need about 2^96 bytes.
  for (uint8_t mode : {kComponent, kPixel, kMixed, kRow, kTileComponent}) {
    INFO("interleave " << int(mode));
    Header h = unci_builder::header(UINT32_MAX, UINT32_MAX, {kY, kCb, kCr}, 8, mode);
    h.tile_cols = UINT32_MAX;
    h.tile_rows = UINT32_MAX;
    h.row_align = UINT32_MAX;
    h.tile_align = UINT32_MAX;
    // Mixed interleave stores chroma in pairs and is used with subsampled chroma in these tests,
    // so it gets 4:2:0 here.
    if (mode == kMixed) h.sampling = 2;
    orvi_security_limits limits = disabled_security_limits;
    OrviContext ctx;
    // The limits are switched off before the file is read, so the huge size is not turned down by
    // them first and the refusal is left to the size calculation of the decoder.
    ctx.set_security_limits(&limits);
    auto bytes = unci_builder::file(h, Bytes(4, 0));
    REQUIRE_FALSE(ctx.read_from_memory(bytes.data(), bytes.size(), true));
    auto p = properties_of(ctx);
    auto decoder = make_decoder(p);
    // A one-pixel image (for mixed: the tile of 1 x 1 with chroma of 1 x 1).
    auto image = UncompressedImageCodec::create_image(p.cmpd, p.uncC, 1, 1, nullptr);
    REQUIRE(image);
    // The refusal comes while the channel list is built, before a tile is fetched, although the
    // item holds just four bytes.
    require_error(decoder->buildChannelList(*image), orvi_error_Invalid_input,
                  orvi_suberror_Invalid_parameter_value,
                  "Uncompressed image data size does not fit 64 bits");
  }
}

namespace {

Bytes zlib(const Bytes& in) { return compress_zlib(in.data(), in.size()); }

// 4 x 2 mono pixels in 2 x 1 tiles (tile size 4), data 0..7.
Header four_by_two(uint8_t mode = kComponent) {
  Header h = unci_builder::header(4, 2, {kMono}, 8, mode);
  // Two columns and one row of tiles split the 4 x 2 image into tiles of 2 x 2, four bytes each.
  h.tile_cols = 2;
  return h;
}

// The values start at 10 and rise by one, so a value minus 10 is its offset in the decompressed
// data.
const Bytes kEight = {10, 11, 12, 13, 14, 15, 16, 17};

}  // namespace

TEST_CASE("compressed data decodes by stream, by tile unit and by other units",
          "[unci][decode][compressed]") {
  // Component interleave: tile 0 holds 10..13 (rows 0 and 1 of columns
  // 0..1), tile 1 holds 14..17.
  const std::vector<uint32_t> expected = {10, 11, 14, 15, 12, 13, 16, 17};

  struct Variant {
    const char* name;
    Bytes data;
    std::vector<Bytes> boxes;
  };
  // Each tile is compressed as a stream of its own, so it can be decompressed without the other.
  Bytes tile1 = zlib({14, 15, 16, 17}), tile0 = zlib({10, 11, 12, 13});
  // The stream of tile 1 is stored first. The unit table must therefore give tile 0 the offset
  // tile1.size() and tile 1 the offset 0.
  Bytes units_reversed = tile1;
  units_reversed.insert(units_reversed.end(), tile0.begin(), tile0.end());
  // The first unit holds three bytes and the second five. Tile 0 needs four bytes, so it has to be
  // put together from both units.
  Bytes rows0 = zlib({10, 11, 12}), rows1 = zlib({13, 14, 15, 16, 17});
  Bytes rows = rows0;
  rows.insert(rows.end(), rows1.begin(), rows1.end());
  // The variants store the same eight bytes in different ways and so share one expected result. A
  // deflate stream is the same kind of data as a zlib stream, without its header and checksum.
  const Variant variants[] = {
      {"one zlib stream", zlib(kEight), {unci_builder::cmpC("zlib", 0)}},
      {"one deflate stream",
       compress_deflate(kEight.data(), kEight.size()),
       {unci_builder::cmpC("defl", 1)}},
      {"one brotli stream",
       compress_brotli(kEight.data(), kEight.size()),
       {unci_builder::cmpC("brot", 0)}},
      {"tile units in reverse order",
       units_reversed,
       {unci_builder::cmpC("zlib", 2),
        unci_builder::icef({{tile1.size(), tile0.size()}, {0, tile1.size()}}, 1, 0)}},
      {"units that are not tiles, cut anywhere",
       rows,
       {unci_builder::cmpC("zlib", 3),
        unci_builder::icef({{0, rows0.size()}, {rows0.size(), rows1.size()}}, 0, 0)}},
  };
  for (const auto& v : variants) {
    INFO(v.name);
    auto ctx = load(unci_builder::file(four_by_two(), v.data, v.boxes));
    auto img = decode_whole(*ctx);
    std::vector<uint32_t> got;
    for (uint32_t y = 0; y < 2; y++) {
      for (uint32_t x = 0; x < 4; x++) got.push_back(sample(*img, orvi_channel_Y, x, y));
    }
    CHECK(got == expected);

    std::shared_ptr<OrviPixelImage> tile;
    REQUIRE_FALSE(UncompressedImageCodec::decode_uncompressed_image_tile(ctx.get(), 1, tile, 1, 0));
    // Tile 1 covers columns 2 and 3, so it is compared from x = 2. In the reversed variant this
    // also reads a unit that is not at its usual place.
    require_same_samples(*img, *tile, 2, 0, false);
  }
}

TEST_CASE("compressed data that does not hold the layout is an error",
          "[unci][decode][compressed]") {
  struct Broken {
    const char* name;
    Header header;
    Bytes data;
    std::vector<Bytes> boxes;
    orvi_error_code code;
    orvi_suberror_code subcode;
    const char* message;
  };
  // One byte less and one byte more than the layout needs. Both have to fail: neither are missing
  // samples filled in nor are surplus bytes dropped.
  const Bytes seven(kEight.begin(), kEight.end() - 1);
  Bytes nine = kEight;
  nine.push_back(18);
  // The same pair for a single tile, which needs four bytes: three are too few, five too many.
  const Bytes short_tile = zlib({10, 11, 12});
  const Bytes long_tile = zlib({10, 11, 12, 13, 14});
  // The size of the layout, or of one tile for tile units, is also the upper bound for
  // decompression, hence the 8 and the 4 in the messages. The offset UINT64_MAX - 2 plus 8 bytes
  // wraps around to 5, which would look like an end inside the data. The number 1819962721 is the
  // four characters of lzma read as one big-endian integer.
  const Broken broken[] = {
      {"a stream one byte short",
       four_by_two(),
       zlib(seven),
       {unci_builder::cmpC("zlib", 0)},
       orvi_error_Invalid_input,
       orvi_suberror_End_of_data,
       "Decompressed unci data holds 7 bytes"},
      {"a stream one byte long",
       four_by_two(),
       zlib(nine),
       {unci_builder::cmpC("zlib", 0)},
       orvi_error_Invalid_input,
       orvi_suberror_Decompression_invalid_data,
       "Decompressed data exceeds the maximum size of 8 bytes"},
      {"a tile unit one byte short",
       four_by_two(),
       short_tile,
       {unci_builder::cmpC("zlib", 2),
        unci_builder::icef({{0, short_tile.size()}, {0, short_tile.size()}}, 1, 0)},
       orvi_error_Invalid_input,
       orvi_suberror_End_of_data,
       "Decompressed unci data holds 3 bytes, but the image layout needs 4 bytes"},
      {"a tile unit one byte long",
       four_by_two(),
       long_tile,
       {unci_builder::cmpC("zlib", 2),
        unci_builder::icef({{0, long_tile.size()}, {0, long_tile.size()}}, 1, 0)},
       orvi_error_Invalid_input,
       orvi_suberror_Decompression_invalid_data,
       "Decompressed data exceeds the maximum size of 4 bytes"},
      {"too few tile units",
       four_by_two(),
       zlib({10, 11, 12, 13}),
       {unci_builder::cmpC("zlib", 2),
        unci_builder::icef({{0, zlib({10, 11, 12, 13}).size()}}, 1, 0)},
       orvi_error_Invalid_input,
       orvi_suberror_Unspecified,
       "no icef-box entry for tile index"},
      {"a tile unit whose end wraps around 64 bits",
       four_by_two(),
       short_tile,
       {unci_builder::cmpC("zlib", 2),
        unci_builder::icef({{UINT64_MAX - 2, 8}, {UINT64_MAX - 2, 8}}, 4, 0)},
       orvi_error_Invalid_input,
       orvi_suberror_End_of_data,
       ""},
      {"a unit outside the item data",
       four_by_two(),
       zlib(kEight),
       {unci_builder::cmpC("zlib", 3), unci_builder::icef({{UINT64_MAX - 2, 8}}, 4, 0)},
       orvi_error_Invalid_input,
       orvi_suberror_End_of_data,
       "icef unit 0 (8 bytes at offset 18446744073709551613) lies outside"},
      {"an unknown compression type",
       four_by_two(),
       zlib(kEight),
       {unci_builder::cmpC("lzma", 0)},
       orvi_error_Unsupported_feature,
       orvi_suberror_Unsupported_compression_type,
       "cannot decode unci item with unsupported compression type: 1819962721\n"},
      {"tile units with tile-component interleave",
       four_by_two(kTileComponent),
       short_tile,
       {unci_builder::cmpC("zlib", 2),
        unci_builder::icef({{0, short_tile.size()}, {0, short_tile.size()}}, 1, 0)},
       orvi_error_Unsupported_feature,
       orvi_suberror_Unsupported_codec_configuration,
       "Uncompressed tile-component interleave cannot be read from compressed tile units"},
  };
  for (const auto& b : broken) {
    INFO(b.name);
    auto ctx = load(unci_builder::file(b.header, b.data, b.boxes));
    std::shared_ptr<OrviPixelImage> img;
    Error err = UncompressedImageCodec::decode_uncompressed_image(ctx.get(), 1, img);
    require_error(err, b.code, b.subcode, b.message);
    if (std::string(b.message).back() == '\n') CHECK(err.message == b.message);
    // As with plain data, no failure may leave an image behind.
    CHECK_FALSE(img);
  }
}

TEST_CASE("the decompressed size is held to the memory limit", "[unci][decode][compressed]") {
  // 1000 x 1000 mono in one zlib stream of zeros: 1 MB decompressed.
  Header h = unci_builder::header(1000, 1000, {kMono});
  Bytes zeros(1000 * 1000, 0);
  auto bytes = unci_builder::file(h, zlib(zeros), {unci_builder::cmpC("zlib", 0)});
  OrviContext ctx;
  orvi_security_limits limits = *ctx.get_security_limits();
  // The limit is half of the decompressed size. The compressed zeros are far smaller, so it is the
  // size after decompression that has to be held against it.
  limits.max_memory_block_size = 500 * 1000;
  ctx.set_security_limits(&limits);
  REQUIRE_FALSE(ctx.read_from_memory(bytes.data(), bytes.size(), true));
  std::shared_ptr<OrviPixelImage> img;
  require_error(UncompressedImageCodec::decode_uncompressed_image(&ctx, 1, img),
                orvi_error_Memory_allocation_error, orvi_suberror_Security_limit_exceeded);
}

TEST_CASE("the whole-image decode checks the image size limit", "[unci][decode]") {
  Header h = unci_builder::header(64, 64, {kMono});
  auto bytes = unci_builder::file(h, Bytes(64 * 64, 1));
  OrviContext ctx;
  orvi_security_limits limits = *ctx.get_security_limits();
  // 64 * 63 = 4032 is one row less than the 4096 pixels of the image.
  limits.max_image_size_pixels = 64 * 63;
  ctx.set_security_limits(&limits);
  // Reading the file still succeeds under this limit; it is the decode that has to refuse the
  // size.
  REQUIRE_FALSE(ctx.read_from_memory(bytes.data(), bytes.size(), true));
  std::shared_ptr<OrviPixelImage> img;
  Error err = UncompressedImageCodec::decode_uncompressed_image(&ctx, 1, img);
  CHECK(err == check_for_valid_image_size(&limits, 64, 64));
  // Needed beside the comparison above, because two results without an error would be equal as
  // well.
  CHECK(err);
}

TEST_CASE("an id that names no image is refused", "[unci][decode]") {
  auto ctx = load(unci_builder::file(unci_builder::header(1, 1, {kMono}), Bytes{1}));
  std::shared_ptr<OrviPixelImage> img;
  // The generated file holds its image under id 1, so 7 refers to nothing. Both entry points have
  // to report this instead of using a missing item.
  CHECK(UncompressedImageCodec::decode_uncompressed_image(ctx.get(), 7, img));
  Error tile_err = UncompressedImageCodec::decode_uncompressed_image_tile(ctx.get(), 7, img, 0, 0);
  CHECK(tile_err.error_code == orvi_error_Invalid_input);
  CHECK(tile_err.sub_error_code == orvi_suberror_Nonexisting_item_referenced);
  // The error codes alone describe this case; the message is expected to stay empty.
  CHECK(tile_err.message.empty());
}
