// Contexts: reading and writing files, the list of images, box dumps and
// the brand helpers that work on raw file bytes.

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "core/api/api_util.h"
#include "core/api_structs.h"
#include "core/bitstream.h"
#include "core/boxes/box.h"
#include "liborvi/orvi.h"

using namespace orvi;

using namespace orvi_api;

// The unique_ptr owns the half-built object while make_shared runs, so an exception there frees
// it. The caller becomes the owner at release() and gives the object back through
// orvi_context_free.
orvi_context* orvi_context_alloc(void) {
  try {
    auto ctx = std::make_unique<orvi_context>();
    ctx->context = std::make_shared<OrviContext>();
    return ctx.release();
  } catch (...) {
    return nullptr;
  }
}

// Drops only this object's reference to the shared OrviContext. Image handles hold references of
// their own, so the context lives on until the last of them is gone. Null is accepted, as delete
// ignores it.
void orvi_context_free(orvi_context* ctx) { delete ctx; }

orvi_error orvi_context_read_from_file(orvi_context* ctx, const char* filename,
                                       const orvi_reading_options*) {
  if (ctx == nullptr || filename == nullptr) return null_argument();
  OrviContext* c = ctx->context.get();
  return run(c, [&] { return c->read_from_file(filename); });
}

orvi_error orvi_context_read_from_memory(orvi_context* ctx, const void* mem, size_t size,
                                         const orvi_reading_options*) {
  // A null pointer is accepted together with size 0, so empty input is judged by the reader and
  // not refused as a null argument.
  if (ctx == nullptr || (mem == nullptr && size != 0)) return null_argument();
  OrviContext* c = ctx->context.get();
  return run(c, [&] { return c->read_from_memory(mem, size, true); });
}

orvi_error orvi_context_read_from_memory_without_copy(orvi_context* ctx, const void* mem,
                                                      size_t size, const orvi_reading_options*) {
  if (ctx == nullptr || (mem == nullptr && size != 0)) return null_argument();
  OrviContext* c = ctx->context.get();
  return run(c, [&] { return c->read_from_memory(mem, size, false); });
}

namespace {

// A file that could not be written whole is removed (when it is a regular
// file: a device or a pipe stays, and so does a symbolic link of the
// caller's), so that no truncated file is left under the name; opening it
// for writing has emptied it already.
Error write_bytes_to_file(const std::vector<uint8_t>& data, const char* filename) {
  struct stat name {};
  // lstat looks at the name itself, while fstat below sees the opened target, so a link has to be
  // recognised here. If lstat fails, as it does for a new file, link stays false and the file may
  // be removed after a failed write.
  const bool link = lstat(filename, &name) == 0 && S_ISLNK(name.st_mode);
  FILE* f = std::fopen(filename, "wb");
  if (f == nullptr) {
    return Error(orvi_error_Encoding_error, orvi_suberror_Unspecified,
                 std::string("Cannot open output file '") + filename + "' for writing");
  }
  struct stat st {};
  const bool regular = fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode);
  // An empty vector may have a null data(), so fwrite is skipped; zero bytes written then equals
  // the size and counts as complete.
  size_t written = data.empty() ? 0 : std::fwrite(data.data(), 1, data.size(), f);
  // fwrite may only have filled the stdio buffer, so a full disk can first show up here. fclose
  // runs whatever fwrite returned, or the FILE would leak.
  bool closed = std::fclose(f) == 0;
  if (written != data.size() || !closed) {
    if (regular && !link) ::unlink(filename);
    return Error(orvi_error_Encoding_error, orvi_suberror_Unspecified,
                 std::string("Could not write output file '") + filename + "'");
  }
  return Error::Ok;
}

}  // namespace

orvi_error orvi_context_write_to_file(orvi_context* ctx, const char* filename) {
  if (ctx == nullptr || filename == nullptr) return null_argument();
  OrviContext* c = ctx->context.get();
  return run(c, [&] {
    // The whole file is built in memory before the output is opened. If that fails, an existing
    // file of this name keeps its content.
    StreamWriter writer;
    if (Error err = c->write(writer)) return err;
    return write_bytes_to_file(writer.get_data(), filename);
  });
}

orvi_error orvi_context_write(orvi_context* ctx, orvi_writer* writer, void* userdata) {
  if (ctx == nullptr || writer == nullptr) return null_argument();
  if (writer->writer_api_version != 1) {
    return usage_error(orvi_suberror_Unsupported_writer_version, "Unsupported writer version");
  }
  if (writer->write == nullptr) return null_argument("The writer has no write function");

  // The boxes, then the item data straight from the items: no copy of the
  // data into one buffer.
  OrviContext* c = ctx->context.get();
  StreamWriter stream;
  // The spans refer to item data by pointer and size, so the context must not be changed until the
  // loop below has passed them on, not even from the callback, which receives ctx.
  std::vector<Box_iloc::DataSpan> tail;
  orvi_error err = run(c, [&] { return c->write(stream, &tail); });
  if (err.code != orvi_error_Ok) return err;

  const std::vector<uint8_t>& data = stream.get_data();
  // The callback gets the boxes in one call and then one call per span, so two spans make three
  // calls. The first error ends the loop, so nothing is sent after a gap.
  orvi_error written = writer->write(ctx, data.data(), data.size(), userdata);
  for (size_t i = 0; i < tail.size() && written.code == orvi_error_Ok; i++) {
    written = writer->write(ctx, tail[i].data, tail[i].size, userdata);
  }
  // A writer may fail with a null message; the text filled in here gives the caller something to
  // print.
  if (written.code != orvi_error_Ok && written.message == nullptr) {
    written.message = "The writer returned an error without a message";
  }
  return written;
}

// ---------------------------------------------------------------------------
// Images of the file

int orvi_context_get_number_of_top_level_images(orvi_context* ctx) {
  if (ctx == nullptr) return 0;
  return static_cast<int>(ctx->context->get_top_level_images().size());
}

int orvi_context_is_top_level_image_ID(orvi_context* ctx, orvi_item_id id) {
  if (ctx == nullptr) return 0;
  for (const auto& img : ctx->context->get_top_level_images()) {
    if (img->get_id() == id) return 1;
  }
  return 0;
}

int orvi_context_get_list_of_top_level_image_IDs(orvi_context* ctx, orvi_item_id* ID_array,
                                                 int count) {
  // The result is the number of IDs stored, the smaller of count and the number of images: with 5
  // images and count 3, the first 3 are stored and 3 is returned.
  if (ctx == nullptr || ID_array == nullptr || count <= 0) return 0;
  int n = 0;
  for (const auto& img : ctx->context->get_top_level_images()) {
    if (n >= count) break;
    ID_array[n++] = img->get_id();
  }
  return n;
}

namespace {

const orvi_error error_no_primary_image = {
    orvi_error_Invalid_input, orvi_suberror_No_or_invalid_primary_item, "No primary image"};

// An item that cannot be decoded (an unsupported essential property, inputs
// without a decoder) still gets its handle: its size, properties, thumbnails,
// auxiliary images and metadata stay readable, and decoding it reports the
// item's error.
orvi_error make_handle(const std::shared_ptr<OrviContext>& context,
                       const std::shared_ptr<ImageItem>& item, orvi_image_handle** out) {
  try {
    // The caller's pointer is set only once the handle is filled in, so it keeps its former value
    // when the allocation fails.
    auto* handle = new orvi_image_handle;
    handle->image = item;
    handle->context = context;
    *out = handle;
  } catch (const std::bad_alloc&) {
    return allocation_failed();
  }
  return orvi_error_success;
}

}  // namespace

orvi_error orvi_context_get_primary_image_ID(orvi_context* ctx, orvi_item_id* id) {
  if (ctx == nullptr || id == nullptr) return null_argument();
  auto primary = ctx->context->get_primary_image();
  if (!primary) return error_no_primary_image;
  *id = primary->get_id();
  return orvi_error_success;
}

orvi_error orvi_context_get_primary_image_handle(orvi_context* ctx, orvi_image_handle** out) {
  if (ctx == nullptr || out == nullptr) return null_argument();
  auto primary = ctx->context->get_primary_image();
  if (!primary) return error_no_primary_image;
  return make_handle(ctx->context, primary, out);
}

orvi_error orvi_context_get_image_handle(orvi_context* ctx, orvi_item_id id,
                                         orvi_image_handle** out) {
  if (ctx == nullptr || out == nullptr) return null_argument();
  auto item = ctx->context->get_image(id, true);
  if (!item) {
    return usage_error(orvi_suberror_Nonexisting_item_referenced, "Image item does not exist");
  }
  return make_handle(ctx->context, item, out);
}

orvi_error orvi_context_set_primary_image(orvi_context* ctx, orvi_image_handle* handle) {
  if (ctx == nullptr || handle == nullptr || !handle->image) return null_argument();
  // Item IDs have a meaning only within one context, so an image of another one cannot become
  // primary here. The test compares the shared OrviContext objects, not the wrappers around them.
  if (handle->context != ctx->context) {
    return usage_error(orvi_suberror_Nonexisting_item_referenced,
                       "The image handle belongs to another context");
  }
  OrviContext* c = ctx->context.get();
  return run(c, [&] {
    c->set_primary_image(handle->image);
    return Error::Ok;
  });
}

// ---------------------------------------------------------------------------
// Box dump

void orvi_context_debug_dump_boxes_to_file(orvi_context* ctx, int fd) {
  if (ctx == nullptr || fd < 0) return;
  auto file = ctx->context->get_file();
  if (!file) return;

  std::string dump;
  // The function returns nothing, so a dump that cannot be built is not reported; the descriptor
  // is simply left untouched.
  try {
    dump = file->debug_dump_boxes();
  } catch (...) {
    return;
  }

  const char* p = dump.data();
  size_t left = dump.size();
  // write may take only part of the data: with 10000 bytes left and 4096 accepted, p moves on by
  // 4096 and 5904 remain for the next pass.
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      // A signal that arrives before any byte was written gives EINTR, and the same bytes are
      // tried again. Other errors end the dump silently.
      if (errno == EINTR) continue;
      return;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
}

// ---------------------------------------------------------------------------
// Brands

namespace {

// The bytes are widened before the shift; otherwise a first byte of 0x80 or more would be shifted
// into the sign bit of an int. The bytes 00 00 00 18 give 24.
uint32_t read_be32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

bool starts_with_ftyp(const uint8_t* data, int len) {
  // Twelve bytes cover the size field, the type at offset 4 and the four bytes at offset 8, so all
  // three can be read once this holds.
  return data != nullptr && len >= 12 && read_be32(data + 4) == fourcc("ftyp");
}

}  // namespace

orvi_brand2 orvi_read_main_brand(const uint8_t* data, int len) {
  if (!starts_with_ftyp(data, len)) return 0;
  return read_be32(data + 8);
}

orvi_brand2 orvi_fourcc_to_brand(const char* brand_fourcc) {
  if (brand_fourcc == nullptr) return 0;
  for (int i = 0; i < 4; i++) {
    // Stopping at the first terminator refuses strings shorter than four characters without
    // reading past their end.
    if (brand_fourcc[i] == '\0') return 0;
  }
  return fourcc(brand_fourcc);
}

// Writes exactly four characters, highest byte first, and no terminator, which the caller must add
// before using the result as a string. 0x6D696631 becomes 'm', 'i', 'f', '1'.
void orvi_brand_to_fourcc(orvi_brand2 brand, char* out_fourcc) {
  if (out_fourcc == nullptr) return;
  out_fourcc[0] = static_cast<char>((brand >> 24) & 0xFF);
  out_fourcc[1] = static_cast<char>((brand >> 16) & 0xFF);
  out_fourcc[2] = static_cast<char>((brand >> 8) & 0xFF);
  out_fourcc[3] = static_cast<char>(brand & 0xFF);
}

namespace {

struct BrandMime {
  const char* brand;
  const char* mime;
};

// MIME types of ISO/IEC 23008-12 (Annex C to E), of the AVIF specification
// and of ISO/IEC 15444-16, by brand.
const BrandMime kBrandMimeTypes[] = {
    {"heic", "image/heic"},          {"heix", "image/heic"},
    {"heim", "image/heic"},          {"heis", "image/heic"},
    {"hevc", "image/heic-sequence"}, {"hevx", "image/heic-sequence"},
    {"hevm", "image/heic-sequence"}, {"hevs", "image/heic-sequence"},
    {"avci", "image/avci"},          {"avcs", "image/avcs"},
    {"avif", "image/avif"},          {"avis", "image/avif-sequence"},
    {"j2ki", "image/hej2k"},         {"j2is", "image/j2is"},
    {"mif1", "image/heif"},          {"mif2", "image/heif"},
    {"miaf", "image/heif"},          {"jpeg", "image/heif"},
    {"vvic", "image/heif"},          {"msf1", "image/heif-sequence"},
    {"jpgs", "image/heif-sequence"}, {"vvis", "image/heif-sequence"},
};

const char* mime_type_of_brand(orvi_brand2 brand) {
  for (const auto& entry : kBrandMimeTypes) {
    if (fourcc(entry.brand) == brand) return entry.mime;
  }
  return nullptr;
}

// Brands that say no more than "HEIF image" or "HEIF sequence".
bool is_generic_brand(orvi_brand2 brand) {
  return brand == fourcc("mif1") || brand == fourcc("mif2") || brand == fourcc("miaf") ||
         brand == fourcc("msf1");
}

}  // namespace

// The result is a string literal, "" when nothing matches, so it is never null and must not be
// freed. A main brand decides alone; the JPEG and PNG signatures are tried only when there is
// none.
const char* orvi_get_file_mime_type(const uint8_t* data, int len) {
  if (data == nullptr || len <= 0) return "";

  orvi_brand2 main_brand = orvi_read_main_brand(data, len);
  if (main_brand != 0) {
    const char* mime = mime_type_of_brand(main_brand);
    if (mime == nullptr) return "";
    // A generic major brand: a compatible brand of the coding format tells
    // more (an AVIF file with major brand 'mif1' is still image/avif). A
    // sequence brand only refines a sequence, an image brand an image.
    if (is_generic_brand(main_brand)) {
      const bool sequence = main_brand == fourcc("msf1");
      orvi_brand2* brands = nullptr;
      int n = 0;
      // If the list cannot be read, for example because the box is cut short, the generic type
      // found above is kept.
      if (orvi_list_compatible_brands(data, len, &brands, &n).code == orvi_error_Ok) {
        for (int i = 0; i < n; i++) {
          const char* specific = mime_type_of_brand(brands[i]);
          if (specific == nullptr || is_generic_brand(brands[i])) continue;
          // The MIME types of 'avcs' and 'j2is' do not contain the word, so these two sequence
          // brands are named explicitly.
          const bool specific_sequence = std::strstr(specific, "sequence") != nullptr ||
                                         brands[i] == fourcc("avcs") || brands[i] == fourcc("j2is");
          // The first brand that passes wins. For main brand 'mif1' and the list 'miaf', 'avis',
          // 'avif', the first is generic, the second a sequence, and 'avif' gives image/avif. A
          // 'jpeg' entry is passed over, as image/heif says nothing new.
          if (specific_sequence == sequence && std::strcmp(specific, "image/heif") != 0) {
            mime = specific;
            break;
          }
        }
        orvi_free_list_of_compatible_brands(brands);
      }
    }
    return mime;
  }

  static const uint8_t jpeg_signature[] = {0xFF, 0xD8, 0xFF};
  static const uint8_t png_signature[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (len >= 3 && std::memcmp(data, jpeg_signature, 3) == 0) return "image/jpeg";
  if (len >= 8 && std::memcmp(data, png_signature, 8) == 0) return "image/png";
  return "";
}

orvi_error orvi_list_compatible_brands(const uint8_t* data, int len, orvi_brand2** out_brands,
                                       int* out_size) {
  if (data == nullptr || out_brands == nullptr || out_size == nullptr) return null_argument();
  if (len < 12) {
    return {orvi_error_Invalid_input, orvi_suberror_End_of_data,
            "The data is too short to hold an 'ftyp' box"};
  }
  if (!starts_with_ftyp(data, len)) {
    return {orvi_error_Invalid_input, orvi_suberror_No_ftyp_box,
            "The data does not start with an 'ftyp' box"};
  }

  uint64_t box_size = read_be32(data);
  uint64_t header_size = 8;
  // A size field of 1 means that the real size follows the type as a 64-bit number, which makes
  // the header 16 bytes long. A size of 0 means that the box runs to the end, here the end of the
  // supplied data.
  if (box_size == 1) {
    if (len < 16) {
      return {orvi_error_Invalid_input, orvi_suberror_End_of_data,
              "The data is too short to hold an 'ftyp' box"};
    }
    box_size = (static_cast<uint64_t>(read_be32(data + 8)) << 32) | read_be32(data + 12);
    header_size = 16;
  } else if (box_size == 0) {
    box_size = static_cast<uint64_t>(len);
  }

  // major brand and minor version follow the header
  if (box_size < header_size + 8) {
    return {orvi_error_Invalid_input, orvi_suberror_Invalid_box_size,
            "The 'ftyp' box is too small"};
  }
  // With the test above, header_size + 8 <= box_size <= len holds from here on: the subtraction
  // below cannot wrap, the reads stay inside the data and the count fits an int.
  if (box_size > static_cast<uint64_t>(len)) {
    return {orvi_error_Invalid_input, orvi_suberror_End_of_data,
            "The 'ftyp' box is longer than the data"};
  }

  // A 28-byte box with an 8-byte header leaves 12 bytes, so n is 3 and the list starts at offset
  // 16. Up to three odd bytes at the end are dropped by the division.
  size_t n = static_cast<size_t>((box_size - header_size - 8) / 4);
  const uint8_t* p = data + header_size + 8;

  // At least one element is allocated, so success gives a non-null pointer even without compatible
  // brands. The caller owns the array and frees it with orvi_free_list_of_compatible_brands, which
  // pairs delete[] with this new[].
  orvi_brand2* brands = new (std::nothrow) orvi_brand2[n > 0 ? n : 1];
  if (brands == nullptr) return allocation_failed();
  for (size_t i = 0; i < n; i++) brands[i] = read_be32(p + 4 * i);

  *out_brands = brands;
  *out_size = static_cast<int>(n);
  return orvi_error_success;
}

void orvi_free_list_of_compatible_brands(orvi_brand2* brands_list) { delete[] brands_list; }
