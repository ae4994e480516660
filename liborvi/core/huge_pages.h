// Advice for large buffers that are written once from start to end: backed
// by huge pages where the system offers them, a fresh buffer costs a few
// page faults instead of thousands.
#ifndef LIBORVI_CORE_HUGE_PAGES_H
#define LIBORVI_CORE_HUGE_PAGES_H

#include <cstddef>
#include <cstdint>

namespace orvi {

// Size of a huge page; buffers aligned to it can be backed wholly.
constexpr uint64_t kHugePageSize = uint64_t{2} << 20;

// Advises the whole huge pages inside [data, data + size) for huge pages.
// Advice only: nothing changes where the system does not take it.
void advise_huge_pages(void* data, size_t size);

}  // namespace orvi

#endif
