// orvi-dec run as a process: its options, messages and exit codes, the names
// of the files it writes, and what those files hold.
#include <elf.h>

#include <algorithm>
#include <catch2/catch_test_macros.hpp>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "costly_inputs.h"
#include "dec_test_files.h"
#include "foreign_inputs.h"
#include "layered_inputs.h"
#include "liborvi/orvi.h"
#include "support/bombs.h"
#include "support/memory_probe.h"
#include "tool_runner.h"
#include "undecodable_inputs.h"

// The rows of the tables name only the fields they check; g++ 12 warns about
// the others although they have their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace fs = std::filesystem;
using dec_test::Bytes;
using orvi_tool_test::check_case;
using orvi_tool_test::ToolCase;

namespace {

const char* kTool = "orvi-dec";

// Compared as the whole of standard error, so a rejected level must end the run before anything
// else is reported there.
const char* kPngLevelMessage =
    "Invalid PNG compression level. Has to be between 0 (fastest) and 9 (best).\n"
    "You can also use -1 to use the default compression level.\n";

// Every input file, the plain image also as in.bin, in and a.b/in, and
// folders that stand in the way of some output names.
void prepare(const fs::path& dir) {
  // Runs before the tool in each case that is given this function, so the rows can name their
  // inputs relative to the case's folder.
  dec_test::write_all(dir);
  const Bytes& plain = dec_test::files().at("plain.bin");
  dec_test::write_file(dir / "in.bin", plain);
  dec_test::write_file(dir / "in", plain);
  // The folder has a dot in its name and the file in it has none. A search for the suffix over the
  // whole path would cut a.b/in down to a and write a.jpg, which the table lists as not to be
  // written.
  fs::create_directories(dir / "a.b");
  dec_test::write_file(dir / "a.b" / "in", plain);
  // A hostile auxiliary type could reach through these.
  fs::create_directories(dir / "sub" / "out-..");
  // If the slash of an auxiliary type reached the output path, a name such as sub/out-a/b.png
  // could be created because this folder exists. Without the folder the write would fail anyway,
  // and the row that expects sub/out-a_b.png would prove less.
  fs::create_directories(dir / "sub" / "out-a");
  // A folder under an output's name makes opening that output for writing fail. The names hit the
  // second of three images, the depth image and the second of eight frames, so the rows can check
  // that the outputs after the failed one are still written and that the run ends with 1.
  for (const char* blocked : {"blocked-2.png", "blocked-depth.png", "blocked-2.y4m"}) {
    fs::create_directories(dir / blocked);
  }
}

// The name becomes a section of the test case, so a group can be run on its own; the rows run in
// the order given.
struct Group {
  const char* name;
  std::vector<ToolCase> rows;
};

// Names of the tiles of a grid row by row: stem-row-column.png.
std::vector<std::string> tile_names(const std::vector<std::pair<const char*, const char*>>& rc) {
  // Rows and columns are given as text because the zero padding is part of what is checked: {"05",
  // "1"} gives out-05-1.png, and a name padded differently, such as out-5-1.png, would be missed
  // as a file not written.
  std::vector<std::string> names;
  for (const auto& [r, c] : rc) names.push_back(std::string("out-") + r + "-" + c + ".png");
  return names;
}

// The cases, grouped by behaviour.
std::vector<Group> table() {
  // A row that sets no exit code expects 0. That holds even for the unrecognised option and the
  // missing option argument, which print the help and still end with 0, while a wrong number of
  // file arguments ends with 5.
  std::vector<ToolCase> options = {
      {.name = "-h shows the help",
       .args = {"-h"},
       .err_has =
           {"Usage: orvi-dec [options]  <input-image> [output-image]\n",
            "  -S, --sequence                 decode image sequence instead of still image\n",
            "      --with-xmp                 write XMP metadata to file (output filename "
            "with .xmp suffix, further blocks numbered: -2.xmp, -3.xmp, ...)\n",
            "      --with-exif                write EXIF metadata to file (output filename "
            "with .exif suffix, further blocks numbered: -2.exif, -3.exif, ...)\n"},
       .err_lacks = {"--strict"}},
      {.name = "--version", .args = {"--version"}, .out_has = {"liborvi version: "}},
      {.name = "--list-decoders needs no file",
       .args = {"--list-decoders"},
       .out_has = {"HEVC decoders:\n", "Uncompressed decoders:\n"}},
      {.name = "an unrecognised option shows the help and ends with 0",
       .args = {"--bogus", "plain.bin", "out.png"},
       .err_has = {"unrecognized option", "\nUsage: orvi-dec"},
       .not_written = {"out.png"}},
      {.name = "a missing option argument shows the help and ends with 0",
       .args = {"plain.bin", "-o"},
       .err_has = {"requires an argument", "Usage: orvi-dec"}},
      {.name = "no file argument", .args = {}, .exit_code = 5, .err_has = {"Usage: orvi-dec"}},
      {.name = "three file arguments",
       .args = {"plain.bin", "a.png", "b.png"},
       .exit_code = 5,
       .err_has = {"Usage: orvi-dec"},
       .not_written = {"a.png", "b.png"}},
      {.name = "-C takes nn, nearest-neighbor and bilinear only",
       .args = {"-C", "NN", "ycc420.bin", "out.png"},
       .exit_code = 5,
       .not_written = {"out.png"},
       .err_is = "Undefined chroma upsampling algorithm.\n"},
      {.name = "-C nn", .args = {"-C", "nn", "ycc420.bin", "out.png"}, .written = {"out.png"}},
      {.name = "-C nearest-neighbor",
       .args = {"--chroma-upsampling", "nearest-neighbor", "ycc420.bin", "out.png"},
       .written = {"out.png"}},
      {.name = "-C bilinear",
       .args = {"-C", "bilinear", "ycc420.bin", "out.png"},
       .written = {"out.png"}},
      {.name = "transparency mode other than white, black, checkerboard",
       .args = {"--transparency-composition-mode", "White", "alpha.bin", "out.y4m"},
       .exit_code = 5,
       .not_written = {"out.y4m"},
       .err_is = "Unknown transparency composition mode. Must be one of: white, black, "
                 "checkerboard.\n"},
      {.name = "PNG level -1 and a level with another writer",
       .args = {"--png-compression-level", "9", "--png-compression-level", "-1", "plain.bin",
                "out.jpg"},
       .written = {"out.jpg"}},
      {.name = "output name without a suffix",
       .args = {"plain.bin", "out"},
       .exit_code = 1,
       .err_is = "Unknown file type in out\n"},
      {.name = "unknown suffix, before the input is looked at",
       .args = {"missing.bin", "out.bmp"},
       .exit_code = 1,
       .err_is = "Unknown file type in out.bmp\n"},
      {.name = "a dot in a folder is no suffix",
       .args = {"plain.bin", "a.b/out"},
       .exit_code = 1,
       .err_is = "Unknown file type in a.b/out\n"},
      {.name = "missing input file",
       .args = {"missing.bin", "out.png"},
       .exit_code = 1,
       .err_has = {"missing.bin"}},
      {.name = "unreadable file",
       .args = {"broken.bin", "out.png"},
       .exit_code = 1,
       .err_has = {"Could not read HEIF/AVIF file: "}},
      {.name = "a file of tracks only has no image",
       .args = {"sequence.bin", "out.png"},
       .exit_code = 1,
       .err_is = "File doesn't contain any images\n"},
      {.name = "--sequence on a file without a sequence",
       .args = {"--sequence", "plain.bin", "out.png"},
       .exit_code = 1,
       .err_is = "File contains no image sequence\n"},
      {.name = "an image that cannot be decoded",
       .args = {"truncated.bin", "out.png"},
       .exit_code = 1,
       .err_has = {"Could not decode image: "},
       .not_written = {"out.png"}},
      {.name = "--quiet leaves out the status lines",
       .args = {"--quiet", "three.bin", "out.png"},
       .written = {"out-1.png", "out-2.png", "out-3.png"},
       .out_is = ""},
      {.name = "status and progress lines",
       .args = {"plain.bin", "out.png"},
       .out_is = "File contains 1 image\ndecoding image... 100%\r\nWritten to out.png\n"},
      {.name = "--disable-limits",
       .args = {"--disable-limits", "plain.bin", "out.png"},
       .written = {"out.png"}},
      {.name = "strict decoding", .args = {"-s", "plain.bin", "out.png"}, .written = {"out.png"}},
      {.name = "--strict", .args = {"--strict", "plain.bin", "out.png"}, .written = {"out.png"}},
  };
  // 10 and -2 lie one step outside the accepted range of -1 to 9. 5x starts with a valid number,
  // so a parser that ignores what follows the digits would take it, and 99999999999 is above
  // 2147483647, the largest 32-bit int, so a conversion that wraps around could turn it into some
  // other number.
  for (const char* level : {"10", "-2", "5x", "-", "99999999999", "", "--1"}) {
    options.push_back({.name = std::string("PNG level '") + level + "'",
                       .args = {"--png-compression-level", level, "plain.bin", "out.png"},
                       .exit_code = 5,
                       .not_written = {"out.png"},
                       .err_is = kPngLevelMessage});
  }
  // Both ends of the range are accepted; -1, the default level, has its own row above, where a
  // later option also overrides an earlier 9.
  for (const char* level : {"0", "9"}) {
    options.push_back({.name = std::string("PNG level ") + level,
                       .args = {"--png-compression-level", level, "plain.bin", "out.png"},
                       .written = {"out.png"}});
  }
  // The options are copied into the first group here, so the loops that add the PNG levels have to
  // come before this line; a row pushed to the vector afterwards would not be run.
  std::vector<Group> groups = {
      {"options, their checks and messages", options},
      {"output names",
       {
           {.name = "derived from the input name",
            .args = {"in.bin"},
            .out_has = {"Written to in.jpg\n"},
            .written = {"in.jpg"}},
           {.name = "derived from a name without a suffix", .args = {"in"}, .written = {"in.jpg"}},
           {.name = "derived beside the input in a folder with a dot",
            .args = {"a.b/in"},
            .out_has = {"Written to a.b/in.jpg\n"},
            .written = {"a.b/in.jpg"},
            .not_written = {"a.jpg"}},
           {.name = "-o wins over the second argument; the suffix in any case",
            .args = {"-o", "out.PNG", "in.bin", "other.tif"},
            .written = {"out.PNG"},
            .not_written = {"other.tif"}},
           {.name = "tiff", .args = {"in.bin", "out.TIFF"}, .written = {"out.TIFF"}},
           {.name = "jpeg", .args = {"-q", "50", "in.bin", "out.jpeg"}, .written = {"out.jpeg"}},
           {.name = "y4m from RGB", .args = {"in.bin", "out.y4m"}, .written = {"out.y4m"}},
           {.name = "several images are numbered",
            .args = {"three.bin", "out.png"},
            .out_has = {"File contains 3 images\n", "Written to out-1.png\n",
                        "Written to out-3.png\n"},
            .written = {"out-1.png", "out-2.png", "out-3.png"},
            .not_written = {"out.png", "out-0.png", "out-4.png"}},
           {.name = "a grid without --tiles is one image",
            .args = {"grid3x12.bin", "out.png"},
            .written = {"out.png"},
            .not_written = {"out-00-0.png"}},
           {.name = "tiles of 12 rows and 3 columns",
            .args = {"--tiles", "grid3x12.bin", "out.png"},
            .written =
                tile_names({{"00", "0"}, {"00", "2"}, {"05", "1"}, {"09", "0"}, {"11", "2"}}),
            .not_written = {"out.png", "out-0-0.png", "out-12-0.png", "out-00-3.png"}},
           {.name = "10 columns take one digit",
            .args = {"--tiles", "grid10.bin", "out.png"},
            .written = tile_names({{"0", "0"}, {"0", "9"}}),
            .not_written = {"out-0-00.png", "out-00-0.png"}},
           {.name = "11 columns take two digits",
            .args = {"--tiles", "grid11.bin", "out.png"},
            .written = tile_names({{"0", "00"}, {"0", "09"}, {"0", "10"}}),
            .not_written = {"out-0-0.png"}},
           // Each width follows its own count less one: 10 takes one digit,
           // 11 two, for rows as for columns.
           {.name = "10 columns and 11 rows",
            .args = {"--tiles", "grid10x11.bin", "out.png"},
            .written =
                tile_names({{"00", "0"}, {"00", "9"}, {"09", "5"}, {"10", "0"}, {"10", "9"}}),
            .not_written = {"out-0-0.png", "out-00-00.png", "out-10-10.png", "out-11-0.png"}},
           {.name = "11 columns and 10 rows",
            .args = {"--tiles", "grid11x10.bin", "out.png"},
            .written =
                tile_names({{"0", "00"}, {"0", "10"}, {"5", "09"}, {"9", "00"}, {"9", "10"}}),
            .not_written = {"out-0-0.png", "out-00-00.png", "out-10-10.png", "out-0-11.png"}},
           {.name =
                "a grid of one tile with --tiles is written as a whole, with its auxiliary image",
            .args = {"--tiles", "--with-aux", "grid1x1.bin", "out.png"},
            .written = {"out.png", "out-a:b:c.png"},
            .not_written = {"out-0-0.png"}},
           {.name = "a tile that cannot be decoded ends the run",
            .args = {"--tiles", "grid-bad.bin", "out.png"},
            .exit_code = 1,
            .err_has = {"Could not decode image tile: "},
            .written = {"out-0-0.png"},
            .not_written = {"out-0-1.png"}},
       }},

      {"depth and auxiliary images",
       {
           {.name = "--with-aux",
            .args = {"--with-aux", "aux.bin", "out.png"},
            .out_has = {"Written to out.png\n", "Depth image written to out-depth.png\n",
                        "Auxiliary image written to out-a:b:c.png\n"},
            .written = {"out.png", "out-depth.png", "out-a:b:c.png"}},
           {.name = "--no-colons",
            .args = {"--with-aux", "--no-colons", "aux.bin", "out.png"},
            .written = {"out-a_b_c.png"},
            .not_written = {"out-a:b:c.png"}},
           {.name = "without --with-aux",
            .args = {"aux.bin", "out.png"},
            .written = {"out.png"},
            .not_written = {"out-depth.png", "out-a:b:c.png"}},
           {.name = "the file's auxiliary types do not choose the folder",
            .args = {"--with-aux", "--quiet", "aux.bin", "sub/out.png"},
            .written = {"sub/out.png", "sub/out-_._.._x.png", "sub/out-a_b.png", "sub/out-c_d.png",
                        "sub/out-_e.png", "sub/out-f_g.png"},
            .not_written = {"x.png", "sub/x.png", "sub/out-a/b.png", "sub/out-.e.png"},
            .out_is = ""},
       }},

      {"metadata side files",
       {
           {.name = "XMP and EXIF, the second block of each numbered",
            .args = {"--with-xmp", "--with-exif", "meta.bin", "out.png"},
            .written = {"out.png", "out.xmp", "out-2.xmp", "out.exif", "out-2.exif"},
            .not_written = {"out-3.xmp", "out-3.exif", "out-1.xmp"}},
           {.name = "XMP only",
            .args = {"--with-xmp", "meta.bin", "out.png"},
            .written = {"out.xmp", "out-2.xmp"},
            .not_written = {"out.exif"}},
           {.name = "EXIF only",
            .args = {"--with-exif", "meta.bin", "out.png"},
            .written = {"out.exif", "out-2.exif"},
            .not_written = {"out.xmp"}},
           {.name = "an EXIF block of 3 bytes is written whole",
            .args = {"--with-exif", "exif-short.bin", "out.png"},
            .written = {"out.exif"}},
           {.name = "an EXIF block of 3 bytes has no offset to skip",
            .args = {"--with-exif", "--skip-exif-offset", "exif-short.bin", "out.png"},
            .exit_code = 1,
            .written = {"out.png"},
            .not_written = {"out.exif"},
            .err_is = "Invalid EXIF metadata, it is too small.\n"},
           {.name = "an EXIF offset of 0xFFFFFFFF",
            .args = {"--with-exif", "--skip-exif-offset", "exif-far.bin", "out.png"},
            .exit_code = 1,
            .not_written = {"out.exif"},
            .err_is = "Invalid EXIF metadata, offset out of range.\n"},
           {.name = "an EXIF offset to the block's end",
            .args = {"--with-exif", "--skip-exif-offset", "exif-end.bin", "out.png"},
            .exit_code = 1,
            .not_written = {"out.exif"},
            .err_is = "Invalid EXIF metadata, offset out of range.\n"},
       }},

      {"a file that cannot be written fails the run after the others",
       {
           {.name = "one of three images",
            .args = {"three.bin", "blocked.png"},
            .exit_code = 1,
            .out_has = {"Written to blocked-1.png\n", "Written to blocked-3.png\n"},
            .err_has = {"could not write image\n"},
            .written = {"blocked-1.png", "blocked-3.png"}},
           {.name = "into a missing folder",
            .args = {"plain.bin", "missing/out.png"},
            .exit_code = 1,
            .err_has = {"could not write image\n"}},
           {.name = "the depth image",
            .args = {"--with-aux", "aux.bin", "blocked.png"},
            .exit_code = 1,
            .err_has = {"could not write depth image\n"},
            .written = {"blocked.png", "blocked-a:b:c.png"}},
           {.name = "a frame",
            .args = {"--sequence", "sequence.bin", "blocked.y4m"},
            .exit_code = 1,
            .err_has = {"could not write image\n"},
            .written = {"blocked-1.y4m", "blocked-3.y4m", "blocked-8.y4m"}},
           {.name = "a metadata side file",
            .args = {"--with-xmp", "meta.bin", "missing/out.png"},
            .exit_code = 1,
            .err_has = {"could not write image\n", "could not write XMP metadata\n"}},
       }},

      {"image sequences",
       {
           {.name = "tracks, frames and their details",
            .args = {"--sequence", "sequence.bin", "f.y4m"},
            .out_has = {"number of tracks: 2\n#1 : vide 8x8\n#7 : meta\n  sample entry type: urim\n"
                        "  URI: urn:example:raw\n  raw sample: 0 a ff\n  raw sample: 1 2\n"
                        "track content ID: urn:example:track\n"
                        "taic: 5000 / 100 / 7 / 2\n"
                        "sample duration 1\ncontent ID urn:example:frame:0\nTAI timestamp: 1000\n"
                        "Written to f-1.y4m\n",
                        "sample duration 8\ncontent ID urn:example:frame:7\nTAI timestamp: 1007\n"
                        "Written to f-8.y4m\n"},
            .written = {"f-1.y4m", "f-2.y4m", "f-5.y4m", "f-8.y4m"},
            .not_written = {"f.y4m", "f-0.y4m", "f-9.y4m"},
            .out_lacks = {"decoding image"}},
           {.name = "-S with --quiet",
            .args = {"-S", "--quiet", "sequence.bin", "f.png"},
            .out_has = {"number of tracks: 2\n"},
            .written = {"f-1.png", "f-8.png"},
            .out_lacks = {"Written to"}},
           {.name = "a file with a metadata track only",
            .args = {"--sequence", "urim-only.bin", "f.y4m"},
            .exit_code = 1,
            .out_has = {"number of tracks: 1\n#3 : meta\n"},
            .not_written = {"f-1.y4m"},
            .err_is = "File contains no visual sequence track\n"},
       }},
  };
  return groups;
}

}  // namespace

// Catch2 enters the test case again for each section, so the table is built anew each time and one
// group runs per pass. A failed requirement in one group therefore does not keep the other groups
// from running.
TEST_CASE("orvi-dec: the table of cases") {
  for (const Group& g : table()) {
    DYNAMIC_SECTION(g.name) {
      for (const ToolCase& c : g.rows) check_case(kTool, c, prepare);
    }
  }
}

// The help's title line is underlined one character longer than itself.
TEST_CASE("orvi-dec: the help's title") {
  // The help goes to standard error, also when it is asked for, so the title is looked for there
  // and not in the normal output.
  auto r = orvi_tool_test::run_tool(kTool, {"--help"});
  REQUIRE(r.exit_code == 0);
  const std::string title = std::string(" orvi-dec  liborvi version: ") + orvi_get_version();
  // Searching backwards from position 0 can match at the very start only, so this tests for a
  // prefix: nothing may be printed before the title, while the rest of the help is left open.
  CHECK(r.err.rfind(title + "\n" + std::string(title.size() + 1, '-') + "\n", 0) == 0);
}

// The written files, read back with libpng, libtiff and as plain bytes.
TEST_CASE("orvi-dec: the files hold the decoded samples") {
  using dec_test::picture;
  using dec_test::picture_n;
  // Catch2 runs the test case from the top for each section, so the inputs are written again
  // before each of them and no section relies on outputs of another.
  const fs::path dir = orvi_tool_test::case_dir(kTool, "samples");
  prepare(dir);
  // This input is made here because prepare() does not write it: it comes from the library's own
  // encoder and not from the picture definitions of the generators.
  dec_test::write_file(dir / "rgba10.bin", dec_test::encoded_rgba_10bit(12, 10));
  const orvi_tool_test::RunOptions in_dir{.cwd = dir};
  // Ends the section when the tool fails, with its error output in the report, so that the checks
  // that follow do not go on to read a file that was not written.
  auto run = [&](const std::vector<std::string>& args) {
    auto r = orvi_tool_test::run_tool(kTool, args, in_dir);
    INFO(r.err);
    REQUIRE(r.exit_code == 0);
  };

  // An 8-bit RGB picture, x0 / y0 into the picture.
  auto check_rgb = [](const dec_test::Raster& r, int w, int h, int n, uint32_t x0, uint32_t y0) {
    // The size and channel count are required before the loop because at() computes an index
    // without a bounds check; a smaller image would otherwise be read past its samples.
    REQUIRE(r.width == w);
    REQUIRE(r.height == h);
    REQUIRE(r.channels == 3);
    REQUIRE(r.bits == 8);
    for (int y = 0; y < h; y++) {
      for (int x = 0; x < w; x++) {
        for (int c = 0; c < 3; c++) {
          INFO("at " << x << "," << y << " component " << c);
          // The offsets select a part of the picture: pixel (1, 0) of a tile that starts at (2,
          // 10) must equal the picture at (3, 10). Picture 0 of picture_n is the one that
          // picture() gives, so the files made from either are checked with n = 0.
          REQUIRE(r.at(x, y, c) == picture_n(n, x0 + x, y0 + y, c));
        }
      }
    }
  };
  const int w = dec_test::kPlainWidth, h = dec_test::kPlainHeight;

  SECTION("PNG, TIFF, and PNG under an upper-case suffix") {
    run({"plain.bin", "out.png"});
    check_rgb(dec_test::read_png(dir / "out.png"), w, h, 0, 0, 0);
    run({"plain.bin", "out.tif"});
    check_rgb(dec_test::read_tiff(dir / "out.tif"), w, h, 0, 0, 0);
    // The suffix of the name after -o selects the writer, whatever its case. Reading the result as
    // PNG shows that neither the capitals nor the ignored other.tif led to another format.
    run({"-o", "out.PNG", "plain.bin", "other.tif"});
    check_rgb(dec_test::read_png(dir / "out.PNG"), w, h, 0, 0, 0);
  }
  SECTION("Y4M of a 4:2:0 image") {
    // Image and output are both 4:2:0, so the samples must arrive unchanged. A detour through RGB
    // would round them, and the exact comparisons below would fail.
    run({"ycc420.bin", "out.y4m"});
    const dec_test::Y4MFrame f = dec_test::read_y4m(dir / "out.y4m");
    REQUIRE(f.width == w);
    REQUIRE(f.height == h);
    for (int y = 0; y < h; y++) {
      for (int x = 0; x < w; x++) REQUIRE(f.y[size_t(y * w + x)] == picture(x, y, 0));
    }
    for (int y = 0; y < h / 2; y++) {
      for (int x = 0; x < w / 2; x++) {
        // The chroma planes are 12 x 8, and the picture is asked at chroma positions, not at the
        // luma positions they cover. y * w / 2 is evaluated from the left, which equals y * 12
        // because the width of 24 is even.
        REQUIRE(f.cb[size_t(y * w / 2 + x)] == picture(x, y, 1));
        REQUIRE(f.cr[size_t(y * w / 2 + x)] == picture(x, y, 2));
      }
    }
  }
  SECTION("10 bits with alpha: PNG of 16 bits, TIFF unscaled") {
    // Both writers store 10-bit samples in 16 bits but place them differently, which is why the
    // two files are compared with different expected values below.
    run({"rgba10.bin", "out.png"});
    run({"rgba10.bin", "out.tiff"});
    const dec_test::Raster png = dec_test::read_png(dir / "out.png");
    const dec_test::Raster tiff = dec_test::read_tiff(dir / "out.tiff");
    for (const dec_test::Raster* r : {&png, &tiff}) {
      REQUIRE(r->width == 12);
      REQUIRE(r->height == 10);
      REQUIRE(r->channels == 4);
      REQUIRE(r->bits == 16);
    }
    for (int y = 0; y < 10; y++) {
      for (int x = 0; x < 12; x++) {
        for (int c = 0; c < 4; c++) {
          INFO("at " << x << "," << y << " component " << c);
          REQUIRE(tiff.at(x, y, c) == dec_test::ten_bit(x, y, c));
          // The PNG sample is the 10-bit value moved to the top of the 16 bits: 1023 becomes
          // 65472, not 65535, as the low six bits stay zero. TIFF keeps 1023 as it is.
          REQUIRE(png.at(x, y, c) == dec_test::ten_bit(x, y, c) << 6);
        }
      }
    }
  }
  SECTION("several images, tiles, auxiliary images") {
    run({"three.bin", "out.png"});
    for (int n = 0; n < 3; n++) {
      // Output names count from 1 and the generator's pictures from 0, so out-1.png holds picture
      // 0 and out-3.png picture 2.
      check_rgb(dec_test::read_png(dir / ("out-" + std::to_string(n + 1) + ".png")), 8, 6, n, 0, 0);
    }
    run({"--tiles", "grid3x12.bin", "tile.png"});
    check_rgb(dec_test::read_png(dir / "tile-00-0.png"), 2, 2, 0, 0, 0);
    // Tiles are 2 x 2, so row 5, column 1 starts at x = 1 * 2 = 2 and y = 5 * 2 = 10; the last
    // tile, row 11, column 2, starts at (4, 22). Swapped rows and columns would show here, as the
    // picture is sampled at other places.
    check_rgb(dec_test::read_png(dir / "tile-05-1.png"), 2, 2, 0, 2, 10);
    check_rgb(dec_test::read_png(dir / "tile-11-2.png"), 2, 2, 0, 4, 22);
    run({"grid3x12.bin", "grid.png"});
    // The same file without --tiles comes out as one image of 3 * 2 = 6 by 12 * 2 = 24 pixels.
    check_rgb(dec_test::read_png(dir / "grid.png"), 6, 24, 0, 0, 0);

    run({"--with-aux", "aux.bin", "aux.tif"});
    struct Aux {
      const char* file;
      int n;
    };
    // The number is the picture behind each file: -1 marks the main RGB image, 1 the depth image,
    // and the auxiliary images count from 2 in file order. The first type, a:b:c, is thus picture
    // 2, and the fifth, whose name is written as _e, picture 6.
    for (const Aux& a : {Aux{"aux.tif", -1}, Aux{"aux-depth.tif", 1}, Aux{"aux-a:b:c.tif", 2},
                         Aux{"aux-_e.tif", 6}}) {
      INFO(a.file);
      const dec_test::Raster r = dec_test::read_tiff(dir / a.file);
      REQUIRE(r.width == 8);
      REQUIRE(r.height == 6);
      // The main image has three components of its own and goes through the RGB check; the grey
      // comparison below would not fit it.
      if (a.n < 0) {
        check_rgb(r, 8, 6, 0, 0, 0);
        continue;
      }
      // A monochrome image comes out grey.
      REQUIRE(r.channels == 3);
      for (int y = 0; y < 6; y++) {
        for (int x = 0; x < 8; x++) {
          // The file stores one component, and the writer repeats it in red, green and blue, so
          // all three are compared with component 0 of the picture.
          for (int c = 0; c < 3; c++) REQUIRE(r.at(x, y, c) == picture_n(a.n, x, y, 0));
        }
      }
    }
  }
  SECTION("the frames of a sequence") {
    run({"--sequence", "sequence.bin", "f.y4m"});
    for (int n = 0; n < 8; n++) {
      INFO("frame " << n + 1);
      const dec_test::Y4MFrame f =
          dec_test::read_y4m(dir / ("f-" + std::to_string(n + 1) + ".y4m"));
      REQUIRE(f.width == 8);
      REQUIRE(f.height == 8);
      for (int y = 0; y < 8; y++) {
        for (int x = 0; x < 8; x++) REQUIRE(f.y[size_t(y * 8 + x)] == picture_n(n, x, y, 0));
      }
      for (int y = 0; y < 4; y++) {
        for (int x = 0; x < 4; x++) {
          // For an 8 x 8 frame in 4:2:0 the chroma planes are 4 x 4, hence the row length of 4
          // where the luma above uses 8.
          REQUIRE(f.cb[size_t(y * 4 + x)] == picture_n(n, x, y, 1));
          REQUIRE(f.cr[size_t(y * 4 + x)] == picture_n(n, x, y, 2));
        }
      }
    }
  }
  SECTION("metadata side files hold the blocks, each in its own file") {
    const auto& exif = dec_test::exif_blocks();
    const auto& xmp = dec_test::xmp_blocks();
    auto text = [](const std::string& s) { return Bytes(s.begin(), s.end()); };
    run({"--with-xmp", "--with-exif", "meta.bin", "m.png"});
    // Without --skip-exif-offset the block is written as it is stored, including the offset field
    // at its start. The first block takes the plain name and the second gets -2; there is no file
    // numbered 1.
    CHECK(dec_test::read_file(dir / "m.exif") == exif[0]);
    CHECK(dec_test::read_file(dir / "m-2.exif") == exif[1]);
    CHECK(dec_test::read_file(dir / "m.xmp") == text(xmp[0]));
    CHECK(dec_test::read_file(dir / "m-2.xmp") == text(xmp[1]));
    run({"--with-exif", "--skip-exif-offset", "meta.bin", "s.png"});
    // An EXIF block in HEIF starts with a 4-byte offset to the TIFF header, counted from the end
    // of that field. The option drops the field and the bytes the offset skips: 4 + 0 bytes of the
    // first block and 4 + 2 of the second.
    CHECK(dec_test::read_file(dir / "s.exif") == Bytes(exif[0].begin() + 4, exif[0].end()));
    CHECK(dec_test::read_file(dir / "s-2.exif") == Bytes(exif[1].begin() + 6, exif[1].end()));
    run({"--with-exif", "exif-short.bin", "short.png"});
    // The block is shorter than the offset field, which matters only when the offset has to be
    // read: here it is copied whole, whereas with --skip-exif-offset the table expects an error.
    CHECK(dec_test::read_file(dir / "short.exif") == Bytes{1, 2, 3});
  }
  SECTION("-C nn is nearest-neighbor, and not bilinear") {
    run({"-C", "nn", "ycc420.bin", "nn.png"});
    run({"-C", "nearest-neighbor", "ycc420.bin", "nearest.png"});
    run({"-C", "bilinear", "ycc420.bin", "bilinear.png"});
    // The samples are compared and not the files, so the result does not depend on how the PNG
    // happens to be compressed.
    const auto nn = dec_test::read_png(dir / "nn.png").samples;
    CHECK(nn == dec_test::read_png(dir / "nearest.png").samples);
    // This needs an input whose chroma varies between neighbours; on a flat image both methods
    // would give the same samples and the check could not tell whether the option has an effect.
    CHECK(nn != dec_test::read_png(dir / "bilinear.png").samples);
  }
}

// Y4M output is used because it has no alpha here, which forces the tool to blend the image with a
// background. The input's left half has alpha 0 and shows the background alone; the right half has
// alpha 255 and hides it.
TEST_CASE("orvi-dec: transparency composition for writers without alpha") {
  const fs::path dir = orvi_tool_test::case_dir(kTool, "transparency");
  prepare(dir);
  const orvi_tool_test::RunOptions in_dir{.cwd = dir};
  auto y4m = [&](const std::vector<std::string>& mode, const std::string& name) {
    // The mode options go before the file names; an empty list runs the tool with its default
    // mode.
    std::vector<std::string> args = mode;
    args.insert(args.end(), {"alpha.bin", name});
    auto r = orvi_tool_test::run_tool(kTool, args, in_dir);
    INFO(r.err);
    REQUIRE(r.exit_code == 0);
    return dec_test::read_y4m(dir / name);
  };
  const auto white = y4m({"--transparency-composition-mode", "white"}, "white.y4m");
  const auto black = y4m({"--transparency-composition-mode", "black"}, "black.y4m");
  // No mode is named, so this is the default. It is checked to be neither white nor black over the
  // transparent half, which leaves the third mode, the checkerboard.
  const auto checkerboard = y4m({}, "default.y4m");
  // The left half is transparent, the right half opaque.
  for (int y = 0; y < 4; y++) {
    for (int x = 0; x < 4; x++) {
      // The bounds leave room for the range of the luma samples: white is 255 in full range and
      // 235 in limited range, black 0 or 16, and both variants pass.
      CHECK(white.y[size_t(y * 8 + x)] > 200);
      CHECK(black.y[size_t(y * 8 + x)] < 30);
    }
    for (int x = 4; x < 8; x++) {
      // At alpha 255 the background has no share in the result, so the three outputs must agree
      // exactly here whatever the mode.
      CHECK(white.y[size_t(y * 8 + x)] == black.y[size_t(y * 8 + x)]);
      CHECK(checkerboard.y[size_t(y * 8 + x)] == black.y[size_t(y * 8 + x)]);
    }
  }
  // Whole planes are compared, but the right halves were just checked to be equal, so a difference
  // can only come from the transparent half.
  CHECK(checkerboard.y != white.y);
  CHECK(checkerboard.y != black.y);

  // A writer that keeps alpha gets it, whatever the mode.
  auto r = orvi_tool_test::run_tool(
      kTool, {"--transparency-composition-mode", "white", "alpha.bin", "alpha.png"}, in_dir);
  REQUIRE(r.exit_code == 0);
  const dec_test::Raster png = dec_test::read_png(dir / "alpha.png");
  REQUIRE(png.channels == 4);
  for (int x = 0; x < 8; x++) {
    // The colour stays 100 even where alpha is 0: the tool neither blends the image with white nor
    // multiplies the colour by alpha when the format can store both.
    CHECK(png.at(x, 0, 0) == 100);
    CHECK(png.at(x, 0, 3) == (x < 4 ? 0 : 255));
  }
}

// A coded image, through the HEVC encoder of the library.
namespace {
// The preparation function receives nothing but the folder, so the encoded bytes reach it through
// this variable. It has to be filled before the first case runs, or an empty file is written.
Bytes g_hevc;
void prepare_hevc(const fs::path& dir) { dec_test::write_file(dir / "hevc.heic", g_hevc); }
}  // namespace

// The PNG holds what the library decodes through its public interface; the
// decoder is chosen with -d.
TEST_CASE("orvi-dec: an HEVC image") {
  g_hevc = dec_test::encoded_hevc();
  // An empty result means that the library has no HEVC encoder; the test is then reported as
  // skipped and not as passed, and nothing below runs.
  if (g_hevc.empty()) SKIP("no HEVC encoder");
  const std::vector<ToolCase> cases = {
      {.name = "hevc", .args = {"hevc.heic", "out.png"}, .written = {"out.png"}},
      {.name = "hevc with -d",
       .args = {"-d", "libde265", "hevc.heic", "out.png"},
       .written = {"out.png"}},
      {.name = "hevc with an unknown decoder",
       .args = {"--decoder", "no-such-decoder", "hevc.heic", "out.png"},
       .exit_code = 1,
       .err_has = {"Could not decode image: "},
       .not_written = {"out.png"}},
  };
  for (const ToolCase& c : cases) check_case(kTool, c, prepare_hevc);

  // The cases above have folders of their own, so the comparison of samples makes another one and
  // runs the tool again there.
  const fs::path dir = orvi_tool_test::case_dir(kTool, "hevc-samples");
  prepare_hevc(dir);
  auto r = orvi_tool_test::run_tool(kTool, {"hevc.heic", "out.png"}, {.cwd = dir});
  REQUIRE(r.exit_code == 0);
  const dec_test::Raster png = dec_test::read_png(dir / "out.png");

  // The library is initialised in the test process as well, since the tool's run in another
  // process does not affect it here; the matching orvi_deinit comes last, after the objects are
  // released.
  REQUIRE(orvi_init(nullptr).code == orvi_error_Ok);
  orvi_context* ctx = orvi_context_alloc();
  REQUIRE(orvi_context_read_from_memory(ctx, g_hevc.data(), g_hevc.size(), nullptr).code ==
          orvi_error_Ok);
  orvi_image_handle* handle = nullptr;
  REQUIRE(orvi_context_get_primary_image_handle(ctx, &handle).code == orvi_error_Ok);
  orvi_image* image = nullptr;
  // The image is requested as interleaved 8-bit RGB, the layout of the PNG that was read, so the
  // two can be compared byte by byte without a conversion in the test.
  REQUIRE(
      orvi_decode_image(handle, &image, orvi_colorspace_RGB, orvi_chroma_interleaved_RGB, nullptr)
          .code == orvi_error_Ok);
  size_t stride = 0;
  // The library may pad its rows, so they are addressed by the stride it returns, while the
  // raster's rows follow each other at 64 * 3 = 192 samples.
  const uint8_t* p = orvi_image_get_plane_readonly2(image, orvi_channel_interleaved, &stride);
  REQUIRE(png.width == 64);
  REQUIRE(png.height == 48);
  REQUIRE(png.channels == 3);
  // Differences are counted and checked once, which gives one assertion in place of 64 * 48 * 3 =
  // 9216 and tells on failure how many samples are off.
  int differing = 0;
  for (int y = 0; y < 48; y++) {
    for (int x = 0; x < 64 * 3; x++) {
      if (png.samples[size_t(y * 64 * 3 + x)] != p[size_t(y) * stride + size_t(x)]) differing++;
    }
  }
  CHECK(differing == 0);
  // The objects are released in reverse order of creation: the decoded image, the handle it came
  // from, then the context.
  orvi_image_release(image);
  orvi_image_handle_release(handle);
  orvi_context_free(ctx);
  orvi_deinit();
}

// Files with items that other writers add and the library does not build or
// cannot decode: the images that decode are written; an image that does not
// is reported and skipped, and only the primary image's failure fails the
// tool.
TEST_CASE("orvi-dec: images beside items it does not interpret or cannot decode") {
  // The inputs share one folder and are made once; each row runs in a folder of its own, so they
  // are passed with their path while outputs are named relative to the row's folder.
  const fs::path in = orvi_tool_test::case_dir(kTool, "undecodable inputs");
  undecodable_inputs::write_all(in);
  auto path = [&](const char* name) { return (in / name).string(); };
  struct Row {
    // A row pairs the tool's expected behaviour with the contents of its outputs. The files listed
    // with a picture are added to the expected outputs later, so a row does not name them twice.
    ToolCase c;
    // The PNG files written and the generator's picture each holds.
    std::vector<std::pair<std::string, int>> pictures;
  };
  // The numbering follows the count of images in the file, not of those that decode: with two
  // images of which the second fails, the first is still out-1.png and not out.png. The exit code
  // stays 0 in these rows because the primary image was written.
  const std::vector<Row> rows = {
      {{.name = "primary image as an input of tmap, sato and an unknown type",
        .args = {path("derived-by-others.bin"), "out.png"},
        .out_has = {"File contains 2 images\n"},
        .not_written = {"out-3.png"},
        .err_is = ""},
       {{"out-1.png", 0}, {"out-2.png", 2}}},
      {{.name = "an essential property of unknown type",
        .args = {path("essential.bin"), "out.png"},
        .out_has = {"File contains 2 images\n"},
        .not_written = {"out-2.png"},
        .err_is = "Could not decode image: Item 2 has an unsupported essential property "
                  "'zzzz'\n"},
       {{"out-1.png", 0}}},
      {{.name = "a grid of tiles without a decoder",
        .args = {path("lhv1-grid.bin"), "out.png"},
        .not_written = {"out-2.png"},
        // The grid's depth is that of its tiles, which no item tells; the
        // library's reason follows.
        .err_is = "Input image has undefined bit-depth\n"
                  "Could not decode image: Derived image 2 refers to item 3, which is not an "
                  "image\n"},
       {{"out-1.png", 0}}},
      {{.name = "a primary image that cannot be decoded",
        .args = {path("thumb-size-no-primary.bin"), "out.png"},
        .exit_code = 1,
        .not_written = {"out.png"},
        .err_is = "Could not decode image: Item 1 has an unsupported essential property "
                  "'zzzz'\n"},
       {}},
  };
  for (const Row& row : rows) {
    ToolCase c = row.c;
    // Done on a copy because the rows are constant; the check of the tool's run then covers the
    // presence of these files as well.
    for (const auto& [name, picture] : row.pictures) c.written.push_back(name);
    const fs::path dir = orvi_tool_test::case_dir(kTool, c.name);
    // The folder is chosen here and handed over, so that the outputs can be found again after the
    // run. No preparation function is needed, as the inputs already exist elsewhere.
    const orvi_tool_test::ToolResult r = check_case(kTool, c, nullptr, {.cwd = dir});
    // After an unexpected exit code the pictures may be missing, and reading them would only add
    // failures that hide the first one; the next row goes on.
    if (r.exit_code != c.exit_code) continue;
    for (const auto& [name, picture] : row.pictures) {
      INFO(c.name << ": " << name);
      // Requires the right picture and not just any image: if the tool took the samples of a
      // neighbouring item, the file would exist but hold another picture's number.
      CHECK(dec_test::samples_differing_from_picture(dec_test::read_png(dir / name), picture) == 0);
    }
  }
}

// Files of other writers that stray from what the library writes: the images
// are written as other readers show them; a coded size that the governing
// parameter set does not give is refused.
TEST_CASE("orvi-dec: files of other writers") {
  const fs::path in = orvi_tool_test::case_dir(kTool, "foreign inputs");
  foreign_inputs::write_all(in);
  auto path = [&](const char* name) { return (in / name).string(); };
  // Outputs are checked in one of three ways: PNG files against the generator's pictures, a Y4M
  // file against the planes of another decoder, or, where neither is given, by the tool's messages
  // and files alone.
  struct Row {
    ToolCase c;
    // PNG files and the generator's picture each holds.
    std::vector<std::pair<std::string, int>> pictures;
    // A Y4M file written and the raw planes of the independent decoder.
    const char* y4m = nullptr;
    // The Y4M file lies in the row's output folder and the planes in the input folder. The two are
    // set together; a row with one of them alone could not be compared.
    const char* planes = nullptr;
  };
  // The text is kept in a variable that outlives the rows because a row takes a pointer into it; a
  // temporary string would be gone before the row is checked.
  const std::string unavailable_10 =
      "Could not read HEIF/AVIF file: Primary item 10 is not an image item\n";
  // The expected messages tell apart three stages: files refused while they are read, files that
  // open but offer no image, and images refused while they are decoded. Rows that expect an empty
  // error output also show that a stray structure is accepted without a warning.
  const std::vector<Row> rows = {
      {{.name = "iinf of version 2",
        .args = {path("iinf-v2.bin"), "out.png"},
        .out_has = {"File contains 2 images\n"},
        .err_is = ""},
       {{"out-1.png", 0}, {"out-2.png", 1}}},
      {{.name = "tmap primary with alternatives",
        .args = {path("gain-map.bin"), "out.png"},
        .out_has = {"File contains 2 images\n"},
        .not_written = {"out-2.png"},
        .err_is = "Could not decode image: Item 3 has an unsupported essential property 'zzzz'\n"},
       {{"out-1.png", 0}}},
      {{.name = "tmap primary without alternatives",
        .args = {path("gain-map-no-altr.bin"), "out.png"},
        .exit_code = 1,
        .not_written = {"out.png", "out-1.png"},
        .err_is = unavailable_10.c_str()},
       {}},
      {{.name = "four bytes after the last box",
        .args = {path("tail-4.bin"), "out.png"},
        .err_is = ""},
       {{"out-1.png", 0}, {"out-2.png", 1}}},
      {{.name = "a box past the end after the last box",
        .args = {path("tail-past-end.bin"), "out.png"},
        .err_is = ""},
       {{"out-1.png", 0}, {"out-2.png", 1}}},
      {{.name = "an mdat cut short",
        .args = {path("mdat-cut.bin"), "out.png"},
        .exit_code = 1,
        .not_written = {"out.png", "out-1.png"},
        .err_is = "Could not read HEIF/AVIF file: Box 'mdat' has size 296, but only 286 bytes "
                  "are left\n"},
       {}},
      {{.name = "a sequence without pitm: no images",
        .args = {path("seq-no-pitm.bin"), "out.png"},
        .exit_code = 1,
        .not_written = {"out.png"},
        .err_is = "File doesn't contain any images\n"},
       {}},
      {{.name = "a sequence without pitm: its track",
        .args = {"-S", path("seq-no-pitm.bin"), "out.y4m"},
        .err_is = ""},
       {},
       "out-1.y4m",
       "seq.yuv"},
      {{.name = "a sequence without iloc: its track",
        .args = {"-S", path("seq-no-iloc.bin"), "out.y4m"},
        .err_is = ""},
       {},
       "out-1.y4m",
       "seq.yuv"},
      {{.name = "av1C says 4:4:4 over a 4:2:2 stream",
        .args = {path("av1-422-as-444.bin"), "out.png"},
        .written = {"out.png"},
        .err_is = "Warning: The decoded image has chroma format 2 where the configuration "
                  "announces 3; the image is returned as decoded\n"},
       {}},
      {{.name = "another image's sequence header first",
        .args = {path("av1-two-headers.bin"), "out.png"},
        .written = {"out.png"},
        .err_is = ""},
       {}},
      {{.name = "another image's sequence header last",
        .args = {path("av1-governing-mismatch.bin"), "out.png"},
        .exit_code = 1,
        .not_written = {"out.png"},
        .err_is = "Could not decode image: The AV1 sequence header gives a picture of 96x80 "
                  "pixels where the item announces 64x48\n"},
       {}},
      {{.name = "two HEVC sequence parameter sets",
        .args = {path("hevc-two-sps.bin"), "out.png"},
        .written = {"out.png"},
        .err_is = ""},
       {}},
      {{.name = "the governing HEVC SPS of another size",
        .args = {path("hevc-governing-mismatch.bin"), "out.png"},
        .exit_code = 1,
        .not_written = {"out.png"},
        .err_is = "Could not decode image: The HEVC sequence parameter set gives a picture of "
                  "32x16 pixels where the item announces 64x48\n"},
       {}},
  };
  for (const Row& row : rows) {
    ToolCase c = row.c;
    for (const auto& [name, picture] : row.pictures) c.written.push_back(name);
    // The name is added to the expected outputs before the run, so a missing file is reported
    // there and not first by the reader below.
    if (row.y4m) c.written.push_back(row.y4m);
    const fs::path dir = orvi_tool_test::case_dir(kTool, c.name);
    const orvi_tool_test::ToolResult r = check_case(kTool, c, nullptr, {.cwd = dir});
    if (r.exit_code != c.exit_code) continue;
    for (const auto& [name, picture] : row.pictures) {
      INFO(c.name << ": " << name);
      CHECK(dec_test::samples_differing_from_picture(dec_test::read_png(dir / name), picture) == 0);
    }
    if (row.y4m) {
      INFO(c.name);
      const dec_test::Y4MFrame frame = dec_test::read_y4m(dir / row.y4m);
      // The raw file of dav1d holds Y, Cb and Cr one after the other without headers, so the frame
      // is joined in that order. For 64 x 48 in 4:2:0 that gives 3072 + 768 + 768 = 4608 bytes,
      // and the comparison covers the length too.
      Bytes planes = frame.y;
      planes.insert(planes.end(), frame.cb.begin(), frame.cb.end());
      planes.insert(planes.end(), frame.cr.begin(), frame.cr.end());
      CHECK(planes == dec_test::read_file(in / row.planes));
    }
  }
}

// A full disk, made by a file-size limit: the file that passes it is
// removed, the files written whole before it stay and can be read.
TEST_CASE("orvi-dec: a full disk leaves no truncated file") {
  // 32 KiB lies between the small and the large outputs of these inputs. The metadata blocks of
  // 40000 bytes are above it, and so are the noise images, which hardly compress. An input changed
  // so that its output falls on the other side would make the cases meaningless.
  constexpr uint64_t kLimit = 32768;
  // In the image cases the small output comes before the large one, so a row shows both that the
  // finished file stays and that the cut one is gone. In the metadata case the XMP failure must
  // not stop the EXIF block from being tried, hence the two messages.
  const std::vector<ToolCase> cases = {
      {.name = "PNG",
       .args = {"small-large.bin", "out.png"},
       .exit_code = 1,
       .err_has = {"could not write image\n"},
       .written = {"out-1.png"},
       .not_written = {"out-2.png"}},
      {.name = "JPEG",
       .args = {"small-large.bin", "out.jpg"},
       .exit_code = 1,
       .err_has = {"could not write image\n"},
       .written = {"out-1.jpg"},
       .not_written = {"out-2.jpg"}},
      {.name = "TIFF",
       .args = {"small-large.bin", "out.tif"},
       .exit_code = 1,
       .err_has = {"could not write image\n"},
       .written = {"out-1.tif"},
       .not_written = {"out-2.tif"}},
      {.name = "Y4M",
       .args = {"small-large.bin", "out.y4m"},
       .exit_code = 1,
       .err_has = {"could not write image\n"},
       .written = {"out-1.y4m"},
       .not_written = {"out-2.y4m"}},
      {.name = "tiles",
       .args = {"--tiles", "tiles-large.bin", "out.png"},
       .exit_code = 1,
       .err_has = {"could not write image\n"},
       .written = {"out-0-0.png"},
       .not_written = {"out-0-1.png"}},
      {.name = "sequence frames",
       .args = {"-S", "sequence-large.bin", "f.png"},
       .exit_code = 1,
       .err_has = {"could not write image\n"},
       .written = {"f-1.png"},
       .not_written = {"f-2.png"}},
      {.name = "XMP and EXIF side files",
       .args = {"--with-xmp", "--with-exif", "meta-large.bin", "out.y4m"},
       .exit_code = 1,
       .err_has = {"could not write XMP metadata\n", "could not write EXIF metadata\n"},
       .written = {"out.y4m", "out.xmp"},
       .not_written = {"out-2.xmp", "out.exif"}},
  };
  SECTION("the table") {
    for (const ToolCase& c : cases) {
      // The prefix keeps these folders apart from those of other cases with names as short as PNG.
      const fs::path dir = orvi_tool_test::case_dir(kTool, "full disk " + c.name);
      // The inputs are written by the test before the tool is started with the limit, so inputs
      // above 32 KiB are stored in full and the limit meets the tool's outputs.
      dec_test::write_large_files(dir);
      check_case(kTool, c, nullptr, {.cwd = dir, .file_size_limit = kLimit});
    }
  }

  SECTION("the files that stay are whole") {
    const fs::path dir = orvi_tool_test::case_dir(kTool, "full disk, whole files");
    dec_test::write_large_files(dir);
    for (const char* output : {"out.png", "out.tif"}) {
      // The exit code of these runs is not looked at again, as the table covers it; what counts
      // here is the content of the files left behind.
      orvi_tool_test::run_tool(kTool, {"small-large.bin", output},
                               {.cwd = dir, .file_size_limit = kLimit});
    }
    orvi_tool_test::run_tool(kTool, {"-S", "sequence-large.bin", "f.png"},
                             {.cwd = dir, .file_size_limit = kLimit});
    for (const dec_test::Raster& r :
         {dec_test::read_png(dir / "out-1.png"), dec_test::read_tiff(dir / "out-1.tif")}) {
      CHECK(r.width == 8);
      CHECK(r.height == 6);
      // 8 * 6 * 3 = 144 samples are required before one is read by position.
      REQUIRE(r.samples.size() == 8 * 6 * 3);
      // This is sample (5 * 8 + 7) * 3 + 2 = 143, the very last one, so a file that lost its end
      // would not pass.
      CHECK(r.at(7, 5, 2) == dec_test::picture(7, 5, 2));
    }
    // The first frame of the sequence is the flat one, which compresses to well below the limit
    // and is therefore kept.
    const dec_test::Raster frame = dec_test::read_png(dir / "f-1.png");
    CHECK(frame.width == 128);
    CHECK(frame.height == 128);
  }

  SECTION("without the limit every file is written") {
    const fs::path dir = orvi_tool_test::case_dir(kTool, "full disk, no limit");
    dec_test::write_large_files(dir);
    // The counterpart of the table: the same input and output names without a limit must give both
    // files and exit code 0, which shows that the limit alone causes the failures.
    check_case(kTool,
               {.name = "no limit",
                .args = {"small-large.bin", "out.png"},
                .written = {"out-1.png", "out-2.png"}},
               nullptr, {.cwd = dir});
    // Confirms that the second image really needs more than the limit; if it fitted, the cases
    // above would not exercise a failing write.
    CHECK(fs::file_size(dir / "out-2.png") > kLimit);
  }
}

// An output name that leads to a device: the write fails, and the name and
// the device stay.
TEST_CASE("orvi-dec: a write into a full device") {
  const fs::path dir = orvi_tool_test::case_dir(kTool, "full device");
  prepare(dir);
  // /dev/full accepts being opened and answers a write with the error for a full disk, so the
  // failure occurs while writing and not while opening. The link gives the device a name with the
  // suffix that selects the PNG writer.
  fs::create_symlink("/dev/full", dir / "full.png");
  auto r = orvi_tool_test::run_tool(kTool, {"plain.bin", "full.png"}, {.cwd = dir});
  CHECK(r.exit_code == 1);
  CHECK(r.err.find("could not write image\n") != std::string::npos);
  // The status of the link itself is examined, without following it. A clean-up that removes a
  // partly written output by its name, as is right for a regular file, would delete the link here.
  CHECK(fs::is_symlink(dir / "full.png"));
  CHECK(fs::read_symlink(dir / "full.png") == "/dev/full");
  // Following the link to delete or replace its target would damage the device node, so the node
  // is checked as well.
  CHECK(fs::is_character_file("/dev/full"));
}

TEST_CASE("orvi-dec: an XMP block refused as a bomb is a block that cannot be read") {
  // 511 MiB of brotli-coded XMP in a file of under 1 KB.
  const fs::path dir = orvi_tool_test::case_dir("orvi-dec", "xmp-bomb");
  // 511 << 20 is 535822336 bytes of zeros once inflated, from an input that stays tiny because
  // zeros compress extremely well.
  dec_test::write_file(dir / "bomb.bin", bombs::xmp_brotli_zeros(uint64_t{511} << 20));
  auto r =
      orvi_tool_test::run_tool("orvi-dec", {"--with-xmp", "bomb.bin", "out.png"}, {.cwd = dir});
  // The run fails because the metadata was asked for, and the message names the read and not the
  // write; no empty or partial side file may remain either.
  CHECK(r.exit_code == 1);
  CHECK(r.err.find("Could not read XMP metadata: ") != std::string::npos);
  CHECK_FALSE(fs::exists(dir / "out.xmp"));
  INFO("peak " << r.peak_rss_kib << " KiB");
  // 64 * 1024 KiB is 64 MiB, about an eighth of the inflated block, so a tool that first inflated
  // it all and then refused it would exceed the bound. The check is left out where the measurement
  // is not available.
  if (memory_probe::available()) CHECK(r.peak_rss_kib < 64 * 1024);
}

// Broken plug-ins in a folder of LIBORVI_PLUGIN_PATH before the real ones:
// a record without new_decoder that claims every format first, a library
// that needs a symbol no library defines, and a real plug-in cut short (an
// interrupted install). Each is reported and skipped; the real plug-ins
// decode.
TEST_CASE("orvi-dec: broken plug-ins before the real ones are reported and skipped") {
  // The variable must be set for the test, since it serves twice: to find a genuine decoder to cut
  // short, and as the second part of the search path given to the tool. It is expected to hold a
  // single folder, as a file name is appended to it directly.
  const char* real = std::getenv("LIBORVI_PLUGIN_PATH");
  REQUIRE(real != nullptr);
  const fs::path real_decoder = fs::path(real) / "orvi-libde265-dec.so";
  REQUIRE(fs::exists(real_decoder));

  const fs::path broken = orvi_tool_test::case_dir(kTool, "broken-plugins");
  fs::copy_file(ORVI_PLUGIN_NO_NEW_DECODER, broken / "no-new-decoder.so");
  fs::copy_file(ORVI_PLUGIN_UNRESOLVED, broken / "unresolved.so");
  // Cut in the middle of the loadable segments (debug sections, which the
  // loader does not map, may follow them).
  const Bytes whole = dec_test::read_file(real_decoder);
  Elf64_Ehdr eh;
  REQUIRE(whole.size() >= sizeof(eh));
  // The header is copied out of the byte buffer and not accessed through a cast pointer, which
  // avoids questions of alignment and aliasing; the size is checked before.
  std::memcpy(&eh, whole.data(), sizeof(eh));
  // The structures used here are those of 64-bit ELF files; the fields of a 32-bit file lie
  // elsewhere and would be misread.
  REQUIRE(eh.e_ident[EI_CLASS] == ELFCLASS64);
  // Becomes the file offset where the last loadable segment ends. With segments at offset 0 of
  // 4096 bytes and at 8192 of 1000 bytes it would be 9192, and the copy below would be cut at
  // 4596.
  uint64_t loaded_end = 0;
  for (size_t i = 0; i < eh.e_phnum; i++) {
    Elf64_Phdr ph;
    // The whole entry has to lie inside the file before it is copied; i + 1 counts its end and not
    // its start.
    REQUIRE(eh.e_phoff + (i + 1) * sizeof(ph) <= whole.size());
    std::memcpy(&ph, whole.data() + eh.e_phoff + i * sizeof(ph), sizeof(ph));
    if (ph.p_type == PT_LOAD)
      loaded_end = std::max<uint64_t>(loaded_end, ph.p_offset + ph.p_filesz);
  }
  REQUIRE(loaded_end <= whole.size());
  // Half of the loadable part is kept, not half of the file: with large debug sections, half of
  // the file could still contain all that the loader maps, and the plug-in would load without
  // complaint.
  dec_test::write_file(broken / "truncated.so",
                       Bytes(whole.begin(), whole.begin() + std::ptrdiff_t(loaded_end / 2)));

  // Static, so that the lambda below can use them without a capture. They are assigned in separate
  // statements because a static initialiser would run once only.
  static Bytes heic, avif;
  heic = dec_test::encoded_hevc();
  avif = dec_test::encoded_av1();
  // Required and not skipped: the test is about real plug-ins that go on working, so it needs an
  // encoded file for each of the two formats.
  REQUIRE_FALSE(heic.empty());
  REQUIRE_FALSE(avif.empty());

  // Each broken file has its own message with its full path. Both cases below expect all three,
  // whichever format is decoded, together with exit code 0 and a written image.
  const std::vector<std::string> reports = {
      "plugin: " + (broken / "no-new-decoder.so").string() +
          ": Decoder plugin record of version 4 has no 'new_decoder' function",
      (broken / "unresolved.so").string() +
          ": undefined symbol: test_plugin_function_that_no_library_defines",
      "plugin: " + (broken / "truncated.so").string() + ": file cut short",
  };
  const std::vector<ToolCase> cases = {
      {.name = "broken plug-ins, heic",
       .args = {"in.heic", "out.png"},
       .err_has = reports,
       .written = {"out.png"}},
      {.name = "broken plug-ins, avif",
       .args = {"in.avif", "out.png"},
       .err_has = reports,
       .written = {"out.png"}},
  };
  // The broken folder comes first in the list, separated by a colon, so its plug-ins are met
  // before the real ones. In the reverse order, a real decoder could be chosen before the faulty
  // record is ever considered.
  const orvi_tool_test::RunOptions options{
      .env = {{"LIBORVI_PLUGIN_PATH", broken.string() + ":" + real}}};
  for (const ToolCase& c : cases) {
    check_case(
        kTool, c,
        [](const fs::path& dir) {
          dec_test::write_file(dir / "in.heic", heic);
          dec_test::write_file(dir / "in.avif", avif);
        },
        options);
  }
}

// Layered AV1 items and predicted HEVC images: each written picture holds
// the planes that dav1d (at the item's operating point and layer) and
// ffmpeg (the last picture of the units) decode from the same streams.
TEST_CASE("orvi-dec: layered AV1 items and predicted images") {
  const fs::path in = orvi_tool_test::case_dir(kTool, "layered inputs");
  layered_inputs::write_all(in);
  auto path = [&](const char* name) { return (in / name).string(); };
  // A row without a reference is checked by its messages and files alone, as for the PNG output
  // and for the image that is refused.
  struct Row {
    ToolCase c;
    // The planes the output holds, side by side as often as given.
    const char* reference = nullptr;
    // 2 for the grid, whose two tiles hold the same layer next to each other; a single image has
    // the planes once.
    int repeats = 1;
  };
  // a1op 0 covers both layers, so the upper one, layer 1, is shown; a1op 1 covers layer 0 alone.
  // lsel picks a layer by its number, and 0xFFFF leaves the choice open, which again gives layer
  // 1. The row with -d aom checks that the layer chosen does not depend on the decoder.
  const std::vector<Row> rows = {
      {{.name = "a1op 0", .args = {path("layered-a1op-0.bin"), "out.y4m"}}, "layer-1.yuv"},
      {{.name = "a1op 1", .args = {path("layered-a1op-1.bin"), "out.y4m"}}, "layer-0.yuv"},
      {{.name = "lsel 0", .args = {path("layered-lsel-0.bin"), "out.y4m"}}, "layer-0.yuv"},
      {{.name = "lsel 1", .args = {path("layered-lsel-1.bin"), "out.y4m"}}, "layer-1.yuv"},
      {{.name = "lsel of any layer", .args = {path("layered-lsel-any.bin"), "out.y4m"}},
       "layer-1.yuv"},
      {{.name = "lsel 0 with aom", .args = {"-d", "aom", path("layered-lsel-0.bin"), "out.y4m"}},
       "layer-0.yuv"},
      {{.name = "a grid of layered tiles", .args = {path("layered-grid.bin"), "out.y4m"}},
       "layer-0.yuv",
       2},
      {{.name = "a predicted image", .args = {path("pred.bin"), "out.y4m"}}, "pred.yuv"},
      {{.name = "a predicted image as PNG", .args = {path("pred.bin"), "out.png"}}},
      {{.name = "an image that requires references of an unknown type",
        .args = {path("pred-unknown.bin"), "out.y4m"},
        .exit_code = 1,
        .not_written = {"out.y4m"},
        .err_is = "Could not decode image: Item 2 requires item references of type 'xyzw', which "
                  "the library does not follow\n"}},
  };
  for (const Row& row : rows) {
    ToolCase c = row.c;
    // Expectations shared by the successful rows are filled in here. The output name is the last
    // argument, so a new row has to keep it in that place; the refused row brings its own
    // expectations.
    if (c.exit_code == 0) {
      c.out_has = {"File contains 1 image\n"};
      c.written = {c.args.back()};
      c.err_is = "";
    }
    const fs::path dir = orvi_tool_test::case_dir(kTool, c.name);
    const orvi_tool_test::ToolResult r = check_case(kTool, c, nullptr, {.cwd = dir});
    // There is nothing to compare for a row without planes or after a failed run, where out.y4m
    // may not exist.
    if (!row.reference || r.exit_code != 0) continue;
    INFO(c.name);
    const dec_test::Y4MFrame f = dec_test::read_y4m(dir / "out.y4m");
    const int w = layered_inputs::kWidth, h = layered_inputs::kHeight;
    REQUIRE(f.width == w * row.repeats);
    REQUIRE(f.height == h);
    const Bytes ref = dec_test::read_file(in / row.reference);
    // 64 * 48 * 3 / 2 = 4608 bytes, required before the loops index the planes without further
    // checks.
    REQUIRE(ref.size() == size_t(w * h * 3 / 2));
    int differing = 0;
    for (int t = 0; t < row.repeats; t++) {
      for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
          // Tile t starts t * 64 samples into each output row. For the second tile of the grid,
          // (3, 2) is sample 2 * 128 + 64 + 3 = 323 of the output and sample 2 * 64 + 3 = 131 of
          // the reference.
          if (f.y[size_t(y * f.width + t * w + x)] != ref[size_t(y * w + x)]) differing++;
        }
      }
      // A tile's chroma is 32 x 24; the output's chroma rows are as long as half its full width,
      // so 64 for the grid and 32 for a single image.
      const size_t cw = size_t(w / 2), ch = size_t(h / 2), fcw = size_t(f.width / 2);
      for (size_t y = 0; y < ch; y++) {
        for (size_t x = 0; x < cw; x++) {
          const size_t at = y * fcw + size_t(t) * cw + x;
          // In the raw file Cb begins after the 3072 luma bytes and Cr after another 32 * 24 =
          // 768, at 3840.
          if (f.cb[at] != ref[size_t(w * h) + y * cw + x]) differing++;
          if (f.cr[at] != ref[size_t(w * h) + cw * ch + y * cw + x]) differing++;
        }
      }
    }
    CHECK(differing == 0);
  }
}

// Small inputs that describe a large amount of work must either be decoded or be refused with a
// message that names the limit. The trees of grids are decoded, while the many layers and the
// large canvas are refused.
TEST_CASE("orvi-dec: small files of derived images and metadata decode in proportion") {
  // One folder of inputs for every case; each case writes its own output.
  const fs::path dir = costly_inputs::folder(kTool);
  // Both rows with layers expect this text, although one has 4,000 and the other 65,535 layers.
  const std::string area = costly_inputs::kLayerAreaRefused;
  // The rows share one folder, so each needs an output name of its own; a file left by an earlier
  // row would otherwise satisfy or break the check of a later one. The two XMP rows use the same
  // input: unless the block is asked for, its size must not matter, and if it is, 400 MiB exceeds
  // the limit of 33554432 bytes, which is 32 MiB.
  const ToolCase cases[] = {
      {.name = "a grid of distinct grids of HEVC leaves, 1 x 1",
       .args = {"hevc-tree-2.bin", "tree2.png"},
       .written = {"tree2.png"}},
      {.name = "three levels of grids of HEVC leaves, 1 x 1",
       .args = {"hevc-tree-3.bin", "tree3.png"},
       .written = {"tree3.png"}},
      {.name = "three levels of grids of 1 x 1 unci leaves",
       .args = {"unci-tree-3.bin", "unci.png"},
       .written = {"unci.png"}},
      {.name = "4,000 layers",
       .args = {"layers-4000.bin", "layers.png"},
       .exit_code = 1,
       .err_has = {area},
       .not_written = {"layers.png"}},
      {.name = "65,535 layers",
       .args = {"layers-65535.bin", "more-layers.png"},
       .exit_code = 1,
       .err_has = {area},
       .not_written = {"more-layers.png"}},
      {.name = "XMP of 400 MiB, not asked for",
       .args = {"xmp-400m.bin", "xmp.png"},
       .written = {"xmp.png"}},
      {.name = "XMP of 400 MiB, asked for",
       .args = {"--with-xmp", "xmp-400m.bin", "with-xmp.png"},
       .exit_code = 1,
       .err_has = {"Could not read XMP metadata: The metadata item inflates to more than the "
                   "security limit of 33554432 bytes"},
       .not_written = {"with-xmp.xmp"}},
      {.name = "a 16384 x 16384 canvas",
       .args = {"canvas-16384.bin", "canvas.png"},
       .exit_code = 1,
       .err_has = {costly_inputs::kCanvasRefused},
       .not_written = {"canvas.png"}},
  };
  // The shared folder serves as the working folder for inputs and outputs alike, and no
  // preparation is needed per case.
  for (const ToolCase& c : cases) check_case(kTool, c, nullptr, {.cwd = dir});

  // Reads an output of the loop above, so these checks have to follow it.
  const dec_test::Raster png = dec_test::read_png(dir / "unci.png");
  CHECK(png.width == 3375);
  CHECK(png.height == 4913);
  // The bottom right pixel, at width - 1 and height - 1, belongs to the last leaf of the tree; its
  // value shows that the decoding reached the far end of the canvas and did not stop at a
  // correctly sized but unfilled image.
  CHECK(png.at(3374, 4912, 0) == 77);
  // The 1 x 1 outputs of the HEVC trees show one pixel of the leaf.
  CHECK(dec_test::read_png(dir / "tree3.png").width == 1);
}
