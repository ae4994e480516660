// Input image files for the tool tests, written with libpng, libjpeg and
// libtiff (and plain bytes for YUV4MPEG2), not with the project's own
// writers.
#ifndef ORVI_TESTS_TEST_INPUTS_H
#define ORVI_TESTS_TEST_INPUTS_H

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace orvi_test_inputs {

// An 8-bit picture, its samples interleaved: 1 (grey), 3 (RGB) or 4 (RGBA)
// a pixel, rows without padding.
struct Picture {
  uint32_t width = 0;
  uint32_t height = 0;
  int channels = 3;
  std::vector<uint8_t> samples;

  uint8_t at(uint32_t x, uint32_t y, int c) const {
    return samples[(size_t{y} * width + x) * static_cast<size_t>(channels) +
                   static_cast<size_t>(c)];
  }
};

// A smooth picture with some detail; `seed` makes pictures of one size
// differ.
Picture make_picture(uint32_t width, uint32_t height, int channels, int seed = 0);

// Metadata to put into a file.
struct Extras {
  std::string xmp;            // an XMP packet (PNG: iTXt "XML:com.adobe.xmp")
  std::vector<uint8_t> exif;  // a TIFF-structured EXIF block (PNG: eXIf; JPEG: APP1)
};

// A little-endian EXIF block with one entry: the orientation (1 to 8).
std::vector<uint8_t> exif_with_orientation(uint16_t orientation);

void write_png(const std::filesystem::path& path, const Picture& picture,
               const Extras& extras = {});
// Grey or RGB (stored as YCbCr 4:2:0 with the library's default sampling).
void write_jpeg(const std::filesystem::path& path, const Picture& picture, int quality = 90,
                const Extras& extras = {});
// Strips of contiguous 8-bit samples, grey, RGB or RGBA.
void write_tiff(const std::filesystem::path& path, const Picture& picture);
// An 8-bit 4:2:0 stream of the given frames (each width x height luma plus
// two quarter-size chroma planes, taken from an RGB picture by BT.601).
void write_y4m(const std::filesystem::path& path, const std::vector<Picture>& frames);

void write_bytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> read_bytes(const std::filesystem::path& path);

}  // namespace orvi_test_inputs

#endif
