/*
 * Reads an overlay item's record and builds its picture by copying layers, in order, over a filled
 * RGB 4:4:4 canvas. Loading comes first: on_load_file resolves the layers, parses the record with
 * their count and makes the canvas size the item's size, so that m_layers and the record's offsets
 * run in parallel by index. Decoding then clips layers to the canvas through CanvasArea, once to
 * add up the work against a limit and once more to copy rows. get_decoded_inputs clips in the same
 * way to tell which layers matter.
 */
#include "image-items/image_item_overlay.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>

#include "core/api_structs.h"
#include "core/bitstream.h"
#include "core/checked_math.h"
#include "core/color-conversion/colorconversion.h"
#include "core/context.h"
#include "image-items/derived_image.h"

namespace orvi {

namespace {

// Registers the item class for this type as the program starts, through the constructor of a
// namespace-scope object.
const ImageItemRegistrar<ImageItem_Overlay> kRegistrar(fourcc("iovl"));

Error overlay_error(const std::string& text) {
  return Error(orvi_error_Invalid_input, orvi_suberror_Invalid_overlay_data, text);
}

const orvi_channel kColourChannels[] = {orvi_channel_R, orvi_channel_G, orvi_channel_B};

// The part of a layer of width × height at (x0, y0) that lies on a canvas
// of canvas_width × canvas_height; offsets may be negative or put the layer
// wholly off the canvas.
struct CanvasArea {
  // Right and bottom are exclusive. A layer of 100 × 50 at (-20, 10) on a canvas of 64 × 48 gives
  // left 0, top 10, right 64, bottom 48, which is 64 × 38 = 2432 pixels.
  int64_t left, top, right, bottom;

  // Offsets and sizes are taken as 64-bit values so that a 32-bit offset plus a 32-bit size cannot
  // overflow.
  CanvasArea(int64_t x0, int64_t y0, int64_t width, int64_t height, uint32_t canvas_width,
             uint32_t canvas_height)
      : left(std::max<int64_t>(0, x0)),
        top(std::max<int64_t>(0, y0)),
        right(std::min<int64_t>(canvas_width, x0 + width)),
        bottom(std::min<int64_t>(canvas_height, y0 + height)) {}

  // Off the canvas the bounds cross: a layer at x = 70 on a canvas 64 wide has left 70 and right
  // 64. pixels() has to ask this first, because a negative difference cast to unsigned would
  // become a huge count.
  bool empty() const { return left >= right || top >= bottom; }
  uint64_t pixels() const {
    return empty() ? 0 : static_cast<uint64_t>(right - left) * static_cast<uint64_t>(bottom - top);
  }
};

}  // namespace

// ImageOverlay (ISO/IEC 23008-12, 6.6.2.3.3): version (8), flags (8; bit 0:
// 32-bit fields), canvas_fill_value_r/g/b/a (16 each), output_width,
// output_height, then per layer horizontal_offset and vertical_offset
// (signed).
Error ImageOverlay::parse(const std::vector<uint8_t>& data, size_t layers) {
  BitstreamRange range(data.data(), data.size());
  uint8_t version = range.read8();
  uint8_t flags = range.read8();
  // Tested before the version is judged, so that a record cut off here is reported as too short
  // and not as an unsupported version.
  if (range.error()) return overlay_error("Overlay image data is too short");
  if (version != 0) {
    return Error(orvi_error_Unsupported_feature, orvi_suberror_Unsupported_data_version,
                 "Overlay image data of version " + std::to_string(version) + " is not supported");
  }
  for (auto& c : fill_color) c = range.read16();
  // The fill colours stay 16 bits wide either way. With two layers the record takes 2 + 8 + 4 + 8
  // = 22 bytes in the small form and 2 + 8 + 8 + 16 = 34 in the large one.
  const bool large = flags & 1;
  canvas_width = large ? range.read32() : range.read16();
  canvas_height = large ? range.read32() : range.read16();
  if (range.error()) return overlay_error("Overlay image data is too short");
  if (canvas_width == 0 || canvas_height == 0) {
    return overlay_error("Overlay image has a canvas size of zero");
  }
  // Every offset must be there before anything is reserved for them.
  const uint64_t needed = uint64_t{layers} * (large ? 8 : 4);
  // Three layers need 12 bytes, or 24 in the large form. Bytes left over after the last offset are
  // accepted.
  if (range.get_remaining_bytes() < needed) {
    return overlay_error("Overlay image data gives fewer offsets than it has layers");
  }
  offsets.resize(layers);
  for (auto& o : offsets) {
    o.x = large ? range.read32s() : range.read16s();
    o.y = large ? range.read32s() : range.read16s();
  }
  if (range.error()) return overlay_error("Overlay image data is too short");
  return Error::Ok;
}

uint32_t ImageItem_Overlay::get_infe_type() const { return fourcc("iovl"); }

int ImageItem_Overlay::get_luma_bits_per_pixel() const {
  // Gives -1 until the item has been loaded. The first layer answers for the whole overlay because
  // decoding takes the canvas depth from it.
  return m_layers.empty() ? -1 : m_layers[0]->get_luma_bits_per_pixel();
}

int ImageItem_Overlay::get_chroma_bits_per_pixel() const {
  return m_layers.empty() ? -1 : m_layers[0]->get_luma_bits_per_pixel();
}

// The answer does not depend on the layers, since decoding converts those that differ to this
// format.
Error ImageItem_Overlay::get_coded_image_colorspace(orvi_colorspace* out_colorspace,
                                                    orvi_chroma* out_chroma) const {
  *out_colorspace = orvi_colorspace_RGB;
  *out_chroma = orvi_chroma_444;
  return Error::Ok;
}

Error ImageItem_Overlay::on_load_file() {
  if (Error err = check_derivation_graph(*this)) return err;
  auto inputs = resolve_derived_inputs(*this, 0);
  if (!inputs) return inputs.error();

  const orvi_security_limits* limits =
      get_context() ? get_context()->get_security_limits() : nullptr;
  // Comes before parsing, which allocates one offset per layer. A limit of 0, or an item without a
  // context, means no check.
  if (limits && limits->max_number_of_tiles != 0 && inputs->size() > limits->max_number_of_tiles) {
    return Error(orvi_error_Memory_allocation_error, orvi_suberror_Security_limit_exceeded,
                 "Overlay image has " + std::to_string(inputs->size()) +
                     " layers, more than the limit of " +
                     std::to_string(limits->max_number_of_tiles));
  }

  auto data = read_derived_item_data(*this);
  if (!data) return data.error();
  if (Error err = m_overlay.parse(*data, inputs->size())) return err;
  // Set only after parse has succeeded, so each layer has an offset at its own index; decoding
  // relies on this and indexes the offsets without a bounds test.
  m_layers = *inputs;
  set_size(m_overlay.canvas_width, m_overlay.canvas_height);
  return Error::Ok;
}

std::vector<std::shared_ptr<ImageItem>> ImageItem_Overlay::get_decoded_inputs() const {
  std::vector<std::shared_ptr<ImageItem>> inputs;
  std::set<orvi_item_id> taken;
  for (size_t i = 0; i < m_layers.size() && i < m_overlay.offsets.size(); i++) {
    const auto& item = m_layers[i];
    const CanvasArea area(m_overlay.offsets[i].x, m_overlay.offsets[i].y,
                          item->get_transformed_width(), item->get_transformed_height(),
                          get_width(), get_height());
    // The area is tested before the id is recorded: if an item is used twice and only its second
    // place touches the canvas, the first use must not mark it as taken.
    if (!area.empty() && taken.insert(item->get_id()).second) inputs.push_back(item);
  }
  return inputs;
}

Result<std::shared_ptr<OrviPixelImage>> ImageItem_Overlay::decode_compressed_image(
    const orvi_decoding_options& options, bool decode_tile_only, uint32_t tile_x0,
    uint32_t tile_y0) const {
  // The overlay is not divided into tiles, so tile (0, 0) is the whole canvas and other positions
  // are left to the base class.
  if (decode_tile_only && (tile_x0 != 0 || tile_y0 != 0)) {
    return ImageItem::decode_compressed_image(options, decode_tile_only, tile_x0, tile_y0);
  }
  // The first layer is read without a test further down, to choose the depth.
  if (m_layers.empty()) return overlay_error("Overlay image has no layers");

  const orvi_security_limits* limits =
      get_context() ? get_context()->get_security_limits() : nullptr;
  const uint32_t W = get_width(), H = get_height();
  if (Error err = check_for_valid_image_size(limits, W, H)) return err;

  // The canvas area that the layers cover, all together, before anything is
  // decoded (at their stored sizes), and again as they are composited.
  const uint64_t max_pixels = limits ? limits->max_overlay_layer_pixels : 0;
  uint64_t composited = 0;
  auto count_pixels = [&](const CanvasArea& area) -> Error {
    // Overlapping layers count in full each time: three layers that fill a canvas of 1000 × 1000
    // make 3,000,000 pixels. A sum that overflows is held at the largest value instead of wrapping
    // to a small one.
    auto sum = checked_add(composited, area.pixels());
    composited = sum ? *sum : UINT64_MAX;
    if (max_pixels == 0 || composited <= max_pixels) return Error::Ok;
    return Error(orvi_error_Memory_allocation_error, orvi_suberror_Security_limit_exceeded,
                 "The layers of overlay image " + std::to_string(get_id()) + " cover more than " +
                     std::to_string(max_pixels) + " pixels of its canvas, the security limit");
  };
  for (size_t i = 0; i < m_layers.size(); i++) {
    const auto& item = m_layers[i];
    const CanvasArea area(m_overlay.offsets[i].x, m_overlay.offsets[i].y,
                          item->get_transformed_width(), item->get_transformed_height(), W, H);
    if (Error err = count_pixels(area)) return err;
  }
  // The second count starts afresh with the decoded sizes, which may differ from the stored ones;
  // without the reset each visible layer would count twice.
  composited = 0;

  SharedDecodeScope shared(*this);
  if (Error err = shared.error()) return err;

  // Layers decode with a copy of the options without progress callbacks, so that the caller does
  // not get a start and an end for each layer.
  orvi_decoding_options layer_options = options;
  layer_options.start_progress = nullptr;
  layer_options.on_progress = nullptr;
  layer_options.end_progress = nullptr;

  // The canvas (RGB 4:4:4, planar) has the depth of the first layer.
  const int first_bits = m_layers[0]->get_luma_bits_per_pixel();
  // An unknown depth (-1) or one below 8 becomes 8. With a first layer of 10 bits, a later 8-bit
  // layer is converted to 10.
  const int depth = first_bits > 8 ? std::min(first_bits, 16) : 8;
  auto canvas = std::make_shared<OrviPixelImage>();
  canvas->create(W, H, orvi_colorspace_RGB, orvi_chroma_444);
  for (int c = 0; c < 3; c++) {
    if (Error err = canvas->add_plane(kColourChannels[c], W, H, depth, limits)) return err;
    // Keeps the top bits of the 16-bit colour: 0xFFFF becomes 255 at depth 8 and 1023 at depth 10.
    canvas->fill_plane(kColourChannels[c],
                       static_cast<uint16_t>(m_overlay.fill_color[c] >> (16 - depth)));
  }

  // A layer used several times is decoded once and kept until its last
  // use; one wholly off the canvas is not decoded at all.
  std::map<orvi_item_id, size_t> last_use;
  // Later indices overwrite earlier ones. For layers A, B, A this gives A = 2 and B = 1, so A is
  // still held while B is drawn.
  for (size_t i = 0; i < m_layers.size(); i++) last_use[m_layers[i]->get_id()] = i;
  std::map<orvi_item_id, std::shared_ptr<OrviPixelImage>> decoded_layers;
  for (size_t i = 0; i < m_layers.size(); i++) {
    // Done at the top of the loop so that it also happens after a layer that was skipped with
    // continue, and before the next decode needs memory.
    if (i > 0 && last_use[m_layers[i - 1]->get_id()] == i - 1) {
      decoded_layers.erase(m_layers[i - 1]->get_id());
    }
    const int64_t x0 = m_overlay.offsets[i].x, y0 = m_overlay.offsets[i].y;
    const auto& item = m_layers[i];
    if (CanvasArea(x0, y0, item->get_transformed_width(), item->get_transformed_height(), W, H)
            .empty()) {
      continue;
    }

    // A reference into the map: the first use creates a null entry, and assigning to it stores the
    // picture, already converted, for later uses.
    std::shared_ptr<OrviPixelImage>& layer = decoded_layers[item->get_id()];
    if (!layer) {
      auto decoded = decode_derived_input(item, layer_options);
      if (!decoded) return decoded.error();
      layer = *decoded;
      if (layer->get_colorspace() != orvi_colorspace_RGB ||
          layer->get_chroma_format() != orvi_chroma_444 ||
          layer->get_bits_per_pixel(orvi_channel_R) != depth) {
        auto converted = convert_colorspace(layer, orvi_colorspace_RGB, orvi_chroma_444, nullptr,
                                            depth, options.color_conversion_options,
                                            options.color_conversion_options_ext, limits);
        if (!converted) return converted.error();
        layer = *converted;
      }
    }

    // The part of the layer as decoded that lies on the canvas.
    const CanvasArea area(x0, y0, layer->get_width(), layer->get_height(), W, H);
    if (area.empty()) continue;
    if (Error err = count_pixels(area)) return err;
    const int64_t left = area.left, top = area.top, right = area.right, bottom = area.bottom;

    for (orvi_channel c : kColourChannels) {
      size_t src_stride = 0, dst_stride = 0;
      const uint8_t* src = layer->get_plane(c, &src_stride);
      uint8_t* dst = canvas->get_plane(c, &dst_stride);
      if (!src || !dst) return overlay_error("Overlay layer has no RGB planes");
      const size_t bytes = static_cast<size_t>(canvas->get_storage_bytes_per_sample(c));
      // Rows are copied as bytes, which is right only when both images store a sample in the same
      // number of bytes.
      if (static_cast<size_t>(layer->get_storage_bytes_per_sample(c)) != bytes) {
        return overlay_error("Overlay layer has another sample size than the canvas");
      }
      const size_t row_bytes = static_cast<size_t>(right - left) * bytes;
      // Subtracting the offset turns a canvas position into a layer position. At x0 = -20, canvas
      // column 0 reads layer column 20; clipping keeps both positions inside their planes.
      for (int64_t y = top; y < bottom; y++) {
        std::memcpy(
            dst + static_cast<size_t>(y) * dst_stride + static_cast<size_t>(left) * bytes,
            src + static_cast<size_t>(y - y0) * src_stride + static_cast<size_t>(left - x0) * bytes,
            row_bytes);
      }
    }
  }
  return canvas;
}

}  // namespace orvi
