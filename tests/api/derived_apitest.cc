// Derived images through the public interface: grids built tile by tile,
// written, read back in a fresh context and decoded whole and by tile; the
// orientations of the encoding options on a hand-worked 3x2 picture.

#include <catch2/catch_test_macros.hpp>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "api/api_test_util.h"
#include "api/test_plugins.h"
#include "liborvi/orvi.h"

using namespace api_test;

namespace {

// Fills small images from a position formula, stores them as a grid or with an orientation, and
// checks what comes back against the same formula or hand-written samples. picture() is the shared
// reference: picture_area() writes it and check_area() recomputes it at absolute coordinates, so a
// misplaced tile shows up as wrong values. A round trip goes from encoding through
// write_to_memory() and read_back() into a new context before decoding, so the decoded samples
// come from the file's bytes and not from state of the writing context.
uint32_t fourcc(const char* s) {
  return (uint32_t{static_cast<uint8_t>(s[0])} << 24) |
         (uint32_t{static_cast<uint8_t>(s[1])} << 16) |
         (uint32_t{static_cast<uint8_t>(s[2])} << 8) | uint32_t{static_cast<uint8_t>(s[3])};
}

// The sum wraps modulo 256 on the cast: x = 9, y = 6, c = 2 gives 99 + 102 + 120 + 3 = 324, stored
// as 68. The factors keep neighbouring 4 x 4 tiles apart: one column over adds 44, one row down
// adds 68, so swapped tiles cannot compare equal.
uint8_t picture(uint32_t x, uint32_t y, int c) {
  return static_cast<uint8_t>(x * 11 + y * 17 + static_cast<uint32_t>(c) * 60 + 3);
}

const orvi_channel kRGB[3] = {orvi_channel_R, orvi_channel_G, orvi_channel_B};

// The w x h area of the picture at (x0, y0), planar RGB.
ImagePtr picture_area(uint32_t x0, uint32_t y0, uint32_t w, uint32_t h) {
  orvi_image* img = nullptr;
  REQUIRE(orvi_image_create(static_cast<int>(w), static_cast<int>(h), orvi_colorspace_RGB,
                            orvi_chroma_444, &img)
              .code == orvi_error_Ok);
  // The owner takes the image before the planes are added, since a failing REQUIRE throws and
  // would otherwise leak it. The raw pointer stays usable until the owner is returned.
  ImagePtr owner(img);
  for (int c = 0; c < 3; c++) {
    REQUIRE(orvi_image_add_plane(img, kRGB[c], static_cast<int>(w), static_cast<int>(h), 8).code ==
            orvi_error_Ok);
    size_t stride = 0;
    uint8_t* p = orvi_image_get_plane2(img, kRGB[c], &stride);
    for (uint32_t y = 0; y < h; y++) {
      // Local x and y address the plane through its stride, which may be larger than w, while the
      // formula gets the absolute position. The tile at (8, 4) therefore starts with R = 88 + 68 +
      // 3 = 159.
      for (uint32_t x = 0; x < w; x++) p[y * stride + x] = picture(x0 + x, y0 + y, c);
    }
  }
  return owner;
}

// Checks that the image is the w x h cut of the picture at (x0, y0). The size is read from R
// alone; G and B are then walked with the same w and h, which suits the 4:4:4 images passed in.
void check_area(const orvi_image* img, uint32_t x0, uint32_t y0, uint32_t w, uint32_t h) {
  REQUIRE(orvi_image_get_width(img, orvi_channel_R) == static_cast<int>(w));
  REQUIRE(orvi_image_get_height(img, orvi_channel_R) == static_cast<int>(h));
  for (int c = 0; c < 3; c++) {
    size_t stride = 0;
    const uint8_t* p = orvi_image_get_plane_readonly2(img, kRGB[c], &stride);
    REQUIRE(p);
    for (uint32_t y = 0; y < h; y++) {
      for (uint32_t x = 0; x < w; x++) {
        INFO("component " << c << " at " << x << "," << y);
        // Both sides are widened to int so that a failure prints numbers and not characters.
        REQUIRE(int{p[y * stride + x]} == int{picture(x0 + x, y0 + y, c)});
      }
    }
  }
}

// Uncompressed coding returns samples unchanged, which is what lets the tests compare for equality
// and not within a tolerance. A null context is enough to get the encoder, and the caller owns it.
EncoderPtr unci_encoder() {
  orvi_encoder* encoder = nullptr;
  REQUIRE(
      orvi_context_get_encoder_for_format(nullptr, orvi_compression_uncompressed, &encoder).code ==
      orvi_error_Ok);
  return EncoderPtr(encoder);
}

// With LIBORVI_TEST_OUTPUT_DIR set (CTest sets it), the written files are kept there (for the
// conformance check).
void keep(const std::vector<uint8_t>& bytes, const std::string& name) {
  const char* dir = std::getenv("LIBORVI_TEST_OUTPUT_DIR");
  // Without the variable the test still runs and just leaves no file. With it, the directory must
  // already exist, because ofstream creates none and the REQUIRE below would fail.
  if (!dir) return;
  std::ofstream out(std::string(dir) + "/" + name, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  REQUIRE(out.good());
}

// Reads the bytes into a context that shares nothing with the writer. The callers keep the byte
// vector alive longer than the returned context.
ContextPtr read_back(const std::vector<uint8_t>& bytes) {
  auto ctx = new_context();
  orvi_error err = orvi_context_read_from_memory(ctx.get(), bytes.data(), bytes.size(), nullptr);
  // The message is tested first because streaming a null C string is undefined behaviour.
  INFO((err.message ? err.message : ""));
  REQUIRE(err.code == orvi_error_Ok);
  return ctx;
}

}  // namespace

TEST_CASE("a grid built tile by tile in scrambled order reads back", "[grid][api]") {
  // 3 x 2 tiles of 4 x 4; the output cuts the last column and row.
  const uint32_t tw = 4, th = 4, columns = 3, rows = 2, width = 10, height = 7;
  auto ctx = new_context();
  auto encoder = unci_encoder();

  orvi_image_handle* h = nullptr;
  REQUIRE(orvi_context_add_grid_image(ctx.get(), width, height, columns, rows, nullptr, &h).code ==
          orvi_error_Ok);
  HandlePtr grid(h);

  // Starts with the bottom right tile and follows neither row nor column order, so a grid that
  // took tiles in order of arrival would fail the sample checks.
  const std::vector<std::pair<uint32_t, uint32_t>> order = {{2, 1}, {0, 0}, {1, 1},
                                                            {2, 0}, {0, 1}, {1, 0}};
  for (size_t i = 0; i < order.size(); i++) {
    auto [tx, ty] = order[i];
    auto tile = picture_area(tx * tw, ty * th, tw, th);
    orvi_error err =
        orvi_context_add_image_tile(ctx.get(), grid.get(), tx, ty, tile.get(), encoder.get());
    INFO((err.message ? err.message : ""));
    REQUIRE(err.code == orvi_error_Ok);
    // Run after the first tile, when the tile size is known to be 4 x 4. The three calls each
    // break one rule: slot (2, 1) is taken, a 5 x 4 tile goes to the still empty slot (0, 0), and
    // column 3 lies outside 0..2. Slot (0, 0) is filled properly in the next round, so a refused
    // call must not leave it occupied.
    if (i == 0) {
      // A tile slot is filled once, with a tile of the grid's tile size.
      CHECK(orvi_context_add_image_tile(ctx.get(), grid.get(), tx, ty, tile.get(), encoder.get())
                .code != orvi_error_Ok);
      auto other = picture_area(0, 0, 5, 4);
      CHECK(orvi_context_add_image_tile(ctx.get(), grid.get(), 0, 0, other.get(), encoder.get())
                .code != orvi_error_Ok);
      CHECK(orvi_context_add_image_tile(ctx.get(), grid.get(), 3, 0, tile.get(), encoder.get())
                .code != orvi_error_Ok);
    }
    // Holds for the first five tiles. The failed writes must also leave the context usable, as the
    // same grid goes on taking tiles and is written successfully after the sixth.
    if (i + 1 < order.size()) {
      // Writing fails while a tile is missing.
      CHECK(write_to_memory(ctx.get()).empty());
    }
  }
  // The tiles are hidden: the grid is the one top-level image.
  CHECK(orvi_context_get_number_of_top_level_images(ctx.get()) == 1);

  auto bytes = write_to_memory(ctx.get());
  REQUIRE_FALSE(bytes.empty());
  keep(bytes, "grid_scrambled.heif");

  auto back = read_back(bytes);
  CHECK(orvi_context_get_number_of_top_level_images(back.get()) == 1);
  orvi_image_handle* ph = nullptr;
  REQUIRE(orvi_context_get_primary_image_handle(back.get(), &ph).code == orvi_error_Ok);
  HandlePtr primary(ph);
  // The handle reports the cut output size, 10 x 7, and not the 12 x 8 that the tiles cover.
  CHECK(orvi_image_handle_get_width(primary.get()) == static_cast<int>(width));
  CHECK(orvi_image_handle_get_height(primary.get()) == static_cast<int>(height));
  CHECK(orvi_image_handle_get_luma_bits_per_pixel(primary.get()) == 8);

  orvi_image_tiling tiling{};
  REQUIRE(orvi_image_handle_get_image_tiling(primary.get(), 1, &tiling).code == orvi_error_Ok);
  CHECK(tiling.num_columns == columns);
  CHECK(tiling.num_rows == rows);
  // The tiling keeps the full tile size next to the cut image size, so a caller must not take
  // columns * tile_width for the image width: here that is 12 against 10.
  CHECK(tiling.tile_width == tw);
  CHECK(tiling.tile_height == th);
  CHECK(tiling.image_width == width);
  CHECK(tiling.image_height == height);

  orvi_image* out = nullptr;
  orvi_error err =
      orvi_decode_image(primary.get(), &out, orvi_colorspace_RGB, orvi_chroma_444, nullptr);
  INFO((err.message ? err.message : ""));
  REQUIRE(err.code == orvi_error_Ok);
  ImagePtr whole(out);
  // Covers the seams at x = 4, x = 8 and y = 4. Sample (9, 6), for instance, comes from tile (2,
  // 1) at local (1, 2), with R = 99 + 102 + 3 = 204.
  check_area(whole.get(), 0, 0, width, height);

  for (uint32_t ty = 0; ty < rows; ty++) {
    for (uint32_t tx = 0; tx < columns; tx++) {
      orvi_image* t = nullptr;
      REQUIRE(orvi_image_handle_decode_image_tile(primary.get(), &t, orvi_colorspace_RGB,
                                                  orvi_chroma_444, nullptr, tx, ty)
                  .code == orvi_error_Ok);
      ImagePtr tile(t);
      // A tile decoded alone comes back whole, not cut to the output: tile (2, 1) must hold the
      // full 4 x 4 area from (8, 4) to (11, 7), including samples the whole image does not show.
      check_area(tile.get(), tx * tw, ty * th, tw, th);
    }
  }
}

TEST_CASE("grid images are refused with a layout they cannot have", "[grid][api]") {
  auto ctx = new_context();
  orvi_image_handle* h = nullptr;
  // Zero width, zero columns, too many columns and a null context are each tried alone with
  // otherwise valid arguments, so one missing check cannot hide behind another. The grid item
  // stores its column count less one in a byte, so 256 is the largest that fits.
  CHECK(orvi_context_add_grid_image(ctx.get(), 0, 10, 1, 1, nullptr, &h).code != orvi_error_Ok);
  CHECK(orvi_context_add_grid_image(ctx.get(), 10, 10, 0, 1, nullptr, &h).code != orvi_error_Ok);
  CHECK(orvi_context_add_grid_image(ctx.get(), 10, 10, 257, 1, nullptr, &h).code != orvi_error_Ok);
  CHECK(orvi_context_add_grid_image(nullptr, 10, 10, 1, 1, nullptr, &h).code != orvi_error_Ok);

  // Tiles that do not cover the output are refused.
  REQUIRE(orvi_context_add_grid_image(ctx.get(), 10, 10, 2, 2, nullptr, &h).code == orvi_error_Ok);
  HandlePtr grid(h);
  auto encoder = unci_encoder();
  // A 2 x 2 grid of 4 x 5 tiles spans 8 x 10. The height is enough for the 10 x 10 output, so the
  // refusal depends on the width alone. It is due at the first tile, before the others are added.
  auto small = picture_area(0, 0, 4, 5);
  CHECK(orvi_context_add_image_tile(ctx.get(), grid.get(), 0, 0, small.get(), encoder.get()).code !=
        orvi_error_Ok);
}

TEST_CASE("orientations are stored as rotation and mirroring and decode as they say",
          "[orientation][api]") {
  // The picture 1 2 3 / 4 5 6, and how each orientation shows it, worked out
  // by hand.
  struct Case {
    orvi_orientation orientation;
    // The size and samples as shown after the transformation, row by row without padding. The four
    // cases with a quarter turn swap 3 x 2 to 2 x 3.
    int width, height;
    std::vector<uint8_t> samples;
    int mirror;  // the stored mirror mode, -1: none
  };
  // The combined cases turn first and flip second, and the order matters. A clockwise turn gives 4
  // 1 / 5 2 / 6 3; flipping that horizontally gives 1 4 / 2 5 / 3 6, and vertically 6 3 / 5 2 / 4
  // 1. Pure rotations must store no mirror, even the half turn, which two flips could also
  // express.
  const std::vector<Case> cases = {
      {orvi_orientation_normal, 3, 2, {1, 2, 3, 4, 5, 6}, -1},
      {orvi_orientation_flip_horizontally, 3, 2, {3, 2, 1, 6, 5, 4}, 1},
      {orvi_orientation_rotate_180, 3, 2, {6, 5, 4, 3, 2, 1}, -1},
      {orvi_orientation_flip_vertically, 3, 2, {4, 5, 6, 1, 2, 3}, 0},
      {orvi_orientation_rotate_90_cw_then_flip_horizontally, 2, 3, {1, 4, 2, 5, 3, 6}, 1},
      {orvi_orientation_rotate_90_cw, 2, 3, {4, 1, 5, 2, 6, 3}, -1},
      {orvi_orientation_rotate_90_cw_then_flip_vertically, 2, 3, {6, 3, 5, 2, 4, 1}, 0},
      {orvi_orientation_rotate_270_cw, 2, 3, {3, 6, 2, 5, 1, 4}, -1},
  };
  auto encoder = unci_encoder();
  for (const auto& c : cases) {
    INFO("orientation " << c.orientation);
    orvi_image* img = nullptr;
    REQUIRE(
        orvi_image_create(3, 2, orvi_colorspace_monochrome, orvi_chroma_monochrome, &img).code ==
        orvi_error_Ok);
    ImagePtr input(img);
    REQUIRE(orvi_image_add_plane(img, orvi_channel_Y, 3, 2, 8).code == orvi_error_Ok);
    size_t stride = 0;
    uint8_t* p = orvi_image_get_plane2(img, orvi_channel_Y, &stride);
    // Index i runs over the picture row by row: i = 4 lands in row 1, column 1 and gets the value
    // 5.
    for (int i = 0; i < 6; i++) p[(i / 3) * stride + i % 3] = static_cast<uint8_t>(i + 1);

    auto ctx = new_context();
    orvi_encoding_options* options = orvi_encoding_options_alloc();
    options->image_orientation = c.orientation;
    orvi_error err = orvi_context_encode_image(ctx.get(), img, encoder.get(), options, nullptr);
    // The options are freed before the result is checked, so a failing REQUIRE does not leak them.
    orvi_encoding_options_free(options);
    REQUIRE(err.code == orvi_error_Ok);

    auto bytes = write_to_memory(ctx.get());
    // The orientation's number goes into the name, so the eight cases do not overwrite one
    // another's file.
    keep(bytes, "orientation_" + std::to_string(c.orientation) + ".heif");
    auto back = read_back(bytes);
    orvi_image_handle* h = nullptr;
    REQUIRE(orvi_context_get_primary_image_handle(back.get(), &h).code == orvi_error_Ok);
    HandlePtr handle(h);
    CHECK(orvi_image_handle_get_width(handle.get()) == c.width);
    CHECK(orvi_image_handle_get_height(handle.get()) == c.height);

    orvi_item_id id = orvi_image_handle_get_item_id(handle.get());
    orvi_property_id props[8];
    int n = orvi_item_get_transformation_properties(back.get(), id, props, 8);
    // Stays -1 when no mirror property is found, which is the table's value for none. Rotations
    // are not looked at here; the decoded size and samples below cover them.
    int mirror = -1;
    for (int i = 0; i < n; i++) {
      if (orvi_item_get_property_type(back.get(), id, props[i]) == fourcc("imir")) {
        mirror = orvi_item_get_property_transform_mirror(back.get(), id, props[i]);
      }
    }
    CHECK(mirror == c.mirror);

    orvi_image* out = nullptr;
    REQUIRE(orvi_decode_image(handle.get(), &out, orvi_colorspace_monochrome,
                              orvi_chroma_monochrome, nullptr)
                .code == orvi_error_Ok);
    ImagePtr decoded(out);
    REQUIRE(orvi_image_get_width(out, orvi_channel_Y) == c.width);
    REQUIRE(orvi_image_get_height(out, orvi_channel_Y) == c.height);
    const uint8_t* q = orvi_image_get_plane_readonly2(out, orvi_channel_Y, &stride);
    std::vector<uint8_t> samples;
    for (int y = 0; y < c.height; y++) {
      // Copying sample by sample drops the row padding, so the vector can be compared directly
      // with the table. The stride used is that of the decoded plane, set by the call above.
      for (int x = 0; x < c.width; x++) samples.push_back(q[y * stride + x]);
    }
    CHECK(samples == c.samples);
  }
}

TEST_CASE("a grid of RGBA tiles through a codec without alpha gets an alpha grid",
          "[grid][alpha][api]") {
  test_plugins::register_test_plugins();
  orvi_encoder* e = nullptr;
  // The test codec (VVC) stores planes as raw bytes and has no alpha.
  REQUIRE(orvi_context_get_encoder_for_format(nullptr, orvi_compression_VVC, &e).code ==
          orvi_error_Ok);
  EncoderPtr encoder(e);
  // The tiles span 8 x 6, so just the last sample column is cut, in colour and alpha alike.
  const uint32_t tw = 4, th = 3, columns = 2, rows = 2, width = 7, height = 6;
  // The tiles carry the picture's fourth component as alpha.
  auto rgba_tile = [&](uint32_t tx, uint32_t ty) {
    auto tile = picture_area(tx * tw, ty * th, tw, th);
    // Alpha is added to the finished RGB tile as a fourth plane of the same size. Component 3 adds
    // 180 to the formula, so alpha at (0, 0) is 183 and a colour plane returned in its place would
    // not match.
    REQUIRE(orvi_image_add_plane(tile.get(), orvi_channel_Alpha, tw, th, 8).code == orvi_error_Ok);
    size_t stride = 0;
    uint8_t* p = orvi_image_get_plane2(tile.get(), orvi_channel_Alpha, &stride);
    for (uint32_t y = 0; y < th; y++) {
      for (uint32_t x = 0; x < tw; x++) p[y * stride + x] = picture(tx * tw + x, ty * th + y, 3);
    }
    return tile;
  };

  auto ctx = new_context();
  orvi_image_handle* h = nullptr;
  REQUIRE(orvi_context_add_grid_image(ctx.get(), width, height, columns, rows, nullptr, &h).code ==
          orvi_error_Ok);
  HandlePtr grid(h);
  for (auto [tx, ty] : std::vector<std::pair<uint32_t, uint32_t>>{{1, 1}, {0, 1}, {1, 0}, {0, 0}}) {
    auto tile = rgba_tile(tx, ty);
    orvi_error err =
        orvi_context_add_image_tile(ctx.get(), grid.get(), tx, ty, tile.get(), encoder.get());
    INFO((err.message ? err.message : ""));
    REQUIRE(err.code == orvi_error_Ok);
  }
  auto bytes = write_to_memory(ctx.get());
  REQUIRE_FALSE(bytes.empty());
  // Not kept for the conformance check: the test codec's items hold raw
  // samples, no VVC bitstream.

  auto back = read_back(bytes);
  CHECK(orvi_context_get_number_of_top_level_images(back.get()) == 1);
  orvi_image_handle* ph = nullptr;
  REQUIRE(orvi_context_get_primary_image_handle(back.get(), &ph).code == orvi_error_Ok);
  HandlePtr primary(ph);
  CHECK(orvi_image_handle_has_alpha_channel(primary.get()) == 1);
  // One auxiliary image for four tiles shows that the alpha tiles were gathered in a single grid.
  // The top-level count of 1 above shows that this grid and its tiles stay hidden.
  CHECK(orvi_image_handle_get_number_of_auxiliary_images(primary.get(), 0) == 1);

  orvi_image* out = nullptr;
  REQUIRE(
      orvi_decode_image(primary.get(), &out, orvi_colorspace_RGB, orvi_chroma_444, nullptr).code ==
      orvi_error_Ok);
  ImagePtr whole(out);
  check_area(whole.get(), 0, 0, width, height);
  size_t stride = 0;
  const uint8_t* a = orvi_image_get_plane_readonly2(out, orvi_channel_Alpha, &stride);
  REQUIRE(a);
  for (uint32_t y = 0; y < height; y++) {
    // Alpha is checked over the cut output as well. Sample (6, 5) comes from tile (1, 1) at local
    // (2, 2): 66 + 85 + 180 + 3 = 334, stored as 78.
    for (uint32_t x = 0; x < width; x++) REQUIRE(int{a[y * stride + x]} == int{picture(x, y, 3)});
  }
}
