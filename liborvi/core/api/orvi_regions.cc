// Region items: reading the regions of an image and writing new ones.

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "core/api/api_util.h"
#include "core/api_structs.h"
#include "core/region_item.h"
#include "liborvi/orvi.h"

using namespace orvi;
using namespace orvi::orvi_api;

// Reads the regions that describe an image and writes new ones into the file. A reader lists the
// region item IDs of an image, opens one as an orvi_region_item and takes copies of its regions as
// orvi_region objects. A writer creates an item for an image, or opens an existing one, and adds
// regions, which all pass through add_region. The item object mirrors the stored item, so the
// bytes, the region list and the mask references have to change together. It also shares ownership
// of the context, while the caller owns the item and region objects and releases them.
struct orvi_region_item {
  std::shared_ptr<OrviContext> context;
  orvi_item_id id = 0;
  RegionItemData data;
  // The 'mask' references of the item, in order.
  std::vector<orvi_item_id> masks;
};

// Holds its own copy of the Region, apart from the item's list. mask_item_id carries the resolved
// item ID of a referenced mask, because the Region itself has just an index into the item's
// references; it is 0 for the other types.
struct orvi_region {
  Region region;
  orvi_item_id mask_item_id = 0;
};

namespace {

constexpr uint32_t kRegionItemType = fourcc("rgan");

// Finds the items by walking the references backwards: a 'cdsc' reference leads from the region
// item to the image, so each one in the file is tested for this image as its target. A missing
// handle, file or reference box gives an empty list.
std::vector<orvi_item_id> region_items_of(const orvi_image_handle* handle) {
  std::vector<orvi_item_id> ids;
  if (handle == nullptr || !handle->image || !handle->context) return ids;
  auto file = handle->context->get_file();
  auto iref = file ? file->get_iref_box() : nullptr;
  if (!iref) return ids;
  orvi_item_id image_id = handle->image->get_id();
  for (const auto& ref : iref->get_all_references()) {
    if (ref.header.get_short_type() != fourcc("cdsc")) continue;
    // Other item types can also point at an image with 'cdsc', so the source must be a region
    // item.
    if (file->get_item_type_4cc(ref.from_item_ID) != kRegionItemType) continue;
    bool describes = false;
    for (orvi_item_id to : ref.to_item_ID) describes |= (to == image_id);
    bool seen = false;
    for (orvi_item_id id : ids) seen |= (id == ref.from_item_ID);
    // One item may reach the image through several references; the seen test lists it once, in the
    // order of its first match.
    if (describes && !seen) ids.push_back(ref.from_item_ID);
  }
  return ids;
}

// The decoded bytes of the inline masks of all region items of the file,
// learnt once without inflating any mask. Items that cannot be read add
// nothing: they are refused on their own.
constexpr uint32_t kFileMaskBytesFact = fourcc("rgnm");

// Adds up the items on the first call and answers from the stored fact afterwards. add_region
// drops that fact when it appends data, so code that changes region bytes in another way must drop
// it too.
uint64_t file_inline_mask_bytes(const OrviFile& file) {
  ItemDataFacts& facts = file.item_data_facts();
  if (auto known = facts.find(kFileMaskBytesFact, 0)) return known->size;
  const orvi_security_limits* limits = file.get_security_limits();
  uint64_t total = 0;
  for (const auto& [id, infe] : file.get_infe_boxes()) {
    if (!infe || infe->get_item_type_4cc() != kRegionItemType) continue;
    // The size is tested before the data is fetched, so an item above the block limit is skipped
    // without a buffer being filled for it.
    auto size = file.get_item_data_size(id);
    if (!size ||
        (limits && limits->max_memory_block_size && *size > limits->max_memory_block_size)) {
      continue;
    }
    std::vector<uint8_t> bytes;
    if (file.append_item_data(id, bytes)) continue;
    auto masks = region_item_inline_mask_bytes(bytes);
    // The addition saturates: each term is cut to the room left below UINT64_MAX, so the total
    // cannot wrap round to a small number and slip under the limit.
    if (masks) total += std::min<uint64_t>(*masks, UINT64_MAX - total);
  }
  // Filed under ID 0 because the total belongs to the whole file and not to one item.
  facts.keep(kFileMaskBytesFact, 0, {total, Error::Ok});
  return total;
}

orvi_error wrong_type() {
  return usage_error(orvi_suberror_Invalid_parameter_value, "The region is of another type");
}

// A new region object for the caller, when it asked for one.
orvi_error return_region(const Region& region, orvi_item_id mask, orvi_region** out) {
  if (out == nullptr) return orvi_error_success;
  // This runs after run has returned, so a failed allocation is turned into an error code here
  // instead of being thrown.
  auto* r = new (std::nothrow) orvi_region{region, mask};
  if (r == nullptr) return allocation_failed();
  *out = r;
  return orvi_error_success;
}

// Appends the region to the stored item data and counts it.
orvi_error add_region(orvi_region_item* item, const Region& region, orvi_item_id mask,
                      orvi_region** out) {
  if (item == nullptr || !item->context) return null_argument();
  // The count is stored in a single byte, so 255 is the largest value that the cast to uint8_t
  // further down can hold.
  if (item->data.regions.size() >= 255) {
    return usage_error(orvi_suberror_Invalid_parameter_value,
                       "A region item holds at most 255 regions");
  }
  OrviContext* ctx = item->context.get();
  orvi_error err = run(ctx, [&]() -> Error {
    auto file = ctx->get_file();
    if (!file) return Error::InternalError;
    // A copy, because the mask index is filled in for the stored form while the caller's region
    // stays as it was.
    Region stored = region;
    if (region.type == orvi_region_type_referenced_mask) {
      // Checked before the first write, so an unknown mask ID leaves the item unchanged.
      if (!file->item_exists(mask)) {
        return Error(orvi_error_Usage_error, orvi_suberror_Nonexisting_item_referenced,
                     "The mask item does not exist");
      }
      // The index is the position the new reference takes in masks: with masks {7, 9} the new
      // region gets index 2, and the push_back below puts its ID there.
      stored.mask_reference_index = static_cast<uint32_t>(item->masks.size());
    }
    // The region's bytes go in before the count is raised, so the count does not announce a region
    // that has not been written.
    if (Error e = file->append_iloc_data(item->id, encode_region(stored), 0)) return e;
    // The new region may bring an inline mask, which would make the remembered total for the file
    // too low.
    file->item_data_facts().forget(kFileMaskBytesFact, 0);
    uint8_t count = static_cast<uint8_t>(item->data.regions.size() + 1);
    // Overwrites the count byte in place; the count is taken from the list before the region joins
    // it, hence the + 1 above.
    if (Error e = file->replace_iloc_data(item->id, kRegionCountOffset, {count}, 0)) return e;
    if (region.type == orvi_region_type_referenced_mask) {
      file->add_iref_reference(item->id, fourcc("mask"), {mask});
      item->masks.push_back(mask);
    }
    // The object in memory follows last, once the writes that can report an error have succeeded.
    item->data.regions.push_back(stored);
    return Error::Ok;
  });
  if (err.code != orvi_error_Ok) return err;
  return return_region(region, mask, out);
}

}  // namespace

// ---------------------------------------------------------------------------
// Reading

int orvi_image_handle_get_number_of_region_items(const orvi_image_handle* handle) {
  // Building the list allocates and may throw. The int result has no room for an error, so 0
  // stands for a failure as well as for an image without regions.
  try {
    return static_cast<int>(region_items_of(handle).size());
  } catch (...) {
    return 0;
  }
}

// Fills ids with at most max_count entries and returns how many were written. The total comes from
// orvi_image_handle_get_number_of_region_items.
int orvi_image_handle_get_list_of_region_item_ids(const orvi_image_handle* handle,
                                                  orvi_item_id* ids, int max_count) {
  if (ids == nullptr || max_count <= 0) return 0;
  try {
    int n = 0;
    for (orvi_item_id id : region_items_of(handle)) {
      if (n >= max_count) break;
      ids[n++] = id;
    }
    return n;
  } catch (...) {
    return 0;
  }
}

// Loads and checks a region item in full before the caller sees it. The object stays in a
// unique_ptr until the end, so each failing return frees it and leaves *out untouched.
orvi_error orvi_context_get_region_item(const orvi_context* context, orvi_item_id region_item_id,
                                        orvi_region_item** out) {
  if (context == nullptr || !context->context || out == nullptr) return null_argument();
  OrviContext* ctx = context->context.get();
  std::unique_ptr<orvi_region_item> item;
  orvi_error err = run(ctx, [&]() -> Error {
    auto file = ctx->get_file();
    if (!file || !file->item_exists(region_item_id) ||
        file->get_item_type_4cc(region_item_id) != kRegionItemType) {
      return Error(orvi_error_Usage_error, orvi_suberror_Nonexisting_item_referenced,
                   "There is no region item with this ID");
    }
    std::vector<uint8_t> bytes;
    // The size is asked for first so that the limit is applied before the data is read into
    // memory.
    auto size = file->get_item_data_size(region_item_id);
    if (!size) return size.error();
    const orvi_security_limits* limits = file->get_security_limits();
    if (limits && limits->max_memory_block_size && *size > limits->max_memory_block_size) {
      return Error(orvi_error_Memory_allocation_error, orvi_suberror_Security_limit_exceeded,
                   "The region item is larger than the security limit for one memory block");
    }
    if (Error e = file->append_item_data(region_item_id, bytes)) return e;
    const uint64_t block_limit = limits ? limits->max_memory_block_size : 0;
    // The masks of one item, and those of the whole file, together stay
    // within one memory block.
    if (block_limit != 0 && file_inline_mask_bytes(*file) > block_limit) {
      auto own = region_item_inline_mask_bytes(bytes);
      if (!own) return own.error();
      if (*own != 0) {
        return Error(orvi_error_Memory_allocation_error, orvi_suberror_Security_limit_exceeded,
                     "Region item: the inline masks of the file's region items are together "
                     "larger than the security limit for one memory block");
      }
    }
    auto parsed = parse_region_item(bytes, block_limit);
    if (!parsed) return parsed.error();

    item = std::make_unique<orvi_region_item>();
    // Sharing the context keeps it alive for later add calls, even if the caller lets go of its
    // own context first.
    item->context = context->context;
    item->id = region_item_id;
    item->data = std::move(*parsed);
    if (auto iref = file->get_iref_box()) {
      // The order of these references matters, since regions name their mask by its index in this
      // list.
      item->masks = iref->get_references(region_item_id, fourcc("mask"));
      for (orvi_item_id described : iref->get_references(region_item_id, fourcc("cdsc"))) {
        if (!file->item_exists(described)) {
          return Error(orvi_error_Invalid_input, orvi_suberror_Nonexisting_item_referenced,
                       "Region item: a 'cdsc' reference names a missing item");
        }
      }
    }
    // Adding the comparison result, which is 0 or 1, counts the regions that need a 'mask'
    // reference.
    uint32_t referenced = 0;
    for (const auto& r : item->data.regions) {
      referenced += r.type == orvi_region_type_referenced_mask;
    }
    // Fewer regions than references is accepted; the opposite would leave a region without a mask
    // item to name.
    if (referenced > item->masks.size()) {
      return Error(orvi_error_Invalid_input, orvi_suberror_Invalid_region_data,
                   "Region item: more referenced masks than 'mask' references");
    }
    // Checks as many leading references as there are regions using them; surplus ones are not
    // looked at.
    for (uint32_t i = 0; i < referenced; i++) {
      if (!file->item_exists(item->masks[i])) {
        return Error(orvi_error_Invalid_input, orvi_suberror_Nonexisting_item_referenced,
                     "Region item: a 'mask' reference names a missing item");
      }
    }
    return Error::Ok;
  });
  if (err.code != orvi_error_Ok) return err;
  *out = item.release();
  return orvi_error_success;
}

orvi_item_id orvi_region_item_get_id(orvi_region_item* item) { return item ? item->id : 0; }

void orvi_region_item_release(orvi_region_item* item) { delete item; }

void orvi_region_item_get_reference_size(orvi_region_item* item, uint32_t* width,
                                         uint32_t* height) {
  if (width) *width = item ? item->data.reference_width : 0;
  if (height) *height = item ? item->data.reference_height : 0;
}

int orvi_region_item_get_number_of_regions(const orvi_region_item* item) {
  return item ? static_cast<int>(item->data.regions.size()) : 0;
}

// Each entry written is a separate copy that the caller must release, singly or through
// orvi_region_release_many. The result can be smaller than max_count, either because the item has
// fewer regions or because an allocation failed.
int orvi_region_item_get_list_of_regions(const orvi_region_item* item, orvi_region** out,
                                         int max_count) {
  if (item == nullptr || out == nullptr || max_count <= 0) return 0;
  int n = 0;
  for (const auto& r : item->data.regions) {
    if (n >= max_count) break;
    orvi_item_id mask = 0;
    // The bounds test guards the lookup; an index beyond the list leaves the mask ID at 0.
    if (r.type == orvi_region_type_referenced_mask && r.mask_reference_index < item->masks.size()) {
      mask = item->masks[r.mask_reference_index];
    }
    auto* region = new (std::nothrow) orvi_region{r, mask};
    // The regions already written stay valid and are counted in n, so the caller can still release
    // them.
    if (region == nullptr) break;
    out[n++] = region;
  }
  return n;
}

void orvi_region_release(const orvi_region* region) { delete region; }

// Releases the regions but not the array that holds them. Null entries are allowed, since delete
// ignores them.
void orvi_region_release_many(const orvi_region* const* regions, int num) {
  if (regions == nullptr) return;
  for (int i = 0; i < num; i++) delete regions[i];
}

orvi_region_type orvi_region_get_type(const orvi_region* region) {
  // A null region yields -1 cast to the enum, so callers have to expect a value outside the named
  // types.
  return region ? region->region.type : static_cast<orvi_region_type>(-1);
}

orvi_error orvi_region_get_point(const orvi_region* region, int32_t* x, int32_t* y) {
  if (region == nullptr || x == nullptr || y == nullptr) return null_argument();
  if (region->region.type != orvi_region_type_point) return wrong_type();
  *x = region->region.x;
  *y = region->region.y;
  return orvi_error_success;
}

namespace {

// Shared by the types that are stored as a position and two extents. The outputs are written after
// both checks, so an error leaves them unchanged. For an ellipse, the width and height fields hold
// the two radii.
orvi_error get_box(const orvi_region* region, orvi_region_type type, int32_t* x, int32_t* y,
                   uint32_t* w, uint32_t* h) {
  if (region == nullptr || x == nullptr || y == nullptr || w == nullptr || h == nullptr) {
    return null_argument();
  }
  if (region->region.type != type) return wrong_type();
  *x = region->region.x;
  *y = region->region.y;
  *w = region->region.width;
  *h = region->region.height;
  return orvi_error_success;
}

int num_points(const orvi_region* region, orvi_region_type type) {
  if (region == nullptr || region->region.type != type) return 0;
  // Coordinates lie flat as x, y, x, y, so 6 stored values make 3 points.
  return static_cast<int>(region->region.points.size() / 2);
}

// Copies the flat coordinate list. The buffer must hold two int32_t for each point reported by the
// matching num_points function, as its size is not passed in and cannot be checked.
orvi_error get_points(const orvi_region* region, orvi_region_type type, int32_t* out) {
  if (region == nullptr || out == nullptr) return null_argument();
  if (region->region.type != type) return wrong_type();
  // data() of an empty vector may be null, which memcpy does not accept even for a length of 0.
  if (!region->region.points.empty()) {
    std::memcpy(out, region->region.points.data(), region->region.points.size() * sizeof(int32_t));
  }
  return orvi_error_success;
}

}  // namespace

orvi_error orvi_region_get_rectangle(const orvi_region* region, int32_t* x, int32_t* y,
                                     uint32_t* width, uint32_t* height) {
  return get_box(region, orvi_region_type_rectangle, x, y, width, height);
}

orvi_error orvi_region_get_ellipse(const orvi_region* region, int32_t* x, int32_t* y,
                                   uint32_t* radius_x, uint32_t* radius_y) {
  return get_box(region, orvi_region_type_ellipse, x, y, radius_x, radius_y);
}

int orvi_region_get_polygon_num_points(const orvi_region* region) {
  return num_points(region, orvi_region_type_polygon);
}

orvi_error orvi_region_get_polygon_points(const orvi_region* region, int32_t* out) {
  return get_points(region, orvi_region_type_polygon, out);
}

int orvi_region_get_polyline_num_points(const orvi_region* region) {
  return num_points(region, orvi_region_type_polyline);
}

orvi_error orvi_region_get_polyline_points(const orvi_region* region, int32_t* out) {
  return get_points(region, orvi_region_type_polyline, out);
}

orvi_error orvi_region_get_referenced_mask_ID(const orvi_region* region, int32_t* x, int32_t* y,
                                              uint32_t* width, uint32_t* height,
                                              orvi_item_id* mask_item_id) {
  // Tested before get_box so that a missing output is reported before the other outputs are
  // written.
  if (mask_item_id == nullptr) return null_argument();
  orvi_error err = get_box(region, orvi_region_type_referenced_mask, x, y, width, height);
  if (err.code != orvi_error_Ok) return err;
  *mask_item_id = region->mask_item_id;
  return orvi_error_success;
}

// Gives the number of bytes that orvi_region_get_inline_mask_data will write, and 0 for a null
// region or another type. Callers need it to size their buffer.
size_t orvi_region_get_inline_mask_data_len(const orvi_region* region) {
  if (region == nullptr || region->region.type != orvi_region_type_inline_mask) return 0;
  return region->region.mask_data.size();
}

// The length of data is not a parameter, so the buffer must have at least the size that
// orvi_region_get_inline_mask_data_len returns.
orvi_error orvi_region_get_inline_mask_data(const orvi_region* region, int32_t* x, int32_t* y,
                                            uint32_t* width, uint32_t* height, uint8_t* data) {
  if (data == nullptr) return null_argument();
  orvi_error err = get_box(region, orvi_region_type_inline_mask, x, y, width, height);
  if (err.code != orvi_error_Ok) return err;
  if (!region->region.mask_data.empty()) {
    std::memcpy(data, region->region.mask_data.data(), region->region.mask_data.size());
  }
  return orvi_error_success;
}

// ---------------------------------------------------------------------------
// Writing

orvi_error orvi_image_handle_add_region_item(orvi_image_handle* handle, uint32_t reference_width,
                                             uint32_t reference_height,
                                             orvi_region_item** out_region_item) {
  // Needs a handle with both an image and a context: the image supplies the target of the
  // reference, the context the file to write to.
  if (handle == nullptr || !handle->image || !handle->context) return null_argument();
  OrviContext* ctx = handle->context.get();
  std::unique_ptr<orvi_region_item> item;
  orvi_error err = run(ctx, [&]() -> Error {
    auto file = ctx->get_file();
    if (!file) return Error::InternalError;
    auto infe = file->add_new_infe_box(kRegionItemType);
    if (!infe) {
      return Error(orvi_error_Usage_error, orvi_suberror_Unspecified,
                   "Cannot add an item: no file or no free item ID");
    }
    infe->set_hidden_item(true);
    orvi_item_id id = infe->get_item_ID();
    // The header with the reference size must come first in the item data, because add_region
    // appends the regions behind it and overwrites the count inside it.
    if (Error e = file->append_iloc_data(
            id, encode_region_item_header(reference_width, reference_height), 0)) {
      // Takes the fresh entry out again, so a failed write does not leave a region item without a
      // header.
      file->delete_item(id);
      return e;
    }
    // This is the reference that region_items_of searches for; without it the new item would not
    // be listed for the image.
    file->add_iref_reference(id, fourcc("cdsc"), {handle->image->get_id()});
    item = std::make_unique<orvi_region_item>();
    item->context = handle->context;
    item->id = id;
    // Mirrors the header just written, so the reference size can be read back without parsing the
    // item again.
    item->data.reference_width = reference_width;
    item->data.reference_height = reference_height;
    return Error::Ok;
  });
  if (err.code != orvi_error_Ok) return err;
  // When the caller passes no output, the unique_ptr frees the object; the item itself stays in
  // the file.
  if (out_region_item) *out_region_item = item.release();
  return orvi_error_success;
}

orvi_error orvi_region_item_add_region_point(orvi_region_item* item, int32_t x, int32_t y,
                                             orvi_region** out) {
  Region r;
  r.type = orvi_region_type_point;
  r.x = x;
  r.y = y;
  // The 0 is the mask ID, which add_region uses in the file just for referenced masks.
  return add_region(item, r, 0, out);
}

namespace {

// Builds the region for the types described by a position and two extents; the radii of an ellipse
// travel as w and h. mask is 0 except for a referenced mask.
orvi_error add_box_region(orvi_region_item* item, orvi_region_type type, int32_t x, int32_t y,
                          uint32_t w, uint32_t h, orvi_item_id mask, orvi_region** out) {
  Region r;
  r.type = type;
  r.x = x;
  r.y = y;
  r.width = w;
  r.height = h;
  return add_region(item, r, mask, out);
}

// n counts points, not values, so pts must hold 2 * n integers. A null pts is accepted together
// with n == 0 and gives a region without points.
orvi_error add_points_region(orvi_region_item* item, orvi_region_type type, const int32_t* pts,
                             int n, orvi_region** out) {
  if (pts == nullptr && n != 0) return null_argument();
  if (n < 0) return usage_error(orvi_suberror_Invalid_parameter_value, "Negative point count");
  Region r;
  r.type = type;
  // The cast comes before the multiplication so that doubling a large n is done in size_t and does
  // not overflow int.
  r.points.assign(pts, pts + 2 * static_cast<size_t>(n));
  return add_region(item, r, 0, out);
}

}  // namespace

orvi_error orvi_region_item_add_region_rectangle(orvi_region_item* item, int32_t x, int32_t y,
                                                 uint32_t width, uint32_t height,
                                                 orvi_region** out) {
  return add_box_region(item, orvi_region_type_rectangle, x, y, width, height, 0, out);
}

orvi_error orvi_region_item_add_region_ellipse(orvi_region_item* item, int32_t x, int32_t y,
                                               uint32_t radius_x, uint32_t radius_y,
                                               orvi_region** out) {
  return add_box_region(item, orvi_region_type_ellipse, x, y, radius_x, radius_y, 0, out);
}

orvi_error orvi_region_item_add_region_polygon(orvi_region_item* item, const int32_t* pts, int n,
                                               orvi_region** out) {
  return add_points_region(item, orvi_region_type_polygon, pts, n, out);
}

orvi_error orvi_region_item_add_region_polyline(orvi_region_item* item, const int32_t* pts, int n,
                                                orvi_region** out) {
  return add_points_region(item, orvi_region_type_polyline, pts, n, out);
}

orvi_error orvi_region_item_add_region_referenced_mask(orvi_region_item* item, int32_t x, int32_t y,
                                                       uint32_t width, uint32_t height,
                                                       orvi_item_id mask_item_id,
                                                       orvi_region** out) {
  return add_box_region(item, orvi_region_type_referenced_mask, x, y, width, height, mask_item_id,
                        out);
}

orvi_error orvi_region_item_add_region_inline_mask_data(orvi_region_item* item, int32_t x,
                                                        int32_t y, uint32_t width, uint32_t height,
                                                        const uint8_t* data, size_t data_len,
                                                        orvi_region** out) {
  if (data == nullptr && data_len != 0) return null_argument();
  // Rows follow each other without padding and only the final byte is filled up: a 10 x 3 mask has
  // 30 bits and needs (30 + 7) / 8 = 4 bytes, where padded rows would take 6. The product is
  // formed in 64 bits, which holds it for all 32-bit widths and heights, even with the 7 added.
  if (data_len != (uint64_t{width} * height + 7) / 8) {
    return usage_error(orvi_suberror_Invalid_parameter_value,
                       "The mask data must hold one bit per pixel, rows packed together");
  }
  Region r;
  r.type = orvi_region_type_inline_mask;
  r.x = x;
  r.y = y;
  r.width = width;
  r.height = height;
  // The mask bytes are copied, so the caller may reuse its buffer after the call.
  r.mask_data = std::vector<uint8_t>(data, data + data_len);
  return add_region(item, r, 0, out);
}
