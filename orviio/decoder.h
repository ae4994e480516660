// The result record of the image-file readers.
#ifndef ORVIIO_DECODER_H
#define ORVIIO_DECODER_H

#include <cstdint>
#include <memory>
#include <vector>

#include "liborvi/orvi.h"

struct InputImage {
  // The decoded picture; released with orvi_image_release.
  std::shared_ptr<orvi_image> image;
  // The XMP packet, without a terminating zero.
  std::vector<uint8_t> xmp;
  // The raw EXIF block: a TIFF structure starting with its byte-order mark.
  std::vector<uint8_t> exif;
  orvi_orientation orientation = orvi_orientation_normal;
};

// Takes ownership of a new image for InputImage::image.
inline std::shared_ptr<orvi_image> make_shared_image(orvi_image* image) {
  return std::shared_ptr<orvi_image>(image, [](orvi_image* img) { orvi_image_release(img); });
}

#endif
