/**
 * @file orvi_metadata_properties.h
 * @brief Metadata items (Exif, XMP) and the descriptive item properties.
 *
 * User descriptions, TAI clock information and timestamps, pixel aspect
 * ratio, HDR light levels, camera matrices and depth representation.
 * Included by orvi.h.
 *
 * Threads: the getters read the context and may run in several threads at
 * once; the adders and setters change the context (one thread at a time, no
 * reader meanwhile). Records handed out are the caller's.
 *
 * The adders of item properties share these errors: (orvi_error_Usage_error,
 * orvi_suberror_Null_pointer_argument) for a NULL context or record, and
 * (orvi_error_Usage_error, orvi_suberror_Nonexisting_item_referenced) for an
 * item ID of no item. Their out_propertyId receives the new property's ID
 * and may be NULL.
 */
#ifndef LIBORVI_ORVI_METADATA_PROPERTIES_H
#define LIBORVI_ORVI_METADATA_PROPERTIES_H

#include <stddef.h>
#include <stdint.h>

#include "liborvi/orvi.h"

#ifdef __cplusplus
extern "C" {
#endif

/**
 * @defgroup orvi_metadata Metadata and descriptive properties
 * @brief Exif and XMP blocks, user descriptions, TAI times, HDR levels,
 * camera matrices and depth representation.
 * @{
 */

// ---------------------------------------------------------------------------
// Metadata items

/**
 * Stores an Exif block (starting with its TIFF header) as an 'Exif' item of
 * the context (the first argument) that describes the image: a 4-byte
 * offset 0, then the block. Never compressed. Changes the context.
 *
 * @param image The image the block describes ('cdsc' reference), of the
 *        context.
 * @param data The bytes; copied. May be NULL when size is 0.
 * @param size The number of bytes.
 * @return orvi_error_Ok; (orvi_error_Usage_error,
 *         orvi_suberror_Null_pointer_argument) for a NULL context, image or
 *         data; (orvi_error_Usage_error,
 *         orvi_suberror_Invalid_parameter_value) for a negative size;
 *         (orvi_error_Usage_error, orvi_suberror_Nonexisting_item_referenced)
 *         for an image that is not in the file.
 */
LIBORVI_API struct orvi_error orvi_context_add_exif_metadata(struct orvi_context*,
                                                             const struct orvi_image_handle* image,
                                                             const void* data, int size);

/**
 * Stores an XMP packet as a 'mime' item of content type
 * "application/rdf+xml" of the context (the first argument) that describes
 * the image. With deflate, zlib or brotli the packet is stored compressed
 * and content_encoding names the method; auto stores it deflate-compressed.
 * Changes the context.
 *
 * @param image The image the block describes ('cdsc' reference), of the
 *        context.
 * @param data The bytes; copied. May be NULL when size is 0.
 * @param size The number of bytes.
 * @param compression How the packet is stored.
 * @return orvi_error_Ok; (orvi_error_Usage_error,
 *         orvi_suberror_Null_pointer_argument) for a NULL context, image or
 *         data; (orvi_error_Usage_error,
 *         orvi_suberror_Invalid_parameter_value) for a negative size;
 *         (orvi_error_Usage_error, orvi_suberror_Nonexisting_item_referenced)
 *         for an image that is not in the file;
 *         (orvi_error_Usage_error,
 *         orvi_suberror_Unsupported_generic_compression_method) for an
 *         unknown compression.
 */
LIBORVI_API struct orvi_error orvi_context_add_XMP_metadata2(
    struct orvi_context*, const struct orvi_image_handle* image, const void* data, int size,
    enum orvi_metadata_compression compression);

/**
 * orvi_context_add_XMP_metadata2() with compression off.
 *
 * @param image The image the block describes ('cdsc' reference), of the
 *        context.
 * @param data The bytes; copied. May be NULL when size is 0.
 * @param size The number of bytes.
 * @return orvi_error_Ok; (orvi_error_Usage_error,
 *         orvi_suberror_Null_pointer_argument) for a NULL context, image or
 *         data; (orvi_error_Usage_error,
 *         orvi_suberror_Invalid_parameter_value) for a negative size;
 *         (orvi_error_Usage_error, orvi_suberror_Nonexisting_item_referenced)
 *         for an image that is not in the file.
 */
LIBORVI_API struct orvi_error orvi_context_add_XMP_metadata(struct orvi_context*,
                                                            const struct orvi_image_handle* image,
                                                            const void* data, int size);

/**
 * Stores any metadata item that describes the image. Changes the context.
 *
 * @param ctx The context.
 * @param image The image the block describes ('cdsc' reference), of the
 *        context.
 * @param data The bytes; copied. May be NULL when size is 0.
 * @param size The number of bytes.
 * @param item_type The item type, four characters (e.g. "mime", "uri ").
 * @param content_type_or_uri The content type (for "mime") or the URI (for
 *        "uri "); may be NULL.
 * @param compression How the data is stored, as for
 *        orvi_context_add_XMP_metadata2().
 * @return orvi_error_Ok; (orvi_error_Usage_error,
 *         orvi_suberror_Null_pointer_argument) for a NULL context, image or
 *         data; (orvi_error_Usage_error,
 *         orvi_suberror_Invalid_parameter_value) for a negative size;
 *         (orvi_error_Usage_error, orvi_suberror_Nonexisting_item_referenced)
 *         for an image that is not in the file;
 *         (orvi_error_Usage_error, orvi_suberror_Invalid_parameter_value)
 *         for an item type of other than four characters;
 *         (orvi_error_Usage_error,
 *         orvi_suberror_Unsupported_generic_compression_method) for an
 *         unknown compression.
 */
LIBORVI_API struct orvi_error orvi_context_add_generic_metadata(
    struct orvi_context* ctx, const struct orvi_image_handle* image, const void* data, int size,
    const char* item_type, const char* content_type_or_uri,
    enum orvi_metadata_compression compression);

// ---------------------------------------------------------------------------
// User description ('udes')

/** A user description ('udes'): texts about an item in one language. */
struct orvi_property_user_description {
  /** The version of the record: 1. */
  int version;

  // --- version 1

  // Read records never hold null pointers; a writer's null is stored as an
  // empty string.
  /** The language, as an RFC 5646 tag ("en-GB"). */
  const char* lang;
  /** A name of the item. */
  const char* name;
  /** A description of the item. */
  const char* description;
  /** Tags, separated by commas. */
  const char* tags;
};

/**
 * Adds a user description property to an item. Changes the context.
 *
 * @param context The context.
 * @param itemId The item.
 * @param description The texts, copied; NULL texts are stored empty.
 * @param out_propertyId Receives the property ID; may be NULL.
 * @return orvi_error_Ok or an error shared by the property adders.
 */
LIBORVI_API struct orvi_error orvi_item_add_property_user_description(
    const struct orvi_context* context, orvi_item_id itemId,
    const struct orvi_property_user_description* description, orvi_property_id* out_propertyId);

/**
 * Reads a user description property of an item.
 *
 * @param context The context.
 * @param itemId The item.
 * @param propertyId The property (see orvi_item_get_properties_of_type()).
 * @param out Receives a new record, which the caller releases with
 *        orvi_property_user_description_release().
 * @return orvi_error_Ok; (orvi_error_Usage_error,
 *         orvi_suberror_Null_pointer_argument) for a NULL context or out;
 *         (orvi_error_Usage_error, orvi_suberror_Invalid_property) when the
 *         item has no such property or it is no 'udes';
 *         orvi_error_Memory_allocation_error.
 */
LIBORVI_API struct orvi_error orvi_item_get_property_user_description(
    const struct orvi_context* context, orvi_item_id itemId, orvi_property_id propertyId,
    struct orvi_property_user_description** out);

/** Frees a record (the argument) of
 *  orvi_item_get_property_user_description() and its texts; NULL is allowed. */
LIBORVI_API void orvi_property_user_description_release(struct orvi_property_user_description*);

// ---------------------------------------------------------------------------
// TAI clock information ('taic') and timestamps ('itai')

/** time_uncertainty of a clock whose uncertainty is not known. */
#define orvi_tai_clock_info_unknown_time_uncertainty UINT64_C(0xFFFFFFFFFFFFFFFF)
/** clock_drift_rate of a clock whose drift rate is not known. */
#define orvi_tai_clock_info_unknown_drift_rate INT32_C(0x7FFFFFFF)

/** How a TAI clock is set. */
enum orvi_tai_clock_type {
  /** Not known. */
  orvi_tai_clock_type_unknown = 0,
  /** The clock is not synchronised to a TAI source. */
  orvi_tai_clock_type_not_synchronized = 1,
  /** The clock is synchronised to a TAI source. */
  orvi_tai_clock_type_synchronized = 2
};

/** TAI clock information ('taic'): the clock that made the timestamps. */
struct orvi_tai_clock_info {
  /** The version of the record: 1. */
  uint8_t version;

  // --- version 1

  /** The uncertainty in nanoseconds;
   *  orvi_tai_clock_info_unknown_time_uncertainty: unknown. */
  uint64_t time_uncertainty;  // nanoseconds; all ones: unknown
  /** The resolution in nanoseconds. */
  uint32_t clock_resolution;  // nanoseconds
  /** The drift in picoseconds per second;
   *  orvi_tai_clock_info_unknown_drift_rate: unknown. */
  int32_t clock_drift_rate;  // picoseconds per second; 0x7FFFFFFF: unknown
  /** An orvi_tai_clock_type (two bits). */
  uint8_t clock_type;  // 2 bits: orvi_tai_clock_type
};

/** A TAI timestamp ('itai' property, or 'stai' for a sample). */
struct orvi_tai_timestamp_packet {
  /** The version of the record: 1. */
  uint8_t version;

  // --- version 1

  /** Nanoseconds since the TAI epoch. */
  uint64_t tai_timestamp;  // nanoseconds since the TAI epoch
  /** 1: the clock was synchronised when the stamp was taken. */
  uint8_t synchronization_state;
  /** 1: the stamp could not be taken correctly. */
  uint8_t timestamp_generation_failure;
  /** 1: the stamp was changed after it was taken. */
  uint8_t timestamp_is_modified;
};

/** A new clock record of version 1, with an unknown uncertainty and drift
 *  rate and zero in the other fields.
 *  @return The record, which the caller releases with
 *          orvi_tai_clock_info_release(); NULL when memory runs out. */
LIBORVI_API struct orvi_tai_clock_info* orvi_tai_clock_info_alloc(void);
/** Frees a clock record (the argument); NULL is allowed. */
LIBORVI_API void orvi_tai_clock_info_release(struct orvi_tai_clock_info*);
/** A new timestamp record of version 1, all fields zero.
 *  @return The record, which the caller releases with
 *          orvi_tai_timestamp_packet_release(); NULL when memory runs out. */
LIBORVI_API struct orvi_tai_timestamp_packet* orvi_tai_timestamp_packet_alloc(void);
/** Frees a timestamp record (the argument); NULL is allowed. */
LIBORVI_API void orvi_tai_timestamp_packet_release(struct orvi_tai_timestamp_packet*);

/**
 * Copies the fields that both records' versions hold; the destination keeps
 * its version. Does nothing when either is NULL.
 *
 * @param dst The record written.
 * @param src The record read.
 */
LIBORVI_API void orvi_tai_timestamp_packet_copy(struct orvi_tai_timestamp_packet* dst,
                                                const struct orvi_tai_timestamp_packet* src);

/**
 * Adds a TAI clock information property to an item. An item holds at most
 * one property of each kind: a second one is refused. Changes the context.
 *
 * @param ctx The context.
 * @param itemId The item.
 * @param clock The record, copied; of version 1.
 * @param out_propertyId Receives the property ID; may be NULL.
 * @return orvi_error_Ok; an error shared by the property adders;
 *         (orvi_error_Usage_error, orvi_suberror_Unsupported_data_version)
 *         for a record of another version; (orvi_error_Usage_error,
 *         orvi_suberror_Invalid_parameter_value) for a clock type above 3;
 *         (orvi_error_Usage_error, orvi_suberror_Invalid_property) when the
 *         item has one already.
 */
LIBORVI_API struct orvi_error orvi_item_set_property_tai_clock_info(
    struct orvi_context* ctx, orvi_item_id itemId, const struct orvi_tai_clock_info* clock,
    orvi_property_id* out_propertyId);
/**
 * Adds a TAI timestamp property to an item; at most one an item. Changes
 * the context.
 *
 * @param ctx The context.
 * @param itemId The item.
 * @param stamp The record, copied; of version 1.
 * @param out_propertyId Receives the property ID; may be NULL.
 * @return orvi_error_Ok; an error shared by the property adders;
 *         (orvi_error_Usage_error, orvi_suberror_Unsupported_data_version)
 *         for a record of another version; (orvi_error_Usage_error,
 *         orvi_suberror_Invalid_property) when the item has one already.
 */
LIBORVI_API struct orvi_error orvi_item_set_property_tai_timestamp(
    struct orvi_context* ctx, orvi_item_id itemId, const struct orvi_tai_timestamp_packet* stamp,
    orvi_property_id* out_propertyId);

/**
 * Reads the TAI clock information property of an item.
 *
 * @param ctx The context.
 * @param itemId The item.
 * @param out Receives a new record (released by the caller with
 *        orvi_tai_clock_info_release()), or NULL when the item has none.
 * @return orvi_error_Ok (also when the item has none);
 *         (orvi_error_Usage_error, orvi_suberror_Null_pointer_argument) for
 *         a NULL argument; (orvi_error_Usage_error,
 *         orvi_suberror_Nonexisting_item_referenced) for an ID of no item;
 *         orvi_error_Memory_allocation_error.
 */
LIBORVI_API struct orvi_error orvi_item_get_property_tai_clock_info(
    const struct orvi_context* ctx, orvi_item_id itemId, struct orvi_tai_clock_info** out);
/**
 * Reads the TAI timestamp property of an item.
 *
 * @param ctx The context.
 * @param itemId The item.
 * @param out Receives a new record (released by the caller with
 *        orvi_tai_timestamp_packet_release()), or NULL when the item has
 *        none.
 * @return The results of orvi_item_get_property_tai_clock_info().
 */
LIBORVI_API struct orvi_error orvi_item_get_property_tai_timestamp(
    const struct orvi_context* ctx, orvi_item_id itemId, struct orvi_tai_timestamp_packet** out);

/**
 * The TAI timestamp of the item or the sample the image was decoded from.
 *
 * @param image The image.
 * @param out Receives a new record (released by the caller with
 *        orvi_tai_timestamp_packet_release()), or NULL when it has none.
 * @return orvi_error_Ok (also when it has none); (orvi_error_Usage_error,
 *         orvi_suberror_Null_pointer_argument) for a NULL argument;
 *         orvi_error_Memory_allocation_error.
 */
LIBORVI_API struct orvi_error orvi_image_get_tai_timestamp(const struct orvi_image* image,
                                                           struct orvi_tai_timestamp_packet** out);
/**
 * Sets the timestamp stored with the image when it is encoded (as an 'itai'
 * property, or as 'stai' for a frame of a track).
 *
 * @param image The image.
 * @param stamp The record, copied; NULL removes it.
 * @return orvi_error_Ok; (orvi_error_Usage_error,
 *         orvi_suberror_Null_pointer_argument) for a NULL image;
 *         (orvi_error_Usage_error, orvi_suberror_Unsupported_data_version)
 *         for a record of another version.
 */
LIBORVI_API struct orvi_error orvi_image_set_tai_timestamp(
    struct orvi_image* image, const struct orvi_tai_timestamp_packet* stamp);

// ---------------------------------------------------------------------------
// Pixel aspect ratio ('pasp'), content light level ('clli'), mastering
// display colour volume ('mdcv')

/** The content light level ('clli') of HDR content, in cd/m2. */
struct orvi_content_light_level {
  /** The largest light level of any pixel. */
  uint16_t max_content_light_level;
  /** The largest average light level of a picture. */
  uint16_t max_pic_average_light_level;
};

/** The colour volume of the mastering display ('mdcv'), as stored:
 *  chromaticities in steps of 0.00002, luminances in steps of 0.0001 cd/m2.
 *  orvi_mastering_display_colour_volume_decode() gives the values. */
struct orvi_mastering_display_colour_volume {
  /** x of the three primaries. */
  uint16_t display_primaries_x[3];
  /** y of the three primaries. */
  uint16_t display_primaries_y[3];
  /** x of the white point. */
  uint16_t white_point_x;
  /** y of the white point. */
  uint16_t white_point_y;
  /** The largest luminance. */
  uint32_t max_display_mastering_luminance;
  /** The smallest luminance. */
  uint32_t min_display_mastering_luminance;
};

/** The values of an orvi_mastering_display_colour_volume: chromaticities
 *  and luminances in cd/m2. */
struct orvi_decoded_mastering_display_colour_volume {
  /** x of the three primaries. */
  float display_primaries_x[3];
  /** y of the three primaries. */
  float display_primaries_y[3];
  /** x of the white point. */
  float white_point_x;
  /** y of the white point. */
  float white_point_y;
  /** The largest luminance in cd/m2. */
  double max_display_mastering_luminance;
  /** The smallest luminance in cd/m2. */
  double min_display_mastering_luminance;
};

/**
 * The pixel aspect ratio ('pasp') of the image (the first argument).
 *
 * @param aspect_h Receives the horizontal spacing; may be NULL.
 * @param aspect_v Receives the vertical spacing; may be NULL.
 * @return 1 when the image has the property; else 0 (also for NULL).
 */
LIBORVI_API int orvi_image_handle_get_pixel_aspect_ratio(const struct orvi_image_handle*,
                                                         uint32_t* aspect_h, uint32_t* aspect_v);
/**
 * The content light level of the image (the first argument).
 *
 * @param out Receives the record; may be NULL.
 * @return 1 when the image has the property; else 0 (also for NULL).
 */
LIBORVI_API int orvi_image_handle_get_content_light_level(const struct orvi_image_handle*,
                                                          struct orvi_content_light_level* out);
/**
 * The mastering display colour volume of the image (the first argument).
 *
 * @param out Receives the record as stored; may be NULL.
 * @return 1 when the image has the property; else 0 (also for NULL).
 */
LIBORVI_API int orvi_image_handle_get_mastering_display_colour_volume(
    const struct orvi_image_handle*, struct orvi_mastering_display_colour_volume* out);

/**
 * Turns the stored steps of a colour volume into its values.
 *
 * @param in The record as stored.
 * @param out Receives the values.
 * @return orvi_error_Ok; (orvi_error_Usage_error,
 *         orvi_suberror_Null_pointer_argument) for a NULL argument;
 *         (orvi_error_Invalid_input, orvi_suberror_Unsupported_field_value)
 *         for chromaticities outside 0..50000.
 */
LIBORVI_API struct orvi_error orvi_mastering_display_colour_volume_decode(
    const struct orvi_mastering_display_colour_volume* in,
    struct orvi_decoded_mastering_display_colour_volume* out);

/**
 * Adds a pixel aspect ratio property to an item. Changes the context.
 *
 * @param ctx The context.
 * @param itemId The item.
 * @param aspect_h The horizontal spacing, above 0.
 * @param aspect_v The vertical spacing, above 0.
 * @param out_propertyId Receives the property ID; may be NULL.
 * @return orvi_error_Ok; an error shared by the property adders;
 *         (orvi_error_Usage_error, orvi_suberror_Invalid_parameter_value)
 *         for a spacing of 0.
 */
LIBORVI_API struct orvi_error orvi_item_add_property_pixel_aspect_ratio(
    struct orvi_context* ctx, orvi_item_id itemId, uint32_t aspect_h, uint32_t aspect_v,
    orvi_property_id* out_propertyId);
/**
 * Adds a content light level property to an item. Changes the context.
 *
 * @param ctx The context.
 * @param itemId The item.
 * @param clli The levels, copied.
 * @param out_propertyId Receives the property ID; may be NULL.
 * @return orvi_error_Ok or an error shared by the property adders.
 */
LIBORVI_API struct orvi_error orvi_item_add_property_content_light_level(
    struct orvi_context* ctx, orvi_item_id itemId, const struct orvi_content_light_level* clli,
    orvi_property_id* out_propertyId);
/**
 * Adds a mastering display colour volume property to an item. Changes the
 * context.
 *
 * @param ctx The context.
 * @param itemId The item.
 * @param mdcv The volume as stored, copied.
 * @param out_propertyId Receives the property ID; may be NULL.
 * @return orvi_error_Ok or an error shared by the property adders.
 */
LIBORVI_API struct orvi_error orvi_item_add_property_mastering_display_colour_volume(
    struct orvi_context* ctx, orvi_item_id itemId,
    const struct orvi_mastering_display_colour_volume* mdcv, orvi_property_id* out_propertyId);

// ---------------------------------------------------------------------------
// Camera intrinsic ('cmin') and extrinsic ('cmex') matrices

/** A camera intrinsic matrix ('cmin'), in pixels of the image (the property
 *  stores it relative to the image size). */
struct orvi_camera_intrinsic_matrix {
  /** The focal length along x. */
  double focal_length_x;
  /** The focal length along y. */
  double focal_length_y;
  /** x of the principal point. */
  double principal_point_x;
  /** y of the principal point. */
  double principal_point_y;
  /** The skew. */
  double skew;
};

/** A camera extrinsic matrix ('cmex'): the camera's position and rotation
 *  (opaque). */
struct orvi_camera_extrinsic_matrix;

/** Whether the image (the argument) has a camera intrinsic matrix.
 *  @return 1 or 0 (also for NULL). */
LIBORVI_API int orvi_image_handle_has_camera_intrinsic_matrix(const struct orvi_image_handle*);
/**
 * The camera intrinsic matrix of the image (the first argument).
 *
 * @param out Receives the matrix.
 * @return orvi_error_Ok; (orvi_error_Usage_error,
 *         orvi_suberror_Null_pointer_argument) for a NULL argument;
 *         (orvi_error_Usage_error,
 *         orvi_suberror_Camera_intrinsic_matrix_undefined) when the image has
 *         none.
 */
LIBORVI_API struct orvi_error orvi_image_handle_get_camera_intrinsic_matrix(
    const struct orvi_image_handle*, struct orvi_camera_intrinsic_matrix* out);

/** Whether the image (the argument) has a camera extrinsic matrix.
 *  @return 1 or 0 (also for NULL). */
LIBORVI_API int orvi_image_handle_has_camera_extrinsic_matrix(const struct orvi_image_handle*);
/**
 * The camera extrinsic matrix of the image (the first argument).
 *
 * @param out Receives a new object, which the caller releases with
 *        orvi_camera_extrinsic_matrix_release().
 * @return orvi_error_Ok; (orvi_error_Usage_error,
 *         orvi_suberror_Null_pointer_argument) for a NULL argument;
 *         (orvi_error_Usage_error,
 *         orvi_suberror_Camera_extrinsic_matrix_undefined) when the image has
 *         none; orvi_error_Memory_allocation_error.
 */
LIBORVI_API struct orvi_error orvi_image_handle_get_camera_extrinsic_matrix(
    const struct orvi_image_handle*, struct orvi_camera_extrinsic_matrix** out);
/** Frees an extrinsic matrix object (the argument); NULL is allowed. */
LIBORVI_API void orvi_camera_extrinsic_matrix_release(struct orvi_camera_extrinsic_matrix*);
/**
 * The rotation of the camera (the first argument). The identity when the
 * property holds no rotation.
 *
 * @param out_matrix_row_major Receives nine values, row by row.
 * @return orvi_error_Ok; (orvi_error_Usage_error,
 *         orvi_suberror_Null_pointer_argument) for a NULL argument.
 */
LIBORVI_API struct orvi_error orvi_camera_extrinsic_matrix_get_rotation_matrix(
    const struct orvi_camera_extrinsic_matrix*, double* out_matrix_row_major);
/**
 * The position of the camera (the first argument) in micrometres; 0 for an
 * axis that is not stored.
 *
 * @param x Receives x; may be NULL.
 * @param y Receives y; may be NULL.
 * @param z Receives z; may be NULL.
 * @return orvi_error_Ok; (orvi_error_Usage_error,
 *         orvi_suberror_Null_pointer_argument) for a NULL matrix.
 */
LIBORVI_API struct orvi_error orvi_camera_extrinsic_matrix_get_position(
    const struct orvi_camera_extrinsic_matrix*, int32_t* x, int32_t* y, int32_t* z);

/**
 * Adds a camera intrinsic matrix property to an item. Changes the context.
 *
 * @param ctx The context.
 * @param itemId The item.
 * @param m The matrix in pixels of an image of the given size.
 * @param image_width The width the matrix refers to, above 0.
 * @param image_height The height the matrix refers to, above 0.
 * @param out_propertyId Receives the property ID; may be NULL.
 * @return orvi_error_Ok; an error shared by the property adders;
 *         (orvi_error_Usage_error, orvi_suberror_Invalid_parameter_value)
 *         for a size of 0.
 */
LIBORVI_API struct orvi_error orvi_item_add_property_camera_intrinsic_matrix(
    struct orvi_context* ctx, orvi_item_id itemId, const struct orvi_camera_intrinsic_matrix* m,
    uint32_t image_width, uint32_t image_height, orvi_property_id* out_propertyId);

/**
 * Adds a camera extrinsic matrix property with a rotation as a unit
 * quaternion (x, y, z; w >= 0 implied). Changes the context.
 *
 * @param ctx The context.
 * @param itemId The item.
 * @param quat_x x of the quaternion.
 * @param quat_y y of the quaternion.
 * @param quat_z z of the quaternion.
 * @param out_propertyId Receives the property ID; may be NULL.
 * @return orvi_error_Ok; an error shared by the property adders;
 *         (orvi_error_Usage_error, orvi_suberror_Invalid_parameter_value)
 *         when the vector part is longer than 1.
 */
LIBORVI_API struct orvi_error orvi_item_add_property_camera_extrinsic_quaternion(
    struct orvi_context* ctx, orvi_item_id itemId, double quat_x, double quat_y, double quat_z,
    orvi_property_id* out_propertyId);
/**
 * Adds a camera extrinsic matrix property with a rotation as Euler angles
 * in degrees (yaw about z, pitch about y, roll about x, applied as
 * Rz * Ry * Rx). Changes the context.
 *
 * @param ctx The context.
 * @param itemId The item.
 * @param yaw The yaw, -180 to 180.
 * @param pitch The pitch, -180 to 180.
 * @param roll The roll, -180 to 180.
 * @param out_propertyId Receives the property ID; may be NULL.
 * @return orvi_error_Ok; an error shared by the property adders;
 *         (orvi_error_Usage_error, orvi_suberror_Invalid_parameter_value)
 *         for an angle outside -180 to 180.
 */
LIBORVI_API struct orvi_error orvi_item_add_property_camera_extrinsic_euler(
    struct orvi_context* ctx, orvi_item_id itemId, double yaw, double pitch, double roll,
    orvi_property_id* out_propertyId);

// ---------------------------------------------------------------------------
// Depth representation of depth images

/** How the samples of a depth image map to depth. */
enum orvi_depth_representation_type {
  /** Uniformly quantised 1/Z. */
  orvi_depth_representation_type_uniform_inverse_Z = 0,
  /** Uniformly quantised disparity. */
  orvi_depth_representation_type_uniform_disparity = 1,
  /** Uniformly quantised Z. */
  orvi_depth_representation_type_uniform_Z = 2,
  /** Disparity quantised by a nonlinear model. */
  orvi_depth_representation_type_nonuniform_disparity = 3
};

/** The depth representation information of a depth image (from the depth
 *  representation SEI of its HEVC configuration). */
struct orvi_depth_representation_info {
  /** The version of the record: 1. */
  uint8_t version;

  // --- version 1

  /** 1: z_near holds a value. */
  uint8_t has_z_near;
  /** 1: z_far holds a value. */
  uint8_t has_z_far;
  /** 1: d_min holds a value. */
  uint8_t has_d_min;
  /** 1: d_max holds a value. */
  uint8_t has_d_max;

  /** The nearest depth. */
  double z_near;
  /** The farthest depth. */
  double z_far;
  /** The smallest disparity. */
  double d_min;
  /** The largest disparity. */
  double d_max;

  /** How the samples map to depth. */
  enum orvi_depth_representation_type depth_representation_type;
  /** The view the disparities refer to. */
  uint32_t disparity_reference_view;

  /** The bytes of depth_nonlinear_representation_model. */
  uint32_t depth_nonlinear_representation_model_size;
  /** The nonlinear model, owned by the record. */
  uint8_t* depth_nonlinear_representation_model;
};

/**
 * The depth representation information of a depth image.
 *
 * @param handle The image or the depth image itself.
 * @param depth_image_id The ID of the depth image.
 * @param out Receives a new record (freed with
 *        orvi_depth_representation_info_free()) when there is one; else
 *        NULL.
 * @return 1 when the depth item carries the information, else 0.
 */
LIBORVI_API int orvi_image_handle_get_depth_image_representation_info(
    const struct orvi_image_handle* handle, orvi_item_id depth_image_id,
    const struct orvi_depth_representation_info** out);
/** Frees a record (the argument) of
 *  orvi_image_handle_get_depth_image_representation_info(); NULL is
 *  allowed. */
LIBORVI_API void orvi_depth_representation_info_free(const struct orvi_depth_representation_info*);

/** @} */

#ifdef __cplusplus
}
#endif

#endif
