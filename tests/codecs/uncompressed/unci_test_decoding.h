// Decoding helpers of the uncompressed-codec tests: load a file into a
// context, decode it with the fast row paths on or off, read samples, and
// compare images.
#ifndef ORVI_TESTS_CODECS_UNCOMPRESSED_UNCI_TEST_DECODING_H
#define ORVI_TESTS_CODECS_UNCOMPRESSED_UNCI_TEST_DECODING_H

#include <catch2/catch_test_macros.hpp>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "codecs/uncompressed/unc_codec.h"
#include "codecs/uncompressed/unc_decoder.h"
#include "codecs/uncompressed/unc_decoder_component_interleave.h"
#include "codecs/uncompressed/unc_decoder_mixed_interleave.h"
#include "codecs/uncompressed/unc_decoder_pixel_interleave.h"
#include "codecs/uncompressed/unc_decoder_row_interleave.h"
#include "codecs/uncompressed/unc_decoder_tile_component_interleave.h"
#include "core/context.h"
#include "core/file.h"
#include "support/unci_builder.h"

using namespace orvi;

namespace unci_test {

// Built from the path the compiler recorded for this header: two levels up from
// tests/codecs/uncompressed is tests, so the result is tests/data. The source tree must still be
// at that path when the tests run.
inline std::filesystem::path data_dir() {
  return std::filesystem::path(__FILE__).parent_path() / ".." / ".." / "data";
}

// The generated unci test files.
inline std::vector<std::string> generated_files() {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(data_dir())) {
    const std::string name = entry.path().filename().string();
    // rfind with start position 0 can match only at the start, so this is a prefix test.
    if (entry.path().extension() == ".heif" &&
        (name.rfind("uncompressed_", 0) == 0 || name.rfind("rgb_generic_compressed_", 0) == 0)) {
      names.push_back(name);
    }
  }
  // directory_iterator gives entries in an unspecified order; sorting makes runs repeatable on
  // different file systems.
  std::sort(names.begin(), names.end());
  return names;
}

// A parse error ends the calling test case here, with the message attached by INFO, so callers
// need not check the returned context.
inline std::unique_ptr<OrviContext> load(const heif_builder::Bytes& bytes) {
  auto ctx = std::make_unique<OrviContext>();
  Error err = ctx->read_from_memory(bytes.data(), bytes.size(), true);
  INFO(err.message);
  REQUIRE_FALSE(err);
  return ctx;
}

inline std::unique_ptr<OrviContext> load_file(const std::string& name) {
  auto ctx = std::make_unique<OrviContext>();
  Error err = ctx->read_from_file((data_dir() / name).string().c_str());
  INFO(name << ": " << err.message);
  REQUIRE_FALSE(err);
  return ctx;
}

// Returns null for an interleave type above 4, which the caller has to check. ispe and uncC are
// dereferenced at once, so both must be set.
inline std::unique_ptr<AbstractDecoder> make_decoder(
    const UncompressedImageCodec::unci_properties& p) {
  const uint32_t w = p.ispe->get_width(), h = p.ispe->get_height();
  switch (p.uncC->get_interleave_type()) {
    case 0:
      return std::make_unique<ComponentInterleaveDecoder>(w, h, p.cmpd, p.uncC);
    case 1:
      return std::make_unique<PixelInterleaveDecoder>(w, h, p.cmpd, p.uncC);
    case 2:
      return std::make_unique<MixedInterleaveDecoder>(w, h, p.cmpd, p.uncC);
    case 3:
      return std::make_unique<RowInterleaveDecoder>(w, h, p.cmpd, p.uncC);
    case 4:
      return std::make_unique<TileComponentInterleaveDecoder>(w, h, p.cmpd, p.uncC);
  }
  return nullptr;
}

// Fails the test if the item does not exist. The default id 1 is also the item that
// decode_with_paths and decode_whole read.
inline UncompressedImageCodec::unci_properties properties_of(const OrviContext& ctx,
                                                             orvi_item_id id = 1) {
  UncompressedImageCodec::unci_properties p;
  auto item = ctx.get_image(id);
  REQUIRE(item);
  p.fill_from_image_item(item);
  return p;
}

// The whole image through a decoder of the item's mode, with the fast row
// paths on or off; the tile loop of the entry point.
inline Result<std::shared_ptr<OrviPixelImage>> decode_with_paths(const OrviContext& ctx,
                                                                 bool fast_paths) {
  auto p = properties_of(ctx);
  // A rejected header comes back as the error of the Result instead of failing the test, so a
  // caller can examine it. Both checks come before the sizes and tile counts are used.
  if (Error err = UncompressedImageCodec::check_header_validity(p.ispe, p.cmpd, p.uncC)) return err;
  if (Error err = uncompressed_image_type_is_supported(p.uncC, p.cmpd)) return err;
  const uint32_t w = p.ispe->get_width(), h = p.ispe->get_height();
  auto image = UncompressedImageCodec::create_image(p.cmpd, p.uncC, w, h, nullptr);
  if (!image) return image.error();
  auto decoder = make_decoder(p);
  REQUIRE(decoder);
  // Set before the tile loop, so one setting holds for the whole image.
  decoder->set_fast_paths_enabled(fast_paths);
  if (Error err = decoder->buildChannelList(*image)) return err;
  DataExtent extent;
  extent.set_from_image_item(ctx.get_file(), 1);
  // Tile size in pixels, by whole division: an image 64 wide with 4 tile columns has tw = 16, and
  // column 3 starts at x = 48.
  const uint32_t tw = w / p.uncC->get_number_of_tile_columns();
  const uint32_t th = h / p.uncC->get_number_of_tile_rows();
  for (uint32_t r = 0; r < p.uncC->get_number_of_tile_rows(); r++) {
    for (uint32_t c = 0; c < p.uncC->get_number_of_tile_columns(); c++) {
      // The tile is named twice: by its pixel origin in the output image and, in the last two
      // arguments, by its column and row.
      if (Error err = decoder->decode_tile(extent, p, *image, c * tw, r * th, w, h, c, r)) {
        return err;
      }
    }
  }
  return *image;
}

// Goes through the codec's own entry point and asserts success, where decode_with_paths drives a
// decoder itself and hands errors back.
inline std::shared_ptr<OrviPixelImage> decode_whole(const OrviContext& ctx) {
  std::shared_ptr<OrviPixelImage> img;
  Error err = UncompressedImageCodec::decode_uncompressed_image(&ctx, 1, img);
  INFO(err.message);
  REQUIRE_FALSE(err);
  REQUIRE(img);
  return img;
}

// Reads one byte, or else a 16-bit value in host byte order. The stride counts bytes, so x is
// doubled for wide samples, and memcpy avoids an unaligned access.
inline uint32_t sample(const OrviPixelImage& img, orvi_channel channel, uint32_t x, uint32_t y) {
  size_t stride = 0;
  const uint8_t* p = img.get_plane(channel, &stride);
  REQUIRE(p);
  REQUIRE(x < img.get_width(channel));
  REQUIRE(y < img.get_height(channel));
  if (img.get_storage_bytes_per_sample(channel) == 1) return p[y * stride + x];
  uint16_t v;
  std::memcpy(&v, p + y * stride + 2 * x, 2);
  return v;
}

// Every sample of `part` equals the sample of `whole` at the offset (in the
// plane's own samples).
inline void require_same_samples(const OrviPixelImage& whole, const OrviPixelImage& part,
                                 uint32_t x0, uint32_t y0, bool scale_chroma_offset) {
  // Only the channels of `part` are visited; an extra channel in `whole` goes unnoticed.
  for (orvi_channel channel : part.get_channel_set()) {
    REQUIRE(whole.has_channel(channel));
    const uint32_t w = part.get_width(channel), h = part.get_height(channel);
    uint32_t ox = x0, oy = y0;
    // Example: x0 = 64 with a part 32 wide and a chroma plane 16 wide gives 64 / 32 * 16 = 32. The
    // division comes first, so x0 and y0 must be multiples of the part's size.
    if (scale_chroma_offset) {
      // A tile's chroma plane sits at the tile index times its own size.
      ox = x0 / part.get_width() * w;
      oy = y0 / part.get_height() * h;
    }
    for (uint32_t y = 0; y < h; y++) {
      for (uint32_t x = 0; x < w; x++) {
        // The plain comparison keeps the assertion macros out of the per-sample path; they run
        // only on a mismatch, to report both values and the position.
        if (sample(whole, channel, ox + x, oy + y) != sample(part, channel, x, y)) {
          INFO("channel " << channel << " at " << x << ", " << y);
          REQUIRE(sample(whole, channel, ox + x, oy + y) == sample(part, channel, x, y));
        }
      }
    }
  }
}

// A wrong main code stops the test, while subcode and message are both still reported. The default
// empty message_start matches any message.
inline void require_error(const Error& err, orvi_error_code code, orvi_suberror_code subcode,
                          const std::string& message_start = "") {
  INFO(err.message);
  REQUIRE(err.error_code == code);
  CHECK(err.sub_error_code == subcode);
  CHECK(err.message.rfind(message_start, 0) == 0);
}

}  // namespace unci_test

#endif
