// Writes the seeds of layered AV1 items and predicted images of the file
// corpus: a two-layer AV1 item of libaom's scalable encoding with lsel 0, a
// grid of two such tiles, and an HEVC image predicted from an intra picture
// (an x265 stream of two pictures). Built with the independent test
// builders:
//   g++ -std=c++20 -I../../tests make_layered_seeds.cc ../../tests/support/layered_av1.cc
//       ../../tests/support/codec_file_builder.cc ../../tests/support/heif_builder.cc -laom
//   x265 --input two.yuv --input-res 64x48 --input-csp i420 --fps 1 --frames 2 --bframes 0
//       --keyint 100 --min-keyint 100 --no-scenecut --ctu 16 --preset fast -o pred.hevc
//                                        (two.yuv: two different 64x48 4:2:0 pictures)
//   ./a.out pred.hevc file
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "support/codec_file_builder.h"
#include "support/layered_av1.h"

namespace cf = codec_files;

namespace {

void save(const std::string& dir, const std::string& name, const cf::Bytes& bytes) {
  std::ofstream out(dir + "/" + name, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s pred.hevc dir\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  const cf::Bytes hevc(std::istreambuf_iterator<char>(in), {});
  const std::string dir = argv[2];

  const layered_av1::TemporalUnit unit = layered_av1::encode({64, 48, 1});
  save(dir, "av1_layered_lsel.avif", cf::avif_layered(unit.layers, {-1, 0}));
  save(dir, "av1_layered_grid.avif",
       cf::avif_layered_grid({unit.layers, unit.layers}, 1, 2, 128, 48, {-1, 0}));
  save(dir, "hevc_predicted.heic", cf::heic_predicted_from_annexb(hevc));
  return 0;
}
