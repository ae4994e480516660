// Small helpers of the public-interface tests: owners of the library's
// objects and a writer into memory.
#ifndef ORVI_TESTS_API_API_TEST_UTIL_H
#define ORVI_TESTS_API_API_TEST_UTIL_H

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "liborvi/orvi.h"

namespace api_test {

struct ContextDeleter {
  void operator()(orvi_context* c) const { orvi_context_free(c); }
};
struct HandleDeleter {
  void operator()(orvi_image_handle* h) const { orvi_image_handle_release(h); }
};
struct ImageDeleter {
  void operator()(orvi_image* i) const { orvi_image_release(i); }
};
struct EncoderDeleter {
  void operator()(orvi_encoder* e) const { orvi_encoder_release(e); }
};

using ContextPtr = std::unique_ptr<orvi_context, ContextDeleter>;
using HandlePtr = std::unique_ptr<orvi_image_handle, HandleDeleter>;
using ImagePtr = std::unique_ptr<orvi_image, ImageDeleter>;
using EncoderPtr = std::unique_ptr<orvi_encoder, EncoderDeleter>;
struct TrackDeleter {
  void operator()(orvi_track* t) const { orvi_track_release(t); }
};
using TrackPtr = std::unique_ptr<orvi_track, TrackDeleter>;

// Keeps a written file in the test output folder when LIBORVI_TEST_OUTPUT_DIR
// is set (CTest sets it; scripts/check-compliance checks what is there).
// CTest runs test cases in processes of their own at the same time, so
// `name` must be unique among them. False when the file cannot be written.
inline bool keep_in_output_dir(const std::vector<uint8_t>& bytes, const std::string& name) {
  const char* dir = std::getenv("LIBORVI_TEST_OUTPUT_DIR");
  if (!dir || !*dir) return true;
  std::ofstream out(std::string(dir) + "/" + name, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  return out.good();
}

inline ContextPtr new_context() { return ContextPtr(orvi_context_alloc()); }

inline orvi_error append_to_vector(orvi_context*, const void* data, size_t size, void* userdata) {
  auto* out = static_cast<std::vector<uint8_t>*>(userdata);
  const auto* p = static_cast<const uint8_t*>(data);
  out->insert(out->end(), p, p + size);
  return {orvi_error_Ok, orvi_suberror_Unspecified, "Success"};
}

// The context's file as bytes (empty when writing fails).
inline std::vector<uint8_t> write_to_memory(orvi_context* ctx) {
  std::vector<uint8_t> bytes;
  orvi_writer writer{1, append_to_vector};
  orvi_error err = orvi_context_write(ctx, &writer, &bytes);
  if (err.code != orvi_error_Ok) bytes.clear();
  return bytes;
}

// A planar image whose sample (x, y) of plane i is (x * 7 + y * 13 + i * 50)
// masked to the bit depth.
inline ImagePtr make_planar_image(int width, int height, orvi_colorspace cs, orvi_chroma chroma,
                                  const std::vector<orvi_channel>& channels, int bit_depth) {
  orvi_image* img = nullptr;
  if (orvi_image_create(width, height, cs, chroma, &img).code != orvi_error_Ok) return nullptr;
  ImagePtr owner(img);
  uint32_t mask = (1u << bit_depth) - 1;
  for (size_t i = 0; i < channels.size(); i++) {
    if (orvi_image_add_plane(img, channels[i], width, height, bit_depth).code != orvi_error_Ok) {
      return nullptr;
    }
    size_t stride = 0;
    uint8_t* p = orvi_image_get_plane2(img, channels[i], &stride);
    for (int y = 0; y < height; y++) {
      for (int x = 0; x < width; x++) {
        uint32_t v = (static_cast<uint32_t>(x) * 7 + static_cast<uint32_t>(y) * 13 +
                      static_cast<uint32_t>(i) * 50) &
                     mask;
        if (bit_depth <= 8) {
          p[y * stride + x] = static_cast<uint8_t>(v);
        } else {
          auto* row = reinterpret_cast<uint16_t*>(p + y * stride);
          row[x] = static_cast<uint16_t>(v);
        }
      }
    }
  }
  return owner;
}

}  // namespace api_test

#endif
