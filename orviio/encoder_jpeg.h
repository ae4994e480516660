#ifndef ORVIIO_ENCODER_JPEG_H
#define ORVIIO_ENCODER_JPEG_H

#include "encoder.h"

// Writes baseline JPEG files from YCbCr (4:2:0, 4:2:2 or 4:4:4, chroma kept
// as it is), monochrome or 8-bit interleaved RGB images, with the ICC
// profile, EXIF block and XMP packet that fit into JPEG markers.
class JpegEncoder : public Encoder {
 public:
  // quality 0 to 100.
  explicit JpegEncoder(int quality);

  orvi_colorspace colorspace(bool has_alpha) const override;
  orvi_chroma chroma(bool has_alpha, int bit_depth) const override;
  bool supports_alpha() const override { return false; }

  // Asks for one byte a sample.
  void UpdateDecodingOptions(const orvi_image_handle* handle,
                             orvi_decoding_options* options) const override;

  bool Encode(const orvi_image_handle* handle, const orvi_image* image,
              const std::string& filename) override;

  // Writes the image with the given metadata. An ICC profile of the image
  // itself is used when meta has none.
  bool Encode(const orvi_image* image, const std::string& filename, const ImageMetadata& meta);

 private:
  int m_quality;
};

#endif
