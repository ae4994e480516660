// Region items ('rgan', ISO/IEC 23008-12): regions of interest in a
// reference space, annotating an image.
#ifndef LIBORVI_CORE_REGION_ITEM_H
#define LIBORVI_CORE_REGION_ITEM_H

#include <cstdint>
#include <memory>
#include <vector>

#include "core/error.h"
#include "liborvi/orvi.h"

namespace orvi {

// The bytes of an inline mask. Copies of a region share them: listing the
// regions of an item copies no mask.
class MaskData {
 public:
  MaskData() = default;
  MaskData(std::vector<uint8_t> bytes)  // NOLINT: a mask is its bytes
      : m_bytes(std::make_shared<const std::vector<uint8_t>>(std::move(bytes))) {}

  const std::vector<uint8_t>& bytes() const {
    static const std::vector<uint8_t> none;
    return m_bytes ? *m_bytes : none;
  }
  const uint8_t* data() const { return bytes().data(); }
  size_t size() const { return bytes().size(); }
  bool empty() const { return bytes().empty(); }
  bool operator==(const std::vector<uint8_t>& other) const { return bytes() == other; }

 private:
  std::shared_ptr<const std::vector<uint8_t>> m_bytes;
};

struct Region {
  orvi_region_type type = orvi_region_type_point;
  int32_t x = 0, y = 0;
  // width and height; the radii of an ellipse
  uint32_t width = 0, height = 0;
  // polygon and polyline
  std::vector<int32_t> points;  // x, y pairs
  // referenced mask: index among the item's 'mask' references
  uint32_t mask_reference_index = 0;
  // inline mask: mask_data always holds the decoded bits,
  // ceil(width * height / 8) bytes. mask_coding_method is how the mask is (or
  // is to be) stored: 0 uncompressed, 1 deflate (RFC 1951).
  uint8_t mask_coding_method = 0;
  MaskData mask_data;
};

struct RegionItemData {
  uint32_t reference_width = 0;
  uint32_t reference_height = 0;
  std::vector<Region> regions;
};

// Inline mask coding methods.
constexpr uint8_t kMaskCodingNone = 0;
constexpr uint8_t kMaskCodingDeflate = 1;

// Parses the item data. Every count and size is checked against the bytes
// left before anything is allocated. An inline mask holds
// ceil(width * height / 8) bytes, stored as they are (method 0) or
// deflate-compressed (method 1, whose 32-bit mask_coding_parameters give the
// compressed size); a deflated mask must inflate to exactly that size. The
// inline masks of the item together may hold at most max_mask_bytes (0: no
// limit), which is checked before any is inflated.
Result<RegionItemData> parse_region_item(const std::vector<uint8_t>& data,
                                         uint64_t max_mask_bytes = 0);

// The bytes that the item's inline masks take once decoded, learnt without
// inflating any; the errors of parse_region_item for broken data.
Result<uint64_t> region_item_inline_mask_bytes(const std::vector<uint8_t>& data);

// The writer uses 32-bit fields throughout, so that regions can be appended
// to the stored data: the header (with a region count of 0) ...
std::vector<uint8_t> encode_region_item_header(uint32_t reference_width, uint32_t reference_height);
// ... the byte offset of the region count in it ...
constexpr uint64_t kRegionCountOffset = 10;
// ... and one region.
std::vector<uint8_t> encode_region(const Region& region);

}  // namespace orvi

#endif
