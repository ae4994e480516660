// Metadata items: Exif, XMP and generic metadata blocks of an image.

#include <cstring>
#include <string>
#include <vector>

#include "core/api/api_util.h"
#include "core/api_structs.h"
#include "core/metadata.h"
#include "liborvi/orvi.h"

using namespace orvi;
using namespace orvi::orvi_api;

namespace {

// The Exif, XMP and generic entry points all end here and differ in the item type, content type
// and compression they pass. Arguments are checked first; the work on the file runs inside run,
// which turns the Error of the lambda into the returned orvi_error.
orvi_error add_metadata(orvi_context* ctx, const orvi_image_handle* image, const void* data,
                        int size, uint32_t item_type, const std::string& content_type,
                        orvi_metadata_compression compression) {
  // Null data is accepted together with size 0, which stores an item without payload.
  if (ctx == nullptr || !ctx->context || image == nullptr || !image->image ||
      (data == nullptr && size != 0)) {
    return null_argument();
  }
  // This test has to come before the casts to size_t below, where -1 would turn into a huge
  // length.
  if (size < 0) return usage_error(orvi_suberror_Invalid_parameter_value, "Negative data size");
  OrviContext* context = ctx->context.get();
  return run(context, [&]() -> Error {
    auto file = context->get_file();
    if (!file) return Error(orvi_error_Usage_error, orvi_suberror_Unspecified, "No file");
    // An Exif item starts with the offset from the end of that field to the
    // TIFF header: 0, the block follows directly.
    size_t header = item_type == fourcc("Exif") ? 4 : 0;
    // The zero fill is what writes the offset field. For Exif, 10 payload bytes give a block of 14
    // with the payload starting at index 4; for other types the block is exactly the 10 bytes.
    std::vector<uint8_t> block(header + static_cast<size_t>(size), 0);
    if (size > 0) std::memcpy(block.data() + header, data, static_cast<size_t>(size));
    auto id = add_metadata_item(*file, image->image->get_id(), item_type, content_type, block,
                                compression);
    return id ? Error::Ok : id.error();
  });
}

}  // namespace

orvi_error orvi_context_add_exif_metadata(orvi_context* ctx, const orvi_image_handle* image,
                                          const void* data, int size) {
  return add_metadata(ctx, image, data, size, fourcc("Exif"), "", orvi_metadata_compression_off);
}

orvi_error orvi_context_add_XMP_metadata2(orvi_context* ctx, const orvi_image_handle* image,
                                          const void* data, int size,
                                          orvi_metadata_compression compression) {
  return add_metadata(ctx, image, data, size, fourcc("mime"), "application/rdf+xml", compression);
}

orvi_error orvi_context_add_XMP_metadata(orvi_context* ctx, const orvi_image_handle* image,
                                         const void* data, int size) {
  return orvi_context_add_XMP_metadata2(ctx, image, data, size, orvi_metadata_compression_off);
}

orvi_error orvi_context_add_generic_metadata(orvi_context* ctx, const orvi_image_handle* image,
                                             const void* data, int size, const char* item_type,
                                             const char* content_type_or_uri,
                                             orvi_metadata_compression compression) {
  // The null test comes first because strlen must not see a null pointer. "Exif" passes, "XMP" is
  // refused for its length of three.
  if (item_type == nullptr || std::strlen(item_type) != 4) {
    return usage_error(orvi_suberror_Invalid_parameter_value,
                       "The item type must have four characters");
  }
  // Passing "Exif" here also gets the four zero bytes in front, so the caller supplies the data
  // without an offset field.
  return add_metadata(ctx, image, data, size, fourcc(item_type),
                      content_type_or_uri ? content_type_or_uri : "", compression);
}
