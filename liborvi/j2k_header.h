// The main header of a JPEG 2000 codestream: image size, components, their
// depths and sampling (SIZ), and the multiple-component transform (COD),
// read in a bounded walk over the marker segments.
#ifndef LIBORVI_J2K_HEADER_H
#define LIBORVI_J2K_HEADER_H

#include <cstdint>
#include <vector>

#include "core/error.h"
#include "liborvi/orvi.h"

namespace orvi {

struct J2kMainHeader {
  uint32_t width = 0;   // Xsiz - XOsiz
  uint32_t height = 0;  // Ysiz - YOsiz
  struct Component {
    uint8_t bit_depth = 8;
    bool is_signed = false;
    uint8_t dx = 1;
    uint8_t dy = 1;
  };
  std::vector<Component> components;
  bool multiple_component_transform = false;
  bool has_cap = false;  // HTJ2K (ISO/IEC 15444-15) capabilities

  // RGB for a transformed three-component image, monochrome for one
  // component, YCbCr otherwise.
  orvi_colorspace colorspace() const;
  // From the subsampling of the second component; undefined for layouts
  // that are no orvi chroma.
  orvi_chroma chroma() const;
};

// The codestream starts with SOC (FF 4F).
Result<J2kMainHeader> parse_j2k_main_header(const uint8_t* data, size_t size);

}  // namespace orvi

#endif
