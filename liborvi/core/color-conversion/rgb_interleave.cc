// Planar RGB(A) to interleaved RGB(A) / RRGGBB(AA) and back, same depth.

#include <vector>

#include "core/color-conversion/conversion_kernels.h"

using namespace colorconv;

namespace {

enum class AlphaOut
{
  None,
  Copy,
  Opaque
};

template <typename T, Layout L, AlphaOut A>
void interleave_rows(const PlaneIn& r, const PlaneIn& g, const PlaneIn& b, const PlaneIn& a,
                     const PlaneOut& out, uint32_t w, uint32_t h, uint32_t max_out)
{
  constexpr uint32_t n = (A == AlphaOut::None) ? 3 : 4;
  for (uint32_t y = 0; y < h; y++) {
    const T* rr = r.row<T>(y);
    const T* gr = g.row<T>(y);
    const T* br = b.row<T>(y);
    const T* ar = (A == AlphaOut::Copy) ? a.row<T>(y) : nullptr;
    uint8_t* o = out.row<uint8_t>(y);
    for (uint32_t x = 0; x < w; x++) {
      write_interleaved<L>(o, x * n + 0, rr[x]);
      write_interleaved<L>(o, x * n + 1, gr[x]);
      write_interleaved<L>(o, x * n + 2, br[x]);
      if constexpr (A == AlphaOut::Copy) write_interleaved<L>(o, x * n + 3, ar[x]);
      if constexpr (A == AlphaOut::Opaque) write_interleaved<L>(o, x * n + 3, max_out);
    }
  }
}

template <typename T, Layout L>
void interleave_dispatch_alpha(AlphaOut mode, const PlaneIn& r, const PlaneIn& g, const PlaneIn& b,
                               const PlaneIn& a, const PlaneOut& out, uint32_t w, uint32_t h,
                               uint32_t max_out)
{
  switch (mode) {
    case AlphaOut::None: interleave_rows<T, L, AlphaOut::None>(r, g, b, a, out, w, h, max_out); break;
    case AlphaOut::Copy: interleave_rows<T, L, AlphaOut::Copy>(r, g, b, a, out, w, h, max_out); break;
    case AlphaOut::Opaque:
      interleave_rows<T, L, AlphaOut::Opaque>(r, g, b, a, out, w, h, max_out);
      break;
  }
}

template <typename T>
void interleave_dispatch(Layout layout, AlphaOut mode, const PlaneIn& r, const PlaneIn& g,
                         const PlaneIn& b, const PlaneIn& a, const PlaneOut& out, uint32_t w,
                         uint32_t h, uint32_t max_out)
{
  switch (layout) {
    case Layout::Interleaved8:
      if constexpr (sizeof(T) == 1) {
        interleave_dispatch_alpha<T, Layout::Interleaved8>(mode, r, g, b, a, out, w, h, max_out);
      }
      break;
    case Layout::Interleaved16LE:
      interleave_dispatch_alpha<T, Layout::Interleaved16LE>(mode, r, g, b, a, out, w, h, max_out);
      break;
    case Layout::Interleaved16BE:
      interleave_dispatch_alpha<T, Layout::Interleaved16BE>(mode, r, g, b, a, out, w, h, max_out);
      break;
    case Layout::Planar:
      break;
  }
}

class Op_RGB_planar_to_interleaved : public ColorConversionOperation
{
 public:
  std::vector<ColorStateWithCost> state_after_conversion(
      const ColorState& in, const ColorState& target, const orvi_color_conversion_options&,
      const orvi_color_conversion_options_ext& ext) const override
  {
    if (in.colorspace != orvi_colorspace_RGB || in.chroma != orvi_chroma_444) return {};
    if (target.colorspace != orvi_colorspace_RGB || !is_interleaved_chroma(target.chroma)) return {};

    const bool depth_fits = is_rgb8_interleaved(target.chroma)
                                ? in.bits_per_pixel == 8
                                : in.bits_per_pixel == target.bits_per_pixel;
    const bool alpha_ok = target.has_alpha || !in.has_alpha ||
                          ext.composition_mode == orvi_alpha_composition_mode_none;
    if (!depth_fits || !alpha_ok) return {};

    ColorState out = in;
    out.chroma = target.chroma;
    out.has_alpha = target.has_alpha;
    return {{out, SpeedCosts_OptimizedSoftware}};
  }

  Result<std::shared_ptr<OrviPixelImage>> convert_colorspace(
      const std::shared_ptr<const OrviPixelImage>& input, const ColorState&,
      const ColorState& target_state, const orvi_color_conversion_options&,
      const orvi_color_conversion_options_ext&, const orvi_security_limits* limits) const override
  {
    const uint32_t w = input->get_width(), h = input->get_height();
    auto r = get_input_plane(*input, orvi_channel_R, w, h);
    if (!r) return r.error();
    auto g = get_input_plane(*input, orvi_channel_G, w, h);
    if (!g) return g.error();
    auto b = get_input_plane(*input, orvi_channel_B, w, h);
    if (!b) return b.error();
    if (g->bytes != r->bytes || b->bytes != r->bytes) {
      return unsupported("RGB planes differ in sample size");
    }

    PlaneIn a;
    AlphaOut mode = AlphaOut::None;
    if (target_state.has_alpha) {
      mode = AlphaOut::Opaque;
      if (input->has_channel(orvi_channel_Alpha)) {
        auto ap = get_input_plane(*input, orvi_channel_Alpha, w, h);
        if (!ap) return ap.error();
        if (ap->bytes != r->bytes) return unsupported("Alpha and colour planes differ in sample size");
        a = *ap;
        mode = AlphaOut::Copy;
      }
    }

    const Layout layout = layout_of(target_state.chroma);
    if (layout == Layout::Interleaved8 && r->bytes != 1) return Error::InternalError;

    auto out = std::make_shared<OrviPixelImage>();
    out->create(w, h, orvi_colorspace_RGB, target_state.chroma);
    auto o = add_output_plane(*out, orvi_channel_interleaved, w, h, r->bits, limits);
    if (!o) return o.error();

    const uint32_t max_out = max_value(r->bits);
    if (r->bytes == 1) {
      interleave_dispatch<uint8_t>(layout, mode, *r, *g, *b, a, *o, w, h, max_out);
    }
    else {
      interleave_dispatch<uint16_t>(layout, mode, *r, *g, *b, a, *o, w, h, max_out);
    }
    return out;
  }
};

template <typename T, Layout L>
void deinterleave_rows(const PlaneIn& in, uint32_t n, const PlaneOut* outs, uint32_t w, uint32_t h)
{
  for (uint32_t y = 0; y < h; y++) {
    const uint8_t* row = in.row<uint8_t>(y);
    for (uint32_t c = 0; c < n; c++) {
      T* o = outs[c].row<T>(y);
      for (uint32_t x = 0; x < w; x++) o[x] = static_cast<T>(read_interleaved<L>(row, x * n + c));
    }
  }
}

class Op_RGB_interleaved_to_planar : public ColorConversionOperation
{
 public:
  std::vector<ColorStateWithCost> state_after_conversion(
      const ColorState& in, const ColorState&, const orvi_color_conversion_options&,
      const orvi_color_conversion_options_ext&) const override
  {
    if (in.colorspace != orvi_colorspace_RGB || !is_interleaved_chroma(in.chroma)) return {};
    ColorState out = in;
    out.chroma = orvi_chroma_444;
    return {{out, SpeedCosts_OptimizedSoftware}};
  }

  Result<std::shared_ptr<OrviPixelImage>> convert_colorspace(
      const std::shared_ptr<const OrviPixelImage>& input, const ColorState&, const ColorState&,
      const orvi_color_conversion_options&, const orvi_color_conversion_options_ext&,
      const orvi_security_limits* limits) const override
  {
    const uint32_t w = input->get_width(), h = input->get_height();
    const orvi_chroma chroma = input->get_chroma_format();
    auto in = get_input_plane(*input, orvi_channel_interleaved, w, h);
    if (!in) return in.error();
    const uint32_t n = static_cast<uint32_t>(num_interleaved_components_per_plane(chroma));

    auto out = std::make_shared<OrviPixelImage>();
    out->create(w, h, orvi_colorspace_RGB, orvi_chroma_444);
    const orvi_channel channels[4] = {orvi_channel_R, orvi_channel_G, orvi_channel_B,
                                      orvi_channel_Alpha};
    PlaneOut outs[4];
    for (uint32_t c = 0; c < n; c++) {
      auto o = add_output_plane(*out, channels[c], w, h, in->bits, limits);
      if (!o) return o.error();
      outs[c] = *o;
    }

    const Layout layout = layout_of(chroma);
    const bool wide = in->bits > 8;
    switch (layout) {
      case Layout::Interleaved8: deinterleave_rows<uint8_t, Layout::Interleaved8>(*in, n, outs, w, h); break;
      case Layout::Interleaved16LE:
        if (wide) deinterleave_rows<uint16_t, Layout::Interleaved16LE>(*in, n, outs, w, h);
        else deinterleave_rows<uint8_t, Layout::Interleaved16LE>(*in, n, outs, w, h);
        break;
      case Layout::Interleaved16BE:
        if (wide) deinterleave_rows<uint16_t, Layout::Interleaved16BE>(*in, n, outs, w, h);
        else deinterleave_rows<uint8_t, Layout::Interleaved16BE>(*in, n, outs, w, h);
        break;
      case Layout::Planar:
        return Error::InternalError;
    }
    return out;
  }
};

ColorConversionRegistrar<Op_RGB_planar_to_interleaved> register_interleave;
ColorConversionRegistrar<Op_RGB_interleaved_to_planar> register_deinterleave;

}  // namespace
