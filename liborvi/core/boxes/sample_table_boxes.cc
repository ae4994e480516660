/*
 * Parses, writes and prints the boxes that describe a track's samples: their durations, sizes,
 * chunk positions, groups and auxiliary data, along with a few sample entry boxes. The boxes are
 * registered by type code. Table parsers read a count, compare it with the bytes left and the
 * memory limits, and only then allocate. Writers reserve space for the header, emit the body and
 * finish the header last. Where the layout depends on the version, it must be set before write(),
 * which is const; ctts and saio derive it from their contents.
 */
#include "core/boxes/sample_table_boxes.h"

#include <sstream>

#include "core/boxes/box_helpers.h"
#include "core/checked_math.h"
#include "core/security_limits.h"

namespace orvi {

namespace {

// These objects exist for their constructors, which run during static initialisation. A new box
// class in this file needs a line here as well.
BoxRegistrar<Box_stbl> reg_stbl(fourcc("stbl"));
BoxRegistrar<Box_stsd> reg_stsd(fourcc("stsd"));
BoxRegistrar<Box_stts> reg_stts(fourcc("stts"));
BoxRegistrar<Box_ctts> reg_ctts(fourcc("ctts"));
BoxRegistrar<Box_stsc> reg_stsc(fourcc("stsc"));
BoxRegistrar<Box_stsz> reg_stsz(fourcc("stsz"));
BoxRegistrar<Box_stz2> reg_stz2(fourcc("stz2"));
BoxRegistrar<Box_stco> reg_stco(fourcc("stco"));
BoxRegistrar<Box_co64> reg_co64(fourcc("co64"));
BoxRegistrar<Box_stss> reg_stss(fourcc("stss"));
BoxRegistrar<Box_sbgp> reg_sbgp(fourcc("sbgp"));
BoxRegistrar<Box_saiz> reg_saiz(fourcc("saiz"));
BoxRegistrar<Box_saio> reg_saio(fourcc("saio"));
BoxRegistrar<Box_urim> reg_urim(fourcc("urim"));
// A type code has four characters, so the trailing space is part of this one.
BoxRegistrar<Box_uri> reg_uri(fourcc("uri "));
BoxRegistrar<Box_ccst> reg_ccst(fourcc("ccst"));

// One class serves several coded formats and needs the type code as a constructor argument, so it
// gets its own registrar. The lambda captures the code by value because it is called after this
// constructor has returned.
struct CodedEntryRegistrar {
  explicit CodedEntryRegistrar(uint32_t type) {
    BoxFactory::register_box(type,
                             [type] { return std::make_shared<Box_coded_sample_entry>(type); });
  }
};
CodedEntryRegistrar reg_hvc1(fourcc("hvc1"));
CodedEntryRegistrar reg_hev1(fourcc("hev1"));
CodedEntryRegistrar reg_av01(fourcc("av01"));
CodedEntryRegistrar reg_avc1(fourcc("avc1"));

}  // namespace

// Guards a table allocation against a count taken from the file. entry_bytes is the smallest size
// of an entry in the file and memory_bytes its size once loaded. Call it after reading the count
// and before reading any entry, since it compares against the bytes that remain. With 100 bytes
// left and 8-byte entries, 12 entries pass and 13 fail.
Error check_table_count(const BitstreamRange& range, uint64_t count, uint64_t entry_bytes,
                        uint64_t memory_bytes, const char* box,
                        const orvi_security_limits* limits) {
  // Dividing the remaining bytes avoids the overflow that multiplying the count could cause. An
  // entry_bytes of 0 skips this test and also avoids a division by zero.
  if (entry_bytes != 0 && count > range.get_remaining_bytes() / entry_bytes) {
    return Error(orvi_error_Invalid_input, orvi_suberror_End_of_data,
                 std::string("The '") + box + "' box claims " + std::to_string(count) +
                     " entries, but holds only " + std::to_string(range.get_remaining_bytes()) +
                     " bytes");
  }
  // The product is checked for overflow, because a wrapped value could look small enough to pass
  // the limit below.
  auto bytes = checked_mul(count, memory_bytes);
  if (!bytes) return limit_error(std::string("The '") + box + "' table is too large");
  const std::string what = std::string("the '") + box + "' table";
  return check_memory_block_size(limits, *bytes, what.c_str());
}

// ---------------------------------------------------------------------------
// stsd (ISO/IEC 14496-12, 8.5.2.2)

Error Box_stsd::parse(BitstreamRange& range, const orvi_security_limits* limits) {
  if (Error err = parse_full_box_header(range)) return err;
  const uint32_t count = range.read32();
  // Each entry is a box of at least 8 bytes.
  if (Error err = check_table_count(range, count, 8, 64, "stsd", limits)) return err;
  // The count is passed on as well, so the children are read against the number the box declares.
  return read_children(range, count, limits);
}

Error Box_stsd::write(StreamWriter& writer) const {
  size_t box_start = reserve_box_header_space(writer);
  // The count comes from the child list itself, so it cannot disagree with the boxes written after
  // it.
  writer.write32(static_cast<uint32_t>(m_children.size()));
  if (Error err = write_children(writer)) return err;
  return prepend_header(writer, box_start);
}

std::string Box_stsd::dump(Indent& indent) const {
  return FullBox::dump(indent) + dump_children(indent);
}

// Indices start at 1. With two entries, 1 and 2 return boxes, while 0 and 3 return null.
std::shared_ptr<Box> Box_stsd::get_sample_entry(uint32_t index) const {
  // Zero has to be rejected here, since index - 1 would wrap around to a huge position.
  if (index == 0 || index > m_children.size()) return nullptr;
  return m_children[index - 1];
}

// ---------------------------------------------------------------------------
// stts (ISO/IEC 14496-12, 8.6.1.2.2)

Error Box_stts::parse(BitstreamRange& range, const orvi_security_limits* limits) {
  if (Error err = parse_full_box_header(range)) return err;
  const uint32_t count = range.read32();
  if (Error err = check_table_count(range, count, 8, sizeof(Entry), "stts", limits)) return err;
  // The table gets its full size first, and read errors are collected by the range and returned
  // after the loop. On failure the entries therefore stay in the object, and callers must go by
  // the returned error.
  entries.resize(count);
  for (Entry& e : entries) {
    e.sample_count = range.read32();
    e.sample_delta = range.read32();
  }
  return range.get_error();
}

// Builds the table as runs of equal durations. Appending 100, 100 and 200 gives the entries {2,
// 100} and {1, 200}. Only the last run is compared, so a duration that returns later starts a new
// entry and the sample order is kept.
void Box_stts::append_sample_duration(uint32_t duration) {
  // A run whose 32-bit count is full is not extended, because the increment would wrap it to 0. A
  // new entry with the same duration follows instead.
  if (!entries.empty() && entries.back().sample_delta == duration &&
      entries.back().sample_count < UINT32_MAX) {
    entries.back().sample_count++;
  } else {
    entries.push_back({1, duration});
  }
}

Error Box_stts::write(StreamWriter& writer) const {
  size_t box_start = reserve_box_header_space(writer);
  writer.write32(static_cast<uint32_t>(entries.size()));
  for (const Entry& e : entries) {
    writer.write32(e.sample_count);
    writer.write32(e.sample_delta);
  }
  return prepend_header(writer, box_start);
}

std::string Box_stts::dump(Indent& indent) const {
  std::ostringstream sstr;
  sstr << FullBox::dump(indent);
  for (const Entry& e : entries) {
    sstr << indent << "sample count: " << e.sample_count << ", delta: " << e.sample_delta << "\n";
  }
  return sstr.str();
}

// ---------------------------------------------------------------------------
// ctts (ISO/IEC 14496-12, 8.6.1.3.2)

Error Box_ctts::parse(BitstreamRange& range, const orvi_security_limits* limits) {
  if (Error err = parse_full_box_header(range)) return err;
  // The version decides how the offsets are interpreted, so an unknown one is refused before any
  // entry is read.
  if (get_version() > 1) return unsupported_version_error("ctts");
  const uint32_t count = range.read32();
  if (Error err = check_table_count(range, count, 8, sizeof(Entry), "ctts", limits)) return err;
  entries.resize(count);
  for (Entry& e : entries) {
    e.sample_count = range.read32();
    // Version 0 stores unsigned offsets and version 1 signed ones. The bytes FF FF FF FF mean
    // 4294967295 in the first and -1 in the second; the 64-bit field can hold both.
    e.sample_offset = get_version() == 0 ? static_cast<int64_t>(range.read32()) : range.read32s();
  }
  return range.get_error();
}

// One negative offset is enough to require version 1. An empty table, or one without negative
// offsets, gets version 0.
void Box_ctts::derive_box_version() {
  for (const Entry& e : entries) {
    if (e.sample_offset < 0) {
      set_version(1);
      return;
    }
  }
  set_version(0);
}

Error Box_ctts::write(StreamWriter& writer) const {
  size_t box_start = reserve_box_header_space(writer);
  writer.write32(static_cast<uint32_t>(entries.size()));
  for (const Entry& e : entries) {
    writer.write32(e.sample_count);
    // The cast keeps the low 32 bits, so -1 is written as FF FF FF FF and reads back as -1 in
    // version 1.
    writer.write32(static_cast<uint32_t>(e.sample_offset));
  }
  return prepend_header(writer, box_start);
}

std::string Box_ctts::dump(Indent& indent) const {
  std::ostringstream sstr;
  sstr << FullBox::dump(indent);
  for (const Entry& e : entries) {
    sstr << indent << "sample count: " << e.sample_count << ", offset: " << e.sample_offset << "\n";
  }
  return sstr.str();
}

// ---------------------------------------------------------------------------
// stsc (ISO/IEC 14496-12, 8.7.4.2)

Error Box_stsc::parse(BitstreamRange& range, const orvi_security_limits* limits) {
  if (Error err = parse_full_box_header(range)) return err;
  const uint32_t count = range.read32();
  // An entry takes 12 bytes in the file, three 32-bit fields, so a count of 3 needs 36 remaining
  // bytes.
  if (Error err = check_table_count(range, count, 12, sizeof(Entry), "stsc", limits)) return err;
  entries.resize(count);
  for (Entry& e : entries) {
    e.first_chunk = range.read32();
    e.samples_per_chunk = range.read32();
    e.sample_description_index = range.read32();
  }
  return range.get_error();
}

Error Box_stsc::write(StreamWriter& writer) const {
  size_t box_start = reserve_box_header_space(writer);
  writer.write32(static_cast<uint32_t>(entries.size()));
  for (const Entry& e : entries) {
    writer.write32(e.first_chunk);
    writer.write32(e.samples_per_chunk);
    writer.write32(e.sample_description_index);
  }
  return prepend_header(writer, box_start);
}

std::string Box_stsc::dump(Indent& indent) const {
  std::ostringstream sstr;
  sstr << FullBox::dump(indent);
  for (const Entry& e : entries) {
    sstr << indent << "first chunk: " << e.first_chunk
         << ", samples per chunk: " << e.samples_per_chunk
         << ", sample description index: " << e.sample_description_index << "\n";
  }
  return sstr.str();
}

// ---------------------------------------------------------------------------
// stsz (ISO/IEC 14496-12, 8.7.3.2.2) and stz2 (8.7.3.3.2)

Error Box_stsz::parse(BitstreamRange& range, const orvi_security_limits* limits) {
  if (Error err = parse_full_box_header(range)) return err;
  m_constant_size = range.read32();
  m_sample_count = range.read32();
  // Needed before the early return below, which would otherwise report success for a box that ends
  // inside these two fields.
  if (range.error()) return range.get_error();
  // With a constant size no table follows. m_sizes is left alone and the count costs no memory,
  // however large it is.
  if (m_constant_size != 0) return Error::Ok;
  if (Error err = check_table_count(range, m_sample_count, 4, 4, "stsz", limits)) return err;
  m_sizes.resize(m_sample_count);
  for (uint32_t& s : m_sizes) s = range.read32();
  return range.get_error();
}

Error Box_stsz::write(StreamWriter& writer) const {
  size_t box_start = reserve_box_header_space(writer);
  writer.write32(m_constant_size);
  writer.write32(m_sample_count);
  // For a box parsed with a constant size this loop has nothing to write, which matches the layout
  // parse() expects.
  for (uint32_t s : m_sizes) writer.write32(s);
  return prepend_header(writer, box_start);
}

std::string Box_stsz::dump(Indent& indent) const {
  std::ostringstream sstr;
  sstr << FullBox::dump(indent);
  sstr << indent << "sample size: " << m_constant_size << "\n"
       << indent << "sample count: " << m_sample_count << "\n";
  for (size_t i = 0; i < m_sizes.size(); i++) {
    // Printed sample numbers start at 1, so the first element appears as [1].
    sstr << indent << "[" << i + 1 << "]: " << m_sizes[i] << "\n";
  }
  return sstr.str();
}

Error Box_stz2::parse(BitstreamRange& range, const orvi_security_limits* limits) {
  if (Error err = parse_full_box_header(range)) return err;
  range.skip(3);  // reserved
  field_size = range.read8();
  m_sample_count = range.read32();
  if (range.error()) return range.get_error();
  // The width must be settled before the size calculation and the loop, whose last branch treats
  // anything other than 4 or 8 as 16 bits.
  if (field_size != 4 && field_size != 8 && field_size != 16) {
    return Error(orvi_error_Invalid_input, orvi_suberror_Unspecified,
                 "The 'stz2' box has field size " + std::to_string(field_size) +
                     ", which is not 4, 8 or 16");
  }
  // Bytes needed: count * field_size / 8, rounded up.
  const uint64_t needed = (static_cast<uint64_t>(m_sample_count) * field_size + 7) / 8;
  // check_table_count() works in whole bytes per entry and cannot express 4-bit fields, hence the
  // separate test. Three 4-bit samples need (12 + 7) / 8 = 2 bytes. The calculation uses 64 bits
  // because count times width can exceed 32.
  if (needed > range.get_remaining_bytes()) {
    return end_of_data("The 'stz2' box claims " + std::to_string(m_sample_count) +
                       " samples, but holds only " + std::to_string(range.get_remaining_bytes()) +
                       " bytes");
  }
  // Each size takes 4 bytes in memory whatever its width in the file. With 4-bit fields the table
  // grows eightfold, so the file size alone does not bound it.
  if (Error err =
          check_memory_block_size(limits, uint64_t{m_sample_count} * 4, "the 'stz2' table")) {
    return err;
  }
  m_sizes.resize(m_sample_count);
  for (uint32_t i = 0; i < m_sample_count; i++) {
    if (field_size == 4) {
      // One byte holds two samples, the earlier one in the high half. The bytes 0x12 0x30 with a
      // count of 3 give the sizes 1, 2 and 3.
      uint8_t byte = range.read8();
      m_sizes[i] = byte >> 4;
      // Advances i a second time for the low half. With an odd count the last low half is padding,
      // and the test keeps it from being stored past the end of the table.
      if (i + 1 < m_sample_count) m_sizes[++i] = byte & 0x0F;
    } else if (field_size == 8) {
      m_sizes[i] = range.read8();
    } else {
      m_sizes[i] = range.read16();
    }
  }
  return range.get_error();
}

Error Box_stz2::write(StreamWriter& writer) const {
  size_t box_start = reserve_box_header_space(writer);
  writer.write24(0);
  writer.write8(field_size);
  writer.write32(m_sample_count);
  for (uint32_t i = 0; i < m_sample_count; i++) {
    const uint32_t s = get_sample_size(i);
    if (field_size == 4) {
      // Takes the second sample of the pair and moves i past it. When the count is odd, the last
      // byte gets 0 in its low half, so the sizes 1, 2 and 3 are written as 0x12 0x30.
      const uint32_t next = i + 1 < m_sample_count ? get_sample_size(++i) : 0;
      writer.write8(static_cast<uint8_t>(((s & 0x0F) << 4) | (next & 0x0F)));
    } else if (field_size == 8) {
      writer.write8(static_cast<uint8_t>(s));
    } else {
      writer.write16(static_cast<uint16_t>(s));
    }
  }
  return prepend_header(writer, box_start);
}

std::string Box_stz2::dump(Indent& indent) const {
  std::ostringstream sstr;
  sstr << FullBox::dump(indent);
  sstr << indent << "field size: " << static_cast<int>(field_size) << "\n"
       << indent << "sample count: " << m_sample_count << "\n";
  for (size_t i = 0; i < m_sizes.size(); i++) {
    sstr << indent << "[" << i + 1 << "]: " << m_sizes[i] << "\n";
  }
  return sstr.str();
}

// ---------------------------------------------------------------------------
// stco and co64 (ISO/IEC 14496-12, 8.7.5.2)

Error Box_chunk_offsets::parse(BitstreamRange& range, const orvi_security_limits* limits) {
  if (Error err = parse_full_box_header(range)) return err;
  const uint32_t count = range.read32();
  const char* name = is_large() ? "co64" : "stco";
  // The width in the file varies between 4 and 8 bytes, but the memory cost is 8 bytes per entry
  // for both.
  if (Error err = check_table_count(range, count, is_large() ? 8 : 4, 8, name, limits)) return err;
  offsets.resize(count);
  for (uint64_t& o : offsets) o = is_large() ? range.read64() : range.read32();
  return range.get_error();
}

Error Box_chunk_offsets::write(StreamWriter& writer) const {
  size_t box_start = reserve_box_header_space(writer);
  writer.write32(static_cast<uint32_t>(offsets.size()));
  for (uint64_t o : offsets) {
    if (is_large()) {
      writer.write64(o);
    } else {
      // A larger offset is reported as an error, since dropping its high bits would point to a
      // different place in the file. There is no version to raise here: larger offsets need the
      // 64-bit box.
      if (o > 0xFFFFFFFFu) return usage_error("Chunk offset does not fit into an 'stco' box");
      writer.write32(static_cast<uint32_t>(o));
    }
  }
  return prepend_header(writer, box_start);
}

std::string Box_chunk_offsets::dump(Indent& indent) const {
  std::ostringstream sstr;
  sstr << FullBox::dump(indent);
  for (size_t i = 0; i < offsets.size(); i++) {
    sstr << indent << "[" << i + 1 << "]: " << offsets[i] << "\n";
  }
  return sstr.str();
}

// ---------------------------------------------------------------------------
// stss (ISO/IEC 14496-12, 8.6.2.2)

Error Box_stss::parse(BitstreamRange& range, const orvi_security_limits* limits) {
  if (Error err = parse_full_box_header(range)) return err;
  const uint32_t count = range.read32();
  // The entries are plain 32-bit numbers, so the size in the file and the size in memory are both
  // 4.
  if (Error err = check_table_count(range, count, 4, 4, "stss", limits)) return err;
  sample_numbers.resize(count);
  for (uint32_t& n : sample_numbers) n = range.read32();
  return range.get_error();
}

Error Box_stss::write(StreamWriter& writer) const {
  size_t box_start = reserve_box_header_space(writer);
  writer.write32(static_cast<uint32_t>(sample_numbers.size()));
  for (uint32_t n : sample_numbers) writer.write32(n);
  return prepend_header(writer, box_start);
}

std::string Box_stss::dump(Indent& indent) const {
  std::ostringstream sstr;
  sstr << FullBox::dump(indent);
  sstr << indent << "sync samples:";
  for (uint32_t n : sample_numbers) sstr << " " << n;
  sstr << "\n";
  return sstr.str();
}

// ---------------------------------------------------------------------------
// sbgp (ISO/IEC 14496-12, 8.9.2.2)

Error Box_sbgp::parse(BitstreamRange& range, const orvi_security_limits* limits) {
  if (Error err = parse_full_box_header(range)) return err;
  if (get_version() > 1) return unsupported_version_error("sbgp");
  grouping_type = range.read32();
  // Only version 1 contains this field. For version 0 the member keeps the value it had, and
  // write() and dump() leave it out too.
  if (get_version() == 1) grouping_type_parameter = range.read32();
  const uint32_t count = range.read32();
  if (Error err = check_table_count(range, count, 8, sizeof(Entry), "sbgp", limits)) return err;
  entries.resize(count);
  for (Entry& e : entries) {
    e.sample_count = range.read32();
    e.group_description_index = range.read32();
  }
  return range.get_error();
}

Error Box_sbgp::write(StreamWriter& writer) const {
  size_t box_start = reserve_box_header_space(writer);
  writer.write32(grouping_type);
  // Has to test the same version as parse(), or the count that follows would be read from the
  // wrong position.
  if (get_version() == 1) writer.write32(grouping_type_parameter);
  writer.write32(static_cast<uint32_t>(entries.size()));
  for (const Entry& e : entries) {
    writer.write32(e.sample_count);
    writer.write32(e.group_description_index);
  }
  return prepend_header(writer, box_start);
}

std::string Box_sbgp::dump(Indent& indent) const {
  std::ostringstream sstr;
  sstr << FullBox::dump(indent);
  sstr << indent << "grouping type: " << fourcc_to_string(grouping_type) << "\n";
  if (get_version() == 1) {
    sstr << indent << "grouping type parameter: " << grouping_type_parameter << "\n";
  }
  for (const Entry& e : entries) {
    sstr << indent << "sample count: " << e.sample_count
         << ", group description index: " << e.group_description_index << "\n";
  }
  return sstr.str();
}

// ---------------------------------------------------------------------------
// saiz (ISO/IEC 14496-12, 8.7.8.2)

Error Box_saiz::parse(BitstreamRange& range, const orvi_security_limits* limits) {
  if (Error err = parse_full_box_header(range)) return err;
  // parse(), write() and dump() ask the same question, so the two fields are present or absent
  // together. The header has to be read first, as it comes before them.
  if (has_aux_info_type()) {
    aux_info_type = range.read32();
    aux_info_type_parameter = range.read32();
  }
  m_default_size = range.read8();
  m_sample_count = range.read32();
  // Must precede the test of the default size, so that a truncated box is not accepted as one with
  // a constant size.
  if (range.error()) return range.get_error();
  // A default other than 0 applies to all samples and no table follows. A default of 0 means that
  // one byte per sample comes next.
  if (m_default_size != 0) return Error::Ok;
  if (Error err = check_table_count(range, m_sample_count, 1, 1, "saiz", limits)) return err;
  m_sizes.resize(m_sample_count);
  for (uint8_t& s : m_sizes) s = range.read8();
  return range.get_error();
}

// Keeps the compact form while all sizes are equal and changes to a table at the first different
// one. Appending 16 and 16 leaves a default of 16 and no table; a following 20 gives the table 16,
// 16, 20 and a default of 0.
void Box_saiz::append_sample_size(uint8_t size) {
  if (m_sample_count == 0) {
    // The first size becomes the default. If it is 0, the box is in table form from the start,
    // because 0 is also the mark for that form.
    m_default_size = size;
  } else if (m_default_size != 0 && size != m_default_size) {
    // Fills in the earlier samples, which so far existed only as a count. This has to happen
    // before the default is cleared and before the new sample is counted.
    m_sizes.assign(m_sample_count, m_default_size);
    m_default_size = 0;
  }
  // Also reached right after the change above, so the sample that caused it is stored as well.
  if (m_default_size == 0) m_sizes.push_back(size);
  m_sample_count++;
}

Error Box_saiz::write(StreamWriter& writer) const {
  size_t box_start = reserve_box_header_space(writer);
  if (has_aux_info_type()) {
    writer.write32(aux_info_type);
    writer.write32(aux_info_type_parameter);
  }
  writer.write8(m_default_size);
  writer.write32(m_sample_count);
  if (m_default_size == 0) writer.write(m_sizes);
  return prepend_header(writer, box_start);
}

std::string Box_saiz::dump(Indent& indent) const {
  std::ostringstream sstr;
  sstr << FullBox::dump(indent);
  if (has_aux_info_type()) {
    sstr << indent << "aux info type: " << fourcc_to_string(aux_info_type) << "\n"
         << indent << "aux info type parameter: " << aux_info_type_parameter << "\n";
  }
  sstr << indent << "default sample info size: " << static_cast<int>(m_default_size) << "\n"
       << indent << "sample count: " << m_sample_count << "\n";
  for (size_t i = 0; i < m_sizes.size(); i++) {
    sstr << indent << "[" << i + 1 << "]: " << static_cast<int>(m_sizes[i]) << "\n";
  }
  return sstr.str();
}

// ---------------------------------------------------------------------------
// saio (ISO/IEC 14496-12, 8.7.9.2)

Error Box_saio::parse(BitstreamRange& range, const orvi_security_limits* limits) {
  if (Error err = parse_full_box_header(range)) return err;
  if (get_version() > 1) return unsupported_version_error("saio");
  if (has_aux_info_type()) {
    aux_info_type = range.read32();
    aux_info_type_parameter = range.read32();
  }
  const uint32_t count = range.read32();
  // Version 1 stores 8 bytes per offset and version 0 stores 4, while the loaded table uses 8 for
  // both. With 16 bytes left, version 1 allows two offsets and version 0 four.
  if (Error err = check_table_count(range, count, get_version() == 1 ? 8 : 4, 8, "saio", limits)) {
    return err;
  }
  offsets.resize(count);
  for (uint64_t& o : offsets) o = get_version() == 1 ? range.read64() : range.read32();
  return range.get_error();
}

// Chooses the 64-bit layout as soon as one offset needs it. 0xFFFFFFFF still fits version 0, while
// 0x100000000 requires version 1 for the whole table.
void Box_saio::derive_box_version() {
  for (uint64_t o : offsets) {
    if (o > 0xFFFFFFFFu) {
      set_version(1);
      return;
    }
  }
  set_version(0);
}

Error Box_saio::write(StreamWriter& writer) const {
  size_t box_start = reserve_box_header_space(writer);
  if (has_aux_info_type()) {
    writer.write32(aux_info_type);
    writer.write32(aux_info_type_parameter);
  }
  writer.write32(static_cast<uint32_t>(offsets.size()));
  for (uint64_t o : offsets) {
    if (get_version() == 1) {
      writer.write64(o);
    } else {
      // Reached when offsets were changed without deriving the version again. Failing here
      // prevents a truncated offset from being written.
      if (o > 0xFFFFFFFFu) return usage_error("Offset does not fit into a version 0 'saio' box");
      writer.write32(static_cast<uint32_t>(o));
    }
  }
  return prepend_header(writer, box_start);
}

std::string Box_saio::dump(Indent& indent) const {
  std::ostringstream sstr;
  sstr << FullBox::dump(indent);
  if (has_aux_info_type()) {
    sstr << indent << "aux info type: " << fourcc_to_string(aux_info_type) << "\n"
         << indent << "aux info type parameter: " << aux_info_type_parameter << "\n";
  }
  for (size_t i = 0; i < offsets.size(); i++) {
    sstr << indent << "[" << i + 1 << "]: " << offsets[i] << "\n";
  }
  return sstr.str();
}

// ---------------------------------------------------------------------------
// ccst (ISO/IEC 23008-12, 7.2.3.2)

Error Box_ccst::parse(BitstreamRange& range, const orvi_security_limits*) {
  if (Error err = parse_full_box_header(range)) return err;
  // The fields are packed from the top bit down: two flags, then a 4-bit number, then 26 bits that
  // are ignored. 0xC8000000 sets both flags and gives max_ref_per_pic = 2.
  const uint32_t bits = range.read32();
  all_ref_pics_intra = (bits & 0x80000000u) != 0;
  intra_pred_used = (bits & 0x40000000u) != 0;
  max_ref_per_pic = static_cast<uint8_t>((bits >> 26) & 0x0F);
  return range.get_error();
}

Error Box_ccst::write(StreamWriter& writer) const {
  size_t box_start = reserve_box_header_space(writer);
  // Packs the fields the way parse() unpacks them and writes the low 26 bits as 0. The mask keeps
  // a value above 15 from spilling into the two flag bits.
  writer.write32((all_ref_pics_intra ? 0x80000000u : 0) | (intra_pred_used ? 0x40000000u : 0) |
                 (uint32_t{max_ref_per_pic & 0x0Fu} << 26));
  return prepend_header(writer, box_start);
}

std::string Box_ccst::dump(Indent& indent) const {
  std::ostringstream sstr;
  sstr << FullBox::dump(indent);
  sstr << indent << "all ref pics intra: " << all_ref_pics_intra << "\n"
       << indent << "intra pred used: " << intra_pred_used << "\n"
       << indent << "max ref per pic: " << static_cast<int>(max_ref_per_pic) << "\n";
  return sstr.str();
}

// ---------------------------------------------------------------------------
// urim (ISO/IEC 14496-12, 12.3.3.2) and uri

Error Box_urim::parse(BitstreamRange& range, const orvi_security_limits* limits) {
  // This box has no version and flags, unlike its child Box_uri, so the reserved bytes are the
  // first thing in the body.
  range.skip(6);  // reserved
  data_reference_index = range.read16();
  if (range.error()) return range.get_error();
  return read_children(range, 0, limits);
}

Error Box_urim::write(StreamWriter& writer) const {
  size_t box_start = reserve_box_header_space(writer);
  writer.skip(6);
  writer.write16(data_reference_index);
  if (Error err = write_children(writer)) return err;
  return prepend_header(writer, box_start);
}

std::string Box_urim::dump(Indent& indent) const {
  std::ostringstream sstr;
  sstr << Box::dump(indent);
  sstr << indent << "data reference index: " << data_reference_index << "\n";
  sstr << dump_children(indent);
  return sstr.str();
}

// Looks the string up in the child box on each call, so it follows changes to that child. Without
// such a child the result is an empty string, which a caller cannot tell from a child whose string
// is empty.
std::string Box_urim::get_uri() const {
  auto uri = get_child_box<Box_uri>();
  return uri ? uri->uri : std::string();
}

Error Box_uri::parse(BitstreamRange& range, const orvi_security_limits*) {
  if (Error err = parse_full_box_header(range)) return err;
  // The string is the whole body after the version and flags, so nothing further is read from the
  // range.
  uri = read_optional_nul_string(range);
  return range.get_error();
}

Error Box_uri::write(StreamWriter& writer) const {
  size_t box_start = reserve_box_header_space(writer);
  writer.write(uri);
  return prepend_header(writer, box_start);
}

std::string Box_uri::dump(Indent& indent) const {
  std::ostringstream sstr;
  sstr << FullBox::dump(indent);
  sstr << indent << "uri: " << uri << "\n";
  return sstr.str();
}

}  // namespace orvi
