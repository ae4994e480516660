// YCbCr 4:2:0, 4:2:2 and 4:4:4 to planar or interleaved RGB(A) of the same
// depth, with the chroma upsampled row by row on the way.

#include <vector>

#include "core/color-conversion/conversion_kernels.h"

using namespace colorconv;

namespace {

enum class AlphaMode
{
  None,
  Copy,
  Opaque
};

struct YCbCrToRGBJob
{
  PlaneIn y, cb, cr, alpha;
  orvi_chroma chroma;
  int algorithm;
  uint32_t width, height;
  uint32_t max_in;
  FixedMatrix matrix;
  // planar output
  PlaneOut r, g, b, a;
  // interleaved output
  PlaneOut out;
};

template <typename T, typename Acc, bool kStandard, Layout L, AlphaMode A>
void convert_ycbcr_to_rgb(const YCbCrToRGBJob& job)
{
  const uint32_t w = job.width;
  const bool subsampled = is_subsampled(job.chroma);

  std::vector<T> cb_buf(subsampled ? w : 0), cr_buf(subsampled ? w : 0);
  std::vector<uint32_t> tmp(subsampled ? std::max(job.cb.width, job.cr.width) : 0);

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
  constexpr uint32_t kComponents = (A == AlphaMode::None) ? 3 : 4;

  for (uint32_t y = 0; y < job.height; y++) {
    const T* yrow = job.y.row<T>(y);
    const T* cbrow;
    const T* crrow;
    if (subsampled) {
      upsample_chroma_for_luma_row(job.cb, job.chroma, job.algorithm, y, cb_buf.data(), w,
                                   tmp.data());
      upsample_chroma_for_luma_row(job.cr, job.chroma, job.algorithm, y, cr_buf.data(), w,
                                   tmp.data());
      cbrow = cb_buf.data();
      crrow = cr_buf.data();
    }
    else {
      cbrow = job.cb.row<T>(y);
      crrow = job.cr.row<T>(y);
    }
    const T* arow = (A == AlphaMode::Copy) ? job.alpha.row<T>(y) : nullptr;

    T* ro = nullptr;
    T* go = nullptr;
    T* bo = nullptr;
    T* ao = nullptr;
    uint8_t* io = nullptr;
    if constexpr (L == Layout::Planar) {
      ro = job.r.row<T>(y);
      go = job.g.row<T>(y);
      bo = job.b.row<T>(y);
      if constexpr (A != AlphaMode::None) ao = job.a.row<T>(y);
    }
    else {
      io = job.out.row<uint8_t>(y);
    }

    for (uint32_t x = 0; x < w; x++) {
      const Acc Y = std::min<Acc>(yrow[x], max_in);
      const Acc Cb = std::min<Acc>(cbrow[x], max_in);
      const Acc Cr = std::min<Acc>(crrow[x], max_in);

      Acc r, g, b;
      if constexpr (kStandard) {
        const Acc yy = m00 * Y;
        r = (yy + m02 * Cr + c0) >> shift;
        g = (yy + m11 * Cb + m12 * Cr + c1) >> shift;
        b = (yy + m21 * Cb + c2) >> shift;
      }
      else {
        r = (m00 * Y + m01 * Cb + m02 * Cr + c0) >> shift;
        g = (m10 * Y + m11 * Cb + m12 * Cr + c1) >> shift;
        b = (m20 * Y + m21 * Cb + m22 * Cr + c2) >> shift;
      }
      r = std::clamp<Acc>(r, 0, max_out);
      g = std::clamp<Acc>(g, 0, max_out);
      b = std::clamp<Acc>(b, 0, max_out);

      Acc alpha = max_out;
      if constexpr (A == AlphaMode::Copy) alpha = std::min<Acc>(arow[x], max_out);

      if constexpr (L == Layout::Planar) {
        ro[x] = static_cast<T>(r);
        go[x] = static_cast<T>(g);
        bo[x] = static_cast<T>(b);
        if constexpr (A != AlphaMode::None) ao[x] = static_cast<T>(alpha);
      }
      else {
        write_interleaved<L>(io, x * kComponents + 0, static_cast<uint32_t>(r));
        write_interleaved<L>(io, x * kComponents + 1, static_cast<uint32_t>(g));
        write_interleaved<L>(io, x * kComponents + 2, static_cast<uint32_t>(b));
        if constexpr (A != AlphaMode::None) {
          write_interleaved<L>(io, x * kComponents + 3, static_cast<uint32_t>(alpha));
        }
      }
    }
  }
}

template <typename T, typename Acc, bool kStandard, Layout L>
void dispatch_alpha(const YCbCrToRGBJob& job, AlphaMode mode)
{
  switch (mode) {
    case AlphaMode::None: convert_ycbcr_to_rgb<T, Acc, kStandard, L, AlphaMode::None>(job); break;
    case AlphaMode::Copy: convert_ycbcr_to_rgb<T, Acc, kStandard, L, AlphaMode::Copy>(job); break;
    case AlphaMode::Opaque: convert_ycbcr_to_rgb<T, Acc, kStandard, L, AlphaMode::Opaque>(job); break;
  }
}

template <typename T, typename Acc, bool kStandard>
void dispatch_layout(const YCbCrToRGBJob& job, Layout layout, AlphaMode mode)
{
  switch (layout) {
    case Layout::Planar: dispatch_alpha<T, Acc, kStandard, Layout::Planar>(job, mode); break;
    case Layout::Interleaved8:
      if constexpr (sizeof(T) == 1) dispatch_alpha<T, Acc, kStandard, Layout::Interleaved8>(job, mode);
      break;
    case Layout::Interleaved16LE:
      dispatch_alpha<T, Acc, kStandard, Layout::Interleaved16LE>(job, mode);
      break;
    case Layout::Interleaved16BE:
      dispatch_alpha<T, Acc, kStandard, Layout::Interleaved16BE>(job, mode);
      break;
  }
}

template <typename T>
void dispatch_matrix(const YCbCrToRGBJob& job, Layout layout, AlphaMode mode)
{
  const bool std_form = job.matrix.standard_form;
  if (job.matrix.fits_int32) {
    if (std_form) dispatch_layout<T, int32_t, true>(job, layout, mode);
    else dispatch_layout<T, int32_t, false>(job, layout, mode);
  }
  else {
    if (std_form) dispatch_layout<T, int64_t, true>(job, layout, mode);
    else dispatch_layout<T, int64_t, false>(job, layout, mode);
  }
}

class Op_YCbCr_to_RGB : public ColorConversionOperation
{
 public:
  std::vector<ColorStateWithCost> state_after_conversion(
      const ColorState& in, const ColorState& target, const orvi_color_conversion_options&,
      const orvi_color_conversion_options_ext& ext) const override
  {
    if (in.colorspace != orvi_colorspace_YCbCr) return {};
    if (in.chroma != orvi_chroma_420 && in.chroma != orvi_chroma_422 && in.chroma != orvi_chroma_444) {
      return {};
    }

    std::vector<ColorStateWithCost> states;

    ColorState planar = in;
    planar.colorspace = orvi_colorspace_RGB;
    planar.chroma = orvi_chroma_444;
    states.push_back({planar, SpeedCosts_OptimizedSoftware});

    if (target.colorspace == orvi_colorspace_RGB && is_interleaved_chroma(target.chroma)) {
      const bool depth_fits = is_rgb8_interleaved(target.chroma) ? in.bits_per_pixel == 8
                                                                 : in.bits_per_pixel == target.bits_per_pixel;
      const bool alpha_ok = target.has_alpha || !in.has_alpha ||
                            ext.composition_mode == orvi_alpha_composition_mode_none;
      if (depth_fits && alpha_ok) {
        ColorState inter = in;
        inter.colorspace = orvi_colorspace_RGB;
        inter.chroma = target.chroma;
        inter.has_alpha = target.has_alpha;
        states.push_back({inter, SpeedCosts_OptimizedSoftware});
      }
    }
    return states;
  }

  Result<std::shared_ptr<OrviPixelImage>> convert_colorspace(
      const std::shared_ptr<const OrviPixelImage>& input, const ColorState& input_state,
      const ColorState& target_state, const orvi_color_conversion_options& options,
      const orvi_color_conversion_options_ext&, const orvi_security_limits* limits) const override
  {
    const uint32_t w = input->get_width(), h = input->get_height();
    const orvi_chroma chroma = input->get_chroma_format();
    const bool sub = is_subsampled(chroma);

    YCbCrToRGBJob job{};
    job.chroma = chroma;
    job.algorithm = upsampling_algorithm(options);
    job.width = w;
    job.height = h;

    auto y = get_input_plane(*input, orvi_channel_Y, w, h);
    if (!y) return y.error();
    auto cb = get_input_plane(*input, orvi_channel_Cb, sub ? 1 : w, sub ? 1 : h);
    if (!cb) return cb.error();
    auto cr = get_input_plane(*input, orvi_channel_Cr, sub ? 1 : w, sub ? 1 : h);
    if (!cr) return cr.error();
    job.y = *y;
    job.cb = *cb;
    job.cr = *cr;
    const int bits = job.y.bits;
    if (job.cb.bytes != job.y.bytes || job.cr.bytes != job.y.bytes) {
      return unsupported("Chroma and luma planes differ in sample size");
    }
    job.max_in = max_value(bits);

    const bool in_alpha = input->has_channel(orvi_channel_Alpha);
    if (in_alpha) {
      auto a = get_input_plane(*input, orvi_channel_Alpha, w, h);
      if (!a) return a.error();
      if (a->bytes != job.y.bytes) return unsupported("Alpha and luma planes differ in sample size");
      job.alpha = *a;
    }

    job.matrix = to_fixed(ycbcr_to_rgb_matrix(nclx_of(input_state), bits), job.max_in,
                          max_value(bits));

    auto out = std::make_shared<OrviPixelImage>();
    const Layout layout = layout_of(target_state.chroma);
    AlphaMode mode = AlphaMode::None;

    if (layout == Layout::Planar) {
      out->create(w, h, orvi_colorspace_RGB, orvi_chroma_444);
      auto r = add_output_plane(*out, orvi_channel_R, w, h, bits, limits);
      if (!r) return r.error();
      auto g = add_output_plane(*out, orvi_channel_G, w, h, bits, limits);
      if (!g) return g.error();
      auto b = add_output_plane(*out, orvi_channel_B, w, h, bits, limits);
      if (!b) return b.error();
      job.r = *r;
      job.g = *g;
      job.b = *b;
      if (in_alpha) {
        auto a = add_output_plane(*out, orvi_channel_Alpha, w, h, bits, limits);
        if (!a) return a.error();
        job.a = *a;
        mode = AlphaMode::Copy;
      }
    }
    else {
      if (layout == Layout::Interleaved8 && job.y.bytes != 1) return Error::InternalError;
      out->create(w, h, orvi_colorspace_RGB, target_state.chroma);
      auto o = add_output_plane(*out, orvi_channel_interleaved, w, h, bits, limits);
      if (!o) return o.error();
      job.out = *o;
      if (target_state.has_alpha) mode = in_alpha ? AlphaMode::Copy : AlphaMode::Opaque;
    }

    if (job.y.bytes == 1) {
      dispatch_matrix<uint8_t>(job, layout, mode);
    }
    else {
      dispatch_matrix<uint16_t>(job, layout, mode);
    }
    return out;
  }
};

ColorConversionRegistrar<Op_YCbCr_to_RGB> register_op;

}  // namespace
