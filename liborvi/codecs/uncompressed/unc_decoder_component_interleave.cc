/*
 * Places and reads tiles that store their components one after another, each as a block of rows.
 * The layout step must run first: it records the padded row length and the start of each
 * component, and both decode paths compute each row's position from these two lists. One path
 * reads a single tile on its own; the other reads a whole row of tiles side by side, with a
 * separate source for each tile.
 */
#include "codecs/uncompressed/unc_decoder_component_interleave.h"

namespace orvi {

namespace {

// Rows of each tile fetched ahead when a row of tiles is read row by row.
constexpr uint64_t kPrefetchRows = 4;

}  // namespace

Error ComponentInterleaveDecoder::compute_layout() {
  m_row_bytes.clear();
  m_component_offset.clear();

  uint64_t total = 0;
  for (const auto& entry : m_channel_entries) {
    // Unmapped components are laid out too, since their bytes still push the later ones back.
    // Three 8-bit components of a 64x64 tile, the last two 32x32, start at 0, 4096 and 5120 when
    // rows are not padded, and total 6144.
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

Error ComponentInterleaveDecoder::decode_stored_tile(TileDataSource& source, uint32_t dest_x,
                                                     uint32_t dest_y) const {
  for (size_t k = 0; k < m_channel_entries.size(); k++) {
    const auto& entry = m_channel_entries[k];
    if (!entry.mapped) continue;
    // Only the bytes that hold samples are read, while the position steps by the padded row: 10
    // packed samples of 12 bits read 15 bytes, and with a row alignment of 16 the next row starts
    // 16 further on.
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

Error ComponentInterleaveDecoder::decode_tile_row(
    const DataExtent& data, const UncompressedImageCodec::unci_properties& properties,
    std::shared_ptr<OrviPixelImage>& img, uint32_t tile_row) {
  const uint32_t columns = m_uncC->get_number_of_tile_columns();
  if (properties.cmpC || columns == 1) {
    return AbstractDecoder::decode_tile_row(data, properties, img, tile_row);
  }

  // One source per tile of the row; each reads its rows in increasing order.
  std::vector<TileDataSource> sources;
  sources.reserve(columns);
  for (uint32_t c = 0; c < columns; c++) {
    if (Error err = check_tile(img, c * m_tile_width, tile_row * m_tile_height, c, tile_row)) {
      return err;
    }
    const uint64_t index = tile_index(c, tile_row);
    sources.emplace_back(*this, data, properties, index * m_tile_size, m_tile_size, index);
  }

  for (size_t k = 0; k < m_channel_entries.size(); k++) {
    const auto& entry = m_channel_entries[k];
    if (!entry.mapped) continue;
    const uint64_t length = row_data_bytes(entry, entry.plane_tile_width);
    for (uint32_t y = 0; y < entry.plane_tile_height; y++) {
      // Tiles vary fastest, so each source still sees its own positions rise through rows and
      // components, as get_row requires.
      for (uint32_t c = 0; c < columns; c++) {
        StoredRow row;
        const uint64_t position = m_component_offset[k] + y * m_row_bytes[k];
        if (Error err = sources[c].get_row(position, length, &row)) return err;
        // Reading across tiles hops between their data: a few rows ahead
        // are asked for early.
        sources[c].prefetch(position + kPrefetchRows * m_row_bytes[k], length);
        decode_component_row(entry, row,
                             tile_row_start(entry, c * m_tile_width, tile_row * m_tile_height, y));
      }
    }
  }
  return Error::Ok;
}

}  // namespace orvi
