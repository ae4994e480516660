/*
 * Answers questions about a JPEG item from its frame header, without decoding pixels. The first
 * query that needs the header parses it through get_frame_header(); later ones read the cached
 * result. Without a header each query has its own fallback.
 */
#include "decoder_jpeg.h"

#include <utility>

namespace orvi {

Decoder_JPEG::Decoder_JPEG(std::shared_ptr<const Box_jpgC> jpgC) : m_jpgC(std::move(jpgC)) {}

const JpegFrameHeader* Decoder_JPEG::get_frame_header() const {
  // Runs once even when several threads ask at the same time. A failed read or parse counts as
  // done too, so later calls return null without another try.
  std::call_once(m_header_once, [this] {
    auto data = read_image_data();
    if (!data) return;
    std::vector<uint8_t> stream;
    // The jpgC bytes come before the item data, since in this order the two form the JPEG stream.
    if (m_jpgC) stream = m_jpgC->get_data();
    stream.insert(stream.end(), data->begin(), data->end());
    auto header = parse_jpeg_frame_header(stream.data(), stream.size());
    if (header) m_header = *header;
  });
  return m_header ? &*m_header : nullptr;
}

int Decoder_JPEG::get_luma_bits_per_pixel() const {
  const JpegFrameHeader* header = get_frame_header();
  return header ? header->precision : -1;
}

int Decoder_JPEG::get_chroma_bits_per_pixel() const { return get_luma_bits_per_pixel(); }

Error Decoder_JPEG::get_coded_image_colorspace(orvi_colorspace* out_colorspace,
                                               orvi_chroma* out_chroma) const {
  const JpegFrameHeader* header = get_frame_header();
  *out_colorspace = header ? header->colorspace() : orvi_colorspace_undefined;
  *out_chroma = header ? header->chroma() : orvi_chroma_undefined;
  return Error::Ok;
}

Result<std::vector<uint8_t>> Decoder_JPEG::read_bitstream_configuration_data() const {
  if (!m_jpgC) return std::vector<uint8_t>{};
  return m_jpgC->get_data();
}

Error Decoder_JPEG::check_coded_size(const std::vector<uint8_t>&,
                                     const std::vector<uint8_t>&) const {
  const JpegFrameHeader* header = get_frame_header();
  // A height of 0 is given later in the stream (DNL): the codec judges it.
  if (!header || header->width == 0 || header->height == 0) return Error::Ok;
  return coded_size_error("The JPEG frame header", header->width, header->height);
}

}  // namespace orvi
