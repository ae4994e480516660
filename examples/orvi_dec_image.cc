// orvi-dec: the output of one top-level image.
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "orvi_dec_image.h"

#include "common.h"

namespace {

// Writes the decoding warnings of the image, one a line.
void show_decoding_warnings(orvi_image* image) {
  // The number of warnings isn't asked for: the loop fetches them one at a time by index and ends
  // at the first index that yields none. With two warnings, i = 0 and 1 print and i = 2 breaks.
  for (int i = 0;; i++) {
    orvi_error warning{};
    if (orvi_image_get_decoding_warnings(image, i, &warning, 1) != 1) break;
    std::fprintf(stderr, "Warning: %s\n", warning.message ? warning.message : "");
  }
}

// n in decimal, with leading zeros up to `digits` digits.
std::string zero_padded(uint32_t n, int digits) {
  std::string text = std::to_string(n);
  // Longer numbers stay whole: 7 with 3 digits becomes "007", 1234 with 2 stays "1234". The test
  // also keeps the unsigned subtraction below from wrapping.
  if (static_cast<int>(text.size()) < digits) {
    text.insert(0, static_cast<size_t>(digits) - text.size(), '0');
  }
  return text;
}

const char* message_of(const orvi_error& err) { return err.message ? err.message : ""; }

// Writes the image through the writer and says so; a failure is noted in the
// settings, and the run goes on.
void write_image(Encoder& writer, const orvi_image_handle* handle, const orvi_image* image,
                 const std::string& name, const char* failure, const char* success,
                 DecodeSettings& settings) {
  if (!orvi_examples::write_file_or_remove(name,
                                           [&] { return writer.Encode(handle, image, name); })) {
    std::fprintf(stderr, "%s", failure);
    settings.write_failed = true;
  } else if (!settings.quiet) {
    std::printf("%s%s\n", success, name.c_str());
  }
}

bool write_side_file(const std::string& name, const uint8_t* data, size_t size) {
  return orvi_examples::write_file_or_remove(name, [&] {
    FILE* f = std::fopen(name.c_str(), "wb");
    if (!f) return false;
    bool ok = size == 0 || std::fwrite(data, 1, size, f) == size;
    // fclose stands first in the condition so that the file is closed after a failed write too.
    // Its result counts because buffered bytes may leave the process only here, so a full disk can
    // show up as late as this.
    ok = std::fclose(f) == 0 && ok;
    return ok;
  });
}

// Reads a metadata block whole. On failure `err` holds the reason.
bool read_metadata_block(const orvi_image_handle* handle, orvi_item_id id,
                         std::vector<uint8_t>& data, orvi_error& err) {
  size_t size = orvi_image_handle_get_metadata_size(handle, id);
  try {
    // One byte more than asked for, so that an empty block has a buffer too.
    data.assign(size + 1, 0);
  } catch (const std::bad_alloc&) {
    err = {orvi_error_Memory_allocation_error, orvi_suberror_Unspecified,
           "Not enough memory for the metadata block"};
    return false;
  }
  err = orvi_image_handle_get_metadata(handle, id, data.data());
  // Drops the spare byte again, so that data.size() is the block's true length; the EXIF offset
  // check and the size of the side file depend on it.
  data.resize(size);
  return err.code == orvi_error_Ok;
}

// The XMP and EXIF side files of the image.
int write_metadata(const orvi_image_handle* handle, const std::string& stem,
                   DecodeSettings& settings) {
  int n = orvi_image_handle_get_number_of_metadata_blocks(handle, nullptr);
  if (n <= 0) return 0;
  std::vector<orvi_item_id> ids(static_cast<size_t>(n));
  int got = orvi_image_handle_get_list_of_metadata_block_IDs(handle, nullptr, ids.data(), n);
  if (got < 0) got = 0;
  // The list call may deliver fewer IDs than were counted. Cutting the vector keeps the loop away
  // from the zeros it was filled with: with n = 3 and got = 2, the third entry goes.
  if (got < n) ids.resize(static_cast<size_t>(got));

  // Each kind counts its own blocks: the order EXIF, XMP, EXIF gives S.exif, S.xmp and S-2.exif. A
  // block whose setting is off doesn't use up a number.
  int xmp_blocks = 0, exif_blocks = 0;
  // A block that can't be read, or whose EXIF offset is bad, ends the loop with 1. A side file
  // that can't be written only sets write_failed, and the next block follows.
  for (orvi_item_id id : ids) {
    const char* type = orvi_image_handle_get_metadata_type(handle, id);
    const char* content_type = orvi_image_handle_get_metadata_content_type(handle, id);
    std::vector<uint8_t> data;
    orvi_error err{};

    // XMP is known by its content type, EXIF by its item type. strcmp must not get a null pointer,
    // so each string is tested before it is compared.
    if (settings.with_xmp && content_type &&
        std::strcmp(content_type, "application/rdf+xml") == 0) {
      if (!read_metadata_block(handle, id, data, err)) {
        std::fprintf(stderr, "Could not read XMP metadata: %s\n", message_of(err));
        return 1;
      }
      std::string name = metadata_file_name(stem, ++xmp_blocks, "xmp");
      if (!write_side_file(name, data.data(), data.size())) {
        std::fprintf(stderr, "could not write XMP metadata\n");
        settings.write_failed = true;
      }
    } else if (settings.with_exif && type && std::strcmp(type, "Exif") == 0) {
      if (!read_metadata_block(handle, id, data, err)) {
        std::fprintf(stderr, "Could not read EXIF metadata: %s\n", message_of(err));
        return 1;
      }
      size_t start = 0;
      if (settings.skip_exif_offset) {
        if (data.size() < 4) {
          std::fprintf(stderr, "Invalid EXIF metadata, it is too small.\n");
          return 1;
        }
        // The first four bytes are a big-endian count of the bytes between them and the payload:
        // 00 00 00 06 gives offset 6 and start 10. In 64 bits the sum 4 + offset can't wrap, even
        // for FF FF FF FF.
        uint64_t offset = (uint64_t{data[0]} << 24) | (uint64_t{data[1]} << 16) |
                          (uint64_t{data[2]} << 8) | uint64_t{data[3]};
        // Equality is refused too, since nothing would be left to write: with offset 6 a block
        // needs at least 11 bytes.
        if (4 + offset >= data.size()) {
          std::fprintf(stderr, "Invalid EXIF metadata, offset out of range.\n");
          return 1;
        }
        start = static_cast<size_t>(4 + offset);
      }
      std::string name = metadata_file_name(stem, ++exif_blocks, "exif");
      if (!write_side_file(name, data.data() + start, data.size() - start)) {
        std::fprintf(stderr, "could not write EXIF metadata\n");
        settings.write_failed = true;
      }
    }
  }
  return 0;
}

// The depth image of the image, when it has one.
int write_depth_image(const orvi_image_handle* handle, const std::string& stem,
                      const std::string& suffix, Encoder& writer, DecodeSettings& settings) {
  orvi_item_id depth_id = 0;
  if (orvi_image_handle_get_list_of_depth_image_IDs(handle, &depth_id, 1) != 1) {
    std::fprintf(stderr, "Could not read depth channel\n");
    return 1;
  }
  orvi_image_handle* depth_handle = nullptr;
  orvi_error err = orvi_image_handle_get_depth_image_handle(handle, depth_id, &depth_handle);
  if (err.code != orvi_error_Ok) {
    std::fprintf(stderr, "Could not read depth channel\n");
    return 1;
  }
  int bits = orvi_image_handle_get_luma_bits_per_pixel(depth_handle);
  orvi_image* depth_image = nullptr;
  // Depth is decoded without alpha and with the bit depth of its own handle, not that of the main
  // image. The null options mean that the caller's decoding options don't apply here.
  err = orvi_decode_image(depth_handle, &depth_image, writer.colorspace(false),
                          writer.chroma(false, bits), nullptr);
  if (err.code != orvi_error_Ok) {
    // The depth handle is held from the successful fetch on, so every way out after it has to
    // release it.
    orvi_image_handle_release(depth_handle);
    std::fprintf(stderr, "Could not decode depth image: %s\n", message_of(err));
    return 1;
  }
  if (depth_image) {
    write_image(writer, depth_handle, depth_image, stem + "-depth." + suffix,
                "could not write depth image\n", "Depth image written to ", settings);
    orvi_image_release(depth_image);
  }
  orvi_image_handle_release(depth_handle);
  return 0;
}

// The auxiliary images other than alpha and depth.
int write_auxiliary_images(const orvi_image_handle* handle, const std::string& stem,
                           const std::string& suffix, Encoder& writer, DecodeSettings& settings) {
  const int filter = LIBORVI_AUX_IMAGE_FILTER_OMIT_ALPHA | LIBORVI_AUX_IMAGE_FILTER_OMIT_DEPTH;
  int n = orvi_image_handle_get_number_of_auxiliary_images(handle, filter);
  if (n <= 0) return 0;
  std::vector<orvi_item_id> ids(static_cast<size_t>(n));
  int got = orvi_image_handle_get_list_of_auxiliary_image_IDs(handle, filter, ids.data(), n);
  if (got < 0) got = 0;
  if (got < n) ids.resize(static_cast<size_t>(got));

  for (orvi_item_id id : ids) {
    orvi_image_handle* aux_handle = nullptr;
    orvi_error err = orvi_image_handle_get_auxiliary_image_handle(handle, id, &aux_handle);
    if (err.code != orvi_error_Ok) {
      std::fprintf(stderr, "Could not read auxiliary image\n");
      return 1;
    }
    int bits = orvi_image_handle_get_luma_bits_per_pixel(aux_handle);
    orvi_image* aux_image = nullptr;
    err = orvi_decode_image(aux_handle, &aux_image, writer.colorspace(false),
                            writer.chroma(false, bits), nullptr);
    if (err.code != orvi_error_Ok) {
      orvi_image_handle_release(aux_handle);
      std::fprintf(stderr, "Could not decode auxiliary image: %s\n", message_of(err));
      return 1;
    }
    const char* type = nullptr;
    err = orvi_image_handle_get_auxiliary_type(aux_handle, &type);
    if (err.code != orvi_error_Ok) {
      orvi_image_release(aux_image);
      orvi_image_handle_release(aux_handle);
      std::fprintf(stderr, "Could not get type of auxiliary image: %s\n", message_of(err));
      return 1;
    }
    // The name is copied out of the library's string before that string is released on the next
    // line, so the two steps can't change places. A null type gives an empty name part.
    std::string name_part = auxiliary_type_for_file_name(type ? type : "", settings.no_colons);
    orvi_image_handle_release_auxiliary_type(aux_handle, &type);

    if (aux_image) {
      write_image(writer, aux_handle, aux_image, stem + "-" + name_part + "." + suffix,
                  "could not write auxiliary image\n", "Auxiliary image written to ", settings);
      orvi_image_release(aux_image);
    }
    orvi_image_handle_release(aux_handle);
  }
  return 0;
}

}  // namespace

// Divides by ten until one digit is left: 105 goes to 10 and then to 1, which makes 3.
int digits_for_integer(unsigned n) {
  int digits = 1;
  while (n >= 10) {
    n /= 10;
    digits++;
  }
  return digits;
}

// Replaces characters one for one, so the length stays and an empty type stays empty. "../a"
// becomes "_._a": the first dot and the slash go, the second dot stays.
std::string auxiliary_type_for_file_name(const std::string& type, bool no_colons) {
  std::string name = type;
  for (size_t i = 0; i < name.size(); i++) {
    // Plain char can be signed; bytes from 0x80 up, as in UTF-8 text, would then compare as below
    // 0x20 and be replaced.
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (c == '/' || c == '\\' || c < 0x20 || c == 0x7F || (i == 0 && c == '.') ||
        (no_colons && c == ':')) {
      name[i] = '_';
    }
  }
  return name;
}

std::string metadata_file_name(const std::string& stem, int n, const char* suffix) {
  if (n <= 1) return stem + "." + suffix;
  return stem + "-" + std::to_string(n) + "." + suffix;
}

namespace {

// An image without a bit depth cannot be decoded; the library's reason is
// the error of a decode in the coded colourspace.
int refuse_undefined_bit_depth(const orvi_image_handle* handle,
                               const orvi_decoding_options* options) {
  // Runs when the bit depth is below 0. The decode is tried only for its error text; even if it
  // succeeds, its image is thrown away and the result is 1.
  std::fprintf(stderr, "Input image has undefined bit-depth\n");
  orvi_image* image = nullptr;
  orvi_error err =
      orvi_decode_image(handle, &image, orvi_colorspace_undefined, orvi_chroma_undefined, options);
  if (err.code != orvi_error_Ok) {
    std::fprintf(stderr, "Could not decode image: %s\n", message_of(err));
  }
  orvi_image_release(image);
  return 1;
}

}  // namespace

int decode_single_image(const orvi_image_handle* handle, const std::string& stem,
                        const std::string& suffix, const orvi_decoding_options* options,
                        Encoder& writer, DecodeSettings& settings) {
  int bits = orvi_image_handle_get_luma_bits_per_pixel(handle);
  if (bits < 0) return refuse_undefined_bit_depth(handle, options);
  bool has_alpha = orvi_image_handle_has_alpha_channel(handle) != 0;

  orvi_image* image = nullptr;
  orvi_error err = orvi_decode_image(handle, &image, writer.colorspace(has_alpha),
                                     writer.chroma(has_alpha, bits), options);
  if (err.code != orvi_error_Ok) {
    std::fprintf(stderr, "Could not decode image: %s\n", message_of(err));
    return 1;
  }
  // A decode can succeed and yield no image; then nothing is written, and depth, auxiliary images
  // and metadata are skipped as well.
  if (!image) return 0;
  show_decoding_warnings(image);

  write_image(writer, handle, image, stem + "." + suffix, "could not write image\n", "Written to ",
              settings);
  // The main image is given back before the depth and auxiliary images are decoded, so that they
  // don't all take up memory together.
  orvi_image_release(image);

  if (settings.with_aux && orvi_image_handle_has_depth_image(handle)) {
    if (write_depth_image(handle, stem, suffix, writer, settings) != 0) return 1;
  }
  if (settings.with_aux) {
    if (write_auxiliary_images(handle, stem, suffix, writer, settings) != 0) return 1;
  }
  if (settings.with_xmp || settings.with_exif) {
    if (write_metadata(handle, stem, settings) != 0) return 1;
  }
  return 0;
}

int decode_image_tiles(const orvi_image_handle* handle, const std::string& stem,
                       const std::string& suffix, const orvi_decoding_options* options,
                       Encoder& writer, DecodeSettings& settings) {
  orvi_image_tiling tiling{};
  orvi_error err =
      orvi_image_handle_get_image_tiling(handle, options->ignore_transformations == 0, &tiling);
  if (err.code != orvi_error_Ok) {
    std::fprintf(stderr, "Could not read image tiling: %s\n", message_of(err));
    return 1;
  }
  // Only this way leads to depth, auxiliary and metadata files; the tile loop below writes tiles
  // alone.
  if (tiling.num_columns == 1 && tiling.num_rows == 1) {
    return decode_single_image(handle, stem, suffix, options, writer, settings);
  }

  int bits = orvi_image_handle_get_luma_bits_per_pixel(handle);
  if (bits < 0) return refuse_undefined_bit_depth(handle, options);
  bool has_alpha = orvi_image_handle_has_alpha_channel(handle) != 0;
  // Has to come before the digit counts, because num_rows - 1 would wrap around for 0.
  if (tiling.num_rows == 0 || tiling.num_columns == 0) return 0;

  // The width comes from the highest index, not the count: 10 rows run from 0 to 9 and need 1
  // digit, 11 rows need 2. Names of equal length then sort in tile order.
  const int row_digits = digits_for_integer(tiling.num_rows - 1);
  const int column_digits = digits_for_integer(tiling.num_columns - 1);

  for (uint32_t y = 0; y < tiling.num_rows; y++) {
    for (uint32_t x = 0; x < tiling.num_columns; x++) {
      orvi_image* image = nullptr;
      // The call takes the column x before the row y, while the file name below puts the row
      // first: with 3 rows and 12 columns, row 2 and column 5 give "-2-05".
      err = orvi_image_handle_decode_image_tile(handle, &image, writer.colorspace(has_alpha),
                                                writer.chroma(has_alpha, bits), options, x, y);
      if (err.code != orvi_error_Ok) {
        std::fprintf(stderr, "Could not decode image tile: %s\n", message_of(err));
        return 1;
      }
      if (!image) continue;
      show_decoding_warnings(image);

      const std::string name = stem + "-" + zero_padded(y, row_digits) + "-" +
                               zero_padded(x, column_digits) + "." + suffix;
      write_image(writer, handle, image, name, "could not write image\n", "Written to ", settings);
      orvi_image_release(image);
    }
  }
  return 0;
}
