// The JPEG 2000 header box 'j2kH' and its children: the channel definition
// 'cdef' is interpreted; other children (cmap, pclr, ...) are kept as they
// are.
#ifndef LIBORVI_CORE_BOX_J2KH_H
#define LIBORVI_CORE_BOX_J2KH_H

#include <cstdint>
#include <string>
#include <vector>

#include "core/boxes/box.h"

namespace orvi {

class Box_j2kH : public Box {
 public:
  Box_j2kH() { set_short_type(fourcc("j2kH")); }

  const char* debug_box_name() const override { return "JPEG 2000 Header"; }
  std::string dump(Indent&) const override;
  Error write(StreamWriter& writer) const override;

  parse_error_fatality get_parse_error_fatality() const override {
    return parse_error_fatality::optional;
  }

 protected:
  Error parse(BitstreamRange& range, const orvi_security_limits* limits) override;
};

class Box_cdef : public Box {
 public:
  Box_cdef() { set_short_type(fourcc("cdef")); }

  struct Channel {
    uint16_t channel_index = 0;        // Cn
    uint16_t channel_type = 0;         // Typ: 0 colour, 1 opacity, 2 premultiplied opacity
    uint16_t channel_association = 0;  // Asoc: 0 whole image, 1.. colour index
  };

  const std::vector<Channel>& get_channels() const { return m_channels; }
  void add_channel(const Channel& channel) { m_channels.push_back(channel); }

  const char* debug_box_name() const override { return "Channel Definition"; }
  std::string dump(Indent&) const override;
  Error write(StreamWriter& writer) const override;

 protected:
  Error parse(BitstreamRange& range, const orvi_security_limits*) override;

 private:
  std::vector<Channel> m_channels;
};

}  // namespace orvi

#endif
