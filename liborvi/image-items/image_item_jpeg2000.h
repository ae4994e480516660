// Image items of type 'j2k1': their properties come from the main header of the codestream (and
// j2kH), their pixels from a JPEG2000 decoder plug-in.
#ifndef LIBORVI_IMAGE_ITEMS_IMAGE_ITEM_JPEG2000_H
#define LIBORVI_IMAGE_ITEMS_IMAGE_ITEM_JPEG2000_H

#include <memory>

#include "image-items/image_item_codec.h"

namespace orvi {

class ImageItem_JPEG2000 : public ImageItem_codec {
 public:
  ImageItem_JPEG2000(OrviContext* ctx, orvi_item_id id);

  // Makes the decoder object from the item's properties.
  Error on_load_file() override;

  std::shared_ptr<Encoder> get_encoder() const override;
};

}  // namespace orvi

#endif
