/*
 * Answers questions about an HEVC item from its hvcC record and prepares its bitstream for the
 * decoder. Configuration and image data both leave here as NAL units behind 4-byte lengths, and
 * the size check works on these two buffers.
 */
#include "decoder_hevc.h"

#include <utility>

#include "core/nal_units.h"
#include "hevc_parameter_sets.h"

namespace orvi {

// The other methods dereference the box without a null test, so they rely on this assertion.
Decoder_HEVC::Decoder_HEVC(std::shared_ptr<const Box_hvcC> hvcC) : m_hvcC(std::move(hvcC)) {
  ORVI_ASSERT(m_hvcC != nullptr);
}

int Decoder_HEVC::get_luma_bits_per_pixel() const {
  return m_hvcC->get_configuration().bit_depth_luma;
}

int Decoder_HEVC::get_chroma_bits_per_pixel() const {
  return m_hvcC->get_configuration().bit_depth_chroma;
}

Error Decoder_HEVC::get_coded_image_colorspace(orvi_colorspace* out_colorspace,
                                               orvi_chroma* out_chroma) const {
  const uint8_t chroma_format = m_hvcC->get_configuration().chroma_format;
  // chroma_format_idc 0..3 has the numbers of orvi_chroma_monochrome .. _444.
  *out_chroma = static_cast<orvi_chroma>(chroma_format);
  *out_colorspace = chroma_format == 0 ? orvi_colorspace_monochrome : orvi_colorspace_YCbCr;
  return Error::Ok;
}

Result<std::vector<uint8_t>> Decoder_HEVC::read_bitstream_configuration_data() const {
  std::vector<uint8_t> data;
  m_hvcC->get_header_nals(data);
  return data;
}

// With a length_size of 2, for example, the prefix 00 05 becomes 00 00 00 05, matching the framing
// of the parameter sets.
Result<std::vector<uint8_t>> Decoder_HEVC::read_image_data() const {
  auto data = Decoder::read_image_data();
  if (!data) return data.error();
  return nal_units_with_4_byte_lengths(*data, m_hvcC->get_configuration().length_size);
}

Error Decoder_HEVC::check_coded_size(const std::vector<uint8_t>& configuration,
                                     const std::vector<uint8_t>& data) const {
  // The set that the first slice's picture parameter set names; where that
  // cannot be worked out, the check after decoding is the guard.
  const auto [nal, size] = governing_sps(configuration, data, hevc_nal_unit_ids);
  if (!nal) return Error::Ok;
  auto sps = parse_hevc_sps(nal, size);
  // Ok also covers an SPS that cannot be parsed, so it does not prove that the size matches.
  if (!sps) return Error::Ok;
  // The size compared is the one after cropping: 1920x1088 coded with 8 rows cropped counts as
  // 1920x1080.
  return coded_size_error("The HEVC sequence parameter set", sps->output_width(),
                          sps->output_height());
}

}  // namespace orvi
