// Entry points for the security limits: the process-wide defaults, the
// record with every limit off, and the limits of a context.

#include <cstdint>

#include "core/api_structs.h"
#include "core/security_limits.h"
#include "liborvi/orvi.h"

using namespace orvi;

// Hands out the process-wide limit records by address, and reads or changes the limits a context
// holds. The two record getters need no context. The other functions check both the handle and its
// inner context first, so a null gives nullptr, an error or no change, depending on the return
// type.
const orvi_security_limits* orvi_get_global_security_limits(void) {
  return &global_security_limits;
}

const orvi_security_limits* orvi_get_disabled_security_limits(void) {
  return &disabled_security_limits;
}

const orvi_security_limits* orvi_context_get_security_limits(const orvi_context* ctx) {
  if (ctx == nullptr || !ctx->context) return nullptr;
  return ctx->context->get_security_limits();
}

orvi_error orvi_context_set_security_limits(orvi_context* ctx, const orvi_security_limits* limits) {
  if (ctx == nullptr || !ctx->context || limits == nullptr) {
    return {orvi_error_Usage_error, orvi_suberror_Null_pointer_argument, nullptr};
  }
  ctx->context->set_security_limits(limits);
  return orvi_error_ok;
}

void orvi_context_set_maximum_image_size_limit(orvi_context* ctx, int maximum_width) {
  if (ctx == nullptr || !ctx->context) return;
  // Widened to 64 bits before squaring: a width of 50000 gives 2500000000 pixels, more than a
  // 32-bit int can hold.
  int64_t w = maximum_width;
  ctx->context->get_security_limits_writable()->max_image_size_pixels =
      static_cast<uint64_t>(w * w);
}
