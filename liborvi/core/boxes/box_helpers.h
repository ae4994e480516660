// Small helpers shared by the box parsers and writers of this folder.
#ifndef LIBORVI_CORE_BOXES_BOX_HELPERS_H
#define LIBORVI_CORE_BOXES_BOX_HELPERS_H

#include <cstdint>
#include <string>
#include <vector>

#include "core/bitstream.h"
#include "core/error.h"
#include "liborvi/orvi.h"

namespace orvi {

// Text up to a NUL or to the end of the range. Writers differ on whether the
// last string of a box carries its terminator, so a missing one is accepted.
std::string read_optional_nul_string(BitstreamRange& range);

// Unsigned field of 0, 4 or 8 bytes (the sizes have been checked).
uint64_t read_sized(BitstreamRange& range, uint8_t bytes);

// Errors of a limit exceeded, of data that ends early and of a misuse by the
// caller.
Error limit_error(const std::string& msg);
Error end_of_data(const std::string& msg);
Error usage_error(const std::string& msg);

// Appends the bytes behind a 4-byte big-endian length (the NAL unit form
// that the decoder plug-ins take).
void append_with_length32(std::vector<uint8_t>& out, const uint8_t* data, size_t size);
inline void append_with_length32(std::vector<uint8_t>& out, const std::vector<uint8_t>& data) {
  append_with_length32(out, data.data(), data.size());
}

// Bytes as two-digit hex numbers separated by spaces (for dumps).
std::string hex_bytes(const std::vector<uint8_t>& data);

// "Item <id>", the start of messages about an item.
std::string item_text(orvi_item_id id);

}  // namespace orvi

#endif
