// The decoder object of JPEG items: answers from the frame header of the
// stream (jpgC prefix, if any, and the item data); the pixels come from a
// decoder plug-in through the base class.
#ifndef LIBORVI_DECODER_JPEG_H
#define LIBORVI_DECODER_JPEG_H

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core/boxes/box_jpgC.h"
#include "core/codec.h"
#include "jpeg_header.h"

namespace orvi {

class Decoder_JPEG : public Decoder {
 public:
  // The jpgC box may be null (the usual case).
  explicit Decoder_JPEG(std::shared_ptr<const Box_jpgC> jpgC);

  orvi_compression_format get_compression_format() const override { return orvi_compression_JPEG; }

  // The sample precision of the frame header; -1 when the stream has none.
  int get_luma_bits_per_pixel() const override;
  int get_chroma_bits_per_pixel() const override;

  // Monochrome, YCbCr (chroma as sampled) or RGB (4:4:4), as the markers
  // tell; undefined when the stream has no readable frame header.
  Error get_coded_image_colorspace(orvi_colorspace* out_colorspace,
                                   orvi_chroma* out_chroma) const override;

  // The jpgC bytes, or nothing.
  Result<std::vector<uint8_t>> read_bitstream_configuration_data() const override;

  // The frame header (SOF) must give the announced size.
  Error check_coded_size(const std::vector<uint8_t>& configuration,
                         const std::vector<uint8_t>& data) const override;

  // The frame header, read once from the stream; null when it is broken.
  const JpegFrameHeader* get_frame_header() const;

 private:
  const std::shared_ptr<const Box_jpgC> m_jpgC;

  mutable std::once_flag m_header_once;
  mutable std::optional<JpegFrameHeader> m_header;
};

}  // namespace orvi

#endif
