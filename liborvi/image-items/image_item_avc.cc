/*
 * Ties 'avc1' items to the codec base class: loading wraps the avcC property in a decoder, which
 * the base class stores and later hands out. Loading must succeed first; until then there is no
 * decoder.
 */
#include "image-items/image_item_avc.h"

#include "core/boxes/box_avcC.h"
#include "decoder_avc.h"
#include "encoder_avc.h"

namespace orvi {

namespace {

const ImageItemRegistrar<ImageItem_AVC> avc_item_registrar(fourcc("avc1"));

}  // namespace

ImageItem_AVC::ImageItem_AVC(OrviContext* ctx, orvi_item_id id)
    : ImageItem_codec(ctx, id, fourcc("avc1"), orvi_compression_AVC) {}

Error ImageItem_AVC::on_load_file() {
  auto avcC = get_property<Box_avcC>();
  if (!avcC) return missing_configuration("avcC");
  install_decoder(std::make_shared<Decoder_AVC>(avcC));
  return Error::Ok;
}

std::shared_ptr<Encoder> ImageItem_AVC::get_encoder() const {
  return std::make_shared<Encoder_AVC>();
}

}  // namespace orvi
