// The whole library through its public interface, for the benchmarks that
// measure it against the codec libraries alone.
#ifndef ORVI_BENCH_BENCH_LIBRARY_H
#define ORVI_BENCH_BENCH_LIBRARY_H

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "liborvi/orvi.h"

namespace bench_library {

inline bool ok(const orvi_error& e) { return e.code == orvi_error_Ok; }

// Initialises the library once, with the plug-ins of this build.
inline void init() {
  static const bool done = [] {
    setenv("LIBORVI_PLUGIN_PATH", ORVI_PLUGIN_DIR, 0);
    if (!ok(orvi_init(nullptr))) std::abort();
    return true;
  }();
  (void)done;
}

// An orvi_writer callback that appends to the std::vector<uint8_t> of
// `userdata`.
inline orvi_error append(orvi_context*, const void* data, size_t size, void* userdata) {
  auto* out = static_cast<std::vector<uint8_t>*>(userdata);
  out->insert(out->end(), static_cast<const uint8_t*>(data),
              static_cast<const uint8_t*>(data) + size);
  return {orvi_error_Ok, orvi_suberror_Unspecified, "Success"};
}

// Reads a file into a new context with read(orvi_context*) and decodes its
// primary image in the coded form; false when a step fails.
template <typename Read>
bool decode_primary(Read&& read) {
  orvi_context* ctx = orvi_context_alloc();
  orvi_image_handle* handle = nullptr;
  orvi_image* image = nullptr;
  const bool done = ok(read(ctx)) && ok(orvi_context_get_primary_image_handle(ctx, &handle)) &&
                    ok(orvi_decode_image(handle, &image, orvi_colorspace_undefined,
                                         orvi_chroma_undefined, nullptr));
  benchmark::DoNotOptimize(image);
  if (image) orvi_image_release(image);
  if (handle) orvi_image_handle_release(handle);
  orvi_context_free(ctx);
  return done;
}

}  // namespace bench_library

#endif
