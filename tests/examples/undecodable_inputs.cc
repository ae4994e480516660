/*
 * Fills a folder with image files for the tool tables, some built directly and some around freshly
 * encoded x265 and aomenc streams. For the two plain pictures, ffmpeg and dav1d also write the
 * decoded planes as a reference, so both programs must be installed. A failed write or command
 * ends the test case through REQUIRE.
 */
#include "undecodable_inputs.h"

#include <catch2/catch_test_macros.hpp>
#include <cstdlib>
#include <fstream>
#include <string>

#include "support/codec_file_builder.h"
#include "support/codec_streams.h"
#include "support/undecodable_files.h"

namespace undecodable_inputs {

namespace fs = std::filesystem;
using heif_builder::Bytes;

namespace {

void run(const std::string& command) {
  INFO(command);
  REQUIRE(std::system(command.c_str()) == 0);
}

}  // namespace

void write_file(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // Catches a failed open as well, since writing to an unopened stream sets its error state.
  REQUIRE(out.good());
}

void write_all(const fs::path& dir) {
  const auto write = write_file;
  namespace uf = undecodable_files;
  write(dir / "derived-by-others.bin", uf::primary_as_input_of_other_items());
  write(dir / "essential.bin", uf::essential_property_of_unknown_type());
  write(dir / "lhv1-grid.bin", uf::grid_of_tiles_without_decoder());

  std::string path;
  const Bytes thumbnail =
      codec_streams::x265_stream(codec_streams::Picture(32, 16, "420", 8), &path);
  write(dir / "thumb-size.bin", uf::thumbnail_with_other_size(thumbnail, 32, 24));
  write(dir / "thumb-size-no-primary.bin", uf::thumbnail_with_other_size(thumbnail, 32, 24, false));

  const codec_streams::Picture picture(64, 48, "420", 8);
  const Bytes hevc = codec_streams::x265_stream(picture, &path);
  write(dir / "hevc.bin", codec_files::heic_from_annexb(hevc));
  // Must run before path is handed to aomenc_stream below. The output is 64 * 48 + 2 * 32 * 24 =
  // 4608 bytes.
  run("ffmpeg -v error -y -f hevc -i " + path + " -f rawvideo -pix_fmt yuv420p " +
      (dir / "hevc.yuv").string());

  const Bytes ivf = codec_files::ivf_of(codec_streams::aomenc_stream(picture, &path), 64, 48);
  // dav1d reads this file, and av1.bin wraps the same stream, so av1.yuv holds the planes for
  // both.
  write(dir / "av1.ivf", ivf);
  write(dir / "av1.bin", codec_files::avif_from_ivf(ivf));
  run("dav1d -q -i " + (dir / "av1.ivf").string() + " -o " + (dir / "av1.yuv").string());
}

}  // namespace undecodable_inputs
