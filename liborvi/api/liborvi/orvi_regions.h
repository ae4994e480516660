/*
 * liborvi: region items ('rgan'), regions of interest that annotate an image.
 *
 * Included by orvi.h.
 */
#ifndef LIBORVI_ORVI_REGIONS_H
#define LIBORVI_ORVI_REGIONS_H

#include <stddef.h>
#include <stdint.h>

#include "liborvi/orvi.h"

#ifdef __cplusplus
extern "C" {
#endif

enum orvi_region_type {
  orvi_region_type_point = 0,
  orvi_region_type_rectangle = 1,
  orvi_region_type_ellipse = 2,
  orvi_region_type_polygon = 3,
  orvi_region_type_referenced_mask = 4,
  orvi_region_type_inline_mask = 5,
  orvi_region_type_polyline = 6
};

struct orvi_region_item;
struct orvi_region;

// The region items that describe the image ('cdsc' references to it).
LIBORVI_API int orvi_image_handle_get_number_of_region_items(const struct orvi_image_handle*);
LIBORVI_API int orvi_image_handle_get_list_of_region_item_ids(const struct orvi_image_handle*,
                                                              orvi_item_id* region_item_ids_array,
                                                              int max_count);

// A new region item object, released with orvi_region_item_release. A region
// item whose data is broken, or whose references name missing items, is an
// error for that item alone.
LIBORVI_API struct orvi_error orvi_context_get_region_item(const struct orvi_context* context,
                                                           orvi_item_id region_item_id,
                                                           struct orvi_region_item** out);
LIBORVI_API orvi_item_id orvi_region_item_get_id(struct orvi_region_item*);
LIBORVI_API void orvi_region_item_release(struct orvi_region_item*);
LIBORVI_API void orvi_region_item_get_reference_size(struct orvi_region_item*, uint32_t* width,
                                                     uint32_t* height);
LIBORVI_API int orvi_region_item_get_number_of_regions(const struct orvi_region_item*);
// Fills up to max_count new region objects; returns the number written.
LIBORVI_API int orvi_region_item_get_list_of_regions(const struct orvi_region_item*,
                                                     struct orvi_region** out_regions_array,
                                                     int max_count);

LIBORVI_API void orvi_region_release(const struct orvi_region*);
LIBORVI_API void orvi_region_release_many(const struct orvi_region* const* regions_array, int num);
LIBORVI_API enum orvi_region_type orvi_region_get_type(const struct orvi_region*);

// Each getter fails with (Usage_error, Invalid_parameter_value) for a region
// of another type.
LIBORVI_API struct orvi_error orvi_region_get_point(const struct orvi_region*, int32_t* x,
                                                    int32_t* y);
LIBORVI_API struct orvi_error orvi_region_get_rectangle(const struct orvi_region*, int32_t* x,
                                                        int32_t* y, uint32_t* width,
                                                        uint32_t* height);
LIBORVI_API struct orvi_error orvi_region_get_ellipse(const struct orvi_region*, int32_t* x,
                                                      int32_t* y, uint32_t* radius_x,
                                                      uint32_t* radius_y);
LIBORVI_API int orvi_region_get_polygon_num_points(const struct orvi_region*);
// x, y pairs: 2 * num_points values.
LIBORVI_API struct orvi_error orvi_region_get_polygon_points(const struct orvi_region*,
                                                             int32_t* out_pts_array);
LIBORVI_API int orvi_region_get_polyline_num_points(const struct orvi_region*);
LIBORVI_API struct orvi_error orvi_region_get_polyline_points(const struct orvi_region*,
                                                              int32_t* out_pts_array);
LIBORVI_API struct orvi_error orvi_region_get_referenced_mask_ID(const struct orvi_region*,
                                                                 int32_t* x, int32_t* y,
                                                                 uint32_t* width, uint32_t* height,
                                                                 orvi_item_id* mask_item_id);
LIBORVI_API size_t orvi_region_get_inline_mask_data_len(const struct orvi_region*);
// Mask bits, one per pixel, row by row, most significant bit first.
LIBORVI_API struct orvi_error orvi_region_get_inline_mask_data(const struct orvi_region*,
                                                               int32_t* x, int32_t* y,
                                                               uint32_t* width, uint32_t* height,
                                                               uint8_t* data);

// --- writing

// A new region item describing the image, with the size of its reference
// space. *out may be NULL; otherwise released with orvi_region_item_release.
LIBORVI_API struct orvi_error orvi_image_handle_add_region_item(
    struct orvi_image_handle* image_handle, uint32_t reference_width, uint32_t reference_height,
    struct orvi_region_item** out_region_item);

// The added region is returned when out_region is not NULL.
LIBORVI_API struct orvi_error orvi_region_item_add_region_point(struct orvi_region_item*, int32_t x,
                                                                int32_t y,
                                                                struct orvi_region** out_region);
LIBORVI_API struct orvi_error orvi_region_item_add_region_rectangle(
    struct orvi_region_item*, int32_t x, int32_t y, uint32_t width, uint32_t height,
    struct orvi_region** out_region);
LIBORVI_API struct orvi_error orvi_region_item_add_region_ellipse(struct orvi_region_item*,
                                                                  int32_t x, int32_t y,
                                                                  uint32_t radius_x,
                                                                  uint32_t radius_y,
                                                                  struct orvi_region** out_region);
LIBORVI_API struct orvi_error orvi_region_item_add_region_polygon(struct orvi_region_item*,
                                                                  const int32_t* pts_array,
                                                                  int nPoints,
                                                                  struct orvi_region** out_region);
LIBORVI_API struct orvi_error orvi_region_item_add_region_polyline(struct orvi_region_item*,
                                                                   const int32_t* pts_array,
                                                                   int nPoints,
                                                                   struct orvi_region** out_region);
LIBORVI_API struct orvi_error orvi_region_item_add_region_referenced_mask(
    struct orvi_region_item*, int32_t x, int32_t y, uint32_t width, uint32_t height,
    orvi_item_id mask_item_id, struct orvi_region** out_region);
// data: ceil(width * height / 8) bytes.
LIBORVI_API struct orvi_error orvi_region_item_add_region_inline_mask_data(
    struct orvi_region_item*, int32_t x, int32_t y, uint32_t width, uint32_t height,
    const uint8_t* data, size_t data_len, struct orvi_region** out_region);

#ifdef __cplusplus
}
#endif

#endif
