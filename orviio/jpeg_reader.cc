/*
 * Decodes a JPEG file through libjpeg into an orvi image and hands over its metadata. loadJPEG
 * allocates one zeroed state, decode_jpeg does the decoding under a single setjmp, and free_state
 * releases whatever the state holds by then. Failures of the decode travel in the state's error
 * field, because a long jump skips normal returns. On success the metadata is copied into the
 * InputImage and the image changes owner.
 */
#include "jpeg_reader.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bytes.h"
#include "exif.h"
#include "jpeg_common.h"

namespace {

constexpr orvi_error kSuccess = {orvi_error_Ok, orvi_suberror_Unspecified, "Success"};
constexpr orvi_error kTruncated = {orvi_error_Invalid_input, orvi_suberror_End_of_data,
                                   "JPEG file is truncated"};

enum class Layout { mono, rgb, ycbcr };

// Plain data only: it lives across libjpeg's long jump.
struct JpegReadState {
  FILE* file;
  jpeg_decompress_struct cinfo;
  JpegErrorManager jerr;
  bool created;

  Layout layout;
  orvi_chroma chroma;
  int h_sub, v_sub;  // chroma subsampling of the output image

  orvi_image* image;
  orvi_error error;

  // These three buffers belong to the state and are released with free; null means absent.
  uint8_t* exif;
  size_t exif_size;
  uint8_t* xmp;
  size_t xmp_size;
  JOCTET* icc;
  unsigned int icc_size;
};

// Copies the EXIF block and XMP packet out of the saved APP1 markers, without their signatures: a
// payload of 106 bytes with the 6-byte EXIF signature gives a block of 100. The strict length test
// keeps memcmp inside the payload and passes over empty blocks. A failed copy loses only that
// metadata; the load goes on.
void take_metadata(JpegReadState* s) {
  for (jpeg_saved_marker_ptr m = s->cinfo.marker_list; m; m = m->next) {
    if (m->marker != JPEG_APP0 + 1) continue;
    if (!s->exif && m->data_length > sizeof(kJpegExifSignature) &&
        memcmp(m->data, kJpegExifSignature, sizeof(kJpegExifSignature)) == 0) {
      s->exif_size = m->data_length - sizeof(kJpegExifSignature);
      s->exif = copy_bytes(m->data + sizeof(kJpegExifSignature), s->exif_size);
      if (!s->exif) s->exif_size = 0;
    } else if (!s->xmp && m->data_length > sizeof(kJpegXmpSignature) &&
               memcmp(m->data, kJpegXmpSignature, sizeof(kJpegXmpSignature)) == 0) {
      s->xmp_size = m->data_length - sizeof(kJpegXmpSignature);
      s->xmp = copy_bytes(m->data + sizeof(kJpegXmpSignature), s->xmp_size);
      if (!s->xmp) s->xmp_size = 0;
    }
  }
  // libjpeg joins the profile from its APP2 pieces and allocates it with malloc, so free_state can
  // free it. A missing or inconsistent profile is treated as none.
  if (!jpeg_read_icc_profile(&s->cinfo, &s->icc, &s->icc_size)) {
    s->icc = nullptr;
    s->icc_size = 0;
  }
}

// Chooses the output form from the stored colour space and sampling.
bool choose_layout(JpegReadState* s) {
  // Must run after jpeg_read_header, which fills in the components, and before
  // jpeg_start_decompress, which acts on the output settings made here.
  jpeg_decompress_struct& c = s->cinfo;
  s->h_sub = s->v_sub = 1;
  switch (c.jpeg_color_space) {
    case JCS_GRAYSCALE:
      s->layout = Layout::mono;
      s->chroma = orvi_chroma_monochrome;
      c.out_color_space = JCS_GRAYSCALE;
      return true;
    case JCS_RGB:
      s->layout = Layout::rgb;
      s->chroma = orvi_chroma_interleaved_RGB;
      c.out_color_space = JCS_RGB;
      return true;
    case JCS_YCbCr: {
      s->layout = Layout::ycbcr;
      c.out_color_space = JCS_YCbCr;
      s->chroma = orvi_chroma_444;
      if (c.num_components != 3) return false;
      const jpeg_component_info* comp = c.comp_info;
      bool plain_chroma = comp[1].h_samp_factor == 1 && comp[1].v_samp_factor == 1 &&
                          comp[2].h_samp_factor == 1 && comp[2].v_samp_factor == 1;
      // With chroma at 1x1, luma 2x2 means one chroma sample for four pixels, and 2x1 means one
      // for two pixels side by side.
      int h = comp[0].h_samp_factor, v = comp[0].v_samp_factor;
      if (plain_chroma && h == 2 && v == 2)
        s->chroma = orvi_chroma_420;
      else if (plain_chroma && h == 2 && v == 1)
        s->chroma = orvi_chroma_422;
      else if (!(plain_chroma && h == 1 && v == 1))
        return true;  // resampled to 4:4:4

      // Upsampling by replication: every stored chroma sample is repeated,
      // and taking one of each group gives the stored samples back.
      c.do_fancy_upsampling = FALSE;
      s->h_sub = h;
      s->v_sub = v;
      return true;
    }
    default:
      return false;
  }
}

// Creates the image with 8 bits a sample. When a plane cannot be added, the image stays in the
// state for free_state to release.
orvi_error create_image(JpegReadState* s) {
  const int w = static_cast<int>(s->cinfo.image_width);
  const int h = static_cast<int>(s->cinfo.image_height);
  orvi_error err;
  switch (s->layout) {
    case Layout::mono:
      err = orvi_image_create(w, h, orvi_colorspace_monochrome, orvi_chroma_monochrome, &s->image);
      if (err.code) return err;
      return orvi_image_add_plane(s->image, orvi_channel_Y, w, h, 8);
    case Layout::rgb:
      err = orvi_image_create(w, h, orvi_colorspace_RGB, orvi_chroma_interleaved_RGB, &s->image);
      if (err.code) return err;
      return orvi_image_add_plane(s->image, orvi_channel_interleaved, w, h, 24);
    case Layout::ycbcr: {
      err = orvi_image_create(w, h, orvi_colorspace_YCbCr, s->chroma, &s->image);
      if (err.code) return err;
      err = orvi_image_add_plane(s->image, orvi_channel_Y, w, h, 8);
      if (err.code) return err;
      // Rounds up so that a last odd column or row keeps its chroma: w = 5 with h_sub = 2 gives cw
      // = 3.
      int cw = (w + s->h_sub - 1) / s->h_sub, ch = (h + s->v_sub - 1) / s->v_sub;
      err = orvi_image_add_plane(s->image, orvi_channel_Cb, cw, ch, 8);
      if (err.code) return err;
      return orvi_image_add_plane(s->image, orvi_channel_Cr, cw, ch, 8);
    }
  }
  return kSuccess;
}

// Decodes the whole file. No object with a destructor may live in this
// function: libjpeg's errors jump back into it.
bool decode_jpeg(JpegReadState* s) {
  s->cinfo.err = jpeg_std_error(&s->jerr.pub);
  s->jerr.pub.error_exit = jpeg_error_exit;
  s->jerr.pub.emit_message = jpeg_emit_message;
  // Errors raised inside libjpeg land here. Only s is used afterwards, and the pointer is not
  // modified after setjmp, so its value survives the jump.
  if (setjmp(s->jerr.jump)) {
    if (s->jerr.truncated) {
      s->error = kTruncated;
    } else if (s->error.code == orvi_error_Ok) {
      s->error = {orvi_error_Invalid_input, orvi_suberror_Unspecified, "Cannot decode JPEG image"};
    }
    return false;
  }

  jpeg_create_decompress(&s->cinfo);
  s->created = true;
  jpeg_stdio_src(&s->cinfo, s->file);
  // Has to precede jpeg_read_header, which drops markers not asked for. APP1 carries EXIF and XMP,
  // APP2 the ICC profile; 0xFFFF covers the longest marker.
  jpeg_save_markers(&s->cinfo, JPEG_APP0 + 1, 0xFFFF);
  jpeg_save_markers(&s->cinfo, JPEG_APP0 + 2, 0xFFFF);
  jpeg_read_header(&s->cinfo, TRUE);

  // libjpeg's own buffers (whole-image coefficients of progressive files)
  // stay within the library's limit for one memory block; beyond it libjpeg
  // fails instead of allocating.
  const orvi_security_limits* limits = orvi_get_global_security_limits();
  if (limits && limits->max_memory_block_size > 0) {
    s->cinfo.mem->max_memory_to_use = static_cast<long>(limits->max_memory_block_size);
  }

  // The image-size limit, before any buffer of the image's size exists.
  if (limits && limits->max_image_size_pixels > 0 && s->cinfo.image_width > 0 &&
      s->cinfo.image_height > limits->max_image_size_pixels / s->cinfo.image_width) {
    // Dividing the limit by the width avoids an overflowing product. With a limit of 1000000 and a
    // width of 3000, 333 rows pass and 334 are refused.
    s->error = {orvi_error_Memory_allocation_error, orvi_suberror_Security_limit_exceeded,
                "The JPEG image is larger than the image-size limit"};
    return false;
  }

  if (!choose_layout(s)) {
    s->error = {orvi_error_Unsupported_feature, orvi_suberror_Unspecified,
                "Only grey, YCbCr and RGB JPEG images are supported"};
    return false;
  }
  take_metadata(s);

  s->error = create_image(s);
  if (s->error.code) return false;

  jpeg_start_decompress(&s->cinfo);
  const JDIMENSION w = s->cinfo.output_width;
  const int n = s->cinfo.output_components;
  // The row buffer comes from libjpeg's image pool, so it goes away with the decompressor even
  // after a jump.
  JSAMPARRAY row = (*s->cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&s->cinfo),
                                                 JPOOL_IMAGE, w * n, 1);

  size_t strides[3] = {};
  uint8_t* planes[3] = {};
  if (s->layout == Layout::ycbcr) {
    planes[0] = orvi_image_get_plane2(s->image, orvi_channel_Y, &strides[0]);
    planes[1] = orvi_image_get_plane2(s->image, orvi_channel_Cb, &strides[1]);
    planes[2] = orvi_image_get_plane2(s->image, orvi_channel_Cr, &strides[2]);
  } else {
    orvi_channel ch = s->layout == Layout::mono ? orvi_channel_Y : orvi_channel_interleaved;
    planes[0] = orvi_image_get_plane2(s->image, ch, &strides[0]);
  }

  while (s->cinfo.output_scanline < s->cinfo.output_height) {
    JDIMENSION y = s->cinfo.output_scanline;
    if (jpeg_read_scanlines(&s->cinfo, row, 1) != 1) break;
    const JSAMPLE* src = row[0];
    if (s->layout != Layout::ycbcr) {
      memcpy(planes[0] + y * strides[0], src, size_t{w} * n);
      continue;
    }
    uint8_t* luma = planes[0] + y * strides[0];
    for (JDIMENSION x = 0; x < w; x++) luma[x] = src[3 * x];
    // Chroma is taken from the first row of each group and, below, from the first pixel of each
    // group. For 4:2:0, row 1 adds luma only, and a width of 5 takes pixels 0, 2 and 4 into cb[0]
    // to cb[2], which fills the cw that create_image computed.
    if (y % s->v_sub != 0) continue;
    uint8_t* cb = planes[1] + (y / s->v_sub) * strides[1];
    uint8_t* cr = planes[2] + (y / s->v_sub) * strides[2];
    for (JDIMENSION x = 0, cx = 0; x < w; x += s->h_sub, cx++) {
      cb[cx] = src[3 * x + 1];
      cr[cx] = src[3 * x + 2];
    }
  }

  if (s->jerr.truncated || s->cinfo.output_scanline < s->cinfo.output_height) {
    s->error = kTruncated;
    return false;
  }
  // From here on jpeg_emit_message no longer treats an early end as truncation, so a file lacking
  // only its end marker still loads.
  s->jerr.image_complete = true;
  jpeg_finish_decompress(&s->cinfo);
  return true;
}

// Works from any stage of the decode, since what was not yet acquired is still zero and is passed
// over. The state itself is left for the caller to free.
void free_state(JpegReadState* s) {
  if (s->created) jpeg_destroy_decompress(&s->cinfo);
  if (s->image) orvi_image_release(s->image);
  free(s->exif);
  free(s->xmp);
  free(s->icc);
  if (s->file) fclose(s->file);
}

}  // namespace

orvi_error loadJPEG(const char* filename, InputImage* input_image) {
  // Zero-initialised on the heap: the libjpeg structures are large.
  auto* s = static_cast<JpegReadState*>(calloc(1, sizeof(JpegReadState)));
  if (!s) {
    return {orvi_error_Memory_allocation_error, orvi_suberror_Unspecified,
            "Cannot allocate the JPEG reader"};
  }
  s->file = fopen(filename, "rb");
  if (!s->file) {
    free(s);
    return {orvi_error_Invalid_input, orvi_suberror_Unspecified, "Cannot open JPEG file"};
  }

  if (!decode_jpeg(s)) {
    orvi_error err = s->error;
    free_state(s);
    free(s);
    return err;
  }

  if (s->icc) orvi_image_set_raw_color_profile(s->image, "prof", s->icc, s->icc_size);
  if (s->exif) {
    input_image->exif.assign(s->exif, s->exif + s->exif_size);
    auto size = static_cast<uint32_t>(input_image->exif.size());
    // Must be read before the tag is reset to 1 below. A value outside 1 to 8 leaves the
    // orientation in input_image untouched.
    int orientation = read_exif_orientation_tag(input_image->exif.data(), size);
    if (orientation >= 1 && orientation <= 8) {
      input_image->orientation = static_cast<orvi_orientation>(orientation);
    }
    // The orientation is carried by the image from here on.
    modify_exif_orientation_tag_if_it_exists(input_image->exif.data(), size, 1);
  }
  if (s->xmp) input_image->xmp.assign(s->xmp, s->xmp + s->xmp_size);

  input_image->image = make_shared_image(s->image);
  // The shared image owns it now; clearing the pointer keeps free_state from releasing it.
  s->image = nullptr;
  free_state(s);
  free(s);
  return kSuccess;
}
