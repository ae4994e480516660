// Layered AV1 still images made with libaom's scalable-encoding interface:
// a key frame as spatial layer 0 and a frame of spatial layer 1 predicted
// from it, in one temporal unit. The sequence header gives two operating
// points: 0 with both layers, 1 with layer 0 alone.
#ifndef ORVI_TESTS_SUPPORT_LAYERED_AV1_H
#define ORVI_TESTS_SUPPORT_LAYERED_AV1_H

#include <cstdint>
#include <vector>

namespace layered_av1 {

using Bytes = std::vector<uint8_t>;

struct Picture {
  int width = 64;
  int height = 48;
  uint32_t seed = 1;  // of the test pattern
};

struct TemporalUnit {
  // Low-overhead OBUs (section 5), the temporal delimiter first: the stream
  // that the dav1d command reads with --demuxer section5.
  Bytes stream;
  // The OBU bytes of each spatial layer, temporal delimiters dropped; the
  // sequence header is in layer 0's.
  std::vector<Bytes> layers;
};

// 4:2:0, 8 bits. Layer 0 is coded coarsely, layer 1 finely, so that their
// pictures differ. Throws std::runtime_error when libaom fails.
TemporalUnit encode(const Picture& picture);

}  // namespace layered_av1

#endif
