/*
 * What the two AV1 decoder modules share: the check of the OBUs against the
 * security limits, and the copy of a decoded picture into an orvi_image.
 */
#ifndef ORVI_CODECS_AV1_IMAGE_H
#define ORVI_CODECS_AV1_IMAGE_H

#include <cstddef>
#include <cstdint>

#include "av1_obu.h"
#include "liborvi/orvi.h"

namespace orvi_av1 {

// Frame threads a decoder may start: the cores, at most 8.
constexpr int kMaxDecoderThreads = 8;

// Splits the pushed data into OBUs and reads every sequence header among
// them; a header announcing a picture beyond the limits is refused before
// any decoder sees the data. With `require_sequence_header`, data without
// a readable sequence header is refused too.
orvi_error check_obus(const uint8_t* data, size_t size, const orvi_security_limits* limits,
                      bool require_sequence_header);

// Ok when the operating point (0 to 31) and the spatial layer (0 to 3, or
// -1 for the highest) of a select_layer call can be in an AV1 stream; else
// the error that the call returns.
orvi_error check_layer_selection(int operating_point, int layer);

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

// Whether hand_over_picture can take the picture's planes as they are: their
// samples are stored as the library stores them.
bool can_hand_over(const SourcePicture& picture);

// The image of copy_picture over the picture's own memory: each plane holds
// a reference of its own, share(picture) (null: out of memory), which
// release gives back when the plane goes. With an error, every reference
// taken is given back and the picture stays the caller's.
orvi_error hand_over_picture(const SourcePicture& picture, void* (*share)(void* picture),
                             void (*release)(void* reference), void* owner, orvi_image** out);

}  // namespace orvi_av1

#endif
