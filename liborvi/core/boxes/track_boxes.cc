/*
 * Reads, writes and prints the boxes that describe a movie and its tracks. Static registrars tie
 * each box type to its class; parse then takes the fields from the range in stored order, write
 * puts them out in the same order, and dump prints them. Boxes with times or edit lists have two
 * layouts, and the box version chooses the field widths, so derive_box_version has to run after
 * the last change to a field and before write. Most reads are not checked one by one: the range
 * keeps the error and parse returns it at the end. Any change to a layout must be made in both
 * parse and write.
 */
#include "core/boxes/track_boxes.h"

#include <algorithm>
#include <iomanip>
#include <sstream>

#include "core/boxes/box_helpers.h"
#include "core/boxes/sample_table_boxes.h"

namespace orvi {

namespace {

// These objects exist for their constructors, which run at static initialisation. A new box class
// in this file needs a line here as well as its parse and write.
BoxRegistrar<Box_moov> reg_moov(fourcc("moov"));
BoxRegistrar<Box_trak> reg_trak(fourcc("trak"));
BoxRegistrar<Box_mdia> reg_mdia(fourcc("mdia"));
BoxRegistrar<Box_minf> reg_minf(fourcc("minf"));
BoxRegistrar<Box_dinf> reg_dinf(fourcc("dinf"));
BoxRegistrar<Box_edts> reg_edts(fourcc("edts"));
BoxRegistrar<Box_mvhd> reg_mvhd(fourcc("mvhd"));
BoxRegistrar<Box_tkhd> reg_tkhd(fourcc("tkhd"));
BoxRegistrar<Box_tref> reg_tref(fourcc("tref"));
BoxRegistrar<Box_elst> reg_elst(fourcc("elst"));
BoxRegistrar<Box_mdhd> reg_mdhd(fourcc("mdhd"));
BoxRegistrar<Box_vmhd> reg_vmhd(fourcc("vmhd"));
BoxRegistrar<Box_nmhd> reg_nmhd(fourcc("nmhd"));
BoxRegistrar<Box_dref> reg_dref(fourcc("dref"));
BoxRegistrar<Box_url> reg_url(fourcc("url "));
// All 'uuid' boxes share one four-character code, so this class is registered by its extended type
// instead.
UuidBoxRegistrar<Box_content_id> reg_content_id(Box_content_id::extended_type());

// creation_time, modification_time, [timescale,] ... duration in 32 or 64
// bits by the box version.
uint64_t read_time(BitstreamRange& range, uint8_t version) {
  // Any version but 1 falls to the 32-bit form; the callers refuse versions above 1 before they
  // read a time.
  return version == 1 ? range.read64() : range.read32();
}

// In version 0 the upper 32 bits are dropped: 0x100000005 would be stored as 5. derive_box_version
// prevents this by choosing version 1 for such values.
void write_time(StreamWriter& writer, uint8_t version, uint64_t value) {
  if (version == 1) {
    writer.write64(value);
  } else {
    writer.write32(static_cast<uint32_t>(value));
  }
}

// The version applies to the whole box, so one large value widens all three fields. 0xFFFFFFFF
// itself still fits in 32 bits; 0x100000000 is the first value that does not.
bool needs_64bit(uint64_t a, uint64_t b, uint64_t c) {
  return a > 0xFFFFFFFFu || b > 0xFFFFFFFFu || c > 0xFFFFFFFFu;
}

// The values stay as raw fixed-point words, with no conversion, so a matrix that is read and
// written again keeps its exact bits.
void read_matrix(BitstreamRange& range, Matrix& m) {
  for (uint32_t& v : m) v = range.read32();
}

void write_matrix(StreamWriter& writer, const Matrix& m) {
  for (uint32_t v : m) writer.write32(v);
}

// The nine values as stored (16.16 and 2.30 fixed point), in hexadecimal.
std::string matrix_text(const Matrix& m) {
  std::ostringstream sstr;
  sstr << std::hex << std::setfill('0');
  // The width applies to one output only and has to be set again for each value, while hex and the
  // zero fill persist. The unity matrix starts "00010000 00000000".
  for (size_t i = 0; i < m.size(); i++) sstr << (i ? " " : "") << std::setw(8) << m[i];
  return sstr.str();
}

}  // namespace

// ---------------------------------------------------------------------------
// Containers

Error Box_container::parse(BitstreamRange& range, const orvi_security_limits* limits) {
  // A plain container stores no number of children, so 0 is passed where dref passes the count it
  // has read.
  return read_children(range, 0, limits);
}

std::string Box_container::dump(Indent& indent) const {
  return Box::dump(indent) + dump_children(indent);
}

// ---------------------------------------------------------------------------
// mvhd (ISO/IEC 14496-12, 8.2.2.2)

Error Box_mvhd::parse(BitstreamRange& range, const orvi_security_limits*) {
  if (Error err = parse_full_box_header(range)) return err;
  // This check must come before the first read_time: the version decides the width of the times,
  // and so the position of every field after them.
  if (get_version() > 1) return unsupported_version_error("mvhd");
  creation_time = read_time(range, get_version());
  modification_time = read_time(range, get_version());
  timescale = range.read32();
  duration = read_time(range, get_version());
  rate = range.read32();
  volume = range.read16();
  range.skip(2 + 8);  // reserved
  read_matrix(range, matrix);
  range.skip(24);  // pre_defined
  next_track_ID = range.read32();
  return range.get_error();
}

void Box_mvhd::derive_box_version() {
  // The version is set in both directions: a box read as version 1 whose values all fit in 32 bits
  // becomes version 0.
  set_version(needs_64bit(creation_time, modification_time, duration) ? 1 : 0);
}

Error Box_mvhd::write(StreamWriter& writer) const {
  size_t box_start = reserve_box_header_space(writer);
  write_time(writer, get_version(), creation_time);
  write_time(writer, get_version(), modification_time);
  writer.write32(timescale);
  write_time(writer, get_version(), duration);
  writer.write32(rate);
  writer.write16(volume);
  writer.skip(2 + 8);
  write_matrix(writer, matrix);
  writer.skip(24);
  writer.write32(next_track_ID);
  // The header is completed last, because the box size is known only after the body has been
  // written.
  return prepend_header(writer, box_start);
}

std::string Box_mvhd::dump(Indent& indent) const {
  std::ostringstream sstr;
  sstr << FullBox::dump(indent);
  sstr << indent << "creation time: " << creation_time << "\n"
       << indent << "modification time: " << modification_time << "\n"
       << indent << "timescale: " << timescale << "\n"
       << indent << "duration: " << duration << "\n"
       << indent << "rate: " << (rate >> 16) << "." << (rate & 0xFFFF) << "\n"
       << indent << "volume: " << (volume >> 8) << "." << (volume & 0xFF) << "\n"
       << indent << "matrix: " << matrix_text(matrix) << "\n"
       << indent << "next track ID: " << next_track_ID << "\n";
  return sstr.str();
}

// ---------------------------------------------------------------------------
// tkhd (ISO/IEC 14496-12, 8.3.2.2)

Error Box_tkhd::parse(BitstreamRange& range, const orvi_security_limits*) {
  if (Error err = parse_full_box_header(range)) return err;
  if (get_version() > 1) return unsupported_version_error("tkhd");
  creation_time = read_time(range, get_version());
  modification_time = read_time(range, get_version());
  track_ID = range.read32();
  range.skip(4);  // reserved
  duration = read_time(range, get_version());
  range.skip(8);  // reserved
  // Layer and alternate group are signed, unlike the fields around them, so a layer of -1 must go
  // through the signed read here and the signed write below.
  layer = range.read16s();
  alternate_group = range.read16s();
  volume = range.read16();
  range.skip(2);  // reserved
  read_matrix(range, matrix);
  width = range.read32();
  height = range.read32();
  return range.get_error();
}

void Box_tkhd::derive_box_version() {
  // Only the times and the duration change width with the version; the track id stays at 32 bits
  // in both layouts.
  set_version(needs_64bit(creation_time, modification_time, duration) ? 1 : 0);
}

Error Box_tkhd::write(StreamWriter& writer) const {
  size_t box_start = reserve_box_header_space(writer);
  write_time(writer, get_version(), creation_time);
  write_time(writer, get_version(), modification_time);
  writer.write32(track_ID);
  writer.write32(0);
  write_time(writer, get_version(), duration);
  writer.skip(8);
  writer.write16s(layer);
  writer.write16s(alternate_group);
  writer.write16(volume);
  writer.write16(0);
  write_matrix(writer, matrix);
  writer.write32(width);
  writer.write32(height);
  return prepend_header(writer, box_start);
}

std::string Box_tkhd::dump(Indent& indent) const {
  std::ostringstream sstr;
  sstr << FullBox::dump(indent);
  // The enabled and in-movie states are bits of the box flags, not fields of their own. Width and
  // height print as whole pixels without their fraction: 0x07800000 shows as 1920.
  sstr << indent << "track enabled: " << ((get_flags() & kEnabled) ? 1 : 0) << "\n"
       << indent << "track in movie: " << ((get_flags() & kInMovie) ? 1 : 0) << "\n"
       << indent << "creation time: " << creation_time << "\n"
       << indent << "modification time: " << modification_time << "\n"
       << indent << "track ID: " << track_ID << "\n"
       << indent << "duration: " << duration << "\n"
       << indent << "layer: " << layer << "\n"
       << indent << "alternate group: " << alternate_group << "\n"
       << indent << "volume: " << (volume >> 8) << "." << (volume & 0xFF) << "\n"
       << indent << "matrix: " << matrix_text(matrix) << "\n"
       << indent << "width: " << (width >> 16) << "\n"
       << indent << "height: " << (height >> 16) << "\n";
  return sstr.str();
}

// ---------------------------------------------------------------------------
// tref (ISO/IEC 14496-12, 8.3.3.2)

Error Box_tref::parse(BitstreamRange& range, const orvi_security_limits* limits) {
  // 0 stands for "no limit", both when no limits are given and when the limit itself is 0.
  const uint32_t max_children = limits ? limits->max_children_per_box : 0;
  while (!range.eof()) {
    // Checked before the next header is read, so exactly max_children reference types are accepted
    // and one more is refused.
    if (max_children != 0 && m_references.size() >= max_children) {
      return limit_error("The 'tref' box has more than " + std::to_string(max_children) +
                         " reference types (security limit)");
    }
    BoxHeader hdr;
    // The children are not made into Box objects: each is a header followed directly by track ids,
    // which are read from this same range. The loop must consume exactly the body, so that the
    // next pass starts on a header.
    if (Error err = hdr.parse_header(range)) return err;
    const uint64_t body = hdr.get_box_size() - hdr.get_header_size();
    // Each id takes 4 bytes: a body of 12 bytes gives three ids, one of 10 is refused. An empty
    // body passes and gives a reference without ids.
    if (body % 4 != 0) {
      return Error(orvi_error_Invalid_input, orvi_suberror_Invalid_box_size,
                   "Track reference '" + fourcc_to_string(hdr.get_short_type()) +
                       "' is not a whole number of track ids");
    }
    Reference ref{hdr.get_short_type(), {}};
    // The count is bounded by the box size, which parse_header checked.
    ref.to_track_ids.reserve(static_cast<size_t>(body / 4));
    for (uint64_t i = 0; i < body / 4; i++) ref.to_track_ids.push_back(range.read32());
    // Checked inside the loop, so that a reference cut short by a read error is not added to the
    // list.
    if (range.error()) return range.get_error();
    m_references.push_back(std::move(ref));
  }
  return range.get_error();
}

// Ids are appended to the first reference of this type, in the given order and without removing
// duplicates. A type not yet present gets a new entry at the end. parse does not merge in this
// way, so a file with two children of one type keeps both.
void Box_tref::add_references(uint32_t type, const std::vector<uint32_t>& ids) {
  for (auto& ref : m_references) {
    if (ref.type == type) {
      ref.to_track_ids.insert(ref.to_track_ids.end(), ids.begin(), ids.end());
      return;
    }
  }
  m_references.push_back({type, ids});
}

Error Box_tref::write(StreamWriter& writer) const {
  size_t box_start = reserve_box_header_space(writer);
  for (const auto& ref : m_references) {
    // The child header is written by hand: 4 bytes of size, 4 of type, then the ids. Three ids
    // give a size of 8 + 4 * 3 = 20.
    writer.write32(static_cast<uint32_t>(8 + 4 * ref.to_track_ids.size()));
    writer.write32(ref.type);
    for (uint32_t id : ref.to_track_ids) writer.write32(id);
  }
  return prepend_header(writer, box_start);
}

std::string Box_tref::dump(Indent& indent) const {
  std::ostringstream sstr;
  sstr << Box::dump(indent);
  for (const auto& ref : m_references) {
    sstr << indent << "reference type: " << fourcc_to_string(ref.type) << "\n"
         << indent << "track IDs:";
    for (uint32_t id : ref.to_track_ids) sstr << " " << id;
    sstr << "\n";
  }
  return sstr.str();
}

// ---------------------------------------------------------------------------
// elst (ISO/IEC 14496-12, 8.6.6.2)

Error Box_elst::parse(BitstreamRange& range, const orvi_security_limits* limits) {
  if (Error err = parse_full_box_header(range)) return err;
  if (get_version() > 1) return unsupported_version_error("elst");
  const uint32_t count = range.read32();
  // Version 1 stores 8 + 8 bytes of times and 2 + 2 of rate, 20 in all; version 0 stores 4 + 4 + 2
  // + 2 = 12. These sums must match the reads in the loop below.
  const uint64_t entry_bytes = get_version() == 1 ? 20 : 12;
  // The count comes from the file, so it is tested before resize: in version 0, a count of 1000
  // needs 12000 bytes left in the box.
  if (Error err = check_table_count(range, count, entry_bytes, sizeof(Entry), "elst", limits)) {
    return err;
  }
  entries.resize(count);
  for (Entry& e : entries) {
    if (get_version() == 1) {
      e.segment_duration = range.read64();
      e.media_time = range.read64s();
    } else {
      e.segment_duration = range.read32();
      // The signed read matters when the value is widened to 64 bits: a stored -1 stays -1 instead
      // of becoming 4294967295.
      e.media_time = range.read32s();
    }
    e.media_rate_integer = range.read16s();
    e.media_rate_fraction = range.read16s();
  }
  return range.get_error();
}

void Box_elst::derive_box_version() {
  for (const Entry& e : entries) {
    // The two limits differ because the duration is unsigned and the media time signed. A duration
    // of 3000000000 still fits version 0, but a media time of 3000000000 needs version 1. One such
    // entry is enough to widen the whole table; an empty list gives version 0.
    if (e.segment_duration > 0xFFFFFFFFu || e.media_time > INT32_MAX || e.media_time < INT32_MIN) {
      set_version(1);
      return;
    }
  }
  set_version(0);
}

Error Box_elst::write(StreamWriter& writer) const {
  size_t box_start = reserve_box_header_space(writer);
  writer.write32(static_cast<uint32_t>(entries.size()));
  for (const Entry& e : entries) {
    if (get_version() == 1) {
      writer.write64(e.segment_duration);
      writer.write64s(e.media_time);
    } else {
      // These casts lose nothing only when derive_box_version has run since the entries were last
      // changed.
      writer.write32(static_cast<uint32_t>(e.segment_duration));
      writer.write32s(static_cast<int32_t>(e.media_time));
    }
    writer.write16s(e.media_rate_integer);
    writer.write16s(e.media_rate_fraction);
  }
  return prepend_header(writer, box_start);
}

std::string Box_elst::dump(Indent& indent) const {
  std::ostringstream sstr;
  sstr << FullBox::dump(indent);
  sstr << indent << "repeat: " << ((get_flags() & 1) ? 1 : 0) << "\n";
  for (const Entry& e : entries) {
    sstr << indent << "segment duration: " << e.segment_duration << ", media time: " << e.media_time
         << ", media rate: " << e.media_rate_integer << "." << e.media_rate_fraction << "\n";
  }
  return sstr.str();
}

// ---------------------------------------------------------------------------
// mdhd (ISO/IEC 14496-12, 8.4.2.2)

Error Box_mdhd::parse(BitstreamRange& range, const orvi_security_limits*) {
  if (Error err = parse_full_box_header(range)) return err;
  if (get_version() > 1) return unsupported_version_error("mdhd");
  creation_time = read_time(range, get_version());
  modification_time = read_time(range, get_version());
  timescale = range.read32();
  duration = read_time(range, get_version());
  // The language is three letters of 5 bits each; the top bit is not part of it and is cleared.
  language = range.read16() & 0x7FFF;
  range.skip(2);  // pre_defined
  return range.get_error();
}

void Box_mdhd::derive_box_version() {
  set_version(needs_64bit(creation_time, modification_time, duration) ? 1 : 0);
}

Error Box_mdhd::write(StreamWriter& writer) const {
  size_t box_start = reserve_box_header_space(writer);
  write_time(writer, get_version(), creation_time);
  write_time(writer, get_version(), modification_time);
  writer.write32(timescale);
  write_time(writer, get_version(), duration);
  // Masked again, because the field is public and a caller may have set the top bit.
  writer.write16(language & 0x7FFF);
  writer.write16(0);
  return prepend_header(writer, box_start);
}

std::string Box_mdhd::dump(Indent& indent) const {
  std::ostringstream sstr;
  sstr << FullBox::dump(indent);
  std::string lang(3, ' ');
  for (int i = 0; i < 3; i++) {
    // Each 5-bit group is a letter's distance from 0x60, with the first letter in the highest
    // bits. The default 0x55C4 splits into 21, 14 and 4, which gives 0x75, 0x6E and 0x64: "und".
    lang[static_cast<size_t>(i)] = static_cast<char>(((language >> (10 - 5 * i)) & 0x1F) + 0x60);
  }
  sstr << indent << "creation time: " << creation_time << "\n"
       << indent << "modification time: " << modification_time << "\n"
       << indent << "timescale: " << timescale << "\n"
       << indent << "duration: " << duration << "\n"
       << indent << "language: " << lang << "\n";
  return sstr.str();
}

// ---------------------------------------------------------------------------
// vmhd (ISO/IEC 14496-12, 12.1.2.2) and nmhd (8.4.5.2)

Error Box_vmhd::parse(BitstreamRange& range, const orvi_security_limits*) {
  if (Error err = parse_full_box_header(range)) return err;
  // Nothing here depends on the version: the mode and the three colour values are 16 bits each in
  // every case.
  graphicsmode = range.read16();
  for (uint16_t& c : opcolor) c = range.read16();
  return range.get_error();
}

Error Box_vmhd::write(StreamWriter& writer) const {
  size_t box_start = reserve_box_header_space(writer);
  writer.write16(graphicsmode);
  for (uint16_t c : opcolor) writer.write16(c);
  return prepend_header(writer, box_start);
}

std::string Box_vmhd::dump(Indent& indent) const {
  std::ostringstream sstr;
  sstr << FullBox::dump(indent);
  sstr << indent << "graphics mode: " << graphicsmode << "\n"
       << indent << "op color: " << opcolor[0] << ";" << opcolor[1] << ";" << opcolor[2] << "\n";
  return sstr.str();
}

Error Box_nmhd::parse(BitstreamRange& range, const orvi_security_limits*) {
  // The box has no fields of its own, so the version and flags are all there is to read.
  return parse_full_box_header(range);
}

Error Box_nmhd::write(StreamWriter& writer) const {
  size_t box_start = reserve_box_header_space(writer);
  return prepend_header(writer, box_start);
}

// ---------------------------------------------------------------------------
// dref and url (ISO/IEC 14496-12, 8.7.2.2)

Error Box_dref::parse(BitstreamRange& range, const orvi_security_limits* limits) {
  if (Error err = parse_full_box_header(range)) return err;
  const uint32_t count = range.read32();
  // Each entry is a box, of at least its 8-byte header: the children are read
  // as boxes of any type, so a smaller bound would refuse what they accept
  // (and a written box would not read back).
  if (Error err = check_table_count(range, count, 8, sizeof(Box_url), "dref", limits)) return err;
  // The count limits how many children are read, unlike in a plain container.
  return read_children(range, count, limits);
}

Error Box_dref::write(StreamWriter& writer) const {
  size_t box_start = reserve_box_header_space(writer);
  // The count is taken from the children themselves, so it follows any child that was added or
  // removed after parsing.
  writer.write32(static_cast<uint32_t>(m_children.size()));
  if (Error err = write_children(writer)) return err;
  return prepend_header(writer, box_start);
}

std::string Box_dref::dump(Indent& indent) const {
  return FullBox::dump(indent) + dump_children(indent);
}

Error Box_url::parse(BitstreamRange& range, const orvi_security_limits*) {
  if (Error err = parse_full_box_header(range)) return err;
  // A box may end right after its flags, as write leaves it for an entry in this same file; the
  // location is then empty.
  location = range.eof() ? std::string() : read_optional_nul_string(range);
  return range.get_error();
}

Error Box_url::write(StreamWriter& writer) const {
  size_t box_start = reserve_box_header_space(writer);
  // The flag decides, not the text: with flag 1 set, a location is left out even if it is not
  // empty. The constructor sets that flag, so a caller who wants the location stored must clear
  // it.
  if (!is_same_file()) writer.write(location);
  return prepend_header(writer, box_start);
}

std::string Box_url::dump(Indent& indent) const {
  std::ostringstream sstr;
  sstr << FullBox::dump(indent);
  sstr << indent << "location: " << (is_same_file() ? "(this file)" : location) << "\n";
  return sstr.str();
}

// ---------------------------------------------------------------------------
// content id

const std::vector<uint8_t>& Box_content_id::extended_type() {
  // A static inside the function is built on first use, so the registrar above can call this
  // during static initialisation without depending on the order of other globals.
  static const std::vector<uint8_t> type = {0x26, 0x1e, 0xf3, 0x74, 0x1d, 0x97, 0x5b, 0xba,
                                            0xac, 0xbd, 0x9d, 0x2c, 0x8e, 0xa7, 0x35, 0x22};
  return type;
}

// The extended type is set here so that a newly made box carries the same identifier that the
// registrar uses for reading.
Box_content_id::Box_content_id() : Box_other(fourcc("uuid")) { set_uuid_type(extended_type()); }

std::string Box_content_id::get_content_id() const {
  // Without a NUL, find returns the end and the whole body is the text. Bytes after the first NUL
  // stay in m_data but are not returned.
  auto end = std::find(m_data.begin(), m_data.end(), uint8_t{0});
  return std::string(m_data.begin(), end);
}

// Replaces the whole body, including any bytes that followed the old text. "ab" becomes 0x61 0x62
// 0x00; an id with a NUL inside would be read back only up to that NUL.
void Box_content_id::set_content_id(const std::string& id) {
  m_data.assign(id.begin(), id.end());
  m_data.push_back(0);
}

std::string Box_content_id::dump(Indent& indent) const {
  std::ostringstream sstr;
  sstr << Box::dump(indent);
  sstr << indent << "content id: " << get_content_id() << "\n";
  return sstr.str();
}

}  // namespace orvi
