// Header logic of the uncompressed ('unci') codec: the set of an item's codec
// boxes, the component-to-channel rule, the header checks, the chroma
// derivation, the output image and the header synthesis for encoding.
//
// Subsampled chroma follows one rounding rule everywhere (unci_chroma_width /
// unci_chroma_height in unci_boxes.h, the same as the core's
// get_subsampled_size_h/v): a Cb or Cr plane is (luma + 1) / 2 samples wide
// under 4:2:2 and 4:2:0 and (luma + 1) / 2 rows high under 4:2:0, and a Cb or
// Cr component's share of one tile is the same function of the tile size.
// So a 4:2:0 image of 5 x 3 has 3 x 2 chroma planes. Tiles therefore cover
// their chroma plane exactly only when an image with several tile columns has
// an even tile width (and, under 4:2:0, several tile rows an even tile
// height); check_header_validity refuses the other tilings, and
// fill_cmpd_and_uncC never makes them.
#ifndef LIBORVI_CODECS_UNCOMPRESSED_UNC_CODEC_H
#define LIBORVI_CODECS_UNCOMPRESSED_UNC_CODEC_H

#include <cstdint>
#include <memory>
#include <optional>

#include "codecs/uncompressed/unci_boxes.h"
#include "core/boxes/property_boxes.h"
#include "core/data_extent.h"
#include "core/error.h"
#include "core/image_item.h"
#include "core/pixelimage.h"
#include "liborvi/orvi.h"

namespace orvi {

class UnciItemDataCache;

// True when uncC is a version-1 box with the profile 'rgb3', 'rgba' or 'abgr'.
bool isKnownUncompressedFrameConfigurationBoxProfile(const std::shared_ptr<const Box_uncC>& uncC);

// The image channel that a uncC component carries. False (and *channel
// untouched) for components without a channel (padded, depth, user types...).
// The profile decides for a version-1 uncC, else the component's cmpd type.
bool map_uncompressed_component_to_channel(const std::shared_ptr<const Box_cmpd>& cmpd,
                                           const std::shared_ptr<const Box_uncC>& uncC,
                                           Box_uncC::Component component, orvi_channel* channel);

// Error::Ok when the decoders can read the uncC/cmpd combination, else the
// first refusal. Requires check_header_validity to have succeeded.
Error uncompressed_image_type_is_supported(const std::shared_ptr<const Box_uncC>& uncC,
                                           const std::shared_ptr<const Box_cmpd>& cmpd);

// Appends the components of the image to the two (empty) boxes and sets the
// layout fields of uncC for writing the image in tiles of the parameters'
// tile size. Images whose data the library could not read back are refused:
// alpha that the layout would drop, and subsampled chroma in tiles of odd
// size. Components are always declared big-endian: the writer stores the
// samples of the little-endian interleaved chromas (RRGGBB(AA)_LE) with
// their bytes swapped.
Error fill_cmpd_and_uncC(const std::shared_ptr<Box_cmpd>& cmpd,
                         const std::shared_ptr<Box_uncC>& uncC,
                         const std::shared_ptr<const OrviPixelImage>& image,
                         const orvi_unci_image_parameters* parameters);

class UncompressedImageCodec {
 public:
  // The codec boxes of one item. Every member may be null.
  struct unci_properties {
    std::shared_ptr<const Box_ispe> ispe;
    std::shared_ptr<const Box_cmpd> cmpd;
    std::shared_ptr<const Box_uncC> uncC;
    std::shared_ptr<const Box_cmpC> cmpC;
    std::shared_ptr<const Box_icef> icef;

    // Takes the first box of each class among the item's properties.
    void fill_from_image_item(const std::shared_ptr<const ImageItem>& image);
  };

  // uncC present, component indices inside cmpd, cmpd present unless uncC is
  // a version-1 box. With `ispe` given (its value may be null: no ispe box),
  // also that the tile grid divides the image and that subsampled chroma
  // tiles cover their planes (see the rounding rule above); afterwards the
  // tile width and height are at least 1.
  static Error check_header_validity(std::optional<const std::shared_ptr<const Box_ispe>> ispe,
                                     const std::shared_ptr<const Box_cmpd>& cmpd,
                                     const std::shared_ptr<const Box_uncC>& uncC);

  // Colourspace and chroma the item decodes to, and whether it has alpha
  // (out_has_alpha may be null). The outputs are valid only on success.
  static Error get_orvi_chroma_uncompressed(const std::shared_ptr<const Box_uncC>& uncC,
                                            const std::shared_ptr<const Box_cmpd>& cmpd,
                                            orvi_chroma* out_chroma,
                                            orvi_colorspace* out_colourspace, bool* out_has_alpha);

  // The output image: one plane per component that carries a channel,
  // chroma planes subsampled by the rounding rule above. The planes are
  // zero-filled unless the caller decodes every sample into them (a whole
  // decode that discards the image on error).
  static Result<std::shared_ptr<OrviPixelImage>> create_image(
      const std::shared_ptr<const Box_cmpd>& cmpd, const std::shared_ptr<const Box_uncC>& uncC,
      uint32_t width, uint32_t height, const orvi_security_limits* limits,
      PlaneContents contents = PlaneContents::Zeroed);

  // Decode entry points (unc_decoders.cc). The whole image from its boxes
  // and data; the whole image of an item of a context; one tile of an item,
  // into an image of the tile's size (a tile outside the item's grid is a
  // usage error). `image` is set only on success.
  static Result<std::shared_ptr<OrviPixelImage>> decode_uncompressed_image(
      const unci_properties& properties, const DataExtent& extent,
      const orvi_security_limits* limits);
  static Error decode_uncompressed_image(const OrviContext* context, orvi_item_id id,
                                         std::shared_ptr<OrviPixelImage>& image);
  // `cache`, when given, keeps the decompressed data of an item compressed
  // as one stream from one tile to the next (see UnciItemDataCache).
  static Error decode_uncompressed_image_tile(const OrviContext* context, orvi_item_id id,
                                              std::shared_ptr<OrviPixelImage>& image,
                                              uint32_t tile_x0, uint32_t tile_y0,
                                              UnciItemDataCache* cache = nullptr);
};

}  // namespace orvi

#endif
