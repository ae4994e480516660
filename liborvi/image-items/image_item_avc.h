// Image items of type 'avc1': their properties come from the avcC box, their
// pixels from an AVC decoder plug-in.
#ifndef LIBORVI_IMAGE_ITEMS_IMAGE_ITEM_AVC_H
#define LIBORVI_IMAGE_ITEMS_IMAGE_ITEM_AVC_H

#include <memory>

#include "core/image_item.h"
#include "decoder_avc.h"

namespace orvi {

class ImageItem_AVC : public ImageItem_coded {
 public:
  ImageItem_AVC(OrviContext* ctx, orvi_item_id id);

  // Makes the decoder from the item's avcC property; an item without one
  // cannot be decoded.
  Error on_load_file() override;

  // Null before on_load_file or without avcC.
  Result<std::shared_ptr<Decoder>> get_decoder() const override;

  Result<std::vector<uint8_t>> read_bitstream_configuration_data() const override;

  // Through Decoder_AVC and the decoder plug-in (options.decoder_id when set).
  Result<std::shared_ptr<OrviPixelImage>> decode_compressed_image(
      const orvi_decoding_options& options, bool decode_tile_only, uint32_t tile_x0,
      uint32_t tile_y0) const override;

 private:
  std::shared_ptr<Decoder_AVC> m_decoder;
};

}  // namespace orvi

#endif
