#include "core/security_limits.h"

#include <string>

namespace orvi {

const orvi_security_limits global_security_limits = {
    /* version */ 2,
    /* max_image_size_pixels */ 32768ULL * 32768ULL,
    /* max_number_of_tiles */ 4096ULL * 4096ULL,
    /* max_bayer_pattern_pixels */ 16 * 16,
    /* max_items */ 1000,
    /* max_color_profile_size */ 100 * 1024 * 1024,
    /* max_memory_block_size */ 512ULL * 1024 * 1024,
    /* max_components */ 256,
    /* max_iloc_extents_per_item */ 32,
    /* max_size_entity_group */ 64,
    /* max_children_per_box */ 100,
    // Sixty-four layers that each cover a 4096 x 4096 canvas.
    /* max_overlay_layer_pixels */ 32768ULL * 32768ULL,
    // Real XMP and Exif blocks take a few megabytes at most.
    /* max_inflated_metadata_size */ 32ULL * 1024 * 1024,
};

const orvi_security_limits disabled_security_limits = {
    /* version */ 2,
    /* max_image_size_pixels */ 0,
    /* max_number_of_tiles */ 0,
    /* max_bayer_pattern_pixels */ 0,
    /* max_items */ 0,
    /* max_color_profile_size */ 0,
    /* max_memory_block_size */ 0,
    /* max_components */ 0,
    /* max_iloc_extents_per_item */ 0,
    /* max_size_entity_group */ 0,
    /* max_children_per_box */ 0,
    /* max_overlay_layer_pixels */ 0,
    /* max_inflated_metadata_size */ 0,
};

Error check_memory_block_size(const orvi_security_limits* limits, uint64_t size, const char* what) {
  // A null `limits` or a limit of 0 accepts any size, so disabled_security_limits switches the
  // check off.
  if (limits == nullptr || limits->max_memory_block_size == 0) return Error::Ok;
  // The limit itself still passes: with the default of 512 MiB, 536870912 bytes are accepted and
  // 536870913 refused.
  if (size <= limits->max_memory_block_size) return Error::Ok;

  return Error(orvi_error_Memory_allocation_error, orvi_suberror_Security_limit_exceeded,
               std::string("Allocating ") + std::to_string(size) + " bytes for " +
                   (what ? what : "data") + " exceeds the security limit of " +
                   std::to_string(limits->max_memory_block_size) + " bytes");
}

}  // namespace orvi
