/*
 * Ties 'av01' items to the codec base class: loading turns the av1C property into a decoder that
 * the base keeps for reading configuration and pixels. Without av1C loading fails and no decoder
 * is set. Encoders are made afresh per call.
 */
#include "image-items/image_item_av1.h"

#include "core/boxes/box_av1C.h"
#include "decoder_av1.h"
#include "encoder_av1.h"

namespace orvi {

namespace {

const ImageItemRegistrar<ImageItem_AV1> av1_item_registrar(fourcc("av01"));

}  // namespace

ImageItem_AV1::ImageItem_AV1(OrviContext* ctx, orvi_item_id id)
    : ImageItem_codec(ctx, id, fourcc("av01"), orvi_compression_AV1) {}

Error ImageItem_AV1::on_load_file() {
  auto av1C = get_property<Box_av1C>();
  if (!av1C) {
    return Error(orvi_error_Invalid_input, orvi_suberror_No_av1C_box,
                 "av01 image item " + std::to_string(get_id()) + " has no av1C property");
  }
  install_decoder(std::make_shared<Decoder_AV1>(av1C));
  return Error::Ok;
}

std::shared_ptr<Encoder> ImageItem_AV1::get_encoder() const {
  return std::make_shared<Encoder_AV1>();
}

}  // namespace orvi
