/*
 * liborvi: a header-only C++ wrapper of the public C interface.
 *
 * The classes own the objects of the C interface and release them with their
 * C release calls: copies share the object, the last one releases it. A
 * wrapped call that fails throws an orvi::Error. Every class has a raw
 * accessor for the C calls that the wrapper does not cover.
 *
 * It needs C++17 or later and adds no symbols to the library.
 */
#ifndef LIBORVI_ORVI_CXX_H
#define LIBORVI_ORVI_CXX_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "liborvi/orvi.h"

namespace orvi {

// The error record of a failed call: code, subcode and a copy of the message.
class Error {
 public:
  Error() = default;

  Error(orvi_error_code code, orvi_suberror_code subcode, const std::string& message)
      : m_code(code), m_subcode(subcode), m_message(message) {}

  // A record without a message gives an empty message.
  explicit Error(const orvi_error& err)
      : m_code(err.code),
        m_subcode(err.subcode),
        m_message(err.message != nullptr ? err.message : "") {}

  orvi_error_code get_code() const { return m_code; }
  orvi_suberror_code get_subcode() const { return m_subcode; }
  const std::string& get_message() const { return m_message; }

  // True for a failure (a code other than orvi_error_Ok).
  explicit operator bool() const { return m_code != orvi_error_Ok; }

  // Throws an Error made of `err` when its code is not orvi_error_Ok.
  static void throw_if_failed(const orvi_error& err) {
    if (err.code != orvi_error_Ok) throw Error(err);
  }

 private:
  orvi_error_code m_code = orvi_error_Ok;
  orvi_suberror_code m_subcode = orvi_suberror_Unspecified;
  std::string m_message;
};

// A decoded image. An Image made of a null pointer is empty.
class Image {
 public:
  Image() = default;

  // Takes over `image` (released with orvi_image_release).
  explicit Image(orvi_image* image) {
    if (image != nullptr) m_image.reset(image, [](orvi_image* i) { orvi_image_release(i); });
  }

  bool empty() const { return m_image == nullptr; }

  bool has_channel(orvi_channel channel) const {
    return orvi_image_has_channel(m_image.get(), channel) != 0;
  }
  int get_width(orvi_channel channel) const { return orvi_image_get_width(m_image.get(), channel); }
  int get_height(orvi_channel channel) const {
    return orvi_image_get_height(m_image.get(), channel);
  }
  // Bits of storage a sample; -1 without the channel.
  int get_bits_per_pixel(orvi_channel channel) const {
    return orvi_image_get_bits_per_pixel(m_image.get(), channel);
  }

  // The plane and its stride in bytes; null (stride 0) without the channel.
  const uint8_t* get_plane(orvi_channel channel, size_t* out_stride) const {
    return orvi_image_get_plane_readonly2(m_image.get(), channel, out_stride);
  }
  uint8_t* get_plane(orvi_channel channel, size_t* out_stride) {
    return orvi_image_get_plane2(m_image.get(), channel, out_stride);
  }

  const orvi_image* get_raw_image() const { return m_image.get(); }
  orvi_image* get_raw_image() { return m_image.get(); }

 private:
  std::shared_ptr<orvi_image> m_image;
};

// An image item of a file. A handle made of a null pointer is empty.
class ImageHandle {
 public:
  ImageHandle() = default;

  // Takes over `handle` (released with orvi_image_handle_release).
  explicit ImageHandle(orvi_image_handle* handle) {
    if (handle != nullptr) {
      m_handle.reset(handle, [](orvi_image_handle* h) { orvi_image_handle_release(h); });
    }
  }

  bool empty() const { return m_handle == nullptr; }

  // Decodes the image; orvi_colorspace_undefined and orvi_chroma_undefined
  // keep the stored form. `options` may be null.
  Image decode_image(orvi_colorspace colorspace, orvi_chroma chroma,
                     const orvi_decoding_options* options = nullptr) const {
    orvi_image* image = nullptr;
    const orvi_error err = orvi_decode_image(m_handle.get(), &image, colorspace, chroma, options);
    if (err.code != orvi_error_Ok) {
      orvi_image_release(image);
      throw Error(err);
    }
    return Image(image);
  }

  // The bytes of the metadata block `metadata_id` of this image.
  std::vector<uint8_t> get_metadata(orvi_item_id metadata_id) const {
    const size_t size = orvi_image_handle_get_metadata_size(m_handle.get(), metadata_id);
    std::vector<uint8_t> data;
    // Without the memory for the block there is none for a message either:
    // the Error carries the code alone.
    const orvi_error no_memory = {orvi_error_Memory_allocation_error, orvi_suberror_Unspecified,
                                  nullptr};
    try {
      data.resize(size);
    } catch (const std::bad_alloc&) {
      throw Error(no_memory);
    } catch (const std::length_error&) {
      throw Error(no_memory);
    }
    // An empty block still needs a place to write to: the call refuses null.
    uint8_t none = 0;
    Error::throw_if_failed(orvi_image_handle_get_metadata(m_handle.get(), metadata_id,
                                                          data.empty() ? &none : data.data()));
    return data;
  }

  const orvi_image_handle* get_raw_image_handle() const { return m_handle.get(); }
  orvi_image_handle* get_raw_image_handle() { return m_handle.get(); }

 private:
  std::shared_ptr<orvi_image_handle> m_handle;
};

// A file's context: what was read, and the images in it.
class Context {
 public:
  // A new, empty context (orvi_context_alloc).
  Context() {
    orvi_context* ctx = orvi_context_alloc();
    if (ctx == nullptr) {
      throw Error(orvi_error_Memory_allocation_error, orvi_suberror_Unspecified,
                  "Could not create context object");
    }
    m_context.reset(ctx, [](orvi_context* c) { orvi_context_free(c); });
  }

  void read_from_file(const std::string& filename) {
    Error::throw_if_failed(orvi_context_read_from_file(m_context.get(), filename.c_str(), nullptr));
  }

  ImageHandle get_image_handle(orvi_item_id id) const {
    orvi_image_handle* handle = nullptr;
    const orvi_error err = orvi_context_get_image_handle(m_context.get(), id, &handle);
    if (err.code != orvi_error_Ok) {
      orvi_image_handle_release(handle);
      throw Error(err);
    }
    return ImageHandle(handle);
  }

  const orvi_context* get_raw_context() const { return m_context.get(); }
  orvi_context* get_raw_context() { return m_context.get(); }

 private:
  std::shared_ptr<orvi_context> m_context;
};

}  // namespace orvi

#endif
