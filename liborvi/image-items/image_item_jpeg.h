// Image items of type 'jpeg': their properties come from the frame header of the stream (and jpgC),
// their pixels from a JPEG decoder plug-in.
#ifndef LIBORVI_IMAGE_ITEMS_IMAGE_ITEM_JPEG_H
#define LIBORVI_IMAGE_ITEMS_IMAGE_ITEM_JPEG_H

#include <memory>

#include "image-items/image_item_codec.h"

namespace orvi {

class ImageItem_JPEG : public ImageItem_codec {
 public:
  ImageItem_JPEG(OrviContext* ctx, orvi_item_id id);

  // Makes the decoder object from the item's properties.
  Error on_load_file() override;

  std::shared_ptr<Encoder> get_encoder() const override;
};

}  // namespace orvi

#endif
