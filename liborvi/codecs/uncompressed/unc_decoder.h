// Tile decoder base of the uncompressed ('unci') codec: the per-component
// targets in the output image, the bit reader over stored samples, the sample
// and row readers, and the fetching (and decompressing) of a tile's bytes.
//
// Every stored layout is a sequence of rows that begin on a byte boundary:
// component rows, pixel rows, chroma-pair rows. Each decoder computes the
// byte position and length of each such row from the layout rules, so rows
// are placed by the layout and never by how many bits a walk consumed. A row
// is read by a fast path when its samples are whole bytes (8 or 16 bits, no
// padding inside the slot) or packed samples of 9 to 15 bits, else sample
// by sample through the bit reader; all give the same samples.
#ifndef LIBORVI_CODECS_UNCOMPRESSED_UNC_DECODER_H
#define LIBORVI_CODECS_UNCOMPRESSED_UNC_DECODER_H

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "codecs/uncompressed/unc_codec.h"
#include "codecs/uncompressed/unci_boxes.h"
#include "core/bitstream.h"
#include "core/checked_math.h"
#include "core/data_extent.h"
#include "core/error.h"
#include "core/pixelimage.h"
#include "core/plane_memory.h"
#include "liborvi/orvi.h"

namespace orvi {

// Reads stored samples most significant bit first. Reads past the end yield
// zero bits and set the overrun flag; nothing outside the buffer is touched.
class UncompressedBitReader : public BitReader {
 public:
  UncompressedBitReader(const uint8_t* data, size_t size) : BitReader(data, size) {}

  // 0..32 bits.
  uint32_t read_bits(int n);

  // Skips bits or bytes; past the end the reader stops there (overrun).
  void skip_bits64(uint64_t n);

  // Bytes consumed so far; a partly read byte counts as consumed.
  uint64_t get_position() const { return (m_bitpos + 7) / 8; }

  void markPixelStart() { m_pixel_start = get_position(); }

  // Padding after a pixel: to the next byte boundary, then to pixel_size
  // bytes from the pixel start (nothing when pixel_size is 0).
  void handlePixelAlignment(uint32_t pixel_size);

 private:
  uint64_t m_pixel_start = 0;
};

// Bytes of one stored row, in a band or tile buffer held by the caller.
struct StoredRow {
  const uint8_t* data = nullptr;
  uint64_t size = 0;
};

class AbstractDecoder;

// Decompressed bytes of an item or of one unit, allocated at the size the
// layout needs (in plane memory, reused from one decode to the next); `size`
// of them were written, and only those are read.
struct UnciDecompressedData {
  std::unique_ptr<uint8_t, void (*)(void*)> bytes{nullptr, &release_plane_block};
  uint64_t size = 0;
};

// The decompressed data of one item that is compressed as one stream (or in
// units that are not tiles), kept by the item for its tile-by-tile decodes,
// so that a tile does not cost the decompression of the whole item. An entry
// is only used for the same compressed size and layout size it was made
// from. It never holds more than the memory-block limit allowed to allocate.
class UnciItemDataCache {
 public:
  std::shared_ptr<const UnciDecompressedData> get(uint64_t compressed_size,
                                                  uint64_t layout_size) const;
  void put(std::shared_ptr<const UnciDecompressedData> data, uint64_t compressed_size,
           uint64_t layout_size);

  // How often the item was decompressed into the cache.
  uint64_t get_fill_count() const;

 private:
  mutable std::mutex m_mutex;
  std::shared_ptr<const UnciDecompressedData> m_data;
  uint64_t m_compressed_size = 0;
  uint64_t m_layout_size = 0;
  uint64_t m_fills = 0;
};

// The stored bytes of one tile (one tile-plane in tile-component interleave),
// handed out row by row in increasing position. Plain data is read where it
// lies when it is in memory in one piece, else in bands of rows, so that a
// large tile is never copied whole; compressed data is fetched and
// decompressed once, whole.
class TileDataSource {
 public:
  TileDataSource(const AbstractDecoder& decoder, const DataExtent& data,
                 const UncompressedImageCodec::unci_properties& properties, uint64_t offset,
                 uint64_t size, uint64_t unit_index)
      : m_decoder(decoder),
        m_data(data),
        m_properties(properties),
        m_offset(offset),
        m_size(size),
        m_unit_index(unit_index) {}

  // The `length` bytes at `position` within the tile; they stay valid until
  // the next call. Positions must not decrease from call to call.
  Error get_row(uint64_t position, uint64_t length, StoredRow* row);

  // Asks the processor to fetch the bytes at `position` ahead of their use,
  // when the tile is read where it lies (a hint; nothing outside the tile is
  // touched).
  void prefetch(uint64_t position, uint64_t length) const;

 private:
  const AbstractDecoder& m_decoder;
  const DataExtent& m_data;
  const UncompressedImageCodec::unci_properties& m_properties;
  uint64_t m_offset;
  uint64_t m_size;
  uint64_t m_unit_index;

  // The tile's bytes where they lie, when the data is in one piece of memory.
  const uint8_t* m_view = nullptr;
  bool m_view_tried = false;

  std::vector<uint8_t> m_buffer;
  uint64_t m_buffer_start = 0;  // position of m_buffer[0] within the tile
  bool m_have_buffer = false;

  // Compressed data: the decompressed item (shared with the decoder) or this
  // tile's own decompressed unit; m_view points into it.
  std::shared_ptr<const UnciDecompressedData> m_decompressed;
};

class AbstractDecoder {
 public:
  struct ChannelListEntry {
    orvi_channel channel = orvi_channel_Y;
    uint8_t* plane = nullptr;
    uint8_t* paired_chroma_plane = nullptr;
    uint64_t plane_stride = 0;
    uint64_t paired_chroma_stride = 0;
    uint32_t plane_tile_width = 0;
    uint32_t plane_tile_height = 0;
    uint32_t sample_bytes = 0;
    uint16_t sample_bits = 0;
    uint8_t align_size = 0;
    uint32_t plane_row_bytes = 0;
    bool mapped = false;

    // Bits of one stored sample slot: sample_bits when packed, else the
    // slot's whole bytes (the sample in its last bits).
    uint32_t slot_bits = 0;
    // Size of the plane (0 without one).
    uint32_t plane_width = 0;
    uint32_t plane_height = 0;

    // Slots that the fast row paths read: one or two whole bytes per sample.
    bool is_whole_byte_slot() const {
      return (sample_bits == 8 && slot_bits == 8) || (sample_bits == 16 && slot_bits == 16);
    }
    // Packed slots of 9 to 15 bits, which the row unpacker reads.
    bool is_packed_slot() const {
      return align_size == 0 && slot_bits == sample_bits && sample_bits >= 9 && sample_bits <= 15;
    }
  };

  virtual ~AbstractDecoder() = default;

  AbstractDecoder(const AbstractDecoder&) = delete;
  AbstractDecoder& operator=(const AbstractDecoder&) = delete;

  // Decodes tile (tile_column, tile_row) of the item into `img` with its top
  // left at (dest_x, dest_y); buildChannelList must have been called for
  // `img`. The first error ends the tile; samples stored before it remain.
  virtual Error decode_tile(const DataExtent& data,
                            const UncompressedImageCodec::unci_properties& properties,
                            std::shared_ptr<OrviPixelImage>& img, uint32_t dest_x, uint32_t dest_y,
                            uint32_t image_width, uint32_t image_height, uint32_t tile_column,
                            uint32_t tile_row) = 0;

  // Decodes all tiles of one row of the item's tile grid into `img` (the
  // whole image). The modes that store their tiles as component rows read
  // plain data across the tiles row by row, so that the image is written
  // from top to bottom; the others, and compressed data, go tile by tile.
  virtual Error decode_tile_row(const DataExtent& data,
                                const UncompressedImageCodec::unci_properties& properties,
                                std::shared_ptr<OrviPixelImage>& img, uint32_t tile_row);

  // One entry per uncC component, in component order, pointing into `img`
  // (the whole image, or an image of one tile). Then the layout of the mode
  // is computed. Refuses images whose planes the tiles would not fill
  // exactly or whose sample size differs from the stored one, and layouts
  // whose sizes do not fit 64 bits or that the decoder cannot read.
  Error buildChannelList(std::shared_ptr<OrviPixelImage>& img);

  const std::vector<ChannelListEntry>& get_channel_entries() const { return m_channel_entries; }

  // Security limits for the buffers of compressed tiles (null: none).
  void set_security_limits(const orvi_security_limits* limits) { m_limits = limits; }

  // Where the decompressed item of a whole-item stream is kept beyond the
  // decode (null: it lives for the decode alone). The cache must outlive the
  // decoder.
  void set_item_data_cache(UnciItemDataCache* cache) { m_cache = cache; }

  // The rows of whole-byte samples are read by the fast paths unless this is
  // switched off (tests compare the two).
  void set_fast_paths_enabled(bool enabled) { m_fast_paths = enabled; }

  // Bytes of the item's data that the layout needs (all tiles); valid after
  // buildChannelList.
  uint64_t get_item_data_size() const { return m_item_data_size; }

  // The bytes [range_start_offset, +range_size) of the item's uncompressed
  // data, or, for tile units (cmpC entity type 2 with icef), the whole
  // decompressed unit `tile_idx`, which must be exactly range_size bytes.
  // Decompression never produces more than the layout needs; less than the
  // requested range is an error.
  Error get_compressed_image_data_uncompressed(
      const DataExtent& data, const UncompressedImageCodec::unci_properties& properties,
      std::vector<uint8_t>* out, uint64_t range_start_offset, uint64_t range_size,
      uint64_t tile_idx) const;

  // Decompresses by the cmpC compression type, producing at most
  // max_output_size bytes.
  static Error do_decompress_data(const std::shared_ptr<const Box_cmpC>& cmpC,
                                  std::vector<uint8_t> compressed_data, std::vector<uint8_t>* out,
                                  uint64_t max_output_size);

  // Decompresses straight into out[0, out_size), from the compressed bytes
  // where they lie; *produced receives the bytes written. More output than
  // out_size is an error.
  static Error decompress_into(const Box_cmpC& cmpC, const uint8_t* compressed,
                               uint64_t compressed_size, uint8_t* out, uint64_t out_size,
                               uint64_t* produced);

  // The decompressed data of a tile: for tile units (cmpC entity type 2 with
  // icef) unit `tile_idx`, decompressed into a buffer of exactly range_size
  // bytes; otherwise the decompressed item, made once per decode (or taken
  // from the item's cache), with *range_start set to range_start_offset.
  // Either way range_size bytes from *range_start are there.
  Result<std::shared_ptr<const UnciDecompressedData>> get_decompressed_tile(
      const DataExtent& data, const UncompressedImageCodec::unci_properties& properties,
      uint64_t range_start_offset, uint64_t range_size, uint64_t tile_idx,
      uint64_t* range_start) const;

  // Stores the low `bytes` bytes of `value`: one byte, or a native 16-bit
  // sample for two.
  static void memcpy_to_native_endian(uint8_t* dst, uint32_t value, uint32_t bytes);

 protected:
  AbstractDecoder(uint32_t width, uint32_t height, std::shared_ptr<const Box_cmpd> cmpd,
                  std::shared_ptr<const Box_uncC> uncC);

  ChannelListEntry buildChannelListEntry(Box_uncC::Component component,
                                         std::shared_ptr<OrviPixelImage>& img) const;

  // Sets m_item_data_size and what the mode needs of the layout.
  virtual Error compute_layout() = 0;

  // Sample readers (the entry must be mapped, its plane present, and the
  // offsets keep the samples inside it).
  void processComponentSample(UncompressedBitReader& reader, const ChannelListEntry& entry,
                              uint64_t dst_row_offset, uint32_t tile_column, uint32_t tile_x) const;
  void processComponentTileRow(UncompressedBitReader& reader, const ChannelListEntry& entry,
                               uint64_t dst_offset) const;

  // One sample of the entry through the reader: alignment padding (when the
  // slot is aligned), then the value.
  static uint32_t read_slot(UncompressedBitReader& reader, const ChannelListEntry& entry);
  static void skip_slot(UncompressedBitReader& reader, const ChannelListEntry& entry);

  // Reads a row of plane_tile_width slots of the entry into `dst`: the fast
  // path for whole-byte slots, else the bit reader.
  void decode_component_row(const ChannelListEntry& entry, const StoredRow& row,
                            uint8_t* dst) const;

  // Start of the tile's samples of the entry in its plane.
  uint8_t* tile_row_start(const ChannelListEntry& entry, uint32_t dest_x, uint32_t dest_y,
                          uint32_t y) const;

  // Common checks of decode_tile: tile size, tile inside the item's grid,
  // destination inside the planes of the image the channel list was built
  // for. `name` is the class for the internal-error message.
  Error check_tile_request(const char* name, const std::shared_ptr<OrviPixelImage>& img,
                           uint32_t dest_x, uint32_t dest_y, uint32_t tile_column,
                           uint32_t tile_row) const;

  // tile_column + tile_row * (image width / tile width).
  uint64_t tile_index(uint32_t tile_column, uint32_t tile_row) const;
  uint64_t number_of_tiles() const;

  // Bytes of a row of `samples` slots of the entry, padded to row_align
  // (0: none); nothing when it does not fit 64 bits.
  static std::optional<uint64_t> padded_row_bytes(const ChannelListEntry& entry, uint64_t samples,
                                                  uint32_t row_align);
  // The bytes that hold `samples` packed slots of the entry.
  static uint64_t row_data_bytes(const ChannelListEntry& entry, uint64_t samples) {
    return (uint64_t{entry.slot_bits} * samples + 7) / 8;
  }

  // Refuses layouts where a component does not take the full tile size
  // (pixel, row and tile-component interleave store every component whole).
  Error require_full_resolution_components(const char* mode) const;

  uint32_t m_width;
  uint32_t m_height;
  std::shared_ptr<const Box_cmpd> m_cmpd;
  std::shared_ptr<const Box_uncC> m_uncC;
  uint32_t m_tile_height;
  uint32_t m_tile_width;
  std::vector<ChannelListEntry> m_channel_entries;

  uint64_t m_item_data_size = 0;
  bool m_fast_paths = true;
  const orvi_security_limits* m_limits = nullptr;

 private:
  friend class TileDataSource;

  // The image the channel list points into, and how many tiles it holds.
  const OrviPixelImage* m_target = nullptr;
  uint32_t m_target_tile_columns = 0;
  uint32_t m_target_tile_rows = 0;

  // The decompressed item, when units are not tiles; kept for the decode.
  mutable std::shared_ptr<const UnciDecompressedData> m_decompressed_item;
  UnciItemDataCache* m_cache = nullptr;

  Result<std::shared_ptr<const UnciDecompressedData>> get_decompressed_item(
      const DataExtent& data, const UncompressedImageCodec::unci_properties& properties) const;
};

// The modes that store each tile as one run of m_tile_size bytes
// (component, pixel, row and mixed interleave): decode_tile checks the
// request and reads the tile's bytes through one source.
class ContiguousTileDecoder : public AbstractDecoder {
 public:
  Error decode_tile(const DataExtent& data,
                    const UncompressedImageCodec::unci_properties& properties,
                    std::shared_ptr<OrviPixelImage>& img, uint32_t dest_x, uint32_t dest_y,
                    uint32_t image_width, uint32_t image_height, uint32_t tile_column,
                    uint32_t tile_row) final;

 protected:
  // `name` is the class, for the messages of internal errors.
  ContiguousTileDecoder(const char* name, uint32_t width, uint32_t height,
                        std::shared_ptr<const Box_cmpd> cmpd, std::shared_ptr<const Box_uncC> uncC)
      : AbstractDecoder(width, height, std::move(cmpd), std::move(uncC)), m_name(name) {}

  // Decodes the tile whose stored bytes `source` reads into the image, with
  // its top left at (dest_x, dest_y).
  virtual Error decode_stored_tile(TileDataSource& source, uint32_t dest_x,
                                   uint32_t dest_y) const = 0;

  Error check_tile(const std::shared_ptr<OrviPixelImage>& img, uint32_t dest_x, uint32_t dest_y,
                   uint32_t tile_column, uint32_t tile_row) const {
    return check_tile_request(m_name, img, dest_x, dest_y, tile_column, tile_row);
  }

  uint64_t m_tile_size = 0;  // stored bytes of a tile, with its padding

 private:
  const char* m_name;
};

// Error for a stored layout whose sizes do not fit 64 bits.
Error uncompressed_layout_too_large();

// n rounded up to a multiple of a (0: n), or nothing when it does not fit
// 64 bits.
inline std::optional<uint64_t> unci_round_up(uint64_t n, uint64_t a) {
  if (a == 0 || n % a == 0) return n;
  return checked_add(n - n % a, a);
}

}  // namespace orvi

#endif
