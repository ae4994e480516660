// Image items of type 'av01': their properties come from the av1C box, their pixels from
// a AV1 decoder plug-in.
#ifndef LIBORVI_IMAGE_ITEMS_IMAGE_ITEM_AV1_H
#define LIBORVI_IMAGE_ITEMS_IMAGE_ITEM_AV1_H

#include <memory>

#include "image-items/image_item_codec.h"

namespace orvi {

class ImageItem_AV1 : public ImageItem_codec {
 public:
  ImageItem_AV1(OrviContext* ctx, orvi_item_id id);

  // Makes the decoder object from the item's properties.
  Error on_load_file() override;

  std::shared_ptr<Encoder> get_encoder() const override;
};

}  // namespace orvi

#endif
