/*
 * Reads, writes and prints the fixed fields that visual sample entries have in common, followed by
 * their child boxes. Parsing and writing go through the same 78 bytes in the same order, so a
 * change to one has to be mirrored in the other. The fields live in one struct, which parse()
 * fills and the other two methods read.
 */
#include "core/boxes/sample_entry_boxes.h"

#include <algorithm>
#include <cstring>
#include <sstream>

namespace orvi {

// ---------------------------------------------------------------------------
// VisualSampleEntry

Error Box_VisualSampleEntry::parse(BitstreamRange& range, const orvi_security_limits* limits) {
  VisualSampleEntry& e = m_visualSampleEntry;
  range.skip(6);  // reserved
  e.data_reference_index = range.read16();
  range.skip(2 + 2 + 12);  // pre_defined, reserved, pre_defined[3]
  e.width = range.read16();
  e.height = range.read16();
  e.horizresolution = range.read32();
  e.vertresolution = range.read32();
  range.skip(4);  // reserved
  e.frame_count = range.read16();

  uint8_t name[32];
  range.read(name, sizeof(name));
  // The first byte is the length and 31 bytes remain for text, so a stored length of 200 is cut to
  // 31 to keep the copy inside the array.
  const size_t name_length = std::min<size_t>(name[0], 31);
  e.compressorname.assign(reinterpret_cast<const char*>(name + 1), name_length);

  e.depth = range.read16();
  e.pre_defined = range.read16s();
  // One check covers the reads above, and it has to come before the children are read from the
  // same range.
  if (range.error()) return range.get_error();

  return read_children(range, 0, limits);
}

Error Box_VisualSampleEntry::write(StreamWriter& writer) const {
  const VisualSampleEntry& e = m_visualSampleEntry;
  size_t box_start = reserve_box_header_space(writer);
  writer.skip(6);
  writer.write16(e.data_reference_index);
  writer.skip(2 + 2 + 12);
  writer.write16(e.width);
  writer.write16(e.height);
  writer.write32(e.horizresolution);
  writer.write32(e.vertresolution);
  writer.write32(0);
  writer.write16(e.frame_count);

  // The field is always 32 bytes, and zero initialisation pads the unused tail. "abc" becomes the
  // byte 3, the three letters and 28 zeros.
  uint8_t name[32] = {};
  const size_t name_length = std::min<size_t>(e.compressorname.size(), 31);
  name[0] = static_cast<uint8_t>(name_length);
  std::memcpy(name + 1, e.compressorname.data(), name_length);
  writer.write(name, sizeof(name));

  writer.write16(e.depth);
  writer.write16s(e.pre_defined);
  if (Error err = write_children(writer)) return err;
  return prepend_header(writer, box_start);
}

std::string Box_VisualSampleEntry::dump(Indent& indent) const {
  const VisualSampleEntry& e = m_visualSampleEntry;
  std::ostringstream sstr;
  sstr << Box::dump(indent);
  sstr << indent << "data reference index: " << e.data_reference_index << "\n";
  sstr << indent << "width: " << e.width << "\n";
  sstr << indent << "height: " << e.height << "\n";
  // The resolution is 16.16 fixed point, so the shift drops the fraction: 0x00480000 prints as 72.
  sstr << indent << "horizontal resolution: " << (e.horizresolution >> 16) << "\n";
  sstr << indent << "vertical resolution: " << (e.vertresolution >> 16) << "\n";
  sstr << indent << "frame count: " << e.frame_count << "\n";
  sstr << indent << "compressorname: " << e.compressorname << "\n";
  sstr << indent << "depth: " << e.depth << "\n";
  sstr << dump_children(indent);
  return sstr.str();
}

}  // namespace orvi
