// Image items of type 'hvc1': their properties come from the hvcC box, their pixels from
// a HEVC decoder plug-in.
#ifndef LIBORVI_IMAGE_ITEMS_IMAGE_ITEM_HEVC_H
#define LIBORVI_IMAGE_ITEMS_IMAGE_ITEM_HEVC_H

#include <memory>

#include "image-items/image_item_codec.h"

namespace orvi {

class ImageItem_HEVC : public ImageItem_codec {
 public:
  ImageItem_HEVC(OrviContext* ctx, orvi_item_id id);

  // Makes the decoder object from the item's properties.
  Error on_load_file() override;

  std::shared_ptr<Encoder> get_encoder() const override;
};

}  // namespace orvi

#endif
