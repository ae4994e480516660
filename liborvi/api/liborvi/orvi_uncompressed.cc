// Entry points of the uncompressed ('unci') codec: the parameter record of
// tiled images and the empty tiled image.

#include "liborvi/orvi_uncompressed.h"

#include <algorithm>
#include <new>

#include "core/api/api_util.h"
#include "core/api_structs.h"
#include "image-items/unc_image.h"

using namespace orvi;

// Manages the versioned parameter record and uses it to add a tiled image without pixel data to a
// context. A caller allocates the record, fills in the sizes and compression, passes it with a
// prototype image to the add call, and then releases it. The add call returns a new handle to the
// created item.
orvi_unci_image_parameters* orvi_unci_image_parameters_alloc(void) {
  auto* parameters = new (std::nothrow) orvi_unci_image_parameters();
  if (parameters == nullptr) return nullptr;
  parameters->version = 1;
  parameters->image_width = 0;
  parameters->image_height = 0;
  parameters->tile_width = 0;
  parameters->tile_height = 0;
  parameters->compression = orvi_metadata_compression_off;
  return parameters;
}

void orvi_unci_image_parameters_copy(orvi_unci_image_parameters* dst,
                                     const orvi_unci_image_parameters* src) {
  if (dst == nullptr || src == nullptr) return;

  // The lower version decides which fields both records have. With dst at 1 and src at 2, only the
  // version 1 fields are copied. dst keeps its own version, so it must be set before the call, as
  // the alloc function does.
  const int common_version = std::min(dst->version, src->version);
  if (common_version >= 1) {
    dst->image_width = src->image_width;
    dst->image_height = src->image_height;
    dst->tile_width = src->tile_width;
    dst->tile_height = src->tile_height;
    dst->compression = src->compression;
  }
}

void orvi_unci_image_parameters_release(orvi_unci_image_parameters* parameters) {
  delete parameters;
}

orvi_error orvi_context_add_empty_unci_image(orvi_context* ctx,
                                             const orvi_unci_image_parameters* parameters,
                                             const orvi_encoding_options* encoding_options,
                                             const orvi_image* prototype,
                                             orvi_image_handle** out_unci_image_handle) {
  if (prototype == nullptr || !prototype->image) {
    return orvi_api::null_argument("prototype image is NULL");
  }
  if (out_unci_image_handle == nullptr) {
    return orvi_api::null_argument("out_unci_image_handle image is NULL");
  }
  if (ctx == nullptr || !ctx->context) return orvi_api::null_argument("context is NULL");
  if (parameters == nullptr) return orvi_api::null_argument("parameters are NULL");

  OrviContext* context = ctx->context.get();
  std::shared_ptr<ImageItem_uncompressed> item;
  // The lambda can return only an Error, so the new item leaves through the captured variable.
  orvi_error err = orvi_api::run(context, [&]() -> Error {
    auto added = ImageItem_uncompressed::add_unci_item(context, parameters, encoding_options,
                                                       prototype->image);
    if (!added) return added.error();
    item = *added;
    return Error::Ok;
  });
  // On failure *out_unci_image_handle is left unwritten.
  if (err.code != orvi_error_Ok) return err;

  auto* handle = new (std::nothrow) orvi_image_handle;
  if (handle == nullptr) return orvi_api::allocation_failed();
  handle->image = item;
  // The handle stores its own copy of the context pointer beside the item, so it doesn't depend on
  // the ctx wrapper.
  handle->context = ctx->context;
  *out_unci_image_handle = handle;
  return orvi_error_success;
}
