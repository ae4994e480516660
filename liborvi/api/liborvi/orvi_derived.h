/**
 * @file orvi_derived.h
 * @brief Derived and dependent images written by the library: grids of coded
 * tiles and thumbnails. Included by orvi.h.
 */
#ifndef LIBORVI_ORVI_DERIVED_H
#define LIBORVI_ORVI_DERIVED_H

#include <stdint.h>

#include "liborvi/orvi.h"

#ifdef __cplusplus
extern "C" {
#endif

/**
 * @addtogroup orvi_encoding
 * @{
 */

/**
 * @brief Adds an empty grid image to fill with coded tiles.
 *
 * A new 'grid' image of the output size, made of columns × rows tiles that
 * are added with orvi_context_add_image_tile() (each tile is encoded as a
 * hidden item; the tiles may come in any order). Every tile has the size of
 * the first one added; together they must cover the output size, which may
 * be smaller than columns × tile size (the right column and the bottom row
 * are then cut). Writing the file fails while a tile is missing
 * (orvi_error_Usage_error, orvi_suberror_Missing_grid_images). The
 * options' orientation is the grid's; colour profile and bit depths are
 * those of the first tile. Changes the context: one thread at a time.
 *
 * @param ctx The context to add to.
 * @param image_width The width of the grid image, above 0.
 * @param image_height The height of the grid image, above 0.
 * @param tile_columns The number of tile columns, 1 to 256.
 * @param tile_rows The number of tile rows, 1 to 256.
 * @param options The encoding options of the tiles; may be NULL. They are
 *        copied.
 * @param out_grid_image_handle Receives a new handle of the grid image,
 *        which the caller releases with orvi_image_handle_release(); may be
 *        NULL.
 * @return orvi_error_Ok; (orvi_error_Usage_error,
 *         orvi_suberror_Null_pointer_argument) without a context;
 *         (orvi_error_Usage_error, orvi_suberror_Invalid_parameter_value) for
 *         a zero size or a column or row count outside 1 to 256;
 *         orvi_error_Memory_allocation_error when memory runs out.
 */
LIBORVI_API struct orvi_error orvi_context_add_grid_image(
    orvi_context* ctx, uint32_t image_width, uint32_t image_height, uint32_t tile_columns,
    uint32_t tile_rows, const struct orvi_encoding_options* options,
    orvi_image_handle** out_grid_image_handle);

/**
 * @brief Encodes a thumbnail of an image.
 *
 * Scales the image to fit a square of bbox_size with its aspect ratio kept,
 * encodes it as a hidden item and makes it a thumbnail of master_image. Its
 * alpha goes with it as the options' save_alpha_channel says. An image that
 * fits the square already gets no thumbnail: the result is Ok and
 * *out_thumb_image_handle (which may be NULL) is set to NULL. Changes the
 * context: one thread at a time.
 *
 * @param ctx The context that holds master_image.
 * @param image The image to scale, usually the one master_image was encoded
 *        from.
 * @param master_image The image the thumbnail belongs to.
 * @param encoder The encoder of the thumbnail.
 * @param options The encoding options; NULL: alpha saved, normal
 *        orientation.
 * @param bbox_size The side of the square the thumbnail fits in, above 0.
 * @param out_thumb_image_handle Receives a new handle of the thumbnail (the
 *        caller releases it with orvi_image_handle_release()), or NULL when
 *        none was made; may be NULL.
 * @return orvi_error_Ok; (orvi_error_Usage_error,
 *         orvi_suberror_Null_pointer_argument) for a NULL context, image,
 *         master image or encoder; (orvi_error_Usage_error,
 *         orvi_suberror_Nonexisting_item_referenced) for a master image of
 *         another context; (orvi_error_Usage_error,
 *         orvi_suberror_Invalid_parameter_value) for a bbox_size of 0 or
 *         less; the errors of scaling and of orvi_context_encode_image().
 */
LIBORVI_API struct orvi_error orvi_context_encode_thumbnail(
    orvi_context* ctx, const orvi_image* image, const orvi_image_handle* master_image,
    orvi_encoder* encoder, const struct orvi_encoding_options* options, int bbox_size,
    orvi_image_handle** out_thumb_image_handle);

/** @} */

#ifdef __cplusplus
}
#endif

#endif
