/*
 * Reads and writes the small field forms that box code needs and builds its common errors; the
 * functions stand alone and share no state.
 */
#include "core/boxes/box_helpers.h"

#include <iomanip>
#include <sstream>

namespace orvi {

std::string read_optional_nul_string(BitstreamRange& range) {
  std::string str;
  while (!range.eof()) {
    char c = static_cast<char>(range.read8());
    if (c == 0) break;
    str += c;
  }
  return str;
}

// A size other than 4 or 8 yields 0 and consumes nothing, so an absent field leaves the range
// where it was.
uint64_t read_sized(BitstreamRange& range, uint8_t bytes) {
  switch (bytes) {
    case 4:
      return range.read32();
    case 8:
      return range.read64();
    default:
      return 0;
  }
}

Error limit_error(const std::string& msg) {
  return Error(orvi_error_Memory_allocation_error, orvi_suberror_Security_limit_exceeded, msg);
}

Error end_of_data(const std::string& msg) {
  return Error(orvi_error_Invalid_input, orvi_suberror_End_of_data, msg);
}

Error usage_error(const std::string& msg) {
  return Error(orvi_error_Usage_error, orvi_suberror_Unspecified, msg);
}

// The size must fit into 32 bits, and data must not point into out, which may reallocate as it
// grows. A size of 258 gives the prefix 00 00 01 02.
void append_with_length32(std::vector<uint8_t>& out, const uint8_t* data, size_t size) {
  const uint32_t n = static_cast<uint32_t>(size);
  out.push_back(static_cast<uint8_t>(n >> 24));
  out.push_back(static_cast<uint8_t>(n >> 16));
  out.push_back(static_cast<uint8_t>(n >> 8));
  out.push_back(static_cast<uint8_t>(n));
  out.insert(out.end(), data, data + size);
}

std::string hex_bytes(const std::vector<uint8_t>& data) {
  std::ostringstream sstr;
  sstr << std::hex << std::setfill('0');
  for (size_t i = 0; i < data.size(); i++) {
    if (i) sstr << ' ';
    // setw lasts for one output, so it is set again per byte; the cast makes the byte print as a
    // number instead of a character.
    sstr << std::setw(2) << static_cast<int>(data[i]);
  }
  return sstr.str();
}

std::string item_text(orvi_item_id id) { return "Item " + std::to_string(id); }

}  // namespace orvi
