// JPEG reader: baseline and progressive files in grey, YCbCr or RGB, with
// their EXIF block, XMP packet and ICC profile.
#ifndef ORVIIO_JPEG_READER_H
#define ORVIIO_JPEG_READER_H

#include "decoder.h"

// Grey files give a monochrome image; YCbCr files keep their chroma layout
// when it is 4:2:0, 4:2:2 or 4:4:4 (the stored chroma samples, not
// resampled) and give 4:4:4 otherwise; RGB files give interleaved RGB. The
// EXIF orientation moves into InputImage::orientation and is reset to normal
// in the EXIF block.
orvi_error loadJPEG(const char* filename, InputImage* input_image);

#endif
