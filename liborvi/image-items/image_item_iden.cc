/*
 * Presents one other image item as an image of its own, passing queries about bit depth,
 * colorspace and alpha on to it. on_load_file must succeed first, because it sets the m_input that
 * the queries and decoding share. Until then they answer with -1, undefined, false, an empty list
 * or an error. Decoding returns the input's pixels, cloned if something else still holds them.
 */
#include "image-items/image_item_iden.h"

#include <string>

#include "core/api_structs.h"
#include "core/context.h"
#include "image-items/derived_image.h"

namespace orvi {

namespace {
const ImageItemRegistrar<ImageItem_iden> kRegistrar(fourcc("iden"));
}

uint32_t ImageItem_iden::get_infe_type() const { return fourcc("iden"); }

int ImageItem_iden::get_luma_bits_per_pixel() const {
  return m_input ? m_input->get_luma_bits_per_pixel() : -1;
}

int ImageItem_iden::get_chroma_bits_per_pixel() const {
  return m_input ? m_input->get_chroma_bits_per_pixel() : -1;
}

Error ImageItem_iden::get_coded_image_colorspace(orvi_colorspace* out_colorspace,
                                                 orvi_chroma* out_chroma) const {
  if (!m_input) {
    *out_colorspace = orvi_colorspace_undefined;
    *out_chroma = orvi_chroma_undefined;
    return Error::Ok;
  }
  return m_input->get_coded_image_colorspace(out_colorspace, out_chroma);
}

bool ImageItem_iden::has_coded_alpha_channel() const {
  return m_input && m_input->has_coded_alpha_channel();
}

// Derived image of type 'iden' (ISO/IEC 23008-12, 6.6.2.1): exactly one
// 'dimg' reference; the item has no data.
Error ImageItem_iden::on_load_file() {
  // Both failure returns come before m_input is assigned, so a failed first load leaves it null.
  if (Error err = check_derivation_graph(*this)) return err;
  auto inputs = resolve_derived_inputs(*this, 1);
  if (!inputs) return inputs.error();
  m_input = (*inputs)[0];
  // The input's size after its own transformations, unless an ispe says.
  if (get_width() == 0 || get_height() == 0) {
    // One zero dimension replaces both: 0x600 with an input of 400x800 becomes 400x800.
    set_size(m_input->get_transformed_width(), m_input->get_transformed_height());
  }
  return Error::Ok;
}

Result<std::shared_ptr<OrviPixelImage>> ImageItem_iden::decode_compressed_image(
    const orvi_decoding_options& options, bool decode_tile_only, uint32_t tile_x0,
    uint32_t tile_y0) const {
  if (!m_input) {
    return Error(orvi_error_Invalid_input, orvi_suberror_Unspecified,
                 "Identity image has no input image");
  }
  // Tile (0, 0) falls through to the full decode below; (1, 0) goes to the base class.
  if (decode_tile_only && (tile_x0 != 0 || tile_y0 != 0)) {
    return ImageItem::decode_compressed_image(options, decode_tile_only, tile_x0, tile_y0);
  }
  SharedDecodeScope shared(*this);
  if (Error err = shared.error()) return err;
  auto image = decode_derived_input(m_input, options);
  // A count of 1 means this result is the sole owner, so no copy is needed. Decode errors leave
  // here too.
  if (!image || (*image).use_count() == 1) return image;
  // The input's image serves other uses too; this image is the caller's to
  // change.
  return (*image)->clone(get_context() ? get_context()->get_security_limits() : nullptr);
}

std::vector<std::shared_ptr<ImageItem>> ImageItem_iden::get_decoded_inputs() const {
  if (!m_input) return {};
  return {m_input};
}

}  // namespace orvi
