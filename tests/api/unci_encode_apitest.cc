// Uncompressed ('unci') encoding through the public interface: whole images
// and empty tiled images filled tile by tile, written, read back in a fresh
// context and decoded to the same samples; the parameter record; the
// refusals of the empty-image and tile entry points.

#include <catch2/catch_test_macros.hpp>
#include <catch2/generators/catch_generators.hpp>
#include <catch2/generators/catch_generators_range.hpp>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "api/api_test_util.h"
#include "liborvi/orvi.h"
#include "liborvi/orvi_uncompressed.h"

using namespace api_test;

namespace {

// ---------------------------------------------------------------------------
// Pictures

struct Layout {
  const char* name;
  orvi_colorspace colourspace;
  orvi_chroma chroma;
  // Significant bits per sample. Up to 8 a sample takes one byte in a plane; above 8 it takes two,
  // so 10, 12 and 16 share a container size.
  int depth;
  bool alpha;  // a planar alpha plane (the interleaved chromas say it themselves)
  // The tile size has to divide the picture size exactly, because encode_tiles gets its grid by
  // integer division. Where a subsampled picture has several tiles along a direction, the tile
  // size there must also be a multiple of the subsampling factor. The whole-image paths ignore the
  // tile size.
  uint32_t width, height, tile_width, tile_height;
};

// A range test on enumerator values: it holds as long as the interleaved chromas stay contiguous
// in the public header, from RGB up to RRGGBBAA_LE.
bool is_interleaved(orvi_chroma chroma) {
  return chroma >= orvi_chroma_interleaved_RGB && chroma <= orvi_chroma_interleaved_RRGGBBAA_LE;
}

// Meaningful for interleaved chromas alone: a planar one falls through to 3, so callers test
// is_interleaved first.
int interleaved_components(orvi_chroma chroma) {
  return chroma == orvi_chroma_interleaved_RGBA || chroma == orvi_chroma_interleaved_RRGGBBAA_BE ||
                 chroma == orvi_chroma_interleaved_RRGGBBAA_LE
             ? 4
             : 3;
}

// Here too the fallback is no check: a chroma other than 8-bit RGB or RGBA yields 2, planar ones
// included.
int interleaved_component_bytes(orvi_chroma chroma) {
  return chroma == orvi_chroma_interleaved_RGB || chroma == orvi_chroma_interleaved_RGBA ? 1 : 2;
}

bool is_little_endian(orvi_chroma chroma) {
  return chroma == orvi_chroma_interleaved_RRGGBB_LE ||
         chroma == orvi_chroma_interleaved_RRGGBBAA_LE;
}

uint32_t horizontal_factor(orvi_chroma chroma) {
  return chroma == orvi_chroma_420 || chroma == orvi_chroma_422 ? 2 : 1;
}
uint32_t vertical_factor(orvi_chroma chroma) { return chroma == orvi_chroma_420 ? 2 : 1; }

// A plane of the decoded image (and, for planar pictures, of the picture).
struct PlaneSpec {
  orvi_channel channel;
  // Index in the decoded_planes order and the component argument of sample_value. With alpha it is
  // 3 for an RGB picture but 1 for a monochrome one.
  int component;  // the picture's component that the plane holds
  bool chroma;    // a Cb or Cr plane, subsampled by the chroma
};

// The order of the list numbers the components. For interleaved pictures it must match the order
// of the samples within a pixel, since make_picture fills them by position and require_picture
// looks for them by plane.
std::vector<PlaneSpec> decoded_planes(const Layout& l) {
  std::vector<orvi_channel> channels;
  // Tested before the colourspace, because here alpha follows from the chroma and not from the
  // alpha flag. An interleaved picture is expected back as separate planes.
  if (is_interleaved(l.chroma)) {
    channels = {orvi_channel_R, orvi_channel_G, orvi_channel_B};
    if (interleaved_components(l.chroma) == 4) channels.push_back(orvi_channel_Alpha);
  } else if (l.colourspace == orvi_colorspace_YCbCr) {
    channels = {orvi_channel_Y, orvi_channel_Cb, orvi_channel_Cr};
  } else if (l.colourspace == orvi_colorspace_RGB) {
    channels = {orvi_channel_R, orvi_channel_G, orvi_channel_B};
  } else {
    channels = {orvi_channel_Y};
  }
  // The flag must stay false for interleaved chromas with alpha, or the alpha channel would be
  // listed twice.
  if (l.alpha) channels.push_back(orvi_channel_Alpha);

  std::vector<PlaneSpec> planes;
  for (size_t i = 0; i < channels.size(); i++) {
    bool chroma = channels[i] == orvi_channel_Cb || channels[i] == orvi_channel_Cr;
    planes.push_back({channels[i], static_cast<int>(i), chroma});
  }
  return planes;
}

// Sample of a component at a position of its own plane: every bit of the
// depth varies.
uint32_t sample_value(int component, uint32_t x, uint32_t y, int depth) {
  // Unsigned arithmetic, so overflow wraps and the result is well defined. The component shifts
  // the pattern by 31 rows, which makes swapped planes differ. Example: component 0 at (0, 0)
  // gives 2654435761, or 0x9E3779B1.
  uint32_t v = (x + 1) * 2654435761u ^ (y + 31 * static_cast<uint32_t>(component)) * 40503u;
  // Folds high bits into the low ones that the mask keeps; without it the low bits would depend
  // just on the low bits of x and y. Continuing the example at depth 8: 0xB1 ^ 0x6E = 0xDF, so the
  // sample is 223.
  v ^= v >> 15;
  // Depth 10 keeps values 0 to 1023. The shift needs a depth below 32.
  return v & ((1u << depth) - 1);
}

// Rounds up, so an odd size keeps its last, half-covered chroma sample: 7 with factor 2 gives 4, 5
// gives 3.
uint32_t plane_size(uint32_t size, uint32_t factor) { return (size + factor - 1) / factor; }

// The area (x0, y0, w, h) of the picture as an image of its own. x0 and y0
// are multiples of the subsampling factors.
ImagePtr make_picture(const Layout& l, uint32_t x0, uint32_t y0, uint32_t w, uint32_t h) {
  orvi_image* img = nullptr;
  if (orvi_image_create(static_cast<int>(w), static_cast<int>(h), l.colourspace, l.chroma, &img)
          .code != orvi_error_Ok) {
    return nullptr;
  }
  // Ownership is taken before planes are added, so the early returns below do not leak the image.
  // A null result reports failure, which callers have to check.
  ImagePtr owner(img);

  if (is_interleaved(l.chroma)) {
    if (orvi_image_add_plane(img, orvi_channel_interleaved, static_cast<int>(w),
                             static_cast<int>(h), l.depth)
            .code != orvi_error_Ok) {
      return nullptr;
    }
    const int n = interleaved_components(l.chroma);
    const int bytes = interleaved_component_bytes(l.chroma);
    size_t stride = 0;
    uint8_t* p = orvi_image_get_plane2(img, orvi_channel_interleaved, &stride);
    for (uint32_t y = 0; y < h; y++) {
      for (uint32_t x = 0; x < w; x++) {
        for (int c = 0; c < n; c++) {
          // Values come from picture coordinates, not tile coordinates. The first column of a tile
          // at x0 = 3 holds what the whole picture has at x = 3, which lets require_picture check
          // both encoding paths in the same way.
          uint32_t v = sample_value(c, x0 + x, y0 + y, l.depth);
          // The stride counts bytes and may exceed the row's own length. With four components of
          // two bytes, component 1 of pixel 3 lies at (3 * 4 + 1) * 2 = 26 bytes into the row.
          uint8_t* s = p + y * stride + (size_t{x} * n + c) * bytes;
          if (bytes == 1) {
            // Two-byte samples are written byte by byte, so the order follows the chroma and not
            // the host. The 10-bit value 0x2A5 becomes A5 02 in little endian and 02 A5 in big
            // endian.
            s[0] = static_cast<uint8_t>(v);
          } else if (is_little_endian(l.chroma)) {
            s[0] = static_cast<uint8_t>(v);
            s[1] = static_cast<uint8_t>(v >> 8);
          } else {
            s[0] = static_cast<uint8_t>(v >> 8);
            s[1] = static_cast<uint8_t>(v);
          }
        }
      }
    }
    return owner;
  }

  // A planar picture goes in with the same planes that are expected back, so one list serves for
  // filling and for checking.
  for (const PlaneSpec& plane : decoded_planes(l)) {
    const uint32_t hs = plane.chroma ? horizontal_factor(l.chroma) : 1;
    const uint32_t vs = plane.chroma ? vertical_factor(l.chroma) : 1;
    // A 7 x 5 picture in 4:2:0 gets a 7 x 5 luma plane and 4 x 3 chroma planes.
    const uint32_t pw = plane_size(w, hs), ph = plane_size(h, vs);
    if (orvi_image_add_plane(img, plane.channel, static_cast<int>(pw), static_cast<int>(ph),
                             l.depth)
            .code != orvi_error_Ok) {
      return nullptr;
    }
    size_t stride = 0;
    uint8_t* p = orvi_image_get_plane2(img, plane.channel, &stride);
    for (uint32_t y = 0; y < ph; y++) {
      for (uint32_t x = 0; x < pw; x++) {
        // The origin is divided down to the plane's own grid, which is exact just for multiples of
        // the factors. A 4:2:0 tile at x0 = 4 starts at chroma column 2; an odd origin would round
        // down and repeat a column of its neighbour.
        uint32_t v = sample_value(plane.component, x0 / hs + x, y0 / vs + y, l.depth);
        if (l.depth <= 8) {
          p[y * stride + x] = static_cast<uint8_t>(v);
        } else {
          uint16_t s = static_cast<uint16_t>(v);
          // Planar samples above 8 bits are 16-bit words in host byte order, unlike the
          // interleaved ones. The copy avoids assumptions about the alignment of the row.
          std::memcpy(p + y * stride + 2 * size_t{x}, &s, 2);
        }
      }
    }
  }
  return owner;
}

// The decoded image holds the whole picture, plane for plane.
void require_picture(const Layout& l, const orvi_image* decoded) {
  const auto planes = decoded_planes(l);
  // Counting the channels present catches planes that should not be there, such as an alpha plane
  // nobody supplied. The loop below finds missing ones.
  int num_planes = 0;
  for (orvi_channel c :
       {orvi_channel_Y, orvi_channel_Cb, orvi_channel_Cr, orvi_channel_R, orvi_channel_G,
        orvi_channel_B, orvi_channel_Alpha, orvi_channel_interleaved}) {
    num_planes += orvi_image_has_channel(decoded, c);
  }
  REQUIRE(num_planes == static_cast<int>(planes.size()));

  for (const PlaneSpec& plane : planes) {
    INFO("channel " << plane.channel);
    const uint32_t hs = plane.chroma ? horizontal_factor(l.chroma) : 1;
    const uint32_t vs = plane.chroma ? vertical_factor(l.chroma) : 1;
    const uint32_t pw = plane_size(l.width, hs), ph = plane_size(l.height, vs);
    REQUIRE(orvi_image_has_channel(decoded, plane.channel) == 1);
    REQUIRE(orvi_image_get_width(decoded, plane.channel) == static_cast<int>(pw));
    REQUIRE(orvi_image_get_height(decoded, plane.channel) == static_cast<int>(ph));
    // The nominal depth has to survive as well: a 10-bit picture that came back as 16-bit would
    // fail here even with equal sample values.
    REQUIRE(orvi_image_get_bits_per_pixel_range(decoded, plane.channel) == l.depth);

    size_t stride = 0;
    const uint8_t* p = orvi_image_get_plane_readonly2(decoded, plane.channel, &stride);
    // Mismatches are counted and asserted once per plane, so the test does not run an assertion
    // for each sample.
    int mismatches = 0;
    for (uint32_t y = 0; y < ph; y++) {
      for (uint32_t x = 0; x < pw; x++) {
        uint32_t v = p[y * stride + x];
        if (l.depth > 8) {
          uint16_t s;
          std::memcpy(&s, p + y * stride + 2 * size_t{x}, 2);
          v = s;
        }
        // The origin is that of the whole picture, so a tile stored in the wrong place shows up as
        // mismatches.
        if (v != sample_value(plane.component, x, y, l.depth)) mismatches++;
      }
    }
    REQUIRE(mismatches == 0);
  }
}

// ---------------------------------------------------------------------------
// Encoding paths

enum class Path { whole, whole_short_form, tiles };

struct Mode {
  const char* name;
  Path path;
  // Read on the tiles path alone; encode_whole does not receive it.
  orvi_metadata_compression compression;
};

// Also requires that the lookup works with a null context. A failed REQUIRE throws, so no null
// encoder is returned.
EncoderPtr unci_encoder() {
  orvi_encoder* encoder = nullptr;
  REQUIRE(
      orvi_context_get_encoder_for_format(nullptr, orvi_compression_uncompressed, &encoder).code ==
      orvi_error_Ok);
  return EncoderPtr(encoder);
}

void encode_whole(orvi_context* ctx, const Layout& l, bool short_form) {
  ImagePtr picture = make_picture(l, 0, 0, l.width, l.height);
  REQUIRE(picture);
  EncoderPtr encoder = unci_encoder();
  orvi_encoding_options* options = orvi_encoding_options_alloc();
  options->prefer_uncC_short_form = short_form ? 1 : 0;
  orvi_error err = orvi_context_encode_image(ctx, picture.get(), encoder.get(), options, nullptr);
  // Freed before the error is checked, because a failing REQUIRE throws and would skip the call.
  orvi_encoding_options_free(options);
  REQUIRE(err.code == orvi_error_Ok);
}

// Tile indices in a fixed scrambled order.
std::vector<uint32_t> scrambled(uint32_t n) {
  std::vector<uint32_t> order(n);
  for (uint32_t i = 0; i < n; i++) order[i] = i;
  // The constant seed repeats the order from run to run. The C++ standard fixes the output of
  // mt19937 but not how std::shuffle uses it, so another standard library may produce a different
  // permutation.
  std::mt19937 random(12345);
  std::shuffle(order.begin(), order.end(), random);
  return order;
}

// Adds the empty image first, described by the parameters and a prototype of one tile, then fills
// it through the returned handle. Tiles arrive out of order, so a writer that merely appended them
// would fail the comparison after decoding.
void encode_tiles(orvi_context* ctx, const Layout& l, orvi_metadata_compression compression) {
  orvi_unci_image_parameters* parameters = orvi_unci_image_parameters_alloc();
  parameters->image_width = l.width;
  parameters->image_height = l.height;
  parameters->tile_width = l.tile_width;
  parameters->tile_height = l.tile_height;
  parameters->compression = compression;

  // The prototype has the exact size and layout of a tile. Its samples are those of tile (0, 0),
  // which is still added explicitly in the loop.
  ImagePtr prototype = make_picture(l, 0, 0, l.tile_width, l.tile_height);
  REQUIRE(prototype);
  orvi_image_handle* handle = nullptr;
  orvi_error err =
      orvi_context_add_empty_unci_image(ctx, parameters, nullptr, prototype.get(), &handle);
  // Released ahead of the REQUIRE for the same reason as the options in encode_whole.
  orvi_unci_image_parameters_release(parameters);
  REQUIRE(err.code == orvi_error_Ok);
  HandlePtr tiled(handle);

  // Tiles are numbered row by row. For 9 x 6 in 3 x 3 tiles there are 3 columns and 2 rows; index
  // 5 is column 2, row 1, and its picture starts at (6, 3).
  const uint32_t cols = l.width / l.tile_width, rows = l.height / l.tile_height;
  for (uint32_t index : scrambled(cols * rows)) {
    const uint32_t tc = index % cols, tr = index / cols;
    ImagePtr tile =
        make_picture(l, tc * l.tile_width, tr * l.tile_height, l.tile_width, l.tile_height);
    REQUIRE(tile);
    INFO("tile " << tc << ", " << tr);
    err = orvi_context_add_image_tile(ctx, tiled.get(), tc, tr, tile.get(), nullptr);
    REQUIRE(err.code == orvi_error_Ok);
  }
}

const orvi_colorspace YCbCr = orvi_colorspace_YCbCr;
const orvi_colorspace RGB = orvi_colorspace_RGB;
const orvi_colorspace Mono = orvi_colorspace_monochrome;

// Every row of the header synthesis: 8 and 16 bits (and depths in between),
// big- and little-endian containers, alpha, odd sizes where the sampling
// allows them.
const Layout kLayouts[] = {
    {"YCbCr 4:4:4 8, odd tiles", YCbCr, orvi_chroma_444, 8, false, 9, 6, 3, 3},
    {"YCbCr 4:4:4 16", YCbCr, orvi_chroma_444, 16, false, 8, 6, 4, 2},
    {"YCbCr 4:2:2 8, odd width", YCbCr, orvi_chroma_422, 8, false, 7, 4, 7, 4},
    {"YCbCr 4:2:2 8", YCbCr, orvi_chroma_422, 8, false, 8, 4, 4, 2},
    {"YCbCr 4:2:2 16", YCbCr, orvi_chroma_422, 16, false, 8, 6, 2, 3},
    {"YCbCr 4:2:0 8, odd size", YCbCr, orvi_chroma_420, 8, false, 7, 5, 7, 5},
    {"YCbCr 4:2:0 8", YCbCr, orvi_chroma_420, 8, false, 8, 8, 4, 4},
    {"YCbCr 4:2:0 16, odd size", YCbCr, orvi_chroma_420, 16, false, 5, 3, 5, 3},
    {"YCbCr 4:2:0 16", YCbCr, orvi_chroma_420, 16, false, 8, 4, 4, 2},
    {"YCbCr 4:2:0 10", YCbCr, orvi_chroma_420, 10, false, 8, 4, 4, 2},
    {"RGB planar 8, odd tiles", RGB, orvi_chroma_444, 8, false, 9, 6, 3, 3},
    {"RGB planar 8 with alpha", RGB, orvi_chroma_444, 8, true, 6, 4, 3, 2},
    {"RGB planar 16", RGB, orvi_chroma_444, 16, false, 5, 3, 5, 1},
    {"RGB planar 16 with alpha", RGB, orvi_chroma_444, 16, true, 6, 4, 2, 4},
    {"RGB planar 12", RGB, orvi_chroma_444, 12, false, 6, 4, 3, 2},
    {"RGB planar 5", RGB, orvi_chroma_444, 5, false, 6, 4, 3, 2},
    {"interleaved RGB, odd tiles", RGB, orvi_chroma_interleaved_RGB, 8, false, 9, 6, 3, 3},
    {"interleaved RGBA", RGB, orvi_chroma_interleaved_RGBA, 8, false, 8, 6, 4, 3},
    {"RRGGBB_BE 10", RGB, orvi_chroma_interleaved_RRGGBB_BE, 10, false, 6, 4, 3, 2},
    {"RRGGBB_BE 16, odd tiles", RGB, orvi_chroma_interleaved_RRGGBB_BE, 16, false, 9, 3, 3, 3},
    {"RRGGBB_LE 10", RGB, orvi_chroma_interleaved_RRGGBB_LE, 10, false, 6, 4, 3, 2},
    {"RRGGBB_LE 16", RGB, orvi_chroma_interleaved_RRGGBB_LE, 16, false, 6, 4, 6, 1},
    {"RRGGBBAA_BE 12", RGB, orvi_chroma_interleaved_RRGGBBAA_BE, 12, false, 6, 4, 3, 2},
    {"RRGGBBAA_BE 16", RGB, orvi_chroma_interleaved_RRGGBBAA_BE, 16, false, 6, 4, 3, 4},
    {"RRGGBBAA_LE 10", RGB, orvi_chroma_interleaved_RRGGBBAA_LE, 10, false, 6, 4, 3, 2},
    {"RRGGBBAA_LE 16, odd tiles", RGB, orvi_chroma_interleaved_RRGGBBAA_LE, 16, false, 5, 3, 1, 3},
    {"monochrome 8, odd tiles", Mono, orvi_chroma_monochrome, 8, false, 9, 6, 3, 3},
    {"monochrome 8 with alpha", Mono, orvi_chroma_monochrome, 8, true, 6, 4, 2, 2},
    {"monochrome 16", Mono, orvi_chroma_monochrome, 16, false, 7, 5, 7, 5},
    {"monochrome 16 with alpha", Mono, orvi_chroma_monochrome, 16, true, 6, 4, 3, 1},
    {"monochrome 12", Mono, orvi_chroma_monochrome, 12, false, 6, 4, 2, 2},
};

// Crossed with the 31 layouts, these six modes give 186 round trips. The compressed modes share
// the tile path and differ from the uncompressed one just in the parameter record.
const Mode kModes[] = {
    {"whole image", Path::whole, orvi_metadata_compression_off},
    {"whole image, short form preferred", Path::whole_short_form, orvi_metadata_compression_off},
    {"tiles, uncompressed", Path::tiles, orvi_metadata_compression_off},
    {"tiles, deflate", Path::tiles, orvi_metadata_compression_deflate},
    {"tiles, zlib", Path::tiles, orvi_metadata_compression_zlib},
    {"tiles, brotli", Path::tiles, orvi_metadata_compression_brotli},
};

}  // namespace

TEST_CASE("unci round trips: encoded, written, read back and decoded to the same samples") {
  // Catch2 reruns the test body for each combination of the two generators, so contexts and files
  // are not shared between combinations.
  const Layout layout = GENERATE(from_range(std::begin(kLayouts), std::end(kLayouts)));
  const Mode mode = GENERATE(from_range(std::begin(kModes), std::end(kModes)));
  INFO(layout.name << ", " << mode.name);

  ContextPtr ctx = new_context();
  if (mode.path == Path::tiles) {
    encode_tiles(ctx.get(), layout, mode.compression);
  } else {
    encode_whole(ctx.get(), layout, mode.path == Path::whole_short_form);
  }

  std::vector<uint8_t> file = write_to_memory(ctx.get());
  REQUIRE_FALSE(file.empty());

  // Reading into a new context means that the checks below see what the file holds, not state left
  // over from encoding.
  ContextPtr read = new_context();
  REQUIRE(orvi_context_read_from_memory(read.get(), file.data(), file.size(), nullptr).code ==
          orvi_error_Ok);
  REQUIRE(orvi_context_get_number_of_top_level_images(read.get()) == 1);
  orvi_image_handle* h = nullptr;
  REQUIRE(orvi_context_get_primary_image_handle(read.get(), &h).code == orvi_error_Ok);
  HandlePtr handle(h);
  CHECK(orvi_image_handle_get_ispe_width(handle.get()) == layout.width);
  CHECK(orvi_image_handle_get_ispe_height(handle.get()) == layout.height);

  orvi_image_tiling tiling{};
  REQUIRE(orvi_image_handle_get_image_tiling(handle.get(), 0, &tiling).code == orvi_error_Ok);
  // A whole image must report a single tile even if its layout names smaller ones, since
  // encode_whole ignores them. On the tiles path a 9 x 6 layout in 3 x 3 tiles reports 3 columns
  // and 2 rows.
  const bool tiled = mode.path == Path::tiles;
  CHECK(tiling.num_columns == (tiled ? layout.width / layout.tile_width : 1));
  CHECK(tiling.num_rows == (tiled ? layout.height / layout.tile_height : 1));

  orvi_image* d = nullptr;
  // Undefined colourspace and chroma request no conversion, so the planes are compared as the
  // decoder delivers them.
  REQUIRE(
      orvi_decode_image(handle.get(), &d, orvi_colorspace_undefined, orvi_chroma_undefined, nullptr)
          .code == orvi_error_Ok);
  ImagePtr decoded(d);
  require_picture(layout, decoded.get());
}

TEST_CASE("unci parameter record: alloc, copy by the smaller version, release") {
  orvi_unci_image_parameters* p = orvi_unci_image_parameters_alloc();
  REQUIRE(p != nullptr);
  CHECK(p->version == 1);
  CHECK(p->image_width == 0);
  CHECK(p->image_height == 0);
  CHECK(p->tile_width == 0);
  CHECK(p->tile_height == 0);
  CHECK(p->compression == orvi_metadata_compression_off);

  orvi_unci_image_parameters source{};
  source.image_width = 64;
  source.image_height = 48;
  source.tile_width = 16;
  source.tile_height = 8;
  source.compression = orvi_metadata_compression_zlib;

  // Returns whether all five fields arrived. The destination starts zeroed, so a skipped field is
  // noticed. Its version must stay as the caller set it, even when the source has another.
  auto copied = [&](int source_version, int destination_version) {
    source.version = source_version;
    orvi_unci_image_parameters destination{};
    destination.version = destination_version;
    orvi_unci_image_parameters_copy(&destination, &source);
    CHECK(destination.version == destination_version);
    return destination.image_width == 64 && destination.image_height == 48 &&
           destination.tile_width == 16 && destination.tile_height == 8 &&
           destination.compression == orvi_metadata_compression_zlib;
  };
  CHECK(copied(1, 1));
  // A newer record on either side: the version-1 fields they share.
  CHECK(copied(2, 1));
  CHECK(copied(1, 3));
  // Version 0 on either side makes the smaller version 0, below the first one with fields, so the
  // copy must not carry the fields over.
  CHECK_FALSE(copied(0, 1));
  CHECK_FALSE(copied(1, 0));

  // A null on either side leaves the copy without effect; the record p must still have its zero
  // width afterwards.
  orvi_unci_image_parameters_copy(nullptr, &source);
  orvi_unci_image_parameters_copy(p, nullptr);
  CHECK(p->image_width == 0);

  orvi_unci_image_parameters_release(p);
  orvi_unci_image_parameters_release(nullptr);
}

namespace {

// An 8-bit interleaved RGB prototype and parameters of 64 x 32 in 32 x 16
// tiles.
struct EmptyImageFixture {
  // The order of the members matters: prototype is built from layout, and members are initialised
  // in the order of declaration.
  ContextPtr ctx = new_context();
  Layout layout{"interleaved RGB", RGB, orvi_chroma_interleaved_RGB, 8, false, 64, 32, 32, 16};
  ImagePtr prototype = make_picture(layout, 0, 0, 32, 16);
  // The values are version, image size, tile size and compression. They describe a grid of 2 x 2
  // tiles, the four that the tests below count on.
  orvi_unci_image_parameters parameters{1, 64, 32, 32, 16, orvi_metadata_compression_off};

  // Takes parameters and prototype as they are at the time of the call, so a test can change
  // either one between calls.
  orvi_error add(orvi_image_handle** out) {
    return orvi_context_add_empty_unci_image(ctx.get(), &parameters, nullptr, prototype.get(), out);
  }
};

}  // namespace

TEST_CASE("empty unci image: null arguments") {
  EmptyImageFixture f;
  // A made-up non-null address that is compared but not dereferenced. It reveals a write to the
  // output handle on failure, even one that would set it to null.
  orvi_image_handle* const untouched = reinterpret_cast<orvi_image_handle*>(0x10);
  orvi_image_handle* handle = untouched;

  // With several arguments null at once, the message must name the prototype, which pins down
  // which complaint comes first.
  orvi_error err =
      orvi_context_add_empty_unci_image(f.ctx.get(), nullptr, nullptr, nullptr, nullptr);
  CHECK(err.code == orvi_error_Usage_error);
  CHECK(err.subcode == orvi_suberror_Null_pointer_argument);
  CHECK(std::string(err.message) == "prototype image is NULL");

  err = orvi_context_add_empty_unci_image(f.ctx.get(), &f.parameters, nullptr, f.prototype.get(),
                                          nullptr);
  CHECK(err.subcode == orvi_suberror_Null_pointer_argument);
  CHECK(std::string(err.message) == "out_unci_image_handle image is NULL");

  err = orvi_context_add_empty_unci_image(nullptr, &f.parameters, nullptr, f.prototype.get(),
                                          &handle);
  CHECK(err.code == orvi_error_Usage_error);
  CHECK(err.subcode == orvi_suberror_Null_pointer_argument);
  err =
      orvi_context_add_empty_unci_image(f.ctx.get(), nullptr, nullptr, f.prototype.get(), &handle);
  CHECK(err.code == orvi_error_Usage_error);
  CHECK(err.subcode == orvi_suberror_Null_pointer_argument);
  CHECK(handle == untouched);
  CHECK(orvi_context_get_number_of_top_level_images(f.ctx.get()) == 0);
}

// Catch2 starts the body again for each section, so the table of cases runs ahead of every section
// and the checks at the end follow each of them. A refusal must therefore leave the context usable
// for the next call.
TEST_CASE("empty unci image: refused parameters leave no item and no handle") {
  EmptyImageFixture f;
  struct Case {
    const char* name;
    orvi_unci_image_parameters parameters;
    const char* message;  // null: not checked
  };
  // In the first case the height fits, 768 = 3 * 256, but the width does not: 1000 leaves a
  // remainder of 232. One bad dimension is enough for the refusal.
  const Case cases[] = {
      {"not a multiple",
       {1, 1000, 768, 256, 256, orvi_metadata_compression_off},
       "ISO 23001-17 image size must be an integer multiple of the tile size."},
      {"tile width 0", {1, 64, 32, 0, 16, orvi_metadata_compression_off}, nullptr},
      {"image height 0", {1, 64, 0, 32, 16, orvi_metadata_compression_off}, nullptr},
      {"unknown compression", {1, 64, 32, 32, 16, orvi_metadata_compression_auto}, nullptr},
  };
  for (const Case& c : cases) {
    INFO(c.name);
    f.parameters = c.parameters;
    orvi_image_handle* handle = nullptr;
    orvi_error err = f.add(&handle);
    CHECK(err.code == orvi_error_Invalid_input);
    CHECK(err.subcode == orvi_suberror_Invalid_parameter_value);
    if (c.message) CHECK(std::string(err.message) == c.message);
    CHECK(handle == nullptr);
  }

  SECTION("a prototype that the header synthesis refuses") {
    orvi_image* img = nullptr;
    // Creating the image succeeds; the combination of RGB with 4:2:0 is refused later, when the
    // empty image is added.
    REQUIRE(orvi_image_create(32, 16, RGB, orvi_chroma_420, &img).code == orvi_error_Ok);
    f.prototype.reset(img);
    // The loop above leaves its last refused case in the fixture. Valid parameters are put back so
    // that the error comes from the prototype.
    f.parameters = {1, 64, 32, 32, 16, orvi_metadata_compression_off};
    orvi_image_handle* handle = nullptr;
    CHECK(f.add(&handle).code == orvi_error_Unsupported_feature);
    CHECK(handle == nullptr);
  }

  SECTION("tiles beyond the security limit") {
    // Works on a copy of the context's limits, so the other limits keep their values when the
    // changed record is set.
    orvi_security_limits limits = *orvi_context_get_security_limits(f.ctx.get());
    // One less than the 2 x 2 = 4 tiles that the parameters ask for.
    limits.max_number_of_tiles = 3;
    REQUIRE(orvi_context_set_security_limits(f.ctx.get(), &limits).code == orvi_error_Ok);
    f.parameters = {1, 64, 32, 32, 16, orvi_metadata_compression_off};
    orvi_image_handle* handle = nullptr;
    orvi_error err = f.add(&handle);
    CHECK(err.code == orvi_error_Resource_limit_exceeded);
    CHECK(err.subcode == orvi_suberror_Security_limit_exceeded);
  }

  SECTION("a reservation beyond the memory limit") {
    orvi_security_limits limits = *orvi_context_get_security_limits(f.ctx.get());
    // The uncompressed samples take 64 * 32 * 3 = 6144 bytes; the limit is one byte short of that.
    limits.max_memory_block_size = 64 * 32 * 3 - 1;
    REQUIRE(orvi_context_set_security_limits(f.ctx.get(), &limits).code == orvi_error_Ok);
    f.parameters = {1, 64, 32, 32, 16, orvi_metadata_compression_off};
    orvi_image_handle* handle = nullptr;
    CHECK(f.add(&handle).subcode == orvi_suberror_Security_limit_exceeded);
  }

  CHECK(orvi_context_get_number_of_top_level_images(f.ctx.get()) == 0);

  // Nothing half-made is written either: beside one image that is added
  // afterwards, the file holds no other.
  Layout mono{"monochrome", Mono, orvi_chroma_monochrome, 8, false, 8, 8, 8, 8};
  // Uses the same context, with whatever limits a section has set. The 8 x 8 monochrome picture
  // needs 64 sample bytes and fits within them.
  encode_whole(f.ctx.get(), mono, false);
  std::vector<uint8_t> file = write_to_memory(f.ctx.get());
  REQUIRE_FALSE(file.empty());
  ContextPtr read = new_context();
  REQUIRE(orvi_context_read_from_memory(read.get(), file.data(), file.size(), nullptr).code ==
          orvi_error_Ok);
  CHECK(orvi_context_get_number_of_top_level_images(read.get()) == 1);
}

TEST_CASE("unci tiles: refused tiles store nothing") {
  EmptyImageFixture f;
  const bool compressed = GENERATE(false, true);
  // Has to be set before add, which passes the record on when the image is created.
  if (compressed) f.parameters.compression = orvi_metadata_compression_deflate;
  orvi_image_handle* h = nullptr;
  REQUIRE(f.add(&h).code == orvi_error_Ok);
  HandlePtr tiled(h);

  ImagePtr tile = make_picture(f.layout, 0, 0, 32, 16);
  struct Place {
    uint32_t column, row;
  };
  // Valid columns and rows are 0 and 1. Column 2 of row 0 would be index 2 in row order, the place
  // of tile (0, 1), so columns need a check of their own. UINT32_MAX + 1 wraps to 0 in 32 bits,
  // and so does 0x80000000 * 32, the pixel offset of the last place.
  for (Place p : {Place{2, 0}, Place{0, 2}, Place{UINT32_MAX, 0}, Place{0, UINT32_MAX},
                  Place{0x80000000u, 1}}) {
    INFO("tile " << p.column << ", " << p.row);
    orvi_error err =
        orvi_context_add_image_tile(f.ctx.get(), tiled.get(), p.column, p.row, tile.get(), nullptr);
    CHECK(err.code == orvi_error_Usage_error);
    CHECK(err.subcode == orvi_suberror_Invalid_parameter_value);
  }

  // A tile image of another size, and one of another layout.
  ImagePtr small = make_picture(f.layout, 0, 0, 16, 16);
  CHECK(orvi_context_add_image_tile(f.ctx.get(), tiled.get(), 0, 0, small.get(), nullptr).code ==
        orvi_error_Usage_error);
  Layout rgba = f.layout;
  rgba.chroma = orvi_chroma_interleaved_RGBA;
  ImagePtr other = make_picture(rgba, 0, 0, 32, 16);
  CHECK(orvi_context_add_image_tile(f.ctx.get(), tiled.get(), 0, 0, other.get(), nullptr).code ==
        orvi_error_Usage_error);
  Layout deeper{"RRGGBB", RGB, orvi_chroma_interleaved_RRGGBB_BE, 10, false, 64, 32, 32, 16};
  ImagePtr deep = make_picture(deeper, 0, 0, 32, 16);
  CHECK(orvi_context_add_image_tile(f.ctx.get(), tiled.get(), 0, 0, deep.get(), nullptr).code ==
        orvi_error_Usage_error);

  // The refused tiles must not count as present, so writing yields an empty buffer here. That
  // failed attempt must not spoil the context either, since the tiles are added next and the same
  // context is written again.
  if (compressed) {
    // Every tile must be there before the file is written.
    CHECK(write_to_memory(f.ctx.get()).empty());
    // Index 3 gives column 1, row 1 and the picture origin (32, 16); the operators are evaluated
    // from left to right.
    for (uint32_t index = 0; index < 4; index++) {
      ImagePtr t = make_picture(f.layout, index % 2 * 32, index / 2 * 16, 32, 16);
      REQUIRE(orvi_context_add_image_tile(f.ctx.get(), tiled.get(), index % 2, index / 2, t.get(),
                                          nullptr)
                  .code == orvi_error_Ok);
    }
  }

  // The stored image is the picture of the tiles added (none or all), never
  // one of the refused ones.
  std::vector<uint8_t> file = write_to_memory(f.ctx.get());
  REQUIRE_FALSE(file.empty());
  ContextPtr read = new_context();
  REQUIRE(orvi_context_read_from_memory(read.get(), file.data(), file.size(), nullptr).code ==
          orvi_error_Ok);
  orvi_image_handle* rh = nullptr;
  REQUIRE(orvi_context_get_primary_image_handle(read.get(), &rh).code == orvi_error_Ok);
  HandlePtr handle(rh);
  orvi_image* d = nullptr;
  REQUIRE(
      orvi_decode_image(handle.get(), &d, orvi_colorspace_undefined, orvi_chroma_undefined, nullptr)
          .code == orvi_error_Ok);
  ImagePtr decoded(d);
  // The compressed image was completed after the refusals, so it must equal the full picture.
  if (compressed) {
    require_picture(f.layout, decoded.get());
  } else {
    // No tile was accepted in the uncompressed case, yet the file is written and its samples read
    // as zero. The prototype and the refused tiles have nonzero red samples, 223 at their first
    // pixel, so had one been stored, this check would find it.
    size_t stride = 0;
    const uint8_t* r = orvi_image_get_plane_readonly2(decoded.get(), orvi_channel_R, &stride);
    REQUIRE(r != nullptr);
    bool all_zero = true;
    for (uint32_t y = 0; y < 32; y++) {
      for (uint32_t x = 0; x < 64; x++) all_zero &= r[y * stride + x] == 0;
    }
    CHECK(all_zero);
  }
}
