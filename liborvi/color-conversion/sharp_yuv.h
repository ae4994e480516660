// RGB to YCbCr 4:2:0 with the sharp chroma downsampling of libsharpyuv.
#ifndef LIBORVI_COLOR_CONVERSION_SHARP_YUV_H
#define LIBORVI_COLOR_CONVERSION_SHARP_YUV_H

#include "core/color-conversion/colorconversion.h"

namespace orvi {

#if ORVI_HAVE_SHARPYUV

// Offered when the options ask for sharp YUV or allow other algorithms than
// the preferred one. Input: planar or little-endian interleaved RGB(A) of 8,
// 10, 12 or 16 bits; output: 8, 10 or 12 bits, alpha carried over or added
// as opaque.
class Op_Any_RGB_to_YCbCr_420_Sharp : public ColorConversionOperation {
 public:
  std::vector<ColorStateWithCost> state_after_conversion(
      const ColorState& input_state, const ColorState& target_state,
      const orvi_color_conversion_options& options,
      const orvi_color_conversion_options_ext& options_ext) const override;

  Result<std::shared_ptr<OrviPixelImage>> convert_colorspace(
      const std::shared_ptr<const OrviPixelImage>& input, const ColorState& input_state,
      const ColorState& target_state, const orvi_color_conversion_options& options,
      const orvi_color_conversion_options_ext& options_ext,
      const orvi_security_limits* limits) const override;
};

#endif

}  // namespace orvi

#endif
