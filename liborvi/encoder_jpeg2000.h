// The encoder object of JPEG 2000 items: the codestream goes into the item
// data as it is; the j2kH box gets a cdef child when the codestream carries
// an alpha component.
#ifndef LIBORVI_ENCODER_JPEG2000_H
#define LIBORVI_ENCODER_JPEG2000_H

#include <vector>

#include "core/codec.h"

namespace orvi {

class Encoder_JPEG2000 : public Encoder_plugin {
 public:
  Encoder_JPEG2000() : Encoder_plugin(nullptr) {}

 protected:
  Error assemble(const std::vector<Piece>& pieces, CodedImageData* coded) const override;
};

}  // namespace orvi

#endif
