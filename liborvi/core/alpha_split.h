// Splitting an image into its colour and its alpha, for codecs that carry
// no alpha: the alpha is encoded as an auxiliary monochrome image.
#ifndef LIBORVI_CORE_ALPHA_SPLIT_H
#define LIBORVI_CORE_ALPHA_SPLIT_H

#include <memory>

#include "core/error.h"
#include "core/pixelimage.h"
#include "liborvi/orvi.h"

namespace orvi {

struct AlphaSplit {
  std::shared_ptr<OrviPixelImage> colour;  // without alpha
  std::shared_ptr<OrviPixelImage> alpha;   // monochrome, Y = alpha; null without alpha
};

// The image as colour and alpha. Interleaved RGBA becomes planar RGB 4:4:4.
Result<AlphaSplit> split_alpha(const std::shared_ptr<OrviPixelImage>& image,
                               const orvi_color_conversion_options& options,
                               const orvi_security_limits* limits);

}  // namespace orvi

#endif
