#include "core/plane_memory.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
// GCC announces the address sanitizer with this macro, Clang through __has_feature below.
#define ORVI_KEEP_PLANE_BLOCKS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORVI_KEEP_PLANE_BLOCKS 0
#endif
#endif
#ifndef ORVI_KEEP_PLANE_BLOCKS
#define ORVI_KEEP_PLANE_BLOCKS 1
#endif

namespace orvi {

namespace {

struct Block {
  void* data;
  size_t size;
};

struct PlaneBlocks {
  std::mutex mutex;
  // Large blocks handed out, by address, with their sizes.
  std::unordered_map<void*, size_t> live;
  // Freed blocks kept for reuse, the oldest first.
  std::vector<Block> kept;
  size_t kept_bytes = 0;
  // Byte buffers kept for reuse, the oldest first, and their capacity. The
  // blocks and the buffers share one budget, kCachedPlaneBytes.
  std::vector<std::vector<uint8_t>> buffers;
  size_t buffer_bytes = 0;

  size_t total() const { return kept_bytes + buffer_bytes; }

  // Drops the oldest buffer; its memory is freed when `out` goes.
  void drop_oldest_buffer(std::vector<std::vector<uint8_t>>& out) {
    // The capacity has to be read before the move, which empties the vector. Callers hold the
    // mutex and have checked that the list is not empty.
    buffer_bytes -= buffers.front().capacity();
    out.push_back(std::move(buffers.front()));
    buffers.erase(buffers.begin());
  }

  // The same for a release, which allocates nothing: the memory is freed
  // here.
  void free_oldest_buffer() {
    buffer_bytes -= buffers.front().capacity();
    std::vector<uint8_t>().swap(buffers.front());
    buffers.erase(buffers.begin());
  }
};

// Never destroyed: planes may be freed during the program's exit. Not on the
// heap either: a plane freed for lack of memory must not need any.
PlaneBlocks& blocks() {
  alignas(PlaneBlocks) static unsigned char storage[sizeof(PlaneBlocks)];
  static PlaneBlocks* b = new (storage) PlaneBlocks;
  return *b;
}

}  // namespace

void* acquire_plane_block(size_t size, bool zeroed) {
  if (!ORVI_KEEP_PLANE_BLOCKS || size < kCachedPlaneMinimum) {
    return zeroed ? std::calloc(size, 1) : std::malloc(size);
  }
  PlaneBlocks& b = blocks();
  void* data = nullptr;
  size_t capacity = size;
  {
    std::lock_guard<std::mutex> lock(b.mutex);
    // The smallest kept block that holds the plane and is not more than
    // half as large again.
    size_t best = b.kept.size();
    for (size_t i = 0; i < b.kept.size(); i++) {
      const size_t s = b.kept[i].size;
      if (s >= size && s - size <= size / 2 && (best == b.kept.size() || s < b.kept[best].size)) {
        best = i;
      }
    }
    if (best < b.kept.size()) {
      data = b.kept[best].data;
      capacity = b.kept[best].size;
      b.kept_bytes -= capacity;
      b.kept.erase(b.kept.begin() + static_cast<std::ptrdiff_t>(best));
    }
  }
  if (data) {
    // Reused memory is cleared here; fresh memory comes cleared.
    if (zeroed) std::memset(data, 0, size);
  } else {
    data = zeroed ? std::calloc(size, 1) : std::malloc(size);
    if (!data) return nullptr;
  }
  std::lock_guard<std::mutex> lock(b.mutex);
  try {
    b.live[data] = capacity;
    // The place its release keeps it in (a release allocates nothing).
    b.kept.reserve(kCachedPlaneBlocks);
  } catch (const std::bad_alloc&) {
    b.live.erase(data);
    std::free(data);
    return nullptr;
  }
  return data;
}

// A plane's deleter: it allocates nothing, and frees what it cannot keep.
void release_plane_block(void* block) {
  if (!block) return;
  if (ORVI_KEEP_PLANE_BLOCKS) {
    PlaneBlocks& b = blocks();
    std::lock_guard<std::mutex> lock(b.mutex);
    auto it = b.live.find(block);
    if (it != b.live.end()) {
      const size_t size = it->second;
      b.live.erase(it);
      // Kept when there is room, and a place in the list without growing it.
      if (size <= kCachedPlaneBytes) {
        // Room for it: the oldest kept blocks go first, then buffers.
        while (!b.kept.empty() &&
               (b.kept.size() >= kCachedPlaneBlocks || b.total() + size > kCachedPlaneBytes)) {
          std::free(b.kept.front().data);
          b.kept_bytes -= b.kept.front().size;
          b.kept.erase(b.kept.begin());
        }
        while (!b.buffers.empty() && b.total() + size > kCachedPlaneBytes) {
          b.free_oldest_buffer();
        }
        if (b.kept.size() < b.kept.capacity()) {
          b.kept.push_back({block, size});
          b.kept_bytes += size;
          block = nullptr;
        }
      }
    }
  }
  std::free(block);
}

std::vector<uint8_t> acquire_byte_buffer(size_t capacity) {
  std::vector<uint8_t> buffer;
  if (ORVI_KEEP_PLANE_BLOCKS && capacity >= kCachedPlaneMinimum) {
    PlaneBlocks& b = blocks();
    std::lock_guard<std::mutex> lock(b.mutex);
    for (size_t i = 0; i < b.buffers.size(); i++) {
      const size_t c = b.buffers[i].capacity();
      // Takes the first buffer that fits, not the smallest as for blocks.
      if (c >= capacity && c - capacity <= capacity / 2) {
        b.buffer_bytes -= c;
        buffer = std::move(b.buffers[i]);
        b.buffers.erase(b.buffers.begin() + static_cast<std::ptrdiff_t>(i));
        break;
      }
    }
  }
  // clear leaves the capacity alone, so reserve allocates only when no kept buffer was found.
  buffer.clear();
  buffer.reserve(capacity);
  return buffer;
}

void release_byte_buffer(std::vector<uint8_t>&& buffer) {
  // Moving into a local empties the caller's vector in every case; on the early return the memory
  // is freed here.
  std::vector<uint8_t> dropped = std::move(buffer);
  if (!ORVI_KEEP_PLANE_BLOCKS || dropped.capacity() < kCachedPlaneMinimum ||
      dropped.capacity() > kCachedPlaneBytes) {
    return;
  }
  PlaneBlocks& b = blocks();
  std::vector<std::vector<uint8_t>> to_free;
  std::vector<void*> blocks_to_free;
  {
    std::lock_guard<std::mutex> lock(b.mutex);
    const size_t size = dropped.capacity();
    // Buffers are evicted before blocks here, the reverse of release_plane_block, so each kind
    // first displaces its own.
    while (!b.buffers.empty() &&
           (b.buffers.size() >= kCachedByteBuffers || b.total() + size > kCachedPlaneBytes)) {
      b.drop_oldest_buffer(to_free);
    }
    while (!b.kept.empty() && b.total() + size > kCachedPlaneBytes) {
      blocks_to_free.push_back(b.kept.front().data);
      b.kept_bytes -= b.kept.front().size;
      b.kept.erase(b.kept.begin());
    }
    dropped.clear();
    b.buffer_bytes += size;
    b.buffers.push_back(std::move(dropped));
  }
  for (void* p : blocks_to_free) std::free(p);
}

// Empties the lists under the lock and frees their memory after it. Blocks still in use stay in
// the live table and can be kept again when released later.
void release_cached_plane_blocks() {
  PlaneBlocks& b = blocks();
  std::vector<Block> kept;
  std::vector<std::vector<uint8_t>> buffers;
  {
    std::lock_guard<std::mutex> lock(b.mutex);
    kept.swap(b.kept);
    b.kept_bytes = 0;
    buffers.swap(b.buffers);
    b.buffer_bytes = 0;
  }
  for (const Block& k : kept) std::free(k.data);
}

bool keeps_plane_blocks() { return ORVI_KEEP_PLANE_BLOCKS != 0; }

size_t cached_plane_bytes() {
  PlaneBlocks& b = blocks();
  std::lock_guard<std::mutex> lock(b.mutex);
  return b.total();
}

}  // namespace orvi
