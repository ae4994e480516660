/*
 * Reads an HEIF file back into items with their properties, references and data, and turns the
 * data of coded items into plain streams. A bounds-checked reader takes the fields, and one
 * function splits a range into boxes at each level. The walk gathers item locations as it meets
 * them and copies the data once the boxes have been read. Within meta, iinf must come before iprp,
 * and ipco before ipma, because associations are applied while they are read. A failed check ends
 * in an exception.
 */
#include "support/heif_walker.h"

#include <algorithm>
#include <stdexcept>

namespace heif_walker {

namespace {

[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error("heif_walker: " + what);
}

// A bounded cursor over [begin, end) of a byte buffer.
struct Reader {
  const Bytes& b;
  size_t pos, end;
  // Reads a big-endian value; 0 bytes give 0, which suits iloc fields of size 0. Beyond 8 bytes
  // just the last 8 stay in the value, which does for skipping. pos must not be past end, or the
  // subtraction wraps around.
  uint64_t read(int bytes) {
    if (bytes < 0 || static_cast<size_t>(bytes) > end - pos) fail("read past the box");
    uint64_t v = 0;
    for (int i = 0; i < bytes; i++) v = (v << 8) | b[pos++];
    return v;
  }
  std::string fourcc() {
    if (end - pos < 4) fail("read past the box");
    std::string s(b.begin() + static_cast<long>(pos), b.begin() + static_cast<long>(pos + 4));
    pos += 4;
    return s;
  }
  bool done() const { return pos >= end; }
};

struct Box {
  std::string type;
  size_t payload, end;
};

std::vector<Box> children(const Bytes& b, size_t begin, size_t end) {
  std::vector<Box> out;
  Reader r{b, begin, end};
  while (!r.done()) {
    const size_t start = r.pos;
    uint64_t size = r.read(4);
    Box box;
    box.type = r.fourcc();
    // Size 1 means that a 64-bit size follows the type; size 0 means that the box runs to the end
    // of the range.
    if (size == 1) size = r.read(8);
    if (size == 0) size = end - start;
    // The size includes the header, so a smaller one is refused; this also makes each turn of the
    // loop move forward.
    if (size < r.pos - start || size > end - start) fail("box " + box.type + " of a bad size");
    box.payload = r.pos;
    box.end = start + static_cast<size_t>(size);
    out.push_back(box);
    r.pos = box.end;
  }
  return out;
}

struct Extent {
  uint64_t offset, length;
};
struct Location {
  int method = 0;
  uint64_t base = 0;
  std::vector<Extent> extents;
};

}  // namespace

// Gives the first property of that type, or null. The pointer is into the item's own list and
// lasts while that list is unchanged.
const Property* Item::property(const std::string& t) const {
  for (const Property& p : properties) {
    if (p.type == t) return &p;
  }
  return nullptr;
}

const Item* File::primary() const { return item(primary_item); }

const Item* File::item(uint32_t id) const {
  auto it = items.find(id);
  return it == items.end() ? nullptr : &it->second;
}

// Joins the targets of the matching references in file order, which for dimg is the order of the
// tiles or layers.
std::vector<uint32_t> File::referenced(uint32_t from, const std::string& type) const {
  std::vector<uint32_t> out;
  for (const Reference& r : references) {
    if (r.from == from && r.type == type) out.insert(out.end(), r.to.begin(), r.to.end());
  }
  return out;
}

Grid parse_grid(const Bytes& data) {
  Reader r{data, 0, data.size()};
  if (r.read(1) != 0) fail("grid version");
  // Bit 0 of the flags selects 32-bit output sizes. Rows and columns are stored less one, so the
  // bytes 1 and 2 mean 2 rows and 3 columns.
  const int size = (r.read(1) & 1) ? 4 : 2;
  Grid g;
  g.rows = static_cast<uint32_t>(r.read(1)) + 1;
  g.columns = static_cast<uint32_t>(r.read(1)) + 1;
  g.output_width = static_cast<uint32_t>(r.read(size));
  g.output_height = static_cast<uint32_t>(r.read(size));
  return g;
}

void ispe_size(const Item& item, uint32_t* width, uint32_t* height) {
  const Property* p = item.property("ispe");
  if (p == nullptr) fail("no ispe");
  Reader r{p->payload, 0, p->payload.size()};
  // The payload of this property starts with the version and flags of its full box.
  r.read(4);
  *width = static_cast<uint32_t>(r.read(4));
  *height = static_cast<uint32_t>(r.read(4));
}

File walk(const Bytes& b) {
  File f;
  std::map<uint32_t, Location> locations;
  std::vector<Property> ipco;
  size_t idat_begin = 0, idat_end = 0;

  for (const Box& top : children(b, 0, b.size())) {
    f.top_level_boxes.push_back(top.type);
    if (top.type == "ftyp") {
      Reader r{b, top.payload, top.end};
      f.major_brand = r.fourcc();
      r.read(4);
      while (!r.done()) f.compatible_brands.push_back(r.fourcc());
    }
    if (top.type != "meta") continue;
    // meta is a full box: its first 4 payload bytes are version and flags, not a child.
    for (const Box& m : children(b, top.payload + 4, top.end)) {
      Reader r{b, m.payload, m.end};
      if (m.type == "pitm") {
        const int version = static_cast<int>(r.read(1));
        r.read(3);
        f.primary_item = static_cast<uint32_t>(r.read(version == 0 ? 2 : 4));
      } else if (m.type == "iinf") {
        const int version = static_cast<int>(r.read(1));
        r.read(3);
        // The count is skipped, as the infe boxes are found by walking to the end of iinf.
        r.read(version == 0 ? 2 : 4);
        for (const Box& e : children(b, r.pos, m.end)) {
          if (e.type != "infe") continue;
          Reader er{b, e.payload, e.end};
          const int v = static_cast<int>(er.read(1));
          er.read(3);
          if (v < 2) fail("infe version below 2");
          Item item;
          item.id = static_cast<uint32_t>(er.read(v == 2 ? 2 : 4));
          er.read(2);  // protection index
          item.type = er.fourcc();
          f.items[item.id] = item;
        }
      } else if (m.type == "iloc") {
        const int version = static_cast<int>(r.read(1));
        r.read(3);
        // Four sizes of 4 bits each, from the top: offset, length, base, index. 0x4400 means
        // 4-byte offsets and lengths with no base or index. Version 0 has no index size, so those
        // bits are ignored there.
        const int sizes = static_cast<int>(r.read(2));
        const int offset_size = sizes >> 12, length_size = (sizes >> 8) & 15,
                  base_size = (sizes >> 4) & 15;
        const int index_size = version >= 1 ? sizes & 15 : 0;
        const uint64_t count = r.read(version < 2 ? 2 : 4);
        for (uint64_t i = 0; i < count; i++) {
          const auto id = static_cast<uint32_t>(r.read(version < 2 ? 2 : 4));
          Location loc;
          if (version >= 1) loc.method = static_cast<int>(r.read(2) & 15);
          r.read(2);  // data reference index
          loc.base = r.read(base_size);
          const uint64_t extents = r.read(2);
          for (uint64_t e = 0; e < extents; e++) {
            r.read(index_size);
            Extent ex;
            ex.offset = r.read(offset_size);
            ex.length = r.read(length_size);
            loc.extents.push_back(ex);
          }
          locations[id] = loc;
        }
      } else if (m.type == "iref") {
        const int version = static_cast<int>(r.read(1));
        r.read(3);
        for (const Box& ref : children(b, r.pos, m.end)) {
          Reader rr{b, ref.payload, ref.end};
          Reference reference;
          reference.type = ref.type;
          reference.from = static_cast<uint32_t>(rr.read(version == 0 ? 2 : 4));
          const uint64_t n = rr.read(2);
          for (uint64_t k = 0; k < n; k++) {
            reference.to.push_back(static_cast<uint32_t>(rr.read(version == 0 ? 2 : 4)));
          }
          f.references.push_back(reference);
        }
      } else if (m.type == "idat") {
        idat_begin = m.payload;
        idat_end = m.end;
      } else if (m.type == "iprp") {
        for (const Box& p : children(b, m.payload, m.end)) {
          if (p.type == "ipco") {
            for (const Box& prop : children(b, p.payload, p.end)) {
              Property pr;
              pr.type = prop.type;
              // The copy leaves out the box header but keeps the version and flags of full boxes.
              pr.payload.assign(b.begin() + static_cast<long>(prop.payload),
                                b.begin() + static_cast<long>(prop.end));
              ipco.push_back(pr);
            }
          } else if (p.type == "ipma") {
            Reader pr{b, p.payload, p.end};
            const int version = static_cast<int>(pr.read(1));
            const auto flags = static_cast<uint32_t>(pr.read(3));
            const uint64_t entries = pr.read(4);
            for (uint64_t e = 0; e < entries; e++) {
              const auto id = static_cast<uint32_t>(pr.read(version < 1 ? 2 : 4));
              const uint64_t n = pr.read(1);
              for (uint64_t k = 0; k < n; k++) {
                const uint64_t v = pr.read((flags & 1) ? 2 : 1);
                // The top bit is the essential flag and the rest the 1-based index: 0x83 is
                // property 3, essential. Index 0 stands for no property.
                const bool essential = (flags & 1) ? (v & 0x8000) : (v & 0x80);
                const size_t index = static_cast<size_t>((flags & 1) ? (v & 0x7fff) : (v & 0x7f));
                if (index == 0) continue;
                if (index > ipco.size()) fail("ipma index past ipco");
                // A copy, because items may share a property and still differ in whether it is
                // essential to them.
                Property prop = ipco[index - 1];
                prop.essential = essential;
                auto it = f.items.find(id);
                if (it == f.items.end()) fail("ipma names an unknown item");
                it->second.properties.push_back(prop);
              }
            }
          }
        }
      }
    }
  }

  // Data is copied last, because idat may stand after iloc in meta. Locations of ids that iinf
  // does not list are passed over.
  for (auto& [id, loc] : locations) {
    auto it = f.items.find(id);
    if (it == f.items.end()) continue;
    for (const Extent& e : loc.extents) {
      size_t begin = 0, limit = b.size();
      if (loc.method == 1) {
        begin = idat_begin;
        limit = idat_end;
      } else if (loc.method != 0) {
        fail("construction method " + std::to_string(loc.method));
      }
      // With the idat payload at 400, base 0 and offset 5, the data starts at 405; for method 0
      // the offset counts from the start of the file. A length of 0 takes everything up to the
      // limit.
      const uint64_t start = begin + loc.base + e.offset;
      uint64_t length = e.length == 0 ? limit - start : e.length;
      // Comparing the length with the room left avoids an overflow in start + length.
      if (start > limit || length > limit - start) fail("extent past the data");
      it->second.data.insert(it->second.data.end(), b.begin() + static_cast<long>(start),
                             b.begin() + static_cast<long>(start + length));
    }
  }
  return f;
}

// The parameter sets from hvcC come first, since the coded picture in the item data needs them.
// Both parts swap their length prefixes for start codes.
Bytes hevc_annexb(const Item& item) {
  const Property* c = item.property("hvcC");
  if (!c) fail("no hvcC");
  const Bytes& p = c->payload;
  Reader r{p, 0, p.size()};
  // Skips to the byte whose low two bits hold the length size less one: 3 means 4-byte lengths.
  // That size is for the item data; lengths inside hvcC take 2 bytes.
  r.read(21);
  const int length_size = static_cast<int>(r.read(1) & 3) + 1;
  const uint64_t arrays = r.read(1);
  Bytes out;
  auto put_unit = [&](size_t at, size_t n) {
    const uint8_t start_code[4] = {0, 0, 0, 1};
    out.insert(out.end(), start_code, start_code + 4);
    out.insert(out.end(), p.begin() + static_cast<long>(at), p.begin() + static_cast<long>(at + n));
  };
  for (uint64_t a = 0; a < arrays; a++) {
    r.read(1);
    const uint64_t n = r.read(2);
    for (uint64_t k = 0; k < n; k++) {
      const auto len = static_cast<size_t>(r.read(2));
      if (len > p.size() - r.pos) fail("hvcC NAL unit past the box");
      put_unit(r.pos, len);
      r.pos += len;
    }
  }
  Reader d{item.data, 0, item.data.size()};
  while (!d.done()) {
    const auto len = static_cast<size_t>(d.read(length_size));
    if (len > item.data.size() - d.pos) fail("NAL unit past the item data");
    const uint8_t start_code[4] = {0, 0, 0, 1};
    out.insert(out.end(), start_code, start_code + 4);
    out.insert(out.end(), item.data.begin() + static_cast<long>(d.pos),
               item.data.begin() + static_cast<long>(d.pos + len));
    d.pos += len;
  }
  return out;
}

Bytes av1_section5(const Item& item) {
  Bytes out(item.data.size() + 2);
  // 0x12 is OBU type 2 shifted left by 3, plus 2 for the has-size bit. A temporal unit in the
  // low-overhead format starts with this OBU, so it goes before the item data.
  out[0] = 0x12;  // temporal delimiter, obu_size 0
  out[1] = 0x00;
  std::copy(item.data.begin(), item.data.end(), out.begin() + 2);
  return out;
}

}  // namespace heif_walker
