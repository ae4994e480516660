// The parts of orvi-view that need no window: the pacing arithmetic, the
// copy of a frame into a YV12 texture, the metadata sample output and the
// check of a decoded frame.
#ifndef ORVI_EXAMPLES_ORVI_VIEW_PLAYBACK_H
#define ORVI_EXAMPLES_ORVI_VIEW_PLAYBACK_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "liborvi/orvi.h"

namespace orvi_view {

// --- pacing ---

// The factor of --speedup as atof reads it; none for a factor that is not a
// finite positive number (0, negative, NaN, infinite, or no number at all).
std::optional<double> parse_speedup(const char* text);

// `duration` ticks of `timescale` ticks a second in whole milliseconds
// (rounded down, without overflow); none for a timescale of 0.
std::optional<uint64_t> duration_in_ms(uint32_t duration, uint32_t timescale);

// `ms` divided by `speedup` (a finite positive number), the fraction
// dropped; a result past the 64-bit range gives the largest count.
uint64_t scaled_ms(uint64_t ms, double speedup);

// The frame clock of the playback: when each frame is due, in milliseconds
// after the first frame was decoded.
class FramePacer {
 public:
  explicit FramePacer(double speedup) : m_speedup(speedup) {}

  // How long to wait, `elapsed` milliseconds after the start, until the
  // frame is due.
  uint64_t wait_for_frame(uint64_t elapsed) const {
    return elapsed < m_next_frame_pts ? m_next_frame_pts - elapsed : 0;
  }

  // The frame just shown lasts `frame_ms`: the next one is due that much
  // later, divided by the speed-up.
  void advance(uint64_t frame_ms);

  uint64_t next_frame_pts() const { return m_next_frame_pts; }

 private:
  double m_speedup;
  uint64_t m_next_frame_pts = 0;
};

// Whether a metadata sample due at `display_time` milliseconds (at normal
// speed) is to be shown `elapsed` milliseconds after the start.
bool metadata_sample_due(uint64_t elapsed, uint64_t display_time, double speedup);

// --- the texture ---

enum class Chroma { Monochrome = 400, C420 = 420, C422 = 422, C444 = 444 };

// One source plane: its bytes, the distance of its rows in bytes and its
// size in samples (one byte each). A null plane is treated as missing.
struct Plane {
  const uint8_t* data = nullptr;
  size_t stride = 0;
  int width = 0;
  int height = 0;
};

struct Frame {
  Plane y, cb, cr;
};

// Fills a locked YV12 texture of width x height (both even): a Y plane of
// `height` rows of `pitch` bytes, then the Cr plane and then the Cb plane,
// each of height / 2 rows of pitch / 2 bytes. Each plane of the frame gives
// as many rows and columns as both it and the texture have; the rest of
// the texture is filled with black. Chroma tells how the frame's chroma
// planes are laid out: 4:2:0 planes are copied, 4:2:2 planes give every
// other row, 4:4:4 planes the mean of each 2 x 2 block, and monochrome has
// none.
void fill_yv12(uint8_t* pixels, int pitch, int width, int height, Chroma chroma,
               const Frame& frame);

// The planes of a decoded frame, when it is YCbCr 4:2:0 with a Y, a Cb and
// a Cr plane of 8-bit samples; none otherwise.
std::optional<Frame> frame_planes_420(const orvi_image* image);

// --- metadata samples ---

// A hex dump, 16 bytes a line: the offset (at least 4 hex digits), " : ",
// then each byte as two hex digits, a blank between bytes and two after the
// eighth of a line. Every line ends with a newline; an empty block gives a
// single newline.
void output_hex(std::ostream& out, const uint8_t* data, size_t size);

// The bytes of a sample up to its first zero byte, at most `size` of them.
std::string sample_text(const uint8_t* data, size_t size);

}  // namespace orvi_view

#endif
