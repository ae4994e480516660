/*
 * Encodes a two-layer AV1 unit and a two-picture HEVC stream, wraps them into HEIF items with
 * different layer and reference properties, and stores the planes that dav1d and ffmpeg decode
 * from the same streams. The commands exchange data through files in the target folder, so each
 * stream is written before its decoder runs and each decoder's output is read after it. A command
 * or write that fails ends the test at once.
 */
#include "layered_inputs.h"

#include <catch2/catch_test_macros.hpp>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "support/codec_file_builder.h"
#include "support/layered_av1.h"

namespace layered_inputs {

namespace fs = std::filesystem;
using heif_builder::Bytes;

namespace {

// A luma plane and two quarter-size chroma planes: 64 * 48 = 3072 bytes, plus 2 * 768, makes 4608.
constexpr size_t kFrame = static_cast<size_t>(kWidth) * kHeight * 3 / 2;

void write(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  REQUIRE(out.good());
}

Bytes read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void run(const std::string& command) {
  INFO(command);
  REQUIRE(std::system(command.c_str()) == 0);
}

// Frame `index` of a raw file of 4:2:0 frames (-1: the last).
Bytes frame_of(const Bytes& frames, int index) {
  REQUIRE(frames.size() % kFrame == 0);
  // An absent or empty file reads as no bytes and passes the remainder check above, as 0 % 4608 is
  // 0; this check stops it before the subtraction below could wrap around.
  REQUIRE(frames.size() >= kFrame);
  const size_t start = index < 0 ? frames.size() - kFrame : kFrame * static_cast<size_t>(index);
  REQUIRE(start + kFrame <= frames.size());
  return Bytes(frames.begin() + static_cast<long>(start),
               frames.begin() + static_cast<long>(start + kFrame));
}

// Two different 4:2:0 pictures, for x265: an intra picture and one
// predicted from it.
Bytes two_pictures() {
  Bytes raw;
  for (int n = 0; n < 2; n++) {
    for (int plane = 0; plane < 3; plane++) {
      const int w = plane ? kWidth / 2 : kWidth, h = plane ? kHeight / 2 : kHeight;
      for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
          // The second picture adds x + 20, so the change grows from left to right and is no plain
          // shift of brightness; values above 255 wrap.
          raw.push_back(static_cast<uint8_t>((x * 3 + y * 2 + n * (x + 20) + plane * 50) & 0xff));
        }
      }
    }
  }
  return raw;
}

}  // namespace

void write_all(const fs::path& dir) {
  const layered_av1::TemporalUnit unit = layered_av1::encode({kWidth, kHeight, 1});
  struct Named {
    const char* file;
    codec_files::LayerProperties properties;
  };
  // The first number is a1op and the second lsel; -1 stands for the property that the file's name
  // does not mention.
  for (const Named& n : {Named{"layered-a1op-0.bin", {0, -1}}, Named{"layered-a1op-1.bin", {1, -1}},
                         Named{"layered-lsel-0.bin", {-1, 0}}, Named{"layered-lsel-1.bin", {-1, 1}},
                         Named{"layered-lsel-any.bin", {-1, 0xFFFF}}}) {
    write(dir / n.file, codec_files::avif_layered(unit.layers, n.properties));
  }
  write(dir / "layered-grid.bin", codec_files::avif_layered_grid({unit.layers, unit.layers}, 1, 2,
                                                                 2 * kWidth, kHeight, {-1, 0}));
  write(dir / "layered.obu", unit.stream);
  run("dav1d -q --demuxer section5 --alllayers 1 -i " + (dir / "layered.obu").string() + " -o " +
      (dir / "layers.yuv").string());
  const Bytes layers = read(dir / "layers.yuv");
  write(dir / "layer-0.yuv", frame_of(layers, 0));
  write(dir / "layer-1.yuv", frame_of(layers, 1));

  write(dir / "pred-in.yuv", two_pictures());
  const fs::path hevc = dir / "pred.hevc";
  // Without B-frames, scene cuts or a second key frame within 100 pictures, the second picture is
  // coded as predicted from the first.
  run("x265 --input " + (dir / "pred-in.yuv").string() + " --input-res " + std::to_string(kWidth) +
      "x" + std::to_string(kHeight) +
      " --input-csp i420 --fps 1 --frames 2 --bframes 0 --keyint 100 --min-keyint 100"
      " --no-scenecut --ctu 16 --preset fast --log-level error --no-progress -o " +
      hevc.string());
  const Bytes annexb = read(hevc);
  write(dir / "pred.bin", codec_files::heic_predicted_from_annexb(annexb));
  write(dir / "pred-unknown.bin", codec_files::heic_predicted_from_annexb(annexb, {"xyzw", {}}));
  run("ffmpeg -nostdin -v error -y -f hevc -i " + hevc.string() + " -f rawvideo -pix_fmt yuv420p " +
      (dir / "pred-all.yuv").string());
  // ffmpeg writes both pictures; the last one is the predicted picture that the file's primary
  // item shows.
  write(dir / "pred.yuv", frame_of(read(dir / "pred-all.yuv"), -1));
}

}  // namespace layered_inputs
