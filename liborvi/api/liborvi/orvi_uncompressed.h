/**
 * @file orvi_uncompressed.h
 * @brief Uncompressed ('unci') images written tile by tile. The parameter
 * record struct orvi_unci_image_parameters is declared in orvi.h.
 */
#ifndef LIBORVI_ORVI_UNCOMPRESSED_H
#define LIBORVI_ORVI_UNCOMPRESSED_H

#include "liborvi/orvi.h"

#ifdef __cplusplus
extern "C" {
#endif

/**
 * @addtogroup orvi_uncompressed
 * @{
 */

/**
 * A new record of version 1: all sizes 0, compression off. The caller frees
 * it with orvi_unci_image_parameters_release().
 *
 * @return The record, or NULL when memory runs out.
 */
LIBORVI_API struct orvi_unci_image_parameters* orvi_unci_image_parameters_alloc(void);

/**
 * Copies the fields that both records' versions have (the version-1 fields
 * when the smaller version is 1 or more). The destination keeps its version.
 * Does nothing when either pointer is NULL.
 *
 * @param dst The record written.
 * @param src The record read.
 */
LIBORVI_API void orvi_unci_image_parameters_copy(struct orvi_unci_image_parameters* dst,
                                                 const struct orvi_unci_image_parameters* src);

/** Frees a record (the argument) made by orvi_unci_image_parameters_alloc().
 *  NULL is allowed. */
LIBORVI_API void orvi_unci_image_parameters_release(struct orvi_unci_image_parameters*);

/**
 * @brief Adds an empty tiled 'unci' image of the parameters' image and tile
 * size.
 *
 * The prototype gives the colourspace, chroma, channels and bit depths of
 * the tiles (not its size, nor its pixels). The tiles are then stored with
 * orvi_context_add_image_tile(), in any order, each of the tile size. Tiles
 * stored uncompressed (compression off) have their room reserved, filled
 * with zero; compressed ones are appended as they come, and every tile must
 * be stored before the file is written. Changes the context: one thread at
 * a time.
 *
 * @param ctx The context to add to.
 * @param parameters Image size, tile size (the image size a multiple of it)
 *        and compression (off, deflate, zlib or brotli). Read only during
 *        the call.
 * @param encoding_options May be NULL; only prefer_uncC_short_form is read.
 * @param prototype An image of the tiles' form.
 * @param out_unci_image_handle Receives a new handle of the image, which
 *        the caller releases with orvi_image_handle_release().
 * @return orvi_error_Ok; (orvi_error_Usage_error,
 *         orvi_suberror_Null_pointer_argument) for a NULL argument;
 *         (orvi_error_Usage_error, orvi_suberror_Unsupported_data_version)
 *         for a parameter record of version 0 or less;
 *         (orvi_error_Invalid_input, orvi_suberror_Invalid_parameter_value)
 *         for a zero size, an image size that is no multiple of the tile
 *         size, or another compression; (orvi_error_Unsupported_feature,
 *         orvi_suberror_Unsupported_codec_configuration) for tiles without a
 *         fixed size stored uncompressed, (orvi_error_Unsupported_feature,
 *         orvi_suberror_Unsupported_bit_depth) for bit depths the 'unci'
 *         encoder does not store; (orvi_error_Resource_limit_exceeded,
 *         orvi_suberror_Security_limit_exceeded) for more tiles than
 *         max_number_of_tiles; (orvi_error_Memory_allocation_error,
 *         orvi_suberror_Security_limit_exceeded) when the reserved data
 *         exceeds max_memory_block_size.
 */
LIBORVI_API struct orvi_error orvi_context_add_empty_unci_image(
    orvi_context* ctx, const struct orvi_unci_image_parameters* parameters,
    const struct orvi_encoding_options* encoding_options, const orvi_image* prototype,
    orvi_image_handle** out_unci_image_handle);

/** @} */

#ifdef __cplusplus
}
#endif

#endif
