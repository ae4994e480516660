// Reads arbitrary bytes as a HEIF file through the public C interface only,
// as an application would: every top-level image, its thumbnails and its
// auxiliary images are queried and decoded (whole and tile by tile), the
// metadata blocks read, and the file is written back to memory and read
// again. The mutation test (tests/api/mutation_apitest.cc) runs its mutants
// through this same walk.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "liborvi/orvi.h"

#include "fuzz_plugins.h"

namespace {

// Largest image width and height the context accepts, so that one input
// cannot ask for gigabytes.
constexpr int kMaxImageWidth = 512;
// Images and metadata blocks looked at per input at most, so that one input
// stays quick.
constexpr int kMaxIds = 16;
// Bound on sizes reported by the file before a buffer of that size is allocated: 1,048,576 bytes.
// A larger colour profile or metadata block is skipped whole, not cut short.
constexpr size_t kMaxMetadataSize = 1024 * 1024;

// Has to run between allocating the context and reading the file, as read_and_visit does, or
// parsing would go on under the default limits. The struct is copied from the context first, so
// the fields not set here keep their values.
void limit(orvi_context* ctx) {
  orvi_security_limits limits = *orvi_context_get_security_limits(ctx);
  limits.max_number_of_tiles = 4096;
  limits.max_memory_block_size = 16 * 1024 * 1024;
  limits.max_components = 16;
  orvi_context_set_security_limits(ctx, &limits);
  orvi_context_set_maximum_image_size_limit(ctx, kMaxImageWidth);
}

// Decodes the whole image and drops the result. A failed decode is normal for fuzzed input and
// just returns; after a success the image belongs to this function and is released here.
void decode(const orvi_image_handle* handle, orvi_colorspace colorspace, orvi_chroma chroma) {
  orvi_image* image = nullptr;
  if (orvi_decode_image(handle, &image, colorspace, chroma, nullptr).code != orvi_error_Ok) return;
  (void)orvi_image_get_width(image, orvi_channel_Y);
  (void)orvi_image_get_height(image, orvi_channel_Y);
  orvi_image_release(image);
}

// Column and row go to the library unchecked, because inspect also passes a position outside the
// grid on purpose. An error simply ends the call.
void decode_tile(const orvi_image_handle* handle, uint32_t column, uint32_t row) {
  orvi_image* image = nullptr;
  if (orvi_image_handle_decode_image_tile(handle, &image, orvi_colorspace_undefined,
                                          orvi_chroma_undefined, nullptr, column, row)
          .code != orvi_error_Ok) {
    return;
  }
  orvi_image_release(image);
}

// What a viewer asks of an image before and while showing it.
void inspect(const orvi_image_handle* handle) {
  (void)orvi_image_handle_get_width(handle);
  (void)orvi_image_handle_get_height(handle);
  (void)orvi_image_handle_get_ispe_width(handle);
  (void)orvi_image_handle_get_ispe_height(handle);
  (void)orvi_image_handle_has_alpha_channel(handle);
  (void)orvi_image_handle_is_premultiplied_alpha(handle);
  (void)orvi_image_handle_get_luma_bits_per_pixel(handle);
  (void)orvi_image_handle_get_chroma_bits_per_pixel(handle);

  orvi_colorspace colorspace = orvi_colorspace_undefined;
  orvi_chroma chroma = orvi_chroma_undefined;
  (void)orvi_image_handle_get_preferred_decoding_colorspace(handle, &colorspace, &chroma);

  size_t icc_size = orvi_image_handle_get_raw_color_profile_size(handle);
  // The buffer gets exactly the reported size, so a library that writes more than it announced is
  // caught by the address sanitizer.
  if (icc_size > 0 && icc_size <= kMaxMetadataSize) {
    std::vector<uint8_t> icc(icc_size);
    (void)orvi_image_handle_get_raw_color_profile(handle, icc.data());
  }
  orvi_color_profile_nclx* nclx = nullptr;
  // The profile is allocated by the library and handed over on success, so it is freed only in
  // that case.
  if (orvi_image_handle_get_nclx_color_profile(handle, &nclx).code == orvi_error_Ok) {
    orvi_nclx_color_profile_free(nclx);
  }

  orvi_image_tiling tiling{};
  // Images of a single tile are left to the whole-image decodes below. For a grid of 3 columns and
  // 2 rows the tiles asked for are (0, 0), (2, 1) and (3, 0).
  if (orvi_image_handle_get_image_tiling(handle, 1, &tiling).code == orvi_error_Ok &&
      (tiling.num_columns > 1 || tiling.num_rows > 1)) {
    // The first and the last tile, and one outside the grid.
    decode_tile(handle, 0, 0);
    decode_tile(handle, tiling.num_columns - 1, tiling.num_rows - 1);
    // Tile positions count from zero, so num_columns is the first column past the grid.
    decode_tile(handle, tiling.num_columns, 0);
  }

  // Decoded twice: first with no output format asked for, then as interleaved RGBA, which also
  // brings in the colour conversion when the image is stored in another form.
  decode(handle, orvi_colorspace_undefined, orvi_chroma_undefined);
  decode(handle, orvi_colorspace_RGB, orvi_chroma_interleaved_RGBA);
}

void read_metadata(const orvi_image_handle* handle) {
  orvi_item_id ids[kMaxIds];
  // The capacity passed is that of the array, so blocks beyond the first 16 are not looked at. The
  // other ID lists in this walk work the same way.
  int n = orvi_image_handle_get_list_of_metadata_block_IDs(handle, nullptr, ids, kMaxIds);
  for (int i = 0; i < n; i++) {
    (void)orvi_image_handle_get_metadata_type(handle, ids[i]);
    (void)orvi_image_handle_get_metadata_content_type(handle, ids[i]);
    (void)orvi_image_handle_get_metadata_item_uri_type(handle, ids[i]);
    size_t size = orvi_image_handle_get_metadata_size(handle, ids[i]);
    // An empty block has nothing to fetch, and an oversized one would cost too much memory; either
    // way the loop goes on with the next ID.
    if (size == 0 || size > kMaxMetadataSize) continue;
    std::vector<uint8_t> data(size);
    (void)orvi_image_handle_get_metadata(handle, ids[i], data.data());
  }
}

// Each thumbnail gets its own handle, which is released before the next one is opened. Only
// inspect runs on it, so the walk goes one level deep and cannot loop on items that refer to each
// other.
void visit_thumbnails(const orvi_image_handle* handle) {
  orvi_item_id ids[kMaxIds];
  int n = orvi_image_handle_get_list_of_thumbnail_IDs(handle, ids, kMaxIds);
  for (int i = 0; i < n; i++) {
    orvi_image_handle* thumbnail = nullptr;
    if (orvi_image_handle_get_thumbnail(handle, ids[i], &thumbnail).code != orvi_error_Ok) continue;
    inspect(thumbnail);
    orvi_image_handle_release(thumbnail);
  }
}

void visit_auxiliary_images(const orvi_image_handle* handle) {
  orvi_item_id ids[kMaxIds];
  int n = orvi_image_handle_get_list_of_auxiliary_image_IDs(handle, 0, ids, kMaxIds);
  for (int i = 0; i < n; i++) {
    orvi_image_handle* aux = nullptr;
    // No handle was handed over on an error, so there is nothing to release before going on.
    if (orvi_image_handle_get_auxiliary_image_handle(handle, ids[i], &aux).code != orvi_error_Ok) {
      continue;
    }
    const char* type = nullptr;
    if (orvi_image_handle_get_auxiliary_type(aux, &type).code == orvi_error_Ok) {
      // The type string is given back through the auxiliary handle, so this has to happen before
      // that handle is released below.
      orvi_image_handle_release_auxiliary_type(aux, &type);
    }
    inspect(aux);
    orvi_image_handle_release(aux);
  }
}

// The descriptive properties of the image and its region items.
void visit_properties_and_regions(orvi_context* ctx, const orvi_image_handle* handle) {
  // Some property getters take the context and an item ID instead of a handle, hence both
  // parameters of this function.
  orvi_item_id id = orvi_image_handle_get_item_id(handle);
  uint32_t h = 0, v = 0;
  (void)orvi_image_handle_get_pixel_aspect_ratio(handle, &h, &v);
  orvi_content_light_level clli{};
  (void)orvi_image_handle_get_content_light_level(handle, &clli);
  orvi_mastering_display_colour_volume mdcv{};
  // Decoding needs a filled struct, so it is tried only when the image has the property.
  if (orvi_image_handle_get_mastering_display_colour_volume(handle, &mdcv)) {
    orvi_decoded_mastering_display_colour_volume decoded{};
    (void)orvi_mastering_display_colour_volume_decode(&mdcv, &decoded);
  }
  orvi_camera_intrinsic_matrix k{};
  (void)orvi_image_handle_get_camera_intrinsic_matrix(handle, &k);
  orvi_camera_extrinsic_matrix* ex = nullptr;
  if (orvi_image_handle_get_camera_extrinsic_matrix(handle, &ex).code == orvi_error_Ok) {
    // Room for a 3x3 rotation matrix.
    double m[9];
    (void)orvi_camera_extrinsic_matrix_get_rotation_matrix(ex, m);
    orvi_camera_extrinsic_matrix_release(ex);
  }
  orvi_tai_clock_info* clock = nullptr;
  if (orvi_item_get_property_tai_clock_info(ctx, id, &clock).code == orvi_error_Ok) {
    orvi_tai_clock_info_release(clock);
  }
  orvi_tai_timestamp_packet* stamp = nullptr;
  if (orvi_item_get_property_tai_timestamp(ctx, id, &stamp).code == orvi_error_Ok) {
    orvi_tai_timestamp_packet_release(stamp);
  }

  orvi_item_id region_ids[kMaxIds];
  int n = orvi_image_handle_get_list_of_region_item_ids(handle, region_ids, kMaxIds);
  for (int i = 0; i < n; i++) {
    orvi_property_id props[kMaxIds];
    int np = orvi_item_get_properties_of_type(ctx, region_ids[i], 0, props, kMaxIds);
    for (int p = 0; p < np; p++) {
      orvi_property_user_description* d = nullptr;
      // Every listed property is tried as a user description, whatever its type; one that does not
      // fit gives an error and leaves nothing to release.
      if (orvi_item_get_property_user_description(ctx, region_ids[i], props[p], &d).code ==
          orvi_error_Ok) {
        orvi_property_user_description_release(d);
      }
    }
    orvi_region_item* item = nullptr;
    if (orvi_context_get_region_item(ctx, region_ids[i], &item).code != orvi_error_Ok) continue;
    orvi_region* regions[kMaxIds];
    int nr = orvi_region_item_get_list_of_regions(item, regions, kMaxIds);
    for (int r = 0; r < nr; r++) {
      int32_t x, y;
      uint32_t w, hh;
      orvi_item_id mask;
      // One buffer serves both the polygon and the polyline call, so it is sized for the larger
      // count, with an x and a y per point: counts of 5 and 0 give 10 values.
      std::vector<int32_t> points(
          2 * static_cast<size_t>(std::max(orvi_region_get_polygon_num_points(regions[r]),
                                           orvi_region_get_polyline_num_points(regions[r]))));
      (void)orvi_region_get_polygon_points(regions[r], points.data());
      (void)orvi_region_get_polyline_points(regions[r], points.data());
      (void)orvi_region_get_referenced_mask_ID(regions[r], &x, &y, &w, &hh, &mask);
      // Sized by the length the library reports for this region, so that the mask copy below has
      // exactly the room it was promised.
      std::vector<uint8_t> data(orvi_region_get_inline_mask_data_len(regions[r]));
      (void)orvi_region_get_inline_mask_data(regions[r], &x, &y, &w, &hh, data.data());
    }
    // The regions are released by the count that was filled in, not by the array's capacity, and
    // before the region item they came from.
    orvi_region_release_many(regions, nr);
    orvi_region_item_release(item);
  }
}

// Writer callback for orvi_context_write: userdata is the vector given to that call. Each chunk
// goes at the end, so the output is complete whether it arrives in one call or in several.
orvi_error append(orvi_context*, const void* data, size_t size, void* userdata) {
  auto* out = static_cast<std::vector<uint8_t>*>(userdata);
  const auto* bytes = static_cast<const uint8_t*>(data);
  out->insert(out->end(), bytes, bytes + size);
  return orvi_error_success;
}

// Reads a file and looks at everything in it; returns the context, or null
// when the file was refused.
orvi_context* read_and_visit(const void* data, size_t size) {
  // The caller owns the returned context and has to free it; on a refused file it is freed here
  // and null is returned.
  orvi_context* ctx = orvi_context_alloc();
  if (!ctx) return nullptr;
  limit(ctx);
  // The context keeps using the caller's bytes, so data has to stay alive and unchanged until the
  // context is freed.
  if (orvi_context_read_from_memory_without_copy(ctx, data, size, nullptr).code != orvi_error_Ok) {
    orvi_context_free(ctx);
    return nullptr;
  }

  orvi_item_id ids[kMaxIds];
  int n = orvi_context_get_list_of_top_level_image_IDs(ctx, ids, kMaxIds);
  for (int i = 0; i < n; i++) {
    orvi_image_handle* handle = nullptr;
    // An image that gives no handle is skipped, and the remaining ones are still visited.
    if (orvi_context_get_image_handle(ctx, ids[i], &handle).code != orvi_error_Ok) continue;
    (void)orvi_image_handle_is_primary_image(handle);
    inspect(handle);
    read_metadata(handle);
    visit_thumbnails(handle);
    visit_auxiliary_images(handle);
    visit_properties_and_regions(ctx, handle);
    orvi_image_handle_release(handle);
  }
  return ctx;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  orvi_fuzz::load_codec_plugins();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  orvi_context* ctx = read_and_visit(data, size);
  if (!ctx) return 0;

  // What was read is written back and read again.
  std::vector<uint8_t> written;
  orvi_writer writer{1, append};
  orvi_error err = orvi_context_write(ctx, &writer, &written);
  // The output is held in its own vector, so the first context can go before the second one is
  // built, which keeps peak memory down.
  orvi_context_free(ctx);
  if (err.code == orvi_error_Ok) {
    // A refusal of the written file is accepted silently; this pass looks for crashes and does not
    // compare the two readings. The vector outlives the second context, which reads from it
    // without a copy.
    if (orvi_context* again = read_and_visit(written.data(), written.size())) {
      orvi_context_free(again);
    }
  }
  return 0;
}
