#ifndef ORVIIO_ENCODER_TIFF_H
#define ORVIIO_ENCODER_TIFF_H

#include "encoder.h"

// Writes uncompressed RGB(A) TIFF files: 8 bits a sample for 8-bit images,
// else 16 bits a sample holding the image's values unscaled.
class TiffEncoder : public Encoder {
 public:
  TiffEncoder() = default;

  orvi_colorspace colorspace(bool has_alpha) const override;
  orvi_chroma chroma(bool has_alpha, int bit_depth) const override;
  bool supports_alpha() const override { return true; }

  bool Encode(const orvi_image_handle* handle, const orvi_image* image,
              const std::string& filename) override;
};

#endif
