// Files of other encoders through the public interface: HEIC, AVIF,
// JPEG-in-HEIF and JPEG 2000-in-HEIF files whose bitstreams the x265 and
// aomenc commands, cjpeg and opj_compress made, and whose boxes the test
// generator wrote (tests/support/codec_file_builder). The library must decode
// them sample for sample as the independent decoders (ffmpeg's own HEVC
// decoder, dav1d, djpeg, opj_decompress) decode the same bitstreams.
#include <catch2/catch_test_macros.hpp>
#include <catch2/generators/catch_generators.hpp>

#include <vector>

#include "api/codec_test_support.h"
#include "support/codec_file_builder.h"
#include "support/heif_walker.h"
#include "support/memory_probe.h"

using namespace codec_test;

namespace {

// The samples of a binary 8-bit PGM/PPM file of that many samples: its last
// bytes (the header may hold comments).
Bytes pnm_pixels(const Bytes& pnm, size_t samples) {
  // A PGM or PPM file always has a header, so a file of just the sample bytes or fewer is cut
  // short. The check also keeps the subtraction below from going before the start of the buffer.
  REQUIRE(pnm.size() > samples);
  // Counting from the end means that the samples must be the last thing in the file. A 70 x 46
  // colour picture takes the last 9660 bytes, a grey one the last 3220.
  return Bytes(pnm.end() - static_cast<long>(samples), pnm.end());
}

// Reads one byte per sample, so it fits 8-bit planes only. The coordinates are those of the
// channel's own plane, which for subsampled chroma is smaller than the luma plane, and they are
// not checked. Rows are found by the stride, which may be larger than the width.
uint8_t sample(const orvi_image* image, orvi_channel channel, int x, int y) {
  size_t stride = 0;
  const uint8_t* data = orvi_image_get_plane_readonly2(image, channel, &stride);
  return data[static_cast<size_t>(y) * stride + static_cast<size_t>(x)];
}

// Converted colours can leave the 8-bit range: luma 255 with a centred Cr of 127 gives 255 + 178 =
// 433, which must become 255. A bare cast would wrap it to 177.
uint8_t clamp8(int v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// What djpeg -nosmooth writes for the planes we decoded: grey as is, YCbCr
// with each chroma sample over the pixels it covers, converted in libjpeg's
// own fixed-point arithmetic.
Bytes as_djpeg_pixels(const orvi_image* image) {
  const int w = orvi_image_get_width(image, orvi_channel_Y);
  const int h = orvi_image_get_height(image, orvi_channel_Y);
  const bool grey = !orvi_image_has_channel(image, orvi_channel_Cb);
  // The subsampling factors come from the decoded plane sizes, not from the test case: a luma
  // width of 70 with a Cb width of 35 gives 2, equal widths give 1. Other ratios are not told
  // apart.
  const int sx = grey ? 1 : (orvi_image_get_width(image, orvi_channel_Cb) < w ? 2 : 1);
  const int sy = grey ? 1 : (orvi_image_get_height(image, orvi_channel_Cb) < h ? 2 : 1);
  // 16 fractional bits, rounded to nearest: 1.40200 becomes 91881. Adding 0.5 rounds correctly for
  // positive values only, so the green terms below negate the result instead of passing in a
  // negative factor.
  auto fix = [](double v) { return static_cast<int64_t>(v * 65536 + 0.5); };
  Bytes out;
  for (int y = 0; y < h; y++) {
    for (int x = 0; x < w; x++) {
      const int luma = sample(image, orvi_channel_Y, x, y);
      if (grey) {
        out.push_back(static_cast<uint8_t>(luma));
        continue;
      }
      // The integer division repeats a chroma sample: with a factor of 2, pixels 0 and 1 both read
      // chroma column 0. This is the plain replication that -nosmooth selects; interpolating here
      // would break the byte comparison.
      const int64_t cb = sample(image, orvi_channel_Cb, x / sx, y / sy) - 128;
      const int64_t cr = sample(image, orvi_channel_Cr, x / sx, y / sy) - 128;
      // Half a unit added before the shift rounds to nearest, for negative products too. With cr =
      // -1, (-91881 + 32768) >> 16 is -1, whereas without it the shift would give -2.
      const int64_t half = 1 << 15;
      out.push_back(clamp8(luma + static_cast<int>((fix(1.40200) * cr + half) >> 16)));
      // Both chroma terms are summed before the single rounding. Rounding each on its own could
      // differ by one from what djpeg writes.
      out.push_back(
          clamp8(luma + static_cast<int>((-fix(0.71414) * cr - fix(0.34414) * cb + half) >> 16)));
      out.push_back(clamp8(luma + static_cast<int>((fix(1.77200) * cb + half) >> 16)));
    }
  }
  return out;
}

// One row of the HEVC test. The last two fields have defaults so that most rows can leave them
// out; x265_options has no effect when ffmpeg is set, since that path does not pass it on.
struct HevcCase {
  const char* name;
  int width, height;
  orvi_chroma chroma;
  int depth;
  codec_files::HeicOptions options;
  bool ffmpeg = false;
  const char* x265_options = "";
};

}  // namespace

TEST_CASE("HEIC files of x265 streams decode as ffmpeg decodes the streams", "[hevc][files]") {
  const HevcCase c = GENERATE(
      // 100 x 60 is no multiple of the coding block: x265 adds a conformance window.
      HevcCase{"heic_420_8", 100, 60, orvi_chroma_420, 8, {}},
      HevcCase{"heic_420_10", 64, 64, orvi_chroma_420, 10, {}},
      HevcCase{"heic_444_8", 64, 48, orvi_chroma_444, 8, {}},
      HevcCase{"heic_444_10", 48, 32, orvi_chroma_444, 10, {}},
      HevcCase{"heic_mono_8", 64, 40, orvi_chroma_monochrome, 8, {}},
      HevcCase{"heic_mono_10", 40, 32, orvi_chroma_monochrome, 10, {}},
      // The bit depth then comes from hvcC alone.
      HevcCase{"heic_no_pixi_10", 64, 32, orvi_chroma_420, 10, {4, false, true}},
      HevcCase{"heic_no_pixi_8", 32, 32, orvi_chroma_444, 8, {4, false, false}},
      // NAL units behind 2-byte lengths, which the core rewrites.
      HevcCase{"heic_length2", 64, 48, orvi_chroma_420, 8, {2, true, true}},
      // 1-byte lengths: without x265's long SEI of its settings.
      HevcCase{
          "heic_length1", 16, 16, orvi_chroma_monochrome, 8, {1, true, false}, false, "--no-info"},
      // A stream of ffmpeg's libx265 encoder rather than the x265 command.
      HevcCase{"heic_ffmpeg_420_8", 80, 48, orvi_chroma_420, 8, {}, true});
  INFO(c.name);
  Image pic = picture(c.width, c.height, c.chroma, c.depth);
  const Bytes annexb = c.ffmpeg ? ffmpeg_x265_annexb(pic.get(), c.name)
                                : x265_annexb(pic.get(), c.name, c.x265_options);
  const Bytes file = codec_files::heic_from_annexb(annexb, c.options);
  plugin_harness::write_file(temp_path(std::string(c.name) + ".heic"), file);

  // The generator's own file reads back through its own walker.
  const heif_walker::File walked = heif_walker::walk(file);
  REQUIRE(walked.primary() != nullptr);
  REQUIRE(walked.primary()->type == "hvc1");
  REQUIRE((walked.primary()->property("pixi") != nullptr) == c.options.with_pixi);

  // The default decoder (FFmpeg's) and libde265, each chosen by its id.
  Image reference = ffmpeg_hevc(annexb, c.name, c.width, c.height, c.chroma, c.depth);
  for (const char* decoder : {static_cast<const char*>(nullptr), "ffmpeg", "libde265"}) {
    CAPTURE((decoder ? decoder : "(default)"));
    Decoded ours = library_decode(file, decoder);
    CHECK(ours.width == c.width);
    CHECK(ours.height == c.height);
    CHECK(ours.luma_bits == c.depth);
    if (c.chroma != orvi_chroma_monochrome) CHECK(ours.chroma_bits == c.depth);
    CHECK(orvi_image_get_chroma_format(ours.image.get()) == c.chroma);
    require_equal(ours.image.get(), reference.get());
  }
}

TEST_CASE("AVIF files of aomenc streams decode as dav1d decodes the streams", "[av1][files]") {
  struct Av1Case {
    const char* name;
    int width, height;
    orvi_chroma chroma;
    int depth;
    codec_files::AvifOptions options;
  };
  // 66 x 50 is no multiple of 8 in either direction, and its 4:2:0 chroma planes are 33 x 25, so
  // the first row also covers odd chroma sizes.
  const Av1Case c = GENERATE(Av1Case{"avif_420_8", 66, 50, orvi_chroma_420, 8, {}},
                             Av1Case{"avif_420_10", 64, 48, orvi_chroma_420, 10, {}},
                             Av1Case{"avif_444_8", 48, 40, orvi_chroma_444, 8, {}},
                             Av1Case{"avif_444_10", 32, 32, orvi_chroma_444, 10, {}},
                             Av1Case{"avif_mono_8", 64, 32, orvi_chroma_monochrome, 8, {}},
                             Av1Case{"avif_no_config_obus", 64, 32, orvi_chroma_420, 8, {false}});
  INFO(c.name);
  Image pic = picture(c.width, c.height, c.chroma, c.depth);
  const Bytes ivf = aomenc_ivf(pic.get(), c.name);
  const Bytes file = codec_files::avif_from_ivf(ivf, c.options);
  plugin_harness::write_file(temp_path(std::string(c.name) + ".avif"), file);

  Decoded ours = library_decode(file);
  CHECK(ours.width == c.width);
  CHECK(ours.height == c.height);
  CHECK(ours.luma_bits == c.depth);
  CHECK(orvi_image_get_chroma_format(ours.image.get()) == c.chroma);

  // dav1d gets the IVF stream itself, not the AVIF file, so a mistake in the boxes or in how the
  // library reads them cannot affect both sides alike.
  Image reference = dav1d_decode(ivf, true, c.name, c.width, c.height, c.chroma, c.depth);
  require_equal(ours.image.get(), reference.get());
}

TEST_CASE("JPEG-in-HEIF files of cjpeg streams decode as djpeg decodes the streams",
          "[jpeg][files]") {
  struct JpegCase {
    const char* name;
    const char* options;
    bool grey;
  };
  // The first row names no sampling and leaves it to cjpeg's default. as_djpeg_pixels reads the
  // factors from the decoded planes, so nothing here has to repeat them.
  const JpegCase c = GENERATE(JpegCase{"jpeg_420", "-quality 85", false},
                              JpegCase{"jpeg_444", "-quality 90 -sample 1x1", false},
                              JpegCase{"jpeg_grey", "-quality 80 -grayscale", true});
  INFO(c.name);
  // Neither side is a multiple of 8, so the blocks at the right and bottom edges are only partly
  // visible.
  const int width = 70, height = 46;
  Image rgb = plugin_harness::make_rgb_planar(width, height, 8, false, 5);
  REQUIRE(rgb);
  const std::string base = temp_path(c.name);
  plugin_harness::write_file(base + ".ppm", plugin_harness::to_pnm(rgb.get()));
  // The grey case starts from the same colour PPM; -grayscale makes cjpeg drop the colour.
  const Bytes jpeg =
      run_tool("cjpeg " + std::string(c.options) + " -outfile " + base + ".jpg " + base + ".ppm",
               base + ".jpg");
  const Bytes file = codec_files::jpeg_heif(jpeg);

  Decoded ours = library_decode(file);
  CHECK(ours.width == width);
  CHECK(ours.height == height);
  CHECK(ours.luma_bits == 8);
  // The options must match the arithmetic of as_djpeg_pixels: without -nosmooth djpeg may
  // interpolate subsampled chroma, and the bytes would differ even if the library decoded every
  // plane correctly.
  const Bytes reference = pnm_pixels(
      run_tool("djpeg -dct int -nosmooth -pnm -outfile " + base + ".pnm " + base + ".jpg",
               base + ".pnm"),
      static_cast<size_t>(width * height * (c.grey ? 1 : 3)));
  // djpeg writes RGB while the library is compared by its YCbCr planes, so a mismatch in a colour
  // case can come from the conversion as well as from the decoding. The grey case has no
  // conversion.
  require_same_bytes(as_djpeg_pixels(ours.image.get()), reference);
}

TEST_CASE("JPEG 2000-in-HEIF files of opj_compress codestreams decode as opj_decompress does",
          "[jpeg2000][files]") {
  struct J2kCase {
    const char* name;
    const char* options;
    bool grey;
  };
  const J2kCase c =
      GENERATE(J2kCase{"j2k_rgb_lossless", "", false}, J2kCase{"j2k_rgb_lossy", "-r 20", false},
               J2kCase{"j2k_grey_lossy", "-r 10", true});
  INFO(c.name);
  const int width = 60, height = 44;
  Image rgb = plugin_harness::make_rgb_planar(width, height, 8, false, 9);
  REQUIRE(rgb);
  Image grey = picture(width, height, orvi_chroma_monochrome, 8, 9);
  const std::string base = temp_path(c.name);
  // The OpenJPEG commands choose the picture format by the file extension, so it has to fit the
  // number of components.
  const std::string ext = c.grey ? ".pgm" : ".ppm";
  plugin_harness::write_file(base + ext, plugin_harness::to_pnm(c.grey ? grey.get() : rgb.get()));
  const Bytes j2k = run_tool("opj_compress -i " + base + ext + " -o " + base + ".j2k " + c.options,
                             base + ".j2k");
  const Bytes file = codec_files::j2k_heif(j2k);

  Decoded ours = library_decode(file);
  CHECK(ours.width == width);
  CHECK(ours.height == height);
  const size_t samples = static_cast<size_t>(width * height * (c.grey ? 1 : 3));
  // The ".out" in the name keeps the decoded picture from overwriting the source picture, which
  // has the same base and extension.
  const Bytes reference = pnm_pixels(
      run_tool("opj_decompress -i " + base + ".j2k -o " + base + ".out" + ext, base + ".out" + ext),
      samples);
  const Bytes decoded = pnm_pixels(plugin_harness::to_pnm(ours.image.get()), samples);
  require_same_bytes(decoded, reference);
  // Without a rate option opj_compress codes losslessly, so the source itself can be the
  // reference. This catches an error that both decoders would share. The comparison uses the
  // colour source, so a grey lossless row would need the grey one here.
  if (std::string(c.options).empty()) {
    require_same_bytes(decoded, pnm_pixels(plugin_harness::to_pnm(rgb.get()), samples));
  }
}

// The seeds of the fuzz corpus with hostile configuration boxes
// (fuzz/corpus/make_codec_config_seeds.cc): each ends in a clear error, or,
// where the box only misstates the coded format, decodes with a warning;
// the valid files beside them decode.
TEST_CASE("hostile configuration boxes end in an error", "[files][hostile]") {
  struct Seed {
    const char* name;
    bool decodes;
    // A configuration that misstates the format: the picture comes as
    // decoded, with a warning.
    bool warns = false;
  };
  const Seed s = GENERATE(
      Seed{"hevc_valid.heic", true}, Seed{"av1_valid.avif", true},
      Seed{"hvcC_one_byte.heic", false}, Seed{"hvcC_header_only.heic", false},
      Seed{"hvcC_truncated_array.heic", false}, Seed{"hvcC_array_count_past_box.heic", false},
      Seed{"hvcC_nal_count_past_box.heic", false}, Seed{"hvcC_nal_length_past_box.heic", false},
      Seed{"hvcC_length_size_3.heic", false},
      // 4-byte lengths below 256 read as 1-byte lengths: three empty units,
      // then the real one, so still the same stream.
      Seed{"hvcC_length_size_mismatch.heic", true}, Seed{"hvcC_no_arrays.heic", false},
      Seed{"hvcC_wrong_format.heic", true, true}, Seed{"hevc_huge_ispe.heic", false},
      Seed{"hevc_sps_larger_than_ispe.heic", false}, Seed{"av1C_bad_marker.avif", false},
      Seed{"av1C_bad_version.avif", false}, Seed{"av1C_two_bytes.avif", false},
      Seed{"av1C_cut_config_obu.avif", false}, Seed{"av1C_wrong_format.avif", true, true});
  INFO(s.name);
  const Bytes file = plugin_harness::read_file(std::string(ORVI_FUZZ_FILE_CORPUS) + "/" + s.name);
  REQUIRE(!file.empty());
  orvi_context* ctx = orvi_context_alloc();
  REQUIRE(ctx);
  std::unique_ptr<orvi_context, void (*)(orvi_context*)> owner(ctx, orvi_context_free);
  orvi_error err = orvi_context_read_from_memory(ctx, file.data(), file.size(), nullptr);
  orvi_image* img = nullptr;
  if (err.code == orvi_error_Ok) {
    orvi_image_handle* handle = nullptr;
    err = orvi_context_get_primary_image_handle(ctx, &handle);
    if (err.code == orvi_error_Ok) {
      err = orvi_decode_image(handle, &img, orvi_colorspace_undefined, orvi_chroma_undefined,
                              nullptr);
      orvi_image_handle_release(handle);
    }
  }
  Image owned(img);
  INFO(err.message);
  CHECK((err.code == orvi_error_Ok) == s.decodes);
  CHECK((img != nullptr) == s.decodes);
  REQUIRE(err.message != nullptr);
  if (img) CHECK((orvi_image_get_decoding_warnings(img, 0, nullptr, 0) > 0) == s.warns);
}

// A grid of x265 tiles, boxes by the generator: the tiles decoded by ffmpeg
// and put together (the hook independent_grid_decode, which the grid tests of
// files our writer makes use too) give back the picture the tiles were cut
// from, up to the coding loss.
TEST_CASE("grid files of x265 tiles: the tiles put together give the picture", "[hevc][grid]") {
  const int tile = 64, rows = 2, columns = 3;
  // The picture is 172 x 118 while the tiles cover 192 x 128, so the last column shows 44 of its
  // 64 pixels and the last row 54. Assembly has to crop, not only copy.
  const int width = columns * tile - 20, height = rows * tile - 10;
  Image whole = picture(columns * tile, rows * tile, orvi_chroma_420, 8);
  std::vector<Bytes> streams;
  // Tiles are collected row by row, the order in which a HEIF grid lists them. Row 1, column 2 is
  // cut at (128, 64) and becomes stream 5.
  for (int r = 0; r < rows; r++) {
    for (int c = 0; c < columns; c++) {
      orvi_image* part = nullptr;
      REQUIRE(orvi_image_extract_area(whole.get(), c * tile, r * tile, tile, tile,
                                      orvi_get_global_security_limits(), &part)
                  .code == orvi_error_Ok);
      Image owned(part);
      streams.push_back(
          x265_annexb(part, "grid_tile_" + std::to_string(r) + std::to_string(c), "--crf 12"));
    }
  }
  const Bytes file = codec_files::heic_grid_from_annexb(streams, rows, columns, width, height);
  plugin_harness::write_file(temp_path("grid_2x3.heic"), file);
  const heif_walker::File walked = heif_walker::walk(file);
  REQUIRE(walked.primary() != nullptr);
  REQUIRE(walked.primary()->type == "grid");

  // The library's decoder takes no part in this test. It shows that the hook can be relied on as a
  // reference before the following tests compare the library with it.
  Image assembled = independent_grid_decode(walked, walked.primary_item, "grid_2x3");
  CHECK(orvi_image_get_width(assembled.get(), orvi_channel_Y) == width);
  CHECK(orvi_image_get_height(assembled.get(), orvi_channel_Y) == height);
  orvi_image* area = nullptr;
  // The source still has the full 192 x 128 samples; it is cut to the visible area so that both
  // pictures have the same size for the PSNR.
  REQUIRE(orvi_image_extract_area(whole.get(), 0, 0, width, height,
                                  orvi_get_global_security_limits(), &area)
              .code == orvi_error_Ok);
  Image expected(area);
  const double psnr = plugin_harness::psnr(assembled.get(), expected.get());
  INFO("PSNR " << psnr);
  CHECK(psnr > 40);
}

// The library's decode of a grid against the hook.
TEST_CASE("a grid of x265 tiles decodes as the tiles decoded by ffmpeg, put together",
          "[hevc][grid]") {
  const int tile = 64, rows = 2, columns = 2;
  const int width = columns * tile - 14, height = rows * tile - 6;
  Image whole = picture(columns * tile, rows * tile, orvi_chroma_420, 8);
  std::vector<Bytes> streams;
  for (int r = 0; r < rows; r++) {
    for (int c = 0; c < columns; c++) {
      orvi_image* part = nullptr;
      REQUIRE(orvi_image_extract_area(whole.get(), c * tile, r * tile, tile, tile,
                                      orvi_get_global_security_limits(), &part)
                  .code == orvi_error_Ok);
      Image owned(part);
      streams.push_back(x265_annexb(part, "lgrid_tile_" + std::to_string(r) + std::to_string(c)));
    }
  }
  const Bytes file = codec_files::heic_grid_from_annexb(streams, rows, columns, width, height);
  const heif_walker::File walked = heif_walker::walk(file);
  Image reference = independent_grid_decode(walked, walked.primary_item, "lgrid");
  for (const char* decoder : {static_cast<const char*>(nullptr), "ffmpeg", "libde265"}) {
    CAPTURE((decoder ? decoder : "(default)"));
    Decoded ours = library_decode(file, decoder);
    CHECK(ours.width == width);
    CHECK(ours.height == height);
    require_equal(ours.image.get(), reference.get());
  }
}

// The same for a grid of aomenc tiles against dav1d.
TEST_CASE("a grid of aomenc tiles decodes as the tiles decoded by dav1d, put together",
          "[av1][grid]") {
  const int tile = 64, rows = 2, columns = 3;
  const int width = columns * tile - 18, height = rows * tile - 4;
  Image whole = picture(columns * tile, rows * tile, orvi_chroma_420, 8);
  std::vector<Bytes> streams;
  for (int r = 0; r < rows; r++) {
    for (int c = 0; c < columns; c++) {
      orvi_image* part = nullptr;
      REQUIRE(orvi_image_extract_area(whole.get(), c * tile, r * tile, tile, tile,
                                      orvi_get_global_security_limits(), &part)
                  .code == orvi_error_Ok);
      Image owned(part);
      streams.push_back(aomenc_ivf(part, "agrid_tile_" + std::to_string(r) + std::to_string(c)));
    }
  }
  const Bytes file = codec_files::avif_grid_from_ivf(streams, rows, columns, width, height);
  const heif_walker::File walked = heif_walker::walk(file);
  REQUIRE(walked.primary() != nullptr);
  REQUIRE(walked.primary()->type == "grid");
  Image reference = independent_grid_decode(walked, walked.primary_item, "agrid");
  // libaom's tiles as well: each taken over from a context of its own.
  for (const char* decoder : {static_cast<const char*>(nullptr), "aom"}) {
    INFO("decoder " << (decoder ? decoder : "preferred"));
    Decoded tiles = library_decode(file, decoder);
    CHECK(tiles.width == width);
    CHECK(tiles.height == height);
    require_equal(tiles.image.get(), reference.get());
  }
  Decoded ours = library_decode(file);
  orvi_image* area = nullptr;
  REQUIRE(orvi_image_extract_area(whole.get(), 0, 0, width, height,
                                  orvi_get_global_security_limits(), &area)
              .code == orvi_error_Ok);
  Image expected(area);
  const double psnr = plugin_harness::psnr(ours.image.get(), expected.get());
  INFO("PSNR " << psnr);
  CHECK(psnr > 30);
}

// Grids with an alpha grid of the same layout: the colour and the alpha
// planes are the tiles as the independent decoders decode them, put
// together, whether the tiles cover the output exactly or the last row and
// column are cut; what lies past each row of a plane (up to its stride) is
// zero, as for any plane. The second decode takes planes that the first
// freed.
TEST_CASE("grids with an alpha grid decode as their tiles decoded by dav1d and ffmpeg",
          "[grid][alpha][av1][hevc]") {
  struct GridAlphaCase {
    const char* name;
    bool hevc;
    int tile, rows, columns, width, height;
  };
  const GridAlphaCase c =
      GENERATE(GridAlphaCase{"agrid_alpha_exact", false, 64, 2, 3, 192, 128},
               GridAlphaCase{"agrid_alpha_cut", false, 64, 2, 3, 173, 123},
               GridAlphaCase{"agrid_alpha_large_cut", false, 384, 2, 2, 731, 747},
               GridAlphaCase{"hgrid_alpha_exact", true, 64, 2, 3, 192, 128},
               GridAlphaCase{"hgrid_alpha_cut", true, 64, 2, 3, 150, 97});
  INFO(c.name);
  std::vector<Bytes> colour, alpha;
  for (int i = 0; i < c.rows * c.columns; i++) {
    const std::string tag = std::string(c.name) + "_" + std::to_string(i);
    Image pic = picture(c.tile, c.tile, orvi_chroma_420, 8, 50 + static_cast<uint32_t>(i));
    Image mask = picture(c.tile, c.tile, orvi_chroma_monochrome, 8, 80 + static_cast<uint32_t>(i));
    colour.push_back(c.hevc ? x265_annexb(pic.get(), tag) : aomenc_ivf(pic.get(), tag));
    alpha.push_back(c.hevc ? x265_annexb(mask.get(), tag + "_alpha")
                           : aomenc_ivf(mask.get(), tag + "_alpha"));
  }
  const auto rows = static_cast<uint32_t>(c.rows), columns = static_cast<uint32_t>(c.columns);
  const auto width = static_cast<uint32_t>(c.width), height = static_cast<uint32_t>(c.height);
  const Bytes file = c.hevc ? codec_files::heic_grid_with_alpha_from_annexb(colour, alpha, rows,
                                                                            columns, width, height)
                            : codec_files::avif_grid_with_alpha_from_ivf(colour, alpha, rows,
                                                                         columns, width, height);
  plugin_harness::write_file(output_path(std::string(c.name) + (c.hevc ? ".heic" : ".avif")), file);
  const heif_walker::File walked = heif_walker::walk(file);
  Image colour_reference = independent_grid_decode(walked, 1, std::string(c.name) + "_colour");
  Image alpha_reference =
      independent_grid_decode(walked, rows * columns + 2, std::string(c.name) + "_mask");
  const Bytes colour_planes = planes_of(colour_reference.get());
  const Bytes alpha_plane = planes_of(alpha_reference.get());

  for (int pass = 0; pass < 2; pass++) {
    Decoded ours = library_decode(file);
    CHECK(ours.width == c.width);
    CHECK(ours.height == c.height);
    REQUIRE(orvi_image_has_channel(ours.image.get(), orvi_channel_Alpha));
    // The alpha plane comes after the colour planes.
    const Bytes planes = planes_of(ours.image.get());
    REQUIRE(planes.size() == colour_planes.size() + alpha_plane.size());
    CHECK(Bytes(planes.begin(), planes.begin() + static_cast<std::ptrdiff_t>(
                                                     colour_planes.size())) == colour_planes);
    CHECK(Bytes(planes.begin() + static_cast<std::ptrdiff_t>(colour_planes.size()), planes.end()) ==
          alpha_plane);
    for (orvi_channel ch : {orvi_channel_Y, orvi_channel_Cb, orvi_channel_Cr, orvi_channel_Alpha}) {
      size_t stride = 0;
      const uint8_t* p = orvi_image_get_plane_readonly2(ours.image.get(), ch, &stride);
      REQUIRE(p != nullptr);
      const auto row = static_cast<size_t>(orvi_image_get_width(ours.image.get(), ch));
      size_t nonzero = 0;
      for (int y = 0; y < orvi_image_get_height(ours.image.get(), ch); y++) {
        for (size_t x = row; x < stride; x++)
          nonzero += p[static_cast<size_t>(y) * stride + x] != 0;
      }
      CHECK(nonzero == 0);
    }
  }
}

// A grid's alpha grid that cannot be decoded fails the decode with its own
// reason, whether the file's reading finds it (tiles of two sizes) or the
// decode of its tiles does (tiles of two formats).
TEST_CASE("a grid whose alpha grid is broken fails the decode with the alpha grid's reason",
          "[grid][alpha][av1][hostile]") {
  struct BrokenAlpha {
    const char* name;
    int odd_size;
    orvi_chroma odd_chroma;
    const char* reason;
  };
  const BrokenAlpha c =
      GENERATE(BrokenAlpha{"agrid_alpha_sizes", 32, orvi_chroma_monochrome, "the first tile 64x64"},
               BrokenAlpha{"agrid_alpha_formats", 64, orvi_chroma_420,
                           "has another colourspace or chroma than the first tile"});
  INFO(c.name);
  std::vector<Bytes> colour, alpha;
  for (int i = 0; i < 4; i++) {
    const std::string tag = std::string(c.name) + "_" + std::to_string(i);
    Image pic = picture(64, 64, orvi_chroma_420, 8, 60 + static_cast<uint32_t>(i));
    const bool odd = i == 3;
    Image mask =
        picture(odd ? c.odd_size : 64, odd ? c.odd_size : 64,
                odd ? c.odd_chroma : orvi_chroma_monochrome, 8, 90 + static_cast<uint32_t>(i));
    colour.push_back(aomenc_ivf(pic.get(), tag));
    alpha.push_back(aomenc_ivf(mask.get(), tag + "_alpha"));
  }
  const Bytes file = codec_files::avif_grid_with_alpha_from_ivf(colour, alpha, 2, 2, 120, 100);
  plugin_harness::write_file(output_path(std::string(c.name) + ".bin"), file);

  orvi_context* ctx = orvi_context_alloc();
  std::unique_ptr<orvi_context, void (*)(orvi_context*)> owner(ctx, orvi_context_free);
  REQUIRE(orvi_context_read_from_memory(ctx, file.data(), file.size(), nullptr).code ==
          orvi_error_Ok);
  orvi_image_handle* raw = nullptr;
  REQUIRE(orvi_context_get_primary_image_handle(ctx, &raw).code == orvi_error_Ok);
  std::unique_ptr<orvi_image_handle, void (*)(const orvi_image_handle*)> handle(
      raw, orvi_image_handle_release);
  orvi_image* img = nullptr;
  const orvi_error err = orvi_decode_image(handle.get(), &img, orvi_colorspace_undefined,
                                           orvi_chroma_undefined, nullptr);
  INFO(err.message);
  CHECK(img == nullptr);
  CHECK(err.code != orvi_error_Ok);
  CHECK(std::string(err.message).find(c.reason) != std::string::npos);
  if (img) orvi_image_release(img);
}

// A 64 x 64 item whose SPS (x265's, rewritten) says 16384 x 16384: decoding
// that picture would take some 400 MB of planes. The mismatch is found in
// the SPS, so that libde265 never starts: the child's memory hardly grows.
TEST_CASE("an HEVC item whose SPS is far larger than its ispe is refused before libde265 runs",
          "[hevc][files][hostile]") {
  if (!memory_probe::available()) SKIP("peak memory is not measurable under the sanitizers");
  Image pic = picture(64, 64, orvi_chroma_420, 8);
  Bytes edited;
  for (const Bytes& nal :
       codec_files::split_annexb(x265_annexb(pic.get(), "sps_16384", "--no-info"))) {
    edited.insert(edited.end(), {0, 0, 0, 1});
    const Bytes unit = codec_files::hevc_nal_type(nal) == 33
                           ? codec_files::hevc_sps_with_size(nal, 16384, 16384)
                           : nal;
    edited.insert(edited.end(), unit.begin(), unit.end());
  }
  codec_files::HeicOptions options;
  options.ispe_width = 64;
  options.ispe_height = 64;
  const Bytes file = codec_files::heic_from_annexb(edited, options);
  INFO("file of " << file.size() << " bytes");
  REQUIRE(file.size() < 4096);
  // The HEVC decoder modules are opened on their first use: here, so that
  // the child's growth is that of the decode alone.
  REQUIRE(orvi_have_decoder_for_format(orvi_compression_HEVC) == 1);

  auto run = memory_probe::run_in_child([&] {
    orvi_context* ctx = orvi_context_alloc();
    std::unique_ptr<orvi_context, void (*)(orvi_context*)> owner(ctx, orvi_context_free);
    if (orvi_context_read_from_memory(ctx, file.data(), file.size(), nullptr).code !=
        orvi_error_Ok) {
      return 2;
    }
    orvi_image_handle* handle = nullptr;
    if (orvi_context_get_primary_image_handle(ctx, &handle).code != orvi_error_Ok) return 3;
    orvi_image* img = nullptr;
    orvi_error err =
        orvi_decode_image(handle, &img, orvi_colorspace_undefined, orvi_chroma_undefined, nullptr);
    orvi_image_handle_release(handle);
    Image owned(img);
    if (err.code != orvi_error_Invalid_input || err.subcode != orvi_suberror_Invalid_image_size) {
      return 4;
    }
    return 0;
  });
  REQUIRE(run.ran);
  CHECK(run.exit_code == 0);
  INFO("peak growth " << run.growth() / (1024 * 1024) << " MiB");
  CHECK(run.growth() < 16 * 1024 * 1024);
}
