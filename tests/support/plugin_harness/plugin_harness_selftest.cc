// The harness's own forms, which every codec cross-check relies on.
#include <catch2/catch_test_macros.hpp>

#include "plugin_harness.h"

using namespace plugin_harness;

TEST_CASE("Annex-B and length-prefixed forms of NAL units") {
  // The second unit holds 00 00 03, which resembles a start code but is none, so the splitter has
  // to keep those bytes inside the unit.
  const std::vector<Bytes> units = {{0x40, 0x01, 0x0c}, {0x42, 0x01, 0x00, 0x00, 0x03}, {0x26}};
  CHECK(split_annexb(to_annexb(units)) == units);
  // Three-byte start codes, and trailing zeros that belong to no unit.
  const Bytes mixed = {0, 0, 1, 0x40, 0x01, 0, 0, 0, 1, 0x26, 0x80, 0, 0};
  CHECK(split_annexb(mixed) == std::vector<Bytes>{{0x40, 0x01}, {0x26, 0x80}});
  CHECK(length_prefixed({{0xaa, 0xbb}}) == Bytes{0, 0, 0, 2, 0xaa, 0xbb});
}

TEST_CASE("rawvideo bytes round-trip through images") {
  struct Case {
    orvi_chroma chroma;
    int depth;
    size_t raw_size;  // 5x3 picture
  };
  // Odd dimensions make the chroma size round up: 4:2:0 gives 3x2 = 6 samples a plane and 4:2:2
  // gives 3x3 = 9. Depths above 8 double the bytes, so the second case is 2 * (15 + 18) = 66.
  const Case cases[] = {{orvi_chroma_420, 8, 15 + 2 * 6},
                        {orvi_chroma_422, 10, 2 * (15 + 2 * 9)},
                        {orvi_chroma_444, 12, 2 * 45},
                        {orvi_chroma_monochrome, 8, 15}};
  for (const Case& c : cases) {
    Image image = c.chroma == orvi_chroma_monochrome ? make_monochrome(5, 3, c.depth)
                                                     : make_ycbcr(5, 3, c.chroma, c.depth);
    REQUIRE(image);
    const Bytes raw = to_raw(image.get());
    CHECK(raw.size() == c.raw_size);
    Image back = from_raw(raw, 5, 3, c.chroma, c.depth);
    REQUIRE(back);
    std::string why;
    CHECK(equal_planes(image.get(), back.get(), &why));
    // psnr gives 1e9 for equal pictures, so this bound accepts nothing but an exact match.
    CHECK(psnr(image.get(), back.get()) > 1e8);
    // One byte too few has to give a null image, not a partly filled one.
    CHECK_FALSE(from_raw(Bytes(raw.begin(), raw.end() - 1), 5, 3, c.chroma, c.depth));
  }
  CHECK(ffmpeg_pix_fmt(orvi_chroma_420, 10) == "yuv420p10le");
  CHECK(ffmpeg_pix_fmt(orvi_chroma_monochrome, 8) == "gray");
}

TEST_CASE("equal_planes names the first difference, psnr measures it") {
  Image a = make_ycbcr(8, 8, orvi_chroma_420, 8, 1);
  Image b = make_ycbcr(8, 8, orvi_chroma_420, 8, 1);
  size_t stride = 0;
  uint8_t* cr = orvi_image_get_plane2(b.get(), orvi_channel_Cr, &stride);
  // Changes the one sample at column 3, row 2 by 4; the message gives the column first.
  cr[stride * 2 + 3] ^= 4;
  std::string why;
  CHECK_FALSE(equal_planes(a.get(), b.get(), &why));
  CHECK(why.find("(3,2)") != std::string::npos);
  const double p = psnr(a.get(), b.get());
  // One of 96 samples is off by 4, a mean squared error of about 0.17 or roughly 56 dB, well
  // inside both bounds.
  CHECK(p > 30);
  CHECK(p < 100);
}
