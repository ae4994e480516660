/*
 * Fills a folder with HEIF files that stray from what the library itself writes, plus raw planes
 * that the dav1d command decodes for comparison. The container variants come first; the AV1 and
 * HEVC files are then wrapped around streams encoded on the spot. An AV1 encode hands back both
 * the bytes and the path of its stream, and dav1d reads that path, so each decode runs before a
 * later encode reuses the variable.
 */
#include "foreign_inputs.h"

#include <catch2/catch_test_macros.hpp>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/codec_file_builder.h"
#include "support/codec_streams.h"
#include "support/foreign_files.h"
#include "undecodable_inputs.h"

namespace foreign_inputs {

namespace fs = std::filesystem;
namespace ff = foreign_files;
using heif_builder::Bytes;

namespace {

void dav1d(const std::string& obu_path, const fs::path& yuv) {
  const std::string command = "dav1d -q --demuxer section5 -i " + obu_path + " -o " + yuv.string();
  INFO(command);
  // A decoder that is absent or fails gives a nonzero status, which ends the test here and not
  // later at a comparison with missing planes.
  REQUIRE(std::system(command.c_str()) == 0);
}

Bytes aomenc(int width, int height, const char* chroma, std::string* path) {
  return codec_streams::aomenc_stream(codec_streams::Picture(width, height, chroma, 8), path);
}

}  // namespace

void write_all(const fs::path& dir) {
  const auto write = undecodable_inputs::write_file;
  const Bytes plain = ff::iinf_of_version(0);
  write(dir / "iinf-v2.bin", ff::iinf_of_version(2));
  write(dir / "gain-map.bin", ff::gain_map_primary(true));
  write(dir / "gain-map-no-altr.bin", ff::gain_map_primary(false));
  write(dir / "tail-4.bin", ff::with_tail(plain, ff::short_tail()));
  write(dir / "tail-past-end.bin", ff::with_tail(plain, ff::tail_claiming_box_past_end()));
  // The mdat is the last box, so it loses the ten bytes: it still states its size of 296 while 286
  // bytes are left.
  write(dir / "mdat-cut.bin", Bytes(plain.begin(), plain.end() - 10));

  std::string path;
  const Bytes frame = aomenc(64, 48, "420", &path);
  write(dir / "seq-no-pitm.bin", ff::av1_sequence_without(frame, 64, 48, false, true));
  write(dir / "seq-no-iloc.bin", ff::av1_sequence_without(frame, 64, 48, true, false));
  dav1d(path, dir / "seq.yuv");

  const Bytes frame_422 = aomenc(64, 48, "422", &path);
  write(dir / "av1-422-as-444.bin", ff::av1_with_announced_subsampling(frame_422, 64, 48, 0, 0));
  dav1d(path, dir / "av1-422.yuv");

  std::string other_path;
  const Bytes other = aomenc(96, 80, "420", &other_path);
  write(dir / "av1-two-headers.bin", ff::av1_with_sequence_headers(frame, other, frame, 64, 48));
  write(dir / "av1-governing-mismatch.bin",
        ff::av1_with_sequence_headers(frame, other, ff::av1_obus_without_sequence_header(frame), 64,
                                      48));

  const ff::HevcUnits hevc =
      ff::hevc_units(codec_streams::x265_stream(codec_streams::Picture(64, 48, "420", 8), &path));
  write(dir / "hevc-two-sps.bin", ff::hevc_with_second_sps(hevc, 64, 48, false));
  write(dir / "hevc-governing-mismatch.bin", ff::hevc_with_second_sps(hevc, 64, 48, true));
}

}  // namespace foreign_inputs
