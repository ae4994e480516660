/*
 * liborvi: error codes and the error record of the public interface.
 */
#ifndef LIBORVI_ORVI_ERROR_H
#define LIBORVI_ORVI_ERROR_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__) || defined(__clang__)
// Defines how calls of the C interface report their outcome: a small record, returned by value,
// with a main code, a finer subcode and a message. Callers test the code first, since
// orvi_error_Ok alone marks success, and use the other two fields for detail. The C++ wrapper
// follows the same path, turning a record with any other code into a thrown Error that copies the
// text. With GCC and Clang the macro here keeps marked symbols exported even when the library is
// built with hidden visibility.
#define LIBORVI_API __attribute__((visibility("default")))
#else
#define LIBORVI_API
#endif

// Each value is written out, so inserting an enumerator does not shift the others, which compiled
// callers have built in.
enum orvi_error_code {
  orvi_error_Ok = 0,
  orvi_error_Input_does_not_exist = 1,
  orvi_error_Invalid_input = 2,
  orvi_error_Unsupported_filetype = 3,
  orvi_error_Unsupported_feature = 4,
  orvi_error_Usage_error = 5,
  orvi_error_Memory_allocation_error = 6,
  orvi_error_Decoder_plugin_error = 7,
  orvi_error_Encoder_plugin_error = 8,
  orvi_error_Encoding_error = 9,
  // Shares the value 10 with the alias at the end of the enum, so one switch cannot have a case
  // for both names.
  orvi_error_Color_profile_does_not_exist = 10,
  orvi_error_Plugin_loading_error = 11,
  orvi_error_Canceled = 12,
  orvi_error_End_of_sequence = 13,
  orvi_error_Resource_limit_exceeded = 14,
  orvi_error_Decoder_error = 15,

  // The image has no colour profile of the requested kind.
  orvi_error_No_color_profile = orvi_error_Color_profile_does_not_exist
};

// The subcode narrows down the main code, and the groups below name the main code they go with. Do
// not derive the group from the number alone: 3100 belongs to the encoder plugin although it lies
// between the Unsupported_feature values 3007 and 4000.
enum orvi_suberror_code {
  // Zero, and also the default subcode of the wrapper's Error; the wrapper pairs it with
  // Memory_allocation_error when there is no finer cause to give.
  orvi_suberror_Unspecified = 0,

  // Invalid_input
  orvi_suberror_End_of_data = 100,
  orvi_suberror_Invalid_box_size = 101,
  orvi_suberror_No_ftyp_box = 102,
  orvi_suberror_No_idat_box = 103,
  orvi_suberror_No_meta_box = 104,
  orvi_suberror_No_hdlr_box = 105,
  orvi_suberror_No_hvcC_box = 106,
  orvi_suberror_No_pitm_box = 107,
  orvi_suberror_No_ipco_box = 108,
  orvi_suberror_No_ipma_box = 109,
  orvi_suberror_No_iloc_box = 110,
  orvi_suberror_No_iinf_box = 111,
  orvi_suberror_No_iprp_box = 112,
  orvi_suberror_No_iref_box = 113,
  orvi_suberror_No_pict_handler = 114,
  orvi_suberror_Ipma_box_references_nonexisting_property = 115,
  orvi_suberror_No_properties_assigned_to_item = 116,
  orvi_suberror_No_item_data = 117,
  orvi_suberror_Invalid_grid_data = 118,
  orvi_suberror_Missing_grid_images = 119,
  orvi_suberror_Invalid_clean_aperture = 120,
  orvi_suberror_Invalid_overlay_data = 121,
  orvi_suberror_Overlay_image_outside_of_canvas = 122,
  orvi_suberror_Auxiliary_image_type_unspecified = 123,
  orvi_suberror_No_or_invalid_primary_item = 124,
  orvi_suberror_No_infe_box = 125,
  orvi_suberror_Unknown_color_profile_type = 126,
  orvi_suberror_Wrong_tile_image_chroma_format = 127,
  orvi_suberror_Invalid_fractional_number = 128,
  orvi_suberror_Invalid_image_size = 129,
  orvi_suberror_Invalid_pixi_box = 130,
  orvi_suberror_No_av1C_box = 131,
  orvi_suberror_Wrong_tile_image_pixel_depth = 132,
  orvi_suberror_Unknown_NCLX_color_primaries = 133,
  orvi_suberror_Unknown_NCLX_transfer_characteristics = 134,
  orvi_suberror_Unknown_NCLX_matrix_coefficients = 135,
  orvi_suberror_Invalid_region_data = 136,
  orvi_suberror_No_ispe_property = 137,
  orvi_suberror_Camera_intrinsic_matrix_undefined = 138,
  orvi_suberror_Camera_extrinsic_matrix_undefined = 139,
  orvi_suberror_Decompression_invalid_data = 140,
  orvi_suberror_Invalid_property_item = 141,
  orvi_suberror_Missing_item_data = 142,

  // Memory / resource limits
  orvi_suberror_Security_limit_exceeded = 1000,
  orvi_suberror_Compression_initialisation_error = 1001,

  // Usage_error
  orvi_suberror_Nonexisting_item_referenced = 2000,
  // Kept apart from Invalid_parameter_value, which covers arguments that are present but out of
  // range, such as a thumbnail box size of 0.
  orvi_suberror_Null_pointer_argument = 2001,
  orvi_suberror_Nonexisting_image_channel_referenced = 2002,
  orvi_suberror_Unsupported_plugin_version = 2003,
  orvi_suberror_Unsupported_writer_version = 2004,
  orvi_suberror_Unsupported_parameter = 2005,
  orvi_suberror_Invalid_parameter_value = 2006,
  orvi_suberror_Invalid_property = 2007,
  orvi_suberror_Item_reference_cycle = 2008,

  // Unsupported_feature
  orvi_suberror_Unsupported_codec = 3000,
  orvi_suberror_Unsupported_image_type = 3001,
  orvi_suberror_Unsupported_data_version = 3002,
  orvi_suberror_Unsupported_color_conversion = 3003,
  orvi_suberror_Unsupported_item_construction_method = 3004,
  orvi_suberror_Unsupported_header_compression_method = 3005,
  orvi_suberror_Unsupported_generic_compression_method = 3006,
  orvi_suberror_Unsupported_essential_property = 3007,
  // The numbering jumps from 3007 to 4000, yet the group stays the same.
  orvi_suberror_Unsupported_bit_depth = 4000,
  orvi_suberror_Unsupported_field_value = 4001,
  orvi_suberror_Unsupported_codec_configuration = 4002,
  orvi_suberror_Unsupported_profile = 4003,
  orvi_suberror_Unsupported_compression_type = 4004,

  // Encoder_plugin_error
  orvi_suberror_Unsupported_encoder_parameter = 3100,

  // Plugin_loading_error
  orvi_suberror_Plugin_loading_error = 6000,
  orvi_suberror_Plugin_is_not_loaded = 6001,
  orvi_suberror_Cannot_read_plugin_directory = 6002,
  orvi_suberror_No_matching_decoder_installed = 6003,

  // Decoding and colour conversion
  orvi_suberror_Color_conversion_failed = 7000,
  orvi_suberror_Decoder_returned_no_image = 7001
};

// The record does not own its message, so there is nothing to release. Copy the text if it has to
// outlive the context that may hold it.
struct orvi_error {
  // Decides between success and failure; the subcode is not consulted for that.
  enum orvi_error_code code;
  enum orvi_suberror_code subcode;
  // Static text, or text kept by the library context. May be NULL.
  const char* message;
};

// Lets C code leave out the struct keyword; C++ accepts this repeated name as well.
typedef struct orvi_error orvi_error;

// Ready-made records, only declared here and exported so that code outside the library can link to
// them. Being const, they are shared by all users and returned as copies.
LIBORVI_API extern const struct orvi_error orvi_error_ok;
// What the grid and thumbnail calls return once they are done, including when an image needs no
// thumbnail.
LIBORVI_API extern const struct orvi_error orvi_error_success;
LIBORVI_API extern const struct orvi_error orvi_error_unsupported_parameter;
LIBORVI_API extern const struct orvi_error orvi_error_invalid_parameter_value;

#ifdef __cplusplus
}
#endif

#endif
