#include "image-items/image_item_jpeg.h"

#include "core/boxes/box_jpgC.h"
#include "decoder_jpeg.h"

namespace orvi {

namespace {

const ImageItemRegistrar<ImageItem_JPEG> jpeg_item_registrar(fourcc("jpeg"));

}  // namespace

ImageItem_JPEG::ImageItem_JPEG(OrviContext* ctx, orvi_item_id id)
    : ImageItem_codec(ctx, id, fourcc("jpeg"), orvi_compression_JPEG) {}

Error ImageItem_JPEG::on_load_file() {
  // jpgC is optional: most streams are complete in the item data.
  install_decoder(std::make_shared<Decoder_JPEG>(get_property<Box_jpgC>()));
  return Error::Ok;
}

// The stream goes into the item as it is; no jpgC is written.
std::shared_ptr<Encoder> ImageItem_JPEG::get_encoder() const {
  return std::make_shared<Encoder_plugin>(nullptr);
}

}  // namespace orvi
