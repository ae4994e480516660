// Alpha planes of planar images: added as opaque, dropped, or composed over
// a solid colour or a checkerboard.

#include <cstring>

#include "core/color-conversion/conversion_kernels.h"

namespace orvi {

using namespace colorconv;

namespace {

// RGB counts only as 4:4:4; the other colourspaces pass with each planar chroma format.
bool is_planar_state(const ColorState& s) {
  return is_planar_chroma(s.chroma) &&
         (s.colorspace != orvi_colorspace_RGB || s.chroma == orvi_chroma_444);
}

// Copies every plane except alpha.
Error copy_colour_planes(const OrviPixelImage& input, OrviPixelImage& out,
                         const orvi_security_limits* limits) {
  // Each plane keeps its own width, height and depth, so subsampled chroma is copied as it is and
  // no common size is assumed.
  for (orvi_channel c : input.get_channel_set()) {
    if (c == orvi_channel_Alpha) continue;
    auto in = get_input_plane(input, c, 1, 1);
    if (!in) return in.error();
    auto dst = add_output_plane(out, c, in->width, in->height, in->bits, limits);
    if (!dst) return dst.error();
    for (uint32_t y = 0; y < in->height; y++) {
      // Copied row by row through the row accessors, as the two images may pad their rows
      // differently. The length is in bytes: 100 samples of two bytes each copy 200 bytes.
      std::memcpy(dst->row<uint8_t>(y), in->row<uint8_t>(y), size_t{in->width} * in->bytes);
    }
  }
  return Error::Ok;
}

// Gives an image with the size and format of the input but adds no planes; the callers add those
// they need.
std::shared_ptr<OrviPixelImage> empty_like(const OrviPixelImage& input) {
  auto out = std::make_shared<OrviPixelImage>();
  out->create(input.get_width(), input.get_height(), input.get_colorspace(),
              input.get_chroma_format());
  return out;
}

// Removes alpha by copying everything else, without looking at the alpha values. It therefore
// offers itself only when no composition is requested.
class Op_drop_alpha : public ColorConversionOperation {
 public:
  std::vector<ColorStateWithCost> state_after_conversion(
      const ColorState& in, const ColorState& target, const orvi_color_conversion_options&,
      const orvi_color_conversion_options_ext& ext) const override {
    if (!is_planar_state(in) || !in.has_alpha || target.has_alpha) return {};
    // With a composition mode set, dropping the plane would be the cheaper route and the
    // background would never be applied.
    if (ext.composition_mode != orvi_alpha_composition_mode_none) return {};
    ColorState out = in;
    out.has_alpha = false;
    return {{out, SpeedCosts_Trivial}};
  }

  Result<std::shared_ptr<OrviPixelImage>> convert_colorspace(
      const std::shared_ptr<const OrviPixelImage>& input, const ColorState&, const ColorState&,
      const orvi_color_conversion_options&, const orvi_color_conversion_options_ext&,
      const orvi_security_limits* limits) const override {
    auto out = empty_like(*input);
    if (Error err = copy_colour_planes(*input, *out, limits)) return err;
    return out;
  }
};

// Adds a fully opaque alpha plane at full image size to a planar image that has none, when the
// target wants alpha.
class Op_add_opaque_alpha : public ColorConversionOperation {
 public:
  std::vector<ColorStateWithCost> state_after_conversion(
      const ColorState& in, const ColorState& target, const orvi_color_conversion_options&,
      const orvi_color_conversion_options_ext&) const override {
    if (!is_planar_state(in) || in.has_alpha || !target.has_alpha) return {};
    ColorState out = in;
    out.has_alpha = true;
    return {{out, SpeedCosts_Hardware}};
  }

  Result<std::shared_ptr<OrviPixelImage>> convert_colorspace(
      const std::shared_ptr<const OrviPixelImage>& input, const ColorState&,
      const ColorState& target_state, const orvi_color_conversion_options&,
      const orvi_color_conversion_options_ext&, const orvi_security_limits* limits) const override {
    auto out = empty_like(*input);
    if (Error err = copy_colour_planes(*input, *out, limits)) return err;
    // The pipeline passes the output state of this step, not the final target. That state differs
    // from the input state in has_alpha alone, so the new plane gets the depth of the input.
    const int bits = target_state.bits_per_pixel;
    if (Error err = out->add_plane(orvi_channel_Alpha, input->get_width(), input->get_height(),
                                   bits, limits)) {
      return err;
    }
    // The largest sample value means opaque, for example 255 at 8 bits or 1023 at 10 bits.
    out->fill_plane(orvi_channel_Alpha, static_cast<uint16_t>(max_value(bits)));
    return out;
  }
};

// Blends one colour plane over the background, rounding to nearest by adding max / 2 before the
// division. At 8 bits with colour 200, alpha 128 and background 255, the straight form gives (200
// * 128 + 255 * 127 + 127) / 255 = 227. Premultiplied colour already contains the factor alpha, so
// only the background is weighted: colour 100 gives 100 + (255 * 127 + 127) / 255 = 227.
template <typename T>
void compose_plane(const PlaneIn& colour, const PlaneIn& alpha, const PlaneOut& out, uint32_t w,
                   uint32_t h, int64_t max, bool premultiplied, const uint32_t bg[2],
                   uint32_t square) {
  for (uint32_t y = 0; y < h; y++) {
    const T* c = colour.row<T>(y);
    const T* a = alpha.row<T>(y);
    T* o = out.row<T>(y);
    const uint32_t row_parity = (y / square) & 1;
    for (uint32_t x = 0; x < w; x++) {
      // Samples in 16-bit storage can exceed the nominal maximum of the plane. Without the clamp,
      // max - av could turn negative.
      const int64_t av = std::min<int64_t>(a[x], max);
      const int64_t cv = std::min<int64_t>(c[x], max);
      // The square is chosen by the parity of its column and row. With squares of 16, the pixel
      // (20, 5) has parities 1 and 0 and takes bg[1], while (20, 20) has 1 and 1 and takes bg[0].
      const int64_t b = bg[((x / square) & 1) ^ row_parity];
      int64_t v;
      if (premultiplied) {
        v = cv + (b * (max - av) + max / 2) / max;
      } else {
        v = (cv * av + b * (max - av) + max / 2) / max;
      }
      // Premultiplied input may hold colour larger than its alpha: colour 255 with alpha 0 over
      // background 255 sums to 510 and is cut to 255.
      o[x] = static_cast<T>(std::min(v, max));
    }
  }
}

// Flattens planar RGB 4:4:4 over a background and removes the alpha plane. The background is given
// as R, G and B, so other formats have to be brought to planar RGB by an earlier step of the
// pipeline.
class Op_compose_alpha : public ColorConversionOperation {
 public:
  std::vector<ColorStateWithCost> state_after_conversion(
      const ColorState& in, const ColorState& target, const orvi_color_conversion_options&,
      const orvi_color_conversion_options_ext& ext) const override {
    if (in.colorspace != orvi_colorspace_RGB || in.chroma != orvi_chroma_444) return {};
    if (!in.has_alpha || target.has_alpha) return {};
    if (ext.composition_mode != orvi_alpha_composition_mode_solid_color &&
        ext.composition_mode != orvi_alpha_composition_mode_checkerboard) {
      return {};
    }
    ColorState out = in;
    out.has_alpha = false;
    return {{out, SpeedCosts_Unoptimized}};
  }

  Result<std::shared_ptr<OrviPixelImage>> convert_colorspace(
      const std::shared_ptr<const OrviPixelImage>& input, const ColorState&, const ColorState&,
      const orvi_color_conversion_options&, const orvi_color_conversion_options_ext& ext,
      const orvi_security_limits* limits) const override {
    const uint32_t w = input->get_width(), h = input->get_height();
    auto alpha = get_input_plane(*input, orvi_channel_Alpha, w, h);
    if (!alpha) return alpha.error();

    const bool checkerboard = ext.composition_mode == orvi_alpha_composition_mode_checkerboard;
    // A square size of 0 falls back to 16. For a solid colour the huge square makes x / square and
    // y / square 0 throughout, so compose_plane() needs no separate path.
    const uint32_t square = checkerboard
                                ? (ext.checkerboard_square_size ? ext.checkerboard_square_size : 16)
                                : UINT32_MAX;
    // Premultiplication is read from the image itself and decides which of the two blend formulas
    // is used.
    const bool premultiplied = input->is_premultiplied_alpha();

    auto out = empty_like(*input);
    const orvi_channel channels[3] = {orvi_channel_R, orvi_channel_G, orvi_channel_B};
    for (int i = 0; i < 3; i++) {
      auto colour = get_input_plane(*input, channels[i], w, h);
      if (!colour) return colour.error();
      // compose_plane() reads both planes with one sample type and one maximum, so alpha of
      // another depth would be weighted wrongly.
      if (colour->bytes != alpha->bytes || colour->bits != alpha->bits) {
        return unsupported("Alpha and colour planes differ in depth");
      }
      auto dst = add_output_plane(*out, channels[i], w, h, colour->bits, limits);
      if (!dst) return dst.error();

      // Background samples of the two squares (equal for a solid colour).
      uint32_t bg[2];
      if (checkerboard) {
        // The option colours are 16-bit values and are scaled to the depth of the plane they are
        // blended into.
        bg[0] = scale_sample(ext.checkerboard_color1[i], 16, colour->bits);
        bg[1] = scale_sample(ext.checkerboard_color2[i], 16, colour->bits);
      } else {
        bg[0] = bg[1] = scale_sample(ext.background_color[i], 16, colour->bits);
      }

      const int64_t max = max_value(colour->bits);
      if (colour->bytes == 1) {
        compose_plane<uint8_t>(*colour, *alpha, *dst, w, h, max, premultiplied, bg, square);
      } else {
        compose_plane<uint16_t>(*colour, *alpha, *dst, w, h, max, premultiplied, bg, square);
      }
    }
    return out;
  }
};

ColorConversionRegistrar<Op_drop_alpha> register_drop;
ColorConversionRegistrar<Op_add_opaque_alpha> register_add;
ColorConversionRegistrar<Op_compose_alpha> register_compose;

}  // namespace

}  // namespace orvi
