// Pixel interleave: each tile row holds its pixels one after another, a
// pixel being one sample slot of every component (padded to pixel_size bytes
// when that is set); rows end at a byte boundary and are padded to
// row_align_size, the tile to tile_align_size.
#ifndef LIBORVI_CODECS_UNCOMPRESSED_UNC_DECODER_PIXEL_INTERLEAVE_H
#define LIBORVI_CODECS_UNCOMPRESSED_UNC_DECODER_PIXEL_INTERLEAVE_H

#include <vector>

#include "codecs/uncompressed/unc_decoder.h"

namespace orvi {

class PixelInterleaveDecoder : public ContiguousTileDecoder {
 public:
  PixelInterleaveDecoder(uint32_t width, uint32_t height, std::shared_ptr<const Box_cmpd> cmpd,
                         std::shared_ptr<const Box_uncC> uncC)
      : ContiguousTileDecoder("PixelInterleaveDecoder", width, height, std::move(cmpd),
                              std::move(uncC)) {}

 protected:
  Error decode_stored_tile(TileDataSource& source, uint32_t dest_x, uint32_t dest_y) const override;
  // Pixels whose components mix aligned and packed slots, and pixels larger
  // than pixel_size, are refused.
  Error compute_layout() override;

 private:
  void decode_row_fast(const uint8_t* row, uint32_t dest_x, uint32_t dest_y, uint32_t y) const;
  void decode_row_bits(const StoredRow& row, uint32_t dest_x, uint32_t dest_y, uint32_t y) const;
  // Rows of packed samples of one depth: unpacked whole into `samples`,
  // then split.
  void decode_row_packed(const StoredRow& row, uint32_t dest_x, uint32_t dest_y, uint32_t y,
                         std::vector<uint16_t>& samples) const;

  uint64_t m_row_bytes = 0;       // a stored row with its padding
  uint64_t m_row_data_bytes = 0;  // the bytes that hold the row's pixels
  // Whole-byte slots only: the pixel's bytes, and each slot's byte offset.
  bool m_whole_byte_pixels = false;
  uint64_t m_pixel_bytes = 0;
  std::vector<uint64_t> m_slot_offset;
  // Packed slots of one depth of 9 to 15 bits without pixel padding.
  bool m_packed_pixels = false;
};

}  // namespace orvi

#endif
