#include "core/boxes/box_jpgC.h"

#include <sstream>

namespace orvi {

namespace {

const BoxRegistrar<Box_jpgC> jpgC_registrar(fourcc("jpgC"));

}  // namespace

// JPEGConfigurationBox, ISO/IEC 23008-12, Annex H: the body is the prefix of
// the JPEG stream (from SOI), kept opaque.
Error Box_jpgC::parse(BitstreamRange& range, const orvi_security_limits*) {
  m_data = range.read(range.get_remaining_bytes());
  return range.get_error();
}

// ISO/IEC 23008-12, Annex H.
Error Box_jpgC::write(StreamWriter& writer) const {
  size_t box_start = reserve_box_header_space(writer);
  writer.write(m_data);
  return prepend_header(writer, box_start);
}

std::string Box_jpgC::dump(Indent& indent) const {
  std::ostringstream sstr;
  sstr << Box::dump(indent);
  sstr << indent << "JPEG header: " << m_data.size() << " bytes\n";
  return sstr.str();
}

}  // namespace orvi
