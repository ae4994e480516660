// Generators of small hostile files that claim far more memory or time than
// their size: each bomb is built here from the formats alone, never stored as
// opaque bytes.
#ifndef ORVI_TESTS_SUPPORT_BOMBS_H
#define ORVI_TESTS_SUPPORT_BOMBS_H

#include <cstdint>
#include <string>
#include <vector>

namespace bombs {

using Bytes = std::vector<uint8_t>;

// An RGB 8-bit 'unci' item of width x height in component interleave, one
// tile, all zero samples, brotli-compressed as one stream (the encoder's
// fastest setting): 13000 x 13000 fits into about 90 KB.
Bytes unci_brotli_rgb(uint32_t width, uint32_t height);

// An RGB 8-bit 'unci' item of width x height in tiles of 1 x 1, pixel
// interleave, zlib over the whole item as one stream.
Bytes unci_zlib_tiles_1x1(uint32_t width, uint32_t height);

// A 1 x 1 grey PNG whose first chunk after IHDR is an ancillary chunk of
// `type` (tEXt, zTXt, iTXt, sPLT) claiming `length` bytes, followed by a few
// bytes of it and the end of the file.
Bytes png_huge_chunk(const std::string& type, uint32_t length);

// A PNG of the signature, an IHDR claiming width x height and an empty IDAT,
// then the end of the file.
Bytes png_header_only(uint32_t width, uint32_t height, uint8_t bit_depth, uint8_t colour_type);

// An 8 x 8 grey 'unci' image (id 1) described by one XMP item (id 2, 'mime'
// "application/rdf+xml") that holds `stored` under the content encoding
// (none when empty).
Bytes image_with_metadata(const Bytes& stored, const std::string& content_encoding);

// The image above with an XMP item of `inflated` zero bytes, brotli-coded:
// 511 MiB fit into about 1.4 KB of file.
Bytes xmp_brotli_zeros(uint64_t inflated);

// The same with `inflated` zero bytes as one raw deflate stream, within the
// ratio that deflate reaches: 400 MiB take about 408 KB.
Bytes xmp_deflate_zeros(uint64_t inflated);

// The 8 x 8 image with `items` region items (ids 2, 3, ...) of `masks`
// inline masks of width x height bits each, all zero, deflate-coded: one item
// of 16 masks of 64 MiB takes about 1 MB.
Bytes region_masks(int items, int masks, uint32_t width, uint32_t height);

}  // namespace bombs

#endif
