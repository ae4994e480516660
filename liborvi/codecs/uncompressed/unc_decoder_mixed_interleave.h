// Mixed interleave: the components that are not chroma are stored as rows of
// their own (each ending at a byte boundary, no row alignment); Cb and Cr
// form one block of rows of sample pairs, at the place of the first of the
// two in uncC order. The tile is padded to tile_align_size.
#ifndef LIBORVI_CODECS_UNCOMPRESSED_UNC_DECODER_MIXED_INTERLEAVE_H
#define LIBORVI_CODECS_UNCOMPRESSED_UNC_DECODER_MIXED_INTERLEAVE_H

#include <vector>

#include "codecs/uncompressed/unc_decoder.h"

namespace orvi {

class MixedInterleaveDecoder : public ContiguousTileDecoder {
 public:
  MixedInterleaveDecoder(uint32_t width, uint32_t height, std::shared_ptr<const Box_cmpd> cmpd,
                         std::shared_ptr<const Box_uncC> uncC)
      : ContiguousTileDecoder("MixedInterleaveDecoder", width, height, std::move(cmpd),
                              std::move(uncC)) {}

 protected:
  Error decode_stored_tile(TileDataSource& source, uint32_t dest_x, uint32_t dest_y) const override;
  // A chroma pair is two samples of whole bytes: Cb and Cr must both be 8 or
  // both be 16 bits deep, without alignment padding.
  Error compute_layout() override;

 private:
  std::vector<uint64_t> m_row_bytes;         // a stored row of each component or of the pairs
  std::vector<uint64_t> m_component_offset;  // where each component (or the pairs) starts
  size_t m_first_chroma = 0;                 // entry of the first and second chroma
  size_t m_second_chroma = 0;                //   component in uncC order
};

}  // namespace orvi

#endif
