// The encoder object of AVC items: SPS, SPS extensions and PPS of the
// plug-in go into the avcC box, image NAL units into the item data behind
// 4-byte lengths.
#ifndef LIBORVI_ENCODER_AVC_H
#define LIBORVI_ENCODER_AVC_H

#include <vector>

#include "core/codec.h"

namespace orvi {

class Encoder_AVC : public Encoder_plugin {
 public:
  Encoder_AVC() : Encoder_plugin(nullptr) {}

 protected:
  Error assemble(const std::vector<Piece>& pieces, CodedImageData* coded) const override;
};

}  // namespace orvi

#endif
