/*
 * Bridges an AV1 decoder and the library's images: it screens the compressed bytes before decoding
 * and turns the decoded picture into an orvi_image afterwards. Screening splits the bytes into
 * OBUs and holds each readable sequence header against the pixel limit. Delivery either copies the
 * samples or wraps the decoder's own memory, and both ways build the empty image through the same
 * validation, then add planes in Y, Cb, Cr order. The functions keep no state between calls, and
 * the output pointer is set to an image only once all its planes are in place.
 */
#include "av1_image.h"

#include <cstring>
#include <string>
#include <vector>

#include "liborvi/orvi_plugin.h"
#include "plugin_support.h"

namespace orvi_av1 {

using orvi_plugin::fail;

// Checks ranges only, without looking at a stream: (0, -1) and (31, 3) pass, (32, 0) and (0, 4)
// fail. The dav1d plug-in stores the selection only after this returns ok, so a refused call
// leaves the earlier one in force.
orvi_error check_layer_selection(int operating_point, int layer) {
  if (operating_point >= 0 && operating_point <= 31 && layer >= -1 && layer <= 3) {
    return orvi_error_ok;
  }
  return fail(orvi_error_Usage_error, orvi_suberror_Invalid_parameter_value,
              "AV1 has no operating point " + std::to_string(operating_point) +
                  " or spatial layer " + std::to_string(layer));
}

orvi_error check_obus(const uint8_t* data, size_t size, const orvi_security_limits* limits,
                      bool require_sequence_header) {
  if (size == 0) {
    return fail(orvi_error_Decoder_plugin_error, orvi_suberror_End_of_data, "AV1 data is empty");
  }
  std::vector<Obu> obus;
  std::string why;
  if (!split_obus(data, size, &obus, &why)) {
    return fail(orvi_error_Decoder_plugin_error, orvi_suberror_End_of_data, why);
  }
  bool found = false;
  // The loop goes on after a good header, so a small first header cannot hide a larger one behind
  // it.
  for (const Obu& obu : obus) {
    if (obu.type != kObuSequenceHeader) continue;
    SequenceHeader sh;
    if (!parse_sequence_header(data + obu.payload_offset, obu.payload_size, &sh, &why)) {
      if (require_sequence_header) {
        return fail(orvi_error_Decoder_plugin_error, orvi_suberror_Decompression_invalid_data, why);
      }
      // Without the requirement an unreadable header is skipped and left for the decoder to judge;
      // it does not count as found.
      continue;
    }
    found = true;
    // The limits are dereferenced for the message, so they must not be null here; the dav1d entry
    // points pass them through limits_or_global first.
    if (orvi_plugin::exceeds_pixel_limit(sh.max_frame_width, sh.max_frame_height, limits)) {
      return fail(orvi_error_Memory_allocation_error, orvi_suberror_Security_limit_exceeded,
                  "AV1 sequence header announces " + std::to_string(sh.max_frame_width) + "x" +
                      std::to_string(sh.max_frame_height) +
                      " pixels, more than the security limit of " +
                      std::to_string(limits->max_image_size_pixels) + " pixels");
    }
  }
  // Stream units are checked with the flag off, since a later unit may rely on a sequence header
  // sent earlier.
  if (require_sequence_header && !found) {
    return fail(orvi_error_Decoder_plugin_error, orvi_suberror_Decompression_invalid_data,
                "AV1 data holds no sequence header");
  }
  return orvi_error_ok;
}

namespace {

// Given what create_image lets through, the widths are either equal or 2 bytes going to 1; the
// loop below handles only that narrowing.
void copy_rows(const SourcePlane& src, int src_bytes, uint8_t* dst, size_t dst_stride,
               int dst_bytes, int width, int height) {
  if (src_bytes == dst_bytes) {
    orvi_plugin::copy_rows(dst, dst_stride, src.data, src.stride,
                           static_cast<size_t>(width) * static_cast<size_t>(dst_bytes), height);
    return;
  }
  // 8-bit samples in 16-bit containers.
  for (int y = 0; y < height; y++) {
    // The row number is made signed before multiplying, so a negative source stride steps
    // backwards through memory.
    const uint8_t* s = src.data + static_cast<ptrdiff_t>(y) * src.stride;
    uint8_t* d = dst + static_cast<size_t>(y) * dst_stride;
    for (int x = 0; x < width; x++) {
      uint16_t v;
      // memcpy reads the sample in native byte order without needing the source to be aligned.
      std::memcpy(&v, s + 2 * static_cast<size_t>(x), 2);
      d[x] = static_cast<uint8_t>(v);
    }
  }
}

}  // namespace

namespace {

// A new image of the picture's size and chroma, without planes.
orvi_error create_image(const SourcePicture& p, orvi_image** image) {
  *image = nullptr;
  // Ten-bit samples in one byte are refused, while 8-bit samples in two bytes are allowed and
  // narrowed later.
  if (p.width <= 0 || p.height <= 0 || p.bit_depth < 8 || p.bit_depth > 16 ||
      (p.bytes_per_sample != 1 && p.bytes_per_sample != 2) ||
      (p.bytes_per_sample == 1 && p.bit_depth > 8)) {
    return fail(orvi_error_Decoder_plugin_error, orvi_suberror_Unspecified,
                "AV1 decoder returned a picture of unexpected size or layout");
  }
  orvi_chroma chroma = orvi_chroma_444;
  // Monochrome is tested first because its pictures may carry subsampling 1 and 1, as the dav1d
  // plug-in sets them, and would otherwise pass for 4:2:0.
  if (p.monochrome) {
    chroma = orvi_chroma_monochrome;
  } else if (p.subsampling_x == 1 && p.subsampling_y == 1) {
    chroma = orvi_chroma_420;
  } else if (p.subsampling_x == 1 && p.subsampling_y == 0) {
    chroma = orvi_chroma_422;
  } else if (p.subsampling_x != 0 || p.subsampling_y != 0) {
    return fail(orvi_error_Decoder_plugin_error, orvi_suberror_Unsupported_field_value,
                "AV1 picture has an unsupported chroma subsampling");
  }

  return orvi_image_create(p.width, p.height,
                           p.monochrome ? orvi_colorspace_monochrome : orvi_colorspace_YCbCr,
                           chroma, image);
}

const orvi_channel kChannels[3] = {orvi_channel_Y, orvi_channel_Cb, orvi_channel_Cr};

// Chroma sizes round up, so odd pictures keep their last column: width 5 with subsampling 1 gives
// (5 + 1) >> 1 = 3.
int plane_width(const SourcePicture& p, int i) {
  return i == 0 ? p.width : (p.width + p.subsampling_x) >> p.subsampling_x;
}
int plane_height(const SourcePicture& p, int i) {
  return i == 0 ? p.height : (p.height + p.subsampling_y) >> p.subsampling_y;
}

// Releases the partly built image itself, so the caller can return the result directly.
orvi_error no_sample_data(orvi_image* image) {
  orvi_image_release(image);
  return fail(orvi_error_Decoder_plugin_error, orvi_suberror_Unspecified,
              "AV1 decoder returned a picture without sample data");
}

}  // namespace

orvi_error copy_picture(const SourcePicture& p, orvi_image** out) {
  *out = nullptr;
  orvi_image* image = nullptr;
  orvi_error err = create_image(p, &image);
  if (err.code != orvi_error_Ok) return err;

  const int dst_bytes = p.bit_depth > 8 ? 2 : 1;
  const int planes = p.monochrome ? 1 : 3;
  for (int i = 0; i < planes; i++) {
    const int w = plane_width(p, i);
    const int h = plane_height(p, i);
    err = orvi_image_add_plane(image, kChannels[i], w, h, p.bit_depth);
    if (err.code != orvi_error_Ok) {
      orvi_image_release(image);
      return err;
    }
    size_t stride = 0;
    uint8_t* dst = orvi_image_get_plane2(image, kChannels[i], &stride);
    if (dst == nullptr || p.planes[i].data == nullptr) return no_sample_data(image);
    copy_rows(p.planes[i], p.bytes_per_sample, dst, stride, dst_bytes, w, h);
  }
  *out = image;
  return orvi_error_ok;
}

// Strides must be positive because hand_over_picture casts them to size_t; 8-bit samples in two
// bytes fail the last test, as they need narrowing.
bool can_hand_over(const SourcePicture& p) {
  const int planes = p.monochrome ? 1 : 3;
  for (int i = 0; i < planes; i++) {
    if (p.planes[i].data == nullptr || p.planes[i].stride <= 0) return false;
  }
  return p.bytes_per_sample == (p.bit_depth > 8 ? 2 : 1);
}

orvi_error hand_over_picture(const SourcePicture& p, void* (*share)(void*), void (*release)(void*),
                             void* owner, orvi_image** out) {
  *out = nullptr;
  // On this path no reference is taken, and the owner can be released as soon as the call returns.
  if (!can_hand_over(p)) return copy_picture(p, out);
  orvi_image* image = nullptr;
  orvi_error err = create_image(p, &image);
  if (err.code != orvi_error_Ok) return err;
  const int planes = p.monochrome ? 1 : 3;
  for (int i = 0; i < planes; i++) {
    // One reference is taken per plane, on top of the caller's own: a count starting at 1 reaches
    // 4 for a colour picture, and falls to 3 when the caller drops its share.
    void* reference = share(owner);
    if (reference == nullptr) {
      orvi_image_release(image);
      return fail(orvi_error_Memory_allocation_error, orvi_suberror_Unspecified,
                  "Out of memory for an AV1 picture");
    }
    // The plane's samples: the picture's memory, which the plane takes.
    auto* data = const_cast<uint8_t*>(p.planes[i].data);
    err = orvi_image_add_external_plane(image, kChannels[i], plane_width(p, i), plane_height(p, i),
                                        p.bit_depth, data, static_cast<size_t>(p.planes[i].stride),
                                        release, reference);
    if (err.code != orvi_error_Ok) {
      // The failed plane did not take its reference, so it is given back by hand; those of earlier
      // planes go with the image.
      release(reference);
      orvi_image_release(image);
      return err;
    }
  }
  *out = image;
  return orvi_error_ok;
}

}  // namespace orvi_av1
