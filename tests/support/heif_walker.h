// A small reader of HEIF files for tests, independent of the library: finds
// the primary item, its properties and its data, so that a bitstream can be
// taken out of a file that the library wrote and handed to another decoder.
#ifndef ORVI_TESTS_SUPPORT_HEIF_WALKER_H
#define ORVI_TESTS_SUPPORT_HEIF_WALKER_H

#include <cstdint>
#include <string>
#include <vector>

namespace heif_walker {

using Bytes = std::vector<uint8_t>;

struct PrimaryItem {
  uint32_t id = 0;
  // Property boxes of the item in association order: type and body.
  std::vector<std::pair<std::string, Bytes>> properties;
  Bytes data;  // the item's extents, concatenated
};

// False (with *why) for files it cannot walk: only what the library writes
// is supported (iloc versions 0 to 2, construction method 0).
bool read_primary_item(const Bytes& file, PrimaryItem* out, std::string* why);

// The body of the first property of that type, or empty.
Bytes property_body(const PrimaryItem& item, const std::string& type);

}  // namespace heif_walker

#endif
