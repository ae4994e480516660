/*
 * liborvi: public C interface for still images and image sequences in
 * HEIF-family files.
 */
#ifndef LIBORVI_ORVI_H
#define LIBORVI_ORVI_H

#include <stddef.h>
#include <stdint.h>

#include "liborvi/orvi_error.h"
#include "liborvi/orvi_version.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t orvi_item_id;
typedef uint32_t orvi_property_id;

struct orvi_plugin_info;

// ---------------------------------------------------------------------------
// Library

// Reference counted and thread-safe. Using the library without calling these
// is allowed: the built-in codecs are always available, and the first call
// that needs a decoder or an encoder (a decode, orvi_have_decoder_for_format,
// orvi_have_encoder_for_format, the decoder and encoder descriptor lists,
// orvi_context_get_encoder_for_format) loads the codec plug-ins itself, once,
// from the places orvi_init searches (LIBORVI_PLUGIN_PATH, or the plug-in
// directory of the library). Plug-ins loaded that way stay loaded until the
// process ends; orvi_deinit does not unload them.
//
// What orvi_init adds: it loads the plug-ins when the caller chooses (not in
// the middle of the first decode), and the orvi_deinit that balances the
// first orvi_init unloads the plug-ins that orvi_init loaded (and those of
// orvi_load_plugins) and frees cached memory. Pairs may nest and may be made
// on several threads at once; plug-ins are loaded by the first orvi_init of
// a pair and unloaded by the last orvi_deinit.
LIBORVI_API struct orvi_error orvi_init(void* reserved);
LIBORVI_API void orvi_deinit(void);

// Loads every plug-in library in the directory. The number of loaded plug-ins
// is written to out_nPluginsLoaded (may be NULL).
LIBORVI_API struct orvi_error orvi_load_plugins(const char* directory,
                                                const struct orvi_plugin_info** out_plugins,
                                                int* out_nPluginsLoaded, int output_array_size);

LIBORVI_API const char* orvi_get_version(void);
LIBORVI_API uint32_t orvi_get_version_number(void);
LIBORVI_API int orvi_get_version_number_major(void);
LIBORVI_API int orvi_get_version_number_minor(void);
LIBORVI_API int orvi_get_version_number_maintenance(void);

// Frees a string handed out by the library.
LIBORVI_API void orvi_string_release(const char*);

// ---------------------------------------------------------------------------
// Enumerations

enum orvi_compression_format {
  orvi_compression_undefined = 0,
  orvi_compression_HEVC = 1,
  orvi_compression_AVC = 2,
  orvi_compression_JPEG = 3,
  orvi_compression_AV1 = 4,
  orvi_compression_VVC = 5,
  orvi_compression_EVC = 6,
  orvi_compression_JPEG2000 = 7,
  orvi_compression_uncompressed = 8,
  orvi_compression_mask = 9,
  orvi_compression_HTJ2K = 10
};

enum orvi_chroma {
  orvi_chroma_undefined = 99,
  orvi_chroma_monochrome = 0,
  orvi_chroma_420 = 1,
  orvi_chroma_422 = 2,
  orvi_chroma_444 = 3,
  orvi_chroma_interleaved_RGB = 10,
  orvi_chroma_interleaved_RGBA = 11,
  orvi_chroma_interleaved_RRGGBB_BE = 12,
  orvi_chroma_interleaved_RRGGBBAA_BE = 13,
  orvi_chroma_interleaved_RRGGBB_LE = 14,
  orvi_chroma_interleaved_RRGGBBAA_LE = 15
};

enum orvi_colorspace {
  orvi_colorspace_undefined = 99,
  orvi_colorspace_YCbCr = 0,
  orvi_colorspace_RGB = 1,
  orvi_colorspace_monochrome = 2,
  // Planes that carry no visual colour (e.g. filter-array raw data).
  orvi_colorspace_nonvisual = 3
};

enum orvi_channel {
  orvi_channel_Y = 0,
  orvi_channel_Cb = 1,
  orvi_channel_Cr = 2,
  orvi_channel_R = 3,
  orvi_channel_G = 4,
  orvi_channel_B = 5,
  orvi_channel_Alpha = 6,
  orvi_channel_interleaved = 10,
  orvi_channel_filter_array = 11,
  orvi_channel_depth = 12,
  orvi_channel_disparity = 13
};

enum orvi_progress_step { orvi_progress_step_total = 0, orvi_progress_step_load_tile = 1 };

enum orvi_chroma_downsampling_algorithm {
  orvi_chroma_downsampling_nearest_neighbor = 1,
  orvi_chroma_downsampling_average = 2,
  orvi_chroma_downsampling_sharp_yuv = 3
};

enum orvi_chroma_upsampling_algorithm {
  orvi_chroma_upsampling_nearest_neighbor = 1,
  orvi_chroma_upsampling_bilinear = 2
};

enum orvi_alpha_composition_mode {
  orvi_alpha_composition_mode_none = 0,
  orvi_alpha_composition_mode_solid_color = 1,
  orvi_alpha_composition_mode_checkerboard = 2
};

enum orvi_metadata_compression {
  orvi_metadata_compression_off = 0,
  orvi_metadata_compression_auto = 1,
  orvi_metadata_compression_unknown = 2,
  orvi_metadata_compression_deflate = 3,
  orvi_metadata_compression_zlib = 4,
  orvi_metadata_compression_brotli = 5
};

enum orvi_orientation {
  orvi_orientation_normal = 1,
  orvi_orientation_flip_horizontally = 2,
  orvi_orientation_rotate_180 = 3,
  orvi_orientation_flip_vertically = 4,
  orvi_orientation_rotate_90_cw_then_flip_horizontally = 5,
  orvi_orientation_rotate_90_cw = 6,
  orvi_orientation_rotate_90_cw_then_flip_vertically = 7,
  orvi_orientation_rotate_270_cw = 8
};

enum orvi_image_input_class {
  orvi_image_input_class_normal = 1,
  orvi_image_input_class_alpha = 2,
  orvi_image_input_class_depth = 3,
  orvi_image_input_class_thumbnail = 4
};

enum orvi_encoded_data_type {
  orvi_encoded_data_type_HEVC_header = 1,
  orvi_encoded_data_type_HEVC_image = 2,
  orvi_encoded_data_type_HEVC_depth_SEI = 3
};

enum orvi_encoder_parameter_type {
  orvi_encoder_parameter_type_integer = 1,
  orvi_encoder_parameter_type_boolean = 2,
  orvi_encoder_parameter_type_string = 3
};

enum orvi_color_profile_type {
  orvi_color_profile_type_not_present = 0,
  orvi_color_profile_type_nclx = 0x6e636c78,  // 'nclx'
  orvi_color_profile_type_rICC = 0x72494343,  // 'rICC'
  orvi_color_profile_type_prof = 0x70726f66   // 'prof'
};

// ---------------------------------------------------------------------------
// Security limits. A value of 0 means no limit. A record of an older
// version is taken without the fields of the later ones, which keep their
// defaults.

struct orvi_security_limits {
  uint8_t version;

  uint64_t max_image_size_pixels;
  uint64_t max_number_of_tiles;
  uint32_t max_bayer_pattern_pixels;

  uint32_t max_items;
  uint32_t max_color_profile_size;
  uint64_t max_memory_block_size;

  uint32_t max_components;

  uint32_t max_iloc_extents_per_item;
  uint32_t max_size_entity_group;
  uint32_t max_children_per_box;

  // Version 2.
  // Pixels that the layers of one overlay decode cover on its canvas, all
  // layers together.
  uint64_t max_overlay_layer_pixels;
  // Bytes that a compressed metadata block (Exif, XMP, ...) may inflate to.
  uint64_t max_inflated_metadata_size;
};

LIBORVI_API const struct orvi_security_limits* orvi_get_global_security_limits(void);
LIBORVI_API const struct orvi_security_limits* orvi_get_disabled_security_limits(void);

// ---------------------------------------------------------------------------
// Colour profiles

enum orvi_color_primaries {
  orvi_color_primaries_ITU_R_BT_709_5 = 1,
  orvi_color_primaries_unspecified = 2,
  orvi_color_primaries_ITU_R_BT_470_6_System_M = 4,
  orvi_color_primaries_ITU_R_BT_470_6_System_B_G = 5,
  orvi_color_primaries_ITU_R_BT_601_6 = 6,
  orvi_color_primaries_SMPTE_240M = 7,
  orvi_color_primaries_generic_film = 8,
  orvi_color_primaries_ITU_R_BT_2020_2_and_2100_0 = 9,
  orvi_color_primaries_SMPTE_ST_428_1 = 10,
  orvi_color_primaries_SMPTE_RP_431_2 = 11,
  orvi_color_primaries_SMPTE_EG_432_1 = 12,
  orvi_color_primaries_EBU_Tech_3213_E = 22
};

enum orvi_transfer_characteristics {
  orvi_transfer_characteristic_ITU_R_BT_709_5 = 1,
  orvi_transfer_characteristic_unspecified = 2,
  orvi_transfer_characteristic_ITU_R_BT_470_6_System_M = 4,
  orvi_transfer_characteristic_ITU_R_BT_470_6_System_B_G = 5,
  orvi_transfer_characteristic_ITU_R_BT_601_6 = 6,
  orvi_transfer_characteristic_SMPTE_240M = 7,
  orvi_transfer_characteristic_linear = 8,
  orvi_transfer_characteristic_logarithmic_100 = 9,
  orvi_transfer_characteristic_logarithmic_100_sqrt10 = 10,
  orvi_transfer_characteristic_IEC_61966_2_4 = 11,
  orvi_transfer_characteristic_ITU_R_BT_1361 = 12,
  orvi_transfer_characteristic_IEC_61966_2_1 = 13,
  orvi_transfer_characteristic_ITU_R_BT_2020_2_10bit = 14,
  orvi_transfer_characteristic_ITU_R_BT_2020_2_12bit = 15,
  orvi_transfer_characteristic_ITU_R_BT_2100_0_PQ = 16,
  orvi_transfer_characteristic_SMPTE_ST_428_1 = 17,
  orvi_transfer_characteristic_ITU_R_BT_2100_0_HLG = 18
};

enum orvi_matrix_coefficients {
  orvi_matrix_coefficients_RGB_GBR = 0,
  orvi_matrix_coefficients_ITU_R_BT_709_5 = 1,
  orvi_matrix_coefficients_unspecified = 2,
  orvi_matrix_coefficients_US_FCC_T47 = 4,
  orvi_matrix_coefficients_ITU_R_BT_470_6_System_B_G = 5,
  orvi_matrix_coefficients_ITU_R_BT_601_6 = 6,
  orvi_matrix_coefficients_SMPTE_240M = 7,
  orvi_matrix_coefficients_YCgCo = 8,
  orvi_matrix_coefficients_ITU_R_BT_2020_2_non_constant_luminance = 9,
  orvi_matrix_coefficients_ITU_R_BT_2020_2_constant_luminance = 10,
  orvi_matrix_coefficients_SMPTE_ST_2085 = 11,
  orvi_matrix_coefficients_chromaticity_derived_non_constant_luminance = 12,
  orvi_matrix_coefficients_chromaticity_derived_constant_luminance = 13,
  orvi_matrix_coefficients_ICtCp = 14
};

struct orvi_color_profile_nclx {
  uint8_t version;

  enum orvi_color_primaries color_primaries;
  enum orvi_transfer_characteristics transfer_characteristics;
  enum orvi_matrix_coefficients matrix_coefficients;
  uint8_t full_range_flag;

  // Chromaticities of the primaries (derived from color_primaries).
  float color_primary_red_x, color_primary_red_y;
  float color_primary_green_x, color_primary_green_y;
  float color_primary_blue_x, color_primary_blue_y;
  float color_primary_white_x, color_primary_white_y;
};

LIBORVI_API struct orvi_color_profile_nclx* orvi_nclx_color_profile_alloc(void);
LIBORVI_API void orvi_nclx_color_profile_free(struct orvi_color_profile_nclx* nclx_profile);
LIBORVI_API struct orvi_error orvi_nclx_color_profile_set_color_primaries(
    struct orvi_color_profile_nclx* nclx, uint16_t cp);
LIBORVI_API struct orvi_error orvi_nclx_color_profile_set_transfer_characteristics(
    struct orvi_color_profile_nclx* nclx, uint16_t transfer_characteristics);
LIBORVI_API struct orvi_error orvi_nclx_color_profile_set_matrix_coefficients(
    struct orvi_color_profile_nclx* nclx, uint16_t matrix_coefficients);

// ---------------------------------------------------------------------------
// Context
//
// Threads. Once a file has been read into a context, any number of threads
// may read the context at the same time: get image handles, thumbnails,
// auxiliary and depth images, query their properties, colour profiles and
// metadata, and decode images and tiles, with handles of their own or
// shared ones (reading does not change a handle). Each track handle from
// orvi_context_get_track reads its track on its own (see
// orvi_sequences.h). The texts of the errors a context returns stay valid
// while it lives, whichever thread met them.
//
// Everything that changes a context belongs to one thread at a time, with
// no other thread reading it meanwhile: reading a file into it; adding or
// encoding images, tiles, thumbnails, auxiliary images, metadata,
// properties, regions and tracks; setting the primary image, the security
// limits or the sequence timescale; writing the file; and
// orvi_context_free. An orvi_image being changed, an orvi_encoder and an
// orvi_track handle are each used by one thread at a time.

typedef struct orvi_context orvi_context;
typedef struct orvi_image_handle orvi_image_handle;
typedef struct orvi_image orvi_image;
typedef struct orvi_encoder orvi_encoder;
typedef struct orvi_encoder_descriptor orvi_encoder_descriptor;
typedef struct orvi_decoder_descriptor orvi_decoder_descriptor;
typedef struct orvi_encoder_parameter orvi_encoder_parameter;
typedef struct orvi_plugin_info orvi_plugin_info;

LIBORVI_API orvi_context* orvi_context_alloc(void);
LIBORVI_API void orvi_context_free(orvi_context*);

struct orvi_reading_options;

LIBORVI_API struct orvi_error orvi_context_read_from_file(orvi_context*, const char* filename,
                                                          const struct orvi_reading_options*);
// The data is copied.
LIBORVI_API struct orvi_error orvi_context_read_from_memory(orvi_context*, const void* mem,
                                                            size_t size,
                                                            const struct orvi_reading_options*);
// The data must stay valid while the context is used.
LIBORVI_API struct orvi_error orvi_context_read_from_memory_without_copy(
    orvi_context*, const void* mem, size_t size, const struct orvi_reading_options*);

LIBORVI_API struct orvi_error orvi_context_write_to_file(orvi_context*, const char* filename);

// Writes the file through a callback. The callback returns an orvi_error.
struct orvi_writer {
  int writer_api_version;
  struct orvi_error (*write)(struct orvi_context* ctx, const void* data, size_t size,
                             void* userdata);
};

LIBORVI_API struct orvi_error orvi_context_write(orvi_context*, struct orvi_writer* writer,
                                                 void* userdata);

LIBORVI_API int orvi_context_get_number_of_top_level_images(orvi_context* ctx);
LIBORVI_API int orvi_context_is_top_level_image_ID(orvi_context* ctx, orvi_item_id id);
// Returns the number of IDs written.
LIBORVI_API int orvi_context_get_list_of_top_level_image_IDs(orvi_context* ctx,
                                                             orvi_item_id* ID_array, int count);
LIBORVI_API struct orvi_error orvi_context_get_primary_image_ID(orvi_context* ctx,
                                                                orvi_item_id* id);
LIBORVI_API struct orvi_error orvi_context_get_primary_image_handle(orvi_context* ctx,
                                                                    orvi_image_handle**);
LIBORVI_API struct orvi_error orvi_context_get_image_handle(orvi_context* ctx, orvi_item_id id,
                                                            orvi_image_handle**);
LIBORVI_API struct orvi_error orvi_context_set_primary_image(orvi_context*, orvi_image_handle*);

LIBORVI_API const struct orvi_security_limits* orvi_context_get_security_limits(
    const orvi_context*);
LIBORVI_API struct orvi_error orvi_context_set_security_limits(orvi_context*,
                                                               const struct orvi_security_limits*);
LIBORVI_API void orvi_context_set_maximum_image_size_limit(orvi_context* ctx, int maximum_width);

// Writes a text dump of the file's box structure to a file descriptor.
LIBORVI_API void orvi_context_debug_dump_boxes_to_file(orvi_context* ctx, int fd);

// Brands. The main brand of data that holds an 'ftyp' box, or 0.
typedef uint32_t orvi_brand2;
LIBORVI_API orvi_brand2 orvi_read_main_brand(const uint8_t* data, int len);
LIBORVI_API orvi_brand2 orvi_fourcc_to_brand(const char* brand_fourcc);
// Writes the four characters of the brand (no terminating NUL).
LIBORVI_API void orvi_brand_to_fourcc(orvi_brand2 brand, char* out_fourcc);
// Returns "image/heic", "image/avif", ... or "" for data that is not known.
LIBORVI_API const char* orvi_get_file_mime_type(const uint8_t* data, int len);
// The list must be freed with orvi_free_list_of_compatible_brands().
LIBORVI_API struct orvi_error orvi_list_compatible_brands(const uint8_t* data, int len,
                                                          orvi_brand2** out_brands, int* out_size);
LIBORVI_API void orvi_free_list_of_compatible_brands(orvi_brand2* brands_list);

// ---------------------------------------------------------------------------
// Image handles

LIBORVI_API void orvi_image_handle_release(const orvi_image_handle*);
LIBORVI_API int orvi_image_handle_is_primary_image(const orvi_image_handle* handle);
LIBORVI_API orvi_item_id orvi_image_handle_get_item_id(const orvi_image_handle* handle);

// Size after the transformations (rotation, mirroring, clean aperture).
LIBORVI_API int orvi_image_handle_get_width(const orvi_image_handle* handle);
LIBORVI_API int orvi_image_handle_get_height(const orvi_image_handle* handle);
// Size as stored in the 'ispe' property.
LIBORVI_API uint32_t orvi_image_handle_get_ispe_width(const orvi_image_handle* handle);
LIBORVI_API uint32_t orvi_image_handle_get_ispe_height(const orvi_image_handle* handle);

LIBORVI_API int orvi_image_handle_has_alpha_channel(const orvi_image_handle*);
LIBORVI_API int orvi_image_handle_is_premultiplied_alpha(const orvi_image_handle*);
// -1 when undefined.
LIBORVI_API int orvi_image_handle_get_luma_bits_per_pixel(const orvi_image_handle*);
LIBORVI_API int orvi_image_handle_get_chroma_bits_per_pixel(const orvi_image_handle*);
LIBORVI_API struct orvi_error orvi_image_handle_get_preferred_decoding_colorspace(
    const orvi_image_handle* image_handle, enum orvi_colorspace* out_colorspace,
    enum orvi_chroma* out_chroma);

LIBORVI_API enum orvi_color_profile_type orvi_image_handle_get_color_profile_type(
    const orvi_image_handle* handle);
LIBORVI_API size_t orvi_image_handle_get_raw_color_profile_size(const orvi_image_handle* handle);
LIBORVI_API struct orvi_error orvi_image_handle_get_raw_color_profile(
    const orvi_image_handle* handle, void* out_data);
LIBORVI_API struct orvi_error orvi_image_handle_get_nclx_color_profile(
    const orvi_image_handle* handle, struct orvi_color_profile_nclx** out_data);

// Tiling
struct orvi_image_tiling {
  int version;

  uint32_t num_columns;
  uint32_t num_rows;
  uint32_t tile_width;
  uint32_t tile_height;

  uint32_t image_width;
  uint32_t image_height;

  uint32_t top_offset;
  uint32_t left_offset;

  uint8_t number_of_extra_dimensions;
  uint32_t extra_dimensions[8];
};

LIBORVI_API struct orvi_error orvi_image_handle_get_image_tiling(
    const orvi_image_handle* handle, int process_image_transformations,
    struct orvi_image_tiling* out_tiling);

// Thumbnails, depth, auxiliary images and metadata blocks.
LIBORVI_API int orvi_image_handle_get_number_of_thumbnails(const orvi_image_handle* handle);
LIBORVI_API int orvi_image_handle_get_list_of_thumbnail_IDs(const orvi_image_handle* handle,
                                                            orvi_item_id* ids, int count);
LIBORVI_API struct orvi_error orvi_image_handle_get_thumbnail(
    const orvi_image_handle* main_image_handle, orvi_item_id thumbnail_id,
    orvi_image_handle** out_thumbnail_handle);

LIBORVI_API int orvi_image_handle_has_depth_image(const orvi_image_handle*);
LIBORVI_API int orvi_image_handle_get_number_of_depth_images(const orvi_image_handle* handle);
LIBORVI_API int orvi_image_handle_get_list_of_depth_image_IDs(const orvi_image_handle* handle,
                                                              orvi_item_id* ids, int count);
LIBORVI_API struct orvi_error orvi_image_handle_get_depth_image_handle(
    const orvi_image_handle* handle, orvi_item_id depth_image_id,
    orvi_image_handle** out_depth_handle);

#define LIBORVI_AUX_IMAGE_FILTER_OMIT_ALPHA (1UL << 1)
#define LIBORVI_AUX_IMAGE_FILTER_OMIT_DEPTH (2UL << 1)

LIBORVI_API int orvi_image_handle_get_number_of_auxiliary_images(const orvi_image_handle* handle,
                                                                 int aux_filter);
LIBORVI_API int orvi_image_handle_get_list_of_auxiliary_image_IDs(const orvi_image_handle* handle,
                                                                  int aux_filter, orvi_item_id* ids,
                                                                  int count);
// The type text is released with orvi_image_handle_release_auxiliary_type.
LIBORVI_API struct orvi_error orvi_image_handle_get_auxiliary_type(const orvi_image_handle* handle,
                                                                   const char** out_type);
LIBORVI_API void orvi_image_handle_release_auxiliary_type(const orvi_image_handle* handle,
                                                          const char** out_type);
LIBORVI_API struct orvi_error orvi_image_handle_get_auxiliary_image_handle(
    const orvi_image_handle* main_image_handle, orvi_item_id auxiliary_id,
    orvi_image_handle** out_auxiliary_handle);

// type_filter may be NULL (all blocks) or e.g. "Exif".
LIBORVI_API int orvi_image_handle_get_number_of_metadata_blocks(const orvi_image_handle* handle,
                                                                const char* type_filter);
LIBORVI_API int orvi_image_handle_get_list_of_metadata_block_IDs(const orvi_image_handle* handle,
                                                                 const char* type_filter,
                                                                 orvi_item_id* ids, int count);
// The texts below stay valid while the handle lives; NULL for an ID that is
// not a metadata block of the image.
LIBORVI_API const char* orvi_image_handle_get_metadata_type(const orvi_image_handle* handle,
                                                            orvi_item_id metadata_id);
LIBORVI_API const char* orvi_image_handle_get_metadata_content_type(const orvi_image_handle* handle,
                                                                    orvi_item_id metadata_id);
LIBORVI_API const char* orvi_image_handle_get_metadata_item_uri_type(
    const orvi_image_handle* handle, orvi_item_id metadata_id);
LIBORVI_API size_t orvi_image_handle_get_metadata_size(const orvi_image_handle* handle,
                                                       orvi_item_id metadata_id);
LIBORVI_API struct orvi_error orvi_image_handle_get_metadata(const orvi_image_handle* handle,
                                                             orvi_item_id metadata_id,
                                                             void* out_data);

// ---------------------------------------------------------------------------
// Decoding

struct orvi_color_conversion_options {
  uint8_t version;

  enum orvi_chroma_downsampling_algorithm chroma_downsampling;
  enum orvi_chroma_upsampling_algorithm chroma_upsampling;
  // When set, only the chosen algorithms are used; otherwise others may be.
  uint8_t only_preferred_chroma_algorithm;
};

struct orvi_color_conversion_options_ext {
  uint8_t version;

  enum orvi_alpha_composition_mode composition_mode;
  // Background for composition_mode_solid_color, 16 bits a component.
  uint16_t background_color[3];
  // Checkerboard square size and its two colours.
  uint16_t checkerboard_square_size;
  uint16_t checkerboard_color1[3];
  uint16_t checkerboard_color2[3];
};

LIBORVI_API struct orvi_color_conversion_options_ext* orvi_color_conversion_options_ext_alloc(void);
LIBORVI_API void orvi_color_conversion_options_ext_free(struct orvi_color_conversion_options_ext*);

struct orvi_decoding_options {
  uint8_t version;

  // Do not apply rotation, mirroring and clean aperture.
  uint8_t ignore_transformations;

  void (*start_progress)(enum orvi_progress_step step, int max_progress, void* progress_user_data);
  void (*on_progress)(enum orvi_progress_step step, int progress, void* progress_user_data);
  void (*end_progress)(enum orvi_progress_step step, void* progress_user_data);
  void* progress_user_data;

  uint8_t convert_hdr_to_8bit;
  uint8_t strict_decoding;

  // Id name of the decoder to use, or NULL for the preferred one.
  const char* decoder_id;

  struct orvi_color_conversion_options color_conversion_options;

  // Owned by the options record: freed by orvi_decoding_options_free.
  struct orvi_color_conversion_options_ext* color_conversion_options_ext;

  // 1: the caller writes each sample in one byte; samples of more than 8 bits
  // are reduced to 8 bits for planar output.
  uint8_t writer_hint;
};

// Defaults: no progress callbacks, no decoder id, the default colour
// conversion options and no extended conversion options.
LIBORVI_API struct orvi_decoding_options* orvi_decoding_options_alloc(void);
// Frees the record and the color_conversion_options_ext it holds. A caller
// that frees that record itself sets the pointer to NULL first.
LIBORVI_API void orvi_decoding_options_free(struct orvi_decoding_options*);

// colorspace / chroma orvi_colorspace_undefined / orvi_chroma_undefined keep
// the stored form.
LIBORVI_API struct orvi_error orvi_decode_image(const orvi_image_handle* in_handle,
                                                orvi_image** out_img,
                                                enum orvi_colorspace colorspace,
                                                enum orvi_chroma chroma,
                                                const struct orvi_decoding_options* options);

LIBORVI_API struct orvi_error orvi_image_handle_decode_image_tile(
    const orvi_image_handle* in_handle, orvi_image** out_img, enum orvi_colorspace colorspace,
    enum orvi_chroma chroma, const struct orvi_decoding_options* options, uint32_t tile_x,
    uint32_t tile_y);

LIBORVI_API int orvi_have_decoder_for_format(enum orvi_compression_format format);
LIBORVI_API int orvi_have_encoder_for_format(enum orvi_compression_format format);

// Lists the registered decoders, best first. Returns the number written.
LIBORVI_API int orvi_get_decoder_descriptors(enum orvi_compression_format format_filter,
                                             const orvi_decoder_descriptor** out_decoders,
                                             int count);
LIBORVI_API const char* orvi_decoder_descriptor_get_name(const orvi_decoder_descriptor*);
LIBORVI_API const char* orvi_decoder_descriptor_get_id_name(const orvi_decoder_descriptor*);

// ---------------------------------------------------------------------------
// Images

LIBORVI_API struct orvi_error orvi_image_create(int width, int height,
                                                enum orvi_colorspace colorspace,
                                                enum orvi_chroma chroma, orvi_image** out_image);
LIBORVI_API void orvi_image_release(const orvi_image*);

// bit_depth: bits a component. For 8-bit interleaved RGB(A), 24 or 32 is
// accepted too.
LIBORVI_API struct orvi_error orvi_image_add_plane(orvi_image* image, enum orvi_channel channel,
                                                   int width, int height, int bit_depth);

LIBORVI_API enum orvi_colorspace orvi_image_get_colorspace(const orvi_image*);
LIBORVI_API enum orvi_chroma orvi_image_get_chroma_format(const orvi_image*);
LIBORVI_API int orvi_image_get_width(const orvi_image*, enum orvi_channel channel);
LIBORVI_API int orvi_image_get_height(const orvi_image*, enum orvi_channel channel);
LIBORVI_API int orvi_image_get_primary_width(const orvi_image*);
LIBORVI_API int orvi_image_get_primary_height(const orvi_image*);
LIBORVI_API int orvi_image_has_channel(const orvi_image*, enum orvi_channel channel);
// Bits of storage a pixel (24/32 for 8-bit interleaved RGB(A)); -1 without channel.
LIBORVI_API int orvi_image_get_bits_per_pixel(const orvi_image*, enum orvi_channel channel);
// Significant bits a component; -1 without channel.
LIBORVI_API int orvi_image_get_bits_per_pixel_range(const orvi_image*, enum orvi_channel channel);

// out_stride in bytes. NULL when the channel does not exist.
LIBORVI_API const uint8_t* orvi_image_get_plane_readonly(const orvi_image*,
                                                         enum orvi_channel channel,
                                                         int* out_stride);
LIBORVI_API uint8_t* orvi_image_get_plane(orvi_image*, enum orvi_channel channel, int* out_stride);
LIBORVI_API const uint8_t* orvi_image_get_plane_readonly2(const orvi_image*,
                                                          enum orvi_channel channel,
                                                          size_t* out_stride);
LIBORVI_API uint8_t* orvi_image_get_plane2(orvi_image*, enum orvi_channel channel,
                                           size_t* out_stride);

LIBORVI_API struct orvi_error orvi_image_scale_image(const orvi_image* input, orvi_image** output,
                                                     int width, int height, const void* options);
LIBORVI_API struct orvi_error orvi_image_extract_area(const orvi_image* input, uint32_t x0,
                                                      uint32_t y0, uint32_t w, uint32_t h,
                                                      const struct orvi_security_limits* limits,
                                                      orvi_image** out_image);
LIBORVI_API struct orvi_error orvi_image_extend_to_size_fill_with_zero(orvi_image* image,
                                                                       uint32_t width,
                                                                       uint32_t height);

LIBORVI_API enum orvi_color_profile_type orvi_image_get_color_profile_type(const orvi_image*);
LIBORVI_API size_t orvi_image_get_raw_color_profile_size(const orvi_image*);
LIBORVI_API struct orvi_error orvi_image_get_raw_color_profile(const orvi_image*, void* out_data);
LIBORVI_API struct orvi_error orvi_image_set_raw_color_profile(orvi_image* image,
                                                               const char* profile_type_fourcc,
                                                               const void* profile_data,
                                                               const size_t profile_size);
LIBORVI_API struct orvi_error orvi_image_get_nclx_color_profile(
    const orvi_image*, struct orvi_color_profile_nclx** out_data);
LIBORVI_API struct orvi_error orvi_image_set_nclx_color_profile(
    orvi_image* image, const struct orvi_color_profile_nclx* color_profile);

LIBORVI_API int orvi_image_is_premultiplied_alpha(const orvi_image*);
LIBORVI_API void orvi_image_set_premultiplied_alpha(orvi_image*, int is_premultiplied_alpha);

// Duration in the track's timescale (image sequences).
LIBORVI_API uint32_t orvi_image_get_duration(const orvi_image*);
LIBORVI_API void orvi_image_set_duration(orvi_image*, uint32_t duration);

// Warnings collected while decoding (not fatal). Returns the number written.
LIBORVI_API int orvi_image_get_decoding_warnings(orvi_image* image, int first_warning_idx,
                                                 struct orvi_error* out_warnings,
                                                 int max_output_buffer_entries);

// ---------------------------------------------------------------------------
// Encoding

LIBORVI_API int orvi_get_encoder_descriptors(enum orvi_compression_format format_filter,
                                             const char* name_filter,
                                             const orvi_encoder_descriptor** out_encoders,
                                             int count);
LIBORVI_API const char* orvi_encoder_descriptor_get_name(const orvi_encoder_descriptor*);
LIBORVI_API const char* orvi_encoder_descriptor_get_id_name(const orvi_encoder_descriptor*);
LIBORVI_API enum orvi_compression_format orvi_encoder_descriptor_get_compression_format(
    const orvi_encoder_descriptor*);
LIBORVI_API int orvi_encoder_descriptor_supports_lossy_compression(const orvi_encoder_descriptor*);
LIBORVI_API int orvi_encoder_descriptor_supports_lossless_compression(
    const orvi_encoder_descriptor*);

// The context may be NULL.
LIBORVI_API struct orvi_error orvi_context_get_encoder(orvi_context* context,
                                                       const orvi_encoder_descriptor*,
                                                       orvi_encoder** out_encoder);
LIBORVI_API struct orvi_error orvi_context_get_encoder_for_format(
    orvi_context* context, enum orvi_compression_format format, orvi_encoder**);
LIBORVI_API void orvi_encoder_release(orvi_encoder*);
LIBORVI_API const char* orvi_encoder_get_name(const orvi_encoder*);

LIBORVI_API struct orvi_error orvi_encoder_set_lossy_quality(orvi_encoder*, int quality);
LIBORVI_API struct orvi_error orvi_encoder_set_lossless(orvi_encoder*, int enable);
LIBORVI_API struct orvi_error orvi_encoder_set_logging_level(orvi_encoder*, int level);

// NULL-terminated list.
LIBORVI_API const struct orvi_encoder_parameter* const* orvi_encoder_list_parameters(orvi_encoder*);
LIBORVI_API const char* orvi_encoder_parameter_get_name(const struct orvi_encoder_parameter*);
LIBORVI_API enum orvi_encoder_parameter_type orvi_encoder_parameter_get_type(
    const struct orvi_encoder_parameter*);
LIBORVI_API struct orvi_error orvi_encoder_parameter_get_valid_integer_values(
    const struct orvi_encoder_parameter*, int* have_minimum, int* have_maximum, int* minimum,
    int* maximum, int* num_valid_values, const int** out_integer_array);
LIBORVI_API struct orvi_error orvi_encoder_parameter_get_valid_string_values(
    const struct orvi_encoder_parameter*, const char* const** out_stringarray);
// The same by parameter name; an unknown name is (Usage_error,
// Unsupported_parameter).
LIBORVI_API struct orvi_error orvi_encoder_parameter_integer_valid_values(
    orvi_encoder*, const char* parameter_name, int* have_minimum, int* have_maximum, int* minimum,
    int* maximum, int* num_valid_values, const int** out_integer_array);
LIBORVI_API struct orvi_error orvi_encoder_parameter_string_valid_values(
    orvi_encoder*, const char* parameter_name, const char* const** out_stringarray);

LIBORVI_API struct orvi_error orvi_encoder_set_parameter_integer(orvi_encoder*,
                                                                 const char* parameter_name,
                                                                 int value);
LIBORVI_API struct orvi_error orvi_encoder_get_parameter_integer(orvi_encoder*,
                                                                 const char* parameter_name,
                                                                 int* value);
LIBORVI_API struct orvi_error orvi_encoder_set_parameter_boolean(orvi_encoder*,
                                                                 const char* parameter_name,
                                                                 int value);
LIBORVI_API struct orvi_error orvi_encoder_get_parameter_boolean(orvi_encoder*,
                                                                 const char* parameter_name,
                                                                 int* value);
LIBORVI_API struct orvi_error orvi_encoder_set_parameter_string(orvi_encoder*,
                                                                const char* parameter_name,
                                                                const char* value);
LIBORVI_API struct orvi_error orvi_encoder_get_parameter_string(orvi_encoder*,
                                                                const char* parameter_name,
                                                                char* value, int value_size);
// Sets a parameter from its text, parsed by the parameter's type.
LIBORVI_API struct orvi_error orvi_encoder_set_parameter(orvi_encoder*, const char* parameter_name,
                                                         const char* value);
// Writes the current value as text.
LIBORVI_API struct orvi_error orvi_encoder_get_parameter(orvi_encoder*, const char* parameter_name,
                                                         char* value_ptr, int value_size);
LIBORVI_API int orvi_encoder_has_default(orvi_encoder*, const char* parameter_name);

struct orvi_encoding_options {
  uint8_t version;

  uint8_t save_alpha_channel;  // default: true
  uint8_t macOS_compatibility_workaround;
  // Write both an nclx and an ICC 'colr' box when both are available.
  uint8_t write_two_colr_boxes;

  // NULL: the encoder chooses. Not owned by the options record: the caller
  // frees it.
  struct orvi_color_profile_nclx* output_nclx_profile;
  // Write no nclx 'colr' box where the encoder would add one by default.
  uint8_t macOS_compatibility_workaround_no_nclx_profile;

  enum orvi_orientation image_orientation;

  struct orvi_color_conversion_options color_conversion_options;

  // Prefer the short profile form of 'uncC' where it fits.
  uint8_t prefer_uncC_short_form;
};

// Defaults: save_alpha_channel 1, image_orientation normal, no output nclx
// profile, prefer_uncC_short_form 0, the default colour conversion options.
LIBORVI_API struct orvi_encoding_options* orvi_encoding_options_alloc(void);
LIBORVI_API void orvi_encoding_options_free(struct orvi_encoding_options*);

// The first encoded image becomes the primary image. out_image_handle may be
// NULL.
LIBORVI_API struct orvi_error orvi_context_encode_image(orvi_context*, const orvi_image* image,
                                                        orvi_encoder* encoder,
                                                        const struct orvi_encoding_options* options,
                                                        orvi_image_handle** out_image_handle);

// Adds a tile to a tiled image made by orvi_context_add_grid_image or
// orvi_context_add_empty_unci_image. The encoder may be NULL for tiles of an
// uncompressed ('unci') image, which are stored without one.
LIBORVI_API struct orvi_error orvi_context_add_image_tile(orvi_context* ctx,
                                                          orvi_image_handle* tiled_image,
                                                          uint32_t tile_x, uint32_t tile_y,
                                                          const orvi_image* image,
                                                          orvi_encoder* encoder);

// ---------------------------------------------------------------------------
// Properties

LIBORVI_API struct orvi_error orvi_item_add_raw_property(const orvi_context* context,
                                                         orvi_item_id itemId, uint32_t fourcc_type,
                                                         const uint8_t* uuid_type,
                                                         const uint8_t* data, size_t size,
                                                         int is_essential,
                                                         orvi_property_id* out_propertyId);

LIBORVI_API int orvi_item_get_properties_of_type(const orvi_context* context, orvi_item_id id,
                                                 uint32_t type, orvi_property_id* out_list,
                                                 int count);
LIBORVI_API uint32_t orvi_item_get_property_type(const orvi_context* context, orvi_item_id id,
                                                 orvi_property_id property_id);
LIBORVI_API struct orvi_error orvi_item_get_property_raw_size(const orvi_context* context,
                                                              orvi_item_id itemId,
                                                              orvi_property_id propertyId,
                                                              size_t* out_size);
LIBORVI_API struct orvi_error orvi_item_get_property_raw_data(const orvi_context* context,
                                                              orvi_item_id itemId,
                                                              orvi_property_id propertyId,
                                                              uint8_t* out_data);
// out_extended_type: 16 bytes.
LIBORVI_API struct orvi_error orvi_item_get_property_uuid_type(const orvi_context* context,
                                                               orvi_item_id itemId,
                                                               orvi_property_id propertyId,
                                                               uint8_t out_extended_type[16]);

// Transformations
// Mode of the mirror property: vertical mirroring exchanges top and bottom,
// horizontal mirroring left and right.
enum orvi_transform_mirror_direction {
  orvi_transform_mirror_direction_invalid = -1,
  orvi_transform_mirror_direction_vertical = 0,
  orvi_transform_mirror_direction_horizontal = 1
};

LIBORVI_API int orvi_item_get_transformation_properties(const orvi_context* context,
                                                        orvi_item_id id, orvi_property_id* out_list,
                                                        int count);
LIBORVI_API enum orvi_transform_mirror_direction orvi_item_get_property_transform_mirror(
    const orvi_context* context, orvi_item_id itemId, orvi_property_id propertyId);
// Counter-clockwise rotation in degrees, or -1.
LIBORVI_API int orvi_item_get_property_transform_rotation_ccw(const orvi_context* context,
                                                              orvi_item_id itemId,
                                                              orvi_property_id propertyId);
LIBORVI_API void orvi_item_get_property_transform_crop_borders(
    const orvi_context* context, orvi_item_id itemId, orvi_property_id propertyId, int image_width,
    int image_height, int* left, int* top, int* right, int* bottom);

// ---------------------------------------------------------------------------
// Uncompressed images ('unci' items, ISO/IEC 23001-17)

// component_type of a 'cmpd' component. From 0x8000 up: user-defined types.
enum orvi_uncompressed_component_type {
  orvi_uncompressed_component_type_monochrome = 0,
  orvi_uncompressed_component_type_Y = 1,
  orvi_uncompressed_component_type_Cb = 2,
  orvi_uncompressed_component_type_Cr = 3,
  orvi_uncompressed_component_type_red = 4,
  orvi_uncompressed_component_type_green = 5,
  orvi_uncompressed_component_type_blue = 6,
  orvi_uncompressed_component_type_alpha = 7,
  orvi_uncompressed_component_type_depth = 8,
  orvi_uncompressed_component_type_disparity = 9,
  orvi_uncompressed_component_type_palette = 10,
  orvi_uncompressed_component_type_filter_array = 11,
  orvi_uncompressed_component_type_padded = 12,
  orvi_uncompressed_component_type_cyan = 13,
  orvi_uncompressed_component_type_magenta = 14,
  orvi_uncompressed_component_type_yellow = 15,
  orvi_uncompressed_component_type_key_black = 16,
  orvi_uncompressed_component_type_max_valid = orvi_uncompressed_component_type_key_black
};

// sampling_type of a 'uncC' box.
enum orvi_uncompressed_sampling_mode {
  orvi_uncompressed_sampling_mode_no_subsampling = 0,
  orvi_uncompressed_sampling_mode_422 = 1,
  orvi_uncompressed_sampling_mode_420 = 2,
  orvi_uncompressed_sampling_mode_411 = 3
};

// interleave_type of a 'uncC' box.
enum orvi_uncompressed_interleave_mode {
  orvi_uncompressed_interleave_mode_component = 0,
  orvi_uncompressed_interleave_mode_pixel = 1,
  orvi_uncompressed_interleave_mode_mixed = 2,
  orvi_uncompressed_interleave_mode_row = 3,
  orvi_uncompressed_interleave_mode_tile_component = 4,
  orvi_uncompressed_interleave_mode_multi_y = 5
};

// component_format of a 'uncC' component.
enum orvi_uncompressed_component_format {
  orvi_uncompressed_component_format_unsigned = 0,
  orvi_uncompressed_component_format_float = 1,
  orvi_uncompressed_component_format_complex = 2
};

// Size and storage of a (tiled) 'unci' image. image_width and image_height
// must be multiples of tile_width and tile_height.
struct orvi_unci_image_parameters {
  int version;

  // --- version 1

  uint32_t image_width;
  uint32_t image_height;

  uint32_t tile_width;
  uint32_t tile_height;

  // off, deflate, zlib or brotli
  enum orvi_metadata_compression compression;
};

#ifdef __cplusplus
}
#endif

#include "liborvi/orvi_derived.h"
#include "liborvi/orvi_metadata_properties.h"
#include "liborvi/orvi_plugin.h"
#include "liborvi/orvi_regions.h"
#include "liborvi/orvi_sequences.h"

#endif
