/*
 * Adds metadata items to an OrviFile and reads them back, with optional deflate, zlib or brotli
 * compression named by the item's content encoding. Reading takes two passes: metadata_item_size
 * learns the decompressed size under the security limits and keeps it, or the refusal, in the
 * file's ItemDataFacts; read_metadata_item_into then loads the stored bytes again and decompresses
 * them into a buffer of exactly that size. read_metadata_item joins the two for callers without a
 * buffer. Adding an item drops the fact kept under its id, so the size of an earlier item is not
 * taken for the new one.
 */
#include "core/metadata.h"

#include <algorithm>
#include <cstring>

#include "core/compression.h"

namespace orvi {

namespace {

// Stands for a limit that is not set: being the largest uint64_t, it drops out of the std::min in
// learn_metadata_item_size, and no size compares greater.
constexpr uint64_t kNoLimit = UINT64_MAX;

// The facts this unit keeps: the size of a metadata item after decompression.
constexpr uint32_t kInflatedSizeFact = fourcc("mdsz");

// Missing limits and a limit of 0 both count as no limit; inflated_limit follows the same rule.
uint64_t memory_limit(const OrviFile& file) {
  const orvi_security_limits* limits = file.get_security_limits();
  if (limits == nullptr || limits->max_memory_block_size == 0) return kNoLimit;
  return limits->max_memory_block_size;
}

// The limits' bound on what a compressed block inflates to.
uint64_t inflated_limit(const OrviFile& file) {
  const orvi_security_limits* limits = file.get_security_limits();
  if (limits == nullptr || limits->max_inflated_metadata_size == 0) return kNoLimit;
  return limits->max_inflated_metadata_size;
}

Error too_large() {
  return Error(orvi_error_Memory_allocation_error, orvi_suberror_Security_limit_exceeded,
               "The metadata item is larger than the security limit for one memory block");
}

// Tests the two-byte zlib header: method 8, a window code of at most 7, and both bytes as a
// big-endian number divisible by 31. 0x78 0x9C passes, as 0x789C is 30876 = 31 * 996. Raw deflate
// data can pass by chance, so callers still need a raw attempt when zlib fails.
bool looks_like_zlib(const std::vector<uint8_t>& data) {
  return data.size() >= 2 && (data[0] & 0x0F) == 8 && (data[0] >> 4) <= 7 &&
         ((data[0] << 8) | data[1]) % 31 == 0;
}

}  // namespace

// Checks and compresses before it touches the file, so an unknown image or an unusable compression
// method leaves the file as it was.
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
  // An empty result for non-empty input is taken to mean that the compressor is not there; empty
  // input may give an empty result and is let through.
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
  // The item exists by now, so a failed append has to delete it again, or the file would keep an
  // item without its data.
  if (Error err = file.append_iloc_data(id, stored, 0)) {
    file.delete_item(id);
    return err;
  }
  file.add_iref_reference(id, fourcc("cdsc"), {image_id});
  // An id may be given again after an item was deleted.
  file.item_data_facts().forget(kInflatedSizeFact, id);
  return id;
}

namespace {

// Method of a content_encoding. "deflate" is a raw deflate stream here;
// writers that follow the HTTP meaning store a zlib stream under the same
// name, which is tried first when the data looks like one.
enum class Coding { none, deflate, zlib, brotli, unknown };

// A missing infe box and an empty content_encoding both mean plain data; a name other than the
// three known ones is unknown, not plain.
Coding coding_of(const OrviFile& file, orvi_item_id id) {
  auto infe = file.get_infe_box(id);
  const std::string encoding = infe ? infe->get_content_encoding() : std::string();
  if (encoding.empty()) return Coding::none;
  if (encoding == kContentEncodingDeflate) return Coding::deflate;
  if (encoding == kContentEncodingZlib) return Coding::zlib;
  if (encoding == kContentEncodingBrotli) return Coding::brotli;
  return Coding::unknown;
}

Error unknown_encoding(const OrviFile& file, orvi_item_id id) {
  auto infe = file.get_infe_box(id);
  return Error(orvi_error_Unsupported_feature, orvi_suberror_Unsupported_generic_compression_method,
               "Unknown content encoding of a metadata item: " +
                   (infe ? infe->get_content_encoding() : std::string()));
}

// Asks for the size first, so that an item over the memory limit is refused before its bytes are
// loaded. This bounds the stored bytes, not what they inflate to.
Result<std::vector<uint8_t>> stored_data(const OrviFile& file, orvi_item_id id) {
  auto size = file.get_item_data_size(id);
  if (!size) return size.error();
  if (*size > memory_limit(file)) return too_large();
  std::vector<uint8_t> data;
  if (Error err = file.append_item_data(id, data)) return err;
  return data;
}

// What the block inflates to, at most `cap` (cap + 1 means more).
Result<uint64_t> inflated_size(Coding coding, const std::vector<uint8_t>& data, size_t cap) {
  switch (coding) {
    case Coding::deflate:
      // The header is only a hint: if the zlib pass fails, the same bytes are counted as raw
      // deflate. read_metadata_item_into has to try both in this order too, or its output could
      // differ from the size learnt here.
      if (looks_like_zlib(data)) {
        auto size = decompressed_size_zlib(data.data(), data.size(), cap);
        if (size) return size;
      }
      return decompressed_size_deflate(data.data(), data.size(), cap);
    case Coding::zlib:
      return decompressed_size_zlib(data.data(), data.size(), cap);
    case Coding::brotli:
      return decompressed_size_brotli(data.data(), data.size(), cap);
    default:
      return uint64_t{data.size()};
  }
}

Result<uint64_t> learn_metadata_item_size(const OrviFile& file, orvi_item_id id) {
  const Coding coding = coding_of(file, id);
  if (coding == Coding::unknown) return unknown_encoding(file, id);
  if (coding == Coding::none) {
    auto size = file.get_item_data_size(id);
    if (!size) return size.error();
    if (*size > memory_limit(file)) return too_large();
    return *size;
  }
  auto data = stored_data(file, id);
  if (!data) return data.error();
  // The block limit, and the bound in proportion to the stored bytes.
  const uint64_t by_ratio =
      uint64_t{data->size()} * kMaxMetadataExpansion + kMetadataExpansionAllowance;
  // The tightest bound wins: 100 stored bytes give by_ratio = 100 * 1032 + 65536 = 168736, which
  // then outranks any larger limit. SIZE_MAX - 1 leaves room for cap + 1, the value that reports
  // an overrun.
  const uint64_t cap =
      std::min({memory_limit(file), by_ratio, inflated_limit(file), uint64_t{SIZE_MAX - 1}});
  auto size = inflated_size(coding, *data, static_cast<size_t>(cap));
  if (!size) return size.error();
  if (*size > cap) {
    // Finds the bound that set the cap, to name it in the error. On a tie the inflated limit is
    // reported before the ratio; the memory block limit is what remains.
    if (cap == inflated_limit(file)) {
      return Error(orvi_error_Memory_allocation_error, orvi_suberror_Security_limit_exceeded,
                   "The metadata item inflates to more than the security limit of " +
                       std::to_string(cap) + " bytes for an inflated metadata block");
    }
    if (cap == by_ratio) {
      return Error(orvi_error_Memory_allocation_error, orvi_suberror_Security_limit_exceeded,
                   "The metadata item inflates to more than " +
                       std::to_string(kMaxMetadataExpansion) +
                       " times its stored size, which no real metadata does");
    }
    return too_large();
  }
  return size;
}

}  // namespace

// The facts are locked per call, not across find and keep, so two threads may both learn the same
// size; the later one replaces the entry.
Result<uint64_t> metadata_item_size(const OrviFile& file, orvi_item_id id) {
  ItemDataFacts& facts = file.item_data_facts();
  if (auto known = facts.find(kInflatedSizeFact, id)) {
    if (known->error) return known->error;
    return known->size;
  }
  auto size = learn_metadata_item_size(file, id);
  ItemDataFacts::Fact fact;
  if (size) {
    fact.size = *size;
  } else {
    fact.error = size.error();
  }
  // Errors are kept as well, so a block refused once is not inflated again on the next call.
  facts.keep(kInflatedSizeFact, id, fact);
  return size;
}

Error read_metadata_item_into(const OrviFile& file, orvi_item_id id, uint8_t* out,
                              uint64_t out_size) {
  // Also vets the item: unknown encodings and oversized results are refused here, before anything
  // is written to out.
  auto size = metadata_item_size(file, id);
  if (!size) return size.error();
  if (*size != out_size) {
    return Error(orvi_error_Usage_error, orvi_suberror_Invalid_parameter_value,
                 "The buffer does not have the size of the metadata item");
  }
  auto data = stored_data(file, id);
  if (!data) return data.error();
  const Coding coding = coding_of(file, id);
  if (coding == Coding::none) {
    if (data->size() != out_size) {
      return Error(orvi_error_Usage_error, orvi_suberror_Invalid_parameter_value,
                   "The buffer does not have the size of the metadata item");
    }
    // memcpy must not be given a null pointer even for 0 bytes, and an empty vector may return
    // one.
    if (!data->empty()) std::memcpy(out, data->data(), data->size());
    return Error::Ok;
  }

  size_t produced = 0;
  const size_t n = static_cast<size_t>(out_size);
  Error err;
  switch (coding) {
    case Coding::deflate:
      // Starts as an error so that data without a zlib header goes on to the raw deflate attempt;
      // a zlib success clears it and skips that attempt.
      err = Error(orvi_error_Invalid_input);
      if (looks_like_zlib(*data)) {
        err = decompress_zlib_into(data->data(), data->size(), out, n, &produced);
      }
      if (err) err = decompress_deflate_into(data->data(), data->size(), out, n, &produced);
      break;
    case Coding::zlib:
      err = decompress_zlib_into(data->data(), data->size(), out, n, &produced);
      break;
    default:
      err = decompress_brotli_into(data->data(), data->size(), out, n, &produced);
      break;
  }
  if (err) return err;
  // A shorter result would leave the end of out unwritten, so it is an error and not a smaller
  // item.
  if (produced != out_size) {
    return Error(orvi_error_Invalid_input, orvi_suberror_Decompression_invalid_data,
                 "The metadata item decompresses to another size than before");
  }
  return Error::Ok;
}

Result<std::vector<uint8_t>> read_metadata_item(const OrviFile& file, orvi_item_id id) {
  auto size = metadata_item_size(file, id);
  if (!size) return size.error();
  std::vector<uint8_t> out(static_cast<size_t>(*size));
  if (Error err = read_metadata_item_into(file, id, out.data(), out.size())) return err;
  return out;
}

}  // namespace orvi
