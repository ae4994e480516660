#include "decoder_png.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bytes.h"
#include "core/checked_math.h"
#include "exif.h"

using orvi::checked_mul;

namespace {

constexpr orvi_error kSuccess = {orvi_error_Ok, orvi_suberror_Unspecified, "Success"};
constexpr orvi_error kDecodeError = {orvi_error_Invalid_input, orvi_suberror_Unspecified,
                                     "Cannot decode PNG image"};
constexpr orvi_error kAllocationError = {orvi_error_Memory_allocation_error,
                                         orvi_suberror_Unspecified,
                                         "Cannot allocate memory for the PNG image"};

const char* const kXmpKeyword = "XML:com.adobe.xmp";

// Ancillary chunks that libpng reads into memory (text, palettes, profiles)
// are held to this size, or to the library's memory-block limit when that is
// smaller; a larger one is refused before anything is allocated for it.
constexpr png_alloc_size_t kMaxChunkBytes = 8 * 1024 * 1024;

// libpng's own default for the width and for the height: its row buffers
// are allocated (and cleared) from the width before any row is read.
constexpr png_uint_32 kMaxSide = 1000000;

// Holds libpng's chunk buffers and image sizes to the library's limits.
void set_png_limits(png_structp png) {
  png_alloc_size_t chunk_max = kMaxChunkBytes;
  png_uint_32 side_max = kMaxSide;
  if (const orvi_security_limits* limits = orvi_get_global_security_limits()) {
    if (limits->max_memory_block_size > 0 && limits->max_memory_block_size < chunk_max) {
      chunk_max = static_cast<png_alloc_size_t>(limits->max_memory_block_size);
    }
    // Neither side of an image can exceed its pixel count.
    if (limits->max_image_size_pixels > 0 && limits->max_image_size_pixels < side_max) {
      side_max = static_cast<png_uint_32>(limits->max_image_size_pixels);
    }
  }
  png_set_chunk_malloc_max(png, chunk_max);
  png_set_user_limits(png, side_max, side_max);
}

// libpng reports a chunk past the chunk limit as a benign error, which on
// reading is a warning after which it allocates the chunk anyway. Such a
// file is refused here instead; other warnings are printed as libpng does.
void png_warning_fn(png_structp png, png_const_charp message) {
  if (message && strstr(message, "chunk data is too large")) png_error(png, message);
  fprintf(stderr, "libpng warning: %s\n", message ? message : "");
}

// The image-size limit of the library, which libpng's per-side limits
// cannot express.
bool exceeds_image_size_limit(png_uint_32 width, png_uint_32 height) {
  const orvi_security_limits* limits = orvi_get_global_security_limits();
  if (!limits || limits->max_image_size_pixels == 0 || width == 0) return false;
  return height > limits->max_image_size_pixels / width;
}

// Everything that lives across libpng's long jump: plain data only, so that
// the jump skips no destructor. Buffers are malloc'ed and freed by
// free_state().
struct PngReadState {
  FILE* file;
  int output_bit_depth;

  png_structp png;
  png_infop info;

  png_uint_32 width, height;
  int bit_depth;  // after the transformations
  int channels;
  size_t rowbytes;
  png_bytep pixels;
  png_bytepp rows;

  orvi_image* image;
  orvi_error error;  // the reason when decode_png() fails

  uint8_t* icc;
  size_t icc_size;
  uint8_t* exif;
  size_t exif_size;
  uint8_t* xmp;
  size_t xmp_size;
};

void user_read_fn(png_structp png_ptr, png_bytep data, size_t length) {
  FILE* f = static_cast<FILE*>(png_get_io_ptr(png_ptr));
  if (length > 0 && fread(data, length, 1, f) != 1)
    png_error(png_ptr, "Read error: truncated file");
}

// Creates the image with the planes that the decoded rows will fill.
orvi_error create_image(PngReadState* s) {
  const bool sixteen = s->bit_depth == 16;
  const bool reduce_to_8 = sixteen && s->output_bit_depth == 8;
  const int depth = sixteen ? s->output_bit_depth : 8;
  const int w = static_cast<int>(s->width), h = static_cast<int>(s->height);

  orvi_error err;
  if (s->channels == 1 || s->channels == 2) {
    err = orvi_image_create(w, h, orvi_colorspace_monochrome, orvi_chroma_monochrome, &s->image);
    if (err.code) return err;
    err = orvi_image_add_plane(s->image, orvi_channel_Y, w, h, depth);
    if (err.code) return err;
    if (s->channels == 2) {
      err = orvi_image_add_plane(s->image, orvi_channel_Alpha, w, h, depth);
      if (err.code) return err;
    }
    return kSuccess;
  }

  const bool alpha = s->channels == 4;
  orvi_chroma chroma;
  int plane_depth;
  if (!sixteen || reduce_to_8) {
    chroma = alpha ? orvi_chroma_interleaved_RGBA : orvi_chroma_interleaved_RGB;
    plane_depth = sixteen ? 8 : 8 * s->channels;
  } else {
    chroma = alpha ? orvi_chroma_interleaved_RRGGBBAA_LE : orvi_chroma_interleaved_RRGGBB_LE;
    plane_depth = depth;
  }
  err = orvi_image_create(w, h, orvi_colorspace_RGB, chroma, &s->image);
  if (err.code) return err;
  return orvi_image_add_plane(s->image, orvi_channel_interleaved, w, h, plane_depth);
}

// Runs libpng from the file header to the end of the file. On false,
// s->error says why. No object with a destructor may live in this function.
bool decode_png(PngReadState* s) {
  s->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!s->png) {
    s->error = kAllocationError;
    return false;
  }
  s->info = png_create_info_struct(s->png);
  if (!s->info) {
    s->error = kAllocationError;
    return false;
  }

  if (setjmp(png_jmpbuf(s->png))) {
    if (s->error.code == orvi_error_Ok) s->error = kDecodeError;
    return false;
  }
  s->error = kSuccess;

  set_png_limits(s->png);
  png_set_error_fn(s->png, nullptr, nullptr, png_warning_fn);
  png_set_read_fn(s->png, s->file, user_read_fn);
  png_read_info(s->png, s->info);

  int bit_depth, color_type, interlace_type;
  png_get_IHDR(s->png, s->info, &s->width, &s->height, &bit_depth, &color_type, &interlace_type,
               nullptr, nullptr);
  if (exceeds_image_size_limit(s->width, s->height)) {
    s->error = {orvi_error_Memory_allocation_error, orvi_suberror_Security_limit_exceeded,
                "The PNG image is larger than the image-size limit"};
    return false;
  }

  if (png_get_valid(s->png, s->info, PNG_INFO_iCCP)) {
    png_charp name;
    int compression;
    png_bytep profile;
    png_uint_32 length;
    if (png_get_iCCP(s->png, s->info, &name, &compression, &profile, &length) == PNG_INFO_iCCP &&
        length != 0) {
      s->icc = copy_bytes(profile, length);
      s->icc_size = s->icc ? length : 0;
    }
  }

  png_set_packing(s->png);
  if (color_type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(s->png);
  if (color_type == PNG_COLOR_TYPE_GRAY && bit_depth < 8) png_set_expand_gray_1_2_4_to_8(s->png);
  // A transparent colour (or palette transparency) becomes an alpha channel.
  if (png_get_valid(s->png, s->info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(s->png);
  png_set_interlace_handling(s->png);
  png_read_update_info(s->png, s->info);

  s->bit_depth = png_get_bit_depth(s->png, s->info);
  s->channels = png_get_channels(s->png, s->info);
  s->rowbytes = png_get_rowbytes(s->png, s->info);
  if ((s->bit_depth != 8 && s->bit_depth != 16) || s->channels < 1 || s->channels > 4) {
    return false;
  }

  // The image first: it is checked against the security limits before any
  // buffer of the image's size is allocated.
  s->error = create_image(s);
  if (s->error.code) return false;

  auto pixel_bytes = checked_mul(s->rowbytes, s->height);
  auto pointer_bytes = checked_mul(sizeof(png_bytep), s->height);
  if (!pixel_bytes || !pointer_bytes || *pixel_bytes > SIZE_MAX) {
    s->error = kAllocationError;
    return false;
  }
  s->pixels = static_cast<png_bytep>(malloc(*pixel_bytes ? *pixel_bytes : 1));
  s->rows = static_cast<png_bytepp>(malloc(*pointer_bytes ? *pointer_bytes : 1));
  if (!s->pixels || !s->rows) {
    s->error = kAllocationError;
    return false;
  }
  for (png_uint_32 y = 0; y < s->height; y++) s->rows[y] = s->pixels + y * s->rowbytes;

  png_read_image(s->png, s->rows);
  png_read_end(s->png, s->info);

  png_uint_32 exif_size = 0;
  png_bytep exif = nullptr;
  if (png_get_eXIf_1(s->png, s->info, &exif_size, &exif) == PNG_INFO_eXIf && exif_size > 0) {
    s->exif = copy_bytes(exif, exif_size);
    s->exif_size = s->exif ? exif_size : 0;
  }

  png_textp texts = nullptr;
  int num_texts = png_get_text(s->png, s->info, &texts, nullptr);
  for (int i = 0; i < num_texts; i++) {
    const png_text& t = texts[i];
    if (t.key == nullptr || strcmp(t.key, kXmpKeyword) != 0 || t.text == nullptr) continue;
    bool itxt =
        t.compression == PNG_ITXT_COMPRESSION_NONE || t.compression == PNG_ITXT_COMPRESSION_zTXt;
    size_t length = itxt ? t.itxt_length : t.text_length;
    if (length == 0) continue;
    uint8_t* copy = copy_bytes(t.text, length);
    if (!copy) continue;
    free(s->xmp);
    s->xmp = copy;
    s->xmp_size = length;
  }

  return true;
}

void free_state(PngReadState* s) {
  if (s->png) png_destroy_read_struct(&s->png, s->info ? &s->info : nullptr, nullptr);
  if (s->image) orvi_image_release(s->image);
  free(s->pixels);
  free(s->rows);
  free(s->icc);
  free(s->exif);
  free(s->xmp);
  if (s->file) fclose(s->file);
}

void put16le(uint8_t* p, unsigned v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

// Lays the decoded rows out in the image planes.
void copy_rows(const PngReadState& s) {
  const bool sixteen = s.bit_depth == 16;
  const bool reduce_to_8 = sixteen && s.output_bit_depth == 8;
  const int shift = sixteen ? 16 - s.output_bit_depth : 0;
  const uint32_t w = s.width;
  const int n = s.channels;

  auto sample16 = [](const uint8_t* p) { return static_cast<unsigned>((p[0] << 8) | p[1]); };

  if (n == 1 || n == 2) {
    size_t y_stride = 0, a_stride = 0;
    uint8_t* y_plane = orvi_image_get_plane2(s.image, orvi_channel_Y, &y_stride);
    uint8_t* a_plane =
        n == 2 ? orvi_image_get_plane2(s.image, orvi_channel_Alpha, &a_stride) : nullptr;
    for (uint32_t y = 0; y < s.height; y++) {
      const uint8_t* src = s.rows[y];
      uint8_t* out_y = y_plane + y * y_stride;
      uint8_t* out_a = a_plane ? a_plane + y * a_stride : nullptr;
      for (uint32_t x = 0; x < w; x++) {
        for (int c = 0; c < n; c++) {
          uint8_t* out = c == 0 ? out_y : out_a;
          if (!sixteen) {
            out[x] = src[x * n + c];
          } else if (reduce_to_8) {
            out[x] = src[(x * n + c) * 2];
          } else {
            put16le(out + 2 * x, sample16(src + (x * n + c) * 2) >> shift);
          }
        }
      }
    }
    return;
  }

  size_t stride = 0;
  uint8_t* plane = orvi_image_get_plane2(s.image, orvi_channel_interleaved, &stride);
  const size_t samples = size_t{w} * n;
  for (uint32_t y = 0; y < s.height; y++) {
    const uint8_t* src = s.rows[y];
    uint8_t* out = plane + y * stride;
    if (!sixteen) {
      memcpy(out, src, samples);
    } else if (reduce_to_8) {
      for (size_t i = 0; i < samples; i++) out[i] = src[2 * i];
    } else {
      for (size_t i = 0; i < samples; i++) put16le(out + 2 * i, sample16(src + 2 * i) >> shift);
    }
  }
}

bool planes_present(const PngReadState& s) {
  if (s.channels <= 2) {
    return orvi_image_has_channel(s.image, orvi_channel_Y) &&
           (s.channels == 1 || orvi_image_has_channel(s.image, orvi_channel_Alpha));
  }
  return orvi_image_has_channel(s.image, orvi_channel_interleaved);
}

}  // namespace

orvi_error loadPNG(const char* filename, int output_bit_depth, InputImage* input_image) {
  if (output_bit_depth < 8 || output_bit_depth > 16) {
    return {orvi_error_Usage_error, orvi_suberror_Invalid_parameter_value,
            "The output bit depth of the PNG reader must be 8 to 16"};
  }

  PngReadState s{};
  s.output_bit_depth = output_bit_depth;
  s.file = fopen(filename, "rb");
  if (!s.file) return {orvi_error_Invalid_input, orvi_suberror_Unspecified, "Cannot open PNG file"};

  if (!decode_png(&s) || !planes_present(s)) {
    orvi_error err = s.error.code ? s.error : kDecodeError;
    free_state(&s);
    return err;
  }

  png_destroy_read_struct(&s.png, &s.info, nullptr);
  copy_rows(s);

  if (s.icc) orvi_image_set_raw_color_profile(s.image, "prof", s.icc, s.icc_size);
  if (s.exif) {
    input_image->exif.assign(s.exif, s.exif + s.exif_size);
    modify_exif_orientation_tag_if_it_exists(input_image->exif.data(),
                                             static_cast<uint32_t>(input_image->exif.size()), 1);
  }
  if (s.xmp) input_image->xmp.assign(s.xmp, s.xmp + s.xmp_size);

  input_image->image = make_shared_image(s.image);
  s.image = nullptr;
  free_state(&s);
  return kSuccess;
}
