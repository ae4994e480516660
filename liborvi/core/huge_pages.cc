/*
 * Trims a buffer to the whole huge pages inside it and passes that range to madvise.
 */
#include "core/huge_pages.h"

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace orvi {

void advise_huge_pages(void* data, size_t size) {
#if defined(MADV_HUGEPAGE)
  const uintptr_t start = reinterpret_cast<uintptr_t>(data);
  const uintptr_t first = (start + kHugePageSize - 1) / kHugePageSize * kHugePageSize;
  // The size test comes first so the subtraction cannot wrap; 3 MiB starting 1 MiB past a boundary
  // just fits.
  if (size < kHugePageSize || first - start > size - kHugePageSize) return;
  const size_t length = (size - (first - start)) / kHugePageSize * kHugePageSize;
  (void)madvise(reinterpret_cast<void*>(first), length, MADV_HUGEPAGE);
#else
  (void)data;
  (void)size;
#endif
}

}  // namespace orvi
