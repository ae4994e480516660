/*
 * Handles the JPEG 2000 header container and the channel definition box that can sit inside it.
 * The container has no fields of its own and passes parsing, writing and dumping on to its
 * children. The channel definition is a counted list of fixed 6-byte entries, kept in file order
 * and written back in that order.
 */
#include "core/boxes/box_j2kH.h"

#include <sstream>

namespace orvi {

namespace {

// Both objects act through their constructors at static initialisation; no code here refers to
// them afterwards.
const BoxRegistrar<Box_j2kH> j2kH_registrar(fourcc("j2kH"));
const BoxRegistrar<Box_cdef> cdef_registrar(fourcc("cdef"));

constexpr size_t kMaxChannels = 0xFFFF;

}  // namespace

// J2KHeaderInfoBox, ISO/IEC 15444-16: a box of header boxes (cdef, cmap,
// pclr, ...) that the codestream in the item data does not carry.
Error Box_j2kH::parse(BitstreamRange& range, const orvi_security_limits* limits) {
  return read_children(range, 0, limits);
}

// ISO/IEC 15444-16: the children in their order.
Error Box_j2kH::write(StreamWriter& writer) const {
  size_t box_start = reserve_box_header_space(writer);
  // An Error tests true when it holds a failure, so a child that cannot be written ends the write
  // before the header is completed.
  if (Error err = write_children(writer)) return err;
  return prepend_header(writer, box_start);
}

std::string Box_j2kH::dump(Indent& indent) const {
  std::ostringstream sstr;
  sstr << Box::dump(indent);
  sstr << dump_children(indent);
  return sstr.str();
}

// Channel Definition box, ISO/IEC 15444-1, I.5.3.6: N, then N entries of
// channel index, type and association (16 bits each).
Error Box_cdef::parse(BitstreamRange& range, const orvi_security_limits*) {
  if (range.get_remaining_bytes() < 2) {
    return Error(orvi_error_Invalid_input, orvi_suberror_End_of_data,
                 "cdef box ends before its channel count");
  }
  const size_t n = range.read16();
  // Checked before the reserve, so the count cannot ask for more memory than the box can fill:
  // with 17 bytes left, 17 / 6 = 2 entries fit and a count of 3 is refused.
  if (n > range.get_remaining_bytes() / 6) {
    return Error(orvi_error_Invalid_input, orvi_suberror_End_of_data,
                 "cdef box announces " + std::to_string(n) + " channels but holds fewer");
  }
  m_channels.reserve(n);
  for (size_t i = 0; i < n; i++) {
    Channel c;
    c.channel_index = range.read16();
    c.channel_type = range.read16();
    c.channel_association = range.read16();
    m_channels.push_back(c);
  }
  return range.get_error();
}

// ISO/IEC 15444-1, I.5.3.6.
Error Box_cdef::write(StreamWriter& writer) const {
  // The count field has 16 bits; a longer list would have its count cut by the cast below.
  if (m_channels.size() > kMaxChannels) {
    return Error(orvi_error_Usage_error, orvi_suberror_Invalid_parameter_value,
                 "cdef box holds too many channels");
  }
  size_t box_start = reserve_box_header_space(writer);
  writer.write16(static_cast<uint16_t>(m_channels.size()));
  for (const Channel& c : m_channels) {
    writer.write16(c.channel_index);
    writer.write16(c.channel_type);
    writer.write16(c.channel_association);
  }
  return prepend_header(writer, box_start);
}

std::string Box_cdef::dump(Indent& indent) const {
  std::ostringstream sstr;
  sstr << Box::dump(indent);
  for (const Channel& c : m_channels) {
    sstr << indent << "channel " << c.channel_index << ": type " << c.channel_type
         << ", association " << c.channel_association << "\n";
  }
  return sstr.str();
}

}  // namespace orvi
