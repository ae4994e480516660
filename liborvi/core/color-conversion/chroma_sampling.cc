// Chroma upsampling (4:2:0 and 4:2:2 to 4:4:4) and downsampling (4:4:4 to
// 4:2:0 and 4:2:2) of YCbCr images.

#include <cstring>
#include <vector>

#include "core/color-conversion/conversion_kernels.h"

namespace orvi {

using namespace colorconv;

namespace {

// Copies the planes that keep their size (Y, Alpha).
Error copy_full_planes(const OrviPixelImage& input, OrviPixelImage& out, uint32_t w, uint32_t h,
                       const orvi_security_limits* limits) {
  // A missing plane is skipped without an error, because alpha is optional. Callers that need Y
  // check for it afterwards in the output.
  for (orvi_channel c : {orvi_channel_Y, orvi_channel_Alpha}) {
    if (!input.has_channel(c)) continue;
    auto in = get_input_plane(input, c, w, h);
    if (!in) return in.error();
    auto dst = add_output_plane(out, c, w, h, in->bits, limits);
    if (!dst) return dst.error();
    for (uint32_t y = 0; y < h; y++) {
      std::memcpy(dst->row<uint8_t>(y), in->row<uint8_t>(y), size_t{w} * in->bytes);
    }
  }
  return Error::Ok;
}

template <typename T>
void upsample_plane(const PlaneIn& in, orvi_chroma chroma, int algorithm, const PlaneOut& out,
                    uint32_t w, uint32_t h) {
  // One row of working values as wide as the chroma plane, allocated once and reused for each
  // output row.
  std::vector<BilinearSum<T>> tmp(in.width);
  for (uint32_t y = 0; y < h; y++) {
    upsample_chroma_for_luma_row(in, chroma, algorithm, y, out.row<T>(y), w, tmp.data());
  }
}

// Brings subsampled YCbCr to 4:4:4. It ignores the target on purpose of the search: 4:4:4 can be a
// stop on the way to another format, such as from 4:2:0 to 4:2:2.
class Op_chroma_upsampling : public ColorConversionOperation {
 public:
  std::vector<ColorStateWithCost> state_after_conversion(
      const ColorState& in, const ColorState&, const orvi_color_conversion_options&,
      const orvi_color_conversion_options_ext&) const override {
    if (in.colorspace != orvi_colorspace_YCbCr || !is_subsampled(in.chroma)) return {};
    ColorState out = in;
    out.chroma = orvi_chroma_444;
    return {{out, SpeedCosts_OptimizedSoftware}};
  }

  Result<std::shared_ptr<OrviPixelImage>> convert_colorspace(
      const std::shared_ptr<const OrviPixelImage>& input, const ColorState&, const ColorState&,
      const orvi_color_conversion_options& options, const orvi_color_conversion_options_ext&,
      const orvi_security_limits* limits) const override {
    const uint32_t w = input->get_width(), h = input->get_height();
    const orvi_chroma chroma = input->get_chroma_format();
    const int algorithm = upsampling_algorithm(options);

    auto out = std::make_shared<OrviPixelImage>();
    out->create(w, h, orvi_colorspace_YCbCr, orvi_chroma_444);
    if (Error err = copy_full_planes(*input, *out, w, h, limits)) return err;
    // Tested on the output, since copy_full_planes() passes over a missing Y silently.
    if (!out->has_channel(orvi_channel_Y)) return missing_plane(orvi_channel_Y);

    for (orvi_channel c : {orvi_channel_Cb, orvi_channel_Cr}) {
      auto in = get_input_plane(*input, c, 1, 1);
      if (!in) return in.error();
      auto dst = add_output_plane(*out, c, w, h, in->bits, limits);
      if (!dst) return dst.error();
      // The number of bytes per sample selects the storage type; depths above 8 bits are handled
      // as 16-bit samples.
      if (in->bytes == 1) {
        upsample_plane<uint8_t>(*in, chroma, algorithm, *dst, w, h);
      } else {
        upsample_plane<uint16_t>(*in, chroma, algorithm, *dst, w, h);
      }
    }
    return out;
  }
};

// 4:4:4 plane (w × h) to a subsampled one (cw × ch).
template <typename T>
void downsample_plane(const PlaneIn& in, bool vertical, bool average, const PlaneOut& out,
                      uint32_t w, uint32_t h, uint32_t cw, uint32_t ch) {
  for (uint32_t j = 0; j < ch; j++) {
    // For 4:2:0 the output row j covers input rows 2j and 2j + 1; for 4:2:2 it covers row j alone.
    // An odd height leaves the last row without a partner: with h = 5 and j = 2, y0 is 4 and row 5
    // does not exist, so that row is averaged horizontally only.
    const uint32_t y0 = vertical ? 2 * j : j;
    const bool two_rows = vertical && y0 + 1 < h;
    const T* r0 = in.row<T>(y0);
    const T* r1 = two_rows ? in.row<T>(y0 + 1) : r0;
    T* o = out.row<T>(j);

    if (!average) {
      // Nearest neighbour keeps the upper left sample of each block. For w = 5 and cw = 3 the last
      // index read is 4, still inside the row.
      for (uint32_t i = 0; i < cw; i++) o[i] = r0[2 * i];
      continue;
    }

    // Full blocks first, then the last column of odd widths.
    const uint32_t full = w / 2;
    if (two_rows) {
      for (uint32_t i = 0; i < full; i++) {
        // The sum is 32 bits wide because four 16-bit samples can reach 262140. Adding 2 before
        // the shift rounds to nearest: 10, 11, 11, 11 sum to 43, and 45 >> 2 gives 11.
        uint32_t sum = uint32_t{r0[2 * i]} + r0[2 * i + 1] + r1[2 * i] + r1[2 * i + 1];
        o[i] = static_cast<T>((sum + 2) >> 2);
      }
      // The last column has no right neighbour, so only the two samples above each other are
      // averaged.
      if (full < cw) o[full] = static_cast<T>((uint32_t{r0[2 * full]} + r1[2 * full] + 1) >> 1);
    } else {
      for (uint32_t i = 0; i < full; i++) {
        o[i] = static_cast<T>((uint32_t{r0[2 * i]} + r0[2 * i + 1] + 1) >> 1);
      }
      // Neither a right nor a lower partner takes part here, so the sample is copied unchanged.
      if (full < cw) o[full] = r0[2 * full];
    }
  }
}

// Reduces 4:4:4 YCbCr directly to the chroma format of the target. Unlike the upsampling it is
// offered only if the target is itself subsampled, so a search never loses chroma detail on the
// way to a full-resolution target through this operation.
class Op_chroma_downsampling : public ColorConversionOperation {
 public:
  std::vector<ColorStateWithCost> state_after_conversion(
      const ColorState& in, const ColorState& target, const orvi_color_conversion_options& options,
      const orvi_color_conversion_options_ext&) const override {
    if (in.colorspace != orvi_colorspace_YCbCr || in.chroma != orvi_chroma_444) return {};
    if (target.colorspace != orvi_colorspace_YCbCr || !is_subsampled(target.chroma)) return {};

    int cost = SpeedCosts_OptimizedSoftware;
    // Sharp YUV belongs to another operation; any other value (unset
    // options too) means nearest neighbour or average here.
    if (options.chroma_downsampling == orvi_chroma_downsampling_sharp_yuv) {
      // A caller who insists on sharp YUV gets no substitute. Otherwise this operation stays
      // available at a higher cost, so it serves as a fallback when no cheaper route is found.
      if (options.only_preferred_chroma_algorithm) return {};
      cost += kNonPreferredAlgorithmPenalty;
    }

    ColorState out = in;
    out.chroma = target.chroma;
    return {{out, cost}};
  }

  Result<std::shared_ptr<OrviPixelImage>> convert_colorspace(
      const std::shared_ptr<const OrviPixelImage>& input, const ColorState&,
      const ColorState& target_state, const orvi_color_conversion_options& options,
      const orvi_color_conversion_options_ext&, const orvi_security_limits* limits) const override {
    const uint32_t w = input->get_width(), h = input->get_height();
    const orvi_chroma chroma = target_state.chroma;
    // Everything except nearest neighbour averages, including the case where this operation stands
    // in for sharp YUV.
    const bool average = options.chroma_downsampling != orvi_chroma_downsampling_nearest_neighbor;
    // Both formats halve the width, but only 4:2:0 halves the height as well.
    const bool vertical = chroma == orvi_chroma_420;
    const uint32_t cw = get_subsampled_size_h(w, orvi_channel_Cb, chroma);
    const uint32_t ch = get_subsampled_size_v(h, orvi_channel_Cb, chroma);

    auto out = std::make_shared<OrviPixelImage>();
    out->create(w, h, orvi_colorspace_YCbCr, chroma);
    if (Error err = copy_full_planes(*input, *out, w, h, limits)) return err;
    if (!out->has_channel(orvi_channel_Y)) return missing_plane(orvi_channel_Y);

    for (orvi_channel c : {orvi_channel_Cb, orvi_channel_Cr}) {
      // The input is 4:4:4, so its chroma planes are requested at the full luma size, while the
      // output planes use cw and ch.
      auto in = get_input_plane(*input, c, w, h);
      if (!in) return in.error();
      auto dst = add_output_plane(*out, c, cw, ch, in->bits, limits);
      if (!dst) return dst.error();
      if (in->bytes == 1) {
        downsample_plane<uint8_t>(*in, vertical, average, *dst, w, h, cw, ch);
      } else {
        downsample_plane<uint16_t>(*in, vertical, average, *dst, w, h, cw, ch);
      }
    }
    return out;
  }
};

ColorConversionRegistrar<Op_chroma_upsampling> register_upsampling;
ColorConversionRegistrar<Op_chroma_downsampling> register_downsampling;

}  // namespace

}  // namespace orvi
