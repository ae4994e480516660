#include "codecs/uncompressed/unc_decoder_component_interleave.h"

namespace orvi {

Error ComponentInterleaveDecoder::compute_layout() {
  m_row_bytes.clear();
  m_component_offset.clear();

  uint64_t total = 0;
  for (const auto& entry : m_channel_entries) {
    auto row = padded_row_bytes(entry, entry.plane_tile_width, m_uncC->get_row_align_size());
    if (!row) return uncompressed_layout_too_large();
    auto block = checked_mul(*row, entry.plane_tile_height);
    if (!block) return uncompressed_layout_too_large();
    m_row_bytes.push_back(*row);
    m_component_offset.push_back(total);
    auto sum = checked_add(total, *block);
    if (!sum) return uncompressed_layout_too_large();
    total = *sum;
  }

  auto tile = unci_round_up(total, m_uncC->get_tile_align_size());
  if (!tile) return uncompressed_layout_too_large();
  auto item = checked_mul(*tile, number_of_tiles());
  if (!item) return uncompressed_layout_too_large();
  m_tile_size = *tile;
  m_item_data_size = *item;
  return Error::Ok;
}

Error ComponentInterleaveDecoder::decode_tile(
    const DataExtent& data, const UncompressedImageCodec::unci_properties& properties,
    std::shared_ptr<OrviPixelImage>& img, uint32_t dest_x, uint32_t dest_y, uint32_t, uint32_t,
    uint32_t tile_column, uint32_t tile_row) {
  if (Error err = check_tile_request("ComponentInterleaveDecoder", img, dest_x, dest_y, tile_column,
                                     tile_row)) {
    return err;
  }

  const uint64_t index = tile_index(tile_column, tile_row);
  TileDataSource source(*this, data, properties, index * m_tile_size, m_tile_size, index);

  for (size_t k = 0; k < m_channel_entries.size(); k++) {
    const auto& entry = m_channel_entries[k];
    if (!entry.mapped) continue;
    const uint64_t length = row_data_bytes(entry, entry.plane_tile_width);
    for (uint32_t y = 0; y < entry.plane_tile_height; y++) {
      StoredRow row;
      if (Error err = source.get_row(m_component_offset[k] + y * m_row_bytes[k], length, &row)) {
        return err;
      }
      decode_component_row(entry, row, tile_row_start(entry, dest_x, dest_y, y));
    }
  }
  return Error::Ok;
}

}  // namespace orvi
