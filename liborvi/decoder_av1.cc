#include "decoder_av1.h"

#include <utility>

#include "av1_sequence_header.h"

namespace orvi {

Decoder_AV1::Decoder_AV1(std::shared_ptr<const Box_av1C> av1C) : m_av1C(std::move(av1C)) {
  ORVI_ASSERT(m_av1C != nullptr);
}

int Decoder_AV1::get_luma_bits_per_pixel() const { return m_av1C->get_configuration().bit_depth(); }

// AV1 has one bit depth for all planes, so this is the luma value.
int Decoder_AV1::get_chroma_bits_per_pixel() const {
  return m_av1C->get_configuration().bit_depth();
}

Error Decoder_AV1::get_coded_image_colorspace(orvi_colorspace* out_colorspace,
                                              orvi_chroma* out_chroma) const {
  const auto& c = m_av1C->get_configuration();
  *out_chroma = static_cast<orvi_chroma>(c.chroma());
  *out_colorspace = c.monochrome ? orvi_colorspace_monochrome : orvi_colorspace_YCbCr;
  return Error::Ok;
}

Result<std::vector<uint8_t>> Decoder_AV1::read_bitstream_configuration_data() const {
  return m_av1C->get_config_OBUs();
}

Error Decoder_AV1::check_coded_size(const std::vector<uint8_t>& configuration,
                                    const std::vector<uint8_t>& data) const {
  // The decoder codes the first frame with the last sequence header before
  // it, in the order it receives the configuration and the data.
  const uint8_t* governing = nullptr;
  size_t governing_size = 0;
  bool frame_seen = false;
  for (const std::vector<uint8_t>* obus : {&configuration, &data}) {
    size_t pos = 0;
    while (!frame_seen && pos < obus->size()) {
      auto obu = read_av1_obu(obus->data() + pos, obus->size() - pos);
      if (!obu || obu->total_size() == 0) break;  // the codec judges the rest
      if (obu->type == kAv1ObuSequenceHeader) {
        governing = obus->data() + pos;
        governing_size = obu->total_size();
      }
      frame_seen = obu->type == kAv1ObuFrameHeader || obu->type == kAv1ObuFrame;
      pos += obu->total_size();
    }
  }
  if (!governing) return Error::Ok;
  // A header that this reader cannot read is left to the check after
  // decoding.
  auto sh = parse_av1_sequence_header(governing, governing_size);
  if (!sh) return Error::Ok;
  // A reduced still-picture header codes every frame at the largest size;
  // otherwise a frame header may code a smaller one.
  return coded_size_error("The AV1 sequence header", sh->max_frame_width, sh->max_frame_height,
                          !sh->reduced_still_picture_header);
}

}  // namespace orvi
