#include "core/region_item.h"

#include "core/bitstream.h"

namespace orvi {

namespace {

Error invalid(const std::string& what) {
  return Error(orvi_error_Invalid_input, orvi_suberror_Invalid_region_data, "Region item: " + what);
}

}  // namespace

// ISO/IEC 23008-12, 6.10.2: RegionItem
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
//       unsigned int(8) data[] (to the end of the item for the last region;
//       ceil(width * height / 8) bytes for method 0)
Result<RegionItemData> parse_region_item(const std::vector<uint8_t>& data) {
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
      if (region.mask_coding_method != 0) {
        return invalid("mask coding method " + std::to_string(region.mask_coding_method) +
                       " is not supported");
      }
      uint64_t pixels = uint64_t{region.width} * region.height;  // cannot overflow
      uint64_t bytes = (pixels + 7) / 8;
      if (range.get_error() || bytes > range.get_remaining_bytes()) {
        return invalid("the inline mask is larger than the data");
      }
      region.mask_data = range.read(static_cast<size_t>(bytes));
    }
    if (range.get_error()) return invalid("the data is too short");
    out.regions.push_back(std::move(region));
  }
  return out;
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
    w.write8(0);  // uncompressed mask
    w.write(region.mask_data);
  }
  return w.get_data();
}

}  // namespace orvi
