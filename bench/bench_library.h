// The whole library through its public interface, for the benchmarks that
// measure it against the codec libraries alone.
#ifndef ORVI_BENCH_BENCH_LIBRARY_H
#define ORVI_BENCH_BENCH_LIBRARY_H

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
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

// The picture coded by the encoder plug-in of the format at quality 60 (AV1
// at libaom's fastest speed), as the bytes of a file the library wrote;
// empty when a step fails. The caller has the plug-ins loaded (init, or a
// pair of orvi_init and orvi_deinit around the call).
inline std::vector<uint8_t> encode_file(orvi_image* picture, orvi_compression_format format) {
  std::vector<uint8_t> file;
  orvi_context* ctx = orvi_context_alloc();
  orvi_encoder* enc = nullptr;
  if (picture != nullptr && ok(orvi_context_get_encoder_for_format(ctx, format, &enc))) {
    orvi_encoder_set_lossy_quality(enc, 60);
    if (format == orvi_compression_AV1) orvi_encoder_set_parameter(enc, "speed", "9");
    orvi_writer writer{1, append};
    if (!ok(orvi_context_encode_image(ctx, picture, enc, nullptr, nullptr)) ||
        !ok(orvi_context_write(ctx, &writer, &file))) {
      file.clear();
    }
  }
  if (enc) orvi_encoder_release(enc);
  orvi_context_free(ctx);
  return file;
}

// Writes the bytes to a file of the temporary directory, which is removed
// when the process exits; its path.
inline std::string write_temp_file(const std::vector<uint8_t>& bytes, const std::string& name) {
  const std::string path =
      std::string(P_tmpdir) + "/orvi_bench_" + std::to_string(getpid()) + "_" + name;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) std::abort();
  std::fclose(f);
  static std::vector<std::string> written_files;
  if (written_files.empty()) {
    std::atexit([] {
      for (const std::string& p : written_files) std::remove(p.c_str());
    });
  }
  written_files.push_back(path);
  return path;
}

}  // namespace bench_library

#endif
