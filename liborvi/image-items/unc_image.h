// Image items of type 'unci': uncompressed images (ISO/IEC 23001-17). This is
// the reading side: loading, tile geometry and decoding. The writing side
// adds its operations to the same class (unc_image_encode.cc).
#ifndef LIBORVI_IMAGE_ITEMS_UNC_IMAGE_H
#define LIBORVI_IMAGE_ITEMS_UNC_IMAGE_H

#include <cstdint>
#include <memory>

#include "codecs/uncompressed/decoder_unci.h"
#include "codecs/uncompressed/unc_decoder.h"
#include "core/codec.h"
#include "core/image_item.h"

namespace orvi {

class ImageItem_uncompressed : public ImageItem {
 public:
  // An item of the file; and an item without an id yet.
  ImageItem_uncompressed(OrviContext* ctx, orvi_item_id id);
  explicit ImageItem_uncompressed(OrviContext* ctx);

  ~ImageItem_uncompressed() override;

  uint32_t get_infe_type() const override { return fourcc("unci"); }

  const char* get_auxC_alpha_channel_type() const override { return nullptr; }

  bool is_ispe_essential() const override { return true; }

  orvi_compression_format get_compression_format() const override {
    return orvi_compression_uncompressed;
  }

  // ispe size / tile counts of the first uncC; 0 x 0 without ispe or uncC.
  void get_tile_size(uint32_t& tile_width, uint32_t& tile_height) const override;

  // From the item's own uncC and cmpd, so that items made for writing answer
  // too; false when the chroma cannot be derived.
  bool has_coded_alpha_channel() const override;

  uint32_t get_compatible_brand() const override { return 0; }

  // Makes the decoder object from the item's uncC, cmpd, ispe, cmpC and icef.
  Error on_load_file() override;

  // The whole image, or one tile (a tile outside the grid is a usage error).
  Result<std::shared_ptr<OrviPixelImage>> decode_compressed_image(
      const orvi_decoding_options& options, bool decode_tile_only, uint32_t tile_column,
      uint32_t tile_row) const override;

  orvi_image_tiling get_orvi_image_tiling() const override;

  // Empty (with success) for items that were not loaded from a file.
  Result<std::shared_ptr<Decoder>> get_decoder() const override {
    return std::shared_ptr<Decoder>(m_decoder);
  }

  // A new encoder object (Encoder_unci) on each call, as for the other item
  // types: items that are only read hold none.
  std::shared_ptr<Encoder> get_encoder() const override { return make_encoder(); }

  // The decompressed data kept for tile-by-tile decodes.
  const UnciItemDataCache& get_data_cache() const { return m_data_cache; }

  // --- writing side (unc_image_encode.cc) ---

  // encode_static of the image; the encoder and the input class are not used.
  Result<Encoder::CodedImageData> encode(const std::shared_ptr<OrviPixelImage>& image,
                                         orvi_encoder* encoder,
                                         const orvi_encoding_options& options,
                                         orvi_image_input_class input_class) override;

  // The image as one untiled item: its uncC (and cmpd) and its data.
  static Result<Encoder::CodedImageData> encode_static(const std::shared_ptr<OrviPixelImage>& image,
                                                       const orvi_encoding_options& options);

  // A new empty tiled item of the parameters' sizes whose tiles have the
  // layout of the prototype; uncompressed tiles have their room reserved.
  // Nothing is left in the file or the context when it fails.
  static Result<std::shared_ptr<ImageItem_uncompressed>> add_unci_item(
      OrviContext* ctx, const orvi_unci_image_parameters* parameters,
      const orvi_encoding_options* options, const std::shared_ptr<const OrviPixelImage>& prototype);

  // Stores one tile (of the item's tile size and layout) at its place; a
  // refused tile stores nothing. The encoder is not used.
  Error add_image_tile(uint32_t tile_column, uint32_t tile_row,
                       const std::shared_ptr<const OrviPixelImage>& image,
                       orvi_encoder* encoder) override;

 private:
  // The encoder object of every item (Encoder_unci).
  static std::shared_ptr<Encoder> make_encoder();

  std::shared_ptr<Decoder_unci> m_decoder;
  // The decompressed item of a whole-item stream, for tile-by-tile decodes.
  mutable UnciItemDataCache m_data_cache;
  // Offset within the item's data at which the next compressed tile lands.
  uint64_t m_compressed_write_offset = 0;
};

}  // namespace orvi

#endif
