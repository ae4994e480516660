/*
 * Reads, writes and prints item properties and the table that assigns them to items. Box_iprp is a
 * plain container; Box_ipco holds the properties, and their order matters because Box_ipma refers
 * to them by number, with a mark for essential ones. Box_ipma keeps its entries in order next to a
 * map from item ID to first entry, and the two have to change together. Before an ipma with larger
 * IDs or indices is written, derive_box_version has to adjust its version and flags.
 */
#include "core/boxes/property_boxes.h"

#include <iomanip>
#include <sstream>
#include <unordered_map>

#include "core/boxes/box_helpers.h"
#include "core/security_limits.h"

namespace orvi {

namespace {

BoxRegistrar<Box_iprp> reg_iprp(fourcc("iprp"));
BoxRegistrar<Box_ipco> reg_ipco(fourcc("ipco"));
BoxRegistrar<Box_ipma> reg_ipma(fourcc("ipma"));
BoxRegistrar<Box_ispe> reg_ispe(fourcc("ispe"));
BoxRegistrar<Box_pixi> reg_pixi(fourcc("pixi"));
BoxRegistrar<Box_colr> reg_colr(fourcc("colr"));
BoxRegistrar<Box_auxC> reg_auxC(fourcc("auxC"));

}  // namespace

// ---------------------------------------------------------------------------
// iprp, ipco

Error Box_iprp::parse(BitstreamRange& range, const orvi_security_limits* limits) {
  // The box stores no number of children, hence the 0. It has no version or flags either, so the
  // children start at once.
  return read_children(range, 0, limits);
}

Error Box_iprp::write(StreamWriter& writer) const {
  size_t box_start = reserve_box_header_space(writer);
  if (Error err = write_children(writer)) return err;
  return prepend_header(writer, box_start);
}

std::string Box_iprp::dump(Indent& indent) const {
  return Box::dump(indent) + dump_children(indent);
}

Error Box_ipco::parse(BitstreamRange& range, const orvi_security_limits* limits) {
  // A property that fails to parse stays in its place as a Box_Error, so that
  // the ipma indices of the others stay right.
  return read_children_keeping_errors(range, limits);
}

Error Box_ipco::write(StreamWriter& writer) const {
  size_t box_start = reserve_box_header_space(writer);
  if (Error err = write_children(writer)) return err;
  return prepend_header(writer, box_start);
}

// Returns the zero-based position of an equal property, or of the new one if none is equal. On a
// match the given box is not stored, so later changes to it do not reach the list. Items with the
// same property can thus share one child.
uint32_t Box_ipco::find_or_append_child_box(const std::shared_ptr<Box>& box) {
  for (size_t i = 0; i < m_children.size(); i++) {
    // The comparison goes through the box's own operator==, which Box_ispe overrides to compare
    // its dimensions.
    if (*m_children[i] == *box) return static_cast<uint32_t>(i);
  }
  return static_cast<uint32_t>(append_child_box(box));
}

std::string Box_ipco::dump(Indent& indent) const {
  return Box::dump(indent) + dump_children(indent, true);
}

// ---------------------------------------------------------------------------
// ipma

Error Box_ipma::parse(BitstreamRange& range, const orvi_security_limits* limits) {
  if (Error err = parse_full_box_header(range)) return err;
  if (get_version() > 1) return unsupported_version_error("ipma");

  const uint32_t entry_count = range.read32();
  if (range.error()) return range.get_error();

  // As in iinf, a null pointer or a limit of 0 means that the declared number is not limited here.
  const uint32_t max_items = limits ? limits->max_items : 0;
  if (max_items != 0 && entry_count > max_items) {
    return limit_error("ipma box declares " + std::to_string(entry_count) +
                       " items, more than the security limit of " + std::to_string(max_items));
  }

  const uint64_t id_size = get_version() < 1 ? 2 : 4;
  // The smallest entry is an ID and a one-byte count. In version 0 that is 3 bytes, so 20 bytes
  // left hold at most 6 entries and a count of 7 is refused before memory is reserved.
  if (entry_count > range.get_remaining_bytes() / (id_size + 1)) {
    return end_of_data("ipma box declares " + std::to_string(entry_count) +
                       " entries, but holds at most " +
                       std::to_string(range.get_remaining_bytes() / (id_size + 1)));
  }

  // Bit 0 of the flags sets the width of an association for the whole box, independently of the
  // version, which sets the width of the IDs.
  const bool wide_index = (get_flags() & 1) != 0;
  const uint64_t assoc_size = wide_index ? 2 : 1;

  m_entries.clear();
  // The map holds positions in m_entries, so it has to be emptied along with it.
  m_first_entry.clear();
  // The count is checked against the box size above.
  m_entries.reserve(entry_count);
  m_first_entry.reserve(entry_count);
  for (uint32_t i = 0; i < entry_count; i++) {
    Entry entry;
    entry.item_ID = id_size == 2 ? range.read16() : range.read32();
    const uint8_t count = range.read8();
    if (range.error()) return range.get_error();
    // The one-byte count is checked against the bytes left before the list is sized: with 2-byte
    // associations, 7 bytes hold 3.
    if (count > range.get_remaining_bytes() / assoc_size) {
      return end_of_data("ipma entry of item " + std::to_string(entry.item_ID) + " declares " +
                         std::to_string(count) + " associations that the box does not hold");
    }

    entry.associations.resize(count);
    for (auto& assoc : entry.associations) {
      if (wide_index) {
        // The top bit is the essential mark and the other 15 are the index: 0x8102 means
        // essential, index 258.
        uint16_t v = range.read16();
        assoc.essential = (v & 0x8000) != 0;
        assoc.property_index = v & 0x7FFF;
      } else {
        // The narrow form leaves 7 bits for the index: 0x85 means essential, index 5.
        uint8_t v = range.read8();
        assoc.essential = (v & 0x80) != 0;
        assoc.property_index = v & 0x7F;
      }
    }
    m_entries.push_back(std::move(entry));
    // The entry has to be in the vector first, because index_entry reads its item ID from there.
    index_entry(m_entries.size() - 1);
  }
  return range.get_error();
}

// Picks the smallest form that holds the current entries. IDs and indices are judged apart: item
// 70000 with index 5 gives version 1 with narrow associations, item 1 with index 200 gives version
// 0 with wide ones.
void Box_ipma::derive_box_version() {
  bool wide_ids = false;
  bool wide_index = false;
  for (const auto& entry : m_entries) {
    if (entry.item_ID > 0xFFFF) wide_ids = true;
    for (const auto& assoc : entry.associations) {
      if (assoc.property_index > 0x7F) wide_index = true;
    }
  }
  set_version(wide_ids ? 1 : 0);
  // The bit is also cleared when no index needs it; other flag bits are kept.
  set_flags(wide_index ? (get_flags() | 1) : (get_flags() & ~1u));
}

// Writes with the current version and flags, without adapting them. Values that do not fit are
// refused before the first byte goes out.
Error Box_ipma::write(StreamWriter& writer) const {
  const uint8_t version = get_version();
  if (version > 1) return unsupported_version_error("ipma");
  const bool wide_index = (get_flags() & 1) != 0;

  for (const auto& entry : m_entries) {
    if (version == 0 && entry.item_ID > 0xFFFF) {
      return usage_error("ipma box version 0 cannot hold item ID " + std::to_string(entry.item_ID));
    }
    // The number of associations is stored in one byte in both versions, so neither version nor
    // flags can make room for more.
    if (entry.associations.size() > 0xFF) {
      return usage_error(item_text(entry.item_ID) + " has more than 255 property associations");
    }
    for (const auto& assoc : entry.associations) {
      // An index above the limit would run into the essential bit: 130 is 0x82, which the narrow
      // form would read back as essential, index 2.
      if (assoc.property_index > (wide_index ? 0x7FFF : 0x7F)) {
        return usage_error("Property index " + std::to_string(assoc.property_index) +
                           " does not fit the ipma box");
      }
    }
  }

  size_t box_start = reserve_box_header_space(writer);
  writer.write32(static_cast<uint32_t>(m_entries.size()));
  for (const auto& entry : m_entries) {
    if (version == 0) {
      writer.write16(static_cast<uint16_t>(entry.item_ID));
    } else {
      writer.write32(entry.item_ID);
    }
    writer.write8(static_cast<uint8_t>(entry.associations.size()));
    for (const auto& assoc : entry.associations) {
      if (wide_index) {
        // Puts the mark back above the index, the reverse of parse: essential with index 258 gives
        // 0x8102.
        writer.write16(
            static_cast<uint16_t>((assoc.essential ? 0x8000 : 0) | assoc.property_index));
      } else {
        writer.write8(static_cast<uint8_t>((assoc.essential ? 0x80 : 0) | assoc.property_index));
      }
    }
  }
  return prepend_header(writer, box_start);
}

// Has to be called for each entry added to m_entries. emplace leaves an existing key alone, so for
// a repeated item the map keeps pointing to its first entry.
void Box_ipma::index_entry(size_t i) { m_first_entry.emplace(m_entries[i].item_ID, i); }

const Box_ipma::Entry* Box_ipma::find_entry(orvi_item_id itemID) const {
  auto it = m_first_entry.find(itemID);
  return it == m_first_entry.end() ? nullptr : &m_entries[it->second];
}

// Gives the list of the item's first entry, or null if the item has none. The pointer leads into
// m_entries, so adding an entry for another item can invalidate it.
const std::vector<Box_ipma::PropertyAssociation>* Box_ipma::get_properties_for_item_ID(
    orvi_item_id itemID) const {
  const Entry* entry = find_entry(itemID);
  return entry ? &entry->associations : nullptr;
}

bool Box_ipma::is_property_essential_for_item(orvi_item_id itemId, int propertyIndex) const {
  // The item's first entry, then any later ones (files may repeat an item).
  auto it = m_first_entry.find(itemId);
  if (it == m_first_entry.end()) return false;
  // The map gives the starting point, as no earlier entry can belong to this item.
  for (size_t i = it->second; i < m_entries.size(); i++) {
    if (m_entries[i].item_ID != itemId) continue;
    for (const auto& assoc : m_entries[i].associations) {
      // The first association with this index decides, even if a later one carries a different
      // mark.
      if (assoc.property_index == propertyIndex) return assoc.essential;
    }
  }
  // An item without this property gives the same answer as one whose property is not essential.
  return false;
}

// Appends to the item's first entry, or starts a new one. The same property added twice is stored
// twice. Version and flags stay as they are, so derive_box_version has to follow before writing.
void Box_ipma::add_property_for_item_ID(orvi_item_id itemID, PropertyAssociation assoc) {
  auto it = m_first_entry.find(itemID);
  if (it != m_first_entry.end()) {
    m_entries[it->second].associations.push_back(assoc);
    return;
  }
  Entry entry;
  entry.item_ID = itemID;
  entry.associations.push_back(assoc);
  m_entries.push_back(std::move(entry));
  index_entry(m_entries.size() - 1);
}

// Merges another table into this one. If this box has item 1 with index 3, and the other has item
// 1 with index 4 and item 2 with index 1, the result is item 1 with 3 and 4, and item 2 with 1.
// Indices are copied without renumbering, so both tables have to refer to the same property list.
void Box_ipma::insert_entries_from_other_ipma_box(const Box_ipma& other) {
  // The first entry of each item takes the associations.
  m_first_entry.reserve(m_entries.size() + other.m_entries.size());
  for (const auto& other_entry : other.m_entries) {
    auto it = m_first_entry.find(other_entry.item_ID);
    if (it == m_first_entry.end()) {
      m_entries.push_back(other_entry);
      // Indexing at once lets a second entry for the same item in the other box join this one.
      index_entry(m_entries.size() - 1);
      continue;
    }
    auto& associations = m_entries[it->second].associations;
    associations.insert(associations.end(), other_entry.associations.begin(),
                        other_entry.associations.end());
  }
}

std::string Box_ipma::dump(Indent& indent) const {
  std::ostringstream sstr;
  sstr << FullBox::dump(indent);
  for (const auto& entry : m_entries) {
    sstr << indent << "associations for item ID: " << entry.item_ID << "\n";
    // The associations are printed one level deeper; the level has to be taken back after the
    // loop, because the caller's indent is changed.
    indent++;
    for (const auto& assoc : entry.associations) {
      sstr << indent << "property index: " << assoc.property_index
           << " (essential: " << (assoc.essential ? "yes" : "no") << ")\n";
    }
    indent--;
  }
  return sstr.str();
}

// ---------------------------------------------------------------------------
// ispe

Error Box_ispe::parse(BitstreamRange& range, const orvi_security_limits*) {
  if (Error err = parse_full_box_header(range)) return err;
  if (get_version() != 0) return unsupported_version_error("ispe");
  m_image_width = range.read32();
  m_image_height = range.read32();
  return range.get_error();
}

Error Box_ispe::write(StreamWriter& writer) const {
  size_t box_start = reserve_box_header_space(writer);
  writer.write32(m_image_width);
  writer.write32(m_image_height);
  return prepend_header(writer, box_start);
}

// Lets find_or_append_child_box recognise a repeated size. Version and flags count as well, so
// equal dimensions alone are not enough.
bool Box_ispe::operator==(const Box& other) const {
  // A cast of the pointer gives null for a box of another class, which then compares as unequal.
  const auto* o = dynamic_cast<const Box_ispe*>(&other);
  return o != nullptr && o->m_image_width == m_image_width && o->m_image_height == m_image_height &&
         o->get_version() == get_version() && o->get_flags() == get_flags();
}

std::string Box_ispe::dump(Indent& indent) const {
  std::ostringstream sstr;
  sstr << FullBox::dump(indent);
  sstr << indent << "image width: " << m_image_width << "\n";
  sstr << indent << "image height: " << m_image_height << "\n";
  return sstr.str();
}

// ---------------------------------------------------------------------------
// pixi

Error Box_pixi::parse(BitstreamRange& range, const orvi_security_limits*) {
  if (Error err = parse_full_box_header(range)) return err;
  if (get_version() != 0) return unsupported_version_error("pixi");
  const uint8_t count = range.read8();
  // One byte per channel follows the count, so the count can be compared with the bytes left
  // directly.
  if (count > range.get_remaining_bytes()) {
    return Error(orvi_error_Invalid_input, orvi_suberror_Invalid_pixi_box,
                 "pixi box declares " + std::to_string(count) + " channels, but holds only " +
                     std::to_string(range.get_remaining_bytes()));
  }
  m_bits_per_channel = range.read(count);
  return range.get_error();
}

Error Box_pixi::write(StreamWriter& writer) const {
  // The channel count is written as one byte; 256 channels would be stored as 0.
  if (m_bits_per_channel.size() > 0xFF) return usage_error("pixi box with more than 255 channels");
  size_t box_start = reserve_box_header_space(writer);
  writer.write8(static_cast<uint8_t>(m_bits_per_channel.size()));
  writer.write(m_bits_per_channel);
  return prepend_header(writer, box_start);
}

std::string Box_pixi::dump(Indent& indent) const {
  std::ostringstream sstr;
  sstr << FullBox::dump(indent);
  sstr << indent << "bits_per_channel: ";
  for (size_t i = 0; i < m_bits_per_channel.size(); i++) {
    if (i) sstr << ',';
    // Without the cast the stream would print the byte as a character, not as a number.
    sstr << static_cast<int>(m_bits_per_channel[i]);
  }
  sstr << "\n";
  return sstr.str();
}

// ---------------------------------------------------------------------------
// colr

Error Box_colr::parse(BitstreamRange& range, const orvi_security_limits* limits) {
  // The box has no version or flags: its body starts with the code that tells how to read the
  // rest.
  const uint32_t type = range.read32();
  if (range.error()) return range.get_error();

  if (type == fourcc("nclx")) {
    auto nclx = std::make_shared<color_profile_nclx>();
    if (Error err = nclx->parse(range)) return err;
    // Stored only after parsing has succeeded, so a failed nclx profile leaves the earlier one in
    // place.
    m_color_profile = nclx;
    return range.get_error();
  }

  if (type == fourcc("prof") || type == fourcc("rICC")) {
    // A raw profile has no length field and takes the rest of the box. Its size is therefore
    // known, and checked against the limit, before the bytes are read.
    const uint64_t size = range.get_remaining_bytes();
    const uint32_t max_size = limits ? limits->max_color_profile_size : 0;
    if (max_size != 0 && size > max_size) {
      return limit_error("Colour profile of " + std::to_string(size) +
                         " bytes exceeds the security limit of " + std::to_string(max_size) +
                         " bytes");
    }
    // Both codes lead to the same class, so the code is handed over with the bytes; write later
    // asks the profile for it.
    m_color_profile =
        std::make_shared<color_profile_raw>(type, range.read(static_cast<size_t>(size)));
    return range.get_error();
  }

  return Error(orvi_error_Invalid_input, orvi_suberror_Unknown_color_profile_type,
               "Unknown colour profile type '" + fourcc_to_string(type) + "'");
}

Error Box_colr::write(StreamWriter& writer) const {
  // A box that was neither parsed nor given a profile has no type code to write, so it is refused
  // before the writer is touched.
  if (!m_color_profile) return usage_error("colr box without a colour profile");
  size_t box_start = reserve_box_header_space(writer);
  // The type code belongs to this box: parse reads it before the profile's own parser runs, so it
  // is written before the profile's data here.
  writer.write32(m_color_profile->get_type());
  if (Error err = m_color_profile->write(writer)) return err;
  return prepend_header(writer, box_start);
}

std::string Box_colr::dump(Indent& indent) const {
  std::ostringstream sstr;
  sstr << Box::dump(indent);
  if (m_color_profile) {
    sstr << indent << "colour_type: " << fourcc_to_string(m_color_profile->get_type()) << "\n";
    sstr << m_color_profile->dump(indent);
  } else {
    sstr << indent << "colour_type: ---\n";
  }
  return sstr.str();
}

// ---------------------------------------------------------------------------
// auxC

Error Box_auxC::parse(BitstreamRange& range, const orvi_security_limits*) {
  if (Error err = parse_full_box_header(range)) return err;
  if (get_version() != 0) return unsupported_version_error("auxC");
  m_aux_type = read_optional_nul_string(range);
  // The subtypes have no length of their own and take what is left after the string, so they have
  // to be read last.
  m_aux_subtypes = range.read(static_cast<size_t>(range.get_remaining_bytes()));
  return range.get_error();
}

Error Box_auxC::write(StreamWriter& writer) const {
  size_t box_start = reserve_box_header_space(writer);
  writer.write(m_aux_type);
  // Written without a length, since parse takes them to reach to the end of the box.
  writer.write(m_aux_subtypes);
  return prepend_header(writer, box_start);
}

std::string Box_auxC::dump(Indent& indent) const {
  std::ostringstream sstr;
  sstr << FullBox::dump(indent);
  sstr << indent << "aux_type: " << m_aux_type << "\n";
  sstr << indent << "aux_subtypes:";
  // Base and fill character stay set on the stream, but it is local, so the caller's output is not
  // affected.
  sstr << std::hex << std::setfill('0');
  // The width applies to one value only and is set again for each byte: 5 and 160 are printed as
  // 05 a0.
  for (uint8_t b : m_aux_subtypes) sstr << ' ' << std::setw(2) << static_cast<int>(b);
  sstr << "\n";
  return sstr.str();
}

}  // namespace orvi
