// Component interleave: each tile holds the components one after another,
// each as rows of its own (subsampled) width, each row padded to a byte
// boundary and to row_align_size; the tile is padded to tile_align_size.
#ifndef LIBORVI_CODECS_UNCOMPRESSED_UNC_DECODER_COMPONENT_INTERLEAVE_H
#define LIBORVI_CODECS_UNCOMPRESSED_UNC_DECODER_COMPONENT_INTERLEAVE_H

#include <vector>

#include "codecs/uncompressed/unc_decoder.h"

namespace orvi {

class ComponentInterleaveDecoder : public ContiguousTileDecoder {
 public:
  ComponentInterleaveDecoder(uint32_t width, uint32_t height, std::shared_ptr<const Box_cmpd> cmpd,
                             std::shared_ptr<const Box_uncC> uncC)
      : ContiguousTileDecoder("ComponentInterleaveDecoder", width, height, std::move(cmpd),
                              std::move(uncC)) {}

  Error decode_tile_row(const DataExtent& data,
                        const UncompressedImageCodec::unci_properties& properties,
                        std::shared_ptr<OrviPixelImage>& img, uint32_t tile_row) override;

 protected:
  Error decode_stored_tile(TileDataSource& source, uint32_t dest_x, uint32_t dest_y) const override;
  Error compute_layout() override;

 private:
  std::vector<uint64_t> m_row_bytes;         // a stored row of each component
  std::vector<uint64_t> m_component_offset;  // where each component starts in the tile
};

}  // namespace orvi

#endif
