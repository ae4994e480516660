// The brands of a written file, chosen by its content: the primary image's
// format and the codec configurations of the image items.
#ifndef LIBORVI_CORE_FILE_BRANDS_H
#define LIBORVI_CORE_FILE_BRANDS_H

#include <cstdint>
#include <memory>
#include <vector>

#include "core/image_item.h"

namespace orvi {

struct FileBrands {
  uint32_t major_brand = 0;
  // In this order; the major brand is among them.
  std::vector<uint32_t> compatible_brands;
};

// `images` are all image items of the file, `displayed` those shown on their
// own (the top-level images); the primary image may be null.
FileBrands choose_file_brands(const std::shared_ptr<ImageItem>& primary,
                              const std::vector<std::shared_ptr<ImageItem>>& images,
                              const std::vector<std::shared_ptr<ImageItem>>& displayed);

}  // namespace orvi

#endif
