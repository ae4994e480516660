// The writing side of the 'unci' image item: stored bytes, headers, the
// reservation and tiles of empty tiled items, and their refusals.

#include <catch2/catch_test_macros.hpp>
#include <catch2/generators/catch_generators.hpp>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../../checks/colour_block.h"
#include "codecs/uncompressed/unc_encoder.h"
#include "codecs/uncompressed/unci_boxes.h"
#include "core/boxes/property_boxes.h"
#include "core/context.h"
#include "core/file.h"
#include "core/security_limits.h"
#include "image-items/unc_image.h"
#include "liborvi/orvi_uncompressed.h"

using namespace orvi;

namespace {

using Bytes = std::vector<uint8_t>;

// Sample of a plane at (x, y) of the plane.
using PictureFunction = std::function<uint32_t(orvi_channel channel, uint32_t x, uint32_t y)>;

// Only these two channels are subsampled; the others keep the full image size in the helpers
// below.
bool is_chroma_channel(orvi_channel c) { return c == orvi_channel_Cb || c == orvi_channel_Cr; }

// Number of luma columns that share one chroma column. 4:2:2 halves the width alone, 4:2:0 the
// width and, through factor_v, the height.
uint32_t factor_h(orvi_chroma chroma) {
  return chroma == orvi_chroma_420 || chroma == orvi_chroma_422 ? 2 : 1;
}
uint32_t factor_v(orvi_chroma chroma) { return chroma == orvi_chroma_420 ? 2 : 1; }

// The area (x0, y0, w, h) of a planar picture as an image; chroma planes
// subsampled and rounded up.
std::shared_ptr<OrviPixelImage> planar_image(orvi_colorspace cs, orvi_chroma chroma,
                                             const std::vector<orvi_channel>& channels, int depth,
                                             uint32_t x0, uint32_t y0, uint32_t w, uint32_t h,
                                             const PictureFunction& picture) {
  // The picture is asked in coordinates of the whole plane, so an image cut from the middle of a
  // picture holds the samples a tile at that place should have.
  auto image = std::make_shared<OrviPixelImage>();
  image->create(w, h, cs, chroma);
  for (orvi_channel channel : channels) {
    const uint32_t hs = is_chroma_channel(channel) ? factor_h(chroma) : 1;
    const uint32_t vs = is_chroma_channel(channel) ? factor_v(chroma) : 1;
    // Rounds up so that an odd luma edge still gets its chroma sample: a width of 5 at factor 2
    // gives 3 columns.
    const uint32_t pw = (w + hs - 1) / hs, ph = (h + vs - 1) / vs;
    REQUIRE(image->add_plane(channel, pw, ph, depth, &global_security_limits).ok());
    size_t stride = 0;
    uint8_t* p = image->get_plane(channel, &stride);
    for (uint32_t y = 0; y < ph; y++) {
      for (uint32_t x = 0; x < pw; x++) {
        // The origin is given in luma positions and scaled down to the plane. It has to be a
        // multiple of the subsampling factors to line up: x0 = 16 in 4:2:0 starts at chroma column
        // 8.
        const uint32_t v = picture(channel, x0 / hs + x, y0 / vs + y);
        if (depth <= 8) {
          p[y * stride + x] = static_cast<uint8_t>(v);
        } else {
          const uint16_t s = static_cast<uint16_t>(v);
          // Deeper samples take two bytes in the host's byte order. The stride is in bytes, so the
          // column is doubled, and memcpy avoids an unaligned 16-bit store.
          std::memcpy(p + y * stride + 2 * size_t{x}, &s, 2);
        }
      }
    }
  }
  return image;
}

// An 8-bit interleaved RGB image of the area, from the picture's R, G and B.
std::shared_ptr<OrviPixelImage> interleaved_rgb_image(uint32_t x0, uint32_t y0, uint32_t w,
                                                      uint32_t h, const PictureFunction& picture) {
  auto image = std::make_shared<OrviPixelImage>();
  image->create(w, h, orvi_colorspace_RGB, orvi_chroma_interleaved_RGB);
  REQUIRE(image->add_plane(orvi_channel_interleaved, w, h, 8, &global_security_limits).ok());
  size_t stride = 0;
  uint8_t* p = image->get_plane(orvi_channel_interleaved, &stride);
  for (uint32_t y = 0; y < h; y++) {
    for (uint32_t x = 0; x < w; x++) {
      int c = 0;
      for (orvi_channel channel : {orvi_channel_R, orvi_channel_G, orvi_channel_B}) {
        // Each pixel takes three bytes in the order of the channel list. c starts again at 0 for
        // every pixel, so pixel 2 fills bytes 6, 7 and 8 of its row.
        p[y * stride + 3 * x + c++] = static_cast<uint8_t>(picture(channel, x0 + x, y0 + y));
      }
    }
  }
  return image;
}

// The payload of the file's 'mdat' box: the data of the one item of the
// generated test files.
Bytes mdat_payload(const std::string& name) {
  // The path starts from this source file, so the test data is found whatever the working
  // directory, as long as the source tree is in place.
  const auto path = std::filesystem::path(__FILE__).parent_path() / ".." / "data" / name;
  std::ifstream in(path, std::ios::binary);
  REQUIRE(in);
  // The extra parentheses around the first argument keep this from being parsed as a function
  // declaration.
  Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t pos = 0;
  // Walks the top-level boxes, each starting with a 32-bit big-endian size and a four-byte type.
  // The first mdat box ends the search.
  while (pos + 8 <= file.size()) {
    // The bytes are widened to unsigned first, since shifting a promoted int by 24 could run into
    // its sign bit.
    const uint32_t size = uint32_t{file[pos]} << 24 | uint32_t{file[pos + 1]} << 16 |
                          uint32_t{file[pos + 2]} << 8 | file[pos + 3];
    // The size includes the 8-byte header. Requiring at least 8 guarantees that the walk moves
    // forward and rejects the special sizes 0 and 1, which this reader does not handle.
    REQUIRE(size >= 8);
    REQUIRE(pos + size <= file.size());
    if (std::memcmp(&file[pos + 4], "mdat", 4) == 0) {
      return Bytes(file.begin() + static_cast<long>(pos) + 8,
                   file.begin() + static_cast<long>(pos + size));
    }
    pos += size;
  }
  FAIL("no mdat box in " << name);
  // Not reached, because FAIL ends the test case; it gives the function a return value on every
  // path.
  return {};
}

// Every tile index once, scrambled: (7 i + 3) mod n is a permutation when 7
// does not divide n.
std::vector<uint32_t> scrambled_order(uint32_t n) {
  std::vector<uint32_t> order;
  // With n = 6 the order is 3, 4, 5, 0, 1, 2; with n = 10 it starts 3, 0, 7, 4. The tile counts
  // used here are 1, 6, 10 and 20, none a multiple of 7.
  for (uint32_t i = 0; i < n; i++) order.push_back((i * 7 + 3) % n);
  return order;
}

orvi_unci_image_parameters parameters(uint32_t w, uint32_t h, uint32_t tw, uint32_t th,
                                      orvi_metadata_compression compression) {
  // The fields are filled in declaration order, and the leading 1 is the structure's version.
  return orvi_unci_image_parameters{1, w, h, tw, th, compression};
}

// The data of the item, as the file holds it.
Bytes item_data(OrviContext& ctx, orvi_item_id id) {
  Bytes out;
  // The call appends to its argument, so out has to start empty. For compressed items these are
  // the compressed bytes, without any unpacking.
  REQUIRE(ctx.get_file()->append_item_data(id, out).ok());
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------
// The stored bytes equal those of the independent test-file generator

TEST_CASE("unci encoding stores the bytes of the generated test files") {
  // The colour-block picture of the test files: R, G, B; monochrome shows
  // red; a chroma sample takes the colour of the luma position it stands for.
  auto rgb = [](orvi_channel c, uint32_t x, uint32_t y) -> uint32_t {
    // The row comes first in colour_number, the reverse of the x, y order of the picture
    // functions.
    const int* colour = kColourRGB8[colour_number(int(y), int(x))];
    // Anything other than G or B falls to index 0, so both R and the monochrome Y read the red
    // entry.
    return colour[c == orvi_channel_G ? 1 : c == orvi_channel_B ? 2 : 0];
  };
  auto ycbcr = [](const int(*table)[3], orvi_chroma chroma) {
    // The returned function keeps the table as a pointer, so the table has to outlive it.
    return [table, chroma](orvi_channel c, uint32_t x, uint32_t y) -> uint32_t {
      const uint32_t hs = is_chroma_channel(c) ? factor_h(chroma) : 1;
      const uint32_t vs = is_chroma_channel(c) ? factor_v(chroma) : 1;
      // Scales plane positions back to luma. In 4:2:0 the chroma sample (3, 2) takes the colour at
      // luma (6, 4).
      const int* colour = table[colour_number(int(y * vs), int(x * hs))];
      return colour[c == orvi_channel_Y ? 0 : c == orvi_channel_Cb ? 1 : 2];
    };
  };

  // One generated file and the image that should reproduce its data. cols and rows give the tile
  // grid, and width and height have to be divisible by them, because the tile size is found by
  // integer division.
  struct Case {
    const char* file;
    orvi_colorspace cs;
    orvi_chroma chroma;
    std::vector<orvi_channel> channels;  // empty: interleaved RGB
    int depth;
    uint32_t width, height, cols, rows;
    PictureFunction picture;
  };
  const std::vector<orvi_channel> RGB = {orvi_channel_R, orvi_channel_G, orvi_channel_B};
  const std::vector<orvi_channel> YCC = {orvi_channel_Y, orvi_channel_Cb, orvi_channel_Cr};
  const std::vector<orvi_channel> M = {orvi_channel_Y};
  const orvi_colorspace rgb_cs = orvi_colorspace_RGB, yuv = orvi_colorspace_YCbCr,
                        mono = orvi_colorspace_monochrome;
  // clang-format off
  const Case c = GENERATE_COPY(
      Case{"uncompressed_comp_RGB.heif", rgb_cs, orvi_chroma_444, RGB, 8, 30, 20, 1, 1, rgb},
      Case{"uncompressed_comp_RGB_tiled.heif", rgb_cs, orvi_chroma_444, RGB, 8, 30, 20, 3, 2, rgb},
      Case{"uncompressed_pix_RGB.heif", rgb_cs, orvi_chroma_interleaved_RGB, {}, 8, 30, 20, 1, 1, rgb},
      Case{"uncompressed_pix_RGB_tiled.heif", rgb_cs, orvi_chroma_interleaved_RGB, {}, 8, 30, 20, 3, 2, rgb},
      Case{"uncompressed_comp_M.heif", mono, orvi_chroma_monochrome, M, 8, 30, 20, 1, 1, rgb},
      Case{"uncompressed_comp_M_tiled.heif", mono, orvi_chroma_monochrome, M, 8, 30, 20, 5, 4, rgb},
      Case{"uncompressed_comp_YUV_tiled.heif", yuv, orvi_chroma_444, YCC, 8, 30, 20, 5, 2, ycbcr(kColourYCbCr8, orvi_chroma_444)},
      Case{"uncompressed_comp_YUV_422.heif", yuv, orvi_chroma_422, YCC, 8, 32, 20, 1, 1, ycbcr(kColourYCbCr8, orvi_chroma_422)},
      Case{"uncompressed_comp_YUV_420.heif", yuv, orvi_chroma_420, YCC, 8, 32, 20, 1, 1, ycbcr(kColourYCbCr8, orvi_chroma_420)},
      Case{"uncompressed_comp_Y16U16V16_422.heif", yuv, orvi_chroma_422, YCC, 16, 32, 20, 1, 1, ycbcr(kColourYCbCr16, orvi_chroma_422)},
      Case{"uncompressed_comp_Y16U16V16_420.heif", yuv, orvi_chroma_420, YCC, 16, 32, 20, 1, 1, ycbcr(kColourYCbCr16, orvi_chroma_420)});
  // clang-format on
  INFO(c.file);

  // Cuts any area from the case's picture, so whole images and tiles come from the same source. An
  // empty channel list selects the interleaved layout, for which depth and chroma are fixed at
  // 8-bit RGB.
  auto area = [&](uint32_t x0, uint32_t y0, uint32_t w, uint32_t h) {
    if (c.channels.empty()) return interleaved_rgb_image(x0, y0, w, h, c.picture);
    return planar_image(c.cs, c.chroma, c.channels, c.depth, x0, y0, w, h, c.picture);
  };

  const Bytes expected = mdat_payload(c.file);

  // encode_static writes its image as one tile, so it can be compared only with the files that
  // have a single tile.
  if (c.cols == 1 && c.rows == 1) {
    orvi_encoding_options options{};
    auto coded = ImageItem_uncompressed::encode_static(area(0, 0, c.width, c.height), options);
    REQUIRE(coded);
    CHECK(coded->bitstream == expected);
  }

  // Tile by tile through an empty image, in a scrambled order.
  OrviContext ctx;
  // For example, 30 x 20 in 3 x 2 tiles gives 10 x 10, and in 5 x 4 tiles gives 6 x 5.
  const uint32_t tw = c.width / c.cols, th = c.height / c.rows;
  auto p = parameters(c.width, c.height, tw, th, orvi_metadata_compression_off);
  // The first tile serves as prototype for the sample format. Its pixels are not stored by this
  // call, so tile 0 is still added in the loop.
  auto item = ImageItem_uncompressed::add_unci_item(&ctx, &p, nullptr, area(0, 0, tw, th));
  REQUIRE(item);
  // Adding the tiles out of order shows that a tile's place follows from its column and row and
  // not from the order of the calls. Indexes run row by row: with three columns, index 4 is column
  // 1, row 1.
  for (uint32_t index : scrambled_order(c.cols * c.rows)) {
    const uint32_t tc = index % c.cols, tr = index / c.cols;
    REQUIRE((*item)->add_image_tile(tc, tr, area(tc * tw, tr * th, tw, th), nullptr).ok());
  }
  CHECK(item_data(ctx, (*item)->get_id()) == expected);
}

// ---------------------------------------------------------------------------
// Headers and bytes of whole images

namespace {

std::shared_ptr<OrviPixelImage> filled_image(orvi_colorspace cs, orvi_chroma chroma,
                                             const std::vector<orvi_channel>& channels, int depth,
                                             uint32_t w, uint32_t h) {
  // Adding the channel number makes planes differ at equal positions, so exchanged planes are
  // noticed. Values above the sample range are cut by planar_image.
  return planar_image(cs, chroma, channels, depth, 0, 0, w, h,
                      [](orvi_channel c, uint32_t x, uint32_t y) { return x + 16 * y + c; });
}

std::shared_ptr<OrviPixelImage> interleaved_image(orvi_chroma chroma, int depth, uint32_t w,
                                                  uint32_t h) {
  auto image = std::make_shared<OrviPixelImage>();
  image->create(w, h, orvi_colorspace_RGB, chroma);
  REQUIRE(image->add_plane(orvi_channel_interleaved, w, h, depth, &global_security_limits).ok());
  size_t stride = 0;
  uint8_t* p = image->get_plane(orvi_channel_interleaved, &stride);
  for (uint32_t y = 0; y < h; y++) {
    // Fills whole rows by byte, padding included, so the same code serves any interleaved chroma
    // and depth. The padding is not zero either, so copying it into the output would change the
    // result. Two images of the same size and stride get identical memory, which the byte order
    // test uses.
    for (size_t i = 0; i < stride; i++) p[y * stride + i] = static_cast<uint8_t>(i + y);
  }
  return image;
}

std::vector<uint32_t> property_types(const Encoder::CodedImageData& data) {
  // The order of the properties is kept, so comparisons with this list check the order as well as
  // the kinds.
  std::vector<uint32_t> types;
  for (const auto& p : data.properties) types.push_back(p->get_short_type());
  return types;
}

}  // namespace

TEST_CASE("unci whole images: the short form, the full form and the stored bytes") {
  orvi_encoding_options options{};

  SECTION("8-bit interleaved RGB: 3 bytes a pixel, full form unless the short one is asked for") {
    auto image = interleaved_image(orvi_chroma_interleaved_RGB, 8, 1024, 768);
    auto full = ImageItem_uncompressed::encode_static(image, options);
    REQUIRE(full);
    // 1024 x 768 pixels of 3 bytes, with no padding and no header in the bitstream.
    CHECK(full->bitstream.size() == 2359296);
    CHECK(property_types(*full) == std::vector<uint32_t>{fourcc("uncC"), fourcc("cmpd")});
    auto uncC = std::dynamic_pointer_cast<Box_uncC>(full->properties[0]);
    CHECK(uncC->get_version() == 0);

    // Stays set for the RGBA image below as well. Other sections do not see it, since Catch2 runs
    // the test body afresh for each section.
    options.prefer_uncC_short_form = 1;
    auto short_form = ImageItem_uncompressed::encode_static(image, options);
    REQUIRE(short_form);
    // The short form names the layout by its profile alone, so the component definition box is
    // absent.
    CHECK(property_types(*short_form) == std::vector<uint32_t>{fourcc("uncC")});
    uncC = std::dynamic_pointer_cast<Box_uncC>(short_form->properties[0]);
    CHECK(uncC->get_version() == 1);
    CHECK(uncC->get_profile() == fourcc("rgb3"));
    // The choice of header form changes the properties, not the stored samples.
    CHECK(short_form->bitstream == full->bitstream);

    auto rgba = ImageItem_uncompressed::encode_static(
        interleaved_image(orvi_chroma_interleaved_RGBA, 8, 4, 2), options);
    REQUIRE(rgba);
    CHECK(std::dynamic_pointer_cast<Box_uncC>(rgba->properties[0])->get_profile() ==
          fourcc("rgba"));
  }

  SECTION("16-bit containers never take the short form; _LE words are stored big-endian") {
    options.prefer_uncC_short_form = 1;
    // Both images hold the same bytes in memory and differ only in how the chroma says to read
    // them. One is therefore stored as it is and the other swapped.
    auto be = interleaved_image(orvi_chroma_interleaved_RRGGBB_BE, 10, 3, 2);
    auto le = interleaved_image(orvi_chroma_interleaved_RRGGBB_LE, 10, 3, 2);
    auto coded_be = ImageItem_uncompressed::encode_static(be, options);
    auto coded_le = ImageItem_uncompressed::encode_static(le, options);
    REQUIRE(coded_be);
    REQUIRE(coded_le);
    CHECK(property_types(*coded_le) == std::vector<uint32_t>{fourcc("uncC"), fourcc("cmpd")});
    auto uncC = std::dynamic_pointer_cast<Box_uncC>(coded_le->properties[0]);
    // The samples were swapped while storing, so the header must declare them big-endian even
    // though the input was little-endian.
    CHECK_FALSE(uncC->is_components_little_endian());
    // 3 x 2 pixels of three components with two bytes each.
    REQUIRE(coded_be->bitstream.size() == 36);
    // The same words, each with its two bytes swapped.
    for (size_t i = 0; i < 36; i += 2) {
      CHECK(coded_le->bitstream[i] == coded_be->bitstream[i + 1]);
      CHECK(coded_le->bitstream[i + 1] == coded_be->bitstream[i]);
    }
  }

  SECTION("rows are copied without their stride padding") {
    auto mono = filled_image(orvi_colorspace_monochrome, orvi_chroma_monochrome, {orvi_channel_Y},
                             8, 30, 20);
    size_t stride = 0;
    const uint8_t* y = mono->get_plane(orvi_channel_Y, &stride);
    // Precondition of this section: with a stride equal to the width, the comparison below could
    // not tell whether padding had been left out.
    REQUIRE(stride == 64);
    auto coded = ImageItem_uncompressed::encode_static(mono, options);
    REQUIRE(coded);
    REQUIRE(coded->bitstream.size() == 600);
    // Row 3 starts at byte 192 of the plane and at byte 90 of the bitstream, as each stored row
    // takes 30 bytes.
    CHECK(std::equal(y + 3 * stride, y + 3 * stride + 30, coded->bitstream.begin() + 90));
  }

  SECTION("YCbCr 4:2:0: Y, then Cb, then Cr, each at its own size") {
    auto image = filled_image(orvi_colorspace_YCbCr, orvi_chroma_420,
                              {orvi_channel_Y, orvi_channel_Cb, orvi_channel_Cr}, 8, 32, 20);
    auto coded = ImageItem_uncompressed::encode_static(image, options);
    REQUIRE(coded);
    // Y takes 32 x 20 bytes and each chroma plane 16 x 10, so Cb starts at 640 and Cr at 800.
    REQUIRE(coded->bitstream.size() == 640 + 160 + 160);
    // Cb (x, y) is x + 16 y + channel number.
    CHECK(coded->bitstream[640 + 16 + 3] == 3 + 16 * 1 + orvi_channel_Cb);
    // One row of 16 plus 3 is the sample (3, 1) of the plane. The channel number in its value
    // tells Cr from Cb.
    CHECK(coded->bitstream[800 + 16 + 3] == 3 + 16 * 1 + orvi_channel_Cr);
  }

  SECTION("planar samples deeper than 8 bits take two bytes, big-endian, declared aligned") {
    struct Depth {
      int depth;
      uint8_t align;
    };
    // Align is the number of bytes a sample is padded to: 2 for 10 and 12 bits, 1 for 5 bits.
    // Samples of 16 bits fill their two bytes exactly and declare 0. The section runs once for
    // each entry.
    auto d = GENERATE(Depth{10, 2}, Depth{12, 2}, Depth{16, 0}, Depth{5, 1});
    auto image = planar_image(
        orvi_colorspace_monochrome, orvi_chroma_monochrome, {orvi_channel_Y}, d.depth, 0, 0, 3, 1,
        [&](orvi_channel, uint32_t x, uint32_t) { return ((1u << d.depth) - 1) - x; });
    auto coded = ImageItem_uncompressed::encode_static(image, options);
    REQUIRE(coded);
    auto uncC = std::dynamic_pointer_cast<Box_uncC>(coded->properties[0]);
    REQUIRE(uncC->get_components().size() == 1);
    CHECK(uncC->get_components()[0].component_bit_depth == d.depth);
    CHECK(uncC->get_components()[0].component_align_size == d.align);
    // The size computed from the header has to agree with what was stored: 6 bytes for three
    // samples in two-byte containers, 3 bytes for the 5-bit ones.
    CHECK(uncC->compute_tile_data_size_bytes(3, 1) == coded->bitstream.size());
    const uint32_t top = (1u << d.depth) - 1;
    if (d.depth > 8) {
      // At 10 bits the samples 1023, 1022 and 1021 are stored as 03 FF, 03 FE, 03 FD: the value
      // sits in the low bits with zeros above it.
      CHECK(coded->bitstream == Bytes{uint8_t(top >> 8), uint8_t(top), uint8_t((top - 1) >> 8),
                                      uint8_t(top - 1), uint8_t((top - 2) >> 8), uint8_t(top - 2)});
    } else {
      CHECK(coded->bitstream == Bytes{uint8_t(top), uint8_t(top - 1), uint8_t(top - 2)});
    }
  }
}

TEST_CASE("unci whole images: refusals") {
  orvi_encoding_options options{};
  // The image is built by a function, so the requirements inside it run under the name of the case
  // they belong to.
  struct Case {
    const char* name;
    std::function<std::shared_ptr<OrviPixelImage>()> make;
    orvi_error_code code;
  };
  // The expected codes also fix the order of the checks. The image of width 0 has no plane, yet
  // reports its size as invalid input, and RGB 4:2:0 has none either, yet reports an unsupported
  // feature. A plane that is missing or of the wrong size is a usage error.
  const Case cases[] = {
      {"no image", [] { return std::shared_ptr<OrviPixelImage>(); }, orvi_error_Usage_error},
      {"width 0",
       [] {
         auto image = std::make_shared<OrviPixelImage>();
         image->create(0, 4, orvi_colorspace_monochrome, orvi_chroma_monochrome);
         return image;
       },
       orvi_error_Invalid_input},
      {"monochrome without its Y plane",
       [] {
         auto image = std::make_shared<OrviPixelImage>();
         image->create(4, 4, orvi_colorspace_monochrome, orvi_chroma_monochrome);
         return image;
       },
       orvi_error_Usage_error},
      {"a Y plane smaller than the image",
       [] {
         auto image = std::make_shared<OrviPixelImage>();
         image->create(8, 8, orvi_colorspace_monochrome, orvi_chroma_monochrome);
         REQUIRE(image->add_plane(orvi_channel_Y, 4, 8, 8, &global_security_limits).ok());
         return image;
       },
       orvi_error_Usage_error},
      {"a 4:2:0 Cb plane of full size",
       [] {
         auto image = std::make_shared<OrviPixelImage>();
         image->create(8, 8, orvi_colorspace_YCbCr, orvi_chroma_420);
         // Cb gets 8 x 8 where 4:2:0 needs 4 x 4, while Y and Cr are correct, so the refusal has
         // to come from this one plane.
         for (auto [c, s] : {std::pair{orvi_channel_Y, 8u}, std::pair{orvi_channel_Cb, 8u},
                             std::pair{orvi_channel_Cr, 4u}}) {
           REQUIRE(image->add_plane(c, s, s, 8, &global_security_limits).ok());
         }
         return image;
       },
       orvi_error_Usage_error},
      {"an interleaved plane narrower than the image",
       [] {
         auto image = std::make_shared<OrviPixelImage>();
         image->create(8, 8, orvi_colorspace_RGB, orvi_chroma_interleaved_RGB);
         REQUIRE(image->add_plane(orvi_channel_interleaved, 7, 8, 8, &global_security_limits).ok());
         return image;
       },
       orvi_error_Usage_error},
      {"RGB 4:2:0",
       [] {
         auto image = std::make_shared<OrviPixelImage>();
         image->create(8, 8, orvi_colorspace_RGB, orvi_chroma_420);
         return image;
       },
       orvi_error_Unsupported_feature},
  };
  for (const Case& c : cases) {
    INFO(c.name);
    auto coded = ImageItem_uncompressed::encode_static(c.make(), options);
    REQUIRE_FALSE(coded);
    CHECK(coded.error().error_code == c.code);
  }
}

// ---------------------------------------------------------------------------
// Empty tiled items

TEST_CASE("unci empty items: the reservation and the place of each tile") {
  OrviContext ctx;
  // The prototype's samples are not all zero, so its pixels would be noticed if they ended up in
  // the reservation.
  auto prototype = interleaved_image(orvi_chroma_interleaved_RGB, 8, 256, 256);
  // Four columns and three rows, 12 tiles of 196608 bytes.
  auto p = parameters(1024, 768, 256, 256, orvi_metadata_compression_off);
  auto item = ImageItem_uncompressed::add_unci_item(&ctx, &p, nullptr, prototype);
  REQUIRE(item);
  const orvi_item_id id = (*item)->get_id();
  // The context hands out the same object that the call returned, so tiles can be added through
  // either.
  CHECK(ctx.get_image(id) == *item);
  CHECK((*item)->get_width() == 1024);
  CHECK((*item)->get_height() == 768);

  std::vector<uint32_t> types;
  for (const auto& box : (*item)->get_properties()) types.push_back(box->get_short_type());
  // The whole image's size in ispe comes after the two boxes that describe the samples.
  CHECK(types == std::vector<uint32_t>{fourcc("uncC"), fourcc("cmpd"), fourcc("ispe")});

  const uint64_t tile_size = 256 * 256 * 3;
  Bytes data = item_data(ctx, id);
  REQUIRE(data.size() == 12 * tile_size);
  // Without compression the full space is reserved at once and filled with zeros, so tiles not yet
  // added read as zero.
  CHECK(std::all_of(data.begin(), data.end(), [](uint8_t b) { return b == 0; }));

  // Tile (1, 2) lands at tile index 9.
  REQUIRE((*item)->add_image_tile(1, 2, prototype, nullptr).ok());
  data = item_data(ctx, id);
  REQUIRE(data.size() == 12 * tile_size);
  // A tile holds the same bytes as its image encoded alone, so encode_static supplies the expected
  // contents.
  auto encoded = ImageItem_uncompressed::encode_static(prototype, orvi_encoding_options{});
  REQUIRE(encoded);
  CHECK(std::equal(encoded->bitstream.begin(), encoded->bitstream.end(),
                   data.begin() + 9 * tile_size));
  // Tiles 0 to 8 and, below, 10 and 11 must stay zero: writing a tile touches no bytes outside its
  // own slot, which starts at byte 1769472.
  CHECK(std::all_of(data.begin(), data.begin() + 9 * tile_size, [](uint8_t b) { return b == 0; }));
  CHECK(std::all_of(data.begin() + 10 * tile_size, data.end(), [](uint8_t b) { return b == 0; }));
}

TEST_CASE("unci empty items: compressed tiles go to the end of the data and into icef") {
  OrviContext ctx;
  auto prototype = interleaved_image(orvi_chroma_interleaved_RGB, 8, 16, 8);
  // Four columns and three rows. The compressed size of a tile is not known beforehand, so its
  // place cannot be computed from its index as in the uncompressed case.
  auto p = parameters(64, 24, 16, 8, orvi_metadata_compression_zlib);
  auto item = ImageItem_uncompressed::add_unci_item(&ctx, &p, nullptr, prototype);
  REQUIRE(item);

  auto cmpC = (*item)->get_property<Box_cmpC>();
  auto icef = (*item)->get_property<Box_icef>();
  REQUIRE(cmpC);
  REQUIRE(icef);
  CHECK(cmpC->get_compression_type() == fourcc("zlib"));
  CHECK(cmpC->get_compressed_entity_type() == 2);
  // One unit a tile, none filled: the file cannot be written yet.
  REQUIRE(icef->get_units().size() == 12);
  CHECK(icef->get_units()[11].unit_size == 0);

  REQUIRE((*item)->add_image_tile(1, 1, prototype, nullptr).ok());  // index 5
  const Bytes first = item_data(ctx, (*item)->get_id());
  // Tile index 5 is the first to arrive, so its data starts at offset 0 and makes up the whole of
  // the item's data; nothing is kept free for tiles 0 to 4.
  CHECK(icef->get_units()[5].unit_offset == 0);
  CHECK(icef->get_units()[5].unit_size == first.size());
  CHECK(icef->get_units()[4].unit_size == 0);

  REQUIRE((*item)->add_image_tile(0, 0, prototype, nullptr).ok());
  const Bytes both = item_data(ctx, (*item)->get_id());
  // Tile 0 arrives second and is placed behind tile 5. Offsets follow the order of arrival, while
  // positions in the unit list follow the tile index.
  CHECK(icef->get_units()[0].unit_offset == first.size());
  CHECK(icef->get_units()[0].unit_size == both.size() - first.size());
}

TEST_CASE("unci empty items: a refused item leaves nothing in the file or the context") {
  OrviContext ctx;
  // Taken before any section runs; the checks at the end of the test compare with it after each
  // refusal.
  const auto ids_before = ctx.get_file()->get_item_IDs();
  auto prototype = interleaved_image(orvi_chroma_interleaved_RGB, 8, 16, 16);
  auto p = parameters(64, 32, 16, 16, orvi_metadata_compression_off);

  SECTION("a prototype the header synthesis refuses") {
    auto yuv = std::make_shared<OrviPixelImage>();
    yuv->create(16, 16, orvi_colorspace_YCbCr, orvi_chroma_420);
    // The image declares 4:2:0 but has only its Y plane.
    REQUIRE(yuv->add_plane(orvi_channel_Y, 16, 16, 8, &global_security_limits).ok());
    CHECK_FALSE(ImageItem_uncompressed::add_unci_item(&ctx, &p, nullptr, yuv));
  }
  SECTION("more tiles than the security limit") {
    orvi_security_limits limits = *ctx.get_security_limits();
    // The 64 x 32 image has 4 x 2 tiles of 16 x 16, one more than this allows.
    limits.max_number_of_tiles = 7;
    ctx.set_security_limits(&limits);
    auto r = ImageItem_uncompressed::add_unci_item(&ctx, &p, nullptr, prototype);
    REQUIRE_FALSE(r);
    CHECK(r.error().sub_error_code == orvi_suberror_Security_limit_exceeded);
  }
  SECTION("a reservation above the memory limit, its size beyond 32 bits") {
    orvi_security_limits limits = *ctx.get_security_limits();
    limits.max_image_size_pixels = 0;
    limits.max_memory_block_size = 1u << 30;
    ctx.set_security_limits(&limits);
    // 32768 tiles of 196608 bytes: 6 GiB, 2 GiB when counted in 32 bits.
    auto large = parameters(65536, 32768, 65536, 1, orvi_metadata_compression_off);
    // The reservation follows from the tile size in the parameters, so a prototype of one pixel is
    // enough to ask for 6 GiB.
    auto r = ImageItem_uncompressed::add_unci_item(
        &ctx, &large, nullptr, interleaved_image(orvi_chroma_interleaved_RGB, 8, 1, 1));
    REQUIRE_FALSE(r);
    CHECK(r.error().sub_error_code == orvi_suberror_Security_limit_exceeded);
  }
  SECTION("a reservation beyond 64 bits") {
    // With the limits disabled, no configured limit can refuse the item first; the size
    // computation itself has to notice the overflow.
    orvi_security_limits limits = disabled_security_limits;
    ctx.set_security_limits(&limits);
    // The division gives 2 x 2 tiles. One tile of three bytes a pixel is about 1.4e19 bytes and
    // still fits 64 bits; four of them, about 5.5e19, do not.
    auto huge =
        parameters(0xFFFFFFFE, 0xFFFFFFFE, 0x7FFFFFFF, 0x7FFFFFFF, orvi_metadata_compression_off);
    CHECK_FALSE(ImageItem_uncompressed::add_unci_item(
        &ctx, &huge, nullptr, interleaved_image(orvi_chroma_interleaved_RGB, 8, 1, 1)));
  }
  SECTION("parameters of a version without fields") {
    p.version = 0;
    CHECK_FALSE(ImageItem_uncompressed::add_unci_item(&ctx, &p, nullptr, prototype));
  }

  // Holds for every section: the file lists the same ids and the context knows no image, so
  // nothing has to be undone after a refusal.
  CHECK(ctx.get_file()->get_item_IDs() == ids_before);
  CHECK(ctx.get_all_images().empty());
}

TEST_CASE("unci tiles: refusals store nothing") {
  OrviContext ctx;
  auto prototype = interleaved_image(orvi_chroma_interleaved_RGB, 8, 16, 8);
  // A 2 x 2 grid of 16 x 8 tiles, so valid columns and rows are 0 and 1.
  auto p = parameters(32, 16, 16, 8, orvi_metadata_compression_off);
  auto item = ImageItem_uncompressed::add_unci_item(&ctx, &p, nullptr, prototype);
  REQUIRE(item);
  const Bytes before = item_data(ctx, (*item)->get_id());

  struct Case {
    const char* name;
    uint32_t column, row;
    std::shared_ptr<OrviPixelImage> tile;
  };
  // With two columns, row 0x80000000 gives the index 2^32, which is 0 in 32 bits. The row has to
  // be checked before the index is formed, or the tile would land on tile 0.
  const Case cases[] = {
      {"column outside the grid", 2, 0, prototype},
      {"row outside the grid", 0, 2, prototype},
      {"a row that would wrap the index", 0, 0x80000000u, prototype},
      {"a smaller tile", 0, 0, interleaved_image(orvi_chroma_interleaved_RGB, 8, 8, 8)},
      {"another chroma", 0, 0, interleaved_image(orvi_chroma_interleaved_RGBA, 8, 16, 8)},
      {"another depth", 0, 0, interleaved_image(orvi_chroma_interleaved_RRGGBB_BE, 8, 16, 8)},
      {"no image", 0, 0, nullptr},
  };
  for (const Case& c : cases) {
    INFO(c.name);
    CHECK_FALSE((*item)->add_image_tile(c.column, c.row, c.tile, nullptr).ok());
    // Compared after each case rather than once at the end, so a stray write is reported under the
    // case that made it.
    CHECK(item_data(ctx, (*item)->get_id()) == before);
  }
}

// ---------------------------------------------------------------------------
// The encoder object and the 'uncv' sample entry

TEST_CASE("unci encoder object and uncv sample entry") {
  // Created without a context: neither obtaining the encoder nor encoding below depends on one.
  auto item = std::make_shared<ImageItem_uncompressed>(nullptr, 1);
  auto encoder = item->get_encoder();
  REQUIRE(std::dynamic_pointer_cast<Encoder_unci>(encoder));

  auto image = interleaved_image(orvi_chroma_interleaved_RGB, 8, 4, 2);
  orvi_encoding_options options{};
  auto coded = encoder->encode(image, nullptr, options, orvi_image_input_class_normal);
  REQUIRE(coded);
  CHECK(coded->bitstream.size() == 24);

  // Added to show that the sample entry picks its children by kind and does not take over the
  // whole property list.
  coded->properties.push_back(std::make_shared<Box_ispe>());
  auto entry = encoder->get_sample_description_box(*coded);
  REQUIRE(std::dynamic_pointer_cast<Box_uncv>(entry));
  CHECK(entry->get_short_type() == fourcc("uncv"));
  const auto& fields = entry->get_VisualSampleEntry_const();
  CHECK(fields.compressorname == "iso23001-17");
  // 72 pixels per inch as a 16.16 fixed-point number: 72 x 65536 is 0x00480000.
  CHECK(fields.horizresolution == 0x00480000);
  CHECK(fields.vertresolution == 0x00480000);
  CHECK(fields.frame_count == 1);
  CHECK(fields.depth == 0x0018);
  CHECK(fields.pre_defined == -1);
  // The encoder leaves the frame size at 0, even though the image it encoded is 4 wide.
  CHECK(fields.width == 0);

  // uncC and cmpd, the same boxes; ispe is not a child.
  const auto& children = entry->get_all_child_boxes();
  REQUIRE(children.size() == 2);
  // Compares pointers: the entry shares the boxes with the coded image, so a later change to one
  // of them is visible in both places.
  CHECK(children[0] == coded->properties[0]);
  CHECK(children[1] == coded->properties[1]);
  auto second = encoder->get_sample_description_box(*coded);
  // Each call makes a new entry, but the entries share the child boxes of the same coded image.
  CHECK(second != entry);
  CHECK(second->get_all_child_boxes()[0] == children[0]);

  options.prefer_uncC_short_form = 1;
  auto short_form = encoder->encode(image, nullptr, options, orvi_image_input_class_normal);
  REQUIRE(short_form);
  // The short form has no cmpd box, which leaves uncC as the only child.
  CHECK(encoder->get_sample_description_box(*short_form)->get_all_child_boxes().size() == 1);

  // The factory makes uncv boxes.
  CHECK(std::dynamic_pointer_cast<Box_uncv>(BoxFactory::create(fourcc("uncv"))));
}
