// Image items of type 'avc1': their properties come from the avcC box, their
// pixels from an AVC decoder plug-in.
#ifndef LIBORVI_IMAGE_ITEMS_IMAGE_ITEM_AVC_H
#define LIBORVI_IMAGE_ITEMS_IMAGE_ITEM_AVC_H

#include <memory>

#include "image-items/image_item_codec.h"

namespace orvi {

class ImageItem_AVC : public ImageItem_codec {
 public:
  ImageItem_AVC(OrviContext* ctx, orvi_item_id id);

  // Makes the decoder from the item's avcC property; an item without one
  // cannot be decoded.
  Error on_load_file() override;

  std::shared_ptr<Encoder> get_encoder() const override;
};

}  // namespace orvi

#endif
