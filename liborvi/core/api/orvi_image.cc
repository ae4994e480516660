// Images and their planes, colour profiles and NCLX profile records.

#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "core/api/api_util.h"
#include "core/api_structs.h"
#include "core/boxes/box.h"
#include "core/color_profile.h"
#include "core/security_limits.h"
#include "liborvi/orvi.h"
#include "liborvi/orvi_plugin.h"

using namespace orvi;

using namespace orvi_api;

namespace {

// An orvi_image can exist without pixels, so the pointer and the shared_ptr inside it are both
// tested. The functions below that look into an image go through this or has_plane first, so a
// null argument ends in an error code or a fallback value.
bool valid(const orvi_image* img) { return img != nullptr && img->image; }

// True when the image has the plane (unknown channel numbers have none).
bool has_plane(const orvi_image* img, orvi_channel channel) {
  // The order counts: a C caller can put any integer into the enum, so the channel number is
  // screened before has_channel sees it.
  return valid(img) && is_known_channel(channel) && img->image->has_channel(channel);
}

// Gives the caller a new orvi_image that shares the pixels instead of copying them;
// orvi_image_release ends it. Assigning a shared_ptr does not throw, so new is the only step that
// can fail, and *out is then left as it was.
orvi_error new_image(const std::shared_ptr<OrviPixelImage>& pixels, orvi_image** out) {
  try {
    auto* img = new orvi_image;
    img->image = pixels;
    *out = img;
  } catch (const std::bad_alloc&) {
    return allocation_failed();
  }
  return orvi_error_success;
}

}  // namespace

// Makes an image with a size, a colorspace and a chroma format. This function adds no plane
// itself; that is the job of orvi_image_add_plane and orvi_image_add_external_plane.
orvi_error orvi_image_create(int width, int height, enum orvi_colorspace colorspace,
                             enum orvi_chroma chroma, orvi_image** out_image) {
  if (out_image == nullptr) return null_argument();
  // The interface takes signed sizes but the pixel image takes uint32_t, so -1 would turn into
  // 4294967295 in the casts below. Zero passes this test.
  if (width < 0 || height < 0) {
    return usage_error(orvi_suberror_Invalid_parameter_value, "Negative image size");
  }
  // Enum arguments from C may hold any integer, so both are checked before they are stored in the
  // image.
  if (!is_known_colorspace(colorspace) || !is_known_chroma(chroma)) {
    return usage_error(orvi_suberror_Invalid_parameter_value, "Unknown colorspace or chroma");
  }

  std::shared_ptr<OrviPixelImage> pixels;
  try {
    // A C caller cannot catch an exception, so a failed allocation is turned into an error code.
    pixels = std::make_shared<OrviPixelImage>();
  } catch (const std::bad_alloc&) {
    return allocation_failed();
  }
  pixels->create(static_cast<uint32_t>(width), static_cast<uint32_t>(height), colorspace, chroma);
  return new_image(pixels, out_image);
}

// Deleting null does nothing, so null is allowed. This drops one reference to the pixels, which
// live on while another shared_ptr holds them.
void orvi_image_release(const orvi_image* img) { delete img; }

// Adds a plane whose memory belongs to the library, under the global security limits. A width or
// height of 0 gets past the checks here, unlike in orvi_image_add_external_plane.
orvi_error orvi_image_add_plane(orvi_image* image, enum orvi_channel channel, int width, int height,
                                int bit_depth) {
  if (!valid(image)) return null_argument();
  if (!is_known_channel(channel)) {
    return usage_error(orvi_suberror_Invalid_parameter_value, "Unknown channel");
  }
  if (width < 0 || height < 0) {
    return usage_error(orvi_suberror_Invalid_parameter_value, "Negative plane size");
  }
  if (bit_depth <= 0) {
    return usage_error(orvi_suberror_Invalid_parameter_value, "Invalid bit depth");
  }
  // The lambda returns the internal Error and run() hands back the orvi_error for the C interface.
  // An image has no context to pass along, hence the nullptr.
  return run(nullptr, [&] {
    return image->image->add_plane(channel, static_cast<uint32_t>(width),
                                   static_cast<uint32_t>(height), bit_depth,
                                   &global_security_limits);
  });
}

// Adds a plane over memory that the caller supplies, together with the callback and argument for
// giving it back. The data must stay valid for as long as the image may use it.
orvi_error orvi_image_add_external_plane(orvi_image* image, enum orvi_channel channel, int width,
                                         int height, int bit_depth, uint8_t* data, size_t stride,
                                         void (*release)(void*), void* release_arg) {
  // The release callback is required, but release_arg may be null. When one of these early checks
  // fails the callback has not been called, so the caller still owns the data.
  if (!valid(image) || data == nullptr || release == nullptr) return null_argument();
  if (!is_known_channel(channel)) {
    return usage_error(orvi_suberror_Invalid_parameter_value, "Unknown channel");
  }
  if (width <= 0 || height <= 0) {
    return usage_error(orvi_suberror_Invalid_parameter_value, "Invalid plane size");
  }
  return run(nullptr, [&] {
    return image->image->add_foreign_plane(channel, static_cast<uint32_t>(width),
                                           static_cast<uint32_t>(height), bit_depth, data, stride,
                                           release, release_arg, &global_security_limits);
  });
}

enum orvi_colorspace orvi_image_get_colorspace(const orvi_image* img) {
  // The undefined value doubles as the answer for a null or empty image, since there is no error
  // code to return.
  return valid(img) ? img->image->get_colorspace() : orvi_colorspace_undefined;
}

enum orvi_chroma orvi_image_get_chroma_format(const orvi_image* img) {
  return valid(img) ? img->image->get_chroma_format() : orvi_chroma_undefined;
}

int orvi_image_get_width(const orvi_image* img, enum orvi_channel channel) {
  // -1 means that there is no such plane, which keeps it apart from a plane of width 0.
  if (!has_plane(img, channel)) return -1;
  return static_cast<int>(img->image->get_width(channel));
}

int orvi_image_get_height(const orvi_image* img, enum orvi_channel channel) {
  if (!has_plane(img, channel)) return -1;
  return static_cast<int>(img->image->get_height(channel));
}

int orvi_image_get_primary_width(const orvi_image* img) {
  // This size belongs to the image as a whole, so no channel is needed. An invalid image gives 0
  // here, not the -1 of the plane getters.
  return valid(img) ? static_cast<int>(img->image->get_primary_width()) : 0;
}

int orvi_image_get_primary_height(const orvi_image* img) {
  return valid(img) ? static_cast<int>(img->image->get_primary_height()) : 0;
}

int orvi_image_has_channel(const orvi_image* img, enum orvi_channel channel) {
  return has_plane(img, channel) ? 1 : 0;
}

// Tells how much memory a pixel takes up, not how many bits carry data. With 4 interleaved
// components of 1 byte each the result is 4 * 1 * 8 = 32.
int orvi_image_get_bits_per_pixel(const orvi_image* img, enum orvi_channel channel) {
  if (!has_plane(img, channel)) return -1;

  // Storage: whole bytes a sample, and every component of an interleaved
  // pixel.
  int components = 1;
  if (channel == orvi_channel_interleaved) {
    // Only the interleaved channel holds several components in one plane; for the other channels
    // the factor stays 1.
    components = num_interleaved_components_per_plane(img->image->get_chroma_format());
  }
  return components * img->image->get_storage_bytes_per_sample(channel) * 8;
}

// Gives the bits that a sample uses, where the function above gives the bits it is stored in. For
// a 10-bit sample kept in 2 bytes this returns 10 and the other returns 16.
int orvi_image_get_bits_per_pixel_range(const orvi_image* img, enum orvi_channel channel) {
  if (!has_plane(img, channel)) return -1;
  return img->image->get_bits_per_pixel(channel);
}

namespace {

// Serves both the int and the size_t plane getters. A caller that does not want the stride may
// pass null, which counts as success; false means that the stride does not fit the output type.
template <typename Out>
bool store_stride(size_t stride, Out* out_stride) {
  if (out_stride == nullptr) return true;
  // With a 64-bit size_t the test is compiled for int only. A stride of 3000000000 is then
  // refused, where the cast would have made it negative.
  if constexpr (sizeof(Out) < sizeof(size_t)) {
    if (stride > static_cast<size_t>(INT_MAX)) return false;
  }
  *out_stride = static_cast<Out>(stride);
  return true;
}

}  // namespace

// Returns null for a missing plane, but also when the stride does not fit an int.
// orvi_image_get_plane_readonly2 can still return such a plane.
const uint8_t* orvi_image_get_plane_readonly(const orvi_image* img, enum orvi_channel channel,
                                             int* out_stride) {
  if (!has_plane(img, channel)) return nullptr;
  size_t stride = 0;
  // The const of img does not reach through the shared_ptr, so without this const reference the
  // call would pick the writable get_plane.
  const OrviPixelImage& pixels = *img->image;
  const uint8_t* plane = pixels.get_plane(channel, &stride);
  if (plane == nullptr || !store_stride(stride, out_stride)) return nullptr;
  return plane;
}

uint8_t* orvi_image_get_plane(orvi_image* img, enum orvi_channel channel, int* out_stride) {
  if (!has_plane(img, channel)) return nullptr;
  size_t stride = 0;
  uint8_t* plane = img->image->get_plane(channel, &stride);
  // The plane is tested first, so *out_stride is written only when there is a plane to go with it.
  if (plane == nullptr || !store_stride(stride, out_stride)) return nullptr;
  return plane;
}

// The size_t form holds any stride, so the result of store_stride needs no check here or in
// orvi_image_get_plane2.
const uint8_t* orvi_image_get_plane_readonly2(const orvi_image* img, enum orvi_channel channel,
                                              size_t* out_stride) {
  if (!has_plane(img, channel)) return nullptr;
  size_t stride = 0;
  const OrviPixelImage& pixels = *img->image;
  const uint8_t* plane = pixels.get_plane(channel, &stride);
  if (plane == nullptr) return nullptr;
  store_stride(stride, out_stride);
  return plane;
}

// Writable counterpart of the function above: it calls get_plane on the non-const pixels.
uint8_t* orvi_image_get_plane2(orvi_image* img, enum orvi_channel channel, size_t* out_stride) {
  if (!has_plane(img, channel)) return nullptr;
  size_t stride = 0;
  uint8_t* plane = img->image->get_plane(channel, &stride);
  if (plane == nullptr) return nullptr;
  store_stride(stride, out_stride);
  return plane;
}

// ---------------------------------------------------------------------------
// Operations that make new images

orvi_error orvi_image_scale_image(const orvi_image* input, orvi_image** output, int width,
                                  int height, const void*) {
  if (!valid(input) || output == nullptr) return null_argument();
  // Zero is refused along with negative sizes, as a scaled image needs at least one pixel each
  // way.
  if (width <= 0 || height <= 0) {
    return usage_error(orvi_suberror_Invalid_parameter_value, "Invalid target image size");
  }
  // Declared outside the lambda because run() passes back only the error; the scaled pixels have
  // to reach new_image by this variable.
  std::shared_ptr<OrviPixelImage> scaled;
  orvi_error err = run(nullptr, [&]() -> Error {
    auto r = input->image->scale_nearest_neighbor(
        static_cast<uint32_t>(width), static_cast<uint32_t>(height), &global_security_limits);
    if (!r) return r.error();
    scaled = *r;
    return Error::Ok;
  });
  // On failure *output is not touched, so the caller must look at the error code before using it.
  if (err.code != orvi_error_Ok) return err;
  return new_image(scaled, output);
}

// Makes a new image from a rectangle of the input. The rectangle goes to extract_image_area as
// given, and the error from there is what the caller receives.
orvi_error orvi_image_extract_area(const orvi_image* input, uint32_t x0, uint32_t y0, uint32_t w,
                                   uint32_t h, const struct orvi_security_limits* limits,
                                   orvi_image** out_image) {
  if (!valid(input) || out_image == nullptr) return null_argument();
  // Null limits mean the global ones, so extract_image_area gets a real limits record in either
  // case.
  if (limits == nullptr) limits = &global_security_limits;

  std::shared_ptr<OrviPixelImage> area;
  orvi_error err = run(nullptr, [&]() -> Error {
    auto r = input->image->extract_image_area(x0, y0, w, h, limits);
    if (!r) return r.error();
    area = *r;
    return Error::Ok;
  });
  if (err.code != orvi_error_Ok) return err;
  return new_image(area, out_image);
}

orvi_error orvi_image_extend_to_size_fill_with_zero(orvi_image* image, uint32_t width,
                                                    uint32_t height) {
  if (!valid(image)) return null_argument();
  // Works on the image in place and makes no new orvi_image, so others that share these pixels see
  // the change too.
  return run(nullptr, [&] {
    return image->image->extend_to_size_with_zero(width, height, &global_security_limits);
  });
}

// ---------------------------------------------------------------------------
// Colour profiles

enum orvi_color_profile_type orvi_image_get_color_profile_type(const orvi_image* img) {
  if (!valid(img)) return orvi_color_profile_type_not_present;
  // An image may carry both kinds of profile. The raw profile is asked for first, so an NCLX
  // profile is reported only when there is no raw one.
  if (const auto& icc = img->image->get_color_profile_icc()) {
    // The type code stored with the raw profile is itself used as the enum value, with no mapping
    // in between.
    return static_cast<orvi_color_profile_type>(icc->get_type());
  }
  if (img->image->get_color_profile_nclx()) return orvi_color_profile_type_nclx;
  return orvi_color_profile_type_not_present;
}

size_t orvi_image_get_raw_color_profile_size(const orvi_image* img) {
  if (!valid(img)) return 0;
  const auto& icc = img->image->get_color_profile_icc();
  // 0 stands for an invalid image, for no raw profile and for an empty one. An NCLX profile is not
  // counted.
  return icc ? icc->get_data().size() : 0;
}

// The caller must provide at least orvi_image_get_raw_color_profile_size bytes, since no buffer
// size is passed in.
orvi_error orvi_image_get_raw_color_profile(const orvi_image* img, void* out_data) {
  if (!valid(img) || out_data == nullptr) return null_argument();
  return copy_icc_profile(img->image->get_color_profile_icc(), out_data);
}

orvi_error orvi_image_set_raw_color_profile(orvi_image* image, const char* profile_type_fourcc,
                                            const void* profile_data, const size_t profile_size) {
  // Null data is accepted together with size 0, which stores an empty profile.
  if (!valid(image) || profile_type_fourcc == nullptr ||
      (profile_data == nullptr && profile_size != 0)) {
    return null_argument();
  }
  // The length is checked before fourcc() reads the characters, so a shorter string is never read
  // past its end.
  if (std::strlen(profile_type_fourcc) != 4) {
    return usage_error(orvi_suberror_Invalid_parameter_value,
                       "The profile type must have four characters");
  }
  return run(nullptr, [&] {
    const auto* bytes = static_cast<const uint8_t*>(profile_data);
    // The bytes are copied, so the caller may free its buffer as soon as the call returns.
    std::vector<uint8_t> data(bytes, bytes + profile_size);
    image->image->set_color_profile_icc(
        std::make_shared<color_profile_raw>(fourcc(profile_type_fourcc), data));
    return Error::Ok;
  });
}

orvi_error orvi_image_get_nclx_color_profile(const orvi_image* img,
                                             struct orvi_color_profile_nclx** out_data) {
  if (!valid(img) || out_data == nullptr) return null_argument();
  const auto& nclx = img->image->get_color_profile_nclx();
  // A missing profile has its own error code, so the caller can tell it from a null argument.
  // *out_data is not written in that case.
  if (!nclx) {
    return {orvi_error_Color_profile_does_not_exist, orvi_suberror_Unspecified,
            "The image has no NCLX color profile"};
  }
  return run(nullptr, [&] { return nclx->get_nclx_color_profile(out_data); });
}

orvi_error orvi_image_set_nclx_color_profile(orvi_image* image,
                                             const struct orvi_color_profile_nclx* color_profile) {
  if (!valid(image) || color_profile == nullptr) return null_argument();
  return run(nullptr, [&] {
    // A new profile object is filled from the caller's record and then attached, so an object that
    // was attached before is not edited in place.
    auto nclx = std::make_shared<color_profile_nclx>();
    nclx->set_from_orvi_color_profile_nclx(color_profile);
    image->image->set_color_profile_nclx(nclx);
    return Error::Ok;
  });
}

int orvi_image_is_premultiplied_alpha(const orvi_image* img) {
  // && binds tighter than ?:, so the whole condition selects 1 or 0 and an invalid image gives 0.
  return valid(img) && img->image->is_premultiplied_alpha() ? 1 : 0;
}

void orvi_image_set_premultiplied_alpha(orvi_image* img, int is_premultiplied_alpha) {
  // Any nonzero value counts as true. An invalid image is ignored without a sign to the caller.
  if (valid(img)) img->image->set_premultiplied_alpha(is_premultiplied_alpha != 0);
}

uint32_t orvi_image_get_duration(const orvi_image* img) {
  // An invalid image and a stored duration of 0 give the same answer.
  return valid(img) ? img->image->get_sample_duration() : 0;
}

void orvi_image_set_duration(orvi_image* img, uint32_t duration) {
  if (valid(img)) img->image->set_sample_duration(duration);
}

// Reads the warnings in portions. With 5 warnings and a first index of 2, a null buffer gives the
// count 3; a buffer of 2 entries receives warnings 2 and 3 and the result is 2, so the next call
// starts at 4.
int orvi_image_get_decoding_warnings(orvi_image* image, int first_warning_idx,
                                     struct orvi_error* out_warnings,
                                     int max_output_buffer_entries) {
  if (!valid(image) || first_warning_idx < 0) return 0;
  const std::vector<Error>& warnings = image->image->get_warnings();
  size_t first = static_cast<size_t>(first_warning_idx);
  // An index at or past the end gives 0, which ends a loop over portions. It also keeps the
  // unsigned subtraction below from wrapping.
  if (first >= warnings.size()) return 0;
  // Without a buffer: the number of warnings from the index on.
  if (out_warnings == nullptr) return static_cast<int>(warnings.size() - first);
  if (max_output_buffer_entries <= 0) return 0;

  int n = 0;
  // Two bounds apply, the end of the list and the room in the buffer; whichever comes first stops
  // the copy.
  for (size_t i = first; i < warnings.size() && n < max_output_buffer_entries; i++) {
    out_warnings[n++] = warnings[i].error_struct(nullptr);
  }
  return n;
}

// ---------------------------------------------------------------------------
// NCLX profile records

struct orvi_color_profile_nclx* orvi_nclx_color_profile_alloc(void) {
  // Whatever is thrown becomes null, the only sign of failure this function has. Records from here
  // go back through orvi_nclx_color_profile_free.
  try {
    return color_profile_nclx::alloc_nclx_color_profile();
  } catch (...) {
    return nullptr;
  }
}

void orvi_nclx_color_profile_free(struct orvi_color_profile_nclx* nclx_profile) {
  if (nclx_profile) color_profile_nclx::free_nclx_color_profile(nclx_profile);
}

orvi_error orvi_nclx_color_profile_set_color_primaries(struct orvi_color_profile_nclx* nclx,
                                                       uint16_t cp) {
  if (nclx == nullptr) return null_argument();
  // The code is checked before anything is written, so a refused value leaves the record as it
  // was. The two setters below work the same way.
  if (!nclx_colour_primaries_defined(cp)) {
    return {orvi_error_Invalid_input, orvi_suberror_Unknown_NCLX_color_primaries,
            "Unknown NCLX color primaries"};
  }
  nclx->color_primaries = static_cast<orvi_color_primaries>(cp);
  // The record also holds chromaticities, which must match the primaries. This call receives only
  // the record, so the new primaries have to be stored first.
  color_profile_nclx::set_nclx_record_chromaticities(nclx);
  return orvi_error_success;
}

orvi_error orvi_nclx_color_profile_set_transfer_characteristics(
    struct orvi_color_profile_nclx* nclx, uint16_t transfer_characteristics) {
  if (nclx == nullptr) return null_argument();
  uint16_t tc = transfer_characteristics;
  if (!nclx_transfer_characteristics_defined(tc)) {
    return {orvi_error_Invalid_input, orvi_suberror_Unknown_NCLX_transfer_characteristics,
            "Unknown NCLX transfer characteristics"};
  }
  // No other field is updated along with this one, unlike with the primaries.
  nclx->transfer_characteristics = static_cast<orvi_transfer_characteristics>(tc);
  return orvi_error_success;
}

orvi_error orvi_nclx_color_profile_set_matrix_coefficients(struct orvi_color_profile_nclx* nclx,
                                                           uint16_t matrix_coefficients) {
  if (nclx == nullptr) return null_argument();
  uint16_t mc = matrix_coefficients;
  // The raw 16-bit number is tested before the cast, so the enum field receives only values that
  // this check accepts.
  if (!nclx_matrix_coefficients_defined(mc)) {
    return {orvi_error_Invalid_input, orvi_suberror_Unknown_NCLX_matrix_coefficients,
            "Unknown NCLX matrix coefficients"};
  }
  nclx->matrix_coefficients = static_cast<orvi_matrix_coefficients>(mc);
  return orvi_error_success;
}
