/*
 * Reads, writes and prints three small item properties that concern layers: a1op, lsel and a1lx.
 * They have no version field, so parse() starts directly with the values and write() puts the same
 * layout after the reserved header space. In a1lx a flag in the first byte decides how wide the
 * sizes after it are.
 */
#include "core/boxes/layer_boxes.h"

#include <sstream>

#include "core/boxes/box_helpers.h"

namespace orvi {

namespace {

BoxRegistrar<Box_a1op> reg_a1op(fourcc("a1op"));
BoxRegistrar<Box_lsel> reg_lsel(fourcc("lsel"));
BoxRegistrar<Box_a1lx> reg_a1lx(fourcc("a1lx"));

}  // namespace

// ---------------------------------------------------------------------------
// AVIF (AV1 Image File Format): OperatingPointSelectorProperty
//   unsigned int(8) op_index;

Error Box_a1op::parse(BitstreamRange& range, const orvi_security_limits*) {
  op_index = range.read8();
  return range.get_error();
}

Error Box_a1op::write(StreamWriter& writer) const {
  size_t box_start = reserve_box_header_space(writer);
  writer.write8(op_index);
  return prepend_header(writer, box_start);
}

std::string Box_a1op::dump(Indent& indent) const {
  std::ostringstream s;
  s << Box::dump(indent);
  s << indent << "op_index: " << static_cast<int>(op_index) << "\n";
  return s.str();
}

// ---------------------------------------------------------------------------
// ISO/IEC 23008-12: LayerSelectorProperty
//   unsigned int(16) layer_id;

Error Box_lsel::parse(BitstreamRange& range, const orvi_security_limits*) {
  layer_id = range.read16();
  return range.get_error();
}

Error Box_lsel::write(StreamWriter& writer) const {
  size_t box_start = reserve_box_header_space(writer);
  writer.write16(layer_id);
  return prepend_header(writer, box_start);
}

std::string Box_lsel::dump(Indent& indent) const {
  std::ostringstream s;
  s << Box::dump(indent);
  s << indent << "layer_id: " << layer_id;
  // Marks the default value, so that 65535 is not taken for a real layer number.
  if (layer_id == kAnyLayer) s << " (any)";
  s << "\n";
  return s.str();
}

// ---------------------------------------------------------------------------
// AVIF: AV1LayeredImageIndexingProperty
//   unsigned int(7) reserved = 0;
//   unsigned int(1) large_size;
//   FieldLength = (large_size + 1) * 16;
//   unsigned int(FieldLength) layer_size[3];

Error Box_a1lx::parse(BitstreamRange& range, const orvi_security_limits*) {
  // The flag has to be read first, as it sets the width of the sizes. The upper seven bits are
  // ignored, and write() stores them as 0.
  large_size = (range.read8() & 1) != 0;
  // The body takes 1 + 3 * 2 = 7 bytes with small sizes and 1 + 3 * 4 = 13 with large ones.
  for (uint32_t& size : layer_size) size = large_size ? range.read32() : range.read16();
  return range.get_error();
}

Error Box_a1lx::write(StreamWriter& writer) const {
  // large_size is not raised automatically: the caller sets it when a size exceeds 65535. The
  // check comes before any output, and without it a size of 70000 would be cut to 4464.
  if (!large_size) {
    for (uint32_t size : layer_size) {
      if (size > 0xFFFF) return usage_error("a1lx layer size too large for 16 bits");
    }
  }
  size_t box_start = reserve_box_header_space(writer);
  writer.write8(large_size ? 1 : 0);
  for (uint32_t size : layer_size) {
    if (large_size) {
      writer.write32(size);
    } else {
      writer.write16(static_cast<uint16_t>(size));
    }
  }
  return prepend_header(writer, box_start);
}

std::string Box_a1lx::dump(Indent& indent) const {
  std::ostringstream s;
  s << Box::dump(indent);
  s << indent << "large_size: " << (large_size ? 1 : 0) << "\n";
  s << indent << "layer_size: " << layer_size[0] << ", " << layer_size[1] << ", " << layer_size[2]
    << "\n";
  return s.str();
}

}  // namespace orvi
