/*
 * Describes HEIF files as heif_builder::File values whose pictures are grids, overlays or identity
 * images over small uncompressed tiles. The helpers that take a File append to its property list
 * at once and name each entry by the list's size right after the push, which is its 1-based index.
 * An item they return is not yet in the file: the caller pushes it and adds its 'dimg' reference,
 * while add_unci_tiles pushes its tiles itself. The functions that return a File do all of this
 * and set the primary item, leaving heif_builder::build to make the bytes.
 */
#include "support/derived_builder.h"

#include "support/unci_builder.h"

namespace derived_builder {

using namespace heif_builder;

// Rows and columns are stored less one in a byte each, so the valid range is 1 to 256. A grid of 2
// rows and 3 columns with an output of 128 x 96 gives the eight bytes 0, 0, 1, 2, 0, 128, 0, 96.
// Without `large`, sizes above 65535 lose their upper bits.
Bytes grid_data(uint32_t rows, uint32_t columns, uint32_t width, uint32_t height, bool large,
                uint8_t version) {
  Bytes b;
  put8(b, version);
  put8(b, large ? 1 : 0);
  put8(b, rows - 1);
  put8(b, columns - 1);
  put_sized(b, large ? 4 : 2, width);
  put_sized(b, large ? 4 : 2, height);
  return b;
}

Bytes overlay_data(const uint16_t fill[4], uint32_t width, uint32_t height,
                   const std::vector<Offset>& offsets, bool large) {
  Bytes b;
  put8(b, 0);
  put8(b, large ? 1 : 0);
  for (int i = 0; i < 4; i++) put16(b, fill[i]);
  put_sized(b, large ? 4 : 2, width);
  put_sized(b, large ? 4 : 2, height);
  for (const auto& o : offsets) {
    // Offsets are signed and may be negative, so they are written in two's complement, cut to the
    // field: -2 becomes 0xFFFE in 16 bits. Without `large` they must lie within -32768 .. 32767.
    put_sized(b, large ? 4 : 2, static_cast<uint32_t>(o.x) & (large ? 0xFFFFFFFFu : 0xFFFFu));
    put_sized(b, large ? 4 : 2, static_cast<uint32_t>(o.y) & (large ? 0xFFFFFFFFu : 0xFFFFu));
  }
  return b;
}

std::vector<std::pair<uint16_t, bool>> add_unci_properties(File& f, uint32_t w, uint32_t h,
                                                           const std::vector<uint16_t>& types) {
  unci_builder::Header header = unci_builder::header(w, h, types);
  std::vector<std::pair<uint16_t, bool>> props;
  // The size is read straight after each push; another push in between would shift the index. ispe
  // is marked as not essential, cmpd and uncC as essential, since the samples cannot be read
  // without them.
  f.properties.push_back(ispe(w, h));
  props.push_back({static_cast<uint16_t>(f.properties.size()), false});
  f.properties.push_back(unci_builder::cmpd(types));
  props.push_back({static_cast<uint16_t>(f.properties.size()), true});
  f.properties.push_back(unci_builder::uncC(header));
  props.push_back({static_cast<uint16_t>(f.properties.size()), true});
  return props;
}

Bytes unci_samples(const Picture& picture, uint32_t x0, uint32_t y0, uint32_t w, uint32_t h,
                   size_t components) {
  Bytes data;
  // Whole planes follow one another, each in row order without padding, so the result has w * h *
  // components bytes. The picture is asked at its own coordinates, shifted by x0 and y0.
  for (size_t c = 0; c < components; c++) {
    for (uint32_t y = 0; y < h; y++) {
      for (uint32_t x = 0; x < w; x++) data.push_back(picture(x0 + x, y0 + y, static_cast<int>(c)));
    }
  }
  return data;
}

std::vector<uint32_t> add_unci_tiles(File& f, const Picture& picture,
                                     const std::vector<uint16_t>& types, uint32_t tw, uint32_t th,
                                     uint32_t columns, uint32_t rows, uint32_t first_id) {
  // Added once and shared by all the tiles, which have the same size and component types.
  auto props = add_unci_properties(f, tw, th, types);
  std::vector<uint32_t> ids;
  for (uint32_t r = 0; r < rows; r++) {
    for (uint32_t c = 0; c < columns; c++) {
      Item tile;
      // The ids run on without gaps, because ids.size() is the number of tiles made so far.
      tile.id = first_id + static_cast<uint32_t>(ids.size());
      tile.type = "unci";
      tile.hidden = true;
      tile.properties = props;
      tile.data = unci_samples(picture, c * tw, r * th, tw, th, types.size());
      f.items.push_back(tile);
      ids.push_back(tile.id);
    }
  }
  return ids;
}

Item unci_item(File& f, uint32_t id, const Picture& picture, const std::vector<uint16_t>& types,
               uint32_t w, uint32_t h, bool hidden) {
  Item item;
  item.id = id;
  item.type = "unci";
  item.hidden = hidden;
  // This changes the file's properties, but the item itself still has to be pushed by the caller.
  item.properties = add_unci_properties(f, w, h, types);
  item.data = unci_samples(picture, 0, 0, w, h, types.size());
  return item;
}

Item grid_item(File& f, uint32_t id, uint32_t rows, uint32_t columns, uint32_t width,
               uint32_t height) {
  f.properties.push_back(ispe(width, height));
  Item grid;
  grid.id = id;
  grid.type = "grid";
  grid.properties = {{static_cast<uint16_t>(f.properties.size()), false}};
  // A side above 65535 in either direction switches both sizes to 32 bits. The record goes to idat
  // through construction method 1.
  grid.data = grid_data(rows, columns, width, height, width > 0xFFFF || height > 0xFFFF);
  grid.construction_method = 1;
  return grid;
}

File nested_grids(uint32_t side, int levels) { return nested_grids(side, side, levels); }

// Works from the innermost grid outwards, so the size grows with each step. For 2 x 2 grids and 3
// levels, item 3 is 2 x 2 and names tile 100 four times, item 2 is 4 x 4 over item 3, and item 1
// is 8 x 8 over item 2. `levels` must be at least 1, because the primary item 1 is the last grid
// made.
File nested_grids(uint32_t columns, uint32_t rows, int levels, const std::string& tile_type) {
  File f;
  f.items.push_back(unci_item(
      f, 100, [](uint32_t, uint32_t, int) -> uint8_t { return 77; }, {0}, 1, 1));
  // Only the type code is replaced; the unci properties and the sample stay.
  f.items.back().type = tile_type;
  uint32_t width = 1, height = 1;
  for (int level = levels; level >= 1; level--) {
    width *= columns;
    height *= rows;
    f.properties.push_back(ispe(width, height));
    Item grid;
    grid.id = static_cast<uint32_t>(level);
    grid.type = "grid";
    grid.hidden = level != 1;
    grid.properties = {{static_cast<uint16_t>(f.properties.size()), false}};
    grid.data = grid_data(rows, columns, width, height, width > 0xFFFF || height > 0xFFFF);
    grid.construction_method = 1;
    f.items.push_back(grid);
    const uint32_t below = level == levels ? 100 : static_cast<uint32_t>(level + 1);
    f.references.push_back({"dimg", grid.id, std::vector<uint32_t>(size_t{columns} * rows, below)});
  }
  f.primary_item = 1;
  return f;
}

File distinct_grid_tree(uint32_t columns, uint32_t rows, int grid_levels, bool clipped,
                        uint32_t leaf_width, uint32_t leaf_height, const LeafMaker& leaf) {
  File f;
  const uint32_t count = columns * rows;
  // Each level has a block of 1000 ids, so columns * rows must not exceed 1000. A 2 x 2 tree of 2
  // grid levels has leaves 2000 .. 2003, grids 1000 .. 1003 and the top grid 1.
  auto id_of = [](int level, uint32_t i) { return static_cast<uint32_t>(level) * 1000 + i; };

  // The leaves (level grid_levels), all on the extent of the first.
  Item first;
  first.hidden = true;
  first.construction_method = 1;
  // The callback comes after the defaults and may replace the whole item, in which case it has to
  // choose idat again, as grey_unci_leaf does.
  leaf(f, first);
  for (uint32_t i = 0; i < count; i++) {
    Item item = first;
    item.id = id_of(grid_levels, i);
    if (i > 0) {
      item.data.clear();
      // Offset 0 is right only while the first leaf is the first item with data in idat. The
      // copies carry no data, so idat holds the picture once.
      item.raw_extents = std::vector<std::pair<uint64_t, uint64_t>>{{0, first.data.size()}};
    }
    f.items.push_back(item);
  }

  // The grids from the bottom level up; level 0 is the top grid.
  uint32_t width = leaf_width, height = leaf_height;
  for (int level = grid_levels - 1; level >= 0; level--) {
    if (!clipped) {
      width *= columns;
      height *= rows;
    }
    const uint32_t w = clipped ? 1 : width, h = clipped ? 1 : height;
    f.properties.push_back(ispe(w, h));
    // One ispe serves every grid of the level.
    const auto size = static_cast<uint16_t>(f.properties.size());
    std::vector<uint32_t> below;
    for (uint32_t i = 0; i < count; i++) below.push_back(id_of(level + 1, i));
    const uint32_t grids = level == 0 ? 1 : count;
    for (uint32_t i = 0; i < grids; i++) {
      Item grid;
      grid.id = level == 0 ? 1 : id_of(level, i);
      grid.type = "grid";
      grid.hidden = level != 0;
      grid.properties = {{size, false}};
      grid.data = grid_data(rows, columns, w, h, w > 0xFFFF || h > 0xFFFF);
      grid.construction_method = 1;
      f.items.push_back(grid);
      f.references.push_back({"dimg", grid.id, below});
    }
  }
  f.primary_item = 1;
  return f;
}

void grey_unci_leaf(File& f, Item& leaf) {
  leaf = unci_item(
      f, leaf.id, [](uint32_t, uint32_t, int) -> uint8_t { return 77; }, {0}, 1, 1);
  leaf.construction_method = 1;
}

File overlay_of_one_layer(uint32_t canvas_width, uint32_t canvas_height, uint32_t layers,
                          uint32_t tile, uint32_t grid_side) {
  File f;
  const Picture grey = [](uint32_t, uint32_t, int) -> uint8_t { return 77; };
  // Whichever way it is made, the layer ends up as item 2, which the overlay's references rely on.
  f.items.push_back(unci_item(f, grid_side == 0 ? 2 : 100, grey, {0}, tile, tile));
  if (grid_side != 0) {
    const uint32_t side = tile * grid_side;
    Item grid = grid_item(f, 2, grid_side, grid_side, side, side);
    grid.hidden = true;
    f.items.push_back(grid);
    f.references.push_back({"dimg", 2, std::vector<uint32_t>(size_t{grid_side} * grid_side, 100)});
  }
  const bool large = canvas_width > 0xFFFF || canvas_height > 0xFFFF;
  f.properties.push_back(ispe(canvas_width, canvas_height));
  const uint16_t fill[4] = {0, 0, 0, 0xFFFF};
  Item overlay;
  overlay.id = 1;
  overlay.type = "iovl";
  overlay.properties = {{static_cast<uint16_t>(f.properties.size()), false}};
  overlay.data = overlay_data(fill, canvas_width, canvas_height,
                              std::vector<Offset>(layers, Offset{0, 0}), large);
  overlay.construction_method = 1;
  f.items.push_back(overlay);
  // The list repeats item 2 once per layer, matching the number of offsets in the record.
  f.references.push_back({"dimg", 1, std::vector<uint32_t>(layers, 2)});
  f.primary_item = 1;
  return f;
}

File derived_reference_cycle(const std::string& derived_type, const std::string& relation) {
  File f;
  f.items.push_back(unci_item(
      f, 2, [](uint32_t x, uint32_t y, int) -> uint8_t { return static_cast<uint8_t>(x + 2 * y); },
      {0}, 2, 2));
  f.properties.push_back(ispe(2, 2));
  // The unci item took indices 1 to 3, so this ispe is 4, shared by items 1 and 3; an auxC added
  // below becomes 5.
  const auto size = static_cast<uint16_t>(f.properties.size());
  Item image;
  image.id = 1;
  image.type = "iden";
  image.properties = {{size, false}};
  f.items.push_back(image);
  f.references.push_back({"dimg", 1, {2}});

  Item derived;
  derived.id = 3;
  derived.type = derived_type;
  derived.properties = {{size, false}};
  // Only a grid needs a record; an 'iden' item has no data of its own.
  if (derived_type == "grid") {
    derived.data = grid_data(1, 1, 2, 2);
    derived.construction_method = 1;
  }
  if (relation == "auxl") {
    f.properties.push_back(auxC("urn:mpeg:mpegB:cicp:systems:auxiliary:alpha"));
    derived.properties.push_back({static_cast<uint16_t>(f.properties.size()), true});
  }
  f.items.push_back(derived);
  f.references.push_back({"dimg", 3, {1}});
  f.references.push_back({relation, 3, {1}});
  f.primary_item = 1;
  return f;
}

}  // namespace derived_builder
