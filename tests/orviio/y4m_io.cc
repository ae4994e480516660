/*
 * Checks loadY4M and Y4MEncoder on single 8-bit 4:2:0 frames. The reading tests put a header line,
 * a frame line and computed samples together as text and bytes, write them to a scratch file, and
 * compare the loaded planes or the error. The writing tests build planar images from the same
 * sample formula, encode them, look at the file's bytes or size, and send the file back through
 * loadY4M. Images that the encoder cannot represent must be refused without leaving a file.
 */
#include <catch2/catch_test_macros.hpp>
#include <catch2/generators/catch_generators.hpp>
#include <string>

#include "decoder_y4m.h"
#include "encoder_y4m.h"
#include "orviio_test_support.h"

namespace {

// The third argument is the plane index, so Cb and Cr differ even at the same position. Sums wrap
// at 256: (4, 2) in plane 2 gives 44 + 58 + 154 = 256, which becomes 0.
unsigned formula(uint32_t x, uint32_t y, int c) { return (x * 11 + y * 29 + c * 77) & 0xFF; }

// A stream with the given header line and frame line, then the samples of
// formula() for a w x h 4:2:0 frame (plane index as c).
std::vector<uint8_t> y4m_file(const std::string& header, const std::string& frame, int w, int h,
                              size_t drop_bytes = 0) {
  // Both lines get their newline here, so callers pass them without one and can spoil either line
  // on its own.
  std::string text = header + "\n" + frame + "\n";
  std::vector<uint8_t> out(text.begin(), text.end());
  // Chroma sizes round up, so odd luma sizes keep a chroma sample for the last column and row. A 5
  // x 3 frame has 3 x 2 chroma planes and 15 + 6 + 6 = 27 sample bytes.
  const int cw = (w + 1) / 2, ch = (h + 1) / 2;
  const int widths[3] = {w, cw, cw}, heights[3] = {h, ch, ch};
  for (int p = 0; p < 3; p++)
    for (int y = 0; y < heights[p]; y++)
      for (int x = 0; x < widths[p]; x++) out.push_back(uint8_t(formula(x, y, p)));
  // Cuts from the end, where the Cr samples are. drop_bytes must not exceed the size so far,
  // because the unsigned difference would wrap to a huge length.
  out.resize(out.size() - drop_bytes);
  return out;
}

// Demands the exact format as well as the samples: YCbCr 4:2:0, 8 bits in each plane, and chroma
// sizes rounded up the same way as in y4m_file. The plane order Y, Cb, Cr follows the order in the
// file and supplies the formula's third argument.
void require_frame(const orvi_image* img, int w, int h) {
  REQUIRE(orvi_image_get_colorspace(img) == orvi_colorspace_YCbCr);
  REQUIRE(orvi_image_get_chroma_format(img) == orvi_chroma_420);
  const orvi_channel channels[3] = {orvi_channel_Y, orvi_channel_Cb, orvi_channel_Cr};
  const int cw = (w + 1) / 2, ch = (h + 1) / 2;
  for (int p = 0; p < 3; p++) {
    const int pw = p ? cw : w, ph = p ? ch : h;
    REQUIRE(orvi_image_get_width(img, channels[p]) == pw);
    REQUIRE(orvi_image_get_height(img, channels[p]) == ph);
    REQUIRE(orvi_image_get_bits_per_pixel_range(img, channels[p]) == 8);
    for (int y = 0; y < ph; y++)
      for (int x = 0; x < pw; x++)
        REQUIRE(planar_sample(img, channels[p], x, y) == formula(x, y, p));
  }
}

}  // namespace

TEST_CASE("Y4M frames are read with their sizes") {
  struct Case {
    std::string header;
    int w, h;
  };
  // Parameters may come in any order, and a header without a C parameter counts as 4:2:0. The 5 x
  // 3 and 7 x 2 frames have odd widths and need the rounded-up chroma size. In the last header,
  // the malformed W12x must not stand in the way of the later W3, so the width is 3.
  auto c = GENERATE(Case{"YUV4MPEG2 W352 H288 F30:1", 352, 288},
                    Case{"YUV4MPEG2 W5 H3 F30:1 Ip A1:1 C420jpeg", 5, 3},
                    // The last parameter is read too.
                    Case{"YUV4MPEG2 F25:1 W6 H4", 6, 4},
                    Case{"YUV4MPEG2 W7 H2 C420mpeg2 XYSCSS=420MPEG2", 7, 2},
                    Case{"YUV4MPEG2 W12x H2 W3", 3, 2});
  CAPTURE(c.header);
  ScratchDir dir;
  write_file(dir.path("in.y4m"), y4m_file(c.header, "FRAME", c.w, c.h));
  InputImage in;
  orvi_error err = loadY4M(dir.path("in.y4m").c_str(), &in);
  REQUIRE(err.code == orvi_error_Ok);
  REQUIRE(std::string(err.message) == "Success");
  require_frame(in.image.get(), c.w, c.h);
}

TEST_CASE("Y4M reader messages") {
  struct Case {
    std::string header, frame;
    orvi_error_code code;
    const char* message;
    // Number of bytes missing at the end of the file; cases that leave it out get a complete
    // frame.
    size_t drop = 0;
  };
  // The signature must be followed by a space, and a W without a value is an error of form, while
  // W0, W-5 and a number too large for an int are errors of size. The frame line must be exactly
  // FRAME, without parameters or a carriage return. C420p10 begins like an accepted format but
  // means 10 bits. Of the 27 sample bytes, the truncated cases lack the last one or all of them.
  const std::vector<Case> cases = {
      {"", "FRAME", orvi_error_Unsupported_feature, "Input is not a Y4M file."},
      {"YUV4MPEG", "FRAME", orvi_error_Unsupported_feature, "Input is not a Y4M file."},
      {"YUV4MPEG2W5 H3 F30:1", "FRAME", orvi_error_Unsupported_feature, "Input is not a Y4M file."},
      {"YUV4MPEG2 W H3 F30:1", "FRAME", orvi_error_Unsupported_feature,
       "Header format error in Y4M file."},
      {"YUV4MPEG2 W5 H3 F30:1", "FRAME Ixyz", orvi_error_Unsupported_feature,
       "Y4M misses the frame header."},
      {"YUV4MPEG2 W5 H3 F30:1", "FRAME\r", orvi_error_Unsupported_feature,
       "Y4M misses the frame header."},
      {"YUV4MPEG2 H3 F30:1", "FRAME", orvi_error_Unsupported_feature,
       "Y4M has invalid frame size."},
      {"YUV4MPEG2 W-5 H3 F30:1", "FRAME", orvi_error_Unsupported_feature,
       "Y4M has invalid frame size."},
      {"YUV4MPEG2 W0 H3 F30:1", "FRAME", orvi_error_Unsupported_feature,
       "Y4M has invalid frame size."},
      {"YUV4MPEG2 W99999999999 H3 F30:1", "FRAME", orvi_error_Unsupported_feature,
       "Y4M has invalid frame size."},
      {"YUV4MPEG2 W5 H3 F30:1 C444", "FRAME", orvi_error_Unsupported_feature,
       "Only 8-bit 4:2:0 Y4M files are supported."},
      {"YUV4MPEG2 W5 H3 C420p10 F30:1", "FRAME", orvi_error_Unsupported_feature,
       "Only 8-bit 4:2:0 Y4M files are supported."},
      {"YUV4MPEG2 W5 H3 F30:1", "FRAME", orvi_error_Invalid_input, "Y4M file is truncated.", 1},
      {"YUV4MPEG2 W5 H3 F30:1", "FRAME", orvi_error_Invalid_input, "Y4M file is truncated.", 27},
  };

  ScratchDir dir;
  for (const Case& c : cases) {
    CAPTURE(c.header, c.frame, c.drop);
    // The samples are those of a 5 x 3 frame whatever the header says, so the header, the frame
    // line or the cut is the reason for each refusal.
    write_file(dir.path("in.y4m"), y4m_file(c.header, c.frame, 5, 3, c.drop));
    InputImage in;
    orvi_error err = loadY4M(dir.path("in.y4m").c_str(), &in);
    REQUIRE(err.code == c.code);
    REQUIRE(err.subcode == orvi_suberror_Unspecified);
    REQUIRE(std::string(err.message) == c.message);
    // A truncated file fails only after its size was accepted, and even then no partly filled
    // image may come out.
    REQUIRE(!in.image);
  }

  SECTION("missing file") {
    InputImage in;
    orvi_error err = loadY4M(dir.path("missing.y4m").c_str(), &in);
    REQUIRE(err.code == orvi_error_Invalid_input);
    REQUIRE(std::string(err.message) == "Cannot open Y4M file");
  }

  SECTION("a frame size that the library refuses") {
    // INT_MAX: the chroma size is computed without overflow.
    const char* header =
        GENERATE("YUV4MPEG2 W2000000000 H2000000000", "YUV4MPEG2 W2147483647 H2147483647");
    CAPTURE(header);
    // The file carries just 3 samples, one per plane, behind a header that claims billions of rows
    // and columns. Any error is accepted, but the call must return with one and without an image.
    write_file(dir.path("huge.y4m"), y4m_file(header, "FRAME", 1, 1));
    InputImage in;
    REQUIRE(loadY4M(dir.path("huge.y4m").c_str(), &in).code != orvi_error_Ok);
    REQUIRE(!in.image);
  }
}

TEST_CASE("Y4MEncoder writes one frame that the reader takes back") {
  const int w = 5, h = 3;
  // The plane sizes are spelled out: 5 x 3 for luma, and (5 + 1) / 2 by (3 + 1) / 2, which is 3 x
  // 2, for both chroma planes.
  ImageHolder img(make_planar_image(
      w, h, orvi_colorspace_YCbCr, orvi_chroma_420,
      {{orvi_channel_Y, 5, 3, 8}, {orvi_channel_Cb, 3, 2, 8}, {orvi_channel_Cr, 3, 2, 8}},
      formula));
  REQUIRE(img.get());

  ScratchDir dir;
  Y4MEncoder enc;
  REQUIRE(enc.Encode(nullptr, img.get(), dir.path("out.y4m")));

  // The encoder writes no C parameter, which the reader takes as 4:2:0, and a fixed rate of 30:1.
  const std::string header = "YUV4MPEG2 W5 H3 F30:1\nFRAME\n";
  auto bytes = read_file(dir.path("out.y4m"));
  // 15 luma and 2 * 6 chroma samples make 27 bytes, so no padding from the planes' strides may
  // reach the file.
  REQUIRE(bytes.size() == header.size() + 27);
  REQUIRE(std::string(bytes.begin(), bytes.begin() + header.size()) == header);

  InputImage in;
  REQUIRE(loadY4M(dir.path("out.y4m").c_str(), &in).code == orvi_error_Ok);
  require_frame(in.image.get(), w, h);
}

TEST_CASE("Y4MEncoder writes frames of more rows than one write call takes") {
  // 4,200 rows in all, of 70 samples in rows of a wider stride: the rows go
  // out in several gathered writes, each row from its own place.
  const int w = 70, h = 2100;
  // A gathered write on Linux takes at most 1024 buffers. With one buffer per row, the 2100 + 1050
  // + 1050 rows need at least five calls, and plane borders fall inside some of them.
  ImageHolder img(make_planar_image(
      w, h, orvi_colorspace_YCbCr, orvi_chroma_420,
      {{orvi_channel_Y, w, h, 8}, {orvi_channel_Cb, 35, 1050, 8}, {orvi_channel_Cr, 35, 1050, 8}},
      formula));
  REQUIRE(img.get());
  size_t stride = 0;
  REQUIRE(orvi_image_get_plane_readonly2(img.get(), orvi_channel_Cb, &stride));
  // Guards the purpose of the test: if the Cb rows were packed without padding, an encoder that
  // ignores the stride would pass too.
  REQUIRE(stride > 35);

  ScratchDir dir;
  Y4MEncoder enc;
  REQUIRE(enc.Encode(nullptr, img.get(), dir.path("out.y4m")));
  const std::string header = "YUV4MPEG2 W70 H2100 F30:1\nFRAME\n";
  // 147000 luma and 73500 chroma samples follow the header. The size alone would not reveal rows
  // taken from the wrong place, so the frame is also read back and compared.
  REQUIRE(read_file(dir.path("out.y4m")).size() == header.size() + w * h + 2 * 35 * 1050);
  InputImage in;
  REQUIRE(loadY4M(dir.path("out.y4m").c_str(), &in).code == orvi_error_Ok);
  require_frame(in.image.get(), w, h);

  // A device that takes no bytes fails the write.
  REQUIRE_FALSE(enc.Encode(nullptr, img.get(), "/dev/full"));
}

TEST_CASE("Y4MEncoder refuses images it cannot write, before creating the file") {
  struct Case {
    const char* what;
    orvi_colorspace cs;
    orvi_chroma chroma;
    std::vector<PlaneSpec> planes;
  };
  // Each case breaks one expectation of the encoder: the depth, the presence of all three planes,
  // their sizes, the chroma format or the colorspace. For a 4 x 4 image the chroma planes must be
  // 2 x 2, so a Cr plane of 1 x 1 cannot be written.
  const std::vector<Case> cases = {
      {"10-bit",
       orvi_colorspace_YCbCr,
       orvi_chroma_420,
       {{orvi_channel_Y, 4, 4, 10}, {orvi_channel_Cb, 2, 2, 10}, {orvi_channel_Cr, 2, 2, 10}}},
      {"no Cr plane",
       orvi_colorspace_YCbCr,
       orvi_chroma_420,
       {{orvi_channel_Y, 4, 4, 8}, {orvi_channel_Cb, 2, 2, 8}}},
      {"chroma planes of another size",
       orvi_colorspace_YCbCr,
       orvi_chroma_420,
       {{orvi_channel_Y, 4, 4, 8}, {orvi_channel_Cb, 2, 2, 8}, {orvi_channel_Cr, 1, 1, 8}}},
      {"4:4:4",
       orvi_colorspace_YCbCr,
       orvi_chroma_444,
       {{orvi_channel_Y, 4, 4, 8}, {orvi_channel_Cb, 4, 4, 8}, {orvi_channel_Cr, 4, 4, 8}}},
      {"monochrome",
       orvi_colorspace_monochrome,
       orvi_chroma_monochrome,
       {{orvi_channel_Y, 4, 4, 8}}},
  };
  ScratchDir dir;
  Y4MEncoder enc;
  for (const Case& c : cases) {
    CAPTURE(c.what);
    ImageHolder img(make_planar_image(4, 4, c.cs, c.chroma, c.planes, formula));
    // The library accepts building each of these images, so the refusal that follows is the
    // encoder's own.
    REQUIRE(img.get());
    REQUIRE_FALSE(enc.Encode(nullptr, img.get(), dir.path("out.y4m")));
    // All cases share one path, so a file created by any of them would be noticed here.
    REQUIRE_FALSE(file_exists(dir.path("out.y4m")));
  }
}

TEST_CASE("Y4MEncoder asks for 8-bit YCbCr 4:2:0") {
  Y4MEncoder enc;
  // Alpha and a depth of 10 are asked for on purpose: the answers stay the same because the format
  // has room for neither.
  REQUIRE(enc.colorspace(true) == orvi_colorspace_YCbCr);
  REQUIRE(enc.chroma(true, 10) == orvi_chroma_420);
  REQUIRE_FALSE(enc.supports_alpha());
  orvi_decoding_options* options = orvi_decoding_options_alloc();
  REQUIRE(options);
  // Starts from 0 so that the 1 seen afterwards must come from UpdateDecodingOptions, which is
  // given no image handle here.
  options->writer_hint = 0;
  enc.UpdateDecodingOptions(nullptr, options);
  REQUIRE(options->writer_hint == 1);
  orvi_decoding_options_free(options);
}
