/*
 * Reads tiles where Cb and Cr samples alternate in one shared block of rows while the other
 * components keep rows of their own. The layout step picks the two chroma entries and refuses what
 * cannot be read as equal pairs; the block takes the place of whichever comes first. Decoding then
 * visits the entries in that same order, and at the first chroma entry fills the rows of both
 * planes at once.
 */
#include "codecs/uncompressed/unc_decoder_mixed_interleave.h"

#include "codecs/uncompressed/unc_rows.h"

namespace orvi {

namespace {

bool is_chroma(const AbstractDecoder::ChannelListEntry& entry) {
  return entry.mapped && (entry.channel == orvi_channel_Cb || entry.channel == orvi_channel_Cr);
}

}  // namespace

Error MixedInterleaveDecoder::compute_layout() {
  std::vector<size_t> chroma;
  for (size_t k = 0; k < m_channel_entries.size(); k++) {
    if (is_chroma(m_channel_entries[k])) chroma.push_back(k);
  }
  // An unmapped chroma component is not counted, so a layout that passes has two mapped entries to
  // write the pairs to.
  if (chroma.size() != 2 ||
      m_channel_entries[chroma[0]].channel == m_channel_entries[chroma[1]].channel) {
    return Error(orvi_error_Unsupported_feature, orvi_suberror_Unsupported_codec_configuration,
                 "Uncompressed mixed interleave requires one Cb and one Cr component");
  }
  const auto& first = m_channel_entries[chroma[0]];
  const auto& second = m_channel_entries[chroma[1]];
  // Row length and sample count of a pair row are taken from the first entry alone, so the second
  // must match it in depth and size.
  if (first.sample_bits != second.sample_bits ||
      (first.sample_bits != 8 && first.sample_bits != 16) || !first.is_whole_byte_slot() ||
      !second.is_whole_byte_slot() || first.plane_tile_width != second.plane_tile_width ||
      first.plane_tile_height != second.plane_tile_height) {
    return Error(orvi_error_Unsupported_feature, orvi_suberror_Unsupported_codec_configuration,
                 "Uncompressed mixed interleave requires Cb and Cr of the same depth of 8 or 16 "
                 "bits without alignment");
  }
  m_first_chroma = chroma[0];
  m_second_chroma = chroma[1];

  // The second chroma's places in both lists stay 0 and are not read, because decoding skips that
  // entry.
  m_row_bytes.assign(m_channel_entries.size(), 0);
  m_component_offset.assign(m_channel_entries.size(), 0);
  uint64_t total = 0;
  for (size_t k = 0; k < m_channel_entries.size(); k++) {
    const auto& entry = m_channel_entries[k];
    if (k == m_second_chroma) continue;  // its samples are in the pairs
    std::optional<uint64_t> row;
    if (k == m_first_chroma) {
      // A pair row holds both components: 32 samples of 8 bits from each make 64 bytes. After an
      // 8-bit 64x64 luma block such pairs start at 4096, and 32 rows of them bring the total to
      // 6144.
      row = checked_mul(uint64_t{2} * entry.sample_bytes, entry.plane_tile_width);
    } else {
      row = padded_row_bytes(entry, entry.plane_tile_width, 0);
    }
    if (!row) return uncompressed_layout_too_large();
    auto block = checked_mul(*row, entry.plane_tile_height);
    if (!block) return uncompressed_layout_too_large();
    m_row_bytes[k] = *row;
    m_component_offset[k] = total;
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

Error MixedInterleaveDecoder::decode_stored_tile(TileDataSource& source, uint32_t dest_x,
                                                 uint32_t dest_y) const {
  for (size_t k = 0; k < m_channel_entries.size(); k++) {
    const auto& entry = m_channel_entries[k];
    if (!entry.mapped || k == m_second_chroma) continue;

    for (uint32_t y = 0; y < entry.plane_tile_height; y++) {
      StoredRow row;
      if (Error err =
              source.get_row(m_component_offset[k] + y * m_row_bytes[k], m_row_bytes[k], &row)) {
        return err;
      }
      uint8_t* dst = tile_row_start(entry, dest_x, dest_y, y);
      if (k != m_first_chroma) {
        decode_component_row(entry, row, dst);
        continue;
      }

      // The planes are listed in stored order: if Cr comes first in uncC, pair[0] is the Cr row.
      uint8_t* pair[2] = {dst,
                          tile_row_start(m_channel_entries[m_second_chroma], dest_x, dest_y, y)};
      if (m_fast_paths) {
        if (entry.sample_bits == 8) {
          unci_rows::split_u8(row.data, 2, pair, entry.plane_tile_width);
        } else {
          unci_rows::split_be16(row.data, 2, pair, entry.plane_tile_width);
        }
        continue;
      }
      UncompressedBitReader reader(row.data, static_cast<size_t>(row.size));
      const int bits = static_cast<int>(entry.sample_bytes * 8);
      for (uint32_t x = 0; x < entry.plane_tile_width; x++) {
        // Both samples of a pair are read before x advances, matching the order in which they are
        // stored.
        for (uint8_t* plane_row : pair) {
          memcpy_to_native_endian(plane_row + uint64_t{x} * entry.sample_bytes,
                                  reader.read_bits(bits), entry.sample_bytes);
        }
      }
    }
  }
  return Error::Ok;
}

}  // namespace orvi
