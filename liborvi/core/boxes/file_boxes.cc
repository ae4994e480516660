/*
 * Reads, writes and prints the boxes at the head of a HEIF file. Each write() follows one pattern:
 * reserve room for the header, write the body, then let prepend_header() complete the header once
 * the body size is known. The versioned boxes parse the full box header first and refuse versions
 * they do not know before touching the body. Box_meta has no fields of its own here and hands its
 * body to the child box functions, while Box_pitm depends on its version being derived from the
 * item ID before it is written.
 */
#include "core/boxes/file_boxes.h"

#include <algorithm>
#include <sstream>

#include "core/boxes/box_helpers.h"

namespace orvi {

namespace {

// Static objects whose constructors run during program start-up, each tying a box class to its
// four-character type.
BoxRegistrar<Box_ftyp> reg_ftyp(fourcc("ftyp"));
BoxRegistrar<Box_meta> reg_meta(fourcc("meta"));
BoxRegistrar<Box_hdlr> reg_hdlr(fourcc("hdlr"));
BoxRegistrar<Box_pitm> reg_pitm(fourcc("pitm"));

}  // namespace

// ---------------------------------------------------------------------------
// ftyp

Error Box_ftyp::parse(BitstreamRange& range, const orvi_security_limits*) {
  m_major_brand = range.read32();
  m_minor_version = range.read32();
  // Parsing replaces the brand list, so brands set earlier do not survive.
  m_compatible_brands.clear();
  // The brand list is bounded by the box's own bytes.
  while (range.get_remaining_bytes() >= 4) m_compatible_brands.push_back(range.read32());
  // Drops a tail too short for a brand: with 10 bytes left, two brands are read and 2 bytes are
  // skipped.
  range.skip_to_end_of_box();
  return range.get_error();
}

bool Box_ftyp::has_compatible_brand(uint32_t brand) const {
  return std::find(m_compatible_brands.begin(), m_compatible_brands.end(), brand) !=
         m_compatible_brands.end();
}

// Keeps the existing order and ignores a brand already listed. Duplicates that parse() read from a
// file stay as they are.
void Box_ftyp::add_compatible_brand(uint32_t brand) {
  if (!has_compatible_brand(brand)) m_compatible_brands.push_back(brand);
}

Error Box_ftyp::write(StreamWriter& writer) const {
  size_t box_start = reserve_box_header_space(writer);
  writer.write32(m_major_brand);
  writer.write32(m_minor_version);
  for (uint32_t brand : m_compatible_brands) writer.write32(brand);
  return prepend_header(writer, box_start);
}

std::string Box_ftyp::dump(Indent& indent) const {
  std::ostringstream sstr;
  sstr << Box::dump(indent);
  sstr << indent << "major brand: " << fourcc_to_string(m_major_brand) << "\n";
  sstr << indent << "minor version: " << m_minor_version << "\n";
  sstr << indent << "compatible brands: ";
  for (size_t i = 0; i < m_compatible_brands.size(); i++) {
    if (i) sstr << ',';
    sstr << fourcc_to_string(m_compatible_brands[i]);
  }
  sstr << "\n";
  return sstr.str();
}

// ---------------------------------------------------------------------------
// meta

Error Box_meta::parse(BitstreamRange& range, const orvi_security_limits* limits) {
  if (Error err = parse_full_box_header(range)) return err;
  // Checked before the children are read, since another version could lay out the body
  // differently.
  if (get_version() != 0) return unsupported_version_error("meta");
  return read_children(range, 0, limits);
}

Error Box_meta::write(StreamWriter& writer) const {
  size_t box_start = reserve_box_header_space(writer);
  if (Error err = write_children(writer)) return err;
  return prepend_header(writer, box_start);
}

std::string Box_meta::dump(Indent& indent) const {
  return FullBox::dump(indent) + dump_children(indent);
}

// ---------------------------------------------------------------------------
// hdlr

Error Box_hdlr::parse(BitstreamRange& range, const orvi_security_limits*) {
  if (Error err = parse_full_box_header(range)) return err;
  if (get_version() != 0) return unsupported_version_error("hdlr");
  m_pre_defined = range.read32();
  m_handler_type = range.read32();
  // The reserved words are kept as read, so write() can give them back unchanged.
  for (uint32_t& r : m_reserved) r = range.read32();
  // Stops on a truncated box before the name is looked for.
  if (range.error()) return range.get_error();
  m_name = read_optional_nul_string(range);
  return range.get_error();
}

Error Box_hdlr::write(StreamWriter& writer) const {
  size_t box_start = reserve_box_header_space(writer);
  writer.write32(m_pre_defined);
  writer.write32(m_handler_type);
  for (uint32_t r : m_reserved) writer.write32(r);
  writer.write(m_name);
  return prepend_header(writer, box_start);
}

std::string Box_hdlr::dump(Indent& indent) const {
  std::ostringstream sstr;
  sstr << FullBox::dump(indent);
  sstr << indent << "pre_defined: " << m_pre_defined << "\n";
  sstr << indent << "handler_type: " << fourcc_to_string(m_handler_type) << "\n";
  sstr << indent << "name: " << m_name << "\n";
  return sstr.str();
}

// ---------------------------------------------------------------------------
// pitm

Error Box_pitm::parse(BitstreamRange& range, const orvi_security_limits*) {
  if (Error err = parse_full_box_header(range)) return err;
  if (get_version() > 1) return unsupported_version_error("pitm");
  // The version sets the width of the ID: 16 bits in version 0, 32 bits in version 1.
  m_item_ID = get_version() == 0 ? range.read16() : range.read32();
  return range.get_error();
}

// Picks the smallest version that holds the ID: 65535 gives version 0, 65536 gives version 1.
void Box_pitm::derive_box_version() { set_version(m_item_ID > 0xFFFF ? 1 : 0); }

Error Box_pitm::write(StreamWriter& writer) const {
  if (get_version() > 1) return unsupported_version_error("pitm");
  // Catches an ID set after the version was derived; the cast below would otherwise cut 65536 down
  // to 0.
  if (get_version() == 0 && m_item_ID > 0xFFFF) {
    return usage_error("pitm box version 0 cannot hold item ID " + std::to_string(m_item_ID));
  }
  size_t box_start = reserve_box_header_space(writer);
  if (get_version() == 0) {
    writer.write16(static_cast<uint16_t>(m_item_ID));
  } else {
    writer.write32(m_item_ID);
  }
  return prepend_header(writer, box_start);
}

std::string Box_pitm::dump(Indent& indent) const {
  std::ostringstream sstr;
  sstr << FullBox::dump(indent);
  sstr << indent << "item_ID: " << m_item_ID << "\n";
  return sstr.str();
}

}  // namespace orvi
