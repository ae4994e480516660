/*
 * Loads 'unci' items, reports their tile geometry and decodes them whole or by tile. Loading
 * gathers the property boxes into a decoder object that also receives the extent of the item's
 * data. The geometry and alpha queries read the properties afresh and need no prior load. Decoding
 * goes through the codec's static functions, which get the context and item id, not m_decoder.
 */
#include "image-items/unc_image.h"

#include "codecs/uncompressed/unc_codec.h"
#include "core/boxes/property_boxes.h"
#include "core/context.h"

namespace orvi {

namespace {

const ImageItemRegistrar<ImageItem_uncompressed> kRegistrar(fourcc("unci"));

}  // namespace

ImageItem_uncompressed::ImageItem_uncompressed(OrviContext* ctx, orvi_item_id id)
    : ImageItem(ctx, id) {}

ImageItem_uncompressed::ImageItem_uncompressed(OrviContext* ctx) : ImageItem(ctx) {}

ImageItem_uncompressed::~ImageItem_uncompressed() = default;

void ImageItem_uncompressed::get_tile_size(uint32_t& tile_width, uint32_t& tile_height) const {
  auto ispe = get_property<Box_ispe>();
  auto uncC = get_property<Box_uncC>();
  // Guards the divisions below: a missing box or a tile count of 0 gives 0 x 0.
  if (!ispe || !uncC || uncC->get_number_of_tile_columns() == 0 ||
      uncC->get_number_of_tile_rows() == 0) {
    tile_width = 0;
    tile_height = 0;
    return;
  }
  // Integer division: an image 1024 wide with 4 tile columns has tiles 256 wide, and a remainder
  // would be dropped.
  tile_width = ispe->get_width() / uncC->get_number_of_tile_columns();
  tile_height = ispe->get_height() / uncC->get_number_of_tile_rows();
}

orvi_image_tiling ImageItem_uncompressed::get_orvi_image_tiling() const {
  orvi_image_tiling tiling{};
  auto ispe = get_property<Box_ispe>();
  auto uncC = get_property<Box_uncC>();
  if (!ispe || !uncC || uncC->get_number_of_tile_columns() == 0 ||
      uncC->get_number_of_tile_rows() == 0) {
    // Everything is still zero here, so callers can recognise an unknown tiling by its zero
    // counts.
    return tiling;
  }
  tiling.num_columns = uncC->get_number_of_tile_columns();
  tiling.num_rows = uncC->get_number_of_tile_rows();
  tiling.tile_width = ispe->get_width() / tiling.num_columns;
  tiling.tile_height = ispe->get_height() / tiling.num_rows;
  tiling.image_width = ispe->get_width();
  tiling.image_height = ispe->get_height();
  return tiling;
}

bool ImageItem_uncompressed::has_coded_alpha_channel() const {
  orvi_chroma chroma;
  orvi_colorspace colourspace;
  bool has_alpha = false;
  // A true result is an error, and the alpha flag is then not used.
  if (UncompressedImageCodec::get_orvi_chroma_uncompressed(
          get_property<Box_uncC>(), get_property<Box_cmpd>(), &chroma, &colourspace, &has_alpha)) {
    return false;
  }
  return has_alpha;
}

namespace {

// Keeps the first property with the type code, which is the first of class T
// that get_property<T> finds: T is the only box class of that code.
template <typename T>
void take_first(const std::shared_ptr<Box>& property, uint32_t type, std::shared_ptr<T>& first) {
  // A failed cast leaves first empty, so the search goes on with the next property.
  if (!first && property->get_short_type() == type) first = std::dynamic_pointer_cast<T>(property);
}

}  // namespace

Error ImageItem_uncompressed::on_load_file() {
  // One walk over the properties for the five boxes the decoder uses.
  std::shared_ptr<Box_uncC> uncC;
  std::shared_ptr<Box_cmpd> cmpd;
  std::shared_ptr<Box_ispe> ispe;
  std::shared_ptr<Box_cmpC> cmpC;
  std::shared_ptr<Box_icef> icef;
  for (const auto& property : get_properties()) {
    take_first(property, fourcc("uncC"), uncC);
    take_first(property, fourcc("cmpd"), cmpd);
    take_first(property, fourcc("ispe"), ispe);
    take_first(property, fourcc("cmpC"), cmpC);
    take_first(property, fourcc("icef"), icef);
  }
  // Only uncC is required; the other four pointers may reach the decoder as null.
  if (!uncC)
    return Error(orvi_error_Invalid_input, orvi_suberror_Unspecified, "No 'uncC' box found.");

  auto decoder = std::make_shared<Decoder_unci>(std::move(uncC), std::move(cmpd), std::move(ispe),
                                                std::move(cmpC), std::move(icef));
  DataExtent extent;
  extent.set_from_image_item(get_file(), get_id());
  decoder->set_data_extent(std::move(extent));
  // Stored last, once the extent is set, so a load that fails for lack of uncC leaves m_decoder as
  // it was.
  m_decoder = std::move(decoder);
  return Error::Ok;
}

Result<std::shared_ptr<OrviPixelImage>> ImageItem_uncompressed::decode_compressed_image(
    const orvi_decoding_options&, bool decode_tile_only, uint32_t tile_column,
    uint32_t tile_row) const {
  std::shared_ptr<OrviPixelImage> image;
  // Only tile requests pass the cache, so that successive tiles can share decompressed data. It is
  // mutable because this method is const. A full decode neither reads nor fills it.
  Error err =
      decode_tile_only
          ? UncompressedImageCodec::decode_uncompressed_image_tile(
                m_orvi_context, get_id(), image, tile_column, tile_row, &m_data_cache)
          : UncompressedImageCodec::decode_uncompressed_image(m_orvi_context, get_id(), image);
  if (err) return err;
  return image;
}

}  // namespace orvi
