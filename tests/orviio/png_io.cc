/*
 * Tests loadPNG and PngEncoder against libpng used directly. Reader tests write a PNG through
 * libpng or as raw bytes, load it, and compare samples, transparency and metadata with expected
 * values. Encoder tests go the other way: the written file is first read by libpng alone and then,
 * in the round trips, by loadPNG, so an error that encoder and reader have in common still shows.
 * Other cases feed cut files and headers that claim huge sizes, expecting an error and no image,
 * and measure memory growth in a child process where the probe is available.
 */
#include <png.h>
#include <zlib.h>

#include <catch2/catch_test_macros.hpp>
#include <catch2/generators/catch_generators.hpp>
#include <csetjmp>
#include <string>

#include "decoder_png.h"
#include "encoder_png.h"
#include "orviio_test_support.h"
#include "support/bombs.h"
#include "support/memory_probe.h"

namespace {

// What libpng itself reads from a file.
struct RawPng {
  uint32_t width = 0, height = 0;
  int bit_depth = 0, color_type = 0;
  // No libpng transformation is requested, so the rows keep the file's own bit packing and its
  // big-endian 16-bit samples.
  std::vector<std::vector<uint8_t>> rows;
  std::vector<uint8_t> icc, exif;
  std::vector<std::pair<std::string, std::string>> texts;  // key, text (iTXt length)
};

// Reads a file without going through loadPNG, so that the encoder's output is judged independently
// of the reader under test.
RawPng read_raw_png(const std::string& path) {
  RawPng r;
  FILE* f = fopen(path.c_str(), "rb");
  REQUIRE(f);
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng errors land here. The structs and the file are released first, because FAIL leaves the
  // function by throwing.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    fclose(f);
    FAIL("libpng cannot read " << path);
  }
  png_init_io(png, f);
  png_read_info(png, info);
  r.width = png_get_image_width(png, info);
  r.height = png_get_image_height(png, info);
  r.bit_depth = png_get_bit_depth(png, info);
  r.color_type = png_get_color_type(png, info);
  png_charp name;
  int comp;
  png_bytep prof;
  png_uint_32 len;
  // The profile belongs to libpng's info struct, so it is copied out before that struct is
  // destroyed.
  if (png_get_iCCP(png, info, &name, &comp, &prof, &len) == PNG_INFO_iCCP)
    r.icc.assign(prof, prof + len);
  size_t rowbytes = png_get_rowbytes(png, info);
  // The row size comes from libpng because pixels may share bytes: 9 grey pixels of 1 bit take 2
  // bytes.
  r.rows.assign(r.height, std::vector<uint8_t>(rowbytes));
  for (auto& row : r.rows) png_read_row(png, row.data(), nullptr);
  // EXIF and text chunks may follow the image data, so they are fetched only after the file has
  // been read to its end.
  png_read_end(png, info);
  png_uint_32 exif_len;
  png_bytep exif;
  if (png_get_eXIf_1(png, info, &exif_len, &exif) == PNG_INFO_eXIf)
    r.exif.assign(exif, exif + exif_len);
  png_textp texts;
  int n = png_get_text(png, info, &texts, nullptr);
  for (int i = 0; i < n; i++) {
    // Compression values from 1 upward mark iTXt entries, whose length libpng keeps in a separate
    // field.
    size_t l = texts[i].compression >= 1 ? texts[i].itxt_length : texts[i].text_length;
    r.texts.push_back({texts[i].key, std::string(texts[i].text, l)});
  }
  png_destroy_read_struct(&png, &info, nullptr);
  fclose(f);
  return r;
}

// The index counts samples, so sample i starts at byte 2 * i with its high byte first.
unsigned sample16(const std::vector<uint8_t>& row, size_t i) {
  return (row[2 * i] << 8) | row[2 * i + 1];
}

// Packs samples (each below 2^bits) into a PNG row.
std::vector<uint8_t> pack_row(const std::vector<unsigned>& samples, int bits) {
  std::vector<uint8_t> row;
  if (bits == 16) {
    for (unsigned v : samples) {
      row.push_back(uint8_t(v >> 8));
      row.push_back(uint8_t(v));
    }
    return row;
  }
  // Counts the bits taken in the last byte, which PNG fills from the high end. The 2-bit samples
  // 0, 1, 2, 3 make 0x1B, and a fifth sample of 3 opens a new byte, 0xC0. At 8 bits the count
  // returns to 0 after each sample.
  int used = 0;
  for (unsigned v : samples) {
    if (used == 0) row.push_back(0);
    row.back() |= uint8_t(v << (8 - bits - used));
    used = (used + bits) % 8;
  }
  return row;
}

// A little-endian EXIF block whose first IFD holds the orientation (SHORT or
// LONG) and ImageWidth as SHORT.
std::vector<uint8_t> exif_block(uint16_t orientation, bool as_long = false) {
  // Byte-order mark, 42, directory offset 8 and an entry count of 2. Entries take 12 bytes, so
  // they start at 10 and 22, positions that the encoder test relies on.
  std::vector<uint8_t> b = {'I', 'I', 42, 0, 8, 0, 0, 0, 2, 0};
  auto put16 = [&](uint32_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
  };
  // The value is written low half first, so a small number has the same bytes as SHORT or LONG and
  // the two differ only in the type field.
  auto entry = [&](uint16_t tag, uint16_t type, uint32_t value) {
    put16(tag);
    put16(type);
    put16(1);
    put16(0);
    put16(value & 0xFFFF);
    put16(value >> 16);
  };
  // The width of 640 matches no image in these tests, so a rewritten value can be told from the
  // original. Tag 256 precedes 274 because directories are sorted.
  entry(256, 3, 640);
  entry(274, as_long ? 4 : 3, orientation);
  // Two zero halves form the next-directory offset, which ends the chain.
  put16(0);
  put16(0);
  return b;
}

uint32_t le32(const std::vector<uint8_t>& b, size_t pos) {
  // The top byte is cast first, since shifting a set high bit into the sign of an int is not
  // wanted here.
  return b[pos] | (b[pos + 1] << 8) | (b[pos + 2] << 16) | (uint32_t(b[pos + 3]) << 24);
}

}  // namespace

// Each case writes a file from a formula, loads it at the requested depth, and checks each sample
// against the conversion the table expects.
TEST_CASE("PNG files of every colour type and depth are read") {
  struct Case {
    const char* what;
    int color_type, bits;
    int channels;  // samples a pixel in the file
    // Depth asked of loadPNG. In this table it matters for 16-bit files, while files of 8 bits or
    // less give 8-bit samples even when 10 or 16 is asked for.
    int output_depth;
    orvi_chroma chroma;
    int plane_depth;  // significant bits of the image's samples
    // The expected image sample for a file sample v.
    unsigned (*expect)(unsigned v);
    bool palette = false;
  };
  // Small grey depths are scaled to the full 8-bit range, so the largest values, 1, 3 and 15, all
  // become 255. 16-bit samples lose their low bits instead: 65535 at depth 10 is 65535 >> 6 =
  // 1023.
  const std::vector<Case> cases = {
      {"grey 1-bit", 0, 1, 1, 10, orvi_chroma_monochrome, 8, [](unsigned v) { return v * 255; }},
      {"grey 2-bit", 0, 2, 1, 10, orvi_chroma_monochrome, 8, [](unsigned v) { return v * 85; }},
      {"grey 4-bit", 0, 4, 1, 10, orvi_chroma_monochrome, 8, [](unsigned v) { return v * 17; }},
      {"grey 8-bit", 0, 8, 1, 16, orvi_chroma_monochrome, 8, [](unsigned v) { return v; }},
      {"grey 16-bit as 16", 0, 16, 1, 16, orvi_chroma_monochrome, 16, [](unsigned v) { return v; }},
      {"grey 16-bit as 8", 0, 16, 1, 8, orvi_chroma_monochrome, 8,
       [](unsigned v) { return v >> 8; }},
      {"grey 16-bit as 10", 0, 16, 1, 10, orvi_chroma_monochrome, 10,
       [](unsigned v) { return v >> 6; }},
      {"grey+alpha 8-bit", 4, 8, 2, 10, orvi_chroma_monochrome, 8, [](unsigned v) { return v; }},
      {"grey+alpha 16-bit as 12", 4, 16, 2, 12, orvi_chroma_monochrome, 12,
       [](unsigned v) { return v >> 4; }},
      {"RGB 8-bit", 2, 8, 3, 10, orvi_chroma_interleaved_RGB, 8, [](unsigned v) { return v; }},
      {"RGBA 8-bit", 6, 8, 4, 10, orvi_chroma_interleaved_RGBA, 8, [](unsigned v) { return v; }},
      {"RGB 16-bit as 8", 2, 16, 3, 8, orvi_chroma_interleaved_RGB, 8,
       [](unsigned v) { return v >> 8; }},
      {"RGBA 16-bit as 10", 6, 16, 4, 10, orvi_chroma_interleaved_RRGGBBAA_LE, 10,
       [](unsigned v) { return v >> 6; }},
      {"RGB 16-bit as 16", 2, 16, 3, 16, orvi_chroma_interleaved_RRGGBB_LE, 16,
       [](unsigned v) { return v; }},
  };

  ScratchDir dir;
  // Nine pixels do not fill whole bytes at 1, 2 or 4 bits, so each such row ends in a partly used
  // byte.
  const uint32_t w = 9, h = 4;
  for (const Case& c : cases) {
    CAPTURE(c.what);
    const unsigned max = (1u << c.bits) - 1;
    auto file_sample = [&](uint32_t x, uint32_t y, int ch) {
      // Unsigned arithmetic may wrap without harm. Mixing column, row and channel makes swapped
      // rows or channels show up as wrong values.
      unsigned v = (x * 7919u + y * 104729u + ch * 1299709u) % (max + 1);
      if (x == 0) v = max;  // the extremes of the range
      if (x == 1) v = 0;
      return v;
    };
    std::vector<std::vector<uint8_t>> rows;
    for (uint32_t y = 0; y < h; y++) {
      std::vector<unsigned> s;
      for (uint32_t x = 0; x < w; x++)
        for (int ch = 0; ch < c.channels; ch++) s.push_back(file_sample(x, y, ch));
      rows.push_back(pack_row(s, c.bits));
    }
    write_test_png(dir.path("in.png"), w, h, c.color_type, c.bits, rows);

    InputImage in;
    REQUIRE(loadPNG(dir.path("in.png").c_str(), c.output_depth, &in).code == orvi_error_Ok);
    const orvi_image* img = in.image.get();
    REQUIRE(img);
    REQUIRE(orvi_image_get_chroma_format(img) == c.chroma);
    const bool mono = c.chroma == orvi_chroma_monochrome;
    // Grey images keep their samples in the Y plane and any alpha in a plane of its own, while
    // colour images hold everything interleaved.
    const orvi_channel main = mono ? orvi_channel_Y : orvi_channel_interleaved;
    REQUIRE(orvi_image_get_width(img, main) == int(w));
    REQUIRE(orvi_image_get_height(img, main) == int(h));
    REQUIRE(orvi_image_get_bits_per_pixel_range(img, main) == c.plane_depth);
    // RGBA files have alpha too, but among the interleaved samples, so a separate plane is
    // expected for grey with alpha alone.
    REQUIRE(orvi_image_has_channel(img, orvi_channel_Alpha) == (mono && c.channels == 2));
    for (uint32_t y = 0; y < h; y++) {
      for (uint32_t x = 0; x < w; x++) {
        for (int ch = 0; ch < c.channels; ch++) {
          unsigned got =
              !mono ? interleaved_sample(img, x, y, ch)
                    : planar_sample(img, ch == 0 ? orvi_channel_Y : orvi_channel_Alpha, x, y);
          REQUIRE(got == c.expect(file_sample(x, y, ch)));
        }
      }
    }
  }
}

TEST_CASE("PNG palette and transparency") {
  ScratchDir dir;
  PngChunks chunks;
  // Four RGB triples, one for each value a 2-bit index can take.
  chunks.palette = {10, 20, 30, 40, 50, 60, 70, 80, 90, 200, 210, 220};
  std::vector<std::vector<uint8_t>> rows = {pack_row({0, 1, 2, 3, 3}, 2),
                                            pack_row({3, 2, 1, 0, 1}, 2)};

  SECTION("a palette image gives RGB") {
    write_test_png(dir.path("p.png"), 5, 2, PNG_COLOR_TYPE_PALETTE, 2, rows, chunks);
    InputImage in;
    REQUIRE(loadPNG(dir.path("p.png").c_str(), 8, &in).code == orvi_error_Ok);
    REQUIRE(orvi_image_get_chroma_format(in.image.get()) == orvi_chroma_interleaved_RGB);
    REQUIRE(orvi_image_get_bits_per_pixel(in.image.get(), orvi_channel_interleaved) == 24);
    // Pixel 1 of the first row has index 1, whose red is 40. Pixel 0 of the second row has index
    // 3, whose blue is 220.
    REQUIRE(interleaved_sample(in.image.get(), 1, 0, 0) == 40);
    REQUIRE(interleaved_sample(in.image.get(), 0, 1, 2) == 220);
  }
  SECTION("palette transparency becomes alpha") {
    // Two alphas for four colours: PNG treats the entries without one as opaque, which is why
    // index 2 is expected to give 255.
    chunks.trns = {0, 128};
    write_test_png(dir.path("p.png"), 5, 2, PNG_COLOR_TYPE_PALETTE, 2, rows, chunks);
    InputImage in;
    REQUIRE(loadPNG(dir.path("p.png").c_str(), 8, &in).code == orvi_error_Ok);
    REQUIRE(orvi_image_get_chroma_format(in.image.get()) == orvi_chroma_interleaved_RGBA);
    REQUIRE(interleaved_sample(in.image.get(), 0, 0, 3) == 0);
    REQUIRE(interleaved_sample(in.image.get(), 1, 0, 3) == 128);
    REQUIRE(interleaved_sample(in.image.get(), 2, 0, 3) == 255);
  }
  SECTION("a transparent grey value becomes alpha") {
    PngChunks grey;
    // Pixels equal to 7 become fully transparent and others opaque, while the grey values
    // themselves are kept.
    grey.trns = {7};
    write_test_png(dir.path("g.png"), 3, 1, PNG_COLOR_TYPE_GRAY, 8, {{7, 8, 7}}, grey);
    InputImage in;
    REQUIRE(loadPNG(dir.path("g.png").c_str(), 8, &in).code == orvi_error_Ok);
    const orvi_image* img = in.image.get();
    REQUIRE(orvi_image_has_channel(img, orvi_channel_Alpha));
    REQUIRE(planar_sample(img, orvi_channel_Alpha, 0, 0) == 0);
    REQUIRE(planar_sample(img, orvi_channel_Alpha, 1, 0) == 255);
    REQUIRE(planar_sample(img, orvi_channel_Y, 1, 0) == 8);
  }
  SECTION("a transparent RGB colour becomes alpha") {
    PngChunks rgb;
    rgb.trns = {1, 2, 3};
    // The second pixel differs from the transparent colour in blue alone, so a match on fewer than
    // three components would fail.
    write_test_png(dir.path("c.png"), 2, 1, PNG_COLOR_TYPE_RGB, 8, {{1, 2, 3, 1, 2, 4}}, rgb);
    InputImage in;
    REQUIRE(loadPNG(dir.path("c.png").c_str(), 8, &in).code == orvi_error_Ok);
    REQUIRE(orvi_image_get_chroma_format(in.image.get()) == orvi_chroma_interleaved_RGBA);
    REQUIRE(interleaved_sample(in.image.get(), 0, 0, 3) == 0);
    REQUIRE(interleaved_sample(in.image.get(), 1, 0, 3) == 255);
  }
}

TEST_CASE("PNG metadata is read") {
  ScratchDir dir;
  std::vector<std::vector<uint8_t>> rows = {{1, 2, 3, 4, 5, 6}};

  SECTION("ICC profile, EXIF with its orientation reset, the last XMP entry") {
    PngChunks chunks;
    chunks.icc = make_icc_profile(300);
    chunks.exif = exif_block(6);
    // The keyword is compared with its case, a later match replaces an earlier one, and an empty
    // entry does not clear what was found. That leaves the third entry as the expected packet.
    chunks.texts = {{"XML:com.adobe.xmp", "<first/>", false},
                    {"xml:com.adobe.xmp", "<wrong case/>", true},
                    {"XML:com.adobe.xmp", "<second/>", true},
                    {"XML:com.adobe.xmp", "", true}};
    write_test_png(dir.path("m.png"), 2, 1, PNG_COLOR_TYPE_RGB, 8, rows, chunks);

    InputImage in;
    REQUIRE(loadPNG(dir.path("m.png").c_str(), 8, &in).code == orvi_error_Ok);
    const orvi_image* img = in.image.get();
    REQUIRE(orvi_image_get_color_profile_type(img) == orvi_color_profile_type_prof);
    // The buffer has to get its size from the library before the second call copies the profile
    // into it.
    std::vector<uint8_t> icc(orvi_image_get_raw_color_profile_size(img));
    REQUIRE(orvi_image_get_raw_color_profile(img, icc.data()).code == orvi_error_Ok);
    REQUIRE(icc == chunks.icc);

    // Orientation 6 in the file must arrive as 1, with the remaining bytes of the block unchanged.
    std::vector<uint8_t> expected_exif = exif_block(1);
    REQUIRE(in.exif == expected_exif);
    REQUIRE(in.orientation == orvi_orientation_normal);
    REQUIRE(std::string(in.xmp.begin(), in.xmp.end()) == "<second/>");
  }
  SECTION("an orientation stored as LONG stays, and nothing else is set") {
    PngChunks chunks;
    // Same orientation, but typed LONG: the reset is expected for SHORT, so the block must come
    // through byte for byte.
    chunks.exif = exif_block(6, true);
    write_test_png(dir.path("m.png"), 2, 1, PNG_COLOR_TYPE_RGB, 8, rows, chunks);
    InputImage in;
    // Filled in beforehand to show that loading a file without XMP leaves the field alone.
    in.xmp = {'k', 'e', 'e', 'p'};
    REQUIRE(loadPNG(dir.path("m.png").c_str(), 8, &in).code == orvi_error_Ok);
    REQUIRE(in.exif == exif_block(6, true));
    REQUIRE(std::string(in.xmp.begin(), in.xmp.end()) == "keep");
    REQUIRE(orvi_image_get_color_profile_type(in.image.get()) ==
            orvi_color_profile_type_not_present);
  }
}

TEST_CASE("hostile PNG files give errors") {
  ScratchDir dir;
  std::vector<std::vector<uint8_t>> rows;
  for (int y = 0; y < 32; y++) {
    std::vector<uint8_t> row;
    for (int x = 0; x < 32 * 3; x++) row.push_back(uint8_t(x * y + x));
    rows.push_back(row);
  }
  PngChunks chunks;
  // The EXIF block gives the reader metadata that it could leave behind when a later part of the
  // file fails.
  chunks.exif = exif_block(6);
  write_test_png(dir.path("good.png"), 32, 32, PNG_COLOR_TYPE_RGB, 8, rows, chunks);
  const auto good = read_file(dir.path("good.png"));

  SECTION("truncated files") {
    // Starts with an empty file. A PNG ends in a 12-byte IEND chunk, so with this bound each cut
    // also removes at least one byte from the chunk before it.
    for (size_t n = 0; n + 12 < good.size(); n += 13) {
      CAPTURE(n);
      write_file(dir.path("cut.png"), std::vector<uint8_t>(good.begin(), good.begin() + n));
      InputImage in;
      orvi_error err = loadPNG(dir.path("cut.png").c_str(), 8, &in);
      REQUIRE(err.code != orvi_error_Ok);
      // A failed load must leave neither an image nor EXIF, even if the EXIF chunk came before the
      // cut.
      REQUIRE(!in.image);
      REQUIRE(in.exif.empty());
    }
  }
  SECTION("a huge image size with little data") {
    // IHDR of 30000 x 30000 RGBA16 with a valid CRC, then the file ends.
    std::vector<uint8_t> header(good.begin(), good.begin() + 33);
    const uint32_t side = 30000;
    // Width and height are big-endian at bytes 16 and 20. The 33 bytes kept are the 8-byte
    // signature and the 25-byte IHDR chunk.
    for (int i = 0; i < 4; i++) header[16 + i] = header[20 + i] = uint8_t(side >> (24 - 8 * i));
    // Depth 16 with colour type 6 means 8 bytes a pixel, so the full image would need 7.2 GB.
    header[24] = 16;
    header[25] = 6;
    // The checksum covers the chunk type and its 13 data bytes. With a stale value the file could
    // be refused for its checksum rather than its size.
    uint32_t crc = png_uint_32(crc32(0, header.data() + 12, 17));
    for (int i = 0; i < 4; i++) header[29 + i] = uint8_t(crc >> (24 - 8 * i));
    write_file(dir.path("huge.png"), header);
    InputImage in;
    REQUIRE(loadPNG(dir.path("huge.png").c_str(), 16, &in).code != orvi_error_Ok);
    REQUIRE(!in.image);
  }
  SECTION("output depths outside 8 to 16") {
    // The file is the intact one, so an error can come only from the depth.
    for (int depth : {-1, 0, 7, 17, 32}) {
      InputImage in;
      orvi_error err = loadPNG(dir.path("good.png").c_str(), depth, &in);
      REQUIRE(err.code == orvi_error_Usage_error);
      REQUIRE(!in.image);
    }
  }
  SECTION("missing file") {
    InputImage in;
    orvi_error err = loadPNG(dir.path("missing.png").c_str(), 8, &in);
    REQUIRE(err.code == orvi_error_Invalid_input);
    // Wrapped in a string so that the text is compared, not the pointer.
    REQUIRE(std::string(err.message) == "Cannot open PNG file");
  }
}

TEST_CASE("PngEncoder round trips") {
  struct Case {
    const char* what;
    orvi_chroma chroma;
    int bits;
    // What the file must contain. PNG has no 10-bit or 12-bit depth, so those images are stored in
    // 16 bits.
    int png_depth, color_type;
  };
  const std::vector<Case> cases = {
      {"RGB 8-bit", orvi_chroma_interleaved_RGB, 8, 8, PNG_COLOR_TYPE_RGB},
      {"RGBA 8-bit", orvi_chroma_interleaved_RGBA, 8, 8, PNG_COLOR_TYPE_RGB_ALPHA},
      {"RGBA 10-bit", orvi_chroma_interleaved_RRGGBBAA_BE, 10, 16, PNG_COLOR_TYPE_RGB_ALPHA},
      {"RGB 12-bit little-endian", orvi_chroma_interleaved_RRGGBB_LE, 12, 16, PNG_COLOR_TYPE_RGB},
      {"RGB 16-bit", orvi_chroma_interleaved_RRGGBB_BE, 16, 16, PNG_COLOR_TYPE_RGB},
  };
  ScratchDir dir;
  const uint32_t w = 11, h = 5;
  for (const Case& c : cases) {
    CAPTURE(c.what);
    const unsigned max = (1u << c.bits) - 1;
    // The largest value and 1 sit in the first two columns to show both ends of the shift. All
    // returns are unsigned because a lambda's deduced return type cannot mix types.
    auto f = [&](uint32_t x, uint32_t y, int ch) {
      if (x == 0) return max;
      if (x == 1) return 1u;
      return unsigned((x * 7919u + y * 104729u + ch * 31u) % (max + 1));
    };
    ImageHolder img(make_interleaved_image(w, h, c.chroma, c.bits, f));
    REQUIRE(img.get());
    PngEncoder enc;
    REQUIRE(enc.Encode(nullptr, img.get(), dir.path("out.png")));

    // The image itself is left as it was.
    const int n = c.color_type == PNG_COLOR_TYPE_RGB ? 3 : 4;
    // Checked before the file is read: shifting samples or swapping their bytes must not happen in
    // the caller's image.
    for (uint32_t y = 0; y < h; y++)
      for (uint32_t x = 0; x < w; x++)
        for (int ch = 0; ch < n; ch++)
          REQUIRE(interleaved_sample(img.get(), x, y, ch) == f(x, y, ch));

    RawPng raw = read_raw_png(dir.path("out.png"));
    REQUIRE(raw.width == w);
    REQUIRE(raw.height == h);
    REQUIRE(raw.bit_depth == c.png_depth);
    REQUIRE(raw.color_type == c.color_type);
    // Nothing was attached to the image, so the encoder must not add metadata of its own.
    REQUIRE(raw.icc.empty());
    REQUIRE(raw.exif.empty());
    REQUIRE(raw.texts.empty());
    // Samples are moved to the top of the 16 bits with zeros below: 4095 at 12 bits becomes 4095
    // << 4 = 0xFFF0. At 8 and 16 bits the shift is 0.
    const int shift = c.png_depth - c.bits;
    for (uint32_t y = 0; y < h; y++) {
      for (uint32_t x = 0; x < w; x++) {
        for (int ch = 0; ch < n; ch++) {
          size_t i = size_t{x} * n + ch;
          unsigned v = c.png_depth == 8 ? raw.rows[y][i] : sample16(raw.rows[y], i);
          REQUIRE(v == f(x, y, ch) << shift);
        }
      }
    }
    if (c.bits == 10) {
      // 1023 is stored as FF C0, 1 as 00 40.
      REQUIRE(raw.rows[0][0] == 0xFF);
      REQUIRE(raw.rows[0][1] == 0xC0);
      // Skips the first pixel, n samples of two bytes each, to reach the first sample of the
      // second.
      REQUIRE(raw.rows[0][2 * n] == 0x00);
      REQUIRE(raw.rows[0][2 * n + 1] == 0x40);
    }

    // And the reader gives the samples back at the image's depth.
    InputImage in;
    REQUIRE(loadPNG(dir.path("out.png").c_str(), c.bits < 8 ? 8 : c.bits, &in).code ==
            orvi_error_Ok);
    // Values are compared, not bytes: the image may be big-endian while the loaded one is
    // little-endian, and interleaved_sample reads each in its own order.
    for (uint32_t y = 0; y < h; y++)
      for (uint32_t x = 0; x < w; x++)
        for (int ch = 0; ch < n; ch++)
          REQUIRE(interleaved_sample(in.image.get(), x, y, ch) == f(x, y, ch));
  }
}

TEST_CASE("PngEncoder writes EXIF, XMP and ICC") {
  ScratchDir dir;
  auto f = [](uint32_t x, uint32_t y, int c) { return unsigned(x + 2 * y + 3 * c); };
  // The width of 6 is checked again below as the new ImageWidth in the EXIF block.
  ImageHolder img(make_interleaved_image(6, 4, orvi_chroma_interleaved_RGB, 8, f));
  PngEncoder enc;

  SECTION("all three, read back by the reader") {
    ImageMetadata meta;
    meta.icc = make_icc_profile(400);
    meta.exif = exif_block(6);
    meta.xmp = {'a', 'b', 'c'};
    REQUIRE(enc.Encode(img.get(), dir.path("m.png"), meta));

    RawPng raw = read_raw_png(dir.path("m.png"));
    REQUIRE(raw.icc == meta.icc);
    REQUIRE(raw.texts.size() == 1);
    REQUIRE(raw.texts[0].first == "XML:com.adobe.xmp");
    REQUIRE(raw.texts[0].second == "abc");
    // Orientation normal, and the written size.
    REQUIRE(raw.exif.size() == meta.exif.size());
    // The first entry starts at byte 10, with its type at +2 and its value at +8. The SHORT 640
    // must have become a LONG holding the image's real width.
    REQUIRE(le32(raw.exif, 10 + 8) == 6);  // ImageWidth, now a LONG
    REQUIRE(raw.exif[10 + 2] == 4);
    // The second entry starts at byte 22, and its orientation of 6 must have become 1.
    REQUIRE(raw.exif[22 + 8] == 1);  // Orientation

    InputImage in;
    REQUIRE(loadPNG(dir.path("m.png").c_str(), 8, &in).code == orvi_error_Ok);
    // The stored orientation is already 1, so the reader has nothing to reset and returns the
    // file's bytes.
    REQUIRE(in.exif == raw.exif);
    REQUIRE(std::string(in.xmp.begin(), in.xmp.end()) == "abc");
    std::vector<uint8_t> icc(orvi_image_get_raw_color_profile_size(in.image.get()));
    orvi_image_get_raw_color_profile(in.image.get(), icc.data());
    REQUIRE(icc == meta.icc);
  }
  SECTION("an XMP packet with a leading zero is an empty entry") {
    ImageMetadata meta;
    // PNG text ends at its first zero, so the packet leaves a keyword with no text rather than
    // dropping the entry.
    meta.xmp = {0, 'x'};
    REQUIRE(enc.Encode(img.get(), dir.path("m.png"), meta));
    RawPng raw = read_raw_png(dir.path("m.png"));
    REQUIRE(raw.texts.size() == 1);
    REQUIRE(raw.texts[0].second.empty());
  }
  SECTION("malformed ICC profiles are left out, and the file is still written") {
    std::vector<uint8_t> wrong_length = make_icc_profile(200);
    // Byte 3 is the low byte of the profile's length field, so the header now claims 100 bytes
    // while 200 are passed.
    wrong_length[3] = 100;
    std::vector<uint8_t> bad_magic = make_icc_profile(200);
    bad_magic[36] = 'x';
    // In turn: too short for a header, a wrong length, a damaged signature, and a grey profile on
    // an RGB image.
    const std::vector<std::vector<uint8_t>> profiles = {
        {1, 2, 3}, wrong_length, bad_magic, make_icc_profile(200, false)};
    for (const auto& profile : profiles) {
      ImageMetadata meta;
      meta.icc = profile;
      REQUIRE(enc.Encode(img.get(), dir.path("m.png"), meta));
      RawPng raw = read_raw_png(dir.path("m.png"));
      REQUIRE(raw.icc.empty());
      // The formula gives 0 + 2 * 1 + 0 = 2 here, which shows that pixels were written despite the
      // rejected profile.
      REQUIRE(raw.rows[1][0] == f(0, 1, 0));
    }
  }
  SECTION("EXIF whose directory cannot be followed is stored as it is") {
    ImageMetadata meta;
    // The directory offset 0xFFFFFFF0 lies far past these 11 bytes, and adding 16 to it in 32 bits
    // would wrap to 0. With no entry to update, the block must be copied unchanged.
    meta.exif = {'M', 'M', 0, 42, 0xFF, 0xFF, 0xFF, 0xF0, 1, 2, 3};
    REQUIRE(enc.Encode(img.get(), dir.path("m.png"), meta));
    REQUIRE(read_raw_png(dir.path("m.png")).exif == meta.exif);
  }
}

TEST_CASE("PngEncoder settings and failures") {
  ScratchDir dir;
  // The product reaches 63 * 63 = 3969, so the mask keeps samples within 8 bits.
  auto f = [](uint32_t x, uint32_t y, int c) { return unsigned((x * y + c) & 0xFF); };
  ImageHolder img(make_interleaved_image(64, 64, orvi_chroma_interleaved_RGB, 8, f));

  PngEncoder stored, best;
  stored.compression_level = 0;
  best.compression_level = 9;
  REQUIRE(stored.Encode(nullptr, img.get(), dir.path("0.png")));
  REQUIRE(best.Encode(nullptr, img.get(), dir.path("9.png")));
  // Level 0 stores the data uncompressed, so the file must exceed its 12288 bytes of pixels.
  REQUIRE(read_file(dir.path("0.png")).size() > 64 * 64 * 3);
  REQUIRE(read_file(dir.path("9.png")).size() < read_file(dir.path("0.png")).size());

  PngEncoder enc;
  // -1 is zlib's value for its default level.
  REQUIRE(enc.compression_level == -1);
  // The parent directory does not exist, so the file cannot be created, and the encoder must
  // report that by returning false.
  REQUIRE_FALSE(enc.Encode(nullptr, img.get(), dir.path("missing/out.png")));
  ImageHolder mono(make_planar_image(2, 2, orvi_colorspace_monochrome, orvi_chroma_monochrome,
                                     {{orvi_channel_Y, 2, 2, 8}}, f));
  REQUIRE_FALSE(enc.Encode(nullptr, mono.get(), dir.path("mono.png")));

  REQUIRE(enc.colorspace(true) == orvi_colorspace_RGB);
  REQUIRE(enc.chroma(false, 8) == orvi_chroma_interleaved_RGB);
  // Depths up to 8 use the one-byte forms. Above that the big-endian forms are expected, which is
  // the byte order PNG stores.
  REQUIRE(enc.chroma(true, 7) == orvi_chroma_interleaved_RGBA);
  REQUIRE(enc.chroma(false, 10) == orvi_chroma_interleaved_RRGGBB_BE);
  REQUIRE(enc.chroma(true, 16) == orvi_chroma_interleaved_RRGGBBAA_BE);
  REQUIRE(enc.supports_alpha());
}

TEST_CASE("PNG chunks that claim gigabytes are never allocated") {
  ScratchDir dir;
  for (const char* type : {"tEXt", "zTXt", "iTXt", "sPLT"}) {
    INFO(type);
    const std::string path = dir.path(std::string(type) + ".png");
    // 0x7FFFFFFF, 2^31 - 1, is the largest length PNG allows a chunk, so the length field alone
    // does not break the format.
    write_file(path, bombs::png_huge_chunk(type, 0x7FFFFFFF));
    InputImage in;
    CHECK(loadPNG(path.c_str(), 8, &in).code != orvi_error_Ok);
    CHECK(!in.image);

    // The error checks above have already run, so without a probe only the memory measurement is
    // skipped.
    if (!memory_probe::available()) continue;
    // The load is repeated for its memory use alone. Its error was checked above, so the result is
    // discarded here.
    auto run = memory_probe::run_in_child([&] {
      InputImage bomb;
      (void)loadPNG(path.c_str(), 8, &bomb);
      return 0;
    });
    // The growth figure means nothing unless the child really ran, so this stops the test first.
    REQUIRE(run.ran);
    INFO("peak growth " << run.growth() / (1024 * 1024) << " MiB");
    // The claimed chunk is nearly 2 GiB, about 64 times this bound, so allocating it up front
    // would be noticed.
    CHECK(run.growth() < 32 * 1024 * 1024);
  }
}

TEST_CASE("PNG image sizes past the limits are refused before any row buffer") {
  ScratchDir dir;
  struct Case {
    const char* name;
    uint32_t width, height;
  };
  // The first size keeps each side below a million and exceeds the limit by its 1.2 billion
  // pixels. The second has just two million pixels, so its width is what must be refused.
  const Case cases[] = {
      {"more pixels than the image-size limit", 40000, 30000},
      {"wider than libpng's limit of a million", 2000000, 1},
  };
  for (const Case& c : cases) {
    INFO(c.name);
    const std::string path = dir.path("big.png");
    write_file(path, bombs::png_header_only(c.width, c.height, 16, PNG_COLOR_TYPE_RGBA));
    InputImage in;
    CHECK(loadPNG(path.c_str(), 16, &in).code != orvi_error_Ok);
    CHECK(!in.image);

    if (!memory_probe::available()) continue;
    auto run = memory_probe::run_in_child([&] {
      InputImage bomb;
      (void)loadPNG(path.c_str(), 16, &bomb);
      return 0;
    });
    REQUIRE(run.ran);
    INFO("peak growth " << run.growth() / (1024 * 1024) << " MiB");
    // At 8 bytes a pixel the first case would need 9.6 GB, so the bound holds only if the size is
    // refused before space for the image is reserved.
    CHECK(run.growth() < 32 * 1024 * 1024);
  }

  // The image-size limit gives its own error.
  write_file(dir.path("limit.png"), bombs::png_header_only(40000, 30000, 8, PNG_COLOR_TYPE_GRAY));
  // The size is the first case's, with one byte a pixel instead of eight. The subcode tells this
  // refusal from other failures, which the checks for a non-Ok code above cannot do.
  InputImage in;
  CHECK(loadPNG(dir.path("limit.png").c_str(), 8, &in).subcode ==
        orvi_suberror_Security_limit_exceeded);
}
