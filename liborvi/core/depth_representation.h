// Depth representation information of depth images, from the depth
// representation information SEI message (payload type 177, ITU-T H.265
// Annex I) that an HEVC depth item carries in its hvcC NAL unit arrays.
#ifndef LIBORVI_CORE_DEPTH_REPRESENTATION_H
#define LIBORVI_CORE_DEPTH_REPRESENTATION_H

#include <cstdint>
#include <optional>
#include <vector>

#include "liborvi/orvi.h"

namespace orvi {

// The information with its nonlinear model held here; the record's model
// pointer stays null (the public call copies the model into its own array).
// The model holds depth_nonlinear_representation_model[1] to [num_minus1 + 1]
// of the message (entries 0 and num_minus1 + 2 are 0 by definition and not
// sent); the record's model size is their count.
struct DepthRepresentation : orvi_depth_representation_info {
  std::vector<uint8_t> model;
};

// The SEI message's payload (without emulation prevention bytes) parsed; none
// when it is malformed. A nonlinear model entry above 255 does not fit the
// record's byte array: the model is then left out (size 0), the rest kept.
std::optional<DepthRepresentation> parse_depth_representation_sei(const uint8_t* data, size_t size);

// Searches the prefix SEI NAL units of an hvcC body (the box without its
// header) for the first depth representation message.
std::optional<DepthRepresentation> depth_representation_from_hvcC(
    const std::vector<uint8_t>& hvcC_body);

}  // namespace orvi

#endif
