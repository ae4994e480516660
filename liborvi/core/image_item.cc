/*
 * Turns item types into item objects and carries pixels between the file's items and the codec
 * plug-ins. The factory picks a registered class or falls back to ImageItem_coded, whose
 * on_load_file must run before decoding because it builds the decoder from the item's properties
 * and data extent. Decoding runs from decode_image through the virtual decode_compressed_image to
 * that decoder, then applies the transformation properties in their order and fills in missing
 * colour profiles. Encoding goes the other way: encode_to_item stores the properties and bitstream
 * from encode in the file and sets the item's size. A thread-local CompanionDecode scope lets one
 * item's decode hand over another's result.
 */
#include "core/image_item.h"

#include <map>
#include <mutex>
#include <string>

#include "core/api_structs.h"
#include "core/boxes/layer_boxes.h"
#include "core/boxes/property_boxes.h"
#include "core/boxes/transform_boxes.h"
#include "core/context.h"
#include "core/file.h"
#include "core/plugin_registry.h"

namespace orvi {

namespace {

// Serves two tables: in kItemTypeFormats item_type is an item's type, in kConfigurationBoxes it is
// the type of a property box. Both are searched from the top, so the order of entries decides
// between duplicates.
struct ItemTypeFormat {
  uint32_t item_type;
  orvi_compression_format format;
};

// First entry of a format is the item type written for it.
const ItemTypeFormat kItemTypeFormats[] = {
    {fourcc("hvc1"), orvi_compression_HEVC},         {fourcc("avc1"), orvi_compression_AVC},
    {fourcc("jpeg"), orvi_compression_JPEG},         {fourcc("av01"), orvi_compression_AV1},
    {fourcc("vvc1"), orvi_compression_VVC},          {fourcc("evc1"), orvi_compression_EVC},
    {fourcc("j2k1"), orvi_compression_JPEG2000},     {fourcc("j2k1"), orvi_compression_HTJ2K},
    {fourcc("unci"), orvi_compression_uncompressed}, {fourcc("mski"), orvi_compression_mask},
};

// Configuration property of each coded format, handed to the decoder
// plug-in before the coded data.
const ItemTypeFormat kConfigurationBoxes[] = {
    {fourcc("hvcC"), orvi_compression_HEVC},     {fourcc("avcC"), orvi_compression_AVC},
    {fourcc("jpgC"), orvi_compression_JPEG},     {fourcc("av1C"), orvi_compression_AV1},
    {fourcc("vvcC"), orvi_compression_VVC},      {fourcc("evcC"), orvi_compression_EVC},
    {fourcc("j2kH"), orvi_compression_JPEG2000}, {fourcc("j2kH"), orvi_compression_HTJ2K},
};

// The mutex guards the map alone. A Creator is copied out under the lock and called after it is
// released.
struct ItemFactoryRegistry {
  std::mutex mutex;
  std::map<uint32_t, ImageItemFactory::Creator> creators;
};

// The registry is a local static, built on first use, because registrars in other units run during
// static initialisation in an order that the language does not fix.
ItemFactoryRegistry& item_factory_registry() {
  static ItemFactoryRegistry registry;
  return registry;
}

Error transformation_error(const std::string& text) {
  return Error(orvi_error_Invalid_input, orvi_suberror_Invalid_clean_aperture, text);
}

}  // namespace

// The rounded bounds are inclusive pixel positions. With w = 100, left = 10 and right = 89 keep 80
// columns, and right = 100 is already refused, since the last column is 99.
Result<std::shared_ptr<OrviPixelImage>> crop_to_clean_aperture(
    const std::shared_ptr<OrviPixelImage>& img, const Box_clap& clap,
    const orvi_security_limits* limits) {
  uint32_t w = img->get_width(), h = img->get_height();
  int left = clap.left_rounded(w), right = clap.right_rounded(w);
  int top = clap.top_rounded(h), bottom = clap.bottom_rounded(h);
  // The bounds are int and the sizes uint32_t, so both sides are widened to 64 bits: a width above
  // the int range then compares correctly. Negative bounds are refused first, which makes the
  // later casts to uint32_t lossless.
  if (left < 0 || top < 0 || left > right || top > bottom ||
      static_cast<int64_t>(right) >= static_cast<int64_t>(w) ||
      static_cast<int64_t>(bottom) >= static_cast<int64_t>(h)) {
    return transformation_error("Clean aperture lies outside the image");
  }
  return img->crop(static_cast<uint32_t>(left), static_cast<uint32_t>(right),
                   static_cast<uint32_t>(top), static_cast<uint32_t>(bottom), limits);
}

// Called both for the decoder kept by on_load_file and for the one made for a named plug-in, so
// both follow the same selection. Without either property the decoder is left untouched.
void set_layer_selection_from_properties(const ImageItem& item, Decoder& decoder) {
  auto a1op = item.get_property<Box_a1op>();
  auto lsel = item.get_property<Box_lsel>();
  if (!a1op && !lsel) return;
  // The refusal names the property as the context names an essential
  // property that it cannot interpret.
  Error refusal;
  // a1op is looked at before lsel, and the loop stops at the first essential one, so if both are
  // essential the refusal names a1op. If neither is, the refusal stays a default Error.
  for (const Box* essential :
       {static_cast<const Box*>(a1op.get()), static_cast<const Box*>(lsel.get())}) {
    if (!essential || !essential->is_essential()) continue;
    refusal =
        Error(orvi_error_Unsupported_feature, orvi_suberror_Unsupported_essential_property,
              "Item " + std::to_string(item.get_id()) + " has an unsupported essential property '" +
                  fourcc_to_string(essential->get_short_type()) + "'");
    break;
  }
  // A missing lsel and one that holds kAnyLayer both become -1, meaning that no particular layer
  // is chosen. A missing a1op selects operating point 0.
  const int layer = !lsel || lsel->layer_id == Box_lsel::kAnyLayer ? -1 : lsel->layer_id;
  decoder.set_layer_selection(a1op ? a1op->op_index : 0, layer, std::move(refusal));
}

// Compares with property types, not item types: 'av1C' gives true, 'av01' gives false.
bool is_codec_configuration_box_type(uint32_t box_type) {
  for (const auto& c : kConfigurationBoxes) {
    if (c.item_type == box_type) return true;
  }
  return false;
}

// The first match wins. 'j2k1' is listed for two formats, so it reads back as JPEG2000 even when
// the item was written as HTJ2K.
orvi_compression_format compression_format_for_item_type(uint32_t item_type) {
  for (const auto& e : kItemTypeFormats) {
    if (e.item_type == item_type) return e.format;
  }
  return orvi_compression_undefined;
}

// Searches the same table by format. JPEG2000 and HTJ2K both give 'j2k1', so a format does not
// always survive the way to an item type and back.
uint32_t item_type_for_compression_format(orvi_compression_format format) {
  for (const auto& e : kItemTypeFormats) {
    if (e.format == format) return e.item_type;
  }
  return 0;
}

// --- ImageItemFactory ---

void ImageItemFactory::register_item_type(uint32_t item_type, Creator creator) {
  auto& registry = item_factory_registry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  // Registering a type again replaces its earlier creator.
  registry.creators[item_type] = std::move(creator);
}

std::shared_ptr<ImageItem> ImageItemFactory::create(uint32_t item_type, OrviContext* ctx,
                                                    orvi_item_id id) {
  // The creator is copied so that the lock is not held while it runs. A creator that itself uses
  // the factory would otherwise block on the non-recursive mutex.
  Creator creator;
  {
    auto& registry = item_factory_registry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    auto it = registry.creators.find(item_type);
    if (it != registry.creators.end()) creator = it->second;
  }
  // A registered class takes precedence even for types in the coded table, and its result is
  // returned as it is, null included.
  if (creator) return creator(ctx, id);

  orvi_compression_format format = compression_format_for_item_type(item_type);
  if (format != orvi_compression_undefined) {
    return std::make_shared<ImageItem_coded>(ctx, id, item_type, format);
  }
  return nullptr;
}

// --- ImageItem ---

ImageItem::ImageItem(OrviContext* ctx, orvi_item_id id) : m_orvi_context(ctx), m_id(id) {}

// m_id stays 0 until set_id. Set the id before adding properties or data, because the file files
// them under m_id.
ImageItem::ImageItem(OrviContext* ctx) : m_orvi_context(ctx) {}

ImageItem::~ImageItem() = default;

// Only the owning pointers go; flags such as is_alpha_channel and the item's properties stay.
// Afterwards has_alpha_channel depends on has_coded_alpha_channel alone.
void ImageItem::release_links() {
  m_alpha_channel.reset();
  m_depth_channel.reset();
  m_thumbnails.clear();
  m_aux_images.clear();
}

std::shared_ptr<OrviFile> ImageItem::get_file() const {
  return m_orvi_context ? m_orvi_context->get_file() : nullptr;
}

// A Result can succeed and still hold a null decoder, hence the double test. A negative answer
// from the decoder means unknown and falls through to pixi channel 0.
int ImageItem::get_luma_bits_per_pixel() const {
  auto decoder = get_decoder();
  if (decoder && *decoder) {
    int bits = (*decoder)->get_luma_bits_per_pixel();
    if (bits >= 0) return bits;
  }
  auto pixi = get_property<Box_pixi>();
  if (pixi && pixi->get_num_channels() >= 1) return pixi->get_bits_per_channel(0);
  return -1;
}

// Works like the luma query but reads pixi channel 1, so a one-channel pixi gives -1 here.
int ImageItem::get_chroma_bits_per_pixel() const {
  auto decoder = get_decoder();
  if (decoder && *decoder) {
    int bits = (*decoder)->get_chroma_bits_per_pixel();
    if (bits >= 0) return bits;
  }
  auto pixi = get_property<Box_pixi>();
  if (pixi && pixi->get_num_channels() >= 2) return pixi->get_bits_per_channel(1);
  return -1;
}

void ImageItem::get_tile_size(uint32_t& tile_width, uint32_t& tile_height) const {
  tile_width = get_width();
  tile_height = get_height();
}

// The outputs are set to undefined before anything can fail. An item without a decoder therefore
// returns Ok with undefined values, and callers must check the values as well as the error.
Error ImageItem::get_coded_image_colorspace(orvi_colorspace* out_colorspace,
                                            orvi_chroma* out_chroma) const {
  *out_colorspace = orvi_colorspace_undefined;
  *out_chroma = orvi_chroma_undefined;

  auto decoder = get_decoder();
  if (!decoder) return decoder.error();
  if (!*decoder) return Error::Ok;
  return (*decoder)->get_coded_image_colorspace(out_colorspace, out_chroma);
}

// The default path for classes that supply only get_decoder. Tile (0, 0) decodes the whole frame,
// and any other tile is refused before the decoder is asked for.
Result<std::shared_ptr<OrviPixelImage>> ImageItem::decode_compressed_image(
    const orvi_decoding_options& options, bool decode_tile_only, uint32_t tile_x0,
    uint32_t tile_y0) const {
  // An untiled item is its own single tile.
  if (decode_tile_only && (tile_x0 != 0 || tile_y0 != 0)) {
    return Error(orvi_error_Usage_error, orvi_suberror_Invalid_parameter_value,
                 "Tile (" + std::to_string(tile_x0) + ", " + std::to_string(tile_y0) +
                     ") lies outside the image's single tile");
  }

  auto decoder = get_decoder();
  if (!decoder) return decoder.error();
  if (!*decoder) {
    return Error(orvi_error_Unsupported_feature, orvi_suberror_Unsupported_codec,
                 "No decoder for items of type '" + fourcc_to_string(get_infe_type()) + "'");
  }

  const orvi_security_limits* limits =
      m_orvi_context ? m_orvi_context->get_security_limits() : nullptr;
  return (*decoder)->decode_single_frame_from_compressed_data(options, limits);
}

// Reports a 1 x 1 grid whatever get_tile_size returns, so a class with several tiles has to
// override this method together with get_tile_size.
orvi_image_tiling ImageItem::get_orvi_image_tiling() const {
  orvi_image_tiling tiling{};
  uint32_t tw = 0, th = 0;
  get_tile_size(tw, th);
  tiling.num_columns = 1;
  tiling.num_rows = 1;
  tiling.tile_width = tw;
  tiling.tile_height = th;
  tiling.image_width = get_width();
  tiling.image_height = get_height();
  return tiling;
}

// Works through the virtual get_encoder, which is null by default. ImageItem_coded overrides
// encode instead, since its encoder comes with the orvi_encoder argument.
Result<Encoder::CodedImageData> ImageItem::encode(const std::shared_ptr<OrviPixelImage>& image,
                                                  orvi_encoder* encoder,
                                                  const orvi_encoding_options& options,
                                                  orvi_image_input_class input_class) {
  auto item_encoder = get_encoder();
  if (!item_encoder) {
    return Error(orvi_error_Unsupported_feature, orvi_suberror_Unsupported_codec,
                 "No encoder for items of type '" + fourcc_to_string(get_infe_type()) + "'");
  }
  return item_encoder->encode(image, encoder, options, input_class);
}

Error ImageItem::add_image_tile(uint32_t, uint32_t, const std::shared_ptr<const OrviPixelImage>&,
                                orvi_encoder*) {
  return Error(orvi_error_Unsupported_feature, orvi_suberror_Unsupported_image_type,
               "Items of type '" + fourcc_to_string(get_infe_type()) + "' take no tiles");
}

// Reads the ispe property itself, whereas get_width returns what set_size stored. The two can
// differ, and this one is 0 without an ispe.
uint32_t ImageItem::get_ispe_width() const {
  auto ispe = get_property<Box_ispe>();
  return ispe ? ispe->get_width() : 0;
}

uint32_t ImageItem::get_ispe_height() const {
  auto ispe = get_property<Box_ispe>();
  return ispe ? ispe->get_height() : 0;
}

namespace {

// Size after the transformation properties, in their order.
void transformed_size(const std::vector<std::shared_ptr<Box>>& properties, uint32_t& w,
                      uint32_t& h) {
  // Each step works on the size left by the one before. A 100 x 60 item with a 90 degree irot
  // becomes 60 x 100, and a following clap is then rounded against 60 x 100. Mirroring keeps the
  // size, so imir is not handled here.
  for (const auto& p : properties) {
    if (auto irot = std::dynamic_pointer_cast<Box_irot>(p)) {
      if (irot->get_rotation_ccw() == 90 || irot->get_rotation_ccw() == 270) std::swap(w, h);
    } else if (auto clap = std::dynamic_pointer_cast<Box_clap>(p)) {
      int left = clap->left_rounded(w), right = clap->right_rounded(w);
      int top = clap->top_rounded(h), bottom = clap->bottom_rounded(h);
      // An aperture outside the image is ignored here; decoding refuses it.
      if (left >= 0 && left <= right && static_cast<int64_t>(right) < static_cast<int64_t>(w) &&
          top >= 0 && top <= bottom && static_cast<int64_t>(bottom) < static_cast<int64_t>(h)) {
        // Both bounds are inclusive, hence the + 1: left 5 and right 54 give a width of 50.
        w = static_cast<uint32_t>(right - left + 1);
        h = static_cast<uint32_t>(bottom - top + 1);
      }
    }
  }
}

}  // namespace

// Computed from the properties on each call, so it follows later changes to the size or the
// properties. Width and height are worked out together because a rotation swaps them.
uint32_t ImageItem::get_transformed_width() const {
  uint32_t w = get_width(), h = get_height();
  transformed_size(m_properties, w, h);
  return w;
}

uint32_t ImageItem::get_transformed_height() const {
  uint32_t w = get_width(), h = get_height();
  transformed_size(m_properties, w, h);
  return h;
}

// The file is updated first and m_properties only on success, so a refused property does not
// appear in the item's own list.
Error ImageItem::add_property(const std::shared_ptr<Box>& property, bool essential) {
  auto file = get_file();
  if (!file) {
    return Error(orvi_error_Usage_error, orvi_suberror_Unspecified, "Item belongs to no file");
  }
  auto index = file->add_property(m_id, property, essential, false);
  if (!index) return index.error();
  // With deduplication the file may hold an equal box: the item uses that one.
  auto stored = file->get_property_by_index(*index);
  m_properties.push_back(stored ? stored : property);
  return Error::Ok;
}

Error ImageItem::add_property_without_deduplication(const std::shared_ptr<Box>& property,
                                                    bool essential) {
  auto file = get_file();
  if (!file) {
    return Error(orvi_error_Usage_error, orvi_suberror_Unspecified, "Item belongs to no file");
  }
  // The last argument turns sharing off. The file then keeps this very property as its own entry,
  // so no lookup by index is needed as in add_property.
  auto index = file->add_property(m_id, property, essential, true);
  if (!index) return index.error();
  m_properties.push_back(property);
  return Error::Ok;
}

// Goes through all colr properties because an item may carry an ICC and an nclx profile side by
// side. Looking only at the first colr could miss the wanted kind.
std::shared_ptr<const color_profile_nclx> ImageItem::get_color_profile_nclx() const {
  for (const auto& colr : get_all_properties<Box_colr>()) {
    if (auto nclx =
            std::dynamic_pointer_cast<const color_profile_nclx>(colr->get_color_profile())) {
      return nclx;
    }
  }
  return nullptr;
}

std::shared_ptr<const color_profile_raw> ImageItem::get_color_profile_icc() const {
  for (const auto& colr : get_all_properties<Box_colr>()) {
    if (auto raw = std::dynamic_pointer_cast<const color_profile_raw>(colr->get_color_profile())) {
      return raw;
    }
  }
  return nullptr;
}

namespace {

// Innermost scope of this thread. Scopes form a stack through m_previous, and work moved to
// another thread does not see them.
thread_local CompanionDecode* t_companion_decode = nullptr;

}  // namespace

// The item is held by reference and must outlive the scope, while the companion is shared and the
// options are copied.
CompanionDecode::CompanionDecode(const ImageItem& item, std::shared_ptr<ImageItem> companion,
                                 const orvi_decoding_options& options)
    : m_item(item),
      m_companion(std::move(companion)),
      m_options(options),
      m_previous(t_companion_decode) {
  t_companion_decode = this;
}

// Restores the enclosing scope, so scopes must end in reverse order of creation and on the thread
// that made them.
CompanionDecode::~CompanionDecode() { t_companion_decode = m_previous; }

// Only the innermost scope is examined, by object identity. Once a result is kept this returns
// null, so a repeated decode of the item does not produce the companion again.
CompanionDecode* CompanionDecode::for_item(const ImageItem& item) {
  CompanionDecode* scope = t_companion_decode;
  return scope && &scope->m_item == &item && !scope->m_has_result ? scope : nullptr;
}

CompanionDecode* CompanionDecode::with_result_for(const ImageItem& companion) {
  CompanionDecode* scope = t_companion_decode;
  return scope && scope->m_companion.get() == &companion && scope->m_has_result ? scope : nullptr;
}

// A failed decode is kept as a result too, so the companion's error reaches whoever takes it.
void CompanionDecode::set_result(Result<std::shared_ptr<OrviPixelImage>> result) {
  m_result = std::move(result);
  m_has_result = true;
}

// The flag is cleared before the result is moved out, so with_result_for no longer offers the
// emptied value.
Result<std::shared_ptr<OrviPixelImage>> CompanionDecode::take_result() {
  m_has_result = false;
  return std::move(m_result);
}

Result<std::shared_ptr<OrviPixelImage>> ImageItem::decode_image(
    const orvi_decoding_options& options, bool decode_tile_only, uint32_t tile_x0,
    uint32_t tile_y0) const {
  // An error noted while loading ends the decode before any codec work.
  if (Error err = get_item_error()) return err;

  const orvi_security_limits* limits =
      m_orvi_context ? m_orvi_context->get_security_limits() : nullptr;

  // The stored size is checked against the limits before anything is
  // decoded; a decoder plug-in allocates its image without knowing them.
  uint32_t w = get_width(), h = get_height();
  if (decode_tile_only) get_tile_size(w, h);
  // An item with no stored size skips this early check. The check on the decoded image below still
  // applies the limits to it.
  if (w != 0 && h != 0) {
    if (Error err = check_for_valid_image_size(limits, w, h)) return err;
  }

  auto decoded = decode_compressed_image(options, decode_tile_only, tile_x0, tile_y0);
  if (!decoded) return decoded.error();
  std::shared_ptr<OrviPixelImage> img = *decoded;
  if (!img) {
    return Error(orvi_error_Decoder_plugin_error, orvi_suberror_Decoder_returned_no_image,
                 "Decoder returned no image");
  }
  // The decoded size comes from the bitstream and may differ from the stored one, so it is checked
  // on its own.
  if (Error err = check_for_valid_image_size(limits, img->get_width(), img->get_height())) {
    return err;
  }

  // Transformations apply to the whole image, not to single tiles.
  if (!decode_tile_only && !options.ignore_transformations) {
    // Property order matters, because each step takes the previous step's image: cropping after a
    // rotation cuts other pixels than cropping before it. Other property types are passed over, as
    // is a rotation by 0.
    for (const auto& p : m_properties) {
      Result<std::shared_ptr<OrviPixelImage>> next;
      if (auto irot = std::dynamic_pointer_cast<Box_irot>(p)) {
        if (irot->get_rotation_ccw() == 0) continue;
        next = img->rotate_ccw(irot->get_rotation_ccw(), limits);
      } else if (auto imir = std::dynamic_pointer_cast<Box_imir>(p)) {
        next = img->mirror(imir->get_mirror_direction(), limits);
      } else if (auto clap = std::dynamic_pointer_cast<Box_clap>(p)) {
        next = crop_to_clean_aperture(img, *clap, limits);
      } else {
        continue;
      }
      if (!next) return next.error();
      img = *next;
    }
  }

  // A profile already on the decoded image wins. The item's colr only fills the gap, separately
  // for nclx and ICC.
  if (!img->get_color_profile_nclx()) {
    if (auto nclx = get_color_profile_nclx()) img->set_color_profile_nclx(nclx);
  }
  if (!img->get_color_profile_icc()) {
    if (auto icc = get_color_profile_icc()) img->set_color_profile_icc(icc);
  }

  return img;
}

Error ImageItem::encode_to_item(const std::shared_ptr<OrviPixelImage>& image, orvi_encoder* encoder,
                                const orvi_encoding_options& options,
                                orvi_image_input_class input_class) {
  auto coded = encode(image, encoder, options, input_class);
  if (!coded) return coded.error();

  for (const auto& property : coded->properties) {
    if (!property) continue;
    // Codec properties describe the coded data and must be understood; the
    // descriptive ones may be ignored by a reader.
    uint32_t type = property->get_short_type();
    // For example, 'hvcC' is stored as essential and 'pixi' is not. A new descriptive property
    // type has to be added here, or readers that do not know it must refuse the item.
    bool essential = type != fourcc("colr") && type != fourcc("pixi") && type != fourcc("ispe");
    if (Error err = add_property(property, essential)) return err;
  }

  // This test is still needed after the loop: when the encoder returns no properties, add_property
  // has not run and nothing has checked the file.
  auto file = get_file();
  if (!file) {
    return Error(orvi_error_Usage_error, orvi_suberror_Unspecified, "Item belongs to no file");
  }
  if (Error err = file->append_iloc_data(m_id, std::move(coded->bitstream), 0)) return err;

  // A zero from the encoder means that it states no size of its own, and the input image's size is
  // used. Width and height fall back independently.
  uint32_t w = coded->encoded_image_width ? coded->encoded_image_width : image->get_width();
  uint32_t h = coded->encoded_image_height ? coded->encoded_image_height : image->get_height();
  set_size(w, h);
  return Error::Ok;
}

// --- ImageItem_coded ---

Error ImageItem_coded::on_load_file() {
  // The plug-in is chosen now; a missing one is reported when decoding.
  auto decoder = std::make_shared<Decoder_plugin>(orvi::get_decoder(m_format, nullptr), m_format);

  // Formats without a table entry, such as mask, get no configuration data. The first property of
  // the matching type ends the search, so later duplicates are ignored.
  for (const auto& c : kConfigurationBoxes) {
    if (c.format != m_format) continue;
    for (const auto& p : get_properties()) {
      if (p->get_short_type() != c.item_type) continue;
      if (auto raw = std::dynamic_pointer_cast<Box_other>(p)) {
        decoder->set_configuration_data(raw->get_raw_data());
      }
      break;
    }
  }

  DataExtent extent;
  extent.set_from_image_item(get_file(), get_id());
  decoder->set_data_extent(std::move(extent));
  set_layer_selection_from_properties(*this, *decoder);
  // Stored last, so get_decoder hands out only a decoder that already has its configuration, data
  // extent and layer selection.
  m_decoder = decoder;
  return Error::Ok;
}

Result<std::shared_ptr<Decoder>> ImageItem_coded::get_decoder() const {
  // Null until on_load_file has run. The base class reports that as an unsupported codec when
  // asked to decode.
  return std::shared_ptr<Decoder>(m_decoder);
}

Result<std::shared_ptr<OrviPixelImage>> ImageItem_coded::decode_compressed_image(
    const orvi_decoding_options& options, bool decode_tile_only, uint32_t tile_x0,
    uint32_t tile_y0) const {
  // Without a named plug-in the decoder prepared at load time is used. Without m_decoder there is
  // no configuration or extent to copy, so the base class reports the error.
  if (!options.decoder_id || !m_decoder) {
    return ImageItem::decode_compressed_image(options, decode_tile_only, tile_x0, tile_y0);
  }

  const orvi_decoder_plugin* plugin = orvi::get_decoder(m_format, options.decoder_id);
  if (!plugin) {
    return Error(orvi_error_Plugin_loading_error, orvi_suberror_No_matching_decoder_installed,
                 std::string("No decoder '") + options.decoder_id + "' for this item");
  }
  if (decode_tile_only && (tile_x0 != 0 || tile_y0 != 0)) {
    // The base class refuses this tile before it touches a decoder, so the error text is the same
    // for both paths.
    return ImageItem::decode_compressed_image(options, decode_tile_only, tile_x0, tile_y0);
  }

  // A separate decoder for this call leaves m_decoder with its own plug-in. It needs the same
  // three inputs that on_load_file sets: configuration, extent and layer selection.
  Decoder_plugin decoder(plugin, m_format);
  auto config = m_decoder->read_bitstream_configuration_data();
  if (config) decoder.set_configuration_data(*config);
  decoder.set_data_extent(m_decoder->get_data_extent());
  set_layer_selection_from_properties(*this, decoder);
  return decoder.decode_single_frame_from_compressed_data(
      options, m_orvi_context ? m_orvi_context->get_security_limits() : nullptr);
}

Result<Encoder::CodedImageData> ImageItem_coded::encode(
    const std::shared_ptr<OrviPixelImage>& image, orvi_encoder* encoder,
    const orvi_encoding_options& options, orvi_image_input_class input_class) {
  if (!encoder || !encoder->plugin) {
    return Error(orvi_error_Usage_error, orvi_suberror_Null_pointer_argument, "No encoder");
  }
  // The bitstream is stored under this item's type, so data of another format would be labelled
  // wrongly and later go to the wrong decoder.
  if (encoder->plugin->compression_format != m_format) {
    return Error(
        orvi_error_Usage_error, orvi_suberror_Invalid_parameter_value,
        "The encoder does not write items of type '" + fourcc_to_string(m_item_type) + "'");
  }
  Encoder_plugin plugin_encoder(encoder->plugin);
  return plugin_encoder.encode(image, encoder, options, input_class);
}

}  // namespace orvi
