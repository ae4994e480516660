/*
 * Declares a stateless writer for raw planar video. Decode into the colourspace and chroma it
 * names before calling Encode, because Encode refuses other forms and does no conversion.
 */
#ifndef ORVIIO_ENCODER_Y4M_H
#define ORVIIO_ENCODER_Y4M_H

#include "encoder.h"

// Writes a single-frame 8-bit 4:2:0 YUV4MPEG2 stream.
class Y4MEncoder : public Encoder {
 public:
  Y4MEncoder() = default;

  orvi_colorspace colorspace(bool has_alpha) const override;
  orvi_chroma chroma(bool has_alpha, int bit_depth) const override;
  bool supports_alpha() const override { return false; }

  // Asks for one byte a sample.
  void UpdateDecodingOptions(const orvi_image_handle* handle,
                             orvi_decoding_options* options) const override;

  bool Encode(const orvi_image_handle* handle, const orvi_image* image,
              const std::string& filename) override;
};

#endif
