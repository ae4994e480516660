/**
 * @file orvi_regions.h
 * @brief Region items ('rgan'): regions of interest that annotate an image.
 *
 * Included by orvi.h. A region item describes an image through a 'cdsc'
 * reference and holds regions in a reference space of its own size (scale
 * the coordinates by the image size over the reference size). Region item
 * and region objects are the caller's: each is released by its own call.
 * They keep what they need of the context alive; any number of threads may
 * read region items of one context at once, while adding regions changes
 * the context (one thread at a time, no reader meanwhile).
 */
#ifndef LIBORVI_ORVI_REGIONS_H
#define LIBORVI_ORVI_REGIONS_H

#include <stddef.h>
#include <stdint.h>

#include "liborvi/orvi.h"

#ifdef __cplusplus
extern "C" {
#endif

/**
 * @defgroup orvi_regions Regions
 * @brief Region items and their regions.
 * @{
 */

/** The geometry of a region. */
enum orvi_region_type {
  /** A point x, y. */
  orvi_region_type_point = 0,
  /** A rectangle: top-left corner x, y, width and height. */
  orvi_region_type_rectangle = 1,
  /** An ellipse: centre x, y and the radii along x and y. */
  orvi_region_type_ellipse = 2,
  /** A closed polygon of points. */
  orvi_region_type_polygon = 3,
  /** A mask stored as an image item of its own ('mask' reference). */
  orvi_region_type_referenced_mask = 4,
  /** A mask of one bit per pixel stored in the region item. */
  orvi_region_type_inline_mask = 5,
  /** An open line through points. */
  orvi_region_type_polyline = 6
};

/** A region item read or made by the caller (opaque). */
struct orvi_region_item;
/** One region of a region item (opaque). */
struct orvi_region;

/**
 * The number of region items that describe the image ('cdsc' references to
 * it).
 *
 * @return The count; 0 for a NULL handle.
 */
LIBORVI_API int orvi_image_handle_get_number_of_region_items(const struct orvi_image_handle*);
/**
 * Writes the IDs of the image's region items.
 *
 * @param region_item_ids_array Receives up to max_count IDs.
 * @param max_count The room of the array.
 * @return The number of IDs written; 0 for a NULL handle or array.
 */
LIBORVI_API int orvi_image_handle_get_list_of_region_item_ids(const struct orvi_image_handle*,
                                                              orvi_item_id* region_item_ids_array,
                                                              int max_count);

/**
 * Reads a region item. A region item whose data is broken, or whose
 * references name missing items, is an error for that item alone.
 *
 * @param context The context that read the file.
 * @param region_item_id The ID of the region item.
 * @param out Receives a new region item object, which the caller releases
 *        with orvi_region_item_release().
 * @return orvi_error_Ok; (orvi_error_Usage_error,
 *         orvi_suberror_Null_pointer_argument) for a NULL argument;
 *         (orvi_error_Usage_error, orvi_suberror_Nonexisting_item_referenced)
 *         when the ID is no region item; (orvi_error_Invalid_input,
 *         orvi_suberror_Invalid_region_data) or (orvi_error_Invalid_input,
 *         orvi_suberror_Nonexisting_item_referenced) for a broken item;
 *         (orvi_error_Memory_allocation_error,
 *         orvi_suberror_Security_limit_exceeded) when the item or its masks
 *         exceed max_memory_block_size.
 */
LIBORVI_API struct orvi_error orvi_context_get_region_item(const struct orvi_context* context,
                                                           orvi_item_id region_item_id,
                                                           struct orvi_region_item** out);
/** The item ID of the region item (the argument).
 *  @return The ID; 0 for NULL. */
LIBORVI_API orvi_item_id orvi_region_item_get_id(struct orvi_region_item*);
/** Frees a region item object (the argument); NULL is allowed. The regions
 *  taken from it stay valid. */
LIBORVI_API void orvi_region_item_release(struct orvi_region_item*);
/**
 * The size of the reference space of the region item (the first argument).
 *
 * @param width Receives the width (0 for a NULL item); may be NULL.
 * @param height Receives the height (0 for a NULL item); may be NULL.
 */
LIBORVI_API void orvi_region_item_get_reference_size(struct orvi_region_item*, uint32_t* width,
                                                     uint32_t* height);
/** The number of regions of the region item (the argument).
 *  @return The count; 0 for NULL. */
LIBORVI_API int orvi_region_item_get_number_of_regions(const struct orvi_region_item*);
/**
 * Makes region objects of the regions of the region item (the first
 * argument), in stored order.
 *
 * @param out_regions_array Receives up to max_count new region objects,
 *        which the caller releases with orvi_region_release() or
 *        orvi_region_release_many().
 * @param max_count The room of the array.
 * @return The number written; 0 for a NULL item or array.
 */
LIBORVI_API int orvi_region_item_get_list_of_regions(const struct orvi_region_item*,
                                                     struct orvi_region** out_regions_array,
                                                     int max_count);

/** Frees a region object (the argument); NULL is allowed. */
LIBORVI_API void orvi_region_release(const struct orvi_region*);
/**
 * Frees num region objects.
 *
 * @param regions_array The regions; NULL is allowed.
 * @param num The number of regions in the array.
 */
LIBORVI_API void orvi_region_release_many(const struct orvi_region* const* regions_array, int num);
/** The type of the region (the argument).
 *  @return The type; -1 for NULL. */
LIBORVI_API enum orvi_region_type orvi_region_get_type(const struct orvi_region*);

/**
 * @name Region getters
 * Each takes the region as its first argument and fails with
 * (orvi_error_Usage_error, orvi_suberror_Invalid_parameter_value) for a
 * region of another type and with (orvi_error_Usage_error,
 * orvi_suberror_Null_pointer_argument) for a NULL region or output.
 * Coordinates are in the reference space of the region item.
 * @{
 */

/**
 * The point of a point region.
 *
 * @param x Receives x.
 * @param y Receives y.
 * @return orvi_error_Ok or an error named above.
 */
LIBORVI_API struct orvi_error orvi_region_get_point(const struct orvi_region*, int32_t* x,
                                                    int32_t* y);
/**
 * The rectangle of a rectangle region.
 *
 * @param x Receives the left edge.
 * @param y Receives the top edge.
 * @param width Receives the width.
 * @param height Receives the height.
 * @return orvi_error_Ok or an error named above.
 */
LIBORVI_API struct orvi_error orvi_region_get_rectangle(const struct orvi_region*, int32_t* x,
                                                        int32_t* y, uint32_t* width,
                                                        uint32_t* height);
/**
 * The ellipse of an ellipse region.
 *
 * @param x Receives the centre's x.
 * @param y Receives the centre's y.
 * @param radius_x Receives the radius along x.
 * @param radius_y Receives the radius along y.
 * @return orvi_error_Ok or an error named above.
 */
LIBORVI_API struct orvi_error orvi_region_get_ellipse(const struct orvi_region*, int32_t* x,
                                                      int32_t* y, uint32_t* radius_x,
                                                      uint32_t* radius_y);
/** The number of points of a polygon region (the argument).
 *  @return The count; 0 for another type or NULL. */
LIBORVI_API int orvi_region_get_polygon_num_points(const struct orvi_region*);
/**
 * The points of a polygon region.
 *
 * @param out_pts_array Receives x, y pairs: 2 *
 *        orvi_region_get_polygon_num_points() values.
 * @return orvi_error_Ok or an error named above.
 */
LIBORVI_API struct orvi_error orvi_region_get_polygon_points(const struct orvi_region*,
                                                             int32_t* out_pts_array);
/** The number of points of a polyline region (the argument).
 *  @return The count; 0 for another type or NULL. */
LIBORVI_API int orvi_region_get_polyline_num_points(const struct orvi_region*);
/**
 * The points of a polyline region.
 *
 * @param out_pts_array Receives x, y pairs: 2 *
 *        orvi_region_get_polyline_num_points() values.
 * @return orvi_error_Ok or an error named above.
 */
LIBORVI_API struct orvi_error orvi_region_get_polyline_points(const struct orvi_region*,
                                                              int32_t* out_pts_array);
/**
 * The place and the mask item of a referenced-mask region.
 *
 * @param x Receives the left edge.
 * @param y Receives the top edge.
 * @param width Receives the width.
 * @param height Receives the height.
 * @param mask_item_id Receives the ID of the mask image item.
 * @return orvi_error_Ok or an error named above.
 */
LIBORVI_API struct orvi_error orvi_region_get_referenced_mask_ID(const struct orvi_region*,
                                                                 int32_t* x, int32_t* y,
                                                                 uint32_t* width, uint32_t* height,
                                                                 orvi_item_id* mask_item_id);
/** The number of mask bytes of an inline-mask region (the argument).
 *  @return The size in bytes; 0 for another type or NULL. */
LIBORVI_API size_t orvi_region_get_inline_mask_data_len(const struct orvi_region*);
/**
 * The place and the bits of an inline-mask region.
 *
 * @param x Receives the left edge.
 * @param y Receives the top edge.
 * @param width Receives the width.
 * @param height Receives the height.
 * @param data Receives orvi_region_get_inline_mask_data_len() bytes of mask
 *        bits, one per pixel, row by row, most significant bit first.
 * @return orvi_error_Ok or an error named above.
 */
LIBORVI_API struct orvi_error orvi_region_get_inline_mask_data(const struct orvi_region*,
                                                               int32_t* x, int32_t* y,
                                                               uint32_t* width, uint32_t* height,
                                                               uint8_t* data);

/** @} */

// --- writing

/**
 * Adds a new region item that describes the image. Changes the context: one
 * thread at a time.
 *
 * @param image_handle The image described.
 * @param reference_width The width of the reference space.
 * @param reference_height The height of the reference space.
 * @param out_region_item Receives a new region item object to add regions
 *        to, released with orvi_region_item_release(); may be NULL.
 * @return orvi_error_Ok; (orvi_error_Usage_error,
 *         orvi_suberror_Null_pointer_argument) for a NULL handle;
 *         (orvi_error_Usage_error, orvi_suberror_Unspecified) when the file
 *         has no free item ID.
 */
LIBORVI_API struct orvi_error orvi_image_handle_add_region_item(
    struct orvi_image_handle* image_handle, uint32_t reference_width, uint32_t reference_height,
    struct orvi_region_item** out_region_item);

/**
 * @name Adding regions
 * Each appends a region to the region item (the first argument) and stores
 * it in the file at once. A region item holds at most 255 regions: more are
 * (orvi_error_Usage_error, orvi_suberror_Invalid_parameter_value). A NULL
 * item is (orvi_error_Usage_error, orvi_suberror_Null_pointer_argument).
 * The added region is returned in *out_region when out_region is not NULL,
 * a new object that the caller releases with orvi_region_release().
 * Changes the context: one thread at a time.
 * @{
 */

/**
 * Adds a point.
 *
 * @param x The point's x.
 * @param y The point's y.
 * @param out_region Receives the region; may be NULL.
 * @return orvi_error_Ok or an error named above.
 */
LIBORVI_API struct orvi_error orvi_region_item_add_region_point(struct orvi_region_item*, int32_t x,
                                                                int32_t y,
                                                                struct orvi_region** out_region);
/**
 * Adds a rectangle.
 *
 * @param x The left edge.
 * @param y The top edge.
 * @param width The width.
 * @param height The height.
 * @param out_region Receives the region; may be NULL.
 * @return orvi_error_Ok or an error named above.
 */
LIBORVI_API struct orvi_error orvi_region_item_add_region_rectangle(
    struct orvi_region_item*, int32_t x, int32_t y, uint32_t width, uint32_t height,
    struct orvi_region** out_region);
/**
 * Adds an ellipse.
 *
 * @param x The centre's x.
 * @param y The centre's y.
 * @param radius_x The radius along x.
 * @param radius_y The radius along y.
 * @param out_region Receives the region; may be NULL.
 * @return orvi_error_Ok or an error named above.
 */
LIBORVI_API struct orvi_error orvi_region_item_add_region_ellipse(struct orvi_region_item*,
                                                                  int32_t x, int32_t y,
                                                                  uint32_t radius_x,
                                                                  uint32_t radius_y,
                                                                  struct orvi_region** out_region);
/**
 * Adds a closed polygon.
 *
 * @param pts_array x, y pairs, 2 * nPoints values; may be NULL when nPoints
 *        is 0.
 * @param nPoints The number of points; a negative count is
 *        (orvi_error_Usage_error, orvi_suberror_Invalid_parameter_value).
 * @param out_region Receives the region; may be NULL.
 * @return orvi_error_Ok or an error named above.
 */
LIBORVI_API struct orvi_error orvi_region_item_add_region_polygon(struct orvi_region_item*,
                                                                  const int32_t* pts_array,
                                                                  int nPoints,
                                                                  struct orvi_region** out_region);
/**
 * Adds an open polyline.
 *
 * @param pts_array x, y pairs, 2 * nPoints values; may be NULL when nPoints
 *        is 0.
 * @param nPoints The number of points; a negative count is
 *        (orvi_error_Usage_error, orvi_suberror_Invalid_parameter_value).
 * @param out_region Receives the region; may be NULL.
 * @return orvi_error_Ok or an error named above.
 */
LIBORVI_API struct orvi_error orvi_region_item_add_region_polyline(struct orvi_region_item*,
                                                                   const int32_t* pts_array,
                                                                   int nPoints,
                                                                   struct orvi_region** out_region);
/**
 * Adds a mask stored as an image item of its own, and a 'mask' reference to
 * it.
 *
 * @param x The left edge.
 * @param y The top edge.
 * @param width The width.
 * @param height The height.
 * @param mask_item_id The mask image item; an ID of no item is
 *        (orvi_error_Usage_error, orvi_suberror_Nonexisting_item_referenced).
 * @param out_region Receives the region; may be NULL.
 * @return orvi_error_Ok or an error named above.
 */
LIBORVI_API struct orvi_error orvi_region_item_add_region_referenced_mask(
    struct orvi_region_item*, int32_t x, int32_t y, uint32_t width, uint32_t height,
    orvi_item_id mask_item_id, struct orvi_region** out_region);
/**
 * Adds a mask of one bit per pixel, stored in the region item.
 *
 * @param x The left edge.
 * @param y The top edge.
 * @param width The width.
 * @param height The height.
 * @param data The mask bits, row by row with no padding between rows, most
 *        significant bit first; copied.
 * @param data_len The bytes of data: exactly ceil(width * height / 8), or
 *        (orvi_error_Usage_error, orvi_suberror_Invalid_parameter_value).
 * @param out_region Receives the region; may be NULL.
 * @return orvi_error_Ok or an error named above.
 */
LIBORVI_API struct orvi_error orvi_region_item_add_region_inline_mask_data(
    struct orvi_region_item*, int32_t x, int32_t y, uint32_t width, uint32_t height,
    const uint8_t* data, size_t data_len, struct orvi_region** out_region);

/** @} */

/** @} */

#ifdef __cplusplus
}
#endif

#endif
