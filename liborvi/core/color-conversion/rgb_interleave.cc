// Planar RGB(A) to interleaved RGB(A) / RRGGBB(AA) and back, same depth.

#include <vector>

#include "core/color-conversion/conversion_kernels.h"

namespace orvi {

using namespace colorconv;

namespace {

// Repacks RGB samples between separate planes and a single interleaved plane without changing
// their values. In both directions the image is processed row by row: the depth selects the sample
// type, the chroma format selects the packing through layout_of, and interleave_row or
// deinterleave_row moves the samples. Packing can also add an opaque alpha or leave alpha out, as
// the target state asks, whereas unpacking yields as many planes as the input has components. The
// planes are fetched and checked before the row loops start, so errors surface before any sample
// is written.
class Op_RGB_planar_to_interleaved : public ColorConversionOperation {
 public:
  std::vector<ColorStateWithCost> state_after_conversion(
      const ColorState& in, const ColorState& target, const orvi_color_conversion_options&,
      const orvi_color_conversion_options_ext& ext) const override {
    if (in.colorspace != orvi_colorspace_RGB || in.chroma != orvi_chroma_444) return {};
    if (target.colorspace != orvi_colorspace_RGB || !is_interleaved_chroma(target.chroma))
      return {};

    // No depth conversion happens here. 10-bit planes are refused for an 8-bit interleaved target,
    // and for the other interleaved formats the depth must equal the target's.
    const bool depth_fits = is_rgb8_interleaved(target.chroma)
                                ? in.bits_per_pixel == 8
                                : in.bits_per_pixel == target.bits_per_pixel;
    // Alpha may be dropped only when no composition is requested, since this step discards it
    // without blending. A target with alpha is fine even if the input has none.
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
      const orvi_color_conversion_options_ext&, const orvi_security_limits* limits) const override {
    const uint32_t w = input->get_width(), h = input->get_height();
    auto r = get_input_plane(*input, orvi_channel_R, w, h);
    if (!r) return r.error();
    auto g = get_input_plane(*input, orvi_channel_G, w, h);
    if (!g) return g.error();
    auto b = get_input_plane(*input, orvi_channel_B, w, h);
    if (!b) return b.error();
    // The row loop reads all planes through one sample type, so a plane with another sample size
    // would be read with the wrong width.
    if (g->bytes != r->bytes || b->bytes != r->bytes) {
      return unsupported("RGB planes differ in sample size");
    }

    // Stays empty unless alpha_in is true; the row loop asks it for a row only in that case.
    PlaneIn a;
    const bool alpha_out = target_state.has_alpha;
    // There are three cases: alpha copied from the input, alpha wanted but absent from the input,
    // and alpha not wanted. In the last one an existing alpha plane is not even fetched.
    const bool alpha_in = alpha_out && input->has_channel(orvi_channel_Alpha);
    if (alpha_in) {
      auto ap = get_input_plane(*input, orvi_channel_Alpha, w, h);
      if (!ap) return ap.error();
      if (ap->bytes != r->bytes)
        return unsupported("Alpha and colour planes differ in sample size");
      a = *ap;
    }

    const Layout layout = layout_of(target_state.chroma);
    // The state check looked at the declared depth; this one looks at the real plane. Two-byte
    // samples do not fit the one-byte components of this layout.
    if (layout == Layout::Interleaved8 && r->bytes != 1) return Error::InternalError;

    auto out = std::make_shared<OrviPixelImage>();
    out->create(w, h, orvi_colorspace_RGB, target_state.chroma);
    auto o = add_output_plane(*out, orvi_channel_interleaved, w, h, r->bits, limits);
    if (!o) return o.error();

    // The alpha value for pixels without one of their own, the top of the sample range: 255 at 8
    // bits, 1023 at 10 bits.
    const uint32_t opaque = max_value(r->bits);
    for (uint32_t y = 0; y < h; y++) {
      uint8_t* row = o->row<uint8_t>(y);
      // The template type describes the planar source samples. The destination is handed over as
      // bytes in both branches, and the layout argument tells how to fill them.
      if (r->bytes == 1) {
        interleave_row<uint8_t>(layout, alpha_out, r->row<uint8_t>(y), g->row<uint8_t>(y),
                                b->row<uint8_t>(y), alpha_in ? a.row<uint8_t>(y) : nullptr, opaque,
                                row, w);
      } else {
        interleave_row<uint16_t>(layout, alpha_out, r->row<uint16_t>(y), g->row<uint16_t>(y),
                                 b->row<uint16_t>(y), alpha_in ? a.row<uint16_t>(y) : nullptr,
                                 opaque, row, w);
      }
    }
    return out;
  }
};

// Accepts any interleaved RGB input whatever the target is, so it can also serve as a first step
// towards operations that need planar RGB.
class Op_RGB_interleaved_to_planar : public ColorConversionOperation {
 public:
  std::vector<ColorStateWithCost> state_after_conversion(
      const ColorState& in, const ColorState&, const orvi_color_conversion_options&,
      const orvi_color_conversion_options_ext&) const override {
    if (in.colorspace != orvi_colorspace_RGB || !is_interleaved_chroma(in.chroma)) return {};
    ColorState out = in;
    out.chroma = orvi_chroma_444;
    return {{out, SpeedCosts_OptimizedSoftware}};
  }

  Result<std::shared_ptr<OrviPixelImage>> convert_colorspace(
      const std::shared_ptr<const OrviPixelImage>& input, const ColorState&, const ColorState&,
      const orvi_color_conversion_options&, const orvi_color_conversion_options_ext&,
      const orvi_security_limits* limits) const override {
    const uint32_t w = input->get_width(), h = input->get_height();
    const orvi_chroma chroma = input->get_chroma_format();
    auto in = get_input_plane(*input, orvi_channel_interleaved, w, h);
    if (!in) return in.error();
    // 3 without alpha or 4 with it. This count, taken from the image's own format and not from a
    // state, decides whether an alpha plane is created.
    const uint32_t n = static_cast<uint32_t>(num_interleaved_components_per_plane(chroma));

    auto out = std::make_shared<OrviPixelImage>();
    out->create(w, h, orvi_colorspace_RGB, orvi_chroma_444);
    // The order matters: component c of each pixel goes to channels[c], so alpha has to be last
    // for the loops over n to leave it out when n is 3.
    const orvi_channel channels[4] = {orvi_channel_R, orvi_channel_G, orvi_channel_B,
                                      orvi_channel_Alpha};
    PlaneOut outs[4];
    for (uint32_t c = 0; c < n; c++) {
      auto o = add_output_plane(*out, channels[c], w, h, in->bits, limits);
      if (!o) return o.error();
      outs[c] = *o;
    }

    const Layout layout = layout_of(chroma);
    // The output planes are created with in->bits, so the depth determines their sample type: 8
    // bits use uint8_t rows, 10 bits use uint16_t rows.
    const bool wide = in->bits > 8;
    for (uint32_t y = 0; y < h; y++) {
      const uint8_t* row = in->row<uint8_t>(y);
      if (wide) {
        // Entries from n upwards stay null, so with three components there is no row for alpha.
        uint16_t* rows[4] = {};
        for (uint32_t c = 0; c < n; c++) rows[c] = outs[c].row<uint16_t>(y);
        deinterleave_row<uint16_t>(layout, row, n, rows, w);
      } else {
        uint8_t* rows[4] = {};
        for (uint32_t c = 0; c < n; c++) rows[c] = outs[c].row<uint8_t>(y);
        deinterleave_row<uint8_t>(layout, row, n, rows, w);
      }
    }
    return out;
  }
};

// Constructing these static objects registers both directions; nothing else in the code refers to
// the two classes.
ColorConversionRegistrar<Op_RGB_planar_to_interleaved> register_interleave;
ColorConversionRegistrar<Op_RGB_interleaved_to_planar> register_deinterleave;

}  // namespace

}  // namespace orvi
