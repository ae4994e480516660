// The JPEG configuration box 'jpgC': header bytes of a JPEG stream that the
// item's data continues.
#ifndef LIBORVI_CORE_BOX_JPGC_H
#define LIBORVI_CORE_BOX_JPGC_H

#include <cstdint>
#include <string>
#include <vector>

#include "core/boxes/box.h"

namespace orvi {

class Box_jpgC : public Box {
 public:
  Box_jpgC() { set_short_type(fourcc("jpgC")); }

  // The JPEG stream prefix, as stored.
  const std::vector<uint8_t>& get_data() const { return m_data; }
  void set_data(std::vector<uint8_t> data) { m_data = std::move(data); }

  const char* debug_box_name() const override { return "JPEG Configuration"; }
  std::string dump(Indent&) const override;
  Error write(StreamWriter& writer) const override;

  parse_error_fatality get_parse_error_fatality() const override {
    return parse_error_fatality::optional;
  }

 protected:
  Error parse(BitstreamRange& range, const orvi_security_limits*) override;

 private:
  std::vector<uint8_t> m_data;
};

}  // namespace orvi

#endif
