/*
 * Implements an image as a map from channel to plane, where each plane has its own size, sample
 * width, stride and memory. create sets only the nominal size and format; planes follow through
 * add_plane, add_channel or add_foreign_plane, and the first two get their memory from
 * allocate_plane, which applies the security limits. Operations that give a new image start from
 * make_similar, allocate each plane like its source and copy the pixels over plane by plane. Plane
 * sizes need not match the nominal size, so the copying works from each plane's own width and
 * height.
 */
#include "core/pixelimage.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "core/checked_math.h"
#include "core/huge_pages.h"
#include "core/plane_memory.h"
#include "core/security_limits.h"

namespace orvi {

namespace {

// Start alignment in bytes of planes below kLargePlane. The stride functions give multiples of 64
// as well, so every row of such a plane starts on this boundary, not just the first.
constexpr uint64_t kPlaneAlignment = 64;

// Planes of at least this size start on a huge page boundary and are advised
// for huge pages.
constexpr uint64_t kLargePlane = uint64_t{4} << 20;

// Works for any multiple, not only powers of two, and leaves exact multiples alone: with 64, 65
// becomes 128, 64 stays 64 and 0 stays 0. The sum must not pass UINT64_MAX.
uint64_t round_up(uint64_t v, uint64_t multiple) {
  return (v + multiple - 1) / multiple * multiple;
}

// Only Cb and Cr are ever subsampled; alpha, R, G, B and interleaved planes have the full size.
bool is_chroma_channel(orvi_channel channel) {
  return channel == orvi_channel_Cb || channel == orvi_channel_Cr;
}

Error invalid_argument(const std::string& msg) {
  return Error(orvi_error_Usage_error, orvi_suberror_Invalid_parameter_value, msg);
}

// Copies a rectangle of `w` × `h` pixels of `bpp` bytes each.
void copy_rect(uint8_t* dst, size_t dst_stride, const uint8_t* src, size_t src_stride, uint32_t w,
               uint32_t h, uint32_t bpp) {
  // Only the pixels of a row are copied, not the whole stride, because source and target may be
  // padded differently. The padding of the target keeps what it had.
  const size_t row_bytes = size_t{w} * bpp;
  for (uint32_t y = 0; y < h; y++) {
    std::memcpy(dst + y * dst_stride, src + y * src_stride, row_bytes);
  }
}

// A pixel as plain bytes, whatever its samples are. The struct has an alignment of 1, so it can
// lie at any address, and the fixed N lets memcpy work with a size known at compile time.
template <size_t N>
struct Pixel {
  uint8_t b[N];
};

// Pixel permutations of one plane. `map(x, y, &sx, &sy)` gives the source
// position of the output pixel (x, y).
template <size_t N, typename Map>
void permute_plane(uint8_t* dst, size_t dst_stride, uint32_t dw, uint32_t dh, const uint8_t* src,
                   size_t src_stride, Map map) {
  // Walks the output row by row and fetches each pixel from where map sends it. Positions from map
  // are not checked here, so map must stay inside the source for each x < dw and y < dh. Source
  // and target must not overlap, as pixels are read after others were written.
  for (uint32_t y = 0; y < dh; y++) {
    auto* out = reinterpret_cast<Pixel<N>*>(dst + y * dst_stride);
    for (uint32_t x = 0; x < dw; x++) {
      uint32_t sx, sy;
      map(x, y, &sx, &sy);
      std::memcpy(&out[x], src + sy * src_stride + size_t{sx} * N, N);
    }
  }
}

// Turns the pixel size known at run time into the template argument of permute_plane. Planes from
// add_plane have pixels of 1, 2, 4 or 8 bytes when planar and 3, 4, 6 or 8 when interleaved. A
// size without a case is a programming error; a new sample layout needs a case here before such
// planes can be scaled, rotated or mirrored.
template <typename Map>
void permute_plane_any(uint32_t bpp, uint8_t* dst, size_t dst_stride, uint32_t dw, uint32_t dh,
                       const uint8_t* src, size_t src_stride, Map map) {
  switch (bpp) {
    case 1:
      permute_plane<1>(dst, dst_stride, dw, dh, src, src_stride, map);
      break;
    case 2:
      permute_plane<2>(dst, dst_stride, dw, dh, src, src_stride, map);
      break;
    case 3:
      permute_plane<3>(dst, dst_stride, dw, dh, src, src_stride, map);
      break;
    case 4:
      permute_plane<4>(dst, dst_stride, dw, dh, src, src_stride, map);
      break;
    case 6:
      permute_plane<6>(dst, dst_stride, dw, dh, src, src_stride, map);
      break;
    case 8:
      permute_plane<8>(dst, dst_stride, dw, dh, src, src_stride, map);
      break;
    case 16:
      permute_plane<16>(dst, dst_stride, dw, dh, src, src_stride, map);
      break;
    case 32:
      permute_plane<32>(dst, dst_stride, dw, dh, src, src_stride, map);
      break;
    default:
      ORVI_ASSERT(false);
  }
}

}  // namespace

// Formats other than 4:2:0 and 4:2:2 give 1, the interleaved ones included, so callers can divide
// by the result without looking at the format.
uint32_t chroma_h_subsampling(orvi_chroma c) {
  return (c == orvi_chroma_420 || c == orvi_chroma_422) ? 2 : 1;
}

uint32_t chroma_v_subsampling(orvi_chroma c) { return c == orvi_chroma_420 ? 2 : 1; }

// Rounds up, so that an odd last column still has a chroma sample: a 4:2:0 image 5 pixels wide has
// (5 + 2 - 1) / 2 = 3 chroma columns. The sum is made in 64 bits because width + 1 could wrap in
// 32.
uint32_t get_subsampled_size_h(uint32_t width, orvi_channel channel, orvi_chroma chroma) {
  if (!is_chroma_channel(channel)) return width;
  uint32_t s = chroma_h_subsampling(chroma);
  return static_cast<uint32_t>((uint64_t{width} + s - 1) / s);
}

uint32_t get_subsampled_size_v(uint32_t height, orvi_channel channel, orvi_chroma chroma) {
  if (!is_chroma_channel(channel)) return height;
  uint32_t s = chroma_v_subsampling(chroma);
  return static_cast<uint32_t>((uint64_t{height} + s - 1) / s);
}

// With null limits only the zero check remains. The zero check matters beyond this function:
// planes are never created empty, and extract_image_area relies on that when it computes m_width -
// 1 of a plane.
Error check_for_valid_image_size(const orvi_security_limits* limits, uint32_t width,
                                 uint32_t height) {
  if (width == 0 || height == 0) {
    return Error(orvi_error_Invalid_input, orvi_suberror_Invalid_image_size,
                 "Invalid image size: width and height must not be zero");
  }

  if (limits && product_exceeds_limit(width, height, limits->max_image_size_pixels)) {
    return Error(orvi_error_Memory_allocation_error, orvi_suberror_Security_limit_exceeded,
                 "Image size " + std::to_string(width) + "x" + std::to_string(height) +
                     " exceeds the maximum image size of " +
                     std::to_string(limits->max_image_size_pixels) + " pixels");
  }

  return Error::Ok;
}

bool is_interleaved_chroma(orvi_chroma chroma) {
  switch (chroma) {
    case orvi_chroma_interleaved_RGB:
    case orvi_chroma_interleaved_RGBA:
    case orvi_chroma_interleaved_RRGGBB_BE:
    case orvi_chroma_interleaved_RRGGBBAA_BE:
    case orvi_chroma_interleaved_RRGGBB_LE:
    case orvi_chroma_interleaved_RRGGBBAA_LE:
      return true;
    default:
      return false;
  }
}

bool is_interleaved_with_alpha(orvi_chroma chroma) {
  return chroma == orvi_chroma_interleaved_RGBA || chroma == orvi_chroma_interleaved_RRGGBBAA_BE ||
         chroma == orvi_chroma_interleaved_RRGGBBAA_LE;
}

// Planar formats count as one component; the interleaved ones have 3, or 4 with alpha.
int num_interleaved_components_per_plane(orvi_chroma chroma) {
  if (!is_interleaved_chroma(chroma)) return 1;
  return is_interleaved_with_alpha(chroma) ? 4 : 3;
}

// Rounds the width in samples, not in bytes: 100 samples of 2 bytes give 128 * 2 = 256. A result
// of 0 means that the stride does not fit 32 bits, and callers must treat it as a failure.
uint32_t plane_stride_for_width(uint32_t width, int bytes_per_sample) {
  uint64_t stride = round_up(width, 64) * static_cast<uint64_t>(bytes_per_sample);
  return stride > UINT32_MAX ? 0 : static_cast<uint32_t>(stride);
}

// Rounds the row in bytes instead, since a pixel of 3 or 6 bytes does not divide 64: 100 pixels of
// 3 bytes are 300 bytes and give 320. As above, 0 means too large.
uint32_t interleaved_plane_stride_for_width(uint32_t width, int bytes_per_pixel) {
  uint64_t stride = round_up(uint64_t{width} * static_cast<uint64_t>(bytes_per_pixel), 64);
  return stride > UINT32_MAX ? 0 : static_cast<uint32_t>(stride);
}

// ---------------------------------------------------------------------------

void OrviPixelImage::create(uint32_t width, uint32_t height, orvi_colorspace colorspace,
                            orvi_chroma chroma) {
  // Records the nominal size and format only; no memory is allocated and planes already present
  // stay. It has to come before add_channel, which derives plane sizes from these fields, and
  // before adding an interleaved plane, whose layout depends on m_chroma.
  m_width = width;
  m_height = height;
  m_colorspace = colorspace;
  m_chroma = chroma;
}

// Sets up one plane with memory of its own. The fields of plane are written only after the
// allocation has succeeded, so a failure leaves it unchanged.
Error OrviPixelImage::allocate_plane(ImagePlane& plane, uint32_t width, uint32_t height,
                                     uint8_t bit_depth, uint8_t components,
                                     uint8_t bytes_per_sample, const orvi_security_limits* limits,
                                     PlaneContents contents) {
  if (Error err = check_for_valid_image_size(limits, width, height)) return err;

  const int bytes_per_pixel = int{bytes_per_sample} * components;
  const uint32_t stride = components > 1
                              ? interleaved_plane_stride_for_width(width, bytes_per_pixel)
                              : plane_stride_for_width(width, bytes_per_sample);
  auto size = checked_mul(stride, height);
  // A 4000x3000 plane of 8-bit samples has a stride of 4032 and takes 12,096,000 bytes, which is
  // past 4 MiB, so it starts on a huge page boundary.
  const uint64_t alignment = size && *size >= kLargePlane ? kHugePageSize : kPlaneAlignment;
  // The extra alignment - 1 bytes make sure that an aligned start with *size bytes behind it
  // exists wherever the block begins.
  auto total = size ? checked_add(*size, alignment - 1) : std::nullopt;
  // Covers a stride that did not fit, an overflow in either checked step, and a total that size_t
  // cannot hold. Once this has passed, size is known to have a value.
  if (stride == 0 || !total || *total > SIZE_MAX) {
    return Error(orvi_error_Memory_allocation_error, orvi_suberror_Security_limit_exceeded,
                 "Image plane of " + std::to_string(width) + "x" + std::to_string(height) +
                     " pixels is too large");
  }
  // The limit is held against the plane itself, without the extra bytes for alignment.
  if (Error err = check_memory_block_size(limits, *size, "image plane")) return err;

  // Cleared memory comes from calloc, which leaves fresh pages from the
  // system untouched; a plane that is written completely skips even the
  // clearing, and large ones reuse the blocks of freed planes.
  const bool zeroed = contents == PlaneContents::Zeroed;
  auto* memory = static_cast<uint8_t*>(acquire_plane_block(static_cast<size_t>(*total), zeroed));
  if (memory == nullptr) {
    return Error(orvi_error_Memory_allocation_error, orvi_suberror_Unspecified,
                 "Cannot allocate " + std::to_string(*size) + " bytes for an image plane");
  }

  // m_memory holds the block as it was acquired and m_data the first aligned address in it. With
  // an alignment of 64, a block at an address ending in 0x10 is used from 48 bytes further on.
  // Only m_memory may be used to give the block back.
  plane.m_memory.reset(memory);
  uintptr_t addr = reinterpret_cast<uintptr_t>(memory);
  plane.m_data = memory + (round_up(addr, alignment) - addr);
  if (alignment == kHugePageSize) advise_huge_pages(plane.m_data, static_cast<size_t>(*size));
  if (!zeroed) {
    // The caller writes the samples; what lies past them is cleared, so that
    // no earlier contents of the memory reach the caller.
    const size_t row_bytes = size_t{width} * static_cast<size_t>(bytes_per_pixel);
    // For 100 samples of 8 bits the stride is 128, so 28 bytes are cleared in each row. The
    // samples themselves are left as they are, and the caller has to write all of them.
    if (row_bytes < stride) {
      for (uint32_t y = 0; y < height; y++) {
        std::memset(plane.m_data + size_t{y} * stride + row_bytes, 0, stride - row_bytes);
      }
    }
  }
  plane.m_width = width;
  plane.m_height = height;
  plane.m_bit_depth = bit_depth;
  plane.m_num_interleaved_components = components;
  plane.m_bytes_per_sample = bytes_per_sample;
  plane.m_stride = stride;
  return Error::Ok;
}

// Takes over the sample layout of like, but not its stride: that is computed anew from the width.
// A copy of a foreign plane can thus have another stride than its source, which is why copies go
// row by row.
Error OrviPixelImage::allocate_plane_like(ImagePlane& plane, const ImagePlane& like, uint32_t width,
                                          uint32_t height, const orvi_security_limits* limits) {
  return allocate_plane(plane, width, height, like.m_bit_depth, like.m_num_interleaved_components,
                        like.m_bytes_per_sample, limits);
}

Error OrviPixelImage::add_plane(orvi_channel channel, uint32_t width, uint32_t height,
                                int bit_depth, const orvi_security_limits* limits,
                                PlaneContents contents) {
  // An existing plane is never replaced here, as pointers handed out by get_plane may still refer
  // to it.
  if (m_planes.count(channel)) {
    return invalid_argument("Image already has a plane for channel " +
                            std::to_string(static_cast<int>(channel)));
  }

  uint8_t depth = 0;
  uint8_t components = 1;
  uint8_t bytes = 1;

  if (channel == orvi_channel_interleaved) {
    switch (m_chroma) {
      case orvi_chroma_interleaved_RGB:
      case orvi_chroma_interleaved_RGBA: {
        components = static_cast<uint8_t>(num_interleaved_components_per_plane(m_chroma));
        // The depth may be given per component or for the whole pixel: RGB takes 8 or 24, RGBA 8
        // or 32. Either way the plane records 8, the depth of one component.
        if (bit_depth != 8 && bit_depth != 8 * components) {
          return invalid_argument("Interleaved RGB(A) planes take a bit depth of 8 (or " +
                                  std::to_string(8 * components) + "), not " +
                                  std::to_string(bit_depth));
        }
        depth = 8;
        break;
      }
      case orvi_chroma_interleaved_RRGGBB_BE:
      case orvi_chroma_interleaved_RRGGBBAA_BE:
      case orvi_chroma_interleaved_RRGGBB_LE:
      case orvi_chroma_interleaved_RRGGBBAA_LE:
        components = static_cast<uint8_t>(num_interleaved_components_per_plane(m_chroma));
        if (bit_depth < 1 || bit_depth > 16) {
          return invalid_argument(
              "Interleaved RRGGBB(AA) planes take a bit depth of 1 to 16, not " +
              std::to_string(bit_depth));
        }
        depth = static_cast<uint8_t>(bit_depth);
        // These formats use two bytes per component at any depth, even at 8 bits or below.
        bytes = 2;
        break;
      default:
        return invalid_argument("An interleaved plane needs an interleaved chroma format");
    }
  } else {
    if (bit_depth < 1 || bit_depth > 64) {
      return invalid_argument("Invalid plane bit depth " + std::to_string(bit_depth));
    }
    depth = static_cast<uint8_t>(bit_depth);
    // Samples take the next size of 1, 2, 4 or 8 bytes that holds them, so 10 bits are stored in 2
    // bytes and 24 bits in 4.
    bytes = bit_depth <= 8 ? 1 : bit_depth <= 16 ? 2 : bit_depth <= 32 ? 4 : 8;
  }

  // The plane is built outside the map and moved in only when complete, so a failed allocation
  // leaves the image without a half-made entry.
  ImagePlane plane;
  if (Error err = allocate_plane(plane, width, height, depth, components, bytes, limits, contents))
    return err;
  m_planes.emplace(channel, std::move(plane));
  return Error::Ok;
}

// Puts memory of the caller into the image without copying it. Each error return comes before the
// release function is recorded, so after an error the memory still belongs to the caller, who has
// to free it.
Error OrviPixelImage::add_foreign_plane(orvi_channel channel, uint32_t width, uint32_t height,
                                        int bit_depth, uint8_t* data, size_t stride,
                                        void (*release)(void*), void* release_arg,
                                        const orvi_security_limits* limits) {
  if (channel == orvi_channel_interleaved) {
    return invalid_argument("Interleaved planes cannot be taken over");
  }
  if (m_planes.count(channel)) {
    return invalid_argument("Image already has a plane for channel " +
                            std::to_string(static_cast<int>(channel)));
  }
  if (data == nullptr || release == nullptr) return invalid_argument("No plane memory");
  if (bit_depth < 1 || bit_depth > 16) {
    return invalid_argument("Invalid plane bit depth " + std::to_string(bit_depth));
  }
  if (Error err = check_for_valid_image_size(limits, width, height)) return err;
  const uint8_t bytes = bit_depth <= 8 ? 1 : 2;
  // Both products are checked for overflow before they are compared. The last row is counted with
  // its full stride, so the caller's memory must hold stride * height bytes.
  const auto row_bytes = checked_mul(uint64_t{width}, uint64_t{bytes});
  const auto size = checked_mul(uint64_t{stride}, uint64_t{height});
  if (!row_bytes || *row_bytes > stride || !size || *size > SIZE_MAX) {
    return invalid_argument("Plane stride of " + std::to_string(stride) +
                            " bytes is too small for " + std::to_string(width) + " samples");
  }
  // Samples of 2 bytes are accessed through uint16_t pointers, as in fill_plane. An even start
  // together with an even stride makes every row even; either one alone would not.
  if (bytes == 2 && (reinterpret_cast<uintptr_t>(data) % 2 != 0 || stride % 2 != 0)) {
    return invalid_argument("Plane memory of 16-bit samples is not aligned");
  }
  if (Error err = check_memory_block_size(limits, *size, "image plane")) return err;

  auto foreign = std::make_shared<ForeignMemory>();
  ImagePlane plane;
  plane.m_width = width;
  plane.m_height = height;
  plane.m_bit_depth = static_cast<uint8_t>(bit_depth);
  plane.m_bytes_per_sample = bytes;
  plane.m_stride = stride;
  plane.m_data = data;
  m_planes.emplace(channel, std::move(plane)).first->second.m_foreign = foreign;
  // Owned from here on: nothing after this can fail.
  foreign->release = release;
  foreign->release_arg = release_arg;
  return Error::Ok;
}

bool OrviPixelImage::has_foreign_planes() const {
  for (const auto& entry : m_planes) {
    if (entry.second.m_foreign) return true;
  }
  return false;
}

// Ties the lifetime of keep to the foreign memory rather than to the image, so it follows a plane
// that is moved to another image. Memory that already has a keep retains it: the first call wins,
// and later ones reach only planes added since.
void OrviPixelImage::keep_with_foreign_planes(const std::shared_ptr<const void>& keep) {
  for (auto& entry : m_planes) {
    if (entry.second.m_foreign && !entry.second.m_foreign->keep) {
      entry.second.m_foreign->keep = keep;
    }
  }
}

// Replaces foreign planes one at a time by copies in memory of the image. After an error the
// planes handled so far are copies and the rest are still foreign; each channel remains present
// with its samples.
Error OrviPixelImage::copy_foreign_planes(const orvi_security_limits* limits) {
  for (auto& entry : m_planes) {
    ImagePlane& plane = entry.second;
    if (!plane.m_foreign) continue;
    ImagePlane copy;
    if (Error err = allocate_plane_like(copy, plane, plane.m_width, plane.m_height, limits)) {
      return err;
    }
    copy_rect(copy.m_data, copy.m_stride, plane.m_data, plane.m_stride, plane.m_width,
              plane.m_height, plane.bytes_per_pixel());
    // Drops this plane's share of the foreign memory, so the pixels must have been copied by now.
    // Pointers from an earlier get_plane no longer belong to the plane.
    plane = std::move(copy);
  }
  return Error::Ok;
}

// Derives the plane size from the nominal size: in a 4:2:0 image of 101x51, Cb becomes 51x26 and Y
// 101x51.
Error OrviPixelImage::add_channel(orvi_channel channel, int bit_depth,
                                  const orvi_security_limits* limits, PlaneContents contents) {
  return add_plane(channel, get_subsampled_size_h(m_width, channel, m_chroma),
                   get_subsampled_size_v(m_height, channel, m_chroma), bit_depth, limits, contents);
}

// Moves the plane with its memory, so no pixel is copied and the source loses the channel. A
// channel missing in the source is no error and changes nothing, while a plane already under
// dst_channel is replaced. The plane keeps its size and depth, which are not compared with this
// image.
void OrviPixelImage::transfer_plane_from_image_as(const std::shared_ptr<OrviPixelImage>& source,
                                                  orvi_channel src_channel,
                                                  orvi_channel dst_channel) {
  ORVI_ASSERT(source);
  auto it = source->m_planes.find(src_channel);
  if (it == source->m_planes.end()) return;
  m_planes.insert_or_assign(dst_channel, std::move(it->second));
  source->m_planes.erase(it);
}

// The pointer goes into the map. Adding other channels does not move it, but erasing the channel
// or replacing the whole map, as extend_to_size_with_zero does, ends its validity.
const OrviPixelImage::ImagePlane* OrviPixelImage::find_plane(orvi_channel channel) const {
  auto it = m_planes.find(channel);
  return it == m_planes.end() ? nullptr : &it->second;
}

OrviPixelImage::ImagePlane* OrviPixelImage::find_plane(orvi_channel channel) {
  auto it = m_planes.find(channel);
  return it == m_planes.end() ? nullptr : &it->second;
}

bool OrviPixelImage::has_channel(orvi_channel channel) const {
  return m_planes.count(channel) != 0;
}

// For interleaved formats the answer comes from the format alone, whether or not the plane has
// been added yet.
bool OrviPixelImage::has_alpha() const {
  return has_channel(orvi_channel_Alpha) || is_interleaved_with_alpha(m_chroma);
}

uint32_t OrviPixelImage::get_width(orvi_channel channel) const {
  const ImagePlane* p = find_plane(channel);
  return p ? p->m_width : 0;
}

uint32_t OrviPixelImage::get_height(orvi_channel channel) const {
  const ImagePlane* p = find_plane(channel);
  return p ? p->m_height : 0;
}

// Prefers the size of a real plane to the nominal one, as the two can differ. The order is Y, R,
// interleaved; in an RGB image Y is passed over, and without any of these planes the nominal width
// is given. get_primary_height must keep the same order, so that both describe the same plane.
uint32_t OrviPixelImage::get_primary_width() const {
  for (orvi_channel c : {orvi_channel_Y, orvi_channel_R, orvi_channel_interleaved}) {
    if (m_colorspace == orvi_colorspace_RGB && c == orvi_channel_Y) continue;
    if (const ImagePlane* p = find_plane(c)) return p->m_width;
  }
  return m_width;
}

uint32_t OrviPixelImage::get_primary_height() const {
  for (orvi_channel c : {orvi_channel_Y, orvi_channel_R, orvi_channel_interleaved}) {
    if (m_colorspace == orvi_colorspace_RGB && c == orvi_channel_Y) continue;
    if (const ImagePlane* p = find_plane(c)) return p->m_height;
  }
  return m_height;
}

// Gives the depth of one component, also for interleaved planes: 8 for an interleaved RGBA plane,
// where get_storage_bits_per_pixel gives 32. A missing channel gives 0 in both.
uint8_t OrviPixelImage::get_bits_per_pixel(orvi_channel channel) const {
  const ImagePlane* p = find_plane(channel);
  return p ? p->m_bit_depth : 0;
}

uint8_t OrviPixelImage::get_storage_bits_per_pixel(orvi_channel channel) const {
  const ImagePlane* p = find_plane(channel);
  if (!p) return 0;
  // The largest pixel that add_plane creates has 8 bytes, so the result is at most 64 and fits
  // uint8_t.
  return static_cast<uint8_t>(p->bytes_per_pixel() * 8);
}

int OrviPixelImage::get_storage_bytes_per_sample(orvi_channel channel) const {
  const ImagePlane* p = find_plane(channel);
  return p ? p->m_bytes_per_sample : 0;
}

// The memory stays with the image. Rows are *out_stride bytes apart, which is usually more than
// the pixels need. out_stride may be null, and for a missing channel it is set to 0.
uint8_t* OrviPixelImage::get_plane(orvi_channel channel, size_t* out_stride) {
  ImagePlane* p = find_plane(channel);
  if (!p) {
    if (out_stride) *out_stride = 0;
    return nullptr;
  }
  if (out_stride) *out_stride = p->m_stride;
  return p->m_data;
}

const uint8_t* OrviPixelImage::get_plane(orvi_channel channel, size_t* out_stride) const {
  const ImagePlane* p = find_plane(channel);
  if (!p) {
    if (out_stride) *out_stride = 0;
    return nullptr;
  }
  if (out_stride) *out_stride = p->m_stride;
  return p->m_data;
}

std::vector<orvi_channel> OrviPixelImage::get_channel_set() const {
  std::vector<orvi_channel> channels;
  channels.reserve(m_planes.size());
  // The map is sorted by key, so the channels come in the order of their enum values and not in
  // the order they were added.
  for (const auto& [channel, plane] : m_planes) channels.push_back(channel);
  return channels;
}

// Writes value as it is into each sample, without scaling or clamping it to the bit depth. In an
// interleaved plane all components get it, alpha too. A missing channel is ignored, and row
// padding is not touched.
void OrviPixelImage::fill_plane(orvi_channel channel, uint16_t value) {
  ImagePlane* p = find_plane(channel);
  if (!p) return;
  const size_t n = size_t{p->m_width} * p->m_num_interleaved_components;
  for (uint32_t y = 0; y < p->m_height; y++) {
    uint8_t* row = p->m_data + y * p->m_stride;
    switch (p->m_bytes_per_sample) {
      case 1:
        // Only the low byte of value counts here: 0x0180 fills with 0x80.
        std::memset(row, static_cast<uint8_t>(value), n);
        break;
      case 2: {
        if (channel == orvi_channel_interleaved) {
          // Interleaved samples have the byte order that the format names, whatever the machine
          // uses, so they are written byte by byte: 0x0102 becomes 01 02 for BE and 02 01 for LE.
          // Planar samples below are in the machine's own order.
          const bool big_endian = m_chroma == orvi_chroma_interleaved_RRGGBB_BE ||
                                  m_chroma == orvi_chroma_interleaved_RRGGBBAA_BE;
          const uint8_t b0 = static_cast<uint8_t>(big_endian ? value >> 8 : value);
          const uint8_t b1 = static_cast<uint8_t>(big_endian ? value : value >> 8);
          for (size_t i = 0; i < n; i++) {
            row[2 * i] = b0;
            row[2 * i + 1] = b1;
          }
        } else {
          std::fill_n(reinterpret_cast<uint16_t*>(row), n, value);
        }
        break;
      }
      case 4:
        std::fill_n(reinterpret_cast<uint32_t*>(row), n, uint32_t{value});
        break;
      case 8:
        std::fill_n(reinterpret_cast<uint64_t*>(row), n, uint64_t{value});
        break;
    }
  }
}

// Covers what describes the image as a whole. Size, format, planes and warnings are left out;
// clone adds the warnings itself. A new descriptive member has to be added here, or every derived
// image loses it.
void OrviPixelImage::copy_metadata_from(const OrviPixelImage& other) {
  m_gimi_content_id = other.m_gimi_content_id;
  m_nclx = other.m_nclx;
  m_icc = other.m_icc;
  m_premultiplied_alpha = other.m_premultiplied_alpha;
  m_sample_duration = other.m_sample_duration;
  m_tai = other.m_tai;
}

// Gives an image without planes; the caller fills them in.
std::shared_ptr<OrviPixelImage> OrviPixelImage::make_similar(uint32_t width,
                                                             uint32_t height) const {
  auto out = std::make_shared<OrviPixelImage>();
  out->create(width, height, m_colorspace, m_chroma);
  out->copy_metadata_from(*this);
  return out;
}

// The copy has memory of its own for all planes, including those that are foreign here, so it does
// not depend on the lifetime of this image. An error drops the unfinished copy.
Result<std::shared_ptr<OrviPixelImage>> OrviPixelImage::clone(
    const orvi_security_limits* limits) const {
  auto out = make_similar(m_width, m_height);
  out->m_warnings = m_warnings;
  for (const auto& [channel, plane] : m_planes) {
    ImagePlane copy;
    if (Error err = allocate_plane_like(copy, plane, plane.m_width, plane.m_height, limits)) {
      return err;
    }
    copy_rect(copy.m_data, copy.m_stride, plane.m_data, plane.m_stride, plane.m_width,
              plane.m_height, plane.bytes_per_pixel());
    out->m_planes.emplace(channel, std::move(copy));
  }
  return out;
}

Result<std::shared_ptr<OrviPixelImage>> OrviPixelImage::extract_image_area(
    uint32_t x0, uint32_t y0, uint32_t w, uint32_t h, const orvi_security_limits* limits) const {
  if (w == 0 || h == 0) return invalid_argument("The area to extract is empty");
  if (x0 >= m_width || y0 >= m_height) {
    return invalid_argument("The area to extract starts outside of the image");
  }
  // An area that reaches past the right or lower edge is cut off, not refused, so the result can
  // be smaller than asked for. Subtracting from the image size avoids x0 + w, which could wrap.
  w = std::min(w, m_width - x0);
  h = std::min(h, m_height - y0);

  auto out = make_similar(w, h);
  for (const auto& [channel, plane] : m_planes) {
    uint32_t sh = is_chroma_channel(channel) ? chroma_h_subsampling(m_chroma) : 1;
    uint32_t sv = is_chroma_channel(channel) ? chroma_v_subsampling(m_chroma) : 1;
    // Planes may be smaller than the chroma format says (rounded-down chroma
    // sizes): the cut stays inside each plane.
    uint32_t px = std::min(x0 / sh, plane.m_width - 1);
    // An image 101 pixels wide may have only 50 chroma columns. For x0 = 100 and w = 1, px is
    // min(50, 49) = 49 and pw is min(1, 50 - 49) = 1, so the last existing column is taken rather
    // than one past the end.
    uint32_t py = std::min(y0 / sv, plane.m_height - 1);
    uint32_t pw = std::min(get_subsampled_size_h(w, channel, m_chroma), plane.m_width - px);
    uint32_t ph = std::min(get_subsampled_size_v(h, channel, m_chroma), plane.m_height - py);

    ImagePlane cut;
    if (Error err = allocate_plane_like(cut, plane, pw, ph, limits)) return err;
    const uint32_t bpp = plane.bytes_per_pixel();
    copy_rect(cut.m_data, cut.m_stride, plane.m_data + py * plane.m_stride + size_t{px} * bpp,
              plane.m_stride, pw, ph, bpp);
    out->m_planes.emplace(channel, std::move(cut));
  }
  return out;
}

Result<std::shared_ptr<OrviPixelImage>> OrviPixelImage::scale_nearest_neighbor(
    uint32_t width, uint32_t height, const orvi_security_limits* limits) const {
  if (Error err = check_for_valid_image_size(limits, width, height)) return err;

  auto out = make_similar(width, height);
  for (const auto& [channel, plane] : m_planes) {
    uint32_t nw = get_subsampled_size_h(width, channel, m_chroma);
    uint32_t nh = get_subsampled_size_v(height, channel, m_chroma);

    ImagePlane scaled;
    if (Error err = allocate_plane_like(scaled, plane, nw, nh, limits)) return err;

    // Widened to 64 bits, as x * pw could overflow in 32. Since x < nw, x * pw / nw stays below pw
    // and the source position is inside the plane: going from 4 columns to 2, x = 0 and 1 read
    // columns 0 and 2.
    const uint64_t pw = plane.m_width, ph = plane.m_height;
    permute_plane_any(plane.bytes_per_pixel(), scaled.m_data, scaled.m_stride, nw, nh, plane.m_data,
                      plane.m_stride, [=](uint32_t x, uint32_t y, uint32_t* sx, uint32_t* sy) {
                        *sx = static_cast<uint32_t>(x * pw / nw);
                        *sy = static_cast<uint32_t>(y * ph / nh);
                      });
    out->m_planes.emplace(channel, std::move(scaled));
  }
  return out;
}

Error OrviPixelImage::extend_to_size_with_zero(uint32_t width, uint32_t height,
                                               const orvi_security_limits* limits) {
  // The image never shrinks: a smaller width or height is raised to the present one, and if
  // nothing grows the planes are left alone.
  width = std::max(width, m_width);
  height = std::max(height, m_height);
  if (width == m_width && height == m_height) return Error::Ok;

  // Build all new planes first, so that a failure leaves the image intact.
  std::map<orvi_channel, ImagePlane> planes;
  for (const auto& [channel, plane] : m_planes) {
    // A plane that is already larger than the new nominal size asks for keeps its size, otherwise
    // the copy below would write past the new rows.
    uint32_t nw = std::max(get_subsampled_size_h(width, channel, m_chroma), plane.m_width);
    uint32_t nh = std::max(get_subsampled_size_v(height, channel, m_chroma), plane.m_height);
    ImagePlane grown;
    if (Error err = allocate_plane_like(grown, plane, nw, nh, limits)) return err;
    copy_rect(grown.m_data, grown.m_stride, plane.m_data, plane.m_stride, plane.m_width,
              plane.m_height, plane.bytes_per_pixel());
    planes.emplace(channel, std::move(grown));
  }

  // Replaces all planes at once, so pointers from get_plane end here and foreign planes have
  // become copies in the image's own memory.
  m_planes = std::move(planes);
  m_width = width;
  m_height = height;
  return Error::Ok;
}

Error OrviPixelImage::paste_image(const std::shared_ptr<const OrviPixelImage>& tile, uint32_t x0,
                                  uint32_t y0) {
  if (!tile) return invalid_argument("No tile image to paste");

  // Checks all channels before the first pixel is written, so a tile that does not fit leaves the
  // image as it was. The bytes per pixel have to agree because rows are copied as raw bytes.
  for (const auto& [channel, src] : tile->m_planes) {
    const ImagePlane* dst = find_plane(channel);
    if (!dst) {
      return Error(orvi_error_Invalid_input, orvi_suberror_Wrong_tile_image_chroma_format,
                   "Tile image has a channel that the image does not have");
    }
    if (dst->bytes_per_pixel() != src.bytes_per_pixel()) {
      return Error(orvi_error_Invalid_input, orvi_suberror_Wrong_tile_image_pixel_depth,
                   "Tile image has another sample size than the image");
    }
  }

  for (const auto& [channel, src] : tile->m_planes) {
    ImagePlane* dst = find_plane(channel);
    // The position is given in full-size pixels and divided for subsampled planes: in a 4:2:0
    // image, y0 = 512 starts at chroma row 256.
    uint32_t px = x0 / (is_chroma_channel(channel) ? chroma_h_subsampling(m_chroma) : 1);
    uint32_t py = y0 / (is_chroma_channel(channel) ? chroma_v_subsampling(m_chroma) : 1);
    // A tile that lies wholly outside a plane is skipped without an error, and one across the edge
    // is cut below. This check also keeps the two subtractions from wrapping.
    if (px >= dst->m_width || py >= dst->m_height) continue;
    uint32_t w = std::min(src.m_width, dst->m_width - px);
    uint32_t h = std::min(src.m_height, dst->m_height - py);
    const uint32_t bpp = dst->bytes_per_pixel();
    copy_rect(dst->m_data + py * dst->m_stride + size_t{px} * bpp, dst->m_stride, src.m_data,
              src.m_stride, w, h, bpp);
  }
  return Error::Ok;
}

Result<std::shared_ptr<OrviPixelImage>> OrviPixelImage::rotate_ccw(
    int angle_degrees, const orvi_security_limits* limits) const {
  if (angle_degrees == 0) return clone(limits);
  if (angle_degrees != 90 && angle_degrees != 180 && angle_degrees != 270) {
    return invalid_argument("Rotation angle must be 0, 90, 180 or 270, not " +
                            std::to_string(angle_degrees));
  }
  // Turning by 90 or 270 degrees exchanges width and height. For 4:2:2 this would turn the halved
  // chroma width into a halved height, a layout that chroma_h_subsampling and chroma_v_subsampling
  // have no format for.
  const bool swap = angle_degrees != 180;
  if (swap && m_chroma == orvi_chroma_422) {
    return Error(orvi_error_Unsupported_feature, orvi_suberror_Unsupported_image_type,
                 "4:2:2 images cannot be rotated by 90 or 270 degrees");
  }

  auto out = swap ? make_similar(m_height, m_width) : make_similar(m_width, m_height);
  for (const auto& [channel, plane] : m_planes) {
    // The new size comes from the plane and not from the format, so each output pixel has exactly
    // one source pixel even when the chroma size was rounded another way.
    const uint32_t w = plane.m_width, h = plane.m_height;
    const uint32_t nw = swap ? h : w, nh = swap ? w : h;
    ImagePlane rotated;
    if (Error err = allocate_plane_like(rotated, plane, nw, nh, limits)) return err;
    const uint32_t bpp = plane.bytes_per_pixel();

    if (angle_degrees == 90) {
      permute_plane_any(bpp, rotated.m_data, rotated.m_stride, nw, nh, plane.m_data, plane.m_stride,
                        [=](uint32_t x, uint32_t y, uint32_t* sx, uint32_t* sy) {
                          *sx = w - 1 - y;
                          *sy = x;
                        });
    } else if (angle_degrees == 180) {
      permute_plane_any(bpp, rotated.m_data, rotated.m_stride, nw, nh, plane.m_data, plane.m_stride,
                        [=](uint32_t x, uint32_t y, uint32_t* sx, uint32_t* sy) {
                          *sx = w - 1 - x;
                          *sy = h - 1 - y;
                        });
    } else {
      permute_plane_any(bpp, rotated.m_data, rotated.m_stride, nw, nh, plane.m_data, plane.m_stride,
                        [=](uint32_t x, uint32_t y, uint32_t* sx, uint32_t* sy) {
                          *sx = y;
                          *sy = h - 1 - x;
                        });
    }
    out->m_planes.emplace(channel, std::move(rotated));
  }
  return out;
}

Result<std::shared_ptr<OrviPixelImage>> OrviPixelImage::mirror(
    orvi_transform_mirror_direction dir, const orvi_security_limits* limits) const {
  if (dir != orvi_transform_mirror_direction_vertical &&
      dir != orvi_transform_mirror_direction_horizontal) {
    return invalid_argument("Invalid mirror direction");
  }

  auto out = make_similar(m_width, m_height);
  for (const auto& [channel, plane] : m_planes) {
    const uint32_t w = plane.m_width, h = plane.m_height;
    ImagePlane mirrored;
    if (Error err = allocate_plane_like(mirrored, plane, w, h, limits)) return err;
    const uint32_t bpp = plane.bytes_per_pixel();

    // Vertical swaps top and bottom. The pixels within a row keep their order, so whole rows are
    // copied; the horizontal case reverses each row and has to go pixel by pixel.
    if (dir == orvi_transform_mirror_direction_vertical) {
      for (uint32_t y = 0; y < h; y++) {
        std::memcpy(mirrored.m_data + y * mirrored.m_stride,
                    plane.m_data + (h - 1 - y) * plane.m_stride, size_t{w} * bpp);
      }
    } else {
      permute_plane_any(bpp, mirrored.m_data, mirrored.m_stride, w, h, plane.m_data, plane.m_stride,
                        [=](uint32_t x, uint32_t y, uint32_t* sx, uint32_t* sy) {
                          *sx = w - 1 - x;
                          *sy = y;
                        });
    }
    out->m_planes.emplace(channel, std::move(mirrored));
  }
  return out;
}

Result<std::shared_ptr<OrviPixelImage>> OrviPixelImage::crop(
    uint32_t left, uint32_t right, uint32_t top, uint32_t bottom,
    const orvi_security_limits* limits) const {
  // right and bottom are the last column and row kept, not one past them: left = 10 and right = 19
  // give a width of 10. Unlike extract_image_area, an area that reaches outside is refused. The
  // checks also keep right - left + 1 from wrapping.
  if (left > right || right >= m_width || top > bottom || bottom >= m_height) {
    return invalid_argument("Crop area " + std::to_string(left) + ".." + std::to_string(right) +
                            " x " + std::to_string(top) + ".." + std::to_string(bottom) +
                            " does not lie inside the image");
  }
  return extract_image_area(left, top, right - left + 1, bottom - top + 1, limits);
}

}  // namespace orvi
