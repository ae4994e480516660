/*
 * Converts RGB images to YCbCr 4:2:0 through libsharpyuv and carries the alpha along itself.
 * state_after_conversion tells which pairs of input and target are offered and at what cost, and
 * convert_colorspace does the work. It allocates the output planes, describes the input as an
 * RGBSource of raw pointers, steps and strides, derives the matrix from the target's nclx profile,
 * calls the library and last fills the alpha plane. The describe functions check sizes, depths and
 * strides beforehand, because the library gets bare pointers and int values and cannot tell
 * whether they fit the planes.
 */
#include "color-conversion/sharp_yuv.h"

#if ORVI_HAVE_SHARPYUV

#include <sharpyuv/sharpyuv.h>
#include <sharpyuv/sharpyuv_csp.h>

#include <algorithm>
#include <climits>
#include <cstring>

namespace orvi {

namespace {

constexpr int kSharpYuvCost = SpeedCosts_Slow;

// Of the interleaved 16-bit layouts only the little-endian ones pass; the big-endian ones fall to
// the default. convert_colorspace applies the same test to the chroma format of the actual image.
bool is_accepted_input_chroma(orvi_chroma chroma) {
  switch (chroma) {
    case orvi_chroma_444:
    case orvi_chroma_interleaved_RGB:
    case orvi_chroma_interleaved_RGBA:
    case orvi_chroma_interleaved_RRGGBB_LE:
    case orvi_chroma_interleaved_RRGGBBAA_LE:
      return true;
    default:
      return false;
  }
}

bool is_accepted_input_depth(int bpp) { return bpp == 8 || bpp == 10 || bpp == 12 || bpp == 16; }

// Shorter than the input list: 16 bits can be read but not produced.
bool is_accepted_output_depth(int bpp) { return bpp == 8 || bpp == 10 || bpp == 12; }

// Identity (0), YCgCo (8), chromaticity-derived constant luminance (11 is
// SMPTE ST 2085 Y'D'zD'x) and ICtCp (14) are no Kr/Kb matrices.
bool is_kr_kb_matrix(uint16_t matrix_coefficients) {
  return matrix_coefficients != 0 && matrix_coefficients != 8 && matrix_coefficients != 11 &&
         matrix_coefficients != 14;
}

// The result refers either to the caller's profile, and is then valid only as long as that object
// lives, or to one shared default object.
const color_profile_nclx& profile_or_default(const std::shared_ptr<const color_profile_nclx>& p) {
  static const color_profile_nclx defaults;
  return p ? *p : defaults;
}

// Where libsharpyuv and the alpha copy find the source samples.
struct RGBSource {
  // Borrowed pointers into the input image; nothing here owns or frees them.
  const uint8_t* r = nullptr;
  const uint8_t* g = nullptr;
  const uint8_t* b = nullptr;
  // Bytes from one sample to the next of the same colour: 1 or 2 for planar input, and 3, 4, 6 or
  // 8 for interleaved input.
  int step = 0;
  int stride = 0;
  int bit_depth = 0;

  const uint8_t* alpha = nullptr;  // null: no alpha
  size_t alpha_step = 0;
  size_t alpha_stride = 0;
  int alpha_bit_depth = 0;
  bool alpha_little_endian = false;  // interleaved 16-bit samples; planar ones are native
};

// Works on a copy of the shared InternalError constant, so that setting the message leaves the
// constant as it is.
Error mismatching_input(const char* what) {
  Error err = Error::InternalError;
  err.message = std::string("Sharp YUV conversion: ") + what;
  return err;
}

// libsharpyuv takes sizes and strides as int, so values are tested with this before they are cast.
bool fits_int(size_t v) { return v <= static_cast<size_t>(INT_MAX); }

// A plane that holds at least w × h samples of the depth, each stored in
// the bytes that the depth needs (1 up to 8 bits, 2 above).
Error check_plane(const OrviPixelImage& image, orvi_channel channel, int depth, uint32_t w,
                  uint32_t h) {
  // The presence test comes first, since the queries below need an existing plane. A larger plane
  // is accepted; only its top left w × h samples are read.
  if (!image.has_channel(channel)) return mismatching_input("an input plane is missing");
  if (image.get_width(channel) < w || image.get_height(channel) < h) {
    return mismatching_input("an input plane is smaller than the image");
  }
  if (image.get_bits_per_pixel(channel) != depth) {
    return mismatching_input("the input planes differ in bit depth");
  }
  if (image.get_storage_bytes_per_sample(channel) != (depth > 8 ? 2 : 1)) {
    return mismatching_input("an input plane has an unexpected sample size");
  }
  return Error::Ok;
}

Result<RGBSource> describe_interleaved_source(const OrviPixelImage& image, orvi_chroma chroma,
                                              uint32_t w, uint32_t h) {
  const bool sixteen_bit =
      chroma == orvi_chroma_interleaved_RRGGBB_LE || chroma == orvi_chroma_interleaved_RRGGBBAA_LE;
  const bool with_alpha = is_interleaved_with_alpha(chroma);

  RGBSource src;
  // The depth of one component, not the bits of a whole pixel.
  src.bit_depth = image.get_bits_per_pixel(orvi_channel_interleaved);
  // The 16-bit layouts take 10, 12 or 16 bits per component, the others exactly 8.
  if (sixteen_bit ? (src.bit_depth <= 8 || !is_accepted_input_depth(src.bit_depth))
                  : src.bit_depth != 8) {
    return mismatching_input("unsupported bit depth of the interleaved input");
  }
  if (Error err = check_plane(image, orvi_channel_interleaved, src.bit_depth, w, h)) return err;

  size_t stride = 0;
  const uint8_t* p = image.get_plane(orvi_channel_interleaved, &stride);
  if (!fits_int(stride)) return mismatching_input("the input stride is too large");

  // The components of a pixel follow each other, so one plane yields all pointers. For RRGGBBAA,
  // bytes is 2: green starts at offset 2, blue at 4, alpha at 6, and the step is 8.
  const int bytes = sixteen_bit ? 2 : 1;
  src.r = p;
  src.g = p + bytes;
  src.b = p + 2 * bytes;
  src.step = (with_alpha ? 4 : 3) * bytes;
  src.stride = static_cast<int>(stride);
  if (with_alpha) {
    src.alpha = p + 3 * bytes;
    src.alpha_step = static_cast<size_t>(src.step);
    src.alpha_stride = stride;
    src.alpha_bit_depth = src.bit_depth;
    // Also set for 8-bit input, where read_sample takes a single byte and ignores it.
    src.alpha_little_endian = true;
  }
  return src;
}

Result<RGBSource> describe_planar_source(const OrviPixelImage& image, uint32_t w, uint32_t h,
                                         bool read_alpha) {
  // Checked ahead of check_plane, because the depth and the plane pointers are fetched before that
  // runs.
  if (!image.has_channel(orvi_channel_R) || !image.has_channel(orvi_channel_G) ||
      !image.has_channel(orvi_channel_B)) {
    return mismatching_input("an input plane is missing");
  }

  RGBSource src;
  // Red sets the depth; the loop over check_plane below holds green and blue to the same value.
  src.bit_depth = image.get_bits_per_pixel(orvi_channel_R);
  if (!is_accepted_input_depth(src.bit_depth)) {
    return mismatching_input("unsupported bit depth of the input");
  }

  size_t r_stride = 0, g_stride = 0, b_stride = 0;
  src.r = image.get_plane(orvi_channel_R, &r_stride);
  src.g = image.get_plane(orvi_channel_G, &g_stride);
  src.b = image.get_plane(orvi_channel_B, &b_stride);
  // libsharpyuv takes one stride for all three planes.
  if (g_stride != r_stride || b_stride != r_stride) {
    return mismatching_input("the input planes differ in stride");
  }
  if (!fits_int(r_stride)) return mismatching_input("the input stride is too large");

  for (orvi_channel c : {orvi_channel_R, orvi_channel_G, orvi_channel_B}) {
    if (Error err = check_plane(image, c, src.bit_depth, w, h)) return err;
  }

  src.step = src.bit_depth > 8 ? 2 : 1;
  src.stride = static_cast<int>(r_stride);

  // Without an alpha plane src.alpha stays null, and fill_alpha then writes opaque samples.
  if (read_alpha && image.has_channel(orvi_channel_Alpha)) {
    // The alpha plane may have a depth of its own; it is read at that depth.
    src.alpha_bit_depth = image.get_bits_per_pixel(orvi_channel_Alpha);
    // convert_alpha_depth needs this range: a depth of 0 would never advance its loop, and more
    // than 16 bits would not fit its uint16_t samples.
    if (src.alpha_bit_depth < 1 || src.alpha_bit_depth > 16) {
      return mismatching_input("unsupported bit depth of the alpha plane");
    }
    if (Error err = check_plane(image, orvi_channel_Alpha, src.alpha_bit_depth, w, h)) return err;
    src.alpha = image.get_plane(orvi_channel_Alpha, &src.alpha_stride);
    src.alpha_step = src.alpha_bit_depth > 8 ? 2 : 1;
  }
  return src;
}

// Depths above 8 take two bytes. The memcpy reads them in native order without asking for an
// aligned pointer.
uint16_t read_sample(const uint8_t* p, int depth, bool little_endian) {
  if (depth <= 8) return *p;
  if (little_endian) return static_cast<uint16_t>(p[0] | (p[1] << 8));
  uint16_t v;
  std::memcpy(&v, p, sizeof(v));
  return v;
}

// Depth a to depth b. Going up repeats the bits of the sample into the new
// low bits (8 -> 10: 128 -> 514; 10 -> 12: 512 -> 2050, 1023 -> 4095).
uint16_t convert_alpha_depth(uint16_t v, int a, int b) {
  const uint32_t max_a = (1u << a) - 1;
  // Stray bits above the depth would spill over the output range, so a 10-bit sample of 1500
  // counts as 1023.
  uint32_t x = std::min<uint32_t>(v, max_a);
  if (a == b) return static_cast<uint16_t>(x);
  // Going down drops the low bits without rounding: from 10 to 8 bits, 1023 gives 255 and 515
  // gives 128.
  if (a > b) return static_cast<uint16_t>(x >> (a - b));
  uint32_t result = 0;
  // Each pass places one more copy of the sample below the bits filled so far; a negative shift
  // cuts the last copy to the room left. From 8 to 12 bits, 200 gives 200 << 4 = 3200, then 200 >>
  // 4 = 12, together 3212. A 1-bit sample of 1 becomes 255 at 8 bits after eight passes.
  for (int filled = 0; filled < b; filled += a) {
    const int shift = b - filled - a;
    result |= shift >= 0 ? x << shift : x >> -shift;
  }
  return static_cast<uint16_t>(result);
}

void fill_alpha(OrviPixelImage& out, const RGBSource& src, int out_depth, uint32_t w, uint32_t h) {
  size_t dst_stride = 0;
  uint8_t* dst = out.get_plane(orvi_channel_Alpha, &dst_stride);
  // The largest value of the output depth, 255 for 8 bits or 1023 for 10, used for each pixel when
  // the source has no alpha.
  const uint16_t opaque = static_cast<uint16_t>((1u << out_depth) - 1);

  for (uint32_t y = 0; y < h; y++) {
    uint8_t* row = dst + y * dst_stride;
    const uint8_t* in = src.alpha ? src.alpha + y * src.alpha_stride : nullptr;
    for (uint32_t x = 0; x < w; x++) {
      uint16_t v = opaque;
      if (in) {
        v = convert_alpha_depth(
            read_sample(in + x * src.alpha_step, src.alpha_bit_depth, src.alpha_little_endian),
            src.alpha_bit_depth, out_depth);
      }
      if (out_depth == 8) {
        row[x] = static_cast<uint8_t>(v);
      } else {
        // Depths of 10 and 12 bits are stored as two bytes in native order.
        std::memcpy(row + size_t{x} * 2, &v, sizeof(v));
      }
    }
  }
}

}  // namespace

// An empty list means that the conversion is not offered for this pair of states.
std::vector<ColorStateWithCost> Op_Any_RGB_to_YCbCr_420_Sharp::state_after_conversion(
    const ColorState& input_state, const ColorState& target_state,
    const orvi_color_conversion_options& options,
    const orvi_color_conversion_options_ext& options_ext) const {
  if (options.chroma_downsampling != orvi_chroma_downsampling_sharp_yuv &&
      options.only_preferred_chroma_algorithm) {
    return {};
  }
  if (input_state.colorspace != orvi_colorspace_RGB) return {};
  if (!is_accepted_input_chroma(input_state.chroma)) return {};
  if (!is_accepted_input_depth(input_state.bits_per_pixel)) return {};
  if (!is_accepted_output_depth(target_state.bits_per_pixel)) return {};
  if (target_state.chroma != orvi_chroma_420) return {};
  // Dropping alpha is only right when no composition is asked for; the
  // composing operations take that path.
  if (input_state.has_alpha && !target_state.has_alpha &&
      options_ext.composition_mode != orvi_alpha_composition_mode_none) {
    return {};
  }

  // The target's profile decides, not the input's, because convert_colorspace builds its matrix
  // from the same profile. Without a profile both use the same defaults.
  const color_profile_nclx& target_nclx = profile_or_default(target_state.nclx_profile);
  if (!is_kr_kb_matrix(target_nclx.get_matrix_coefficients())) return {};

  // Depth, alpha and profile are taken over from the target. Its colorspace was not tested above,
  // so it is set here.
  ColorState output = target_state;
  output.colorspace = orvi_colorspace_YCbCr;
  output.chroma = orvi_chroma_420;
  return {{output, kSharpYuvCost}};
}

Result<std::shared_ptr<OrviPixelImage>> Op_Any_RGB_to_YCbCr_420_Sharp::convert_colorspace(
    const std::shared_ptr<const OrviPixelImage>& input, const ColorState&,
    const ColorState& target_state, const orvi_color_conversion_options&,
    const orvi_color_conversion_options_ext&, const orvi_security_limits* limits) const {
  const orvi_chroma output_chroma = target_state.chroma;
  ORVI_ASSERT(output_chroma == orvi_chroma_420);

  const uint32_t w = input->get_width();
  const uint32_t h = input->get_height();
  const int out_depth = target_state.bits_per_pixel;
  const orvi_chroma input_chroma = input->get_chroma_format();

  // Must precede the casts of w and h in the library call, and saves allocating planes for an
  // image that would be refused.
  if (!fits_int(w) || !fits_int(h)) return mismatching_input("the image is too large");

  auto out = std::make_shared<OrviPixelImage>();
  out->create(w, h, orvi_colorspace_YCbCr, orvi_chroma_420);

  const uint32_t sh = chroma_h_subsampling(orvi_chroma_420);
  const uint32_t sv = chroma_v_subsampling(orvi_chroma_420);
  // Rounded up, so that an odd last column or row still has chroma: a 5 × 3 image gets chroma
  // planes of 3 × 2.
  const uint32_t cw = static_cast<uint32_t>((uint64_t{w} + sh - 1) / sh);
  const uint32_t ch = static_cast<uint32_t>((uint64_t{h} + sv - 1) / sv);

  if (Error err = out->add_plane(orvi_channel_Y, w, h, out_depth, limits)) return err;
  if (Error err = out->add_plane(orvi_channel_Cb, cw, ch, out_depth, limits)) return err;
  if (Error err = out->add_plane(orvi_channel_Cr, cw, ch, out_depth, limits)) return err;
  if (target_state.has_alpha) {
    if (Error err = out->add_plane(orvi_channel_Alpha, w, h, out_depth, limits)) return err;
  }

  // A placeholder that one of the two branches replaces; the remaining case returns at once.
  Result<RGBSource> source = Error::InternalError;
  if (input_chroma == orvi_chroma_444) {
    source = describe_planar_source(*input, w, h, target_state.has_alpha);
  } else if (is_accepted_input_chroma(input_chroma)) {
    source = describe_interleaved_source(*input, input_chroma, w, h);
  } else {
    return mismatching_input("the input is no RGB chroma format");
  }
  if (!source) return source.error();
  // Points into the planes of input, which the caller's shared pointer keeps alive during the
  // call.
  const RGBSource& src = *source;

  const color_profile_nclx& nclx = profile_or_default(target_state.nclx_profile);
  const Kr_Kb kr_kb = get_Kr_Kb(nclx.get_matrix_coefficients(), nclx.get_colour_primaries());
  SharpYuvColorSpace color_space{};
  color_space.kr = kr_kb.Kr;
  color_space.kb = kr_kb.Kb;
  // The matrix is computed for the output depth and range, so both must agree with the planes
  // allocated above.
  color_space.bit_depth = out_depth;
  color_space.range = nclx.get_full_range_flag() ? kSharpYuvRangeFull : kSharpYuvRangeLimited;
  SharpYuvConversionMatrix matrix;
  SharpYuvComputeConversionMatrix(&color_space, &matrix);

  size_t y_stride = 0, cb_stride = 0, cr_stride = 0;
  uint8_t* y_plane = out->get_plane(orvi_channel_Y, &y_stride);
  uint8_t* cb_plane = out->get_plane(orvi_channel_Cb, &cb_stride);
  uint8_t* cr_plane = out->get_plane(orvi_channel_Cr, &cr_stride);
  if (!fits_int(y_stride) || !fits_int(cb_stride) || !fits_int(cr_stride)) {
    return mismatching_input("the output stride is too large");
  }

  // Steps and strides are in bytes, also for 16-bit samples. The library returns 0 on failure.
  const int ok = SharpYuvConvert(src.r, src.g, src.b, src.step, src.stride, src.bit_depth, y_plane,
                                 static_cast<int>(y_stride), cb_plane, static_cast<int>(cb_stride),
                                 cr_plane, static_cast<int>(cr_stride), out_depth,
                                 static_cast<int>(w), static_cast<int>(h), &matrix);
  if (!ok) {
    return Error(orvi_error_Unsupported_feature, orvi_suberror_Color_conversion_failed,
                 "SharpYuv color conversion failed");
  }

  // The library handles only the three colour planes, so alpha is converted separately, at the
  // output depth.
  if (target_state.has_alpha) fill_alpha(*out, src, out_depth, w, h);

  return out;
}

namespace {

const ColorConversionRegistrar<Op_Any_RGB_to_YCbCr_420_Sharp> sharp_yuv_registrar;

}  // namespace

}  // namespace orvi

#endif
