// Row kernels of the uncompressed decoders: copies of whole-byte samples,
// big-endian 16-bit to native, the split of interleaved samples, and the
// unpacking of packed samples of 9 to 15 bits.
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

// n native 16-bit samples of `count` interleaved components into `count`
// rows (2, 3 or 4 of them without gaps; any count through a gather).
void split_u16(const uint16_t* src, size_t count, uint8_t* const* dst, size_t n);

// Whether unpack_packed reads samples of `bits` bits.
inline bool is_packed_depth(uint32_t bits) { return bits >= 9 && bits <= 15; }

// n samples of `bits` (9..15) bits packed most significant bit first from
// the start of `src` (which holds `size` bytes; missing bytes read as zero)
// into native 16-bit samples.
void unpack_packed(const uint8_t* src, size_t size, uint32_t bits, uint16_t* dst, size_t n);

}  // namespace unci_rows

}  // namespace orvi

#endif
