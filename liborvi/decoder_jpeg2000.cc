/*
 * Answers questions about a JPEG 2000 item from the main header of its codestream, without
 * decoding pixels. get_main_header() parses it on first use and keeps the result for the other
 * methods. They fall back to -1, undefined or plain JPEG 2000 when it does not parse.
 */
#include "decoder_jpeg2000.h"

#include <utility>

namespace orvi {

Decoder_JPEG2000::Decoder_JPEG2000(std::shared_ptr<const Box_j2kH> j2kH)
    : m_j2kH(std::move(j2kH)) {}

const J2kMainHeader* Decoder_JPEG2000::get_main_header() const {
  std::call_once(m_header_once, [this] {
    auto data = read_image_data();
    if (!data) return;
    auto header = parse_j2k_main_header(data->data(), data->size());
    if (header) m_header = *header;
  });
  return m_header ? &*m_header : nullptr;
}

orvi_compression_format Decoder_JPEG2000::get_compression_format() const {
  const J2kMainHeader* header = get_main_header();
  return header && header->has_cap ? orvi_compression_HTJ2K : orvi_compression_JPEG2000;
}

int Decoder_JPEG2000::get_luma_bits_per_pixel() const {
  const J2kMainHeader* header = get_main_header();
  return header ? header->components[0].bit_depth : -1;
}

int Decoder_JPEG2000::get_chroma_bits_per_pixel() const {
  const J2kMainHeader* header = get_main_header();
  if (!header) return -1;
  // The second component counts as chroma only when there are at least three. With one or two,
  // such as grey with alpha, the depth of the first is returned.
  return header->components.size() >= 3 ? header->components[1].bit_depth
                                        : header->components[0].bit_depth;
}

Error Decoder_JPEG2000::get_coded_image_colorspace(orvi_colorspace* out_colorspace,
                                                   orvi_chroma* out_chroma) const {
  const J2kMainHeader* header = get_main_header();
  *out_colorspace = header ? header->colorspace() : orvi_colorspace_undefined;
  *out_chroma = header ? header->chroma() : orvi_chroma_undefined;
  return Error::Ok;
}

Error Decoder_JPEG2000::check_coded_size(const std::vector<uint8_t>&,
                                         const std::vector<uint8_t>&) const {
  const J2kMainHeader* header = get_main_header();
  // Without a header there is no size to compare, so the item passes here.
  if (!header) return Error::Ok;
  return coded_size_error("The JPEG 2000 SIZ marker segment", header->width, header->height);
}

}  // namespace orvi
