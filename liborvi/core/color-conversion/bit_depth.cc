// Bit-depth change of planar images (every plane to the target depth).

#include "core/color-conversion/conversion_kernels.h"

namespace orvi {

using namespace colorconv;

namespace {

// Changes the depth of a planar image and nothing else in its state. Interleaved layouts are
// refused, so they need a step to or from a planar format around this one.
class Op_bit_depth : public ColorConversionOperation {
 public:
  std::vector<ColorStateWithCost> state_after_conversion(
      const ColorState& in, const ColorState& target, const orvi_color_conversion_options&,
      const orvi_color_conversion_options_ext&) const override {
    if (!is_planar_chroma(in.chroma)) return {};
    if (in.bits_per_pixel == target.bits_per_pixel) return {};
    // Depths outside 1 to 16 are not offered, and the search then has to do without this
    // operation.
    if (target.bits_per_pixel < 1 || target.bits_per_pixel > 16) return {};
    ColorState out = in;
    out.bits_per_pixel = target.bits_per_pixel;
    return {{out, SpeedCosts_OptimizedSoftware}};
  }

  Result<std::shared_ptr<OrviPixelImage>> convert_colorspace(
      const std::shared_ptr<const OrviPixelImage>& input, const ColorState&,
      const ColorState& target_state, const orvi_color_conversion_options&,
      const orvi_color_conversion_options_ext&, const orvi_security_limits* limits) const override {
    // The target state is the output of this step. The same function evens out mixed depths in
    // convert_colorspace() before the search.
    return change_bit_depth(*input, target_state.bits_per_pixel, limits);
  }
};

ColorConversionRegistrar<Op_bit_depth> register_op;

}  // namespace

}  // namespace orvi
