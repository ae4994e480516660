/*
 * Checks image planes and describes them for the writers, so that their row loops can run without
 * further bounds tests. Both functions keep the pointer the library returns and copy no pixels, so
 * a description is good only as long as the image's plane. Use the result only after a return of
 * true: on false it may be partly filled.
 */
#include "encoder_util.h"

bool get_interleaved_layout(const orvi_image* image, InterleavedLayout* l) {
  if (image == nullptr) return false;

  switch (orvi_image_get_chroma_format(image)) {
    case orvi_chroma_interleaved_RGB:
      *l = {nullptr, 0, 0, 0, 3, false, 8, 1, false};
      break;
    case orvi_chroma_interleaved_RGBA:
      *l = {nullptr, 0, 0, 0, 4, true, 8, 1, false};
      break;
    // Two-byte forms start with 0 bits because the chroma doesn't tell the depth; the image's
    // reported range replaces it below. One-byte forms keep 8.
    case orvi_chroma_interleaved_RRGGBB_BE:
      *l = {nullptr, 0, 0, 0, 3, false, 0, 2, false};
      break;
    case orvi_chroma_interleaved_RRGGBBAA_BE:
      *l = {nullptr, 0, 0, 0, 4, true, 0, 2, false};
      break;
    case orvi_chroma_interleaved_RRGGBB_LE:
      *l = {nullptr, 0, 0, 0, 3, false, 0, 2, true};
      break;
    case orvi_chroma_interleaved_RRGGBBAA_LE:
      *l = {nullptr, 0, 0, 0, 4, true, 0, 2, true};
      break;
    default:
      return false;
  }

  int w = orvi_image_get_width(image, orvi_channel_interleaved);
  int h = orvi_image_get_height(image, orvi_channel_interleaved);
  int bits = orvi_image_get_bits_per_pixel_range(image, orvi_channel_interleaved);
  l->plane = orvi_image_get_plane_readonly2(image, orvi_channel_interleaved, &l->stride);
  // The range must fit the container: up to 8 bits in one byte, up to 16 in two.
  if (l->plane == nullptr || w <= 0 || h <= 0 || bits < 1 || bits > 8 * l->bytes_per_sample) {
    return false;
  }
  if (l->bytes_per_sample == 2) l->bits = bits;
  l->width = static_cast<uint32_t>(w);
  l->height = static_cast<uint32_t>(h);
  // Computed in 64 bits, as 8 bytes a pixel at a width of 600000000 would overflow 32.
  uint64_t row_bytes = uint64_t{l->width} * l->components * l->bytes_per_sample;
  return l->stride >= row_bytes;
}

bool get_plane8(const orvi_image* image, orvi_channel channel, Plane8* plane) {
  if (image == nullptr || !orvi_image_has_channel(image, channel)) return false;
  // Exactly 8 is required, because the callers copy samples as single bytes without scaling.
  if (orvi_image_get_bits_per_pixel_range(image, channel) != 8) return false;
  plane->width = orvi_image_get_width(image, channel);
  plane->height = orvi_image_get_height(image, channel);
  plane->data = orvi_image_get_plane_readonly2(image, channel, &plane->stride);
  return plane->data != nullptr && plane->width > 0 && plane->height > 0 &&
         plane->stride >= static_cast<size_t>(plane->width);
}
