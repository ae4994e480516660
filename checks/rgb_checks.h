// The size and content checks of the RGB decoding check programs, and of
// the other checks that decode to planar RGB.
#ifndef LIBORVI_CHECKS_RGB_CHECKS_H
#define LIBORVI_CHECKS_RGB_CHECKS_H

#include <liborvi/orvi.h>

#include <functional>

#include "decode_checks.h"

inline constexpr orvi_channel kRgbChannels[3] = {orvi_channel_R, orvi_channel_G, orvi_channel_B};

struct RgbShape {
  int width, height;
  int depth;     // bits per pixel of R, G and B
  int range[3];  // significant bits of R, G and B
  // The Alpha channel follows expect_alpha; otherwise it must be absent.
  bool alpha_by_flag = true;
};

// Decodes the primary image to planar RGB and requires the planes R, G and
// B (and Alpha as the shape says) and no others, their sizes, depths and
// ranges.
void check_rgb_image_size(orvi_context*& context, int expect_alpha, const RgbShape& shape);

// Decodes the primary image to planar RGB and requires the content of the
// planes R, G and B, in this order; 'plane' gives what is required of
// component 0 (R), 1 (G) and 2 (B).
void check_rgb_image_content(orvi_context*& context,
                             const std::function<PlaneContent(int component)>& plane);

// What the content checks require of plane 'component' (0 R, 1 G, 2 B) of
// the colour-block picture in the colours of 'table': rows of 64 bytes, and
// in every row the first and the last column of each block; in rows 16 to 19
// column 9 instead of 11 when 'column_9' is set.
PlaneContent colour_block_plane(int component, const int (&table)[10][3], bool column_9);

#endif
