// Plane access shared by the writers.
#ifndef ORVIIO_ENCODER_UTIL_H
#define ORVIIO_ENCODER_UTIL_H

#include <cstddef>
#include <cstdint>

#include "liborvi/orvi.h"

// The interleaved plane of an RGB(A) image.
struct InterleavedLayout {
  const uint8_t* plane;
  size_t stride;
  uint32_t width, height;
  int components;  // 3 or 4
  bool alpha;
  int bits;              // significant bits a sample, 1 to 16
  int bytes_per_sample;  // 1, or 2 for the RRGGBB(AA) forms
  bool little_endian;    // byte order of two-byte samples
};

// False unless the image has an interleaved RGB(A) plane whose rows hold
// width pixels.
bool get_interleaved_layout(const orvi_image* image, InterleavedLayout* layout);

// Sample i of a row.
inline unsigned read_sample(const InterleavedLayout& l, const uint8_t* row, size_t i) {
  if (l.bytes_per_sample == 1) return row[i];
  const uint8_t* p = row + 2 * i;
  return l.little_endian ? (p[0] | (p[1] << 8)) : ((p[0] << 8) | p[1]);
}

// An 8-bit plane of at least width x height samples.
struct Plane8 {
  const uint8_t* data;
  size_t stride;
  int width, height;
};

// False unless the channel exists with 8-bit samples.
bool get_plane8(const orvi_image* image, orvi_channel channel, Plane8* plane);

#endif
