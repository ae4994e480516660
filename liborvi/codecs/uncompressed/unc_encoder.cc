/*
 * Connects the uncompressed codec to the encoder interface and describes its output as a visual
 * sample entry. Encoding is passed straight on to ImageItem_uncompressed, and the sample entry is
 * then filled from the property boxes of the resulting coded data. The registrar for the box type
 * runs during static initialisation.
 */
#include "codecs/uncompressed/unc_encoder.h"

#include "core/boxes/sample_entry_boxes.h"
#include "image-items/unc_image.h"

namespace orvi {

static const BoxRegistrar<Box_uncv> register_uncv(fourcc("uncv"));

Box_uncv::Box_uncv() {
  set_short_type(fourcc("uncv"));
  VisualSampleEntry& entry = get_VisualSampleEntry();
  // Resolutions are 16.16 fixed point: 0x0048 in the upper half is 72 pixels per inch.
  entry.horizresolution = 0x00480000;
  entry.vertresolution = 0x00480000;
  entry.frame_count = 1;
  entry.compressorname = "iso23001-17";
  entry.depth = 0x0018;
  entry.pre_defined = -1;
}

Result<Encoder::CodedImageData> Encoder_unci::encode(const std::shared_ptr<OrviPixelImage>& image,
                                                     orvi_encoder*,
                                                     const orvi_encoding_options& options,
                                                     orvi_image_input_class) {
  return ImageItem_uncompressed::encode_static(image, options);
}

std::shared_ptr<Box_VisualSampleEntry> Encoder_unci::get_sample_description_box(
    const CodedImageData& data) const {
  auto entry = std::make_shared<Box_uncv>();
  for (const auto& property : data.properties) {
    if (!property) continue;
    switch (property->get_short_type()) {
      case fourcc("uncC"):
      case fourcc("cmpd"):
      case fourcc("cmpC"):
      case fourcc("icef"):
      case fourcc("cpat"):
        entry->append_child_box(property);
        break;
      // Other properties of the coded image are left out of the sample entry.
      default:
        break;
    }
  }
  return entry;
}

}  // namespace orvi
