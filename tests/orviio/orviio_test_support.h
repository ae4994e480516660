// Helpers of the orviio tests: scratch files, test images and writers of
// test files that do not go through orviio.
#ifndef ORVIIO_TEST_SUPPORT_H
#define ORVIIO_TEST_SUPPORT_H

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "liborvi/orvi.h"

// A directory of its own for each test, removed afterwards.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  std::string path(const std::string& name) const { return (m_dir / name).string(); }

 private:
  std::filesystem::path m_dir;
};

std::vector<uint8_t> read_file(const std::string& path);
void write_file(const std::string& path, const std::vector<uint8_t>& bytes);
bool file_exists(const std::string& path);

// Owns an orvi_image.
struct ImageHolder {
  orvi_image* image = nullptr;
  ImageHolder() = default;
  explicit ImageHolder(orvi_image* img) : image(img) {}
  ~ImageHolder() { orvi_image_release(image); }
  ImageHolder(const ImageHolder&) = delete;
  ImageHolder& operator=(const ImageHolder&) = delete;
  orvi_image* get() const { return image; }
};

using SampleFormula = std::function<unsigned(uint32_t x, uint32_t y, int c)>;

// An interleaved RGB(A) image: 8-bit chroma forms take one byte a sample,
// the RRGGBB(AA) forms two (in the form's byte order).
orvi_image* make_interleaved_image(uint32_t w, uint32_t h, orvi_chroma chroma, int bits,
                                   const SampleFormula& f);

// A planar 8-bit image with the given planes and sizes.
struct PlaneSpec {
  orvi_channel channel;
  uint32_t width, height;
  int bits;
};
orvi_image* make_planar_image(uint32_t w, uint32_t h, orvi_colorspace cs, orvi_chroma chroma,
                              const std::vector<PlaneSpec>& planes, const SampleFormula& f);

// Sample c of pixel (x, y) of an interleaved plane, or of a planar channel
// (c is then ignored). Two-byte samples are read in the byte order of the
// image's chroma form (little-endian for planar channels).
unsigned interleaved_sample(const orvi_image* img, uint32_t x, uint32_t y, int c);
unsigned planar_sample(const orvi_image* img, orvi_channel channel, uint32_t x, uint32_t y);

// ---------------------------------------------------------------------------
// TIFF files built byte by byte.

struct TiffEntry {
  uint16_t tag;
  uint16_t type;
  uint32_t count;
  std::vector<uint8_t> bytes;  // the values in the file's byte order
};

class TiffBuilder {
 public:
  explicit TiffBuilder(bool big_endian) : m_big_endian(big_endian) {}

  TiffEntry shorts(uint16_t tag, const std::vector<uint16_t>& values) const;
  TiffEntry longs(uint16_t tag, const std::vector<uint32_t>& values) const;
  TiffEntry rationals(uint16_t tag, const std::vector<uint32_t>& num_den) const;
  TiffEntry ascii(uint16_t tag, const std::string& text) const;  // NUL added
  TiffEntry raw(uint16_t tag, uint16_t type, uint32_t count, std::vector<uint8_t> bytes) const;

  // The basic tags of an uncompressed image whose pixel data is `pixels`
  // (one strip, or 16x16 tiles when tiled). `extra` is merged into IFD0; a
  // non-empty `exif` list becomes the EXIF directory.
  std::vector<uint8_t> build(uint32_t width, uint32_t height, uint16_t samples, uint16_t bits,
                             uint16_t photometric, uint16_t planar_config,
                             const std::vector<uint8_t>& pixels,
                             const std::vector<TiffEntry>& extra = {},
                             const std::vector<TiffEntry>& exif = {}, bool tiled = false) const;

  void put16(std::vector<uint8_t>& out, uint16_t v) const;
  void put32(std::vector<uint8_t>& out, uint32_t v) const;

 private:
  bool m_big_endian;
};

// The pixels of a test TIFF in file order: contiguous, or plane after plane.
std::vector<uint8_t> tiff_pixels(uint32_t w, uint32_t h, uint16_t samples, bool separate,
                                 const SampleFormula& f);

// ---------------------------------------------------------------------------
// PNG files written straight through libpng.

struct PngChunks {
  std::vector<uint8_t> icc;
  std::vector<uint8_t> exif;
  // Text entries (keyword, text, iTXt?), in order.
  struct Text {
    std::string key, text;
    bool itxt;
  };
  std::vector<Text> texts;
  std::vector<uint8_t> trns;     // palette alpha, or the transparent grey/RGB colour
  std::vector<uint8_t> palette;  // RGB triples
};

// rows: one vector per row, packed as PNG stores it (16-bit big-endian).
void write_test_png(const std::string& path, uint32_t w, uint32_t h, int color_type, int bit_depth,
                    const std::vector<std::vector<uint8_t>>& rows, const PngChunks& chunks = {});

// A plausible ICC profile header of `size` bytes for an RGB or grey device.
std::vector<uint8_t> make_icc_profile(size_t size, bool rgb = true);

#endif
