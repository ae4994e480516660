// The writer interface of the image-file writers.
#ifndef ORVIIO_ENCODER_H
#define ORVIIO_ENCODER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "liborvi/orvi.h"

class Encoder {
 public:
  virtual ~Encoder() = default;

  // The colourspace and chroma to decode into.
  virtual orvi_colorspace colorspace(bool has_alpha) const = 0;
  virtual orvi_chroma chroma(bool has_alpha, int bit_depth) const = 0;

  // Whether the file format keeps an alpha channel.
  virtual bool supports_alpha() const = 0;

  virtual void UpdateDecodingOptions(const orvi_image_handle* handle,
                                     orvi_decoding_options* options) const {
    (void)handle;
    (void)options;
  }

  // Writes the file; handle may be null and is used for metadata only.
  virtual bool Encode(const orvi_image_handle* handle, const orvi_image* image,
                      const std::string& filename) = 0;

  // The image's EXIF item as stored: a 4-byte big-endian offset, then the
  // EXIF data, whose TIFF header lies that many bytes after the offset
  // field. The buffer is released with free(). Null when there is none.
  static uint8_t* GetExifMetaData(const orvi_image_handle* handle, size_t* size);

  // The image's XMP packet; empty when there is none.
  static std::vector<uint8_t> get_xmp_metadata(const orvi_image_handle* handle);
};

// Metadata that a writer stores beside the pixels.
struct ImageMetadata {
  std::vector<uint8_t> icc;
  // The EXIF block itself (from its TIFF header on), without offset field.
  std::vector<uint8_t> exif;
  std::vector<uint8_t> xmp;
};

// The handle's raw ICC profile, EXIF block and XMP packet; an empty record
// for a null handle.
ImageMetadata collect_metadata(const orvi_image_handle* handle);

#endif
