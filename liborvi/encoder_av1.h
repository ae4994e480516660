// The encoder object of AV1 items: the fields of the plug-in's sequence
// header OBU go into the av1C box, the OBU itself, followed by the frame
// OBUs, into the item data (not into configOBUs, which AVIF asks to leave
// without it).
#ifndef LIBORVI_ENCODER_AV1_H
#define LIBORVI_ENCODER_AV1_H

#include <vector>

#include "core/codec.h"

namespace orvi {

class Encoder_AV1 : public Encoder_plugin {
 public:
  Encoder_AV1() : Encoder_plugin(nullptr) {}

 protected:
  Error assemble(const std::vector<Piece>& pieces, CodedImageData* coded) const override;
};

}  // namespace orvi

#endif
