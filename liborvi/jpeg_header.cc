/*
 * Walks the marker segments of a JPEG stream up to its first frame header and works out which
 * colour space and chroma layout the picture has. parse_jpeg_frame_header notes JFIF and Adobe
 * segments on the way; the SOF segment then supplies precision, size and components and ends the
 * walk, so application segments after it are not seen. colorspace() and chroma() only interpret
 * the stored fields, and chroma() builds on colorspace().
 */
#include "jpeg_header.h"

#include <cstring>
#include <string>

namespace orvi {

namespace {

Error jpeg_error(const std::string& what) {
  return Error(orvi_error_Invalid_input, orvi_suberror_Unspecified, "JPEG " + what);
}

bool is_sof(uint8_t marker) {
  // The range C0 to CF also holds three markers that start no frame: DHT (C4), JPG (C8) and DAC
  // (CC).
  return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

}  // namespace

orvi_colorspace JpegFrameHeader::colorspace() const {
  if (components.size() == 1) return orvi_colorspace_monochrome;
  if (components.size() != 3) return orvi_colorspace_undefined;
  // JFIF decides before the Adobe transform, and the component ids count only when neither marker
  // was seen: an adobe_transform of -1 passes both tests below.
  if (has_jfif) return orvi_colorspace_YCbCr;
  if (adobe_transform == 0) return orvi_colorspace_RGB;
  if (adobe_transform >= 1) return orvi_colorspace_YCbCr;
  if (components[0].id == 'R' && components[1].id == 'G' && components[2].id == 'B') {
    return orvi_colorspace_RGB;
  }
  return orvi_colorspace_YCbCr;
}

orvi_chroma JpegFrameHeader::chroma() const {
  if (components.size() == 1) return orvi_chroma_monochrome;
  if (components.size() != 3) return orvi_chroma_undefined;
  if (colorspace() == orvi_colorspace_RGB) return orvi_chroma_444;
  const Component& y = components[0];
  const Component& cb = components[1];
  const Component& cr = components[2];
  if (cb.h_sampling != cr.h_sampling || cb.v_sampling != cr.v_sampling) return orvi_chroma_444;
  if (y.h_sampling < cb.h_sampling || y.v_sampling < cb.v_sampling) return orvi_chroma_444;
  if (y.h_sampling == cb.h_sampling && y.v_sampling == cb.v_sampling) return orvi_chroma_444;
  // The factors are compared as ratios: luma 4x2 with chroma 2x1 is 4:2:0, just like 2x2 with 1x1.
  // Luma 4x1 with chroma 1x1 fits no case and ends as 4:4:4.
  if (y.h_sampling == 2 * cb.h_sampling && y.v_sampling == cb.v_sampling) return orvi_chroma_422;
  if (y.h_sampling == 2 * cb.h_sampling && y.v_sampling == 2 * cb.v_sampling) {
    return orvi_chroma_420;
  }
  return orvi_chroma_444;
}

// Marker segments, ITU-T T.81, B.1.1.4 and B.2.2 (frame header).
Result<JpegFrameHeader> parse_jpeg_frame_header(const uint8_t* data, size_t size) {
  if (data == nullptr || size < 2 || data[0] != 0xFF || data[1] != 0xD8) {
    return jpeg_error("stream does not start with SOI");
  }
  JpegFrameHeader header;
  size_t pos = 2;
  for (;;) {
    // Fill bytes 0xFF may precede a marker.
    while (pos < size && data[pos] == 0xFF && pos + 1 < size && data[pos + 1] == 0xFF) pos++;
    // pos never passes size, because each advance is checked against the bytes left, so size - pos
    // cannot wrap around.
    if (size - pos < 2 || data[pos] != 0xFF) return jpeg_error("stream has no frame header");
    const uint8_t marker = data[pos + 1];
    pos += 2;
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // no length
    if (marker == 0xD9 || marker == 0xDA) return jpeg_error("stream has no frame header");
    if (size - pos < 2) return jpeg_error("stream ends inside a marker segment");
    const size_t length = be16(data + pos);
    if (length < 2 || length > size - pos) {
      return jpeg_error("marker segment runs past the end of the stream");
    }
    const uint8_t* seg = data + pos + 2;
    const size_t seg_size = length - 2;

    if (marker == 0xE0 && seg_size >= 5 && std::memcmp(seg, "JFIF\0", 5) == 0) {
      header.has_jfif = true;
    } else if (marker == 0xEE && seg_size >= 12 && std::memcmp(seg, "Adobe", 5) == 0) {
      header.adobe_transform = seg[11];
    } else if (is_sof(marker)) {
      if (seg_size < 6) return jpeg_error("frame header is cut short");
      header.precision = seg[0];
      header.height = be16(seg + 1);
      header.width = be16(seg + 3);
      const size_t n = seg[5];
      // Six fixed bytes, then three per component: three components need 6 + 9 = 15 bytes. This
      // check bounds the reads in the loop below.
      if (n == 0 || seg_size < 6 + 3 * n) return jpeg_error("frame header is cut short");
      if (header.width == 0 || header.height == 0) {
        return jpeg_error("frame header gives no image size");
      }
      for (size_t i = 0; i < n; i++) {
        JpegFrameHeader::Component c;
        c.id = seg[6 + 3 * i];
        c.h_sampling = static_cast<uint8_t>(seg[7 + 3 * i] >> 4);
        c.v_sampling = seg[7 + 3 * i] & 0x0F;
        if (c.h_sampling == 0 || c.v_sampling == 0) {
          return jpeg_error("frame header has a sampling factor of 0");
        }
        header.components.push_back(c);
      }
      return header;
    }
    // The length counts its own two bytes but not the marker, and pos stands on the length field,
    // so this lands just behind the segment.
    pos += length;
  }
}

}  // namespace orvi
