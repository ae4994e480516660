// Planar or interleaved RGB(A) to YCbCr 4:4:4 of the same depth, and RGB to
// monochrome (the luma of the same matrix).

#include <cstring>
#include <vector>

#include "core/color-conversion/conversion_kernels.h"

namespace orvi {

using namespace colorconv;

namespace {

// Computes luma, and chroma unless only grey is wanted, from RGB by a fixed-point matrix at
// unchanged bit depth. Both operations call convert_rgb, which fetches the input planes, allocates
// the output and gathers everything in this job; convert_rgb_to_ycbcr then runs over the rows with
// the sample type that suits the depth. Interleaved rows are first split into scratch rows, so the
// matrix step always sees three separate colour rows. The job must be complete before the row loop
// starts: r, g and b are valid for planar input, in for interleaved input, and cb, cr, alpha and a
// only when the flags call for them.
struct RGBToYCbCrJob {
  PlaneIn r, g, b, alpha;  // planar input
  PlaneIn in;              // interleaved input
  Layout layout = Layout::Planar;
  uint32_t components = 3;
  uint32_t width = 0, height = 0;
  uint32_t max_in = 0;
  FixedMatrix matrix;
  PlaneOut y, cb, cr, a;
  bool luma_only = false;
  bool copy_alpha = false;
};

// T: the sample type of the output planes (and of planar input).
template <typename T>
void convert_rgb_to_ycbcr(const RGBToYCbCrJob& job) {
  const size_t w = job.width;
  const bool planar = job.layout == Layout::Planar;
  // Scratch rows for interleaved input, allocated once and overwritten for each image row. Planar
  // input is read in place and needs none.
  std::vector<T> rgba_buf(planar ? 0 : 4 * w);

  for (uint32_t y = 0; y < job.height; y++) {
    const T* r;
    const T* g;
    const T* b;
    T* yo = job.y.row<T>(y);
    // Null chroma rows tell apply_matrix_row that only luma is wanted. The job's cb and cr planes
    // are unset then and must not be asked for a row.
    T* cbo = job.luma_only ? nullptr : job.cb.row<T>(y);
    T* cro = job.luma_only ? nullptr : job.cr.row<T>(y);
    T* ao = job.copy_alpha ? job.a.row<T>(y) : nullptr;

    if (planar) {
      r = job.r.row<T>(y);
      g = job.g.row<T>(y);
      b = job.b.row<T>(y);
      // Alpha takes no part in the matrix and is copied as it is. The length is in bytes, hence
      // the factor sizeof(T).
      if (ao) std::memcpy(ao, job.alpha.row<T>(y), w * sizeof(T));
    } else {
      // Red, green and blue go to scratch at offsets 0, w and 2w, so for a width of 100 at 0, 100
      // and 200. Alpha is written straight to the output row. Its pointer is null when the target
      // has no alpha, even if the input has four components, so deinterleave_row has to cope with
      // that.
      T* outs[4] = {rgba_buf.data(), rgba_buf.data() + w, rgba_buf.data() + 2 * w, ao};
      deinterleave_row<T>(job.layout, job.in.row<uint8_t>(y), job.components, outs, w);
      r = outs[0];
      g = outs[1];
      b = outs[2];
    }
    // max_in is passed along with the samples because 10-bit values in 16-bit storage leave room
    // for numbers above 1023.
    apply_matrix_row<T>(job.matrix, r, g, b, yo, cbo, cro, w, job.max_in);
  }
}

// Shared by the YCbCr and the monochrome operation.
Result<std::shared_ptr<OrviPixelImage>> convert_rgb(const OrviPixelImage& input,
                                                    const ColorState& target_state, bool luma_only,
                                                    const orvi_security_limits* limits) {
  const uint32_t w = input.get_width(), h = input.get_height();
  const orvi_chroma chroma = input.get_chroma_format();
  const Layout layout = layout_of(chroma);

  RGBToYCbCrJob job;
  job.layout = layout;
  job.width = w;
  job.height = h;
  job.luma_only = luma_only;
  int bits = 0;

  // Planar and interleaved input differ only in how the job's sources, depth and alpha flag are
  // set up; everything after this branch is common to both.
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
    // Alpha needs both a source plane and a target that wants it. If either is missing, the output
    // gets no alpha plane and no opaque one is made up.
    if (input.has_channel(orvi_channel_Alpha) && target_state.has_alpha) {
      auto a = get_input_plane(input, orvi_channel_Alpha, w, h);
      if (!a) return a.error();
      if (a->bytes != r->bytes) return unsupported("Alpha and colour planes differ in sample size");
      job.alpha = *a;
      job.copy_alpha = true;
    }
  } else {
    auto in = get_input_plane(input, orvi_channel_interleaved, w, h);
    if (!in) return in.error();
    job.in = *in;
    job.components = static_cast<uint32_t>(num_interleaved_components_per_plane(chroma));
    bits = in->bits;
    // For interleaved input the component count shows whether alpha exists, as there is no
    // separate channel to ask for.
    job.copy_alpha = job.components == 4 && target_state.has_alpha;
  }

  job.max_in = max_value(bits);
  // The matrix follows the target's profile, since that is the one the result will be labelled
  // with. Input and output share one maximum because the depth does not change.
  job.matrix = to_fixed(rgb_to_ycbcr_matrix(nclx_of(target_state), bits), job.max_in, job.max_in);

  auto out = std::make_shared<OrviPixelImage>();
  // The colourspace comes from the target state because luma alone may be labelled either YCbCr or
  // monochrome.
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

  // Has to agree with the storage of the planes added above: up to 8 bits one byte per sample,
  // beyond that two.
  if (bits <= 8) {
    convert_rgb_to_ycbcr<uint8_t>(job);
  } else {
    convert_rgb_to_ycbcr<uint16_t>(job);
  }
  return out;
}

// Lets one code path serve planar 4:4:4 and every interleaved format, so no unpacking step is
// needed before the matrix.
bool is_rgb_input(const ColorState& in) {
  return in.colorspace == orvi_colorspace_RGB &&
         (in.chroma == orvi_chroma_444 || is_interleaved_chroma(in.chroma));
}

class Op_RGB_to_YCbCr : public ColorConversionOperation {
 public:
  std::vector<ColorStateWithCost> state_after_conversion(
      const ColorState& in, const ColorState& target, const orvi_color_conversion_options&,
      const orvi_color_conversion_options_ext&) const override {
    if (!is_rgb_input(in) || target.colorspace != orvi_colorspace_YCbCr) return {};

    ColorState out = in;
    out.colorspace = orvi_colorspace_YCbCr;
    // The result is 4:4:4 even if the target asks for subsampled chroma, which leaves the
    // reduction to a further step.
    out.chroma = orvi_chroma_444;
    out.nclx_profile = target.nclx_profile;
    return {{out, SpeedCosts_OptimizedSoftware}};
  }

  Result<std::shared_ptr<OrviPixelImage>> convert_colorspace(
      const std::shared_ptr<const OrviPixelImage>& input, const ColorState&,
      const ColorState& target_state, const orvi_color_conversion_options&,
      const orvi_color_conversion_options_ext&, const orvi_security_limits* limits) const override {
    return convert_rgb(*input, target_state, false, limits);
  }
};

// Goes from RGB to luma directly, so no chroma planes are computed or allocated just to be
// discarded.
class Op_RGB_to_monochrome : public ColorConversionOperation {
 public:
  std::vector<ColorStateWithCost> state_after_conversion(
      const ColorState& in, const ColorState& target, const orvi_color_conversion_options&,
      const orvi_color_conversion_options_ext&) const override {
    if (!is_rgb_input(in) || target.chroma != orvi_chroma_monochrome) return {};

    ColorState out = in;
    // A YCbCr target keeps its label; any other target colourspace ends up as monochrome. The
    // samples are the same luma in both cases.
    out.colorspace = target.colorspace == orvi_colorspace_YCbCr ? orvi_colorspace_YCbCr
                                                                : orvi_colorspace_monochrome;
    out.chroma = orvi_chroma_monochrome;
    // The luma weights and range come from this profile, so it has to travel with the result for a
    // later conversion back to RGB to invert them correctly.
    out.nclx_profile = target.nclx_profile;
    return {{out, SpeedCosts_OptimizedSoftware}};
  }

  Result<std::shared_ptr<OrviPixelImage>> convert_colorspace(
      const std::shared_ptr<const OrviPixelImage>& input, const ColorState&,
      const ColorState& target_state, const orvi_color_conversion_options&,
      const orvi_color_conversion_options_ext&, const orvi_security_limits* limits) const override {
    return convert_rgb(*input, target_state, true, limits);
  }
};

// These objects exist for the effect of their constructors, which make the two operations known to
// the conversion code.
ColorConversionRegistrar<Op_RGB_to_YCbCr> register_rgb_to_ycbcr;
ColorConversionRegistrar<Op_RGB_to_monochrome> register_rgb_to_mono;

}  // namespace

}  // namespace orvi
