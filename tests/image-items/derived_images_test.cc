// Derived images read from files that the test generator builds from picture
// definitions: grids, overlays and identity images of 'unci' tiles and
// layers, their tiling, tile decoding, and the refusal of broken layouts.
#include <catch2/catch_test_macros.hpp>

#include <algorithm>
#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/security_limits.h"
#include "image-items/derived_image.h"
#include "image-items/image_item_grid.h"
#include "image-items/unc_image.h"
#include "support/derived_builder.h"

using namespace orvi;
namespace hb = heif_builder;
namespace db = derived_builder;

namespace {

// The order of the component types matters: check_picture pairs entry c of its channel list with
// component c of the picture, so kRGB goes with the channels R, G, B and kMono with Y alone.
const std::vector<uint16_t> kMono = {0};
const std::vector<uint16_t> kRGB = {4, 5, 6};

// The pictures the files are made from.
uint8_t picture_a(uint32_t x, uint32_t y, int c) {
  // The sum is cut to its low 8 bits, so any coordinate gives a valid sample: (3, 2) in component
  // 2 gives 21 + 26 + 100 + 1 = 148, and (14, 5) gives 264, stored as 8. The different factors for
  // x and y make swapped axes or a shifted tile show up as wrong values.
  return static_cast<uint8_t>(x * 7 + y * 13 + c * 50 + 1);
}
// Falls where picture_a rises, so samples taken from the wrong source stand out: (3, 2) in
// component 2 gives 200 - 9 - 10 - 40 = 141, against 148 in picture_a.
uint8_t picture_b(uint32_t x, uint32_t y, int c) {
  return static_cast<uint8_t>(200 - x * 3 - y * 5 - c * 20);
}

// The Error is true on failure, so a test that needs a readable file writes
// REQUIRE_FALSE(read(...)). Many callers pass the temporary result of hb::build, which is gone
// before they decode, so the context must not depend on the caller's buffer after this call.
Error read(OrviContext& ctx, const hb::Bytes& bytes) {
  return ctx.read_from_memory(bytes.data(), bytes.size(), true);
}

orvi_decoding_options options() {
  // Value initialization leaves the progress callbacks and their user data null; the progress
  // tests fill them in on their own copy.
  orvi_decoding_options o{};
  o.version = 1;
  return o;
}

// Asks for no particular colorspace or chroma, so the tests see the format that the decoder picks
// by itself. The tile position counts only when `tile` is set, and is given as column, then row,
// from zero. The result is true on success, and a failure carries its code in error().
Result<std::shared_ptr<OrviPixelImage>> decode(const OrviContext& ctx, orvi_item_id id,
                                               bool tile = false, uint32_t tx = 0,
                                               uint32_t ty = 0) {
  return ctx.decode_image(id, orvi_colorspace_undefined, orvi_chroma_undefined, options(), tile, tx,
                          ty);
}

// Rows lie `stride` bytes apart, which may be more than the width, so the index must use the
// stride. One byte is read for each sample, which fits 8-bit planes only, and x and y are not
// checked against the plane. A missing plane ends the test here.
uint8_t sample(const OrviPixelImage& img, orvi_channel channel, uint32_t x, uint32_t y) {
  size_t stride = 0;
  const uint8_t* p = img.get_plane(channel, &stride);
  REQUIRE(p);
  return p[y * stride + x];
}

// The image holds the picture's area at (x0, y0) of its own size in the
// channels (one per component).
void check_picture(const OrviPixelImage& img, const db::Picture& picture,
                   const std::vector<orvi_channel>& channels, uint32_t x0 = 0, uint32_t y0 = 0) {
  // The loops run over the size of the image itself, so an image that came out too small would
  // still pass. Callers that care about the size must require it first.
  for (size_t c = 0; c < channels.size(); c++) {
    for (uint32_t y = 0; y < img.get_height(); y++) {
      for (uint32_t x = 0; x < img.get_width(); x++) {
        INFO("channel " << c << " at " << x << "," << y);
        // Both sides are widened to int so that a failure prints numbers instead of characters.
        REQUIRE(int{sample(img, channels[c], x, y)} ==
                int{picture(x0 + x, y0 + y, static_cast<int>(c))});
      }
    }
  }
}

// Items of the type "tcnt" are unci items that count their decodes.
std::atomic<int> g_counted_decodes{0};

// Counts each call, for a whole image or a single tile, and then leaves the work to the unci
// decoder. The count goes up before that decoder runs, so a decode that fails is counted too. The
// counter is shared by all tests and each sets it to 0 just before its decode; it is atomic
// because a grid may decode its tiles on several threads.
class CountingItem : public ImageItem_uncompressed {
 public:
  using ImageItem_uncompressed::ImageItem_uncompressed;

  Result<std::shared_ptr<OrviPixelImage>> decode_compressed_image(
      const orvi_decoding_options& options, bool decode_tile_only, uint32_t tile_column,
      uint32_t tile_row) const override {
    ++g_counted_decodes;
    return ImageItem_uncompressed::decode_compressed_image(options, decode_tile_only, tile_column,
                                                           tile_row);
  }
};

// Registered while the program's static objects are set up, before a test reads a file. A test
// then turns an unci item into a counted one by changing just its type to "tcnt"; data and
// properties stay as they were.
const ImageItemRegistrar<CountingItem> kCountingItem(fourcc("tcnt"));

// `tiles` keeps the ids in the order of the grid's dimg reference, so that a test can name a tile
// again after the file is built.
struct GridFile {
  hb::File file;
  std::vector<uint32_t> tiles;
};

// A grid (id 1, primary) of columns × rows unci tiles of tw × th (ids 10 ...)
// with the output size.
GridFile grid_file(const db::Picture& picture, const std::vector<uint16_t>& types, uint32_t tw,
                   uint32_t th, uint32_t columns, uint32_t rows, uint32_t width, uint32_t height) {
  GridFile g;
  // The tiles take ids from 10 upwards, in the order in which the grid places them: in a 2 x 2
  // grid, 10 and 11 are the top row, 12 and 13 the bottom one.
  g.tiles = db::add_unci_tiles(g.file, picture, types, tw, th, columns, rows, 10);
  g.file.properties.push_back(hb::ispe(width, height));
  hb::Item grid;
  grid.id = 1;
  grid.type = "grid";
  // Property indices count from 1, so the size of the list right after a push_back is the index of
  // the property just added. The index has to be taken before anything else is pushed.
  grid.properties = {{static_cast<uint16_t>(g.file.properties.size()), false}};
  grid.data = db::grid_data(rows, columns, width, height);
  grid.construction_method = 1;
  // The grid goes in front of its tiles. Tests that change the file rely on this layout: items[0]
  // is the grid, items[k] the tile with id 9 + k, and references[0] the grid's dimg reference.
  g.file.items.insert(g.file.items.begin(), grid);
  g.file.references.push_back({"dimg", 1, g.tiles});
  return g;
}

}  // namespace

TEST_CASE("grids of unci tiles decode to their picture, whole and tile by tile", "[grid]") {
  struct Case {
    const char* name;
    std::vector<uint16_t> types;
    std::vector<orvi_channel> channels;
    uint32_t tw, th, columns, rows, width, height;
  };
  // In the clipping cases the output ends inside the last tiles. Two 4 x 4 tiles each way cover 8
  // x 8, but the output is 6 x 5, so 2 columns and 1 row of the last tiles remain. Three 4 x 3
  // tiles cover 12 x 3, but the output is 9 x 2.
  const std::vector<Case> cases = {
      {"2x2 mono", kMono, {orvi_channel_Y}, 4, 3, 2, 2, 8, 6},
      {"2x2 RGB", kRGB, {orvi_channel_R, orvi_channel_G, orvi_channel_B}, 4, 3, 2, 2, 8, 6},
      {"3x1 mono", kMono, {orvi_channel_Y}, 5, 2, 3, 1, 15, 2},
      {"2x2 clipping the last column and row",
       kRGB,
       {orvi_channel_R, orvi_channel_G, orvi_channel_B},
       4,
       4,
       2,
       2,
       6,
       5},
      {"3x1 clipping the last column and row", kMono, {orvi_channel_Y}, 4, 3, 3, 1, 9, 2},
  };
  for (const auto& c : cases) {
    INFO(c.name);
    auto g = grid_file(picture_a, c.types, c.tw, c.th, c.columns, c.rows, c.width, c.height);
    OrviContext ctx;
    Error err = read(ctx, hb::build(g.file));
    INFO(err.message);
    REQUIRE_FALSE(err);

    // The grid is the only top-level image; its tiles are not shown alone.
    REQUIRE(ctx.get_top_level_images().size() == 1);
    auto grid = ctx.get_primary_image();
    REQUIRE(grid->get_id() == 1);
    CHECK(grid->get_width() == c.width);
    CHECK(grid->get_height() == c.height);
    CHECK(grid->get_luma_bits_per_pixel() == 8);

    // The tiling reports the full tile size next to the clipped image size, so columns times tile
    // width may be more than the image width: 2 x 4 = 8 against 6 in the clipped RGB case.
    orvi_image_tiling tiling = grid->get_orvi_image_tiling();
    CHECK(tiling.num_columns == c.columns);
    CHECK(tiling.num_rows == c.rows);
    CHECK(tiling.tile_width == c.tw);
    CHECK(tiling.tile_height == c.th);
    CHECK(tiling.image_width == c.width);
    CHECK(tiling.image_height == c.height);

    auto whole = decode(ctx, 1);
    INFO(whole.error().message);
    REQUIRE(whole);
    REQUIRE((*whole)->get_width() == c.width);
    REQUIRE((*whole)->get_height() == c.height);
    check_picture(**whole, picture_a, c.channels);

    // A single tile comes back at its full size even where the output clips it. In the 6 x 5 case,
    // tile (1, 1) is still 4 x 4 and holds the picture from (4, 4) to (7, 7), most of it outside
    // the grid's output.
    for (uint32_t ty = 0; ty < c.rows; ty++) {
      for (uint32_t tx = 0; tx < c.columns; tx++) {
        auto tile = decode(ctx, 1, true, tx, ty);
        REQUIRE(tile);
        REQUIRE((*tile)->get_width() == c.tw);
        REQUIRE((*tile)->get_height() == c.th);
        check_picture(**tile, picture_a, c.channels, tx * c.tw, ty * c.th);
      }
    }
    // Tile positions count from zero, so the number of columns and the number of rows are the
    // first values out of range.
    CHECK_FALSE(decode(ctx, 1, true, c.columns, 0));
    CHECK_FALSE(decode(ctx, 1, true, 0, c.rows));
  }
}

TEST_CASE("transformations apply to the whole grid", "[grid]") {
  auto g = grid_file(picture_a, kMono, 3, 2, 2, 2, 6, 4);
  g.file.properties.push_back(hb::irot(90));
  // The rotation is attached to the grid item alone, after its size, so the tiles stay upright
  // while the assembled output is turned.
  g.file.items[0].properties.push_back({static_cast<uint16_t>(g.file.properties.size()), true});
  OrviContext ctx;
  REQUIRE_FALSE(read(ctx, hb::build(g.file)));
  auto img = decode(ctx, 1);
  REQUIRE(img);
  // A quarter turn swaps the sides: the 6 x 4 grid comes out as 4 x 6.
  REQUIRE((*img)->get_width() == 4);
  REQUIRE((*img)->get_height() == 6);
  // 90 degrees counter-clockwise: output (x, y) shows input (5 - y, x).
  for (uint32_t y = 0; y < 6; y++) {
    for (uint32_t x = 0; x < 4; x++) {
      // Output (0, 0) shows input (5, 0), the top right corner, with the value 35 + 1 = 36. The
      // opposite corner (3, 5) shows input (0, 3), with the value 39 + 1 = 40.
      REQUIRE(sample(**img, orvi_channel_Y, x, y) == picture_a(5 - y, x, 0));
    }
  }
  // Single tiles come untransformed.
  auto tile = decode(ctx, 1, true, 1, 0);
  REQUIRE(tile);
  // Tile column 1 of 3-wide tiles starts at picture column 3, read here without any turn.
  check_picture(**tile, picture_a, {orvi_channel_Y}, 3, 0);
}

TEST_CASE("a grid with an alpha grid decodes with the alpha picture", "[grid][alpha]") {
  // The colour tiles take the ids 10 to 13. The alpha tiles start at 20, so the two sets do not
  // meet in the one file they share.
  auto g = grid_file(picture_a, kRGB, 4, 3, 2, 2, 8, 6);
  // The alpha grid (id 2), of mono tiles from another picture.
  auto alpha_tiles = db::add_unci_tiles(g.file, picture_b, kMono, 4, 3, 2, 2, 20);
  g.file.properties.push_back(hb::ispe(8, 6));
  // Each index is saved right after its push_back, because the next property changes the size of
  // the list.
  const auto alpha_ispe = static_cast<uint16_t>(g.file.properties.size());
  g.file.properties.push_back(hb::auxC("urn:mpeg:mpegB:cicp:systems:auxiliary:alpha"));
  const auto auxc = static_cast<uint16_t>(g.file.properties.size());
  hb::Item alpha;
  alpha.id = 2;
  alpha.type = "grid";
  alpha.hidden = true;
  alpha.properties = {{alpha_ispe, false}, {auxc, true}};
  alpha.data = db::grid_data(2, 2, 8, 6);
  g.file.items.push_back(alpha);
  g.file.references.push_back({"dimg", 2, alpha_tiles});
  // The auxl reference runs from the auxiliary item to the image it belongs to, so the alpha grid
  // 2 names the colour grid 1. The dimg reference runs the other way, from a derived image to its
  // inputs.
  g.file.references.push_back({"auxl", 2, {1}});

  OrviContext ctx;
  Error err = read(ctx, hb::build(g.file));
  INFO(err.message);
  REQUIRE_FALSE(err);
  // Neither the alpha grid nor the eight tiles count as images of their own.
  REQUIRE(ctx.get_top_level_images().size() == 1);
  auto grid = ctx.get_primary_image();
  REQUIRE(grid->has_alpha_channel());
  auto img = decode(ctx, 1);
  INFO(img.error().message);
  REQUIRE(img);
  check_picture(**img, picture_a, {orvi_channel_R, orvi_channel_G, orvi_channel_B});
  // With a single channel in the list, alpha is compared with component 0 of picture_b: the corner
  // (7, 5) must be 200 - 21 - 25 = 154.
  check_picture(**img, picture_b, {orvi_channel_Alpha});
}

TEST_CASE("broken grid layouts are refused", "[grid]") {
  struct Case {
    const char* name;
    // Gets a sound 2 x 2 grid of 4 x 3 tiles with an 8 x 6 output and breaks one thing in it, so
    // the expected suberror can be put down to that change alone.
    std::function<void(GridFile&)> damage;
    orvi_suberror_code suberror;
  };
  // The number of references must match rows x columns exactly: 3 and 5 tiles are both refused for
  // 4 places. An output of 9 x 6 asks for one column more than the 8 that the tiles cover. Six
  // bytes are less than the 8 that the smallest grid layout takes. Id 99 belongs to no item, and
  // id 1 is the grid itself.
  const std::vector<Case> cases = {
      {"fewer tiles than rows x columns", [](GridFile& g) { g.file.references[0].to.pop_back(); },
       orvi_suberror_Missing_grid_images},
      {"more tiles than rows x columns",
       [](GridFile& g) { g.file.references[0].to.push_back(g.tiles[0]); },
       orvi_suberror_Missing_grid_images},
      {"output larger than the tiles cover",
       [](GridFile& g) { g.file.items[0].data = db::grid_data(2, 2, 9, 6); },
       orvi_suberror_Invalid_grid_data},
      {"tiles of two sizes",
       [](GridFile& g) {
         g.file.properties.push_back(hb::ispe(4, 4));
         // items[4] is the last tile, id 13. Only its declared size becomes 4 x 4; its coded data
         // stays 4 x 3, so the layout is refused on the declared sizes.
         g.file.items[4].properties[0] = {static_cast<uint16_t>(g.file.properties.size()), false};
       },
       orvi_suberror_Invalid_grid_data},
      {"data too short", [](GridFile& g) { g.file.items[0].data.resize(6); },
       orvi_suberror_Invalid_grid_data},
      {"data version 1",
       [](GridFile& g) { g.file.items[0].data = db::grid_data(2, 2, 8, 6, false, 1); },
       orvi_suberror_Unsupported_data_version},
      {"output size zero", [](GridFile& g) { g.file.items[0].data = db::grid_data(2, 2, 0, 6); },
       orvi_suberror_Invalid_grid_data},
      {"tile that is not an image", [](GridFile& g) { g.file.references[0].to[1] = 99; },
       orvi_suberror_Nonexisting_item_referenced},
      {"grid that is its own tile", [](GridFile& g) { g.file.references[0].to[2] = 1; },
       orvi_suberror_Item_reference_cycle},
  };
  for (const auto& c : cases) {
    INFO(c.name);
    auto g = grid_file(picture_a, kMono, 4, 3, 2, 2, 8, 6);
    // The damage must be done before hb::build turns the definition into bytes.
    c.damage(g);
    OrviContext ctx;
    Error err = read(ctx, hb::build(g.file));
    INFO(err.message);
    REQUIRE_FALSE(err);  // the file is readable; the grid does not decode
    auto r = decode(ctx, 1);
    REQUIRE_FALSE(r);
    INFO(r.error().message);
    CHECK(r.error().sub_error_code == c.suberror);
    // Asking for one tile is no way around the layout check, even where that tile itself is
    // intact.
    CHECK_FALSE(decode(ctx, 1, true, 0, 0));
  }
}

TEST_CASE("grid tiles of another chroma or depth are refused when decoding", "[grid]") {
  auto g = grid_file(picture_a, kMono, 4, 3, 2, 1, 8, 3);
  // The second tile becomes an RGB tile of the same size.
  auto rgb = db::unci_item(g.file, 11, picture_a, kRGB, 4, 3);
  // The new item keeps the id 11 and the size 4 x 3, so the reference and the layout remain valid.
  // What differs from the first tile is the chroma, which gives the refusal its own suberror.
  g.file.items[2] = rgb;
  OrviContext ctx;
  REQUIRE_FALSE(read(ctx, hb::build(g.file)));
  auto r = decode(ctx, 1);
  REQUIRE_FALSE(r);
  CHECK(r.error().sub_error_code == orvi_suberror_Wrong_tile_image_chroma_format);
}

TEST_CASE("the tile limit is enforced before the tiles are looked at", "[grid][limits]") {
  auto g = grid_file(picture_a, kMono, 2, 2, 4, 4, 8, 8);
  OrviContext ctx;
  // The limits are copied, changed and set again as a whole; the context's own limits are not
  // written through the pointer.
  orvi_security_limits limits = *ctx.get_security_limits();
  limits.max_number_of_tiles = 15;
  ctx.set_security_limits(&limits);
  REQUIRE_FALSE(read(ctx, hb::build(g.file)));
  auto r = decode(ctx, 1);
  REQUIRE_FALSE(r);
  CHECK(r.error().sub_error_code == orvi_suberror_Security_limit_exceeded);

  // The limit is inclusive: 4 x 4 = 16 tiles are refused at 15 and accepted at 16. The same
  // context reads the file again under the raised limit.
  limits.max_number_of_tiles = 16;
  ctx.set_security_limits(&limits);
  REQUIRE_FALSE(read(ctx, hb::build(g.file)));
  CHECK(decode(ctx, 1));
}

TEST_CASE("a 255x255 grid of one reused tile is refused by the image size limit",
          "[grid][limits]") {
  hb::File f;
  // 255 tiles of 257 pixels make exactly 65535, so the layout is valid in both directions and the
  // refusal comes from the size of the output, about 4.3 billion pixels.
  f.items.push_back(db::unci_item(f, 10, picture_a, kMono, 257, 257));
  f.properties.push_back(hb::ispe(65535, 65535));
  hb::Item grid;
  grid.id = 1;
  grid.type = "grid";
  grid.properties = {{static_cast<uint16_t>(f.properties.size()), false}};
  grid.data = db::grid_data(255, 255, 65535, 65535);
  f.items.push_back(grid);
  f.primary_item = 1;
  // All 65025 places name the same item, so the file needs just one coded tile.
  f.references.push_back({"dimg", 1, std::vector<uint32_t>(255 * 255, 10)});
  OrviContext ctx;
  Error err = read(ctx, hb::build(f));
  INFO(err.message);
  REQUIRE_FALSE(err);
  // Reading succeeds and reports the full width; the limit is met when the output is to be
  // decoded.
  REQUIRE(ctx.get_primary_image()->get_width() == 65535);
  auto r = decode(ctx, 1);
  REQUIRE_FALSE(r);
  CHECK(r.error().sub_error_code == orvi_suberror_Security_limit_exceeded);
}

TEST_CASE("identity images show their input with their own transformations", "[iden]") {
  hb::File f;
  f.items.push_back(db::unci_item(f, 2, picture_a, kMono, 3, 2));
  f.properties.push_back(hb::ispe(2, 3));
  const auto ispe = static_cast<uint16_t>(f.properties.size());
  f.properties.push_back(hb::irot(270));
  const auto irot = static_cast<uint16_t>(f.properties.size());
  hb::Item iden;
  iden.id = 1;
  iden.type = "iden";
  iden.properties = {{ispe, false}, {irot, true}};
  // An identity image has no data of its own; its content comes through the dimg reference.
  iden.has_iloc_entry = false;
  f.items.push_back(iden);
  f.primary_item = 1;
  f.references.push_back({"dimg", 1, {2}});

  OrviContext ctx;
  Error err = read(ctx, hb::build(f));
  INFO(err.message);
  REQUIRE_FALSE(err);
  // The input is not listed beside the identity image that shows it.
  REQUIRE(ctx.get_top_level_images().size() == 1);
  auto item = ctx.get_primary_image();
  CHECK(item->get_transformed_width() == 3);
  CHECK(item->get_transformed_height() == 2);
  auto img = decode(ctx, 1);
  INFO(img.error().message);
  REQUIRE(img);
  // 1 2 3 / 4 5 6 turned by 270 degrees counter-clockwise: (x, y) shows (y, 2 - x).
  REQUIRE((*img)->get_width() == 2);
  REQUIRE((*img)->get_height() == 3);
  for (uint32_t y = 0; y < 3; y++) {
    for (uint32_t x = 0; x < 2; x++) {
      // Counted from zero, output (0, 0) shows input (0, 1), the bottom left sample, with the
      // value 13 + 1 = 14. Output (1, 0) shows input (0, 0), with the value 1.
      REQUIRE(sample(**img, orvi_channel_Y, x, y) == picture_a(y, 1 - x, 0));
    }
  }
}

TEST_CASE("cycles and deep nesting of derived images are refused", "[iden][grid]") {
  // These items carry no size and no data, so a chain of them takes everything from the image at
  // its end.
  auto iden = [](uint32_t id) {
    hb::Item i;
    i.id = id;
    i.type = "iden";
    return i;
  };
  struct Case {
    const char* name;
    int chain;  // idens 1 -> 2 -> ... -> chain, then the unci item 100
    bool loop;  // the last iden refers back to item 1
    bool decodes;
  };
  // Eight derived images on top of each other still decode, and the ninth is one too many. The two
  // loops would have no end if the decoder followed them.
  const std::vector<Case> cases = {
      {"self-reference", 1, true, false},
      {"cycle of three", 3, true, false},
      {"chain of eight", 8, false, true},
      {"chain of nine", 9, false, false},
  };
  for (const auto& c : cases) {
    INFO(c.name);
    hb::File f;
    f.items.push_back(db::unci_item(f, 100, picture_a, kMono, 3, 2));
    for (int i = 1; i <= c.chain; i++) {
      f.items.push_back(iden(static_cast<uint32_t>(i)));
      // Each iden points to the next one, and the last one closes the loop or ends at the coded
      // image. A chain of 3 with a loop gives 1 -> 2, 2 -> 3, 3 -> 1; a chain of 1 with a loop
      // gives 1 -> 1.
      uint32_t to = i < c.chain ? static_cast<uint32_t>(i + 1) : (c.loop ? 1u : 100u);
      f.references.push_back({"dimg", static_cast<uint32_t>(i), {to}});
    }
    f.primary_item = 1;
    OrviContext ctx;
    Error err = read(ctx, hb::build(f));
    INFO(err.message);
    // Cycles and deep chains do not stop the file from being read; they are refused at the decode.
    REQUIRE_FALSE(err);
    auto r = decode(ctx, 1);
    INFO(r.error().message);
    CHECK(static_cast<bool>(r) == c.decodes);
    if (r) check_picture(**r, picture_a, {orvi_channel_Y});
  }

  // A grid (1) of the idens 9 and 2 side by side, where 2 -> 3 -> ... -> 9
  // -> 100: 9 lies one level below the grid and eight below it through 2,
  // nine levels in all. The shorter path, walked first, does not hide the
  // longer one.
  for (int last : {8, 9}) {
    INFO("idens 2 to " << last);
    hb::File f;
    f.items.push_back(db::unci_item(f, 100, picture_a, kMono, 3, 2));
    f.properties.push_back(hb::ispe(3, 2));
    const auto tile_size = static_cast<uint16_t>(f.properties.size());
    for (int i = 2; i <= last; i++) {
      f.items.push_back(iden(static_cast<uint32_t>(i)));
      // Here the idens do carry a size, 3 x 2, because they serve as grid tiles and two of them
      // must fill the 6 x 2 output.
      f.items.back().properties = {{tile_size, false}};
      const uint32_t to = i < last ? static_cast<uint32_t>(i + 1) : 100u;
      f.references.push_back({"dimg", static_cast<uint32_t>(i), {to}});
    }
    f.items.push_back(db::grid_item(f, 1, 1, 2, 6, 2));
    // The last iden is placed first and reaches the coded image at once; item 2 follows with the
    // long path. For 8 that path has the grid and the idens 2 to 8, eight levels, which is
    // allowed. For 9 it has nine. A check that skipped items already seen would stop too early on
    // the long path.
    f.references.push_back({"dimg", 1, {static_cast<uint32_t>(last), 2}});
    f.primary_item = 1;
    OrviContext ctx;
    REQUIRE_FALSE(read(ctx, hb::build(f)));
    auto r = decode(ctx, 1);
    INFO(r.error().message);
    CHECK(static_cast<bool>(r) == (last == 8));
  }
}

TEST_CASE("overlays place their layers on the canvas, clipped at its edges", "[iovl]") {
  // The fill colour has 16 bits for each component and the output has 8, so the expected
  // background is the high byte: 0x10, 0x80 and 0xFF for R, G and B.
  const uint16_t fill[4] = {0x1000, 0x8000, 0xFF00, 0xFFFF};
  struct Layer {
    db::Picture picture;
    uint32_t w, h;
    db::Offset offset;
  };
  const std::vector<Layer> layers = {
      {picture_a, 4, 3, {-2, -1}},   // partly off at the top left
      {picture_b, 4, 3, {7, 5}},     // partly off at the bottom right
      {picture_a, 3, 3, {3, 2}},     // inside, covering parts of the first
      {picture_b, 2, 2, {10, 0}},    // wholly off to the right
      {picture_b, 2, 2, {-5, -40}},  // wholly off at the top
  };
  // The same layout is written with both widths of the size and offset fields and must give the
  // same picture, negative offsets included.
  for (bool large : {false, true}) {
    INFO("32-bit fields: " << large);
    hb::File f;
    std::vector<uint32_t> ids;
    std::vector<db::Offset> offsets;
    for (size_t i = 0; i < layers.size(); i++) {
      uint32_t id = 10 + static_cast<uint32_t>(i);
      f.items.push_back(db::unci_item(f, id, layers[i].picture, kRGB, layers[i].w, layers[i].h));
      ids.push_back(id);
      offsets.push_back(layers[i].offset);
    }
    f.properties.push_back(hb::ispe(10, 7));
    hb::Item iovl;
    iovl.id = 1;
    iovl.type = "iovl";
    iovl.properties = {{static_cast<uint16_t>(f.properties.size()), false}};
    iovl.data = db::overlay_data(fill, 10, 7, offsets, large);
    iovl.construction_method = 1;
    f.items.push_back(iovl);
    f.primary_item = 1;
    // The order of the ids gives each layer its offset and its place in the stack, so it must
    // follow the order of `offsets`.
    f.references.push_back({"dimg", 1, ids});

    OrviContext ctx;
    Error err = read(ctx, hb::build(f));
    INFO(err.message);
    REQUIRE_FALSE(err);
    // A layer item is not an image of its own, even when it lies wholly off the canvas.
    REQUIRE(ctx.get_top_level_images().size() == 1);
    auto img = decode(ctx, 1);
    INFO(img.error().message);
    REQUIRE(img);
    REQUIRE((*img)->get_width() == 10);
    REQUIRE((*img)->get_height() == 7);

    const orvi_channel channels[3] = {orvi_channel_R, orvi_channel_G, orvi_channel_B};
    for (uint32_t y = 0; y < 7; y++) {
      for (uint32_t x = 0; x < 10; x++) {
        for (int c = 0; c < 3; c++) {
          int expected = fill[c] >> 8;
          // Layers are tried in drawing order without stopping at a hit, so the last one that
          // covers the pixel decides, as when painting one over the other.
          for (const auto& l : layers) {
            // Signed 64-bit values are needed because offsets may be negative. Pixel (0, 0) lies
            // at (2, 1) in the first layer, placed at (-2, -1), so it must show 14 + 13 + 1 = 28
            // in component 0. Unsigned values would wrap, and layers off the canvas would no
            // longer give a negative position.
            int64_t lx = int64_t{x} - l.offset.x, ly = int64_t{y} - l.offset.y;
            if (lx >= 0 && ly >= 0 && lx < l.w && ly < l.h) {
              expected = l.picture(static_cast<uint32_t>(lx), static_cast<uint32_t>(ly), c);
            }
          }
          INFO("at " << x << "," << y << " component " << c);
          REQUIRE(int{sample(**img, channels[c], x, y)} == expected);
        }
      }
    }
  }
}

TEST_CASE("broken overlay data is refused", "[iovl]") {
  const uint16_t fill[4] = {0, 0, 0, 0xFFFF};
  struct Case {
    const char* name;
    hb::Bytes data;
  };
  // One byte is missing from the only offset, so the reader runs out of data in the middle of a
  // field.
  hb::Bytes short_offsets = db::overlay_data(fill, 4, 4, {{0, 0}});
  short_offsets.resize(short_offsets.size() - 1);
  hb::Bytes version1 = db::overlay_data(fill, 4, 4, {{0, 0}, {1, 1}});
  // The first byte of overlay data is its version. The rest stays valid for two layers, so nothing
  // but the version can cause the refusal.
  version1[0] = 1;
  const std::vector<Case> cases = {
      {"fewer offsets than layers", db::overlay_data(fill, 4, 4, {{0, 0}})},
      {"offset cut short", short_offsets},
      {"canvas of zero", db::overlay_data(fill, 0, 4, {{0, 0}, {1, 1}})},
      {"version 1", version1},
      {"no data", {}},
  };
  for (const auto& c : cases) {
    INFO(c.name);
    hb::File f;
    f.items.push_back(db::unci_item(f, 10, picture_a, kRGB, 2, 2));
    f.items.push_back(db::unci_item(f, 11, picture_b, kRGB, 2, 2));
    hb::Item iovl;
    iovl.id = 1;
    iovl.type = "iovl";
    iovl.data = c.data;
    // Set for each case, so that the item with no data keeps its location entry as well.
    iovl.has_iloc_entry = true;
    f.items.push_back(iovl);
    f.primary_item = 1;
    // Two layers call for two offsets; the case with a single offset falls short against this
    // list.
    f.references.push_back({"dimg", 1, {10, 11}});
    OrviContext ctx;
    REQUIRE_FALSE(read(ctx, hb::build(f)));
    CHECK_FALSE(decode(ctx, 1));
  }
}

TEST_CASE("decoding reports its progress", "[grid][progress]") {
  struct Log {
    std::vector<std::string> events;
  };
  // The callbacks are plain function pointers, so these lambdas may capture nothing. The log
  // reaches them through the user data pointer and must outlive the decodes.
  auto start = [](orvi_progress_step step, int max, void* data) {
    static_cast<Log*>(data)->events.push_back("start " + std::to_string(step) + " " +
                                              std::to_string(max));
  };
  auto on = [](orvi_progress_step step, int progress, void* data) {
    static_cast<Log*>(data)->events.push_back("on " + std::to_string(step) + " " +
                                              std::to_string(progress));
  };
  auto end = [](orvi_progress_step step, void* data) {
    static_cast<Log*>(data)->events.push_back("end " + std::to_string(step));
  };

  auto g = grid_file(picture_a, kMono, 2, 2, 2, 2, 4, 4);
  OrviContext ctx;
  REQUIRE_FALSE(read(ctx, hb::build(g.file)));

  Log log;
  orvi_decoding_options o = options();
  o.start_progress = start;
  o.on_progress = on;
  o.end_progress = end;
  o.progress_user_data = &log;
  REQUIRE(ctx.decode_image(1, orvi_colorspace_undefined, orvi_chroma_undefined, o, false, 0, 0));
  // Comparing the full list also shows what is absent: the tiles decoded inside the grid report no
  // steps of their own, and the end comes once, after the last tile.
  CHECK(log.events ==
        std::vector<std::string>{"start 1 4", "on 1 1", "on 1 2", "on 1 3", "on 1 4", "end 1"});

  // A single image, and a single tile: one step.
  log.events.clear();
  REQUIRE(ctx.decode_image(10, orvi_colorspace_undefined, orvi_chroma_undefined, o, false, 0, 0));
  // A single tile of a grid reports like a plain image, under step 0 with one unit of work, not
  // under the grid's step 1.
  REQUIRE(ctx.decode_image(1, orvi_colorspace_undefined, orvi_chroma_undefined, o, true, 1, 1));
  CHECK(log.events ==
        std::vector<std::string>{"start 0 1", "on 0 1", "end 0", "start 0 1", "on 0 1", "end 0"});
}

TEST_CASE("the tile limit holds for the whole tree of derived images", "[grid][iovl][limits]") {
  // Grids of distinct grids over 1 x 1 leaves (ids 3000 ... for three
  // levels), the top one id 1.
  auto iden_over = [](hb::File f) {
    // The file is taken by value and handed back changed, so each case gets a tree of its own. The
    // new item becomes the primary image, one level above the former top grid.
    hb::Item iden;
    iden.id = 50;
    iden.type = "iden";
    f.items.push_back(iden);
    f.references.push_back({"dimg", 50, {1}});
    f.primary_item = 50;
    return f;
  };
  auto overlay_over = [](hb::File f) {
    const uint16_t fill[4] = {0, 0, 0, 0xFFFF};
    hb::Item o;
    o.id = 60;
    o.type = "iovl";
    o.data = db::overlay_data(fill, 4, 4, {{0, 0}, {1, 1}, {3, 3}});
    f.items.push_back(o);
    // Item 1 is placed twice, and leaf 3000 lies inside that tree too, so the three layers add
    // only one decode, that of item 1, to the 12 of its tree.
    f.references.push_back({"dimg", 60, {1, 1, 3000}});
    f.primary_item = 60;
    return f;
  };
  auto tree = [](int levels) {
    return db::distinct_grid_tree(2, 2, levels, false, 1, 1, db::grey_unci_leaf);
  };
  struct Case {
    const char* name;
    hb::File file;
    uint64_t decodes;  // the images that one decode makes below the image
  };
  // Each item of the tree is decoded once, wherever and however often it is
  // placed.
  const Case cases[] = {
      // 4 grids of the 4 grids of 4 leaves, all distinct.
      {"three levels of distinct 2 x 2 grids", tree(3), 4 + 4 + 4},
      {"four levels of distinct 2 x 2 grids", tree(4), 4 + 4 + 4 + 4},
      {"identity image of a grid of grids", iden_over(tree(3)), 1 + 12},
      // The grid at two places and a leaf of it: the leaf is decoded once.
      {"overlay of a grid of grids", overlay_over(tree(3)), 1 + 12},
  };
  for (const Case& c : cases) {
    INFO(c.name);
    // Both sides of the limit are tried: three levels pass at 12 and are refused at 11. A count by
    // places would give 4 + 16 + 64 = 84 and refuse both.
    for (uint64_t limit : {c.decodes, c.decodes - 1}) {
      INFO("limit " << limit);
      OrviContext ctx;
      orvi_security_limits limits = *ctx.get_security_limits();
      limits.max_number_of_tiles = limit;
      ctx.set_security_limits(&limits);
      Error err = read(ctx, hb::build(c.file));
      INFO(err.message);
      REQUIRE_FALSE(err);
      // The image to decode is item 1, 50 or 60, depending on the wrapping, so its id comes from
      // the file.
      auto r = decode(ctx, ctx.get_primary_image()->get_id());
      if (limit == c.decodes) {
        INFO(r.error().message);
        REQUIRE(r);
        // The overlay does not have to come out with a Y channel, so the sample is checked only
        // where that channel exists. The leaves hold the value 77.
        if ((*r)->has_channel(orvi_channel_Y)) CHECK(sample(**r, orvi_channel_Y, 0, 0) == 77);
      } else {
        REQUIRE_FALSE(r);
        CHECK(r.error().sub_error_code == orvi_suberror_Security_limit_exceeded);
      }
    }
  }
}

TEST_CASE("a file of grids of grids above the decode limit is refused before any tile is decoded",
          "[grid][limits]") {
  // 16 x 16 grids three levels deep over one 1 x 1 tile: a 4096 x 4096
  // output from three decodes below the top grid, one more than the limit.
  const hb::Bytes bytes = hb::build(db::nested_grids(16, 3));
  // The file stays small because each level adds one item that is placed 256 times; the output
  // still has 16 x 16 x 16 = 4096 samples a side.
  CHECK(bytes.size() < 2500);
  OrviContext ctx;
  orvi_security_limits limits = *ctx.get_security_limits();
  limits.max_number_of_tiles = 2;
  ctx.set_security_limits(&limits);
  REQUIRE_FALSE(read(ctx, bytes));
  REQUIRE(ctx.get_primary_image()->get_width() == 4096);

  // Counts calls to both callbacks. A single call would mean that work had begun before the limit
  // was checked.
  int events = 0;
  orvi_decoding_options o = options();
  o.start_progress = [](orvi_progress_step, int, void* n) { ++*static_cast<int*>(n); };
  o.on_progress = [](orvi_progress_step, int, void* n) { ++*static_cast<int*>(n); };
  o.progress_user_data = &events;
  auto r = ctx.decode_image(1, orvi_colorspace_undefined, orvi_chroma_undefined, o, false, 0, 0);
  REQUIRE_FALSE(r);
  CHECK(r.error().sub_error_code == orvi_suberror_Security_limit_exceeded);
  // Refused before the grid started on its tiles.
  CHECK(events == 0);
}

TEST_CASE("a small file of grids of grids within the tile limit decodes each item once",
          "[grid][limits]") {
  // 15 x 17 grids three levels deep over one 1 x 1 tile: 255^3 places of
  // the tile and 255 + 255^2 of the inner grids, within the default tile
  // limit. Each grid decodes the one item it places once, so the tile is
  // decoded once (and with it each inner grid, which decodes it).
  const hb::Bytes bytes = hb::build(db::nested_grids(15, 17, 3, "tcnt"));
  // The output has 255^3 samples, about 16.6 million, from less than 2500 bytes, so the cost of
  // the decode must follow the items and not the places.
  CHECK(bytes.size() < 2500);
  OrviContext ctx;
  REQUIRE_FALSE(read(ctx, bytes));

  struct Progress {
    int max = 0, steps = 0, last = 0;
  } progress;
  orvi_decoding_options o = options();
  o.start_progress = [](orvi_progress_step, int max, void* p) {
    static_cast<Progress*>(p)->max = max;
  };
  o.on_progress = [](orvi_progress_step, int at, void* p) {
    static_cast<Progress*>(p)->steps++;
    static_cast<Progress*>(p)->last = at;
  };
  o.progress_user_data = &progress;
  g_counted_decodes = 0;
  auto r = ctx.decode_image(1, orvi_colorspace_undefined, orvi_chroma_undefined, o, false, 0, 0);
  INFO(r.error().message);
  REQUIRE(r);
  CHECK(g_counted_decodes.load() == 1);
  // The top grid reports each of its places.
  CHECK(progress.max == 255);
  CHECK(progress.steps == 255);
  CHECK(progress.last == 255);

  const OrviPixelImage& img = **r;
  REQUIRE(img.get_width() == 15 * 15 * 15);
  REQUIRE(img.get_height() == 17 * 17 * 17);
  size_t stride = 0;
  const uint8_t* p = img.get_plane(orvi_channel_Y, &stride);
  REQUIRE(p);
  // The differing samples are counted and checked once; an assertion for each of the 16.6 million
  // samples would make the test very slow.
  size_t wrong = 0;
  for (uint32_t y = 0; y < img.get_height(); y++) {
    const uint8_t* row = p + y * stride;
    // Only the width of the row is compared; bytes between the width and the stride are padding
    // with no set value.
    wrong += static_cast<size_t>(
        std::count_if(row, row + img.get_width(), [](uint8_t v) { return v != 77; }));
  }
  CHECK(wrong == 0);
}

namespace {

// A 1 x 1 grey leaf (value 77) that counts its decodes.
void counting_leaf(hb::File& f, hb::Item& leaf) {
  db::grey_unci_leaf(f, leaf);
  // The type is changed last, after grey_unci_leaf has filled in the item.
  leaf.type = "tcnt";
}

// Samples of the plane that differ from `value`.
size_t samples_other_than(const OrviPixelImage& img, orvi_channel channel, uint8_t value) {
  size_t stride = 0;
  const uint8_t* p = img.get_plane(channel, &stride);
  // A missing plane gives the largest count, so a caller that checks for 0 fails instead of taking
  // the image as correct.
  if (!p) return SIZE_MAX;
  size_t wrong = 0;
  for (uint32_t y = 0; y < img.get_height(channel); y++) {
    const uint8_t* row = p + y * stride;
    wrong += static_cast<size_t>(
        std::count_if(row, row + img.get_width(channel), [&](uint8_t v) { return v != value; }));
  }
  return wrong;
}

// Reads the file into the context under its default limits as `change`
// changes them.
template <typename Change>
Error read_under(OrviContext& ctx, const hb::Bytes& bytes, Change change) {
  // The limits are set before the read, so they hold for the reading as well as for the decode
  // that follows.
  orvi_security_limits limits = *ctx.get_security_limits();
  change(limits);
  ctx.set_security_limits(&limits);
  return read(ctx, bytes);
}

// The bound on kept decodes for the scope of a test.
struct KeptDecodeBytes {
  // The bound is one setting for the whole program. The destructor puts the default back even when
  // a failed REQUIRE leaves the test early, so the tests that follow are not affected. It restores
  // the default and not the former value, so two of these should not be nested.
  explicit KeptDecodeBytes(uint64_t bytes) { set_kept_decode_bytes(bytes); }
  ~KeptDecodeBytes() { set_kept_decode_bytes(kKeptDecodeBytes); }
};

}  // namespace

TEST_CASE("a tree of distinct grids decodes each of its items once across the tree",
          "[grid][limits]") {
  // One 7 x 9 grid of 63 distinct grids, each of the same 63 distinct
  // grids, each of the same 63 leaves: 63^3 places of a leaf.
  struct Case {
    const char* name;
    bool clipped;
    uint32_t width, height;
    int leaf_decodes;
  };
  // Full outputs are 7^3 x 9^3 = 343 x 729 samples, one for each of the 63^3 places, yet the 63
  // leaves are decoded once each. With 1 x 1 outputs each grid needs its first tile alone, which
  // leads down to a single leaf.
  const Case cases[] = {
      // Each lower grid is decoded once, and with it each leaf.
      {"outputs that cover their tiles", false, 7 * 7 * 7, 9 * 9 * 9, 63},
      // Every output is 1 x 1: only the first tile of each grid is shown.
      {"1 x 1 outputs", true, 1, 1, 1},
  };
  for (const Case& c : cases) {
    INFO(c.name);
    const hb::Bytes bytes =
        hb::build(db::distinct_grid_tree(7, 9, 3, c.clipped, 1, 1, counting_leaf));
    OrviContext ctx;
    Error err = read(ctx, bytes);
    INFO(err.message);
    REQUIRE_FALSE(err);
    g_counted_decodes = 0;
    auto r = decode(ctx, 1);
    INFO(r.error().message);
    REQUIRE(r);
    CHECK(g_counted_decodes.load() == c.leaf_decodes);
    REQUIRE((*r)->get_width() == c.width);
    REQUIRE((*r)->get_height() == c.height);
    CHECK(samples_other_than(**r, orvi_channel_Y, 77) == 0);
  }
}

TEST_CASE("inputs above the bound of kept decodes are decoded again, and every decode counts",
          "[grid][limits]") {
  // 2 x 2 distinct grids of the same 2 x 2 distinct grids of 4 leaves.
  const hb::Bytes bytes = hb::build(db::distinct_grid_tree(2, 2, 3, false, 1, 1, counting_leaf));
  struct Case {
    uint64_t kept;
    int leaf_decodes;
    // The number depends on how much is kept: 12 when each result is reused, 84 when nothing is.
    // The limit is measured against that number, so the same file needs a higher limit when less
    // is kept.
    uint64_t decodes;  // below the top grid
  };
  const Case cases[] = {
      // Each item once.
      {kKeptDecodeBytes, 4, 4 + 4 + 4},
      // Nothing kept: each middle grid decodes the 4 lower grids, each of
      // those the 4 leaves.
      {0, 64, 4 + 16 + 64},
  };
  for (const Case& c : cases) {
    // Must live through both decodes of the case; the default comes back at the end of each round.
    KeptDecodeBytes kept(c.kept);
    // At 12 or 84 decodes the image comes out, and at 11 or 83 it is refused, so repeated decodes
    // count towards the limit and not just distinct items.
    for (uint64_t limit : {c.decodes, c.decodes - 1}) {
      INFO("kept " << c.kept << ", limit " << limit);
      OrviContext ctx;
      REQUIRE_FALSE(
          read_under(ctx, bytes, [&](orvi_security_limits& l) { l.max_number_of_tiles = limit; }));
      g_counted_decodes = 0;
      auto r = decode(ctx, 1);
      if (limit == c.decodes) {
        INFO(r.error().message);
        REQUIRE(r);
        CHECK(g_counted_decodes.load() == c.leaf_decodes);
        REQUIRE((*r)->get_width() == 8);
        CHECK(samples_other_than(**r, orvi_channel_Y, 77) == 0);
      } else {
        REQUIRE_FALSE(r);
        CHECK(r.error().sub_error_code == orvi_suberror_Security_limit_exceeded);
      }
    }
  }
}

TEST_CASE("grid tiles wholly outside the output are not decoded", "[grid]") {
  // 3 x 2 distinct tiles of 4 x 3 from picture_a.
  struct Case {
    uint32_t width, height;
    int decodes;
  };
  // The tiles cover 12 x 6. A width of 9 still shows one column of the third tiles, so all 6 are
  // needed; a width of 8 ends exactly where they begin, which leaves 4. An output of 5 x 4 touches
  // 2 columns and 2 rows, and 1 x 1 the first tile alone.
  const Case cases[] = {{12, 6, 6}, {9, 6, 6}, {8, 6, 4}, {8, 3, 2}, {5, 4, 4}, {1, 1, 1}};
  for (const Case& c : cases) {
    INFO(c.width << "x" << c.height);
    GridFile g = grid_file(picture_a, kRGB, 4, 3, 3, 2, c.width, c.height);
    // Only the tiles are turned into counted items; the grid keeps its type.
    for (auto& item : g.file.items) {
      if (item.type == "unci") item.type = "tcnt";
    }
    OrviContext ctx;
    REQUIRE_FALSE(read(ctx, hb::build(g.file)));
    // Counted before the decode too, as a walk over what it decodes.
    CHECK(ctx.get_image(1)->get_decoded_inputs().size() == static_cast<size_t>(c.decodes));
    g_counted_decodes = 0;
    auto r = decode(ctx, 1);
    INFO(r.error().message);
    REQUIRE(r);
    CHECK(g_counted_decodes.load() == c.decodes);
    const OrviPixelImage& img = **r;
    REQUIRE(img.get_width() == c.width);
    REQUIRE(img.get_height() == c.height);
    size_t wrong = 0;
    for (int ch = 0; ch < 3; ch++) {
      const orvi_channel channel = ch == 0   ? orvi_channel_R
                                   : ch == 1 ? orvi_channel_G
                                             : orvi_channel_B;
      for (uint32_t y = 0; y < c.height; y++) {
        for (uint32_t x = 0; x < c.width; x++) {
          if (sample(img, channel, x, y) != picture_a(x, y, ch)) wrong++;
        }
      }
    }
    CHECK(wrong == 0);
  }
}

TEST_CASE("the layers of an overlay cover at most the limit's pixels of its canvas",
          "[iovl][limits]") {
  // An 8 x 8 canvas with layers of one 4 x 4 grey item (id 2) at these
  // offsets: 16, 4 (partly off), 8 (negative offset) and 0 (wholly off)
  // pixels on the canvas, 28 in all.
  hb::File f;
  // A layer of the constant value 77 tells covered pixels from the fill, which is 0.
  f.items.push_back(db::unci_item(
      f, 2, [](uint32_t, uint32_t, int) -> uint8_t { return 77; }, {0}, 4, 4));
  f.items.back().type = "tcnt";
  f.properties.push_back(hb::ispe(8, 8));
  const uint16_t fill[4] = {0, 0, 0, 0xFFFF};
  hb::Item overlay;
  overlay.id = 1;
  overlay.type = "iovl";
  overlay.properties = {{static_cast<uint16_t>(f.properties.size()), false}};
  overlay.data = db::overlay_data(fill, 8, 8, {{0, 0}, {6, 6}, {-2, 4}, {8, 8}});
  overlay.construction_method = 1;
  f.items.push_back(overlay);
  // One item is placed four times, so the pixel limit counts each placement while the item is
  // decoded once.
  f.references.push_back({"dimg", 1, {2, 2, 2, 2}});
  const hb::Bytes bytes = hb::build(f);

  // 0 stands for no limit, as the branch below expects. 28 is just enough, 27 is one pixel short,
  // and 1 does not even hold the first layer.
  for (uint64_t limit : {uint64_t{0}, uint64_t{28}, uint64_t{27}, uint64_t{1}}) {
    INFO("limit " << limit);
    OrviContext ctx;
    REQUIRE_FALSE(read_under(ctx, bytes,
                             [&](orvi_security_limits& l) { l.max_overlay_layer_pixels = limit; }));
    g_counted_decodes = 0;
    auto r = decode(ctx, 1);
    if (limit == 0 || limit >= 28) {
      INFO(r.error().message);
      REQUIRE(r);
      CHECK(g_counted_decodes.load() == 1);
      CHECK(sample(**r, orvi_channel_R, 0, 0) == 77);
      CHECK(sample(**r, orvi_channel_R, 7, 7) == 77);
      // Pixel (5, 5) lies between the layers: the first ends at 3, the second starts at 6, and the
      // third covers columns 0 and 1 only. It must show the fill.
      CHECK(sample(**r, orvi_channel_R, 5, 5) == 0);
    } else {
      REQUIRE_FALSE(r);
      CHECK(r.error().sub_error_code == orvi_suberror_Security_limit_exceeded);
      // Refused before the layer was decoded.
      CHECK(g_counted_decodes.load() == 0);
    }
  }

  // The default limit refuses 4,000 layers of a 4096 x 4096 image (a grid
  // of one 64 x 64 tile), before anything is decoded.
  hb::File many = db::overlay_of_one_layer(4096, 4096, 4000, 64, 64);
  // The 4,000 layers would draw 4000 x 4096 x 4096, about 67 billion pixels, from a single coded
  // tile. Counting that tile shows that not even it was decoded.
  for (auto& item : many.items) {
    if (item.type == "unci") item.type = "tcnt";
  }
  OrviContext ctx;
  REQUIRE_FALSE(read(ctx, hb::build(many)));
  g_counted_decodes = 0;
  auto r = decode(ctx, 1);
  REQUIRE_FALSE(r);
  CHECK(r.error().sub_error_code == orvi_suberror_Security_limit_exceeded);
  CHECK(g_counted_decodes.load() == 0);
}

TEST_CASE(
    "a derived image whose result exceeds the memory block limit is refused before any decode",
    "[grid][iovl][limits]") {
  struct Case {
    const char* name;
    hb::File file;
    orvi_chroma chroma;
    uint64_t max_block;
  };
  GridFile grid = grid_file(picture_a, kRGB, 4, 3, 2, 2, 8, 6);
  // The bounds of the grid cases are one byte short of what the result needs: 47 against 48 for a
  // plane, and 143 against the 144 of 8 x 6 pixels with 3 bytes each. The first case keeps the
  // default bound.
  const Case cases[] = {
      // 16384^2 interleaved RGB: 768 MiB in one block.
      {"a large overlay canvas as interleaved RGB", db::overlay_of_one_layer(16384, 16384, 1, 8, 0),
       orvi_chroma_interleaved_RGB, global_security_limits.max_memory_block_size},
      // An 8 x 6 grid: each plane 48 bytes at least.
      {"grid planes", grid.file, orvi_chroma_undefined, 47},
      {"a grid as interleaved RGB", grid.file, orvi_chroma_interleaved_RGB, 8 * 6 * 3 - 1},
  };
  // Each case is copied because the loop changes the item types in its file.
  for (Case c : cases) {
    INFO(c.name);
    for (auto& item : c.file.items) {
      if (item.type == "unci") item.type = "tcnt";
    }
    OrviContext ctx;
    REQUIRE_FALSE(read(ctx, hb::build(c.file)));
    orvi_security_limits limits = *ctx.get_security_limits();
    // The bound is lowered after the read, so a refusal comes from the decode and not from reading
    // the file under so small a limit.
    limits.max_memory_block_size = c.max_block;
    ctx.set_security_limits(&limits);
    g_counted_decodes = 0;
    auto r = ctx.decode_image(
        1, c.chroma == orvi_chroma_undefined ? orvi_colorspace_undefined : orvi_colorspace_RGB,
        c.chroma, options(), false, 0, 0);
    REQUIRE_FALSE(r);
    CHECK(r.error().sub_error_code == orvi_suberror_Security_limit_exceeded);
    CHECK(g_counted_decodes.load() == 0);
  }
}

TEST_CASE("grids and overlays that place one item several times decode it once",
          "[grid][iovl][progress]") {
  // Two 4 x 3 RGB tiles: 0 of picture_a, 1 of picture_b.
  const db::Picture pictures[2] = {picture_a, picture_b};
  const std::vector<orvi_channel> rgb = {orvi_channel_R, orvi_channel_G, orvi_channel_B};
  // Derived item 1 of `type` and size over the two tiles (items 10 and 11),
  // read into ctx; `places` names tile 0 or 1 for each input in order.
  auto read_derived = [&](OrviContext& ctx, const char* type, uint32_t width, uint32_t height,
                          std::vector<uint8_t> data, const std::vector<uint32_t>& places) {
    // Both tiles are in the file even when `places` names only one, and a tile named several times
    // is repeated in the reference list, not in the items.
    hb::File f;
    for (uint32_t t = 0; t < 2; t++) {
      f.items.push_back(db::unci_item(f, 10 + t, pictures[t], kRGB, 4, 3));
      f.items.back().type = "tcnt";
    }
    f.properties.push_back(hb::ispe(width, height));
    hb::Item derived;
    derived.id = 1;
    derived.type = type;
    derived.properties = {{static_cast<uint16_t>(f.properties.size()), false}};
    derived.data = std::move(data);
    derived.construction_method = 1;
    f.items.push_back(derived);
    std::vector<uint32_t> refs;
    for (uint32_t t : places) refs.push_back(10 + t);
    f.references.push_back({"dimg", 1, refs});
    f.primary_item = 1;
    Error err = read(ctx, hb::build(f));
    INFO(err.message);
    REQUIRE_FALSE(err);
  };

  struct GridCase {
    const char* name;
    uint32_t columns, rows, width, height;
    std::vector<uint32_t> tiles;  // 0 or 1 for each place, in row order
  };
  // In the clipped case, three 4 x 3 tiles a row and two rows cover 12 x 6 for an output of 10 x
  // 5, so repeated tiles are shown whole in one place and cut in another.
  const GridCase grids[] = {
      {"2 x 2 of one tile", 2, 2, 8, 6, {0, 0, 0, 0}},
      {"3 x 2 of two tiles, clipped", 3, 2, 10, 5, {0, 1, 1, 1, 0, 1}},
      {"1 x 3 of two tiles", 1, 3, 4, 9, {1, 0, 1}},
  };
  for (const GridCase& c : grids) {
    for (unsigned threads : {1u, 0u}) {
      INFO(c.name << ", thread cap " << threads);
      OrviContext ctx;
      read_derived(ctx, "grid", c.width, c.height,
                   db::grid_data(c.rows, c.columns, c.width, c.height), c.tiles);
      std::vector<int> steps;
      orvi_decoding_options o = options();
      o.on_progress = [](orvi_progress_step, int at, void* p) {
        static_cast<std::vector<int>*>(p)->push_back(at);
      };
      o.progress_user_data = &steps;
      set_max_grid_decoding_threads(threads);
      g_counted_decodes = 0;
      auto r =
          ctx.decode_image(1, orvi_colorspace_undefined, orvi_chroma_undefined, o, false, 0, 0);
      // The thread cap is a setting for the whole program. It is put back before the first REQUIRE
      // that could end the test, so a failure does not leave later tests with a cap of 1.
      set_max_grid_decoding_threads(0);
      INFO(r.error().message);
      REQUIRE(r);
      const size_t distinct = std::set<uint32_t>(c.tiles.begin(), c.tiles.end()).size();
      CHECK(g_counted_decodes.load() == static_cast<int>(distinct));
      // One step for each place, in order.
      std::vector<int> expected_steps;
      for (size_t i = 1; i <= c.tiles.size(); i++) expected_steps.push_back(static_cast<int>(i));
      // The steps count places and arrive in ascending order whatever the thread cap: the 3 x 2
      // grid reports 1 to 6 although it decodes two items.
      CHECK(steps == expected_steps);

      const OrviPixelImage& img = **r;
      REQUIRE(img.get_width() == c.width);
      REQUIRE(img.get_height() == c.height);
      for (uint32_t y = 0; y < c.height; y++) {
        for (uint32_t x = 0; x < c.width; x++) {
          // Integer division finds the place of the pixel. In the 3 x 2 grid, (9, 4) gives (4 / 3)
          // * 3 + 9 / 4 = 5, the last place, which holds tile 1; the remainders give the position
          // (1, 1) inside it.
          const uint32_t t = c.tiles[(y / 3) * c.columns + x / 4];
          for (int ch = 0; ch < 3; ch++) {
            INFO("at " << x << "," << y << " component " << ch);
            REQUIRE(int{sample(img, rgb[static_cast<size_t>(ch)], x, y)} ==
                    int{pictures[t](x % 4, y % 3, ch)});
          }
        }
      }
    }
  }

  SECTION("an overlay") {
    // Tile 0 three times, tile 1 between, on a 9 x 5 canvas.
    const uint16_t fill[4] = {0x1000, 0x2000, 0x3000, 0xFFFF};
    // Tile 0 lies both under and over tile 1, so its places cannot be drawn in one go. At (2, 1)
    // tile 1 covers the first layer and shows 200 in component 0; at (5, 2) the third layer covers
    // tile 1 and shows 1.
    const std::vector<uint32_t> layers = {0, 1, 0, 0};
    const std::vector<db::Offset> offsets = {{0, 0}, {2, 1}, {5, 2}, {-1, 3}};
    OrviContext ctx;
    read_derived(ctx, "iovl", 9, 5, db::overlay_data(fill, 9, 5, offsets), layers);
    g_counted_decodes = 0;
    auto r = decode(ctx, 1);
    INFO(r.error().message);
    REQUIRE(r);
    CHECK(g_counted_decodes.load() == 2);
    for (uint32_t y = 0; y < 5; y++) {
      for (uint32_t x = 0; x < 9; x++) {
        for (int ch = 0; ch < 3; ch++) {
          int expected = fill[ch] >> 8;
          for (size_t i = 0; i < layers.size(); i++) {
            const int64_t lx = int64_t{x} - offsets[i].x, ly = int64_t{y} - offsets[i].y;
            if (lx >= 0 && ly >= 0 && lx < 4 && ly < 3) {
              expected =
                  pictures[layers[i]](static_cast<uint32_t>(lx), static_cast<uint32_t>(ly), ch);
            }
          }
          INFO("at " << x << "," << y << " component " << ch);
          REQUIRE(int{sample(**r, rgb[static_cast<size_t>(ch)], x, y)} == expected);
        }
      }
    }
  }
}

TEST_CASE("a derived image that is the thumbnail or alpha of its own input goes with its context",
          "[iden][grid]") {
  for (const char* type : {"iden", "grid"}) {
    for (const char* relation : {"thmb", "auxl"}) {
      INFO(type << " " << relation);
      // Declared outside the block so that they outlive the context. Weak pointers watch the items
      // without keeping them alive.
      std::weak_ptr<ImageItem> image, derived;
      {
        OrviContext ctx;
        Error err = read(ctx, hb::build(db::derived_reference_cycle(type, relation)));
        INFO(err.message);
        REQUIRE_FALSE(err);
        image = ctx.get_image(1);
        derived = ctx.get_image(3);
        REQUIRE(derived.lock());
        REQUIRE(image.lock());
        // Turned into a std::string so that the text is compared and not the address of the
        // literal.
        if (std::string(relation) == "thmb") {
          REQUIRE(image.lock()->get_thumbnails().size() == 1);
        } else {
          REQUIRE(image.lock()->get_alpha_channel() == derived.lock());
        }
        // The image decodes; the cycle is not followed.
        (void)decode(ctx, 1);
        // A second read lets the first file's items go as well.
        REQUIRE_FALSE(read(ctx, hb::build(db::derived_reference_cycle(type, relation))));
        // After the second read the context must hold nothing of the first file. If the image
        // owned the derived item as its thumbnail or alpha, and that item owned the image as its
        // input, the two would keep each other alive.
        CHECK(image.expired());
        // Taken again from the second file, as the first pointers have expired; otherwise the
        // checks after the block would say nothing about the context's end.
        image = ctx.get_image(1);
        derived = ctx.get_image(3);
      }
      CHECK(image.expired());
      CHECK(derived.expired());
    }
  }
}
