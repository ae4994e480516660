// Item properties of layered images: the AV1 operating point (a1op), the
// layer selection (lsel) and the AV1 layer sizes (a1lx).
#ifndef LIBORVI_CORE_BOXES_LAYER_BOXES_H
#define LIBORVI_CORE_BOXES_LAYER_BOXES_H

#include <array>
#include <cstdint>
#include <string>

#include "core/boxes/box.h"

namespace orvi {

// AVIF (AV1 Image File Format), OperatingPointSelectorProperty: the
// operating point of the AV1 decode.
class Box_a1op : public Box {
 public:
  Box_a1op() { set_short_type(fourcc("a1op")); }
  std::string dump(Indent&) const override;
  Error write(StreamWriter& writer) const override;
  parse_error_fatality get_parse_error_fatality() const override {
    return parse_error_fatality::optional;
  }

  uint8_t op_index = 0;

 protected:
  Error parse(BitstreamRange& range, const orvi_security_limits*) override;
};

// ISO/IEC 23008-12, LayerSelectorProperty: the layer whose picture is
// output; kAnyLayer selects none in particular.
class Box_lsel : public Box {
 public:
  static constexpr uint16_t kAnyLayer = 0xFFFF;

  Box_lsel() { set_short_type(fourcc("lsel")); }
  std::string dump(Indent&) const override;
  Error write(StreamWriter& writer) const override;
  parse_error_fatality get_parse_error_fatality() const override {
    return parse_error_fatality::optional;
  }

  uint16_t layer_id = kAnyLayer;

 protected:
  Error parse(BitstreamRange& range, const orvi_security_limits*) override;
};

// AVIF, AV1LayeredImageIndexingProperty: the byte sizes of the first three
// layers of the item's data (0: the rest). Informative only.
class Box_a1lx : public Box {
 public:
  Box_a1lx() { set_short_type(fourcc("a1lx")); }
  std::string dump(Indent&) const override;
  Error write(StreamWriter& writer) const override;
  parse_error_fatality get_parse_error_fatality() const override {
    return parse_error_fatality::optional;
  }

  bool large_size = false;  // 32-bit sizes instead of 16-bit ones
  std::array<uint32_t, 3> layer_size{};

 protected:
  Error parse(BitstreamRange& range, const orvi_security_limits*) override;
};

}  // namespace orvi

#endif
