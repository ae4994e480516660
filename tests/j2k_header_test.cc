// The JPEG 2000 main header: hand-worked SIZ and COD segments, hostile ones,
// and the headers of opj_compress codestreams.
#include "j2k_header.h"

#include <catch2/catch_test_macros.hpp>
#include <catch2/generators/catch_generators.hpp>
#include <vector>

#include "support/codec_streams.h"

using namespace orvi;
using Bytes = std::vector<uint8_t>;

namespace {

// High byte first, the order JPEG 2000 uses for its marker fields, and bits above the low 16 are
// dropped: 310 (0x136) becomes 0x01 0x36.
void put16(Bytes& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v >> 8));
  b.push_back(static_cast<uint8_t>(v));
}
void put32(Bytes& b, uint32_t v) {
  put16(b, v >> 16);
  put16(b, v & 0xFFFF);
}

// Byte by byte (g++ 12 warns falsely about inserting lists into small
// vectors).
void append(Bytes& b, std::initializer_list<uint8_t> bytes) {
  for (uint8_t v : bytes) b.push_back(v);
}

// ssiz holds the bit depth minus one, so 7 means 8 bits and 11 means 12; dx and dy are the
// sampling steps, where 2, 2 on the chroma components makes 4:2:0.
struct Component {
  uint8_t ssiz, dx, dy;
};

// SOC, SIZ (image 300 x 200 at offset 10, 4), optionally COD, then SOT.
Bytes codestream(const std::vector<Component>& comps, int mct, bool cap = false) {
  Bytes b;
  append(b, {0xFF, 0x4F});
  if (cap) append(b, {0xFF, 0x50, 0x00, 0x08, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00});
  append(b, {0xFF, 0x51});
  // The segment length counts itself and the 36 fixed bytes after it, then three bytes per
  // component: 47 for three components.
  put16(b, static_cast<uint32_t>(38 + 3 * comps.size()));
  put16(b, 0);                   // Rsiz
  // Xsiz and Ysiz are the far edges on the reference grid, not the image size. The parser has to
  // subtract the offsets, 310 - 10 = 300 and 204 - 4 = 200, and one that returned Xsiz as the
  // width would fail the checks below.
  put32(b, 310), put32(b, 204);  // Xsiz, Ysiz
  put32(b, 10), put32(b, 4);     // XOsiz, YOsiz
  put32(b, 310), put32(b, 204);  // tile size
  put32(b, 0), put32(b, 0);      // tile offset
  put16(b, static_cast<uint32_t>(comps.size()));
  for (const auto& c : comps) append(b, {c.ssiz, c.dx, c.dy});
  // A negative mct leaves COD out altogether; 0 and 1 write one that carries this value as its
  // component transform byte.
  if (mct >= 0) {
    append(b, {0xFF, 0x52, 0x00, 0x0C, 0x00, 0x00, 0x00, 0x01, static_cast<uint8_t>(mct), 0x05,
               0x04, 0x04, 0x00, 0x00});
  }
  // Only the SOT marker and its length field: the start of a tile part ends the main header, so no
  // body is needed.
  append(b, {0xFF, 0x90, 0x00, 0x0A});
  return b;
}

}  // namespace

TEST_CASE("JPEG 2000 main headers give size, depths, colour space and chroma") {
  // chroma_depth is compared with the last component, which is alpha in the RGBA row and the
  // single grey component in the monochrome row.
  struct Case {
    const char* what;
    Bytes stream;
    size_t components;
    int depth, chroma_depth;
    orvi_colorspace colorspace;
    orvi_chroma chroma;
    bool cap;
  };
  auto c = GENERATE(values<Case>({
      {"RGB with transform", codestream({{7, 1, 1}, {7, 1, 1}, {7, 1, 1}}, 1), 3, 8, 8,
       orvi_colorspace_RGB, orvi_chroma_444, false},
      {"YCbCr 4:2:0", codestream({{9, 1, 1}, {9, 2, 2}, {9, 2, 2}}, 0), 3, 10, 10,
       orvi_colorspace_YCbCr, orvi_chroma_420, false},
      {"YCbCr 4:2:2 without COD", codestream({{7, 1, 1}, {7, 2, 1}, {7, 2, 1}}, -1), 3, 8, 8,
       orvi_colorspace_YCbCr, orvi_chroma_422, false},
      {"grey, 12 bits", codestream({{11, 1, 1}}, 0), 1, 12, 12, orvi_colorspace_monochrome,
       orvi_chroma_monochrome, false},
      {"RGBA, HTJ2K", codestream({{7, 1, 1}, {7, 1, 1}, {7, 1, 1}, {7, 1, 1}}, 1, true), 4, 8, 8,
       orvi_colorspace_RGB, orvi_chroma_444, true},
      {"sampling 4x4 is no orvi chroma", codestream({{7, 1, 1}, {7, 4, 4}, {7, 4, 4}}, 0), 3, 8, 8,
       orvi_colorspace_YCbCr, orvi_chroma_undefined, false},
  }));
  INFO(c.what);
  auto header = parse_j2k_main_header(c.stream.data(), c.stream.size());
  // error() is asked for only when parsing failed, because INFO builds its text even when the
  // checks pass.
  INFO((header ? "" : header.error().message));
  REQUIRE(header);
  CHECK(header->width == 300);
  CHECK(header->height == 200);
  REQUIRE(header->components.size() == c.components);
  CHECK(header->components[0].bit_depth == c.depth);
  CHECK(header->components.back().bit_depth == c.chroma_depth);
  CHECK(header->colorspace() == c.colorspace);
  CHECK(header->chroma() == c.chroma);
  CHECK(header->has_cap == c.cap);
}

TEST_CASE("broken JPEG 2000 main headers are refused") {
  Bytes good = codestream({{7, 1, 1}, {7, 1, 1}, {7, 1, 1}}, 1);
  Bytes more_components = good;
  // Six bytes cover SOC, the SIZ marker and its length; Csiz follows 34 bytes later, and + 35 is
  // its low byte.
  more_components[6 + 35] = 0x40;  // Csiz 64 with three present
  Bytes zero_sampling = codestream({{7, 0, 1}}, 0);
  Bytes empty_area = good;
  // The top byte of XOsiz, after Rsiz, Xsiz and Ysiz (2 + 4 + 4 bytes), so the offset becomes
  // 0xFF00000A, far above 310.
  empty_area[6 + 10] = 0xFF;  // XOsiz above Xsiz
  Bytes cut = good;
  // Ends right after XOsiz, while the segment length still claims 47 bytes.
  cut.resize(20);
  // GENERATE_COPY lets the generator capture the local streams. The third row has a wrong second
  // byte in SOC, and the last one goes from SOC straight to COD with no SIZ.
  auto stream = GENERATE_COPY(values<Bytes>({
      {},
      {0xFF, 0x4F},
      {0xFF, 0x4E, 0xFF, 0x51},
      cut,
      more_components,
      zero_sampling,
      empty_area,
      {0xFF, 0x4F, 0xFF, 0x52, 0x00, 0x03, 0x00, 0xFF, 0x90},
  }));
  CHECK_FALSE(parse_j2k_main_header(stream.data(), stream.size()));
}

TEST_CASE("the main headers of opj_compress codestreams", "[opj_compress]") {
  struct Case {
    const char* chroma;
    const char* options;
    size_t components;
    orvi_colorspace colorspace;
  };
  // One 4:2:0 source is expected as RGB with the default options and as YCbCr once the component
  // transform is switched off.
  auto c = GENERATE(values<Case>({
      {"420", "", 3, orvi_colorspace_RGB},
      {"420", "-mct 0", 3, orvi_colorspace_YCbCr},
      {"400", "", 1, orvi_colorspace_monochrome},
  }));
  INFO(c.options);
  const Bytes stream = codec_streams::opj_compress_stream({45, 27, c.chroma, 8}, c.options);
  auto header = parse_j2k_main_header(stream.data(), stream.size());
  REQUIRE(header);
  CHECK(header->width == 45);
  CHECK(header->height == 27);
  CHECK(header->components.size() == c.components);
  CHECK(header->components[0].bit_depth == 8);
  CHECK(header->colorspace() == c.colorspace);
  CHECK_FALSE(header->has_cap);
}
