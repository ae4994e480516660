/*
 * Writes the TIFF files of the orviio reader checks, with libtiff only.
 *
 *   make_tiff_files OUTDIR            writes the six files into OUTDIR
 *   make_tiff_files --check REF OUT   writes them into OUT, then requires the
 *                                     files in REF to hold the same pixels
 *
 * Every file holds 8-bit samples given by sample_value(); the "_planar"
 * files store the same pixels with separate sample planes.
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <tiffio.h>

/* Describes one file; the same entry drives both writing and checking, so the two cannot disagree
   about the layout. */
struct test_file {
  const char* name;
  uint32_t width, height;
  uint16_t samples;
  uint16_t planar_config;
};

/* Entries come in pairs that differ only in name and planar configuration. */
static const struct test_file files[] = {
    {"mono.tif", 128, 64, 1, PLANARCONFIG_CONTIG},
    {"mono_planar.tif", 128, 64, 1, PLANARCONFIG_SEPARATE},
    {"rgb.tif", 32, 10, 3, PLANARCONFIG_CONTIG},
    {"rgb_planar.tif", 32, 10, 3, PLANARCONFIG_SEPARATE},
    {"rgba.tif", 32, 10, 4, PLANARCONFIG_CONTIG},
    {"rgba_planar.tif", 32, 10, 4, PLANARCONFIG_SEPARATE},
};
#define NUM_FILES (sizeof(files) / sizeof(files[0]))

/* Sample s of the pixel at (x, y). */
static uint8_t sample_value(uint32_t x, uint32_t y, uint16_t s) {
  /* Each sample index has its own formula, so swapped channels or planes show up as differences.
     The casts keep the low eight bits: sample 0 at (127, 63) is 254 + 189 = 443, stored as 187. */
  switch (s) {
    case 0:
      return (uint8_t)(x * 2 + y * 3);
    case 1:
      return (uint8_t)(x * 7 + y * 20);
    case 2:
      return (uint8_t)(255 - x * 5 - y);
    default:
      return (uint8_t)(64 + x * 4 + (y & 1) * 100);
  }
}

static void path_join(char* out, size_t size, const char* dir, const char* name) {
  snprintf(out, size, "%s/%s", dir, name);
}

/* Returns 1 on success and 0 on failure. The tags are set before the first scanline because
   libtiff fixes the layout of the image data once writing starts. */
static int write_file(const char* dir, const struct test_file* f) {
  char path[4096];
  path_join(path, sizeof(path), dir, f->name);
  TIFF* tif = TIFFOpen(path, "w");
  if (!tif) return 0;

  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, f->width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, f->height);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, f->samples);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, f->planar_config);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC,
               f->samples == 1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
  TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
  /* A 64-row image gets eight strips for each plane; a 10-row image gets two, the last with two
     rows. */
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 8);
  /* RGB accounts for three samples, so the fourth has to be declared as an extra one, here alpha
     that is not premultiplied. */
  if (f->samples == 4) {
    uint16_t extra = EXTRASAMPLE_UNASSALPHA;
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
  }

  int ok = 1;
  /* Large enough for an interleaved row; with separate planes just the first width bytes are used. */
  uint8_t* row = malloc((size_t)f->width * f->samples);
  if (!row) ok = 0;
  /* mono_planar.tif has a single plane and so takes the interleaved branch, which gives the same
     bytes for one sample. */
  uint16_t planes = f->planar_config == PLANARCONFIG_SEPARATE ? f->samples : 1;
  /* With separate planes, one plane is written completely before the next begins. For interleaved
     data libtiff ignores the plane number. */
  for (uint16_t p = 0; ok && p < planes; p++) {
    for (uint32_t y = 0; ok && y < f->height; y++) {
      for (uint32_t x = 0; x < f->width; x++) {
        if (planes == 1) {
          for (uint16_t s = 0; s < f->samples; s++) row[x * f->samples + s] = sample_value(x, y, s);
        } else {
          row[x] = sample_value(x, y, p);
        }
      }
      ok = TIFFWriteScanline(tif, row, y, p) == 1;
    }
  }
  free(row);
  TIFFClose(tif);
  if (!ok) fprintf(stderr, "cannot write %s\n", path);
  return ok;
}

/* Requires the file in dir to hold exactly the pixels of sample_value(). */
static int check_file(const char* dir, const struct test_file* f) {
  char path[4096];
  path_join(path, sizeof(path), dir, f->name);
  TIFF* tif = TIFFOpen(path, "r");
  if (!tif) {
    fprintf(stderr, "cannot open %s\n", path);
    return 0;
  }

  uint32_t width = 0, height = 0;
  uint16_t samples = 0, bits = 0, config = 0;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
  /* The defaulted getter supplies the TIFF default when a tag is absent, so a file may leave it
     out. Width and height have no default; they stay 0 and fail the comparison below. */
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &config);
  int ok = width == f->width && height == f->height && samples == f->samples && bits == 8 &&
           config == f->planar_config && !TIFFIsTiled(tif);
  if (!ok) fprintf(stderr, "%s: layout differs\n", path);

  uint16_t planes = config == PLANARCONFIG_SEPARATE ? samples : 1;
  uint32_t per_row = planes == 1 ? width * samples : width;
  uint8_t* row = ok ? malloc((size_t)TIFFScanlineSize(tif)) : NULL;
  /* The scanline size must equal the computed row length, which keeps the loop below inside the
     buffer: 96 bytes for interleaved 32-pixel RGB, 32 for one plane of it. */
  if (ok && (!row || (uint64_t)TIFFScanlineSize(tif) != per_row)) ok = 0;
  for (uint16_t p = 0; ok && p < planes; p++) {
    for (uint32_t y = 0; ok && y < height; y++) {
      if (TIFFReadScanline(tif, row, y, p) < 0) {
        ok = 0;
        break;
      }
      for (uint32_t i = 0; ok && i < per_row; i++) {
        /* Turns a byte index back into pixel and sample: in interleaved RGB, byte 95 is x = 31,
           sample 2. */
        uint32_t x = planes == 1 ? i / samples : i;
        uint16_t s = planes == 1 ? (uint16_t)(i % samples) : p;
        if (row[i] != sample_value(x, y, s)) {
          fprintf(stderr, "%s: sample %u of pixel (%u, %u) differs\n", path, s, x, y);
          /* Ends all three loops, so just the first difference in a file is reported. */
          ok = 0;
        }
      }
    }
  }
  free(row);
  TIFFClose(tif);
  return ok;
}

int main(int argc, char** argv) {
  const char* out_dir;
  const char* ref_dir = NULL;
  if (argc == 2) {
    out_dir = argv[1];
  } else if (argc == 4 && strcmp(argv[1], "--check") == 0) {
    ref_dir = argv[2];
    out_dir = argv[3];
  } else {
    fprintf(stderr, "usage: %s OUTDIR | --check REFDIR OUTDIR\n", argv[0]);
    return 2;
  }

  int ok = 1;
  /* No early stop here: the remaining files are still written after one fails. The checking loops
     below do stop at the first failure. */
  for (size_t i = 0; i < NUM_FILES; i++) ok &= write_file(out_dir, &files[i]);
  /* Reads back the fresh files first, so a writing problem is not mistaken for a difference in the
     reference files. */
  for (size_t i = 0; ok && i < NUM_FILES; i++) ok &= check_file(out_dir, &files[i]);
  for (size_t i = 0; ok && ref_dir && i < NUM_FILES; i++) ok &= check_file(ref_dir, &files[i]);
  if (ok && ref_dir) printf("%u files match\n", (unsigned)NUM_FILES);
  return ok ? 0 : 1;
}
