// Writes the derived-image seed files (grids, overlays, identity images, some
// of them broken on purpose) into the current directory, built with the
// independent test builders:
//   g++ -std=c++20 -I../../tests make_derived_seeds.cc ../../tests/support/derived_builder.cc \
//       ../../tests/support/heif_builder.cc ../../tests/support/unci_builder.cc
//   cd public_api && ../a.out
#include <fstream>
#include <string>

#include "support/derived_builder.h"

namespace hb = heif_builder;
namespace db = derived_builder;

namespace {

// Each seed is put together in memory as an hb::File, mostly by grid or overlay, then serialised
// by hb::build and written by save. Several are changed in one place between these steps to break
// a single rule. Those edits count on the layout the helpers leave: the derived image is item 1
// and comes last in items, its inputs are numbered from 10, and references[0] lists them.
void save(const std::string& name, const hb::Bytes& bytes) {
  std::ofstream out(name, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// A gradient over column, row and channel, so that misplaced tiles or swapped channels change the
// pixels. Sums wrap at 256: x 4, y 5, c 2 gives 281, stored as 25.
uint8_t picture(uint32_t x, uint32_t y, int c) {
  return static_cast<uint8_t>(x * 9 + y * 21 + static_cast<uint32_t>(c) * 70);
}

hb::File grid(uint32_t columns, uint32_t rows, uint32_t width, uint32_t height) {
  hb::File f;
  auto tiles = db::add_unci_tiles(f, picture, {4, 5, 6}, 4, 4, columns, rows, 10);
  f.properties.push_back(hb::ispe(width, height));
  hb::Item g;
  g.id = 1;
  g.type = "grid";
  // Property indices count from 1, so the current size is the index of the ispe just added;
  // another push in between would break this.
  g.properties = {{static_cast<uint16_t>(f.properties.size()), false}};
  g.data = db::grid_data(rows, columns, width, height);
  // Method 1 keeps the item's data in the idat box.
  g.construction_method = 1;
  f.items.push_back(g);
  f.references.push_back({"dimg", 1, tiles});
  return f;
}

hb::File overlay(const std::vector<db::Offset>& offsets, bool large) {
  hb::File f;
  std::vector<uint32_t> ids;
  for (size_t i = 0; i < offsets.size(); i++) {
    uint32_t id = 10 + static_cast<uint32_t>(i);
    f.items.push_back(db::unci_item(f, id, picture, {4, 5, 6}, 4, 3));
    ids.push_back(id);
  }
  const uint16_t fill[4] = {0x2000, 0x4000, 0x6000, 0xFFFF};
  hb::Item o;
  o.id = 1;
  o.type = "iovl";
  o.data = db::overlay_data(fill, 9, 7, offsets, large);
  f.items.push_back(o);
  f.references.push_back({"dimg", 1, ids});
  return f;
}

}  // namespace

int main() {
  save("grid_2x2_clipped.heif", hb::build(grid(2, 2, 7, 6)));
  {
    auto f = grid(3, 1, 12, 4);
    // Three columns now have only two tiles.
    f.references[0].to.pop_back();
    save("grid_missing_tile.heif", hb::build(f));
  }
  {
    auto f = grid(2, 2, 8, 8);
    // The last of the four tiles becomes item 1, the grid itself.
    f.references[0].to[3] = 1;
    save("grid_own_tile.heif", hb::build(f));
  }
  {
    auto f = grid(2, 2, 8, 8);
    // Two tiles of 4 columns cover 8, one less than the 9 announced here.
    f.items[f.items.size() - 1].data = db::grid_data(2, 2, 9, 8);
    save("grid_output_beyond_tiles.heif", hb::build(f));
  }
  {
    auto f = grid(2, 1, 8, 4);
    // Keeps id 11, so the reference still resolves, but has one component where its neighbour has
    // three.
    f.items[1] = db::unci_item(f, 11, picture, {0}, 4, 4);
    save("grid_mixed_chroma.heif", hb::build(f));
  }
  // On the 9 x 7 canvas the first 4 x 3 input sticks out at the top left, the second at the bottom
  // right, and the third lies wholly outside.
  save("overlay_clipped.heif", hb::build(overlay({{-2, -1}, {7, 5}, {100, -100}}, false)));
  // An offset of -70000 does not fit 16 bits, hence the large form.
  save("overlay_32bit.heif", hb::build(overlay({{-70000, 3}, {2, 2}}, true)));
  {
    auto f = overlay({{0, 0}, {1, 1}}, false);
    // A 16-bit offset pair takes 4 bytes, so one byte of the last pair remains.
    f.items.back().data.resize(f.items.back().data.size() - 3);
    save("overlay_short_offsets.heif", hb::build(f));
  }
  {
    hb::File f;
    f.items.push_back(db::unci_item(f, 10, picture, {4, 5, 6}, 4, 3));
    f.properties.push_back(hb::irot(90));
    for (uint32_t id = 1; id <= 3; id++) {
      hb::Item i;
      i.id = id;
      i.type = "iden";
      // All three items share the one irot property.
      i.properties = {{static_cast<uint16_t>(f.properties.size()), true}};
      f.items.push_back(i);
    }
    f.references = {{"dimg", 1, {2}}, {"dimg", 2, {3}}, {"dimg", 3, {1}}};
    save("iden_cycle.heif", hb::build(f));
    // Redirecting item 3 opens the loop into 1, 2, 3, 10, with a quarter turn at each of the three
    // iden items.
    f.references[2].to = {10};
    save("iden_chain_irot.heif", hb::build(f));
  }
  // Derived images that are the thumbnail or alpha image of their own input.
  for (const char* type : {"iden", "grid"}) {
    for (const char* relation : {"thmb", "auxl"}) {
      save(std::string("cycle_") + type + "_" + relation + ".heif",
           hb::build(db::derived_reference_cycle(type, relation)));
    }
  }
  // Grids of grids of one tile.
  save("grid_nested_4x4x3.heif", hb::build(db::nested_grids(4, 3)));
  return 0;
}
