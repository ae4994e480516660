// NAL units of HEVC and AVC streams: the raw byte sequence payload without
// emulation prevention bytes, and length-prefixed NAL unit data.
#ifndef LIBORVI_CORE_NAL_UNITS_H
#define LIBORVI_CORE_NAL_UNITS_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "core/error.h"

namespace orvi {

// The RBSP of a NAL unit: every 0x03 that follows two zero bytes is dropped.
// At most `max_bytes` bytes of the result are produced (the parameter-set
// parsers need only the start of a NAL unit).
std::vector<uint8_t> nal_unit_to_rbsp(const uint8_t* nal, size_t size, size_t max_bytes = SIZE_MAX);

// Splits data of NAL units each behind a `length_size`-byte big-endian length
// (1 to 4) and writes them behind 4-byte lengths. A length that runs past the
// data, or bytes left over that cannot hold a length, is an error.
Result<std::vector<uint8_t>> nal_units_with_4_byte_lengths(const std::vector<uint8_t>& data,
                                                           int length_size);

// The NAL units of data in which each stands behind a 4-byte big-endian
// length, as (start, size); the walk ends at a length that runs past the
// data.
std::vector<std::pair<const uint8_t*, size_t>> nal_units_of_4_byte_length_data(
    const std::vector<uint8_t>& data);

using NalUnitSpan = std::pair<const uint8_t*, size_t>;

// What the search for the governing parameter set reads from a unit: its
// role, its own id (of a parameter set) and the id of the set it names (the
// SPS of a PPS, the PPS of a slice); -1 when the unit does not read.
struct NalUnitIds {
  enum class Role { Other, Sps, Pps, Slice } role = Role::Other;
  int id = -1;
  int referenced_id = -1;
};

// Of the NAL units of the configuration, then of the data (each behind a
// 4-byte length), as a decoder receives them, the SPS that governs the first
// slice: the slice names a PPS (the last of that id before the slice), which
// names the SPS (the last of that id before the slice). {nullptr, 0} when
// the units do not tell: no slice, a set missing, or a unit on the way that
// does not read.
NalUnitSpan governing_sps(const std::vector<uint8_t>& configuration,
                          const std::vector<uint8_t>& data,
                          const std::function<NalUnitIds(const uint8_t*, size_t)>& ids_of);

}  // namespace orvi

#endif
