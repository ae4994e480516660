#include "codecs/uncompressed/unc_decoder_row_interleave.h"

namespace orvi {

Error RowInterleaveDecoder::compute_layout() {
  if (Error err = require_full_resolution_components("row")) return err;

  // Cleared so that a repeated call does not append a second set; offset k belongs to channel
  // entry k.
  m_component_offset.clear();
  uint64_t row_total = 0;
  for (const auto& entry : m_channel_entries) {
    auto row = padded_row_bytes(entry, m_tile_width, m_uncC->get_row_align_size());
    if (!row) return uncompressed_layout_too_large();
    // The offset is the sum of the rows before this one: padded rows of 100, 50 and 50 bytes give
    // offsets 0, 100 and 150 and a total of 200.
    m_component_offset.push_back(row_total);
    auto sum = checked_add(row_total, *row);
    if (!sum) return uncompressed_layout_too_large();
    row_total = *sum;
  }

  auto rows = checked_mul(row_total, m_tile_height);
  if (!rows) return uncompressed_layout_too_large();
  auto tile = unci_round_up(*rows, m_uncC->get_tile_align_size());
  if (!tile) return uncompressed_layout_too_large();
  auto item = checked_mul(*tile, number_of_tiles());
  if (!item) return uncompressed_layout_too_large();
  m_row_bytes = row_total;
  m_tile_size = *tile;
  m_item_data_size = *item;
  return Error::Ok;
}

Error RowInterleaveDecoder::decode_stored_tile(TileDataSource& source, uint32_t dest_x,
                                               uint32_t dest_y) const {
  for (uint32_t y = 0; y < m_tile_height; y++) {
    for (size_t k = 0; k < m_channel_entries.size(); k++) {
      const auto& entry = m_channel_entries[k];
      if (!entry.mapped) continue;
      StoredRow row;
      if (Error err = source.get_row(y * m_row_bytes + m_component_offset[k],
                                     row_data_bytes(entry, m_tile_width), &row)) {
        return err;
      }
      decode_component_row(entry, row, tile_row_start(entry, dest_x, dest_y, y));
    }
  }
  return Error::Ok;
}

}  // namespace orvi
