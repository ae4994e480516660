/*
 * liborvi: uncompressed ('unci') images. The parameter record
 * orvi_unci_image_parameters is declared in orvi.h.
 */
#ifndef LIBORVI_ORVI_UNCOMPRESSED_H
#define LIBORVI_ORVI_UNCOMPRESSED_H

#include "liborvi/orvi.h"

#ifdef __cplusplus
extern "C" {
#endif

// A new record of version 1: all sizes 0, compression off. NULL when memory
// runs out.
LIBORVI_API struct orvi_unci_image_parameters* orvi_unci_image_parameters_alloc(void);

// Copies the fields that both records' versions have (the version-1 fields
// when the smaller version is 1 or more). The destination keeps its version.
// Does nothing when either pointer is NULL.
LIBORVI_API void orvi_unci_image_parameters_copy(struct orvi_unci_image_parameters* dst,
                                                 const struct orvi_unci_image_parameters* src);

// Frees a record made by orvi_unci_image_parameters_alloc. NULL is allowed.
LIBORVI_API void orvi_unci_image_parameters_release(struct orvi_unci_image_parameters*);

// Adds an empty tiled 'unci' image of the parameters' image and tile size.
// The prototype gives the colourspace, chroma, channels and bit depths of
// the tiles (not its size, nor its pixels). The tiles are then stored with
// orvi_context_add_image_tile, in any order, each of the tile size. Tiles
// stored uncompressed (compression off) have their room reserved, filled
// with zero; compressed ones are appended as they come, and every tile must
// be stored before the file is written. options may be NULL. On success the
// handle is written to out_unci_image_handle and released by the caller.
LIBORVI_API struct orvi_error orvi_context_add_empty_unci_image(
    orvi_context* ctx, const struct orvi_unci_image_parameters* parameters,
    const struct orvi_encoding_options* encoding_options, const orvi_image* prototype,
    orvi_image_handle** out_unci_image_handle);

#ifdef __cplusplus
}
#endif

#endif
