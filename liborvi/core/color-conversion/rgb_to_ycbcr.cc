// Planar or interleaved RGB(A) to YCbCr 4:4:4 of the same depth, and RGB to
// monochrome (the luma of the same matrix).

#include <vector>

#include "core/color-conversion/conversion_kernels.h"

using namespace colorconv;

namespace {

struct RGBToYCbCrJob
{
  PlaneIn r, g, b, alpha;  // planar input
  PlaneIn in;              // interleaved input
  uint32_t components = 3;
  uint32_t width = 0, height = 0;
  uint32_t max_in = 0;
  FixedMatrix matrix;
  PlaneOut y, cb, cr, a;
  bool luma_only = false;
  bool copy_alpha = false;
};

// TOut: output sample type; TIn: planar input sample type (unused for
// interleaved layouts).
template <typename TOut, typename TIn, typename Acc, Layout L>
void convert_rgb_to_ycbcr(const RGBToYCbCrJob& job)
{
  const Acc m00 = static_cast<Acc>(job.matrix.m[0][0]), m01 = static_cast<Acc>(job.matrix.m[0][1]),
            m02 = static_cast<Acc>(job.matrix.m[0][2]);
  const Acc m10 = static_cast<Acc>(job.matrix.m[1][0]), m11 = static_cast<Acc>(job.matrix.m[1][1]),
            m12 = static_cast<Acc>(job.matrix.m[1][2]);
  const Acc m20 = static_cast<Acc>(job.matrix.m[2][0]), m21 = static_cast<Acc>(job.matrix.m[2][1]),
            m22 = static_cast<Acc>(job.matrix.m[2][2]);
  const Acc c0 = static_cast<Acc>(job.matrix.c[0]), c1 = static_cast<Acc>(job.matrix.c[1]),
            c2 = static_cast<Acc>(job.matrix.c[2]);
  const int shift = job.matrix.shift;
  const Acc max_out = job.matrix.max_out;
  const Acc max_in = static_cast<Acc>(job.max_in);
  const uint32_t n = job.components;
  const bool luma_only = job.luma_only;

  for (uint32_t y = 0; y < job.height; y++) {
    const TIn* rrow = nullptr;
    const TIn* grow = nullptr;
    const TIn* brow = nullptr;
    const uint8_t* irow = nullptr;
    if constexpr (L == Layout::Planar) {
      rrow = job.r.row<TIn>(y);
      grow = job.g.row<TIn>(y);
      brow = job.b.row<TIn>(y);
    }
    else {
      irow = job.in.row<uint8_t>(y);
    }

    TOut* yo = job.y.row<TOut>(y);
    TOut* cbo = luma_only ? nullptr : job.cb.row<TOut>(y);
    TOut* cro = luma_only ? nullptr : job.cr.row<TOut>(y);

    for (uint32_t x = 0; x < job.width; x++) {
      Acc R, G, B;
      if constexpr (L == Layout::Planar) {
        R = std::min<Acc>(rrow[x], max_in);
        G = std::min<Acc>(grow[x], max_in);
        B = std::min<Acc>(brow[x], max_in);
      }
      else {
        R = std::min<Acc>(static_cast<Acc>(read_interleaved<L>(irow, x * n + 0)), max_in);
        G = std::min<Acc>(static_cast<Acc>(read_interleaved<L>(irow, x * n + 1)), max_in);
        B = std::min<Acc>(static_cast<Acc>(read_interleaved<L>(irow, x * n + 2)), max_in);
      }
      yo[x] = static_cast<TOut>(std::clamp<Acc>((m00 * R + m01 * G + m02 * B + c0) >> shift, 0, max_out));
      if (!luma_only) {
        cbo[x] = static_cast<TOut>(std::clamp<Acc>((m10 * R + m11 * G + m12 * B + c1) >> shift, 0, max_out));
        cro[x] = static_cast<TOut>(std::clamp<Acc>((m20 * R + m21 * G + m22 * B + c2) >> shift, 0, max_out));
      }
    }

    if (job.copy_alpha) {
      TOut* ao = job.a.row<TOut>(y);
      if constexpr (L == Layout::Planar) {
        const TIn* arow = job.alpha.row<TIn>(y);
        for (uint32_t x = 0; x < job.width; x++) ao[x] = static_cast<TOut>(arow[x]);
      }
      else {
        for (uint32_t x = 0; x < job.width; x++) {
          ao[x] = static_cast<TOut>(read_interleaved<L>(irow, x * n + 3));
        }
      }
    }
  }
}

template <typename TOut, typename TIn, Layout L>
void dispatch_acc(const RGBToYCbCrJob& job)
{
  if (job.matrix.fits_int32) {
    convert_rgb_to_ycbcr<TOut, TIn, int32_t, L>(job);
  }
  else {
    convert_rgb_to_ycbcr<TOut, TIn, int64_t, L>(job);
  }
}

template <typename TOut>
void dispatch_layout(const RGBToYCbCrJob& job, Layout layout)
{
  switch (layout) {
    case Layout::Planar: dispatch_acc<TOut, TOut, Layout::Planar>(job); break;
    case Layout::Interleaved8: dispatch_acc<TOut, uint8_t, Layout::Interleaved8>(job); break;
    case Layout::Interleaved16LE: dispatch_acc<TOut, uint8_t, Layout::Interleaved16LE>(job); break;
    case Layout::Interleaved16BE: dispatch_acc<TOut, uint8_t, Layout::Interleaved16BE>(job); break;
  }
}

// Shared by the YCbCr and the monochrome operation.
Result<std::shared_ptr<OrviPixelImage>> convert_rgb(const OrviPixelImage& input,
                                                    const ColorState& target_state, bool luma_only,
                                                    const orvi_security_limits* limits)
{
  const uint32_t w = input.get_width(), h = input.get_height();
  const orvi_chroma chroma = input.get_chroma_format();
  const Layout layout = layout_of(chroma);

  RGBToYCbCrJob job;
  job.width = w;
  job.height = h;
  job.luma_only = luma_only;
  int bits = 0;

  if (layout == Layout::Planar) {
    auto r = get_input_plane(input, orvi_channel_R, w, h);
    if (!r) return r.error();
    auto g = get_input_plane(input, orvi_channel_G, w, h);
    if (!g) return g.error();
    auto b = get_input_plane(input, orvi_channel_B, w, h);
    if (!b) return b.error();
    if (g->bytes != r->bytes || b->bytes != r->bytes) {
      return unsupported("RGB planes differ in sample size");
    }
    job.r = *r;
    job.g = *g;
    job.b = *b;
    bits = r->bits;
    if (input.has_channel(orvi_channel_Alpha) && target_state.has_alpha) {
      auto a = get_input_plane(input, orvi_channel_Alpha, w, h);
      if (!a) return a.error();
      if (a->bytes != r->bytes) return unsupported("Alpha and colour planes differ in sample size");
      job.alpha = *a;
      job.copy_alpha = true;
    }
  }
  else {
    auto in = get_input_plane(input, orvi_channel_interleaved, w, h);
    if (!in) return in.error();
    job.in = *in;
    job.components = static_cast<uint32_t>(num_interleaved_components_per_plane(chroma));
    bits = in->bits;
    job.copy_alpha = job.components == 4 && target_state.has_alpha;
  }

  job.max_in = max_value(bits);
  job.matrix = to_fixed(rgb_to_ycbcr_matrix(nclx_of(target_state), bits), job.max_in, job.max_in);

  auto out = std::make_shared<OrviPixelImage>();
  out->create(w, h, target_state.colorspace, luma_only ? orvi_chroma_monochrome : orvi_chroma_444);
  auto y = add_output_plane(*out, orvi_channel_Y, w, h, bits, limits);
  if (!y) return y.error();
  job.y = *y;
  if (!luma_only) {
    auto cb = add_output_plane(*out, orvi_channel_Cb, w, h, bits, limits);
    if (!cb) return cb.error();
    auto cr = add_output_plane(*out, orvi_channel_Cr, w, h, bits, limits);
    if (!cr) return cr.error();
    job.cb = *cb;
    job.cr = *cr;
  }
  if (job.copy_alpha) {
    auto a = add_output_plane(*out, orvi_channel_Alpha, w, h, bits, limits);
    if (!a) return a.error();
    job.a = *a;
  }

  if (bits <= 8) {
    dispatch_layout<uint8_t>(job, layout);
  }
  else {
    dispatch_layout<uint16_t>(job, layout);
  }
  return out;
}

bool is_rgb_input(const ColorState& in)
{
  return in.colorspace == orvi_colorspace_RGB &&
         (in.chroma == orvi_chroma_444 || is_interleaved_chroma(in.chroma));
}

class Op_RGB_to_YCbCr : public ColorConversionOperation
{
 public:
  std::vector<ColorStateWithCost> state_after_conversion(
      const ColorState& in, const ColorState& target, const orvi_color_conversion_options&,
      const orvi_color_conversion_options_ext&) const override
  {
    if (!is_rgb_input(in) || target.colorspace != orvi_colorspace_YCbCr) return {};

    ColorState out = in;
    out.colorspace = orvi_colorspace_YCbCr;
    out.chroma = orvi_chroma_444;
    out.nclx_profile = target.nclx_profile;
    return {{out, SpeedCosts_OptimizedSoftware}};
  }

  Result<std::shared_ptr<OrviPixelImage>> convert_colorspace(
      const std::shared_ptr<const OrviPixelImage>& input, const ColorState&,
      const ColorState& target_state, const orvi_color_conversion_options&,
      const orvi_color_conversion_options_ext&, const orvi_security_limits* limits) const override
  {
    return convert_rgb(*input, target_state, false, limits);
  }
};

class Op_RGB_to_monochrome : public ColorConversionOperation
{
 public:
  std::vector<ColorStateWithCost> state_after_conversion(
      const ColorState& in, const ColorState& target, const orvi_color_conversion_options&,
      const orvi_color_conversion_options_ext&) const override
  {
    if (!is_rgb_input(in) || target.chroma != orvi_chroma_monochrome) return {};

    ColorState out = in;
    out.colorspace = target.colorspace == orvi_colorspace_YCbCr ? orvi_colorspace_YCbCr
                                                                : orvi_colorspace_monochrome;
    out.chroma = orvi_chroma_monochrome;
    out.nclx_profile = target.nclx_profile;
    return {{out, SpeedCosts_OptimizedSoftware}};
  }

  Result<std::shared_ptr<OrviPixelImage>> convert_colorspace(
      const std::shared_ptr<const OrviPixelImage>& input, const ColorState&,
      const ColorState& target_state, const orvi_color_conversion_options&,
      const orvi_color_conversion_options_ext&, const orvi_security_limits* limits) const override
  {
    return convert_rgb(*input, target_state, true, limits);
  }
};

ColorConversionRegistrar<Op_RGB_to_YCbCr> register_rgb_to_ycbcr;
ColorConversionRegistrar<Op_RGB_to_monochrome> register_rgb_to_mono;

}  // namespace
