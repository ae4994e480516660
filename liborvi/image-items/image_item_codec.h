// The part that the items of the coded formats with a decoder and an
// encoder object of their own share (HEVC, AVC, AV1, JPEG, JPEG 2000): the
// decoder made at loading, the encoder made per encode.
#ifndef LIBORVI_IMAGE_ITEMS_IMAGE_ITEM_CODEC_H
#define LIBORVI_IMAGE_ITEMS_IMAGE_ITEM_CODEC_H

#include <memory>
#include <vector>

#include "core/codec.h"
#include "core/image_item.h"

namespace orvi {

class ImageItem_codec : public ImageItem_coded {
 public:
  using ImageItem_coded::ImageItem_coded;

  // Null before on_load_file, or when the item lacks its configuration.
  Result<std::shared_ptr<Decoder>> get_decoder() const override { return m_decoder; }

  Result<std::vector<uint8_t>> read_bitstream_configuration_data() const override;

  // Through the decoder object and the decoder plug-in (options.decoder_id
  // when set); an item predicted from others with their data first.
  Result<std::shared_ptr<OrviPixelImage>> decode_compressed_image(
      const orvi_decoding_options& options, bool decode_tile_only, uint32_t tile_x0,
      uint32_t tile_y0) const override;

  // Through the item's encoder object, with the orvi_encoder's plug-in.
  Result<Encoder::CodedImageData> encode(const std::shared_ptr<OrviPixelImage>& image,
                                         orvi_encoder* encoder,
                                         const orvi_encoding_options& options,
                                         orvi_image_input_class input_class) override;

 protected:
  // Gives the decoder the item's data, the size the item announces and the
  // layer it selects, and keeps it; learns the items it is predicted from.
  // The decoded chroma format and depths win over misstated ones.
  void install_decoder(std::shared_ptr<Decoder> decoder);

  Error missing_configuration(const char* box) const;

 private:
  std::shared_ptr<Decoder> m_decoder;
  std::vector<orvi_item_id> m_prediction_inputs;
};

}  // namespace orvi

#endif
