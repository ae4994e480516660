// The decoder object of AVC (H.264) items: answers from the item's avcC box;
// the pixels come from a decoder plug-in through the base class.
#ifndef LIBORVI_DECODER_AVC_H
#define LIBORVI_DECODER_AVC_H

#include <memory>
#include <vector>

#include "core/boxes/box_avcC.h"
#include "core/codec.h"

namespace orvi {

class Decoder_AVC : public Decoder {
 public:
  // The box must not be null.
  explicit Decoder_AVC(std::shared_ptr<const Box_avcC> avcC);

  orvi_compression_format get_compression_format() const override { return orvi_compression_AVC; }

  // 8 for the profiles whose avcC carries no depth fields.
  int get_luma_bits_per_pixel() const override;
  int get_chroma_bits_per_pixel() const override;

  // The avcC chroma format (4:2:0 for profiles without the field); YCbCr,
  // or monochrome for chroma format 0.
  Error get_coded_image_colorspace(orvi_colorspace* out_colorspace,
                                   orvi_chroma* out_chroma) const override;

  // The parameter sets, each behind a 4-byte length.
  Result<std::vector<uint8_t>> read_bitstream_configuration_data() const override;

  // The item's NAL units, rewritten to 4-byte lengths when the avcC gives
  // another length size.
  Result<std::vector<uint8_t>> read_image_data() const override;

  // Every SPS (of the base layer) of the configuration and of the data must
  // give the announced size after its cropping window.
  Error check_coded_size(const std::vector<uint8_t>& configuration,
                         const std::vector<uint8_t>& data) const override;

 private:
  bool has_extension_fields() const;

  const std::shared_ptr<const Box_avcC> m_avcC;
};

}  // namespace orvi

#endif
