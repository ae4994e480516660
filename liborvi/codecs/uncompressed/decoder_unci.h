// The decoder object of 'unci' items: what the stored image holds (bit
// depths, colourspace), and the decode of the item's data.
#ifndef LIBORVI_CODECS_UNCOMPRESSED_DECODER_UNCI_H
#define LIBORVI_CODECS_UNCOMPRESSED_DECODER_UNCI_H

#include <memory>
#include <vector>

#include "codecs/uncompressed/unci_boxes.h"
#include "core/boxes/property_boxes.h"
#include "core/codec.h"

namespace orvi {

class Decoder_unci : public Decoder {
 public:
  // cmpd, ispe, cmpC and icef may be null. With cmpC the item's data is
  // decompressed as cmpC (and icef) describe.
  Decoder_unci(std::shared_ptr<const Box_uncC> uncC, std::shared_ptr<const Box_cmpd> cmpd,
               std::shared_ptr<const Box_ispe> ispe, std::shared_ptr<const Box_cmpC> cmpC = nullptr,
               std::shared_ptr<const Box_icef> icef = nullptr)
      : m_uncC(std::move(uncC)),
        m_cmpd(std::move(cmpd)),
        m_ispe(std::move(ispe)),
        m_cmpC(std::move(cmpC)),
        m_icef(std::move(icef)) {}

  orvi_compression_format get_compression_format() const override {
    return orvi_compression_uncompressed;
  }

  int get_luma_bits_per_pixel() const override;
  int get_chroma_bits_per_pixel() const override;

  // For a version-1 uncC the interleaved RGB(A) chroma of its profile; else
  // the derived chroma and colourspace, or the derivation's error (outputs
  // undefined).
  Error get_coded_image_colorspace(orvi_colorspace* out_colorspace,
                                   orvi_chroma* out_chroma) const override;

  Result<std::vector<uint8_t>> read_bitstream_configuration_data() const override {
    return std::vector<uint8_t>{};
  }

  Result<std::shared_ptr<OrviPixelImage>> decode_single_frame_from_compressed_data(
      const orvi_decoding_options& options, const orvi_security_limits* limits) override;

  bool has_alpha_component() const;

 private:
  std::shared_ptr<const Box_uncC> m_uncC;
  std::shared_ptr<const Box_cmpd> m_cmpd;
  std::shared_ptr<const Box_ispe> m_ispe;
  std::shared_ptr<const Box_cmpC> m_cmpC;
  std::shared_ptr<const Box_icef> m_icef;
};

}  // namespace orvi

#endif
