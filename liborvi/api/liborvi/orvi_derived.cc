// Entry points of the derived images that the library writes.
#include "liborvi/orvi_derived.h"

#include <new>

#include "core/api/api_util.h"
#include "core/api_structs.h"
#include "core/context.h"
#include "image-items/image_item_grid.h"

using namespace orvi;

orvi_error orvi_context_add_grid_image(orvi_context* ctx, uint32_t image_width,
                                       uint32_t image_height, uint32_t tile_columns,
                                       uint32_t tile_rows,
                                       const struct orvi_encoding_options* options,
                                       orvi_image_handle** out_grid_image_handle) {
  if (ctx == nullptr || !ctx->context) return orvi_api::null_argument("context is NULL");
  OrviContext* context = ctx->context.get();

  std::shared_ptr<ImageItem_Grid> grid;
  orvi_error err = orvi_api::run(context, [&]() -> Error {
    auto file = context->get_file();
    auto id = file->add_new_image(fourcc("grid"));
    if (!id) return id.error();
    grid = std::make_shared<ImageItem_Grid>(context, *id);
    if (Error e = grid->initialize_new_grid(image_width, image_height, tile_columns, tile_rows,
                                            options)) {
      file->delete_item(*id);
      grid.reset();
      return e;
    }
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
