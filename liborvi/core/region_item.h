// Region items ('rgan', ISO/IEC 23008-12, 6.10): regions of interest in a
// reference space, annotating an image.
#ifndef LIBORVI_CORE_REGION_ITEM_H
#define LIBORVI_CORE_REGION_ITEM_H

#include <cstdint>
#include <vector>

#include "core/error.h"
#include "liborvi/orvi.h"

namespace orvi {

struct Region {
  orvi_region_type type = orvi_region_type_point;
  int32_t x = 0, y = 0;
  // width and height; the radii of an ellipse
  uint32_t width = 0, height = 0;
  // polygon and polyline
  std::vector<int32_t> points;  // x, y pairs
  // referenced mask: index among the item's 'mask' references
  uint32_t mask_reference_index = 0;
  // inline mask
  uint8_t mask_coding_method = 0;
  std::vector<uint8_t> mask_data;
};

struct RegionItemData {
  uint32_t reference_width = 0;
  uint32_t reference_height = 0;
  std::vector<Region> regions;
};

// Parses the item data. Every count and size is checked against the bytes
// left before anything is allocated. Inline masks must use the uncompressed
// coding (method 0) and hold ceil(width * height / 8) bytes.
Result<RegionItemData> parse_region_item(const std::vector<uint8_t>& data);

// The writer uses 32-bit fields throughout, so that regions can be appended
// to the stored data: the header (with a region count of 0) ...
std::vector<uint8_t> encode_region_item_header(uint32_t reference_width, uint32_t reference_height);
// ... the byte offset of the region count in it ...
constexpr uint64_t kRegionCountOffset = 10;
// ... and one region.
std::vector<uint8_t> encode_region(const Region& region);

}  // namespace orvi

#endif
