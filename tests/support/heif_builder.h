// A small, independent writer of HEIF byte files for tests. It knows nothing
// of the library: every box is laid out here from the file format itself, so
// that a fault in the library cannot hide in the test data.
//
//   heif_builder::File f;
//   f.properties.push_back(heif_builder::ispe(30, 20));
//   heif_builder::Item item;
//   item.id = 1;
//   item.type = "unci";
//   item.properties = {{1, true}};   // ipco index (1-based), essential
//   item.data = {...};
//   f.items.push_back(item);
//   std::vector<uint8_t> bytes = heif_builder::build(f);
#ifndef ORVI_TESTS_SUPPORT_HEIF_BUILDER_H
#define ORVI_TESTS_SUPPORT_HEIF_BUILDER_H

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace heif_builder {

using Bytes = std::vector<uint8_t>;

// Big-endian values appended to a buffer.
void put8(Bytes& b, uint32_t v);
void put16(Bytes& b, uint32_t v);
void put24(Bytes& b, uint32_t v);
void put32(Bytes& b, uint32_t v);
void put64(Bytes& b, uint64_t v);
// 1, 2, 4 or 8 bytes; 0 writes nothing.
void put_sized(Bytes& b, int size, uint64_t v);
// Four characters (exactly four are taken).
void put_fourcc(Bytes& b, const std::string& code);
// Text followed by a NUL.
void put_string(Bytes& b, const std::string& text);
void append(Bytes& b, const Bytes& more);

// A box: 32-bit size, type, payload.
Bytes box(const std::string& type, const Bytes& payload);
// A full box: size, type, version, 24-bit flags, payload.
Bytes full_box(const std::string& type, uint8_t version, uint32_t flags, const Bytes& payload);
// A box written with the 64-bit largesize form.
Bytes box_largesize(const std::string& type, const Bytes& payload);

// --- common boxes ---
Bytes ftyp(const std::string& major, uint32_t minor, const std::vector<std::string>& compatible);
Bytes hdlr(const std::string& handler_type = "pict");
Bytes pitm(uint32_t item_id);
Bytes ispe(uint32_t width, uint32_t height);
Bytes irot(int rotation_ccw);  // 0, 90, 180, 270
Bytes imir(int mode);          // 0: top and bottom exchanged, 1: left and right
Bytes pixi(const std::vector<uint8_t>& bits_per_channel);
Bytes auxC(const std::string& aux_type);
Bytes colr_nclx(uint16_t primaries, uint16_t transfer, uint16_t matrix, bool full_range);

struct Item {
  uint32_t id = 1;
  std::string type = "unci";
  std::string name;
  bool hidden = false;
  // 'mime' items: content type (default application/octet-stream) and
  // content encoding (none when empty).
  std::string content_type;
  std::string content_encoding;

  // (1-based index into File::properties, essential). Index 0 is written as
  // such ("no property").
  std::vector<std::pair<uint16_t, bool>> properties;

  // The item's data, placed in 'mdat' (construction method 0) or 'idat' (1).
  Bytes data;
  uint8_t construction_method = 0;

  // Lengths of the consecutive extents the data is split into (their sum must
  // be the data size); empty: one extent. An item without data and without
  // raw extents gets no iloc entry unless has_iloc_entry is set.
  std::vector<uint64_t> extent_lengths;
  bool has_iloc_entry = false;
  // The id written in the item's iloc entry instead of its own (0: its own),
  // for files that locate an item twice.
  uint32_t iloc_id = 0;

  // Extents written verbatim as (offset, length) instead of pointing at the
  // data; offsets are absolute in the file (method 0) or in idat (method 1).
  std::optional<std::vector<std::pair<uint64_t, uint64_t>>> raw_extents;
};

struct Reference {
  std::string type;  // "thmb", "auxl", "dimg", "prem", "cdsc", ...
  uint32_t from = 0;
  std::vector<uint32_t> to;
};

struct File {
  std::string major_brand = "mif1";
  uint32_t minor_version = 0;
  std::vector<std::string> compatible_brands = {"mif1"};

  uint32_t primary_item = 1;

  // Complete property boxes, in ipco order (index 1 is the first).
  std::vector<Bytes> properties;
  std::vector<Item> items;
  std::vector<Reference> references;

  // Layout options, for files that are wrong on purpose.
  bool with_hdlr = true;
  std::string handler_type = "pict";
  bool with_pitm = true;
  bool with_iinf = true;
  // The iinf version; -1: 0, or 1 for more than 65535 items. Every version
  // after 0 has a 32-bit entry count.
  int iinf_version = -1;
  bool with_iloc = true;
  bool with_iprp = true;
  // The ipma entries are spread over this many ipma boxes (0: none).
  int ipma_boxes = 1;
  // Field sizes of iloc (version 1): 4 or 8.
  int iloc_offset_size = 4;
  int iloc_length_size = 4;
  // Boxes placed before the ftyp, and after the mdat.
  std::vector<Bytes> leading_boxes;
  std::vector<Bytes> trailing_boxes;
  // Boxes appended inside meta after the standard ones.
  std::vector<Bytes> extra_meta_boxes;
};

// Appends the property box to the file's ipco; its 1-based index.
uint16_t add_property(File& file, const Bytes& box);
// A hidden item of the type with the data, without properties.
Item hidden_item(uint32_t id, const std::string& type, Bytes data);

// ftyp, meta (hdlr, pitm, iinf, iloc, iref, iprp/ipco/ipma, idat), mdat.
Bytes build(const File& file);

}  // namespace heif_builder

#endif
