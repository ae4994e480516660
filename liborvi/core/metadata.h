// Metadata items: Exif and XMP blocks and other 'mime'/'uri ' items that
// describe an image, stored plain or with a generic compression.
#ifndef LIBORVI_CORE_METADATA_H
#define LIBORVI_CORE_METADATA_H

#include <cstdint>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/file.h"
#include "liborvi/orvi.h"

namespace orvi {

// content_encoding names of the compressions.
inline constexpr const char* kContentEncodingDeflate = "deflate";
inline constexpr const char* kContentEncodingZlib = "compress_zlib";
inline constexpr const char* kContentEncodingBrotli = "br";

// Adds a metadata item that describes the image (a 'cdsc' reference from it
// to the image). For 'mime' items content_type_or_uri is the content type,
// for 'uri ' items the URI. With a compression other than off the data is
// stored compressed and the infe's content_encoding names the method. Returns
// the new item's id.
Result<orvi_item_id> add_metadata_item(OrviFile& file, orvi_item_id image_id, uint32_t item_type,
                                       const std::string& content_type_or_uri,
                                       const std::vector<uint8_t>& data,
                                       orvi_metadata_compression compression);

// The item's data, decompressed when its infe names a content_encoding. A
// result larger than the limits' max_memory_block_size (compressed or not)
// is (Memory_allocation_error, Security_limit_exceeded); an encoding the
// library does not know is (Unsupported_feature,
// Unsupported_generic_compression_method).
Result<std::vector<uint8_t>> read_metadata_item(const OrviFile& file, orvi_item_id id);

}  // namespace orvi

#endif
