// Writes the codec configuration seeds of the file and public_api corpora:
// small HEIC and AVIF files of real streams (made by the x265 and aomenc
// commands), and hostile hvcC and av1C boxes beside them. Built with the
// independent test builders:
//   g++ -std=c++20 -I../../tests make_codec_config_seeds.cc
//       ../../tests/support/codec_file_builder.cc ../../tests/support/heif_builder.cc
//   x265 --input y.yuv --input-res 16x16 --input-csp i400 --fps 1 --frames 1 --ctu 16
//       --no-info -o small.hevc          (y.yuv: a 16x16 grey picture, 256 bytes)
//   aomenc --i420 -w 16 -h 16 --fps=1/1 --limit=1 --passes=1 --ivf -o small.ivf yuv.yuv
//                                        (yuv.yuv: the same with 4:2:0 chroma, 384 bytes)
//   ./a.out small.hevc small.ivf file public_api
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/codec_file_builder.h"

namespace cf = codec_files;
namespace hb = heif_builder;

namespace {

cf::Bytes read(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return cf::Bytes(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> g_dirs;

void save(const std::string& name, const cf::Bytes& bytes) {
  for (const std::string& dir : g_dirs) {
    std::ofstream out(dir + "/" + name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
  }
}

cf::Bytes cut(const cf::Bytes& b, size_t n) { return cf::Bytes(b.begin(), b.begin() + n); }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s STREAM.hevc STREAM.ivf DIR...\n", argv[0]);
    return 2;
  }
  for (int i = 3; i < argc; i++) g_dirs.push_back(argv[i]);

  // HEVC: a valid file, then its hvcC spoilt.
  const cf::Bytes annexb = read(argv[1]);
  std::vector<cf::Bytes> headers;
  cf::Bytes data;
  cf::HevcSps sps;
  for (const cf::Bytes& nal : cf::split_annexb(annexb)) {
    const int t = cf::hevc_nal_type(nal);
    if (t >= 32 && t <= 34) {
      if (t == 33) cf::parse_hevc_sps(nal, &sps);
      headers.push_back(nal);
    } else {
      hb::put32(data, static_cast<uint32_t>(nal.size()));
      hb::append(data, nal);
    }
  }
  const cf::Bytes hvcC = cf::hvcC(sps, headers, 4);
  const uint32_t w = sps.width, h = sps.height;
  save("hevc_valid.heic", cf::heic_from_annexb(annexb));
  save("hvcC_one_byte.heic", cf::heic_with_raw_hvcC({0x01}, data, w, h));
  save("hvcC_header_only.heic", cf::heic_with_raw_hvcC(cut(hvcC, 23), data, w, h));
  // Cut in the middle of the second array's NAL unit.
  save("hvcC_truncated_array.heic", cf::heic_with_raw_hvcC(cut(hvcC, hvcC.size() - 5), data, w, h));
  {
    cf::Bytes b = cut(hvcC, 22);
    hb::put8(b, 200);  // numOfArrays far past the box
    hb::append(b, cf::Bytes(hvcC.begin() + 23, hvcC.end()));
    save("hvcC_array_count_past_box.heic", cf::heic_with_raw_hvcC(b, data, w, h));
  }
  {
    cf::Bytes b = hvcC;
    b[24] = 0xff;  // numNalus of the first array: 65535
    b[25] = 0xff;
    save("hvcC_nal_count_past_box.heic", cf::heic_with_raw_hvcC(b, data, w, h));
  }
  {
    cf::Bytes b = hvcC;
    b[26] = 0xff;  // nalUnitLength of the first NAL unit past the box
    save("hvcC_nal_length_past_box.heic", cf::heic_with_raw_hvcC(b, data, w, h));
  }
  {
    cf::Bytes b = hvcC;
    b[21] = static_cast<uint8_t>((b[21] & 0xfc) | 2);  // lengthSizeMinusOne 2: no such size
    save("hvcC_length_size_3.heic", cf::heic_with_raw_hvcC(b, data, w, h));
  }
  {
    cf::Bytes b = hvcC;
    b[21] = static_cast<uint8_t>(b[21] & 0xfc);  // 1-byte lengths over 4-byte-prefixed data
    save("hvcC_length_size_mismatch.heic", cf::heic_with_raw_hvcC(b, data, w, h));
  }
  {
    cf::Bytes b = cut(hvcC, 22);
    hb::put8(b, 0);  // no parameter sets at all
    save("hvcC_no_arrays.heic", cf::heic_with_raw_hvcC(b, data, w, h));
  }
  {
    cf::Bytes b = hvcC;
    b[16] = 0xfc | 3;  // announces 4:4:4 for a monochrome stream
    b[17] = 0xf8 | 4;  // and 12-bit luma
    save("hvcC_wrong_format.heic", cf::heic_with_raw_hvcC(b, data, w, h));
  }
  // A huge ispe with a small stream: the size check comes first.
  save("hevc_huge_ispe.heic", cf::heic_with_raw_hvcC(hvcC, data, 1u << 30, 1u << 30));
  // The other way round: the SPS says 16384 x 16384 for the stream's small
  // ispe; the SPS is held against ispe before the codec runs.
  {
    cf::Bytes edited;
    for (const cf::Bytes& nal : cf::split_annexb(annexb)) {
      const cf::Bytes unit =
          cf::hevc_nal_type(nal) == 33 ? cf::hevc_sps_with_size(nal, 16384, 16384) : nal;
      hb::append(edited, {0, 0, 0, 1});
      hb::append(edited, unit);
    }
    cf::HeicOptions options;
    options.ispe_width = w;
    options.ispe_height = h;
    save("hevc_sps_larger_than_ispe.heic", cf::heic_from_annexb(edited, options));
  }

  // AV1: a valid file, then its av1C spoilt.
  cf::Bytes frame;
  std::vector<cf::Obu> obus;
  if (!cf::ivf_first_frame(read(argv[2]), &frame) || !cf::split_obus(frame, &obus)) {
    std::fprintf(stderr, "cannot read %s\n", argv[2]);
    return 1;
  }
  cf::Bytes seq, av1_data;
  cf::Av1SequenceHeader sh;
  for (const cf::Obu& obu : obus) {
    if (obu.type == 2) continue;
    if (obu.type == 1) {
      seq = obu.bytes;
      cf::parse_av1_sequence_header(
          cf::Bytes(obu.bytes.begin() + static_cast<long>(obu.payload_offset), obu.bytes.end()),
          &sh);
    }
    hb::append(av1_data, obu.bytes);
  }
  const cf::Bytes av1C = cf::av1C(sh, seq);
  save("av1_valid.avif", cf::avif_from_ivf(read(argv[2])));
  {
    cf::Bytes b = av1C;
    b[0] = 0x01;  // marker bit clear
    save("av1C_bad_marker.avif", cf::avif_with_raw_av1C(b, av1_data, sh.max_width, sh.max_height));
  }
  {
    cf::Bytes b = av1C;
    b[0] = 0x82;  // version 2
    save("av1C_bad_version.avif", cf::avif_with_raw_av1C(b, av1_data, sh.max_width, sh.max_height));
  }
  save("av1C_two_bytes.avif",
       cf::avif_with_raw_av1C(cut(av1C, 2), av1_data, sh.max_width, sh.max_height));
  {
    cf::Bytes b = cut(av1C, 4);
    hb::append(b, cut(seq, seq.size() - 2));  // configOBUs: an OBU cut short
    save("av1C_cut_config_obu.avif",
         cf::avif_with_raw_av1C(b, av1_data, sh.max_width, sh.max_height));
  }
  {
    cf::Bytes b = av1C;
    b[2] = static_cast<uint8_t>(b[2] | 0x70);  // high_bitdepth, twelve_bit, monochrome
    save("av1C_wrong_format.avif",
         cf::avif_with_raw_av1C(b, av1_data, sh.max_width, sh.max_height));
  }
  return 0;
}
