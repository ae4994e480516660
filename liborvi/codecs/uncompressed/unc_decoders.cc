// The choice of the interleave decoder and the decode entry points of the
// uncompressed codec.

#include <memory>
#include <string>

#include "codecs/uncompressed/unc_codec.h"
#include "codecs/uncompressed/unc_decoder.h"
#include "codecs/uncompressed/unc_decoder_component_interleave.h"
#include "codecs/uncompressed/unc_decoder_mixed_interleave.h"
#include "codecs/uncompressed/unc_decoder_pixel_interleave.h"
#include "codecs/uncompressed/unc_decoder_row_interleave.h"
#include "codecs/uncompressed/unc_decoder_tile_component_interleave.h"
#include "core/context.h"
#include "core/file.h"

namespace orvi {

namespace {

// Picks the decoder class for the interleave type. A type without a decoder gives null, which
// prepare_decoder turns into an Unsupported_feature error.
std::unique_ptr<AbstractDecoder> makeDecoder(uint32_t width, uint32_t height,
                                             const std::shared_ptr<const Box_cmpd>& cmpd,
                                             const std::shared_ptr<const Box_uncC>& uncC) {
  switch (uncC->get_interleave_type()) {
    case orvi_uncompressed_interleave_mode_component:
      return std::make_unique<ComponentInterleaveDecoder>(width, height, cmpd, uncC);
    case orvi_uncompressed_interleave_mode_pixel:
      return std::make_unique<PixelInterleaveDecoder>(width, height, cmpd, uncC);
    case orvi_uncompressed_interleave_mode_mixed:
      return std::make_unique<MixedInterleaveDecoder>(width, height, cmpd, uncC);
    case orvi_uncompressed_interleave_mode_row:
      return std::make_unique<RowInterleaveDecoder>(width, height, cmpd, uncC);
    case orvi_uncompressed_interleave_mode_tile_component:
      return std::make_unique<TileComponentInterleaveDecoder>(width, height, cmpd, uncC);
    default:
      return nullptr;
  }
}

// The decoder of the item's interleave mode with its channel list built for
// `image`.
Result<std::unique_ptr<AbstractDecoder>> prepare_decoder(
    const UncompressedImageCodec::unci_properties& properties,
    std::shared_ptr<OrviPixelImage>& image, const orvi_security_limits* limits) {
  // The decoder gets the full image size from ispe even when `image` is just one tile, so the
  // stored layout is worked out for the whole item.
  auto decoder = makeDecoder(properties.ispe->get_width(), properties.ispe->get_height(),
                             properties.cmpd, properties.uncC);
  if (!decoder) {
    return Error(orvi_error_Unsupported_feature, orvi_suberror_Unsupported_codec_configuration,
                 "Uncompressed interleave_type of " +
                     std::to_string(properties.uncC->get_interleave_type()) +
                     " is not implemented yet");
  }
  // The limits are set before the channel list is built, so they are already in place during that
  // step.
  decoder->set_security_limits(limits);
  if (Error err = decoder->buildChannelList(image)) return err;
  return decoder;
}

// Validity is tested before support, so a malformed header is reported as such and not as an
// unsupported format. Both decode paths run this before they create an image.
Error check_headers(const UncompressedImageCodec::unci_properties& properties) {
  if (Error err = UncompressedImageCodec::check_header_validity(properties.ispe, properties.cmpd,
                                                                properties.uncC)) {
    return err;
  }
  return uncompressed_image_type_is_supported(properties.uncC, properties.cmpd);
}

Error no_such_item() {
  return Error(orvi_error_Invalid_input, orvi_suberror_Nonexisting_item_referenced);
}

}  // namespace

// Decodes the whole item: headers and size are checked first, then the planes are allocated, then
// a decoder is bound to them and run over the rows of tiles. On an error the partly filled image
// is dropped and the caller gets the error alone.
Result<std::shared_ptr<OrviPixelImage>> UncompressedImageCodec::decode_uncompressed_image(
    const unci_properties& properties, const DataExtent& extent,
    const orvi_security_limits* limits) {
  if (Error err = check_headers(properties)) return err;

  const uint32_t width = properties.ispe->get_width();
  const uint32_t height = properties.ispe->get_height();
  // Tested before create_image, so a size beyond the limits is refused before planes are allocated
  // for it.
  if (Error err = check_for_valid_image_size(limits, width, height)) return err;

  // Every tile is decoded before the image is returned, and each writes all
  // its samples: the planes need no clearing.
  auto created = create_image(properties.cmpd, properties.uncC, width, height, limits,
                              PlaneContents::Overwritten);
  if (!created) return created.error();
  std::shared_ptr<OrviPixelImage> image = *created;

  // The image has to exist by now, because the decoder's channel list is built against it.
  auto decoder = prepare_decoder(properties, image, limits);
  if (!decoder) return decoder.error();

  // Row by row of tiles; the first error ends the decode.
  for (uint32_t tile_row = 0; tile_row < properties.uncC->get_number_of_tile_rows(); tile_row++) {
    // A row of tiles is handed over as a unit because a decoder may override decode_tile_row to
    // read its tiles together, as tile-component interleave does.
    if (Error err = (*decoder)->decode_tile_row(extent, properties, image, tile_row)) return err;
  }
  return image;
}

// Gathers the item's properties and data extent from the file and passes them to the overload
// above, which does the header checks. `image` is assigned on success and left as it was on any
// error.
Error UncompressedImageCodec::decode_uncompressed_image(const OrviContext* context, orvi_item_id id,
                                                        std::shared_ptr<OrviPixelImage>& image) {
  // A null context is treated like a context without a file, and both end in the same usage error.
  auto file = context ? context->get_file() : nullptr;
  if (!file) {
    return Error(orvi_error_Usage_error, orvi_suberror_Null_pointer_argument,
                 "No file to decode from");
  }

  std::vector<std::shared_ptr<Box>> item_properties;
  if (Error err = file->get_properties(id, item_properties)) return err;

  auto item = context->get_image(id, false);
  if (!item) return no_such_item();

  unci_properties properties;
  properties.fill_from_image_item(item);

  DataExtent extent;
  extent.set_from_image_item(file, id);

  auto decoded = decode_uncompressed_image(properties, extent, context->get_security_limits());
  if (!decoded) return decoded.error();
  image = *decoded;
  return Error::Ok;
}

// Decodes one tile into an image of the tile's own size. tile_x0 and tile_y0 are positions in the
// tile grid, not pixels: in a grid of 4 x 3 tiles they run from 0 to 3 and from 0 to 2. `image` is
// replaced on success and left alone on any error.
Error UncompressedImageCodec::decode_uncompressed_image_tile(const OrviContext* context,
                                                             orvi_item_id id,
                                                             std::shared_ptr<OrviPixelImage>& image,
                                                             uint32_t tile_x0, uint32_t tile_y0,
                                                             UnciItemDataCache* cache) {
  auto file = context ? context->get_file() : nullptr;
  if (!file) {
    return Error(orvi_error_Usage_error, orvi_suberror_Null_pointer_argument,
                 "No file to decode from");
  }

  auto item = context->get_image(id, false);
  if (!item) return no_such_item();

  unci_properties properties;
  properties.fill_from_image_item(item);
  if (Error err = check_headers(properties)) return err;

  const uint32_t columns = properties.uncC->get_number_of_tile_columns();
  const uint32_t rows = properties.uncC->get_number_of_tile_rows();
  // This also protects the divisions below: with zero columns or rows, every index would lie
  // outside the grid and return here.
  if (tile_x0 >= columns || tile_y0 >= rows) {
    return Error(orvi_error_Usage_error, orvi_suberror_Invalid_parameter_value,
                 "Tile (" + std::to_string(tile_x0) + ", " + std::to_string(tile_y0) +
                     ") lies outside the image's grid of " + std::to_string(columns) + " x " +
                     std::to_string(rows) + " tiles");
  }

  const uint32_t width = properties.ispe->get_width();
  const uint32_t height = properties.ispe->get_height();
  const orvi_security_limits* limits = context->get_security_limits();
  // The new image is one tile large: 4096 x 3072 pixels in a grid of 4 x 3 tiles give 1024 x 1024.
  // Its planes are not cleared, since the decode below fills them.
  auto created = create_image(properties.cmpd, properties.uncC, width / columns, height / rows,
                              limits, PlaneContents::Overwritten);
  if (!created) return created.error();
  std::shared_ptr<OrviPixelImage> tile = *created;

  // The channel list is built for the tile image, while the layout still follows the full size in
  // ispe.
  auto decoder = prepare_decoder(properties, tile, limits);
  if (!decoder) return decoder.error();
  (*decoder)->set_item_data_cache(cache);

  DataExtent extent;
  extent.set_from_image_item(file, id);
  // The destination is 0, 0 because the target holds nothing but this tile; the grid position just
  // selects which stored data is read.
  if (Error err = (*decoder)->decode_tile(extent, properties, tile, 0, 0, width, height, tile_x0,
                                          tile_y0)) {
    return err;
  }
  image = tile;
  return Error::Ok;
}

}  // namespace orvi
