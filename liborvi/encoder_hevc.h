// The encoder object of HEVC items: header NAL units of the plug-in go into
// the hvcC box (its fields parsed from the VPS and SPS), image NAL units into
// the item data behind 4-byte lengths.
#ifndef LIBORVI_ENCODER_HEVC_H
#define LIBORVI_ENCODER_HEVC_H

#include <vector>

#include "core/codec.h"

namespace orvi {

class Encoder_HEVC : public Encoder_plugin {
 public:
  Encoder_HEVC() : Encoder_plugin(nullptr) {}

 protected:
  Error assemble(const std::vector<Piece>& pieces, CodedImageData* coded) const override;
};

}  // namespace orvi

#endif
