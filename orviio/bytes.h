#ifndef ORVIIO_BYTES_H
#define ORVIIO_BYTES_H

#include <cstdint>
#include <cstdlib>
#include <cstring>

// A malloc'ed copy, or null when size is 0 or memory runs out.
inline uint8_t* copy_bytes(const void* data, size_t size) {
  if (size == 0) return nullptr;
  auto* copy = static_cast<uint8_t*>(malloc(size));
  if (copy) memcpy(copy, data, size);
  return copy;
}

#endif
