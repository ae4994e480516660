/*
 * Decodes a TIFF file into a single 8-bit image plane and rebuilds its EXIF directory as a block
 * that stands on its own. loadTIFF first turns away layouts the scanline code can't copy, then
 * picks a reader by planar configuration; these readers all end in read_image. Only once the
 * pixels are in does ExifTags::Parse fetch the directory with raw file reads, and Encode writes it
 * out again with new offsets. Pixel errors fail the load, while an unreadable EXIF directory just
 * leaves the metadata out.
 */
#include "decoder_tiff.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <utility>

#include "core/checked_math.h"

using orvi::checked_add;
using orvi::checked_mul;
using orvi::range_within;

namespace {

constexpr orvi_error kSuccess = {orvi_error_Ok, orvi_suberror_Unspecified, "Success"};

orvi_error invalid_input(const char* message) {
  return {orvi_error_Invalid_input, orvi_suberror_Unspecified, message};
}

orvi_error unsupported(const char* message) {
  return {orvi_error_Unsupported_feature, orvi_suberror_Unspecified, message};
}

// Lets unique_ptr close the file on each early return of loadTIFF.
struct TiffCloser {
  void operator()(TIFF* tif) const { TIFFClose(tif); }
};

struct TiffBufferFree {
  void operator()(void* p) const { _TIFFfree(p); }
};

struct ImageRelease {
  void operator()(orvi_image* img) const { orvi_image_release(img); }
};

using ImagePtr = std::unique_ptr<orvi_image, ImageRelease>;

// Creates the image with one 8-bit plane and reads every row of the file into
// it. Sample s of pixel x of a row goes to byte x * pixel_samples + s.
orvi_error read_image(TIFF* tif, uint16_t samples, bool separate_planes, orvi_image** out) {
  // Both sizes come back in 1 to INT_MAX, so the casts to int below lose nothing.
  uint32_t width, height;
  if (orvi_error err = getImageWidthAndHeight(tif, width, height); err.code) return err;

  orvi_colorspace colorspace = orvi_colorspace_monochrome;
  orvi_chroma chroma = orvi_chroma_monochrome;
  orvi_channel channel = orvi_channel_Y;
  if (samples == 3 || samples == 4) {
    colorspace = orvi_colorspace_RGB;
    chroma = samples == 3 ? orvi_chroma_interleaved_RGB : orvi_chroma_interleaved_RGBA;
    channel = orvi_channel_interleaved;
  }

  orvi_image* raw = nullptr;
  orvi_error err = orvi_image_create(static_cast<int>(width), static_cast<int>(height), colorspace,
                                     chroma, &raw);
  if (err.code) return err;
  // From here the image is freed on every error return. *out is set only after the last row, so a
  // caller that gets an error has nothing to release.
  ImagePtr image(raw);

  // An interleaved plane counts the bits of a whole pixel: 24 for RGB, 32 for RGBA.
  int plane_depth = channel == orvi_channel_interleaved ? 8 * samples : 8;
  err = orvi_image_add_plane(image.get(), channel, static_cast<int>(width),
                             static_cast<int>(height), plane_depth);
  if (err.code) return err;

  size_t stride = 0;
  uint8_t* plane = orvi_image_get_plane2(image.get(), channel, &stride);
  if (plane == nullptr) {
    return {orvi_error_Memory_allocation_error, orvi_suberror_Unspecified,
            "Cannot access the image plane"};
  }

  // Each scanline must hold exactly the samples that are copied from it.
  uint64_t line_samples = separate_planes ? 1 : samples;
  // A row 100 pixels wide must take 300 bytes for interleaved RGB, but 100 when each sample has
  // its own plane. The copies below rely on this equality: a longer line would run past the pixels
  // of the row, a shorter one would be read beyond the buffer's end.
  auto expected = checked_mul(width, line_samples);
  tmsize_t scanline_size = TIFFScanlineSize(tif);
  if (!expected || scanline_size <= 0 || static_cast<uint64_t>(scanline_size) != *expected) {
    return invalid_input("Unsupported TIFF scanline layout.");
  }

  // Memory from _TIFFmalloc has to go back through _TIFFfree, hence the special deleter.
  std::unique_ptr<uint8_t, TiffBufferFree> buffer(
      static_cast<uint8_t*>(_TIFFmalloc(scanline_size)));
  if (!buffer) {
    return {orvi_error_Memory_allocation_error, orvi_suberror_Unspecified,
            "Cannot allocate the TIFF scanline buffer."};
  }

  uint16_t sample_planes = separate_planes ? samples : 1;
  // Interleaved files make one pass with s = 0. Separate planes are read one after another, each
  // from top to bottom, because libtiff decodes compressed strips sequentially.
  for (uint16_t s = 0; s < sample_planes; s++) {
    for (uint32_t y = 0; y < height; y++) {
      if (TIFFReadScanline(tif, buffer.get(), y, s) < 0) {
        return invalid_input("Cannot read TIFF scanline.");
      }
      // Rows are placed by the stride the image reports, which may be larger than the row's pixel
      // bytes.
      uint8_t* row = plane + y * stride;
      if (!separate_planes) {
        memcpy(row, buffer.get(), static_cast<size_t>(scanline_size));
      } else {
        const uint8_t* src = buffer.get();
        // Spreads one colour over the interleaved row: with 3 samples, green (s = 1) of pixel 2
        // lands in byte 7.
        for (uint32_t x = 0; x < width; x++) row[x * samples + s] = src[x];
      }
    }
  }

  *out = image.release();
  return kSuccess;
}

bool file_is_big_endian(TIFF* tif) { return TIFFIsBigEndian(tif) != 0; }

uint16_t get16(const uint8_t* p, bool big_endian) {
  return big_endian ? static_cast<uint16_t>((p[0] << 8) | p[1])
                    : static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t get32(const uint8_t* p, bool big_endian) {
  // Widened to unsigned before shifting, as a byte of 0x80 or more shifted left by 24 would not
  // fit into a signed int.
  uint32_t b0 = p[0], b1 = p[1], b2 = p[2], b3 = p[3];
  return big_endian ? (b0 << 24) | (b1 << 16) | (b2 << 8) | b3
                    : b0 | (b1 << 8) | (b2 << 16) | (b3 << 24);
}

// The size of one element to byte-swap for a field type: rationals are pairs
// of 32-bit numbers.
int swap_unit(uint16_t type) {
  // TIFFDataWidth gives 8 for a rational. Reversing all 8 bytes would also exchange numerator and
  // denominator, so each half is swapped by itself.
  switch (type) {
    case TIFF_RATIONAL:
    case TIFF_SRATIONAL:
      return 4;
    default:
      return TIFFDataWidth(static_cast<TIFFDataType>(type));
  }
}

// Brings big-endian values to little-endian order, element by element.
void to_little_endian(uint8_t* data, size_t size, uint16_t type) {
  int unit = swap_unit(type);
  if (unit <= 1) return;
  // Works only on whole elements; a remainder shorter than one unit stays as it is.
  for (size_t i = 0; i + unit <= size; i += unit) {
    for (int a = 0, b = unit - 1; a < b; a++, b--) std::swap(data[i + a], data[i + b]);
  }
}

// Entries whose value is the offset of a further directory in the source
// file. Those directories are not copied, so the pointers would lead nowhere
// in the new block.
bool is_directory_pointer(const ExifTag& tag) {
  switch (tag.tag) {
    case 34665:  // EXIF IFD
    case 34853:  // GPS IFD
    case 40965:  // Interoperability IFD
      return true;
    default:
      // The tag numbers above are needed as well, since such pointers are often stored as plain
      // 32-bit integers.
      return tag.type == TIFF_IFD || tag.type == TIFF_IFD8;
  }
}

// Raw access to the open file through libtiff's own callbacks, so the bytes of a directory can be
// read without changing libtiff's current directory. All reads share one file position.
class FileReader {
 public:
  explicit FileReader(TIFF* tif)
      : m_seek(TIFFGetSeekProc(tif)),
        m_read(TIFFGetReadProc(tif)),
        m_size(TIFFGetSizeProc(tif)),
        m_client(TIFFClientdata(tif)) {}

  bool usable() const { return m_seek && m_read && m_size && m_client; }
  uint64_t file_size() const { return static_cast<uint64_t>(m_size(m_client)); }

  bool seek(uint64_t offset) const {
    return m_seek(m_client, static_cast<toff_t>(offset), SEEK_SET) != static_cast<toff_t>(-1);
  }

  // A short read counts as a failure, so callers never see a partly filled buffer.
  bool read(void* buf, size_t size) const {
    return m_read(m_client, buf, static_cast<tmsize_t>(size)) == static_cast<tmsize_t>(size);
  }

 private:
  TIFFSeekProc m_seek;
  TIFFReadWriteProc m_read;
  TIFFSizeProc m_size;
  thandle_t m_client;
};

}  // namespace

// ---------------------------------------------------------------------------
// ExifTags

ExifTags::ExifTags(uint16_t count) { m_tags.reserve(count); }

// Works in two passes: first all 12-byte entries, then the values stored elsewhere. Any malformed
// entry gives null for the whole directory rather than a partial list.
std::unique_ptr<ExifTags> ExifTags::Parse(TIFF* tif) {
  // Entries of a BigTIFF directory have another layout.
  if (TIFFIsBigTIFF(tif)) return nullptr;

  // libtiff stores this field as 64 bits even for a classic file, so a narrower variable would be
  // overrun.
  uint64_t exif_offset = 0;
  if (!TIFFGetField(tif, TIFFTAG_EXIFIFD, &exif_offset)) return nullptr;

  FileReader file(tif);
  if (!file.usable()) return nullptr;
  const uint64_t file_size = file.file_size();
  const bool big_endian = file_is_big_endian(tif);

  uint8_t count_bytes[2];
  if (!file.seek(exif_offset) || !file.read(count_bytes, 2)) return nullptr;
  uint16_t count = get16(count_bytes, big_endian);
  if (count == 0) return nullptr;

  struct RawEntry {
    ExifTag tag;
    uint8_t value[4];
  };
  // All entries are read before any value is fetched, because they follow each other in the file
  // and the seeks of the second loop would lose the place.
  std::vector<RawEntry> entries(count);
  for (RawEntry& e : entries) {
    uint8_t bytes[12];
    if (!file.read(bytes, sizeof(bytes))) return nullptr;
    e.tag.tag = get16(bytes, big_endian);
    e.tag.type = get16(bytes + 2, big_endian);
    // libtiff gives type 0 a width of 1; it is no field type.
    if (e.tag.type == 0 || e.tag.type > 18 ||
        TIFFDataWidth(static_cast<TIFFDataType>(e.tag.type)) == 0) {
      return nullptr;
    }
    e.tag.count = get32(bytes + 4, big_endian);
    // Kept as raw bytes for now: whether they are values or an offset depends on type and count,
    // and the two are swapped differently.
    memcpy(e.value, bytes + 8, 4);
  }

  // The data blocks together can never be larger than the file, nor than a
  // block with 32-bit offsets can address.
  const uint64_t data_limit = std::min<uint64_t>(file_size, UINT32_MAX / 2);
  uint64_t total_data = 0;

  auto tags = std::make_unique<ExifTags>(count);
  for (RawEntry& e : entries) {
    auto tag = std::make_unique<ExifTag>(e.tag);
    int width = TIFFDataWidth(static_cast<TIFFDataType>(tag->type));
    // Computed in 64 bits, since an element width of 8 times a 32-bit count can exceed 32 bits.
    uint64_t size = uint64_t{static_cast<uint32_t>(width)} * tag->count;

    if (size <= 4) {
      // Only the used bytes are swapped. A big-endian 16-bit 258 is stored as 01 02 00 00, becomes
      // 02 01 00 00, and is then read as 258; swapping all four bytes would move it into the upper
      // half.
      if (big_endian) to_little_endian(e.value, static_cast<size_t>(size), tag->type);
      tag->value_or_offset = get32(e.value, false);
    } else {
      uint32_t offset = get32(e.value, big_endian);
      tag->value_or_offset = offset;
      // Checked before the resize, so a count that the file can't back up never causes a large
      // allocation. Entries that share a data block each add its size to the total.
      auto total = checked_add(total_data, size);
      if (!total || *total > data_limit || !range_within(offset, size, file_size)) {
        return nullptr;
      }
      total_data = *total;
      tag->data.resize(static_cast<size_t>(size));
      if (!file.seek(offset) || !file.read(tag->data.data(), tag->data.size())) return nullptr;
      if (big_endian) to_little_endian(tag->data.data(), tag->data.size(), tag->type);
    }

    // Pointers are dropped only now, so a broken one still rejects the directory. The result may
    // hold fewer entries than the file's count, or none.
    if (!is_directory_pointer(*tag)) tags->add(std::move(tag));
  }

  return tags;
}

void ExifTags::writeUint16(std::vector<uint8_t>* dest, uint16_t value) {
  dest->push_back(static_cast<uint8_t>(value));
  dest->push_back(static_cast<uint8_t>(value >> 8));
}

void ExifTags::writeUint32(std::vector<uint8_t>* dest, uint32_t value) {
  for (int i = 0; i < 4; i++) dest->push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Overwrites four bytes already present, so pos + 4 must not exceed the size of dest.
void ExifTags::writeUint32(std::vector<uint8_t>* dest, size_t pos, uint32_t value) {
  for (int i = 0; i < 4; i++) (*dest)[pos + i] = static_cast<uint8_t>(value >> (8 * i));
}

void ExifTags::writeData(std::vector<uint8_t>* dest, const std::vector<uint8_t>& data) {
  dest->insert(dest->end(), data.begin(), data.end());
}

void ExifTags::Encode(std::vector<uint8_t>* dest) const {
  if (m_tags.empty()) return;

  // Offsets count from the block's first byte, wherever it starts in dest.
  const size_t start = dest->size();
  // The TIFF header: "II" for little-endian, the number 42, then offset 8, where the directory
  // begins right after these 8 bytes.
  dest->push_back(0x49);
  dest->push_back(0x49);
  writeUint16(dest, 42);
  writeUint32(dest, 8);
  writeUint16(dest, static_cast<uint16_t>(m_tags.size()));
  for (const auto& tag : m_tags) {
    writeUint16(dest, tag->tag);
    writeUint16(dest, tag->type);
    writeUint32(dest, tag->count);
    // For values kept in data this is still the source file's offset; it only holds the place
    // until the second loop replaces it.
    writeUint32(dest, tag->value_or_offset);
  }
  // A next-directory offset of zero ends the chain.
  writeUint32(dest, 0);

  for (size_t i = 0; i < m_tags.size(); i++) {
    const ExifTag& tag = *m_tags[i];
    if (tag.data.size() <= 4) continue;
    // The value field of entry i follows 8 header bytes, 2 count bytes, i entries and 8 bytes of
    // its own entry, so entry 1 has it at 30. With two entries the first data block starts at 8 +
    // 2 + 24 + 4 = 38. Parse's data limit keeps these offsets within 32 bits.
    writeUint32(dest, start + 18 + 12 * i, static_cast<uint32_t>(dest->size() - start));
    writeData(dest, tag.data);
  }
}

// ---------------------------------------------------------------------------
// Readers

void suppress_warnings(const char*, const char*, va_list) {}

orvi_error getImageWidthAndHeight(TIFF* tif, uint32_t& width, uint32_t& height) {
  if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width) ||
      !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height)) {
    return invalid_input("Can not read width and/or height from TIFF image.");
  }
  // The image functions take int sizes, which sets the upper bound.
  if (width == 0 || height == 0 || width > INT_MAX || height > INT_MAX) {
    return invalid_input("Unsupported TIFF image size.");
  }
  return kSuccess;
}

orvi_error readMono(TIFF* tif, orvi_image** image) { return read_image(tif, 1, false, image); }

orvi_error readPixelInterleaveRGB(TIFF* tif, uint16_t samplesPerPixel, orvi_image** image) {
  if (samplesPerPixel != 3 && samplesPerPixel != 4) {
    return invalid_input("Only 1, 3 and 4 samples per pixel are supported.");
  }
  return read_image(tif, samplesPerPixel, false, image);
}

orvi_error readBandInterleave(TIFF* tif, uint16_t samplesPerPixel, orvi_image** image) {
  // With a single sample both planar layouts store the same bytes.
  if (samplesPerPixel == 1) return readMono(tif, image);
  if (samplesPerPixel != 3 && samplesPerPixel != 4) {
    return invalid_input("Only 1, 3 and 4 samples per pixel are supported.");
  }
  return read_image(tif, samplesPerPixel, true, image);
}

orvi_error readPixelInterleave(TIFF* tif, uint16_t samplesPerPixel, orvi_image** image) {
  if (samplesPerPixel == 1) return readMono(tif, image);
  return readPixelInterleaveRGB(tif, samplesPerPixel, image);
}

orvi_error loadTIFF(const char* filename, InputImage* input_image) {
  // This handler is global to libtiff, so it stays in force for other TIFF files after the load.
  TIFFSetWarningHandler(suppress_warnings);

  std::unique_ptr<TIFF, TiffCloser> tif(TIFFOpen(filename, "r"));
  if (!tif) return invalid_input("Cannot open TIFF ile");

  // The scanline calls used by the readers work on strips only.
  if (TIFFIsTiled(tif.get())) return unsupported("Tiled TIFF images are not supported yet");

  uint16_t photometric = 0;
  // A missing tag is remembered rather than rejected; such files are then judged by their sample
  // count alone.
  bool has_photometric = TIFFGetField(tif.get(), TIFFTAG_PHOTOMETRIC, &photometric) != 0;
  if (has_photometric && photometric == PHOTOMETRIC_PALETTE) {
    return unsupported("Palette TIFF images are not supported yet");
  }

  uint16_t config = PLANARCONFIG_CONTIG, samples = 1, bits = 1;
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_PLANARCONFIG, &config);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLESPERPIXEL, &samples);
  if (samples != 1 && samples != 3 && samples != 4) {
    return invalid_input("Only 1, 3 and 4 samples per pixel are supported.");
  }
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_BITSPERSAMPLE, &bits);
  if (bits != 8) return invalid_input("Only 8 bits per sample are supported.");

  uint16_t format = SAMPLEFORMAT_UINT;
  // Files without this tag are taken as unsigned.
  if (TIFFGetField(tif.get(), TIFFTAG_SAMPLEFORMAT, &format) && format != SAMPLEFORMAT_UINT) {
    return invalid_input("Only UINT sample format is supported.");
  }

  // Three or four samples are taken as RGB(A); other colour models (CMYK,
  // YCbCr, CIE L*a*b*) would give wrong colours or shorter scanlines.
  if (samples != 1 && has_photometric && photometric != PHOTOMETRIC_RGB) {
    return unsupported("Only RGB TIFF images are supported for 3 and 4 samples per pixel.");
  }

  orvi_image* image = nullptr;
  orvi_error err;
  switch (config) {
    case PLANARCONFIG_CONTIG:
      err = samples == 1 ? readMono(tif.get(), &image)
                         : readPixelInterleaveRGB(tif.get(), samples, &image);
      break;
    case PLANARCONFIG_SEPARATE:
      err = readBandInterleave(tif.get(), samples, &image);
      break;
    default:
      return invalid_input("Unsupported planar configuration");
  }
  // The image pointer is still null after a failed read, so there is nothing to free here.
  if (err.code) return err;

  input_image->image = make_shared_image(image);

  // Runs after the pixels are stored, and a null or empty result is no error: exif is then left as
  // the caller passed it.
  if (auto tags = ExifTags::Parse(tif.get()); tags && tags->size() > 0) {
    std::vector<uint8_t> block;
    tags->Encode(&block);
    input_image->exif = std::move(block);
  }

  return kSuccess;
}
