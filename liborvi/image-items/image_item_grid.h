// 'grid' items: an image put together from tiles of one size, which are the
// item's 'dimg' inputs in row order.
#ifndef LIBORVI_IMAGE_ITEMS_IMAGE_ITEM_GRID_H
#define LIBORVI_IMAGE_ITEMS_IMAGE_ITEM_GRID_H

#include <cstdint>
#include <memory>
#include <vector>

#include "core/error.h"
#include "core/image_item.h"

namespace orvi {

// The ImageGrid record of the item data (ISO/IEC 23008-12, 6.6.2.3.2).
struct ImageGrid {
  uint32_t rows = 0;
  uint32_t columns = 0;
  uint32_t output_width = 0;
  uint32_t output_height = 0;

  Error parse(const std::vector<uint8_t>& data);
  // 16-bit sizes unless one does not fit.
  std::vector<uint8_t> write() const;
};

// The most threads a grid decode uses, the codecs of its tiles included; 0
// (the default): one per processor the process may run on. For benchmarks
// and tests; the library never sets it.
void set_max_grid_decoding_threads(unsigned threads);

struct GridPass;

class ImageItem_Grid : public ImageItem {
 public:
  ImageItem_Grid(OrviContext* ctx, orvi_item_id id) : ImageItem(ctx, id) {}

  uint32_t get_infe_type() const override;
  int get_luma_bits_per_pixel() const override;
  int get_chroma_bits_per_pixel() const override;
  void get_tile_size(uint32_t& tile_width, uint32_t& tile_height) const override;
  Error get_coded_image_colorspace(orvi_colorspace* out_colorspace,
                                   orvi_chroma* out_chroma) const override;
  bool has_coded_alpha_channel() const override;
  Error check_before_write() const override;
  Error on_load_file() override;
  Result<std::shared_ptr<OrviPixelImage>> decode_compressed_image(
      const orvi_decoding_options& options, bool decode_tile_only, uint32_t tile_x0,
      uint32_t tile_y0) const override;
  orvi_image_tiling get_orvi_image_tiling() const override;
  // The distinct tiles that have a place inside the output.
  std::vector<std::shared_ptr<ImageItem>> get_decoded_inputs() const override;
  bool decodes_to_stored_size() const override { return true; }
  Error add_image_tile(uint32_t tile_x, uint32_t tile_y,
                       const std::shared_ptr<const OrviPixelImage>& image,
                       orvi_encoder* encoder) override;

  // Writing: a new grid of the output size and layout, whose tiles follow
  // through add_image_tile.
  Error initialize_new_grid(uint32_t output_width, uint32_t output_height, uint32_t columns,
                            uint32_t rows, const orvi_encoding_options* options);

  const ImageGrid& get_grid() const { return m_grid; }

 private:
  friend struct GridPass;

  std::shared_ptr<ImageItem> first_tile() const;
  // Whether the tile place (in row order) lies at least partly inside the
  // output; the others are cut away whole.
  bool place_is_shown(size_t index) const;
  Result<std::shared_ptr<OrviPixelImage>> decode_tile(size_t index,
                                                      const orvi_decoding_options& options) const;
  Result<std::shared_ptr<OrviPixelImage>> decode_full_grid(
      const orvi_decoding_options& options) const;
  // Writing: the hidden grid of the tiles' alpha images, once all are there.
  Error add_alpha_grid(orvi_compression_format format);

  ImageGrid m_grid;
  std::vector<std::shared_ptr<ImageItem>> m_tiles;
  uint32_t m_tile_width = 0;
  uint32_t m_tile_height = 0;

  // Writing: the tiles stored so far (id 0: slot still empty), and the
  // options of the grid.
  std::vector<orvi_item_id> m_tile_ids;
  std::shared_ptr<orvi_encoding_options> m_encoding_options;
  std::vector<orvi_item_id> m_alpha_tile_ids;
  bool m_premultiplied_alpha = false;
  orvi_color_profile_nclx m_nclx{};
  bool m_written_properties_from_first_tile = false;
};

}  // namespace orvi

#endif
