#include "image-items/image_item_avc.h"

#include "core/data_extent.h"

namespace orvi {

namespace {

const ImageItemRegistrar<ImageItem_AVC> avc_item_registrar(fourcc("avc1"));

}  // namespace

ImageItem_AVC::ImageItem_AVC(OrviContext* ctx, orvi_item_id id)
    : ImageItem_coded(ctx, id, fourcc("avc1"), orvi_compression_AVC) {}

Error ImageItem_AVC::on_load_file() {
  auto avcC = get_property<Box_avcC>();
  if (!avcC) {
    return Error(orvi_error_Invalid_input, orvi_suberror_Unspecified,
                 "AVC image item has no avcC property");
  }

  auto decoder = std::make_shared<Decoder_AVC>(avcC);
  DataExtent extent;
  extent.set_from_image_item(get_file(), get_id());
  decoder->set_data_extent(std::move(extent));
  m_decoder = std::move(decoder);
  return Error::Ok;
}

Result<std::shared_ptr<Decoder>> ImageItem_AVC::get_decoder() const {
  return std::shared_ptr<Decoder>(m_decoder);
}

Result<std::vector<uint8_t>> ImageItem_AVC::read_bitstream_configuration_data() const {
  if (!m_decoder) return std::vector<uint8_t>{};
  return m_decoder->read_bitstream_configuration_data();
}

Result<std::shared_ptr<OrviPixelImage>> ImageItem_AVC::decode_compressed_image(
    const orvi_decoding_options& options, bool decode_tile_only, uint32_t tile_x0,
    uint32_t tile_y0) const {
  return ImageItem::decode_compressed_image(options, decode_tile_only, tile_x0, tile_y0);
}

}  // namespace orvi
