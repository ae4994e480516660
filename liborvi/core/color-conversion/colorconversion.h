// Colour conversion: a pipeline of operations chosen by cost.
#ifndef LIBORVI_CORE_COLORCONVERSION_H
#define LIBORVI_CORE_COLORCONVERSION_H

#include <memory>
#include <vector>

#include "core/color_profile.h"
#include "core/error.h"
#include "core/pixelimage.h"
#include "liborvi/orvi.h"

namespace orvi {

struct ColorState {
  orvi_colorspace colorspace = orvi_colorspace_undefined;
  orvi_chroma chroma = orvi_chroma_undefined;
  bool has_alpha = false;
  int bits_per_pixel = 8;  // per component
  std::shared_ptr<const color_profile_nclx> nclx_profile;

  ColorState() = default;
  ColorState(orvi_colorspace colorspace, orvi_chroma chroma, bool has_alpha, int bits_per_pixel)
      : colorspace(colorspace),
        chroma(chroma),
        has_alpha(has_alpha),
        bits_per_pixel(bits_per_pixel) {}

  // Equal when colourspace, chroma, alpha and depth are, and the profiles
  // give the samples the same meaning: matrix and range for YCbCr (and the
  // primaries for matrices 12 and 13), the range for monochrome, nothing for
  // RGB. A missing profile counts as the color_profile_nclx defaults.
  bool operator==(const ColorState&) const;
};

// Relative costs of operations.
constexpr int SpeedCosts_Trivial = 1;
constexpr int SpeedCosts_Hardware = 2;
constexpr int SpeedCosts_OptimizedSoftware = 5 + 1;
constexpr int SpeedCosts_Unoptimized = 10 + 1;
constexpr int SpeedCosts_Slow = 15 + 1;

struct ColorStateWithCost {
  ColorState color_state;
  int speed_costs;
};

class ColorConversionOperation {
 public:
  virtual ~ColorConversionOperation() = default;

  // The states this operation can reach from input_state, with their costs.
  virtual std::vector<ColorStateWithCost> state_after_conversion(
      const ColorState& input_state, const ColorState& target_state,
      const orvi_color_conversion_options& options,
      const orvi_color_conversion_options_ext& options_ext) const = 0;

  virtual Result<std::shared_ptr<OrviPixelImage>> convert_colorspace(
      const std::shared_ptr<const OrviPixelImage>& input, const ColorState& input_state,
      const ColorState& target_state, const orvi_color_conversion_options& options,
      const orvi_color_conversion_options_ext& options_ext,
      const orvi_security_limits* limits) const = 0;
};

// Adds an operation to every pipeline built afterwards. Units register
// theirs at static initialisation with a ColorConversionRegistrar. The
// pipeline takes the cheapest chain; the built-in chroma downsampling costs
// SpeedCosts_OptimizedSoftware (plus 100 when the caller prefers sharp YUV,
// and is not offered then if only_preferred_chroma_algorithm is set), and
// RGB -> YCbCr 4:4:4 the same, so a one-step RGB -> 4:2:0 operation wins
// against them at a cost below 12 by default and below 112 when preferred.
// The target state handed to operations always carries an nclx profile.
void register_color_conversion_operation(std::shared_ptr<ColorConversionOperation> op);

template <typename T>
struct ColorConversionRegistrar {
  ColorConversionRegistrar() { register_color_conversion_operation(std::make_shared<T>()); }
};

class ColorConversionPipeline {
 public:
  // Finds the cheapest chain of operations from input to target. False
  // when there is none.
  bool construct_pipeline(const ColorState& input, const ColorState& target,
                          const orvi_color_conversion_options& options,
                          const orvi_color_conversion_options_ext& options_ext);

  Result<std::shared_ptr<OrviPixelImage>> convert_image(
      const std::shared_ptr<OrviPixelImage>& input, const orvi_security_limits* limits);

  std::string debug_dump_pipeline() const;

 private:
  struct Step {
    std::shared_ptr<ColorConversionOperation> operation;
    ColorState input_state;
    ColorState output_state;
  };
  std::vector<Step> m_conversion_steps;
  orvi_color_conversion_options m_options{};
  orvi_color_conversion_options_ext m_options_ext{};
};

// Converts the image to the colourspace and chroma (undefined keeps the
// input's), the bit depth (0 keeps the input's; interleaved RGB(A) is always
// 8) and the nclx profile (null: the input's). Returns the input itself when
// nothing changes; (Unsupported_feature, Unsupported_color_conversion) when
// no chain of operations reaches the target.
//
// Sample conventions of the built-in operations:
// - An image without an nclx profile is taken as matrix 6 (BT.601), full
//   range (the defaults of color_profile_nclx).
// - YCbCr <-> RGB use Kr, Kb of get_Kr_Kb (12 and 13 from the primaries, 10
//   and 13 in their non-constant-luminance form); matrix 0 is G = Y, B = Cb,
//   R = Cr, 8 is YCgCo. Limited range: Y in 16..235, Cb and Cr in 16..240,
//   scaled by 2^(bits - 8) (matrix 0: all three like Y). Results are rounded
//   to the nearest integer and clamped.
// - Monochrome -> RGB gives grey (R = G = B = Y, expanded from limited
//   range); monochrome -> YCbCr sets Cb = Cr = 2^(bits - 1).
// - Chroma samples lie between the luma samples. Upsampling: nearest
//   neighbour, or bilinear with weights 3/4 and 1/4 in each direction.
//   Downsampling: the top-left sample, or the rounded average of the
//   samples of the 2×2 (4:2:0) or 2×1 (4:2:2) block that lie in the image.
// - Bit depth a -> b: round(v × (2^b - 1) / (2^a - 1)) (8 -> 10: v × 1023 /
//   255; 10 -> 8: v × 255 / 1023), computed exactly in integers.
// - Planar targets keep the input's alpha plane, except when the extended
//   options ask for composition: then their output has no alpha.
// - An alpha plane is dropped when the target has none, unless the extended
//   options ask for composition over a solid colour or a checkerboard
//   (16-bit colours scaled like a bit-depth change; checkerboard squares of
//   checkerboard_square_size pixels, 16 when 0, colour 1 in the top-left
//   square): c' = (c × a + bg × (max - a)) / max, rounded (premultiplied:
//   c' = c + bg × (max - a) / max). Missing alpha is added as opaque.
Result<std::shared_ptr<OrviPixelImage>> convert_colorspace(
    const std::shared_ptr<OrviPixelImage>& input, orvi_colorspace colorspace, orvi_chroma chroma,
    const std::shared_ptr<const color_profile_nclx>& target_profile, int output_bpp,
    const orvi_color_conversion_options& options,
    const orvi_color_conversion_options_ext* options_ext, const orvi_security_limits* limits);

// Default options (average downsampling, bilinear upsampling, others allowed).
orvi_color_conversion_options default_color_conversion_options();
// No composition; white background; checkerboard of 16 pixels in 0x8080 and
// 0xC0C0 grey.
orvi_color_conversion_options_ext default_color_conversion_options_ext();

// Output bit depth for convert_colorspace under a decoding writer_hint: 8
// when the hint is 1, the target chroma is planar and the input has more
// than 8 bits; 0 (keep the depth) otherwise.
int writer_hint_output_bpp(uint8_t writer_hint, orvi_chroma target_chroma, int input_bpp);

}  // namespace orvi

#endif
