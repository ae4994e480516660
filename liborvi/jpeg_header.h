// The frame header of a JPEG stream (the SOF marker segment) and the
// markers that tell its colour space, read in a bounded walk over the
// marker segments before the first scan.
#ifndef LIBORVI_JPEG_HEADER_H
#define LIBORVI_JPEG_HEADER_H

#include <cstdint>
#include <vector>

#include "core/error.h"
#include "liborvi/orvi.h"

namespace orvi {

struct JpegFrameHeader {
  uint8_t precision = 8;
  uint16_t width = 0;
  uint16_t height = 0;
  struct Component {
    uint8_t id = 0;
    uint8_t h_sampling = 1;
    uint8_t v_sampling = 1;
  };
  std::vector<Component> components;
  bool has_jfif = false;
  // Adobe APP14 transform (0 RGB/CMYK, 1 YCbCr, 2 YCCK), or -1 without one.
  int adobe_transform = -1;

  // Monochrome, RGB or YCbCr, as a JPEG decoder chooses from the markers.
  orvi_colorspace colorspace() const;
  // The chroma of the decoded planes: as sampled for YCbCr 4:2:0, 4:2:2 and
  // 4:4:4, else 4:4:4 (upsampled); monochrome for one component.
  orvi_chroma chroma() const;
};

// The stream starts with SOI.
Result<JpegFrameHeader> parse_jpeg_frame_header(const uint8_t* data, size_t size);

}  // namespace orvi

#endif
