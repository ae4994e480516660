// PNG reader: every PNG colour type and bit depth, with its ICC profile, EXIF
// block and XMP packet.
#ifndef ORVIIO_DECODER_PNG_H
#define ORVIIO_DECODER_PNG_H

#include "decoder.h"

// output_bit_depth (8 to 16) applies to 16-bit files: 8 keeps the high byte,
// d > 8 gives d-bit samples. Files of 8 bits or less give 8-bit samples.
orvi_error loadPNG(const char* filename, int output_bit_depth, InputImage* input_image);

#endif
