// orvi-dec: writing one decoded image (whole or tile by tile) with its depth
// image, auxiliary images and metadata side files.
#ifndef ORVI_EXAMPLES_ORVI_DEC_IMAGE_H
#define ORVI_EXAMPLES_ORVI_DEC_IMAGE_H

#include <string>

#include "encoder.h"
#include "liborvi/orvi.h"

// The settings of the command line that the image output reads, and what it
// reports back to the main flow.
struct DecodeSettings {
  bool quiet = false;
  bool with_aux = false;
  bool with_xmp = false;
  bool with_exif = false;
  bool skip_exif_offset = false;
  bool no_colons = false;

  // Set when a file could not be written. The run goes on, but ends with
  // exit code 1.
  bool write_failed = false;
};

// The number of decimal digits of n (1 for 0 to 9, 2 for 10 to 99, ...).
int digits_for_integer(unsigned n);

// The auxiliary type as it may appear in a file name: '/', '\\', control
// characters and a leading '.' become '_' (the type comes from the file and
// must not choose the folder we write into); with `no_colons` ':' too.
std::string auxiliary_type_for_file_name(const std::string& type, bool no_colons);

// The name of the side file of the n-th (counted from 1) metadata block of
// one kind: S.xmp for the first, S-2.xmp for the second, and so on.
std::string metadata_file_name(const std::string& stem, int n, const char* suffix);

// Decodes the image, writes it to stem.suffix, and with the settings its
// depth image, auxiliary images and XMP / EXIF side files. 0 when the run
// may go on, 1 after a failure that was reported.
int decode_single_image(const orvi_image_handle* handle, const std::string& stem,
                        const std::string& suffix, const orvi_decoding_options* options,
                        Encoder& writer, DecodeSettings& settings);

// Writes every tile of a tiled image to stem-row-column.suffix. An image of
// one tile is written as decode_single_image writes it.
int decode_image_tiles(const orvi_image_handle* handle, const std::string& stem,
                       const std::string& suffix, const orvi_decoding_options* options,
                       Encoder& writer, DecodeSettings& settings);

#endif
