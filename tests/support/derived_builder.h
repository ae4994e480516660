// Files with derived images ('grid', 'iovl', 'iden') made straight from
// picture definitions: the tiles and layers are 'unci' items whose samples
// are computed here, and the grid and overlay records are laid out from the
// file format alone (nothing of the library).
#ifndef ORVI_TESTS_SUPPORT_DERIVED_BUILDER_H
#define ORVI_TESTS_SUPPORT_DERIVED_BUILDER_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "support/heif_builder.h"

namespace derived_builder {

using heif_builder::Bytes;

// Sample of component c (index into the item's component types) at (x, y).
using Picture = std::function<uint8_t(uint32_t x, uint32_t y, int c)>;

// ImageGrid record; `large` writes 32-bit output sizes.
Bytes grid_data(uint32_t rows, uint32_t columns, uint32_t width, uint32_t height,
                bool large = false, uint8_t version = 0);

struct Offset {
  int32_t x, y;
};
// ImageOverlay record; `large` writes 32-bit sizes and offsets.
Bytes overlay_data(const uint16_t fill[4], uint32_t width, uint32_t height,
                   const std::vector<Offset>& offsets, bool large = false);

// Adds the properties (ispe, cmpd, uncC; 8-bit planar components of the
// types) of an unci item of w × h to the file and returns their 1-based
// ipco indices.
std::vector<std::pair<uint16_t, bool>> add_unci_properties(heif_builder::File& f, uint32_t w,
                                                           uint32_t h,
                                                           const std::vector<uint16_t>& types);

// The planar sample bytes of the w × h area of the picture at (x0, y0).
Bytes unci_samples(const Picture& picture, uint32_t x0, uint32_t y0, uint32_t w, uint32_t h,
                   size_t components);

// Adds columns × rows hidden unci tiles of tw × th, cut from the picture in
// row order, with ids from first_id. Returns their ids.
std::vector<uint32_t> add_unci_tiles(heif_builder::File& f, const Picture& picture,
                                     const std::vector<uint16_t>& types, uint32_t tw, uint32_t th,
                                     uint32_t columns, uint32_t rows, uint32_t first_id);

// One unci item of the whole w × h picture.
heif_builder::Item unci_item(heif_builder::File& f, uint32_t id, const Picture& picture,
                             const std::vector<uint16_t>& types, uint32_t w, uint32_t h,
                             bool hidden = true);

// A grid item of rows × columns tiles and the output size, its record in
// idat; its ispe goes into the file's properties.
heif_builder::Item grid_item(heif_builder::File& f, uint32_t id, uint32_t rows, uint32_t columns,
                             uint32_t width, uint32_t height);

// A grid of grids: `levels` grid items (ids 1 .. levels, 1 the primary one),
// each a side × side grid whose every tile is the grid below, the last one of
// side × side references to one 1 × 1 unci tile (id 100). The output is
// side^levels square, and one decode of it asks for side^(2 × levels) tile
// decodes.
heif_builder::File nested_grids(uint32_t side, int levels);
// The same with grids of columns × rows, the output columns^levels ×
// rows^levels, and a tile item of the type (an unci item all the same).
heif_builder::File nested_grids(uint32_t columns, uint32_t rows, int levels,
                                const std::string& tile_type = "unci");

// The first leaf of a tree below: its type, properties and data.
using LeafMaker = std::function<void(heif_builder::File& f, heif_builder::Item& leaf)>;

// Grids of distinct grids over one coded picture: `grid_levels` levels of
// columns × rows grids, the top one (id 1) alone, every other level of
// columns × rows distinct grids that each place every item of the level
// below in order; the bottom level are columns × rows distinct leaf items of
// leaf_width × leaf_height that all locate the data of the first (in idat).
// With `clipped`, every grid's output is 1 × 1; else each covers its tiles.
heif_builder::File distinct_grid_tree(uint32_t columns, uint32_t rows, int grid_levels,
                                      bool clipped, uint32_t leaf_width, uint32_t leaf_height,
                                      const LeafMaker& leaf);

// A 1 × 1 grey unci leaf of value 77 for the tree above.
void grey_unci_leaf(heif_builder::File& f, heif_builder::Item& leaf);

// An overlay (id 1) of canvas_width × canvas_height, fill black, with
// `layers` layers at (0, 0) that all are item 2: a grid of grid_side ×
// grid_side places of one grey tile × tile unci item (id 100), or, for a
// grid_side of 0, that unci item itself as item 2.
heif_builder::File overlay_of_one_layer(uint32_t canvas_width, uint32_t canvas_height,
                                        uint32_t layers, uint32_t tile, uint32_t grid_side);

// A derived image (item 3, of type 'iden' or 'grid' of one tile) of the
// image 1 (an identity image of the 2 × 2 unci item 2) that is at the same
// time linked to 1 as `relation`: "thmb" (its thumbnail) or "auxl" (its
// alpha image), so that the links close a cycle 1 -> 3 -> 1.
heif_builder::File derived_reference_cycle(const std::string& derived_type,
                                           const std::string& relation);

}  // namespace derived_builder

#endif
