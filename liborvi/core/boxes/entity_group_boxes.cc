/*
 * Reads the list of entity groups and the groups in it, and writes a group as its ID, a count and
 * 32-bit entity IDs. The list leaves its children to the shared container helpers, while the
 * registrars tie the classes to their four-character types. A group tests its declared count
 * before it allocates, so the vector is never sized from an unchecked number.
 */
#include "core/boxes/entity_group_boxes.h"

#include <sstream>

#include "core/boxes/box_helpers.h"
#include "core/security_limits.h"

namespace orvi {

namespace {

BoxRegistrar<Box_grpl> reg_grpl(fourcc("grpl"));

struct AltrGroup : Box_EntityToGroup {
  AltrGroup() : Box_EntityToGroup(fourcc("altr")) {}
};
BoxRegistrar<AltrGroup> reg_altr(fourcc("altr"));

}  // namespace

// ---------------------------------------------------------------------------
// grpl (ISO/IEC 14496-12, 8.18.3)

Error Box_grpl::parse(BitstreamRange& range, const orvi_security_limits* limits) {
  return read_children_keeping_errors(range, limits);
}

std::string Box_grpl::dump(Indent& indent) const {
  return Box::dump(indent) + dump_children(indent);
}

// ---------------------------------------------------------------------------
// EntityToGroupBox (ISO/IEC 14496-12, 8.18.3)

Error Box_EntityToGroup::parse(BitstreamRange& range, const orvi_security_limits* limits) {
  if (Error err = parse_full_box_header(range)) return err;
  m_group_id = range.read32();
  const uint32_t count = range.read32();
  if (range.error()) return range.get_error();

  // Without a limits object, or with a limit of 0, this test is off and only the one against the
  // box size remains.
  const uint32_t max_entities = limits ? limits->max_size_entity_group : 0;
  if (max_entities != 0 && count > max_entities) {
    return limit_error("Entity group " + std::to_string(m_group_id) + " has " +
                       std::to_string(count) + " entities, more than the security limit of " +
                       std::to_string(max_entities));
  }
  // Each ID takes 4 bytes, so 20 remaining bytes allow at most 5 entities.
  if (count > range.get_remaining_bytes() / 4) {
    return end_of_data("Entity group " + std::to_string(m_group_id) + " declares " +
                       std::to_string(count) + " entities, but its box ends before them");
  }
  m_entity_ids.resize(count);
  for (uint32_t& id : m_entity_ids) id = range.read32();
  // Fields of a grouping type that follow the entities are kept unread.
  range.skip_to_end_of_box();
  return range.get_error();
}

// Bytes that parse skipped after the entity IDs are not stored, so they do not come back here.
Error Box_EntityToGroup::write(StreamWriter& writer) const {
  size_t box_start = reserve_box_header_space(writer);
  writer.write32(m_group_id);
  writer.write32(static_cast<uint32_t>(m_entity_ids.size()));
  for (uint32_t id : m_entity_ids) writer.write32(id);
  return prepend_header(writer, box_start);
}

std::string Box_EntityToGroup::dump(Indent& indent) const {
  std::ostringstream sstr;
  sstr << FullBox::dump(indent);
  sstr << indent << "group ID: " << m_group_id << "\n";
  sstr << indent << "entity IDs:";
  for (uint32_t id : m_entity_ids) sstr << ' ' << id;
  sstr << "\n";
  return sstr.str();
}

}  // namespace orvi
