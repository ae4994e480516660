/**
 * @file orvi_error.h
 * @brief Error codes and the error record of the public interface.
 *
 * Every call that can fail returns a struct orvi_error by value. Its @c code
 * tells the kind of failure, its @c subcode the detail, and @c message a text
 * for people. A call never throws and never aborts the process on bad input:
 * hostile or broken files give an error record.
 */
#ifndef LIBORVI_ORVI_ERROR_H
#define LIBORVI_ORVI_ERROR_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/**
 * @defgroup orvi_errors Errors
 * @brief The error record, its codes and subcodes.
 * @{
 */

#if defined(__GNUC__) || defined(__clang__)
/** Marks a call or object that the library exports. */
#define LIBORVI_API __attribute__((visibility("default")))
#else
#define LIBORVI_API
#endif

/** The kind of a failure: the @c code of struct orvi_error. */
enum orvi_error_code {
  /** Success. */
  orvi_error_Ok = 0,
  /** A file or an item that was asked for is not there. */
  orvi_error_Input_does_not_exist = 1,
  /** The file or the data is broken, truncated or not well formed. */
  orvi_error_Invalid_input = 2,
  /** The data is not a file of the HEIF family that the library reads. */
  orvi_error_Unsupported_filetype = 3,
  /** The file is valid but uses something the library does not implement. */
  orvi_error_Unsupported_feature = 4,
  /** The call was used wrongly: a NULL argument, an unknown ID, a value out
   *  of range, a call at the wrong time. */
  orvi_error_Usage_error = 5,
  /** Memory could not be allocated. */
  orvi_error_Memory_allocation_error = 6,
  /** A decoder plug-in failed or gave an unusable result. */
  orvi_error_Decoder_plugin_error = 7,
  /** An encoder plug-in failed. */
  orvi_error_Encoder_plugin_error = 8,
  /** The image could not be encoded or written. */
  orvi_error_Encoding_error = 9,
  /** The image has no colour profile of the requested kind. */
  orvi_error_Color_profile_does_not_exist = 10,
  /** A plug-in library could not be found, opened or accepted. */
  orvi_error_Plugin_loading_error = 11,
  /** The caller stopped the operation. */
  orvi_error_Canceled = 12,
  /** A track has given its last sample or frame; not a failure of the file. */
  orvi_error_End_of_sequence = 13,
  /** The data exceeds a security limit (see struct orvi_security_limits). */
  orvi_error_Resource_limit_exceeded = 14,
  /** The decoding of coded or uncompressed data failed. */
  orvi_error_Decoder_error = 15,

  /** The image has no colour profile of the requested kind (another name of
   *  orvi_error_Color_profile_does_not_exist). */
  orvi_error_No_color_profile = orvi_error_Color_profile_does_not_exist
};

/** The detail of a failure: the @c subcode of struct orvi_error. The groups
 *  below name the codes each subcode usually comes with; a subcode is not
 *  bound to one code. */
enum orvi_suberror_code {
  /** No detail. */
  orvi_suberror_Unspecified = 0,

  // Invalid_input

  /** The data ends before a box or a field does. */
  orvi_suberror_End_of_data = 100,
  /** A box claims a size that does not fit its header or its parent. */
  orvi_suberror_Invalid_box_size = 101,
  /** The file has no 'ftyp' box. */
  orvi_suberror_No_ftyp_box = 102,
  /** An item is stored in an 'idat' box that is not there. */
  orvi_suberror_No_idat_box = 103,
  /** The file has no 'meta' box. */
  orvi_suberror_No_meta_box = 104,
  /** The 'meta' box has no 'hdlr' box. */
  orvi_suberror_No_hdlr_box = 105,
  /** An HEVC item has no 'hvcC' configuration. */
  orvi_suberror_No_hvcC_box = 106,
  /** The 'meta' box has no 'pitm' box (no primary item). */
  orvi_suberror_No_pitm_box = 107,
  /** The 'iprp' box has no 'ipco' box. */
  orvi_suberror_No_ipco_box = 108,
  /** The 'iprp' box has no 'ipma' box. */
  orvi_suberror_No_ipma_box = 109,
  /** The 'meta' box has no 'iloc' box. */
  orvi_suberror_No_iloc_box = 110,
  /** The 'meta' box has no 'iinf' box. */
  orvi_suberror_No_iinf_box = 111,
  /** The 'meta' box has no 'iprp' box. */
  orvi_suberror_No_iprp_box = 112,
  /** A needed 'iref' box is missing. */
  orvi_suberror_No_iref_box = 113,
  /** The handler of the 'meta' box is not 'pict'. */
  orvi_suberror_No_pict_handler = 114,
  /** 'ipma' names a property index that 'ipco' does not hold. */
  orvi_suberror_Ipma_box_references_nonexisting_property = 115,
  /** An item has no properties, or lacks one it needs. */
  orvi_suberror_No_properties_assigned_to_item = 116,
  /** An item has no data. */
  orvi_suberror_No_item_data = 117,
  /** The data of a 'grid' item is broken. */
  orvi_suberror_Invalid_grid_data = 118,
  /** A 'grid' item lacks tiles. */
  orvi_suberror_Missing_grid_images = 119,
  /** The clean aperture ('clap') does not fit the image. */
  orvi_suberror_Invalid_clean_aperture = 120,
  /** The data of an 'iovl' (overlay) item is broken. */
  orvi_suberror_Invalid_overlay_data = 121,
  /** An overlay's image lies outside its canvas. */
  orvi_suberror_Overlay_image_outside_of_canvas = 122,
  /** An auxiliary image has no 'auxC' type. */
  orvi_suberror_Auxiliary_image_type_unspecified = 123,
  /** The primary item is missing, or is not an image that can be shown. */
  orvi_suberror_No_or_invalid_primary_item = 124,
  /** An item has no 'infe' entry. */
  orvi_suberror_No_infe_box = 125,
  /** A colour profile is of a type the library does not know. */
  orvi_suberror_Unknown_color_profile_type = 126,
  /** The tiles of a grid differ in their chroma format. */
  orvi_suberror_Wrong_tile_image_chroma_format = 127,
  /** A fraction has a zero denominator or does not fit. */
  orvi_suberror_Invalid_fractional_number = 128,
  /** An image size is zero, too large or inconsistent. */
  orvi_suberror_Invalid_image_size = 129,
  /** The 'pixi' property is broken. */
  orvi_suberror_Invalid_pixi_box = 130,
  /** An AV1 item has no 'av1C' configuration. */
  orvi_suberror_No_av1C_box = 131,
  /** The tiles of a grid differ in their bit depth. */
  orvi_suberror_Wrong_tile_image_pixel_depth = 132,
  /** The colour primaries of an nclx profile are not known. */
  orvi_suberror_Unknown_NCLX_color_primaries = 133,
  /** The transfer characteristics of an nclx profile are not known. */
  orvi_suberror_Unknown_NCLX_transfer_characteristics = 134,
  /** The matrix coefficients of an nclx profile are not known. */
  orvi_suberror_Unknown_NCLX_matrix_coefficients = 135,
  /** The data of a region item ('rgan') is broken. */
  orvi_suberror_Invalid_region_data = 136,
  /** An image item has no 'ispe' (image size) property. */
  orvi_suberror_No_ispe_property = 137,
  /** The image has no camera intrinsic matrix. */
  orvi_suberror_Camera_intrinsic_matrix_undefined = 138,
  /** The image has no camera extrinsic matrix. */
  orvi_suberror_Camera_extrinsic_matrix_undefined = 139,
  /** Compressed data does not decompress. */
  orvi_suberror_Decompression_invalid_data = 140,
  /** A property is broken or does not belong to the item. */
  orvi_suberror_Invalid_property_item = 141,
  /** Data of an item lies outside the file or its extents. */
  orvi_suberror_Missing_item_data = 142,

  // Memory / resource limits

  /** A size, a count or a nesting depth exceeds a security limit. */
  orvi_suberror_Security_limit_exceeded = 1000,
  /** A compression library could not be set up. */
  orvi_suberror_Compression_initialisation_error = 1001,

  // Usage_error

  /** An item ID names no item of the context, or an item of another kind. */
  orvi_suberror_Nonexisting_item_referenced = 2000,
  /** A pointer argument that must not be NULL is NULL. */
  orvi_suberror_Null_pointer_argument = 2001,
  /** The image has no plane of the channel named. */
  orvi_suberror_Nonexisting_image_channel_referenced = 2002,
  /** A plug-in record has a version the library does not take. */
  orvi_suberror_Unsupported_plugin_version = 2003,
  /** The writer record has a version the library does not take. */
  orvi_suberror_Unsupported_writer_version = 2004,
  /** An encoder has no parameter of that name. */
  orvi_suberror_Unsupported_parameter = 2005,
  /** A value is out of range or not one of the valid values. */
  orvi_suberror_Invalid_parameter_value = 2006,
  /** A property is not of the kind the call reads. */
  orvi_suberror_Invalid_property = 2007,
  /** Item references form a cycle. */
  orvi_suberror_Item_reference_cycle = 2008,

  // Unsupported_feature

  /** No codec of the library handles the compression format. */
  orvi_suberror_Unsupported_codec = 3000,
  /** The item type is not one the library reads. */
  orvi_suberror_Unsupported_image_type = 3001,
  /** A box or record has a version the library does not know. */
  orvi_suberror_Unsupported_data_version = 3002,
  /** The library cannot convert between the two pixel formats. */
  orvi_suberror_Unsupported_color_conversion = 3003,
  /** An item is stored with a construction method the library does not
   *  implement. */
  orvi_suberror_Unsupported_item_construction_method = 3004,
  /** A header compression method is not implemented. */
  orvi_suberror_Unsupported_header_compression_method = 3005,
  /** A generic compression method is not implemented. */
  orvi_suberror_Unsupported_generic_compression_method = 3006,
  /** An item has an essential property that the library does not know. */
  orvi_suberror_Unsupported_essential_property = 3007,
  /** The bit depth is not one the codec or the call handles. */
  orvi_suberror_Unsupported_bit_depth = 4000,
  /** A field holds a value the library does not handle. */
  orvi_suberror_Unsupported_field_value = 4001,
  /** A codec configuration the library does not handle. */
  orvi_suberror_Unsupported_codec_configuration = 4002,
  /** A profile the library does not handle. */
  orvi_suberror_Unsupported_profile = 4003,
  /** A compression type the library does not handle. */
  orvi_suberror_Unsupported_compression_type = 4004,

  // Encoder_plugin_error

  /** The encoder refuses the parameter. */
  orvi_suberror_Unsupported_encoder_parameter = 3100,

  // Plugin_loading_error

  /** A plug-in library could not be opened or has no valid record. */
  orvi_suberror_Plugin_loading_error = 6000,
  /** The plug-in is not loaded. */
  orvi_suberror_Plugin_is_not_loaded = 6001,
  /** The plug-in directory cannot be read. */
  orvi_suberror_Cannot_read_plugin_directory = 6002,
  /** No decoder for the compression format is installed. */
  orvi_suberror_No_matching_decoder_installed = 6003,

  // Decoding and colour conversion

  /** The conversion of the decoded image to the requested form failed. */
  orvi_suberror_Color_conversion_failed = 7000,
  /** The decoder gave no image for the data. */
  orvi_suberror_Decoder_returned_no_image = 7001
};

/** The result of a call that can fail. */
struct orvi_error {
  /** The kind of failure; orvi_error_Ok for success. */
  enum orvi_error_code code;
  /** The detail, or orvi_suberror_Unspecified. */
  enum orvi_suberror_code subcode;
  /** A text for people. May be NULL. Never freed by the caller: the text is
   *  static, or kept by the context the call worked on, and then stays valid
   *  until orvi_context_free of that context (from whichever thread). */
  const char* message;
};

/** The error record. */
typedef struct orvi_error orvi_error;

/** Success: orvi_error_Ok, no subcode, the message "Success". */
LIBORVI_API extern const struct orvi_error orvi_error_ok;
/** The same as orvi_error_ok. */
LIBORVI_API extern const struct orvi_error orvi_error_success;
/** (orvi_error_Usage_error, orvi_suberror_Unsupported_parameter): the record
 *  an encoder plug-in returns for a parameter name it does not know. */
LIBORVI_API extern const struct orvi_error orvi_error_unsupported_parameter;
/** (orvi_error_Usage_error, orvi_suberror_Invalid_parameter_value): the
 *  record an encoder plug-in returns for a value it refuses. */
LIBORVI_API extern const struct orvi_error orvi_error_invalid_parameter_value;

/** @} */

#ifdef __cplusplus
}
#endif

#endif
