/*
 * liborvi: metadata items (Exif, XMP) and the descriptive item properties:
 * user descriptions, TAI clock information and timestamps, pixel aspect
 * ratio, HDR light levels, camera matrices and depth representation.
 *
 * Included by orvi.h.
 */
#ifndef LIBORVI_ORVI_METADATA_PROPERTIES_H
#define LIBORVI_ORVI_METADATA_PROPERTIES_H

#include <stddef.h>
#include <stdint.h>

#include "liborvi/orvi.h"

#ifdef __cplusplus
extern "C" {
#endif

// ---------------------------------------------------------------------------
// Metadata items

// Stores an EXIF block (starting with its TIFF header) as an 'Exif' item that
// describes the image: a 4-byte offset 0, then the block. Never compressed.
LIBORVI_API struct orvi_error orvi_context_add_exif_metadata(struct orvi_context*,
                                                             const struct orvi_image_handle* image,
                                                             const void* data, int size);

// Stores an XMP packet as a 'mime' item of content type
// "application/rdf+xml" that describes the image. With deflate, zlib or
// brotli the packet is stored compressed and content_encoding names the
// method; auto stores it deflate-compressed.
LIBORVI_API struct orvi_error orvi_context_add_XMP_metadata2(
    struct orvi_context*, const struct orvi_image_handle* image, const void* data, int size,
    enum orvi_metadata_compression compression);

// Same with compression off.
LIBORVI_API struct orvi_error orvi_context_add_XMP_metadata(struct orvi_context*,
                                                            const struct orvi_image_handle* image,
                                                            const void* data, int size);

// Any metadata item: item type (e.g. "mime", "uri "), content type (for
// "mime") or URI (for "uri "), and an optional compression.
LIBORVI_API struct orvi_error orvi_context_add_generic_metadata(
    struct orvi_context* ctx, const struct orvi_image_handle* image, const void* data, int size,
    const char* item_type, const char* content_type_or_uri,
    enum orvi_metadata_compression compression);

// ---------------------------------------------------------------------------
// User description ('udes')

struct orvi_property_user_description {
  int version;

  // --- version 1

  // Read records never hold null pointers; a writer's null is stored as an
  // empty string.
  const char* lang;
  const char* name;
  const char* description;
  const char* tags;
};

LIBORVI_API struct orvi_error orvi_item_add_property_user_description(
    const struct orvi_context* context, orvi_item_id itemId,
    const struct orvi_property_user_description* description, orvi_property_id* out_propertyId);

// A new record, released with orvi_property_user_description_release.
LIBORVI_API struct orvi_error orvi_item_get_property_user_description(
    const struct orvi_context* context, orvi_item_id itemId, orvi_property_id propertyId,
    struct orvi_property_user_description** out);

LIBORVI_API void orvi_property_user_description_release(struct orvi_property_user_description*);

// ---------------------------------------------------------------------------
// TAI clock information ('taic') and timestamps ('itai')

#define orvi_tai_clock_info_unknown_time_uncertainty UINT64_C(0xFFFFFFFFFFFFFFFF)
#define orvi_tai_clock_info_unknown_drift_rate INT32_C(0x7FFFFFFF)

enum orvi_tai_clock_type {
  orvi_tai_clock_type_unknown = 0,
  orvi_tai_clock_type_not_synchronized = 1,
  orvi_tai_clock_type_synchronized = 2
};

struct orvi_tai_clock_info {
  uint8_t version;

  // --- version 1

  uint64_t time_uncertainty;  // nanoseconds; all ones: unknown
  uint32_t clock_resolution;  // nanoseconds
  int32_t clock_drift_rate;   // picoseconds per second; 0x7FFFFFFF: unknown
  uint8_t clock_type;         // 2 bits: orvi_tai_clock_type
};

struct orvi_tai_timestamp_packet {
  uint8_t version;

  // --- version 1

  uint64_t tai_timestamp;  // nanoseconds since the TAI epoch
  uint8_t synchronization_state;
  uint8_t timestamp_generation_failure;
  uint8_t timestamp_is_modified;
};

// New records with version 1, an unknown uncertainty and drift rate and
// zero in the other fields.
LIBORVI_API struct orvi_tai_clock_info* orvi_tai_clock_info_alloc(void);
LIBORVI_API void orvi_tai_clock_info_release(struct orvi_tai_clock_info*);
LIBORVI_API struct orvi_tai_timestamp_packet* orvi_tai_timestamp_packet_alloc(void);
LIBORVI_API void orvi_tai_timestamp_packet_release(struct orvi_tai_timestamp_packet*);

// Copies the fields that both records' versions hold.
LIBORVI_API void orvi_tai_timestamp_packet_copy(struct orvi_tai_timestamp_packet* dst,
                                                const struct orvi_tai_timestamp_packet* src);

// An item holds at most one property of each kind: a second one is refused.
// out_propertyId may be NULL.
LIBORVI_API struct orvi_error orvi_item_set_property_tai_clock_info(
    struct orvi_context* ctx, orvi_item_id itemId, const struct orvi_tai_clock_info* clock,
    orvi_property_id* out_propertyId);
LIBORVI_API struct orvi_error orvi_item_set_property_tai_timestamp(
    struct orvi_context* ctx, orvi_item_id itemId, const struct orvi_tai_timestamp_packet* stamp,
    orvi_property_id* out_propertyId);

// New records (released by the caller); *out is NULL when the item has no
// such property.
LIBORVI_API struct orvi_error orvi_item_get_property_tai_clock_info(
    const struct orvi_context* ctx, orvi_item_id itemId, struct orvi_tai_clock_info** out);
LIBORVI_API struct orvi_error orvi_item_get_property_tai_timestamp(
    const struct orvi_context* ctx, orvi_item_id itemId, struct orvi_tai_timestamp_packet** out);

// The timestamp of the item the image was decoded from: a new record, or
// NULL (with success) when it has none.
LIBORVI_API struct orvi_error orvi_image_get_tai_timestamp(const struct orvi_image* image,
                                                           struct orvi_tai_timestamp_packet** out);
// Sets (a copy of) the timestamp; NULL removes it.
LIBORVI_API struct orvi_error orvi_image_set_tai_timestamp(
    struct orvi_image* image, const struct orvi_tai_timestamp_packet* stamp);

// ---------------------------------------------------------------------------
// Pixel aspect ratio ('pasp'), content light level ('clli'), mastering
// display colour volume ('mdcv')

struct orvi_content_light_level {
  uint16_t max_content_light_level;
  uint16_t max_pic_average_light_level;
};

// As stored: chromaticities in steps of 0.00002, luminances in steps of
// 0.0001 cd/m2.
struct orvi_mastering_display_colour_volume {
  uint16_t display_primaries_x[3];
  uint16_t display_primaries_y[3];
  uint16_t white_point_x;
  uint16_t white_point_y;
  uint32_t max_display_mastering_luminance;
  uint32_t min_display_mastering_luminance;
};

struct orvi_decoded_mastering_display_colour_volume {
  float display_primaries_x[3];
  float display_primaries_y[3];
  float white_point_x;
  float white_point_y;
  double max_display_mastering_luminance;
  double min_display_mastering_luminance;
};

// Each returns 1 when the image has the property (and fills the outputs),
// else 0.
LIBORVI_API int orvi_image_handle_get_pixel_aspect_ratio(const struct orvi_image_handle*,
                                                         uint32_t* aspect_h, uint32_t* aspect_v);
LIBORVI_API int orvi_image_handle_get_content_light_level(const struct orvi_image_handle*,
                                                          struct orvi_content_light_level* out);
LIBORVI_API int orvi_image_handle_get_mastering_display_colour_volume(
    const struct orvi_image_handle*, struct orvi_mastering_display_colour_volume* out);

// Chromaticities outside 0..50000 are (Invalid_input, Unsupported_field_value).
LIBORVI_API struct orvi_error orvi_mastering_display_colour_volume_decode(
    const struct orvi_mastering_display_colour_volume* in,
    struct orvi_decoded_mastering_display_colour_volume* out);

LIBORVI_API struct orvi_error orvi_item_add_property_pixel_aspect_ratio(
    struct orvi_context* ctx, orvi_item_id itemId, uint32_t aspect_h, uint32_t aspect_v,
    orvi_property_id* out_propertyId);
LIBORVI_API struct orvi_error orvi_item_add_property_content_light_level(
    struct orvi_context* ctx, orvi_item_id itemId, const struct orvi_content_light_level* clli,
    orvi_property_id* out_propertyId);
LIBORVI_API struct orvi_error orvi_item_add_property_mastering_display_colour_volume(
    struct orvi_context* ctx, orvi_item_id itemId,
    const struct orvi_mastering_display_colour_volume* mdcv, orvi_property_id* out_propertyId);

// ---------------------------------------------------------------------------
// Camera intrinsic ('cmin') and extrinsic ('cmex') matrices

// In pixels of the image (the property stores them relative to its size).
struct orvi_camera_intrinsic_matrix {
  double focal_length_x;
  double focal_length_y;
  double principal_point_x;
  double principal_point_y;
  double skew;
};

struct orvi_camera_extrinsic_matrix;

LIBORVI_API int orvi_image_handle_has_camera_intrinsic_matrix(const struct orvi_image_handle*);
LIBORVI_API struct orvi_error orvi_image_handle_get_camera_intrinsic_matrix(
    const struct orvi_image_handle*, struct orvi_camera_intrinsic_matrix* out);

LIBORVI_API int orvi_image_handle_has_camera_extrinsic_matrix(const struct orvi_image_handle*);
// A new object, released with orvi_camera_extrinsic_matrix_release.
LIBORVI_API struct orvi_error orvi_image_handle_get_camera_extrinsic_matrix(
    const struct orvi_image_handle*, struct orvi_camera_extrinsic_matrix** out);
LIBORVI_API void orvi_camera_extrinsic_matrix_release(struct orvi_camera_extrinsic_matrix*);
// Nine values, row by row. The identity when the property holds no rotation.
LIBORVI_API struct orvi_error orvi_camera_extrinsic_matrix_get_rotation_matrix(
    const struct orvi_camera_extrinsic_matrix*, double* out_matrix_row_major);
// Position of the camera in micrometres; 0 for an axis that is not stored.
LIBORVI_API struct orvi_error orvi_camera_extrinsic_matrix_get_position(
    const struct orvi_camera_extrinsic_matrix*, int32_t* x, int32_t* y, int32_t* z);

// Writes a 'cmin' property: values in pixels of an image of the given size.
LIBORVI_API struct orvi_error orvi_item_add_property_camera_intrinsic_matrix(
    struct orvi_context* ctx, orvi_item_id itemId, const struct orvi_camera_intrinsic_matrix* m,
    uint32_t image_width, uint32_t image_height, orvi_property_id* out_propertyId);

// Writes a 'cmex' property with a rotation as a unit quaternion (x, y, z;
// w >= 0 implied) or as Euler angles in degrees (yaw about z, pitch about y,
// roll about x, applied as Rz * Ry * Rx).
LIBORVI_API struct orvi_error orvi_item_add_property_camera_extrinsic_quaternion(
    struct orvi_context* ctx, orvi_item_id itemId, double quat_x, double quat_y, double quat_z,
    orvi_property_id* out_propertyId);
LIBORVI_API struct orvi_error orvi_item_add_property_camera_extrinsic_euler(
    struct orvi_context* ctx, orvi_item_id itemId, double yaw, double pitch, double roll,
    orvi_property_id* out_propertyId);

// ---------------------------------------------------------------------------
// Depth representation of depth images

enum orvi_depth_representation_type {
  orvi_depth_representation_type_uniform_inverse_Z = 0,
  orvi_depth_representation_type_uniform_disparity = 1,
  orvi_depth_representation_type_uniform_Z = 2,
  orvi_depth_representation_type_nonuniform_disparity = 3
};

struct orvi_depth_representation_info {
  uint8_t version;

  // --- version 1

  uint8_t has_z_near;
  uint8_t has_z_far;
  uint8_t has_d_min;
  uint8_t has_d_max;

  double z_near;
  double z_far;
  double d_min;
  double d_max;

  enum orvi_depth_representation_type depth_representation_type;
  uint32_t disparity_reference_view;

  uint32_t depth_nonlinear_representation_model_size;
  uint8_t* depth_nonlinear_representation_model;
};

// handle: the image or the depth image itself; depth_image_id: the depth
// image. Returns 1 and a new record (freed with
// orvi_depth_representation_info_free) when the depth item carries the
// information, else 0.
LIBORVI_API int orvi_image_handle_get_depth_image_representation_info(
    const struct orvi_image_handle* handle, orvi_item_id depth_image_id,
    const struct orvi_depth_representation_info** out);
LIBORVI_API void orvi_depth_representation_info_free(const struct orvi_depth_representation_info*);

#ifdef __cplusplus
}
#endif

#endif
