// The library's resource limits for untrusted files.
#ifndef LIBORVI_CORE_SECURITY_LIMITS_H
#define LIBORVI_CORE_SECURITY_LIMITS_H

#include <cstdint>

#include "core/error.h"
#include "liborvi/orvi.h"

namespace orvi {

// Default limits, used for new contexts.
extern const orvi_security_limits global_security_limits;
// Every limit off.
extern const orvi_security_limits disabled_security_limits;

// Refuses a memory block of `size` bytes above the limit's
// max_memory_block_size. `what` names the block in the message.
Error check_memory_block_size(const orvi_security_limits* limits, uint64_t size, const char* what);

}  // namespace orvi

#endif
