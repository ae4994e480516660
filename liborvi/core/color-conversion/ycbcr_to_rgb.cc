// YCbCr 4:2:0, 4:2:2 and 4:4:4 to planar or interleaved RGB(A) of the same
// depth, with the chroma upsampled row by row on the way.

#include <cstring>
#include <optional>
#include <vector>

#include "core/color-conversion/conversion_kernels.h"
#include "core/color-conversion/ycbcr_rgb8_rows.h"

namespace orvi {

using namespace colorconv;

namespace {

// What the row loops need for one image, filled in by convert_colorspace. r, g and b are set only
// for planar output and out only for interleaved; alpha is valid only if has_alpha_in is set, and
// a only if the output is planar too.
struct YCbCrToRGBJob {
  PlaneIn y, cb, cr, alpha;
  bool has_alpha_in = false;
  orvi_chroma chroma;
  int algorithm;
  uint32_t width, height;
  uint32_t max_in;
  FixedMatrix matrix;
  Layout layout;
  // planar output
  PlaneOut r, g, b, a;
  // interleaved output
  PlaneOut out;
  bool alpha_out = false;
  // 8-bit 4:2:0 / 4:2:2 to RGB(A): the one-pass rows, where the matrix has a
  // 16-bit form.
  std::optional<Fixed16Matrix> fast;
};

// 8-bit 4:2:0 / 4:2:2 to interleaved RGB(A) by the one-pass rows.
void convert_subsampled_to_rgb8(const YCbCrToRGBJob& job, const Fixed16Matrix& m) {
  // Allocated once and refilled for each row.
  std::vector<int16_t> tmp(subsampled_row_tmp_size(job.cb.width, job.cr.width));
  SubsampledRowIn in;
  in.cb_width = job.cb.width;
  in.cr_width = job.cr.width;
  for (uint32_t y = 0; y < job.height; y++) {
    in.y = job.y.row<uint8_t>(y);
    // The chroma rows are looked up again for each luma row, as the near and far rows depend on
    // its position. Cb and Cr are looked up separately because their planes may differ in width.
    chroma_rows_for_luma_row(job.cb, job.chroma, job.algorithm, y, &in.cb_near, &in.cb_far);
    chroma_rows_for_luma_row(job.cr, job.chroma, job.algorithm, y, &in.cr_near, &in.cr_far);
    // A null alpha row makes the pixels opaque if the output has alpha.
    in.alpha = job.has_alpha_in ? job.alpha.row<uint8_t>(y) : nullptr;
    subsampled_row_to_rgb8(m, job.algorithm, job.alpha_out, in, job.out.row<uint8_t>(y), job.width,
                           tmp.data());
  }
}

// Row by row: upsample the chroma rows, apply the matrix into the output
// planes (or row buffers), interleave.
template <typename T>
void convert_ycbcr_to_rgb(const YCbCrToRGBJob& job) {
  // The one-pass rows read and write bytes, so the 16-bit instance leaves this branch out.
  if constexpr (sizeof(T) == 1) {
    if (job.fast) {
      convert_subsampled_to_rgb8(job, *job.fast);
      return;
    }
  }
  const size_t w = job.width;
  const bool subsampled = is_subsampled(job.chroma);
  const bool planar = job.layout == Layout::Planar;

  // 4:4:4 rows are read straight from the input planes, so these buffers stay empty for them.
  std::vector<T> cb_buf(subsampled ? w : 0), cr_buf(subsampled ? w : 0);
  // Cb and Cr are upsampled one after the other and share this buffer, hence the larger width.
  std::vector<BilinearSum<T>> tmp(subsampled ? std::max(job.cb.width, job.cr.width) : 0);
  std::vector<T> rgb_buf(planar ? 0 : 3 * w);
  // The alpha value for interleaved output whose input has no alpha row.
  const uint32_t opaque = static_cast<uint32_t>(job.matrix.max_out);

  for (uint32_t y = 0; y < job.height; y++) {
    const T* cbrow;
    const T* crrow;
    if (subsampled) {
      upsample_chroma_for_luma_row(job.cb, job.chroma, job.algorithm, y, cb_buf.data(), job.width,
                                   tmp.data());
      upsample_chroma_for_luma_row(job.cr, job.chroma, job.algorithm, y, cr_buf.data(), job.width,
                                   tmp.data());
      cbrow = cb_buf.data();
      crrow = cr_buf.data();
    } else {
      cbrow = job.cb.row<T>(y);
      crrow = job.cr.row<T>(y);
    }
    const T* arow = job.has_alpha_in ? job.alpha.row<T>(y) : nullptr;

    if (planar) {
      apply_matrix_row<T>(job.matrix, job.y.row<T>(y), cbrow, crrow, job.r.row<T>(y),
                          job.g.row<T>(y), job.b.row<T>(y), w, job.max_in);
      // Alpha needs no matrix or upsampling, so its row is copied unchanged; T matches its sample
      // size because convert_colorspace refuses a mismatch.
      if (arow) std::memcpy(job.a.row<T>(y), arow, w * sizeof(T));
    } else {
      // One buffer holds the three component rows back to back, each w samples long.
      T* r = rgb_buf.data();
      T* g = r + w;
      T* b = g + w;
      apply_matrix_row<T>(job.matrix, job.y.row<T>(y), cbrow, crrow, r, g, b, w, job.max_in);
      interleave_row<T>(job.layout, job.alpha_out, r, g, b, arow, opaque, job.out.row<uint8_t>(y),
                        w);
    }
  }
}

class Op_YCbCr_to_RGB : public ColorConversionOperation {
 public:
  // Offers planar 4:4:4 RGB for each accepted input, and also the target's interleaved format if
  // this operation can write it directly. Bit depth is never changed; both states start as copies
  // of the input's.
  std::vector<ColorStateWithCost> state_after_conversion(
      const ColorState& in, const ColorState& target, const orvi_color_conversion_options&,
      const orvi_color_conversion_options_ext& ext) const override {
    if (in.colorspace != orvi_colorspace_YCbCr) return {};
    if (in.chroma != orvi_chroma_420 && in.chroma != orvi_chroma_422 &&
        in.chroma != orvi_chroma_444) {
      return {};
    }

    std::vector<ColorStateWithCost> states;

    ColorState planar = in;
    planar.colorspace = orvi_colorspace_RGB;
    planar.chroma = orvi_chroma_444;
    states.push_back({planar, SpeedCosts_OptimizedSoftware});

    if (target.colorspace == orvi_colorspace_RGB && is_interleaved_chroma(target.chroma)) {
      // Interleaved 8-bit formats need 8-bit input; the others need the target's own depth.
      const bool depth_fits = is_rgb8_interleaved(target.chroma)
                                  ? in.bits_per_pixel == 8
                                  : in.bits_per_pixel == target.bits_per_pixel;
      // Dropping an alpha channel directly is allowed only if no composition is asked for.
      // Otherwise just the planar state, which keeps the alpha, is offered.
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

  // Collects the input planes, builds the matrix, creates the output planes and then runs the loop
  // for the sample size. A plane that cannot be read or added ends the conversion with its error
  // before any row is converted.
  Result<std::shared_ptr<OrviPixelImage>> convert_colorspace(
      const std::shared_ptr<const OrviPixelImage>& input, const ColorState& input_state,
      const ColorState& target_state, const orvi_color_conversion_options& options,
      const orvi_color_conversion_options_ext&, const orvi_security_limits* limits) const override {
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
    // A subsampled plane is smaller than w by h, so 1 by 1 is passed for it. The row code works
    // from the plane's own width, and the one-pass rows repeat the last sample beyond it.
    auto cb = get_input_plane(*input, orvi_channel_Cb, sub ? 1 : w, sub ? 1 : h);
    if (!cb) return cb.error();
    auto cr = get_input_plane(*input, orvi_channel_Cr, sub ? 1 : w, sub ? 1 : h);
    if (!cr) return cr.error();
    job.y = *y;
    job.cb = *cb;
    job.cr = *cr;
    const int bits = job.y.bits;
    // One type T, chosen from the luma sample size, is used to read all the planes, so a plane of
    // another size would be misread.
    if (job.cb.bytes != job.y.bytes || job.cr.bytes != job.y.bytes) {
      return unsupported("Chroma and luma planes differ in sample size");
    }
    job.max_in = max_value(bits);

    // Input alpha is ignored if the target has none.
    const bool in_alpha = input->has_channel(orvi_channel_Alpha) && target_state.has_alpha;
    if (in_alpha) {
      auto a = get_input_plane(*input, orvi_channel_Alpha, w, h);
      if (!a) return a.error();
      if (a->bytes != job.y.bytes)
        return unsupported("Alpha and luma planes differ in sample size");
      job.alpha = *a;
      job.has_alpha_in = true;
    }

    // Both limits are the same because the output keeps the input's depth. This must come before
    // to_fixed16, which works from this matrix.
    job.matrix =
        to_fixed(ycbcr_to_rgb_matrix(nclx_of(input_state), bits), job.max_in, max_value(bits));

    // Every sample of every output row is written below.
    constexpr PlaneContents kWritten = PlaneContents::Overwritten;
    auto out = std::make_shared<OrviPixelImage>();
    const Layout layout = layout_of(target_state.chroma);
    job.layout = layout;

    if (layout == Layout::Planar) {
      out->create(w, h, orvi_colorspace_RGB, orvi_chroma_444);
      auto r = add_output_plane(*out, orvi_channel_R, w, h, bits, limits, kWritten);
      if (!r) return r.error();
      auto g = add_output_plane(*out, orvi_channel_G, w, h, bits, limits, kWritten);
      if (!g) return g.error();
      auto b = add_output_plane(*out, orvi_channel_B, w, h, bits, limits, kWritten);
      if (!b) return b.error();
      job.r = *r;
      job.g = *g;
      job.b = *b;
      if (in_alpha) {
        auto a = add_output_plane(*out, orvi_channel_Alpha, w, h, bits, limits, kWritten);
        if (!a) return a.error();
        job.a = *a;
      }
    } else {
      // state_after_conversion offers 8-bit interleaved output only for 8-bit input, so wider
      // samples here mean an inconsistent request.
      if (layout == Layout::Interleaved8 && job.y.bytes != 1) return Error::InternalError;
      out->create(w, h, orvi_colorspace_RGB, target_state.chroma);
      auto o = add_output_plane(*out, orvi_channel_interleaved, w, h, bits, limits, kWritten);
      if (!o) return o.error();
      job.out = *o;
      // May be set without input alpha; the rows then fill in the opaque value.
      job.alpha_out = target_state.has_alpha;
      // The depth is tested as well as the sample size, since a one-byte sample can hold fewer
      // than 8 bits. 4:4:4 input stays on the general loop, having no chroma to upsample.
      if (sub && layout == Layout::Interleaved8 && bits == 8 &&
          (!in_alpha || job.alpha.bytes == 1)) {
        // An empty result is not an error: convert_ycbcr_to_rgb then uses the 32-bit matrix, whose
        // samples may differ by 1.
        job.fast = to_fixed16(job.matrix);
      }
    }

    // fast can only be set in the one-byte case, the only instance that looks at it.
    if (job.y.bytes == 1) {
      convert_ycbcr_to_rgb<uint8_t>(job);
    } else {
      convert_ycbcr_to_rgb<uint16_t>(job);
    }
    return out;
  }
};

// Built during static initialisation; nothing else here uses the class.
ColorConversionRegistrar<Op_YCbCr_to_RGB> register_op;

}  // namespace

}  // namespace orvi
