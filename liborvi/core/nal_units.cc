/*
 * Works on the bytes of HEVC and AVC NAL units: strips emulation prevention bytes, widens length
 * prefixes to four bytes, walks data with such prefixes and finds the SPS behind the first slice.
 * The walk returns spans that point into the input vector, and governing_sps hands such a span on,
 * so a span holds only while the vector it came from lives unchanged.
 */
#include "core/nal_units.h"

#include <map>
#include <string>

#include "core/boxes/box_helpers.h"

namespace orvi {

// zeros counts the run of zero bytes just written and restarts after a dropped 0x03, so 00 00 03
// 00 00 03 01 becomes 00 00 00 00 01. max_bytes counts output, not input.
std::vector<uint8_t> nal_unit_to_rbsp(const uint8_t* nal, size_t size, size_t max_bytes) {
  std::vector<uint8_t> rbsp;
  rbsp.reserve(size < max_bytes ? size : max_bytes);
  int zeros = 0;
  for (size_t i = 0; i < size && rbsp.size() < max_bytes; i++) {
    const uint8_t b = nal[i];
    if (zeros >= 2 && b == 0x03) {
      zeros = 0;
      continue;
    }
    zeros = b == 0 ? zeros + 1 : 0;
    rbsp.push_back(b);
  }
  return rbsp;
}

Result<std::vector<uint8_t>> nal_units_with_4_byte_lengths(const std::vector<uint8_t>& data,
                                                           int length_size) {
  if (length_size < 1 || length_size > 4) {
    return Error(orvi_error_Invalid_input, orvi_suberror_Unspecified,
                 "NAL unit length size of " + std::to_string(length_size) + " bytes");
  }
  if (length_size == 4) return data;

  std::vector<uint8_t> out;
  // Each NAL unit grows by at most 3 bytes; every unit needs at least one
  // length byte, so the output is at most four times the input.
  out.reserve(data.size() + data.size() / static_cast<size_t>(length_size) * 3);
  size_t pos = 0;
  while (pos < data.size()) {
    if (data.size() - pos < static_cast<size_t>(length_size)) {
      return Error(orvi_error_Invalid_input, orvi_suberror_End_of_data,
                   "Image data ends inside a NAL unit length");
    }
    uint32_t size = 0;
    for (int i = 0; i < length_size; i++) size = (size << 8) | data[pos++];
    // Compared with the bytes left rather than as pos + size, which could wrap where size_t has 32
    // bits. With 2-byte lengths, 00 02 AA BB becomes 00 00 00 02 AA BB.
    if (size > data.size() - pos) {
      return Error(orvi_error_Invalid_input, orvi_suberror_End_of_data,
                   "NAL unit of " + std::to_string(size) + " bytes runs past the image data");
    }
    append_with_length32(out, data.data() + pos, size);
    pos += size;
  }
  return out;
}

std::vector<std::pair<const uint8_t*, size_t>> nal_units_of_4_byte_length_data(
    const std::vector<uint8_t>& data) {
  std::vector<std::pair<const uint8_t*, size_t>> units;
  size_t pos = 0;
  // pos never passes the end, so the subtraction cannot wrap; one to three bytes left over are
  // ignored.
  while (data.size() - pos >= 4) {
    const size_t size = (size_t{data[pos]} << 24) | (size_t{data[pos + 1]} << 16) |
                        (size_t{data[pos + 2]} << 8) | data[pos + 3];
    pos += 4;
    if (size > data.size() - pos) break;
    units.emplace_back(data.data() + pos, size);
    pos += size;
  }
  return units;
}

NalUnitSpan governing_sps(const std::vector<uint8_t>& configuration,
                          const std::vector<uint8_t>& data,
                          const std::function<NalUnitIds(const uint8_t*, size_t)>& ids_of) {
  std::vector<NalUnitSpan> units = nal_units_of_4_byte_length_data(configuration);
  for (const NalUnitSpan& unit : nal_units_of_4_byte_length_data(data)) units.push_back(unit);

  // Later sets overwrite earlier ones of the same id, and a PPS is tied to its SPS only by id
  // until the slice comes. An SPS sent again after its PPS is therefore the one returned.
  std::map<int, NalUnitSpan> sps_of_id;
  std::map<int, int> sps_id_of_pps;
  for (const NalUnitSpan& unit : units) {
    const NalUnitIds ids = ids_of(unit.first, unit.second);
    switch (ids.role) {
      case NalUnitIds::Role::Other:
        break;
      case NalUnitIds::Role::Sps:
        if (ids.id < 0) return {nullptr, 0};
        sps_of_id[ids.id] = unit;
        break;
      case NalUnitIds::Role::Pps:
        if (ids.id < 0 || ids.referenced_id < 0) return {nullptr, 0};
        sps_id_of_pps[ids.id] = ids.referenced_id;
        break;
      case NalUnitIds::Role::Slice: {
        // A slice that did not read names id -1, which is never stored as a key, so it ends in
        // {nullptr, 0}.
        auto pps = sps_id_of_pps.find(ids.referenced_id);
        if (pps == sps_id_of_pps.end()) return {nullptr, 0};
        auto sps = sps_of_id.find(pps->second);
        if (sps == sps_of_id.end()) return {nullptr, 0};
        return sps->second;
      }
    }
  }
  return {nullptr, 0};
}

}  // namespace orvi
