/*
 * Turns a decoded image and its metadata into a JPEG file through libjpeg. Encode fills one
 * JpegWriteState in a fixed order: take_image first, since the EXIF patch needs its width and
 * height, then the marker payloads, the row buffer and the open file. write_jpeg works from that
 * state alone, with fill_row building one row at a time. The state holds bare pointers into the
 * image and into vectors owned by Encode, so both must outlive write_jpeg. Cleanup stays in
 * Encode, because a libjpeg error leaves write_jpeg by a long jump.
 */
#include "encoder_jpeg.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include "encoder_util.h"
#include "exif.h"
#include "jpeg_common.h"

namespace {

// Payload of one marker segment.
constexpr size_t kMaxMarkerData = 65533;

// Selects how fill_row reads the pixels and which colour space write_jpeg declares. The two
// switches must agree on the samples per pixel: 1 for mono, 3 for the others.
enum class Source {
  mono,
  rgb,  // interleaved 8-bit RGB or RGBA
  ycbcr
};

// Plain data only: it lives across libjpeg's long jump.
struct JpegWriteState {
  FILE* file;
  jpeg_compress_struct cinfo;
  JpegErrorManager jerr;
  // Set once jpeg_create_compress has returned, so that Encode destroys cinfo only if it was set
  // up.
  bool created;
  int quality;

  Source source;
  int width, height;
  Plane8 planes[3];  // Y, Cb, Cr (mono: Y only)
  // Chroma subsampling factors, 1 or 2; filled in for ycbcr only.
  int h_sub, v_sub;
  InterleavedLayout rgb;
  JSAMPLE* row;  // one input row of width * components samples

  // Complete marker payloads, signatures included; null when absent.
  const uint8_t* exif_marker;
  size_t exif_marker_size;
  const uint8_t* xmp_marker;
  size_t xmp_marker_size;
  const uint8_t* icc;
  size_t icc_size;
};

void fill_row(JpegWriteState* s, int y) {
  JSAMPLE* out = s->row;
  switch (s->source) {
    case Source::mono:
      memcpy(out, s->planes[0].data + y * s->planes[0].stride, static_cast<size_t>(s->width));
      break;
    case Source::rgb: {
      const uint8_t* src = s->rgb.plane + y * s->rgb.stride;
      const int n = s->rgb.components;
      for (int x = 0; x < s->width; x++) {
        // A fourth sample, the alpha, is skipped: with n = 4, pixel 2 is read from bytes 8 to 10
        // and written to bytes 6 to 8.
        for (int c = 0; c < 3; c++) out[3 * x + c] = src[n * x + c];
      }
      break;
    }
    case Source::ycbcr: {
      const uint8_t* luma = s->planes[0].data + y * s->planes[0].stride;
      // With v_sub = 2, rows 0 and 1 both use chroma row 0. The last row stays inside the plane
      // because take_image demands the rounded-up chroma height.
      const int cy = y / s->v_sub;
      const uint8_t* cb = s->planes[1].data + cy * s->planes[1].stride;
      const uint8_t* cr = s->planes[2].data + cy * s->planes[2].stride;
      // Chroma repeated over its group: libjpeg's box downsampling gives
      // each stored chroma sample back.
      for (int x = 0; x < s->width; x++) {
        out[3 * x] = luma[x];
        out[3 * x + 1] = cb[x / s->h_sub];
        out[3 * x + 2] = cr[x / s->h_sub];
      }
      break;
    }
  }
}

// No object with a destructor may live in this function: libjpeg's errors
// jump back into it.
bool write_jpeg(JpegWriteState* s) {
  s->cinfo.err = jpeg_std_error(&s->jerr.pub);
  s->jerr.pub.error_exit = jpeg_error_exit;
  // Armed before jpeg_create_compress, which can itself raise an error. The state lies on the
  // heap, so what was stored in it before a jump is still valid for the cleanup in Encode.
  if (setjmp(s->jerr.jump)) return false;

  jpeg_create_compress(&s->cinfo);
  s->created = true;
  jpeg_stdio_dest(&s->cinfo, s->file);

  jpeg_compress_struct& c = s->cinfo;
  c.image_width = static_cast<JDIMENSION>(s->width);
  c.image_height = static_cast<JDIMENSION>(s->height);
  switch (s->source) {
    case Source::mono:
      c.input_components = 1;
      c.in_color_space = JCS_GRAYSCALE;
      break;
    case Source::rgb:
      c.input_components = 3;
      c.in_color_space = JCS_RGB;
      break;
    case Source::ycbcr:
      c.input_components = 3;
      c.in_color_space = JCS_YCbCr;
      break;
  }
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, s->quality, TRUE);
  // Must follow jpeg_set_defaults, which sets the sampling factors itself. Luma 2x2 against chroma
  // 1x1 gives 4:2:0, and 2x1 gives 4:2:2, so the file keeps the chroma grid of the image.
  if (s->source == Source::ycbcr) {
    c.comp_info[0].h_samp_factor = s->h_sub;
    c.comp_info[0].v_samp_factor = s->v_sub;
    for (int i = 1; i < 3; i++) c.comp_info[i].h_samp_factor = c.comp_info[i].v_samp_factor = 1;
  }

  jpeg_start_compress(&c, TRUE);
  // libjpeg takes extra markers only between jpeg_start_compress and the first scanline. EXIF and
  // XMP share the APP1 marker; readers tell them apart by the signature.
  if (s->exif_marker) {
    jpeg_write_marker(&c, JPEG_APP0 + 1, s->exif_marker,
                      static_cast<unsigned int>(s->exif_marker_size));
  }
  if (s->xmp_marker) {
    jpeg_write_marker(&c, JPEG_APP0 + 1, s->xmp_marker,
                      static_cast<unsigned int>(s->xmp_marker_size));
  }
  if (s->icc) jpeg_write_icc_profile(&c, s->icc, static_cast<unsigned int>(s->icc_size));

  JSAMPROW rows[1] = {s->row};
  for (int y = 0; y < s->height; y++) {
    fill_row(s, y);
    jpeg_write_scanlines(&c, rows, 1);
  }
  jpeg_finish_compress(&c);
  return true;
}

// Reads the image's planes into the state; false with a message when the
// image has no form this writer takes.
bool take_image(const orvi_image* image, JpegWriteState* s) {
  if (image == nullptr) return false;
  const orvi_colorspace cs = orvi_image_get_colorspace(image);
  const orvi_chroma chroma = orvi_image_get_chroma_format(image);

  if (cs == orvi_colorspace_RGB &&
      (chroma == orvi_chroma_interleaved_RGB || chroma == orvi_chroma_interleaved_RGBA)) {
    if (!get_interleaved_layout(image, &s->rgb)) return false;
    s->source = Source::rgb;
    s->width = static_cast<int>(s->rgb.width);
    s->height = static_cast<int>(s->rgb.height);
    return true;
  }

  // From here on a Y plane is required, for monochrome as well as YCbCr, and its size becomes the
  // size of the file.
  if (!get_plane8(image, orvi_channel_Y, &s->planes[0])) return false;
  s->width = s->planes[0].width;
  s->height = s->planes[0].height;

  if (chroma == orvi_chroma_monochrome) {
    s->source = Source::mono;
    return true;
  }
  if (cs != orvi_colorspace_YCbCr) return false;
  switch (chroma) {
    case orvi_chroma_420:
      s->h_sub = 2, s->v_sub = 2;
      break;
    case orvi_chroma_422:
      s->h_sub = 2, s->v_sub = 1;
      break;
    case orvi_chroma_444:
      s->h_sub = 1, s->v_sub = 1;
      break;
    default:
      return false;
  }
  // Rounded up so that an odd edge has chroma: width 5 with h_sub = 2 needs 3 samples, as x = 4
  // reads index 2. Smaller planes are refused, since fill_row would read past them.
  const int cw = (s->width + s->h_sub - 1) / s->h_sub;
  const int ch = (s->height + s->v_sub - 1) / s->v_sub;
  for (int i = 1; i < 3; i++) {
    orvi_channel channel = i == 1 ? orvi_channel_Cb : orvi_channel_Cr;
    if (!get_plane8(image, channel, &s->planes[i])) return false;
    if (s->planes[i].width < cw || s->planes[i].height < ch) return false;
  }
  s->source = Source::ycbcr;
  return true;
}

// Joins signature and payload into one segment. An empty result means either no payload or one
// that is too long; Encode tells the two apart by the size of its source. With a 10-byte
// signature, up to 65523 payload bytes fit.
std::vector<uint8_t> marker(const void* signature, size_t signature_size, const uint8_t* payload,
                            size_t payload_size) {
  std::vector<uint8_t> m;
  if (payload_size == 0 || signature_size + payload_size > kMaxMarkerData) return m;
  const auto* sig = static_cast<const uint8_t*>(signature);
  m.assign(sig, sig + signature_size);
  m.insert(m.end(), payload, payload + payload_size);
  return m;
}

}  // namespace

// Out-of-range values are clamped: 150 becomes 100 and -5 becomes 0.
JpegEncoder::JpegEncoder(int quality)
    : m_quality(quality < 0     ? 0
                : quality > 100 ? 100
                                : quality) {}

orvi_colorspace JpegEncoder::colorspace(bool) const { return orvi_colorspace_YCbCr; }

orvi_chroma JpegEncoder::chroma(bool, int) const { return orvi_chroma_420; }

void JpegEncoder::UpdateDecodingOptions(const orvi_image_handle*,
                                        orvi_decoding_options* options) const {
  options->writer_hint = 1;
}

bool JpegEncoder::Encode(const orvi_image_handle* handle, const orvi_image* image,
                         const std::string& filename) {
  return Encode(image, filename, collect_metadata(handle));
}

bool JpegEncoder::Encode(const orvi_image* image, const std::string& filename,
                         const ImageMetadata& meta) {
  // Zeroed memory gives null marker pointers and created = false, which write_jpeg and the cleanup
  // below rely on.
  auto* s = static_cast<JpegWriteState*>(calloc(1, sizeof(JpegWriteState)));
  if (!s) return false;
  s->quality = m_quality;
  if (!take_image(image, s)) {
    fprintf(stderr, "The JPEG writer needs an 8-bit YCbCr, monochrome or RGB image\n");
    free(s);
    return false;
  }

  // The pixels are stored as decoded: orientation normal, the written size.
  std::vector<uint8_t> exif = meta.exif;
  // The patch functions take a 32-bit size. A larger block skips them and is then turned down by
  // marker().
  if (!exif.empty() && exif.size() <= UINT32_MAX) {
    auto size = static_cast<uint32_t>(exif.size());
    modify_exif_orientation_tag_if_it_exists(exif.data(), size, 1);
    overwrite_exif_image_size_if_it_exists(exif.data(), size, static_cast<uint32_t>(s->width),
                                           static_cast<uint32_t>(s->height));
  }
  std::vector<uint8_t> exif_marker =
      marker(kJpegExifSignature, sizeof(kJpegExifSignature), exif.data(), exif.size());
  // The XMP without its trailing NULs, taken from the block itself.
  size_t xmp_size = meta.xmp.size();
  while (xmp_size > 0 && meta.xmp[xmp_size - 1] == 0) xmp_size--;
  std::vector<uint8_t> xmp_marker =
      marker(kJpegXmpSignature, sizeof(kJpegXmpSignature), meta.xmp.data(), xmp_size);
  if (!exif.empty() && exif_marker.empty()) {
    fprintf(stderr, "EXIF data is too large for a JPEG marker and is not written\n");
  }
  if (xmp_size != 0 && xmp_marker.empty()) {
    fprintf(stderr, "XMP data is too large for a JPEG marker and is not written\n");
  }

  std::vector<uint8_t> icc = meta.icc;
  if (icc.empty() && image != nullptr) {
    if (size_t n = orvi_image_get_raw_color_profile_size(image); n > 0) {
      icc.resize(n);
      // A profile that cannot be read is dropped, and the file is written without one.
      if (orvi_image_get_raw_color_profile(image, icc.data()).code != orvi_error_Ok) icc.clear();
    }
  }

  // Three samples a pixel are enough for every source; mono uses a third of them. The buffer is
  // owned here, not in write_jpeg, where a long jump would bypass its destructor.
  std::vector<JSAMPLE> row(static_cast<size_t>(s->width) * 3);
  s->row = row.data();
  if (!exif_marker.empty()) {
    s->exif_marker = exif_marker.data();
    s->exif_marker_size = exif_marker.size();
  }
  if (!xmp_marker.empty()) {
    s->xmp_marker = xmp_marker.data();
    s->xmp_marker_size = xmp_marker.size();
  }
  // The profile is split over at most 255 markers of 65519 bytes.
  if (!icc.empty() && icc.size() <= size_t{255} * 65519) {
    s->icc = icc.data();
    s->icc_size = icc.size();
  }

  // Opened only after the image has been accepted, so a refused image does not truncate an
  // existing file.
  s->file = fopen(filename.c_str(), "wb");
  if (!s->file) {
    fprintf(stderr, "Can't open %s: %s\n", filename.c_str(), strerror(errno));
    free(s);
    return false;
  }

  bool ok = write_jpeg(s);
  if (s->created) jpeg_destroy_compress(&s->cinfo);
  // Buffered data may reach the file only at this point, so a failed close fails the whole encode.
  if (fclose(s->file) != 0) ok = false;
  free(s);
  if (!ok) fprintf(stderr, "Error while encoding image\n");
  return ok;
}
