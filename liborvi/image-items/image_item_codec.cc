/*
 * Prepares a coded item's decoder once and then routes each decode or encode either to the
 * ImageItem base class or to the path for predicted items. install_decoder must run first: it
 * stores the decoder and the prediction inputs that the later const calls read.
 */
#include "image-items/image_item_codec.h"

#include <string>
#include <utility>

#include "core/api_structs.h"
#include "core/data_extent.h"
#include "core/file.h"
#include "image-items/predicted_image.h"

namespace orvi {

// The decoder must not be null, as it is dereferenced unchecked.
void ImageItem_codec::install_decoder(std::shared_ptr<Decoder> decoder) {
  DataExtent extent;
  extent.set_from_image_item(get_file(), get_id());
  decoder->set_data_extent(std::move(extent));
  decoder->set_expected_size(get_width(), get_height());
  decoder->set_decoded_format_wins(true);

  set_layer_selection_from_properties(*this, *decoder);

  // An item coded with prediction from others is decoded with their data.
  if (auto file = get_file()) {
    auto inputs = prediction_inputs(*file, get_id());
    // On failure the input list stays empty and the error is kept on the item, unless an earlier
    // one is already there.
    if (inputs) {
      m_prediction_inputs = std::move(*inputs);
    } else if (!get_item_error()) {
      set_item_error(inputs.error());
    }
  }
  // Moved last, since the steps above still use the pointer.
  m_decoder = std::move(decoder);
}

Error ImageItem_codec::missing_configuration(const char* box) const {
  return Error(orvi_error_Invalid_input, orvi_suberror_Unspecified,
               fourcc_to_string(get_infe_type()) + " image item " + std::to_string(get_id()) +
                   " has no " + box + " property");
}

Result<std::vector<uint8_t>> ImageItem_codec::read_bitstream_configuration_data() const {
  // Without a decoder the result is an empty vector, not an error.
  if (!m_decoder) return std::vector<uint8_t>{};
  return m_decoder->read_bitstream_configuration_data();
}

Result<std::shared_ptr<OrviPixelImage>> ImageItem_codec::decode_compressed_image(
    const orvi_decoding_options& options, bool decode_tile_only, uint32_t tile_x0,
    uint32_t tile_y0) const {
  // Tile (0, 0) of a predicted item is decoded as the whole image; tile (1, 0) goes to the base
  // class.
  if (m_prediction_inputs.empty() || !m_decoder || (decode_tile_only && (tile_x0 || tile_y0))) {
    return ImageItem::decode_compressed_image(options, decode_tile_only, tile_x0, tile_y0);
  }
  return decode_predicted_image(*this, *m_decoder, m_prediction_inputs, options);
}

Result<Encoder::CodedImageData> ImageItem_codec::encode(
    const std::shared_ptr<OrviPixelImage>& image, orvi_encoder* encoder,
    const orvi_encoding_options& options, orvi_image_input_class input_class) {
  if (!encoder || !encoder->plugin) {
    return Error(orvi_error_Usage_error, orvi_suberror_Null_pointer_argument, "No encoder");
  }
  // Relies on the null checks above.
  if (item_type_for_compression_format(encoder->plugin->compression_format) != get_infe_type()) {
    return Error(
        orvi_error_Usage_error, orvi_suberror_Invalid_parameter_value,
        "The encoder does not write items of type '" + fourcc_to_string(get_infe_type()) + "'");
  }
  return ImageItem::encode(image, encoder, options, input_class);
}

}  // namespace orvi
