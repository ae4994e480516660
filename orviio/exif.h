// Finds and patches single entries of a raw EXIF block in place. The block
// is never reallocated or resized; a block that cannot be followed is left
// unchanged.
#ifndef ORVIIO_EXIF_H
#define ORVIIO_EXIF_H

#include <cstdint>

// Sets ImageWidth and PixelXDimension to width, ImageLength and
// PixelYDimension to height, each as LONG and only where the entry exists.
void overwrite_exif_image_size_if_it_exists(uint8_t* data, uint32_t size, uint32_t width,
                                            uint32_t height);

// Sets the value of entry `tag` if it is a SHORT with count 1.
void modify_exif_tag_if_it_exists(uint8_t* data, uint32_t size, uint16_t tag, uint16_t value);

void modify_exif_orientation_tag_if_it_exists(uint8_t* data, uint32_t size, uint16_t orientation);

// The Orientation value, or 1 when there is none.
int read_exif_orientation_tag(const uint8_t* data, uint32_t size);

#endif
