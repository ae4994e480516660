// The decoder object of JPEG 2000 items ('j2k1', HTJ2K included): answers
// from the main header of the codestream in the item data; the pixels come
// from a decoder plug-in through the base class.
#ifndef LIBORVI_DECODER_JPEG2000_H
#define LIBORVI_DECODER_JPEG2000_H

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core/boxes/box_j2kH.h"
#include "core/codec.h"
#include "j2k_header.h"

namespace orvi {

class Decoder_JPEG2000 : public Decoder {
 public:
  // The j2kH box may be null.
  explicit Decoder_JPEG2000(std::shared_ptr<const Box_j2kH> j2kH);

  // JPEG2000, or HTJ2K for a codestream with a CAP marker segment.
  orvi_compression_format get_compression_format() const override;

  // The depth of the first (luma) and second component; -1 when the
  // codestream has no readable SIZ.
  int get_luma_bits_per_pixel() const override;
  int get_chroma_bits_per_pixel() const override;

  Error get_coded_image_colorspace(orvi_colorspace* out_colorspace,
                                   orvi_chroma* out_chroma) const override;

  // No configuration data: the codestream carries its header.
  Result<std::vector<uint8_t>> read_bitstream_configuration_data() const override {
    return std::vector<uint8_t>{};
  }

  // The image area of the SIZ marker segment must be the announced size.
  Error check_coded_size(const std::vector<uint8_t>& configuration,
                         const std::vector<uint8_t>& data) const override;

  const J2kMainHeader* get_main_header() const;

 private:
  const std::shared_ptr<const Box_j2kH> m_j2kH;

  mutable std::once_flag m_header_once;
  mutable std::optional<J2kMainHeader> m_header;
};

}  // namespace orvi

#endif
