/*
 * Stores metadata blocks as hidden items tied to an image and reads them back. Writing compresses
 * the bytes first and touches the file afterwards, so an unknown or unavailable method leaves no
 * trace in it. It then creates the infe entry, appends the data and links the item to its image.
 * Reading compares the stored size with the memory limit before it loads anything, then lets the
 * infe's content encoding choose the decompressor.
 */
#include "core/metadata.h"

#include "core/compression.h"

namespace orvi {

namespace {

constexpr uint64_t kNoLimit = UINT64_MAX;

// No limits object and a max_memory_block_size of 0 both mean unlimited. UINT64_MAX lets callers
// compare sizes without a special case.
uint64_t memory_limit(const OrviFile& file) {
  const orvi_security_limits* limits = file.get_security_limits();
  if (limits == nullptr || limits->max_memory_block_size == 0) return kNoLimit;
  return limits->max_memory_block_size;
}

Error too_large() {
  return Error(orvi_error_Memory_allocation_error, orvi_suberror_Security_limit_exceeded,
               "The metadata item is larger than the security limit for one memory block");
}

// Tests the two-byte zlib header: method 8 in the low nibble, a window code up to 7 in the high
// one, and a big-endian 16-bit value divisible by 31. For example 0x78 0x9C passes, since 0x789C
// is 30876 = 31 * 996. Other data can match by chance, so a match is a hint and no proof.
bool looks_like_zlib(const std::vector<uint8_t>& data) {
  return data.size() >= 2 && (data[0] & 0x0F) == 8 && (data[0] >> 4) <= 7 &&
         ((data[0] << 8) | data[1]) % 31 == 0;
}

}  // namespace

Result<orvi_item_id> add_metadata_item(OrviFile& file, orvi_item_id image_id, uint32_t item_type,
                                       const std::string& content_type_or_uri,
                                       const std::vector<uint8_t>& data,
                                       orvi_metadata_compression compression) {
  if (!file.item_exists(image_id)) {
    return Error(orvi_error_Usage_error, orvi_suberror_Nonexisting_item_referenced,
                 "The image that the metadata describes does not exist");
  }

  std::vector<uint8_t> stored;
  const char* encoding = nullptr;
  switch (compression) {
    case orvi_metadata_compression_off:
      stored = data;
      break;
    // Auto picks raw deflate whatever the data is; the result is not compared with the plain size.
    case orvi_metadata_compression_auto:
    case orvi_metadata_compression_deflate:
      stored = compress_deflate(data.data(), data.size());
      encoding = kContentEncodingDeflate;
      break;
    case orvi_metadata_compression_zlib:
      stored = compress_zlib(data.data(), data.size());
      encoding = kContentEncodingZlib;
      break;
    case orvi_metadata_compression_brotli:
      stored = compress_brotli(data.data(), data.size());
      encoding = kContentEncodingBrotli;
      break;
    default:
      return Error(orvi_error_Usage_error, orvi_suberror_Unsupported_generic_compression_method,
                   "Unknown metadata compression method");
  }
  // An empty result for non-empty input is how an unavailable compressor shows itself. Empty input
  // is let through.
  if (encoding != nullptr && stored.empty() && !data.empty()) {
    return Error(orvi_error_Unsupported_feature,
                 orvi_suberror_Unsupported_generic_compression_method,
                 "The metadata compression method is not available in this build");
  }

  auto infe = file.add_new_infe_box(item_type);
  if (!infe) {
    return Error(orvi_error_Usage_error, orvi_suberror_Unspecified,
                 "Cannot add an item: no file or no free item ID");
  }
  if (item_type == fourcc("mime")) infe->set_content_type(content_type_or_uri);
  if (item_type == fourcc("uri ")) infe->set_item_uri_type(content_type_or_uri);
  if (encoding != nullptr) infe->set_content_encoding(encoding);
  infe->set_hidden_item(true);

  orvi_item_id id = infe->get_item_ID();
  // The infe entry already exists here, so a failure has to delete it again, or the file would
  // keep an item without data.
  if (Error err = file.append_iloc_data(id, stored, 0)) {
    file.delete_item(id);
    return err;
  }
  file.add_iref_reference(id, fourcc("cdsc"), {image_id});
  return id;
}

Result<std::vector<uint8_t>> read_metadata_item(const OrviFile& file, orvi_item_id id) {
  uint64_t limit = memory_limit(file);
  auto size = file.get_item_data_size(id);
  if (!size) return size.error();
  if (*size > limit) return too_large();

  std::vector<uint8_t> data;
  if (Error err = file.append_item_data(id, data)) return err;

  auto infe = file.get_infe_box(id);
  std::string encoding = infe ? infe->get_content_encoding() : std::string();
  if (encoding.empty()) return data;

  // The decompressors get the limit as their output bound, because a small stored item can expand
  // to a very large one.
  size_t max_output = limit == kNoLimit ? SIZE_MAX : static_cast<size_t>(limit);
  Result<std::vector<uint8_t>> out;
  if (encoding == kContentEncodingDeflate) {
    // "deflate" is a raw deflate stream here; writers that follow the HTTP
    // meaning store a zlib stream under the same name.
    if (looks_like_zlib(data)) {
      // A failure here is not reported: the header may have matched by chance, so the same bytes
      // are tried as raw deflate next.
      out = decompress_zlib(data, max_output);
      if (out) return out;
    }
    out = decompress_deflate(data, max_output);
  } else if (encoding == kContentEncodingZlib) {
    out = decompress_zlib(data, max_output);
  } else if (encoding == kContentEncodingBrotli) {
    out = decompress_brotli(data, max_output);
  } else {
    return Error(orvi_error_Unsupported_feature,
                 orvi_suberror_Unsupported_generic_compression_method,
                 "Unknown content encoding of a metadata item: " + encoding);
  }
  if (!out) return out.error();
  if (out->size() > limit) return too_large();
  return out;
}

}  // namespace orvi
