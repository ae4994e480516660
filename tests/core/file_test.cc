/*
 * Builds small HEIF files in memory, reads them with OrviFile, and checks its answers, errors and
 * written output against the known input. Files come from the heif_builder helpers, mostly as
 * variations of simple_file(), and pass through read() into an OrviFile. Written output is parsed
 * a second time by the small reader made of be(), walk(), find() and parse_iloc(), so a mistake
 * shared by the library's reader and writer can still show up. Item bytes come from pattern(),
 * which lets a test recompute the expected data instead of storing it. Helpers check with REQUIRE,
 * so a failure inside one ends the running test.
 */
#include "core/file.h"

#include <unistd.h>
#include <algorithm>
#include <catch2/catch_test_macros.hpp>
#include <catch2/generators/catch_generators.hpp>
#include <cstdio>
#include <functional>
#include <string>

#include "core/boxes/property_boxes.h"
#include "core/security_limits.h"
#include "support/heif_builder.h"

using namespace orvi;

namespace hb = heif_builder;

namespace {

// --- an independent reader of the raw bytes ---

struct RawBox {
  // One box as found in the bytes. The size counts the header, so the box ends at offset + size.
  // The children stay empty for a type that container_prefix() does not list as a container.
  std::string type;
  uint64_t offset = 0;  // of the header
  uint64_t size = 0;
  uint64_t body = 0;  // offset of the body (after size, type, largesize)
  std::vector<RawBox> children;
};

// Reads n bytes as a big-endian number: 00 00 01 02 gives 258. The bounds check comes first, so a
// wrong offset fails the test instead of reading past the vector. More than 8 bytes would shift
// the first ones out of the result.
uint64_t be(const std::vector<uint8_t>& b, uint64_t pos, int n) {
  REQUIRE(pos + static_cast<uint64_t>(n) <= b.size());
  uint64_t v = 0;
  for (int i = 0; i < n; i++) v = (v << 8) | b[pos + static_cast<uint64_t>(i)];
  return v;
}

// Bytes to skip in the body of a container before its children start.
int container_prefix(const std::string& type, const std::vector<uint8_t>& b, uint64_t body) {
  // These two are full boxes: 4 bytes of version and flags come before the children.
  if (type == "meta" || type == "iref") return 4;
  // After version and flags, iinf has an entry count of 2 bytes in version 0 (4 + 2 = 6) and of 4
  // bytes in later versions (4 + 4 = 8).
  if (type == "iinf") return b[body] == 0 ? 6 : 8;
  if (type == "iprp" || type == "ipco" || type == "dinf") return 0;
  // Negative means a leaf, which walk() does not enter. It must differ from 0, which means a
  // container whose children start right at the body.
  return -1;
}

// Walks [begin, end), requiring that every box lies within its parent and
// that the children of a container fill it exactly.
std::vector<RawBox> walk(const std::vector<uint8_t>& b, uint64_t begin, uint64_t end) {
  std::vector<RawBox> boxes;
  uint64_t pos = begin;
  while (pos < end) {
    // A header needs 8 bytes, 4 of size and 4 of type, so a shorter rest cannot be a box.
    REQUIRE(end - pos >= 8);
    RawBox box;
    box.offset = pos;
    box.size = be(b, pos, 4);
    box.type =
        std::string(b.begin() + static_cast<long>(pos + 4), b.begin() + static_cast<long>(pos + 8));
    box.body = pos + 8;
    // Size 1 says that the real size follows the type as 8 bytes, which moves the body from 8 to
    // 16 bytes after the start. Size 0 says that the box runs to the end of its parent.
    if (box.size == 1) {
      box.size = be(b, pos + 8, 8);
      box.body += 8;
    } else if (box.size == 0) {
      box.size = end - pos;
    }
    INFO("box '" << box.type << "' at " << pos << ", size " << box.size);
    // The size must cover at least the header. This also guarantees that pos advances, so the loop
    // ends.
    REQUIRE(box.size >= box.body - pos);
    // Compared as a subtraction because pos + size could wrap around for a large 64-bit size and
    // then look small enough.
    REQUIRE(box.size <= end - pos);

    int prefix = container_prefix(box.type, b, box.body);
    if (prefix >= 0) {
      // The end passed down is that of this box, so children are held to their own parent and not
      // to the file. If the prefix is longer than the box, the inner walk starts beyond its end
      // and fails on its last check.
      box.children = walk(b, box.body + static_cast<uint64_t>(prefix), pos + box.size);
    }
    boxes.push_back(box);
    pos += box.size;
  }
  REQUIRE(pos == end);
  return boxes;
}

std::vector<std::string> types_of(const std::vector<RawBox>& boxes) {
  std::vector<std::string> t;
  for (const auto& b : boxes) t.push_back(b.type);
  return t;
}

// Returns the first box of the type, or null if there is none. The pointer goes into the given
// vector, so that vector must outlive it; descendants are not searched.
const RawBox* find(const std::vector<RawBox>& boxes, const std::string& type) {
  for (const auto& b : boxes) {
    if (b.type == type) return &b;
  }
  return nullptr;
}

// One iloc entry with its numbers as stored. Whether an offset counts from the start of the file
// or of the idat body depends on construction_method, which the caller has to apply.
struct RawIlocItem {
  uint32_t id = 0;
  int construction_method = 0;
  uint64_t base_offset = 0;
  std::vector<std::pair<uint64_t, uint64_t>> extents;
};

// Decodes the iloc fields by hand. The version sets the layout: item count and ids take 2 bytes
// below version 2 and 4 from there on, and the construction method exists from version 1.
std::vector<RawIlocItem> parse_iloc(const std::vector<uint8_t>& b, const RawBox& iloc) {
  uint64_t p = iloc.body;
  const int version = b[p];
  p += 4;
  // The field widths are packed as 4-bit numbers: a first byte of 0x44 means offsets and lengths
  // of 4 bytes each.
  const int offset_size = b[p] >> 4, length_size = b[p] & 15;
  const int base_offset_size = b[p + 1] >> 4;
  // Version 0 has no index field, so these 4 bits must not be taken as a width there.
  const int index_size = (version >= 1) ? (b[p + 1] & 15) : 0;
  p += 2;
  uint64_t count = version < 2 ? be(b, p, 2) : be(b, p, 4);
  p += version < 2 ? 2 : 4;

  std::vector<RawIlocItem> items;
  for (uint64_t i = 0; i < count; i++) {
    RawIlocItem item;
    item.id = static_cast<uint32_t>(version < 2 ? be(b, p, 2) : be(b, p, 4));
    p += version < 2 ? 2 : 4;
    if (version >= 1) {
      item.construction_method = static_cast<int>(be(b, p, 2) & 15);
      p += 2;
    }
    p += 2;  // data_reference_index
    // A width of 0 means that the field is absent and its value 0; the same holds for the extent
    // offsets and lengths below.
    item.base_offset = base_offset_size ? be(b, p, base_offset_size) : 0;
    p += static_cast<uint64_t>(base_offset_size);
    uint64_t extents = be(b, p, 2);
    p += 2;
    for (uint64_t e = 0; e < extents; e++) {
      // The extent index is skipped without being kept, but its width must be counted or the
      // following offset would be read from the wrong place.
      p += static_cast<uint64_t>(index_size);
      uint64_t off = offset_size ? be(b, p, offset_size) : 0;
      p += static_cast<uint64_t>(offset_size);
      uint64_t len = length_size ? be(b, p, length_size) : 0;
      p += static_cast<uint64_t>(length_size);
      item.extents.emplace_back(off, len);
    }
    items.push_back(item);
  }
  // The entries must end exactly where the box does. A wrong width or count shows up here even if
  // the decoded numbers look plausible.
  REQUIRE(p == iloc.offset + iloc.size);
  return items;
}

// Makes n predictable bytes, i * 13 + seed modulo 256: seed 1 gives 1, 14, 27. Since 13 is odd, no
// value repeats within 256 bytes, so data taken from a shifted position does not compare equal.
std::vector<uint8_t> pattern(size_t n, int seed) {
  std::vector<uint8_t> d(n);
  for (size_t i = 0; i < n; i++) d[i] = static_cast<uint8_t>(i * 13 + static_cast<size_t>(seed));
  return d;
}

std::shared_ptr<Box_ispe> make_ispe(uint32_t w, uint32_t h) {
  auto ispe = std::make_shared<Box_ispe>();
  ispe->set_size(w, h);
  return ispe;
}

// A file read from builder bytes (the bytes are copied).
Error read(OrviFile& file, const std::vector<uint8_t>& bytes) {
  // The copy matters because many callers pass a temporary vector, which is gone once the
  // statement ends, while the item data is asked for later.
  return file.read_from_memory(bytes.data(), bytes.size(), true);
}

// The valid base file that most tests change in one respect. Item 1 has 200 bytes of data and two
// properties, whose indices count from 1: 1 is the ispe, 2 the pixi.
hb::File simple_file() {
  hb::File f;
  f.properties.push_back(hb::ispe(64, 48));
  f.properties.push_back(hb::pixi({8, 8, 8}));
  hb::Item item;
  item.id = 1;
  item.type = "hvc1";
  item.properties = {{1, false}, {2, false}};
  item.data = pattern(200, 1);
  f.items.push_back(item);
  return f;
}

// Reads the whole data of an item that is expected to be readable. Tests of failing reads call
// append_item_data() themselves, as an error here ends the test.
std::vector<uint8_t> item_data(const OrviFile& file, orvi_item_id id) {
  std::vector<uint8_t> out;
  Error err = file.append_item_data(id, out);
  INFO(err.message);
  REQUIRE(err.ok());
  return out;
}

}  // namespace

TEST_CASE("a hand-built file is read: items, properties, primary and data", "[file]") {
  hb::File f = simple_file();
  hb::Item hidden;
  hidden.id = 7;
  hidden.type = "av01";
  hidden.hidden = true;
  hidden.properties = {{0, false}, {1, true}};  // index 0: no property
  hidden.data = pattern(10, 2);
  hidden.construction_method = 1;
  f.items.push_back(hidden);
  hb::Item exif;
  exif.id = 3;
  exif.type = "Exif";
  exif.data = pattern(5, 3);
  f.items.push_back(exif);
  f.references.push_back({"cdsc", 3, {1}});

  OrviFile file;
  REQUIRE(read(file, hb::build(f)).ok());

  // The ids come back in ascending order, although the items were added as 1, 7, 3.
  REQUIRE(file.get_item_IDs() == std::vector<orvi_item_id>{1, 3, 7});
  REQUIRE(file.get_item_type_4cc(1) == fourcc("hvc1"));
  REQUIRE(file.get_item_type_4cc(7) == fourcc("av01"));
  REQUIRE(file.get_infe_box(7)->is_hidden_item());
  REQUIRE_FALSE(file.get_infe_box(1)->is_hidden_item());
  REQUIRE(file.get_primary_image_ID() == 1);
  REQUIRE_FALSE(file.item_exists(2));

  std::vector<std::shared_ptr<Box>> props;
  REQUIRE(file.get_properties(1, props).ok());
  REQUIRE(props.size() == 2);
  REQUIRE(props[0]->get_short_type() == fourcc("ispe"));
  REQUIRE(props[1]->get_short_type() == fourcc("pixi"));
  REQUIRE(std::dynamic_pointer_cast<Box_ispe>(props[0])->get_width() == 64);

  REQUIRE(file.get_properties(7, props).ok());
  // The vector still held the two properties of item 1, so a size of 1 shows that get_properties()
  // replaces the content. It also drops the association with index 0.
  REQUIRE(props.size() == 1);
  auto assoc = file.get_property_associations(7);
  // The raw associations, unlike the resolved properties, keep the entry with index 0, so the
  // essential one is in second place.
  REQUIRE(assoc.size() == 2);
  REQUIRE(assoc[1].essential);

  REQUIRE(item_data(file, 1) == pattern(200, 1));
  REQUIRE(item_data(file, 7) == pattern(10, 2));
  REQUIRE(item_data(file, 3) == pattern(5, 3));
  REQUIRE(*file.get_item_data_size(1) == 200);

  REQUIRE(file.get_iref_box());
  REQUIRE(file.get_iref_box()->get_references(3, fourcc("cdsc")) == std::vector<orvi_item_id>{1});

  std::string dump = file.debug_dump_boxes();
  REQUIRE(dump.find("ftyp") != std::string::npos);
  REQUIRE(dump.find("iloc") != std::string::npos);
}

TEST_CASE("files without the required structure are refused", "[file]") {
  // make is a function, so a file is built when its case runs. A subcode of Unspecified means that
  // just the main error code is compared.
  struct Case {
    const char* name;
    std::function<std::vector<uint8_t>()> make;
    orvi_error_code code;
    orvi_suberror_code subcode;
  };

  auto with = [](std::function<void(hb::File&)> change) {
    // The change is captured by value because the returned function is stored in the table and
    // runs after this call has ended.
    return [change]() {
      hb::File f = simple_file();
      change(f);
      return hb::build(f);
    };
  };

  const std::vector<Case> cases = {
      {"another box first",
       with([](hb::File& f) { f.leading_boxes.push_back(hb::box("abcd", {})); }),
       orvi_error_Invalid_input, orvi_suberror_No_ftyp_box},
      {"not a box file",
       [] { return std::vector<uint8_t>{0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a, 0, 0}; },
       orvi_error_Invalid_input, orvi_suberror_No_ftyp_box},
      {"empty", [] { return std::vector<uint8_t>{}; }, orvi_error_Invalid_input,
       orvi_suberror_No_ftyp_box},
      {"no meta",
       [] {
         auto b = hb::ftyp("mif1", 0, {"mif1"});
         hb::append(b, hb::box("mdat", {1, 2, 3}));
         return b;
       },
       orvi_error_Invalid_input, orvi_suberror_No_meta_box},
      {"no hdlr", with([](hb::File& f) { f.with_hdlr = false; }), orvi_error_Invalid_input,
       orvi_suberror_No_hdlr_box},
      {"video handler", with([](hb::File& f) { f.handler_type = "vide"; }),
       orvi_error_Invalid_input, orvi_suberror_No_pict_handler},
      {"no pitm", with([](hb::File& f) { f.with_pitm = false; }), orvi_error_Invalid_input,
       orvi_suberror_No_pitm_box},
      {"no iloc", with([](hb::File& f) { f.with_iloc = false; }), orvi_error_Invalid_input,
       orvi_suberror_No_iloc_box},
      {"no iinf", with([](hb::File& f) { f.with_iinf = false; }), orvi_error_Invalid_input,
       orvi_suberror_No_iinf_box},
      {"no iprp", with([](hb::File& f) { f.with_iprp = false; }), orvi_error_Invalid_input,
       orvi_suberror_No_iprp_box},
      {"no ipma", with([](hb::File& f) { f.ipma_boxes = 0; }), orvi_error_Invalid_input,
       orvi_suberror_No_ipma_box},
      {"duplicate item id", with([](hb::File& f) { f.items.push_back(f.items[0]); }),
       orvi_error_Invalid_input, orvi_suberror_Unspecified},
  };

  for (const auto& c : cases) {
    INFO(c.name);
    OrviFile file;
    Error err = read(file, c.make());
    INFO(err.message);
    REQUIRE(err.error_code == c.code);
    if (c.subcode != orvi_suberror_Unspecified) REQUIRE(err.sub_error_code == c.subcode);
  }
}

TEST_CASE("an item located twice is refused, in any order of the entries", "[file]") {
  struct Case {
    // Entry i is the id that the iloc box states for item i + 1. {1, 3, 2, 3} declares items 1 to
    // 4 but locates item 3 twice and item 4 not at all.
    std::vector<uint32_t> iloc_ids;  // of the items 1, 2, ... in this order
    uint32_t twice;                  // 0: none is located twice
  };
  const std::vector<Case> cases = {
      {{1, 2, 3}, 0}, {{3, 1, 2}, 0},    {{2, 3, 1, 4}, 0}, {{1, 1, 2}, 1},
      {{2, 1, 2}, 2}, {{1, 3, 2, 3}, 3}, {{4, 4}, 4},       {{1, 2, 3, 2}, 2},
  };
  for (const auto& c : cases) {
    hb::File f = simple_file();
    // Clearing the items leaves the properties of the base file in place, so the association with
    // index 1 below stays valid.
    f.items.clear();
    for (size_t i = 0; i < c.iloc_ids.size(); i++) {
      hb::Item item;
      item.id = static_cast<uint32_t>(i + 1);
      item.type = "hvc1";
      item.properties = {{1, false}};
      item.data = pattern(10, static_cast<int>(i));
      // The id in the iloc entry is set apart from item.id, so the item declarations stay free of
      // duplicates and the refusal can come from iloc alone. With {4, 4} the repeated id even
      // belongs to no declared item.
      item.iloc_id = c.iloc_ids[i];
      f.items.push_back(item);
    }
    INFO("iloc ids " << Catch::Detail::stringify(c.iloc_ids));
    OrviFile file;
    Error err = read(file, hb::build(f));
    INFO(err.message);
    if (c.twice == 0) {
      REQUIRE(err.ok());
    } else {
      REQUIRE(err.error_code == orvi_error_Invalid_input);
      // The id in the message is compared too, so an unrelated Invalid_input error does not pass
      // for the expected one.
      REQUIRE(err.message.find("locates item " + std::to_string(c.twice) + " twice") !=
              std::string::npos);
    }
  }
}

TEST_CASE("padding boxes may come before the ftyp", "[file]") {
  hb::File f = simple_file();
  f.leading_boxes.push_back(hb::box("free", {0, 0, 0}));
  OrviFile file;
  REQUIRE(read(file, hb::build(f)).ok());
  // Checks that the ftyp behind the padding was really taken, not merely that its position was
  // tolerated.
  REQUIRE(file.get_ftyp_box()->get_major_brand() == fourcc("mif1"));
}

TEST_CASE("a truncated file is refused, however much of it is left", "[file]") {
  auto bytes = hb::build(simple_file());
  // The special case below covers the 7 cuts from 201 to 207 bytes, so a step of 7 lands in it
  // exactly once, at 204, where 4 bytes of the mdat header remain. A larger step could jump over
  // it.
  for (size_t cut = 1; cut < bytes.size(); cut += 7) {
    std::vector<uint8_t> part(bytes.begin(), bytes.end() - static_cast<long>(cut));
    OrviFile file;
    INFO("without the last " << cut << " bytes");
    // Fewer bytes of the mdat than its header are a tail that the read
    // ignores; the item's data, beyond the end, is still refused.
    const size_t mdat_start = bytes.size() - 8 - 200;  // the last box, of the item's data
    // The first comparison also protects the subtraction: with left below mdat_start the unsigned
    // difference would wrap around.
    const size_t left = bytes.size() - cut;
    if (left > mdat_start && left - mdat_start < 8) {
      REQUIRE(read(file, part).ok());
      std::vector<uint8_t> data;
      REQUIRE_FALSE(file.append_item_data(1, data).ok());
      continue;
    }
    REQUIRE_FALSE(read(file, part).ok());
  }
}

TEST_CASE("property associations", "[file]") {
  hb::File f;
  f.properties = {hb::ispe(1, 1), hb::ispe(2, 2), hb::pixi({8})};
  for (uint32_t id = 1; id <= 3; id++) {
    hb::Item item;
    item.id = id;
    item.type = "hvc1";
    // Item n gets property n, and item 2 alone marks it as essential, so a mix-up between items
    // changes either the property or the flag.
    item.properties = {{static_cast<uint16_t>(id), id == 2}};
    f.items.push_back(item);
  }

  SECTION("several ipma boxes act as one") {
    f.ipma_boxes = 3;
    OrviFile file;
    REQUIRE(read(file, hb::build(f)).ok());
    for (uint32_t id = 1; id <= 3; id++) {
      std::vector<std::shared_ptr<Box>> props;
      REQUIRE(file.get_properties(id, props).ok());
      REQUIRE(props.size() == 1);
      // Compares pointers: both ways of asking must give the same box object, not an equal copy.
      REQUIRE(props[0] == file.get_property_by_index(id));
    }
    REQUIRE(file.get_property_associations(2)[0].essential);

    // Written back, the associations are in one ipma box.
    StreamWriter w;
    REQUIRE(file.write(w).ok());
    auto top = walk(w.get_data(), 0, w.get_data().size());
    auto iprp = find(find(top, "meta")->children, "iprp");
    REQUIRE(types_of(iprp->children) == std::vector<std::string>{"ipco", "ipma"});

    OrviFile again;
    REQUIRE(read(again, w.get_data()).ok());
    for (uint32_t id = 1; id <= 3; id++) {
      std::vector<std::shared_ptr<Box>> props;
      REQUIRE(again.get_properties(id, props).ok());
      REQUIRE(props.size() == 1);
      // The third property is the pixi, so this confirms that the indices still lead to the same
      // kinds of boxes after the rewrite.
      REQUIRE(props[0]->get_short_type() == (id == 3 ? fourcc("pixi") : fourcc("ispe")));
    }
  }

  SECTION("an index beyond ipco is an error for that item only") {
    // items[1] is the item with id 2. There are three properties, so index 4 is the first one out
    // of range, while its association with index 1 is valid.
    f.items[1].properties = {{1, false}, {4, true}};
    OrviFile file;
    REQUIRE(read(file, hb::build(f)).ok());

    std::vector<std::shared_ptr<Box>> props;
    Error err = file.get_properties(2, props);
    REQUIRE(err.error_code == orvi_error_Invalid_input);
    REQUIRE(err.sub_error_code == orvi_suberror_Ipma_box_references_nonexisting_property);
    // The valid first association is not handed out either: on an error the result is empty, not
    // partial.
    REQUIRE(props.empty());

    REQUIRE(file.get_properties(1, props).ok());
    REQUIRE(props.size() == 1);
  }
}

TEST_CASE("item data locations", "[file]") {
  hb::File f = simple_file();
  // Measured on the unchanged base file. The case that uses it places an extent of 11 bytes 10
  // bytes before that end.
  const uint64_t file_size = hb::build(f).size();

  struct Case {
    const char* name;
    std::function<void(hb::Item&)> change;
    bool ok;
    orvi_suberror_code subcode;
  };
  const std::vector<Case> cases = {
      {"three extents",
       [](hb::Item& i) {
         i.extent_lengths = {100, 50, 50};
       },
       true, orvi_suberror_Unspecified},
      {"idat, two extents",
       [](hb::Item& i) {
         i.construction_method = 1;
         i.extent_lengths = {150, 50};
       },
       true, orvi_suberror_Unspecified},
      {"extent beyond the file",
       [file_size](hb::Item& i) {
         i.raw_extents = std::vector<std::pair<uint64_t, uint64_t>>{{file_size - 10, 11}};
       },
       false, orvi_suberror_End_of_data},
      {"extent offset beyond the file",
       [](hb::Item& i) {
         i.raw_extents = std::vector<std::pair<uint64_t, uint64_t>>{{0xFFFFFFF0u, 4}};
       },
       false, orvi_suberror_End_of_data},
      {"idat extent beyond idat",
       [](hb::Item& i) {
         // The idat holds 200 bytes and 150 + 51 is 201, one too many.
         i.construction_method = 1;
         i.raw_extents = std::vector<std::pair<uint64_t, uint64_t>>{{150, 51}};
       },
       false, orvi_suberror_End_of_data},
      {"idat without idat box",
       [](hb::Item& i) {
         // The data is cleared so that no idat box exists, while the raw extent still gives the
         // item an iloc entry that refers to one.
         i.construction_method = 1;
         i.data.clear();
         i.raw_extents = std::vector<std::pair<uint64_t, uint64_t>>{{0, 4}};
       },
       false, orvi_suberror_No_idat_box},
      {"construction method 2",
       [](hb::Item& i) {
         i.construction_method = 2;
         i.data.clear();
         i.raw_extents = std::vector<std::pair<uint64_t, uint64_t>>{{0, 4}};
       },
       false, orvi_suberror_Unsupported_item_construction_method},
      {"no iloc entry", [](hb::Item& i) { i.data.clear(); }, false, orvi_suberror_No_item_data},
  };

  for (const auto& c : cases) {
    INFO(c.name);
    hb::File g = simple_file();
    c.change(g.items[0]);
    OrviFile file;
    // Reading succeeds for the bad locations too. They are reported when the data of the item is
    // asked for, so one bad item does not make the others unavailable.
    REQUIRE(read(file, hb::build(g)).ok());

    std::vector<uint8_t> out;
    Error err = file.append_item_data(1, out);
    INFO(err.message);
    REQUIRE(err.ok() == c.ok);
    if (c.ok) {
      REQUIRE(out == pattern(200, 1));
      REQUIRE(*file.get_item_data_size(1) == 200);
    } else {
      REQUIRE(err.sub_error_code == c.subcode);
      // The size has no value where the data cannot be read, so it cannot be used to find out how
      // long a broken item claims to be.
      REQUIRE_FALSE(file.get_item_data_size(1));
    }
  }
}

TEST_CASE("an extent of length 0 runs to the end of the file", "[file]") {
  hb::File f = simple_file();
  auto bytes = hb::build(f);
  // The first build serves to learn where the mdat body starts, since the raw extent needs an
  // absolute file offset. The second build must have the same layout up to that point.
  auto top = walk(bytes, 0, bytes.size());
  const RawBox* mdat = find(top, "mdat");
  REQUIRE(mdat);

  f.items[0].raw_extents = std::vector<std::pair<uint64_t, uint64_t>>{{mdat->body, 0}};
  OrviFile file;
  REQUIRE(read(file, hb::build(f)).ok());
  REQUIRE(item_data(file, 1) == pattern(200, 1));
}

TEST_CASE("reading parts of an item's data", "[file]") {
  hb::File f = simple_file();
  // The boundary at byte 60 gives the cases their meaning: offset 59 with size 2 takes one byte
  // from each extent, and offset 60 starts exactly at the second.
  f.items[0].extent_lengths = {60, 140};
  OrviFile file;
  REQUIRE(read(file, hb::build(f)).ok());
  const auto all = pattern(200, 1);

  struct Case {
    uint64_t offset, size;
    bool ok;
  };
  // UINT64_MAX as the size asks for everything from the offset on, so offset 150 yields 50 bytes.
  // An empty read at the very end, 200, is allowed, but a start at 201 is not. In the last case
  // offset + size wraps around to 1, so a plain check of the sum would accept it.
  for (const Case& c : {Case{0, 200, true}, Case{59, 2, true}, Case{60, 140, true},
                        Case{200, 0, true}, Case{150, UINT64_MAX, true}, Case{199, 2, false},
                        Case{201, UINT64_MAX, false}, Case{UINT64_MAX - 1, 3, false}}) {
    INFO("offset " << c.offset << " size " << c.size);
    std::vector<uint8_t> out = {0xAA};  // data is appended after what is there
    Error err = file.append_item_data(1, out, c.offset, c.size);
    REQUIRE(err.ok() == c.ok);
    if (c.ok) {
      uint64_t n = c.size == UINT64_MAX ? 200 - c.offset : c.size;
      // The first byte stands for the earlier content of out; the copy below overwrites the n
      // bytes after it.
      std::vector<uint8_t> expect(1 + n, 0xAA);
      std::copy(all.begin() + static_cast<long>(c.offset),
                all.begin() + static_cast<long>(c.offset + n), expect.begin() + 1);
      REQUIRE(out == expect);
    } else {
      // A refused read leaves the output as it was, without a partial result.
      REQUIRE(out == std::vector<uint8_t>{0xAA});
    }
  }
}

TEST_CASE("security limits refuse files before their content is used", "[file]") {
  SECTION("more items than max_items") {
    hb::File f = simple_file();
    // With item 1 of the base file this makes 1001 items.
    for (uint32_t id = 2; id <= 1001; id++) {
      hb::Item m;
      m.id = id;
      m.type = "mime";
      f.items.push_back(m);
    }
    auto bytes = hb::build(f);

    OrviFile limited;
    Error err = read(limited, bytes);
    REQUIRE(err.sub_error_code == orvi_suberror_Security_limit_exceeded);

    OrviFile unlimited;
    // With the limits disabled the same bytes are accepted, which shows that the limit, and not a
    // malformed file, caused the refusal.
    unlimited.set_security_limits(&disabled_security_limits);
    REQUIRE(read(unlimited, bytes).ok());
    REQUIRE(unlimited.get_item_IDs().size() == 1001);
  }

  SECTION("more extents than max_iloc_extents_per_item") {
    for (size_t n : {size_t{32}, size_t{33}}) {
      hb::File f = simple_file();
      f.items[0].extent_lengths.assign(n, 1);
      // The last extent takes up the rest so that the total stays 200: for n = 32 that is 31
      // extents of 1 byte and one of 169.
      f.items[0].extent_lengths.back() = 200 - (n - 1);
      OrviFile file;
      Error err = read(file, hb::build(f));
      INFO(n << " extents");
      if (n == 32) {
        REQUIRE(err.ok());
        REQUIRE(item_data(file, 1) == pattern(200, 1));
      } else {
        REQUIRE(err.sub_error_code == orvi_suberror_Security_limit_exceeded);
      }
    }
  }

  SECTION("ipma entries spread over many ipma boxes") {
    // 99 ipma boxes of 1000 entries each, every entry for another item: the
    // merged entries exceed max_items, and merging them stays linear.
    hb::Bytes infe;
    hb::put16(infe, 1);
    hb::put16(infe, 0);
    hb::put_fourcc(infe, "hvc1");
    hb::put_string(infe, "");
    hb::Bytes iinf;
    // A single item is declared here, so the number of items is no reason for a refusal; the ipma
    // entries are what is large.
    hb::put16(iinf, 1);
    hb::append(iinf, hb::full_box("infe", 2, 0, infe));
    hb::Bytes iloc;
    // Widths of 4 bytes for offsets and lengths and none for the base offset, as parse_iloc()
    // decodes them. The count that follows is 0, so no item has a location.
    hb::put16(iloc, 0x4400);
    hb::put16(iloc, 0);

    hb::Bytes iprp = hb::box("ipco", hb::ispe(8, 8));
    uint32_t next_id = 2;
    for (int b = 0; b < 99; b++) {
      hb::Bytes ipma;
      // The first box has one entry more, the one for item 1.
      hb::put32(ipma, b == 0 ? 1001 : 1000);
      if (b == 0) {
        hb::put32(ipma, 1);
        hb::put8(ipma, 1);
        // The top bit marks the property as essential and the lower 7 bits are its index, so 0x81
        // is property 1, essential.
        hb::put8(ipma, 0x81);
      }
      for (int e = 0; e < 1000; e++) {
        // The ids run on across the boxes from 2 to 99001, so no two entries share an id and
        // merging cannot reduce their number.
        hb::put32(ipma, next_id++);
        hb::put8(ipma, 0);
      }
      hb::append(iprp, hb::full_box("ipma", 1, 0, ipma));
    }

    hb::Bytes meta;
    hb::append(meta, hb::hdlr());
    hb::append(meta, hb::pitm(1));
    hb::append(meta, hb::full_box("iloc", 0, 0, iloc));
    hb::append(meta, hb::full_box("iinf", 0, 0, iinf));
    hb::append(meta, hb::box("iprp", iprp));
    hb::Bytes bytes = hb::ftyp("mif1", 0, {"mif1"});
    hb::append(bytes, hb::full_box("meta", 0, 0, meta));

    OrviFile limited;
    Error err = read(limited, bytes);
    REQUIRE(err.sub_error_code == orvi_suberror_Security_limit_exceeded);

    OrviFile unlimited;
    unlimited.set_security_limits(&disabled_security_limits);
    REQUIRE(read(unlimited, bytes).ok());
    // 99 * 1000 entries plus the one for item 1. That entry must keep its association through the
    // merge, as checked next.
    REQUIRE(unlimited.get_ipma_box()->get_entries().size() == 99001);
    auto associations = unlimited.get_property_associations(1);
    REQUIRE(associations.size() == 1);
    REQUIRE(associations[0].essential);
  }

  SECTION("a file larger than the memory block limit") {
    auto bytes = hb::build(simple_file());
    // An array and not a pointer to a literal, because mkstemp() writes the generated name into
    // it.
    char path[] = "/tmp/orvi_file_test_XXXXXX";
    int fd = mkstemp(path);
    REQUIRE(fd >= 0);
    REQUIRE(write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()));
    close(fd);

    orvi_security_limits small = global_security_limits;
    // One byte below the file size is refused, and exactly the file size is accepted further down,
    // so the limit itself is an allowed size.
    small.max_memory_block_size = bytes.size() - 1;
    OrviFile file;
    file.set_security_limits(&small);
    Error err = file.read_from_file(path);
    REQUIRE(err.sub_error_code == orvi_suberror_Security_limit_exceeded);

    // Changing the struct is enough for the second read to pass, so the file refers to the
    // caller's limits rather than copying them. They must therefore outlive the file, as they do
    // here by being declared first.
    small.max_memory_block_size = bytes.size();
    REQUIRE(file.read_from_file(path).ok());
    REQUIRE(item_data(file, 1) == pattern(200, 1));
    std::remove(path);

    REQUIRE(file.read_from_file("/nonexistent/file.heif").error_code ==
            orvi_error_Input_does_not_exist);
  }
}

TEST_CASE("a written file has consistent boxes and iloc offsets", "[file]") {
  OrviFile file;
  file.new_empty_file();

  auto id1 = file.add_new_image(fourcc("hvc1"));
  auto id2 = file.add_new_image(fourcc("unci"));
  REQUIRE(id1);
  REQUIRE(id2);
  REQUIRE(*id1 == 1);
  REQUIRE(*id2 == 2);

  // Equal boxes are shared unless asked not to.
  auto p1 = file.add_property(*id1, make_ispe(30, 20), false);
  // Shares index 1 with the first property although this one is essential: the flag belongs to the
  // association of the item, not to the box.
  auto p2 = file.add_property(*id2, make_ispe(30, 20), true);
  // The last argument turns sharing off, so an equal box gets an index of its own, 2.
  auto p3 = file.add_property(*id2, make_ispe(30, 20), false, true);
  auto p4 = file.add_property(*id1, make_ispe(31, 20), false);
  REQUIRE(*p1 == 1);
  REQUIRE(*p2 == 1);
  REQUIRE(*p3 == 2);
  REQUIRE(*p4 == 3);
  REQUIRE(file.add_property(99, make_ispe(1, 1), false).error().sub_error_code ==
          orvi_suberror_Nonexisting_item_referenced);

  const auto a = pattern(1000, 5), b = pattern(77, 9), c = pattern(33, 4);
  // The last argument is the construction method: 0 puts the data in mdat, 1 in idat. Item 1 is
  // appended to twice, so its data must read as a followed by b, 1077 bytes.
  REQUIRE(file.append_iloc_data(*id1, a, 0).ok());
  REQUIRE(file.append_iloc_data(*id1, b, 0).ok());
  REQUIRE(file.append_iloc_data(*id2, c, 1).ok());
  file.set_primary_item_id(*id1);
  file.add_iref_reference(*id2, fourcc("thmb"), {*id1});

  std::vector<uint8_t> ab = a;
  ab.insert(ab.end(), b.begin(), b.end());
  // The data can be read before anything is written, so appended bytes do not depend on a write.
  REQUIRE(item_data(file, *id1) == ab);
  REQUIRE(item_data(file, *id2) == c);

  StreamWriter writer;
  REQUIRE(file.write(writer).ok());
  const auto& bytes = writer.get_data();

  auto top = walk(bytes, 0, bytes.size());
  REQUIRE(types_of(top) == std::vector<std::string>{"ftyp", "meta", "mdat"});
  const RawBox* meta = find(top, "meta");
  REQUIRE(types_of(meta->children) ==
          std::vector<std::string>{"hdlr", "pitm", "iloc", "iinf", "iref", "iprp", "idat"});
  REQUIRE(types_of(find(meta->children, "iinf")->children) ==
          std::vector<std::string>{"infe", "infe"});
  REQUIRE(types_of(find(meta->children, "iprp")->children) ==
          std::vector<std::string>{"ipco", "ipma"});
  // Three boxes for four successful add_property() calls, because one box is shared.
  REQUIRE(find(find(meta->children, "iprp")->children, "ipco")->children.size() == 3);

  // The iloc entries point at the data: in mdat for method 0, in idat for 1.
  const RawBox* mdat = find(top, "mdat");
  const RawBox* idat = find(meta->children, "idat");
  auto iloc = parse_iloc(bytes, *find(meta->children, "iloc"));
  REQUIRE(iloc.size() == 2);
  // The extents are joined before comparing, so the test does not depend on how many of them the
  // writer uses for an item.
  for (const auto& item : iloc) {
    std::vector<uint8_t> data;
    for (const auto& [off, len] : item.extents) {
      uint64_t start = item.base_offset + off;
      if (item.construction_method == 0) {
        // Offsets of method 0 count from the start of the file, so they are valid only if the
        // writer knows the final size of everything before mdat. Those of method 1 count from the
        // idat body, which is therefore added below.
        REQUIRE(start >= mdat->body);
        REQUIRE(start + len <= mdat->offset + mdat->size);
        data.insert(data.end(), bytes.begin() + static_cast<long>(start),
                    bytes.begin() + static_cast<long>(start + len));
      } else {
        REQUIRE(item.construction_method == 1);
        REQUIRE(idat->body + start + len <= idat->offset + idat->size);
        data.insert(data.end(), bytes.begin() + static_cast<long>(idat->body + start),
                    bytes.begin() + static_cast<long>(idat->body + start + len));
      }
    }
    REQUIRE(data == (item.id == *id1 ? ab : c));
  }

  // Read back.
  OrviFile again;
  REQUIRE(read(again, bytes).ok());
  REQUIRE(again.get_item_IDs() == std::vector<orvi_item_id>{1, 2});
  REQUIRE(again.get_item_type_4cc(2) == fourcc("unci"));
  REQUIRE(again.get_primary_image_ID() == 1);
  REQUIRE(item_data(again, 1) == ab);
  REQUIRE(item_data(again, 2) == c);
  std::vector<std::shared_ptr<Box>> props;
  REQUIRE(again.get_properties(2, props).ok());
  REQUIRE(props.size() == 2);
  // Item 2 has the shared ispe as essential and its own copy as not essential, in the order in
  // which they were added.
  REQUIRE(again.get_property_associations(2)[0].essential);
  REQUIRE_FALSE(again.get_property_associations(2)[1].essential);
  REQUIRE(again.get_iref_box()->get_references(2, fourcc("thmb")) == std::vector<orvi_item_id>{1});
}

TEST_CASE("a file read from bytes is written back with its data", "[file]") {
  hb::File f = simple_file();
  f.items[0].extent_lengths = {50, 150};
  hb::Item in_idat;
  in_idat.id = 2;
  in_idat.type = "hvc1";
  in_idat.properties = {{1, false}};
  in_idat.data = pattern(40, 8);
  in_idat.construction_method = 1;
  f.items.push_back(in_idat);
  f.trailing_boxes.push_back(hb::box("free", {1, 2, 3, 4}));

  OrviFile file;
  REQUIRE(read(file, hb::build(f)).ok());
  StreamWriter writer;
  REQUIRE(file.write(writer).ok());

  auto top = walk(writer.get_data(), 0, writer.get_data().size());
  // The trailing free box is not carried over, while the data of both items is, the one in two
  // extents included.
  REQUIRE(types_of(top) == std::vector<std::string>{"ftyp", "meta", "mdat"});

  OrviFile again;
  REQUIRE(read(again, writer.get_data()).ok());
  REQUIRE(item_data(again, 1) == pattern(200, 1));
  REQUIRE(item_data(again, 2) == pattern(40, 8));
}

TEST_CASE("editing items: new ids, data replacement and deletion", "[file]") {
  // Catch2 runs this setup again for each section, so a change made in one section does not reach
  // the next.
  hb::File f = simple_file();
  f.items[0].id = 5;
  f.primary_item = 5;
  hb::Item other;
  other.id = 9;
  other.type = "hvc1";
  other.properties = {{2, false}};
  other.data = pattern(20, 6);
  f.items.push_back(other);
  // References in both directions, so that deleting item 9 has to handle it once as the source and
  // once as the target.
  f.references.push_back({"thmb", 9, {5}});
  f.references.push_back({"cdsc", 5, {9}});

  OrviFile file;
  REQUIRE(read(file, hb::build(f)).ok());

  SECTION("a new item gets the next id") {
    auto id = file.add_new_image(fourcc("unci"));
    // One above the highest id, 9, and not the first free one.
    REQUIRE(*id == 10);
    REQUIRE(file.get_item_type_4cc(10) == fourcc("unci"));
  }

  SECTION("replacing bytes inside the data, and outside it") {
    REQUIRE(file.replace_iloc_data(5, 10, {1, 2, 3}).ok());
    auto data = pattern(200, 1);
    data[10] = 1;
    data[11] = 2;
    data[12] = 3;
    REQUIRE(item_data(file, 5) == data);

    // Bytes 198 to 200 would be written, but 199 is the last one. Replacing does not extend the
    // data.
    REQUIRE(file.replace_iloc_data(5, 198, {1, 2, 3}).sub_error_code ==
            orvi_suberror_Invalid_parameter_value);
    // Offset plus length wraps around to 0 here, so the range check must not rely on the plain
    // sum.
    REQUIRE_FALSE(file.replace_iloc_data(5, UINT64_MAX, {1}).ok());
    REQUIRE_FALSE(file.replace_iloc_data(77, 0, {1}).ok());
    // The refused calls have not changed any byte, not even the two of the first call that would
    // have fitted.
    REQUIRE(item_data(file, 5) == data);

    // Appending to an item read from the file keeps what it had.
    REQUIRE(file.append_iloc_data(5, {9, 9}).ok());
    data.push_back(9);
    data.push_back(9);
    REQUIRE(item_data(file, 5) == data);
  }

  SECTION("appending to an item whose stored data cannot be read fails") {
    hb::File g = simple_file();
    // The extent starts at 1 GiB, far behind the end of the file. As with other bad locations,
    // reading the file still succeeds.
    g.items[0].raw_extents = std::vector<std::pair<uint64_t, uint64_t>>{{1u << 30, 10}};
    OrviFile broken;
    REQUIRE(read(broken, hb::build(g)).ok());
    Error err = broken.append_iloc_data(1, {1, 2});
    REQUIRE(err.sub_error_code == orvi_suberror_End_of_data);
    // The failed append must not leave an item that consists of the two new bytes alone, which
    // would hide the loss of its stored data.
    REQUIRE_FALSE(broken.get_item_data_size(1));
  }

  SECTION("deleting an item removes its entries everywhere") {
    file.delete_item(9);
    REQUIRE(file.get_item_IDs() == std::vector<orvi_item_id>{5});
    REQUIRE(file.get_property_associations(9).empty());
    REQUIRE(file.get_property_associations(5).size() == 2);
    REQUIRE_FALSE(file.get_item_data_size(9));
    REQUIRE(file.get_iref_box()->get_references(9, fourcc("thmb")).empty());
    // This reference started at item 5, which still exists, but its sole target was item 9.
    REQUIRE(file.get_iref_box()->get_references(5, fourcc("cdsc")).empty());

    // The round trip shows that the remaining entries are still consistent in the written boxes.
    // Item 5 is the primary item, so the file stays complete without item 9.
    StreamWriter writer;
    REQUIRE(file.write(writer).ok());
    OrviFile again;
    REQUIRE(read(again, writer.get_data()).ok());
    REQUIRE(again.get_item_IDs() == std::vector<orvi_item_id>{5});
    REQUIRE(item_data(again, 5) == pattern(200, 1));
  }
}
