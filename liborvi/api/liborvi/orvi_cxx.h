/**
 * @file orvi_cxx.h
 * @brief A header-only C++ wrapper of the public C interface.
 *
 * The classes own the objects of the C interface and release them with their
 * C release calls: copies share the object, the last one releases it. A
 * wrapped call that fails throws an orvi::Error. Every class has a raw
 * accessor for the C calls that the wrapper does not cover.
 *
 * It needs C++17 or later and adds no symbols to the library. The classes
 * follow the threading rules of the objects they wrap (see orvi.h); sharing
 * one object between copies in several threads is safe where reading that
 * object is.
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

/** The C++ wrapper (orvi_cxx.h). */
namespace orvi {

/** The error record of a failed call: code, subcode and a copy of the
 *  message. */
class Error {
 public:
  /** Success, with no message. */
  Error() = default;

  /**
   * An error of the given codes.
   *
   * @param code The code.
   * @param subcode The subcode.
   * @param message The text, copied.
   */
  Error(orvi_error_code code, orvi_suberror_code subcode, const std::string& message)
      : m_code(code), m_subcode(subcode), m_message(message) {}

  /**
   * A copy of a C error record. A record without a message gives an empty
   * message.
   *
   * @param err The record.
   */
  explicit Error(const orvi_error& err)
      : m_code(err.code),
        m_subcode(err.subcode),
        m_message(err.message != nullptr ? err.message : "") {}

  /** @return The code. */
  orvi_error_code get_code() const { return m_code; }
  /** @return The subcode. */
  orvi_suberror_code get_subcode() const { return m_subcode; }
  /** @return The message; empty when there is none. */
  const std::string& get_message() const { return m_message; }

  /** @return True for a failure (a code other than orvi_error_Ok). */
  explicit operator bool() const { return m_code != orvi_error_Ok; }

  /**
   * Throws an Error made of `err` when its code is not orvi_error_Ok.
   *
   * @param err The record of a C call.
   */
  static void throw_if_failed(const orvi_error& err) {
    if (err.code != orvi_error_Ok) throw Error(err);
  }

 private:
  orvi_error_code m_code = orvi_error_Ok;
  orvi_suberror_code m_subcode = orvi_suberror_Unspecified;
  std::string m_message;
};

/** A decoded image. An Image made of a null pointer is empty. */
class Image {
 public:
  /** An empty image. */
  Image() = default;

  /**
   * Takes over `image` (released with orvi_image_release()).
   *
   * @param image The image; may be null.
   */
  explicit Image(orvi_image* image) {
    if (image != nullptr) m_image.reset(image, [](orvi_image* i) { orvi_image_release(i); });
  }

  /** @return True when the object holds no image. */
  bool empty() const { return m_image == nullptr; }

  /**
   * @param channel The channel.
   * @return True when the image has a plane of it (orvi_image_has_channel()).
   */
  bool has_channel(orvi_channel channel) const {
    return orvi_image_has_channel(m_image.get(), channel) != 0;
  }
  /**
   * @param channel The channel.
   * @return The width of its plane; -1 without it (orvi_image_get_width()).
   */
  int get_width(orvi_channel channel) const { return orvi_image_get_width(m_image.get(), channel); }
  /**
   * @param channel The channel.
   * @return The height of its plane; -1 without it (orvi_image_get_height()).
   */
  int get_height(orvi_channel channel) const {
    return orvi_image_get_height(m_image.get(), channel);
  }
  /**
   * Bits of storage a sample; -1 without the channel
   * (orvi_image_get_bits_per_pixel()).
   *
   * @param channel The channel.
   * @return The bits.
   */
  int get_bits_per_pixel(orvi_channel channel) const {
    return orvi_image_get_bits_per_pixel(m_image.get(), channel);
  }

  /**
   * The plane and its stride in bytes; null (stride 0) without the channel.
   * The pointer stays valid while the image lives.
   *
   * @param channel The channel.
   * @param out_stride Receives the stride in bytes, 0 without the channel.
   * @return The first row of the plane.
   */
  const uint8_t* get_plane(orvi_channel channel, size_t* out_stride) const {
    // The C call leaves the stride as it was for a missing plane.
    if (out_stride != nullptr) *out_stride = 0;
    return orvi_image_get_plane_readonly2(m_image.get(), channel, out_stride);
  }
  /**
   * The writable plane and its stride in bytes; null (stride 0) without the
   * channel.
   *
   * @param channel The channel.
   * @param out_stride Receives the stride in bytes, 0 without the channel.
   * @return The first row of the plane.
   */
  uint8_t* get_plane(orvi_channel channel, size_t* out_stride) {
    if (out_stride != nullptr) *out_stride = 0;
    return orvi_image_get_plane2(m_image.get(), channel, out_stride);
  }

  /** @return The C image, still owned by this object; null when empty. */
  const orvi_image* get_raw_image() const { return m_image.get(); }
  /** @return The C image, still owned by this object; null when empty. */
  orvi_image* get_raw_image() { return m_image.get(); }

 private:
  std::shared_ptr<orvi_image> m_image;
};

/** An image item of a file. A handle made of a null pointer is empty. */
class ImageHandle {
 public:
  /** An empty handle. */
  ImageHandle() = default;

  /**
   * Takes over `handle` (released with orvi_image_handle_release()).
   *
   * @param handle The handle; may be null.
   */
  explicit ImageHandle(orvi_image_handle* handle) {
    if (handle != nullptr) {
      m_handle.reset(handle, [](orvi_image_handle* h) { orvi_image_handle_release(h); });
    }
  }

  /** @return True when the object holds no handle. */
  bool empty() const { return m_handle == nullptr; }

  /**
   * Decodes the image (orvi_decode_image()); orvi_colorspace_undefined and
   * orvi_chroma_undefined keep the stored form.
   *
   * @param colorspace The colourspace wanted.
   * @param chroma The chroma wanted.
   * @param options The decoding options; may be null.
   * @return The image.
   * @throws Error The error of orvi_decode_image().
   */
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

  /**
   * The bytes of a metadata block of this image.
   *
   * @param metadata_id The ID of the block
   *        (orvi_image_handle_get_list_of_metadata_block_IDs()).
   * @return The bytes.
   * @throws Error orvi_error_Memory_allocation_error when the block does not
   *         fit in memory, or the error of orvi_image_handle_get_metadata().
   */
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

  /** @return The C handle, still owned by this object; null when empty. */
  const orvi_image_handle* get_raw_image_handle() const { return m_handle.get(); }
  /** @return The C handle, still owned by this object; null when empty. */
  orvi_image_handle* get_raw_image_handle() { return m_handle.get(); }

 private:
  std::shared_ptr<orvi_image_handle> m_handle;
};

/** A file's context: what was read, and the images in it. */
class Context {
 public:
  /**
   * A new, empty context (orvi_context_alloc()).
   *
   * @throws Error orvi_error_Memory_allocation_error when memory runs out.
   */
  Context() {
    orvi_context* ctx = orvi_context_alloc();
    if (ctx == nullptr) {
      throw Error(orvi_error_Memory_allocation_error, orvi_suberror_Unspecified,
                  "Could not create context object");
    }
    m_context.reset(ctx, [](orvi_context* c) { orvi_context_free(c); });
  }

  /**
   * Reads a file into the context (orvi_context_read_from_file()).
   *
   * @param filename The path.
   * @throws Error The error of orvi_context_read_from_file().
   */
  void read_from_file(const std::string& filename) {
    Error::throw_if_failed(orvi_context_read_from_file(m_context.get(), filename.c_str(), nullptr));
  }

  /**
   * A handle of an image of the file (orvi_context_get_image_handle()).
   *
   * @param id The item ID.
   * @return The handle.
   * @throws Error The error of orvi_context_get_image_handle().
   */
  ImageHandle get_image_handle(orvi_item_id id) const {
    orvi_image_handle* handle = nullptr;
    const orvi_error err = orvi_context_get_image_handle(m_context.get(), id, &handle);
    if (err.code != orvi_error_Ok) {
      orvi_image_handle_release(handle);
      throw Error(err);
    }
    return ImageHandle(handle);
  }

  /** @return The C context, still owned by this object. */
  const orvi_context* get_raw_context() const { return m_context.get(); }
  /** @return The C context, still owned by this object. */
  orvi_context* get_raw_context() { return m_context.get(); }

 private:
  std::shared_ptr<orvi_context> m_context;
};

}  // namespace orvi

#endif
