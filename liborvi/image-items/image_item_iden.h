// 'iden' items: the one image of its 'dimg' reference, with the identity
// item's own properties (rotation, mirroring, clean aperture) on top.
#ifndef LIBORVI_IMAGE_ITEMS_IMAGE_ITEM_IDEN_H
#define LIBORVI_IMAGE_ITEMS_IMAGE_ITEM_IDEN_H

#include <memory>
#include <vector>

#include "core/image_item.h"

namespace orvi {

class ImageItem_iden : public ImageItem {
 public:
  ImageItem_iden(OrviContext* ctx, orvi_item_id id) : ImageItem(ctx, id) {}

  uint32_t get_infe_type() const override;
  int get_luma_bits_per_pixel() const override;
  int get_chroma_bits_per_pixel() const override;
  Error get_coded_image_colorspace(orvi_colorspace* out_colorspace,
                                   orvi_chroma* out_chroma) const override;
  bool has_coded_alpha_channel() const override;
  Error on_load_file() override;
  Result<std::shared_ptr<OrviPixelImage>> decode_compressed_image(
      const orvi_decoding_options& options, bool decode_tile_only, uint32_t tile_x0,
      uint32_t tile_y0) const override;
  std::vector<std::shared_ptr<ImageItem>> get_decoded_inputs() const override;

 private:
  std::shared_ptr<ImageItem> m_input;
};

}  // namespace orvi

#endif
