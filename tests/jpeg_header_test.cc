// The JPEG frame header: hand-worked marker segments, hostile ones, and the
// headers of cjpeg streams.
#include "jpeg_header.h"

#include <catch2/catch_test_macros.hpp>
#include <catch2/generators/catch_generators.hpp>
#include <string>
#include <vector>

#include "support/codec_streams.h"

using namespace orvi;
using Bytes = std::vector<uint8_t>;

namespace {

// Joins the segments in the order given, with nothing added between them, so every marker and
// length must already be in the parts.
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

const Bytes kSOI = {0xFF, 0xD8};
// Length 7 covers the length field itself and the five bytes of the identifier; the density fields
// of a usual JFIF segment are left out.
const Bytes kJFIF = {0xFF, 0xE0, 0x00, 0x07, 'J', 'F', 'I', 'F', 0x00};
// The last byte is the Adobe transform flag. Zero means that the three components were not
// converted to YCbCr, which overrides what ids 1, 2, 3 would suggest.
const Bytes kAdobeRGB = {0xFF, 0xEE, 0x00, 0x0E, 'A',  'd',  'o',  'b',
                         'e',  0x00, 0x64, 0x00, 0x00, 0x00, 0x00, 0x00};
// Length 2 is an empty segment, enough to show the parser where the scan begins.
const Bytes kSOS = {0xFF, 0xDA, 0x00, 0x02};

// SOF0 of 3 components (ids 1, 2, 3) with the given sampling of Y and of
// the chroma components, 200 x 100 at the given precision.
Bytes sof_ycbcr(uint8_t y_sampling, uint8_t c_sampling, uint8_t precision = 8) {
  // The length 0x11 is 8 + 3 * 3. Height (0x64 = 100) comes before width (0xC8 = 200), and a
  // sampling byte holds the horizontal factor in its high half and the vertical one in its low
  // half: 0x21 over 0x11 is 4:2:2.
  return {0xFF, 0xC0,       0x00, 0x11, precision,  0x00, 0x64, 0x00,       0xC8, 0x03,
          0x01, y_sampling, 0x00, 0x02, c_sampling, 0x01, 0x03, c_sampling, 0x01};
}

}  // namespace

TEST_CASE("JPEG frame headers give size, depth, colour space and chroma") {
  struct Case {
    const char* what;
    Bytes stream;
    int precision;
    orvi_colorspace colorspace;
    orvi_chroma chroma;
  };
  // 0xC2 is the progressive frame marker; one component makes the length 8 + 3 = 11.
  const Bytes grey_sof = {0xFF, 0xC2, 0x00, 0x0B, 0x08, 0x00, 0x64,
                          0x00, 0xC8, 0x01, 0x01, 0x11, 0x00};
  // There is no Adobe segment here, so the letters used as component ids are all that tells RGB
  // from YCbCr.
  const Bytes rgb_ids = {0xFF, 0xC0, 0x00, 0x11, 0x08, 0x00, 0x64, 0x00, 0xC8, 0x03,
                         'R',  0x11, 0x00, 'G',  0x11, 0x00, 'B',  0x11, 0x00};
  // The 0x41 row expects 4:4:4 rather than the stored layout. The last row has no scan after the
  // frame header, so the parser must answer as soon as it has read that header.
  auto c = GENERATE_COPY(values<Case>({
      {"4:2:0", cat({kSOI, kJFIF, sof_ycbcr(0x22, 0x11), kSOS}), 8, orvi_colorspace_YCbCr,
       orvi_chroma_420},
      {"4:2:2", cat({kSOI, kJFIF, sof_ycbcr(0x21, 0x11), kSOS}), 8, orvi_colorspace_YCbCr,
       orvi_chroma_422},
      {"4:4:4, 12 bits", cat({kSOI, sof_ycbcr(0x11, 0x11, 12), kSOS}), 12, orvi_colorspace_YCbCr,
       orvi_chroma_444},
      {"4:1:1 is upsampled", cat({kSOI, sof_ycbcr(0x41, 0x11), kSOS}), 8, orvi_colorspace_YCbCr,
       orvi_chroma_444},
      {"progressive grey", cat({kSOI, grey_sof, kSOS}), 8, orvi_colorspace_monochrome,
       orvi_chroma_monochrome},
      {"Adobe RGB", cat({kSOI, kAdobeRGB, sof_ycbcr(0x11, 0x11), kSOS}), 8, orvi_colorspace_RGB,
       orvi_chroma_444},
      {"component ids R, G, B", cat({kSOI, rgb_ids, kSOS}), 8, orvi_colorspace_RGB,
       orvi_chroma_444},
      {"fill bytes before the marker", cat({kSOI, {0xFF, 0xFF}, sof_ycbcr(0x22, 0x11)}), 8,
       orvi_colorspace_YCbCr, orvi_chroma_420},
  }));
  INFO(c.what);
  auto header = parse_jpeg_frame_header(c.stream.data(), c.stream.size());
  INFO((header ? "" : header.error().message));
  REQUIRE(header);
  CHECK(header->width == 200);
  CHECK(header->height == 100);
  CHECK(header->precision == c.precision);
  CHECK(header->colorspace() == c.colorspace);
  CHECK(header->chroma() == c.chroma);
}

TEST_CASE("broken JPEG headers are refused") {
  struct Case {
    const char* what;
    Bytes stream;
  };
  Bytes cut_sof = sof_ycbcr(0x22, 0x11);
  // Twelve bytes end inside the first component. Precision, height, width and component count are
  // complete, yet the header must be refused because its length says 17.
  cut_sof.resize(12);
  // A length of 1 is impossible because the field counts its own two bytes, and 0x4000 claims
  // 16384 bytes where one follows. In the sampling row, 0x02 is a horizontal factor of 0 with a
  // vertical factor of 2.
  auto c = GENERATE_COPY(values<Case>({
      {"empty", {}},
      {"no SOI", {0xFF, 0xE0, 0x00, 0x02}},
      {"scan before the frame header", cat({kSOI, kSOS})},
      {"segment past the end", cat({kSOI, {0xFF, 0xE1, 0x40, 0x00, 0x01}})},
      {"segment length 1", cat({kSOI, {0xFF, 0xE1, 0x00, 0x01}})},
      {"frame header cut", cat({kSOI, cut_sof})},
      {"zero width",
       cat({kSOI, {0xFF, 0xC0, 0x00, 0x0B, 0x08, 0x00, 0x10, 0x00, 0x00, 0x01, 0x01, 0x11, 0x00}})},
      {"sampling factor 0", cat({kSOI, sof_ycbcr(0x02, 0x11)})},
      {"no marker", cat({kSOI, {0x12, 0x34}})},
      {"only SOI", kSOI},
  }));
  INFO(c.what);
  CHECK_FALSE(parse_jpeg_frame_header(c.stream.data(), c.stream.size()));
}

TEST_CASE("the frame headers of cjpeg streams", "[cjpeg]") {
  // chroma describes the source picture and expected the JPEG made from it. They differ where
  // cjpeg resamples: a 4:2:0 source written with -sample 1x1 is 4:4:4.
  struct Case {
    const char* options;
    const char* chroma;
    orvi_colorspace colorspace;
    orvi_chroma expected;
  };
  auto c = GENERATE(values<Case>({
      {"-sample 2x2", "420", orvi_colorspace_YCbCr, orvi_chroma_420},
      {"-sample 2x1", "420", orvi_colorspace_YCbCr, orvi_chroma_422},
      {"-sample 1x1", "420", orvi_colorspace_YCbCr, orvi_chroma_444},
      {"-rgb", "420", orvi_colorspace_RGB, orvi_chroma_444},
      {"-grayscale", "400", orvi_colorspace_monochrome, orvi_chroma_monochrome},
  }));
  INFO(c.options);
  const Bytes stream = codec_streams::cjpeg_stream({45, 27, c.chroma, 8}, c.options);
  auto header = parse_jpeg_frame_header(stream.data(), stream.size());
  REQUIRE(header);
  CHECK(header->width == 45);
  CHECK(header->height == 27);
  CHECK(header->precision == 8);
  CHECK(header->colorspace() == c.colorspace);
  CHECK(header->chroma() == c.expected);
}
