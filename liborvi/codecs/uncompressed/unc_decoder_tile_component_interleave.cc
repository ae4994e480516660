/*
 * Locates each component's plane of a tile inside that component's block of the item data and
 * decodes it row by row. compute_layout builds three lists indexed like the channel entries, which
 * both decode methods use to place their data sources. decode_tile reads one tile with one source
 * per component. decode_tile_row reads a whole row of uncompressed tiles at once, advancing all
 * its tiles together one pixel row at a time.
 */
#include "codecs/uncompressed/unc_decoder_tile_component_interleave.h"

namespace orvi {

namespace {

// Rows of each tile fetched ahead when a row of tiles is read row by row.
constexpr uint64_t kPrefetchRows = 4;

}  // namespace

Error TileComponentInterleaveDecoder::compute_layout() {
  if (Error err = require_full_resolution_components("tile-component")) return err;

  // The three lists are parallel, entry k describing component k, so they are emptied and filled
  // together.
  m_row_bytes.clear();
  m_tile_plane_size.clear();
  m_block_offset.clear();
  const uint64_t tiles = number_of_tiles();
  uint64_t total = 0;
  for (const auto& entry : m_channel_entries) {
    auto row = padded_row_bytes(entry, m_tile_width, m_uncC->get_row_align_size());
    if (!row) return uncompressed_layout_too_large();
    auto rows = checked_mul(*row, m_tile_height);
    if (!rows) return uncompressed_layout_too_large();
    auto plane = unci_round_up(*rows, m_uncC->get_tile_align_size());
    if (!plane) return uncompressed_layout_too_large();
    auto block = checked_mul(*plane, tiles);
    if (!block) return uncompressed_layout_too_large();
    m_row_bytes.push_back(*row);
    m_tile_plane_size.push_back(*plane);
    // A block starts where the previous ones end. With 4 tiles and planes of 1000, 500 and 500
    // bytes, the blocks start at 0, 4000 and 6000 and the item takes 8000 bytes.
    m_block_offset.push_back(total);
    auto sum = checked_add(total, *block);
    if (!sum) return uncompressed_layout_too_large();
    total = *sum;
  }
  m_item_data_size = total;
  return Error::Ok;
}

Error TileComponentInterleaveDecoder::decode_tile(
    const DataExtent& data, const UncompressedImageCodec::unci_properties& properties,
    std::shared_ptr<OrviPixelImage>& img, uint32_t dest_x, uint32_t dest_y, uint32_t, uint32_t,
    uint32_t tile_column, uint32_t tile_row) {
  if (Error err = check_tile_request("TileComponentInterleaveDecoder", img, dest_x, dest_y,
                                     tile_column, tile_row)) {
    return err;
  }
  if (properties.cmpC && properties.icef &&
      properties.cmpC->get_compressed_entity_type() == unci_compressed_unit_type_image_tile) {
    return Error(orvi_error_Unsupported_feature, orvi_suberror_Unsupported_codec_configuration,
                 "Uncompressed tile-component interleave cannot be read from compressed tile "
                 "units");
  }

  const uint64_t index = tile_index(tile_column, tile_row);
  for (size_t k = 0; k < m_channel_entries.size(); k++) {
    const auto& entry = m_channel_entries[k];
    if (!entry.mapped) continue;

    // Tile 2 of a component whose block starts at 4000 and whose planes take 500 bytes is read
    // from 4000 + 2 * 500 = 5000.
    TileDataSource source(*this, data, properties, m_block_offset[k] + index * m_tile_plane_size[k],
                          m_tile_plane_size[k], index);
    const uint64_t length = row_data_bytes(entry, m_tile_width);
    for (uint32_t y = 0; y < m_tile_height; y++) {
      StoredRow row;
      if (Error err = source.get_row(y * m_row_bytes[k], length, &row)) return err;
      decode_component_row(entry, row, tile_row_start(entry, dest_x, dest_y, y));
    }
  }
  return Error::Ok;
}

Error TileComponentInterleaveDecoder::decode_tile_row(
    const DataExtent& data, const UncompressedImageCodec::unci_properties& properties,
    std::shared_ptr<OrviPixelImage>& img, uint32_t tile_row) {
  const uint32_t columns = m_uncC->get_number_of_tile_columns();
  // With a single column the loops below would read in the same order as decode_tile, so nothing
  // is gained by them. Items with a cmpC box also take the base class's path.
  if (properties.cmpC || columns == 1) {
    return AbstractDecoder::decode_tile_row(data, properties, img, tile_row);
  }
  // This path does not go through decode_tile, so it checks each tile itself, and does so for the
  // whole row before the first sample is written.
  for (uint32_t c = 0; c < columns; c++) {
    if (Error err = check_tile_request("TileComponentInterleaveDecoder", img, c * m_tile_width,
                                       tile_row * m_tile_height, c, tile_row)) {
      return err;
    }
  }

  // Component by component, one source per tile of the row.
  for (size_t k = 0; k < m_channel_entries.size(); k++) {
    const auto& entry = m_channel_entries[k];
    if (!entry.mapped) continue;
    std::vector<TileDataSource> sources;
    // Reserving up front keeps the sources already built from being moved as more are added.
    sources.reserve(columns);
    for (uint32_t c = 0; c < columns; c++) {
      const uint64_t index = tile_index(c, tile_row);
      sources.emplace_back(*this, data, properties,
                           m_block_offset[k] + index * m_tile_plane_size[k], m_tile_plane_size[k],
                           index);
    }
    const uint64_t length = row_data_bytes(entry, m_tile_width);
    // Pixel rows are the outer loop and tiles the inner one, so the image is written along its
    // full width before moving down a row.
    for (uint32_t y = 0; y < m_tile_height; y++) {
      for (uint32_t c = 0; c < columns; c++) {
        StoredRow row;
        if (Error err = sources[c].get_row(y * m_row_bytes[k], length, &row)) return err;
        // Reading across tiles hops between their data: a few rows ahead
        // are asked for early.
        sources[c].prefetch((y + kPrefetchRows) * m_row_bytes[k], length);
        decode_component_row(entry, row,
                             tile_row_start(entry, c * m_tile_width, tile_row * m_tile_height, y));
      }
    }
  }
  return Error::Ok;
}

}  // namespace orvi
