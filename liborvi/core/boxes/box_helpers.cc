#include "core/boxes/box_helpers.h"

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

std::string item_text(orvi_item_id id) { return "Item " + std::to_string(id); }

}  // namespace orvi
