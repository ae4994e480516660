// Alpha, grids and thumbnails written with the real codec plug-ins (x265 and
// libde265, libaom and dav1d) through the public interface. Each file is
// written into the test output directory (for the conformance check), read
// back in a fresh context and decoded; the coded items that the test's own
// box walker finds in it are decoded by the independent decoders (ffmpeg,
// dav1d), which must give exactly the samples that the library gives.
#include <catch2/catch_test_macros.hpp>
#include <catch2/generators/catch_generators.hpp>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "api/api_test_util.h"
#include "api/codec_test_support.h"
#include "support/codec_file_builder.h"
#include "support/derived_builder.h"
#include "support/heif_builder.h"
#include "support/heif_walker.h"

using namespace codec_test;

namespace {

// Gives a ready encoder or ends the test: a failed REQUIRE throws, so callers need not check for
// null. Lossy encoders run at quality 80, the setting that the PSNR floors of the alpha test
// belong to.
api_test::EncoderPtr real_encoder(orvi_compression_format format, bool lossless, bool chroma_444) {
  orvi_encoder* raw = nullptr;
  orvi_error err = orvi_context_get_encoder_for_format(nullptr, format, &raw);
  INFO(err.message);
  REQUIRE(err.code == orvi_error_Ok);
  // The owner takes the encoder before any option is set, since each REQUIRE below can throw and
  // would otherwise leak it.
  api_test::EncoderPtr encoder(raw);
  if (lossless) {
    REQUIRE(orvi_encoder_set_lossless(encoder.get(), 1).code == orvi_error_Ok);
  } else {
    REQUIRE(orvi_encoder_set_lossy_quality(encoder.get(), 80).code == orvi_error_Ok);
  }
  // When this is off the encoder keeps its own chroma setting.
  if (chroma_444) {
    REQUIRE(orvi_encoder_set_parameter(encoder.get(), "chroma", "444").code == orvi_error_Ok);
  }
  return encoder;
}

// Reads into a new context, so that nothing held by the writing context can hide an error in the
// file. Callers declare `file` before the returned context, so the bytes outlive it.
api_test::ContextPtr read_back(const Bytes& file) {
  // write_to_memory reports a failed write as an empty vector, so such a failure shows up here and
  // not as a confusing read error.
  REQUIRE_FALSE(file.empty());
  api_test::ContextPtr ctx = api_test::new_context();
  orvi_error err = orvi_context_read_from_memory(ctx.get(), file.data(), file.size(), nullptr);
  INFO(err.message);
  REQUIRE(err.code == orvi_error_Ok);
  return ctx;
}

// The returned owner releases the handle; callers declare it after the context, so it goes first.
api_test::HandlePtr primary(orvi_context* ctx) {
  orvi_image_handle* h = nullptr;
  REQUIRE(orvi_context_get_primary_image_handle(ctx, &h).code == orvi_error_Ok);
  return api_test::HandlePtr(h);
}

// The tests call this in two ways: with both arguments undefined, to get the samples as coded for
// comparison with an independent decoder, and with RGB 4:4:4, to compare with the input picture.
Image decode(const orvi_image_handle* handle, orvi_colorspace cs, orvi_chroma chroma) {
  orvi_image* out = nullptr;
  orvi_error err = orvi_decode_image(handle, &out, cs, chroma, nullptr);
  INFO(err.message);
  REQUIRE(err.code == orvi_error_Ok);
  return Image(out);
}

// PSNR of one 8-bit plane of a against the same plane of b.
double plane_psnr(const orvi_image* a, const orvi_image* b, orvi_channel c) {
  // Both planes must have the same size, since one pair of loop bounds walks both. Samples are
  // read as single bytes, so this holds for 8-bit planes only.
  const int w = orvi_image_get_width(a, c), h = orvi_image_get_height(a, c);
  REQUIRE(orvi_image_get_width(b, c) == w);
  REQUIRE(orvi_image_get_height(b, c) == h);
  // The strides are kept apart because two images of equal width may pad their rows differently.
  size_t sa = 0, sb = 0;
  const uint8_t* pa = orvi_image_get_plane_readonly2(a, c, &sa);
  const uint8_t* pb = orvi_image_get_plane_readonly2(b, c, &sb);
  REQUIRE(pa);
  REQUIRE(pb);
  double sum = 0;
  for (int y = 0; y < h; y++) {
    for (int x = 0; x < w; x++) {
      const double e = static_cast<double>(pa[y * sa + x]) - static_cast<double>(pb[y * sb + x]);
      sum += e * e;
    }
  }
  // Identical planes have no error to divide by, so 1e9 stands for an infinite PSNR. The thumbnail
  // test compares with exactly this value to ask for equality, so the two must change together.
  if (sum == 0) return 1e9;
  // The mean squared error is taken over w * h samples, multiplied as doubles so that the product
  // cannot overflow an int. If every sample is off by 1, the mean is 1 and the result is 10 *
  // log10(65025), about 48.1 dB.
  return 10.0 * std::log10(255.0 * 255.0 / (sum / (double{1} * w * h)));
}

// The auxC payload's type: a full box, then a NUL-terminated string.
std::string auxc_type(const heif_walker::Item& item) {
  const heif_walker::Property* auxC = item.property("auxC");
  REQUIRE(auxC != nullptr);
  // Four bytes of version and flags come first, so more than four are needed for there to be any
  // string at all.
  REQUIRE(auxC->payload.size() > 4);
  std::string type;
  // Stops at the NUL or at the end of the payload, whichever comes first, so an unterminated
  // string is not read past its end. Bytes after the NUL are left out of the result.
  for (size_t i = 4; i < auxC->payload.size() && auxC->payload[i] != 0; i++) {
    type.push_back(static_cast<char>(auxC->payload[i]));
  }
  return type;
}

// The one item that references `to` with this type.
const heif_walker::Item& referencing(const heif_walker::File& file, const std::string& type,
                                     uint32_t to) {
  // Collects every match before judging, so that a duplicate reference fails the test as surely as
  // a missing one. A reference that lists several targets does not count, even if `to` is among
  // them.
  std::vector<uint32_t> from;
  for (const auto& r : file.references) {
    if (r.type == type && r.to.size() == 1 && r.to[0] == to) from.push_back(r.from);
  }
  REQUIRE(from.size() == 1);
  const heif_walker::Item* item = file.item(from[0]);
  REQUIRE(item != nullptr);
  // The result is a reference to the walker's item, not a copy; callers keep the walked file alive
  // while they use it.
  return *item;
}

// One row of the alpha test. The name also forms the output file's name, so it must be unique
// among the tests. Lossless rows carry floors of 0, which are not read, because those rows are
// compared sample by sample.
struct AlphaCase {
  const char* name;
  orvi_compression_format format;
  bool lossless;
  const char* item_type;
  const char* aux_type;
  // Lossy only: about 3 dB below what the encoders reach on this picture at
  // quality 80 (HEVC 35 and 56 dB, AV1 34 and 41 dB).
  double colour_floor, alpha_floor;
};

}  // namespace

// The body runs once for each of four cases: two codecs, each lossy and lossless. It checks the
// same file at three depths: its boxes, the coded alpha samples, and the RGBA picture that comes
// back.
TEST_CASE("RGBA through HEVC and AV1 keeps its alpha in an auxiliary image", "[alpha][codecs]") {
  const orvi_compression_format HEVC = orvi_compression_HEVC, AV1 = orvi_compression_AV1;
  const char* hevc_alpha = "urn:mpeg:hevc:2015:auxid:1";
  const char* cicp_alpha = "urn:mpeg:mpegB:cicp:systems:auxiliary:alpha";
  // GENERATE_COPY is needed because the rows use local variables, which plain GENERATE cannot
  // capture. The lossy floors are the measured values less 3 dB, such as 35 - 3 = 32 for HEVC
  // colour.
  const AlphaCase c =
      GENERATE_COPY(AlphaCase{"alpha_hevc_lossy", HEVC, false, "hvc1", hevc_alpha, 32, 53},
                    AlphaCase{"alpha_hevc_lossless", HEVC, true, "hvc1", hevc_alpha, 0, 0},
                    AlphaCase{"alpha_av1_lossy", AV1, false, "av01", cicp_alpha, 31, 38},
                    AlphaCase{"alpha_av1_lossless", AV1, true, "av01", cicp_alpha, 0, 0});
  INFO(c.name);
  const int width = 96, height = 64;
  Image input = plugin_harness::make_rgb_planar(width, height, 8, true, 5);
  REQUIRE(input);

  Bytes file;
  {
    // The inner block destroys the writing context and its encoder before the file is read back.
    api_test::ContextPtr ctx = api_test::new_context();
    // The lossless flag is passed a second time to ask for 4:4:4: with subsampled chroma the RGB
    // samples could not come back exactly, and the require_equal below would fail.
    api_test::EncoderPtr encoder = real_encoder(c.format, c.lossless, c.lossless);
    orvi_encoding_options* options = orvi_encoding_options_alloc();
    options->save_alpha_channel = 1;
    orvi_error err =
        orvi_context_encode_image(ctx.get(), input.get(), encoder.get(), options, nullptr);
    // The options have no owner, so they are freed before the REQUIRE that may throw. The error is
    // already held in `err`.
    orvi_encoding_options_free(options);
    INFO(err.message);
    REQUIRE(err.code == orvi_error_Ok);
    file = api_test::write_to_memory(ctx.get());
    plugin_harness::write_file(
        output_path(std::string(c.name) + (c.format == HEVC ? ".heic" : ".avif")), file);
  }

  // The boxes: a coded monochrome item with the codec's auxC type and an
  // auxl reference to the primary image.
  const heif_walker::File walked = heif_walker::walk(file);
  REQUIRE(walked.primary() != nullptr);
  CHECK(walked.primary()->type == c.item_type);
  // The search goes from the target back to the source: the alpha item points at the picture, not
  // the picture at its alpha.
  const heif_walker::Item& alpha_item = referencing(walked, "auxl", walked.primary_item);
  CHECK(alpha_item.type == c.item_type);
  CHECK(auxc_type(alpha_item) == c.aux_type);

  api_test::ContextPtr ctx = read_back(file);
  // The file holds two coded items, but the alpha image belongs to the primary one and must not be
  // counted as a picture of its own.
  CHECK(orvi_context_get_number_of_top_level_images(ctx.get()) == 1);
  api_test::HandlePtr h = primary(ctx.get());
  CHECK(orvi_image_handle_has_alpha_channel(h.get()) == 1);
  CHECK(orvi_image_handle_is_premultiplied_alpha(h.get()) == 0);
  REQUIRE(orvi_image_handle_get_number_of_auxiliary_images(h.get(), 0) == 1);
  orvi_item_id aux_id = 0;
  REQUIRE(orvi_image_handle_get_list_of_auxiliary_image_IDs(h.get(), 0, &aux_id, 1) == 1);
  // Ties the library's view to the walker's: both must have found the same item, or the sample
  // comparison below would set two different images against each other.
  CHECK(aux_id == alpha_item.id);
  orvi_image_handle* ah = nullptr;
  REQUIRE(orvi_image_handle_get_auxiliary_image_handle(h.get(), aux_id, &ah).code == orvi_error_Ok);
  api_test::HandlePtr aux(ah);

  // The alpha item's samples are what the independent decoder makes of its
  // bitstream.
  Image coded_alpha = decode(aux.get(), orvi_colorspace_undefined, orvi_chroma_undefined);
  Image reference = independent_decode(alpha_item, std::string(c.name) + "_alpha");
  require_equal(coded_alpha.get(), reference.get());

  Image back = decode(h.get(), orvi_colorspace_RGB, orvi_chroma_444);
  // Checked first because a missing alpha plane would otherwise surface as a less clear failure in
  // the comparisons.
  REQUIRE(orvi_image_has_channel(back.get(), orvi_channel_Alpha));
  if (c.lossless) {
    require_equal(back.get(), input.get());
  } else {
    const double alpha = plane_psnr(back.get(), input.get(), orvi_channel_Alpha);
    // Starts at the value plane_psnr gives for identical planes, so the loop ends with the worst
    // of the three channels. One bad channel cannot be averaged away by two good ones.
    double colour = 1e9;
    for (orvi_channel ch : {orvi_channel_R, orvi_channel_G, orvi_channel_B}) {
      colour = std::min(colour, plane_psnr(back.get(), input.get(), ch));
    }
    INFO("alpha PSNR " << alpha << " dB (floor " << c.alpha_floor << "), colour " << colour
                       << " dB (floor " << c.colour_floor << ")");
    CHECK(alpha >= c.alpha_floor);
    CHECK(colour >= c.colour_floor);
  }
}

// Tiles may arrive in any order, yet the file must list them by position. The test checks this
// through the item references, the whole decoded grid and each tile alone.
TEST_CASE("a grid of HEVC tiles built tile by tile in scrambled order reads back",
          "[grid][hevc][codecs]") {
  const int tile = 64, columns = 3, rows = 2;
  // The output is 170x120 while the tiles cover 192x128, so the last column shows 42 of its 64
  // samples across and the last row 56 of its 64 down. This makes the decoder cut at both edges.
  const int width = columns * tile - 22, height = rows * tile - 8;
  Image whole = picture(columns * tile, rows * tile, orvi_chroma_420, 8, 7);

  Bytes file;
  {
    api_test::ContextPtr ctx = api_test::new_context();
    api_test::EncoderPtr encoder = real_encoder(orvi_compression_HEVC, false, false);
    orvi_image_handle* gh = nullptr;
    REQUIRE(
        orvi_context_add_grid_image(ctx.get(), width, height, columns, rows, nullptr, &gh).code ==
        orvi_error_Ok);
    api_test::HandlePtr grid(gh);
    // Pairs are {column, row}, and each of the six positions occurs once. The order differs from
    // row order, so a writer that listed tiles as they came would fail below.
    const std::vector<std::pair<int, int>> order = {{1, 1}, {2, 0}, {0, 1}, {0, 0}, {2, 1}, {1, 0}};
    for (size_t i = 0; i < order.size(); i++) {
      const auto [tx, ty] = order[i];
      orvi_image* part = nullptr;
      REQUIRE(orvi_image_extract_area(whole.get(), tx * tile, ty * tile, tile, tile,
                                      orvi_get_global_security_limits(), &part)
                  .code == orvi_error_Ok);
      Image owned(part);
      orvi_error err =
          orvi_context_add_image_tile(ctx.get(), grid.get(), tx, ty, part, encoder.get());
      INFO(err.message);
      REQUIRE(err.code == orvi_error_Ok);
      // With a tile still missing the write must fail, which write_to_memory shows as an empty
      // vector. These five failed writes must also leave the context usable, as more tiles and the
      // final write follow.
      if (i + 1 < order.size()) CHECK(api_test::write_to_memory(ctx.get()).empty());
    }
    file = api_test::write_to_memory(ctx.get());
    plugin_harness::write_file(output_path("grid_hevc_scrambled.heic"), file);
  }

  const heif_walker::File walked = heif_walker::walk(file);
  REQUIRE(walked.primary() != nullptr);
  REQUIRE(walked.primary()->type == "grid");
  // A grid of HEVC Main tiles is an HEIC image.
  CHECK(walked.major_brand == "heic");
  // The dimg references give the tiles in row order, whatever order they were added in; the tile
  // loop at the end indexes this list by position.
  const std::vector<uint32_t> tiles = walked.referenced(walked.primary_item, "dimg");
  REQUIRE(tiles.size() == static_cast<size_t>(rows * columns));
  for (uint32_t id : tiles) CHECK(walked.item(id)->type == "hvc1");

  // The whole grid: the tiles as the independent decoder decodes them, put
  // together and cut; and close to the picture the tiles were cut from.
  Decoded ours = library_decode(file);
  CHECK(ours.width == width);
  CHECK(ours.height == height);
  Image reference = independent_grid_decode(walked, walked.primary_item, "grid_hevc_scrambled");
  require_equal(ours.image.get(), reference.get());
  orvi_image* area = nullptr;
  // Cuts the source to the output size, since PSNR needs two pictures of equal size.
  REQUIRE(orvi_image_extract_area(whole.get(), 0, 0, width, height,
                                  orvi_get_global_security_limits(), &area)
              .code == orvi_error_Ok);
  Image expected(area);
  const double psnr = plugin_harness::psnr(ours.image.get(), expected.get());
  INFO("PSNR " << psnr);
  CHECK(psnr > 40);

  // Tile by tile: each tile as its own item decodes.
  api_test::ContextPtr ctx = read_back(file);
  CHECK(orvi_context_get_number_of_top_level_images(ctx.get()) == 1);
  api_test::HandlePtr h = primary(ctx.get());
  orvi_image_tiling tiling{};
  REQUIRE(orvi_image_handle_get_image_tiling(h.get(), 1, &tiling).code == orvi_error_Ok);
  CHECK(tiling.num_columns == static_cast<uint32_t>(columns));
  CHECK(tiling.num_rows == static_cast<uint32_t>(rows));
  // The reported tile size is the full 64, not the part of an edge tile that the output shows.
  CHECK(tiling.tile_width == static_cast<uint32_t>(tile));
  for (int ty = 0; ty < rows; ty++) {
    for (int tx = 0; tx < columns; tx++) {
      INFO("tile " << tx << "," << ty);
      orvi_image* t = nullptr;
      REQUIRE(orvi_image_handle_decode_image_tile(h.get(), &t, orvi_colorspace_undefined,
                                                  orvi_chroma_undefined, nullptr, tx, ty)
                  .code == orvi_error_Ok);
      Image ours_tile(t);
      // Row order makes the index ty * columns + tx: tile (2, 1) is 1 * 3 + 2 = 5, the last one,
      // although it was added fifth of six.
      const heif_walker::Item* item = walked.item(tiles[static_cast<size_t>(ty * columns + tx)]);
      Image ref_tile = independent_decode(
          *item, "grid_hevc_scrambled_t" + std::to_string(tx) + std::to_string(ty));
      // Compares with the whole coded item, so edge tiles count with the samples that the grid's
      // output cuts off.
      require_equal(ours_tile.get(), ref_tile.get());
    }
  }
}

// Grids of 255 distinct grids, each of the same 255 distinct hvc1 leaves
// that share one extent, every output 1 x 1: the one shown pixel of one
// decoded leaf, as the independent decoder decodes the leaf.
TEST_CASE("grids of distinct grids over one HEVC picture decode what they show",
          "[grid][hevc][codecs]") {
  Image pic = picture(64, 64, orvi_chroma_420, 8, 5);
  // One bitstream serves every leaf, so a single independent decode gives the reference for both
  // tree depths.
  const Bytes annexb = x265_annexb(pic.get(), "grid_tree_leaf");
  Image reference = ffmpeg_hevc(annexb, "grid_tree_leaf", 64, 64, orvi_chroma_420, 8);
  // Fills one leaf item of the tree. Construction method 1 places the item's data in the idat box,
  // with extents counted from the start of that box.
  auto leaf = [&](heif_builder::File& f, heif_builder::Item& item) {
    codec_files::hevc_item_from_annexb(annexb, f, item);
    item.construction_method = 1;
  };
  // Each level multiplies the paths to a leaf by 15 * 17 = 255: two levels have 65,025 and three
  // have 16,581,375. Decoding every path would be far out of proportion to the one pixel shown.
  for (int levels : {2, 3}) {
    INFO(levels << " levels of grids");
    const Bytes file = heif_builder::build(
        derived_builder::distinct_grid_tree(15, 17, levels, true, 64, 64, leaf));
    // The number of paths explodes, but the file stays below 327,680 bytes because the items are
    // shared and not repeated.
    CHECK(file.size() < 320 * 1024);
    Decoded ours = library_decode(file);
    REQUIRE(ours.width == 1);
    REQUIRE(ours.height == 1);
    // At 1x1 each plane, the subsampled chroma included, holds one sample. It must equal the first
    // sample of the leaf's plane, so only index 0 is compared and the strides are not needed.
    for (orvi_channel c : {orvi_channel_Y, orvi_channel_Cb, orvi_channel_Cr}) {
      size_t ours_stride = 0, reference_stride = 0;
      const uint8_t* a = orvi_image_get_plane_readonly2(ours.image.get(), c, &ours_stride);
      const uint8_t* b = orvi_image_get_plane_readonly2(reference.get(), c, &reference_stride);
      REQUIRE(a);
      REQUIRE(b);
      CHECK(int{a[0]} == int{b[0]});
    }
  }
}

// A grid places its tiles at the tile size, so a tile that the codec codes
// padded (odd sizes in 4:2:0) is refused, and nothing of it stays behind.
TEST_CASE("a grid refuses tiles that its codec codes padded", "[grid][hevc][codecs]") {
  // An odd size is the point here: 4:2:0 stores one chroma sample for two luma samples each way,
  // so the codec rounds 33 up to 34. Tiles of 34 set 33 apart would not fit the grid.
  const int tile = 33;
  Image whole = picture(2 * tile, 2 * tile, orvi_chroma_420, 8, 7);
  api_test::ContextPtr ctx = api_test::new_context();
  api_test::EncoderPtr encoder = real_encoder(orvi_compression_HEVC, false, false);
  orvi_image_handle* gh = nullptr;
  REQUIRE(orvi_context_add_grid_image(ctx.get(), 2 * tile, 2 * tile, 2, 2, nullptr, &gh).code ==
          orvi_error_Ok);
  api_test::HandlePtr grid(gh);
  orvi_image* part = nullptr;
  REQUIRE(orvi_image_extract_area(whole.get(), 0, 0, tile, tile, orvi_get_global_security_limits(),
                                  &part)
              .code == orvi_error_Ok);
  Image owned(part);
  orvi_error err = orvi_context_add_image_tile(ctx.get(), grid.get(), 0, 0, part, encoder.get());
  CHECK(err.code == orvi_error_Usage_error);
  // The text is compared word for word, so a change to the library's message needs the same change
  // here.
  CHECK(std::string(err.message) ==
        "The encoder codes tiles of 33x33 as 34x34; a grid needs a tile size that it codes as it "
        "is");
  // Only the grid is left, as before the tile.
  CHECK(orvi_context_get_number_of_top_level_images(ctx.get()) == 1);
  // Looks for a leftover under the id following the grid's, where a tile item added next would be
  // expected. The lookup must fail.
  orvi_image_handle* tile_handle = nullptr;
  CHECK(orvi_context_get_image_handle(ctx.get(), orvi_image_handle_get_item_id(grid.get()) + 1,
                                      &tile_handle)
            .code != orvi_error_Ok);
  // CHECK lets the test go on after a failure, so a handle that the lookup did give out is still
  // released here.
  orvi_image_handle_release(tile_handle);
  orvi_item_id primary_id = 0;
  REQUIRE(orvi_context_get_primary_image_ID(ctx.get(), &primary_id).code == orvi_error_Ok);
  CHECK(primary_id == orvi_image_handle_get_item_id(grid.get()));
}

// The box bounds the longer side: 256x128 is scaled by 64 / 256 to 64x32, which keeps the shape.
// Both the walker and the library's handle must report that size.
TEST_CASE("an HEVC thumbnail with alpha fits its box and reads back", "[thumbnail][hevc][codecs]") {
  const int width = 256, height = 128, box = 64;
  Image input = plugin_harness::make_rgb_planar(width, height, 8, true, 9);
  REQUIRE(input);

  Bytes file;
  {
    api_test::ContextPtr ctx = api_test::new_context();
    api_test::EncoderPtr encoder = real_encoder(orvi_compression_HEVC, false, false);
    orvi_image_handle* mh = nullptr;
    // The main image is encoded first because the thumbnail call needs its handle to attach to.
    // The thumbnail is then made from the same full-size input.
    REQUIRE(orvi_context_encode_image(ctx.get(), input.get(), encoder.get(), nullptr, &mh).code ==
            orvi_error_Ok);
    api_test::HandlePtr master(mh);
    orvi_image_handle* th = nullptr;
    orvi_error err = orvi_context_encode_thumbnail(ctx.get(), input.get(), master.get(),
                                                   encoder.get(), nullptr, box, &th);
    INFO(err.message);
    REQUIRE(err.code == orvi_error_Ok);
    REQUIRE(th != nullptr);
    api_test::HandlePtr thumb(th);
    file = api_test::write_to_memory(ctx.get());
    plugin_harness::write_file(output_path("thumbnail_hevc_alpha.heic"), file);
  }

  const heif_walker::File walked = heif_walker::walk(file);
  REQUIRE(walked.primary() != nullptr);
  const heif_walker::Item& thumb_item = referencing(walked, "thmb", walked.primary_item);
  CHECK(thumb_item.type == "hvc1");
  uint32_t tw = 0, th = 0;
  heif_walker::ispe_size(thumb_item, &tw, &th);
  CHECK(tw == static_cast<uint32_t>(box));
  CHECK(th == static_cast<uint32_t>(box / 2));
  // The thumbnail's own alpha image.
  const heif_walker::Item& thumb_alpha = referencing(walked, "auxl", thumb_item.id);
  CHECK(thumb_alpha.type == "hvc1");

  api_test::ContextPtr ctx = read_back(file);
  // Four coded items, but one picture: neither the thumbnail nor the two alpha images count as top
  // level.
  CHECK(orvi_context_get_number_of_top_level_images(ctx.get()) == 1);
  api_test::HandlePtr h = primary(ctx.get());
  REQUIRE(orvi_image_handle_get_number_of_thumbnails(h.get()) == 1);
  orvi_item_id tid = 0;
  REQUIRE(orvi_image_handle_get_list_of_thumbnail_IDs(h.get(), &tid, 1) == 1);
  CHECK(tid == thumb_item.id);
  orvi_image_handle* rh = nullptr;
  REQUIRE(orvi_image_handle_get_thumbnail(h.get(), tid, &rh).code == orvi_error_Ok);
  api_test::HandlePtr read_thumb(rh);
  CHECK(orvi_image_handle_get_width(rh) == box);
  CHECK(orvi_image_handle_get_height(rh) == box / 2);
  CHECK(orvi_image_handle_has_alpha_channel(rh) == 1);

  // Its colour planes as coded (the decode adds the alpha plane, which the
  // thumbnail's own bitstream does not hold).
  Image coded = decode(rh, orvi_colorspace_undefined, orvi_chroma_undefined);
  Image reference = independent_decode(thumb_item, "thumbnail_hevc");
  for (orvi_channel ch : {orvi_channel_Y, orvi_channel_Cb, orvi_channel_Cr}) {
    INFO("channel " << ch);
    // Asks for identical planes through the 1e9 result. The planes are compared one by one because
    // the decoded image has an alpha plane that the reference lacks.
    CHECK(plane_psnr(coded.get(), reference.get(), ch) == 1e9);
  }

  // Close to the input scaled to the box.
  Image back = decode(rh, orvi_colorspace_RGB, orvi_chroma_444);
  orvi_image* scaled = nullptr;
  // The expected picture is the input scaled straight to 64x32 without any coding, so the
  // difference measured below comes from the thumbnail's own scaling and lossy coding.
  REQUIRE(orvi_image_scale_image(input.get(), &scaled, box, box / 2, nullptr).code ==
          orvi_error_Ok);
  Image expected(scaled);
  // Alpha is held to the same limit as the colours, so a thumbnail with a wrong or empty alpha
  // image fails here even if its boxes are right.
  for (orvi_channel ch : {orvi_channel_R, orvi_channel_G, orvi_channel_B, orvi_channel_Alpha}) {
    const double psnr = plane_psnr(back.get(), expected.get(), ch);
    INFO("channel " << ch << " PSNR " << psnr);
    CHECK(psnr > 30);
  }
}
