/**
 * @file orvi.h
 * @brief The public C interface of liborvi: still images and image sequences
 * in HEIF-family files.
 *
 * A program includes this header; it includes the others of the interface.
 *
 * Ownership: every object the library hands out (context, image handle,
 * image, encoder, track, region, option record, text) is the caller's, and
 * is freed by the release call its documentation names. Releasing NULL is
 * always allowed. A handle keeps alive what it needs of its context, so
 * handles and images may be released in any order, before or after
 * orvi_context_free().
 *
 * Errors: calls that can fail return a struct orvi_error. A NULL where an
 * object or an output is needed is (orvi_error_Usage_error,
 * orvi_suberror_Null_pointer_argument); each call names its other errors.
 * Getters that return a plain value give 0, -1 or NULL for a NULL argument,
 * as they say.
 */
/**
 * @mainpage liborvi reference manual
 *
 * liborvi reads and writes still images and image sequences in HEIF-family
 * files (HEIC, AVIF, JPEG and JPEG 2000 in HEIF, uncompressed images). A
 * program includes `liborvi/orvi.h` and links with liborvi (pkg-config
 * liborvi, or the CMake package liborvi::liborvi); C++ programs may use the
 * wrapper of orvi_cxx.h.
 *
 * Decoding a file: orvi_context_alloc(), orvi_context_read_from_file(),
 * orvi_context_get_primary_image_handle(), orvi_decode_image(),
 * orvi_image_get_plane_readonly2(), then orvi_image_release(),
 * orvi_image_handle_release() and orvi_context_free().
 *
 * @code
 * orvi_context* ctx = orvi_context_alloc();
 * orvi_image_handle* handle = NULL;
 * orvi_image* image = NULL;
 * struct orvi_error err = orvi_context_read_from_file(ctx, "in.heic", NULL);
 * if (err.code == orvi_error_Ok) err = orvi_context_get_primary_image_handle(ctx, &handle);
 * if (err.code == orvi_error_Ok)
 *   err = orvi_decode_image(handle, &image, orvi_colorspace_RGB, orvi_chroma_interleaved_RGB,
 * NULL); if (err.code == orvi_error_Ok) { size_t stride; const uint8_t* rgb =
 * orvi_image_get_plane_readonly2(image, orvi_channel_interleaved, &stride);
 *   // orvi_image_get_primary_height(image) rows of stride bytes
 * } else {
 *   fprintf(stderr, "%s\n", err.message ? err.message : "error");
 * }
 * orvi_image_release(image);
 * orvi_image_handle_release(handle);
 * orvi_context_free(ctx);
 * @endcode
 *
 * Encoding a file: orvi_image_create(), orvi_image_add_plane(), fill the
 * planes, orvi_context_get_encoder_for_format(),
 * orvi_context_encode_image(), orvi_context_write_to_file(), then the
 * releases.
 *
 * The calls are grouped by what they work on (see Modules); each names what
 * it returns, who releases it, the errors it gives and what may run in
 * several threads at once. Codec plug-ins are found in the directories of
 * the environment variable LIBORVI_PLUGIN_PATH, or in the plug-in directory
 * of the library.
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

/**
 * @defgroup orvi_basics Items and properties
 * @brief Identifiers of items and properties.
 * @{
 */

/** The ID of an item of a file (an image, a metadata block, a region item). */
typedef uint32_t orvi_item_id;
/** The ID of a property of an item: its 1-based place in the item's list
 *  of properties. */
typedef uint32_t orvi_property_id;

/** @} */

struct orvi_plugin_info;

// ---------------------------------------------------------------------------
// Library

/**
 * @defgroup orvi_library Library
 * @brief Start-up, plug-ins, version and released texts.
 * @{
 */

/**
 * @brief Finds the codec plug-ins and holds the library's state.
 *
 * Reference counted and thread-safe. Using the library without calling
 * orvi_init() is allowed: the built-in codecs are always available, and the
 * first call that needs a decoder or an encoder (a decode,
 * orvi_have_decoder_for_format(), orvi_have_encoder_for_format(), the
 * decoder and encoder descriptor lists,
 * orvi_context_get_encoder_for_format()) loads the codec plug-ins itself,
 * once, from the places orvi_init() searches (the directories of the
 * environment variable LIBORVI_PLUGIN_PATH, or the plug-in directory of the
 * library).
 *
 * What orvi_init() adds: it searches for the plug-ins when the caller
 * chooses (not in the middle of the first decode), and the orvi_deinit()
 * that balances the first orvi_init() frees cached memory and drops the
 * plug-ins of orvi_load_plugins(). Pairs may nest and may be made on several threads at
 * once, also while other threads decode.
 *
 * Plug-ins found in the places searched stay loaded until the process ends:
 * orvi_deinit() keeps them, and a later orvi_init() loads only files that no
 * earlier search tried, so that a pair costs next to nothing once they are
 * loaded. A plug-in that orvi_deinit() drops is not chosen any more, but its
 * library stays loaded while anything made from it lives (a decode on any
 * thread, a track handle, an encoder), and is unloaded after the last.
 *
 * A module whose file carries a note of the formats of its record is
 * opened only when a decoder or an encoder of one of those formats is first
 * looked for (a decode, the lookups above); it takes its place among the
 * others as if it had been opened by the search, so the same decoder wins.
 *
 * A plug-in library that cannot be loaded, or whose record is refused, is
 * skipped with a line on standard error when it is opened; the others are
 * loaded.
 *
 * @param reserved Not used; pass NULL.
 * @return orvi_error_Ok.
 */
LIBORVI_API struct orvi_error orvi_init(void* reserved);
/**
 * Balances an orvi_init(). The last one drops the plug-ins that
 * orvi_load_plugins() loaded, which are then not chosen any more (each
 * library is unloaded once nothing made from it lives), and frees cached
 * memory. The plug-ins of the places searched stay loaded. Objects made
 * before may still be used. Thread-safe.
 */
LIBORVI_API void orvi_deinit(void);

/**
 * Loads every plug-in library in a directory and registers its record for
 * the whole process. Thread-safe.
 *
 * @param directory The directory.
 * @param out_plugins Receives the records of the loaded plug-ins, up to
 *        output_array_size of them; may be NULL. The records live until
 *        the plug-ins are unloaded.
 * @param out_nPluginsLoaded Receives the number of plug-ins loaded; may be
 *        NULL.
 * @param output_array_size The room of out_plugins.
 * Libraries are the regular files with the plug-in suffix (".so"). One that
 * cannot be loaded or whose record is refused is skipped with a line on
 * standard error; a directory that cannot be read loads nothing.
 *
 * @return orvi_error_Ok (also when nothing was loaded);
 *         (orvi_error_Usage_error, orvi_suberror_Null_pointer_argument) for a
 *         NULL directory; (orvi_error_Plugin_loading_error,
 *         orvi_suberror_Plugin_loading_error) where the platform cannot load
 *         plug-ins. The message texts are static.
 */
LIBORVI_API struct orvi_error orvi_load_plugins(const char* directory,
                                                const struct orvi_plugin_info** out_plugins,
                                                int* out_nPluginsLoaded, int output_array_size);

/** The release of the library the program runs with.
 *  @return A static text "major.minor.maintenance"; never freed. */
LIBORVI_API const char* orvi_get_version(void);
/** The release of the library as one number, 0xHHMMLL00 (see
 *  LIBORVI_MAKE_VERSION).
 *  @return The number. */
LIBORVI_API uint32_t orvi_get_version_number(void);
/** @return The major release number of the library. */
LIBORVI_API int orvi_get_version_number_major(void);
/** @return The minor release number of the library. */
LIBORVI_API int orvi_get_version_number_minor(void);
/** @return The maintenance release number of the library. */
LIBORVI_API int orvi_get_version_number_maintenance(void);

/** Frees a text (the argument) that a call hands out as the caller's (its
 *  documentation says so); NULL is allowed. Texts of the library that are
 *  not the caller's (error messages, names) are never freed. */
LIBORVI_API void orvi_string_release(const char*);

/** @} */

// ---------------------------------------------------------------------------
// Enumerations

/**
 * @defgroup orvi_enums Enumerations
 * @brief Formats, pixel layouts and other values the calls take.
 * @{
 */

/** The coding of an image. */
enum orvi_compression_format {
  orvi_compression_undefined = 0,     ///< no format, or any format in a filter
  orvi_compression_HEVC = 1,          ///< H.265 / HEVC
  orvi_compression_AVC = 2,           ///< H.264 / AVC
  orvi_compression_JPEG = 3,          ///< JPEG
  orvi_compression_AV1 = 4,           ///< AV1
  orvi_compression_VVC = 5,           ///< H.266 / VVC
  orvi_compression_EVC = 6,           ///< MPEG-5 EVC
  orvi_compression_JPEG2000 = 7,      ///< JPEG 2000
  orvi_compression_uncompressed = 8,  ///< uncompressed ('unci')
  orvi_compression_mask = 9,          ///< mask images
  orvi_compression_HTJ2K = 10         ///< high-throughput JPEG 2000 (ISO/IEC 15444-15)
};

/** The layout of the colour planes of an image. */
enum orvi_chroma {
  orvi_chroma_undefined = 99,                ///< not set; in a decode: keep the stored chroma
  orvi_chroma_monochrome = 0,                ///< one plane
  orvi_chroma_420 = 1,                       ///< chroma planes of half width and half height
  orvi_chroma_422 = 2,                       ///< chroma planes of half width
  orvi_chroma_444 = 3,                       ///< chroma planes of full size
  orvi_chroma_interleaved_RGB = 10,          ///< one plane R, G, B, 8 bits each
  orvi_chroma_interleaved_RGBA = 11,         ///< one plane R, G, B, A, 8 bits each
  orvi_chroma_interleaved_RRGGBB_BE = 12,    ///< one plane R, G, B, 16 bits each, big-endian
  orvi_chroma_interleaved_RRGGBBAA_BE = 13,  ///< one plane R, G, B, A, 16 bits each, big-endian
  orvi_chroma_interleaved_RRGGBB_LE = 14,    ///< one plane R, G, B, 16 bits each, little-endian
  orvi_chroma_interleaved_RRGGBBAA_LE = 15   ///< one plane R, G, B, A, 16 bits each, little-endian
};

/** The colour model of an image. */
enum orvi_colorspace {
  orvi_colorspace_undefined = 99,  ///< not set; in a decode: keep the stored colourspace
  orvi_colorspace_YCbCr = 0,       ///< luma and two colour differences
  orvi_colorspace_RGB = 1,         ///< red, green and blue
  orvi_colorspace_monochrome = 2,  ///< grey only
  /** Planes that carry no visual colour (e.g. filter-array raw data). */
  orvi_colorspace_nonvisual = 3
};

/** A plane of an image. */
enum orvi_channel {
  orvi_channel_Y = 0,              ///< luma, or grey
  orvi_channel_Cb = 1,             ///< blue difference
  orvi_channel_Cr = 2,             ///< red difference
  orvi_channel_R = 3,              ///< red
  orvi_channel_G = 4,              ///< green
  orvi_channel_B = 5,              ///< blue
  orvi_channel_Alpha = 6,          ///< alpha (opacity)
  orvi_channel_interleaved = 10,   ///< the one plane of an interleaved chroma
  orvi_channel_filter_array = 11,  ///< samples of a colour filter array (raw sensor data)
  orvi_channel_depth = 12,         ///< depth
  orvi_channel_disparity = 13      ///< disparity
};

/** The step a progress callback reports on. */
enum orvi_progress_step {
  orvi_progress_step_total = 0,     ///< the whole decode
  orvi_progress_step_load_tile = 1  ///< the tiles of a grid
};

/** How chroma is reduced when an image is converted to 4:2:0 or 4:2:2. */
enum orvi_chroma_downsampling_algorithm {
  orvi_chroma_downsampling_nearest_neighbor = 1,  ///< take one sample
  orvi_chroma_downsampling_average = 2,           ///< average the samples
  orvi_chroma_downsampling_sharp_yuv = 3  ///< sharp YUV (needs the library built with libsharpyuv)
};

/** How chroma is enlarged when an image is converted from 4:2:0 or 4:2:2. */
enum orvi_chroma_upsampling_algorithm {
  orvi_chroma_upsampling_nearest_neighbor = 1,  ///< repeat the sample
  orvi_chroma_upsampling_bilinear = 2           ///< interpolate between samples
};

/** What a decode does with alpha when the output has none. */
enum orvi_alpha_composition_mode {
  orvi_alpha_composition_mode_none = 0,         ///< keep the alpha plane
  orvi_alpha_composition_mode_solid_color = 1,  ///< compose onto background_color
  orvi_alpha_composition_mode_checkerboard = 2  ///< compose onto a checkerboard
};

/** How a metadata block or uncompressed data is stored. */
enum orvi_metadata_compression {
  orvi_metadata_compression_off = 0,      ///< stored as it is
  orvi_metadata_compression_auto = 1,     ///< the library chooses (deflate)
  orvi_metadata_compression_unknown = 2,  ///< a method the library does not know
  orvi_metadata_compression_deflate = 3,  ///< raw deflate
  orvi_metadata_compression_zlib = 4,     ///< zlib
  orvi_metadata_compression_brotli = 5    ///< brotli
};

/** How the stored image is turned and mirrored to be shown (the values of
 *  Exif orientation). */
enum orvi_orientation {
  orvi_orientation_normal = 1,             ///< as stored
  orvi_orientation_flip_horizontally = 2,  ///< mirrored left to right
  orvi_orientation_rotate_180 = 3,         ///< turned by 180 degrees
  orvi_orientation_flip_vertically = 4,    ///< mirrored top to bottom
  orvi_orientation_rotate_90_cw_then_flip_horizontally =
      5,                              ///< turned 90 degrees clockwise, then mirrored left to right
  orvi_orientation_rotate_90_cw = 6,  ///< turned 90 degrees clockwise
  orvi_orientation_rotate_90_cw_then_flip_vertically =
      7,                              ///< turned 90 degrees clockwise, then mirrored top to bottom
  orvi_orientation_rotate_270_cw = 8  ///< turned 270 degrees clockwise
};

/** What an image given to an encoder plug-in is for. */
enum orvi_image_input_class {
  orvi_image_input_class_normal = 1,    ///< a main image
  orvi_image_input_class_alpha = 2,     ///< an alpha plane coded as an image of its own
  orvi_image_input_class_depth = 3,     ///< a depth image
  orvi_image_input_class_thumbnail = 4  ///< a thumbnail
};

/** What a piece of coded data from an encoder plug-in is. */
enum orvi_encoded_data_type {
  orvi_encoded_data_type_HEVC_header = 1,    ///< parameter sets (VPS, SPS, PPS)
  orvi_encoded_data_type_HEVC_image = 2,     ///< coded picture data
  orvi_encoded_data_type_HEVC_depth_SEI = 3  ///< a depth representation SEI
};

/** The type of the value of an encoder parameter. */
enum orvi_encoder_parameter_type {
  orvi_encoder_parameter_type_integer = 1,  ///< an int
  orvi_encoder_parameter_type_boolean = 2,  ///< 0 or 1
  orvi_encoder_parameter_type_string = 3    ///< a text
};

/** The kind of colour profile of an image (a four-character code). */
enum orvi_color_profile_type {
  orvi_color_profile_type_not_present = 0,    ///< no colour profile
  orvi_color_profile_type_nclx = 0x6e636c78,  ///< 'nclx': primaries, transfer and matrix codes
  orvi_color_profile_type_rICC = 0x72494343,  ///< 'rICC': a restricted ICC profile
  orvi_color_profile_type_prof = 0x70726f66   ///< 'prof': an ICC profile
};

/** @} */

// ---------------------------------------------------------------------------
// Security limits. A value of 0 means no limit. A record of an older
// version is taken without the fields of the later ones, which keep their
// defaults.

/**
 * @defgroup orvi_security_limits Security limits
 * @brief Bounds on what a file may make the library allocate or walk.
 *
 * A file that exceeds a limit is refused with
 * (orvi_error_Resource_limit_exceeded, orvi_suberror_Security_limit_exceeded)
 * or, for a single allocation, (orvi_error_Memory_allocation_error,
 * orvi_suberror_Security_limit_exceeded), never with a crash or an
 * allocation out of proportion to the file.
 * @{
 */

/** The security limits. A value of 0 means no limit. The process-wide
 *  defaults are those of orvi_get_global_security_limits(). */
struct orvi_security_limits {
  /** The version of the record: 2 (1 for a record without the fields of
   *  version 2, which then keep their defaults). */
  uint8_t version;

  /** The most pixels of an image (default 32768 x 32768). */
  uint64_t max_image_size_pixels;
  /** The most tiles of a grid or a tiled image (default 4096 x 4096). */
  uint64_t max_number_of_tiles;
  /** The most pixels of a colour filter array pattern (default 16 x 16). */
  uint32_t max_bayer_pattern_pixels;

  /** The most items of a file (default 1000). */
  uint32_t max_items;
  /** The most bytes of a colour profile (default 100 MiB). */
  uint32_t max_color_profile_size;
  /** The most bytes of one block of memory for file data (default
   *  512 MiB). */
  uint64_t max_memory_block_size;

  /** The most components of an uncompressed image (default 256). */
  uint32_t max_components;

  /** The most extents of one item's data (default 32). */
  uint32_t max_iloc_extents_per_item;
  /** The most entities of an entity group (default 64). */
  uint32_t max_size_entity_group;
  /** The most children of one box (default 100). */
  uint32_t max_children_per_box;

  /** Version 2: the most pixels that the layers of one overlay decode
   *  cover on its canvas, all layers together (default 32768 x 32768). */
  uint64_t max_overlay_layer_pixels;
  /** Version 2: the most bytes that a compressed metadata block (Exif,
   *  XMP, ...) may inflate to (default 32 MiB). A larger block cannot be
   *  read: (orvi_error_Memory_allocation_error,
   *  orvi_suberror_Security_limit_exceeded). */
  uint64_t max_inflated_metadata_size;
};

/** The process-wide default limits, which a new context starts with.
 *  @return A static record; never freed, never changed. */
LIBORVI_API const struct orvi_security_limits* orvi_get_global_security_limits(void);
/** Limits that are all off (0), for trusted files.
 *  @return A static record; never freed, never changed. */
LIBORVI_API const struct orvi_security_limits* orvi_get_disabled_security_limits(void);

/** @} */

// ---------------------------------------------------------------------------
// Colour profiles

/**
 * @defgroup orvi_color_profiles Colour profiles
 * @brief nclx profiles (code points of the colour primaries, transfer
 * characteristics and matrix coefficients) and their records.
 * @{
 */

/** The colour primaries of an nclx profile (the code points of
 *  ITU-T H.273). */
enum orvi_color_primaries {
  orvi_color_primaries_ITU_R_BT_709_5 = 1,              ///< ITU-R BT.709
  orvi_color_primaries_unspecified = 2,                 ///< not specified
  orvi_color_primaries_ITU_R_BT_470_6_System_M = 4,     ///< ITU-R BT.470 System M
  orvi_color_primaries_ITU_R_BT_470_6_System_B_G = 5,   ///< ITU-R BT.470 System B, G
  orvi_color_primaries_ITU_R_BT_601_6 = 6,              ///< ITU-R BT.601
  orvi_color_primaries_SMPTE_240M = 7,                  ///< SMPTE 240M
  orvi_color_primaries_generic_film = 8,                ///< generic film
  orvi_color_primaries_ITU_R_BT_2020_2_and_2100_0 = 9,  ///< ITU-R BT.2020 and BT.2100
  orvi_color_primaries_SMPTE_ST_428_1 = 10,             ///< SMPTE ST 428-1 (CIE XYZ)
  orvi_color_primaries_SMPTE_RP_431_2 = 11,             ///< SMPTE RP 431-2 (DCI P3)
  orvi_color_primaries_SMPTE_EG_432_1 = 12,             ///< SMPTE EG 432-1 (Display P3)
  orvi_color_primaries_EBU_Tech_3213_E = 22             ///< EBU Tech. 3213-E
};

/** The transfer characteristics of an nclx profile (ITU-T H.273). */
enum orvi_transfer_characteristics {
  orvi_transfer_characteristic_ITU_R_BT_709_5 = 1,           ///< ITU-R BT.709
  orvi_transfer_characteristic_unspecified = 2,              ///< not specified
  orvi_transfer_characteristic_ITU_R_BT_470_6_System_M = 4,  ///< ITU-R BT.470 System M (gamma 2.2)
  orvi_transfer_characteristic_ITU_R_BT_470_6_System_B_G =
      5,                                             ///< ITU-R BT.470 System B, G (gamma 2.8)
  orvi_transfer_characteristic_ITU_R_BT_601_6 = 6,   ///< ITU-R BT.601
  orvi_transfer_characteristic_SMPTE_240M = 7,       ///< SMPTE 240M
  orvi_transfer_characteristic_linear = 8,           ///< linear
  orvi_transfer_characteristic_logarithmic_100 = 9,  ///< logarithmic, 100:1
  orvi_transfer_characteristic_logarithmic_100_sqrt10 = 10,  ///< logarithmic, 100 sqrt(10):1
  orvi_transfer_characteristic_IEC_61966_2_4 = 11,           ///< IEC 61966-2-4 (xvYCC)
  orvi_transfer_characteristic_ITU_R_BT_1361 = 12,           ///< ITU-R BT.1361
  orvi_transfer_characteristic_IEC_61966_2_1 = 13,           ///< IEC 61966-2-1 (sRGB)
  orvi_transfer_characteristic_ITU_R_BT_2020_2_10bit = 14,   ///< ITU-R BT.2020, 10 bits
  orvi_transfer_characteristic_ITU_R_BT_2020_2_12bit = 15,   ///< ITU-R BT.2020, 12 bits
  orvi_transfer_characteristic_ITU_R_BT_2100_0_PQ = 16,      ///< ITU-R BT.2100 PQ
  orvi_transfer_characteristic_SMPTE_ST_428_1 = 17,          ///< SMPTE ST 428-1
  orvi_transfer_characteristic_ITU_R_BT_2100_0_HLG = 18      ///< ITU-R BT.2100 HLG
};

/** The matrix coefficients of an nclx profile (ITU-T H.273). */
enum orvi_matrix_coefficients {
  orvi_matrix_coefficients_RGB_GBR = 0,                    ///< identity: the planes hold G, B and R
  orvi_matrix_coefficients_ITU_R_BT_709_5 = 1,             ///< ITU-R BT.709
  orvi_matrix_coefficients_unspecified = 2,                ///< not specified
  orvi_matrix_coefficients_US_FCC_T47 = 4,                 ///< US FCC Title 47
  orvi_matrix_coefficients_ITU_R_BT_470_6_System_B_G = 5,  ///< ITU-R BT.470 System B, G
  orvi_matrix_coefficients_ITU_R_BT_601_6 = 6,             ///< ITU-R BT.601
  orvi_matrix_coefficients_SMPTE_240M = 7,                 ///< SMPTE 240M
  orvi_matrix_coefficients_YCgCo = 8,                      ///< YCgCo
  orvi_matrix_coefficients_ITU_R_BT_2020_2_non_constant_luminance =
      9,  ///< ITU-R BT.2020, non-constant luminance
  orvi_matrix_coefficients_ITU_R_BT_2020_2_constant_luminance =
      10,                                       ///< ITU-R BT.2020, constant luminance
  orvi_matrix_coefficients_SMPTE_ST_2085 = 11,  ///< SMPTE ST 2085
  orvi_matrix_coefficients_chromaticity_derived_non_constant_luminance =
      12,  ///< derived from the primaries, non-constant luminance
  orvi_matrix_coefficients_chromaticity_derived_constant_luminance =
      13,                              ///< derived from the primaries, constant luminance
  orvi_matrix_coefficients_ICtCp = 14  ///< ITU-R BT.2100 ICtCp
};

/** An nclx colour profile. Read records are the caller's, freed with
 *  orvi_nclx_color_profile_free(). */
struct orvi_color_profile_nclx {
  /** The version of the record: 1. */
  uint8_t version;

  /** The colour primaries. */
  enum orvi_color_primaries color_primaries;
  /** The transfer characteristics. */
  enum orvi_transfer_characteristics transfer_characteristics;
  /** The matrix coefficients. */
  enum orvi_matrix_coefficients matrix_coefficients;
  /** 1: samples use the full range; 0: the limited (video) range. */
  uint8_t full_range_flag;

  /** @name Chromaticities, derived from color_primaries */
  ///@{
  /** x and y of the red primary. */
  float color_primary_red_x, color_primary_red_y;
  ///@}
  ///@{
  /** x and y of the green primary. */
  float color_primary_green_x, color_primary_green_y;
  ///@}
  ///@{
  /** x and y of the blue primary. */
  float color_primary_blue_x, color_primary_blue_y;
  ///@}
  ///@{
  /** x and y of the white point. */
  float color_primary_white_x, color_primary_white_y;
  ///@}
};

/** A new nclx profile of the sRGB defaults: BT.709 primaries, sRGB
 *  transfer (IEC 61966-2-1), BT.601 matrix, full range.
 *  @return The record, which the caller frees with
 *          orvi_nclx_color_profile_free(); NULL when memory runs out. */
LIBORVI_API struct orvi_color_profile_nclx* orvi_nclx_color_profile_alloc(void);
/**
 * Frees an nclx profile record.
 *
 * @param nclx_profile The record; NULL is allowed.
 */
LIBORVI_API void orvi_nclx_color_profile_free(struct orvi_color_profile_nclx* nclx_profile);
/**
 * Sets the colour primaries of an nclx profile, and the chromaticities
 * derived from them.
 *
 * @param nclx The record.
 * @param cp The code point.
 * @return orvi_error_Ok; (orvi_error_Usage_error,
 *         orvi_suberror_Null_pointer_argument) for NULL;
 *         (orvi_error_Invalid_input, orvi_suberror_Unknown_NCLX_color_primaries)
 *         for a code point the library does not know.
 */
LIBORVI_API struct orvi_error orvi_nclx_color_profile_set_color_primaries(
    struct orvi_color_profile_nclx* nclx, uint16_t cp);
/**
 * Sets the transfer characteristics of an nclx profile.
 *
 * @param nclx The record.
 * @param transfer_characteristics The code point.
 * @return orvi_error_Ok; (orvi_error_Usage_error,
 *         orvi_suberror_Null_pointer_argument) for NULL;
 *         (orvi_error_Invalid_input,
 *         orvi_suberror_Unknown_NCLX_transfer_characteristics) for a code
 *         point the library does not know.
 */
LIBORVI_API struct orvi_error orvi_nclx_color_profile_set_transfer_characteristics(
    struct orvi_color_profile_nclx* nclx, uint16_t transfer_characteristics);
/**
 * Sets the matrix coefficients of an nclx profile.
 *
 * @param nclx The record.
 * @param matrix_coefficients The code point.
 * @return orvi_error_Ok; (orvi_error_Usage_error,
 *         orvi_suberror_Null_pointer_argument) for NULL;
 *         (orvi_error_Invalid_input,
 *         orvi_suberror_Unknown_NCLX_matrix_coefficients) for a code point
 *         the library does not know.
 */
LIBORVI_API struct orvi_error orvi_nclx_color_profile_set_matrix_coefficients(
    struct orvi_color_profile_nclx* nclx, uint16_t matrix_coefficients);

/** @} */

// ---------------------------------------------------------------------------
// Context

/**
 * @defgroup orvi_context Context
 * @brief A file read into memory or being written: reading, writing and the
 * images of the file.
 *
 * Threads. Once a file has been read into a context, any number of threads
 * may read the context at the same time: get image handles, thumbnails,
 * auxiliary and depth images, query their properties, colour profiles and
 * metadata, and decode images and tiles, with handles of their own or
 * shared ones (reading does not change a handle). Each track handle from
 * orvi_context_get_track() reads its track on its own (see
 * orvi_sequences.h). The texts of the errors a context returns stay valid
 * while it lives, whichever thread met them.
 *
 * Everything that changes a context belongs to one thread at a time, with
 * no other thread reading it meanwhile: reading a file into it; adding or
 * encoding images, tiles, thumbnails, auxiliary images, metadata,
 * properties, regions and tracks; setting the primary image, the security
 * limits or the sequence timescale; writing the file; and
 * orvi_context_free(). An orvi_image being changed, an orvi_encoder and an
 * orvi_track handle are each used by one thread at a time.
 *
 * Reading errors. A file that cannot be opened is
 * orvi_error_Input_does_not_exist; one that is not a regular file, or whose
 * boxes are broken, truncated or inconsistent, is orvi_error_Invalid_input
 * with the subcode of what is wrong (orvi_suberror_No_ftyp_box,
 * orvi_suberror_End_of_data, orvi_suberror_Invalid_box_size, ...); a file
 * beyond the context's security limits is orvi_error_Resource_limit_exceeded
 * or orvi_error_Memory_allocation_error with
 * orvi_suberror_Security_limit_exceeded; features the library lacks are
 * orvi_error_Unsupported_feature. After a failed read the context is empty.
 * @{
 */

/** A context (opaque): made by orvi_context_alloc(), freed by
 *  orvi_context_free(). */
typedef struct orvi_context orvi_context;
/** An image item of a context (opaque): freed by
 *  orvi_image_handle_release(). */
typedef struct orvi_image_handle orvi_image_handle;
/** An image in memory, decoded or to be encoded (opaque): freed by
 *  orvi_image_release(). */
typedef struct orvi_image orvi_image;
/** An encoder instance (opaque): freed by orvi_encoder_release(). */
typedef struct orvi_encoder orvi_encoder;
/** An encoder the library has (opaque); lives as long as the process. */
typedef struct orvi_encoder_descriptor orvi_encoder_descriptor;
/** A decoder the library has (opaque); lives as long as the process. */
typedef struct orvi_decoder_descriptor orvi_decoder_descriptor;
/** A parameter of an encoder; see struct orvi_encoder_parameter. */
typedef struct orvi_encoder_parameter orvi_encoder_parameter;
/** The record a plug-in library exports; see struct orvi_plugin_info. */
typedef struct orvi_plugin_info orvi_plugin_info;

/** A new, empty context with the global security limits.
 *  @return The context, which the caller frees with orvi_context_free();
 *          NULL when memory runs out. */
LIBORVI_API orvi_context* orvi_context_alloc(void);
/** Frees a context (the argument); NULL is allowed. Handles, images and
 *  tracks taken from it stay valid until they are released; error texts of
 *  the context do not. */
LIBORVI_API void orvi_context_free(orvi_context*);

/** Options of reading (opaque); none are defined yet: pass NULL. */
struct orvi_reading_options;

/**
 * Reads a file into the context (the first argument), replacing what it
 * held. The last argument is the reading options: pass NULL.
 *
 * @param filename The path of a regular file.
 * @return orvi_error_Ok; (orvi_error_Usage_error,
 *         orvi_suberror_Null_pointer_argument) for a NULL context or name;
 *         the reading errors (see the group).
 */
LIBORVI_API struct orvi_error orvi_context_read_from_file(orvi_context*, const char* filename,
                                                          const struct orvi_reading_options*);
/**
 * Reads a file held in memory into the context (the first argument); the
 * data is copied. The last argument is the reading options: pass NULL.
 *
 * @param mem The bytes of the file; may be NULL when size is 0.
 * @param size The number of bytes.
 * @return orvi_error_Ok; (orvi_error_Usage_error,
 *         orvi_suberror_Null_pointer_argument) for a NULL context or data;
 *         the reading errors (see the group).
 */
LIBORVI_API struct orvi_error orvi_context_read_from_memory(orvi_context*, const void* mem,
                                                            size_t size,
                                                            const struct orvi_reading_options*);
/**
 * orvi_context_read_from_memory() without the copy: the data stays the
 * caller's and must stay valid and unchanged while the context, or any
 * handle, image or track taken from it, is used.
 *
 * @param mem The bytes of the file; may be NULL when size is 0.
 * @param size The number of bytes.
 * @return The results of orvi_context_read_from_memory().
 */
LIBORVI_API struct orvi_error orvi_context_read_from_memory_without_copy(
    orvi_context*, const void* mem, size_t size, const struct orvi_reading_options*);

/**
 * Writes the context (the first argument) as a file. A file that could not
 * be written whole is removed (when it is a regular file).
 *
 * @param filename The path.
 * @return orvi_error_Ok; (orvi_error_Usage_error,
 *         orvi_suberror_Null_pointer_argument) for a NULL argument;
 *         (orvi_error_Encoding_error, orvi_suberror_Unspecified) when the
 *         file cannot be opened or written; (orvi_error_Usage_error,
 *         orvi_suberror_Missing_grid_images) while a grid lacks tiles; the
 *         errors of assembling the file.
 */
LIBORVI_API struct orvi_error orvi_context_write_to_file(orvi_context*, const char* filename);

/** Writes the file through a callback. */
struct orvi_writer {
  /** The version of the record: 1. */
  int writer_api_version;
  /** Called with the bytes of the file, in order, in one or more pieces;
   *  returns orvi_error_Ok, or an error that stops the writing and is
   *  returned by orvi_context_write(). The bytes are valid during the call
   *  only. */
  struct orvi_error (*write)(struct orvi_context* ctx, const void* data, size_t size,
                             void* userdata);
};

/**
 * Writes the context (the first argument) through a writer callback.
 *
 * @param writer The writer.
 * @param userdata Passed to the callback.
 * @return orvi_error_Ok; (orvi_error_Usage_error,
 *         orvi_suberror_Null_pointer_argument) for a NULL context, writer or
 *         callback; (orvi_error_Usage_error,
 *         orvi_suberror_Unsupported_writer_version) for a writer version
 *         other than 1; the callback's error (given a message when it has
 *         none); the errors of assembling the file.
 */
LIBORVI_API struct orvi_error orvi_context_write(orvi_context*, struct orvi_writer* writer,
                                                 void* userdata);

/**
 * The number of top-level images: the images of the file that are not
 * thumbnails, auxiliary images, tiles or otherwise hidden.
 *
 * @param ctx The context.
 * @return The count; 0 for NULL.
 */
LIBORVI_API int orvi_context_get_number_of_top_level_images(orvi_context* ctx);
/**
 * @param ctx The context.
 * @param id An item ID.
 * @return 1 when the item is a top-level image; else 0 (also for NULL).
 */
LIBORVI_API int orvi_context_is_top_level_image_ID(orvi_context* ctx, orvi_item_id id);
/**
 * Writes the IDs of the top-level images in file order.
 *
 * @param ctx The context.
 * @param ID_array Receives up to count IDs.
 * @param count The room of the array.
 * @return The number of IDs written; 0 for a NULL argument.
 */
LIBORVI_API int orvi_context_get_list_of_top_level_image_IDs(orvi_context* ctx,
                                                             orvi_item_id* ID_array, int count);
/**
 * The ID of the primary image.
 *
 * @param ctx The context.
 * @param id Receives the ID.
 * @return orvi_error_Ok; (orvi_error_Usage_error,
 *         orvi_suberror_Null_pointer_argument) for a NULL argument;
 *         (orvi_error_Invalid_input, orvi_suberror_No_or_invalid_primary_item)
 *         when the context has no primary image.
 */
LIBORVI_API struct orvi_error orvi_context_get_primary_image_ID(orvi_context* ctx,
                                                                orvi_item_id* id);
/**
 * A handle of the primary image. An image that cannot be decoded still gets
 * its handle; decoding it reports why.
 *
 * @param ctx The context.
 * @return orvi_error_Ok and a new handle in the second argument, which the
 *         caller releases with orvi_image_handle_release();
 *         (orvi_error_Usage_error, orvi_suberror_Null_pointer_argument) for a
 *         NULL argument; (orvi_error_Invalid_input,
 *         orvi_suberror_No_or_invalid_primary_item) when there is none;
 *         orvi_error_Memory_allocation_error.
 */
LIBORVI_API struct orvi_error orvi_context_get_primary_image_handle(orvi_context* ctx,
                                                                    orvi_image_handle**);
/**
 * A handle of an image item, top-level or not.
 *
 * @param ctx The context.
 * @param id The item ID.
 * @return orvi_error_Ok and a new handle in the third argument, which the
 *         caller releases with orvi_image_handle_release();
 *         (orvi_error_Usage_error, orvi_suberror_Null_pointer_argument) for a
 *         NULL argument; (orvi_error_Usage_error,
 *         orvi_suberror_Nonexisting_item_referenced) for an ID of no image;
 *         orvi_error_Memory_allocation_error.
 */
LIBORVI_API struct orvi_error orvi_context_get_image_handle(orvi_context* ctx, orvi_item_id id,
                                                            orvi_image_handle**);
/**
 * Makes an image of the context (the second argument) the primary image.
 * Changes the context.
 *
 * @return orvi_error_Ok; (orvi_error_Usage_error,
 *         orvi_suberror_Null_pointer_argument) for a NULL argument;
 *         (orvi_error_Usage_error, orvi_suberror_Nonexisting_item_referenced)
 *         for a handle of another context.
 */
LIBORVI_API struct orvi_error orvi_context_set_primary_image(orvi_context*, orvi_image_handle*);

/** The security limits of the context (the argument).
 *  @return A record kept by the context, valid until it is freed or its
 *          limits are set; NULL for NULL. */
LIBORVI_API const struct orvi_security_limits* orvi_context_get_security_limits(
    const orvi_context*);
/**
 * Sets the security limits of the context (the first argument) to a copy of
 * the record (the second). Files read afterwards, and data of the file read
 * already, are judged by them. Changes the context.
 *
 * @return orvi_error_Ok; (orvi_error_Usage_error,
 *         orvi_suberror_Null_pointer_argument, no message) for a NULL
 *         argument.
 */
LIBORVI_API struct orvi_error orvi_context_set_security_limits(orvi_context*,
                                                               const struct orvi_security_limits*);
/**
 * Sets max_image_size_pixels of the context's limits to maximum_width
 * squared.
 *
 * @param ctx The context; NULL does nothing.
 * @param maximum_width The side of the largest square image.
 */
LIBORVI_API void orvi_context_set_maximum_image_size_limit(orvi_context* ctx, int maximum_width);

/**
 * Writes a text dump of the file's box structure to a file descriptor (after
 * a failed read: the boxes read so far). For people: the form of the text
 * may change between releases.
 *
 * @param ctx The context; NULL does nothing.
 * @param fd An open file descriptor; a negative one does nothing.
 */
LIBORVI_API void orvi_context_debug_dump_boxes_to_file(orvi_context* ctx, int fd);

/** @} */

/**
 * @defgroup orvi_brands Brands and file types
 * @brief What the first bytes of a file say it is. These calls read the
 * caller's bytes only and may be called from any thread.
 * @{
 */

/** A brand: a four-character code as a big-endian number ('heic' is
 *  0x68656963). */
typedef uint32_t orvi_brand2;
/**
 * The main brand of data that starts with an 'ftyp' box.
 *
 * @param data The first bytes of a file.
 * @param len The number of bytes; 12 suffice.
 * @return The brand, or 0 when the data does not start with 'ftyp'.
 */
LIBORVI_API orvi_brand2 orvi_read_main_brand(const uint8_t* data, int len);
/**
 * @param brand_fourcc Four characters (more are ignored).
 * @return The brand of the four characters; 0 for NULL or fewer characters.
 */
LIBORVI_API orvi_brand2 orvi_fourcc_to_brand(const char* brand_fourcc);
/**
 * Writes the four characters of a brand (no terminating NUL).
 *
 * @param brand The brand.
 * @param out_fourcc Receives four characters; NULL does nothing.
 */
LIBORVI_API void orvi_brand_to_fourcc(orvi_brand2 brand, char* out_fourcc);
/**
 * The MIME type of a file from its first bytes: "image/heic",
 * "image/heic-sequence", "image/avif", "image/avif-sequence", "image/heif",
 * "image/heif-sequence", ... by the brands of its 'ftyp' box, or
 * "image/jpeg" and "image/png" by their signatures.
 *
 * @param data The first bytes of a file.
 * @param len The number of bytes.
 * @return A static text; "" for data that is not known.
 */
LIBORVI_API const char* orvi_get_file_mime_type(const uint8_t* data, int len);
/**
 * The compatible brands of the 'ftyp' box the data starts with.
 *
 * @param data The first bytes of a file, the whole 'ftyp' box.
 * @param len The number of bytes.
 * @param out_brands Receives a new array, which the caller frees with
 *        orvi_free_list_of_compatible_brands().
 * @param out_size Receives the number of brands.
 * @return orvi_error_Ok; (orvi_error_Usage_error,
 *         orvi_suberror_Null_pointer_argument) for a NULL argument;
 *         (orvi_error_Invalid_input, orvi_suberror_End_of_data) for data
 *         shorter than the box; (orvi_error_Invalid_input,
 *         orvi_suberror_No_ftyp_box) when it does not start with 'ftyp';
 *         (orvi_error_Invalid_input, orvi_suberror_Invalid_box_size) for a
 *         box too small; orvi_error_Memory_allocation_error.
 */
LIBORVI_API struct orvi_error orvi_list_compatible_brands(const uint8_t* data, int len,
                                                          orvi_brand2** out_brands, int* out_size);
/**
 * Frees a list of orvi_list_compatible_brands().
 *
 * @param brands_list The list; NULL is allowed.
 */
LIBORVI_API void orvi_free_list_of_compatible_brands(orvi_brand2* brands_list);

/** @} */

// ---------------------------------------------------------------------------
// Image handles

/**
 * @defgroup orvi_image_handles Image handles
 * @brief An image item of a context: its size, colour, tiling, thumbnails,
 * auxiliary and depth images and metadata blocks.
 *
 * A handle keeps its item and its context alive. Handles may be read from
 * several threads at once (reading does not change a handle). The getters
 * of plain values give 0 (or -1 where they say) for a NULL handle.
 * @{
 */

/** Frees a handle (the argument); NULL is allowed. */
LIBORVI_API void orvi_image_handle_release(const orvi_image_handle*);
/**
 * @param handle The image.
 * @return 1 when the image is the primary image of its file; else 0.
 */
LIBORVI_API int orvi_image_handle_is_primary_image(const orvi_image_handle* handle);
/**
 * @param handle The image.
 * @return The item ID of the image; 0 for NULL.
 */
LIBORVI_API orvi_item_id orvi_image_handle_get_item_id(const orvi_image_handle* handle);

/**
 * The width of the image as shown: after its rotation, mirroring and clean
 * aperture.
 *
 * @param handle The image.
 * @return The width; 0 for NULL; INT_MAX at most.
 */
LIBORVI_API int orvi_image_handle_get_width(const orvi_image_handle* handle);
/**
 * The height of the image as shown (see orvi_image_handle_get_width()).
 *
 * @param handle The image.
 * @return The height; 0 for NULL; INT_MAX at most.
 */
LIBORVI_API int orvi_image_handle_get_height(const orvi_image_handle* handle);
/**
 * The width as stored in the image's 'ispe' property, before any
 * transformation.
 *
 * @param handle The image.
 * @return The width; 0 for NULL or without the property.
 */
LIBORVI_API uint32_t orvi_image_handle_get_ispe_width(const orvi_image_handle* handle);
/**
 * The height as stored in the image's 'ispe' property.
 *
 * @param handle The image.
 * @return The height; 0 for NULL or without the property.
 */
LIBORVI_API uint32_t orvi_image_handle_get_ispe_height(const orvi_image_handle* handle);

/** Whether the image (the argument) has alpha, as an auxiliary image or in
 *  its own planes.
 *  @return 1 or 0 (also for NULL). */
LIBORVI_API int orvi_image_handle_has_alpha_channel(const orvi_image_handle*);
/** Whether the colour of the image (the argument) is premultiplied by its
 *  alpha.
 *  @return 1 or 0 (also for NULL). */
LIBORVI_API int orvi_image_handle_is_premultiplied_alpha(const orvi_image_handle*);
/** The bit depth of the luma (or first) component of the image (the
 *  argument) as coded.
 *  @return The bits; -1 when undefined or for NULL. */
LIBORVI_API int orvi_image_handle_get_luma_bits_per_pixel(const orvi_image_handle*);
/** The bit depth of the chroma components of the image (the argument) as
 *  coded.
 *  @return The bits; -1 when undefined or for NULL. */
LIBORVI_API int orvi_image_handle_get_chroma_bits_per_pixel(const orvi_image_handle*);
/**
 * The colourspace and chroma the image is coded in, which a decode into them
 * gives without conversion. Samples coded with the identity matrix are RGB.
 *
 * @param image_handle The image.
 * @param out_colorspace Receives the colourspace.
 * @param out_chroma Receives the chroma.
 * @return orvi_error_Ok; (orvi_error_Usage_error,
 *         orvi_suberror_Null_pointer_argument) for a NULL argument; the
 *         error of the image's codec configuration when it cannot tell.
 */
LIBORVI_API struct orvi_error orvi_image_handle_get_preferred_decoding_colorspace(
    const orvi_image_handle* image_handle, enum orvi_colorspace* out_colorspace,
    enum orvi_chroma* out_chroma);

/**
 * The kind of colour profile of the image: the ICC one when it has one,
 * else nclx.
 *
 * @param handle The image.
 * @return The kind; orvi_color_profile_type_not_present without one or for
 *         NULL.
 */
LIBORVI_API enum orvi_color_profile_type orvi_image_handle_get_color_profile_type(
    const orvi_image_handle* handle);
/**
 * @param handle The image.
 * @return The bytes of the image's ICC profile; 0 without one or for NULL.
 */
LIBORVI_API size_t orvi_image_handle_get_raw_color_profile_size(const orvi_image_handle* handle);
/**
 * Copies the image's ICC profile.
 *
 * @param handle The image.
 * @param out_data Receives orvi_image_handle_get_raw_color_profile_size()
 *        bytes.
 * @return orvi_error_Ok; (orvi_error_Usage_error,
 *         orvi_suberror_Null_pointer_argument) for a NULL argument;
 *         (orvi_error_Color_profile_does_not_exist,
 *         orvi_suberror_Unspecified) without an ICC profile.
 */
LIBORVI_API struct orvi_error orvi_image_handle_get_raw_color_profile(
    const orvi_image_handle* handle, void* out_data);
/**
 * The image's nclx profile.
 *
 * @param handle The image.
 * @param out_data Receives a new record, which the caller frees with
 *        orvi_nclx_color_profile_free().
 * @return orvi_error_Ok; (orvi_error_Usage_error,
 *         orvi_suberror_Null_pointer_argument) for a NULL argument;
 *         (orvi_error_Color_profile_does_not_exist,
 *         orvi_suberror_Unspecified) without an nclx profile;
 *         orvi_error_Memory_allocation_error.
 */
LIBORVI_API struct orvi_error orvi_image_handle_get_nclx_color_profile(
    const orvi_image_handle* handle, struct orvi_color_profile_nclx** out_data);

// Tiling
/** How an image is cut into tiles that decode on their own
 *  (orvi_image_handle_decode_image_tile()). An image that is not tiled is
 *  one tile of its size. */
struct orvi_image_tiling {
  /** The version of the record: 1. */
  int version;

  /** The number of tile columns. */
  uint32_t num_columns;
  /** The number of tile rows. */
  uint32_t num_rows;
  /** The width of a tile. */
  uint32_t tile_width;
  /** The height of a tile. */
  uint32_t tile_height;

  /** The width of the image (the tiles may reach beyond it). */
  uint32_t image_width;
  /** The height of the image. */
  uint32_t image_height;

  /** Where the image starts in the first tile row (after a clean
   *  aperture). */
  uint32_t top_offset;
  /** Where the image starts in the first tile column. */
  uint32_t left_offset;

  /** The number of dimensions beyond two; 0 for the images of today. */
  uint8_t number_of_extra_dimensions;
  /** The sizes of the extra dimensions. */
  uint32_t extra_dimensions[8];
};

/**
 * The tiling of the image.
 *
 * @param handle The image.
 * @param process_image_transformations 1: the tiling of the image as shown
 *        (a rotation by 90 or 270 degrees swaps columns and rows, a clean
 *        aperture sets the offsets and the image size); 0: as stored.
 * @param out_tiling Receives the tiling.
 * @return orvi_error_Ok; (orvi_error_Usage_error,
 *         orvi_suberror_Null_pointer_argument) for a NULL argument.
 */
LIBORVI_API struct orvi_error orvi_image_handle_get_image_tiling(
    const orvi_image_handle* handle, int process_image_transformations,
    struct orvi_image_tiling* out_tiling);

/**
 * @param handle The image.
 * @return The number of thumbnails of the image; 0 for NULL.
 */
LIBORVI_API int orvi_image_handle_get_number_of_thumbnails(const orvi_image_handle* handle);
/**
 * Writes the item IDs of the image's thumbnails.
 *
 * @param handle The image.
 * @param ids Receives up to count IDs.
 * @param count The room of the array.
 * @return The number written; 0 for a NULL argument.
 */
LIBORVI_API int orvi_image_handle_get_list_of_thumbnail_IDs(const orvi_image_handle* handle,
                                                            orvi_item_id* ids, int count);
/**
 * A handle of a thumbnail of the image.
 *
 * @param main_image_handle The image.
 * @param thumbnail_id The thumbnail's item ID.
 * @param out_thumbnail_handle Receives a new handle, which the caller
 *        releases with orvi_image_handle_release().
 * @return orvi_error_Ok; (orvi_error_Usage_error,
 *         orvi_suberror_Null_pointer_argument) for a NULL argument;
 *         (orvi_error_Usage_error, orvi_suberror_Nonexisting_item_referenced)
 *         for an ID of no thumbnail of the image.
 */
LIBORVI_API struct orvi_error orvi_image_handle_get_thumbnail(
    const orvi_image_handle* main_image_handle, orvi_item_id thumbnail_id,
    orvi_image_handle** out_thumbnail_handle);

/** Whether the image (the argument) has a depth image.
 *  @return 1 or 0 (also for NULL). */
LIBORVI_API int orvi_image_handle_has_depth_image(const orvi_image_handle*);
/**
 * @param handle The image.
 * @return The number of depth images of the image (0 or 1); 0 for NULL.
 */
LIBORVI_API int orvi_image_handle_get_number_of_depth_images(const orvi_image_handle* handle);
/**
 * Writes the item IDs of the image's depth images.
 *
 * @param handle The image.
 * @param ids Receives up to count IDs.
 * @param count The room of the array.
 * @return The number written; 0 for a NULL argument.
 */
LIBORVI_API int orvi_image_handle_get_list_of_depth_image_IDs(const orvi_image_handle* handle,
                                                              orvi_item_id* ids, int count);
/**
 * A handle of the image's depth image.
 *
 * @param handle The image.
 * @param depth_image_id The depth image's item ID.
 * @param out_depth_handle Receives a new handle, which the caller releases
 *        with orvi_image_handle_release().
 * @return orvi_error_Ok; (orvi_error_Usage_error,
 *         orvi_suberror_Null_pointer_argument) for a NULL argument;
 *         (orvi_error_Usage_error, orvi_suberror_Nonexisting_item_referenced)
 *         for an ID of no depth image of the image.
 */
LIBORVI_API struct orvi_error orvi_image_handle_get_depth_image_handle(
    const orvi_image_handle* handle, orvi_item_id depth_image_id,
    orvi_image_handle** out_depth_handle);

/** A bit of the auxiliary image filter: leave out alpha images. */
#define LIBORVI_AUX_IMAGE_FILTER_OMIT_ALPHA (1UL << 1)
/** A bit of the auxiliary image filter: leave out depth images. */
#define LIBORVI_AUX_IMAGE_FILTER_OMIT_DEPTH (2UL << 1)

/**
 * @param handle The image.
 * @param aux_filter 0, or LIBORVI_AUX_IMAGE_FILTER_OMIT_ALPHA and
 *        LIBORVI_AUX_IMAGE_FILTER_OMIT_DEPTH or'ed together.
 * @return The number of auxiliary images of the image the filter lets
 *         through; 0 for NULL.
 */
LIBORVI_API int orvi_image_handle_get_number_of_auxiliary_images(const orvi_image_handle* handle,
                                                                 int aux_filter);
/**
 * Writes the item IDs of the image's auxiliary images.
 *
 * @param handle The image.
 * @param aux_filter As for orvi_image_handle_get_number_of_auxiliary_images().
 * @param ids Receives up to count IDs.
 * @param count The room of the array.
 * @return The number written; 0 for a NULL argument.
 */
LIBORVI_API int orvi_image_handle_get_list_of_auxiliary_image_IDs(const orvi_image_handle* handle,
                                                                  int aux_filter, orvi_item_id* ids,
                                                                  int count);
/**
 * The type of an auxiliary image: the URN of its 'auxC' property.
 *
 * @param handle The auxiliary image.
 * @param out_type Receives a new text, which the caller releases with
 *        orvi_image_handle_release_auxiliary_type().
 * @return orvi_error_Ok; (orvi_error_Usage_error,
 *         orvi_suberror_Null_pointer_argument) for a NULL argument;
 *         orvi_error_Memory_allocation_error.
 */
LIBORVI_API struct orvi_error orvi_image_handle_get_auxiliary_type(const orvi_image_handle* handle,
                                                                   const char** out_type);
/**
 * Frees a text of orvi_image_handle_get_auxiliary_type() and sets the
 * pointer to NULL.
 *
 * @param handle Not used.
 * @param out_type The pointer to the text; NULL is allowed.
 */
LIBORVI_API void orvi_image_handle_release_auxiliary_type(const orvi_image_handle* handle,
                                                          const char** out_type);
/**
 * A handle of an auxiliary image of the image.
 *
 * @param main_image_handle The image.
 * @param auxiliary_id The auxiliary image's item ID.
 * @param out_auxiliary_handle Receives a new handle, which the caller
 *        releases with orvi_image_handle_release().
 * @return orvi_error_Ok; (orvi_error_Usage_error,
 *         orvi_suberror_Null_pointer_argument) for a NULL argument;
 *         (orvi_error_Usage_error, orvi_suberror_Nonexisting_item_referenced)
 *         for an ID of no auxiliary image of the image.
 */
LIBORVI_API struct orvi_error orvi_image_handle_get_auxiliary_image_handle(
    const orvi_image_handle* main_image_handle, orvi_item_id auxiliary_id,
    orvi_image_handle** out_auxiliary_handle);

/**
 * The number of metadata blocks (Exif, XMP, ...) that describe the image.
 *
 * @param handle The image.
 * @param type_filter An item type ("Exif", "mime", "uri "), or NULL for
 *        all blocks.
 * @return The count; 0 for NULL.
 */
LIBORVI_API int orvi_image_handle_get_number_of_metadata_blocks(const orvi_image_handle* handle,
                                                                const char* type_filter);
/**
 * Writes the item IDs of the metadata blocks that describe the image.
 *
 * @param handle The image.
 * @param type_filter An item type, or NULL for all blocks.
 * @param ids Receives up to count IDs.
 * @param count The room of the array.
 * @return The number written; 0 for a NULL argument.
 */
LIBORVI_API int orvi_image_handle_get_list_of_metadata_block_IDs(const orvi_image_handle* handle,
                                                                 const char* type_filter,
                                                                 orvi_item_id* ids, int count);
/**
 * @name Metadata block texts
 * The texts stay valid while the handle lives and are never freed by the
 * caller; NULL for an ID that is not a metadata block of the image.
 * @{
 */

/**
 * @param handle The image.
 * @param metadata_id The block.
 * @return The item type of the block ("Exif", "mime", "uri ").
 */
LIBORVI_API const char* orvi_image_handle_get_metadata_type(const orvi_image_handle* handle,
                                                            orvi_item_id metadata_id);
/**
 * @param handle The image.
 * @param metadata_id The block.
 * @return The content type of a "mime" block ("application/rdf+xml" for
 *         XMP); "" for other blocks.
 */
LIBORVI_API const char* orvi_image_handle_get_metadata_content_type(const orvi_image_handle* handle,
                                                                    orvi_item_id metadata_id);
/**
 * @param handle The image.
 * @param metadata_id The block.
 * @return The URI of a "uri " block; "" for other blocks.
 */
LIBORVI_API const char* orvi_image_handle_get_metadata_item_uri_type(
    const orvi_image_handle* handle, orvi_item_id metadata_id);
/** @} */

/**
 * The size of a metadata block as orvi_image_handle_get_metadata() writes
 * it (decompressed when it is stored compressed).
 *
 * @param handle The image.
 * @param metadata_id The block.
 * @return The bytes; 0 for an ID that is not a metadata block of the image,
 *         for a block that cannot be read, or for NULL.
 */
LIBORVI_API size_t orvi_image_handle_get_metadata_size(const orvi_image_handle* handle,
                                                       orvi_item_id metadata_id);
/**
 * Copies a metadata block, decompressed when it is stored compressed.
 *
 * @param handle The image.
 * @param metadata_id The block.
 * @param out_data Receives orvi_image_handle_get_metadata_size() bytes.
 * @return orvi_error_Ok; (orvi_error_Usage_error,
 *         orvi_suberror_Null_pointer_argument) for a NULL argument;
 *         (orvi_error_Usage_error, orvi_suberror_Nonexisting_item_referenced)
 *         for an ID that is not a metadata block of the image; the reading
 *         errors of the block's data (orvi_error_Invalid_input,
 *         orvi_suberror_Decompression_invalid_data for data that does not
 *         decompress, the security limits).
 */
LIBORVI_API struct orvi_error orvi_image_handle_get_metadata(const orvi_image_handle* handle,
                                                             orvi_item_id metadata_id,
                                                             void* out_data);

/** @} */

// ---------------------------------------------------------------------------
// Decoding

/**
 * @defgroup orvi_decoding Decoding
 * @brief Decoding images and tiles, decoding options and the decoders the
 * library has.
 *
 * Decoding reads the context and may run in any number of threads at once,
 * with handles of their own or shared ones.
 *
 * Decoding errors, beside those each call names: no decoder for the image's
 * format is (orvi_error_Plugin_loading_error,
 * orvi_suberror_No_matching_decoder_installed); a failing codec gives the
 * plug-in's error (orvi_error_Decoder_plugin_error and others, passed on as
 * the plug-in returns them); broken coded or uncompressed data is
 * orvi_error_Invalid_input or orvi_error_Decoder_error; a decoder that gives
 * no picture is (orvi_error_Decoder_error,
 * orvi_suberror_Decoder_returned_no_image); an output form the library
 * cannot convert to is (orvi_error_Unsupported_feature,
 * orvi_suberror_Unsupported_color_conversion); an image beyond the
 * context's security limits is refused with
 * orvi_suberror_Security_limit_exceeded; an image whose item the library
 * cannot decode (an unknown essential property, an unsupported item type)
 * gives the item's error.
 * @{
 */

/** How colours are converted between chroma layouts. */
struct orvi_color_conversion_options {
  /** The version of the record: 1. */
  uint8_t version;

  /** The downsampling algorithm (default: average). */
  enum orvi_chroma_downsampling_algorithm chroma_downsampling;
  /** The upsampling algorithm (default: bilinear). */
  enum orvi_chroma_upsampling_algorithm chroma_upsampling;
  /** 1: only the chosen algorithms are used; 0 (default): others may be,
   *  where the chosen one does not apply. */
  uint8_t only_preferred_chroma_algorithm;
};

/** What a decode does with alpha when the output has none. */
struct orvi_color_conversion_options_ext {
  /** The version of the record: 1. */
  uint8_t version;

  /** The composition (default: none, the alpha plane is kept). */
  enum orvi_alpha_composition_mode composition_mode;
  /** The background of orvi_alpha_composition_mode_solid_color, R, G, B in
   *  16 bits each (default white). */
  uint16_t background_color[3];
  /** The side of a checkerboard square in pixels (default 16). */
  uint16_t checkerboard_square_size;
  /** The first checkerboard colour, R, G, B in 16 bits each. */
  uint16_t checkerboard_color1[3];
  /** The second checkerboard colour. */
  uint16_t checkerboard_color2[3];
};

/** A new record of the defaults: no composition, white background,
 *  squares of 16 in two greys.
 *  @return The record, which the caller frees with
 *          orvi_color_conversion_options_ext_free() (or hands to decoding
 *          options, which then free it); NULL when memory runs out. */
LIBORVI_API struct orvi_color_conversion_options_ext* orvi_color_conversion_options_ext_alloc(void);
/** Frees a record (the argument) of
 *  orvi_color_conversion_options_ext_alloc(); NULL is allowed. */
LIBORVI_API void orvi_color_conversion_options_ext_free(struct orvi_color_conversion_options_ext*);

/** Options of a decode. Made by orvi_decoding_options_alloc(); the calls
 *  that take them read them during the call only. */
struct orvi_decoding_options {
  /** The version of the record, set by orvi_decoding_options_alloc(). */
  uint8_t version;

  /** 1: do not apply rotation, mirroring and clean aperture. */
  uint8_t ignore_transformations;

  /** Called before a step with the largest progress value; may be NULL.
   *  Called on the decoding thread. */
  void (*start_progress)(enum orvi_progress_step step, int max_progress, void* progress_user_data);
  /** Called as the step advances; may be NULL. */
  void (*on_progress)(enum orvi_progress_step step, int progress, void* progress_user_data);
  /** Called after a step; may be NULL. */
  void (*end_progress)(enum orvi_progress_step step, void* progress_user_data);
  /** Passed to the progress callbacks. */
  void* progress_user_data;

  /** 1: samples of more than 8 bits are reduced to 8 bits. */
  uint8_t convert_hdr_to_8bit;
  /** 1: the decoder refuses data that does not follow its standard. */
  uint8_t strict_decoding;

  /** The id name of the decoder to use (orvi_decoder_descriptor_get_id_name()),
   *  or NULL for the preferred one. A name no decoder of the format has is
   *  (orvi_error_Plugin_loading_error,
   *  orvi_suberror_No_matching_decoder_installed). */
  const char* decoder_id;

  /** How colours are converted. */
  struct orvi_color_conversion_options color_conversion_options;

  /** What is done with alpha; NULL: the defaults. Owned by the options
   *  record: freed by orvi_decoding_options_free(). */
  struct orvi_color_conversion_options_ext* color_conversion_options_ext;

  /** 1: the caller writes each sample in one byte; samples of more than 8
   *  bits are reduced to 8 bits for planar output. */
  uint8_t writer_hint;
};

/** New decoding options of the defaults: no progress callbacks, no decoder
 *  id, the default colour conversion options and no extended conversion
 *  options.
 *  @return The record, which the caller frees with
 *          orvi_decoding_options_free(); NULL when memory runs out. */
LIBORVI_API struct orvi_decoding_options* orvi_decoding_options_alloc(void);
/** Frees decoding options (the argument) and the
 *  color_conversion_options_ext they hold; NULL is allowed. A caller that
 *  frees that record itself sets the pointer to NULL first. */
LIBORVI_API void orvi_decoding_options_free(struct orvi_decoding_options*);

/**
 * Decodes an image: the whole image with its transformations applied (unless
 * the options say otherwise) and its alpha.
 *
 * @param in_handle The image.
 * @param out_img Receives a new image, which the caller releases with
 *        orvi_image_release().
 * @param colorspace The colourspace wanted; orvi_colorspace_undefined keeps
 *        the stored one.
 * @param chroma The chroma wanted; orvi_chroma_undefined keeps the stored
 *        one.
 * @param options The decoding options; NULL: the defaults.
 * @return orvi_error_Ok; (orvi_error_Usage_error,
 *         orvi_suberror_Null_pointer_argument) for a NULL handle or out_img;
 *         (orvi_error_Usage_error, orvi_suberror_Invalid_parameter_value) for
 *         an unknown colourspace or chroma; the decoding errors (see the
 *         group).
 */
LIBORVI_API struct orvi_error orvi_decode_image(const orvi_image_handle* in_handle,
                                                orvi_image** out_img,
                                                enum orvi_colorspace colorspace,
                                                enum orvi_chroma chroma,
                                                const struct orvi_decoding_options* options);

/**
 * Decodes one tile of an image (see orvi_image_handle_get_image_tiling()),
 * as stored: without the image's transformations. An image that is not
 * tiled is its own tile (0, 0).
 *
 * @param in_handle The image.
 * @param out_img Receives a new image, which the caller releases with
 *        orvi_image_release().
 * @param colorspace The colourspace wanted; orvi_colorspace_undefined keeps
 *        the stored one.
 * @param chroma The chroma wanted; orvi_chroma_undefined keeps the stored
 *        one.
 * @param options The decoding options; NULL: the defaults.
 * @param tile_x The tile column.
 * @param tile_y The tile row.
 * @return The results of orvi_decode_image(), and
 *         (orvi_error_Usage_error, orvi_suberror_Invalid_parameter_value) for
 *         a tile outside the image's tiles.
 */
LIBORVI_API struct orvi_error orvi_image_handle_decode_image_tile(
    const orvi_image_handle* in_handle, orvi_image** out_img, enum orvi_colorspace colorspace,
    enum orvi_chroma chroma, const struct orvi_decoding_options* options, uint32_t tile_x,
    uint32_t tile_y);

/**
 * Loads the plug-ins on first use (see orvi_init()).
 *
 * @param format The format.
 * @return 1 when the library has a decoder for the format; else 0.
 */
LIBORVI_API int orvi_have_decoder_for_format(enum orvi_compression_format format);
/**
 * Loads the plug-ins on first use (see orvi_init()).
 *
 * @param format The format.
 * @return 1 when the library has an encoder for the format; else 0.
 */
LIBORVI_API int orvi_have_encoder_for_format(enum orvi_compression_format format);

/**
 * Lists the decoders the library has, best first. Loads the plug-ins on
 * first use (see orvi_init()).
 *
 * @param format_filter A format, or orvi_compression_undefined for all.
 * @param out_decoders Receives up to count descriptors, which live as long
 *        as the process; NULL: only count them.
 * @param count The room of the array.
 * @return The number written, or with a NULL array the number there is; 0
 *         for an unknown format.
 */
LIBORVI_API int orvi_get_decoder_descriptors(enum orvi_compression_format format_filter,
                                             const orvi_decoder_descriptor** out_decoders,
                                             int count);
/** The name people read of a decoder (the argument).
 *  @return A text of the plug-in, valid while it is loaded; NULL for NULL. */
LIBORVI_API const char* orvi_decoder_descriptor_get_name(const orvi_decoder_descriptor*);
/** The id name of a decoder (the argument), for decoder_id of the
 *  decoding options.
 *  @return A text of the plug-in, valid while it is loaded; NULL for NULL
 *          or a record older than version 3. */
LIBORVI_API const char* orvi_decoder_descriptor_get_id_name(const orvi_decoder_descriptor*);

/** @} */

// ---------------------------------------------------------------------------
// Images

/**
 * @defgroup orvi_images Images
 * @brief Images in memory: planes, sizes, colour profiles and simple
 * operations.
 *
 * An image is used by one thread at a time while it is changed; a decoded
 * image that is only read may be read by several. Errors of these calls
 * have static texts.
 * @{
 */

/**
 * A new image without planes; add them with orvi_image_add_plane().
 *
 * @param width The width.
 * @param height The height.
 * @param colorspace The colourspace.
 * @param chroma The chroma layout.
 * @param out_image Receives the image, which the caller releases with
 *        orvi_image_release().
 * @return orvi_error_Ok; (orvi_error_Usage_error,
 *         orvi_suberror_Null_pointer_argument) for a NULL out_image;
 *         (orvi_error_Usage_error, orvi_suberror_Invalid_parameter_value) for
 *         a negative size or an unknown colourspace or chroma;
 *         orvi_error_Memory_allocation_error.
 */
LIBORVI_API struct orvi_error orvi_image_create(int width, int height,
                                                enum orvi_colorspace colorspace,
                                                enum orvi_chroma chroma, orvi_image** out_image);
/** Frees an image (the argument) and its planes; NULL is allowed. */
LIBORVI_API void orvi_image_release(const orvi_image*);

/**
 * Adds a plane to an image; its samples are not set.
 *
 * @param image The image.
 * @param channel The channel of the plane.
 * @param width The plane's width.
 * @param height The plane's height.
 * @param bit_depth Bits a component. For 8-bit interleaved RGB(A), 24 or 32
 *        is accepted too.
 * @return orvi_error_Ok; (orvi_error_Usage_error,
 *         orvi_suberror_Null_pointer_argument) for a NULL image;
 *         (orvi_error_Usage_error, orvi_suberror_Invalid_parameter_value) for
 *         an unknown channel, a negative size or a bit depth below 1;
 *         (orvi_error_Memory_allocation_error,
 *         orvi_suberror_Security_limit_exceeded) for a plane beyond the
 *         global security limits; orvi_error_Memory_allocation_error.
 */
LIBORVI_API struct orvi_error orvi_image_add_plane(orvi_image* image, enum orvi_channel channel,
                                                   int width, int height, int bit_depth);

/** @return The colourspace of the image (the argument);
 *          orvi_colorspace_undefined for NULL. */
LIBORVI_API enum orvi_colorspace orvi_image_get_colorspace(const orvi_image*);
/** @return The chroma layout of the image (the argument);
 *          orvi_chroma_undefined for NULL. */
LIBORVI_API enum orvi_chroma orvi_image_get_chroma_format(const orvi_image*);
/**
 * @param channel The channel.
 * @return The width of the plane of the channel of the image (the first
 *         argument); -1 without that plane.
 */
LIBORVI_API int orvi_image_get_width(const orvi_image*, enum orvi_channel channel);
/**
 * @param channel The channel.
 * @return The height of the plane of the channel; -1 without that plane.
 */
LIBORVI_API int orvi_image_get_height(const orvi_image*, enum orvi_channel channel);
/** @return The width of the image (the argument) as a whole: that of its
 *          luma, red or interleaved plane, else the width it was created
 *          with; 0 for NULL. */
LIBORVI_API int orvi_image_get_primary_width(const orvi_image*);
/** @return The height of the image (the argument) as a whole; 0 for
 *          NULL. */
LIBORVI_API int orvi_image_get_primary_height(const orvi_image*);
/**
 * @param channel The channel.
 * @return 1 when the image (the first argument) has a plane of the channel;
 *         else 0.
 */
LIBORVI_API int orvi_image_has_channel(const orvi_image*, enum orvi_channel channel);
/**
 * Bits of storage a pixel of the plane: 24 or 32 for 8-bit interleaved
 * RGB(A), 48 or 64 for 16-bit, else the bits a sample is stored in.
 *
 * @param channel The channel.
 * @return The bits; -1 without that plane.
 */
LIBORVI_API int orvi_image_get_bits_per_pixel(const orvi_image*, enum orvi_channel channel);
/**
 * Significant bits a component of the plane (10 for 10-bit samples stored
 * in 16 bits).
 *
 * @param channel The channel.
 * @return The bits; -1 without that plane.
 */
LIBORVI_API int orvi_image_get_bits_per_pixel_range(const orvi_image*, enum orvi_channel channel);

/**
 * The samples of a plane, row by row. The pointer is the image's and stays
 * valid while the image lives and the plane is not replaced.
 *
 * @param channel The channel.
 * @param out_stride Receives the bytes from one row to the next; may be
 *        NULL.
 * @return The first row; NULL without the plane, or when the stride does
 *         not fit an int (use orvi_image_get_plane_readonly2()).
 */
LIBORVI_API const uint8_t* orvi_image_get_plane_readonly(const orvi_image*,
                                                         enum orvi_channel channel,
                                                         int* out_stride);
/**
 * orvi_image_get_plane_readonly() for writing the samples.
 *
 * @param channel The channel.
 * @param out_stride Receives the stride in bytes; may be NULL.
 * @return The first row; NULL without the plane or when the stride does not
 *         fit an int.
 */
LIBORVI_API uint8_t* orvi_image_get_plane(orvi_image*, enum orvi_channel channel, int* out_stride);
/**
 * The samples of a plane and its stride in bytes. The stride is never to be
 * taken for the width.
 *
 * @param channel The channel.
 * @param out_stride Receives the stride in bytes; not written without the
 *        plane; may be NULL.
 * @return The first row; NULL without the plane.
 */
LIBORVI_API const uint8_t* orvi_image_get_plane_readonly2(const orvi_image*,
                                                          enum orvi_channel channel,
                                                          size_t* out_stride);
/**
 * orvi_image_get_plane_readonly2() for writing the samples.
 *
 * @param channel The channel.
 * @param out_stride Receives the stride in bytes; not written without the
 *        plane; may be NULL.
 * @return The first row; NULL without the plane.
 */
LIBORVI_API uint8_t* orvi_image_get_plane2(orvi_image*, enum orvi_channel channel,
                                           size_t* out_stride);

/**
 * A copy of an image scaled to a new size (nearest neighbour).
 *
 * @param input The image.
 * @param output Receives a new image, which the caller releases with
 *        orvi_image_release().
 * @param width The new width, above 0.
 * @param height The new height, above 0.
 * @param options Not used; pass NULL.
 * @return orvi_error_Ok; (orvi_error_Usage_error,
 *         orvi_suberror_Null_pointer_argument) for a NULL argument;
 *         (orvi_error_Usage_error, orvi_suberror_Invalid_parameter_value) for
 *         a size of 0 or less; the global security limits' errors;
 *         orvi_error_Memory_allocation_error.
 */
LIBORVI_API struct orvi_error orvi_image_scale_image(const orvi_image* input, orvi_image** output,
                                                     int width, int height, const void* options);
/**
 * A copy of a rectangle of an image. A rectangle that reaches beyond the
 * image is cut at its right and bottom edges.
 *
 * @param input The image.
 * @param x0 The left edge, inside the image.
 * @param y0 The top edge, inside the image.
 * @param w The width, above 0.
 * @param h The height, above 0.
 * @param limits The limits of the new image; NULL: the global ones.
 * @param out_image Receives a new image, which the caller releases with
 *        orvi_image_release().
 * @return orvi_error_Ok; (orvi_error_Usage_error,
 *         orvi_suberror_Null_pointer_argument) for a NULL argument;
 *         (orvi_error_Usage_error, orvi_suberror_Invalid_parameter_value) for
 *         an empty rectangle or one that starts outside the image;
 *         (orvi_error_Memory_allocation_error,
 *         orvi_suberror_Security_limit_exceeded) beyond the limits;
 *         orvi_error_Memory_allocation_error.
 */
LIBORVI_API struct orvi_error orvi_image_extract_area(const orvi_image* input, uint32_t x0,
                                                      uint32_t y0, uint32_t w, uint32_t h,
                                                      const struct orvi_security_limits* limits,
                                                      orvi_image** out_image);
/**
 * Enlarges the planes of an image to a size, the new samples zero. A size
 * smaller than the image leaves it as it is.
 *
 * @param image The image.
 * @param width The new width.
 * @param height The new height.
 * @return orvi_error_Ok; (orvi_error_Usage_error,
 *         orvi_suberror_Null_pointer_argument) for a NULL image; the global
 *         security limits' errors; orvi_error_Memory_allocation_error.
 */
LIBORVI_API struct orvi_error orvi_image_extend_to_size_fill_with_zero(orvi_image* image,
                                                                       uint32_t width,
                                                                       uint32_t height);

/** @return The kind of colour profile the image (the argument) carries:
 *          the ICC one when it has one, else nclx;
 *          orvi_color_profile_type_not_present without one. */
LIBORVI_API enum orvi_color_profile_type orvi_image_get_color_profile_type(const orvi_image*);
/** @return The bytes of the ICC profile of the image (the argument); 0
 *          without one or for NULL. */
LIBORVI_API size_t orvi_image_get_raw_color_profile_size(const orvi_image*);
/**
 * Copies the ICC profile of the image (the first argument).
 *
 * @param out_data Receives orvi_image_get_raw_color_profile_size() bytes.
 * @return orvi_error_Ok; (orvi_error_Usage_error,
 *         orvi_suberror_Null_pointer_argument) for a NULL argument;
 *         (orvi_error_Color_profile_does_not_exist,
 *         orvi_suberror_Unspecified) without an ICC profile.
 */
LIBORVI_API struct orvi_error orvi_image_get_raw_color_profile(const orvi_image*, void* out_data);
/**
 * Sets the ICC profile the image is encoded with; the bytes are copied.
 *
 * @param image The image.
 * @param profile_type_fourcc "prof" or "rICC".
 * @param profile_data The bytes; may be NULL when the size is 0.
 * @param profile_size The number of bytes.
 * @return orvi_error_Ok; (orvi_error_Usage_error,
 *         orvi_suberror_Null_pointer_argument) for a NULL argument;
 *         (orvi_error_Usage_error, orvi_suberror_Invalid_parameter_value) for
 *         a type of other than four characters;
 *         orvi_error_Memory_allocation_error.
 */
LIBORVI_API struct orvi_error orvi_image_set_raw_color_profile(orvi_image* image,
                                                               const char* profile_type_fourcc,
                                                               const void* profile_data,
                                                               const size_t profile_size);
/**
 * The nclx profile of the image (the first argument).
 *
 * @param out_data Receives a new record, which the caller frees with
 *        orvi_nclx_color_profile_free().
 * @return orvi_error_Ok; (orvi_error_Usage_error,
 *         orvi_suberror_Null_pointer_argument) for a NULL argument;
 *         (orvi_error_Color_profile_does_not_exist,
 *         orvi_suberror_Unspecified) without an nclx profile;
 *         orvi_error_Memory_allocation_error.
 */
LIBORVI_API struct orvi_error orvi_image_get_nclx_color_profile(
    const orvi_image*, struct orvi_color_profile_nclx** out_data);
/**
 * Sets the nclx profile the image is encoded with, from a copy of the
 * record.
 *
 * @param image The image.
 * @param color_profile The profile.
 * @return orvi_error_Ok; (orvi_error_Usage_error,
 *         orvi_suberror_Null_pointer_argument) for a NULL argument;
 *         orvi_error_Memory_allocation_error.
 */
LIBORVI_API struct orvi_error orvi_image_set_nclx_color_profile(
    orvi_image* image, const struct orvi_color_profile_nclx* color_profile);

/** @return 1 when the colour of the image (the argument) is premultiplied
 *          by its alpha; else 0. */
LIBORVI_API int orvi_image_is_premultiplied_alpha(const orvi_image*);
/**
 * Marks the colour of the image (the first argument) as premultiplied by its
 * alpha, or not, for encoding.
 *
 * @param is_premultiplied_alpha 1 or 0.
 */
LIBORVI_API void orvi_image_set_premultiplied_alpha(orvi_image*, int is_premultiplied_alpha);

/** @return The duration of a frame of a track (the argument) in the
 *          track's timescale; 0 for a still image or NULL. */
LIBORVI_API uint32_t orvi_image_get_duration(const orvi_image*);
/**
 * Sets the duration the frame (the first argument) gets when it is encoded
 * into a track (orvi_track_encode_sequence_image()).
 *
 * @param duration The duration in the track's timescale; 0 counts as 1.
 */
LIBORVI_API void orvi_image_set_duration(orvi_image*, uint32_t duration);

/**
 * Warnings collected while the image was decoded: things that were wrong
 * but did not stop the decode.
 *
 * @param image The decoded image.
 * @param first_warning_idx The first warning to write, from 0.
 * @param out_warnings Receives up to max_output_buffer_entries warnings;
 *        their texts are static. NULL: only count them.
 * @param max_output_buffer_entries The room of the array.
 * @return The number written, or with a NULL array the number from
 *         first_warning_idx on; 0 for a NULL image.
 */
LIBORVI_API int orvi_image_get_decoding_warnings(orvi_image* image, int first_warning_idx,
                                                 struct orvi_error* out_warnings,
                                                 int max_output_buffer_entries);

/** @} */

// ---------------------------------------------------------------------------
// Encoding

/**
 * @defgroup orvi_encoding Encoding
 * @brief Encoders, their parameters, encoding options and the images,
 * grids and thumbnails written into a context.
 *
 * An encoder is used by one thread at a time; encoding into a context
 * changes it (one thread at a time, no reader meanwhile). The errors of an
 * encoder plug-in are passed on as it returns them; a parameter it does not
 * know is (orvi_error_Usage_error, orvi_suberror_Unsupported_parameter)
 * (orvi_error_unsupported_parameter) and a value it refuses
 * (orvi_error_Usage_error, orvi_suberror_Invalid_parameter_value)
 * (orvi_error_invalid_parameter_value). Their texts are static.
 * @{
 */

/**
 * Lists the encoders the library has, the one of the largest priority first.
 * Loads the plug-ins on first use (see orvi_init()).
 *
 * @param format_filter A format, or orvi_compression_undefined for all.
 * @param name_filter An id name ("x265"), or NULL for all.
 * @param out_encoders Receives up to count descriptors, which live as long
 *        as the process; NULL: only count them.
 * @param count The room of the array.
 * @return The number written, or with a NULL array the number there is; 0
 *         for an unknown format.
 */
LIBORVI_API int orvi_get_encoder_descriptors(enum orvi_compression_format format_filter,
                                             const char* name_filter,
                                             const orvi_encoder_descriptor** out_encoders,
                                             int count);
/** @return The name people read of the encoder (the argument), a text of
 *          the plug-in; NULL for NULL. */
LIBORVI_API const char* orvi_encoder_descriptor_get_name(const orvi_encoder_descriptor*);
/** @return The id name of the encoder (the argument), a text of the
 *          plug-in; NULL for NULL. */
LIBORVI_API const char* orvi_encoder_descriptor_get_id_name(const orvi_encoder_descriptor*);
/** @return The format the encoder (the argument) writes;
 *          orvi_compression_undefined for NULL. */
LIBORVI_API enum orvi_compression_format orvi_encoder_descriptor_get_compression_format(
    const orvi_encoder_descriptor*);
/** @return 1 when the encoder (the argument) compresses lossily; else 0. */
LIBORVI_API int orvi_encoder_descriptor_supports_lossy_compression(const orvi_encoder_descriptor*);
/** @return 1 when the encoder (the argument) compresses losslessly; else
 *          0. */
LIBORVI_API int orvi_encoder_descriptor_supports_lossless_compression(
    const orvi_encoder_descriptor*);

/**
 * A new instance of an encoder (the second argument).
 *
 * @param context Not used; may be NULL.
 * @param out_encoder Receives the encoder, which the caller releases with
 *        orvi_encoder_release().
 * @return orvi_error_Ok; (orvi_error_Usage_error,
 *         orvi_suberror_Null_pointer_argument) for a NULL descriptor or
 *         out_encoder; the plug-in's error when it cannot make one;
 *         orvi_error_Memory_allocation_error.
 */
LIBORVI_API struct orvi_error orvi_context_get_encoder(orvi_context* context,
                                                       const orvi_encoder_descriptor*,
                                                       orvi_encoder** out_encoder);
/**
 * A new instance of the preferred encoder of a format. Loads the plug-ins on
 * first use (see orvi_init()). The last argument receives the encoder,
 * which the caller releases with orvi_encoder_release().
 *
 * @param context Not used; may be NULL.
 * @param format The format.
 * @return orvi_error_Ok; (orvi_error_Usage_error,
 *         orvi_suberror_Null_pointer_argument) for a NULL output;
 *         (orvi_error_Unsupported_filetype, orvi_suberror_Unsupported_codec)
 *         when the library has no encoder of the format; the results of
 *         orvi_context_get_encoder().
 */
LIBORVI_API struct orvi_error orvi_context_get_encoder_for_format(
    orvi_context* context, enum orvi_compression_format format, orvi_encoder**);
/** Frees an encoder (the argument); NULL is allowed. */
LIBORVI_API void orvi_encoder_release(orvi_encoder*);
/** @return The name people read of the encoder (the argument), a text of
 *          the plug-in; NULL for NULL. */
LIBORVI_API const char* orvi_encoder_get_name(const orvi_encoder*);

/**
 * Sets the quality of lossy coding of the encoder (the first argument).
 *
 * @param quality 0 (smallest) to 100 (best).
 * @return orvi_error_Ok; (orvi_error_Usage_error,
 *         orvi_suberror_Null_pointer_argument) for NULL;
 *         orvi_error_unsupported_parameter when the encoder has no quality;
 *         the plug-in's error.
 */
LIBORVI_API struct orvi_error orvi_encoder_set_lossy_quality(orvi_encoder*, int quality);
/**
 * Switches lossless coding of the encoder (the first argument).
 *
 * @param enable 1: lossless; 0: lossy.
 * @return orvi_error_Ok; (orvi_error_Usage_error,
 *         orvi_suberror_Null_pointer_argument) for NULL;
 *         orvi_error_unsupported_parameter when the encoder cannot switch;
 *         the plug-in's error.
 */
LIBORVI_API struct orvi_error orvi_encoder_set_lossless(orvi_encoder*, int enable);
/**
 * Sets how much the codec of the encoder (the first argument) reports; an
 * encoder without logging ignores it.
 *
 * @param level 0: nothing; larger: more.
 * @return orvi_error_Ok; (orvi_error_Usage_error,
 *         orvi_suberror_Null_pointer_argument) for NULL; the plug-in's
 *         error.
 */
LIBORVI_API struct orvi_error orvi_encoder_set_logging_level(orvi_encoder*, int level);

/** The parameters of the encoder (the argument).
 *  @return A list that ends with NULL, kept by the plug-in; NULL for NULL
 *          or an encoder without parameters. */
LIBORVI_API const struct orvi_encoder_parameter* const* orvi_encoder_list_parameters(orvi_encoder*);
/** @return The name of the parameter (the argument); NULL for NULL. */
LIBORVI_API const char* orvi_encoder_parameter_get_name(const struct orvi_encoder_parameter*);
/** @return The type of the parameter (the argument);
 *          orvi_encoder_parameter_type_integer for NULL. */
LIBORVI_API enum orvi_encoder_parameter_type orvi_encoder_parameter_get_type(
    const struct orvi_encoder_parameter*);
/**
 * The valid values of an integer parameter (the first argument). Each
 * output may be NULL.
 *
 * @param have_minimum Receives 1 when a minimum bounds the value.
 * @param have_maximum Receives 1 when a maximum bounds the value.
 * @param minimum Receives the minimum (written only when there is one).
 * @param maximum Receives the maximum (written only when there is one).
 * @param num_valid_values Receives the number of listed values (0: any
 *        value in the range).
 * @param out_integer_array Receives the listed values, kept by the plug-in,
 *        or NULL.
 * @return orvi_error_Ok; (orvi_error_Usage_error,
 *         orvi_suberror_Null_pointer_argument) for a NULL parameter;
 *         (orvi_error_Usage_error, orvi_suberror_Unsupported_parameter) for a
 *         parameter of another type.
 */
LIBORVI_API struct orvi_error orvi_encoder_parameter_get_valid_integer_values(
    const struct orvi_encoder_parameter*, int* have_minimum, int* have_maximum, int* minimum,
    int* maximum, int* num_valid_values, const int** out_integer_array);
/**
 * The valid values of a string parameter (the first argument).
 *
 * @param out_stringarray Receives a list that ends with NULL, kept by the
 *        plug-in, or NULL when any text is valid.
 * @return orvi_error_Ok; (orvi_error_Usage_error,
 *         orvi_suberror_Null_pointer_argument) for a NULL argument;
 *         (orvi_error_Usage_error, orvi_suberror_Unsupported_parameter) for a
 *         parameter of another type.
 */
LIBORVI_API struct orvi_error orvi_encoder_parameter_get_valid_string_values(
    const struct orvi_encoder_parameter*, const char* const** out_stringarray);
/**
 * orvi_encoder_parameter_get_valid_integer_values() of the parameter of an
 * encoder (the first argument) by its name.
 *
 * @param parameter_name The name.
 * @param have_minimum Receives 1 when a minimum bounds the value.
 * @param have_maximum Receives 1 when a maximum bounds the value.
 * @param minimum Receives the minimum.
 * @param maximum Receives the maximum.
 * @param num_valid_values Receives the number of listed values.
 * @param out_integer_array Receives the listed values, or NULL.
 * @return Its results; (orvi_error_Usage_error,
 *         orvi_suberror_Null_pointer_argument) for a NULL encoder or name;
 *         (orvi_error_Usage_error, orvi_suberror_Unsupported_parameter) for
 *         an unknown name.
 */
LIBORVI_API struct orvi_error orvi_encoder_parameter_integer_valid_values(
    orvi_encoder*, const char* parameter_name, int* have_minimum, int* have_maximum, int* minimum,
    int* maximum, int* num_valid_values, const int** out_integer_array);
/**
 * orvi_encoder_parameter_get_valid_string_values() of the parameter of an
 * encoder (the first argument) by its name.
 *
 * @param parameter_name The name.
 * @param out_stringarray Receives the list, or NULL.
 * @return Its results; (orvi_error_Usage_error,
 *         orvi_suberror_Null_pointer_argument) for a NULL encoder or name;
 *         (orvi_error_Usage_error, orvi_suberror_Unsupported_parameter) for
 *         an unknown name.
 */
LIBORVI_API struct orvi_error orvi_encoder_parameter_string_valid_values(
    orvi_encoder*, const char* parameter_name, const char* const** out_stringarray);

/**
 * @name Parameters by type
 * Each takes the encoder as its first argument. A NULL encoder, name or
 * output is (orvi_error_Usage_error, orvi_suberror_Null_pointer_argument);
 * an encoder without the parameter gives orvi_error_unsupported_parameter;
 * the plug-in's error is passed on.
 * @{
 */

/**
 * Sets an integer parameter. A value outside the parameter's range or list
 * is orvi_error_invalid_parameter_value before the plug-in sees it.
 *
 * @param parameter_name The name.
 * @param value The value.
 * @return orvi_error_Ok or an error named above.
 */
LIBORVI_API struct orvi_error orvi_encoder_set_parameter_integer(orvi_encoder*,
                                                                 const char* parameter_name,
                                                                 int value);
/**
 * Reads an integer parameter.
 *
 * @param parameter_name The name.
 * @param value Receives the value.
 * @return orvi_error_Ok or an error named above.
 */
LIBORVI_API struct orvi_error orvi_encoder_get_parameter_integer(orvi_encoder*,
                                                                 const char* parameter_name,
                                                                 int* value);
/**
 * Sets a boolean parameter.
 *
 * @param parameter_name The name.
 * @param value 0 or 1.
 * @return orvi_error_Ok or an error named above.
 */
LIBORVI_API struct orvi_error orvi_encoder_set_parameter_boolean(orvi_encoder*,
                                                                 const char* parameter_name,
                                                                 int value);
/**
 * Reads a boolean parameter.
 *
 * @param parameter_name The name.
 * @param value Receives 0 or 1.
 * @return orvi_error_Ok or an error named above.
 */
LIBORVI_API struct orvi_error orvi_encoder_get_parameter_boolean(orvi_encoder*,
                                                                 const char* parameter_name,
                                                                 int* value);
/**
 * Sets a string parameter; the text is copied. A text not in the
 * parameter's list is orvi_error_invalid_parameter_value before the plug-in
 * sees it.
 *
 * @param parameter_name The name.
 * @param value The text.
 * @return orvi_error_Ok or an error named above.
 */
LIBORVI_API struct orvi_error orvi_encoder_set_parameter_string(orvi_encoder*,
                                                                const char* parameter_name,
                                                                const char* value);
/**
 * Reads a string parameter.
 *
 * @param parameter_name The name.
 * @param value Receives the text with its NUL, cut to value_size bytes.
 * @param value_size The room of value; 0 or less is
 *        orvi_error_invalid_parameter_value.
 * @return orvi_error_Ok or an error named above.
 */
LIBORVI_API struct orvi_error orvi_encoder_get_parameter_string(orvi_encoder*,
                                                                const char* parameter_name,
                                                                char* value, int value_size);
/** @} */

/**
 * Sets a parameter of an encoder (the first argument) from its text, parsed
 * by the parameter's type: an integer in decimal, a boolean as "true",
 * "yes", "1", "false", "no" or "0" in any case. A name the encoder does not list goes to the
 * plug-in as a string parameter (codec options such as "x265:...").
 *
 * @param parameter_name The name.
 * @param value The text.
 * @return orvi_error_Ok; (orvi_error_Usage_error,
 *         orvi_suberror_Null_pointer_argument) for a NULL argument;
 *         orvi_error_invalid_parameter_value for a text that does not parse;
 *         the results of the setter of the type.
 */
LIBORVI_API struct orvi_error orvi_encoder_set_parameter(orvi_encoder*, const char* parameter_name,
                                                         const char* value);
/**
 * Writes the current value of a parameter of an encoder (the first
 * argument) as text: an integer in decimal, a boolean as "true" or "false".
 *
 * @param parameter_name The name.
 * @param value_ptr Receives the text with its NUL, cut to value_size bytes.
 * @param value_size The room of value_ptr; 0 or less is
 *        orvi_error_invalid_parameter_value.
 * @return orvi_error_Ok; (orvi_error_Usage_error,
 *         orvi_suberror_Null_pointer_argument) for a NULL argument;
 *         orvi_error_unsupported_parameter for a name the encoder does not
 *         list; the results of the getter of the type.
 */
LIBORVI_API struct orvi_error orvi_encoder_get_parameter(orvi_encoder*, const char* parameter_name,
                                                         char* value_ptr, int value_size);
/**
 * @param parameter_name The name of a parameter of the encoder (the first
 *        argument).
 * @return 1 when the parameter has a default value; else 0 (also for an
 *         unknown name or NULL).
 */
LIBORVI_API int orvi_encoder_has_default(orvi_encoder*, const char* parameter_name);

/** Options of encoding an image. Made by orvi_encoding_options_alloc();
 *  the calls that take them read them during the call only. */
struct orvi_encoding_options {
  /** The version of the record, set by orvi_encoding_options_alloc(). */
  uint8_t version;

  /** 1 (default): the image's alpha is encoded too. */
  uint8_t save_alpha_channel;  // default: true
  /** 1: the colour conversion of the encoder avoids what some older
   *  readers decode wrongly. */
  uint8_t macOS_compatibility_workaround;
  /** 1: write both an nclx and an ICC 'colr' box when both are available. */
  uint8_t write_two_colr_boxes;

  /** The nclx profile to write; NULL: the encoder chooses. Not owned by the
   *  options record: the caller frees it. */
  struct orvi_color_profile_nclx* output_nclx_profile;
  /** 1: write no nclx 'colr' box where the encoder would add one by
   *  default. */
  uint8_t macOS_compatibility_workaround_no_nclx_profile;

  /** How the image is to be shown (default: normal); stored as rotation and
   *  mirror properties. */
  enum orvi_orientation image_orientation;

  /** How colours are converted to the encoder's input. */
  struct orvi_color_conversion_options color_conversion_options;

  /** 1: prefer the short profile form of 'uncC' where it fits (default 0). */
  uint8_t prefer_uncC_short_form;
};

/** New encoding options of the defaults: save_alpha_channel 1,
 *  image_orientation normal, no output nclx profile, prefer_uncC_short_form
 *  0, the default colour conversion options.
 *  @return The record, which the caller frees with
 *          orvi_encoding_options_free(); NULL when memory runs out. */
LIBORVI_API struct orvi_encoding_options* orvi_encoding_options_alloc(void);
/** Frees encoding options (the argument), not the output_nclx_profile they
 *  point at; NULL is allowed. */
LIBORVI_API void orvi_encoding_options_free(struct orvi_encoding_options*);

/**
 * Encodes an image into the context (the first argument) as a new image
 * item. The first encoded image becomes the primary image. The image's TAI
 * timestamp (orvi_image_set_tai_timestamp()) becomes the item's. Changes the
 * context.
 *
 * @param image The image; the library converts it to the encoder's input.
 * @param encoder The encoder.
 * @param options The encoding options; NULL: the defaults.
 * @param out_image_handle Receives a new handle of the item, which the
 *        caller releases with orvi_image_handle_release(); may be NULL.
 * @return orvi_error_Ok; (orvi_error_Usage_error,
 *         orvi_suberror_Null_pointer_argument) for a NULL context, image or
 *         encoder; (orvi_error_Unsupported_feature,
 *         orvi_suberror_Unsupported_color_conversion) for an image the
 *         encoder's input cannot be made of; (orvi_error_Encoder_plugin_error)
 *         when the plug-in gives no or broken data, or the plug-in's error;
 *         orvi_error_Memory_allocation_error.
 */
LIBORVI_API struct orvi_error orvi_context_encode_image(orvi_context*, const orvi_image* image,
                                                        orvi_encoder* encoder,
                                                        const struct orvi_encoding_options* options,
                                                        orvi_image_handle** out_image_handle);

/**
 * Adds a tile to a tiled image made by orvi_context_add_grid_image() or
 * orvi_context_add_empty_unci_image(). Changes the context.
 *
 * @param ctx The context of the tiled image.
 * @param tiled_image The tiled image.
 * @param tile_x The tile column.
 * @param tile_y The tile row.
 * @param image The tile's pixels, of the tile size.
 * @param encoder The encoder of a grid's tiles; may be NULL for tiles of an
 *        uncompressed ('unci') image, which are stored without one.
 * @return orvi_error_Ok; (orvi_error_Usage_error,
 *         orvi_suberror_Null_pointer_argument) for a NULL context, image or
 *         tiled image, or a grid tile without an encoder;
 *         (orvi_error_Usage_error, orvi_suberror_Nonexisting_item_referenced)
 *         for a tiled image of another context; (orvi_error_Usage_error,
 *         orvi_suberror_Invalid_parameter_value) for a tile outside the
 *         grid, one added already, or a tile of another size or form than
 *         the first; (orvi_error_Usage_error, orvi_suberror_Unspecified) for
 *         an image that takes no tiles; the errors of encoding.
 */
LIBORVI_API struct orvi_error orvi_context_add_image_tile(orvi_context* ctx,
                                                          orvi_image_handle* tiled_image,
                                                          uint32_t tile_x, uint32_t tile_y,
                                                          const orvi_image* image,
                                                          orvi_encoder* encoder);

/** @} */

// ---------------------------------------------------------------------------
// Properties

/**
 * @defgroup orvi_properties Item properties
 * @brief The properties of an item as raw boxes, and the transformations.
 *
 * A property is named by its item and its orvi_property_id, the 1-based
 * place in the item's list of properties. The getters read the context and
 * may run in several threads at once; adding a property changes it.
 * @{
 */

/**
 * Adds a property that the library stores as raw bytes to an item. Changes
 * the context.
 *
 * @param context The context.
 * @param itemId The item.
 * @param fourcc_type The box type; 'uuid' takes uuid_type.
 * @param uuid_type The 16-byte extended type of a 'uuid' box; else not
 *        read (may be NULL).
 * @param data The body of the box, copied; may be NULL when size is 0.
 * @param size The number of bytes.
 * @param is_essential 1: readers that do not know the property must not
 *        show the item.
 * @param out_propertyId Receives the property ID; may be NULL.
 * @return orvi_error_Ok; (orvi_error_Usage_error,
 *         orvi_suberror_Null_pointer_argument) for a NULL context or data,
 *         or a 'uuid' without its type; (orvi_error_Usage_error,
 *         orvi_suberror_Nonexisting_item_referenced) for an ID of no item.
 */
LIBORVI_API struct orvi_error orvi_item_add_raw_property(const orvi_context* context,
                                                         orvi_item_id itemId, uint32_t fourcc_type,
                                                         const uint8_t* uuid_type,
                                                         const uint8_t* data, size_t size,
                                                         int is_essential,
                                                         orvi_property_id* out_propertyId);

/**
 * Lists the properties of an item of a box type.
 *
 * @param context The context.
 * @param id The item.
 * @param type The box type, or 0 for all.
 * @param out_list Receives up to count property IDs; NULL: only count them.
 * @param count The room of the list.
 * @return The number written, or with a NULL list the number there is; 0
 *         for an ID of no item.
 */
LIBORVI_API int orvi_item_get_properties_of_type(const orvi_context* context, orvi_item_id id,
                                                 uint32_t type, orvi_property_id* out_list,
                                                 int count);
/**
 * @param context The context.
 * @param id The item.
 * @param property_id The property.
 * @return The box type of the property; 0 when the item has no such
 *         property.
 */
LIBORVI_API uint32_t orvi_item_get_property_type(const orvi_context* context, orvi_item_id id,
                                                 orvi_property_id property_id);
/**
 * The size of the body of a property the library holds as raw bytes (one it
 * does not interpret, or one added with orvi_item_add_raw_property()).
 *
 * @param context The context.
 * @param itemId The item.
 * @param propertyId The property.
 * @param out_size Receives the number of bytes.
 * @return orvi_error_Ok; (orvi_error_Usage_error,
 *         orvi_suberror_Null_pointer_argument) for a NULL argument;
 *         (orvi_error_Usage_error, orvi_suberror_Invalid_property) when the
 *         item has no such property or the library interprets it.
 */
LIBORVI_API struct orvi_error orvi_item_get_property_raw_size(const orvi_context* context,
                                                              orvi_item_id itemId,
                                                              orvi_property_id propertyId,
                                                              size_t* out_size);
/**
 * Copies the body of a property the library holds as raw bytes.
 *
 * @param context The context.
 * @param itemId The item.
 * @param propertyId The property.
 * @param out_data Receives orvi_item_get_property_raw_size() bytes.
 * @return The results of orvi_item_get_property_raw_size().
 */
LIBORVI_API struct orvi_error orvi_item_get_property_raw_data(const orvi_context* context,
                                                              orvi_item_id itemId,
                                                              orvi_property_id propertyId,
                                                              uint8_t* out_data);
/**
 * The extended type of a 'uuid' property.
 *
 * @param context The context.
 * @param itemId The item.
 * @param propertyId The property.
 * @param out_extended_type Receives 16 bytes.
 * @return orvi_error_Ok; (orvi_error_Usage_error,
 *         orvi_suberror_Null_pointer_argument) for a NULL argument;
 *         (orvi_error_Usage_error, orvi_suberror_Invalid_property) when the
 *         item has no such property or it is no 'uuid' box.
 */
LIBORVI_API struct orvi_error orvi_item_get_property_uuid_type(const orvi_context* context,
                                                               orvi_item_id itemId,
                                                               orvi_property_id propertyId,
                                                               uint8_t out_extended_type[16]);

/** Mode of the mirror property: vertical mirroring exchanges top and bottom,
 *  horizontal mirroring left and right. */
enum orvi_transform_mirror_direction {
  orvi_transform_mirror_direction_invalid = -1,   ///< not a mirror property
  orvi_transform_mirror_direction_vertical = 0,   ///< top and bottom exchanged
  orvi_transform_mirror_direction_horizontal = 1  ///< left and right exchanged
};

/**
 * Lists the transformation properties of an item (clean aperture, rotation,
 * mirror) in the order they apply.
 *
 * @param context The context.
 * @param id The item.
 * @param out_list Receives up to count property IDs; NULL: only count them.
 * @param count The room of the list.
 * @return The number written, or with a NULL list the number there is.
 */
LIBORVI_API int orvi_item_get_transformation_properties(const orvi_context* context,
                                                        orvi_item_id id, orvi_property_id* out_list,
                                                        int count);
/**
 * @param context The context.
 * @param itemId The item.
 * @param propertyId A mirror property of the item.
 * @return Its direction; orvi_transform_mirror_direction_invalid for a
 *         property that is no mirror.
 */
LIBORVI_API enum orvi_transform_mirror_direction orvi_item_get_property_transform_mirror(
    const orvi_context* context, orvi_item_id itemId, orvi_property_id propertyId);
/**
 * @param context The context.
 * @param itemId The item.
 * @param propertyId A rotation property of the item.
 * @return Its counter-clockwise rotation in degrees (0, 90, 180, 270); -1
 *         for a property that is no rotation.
 */
LIBORVI_API int orvi_item_get_property_transform_rotation_ccw(const orvi_context* context,
                                                              orvi_item_id itemId,
                                                              orvi_property_id propertyId);
/**
 * The borders a clean aperture property cuts off an image of a size. All 0
 * for a property that is no clean aperture or a size of 0 or less.
 *
 * @param context The context.
 * @param itemId The item.
 * @param propertyId A clean aperture property of the item.
 * @param image_width The width of the image the property applies to.
 * @param image_height The height of the image the property applies to.
 * @param left Receives the first column kept; may be NULL.
 * @param top Receives the first row kept; may be NULL.
 * @param right Receives the columns cut at the right; may be NULL.
 * @param bottom Receives the rows cut at the bottom; may be NULL.
 */
LIBORVI_API void orvi_item_get_property_transform_crop_borders(
    const orvi_context* context, orvi_item_id itemId, orvi_property_id propertyId, int image_width,
    int image_height, int* left, int* top, int* right, int* bottom);

/** @} */

// ---------------------------------------------------------------------------
// Uncompressed images ('unci' items, ISO/IEC 23001-17)

/**
 * @defgroup orvi_uncompressed Uncompressed images
 * @brief Values of the uncompressed ('unci') image format and the
 * parameters of tiled 'unci' images (orvi_uncompressed.h).
 * @{
 */

/** The component_type of a 'cmpd' component. From 0x8000 up: user-defined
 *  types. */
enum orvi_uncompressed_component_type {
  orvi_uncompressed_component_type_monochrome = 0,     ///< grey
  orvi_uncompressed_component_type_Y = 1,              ///< luma
  orvi_uncompressed_component_type_Cb = 2,             ///< blue difference
  orvi_uncompressed_component_type_Cr = 3,             ///< red difference
  orvi_uncompressed_component_type_red = 4,            ///< red
  orvi_uncompressed_component_type_green = 5,          ///< green
  orvi_uncompressed_component_type_blue = 6,           ///< blue
  orvi_uncompressed_component_type_alpha = 7,          ///< alpha
  orvi_uncompressed_component_type_depth = 8,          ///< depth
  orvi_uncompressed_component_type_disparity = 9,      ///< disparity
  orvi_uncompressed_component_type_palette = 10,       ///< palette index
  orvi_uncompressed_component_type_filter_array = 11,  ///< colour filter array sample
  orvi_uncompressed_component_type_padded = 12,        ///< padding, no data
  orvi_uncompressed_component_type_cyan = 13,          ///< cyan
  orvi_uncompressed_component_type_magenta = 14,       ///< magenta
  orvi_uncompressed_component_type_yellow = 15,        ///< yellow
  orvi_uncompressed_component_type_key_black = 16,     ///< key (black)
  orvi_uncompressed_component_type_max_valid =
      orvi_uncompressed_component_type_key_black  ///< the largest type that is not user-defined
};

/** The sampling_type of a 'uncC' box. */
enum orvi_uncompressed_sampling_mode {
  orvi_uncompressed_sampling_mode_no_subsampling = 0,  ///< every component at full size
  orvi_uncompressed_sampling_mode_422 = 1,             ///< 4:2:2
  orvi_uncompressed_sampling_mode_420 = 2,             ///< 4:2:0
  orvi_uncompressed_sampling_mode_411 = 3              ///< 4:1:1
};

/** The interleave_type of a 'uncC' box. */
enum orvi_uncompressed_interleave_mode {
  orvi_uncompressed_interleave_mode_component = 0,  ///< one plane after the other
  orvi_uncompressed_interleave_mode_pixel = 1,      ///< the components of a pixel together
  orvi_uncompressed_interleave_mode_mixed = 2,      ///< luma plane, then interleaved chroma
  orvi_uncompressed_interleave_mode_row = 3,        ///< one row of each component after the other
  orvi_uncompressed_interleave_mode_tile_component =
      4,                                         ///< each component of all tiles, then the next
  orvi_uncompressed_interleave_mode_multi_y = 5  ///< several luma samples with their chroma
};

/** The component_format of a 'uncC' component. */
enum orvi_uncompressed_component_format {
  orvi_uncompressed_component_format_unsigned = 0,  ///< unsigned integers
  orvi_uncompressed_component_format_float = 1,     ///< IEEE floating point
  orvi_uncompressed_component_format_complex = 2    ///< complex numbers of two floats
};

/** Size and storage of a (tiled) 'unci' image. image_width and image_height
 *  must be multiples of tile_width and tile_height. */
struct orvi_unci_image_parameters {
  /** The version of the record: 1 (orvi_unci_image_parameters_alloc()). */
  int version;

  // --- version 1

  /** The width of the image. */
  uint32_t image_width;
  /** The height of the image. */
  uint32_t image_height;

  /** The width of a tile. */
  uint32_t tile_width;
  /** The height of a tile. */
  uint32_t tile_height;

  /** How the tiles are stored: off, deflate, zlib or brotli. */
  // off, deflate, zlib or brotli
  enum orvi_metadata_compression compression;
};

/** @} */

#ifdef __cplusplus
}
#endif

#include "liborvi/orvi_derived.h"
#include "liborvi/orvi_metadata_properties.h"
#include "liborvi/orvi_plugin.h"
#include "liborvi/orvi_regions.h"
#include "liborvi/orvi_sequences.h"

#endif
