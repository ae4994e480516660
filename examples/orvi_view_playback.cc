/*
 * Does the timing, pixel and metadata work of playback without touching a window. Frame durations
 * become milliseconds, are divided by the speed-up and added to the pacer's clock, which saturates
 * instead of wrapping. Metadata times pass through the same scaling, so both stay on one time
 * base. Decoded images are reduced to plain plane descriptions, which the texture code then clips,
 * subsamples or pads to the size of the target.
 */
#include "orvi_view_playback.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <ios>
#include <limits>

namespace orvi_view {

std::optional<double> parse_speedup(const char* text) {
  const double factor = std::atof(text);
  // atof gives 0 for text without a number, so "abc" is refused here, while "2x" is read as 2.
  if (!std::isfinite(factor) || !(factor > 0)) return std::nullopt;
  return factor;
}

std::optional<uint64_t> duration_in_ms(uint32_t duration, uint32_t timescale) {
  if (timescale == 0) return std::nullopt;
  // Widening before the multiplication keeps the product within 64 bits. For example, 1001 ticks
  // at 30000 a second give 1001000 / 30000, so 33 ms.
  return static_cast<uint64_t>(duration) * 1000 / timescale;
}

uint64_t scaled_ms(uint64_t ms, double speedup) {
  const double scaled = static_cast<double>(ms) / speedup;
  // 2^64 as a double; anything at or past it does not fit.
  constexpr double limit = 18446744073709551616.0;
  // Converting a double that is too large to an integer is undefined, so the limit is tested
  // first. The negated comparison also catches NaN.
  if (!(scaled < limit)) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(scaled);
}

void FramePacer::advance(uint64_t frame_ms) {
  const uint64_t step = scaled_ms(frame_ms, m_speedup);
  // The sum is tested against the remaining room because a wrapped clock would make later frames
  // due at once. At a speed-up of 2, a 33 ms frame moves the clock by 16.
  const uint64_t room = std::numeric_limits<uint64_t>::max() - m_next_frame_pts;
  m_next_frame_pts = step > room ? std::numeric_limits<uint64_t>::max() : m_next_frame_pts + step;
}

bool metadata_sample_due(uint64_t elapsed, uint64_t display_time, double speedup) {
  return elapsed >= scaled_ms(display_time, speedup);
}

namespace {

// Copies the part of `src` that lies inside a destination of width x height
// bytes at `dst` (rows `dst_pitch` apart) and fills the rest with `fill`.
void copy_plane(uint8_t* dst, size_t dst_pitch, int width, int height, const Plane& src,
                uint8_t fill) {
  // A missing plane gets a copy size of 0, so each row is filled completely. A negative source
  // size fails the tests in the loop and never reaches memcpy as a huge count.
  const int copy_w = src.data ? std::min(src.width, width) : 0;
  const int copy_h = src.data ? std::min(src.height, height) : 0;
  for (int y = 0; y < height; y++) {
    uint8_t* row = dst + static_cast<size_t>(y) * dst_pitch;
    int done = 0;
    if (y < copy_h && copy_w > 0) {
      std::memcpy(row, src.data + static_cast<size_t>(y) * src.stride, static_cast<size_t>(copy_w));
      done = copy_w;
    }
    // Only the visible width is written; bytes between width and dst_pitch keep what they held.
    if (done < width) std::memset(row + done, fill, static_cast<size_t>(width - done));
  }
}

// Every other row of a plane of full height (4:2:2 chroma).
void copy_even_rows(uint8_t* dst, size_t dst_pitch, int width, int height, const Plane& src,
                    uint8_t fill) {
  // Works on a copy of the description, not of the samples. Doubling the stride steps over odd
  // rows, and rounding up keeps the last even one: a height of 5 gives rows 0, 2 and 4.
  Plane even = src;
  even.stride = src.stride * 2;
  even.height = src.height > 0 ? (src.height + 1) / 2 : 0;
  copy_plane(dst, dst_pitch, width, height, even, fill);
}

// The mean of each 2 x 2 block of a full-size plane (4:4:4 chroma); blocks
// that the plane does not hold whole are filled.
void copy_block_means(uint8_t* dst, size_t dst_pitch, int width, int height, const Plane& src,
                      uint8_t fill) {
  for (int y = 0; y < height; y++) {
    uint8_t* row = dst + static_cast<size_t>(y) * dst_pitch;
    for (int x = 0; x < width; x++) {
      const int sx = 2 * x;
      const int sy = 2 * y;
      // With a source 5 samples wide, x = 2 needs columns 4 and 5, and column 5 does not exist, so
      // that sample is filled.
      if (src.data == nullptr || sx + 1 >= src.width || sy + 1 >= src.height) {
        row[x] = fill;
        continue;
      }
      const uint8_t* a = src.data + static_cast<size_t>(sy) * src.stride + sx;
      const uint8_t* b = a + src.stride;
      // The sum is an int of at most 1020, so it cannot overflow; the shift drops the fraction,
      // and 10, 11, 11, 11 give 10.
      row[x] = static_cast<uint8_t>((a[0] + a[1] + b[0] + b[1]) >> 2);
    }
  }
}

}  // namespace

void fill_yv12(uint8_t* pixels, int pitch, int width, int height, Chroma chroma,
               const Frame& frame) {
  if (pixels == nullptr || pitch < width || width < 2 || height < 2) return;
  const size_t y_pitch = static_cast<size_t>(pitch);
  const size_t c_pitch = y_pitch / 2;
  const int cw = width / 2;
  const int ch = height / 2;
  // With a pitch of 64 and a height of 48, Cr starts at byte 3072 and Cb at 3840, and the data
  // ends at 4608.
  uint8_t* v_plane = pixels + y_pitch * static_cast<size_t>(height);
  uint8_t* u_plane = v_plane + c_pitch * static_cast<size_t>(ch);

  // Padding is 0 for luma but 128 for chroma, the neutral value; 0 there would tint the padding.
  copy_plane(pixels, y_pitch, width, height, frame.y, 0);
  switch (chroma) {
    case Chroma::C420:
      copy_plane(v_plane, c_pitch, cw, ch, frame.cr, 128);
      copy_plane(u_plane, c_pitch, cw, ch, frame.cb, 128);
      break;
    case Chroma::C422:
      copy_even_rows(v_plane, c_pitch, cw, ch, frame.cr, 128);
      copy_even_rows(u_plane, c_pitch, cw, ch, frame.cb, 128);
      break;
    case Chroma::C444:
      copy_block_means(v_plane, c_pitch, cw, ch, frame.cr, 128);
      copy_block_means(u_plane, c_pitch, cw, ch, frame.cb, 128);
      break;
    case Chroma::Monochrome:
      // An empty Plane has null data, so copy_plane() writes 128 throughout and the picture stays
      // grey.
      copy_plane(v_plane, c_pitch, cw, ch, Plane{}, 128);
      copy_plane(u_plane, c_pitch, cw, ch, Plane{}, 128);
      break;
  }
}

std::optional<Frame> frame_planes_420(const orvi_image* image) {
  if (image == nullptr || orvi_image_get_colorspace(image) != orvi_colorspace_YCbCr ||
      orvi_image_get_chroma_format(image) != orvi_chroma_420) {
    return std::nullopt;
  }
  Frame frame;
  const struct {
    orvi_channel channel;
    Plane* plane;
  } planes[] = {
      {orvi_channel_Y, &frame.y}, {orvi_channel_Cb, &frame.cb}, {orvi_channel_Cr, &frame.cr}};
  // One unsuitable plane rejects the whole frame. The result borrows the sample pointers, so it
  // must not be used after the image's memory is gone.
  for (const auto& p : planes) {
    if (orvi_image_get_bits_per_pixel(image, p.channel) != 8) return std::nullopt;
    size_t stride = 0;
    const uint8_t* data = orvi_image_get_plane_readonly2(image, p.channel, &stride);
    const int w = orvi_image_get_width(image, p.channel);
    const int h = orvi_image_get_height(image, p.channel);
    if (data == nullptr || w <= 0 || h <= 0 || stride < static_cast<size_t>(w)) {
      return std::nullopt;
    }
    *p.plane = Plane{data, stride, w, h};
  }
  return frame;
}

void output_hex(std::ostream& out, const uint8_t* data, size_t size) {
  for (size_t i = 0; i < size; i++) {
    const size_t column = i % 16;
    if (column == 0) out << std::hex << std::setfill('0') << std::setw(4) << i << " : ";
    // Without the cast the byte would be printed as a character. The width lasts for one output
    // only and is set again each time.
    out << std::hex << std::setfill('0') << std::setw(2) << static_cast<unsigned>(data[i]);
    if (column == 15) {
      out << '\n';
    } else if (column == 7) {
      out << "  ";
    } else {
      out << ' ';
    }
  }
  // A full last line has already been ended at column 15, so 16 bytes get one newline. Size 0
  // needs its own test because 0 % 16 is 0 too.
  if (size % 16 != 0 || size == 0) out << '\n';
  // Base and fill character stick to the stream, so they are set to the usual defaults, not to
  // what the caller had before.
  out << std::dec << std::setfill(' ');
}

std::string sample_text(const uint8_t* data, size_t size) {
  if (data == nullptr) return {};
  // The data need not be terminated: without a zero byte all `size` bytes are taken.
  const void* zero = std::memchr(data, 0, size);
  const size_t length = zero ? static_cast<size_t>(static_cast<const uint8_t*>(zero) - data) : size;
  return std::string(reinterpret_cast<const char*>(data), length);
}

}  // namespace orvi_view
