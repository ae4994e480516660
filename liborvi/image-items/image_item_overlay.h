// 'iovl' items: layers (the 'dimg' inputs, in order) placed on a canvas of
// one fill colour; each later layer covers the ones before it.
#ifndef LIBORVI_IMAGE_ITEMS_IMAGE_ITEM_OVERLAY_H
#define LIBORVI_IMAGE_ITEMS_IMAGE_ITEM_OVERLAY_H

#include <cstdint>
#include <memory>
#include <vector>

#include "core/error.h"
#include "core/image_item.h"

namespace orvi {

// The ImageOverlay record of the item data (ISO/IEC 23008-12, 6.6.2.3.3).
struct ImageOverlay {
  // Red, green, blue, alpha, 16 bits each.
  uint16_t fill_color[4] = {0, 0, 0, 0xFFFF};
  uint32_t canvas_width = 0;
  uint32_t canvas_height = 0;
  struct Offset {
    int32_t x = 0;
    int32_t y = 0;
  };
  std::vector<Offset> offsets;

  // The record gives an offset for each of `layers` layers.
  Error parse(const std::vector<uint8_t>& data, size_t layers);
};

class ImageItem_Overlay : public ImageItem {
 public:
  ImageItem_Overlay(OrviContext* ctx, orvi_item_id id) : ImageItem(ctx, id) {}

  uint32_t get_infe_type() const override;
  int get_luma_bits_per_pixel() const override;
  int get_chroma_bits_per_pixel() const override;
  Error get_coded_image_colorspace(orvi_colorspace* out_colorspace,
                                   orvi_chroma* out_chroma) const override;
  Error on_load_file() override;
  Result<std::shared_ptr<OrviPixelImage>> decode_compressed_image(
      const orvi_decoding_options& options, bool decode_tile_only, uint32_t tile_x0,
      uint32_t tile_y0) const override;

  // The distinct layers that lie at least partly on the canvas.
  std::vector<std::shared_ptr<ImageItem>> get_decoded_inputs() const override;
  bool decodes_to_stored_size() const override { return true; }

  const ImageOverlay& get_overlay() const { return m_overlay; }

 private:
  ImageOverlay m_overlay;
  std::vector<std::shared_ptr<ImageItem>> m_layers;
};

}  // namespace orvi

#endif
