/*
 * Writes an interleaved RGB or RGBA image as an uncompressed TIFF file through libtiff. Encode
 * validates the layout before it opens the file, sets the tags that describe the rows, then copies
 * or converts each row into a buffer and writes it as a strip of its own. The first failed row
 * ends the loop, and the file is closed on every path after opening. Only pixels are stored; the
 * handle and its metadata are not used.
 */
#include "encoder_tiff.h"

#include <tiffio.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "encoder_util.h"

orvi_colorspace TiffEncoder::colorspace(bool) const { return orvi_colorspace_RGB; }

orvi_chroma TiffEncoder::chroma(bool has_alpha, int bit_depth) const {
  if (bit_depth == 8) {
    return has_alpha ? orvi_chroma_interleaved_RGBA : orvi_chroma_interleaved_RGB;
  }
  return has_alpha ? orvi_chroma_interleaved_RRGGBBAA_BE : orvi_chroma_interleaved_RRGGBB_BE;
}

bool TiffEncoder::Encode(const orvi_image_handle*, const orvi_image* image,
                         const std::string& filename) {
  InterleavedLayout l;
  if (!get_interleaved_layout(image, &l)) {
    fprintf(stderr, "The TIFF writer needs an interleaved RGB or RGBA image\n");
    return false;
  }

  TIFF* tif = TIFFOpen(filename.c_str(), "w");
  if (!tif) {
    fprintf(stderr, "Can't open %s: %s\n", filename.c_str(), strerror(errno));
    return false;
  }

  // Two-byte samples are stored as 16-bit values in the file's (native)
  // byte order, as the BitsPerSample tag declares them.
  const uint16_t bits = l.bytes_per_sample == 1 ? 8 : 16;
  const uint16_t extra_samples[1] = {EXTRASAMPLE_UNASSALPHA};

  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, l.width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, l.height);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bits);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, static_cast<uint16_t>(l.components));
  // The photometric RGB accounts for three samples, so the fourth has to be declared; this marks
  // it as alpha not multiplied into the colours.
  if (l.alpha) TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, extra_samples);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 1);
  TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);

  const size_t samples = size_t{l.width} * l.components;
  std::vector<uint8_t> row8;
  std::vector<uint16_t> row16;
  if (bits == 8)
    row8.resize(samples);
  else
    row16.resize(samples);

  bool ok = true;
  for (uint32_t y = 0; ok && y < l.height; y++) {
    const uint8_t* src = l.plane + y * l.stride;
    void* out;
    if (bits == 8) {
      // libtiff takes a non-const buffer and may alter it, so it gets a copy and the image stays
      // unchanged.
      memcpy(row8.data(), src, samples);
      out = row8.data();
    } else {
      // read_sample resolves the image's byte order, which leaves plain native values for libtiff.
      for (size_t i = 0; i < samples; i++) row16[i] = static_cast<uint16_t>(read_sample(l, src, i));
      out = row16.data();
    }
    ok = TIFFWriteScanline(tif, out, y, 0) == 1;
  }

  // TIFFClose returns nothing, so errors in writing out the remaining data are caught by this
  // flush.
  if (ok && TIFFFlush(tif) != 1) ok = false;
  TIFFClose(tif);
  if (!ok) fprintf(stderr, "Error while writing %s\n", filename.c_str());
  return ok;
}
