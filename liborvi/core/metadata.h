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

// A compressed metadata block may inflate to at most kMaxMetadataExpansion
// times its stored size, plus kMetadataExpansionAllowance for small blocks:
// deflate itself cannot go beyond about 1,032 to 1, real XMP and Exif blocks
// stay below 100 to 1, and only a crafted stream gets near (brotli reaches
// far higher ratios).
inline constexpr uint64_t kMaxMetadataExpansion = 1032;
inline constexpr uint64_t kMetadataExpansionAllowance = 64 * 1024;

// The size of the item's data, decompressed when its infe names a
// content_encoding. It is learnt once, without keeping the output, and kept
// with the file (so is a refusal). A result larger than the limits'
// max_memory_block_size (compressed or not) is (Memory_allocation_error,
// Security_limit_exceeded), and so is one beyond the expansion bound above or
// a compressed one beyond the limits' max_inflated_metadata_size;
// an encoding the library does not know is (Unsupported_feature,
// Unsupported_generic_compression_method).
Result<uint64_t> metadata_item_size(const OrviFile& file, orvi_item_id id);

// The item's data as above, decompressed straight into out, which has the
// size that metadata_item_size gives.
Error read_metadata_item_into(const OrviFile& file, orvi_item_id id, uint8_t* out,
                              uint64_t out_size);

// The item's data as above, in a new buffer.
Result<std::vector<uint8_t>> read_metadata_item(const OrviFile& file, orvi_item_id id);

}  // namespace orvi

#endif
