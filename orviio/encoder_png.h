#ifndef ORVIIO_ENCODER_PNG_H
#define ORVIIO_ENCODER_PNG_H

#include "encoder.h"

class PngEncoder : public Encoder {
 public:
  PngEncoder() = default;

  orvi_colorspace colorspace(bool has_alpha) const override;
  orvi_chroma chroma(bool has_alpha, int bit_depth) const override;
  bool supports_alpha() const override { return true; }

  bool Encode(const orvi_image_handle* handle, const orvi_image* image,
              const std::string& filename) override;

  // Writes the image with the given ICC profile, EXIF block and XMP packet.
  bool Encode(const orvi_image* image, const std::string& filename, const ImageMetadata& meta);

  // zlib level 0 to 9, or -1 for libpng's default.
  int compression_level = -1;
};

#endif
