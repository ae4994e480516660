// Entry points of the derived images that the library writes.
#include "liborvi/orvi_derived.h"

#include <algorithm>
#include <new>

#include "core/api/api_util.h"
#include "core/api_structs.h"
#include "core/context.h"
#include "image-items/image_item_grid.h"

using namespace orvi;

// Adds two kinds of derived item to an open context, a tile grid and a scaled-down thumbnail,
// behind a C interface. Both entry points check their pointers first, then do the work in a lambda
// passed to orvi_api::run, which gives back the C error record. The new item is held in a shared
// pointer declared outside the lambda, so that the code after run can wrap it in a handle. That
// handle is built only if the caller passed an address for it, and it shares the item and the
// context instead of copying them.
orvi_error orvi_context_add_grid_image(orvi_context* ctx, uint32_t image_width,
                                       uint32_t image_height, uint32_t tile_columns,
                                       uint32_t tile_rows,
                                       const struct orvi_encoding_options* options,
                                       orvi_image_handle** out_grid_image_handle) {
  if (ctx == nullptr || !ctx->context) return orvi_api::null_argument("context is NULL");
  OrviContext* context = ctx->context.get();

  // Declared out here because the handle is filled in after the lambda has returned.
  std::shared_ptr<ImageItem_Grid> grid;
  orvi_error err = orvi_api::run(context, [&]() -> Error {
    auto file = context->get_file();
    auto id = file->add_new_image(fourcc("grid"));
    if (!id) return id.error();
    grid = std::make_shared<ImageItem_Grid>(context, *id);
    if (Error e = grid->initialize_new_grid(image_width, image_height, tile_columns, tile_rows,
                                            options)) {
      // The item was already added to the file to get its id, so a failed setup has to take it out
      // again, or the file would keep a grid item with no image object behind it.
      file->delete_item(*id);
      grid.reset();
      return e;
    }
    // The context learns of the grid only once its setup has succeeded.
    context->insert_image_item(*id, grid);
    return Error::Ok;
  });
  if (err.code != orvi_error_Ok) return err;

  if (out_grid_image_handle) {
    auto* handle = new (std::nothrow) orvi_image_handle;
    if (handle == nullptr) return orvi_api::allocation_failed();
    handle->image = grid;
    handle->context = ctx->context;
    *out_grid_image_handle = handle;
  }
  return orvi_error_success;
}

orvi_error orvi_context_encode_thumbnail(orvi_context* ctx, const orvi_image* image,
                                         const orvi_image_handle* master_image,
                                         orvi_encoder* encoder,
                                         const struct orvi_encoding_options* options, int bbox_size,
                                         orvi_image_handle** out_thumb_image_handle) {
  // Cleared before any check, so the caller reads null after every failure and also when no
  // thumbnail is needed.
  if (out_thumb_image_handle) *out_thumb_image_handle = nullptr;
  if (ctx == nullptr || !ctx->context) return orvi_api::null_argument("context is NULL");
  if (image == nullptr || !image->image) return orvi_api::null_argument("image is NULL");
  if (master_image == nullptr || !master_image->image) {
    return orvi_api::null_argument("master image is NULL");
  }
  if (encoder == nullptr) return orvi_api::null_argument("encoder is NULL");
  // The thumbnail refers to its master by item id, and an id has meaning only within its own
  // context.
  if (master_image->context != ctx->context) {
    return orvi_api::usage_error(orvi_suberror_Nonexisting_item_referenced,
                                 "The master image belongs to another context");
  }
  if (bbox_size <= 0) {
    return orvi_api::usage_error(orvi_suberror_Invalid_parameter_value,
                                 "The thumbnail size must be above zero");
  }

  OrviContext* context = ctx->context.get();
  std::shared_ptr<ImageItem> thumbnail;
  orvi_error err = orvi_api::run(context, [&]() -> Error {
    const std::shared_ptr<OrviPixelImage>& source = image->image;
    // With 64-bit sizes the products below cannot wrap as 32-bit ones could.
    const uint64_t w = source->get_width(), h = source->get_height();
    const uint64_t box = static_cast<uint64_t>(bbox_size);
    // Past this line the longer side exceeds the box, so the divisor below is never zero.
    if (w <= box && h <= box) return Error::Ok;  // fits already: no thumbnail

    // The longer side becomes the box size; the other keeps the ratio.
    uint64_t tw = box, th = box;
    if (w >= h) {
      // Adding half the divisor rounds to nearest: 1000 x 667 in a box of 100 gives (66700 + 500)
      // / 1000 = 67. A very flat 5000 x 10 gives 0, which the lower bound raises to 1.
      th = std::max<uint64_t>(1, (h * box + w / 2) / w);
    } else {
      tw = std::max<uint64_t>(1, (w * box + h / 2) / h);
    }
    auto scaled = source->scale_nearest_neighbor(
        static_cast<uint32_t>(tw), static_cast<uint32_t>(th), context->get_security_limits());
    if (!scaled) return scaled.error();

    orvi_encoding_options opts{};
    // The caller's options replace the whole record; the two defaults apply only without them.
    if (options) {
      opts = *options;
    } else {
      opts.save_alpha_channel = 1;
      opts.image_orientation = orvi_orientation_normal;
    }
    auto item = context->encode_image(*scaled, encoder, opts, orvi_image_input_class_thumbnail);
    if (!item) return item.error();
    context->hide_image_item((*item)->get_id());
    // The reference runs from the thumbnail to its master, not the other way round.
    context->get_file()->add_iref_reference((*item)->get_id(), fourcc("thmb"),
                                            {master_image->image->get_id()});
    (*item)->set_is_thumbnail();
    // Also attached to the master in memory, besides the reference stored in the file.
    master_image->image->add_thumbnail(*item);
    thumbnail = *item;
    return Error::Ok;
  });
  if (err.code != orvi_error_Ok) return err;

  // Still null when the image already fitted the box; the call then succeeds without a handle.
  if (thumbnail && out_thumb_image_handle) {
    auto* handle = new (std::nothrow) orvi_image_handle;
    if (handle == nullptr) return orvi_api::allocation_failed();
    handle->image = thumbnail;
    handle->context = ctx->context;
    *out_thumb_image_handle = handle;
  }
  return orvi_error_success;
}
