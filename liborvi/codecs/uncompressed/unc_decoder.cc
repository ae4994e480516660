/*
 * Turns the stored bytes of uncompressed tiles into image planes, leaving the order of samples
 * within a tile to the concrete decoders. buildChannelList must run first: it ties the components
 * to planes, checks that the tiles fill them and remembers the target image, which later tile
 * requests must match. ContiguousTileDecoder then finds a tile's place in the item, wraps it in a
 * TileDataSource and hands it to decode_stored_tile. Rows come from get_row, which reads memory in
 * place, loads plain data in bands, or decompresses the data first. Data decompressed for a whole
 * item is kept in the decoder and, when there is one, in an UnciItemDataCache.
 */
#include "codecs/uncompressed/unc_decoder.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <string>

#include "codecs/uncompressed/unc_rows.h"
#include "core/checked_math.h"
#include "core/compression.h"
#include "core/file.h"
#include "core/security_limits.h"

namespace orvi {

namespace {

// Plain data is read in bands of about this many bytes (at least one row).
constexpr uint64_t kBandBytes = 64 * 1024;

// `need` is the expected size when a result came out short, but the end offset of the requested
// range when that range runs past the decompressed item.
Error missing_data(uint64_t have, uint64_t need) {
  return Error(orvi_error_Invalid_input, orvi_suberror_End_of_data,
               "Decompressed unci data holds " + std::to_string(have) +
                   " bytes, but the image layout needs " + std::to_string(need) + " bytes");
}

Error internal_error(const std::string& message) {
  return Error(orvi_error_Decoder_error, orvi_suberror_Unspecified, "Internal error: " + message);
}

}  // namespace

// Covers a 64-bit offset sum that overflows as well as a size above SIZE_MAX, which can only occur
// where size_t is narrower than 64 bits.
Error uncompressed_layout_too_large() {
  return Error(orvi_error_Invalid_input, orvi_suberror_Invalid_parameter_value,
               "Uncompressed image data size does not fit 64 bits");
}

// ---------------------------------------------------------------------------
// Bit reader

uint32_t UncompressedBitReader::read_bits(int n) {
  // Besides making an empty read harmless to the position, this keeps the shift by 64 - n below
  // 64; a shift by the full word width is undefined in C++.
  if (n <= 0) return 0;
  const uint64_t byte = m_bitpos >> 3;
  // The fast path loads 8 bytes at once, so all 8 must lie inside the data. Up to 7 leading bits
  // are then shifted out, which leaves at least 57 valid bits, enough for n up to 32. Reads near
  // the end and wider reads go to get_bits.
  if (n <= 32 && byte + 8 <= m_len) {
    uint64_t word;
    std::memcpy(&word, m_data + byte, 8);
    // The stream is most significant bit first, so the first byte has to land at the top of the
    // word. Example: at bit position 10 with n = 10, loading starts at byte 1, the shift drops 2
    // bits, and the top 10 bits are stream bits 10 to 19.
    if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
    word <<= (m_bitpos & 7);
    m_bitpos += static_cast<uint64_t>(n);
    return static_cast<uint32_t>(word >> (64 - n));
  }
  return get_bits(n);
}

// Compares with the bits that remain instead of computing m_bitpos + n, which could wrap for a
// huge n. This relies on m_bitpos never exceeding m_bitlen, so a skip that is too long stops at
// the end and records the overrun instead of failing directly.
void UncompressedBitReader::skip_bits64(uint64_t n) {
  if (n > m_bitlen - m_bitpos) {
    m_bitpos = m_bitlen;
    m_overrun = true;
    return;
  }
  m_bitpos += n;
}

// Pads the current pixel to pixel_size bytes, counted from m_pixel_start. With a pixel_size of 4
// and 20 bits read, the position first moves to byte 3 and then skips 8 more bits. A pixel that
// already fills its size gets no padding, and a pixel_size of 0 leaves even the bit position
// alone.
void UncompressedBitReader::handlePixelAlignment(uint32_t pixel_size) {
  if (pixel_size == 0) return;
  skip_to_byte_boundary();
  const uint64_t used = get_position() - m_pixel_start;
  if (used < pixel_size) skip_bits64((pixel_size - used) * 8);
}

// ---------------------------------------------------------------------------
// Tile data

void TileDataSource::prefetch(uint64_t position, uint64_t length) const {
  // Does nothing until get_row has established a view, since before that there is no address to
  // prefetch. The length is clamped to the rest of the tile before it is added, so `end` cannot
  // overflow.
  if (!m_view || position >= m_size) return;
  const uint64_t end = position + std::min(length, m_size - position);
  for (uint64_t at = position; at < end; at += 64) __builtin_prefetch(m_view + at);
}

// Positions are relative to the start of this tile's data. The row points into memory owned
// elsewhere; with banded reading it stays valid only until a later call refills the buffer.
Error TileDataSource::get_row(uint64_t position, uint64_t length, StoredRow* row) {
  if (!range_within(position, length, m_size)) {
    return internal_error("row at " + std::to_string(position) + " outside the tile data");
  }

  // Plain data in memory is read where it lies.
  if (!m_properties.cmpC && !m_view_tried) {
    // Set before the attempt, so that data without a contiguous view is asked only once; a null
    // view is no error and leads to the banded path below.
    m_view_tried = true;
    auto view = m_data.read_data_view(m_offset, m_size);
    if (!view) return view.error();
    m_view = *view;
  }
  // Serves plain data with a view as well as compressed data after its first row, because the
  // decompression below also sets m_view.
  if (m_view) {
    row->data = m_view + position;
    row->size = length;
    return Error::Ok;
  }

  // Compressed data is decompressed once, whole, and read where it lies.
  if (m_properties.cmpC) {
    // A successful decompression sets m_view and m_decompressed together, so later rows return
    // earlier and never arrive here.
    if (m_decompressed) return internal_error("compressed tile data requested twice");
    uint64_t start = 0;
    // Asks for the whole tile, not just the row: a unit compressed per tile can only be checked
    // against the full tile size.
    auto decompressed = m_decoder.get_decompressed_tile(m_data, m_properties, m_offset, m_size,
                                                        m_unit_index, &start);
    if (!decompressed) return decompressed.error();
    // m_decompressed owns the bytes that m_view points into and must be kept as long as rows are
    // read. `start` is 0 for a buffer holding just this tile, and the tile's offset when the
    // buffer holds the whole item.
    m_decompressed = std::move(*decompressed);
    m_view = m_decompressed->bytes.get() + start;
    row->data = m_view + position;
    row->size = length;
    return Error::Ok;
  }

  // A row that lies only partly in the band causes a reload from that row's start, so a row is
  // never pieced together from two bands. With rows of 1000 bytes in a tile of 100000, the first
  // band of 65536 bytes serves 65 rows; the row at 65000 starts a new band, cut to the 35000 bytes
  // that are left.
  if (!m_have_buffer || position < m_buffer_start ||
      position + length > m_buffer_start + m_buffer.size()) {
    auto start = checked_add(m_offset, position);
    if (!start) return uncompressed_layout_too_large();
    uint64_t band = std::min(std::max(length, kBandBytes), m_size - position);
    // The fetch appends to the vector, so the old band must be removed first; clear() keeps the
    // capacity for the next one.
    m_buffer.clear();
    if (Error err = m_decoder.get_compressed_image_data_uncompressed(
            m_data, m_properties, &m_buffer, *start, band, m_unit_index)) {
      return err;
    }
    if (m_buffer.size() != band) return missing_data(m_buffer.size(), band);
    m_buffer_start = position;
    m_have_buffer = true;
  }

  row->data = m_buffer.data() + (position - m_buffer_start);
  row->size = length;
  return Error::Ok;
}

// ---------------------------------------------------------------------------
// Item data cache

std::shared_ptr<const UnciDecompressedData> UnciItemDataCache::get(uint64_t compressed_size,
                                                                   uint64_t layout_size) const {
  // Only the two sizes are compared, not the content, so a cache object is meant for a single
  // item. The returned shared_ptr keeps the buffer alive after the lock is released, even if put
  // replaces it meanwhile.
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!m_data || m_compressed_size != compressed_size || m_layout_size != layout_size) {
    return nullptr;
  }
  return m_data;
}

void UnciItemDataCache::put(std::shared_ptr<const UnciDecompressedData> data,
                            uint64_t compressed_size, uint64_t layout_size) {
  // The data and its two sizes change under one lock, so get cannot pair a new buffer with old
  // sizes.
  std::lock_guard<std::mutex> lock(m_mutex);
  m_data = std::move(data);
  m_compressed_size = compressed_size;
  m_layout_size = layout_size;
  m_fills++;
}

// Counts calls of put, not successful lookups, so it tells how often decompressed data was stored.
uint64_t UnciItemDataCache::get_fill_count() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_fills;
}

// ---------------------------------------------------------------------------
// Decoder base

AbstractDecoder::AbstractDecoder(uint32_t width, uint32_t height,
                                 std::shared_ptr<const Box_cmpd> cmpd,
                                 std::shared_ptr<const Box_uncC> uncC)
    : m_width(width), m_height(height), m_cmpd(std::move(cmpd)), m_uncC(std::move(uncC)) {
  // m_uncC is dereferenced without further checks from here on, whereas m_cmpd may be null, as a
  // version-1 uncC can do without it.
  ORVI_ASSERT(m_uncC);
  // check_header_validity guarantees counts of at least 1 that divide the
  // image; a decoder made without it reports a zero tile size when used.
  const uint32_t cols = m_uncC->get_number_of_tile_columns();
  const uint32_t rows = m_uncC->get_number_of_tile_rows();
  m_tile_width = cols ? m_width / cols : 0;
  m_tile_height = rows ? m_height / rows : 0;
}

// Collects what decoding needs to know about one component: its plane, its share of a tile and its
// slot in the stored data. A component without a channel gets no plane, but its slot size is still
// filled in, because its bits take up room in the data and have to be stepped over.
AbstractDecoder::ChannelListEntry AbstractDecoder::buildChannelListEntry(
    Box_uncC::Component component, std::shared_ptr<OrviPixelImage>& img) const {
  ChannelListEntry entry;
  entry.mapped = map_uncompressed_component_to_channel(m_cmpd, m_uncC, component, &entry.channel);

  if (entry.mapped) {
    size_t stride = 0;
    entry.plane = img->get_plane(entry.channel, &stride);
    if (entry.plane) {
      entry.plane_stride = stride;
      entry.plane_width = img->get_width(entry.channel);
      entry.plane_height = img->get_height(entry.channel);
    }
  }

  entry.plane_tile_width = m_tile_width;
  entry.plane_tile_height = m_tile_height;
  if (entry.mapped && (entry.channel == orvi_channel_Cb || entry.channel == orvi_channel_Cr)) {
    // Chroma follows the rounding rule for one tile: under 4:2:0 a 64 x 64 tile holds 32 x 32
    // chroma samples, and a 5 x 3 tile holds 3 x 2.
    entry.plane_tile_width = unci_chroma_width(m_uncC->get_sampling_type(), m_tile_width);
    entry.plane_tile_height = unci_chroma_height(m_uncC->get_sampling_type(), m_tile_height);
    orvi_channel other = entry.channel == orvi_channel_Cb ? orvi_channel_Cr : orvi_channel_Cb;
    size_t stride = 0;
    // Each chroma entry also knows the other chroma plane, so that code handling one of them can
    // write both. A missing partner is recorded as null with stride 0.
    entry.paired_chroma_plane = img->get_plane(other, &stride);
    entry.paired_chroma_stride = entry.paired_chroma_plane ? stride : 0;
  }

  entry.sample_bits = component.component_bit_depth;
  entry.align_size = component.component_align_size;
  // Bytes per sample in the output plane, rounded up: 8 bits take 1 byte, 10 bits take 2.
  entry.sample_bytes = (uint32_t{component.component_bit_depth} + 7) / 8;
  // Multiplied in 64 bits and limited to UINT32_MAX, so a very wide tile cannot wrap to a small
  // row size.
  entry.plane_row_bytes = static_cast<uint32_t>(
      std::min<uint64_t>(uint64_t{entry.sample_bytes} * entry.plane_tile_width, UINT32_MAX));
  // Without alignment the samples are packed bit by bit. Otherwise the slot is the sample's whole
  // bytes rounded up to the alignment: 10 bits with align_size 4 give 2 bytes, rounded to 4, so 32
  // slot bits.
  if (entry.align_size == 0) {
    entry.slot_bits = entry.sample_bits;
  } else {
    // At most 32 bytes rounded up to 255: no overflow.
    entry.slot_bits =
        static_cast<uint32_t>(*unci_round_up(entry.sample_bytes, entry.align_size) * 8);
  }
  return entry;
}

// Binds the decoder to one output image. The old binding is dropped first and m_target is set
// again only at the very end, so after any failure check_tile_request refuses to decode. The
// entries hold raw plane pointers, so the image must outlive its use here and keep its planes.
Error AbstractDecoder::buildChannelList(std::shared_ptr<OrviPixelImage>& img) {
  m_channel_entries.clear();
  m_target = nullptr;
  m_decompressed_item.reset();

  if (!img) {
    return Error(orvi_error_Usage_error, orvi_suberror_Null_pointer_argument,
                 "No image to decode into");
  }
  // Must come before the modulo operations below, which would otherwise divide by zero.
  if (m_tile_width == 0 || m_tile_height == 0) {
    return internal_error("uncompressed tile size is 0");
  }

  for (const auto& component : m_uncC->get_components()) {
    m_channel_entries.push_back(buildChannelListEntry(component, img));
  }

  // The image is the whole item or one of its tiles: a whole number of tiles.
  if (img->get_width() % m_tile_width != 0 || img->get_height() % m_tile_height != 0 ||
      img->get_width() == 0 || img->get_height() == 0) {
    return Error(orvi_error_Usage_error, orvi_suberror_Invalid_parameter_value,
                 "Output image is not a whole number of unci tiles");
  }
  // Counts the tiles of the output image, which differ from the item's grid when just one tile is
  // decoded: an image of one tile's size gives 1 x 1 here.
  const uint32_t tile_columns = img->get_width() / m_tile_width;
  const uint32_t tile_rows = img->get_height() / m_tile_height;

  // Every sample of every plane is written by exactly one tile position.
  for (const auto& entry : m_channel_entries) {
    if (!entry.mapped) continue;
    const std::string channel = std::to_string(static_cast<int>(entry.channel));
    if (!entry.plane) return internal_error("no image plane for channel " + channel);
    // The write position advances by sample_bytes per sample, so a plane with narrower storage
    // would be written past its row ends.
    if (img->get_storage_bytes_per_sample(entry.channel) != static_cast<int>(entry.sample_bytes)) {
      return internal_error("image plane of channel " + channel +
                            " does not hold the stored sample size");
    }
    // Rounding can make the tiles' chroma shares add up to more than the plane. For 4:2:2 with two
    // tiles of width 5, each share is 3, together 6, but the plane of a 10 wide image has 5. A
    // single tile of width 5 passes, as its share and its plane are both 3.
    if (uint64_t{entry.plane_tile_width} * tile_columns != entry.plane_width ||
        uint64_t{entry.plane_tile_height} * tile_rows != entry.plane_height) {
      return Error(orvi_error_Unsupported_feature, orvi_suberror_Unsupported_codec_configuration,
                   "Uncompressed tiles of " + std::to_string(entry.plane_tile_width) + " x " +
                       std::to_string(entry.plane_tile_height) +
                       " samples do not fill the image plane of channel " + channel + " (" +
                       std::to_string(entry.plane_width) + " x " +
                       std::to_string(entry.plane_height) + ")");
    }
  }

  // Runs once the entries are complete and checked, so the layout can be derived from their slot
  // and tile sizes.
  if (Error err = compute_layout()) return err;

  m_target = img.get();
  m_target_tile_columns = tile_columns;
  m_target_tile_rows = tile_rows;
  return Error::Ok;
}

// Decodes one row of the item's grid into the matching place of a whole-item image. The first
// failing tile ends the row, and the tiles before it remain written.
Error AbstractDecoder::decode_tile_row(const DataExtent& data,
                                       const UncompressedImageCodec::unci_properties& properties,
                                       std::shared_ptr<OrviPixelImage>& img, uint32_t tile_row) {
  const uint32_t columns = m_uncC->get_number_of_tile_columns();
  for (uint32_t column = 0; column < columns; column++) {
    if (Error err = decode_tile(data, properties, img, column * m_tile_width,
                                tile_row * m_tile_height, m_width, m_height, column, tile_row)) {
      return err;
    }
  }
  return Error::Ok;
}

// Gate for tile requests; `name` only labels the internal error messages. The zero checks come
// first because the position checks divide by the tile size.
Error AbstractDecoder::check_tile_request(const char* name,
                                          const std::shared_ptr<OrviPixelImage>& img,
                                          uint32_t dest_x, uint32_t dest_y, uint32_t tile_column,
                                          uint32_t tile_row) const {
  if (m_tile_width == 0) {
    return Error(orvi_error_Decoder_error, orvi_suberror_Unspecified,
                 std::string("Internal error: ") + name + " tile_width=0");
  }
  if (m_tile_height == 0) {
    return Error(orvi_error_Decoder_error, orvi_suberror_Unspecified,
                 std::string("Internal error: ") + name + " tile_height=0");
  }
  // Compares object identity, not size: another image of equal dimensions has other planes than
  // those stored in the channel entries.
  if (!img || img.get() != m_target) {
    return Error(orvi_error_Usage_error, orvi_suberror_Unspecified,
                 "The tile decoder's channel list was not built for this image");
  }
  const uint32_t cols = m_uncC->get_number_of_tile_columns();
  const uint32_t rows = m_uncC->get_number_of_tile_rows();
  // The source tile is checked against the item's grid, the destination below against the output
  // image. They are independent, so tile (3, 2) of an item can go to position (0, 0) of a one-tile
  // image.
  if (tile_column >= cols || tile_row >= rows) {
    return Error(orvi_error_Usage_error, orvi_suberror_Invalid_parameter_value,
                 "Tile (" + std::to_string(tile_column) + ", " + std::to_string(tile_row) +
                     ") lies outside the image's grid of " + std::to_string(cols) + " x " +
                     std::to_string(rows) + " tiles");
  }
  // Destinations are in full-resolution pixels and must be tile corners, since tile_row_start
  // converts them to whole tile counts.
  if (dest_x % m_tile_width != 0 || dest_y % m_tile_height != 0 ||
      dest_x / m_tile_width >= m_target_tile_columns ||
      dest_y / m_tile_height >= m_target_tile_rows) {
    return Error(orvi_error_Usage_error, orvi_suberror_Invalid_parameter_value,
                 "Tile position (" + std::to_string(dest_x) + ", " + std::to_string(dest_y) +
                     ") lies outside the output image");
  }
  return Error::Ok;
}

// For layouts that store each tile in one piece, one after the other. The two unnamed parameters,
// the image size, are not needed because the constructor already has it.
Error ContiguousTileDecoder::decode_tile(const DataExtent& data,
                                         const UncompressedImageCodec::unci_properties& properties,
                                         std::shared_ptr<OrviPixelImage>& img, uint32_t dest_x,
                                         uint32_t dest_y, uint32_t, uint32_t, uint32_t tile_column,
                                         uint32_t tile_row) {
  if (Error err = check_tile(img, dest_x, dest_y, tile_column, tile_row)) return err;
  const uint64_t index = tile_index(tile_column, tile_row);
  // The offset refers to the uncompressed layout, even when the item is compressed. The index goes
  // along separately because an item compressed tile by tile finds its icef unit with it.
  TileDataSource source(*this, data, properties, index * m_tile_size, m_tile_size, index);
  return decode_stored_tile(source, dest_x, dest_y);
}

// Row by row numbering: in a grid of 4 columns, column 1 of row 2 is tile 9. Needs a tile width
// other than 0, which check_tile_request has verified by the time decode_tile calls this.
uint64_t AbstractDecoder::tile_index(uint32_t tile_column, uint32_t tile_row) const {
  return uint64_t{tile_column} + uint64_t{tile_row} * (m_width / m_tile_width);
}

uint64_t AbstractDecoder::number_of_tiles() const {
  return uint64_t{m_width / m_tile_width} * (m_height / m_tile_height);
}

// Size of one component row: slot bits times samples, rounded up to bytes and then to row_align.
// Five packed 10-bit samples are 50 bits, so 7 bytes, or 8 with a row_align of 4. nullopt means
// overflow and must not be taken for a size of 0.
std::optional<uint64_t> AbstractDecoder::padded_row_bytes(const ChannelListEntry& entry,
                                                          uint64_t samples, uint32_t row_align) {
  auto bits = checked_mul(entry.slot_bits, samples);
  if (!bits) return std::nullopt;
  return unci_round_up(*bits / 8 + (*bits % 8 != 0), row_align);
}

// Works on the channel entries, so it is meaningful only after they are built. It compares sizes,
// not the sampling type: a 4:2:2 tile of width 1 has chroma of width 1 as well and passes.
Error AbstractDecoder::require_full_resolution_components(const char* mode) const {
  for (const auto& entry : m_channel_entries) {
    if (entry.plane_tile_width != m_tile_width || entry.plane_tile_height != m_tile_height) {
      return Error(
          orvi_error_Unsupported_feature, orvi_suberror_Unsupported_codec_configuration,
          std::string("Uncompressed ") + mode + " interleave cannot hold subsampled components");
    }
  }
  return Error::Ok;
}

// Converts a full-resolution tile corner to a row in the component's own plane. With 64 x 64 tiles
// in 4:2:0, position (64, 128) and y = 3 give chroma column 32 and row 2 * 32 + 3 = 67. `y` counts
// rows of the component, not of the image.
uint8_t* AbstractDecoder::tile_row_start(const ChannelListEntry& entry, uint32_t dest_x,
                                         uint32_t dest_y, uint32_t y) const {
  const uint64_t row = uint64_t{dest_y / m_tile_height} * entry.plane_tile_height + y;
  const uint64_t column = uint64_t{dest_x / m_tile_width} * entry.plane_tile_width;
  return entry.plane + row * entry.plane_stride + column * entry.sample_bytes;
}

// ---------------------------------------------------------------------------
// Samples

void AbstractDecoder::memcpy_to_native_endian(uint8_t* dst, uint32_t value, uint32_t bytes) {
  if (bytes == 1) {
    *dst = static_cast<uint8_t>(value);
  } else if (bytes == 2) {
    const auto v = static_cast<uint16_t>(value);
    std::memcpy(dst, &v, 2);
  } else {
    // Writes the low byte first. `value` has 32 bits, so bytes from the fifth on are set to 0;
    // shifting by 32 or more would be undefined.
    for (uint32_t i = 0; i < bytes; i++)
      dst[i] = static_cast<uint8_t>(i < 4 ? value >> (8 * i) : 0);
  }
}

// In an aligned slot the sample sits at the end, after its padding: 10 bits in a 16-bit slot are
// read after skipping 6. Without alignment the sample follows directly at the current bit.
uint32_t AbstractDecoder::read_slot(UncompressedBitReader& reader, const ChannelListEntry& entry) {
  if (entry.align_size != 0) {
    reader.skip_to_byte_boundary();
    reader.skip_bits64(entry.slot_bits - entry.sample_bits);
  }
  return reader.read_bits(entry.sample_bits);
}

// Advances exactly as far as read_slot does, so components that are not wanted can be passed over
// without shifting those that follow.
void AbstractDecoder::skip_slot(UncompressedBitReader& reader, const ChannelListEntry& entry) {
  if (entry.align_size != 0) reader.skip_to_byte_boundary();
  reader.skip_bits64(entry.slot_bits);
}

// Reads the bare sample bits without handling slot padding, so the caller has to place the reader
// on the sample. `tile_column` is the column in the output plane, and dst_row_offset is the byte
// offset of the row's start.
void AbstractDecoder::processComponentSample(UncompressedBitReader& reader,
                                             const ChannelListEntry& entry, uint64_t dst_row_offset,
                                             uint32_t tile_column, uint32_t tile_x) const {
  const uint64_t column = uint64_t{entry.plane_tile_width} * tile_column + tile_x;
  memcpy_to_native_endian(entry.plane + dst_row_offset + column * entry.sample_bytes,
                          reader.read_bits(entry.sample_bits), entry.sample_bytes);
}

void AbstractDecoder::processComponentTileRow(UncompressedBitReader& reader,
                                              const ChannelListEntry& entry,
                                              uint64_t dst_offset) const {
  uint8_t* dst = entry.plane + dst_offset;
  for (uint32_t x = 0; x < entry.plane_tile_width; x++) {
    memcpy_to_native_endian(dst, read_slot(reader, entry), entry.sample_bytes);
    dst += entry.sample_bytes;
  }
  // Rows start on a byte: after five packed 10-bit samples, the 6 unused bits of the seventh byte
  // are dropped.
  reader.skip_to_byte_boundary();
}

// Picks the cheapest way to convert one row; the fast paths and the bit reader must produce
// identical samples. `dst` has to point into entry.plane, because the fallback passes it on as an
// offset from there.
void AbstractDecoder::decode_component_row(const ChannelListEntry& entry, const StoredRow& row,
                                           uint8_t* dst) const {
  if (m_fast_paths && entry.is_whole_byte_slot()) {
    if (entry.sample_bits == 8) {
      unci_rows::copy_u8(row.data, dst, entry.plane_tile_width);
    } else {
      unci_rows::copy_be16(row.data, dst, entry.plane_tile_width);
    }
    return;
  }
  if (m_fast_paths && entry.is_packed_slot()) {
    unci_rows::unpack_packed(row.data, static_cast<size_t>(row.size), entry.sample_bits,
                             reinterpret_cast<uint16_t*>(dst), entry.plane_tile_width);
    return;
  }
  UncompressedBitReader reader(row.data, static_cast<size_t>(row.size));
  processComponentTileRow(reader, entry, static_cast<uint64_t>(dst - entry.plane));
}

// ---------------------------------------------------------------------------
// Data fetch and decompression

Error AbstractDecoder::do_decompress_data(const std::shared_ptr<const Box_cmpC>& cmpC,
                                          std::vector<uint8_t> compressed_data,
                                          std::vector<uint8_t>* out, uint64_t max_output_size) {
  // The core's decompressors take 0 for "no cap": allow one byte and refuse it.
  const size_t cap = max_output_size == 0 ? 1 : static_cast<size_t>(max_output_size);

  Result<std::vector<uint8_t>> result;
  switch (cmpC->get_compression_type()) {
    case fourcc("brot"):
      result = decompress_brotli(compressed_data, cap);
      break;
    case fourcc("zlib"):
      result = decompress_zlib(compressed_data, cap);
      break;
    case fourcc("defl"):
      result = decompress_deflate(compressed_data, cap);
      break;
    default:
      return Error(orvi_error_Unsupported_feature, orvi_suberror_Unsupported_compression_type,
                   "cannot decode unci item with unsupported compression type: " +
                       std::to_string(cmpC->get_compression_type()) + "\n");
  }
  if (!result) return result.error();
  if (result->size() > max_output_size) {
    return Error(orvi_error_Invalid_input, orvi_suberror_Decompression_invalid_data,
                 "Decompressed data exceeds the maximum size of " +
                     std::to_string(max_output_size) + " bytes");
  }
  *out = std::move(*result);
  return Error::Ok;
}

// Appends the range to `out` and leaves existing content in place. For data compressed per tile,
// range_start_offset has no effect and the range must be the whole tile `tile_idx`.
Error AbstractDecoder::get_compressed_image_data_uncompressed(
    const DataExtent& data, const UncompressedImageCodec::unci_properties& properties,
    std::vector<uint8_t>* out, uint64_t range_start_offset, uint64_t range_size,
    uint64_t tile_idx) const {
  if (!properties.cmpC) {
    // Straight into the caller's buffer, which keeps its memory from band
    // to band.
    if (auto file = data.get_file()) {
      return file->append_item_data(data.get_item_id(), *out, range_start_offset, range_size);
    }
    auto bytes = data.read_data(range_start_offset, range_size);
    if (!bytes) return bytes.error();
    out->insert(out->end(), bytes->begin(), bytes->end());
    return Error::Ok;
  }

  uint64_t start = 0;
  auto decompressed =
      get_decompressed_tile(data, properties, range_start_offset, range_size, tile_idx, &start);
  if (!decompressed) return decompressed.error();
  const uint8_t* first = (*decompressed)->bytes.get() + start;
  out->insert(out->end(), first, first + range_size);
  return Error::Ok;
}

// `out_size` is the capacity, not the expected size: producing less is no error here, so callers
// compare `produced` with what they need. It stays 0 on failure.
Error AbstractDecoder::decompress_into(const Box_cmpC& cmpC, const uint8_t* compressed,
                                       uint64_t compressed_size, uint8_t* out, uint64_t out_size,
                                       uint64_t* produced) {
  *produced = 0;
  if (compressed_size > SIZE_MAX || out_size > SIZE_MAX) return uncompressed_layout_too_large();
  const auto in_size = static_cast<size_t>(compressed_size);
  const auto cap = static_cast<size_t>(out_size);
  size_t written = 0;
  Error err;
  switch (cmpC.get_compression_type()) {
    case fourcc("brot"):
      err = decompress_brotli_into(compressed, in_size, out, cap, &written);
      break;
    case fourcc("zlib"):
      err = decompress_zlib_into(compressed, in_size, out, cap, &written);
      break;
    case fourcc("defl"):
      err = decompress_deflate_into(compressed, in_size, out, cap, &written);
      break;
    default:
      return Error(orvi_error_Unsupported_feature, orvi_suberror_Unsupported_compression_type,
                   "cannot decode unci item with unsupported compression type: " +
                       std::to_string(cmpC.get_compression_type()) + "\n");
  }
  if (err) return err;
  *produced = written;
  return Error::Ok;
}

namespace {

// `size` bytes at `offset` of the item's data, where they lie when they are
// in one piece of memory, else copied into `holder`.
Result<const uint8_t*> item_bytes(const DataExtent& data, uint64_t offset, uint64_t size,
                                  std::vector<uint8_t>& holder) {
  // The result may point into `holder`, which therefore has to stay alive and unchanged while the
  // bytes are in use.
  auto view = data.read_data_view(offset, size);
  if (!view) return view.error();
  if (*view) return *view;
  auto copy = data.read_data(offset, size);
  if (!copy) return copy.error();
  holder = std::move(*copy);
  return static_cast<const uint8_t*>(holder.data());
}

// A buffer of `size` bytes, left uninitialised: the decompressor fills it.
Result<std::shared_ptr<UnciDecompressedData>> allocate_decompressed(uint64_t size) {
  if (size > SIZE_MAX) return uncompressed_layout_too_large();
  auto data = std::make_shared<UnciDecompressedData>();
  // A size of 0 still requests one byte, so a null pointer can only mean that the allocation
  // failed.
  data->bytes.reset(
      static_cast<uint8_t*>(acquire_plane_block(size ? static_cast<size_t>(size) : 1, false)));
  if (!data->bytes) {
    return Error(orvi_error_Memory_allocation_error, orvi_suberror_Unspecified,
                 "Cannot allocate " + std::to_string(size) + " bytes for decompressed unci data");
  }
  return data;
}

}  // namespace

// Returns a buffer containing the requested range and sets range_start to where the range begins
// in it. Units that are tiles are decompressed one at a time; in the other cases the buffer is the
// whole item, shared by all its tiles.
Result<std::shared_ptr<const UnciDecompressedData>> AbstractDecoder::get_decompressed_tile(
    const DataExtent& data, const UncompressedImageCodec::unci_properties& properties,
    uint64_t range_start_offset, uint64_t range_size, uint64_t tile_idx,
    uint64_t* range_start) const {
  const auto& cmpC = properties.cmpC;
  const auto& icef = properties.icef;
  if (!cmpC) return internal_error("no cmpC box for compressed data");
  *range_start = 0;

  if (icef && cmpC->get_compressed_entity_type() == unci_compressed_unit_type_image_tile) {
    // Checked before allocating, so the configured limits apply to the size the layout claims,
    // whatever the compressed data turns out to hold.
    if (Error err = check_memory_block_size(m_limits, range_size, "uncompressed tile data")) {
      return err;
    }
    const auto& units = icef->get_units();
    if (tile_idx >= units.size()) {
      return Error(orvi_error_Invalid_input, orvi_suberror_Unspecified,
                   "no icef-box entry for tile index");
    }
    std::vector<uint8_t> holder;
    auto compressed =
        item_bytes(data, units[tile_idx].unit_offset, units[tile_idx].unit_size, holder);
    if (!compressed) return compressed.error();
    auto tile = allocate_decompressed(range_size);
    if (!tile) return tile.error();
    if (Error err = decompress_into(*cmpC, *compressed, units[tile_idx].unit_size,
                                    (*tile)->bytes.get(), range_size, &(*tile)->size)) {
      return err;
    }
    // The buffer was not initialised, so a short tile must be refused; its tail would hold
    // arbitrary bytes.
    if ((*tile)->size != range_size) return missing_data((*tile)->size, range_size);
    return std::shared_ptr<const UnciDecompressedData>(std::move(*tile));
  }

  auto item = get_decompressed_item(data, properties);
  if (!item) return item.error();
  // An item that decompressed to less than the layout needs is noticed here, per range, so tiles
  // that lie completely in the existing part can still be decoded.
  if (!range_within(range_start_offset, range_size, (*item)->size)) {
    auto end = checked_add(range_start_offset, range_size);
    return missing_data((*item)->size, end ? *end : UINT64_MAX);
  }
  *range_start = range_start_offset;
  return *item;
}

Result<std::shared_ptr<const UnciDecompressedData>> AbstractDecoder::get_decompressed_item(
    const DataExtent& data, const UncompressedImageCodec::unci_properties& properties) const {
  // Looks in this decoder first, then in the shared cache, and decompresses only when both have
  // nothing. buildChannelList clears the decoder's own copy.
  if (m_decompressed_item) return m_decompressed_item;

  auto compressed_size = data.get_size();
  if (!compressed_size) return compressed_size.error();
  if (m_cache) {
    if (auto cached = m_cache->get(*compressed_size, m_item_data_size)) {
      m_decompressed_item = std::move(cached);
      return m_decompressed_item;
    }
  }

  // Units that are not tiles (or one stream for the whole item): the item is
  // decompressed once, straight into a buffer of the size the layout needs,
  // never to more.
  if (Error err =
          check_memory_block_size(m_limits, m_item_data_size, "decompressed unci item data")) {
    return err;
  }
  std::vector<uint8_t> holder;
  auto all = item_bytes(data, 0, *compressed_size, holder);
  if (!all) return all.error();
  auto item = allocate_decompressed(m_item_data_size);
  if (!item) return item.error();
  uint8_t* out = (*item)->bytes.get();

  // Unit outputs are joined in icef order, each unit getting only the room that is left. In a
  // layout of 1000 bytes, a first unit producing 600 leaves the second a capacity of 400 at offset
  // 600.
  if (properties.icef) {
    const auto& units = properties.icef->get_units();
    uint64_t written = 0;
    for (size_t i = 0; i < units.size(); i++) {
      const auto& unit = units[i];
      // Unit positions come from the file and are used for pointer arithmetic just below, so each
      // must lie within the compressed bytes.
      if (!range_within(unit.unit_offset, unit.unit_size, *compressed_size)) {
        return Error(orvi_error_Invalid_input, orvi_suberror_End_of_data,
                     "icef unit " + std::to_string(i) + " (" + std::to_string(unit.unit_size) +
                         " bytes at offset " + std::to_string(unit.unit_offset) +
                         ") lies outside the " + std::to_string(*compressed_size) +
                         " bytes of item data");
      }
      uint64_t produced = 0;
      if (Error err = decompress_into(*properties.cmpC, *all + unit.unit_offset, unit.unit_size,
                                      out + written, m_item_data_size - written, &produced)) {
        return err;
      }
      written += produced;
    }
    (*item)->size = written;
  } else {
    if (Error err = decompress_into(*properties.cmpC, *all, *compressed_size, out, m_item_data_size,
                                    &(*item)->size)) {
      return err;
    }
  }

  // Reached only after every unit was decompressed without error, so a partly filled buffer from a
  // failed attempt is neither kept nor cached.
  m_decompressed_item = std::move(*item);
  if (m_cache) m_cache->put(m_decompressed_item, *compressed_size, m_item_data_size);
  return m_decompressed_item;
}

}  // namespace orvi
