// Row kernels of the uncompressed decoders for samples of whole bytes: copies,
// big-endian 16-bit to native, and the split of interleaved samples.
#ifndef LIBORVI_CODECS_UNCOMPRESSED_UNC_ROWS_H
#define LIBORVI_CODECS_UNCOMPRESSED_UNC_ROWS_H

#include <cstddef>
#include <cstdint>

namespace orvi {

namespace unci_rows {

// n 8-bit samples.
void copy_u8(const uint8_t* src, uint8_t* dst, size_t n);

// n big-endian 16-bit samples into native 16-bit samples.
void copy_be16(const uint8_t* src, uint8_t* dst, size_t n);

// The byte at `offset` of each of n units of `stride` bytes.
void gather_u8(const uint8_t* src, size_t stride, size_t offset, uint8_t* dst, size_t n);

// The big-endian 16-bit sample at `offset` of each of n units of `stride`
// bytes, into native samples.
void gather_be16(const uint8_t* src, size_t stride, size_t offset, uint8_t* dst, size_t n);

// n units of `count` (2, 3 or 4) 8-bit samples into `count` rows.
void split_u8(const uint8_t* src, size_t count, uint8_t* const* dst, size_t n);

// n units of `count` (2, 3 or 4) big-endian 16-bit samples into `count` rows
// of native samples.
void split_be16(const uint8_t* src, size_t count, uint8_t* const* dst, size_t n);

}  // namespace unci_rows

}  // namespace orvi

#endif
