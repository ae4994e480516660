// Tile-component interleave: the item data holds one block per component, in
// uncC order; a block holds that component's plane of every tile in tile
// order, each tile-plane as rows (ending at a byte boundary, padded to
// row_align_size) padded as a whole to tile_align_size.
#ifndef LIBORVI_CODECS_UNCOMPRESSED_UNC_DECODER_TILE_COMPONENT_INTERLEAVE_H
#define LIBORVI_CODECS_UNCOMPRESSED_UNC_DECODER_TILE_COMPONENT_INTERLEAVE_H

#include <vector>

#include "codecs/uncompressed/unc_decoder.h"

namespace orvi {

class TileComponentInterleaveDecoder : public AbstractDecoder {
 public:
  TileComponentInterleaveDecoder(uint32_t width, uint32_t height,
                                 std::shared_ptr<const Box_cmpd> cmpd,
                                 std::shared_ptr<const Box_uncC> uncC)
      : AbstractDecoder(width, height, std::move(cmpd), std::move(uncC)) {}

  // Compressed tile units (cmpC entity type 2 with icef) are refused: a
  // tile's components are not stored together in this mode.
  Error decode_tile(const DataExtent& data,
                    const UncompressedImageCodec::unci_properties& properties,
                    std::shared_ptr<OrviPixelImage>& img, uint32_t dest_x, uint32_t dest_y,
                    uint32_t image_width, uint32_t image_height, uint32_t tile_column,
                    uint32_t tile_row) override;

  Error decode_tile_row(const DataExtent& data,
                        const UncompressedImageCodec::unci_properties& properties,
                        std::shared_ptr<OrviPixelImage>& img, uint32_t tile_row) override;

 protected:
  Error compute_layout() override;

 private:
  std::vector<uint64_t> m_row_bytes;        // a stored row of each component
  std::vector<uint64_t> m_tile_plane_size;  // S_k
  std::vector<uint64_t> m_block_offset;     // where each component's block starts
};

}  // namespace orvi

#endif
