// The libjpeg-turbo decoder and encoder modules, cross-checked against other
// programs: streams made by cjpeg and by ffmpeg's own JPEG encoder are
// decoded by the module, by djpeg (whose output must follow exactly from our
// planes) and by ffmpeg (whose IDCT rounds a little differently); streams
// made by the module are decoded by ffmpeg.
#include <algorithm>
#include <catch2/catch_test_macros.hpp>
#include <catch2/generators/catch_generators.hpp>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "plugin_harness.h"

// clang-format off
#include <jpeglib.h>
// clang-format on

using namespace plugin_harness;

namespace {

const orvi_decoder_plugin* decoder() { return decoder_record("orvi-libjpeg-dec.so"); }
const orvi_encoder_plugin* encoder() { return encoder_record("orvi-libjpeg-enc.so"); }

std::string path(const std::string& name) { return temp_path(name); }

// An RGB test picture written as PPM, cjpeg's input.
std::string write_picture(int width, int height) {
  // The name carries the size alone, which is enough because the seed is fixed at 7: a second call
  // for the same size rewrites the same picture.
  const std::string file =
      path("pic_" + std::to_string(width) + "x" + std::to_string(height) + ".ppm");
  Image rgb = make_rgb_planar(width, height, 8, false, 7);
  REQUIRE(rgb);
  write_file(file, to_pnm(rgb.get()));
  return file;
}

// The options go into the command line unquoted, so "-sample 2x2 -progressive" arrives as separate
// arguments. The file stays in the temporary directory under the given name, where djpeg and
// ffmpeg can read it later.
Bytes cjpeg(const std::string& input, const std::string& options, const std::string& name) {
  const std::string out = path(name);
  std::string log;
  REQUIRE(run("cjpeg " + options + " -outfile " + out + " " + input, &log) == 0);
  return read_file(out);
}

// ffmpeg's decoding of a JPEG file to rawvideo planes of the given format.
Bytes ffmpeg_decode(const std::string& jpeg, const std::string& pix_fmt) {
  // The pixel format is part of the output name, so decoding one JPEG to two formats leaves two
  // files.
  const std::string out = jpeg + "." + pix_fmt + ".raw";
  std::string log;
  INFO(log);
  // The integer IDCT keeps ffmpeg within one step of libjpeg's result. The -y lets it overwrite
  // the output of an earlier run.
  REQUIRE(run("ffmpeg -hide_banner -loglevel error -idct int -i " + jpeg +
                  " -f rawvideo -pix_fmt " + pix_fmt + " -y " + out,
              &log) == 0);
  return read_file(out);
}

// An RGB image has no Y plane, so its size has to be read from R; YCbCr and monochrome images are
// measured by Y.
orvi_channel first_channel(const orvi_image* image) {
  return orvi_image_has_channel(image, orvi_channel_R) ? orvi_channel_R : orvi_channel_Y;
}

Bytes djpeg(const std::string& jpeg) {
  const std::string out = jpeg + ".pnm";
  std::string log;
  // The integer IDCT is asked for by name, and -nosmooth makes djpeg repeat chroma samples instead
  // of interpolating them. to_djpeg_pixels depends on that: with smoothing, the pixels could no
  // longer be worked out from one chroma sample each.
  REQUIRE(run("djpeg -dct int -nosmooth -pnm -outfile " + out + " " + jpeg, &log) == 0);
  return read_file(out);
}

// Reads one byte per sample, so it fits planes of 8 bits or less. Rows are stride bytes apart,
// which may be more than the width: with a stride of 80, sample (3, 2) is at byte 163. The caller
// keeps x and y inside the plane.
uint8_t sample(const orvi_image* image, orvi_channel channel, int x, int y) {
  size_t stride = 0;
  const uint8_t* data = orvi_image_get_plane_readonly2(image, channel, &stride);
  return data[size_t(y) * stride + size_t(x)];
}

uint8_t clamp(int v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// libjpeg's YCbCr to RGB conversion, in its own fixed-point arithmetic.
void ycc_to_rgb(int y, int cb, int cr, uint8_t* rgb) {
  // Rounds a factor to 16 fractional bits: 1.402 * 65536 is 91881.47, which becomes 91881.
  auto fix = [](double v) { return static_cast<int64_t>(v * 65536 + 0.5); };
  // Adding half before the shift by 16 rounds to the nearest integer. For Cr = 138, x_cr is 10 and
  // (918810 + 32768) >> 16 gives 14, so Y = 100 yields a red of 114, while Y = 250 yields 264 and
  // is clamped to 255.
  const int64_t x_cb = cb - 128, x_cr = cr - 128, half = 1 << 15;
  rgb[0] = clamp(y + static_cast<int>((fix(1.40200) * x_cr + half) >> 16));
  // Both products are summed before the single rounding. Rounding each by itself could move green
  // by one and break the exact comparison with djpeg.
  rgb[1] = clamp(y + static_cast<int>((-fix(0.71414) * x_cr - fix(0.34414) * x_cb + half) >> 16));
  rgb[2] = clamp(y + static_cast<int>((fix(1.77200) * x_cb + half) >> 16));
}

// The pixels djpeg -nosmooth writes for a decoded image: grey as is, RGB as
// is, YCbCr with each chroma sample repeated over the pixels it covers, then
// converted as libjpeg converts.
Bytes to_djpeg_pixels(const orvi_image* image) {
  const orvi_channel first = first_channel(image);
  const int w = orvi_image_get_width(image, first), h = orvi_image_get_height(image, first);
  const orvi_colorspace cs = orvi_image_get_colorspace(image);
  Bytes out;
  // The factors matter in the YCbCr branch alone. A chroma plane narrower than luma means one
  // sample for two pixels: at 77 wide, Cb is 39 wide and pixel 76 reads sample 38. At width 1 the
  // subsampled plane is also 1 wide, so the factor comes out as 1, which changes nothing because x
  // is 0.
  const int sx = orvi_image_get_width(image, orvi_channel_Cb) < w ? 2 : 1;
  const int sy = orvi_image_get_height(image, orvi_channel_Cb) < h ? 2 : 1;
  for (int y = 0; y < h; y++) {
    for (int x = 0; x < w; x++) {
      if (cs == orvi_colorspace_monochrome) {
        out.push_back(sample(image, orvi_channel_Y, x, y));
      } else if (cs == orvi_colorspace_RGB) {
        for (orvi_channel c : {orvi_channel_R, orvi_channel_G, orvi_channel_B}) {
          out.push_back(sample(image, c, x, y));
        }
      } else {
        uint8_t rgb[3];
        ycc_to_rgb(sample(image, orvi_channel_Y, x, y),
                   sample(image, orvi_channel_Cb, x / sx, y / sy),
                   sample(image, orvi_channel_Cr, x / sx, y / sy), rgb);
        out.insert(out.end(), rgb, rgb + 3);
      }
    }
  }
  return out;
}

// The planes one after the other, as ffmpeg's rawvideo has them (gbrp for RGB).
Bytes coded_planes(const orvi_image* image) {
  // For the other colour spaces the planes already lie in the wanted order. RGB needs its own loop
  // because gbrp stores green, blue, red; copying sample by sample also leaves out the padding at
  // the end of rows.
  if (orvi_image_get_colorspace(image) != orvi_colorspace_RGB) return to_raw(image);
  Bytes out;
  for (orvi_channel c : {orvi_channel_G, orvi_channel_B, orvi_channel_R}) {
    const int w = orvi_image_get_width(image, c), h = orvi_image_get_height(image, c);
    for (int y = 0; y < h; y++) {
      for (int x = 0; x < w; x++) out.push_back(sample(image, c, x, y));
    }
  }
  return out;
}

// Compares the common length only and ignores a longer tail, so callers have to check first that
// the sizes are equal.
int max_difference(const Bytes& a, const Bytes& b) {
  int most = 0;
  for (size_t i = 0; i < a.size() && i < b.size(); i++) {
    most = std::max(most, std::abs(int(a[i]) - int(b[i])));
  }
  return most;
}

Image decode_ok(const Bytes& stream, const orvi_security_limits* limits = nullptr) {
  Image image;
  // The empty second argument is the configuration data: here the whole JPEG is pushed as image
  // data. Passing null limits leaves the choice of limits to the harness.
  orvi_error err = decode(decoder(), {}, stream, &image, limits);
  INFO(message(err));
  REQUIRE(err.code == orvi_error_Ok);
  return image;
}

// Checks that a failed decoding leaves no image behind, but not that the code is an error. That is
// left to the caller, which knows the code to expect.
orvi_error decode_error(const Bytes& stream, const orvi_security_limits* limits = nullptr) {
  Image image;
  orvi_error err = decode(decoder(), {}, stream, &image, limits);
  CHECK_FALSE(image);
  return err;
}

// The offset of the first byte after the SOS segment (the start of the
// entropy-coded data).
size_t scan_start(const Bytes& jpeg) {
  // Starts after the two bytes of SOI. The segment length is big-endian and counts its own two
  // bytes but not the marker, hence the 2 added to i: with the marker at 600 and a length of 12,
  // the scan starts at 614. The loop bound keeps both length bytes inside the stream.
  for (size_t i = 2; i + 3 < jpeg.size(); i++) {
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA) {
      return i + 2 + ((size_t{jpeg[i + 2]} << 8) | jpeg[i + 3]);
    }
  }
  // FAIL ends the test case by throwing; the return after it is there for the compiler.
  FAIL("no SOS marker");
  return 0;
}

// A CMYK stream, written with libjpeg directly (cjpeg has no CMYK input).
Bytes cmyk_jpeg() {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr jerr;
  // The error manager has to be in place before jpeg_create_compress, which may already report
  // errors through it. It must also live as long as cinfo.
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  // With a null buffer and size 0, libjpeg allocates the output itself and enlarges it as needed.
  // The pointer and size are final only after jpeg_finish_compress, and the caller has to free the
  // buffer.
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = 16;
  cinfo.image_height = 8;
  cinfo.input_components = 4;
  cinfo.in_color_space = JCS_CMYK;
  // The defaults are derived from in_color_space, so the input fields must be set before this
  // call. For CMYK input the stream is then written as CMYK too.
  jpeg_set_defaults(&cinfo);
  jpeg_start_compress(&cinfo, TRUE);
  // One flat row of 16 pixels with 4 samples each serves for the full height, since the colour
  // space is what counts here and not the picture.
  std::vector<JSAMPLE> row(16 * 4, 100);
  // jpeg_write_scanlines advances next_scanline, which ends the loop after 8 rows.
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  // The bytes are copied out before the buffer from libjpeg is freed.
  Bytes out(buffer, buffer + size);
  std::free(buffer);
  return out;
}

// Decodes a stream with the module and checks it against djpeg (exactly)
// and against ffmpeg's planes (within its IDCT's rounding).
void check_against_djpeg_and_ffmpeg(const std::string& name, const Bytes& stream,
                                    orvi_colorspace colorspace, orvi_chroma chroma,
                                    const std::string& pix_fmt, int width, int height) {
  // The module decodes the bytes in stream, while djpeg and ffmpeg read the file called name, so
  // the two must hold the same JPEG.
  Image ours = decode_ok(stream);
  CHECK(orvi_image_get_colorspace(ours.get()) == colorspace);
  CHECK(orvi_image_get_chroma_format(ours.get()) == chroma);
  CHECK(orvi_image_get_width(ours.get(), first_channel(ours.get())) == width);
  CHECK(orvi_image_get_height(ours.get(), first_channel(ours.get())) == height);

  // djpeg, without smoothing, gives every sample exactly.
  const Bytes pnm = djpeg(path(name));
  const Bytes expected = to_djpeg_pixels(ours.get());
  // The PNM header comes before the pixels and varies in length, so the comparison takes the tail
  // of the file. For a 77x45 colour picture that is the last 10395 bytes.
  REQUIRE(pnm.size() >= expected.size());
  CHECK(Bytes(pnm.end() - expected.size(), pnm.end()) == expected);

  // ffmpeg's planes, as coded, differ by its IDCT's rounding at most.
  const Bytes raw = ffmpeg_decode(path(name), pix_fmt);
  const Bytes planes = coded_planes(ours.get());
  // Must come before max_difference, which would pass over missing samples without a word.
  REQUIRE(raw.size() == planes.size());
  CHECK(max_difference(raw, planes) <= 1);
}

}  // namespace

TEST_CASE("the JPEG records", "[jpeg]") {
  const orvi_decoder_plugin* dec = decoder();
  REQUIRE(dec);
  CHECK(dec->plugin_api_version == 4);
  CHECK(std::string(dec->id_name) == "libjpeg");
  CHECK(dec->does_support_format(orvi_compression_JPEG) > 0);
  CHECK(dec->does_support_format(orvi_compression_HEVC) == 0);

  const orvi_encoder_plugin* enc = encoder();
  REQUIRE(enc);
  CHECK(enc->plugin_api_version == 3);
  CHECK(std::string(enc->id_name) == "libjpeg");
  CHECK(enc->compression_format == orvi_compression_JPEG);
  CHECK(enc->supports_lossless_compression == 0);

  void* e = nullptr;
  // One encoder instance serves the checks down to free_encoder. They use CHECK, which carries on
  // after a failure, so the instance is still freed.
  REQUIRE(enc->new_encoder(&e).code == orvi_error_Ok);
  CHECK(parameter_names(enc, e) == std::vector<std::string>{"quality", "chroma"});
  CHECK(enc->set_parameter_string(e, "chroma", "444").code == orvi_error_Ok);
  char value[8];
  CHECK(enc->get_parameter_string(e, "chroma", value, sizeof(value)).code == orvi_error_Ok);
  CHECK(std::string(value) == "444");
  CHECK(enc->set_parameter_string(e, "chroma", "411").code != orvi_error_Ok);
  // A prefixed setting is checked by both name and value: "float" is accepted, while "fast" fails
  // as a value and "unknown" as a name.
  CHECK(enc->set_parameter_string(e, "libjpeg:dct_method", "float").code == orvi_error_Ok);
  CHECK(enc->set_parameter_string(e, "libjpeg:dct_method", "fast").code != orvi_error_Ok);
  CHECK(enc->set_parameter_string(e, "libjpeg:unknown", "1").code != orvi_error_Ok);
  CHECK(enc->set_parameter_lossless(e, 1).code != orvi_error_Ok);
  // One past the top of the range; the PSNR test below encodes at 100.
  CHECK(enc->set_parameter_quality(e, 101).code != orvi_error_Ok);

  // RGB input is asked as YCbCr of the chroma set; monochrome stays.
  orvi_colorspace cs = orvi_colorspace_RGB;
  orvi_chroma chroma = orvi_chroma_444;
  enc->query_input_colorspace2(e, &cs, &chroma);
  CHECK(cs == orvi_colorspace_YCbCr);
  CHECK(chroma == orvi_chroma_444);
  cs = orvi_colorspace_monochrome;
  chroma = orvi_chroma_monochrome;
  enc->query_input_colorspace2(e, &cs, &chroma);
  CHECK(cs == orvi_colorspace_monochrome);
  enc->free_encoder(e);
}

// Runs each set of options with each size. The options cover the sampling layouts, progressive
// coding, restart markers and streams without YCbCr conversion.
TEST_CASE("cjpeg streams decode as djpeg and ffmpeg decode them", "[jpeg]") {
  struct Case {
    const char* options;
    const char* pix_fmt;
    orvi_colorspace colorspace;
    orvi_chroma chroma;
  };
  auto c = GENERATE(values<Case>({
      {"-sample 2x2", "yuvj420p", orvi_colorspace_YCbCr, orvi_chroma_420},
      {"-sample 2x1", "yuvj422p", orvi_colorspace_YCbCr, orvi_chroma_422},
      {"-sample 1x1", "yuvj444p", orvi_colorspace_YCbCr, orvi_chroma_444},
      {"-sample 2x2 -progressive", "yuvj420p", orvi_colorspace_YCbCr, orvi_chroma_420},
      {"-sample 2x1 -restart 1 -optimize", "yuvj422p", orvi_colorspace_YCbCr, orvi_chroma_422},
      {"-grayscale", "gray", orvi_colorspace_monochrome, orvi_chroma_monochrome},
      {"-rgb", "gbrp", orvi_colorspace_RGB, orvi_chroma_444},
  }));
  // 77x45 fills no whole number of blocks and makes the 4:2:0 chroma planes round up to 39x23.
  // 64x64 ends exactly on block edges, and 1x17 is a single column that just passes a 16-row
  // boundary.
  auto size = GENERATE(std::pair{77, 45}, std::pair{64, 64}, std::pair{1, 17});
  const int width = size.first, height = size.second;
  INFO(c.options << " " << width << "x" << height);

  const std::string picture = write_picture(width, height);
  // The options contain spaces and so cannot go into an unquoted file name; their hash keeps the
  // cases apart instead.
  const std::string name = "dec_" + std::to_string(width) + "x" + std::to_string(height) + "_" +
                           std::to_string(std::hash<std::string>{}(c.options)) + ".jpg";
  const Bytes stream = cjpeg(picture, std::string("-quality 85 ") + c.options, name);
  check_against_djpeg_and_ffmpeg(name, stream, c.colorspace, c.chroma, c.pix_fmt, width, height);
}

TEST_CASE("ffmpeg's own JPEG streams decode as djpeg and ffmpeg decode them", "[jpeg]") {
  struct Case {
    const char* pix_fmt;
    orvi_chroma chroma;
  };
  auto c = GENERATE(values<Case>({
      {"yuvj420p", orvi_chroma_420},
      {"yuvj422p", orvi_chroma_422},
      {"yuvj444p", orvi_chroma_444},
  }));
  auto size = GENERATE(std::pair{77, 45}, std::pair{64, 64});
  const int width = size.first, height = size.second;
  INFO(c.pix_fmt << " " << width << "x" << height);

  Image picture = make_ycbcr(width, height, c.chroma, 8, 9);
  REQUIRE(picture);
  // The width is enough to tell the sizes apart, as 77 and 64 differ.
  const std::string base = std::string("mjpeg_") + c.pix_fmt + "_" + std::to_string(width);
  write_file(path(base + ".yuv"), to_raw(picture.get()));
  std::string log;
  // Raw video has no header, so the pixel format and size have to stand before -i, where they
  // describe the input. What follows -i applies to the output: a single frame, hence a single
  // JPEG.
  REQUIRE(run("ffmpeg -hide_banner -loglevel error -f rawvideo -pix_fmt " + std::string(c.pix_fmt) +
                  " -s " + std::to_string(width) + "x" + std::to_string(height) + " -i " +
                  path(base + ".yuv") + " -c:v mjpeg -q:v 3 -frames:v 1 -y " + path(base + ".jpg"),
              &log) == 0);
  const Bytes stream = read_file(path(base + ".jpg"));
  check_against_djpeg_and_ffmpeg(base + ".jpg", stream, orvi_colorspace_YCbCr, c.chroma, c.pix_fmt,
                                 width, height);
}

TEST_CASE("a JPEG header pushed as configuration data joins the image data", "[jpeg]") {
  const Bytes stream = cjpeg(write_picture(40, 30), "-quality 80", "split.jpg");
  Image whole = decode_ok(stream);
  // The header prefix (up to the scan) as configuration, the rest as data.
  const size_t scan = scan_start(stream);
  Image joined;
  // The cut lies just after the SOS segment, so the configuration ends with the scan header and
  // the image data begins with entropy-coded bytes. Neither part can be decoded alone; the decoder
  // has to put them together in this order.
  REQUIRE(decode(decoder(), Bytes(stream.begin(), stream.begin() + scan),
                 Bytes(stream.begin() + scan, stream.end()), &joined)
              .code == orvi_error_Ok);
  std::string why;
  CHECK(equal_planes(whole.get(), joined.get(), &why));
}

TEST_CASE("samplings other than 4:2:0, 4:2:2 and 4:4:4 come out as 4:4:4", "[jpeg]") {
  const std::string picture = write_picture(40, 24);
  // The factors are per component, luma first, and components left out get 1x1. "4x1" gives 10x24
  // chroma for this picture, "1x2" halves the chroma height only, and "2x2,1x1,2x2" gives Cb half
  // the size of Cr. Each has to be brought up to 40x24.
  for (const char* sampling : {"4x1", "1x2", "2x2,1x1,2x2"}) {
    INFO(sampling);
    const Bytes stream =
        cjpeg(picture, std::string("-sample ") + sampling, std::string("odd_") + sampling + ".jpg");
    Image image = decode_ok(stream);
    CHECK(orvi_image_get_chroma_format(image.get()) == orvi_chroma_444);
    CHECK(orvi_image_get_width(image.get(), orvi_channel_Cr) == 40);
    CHECK(orvi_image_get_height(image.get(), orvi_channel_Cr) == 24);
  }
}

TEST_CASE("truncated JPEG streams are refused", "[jpeg]") {
  const Bytes stream = cjpeg(write_picture(64, 48), "-quality 90", "truncate.jpg");
  const size_t scan = scan_start(stream);
  // Guarantees enough scan data for the cuts below: scan + 50 and size - 40 then both fall inside
  // it, well away from the header and the end.
  REQUIRE(scan + 100 < stream.size());

  SECTION("cut short") {
    // The cuts fall inside SOI, just after it, within the header, exactly at the start of the
    // scan, within the scan, and before the final EOI marker, where nothing but those two bytes is
    // missing.
    for (size_t cut : {size_t{1}, size_t{2}, size_t{20}, scan / 2, scan, scan + 10,
                       (scan + stream.size()) / 2, stream.size() - 2}) {
      INFO("cut at " << cut << " of " << stream.size());
      const orvi_error err = decode_error(Bytes(stream.begin(), stream.begin() + cut));
      CHECK(err.code == orvi_error_Decoder_plugin_error);
      // With no more than SOI present, the error code is fixed but the wording is left open.
      if (cut > 2) CHECK(message(err) == "JPEG file is truncated");
    }
  }
  SECTION("an EOI marker inside the scan") {
    // Here the file is closed by a proper marker, so looking for EOI at the end would not reveal
    // the loss. The decoder has to notice that the scan data ran out before the last row.
    for (size_t cut : {scan + 1, scan + 50, stream.size() - 40}) {
      INFO("EOI at " << cut);
      Bytes broken(stream.begin(), stream.begin() + cut);
      broken.push_back(0xFF);
      broken.push_back(0xD9);
      const orvi_error err = decode_error(broken);
      CHECK(err.code == orvi_error_Decoder_plugin_error);
      CHECK(message(err) == "JPEG file is truncated");
    }
  }
  SECTION("garbage") {
    Bytes garbage(500);
    // The first byte is 11, not 0xFF, so the data does not even begin with SOI.
    for (size_t i = 0; i < garbage.size(); i++) garbage[i] = uint8_t(i * 37 + 11);
    CHECK(decode_error(garbage).code == orvi_error_Decoder_plugin_error);
    CHECK(decode_error({}).code != orvi_error_Ok);
  }
}

TEST_CASE("corrupt JPEG data fails in strict decoding only", "[jpeg]") {
  Bytes stream = cjpeg(write_picture(64, 48), "-quality 90 -restart 1", "corrupt.jpg");
  // The second restart marker renumbered: libjpeg warns and resynchronises.
  int markers = 0;
  // Searching from the start of the scan makes the match reliable: a 0xFF that belongs to
  // entropy-coded data is followed by a zero byte, so 0xFF with 0xD0 to 0xD7 is a real restart
  // marker.
  for (size_t i = scan_start(stream); i + 1 < stream.size(); i++) {
    // The increment stands last so that it counts real markers only. They are numbered from 0xD0
    // upwards, so the second is 0xD1, and 0xD5 is out of sequence.
    if (stream[i] == 0xFF && stream[i + 1] >= 0xD0 && stream[i + 1] <= 0xD7 && ++markers == 2) {
      stream[i + 1] = 0xD5;
      break;
    }
  }
  // Without a second marker the stream would be unchanged, and the strict run would have nothing
  // to object to.
  REQUIRE(markers == 2);

  const orvi_decoder_plugin* dec = decoder();
  for (int strict : {0, 1}) {
    INFO("strict " << strict);
    void* d = nullptr;
    REQUIRE(dec->new_decoder(&d).code == orvi_error_Ok);
    dec->set_strict_decoding(d, strict);
    REQUIRE(dec->push_data(d, stream.data(), stream.size()).code == orvi_error_Ok);
    orvi_image* image = nullptr;
    // The decoder is freed before the results are checked, so the image and the error message must
    // both remain valid without it. The image goes to an owning Image, which releases it even if a
    // check fails.
    const orvi_error err = dec->decode_image(d, &image);
    dec->free_decoder(d);
    Image owned(image);
    if (strict) {
      CHECK(err.code == orvi_error_Decoder_plugin_error);
      CHECK(message(err).find("Corrupt JPEG data") != std::string::npos);
      CHECK_FALSE(owned);
    } else {
      CHECK(err.code == orvi_error_Ok);
      CHECK(owned);
    }
  }
}

TEST_CASE("JPEG images past the limits are refused before decompression", "[jpeg]") {
  Bytes stream = cjpeg(write_picture(16, 16), "-quality 50", "huge.jpg");
  // Rewrite the frame header to claim 22000x22000, and cut the scan: a
  // decoder that went on would allocate for the whole picture first.
  size_t sof = 0;
  // Looks for the baseline frame header. After the marker come two length bytes and one precision
  // byte, so the height is at offsets 5 and 6 and the width at 7 and 8, high byte first: 22000 is
  // written as 0x55 0xF0. The loop bound keeps these writes inside the stream.
  for (size_t i = 2; i + 8 < stream.size(); i++) {
    if (stream[i] == 0xFF && stream[i + 1] == 0xC0) {
      sof = i;
      break;
    }
  }
  REQUIRE(sof != 0);
  stream[sof + 5] = 22000 >> 8;
  stream[sof + 6] = 22000 & 0xFF;
  stream[sof + 7] = 22000 >> 8;
  stream[sof + 8] = 22000 & 0xFF;

  // A copy, so that the changes do not reach the global limits other tests use.
  orvi_security_limits limits = *orvi_get_global_security_limits();
  // That allows 16777216 pixels, while the header claims 484000000.
  limits.max_image_size_pixels = 4096 * 4096;
  const orvi_error err = decode_error(stream, &limits);
  CHECK(err.code == orvi_error_Memory_allocation_error);
  CHECK(err.subcode == orvi_suberror_Security_limit_exceeded);
  CHECK(message(err).find("22000x22000") != std::string::npos);

  // Without that limit the same stream fails as truncated, not on memory.
  limits.max_image_size_pixels = 0;
  CHECK(message(decode_error(stream, &limits)) == "JPEG file is truncated");
}

TEST_CASE("libjpeg's own memory is held to the block size limit", "[jpeg]") {
  // A progressive stream needs a coefficient buffer for the whole image.
  const Bytes stream = cjpeg(write_picture(1024, 768), "-progressive -sample 1x1", "prog.jpg");
  orvi_security_limits limits = *orvi_get_global_security_limits();
  // At 4:4:4 each component needs 1024 * 768 coefficients of 2 bytes, or 1.5 MiB, and the three
  // together 4.5 MiB. That is over this limit of 1 MiB and well under the 64 MiB tried next.
  limits.max_memory_block_size = 1024 * 1024;
  const orvi_error err = decode_error(stream, &limits);
  CHECK(err.code == orvi_error_Memory_allocation_error);
  CHECK(err.subcode == orvi_suberror_Security_limit_exceeded);

  limits.max_memory_block_size = 64 * 1024 * 1024;
  // The same stream decodes under the larger limit, which shows that the refusal came from the
  // limit and not from the stream.
  decode_ok(stream, &limits);
}

TEST_CASE("CMYK JPEG images are refused", "[jpeg]") {
  const orvi_error err = decode_error(cmyk_jpeg());
  CHECK(err.code == orvi_error_Unsupported_feature);
  CHECK(message(err).find("CMYK") != std::string::npos);
}

TEST_CASE("encoded JPEG streams decode in ffmpeg above a PSNR floor", "[jpeg]") {
  struct Case {
    orvi_chroma chroma;
    const char* chroma_text;
    const char* pix_fmt;
    int quality;
    double floor;  // dB
  };
  // Floors about 1 dB under what was measured on the harness picture
  // (q30 34.3, q75 35.5-36.2, q95 41.3, q100 58.4 dB).
  auto c = GENERATE(values<Case>({
      {orvi_chroma_420, "420", "yuvj420p", 30, 33.0},
      {orvi_chroma_420, "420", "yuvj420p", 75, 34.5},
      {orvi_chroma_420, "420", "yuvj420p", 95, 40.0},
      {orvi_chroma_422, "422", "yuvj422p", 75, 34.5},
      {orvi_chroma_444, "444", "yuvj444p", 75, 34.5},
      {orvi_chroma_444, "444", "yuvj444p", 100, 57.0},
      {orvi_chroma_monochrome, "420", "gray", 75, 35.0},
  }));
  auto size = GENERATE(std::pair{77, 45}, std::pair{128, 96});
  INFO(c.pix_fmt << " q" << c.quality << " " << size.first << "x" << size.second);

  // For monochrome input the chroma parameter is still set to "420"; the checks below expect a
  // gray stream all the same.
  Image input = c.chroma == orvi_chroma_monochrome
                    ? make_monochrome(size.first, size.second, 8, 3)
                    : make_ycbcr(size.first, size.second, c.chroma, 8, 3);
  REQUIRE(input);
  EncodeSettings settings;
  settings.quality = c.quality;
  settings.parameters = {{"chroma", c.chroma_text}};
  std::vector<Piece> pieces;
  orvi_error err = encode(encoder(), input.get(), settings, &pieces);
  INFO(message(err));
  REQUIRE(err.code == orvi_error_Ok);
  REQUIRE(pieces.size() == 1);
  // The type has HEVC in its name, yet the bytes are a complete JPEG file, as the SOI check below
  // shows.
  CHECK(pieces[0].type == orvi_encoded_data_type_HEVC_image);
  const Bytes& stream = pieces[0].bytes;
  REQUIRE(stream.size() > 4);
  CHECK(stream[0] == 0xFF);
  CHECK(stream[1] == 0xD8);

  const std::string file = path(std::string("enc_") + c.pix_fmt + "_" + std::to_string(c.quality) +
                                "_" + std::to_string(size.first) + ".jpg");
  write_file(file, stream);
  std::string probe;
  // Without an output file ffmpeg prints the stream details and then exits with an error, so the
  // status is not checked. The log level stays at its default because a lower one would hide those
  // details.
  run("ffmpeg -hide_banner -i " + file, &probe);
  INFO(probe);
  // The bracket ends the format name, so "gray" does not match a longer name such as "gray10le".
  CHECK(probe.find(std::string(c.pix_fmt) + "(") != std::string::npos);

  Image theirs = from_raw(ffmpeg_decode(file, c.pix_fmt), size.first, size.second, c.chroma, 8);
  REQUIRE(theirs);
  const double db = psnr(input.get(), theirs.get());
  INFO("PSNR " << db);
  CHECK(db >= c.floor);

  // Our decoder reads the stream back at its own sampling.
  Image back = decode_ok(stream);
  CHECK(orvi_image_get_chroma_format(back.get()) == c.chroma);
}

TEST_CASE("libjpeg settings pass through with the libjpeg: prefix", "[jpeg]") {
  Image input = make_ycbcr(64, 32, orvi_chroma_420, 8, 5);
  EncodeSettings settings;
  settings.quality = 80;
  settings.parameters = {{"libjpeg:progressive", "1"}, {"libjpeg:optimize_coding", "true"}};
  std::vector<Piece> pieces;
  REQUIRE(encode(encoder(), input.get(), settings, &pieces).code == orvi_error_Ok);
  REQUIRE(pieces.size() == 1);
  const Bytes& stream = pieces[0].bytes;
  bool progressive = false;
  for (size_t i = 0; i + 1 < stream.size(); i++) {
    // 0xFF 0xC2 marks a progressive frame header. Entropy-coded data cannot imitate it, since a
    // 0xFF there is followed by a zero byte.
    progressive |= stream[i] == 0xFF && stream[i + 1] == 0xC2;
  }
  CHECK(progressive);
  Image back = decode_ok(stream);
  CHECK(psnr(input.get(), back.get()) > 35);
}

TEST_CASE("the JPEG encoder refuses what it cannot code", "[jpeg]") {
  std::vector<Piece> pieces;
  EncodeSettings settings;
  SECTION("10 bits") {
    Image input = make_ycbcr(32, 32, orvi_chroma_420, 10);
    const orvi_error err = encode(encoder(), input.get(), settings, &pieces);
    CHECK(err.code == orvi_error_Encoder_plugin_error);
    CHECK(err.subcode == orvi_suberror_Unsupported_bit_depth);
  }
  SECTION("RGB planes") {
    // The encoder asks for YCbCr through query_input_colorspace2, so converting is the caller's
    // task; RGB planes handed over as they are get refused.
    Image input = make_rgb_planar(32, 32, 8, false);
    CHECK(encode(encoder(), input.get(), settings, &pieces).code ==
          orvi_error_Encoder_plugin_error);
  }
  SECTION("lossless") {
    Image input = make_ycbcr(32, 32, orvi_chroma_420, 8);
    settings.lossless = true;
    CHECK(encode(encoder(), input.get(), settings, &pieces).code != orvi_error_Ok);
  }
  // Catch2 runs the test case anew for each section, so this holds after every refusal: a failed
  // encoding must not have delivered part of a stream.
  CHECK(pieces.empty());
}

TEST_CASE("tiny pictures encode and decode at their size", "[jpeg]") {
  // Sizes below one block, where subsampled chroma has to round up: a 1x1 picture still has a 1x1
  // chroma plane in 4:2:0, and 17x2 has 9x1 while just passing a 16-pixel boundary.
  for (auto [w, h] : {std::pair{1, 1}, std::pair{3, 1}, std::pair{1, 9}, std::pair{17, 2}}) {
    for (orvi_chroma chroma : {orvi_chroma_420, orvi_chroma_422, orvi_chroma_444}) {
      INFO(w << "x" << h << " chroma " << chroma);
      Image input = make_ycbcr(w, h, chroma, 8, 2);
      EncodeSettings settings;
      settings.quality = 90;
      // The parameter follows the layout of the input, so the layout read back can be compared
      // with it directly.
      settings.parameters = {{"chroma", chroma == orvi_chroma_420   ? "420"
                                        : chroma == orvi_chroma_422 ? "422"
                                                                    : "444"}};
      std::vector<Piece> pieces;
      REQUIRE(encode(encoder(), input.get(), settings, &pieces).code == orvi_error_Ok);
      REQUIRE(pieces.size() == 1);
      Image back = decode_ok(pieces[0].bytes);
      CHECK(orvi_image_get_chroma_format(back.get()) == chroma);
      CHECK(psnr(input.get(), back.get()) > 30);
    }
  }
}
