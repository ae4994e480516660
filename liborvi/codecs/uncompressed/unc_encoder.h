// The encoder object of the uncompressed codec and its 'uncv' visual sample
// entry.
#ifndef LIBORVI_CODECS_UNCOMPRESSED_UNC_ENCODER_H
#define LIBORVI_CODECS_UNCOMPRESSED_UNC_ENCODER_H

#include <memory>

#include "core/boxes/sample_entry_boxes.h"
#include "core/codec.h"

namespace orvi {

// The ISO/IEC 23001-17 visual sample entry. Its children are the codec
// property boxes of the coded image.
class Box_uncv : public Box_VisualSampleEntry {
 public:
  Box_uncv();
};

// Stateless: encoding is ImageItem_uncompressed::encode_static.
class Encoder_unci : public Encoder {
 public:
  Result<CodedImageData> encode(const std::shared_ptr<OrviPixelImage>& image, orvi_encoder* encoder,
                                const orvi_encoding_options& options,
                                orvi_image_input_class input_class) override;

  // A new entry whose children are the data's uncC, cmpd, cmpC, icef and
  // cpat boxes (the same boxes, shared), in the order of its properties.
  std::shared_ptr<Box_VisualSampleEntry> get_sample_description_box(
      const CodedImageData& data) const override;
};

}  // namespace orvi

#endif
