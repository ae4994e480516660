#include "core/context.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "core/alpha_split.h"
#include "core/api_structs.h"
#include "core/boxes/box_rref.h"
#include "core/boxes/entity_group_boxes.h"
#include "core/boxes/layer_boxes.h"
#include "core/boxes/property_boxes.h"
#include "core/boxes/transform_boxes.h"
#include "core/checked_math.h"
#include "core/color-conversion/colorconversion.h"
#include "core/file_brands.h"
#include "core/security_limits.h"

namespace orvi {

namespace {

const char kAuxTypeAlphaHevc[] = "urn:mpeg:hevc:2015:auxid:1";
const char kAuxTypeAlpha[] = "urn:mpeg:mpegB:cicp:systems:auxiliary:alpha";
const char kAuxTypeDepthHevc[] = "urn:mpeg:hevc:2015:auxid:2";
const char kAuxTypeDepth[] = "urn:mpeg:mpegB:cicp:systems:auxiliary:depth";

bool is_alpha_aux_type(const std::string& type) {
  return type == kAuxTypeAlphaHevc || type == kAuxTypeAlpha;
}

bool is_depth_aux_type(const std::string& type) {
  return type == kAuxTypeDepthHevc || type == kAuxTypeDepth;
}

// The deepest colour component of the image (0 when it has none).
int max_component_depth(const OrviPixelImage& img) {
  int depth = 0;
  for (orvi_channel c : img.get_channel_set()) {
    if (c == orvi_channel_Alpha) continue;
    depth = std::max(depth, static_cast<int>(img.get_bits_per_pixel(c)));
  }
  return depth;
}

// Formats whose items answer depths and chroma from their configuration
// box or codestream header.
bool is_coded_format(orvi_compression_format format) {
  switch (format) {
    case orvi_compression_HEVC:
    case orvi_compression_AVC:
    case orvi_compression_AV1:
    case orvi_compression_JPEG:
    case orvi_compression_JPEG2000:
    case orvi_compression_HTJ2K:
      return true;
    default:
      return false;
  }
}

// pixi is written where the item cannot tell its depths itself, and for AV1,
// whose files claim MIAF (which asks for pixi on every displayed image).
// HEVC, AVC, JPEG and JPEG 2000 images carry their depths in their
// configuration and get no pixi: a fresh HEVC image has exactly hvcC, ispe
// and colr.
bool writes_pixi(orvi_compression_format format) {
  return !is_coded_format(format) || format == orvi_compression_AV1;
}

// Derived items whose inputs the library combines into an image of its own.
bool is_interpreted_derivation(const std::shared_ptr<Box_infe>& infe) {
  if (!infe) return false;
  const uint32_t type = infe->get_item_type_4cc();
  return type == fourcc("grid") || type == fourcc("iovl") || type == fourcc("iden");
}

// Formats whose items are decoded by a decoder plug-in of the format.
bool decodes_through_plugin(orvi_compression_format format) {
  return format != orvi_compression_undefined && format != orvi_compression_uncompressed &&
         format != orvi_compression_mask;
}

// The item reference types that the library follows where an rref
// property requires them: 'pred', for the coded formats whose decoders
// take the referenced items' data as earlier pictures of one stream. 0
// when it follows all of them.
uint32_t unfollowed_reference_type(const Box_rref& rref, const ImageItem& item) {
  const orvi_compression_format format = item.get_compression_format();
  const bool predictable = format == orvi_compression_HEVC || format == orvi_compression_AVC ||
                           format == orvi_compression_AV1;
  for (uint32_t type : rref.reference_types) {
    if (type != fourcc("pred") || !predictable) return type;
  }
  return 0;
}

bool encoder_is_lossless(orvi_encoder* encoder) {
  int lossless = 0;
  const orvi_encoder_plugin* plugin = encoder->plugin;
  if (!plugin->get_parameter_lossless || !encoder->encoder) return false;
  orvi_error err = plugin->get_parameter_lossless(encoder->encoder, &lossless);
  return err.code == orvi_error_Ok && lossless != 0;
}

}  // namespace

Error add_orientation_properties(ImageItem& item, orvi_orientation orientation) {
  // An orientation as a rotation followed by a mirroring. The mirror's mode
  // 0 exchanges top and bottom, mode 1 left and right.
  int rotation = 0;
  bool mirror = false;
  orvi_transform_mirror_direction direction = orvi_transform_mirror_direction_horizontal;
  switch (orientation) {
    case orvi_orientation_flip_horizontally:
      mirror = true;
      break;
    case orvi_orientation_rotate_180:
      rotation = 180;
      break;
    case orvi_orientation_flip_vertically:
      mirror = true;
      direction = orvi_transform_mirror_direction_vertical;
      break;
    case orvi_orientation_rotate_90_cw_then_flip_horizontally:
      rotation = 270;
      mirror = true;
      break;
    case orvi_orientation_rotate_90_cw:
      rotation = 270;
      break;
    case orvi_orientation_rotate_90_cw_then_flip_vertically:
      rotation = 270;
      mirror = true;
      direction = orvi_transform_mirror_direction_vertical;
      break;
    case orvi_orientation_rotate_270_cw:
      rotation = 90;
      break;
    default:
      break;
  }
  if (rotation) {
    auto irot = std::make_shared<Box_irot>();
    irot->set_rotation_ccw(rotation);
    if (Error err = item.add_property(irot, true)) return err;
  }
  if (mirror) {
    auto imir = std::make_shared<Box_imir>();
    imir->set_mirror_direction(direction);
    if (Error err = item.add_property(imir, true)) return err;
  }
  return Error::Ok;
}

OrviContext::OrviContext() : m_limits(global_security_limits) { reset_to_empty_heif(); }

OrviContext::~OrviContext() { reset(); }

void OrviContext::reset() {
  // Derived images own their inputs, masters their thumbnails and auxiliary
  // images; a file can make a derived image the thumbnail or alpha of its
  // own input. The inputs never form a cycle (derived images refuse one), so
  // dropping the other links frees every item whatever the file says.
  for (auto& [id, item] : m_all_images) item->release_links();
  m_all_images.clear();
  m_top_level_images.clear();
  m_primary_image.reset();
  m_tracks.clear();
  m_sequence_timescale = 0;
  m_sequence_duration = 0;
}

void OrviContext::set_security_limits(const orvi_security_limits* limits) {
  if (!limits) return;
  // A record of version 1 ends before the fields that version 2 added; they
  // keep their defaults.
  orvi_security_limits taken = global_security_limits;
  const size_t known = limits->version >= 2
                           ? sizeof(orvi_security_limits)
                           : offsetof(orvi_security_limits, max_overlay_layer_pixels);
  std::memcpy(&taken, limits, known);
  m_limits = taken;
  m_limits.version = global_security_limits.version;
  // Sizes refused or let through under the old limits are judged anew.
  if (m_heif_file) m_heif_file->item_data_facts().forget_all();
}

void OrviContext::reset_to_empty_heif() {
  reset();
  m_heif_file = std::make_shared<OrviFile>();
  m_heif_file->set_security_limits(&m_limits);
  m_heif_file->new_empty_file();
}

Error OrviContext::read_with(const std::function<Error(OrviFile&)>& read) {
  reset();
  m_heif_file = std::make_shared<OrviFile>();
  m_heif_file->set_security_limits(&m_limits);
  Error err = read(*m_heif_file);
  if (!err) err = interpret_heif_file();
  if (err) {
    // The context is left empty; only its box dump shows what was read.
    std::vector<std::shared_ptr<Box>> read_so_far = m_heif_file->get_top_level_boxes();
    reset_to_empty_heif();
    m_heif_file->keep_boxes_of_failed_read(std::move(read_so_far));
  }
  return err;
}

Error OrviContext::read_from_file(const char* filename) {
  return read_with([&](OrviFile& file) { return file.read_from_file(filename); });
}

Error OrviContext::read_from_memory(const void* data, size_t size, bool copy) {
  return read_with([&](OrviFile& file) { return file.read_from_memory(data, size, copy); });
}

Error OrviContext::interpret_heif_file() {
  const std::shared_ptr<OrviFile>& file = m_heif_file;

  if (Error err = read_tracks()) return err;

  // --- items and their properties ---
  // One walk over the items in id order: hidden flags, the image items and
  // their properties.
  std::set<orvi_item_id> not_top_level;
  for (const auto& [id, infe] : file->get_infe_boxes()) {
    if (!infe) continue;
    if (infe->is_hidden_item()) not_top_level.insert(not_top_level.end(), id);

    auto item = ImageItemFactory::create(infe->get_item_type_4cc(), this, id);
    if (!item) continue;  // not an image (metadata, or a type without a class)

    std::vector<std::shared_ptr<Box>> properties;
    if (Error err = file->get_properties(id, properties)) return err;
    item->set_properties(std::move(properties));

    // An essential property that cannot be interpreted makes the item
    // undecodable; the rest of the file stays readable.
    static const std::vector<Box_ipma::PropertyAssociation> no_associations;
    const auto* associations = file->find_property_associations(id);
    for (const auto& assoc : associations ? *associations : no_associations) {
      if (!assoc.essential) continue;
      auto property = file->get_property_by_index(assoc.property_index);
      if (!property) continue;

      // A property that failed to parse is reported with its parse error:
      // the file is damaged, the feature is not missing.
      // (Such a property has the type code of Box_Error, checked first.)
      auto broken = property->get_short_type() == fourcc("ERR ")
                        ? std::dynamic_pointer_cast<Box_Error>(property)
                        : nullptr;
      if (broken) {
        Error parse_error = broken->get_error();
        item->set_item_error(Error(parse_error.error_code, parse_error.sub_error_code,
                                   "Item " + std::to_string(id) + ": property '" +
                                       fourcc_to_string(broken->get_broken_box_type()) +
                                       "' cannot be read: " + parse_error.message));
        break;
      }

      std::string name;
      if (std::dynamic_pointer_cast<Box_other>(property) &&
          !is_codec_configuration_box_type(property->get_short_type())) {
        name = fourcc_to_string(property->get_short_type());
      }
      // Layers are chosen by the decoder plug-ins of the coded formats
      // (when they can); other items have no layers to choose.
      if ((std::dynamic_pointer_cast<Box_a1op>(property) ||
           std::dynamic_pointer_cast<Box_lsel>(property)) &&
          !decodes_through_plugin(item->get_compression_format())) {
        name = fourcc_to_string(property->get_short_type());
      }
      if (auto rref = std::dynamic_pointer_cast<Box_rref>(property)) {
        if (uint32_t type = unfollowed_reference_type(*rref, *item)) {
          item->set_item_error(
              Error(orvi_error_Unsupported_feature, orvi_suberror_Unsupported_essential_property,
                    "Item " + std::to_string(id) + " requires item references of type '" +
                        fourcc_to_string(type) + "', which the library does not follow"));
          break;
        }
      }
      if (!name.empty()) {
        item->set_item_error(Error(orvi_error_Unsupported_feature,
                                   orvi_suberror_Unsupported_essential_property,
                                   "Item " + std::to_string(id) +
                                       " has an unsupported essential property '" + name + "'"));
        break;
      }
    }

    if (auto ispe = item->get_property<Box_ispe>()) {
      item->set_size(ispe->get_width(), ispe->get_height());
    }

    // The IDs come in increasing order.
    m_all_images.insert_or_assign(m_all_images.end(), id, item);
  }

  // --- references between images ---
  if (auto iref = file->get_iref_box()) {
    // Thumbnails and auxiliary images hang off a master image that is none
    // of these itself (a thumbnail may have an auxiliary image, its alpha),
    // so that the links between items never form a cycle.
    std::set<orvi_item_id> dependent, auxiliary;
    std::set<std::pair<orvi_item_id, orvi_item_id>> links;
    for (const auto& ref : iref->get_all_references()) {
      uint32_t type = ref.header.get_short_type();
      if (type != fourcc("thmb") && type != fourcc("auxl")) continue;
      dependent.insert(ref.from_item_ID);
      if (type == fourcc("auxl")) auxiliary.insert(ref.from_item_ID);
      for (orvi_item_id to : ref.to_item_ID) links.insert({ref.from_item_ID, to});
    }

    for (const auto& ref : iref->get_all_references()) {
      const uint32_t type = ref.header.get_short_type();

      // Images from which the library builds another image (grid tiles,
      // overlay layers, the input of an identity) are not shown on their
      // own. An item that the library does not interpret ('tmap', 'sato',
      // unknown types) hides nothing: its inputs stay images of their own.
      if (type == fourcc("dimg")) {
        if (is_interpreted_derivation(file->get_infe_box(ref.from_item_ID))) {
          for (orvi_item_id to : ref.to_item_ID) not_top_level.insert(to);
        }
        continue;
      }

      auto from = get_image(ref.from_item_ID);
      if (!from) continue;

      if (type == fourcc("prem")) {
        // The colour image refers to its alpha image: colours are
        // premultiplied with alpha.
        from->set_is_premultiplied_alpha(true);
        continue;
      }

      if (ref.to_item_ID.empty()) continue;
      auto master = get_image(ref.to_item_ID[0]);
      if (!master) continue;
      if (type == fourcc("auxl")) {
        if (auxiliary.count(master->get_id()) || links.count({master->get_id(), from->get_id()})) {
          continue;
        }
      } else if (dependent.count(master->get_id())) {
        continue;
      }
      // Each image is linked to one master only.
      if (from->is_thumbnail() || from->is_aux_image()) continue;

      if (type == fourcc("thmb")) {
        from->set_is_thumbnail();
        master->add_thumbnail(from);
        not_top_level.insert(from->get_id());
      } else if (type == fourcc("auxl")) {
        auto auxC = from->get_property<Box_auxC>();
        std::string aux_type = auxC ? auxC->get_aux_type() : std::string();
        from->set_is_aux_image(aux_type);
        master->add_aux_image(from);
        if (is_alpha_aux_type(aux_type)) {
          from->set_is_alpha_channel();
          if (!master->get_alpha_channel()) master->set_alpha_channel(from);
        } else if (is_depth_aux_type(aux_type)) {
          from->set_is_depth_channel();
          if (!master->get_depth_channel()) master->set_depth_channel(from);
        }
        not_top_level.insert(from->get_id());
      }
    }
  }

  // --- loading ---
  for (auto& [id, item] : m_all_images) {
    Error err = item->on_load_file();
    if (err && !item->get_item_error()) item->set_item_error(err);
  }

  // --- the list of top-level images ---
  // The primary image is always a top-level image.
  const orvi_item_id primary_id = choose_primary_image_ID();
  m_top_level_images.reserve(m_all_images.size());
  for (auto& [id, item] : m_all_images) {
    if (id == primary_id || !not_top_level.count(id)) m_top_level_images.push_back(item);
  }

  // --- primary image ---
  auto primary = get_image(primary_id);
  // A sequence file may hold no still image at all.
  if (!primary && m_all_images.empty() && !m_tracks.empty()) return Error::Ok;
  if (!primary) {
    return Error(orvi_error_Invalid_input, orvi_suberror_No_or_invalid_primary_item,
                 "Primary item " + std::to_string(primary_id) + " is not an image item");
  }
  primary->set_primary(true);
  m_primary_image = primary;

  return Error::Ok;
}

orvi_item_id OrviContext::choose_primary_image_ID() const {
  const orvi_item_id primary_id = m_heif_file->get_primary_image_ID();
  if (get_image(primary_id, false)) return primary_id;

  // A primary item that is no image the library can decode gives way to the
  // first alternative of its 'altr' group that is one.
  auto meta = m_heif_file->get_meta_box();
  auto groups = meta ? meta->get_child_box<Box_grpl>() : nullptr;
  if (!groups) return primary_id;
  for (const auto& group : groups->get_child_boxes<Box_EntityToGroup>()) {
    if (group->get_short_type() != fourcc("altr")) continue;
    const auto& ids = group->get_entity_ids();
    if (std::find(ids.begin(), ids.end(), primary_id) == ids.end()) continue;
    for (orvi_item_id id : ids) {
      if (get_image(id, false)) return id;
    }
  }
  return primary_id;
}

std::shared_ptr<ImageItem> OrviContext::get_image(orvi_item_id id, bool return_error_images) const {
  auto it = m_all_images.find(id);
  if (it == m_all_images.end()) return nullptr;
  if (!return_error_images && it->second->get_item_error()) return nullptr;
  return it->second;
}

void OrviContext::insert_image_item(orvi_item_id id, const std::shared_ptr<ImageItem>& item) {
  if (!item || !m_all_images.emplace(id, item).second) return;
  // A new image is a top-level image, and the first one is the primary one,
  // so that the written file always names an existing primary item.
  m_top_level_images.push_back(item);
  if (!m_primary_image) set_primary_image(item);
}

void OrviContext::remove_image_item(orvi_item_id id) {
  hide_image_item(id);
  if (m_primary_image && m_primary_image->get_id() == id) {
    m_primary_image->set_primary(false);
    m_primary_image.reset();
  }
  m_all_images.erase(id);
  m_heif_file->delete_item(id);
}

void OrviContext::hide_image_item(orvi_item_id id) {
  if (auto infe = m_heif_file->get_infe_box(id)) infe->set_hidden_item(true);
  m_top_level_images.erase(
      std::remove_if(m_top_level_images.begin(), m_top_level_images.end(),
                     [&](const std::shared_ptr<ImageItem>& item) { return item->get_id() == id; }),
      m_top_level_images.end());
}

void OrviContext::set_primary_image(const std::shared_ptr<ImageItem>& image) {
  if (!image) return;
  if (m_primary_image) m_primary_image->set_primary(false);
  image->set_primary(true);
  m_primary_image = image;
  m_heif_file->set_primary_item_id(image->get_id());
}

Error OrviContext::write(StreamWriter& writer, std::vector<Box_iloc::DataSpan>* tail) {
  for (auto& [id, item] : m_all_images) {
    if (Error err = item->check_before_write()) return err;
  }
  for (auto& [id, item] : m_all_images) item->process_before_write();

  // Brands by content: the primary image's format, mif1, miaf where its
  // conditions hold, and each item's own.
  std::vector<std::shared_ptr<ImageItem>> images;
  for (auto& [id, item] : m_all_images) images.push_back(item);
  const FileBrands brands = choose_file_brands(m_primary_image, images, m_top_level_images);
  m_heif_file->set_brand(brands.major_brand, 0);
  if (auto ftyp = m_heif_file->get_ftyp_box()) ftyp->clear_compatible_brands();
  for (uint32_t brand : brands.compatible_brands) m_heif_file->add_compatible_brand(brand);

  if (m_tracks.empty()) return m_heif_file->write(writer, true, tail);

  if (!m_primary_image) {
    // No still image: not an image file ('mif1'), a sequence file only.
    m_heif_file->set_brand(fourcc("msf1"), 0);
    if (auto ftyp = m_heif_file->get_ftyp_box()) ftyp->clear_compatible_brands();
  }
  m_heif_file->add_compatible_brand(fourcc("msf1"));
  m_heif_file->add_compatible_brand(fourcc("iso8"));
  for (const auto& track : m_tracks) {
    uint32_t brand =
        sequence_brand_for_sample_entry(track->get_sample_entry_type_of_first_cluster());
    if (brand) m_heif_file->add_compatible_brand(brand);
  }

  // A file of tracks only has no 'meta' box. The tracks' chunk offsets count
  // from the writer's position after the file, so its item data goes in
  // first: no tail then.
  if (Error err = m_heif_file->write(writer, !m_all_images.empty(), nullptr)) return err;
  return write_tracks(writer);
}

namespace {

// Bytes of one pixel of an interleaved chroma, 0 for planar ones.
int interleaved_pixel_bytes(orvi_chroma chroma) {
  switch (chroma) {
    case orvi_chroma_interleaved_RGB:
      return 3;
    case orvi_chroma_interleaved_RGBA:
      return 4;
    case orvi_chroma_interleaved_RRGGBB_BE:
    case orvi_chroma_interleaved_RRGGBB_LE:
      return 6;
    case orvi_chroma_interleaved_RRGGBBAA_BE:
    case orvi_chroma_interleaved_RRGGBBAA_LE:
      return 8;
    default:
      return 0;
  }
}

// Refuses a decode whose result, in the chroma asked for, would need a
// memory block above the limits, before anything is decoded or allocated:
// the largest plane of the result takes at least its width times its height
// times the bytes of one pixel. Only items whose decode has their stored
// size are judged so.
Error check_result_block(const ImageItem& item, orvi_chroma out_chroma,
                         const orvi_decoding_options& options, bool tile_only,
                         const orvi_security_limits* limits) {
  if (tile_only || !item.decodes_to_stored_size()) return Error::Ok;
  uint32_t w = item.get_width(), h = item.get_height();
  if (!options.ignore_transformations) {
    w = item.get_transformed_width();
    h = item.get_transformed_height();
  }
  int bytes = interleaved_pixel_bytes(out_chroma);
  if (bytes == 0) bytes = item.get_luma_bits_per_pixel() > 8 ? 2 : 1;
  auto size = checked_mul(w, h, static_cast<uint64_t>(bytes));
  return check_memory_block_size(limits, size ? *size : UINT64_MAX, "the decoded image");
}

}  // namespace

Result<std::shared_ptr<OrviPixelImage>> OrviContext::decode_image(
    orvi_item_id id, orvi_colorspace out_colorspace, orvi_chroma out_chroma,
    const orvi_decoding_options& options, bool decode_tile_only, uint32_t tile_x0,
    uint32_t tile_y0) const {
  auto item = get_image(id);
  if (!item) {
    return Error(orvi_error_Usage_error, orvi_suberror_Nonexisting_item_referenced,
                 "Item " + std::to_string(id) + " is not an image");
  }

  if (Error err = check_result_block(*item, out_chroma, options, decode_tile_only, &m_limits)) {
    return err;
  }

  // Progress: a grid reports each of its tiles, any other image one step.
  const bool single_step = decode_tile_only || item->get_infe_type() != fourcc("grid");
  if (single_step && options.start_progress) {
    options.start_progress(orvi_progress_step_total, 1, options.progress_user_data);
  }
  // The alpha image's options: its progress is not reported.
  auto alpha_item = decode_tile_only ? nullptr : item->get_alpha_channel();
  orvi_decoding_options alpha_options = options;
  alpha_options.start_progress = nullptr;
  alpha_options.on_progress = nullptr;
  alpha_options.end_progress = nullptr;
  // An item that can (a grid with an alpha grid) decodes its alpha along
  // with its own tiles.
  std::optional<CompanionDecode> with_alpha;
  if (alpha_item) with_alpha.emplace(*item, alpha_item, alpha_options);

  auto decoded = item->decode_image(options, decode_tile_only, tile_x0, tile_y0);
  if (single_step) {
    if (decoded && options.on_progress) {
      options.on_progress(orvi_progress_step_total, 1, options.progress_user_data);
    }
    if (options.end_progress)
      options.end_progress(orvi_progress_step_total, options.progress_user_data);
  }
  if (!decoded) return decoded.error();
  std::shared_ptr<OrviPixelImage> img = *decoded;

  const orvi_security_limits* limits = &m_limits;

  // Alpha from an auxiliary image.
  if (alpha_item) {
    auto alpha = alpha_item->decode_image(alpha_options, false, 0, 0);
    if (!alpha) return alpha.error();
    std::shared_ptr<OrviPixelImage> alpha_img = *alpha;

    orvi_channel alpha_source =
        alpha_img->has_channel(orvi_channel_Y) ? orvi_channel_Y : orvi_channel_Alpha;
    if (!alpha_img->has_channel(alpha_source)) {
      return Error(orvi_error_Invalid_input, orvi_suberror_Unspecified,
                   "Alpha image has no plane to take alpha from");
    }

    if (alpha_img->get_width() != img->get_width() ||
        alpha_img->get_height() != img->get_height()) {
      auto scaled = alpha_img->scale_nearest_neighbor(img->get_width(), img->get_height(), limits);
      if (!scaled) return scaled.error();
      alpha_img = *scaled;
    }

    if (is_interleaved_chroma(img->get_chroma_format())) {
      auto planar = convert_colorspace(img, orvi_colorspace_RGB, orvi_chroma_444, nullptr, 0,
                                       options.color_conversion_options,
                                       options.color_conversion_options_ext, limits);
      if (!planar) return planar.error();
      img = *planar;
    }
    if (!img->has_channel(orvi_channel_Alpha)) {
      img->transfer_plane_from_image_as(alpha_img, alpha_source, orvi_channel_Alpha);
    }
    img->set_premultiplied_alpha(item->is_premultiplied_alpha());
  }

  return convert_for_output(img, out_colorspace, out_chroma, options);
}

Result<std::shared_ptr<OrviPixelImage>> OrviContext::convert_for_output(
    const std::shared_ptr<OrviPixelImage>& img, orvi_colorspace out_colorspace,
    orvi_chroma out_chroma, const orvi_decoding_options& options) const {
  // Colour conversion to what the caller asks (undefined keeps the stored
  // form).
  orvi_chroma target_chroma =
      out_chroma == orvi_chroma_undefined ? img->get_chroma_format() : out_chroma;
  int depth = max_component_depth(*img);
  int output_bpp = writer_hint_output_bpp(options.writer_hint, target_chroma, depth);
  if (options.convert_hdr_to_8bit && depth > 8) output_bpp = 8;

  auto converted = convert_colorspace(img, out_colorspace, out_chroma, nullptr, output_bpp,
                                      options.color_conversion_options,
                                      options.color_conversion_options_ext, &m_limits);
  if (!converted) return converted.error();
  return *converted;
}

Result<std::shared_ptr<ImageItem>> OrviContext::encode_image(
    const std::shared_ptr<OrviPixelImage>& original, orvi_encoder* encoder,
    const orvi_encoding_options& options, orvi_image_input_class input_class) {
  if (!original) {
    return Error(orvi_error_Usage_error, orvi_suberror_Null_pointer_argument, "No image");
  }
  if (!encoder || !encoder->plugin) {
    return Error(orvi_error_Usage_error, orvi_suberror_Null_pointer_argument, "No encoder");
  }

  const orvi_encoder_plugin* plugin = encoder->plugin;
  const orvi_compression_format format = plugin->compression_format;
  const uint32_t item_type = item_type_for_compression_format(format);
  if (item_type == 0) {
    return Error(orvi_error_Unsupported_feature, orvi_suberror_Unsupported_codec,
                 "No item type for compression format " + std::to_string(format));
  }

  // Alpha: dropped when the options say so; codecs other than the
  // uncompressed one get it as an auxiliary image.
  std::shared_ptr<OrviPixelImage> image = original;
  std::shared_ptr<OrviPixelImage> alpha;
  if (original->has_alpha() &&
      (!options.save_alpha_channel || format != orvi_compression_uncompressed)) {
    auto split = split_alpha(original, options.color_conversion_options, &m_limits);
    if (!split) return split.error();
    image = split->colour;
    if (options.save_alpha_channel) alpha = split->alpha;
  }

  auto converted_input = convert_for_encoder(image, encoder, options);
  if (!converted_input) return converted_input.error();
  std::shared_ptr<OrviPixelImage> input = *converted_input;

  auto id = m_heif_file->add_new_image(item_type);
  if (!id) return id.error();

  auto item = ImageItemFactory::create(item_type, this, *id);
  if (!item) {
    m_heif_file->delete_item(*id);
    return Error(orvi_error_Unsupported_feature, orvi_suberror_Unsupported_codec,
                 "No image item class for '" + fourcc_to_string(item_type) + "'");
  }

  if (Error err = item->encode_to_item(input, encoder, options, input_class)) {
    m_heif_file->delete_item(*id);
    return err;
  }

  auto fail = [&](const Error& err) -> Error {
    m_heif_file->delete_item(*id);
    return err;
  };

  // Image size.
  auto ispe = std::make_shared<Box_ispe>();
  ispe->set_size(item->get_width(), item->get_height());
  if (Error err = item->add_property(ispe, item->is_ispe_essential())) return fail(err);

  // Colour profiles: ICC first; nclx (the options' or the image's) alone, or
  // beside the ICC when two colr boxes are asked for, unless the options ask
  // for no nclx box.
  auto icc = input->get_color_profile_icc();
  std::shared_ptr<const color_profile_nclx> nclx = input->get_color_profile_nclx();
  if (options.output_nclx_profile) {
    auto p = std::make_shared<color_profile_nclx>();
    p->set_from_orvi_color_profile_nclx(options.output_nclx_profile);
    nclx = p;
  }
  // A coded image always says how its samples are to be read: without a
  // profile of its own it gets the defaults that the conversion used.
  const bool coded = is_coded_format(format);
  if (coded && !nclx && !icc) nclx = std::make_shared<color_profile_nclx>();
  if (icc) {
    auto colr = std::make_shared<Box_colr>();
    colr->set_color_profile(icc);
    if (Error err = item->add_property(colr, false)) return fail(err);
  }
  if (nclx && (!icc || options.write_two_colr_boxes) &&
      !options.macOS_compatibility_workaround_no_nclx_profile) {
    auto colr = std::make_shared<Box_colr>();
    colr->set_color_profile(nclx);
    if (Error err = item->add_property(colr, false)) return fail(err);
  }

  // Bits of the colour channels; coded images carry them in their
  // configuration box.
  auto pixi = std::make_shared<Box_pixi>();
  if (is_interleaved_chroma(input->get_chroma_format())) {
    int bits = input->get_bits_per_pixel(orvi_channel_interleaved);
    for (int i = 0; i < 3; i++) pixi->add_channel_bits(static_cast<uint8_t>(bits));
  } else {
    for (orvi_channel c : {orvi_channel_Y, orvi_channel_Cb, orvi_channel_Cr, orvi_channel_R,
                           orvi_channel_G, orvi_channel_B}) {
      if (input->has_channel(c)) pixi->add_channel_bits(input->get_bits_per_pixel(c));
    }
  }
  if (writes_pixi(format) && pixi->get_num_channels() > 0) {
    if (Error err = item->add_property(pixi, false)) return fail(err);
  }

  // A codec that codes a larger picture (whole chroma samples, a minimum
  // block size) pads it at the right and bottom; a clean aperture, the first
  // transformation, gives the image its own size back.
  if (item->get_width() > input->get_width() || item->get_height() > input->get_height()) {
    auto clap = std::make_shared<Box_clap>();
    clap->set(std::min(item->get_width(), input->get_width()),
              std::min(item->get_height(), input->get_height()), item->get_width(),
              item->get_height());
    if (Error err = item->add_property(clap, true)) return fail(err);
  }

  if (Error err = add_orientation_properties(*item, options.image_orientation)) return fail(err);

  // The new item is decodable in this context like an item that was read.
  (void)item->on_load_file();

  insert_image_item(*id, item);

  if (alpha) {
    if (Error err =
            add_alpha_image(item, alpha, original->is_premultiplied_alpha(), encoder, options)) {
      return err;
    }
  }
  return item;
}

Error OrviContext::add_alpha_image(const std::shared_ptr<ImageItem>& master,
                                   const std::shared_ptr<OrviPixelImage>& alpha, bool premultiplied,
                                   orvi_encoder* encoder, const orvi_encoding_options& options) {
  // The alpha image has the master's orientation, so that both turn alike.
  auto alpha_item = encode_image(alpha, encoder, options, orvi_image_input_class_alpha);
  if (!alpha_item) return alpha_item.error();
  const orvi_item_id alpha_id = (*alpha_item)->get_id();
  hide_image_item(alpha_id);

  const char* type = master->get_compression_format() == orvi_compression_HEVC
                         ? kAuxTypeAlphaHevc
                         : (*alpha_item)->get_auxC_alpha_channel_type();
  auto auxC = std::make_shared<Box_auxC>();
  auxC->set_aux_type(type ? type : kAuxTypeAlpha);
  if (Error err = (*alpha_item)->add_property(auxC, true)) return err;

  m_heif_file->add_iref_reference(alpha_id, fourcc("auxl"), {master->get_id()});
  if (premultiplied) {
    m_heif_file->add_iref_reference(master->get_id(), fourcc("prem"), {alpha_id});
    master->set_is_premultiplied_alpha(true);
  }
  (*alpha_item)->set_is_aux_image(auxC->get_aux_type());
  (*alpha_item)->set_is_alpha_channel();
  master->add_aux_image(*alpha_item);
  master->set_alpha_channel(*alpha_item);
  return Error::Ok;
}

Error OrviContext::add_image_tile(const std::shared_ptr<ImageItem>& tiled_image, uint32_t tile_x,
                                  uint32_t tile_y, const std::shared_ptr<OrviPixelImage>& image,
                                  orvi_encoder* encoder) {
  if (!tiled_image || !image) {
    return Error(orvi_error_Usage_error, orvi_suberror_Null_pointer_argument,
                 "No tiled image or no tile");
  }
  return tiled_image->add_image_tile(tile_x, tile_y, image, encoder);
}

Result<std::shared_ptr<OrviPixelImage>> OrviContext::convert_for_encoder(
    const std::shared_ptr<OrviPixelImage>& image, orvi_encoder* encoder,
    const orvi_encoding_options& options) const {
  // The colourspace that the encoder takes.
  const orvi_encoder_plugin* plugin = encoder->plugin;
  std::shared_ptr<OrviPixelImage> input = image;
  orvi_colorspace cs = image->get_colorspace();
  orvi_chroma chroma = image->get_chroma_format();
  if (plugin->plugin_api_version >= 2 && plugin->query_input_colorspace2) {
    plugin->query_input_colorspace2(encoder->encoder, &cs, &chroma);
  } else if (plugin->query_input_colorspace) {
    plugin->query_input_colorspace(&cs, &chroma);
  }
  if (cs != image->get_colorspace() || chroma != image->get_chroma_format()) {
    std::shared_ptr<color_profile_nclx> target_nclx;
    if (options.output_nclx_profile) {
      target_nclx = std::make_shared<color_profile_nclx>();
      target_nclx->set_from_orvi_color_profile_nclx(options.output_nclx_profile);
    } else if (image->get_colorspace() == orvi_colorspace_RGB && cs == orvi_colorspace_YCbCr &&
               encoder_is_lossless(encoder)) {
      // Lossless coding of RGB keeps its samples only without a transform:
      // the planes go as G, B, R (matrix 0, full range).
      target_nclx = std::make_shared<color_profile_nclx>();
      if (auto own = image->get_color_profile_nclx()) *target_nclx = *own;
      target_nclx->set_matrix_coefficients(0);
      target_nclx->set_full_range_flag(true);
    }
    auto converted = convert_colorspace(image, cs, chroma, target_nclx, 0,
                                        options.color_conversion_options, nullptr, &m_limits);
    if (!converted) return converted.error();
    input = *converted;
  }
  return input;
}

}  // namespace orvi
