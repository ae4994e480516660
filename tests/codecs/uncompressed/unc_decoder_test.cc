// The tile decoder base: the bit reader, the channel list, sample stores and
// the fetch of a tile's bytes.
#include <catch2/catch_test_macros.hpp>

#include <bit>

#include "core/compression.h"
#include "unci_test_decoding.h"

using namespace orvi;

using namespace unci_test;

namespace {

// Bit n of the buffer, most significant first; 0 past the end.
uint32_t reference_bits(const std::vector<uint8_t>& buf, uint64_t pos, int n) {
  // v grows by shifting left, so the first bit read ends up highest. n must not exceed 32, or the
  // earliest bits would fall off the top. With pos 9 and n 2 it takes bits 6 and 5 of byte 1.
  uint32_t v = 0;
  for (int i = 0; i < n; i++, pos++) {
    uint32_t bit = pos / 8 < buf.size() ? (buf[pos / 8] >> (7 - pos % 8)) & 1 : 0;
    v = (v << 1) | bit;
  }
  return v;
}

// Both boxes sit behind shared pointers, so a copy of this struct still refers to the same boxes,
// and prepare can write to them through a const reference.
struct Boxes {
  std::shared_ptr<Box_uncC> uncC = std::make_shared<Box_uncC>();
  std::shared_ptr<Box_cmpd> cmpd = std::make_shared<Box_cmpd>();
};

// Component i has type types[i] and depth depths[i] (or the first depth).
Boxes boxes(const std::vector<uint16_t>& types, const std::vector<uint16_t>& depths,
            uint8_t sampling = 0, uint8_t align = 0) {
  Boxes b;
  for (size_t i = 0; i < types.size(); i++) {
    b.cmpd->add_component(Box_cmpd::Component{types[i], {}});
    // A depth list shorter than the type list falls back to its first entry: {8} with four types
    // gives four 8-bit components. The list must not be empty, since depths[0] is then read.
    uint16_t depth = i < depths.size() ? depths[i] : depths[0];
    b.uncC->add_component(Box_uncC::Component{static_cast<uint16_t>(i), depth, 0, align});
  }
  b.uncC->set_sampling_type(sampling);
  b.uncC->set_interleave_type(0);
  return b;
}

struct Prepared {
  std::unique_ptr<ComponentInterleaveDecoder> decoder;
  std::shared_ptr<OrviPixelImage> image;
};

Prepared prepare(const Boxes& b, uint32_t width, uint32_t height, uint32_t cols = 1,
                 uint32_t rows = 1) {
  // The grid is written into the caller's own boxes, and before the decoder and the image are
  // built from them. A second call with the same Boxes overwrites the grid of the first.
  b.uncC->set_number_of_tile_columns(cols);
  b.uncC->set_number_of_tile_rows(rows);
  Prepared p;
  p.decoder = std::make_unique<ComponentInterleaveDecoder>(width, height, b.cmpd, b.uncC);
  auto image = UncompressedImageCodec::create_image(b.cmpd, b.uncC, width, height, nullptr);
  INFO(image.error().message);
  REQUIRE(image);
  p.image = *image;
  // The channel list holds pointers into the planes of this image, so Prepared returns the image
  // together with the decoder and keeps both alive for the checks.
  Error err = p.decoder->buildChannelList(p.image);
  INFO(err.message);
  REQUIRE_FALSE(err);
  return p;
}

}  // namespace

TEST_CASE("the bit reader reads most significant bits first and stops at the end",
          "[unci][bitreader]") {
  std::vector<uint8_t> buf(41);
  for (size_t i = 0; i < buf.size(); i++) buf[i] = static_cast<uint8_t>(i * 37 + 11);

  UncompressedBitReader reader(buf.data(), buf.size());
  uint64_t pos = 0;
  // The loop goes on for 40 bits past the 328 bits of the buffer. The widths run 1, 8, 15, 22, 29,
  // 4 and so on; the read at bit 326 takes 13 bits, of which two are real and eleven must come
  // back as zeros.
  for (int i = 0; pos < buf.size() * 8 + 40; i++) {
    const int n = 1 + (i * 7) % 32;
    INFO("read of " << n << " bits at bit " << pos);
    CHECK(reader.read_bits(n) == reference_bits(buf, pos, n));
    pos += n;
    // The position counts a partly read byte as used and stops at the buffer size. Ending exactly
    // at bit 328 is no overrun; one bit more is.
    CHECK(reader.get_position() == std::min<uint64_t>((pos + 7) / 8, buf.size()));
    CHECK(reader.overrun() == (pos > buf.size() * 8));
  }

  UncompressedBitReader skipping(buf.data(), buf.size());
  // Added to a bit position, this count could wrap around 64 bits and land inside the buffer
  // again. The reader has to stay at the end, and later reads give 0.
  skipping.skip_bits64(UINT64_MAX);
  CHECK(skipping.overrun());
  CHECK(skipping.get_position() == buf.size());
  CHECK(skipping.read_bits(32) == 0);
}

TEST_CASE("pixel padding runs to the byte boundary, then to pixel_size", "[unci][bitreader]") {
  std::vector<uint8_t> buf(32, 0xFF);
  UncompressedBitReader reader(buf.data(), buf.size());
  reader.markPixelStart();
  reader.read_bits(3);
  // Three bits round up to one byte, and the pixel then extends to five bytes from its marked
  // start.
  reader.handlePixelAlignment(5);
  CHECK(reader.get_position() == 5);

  // A pixel that fills its size exactly: no padding.
  reader.markPixelStart();
  // The pixel starts at byte 5 and takes 32 + 7 = 39 bits. Rounded up to 40 bits that is the full
  // five bytes, so the next pixel starts at byte 10.
  reader.read_bits(32);
  reader.read_bits(7);
  reader.handlePixelAlignment(5);
  CHECK(reader.get_position() == 10);

  reader.markPixelStart();
  reader.read_bits(9);
  // A pixel_size of 0 asks for no padding beyond the byte boundary: 9 bits from byte 10 round up
  // to two bytes, which gives 12.
  reader.handlePixelAlignment(0);
  CHECK(reader.get_position() == 12);
}

TEST_CASE("channel list entries describe each component's share of a tile", "[unci][channels]") {
  enum : uint16_t { kY = 1, kCb = 2, kCr = 3, kPad = 12 };
  SECTION("4:2:0 halves chroma tiles in both directions, 4:2:2 in width") {
    for (uint8_t sampling : {uint8_t(2), uint8_t(1)}) {
      auto p = prepare(boxes({kY, kCb, kCr, kPad}, {8}, sampling), 64, 64);
      const auto& e = p.decoder->get_channel_entries();
      REQUIRE(e.size() == 4);
      CHECK(e[0].plane_tile_width == 64);
      CHECK(e[0].plane_tile_height == 64);
      CHECK(e[1].plane_tile_width == 32);
      CHECK(e[1].plane_tile_height == (sampling == 2 ? 32u : 64u));
      CHECK(e[2].plane_tile_width == 32);
      CHECK(e[0].paired_chroma_plane == nullptr);
      size_t stride_cb, stride_cr;
      CHECK(e[1].paired_chroma_plane == p.image->get_plane(orvi_channel_Cr, &stride_cr));
      CHECK(e[2].paired_chroma_plane == p.image->get_plane(orvi_channel_Cb, &stride_cb));
      // Each chroma entry carries the plane and the stride of the other one. stride_cr is filled
      // in by the get_plane call above, so this check has to follow it.
      CHECK(e[1].paired_chroma_stride == stride_cr);
      // A padding component has no plane in the image but keeps its entry, because its bits still
      // take up room in the stored data.
      CHECK(e[3].mapped == false);
      CHECK(e[3].plane == nullptr);
    }
  }
  SECTION("an odd tile width rounds the chroma share up, as the chroma plane") {
    auto p = prepare(boxes({kY, kCb, kCr}, {8}, 1), 7, 2);
    CHECK(p.decoder->get_channel_entries()[1].plane_tile_width == 4);
    CHECK(p.image->get_width(orvi_channel_Cb) == 4);
  }
  SECTION("sample sizes and slots") {
    auto p = prepare(boxes({kY, kCb, kCr}, {8, 9, 10}), 16, 2);
    const auto& e = p.decoder->get_channel_entries();
    // Samples of 8 bits take one byte in the plane and those of 9 or 10 bits take two, so a row of
    // 16 samples needs 32 bytes. The stored slot stays at 10 bits, as no alignment is set.
    CHECK(e[0].sample_bytes == 1);
    CHECK(e[1].sample_bytes == 2);
    CHECK(e[2].plane_row_bytes == 32);
    CHECK(e[2].slot_bits == 10);

    auto aligned = prepare(boxes({kY, kCb, kCr}, {10, 7, 16}, 0, 2), 4, 2);
    const auto& a = aligned.decoder->get_channel_entries();
    // An alignment of 2 widens each slot to 16 bits. The 16-bit sample fills its slot, while the
    // 7-bit one leaves nine bits of padding and cannot be copied as whole bytes.
    CHECK(a[0].slot_bits == 16);
    CHECK(a[1].slot_bits == 16);
    CHECK(a[2].slot_bits == 16);
    CHECK(a[2].is_whole_byte_slot());
    CHECK_FALSE(a[1].is_whole_byte_slot());
  }
}

TEST_CASE("samples of more than 8 bits are stored as native 16-bit values", "[unci][channels]") {
  uint8_t out[2] = {0, 0};
  AbstractDecoder::memcpy_to_native_endian(out, 0xABC, 2);
  uint16_t v;
  std::memcpy(&v, out, 2);
  CHECK(v == 0xABC);
  if constexpr (std::endian::native == std::endian::little) {
    CHECK(out[0] == 0xBC);
    CHECK(out[1] == 0x0A);
  }
  AbstractDecoder::memcpy_to_native_endian(out, 0x1FF, 1);
  CHECK(out[0] == 0xFF);
  CHECK(out[1] == 0x0A);
}

TEST_CASE("the fetch cuts the requested range from plain and compressed data", "[unci][fetch]") {
  // Mono 8-bit 16 x 12 in 2 x 2 tiles of 8 x 6: tiles of 48 bytes.
  auto p = prepare(boxes({0}, {8}), 16, 12, 2, 2);
  REQUIRE(p.decoder->get_item_data_size() == 192);
  std::vector<uint8_t> item(192);
  for (size_t i = 0; i < item.size(); i++) item[i] = static_cast<uint8_t>(i);

  UncompressedImageCodec::unci_properties props;
  DataExtent plain;
  plain.set_from_data(item);

  std::vector<uint8_t> out;
  // The last argument is the tile index: tile 3 starts at 3 * 48 = 144 and ends with the item.
  REQUIRE_FALSE(p.decoder->get_compressed_image_data_uncompressed(plain, props, &out, 144, 48, 3));
  CHECK(out == std::vector<uint8_t>(item.begin() + 144, item.end()));

  out.clear();
  // 150 + 48 = 198 goes past the 192 bytes of the item.
  CHECK(p.decoder->get_compressed_image_data_uncompressed(plain, props, &out, 150, 48, 3)
            .sub_error_code == orvi_suberror_End_of_data);

  auto cmpC = std::make_shared<Box_cmpC>();
  cmpC->set_compression_type(fourcc("zlib"));
  cmpC->set_compressed_entity_type(0);
  props.cmpC = cmpC;
  DataExtent zipped;
  zipped.set_from_data(compress_zlib(item.data(), item.size()));
  // The ranges are asked for out of order from one decoder, so a fetch must not depend on where
  // the one before it ended. 100 is not the start of a tile.
  for (uint64_t start : {100u, 0u, 144u}) {
    out.clear();
    REQUIRE_FALSE(
        p.decoder->get_compressed_image_data_uncompressed(zipped, props, &out, start, 48, 0));
    CHECK(out == std::vector<uint8_t>(item.begin() + start, item.begin() + start + 48));
  }

  // Data that ends early is missing, not zero.
  auto q = prepare(boxes({0}, {8}), 16, 12, 2, 2);
  DataExtent short_zipped;
  // The stream holds 150 of the 192 bytes. Tile 2 (96 to 143) is complete, while tile 3 (144 to
  // 191) has just six bytes. The new decoder q has not seen the full stream.
  short_zipped.set_from_data(compress_zlib(item.data(), 150));
  out.clear();
  REQUIRE_FALSE(
      q.decoder->get_compressed_image_data_uncompressed(short_zipped, props, &out, 96, 48, 2));
  out.clear();
  Error err =
      q.decoder->get_compressed_image_data_uncompressed(short_zipped, props, &out, 144, 48, 3);
  CHECK(err.sub_error_code == orvi_suberror_End_of_data);
  CHECK(err.message ==
        "Decompressed unci data holds 150 bytes, but the image layout needs 192 bytes");
}

TEST_CASE("item data in one piece is handed out without a copy", "[unci][fetch][data_extent]") {
  unci_builder::Header h = unci_builder::header(10, 2, {0});
  unci_builder::Bytes data(20);
  // Each value is its offset plus 100, so a byte read through a view tells where it came from.
  for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<uint8_t>(100 + i);

  auto whole = load(unci_builder::file(h, data));
  DataExtent extent;
  extent.set_from_image_item(whole->get_file(), 1);
  auto view = extent.read_data_view(5, 15);
  REQUIRE(view);
  // Two checks are needed: the result may be an error, and a successful result may still hold a
  // null pointer.
  REQUIRE(*view);
  CHECK((*view)[0] == 105);
  CHECK((*view)[14] == 119);
  CHECK(extent.read_data_view(5, 16).error().sub_error_code == orvi_suberror_End_of_data);
  // Offset plus size wraps around to 1 here, which a plain comparison of the sum with the size
  // would accept.
  CHECK(extent.read_data_view(UINT64_MAX, 2).error().sub_error_code == orvi_suberror_End_of_data);

  // Two extents: a range inside one of them is a view, one across both is not.
  auto split = load(unci_builder::file(h, data, {}, {8, 12}));
  DataExtent split_extent;
  split_extent.set_from_image_item(split->get_file(), 1);
  auto inside = split_extent.read_data_view(9, 11);
  REQUIRE(inside);
  REQUIRE(*inside);
  CHECK((*inside)[0] == 109);
  auto across = split_extent.read_data_view(7, 2);
  REQUIRE(across);
  // The two bytes exist but lie in different extents. That is a success with a null pointer, not
  // an error, and a caller has to tell the two apart.
  CHECK(*across == nullptr);

  DataExtent raw;
  raw.set_from_data(data);
  auto raw_view = raw.read_data_view(19, 1);
  REQUIRE(raw_view);
  CHECK(**raw_view == 119);
}
