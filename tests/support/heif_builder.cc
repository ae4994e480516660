/*
 * Serializes a File description into the bytes of a HEIF file. The put functions append big-endian
 * fields to a buffer, the box functions wrap such buffers into finished boxes, and build joins
 * ftyp, meta and mdat with any extra boxes around them. Item data is concatenated in item order
 * into mdat or idat, and iloc_box counts offsets in that same order, so the loops in build,
 * meta_box and iloc_box must be changed together. Because the offsets depend on the size of meta,
 * build lays meta out twice.
 */
#include "support/heif_builder.h"

#include <stdexcept>

namespace heif_builder {

// Keeps the low 8 bits and drops the rest silently. The wider functions rely on this: put16 of
// 0x1234 appends 0x12, then 0x34.
void put8(Bytes& b, uint32_t v) { b.push_back(static_cast<uint8_t>(v)); }

void put16(Bytes& b, uint32_t v) {
  put8(b, v >> 8);
  put8(b, v);
}

void put24(Bytes& b, uint32_t v) {
  put8(b, v >> 16);
  put16(b, v);
}

void put32(Bytes& b, uint32_t v) {
  put16(b, v >> 16);
  put16(b, v);
}

void put64(Bytes& b, uint64_t v) {
  put32(b, static_cast<uint32_t>(v >> 32));
  put32(b, static_cast<uint32_t>(v));
}

void put_sized(Bytes& b, int size, uint64_t v) {
  switch (size) {
    // A width of 0 writes nothing, which is how iloc leaves out a field whose declared size is 0.
    case 0:
      break;
    case 1:
      put8(b, static_cast<uint32_t>(v));
      break;
    case 2:
      put16(b, static_cast<uint32_t>(v));
      break;
    case 4:
      put32(b, static_cast<uint32_t>(v));
      break;
    case 8:
      put64(b, v);
      break;
    default:
      throw std::invalid_argument("put_sized: size must be 0, 1, 2, 4 or 8");
  }
}

void put_fourcc(Bytes& b, const std::string& code) {
  if (code.size() != 4) throw std::invalid_argument("four-character code expected: " + code);
  for (char c : code) b.push_back(static_cast<uint8_t>(c));
}

void put_string(Bytes& b, const std::string& text) {
  b.insert(b.end(), text.begin(), text.end());
  b.push_back(0);
}

void append(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }

Bytes box(const std::string& type, const Bytes& payload) {
  Bytes b;
  // The size counts the 8 header bytes too: an ispe with 12 bytes of body gives 20. It is a 32-bit
  // field, so larger boxes need box_largesize.
  put32(b, static_cast<uint32_t>(8 + payload.size()));
  put_fourcc(b, type);
  append(b, payload);
  return b;
}

Bytes full_box(const std::string& type, uint8_t version, uint32_t flags, const Bytes& payload) {
  Bytes body;
  put8(body, version);
  put24(body, flags);
  append(body, payload);
  return box(type, body);
}

Bytes box_largesize(const std::string& type, const Bytes& payload) {
  Bytes b;
  // A size of 1 announces that the real one follows the type as 64 bits, hence a header of 16
  // bytes.
  put32(b, 1);
  put_fourcc(b, type);
  put64(b, 16 + payload.size());
  append(b, payload);
  return b;
}

Bytes ftyp(const std::string& major, uint32_t minor, const std::vector<std::string>& compatible) {
  Bytes p;
  put_fourcc(p, major);
  put32(p, minor);
  for (const auto& c : compatible) put_fourcc(p, c);
  return box("ftyp", p);
}

Bytes hdlr(const std::string& handler_type) {
  Bytes p;
  put32(p, 0);  // pre_defined
  put_fourcc(p, handler_type);
  put32(p, 0);
  put32(p, 0);
  put32(p, 0);
  put_string(p, "");
  return full_box("hdlr", 0, 0, p);
}

Bytes pitm(uint32_t item_id) {
  Bytes p;
  // Version 1 has a 32-bit id; version 0 holds ids up to 65535.
  if (item_id > 0xFFFF) {
    put32(p, item_id);
    return full_box("pitm", 1, 0, p);
  }
  put16(p, item_id);
  return full_box("pitm", 0, 0, p);
}

Bytes ispe(uint32_t width, uint32_t height) {
  Bytes p;
  put32(p, width);
  put32(p, height);
  return full_box("ispe", 0, 0, p);
}

Bytes irot(int rotation_ccw) {
  Bytes p;
  // Counts quarter turns modulo 4: 270 gives 3, 450 gives 1 and -90 gives 3. Angles between
  // quarter turns are rounded towards zero.
  put8(p, static_cast<uint32_t>((rotation_ccw / 90) & 3));
  return box("irot", p);
}

Bytes imir(int axis) {
  Bytes p;
  put8(p, static_cast<uint32_t>(axis & 1));
  return box("imir", p);
}

Bytes pixi(const std::vector<uint8_t>& bits_per_channel) {
  Bytes p;
  put8(p, static_cast<uint32_t>(bits_per_channel.size()));
  for (uint8_t b : bits_per_channel) put8(p, b);
  return full_box("pixi", 0, 0, p);
}

Bytes auxC(const std::string& aux_type) {
  Bytes p;
  put_string(p, aux_type);
  return full_box("auxC", 0, 0, p);
}

Bytes colr_nclx(uint16_t primaries, uint16_t transfer, uint16_t matrix, bool full_range) {
  Bytes p;
  put_fourcc(p, "nclx");
  put16(p, primaries);
  put16(p, transfer);
  put16(p, matrix);
  // The full range flag is the top bit of its byte; the other seven are reserved.
  put8(p, full_range ? 0x80 : 0);
  return box("colr", p);
}

uint16_t add_property(File& file, const Bytes& box) {
  file.properties.push_back(box);
  // The size after the push is the 1-based index that ipma uses, where 0 stands for no property.
  return static_cast<uint16_t>(file.properties.size());
}

Item hidden_item(uint32_t id, const std::string& type, Bytes data) {
  Item item;
  item.id = id;
  item.type = type;
  item.hidden = true;
  item.data = std::move(data);
  return item;
}

namespace {

// One id above 65535 widens the ids of every entry in infe, iref and ipma, since the width follows
// from the version of the box and not from the entry.
bool wide_ids(const File& f) {
  for (const auto& item : f.items) {
    if (item.id > 0xFFFF) return true;
  }
  return false;
}

Bytes iinf_box(const File& f) {
  const bool wide = wide_ids(f);
  // A version set in the File wins, even if it does not suit the number of items. Otherwise
  // version 1, with its 32-bit count, is used only above 65535 items.
  const int version = f.iinf_version >= 0 ? f.iinf_version : f.items.size() > 0xFFFF ? 1 : 0;
  Bytes p;
  if (version != 0) {
    put32(p, static_cast<uint32_t>(f.items.size()));
  } else {
    put16(p, static_cast<uint32_t>(f.items.size()));
  }
  for (const auto& item : f.items) {
    Bytes infe;
    if (wide) {
      put32(infe, item.id);
    } else {
      put16(infe, item.id);
    }
    put16(infe, 0);  // protection index
    put_fourcc(infe, item.type);
    put_string(infe, item.name);
    if (item.type == "mime") {
      put_string(infe, item.content_type.empty() ? "application/octet-stream" : item.content_type);
      if (!item.content_encoding.empty()) put_string(infe, item.content_encoding);
    }
    if (item.type == "uri ") put_string(infe, "urn:test");
    // infe version 3 has 32-bit ids and version 2 has 16-bit ones. Bit 0 of the flags marks the
    // item as hidden.
    append(p, full_box("infe", wide ? 3 : 2, item.hidden ? 1 : 0, infe));
  }
  return full_box("iinf", static_cast<uint8_t>(version), 0, p);
}

// mdat_data_start: file offset of the first byte of the mdat payload.
Bytes iloc_box(const File& f, uint64_t mdat_data_start) {
  Bytes p;
  // Both field sizes share one byte, the offset size in the upper four bits: 4 and 4 give 0x44.
  put8(p, static_cast<uint32_t>((f.iloc_offset_size << 4) | f.iloc_length_size));
  put8(p, 0);  // base_offset_size 0, index_size 0

  std::vector<const Item*> located;
  for (const auto& item : f.items) {
    // An item with neither data nor extents is left out, unless has_iloc_entry asks for an entry,
    // which then has no extents.
    if (!item.data.empty() || item.raw_extents || item.has_iloc_entry) located.push_back(&item);
  }
  const bool wide = wide_ids(f);
  put16(p, static_cast<uint32_t>(located.size()));

  uint64_t mdat_pos = mdat_data_start;
  uint64_t idat_pos = 0;
  for (const Item* item : located) {
    const uint32_t iloc_id = item->iloc_id ? item->iloc_id : item->id;
    if (wide) {
      put32(p, iloc_id);
    } else {
      put16(p, iloc_id);
    }
    put16(p, item->construction_method);
    put16(p, 0);  // data_reference_index

    std::vector<std::pair<uint64_t, uint64_t>> extents;
    // A reference, so that advancing pos below moves the counter of the payload this item's data
    // goes to.
    uint64_t& pos = item->construction_method == 1 ? idat_pos : mdat_pos;
    if (item->raw_extents) {
      extents = *item->raw_extents;
    } else if (item->extent_lengths.empty()) {
      if (!item->data.empty()) extents.emplace_back(pos, item->data.size());
    } else {
      uint64_t at = pos;
      // The extents lie back to back: lengths 4 and 6 from position 100 give (100, 4) and (104,
      // 6). Their sum is not compared with the size of the data.
      for (uint64_t len : item->extent_lengths) {
        extents.emplace_back(at, len);
        at += len;
      }
    }
    // Data is stored in the payload even when raw_extents replaces its location, so the position
    // has to move past it or the offsets of later items would be wrong.
    if (!item->raw_extents || !item->data.empty()) pos += item->data.size();

    put16(p, static_cast<uint32_t>(extents.size()));
    for (const auto& [offset, length] : extents) {
      put_sized(p, f.iloc_offset_size, offset);
      put_sized(p, f.iloc_length_size, length);
    }
  }
  return full_box("iloc", 1, 0, p);
}

Bytes iref_box(const File& f) {
  const bool wide = wide_ids(f);
  Bytes p;
  for (const auto& ref : f.references) {
    Bytes r;
    if (wide) {
      put32(r, ref.from);
    } else {
      put16(r, ref.from);
    }
    put16(r, static_cast<uint32_t>(ref.to.size()));
    for (uint32_t to : ref.to) {
      if (wide) {
        put32(r, to);
      } else {
        put16(r, to);
      }
    }
    append(p, box(ref.type, r));
  }
  return full_box("iref", wide ? 1 : 0, 0, p);
}

Bytes ipma_box(const File& f, const std::vector<const Item*>& items) {
  bool large_index = false;
  for (const Item* item : items) {
    // The index width is a flag of the whole box, so one index above 127 makes all its
    // associations 16 bits wide.
    for (const auto& [index, essential] : item->properties) large_index |= index > 127;
  }
  const bool wide = wide_ids(f);

  Bytes p;
  put32(p, static_cast<uint32_t>(items.size()));
  for (const Item* item : items) {
    if (wide) {
      put32(p, item->id);
    } else {
      put16(p, item->id);
    }
    put8(p, static_cast<uint32_t>(item->properties.size()));
    for (const auto& [index, essential] : item->properties) {
      if (large_index) {
        // The top bit says essential and the rest is the index: essential property 3 is 0x8003
        // here and 0x83 in the short form.
        put16(p, (essential ? 0x8000u : 0u) | (index & 0x7FFFu));
      } else {
        put8(p, (essential ? 0x80u : 0u) | (index & 0x7Fu));
      }
    }
  }
  return full_box("ipma", wide ? 1 : 0, large_index ? 1 : 0, p);
}

Bytes iprp_box(const File& f) {
  Bytes ipco_payload;
  for (const auto& prop : f.properties) append(ipco_payload, prop);

  Bytes p = box("ipco", ipco_payload);

  std::vector<const Item*> with_properties;
  for (const auto& item : f.items) {
    if (!item.properties.empty()) with_properties.push_back(&item);
  }
  if (f.ipma_boxes > 0) {
    std::vector<std::vector<const Item*>> parts(static_cast<size_t>(f.ipma_boxes));
    // Deals the items out in turn: five items over two boxes give the first, third and fifth to
    // one and the second and fourth to the other. With ipma_boxes at 0, no ipma is written.
    for (size_t i = 0; i < with_properties.size(); i++) {
      parts[i % parts.size()].push_back(with_properties[i]);
    }
    for (const auto& part : parts) append(p, ipma_box(f, part));
  }
  return box("iprp", p);
}

Bytes meta_box(const File& f, uint64_t mdat_data_start) {
  Bytes p;
  if (f.with_hdlr) append(p, hdlr(f.handler_type));
  if (f.with_pitm) append(p, pitm(f.primary_item));
  if (f.with_iinf) append(p, iinf_box(f));
  if (f.with_iloc) append(p, iloc_box(f, mdat_data_start));
  if (!f.references.empty()) append(p, iref_box(f));
  if (f.with_iprp) append(p, iprp_box(f));

  Bytes idat_payload;
  for (const auto& item : f.items) {
    // Must append in item order, as idat_pos in iloc_box counts it.
    if (item.construction_method == 1) append(idat_payload, item.data);
  }
  if (!idat_payload.empty()) append(p, box("idat", idat_payload));

  for (const auto& extra : f.extra_meta_boxes) append(p, extra);
  return full_box("meta", 0, 0, p);
}

}  // namespace

Bytes build(const File& f) {
  Bytes head;
  for (const auto& b : f.leading_boxes) append(head, b);
  append(head, ftyp(f.major_brand, f.minor_version, f.compatible_brands));

  Bytes mdat_payload;
  for (const auto& item : f.items) {
    // The same order and choice as mdat_pos in iloc_box; skipping or moving an item here would
    // shift the offsets after it.
    if (item.construction_method == 0) append(mdat_payload, item.data);
  }

  // The meta size does not depend on the offset values (fixed field sizes),
  // so one trial layout gives the position of the mdat payload.
  const uint64_t meta_size = meta_box(f, 0).size();
  // The 8 is the mdat header. A head of 28 bytes and a meta of 200 put the first data byte at 236.
  // Leading boxes are part of the head and so are counted; trailing boxes come after mdat and
  // change no offset.
  const uint64_t mdat_data_start = head.size() + meta_size + 8;

  Bytes out = head;
  append(out, meta_box(f, mdat_data_start));
  append(out, box("mdat", mdat_payload));
  for (const auto& b : f.trailing_boxes) append(out, b);
  return out;
}

}  // namespace heif_builder
