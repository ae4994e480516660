#include "encoder_png.h"

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "encoder_util.h"
#include "exif.h"

namespace {

// Plain data only: it lives across libpng's long jump.
struct PngWriteState {
  FILE* file;
  png_structp png;
  png_infop info;
  png_bytep row;  // one converted row, malloc'ed

  const orvi_image* image;
  InterleavedLayout layout;
  // Bits a sample in the file, 8 or 16, which can be more than layout.bits.
  int png_depth;
  int compression_level;

  // Metadata, already patched; null when absent.
  const uint8_t* icc;
  size_t icc_size;
  uint8_t* exif;
  uint32_t exif_size;
  const char* xmp;  // NUL-terminated
};

// A profile that libpng can take: at least a header, and as long as it says.
bool plausible_icc(const uint8_t* icc, size_t size) {
  // 132 bytes are the 128-byte ICC header and the 4-byte tag count. The test also keeps the lines
  // below from reading an empty profile, whose pointer may be null.
  if (size < 132 || size > UINT32_MAX) return false;
  uint32_t declared =
      (uint32_t{icc[0]} << 24) | (uint32_t{icc[1]} << 16) | (uint32_t{icc[2]} << 8) | icc[3];
  return declared == size;
}

// Writes the whole file. No object with a destructor may live in this
// function: libpng's errors jump back into it.
bool write_png(PngWriteState* s) {
  if (setjmp(png_jmpbuf(s->png))) return false;

  // A profile that libpng refuses is left out; it does not fail the file.
  png_set_benign_errors(s->png, 1);
  if (s->compression_level != -1) png_set_compression_level(s->png, s->compression_level);
  png_init_io(s->png, s->file);

  const InterleavedLayout& l = s->layout;
  png_set_IHDR(s->png, s->info, l.width, l.height, s->png_depth,
               l.alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);

  if (s->icc) {
    png_set_iCCP(s->png, s->info, "unknown", PNG_COMPRESSION_TYPE_BASE, s->icc,
                 static_cast<png_uint_32>(s->icc_size));
  }
  if (s->exif) png_set_eXIf_1(s->png, s->info, s->exif_size, s->exif);
  if (s->xmp) {
    png_text text;
    memset(&text, 0, sizeof(text));
    text.compression = PNG_ITXT_COMPRESSION_NONE;
    text.key = const_cast<char*>("XML:com.adobe.xmp");
    text.text = const_cast<char*>(s->xmp);
    text.text_length = 0;
    text.itxt_length = strlen(s->xmp);
    png_set_text(s->png, s->info, &text, 1);
  }

  png_write_info(s->png, s->info);

  // The image is never changed: each row is converted in a copy.
  const int shift = s->png_depth - l.bits;
  const size_t samples = size_t{l.width} * l.components;
  for (uint32_t y = 0; y < l.height; y++) {
    const uint8_t* src = l.plane + y * l.stride;
    if (s->png_depth == 8 && l.bytes_per_sample == 1 && shift == 0) {
      memcpy(s->row, src, samples);
    } else {
      for (size_t i = 0; i < samples; i++) {
        unsigned v = read_sample(l, src, i) << shift;
        if (s->png_depth == 8) {
          s->row[i] = static_cast<uint8_t>(v);
        } else {
          s->row[2 * i] = static_cast<uint8_t>(v >> 8);
          s->row[2 * i + 1] = static_cast<uint8_t>(v);
        }
      }
    }
    png_write_row(s->png, s->row);
  }
  png_write_end(s->png, nullptr);
  return true;
}

}  // namespace

orvi_colorspace PngEncoder::colorspace(bool) const { return orvi_colorspace_RGB; }

// Up to 8 bits a sample fit the one-byte forms. Deeper images are requested in the two-byte form,
// high byte first.
orvi_chroma PngEncoder::chroma(bool has_alpha, int bit_depth) const {
  if (bit_depth > 8) {
    return has_alpha ? orvi_chroma_interleaved_RRGGBBAA_BE : orvi_chroma_interleaved_RRGGBB_BE;
  }
  return has_alpha ? orvi_chroma_interleaved_RGBA : orvi_chroma_interleaved_RGB;
}

bool PngEncoder::Encode(const orvi_image_handle* handle, const orvi_image* image,
                        const std::string& filename) {
  ImageMetadata meta = collect_metadata(handle);
  // The XMP block becomes a NUL-terminated text in its own buffer.
  if (!meta.xmp.empty() && meta.xmp.back() != 0) meta.xmp.push_back(0);
  return Encode(image, filename, meta);
}

bool PngEncoder::Encode(const orvi_image* image, const std::string& filename,
                        const ImageMetadata& meta) {
  InterleavedLayout layout;
  if (!get_interleaved_layout(image, &layout)) {
    fprintf(stderr, "The PNG writer needs an interleaved RGB or RGBA image\n");
    return false;
  }

  // Patched copies of the metadata.
  std::vector<uint8_t> exif = meta.exif;
  if (exif.size() > UINT32_MAX) exif.clear();
  if (!exif.empty()) {
    auto size = static_cast<uint32_t>(exif.size());
    modify_exif_orientation_tag_if_it_exists(exif.data(), size, 1);
    overwrite_exif_image_size_if_it_exists(exif.data(), size, layout.width, layout.height);
  }
  // The XMP as a NUL-terminated text: the block itself when it ends in a
  // NUL, else a copy.
  std::vector<char> xmp_copy;
  const char* xmp = nullptr;
  if (!meta.xmp.empty() && meta.xmp.back() == 0) {
    xmp = reinterpret_cast<const char*>(meta.xmp.data());
  } else if (!meta.xmp.empty()) {
    xmp_copy.assign(meta.xmp.begin(), meta.xmp.end());
    xmp_copy.push_back(0);
    xmp = xmp_copy.data();
  }
  const bool icc_ok = plausible_icc(meta.icc.data(), meta.icc.size());
  if (!meta.icc.empty() && !icc_ok) {
    fprintf(stderr, "Invalid ICC profile is not written to the PNG file\n");
  }

  PngWriteState s{};
  s.image = image;
  s.layout = layout;
  s.png_depth = layout.bits <= 8 ? 8 : 16;
  s.compression_level = compression_level;
  s.icc = icc_ok ? meta.icc.data() : nullptr;
  s.icc_size = icc_ok ? meta.icc.size() : 0;
  s.exif = exif.empty() ? nullptr : exif.data();
  s.exif_size = static_cast<uint32_t>(exif.size());
  s.xmp = xmp;

  s.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!s.png) {
    fprintf(stderr, "libpng initialization failed (1)\n");
    return false;
  }
  s.info = png_create_info_struct(s.png);
  if (!s.info) {
    png_destroy_write_struct(&s.png, nullptr);
    fprintf(stderr, "libpng initialization failed (2)\n");
    return false;
  }

  s.file = fopen(filename.c_str(), "wb");
  if (!s.file) {
    fprintf(stderr, "Can't open %s: %s\n", filename.c_str(), strerror(errno));
    png_destroy_write_struct(&s.png, &s.info);
    return false;
  }

  s.row = static_cast<png_bytep>(malloc(size_t{layout.width} * layout.components * 2));
  bool ok = s.row != nullptr && write_png(&s);

  png_destroy_write_struct(&s.png, &s.info);
  free(s.row);
  if (fclose(s.file) != 0) ok = false;
  if (!ok) fprintf(stderr, "Error while encoding image\n");
  return ok;
}
