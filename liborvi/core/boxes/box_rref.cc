/*
 * Reads, writes and searches a list of 32-bit reference type codes stored behind an 8-bit count.
 * That count caps the list at 255 entries, which parsing gets from the field's width and writing
 * has to check.
 */
#include "core/boxes/box_rref.h"

#include <algorithm>
#include <sstream>

#include "core/boxes/box_helpers.h"

namespace orvi {

namespace {

const BoxRegistrar<Box_rref> rref_registrar(fourcc("rref"));

}  // namespace

// ISO/IEC 23008-12: RequiredReferenceTypesProperty
//   unsigned int(8) reference_type_count;
//   for (i = 0; i < reference_type_count; i++)
//     unsigned int(32) reference_type[i];

Error Box_rref::parse(BitstreamRange& range, const orvi_security_limits*) {
  if (Error err = parse_full_box_header(range)) return err;
  if (get_version() != 0) return unsupported_version_error("rref");
  const uint8_t count = range.read8();
  // Counts whole 4-byte entries: with a count of 3, 11 bytes give 2 and fail, while 13 give 3 and
  // pass.
  if (range.get_remaining_bytes() / 4 < count) {
    return end_of_data("rref box lists " + std::to_string(count) +
                       " reference types, but holds only " +
                       std::to_string(range.get_remaining_bytes()) + " bytes for them");
  }
  // Cleared only after the checks, so a box rejected above keeps its previous list.
  reference_types.clear();
  for (uint8_t i = 0; i < count; i++) reference_types.push_back(range.read32());
  return range.get_error();
}

Error Box_rref::write(StreamWriter& writer) const {
  // Without this check 256 types would be written as count 0 with 256 entries behind it.
  if (reference_types.size() > 255) return usage_error("rref box with more than 255 types");
  size_t box_start = reserve_box_header_space(writer);
  writer.write8(static_cast<uint8_t>(reference_types.size()));
  for (uint32_t type : reference_types) writer.write32(type);
  return prepend_header(writer, box_start);
}

// An empty list gives false for every type.
bool Box_rref::lists(uint32_t reference_type) const {
  return std::find(reference_types.begin(), reference_types.end(), reference_type) !=
         reference_types.end();
}

std::string Box_rref::dump(Indent& indent) const {
  std::ostringstream s;
  s << FullBox::dump(indent);
  s << indent << "reference types:";
  for (uint32_t type : reference_types) s << " " << fourcc_to_string(type);
  s << "\n";
  return s.str();
}

}  // namespace orvi
