// The size and content checks of the YCbCr decoding check programs, for
// 4:2:0, 4:2:2 and 4:4:4 sampling in 8 and 16 bits.
#ifndef LIBORVI_CHECKS_YCBCR_CHECKS_H
#define LIBORVI_CHECKS_YCBCR_CHECKS_H

#include <liborvi/orvi.h>

// Decodes the primary image to YCbCr with the chroma and requires the
// channels Y, Cb and Cr alone, a width x height image with chroma planes
// subsampled as the chroma says, and 'depth' bits for every plane.
void check_ycbcr_image_size(orvi_context*& context, orvi_chroma chroma, int width, int height,
                            int depth);

// Decodes the primary image to YCbCr with the chroma and requires the
// colour-block picture in its three planes: 8-bit samples in rows of 64
// bytes, or 16-bit samples in rows of 128 bytes.
void check_ycbcr_image_content(orvi_context*& context, orvi_chroma chroma, bool sixteen_bit);

#endif
