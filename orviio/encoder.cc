/*
 * Gathers the ICC profile, EXIF block and XMP packet of an image handle for the file writers.
 * collect_metadata calls the two Encoder getters, which look up item IDs by type and return the
 * first suitable item they can read. Absent or unreadable data becomes an empty field, not an
 * error.
 */
#include "encoder.h"

#include <cstdlib>
#include <cstring>

namespace {

std::vector<orvi_item_id> metadata_ids(const orvi_image_handle* handle, const char* type) {
  int n = orvi_image_handle_get_number_of_metadata_blocks(handle, type);
  if (n <= 0) return {};
  std::vector<orvi_item_id> ids(static_cast<size_t>(n));
  // The second call may deliver fewer IDs than were counted: with n = 3 and got = 2 the list
  // shrinks to 2.
  int got = orvi_image_handle_get_list_of_metadata_block_IDs(handle, type, ids.data(), n);
  ids.resize(got > 0 ? static_cast<size_t>(got) : 0);
  return ids;
}

}  // namespace

uint8_t* Encoder::GetExifMetaData(const orvi_image_handle* handle, size_t* size) {
  *size = 0;
  if (handle == nullptr) return nullptr;

  for (orvi_item_id id : metadata_ids(handle, "Exif")) {
    size_t n = orvi_image_handle_get_metadata_size(handle, id);
    if (n == 0) continue;
    auto* data = static_cast<uint8_t*>(malloc(n));
    if (data == nullptr) return nullptr;
    if (orvi_image_handle_get_metadata(handle, id, data).code != orvi_error_Ok) {
      // One unreadable item does not end the search, and *size stays 0 unless a buffer is
      // returned.
      free(data);
      continue;
    }
    *size = n;
    return data;
  }
  return nullptr;
}

std::vector<uint8_t> Encoder::get_xmp_metadata(const orvi_image_handle* handle) {
  if (handle == nullptr) return {};

  for (orvi_item_id id : metadata_ids(handle, "mime")) {
    const char* content_type = orvi_image_handle_get_metadata_content_type(handle, id);
    if (content_type == nullptr || strcmp(content_type, "application/rdf+xml") != 0) continue;
    size_t n = orvi_image_handle_get_metadata_size(handle, id);
    // Room for a NUL after the block, which writers of text chunks append
    // without a second copy.
    std::vector<uint8_t> xmp;
    xmp.reserve(n + 1);
    xmp.resize(n);
    if (n == 0 || orvi_image_handle_get_metadata(handle, id, xmp.data()).code != orvi_error_Ok) {
      continue;
    }
    return xmp;
  }
  return {};
}

ImageMetadata collect_metadata(const orvi_image_handle* handle) {
  ImageMetadata meta;
  if (handle == nullptr) return meta;

  if (size_t n = orvi_image_handle_get_raw_color_profile_size(handle); n > 0) {
    meta.icc.resize(n);
    if (orvi_image_handle_get_raw_color_profile(handle, meta.icc.data()).code != orvi_error_Ok) {
      meta.icc.clear();
    }
  }

  size_t size = 0;
  if (uint8_t* exif = Encoder::GetExifMetaData(handle, &size)) {
    if (size > 4) {
      uint32_t offset = (uint32_t{exif[0]} << 24) | (uint32_t{exif[1]} << 16) |
                        (uint32_t{exif[2]} << 8) | exif[3];
      // The offset counts from the end of its own field: with size 20 and offset 6 the block is
      // bytes 10 to 19. The size > 4 test keeps size - 4 from wrapping.
      if (offset < size - 4) meta.exif.assign(exif + 4 + offset, exif + size);
    }
    free(exif);
  }

  meta.xmp = Encoder::get_xmp_metadata(handle);
  return meta;
}
