// Generic compression of item data and metadata: deflate, zlib, brotli.
#ifndef LIBORVI_CORE_COMPRESSION_H
#define LIBORVI_CORE_COMPRESSION_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/error.h"

namespace orvi {

std::vector<uint8_t> compress_deflate(const uint8_t* input, size_t size);
std::vector<uint8_t> compress_zlib(const uint8_t* input, size_t size);
std::vector<uint8_t> compress_brotli(const uint8_t* input, size_t size);

// Decompressed output larger than max_output_size is an error
// (Invalid_input, Decompression_invalid_data), and so is corrupt input.
Result<std::vector<uint8_t>> decompress_deflate(const std::vector<uint8_t>& compressed,
                                                size_t max_output_size);
Result<std::vector<uint8_t>> decompress_zlib(const std::vector<uint8_t>& compressed,
                                             size_t max_output_size);
Result<std::vector<uint8_t>> decompress_brotli(const std::vector<uint8_t>& compressed,
                                               size_t max_output_size);

// The size that the stream decompresses to, learnt without keeping the
// output. Counting stops past max_output_size (0: no cap), which then gives
// max_output_size + 1; corrupt or truncated input is the error of the
// decompress_ functions above.
Result<uint64_t> decompressed_size_deflate(const uint8_t* compressed, size_t compressed_size,
                                           size_t max_output_size);
Result<uint64_t> decompressed_size_zlib(const uint8_t* compressed, size_t compressed_size,
                                        size_t max_output_size);
Result<uint64_t> decompressed_size_brotli(const uint8_t* compressed, size_t compressed_size,
                                          size_t max_output_size);

// Decompress straight into out[0, out_size), reading the compressed bytes
// where they lie. *produced receives the number of bytes written. Output
// that would exceed out_size is an error (Invalid_input,
// Decompression_invalid_data), and so is corrupt or truncated input. Less
// output than out_size is no error here; the caller decides.
Error decompress_deflate_into(const uint8_t* compressed, size_t compressed_size, uint8_t* out,
                              size_t out_size, size_t* produced);
Error decompress_zlib_into(const uint8_t* compressed, size_t compressed_size, uint8_t* out,
                           size_t out_size, size_t* produced);
Error decompress_brotli_into(const uint8_t* compressed, size_t compressed_size, uint8_t* out,
                             size_t out_size, size_t* produced);

// How many decompressions (of any kind above) this process has run; for
// tests that prove a block is inflated once.
uint64_t decompression_count();

}  // namespace orvi

#endif
