/*
 * Converts images by finding the cheapest chain of registered operations between two colour states
 * and then running it. convert_colorspace() describes the input and the wanted output as
 * ColorState values, fills in undefined fields and evens out mixed bit depths.
 * ColorConversionPipeline then searches with construct_pipeline(), which stores the steps and
 * options that convert_image() applies one after the other. The operations come from one registry
 * shared by the whole process. When nothing has to change, the caller gets the input image itself
 * back, not a copy.
 */
#include "core/color-conversion/colorconversion.h"

#include <algorithm>
#include <sstream>
#include <typeinfo>

#include "core/color-conversion/conversion_kernels.h"

namespace orvi {

using namespace colorconv;

// ---------------------------------------------------------------------------
// States

namespace {

// Whether two profiles describe the same samples for a colourspace: the
// matrix and range for YCbCr (the primaries too when the matrix derives from
// them), the range for monochrome, nothing for RGB.
bool same_sample_meaning(orvi_colorspace cs, const color_profile_nclx& a,
                         const color_profile_nclx& b) {
  switch (cs) {
    case orvi_colorspace_YCbCr: {
      if (a.get_matrix_coefficients() != b.get_matrix_coefficients()) return false;
      if (a.get_full_range_flag() != b.get_full_range_flag()) return false;
      uint16_t mc = a.get_matrix_coefficients();
      if ((mc == 12 || mc == 13) && a.get_colour_primaries() != b.get_colour_primaries()) {
        return false;
      }
      return true;
    }
    case orvi_colorspace_monochrome:
      return a.get_full_range_flag() == b.get_full_range_flag();
    default:
      return true;
  }
}

}  // namespace

// This equality decides when a search has arrived and which states it merges. Profile differences
// that do not alter the samples are left out: two RGB states that differ only in their matrix are
// equal, so no conversion is planned between them.
bool ColorState::operator==(const ColorState& b) const {
  if (colorspace != b.colorspace || chroma != b.chroma || has_alpha != b.has_alpha ||
      bits_per_pixel != b.bits_per_pixel) {
    return false;
  }
  return same_sample_meaning(colorspace, nclx_of(*this), nclx_of(b));
}

// ---------------------------------------------------------------------------
// Registry

namespace {

// A static inside the function is built at the first call. Registrar objects in other source files
// can therefore register during static initialisation, in whatever order those files are
// initialised.
std::vector<std::shared_ptr<ColorConversionOperation>>& operation_registry() {
  static std::vector<std::shared_ptr<ColorConversionOperation>> ops;
  return ops;
}

}  // namespace

// A null operation is ignored. Operations must not be added while a search is running, because
// construct_pipeline() iterates over this vector and growth would invalidate its iterators.
void register_color_conversion_operation(std::shared_ptr<ColorConversionOperation> op) {
  if (op) operation_registry().push_back(std::move(op));
}

orvi_color_conversion_options default_color_conversion_options() {
  // Value initialisation zeroes each field first, so fields not set below still have a defined
  // value.
  orvi_color_conversion_options options{};
  options.version = 1;
  options.chroma_downsampling = orvi_chroma_downsampling_average;
  options.chroma_upsampling = orvi_chroma_upsampling_bilinear;
  options.only_preferred_chroma_algorithm = 0;
  return options;
}

orvi_color_conversion_options_ext default_color_conversion_options_ext() {
  orvi_color_conversion_options_ext ext{};
  ext.version = 1;
  ext.composition_mode = orvi_alpha_composition_mode_none;
  // The colours use the 16-bit scale whatever the image depth; the composing operation scales them
  // down. 0xFFFF in all three channels is white.
  ext.background_color[0] = ext.background_color[1] = ext.background_color[2] = 0xFFFF;
  ext.checkerboard_square_size = 16;
  for (int i = 0; i < 3; i++) {
    ext.checkerboard_color1[i] = 0x8080;
    ext.checkerboard_color2[i] = 0xC0C0;
  }
  return ext;
}

// A result of 0 means no override, which matches the meaning of output_bpp in
// convert_colorspace(). With hint 1 and a planar target, 10-bit input gives 8, while 8-bit input
// gives 0 as it already fits. Interleaved targets give 0 because their format determines the
// depth.
int writer_hint_output_bpp(uint8_t writer_hint, orvi_chroma target_chroma, int input_bpp) {
  if (writer_hint != 1) return 0;
  if (is_interleaved_chroma(target_chroma)) return 0;
  return input_bpp > 8 ? 8 : 0;
}

// ---------------------------------------------------------------------------
// Pipeline

namespace {

std::string state_text(const ColorState& s) {
  std::ostringstream o;
  o << "colorspace=" << s.colorspace << " chroma=" << s.chroma << " alpha=" << s.has_alpha
    << " bpp=" << s.bits_per_pixel;
  const color_profile_nclx& n = nclx_of(s);
  o << " matrix=" << n.get_matrix_coefficients() << " full_range=" << n.get_full_range_flag();
  return o.str();
}

// Searches never need more states than this; it bounds the work when an
// operation offers states without end.
constexpr size_t kMaxSearchStates = 1000;

}  // namespace

bool ColorConversionPipeline::construct_pipeline(
    const ColorState& input, const ColorState& target, const orvi_color_conversion_options& options,
    const orvi_color_conversion_options_ext& options_ext) {
  // Steps of an earlier call are dropped first. After a failed search the list stays empty, and
  // convert_image() would return its input unconverted, so the result of this method has to be
  // checked.
  m_conversion_steps.clear();
  m_options = options;
  m_options_ext = options_ext;

  // Success with no steps: convert_image() then passes the image through.
  if (input == target) return true;

  // One state reached by the search, with the cheapest known route to it. The previous field is an
  // index into nodes rather than a pointer, because the vector moves its elements when it grows;
  // -1 marks the start. The op field is the operation that leads from the previous state to this
  // one.
  struct Node {
    ColorState state;
    int cost;
    int steps;
    int previous;
    std::shared_ptr<ColorConversionOperation> op;
    bool done;
  };
  std::vector<Node> nodes;
  nodes.push_back({input, 0, 0, -1, nullptr, false});

  const auto& ops = operation_registry();

  // A shortest-path search after Dijkstra: take the cheapest open state, close it, and extend it
  // by each operation. Closed states are not reopened, which is correct only as long as no
  // operation reports a negative cost.
  for (;;) {
    // Cheapest open state; fewer steps win ties.
    int best = -1;
    for (size_t i = 0; i < nodes.size(); i++) {
      if (nodes[i].done) continue;
      if (best < 0 || nodes[i].cost < nodes[best].cost ||
          (nodes[i].cost == nodes[best].cost && nodes[i].steps < nodes[best].steps)) {
        best = static_cast<int>(i);
      }
    }
    // No open state is left, so the target cannot be reached with the registered operations and
    // these options.
    if (best < 0) return false;

    nodes[best].done = true;
    // A copy, since push_back() below may reallocate nodes and leave a reference dangling.
    const Node current = nodes[best];

    // Tested when the state is taken out, not when it is first found, because a cheaper route may
    // still turn up. If a direct step costs 10 and two steps cost 3 + 4, the target is first
    // stored with 10 and later lowered to 7.
    if (current.state == target) {
      std::vector<Step> steps;
      // Follows the links back from the target. The start node has no predecessor and yields no
      // step, and the list comes out in reverse order, hence the reversal below.
      for (int n = best; nodes[n].previous >= 0; n = nodes[n].previous) {
        steps.push_back({nodes[n].op, nodes[nodes[n].previous].state, nodes[n].state});
      }
      std::reverse(steps.begin(), steps.end());
      m_conversion_steps = std::move(steps);
      return true;
    }

    for (const auto& op : ops) {
      for (const ColorStateWithCost& next :
           op->state_after_conversion(current.state, target, options, options_ext)) {
        const int cost = current.cost + next.speed_costs;
        auto it = std::find_if(nodes.begin(), nodes.end(),
                               [&](const Node& n) { return n.state == next.color_state; });
        if (it == nodes.end()) {
          // At the limit only new states are refused; the loop goes on, as known states can still
          // get a cheaper route.
          if (nodes.size() >= kMaxSearchStates) continue;
          nodes.push_back({next.color_state, cost, current.steps + 1, best, op, false});
        } else if (!it->done && cost < it->cost) {
          // A cheaper route to an open state replaces the old one. At equal cost the route found
          // first stays, so the order of registration can decide between equally expensive
          // operations.
          it->cost = cost;
          it->steps = current.steps + 1;
          it->previous = best;
          it->op = op;
          // The found state may carry a profile with other fields than the
          // stored one; the first description is kept.
        }
      }
    }
  }
}

std::string ColorConversionPipeline::debug_dump_pipeline() const {
  std::ostringstream o;
  for (const Step& step : m_conversion_steps) {
    // Applied to a reference to a polymorphic class, typeid yields the class of the actual
    // operation, not the base class.
    const ColorConversionOperation& op = *step.operation;
    o << "> " << typeid(op).name() << " : " << state_text(step.input_state) << " -> "
      << state_text(step.output_state) << "\n";
  }
  return o.str();
}

Result<std::shared_ptr<OrviPixelImage>> ColorConversionPipeline::convert_image(
    const std::shared_ptr<OrviPixelImage>& input, const orvi_security_limits* limits) {
  std::shared_ptr<OrviPixelImage> current = input;

  for (const Step& step : m_conversion_steps) {
    // Each operation is given the states on both sides of its own step, so its target state is an
    // intermediate one unless the step is the last.
    auto out = step.operation->convert_colorspace(current, step.input_state, step.output_state,
                                                  m_options, m_options_ext, limits);
    if (!out) return out.error();
    std::shared_ptr<OrviPixelImage> next = *out;
    if (!next) return Error::InternalError;

    // Operations build a new image, so metadata and warnings are carried over here once for all of
    // them. The profile is set after the copy, so that the one of the output state takes effect.
    next->copy_metadata_from(*current);
    for (const Error& w : current->get_warnings()) next->add_warning(w);
    if (step.output_state.colorspace != orvi_colorspace_RGB && step.output_state.nclx_profile) {
      next->set_color_profile_nclx(step.output_state.nclx_profile);
    }
    // The copied metadata may still mark the image as premultiplied after a step has removed
    // alpha; the flag has no meaning then.
    if (!next->has_alpha()) next->set_premultiplied_alpha(false);
    current = std::move(next);
  }
  return current;
}

// ---------------------------------------------------------------------------
// Entry point

namespace {

// The largest depth stands for the whole image: 10-bit colour with 8-bit alpha counts as 10. An
// image without channels gives 0, which convert_colorspace() treats as not convertible.
int state_bit_depth(const OrviPixelImage& image) {
  int bpp = 0;
  for (orvi_channel c : image.get_channel_set()) {
    bpp = std::max(bpp, int{image.get_bits_per_pixel(c)});
  }
  return bpp;
}

// Comparing each channel with the one before is enough, since a row of equal neighbours is equal
// throughout. No channel or a single one is not mixed.
bool has_mixed_bit_depths(const OrviPixelImage& image) {
  int depth = -1;
  for (orvi_channel c : image.get_channel_set()) {
    int d = image.get_bits_per_pixel(c);
    if (depth >= 0 && d != depth) return true;
    depth = d;
  }
  return false;
}

}  // namespace

Result<std::shared_ptr<OrviPixelImage>> convert_colorspace(
    const std::shared_ptr<OrviPixelImage>& input, orvi_colorspace colorspace, orvi_chroma chroma,
    const std::shared_ptr<const color_profile_nclx>& target_profile, int output_bpp,
    const orvi_color_conversion_options& options,
    const orvi_color_conversion_options_ext* options_ext, const orvi_security_limits* limits) {
  if (!input) {
    return Error(orvi_error_Usage_error, orvi_suberror_Null_pointer_argument,
                 "No image to convert");
  }

  const orvi_colorspace in_cs = input->get_colorspace();
  const orvi_chroma in_chroma = input->get_chroma_format();

  ColorState in_state;
  in_state.colorspace = in_cs;
  in_state.chroma = in_chroma;
  in_state.has_alpha = input->has_alpha();
  in_state.bits_per_pixel = state_bit_depth(*input);
  in_state.nclx_profile = input->get_color_profile_nclx();
  // An image without a profile is described by a default one, which also becomes the target's when
  // the caller gives none.
  if (!in_state.nclx_profile) in_state.nclx_profile = std::make_shared<color_profile_nclx>();

  if (in_state.bits_per_pixel < 1 || in_state.bits_per_pixel > 16 ||
      in_cs == orvi_colorspace_undefined || in_chroma == orvi_chroma_undefined) {
    // An image the search cannot describe is still returned as it is when the caller asks for no
    // particular format or depth.
    if (colorspace == orvi_colorspace_undefined && chroma == orvi_chroma_undefined &&
        output_bpp == 0) {
      return input;
    }
    return unsupported("Cannot convert an image of this colorspace, chroma or bit depth");
  }

  // Target colourspace and chroma; undefined fields keep the input's.
  ColorState target;
  target.chroma = chroma;
  target.colorspace = colorspace;
  // With only the chroma given, the colourspace follows from it: interleaved formats mean RGB,
  // 4:4:4 stays RGB for RGB input, and 4:2:0 leads to YCbCr even from RGB.
  if (target.colorspace == orvi_colorspace_undefined) {
    if (chroma == orvi_chroma_undefined) {
      target.colorspace = in_cs;
    } else if (is_interleaved_chroma(chroma)) {
      target.colorspace = orvi_colorspace_RGB;
    } else if (chroma == orvi_chroma_monochrome) {
      target.colorspace = in_cs == orvi_colorspace_YCbCr ? in_cs : orvi_colorspace_monochrome;
    } else if (chroma == orvi_chroma_444 && in_cs == orvi_colorspace_RGB) {
      target.colorspace = orvi_colorspace_RGB;
    } else {
      target.colorspace = orvi_colorspace_YCbCr;
    }
  }
  if (target.chroma == orvi_chroma_undefined) {
    switch (target.colorspace) {
      case orvi_colorspace_RGB:
        // RGB input keeps its layout, planar or interleaved; input with subsampled chroma becomes
        // planar 4:4:4.
        target.chroma = (in_chroma == orvi_chroma_444 || is_interleaved_chroma(in_chroma))
                            ? in_chroma
                            : orvi_chroma_444;
        break;
      case orvi_colorspace_YCbCr:
        // The chroma format is kept only when the input is YCbCr already; RGB or monochrome input
        // becomes 4:4:4, which loses no resolution.
        target.chroma = (is_planar_chroma(in_chroma) && in_cs == orvi_colorspace_YCbCr)
                            ? in_chroma
                            : orvi_chroma_444;
        break;
      case orvi_colorspace_monochrome:
        target.chroma = orvi_chroma_monochrome;
        break;
      default:
        target.chroma = in_chroma;
        break;
    }
  }

  const bool valid_pair =
      (target.colorspace == orvi_colorspace_RGB &&
       (target.chroma == orvi_chroma_444 || is_interleaved_chroma(target.chroma))) ||
      (target.colorspace == orvi_colorspace_YCbCr && is_planar_chroma(target.chroma)) ||
      (target.colorspace == orvi_colorspace_monochrome && target.chroma == orvi_chroma_monochrome);
  if (!valid_pair) {
    // A pair outside the valid ones is accepted only if it is exactly what the input has and no
    // depth is requested.
    if (target.colorspace == in_cs && target.chroma == in_chroma && output_bpp == 0) return input;
    return unsupported("Unsupported combination of colorspace and chroma");
  }

  const orvi_color_conversion_options_ext ext =
      options_ext ? *options_ext : default_color_conversion_options_ext();

  // Planar targets keep the alpha plane, unless the caller asks for
  // composition: then the output is flattened.
  target.has_alpha =
      is_interleaved_chroma(target.chroma)
          ? is_interleaved_with_alpha(target.chroma)
          : in_state.has_alpha && ext.composition_mode == orvi_alpha_composition_mode_none;

  // These formats fix the depth at 8, so 10-bit input is reduced even when output_bpp is 0.
  if (is_rgb8_interleaved(target.chroma)) {
    if (output_bpp != 0 && output_bpp != 8) {
      return unsupported("Interleaved RGB(A) holds 8 bits per component only");
    }
    target.bits_per_pixel = 8;
  } else if (output_bpp != 0) {
    if (output_bpp < 1 || output_bpp > 16) return unsupported("Unsupported output bit depth");
    target.bits_per_pixel = output_bpp;
  } else {
    target.bits_per_pixel = in_state.bits_per_pixel;
  }

  // Without a requested profile the input's is used, so matrix and range give no reason for a
  // conversion.
  target.nclx_profile = target_profile ? target_profile : in_state.nclx_profile;

  if (in_state == target) return input;

  // Planes of different depths (5-6-5 RGB, 8-bit alpha beside 10-bit colour)
  // are brought to the target depth first, in one rounding step.
  std::shared_ptr<OrviPixelImage> source = input;
  if (has_mixed_bit_depths(*input)) {
    // change_bit_depth() is applied to planar images here, so mixed depths in an interleaved
    // layout are refused.
    if (is_interleaved_chroma(in_chroma)) return unsupported("Mixed bit depths");
    auto unified = change_bit_depth(*input, target.bits_per_pixel, limits);
    if (!unified) return unified.error();
    source = *unified;
    // The state has to follow the image, or the search would plan a second depth change. For 5-6-5
    // RGB going to 8 bits, the state moves from 6 to 8, and if depth was the only difference the
    // work ends here.
    in_state.bits_per_pixel = target.bits_per_pixel;
    if (in_state == target) return source;
  }

  ColorConversionPipeline pipeline;
  if (!pipeline.construct_pipeline(in_state, target, options, ext)) {
    return unsupported("Unsupported color conversion");
  }

  return pipeline.convert_image(source, limits);
}

}  // namespace orvi
