/*
 * Turns the layout described by a uncC box and its cmpd component list into an image with matching
 * planes, and builds the same two boxes when an image is to be written. On the reading side
 * check_header_validity comes first, because the later steps index cmpd and divide by the tile
 * counts on the strength of it; the support check then walks two tables of refusals, and
 * create_image derives the chroma and adds a plane for each component that maps to a channel. On
 * the writing side fill_cmpd_and_uncC must declare only layouts that this reading side accepts, so
 * a change to one usually needs a look at the other. No state is kept between calls: everything
 * travels in the boxes and the arguments.
 */
#include "codecs/uncompressed/unc_codec.h"
#include "core/boxes/property_boxes.h"

#include <string>

namespace orvi {

namespace {

// These values are compared with the profile field and also serve as case labels, so they must
// stay constant expressions. A further profile needs an entry in three places besides this list:
// the predicate below, the channel table in map_uncompressed_component_to_channel and the switch
// in get_orvi_chroma_uncompressed.
constexpr uint32_t kProfile_rgb3 = fourcc("rgb3");
constexpr uint32_t kProfile_rgba = fourcc("rgba");
constexpr uint32_t kProfile_abgr = fourcc("abgr");

Error unsupported_configuration(const std::string& message) {
  return Error(orvi_error_Unsupported_feature, orvi_suberror_Unsupported_codec_configuration,
               message);
}

Error invalid_parameter(const std::string& message) {
  return Error(orvi_error_Invalid_input, orvi_suberror_Invalid_parameter_value, message);
}

// Tells create_image which planes take the subsampled size; alpha and the colour channels keep the
// full one.
bool is_chroma_component_channel(orvi_channel channel) {
  return channel == orvi_channel_Cb || channel == orvi_channel_Cr;
}

}  // namespace

bool isKnownUncompressedFrameConfigurationBoxProfile(const std::shared_ptr<const Box_uncC>& uncC) {
  // The version is tested before the profile, so a profile value in a box of another version
  // counts for nothing. A null box is simply not a known profile.
  if (!uncC || uncC->get_version() != 1) return false;
  uint32_t profile = uncC->get_profile();
  return profile == kProfile_rgb3 || profile == kProfile_rgba || profile == kProfile_abgr;
}

// ---------------------------------------------------------------------------
// Component to channel

bool map_uncompressed_component_to_channel(const std::shared_ptr<const Box_cmpd>& cmpd,
                                           const std::shared_ptr<const Box_uncC>& uncC,
                                           Box_uncC::Component component, orvi_channel* channel) {
  // A version-1 box is looked up by profile first. If the profile is not in the table, or the
  // index lies beyond its channels, control falls through to the cmpd lookup below instead of
  // failing here.
  if (uncC && uncC->get_version() == 1) {
    struct ProfileChannels {
      uint32_t profile;
      int count;
      orvi_channel channels[4];
    };
    // The position in each row is the component index: under 'abgr' index 0 is alpha and index 3
    // is red. The fourth entry of 'rgb3' only fills the array; its count of 3 keeps it from being
    // read.
    static const ProfileChannels kProfiles[] = {
        {kProfile_rgb3, 3, {orvi_channel_R, orvi_channel_G, orvi_channel_B, orvi_channel_Y}},
        {kProfile_rgba, 4, {orvi_channel_R, orvi_channel_G, orvi_channel_B, orvi_channel_Alpha}},
        {kProfile_abgr, 4, {orvi_channel_Alpha, orvi_channel_B, orvi_channel_G, orvi_channel_R}},
    };
    for (const auto& p : kProfiles) {
      // The count bounds the array access. Index 3 under 'rgba' yields alpha, while index 3 under
      // 'rgb3' fails this test and goes on to cmpd.
      if (p.profile == uncC->get_profile() && component.component_index < p.count) {
        *channel = p.channels[component.component_index];
        return true;
      }
    }
  }

  // This function makes its own null and range test, since a version-1 box may come without cmpd
  // and its indices are then not checked by check_header_validity.
  if (!cmpd || component.component_index >= cmpd->get_components().size()) return false;

  // Several types may share one channel: monochrome, Y and filter array all become Y. An item that
  // holds two of them gets as far as create_image, which refuses the second plane.
  switch (cmpd->get_components()[component.component_index].component_type) {
    case orvi_uncompressed_component_type_monochrome:
    case orvi_uncompressed_component_type_Y:
    case orvi_uncompressed_component_type_filter_array:
      *channel = orvi_channel_Y;
      return true;
    case orvi_uncompressed_component_type_Cb:
      *channel = orvi_channel_Cb;
      return true;
    case orvi_uncompressed_component_type_Cr:
      *channel = orvi_channel_Cr;
      return true;
    case orvi_uncompressed_component_type_red:
      *channel = orvi_channel_R;
      return true;
    case orvi_uncompressed_component_type_green:
      *channel = orvi_channel_G;
      return true;
    case orvi_uncompressed_component_type_blue:
      *channel = orvi_channel_B;
      return true;
    case orvi_uncompressed_component_type_alpha:
      *channel = orvi_channel_Alpha;
      return true;
    // The caller is meant to skip such a component, not to fail: create_image goes on to the next
    // one and adds no plane.
    default:
      return false;
  }
}

// ---------------------------------------------------------------------------
// Codec properties and header validity

void UncompressedImageCodec::unci_properties::fill_from_image_item(
    const std::shared_ptr<const ImageItem>& image) {
  // Nothing is judged here, so a box that the item lacks shows up later: check_header_validity
  // reports a missing uncC or ispe, and a missing cmpd unless uncC is version 1. The image pointer
  // itself is dereferenced at once and must not be null.
  ispe = image->get_property<Box_ispe>();
  cmpd = image->get_property<Box_cmpd>();
  uncC = image->get_property<Box_uncC>();
  cmpC = image->get_property<Box_cmpC>();
  icef = image->get_property<Box_icef>();
}

// Checks run from presence to indices to tile grid, each relying on the ones before it. The
// optional has three states: empty skips the grid checks, engaged with null is an error, and
// engaged with a box runs them all.
Error UncompressedImageCodec::check_header_validity(
    std::optional<const std::shared_ptr<const Box_ispe>> ispe,
    const std::shared_ptr<const Box_cmpd>& cmpd, const std::shared_ptr<const Box_uncC>& uncC) {
  if (!uncC) return unsupported_configuration("Missing required uncC box for uncompressed codec");

  // Indices can only be checked against a cmpd box. When there is one they are checked for each
  // uncC version, so with three cmpd components an index of 3 is refused even if a profile would
  // have named the channel.
  if (cmpd) {
    for (const auto& component : uncC->get_components()) {
      if (component.component_index >= cmpd->get_components().size()) {
        return Error(orvi_error_Invalid_input, orvi_suberror_Unspecified,
                     "Invalid component index in uncC box");
      }
    }
  } else if (uncC->get_version() != 1) {
    return unsupported_configuration(
        "Missing required cmpd or uncC version 1 box for uncompressed codec");
  }

  // Callers that have no image size to offer, such as the chroma derivation, stop here with the
  // box checks done.
  if (!ispe) return Error::Ok;

  if (!*ispe) return unsupported_configuration("Missing required ispe box for uncompressed codec");

  const uint32_t width = (*ispe)->get_width();
  const uint32_t height = (*ispe)->get_height();
  const uint32_t num_tile_cols = uncC->get_number_of_tile_columns();
  const uint32_t num_tile_rows = uncC->get_number_of_tile_rows();

  // Only a box built in memory can hold a count of 0; the divisions below
  // and the tile decoders need at least 1.
  if (num_tile_cols == 0 || num_tile_rows == 0) {
    return invalid_parameter("uncC box has 0 tile columns or 0 tile rows");
  }

  // This must stay apart from the remainder test below, which a width or height of 0 would pass, 0
  // % 4 being 0. As both counts are at least 1 by now, a zero dimension fails here, and the tile
  // size computed later cannot become 0.
  if (height < num_tile_rows || width < num_tile_cols) {
    return Error(orvi_error_Invalid_input, orvi_suberror_Unspecified,
                 "More tiles than pixels in uncC box");
  }

  // The grid stores counts, not a tile size, so the division has to come out even. A width of 100
  // in 4 columns gives tiles of 25, while 100 in 3 columns leaves 1 over and is refused.
  if (height % num_tile_rows != 0 || width % num_tile_cols != 0) {
    return Error(orvi_error_Invalid_input, orvi_suberror_Unspecified,
                 "Invalid tile size (image size not a multiple of the tile size)");
  }

  // Chroma tiles of an odd-sized tile, rounded up, would together be larger
  // than the chroma plane of the whole image.
  const uint32_t tile_width = width / num_tile_cols;
  const uint32_t tile_height = height / num_tile_rows;
  const uint8_t sampling = uncC->get_sampling_type();
  if (num_tile_cols > 1 && tile_width % 2 != 0 &&
      unci_chroma_width(sampling, tile_width) != tile_width) {
    return unsupported_configuration(
        "Subsampled chroma with several tile columns requires an even tile width (tile width " +
        std::to_string(tile_width) + ")");
  }
  if (num_tile_rows > 1 && tile_height % 2 != 0 &&
      unci_chroma_height(sampling, tile_height) != tile_height) {
    return unsupported_configuration(
        "Subsampled chroma with several tile rows requires an even tile height (tile height " +
        std::to_string(tile_height) + ")");
  }

  return Error::Ok;
}

// ---------------------------------------------------------------------------
// Support check

namespace {

// A refusal of one uncC component; `type` is its cmpd component type.
struct ComponentRefusal {
  bool (*applies)(const Box_uncC::Component& c, uint16_t type);
  orvi_error_code code;
  orvi_suberror_code subcode;
  std::string (*message)(const Box_uncC::Component& c, uint16_t type);
};

// A refusal of the uncC layout as a whole.
struct LayoutRefusal {
  bool (*applies)(const Box_uncC& u);
  orvi_error_code code;
  orvi_suberror_code subcode;
  std::string (*message)(const Box_uncC& u);
};

// Short names for the two pairs used in the tables: kUnsupported with kConfiguration for layouts
// the decoders do not handle, kInvalid with kParameter for values that contradict each other.
constexpr orvi_error_code kUnsupported = orvi_error_Unsupported_feature;
constexpr orvi_suberror_code kConfiguration = orvi_suberror_Unsupported_codec_configuration;
constexpr orvi_error_code kInvalid = orvi_error_Invalid_input;
constexpr orvi_suberror_code kParameter = orvi_suberror_Invalid_parameter_value;

std::string num(uint64_t v) { return std::to_string(v); }

// Compares the raw field with one enumerator, so a value outside the enumeration matches no mode
// and is left to the range rows of the layout table.
bool is_interleave(const Box_uncC& u, orvi_uncompressed_interleave_mode mode) {
  return u.get_interleave_type() == mode;
}

bool is_sampling(const Box_uncC& u, orvi_uncompressed_sampling_mode mode) {
  return u.get_sampling_type() == mode;
}

// These are the two modes that can get through the layout table with subsampled chroma; the other
// modes are refused there for 4:2:2 and 4:2:0.
bool is_component_or_mixed(const Box_uncC& u) {
  return is_interleave(u, orvi_uncompressed_interleave_mode_component) ||
         is_interleave(u, orvi_uncompressed_interleave_mode_mixed);
}

// Pixel, row and tile-component interleave store every component at the
// full tile resolution.
bool is_pixel_row_or_tile_component(const Box_uncC& u) {
  return is_interleave(u, orvi_uncompressed_interleave_mode_pixel) ||
         is_interleave(u, orvi_uncompressed_interleave_mode_row) ||
         is_interleave(u, orvi_uncompressed_interleave_mode_tile_component);
}

// Checked for each component in turn, all rows for one before the next.
const ComponentRefusal kComponentRefusals[] = {
    {[](const Box_uncC::Component&, uint16_t type) {
       // Types up to alpha pass as one range, so this row depends on the order of the enumeration.
       // Padded components pass although they have no channel: they take up room in the data, and
       // create_image gives them no plane.
       return !(type <= orvi_uncompressed_component_type_alpha ||
                type == orvi_uncompressed_component_type_filter_array ||
                type == orvi_uncompressed_component_type_padded);
     },
     kUnsupported, kConfiguration,
     [](const Box_uncC::Component&, uint16_t type) {
       return "Uncompressed image with component_type " + num(type) + " is not implemented yet";
     }},
    {[](const Box_uncC::Component& c, uint16_t) { return c.component_bit_depth > 16; },
     kUnsupported, kConfiguration,
     [](const Box_uncC::Component& c, uint16_t) {
       return "Uncompressed image with component_bit_depth " + num(c.component_bit_depth) +
              " is not implemented yet";
     }},
    {[](const Box_uncC::Component& c, uint16_t) {
       return c.component_format != orvi_uncompressed_component_format_unsigned;
     },
     kUnsupported, kConfiguration,
     [](const Box_uncC::Component& c, uint16_t) {
       return "Uncompressed image with component_format " + num(c.component_format) +
              " is not implemented yet";
     }},
    {[](const Box_uncC::Component& c, uint16_t) { return c.component_align_size > 2; },
     kUnsupported, kConfiguration,
     [](const Box_uncC::Component& c, uint16_t) {
       return "Uncompressed image with component_align_size " + num(c.component_align_size) +
              " is not implemented yet";
     }},
    // An alignment container narrower than the sample leaves no room for it.
    {[](const Box_uncC::Component& c, uint16_t) {
       // A size of 0 means that no container is declared and has to be exempt, since 0 * 8 is less
       // than any real depth. With a size of 1, a depth of 8 fits and a depth of 10 is refused (8
       // < 10); a size of 2 holds up to 16.
       return c.component_align_size != 0 && c.component_align_size * 8 < c.component_bit_depth;
     },
     kInvalid, kParameter,
     [](const Box_uncC::Component& c, uint16_t) {
       return "Uncompressed image with component_align_size " + num(c.component_align_size) +
              " cannot hold component_bit_depth " + num(c.component_bit_depth);
     }},
};

// The rows are tried from top to bottom and the first that applies gives the error, so their order
// decides which message a box with several problems gets. Some rows also count on earlier ones
// having removed a case.
const LayoutRefusal kLayoutRefusals[] = {
    {[](const Box_uncC& u) { return u.get_sampling_type() > orvi_uncompressed_sampling_mode_420; },
     kUnsupported, kConfiguration,
     [](const Box_uncC& u) {
       return "Uncompressed sampling_type of " + num(u.get_sampling_type()) +
              " is not implemented yet";
     }},
    {[](const Box_uncC& u) {
       // An undeclared alignment of 0 leaves no remainder and passes; 2 passes and 3 is refused.
       return is_interleave(u, orvi_uncompressed_interleave_mode_component) &&
              is_sampling(u, orvi_uncompressed_sampling_mode_422) &&
              u.get_row_align_size() % 2 != 0;
     },
     kInvalid, kParameter,
     [](const Box_uncC&) -> std::string {
       return "YCbCr 4:2:2 subsampling with component interleave requires row_align_size to be a "
              "multiple of 2 (ISO/IEC 23001-17 5.2.1.5.3).";
     }},
    {[](const Box_uncC& u) {
       return is_component_or_mixed(u) && is_sampling(u, orvi_uncompressed_sampling_mode_422) &&
              u.get_tile_align_size() % 2 != 0;
     },
     kInvalid, kParameter,
     [](const Box_uncC&) -> std::string {
       return "YCbCr 4:2:2 subsampling requires tile_align_size to be a multiple of 2 (ISO/IEC "
              "23001-17 5.2.1.5.3).";
     }},
    {[](const Box_uncC& u) {
       return is_component_or_mixed(u) && is_sampling(u, orvi_uncompressed_sampling_mode_422) &&
              u.get_tile_align_size() % 4 != 0;
     },
     kInvalid, kParameter,
     [](const Box_uncC&) -> std::string {
       return "YCbCr 4:2:2 subsampling requires tile_align_size to be a multiple of 4 (ISO/IEC "
              "23001-17 5.2.1.5.3).";
     }},
    {[](const Box_uncC& u) {
       return is_pixel_row_or_tile_component(u) &&
              is_sampling(u, orvi_uncompressed_sampling_mode_422);
     },
     kInvalid, kParameter,
     [](const Box_uncC&) -> std::string {
       return "YCbCr 4:2:2 subsampling is only valid with component, mixed or multi-Y interleave "
              "mode (ISO/IEC 23001-17 5.2.1.5.3).";
     }},
    // The pixel, row and tile-component decoders cannot place subsampled
    // chroma.
    {[](const Box_uncC& u) {
       return is_pixel_row_or_tile_component(u) &&
              is_sampling(u, orvi_uncompressed_sampling_mode_420);
     },
     kUnsupported, kConfiguration,
     [](const Box_uncC& u) {
       return "Uncompressed YCbCr 4:2:0 subsampling with interleave_type " +
              num(u.get_interleave_type()) + " is not implemented yet";
     }},
    {[](const Box_uncC& u) {
       // Mixed interleave exists for chroma stored at a lower resolution than luma, so it makes no
       // sense when all components have the same size. With the rows above, this leaves mixed to
       // 4:2:2 and 4:2:0 only.
       return is_interleave(u, orvi_uncompressed_interleave_mode_mixed) &&
              is_sampling(u, orvi_uncompressed_sampling_mode_no_subsampling);
     },
     kInvalid, kParameter,
     [](const Box_uncC&) -> std::string {
       return "Interleave interleave mode is not valid with subsampling mode (ISO/IEC 23001-17 "
              "5.2.1.6.4).";
     }},
    {[](const Box_uncC& u) {
       // An open-ended comparison: it takes multi-Y together with each higher value, known or not.
       // The modes below it have decoders, so a newly supported mode needs this bound changed.
       return u.get_interleave_type() >= orvi_uncompressed_interleave_mode_multi_y;
     },
     kUnsupported, kConfiguration,
     [](const Box_uncC& u) {
       return "Uncompressed interleave_type of " + num(u.get_interleave_type()) +
              " is not implemented yet";
     }},
    {[](const Box_uncC& u) { return u.get_block_size() != 0; }, kUnsupported, kConfiguration,
     [](const Box_uncC& u) {
       return "Uncompressed block_size of " + num(u.get_block_size()) + " is not implemented yet";
     }},
    {[](const Box_uncC& u) {
       // The flag alone is no reason to refuse. Depths of 8, 8, 8 are let through, while 8, 8, 10
       // or 5, 6, 5 are refused, since one component that is not exactly 8 bits deep is enough.
       if (!u.is_components_little_endian()) return false;
       for (const auto& c : u.get_components()) {
         if (c.component_bit_depth != 8) return true;
       }
       return false;
     },
     kUnsupported, kConfiguration,
     [](const Box_uncC&) -> std::string {
       return "Uncompressed components_little_endian == 1 is not implemented yet";
     }},
    {[](const Box_uncC& u) { return u.is_block_pad_lsb(); }, kUnsupported, kConfiguration,
     [](const Box_uncC&) -> std::string {
       return "Uncompressed block_pad_lsb == 1 is not implemented yet";
     }},
    {[](const Box_uncC& u) { return u.is_block_little_endian(); }, kUnsupported, kConfiguration,
     [](const Box_uncC&) -> std::string {
       return "Uncompressed block_little_endian == 1 is not implemented yet";
     }},
    {[](const Box_uncC& u) { return u.is_block_reversed(); }, kUnsupported, kConfiguration,
     [](const Box_uncC&) -> std::string {
       return "Uncompressed block_reversed == 1 is not implemented yet";
     }},
    {[](const Box_uncC& u) {
       // The message also names mode 5, but the multi-Y row above has already refused that one, so
       // pixel interleave is the only mode left in which a size other than 0 passes.
       return u.get_pixel_size() != 0 && !is_interleave(u, orvi_uncompressed_interleave_mode_pixel);
     },
     kInvalid, kParameter,
     [](const Box_uncC& u) {
       return "Uncompressed pixel_size of " + num(u.get_pixel_size()) +
              " is only valid with interleave_type 1 or 5 (ISO/IEC 23001-17 5.2.1.7)";
     }},
};

}  // namespace

// Components are judged before the layout, so a component the decoders cannot read is reported
// even when the layout is refused as well. Success means that no row of either table applied, or
// that the profile was known.
Error uncompressed_image_type_is_supported(const std::shared_ptr<const Box_uncC>& uncC,
                                           const std::shared_ptr<const Box_cmpd>& cmpd) {
  if (!uncC) return unsupported_configuration("Missing required uncC box for uncompressed codec");

  // A known version-1 profile is accepted before cmpd is looked at, which lets such an item come
  // without that box. A version-1 box with another profile goes on and needs cmpd like the rest.
  if (isKnownUncompressedFrameConfigurationBoxProfile(uncC)) return Error::Ok;

  if (!cmpd) {
    return unsupported_configuration(
        "Missing required cmpd box (no match in uncC box) for uncompressed codec");
  }

  const auto& cmpd_components = cmpd->get_components();
  // The type comes from cmpd and the rest from uncC, so the index is tested again right before it
  // is used. Inside the loop the first component with a refusal ends the check.
  for (const auto& component : uncC->get_components()) {
    if (component.component_index >= cmpd_components.size()) {
      return Error(orvi_error_Invalid_input, orvi_suberror_Unspecified,
                   "Invalid component index in uncC box");
    }
    uint16_t type = cmpd_components[component.component_index].component_type;
    for (const auto& refusal : kComponentRefusals) {
      if (refusal.applies(component, type)) {
        return Error(refusal.code, refusal.subcode, refusal.message(component, type));
      }
    }
  }

  // Reached only when each component passed, so these rows need not deal with unknown types or
  // formats.
  for (const auto& refusal : kLayoutRefusals) {
    if (refusal.applies(*uncC)) return Error(refusal.code, refusal.subcode, refusal.message(*uncC));
  }

  return Error::Ok;
}

// ---------------------------------------------------------------------------
// Chroma derivation and output image

Error UncompressedImageCodec::get_orvi_chroma_uncompressed(
    const std::shared_ptr<const Box_uncC>& uncC, const std::shared_ptr<const Box_cmpd>& cmpd,
    orvi_chroma* out_chroma, orvi_colorspace* out_colourspace, bool* out_has_alpha) {
  bool local_has_alpha;
  bool* has_alpha = out_has_alpha ? out_has_alpha : &local_has_alpha;

  *out_chroma = orvi_chroma_undefined;
  *out_colourspace = orvi_colorspace_undefined;
  *has_alpha = false;

  // No image size is known here, hence the empty optional. The check is what makes the unguarded
  // cmpd access below valid: past it, a box that is not version 1 has a cmpd and all its indices
  // are in range.
  if (Error err = check_header_validity(std::nullopt, cmpd, uncC)) return err;

  if (uncC->get_version() == 1) {
    switch (uncC->get_profile()) {
      case kProfile_rgb3:
        *out_chroma = orvi_chroma_444;
        *out_colourspace = orvi_colorspace_RGB;
        *has_alpha = false;
        return Error::Ok;
      case kProfile_rgba:
      case kProfile_abgr:
        *out_chroma = orvi_chroma_444;
        *out_colourspace = orvi_colorspace_RGB;
        *has_alpha = true;
        return Error::Ok;
      // Both outcomes of the switch return, so a version-1 box never reaches the component set. An
      // unlisted profile is an error here even if cmpd could name its channels, and create_image
      // fails with it.
      default:
        return Error(orvi_error_Unsupported_feature, orvi_suberror_Unsupported_profile,
                     "unci image has unsupported profile");
    }
  }

  // Bit t stands for component type t.
  uint16_t component_set = 0;
  // Order and repetition are lost on purpose: blue, green, red gives the same set as red, green,
  // blue, and a second red changes nothing. Repeated channels are therefore caught by
  // create_image, not here.
  for (const auto& component : uncC->get_components()) {
    uint16_t type = cmpd->get_components()[component.component_index].component_type;
    // The bound has to be tested before the shift, as a large type would push the bit out of the
    // 16-bit set and the component would vanish without an error.
    if (type > orvi_uncompressed_component_type_max_valid) {
      return Error(orvi_error_Unsupported_feature, orvi_suberror_Invalid_parameter_value,
                   "a component_type > " +
                       std::to_string(orvi_uncompressed_component_type_max_valid) +
                       " is not supported");
    }
    // Padded components carry nothing; the key type has no bit in the set.
    if (type == orvi_uncompressed_component_type_padded ||
        type == orvi_uncompressed_component_type_key_black) {
      continue;
    }
    component_set = static_cast<uint16_t>(component_set | (1u << type));
  }

  constexpr uint16_t alpha_bit = 1u << orvi_uncompressed_component_type_alpha;
  *has_alpha = (component_set & alpha_bit) != 0;
  // Alpha is taken out so that one comparison serves images with and without it: red, green, blue
  // and alpha reduces to the same set as red, green, blue. Any other extra component stays in and
  // prevents the match.
  const uint16_t without_alpha = component_set & ~alpha_bit;

  constexpr auto bit = [](orvi_uncompressed_component_type t) { return uint16_t(1u << t); };

  if (without_alpha ==
      (bit(orvi_uncompressed_component_type_red) | bit(orvi_uncompressed_component_type_green) |
       bit(orvi_uncompressed_component_type_blue))) {
    *out_colourspace = orvi_colorspace_RGB;
    *out_chroma = orvi_chroma_444;
  } else if (component_set ==
             (bit(orvi_uncompressed_component_type_Y) | bit(orvi_uncompressed_component_type_Cb) |
              bit(orvi_uncompressed_component_type_Cr))) {
    *out_colourspace = orvi_colorspace_YCbCr;
    // An unlisted sampling type leaves the chroma undefined and so ends in the error after the
    // chain. The YCbCr branch compares the full set, alpha included, and so do filter arrays
    // further down; only RGB and monochrome may have alpha beside them.
    switch (uncC->get_sampling_type()) {
      case orvi_uncompressed_sampling_mode_no_subsampling:
        *out_chroma = orvi_chroma_444;
        break;
      case orvi_uncompressed_sampling_mode_422:
        *out_chroma = orvi_chroma_422;
        break;
      case orvi_uncompressed_sampling_mode_420:
        *out_chroma = orvi_chroma_420;
        break;
      default:
        break;
    }
  } else if (without_alpha == bit(orvi_uncompressed_component_type_monochrome) ||
             component_set == bit(orvi_uncompressed_component_type_filter_array)) {
    *out_colourspace = orvi_colorspace_monochrome;
    *out_chroma = orvi_chroma_monochrome;
  }

  // The chroma alone shows whether a combination matched, because each successful branch sets it.
  // A set of just red and green, or of Y without Cb and Cr, ends here.
  if (*out_chroma == orvi_chroma_undefined) {
    return unsupported_configuration("Could not determine chroma");
  }

  return Error::Ok;
}

// The chroma is settled before the first plane is added, so an unusable component mix costs no
// plane memory. On an error the half-built image is dropped with its last reference and the caller
// gets only the error.
Result<std::shared_ptr<OrviPixelImage>> UncompressedImageCodec::create_image(
    const std::shared_ptr<const Box_cmpd>& cmpd, const std::shared_ptr<const Box_uncC>& uncC,
    uint32_t width, uint32_t height, const orvi_security_limits* limits, PlaneContents contents) {
  auto image = std::make_shared<OrviPixelImage>();

  orvi_chroma chroma;
  orvi_colorspace colourspace;
  if (Error err = get_orvi_chroma_uncompressed(uncC, cmpd, &chroma, &colourspace, nullptr)) {
    return err;
  }

  image->create(width, height, colourspace, chroma);

  for (const auto& component : uncC->get_components()) {
    orvi_channel channel;
    // Components without a channel, such as padding, are passed over and leave no trace in the
    // image.
    if (!map_uncompressed_component_to_channel(cmpd, uncC, component, &channel)) continue;

    // The component set of the chroma derivation hides duplicates, so this is where two reds, or Y
    // beside a filter array, are stopped. Without it a second plane would be added for a channel
    // that is already there.
    if (image->has_channel(channel)) {
      return Error(orvi_error_Unsupported_feature, orvi_suberror_Unspecified,
                   "Cannot generate image with several similar orvi_channels.");
    }

    uint32_t plane_width = width;
    uint32_t plane_height = height;
    // Only Cb and Cr shrink. Under 4:2:0 an image of 7 x 5 keeps a Y plane of 7 x 5 and gets
    // chroma planes of 4 x 3; under 4:2:2 they are 4 x 5.
    if (is_chroma_component_channel(channel)) {
      plane_width = unci_chroma_width(uncC->get_sampling_type(), width);
      plane_height = unci_chroma_height(uncC->get_sampling_type(), height);
    }

    // The limits are handed to each plane's allocation, and the depth comes from the component, so
    // the planes of one image may differ in depth.
    if (Error err = image->add_plane(channel, plane_width, plane_height,
                                     component.component_bit_depth, limits, contents)) {
      return err;
    }
  }

  return image;
}

// ---------------------------------------------------------------------------
// Header synthesis for encoding

namespace {

// A range test over the enumeration: it holds only while the interleaved RGB formats stay next to
// each other, from RGB up to RRGGBBAA_LE.
bool is_interleaved_rgb_chroma(orvi_chroma chroma) {
  return chroma >= orvi_chroma_interleaved_RGB && chroma <= orvi_chroma_interleaved_RRGGBBAA_LE;
}

// Used twice when writing, to refuse a separate alpha plane and to decide whether a fourth
// component is declared, so both must go by the same list.
bool is_interleaved_rgb_without_alpha(orvi_chroma chroma) {
  return chroma == orvi_chroma_interleaved_RGB || chroma == orvi_chroma_interleaved_RRGGBB_BE ||
         chroma == orvi_chroma_interleaved_RRGGBB_LE;
}

}  // namespace

// Works in three stages: refuse what cannot be stored, append the components, then set the layout
// fields. The boxes must come in empty, and after an error they may already hold components, so
// they should not be used then.
Error fill_cmpd_and_uncC(const std::shared_ptr<Box_cmpd>& cmpd,
                         const std::shared_ptr<Box_uncC>& uncC,
                         const std::shared_ptr<const OrviPixelImage>& image,
                         const orvi_unci_image_parameters* parameters) {
  if (!cmpd || !uncC || !image || !parameters) {
    return Error(orvi_error_Usage_error, orvi_suberror_Null_pointer_argument,
                 "Missing box, image or parameters for the unci header");
  }

  // Guards the two divisions that follow.
  if (parameters->tile_width == 0 || parameters->tile_height == 0) {
    return invalid_parameter("unci tile width and height must not be 0");
  }

  const uint32_t num_tile_cols = parameters->image_width / parameters->tile_width;
  const uint32_t num_tile_rows = parameters->image_height / parameters->tile_height;
  // The integer division gives 0 when the image is smaller than one tile: 100 / 128 is 0. A count
  // of 0 would be refused again when the box is read.
  if (num_tile_cols == 0 || num_tile_rows == 0) {
    return invalid_parameter("unci image must not be smaller than its tile size");
  }

  const orvi_colorspace colourspace = image->get_colorspace();
  const orvi_chroma chroma = image->get_chroma_format();
  const bool has_alpha_plane = image->has_channel(orvi_channel_Alpha);

  switch (colourspace) {
    case orvi_colorspace_YCbCr:
      // All three planes are needed because the depth of each is read further down, and because a
      // reader recognises YCbCr only by the complete set.
      if (!image->has_channel(orvi_channel_Y) || !image->has_channel(orvi_channel_Cb) ||
          !image->has_channel(orvi_channel_Cr)) {
        return unsupported_configuration("Invalid colourspace / channel combination - YCbCr");
      }
      // A reader derives no chroma for Y, Cb, Cr and alpha.
      if (has_alpha_plane) {
        return unsupported_configuration(
            "Alpha channel of a YCbCr image cannot be stored in a unci image");
      }
      break;
    case orvi_colorspace_RGB:
      // RGB comes either as separate planes (4:4:4) or as one interleaved plane; the component
      // branches below handle exactly these two forms.
      if (chroma != orvi_chroma_444 && !is_interleaved_rgb_chroma(chroma)) {
        return unsupported_configuration("Unsupported colourspace / chroma combination - RGB");
      }
      // The interleaved plane is stored alone.
      if (is_interleaved_rgb_without_alpha(chroma) && has_alpha_plane) {
        return unsupported_configuration(
            "Alpha plane beside an interleaved RGB plane cannot be stored in a unci image");
      }
      break;
    // An alpha plane is no obstacle here: the reader leaves alpha out before it compares the set
    // with monochrome, so the pair can be read back.
    case orvi_colorspace_monochrome:
      break;
    default:
      return unsupported_configuration("Unsupported colourspace");
  }

  // Subsampled chroma tiles must cover their plane exactly (see the rounding
  // rule in the header).
  if (colourspace == orvi_colorspace_YCbCr) {
    // With two columns of 5 the luma is 10 wide and its chroma plane 5, but each tile would bring
    // (5 + 1) / 2 = 3 chroma samples, 6 in all. A single column has no neighbour to collide with,
    // so an odd width is fine there.
    if (num_tile_cols > 1 && chroma_h_subsampling(chroma) == 2 && parameters->tile_width % 2 != 0) {
      return unsupported_configuration(
          "Subsampled chroma with several tile columns requires an even tile width (tile width " +
          std::to_string(parameters->tile_width) + ")");
    }
    if (num_tile_rows > 1 && chroma_v_subsampling(chroma) == 2 &&
        parameters->tile_height % 2 != 0) {
      return unsupported_configuration(
          "Subsampled chroma with several tile rows requires an even tile height (tile height " +
          std::to_string(parameters->tile_height) + ")");
    }
  }

  // Appends one entry to each box in step. The index given must equal the position the entry gets
  // in cmpd, which is why the calls below count up from 0 and why a cmpd that already had entries
  // would make them point at the wrong types.
  auto add = [&](orvi_uncompressed_component_type type, uint16_t index, uint8_t depth,
                 uint8_t align) {
    cmpd->add_component(Box_cmpd::Component{static_cast<uint16_t>(type), {}});
    Box_uncC::Component component;
    component.component_index = index;
    component.component_bit_depth = depth;
    component.component_format = orvi_uncompressed_component_format_unsigned;
    component.component_align_size = align;
    uncC->add_component(component);
  };

  uint8_t sampling = orvi_uncompressed_sampling_mode_no_subsampling;
  uint8_t interleave = orvi_uncompressed_interleave_mode_component;

  if (colourspace == orvi_colorspace_YCbCr) {
    // Plane depths are read one by one, so luma and chroma may differ. The last argument of 0
    // declares no alignment container, as for all planar layouts here.
    add(orvi_uncompressed_component_type_Y, 0, image->get_bits_per_pixel(orvi_channel_Y), 0);
    add(orvi_uncompressed_component_type_Cb, 1, image->get_bits_per_pixel(orvi_channel_Cb), 0);
    add(orvi_uncompressed_component_type_Cr, 2, image->get_bits_per_pixel(orvi_channel_Cr), 0);
    // 4:4:4 keeps the default set above. The sampling type must follow the chroma, because a
    // reader computes the size of the Cb and Cr planes from it.
    if (chroma == orvi_chroma_422) sampling = orvi_uncompressed_sampling_mode_422;
    if (chroma == orvi_chroma_420) sampling = orvi_uncompressed_sampling_mode_420;
  } else if (colourspace == orvi_colorspace_RGB && chroma == orvi_chroma_444) {
    add(orvi_uncompressed_component_type_red, 0, image->get_bits_per_pixel(orvi_channel_R), 0);
    add(orvi_uncompressed_component_type_green, 1, image->get_bits_per_pixel(orvi_channel_G), 0);
    add(orvi_uncompressed_component_type_blue, 2, image->get_bits_per_pixel(orvi_channel_B), 0);
    if (has_alpha_plane) {
      add(orvi_uncompressed_component_type_alpha, 3, image->get_bits_per_pixel(orvi_channel_Alpha),
          0);
    }
  } else if (colourspace == orvi_colorspace_RGB) {
    // One depth stands for all components, since they share a plane.
    const uint8_t depth = image->get_bits_per_pixel(orvi_channel_interleaved);
    // The RRGGBB(AA) planes hold every component in two bytes, whatever its
    // depth: the stored slots are as wide.
    const bool two_byte_components =
        chroma != orvi_chroma_interleaved_RGB && chroma != orvi_chroma_interleaved_RGBA;
    // The container follows the bytes a sample takes in memory. RGB of depth 8 needs none (0),
    // depth 5 gets 1 byte and depth 10 gets 2; RRGGBB gets 2 for each depth, even 8.
    const uint8_t align = two_byte_components ? 2 : (depth == 8 ? 0 : (depth < 8 ? 1 : 2));
    add(orvi_uncompressed_component_type_red, 0, depth, align);
    add(orvi_uncompressed_component_type_green, 1, depth, align);
    add(orvi_uncompressed_component_type_blue, 2, depth, align);
    // The fourth component is declared from the chroma format, not from the image's channels, as
    // the alpha samples sit inside the interleaved plane.
    if (!is_interleaved_rgb_without_alpha(chroma)) {
      add(orvi_uncompressed_component_type_alpha, 3, depth, align);
    }
    // The samples of a pixel already lie side by side in the plane, so this layout keeps their
    // order, while the planar branches stay with component interleave.
    interleave = orvi_uncompressed_interleave_mode_pixel;
  } else {
    add(orvi_uncompressed_component_type_monochrome, 0, image->get_bits_per_pixel(orvi_channel_Y),
        0);
    if (has_alpha_plane) {
      add(orvi_uncompressed_component_type_alpha, 1, image->get_bits_per_pixel(orvi_channel_Alpha),
          0);
    }
  }

  // Each layout field is set outright, so nothing depends on what the box held before. The zeros
  // and false flags that follow are the values the layout table lets through.
  uncC->set_sampling_type(sampling);
  uncC->set_interleave_type(interleave);
  uncC->set_block_size(0);
  // Big-endian always: little-endian components deeper than 8 bits cannot be
  // read back; the writer swaps the bytes of the _LE chromas.
  uncC->set_components_little_endian(false);
  uncC->set_block_pad_lsb(false);
  uncC->set_block_little_endian(false);
  uncC->set_block_reversed(false);
  uncC->set_pad_unknown(false);
  uncC->set_pixel_size(0);
  // Zero alignments leave no remainder and so meet the 4:2:2 alignment rows of the support check.
  uncC->set_row_align_size(0);
  uncC->set_tile_align_size(0);
  uncC->set_number_of_tile_columns(num_tile_cols);
  uncC->set_number_of_tile_rows(num_tile_rows);

  if (colourspace == orvi_colorspace_YCbCr && chroma != orvi_chroma_444 &&
      chroma != orvi_chroma_422 && chroma != orvi_chroma_420) {
    return unsupported_configuration("Unsupported YCbCr sub-sampling type");
  }

  return Error::Ok;
}

}  // namespace orvi
