// The base of the visual sample entries that describe coded images.
#ifndef LIBORVI_CORE_BOXES_SAMPLE_ENTRY_BOXES_H
#define LIBORVI_CORE_BOXES_SAMPLE_ENTRY_BOXES_H

#include <cstdint>
#include <string>

#include "core/boxes/box.h"

namespace orvi {

// Base of visual sample entries ('uncv', 'avc1', ...). Child boxes follow
// the fixed fields.
class Box_VisualSampleEntry : public Box {
 public:
  struct VisualSampleEntry {
    uint16_t data_reference_index = 1;
    uint16_t width = 0;
    uint16_t height = 0;
    uint32_t horizresolution = 0x00480000;  // 72 dpi
    uint32_t vertresolution = 0x00480000;
    uint16_t frame_count = 1;
    std::string compressorname;  // at most 31 characters
    uint16_t depth = 0x0018;
    int16_t pre_defined = -1;
  };

  std::string dump(Indent&) const override;
  Error write(StreamWriter& writer) const override;

  const VisualSampleEntry& get_VisualSampleEntry_const() const { return m_visualSampleEntry; }
  VisualSampleEntry& get_VisualSampleEntry() { return m_visualSampleEntry; }

 protected:
  Error parse(BitstreamRange& range, const orvi_security_limits*) override;

 private:
  VisualSampleEntry m_visualSampleEntry;
};

}  // namespace orvi

#endif
