#include "core/region_item.h"

#include "core/bitstream.h"
#include "core/compression.h"

namespace orvi {

namespace {

Error invalid(const std::string& what) {
  return Error(orvi_error_Invalid_input, orvi_suberror_Invalid_region_data, "Region item: " + what);
}

}  // namespace

// ISO/IEC 23008-12: RegionItem
//   unsigned int(8) version = 0; unsigned int(8) flags;
//   field_size = ((flags & 1) + 1) * 16;
//   unsigned int(field_size) reference_width, reference_height;
//   unsigned int(8) region_count;
//   for each region: unsigned int(8) geometry_type; then by type
//     0 point: signed x, y
//     1 rectangle, 4 referenced mask: signed x, y; unsigned width, height
//     2 ellipse: signed x, y; unsigned radius_x, radius_y
//     3 polygon, 6 polyline: unsigned point_count; point_count signed x, y
//     5 inline mask: signed x, y; unsigned width, height;
//       unsigned int(8) mask_coding_method;
//       if (mask_coding_method != 0) unsigned int(32) mask_coding_parameters;
//       unsigned int(8) data[]
//     mask_coding_method 0: data[] is the mask, ceil(width * height / 8)
//     bytes, one bit per pixel; 1: data[] is the mask deflate-compressed
//     (RFC 1951), mask_coding_parameters bytes of it. Other methods are
//     reserved.
namespace {

// The walk over the item data; with `inflate` false the masks are skipped
// and only their decoded sizes summed into *mask_bytes.
Result<RegionItemData> walk_region_item(const std::vector<uint8_t>& data, bool inflate,
                                        uint64_t* mask_bytes) {
  *mask_bytes = 0;
  BitstreamRange range(data.data(), data.size());
  uint8_t version = range.read8();
  uint8_t flags = range.read8();
  if (range.get_error()) return invalid("the data is too short");
  if (version != 0) return invalid("version " + std::to_string(version) + " is not supported");
  const bool large = (flags & 1) != 0;
  const uint64_t field_bytes = large ? 4 : 2;

  auto u = [&]() -> uint32_t { return large ? range.read32() : range.read16(); };
  auto s = [&]() -> int32_t { return large ? range.read32s() : range.read16s(); };

  RegionItemData out;
  out.reference_width = u();
  out.reference_height = u();
  uint8_t count = range.read8();
  if (range.get_error()) return invalid("the data is too short");
  // Every region takes at least its type byte and two fields.
  if (uint64_t{count} * (1 + 2 * field_bytes) > range.get_remaining_bytes()) {
    return invalid("more regions than the data holds");
  }
  out.regions.reserve(count);

  uint32_t mask_references = 0;
  for (int r = 0; r < count; r++) {
    Region region;
    uint8_t type = range.read8();
    if (type > orvi_region_type_polyline) {
      return invalid("unknown geometry type " + std::to_string(type));
    }
    region.type = static_cast<orvi_region_type>(type);
    switch (region.type) {
      case orvi_region_type_point:
        region.x = s();
        region.y = s();
        break;
      case orvi_region_type_rectangle:
      case orvi_region_type_ellipse:
      case orvi_region_type_referenced_mask:
      case orvi_region_type_inline_mask:
        region.x = s();
        region.y = s();
        region.width = u();
        region.height = u();
        break;
      case orvi_region_type_polygon:
      case orvi_region_type_polyline: {
        uint32_t n = u();
        if (range.get_error()) return invalid("the data is too short");
        if (uint64_t{n} * 2 * field_bytes > range.get_remaining_bytes()) {
          return invalid("more points than the data holds");
        }
        region.points.resize(uint64_t{n} * 2);
        for (auto& v : region.points) v = s();
        break;
      }
    }
    if (region.type == orvi_region_type_referenced_mask) {
      region.mask_reference_index = mask_references++;
    }
    if (region.type == orvi_region_type_inline_mask) {
      region.mask_coding_method = range.read8();
      if (range.get_error()) return invalid("the data is too short");
      const uint64_t pixels = uint64_t{region.width} * region.height;  // cannot overflow
      const uint64_t bytes = (pixels + 7) / 8;
      *mask_bytes = bytes > UINT64_MAX - *mask_bytes ? UINT64_MAX : *mask_bytes + bytes;
      if (region.mask_coding_method == kMaskCodingNone) {
        if (bytes > range.get_remaining_bytes()) {
          return invalid("the inline mask is larger than the data");
        }
        if (inflate) {
          region.mask_data = range.read(static_cast<size_t>(bytes));
        } else {
          range.skip(bytes);
        }
      } else if (region.mask_coding_method == kMaskCodingDeflate) {
        const uint32_t coded_size = range.read32();
        if (range.get_error() || coded_size > range.get_remaining_bytes()) {
          return invalid("the compressed inline mask is larger than the data");
        }
        // A deflate stream expands at most about 1032 times; a mask claiming
        // more than that of its coded bytes is broken and allocates nothing.
        if (bytes > uint64_t{coded_size} * 1032 + 64) {
          return invalid("the inline mask is larger than its compressed data can hold");
        }
        if (!inflate) {
          range.skip(coded_size);
          if (range.get_error()) return invalid("the data is too short");
          out.regions.push_back(std::move(region));
          continue;
        }
        std::vector<uint8_t> coded = range.read(coded_size);
        if (range.get_error()) return invalid("the data is too short");
        std::vector<uint8_t> mask(static_cast<size_t>(bytes));
        size_t produced = 0;
        Error e = decompress_deflate_into(coded.data(), coded.size(), mask.data(), mask.size(),
                                          &produced);
        if (e) return invalid("the compressed inline mask is broken: " + e.message);
        if (produced != mask.size()) {
          return invalid("the compressed inline mask is shorter than width * height bits");
        }
        region.mask_data = std::move(mask);
      } else {
        return invalid("mask coding method " + std::to_string(region.mask_coding_method) +
                       " is reserved");
      }
    }
    if (range.get_error()) return invalid("the data is too short");
    out.regions.push_back(std::move(region));
  }
  return out;
}

Error masks_too_large() {
  return Error(orvi_error_Memory_allocation_error, orvi_suberror_Security_limit_exceeded,
               "Region item: the inline masks are together larger than the security limit for "
               "one memory block");
}

}  // namespace

Result<RegionItemData> parse_region_item(const std::vector<uint8_t>& data,
                                         uint64_t max_mask_bytes) {
  uint64_t mask_bytes = 0;
  if (max_mask_bytes != 0) {
    // Every mask is measured before the first is inflated.
    auto measured = walk_region_item(data, false, &mask_bytes);
    if (!measured) return measured.error();
    if (mask_bytes > max_mask_bytes) return masks_too_large();
  }
  return walk_region_item(data, true, &mask_bytes);
}

Result<uint64_t> region_item_inline_mask_bytes(const std::vector<uint8_t>& data) {
  uint64_t mask_bytes = 0;
  auto measured = walk_region_item(data, false, &mask_bytes);
  if (!measured) return measured.error();
  return mask_bytes;
}

std::vector<uint8_t> encode_region_item_header(uint32_t reference_width,
                                               uint32_t reference_height) {
  StreamWriter w;
  w.write8(0);  // version
  w.write8(1);  // flags: 32-bit fields
  w.write32(reference_width);
  w.write32(reference_height);
  w.write8(0);  // region count
  return w.get_data();
}

std::vector<uint8_t> encode_region(const Region& region) {
  StreamWriter w;
  w.write8(static_cast<uint8_t>(region.type));
  switch (region.type) {
    case orvi_region_type_point:
      w.write32s(region.x);
      w.write32s(region.y);
      break;
    case orvi_region_type_rectangle:
    case orvi_region_type_ellipse:
    case orvi_region_type_referenced_mask:
    case orvi_region_type_inline_mask:
      w.write32s(region.x);
      w.write32s(region.y);
      w.write32(region.width);
      w.write32(region.height);
      break;
    case orvi_region_type_polygon:
    case orvi_region_type_polyline:
      w.write32(static_cast<uint32_t>(region.points.size() / 2));
      for (int32_t v : region.points) w.write32s(v);
      break;
  }
  if (region.type == orvi_region_type_inline_mask) {
    if (region.mask_coding_method == kMaskCodingDeflate) {
      std::vector<uint8_t> coded =
          compress_deflate(region.mask_data.data(), region.mask_data.size());
      w.write8(kMaskCodingDeflate);
      w.write32(static_cast<uint32_t>(coded.size()));
      w.write(coded);
    } else {
      w.write8(kMaskCodingNone);
      w.write(region.mask_data.bytes());
    }
  }
  return w.get_data();
}

}  // namespace orvi
