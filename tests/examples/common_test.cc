// The routines that the tools share.
#include "common.h"

#include <catch2/catch_test_macros.hpp>
#include <catch2/matchers/catch_matchers_floating_point.hpp>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "tool_runner.h"

namespace fs = std::filesystem;
using orvi_tool_test::case_dir;

namespace {

// The stream is closed when the function returns, so the whole file is on disk before a caller
// opens it. An empty vector gives a file of zero bytes, which one of the rows below needs.
void write_bytes(const fs::path& p, const std::vector<uint8_t>& bytes) {
  std::ofstream out(p, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// Builds a complete ftyp box. The 16 fixed bytes are size, type, major brand and minor version,
// and each compatible brand adds four: two brands give 24. Each brand string must have at least
// four characters, because four are copied without looking at its length.
std::vector<uint8_t> ftyp(const char* major, std::vector<const char*> compatible) {
  std::vector<uint8_t> b;
  uint32_t size = 16 + 4 * static_cast<uint32_t>(compatible.size());
  // The size is stored with the highest byte first, so 24 becomes 00 00 00 18.
  for (int i = 3; i >= 0; i--) b.push_back(uint8_t(size >> (8 * i)));
  for (const char* s : {"ftyp", major}) b.insert(b.end(), s, s + 4);
  b.insert(b.end(), {0, 0, 0, 0});
  for (const char* c : compatible) b.insert(b.end(), c, c + 4);
  return b;
}

// Lets a unique_ptr release the image through the C interface, also when a failed check leaves the
// test early.
struct ImageOwner {
  void operator()(orvi_image* i) const { orvi_image_release(i); }
};
using ImagePtr = std::unique_ptr<orvi_image, ImageOwner>;

ImagePtr gradient_rgb(int w, int h) {
  orvi_image* img = nullptr;
  REQUIRE(orvi_image_create(w, h, orvi_colorspace_RGB, orvi_chroma_interleaved_RGB, &img).code ==
          orvi_error_Ok);
  REQUIRE(orvi_image_add_plane(img, orvi_channel_interleaved, w, h, 8).code == orvi_error_Ok);
  size_t stride = 0;
  uint8_t* p = orvi_image_get_plane2(img, orvi_channel_interleaved, &stride);
  for (int y = 0; y < h; y++) {
    for (int x = 0; x < w; x++) {
      // Rows are addressed by the stride, which may be larger than the 3 * w bytes of the pixels.
      uint8_t* px = p + size_t(y) * stride + 3 * size_t(x);
      // The cast keeps the low eight bits: at x = 40 the value 280 is stored as 24. At 64 x 48
      // only red wraps like this, since green ends at 235 and blue at 110.
      px[0] = uint8_t(x * 7);
      px[1] = uint8_t(y * 5);
      px[2] = uint8_t(x + y);
    }
  }
  return ImagePtr(img);
}

// Makes a file in which the samples are stored without loss, the basis of the exact PSNR values
// below. The image stays with the caller; the context and the encoder are created and freed here,
// after the file is written.
void write_uncompressed(const orvi_image* img, const fs::path& path) {
  orvi_context* ctx = orvi_context_alloc();
  orvi_encoder* enc = nullptr;
  REQUIRE(orvi_context_get_encoder_for_format(ctx, orvi_compression_uncompressed, &enc).code ==
          orvi_error_Ok);
  REQUIRE(orvi_context_encode_image(ctx, img, enc, nullptr, nullptr).code == orvi_error_Ok);
  REQUIRE(orvi_context_write_to_file(ctx, path.c_str()).code == orvi_error_Ok);
  orvi_encoder_release(enc);
  orvi_context_free(ctx);
}

}  // namespace

TEST_CASE("fourcc_to_string gives the four characters, unprintable ones as dots") {
  // The code is read from its highest byte down: 0x68, 0x76, 0x63, 0x31 are h, v, c and 1.
  CHECK(orvi_examples::fourcc_to_string(0x68766331) == "hvc1");
  // The space, 0x20, counts as printable and stays at the end.
  CHECK(orvi_examples::fourcc_to_string(0x75726920) == "uri ");
  CHECK(orvi_examples::fourcc_to_string(0x00FF4101) == "..A.");
}

TEST_CASE("path_without_suffix cuts the suffix of the file name only") {
  struct Row {
    const char* path;
    const char* stem;
  };
  // Only the last dot of the last path component starts a suffix, so a.b.c loses just .c and
  // dir.old/photo loses nothing. A dot at the start of the file name marks a hidden file and is
  // kept.
  for (const Row& r :
       {Row{"photo.png", "photo"}, Row{"photo", "photo"}, Row{"dir.old/photo", "dir.old/photo"},
        Row{"dir.old/photo.y4m", "dir.old/photo"}, Row{"a.b.c", "a.b"},
        Row{"dir/.hidden", "dir/.hidden"}, Row{".hidden", ".hidden"}, Row{"./in.heic", "./in"},
        Row{"", ""}}) {
    INFO(r.path);
    CHECK(orvi_examples::path_without_suffix(r.path) == r.stem);
  }
}

TEST_CASE("check_for_valid_input_HEIF_file accepts HEIF brands and refuses everything else") {
  const fs::path dir = case_dir("common", "input-check");
  struct Row {
    const char* name;
    std::vector<uint8_t> bytes;
    int result;
  };
  // Result 0 accepts the file, 1 refuses it. One HEIF brand is enough, as major brand or in the
  // compatible list: isom with mif1 passes, isom with only iso2 and mp41 does not. The short row
  // ends inside the box type, so there is no brand to read.
  const std::vector<Row> rows = {
      {"heic.bin", ftyp("heic", {"mif1", "heic"}), 0},
      {"avif.bin", ftyp("avif", {"mif1", "miaf"}), 0},
      {"sequence.bin", ftyp("msf1", {"iso8"}), 0},
      {"compatible-only.bin", ftyp("isom", {"mif1"}), 0},
      {"mp4.bin", ftyp("isom", {"iso2", "mp41"}), 1},
      {"png.bin", {0x89, 'P', 'N', 'G', 13, 10, 26, 10, 0, 0, 0, 13, 'I', 'H', 'D', 'R'}, 1},
      {"short.bin", {0, 0, 0, 8, 'f', 't'}, 1},
      {"empty.bin", {}, 1},
  };
  for (const Row& r : rows) {
    write_bytes(dir / r.name, r.bytes);
    INFO(r.name);
    CHECK(orvi_examples::check_for_valid_input_HEIF_file((dir / r.name).string()) == r.result);
  }
  // A file that cannot be opened gives the same result as one with the wrong content.
  CHECK(orvi_examples::check_for_valid_input_HEIF_file((dir / "missing.heic").string()) == 1);
}

TEST_CASE("compute_psnr compares the decoded file with the image") {
  REQUIRE(orvi_init(nullptr).code == orvi_error_Ok);
  const fs::path dir = case_dir("common", "psnr");
  ImagePtr original = gradient_rgb(64, 48);
  // Both comparisons below read this one file. Identical samples have an error of zero, for which
  // the PSNR formula has no finite value, so the function is expected to report 100 instead.
  write_uncompressed(original.get(), dir / "gradient.heif");

  // A lossless copy is identical.
  CHECK(orvi_examples::compute_psnr(original.get(), (dir / "gradient.heif").string()) == 100.0);

  // Every sample one step off: MSE 1, PSNR 20 log10(255).
  ImagePtr shifted = gradient_rgb(64, 48);
  size_t stride = 0;
  uint8_t* p = orvi_image_get_plane2(shifted.get(), orvi_channel_interleaved, &stride);
  for (int y = 0; y < 48; y++) {
    // x counts samples and not pixels, so the loop covers all three colours of the 64 pixels in a
    // row.
    for (int x = 0; x < 64 * 3; x++) {
      uint8_t& v = p[size_t(y) * stride + size_t(x)];
      // 255 steps down because adding one would wrap to 0, a difference of 255. The sign does not
      // matter, as the error is squared.
      v = v == 255 ? 254 : uint8_t(v + 1);
    }
  }
  // 20 log10(255) is about 48.1308; the tolerance only covers rounding.
  CHECK_THAT(orvi_examples::compute_psnr(shifted.get(), (dir / "gradient.heif").string()),
             Catch::Matchers::WithinAbs(48.1308, 0.001));

  // Failure is reported through the return value: a negative number cannot be the PSNR of these
  // images.
  CHECK(orvi_examples::compute_psnr(original.get(), (dir / "missing.heif").string()) < 0);
  orvi_deinit();
}
