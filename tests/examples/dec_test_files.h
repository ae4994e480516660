// Input files of the decoder and thumbnailer tests: HEIF files built
// straight from picture definitions by the test generators, and files
// encoded through the library's public interface.
#ifndef ORVI_TESTS_EXAMPLES_DEC_TEST_FILES_H
#define ORVI_TESTS_EXAMPLES_DEC_TEST_FILES_H

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "liborvi/orvi.h"

namespace dec_test {

using Bytes = std::vector<uint8_t>;

// The pictures the files are made from: sample of component c at (x, y).
uint8_t picture(uint32_t x, uint32_t y, int c);
// The n-th of several images or frames.
uint8_t picture_n(int n, uint32_t x, uint32_t y, int c);

// Sizes of the files below.
constexpr uint32_t kPlainWidth = 24, kPlainHeight = 16;

// A file per name, each a few kilobytes at most:
//  plain.bin       one 24 x 16 8-bit RGB image (picture)
//  ycc420.bin      one 24 x 16 8-bit YCbCr 4:2:0 image (picture: Y, Cb, Cr)
//  three.bin       three top-level RGB images (picture_n 0, 1, 2) of 8 x 6
//  grid3x12.bin    a grid of 3 columns and 12 rows of 2 x 2 tiles (picture)
//  grid10.bin      10 columns, 1 row; grid11.bin: 11 columns, 1 row
//  grid10x11.bin   10 columns, 11 rows; grid11x10.bin: 11 columns, 10 rows
//  grid1x1.bin     a grid of one 8 x 6 tile, with an auxiliary image "a:b:c"
//  grid-bad.bin    2 x 1 grid whose second tile lacks most of its data
//  aux.bin         an 8 x 6 RGB image with a depth image (picture_n 1) and
//                  auxiliary images of the types in aux_types() (picture_n
//                  2, 3, ...)
//  alpha.bin       an 8 x 4 RGBA image, colour 100, alpha 0 in the left
//                  half and 255 in the right
//  meta.bin        a 4 x 4 RGB image with the EXIF and XMP blocks of
//                  exif_blocks() and xmp_blocks(), and a text/plain block
//  exif-short.bin  an EXIF block of 3 bytes
//  exif-far.bin    an EXIF block whose offset is 0xFFFFFFFF
//  exif-end.bin    an EXIF block whose offset points at its end
//  truncated.bin   an 8 x 8 RGB image with 10 bytes of data
//  broken.bin      a file type box alone
//  sequence.bin    8 YCbCr 4:2:0 frames of 8 x 8 (picture_n 0 ... 7) with
//                  TAI clock, timestamps and content ids, and a metadata
//                  track of raw samples
//  urim-only.bin   the metadata track alone
const std::map<std::string, Bytes>& files();

// Pseudo-random samples, which no image format compresses much.
uint8_t noise(uint32_t x, uint32_t y, int c);

// Files whose outputs pass a small file-size limit, for the tests of a full
// disk: every output file named below as large is above 32 KiB in each
// writer's format, every other one well below.
//  small-large.bin     two top-level RGB images: 8 x 6 (picture), then a
//                      large one, 256 x 256 of noise
//  noise.bin           one large RGB image, 256 x 256 of noise
//  tiles-large.bin     a grid of two 128 x 128 tiles: a flat one, then a
//                      large one of noise
//  sequence-large.bin  two YCbCr 4:2:0 frames of 128 x 128: a flat one, then
//                      a large one of noise (as PNG)
//  meta-large.bin      a 4 x 4 RGB image with a small XMP block, then a large
//                      XMP block and a large EXIF block (kLargeBlockSize)
constexpr size_t kLargeBlockSize = 40000;
const std::map<std::string, Bytes>& large_files();
void write_large_files(const std::filesystem::path& dir);

// The auxiliary types of aux.bin, in file order.
const std::vector<std::string>& aux_types();
const std::vector<Bytes>& exif_blocks();
const std::vector<std::string>& xmp_blocks();

// Writes every file of files() into the folder.
void write_all(const std::filesystem::path& dir);
void write_file(const std::filesystem::path& path, const Bytes& bytes);
Bytes read_file(const std::filesystem::path& path);

// A w x h RGB image of the picture, with a stored thumbnail of tw x th
// (picture_n 1) when tw is above 0.
Bytes rgb_file(uint32_t w, uint32_t h, uint32_t tw = 0, uint32_t th = 0);
// A w x h 10-bit RGBA image through the library's uncompressed encoder:
// component c at (x, y) is ten_bit(x, y, c).
Bytes encoded_rgba_10bit(uint32_t w, uint32_t h);
uint16_t ten_bit(uint32_t x, uint32_t y, int c);
// A 64 x 48 image of the picture through the library's encoder for the
// format (the plug-ins: x265, aom); empty when the library has none.
Bytes encoded_64x48(orvi_compression_format format);
Bytes encoded_hevc();
Bytes encoded_av1();

// Images read back independently of orviio.
struct Raster {
  int width = 0, height = 0, channels = 0, bits = 0;
  int png_color_type = -1;
  std::vector<uint16_t> samples;  // interleaved, row by row
  uint16_t at(int x, int y, int c) const {
    return samples[(static_cast<size_t>(y) * width + x) * channels + c];
  }
};
Raster read_png(const std::filesystem::path& path);
Raster read_tiff(const std::filesystem::path& path);

// Samples of an RGB raster that differ from undecodable_files::picture(n).
int samples_differing_from_picture(const Raster& rgb, int n);

struct Y4MFrame {
  int width = 0, height = 0;
  Bytes y, cb, cr;
};
Y4MFrame read_y4m(const std::filesystem::path& path);

}  // namespace dec_test

#endif
