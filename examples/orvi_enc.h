// orvi-enc: the settings its command line makes and the routines that its
// three roads (still images, tiled images, image sequences) share.
#ifndef ORVI_EXAMPLES_ORVI_ENC_H
#define ORVI_EXAMPLES_ORVI_ENC_H

#include <sys/time.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "decoder.h"
#include "liborvi/orvi.h"

namespace orvi_enc {

// Everything the command line sets, read by all roads.
struct Settings {
  int quality = 50;
  bool lossless = false;
  int thumbnail_bbox_size = 0;
  int logging_level = 0;
  bool option_show_parameters = false;
  int master_alpha = 1;
  int thumb_alpha = 1;
  int list_encoders = 0;
  const char* encoderId = nullptr;
  int output_bit_depth = 10;
  bool force_enc_av1f = false;
  bool force_enc_vvc = false;
  bool force_enc_jpeg = false;
  bool force_enc_jpeg2000 = false;
  bool force_enc_htj2k = false;
  bool force_enc_uncompressed = false;
  int unci_compression = orvi_metadata_compression_brotli;
  uint16_t nclx_matrix_coefficients = 6;
  uint16_t nclx_colour_primaries = 1;
  uint16_t nclx_transfer_characteristic = 13;
  int nclx_full_range = 1;
  int two_colr_boxes = 0;
  int premultiplied_alpha = 0;
  int run_benchmark = 0;
  int metadata_compression = 0;
  std::string property_pitm_description;
  std::string chroma_downsampling;
  int cut_tiles = 0;
  bool use_tiling = false;
  int tiled_image_width = 0;
  int tiled_image_height = 0;
  int tiled_input_x_y = 0;
  std::string tiling_method = "grid";
  bool encode_sequence = false;
  int sequence_timebase = 30;
  int sequence_durations = 1;
  std::string output_filename;
  timeval time_encoding_start{};
  timeval time_encoding_end{};
};

extern Settings settings;

// What the still-image road leaves for the benchmark line.
struct BenchmarkInput {
  // The first input's image; null when its PSNR cannot be computed (an image
  // assembled from tile files).
  std::shared_ptr<orvi_image> primary;
  bool ran = false;
};

// Loads an image file by its suffix (png, y4m, tif/tiff; everything else is
// read as JPEG). A failure is printed and gives no image (exit code 1).
std::optional<InputImage> load_image(const std::string& filename, int output_bit_depth);

// True when the encoder has a parameter of that name.
bool encoder_has_parameter(orvi_encoder* encoder, const char* name);

// Builds the output colour profile of `image` into *out_nclx (always set, so
// the caller frees it) and, in lossless mode, switches the encoder to
// lossless. Rejected nclx settings are printed and give *exit_code 5; any
// other failure is returned as the library's error.
orvi_error create_output_nclx_profile_and_configure_encoder(orvi_encoder* encoder,
                                                            orvi_color_profile_nclx** out_nclx,
                                                            const orvi_image* image, bool lossless,
                                                            int* exit_code);

// The roads. Each returns the exit code (0: the context is ready to write).
int do_encode_images(orvi_context* ctx, orvi_encoder* encoder, orvi_encoding_options* options,
                     const std::vector<std::string>& inputs, BenchmarkInput* benchmark);
int do_encode_sequence(orvi_context* ctx, orvi_encoder* encoder, orvi_encoding_options* options,
                       std::vector<std::string> inputs);

}  // namespace orvi_enc

#endif
