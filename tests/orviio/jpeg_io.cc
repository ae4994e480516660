/*
 * Checks loadJPEG and JpegEncoder against pixel values that can be computed at every position.
 * Input for the loader tests is written straight through libjpeg, so those tests don't depend on
 * JpegEncoder; the encoder tests then read their output back with loadJPEG. One formula, smooth,
 * supplies the samples on writing and the expected values on comparison, within a few steps to
 * allow for lossy coding. The damaged files start as good ones, which are cut short or have their
 * frame header patched. Each test works in its own ScratchDir.
 */
#include <catch2/catch_test_macros.hpp>
#include <catch2/generators/catch_generators.hpp>
#include <cstdio>
#include <cstdlib>
#include <string>
// clang-format off
#include <jpeglib.h>
// clang-format on

#include "encoder_jpeg.h"
#include "jpeg_reader.h"
#include "orviio_test_support.h"
#include "support/memory_probe.h"

namespace {

// Slow ramps survive quantisation and chroma subsampling with small errors, which is what lets the
// tests use tolerances of 3 or 4. Component 0 wraps at 256, but a 37 x 21 image peaks at 36 * 4 +
// 20 * 3 = 204, so no compared image has a jump in it. The arithmetic is unsigned: the last case
// needs y to stay at or below 150.
unsigned smooth(uint32_t x, uint32_t y, int c) {
  switch (c) {
    case 0:
      return (x * 4 + y * 3) & 0xFF;
    case 1:
      return 100 + x;
    default:
      return 150 - y;
  }
}

// The defaults give a baseline 4:2:0 file. With input and stored space both YCbCr, libjpeg does no
// colour conversion, so the formula's values are the Y, Cb and Cr samples themselves.
struct JpegSpec {
  int components = 3;
  J_COLOR_SPACE in_space = JCS_YCbCr;
  J_COLOR_SPACE jpeg_space = JCS_YCbCr;
  // Factors of component 0 alone; the others stay at 1 x 1. Chroma is thus reduced by exactly
  // these factors, and RGB or CMYK input has to set both to 1 to keep all its components at full
  // size.
  int h_samp = 2, v_samp = 2;
  bool progressive = false;
  // Marker code and payload, written in this order. A payload must fit one JPEG segment, at most
  // 65533 bytes.
  std::vector<std::pair<int, std::vector<uint8_t>>> markers;
};

// Writes a JPEG straight through libjpeg; sample c of pixel (x, y) is
// smooth(x, y, c).
void write_test_jpeg(const std::string& path, uint32_t w, uint32_t h, const JpegSpec& spec) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  // The error manager has to be in place before jpeg_create_compress, which can already report
  // errors. The standard one ends the process on a fatal error, so no return codes are checked
  // below.
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  FILE* f = fopen(path.c_str(), "wb");
  REQUIRE(f);
  jpeg_stdio_dest(&c, f);
  c.image_width = w;
  c.image_height = h;
  c.input_components = spec.components;
  c.in_color_space = spec.in_space;
  // The defaults depend on in_color_space, so that is set first. jpeg_set_colorspace then resets
  // the sampling factors, which is why the spec's own factors are stored after it.
  jpeg_set_defaults(&c);
  jpeg_set_colorspace(&c, spec.jpeg_space);
  jpeg_set_quality(&c, 98, TRUE);
  if (spec.components >= 3) {
    c.comp_info[0].h_samp_factor = spec.h_samp;
    c.comp_info[0].v_samp_factor = spec.v_samp;
  }
  // The scan script is built from the component count and the stored colour space, so this must
  // follow jpeg_set_colorspace.
  if (spec.progressive) jpeg_simple_progression(&c);
  jpeg_start_compress(&c, TRUE);
  // libjpeg accepts extra markers only between jpeg_start_compress and the first scanline.
  for (const auto& [code, data] : spec.markers) {
    jpeg_write_marker(&c, code, data.data(), static_cast<unsigned>(data.size()));
  }
  std::vector<JSAMPLE> row(size_t{w} * spec.components);
  JSAMPROW rows[1] = {row.data()};
  for (uint32_t y = 0; y < h; y++) {
    for (uint32_t x = 0; x < w; x++)
      for (int k = 0; k < spec.components; k++)
        row[x * spec.components + k] = JSAMPLE(smooth(x, y, k));
    jpeg_write_scanlines(&c, rows, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  // jpeg_stdio_dest leaves the file open and owned by the caller; it may be closed only after
  // jpeg_finish_compress has flushed the last bytes.
  fclose(f);
}

// The prefix is copied by its length, so NUL bytes inside it are kept, provided the caller built
// the string with an explicit length.
std::vector<uint8_t> with_prefix(const std::string& prefix, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> out(prefix.begin(), prefix.end());
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

// A big-endian EXIF block with Orientation and ImageWidth as SHORTs.
std::vector<uint8_t> exif_block(uint16_t orientation) {
  // The first entry starts at offset 10: tag, type, count, then the value at offset 18. ImageWidth
  // is 0x0280 = 640, which matches no image written here, so a test can tell whether it was
  // rewritten. Only the low byte of the orientation is stored.
  return {'M', 'M', 0,    42,   0, 0, 0,    8,    0, 2, 0x01, 0x00, 0, 3, 0, 0,
          0,   1,   0x02, 0x80, 0, 0, 0x01, 0x12, 0, 3, 0,    0,    0, 1, 0, uint8_t(orientation),
          0,   0,   0,    0,    0, 0};
}

// Compares channel samples with component c of the formula at the same coordinates, so on a
// subsampled plane it fits only if the formula was applied in plane coordinates. Both values
// become int first, because an unsigned difference would wrap below zero.
int max_difference(const orvi_image* img, orvi_channel channel, int c, int w, int h) {
  int worst = 0;
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++)
      worst =
          std::max(worst, std::abs(int(planar_sample(img, channel, x, y)) - int(smooth(x, y, c))));
  return worst;
}

}  // namespace

TEST_CASE("JPEG files are read in their stored chroma layout") {
  struct Case {
    const char* what;
    JpegSpec spec;
    orvi_chroma chroma;
    int chroma_w, chroma_h;
  };
  // Odd sizes make the rounding visible: halved chroma must round up, 37 to 19 and 21 to 11.
  const uint32_t w = 37, h = 21;
  JpegSpec base;
  JpegSpec s422 = base;
  s422.v_samp = 1;
  JpegSpec s444 = base;
  s444.h_samp = 1;
  s444.v_samp = 1;
  JpegSpec s411 = base;
  s411.h_samp = 4;
  s411.v_samp = 1;
  JpegSpec progressive = base;
  progressive.progressive = true;
  const std::vector<Case> cases = {
      {"4:2:0", base, orvi_chroma_420, 19, 11},
      {"4:2:2", s422, orvi_chroma_422, 19, 21},
      {"4:4:4", s444, orvi_chroma_444, 37, 21},
      {"4:1:1, resampled to 4:4:4", s411, orvi_chroma_444, 37, 21},
      {"progressive 4:2:0", progressive, orvi_chroma_420, 19, 11},
  };
  ScratchDir dir;
  for (const Case& c : cases) {
    CAPTURE(c.what);
    write_test_jpeg(dir.path("in.jpg"), w, h, c.spec);
    InputImage in;
    orvi_error err = loadJPEG(dir.path("in.jpg").c_str(), &in);
    REQUIRE(err.code == orvi_error_Ok);
    const orvi_image* img = in.image.get();
    REQUIRE(orvi_image_get_colorspace(img) == orvi_colorspace_YCbCr);
    REQUIRE(orvi_image_get_chroma_format(img) == c.chroma);
    REQUIRE(orvi_image_get_width(img, orvi_channel_Y) == int(w));
    REQUIRE(orvi_image_get_height(img, orvi_channel_Y) == int(h));
    REQUIRE(orvi_image_get_width(img, orvi_channel_Cb) == c.chroma_w);
    REQUIRE(orvi_image_get_height(img, orvi_channel_Cr) == c.chroma_h);
    CHECK(max_difference(img, orvi_channel_Y, 0, w, h) <= 4);
    // Chroma samples at the stored positions: a smooth ramp changes by at
    // most one step per pixel.
    const int sx = int(w + c.chroma_w - 1) / c.chroma_w, sy = int(h + c.chroma_h - 1) / c.chroma_h;
    // Stored chroma is compared with the formula at full-image coordinates. For 4:2:0, sx = (37 +
    // 19 - 1) / 19 = 2, so column 18 is checked against x = 36, still inside the image; for 4:4:4
    // both steps are 1.
    for (int y = 0; y < c.chroma_h; y++)
      for (int x = 0; x < c.chroma_w; x++) {
        int cb = int(planar_sample(img, orvi_channel_Cb, x, y)) - int(smooth(x * sx, y * sy, 1));
        REQUIRE(std::abs(cb) <= 4);
      }
    REQUIRE(in.orientation == orvi_orientation_normal);
    REQUIRE(in.exif.empty());
  }
}

TEST_CASE("grey, RGB and progressive grey JPEG files") {
  ScratchDir dir;
  SECTION("grey") {
    JpegSpec spec;
    spec.components = 1;
    spec.in_space = spec.jpeg_space = JCS_GRAYSCALE;
    // GENERATE runs the test case again for each value, so baseline and progressive files each get
    // a fresh directory.
    spec.progressive = GENERATE(false, true);
    write_test_jpeg(dir.path("g.jpg"), 20, 9, spec);
    InputImage in;
    REQUIRE(loadJPEG(dir.path("g.jpg").c_str(), &in).code == orvi_error_Ok);
    REQUIRE(orvi_image_get_chroma_format(in.image.get()) == orvi_chroma_monochrome);
    REQUIRE_FALSE(orvi_image_has_channel(in.image.get(), orvi_channel_Cb));
    CHECK(max_difference(in.image.get(), orvi_channel_Y, 0, 20, 9) <= 4);
  }
  SECTION("RGB stored as RGB") {
    JpegSpec spec;
    spec.in_space = spec.jpeg_space = JCS_RGB;
    spec.h_samp = spec.v_samp = 1;
    write_test_jpeg(dir.path("rgb.jpg"), 16, 16, spec);
    InputImage in;
    REQUIRE(loadJPEG(dir.path("rgb.jpg").c_str(), &in).code == orvi_error_Ok);
    REQUIRE(orvi_image_get_chroma_format(in.image.get()) == orvi_chroma_interleaved_RGB);
    REQUIRE(orvi_image_get_bits_per_pixel(in.image.get(), orvi_channel_interleaved) == 24);
    // One pixel is enough to show channel order, as its three values lie far apart: 41, 105 and
    // 143 at (5, 7).
    for (int c = 0; c < 3; c++)
      CHECK(std::abs(int(interleaved_sample(in.image.get(), 5, 7, c)) - int(smooth(5, 7, c))) <= 4);
  }
  SECTION("CMYK is refused") {
    JpegSpec spec;
    spec.components = 4;
    spec.in_space = spec.jpeg_space = JCS_CMYK;
    spec.h_samp = spec.v_samp = 1;
    write_test_jpeg(dir.path("cmyk.jpg"), 8, 8, spec);
    InputImage in;
    orvi_error err = loadJPEG(dir.path("cmyk.jpg").c_str(), &in);
    REQUIRE(err.code == orvi_error_Unsupported_feature);
    REQUIRE(!in.image);
  }
}

TEST_CASE("JPEG metadata is read; the EXIF orientation moves to the image") {
  ScratchDir dir;
  JpegSpec spec;
  // The explicit lengths, 6 and 29, keep the NUL bytes that belong to the signatures; a plain
  // literal would stop at the first one.
  spec.markers = {{JPEG_APP0 + 1, with_prefix(std::string("Exif\0\0", 6), exif_block(6))},
                  {JPEG_APP0 + 1, with_prefix(std::string("http://ns.adobe.com/xap/1.0/\0", 29),
                                              {'<', 'x', '/', '>'})}};
  write_test_jpeg(dir.path("m.jpg"), 16, 8, spec);
  InputImage in;
  REQUIRE(loadJPEG(dir.path("m.jpg").c_str(), &in).code == orvi_error_Ok);
  REQUIRE(in.orientation == orvi_orientation_rotate_90_cw);
  // Orientation 6 is reported in the orientation field and reset to 1 in the block, so it can't be
  // applied twice. The rest is unchanged: ImageWidth stays 640 although the file is 16 wide.
  REQUIRE(in.exif == exif_block(1));
  REQUIRE(std::string(in.xmp.begin(), in.xmp.end()) == "<x/>");
  REQUIRE(orvi_image_get_color_profile_type(in.image.get()) == orvi_color_profile_type_not_present);
}

TEST_CASE("JpegEncoder round trips with EXIF, XMP and a multi-marker ICC profile") {
  struct Case {
    const char* what;
    orvi_colorspace cs;
    orvi_chroma chroma;
    std::vector<PlaneSpec> planes;
    orvi_chroma read_chroma;
  };
  const int w = 37, h = 21;
  const std::vector<Case> cases = {
      {"4:2:0",
       orvi_colorspace_YCbCr,
       orvi_chroma_420,
       {{orvi_channel_Y, 37, 21, 8}, {orvi_channel_Cb, 19, 11, 8}, {orvi_channel_Cr, 19, 11, 8}},
       orvi_chroma_420},
      {"4:2:2",
       orvi_colorspace_YCbCr,
       orvi_chroma_422,
       {{orvi_channel_Y, 37, 21, 8}, {orvi_channel_Cb, 19, 21, 8}, {orvi_channel_Cr, 19, 21, 8}},
       orvi_chroma_422},
      {"4:4:4",
       orvi_colorspace_YCbCr,
       orvi_chroma_444,
       {{orvi_channel_Y, 37, 21, 8}, {orvi_channel_Cb, 37, 21, 8}, {orvi_channel_Cr, 37, 21, 8}},
       orvi_chroma_444},
      {"monochrome",
       orvi_colorspace_monochrome,
       orvi_chroma_monochrome,
       {{orvi_channel_Y, 37, 21, 8}},
       orvi_chroma_monochrome},
  };

  ScratchDir dir;
  for (const Case& c : cases) {
    CAPTURE(c.what);
    ImageHolder img(make_planar_image(w, h, c.cs, c.chroma, c.planes, smooth));
    REQUIRE(img.get());

    ImageMetadata meta;
    meta.exif = exif_block(8);
    // The trailing NUL is part of the input; the text read back below comes without it.
    meta.xmp = {'<', 'x', 'm', 'p', '/', '>', 0};
    // A segment has room for 65519 profile bytes after the 14-byte ICC header, so 150000 bytes
    // need at least three markers, which the loader has to join in order.
    meta.icc = make_icc_profile(150000);
    JpegEncoder enc(100);
    REQUIRE(enc.Encode(img.get(), dir.path("out.jpg"), meta));

    InputImage in;
    REQUIRE(loadJPEG(dir.path("out.jpg").c_str(), &in).code == orvi_error_Ok);
    const orvi_image* out = in.image.get();
    REQUIRE(orvi_image_get_chroma_format(out) == c.read_chroma);
    for (size_t p = 0; p < c.planes.size(); p++) {
      const PlaneSpec& ps = c.planes[p];
      REQUIRE(orvi_image_get_width(out, ps.channel) == int(ps.width));
      REQUIRE(orvi_image_get_height(out, ps.channel) == int(ps.height));
      // The plane index doubles as the formula's component, and the formula runs in each plane's
      // own coordinates, without the scaling used in the loader test.
      CHECK(max_difference(out, ps.channel, int(p), ps.width, ps.height) <= 3);
    }

    // Written with orientation normal and the written size.
    std::vector<uint8_t> expected_exif = exif_block(1);
    // Offset 10 is the ImageWidth entry: byte 3 is the low byte of its type, and bytes 8 to 11
    // hold the value, now 37 as a big-endian 32-bit number.
    expected_exif[10 + 3] = 4;  // ImageWidth became a LONG
    expected_exif[10 + 8] = 0, expected_exif[10 + 9] = 0, expected_exif[10 + 10] = 0,
                       expected_exif[10 + 11] = uint8_t(w);
    REQUIRE(in.exif == expected_exif);
    REQUIRE(in.orientation == orvi_orientation_normal);
    REQUIRE(std::string(in.xmp.begin(), in.xmp.end()) == "<xmp/>");
    std::vector<uint8_t> icc(orvi_image_get_raw_color_profile_size(out));
    REQUIRE(icc.size() == meta.icc.size());
    orvi_image_get_raw_color_profile(out, icc.data());
    REQUIRE(icc == meta.icc);
  }
}

TEST_CASE("JpegEncoder takes interleaved RGB and asks for 8-bit 4:2:0") {
  ScratchDir dir;
  ImageHolder rgba(make_interleaved_image(10, 6, orvi_chroma_interleaved_RGBA, 8, smooth));
  JpegEncoder enc(90);
  REQUIRE(enc.Encode(nullptr, rgba.get(), dir.path("rgb.jpg")));
  InputImage in;
  REQUIRE(loadJPEG(dir.path("rgb.jpg").c_str(), &in).code == orvi_error_Ok);
  REQUIRE(orvi_image_get_width(in.image.get(), orvi_channel_Y) == 10);

  REQUIRE(enc.colorspace(true) == orvi_colorspace_YCbCr);
  // The answer stays 4:2:0 even when asked with a depth of 12.
  REQUIRE(enc.chroma(true, 12) == orvi_chroma_420);
  REQUIRE_FALSE(enc.supports_alpha());
  orvi_decoding_options* options = orvi_decoding_options_alloc();
  enc.UpdateDecodingOptions(nullptr, options);
  REQUIRE(options->writer_hint == 1);
  orvi_decoding_options_free(options);

  ImageHolder ten_bit(make_planar_image(
      4, 4, orvi_colorspace_YCbCr, orvi_chroma_420,
      {{orvi_channel_Y, 4, 4, 10}, {orvi_channel_Cb, 2, 2, 10}, {orvi_channel_Cr, 2, 2, 10}},
      smooth));
  REQUIRE_FALSE(enc.Encode(nullptr, ten_bit.get(), dir.path("10.jpg")));
  // A refused image must not leave an empty or partial file behind.
  REQUIRE_FALSE(file_exists(dir.path("10.jpg")));
  REQUIRE_FALSE(enc.Encode(nullptr, rgba.get(), dir.path("missing/out.jpg")));
}

TEST_CASE("hostile JPEG files give errors") {
  ScratchDir dir;
  JpegSpec spec;
  spec.markers = {{JPEG_APP0 + 1, with_prefix(std::string("Exif\0\0", 6), exif_block(3))}};
  write_test_jpeg(dir.path("good.jpg"), 64, 48, spec);
  const auto good = read_file(dir.path("good.jpg"));
  // Starts with an empty file and cuts at every 23rd byte. The bound keeps each cut short of the
  // last two bytes, the end marker, so every prefix also lacks some data before it.
  for (size_t n = 0; n + 2 < good.size(); n += 23) {
    CAPTURE(n);
    write_file(dir.path("cut.jpg"), std::vector<uint8_t>(good.begin(), good.begin() + n));
    InputImage in;
    REQUIRE(loadJPEG(dir.path("cut.jpg").c_str(), &in).code != orvi_error_Ok);
    REQUIRE(!in.image);
    // Holds even for cuts that lie after a complete EXIF segment: a failed load hands out no
    // partial metadata.
    REQUIRE(in.exif.empty());
  }

  InputImage in;
  orvi_error err = loadJPEG(dir.path("missing.jpg").c_str(), &in);
  REQUIRE(err.code == orvi_error_Invalid_input);
  REQUIRE(std::string(err.message) == "Cannot open JPEG file");
}

namespace {

// Position of the first marker `code` (the 0xFF byte), or npos.
size_t find_marker(const std::vector<uint8_t>& jpeg, uint8_t code) {
  // Starts after the two-byte start marker. This is a plain byte scan that doesn't follow segment
  // lengths, so it suits files whose earlier segments don't contain the same byte pair.
  for (size_t i = 2; i + 1 < jpeg.size(); i++) {
    if (jpeg[i] == 0xFF && jpeg[i + 1] == code) return i;
  }
  return std::string::npos;
}

// The JPEG with its frame header claiming width x height.
std::vector<uint8_t> with_frame_size(std::vector<uint8_t> jpeg, uint16_t width, uint16_t height) {
  // 0xC0 is the baseline frame header, so a progressive file would fail here. After marker, length
  // and precision come height and then width, both big-endian: 22000 is stored as 0x55, 0xF0. The
  // array is a by-value copy, so the caller's data stays as it was.
  const size_t sof = find_marker(jpeg, 0xC0);
  REQUIRE(sof != std::string::npos);
  jpeg[sof + 5] = uint8_t(height >> 8);
  jpeg[sof + 6] = uint8_t(height);
  jpeg[sof + 7] = uint8_t(width >> 8);
  jpeg[sof + 8] = uint8_t(width);
  return jpeg;
}

// The JPEG cut in the middle of its scan data, with an end marker or not.
std::vector<uint8_t> cut_in_scan(const std::vector<uint8_t>& jpeg, bool end_marker) {
  const size_t sos = find_marker(jpeg, 0xDA);
  REQUIRE(sos != std::string::npos);
  // Cuts halfway between the scan marker and the end of the file: with the marker at 600 of 1000
  // bytes, 800 are kept. All headers survive, so the failure can arise only in the scan data.
  std::vector<uint8_t> cut(jpeg.begin(), jpeg.begin() + (sos + jpeg.size()) / 2);
  if (end_marker) cut.insert(cut.end(), {0xFF, 0xD9});
  return cut;
}

}  // namespace

// libjpeg by itself merely warns about both endings and fills in the missing samples, so a loader
// that looked at fatal errors alone would return a partly invented picture.
TEST_CASE("JPEG data that ends early is an error, also when a marker ends it") {
  ScratchDir dir;
  write_test_jpeg(dir.path("good.jpg"), 32, 24, JpegSpec{});
  const auto good = read_file(dir.path("good.jpg"));

  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  const Case cases[] = {
      {"scan cut by the end of the file", cut_in_scan(good, false)},
      {"scan cut by an end marker", cut_in_scan(good, true)},
      {"22000 x 22000 claimed, scan cut by an end marker",
       cut_in_scan(with_frame_size(good, 22000, 22000), true)},
  };
  for (const Case& c : cases) {
    INFO(c.name);
    write_file(dir.path("cut.jpg"), c.bytes);
    InputImage in;
    orvi_error err = loadJPEG(dir.path("cut.jpg").c_str(), &in);
    CHECK(err.code == orvi_error_Invalid_input);
    CHECK(err.subcode == orvi_suberror_End_of_data);
    CHECK(std::string(err.message) == "JPEG file is truncated");
    CHECK(!in.image);
  }
}

TEST_CASE("a JPEG claiming a huge image costs neither its memory nor its rows") {
  ScratchDir dir;
  write_test_jpeg(dir.path("good.jpg"), 32, 24, JpegSpec{});
  const auto good = read_file(dir.path("good.jpg"));

  // Past the image-size limit (2^30 pixels): refused before decoding.
  write_file(dir.path("limit.jpg"), with_frame_size(good, 40000, 40000));
  InputImage in;
  orvi_error err = loadJPEG(dir.path("limit.jpg").c_str(), &in);
  // 40000 x 40000 is 1.6 billion pixels, above 2^30, or about 1.07 billion.
  CHECK(err.subcode == orvi_suberror_Security_limit_exceeded);
  CHECK(!in.image);

  // Within the limit (715 MB of planes), but a file of a kilobyte: the
  // decode stops where the data ends.
  if (!memory_probe::available()) SKIP("peak memory is not measurable under the sanitizers");
  write_file(dir.path("bomb.jpg"), cut_in_scan(with_frame_size(good, 22000, 22000), true));
  // The child returns 1 if the load succeeds, so exit code 0 below means the file was refused.
  // That code counts only once run.ran is known to be true.
  auto run = memory_probe::run_in_child([&] {
    InputImage bomb;
    return loadJPEG(dir.path("bomb.jpg").c_str(), &bomb).code == orvi_error_Ok ? 1 : 0;
  });
  REQUIRE(run.ran);
  CHECK(run.exit_code == 0);
  INFO("peak growth " << run.growth() / (1024 * 1024) << " MiB");
  // The luma plane alone would take 22000 * 22000 = 484 million bytes, so touching the full planes
  // would far exceed this bound.
  CHECK(run.growth() < 64 * 1024 * 1024);
}
