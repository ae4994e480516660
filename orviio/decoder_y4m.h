// YUV4MPEG2 reader: the first frame of an 8-bit 4:2:0 stream.
#ifndef ORVIIO_DECODER_Y4M_H
#define ORVIIO_DECODER_Y4M_H

#include "decoder.h"

extern "C" orvi_error loadY4M(const char* filename, InputImage* input_image);

#endif
