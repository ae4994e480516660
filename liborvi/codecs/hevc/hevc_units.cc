/*
 * Turns pushed length-prefixed HEVC data into NAL unit spans and decides which streams and decoded
 * pictures are acceptable. The spans from split_units either index the caller's buffer or, through
 * keep_units, a growing store without the prefixes. check_sps_units walks such spans before the
 * codec library sees them and appends what it reads to a list. announced later compares a decoded
 * picture with that list, so the parameter sets have to be read first. Failures come back as
 * orvi_error values, including failed vector allocations, which are caught here.
 */
#include "hevc_units.h"

#include <algorithm>
#include <climits>
#include <new>
#include <string>

#include "plugin_support.h"

namespace orvi_hevc {

using orvi_plugin::fail;
using orvi_plugin::NalSpan;

orvi_error split_units(const uint8_t* bytes, size_t size, std::vector<NalSpan>* out) {
  // Spans collect here first, so an error in a later unit leaves *out as it was. For example, a
  // length of 3 followed by three bytes gives the span {4, 3}: the offset points past the prefix.
  std::vector<NalSpan> found;
  orvi_plugin::LengthPrefixedUnits units(bytes, size);
  for (;;) {
    NalSpan unit;
    const auto status = units.next(&unit);
    if (status == orvi_plugin::LengthPrefixedUnits::kEnd) break;
    if (status == orvi_plugin::LengthPrefixedUnits::kTruncatedLength) {
      return fail(orvi_error_Decoder_plugin_error, orvi_suberror_End_of_data,
                  "HEVC data ends inside a NAL unit length (" + std::to_string(units.left()) +
                      " bytes left)");
    }
    if (status == orvi_plugin::LengthPrefixedUnits::kTruncatedUnit) {
      return fail(orvi_error_Decoder_plugin_error, orvi_suberror_End_of_data,
                  "HEVC NAL unit of " + std::to_string(units.length()) + " bytes, but only " +
                      std::to_string(units.left()) + " bytes are left");
    }
    // Callers cast a span's size to int when they push it, and rely on this bound.
    if (unit.size > static_cast<size_t>(INT32_MAX)) {  // the codec libraries take an int
      return fail(orvi_error_Decoder_plugin_error, orvi_suberror_Unsupported_field_value,
                  "HEVC NAL unit of " + std::to_string(unit.size) + " bytes is too large");
    }
    if (unit.size > 0) {
      try {
        found.push_back(unit);
      } catch (const std::bad_alloc&) {
        return fail(orvi_error_Memory_allocation_error, orvi_suberror_Unspecified,
                    "Cannot hold the HEVC NAL units");
      }
    }
  }
  try {
    out->insert(out->end(), found.begin(), found.end());
  } catch (const std::bad_alloc&) {
    return fail(orvi_error_Memory_allocation_error, orvi_suberror_Unspecified,
                "Cannot hold the HEVC NAL units");
  }
  return orvi_error_ok;
}

orvi_error keep_units(const uint8_t* bytes, size_t size, std::vector<uint8_t>* data,
                      std::vector<NalSpan>* nals) {
  std::vector<NalSpan> found;  // offsets in this buffer
  orvi_error err = split_units(bytes, size, &found);
  // Input without a non-empty unit ends here with success, and both vectors stay unchanged.
  if (err.code != orvi_error_Ok || found.empty()) return err;
  try {
    // Both reserves come before the first append, so the loop below cannot run out of memory
    // halfway and leave data and nals out of step. `size` still counts the prefixes, so it is more
    // than enough.
    data->reserve(data->size() + size);
    nals->reserve(nals->size() + found.size());
  } catch (const std::bad_alloc&) {
    return fail(orvi_error_Memory_allocation_error, orvi_suberror_Unspecified,
                "Cannot hold the HEVC NAL units");
  }
  for (const NalSpan& n : found) {
    // The offset is taken before the bytes are appended. With 10 bytes already stored, units of 3
    // and 5 bytes become {10, 3} and {13, 5}.
    nals->push_back({data->size(), n.size});
    data->insert(data->end(), bytes + n.offset, bytes + n.offset + n.size);
  }
  return orvi_error_ok;
}

orvi_error check_picture_size(uint64_t width, uint64_t height, uint32_t bit_depth,
                              const orvi_security_limits* limits) {
  if (orvi_plugin::exceeds(width * height, limits->max_image_size_pixels)) {
    return fail(orvi_error_Memory_allocation_error, orvi_suberror_Security_limit_exceeded,
                "HEVC image of " + std::to_string(width) + "x" + std::to_string(height) +
                    " exceeds the security limit of " +
                    std::to_string(limits->max_image_size_pixels) + " pixels");
  }
  // Samples deeper than 8 bits take two bytes: 4000x3000 needs 12,000,000 bytes at 8 bits and
  // 24,000,000 at 10.
  const uint64_t plane_bytes = width * height * (bit_depth > 8 ? 2 : 1);
  if (orvi_plugin::exceeds(plane_bytes, limits->max_memory_block_size)) {
    return fail(orvi_error_Memory_allocation_error, orvi_suberror_Security_limit_exceeded,
                "HEVC image plane of " + std::to_string(plane_bytes) +
                    " bytes exceeds the security limit of " +
                    std::to_string(limits->max_memory_block_size) + " bytes");
  }
  return orvi_error_ok;
}

orvi_error check_sps_units(const uint8_t* data, const std::vector<NalSpan>& nals,
                           const orvi_security_limits* limits, std::vector<SpsInfo>* sps) {
  for (const NalSpan& n : nals) {
    const uint8_t* nal = data + n.offset;
    if (nal_unit_type(nal, n.size) != kNalTypeSps) continue;
    SpsInfo info;
    if (!parse_sps(nal, n.size, &info)) {
      return fail(orvi_error_Decoder_plugin_error, orvi_suberror_Unsupported_codec_configuration,
                  "HEVC sequence parameter set is truncated or invalid");
    }
    if (info.separate_colour_planes) {
      return fail(orvi_error_Decoder_plugin_error, orvi_suberror_Unsupported_codec_configuration,
                  "HEVC streams with separately coded colour planes are not supported");
    }
    // No chroma plane has more samples than luma, so the luma size with the deeper of the two
    // depths covers each plane.
    orvi_error err =
        check_picture_size(info.pic_width, info.pic_height,
                           std::max(info.bit_depth_luma, info.bit_depth_chroma), limits);
    if (err.code != orvi_error_Ok) return err;
    try {
      sps->push_back(info);
    } catch (const std::bad_alloc&) {
      return fail(orvi_error_Memory_allocation_error, orvi_suberror_Unspecified,
                  "Cannot hold the HEVC parameter sets");
    }
  }
  return orvi_error_ok;
}

bool announced(const std::vector<SpsInfo>& sps, uint32_t chroma_format_idc, int width, int height,
               int luma_depth, int chroma_depth) {
  for (const SpsInfo& s : sps) {
    // One set must match in everything; properties are not combined across sets. Monochrome skips
    // the chroma depth, for which the caller passes 0. Sizes may be smaller because the picture
    // arrives cropped, such as 1920x1080 from a coded 1920x1088.
    if (s.chroma_format_idc == chroma_format_idc &&
        static_cast<int>(s.bit_depth_luma) == luma_depth &&
        (chroma_format_idc == 0 || static_cast<int>(s.bit_depth_chroma) == chroma_depth) &&
        static_cast<uint32_t>(width) <= s.pic_width &&
        static_cast<uint32_t>(height) <= s.pic_height) {
      return true;
    }
  }
  // An empty list also ends here, so a picture is refused when no SPS was read.
  return false;
}

}  // namespace orvi_hevc
