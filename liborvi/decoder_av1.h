// The decoder object of AV1 items: answers from the item's av1C box; the
// pixels come from a decoder plug-in through the base class.
#ifndef LIBORVI_DECODER_AV1_H
#define LIBORVI_DECODER_AV1_H

#include <memory>
#include <vector>

#include "core/boxes/box_av1C.h"
#include "core/codec.h"

namespace orvi {

class Decoder_AV1 : public Decoder {
 public:
  // The box must not be null.
  explicit Decoder_AV1(std::shared_ptr<const Box_av1C> av1C);

  orvi_compression_format get_compression_format() const override { return orvi_compression_AV1; }

  // 8, 10 or 12 from high_bitdepth and twelve_bit; chroma as luma.
  int get_luma_bits_per_pixel() const override;
  int get_chroma_bits_per_pixel() const override;

  // From monochrome and the chroma subsampling; YCbCr or monochrome.
  Error get_coded_image_colorspace(orvi_colorspace* out_colorspace,
                                   orvi_chroma* out_chroma) const override;

  // The configOBUs as stored.
  Result<std::vector<uint8_t>> read_bitstream_configuration_data() const override;

  // Every sequence header of the configuration OBUs and of the data must
  // give the announced size as its maximum frame size.
  Error check_coded_size(const std::vector<uint8_t>& configuration,
                         const std::vector<uint8_t>& data) const override;

 private:
  const std::shared_ptr<const Box_av1C> m_av1C;
};

}  // namespace orvi

#endif
