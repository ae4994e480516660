// Reads arbitrary bytes as a HEIF file through the public interface and
// decodes the primary image whole and tile by tile (the unci decoders are
// the main road for the seeds of this target).
#include <cstddef>
#include <cstdint>

#include "liborvi/orvi.h"

namespace {

// Tiles decoded per input at most, so that one input stays quick.
constexpr uint32_t kMaxTilesDecoded = 64;

void decode_tiles(const orvi_image_handle* handle) {
  orvi_image_tiling tiling{};
  if (orvi_image_handle_get_image_tiling(handle, 0, &tiling).code != orvi_error_Ok) return;

  uint32_t decoded = 0;
  // One tile past each edge as well: outside the grid must be refused.
  for (uint32_t row = 0; row <= tiling.num_rows && decoded < kMaxTilesDecoded; row++) {
    for (uint32_t column = 0; column <= tiling.num_columns && decoded < kMaxTilesDecoded;
         column++, decoded++) {
      orvi_image* tile = nullptr;
      orvi_error err = orvi_image_handle_decode_image_tile(
          handle, &tile, orvi_colorspace_undefined, orvi_chroma_undefined, nullptr, column, row);
      if (err.code == orvi_error_Ok) orvi_image_release(tile);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  orvi_context* ctx = orvi_context_alloc();
  if (!ctx) return 0;

  // Small images only, so that a single input cannot ask for gigabytes.
  orvi_security_limits limits = *orvi_context_get_security_limits(ctx);
  limits.max_image_size_pixels = 512 * 512;
  limits.max_number_of_tiles = 4096;
  limits.max_memory_block_size = 16 * 1024 * 1024;
  limits.max_components = 16;
  orvi_context_set_security_limits(ctx, &limits);

  if (orvi_context_read_from_memory_without_copy(ctx, data, size, nullptr).code == orvi_error_Ok) {
    orvi_image_handle* handle = nullptr;
    if (orvi_context_get_primary_image_handle(ctx, &handle).code == orvi_error_Ok) {
      orvi_image* image = nullptr;
      orvi_error err = orvi_decode_image(handle, &image, orvi_colorspace_undefined,
                                         orvi_chroma_undefined, nullptr);
      if (err.code == orvi_error_Ok) orvi_image_release(image);
      decode_tiles(handle);
      orvi_image_handle_release(handle);
    }
  }

  orvi_context_free(ctx);
  return 0;
}
