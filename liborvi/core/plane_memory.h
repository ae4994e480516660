// Memory blocks of large image planes. A block freed by a large plane is
// kept for the next large plane, so that decoding image after image writes
// into memory the process has mapped already, instead of into fresh pages
// the system must first clear (the larger part of a plain decode's time).
//
// At most kCachedPlaneBlocks blocks and kCachedByteBuffers byte buffers of
// coded data (below) are kept, of at most kCachedPlaneBytes bytes in all;
// orvi_deinit (the last one) gives them back. Builds with the address sanitizer keep
// none, so that a use after free is still found.
#ifndef LIBORVI_CORE_PLANE_MEMORY_H
#define LIBORVI_CORE_PLANE_MEMORY_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orvi {

// Blocks of this size and more are kept for reuse: the planes of an image
// of about a megapixel and up (those of a grid of tiles, and its alpha),
// which the system would otherwise map afresh, or give back from the arena
// of the thread that freed them, for each image.
constexpr size_t kCachedPlaneMinimum = size_t{512} << 10;
constexpr size_t kCachedPlaneBlocks = 8;
constexpr size_t kCachedPlaneBytes = size_t{192} << 20;

// A block of `size` bytes (null when there is no memory). `zeroed`: all
// bytes 0; otherwise its contents are undefined (possibly those of an
// earlier plane), and the caller writes every byte it hands out.
void* acquire_plane_block(size_t size, bool zeroed);

// Frees a block of acquire_plane_block, or keeps it for reuse.
void release_plane_block(void* block);

// The same for the byte buffers of large coded data (an item's bytes made
// by an encoder): an empty vector with at least `capacity` reserved, and
// its return when the data is dropped. At most kCachedByteBuffers are kept.
constexpr size_t kCachedByteBuffers = 2;
std::vector<uint8_t> acquire_byte_buffer(size_t capacity);
void release_byte_buffer(std::vector<uint8_t>&& buffer);

// Frees every kept block and buffer.
void release_cached_plane_blocks();

// Whether freed blocks are kept (not with the address sanitizer), and the
// bytes in kept blocks.
bool keeps_plane_blocks();
size_t cached_plane_bytes();

}  // namespace orvi

#endif
