/*
 * Writes one 8-bit YCbCr 4:2:0 image as a single-frame YUV4MPEG2 file. Encode first validates the
 * planes, then sends a text header through stdio, and write_rows sends the samples past stdio on
 * the same descriptor, in the order Y, Cb, Cr. The colorspace and chroma answers name the one form
 * Encode accepts.
 */
#include "encoder_y4m.h"

#include <limits.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "encoder_util.h"

namespace {

// Writes the rows of the planes straight from the images, IOV_MAX rows a
// call: a frame of 12 megapixels takes 6 system calls instead of one a row.
bool write_rows(int fd, const Plane8 (&planes)[3]) {
  iovec rows[IOV_MAX];
  int count = 0;
  // Writes the gathered rows, on after a partial write.
  auto flush = [&]() {
    int first = 0;
    while (first < count) {
      const ssize_t n = writev(fd, rows + first, count - first);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      size_t left = static_cast<size_t>(n);
      while (first < count && left >= rows[first].iov_len) left -= rows[first++].iov_len;
      // With rows of 100 bytes and 250 bytes written, two rows are done and the third continues at
      // byte 50 with 50 left.
      if (left > 0) {
        rows[first].iov_base = static_cast<uint8_t*>(rows[first].iov_base) + left;
        rows[first].iov_len -= left;
      }
    }
    count = 0;
    return true;
  };
  for (const Plane8& p : planes) {
    for (int row = 0; row < p.height; row++) {
      if (count == IOV_MAX && !flush()) return false;
      // Only width bytes of a row go out, so stride padding stays out of the file. The cast is
      // needed because iov_base is not const; writev only reads through it.
      rows[count++] = {const_cast<uint8_t*>(p.data + static_cast<size_t>(row) * p.stride),
                       static_cast<size_t>(p.width)};
    }
  }
  return flush();
}

}  // namespace

orvi_colorspace Y4MEncoder::colorspace(bool) const { return orvi_colorspace_YCbCr; }

orvi_chroma Y4MEncoder::chroma(bool, int) const { return orvi_chroma_420; }

void Y4MEncoder::UpdateDecodingOptions(const orvi_image_handle*,
                                       orvi_decoding_options* options) const {
  options->writer_hint = 1;
}

bool Y4MEncoder::Encode(const orvi_image_handle*, const orvi_image* image,
                        const std::string& filename) {
  // Everything is checked before the file is created, so that a refused
  // image leaves no half-written stream.
  if (image == nullptr || orvi_image_get_colorspace(image) != orvi_colorspace_YCbCr ||
      orvi_image_get_chroma_format(image) != orvi_chroma_420) {
    fprintf(stderr, "The Y4M writer needs a YCbCr 4:2:0 image\n");
    return false;
  }
  Plane8 planes[3];
  const orvi_channel channels[3] = {orvi_channel_Y, orvi_channel_Cb, orvi_channel_Cr};
  for (int i = 0; i < 3; i++) {
    if (!get_plane8(image, channels[i], &planes[i])) {
      fprintf(stderr, "The Y4M writer needs 8-bit Y, Cb and Cr planes\n");
      return false;
    }
  }
  const Plane8& y = planes[0];
  // Odd sizes round up: a 5x3 luma plane needs 3x2 chroma planes.
  const int cw = (y.width + 1) / 2, ch = (y.height + 1) / 2;
  for (int i = 1; i < 3; i++) {
    if (planes[i].width != cw || planes[i].height != ch) {
      fprintf(stderr, "The Y4M writer needs chroma planes of half the luma size\n");
      return false;
    }
  }

  FILE* f = fopen(filename.c_str(), "wb");
  if (!f) {
    fprintf(stderr, "Can't open %s: %s\n", filename.c_str(), strerror(errno));
    return false;
  }

  // The header must leave stdio's buffer before write_rows uses the descriptor, or it would land
  // after the samples.
  bool ok = fprintf(f, "YUV4MPEG2 W%d H%d F30:1\nFRAME\n", y.width, y.height) > 0 &&
            fflush(f) == 0 && write_rows(fileno(f), planes);
  // The file is closed even after a failed write, and a failure to close counts too, since a write
  // error can surface that late.
  if (fclose(f) != 0) ok = false;
  if (!ok) fprintf(stderr, "Error while writing %s\n", filename.c_str());
  return ok;
}
