// Image items of a file and the factory that makes them by item type.
#ifndef LIBORVI_CORE_IMAGE_ITEM_H
#define LIBORVI_CORE_IMAGE_ITEM_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/boxes/box.h"
#include "core/codec.h"
#include "core/error.h"
#include "core/pixelimage.h"
#include "liborvi/orvi.h"

namespace orvi {

class OrviContext;
class Box_clap;

// The image cut to a clean aperture; an aperture outside the image is an
// error.
Result<std::shared_ptr<OrviPixelImage>> crop_to_clean_aperture(
    const std::shared_ptr<OrviPixelImage>& img, const Box_clap& clap,
    const orvi_security_limits* limits);

class ImageItem;

// Within its lifetime, the decode of `item` on this thread may decode
// `companion` (the item's alpha image) along with it, on the same workers,
// and keep the companion's decoded image (before its transformations) or
// its error; the companion's own decode then takes that. An item that
// cannot do this leaves the companion to be decoded on its own.
class CompanionDecode {
 public:
  CompanionDecode(const ImageItem& item, std::shared_ptr<ImageItem> companion,
                  const orvi_decoding_options& options);
  ~CompanionDecode();
  CompanionDecode(const CompanionDecode&) = delete;
  CompanionDecode& operator=(const CompanionDecode&) = delete;

  // The scope of this thread whose item is `item`, else null.
  static CompanionDecode* for_item(const ImageItem& item);
  // The scope of this thread whose companion is `companion` and which has
  // its result, else null.
  static CompanionDecode* with_result_for(const ImageItem& companion);

  const std::shared_ptr<ImageItem>& companion() const { return m_companion; }
  const orvi_decoding_options& options() const { return m_options; }
  void set_result(Result<std::shared_ptr<OrviPixelImage>> result);
  // The kept result, once.
  Result<std::shared_ptr<OrviPixelImage>> take_result();

 private:
  const ImageItem& m_item;
  std::shared_ptr<ImageItem> m_companion;
  orvi_decoding_options m_options;
  bool m_has_result = false;
  Result<std::shared_ptr<OrviPixelImage>> m_result;
  CompanionDecode* m_previous;
};

class ImageItem : public std::enable_shared_from_this<ImageItem> {
 public:
  // An item that exists in the file.
  ImageItem(OrviContext* ctx, orvi_item_id id);
  // An item without an id yet.
  explicit ImageItem(OrviContext* ctx);

  ImageItem(const ImageItem&) = delete;
  ImageItem& operator=(const ImageItem&) = delete;

  // --- virtual slots, in this order ---

  virtual ~ImageItem();

  virtual uint32_t get_infe_type() const { return 0; }

  // Type text of an alpha auxiliary image made from this item, or null.
  virtual const char* get_auxC_alpha_channel_type() const {
    return "urn:mpeg:mpegB:cicp:systems:auxiliary:alpha";
  }

  virtual bool is_ispe_essential() const { return false; }

  // An error found while loading (e.g. an unsupported essential property).
  virtual Error get_item_error() const { return m_item_error; }

  virtual orvi_compression_format get_compression_format() const {
    return orvi_compression_undefined;
  }

  virtual Result<std::vector<uint8_t>> read_bitstream_configuration_data() const {
    return std::vector<uint8_t>{};
  }

  // The decoder's answer, or the pixi property's; -1 when undefined.
  virtual int get_luma_bits_per_pixel() const;
  virtual int get_chroma_bits_per_pixel() const;

  // The whole image as one tile unless the item is tiled.
  virtual void get_tile_size(uint32_t& tile_width, uint32_t& tile_height) const;

  virtual Error get_coded_image_colorspace(orvi_colorspace* out_colorspace,
                                           orvi_chroma* out_chroma) const;

  virtual void process_before_write() {}

  virtual bool has_coded_alpha_channel() const { return false; }

  // A brand that a file holding this item must list, or 0.
  virtual uint32_t get_compatible_brand() const { return 0; }

  // Called once the file and the item's properties are known.
  virtual Error on_load_file() { return Error::Ok; }

  virtual Result<std::shared_ptr<OrviPixelImage>> decode_compressed_image(
      const orvi_decoding_options& options, bool decode_tile_only, uint32_t tile_x0,
      uint32_t tile_y0) const;

  virtual orvi_image_tiling get_orvi_image_tiling() const;

  // Derived images: the input items that a decode of the whole image
  // decodes, each once (inputs that no output pixel takes are left out).
  virtual std::vector<std::shared_ptr<ImageItem>> get_decoded_inputs() const { return {}; }
  // Whether a decode gives an image of exactly the item's size (a canvas
  // that the item's own data sets), so that it can be judged before anything
  // is decoded. A codec decides the size of what it decodes.
  virtual bool decodes_to_stored_size() const { return false; }

  virtual Result<std::shared_ptr<Decoder>> get_decoder() const {
    return std::shared_ptr<Decoder>();
  }

  virtual std::shared_ptr<Encoder> get_encoder() const { return nullptr; }

  virtual Result<Encoder::CodedImageData> encode(const std::shared_ptr<OrviPixelImage>& image,
                                                 orvi_encoder* encoder,
                                                 const orvi_encoding_options& options,
                                                 orvi_image_input_class input_class);

  // Stores one tile of a tiled item (items that support it override this).
  // By default (Unsupported_feature, Unsupported_image_type).
  virtual Error add_image_tile(uint32_t tile_x, uint32_t tile_y,
                               const std::shared_ptr<const OrviPixelImage>& image,
                               orvi_encoder* encoder);

  // An error when the item cannot be written yet (e.g. a grid whose tiles
  // are not all there).
  virtual Error check_before_write() const { return Error::Ok; }

  // --- non-virtual ---

  OrviContext* get_context() const { return m_orvi_context; }
  std::shared_ptr<class OrviFile> get_file() const;

  orvi_item_id get_id() const { return m_id; }
  void set_id(orvi_item_id id) { m_id = id; }

  bool is_primary() const { return m_is_primary; }
  void set_primary(bool flag = true) { m_is_primary = flag; }

  // Size as stored (ispe).
  uint32_t get_width() const { return m_width; }
  uint32_t get_height() const { return m_height; }
  void set_size(uint32_t w, uint32_t h) {
    m_width = w;
    m_height = h;
  }
  uint32_t get_ispe_width() const;
  uint32_t get_ispe_height() const;

  // Size after the transformations.
  uint32_t get_transformed_width() const;
  uint32_t get_transformed_height() const;

  // The item's properties, in the order of its ipma entry.
  const std::vector<std::shared_ptr<Box>>& get_properties() const { return m_properties; }
  void set_properties(std::vector<std::shared_ptr<Box>> props) { m_properties = std::move(props); }

  // The first property of the class, or null.
  template <typename T>
  std::shared_ptr<T> get_property() const {
    for (auto& p : m_properties) {
      if (auto typed = std::dynamic_pointer_cast<T>(p)) return typed;
    }
    return nullptr;
  }

  template <typename T>
  std::vector<std::shared_ptr<T>> get_all_properties() const {
    std::vector<std::shared_ptr<T>> out;
    for (auto& p : m_properties) {
      if (auto typed = std::dynamic_pointer_cast<T>(p)) out.push_back(typed);
    }
    return out;
  }

  // Adds the property to the file's ipco (an equal box is shared) and to
  // this item's associations.
  Error add_property(const std::shared_ptr<Box>& property, bool essential);
  // Same, but always stores its own copy of the box in ipco.
  Error add_property_without_deduplication(const std::shared_ptr<Box>& property, bool essential);

  // Alpha
  bool has_alpha_channel() const { return m_alpha_channel != nullptr || has_coded_alpha_channel(); }
  std::shared_ptr<ImageItem> get_alpha_channel() const { return m_alpha_channel; }
  void set_alpha_channel(std::shared_ptr<ImageItem> img) { m_alpha_channel = std::move(img); }
  bool is_premultiplied_alpha() const { return m_premultiplied_alpha; }
  void set_is_premultiplied_alpha(bool flag) { m_premultiplied_alpha = flag; }

  // Auxiliary, thumbnail and depth relations (filled by the context).
  bool is_alpha_channel() const { return m_is_alpha_channel; }
  void set_is_alpha_channel() { m_is_alpha_channel = true; }
  bool is_thumbnail() const { return m_is_thumbnail; }
  void set_is_thumbnail() { m_is_thumbnail = true; }
  bool is_depth_channel() const { return m_is_depth_channel; }
  void set_is_depth_channel() { m_is_depth_channel = true; }
  bool is_aux_image() const { return m_is_aux_image; }
  void set_is_aux_image(const std::string& type) {
    m_is_aux_image = true;
    m_aux_type = type;
  }
  const std::string& get_aux_type() const { return m_aux_type; }

  void add_thumbnail(const std::shared_ptr<ImageItem>& img) { m_thumbnails.push_back(img); }
  const std::vector<std::shared_ptr<ImageItem>>& get_thumbnails() const { return m_thumbnails; }
  void add_aux_image(const std::shared_ptr<ImageItem>& img) { m_aux_images.push_back(img); }
  const std::vector<std::shared_ptr<ImageItem>>& get_aux_images() const { return m_aux_images; }
  void set_depth_channel(std::shared_ptr<ImageItem> img) { m_depth_channel = std::move(img); }
  std::shared_ptr<ImageItem> get_depth_channel() const { return m_depth_channel; }
  // Drops the links to the thumbnails, auxiliary, alpha and depth images.
  // The context does so when it lets its items go: a file may make these
  // links and the inputs of derived images form a cycle of owners.
  void release_links();

  // Colour profiles of the item (from its colr properties).
  std::shared_ptr<const color_profile_nclx> get_color_profile_nclx() const;
  std::shared_ptr<const color_profile_raw> get_color_profile_icc() const;

  // Sets item_error when the item has an essential property the library
  // cannot interpret.
  void set_item_error(const Error& err) { m_item_error = err; }

  // Decodes the item (whole or one tile) and applies the transformations
  // unless the options ask not to. The result keeps the stored colourspace.
  Result<std::shared_ptr<OrviPixelImage>> decode_image(const orvi_decoding_options& options,
                                                       bool decode_tile_only, uint32_t tile_x0,
                                                       uint32_t tile_y0) const;

  // Encodes the image and attaches the coded properties and data to this
  // item (used by the context's encode path).
  Error encode_to_item(const std::shared_ptr<OrviPixelImage>& image, orvi_encoder* encoder,
                       const orvi_encoding_options& options, orvi_image_input_class input_class);

 protected:
  OrviContext* m_orvi_context;
  orvi_item_id m_id = 0;

 private:
  bool m_is_primary = false;
  uint32_t m_width = 0;
  uint32_t m_height = 0;

  std::vector<std::shared_ptr<Box>> m_properties;
  Error m_item_error;

  std::shared_ptr<ImageItem> m_alpha_channel;
  bool m_premultiplied_alpha = false;
  bool m_is_alpha_channel = false;
  bool m_is_thumbnail = false;
  bool m_is_depth_channel = false;
  bool m_is_aux_image = false;
  std::string m_aux_type;
  std::vector<std::shared_ptr<ImageItem>> m_thumbnails;
  std::vector<std::shared_ptr<ImageItem>> m_aux_images;
  std::shared_ptr<ImageItem> m_depth_channel;
};

// Item of a coded format that the core decodes through the plug-in
// registry (HEVC, AV1, AVC, JPEG, ...).
class ImageItem_coded : public ImageItem {
 public:
  ImageItem_coded(OrviContext* ctx, orvi_item_id id, uint32_t item_type,
                  orvi_compression_format format)
      : ImageItem(ctx, id), m_item_type(item_type), m_format(format) {}

  uint32_t get_infe_type() const override { return m_item_type; }
  orvi_compression_format get_compression_format() const override { return m_format; }
  bool is_ispe_essential() const override { return false; }
  Error on_load_file() override;
  Result<std::shared_ptr<Decoder>> get_decoder() const override;

  // Decodes with the plug-in named by options.decoder_id when set.
  Result<std::shared_ptr<OrviPixelImage>> decode_compressed_image(
      const orvi_decoding_options& options, bool decode_tile_only, uint32_t tile_x0,
      uint32_t tile_y0) const override;

  // Encodes through the orvi_encoder's plug-in record.
  Result<Encoder::CodedImageData> encode(const std::shared_ptr<OrviPixelImage>& image,
                                         orvi_encoder* encoder,
                                         const orvi_encoding_options& options,
                                         orvi_image_input_class input_class) override;

 private:
  uint32_t m_item_type;
  orvi_compression_format m_format;
  std::shared_ptr<Decoder_plugin> m_decoder;
};

// Creates items by item type. Units register their item classes at static
// initialisation with an ImageItemRegistrar.
class ImageItemFactory {
 public:
  using Creator = std::function<std::shared_ptr<ImageItem>(OrviContext*, orvi_item_id)>;

  static void register_item_type(uint32_t item_type, Creator creator);
  // A registered class first; coded formats without one get an
  // ImageItem_coded. nullptr for other types.
  static std::shared_ptr<ImageItem> create(uint32_t item_type, OrviContext* ctx, orvi_item_id id);
};

template <typename T>
struct ImageItemRegistrar {
  explicit ImageItemRegistrar(uint32_t item_type) {
    ImageItemFactory::register_item_type(
        item_type, [](OrviContext* ctx, orvi_item_id id) { return std::make_shared<T>(ctx, id); });
  }
};

// Passes the operating point and the output layer that the item's a1op and
// lsel properties choose to its decoder object. A plug-in that cannot
// choose them refuses the item when one of them is essential.
void set_layer_selection_from_properties(const ImageItem& item, Decoder& decoder);

// Property types of codec configurations that the coded items take as raw
// bytes; as essential properties they do not make an item undecodable.
bool is_codec_configuration_box_type(uint32_t box_type);

// Compression format of a coded item type ('hvc1' -> HEVC ...), or undefined.
orvi_compression_format compression_format_for_item_type(uint32_t item_type);
// Item type written for a format ('hvc1', 'av01', ...), or 0.
uint32_t item_type_for_compression_format(orvi_compression_format format);

}  // namespace orvi

#endif
