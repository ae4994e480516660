// The required reference types of an item (rref): item reference types
// that a reader must follow to decode the item, such as 'pred'.
#ifndef LIBORVI_CORE_BOXES_BOX_RREF_H
#define LIBORVI_CORE_BOXES_BOX_RREF_H

#include <cstdint>
#include <string>
#include <vector>

#include "core/boxes/box.h"

namespace orvi {

class Box_rref : public FullBox {
 public:
  Box_rref() { set_short_type(fourcc("rref")); }
  std::string dump(Indent&) const override;
  Error write(StreamWriter& writer) const override;
  parse_error_fatality get_parse_error_fatality() const override {
    return parse_error_fatality::optional;
  }

  // Whether the item must follow references of this type.
  bool lists(uint32_t reference_type) const;

  std::vector<uint32_t> reference_types;

 protected:
  Error parse(BitstreamRange& range, const orvi_security_limits*) override;
};

}  // namespace orvi

#endif
