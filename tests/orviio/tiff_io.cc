/*
 * Checks loadTIFF, TiffEncoder and ExifTags::Encode against files and blocks whose bytes the tests
 * know in advance. The reading tests let a TiffBuilder assemble a TIFF in memory, write it into a
 * scratch directory, load it into an InputImage and compare the pixels, the metadata or the error
 * with what was put in. The writing test goes the other way: it encodes an image, reads the file
 * back with libtiff itself, and for 8-bit images with loadTIFF too. A pixel formula shared by the
 * builder and the checks ties both ends together, so a sample that lands in the wrong place shows
 * up as a wrong value.
 */
#include <catch2/catch_test_macros.hpp>
#include <catch2/generators/catch_generators.hpp>
#include <cstring>
#include <string>

#include "decoder_tiff.h"
#include "encoder_tiff.h"
#include "orviio_test_support.h"

namespace {

// The value depends on column, row and channel, so swapped channels or shifted rows are noticed.
// The mask keeps it in a byte: (12, 4) in channel 2 gives 156 + 28 + 120 = 304, which becomes 48.
unsigned formula(uint32_t x, uint32_t y, int c) { return (x * 13 + y * 7 + c * 60) & 0xFF; }

// The caller must make sure that pos + 4 lies within b. The top byte is cast before the shift
// because a uint8_t is promoted to int, where a value of 0x80 or more shifted by 24 would not fit.
uint32_t le32(const std::vector<uint8_t>& b, size_t pos) {
  return b[pos] | (b[pos + 1] << 8) | (b[pos + 2] << 16) | (uint32_t(b[pos + 3]) << 24);
}

uint16_t le16(const std::vector<uint8_t>& b, size_t pos) {
  return uint16_t(b[pos] | (b[pos + 1] << 8));
}

// Pairs a sample count in the file with the chroma format that the loaded image must report.
struct Layout {
  uint16_t samples;
  orvi_chroma chroma;
};

// One sample per pixel is looked up in the Y plane, three or four in the interleaved plane. The
// image is required first because the loops use its pointer without another test. Only a mismatch
// reaches Catch2, with the channel and position in its message.
void require_pixels(const InputImage& in, uint32_t w, uint32_t h, uint16_t samples) {
  REQUIRE(in.image);
  const orvi_image* img = in.image.get();
  for (uint32_t y = 0; y < h; y++) {
    for (uint32_t x = 0; x < w; x++) {
      for (int c = 0; c < samples; c++) {
        unsigned v = samples == 1 ? planar_sample(img, orvi_channel_Y, x, y)
                                  : interleaved_sample(img, x, y, c);
        if (v != formula(x, y, c)) {
          FAIL("sample " << c << " of (" << x << ", " << y << ") is " << v);
        }
      }
    }
  }
}

}  // namespace

TEST_CASE("TIFF files with contiguous or separate samples give the same image") {
  auto layout = GENERATE(Layout{1, orvi_chroma_monochrome}, Layout{3, orvi_chroma_interleaved_RGB},
                         Layout{4, orvi_chroma_interleaved_RGBA});
  // The generators multiply: 3 layouts, 2 sample arrangements and 2 byte orders make 12 runs of
  // this test.
  bool separate = GENERATE(false, true);
  bool big_endian = GENERATE(false, true);
  CAPTURE(layout.samples, separate, big_endian);

  const uint32_t w = 13, h = 5;
  TiffBuilder b(big_endian);
  std::vector<TiffEntry> extra;
  // Tag 338 is ExtraSamples, and its value 2 declares the fourth sample to be unassociated alpha.
  if (layout.samples == 4) extra.push_back(b.shorts(338, {2}));
  // Photometric 1 is grayscale with black at zero and 2 is RGB. Planar configuration 1 interleaves
  // the samples, while 2 stores each channel on its own, so tiff_pixels gets the same flag to
  // order its bytes to match.
  auto file = b.build(w, h, layout.samples, 8, layout.samples == 1 ? 1 : 2, separate ? 2 : 1,
                      tiff_pixels(w, h, layout.samples, separate, formula), extra);

  ScratchDir dir;
  write_file(dir.path("in.tif"), file);
  InputImage in;
  // Set before the load and expected unchanged after it, so a loader that resets the orientation
  // of such a file fails here.
  in.orientation = orvi_orientation_rotate_90_cw;
  orvi_error err = loadTIFF(dir.path("in.tif").c_str(), &in);
  REQUIRE(err.code == orvi_error_Ok);
  REQUIRE(std::string(err.message) == "Success");
  REQUIRE(orvi_image_get_chroma_format(in.image.get()) == layout.chroma);
  REQUIRE(in.orientation == orvi_orientation_rotate_90_cw);
  REQUIRE(in.exif.empty());
  REQUIRE(in.xmp.empty());
  require_pixels(in, w, h, layout.samples);
}

TEST_CASE("TIFF reader messages") {
  // One refused file: samples to extra, and tiled, go to TiffBuilder::build, while code and
  // message are what loadTIFF must answer.
  struct Case {
    const char* what;
    uint16_t samples, bits, photometric, planar;
    std::vector<TiffEntry> extra;
    bool tiled;
    orvi_error_code code;
    const char* message;
  };
  TiffBuilder b(false);
  // An 8-bit palette has 256 red, 256 green and 256 blue entries, hence 768 values.
  std::vector<uint16_t> colormap(3 * 256, 0);
  // Where a file breaks two rules, the expected message fixes the order of the checks: the tiled
  // palette image must be reported as tiled. CMYK and YCbCr have an accepted sample count, so only
  // their photometric values 5 and 6 can refuse them. Tag 339 is SampleFormat, where 2 means
  // signed integers, and tag 530 with {1, 1} declares chroma that is not subsampled, which matches
  // three full samples per pixel.
  const std::vector<Case> cases = {
      {"16-bit",
       1,
       16,
       1,
       1,
       {},
       false,
       orvi_error_Invalid_input,
       "Only 8 bits per sample are supported."},
      {"two samples",
       2,
       8,
       1,
       1,
       {},
       false,
       orvi_error_Invalid_input,
       "Only 1, 3 and 4 samples per pixel are supported."},
      {"five samples",
       5,
       8,
       2,
       1,
       {},
       false,
       orvi_error_Invalid_input,
       "Only 1, 3 and 4 samples per pixel are supported."},
      {"tiled",
       3,
       8,
       2,
       1,
       {},
       true,
       orvi_error_Unsupported_feature,
       "Tiled TIFF images are not supported yet"},
      {"palette",
       1,
       8,
       3,
       1,
       {b.shorts(320, colormap)},
       false,
       orvi_error_Unsupported_feature,
       "Palette TIFF images are not supported yet"},
      {"tiled palette",
       1,
       8,
       3,
       1,
       {b.shorts(320, colormap)},
       true,
       orvi_error_Unsupported_feature,
       "Tiled TIFF images are not supported yet"},
      {"signed samples",
       3,
       8,
       2,
       1,
       {b.shorts(339, {2, 2, 2})},
       false,
       orvi_error_Invalid_input,
       "Only UINT sample format is supported."},
      {"CMYK",
       4,
       8,
       5,
       1,
       {},
       false,
       orvi_error_Unsupported_feature,
       "Only RGB TIFF images are supported for 3 and 4 samples per pixel."},
      {"YCbCr",
       3,
       8,
       6,
       1,
       {b.shorts(530, {1, 1})},
       false,
       orvi_error_Unsupported_feature,
       "Only RGB TIFF images are supported for 3 and 4 samples per pixel."},
  };

  ScratchDir dir;
  for (const Case& c : cases) {
    CAPTURE(c.what);
    const uint32_t w = 16, h = 16;
    // The buffer follows the case's own sample count and depth, so the 16-bit case gets 16 * 16 *
    // 1 * 2 = 512 bytes. The fill value does not matter, since none of these files may produce an
    // image.
    std::vector<uint8_t> pixels(size_t{w} * h * c.samples * (c.bits / 8), 0x55);
    write_file(dir.path("in.tif"), b.build(w, h, c.samples, c.bits, c.photometric, c.planar, pixels,
                                           c.extra, {}, c.tiled));
    // A new InputImage for each case, so that the final check for no image cannot be influenced by
    // an earlier turn.
    InputImage in;
    orvi_error err = loadTIFF(dir.path("in.tif").c_str(), &in);
    REQUIRE(err.code == c.code);
    REQUIRE(err.subcode == orvi_suberror_Unspecified);
    REQUIRE(std::string(err.message) == c.message);
    REQUIRE(!in.image);
  }

  // Both names must give the same error: one file does not exist, the other exists but does not
  // start with a TIFF signature.
  SECTION("missing or unreadable file") {
    write_file(dir.path("text.tif"), {'n', 'o', 't', ' ', 'a', ' ', 't', 'i', 'f', 'f'});
    for (std::string name : {"missing.tif", "text.tif"}) {
      InputImage in;
      orvi_error err = loadTIFF(dir.path(name).c_str(), &in);
      REQUIRE(err.code == orvi_error_Invalid_input);
      REQUIRE(std::string(err.message) == "Cannot open TIFF ile");
    }
  }
}

TEST_CASE("hostile TIFF files give errors") {
  ScratchDir dir;
  TiffBuilder b(true);
  const uint32_t w = 40, h = 30;
  // Catch2 runs the test case anew for each section, so each one starts with its own directory,
  // builder and intact file.
  auto good = b.build(w, h, 3, 8, 2, 1, tiff_pixels(w, h, 3, false, formula));

  SECTION("strip data past the end of the file") {
    // Tag 273 is StripOffsets. The strip now starts 100 bytes before the end of the intact file's
    // length, but the pixels need 40 * 30 * 3 = 3600 bytes, so reading has to fail midway. The
    // image begun by then must not be handed out.
    auto file = b.build(w, h, 3, 8, 2, 1, tiff_pixels(w, h, 3, false, formula),
                        {b.longs(273, {static_cast<uint32_t>(good.size() - 100)})});
    write_file(dir.path("in.tif"), file);
    InputImage in;
    orvi_error err = loadTIFF(dir.path("in.tif").c_str(), &in);
    REQUIRE(err.code == orvi_error_Invalid_input);
    REQUIRE(std::string(err.message) == "Cannot read TIFF scanline.");
    REQUIRE(!in.image);
  }

  SECTION("every truncation of a file") {
    // Lengths run 0, 37, 74 and so on, staying below the full size. They include the empty file
    // and cuts in different parts of the structure.
    for (size_t n = 0; n < good.size(); n += 37) {
      write_file(dir.path("cut.tif"), std::vector<uint8_t>(good.begin(), good.begin() + n));
      InputImage in;
      orvi_error err = loadTIFF(dir.path("cut.tif").c_str(), &in);
      // A cut file may still load if the missing bytes were not needed, so success is accepted,
      // but then the image must have the full width.
      if (err.code == orvi_error_Ok) {
        REQUIRE(orvi_image_get_width(in.image.get(), orvi_channel_interleaved) == int(w));
      }
    }
  }

  SECTION("a size that the library refuses") {
    // Tags 256 and 257 are ImageWidth and ImageLength. Each value fits its 32-bit field, but
    // together they ask for 2^60 pixels. Any error code will do, as long as no image is left
    // behind.
    auto file = b.build(w, h, 3, 8, 2, 1, tiff_pixels(w, h, 3, false, formula),
                        {b.longs(256, {1u << 30}), b.longs(257, {1u << 30})});
    write_file(dir.path("huge.tif"), file);
    InputImage in;
    orvi_error err = loadTIFF(dir.path("huge.tif").c_str(), &in);
    REQUIRE(err.code != orvi_error_Ok);
    REQUIRE(!in.image);
  }
}

TEST_CASE("the EXIF directory of a TIFF file becomes a little-endian EXIF block") {
  bool big_endian = GENERATE(false, true);
  CAPTURE(big_endian);
  TiffBuilder b(big_endian);
  ScratchDir dir;
  const uint32_t w = 4, h = 2;
  // Builds a 4 x 2 grayscale file around the given EXIF entries and passes the loader's error on,
  // so that each section can judge it. The entries go in as the last argument, the EXIF directory;
  // the one before it, for extra entries of the main directory, stays empty.
  auto load = [&](const std::vector<TiffEntry>& exif, InputImage* in) {
    write_file(dir.path("exif.tif"),
               b.build(w, h, 1, 8, 1, 1, tiff_pixels(w, h, 1, false, formula), {}, exif));
    return loadTIFF(dir.path("exif.tif").c_str(), in);
  };

  SECTION("an ASCII entry with its data after the directory") {
    InputImage in;
    in.exif = {1, 2, 3};  // replaced, not appended to
    // The text has 19 characters and is stored with its NUL, which makes a count of 20. That
    // exceeds the 4 bytes of an entry's value field, so the data has to follow the directory.
    REQUIRE(load({b.ascii(36867, "2024:01:02 03:04:05")}, &in).code == orvi_error_Ok);
    const auto& e = in.exif;
    // 8 bytes of header, 2 for the entry count, 12 for the entry, 4 for the next-directory offset
    // and 20 of text make 46.
    REQUIRE(e.size() == 46);
    // "II", the number 42 and the offset 8 of the first directory, all little-endian even when the
    // file was big-endian.
    REQUIRE(std::vector<uint8_t>(e.begin(), e.begin() + 8) ==
            std::vector<uint8_t>{0x49, 0x49, 42, 0, 8, 0, 0, 0});
    // From here on the directory is read field by field: count at 8, then tag, type, value count
    // and data offset at 10, 12, 14 and 18, and the next-directory offset at 22. The text starts
    // at 8 + 2 + 12 + 4 = 26.
    REQUIRE(le16(e, 8) == 1);
    REQUIRE(le16(e, 10) == 36867);
    REQUIRE(le16(e, 12) == 2);
    REQUIRE(le32(e, 14) == 20);
    REQUIRE(le32(e, 18) == 26);
    REQUIRE(le32(e, 22) == 0);
    // The explicit length 20 takes the literal's closing NUL into the comparison.
    REQUIRE(std::string(e.begin() + 26, e.end()) == std::string("2024:01:02 03:04:05", 20));
  }

  SECTION("values are brought to little-endian order element by element") {
    InputImage in;
    // The sizes cover both ways of storing a value. Two SHORTs and one LONG take 4 bytes and stay
    // inside their entries, while three SHORTs (6 bytes) and a rational (8 bytes) are placed after
    // the directory.
    REQUIRE(load({b.shorts(41488, {0x0102, 0x0304}), b.shorts(42000, {0x1122, 0x3344, 0x5566}),
                  b.rationals(33434, {1, 250}), b.longs(40961, {0xA1B2C3D4})},
                 &in)
                .code == orvi_error_Ok);
    const auto& e = in.exif;
    REQUIRE(le16(e, 8) == 4);
    // Entries in file order: 33434, 40961, 41488, 42000.
    auto entry = [&](int i) { return size_t(10 + 12 * i); };
    REQUIRE(le16(e, entry(1)) == 40961);
    REQUIRE(le32(e, entry(1) + 8) == 0xA1B2C3D4);
    REQUIRE(le16(e, entry(2)) == 41488);
    // The two SHORTs share one 4-byte field and are swapped one by one. Swapping the field as a
    // single 32-bit word would exchange them.
    REQUIRE(le16(e, entry(2) + 8) == 0x0102);
    REQUIRE(le16(e, entry(2) + 10) == 0x0304);

    // A rational is two LONGs, each swapped on its own; reversing all 8 bytes would put 250 before
    // 1. With four entries the data area starts at 8 + 2 + 48 + 4 = 62.
    uint32_t rational = le32(e, entry(0) + 8);
    REQUIRE(le32(e, rational) == 1);
    REQUIRE(le32(e, rational + 4) == 250);
    uint32_t shorts = le32(e, entry(3) + 8);
    // Data blocks follow each other in entry order without a gap: the rational at 62, the SHORTs
    // at 70, and the end at 76.
    REQUIRE(shorts == rational + 8);
    REQUIRE(le16(e, shorts) == 0x1122);
    REQUIRE(le16(e, shorts + 4) == 0x5566);
    REQUIRE(e.size() == shorts + 6);
  }

  SECTION("pointers to directories that are not copied are dropped") {
    InputImage in;
    // Tag 40965 points to the interoperability directory by a file offset, which would mean
    // nothing inside the new block. The entry count must drop to 1 with it.
    REQUIRE(load({b.shorts(41495, {2}), b.longs(40965, {8})}, &in).code == orvi_error_Ok);
    REQUIRE(le16(in.exif, 8) == 1);
    REQUIRE(le16(in.exif, 10) == 41495);
  }

  SECTION("damaged directories give no block, and the image still loads") {
    // The first two cases carry types 0 and 19, which TIFF does not define. In the third, the
    // second entry does not save the directory: one bad entry empties the whole block. The last
    // claims 4 GiB of data.
    const std::vector<std::vector<TiffEntry>> damaged = {
        {b.raw(41495, 0, 1, {0, 0, 0, 0})},
        {b.raw(41495, 19, 1, {0, 0, 0, 0})},
        // Data far past the end of the file, and a count of 2^30 LONGs.
        {b.raw(36867, 2, 100, {}), b.longs(33434, {1})},
        {b.raw(37500, 4, 1u << 30, {})},
    };
    for (size_t i = 0; i < damaged.size(); i++) {
      CAPTURE(i);
      std::vector<TiffEntry> entries = damaged[i];
      for (TiffEntry& t : entries) {
        // Entries listed without bytes get an offset close to 2 GiB, written in the builder's byte
        // order, so their data would lie far outside the small file.
        if (t.bytes.empty()) {
          std::vector<uint8_t> offset;
          b.put32(offset, 0x7FFFFF00);
          t.bytes = offset;
        }
      }
      InputImage in;
      REQUIRE(load(entries, &in).code == orvi_error_Ok);
      REQUIRE(in.image);
      REQUIRE(in.exif.empty());
    }
  }
}

TEST_CASE("ExifTags::Encode counts offsets from the start of its own block") {
  ExifTags tags(2);
  auto a = std::make_unique<ExifTag>();
  a->tag = 270;
  a->type = 2;
  a->count = 6;
  // Six bytes do not fit into an entry's 4-byte field, so Encode must store them behind the
  // directory. The second tag is a single SHORT, whose value itself sits in value_or_offset.
  a->data = {'h', 'e', 'l', 'l', 'o', 0};
  auto c = std::make_unique<ExifTag>();
  c->tag = 274;
  c->type = 3;
  c->count = 1;
  c->value_or_offset = 6;
  tags.add(std::move(a));
  tags.add(std::move(c));

  // Three bytes stand in the output beforehand, so Encode has to append, and an offset counted
  // from the start of the vector would be 41 instead of 38.
  std::vector<uint8_t> out = {9, 9, 9};
  tags.Encode(&out);
  std::vector<uint8_t> block(out.begin() + 3, out.end());
  REQUIRE(block.size() == 8 + 2 + 24 + 4 + 6);
  // Entry 0 begins at 10 and has its value field at 18; entry 1 begins at 22 and has it at 30,
  // where the 6 is stored directly.
  REQUIRE(le32(block, 18) == 38);
  REQUIRE(std::string(block.begin() + 38, block.end() - 1) == "hello");
  REQUIRE(le32(block, 30) == 6);

  std::vector<uint8_t> none;
  // Without tags nothing is written, not even the 8-byte header.
  ExifTags(0).Encode(&none);
  REQUIRE(none.empty());
}

TEST_CASE("TiffEncoder writes TIFF files that libtiff reads back") {
  // bits is the depth of the image and file_bits that of the file's samples: depths of 10 and 12
  // are stored in 16-bit samples.
  struct Case {
    orvi_chroma chroma;
    int bits;
    uint16_t samples, file_bits;
  };
  auto c = GENERATE(Case{orvi_chroma_interleaved_RGB, 8, 3, 8},
                    Case{orvi_chroma_interleaved_RGBA, 8, 4, 8},
                    Case{orvi_chroma_interleaved_RRGGBB_BE, 10, 3, 16},
                    Case{orvi_chroma_interleaved_RRGGBBAA_BE, 12, 4, 16},
                    Case{orvi_chroma_interleaved_RRGGBBAA_BE, 16, 4, 16});
  CAPTURE(c.chroma, c.bits);
  const uint32_t w = 7, h = 3;
  auto f = [&](uint32_t x, uint32_t y, int ch) {
    // Values fill the depth under test and wrap within it. At 10 bits, (6, 2) in channel 2 gives
    // 14322 mod 1024 = 1010.
    return unsigned((x * 977 + y * 131 + ch * 4099) % (1u << c.bits));
  };
  ImageHolder img(make_interleaved_image(w, h, c.chroma, c.bits, f));
  REQUIRE(img.get());

  ScratchDir dir;
  TiffEncoder enc;
  REQUIRE(enc.Encode(nullptr, img.get(), dir.path("out.tif")));

  TIFF* tif = TIFFOpen(dir.path("out.tif").c_str(), "r");
  REQUIRE(tif);
  uint32_t fw = 0, fh = 0, rows_per_strip = 0;
  uint16_t spp = 0, bps = 0, photometric = 0, config = 0, extra_count = 0;
  // libtiff owns the array this will point to, and it stays valid only while the file is open.
  uint16_t* extra = nullptr;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &fw);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &fh);
  TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
  TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &bps);
  TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
  TIFFGetField(tif, TIFFTAG_PLANARCONFIG, &config);
  TIFFGetField(tif, TIFFTAG_ROWSPERSTRIP, &rows_per_strip);
  int has_extra = TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extra_count, &extra);
  CHECK(fw == w);
  CHECK(fh == h);
  CHECK(spp == c.samples);
  CHECK(bps == c.file_bits);
  CHECK(photometric == PHOTOMETRIC_RGB);
  CHECK(config == PLANARCONFIG_CONTIG);
  CHECK(rows_per_strip == 1);
  // REQUIRE guards the pointer, since extra[0] may be read only if the tag was found with an
  // entry.
  if (c.samples == 4) {
    REQUIRE(has_extra);
    REQUIRE(extra_count == 1);
    CHECK(extra[0] == EXTRASAMPLE_UNASSALPHA);
  }

  // libtiff hands 16-bit samples over in host order.
  std::vector<uint8_t> row(static_cast<size_t>(TIFFScanlineSize(tif)));
  for (uint32_t y = 0; y < h; y++) {
    REQUIRE(TIFFReadScanline(tif, row.data(), y, 0) == 1);
    for (uint32_t x = 0; x < w; x++) {
      for (int ch = 0; ch < c.samples; ch++) {
        // Counts samples, not bytes, so the same index serves rows of 8-bit and of 16-bit samples.
        size_t i = size_t{x} * c.samples + ch;
        unsigned v = c.file_bits == 8 ? row[i] : reinterpret_cast<const uint16_t*>(row.data())[i];
        // The file must hold the values unscaled: a 10-bit 1010 stays 1010 and is not stretched to
        // the 16-bit range.
        REQUIRE(v == f(x, y, ch));
      }
    }
  }
  TIFFClose(tif);

  // Only these go back through loadTIFF, because it refuses files with 16 bits per sample.
  if (c.bits == 8) {
    // The reader takes the writer's 8-bit files back.
    InputImage in;
    REQUIRE(loadTIFF(dir.path("out.tif").c_str(), &in).code == orvi_error_Ok);
    REQUIRE(orvi_image_get_chroma_format(in.image.get()) == c.chroma);
    for (uint32_t y = 0; y < h; y++)
      for (uint32_t x = 0; x < w; x++)
        for (int ch = 0; ch < c.samples; ch++)
          REQUIRE(interleaved_sample(in.image.get(), x, y, ch) == f(x, y, ch));
  }
}

TEST_CASE("TiffEncoder failures") {
  ScratchDir dir;
  TiffEncoder enc;
  ImageHolder rgb(make_interleaved_image(2, 2, orvi_chroma_interleaved_RGB, 8, formula));
  // The parent directory does not exist, so the file cannot be created and Encode must report that
  // by returning false.
  REQUIRE_FALSE(enc.Encode(nullptr, rgb.get(), dir.path("missing/dir/out.tif")));

  ImageHolder mono(make_planar_image(2, 2, orvi_colorspace_monochrome, orvi_chroma_monochrome,
                                     {{orvi_channel_Y, 2, 2, 8}}, formula));
  REQUIRE_FALSE(enc.Encode(nullptr, mono.get(), dir.path("mono.tif")));
  // The refusal has to come before the output is opened, or an empty file would be left behind.
  REQUIRE_FALSE(file_exists(dir.path("mono.tif")));

  REQUIRE(enc.colorspace(false) == orvi_colorspace_RGB);
  REQUIRE(enc.chroma(false, 8) == orvi_chroma_interleaved_RGB);
  REQUIRE(enc.chroma(true, 8) == orvi_chroma_interleaved_RGBA);
  // Depth 8 is the one that gets bytes here; 7 and 10 both ask for the 16-bit big-endian layouts.
  REQUIRE(enc.chroma(false, 7) == orvi_chroma_interleaved_RRGGBB_BE);
  REQUIRE(enc.chroma(true, 10) == orvi_chroma_interleaved_RRGGBBAA_BE);
  REQUIRE(enc.supports_alpha());
}
