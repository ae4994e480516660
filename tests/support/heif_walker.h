// A small reader of HEIF files for tests, independent of the library: it
// walks ftyp and meta (pitm, iinf, iloc, iprp, idat) and gives an item's
// type, properties and data, so that a test can take the coded bitstream out
// of a file that the library wrote without asking the library.
#ifndef ORVI_TESTS_SUPPORT_HEIF_WALKER_H
#define ORVI_TESTS_SUPPORT_HEIF_WALKER_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace heif_walker {

using Bytes = std::vector<uint8_t>;

struct Property {
  std::string type;
  Bytes payload;  // after the box header (a full box's version and flags included)
  bool essential = false;
};

struct Item {
  uint32_t id = 0;
  std::string type;
  std::vector<Property> properties;
  Bytes data;
  // The property of this type, or null.
  const Property* property(const std::string& type) const;
};

struct Reference {
  std::string type;  // "dimg", "thmb", "auxl", ...
  uint32_t from = 0;
  std::vector<uint32_t> to;
};

struct File {
  std::string major_brand;
  std::vector<std::string> compatible_brands;
  std::vector<std::string> top_level_boxes;
  uint32_t primary_item = 0;
  std::map<uint32_t, Item> items;
  std::vector<Reference> references;
  const Item* primary() const;
  const Item* item(uint32_t id) const;
  // The items that `from` references with this type, in order.
  std::vector<uint32_t> referenced(uint32_t from, const std::string& type) const;
};

// A 'grid' item's data (ISO/IEC 23008-12 6.6.2.3.2).
struct Grid {
  uint32_t rows = 0, columns = 0;
  uint32_t output_width = 0, output_height = 0;
};
Grid parse_grid(const Bytes& data);

// A property's width and height ('ispe').
void ispe_size(const Item& item, uint32_t* width, uint32_t* height);

// Throws std::runtime_error on anything it cannot read.
File walk(const Bytes& bytes);

// The coded stream of an hvc1 item as Annex B: the hvcC NAL arrays, then the
// item's NAL units (of the hvcC's length size), each behind 00 00 00 01.
Bytes hevc_annexb(const Item& item);
// The OBUs of an av01 item behind a temporal delimiter, as a low-overhead
// ("section 5") stream.
Bytes av1_section5(const Item& item);

}  // namespace heif_walker

#endif
