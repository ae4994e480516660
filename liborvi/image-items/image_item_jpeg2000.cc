/*
 * Registers the class for 'j2k1' items and ties them to JPEG 2000 coding, with a decoder made on
 * load and a new encoder for each request.
 */
#include "image-items/image_item_jpeg2000.h"

#include "core/boxes/box_j2kH.h"
#include "decoder_jpeg2000.h"
#include "encoder_jpeg2000.h"

namespace orvi {

namespace {

const ImageItemRegistrar<ImageItem_JPEG2000> j2k_item_registrar(fourcc("j2k1"));

}  // namespace

ImageItem_JPEG2000::ImageItem_JPEG2000(OrviContext* ctx, orvi_item_id id)
    : ImageItem_codec(ctx, id, fourcc("j2k1"), orvi_compression_JPEG2000) {}

Error ImageItem_JPEG2000::on_load_file() {
  // Unlike hvcC for HEVC, a missing j2kH does not fail the load.
  install_decoder(std::make_shared<Decoder_JPEG2000>(get_property<Box_j2kH>()));
  return Error::Ok;
}

std::shared_ptr<Encoder> ImageItem_JPEG2000::get_encoder() const {
  return std::make_shared<Encoder_JPEG2000>();
}

}  // namespace orvi
