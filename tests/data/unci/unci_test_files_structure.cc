// Structural test of the committed 'unci' test files, with the standard
// library alone: every box size and nesting, the item's properties, the
// extent of its data against the size that 'uncC' and 'ispe' imply, the
// meaning of each file name, and bytes worked out by hand for a few files.
//
// The size rules here are written again from the stored-layout rules, apart
// from the generator's, so that the two have to agree.

#include <catch2/catch_test_macros.hpp>
#include <catch2/generators/catch_generators.hpp>
#include <catch2/generators/catch_generators_range.hpp>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#ifndef UNCI_TEST_DATA_DIR
#error "UNCI_TEST_DATA_DIR must name the folder of the test files"
#endif

namespace {

using Bytes = std::vector<uint8_t>;

std::filesystem::path data_dir() { return UNCI_TEST_DATA_DIR; }

Bytes read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  REQUIRE(in.good());
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool starts_with(const std::string& s, const std::string& prefix) {
  return s.rfind(prefix, 0) == 0;
}
bool contains(const std::string& s, const std::string& part) {
  return s.find(part) != std::string::npos;
}

std::vector<std::string> test_file_names() {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(data_dir())) {
    std::string name = entry.path().filename().string();
    if (entry.path().extension() != ".heif") continue;
    if (starts_with(name, "uncompressed_") || starts_with(name, "rgb_generic_compressed_")) {
      names.push_back(name);
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

uint64_t roundup(uint64_t n, uint64_t a) { return (a == 0 || n % a == 0) ? n : (n / a + 1) * a; }
uint64_t ceil8(uint64_t bits) { return (bits + 7) / 8; }

// A bounded big-endian reader; reading past its end fails the test.
class Reader {
 public:
  Reader(const Bytes& d, size_t begin, size_t end) : m_d(d), m_pos(begin), m_end(end) {}

  uint64_t uint(int bits) {
    REQUIRE(m_pos + bits / 8 <= m_end);
    uint64_t v = 0;
    for (int i = 0; i < bits / 8; i++) v = (v << 8) | m_d[m_pos++];
    return v;
  }
  uint8_t u8() { return static_cast<uint8_t>(uint(8)); }
  uint16_t u16() { return static_cast<uint16_t>(uint(16)); }
  uint32_t u32() { return static_cast<uint32_t>(uint(32)); }
  std::string fourcc() {
    uint32_t v = u32();
    return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
  }
  std::string cstring() {
    std::string s;
    for (;;) {
      char c = static_cast<char>(u8());
      if (c == 0) return s;
      s += c;
    }
  }
  size_t pos() const { return m_pos; }
  size_t left() const { return m_end - m_pos; }

 private:
  const Bytes& m_d;
  size_t m_pos, m_end;
};

struct Box {
  std::string type;
  size_t start, body, end;  // header start, body start (after the header), end
};

// The boxes of [begin, end), which must cover it exactly.
std::vector<Box> children(const Bytes& d, size_t begin, size_t end) {
  std::vector<Box> boxes;
  size_t pos = begin;
  while (pos < end) {
    Reader r(d, pos, end);
    uint32_t size = r.u32();
    std::string type = r.fourcc();
    INFO("box '" << type << "' at " << pos);
    REQUIRE(size >= 8);  // neither 64-bit sizes nor to-the-end boxes in these files
    REQUIRE(size <= end - pos);
    boxes.push_back({type, pos, pos + 8, pos + size});
    pos += size;
  }
  REQUIRE(pos == end);
  return boxes;
}

const Box& only(const std::vector<Box>& boxes, const std::string& type) {
  INFO("box '" << type << "'");
  REQUIRE(std::count_if(boxes.begin(), boxes.end(), [&](const Box& b) { return b.type == type; }) ==
          1);
  return *std::find_if(boxes.begin(), boxes.end(), [&](const Box& b) { return b.type == type; });
}

// Reads a full-box header and returns the version; the flags must be 0.
int full_box_version(Reader& r) {
  uint32_t v = r.u32();
  REQUIRE((v & 0xFFFFFF) == 0);
  return static_cast<int>(v >> 24);
}

// ---------------------------------------------------------------------------
// The item's properties

struct UncComponent {
  uint16_t index, bit_depth;
  uint8_t format, align;
};

struct UncC {
  int version = 0;
  std::string profile;
  std::vector<UncComponent> components;
  uint8_t sampling = 0, interleave = 1, block_size = 0, flags = 0;
  uint32_t pixel_size = 0, row_align = 0, tile_align = 0, tile_cols = 1, tile_rows = 1;
};

struct Unit {
  uint64_t offset, size;
};

struct Item {
  uint32_t width = 0, height = 0;
  std::optional<std::vector<uint16_t>> cmpd;
  std::optional<UncC> uncC;
  std::optional<std::string> compression;
  uint8_t entity_type = 0;
  std::optional<std::vector<Unit>> units;
  size_t extent_offset = 0, extent_length = 0;

  // Component types in 'uncC' order.
  std::vector<uint16_t> types() const {
    if (uncC->version == 1) {
      if (uncC->profile == "rgb3") return {4, 5, 6};
      if (uncC->profile == "rgba") return {4, 5, 6, 7};
      return {7, 6, 5, 4};  // abgr
    }
    std::vector<uint16_t> t;
    for (const auto& c : uncC->components) t.push_back((*cmpd)[c.index]);
    return t;
  }
  std::vector<UncComponent> components() const {
    if (uncC->version == 0) return uncC->components;
    return std::vector<UncComponent>(types().size(), UncComponent{0, 8, 0, 0});
  }
  uint32_t tiles() const { return uncC->tile_cols * uncC->tile_rows; }
};

UncC parse_uncC(Reader& r) {
  UncC u;
  u.version = full_box_version(r);
  u.profile = r.fourcc();
  if (u.version == 1) {
    REQUIRE((u.profile == "rgb3" || u.profile == "rgba" || u.profile == "abgr"));
    REQUIRE(r.left() == 0);
    return u;
  }
  REQUIRE(u.version == 0);
  uint32_t n = r.u32();
  REQUIRE(r.left() == 5ull * n + 24);
  for (uint32_t i = 0; i < n; i++) {
    UncComponent c;
    c.index = r.u16();
    c.bit_depth = static_cast<uint16_t>(r.u8() + 1);
    c.format = r.u8();
    c.align = r.u8();
    u.components.push_back(c);
  }
  u.sampling = r.u8();
  u.interleave = r.u8();
  u.block_size = r.u8();
  u.flags = r.u8();
  u.pixel_size = r.u32();
  u.row_align = r.u32();
  u.tile_align = r.u32();
  u.tile_cols = r.u32() + 1;
  u.tile_rows = r.u32() + 1;
  return u;
}

std::vector<Unit> parse_icef(Reader& r) {
  REQUIRE(full_box_version(r) == 0);
  uint8_t codes = r.u8();
  int offset_code = codes >> 5, size_code = (codes >> 2) & 7;
  REQUIRE((codes & 3) == 0);
  REQUIRE(offset_code <= 4);
  REQUIRE(size_code <= 4);
  const int offset_bits[] = {0, 16, 24, 32, 64};
  const int size_bits[] = {8, 16, 24, 32, 64};
  uint32_t n = r.u32();
  REQUIRE(r.left() == uint64_t(n) * (offset_bits[offset_code] + size_bits[size_code]) / 8);
  std::vector<Unit> units;
  uint64_t implicit = 0;
  for (uint32_t i = 0; i < n; i++) {
    uint64_t offset = offset_code ? r.uint(offset_bits[offset_code]) : implicit;
    uint64_t size = r.uint(size_bits[size_code]);
    REQUIRE(size > 0);
    units.push_back({offset, size});
    implicit += size;
  }
  return units;
}

// Walks the whole file and returns the one image item.
Item parse_file(const Bytes& d) {
  auto top = children(d, 0, d.size());
  REQUIRE(top.size() == 3);
  REQUIRE(top[0].type == "ftyp");
  REQUIRE(top[1].type == "meta");
  REQUIRE(top[2].type == "mdat");

  Reader ftyp(d, top[0].body, top[0].end);
  REQUIRE(ftyp.fourcc() == "mif1");
  ftyp.u32();
  bool mif1 = false;
  while (ftyp.left()) mif1 |= ftyp.fourcc() == "mif1";
  REQUIRE(mif1);

  Reader meta(d, top[1].body, top[1].end);
  REQUIRE(full_box_version(meta) == 0);
  auto boxes = children(d, meta.pos(), top[1].end);
  REQUIRE(boxes.size() == 5);
  REQUIRE(boxes[0].type == "hdlr");

  Reader hdlr(d, boxes[0].body, boxes[0].end);
  REQUIRE(full_box_version(hdlr) == 0);
  REQUIRE(hdlr.u32() == 0);
  REQUIRE(hdlr.fourcc() == "pict");
  for (int i = 0; i < 3; i++) REQUIRE(hdlr.u32() == 0);
  hdlr.cstring();
  REQUIRE(hdlr.left() == 0);

  const Box& pitm_box = only(boxes, "pitm");
  Reader pitm(d, pitm_box.body, pitm_box.end);
  REQUIRE(full_box_version(pitm) == 0);
  uint16_t item_id = pitm.u16();
  REQUIRE(pitm.left() == 0);

  const Box& iinf_box = only(boxes, "iinf");
  Reader iinf(d, iinf_box.body, iinf_box.end);
  REQUIRE(full_box_version(iinf) == 0);
  REQUIRE(iinf.u16() == 1);
  auto infes = children(d, iinf.pos(), iinf_box.end);
  REQUIRE(infes.size() == 1);
  REQUIRE(infes[0].type == "infe");
  Reader infe(d, infes[0].body, infes[0].end);
  REQUIRE(full_box_version(infe) == 2);
  REQUIRE(infe.u16() == item_id);
  REQUIRE(infe.u16() == 0);
  REQUIRE(infe.fourcc() == "unci");
  infe.cstring();
  REQUIRE(infe.left() == 0);

  Item item;
  const Box& iloc_box = only(boxes, "iloc");
  Reader iloc(d, iloc_box.body, iloc_box.end);
  REQUIRE(full_box_version(iloc) == 0);
  uint8_t sizes = iloc.u8();
  int offset_size = sizes >> 4, length_size = sizes & 15, base_offset_size = iloc.u8() >> 4;
  REQUIRE((offset_size == 4 || offset_size == 8));
  REQUIRE((length_size == 4 || length_size == 8));
  REQUIRE(iloc.u16() == 1);
  REQUIRE(iloc.u16() == item_id);
  REQUIRE(iloc.u16() == 0);  // this file
  uint64_t base = base_offset_size ? iloc.uint(8 * base_offset_size) : 0;
  REQUIRE(iloc.u16() == 1);
  item.extent_offset = base + iloc.uint(8 * offset_size);
  item.extent_length = iloc.uint(8 * length_size);
  REQUIRE(iloc.left() == 0);
  // The extent is the whole of mdat's body.
  REQUIRE(item.extent_offset == top[2].body);
  REQUIRE(item.extent_length == top[2].end - top[2].body);

  const Box& iprp = only(boxes, "iprp");
  auto iprp_children = children(d, iprp.body, iprp.end);
  REQUIRE(iprp_children.size() == 2);
  REQUIRE(iprp_children[0].type == "ipco");
  REQUIRE(iprp_children[1].type == "ipma");
  auto props = children(d, iprp_children[0].body, iprp_children[0].end);

  Reader ipma(d, iprp_children[1].body, iprp_children[1].end);
  REQUIRE(full_box_version(ipma) == 0);
  REQUIRE(ipma.u32() == 1);
  REQUIRE(ipma.u16() == item_id);
  uint8_t count = ipma.u8();
  REQUIRE(count == props.size());
  std::vector<bool> used(props.size());
  for (uint8_t i = 0; i < count; i++) {
    uint8_t a = ipma.u8();
    size_t index = a & 0x7F;
    REQUIRE(index >= 1);
    REQUIRE(index <= props.size());
    REQUIRE_FALSE(used[index - 1]);
    used[index - 1] = true;
    const Box& p = props[index - 1];
    INFO("property '" << p.type << "'");
    REQUIRE((a & 0x80) != 0);  // all of them essential
    Reader r(d, p.body, p.end);
    if (p.type == "ispe") {
      REQUIRE(full_box_version(r) == 0);
      item.width = r.u32();
      item.height = r.u32();
    } else if (p.type == "cmpd") {
      uint32_t n = r.u32();
      REQUIRE(r.left() == 2ull * n);  // no user-defined types with URIs here
      std::vector<uint16_t> types;
      for (uint32_t k = 0; k < n; k++) types.push_back(r.u16());
      item.cmpd = types;
    } else if (p.type == "uncC") {
      item.uncC = parse_uncC(r);
    } else if (p.type == "cmpC") {
      REQUIRE(full_box_version(r) == 0);
      item.compression = r.fourcc();
      item.entity_type = r.u8();
    } else if (p.type == "icef") {
      item.units = parse_icef(r);
    } else {
      FAIL("unexpected property");
    }
    REQUIRE(r.left() == 0);
  }
  REQUIRE(ipma.left() == 0);

  REQUIRE(item.width > 0);
  REQUIRE(item.height > 0);
  REQUIRE(item.uncC.has_value());
  if (item.uncC->version == 0) REQUIRE(item.cmpd.has_value());
  return item;
}

// ---------------------------------------------------------------------------
// Sizes implied by 'uncC' and 'ispe'

bool is_chroma(uint16_t type) { return type == 2 || type == 3; }

struct LayoutSize {
  uint64_t bytes = 0;
  bool row_padding = false;   // row alignment adds bytes
  bool tile_padding = false;  // tile alignment adds bytes
};

LayoutSize layout_size(const Item& item) {
  const UncC& u = *item.uncC;
  auto comps = item.components();
  auto types = item.types();
  uint64_t tw = item.width / u.tile_cols, th = item.height / u.tile_rows;
  LayoutSize out;

  auto slot_bits = [&](const UncComponent& c) -> uint64_t {
    return c.align ? roundup(ceil8(c.bit_depth), c.align) * 8 : c.bit_depth;
  };
  auto aligned_row = [&](uint64_t bytes) {
    uint64_t a = roundup(bytes, u.row_align);
    out.row_padding |= a != bytes;
    return a;
  };
  auto aligned_tile = [&](uint64_t bytes) {
    uint64_t a = roundup(bytes, u.tile_align);
    out.tile_padding |= a != bytes;
    return a;
  };
  auto plane_width = [&](size_t k) {
    return is_chroma(types[k]) && (u.sampling == 1 || u.sampling == 2) ? tw / 2 : tw;
  };
  auto plane_height = [&](size_t k) {
    return is_chroma(types[k]) && u.sampling == 2 ? th / 2 : th;
  };

  uint64_t tile = 0;
  switch (u.interleave) {
    case 0:
      for (size_t k = 0; k < comps.size(); k++) {
        tile += aligned_row(ceil8(slot_bits(comps[k]) * plane_width(k))) * plane_height(k);
      }
      break;
    case 1: {
      uint64_t pixel = 0;
      for (const auto& c : comps) pixel += slot_bits(c);
      // Pixels of aligned slots alone, or of packed slots alone.
      auto aligned = std::count_if(comps.begin(), comps.end(),
                                   [](const UncComponent& c) { return c.align != 0; });
      REQUIRE((aligned == 0 || aligned == static_cast<long>(comps.size())));
      if (u.pixel_size) {
        REQUIRE(ceil8(pixel) <= u.pixel_size);
        pixel = 8ull * u.pixel_size;
      }
      tile = aligned_row(ceil8(pixel * tw)) * th;
      break;
    }
    case 2:
      for (size_t k = 0; k < comps.size(); k++) {
        uint64_t bits = is_chroma(types[k]) ? comps[k].bit_depth : slot_bits(comps[k]);
        tile += ceil8(bits * plane_width(k)) * plane_height(k);
      }
      break;
    case 3: {
      uint64_t row = 0;
      for (const auto& c : comps) row += aligned_row(ceil8(slot_bits(c) * tw));
      tile = row * th;
      break;
    }
    case 4:
      for (const auto& c : comps) {
        out.bytes += aligned_tile(aligned_row(ceil8(slot_bits(c) * tw)) * th) * item.tiles();
      }
      return out;
    default:
      FAIL("interleave mode " << int(u.interleave));
  }
  out.bytes = aligned_tile(tile) * item.tiles();
  return out;
}

// ---------------------------------------------------------------------------
// File names

struct NamedComponent {
  uint16_t type, bit_depth;
  bool padding_bit;  // "+1"
};

std::vector<NamedComponent> components_of_name(const std::string& word) {
  const std::map<char, uint16_t> types = {{'M', 0}, {'Y', 1}, {'U', 2}, {'V', 3}, {'R', 4},
                                          {'G', 5}, {'B', 6}, {'A', 7}, {'x', 12}};
  std::vector<NamedComponent> out;
  size_t i = 0;
  while (i < word.size()) {
    INFO("component word " << word);
    REQUIRE(types.count(word[i]) == 1);
    NamedComponent c{types.at(word[i++]), 8, false};
    if (i < word.size() && isdigit(static_cast<unsigned char>(word[i]))) {
      c.bit_depth = 0;
      while (i < word.size() && isdigit(static_cast<unsigned char>(word[i]))) {
        c.bit_depth = static_cast<uint16_t>(c.bit_depth * 10 + (word[i++] - '0'));
      }
    }
    if (word.compare(i, 2, "+1") == 0) {
      c.padding_bit = true;
      i += 2;
    }
    out.push_back(c);
  }
  return out;
}

void require_name_matches(const std::string& name, const Item& item) {
  const UncC& u = *item.uncC;
  // "tile_deflate" compresses tile by tile, so it has tiles too.
  bool tiled = contains(name, "_tiled") || contains(name, "_tile_");
  REQUIRE((item.tiles() > 1) == tiled);
  REQUIRE(u.block_size == 0);

  auto types = item.types();
  bool has_alpha = std::find(types.begin(), types.end(), 7) != types.end();
  REQUIRE(has_alpha == contains(name, "A"));

  if (starts_with(name, "rgb_generic_compressed_")) {
    REQUIRE(item.width == 128);
    REQUIRE(item.height == 72);
    REQUIRE(types == std::vector<uint16_t>{4, 5, 6});
    REQUIRE(item.compression.has_value());
    std::string word = name.substr(std::string("rgb_generic_compressed_").size());
    std::string expected_type = contains(word, "zlib")     ? "zlib"
                                : contains(word, "brotli") ? "brot"
                                                           : "defl";
    REQUIRE(*item.compression == expected_type);
    if (contains(word, "tile_")) {
      REQUIRE(item.entity_type == 2);
      REQUIRE(item.units.has_value());
      REQUIRE(item.units->size() == item.tiles());
      REQUIRE(item.tiles() > 1);
    } else if (contains(word, "rows")) {
      REQUIRE(item.units.has_value());
      REQUIRE(item.units->size() == item.height);
    } else {
      REQUIRE_FALSE(item.units.has_value());
    }
    return;
  }

  REQUIRE_FALSE(item.compression.has_value());
  const std::map<std::string, uint8_t> modes = {
      {"comp", 0}, {"pix", 1}, {"mix", 2}, {"row", 3}, {"tile", 4}};
  std::string rest = name.substr(std::string("uncompressed_").size());
  std::string mode = rest.substr(0, rest.find('_'));
  REQUIRE(modes.count(mode) == 1);
  REQUIRE(u.interleave == modes.at(mode));

  rest = rest.substr(mode.size() + 1);
  std::string word = rest.substr(0, std::min(rest.find('_'), rest.find('.')));
  uint8_t sampling = contains(name, "_420") ? 2 : contains(name, "_422") ? 1 : 0;
  REQUIRE(u.sampling == sampling);
  REQUIRE(item.width == (sampling ? 32u : 30u));
  REQUIRE(item.height == 20);

  // The components in their stored order, with their depths; a "+1" is a
  // padding bit in the component's slot or a one-bit padded component after it.
  auto named = components_of_name(word);
  auto comps = item.components();
  size_t k = 0;
  for (const auto& c : named) {
    REQUIRE(k < comps.size());
    REQUIRE(types[k] == c.type);
    REQUIRE(comps[k].bit_depth == c.bit_depth);
    uint64_t slot = comps[k].align ? comps[k].align * 8ull : comps[k].bit_depth;
    k++;
    if (!c.padding_bit) {
      REQUIRE(slot == c.bit_depth);
      continue;
    }
    if (slot == c.bit_depth + 1u) continue;
    REQUIRE(k < comps.size());
    REQUIRE(types[k] == 12);
    REQUIRE(comps[k].bit_depth == 1);
    k++;
  }
  REQUIRE(k == comps.size());

  if (contains(name, "_bsz0_psz")) {
    uint32_t psz = std::stoul(name.substr(name.find("_psz") + 4));
    REQUIRE(u.pixel_size == psz);
  } else {
    REQUIRE(u.pixel_size == 0);
  }
  LayoutSize size = layout_size(item);
  if (contains(name, "_row_tile_align")) {
    REQUIRE(size.row_padding);
    REQUIRE(size.tile_padding);
  } else {
    REQUIRE(u.row_align == 0);
    REQUIRE(u.tile_align == 0);
  }
}

// The item's data: the bytes that 'iloc' points to.
Bytes item_data(const std::string& name) {
  Bytes d = read_file(data_dir() / name);
  Item item = parse_file(d);
  return Bytes(d.begin() + item.extent_offset, d.begin() + item.extent_offset + item.extent_length);
}

}  // namespace

TEST_CASE("unci test files are well-formed and their data has the size of their layout") {
  std::string name = GENERATE_COPY(from_range(test_file_names()));
  INFO("file name: " << name);
  Bytes d = read_file(data_dir() / name);
  Item item = parse_file(d);
  const UncC& u = *item.uncC;

  for (const auto& c : u.components) {
    REQUIRE(c.index < item.cmpd->size());
    REQUIRE(c.bit_depth >= 1);
    REQUIRE(c.bit_depth <= 16);
    REQUIRE(c.format == 0);
    REQUIRE(c.align <= 2);
    if (c.align) REQUIRE(c.align * 8u >= c.bit_depth);
  }
  REQUIRE((u.flags & ~0x08) == 0);  // pad_unknown alone
  REQUIRE(item.width % u.tile_cols == 0);
  REQUIRE(item.height % u.tile_rows == 0);

  LayoutSize size = layout_size(item);
  if (!item.compression) {
    REQUIRE(item.extent_length == size.bytes);
    return;
  }
  REQUIRE(size.bytes > item.extent_length);  // the pictures compress
  if (item.units) {
    // The units cover the extent, without gaps or overlaps.
    auto units = *item.units;
    std::sort(units.begin(), units.end(),
              [](const Unit& a, const Unit& b) { return a.offset < b.offset; });
    uint64_t next = 0;
    for (const auto& unit : units) {
      REQUIRE(unit.offset == next);
      next += unit.size;
    }
    REQUIRE(next == item.extent_length);
  }
}

TEST_CASE("unci test file names describe their stored layout") {
  std::string name = GENERATE_COPY(from_range(test_file_names()));
  INFO("file name: " << name);
  Bytes d = read_file(data_dir() / name);
  require_name_matches(name, parse_file(d));
}

TEST_CASE("unci test files hold the bytes worked out by hand") {
  struct Expected {
    const char* file;
    size_t offset;  // in the item's data
    Bytes bytes;
  };
  const Expected cases[] = {
      // Red R of 127 in four 7-bit samples, green R of 0 in two, six 1-bits
      // up to the byte boundary: the first tile row of the R plane.
      {"uncompressed_comp_R7G7B7_tiled.heif", 0, {0xFF, 0xFF, 0xFF, 0xF0, 0x00, 0x3F}},
      // A red pixel: R 1111111, G 0000000, padding bit 1, B 0000000, then the
      // next pixel's R.
      {"uncompressed_pix_R7G7+1B7_tiled.heif", 0, {0xFE, 0x02, 0x03}},
      // Each 7-bit value after a padding 1-bit in its byte.
      {"uncompressed_pix_R7+1G7+1B7+1_tiled.heif", 0, {0xFF, 0x80, 0x80}},
      // 5-6-5 red, green (0, 31, 0) at pixel 4, blue at pixel 8.
      {"uncompressed_pix_R5G6B5_tiled.heif", 0, {0xF8, 0x00}},
      {"uncompressed_pix_R5G6B5_tiled.heif", 8, {0x03, 0xE0}},
      {"uncompressed_pix_R5G6B5_tiled.heif", 16, {0x00, 0x1F}},
      // Mixed VUY 4:2:0: the Cr, Cb pairs come first (red: 254, 84), the Y
      // plane after 16 x 10 pairs.
      {"uncompressed_mix_VUY_420.heif", 0, {0xFE, 0x54, 0xFE, 0x54, 0x49, 0x55}},
      {"uncompressed_mix_VUY_420.heif", 320, {0x4C, 0x4C, 0x4C, 0x4C, 0x4B}},
      // Mixed YUV 4:2:0: the Y plane (32 x 20), then the Cb, Cr pairs.
      {"uncompressed_mix_YUV_420.heif", 0, {0x4C, 0x4C, 0x4C, 0x4C, 0x4B}},
      {"uncompressed_mix_YUV_420.heif", 640, {0x54, 0xFE, 0x54, 0xFE, 0x55, 0x49}},
      // Mixed YVU 4:2:2: pairs Cr, Cb after the Y plane.
      {"uncompressed_mix_YVU_422.heif", 640, {0xFE, 0x54}},
      // 16-bit planes, big-endian: red Y, Cb and Cr of 4:2:0.
      {"uncompressed_comp_Y16U16V16_420.heif", 0, {0x4C, 0x8A}},
      {"uncompressed_comp_Y16U16V16_420.heif", 1280, {0x54, 0xBC}},
      {"uncompressed_comp_Y16U16V16_420.heif", 1600, {0xFF, 0xBD}},
      // Pixel size 5: R, G, B and two padding bytes.
      {"uncompressed_pix_R8G8B8_bsz0_psz5_tiled.heif", 0, {0xFF, 0x00, 0x00, 0xFF, 0xFF, 0xFF}},
      {"uncompressed_pix_R8G8B8A8_bsz0_psz10_tiled.heif",
       0,
       {0xFF, 0x00, 0x00, 0x60, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00}},
      // A 30-byte tile row aligned to 32; a 320-byte tile aligned to 384.
      {"uncompressed_pix_RGB_tiled_row_tile_align.heif", 27, {0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"uncompressed_pix_RGB_tiled_row_tile_align.heif", 318, {0xFF, 0xFF, 0xFF, 0xFF}},
      {"uncompressed_pix_RGB_tiled_row_tile_align.heif", 384, {0x00, 0x00, 0xFF}},
      // Tile-component: 10-byte rows aligned to 12, tile-planes of 120 bytes
      // aligned to 192; the G block begins after six R tile-planes.
      {"uncompressed_tile_RGB_tiled_row_tile_align.heif",
       0,
       {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF}},
      {"uncompressed_tile_RGB_tiled_row_tile_align.heif",
       1152,
       {0x00, 0x00, 0x00, 0x00, 0x80, 0x80, 0x80, 0x80, 0x00, 0x00}},
      // The padded component of RGxB takes a plane of its own.
      {"uncompressed_comp_RGxB.heif", 1200, {0x5B, 0x5B}},
      {"uncompressed_comp_RGxB.heif", 1800, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF}},
      // Row interleave, 16 bits: the B row (blue from pixel 8), then the R row.
      {"uncompressed_row_B16R16G16.heif", 14, {0x00, 0x00, 0xFF, 0xFF}},
      {"uncompressed_row_B16R16G16.heif", 60, {0xFF, 0xFF}},
      // The alpha ramp, and the short 'abgr' form with alpha first.
      {"uncompressed_comp_ABGR.heif", 0, {0x60, 0x61}},
      {"uncompressed_comp_ABGR.heif", 30, {0x62}},
      {"uncompressed_pix_ABGR.heif", 0, {0x60, 0x00, 0x00, 0xFF, 0x61}},
      // Monochrome: the red components of the first tile row of six.
      {"uncompressed_tile_M_tiled.heif", 0, {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0xFF}},
  };
  for (const auto& c : cases) {
    INFO("file name: " << c.file << ", offset " << c.offset);
    Bytes data = item_data(c.file);
    REQUIRE(c.offset + c.bytes.size() <= data.size());
    REQUIRE(Bytes(data.begin() + c.offset, data.begin() + c.offset + c.bytes.size()) == c.bytes);
  }
}

TEST_CASE("unci test files hold the boxes worked out by hand") {
  // clang-format off
  const Bytes ftyp = {0, 0, 0, 0x14, 'f', 't', 'y', 'p', 'm', 'i', 'f', '1', 0, 0, 0, 0,
                      'm', 'i', 'f', '1'};
  // R5G6B5 in pixel interleave, 3 x 4 tiles, no padding anywhere.
  const Bytes uncC_565 = {
      0, 0, 0, 0x3B, 'u', 'n', 'c', 'C', 0, 0, 0, 0,
      0, 0, 0, 0,  0, 0, 0, 3,
      0, 0, 4, 0, 0,  0, 1, 5, 0, 0,  0, 2, 4, 0, 0,
      0, 1, 0, 0,
      0, 0, 0, 0,  0, 0, 0, 0,  0, 0, 0, 0,  0, 0, 0, 2,  0, 0, 0, 3};
  // 7-bit components in one-byte slots, component interleave, 5 x 2 tiles,
  // pad_unknown set.
  const Bytes uncC_7plus1 = {
      0, 0, 0, 0x3B, 'u', 'n', 'c', 'C', 0, 0, 0, 0,
      0, 0, 0, 0,  0, 0, 0, 3,
      0, 0, 6, 0, 1,  0, 1, 6, 0, 1,  0, 2, 6, 0, 1,
      0, 0, 0, 0x08,
      0, 0, 0, 0,  0, 0, 0, 0,  0, 0, 0, 0,  0, 0, 0, 4,  0, 0, 0, 1};
  // VUY pointing into a Y, Cb, Cr 'cmpd'.
  const Bytes cmpd_vuy = {0, 0, 0, 0x12, 'c', 'm', 'p', 'd', 0, 0, 0, 3, 0, 1, 0, 2, 0, 3};
  const Bytes uncC_vuy_components = {0, 2, 7, 0, 0,  0, 1, 7, 0, 0,  0, 0, 7, 0, 0,  2, 2};
  // clang-format on

  auto find = [](const Bytes& d, const Bytes& part) {
    return std::search(d.begin(), d.end(), part.begin(), part.end()) != d.end();
  };
  for (const auto& name : test_file_names()) {
    INFO("file name: " << name);
    Bytes d = read_file(data_dir() / name);
    REQUIRE(Bytes(d.begin(), d.begin() + ftyp.size()) == ftyp);
  }
  REQUIRE(find(read_file(data_dir() / "uncompressed_pix_R5G6B5_tiled.heif"), uncC_565));
  REQUIRE(find(read_file(data_dir() / "uncompressed_comp_R7+1G7+1B7+1_tiled.heif"), uncC_7plus1));
  Bytes vuy = read_file(data_dir() / "uncompressed_mix_VUY_420.heif");
  REQUIRE(find(vuy, cmpd_vuy));
  REQUIRE(find(vuy, uncC_vuy_components));
}
