#include "support/heif_walker.h"

#include <map>

namespace heif_walker {

namespace {

struct Reader {
  const Bytes& data;
  size_t pos;
  size_t end;
  bool ok = true;

  uint64_t get(int bytes) {
    uint64_t v = 0;
    if (bytes < 0 || end - pos < static_cast<size_t>(bytes)) {
      ok = false;
      pos = end;
      return 0;
    }
    for (int i = 0; i < bytes; i++) v = (v << 8) | data[pos++];
    return v;
  }
};

struct Box {
  std::string type;
  size_t body;  // offset of the body
  size_t end;
};

// The boxes in [pos, end).
std::vector<Box> boxes(const Bytes& data, size_t pos, size_t end) {
  std::vector<Box> out;
  while (end - pos >= 8) {
    Reader r{data, pos, end};
    uint64_t size = r.get(4);
    std::string type(data.begin() + static_cast<long>(pos + 4),
                     data.begin() + static_cast<long>(pos + 8));
    r.pos = pos + 8;
    if (size == 1) size = r.get(8);
    if (size == 0) size = end - pos;
    if (size < r.pos - pos || size > end - pos) break;
    out.push_back({type, r.pos, pos + static_cast<size_t>(size)});
    pos += static_cast<size_t>(size);
  }
  return out;
}

const Box* find(const std::vector<Box>& list, const std::string& type) {
  for (const auto& b : list) {
    if (b.type == type) return &b;
  }
  return nullptr;
}

}  // namespace

bool read_primary_item(const Bytes& file, PrimaryItem* out, std::string* why) {
  auto top = boxes(file, 0, file.size());
  const Box* meta = find(top, "meta");
  if (!meta) return *why = "no meta box", false;
  auto children = boxes(file, meta->body + 4, meta->end);

  const Box* pitm = find(children, "pitm");
  const Box* iloc = find(children, "iloc");
  const Box* iprp = find(children, "iprp");
  if (!pitm || !iloc || !iprp) return *why = "no pitm, iloc or iprp", false;

  Reader p{file, pitm->body, pitm->end};
  const int pitm_version = static_cast<int>(p.get(1));
  p.get(3);
  out->id = static_cast<uint32_t>(p.get(pitm_version == 0 ? 2 : 4));

  // iloc: the extents of the primary item.
  Reader r{file, iloc->body, iloc->end};
  const int version = static_cast<int>(r.get(1));
  r.get(3);
  const int sizes = static_cast<int>(r.get(2));
  const int offset_size = sizes >> 12, length_size = (sizes >> 8) & 15;
  const int base_offset_size = (sizes >> 4) & 15, index_size = version ? sizes & 15 : 0;
  if (version > 2) return *why = "iloc version " + std::to_string(version), false;
  const uint64_t count = r.get(version < 2 ? 2 : 4);
  for (uint64_t i = 0; i < count && r.ok; i++) {
    const uint64_t id = r.get(version < 2 ? 2 : 4);
    int method = 0;
    if (version >= 1) method = static_cast<int>(r.get(2) & 15);
    r.get(2);  // data_reference_index
    const uint64_t base = r.get(base_offset_size);
    const uint64_t extents = r.get(2);
    for (uint64_t e = 0; e < extents && r.ok; e++) {
      r.get(index_size);
      const uint64_t offset = r.get(offset_size);
      const uint64_t length = r.get(length_size);
      if (id != out->id) continue;
      if (method != 0) return *why = "construction method " + std::to_string(method), false;
      if (base + offset > file.size() || length > file.size() - base - offset) {
        return *why = "extent outside the file", false;
      }
      out->data.insert(out->data.end(), file.begin() + static_cast<long>(base + offset),
                       file.begin() + static_cast<long>(base + offset + length));
    }
  }
  if (!r.ok) return *why = "iloc cut short", false;

  // ipco and ipma: the primary item's properties.
  auto iprp_children = boxes(file, iprp->body, iprp->end);
  const Box* ipco = find(iprp_children, "ipco");
  const Box* ipma = find(iprp_children, "ipma");
  if (!ipco || !ipma) return *why = "no ipco or ipma", false;
  auto properties = boxes(file, ipco->body, ipco->end);
  Reader m{file, ipma->body, ipma->end};
  const int ipma_version = static_cast<int>(m.get(1));
  const int flags = static_cast<int>(m.get(3));
  const uint64_t entries = m.get(4);
  for (uint64_t i = 0; i < entries && m.ok; i++) {
    const uint64_t id = m.get(ipma_version < 1 ? 2 : 4);
    const uint64_t n = m.get(1);
    for (uint64_t a = 0; a < n && m.ok; a++) {
      const uint64_t index = (flags & 1) ? (m.get(2) & 0x7FFF) : (m.get(1) & 0x7F);
      if (id != out->id || index == 0 || index > properties.size()) continue;
      const Box& b = properties[index - 1];
      out->properties.emplace_back(b.type, Bytes(file.begin() + static_cast<long>(b.body),
                                                 file.begin() + static_cast<long>(b.end)));
    }
  }
  if (!m.ok) return *why = "ipma cut short", false;
  return true;
}

Bytes property_body(const PrimaryItem& item, const std::string& type) {
  for (const auto& [t, body] : item.properties) {
    if (t == type) return body;
  }
  return {};
}

}  // namespace heif_walker
