// Pictures the codec benchmarks code: photo-like content (smooth gradients,
// edges, fine texture), so that the coders have real work.
#ifndef ORVI_BENCH_BENCH_PICTURES_H
#define ORVI_BENCH_BENCH_PICTURES_H

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "liborvi/orvi.h"

namespace bench_pictures {

// An 8-bit YCbCr 4:2:0 picture of even size; null when it cannot be made.
inline orvi_image* make_ycbcr420(int width, int height) {
  orvi_image* image = nullptr;
  if (orvi_image_create(width, height, orvi_colorspace_YCbCr, orvi_chroma_420, &image).code !=
      orvi_error_Ok) {
    return nullptr;
  }
  const orvi_channel channels[3] = {orvi_channel_Y, orvi_channel_Cb, orvi_channel_Cr};
  uint32_t state = 1;
  for (int c = 0; c < 3; c++) {
    const int w = c == 0 ? width : width / 2, h = c == 0 ? height : height / 2;
    if (orvi_image_add_plane(image, channels[c], w, h, 8).code != orvi_error_Ok) {
      orvi_image_release(image);
      return nullptr;
    }
    size_t stride = 0;
    uint8_t* plane = orvi_image_get_plane2(image, channels[c], &stride);
    for (int y = 0; y < h; y++) {
      for (int x = 0; x < w; x++) {
        state = state * 1664525u + 1013904223u;
        const double v = 128 + 80 * std::sin((x + 40.0 * c) / 97.0) * std::cos(y / 61.0) +
                         30 * std::sin(x * y / 5000.0) + ((state >> 24) & 15) - 8;
        plane[y * stride + x] = static_cast<uint8_t>(std::clamp(v, 0.0, 255.0));
      }
    }
  }
  return image;
}

}  // namespace bench_pictures

#endif
