/*
 * Registers the class for 'hvc1' items and ties them to HEVC coding: loading wraps the hvcC box in
 * a decoder, and each encoder request makes a new object.
 */
#include "image-items/image_item_hevc.h"

#include "core/boxes/box_hvcC.h"
#include "decoder_hevc.h"
#include "encoder_hevc.h"

namespace orvi {

namespace {

const ImageItemRegistrar<ImageItem_HEVC> hevc_item_registrar(fourcc("hvc1"));

}  // namespace

ImageItem_HEVC::ImageItem_HEVC(OrviContext* ctx, orvi_item_id id)
    : ImageItem_codec(ctx, id, fourcc("hvc1"), orvi_compression_HEVC) {}

Error ImageItem_HEVC::on_load_file() {
  auto hvcC = get_property<Box_hvcC>();
  // Loading fails here without hvcC, so no decoder is installed.
  if (!hvcC) return missing_configuration("hvcC");
  install_decoder(std::make_shared<Decoder_HEVC>(hvcC));
  return Error::Ok;
}

std::shared_ptr<Encoder> ImageItem_HEVC::get_encoder() const {
  return std::make_shared<Encoder_HEVC>();
}

}  // namespace orvi
