// The planar pixel image of the library.
#ifndef LIBORVI_CORE_PIXELIMAGE_H
#define LIBORVI_CORE_PIXELIMAGE_H

#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/color_profile.h"
#include "core/error.h"
#include "core/plane_memory.h"
#include "liborvi/orvi.h"

namespace orvi {

// Subsampling factors of a chroma format (1 or 2).
uint32_t chroma_h_subsampling(orvi_chroma c);
uint32_t chroma_v_subsampling(orvi_chroma c);

// Size of a chroma plane for a luma size (rounded up).
uint32_t get_subsampled_size_h(uint32_t width, orvi_channel channel, orvi_chroma chroma);
uint32_t get_subsampled_size_v(uint32_t height, orvi_channel channel, orvi_chroma chroma);

// Refuses sizes of 0 and sizes above the limits' max_image_size_pixels
// (width × height, compared without overflow).
Error check_for_valid_image_size(const orvi_security_limits* limits, uint32_t width,
                                 uint32_t height);

bool is_interleaved_with_alpha(orvi_chroma chroma);
// Number of interleaved components (3 or 4), 1 for planar chroma formats.
int num_interleaved_components_per_plane(orvi_chroma chroma);

// Stride rule of planar planes: the width rounded up to a multiple of 64
// samples, times the bytes a sample (8-bit: 30 -> 64, 128 -> 128; 16-bit:
// 16, 30 or 32 -> 128). 0 when the stride does not fit 32 bits.
uint32_t plane_stride_for_width(uint32_t width, int bytes_per_sample);
// Stride rule of interleaved planes: bytes a pixel × width, rounded up to a
// multiple of 64. 0 when the stride does not fit 32 bits.
uint32_t interleaved_plane_stride_for_width(uint32_t width, int bytes_per_pixel);

// True for the interleaved RGB(A) chromas (8 or 16 bits a component).
bool is_interleaved_chroma(orvi_chroma chroma);

// What a new plane holds before its first use.
enum class PlaneContents {
  // Every byte is zero.
  Zeroed,
  // Only the bytes past each row's end (up to the stride) are zero; the
  // samples are left for the caller, who must write every one of them
  // before the plane is read.
  Overwritten
};

class OrviPixelImage : public std::enable_shared_from_this<OrviPixelImage> {
 public:
  OrviPixelImage() = default;
  ~OrviPixelImage() = default;

  OrviPixelImage(const OrviPixelImage&) = delete;
  OrviPixelImage& operator=(const OrviPixelImage&) = delete;

  void create(uint32_t width, uint32_t height, orvi_colorspace colorspace, orvi_chroma chroma);

  // Adds a plane, zero-filled unless `contents` says that the caller
  // overwrites every sample (decoders that store each sample). bit_depth is the depth of one
  // component; for 8-bit interleaved RGB(A), 24 or 32 are accepted too and stored as 8. Interleaved
  // RRGGBB(AA) chromas take the depth of one component (1..16) and store each component in two
  // bytes. Planar samples take 1 byte up to 8 bits, 2 bytes (uint16_t, native order) up to 16, 4 up
  // to 32 and 8 up to 64. The size is checked against the limits (image size, memory block size)
  // before memory is allocated. A channel can be added only once.
  Error add_plane(orvi_channel channel, uint32_t width, uint32_t height, int bit_depth,
                  const orvi_security_limits* limits,
                  PlaneContents contents = PlaneContents::Zeroed);

  // Adds a planar plane over memory that the image does not allocate (a
  // codec's picture, taken over instead of copied): `data` holds `height`
  // rows of `stride` bytes, samples of 1 byte up to 8 bits and 2 up to 16.
  // release(release_arg) is called once, when the last image that holds the
  // plane lets it go; it is not called when the plane is refused. The image
  // may write into the memory, which must stay the image's alone.
  Error add_foreign_plane(orvi_channel channel, uint32_t width, uint32_t height, int bit_depth,
                          uint8_t* data, size_t stride, void (*release)(void*), void* release_arg,
                          const orvi_security_limits* limits);

  // Whether a plane is over foreign memory; `keep` (the hold on the library
  // that releases it) is kept alive until every such plane is released.
  bool has_foreign_planes() const;
  void keep_with_foreign_planes(const std::shared_ptr<const void>& keep);
  // Copies the planes over foreign memory into planes of the image's own,
  // which releases the foreign memory.
  Error copy_foreign_planes(const orvi_security_limits* limits);

  // Adds a plane of the size that the chroma format gives for a channel of
  // an image of this size.
  Error add_channel(orvi_channel channel, int bit_depth, const orvi_security_limits* limits,
                    PlaneContents contents = PlaneContents::Zeroed);

  // Moves a plane of another image into this one.
  void transfer_plane_from_image_as(const std::shared_ptr<OrviPixelImage>& source,
                                    orvi_channel src_channel, orvi_channel dst_channel);

  bool has_channel(orvi_channel channel) const;
  // True for images with an alpha plane or an interleaved chroma with alpha.
  bool has_alpha() const;

  uint32_t get_width() const { return m_width; }
  uint32_t get_height() const { return m_height; }
  uint32_t get_width(orvi_channel channel) const;
  uint32_t get_height(orvi_channel channel) const;
  // Size of the first colour plane for the primary size.
  uint32_t get_primary_width() const;
  uint32_t get_primary_height() const;

  orvi_chroma get_chroma_format() const { return m_chroma; }
  orvi_colorspace get_colorspace() const { return m_colorspace; }

  // Significant bits of one component (8 for 8-bit interleaved RGB(A)).
  // 0 when the channel does not exist.
  uint8_t get_bits_per_pixel(orvi_channel channel) const;
  // Bits of storage of one pixel of the plane: for interleaved planes the
  // sum over components (24/32, 48/64), else the bits of storage of one
  // sample (8 for depths up to 8, 16 up to 16, ...). 0 without channel.
  uint8_t get_storage_bits_per_pixel(orvi_channel channel) const;
  // Bytes of storage of one component sample (1 or 2; 4 and 8 for float or
  // complex component planes).
  int get_storage_bytes_per_sample(orvi_channel channel) const;

  // Plane pointer (nullptr without channel) and its row stride in bytes.
  uint8_t* get_plane(orvi_channel channel, size_t* out_stride);
  const uint8_t* get_plane(orvi_channel channel, size_t* out_stride) const;

  template <typename T>
  T* get_channel(orvi_channel channel, size_t* out_stride) {
    return reinterpret_cast<T*>(get_plane(channel, out_stride));
  }
  template <typename T>
  const T* get_channel(orvi_channel channel, size_t* out_stride) const {
    return reinterpret_cast<const T*>(get_plane(channel, out_stride));
  }

  std::vector<orvi_channel> get_channel_set() const;

  void fill_plane(orvi_channel channel, uint16_t value);

  // Copies planes, profiles and flags into a new image.
  Result<std::shared_ptr<OrviPixelImage>> clone(const orvi_security_limits* limits) const;

  // Sub-image. The area is clipped at the right and bottom edges; its origin
  // must lie inside the image and w, h must not be 0. Chroma planes are cut
  // at the subsampled position (x0 / 2 for 4:2:0 and 4:2:2).
  Result<std::shared_ptr<OrviPixelImage>> extract_image_area(
      uint32_t x0, uint32_t y0, uint32_t w, uint32_t h, const orvi_security_limits* limits) const;

  // Nearest-neighbour scaling to a new size.
  Result<std::shared_ptr<OrviPixelImage>> scale_nearest_neighbor(
      uint32_t width, uint32_t height, const orvi_security_limits* limits) const;

  // Grows the image (and its planes) to the size, filling with zero. A size
  // smaller than the current one keeps the current one in that direction.
  Error extend_to_size_with_zero(uint32_t width, uint32_t height,
                                 const orvi_security_limits* limits);

  // Copies a tile image into this image at the position (the tile may be
  // clipped at the right and bottom edges).
  Error paste_image(const std::shared_ptr<const OrviPixelImage>& tile, uint32_t x0, uint32_t y0);

  // Transformations: new images. rotate_ccw takes 0, 90, 180 or 270 (4:2:2
  // images cannot turn by 90 or 270). mirror: vertical exchanges top and bottom,
  // horizontal left and right. crop keeps the inclusive area
  // left..right × top..bottom.
  Result<std::shared_ptr<OrviPixelImage>> rotate_ccw(int angle_degrees,
                                                     const orvi_security_limits* limits) const;
  Result<std::shared_ptr<OrviPixelImage>> mirror(orvi_transform_mirror_direction dir,
                                                 const orvi_security_limits* limits) const;
  Result<std::shared_ptr<OrviPixelImage>> crop(uint32_t left, uint32_t right, uint32_t top,
                                               uint32_t bottom,
                                               const orvi_security_limits* limits) const;

  // Colour profiles
  const std::shared_ptr<const color_profile_nclx>& get_color_profile_nclx() const { return m_nclx; }
  void set_color_profile_nclx(const std::shared_ptr<const color_profile_nclx>& p) { m_nclx = p; }
  const std::shared_ptr<const color_profile_raw>& get_color_profile_icc() const { return m_icc; }
  void set_color_profile_icc(const std::shared_ptr<const color_profile_raw>& p) { m_icc = p; }

  // Content id of a sequence frame (sample auxiliary information); empty
  // when it has none.
  const std::string& get_gimi_content_id() const { return m_gimi_content_id; }
  void set_gimi_content_id(const std::string& id) { m_gimi_content_id = id; }

  bool is_premultiplied_alpha() const { return m_premultiplied_alpha; }
  void set_premultiplied_alpha(bool flag) { m_premultiplied_alpha = flag; }

  uint32_t get_sample_duration() const { return m_sample_duration; }
  void set_sample_duration(uint32_t d) { m_sample_duration = d; }

  // TAI timestamp of the item the image was decoded from (or to be stored
  // with it); none when unset.
  const std::optional<orvi_tai_timestamp_packet>& get_tai_timestamp() const { return m_tai; }
  void set_tai_timestamp(const std::optional<orvi_tai_timestamp_packet>& t) { m_tai = t; }

  void add_warning(const Error& warning) { m_warnings.push_back(warning); }
  const std::vector<Error>& get_warnings() const { return m_warnings; }

  // Copies profiles, alpha flag, duration and TAI timestamp (not the planes).
  void copy_metadata_from(const OrviPixelImage& other);

 private:
  // Memory of a plane that came from elsewhere, given back through its own
  // function while `keep` still holds what that function needs.
  struct ForeignMemory {
    void (*release)(void*) = nullptr;
    void* release_arg = nullptr;
    std::shared_ptr<const void> keep;
    ForeignMemory() = default;
    ForeignMemory(const ForeignMemory&) = delete;
    ForeignMemory& operator=(const ForeignMemory&) = delete;
    ~ForeignMemory() {
      if (release) release(release_arg);
    }
  };

  struct ImagePlane {
    uint32_t m_width = 0;
    uint32_t m_height = 0;
    // significant bits of one component
    uint8_t m_bit_depth = 0;
    // components in one pixel (1, 3 or 4)
    uint8_t m_num_interleaved_components = 1;
    // bytes of one component sample
    uint8_t m_bytes_per_sample = 1;
    size_t m_stride = 0;
    // Owns the pixels; m_data is its aligned start (64 bytes, 2 MiB for large
    // planes, which are advised for huge pages).
    std::unique_ptr<uint8_t, void (*)(void*)> m_memory{nullptr, &release_plane_block};
    // Or owns foreign memory that m_data points into (m_memory is empty).
    std::shared_ptr<ForeignMemory> m_foreign;
    uint8_t* m_data = nullptr;

    uint32_t bytes_per_pixel() const {
      return uint32_t{m_bytes_per_sample} * m_num_interleaved_components;
    }
  };

  // Allocates a plane of the format after checking the limits.
  static Error allocate_plane(ImagePlane& plane, uint32_t width, uint32_t height, uint8_t bit_depth,
                              uint8_t components, uint8_t bytes_per_sample,
                              const orvi_security_limits* limits,
                              PlaneContents contents = PlaneContents::Zeroed);
  // A new plane of the same format as `like`, of another size.
  static Error allocate_plane_like(ImagePlane& plane, const ImagePlane& like, uint32_t width,
                                   uint32_t height, const orvi_security_limits* limits);

  const ImagePlane* find_plane(orvi_channel channel) const;
  ImagePlane* find_plane(orvi_channel channel);
  // New image of the same colourspace and chroma, with the metadata.
  std::shared_ptr<OrviPixelImage> make_similar(uint32_t width, uint32_t height) const;

  uint32_t m_width = 0;
  uint32_t m_height = 0;
  orvi_colorspace m_colorspace = orvi_colorspace_undefined;
  orvi_chroma m_chroma = orvi_chroma_undefined;
  std::string m_gimi_content_id;
  bool m_premultiplied_alpha = false;
  uint32_t m_sample_duration = 0;

  std::map<orvi_channel, ImagePlane> m_planes;

  std::shared_ptr<const color_profile_nclx> m_nclx;
  std::shared_ptr<const color_profile_raw> m_icc;
  std::vector<Error> m_warnings;
  std::optional<orvi_tai_timestamp_packet> m_tai;
};

}  // namespace orvi

#endif
