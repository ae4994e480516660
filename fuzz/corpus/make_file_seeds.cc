// Writes the seed files of file_fuzzer into the current directory, built
// with the independent test builder:
//   g++ -std=c++20 -I../../tests make_file_seeds.cc ../../tests/support/heif_builder.cc \
//       ../../tests/support/metadata_test_file.cc
//   cd file && ../a.out
// metadata_regions.heif is a seed of public_api too.
#include <fstream>
#include <string>

#include "support/heif_builder.h"
#include "support/metadata_test_file.h"

namespace hb = heif_builder;

namespace {

void save(const std::string& name, const hb::Bytes& bytes) {
  std::ofstream out(name, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

hb::Bytes pixels(size_t n) {
  hb::Bytes d(n);
  for (size_t i = 0; i < n; i++) d[i] = static_cast<uint8_t>(i * 5);
  return d;
}

}  // namespace

int main() {
  // An uncompressed 4x4 RGB image in the short uncC form.
  {
    hb::File f;
    hb::Bytes profile;
    hb::put_fourcc(profile, "rgb3");
    f.properties = {hb::ispe(4, 4), hb::full_box("uncC", 1, 0, profile)};
    hb::Item item;
    item.id = 1;
    item.type = "unci";
    item.properties = {{1, true}, {2, true}};
    item.data = pixels(48);
    f.items.push_back(item);
    save("unci_rgb3.heif", hb::build(f));
  }

  // Coded items with a thumbnail, an alpha image, transformations and a
  // colour profile; data split into extents and stored in idat.
  {
    hb::File f;
    f.properties = {hb::ispe(8, 6),     hb::irot(90),
                    hb::imir(1),        hb::colr_nclx(1, 13, 6, true),
                    hb::ispe(2, 2),     hb::auxC("urn:mpeg:mpegB:cicp:systems:auxiliary:alpha"),
                    hb::pixi({8, 8, 8})};
    hb::Item main;
    main.id = 1;
    main.type = "hvc1";
    main.properties = {{1, false}, {2, true}, {3, true}, {4, false}, {7, false}};
    main.data = pixels(40);
    main.extent_lengths = {10, 30};
    hb::Item thumb;
    thumb.id = 2;
    thumb.type = "av01";
    thumb.properties = {{5, false}};
    thumb.data = pixels(8);
    thumb.construction_method = 1;
    hb::Item alpha;
    alpha.id = 3;
    alpha.type = "hvc1";
    alpha.properties = {{1, false}, {6, true}};
    alpha.data = pixels(12);
    f.items = {main, thumb, alpha};
    f.references = {{"thmb", 2, {1}}, {"auxl", 3, {1}}, {"prem", 1, {3}}};
    save("coded_relations.heif", hb::build(f));
  }

  // Hidden and grid-tile items, an unknown essential property and two ipma
  // boxes.
  {
    hb::File f;
    f.properties = {hb::ispe(16, 16), hb::box("abcd", {1, 2, 3})};
    f.ipma_boxes = 2;
    for (uint32_t id = 1; id <= 4; id++) {
      hb::Item item;
      item.id = id;
      item.type = id == 1 ? "grid" : "unci";
      item.hidden = id == 4;
      item.properties = {{1, false}};
      if (id == 3) item.properties.push_back({2, true});
      item.data = pixels(8);
      f.items.push_back(item);
    }
    f.primary_item = 2;
    f.references = {{"dimg", 1, {2, 3}}};
    save("hidden_grid_essential.heif", hb::build(f));
  }

  // Metadata items, descriptive properties and region items, some broken.
  save("metadata_regions.heif", metadata_test_file::build());
  return 0;
}
