/*
 * What the two AV1 decoder modules share: the security limits in force, the
 * thread bound, and the copy of a decoded picture into an orvi_image.
 */
#ifndef ORVI_CODECS_AV1_IMAGE_H
#define ORVI_CODECS_AV1_IMAGE_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "av1_obu.h"
#include "liborvi/orvi.h"

namespace orvi_av1 {

// Frame threads a decoder may start: the cores, at most 8.
int decoder_threads();

// The limits given to decode_next_image, else the library's global ones.
const orvi_security_limits* limits_or_global(const orvi_security_limits* limits);

// Whether a picture of width x height exceeds max_image_size_pixels (0: no
// limit).
bool exceeds_limits(uint64_t width, uint64_t height, const orvi_security_limits* limits);

// Splits the pushed data into OBUs and reads every sequence header among
// them; a header announcing a picture beyond the limits is refused before
// any decoder sees the data. With `require_sequence_header`, data without
// a readable sequence header is refused too.
orvi_error check_obus(const uint8_t* data, size_t size, const orvi_security_limits* limits,
                      bool require_sequence_header);

struct SourcePlane {
  const uint8_t* data = nullptr;
  ptrdiff_t stride = 0;  // bytes
};

struct SourcePicture {
  int width = 0;
  int height = 0;
  int bit_depth = 8;
  int bytes_per_sample = 1;  // 2: native uint16 samples (also for 8-bit content)
  bool monochrome = false;
  int subsampling_x = 1;
  int subsampling_y = 1;
  SourcePlane planes[3];
};

// A new image of the picture's size, depth and chroma: Y, Cb, Cr or, for
// monochrome, Y alone. Samples of more than 8 bits are stored in two bytes;
// 8-bit samples held in 16-bit containers are narrowed to one byte.
orvi_error copy_picture(const SourcePicture& picture, orvi_image** out);

// An error whose text is kept for the calling thread until its next error:
// it outlives the decoder that made it, for callers that free the decoder
// before they read the message.
orvi_error fail(orvi_error_code code, orvi_suberror_code subcode, std::string text);

}  // namespace orvi_av1

#endif
