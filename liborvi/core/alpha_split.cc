/*
 * Separates an image into a colour image and a monochrome alpha image. Interleaved input is first
 * converted to planar form, so that alpha has a plane of its own; the planes are then moved from a
 * clone into the two results. Failures of the conversion or the clone are passed on to the caller.
 */
#include "core/alpha_split.h"

#include "core/color-conversion/colorconversion.h"

namespace orvi {

Result<AlphaSplit> split_alpha(const std::shared_ptr<OrviPixelImage>& image,
                               const orvi_color_conversion_options& options,
                               const orvi_security_limits* limits) {
  AlphaSplit split;
  // Here the result shares the caller's image instead of copying it, and split.alpha stays null.
  if (!image->has_alpha()) {
    split.colour = image;
    return split;
  }

  std::shared_ptr<OrviPixelImage> planar = image;
  if (is_interleaved_chroma(image->get_chroma_format())) {
    auto converted = convert_colorspace(image, orvi_colorspace_RGB, orvi_chroma_444, nullptr, 0,
                                        options, nullptr, limits);
    if (!converted) return converted.error();
    planar = *converted;
  }
  // The planes are moved out of a copy, so the caller's image stays whole.
  auto copy = planar->clone(limits);
  if (!copy) return copy.error();

  auto colour = std::make_shared<OrviPixelImage>();
  colour->create(planar->get_width(), planar->get_height(), planar->get_colorspace(),
                 planar->get_chroma_format());
  colour->copy_metadata_from(*planar);
  colour->set_premultiplied_alpha(false);
  // The channels are listed from planar, which the transfers out of the copy leave unchanged.
  for (orvi_channel c : planar->get_channel_set()) {
    if (c != orvi_channel_Alpha) colour->transfer_plane_from_image_as(*copy, c, c);
  }

  if ((*copy)->has_channel(orvi_channel_Alpha)) {
    auto alpha = std::make_shared<OrviPixelImage>();
    alpha->create(planar->get_width(), planar->get_height(), orvi_colorspace_monochrome,
                  orvi_chroma_monochrome);
    // The loop above skipped alpha, so its plane is still in the copy. It becomes Y, the channel
    // of a monochrome image.
    alpha->transfer_plane_from_image_as(*copy, orvi_channel_Alpha, orvi_channel_Y);
    // Alpha samples span the whole range; the encoders signal so.
    auto nclx = std::make_shared<color_profile_nclx>();
    nclx->set_full_range_flag(true);
    alpha->set_color_profile_nclx(nclx);
    split.alpha = alpha;
  }
  split.colour = colour;
  return split;
}

}  // namespace orvi
