/*
 * Answers questions about an uncompressed image from its uncC and cmpd boxes and passes the
 * decoding itself to UncompressedImageCodec. The bit depth queries share one scan over the
 * components, while colourspace and alpha come from a single derivation in the codec, so those two
 * agree. A version-1 uncC may come without a cmpd, and the queries treat that case before they
 * need the component list. The boxes are held as shared pointers to const, so no query changes
 * them and the order of calls is free.
 */
#include "codecs/uncompressed/decoder_unci.h"

#include <algorithm>
#include <initializer_list>

#include "codecs/uncompressed/unc_codec.h"

namespace orvi {

namespace {

// The largest depth of the components of the types in `primary`, else of
// those in the fallback types, else 8; -1 for a component index outside cmpd.
int max_depth_of_types(const Box_uncC& uncC, const Box_cmpd& cmpd,
                       std::initializer_list<uint16_t> primary) {
  // Zero means that no component of that kind was seen. RGB components of 5, 6 and 5 bits give a
  // fallback of 6, while a Y of 10 bits beside an alpha of 12 gives 10, as alpha counts for
  // neither.
  int primary_max = 0, fallback_max = 0;
  for (const auto& component : uncC.get_components()) {
    // The index comes from the file, so it is checked before it is used; one bad index makes the
    // whole query fail.
    if (component.component_index >= cmpd.get_components().size()) return -1;
    const uint16_t type = cmpd.get_components()[component.component_index].component_type;
    const int depth = component.component_bit_depth;
    bool is_primary = false;
    for (uint16_t t : primary) is_primary |= t == type;
    if (is_primary) {
      primary_max = std::max(primary_max, depth);
    } else if (type == orvi_uncompressed_component_type_monochrome ||
               type == orvi_uncompressed_component_type_red ||
               type == orvi_uncompressed_component_type_green ||
               type == orvi_uncompressed_component_type_blue ||
               type == orvi_uncompressed_component_type_filter_array) {
      fallback_max = std::max(fallback_max, depth);
    }
  }
  if (primary_max != 0) return primary_max;
  if (fallback_max != 0) return fallback_max;
  return 8;
}

}  // namespace

int Decoder_unci::get_luma_bits_per_pixel() const {
  if (!m_uncC) return -1;
  // Without component definitions the depth is known only for a recognised profile, whose samples
  // have 8 bits.
  if (!m_cmpd) return isKnownUncompressedFrameConfigurationBoxProfile(m_uncC) ? 8 : -1;
  if (m_uncC->get_components().empty()) return 8;
  return max_depth_of_types(*m_uncC, *m_cmpd, {orvi_uncompressed_component_type_Y});
}

int Decoder_unci::get_chroma_bits_per_pixel() const {
  if (!m_uncC) return -1;
  // Version 1 is settled before the cmpd test, since it needs no component definitions.
  if (m_uncC->get_version() == 1) return 8;
  if (!m_cmpd) return -1;
  if (m_uncC->get_components().empty()) return 8;
  return max_depth_of_types(
      *m_uncC, *m_cmpd, {orvi_uncompressed_component_type_Cb, orvi_uncompressed_component_type_Cr});
}

Error Decoder_unci::get_coded_image_colorspace(orvi_colorspace* out_colorspace,
                                               orvi_chroma* out_chroma) const {
  *out_colorspace = orvi_colorspace_undefined;
  *out_chroma = orvi_chroma_undefined;
  if (!m_uncC) {
    return Error(orvi_error_Invalid_input, orvi_suberror_Unspecified, "Missing 'uncC' box.");
  }

  if (m_uncC->get_version() == 1) {
    *out_colorspace = orvi_colorspace_RGB;
    *out_chroma = m_uncC->get_profile() == fourcc("rgb3") ? orvi_chroma_interleaved_RGB
                                                          : orvi_chroma_interleaved_RGBA;
    return Error::Ok;
  }

  if (!m_cmpd) {
    return Error(orvi_error_Invalid_input, orvi_suberror_Unspecified, "Missing 'cmpd' box.");
  }

  // The last argument would receive the alpha flag, which is not wanted here; has_alpha_component
  // asks for it.
  return UncompressedImageCodec::get_orvi_chroma_uncompressed(m_uncC, m_cmpd, out_chroma,
                                                              out_colorspace, nullptr);
}

Result<std::shared_ptr<OrviPixelImage>> Decoder_unci::decode_single_frame_from_compressed_data(
    const orvi_decoding_options&, const orvi_security_limits* limits) {
  // Boxes that are absent stay null in the bundle, and the codec works out from them how to
  // decode. The decoding options have no influence.
  UncompressedImageCodec::unci_properties properties;
  properties.ispe = m_ispe;
  properties.cmpd = m_cmpd;
  properties.uncC = m_uncC;
  properties.cmpC = m_cmpC;
  properties.icef = m_icef;
  return UncompressedImageCodec::decode_uncompressed_image(properties, m_data_extent, limits);
}

bool Decoder_unci::has_alpha_component() const {
  // Both are required outputs of the derivation and are not read afterwards.
  orvi_chroma chroma;
  orvi_colorspace colourspace;
  bool has_alpha = false;
  // An image whose chroma cannot be derived is not decoded: no alpha.
  if (UncompressedImageCodec::get_orvi_chroma_uncompressed(m_uncC, m_cmpd, &chroma, &colourspace,
                                                           &has_alpha)) {
    return false;
  }
  return has_alpha;
}

}  // namespace orvi
