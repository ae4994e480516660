// Image handles: size, alpha, bit depths, colour profiles, tiling, and the
// thumbnail, depth, auxiliary and metadata items that belong to an image.

#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "core/api/api_util.h"
#include "core/api_structs.h"
#include "core/boxes/box.h"
#include "core/boxes/transform_boxes.h"
#include "core/file.h"
#include "core/metadata.h"
#include "liborvi/orvi.h"

using namespace orvi;

using namespace orvi_api;

namespace {

// Tests the handle and its image item but not the context; metadata_item_ids checks that one
// itself.
bool valid(const orvi_image_handle* handle) { return handle != nullptr && handle->image; }

// Sizes are unsigned inside but int in the interface. 2147483648 comes out as 2147483647 and not
// as a negative number.
int clamp_to_int(uint32_t v) { return v > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int>(v); }

// Wraps another item of the same file in a handle that the caller must release. It shares the
// parent's context, so it stays usable after the parent handle is released.
orvi_error new_handle(const orvi_image_handle* parent, const std::shared_ptr<ImageItem>& item,
                      orvi_image_handle** out) {
  try {
    auto* handle = new orvi_image_handle;
    handle->image = item;
    handle->context = parent->context;
    *out = handle;
  } catch (const std::bad_alloc&) {
    return allocation_failed();
  }
  return orvi_error_success;
}

// Copies IDs in list order and returns how many were written. With 5 items and a count of 3 it
// writes the first 3 and returns 3; null ids or a count of 0 or less gives 0.
template <typename T>
int write_ids(const std::vector<std::shared_ptr<T>>& items, orvi_item_id* ids, int count) {
  if (ids == nullptr || count <= 0) return 0;
  int n = 0;
  for (const auto& item : items) {
    if (n >= count) break;
    ids[n++] = item->get_id();
  }
  return n;
}

}  // namespace

// Null is allowed. The image item and the context live on while others share them, but text
// pointers from the metadata getters are kept by this handle and must not be used afterwards.
void orvi_image_handle_release(const orvi_image_handle* handle) { delete handle; }

int orvi_image_handle_is_primary_image(const orvi_image_handle* handle) {
  return valid(handle) && handle->image->is_primary() ? 1 : 0;
}

orvi_item_id orvi_image_handle_get_item_id(const orvi_image_handle* handle) {
  // 0 stands for an invalid handle.
  return valid(handle) ? handle->image->get_id() : 0;
}

int orvi_image_handle_get_width(const orvi_image_handle* handle) {
  // This is the size after the image's transformations, so it can differ from the ispe size below,
  // for instance with width and height exchanged by a quarter turn.
  return valid(handle) ? clamp_to_int(handle->image->get_transformed_width()) : 0;
}

int orvi_image_handle_get_height(const orvi_image_handle* handle) {
  return valid(handle) ? clamp_to_int(handle->image->get_transformed_height()) : 0;
}

uint32_t orvi_image_handle_get_ispe_width(const orvi_image_handle* handle) {
  // The stored size before transformations. It is returned as uint32_t and so needs no clamping.
  return valid(handle) ? handle->image->get_ispe_width() : 0;
}

uint32_t orvi_image_handle_get_ispe_height(const orvi_image_handle* handle) {
  return valid(handle) ? handle->image->get_ispe_height() : 0;
}

int orvi_image_handle_has_alpha_channel(const orvi_image_handle* handle) {
  return valid(handle) && handle->image->has_alpha_channel() ? 1 : 0;
}

int orvi_image_handle_is_premultiplied_alpha(const orvi_image_handle* handle) {
  return valid(handle) && handle->image->is_premultiplied_alpha() ? 1 : 0;
}

int orvi_image_handle_get_luma_bits_per_pixel(const orvi_image_handle* handle) {
  if (!valid(handle)) return -1;
  int bpp = handle->image->get_luma_bits_per_pixel();
  // A result of 0 or less means that the depth is not known; callers see -1 for that and for an
  // invalid handle alike.
  return bpp > 0 ? bpp : -1;
}

int orvi_image_handle_get_chroma_bits_per_pixel(const orvi_image_handle* handle) {
  if (!valid(handle)) return -1;
  int bpp = handle->image->get_chroma_bits_per_pixel();
  return bpp > 0 ? bpp : -1;
}

orvi_error orvi_image_handle_get_preferred_decoding_colorspace(const orvi_image_handle* handle,
                                                               enum orvi_colorspace* out_colorspace,
                                                               enum orvi_chroma* out_chroma) {
  if (!valid(handle) || out_colorspace == nullptr || out_chroma == nullptr) {
    return null_argument();
  }
  // The answer is built in locals, so the caller's two variables change only when the whole call
  // succeeds.
  orvi_colorspace colorspace = orvi_colorspace_undefined;
  orvi_chroma chroma = orvi_chroma_undefined;
  orvi_error err = run(handle->context.get(), [&] {
    return handle->image->get_coded_image_colorspace(&colorspace, &chroma);
  });
  if (err.code != orvi_error_Ok) return err;
  // Samples coded with the identity matrix (lossless RGB: G, B and R in the
  // Y, Cb and Cr planes) are RGB to whoever decodes them.
  if (colorspace == orvi_colorspace_YCbCr && chroma == orvi_chroma_444) {
    // Only 4:4:4 is looked at, because G, B and R all need planes of full size. A 4:2:0 image
    // stays YCbCr whatever its profile says.
    auto nclx = handle->image->get_color_profile_nclx();
    // Matrix coefficient 0 is the identity matrix. Without an NCLX profile there is nothing to
    // show this, so the colorspace stays YCbCr.
    if (nclx && nclx->get_matrix_coefficients() == 0) colorspace = orvi_colorspace_RGB;
  }
  *out_colorspace = colorspace;
  *out_chroma = chroma;
  return orvi_error_success;
}

// ---------------------------------------------------------------------------
// Colour profiles

enum orvi_color_profile_type orvi_image_handle_get_color_profile_type(
    const orvi_image_handle* handle) {
  if (!valid(handle)) return orvi_color_profile_type_not_present;
  // The raw profile takes precedence over NCLX, in the same order as in
  // orvi_image_get_color_profile_type.
  if (auto icc = handle->image->get_color_profile_icc()) {
    return static_cast<orvi_color_profile_type>(icc->get_type());
  }
  if (handle->image->get_color_profile_nclx()) return orvi_color_profile_type_nclx;
  return orvi_color_profile_type_not_present;
}

size_t orvi_image_handle_get_raw_color_profile_size(const orvi_image_handle* handle) {
  if (!valid(handle)) return 0;
  auto icc = handle->image->get_color_profile_icc();
  // 0 means that there is nothing to fetch: an invalid handle, no raw profile or an empty one.
  return icc ? icc->get_data().size() : 0;
}

orvi_error orvi_image_handle_get_raw_color_profile(const orvi_image_handle* handle,
                                                   void* out_data) {
  if (!valid(handle) || out_data == nullptr) return null_argument();
  // The caller's buffer must hold the number of bytes given by
  // orvi_image_handle_get_raw_color_profile_size, as no size is passed here.
  return copy_icc_profile(handle->image->get_color_profile_icc(), out_data);
}

orvi_error orvi_image_handle_get_nclx_color_profile(const orvi_image_handle* handle,
                                                    struct orvi_color_profile_nclx** out_data) {
  if (!valid(handle) || out_data == nullptr) return null_argument();
  auto nclx = handle->image->get_color_profile_nclx();
  // Tested before run() because the lambda dereferences the profile.
  if (!nclx) {
    return {orvi_error_Color_profile_does_not_exist, orvi_suberror_Unspecified,
            "The image has no NCLX color profile"};
  }
  return run(handle->context.get(), [&] { return nclx->get_nclx_color_profile(out_data); });
}

// ---------------------------------------------------------------------------
// Tiling

orvi_error orvi_image_handle_get_image_tiling(const orvi_image_handle* handle,
                                              int process_image_transformations,
                                              struct orvi_image_tiling* out_tiling) {
  if (!valid(handle) || out_tiling == nullptr) return null_argument();

  // Zeroed at the start and copied out at the very end, so *out_tiling keeps its old content when
  // the tiling cannot be read.
  orvi_image_tiling tiling{};
  orvi_error err = run(handle->context.get(), [&] {
    tiling = handle->image->get_orvi_image_tiling();
    return Error::Ok;
  });
  if (err.code != orvi_error_Ok) return err;

  if (process_image_transformations) {
    // The properties are applied one after another in list order, each to the result of the one
    // before. If a 4000x3000 image is turned by 90 degrees first, a crop that follows is measured
    // against 3000x4000.
    for (const auto& property : handle->image->get_properties()) {
      if (auto irot = std::dynamic_pointer_cast<Box_irot>(property)) {
        int angle = irot->get_rotation_ccw();
        // Only a quarter turn exchanges the axes: 4 columns by 3 rows become 3 columns by 4 rows.
        // With 0 or 180 degrees the sizes and counts stay the same.
        if (angle == 90 || angle == 270) {
          std::swap(tiling.num_columns, tiling.num_rows);
          std::swap(tiling.tile_width, tiling.tile_height);
          std::swap(tiling.image_width, tiling.image_height);
          std::swap(tiling.left_offset, tiling.top_offset);
        }
      } else if (auto clap = std::dynamic_pointer_cast<Box_clap>(property)) {
        // The crop position is worked out from the current image size, which earlier properties in
        // the list may have changed.
        int left = clap->left_rounded(tiling.image_width);
        int top = clap->top_rounded(tiling.image_height);
        int width = clap->get_width_rounded();
        int height = clap->get_height_rounded();
        // A crop that does not lie wholly inside the image is skipped. At an image width of 1000,
        // left 100 and width 800 end at 900 and pass, while left 300 would end at 1100. Signs are
        // tested before the casts, and the sums are 64-bit because two large ints could overflow
        // an int.
        if (left >= 0 && top >= 0 && width > 0 && height > 0 &&
            static_cast<uint64_t>(left) + static_cast<uint64_t>(width) <= tiling.image_width &&
            static_cast<uint64_t>(top) + static_cast<uint64_t>(height) <= tiling.image_height) {
          // Offsets add up over several crops while the size is replaced: crops at left 100 and
          // then left 50 give an offset of 150. The tile size and the numbers of rows and columns
          // are not touched.
          tiling.left_offset += static_cast<uint32_t>(left);
          tiling.top_offset += static_cast<uint32_t>(top);
          tiling.image_width = static_cast<uint32_t>(width);
          tiling.image_height = static_cast<uint32_t>(height);
        }
      }
    }
  }

  *out_tiling = tiling;
  return orvi_error_success;
}

// ---------------------------------------------------------------------------
// Thumbnails

int orvi_image_handle_get_number_of_thumbnails(const orvi_image_handle* handle) {
  // Gives the number of IDs that the list function below can write, so that the caller can size
  // its array.
  return valid(handle) ? static_cast<int>(handle->image->get_thumbnails().size()) : 0;
}

int orvi_image_handle_get_list_of_thumbnail_IDs(const orvi_image_handle* handle, orvi_item_id* ids,
                                                int count) {
  if (!valid(handle)) return 0;
  return write_ids(handle->image->get_thumbnails(), ids, count);
}

orvi_error orvi_image_handle_get_thumbnail(const orvi_image_handle* handle,
                                           orvi_item_id thumbnail_id,
                                           orvi_image_handle** out_thumbnail_handle) {
  if (!valid(handle) || out_thumbnail_handle == nullptr) return null_argument();
  // Only this image's own thumbnails are searched, so the ID of another item in the file is
  // refused even if it exists.
  for (const auto& thumb : handle->image->get_thumbnails()) {
    if (thumb->get_id() == thumbnail_id) return new_handle(handle, thumb, out_thumbnail_handle);
  }
  return usage_error(orvi_suberror_Nonexisting_item_referenced,
                     "The image has no thumbnail with this ID");
}

// ---------------------------------------------------------------------------
// Depth images

int orvi_image_handle_has_depth_image(const orvi_image_handle* handle) {
  // && binds tighter than ?:, so an invalid handle gives 0 without its image being touched.
  return valid(handle) && handle->image->get_depth_channel() ? 1 : 0;
}

int orvi_image_handle_get_number_of_depth_images(const orvi_image_handle* handle) {
  // An image has one depth channel or none, so the yes-or-no answer is also the count.
  return orvi_image_handle_has_depth_image(handle);
}

int orvi_image_handle_get_list_of_depth_image_IDs(const orvi_image_handle* handle,
                                                  orvi_item_id* ids, int count) {
  if (!valid(handle) || ids == nullptr || count <= 0) return 0;
  auto depth = handle->image->get_depth_channel();
  if (!depth) return 0;
  // At most one ID is written, and a larger count changes nothing.
  ids[0] = depth->get_id();
  return 1;
}

orvi_error orvi_image_handle_get_depth_image_handle(const orvi_image_handle* handle,
                                                    orvi_item_id depth_image_id,
                                                    orvi_image_handle** out_depth_handle) {
  if (!valid(handle) || out_depth_handle == nullptr) return null_argument();
  auto depth = handle->image->get_depth_channel();
  // The null test comes first, since without a depth channel there is no ID to compare.
  if (!depth || depth->get_id() != depth_image_id) {
    return usage_error(orvi_suberror_Nonexisting_item_referenced,
                       "The image has no depth image with this ID");
  }
  return new_handle(handle, depth, out_depth_handle);
}

// ---------------------------------------------------------------------------
// Auxiliary images

namespace {

// The filter is a set of bits that can be combined. 0 keeps all auxiliary images; with both bits
// set, only those that are neither alpha nor depth remain.
std::vector<std::shared_ptr<ImageItem>> filtered_aux_images(const orvi_image_handle* handle,
                                                            int aux_filter) {
  std::vector<std::shared_ptr<ImageItem>> result;
  for (const auto& aux : handle->image->get_aux_images()) {
    if ((aux_filter & LIBORVI_AUX_IMAGE_FILTER_OMIT_ALPHA) && aux->is_alpha_channel()) continue;
    if ((aux_filter & LIBORVI_AUX_IMAGE_FILTER_OMIT_DEPTH) && aux->is_depth_channel()) continue;
    result.push_back(aux);
  }
  return result;
}

}  // namespace

int orvi_image_handle_get_number_of_auxiliary_images(const orvi_image_handle* handle,
                                                     int aux_filter) {
  if (!valid(handle)) return 0;
  // The same filter has to be passed to the list function, or this count will not match the IDs
  // written there.
  return static_cast<int>(filtered_aux_images(handle, aux_filter).size());
}

int orvi_image_handle_get_list_of_auxiliary_image_IDs(const orvi_image_handle* handle,
                                                      int aux_filter, orvi_item_id* ids,
                                                      int count) {
  if (!valid(handle)) return 0;
  return write_ids(filtered_aux_images(handle, aux_filter), ids, count);
}

orvi_error orvi_image_handle_get_auxiliary_type(const orvi_image_handle* handle,
                                                const char** out_type) {
  if (!valid(handle) || out_type == nullptr) return null_argument();
  const std::string& type = handle->image->get_aux_type();
  // The caller gets its own copy, which does not depend on the handle. The extra byte holds the
  // terminating zero, so an empty type gives an empty string and not null. nothrow makes a failure
  // show up as null.
  char* text = new (std::nothrow) char[type.size() + 1];
  if (text == nullptr) return allocation_failed();
  std::memcpy(text, type.c_str(), type.size() + 1);
  *out_type = text;
  return orvi_error_success;
}

void orvi_image_handle_release_auxiliary_type(const orvi_image_handle*, const char** out_type) {
  if (out_type == nullptr) return;
  // Matches the new[] in orvi_image_handle_get_auxiliary_type. The pointer is cleared afterwards,
  // so a second call deletes null and does nothing.
  delete[] * out_type;
  *out_type = nullptr;
}

orvi_error orvi_image_handle_get_auxiliary_image_handle(const orvi_image_handle* handle,
                                                        orvi_item_id auxiliary_id,
                                                        orvi_image_handle** out_auxiliary_handle) {
  if (!valid(handle) || out_auxiliary_handle == nullptr) return null_argument();
  // Searches the unfiltered list, so alpha and depth images can be opened here as well, whatever
  // filter was used to list the IDs.
  for (const auto& aux : handle->image->get_aux_images()) {
    if (aux->get_id() == auxiliary_id) return new_handle(handle, aux, out_auxiliary_handle);
  }
  return usage_error(orvi_suberror_Nonexisting_item_referenced,
                     "The image has no auxiliary image with this ID");
}

// ---------------------------------------------------------------------------
// Metadata blocks: the non-image items that describe the image ('cdsc'
// references to it).

namespace {

// Walks the file's item references and collects the metadata items that point to this image, in
// file order and without duplicates. A missing context, file or reference box gives an empty list.
// The vector may throw when it grows, so the public functions call this inside a try block or
// run().
std::vector<orvi_item_id> metadata_item_ids(const orvi_image_handle* handle,
                                            const char* type_filter) {
  std::vector<orvi_item_id> ids;
  auto file = handle->context ? handle->context->get_file() : nullptr;
  if (!file) return ids;
  auto iref = file->get_iref_box();
  if (!iref) return ids;

  orvi_item_id image_id = handle->image->get_id();
  // 0 means no filter, which is what a null type_filter leaves in place.
  uint32_t filter = 0;
  if (type_filter != nullptr) {
    // A filter that is not four characters long matches nothing; it does not fall back to listing
    // everything.
    if (std::strlen(type_filter) != 4) return ids;
    filter = fourcc(type_filter);
  }

  for (const auto& ref : iref->get_all_references()) {
    // A 'cdsc' reference runs from the describing item to what it describes, so the metadata item
    // is on the from side and the image among the targets.
    if (ref.header.get_short_type() != fourcc("cdsc")) continue;
    orvi_item_id metadata_id = ref.from_item_ID;
    // An image item can refer to another image in this way too, but it is not a metadata block.
    if (handle->context->is_image(metadata_id)) continue;
    // A reference may name an ID for which the file has no item. Dropping it here lets the getters
    // below query the file with any ID from this list.
    if (!file->item_exists(metadata_id)) continue;

    bool describes_image = false;
    // One reference can have several targets, and a match with any of them is enough.
    for (orvi_item_id to : ref.to_item_ID) describes_image |= (to == image_id);
    if (!describes_image) continue;

    if (filter != 0 && file->get_item_type_4cc(metadata_id) != filter) continue;

    // The same item may reach the image through more than one reference, and its ID must still be
    // listed once. If item 5 appears in two of them, the second is dropped here.
    bool seen = false;
    for (orvi_item_id id : ids) seen |= (id == metadata_id);
    if (!seen) ids.push_back(metadata_id);
  }
  return ids;
}

// Gatekeeper for the getters that take a metadata ID: they answer only for blocks of this very
// image. Each call builds the unfiltered list anew, so it costs a walk over all references.
bool is_metadata_of(const orvi_image_handle* handle, orvi_item_id metadata_id) {
  for (orvi_item_id id : metadata_item_ids(handle, nullptr)) {
    if (id == metadata_id) return true;
  }
  return false;
}

}  // namespace

int orvi_image_handle_get_number_of_metadata_blocks(const orvi_image_handle* handle,
                                                    const char* type_filter) {
  if (!valid(handle)) return 0;
  // Building the list can throw, and a C caller could not catch that, so a failure is reported as
  // no blocks.
  try {
    return static_cast<int>(metadata_item_ids(handle, type_filter).size());
  } catch (...) {
    return 0;
  }
}

int orvi_image_handle_get_list_of_metadata_block_IDs(const orvi_image_handle* handle,
                                                     const char* type_filter, orvi_item_id* ids,
                                                     int count) {
  if (!valid(handle) || ids == nullptr || count <= 0) return 0;
  try {
    int n = 0;
    for (orvi_item_id id : metadata_item_ids(handle, type_filter)) {
      // Stops at the caller's array size, so the result can be lower than the number of blocks.
      if (n >= count) break;
      ids[n++] = id;
    }
    return n;
  } catch (...) {
    return 0;
  }
}

const char* orvi_image_handle_get_metadata_type(const orvi_image_handle* handle,
                                                orvi_item_id metadata_id) {
  if (!valid(handle)) return nullptr;
  try {
    if (!is_metadata_of(handle, metadata_id)) return nullptr;
    // is_metadata_of can be true only when the context and its file exist, so neither is tested
    // again here or in the getters below.
    uint32_t type = handle->context->get_file()->get_item_type_4cc(metadata_id);
    // The string is a temporary, so the handle keeps the text and the returned pointer can outlive
    // this call. The caller must not free it.
    return handle->texts.keep(fourcc_to_string(type));
  } catch (...) {
    return nullptr;
  }
}

const char* orvi_image_handle_get_metadata_content_type(const orvi_image_handle* handle,
                                                        orvi_item_id metadata_id) {
  if (!valid(handle)) return nullptr;
  try {
    // Null means an ID that is not a block of this image, or a failure; the caller cannot tell
    // which.
    if (!is_metadata_of(handle, metadata_id)) return nullptr;
    return handle->texts.keep(handle->context->get_file()->get_content_type(metadata_id));
  } catch (...) {
    return nullptr;
  }
}

const char* orvi_image_handle_get_metadata_item_uri_type(const orvi_image_handle* handle,
                                                         orvi_item_id metadata_id) {
  if (!valid(handle)) return nullptr;
  try {
    if (!is_metadata_of(handle, metadata_id)) return nullptr;
    // As with the other text getters, the pointer belongs to the handle and is usable only while
    // the handle exists.
    return handle->texts.keep(handle->context->get_file()->get_item_uri_type(metadata_id));
  } catch (...) {
    return nullptr;
  }
}

size_t orvi_image_handle_get_metadata_size(const orvi_image_handle* handle,
                                           orvi_item_id metadata_id) {
  if (!valid(handle)) return 0;
  try {
    if (!is_metadata_of(handle, metadata_id)) return 0;
    auto size = metadata_item_size(*handle->context->get_file(), metadata_id);
    // Where size_t is narrower than the stored size, the cast below would cut off the upper bits
    // and report too small a buffer. Such a size is given as 0, the same as an error.
    if (!size || *size > SIZE_MAX) return 0;
    return static_cast<size_t>(*size);
  } catch (...) {
    return 0;
  }
}

// Fills a buffer that must hold at least the number of bytes given by
// orvi_image_handle_get_metadata_size for the same ID.
orvi_error orvi_image_handle_get_metadata(const orvi_image_handle* handle, orvi_item_id metadata_id,
                                          void* out_data) {
  if (!valid(handle) || out_data == nullptr) return null_argument();
  OrviContext* ctx = handle->context.get();
  return run(ctx, [&]() -> Error {
    // Checked inside the lambda, so an unknown ID is reported through run() like the read errors
    // below.
    if (!is_metadata_of(handle, metadata_id)) {
      return Error(orvi_error_Usage_error, orvi_suberror_Nonexisting_item_referenced,
                   "The image has no metadata block with this ID");
    }
    // Straight into the caller's buffer, of the size given before.
    auto size = metadata_item_size(*ctx->get_file(), metadata_id);
    // The cause is passed on to the caller here, where the size getter turns it into 0.
    if (!size) return size.error();
    // The size worked out in this call is handed over along with the pointer, since out_data
    // itself says nothing about its length.
    return read_metadata_item_into(*ctx->get_file(), metadata_id, static_cast<uint8_t*>(out_data),
                                   *size);
  });
}
