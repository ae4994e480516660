// Monochrome to RGB (grey) and to YCbCr (neutral chroma), YCbCr to
// monochrome (luma only), and monochrome between the two colourspace labels.

#include <cstring>
#include <vector>

#include "core/color-conversion/conversion_kernels.h"

namespace orvi {

using namespace colorconv;

namespace {

// Turns images that hold luma without chroma into grey RGB or YCbCr, and reduces YCbCr images to
// their luma. Each operation first answers state_after_conversion with the state it would yield,
// or with an empty list when it does not apply; convert_colorspace then builds a new image and
// leaves the input as it is. Samples that need no change, alpha included, go through copy_plane,
// while the RGB path maps luma through a lookup table. convert_colorspace does not repeat the
// state checks, so it relies on states that were accepted beforehand.
bool is_monochrome_state(const ColorState& s) {
  return s.chroma == orvi_chroma_monochrome &&
         (s.colorspace == orvi_colorspace_monochrome || s.colorspace == orvi_colorspace_YCbCr);
}

// Gives the output plane the bit depth of the input plane, so alpha may differ in depth from luma.
// If either plane cannot be obtained, the error goes back to the caller, which must then drop the
// half-built image.
Error copy_plane(const OrviPixelImage& input, orvi_channel from, OrviPixelImage& out,
                 orvi_channel to, uint32_t w, uint32_t h, const orvi_security_limits* limits) {
  auto in = get_input_plane(input, from, w, h);
  if (!in) return in.error();
  auto dst = add_output_plane(out, to, w, h, in->bits, limits);
  if (!dst) return dst.error();
  for (uint32_t y = 0; y < h; y++) {
    // Rows are copied one at a time because the two planes may differ in stride. The length is in
    // bytes: 100 samples stored in 2 bytes each make 200.
    std::memcpy(dst->row<uint8_t>(y), in->row<uint8_t>(y), size_t{w} * in->bytes);
  }
  return Error::Ok;
}

// T is the storage type of the luma and of all three outputs. The lookup has no range check, so
// the table needs an entry for every value that T can hold.
template <typename T>
void luma_to_grey(const PlaneIn& in, const std::vector<uint16_t>& table, const PlaneOut* outs,
                  uint32_t w, uint32_t h) {
  for (uint32_t y = 0; y < h; y++) {
    const T* s = in.row<T>(y);
    T* r = outs[0].row<T>(y);
    T* g = outs[1].row<T>(y);
    T* b = outs[2].row<T>(y);
    for (uint32_t x = 0; x < w; x++) {
      const T v = static_cast<T>(table[s[x]]);
      r[x] = v;
      g[x] = v;
      b[x] = v;
    }
  }
}

// The target state is ignored: the result is planar 4:4:4 at the input's depth, which can in turn
// be the input of the interleaving operation.
class Op_monochrome_to_RGB : public ColorConversionOperation {
 public:
  std::vector<ColorStateWithCost> state_after_conversion(
      const ColorState& in, const ColorState&, const orvi_color_conversion_options&,
      const orvi_color_conversion_options_ext&) const override {
    if (!is_monochrome_state(in)) return {};
    ColorState out = in;
    out.colorspace = orvi_colorspace_RGB;
    out.chroma = orvi_chroma_444;
    return {{out, SpeedCosts_OptimizedSoftware}};
  }

  Result<std::shared_ptr<OrviPixelImage>> convert_colorspace(
      const std::shared_ptr<const OrviPixelImage>& input, const ColorState& input_state,
      const ColorState&, const orvi_color_conversion_options&,
      const orvi_color_conversion_options_ext&, const orvi_security_limits* limits) const override {
    const uint32_t w = input->get_width(), h = input->get_height();
    auto in = get_input_plane(*input, orvi_channel_Y, w, h);
    if (!in) return in.error();

    // Grey: the luma row of the YCbCr -> RGB matrix, as a table over all
    // sample values.
    const FixedMatrix m = to_fixed(ycbcr_to_rgb_matrix(nclx_of(input_state), in->bits),
                                   max_value(in->bits), max_value(in->bits));
    // Missing chroma counts as the midpoint of the range, 128 for 8 bits or 512 for 10 bits.
    const int64_t neutral = int64_t{1} << (in->bits - 1);
    // Sized by storage and not by depth. 10-bit samples occupy 2 bytes, so there are 65536 entries
    // instead of 1024, and a stray sample above 1023 still finds an entry.
    std::vector<uint16_t> table(size_t{1} << (8 * in->bytes));
    for (size_t v = 0; v < table.size(); v++) {
      // Input beyond the depth's maximum is treated as the maximum: for 10 bits, entry 2000 equals
      // entry 1023.
      const int64_t y = std::min<int64_t>(static_cast<int64_t>(v), m.max_out);
      // Row 1 is green, which takes both chroma terms. With neutral chroma the three rows describe
      // the same grey, so one result serves R, G and B.
      const int64_t g = (m.m[1][0] * y + (m.m[1][1] + m.m[1][2]) * neutral + m.c[1]) >> m.shift;
      // Limited-range luma can lie below black or above white. At 8 bits black is 16, so luma 10
      // gives about -7, which the cast to uint16_t would turn into 65529 without the clamp.
      table[v] = static_cast<uint16_t>(std::clamp<int64_t>(g, 0, m.max_out));
    }

    auto out = std::make_shared<OrviPixelImage>();
    out->create(w, h, orvi_colorspace_RGB, orvi_chroma_444);
    PlaneOut outs[3];
    const orvi_channel channels[3] = {orvi_channel_R, orvi_channel_G, orvi_channel_B};
    for (int i = 0; i < 3; i++) {
      auto o = add_output_plane(*out, channels[i], w, h, in->bits, limits);
      if (!o) return o.error();
      outs[i] = *o;
    }
    if (in->bytes == 1) {
      luma_to_grey<uint8_t>(*in, table, outs, w, h);
    } else {
      luma_to_grey<uint16_t>(*in, table, outs, w, h);
    }

    // Alpha bypasses the table, since range and matrix apply to colour samples and not to opacity.
    if (input->has_channel(orvi_channel_Alpha)) {
      if (Error err =
              copy_plane(*input, orvi_channel_Alpha, *out, orvi_channel_Alpha, w, h, limits)) {
        return err;
      }
    }
    return out;
  }
};

// Keeps the luma samples bit for bit and adds constant chroma planes. The subsampling is taken
// from the target, so no separate chroma resampling step is needed.
class Op_monochrome_to_YCbCr : public ColorConversionOperation {
 public:
  std::vector<ColorStateWithCost> state_after_conversion(
      const ColorState& in, const ColorState& target, const orvi_color_conversion_options&,
      const orvi_color_conversion_options_ext&) const override {
    if (!is_monochrome_state(in) || target.colorspace != orvi_colorspace_YCbCr) return {};
    if (target.chroma != orvi_chroma_420 && target.chroma != orvi_chroma_422 &&
        target.chroma != orvi_chroma_444) {
      return {};
    }
    // Luma samples stay as they are: only for the same range.
    if (nclx_of(in).get_full_range_flag() != nclx_of(target).get_full_range_flag()) return {};

    ColorState out = in;
    out.colorspace = orvi_colorspace_YCbCr;
    out.chroma = target.chroma;
    // The target's profile can be adopted without touching a sample because the range flags were
    // found equal above. With differing flags, 8-bit limited white at 235 would be read as light
    // grey in full range.
    out.nclx_profile = target.nclx_profile;
    return {{out, SpeedCosts_Hardware}};
  }

  Result<std::shared_ptr<OrviPixelImage>> convert_colorspace(
      const std::shared_ptr<const OrviPixelImage>& input, const ColorState&,
      const ColorState& target_state, const orvi_color_conversion_options&,
      const orvi_color_conversion_options_ext&, const orvi_security_limits* limits) const override {
    const uint32_t w = input->get_width(), h = input->get_height();
    const orvi_chroma chroma = target_state.chroma;
    auto out = std::make_shared<OrviPixelImage>();
    out->create(w, h, orvi_colorspace_YCbCr, chroma);
    if (Error err = copy_plane(*input, orvi_channel_Y, *out, orvi_channel_Y, w, h, limits))
      return err;
    // Read from the output, so the luma copy has to come first: it is what creates the Y channel
    // and fixes its depth.
    const int bits = out->get_bits_per_pixel(orvi_channel_Y);
    for (orvi_channel c : {orvi_channel_Cb, orvi_channel_Cr}) {
      if (Error err = out->add_channel(c, bits, limits)) return err;
      // Half of the range means no colour: 128 for 8 bits, 512 for 10 bits. Even at 16 bits the
      // value, 32768, fits in uint16_t.
      out->fill_plane(c, static_cast<uint16_t>(1u << (bits - 1)));
    }
    if (input->has_channel(orvi_channel_Alpha)) {
      if (Error err =
              copy_plane(*input, orvi_channel_Alpha, *out, orvi_channel_Alpha, w, h, limits)) {
        return err;
      }
    }
    return out;
  }
};

// YCbCr (any chroma) to its luma; monochrome between the colourspace labels.
class Op_to_luma_only : public ColorConversionOperation {
 public:
  std::vector<ColorStateWithCost> state_after_conversion(
      const ColorState& in, const ColorState& target, const orvi_color_conversion_options&,
      const orvi_color_conversion_options_ext&) const override {
    if (target.chroma != orvi_chroma_monochrome) return {};
    if (target.colorspace != orvi_colorspace_YCbCr &&
        target.colorspace != orvi_colorspace_monochrome) {
      return {};
    }
    const bool ycbcr = in.colorspace == orvi_colorspace_YCbCr && is_planar_chroma(in.chroma);
    if (!ycbcr && !is_monochrome_state(in)) return {};
    // Monochrome input that already has the target's label would come out identical, so no step is
    // offered.
    if (in.chroma == orvi_chroma_monochrome && in.colorspace == target.colorspace) return {};

    // Profile, depth and alpha carry over from the input. Unlike the step to YCbCr, this one does
    // not adopt the target's profile, because the luma keeps its old meaning.
    ColorState out = in;
    out.colorspace = target.colorspace;
    out.chroma = orvi_chroma_monochrome;
    return {{out, SpeedCosts_Trivial}};
  }

  Result<std::shared_ptr<OrviPixelImage>> convert_colorspace(
      const std::shared_ptr<const OrviPixelImage>& input, const ColorState&,
      const ColorState& target_state, const orvi_color_conversion_options&,
      const orvi_color_conversion_options_ext&, const orvi_security_limits* limits) const override {
    const uint32_t w = input->get_width(), h = input->get_height();
    auto out = std::make_shared<OrviPixelImage>();
    out->create(w, h, target_state.colorspace, orvi_chroma_monochrome);
    // The chroma planes are never read, so the subsampling of the input makes no difference here.
    if (Error err = copy_plane(*input, orvi_channel_Y, *out, orvi_channel_Y, w, h, limits))
      return err;
    if (input->has_channel(orvi_channel_Alpha)) {
      if (Error err =
              copy_plane(*input, orvi_channel_Alpha, *out, orvi_channel_Alpha, w, h, limits)) {
        return err;
      }
    }
    return out;
  }
};

// The classes live in an unnamed namespace and cannot be named from other source files. These
// static objects, constructed during static initialisation, are what links them to the rest of the
// library.
ColorConversionRegistrar<Op_monochrome_to_RGB> register_mono_to_rgb;
ColorConversionRegistrar<Op_monochrome_to_YCbCr> register_mono_to_ycbcr;
ColorConversionRegistrar<Op_to_luma_only> register_luma_only;

}  // namespace

}  // namespace orvi
