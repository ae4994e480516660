// Groups of items: the groups list and the alternatives group in it.
#ifndef LIBORVI_CORE_BOXES_ENTITY_GROUP_BOXES_H
#define LIBORVI_CORE_BOXES_ENTITY_GROUP_BOXES_H

#include <cstdint>
#include <string>
#include <vector>

#include "core/boxes/box.h"

namespace orvi {

// ISO/IEC 14496-12, 8.18.3: the groups list in 'meta', written as a plain
// container. A group that cannot be read stays in its place as a Box_Error,
// so that one broken group does not close the file.
class Box_grpl : public Box {
 public:
  Box_grpl() { set_short_type(fourcc("grpl")); }
  std::string dump(Indent&) const override;

 protected:
  Error parse(BitstreamRange& range, const orvi_security_limits*) override;
};

// ISO/IEC 14496-12, 8.18.3: an entity group. Of the grouping types only
// 'altr' (alternatives, in order of preference) is read as such.
class Box_EntityToGroup : public FullBox {
 public:
  explicit Box_EntityToGroup(uint32_t grouping_type) { set_short_type(grouping_type); }
  std::string dump(Indent&) const override;
  Error write(StreamWriter& writer) const override;

  uint32_t get_group_id() const { return m_group_id; }
  const std::vector<uint32_t>& get_entity_ids() const { return m_entity_ids; }

 protected:
  Error parse(BitstreamRange& range, const orvi_security_limits*) override;

 private:
  uint32_t m_group_id = 0;
  std::vector<uint32_t> m_entity_ids;
};

}  // namespace orvi

#endif
