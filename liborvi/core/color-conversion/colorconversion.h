// Colour conversion: a pipeline of operations chosen by cost.
#ifndef LIBORVI_CORE_COLORCONVERSION_H
#define LIBORVI_CORE_COLORCONVERSION_H

#include <memory>
#include <vector>

#include "core/color_profile.h"
#include "core/error.h"
#include "core/pixelimage.h"
#include "liborvi/orvi.h"

struct ColorState
{
  orvi_colorspace colorspace = orvi_colorspace_undefined;
  orvi_chroma chroma = orvi_chroma_undefined;
  bool has_alpha = false;
  int bits_per_pixel = 8;  // per component
  std::shared_ptr<const color_profile_nclx> nclx_profile;

  ColorState() = default;
  ColorState(orvi_colorspace colorspace, orvi_chroma chroma, bool has_alpha, int bits_per_pixel)
      : colorspace(colorspace), chroma(chroma), has_alpha(has_alpha), bits_per_pixel(bits_per_pixel) {}

  bool operator==(const ColorState&) const;
};

// Relative costs of operations.
constexpr int SpeedCosts_Trivial = 1;
constexpr int SpeedCosts_Hardware = 2;
constexpr int SpeedCosts_OptimizedSoftware = 5 + 1;
constexpr int SpeedCosts_Unoptimized = 10 + 1;
constexpr int SpeedCosts_Slow = 15 + 1;

struct ColorStateWithCost
{
  ColorState color_state;
  int speed_costs;
};

class ColorConversionOperation
{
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
// theirs at static initialisation with a ColorConversionRegistrar.
void register_color_conversion_operation(std::shared_ptr<ColorConversionOperation> op);

template <typename T>
struct ColorConversionRegistrar
{
  ColorConversionRegistrar() { register_color_conversion_operation(std::make_shared<T>()); }
};

class ColorConversionPipeline
{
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
  struct Step
  {
    std::shared_ptr<ColorConversionOperation> operation;
    ColorState input_state;
    ColorState output_state;
  };
  std::vector<Step> m_conversion_steps;
  orvi_color_conversion_options m_options{};
  orvi_color_conversion_options_ext m_options_ext{};
};

// Converts the image to the colourspace and chroma (undefined keeps the
// input's), the bit depth (0 keeps the input's) and the nclx profile (null:
// the input's). Returns the input itself when nothing changes.
Result<std::shared_ptr<OrviPixelImage>> convert_colorspace(
    const std::shared_ptr<OrviPixelImage>& input, orvi_colorspace colorspace, orvi_chroma chroma,
    const std::shared_ptr<const color_profile_nclx>& target_profile, int output_bpp,
    const orvi_color_conversion_options& options,
    const orvi_color_conversion_options_ext* options_ext, const orvi_security_limits* limits);

// Default options (average downsampling, bilinear upsampling, others allowed).
orvi_color_conversion_options default_color_conversion_options();
orvi_color_conversion_options_ext default_color_conversion_options_ext();

#endif
