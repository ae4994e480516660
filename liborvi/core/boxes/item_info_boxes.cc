/*
 * Reads, writes and prints three boxes: infe describes one item, iinf holds the list of entries as
 * child boxes, and iref keeps typed links from one item to others. Each parse() reads the full-box
 * header first, because the version decides how wide the IDs or counts after it are. For writing,
 * derive_box_version() picks a version wide enough for the current content, and write() then uses
 * that version and refuses content it cannot hold. write() does not derive the version itself, so
 * derive_box_version() has to run first when IDs or entries have outgrown the old one.
 */
#include "core/boxes/item_info_boxes.h"

#include <sstream>

#include "core/boxes/box_helpers.h"
#include "core/security_limits.h"

namespace orvi {

namespace {

// The constructors of these objects run during static initialisation and tie each four-character
// code to its class; no code here refers to the objects by name.
BoxRegistrar<Box_infe> reg_infe(fourcc("infe"));
BoxRegistrar<Box_iinf> reg_iinf(fourcc("iinf"));
BoxRegistrar<Box_iref> reg_iref(fourcc("iref"));

}  // namespace

// ---------------------------------------------------------------------------
// infe

Error Box_infe::parse(BitstreamRange& range, const orvi_security_limits*) {
  if (Error err = parse_full_box_header(range)) return err;
  const uint8_t version = get_version();

  if (version <= 1) {
    // The early form: a MIME-typed item without an item type.
    m_item_ID = range.read16();
    m_item_protection_index = range.read16();
    // These versions store no type, so it is set to 'mime'. That keeps the content type and
    // encoding when the box is later written as version 2 or 3, where both depend on the type.
    m_item_type_4cc = fourcc("mime");
    m_item_name = read_optional_nul_string(range);
    m_content_type = read_optional_nul_string(range);
    m_content_encoding = read_optional_nul_string(range);
    // An optional extension of version 1 is not used.
    range.skip_to_end_of_box();
  } else if (version <= 3) {
    // Version 2 and 3 differ in the width of the ID alone: 2 bytes or 4.
    m_item_ID = version == 2 ? range.read16() : range.read32();
    m_item_protection_index = range.read16();
    m_item_type_4cc = range.read32();
    // Stops before the strings when the fixed fields are cut short, so that the branches below do
    // not act on an incomplete type.
    if (range.error()) return range.get_error();
    m_item_name = read_optional_nul_string(range);
    if (m_item_type_4cc == fourcc("mime")) {
      m_content_type = read_optional_nul_string(range);
      m_content_encoding = read_optional_nul_string(range);
    } else if (m_item_type_4cc == fourcc("uri ")) {
      m_item_uri_type = read_optional_nul_string(range);
    }
  } else {
    return unsupported_version_error("infe");
  }

  // Bit 0 of the full-box flags marks a hidden item. It is copied into the member here, and
  // set_hidden_item() changes both together.
  m_hidden_item = (get_flags() & 1) != 0;
  return range.get_error();
}

void Box_infe::set_hidden_item(bool hidden) {
  m_hidden_item = hidden;
  // Touches bit 0 and leaves the other flags as they were: flags 6 become 7 when hidden and 6
  // again when shown.
  set_flags(hidden ? (get_flags() | 1) : (get_flags() & ~1u));
}

// Chooses between 2 and 3, so a box read as version 0 or 1 moves to the newer layout, which stores
// the item type. ID 65535 still gives version 2, 65536 gives version 3.
void Box_infe::derive_box_version() { set_version(m_item_ID > 0xFFFF ? 3 : 2); }

Error Box_infe::write(StreamWriter& writer) const {
  const uint8_t version = get_version();
  if (version > 3) return unsupported_version_error("infe");
  // Checked before the writer is touched. Without it the 16-bit casts below would drop the high
  // bits, and item 70000 would be stored as item 4464.
  if (version != 3 && m_item_ID > 0xFFFF) {
    return usage_error("infe box version " + std::to_string(version) + " cannot hold item ID " +
                       std::to_string(m_item_ID));
  }

  size_t box_start = reserve_box_header_space(writer);
  if (version <= 1) {
    writer.write16(static_cast<uint16_t>(m_item_ID));
    writer.write16(m_item_protection_index);
    writer.write(m_item_name);
    writer.write(m_content_type);
    writer.write(m_content_encoding);
  } else {
    if (version == 2) {
      writer.write16(static_cast<uint16_t>(m_item_ID));
    } else {
      writer.write32(m_item_ID);
    }
    writer.write16(m_item_protection_index);
    writer.write32(m_item_type_4cc);
    writer.write(m_item_name);
    // The trailing strings must match the branches of parse(): two for 'mime', one for 'uri ',
    // none for other types. Strings set on an item of another type are not written.
    if (m_item_type_4cc == fourcc("mime")) {
      writer.write(m_content_type);
      writer.write(m_content_encoding);
    } else if (m_item_type_4cc == fourcc("uri ")) {
      writer.write(m_item_uri_type);
    }
  }
  return prepend_header(writer, box_start);
}

std::string Box_infe::dump(Indent& indent) const {
  std::ostringstream sstr;
  sstr << FullBox::dump(indent);
  sstr << indent << "item_ID: " << m_item_ID << "\n";
  sstr << indent << "item_protection_index: " << m_item_protection_index << "\n";
  sstr << indent << "item_type: " << fourcc_to_string(m_item_type_4cc) << "\n";
  sstr << indent << "item_name: " << m_item_name << "\n";
  if (m_item_type_4cc == fourcc("mime")) {
    sstr << indent << "content_type: " << m_content_type << "\n";
    sstr << indent << "content_encoding: " << m_content_encoding << "\n";
  }
  if (m_item_type_4cc == fourcc("uri ")) {
    sstr << indent << "item uri type: " << m_item_uri_type << "\n";
  }
  sstr << indent << "hidden item: " << (m_hidden_item ? "true" : "false") << "\n";
  return sstr.str();
}

// ---------------------------------------------------------------------------
// iinf

Error Box_iinf::parse(BitstreamRange& range, const orvi_security_limits* limits) {
  if (Error err = parse_full_box_header(range)) return err;

  // Only version 0 has the 16-bit count; every later version reads 32 bits.
  const uint32_t count = get_version() == 0 ? range.read16() : range.read32();
  if (range.error()) return range.get_error();

  // Without limits, or with max_items 0, the count is not capped here.
  const uint32_t max_items = limits ? limits->max_items : 0;
  if (max_items != 0 && count > max_items) {
    return limit_error("iinf box declares " + std::to_string(count) +
                       " items, more than the security limit of " + std::to_string(max_items));
  }
  if (count == 0) return Error::Ok;

  // Each entry is a box of at least 8 bytes, so the count cannot make the
  // loop outlast the box's bytes.
  return read_children(range, count, limits);
}

// Up to 65535 entries fit the 16-bit count of version 0; 65536 entries need version 1.
void Box_iinf::derive_box_version() { set_version(m_children.size() > 0xFFFF ? 1 : 0); }

Error Box_iinf::write(StreamWriter& writer) const {
  if (get_version() > 1) return unsupported_version_error("iinf");
  if (get_version() == 0 && m_children.size() > 0xFFFF) {
    return usage_error("iinf box version 0 cannot hold " + std::to_string(m_children.size()) +
                       " entries");
  }
  size_t box_start = reserve_box_header_space(writer);
  if (get_version() == 0) {
    // The count comes from the children held now, not from the number read by parse(), so it stays
    // right after entries are added or removed.
    writer.write16(static_cast<uint16_t>(m_children.size()));
  } else {
    writer.write32(static_cast<uint32_t>(m_children.size()));
  }
  if (Error err = write_children(writer)) return err;
  return prepend_header(writer, box_start);
}

std::string Box_iinf::dump(Indent& indent) const {
  std::ostringstream sstr;
  sstr << FullBox::dump(indent);
  sstr << indent << "entry_count: " << m_children.size() << "\n";
  sstr << dump_children(indent);
  return sstr.str();
}

// ---------------------------------------------------------------------------
// iref

Error Box_iref::parse(BitstreamRange& range, const orvi_security_limits*) {
  if (Error err = parse_full_box_header(range)) return err;
  if (get_version() > 1) return unsupported_version_error("iref");
  // The version applies to the whole box: source and target IDs of every reference share this
  // width.
  const uint64_t id_size = get_version() == 0 ? 2 : 4;

  // Parsing replaces earlier references instead of adding to them.
  m_references.clear();
  while (!range.eof()) {
    Reference ref;
    if (Error err = ref.header.parse_header(range)) return err;
    // Reference types are four-character codes; an extended type has no
    // meaning here (and could not be written back).
    if (ref.header.get_short_type() == fourcc("uuid")) {
      return Error(orvi_error_Invalid_input, orvi_suberror_Unspecified,
                   "iref reference with an extended ('uuid') type");
    }

    // Limits the reads to this reference's own bytes, so a wrong count cannot run into the next
    // reference.
    BitstreamRange body(&range, ref.header.get_box_size() - ref.header.get_header_size());
    ref.from_item_ID = id_size == 2 ? body.read16() : body.read32();
    const uint16_t count = body.read16();
    if (body.error()) return body.get_error();

    // Checked before the list is allocated. With 2-byte IDs and 10 bytes left at most 5 targets
    // fit, so a count of 6 is refused. Dividing the remaining bytes avoids a multiplication.
    if (count > body.get_remaining_bytes() / id_size) {
      return end_of_data(
          "iref reference of type '" + fourcc_to_string(ref.header.get_short_type()) +
          "' from item " + std::to_string(ref.from_item_ID) + " declares " + std::to_string(count) +
          " items, but holds at most " + std::to_string(body.get_remaining_bytes() / id_size));
    }

    ref.to_item_ID.resize(count);
    for (auto& id : ref.to_item_ID) id = id_size == 2 ? body.read16() : body.read32();
    // Bytes after the last target are passed over, so the loop goes on at the next reference.
    body.skip_to_end_of_box();

    m_references.push_back(std::move(ref));
  }
  return range.get_error();
}

void Box_iref::derive_box_version() {
  uint8_t version = 0;
  // One ID above 65535, as source or target, widens all IDs in the box. Without such an ID, or
  // without references, the version is 0.
  for (const auto& ref : m_references) {
    if (ref.from_item_ID > 0xFFFF) version = 1;
    for (orvi_item_id id : ref.to_item_ID) {
      if (id > 0xFFFF) version = 1;
    }
  }
  set_version(version);
}

Error Box_iref::write(StreamWriter& writer) const {
  const uint8_t version = get_version();
  if (version > 1) return unsupported_version_error("iref");
  const int id_size = version == 0 ? 2 : 4;

  // All references are checked before the first byte is written, so a refusal here leaves the
  // writer unchanged.
  for (const auto& ref : m_references) {
    if (ref.to_item_ID.size() > 0xFFFF) {
      return usage_error("iref reference from item " + std::to_string(ref.from_item_ID) +
                         " has too many target items");
    }
    if (version == 0) {
      bool wide = ref.from_item_ID > 0xFFFF;
      for (orvi_item_id id : ref.to_item_ID) wide = wide || id > 0xFFFF;
      if (wide) return usage_error("iref box version 0 cannot hold item IDs above 65535");
    }
  }

  size_t box_start = reserve_box_header_space(writer);
  for (const auto& ref : m_references) {
    // The 8 bytes are the size and type fields, the 1 stands for the source ID and the final 2 for
    // the count. Three targets in version 0 give 8 + 2 * 4 + 2 = 18. With the target count capped
    // at 65535 the largest result is 262154, which fits 32 bits.
    const uint64_t size = 8 + static_cast<uint64_t>(id_size) * (1 + ref.to_item_ID.size()) + 2;
    writer.write32(static_cast<uint32_t>(size));
    writer.write32(ref.header.get_short_type());
    writer.write(id_size, ref.from_item_ID);
    writer.write16(static_cast<uint16_t>(ref.to_item_ID.size()));
    for (orvi_item_id id : ref.to_item_ID) writer.write(id_size, id);
  }
  return prepend_header(writer, box_start);
}

// Looks at the source side; an item that is merely a target gives false.
bool Box_iref::has_references(orvi_item_id itemID) const {
  for (const auto& ref : m_references) {
    if (ref.from_item_ID == itemID) return true;
  }
  return false;
}

std::vector<orvi_item_id> Box_iref::get_references(orvi_item_id itemID, uint32_t ref_type) const {
  std::vector<orvi_item_id> result;
  for (const auto& ref : m_references) {
    if (ref.from_item_ID == itemID && ref.header.get_short_type() == ref_type) {
      // Several references with the same source and type are joined in box order, and repeated
      // targets are kept. The result is empty when nothing matches.
      result.insert(result.end(), ref.to_item_ID.begin(), ref.to_item_ID.end());
    }
  }
  return result;
}

std::vector<Box_iref::Reference> Box_iref::get_references_from(orvi_item_id itemID) const {
  std::vector<Reference> result;
  for (const auto& ref : m_references) {
    if (ref.from_item_ID == itemID) result.push_back(ref);
  }
  return result;
}

void Box_iref::add_references(orvi_item_id from_id, uint32_t type,
                              const std::vector<orvi_item_id>& to_ids) {
  // Adds a separate reference even when one with this source and type exists. Neither the version
  // nor the number of targets is checked here; write() does that.
  Reference ref;
  ref.header.set_short_type(type);
  ref.from_item_ID = from_id;
  ref.to_item_ID = to_ids;
  m_references.push_back(std::move(ref));
}

std::string Box_iref::dump(Indent& indent) const {
  std::ostringstream sstr;
  sstr << FullBox::dump(indent);
  for (const auto& ref : m_references) {
    sstr << indent << "reference with type '" << fourcc_to_string(ref.header.get_short_type())
         << "' from ID: " << ref.from_item_ID << " to IDs:";
    for (orvi_item_id id : ref.to_item_ID) sstr << ' ' << id;
    sstr << "\n";
  }
  return sstr.str();
}

}  // namespace orvi
