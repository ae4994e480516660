// The input of the JPEG 2000 encoder modules: the planes of an image as the
// components of a codestream (YCbCr with subsampled chroma, monochrome or
// RGB, each with an optional alpha), checked for size and depth, and their
// rows widened to the 32-bit samples the codec libraries take.
#ifndef ORVI_CODECS_JPEG2000_J2K_ENCODER_INPUT_H
#define ORVI_CODECS_JPEG2000_J2K_ENCODER_INPUT_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "liborvi/orvi.h"
#include "plugin_support.h"

namespace orvi_j2k {

// One plane as a component.
struct InputPlane {
  orvi_channel channel;
  const uint8_t* data;  // null when the plane has no samples
  size_t stride;
  uint32_t w, h, dx, dy;
  int depth;
};

struct Input {
  std::vector<InputPlane> planes;  // in codestream order
  bool rgb = false;
  uint32_t chroma_dx = 1, chroma_dy = 1;
  int width = 0, height = 0;
  uint32_t min_extent = UINT32_MAX;  // the smallest side of a plane
};

// The planes of `image`, each of the size its chroma format gives and of 1
// to 16 bits. Errors are refusals whose text starts with `prefix`.
inline orvi_error take_input(const orvi_image* image, const std::string& prefix, Input* in) {
  auto refuse = [&](orvi_suberror_code sub, const std::string& what) {
    return orvi_plugin::fail(orvi_error_Unsupported_feature, sub, prefix + what);
  };
  const orvi_colorspace colorspace = orvi_image_get_colorspace(image);
  const orvi_chroma chroma = orvi_image_get_chroma_format(image);
  std::vector<orvi_channel> channels;
  if (colorspace == orvi_colorspace_monochrome ||
      (colorspace == orvi_colorspace_YCbCr && chroma == orvi_chroma_monochrome)) {
    channels = {orvi_channel_Y};
  } else if (colorspace == orvi_colorspace_YCbCr) {
    channels = {orvi_channel_Y, orvi_channel_Cb, orvi_channel_Cr};
    if (chroma == orvi_chroma_420) {
      in->chroma_dx = in->chroma_dy = 2;
    } else if (chroma == orvi_chroma_422) {
      in->chroma_dx = 2;
    } else if (chroma != orvi_chroma_444) {
      return refuse(orvi_suberror_Unsupported_color_conversion, "unsupported chroma format");
    }
  } else if (colorspace == orvi_colorspace_RGB && chroma == orvi_chroma_444) {
    channels = {orvi_channel_R, orvi_channel_G, orvi_channel_B};
    in->rgb = true;
  } else {
    return refuse(orvi_suberror_Unsupported_color_conversion,
                  "only planar YCbCr, monochrome and planar RGB are coded");
  }
  if (orvi_image_has_channel(image, orvi_channel_Alpha)) channels.push_back(orvi_channel_Alpha);

  in->width = orvi_image_get_primary_width(image);
  in->height = orvi_image_get_primary_height(image);
  if (in->width <= 0 || in->height <= 0) {
    return refuse(orvi_suberror_Invalid_image_size, "empty image");
  }

  for (orvi_channel ch : channels) {
    const bool is_chroma = ch == orvi_channel_Cb || ch == orvi_channel_Cr;
    InputPlane p{};
    p.channel = ch;
    p.dx = is_chroma ? in->chroma_dx : 1;
    p.dy = is_chroma ? in->chroma_dy : 1;
    p.w = (static_cast<uint32_t>(in->width) + p.dx - 1) / p.dx;
    p.h = (static_cast<uint32_t>(in->height) + p.dy - 1) / p.dy;
    p.depth = orvi_image_get_bits_per_pixel_range(image, ch);
    if (orvi_image_get_width(image, ch) != static_cast<int>(p.w) ||
        orvi_image_get_height(image, ch) != static_cast<int>(p.h)) {
      return refuse(orvi_suberror_Invalid_image_size,
                    "a plane does not have the size its chroma format gives");
    }
    if (p.depth < 1 || p.depth > 16) {
      return refuse(orvi_suberror_Unsupported_bit_depth,
                    std::to_string(p.depth) + "-bit samples are not coded");
    }
    p.data = orvi_image_get_plane_readonly2(image, ch, &p.stride);
    in->min_extent = std::min({in->min_extent, p.w, p.h});
    in->planes.push_back(p);
  }
  return orvi_error_ok;
}

// Row `y` of a plane as 32-bit samples.
inline void widen_row(const InputPlane& p, uint32_t y, int32_t* dst) {
  const uint8_t* row = p.data + size_t{y} * p.stride;
  if (p.depth <= 8) {
    for (uint32_t x = 0; x < p.w; ++x) dst[x] = row[x];
  } else {
    const auto* row16 = reinterpret_cast<const uint16_t*>(row);
    for (uint32_t x = 0; x < p.w; ++x) dst[x] = row16[x];
  }
}

}  // namespace orvi_j2k

#endif
