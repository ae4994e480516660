// Item properties: raw properties and the transformation properties.

#include <cstring>
#include <memory>
#include <vector>

#include "core/api/api_util.h"
#include "core/api/item_property_util.h"
#include "core/api_structs.h"
#include "core/boxes/box.h"
#include "core/boxes/transform_boxes.h"
#include "core/file.h"
#include "liborvi/orvi.h"

using namespace orvi;

using namespace orvi_api;

namespace {

// A property ID is the 1-based position in the list that item_properties returns for the item:
// with three properties, IDs 1 to 3 are valid and ID 1 is element 0. Other IDs give null, which
// the getters below turn into an error or a marker value.
std::shared_ptr<Box> property_by_id(const orvi_context* ctx, orvi_item_id item,
                                    orvi_property_id property_id) {
  auto properties = item_properties(ctx, item);
  // ID 0 must be caught here, since the subtraction below would then index before the first
  // element.
  if (property_id < 1 || property_id > properties.size()) return nullptr;
  return properties[property_id - 1];
}

// Shared by the raw getters and the UUID getter, so that a bad ID is reported the same way by each
// of them.
const orvi_error error_invalid_property = {orvi_error_Usage_error, orvi_suberror_Invalid_property,
                                           "The item has no property with this ID"};

// The property as a raw box, or an error record.
orvi_error raw_property(const orvi_context* ctx, orvi_item_id item, orvi_property_id property_id,
                        std::shared_ptr<Box_other>* out) {
  auto box = property_by_id(ctx, item, property_id);
  if (!box) return error_invalid_property;
  *out = std::dynamic_pointer_cast<Box_other>(box);
  // The cast gives null for a box held in another class, for example Box_irot. That is reported
  // apart from a missing ID, because such a property exists but has to be read through its typed
  // getter.
  if (!*out) {
    return usage_error(orvi_suberror_Invalid_property,
                       "The property is a known box type, not held as raw data");
  }
  return orvi_error_success;
}

}  // namespace

// Wraps the caller's bytes in a Box_other and attaches it to the item. The bytes are copied, so
// the buffers may be released after the call.
orvi_error orvi_item_add_raw_property(const orvi_context* context, orvi_item_id itemId,
                                      uint32_t fourcc_type, const uint8_t* uuid_type,
                                      const uint8_t* data, size_t size, int is_essential,
                                      orvi_property_id* out_propertyId) {
  if (context == nullptr || !context->context || (data == nullptr && size != 0)) {
    return null_argument();
  }
  bool is_uuid = fourcc_type == fourcc("uuid");
  if (is_uuid && uuid_type == nullptr) return null_argument("A 'uuid' property needs its type");

  OrviContext* ctx = context->context.get();
  orvi_property_id property_id = 0;
  orvi_error err = run(ctx, [&]() -> Error {
    auto box = std::make_shared<Box_other>(fourcc_type);
    box->set_raw_data(std::vector<uint8_t>(data, data + size));
    // The UUID comes without a length, so uuid_type must point to at least 16 readable bytes. For
    // other property types the argument is ignored.
    if (is_uuid) box->set_uuid_type(std::vector<uint8_t>(uuid_type, uuid_type + 16));
    // The new ID goes into a local first, so the caller's out_propertyId stays untouched when
    // attaching fails.
    return attach_item_property(ctx, itemId, box, is_essential != 0, &property_id);
  });
  if (err.code != orvi_error_Ok) return err;

  if (out_propertyId) *out_propertyId = property_id;
  return orvi_error_success;
}

// Meant to be called twice: with a null out_list it returns the number of matches, with a buffer
// the number of IDs written. For five matches and a count of 3 the results are 5 and 3.
int orvi_item_get_properties_of_type(const orvi_context* context, orvi_item_id id, uint32_t type,
                                     orvi_property_id* out_list, int count) {
  auto properties = item_properties(context, id);
  int matches = 0;
  int written = 0;
  for (size_t i = 0; i < properties.size(); i++) {
    // Type 0 acts as a wildcard and selects each property of the item.
    if (type != 0 && properties[i]->get_short_type() != type) continue;
    matches++;
    if (out_list != nullptr && written < count) {
      // The ID is the position in the full list, not among the matches: hits at indexes 0 and 3
      // are reported as IDs 1 and 4, which property_by_id resolves again.
      out_list[written++] = static_cast<orvi_property_id>(i + 1);
    }
  }
  return out_list != nullptr ? written : matches;
}

uint32_t orvi_item_get_property_type(const orvi_context* context, orvi_item_id id,
                                     orvi_property_id property_id) {
  auto box = property_by_id(context, id, property_id);
  // The result 0 stands for a property that was not found.
  return box ? box->get_short_type() : 0;
}

// Gives the buffer size that orvi_item_get_property_raw_data needs, so call this one first.
orvi_error orvi_item_get_property_raw_size(const orvi_context* context, orvi_item_id itemId,
                                           orvi_property_id propertyId, size_t* out_size) {
  if (context == nullptr || out_size == nullptr) return null_argument();
  std::shared_ptr<Box_other> box;
  orvi_error err = raw_property(context, itemId, propertyId, &box);
  if (err.code != orvi_error_Ok) return err;
  *out_size = box->get_raw_data().size();
  return orvi_error_success;
}

// No buffer size is passed: out_data must have room for the number of bytes reported by
// orvi_item_get_property_raw_size.
orvi_error orvi_item_get_property_raw_data(const orvi_context* context, orvi_item_id itemId,
                                           orvi_property_id propertyId, uint8_t* out_data) {
  if (context == nullptr || out_data == nullptr) return null_argument();
  std::shared_ptr<Box_other> box;
  orvi_error err = raw_property(context, itemId, propertyId, &box);
  if (err.code != orvi_error_Ok) return err;
  const auto& data = box->get_raw_data();
  if (!data.empty()) std::memcpy(out_data, data.data(), data.size());
  return orvi_error_success;
}

orvi_error orvi_item_get_property_uuid_type(const orvi_context* context, orvi_item_id itemId,
                                            orvi_property_id propertyId,
                                            uint8_t out_extended_type[16]) {
  if (context == nullptr || out_extended_type == nullptr) return null_argument();
  auto box = property_by_id(context, itemId, propertyId);
  if (!box) return error_invalid_property;
  const auto& type = box->get_uuid_type();
  // The length test guards the fixed copy of 16 bytes below; the type test alone would not prove
  // that so many bytes are stored.
  if (box->get_short_type() != fourcc("uuid") || type.size() != 16) {
    return usage_error(orvi_suberror_Invalid_property, "The property is not a 'uuid' box");
  }
  std::memcpy(out_extended_type, type.data(), 16);
  return orvi_error_success;
}

// ---------------------------------------------------------------------------
// Transformations

int orvi_item_get_transformation_properties(const orvi_context* context, orvi_item_id id,
                                            orvi_property_id* out_list, int count) {
  auto properties = item_properties(context, id);
  int matches = 0;
  int written = 0;
  for (size_t i = 0; i < properties.size(); i++) {
    // The box itself tells whether it is a transformation. IDs are written in list order, which
    // callers need because transformations do not commute: cropping before a rotation differs from
    // cropping after it.
    if (!properties[i]->is_transformative_property()) continue;
    matches++;
    if (out_list != nullptr && written < count) {
      out_list[written++] = static_cast<orvi_property_id>(i + 1);
    }
  }
  return out_list != nullptr ? written : matches;
}

enum orvi_transform_mirror_direction orvi_item_get_property_transform_mirror(
    const orvi_context* context, orvi_item_id itemId, orvi_property_id propertyId) {
  // A missing property gives a null box and the cast keeps it null, so a bad ID and a property of
  // another type both end in the invalid direction.
  auto imir = std::dynamic_pointer_cast<Box_imir>(property_by_id(context, itemId, propertyId));
  return imir ? imir->get_mirror_direction() : orvi_transform_mirror_direction_invalid;
}

int orvi_item_get_property_transform_rotation_ccw(const orvi_context* context, orvi_item_id itemId,
                                                  orvi_property_id propertyId) {
  auto irot = std::dynamic_pointer_cast<Box_irot>(property_by_id(context, itemId, propertyId));
  // A rotation of 0 is a legitimate value, hence -1 for a property that is missing or not a
  // rotation.
  return irot ? irot->get_rotation_ccw() : -1;
}

void orvi_item_get_property_transform_crop_borders(const orvi_context* context, orvi_item_id itemId,
                                                   orvi_property_id propertyId, int image_width,
                                                   int image_height, int* left, int* top,
                                                   int* right, int* bottom) {
  // These zeros are also the answer when the property is not a crop or the image size is not
  // positive, so the caller then removes nothing.
  int l = 0, t = 0, r = 0, b = 0;
  auto clap = std::dynamic_pointer_cast<Box_clap>(property_by_id(context, itemId, propertyId));
  if (clap && image_width > 0 && image_height > 0) {
    uint32_t w = static_cast<uint32_t>(image_width);
    uint32_t h = static_cast<uint32_t>(image_height);
    l = clap->left_rounded(w);
    t = clap->top_rounded(h);
    // right_rounded is taken as the last column kept, and the result is the number of columns cut
    // off: for width 100 and last column 89 it is 100 - 1 - 89 = 10. The 64-bit type keeps the
    // subtraction from overflowing before the result is narrowed. The bottom border works the same
    // way with rows.
    r = static_cast<int>(static_cast<int64_t>(image_width) - 1 - clap->right_rounded(w));
    b = static_cast<int>(static_cast<int64_t>(image_height) - 1 - clap->bottom_rounded(h));
  }
  if (left) *left = l;
  if (top) *top = t;
  if (right) *right = r;
  if (bottom) *bottom = b;
}
