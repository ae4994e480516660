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

// The SEI message's payload (without emulation prevention bytes) parsed; none
// when it is malformed. The nonlinear model is not kept (size 0).
std::optional<orvi_depth_representation_info> parse_depth_representation_sei(const uint8_t* data,
                                                                             size_t size);

// Searches the prefix SEI NAL units of an hvcC body (the box without its
// header) for the first depth representation message.
std::optional<orvi_depth_representation_info> depth_representation_from_hvcC(
    const std::vector<uint8_t>& hvcC_body);

}  // namespace orvi

#endif
