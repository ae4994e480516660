// Row interleave: each tile row holds one row of every component in uncC
// order, each component row ending at a byte boundary and padded to
// row_align_size; the tile is padded to tile_align_size.
#ifndef LIBORVI_CODECS_UNCOMPRESSED_UNC_DECODER_ROW_INTERLEAVE_H
#define LIBORVI_CODECS_UNCOMPRESSED_UNC_DECODER_ROW_INTERLEAVE_H

#include <vector>

#include "codecs/uncompressed/unc_decoder.h"

namespace orvi {

class RowInterleaveDecoder : public ContiguousTileDecoder {
 public:
  RowInterleaveDecoder(uint32_t width, uint32_t height, std::shared_ptr<const Box_cmpd> cmpd,
                       std::shared_ptr<const Box_uncC> uncC)
      : ContiguousTileDecoder("RowInterleaveDecoder", width, height, std::move(cmpd),
                              std::move(uncC)) {}

 protected:
  Error decode_stored_tile(TileDataSource& source, uint32_t dest_x, uint32_t dest_y) const override;
  Error compute_layout() override;

 private:
  uint64_t m_row_bytes = 0;                  // one tile row of all components
  std::vector<uint64_t> m_component_offset;  // where each component's row starts in it
};

}  // namespace orvi

#endif
