// The decoder object of HEVC items: answers from the item's hvcC box; the
// pixels come from a decoder plug-in through the base class.
#ifndef LIBORVI_DECODER_HEVC_H
#define LIBORVI_DECODER_HEVC_H

#include <memory>
#include <vector>

#include "core/boxes/box_hvcC.h"
#include "core/codec.h"

namespace orvi {

class Decoder_HEVC : public Decoder {
 public:
  // The box must not be null.
  explicit Decoder_HEVC(std::shared_ptr<const Box_hvcC> hvcC);

  orvi_compression_format get_compression_format() const override { return orvi_compression_HEVC; }

  int get_luma_bits_per_pixel() const override;
  int get_chroma_bits_per_pixel() const override;

  // The hvcC chroma format; YCbCr, or monochrome for chroma format 0.
  Error get_coded_image_colorspace(orvi_colorspace* out_colorspace,
                                   orvi_chroma* out_chroma) const override;

  // The NAL units of the hvcC arrays, each behind a 4-byte length.
  Result<std::vector<uint8_t>> read_bitstream_configuration_data() const override;

  // The item's NAL units, rewritten to 4-byte lengths when the hvcC gives
  // another length size.
  Result<std::vector<uint8_t>> read_image_data() const override;

  // Every SPS (of the base layer) of the configuration and of the data must
  // give the announced size after its cropping window.
  Error check_coded_size(const std::vector<uint8_t>& configuration,
                         const std::vector<uint8_t>& data) const override;

 private:
  const std::shared_ptr<const Box_hvcC> m_hvcC;
};

}  // namespace orvi

#endif
