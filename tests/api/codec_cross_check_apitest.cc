// Independent cross-check of the HEVC and AV1 decode paths: the bitstream of
// a file that the library wrote is taken out with the tests' own box walker
// (not the library) and decoded by ffmpeg's own HEVC decoder and by the
// dav1d command; their samples must equal, sample for sample, what the
// library decodes from the file.
#include <algorithm>
#include <catch2/catch_test_macros.hpp>
#include <catch2/generators/catch_generators.hpp>
#include <string>
#include <vector>

#include "api/api_test_util.h"
#include "liborvi/orvi.h"
#include "plugin_harness.h"
#include "support/heif_walker.h"

using namespace api_test;
namespace ph = plugin_harness;
using Bytes = std::vector<uint8_t>;

namespace {

// Encodes a small YCbCr picture per generated case and sends the written bytes down two paths. On
// one, the library reads and decodes its own file; on the other, the primary item is turned into a
// plain elementary stream for a command-line decoder, whose raw output is loaded back. The two
// pictures are then compared plane by plane. init_library has to run before the encoder lookup,
// and its static makes orvi_init succeed only once per process although the test body runs again
// for each case.
void init_library() {
  static const bool done = [] {
    REQUIRE(orvi_init(nullptr).code == orvi_error_Ok);
    return true;
  }();
  (void)done;
}

// Annex B marks the start of each NAL unit with this prefix, where the file stores a length
// instead.
const Bytes kStartCode = {0, 0, 0, 1};

// hvcC arrays, then the item's NAL units, behind start codes.
Bytes hevc_annex_b(const Bytes& hvcC, const Bytes& data) {
  Bytes out;
  REQUIRE(hvcC.size() >= 23);
  // The low two bits of byte 21 hold the length field's size minus one, so 3 means four-byte
  // lengths. The arrays start after 23 fixed bytes, the last of which is their count.
  const int length_size = (hvcC[21] & 3) + 1;
  size_t pos = 23;
  for (int a = 0; a < hvcC[22]; a++) {
    REQUIRE(pos + 3 <= hvcC.size());
    // Each array opens with a type byte, skipped here, and a big-endian 16-bit count of NAL units.
    const int count = (hvcC[pos + 1] << 8) | hvcC[pos + 2];
    pos += 3;
    for (int i = 0; i < count; i++) {
      REQUIRE(pos + 2 <= hvcC.size());
      const size_t n = static_cast<size_t>((hvcC[pos] << 8) | hvcC[pos + 1]);
      pos += 2;
      REQUIRE(pos + n <= hvcC.size());
      out.insert(out.end(), kStartCode.begin(), kStartCode.end());
      out.insert(out.end(), hvcC.begin() + static_cast<long>(pos),
                 hvcC.begin() + static_cast<long>(pos + n));
      pos += n;
    }
  }
  // The loop header has no step because the body advances p past the length field and the unit.
  // Even a zero length moves it on, so the loop ends.
  for (size_t p = 0; p < data.size();) {
    REQUIRE(p + static_cast<size_t>(length_size) <= data.size());
    size_t n = 0;
    // Lengths are big-endian: the bytes 0, 0, 1, 44 give 1 * 256 + 44 = 300.
    for (int i = 0; i < length_size; i++) n = (n << 8) | data[p++];
    REQUIRE(p + n <= data.size());
    out.insert(out.end(), kStartCode.begin(), kStartCode.end());
    out.insert(out.end(), data.begin() + static_cast<long>(p),
               data.begin() + static_cast<long>(p + n));
    p += n;
  }
  return out;
}

struct Case {
  const char* what;
  orvi_compression_format format;
  orvi_chroma chroma;
  int depth;
};

}  // namespace

TEST_CASE("HEVC and AV1 samples equal those of ffmpeg and dav1d for the same bitstream",
          "[codecs]") {
  init_library();
  const auto c = GENERATE(values<Case>({
      {"HEVC 8-bit 4:2:0", orvi_compression_HEVC, orvi_chroma_420, 8},
      {"HEVC 10-bit 4:2:0", orvi_compression_HEVC, orvi_chroma_420, 10},
      {"HEVC 8-bit 4:4:4", orvi_compression_HEVC, orvi_chroma_444, 8},
      {"AV1 8-bit 4:2:0", orvi_compression_AV1, orvi_chroma_420, 8},
      {"AV1 10-bit 4:2:0", orvi_compression_AV1, orvi_chroma_420, 10},
      {"AV1 8-bit 4:4:4", orvi_compression_AV1, orvi_chroma_444, 8},
  }));
  INFO(c.what);
  constexpr int kWidth = 80, kHeight = 56;

  orvi_encoder* e = nullptr;
  REQUIRE(orvi_context_get_encoder_for_format(nullptr, c.format, &e).code == orvi_error_Ok);
  EncoderPtr encoder(e);
  // Set for 4:2:0 as well, so that the coded chroma does not hang on the encoder's default.
  REQUIRE(
      orvi_encoder_set_parameter(e, "chroma", c.chroma == orvi_chroma_444 ? "444" : "420").code ==
      orvi_error_Ok);
  ph::Image input = ph::make_ycbcr(kWidth, kHeight, c.chroma, c.depth, 7);

  // The encoding context ends with this block, so only the bytes of the file reach the decoders.
  Bytes file;
  {
    auto ctx = new_context();
    REQUIRE(orvi_context_encode_image(ctx.get(), input.get(), e, nullptr, nullptr).code ==
            orvi_error_Ok);
    file = write_to_memory(ctx.get());
    REQUIRE_FALSE(file.empty());
  }

  // The library's samples, in the coded form.
  auto ctx = new_context();
  REQUIRE(orvi_context_read_from_memory(ctx.get(), file.data(), file.size(), nullptr).code ==
          orvi_error_Ok);
  orvi_image_handle* h = nullptr;
  REQUIRE(orvi_context_get_primary_image_handle(ctx.get(), &h).code == orvi_error_Ok);
  HandlePtr handle(h);
  orvi_image* out = nullptr;
  // Asking for no particular colour space or chroma avoids a conversion, which would break the
  // exact comparison.
  REQUIRE(
      orvi_decode_image(h, &out, orvi_colorspace_undefined, orvi_chroma_undefined, nullptr).code ==
      orvi_error_Ok);
  ph::Image ours(out);

  // The other decoder's, from the bitstream our walker takes out.
  heif_walker::PrimaryItem item;
  std::string why;
  REQUIRE(heif_walker::read_primary_item(file, &item, &why));
  const std::string dir = ph::temp_dir();
  // Format, chroma and depth together differ for all six cases, so no case overwrites another's
  // files.
  const std::string name = dir + "/cross_" + std::to_string(c.format) + "_" +
                           std::to_string(c.chroma) + "_" + std::to_string(c.depth);
  std::string command;
  if (c.format == orvi_compression_HEVC) {
    // The parameter sets are in hvcC, and a raw HEVC stream has no such box, so they have to be
    // put in front of the item's data.
    const Bytes hvcC = heif_walker::property_body(item, "hvcC");
    ph::write_file(name + ".hevc", hevc_annex_b(hvcC, item.data));
    command = "ffmpeg -v error -y -f hevc -i " + name + ".hevc -f rawvideo -pix_fmt " +
              ph::ffmpeg_pix_fmt(c.chroma, c.depth) + " " + name + ".yuv";
  } else {
    // av1C only has to be present. The stream is built from the item's data alone.
    REQUIRE_FALSE(heif_walker::property_body(item, "av1C").empty());
    // A temporal delimiter, then the item's OBUs: one temporal unit.
    Bytes obus(2 + item.data.size());
    // The header byte says that a size field follows. That size is the second byte, already 0 from
    // the vector's initialisation, as a temporal delimiter has no payload.
    obus[0] = 0x12;
    std::copy(item.data.begin(), item.data.end(), obus.begin() + 2);
    ph::write_file(name + ".obu", obus);
    command = "dav1d -q --demuxer section5 -i " + name + ".obu -o " + name + ".yuv";
  }
  std::string output;
  INFO(command);
  REQUIRE(ph::run(command, &output) == 0);
  // A raw .yuv file has no header, so size, chroma and depth must be supplied, and must match
  // those that were encoded.
  ph::Image theirs = ph::from_raw(ph::read_file(name + ".yuv"), kWidth, kHeight, c.chroma, c.depth);
  REQUIRE(theirs);

  CHECK(ph::equal_planes(ours.get(), theirs.get(), &why));
  INFO(why);
}
