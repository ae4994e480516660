// orvi-thumbnailer run as a process: its options and messages, the size of
// the thumbnails, where they come from, and what they hold.
#include <png.h>

#include <catch2/catch_test_macros.hpp>
#include <csetjmp>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "costly_inputs.h"
#include "dec_test_files.h"
#include "foreign_inputs.h"
#include "layered_inputs.h"
#include "support/bombs.h"
#include "support/memory_probe.h"
#include "tool_runner.h"
#include "undecodable_inputs.h"

// The rows of the table name only the fields they check; g++ 12 warns about
// the others although they have their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace fs = std::filesystem;
using dec_test::Bytes;
using orvi_tool_test::check_case;
using orvi_tool_test::ToolCase;

namespace {

// Serves both as the name of the program to run and as the name under which the case folders are
// made.
const char* kTool = "orvi-thumbnailer";

// A case, and the size of the PNG it writes (0: none).
struct Row {
  // Holds the arguments and the expected messages. The test works on a copy, to which it adds the
  // output file when a size is given.
  ToolCase c;
  // The default of 0 suits the rows that fail or only print something; their output is not opened
  // as a PNG.
  int width = 0, height = 0;
  // When not negative: the PNG holds picture_n of this n unscaled.
  int picture = -1;
  // Has to repeat the output name given in the arguments, since the test looks for this file after
  // the run. It differs from the default where a .jpg name must still yield a PNG.
  const char* out = "out.png";
};

// The PNG's text chunk of the key, or "" when it has none.
std::string png_text_chunk(const fs::path& path, const char* key) {
  FILE* f = std::fopen(path.c_str(), "rb");
  // Stops the test before libpng is given a null file.
  REQUIRE(f);
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  std::string found;
  // libpng reports an error by jumping back to this point with a value other than zero. The block
  // is then skipped and control goes on to the clean-up, so a PNG that cannot be read gives an
  // empty string.
  if (!setjmp(png_jmpbuf(png))) {
    png_init_io(png, f);
    // Reads the chunks up to the first image data, so a text chunk placed after the pixels is not
    // seen.
    png_read_info(png, info);
    png_textp text = nullptr;
    int n = 0;
    png_get_text(png, info, &text, &n);
    for (int i = 0; i < n; i++) {
      if (std::string(text[i].key) == key) {
        // For an iTXt chunk the length is in itxt_length and text_length is 0; for the other kinds
        // of text chunk it is the other way round. If a key occurs more than once, the last chunk
        // wins.
        found.assign(text[i].text, text[i].itxt_length ? text[i].itxt_length : text[i].text_length);
      }
    }
  }
  // The text belongs to the info structure freed here, which is why it was copied into a string
  // before.
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(f);
  return found;
}

}  // namespace

TEST_CASE("orvi-thumbnailer: options, sizes and messages") {
  // The inputs are written once and shared by the rows, while each row gets a folder of its own
  // for its output. A file left by one case thus cannot pass for the output of another.
  const fs::path in = orvi_tool_test::case_dir(kTool, "inputs");
  struct Input {
    const char* name;
    Bytes bytes;
  };
  // The sizes are chosen around the default limit of 512 for the longer side: two images above it
  // in each orientation, a square one, one below it, and one so thin that its height scales to
  // nothing. thumb.bin holds a 640 x 480 image with a stored thumbnail of 320 x 240.
  const std::vector<Input> inputs = {
      {"landscape.bin", dec_test::rgb_file(1000, 750)},
      {"portrait.bin", dec_test::rgb_file(750, 1000)},
      {"square.bin", dec_test::rgb_file(600, 600)},
      {"small.bin", dec_test::rgb_file(300, 200)},
      {"thin.bin", dec_test::rgb_file(1000, 1)},
      {"thumb.bin", dec_test::rgb_file(640, 480, 320, 240)},
      {"rgba10.bin", dec_test::encoded_rgba_10bit(12, 10)},
  };
  for (const Input& i : inputs) dec_test::write_file(in / i.name, i.bytes);
  for (const char* name : {"truncated.bin", "broken.bin", "meta.bin"}) {
    dec_test::write_file(in / name, dec_test::files().at(name));
  }
  // Gives the location in the shared input folder, because the tool runs in the folder of its
  // case. The plain name "out.png" is then resolved in that case folder.
  auto path = [&](const char* name) { return (in / name).string(); };

  // The usage starts with the path by which the tool was run, so it is put together here. It has
  // to outlive the table, whose rows keep pointers into it.
  const std::string usage = "usage: " + orvi_tool_test::tool_path(kTool).string() +
                            " [-s size] [-p] <filename> <output>\n -p   Render thumbnail from "
                            "primary image, even if thumbnail is stored in image.\n";
  // One message for four causes: a size of 0, text that is no number, a negative size, and a side
  // that scales to 0. For the last, 1000 x 1 at a limit of 512 gives a height of 0.512, cut to 0.
  const char* zero = "Zero thumbnail output size\n";

  // After the case come width, height, picture and output name. At the default limit 1000 x 750
  // becomes 512 x 384, and "-s 100" makes it 100 x 75. The stored thumbnail is told from a scaled
  // primary image by its size, 320 x 240 against 512 x 384, and by its content, picture 1. The
  // size 99999999999 does not fit in 32 bits and still has to leave a small image at 300 x 200.
  const std::vector<Row> rows = {
      {{.name = "landscape", .args = {path("landscape.bin"), "out.png"}}, 512, 384},
      {{.name = "portrait", .args = {path("portrait.bin"), "out.png"}}, 384, 512},
      {{.name = "square", .args = {path("square.bin"), "out.png"}}, 512, 512},
      {{.name = "small images are not enlarged", .args = {path("small.bin"), "out.png"}},
       300,
       200,
       0},
      {{.name = "-s 100", .args = {"-s", "100", path("landscape.bin"), "out.png"}}, 100, 75},
      {{.name = "a size larger than the image",
        .args = {"-s", "99999999999", path("small.bin"), "out.png"}},
       300,
       200},
      {{.name = "the stored thumbnail", .args = {path("thumb.bin"), "out.png"}}, 320, 240, 1},
      {{.name = "-p scales the primary image", .args = {"-p", path("thumb.bin"), "out.png"}},
       512,
       384},
      {{.name = "10 bits with alpha give 8-bit RGB", .args = {path("rgba10.bin"), "out.png"}},
       12,
       10},
      {{.name = "always a PNG file", .args = {path("small.bin"), "out.jpg"}},
       300,
       200,
       0,
       "out.jpg"},
      {{.name = "-s 0",
        .args = {"-s", "0", path("small.bin"), "out.png"},
        .exit_code = 1,
        .not_written = {"out.png"},
        .err_is = zero}},
      {{.name = "-s that is no number",
        .args = {"-s", "abc", path("small.bin"), "out.png"},
        .exit_code = 1,
        .not_written = {"out.png"},
        .err_is = zero}},
      {{.name = "a negative -s",
        .args = {"-s", "-5", path("small.bin"), "out.png"},
        .exit_code = 1,
        .not_written = {"out.png"},
        .err_is = zero}},
      {{.name = "a height that scales to 0",
        .args = {path("thin.bin"), "out.png"},
        .exit_code = 1,
        .not_written = {"out.png"},
        .err_is = zero}},
      {{.name = "-h", .args = {"-h"}, .exit_code = 1, .err_is = usage.c_str()}},
      {{.name = "an unknown option",
        .args = {"-x", path("small.bin"), "out.png"},
        .exit_code = 1,
        .err_has = {usage},
        .not_written = {"out.png"}}},
      {{.name = "one file argument",
        .args = {path("small.bin")},
        .exit_code = 1,
        .err_is = usage.c_str()}},
      {{.name = "-v", .args = {"-v"}, .out_has = {"liborvi version: "}}},
      {{.name = "missing input",
        .args = {path("missing.bin"), "out.png"},
        .exit_code = 1,
        .err_has = {"Could not read HEIF file: "}}},
      {{.name = "unreadable input",
        .args = {path("broken.bin"), "out.png"},
        .exit_code = 1,
        .err_has = {"Could not read HEIF file: "}}},
      {{.name = "an image that cannot be decoded",
        .args = {path("truncated.bin"), "out.png"},
        .exit_code = 1,
        .err_has = {"Could not decode HEIF image : "},
        .not_written = {"out.png"}}},
      {{.name = "a file that cannot be written",
        .args = {path("small.bin"), "missing/out.png"},
        .exit_code = 1,
        .err_has = {"could not write image\n"}}},
  };

  for (const Row& row : rows) {
    ToolCase c = row.c;
    // Rows with a size expect a file, so its name need not be repeated in the table.
    if (row.width > 0) c.written.push_back(row.out);
    const fs::path dir = orvi_tool_test::case_dir(kTool, c.name);
    const orvi_tool_test::ToolResult r = check_case(kTool, c, nullptr, {.cwd = dir});
    // Nothing more to check where no PNG is expected, and no file to rely on when the run failed.
    if (row.width == 0 || r.exit_code != 0) continue;

    INFO("case: " << c.name);
    const dec_test::Raster png = dec_test::read_png(dir / row.out);
    CHECK(png.width == row.width);
    CHECK(png.height == row.height);
    // Holds for the 10-bit input with alpha as well: the output is reduced to 8 bits and has no
    // alpha channel.
    CHECK(png.bits == 8);
    CHECK(png.png_color_type == PNG_COLOR_TYPE_RGB);
    // A failed CHECK does not end the test, so the sizes are tested again here; otherwise the
    // loops would compare pixels of a picture with the wrong dimensions.
    if (row.picture < 0 || png.width != row.width || png.height != row.height) continue;
    // The differences are counted and checked once. A 300 x 200 image has 180,000 samples, too
    // many for a check of each.
    int differing = 0;
    for (int y = 0; y < png.height; y++) {
      for (int x = 0; x < png.width; x++) {
        for (int ch = 0; ch < 3; ch++) {
          if (png.at(x, y, ch) != dec_test::picture_n(row.picture, x, y, ch)) differing++;
        }
      }
    }
    CHECK(differing == 0);
  }
}

TEST_CASE("orvi-thumbnailer: the thumbnail carries the image's metadata") {
  const fs::path dir = orvi_tool_test::case_dir(kTool, "metadata");
  dec_test::write_file(dir / "meta.bin", dec_test::files().at("meta.bin"));
  auto r = orvi_tool_test::run_tool(kTool, {"meta.bin", "out.png"}, {.cwd = dir});
  INFO(r.err);
  // Without a successful run there may be no PNG to search, so the test ends here with the tool's
  // messages shown.
  REQUIRE(r.exit_code == 0);
  // This is the keyword under which PNG files carry XMP, in an iTXt chunk.
  const std::string xmp = png_text_chunk(dir / "out.png", "XML:com.adobe.xmp");
  // Looks for one word of the stored block, so the check does not depend on how the rest of the
  // packet is written.
  CHECK(xmp.find("first") != std::string::npos);
}

// A stored thumbnail that cannot be decoded gives way to the primary image;
// the tool fails only when that cannot be decoded either.
TEST_CASE("orvi-thumbnailer: a thumbnail that cannot be decoded") {
  const fs::path in = orvi_tool_test::case_dir(kTool, "undecodable inputs");
  undecodable_inputs::write_all(in);
  auto path = [&](const char* name) { return (in / name).string(); };
  // The full text of the warning, with the library's reason in brackets. The rows keep a pointer
  // into it, so it must outlive them.
  const std::string fallback =
      "Could not decode the stored thumbnail (The HEVC sequence parameter set gives a picture "
      "of 32x16 pixels where the item announces 32x24); using the primary image\n";
  // Takes the place of the outer Row within this test. It needs no picture number, as the images
  // written here all have to show picture 0.
  struct Row {
    ToolCase c;
    int width = 0, height = 0;  // of the picture 0 written (0: none)
  };
  // The sizes are those of the primary images, which lie below the default limit and are therefore
  // written unscaled. A thumbnail used by mistake would show as 32 pixels wide. With "-p" standard
  // error must stay empty, which shows that the thumbnail was not even tried.
  const std::vector<Row> rows = {
      {{.name = "the primary image instead of the thumbnail",
        .args = {path("thumb-size.bin"), "out.png"},
        .err_is = fallback.c_str()},
       64,
       48},
      {{.name = "-p asks for no thumbnail",
        .args = {"-p", path("thumb-size.bin"), "out.png"},
        .err_is = ""},
       64,
       48},
      {{.name = "neither the thumbnail nor the primary image",
        .args = {path("thumb-size-no-primary.bin"), "out.png"},
        .exit_code = 1,
        .not_written = {"out.png"},
        .err_is = ""},
       0,
       0},
      {{.name = "the primary image of a file with tmap and sato items",
        .args = {path("derived-by-others.bin"), "out.png"},
        .err_is = ""},
       8,
       6},
  };
  for (const Row& row : rows) {
    ToolCase c = row.c;
    if (row.width > 0) c.written.push_back("out.png");
    // The failing case prints two messages, the warning about the thumbnail and then the reason
    // for the primary image. The exact comparison that its row sets is switched off with the null
    // pointer, and both parts are looked for instead.
    if (c.exit_code != 0) {
      c.err_is = nullptr;
      c.err_has = {fallback,
                   "Could not decode HEIF image : Item 1 has an unsupported essential property "
                   "'zzzz'\n"};
    }
    const fs::path dir = orvi_tool_test::case_dir(kTool, c.name);
    const orvi_tool_test::ToolResult r = check_case(kTool, c, nullptr, {.cwd = dir});
    if (row.width == 0 || r.exit_code != 0) continue;
    INFO("case: " << c.name);
    const dec_test::Raster png = dec_test::read_png(dir / "out.png");
    // The size must be right before the samples are compared, so these checks end the test when
    // they fail.
    REQUIRE(png.width == row.width);
    REQUIRE(png.height == row.height);
    CHECK(dec_test::samples_differing_from_picture(png, 0) == 0);
  }
}

// Files of other writers that stray from what the library writes: the
// thumbnail is made of the image other readers show.
TEST_CASE("orvi-thumbnailer: files of other writers") {
  const fs::path in = orvi_tool_test::case_dir(kTool, "foreign inputs");
  foreign_inputs::write_all(in);
  auto path = [&](const char* name) { return (in / name).string(); };
  // Takes the place of the outer Row again, this time with a picture number and no size: the
  // images whose content is compared are all 8 x 6.
  struct Row {
    ToolCase c;
    int picture = -1;  // the generator's picture written (-1: not checked)
  };
  // Several rows come in pairs that show where tolerance ends. A box that runs past the end is
  // accepted after the last box, but an 'mdat' that announces 296 bytes with 286 left is refused.
  // Another image's AV1 sequence header does no harm when it comes first, but as the last one it
  // governs, and its 96 x 80 contradicts the announced 64 x 48.
  const std::vector<Row> rows = {
      {{.name = "iinf of version 2", .args = {path("iinf-v2.bin"), "out.png"}, .err_is = ""}, 0},
      {{.name = "tmap primary with alternatives",
        .args = {path("gain-map.bin"), "out.png"},
        .err_is = ""},
       0},
      {{.name = "tmap primary without alternatives",
        .args = {path("gain-map-no-altr.bin"), "out.png"},
        .exit_code = 1,
        .not_written = {"out.png"},
        .err_is = "Could not read HEIF file: Primary item 10 is not an image item\n"}},
      {{.name = "four bytes after the last box",
        .args = {path("tail-4.bin"), "out.png"},
        .err_is = ""},
       0},
      {{.name = "a box past the end after the last box",
        .args = {path("tail-past-end.bin"), "out.png"},
        .err_is = ""},
       0},
      {{.name = "an mdat cut short",
        .args = {path("mdat-cut.bin"), "out.png"},
        .exit_code = 1,
        .not_written = {"out.png"},
        .err_is = "Could not read HEIF file: Box 'mdat' has size 296, but only 286 bytes are "
                  "left\n"}},
      {{.name = "a sequence without pitm",
        .args = {path("seq-no-pitm.bin"), "out.png"},
        .exit_code = 1,
        .not_written = {"out.png"},
        .err_is = "Could not read HEIF image : No primary image\n"}},
      {{.name = "a sequence without iloc",
        .args = {path("seq-no-iloc.bin"), "out.png"},
        .exit_code = 1,
        .not_written = {"out.png"},
        .err_is = "Could not read HEIF image : No primary image\n"}},
      {{.name = "av1C says 4:4:4 over a 4:2:2 stream",
        .args = {path("av1-422-as-444.bin"), "out.png"},
        .err_is = ""}},
      {{.name = "another image's sequence header first",
        .args = {path("av1-two-headers.bin"), "out.png"},
        .err_is = ""}},
      {{.name = "another image's sequence header last",
        .args = {path("av1-governing-mismatch.bin"), "out.png"},
        .exit_code = 1,
        .not_written = {"out.png"},
        .err_is = "Could not decode HEIF image : The AV1 sequence header gives a picture of "
                  "96x80 pixels where the item announces 64x48\n"}},
      {{.name = "two HEVC sequence parameter sets",
        .args = {path("hevc-two-sps.bin"), "out.png"},
        .err_is = ""}},
      {{.name = "the governing HEVC SPS of another size",
        .args = {path("hevc-governing-mismatch.bin"), "out.png"},
        .exit_code = 1,
        .not_written = {"out.png"},
        .err_is = "Could not decode HEIF image : The HEVC sequence parameter set gives a picture "
                  "of 32x16 pixels where the item announces 64x48\n"}},
  };
  for (const Row& row : rows) {
    ToolCase c = row.c;
    // Success is expected to leave a file in each of these rows, so the name is added here and not
    // in the table.
    if (c.exit_code == 0) c.written.push_back("out.png");
    const fs::path dir = orvi_tool_test::case_dir(kTool, c.name);
    const orvi_tool_test::ToolResult r = check_case(kTool, c, nullptr, {.cwd = dir});
    // Rows without a picture number end here: for them it is enough that the run succeeds and
    // writes a file with no message.
    if (row.picture < 0 || r.exit_code != 0) continue;
    INFO("case: " << c.name);
    const dec_test::Raster png = dec_test::read_png(dir / "out.png");
    REQUIRE(png.width == 8);
    REQUIRE(png.height == 6);
    CHECK(dec_test::samples_differing_from_picture(png, row.picture) == 0);
  }
}

// A full disk, made by a file-size limit: no truncated PNG stays. A file
// that the tool never came to write stays as it was.
TEST_CASE("orvi-thumbnailer: a full disk leaves no truncated file") {
  // The limit of 32 KiB has to be smaller than the PNG made from noise.bin; the last section
  // confirms that it is.
  const orvi_tool_test::RunOptions full{.file_size_limit = 32768};
  const fs::path dir = orvi_tool_test::case_dir(kTool, "full disk");
  // Catch2 runs the body from the top for each section, so the inputs are written anew every time.
  dec_test::write_large_files(dir);
  dec_test::write_file(dir / "truncated.bin", dec_test::files().at("truncated.bin"));
  // The options are copied because the working directory has to be added and the shared set is
  // constant.
  auto run = [&](const std::vector<std::string>& args, const orvi_tool_test::RunOptions& o) {
    orvi_tool_test::RunOptions options = o;
    options.cwd = dir;
    return orvi_tool_test::run_tool(kTool, args, options);
  };

  SECTION("a new file") {
    auto r = run({"noise.bin", "out.png"}, full);
    CHECK(r.exit_code == 1);
    CHECK(r.err.find("could not write image\n") != std::string::npos);
    // The part written before the limit was reached must be removed, or a later reader would find
    // a PNG that breaks off.
    CHECK_FALSE(fs::exists(dir / "out.png"));
  }
  SECTION("a file that was there") {
    // An older file of 100 bytes stands where the output goes. Once the tool has begun to write
    // over it the old content is lost, so after the failure the file has to be gone and not left
    // half new.
    dec_test::write_file(dir / "out.png", Bytes(100, 7));
    auto r = run({"noise.bin", "out.png"}, full);
    CHECK(r.exit_code == 1);
    CHECK_FALSE(fs::exists(dir / "out.png"));
  }
  SECTION("a file that the failed run did not reach") {
    dec_test::write_file(dir / "out.png", Bytes(100, 7));
    // This input fails in decoding, before the output is touched, so the old 100 bytes have to be
    // there unchanged. It shows that the clean-up does not remove files the tool did not write.
    auto r = run({"truncated.bin", "out.png"}, full);
    CHECK(r.exit_code == 1);
    CHECK(dec_test::read_file(dir / "out.png") == Bytes(100, 7));
  }
  // The counterpart to the first section: the same input succeeds without the limit and gives more
  // than 32768 bytes. The failures above are thus due to the limit and not to the input.
  SECTION("without the limit") {
    auto r = run({"noise.bin", "out.png"}, {});
    CHECK(r.exit_code == 0);
    CHECK(fs::file_size(dir / "out.png") > 32768);
  }
}

TEST_CASE("orvi-thumbnailer: an XMP block refused as a bomb is left out of the thumbnail") {
  // 511 MiB of brotli-coded XMP in a file of under 1 KB.
  const fs::path dir = orvi_tool_test::case_dir(kTool, "xmp-bomb");
  // The shift gives 535,822,336 bytes after decompression.
  dec_test::write_file(dir / "bomb.bin", bombs::xmp_brotli_zeros(uint64_t{511} << 20));
  auto r = orvi_tool_test::run_tool(kTool, {"-s", "4", "bomb.bin", "out.png"}, {.cwd = dir});
  INFO(r.err);
  // The refused metadata must not cost the user the thumbnail, so the run has to succeed.
  REQUIRE(r.exit_code == 0);
  CHECK(dec_test::read_png(dir / "out.png").width == 4);
  // An empty result means that the chunk is absent, not that a shortened block was written.
  CHECK(png_text_chunk(dir / "out.png", "XML:com.adobe.xmp").empty());
  INFO("peak " << r.peak_rss_kib << " KiB");
  // A peak below 64 MiB is far less than the 511 MiB of the expanded block, so the block cannot
  // have been held in memory as a whole. The check is made where the memory can be measured.
  if (memory_probe::available()) CHECK(r.peak_rss_kib < 64 * 1024);
}

// Layered AV1 items and predicted images give their thumbnails as any
// image; an image that cannot be decoded gives the library's reason.
TEST_CASE("orvi-thumbnailer: layered AV1 items and predicted images") {
  const fs::path in = orvi_tool_test::case_dir(kTool, "layered inputs");
  layered_inputs::write_all(in);
  auto path = [&](const char* name) { return (in / name).string(); };
  // Rows that succeed name neither the output file nor the empty standard error; the loop fills in
  // both.
  const std::vector<ToolCase> cases = {
      {.name = "a1op", .args = {"-s", "32", path("layered-a1op-1.bin"), "out.png"}},
      {.name = "lsel", .args = {"-s", "32", path("layered-lsel-1.bin"), "out.png"}},
      {.name = "a grid of layered tiles",
       .args = {"-s", "32", path("layered-grid.bin"), "out.png"}},
      {.name = "a predicted image", .args = {"-s", "32", path("pred.bin"), "out.png"}},
      {.name = "an image that requires references of an unknown type",
       .args = {"-s", "32", path("pred-unknown.bin"), "out.png"},
       .exit_code = 1,
       .not_written = {"out.png"},
       .err_is = "Could not decode HEIF image : Item 2 requires item references of type 'xyzw', "
                 "which the library does not follow\n"},
  };
  // Taken by value, since the expectations are completed before the run.
  for (ToolCase c : cases) {
    if (c.exit_code == 0) {
      c.written = {"out.png"};
      c.err_is = "";
    }
    const fs::path dir = orvi_tool_test::case_dir(kTool, c.name);
    const orvi_tool_test::ToolResult r = check_case(kTool, c, nullptr, {.cwd = dir});
    if (c.exit_code != 0 || r.exit_code != 0) continue;
    INFO(c.name);
    const dec_test::Raster png = dec_test::read_png(dir / "out.png");
    CHECK(png.width == 32);
    // With the width at 32, a height of 24 is the 4:3 shape of the single images, while the grid
    // is 8:3 and comes out 12 high.
    CHECK(png.height == (c.name == "a grid of layered tiles" ? 12 : 24));
  }
}

TEST_CASE("orvi-thumbnailer: small files of derived images and metadata in proportion") {
  // One folder of inputs for every case; each case writes its own output.
  const fs::path dir = costly_inputs::folder(kTool);
  // The same refusal is expected for 4,000 and for 65,535 layers, so the work has to be turned
  // down by the area of the layers and not by trying to compose them.
  const std::string area = costly_inputs::kLayerAreaRefused;
  // The outputs have different names because the cases share one folder; with a common name, a
  // file from an earlier case would break the checks for files not written. The canvas of 16384 x
  // 16384 has 268,435,456 pixels and is refused although the thumbnail asked for is just 64 pixels
  // wide.
  const ToolCase cases[] = {
      {.name = "a grid of distinct grids of HEVC leaves, 1 x 1",
       .args = {"-s", "64", "hevc-tree-2.bin", "tree2.png"},
       .written = {"tree2.png"}},
      {.name = "three levels of grids of HEVC leaves, 1 x 1",
       .args = {"-s", "64", "hevc-tree-3.bin", "tree3.png"},
       .written = {"tree3.png"}},
      {.name = "three levels of grids of 1 x 1 unci leaves",
       .args = {"-s", "64", "unci-tree-3.bin", "unci.png"},
       .written = {"unci.png"}},
      {.name = "4,000 layers",
       .args = {"-s", "64", "layers-4000.bin", "layers.png"},
       .exit_code = 1,
       .err_has = {area},
       .not_written = {"layers.png"}},
      {.name = "65,535 layers",
       .args = {"-s", "64", "layers-65535.bin", "more-layers.png"},
       .exit_code = 1,
       .err_has = {area},
       .not_written = {"more-layers.png"}},
      {.name = "XMP of 400 MiB",
       .args = {"-s", "4", "xmp-400m.bin", "xmp.png"},
       .written = {"xmp.png"}},
      {.name = "a 16384 x 16384 canvas",
       .args = {"-s", "64", "canvas-16384.bin", "canvas.png"},
       .exit_code = 1,
       .err_has = {costly_inputs::kCanvasRefused},
       .not_written = {"canvas.png"}},
  };
  for (const ToolCase& c : cases) check_case(kTool, c, nullptr, {.cwd = dir});

  // Besides being written, the result of the nested grids is looked at: the image fills the limit
  // of 64 in height.
  const dec_test::Raster png = dec_test::read_png(dir / "unci.png");
  CHECK(png.width <= 64);
  CHECK(png.height == 64);
  // The value 77 has to come through from the 1 x 1 leaves, past three levels of grids, so an
  // empty canvas would not pass.
  CHECK(png.at(0, 0, 0) == 77);
  // The XMP of 400 MiB is left out while the thumbnail itself is written.
  CHECK(png_text_chunk(dir / "xmp.png", "XML:com.adobe.xmp").empty());
}
