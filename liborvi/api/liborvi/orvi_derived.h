// Derived and dependent images written by the library: grids of coded tiles
// and thumbnails.
#ifndef LIBORVI_ORVI_DERIVED_H
#define LIBORVI_ORVI_DERIVED_H

#include <stdint.h>

#include "liborvi/orvi.h"

#ifdef __cplusplus
extern "C" {
#endif

// A new 'grid' image of the output size, made of columns × rows tiles that
// are added with orvi_context_add_image_tile (each tile is encoded as a
// hidden item; the tiles may come in any order). Every tile has the size of
// the first one added; together they must cover the output size, which may
// be smaller than columns × tile size (the right column and the bottom row
// are then cut). Writing the file fails while a tile is missing. The
// options' orientation is the grid's; colour profile and bit depths are
// those of the first tile. options may be NULL.
LIBORVI_API struct orvi_error orvi_context_add_grid_image(
    orvi_context* ctx, uint32_t image_width, uint32_t image_height, uint32_t tile_columns,
    uint32_t tile_rows, const struct orvi_encoding_options* options,
    orvi_image_handle** out_grid_image_handle);

// Scales the image to fit a square of bbox_size with its aspect ratio kept,
// encodes it as a hidden item and makes it a thumbnail of master_image. Its
// alpha goes with it as the options' save_alpha_channel says. An image that
// fits the square already gets no thumbnail: the result is Ok and
// *out_thumb_image_handle (which may be NULL) is set to NULL.
LIBORVI_API struct orvi_error orvi_context_encode_thumbnail(
    orvi_context* ctx, const orvi_image* image, const orvi_image_handle* master_image,
    orvi_encoder* encoder, const struct orvi_encoding_options* options, int bbox_size,
    orvi_image_handle** out_thumb_image_handle);

#ifdef __cplusplus
}
#endif

#endif
