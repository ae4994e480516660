/*
 * Reads tiles that store whole pixels one after another, with the samples of all components side
 * by side in each pixel. The layout step derives the pixel stride and row length, and decides from
 * the slots which of three row readers fits: one for whole-byte samples, one for packed samples of
 * equal depth, and a walk through the bit reader for the rest. The per-tile method then fetches
 * each row and passes it to that reader, or to the bit reader when fast paths are switched off.
 */
#include "codecs/uncompressed/unc_decoder_pixel_interleave.h"

#include <string>

#include "codecs/uncompressed/unc_rows.h"

namespace orvi {

Error PixelInterleaveDecoder::compute_layout() {
  // Each pixel holds one slot of every component, so the row readers use the tile's width and
  // height for all of them.
  if (Error err = require_full_resolution_components("pixel")) return err;

  bool any_aligned = false, all_aligned = true, whole_bytes = true, packed = true;
  uint64_t pixel_bits = 0;
  m_slot_offset.clear();
  for (const auto& entry : m_channel_entries) {
    any_aligned |= entry.align_size != 0;
    all_aligned &= entry.align_size != 0;
    whole_bytes &= entry.is_whole_byte_slot();
    packed &= entry.is_packed_slot() && entry.sample_bits == m_channel_entries[0].sample_bits;
    // Byte offset of the slot, rounded down; it is used only when all slots are whole bytes, where
    // it is exact. Samples of 8, 16 and 8 bits give 0, 1 and 3.
    m_slot_offset.push_back(pixel_bits / 8);
    pixel_bits += entry.slot_bits;  // at most 65535 slots of 2040 bits
  }

  // An aligned slot after packed ones starts at a byte boundary that the
  // pixel's size does not count; such pixels have no settled layout.
  if (any_aligned && !all_aligned) {
    return Error(orvi_error_Unsupported_feature, orvi_suberror_Unsupported_codec_configuration,
                 "Uncompressed pixel interleave with aligned and packed components in one pixel "
                 "is not implemented yet");
  }

  uint64_t pixel_stride_bits = pixel_bits;
  const uint32_t pixel_size = m_uncC->get_pixel_size();
  if (pixel_size != 0) {
    // With three packed 10-bit samples, 30 bits need 4 bytes: a pixel_size of 3 is refused, 4
    // gives a stride of 32 bits, and 0 leaves the pixels packed at 30.
    const uint64_t pixel_bytes = (pixel_bits + 7) / 8;
    if (pixel_bytes > pixel_size) {
      return Error(orvi_error_Invalid_input, orvi_suberror_Invalid_parameter_value,
                   "Uncompressed pixel_size of " + std::to_string(pixel_size) +
                       " is smaller than the " + std::to_string(pixel_bytes) +
                       " bytes of the pixel's components");
    }
    pixel_stride_bits = uint64_t{pixel_size} * 8;
  }

  auto row_bits = checked_mul(pixel_stride_bits, m_tile_width);
  if (!row_bits) return uncompressed_layout_too_large();
  // Rounds up without adding 7 first, which could overflow near the 64-bit limit. Five pixels of
  // 30 bits are 150 bits, thus 19 bytes.
  m_row_data_bytes = *row_bits / 8 + (*row_bits % 8 != 0);
  auto row = unci_round_up(m_row_data_bytes, m_uncC->get_row_align_size());
  if (!row) return uncompressed_layout_too_large();
  auto rows = checked_mul(*row, m_tile_height);
  if (!rows) return uncompressed_layout_too_large();
  auto tile = unci_round_up(*rows, m_uncC->get_tile_align_size());
  if (!tile) return uncompressed_layout_too_large();
  auto item = checked_mul(*tile, number_of_tiles());
  if (!item) return uncompressed_layout_too_large();

  m_row_bytes = *row;
  m_tile_size = *tile;
  m_item_data_size = *item;
  m_whole_byte_pixels = whole_bytes && pixel_stride_bits % 8 == 0;
  m_pixel_bytes = pixel_stride_bits / 8;
  // Unpacking treats the row as one unbroken run of samples, so padding between pixels, such as 2
  // bits after 30, leaves the row to the bit reader.
  m_packed_pixels = packed && !m_channel_entries.empty() && pixel_stride_bits == pixel_bits;
  return Error::Ok;
}

Error PixelInterleaveDecoder::decode_stored_tile(TileDataSource& source, uint32_t dest_x,
                                                 uint32_t dest_y) const {
  std::vector<uint16_t> samples;
  if (m_fast_paths && m_packed_pixels) {
    samples.resize(size_t{m_tile_width} * m_channel_entries.size());
  }
  for (uint32_t y = 0; y < m_tile_height; y++) {
    StoredRow row;
    if (Error err = source.get_row(y * m_row_bytes, m_row_data_bytes, &row)) return err;
    if (m_fast_paths && m_whole_byte_pixels) {
      decode_row_fast(row.data, dest_x, dest_y, y);
    } else if (m_fast_paths && m_packed_pixels) {
      decode_row_packed(row, dest_x, dest_y, y, samples);
    } else {
      decode_row_bits(row, dest_x, dest_y, y);
    }
  }
  return Error::Ok;
}

void PixelInterleaveDecoder::decode_row_fast(const uint8_t* row, uint32_t dest_x, uint32_t dest_y,
                                             uint32_t y) const {
  const size_t n = m_channel_entries.size();

  // All components mapped, of one size, without pixel padding: one split.
  bool one_split = n >= 2 && n <= 4;
  for (const auto& entry : m_channel_entries) {
    one_split &= entry.mapped && entry.sample_bits == m_channel_entries[0].sample_bits;
  }
  // Padding makes this fail: three 8-bit samples in a pixel_size of 4 are gathered plane by plane
  // instead, stepping 4 bytes per pixel.
  if (one_split && m_pixel_bytes == n * m_channel_entries[0].sample_bytes) {
    uint8_t* dst[4];
    for (size_t k = 0; k < n; k++) {
      dst[k] = tile_row_start(m_channel_entries[k], dest_x, dest_y, y);
    }
    if (m_channel_entries[0].sample_bits == 8) {
      unci_rows::split_u8(row, n, dst, m_tile_width);
    } else {
      unci_rows::split_be16(row, n, dst, m_tile_width);
    }
    return;
  }

  for (size_t k = 0; k < n; k++) {
    const auto& entry = m_channel_entries[k];
    if (!entry.mapped) continue;
    uint8_t* dst = tile_row_start(entry, dest_x, dest_y, y);
    if (entry.sample_bits == 8) {
      unci_rows::gather_u8(row, m_pixel_bytes, m_slot_offset[k], dst, m_tile_width);
    } else {
      unci_rows::gather_be16(row, m_pixel_bytes, m_slot_offset[k], dst, m_tile_width);
    }
  }
}

void PixelInterleaveDecoder::decode_row_packed(const StoredRow& row, uint32_t dest_x,
                                               uint32_t dest_y, uint32_t y,
                                               std::vector<uint16_t>& samples) const {
  const size_t n = m_channel_entries.size();
  unci_rows::unpack_packed(row.data, static_cast<size_t>(row.size),
                           m_channel_entries[0].sample_bits, samples.data(), samples.size());

  bool all_mapped = n >= 2 && n <= 4;
  for (const auto& entry : m_channel_entries) all_mapped &= entry.mapped;
  if (all_mapped) {
    uint8_t* dst[4];
    for (size_t k = 0; k < n; k++) dst[k] = tile_row_start(m_channel_entries[k], dest_x, dest_y, y);
    unci_rows::split_u16(samples.data(), n, dst, m_tile_width);
    return;
  }
  for (size_t k = 0; k < n; k++) {
    const auto& entry = m_channel_entries[k];
    if (!entry.mapped) continue;
    auto* dst = reinterpret_cast<uint16_t*>(tile_row_start(entry, dest_x, dest_y, y));
    // Unmapped samples were unpacked too, so the step is n: with three components, sample 1 of
    // pixel 2 is at index 7.
    for (uint32_t x = 0; x < m_tile_width; x++) dst[x] = samples[size_t{x} * n + k];
  }
}

void PixelInterleaveDecoder::decode_row_bits(const StoredRow& row, uint32_t dest_x, uint32_t dest_y,
                                             uint32_t y) const {
  const uint32_t pixel_size = m_uncC->get_pixel_size();
  // The sample writer takes a tile column and an x within the tile, so the destination is counted
  // in tiles: a dest_x of 128 with tiles 64 wide is column 2.
  const uint32_t dest_column = dest_x / m_tile_width;
  const uint64_t plane_row = uint64_t{dest_y / m_tile_height} * m_tile_height + y;

  UncompressedBitReader reader(row.data, static_cast<size_t>(row.size));
  for (uint32_t x = 0; x < m_tile_width; x++) {
    reader.markPixelStart();
    for (const auto& entry : m_channel_entries) {
      if (!entry.mapped) {
        // The bits of an unmapped component must still be consumed, or the next slot would be read
        // from the wrong place.
        skip_slot(reader, entry);
        continue;
      }
      if (entry.align_size != 0) {
        reader.skip_to_byte_boundary();
        // The sample sits in the last bits of its slot: a 10-bit sample in a 16-bit slot has 6
        // bits to skip.
        reader.skip_bits64(entry.slot_bits - entry.sample_bits);
      }
      processComponentSample(reader, entry, plane_row * entry.plane_stride, dest_column, x);
    }
    reader.handlePixelAlignment(pixel_size);
  }
}

}  // namespace orvi
