// TIFF reader: strip-organised 8-bit grey, RGB and RGBA files, with the EXIF
// directory carried along as a little-endian EXIF block.
#ifndef ORVIIO_DECODER_TIFF_H
#define ORVIIO_DECODER_TIFF_H

#include <tiffio.h>

#include <cstdarg>
#include <cstdint>
#include <memory>
#include <vector>

#include "decoder.h"

// One entry of an EXIF directory, with its values in host order.
struct ExifTag {
  uint16_t tag = 0;
  uint16_t type = 0;
  uint32_t count = 0;
  // The value field as it is to be written little-endian: the values
  // themselves when they fit into 4 bytes, else the source file's offset.
  uint32_t value_or_offset = 0;
  // The values when they take more than 4 bytes, little-endian.
  std::vector<uint8_t> data;
};

class ExifTags {
 public:
  explicit ExifTags(uint16_t count);

  // The EXIF directory (tag 34665) of an open file, or null when it has none
  // that can be read.
  static std::unique_ptr<ExifTags> Parse(TIFF* tif);

  // Appends a self-contained little-endian EXIF block holding the entries
  // as its only directory. Nothing is appended for an empty list.
  void Encode(std::vector<uint8_t>* dest) const;

  size_t size() const { return m_tags.size(); }
  const std::vector<std::unique_ptr<ExifTag>>& tags() const { return m_tags; }
  void add(std::unique_ptr<ExifTag> tag) { m_tags.push_back(std::move(tag)); }

  static void writeUint16(std::vector<uint8_t>* dest, uint16_t value);
  static void writeUint32(std::vector<uint8_t>* dest, uint32_t value);
  static void writeUint32(std::vector<uint8_t>* dest, size_t pos, uint32_t value);
  static void writeData(std::vector<uint8_t>* dest, const std::vector<uint8_t>& data);

 private:
  std::vector<std::unique_ptr<ExifTag>> m_tags;
};

orvi_error loadTIFF(const char* filename, InputImage* input_image);

// The readers behind loadTIFF.
orvi_error getImageWidthAndHeight(TIFF* tif, uint32_t& width, uint32_t& height);
orvi_error readMono(TIFF* tif, orvi_image** image);
orvi_error readPixelInterleaveRGB(TIFF* tif, uint16_t samplesPerPixel, orvi_image** image);
orvi_error readBandInterleave(TIFF* tif, uint16_t samplesPerPixel, orvi_image** image);
orvi_error readPixelInterleave(TIFF* tif, uint16_t samplesPerPixel, orvi_image** image);

// A libtiff warning handler that does nothing.
void suppress_warnings(const char* module, const char* fmt, va_list ap);

#endif
