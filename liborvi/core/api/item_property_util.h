// Helpers of the property entry points: finding an item's properties and
// attaching new ones.
//
// A property ID is the 1-based position of the property in the item's list
// of associated properties.
#ifndef LIBORVI_CORE_API_ITEM_PROPERTY_UTIL_H
#define LIBORVI_CORE_API_ITEM_PROPERTY_UTIL_H

#include <memory>
#include <vector>

#include "core/api_structs.h"
#include "core/boxes/box.h"
#include "core/file.h"

namespace orvi {

namespace orvi_api {

// The item's properties, or an empty list when it has none or they cannot be
// read.
inline std::vector<std::shared_ptr<Box>> item_properties(const orvi_context* ctx, orvi_item_id id) {
  std::vector<std::shared_ptr<Box>> properties;
  if (ctx == nullptr || !ctx->context) return properties;
  auto file = ctx->context->get_file();
  if (!file) return properties;
  try {
    if (file->get_properties(id, properties)) properties.clear();
  } catch (...) {
    properties.clear();
  }
  return properties;
}

// The first property of the class, or null.
template <typename T>
std::shared_ptr<T> item_property(const orvi_context* ctx, orvi_item_id id) {
  for (auto& p : item_properties(ctx, id)) {
    if (auto typed = std::dynamic_pointer_cast<T>(p)) return typed;
  }
  return nullptr;
}

// Attaches the property to the item and gives its property ID. The item's
// image object (when it is an image) sees the new list.
inline Error attach_item_property(OrviContext* ctx, orvi_item_id item_id,
                                  const std::shared_ptr<Box>& box, bool essential,
                                  orvi_property_id* out_property_id) {
  auto file = ctx->get_file();
  if (!file || !file->item_exists(item_id)) {
    return Error(orvi_error_Usage_error, orvi_suberror_Nonexisting_item_referenced,
                 "The item does not exist");
  }
  auto index = file->add_property(item_id, box, essential);
  if (!index) return index.error();

  // The new association is the last one of the item that refers to the
  // property's ipco index.
  orvi_property_id property_id = 0;
  auto associations = file->get_property_associations(item_id);
  for (size_t i = associations.size(); i > 0; i--) {
    if (associations[i - 1].property_index == *index) {
      property_id = static_cast<orvi_property_id>(i);
      break;
    }
  }
  if (property_id == 0) return Error::InternalError;

  if (auto item = ctx->get_image(item_id, true)) {
    std::vector<std::shared_ptr<Box>> properties;
    if (Error e = file->get_properties(item_id, properties)) return e;
    item->set_properties(std::move(properties));
  }
  if (out_property_id) *out_property_id = property_id;
  return Error::Ok;
}

}  // namespace orvi_api

}  // namespace orvi

#endif
