// The writing side of ImageItem_uncompressed: the headers and the stored
// sample bytes of an image, whole images, empty tiled items and their tiles.
//
// Stored layouts: planar images (YCbCr, RGB 4:4:4, monochrome) in component
// interleave, plane after plane; interleaved RGB(A) in pixel interleave.
// Every sample takes whole bytes, big-endian: planar samples of up to 8 bits
// one byte, of 9 to 16 bits two bytes (a depth that is not a multiple of 8 is
// declared as aligned to its bytes, the value in the low bits); RRGGBB(AA)
// components two bytes, the _LE chromas with their bytes swapped.

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "codecs/uncompressed/unc_codec.h"
#include "codecs/uncompressed/unc_encoder.h"
#include "codecs/uncompressed/unci_boxes.h"
#include "core/api/api_util.h"
#include "core/boxes/property_boxes.h"
#include "core/checked_math.h"
#include "core/compression.h"
#include "core/context.h"
#include "core/file.h"
#include "core/huge_pages.h"
#include "core/plane_memory.h"
#include "core/security_limits.h"
#include "image-items/unc_image.h"
#include "liborvi/orvi_uncompressed.h"

namespace orvi {

namespace {

// The two property boxes that describe one stored layout. They are built together so that whole
// images, new tiled items and the check on added tiles all derive them by the same rules.
struct unciHeaders {
  std::shared_ptr<Box_uncC> uncC;
  std::shared_ptr<Box_cmpd> cmpd;  // null in the short form
};

// One differing dimension is enough: a 1024 x 512 image with 512 x 512 tiles counts as tiled, an
// image that is its own tile does not.
bool is_tiled(const orvi_unci_image_parameters& parameters) {
  return parameters.image_width != parameters.tile_width ||
         parameters.image_height != parameters.tile_height;
}

// Bytes of one stored planar sample.
uint32_t sample_bytes_for_depth(uint32_t depth) { return (depth + 7) / 8; }

Error invalid_parameter(const std::string& message) {
  return Error(orvi_error_Invalid_input, orvi_suberror_Invalid_parameter_value, message);
}

Error usage_error(orvi_suberror_code subcode, const std::string& message) {
  return Error(orvi_error_Usage_error, subcode, message);
}

Error unsupported_configuration(const std::string& message) {
  return Error(orvi_error_Unsupported_feature, orvi_suberror_Unsupported_codec_configuration,
               message);
}

// Works from the image's format and the given sizes, and reads no stored bytes. options may be
// null, which selects the long form; parameters must not be null.
Result<unciHeaders> generate_headers(const std::shared_ptr<const OrviPixelImage>& image,
                                     const orvi_unci_image_parameters* parameters,
                                     const orvi_encoding_options* options) {
  auto uncC = std::make_shared<Box_uncC>();

  const orvi_chroma chroma = image->get_chroma_format();
  // The short form names a predefined profile and carries neither a component list nor a tile
  // grid, so it can stand in only for an untiled image of 8-bit interleaved RGB or RGBA. A request
  // for it that does not meet this falls through to the long form without an error.
  if (options && options->prefer_uncC_short_form && !is_tiled(*parameters) &&
      image->get_colorspace() == orvi_colorspace_RGB &&
      (chroma == orvi_chroma_interleaved_RGB || chroma == orvi_chroma_interleaved_RGBA) &&
      image->get_bits_per_pixel(orvi_channel_interleaved) == 8) {
    uncC->set_profile(chroma == orvi_chroma_interleaved_RGBA ? fourcc("rgba") : fourcc("rgb3"));
    uncC->set_version(1);
    return unciHeaders{uncC, nullptr};
  }

  auto cmpd = std::make_shared<Box_cmpd>();
  if (Error err = fill_cmpd_and_uncC(cmpd, uncC, image, parameters)) return err;

  // Samples are stored in whole bytes: a packed depth that is not a multiple
  // of 8 is declared as aligned to its byte count.
  const auto& components = uncC->get_components();
  for (size_t i = 0; i < components.size(); i++) {
    Box_uncC::Component component = components[i];
    // An alignment that is already set is kept. Depth 10 gives (10 + 7) / 8 = 2 bytes and depth 5
    // gives 1, while depths 8 and 16 fill their bytes and stay at 0. These sizes have to agree
    // with the bytes append_rows writes, or a reader would take the samples from the wrong
    // positions.
    if (component.component_align_size == 0 && component.component_bit_depth % 8 != 0) {
      component.component_align_size =
          static_cast<uint8_t>(sample_bytes_for_depth(component.component_bit_depth));
      // The loop edits a copy, so the changed component has to be written back at its index.
      uncC->set_component(i, component);
    }
  }
  return unciHeaders{uncC, cmpd};
}

// How the samples of a plane go into the stored bytes.
enum class SampleForm {
  bytes,          // copied as they are
  big_endian_16,  // native 16-bit samples, written high byte first
  swapped_16      // 16-bit words held little-endian, written high byte first
};

// The geometry a plane must have according to the image's size and chroma, not what the plane
// reports itself. encode_image_tile compares the two before it reads a sample.
struct PlaneToWrite {
  orvi_channel channel;
  uint32_t width;  // samples, or pixels of an interleaved plane
  uint32_t height;
  // For a planar plane this is the size of one sample, 1 or 2; for an interleaved plane it covers
  // all components of a pixel: 3, 4, 6 or 8.
  uint32_t bytes_per_pixel;
  SampleForm form;
};

// Used for the wording of error messages; no layout decision depends on it.
const char* channel_name(orvi_channel channel) {
  switch (channel) {
    case orvi_channel_Y:
      return "Y";
    case orvi_channel_Cb:
      return "Cb";
    case orvi_channel_Cr:
      return "Cr";
    case orvi_channel_R:
      return "R";
    case orvi_channel_G:
      return "G";
    case orvi_channel_B:
      return "B";
    case orvi_channel_Alpha:
      return "alpha";
    case orvi_channel_interleaved:
      return "interleaved";
    default:
      return "unknown";
  }
}

// A planar plane of the image's channel, with its expected size; its sample
// form follows from its depth.
Result<PlaneToWrite> planar_plane(const OrviPixelImage& image, orvi_channel channel, uint32_t width,
                                  uint32_t height) {
  if (!image.has_channel(channel)) {
    return usage_error(orvi_suberror_Nonexisting_image_channel_referenced,
                       std::string("Image has no ") + channel_name(channel) + " plane");
  }
  const uint32_t depth = image.get_bits_per_pixel(channel);
  // The upper bound keeps each sample within two bytes, the widest form append_rows can write.
  if (depth == 0 || depth > 16) {
    return Error(orvi_error_Unsupported_feature, orvi_suberror_Unsupported_bit_depth,
                 std::string("unci images take planes of 1 to 16 bits, the ") +
                     channel_name(channel) + " plane has " + std::to_string(depth));
  }
  const uint32_t bytes = sample_bytes_for_depth(depth);
  // Rows are read with the stored sample size as the step, so the size in memory must equal it. A
  // 10-bit plane has to hold 2-byte samples, and an 8-bit plane kept in 2-byte samples is refused.
  if (image.get_storage_bytes_per_sample(channel) != static_cast<int>(bytes)) {
    return Error(orvi_error_Unsupported_feature, orvi_suberror_Unsupported_bit_depth,
                 std::string("The samples of the ") + channel_name(channel) +
                     " plane are not integers of " + std::to_string(depth) + " bits");
  }
  return PlaneToWrite{channel, width, height, bytes,
                      bytes == 1 ? SampleForm::bytes : SampleForm::big_endian_16};
}

// The interleaved plane of an RGB image, its pixel size and byte order given
// by the chroma.
Result<PlaneToWrite> interleaved_plane(const OrviPixelImage& image) {
  // Left unset on purpose of the switch: each case that goes on assigns it, and the default
  // returns.
  uint32_t bytes_per_pixel;
  SampleForm form = SampleForm::bytes;
  switch (image.get_chroma_format()) {
    case orvi_chroma_interleaved_RGB:
      bytes_per_pixel = 3;
      break;
    case orvi_chroma_interleaved_RGBA:
      bytes_per_pixel = 4;
      break;
    // The _BE chromas already hold their bytes in stored order, so they keep the plain copy; just
    // the _LE ones change the form.
    case orvi_chroma_interleaved_RRGGBB_BE:
      bytes_per_pixel = 6;
      break;
    case orvi_chroma_interleaved_RRGGBBAA_BE:
      bytes_per_pixel = 8;
      break;
    case orvi_chroma_interleaved_RRGGBB_LE:
      bytes_per_pixel = 6;
      form = SampleForm::swapped_16;
      break;
    case orvi_chroma_interleaved_RRGGBBAA_LE:
      bytes_per_pixel = 8;
      form = SampleForm::swapped_16;
      break;
    default:
      return unsupported_configuration("Unsupported RGB chroma");
  }
  if (!image.has_channel(orvi_channel_interleaved)) {
    return usage_error(orvi_suberror_Nonexisting_image_channel_referenced,
                       "Image has no interleaved plane");
  }
  // Makes sure that the chroma and the plane's real pixel size agree, since append_rows steps by
  // bytes_per_pixel: RGBA needs 4 * 8 = 32 bits, RRGGBB needs 48.
  if (image.get_storage_bits_per_pixel(orvi_channel_interleaved) != bytes_per_pixel * 8) {
    return Error(orvi_error_Unsupported_feature, orvi_suberror_Unsupported_bit_depth,
                 "The interleaved plane does not hold " + std::to_string(bytes_per_pixel) +
                     " bytes a pixel");
  }
  return PlaneToWrite{orvi_channel_interleaved, image.get_width(), image.get_height(),
                      bytes_per_pixel, form};
}

// The planes of the image in stored order.
Result<std::vector<PlaneToWrite>> planes_to_write(const OrviPixelImage& image) {
  const uint32_t w = image.get_width();
  const uint32_t h = image.get_height();
  const orvi_chroma chroma = image.get_chroma_format();

  // Channels that share the image's full size. Their order in this list becomes the order of the
  // planes in the stored data.
  std::vector<orvi_channel> full_size;
  switch (image.get_colorspace()) {
    case orvi_colorspace_YCbCr:
      full_size = {orvi_channel_Y};
      break;
    case orvi_colorspace_RGB:
      // RGB that is not 4:4:4 goes to interleaved_plane, which also refuses the chromas it does
      // not know. The interleaved plane is then the whole result, with alpha, if any, inside its
      // pixels.
      if (chroma != orvi_chroma_444) {
        auto plane = interleaved_plane(image);
        if (!plane) return plane.error();
        return std::vector<PlaneToWrite>{*plane};
      }
      full_size = {orvi_channel_R, orvi_channel_G, orvi_channel_B};
      if (image.has_channel(orvi_channel_Alpha)) full_size.push_back(orvi_channel_Alpha);
      break;
    case orvi_colorspace_monochrome:
      full_size = {orvi_channel_Y};
      if (image.has_channel(orvi_channel_Alpha)) full_size.push_back(orvi_channel_Alpha);
      break;
    default:
      return unsupported_configuration("Unsupported colourspace");
  }

  std::vector<PlaneToWrite> planes;
  for (orvi_channel channel : full_size) {
    auto plane = planar_plane(image, channel, w, h);
    if (!plane) return plane.error();
    planes.push_back(*plane);
  }
  if (image.get_colorspace() == orvi_colorspace_YCbCr) {
    // Cb and Cr follow Y with their subsampled sizes: for a 640 x 480 image in 4:2:0 each is
    // expected to be 320 x 240.
    for (orvi_channel channel : {orvi_channel_Cb, orvi_channel_Cr}) {
      auto plane = planar_plane(image, channel, get_subsampled_size_h(w, channel, chroma),
                                get_subsampled_size_v(h, channel, chroma));
      if (!plane) return plane.error();
      planes.push_back(*plane);
    }
  }
  return planes;
}

// Appends the plane's rows without the padding between them: a 10-bit plane 100 samples wide adds
// 200 bytes a row even if its stride is 256. The caller must have checked that the plane really
// has the given width and height, as nothing here bounds the reads. depth matters for
// big_endian_16 alone.
void append_rows(std::vector<uint8_t>& out, const uint8_t* data, size_t stride,
                 const PlaneToWrite& plane, uint32_t depth) {
  const size_t row_bytes = size_t{plane.width} * plane.bytes_per_pixel;
  // Depth 10 gives 0x3FF, depth 16 gives 0xFFFF. The shift is done in 32 bits and capped at 16, so
  // a larger depth cannot shift past the width of the type.
  const uint16_t mask = static_cast<uint16_t>((1u << std::min(depth, 16u)) - 1);
  for (uint32_t y = 0; y < plane.height; y++) {
    const uint8_t* row = data + y * stride;
    if (plane.form == SampleForm::bytes) {
      // Copied once, without clearing first.
      out.insert(out.end(), row, row + row_bytes);
      continue;
    }
    const size_t start = out.size();
    out.resize(start + row_bytes);
    // Taken after the resize, which may move the buffer and would leave an earlier pointer
    // dangling.
    uint8_t* dst = out.data() + start;
    switch (plane.form) {
      // Rows of this form have already been copied and skipped by the branch above.
      case SampleForm::bytes:
        break;
      case SampleForm::big_endian_16:
        // The sample is loaded in the machine's own byte order and split by shifts, so the output
        // is the same on any host. With 10 bits, a stored word 0xFEA5 is masked to 0x02A5 and
        // written as 02 A5. memcpy avoids any demand on the row's alignment.
        for (size_t i = 0; i < row_bytes; i += 2) {
          uint16_t v;
          std::memcpy(&v, row + i, 2);
          v &= mask;  // the padding bits in front of the value stay 0
          dst[i] = static_cast<uint8_t>(v >> 8);
          dst[i + 1] = static_cast<uint8_t>(v);
        }
        break;
      case SampleForm::swapped_16:
        // Swaps bytes without forming a number, so the host's byte order plays no part: A5 02
        // becomes 02 A5. The pixel sizes of this form are 6 and 8, so row_bytes is even and i + 1
        // stays inside the row. No mask is applied here.
        for (size_t i = 0; i < row_bytes; i += 2) {
          dst[i] = row[i + 1];
          dst[i + 1] = row[i];
        }
        break;
    }
  }
}

// The stored bytes of the image as one tile.
Result<std::vector<uint8_t>> encode_image_tile(const std::shared_ptr<const OrviPixelImage>& image) {
  // Works in two passes: the first checks every plane and adds up the sizes, the second copies. A
  // refused image therefore costs no output buffer.
  auto planes = planes_to_write(*image);
  if (!planes) return planes.error();

  uint64_t total = 0;
  for (const auto& plane : *planes) {
    const uint32_t w = image->get_width(plane.channel);
    const uint32_t h = image->get_height(plane.channel);
    // append_rows trusts the expected size, so a smaller plane would be read past its end and a
    // larger one would be cut without notice.
    if (w != plane.width || h != plane.height) {
      return usage_error(orvi_suberror_Invalid_parameter_value,
                         std::string("The ") + channel_name(plane.channel) + " plane is " +
                             std::to_string(w) + " x " + std::to_string(h) + ", the image needs " +
                             std::to_string(plane.width) + " x " + std::to_string(plane.height));
    }
    // Both the product and the running sum are checked for overflow. An 8-bit 1920 x 1080 image in
    // 4:2:0 comes to 2073600 + 518400 + 518400 = 3110400 bytes.
    auto bytes = checked_mul(plane.width, plane.height, plane.bytes_per_pixel);
    auto sum = bytes ? checked_add(total, *bytes) : std::nullopt;
    if (!sum) return invalid_parameter("unci image data too large");
    total = *sum;
  }

  // The rows are appended at the end, so the buffer has to start out empty, with total as the size
  // it will grow to. The huge page advice comes before the first row because memory gets its pages
  // when it is first touched.
  std::vector<uint8_t> out = acquire_byte_buffer(static_cast<size_t>(total));
  advise_huge_pages(out.data(), out.capacity());
  for (const auto& plane : *planes) {
    size_t stride = 0;
    const uint8_t* data = image->get_plane(plane.channel, &stride);
    append_rows(out, data, stride, plane, image->get_bits_per_pixel(plane.channel));
  }
  return out;
}

// Refuses a tile image that would not be stored in the item's layout.
Error check_tile_layout(const Box_uncC& uncC, const std::shared_ptr<const Box_cmpd>& cmpd,
                        const std::shared_ptr<const OrviPixelImage>& tile) {
  // Builds the headers this tile would get as an untiled image of its own and compares them with
  // the item's. Going through generate_headers keeps the check in step with how the item was
  // described.
  orvi_unci_image_parameters one_tile{};
  one_tile.version = 1;
  one_tile.image_width = one_tile.tile_width = tile->get_width();
  one_tile.image_height = one_tile.tile_height = tile->get_height();
  orvi_encoding_options options{};
  // The short form is asked for just when the item uses it. A tile that does not qualify then
  // comes back in the long form, and the version comparison below refuses it.
  options.prefer_uncC_short_form = uncC.get_version() == 1;

  auto expected = generate_headers(tile, &one_tile, &options);
  if (!expected) return expected.error();
  const Box_uncC& e = *expected->uncC;

  bool same = e.get_version() == uncC.get_version() && e.get_profile() == uncC.get_profile();
  // In the short form the profile settles the layout. In the long form each field that shapes the
  // bytes is compared, but not the tile grid, because the expected headers describe a single tile
  // and the item may have many.
  if (same && e.get_version() == 0) {
    same = e.get_sampling_type() == uncC.get_sampling_type() &&
           e.get_interleave_type() == uncC.get_interleave_type() &&
           e.get_block_size() == uncC.get_block_size() &&
           e.is_components_little_endian() == uncC.is_components_little_endian() &&
           e.is_block_pad_lsb() == uncC.is_block_pad_lsb() &&
           e.is_block_little_endian() == uncC.is_block_little_endian() &&
           e.is_block_reversed() == uncC.is_block_reversed() &&
           e.get_pixel_size() == uncC.get_pixel_size() &&
           e.get_row_align_size() == uncC.get_row_align_size() &&
           e.get_tile_align_size() == uncC.get_tile_align_size() &&
           std::equal(e.get_components().begin(), e.get_components().end(),
                      uncC.get_components().begin(), uncC.get_components().end(),
                      [](const Box_uncC::Component& a, const Box_uncC::Component& b) {
                        // Equal byte sizes are not enough: 10-bit and 12-bit samples both take two
                        // bytes, yet their depths differ and the tile is refused.
                        return a.component_index == b.component_index &&
                               a.component_bit_depth == b.component_bit_depth &&
                               a.component_format == b.component_format &&
                               a.component_align_size == b.component_align_size;
                      });
  }
  // A component in uncC refers to its meaning by an index into cmpd, so two matching uncC boxes
  // could still stand for different channels. Comparing the types rules that out.
  if (same && expected->cmpd) {
    same = cmpd && std::equal(expected->cmpd->get_components().begin(),
                              expected->cmpd->get_components().end(),
                              cmpd->get_components().begin(), cmpd->get_components().end(),
                              [](const Box_cmpd::Component& a, const Box_cmpd::Component& b) {
                                return a.component_type == b.component_type;
                              });
  }
  if (!same) {
    return usage_error(orvi_suberror_Wrong_tile_image_chroma_format,
                       "The tile image does not have the colourspace, chroma, planes and bit "
                       "depths of the unci image");
  }
  return Error::Ok;
}

// Takes the four-character code kept in the cmpC box, the same codes that compression_type_for
// hands out. A new method has to be added to both.
Result<std::vector<uint8_t>> compress_tile(uint32_t compression_type,
                                           const std::vector<uint8_t>& data) {
  switch (compression_type) {
    case fourcc("defl"):
      return compress_deflate(data.data(), data.size());
    case fourcc("zlib"):
      return compress_zlib(data.data(), data.size());
    case fourcc("brot"):
      return compress_brotli(data.data(), data.size());
    default:
      return Error(orvi_error_Unsupported_feature, orvi_suberror_Unsupported_compression_type,
                   "Unsupported compression type " + std::to_string(compression_type) +
                       " for the tiles of a unci image");
  }
}

// Returns 0 for values without a code, and that includes "off". Callers have to handle "off"
// before they read 0 as unsupported.
uint32_t compression_type_for(int compression) {
  switch (compression) {
    case orvi_metadata_compression_deflate:
      return fourcc("defl");
    case orvi_metadata_compression_zlib:
      return fourcc("zlib");
    case orvi_metadata_compression_brotli:
      return fourcc("brot");
    default:
      return 0;
  }
}

// Appends `size` zero bytes to the item's data, in blocks of at most 16 MiB.
Error reserve_item_data(OrviFile& file, orvi_item_id id, uint64_t size) {
  // Bounds the temporary memory, whatever the size of the item. A reservation of 40 MiB is
  // appended as blocks of 16, 16 and 8 MiB; a size of 0 appends nothing.
  constexpr uint64_t kBlock = 16 * 1024 * 1024;
  std::vector<uint8_t> block(static_cast<size_t>(std::min(size, kBlock)), 0);
  for (uint64_t left = size; left > 0; left -= std::min(left, kBlock)) {
    // Reached with a shorter rest only in the last round, so the block shrinks once at most.
    if (left < block.size()) block.resize(static_cast<size_t>(left));
    if (Error err = file.append_iloc_data(id, block, 0)) return err;
  }
  return Error::Ok;
}

}  // namespace

std::shared_ptr<Encoder> ImageItem_uncompressed::make_encoder() {
  return std::make_shared<Encoder_unci>();
}

Result<Encoder::CodedImageData> ImageItem_uncompressed::encode(
    const std::shared_ptr<OrviPixelImage>& image, orvi_encoder*,
    const orvi_encoding_options& options, orvi_image_input_class) {
  return encode_static(image, options);
}

// Stores the whole image as one uncompressed tile and returns the bytes with their properties;
// adding them to a file is left to the caller.
Result<Encoder::CodedImageData> ImageItem_uncompressed::encode_static(
    const std::shared_ptr<OrviPixelImage>& image, const orvi_encoding_options& options) {
  if (!image) return usage_error(orvi_suberror_Null_pointer_argument, "No image to encode");

  // The deleter releases the parameters on every return path below.
  std::unique_ptr<orvi_unci_image_parameters, decltype(&orvi_unci_image_parameters_release)>
      parameters(orvi_unci_image_parameters_alloc(), &orvi_unci_image_parameters_release);
  if (!parameters) {
    return Error(orvi_error_Memory_allocation_error, orvi_suberror_Unspecified,
                 "Memory allocation failed");
  }
  if (image->get_width() == 0 || image->get_height() == 0) {
    return invalid_parameter("Cannot encode a unci image of width or height 0");
  }
  // Equal image and tile sizes make is_tiled false, which keeps the short form available.
  parameters->image_width = parameters->tile_width = image->get_width();
  parameters->image_height = parameters->tile_height = image->get_height();

  auto headers = generate_headers(image, parameters.get(), &options);
  if (!headers) return headers.error();

  auto bytes = encode_image_tile(image);
  if (!bytes) return bytes.error();

  Encoder::CodedImageData data;
  data.properties.push_back(headers->uncC);
  // The short form has no cmpd, and a null pointer must not end up among the properties.
  if (headers->cmpd) data.properties.push_back(headers->cmpd);
  data.bitstream = std::move(*bytes);
  // Every uncompressed picture stands alone.
  data.is_sync_sample = true;
  data.is_intra_only = true;
  return data;
}

// Makes an item whose tiles are still to come. The prototype supplies the colourspace, chroma and
// depths for the headers, and none of its samples are stored. Without compression the full data
// size is reserved as zeros; with compression the item starts with no data and an index to be
// filled by add_image_tile. options may be null.
Result<std::shared_ptr<ImageItem_uncompressed>> ImageItem_uncompressed::add_unci_item(
    OrviContext* ctx, const orvi_unci_image_parameters* parameters,
    const orvi_encoding_options* options, const std::shared_ptr<const OrviPixelImage>& prototype) {
  if (!ctx || !parameters || !prototype) {
    return usage_error(orvi_suberror_Null_pointer_argument,
                       "No context, parameters or prototype image");
  }
  if (parameters->version < 1) {
    return usage_error(orvi_suberror_Unsupported_data_version,
                       "Unsupported version of orvi_unci_image_parameters");
  }

  // Everything that can be refused is refused before the item is made.
  const orvi_unci_image_parameters& p = *parameters;
  // Has to come before the remainder and the divisions below, which would otherwise divide by 0.
  if (p.image_width == 0 || p.image_height == 0 || p.tile_width == 0 || p.tile_height == 0) {
    return invalid_parameter("ISO 23001-17 image and tile sizes must not be 0.");
  }
  // The format has a regular grid without partial tiles. 4096 x 3072 with tiles of 1024 x 1024
  // gives 4 x 3 tiles; a width of 4100 is refused.
  if (p.image_width % p.tile_width != 0 || p.image_height % p.tile_height != 0) {
    return invalid_parameter(
        "ISO 23001-17 image size must be an integer multiple of the tile size.");
  }
  const int compression = orvi_api::raw_enum_value(p.compression);
  // "off" is tested first because compression_type_for returns 0 for it as well.
  if (compression != orvi_metadata_compression_off && compression_type_for(compression) == 0) {
    return invalid_parameter("Unsupported compression " + std::to_string(compression) +
                             " for the tiles of a unci image");
  }

  const orvi_security_limits* limits = ctx->get_security_limits();
  if (Error err = check_for_valid_image_size(limits, p.image_width, p.image_height)) return err;
  const uint64_t num_tile_cols = p.image_width / p.tile_width;
  const uint64_t num_tile_rows = p.image_height / p.tile_height;
  // Both factors are at most 32 bits wide, so their product fits 64 bits and cannot wrap before
  // the limit is tested.
  const uint64_t num_tiles = num_tile_cols * num_tile_rows;
  if (product_exceeds_limit(num_tile_cols, num_tile_rows, limits->max_number_of_tiles)) {
    return Error(orvi_error_Resource_limit_exceeded, orvi_suberror_Security_limit_exceeded,
                 "Tiling size " + std::to_string(num_tile_cols) + " x " +
                     std::to_string(num_tile_rows) + " exceeds the maximum allowed number " +
                     std::to_string(limits->max_number_of_tiles) + " set as security limit");
  }
  // Holds whatever the configured limit allows: the index of the last tile is cast to 32 bits for
  // the icef box further down.
  if (num_tiles > UINT32_MAX) {
    return invalid_parameter("A unci image holds at most 4294967295 tiles");
  }

  auto headers = generate_headers(prototype, parameters, options);
  if (!headers) return headers.error();

  // Stays 0 for a compressed item, whose tile sizes are unknown until the tiles arrive.
  uint64_t reservation = 0;
  // Uncompressed tiles all have the same size, so the place of each is known in advance. Twelve
  // tiles of 1024 x 1024 in 8-bit RGB take 3145728 bytes each and 37748736 in all. The total is
  // held against the memory limit before anything is reserved.
  if (compression == orvi_metadata_compression_off) {
    auto tile_size =
        headers->uncC->compute_tile_data_size_bytes(p.tile_width, p.tile_height, headers->cmpd);
    if (!tile_size) {
      return unsupported_configuration(
          "The tiles of this unci image have no fixed size; store them compressed");
    }
    auto total = checked_mul(*tile_size, num_tiles);
    if (!total) return invalid_parameter("unci image data too large");
    if (Error err = check_memory_block_size(limits, *total, "the tiles of the unci image")) {
      return err;
    }
    reservation = *total;
  } else if (Error err = check_memory_block_size(limits, num_tiles * sizeof(Box_icef::UnitEntry),
                                                 "the 'icef' box of the unci image")) {
    return err;
  }

  auto file = ctx->get_file();
  if (!file) return usage_error(orvi_suberror_Unspecified, "Context has no file");
  // From here on the file holds a new item, so a failure has to take it out again.
  auto id = file->add_new_image(fourcc("unci"));
  if (!id) return id.error();

  auto item = std::make_shared<ImageItem_uncompressed>(ctx, *id);
  item->set_size(p.image_width, p.image_height);

  // Gathers the steps that can still fail, so that a single place below handles the clean-up for
  // all of them.
  auto build = [&]() -> Error {
    if (Error err = item->add_property(headers->uncC, true)) return err;
    if (headers->cmpd) {
      if (Error err = item->add_property(headers->cmpd, true)) return err;
    }
    auto ispe = std::make_shared<Box_ispe>();
    ispe->set_size(p.image_width, p.image_height);
    if (Error err = item->add_property(ispe, true)) return err;

    if (compression != orvi_metadata_compression_off) {
      auto cmpC = std::make_shared<Box_cmpC>();
      cmpC->set_compression_type(compression_type_for(compression));
      cmpC->set_compressed_entity_type(unci_compressed_unit_type_image_tile);
      // One unit a tile, each unfilled until its tile is added: the file
      // cannot be written while a tile is missing.
      auto icef = std::make_shared<Box_icef>();
      // num_tiles is at least 1 here, as the sizes are nonzero multiples of the tile sizes, so the
      // subtraction cannot wrap.
      icef->set_unit(static_cast<uint32_t>(num_tiles - 1), 0, 0);
      if (Error err = item->add_property(cmpC, true)) return err;
      // The box is filled in later, tile by tile. Two new items of the same grid start with equal
      // boxes; if they shared one, the tiles of one item would overwrite the entries of the other.
      return item->add_property_without_deduplication(icef, true);
    }
    return reserve_item_data(*file, *id, reservation);
  };
  if (Error err = build()) {
    file->delete_item(*id);
    return err;
  }

  // Done last, so the context does not get to know an item that failed halfway.
  ctx->insert_image_item(*id, item);
  return item;
}

// Checks the tile against the item's own boxes, encodes it, then takes one of two paths: a
// compressed tile is appended and entered in icef, an uncompressed one overwrites its reserved
// place. Tiles may come in any order, since either path finds the place from the tile's index or
// records it.
Error ImageItem_uncompressed::add_image_tile(uint32_t tile_column, uint32_t tile_row,
                                             const std::shared_ptr<const OrviPixelImage>& image,
                                             orvi_encoder*) {
  if (!image) return usage_error(orvi_suberror_Null_pointer_argument, "No tile image");

  auto uncC = get_property<Box_uncC>();
  if (!uncC) {
    return Error(orvi_error_Invalid_input, orvi_suberror_Unspecified, "No 'uncC' box found.");
  }
  std::shared_ptr<const Box_cmpd> cmpd = get_property<Box_cmpd>();
  std::shared_ptr<const Box_ispe> ispe = get_property<Box_ispe>();
  // Has to stay ahead of the reads of ispe below, which have no null test of their own.
  if (Error err = UncompressedImageCodec::check_header_validity(ispe, cmpd, uncC)) return err;

  const uint32_t num_tile_cols = uncC->get_number_of_tile_columns();
  const uint32_t num_tile_rows = uncC->get_number_of_tile_rows();
  // Columns and rows count from 0. A grid count of 0 would refuse every tile here, so the
  // divisions that follow cannot divide by 0.
  if (tile_column >= num_tile_cols || tile_row >= num_tile_rows) {
    return usage_error(orvi_suberror_Invalid_parameter_value,
                       "Tile (" + std::to_string(tile_column) + ", " + std::to_string(tile_row) +
                           ") lies outside the grid of " + std::to_string(num_tile_cols) + " x " +
                           std::to_string(num_tile_rows) + " tiles");
  }
  const uint32_t tile_width = ispe->get_width() / num_tile_cols;
  const uint32_t tile_height = ispe->get_height() / num_tile_rows;
  if (image->get_width() != tile_width || image->get_height() != tile_height) {
    return usage_error(orvi_suberror_Invalid_parameter_value,
                       "The tile image is " + std::to_string(image->get_width()) + " x " +
                           std::to_string(image->get_height()) + ", the tiles are " +
                           std::to_string(tile_width) + " x " + std::to_string(tile_height));
  }
  if (Error err = check_tile_layout(*uncC, cmpd, image)) return err;

  auto bytes = encode_image_tile(image);
  if (!bytes) return bytes.error();

  auto file = get_file();
  if (!file) return usage_error(orvi_suberror_Unspecified, "Item belongs to no file");

  // Below num_tile_cols * num_tile_rows, which fits 64 bits.
  const uint64_t index = uint64_t{tile_row} * num_tile_cols + tile_column;

  auto cmpC = get_property<Box_cmpC>();
  auto icef = get_property<Box_icef>();
  // The two boxes are useful only as a pair: cmpC names the method, icef tells where each
  // compressed tile lies.
  if (bool(cmpC) != bool(icef)) {
    return Error(orvi_error_Invalid_input, orvi_suberror_Unspecified,
                 cmpC ? "Compressed unci image has no 'icef' box"
                      : "unci image has an 'icef' box but no 'cmpC' box");
  }

  if (cmpC) {
    // The icef entry is addressed by tile index below, which fits only if one unit is one tile.
    if (cmpC->get_compressed_entity_type() != unci_compressed_unit_type_image_tile) {
      return unsupported_configuration(
          "Tiles can be added only to unci images compressed tile by tile");
    }
    // Guards the cast to 32 bits in set_unit.
    if (index > UINT32_MAX) return invalid_parameter("Tile index beyond the 'icef' box");
    // Compression runs before the file is touched, so a failure here leaves the item's data as it
    // was.
    auto compressed = compress_tile(cmpC->get_compression_type(), *bytes);
    if (!compressed) return compressed.error();

    // The tile lands at the end of the item's data.
    uint64_t offset = 0;
    // Before the first tile the item has no data, which is reported as an error and means offset 0
    // here. Other errors are passed on.
    auto data_size = file->get_item_data_size(m_id);
    if (data_size) {
      offset = *data_size;
    } else if (data_size.error().sub_error_code != orvi_suberror_No_item_data) {
      return data_size.error();
    }
    // The bytes go in before the index entry, so a failed append leaves no entry pointing at data
    // that is not there. If the first tile takes 5000 bytes it is entered at offset 0, and the
    // next one at 5000.
    if (Error err = file->append_iloc_data(m_id, *compressed, 0)) return err;
    icef->set_unit(static_cast<uint32_t>(index), offset, compressed->size());
    m_compressed_write_offset = offset + compressed->size();
    return Error::Ok;
  }

  auto tile_size = uncC->compute_tile_data_size_bytes(tile_width, tile_height, cmpd);
  if (!tile_size) {
    return unsupported_configuration("The tiles of this unci image have no fixed size");
  }
  // The tile is written over a slot of exactly this size; a longer one would run into the next
  // tile, a shorter one would leave part of the old bytes.
  if (bytes->size() != *tile_size) {
    return Error(orvi_error_Encoding_error, orvi_suberror_Unspecified,
                 "Tile data of " + std::to_string(bytes->size()) + " bytes, the layout has " +
                     std::to_string(*tile_size));
  }
  // With 4 columns, the tile at column 1, row 2 has index 2 * 4 + 1 = 9; at 3145728 bytes a tile
  // it starts at 28311552.
  auto offset = checked_mul(index, *tile_size);
  if (!offset) return invalid_parameter("Tile offset too large");
  return file->replace_iloc_data(m_id, *offset, *bytes, 0);
}

}  // namespace orvi
