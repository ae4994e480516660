#include "core/depth_representation.h"

#include <cmath>

#include "core/bitstream.h"
#include "core/nal_units.h"

namespace orvi {

namespace {

constexpr int kSeiDepthRepresentationInfo = 177;
constexpr int kNalPrefixSei = 39;

// depth_rep_info_element(): sign u(1), exponent u(7), mantissa length
// minus 1 u(5), mantissa u(v).
bool read_element(BitReader& r, double* out) {
  int sign = static_cast<int>(r.get_bits(1));
  int exponent = static_cast<int>(r.get_bits(7));
  int mantissa_len = static_cast<int>(r.get_bits(5)) + 1;
  uint64_t mantissa = r.get_bits64(mantissa_len);
  if (exponent == 127) return false;  // reserved
  double value;
  if (exponent == 0) {
    value = std::ldexp(static_cast<double>(mantissa), -(30 + mantissa_len));
  } else {
    value =
        std::ldexp(1.0 + std::ldexp(static_cast<double>(mantissa), -mantissa_len), exponent - 31);
  }
  *out = sign ? -value : value;
  return true;
}

}  // namespace

// ITU-T H.265 (3D-HEVC SEI): depth_representation_info(payloadSize)
//   z_near_flag, z_far_flag, d_min_flag, d_max_flag u(1)
//   depth_representation_type ue(v)
//   if (d_min_flag || d_max_flag) disparity_ref_view_id ue(v)
//   if (z_near_flag) depth_rep_info_element(...)   (and z_far, d_min, d_max)
//   if (depth_representation_type == 3) the nonlinear model
//   if (depth_representation_type == 3) {
//     depth_nonlinear_representation_num_minus1 ue(v)
//     for (i = 1; i <= depth_nonlinear_representation_num_minus1 + 1; i++)
//       depth_nonlinear_representation_model[i] ue(v)
//   }
std::optional<DepthRepresentation> parse_depth_representation_sei(const uint8_t* data,
                                                                  size_t size) {
  BitReader r(data, size);
  DepthRepresentation info{};
  info.version = 1;
  info.has_z_near = static_cast<uint8_t>(r.get_bits(1));
  info.has_z_far = static_cast<uint8_t>(r.get_bits(1));
  info.has_d_min = static_cast<uint8_t>(r.get_bits(1));
  info.has_d_max = static_cast<uint8_t>(r.get_bits(1));
  int type = 0;
  if (!r.get_uvlc(&type) || type > orvi_depth_representation_type_nonuniform_disparity) {
    return std::nullopt;
  }
  info.depth_representation_type = static_cast<orvi_depth_representation_type>(type);
  if (info.has_d_min || info.has_d_max) {
    int view = 0;
    if (!r.get_uvlc(&view)) return std::nullopt;
    info.disparity_reference_view = static_cast<uint32_t>(view);
  }
  if (info.has_z_near && !read_element(r, &info.z_near)) return std::nullopt;
  if (info.has_z_far && !read_element(r, &info.z_far)) return std::nullopt;
  if (info.has_d_min && !read_element(r, &info.d_min)) return std::nullopt;
  if (info.has_d_max && !read_element(r, &info.d_max)) return std::nullopt;
  if (type == orvi_depth_representation_type_nonuniform_disparity) {
    int num_minus1 = 0;
    if (!r.get_uvlc(&num_minus1)) return std::nullopt;
    // Every entry takes at least one bit: the count is checked against the
    // bits left before anything is allocated.
    const uint64_t count = uint64_t(num_minus1) + 1;
    if (count > r.get_bits_remaining()) return std::nullopt;
    info.model.reserve(static_cast<size_t>(count));
    bool fits = true;
    for (uint64_t i = 0; i < count; i++) {
      int entry = 0;
      if (!r.get_uvlc(&entry)) return std::nullopt;
      fits &= entry <= 255;
      info.model.push_back(static_cast<uint8_t>(entry));
    }
    if (!fits) info.model.clear();
    info.depth_nonlinear_representation_model_size = static_cast<uint32_t>(info.model.size());
  }
  if (r.overrun()) return std::nullopt;
  return info;
}

// ISO/IEC 14496-15, 8.3.3.1: HEVCDecoderConfigurationRecord; 22 bytes of
// fields, then numOfArrays u(8) and per array: array_completeness u(1),
// reserved u(1), NAL_unit_type u(6), numNalus u(16), per NAL unit
// nalUnitLength u(16) and the NAL unit.
std::optional<DepthRepresentation> depth_representation_from_hvcC(
    const std::vector<uint8_t>& hvcC) {
  BitstreamRange range(hvcC.data(), hvcC.size());
  range.skip(22);
  int arrays = range.read8();
  for (int a = 0; a < arrays && !range.get_error(); a++) {
    int nal_type = range.read8() & 0x3F;
    int count = range.read16();
    for (int n = 0; n < count && !range.get_error(); n++) {
      uint16_t length = range.read16();
      std::vector<uint8_t> nal = range.read(length);
      if (range.get_error()) return std::nullopt;
      if (nal_type != kNalPrefixSei || nal.size() < 2) continue;
      std::vector<uint8_t> rbsp = nal_unit_to_rbsp(nal.data() + 2, nal.size() - 2);
      // sei_message()s: payload type and size as runs of 0xFF plus a byte.
      size_t pos = 0;
      while (pos < rbsp.size() && rbsp[pos] != 0x80) {
        uint32_t payload_type = 0, payload_size = 0;
        while (pos < rbsp.size() && rbsp[pos] == 0xFF) payload_type += 255, pos++;
        if (pos >= rbsp.size()) break;
        payload_type += rbsp[pos++];
        while (pos < rbsp.size() && rbsp[pos] == 0xFF) payload_size += 255, pos++;
        if (pos >= rbsp.size()) break;
        payload_size += rbsp[pos++];
        if (payload_size > rbsp.size() - pos) break;
        if (payload_type == kSeiDepthRepresentationInfo) {
          return parse_depth_representation_sei(rbsp.data() + pos, payload_size);
        }
        pos += payload_size;
      }
    }
  }
  return std::nullopt;
}

}  // namespace orvi
