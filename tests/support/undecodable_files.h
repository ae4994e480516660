// Files laid out the way other writers make them, around items that this
// library does not build or cannot decode: a primary image that is an input
// of 'tmap', 'sato' and unknown item types; an item with an essential
// property of an unknown type; a grid of tiles of an item type without a
// decoder; a stored thumbnail whose coded size is not the size of its ispe.
// Made straight from picture definitions with heif_builder (and, for the
// thumbnail, from an x265 stream), independent of the library.
#ifndef ORVI_TESTS_SUPPORT_UNDECODABLE_FILES_H
#define ORVI_TESTS_SUPPORT_UNDECODABLE_FILES_H

#include <cstdint>

#include "support/heif_builder.h"

namespace undecodable_files {

using heif_builder::Bytes;

// Sample c (R, G, B) at (x, y) of the n-th picture.
uint8_t picture(int n, uint32_t x, uint32_t y, int c);

// Item 1, the primary image: 8 x 6 RGB (picture 0). Item 2: a hidden 4 x 3
// gain-map image (picture 1). Items 10, 11 and 12 of the types 'tmap',
// 'sato' and 'zxqv', each derived ('dimg') from items 1 and 2. Item 3: an
// 8 x 6 image (picture 2) that is the input of item 4, an 'iden' image. The
// top-level images are 1 and 4.
Bytes primary_as_input_of_other_items();

// Item 1, the primary image: 8 x 6 RGB (picture 0). Item 2: an 8 x 6 RGB
// image (picture 1) with an essential property 'zzzz' of no known type, a
// 4 x 3 thumbnail (item 3, picture 2), an 8 x 6 alpha image (item 5) and an
// EXIF block (item 4, exif_block()).
Bytes essential_property_of_unknown_type();
const Bytes& exif_block();

// Item 1, the primary image: 8 x 6 RGB (picture 0). Item 2: a 16 x 6 grid
// of two hidden 8 x 6 'lhv1' tiles (items 3 and 4), which have no decoder.
Bytes grid_of_tiles_without_decoder();

// Item 1, the primary image: 64 x 48 RGB (picture 0), with a thumbnail
// (item 2, 'hvc1') of the one-picture HEVC stream whose ispe says
// ispe_width x ispe_height. Unless primary_decodes, the primary image has an
// essential property 'zzzz' of no known type as well.
Bytes thumbnail_with_other_size(const Bytes& hevc_annexb, uint32_t ispe_width, uint32_t ispe_height,
                                bool primary_decodes = true);

}  // namespace undecodable_files

#endif
