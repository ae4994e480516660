// Decoding options and the decode entry points.

#include <memory>
#include <new>

#include "core/api/api_util.h"
#include "core/api_structs.h"
#include "core/boxes/descriptive_property_boxes.h"
#include "core/color-conversion/colorconversion.h"
#include "core/plugin_registry.h"
#include "liborvi/orvi.h"

using namespace orvi;

using namespace orvi_api;

namespace {

constexpr uint8_t kDecodingOptionsVersion = 1;
constexpr uint8_t kConversionOptionsExtVersion = 1;

void set_default_decoding_options(orvi_decoding_options& options) {
  options = orvi_decoding_options{};
  options.version = kDecodingOptionsVersion;
  options.color_conversion_options = default_color_conversion_options();
}

// Both public decode functions end here. The caller's image pointer is written only on success, so
// after an error there is nothing to release.
orvi_error decode(const orvi_image_handle* handle, orvi_image** out_img, orvi_colorspace colorspace,
                  orvi_chroma chroma, const orvi_decoding_options* options, bool tile_only,
                  uint32_t tile_x, uint32_t tile_y) {
  if (handle == nullptr || !handle->image || !handle->context || out_img == nullptr) {
    return null_argument();
  }
  // Unknown enum values are refused before plug-ins are loaded or any decoding starts.
  if (!is_known_colorspace(colorspace) || !is_known_chroma(chroma)) {
    return usage_error(orvi_suberror_Invalid_parameter_value, "Unknown colorspace or chroma");
  }

  orvi_decoding_options opts;
  set_default_decoding_options(opts);
  if (options) {
    // The caller's options replace the defaults as a whole, pointers included:
    // color_conversion_options_ext still belongs to the caller and is not freed here. The version
    // is then set to the one this code works with.
    opts = *options;
    opts.version = kDecodingOptionsVersion;
  }

  // Comes before decoding, so that decoders supplied by plug-ins can be found.
  load_plugins_on_first_use();
  OrviContext* ctx = handle->context.get();
  std::shared_ptr<OrviPixelImage> decoded;
  orvi_error err = run(ctx, [&]() -> Error {
    auto r = ctx->decode_image(handle->image->get_id(), colorspace, chroma, opts, tile_only, tile_x,
                               tile_y);
    if (!r) return r.error();
    // A result without an error can still hold a null pointer; without this test the timestamp
    // call below would go through it.
    if (!*r) {
      return Error(orvi_error_Decoder_error, orvi_suberror_Decoder_returned_no_image,
                   "The decoder returned no image");
    }
    decoded = *r;
    // The item's TAI timestamp goes with the decoded image.
    if (auto itai = handle->image->get_property<Box_itai>()) {
      decoded->set_tai_timestamp(itai->to_packet());
    }
    return Error::Ok;
  });
  if (err.code != orvi_error_Ok) return err;

  try {
    // This allocation happens outside run(), so it needs its own handler for bad_alloc.
    auto* img = new orvi_image;
    img->image = decoded;
    *out_img = img;
  } catch (const std::bad_alloc&) {
    return allocation_failed();
  }
  return orvi_error_success;
}

}  // namespace

struct orvi_decoding_options* orvi_decoding_options_alloc(void) {
  // Running out of memory gives null, not an exception. The defaults are filled in so that callers
  // change only the fields they care about.
  auto* options = new (std::nothrow) orvi_decoding_options;
  if (options) set_default_decoding_options(*options);
  return options;
}

void orvi_decoding_options_free(struct orvi_decoding_options* options) {
  if (options == nullptr) return;
  // The extension is freed along with the options it is attached to, so the caller must not free
  // it again.
  orvi_color_conversion_options_ext_free(options->color_conversion_options_ext);
  delete options;
}

struct orvi_color_conversion_options_ext* orvi_color_conversion_options_ext_alloc(void) {
  auto* ext = new (std::nothrow) orvi_color_conversion_options_ext;
  if (ext) {
    *ext = default_color_conversion_options_ext();
    // Set after the copy, because the assignment overwrites the whole struct, version included.
    ext->version = kConversionOptionsExtVersion;
  }
  return ext;
}

void orvi_color_conversion_options_ext_free(struct orvi_color_conversion_options_ext* ext) {
  delete ext;
}

orvi_error orvi_decode_image(const orvi_image_handle* in_handle, orvi_image** out_img,
                             enum orvi_colorspace colorspace, enum orvi_chroma chroma,
                             const struct orvi_decoding_options* options) {
  return decode(in_handle, out_img, colorspace, chroma, options, false, 0, 0);
}

orvi_error orvi_image_handle_decode_image_tile(const orvi_image_handle* in_handle,
                                               orvi_image** out_img,
                                               enum orvi_colorspace colorspace,
                                               enum orvi_chroma chroma,
                                               const struct orvi_decoding_options* options,
                                               uint32_t tile_x, uint32_t tile_y) {
  return decode(in_handle, out_img, colorspace, chroma, options, true, tile_x, tile_y);
}
