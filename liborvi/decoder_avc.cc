#include "decoder_avc.h"

#include <utility>

#include "avc_parameter_sets.h"
#include "core/nal_units.h"

namespace orvi {

namespace {

// What the profiles without chroma and depth fields in their record code.
constexpr int kDefaultBitDepth = 8;
constexpr uint8_t kDefaultChromaFormat = 1;  // 4:2:0

}  // namespace

Decoder_AVC::Decoder_AVC(std::shared_ptr<const Box_avcC> avcC) : m_avcC(std::move(avcC)) {
  ORVI_ASSERT(m_avcC != nullptr);
}

bool Decoder_AVC::has_extension_fields() const {
  return Box_avcC::profile_has_extension_fields(m_avcC->get_configuration().AVCProfileIndication);
}

int Decoder_AVC::get_luma_bits_per_pixel() const {
  if (!has_extension_fields()) return kDefaultBitDepth;
  return m_avcC->get_configuration().bit_depth_luma;
}

int Decoder_AVC::get_chroma_bits_per_pixel() const {
  if (!has_extension_fields()) return kDefaultBitDepth;
  return m_avcC->get_configuration().bit_depth_chroma;
}

Error Decoder_AVC::get_coded_image_colorspace(orvi_colorspace* out_colorspace,
                                              orvi_chroma* out_chroma) const {
  // Without the field the format is 1, giving 4:2:0 and YCbCr; a stored 0 makes both outputs
  // monochrome.
  const uint8_t chroma_format =
      has_extension_fields() ? m_avcC->get_configuration().chroma_format : kDefaultChromaFormat;

  // chroma_format_idc 0..3 has the numbers of orvi_chroma_monochrome .. _444.
  *out_chroma = static_cast<orvi_chroma>(chroma_format);
  *out_colorspace = chroma_format == 0 ? orvi_colorspace_monochrome : orvi_colorspace_YCbCr;
  return Error::Ok;
}

Result<std::vector<uint8_t>> Decoder_AVC::read_bitstream_configuration_data() const {
  std::vector<uint8_t> data;
  m_avcC->get_header_nals(data);
  return data;
}

Error Decoder_AVC::check_coded_size(const std::vector<uint8_t>& configuration,
                                    const std::vector<uint8_t>& data) const {
  // The set that the first slice's picture parameter set names; where that
  // cannot be worked out, the check after decoding is the guard.
  const auto [nal, size] = governing_sps(configuration, data, avc_nal_unit_ids);
  if (!nal) return Error::Ok;
  auto sps = parse_avc_sps(nal, size);
  if (!sps || sps->width == 0) return Error::Ok;
  return coded_size_error("The AVC sequence parameter set", sps->width, sps->height);
}

Result<std::vector<uint8_t>> Decoder_AVC::read_image_data() const {
  auto data = Decoder::read_image_data();
  if (!data) return data.error();
  // With a length_size of 2, a 5-byte unit stored behind 00 05 comes out behind 00 00 00 05.
  return nal_units_with_4_byte_lengths(*data, m_avcC->get_configuration().length_size);
}

}  // namespace orvi
