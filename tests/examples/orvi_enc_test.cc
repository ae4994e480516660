// orvi-enc run as a process: its options, checks, messages and output names
// from one table, and the files it writes read back through the library.
#include <sched.h>

#include <algorithm>
#include <catch2/catch_test_macros.hpp>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "liborvi/orvi.h"
#include "test_inputs.h"
#include "tool_runner.h"

// The tables name only the fields each case checks.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace fs = std::filesystem;
using orvi_test_inputs::make_picture;
using orvi_test_inputs::Picture;
using orvi_tool_test::case_dir;
using orvi_tool_test::check_case;
using orvi_tool_test::run_tool;
using orvi_tool_test::RunOptions;
using orvi_tool_test::ToolCase;
using orvi_tool_test::ToolResult;

namespace {

// The one tool name handed to run_tool, check_case and case_dir in every test here, so the process
// that runs and the case folders made for it go by the same name.
const char kTool[] = "orvi-enc";
// The whole standard error of a run that writes 1000 tiles and their grid. The option table and
// the item-limit test both compare it for equality, so a change of a single character in the
// tool's message has to be made here too. The count 1001 belongs to t1000.png from
// prep_many_tiles.
const char kItemsWarning1001[] =
    "Warning: the file needs 1001 items, more than the security limit of 1000 items (max_items) "
    "that readers apply by default. It is written all the same; orvi-dec and orvi-info read it "
    "with --disable-limits.\n";
// Type code under which the description property is looked up, its four ASCII bytes packed with
// the first one highest: 0x75 is 'u' and 0x73 is 's'.
constexpr uint32_t kUdes = 0x75646573;  // 'udes'

// --- inputs -----------------------------------------------------------------

void png(const fs::path& p, uint32_t w, uint32_t h, int channels = 3, int seed = 0) {
  // The tests that read files back call make_picture again with the same size, channels and seed
  // and compare the samples with the decoded ones. A changed default for channels or seed here
  // would therefore make those comparisons fail, since they rebuild the picture without looking at
  // the PNG.
  orvi_test_inputs::write_png(p, make_picture(w, h, channels, seed));
}

// The input of most table cases. Cases that expect not_written of in.heic need this file to exist,
// or a missing input alone could explain why no output appeared.
void prep_png(const fs::path& d) { png(d / "in.png", 64, 48); }
// The upper-case suffix must both pick the PNG reader and be cut off for the output name, which
// gives photo.heic.
void prep_upper_png(const fs::path& d) { png(d / "photo.PNG", 64, 48); }
// PNG content under a TIFF suffix: the reader is chosen by the name, so the TIFF reader gets these
// bytes and has to report that it cannot load them.
void prep_not_a_tiff(const fs::path& d) { png(d / "bad.tiff", 16, 16); }
// One input for each reader, with seeds 0 to 3 so that the four pictures are made from different
// values. The suffixes cover the spellings jpeg and tif as well.
void prep_all_readers(const fs::path& d) {
  png(d / "a.png", 32, 32);
  orvi_test_inputs::write_jpeg(d / "b.jpeg", make_picture(32, 32, 3, 1));
  orvi_test_inputs::write_tiff(d / "c.tif", make_picture(32, 32, 3, 2));
  orvi_test_inputs::write_y4m(d / "d.y4m", {make_picture(32, 32, 3, 3)});
}
// Two inputs in a folder with a dot in its name. The one called photo has no suffix and holds JPEG
// data, because a name without suffix goes to the JPEG reader. Cutting at the last dot of the
// whole path would name the output dir.heic, which the cases list as not written.
void prep_dotted_folder(const fs::path& d) {
  fs::create_directories(d / "dir.old");
  orvi_test_inputs::write_jpeg(d / "dir.old" / "photo", make_picture(32, 32, 3));
  png(d / "dir.old" / "pic.png", 32, 32);
}
// One pixel wider than the 65535 that a sequence frame may have. A height of 1 and a single
// channel keep the picture at 65536 samples.
void prep_wide(const fs::path& d) { png(d / "wide.png", 65536, 1, 1); }

// Tile files of w x h named name(row, column) for rows x columns tiles.
template <typename Name>
void tiles(const fs::path& d, uint32_t rows, uint32_t cols, uint32_t w, uint32_t h, Name name) {
  // The seed counts row by row: in a 2 x 3 set the tile of row 1, column 2 gets 1 * 3 + 2 = 5. The
  // test that reads tiled images back computes the same seed from the numbers in the file name, so
  // the two formulas must stay alike.
  for (uint32_t y = 0; y < rows; y++) {
    for (uint32_t x = 0; x < cols; x++) {
      png(d / name(y, x), w, h, 3, static_cast<int>(y * cols + x));
    }
  }
}
// Numbers without padding, so plain_tile(1, 2) gives t-1-2.png. Which of the two is the row is up
// to the options of the run: by default the first one, with --tiled-input-x-y the second.
std::string plain_tile(uint32_t a, uint32_t b) {
  return "t-" + std::to_string(a) + "-" + std::to_string(b) + ".png";
}
// Rows and columns differ in number and the tiles are not square, so a mix-up of the axes shows in
// the image size: 3 * 32 by 2 * 24 is 96x48, while x first gives 2 * 32 by 3 * 24, which is 64x72.
void prep_tiles_2x3(const fs::path& d) { tiles(d, 2, 3, 32, 24, plain_tile); }
// Three rows of four tiles with numbers that start at 1 and have two digits. The expected image is
// 4 * 16 by 3 * 16, or 64x48, so the lowest number found has to count as the first tile, not zero.
void prep_tiles_padded(const fs::path& d) {
  for (int y = 1; y <= 3; y++) {
    for (int x = 1; x <= 4; x++) {
      char name[32];
      // The longest name made here, such as tile-03-04.jpg, takes 14 characters and the end mark,
      // well within the 32 bytes.
      std::snprintf(name, sizeof name, "tile-%02d-%02d.jpg", y, x);
      orvi_test_inputs::write_jpeg(d / name, make_picture(16, 16, 3, y * 4 + x));
    }
  }
}
// The two names disagree about padding. The tool then builds unpadded names, and the second tile
// would be tile-1-2.png, which is not there; the run is expected to end with the PNG reader's
// error and exit code 1.
void prep_tiles_mixed_digits(const fs::path& d) {
  png(d / "tile-1-1.png", 16, 16);
  png(d / "tile-01-02.png", 16, 16);
}
// Both numbers are in the name, but there is no second file, and a lone tile is refused in the
// same words as a name without coordinates.
void prep_tile_alone(const fs::path& d) { png(d / "tile-05-07.png", 16, 16); }
// The open parenthesis has no partner, so a prefix put unescaped into a regular expression would
// make it invalid. The lambda adds 1 to both numbers, giving a(b-01-01.png to a(b-02-02.png, a 2 x
// 2 set of 16-pixel tiles and thus 32x32.
void prep_tiles_regex_prefix(const fs::path& d) {
  tiles(d, 2, 2, 16, 16, [](uint32_t a, uint32_t b) {
    return "a(b-0" + std::to_string(a + 1) + "-0" + std::to_string(b + 1) + ".png";
  });
}
// Five-digit numbers from 10000 and 20000. The range has to be counted from these lowest numbers:
// two rows and two columns, so 32x32, and not twenty thousand columns.
void prep_tiles_above_9999(const fs::path& d) {
  tiles(d, 2, 2, 16, 16, [](uint32_t a, uint32_t b) { return plain_tile(10000 + a, 20000 + b); });
}
// The number 4000000000 still fits into 32 unsigned bits, whose largest value is 4294967295, so
// reading it succeeds. It is the range from 0 to it, some four billion columns for two files, that
// must run into the security limit before work is done for each position.
void prep_tiles_huge_range(const fs::path& d) {
  png(d / "t-0-0.png", 16, 16);
  png(d / "t-0-4000000000.png", 16, 16);
}
// Here the number itself does not fit: 99999999999 is above 4294967295. The message names this
// file, although the command line names t-0-0.png, so the number is met while the folder is
// searched.
void prep_tiles_number_overflow(const fs::path& d) {
  png(d / "t-0-0.png", 16, 16);
  png(d / "t-0-99999999999.png", 16, 16);
}
// The first tile sets the tile size to 32x24 and the second is 40 wide. The expected message calls
// it tile 1;0, column before row, though its file name has the row first.
void prep_tiles_later_larger(const fs::path& d) {
  png(d / "t-0-0.png", 32, 24);
  png(d / "t-0-1.png", 40, 24);
}
// The names 0-0.png and 0-1.png have nothing in front of the first number, so the prefix the tool
// searches with is empty.
void prep_tiles_no_prefix(const fs::path& d) {
  tiles(d, 1, 2, 16, 16, [](uint32_t a, uint32_t b) {
    return std::to_string(a) + "-" + std::to_string(b) + ".png";
  });
}
// As many digits as the largest 32-bit number has, but with the small values 0 and 1. Length alone
// must not count as overflow, and the lookup has to keep all ten digits of padding.
void prep_tiles_ten_digits(const fs::path& d) {
  png(d / "t-0000000000-0000000000.png", 16, 16);
  png(d / "t-0000000000-0000000001.png", 16, 16);
}
// One row of four tiles, 1024x16 in total. Those are the upper bounds that the messages for a
// wrong width or height name; a width of 1000 is accepted and crops the last tile, 1025 is
// refused.
void prep_tiles_row_256(const fs::path& d) { tiles(d, 1, 4, 256, 16, plain_tile); }
// Neither side is a multiple of 256: 1000 is 3 * 256 + 232 and 600 is 2 * 256 + 88, so cutting at
// 256 leaves partial tiles at the right and at the bottom.
void prep_1000x600(const fs::path& d) { png(d / "in.png", 1000, 600); }
// Pictures that cut into 999 and 1000 tiles of 2 x 2, and into 500 tiles of
// 8 x 8 with alpha.
void prep_many_tiles(const fs::path& d) {
  // 27 columns by 37 rows give 999 tiles. With the grid itself that makes 1000 items, exactly the
  // limit, so no warning may appear.
  png(d / "t999.png", 54, 74);
  // 40 columns by 25 rows give 1000 tiles, and the grid makes 1001 items, the smallest count that
  // has to bring the warning.
  png(d / "t1000.png", 80, 50);
  // 25 columns by 20 rows give 500 tiles. Where alpha is stored apart there are 500 colour tiles,
  // 500 alpha tiles and a grid for each kind, 1002 items; with alpha inside the tiles, or dropped,
  // it is 501 and no warning.
  png(d / "alpha500.png", 200, 160, 4);
}

// The format must hold exactly one conversion that takes an int, since it goes straight to
// snprintf: "frame_%03d.png" with 5 gives frame_005.png. Results longer than 63 characters would
// be cut.
std::string frame_name(const char* fmt, int n) {
  char name[64];
  std::snprintf(name, sizeof name, fmt, n);
  return name;
}
// The seed of a frame is its number, so a test that reads the sequence back can tell which file a
// frame came from. The series does not start at 1 and passes from 9 to 10, which the three-digit
// padding has to survive.
void prep_frames_5_to_12(const fs::path& d) {
  for (int i = 5; i <= 12; i++) png(d / frame_name("frame_%03d.png", i), 16, 16, 3, i);
}
// The highest number is 10 and the series is asked for from frame_5.png, so frame 6 is the first
// one that cannot be found, and the error names it.
void prep_frames_with_gap(const fs::path& d) {
  png(d / "frame_5.png", 16, 16);
  png(d / "frame_010.png", 16, 16);
}
// Frame 2 is absent on purpose. When both files are named on the command line, the tool must take
// them as they are; a search for a series would stumble over the gap.
void prep_frames_1_and_3(const fs::path& d) {
  png(d / "frame_1.png", 16, 16, 3, 1);
  png(d / "frame_3.png", 16, 16, 3, 3);
}
// The same width but heights of 36 and 48, so a check of the width alone would let the second
// frame through. The pair also serves as a series that fails at its second frame.
void prep_frames_sizes(const fs::path& d) {
  png(d / "f_1.png", 64, 36);
  png(d / "f_2.png", 64, 48);
}
// The number is past 4294967295, the largest value of 32 bits, so the tool has to refuse it
// instead of wrapping it round to some other frame.
void prep_frame_huge_number(const fs::path& d) { png(d / "frame_99999999999.png", 16, 16); }
// No digit in the name: with -S the file is a sequence of one frame.
void prep_single_image(const fs::path& d) { png(d / "image.png", 16, 16); }
// A folder whose name has a dot between digits, as a version number has.
void prep_version_folder(const fs::path& d) {
  // The 1 and the 2 of the folder name must count neither as tile coordinates nor as a frame
  // number; the files below are one trap for each way of reading numbers.
  const fs::path v = d / "v1.2";
  fs::create_directories(v);
  // No number in the file name itself, so a sequence from it has one frame even though the path
  // contains digits.
  png(v / "frame.png", 16, 16);
  // A series of three. Naming f_2.png has to find f_1.png and f_3.png too, as the progress lines
  // up to 3/3 show.
  for (int i = 1; i <= 3; i++) png(v / frame_name("f_%d.png", i), 16, 16, 3, i);
  // Two tiles, t-0-0.png and t-0-1.png, which make an image of 32x16.
  tiles(v, 1, 2, 16, 16, plain_tile);
  // One number only. Taking a second one from the folder name would turn this into a pair of tile
  // coordinates, but the expected result is the refusal.
  png(v / "one-5.png", 16, 16);
}

// Gives an empty string when the variable is not set, because building a std::string from a null
// pointer is undefined. The plug-in folder cases pass the result to the tool and expect it word
// for word in its output.
std::string plugin_dir() {
  const char* p = std::getenv("LIBORVI_PLUGIN_PATH");
  return p ? p : "";
}

// Runs in `dir` (empty: the case folder). Under the leak checker the tool
// must not add its report of used suppressions to standard error, which the
// cases compare whole.
RunOptions in_folder(const fs::path& dir,
                     std::vector<std::pair<std::string, std::string>> env = {}) {
  if (const char* lsan = std::getenv("LSAN_OPTIONS")) {
    // The options already in the variable are kept in front, and the new one follows after a
    // colon, the separator between sanitizer options. Replacing the value would drop the
    // suppressions the test run was started with.
    env.emplace_back("LSAN_OPTIONS", std::string(lsan) + ":print_suppressions=0");
  }
  // Sets the folder and the environment and leaves the other fields at their defaults. Tests that
  // need a pipe for standard output or a file-size limit change those fields on the returned copy.
  return RunOptions{.cwd = dir, .env = std::move(env)};
}

// A folder outside the tests' output folder, for files that the
// conformance check would rightly refuse: a positional output name ending in
// .avif keeps the HEVC format, so the file is HEVC under an AVIF name.
fs::path scratch_dir(const std::string& name) {
  // The name keeps the folders of different tests apart, which matters because the next line
  // empties the folder: two callers with the same name would delete each other's files.
  const fs::path dir = fs::temp_directory_path() / "orvi-enc-tests" / name;
  // A file left by an earlier run would satisfy a check that the output was written, so the folder
  // is emptied before it is made again.
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// One row of a table: the command line with its expected results, and the function that puts the
// input files into the case folder first. A null prepare leaves the folder without inputs, which
// suits cases that must fail before an input is opened or because it is missing.
struct EncCase {
  ToolCase c;
  void (*prepare)(const fs::path&) = nullptr;
};

// --- reading back -------------------------------------------------------------

struct ContextOwner {
  // This and the three deleters below let unique_ptr give objects back to the library through its
  // own release functions. That also happens when a REQUIRE fails, since it leaves the test by an
  // exception. unique_ptr does not call a deleter for a null pointer.
  void operator()(orvi_context* c) const { orvi_context_free(c); }
};
struct HandleOwner {
  void operator()(orvi_image_handle* h) const { orvi_image_handle_release(h); }
};
struct ImageOwner {
  void operator()(orvi_image* i) const { orvi_image_release(i); }
};
struct TrackOwner {
  void operator()(orvi_track* t) const { orvi_track_release(t); }
};
using ContextPtr = std::unique_ptr<orvi_context, ContextOwner>;
using HandlePtr = std::unique_ptr<orvi_image_handle, HandleOwner>;
using ImagePtr = std::unique_ptr<orvi_image, ImageOwner>;
using TrackPtr = std::unique_ptr<orvi_track, TrackOwner>;

// Reads with the library's default limits and ends the test if that fails. A file with more than
// 1000 items is refused under those limits, so the item-limit test makes a context of its own
// instead of calling this.
ContextPtr open_file(const fs::path& p) {
  ContextPtr ctx(orvi_context_alloc());
  orvi_error err = orvi_context_read_from_file(ctx.get(), p.c_str(), nullptr);
  // INFO text belongs to the enclosing scope and is printed if a check in it fails. The message
  // pointer is tested first because writing a null char pointer to a stream is undefined.
  INFO("reading " << p << ": " << (err.message ? err.message : ""));
  REQUIRE(err.code == orvi_error_Ok);
  return ctx;
}

// The raw handle goes into its owner as soon as the call is known to have succeeded. In calls such
// as nclx_of(primary_of(ctx).get()) the temporary owner lives until the end of the full
// expression, long enough for the inner call.
HandlePtr primary_of(orvi_context* ctx) {
  orvi_image_handle* h = nullptr;
  REQUIRE(orvi_context_get_primary_image_handle(ctx, &h).code == orvi_error_Ok);
  return HandlePtr(h);
}

// Asks for the count, then for that many IDs, then for a handle to each. The order is the one the
// library lists them in; callers find the primary image by its item ID and do not rely on it being
// first.
std::vector<HandlePtr> top_level_images(orvi_context* ctx) {
  const int n = orvi_context_get_number_of_top_level_images(ctx);
  // A negative count cast to size_t would become a huge size, so it is raised to 0 first.
  std::vector<orvi_item_id> ids(static_cast<size_t>(std::max(n, 0)));
  orvi_context_get_list_of_top_level_image_IDs(ctx, ids.data(), n);
  std::vector<HandlePtr> out;
  for (orvi_item_id id : ids) {
    orvi_image_handle* h = nullptr;
    REQUIRE(orvi_context_get_image_handle(ctx, id, &h).code == orvi_error_Ok);
    out.emplace_back(h);
  }
  return out;
}

// Reads the brand from the bytes of the file, independent of its name, which is how the tests tell
// an HEIC file with an .avif suffix from an AVIF one.
std::string main_brand(const fs::path& p) {
  std::vector<uint8_t> bytes = orvi_test_inputs::read_bytes(p);
  // Five zeroed bytes: four for the code and one that stays zero, so the array ends as a C string
  // when it is returned.
  char fourcc[5] = {};
  orvi_brand_to_fourcc(orvi_read_main_brand(bytes.data(), static_cast<int>(bytes.size())), fourcc);
  return fourcc;
}

// Asks for interleaved 8-bit samples, three or four to a pixel. With alpha left at false the
// fourth channel is not delivered, and differing_samples then compares colour alone.
ImagePtr decode_rgb(const orvi_image_handle* h, bool alpha = false) {
  orvi_image* img = nullptr;
  orvi_error err = orvi_decode_image(
      h, &img, orvi_colorspace_RGB,
      alpha ? orvi_chroma_interleaved_RGBA : orvi_chroma_interleaved_RGB, nullptr);
  INFO("decoding: " << (err.message ? err.message : ""));
  REQUIRE(err.code == orvi_error_Ok);
  return ImagePtr(img);
}

// The number of samples of the area of `picture` (at x0, y0 in the decoded
// image) that differ from the decoded interleaved RGB(A) image.
size_t differing_samples(const orvi_image* decoded, const Picture& picture, uint32_t x0 = 0,
                         uint32_t y0 = 0) {
  // Filled in by the library with the number of bytes from one row to the next. It may be larger
  // than width times samples per pixel, so rows have to be reached through it.
  size_t stride = 0;
  const uint8_t* p = orvi_image_get_plane_readonly2(decoded, orvi_channel_interleaved, &stride);
  REQUIRE(p);
  // Samples per pixel of the decoded image, not of the picture: it sets the step from pixel to
  // pixel, whatever the picture holds.
  const int bpp = orvi_image_get_chroma_format(decoded) == orvi_chroma_interleaved_RGBA ? 4 : 3;
  size_t differ = 0;
  for (uint32_t y = 0; y < picture.height; y++) {
    for (uint32_t x = 0; x < picture.width; x++) {
      // Just the channels that both sides have are compared. A three-channel picture against an
      // RGBA image leaves alpha out, as does a four-channel picture against an RGB image.
      for (int c = 0; c < std::min(bpp, picture.channels); c++) {
        // The offset of a tile moves the reading position, not the picture's: with x0 = 32, y0 =
        // 24 and three samples per pixel, the tile's first sample is at 24 * stride + 96. The
        // caller must choose an area that lies inside the decoded image. The factors are widened
        // to size_t before they are multiplied, so large images do not overflow 32 bits.
        const uint8_t got = p[size_t{y0 + y} * stride + size_t{x0 + x} * static_cast<size_t>(bpp) +
                              static_cast<size_t>(c)];
        if (got != picture.at(x, y, c)) differ++;
      }
    }
  }
  return differ;
}

// Durations of the samples of the first visual track.
std::vector<uint32_t> sample_durations(orvi_track* track) {
  // The loop takes raw samples from the track until the library reports the end of the sequence;
  // another error fails the test. Reading moves the track forward, so the frames cannot be decoded
  // from the same track afterwards.
  std::vector<uint32_t> durations;
  for (;;) {
    orvi_raw_sequence_sample* s = nullptr;
    orvi_error err = orvi_track_get_next_raw_sequence_sample(track, &s);
    if (err.code == orvi_error_End_of_sequence) break;
    REQUIRE(err.code == orvi_error_Ok);
    durations.push_back(orvi_raw_sequence_sample_get_duration(s));
    // The caller owns each sample it was given, so it is released here once its duration has been
    // copied.
    orvi_raw_sequence_sample_release(s);
  }
  return durations;
}

// Searches the whole file for the text as plain bytes. The elements are compared as numbers,
// uint8_t against char, so the text should be ASCII: a char above 127 may be negative and would
// then match nothing.
bool contains(const std::vector<uint8_t>& bytes, const std::string& text) {
  return std::search(bytes.begin(), bytes.end(), text.begin(), text.end()) != bytes.end();
}

// The library with the codec plug-ins of LIBORVI_PLUGIN_PATH, for reading
// the written files back.
struct Library {
  // The object declared with this type is a global, so the library is set up before the tests use
  // it and shut down after them. It serves this test process alone; the tool is a process of its
  // own and loads its plug-ins itself.
  Library() { orvi_init(nullptr); }
  ~Library() { orvi_deinit(); }
} library;

}  // namespace

// ---------------------------------------------------------------------------

TEST_CASE("orvi-enc: options, checks, messages and output names", "[orvi-enc]") {
  // Plug-in folder as the tool is expected to print it back, so the argument and the expected text
  // come from the same string.
  const std::string plugins = plugin_dir();
  // Made before the table, because one case has a path in this folder as its argument and again in
  // its list of written files.
  const fs::path scratch = scratch_dir("table");
  const std::string first_line = std::string(" orvi-enc  liborvi version: ") + orvi_get_version();
  // The help opens with the version line, a row of dashes one character longer than that line, and
  // the usage. Building it from the library's version keeps the test valid when the version
  // changes, and ties the row's length to the text above it.
  const std::string help_start =
      first_line + "\n" + std::string(first_line.size() + 1, '-') + "\nUsage: orvi-enc";
  // Designated initializers have to follow the order in which ToolCase declares its fields, so a
  // new expectation must be put at its place in that order. Several entries fix the order of the
  // tool's steps: "-C bilinear" before -h ends in the error, after it in the help; and
  // --list-encoders prints nothing when a bad quality comes with it. Entries without a second
  // element keep a null prepare and run without input files.
  const std::vector<EncCase> cases = {
      // Help and version.
      {{.name = "no arguments show the help",
        .args = {},
        .exit_code = 0,
        .err_has = {help_start, "\nUsage: orvi-enc [options] <input-image> ...\n",
                    "      --fps #               set timebase and duration based on fps\n"}}},
      {{.name = "an output name alone shows the help and writes nothing",
        .args = {"out.heic"},
        .exit_code = 0,
        .err_has = {"Usage: orvi-enc"},
        .not_written = {"out.heic"}}},
      {{.name = "-C error before -h",
        .args = {"-C", "bilinear", "-h"},
        .exit_code = 5,
        .err_lacks = {"Usage:"},
        .err_is = "Undefined chroma downsampling algorithm.\n"}},
      {{.name = "-h before a -C error",
        .args = {"-h", "-C", "bilinear"},
        .exit_code = 0,
        .err_has = {"Usage: orvi-enc"}}},
      {{.name = "unknown option is reported and passed over",
        .args = {"--bogus", "in.png"},
        .exit_code = 0,
        .err_has = {"unrecognized option '--bogus'"},
        .written = {"in.heic"}},
       prep_png},
      {{.name = "version names the codec libraries",
        .args = {"-v"},
        .exit_code = 0,
        .out_has = {"liborvi version: ", "libde265 HEVC decoder, version ",
                    "x265 HEVC encoder, version ", "dav1d AV1 decoder, version ",
                    "libaom AV1 decoder, version ", "libaom AV1 encoder, version ", "OpenJPEG ",
                    "OpenJPH ", "openh264 "},
        .out_lacks = {"openh264 ("}}},

      // Words that must be known.
      {{.name = "tiling method",
        .args = {"--tiling-method", "rows", "in.png"},
        .exit_code = 5,
        .err_is = "Invalid tiling method 'rows'\n"}},
      {{.name = "unci compression, abbreviated option",
        .args = {"--unci-compression", "lzma", "in.png"},
        .exit_code = 5,
        .err_is = "Invalid unci compression method 'lzma'\n"}},

      // The settings checks, in order.
      {{.name = "quality 101",
        .args = {"-q", "101", "in.png"},
        .exit_code = 5,
        .not_written = {"in.heic"},
        .err_is = "Invalid quality factor. Must be between 0 and 100.\n"},
       prep_png},
      {{.name = "quality -1",
        .args = {"-q", "-1", "in.png"},
        .exit_code = 5,
        .err_is = "Invalid quality factor. Must be between 0 and 100.\n"},
       prep_png},
      {{.name = "non-numeric quality is 0 and passes",
        .args = {"-q", "abc", "in.png"},
        .exit_code = 0,
        .written = {"in.heic"}},
       prep_png},
      {{.name = "two formats",
        .args = {"-A", "--jpeg", "in.png"},
        .exit_code = 5,
        .err_is = "Choose at most one output compression format.\n"},
       prep_png},
      {{.name = "htj2k is not counted with avif",
        .args = {"-A", "--htj2k", "in.png"},
        .exit_code = 0,
        .written = {"in.avif"}},
       prep_png},
      {{.name = "sequence with tiling",
        .args = {"-S", "-T", "in.png"},
        .exit_code = 5,
        .err_is = "Image sequences cannot be used together with tiling.\n"}},
      {{.name = "sequence with cut tiles",
        .args = {"-S", "--cut-tiles", "16", "in.png"},
        .exit_code = 5,
        .err_is = "Image sequences cannot be used together with tiling.\n"}},
      {{.name = "timebase 0 without -S",
        .args = {"--timebase", "0", "in.png"},
        .exit_code = 5,
        .err_is = "Sequence clock tick rate cannot be zero.\n"}},
      {{.name = "negative timebase",
        .args = {"--timebase", "-30", "-S", "in.png"},
        .exit_code = 5,
        .err_is = "Sequence clock tick rate cannot be zero.\n"}},
      {{.name = "duration 0",
        .args = {"--duration", "0", "in.png"},
        .exit_code = 5,
        .err_is = "Sequence frame durations cannot be zero.\n"}},
      {{.name = "negative duration",
        .args = {"-S", "--duration", "-3", "in.png"},
        .exit_code = 5,
        .err_is = "Sequence frame durations cannot be zero.\n"}},
      {{.name = "list of encoders after a failed check",
        .args = {"--list-encoders", "-q", "200"},
        .exit_code = 5,
        .out_is = ""}},

      // nclx values, checked in lossy mode only.
      {{.name = "matrix coefficients",
        .args = {"--matrix_coefficients", "99", "in.png"},
        .exit_code = 5,
        .not_written = {"in.heic"},
        .err_is = "Invalid matrix coefficients specified.\n"},
       prep_png},
      {{.name = "colour primaries cut to 16 bits",
        .args = {"--colour_primaries", "0x10003", "in.png"},
        .exit_code = 5,
        .err_is = "Invalid color primaries specified.\n"},
       prep_png},
      {{.name = "transfer characteristics in octal",
        .args = {"--transfer_characteristic", "03", "in.png"},
        .exit_code = 5,
        .err_is = "Invalid transfer characteristics specified.\n"},
       prep_png},
      {{.name = "nclx values play no part in lossless mode",
        .args = {"-L", "--matrix_coefficients", "99", "in.png"},
        .exit_code = 0,
        .written = {"in.heic"}},
       prep_png},

      // --fps: a rate that is not a finite number above 0 gives duration 0.
      {{.name = "fps 0",
        .args = {"--fps", "0", "in.png"},
        .exit_code = 5,
        .err_is = "Sequence frame durations cannot be zero.\n"}},
      {{.name = "fps negative",
        .args = {"--fps", "-25", "in.png"},
        .exit_code = 5,
        .err_is = "Sequence frame durations cannot be zero.\n"}},
      {{.name = "fps not a number",
        .args = {"--fps", "fast", "in.png"},
        .exit_code = 5,
        .err_is = "Sequence frame durations cannot be zero.\n"}},
      {{.name = "fps with trailing text",
        .args = {"--fps", "25fps", "in.png"},
        .exit_code = 5,
        .err_is = "Sequence frame durations cannot be zero.\n"}},
      {{.name = "fps infinite",
        .args = {"--fps", "inf", "in.png"},
        .exit_code = 5,
        .err_is = "Sequence frame durations cannot be zero.\n"}},
      {{.name = "fps nan",
        .args = {"--fps", "nan", "in.png"},
        .exit_code = 5,
        .err_is = "Sequence frame durations cannot be zero.\n"}},
      {{.name = "fps so small the duration overflows",
        .args = {"--fps", "1e-300", "in.png"},
        .exit_code = 5,
        .err_is = "Sequence frame durations cannot be zero.\n"}},

      // Encoders and parameters.
      {{.name = "list of encoders",
        .args = {"--list-encoders"},
        .exit_code = 0,
        .out_has = {"AVC encoders:\n- openh264 = openh264 ", "\nAVIF encoders:\n- aom = libaom ",
                    "\nHEIC encoders:\n- x265 = x265 HEVC encoder, version ",
                    " [default]\nJPEG encoders:\n- libjpeg = ",
                    "\nJPEG 2000 encoders:\n- openjpeg = OpenJPEG ",
                    "\nJPEG 2000 (HT) encoders:\n- openjph = OpenJPH ",
                    "\nUncompressed encoders:\n- uncompressed = builtin [default]\nVVIC "
                    "encoders:\n"}}},
      {{.name = "no encoder for the format",
        .args = {"--vvc", "in.png"},
        .exit_code = 5,
        .err_is = "No VVC encoder available.\n"},
       prep_png},
      {{.name = "unknown encoder id",
        .args = {"-e", "X265", "in.png"},
        .exit_code = 5,
        .out_has = {"- x265 = x265 HEVC encoder, version ", " [default]\n"},
        .err_is = "Unknown encoder ID. Choose one from the list below.\n"},
       prep_png},
      {{.name = "encoder by id",
        .args = {"-e", "x265", "in.png"},
        .exit_code = 0,
        .written = {"in.heic"}},
       prep_png},
      {{.name = "parameters of the HEVC encoder",
        .args = {"-P", "-p", "broken"},
        .exit_code = 0,
        .err_has = {"Parameters for encoder `x265 HEVC encoder, version ",
                    "`:\n  quality, default=50, [0;100]\n  lossless, default=false\n",
                    "  preset, default=slow, { ultrafast,superfast,veryfast,", "placebo }\n",
                    "  complexity, [0;100]\n", "  chroma, default=420, { 420,422,444 }\n"}}},
      {{.name = "parameters of the uncompressed encoder",
        .args = {"-U", "-P"},
        .exit_code = 0,
        .err_is = "Parameters for encoder `builtin`:\n  interleave\n"}},
      {{.name = "parameter without '='",
        .args = {"-p", "quality", "in.png"},
        .exit_code = 5,
        .not_written = {"in.heic"},
        .err_is = "Encoder parameter must be in the format 'name=value'\n"},
       prep_png},
      {{.name = "parameter starting with '='",
        .args = {"-p", "=5", "in.png"},
        .exit_code = 5,
        .err_is = "Encoder parameter must be in the format 'name=value'\n"},
       prep_png},
      {{.name = "parameter ending with '='",
        .args = {"-p", "quality=", "in.png"},
        .exit_code = 5,
        .err_is = "Encoder parameter must be in the format 'name=value'\n"},
       prep_png},
      {{.name = "parameter the encoder refuses",
        .args = {"-p", "preset=slow=2", "in.png"},
        .exit_code = 5,
        .err_has = {"Error: "},
        .not_written = {"in.heic"}},
       prep_png},
      {{.name = "parameter accepted",
        .args = {"-p", "preset=ultrafast", "in.png"},
        .exit_code = 0,
        .written = {"in.heic"}},
       prep_png},
      {{.name = "lossless with an encoder that cannot",
        .args = {"--jpeg", "-L", "in.png"},
        .exit_code = 0,
        .written = {"in.data"},
        .err_is = "Warning: the selected encoder does not support lossless encoding. Encoding in "
                  "lossy mode.\n"},
       prep_png},

      // Plug-in folders.
      {{.name = "verbose before the plug-in folder",
        .args = {"--verbose", "--plugin-directory", plugins, "--list-encoders"},
        .exit_code = 0,
        .out_has = {" plugins loaded from directory " + plugins + "\n"}}},
      {{.name = "verbose after the plug-in folder",
        .args = {"--plugin-directory", plugins, "--verbose", "--list-encoders"},
        .exit_code = 0,
        .out_lacks = {"plugins loaded"}}},

      // Output names.
      {{.name = "output name from the input",
        .args = {"in.png"},
        .exit_code = 0,
        .written = {"in.heic"}},
       prep_png},
      {{.name = "a dot in a folder name is no suffix",
        .args = {"dir.old/photo"},
        .exit_code = 0,
        .written = {"dir.old/photo.heic"},
        .not_written = {"dir.heic"}},
       prep_dotted_folder},
      {{.name = "suffix of a file in a dotted folder",
        .args = {"dir.old/pic.png"},
        .exit_code = 0,
        .written = {"dir.old/pic.heic"},
        .not_written = {"dir.heic", "dir.old/pic.png.heic"}},
       prep_dotted_folder},
      {{.name = "JPEG output gets the data suffix",
        .args = {"--jpeg", "in.png"},
        .exit_code = 0,
        .written = {"in.data"}},
       prep_png},
      {{.name = "positional output name",
        .args = {"in.png", (scratch / "out.avif").string()},
        .exit_code = 0,
        .written = {(scratch / "out.avif").string()},
        .not_written = {"in.heic"}},
       prep_png},
      {{.name = "-o with an upper-case suffix",
        .args = {"-o", "OUT.AVIF", "in.png"},
        .exit_code = 0,
        .written = {"OUT.AVIF"}},
       prep_png},
      {{.name = "output that cannot be written",
        .args = {"-o", "no-such-folder/out.heic", "in.png"},
        .exit_code = 5,
        .err_has = {"\n"},
        .not_written = {"no-such-folder"}},
       prep_png},

      // Readers by suffix.
      {{.name = "every reader",
        .args = {"a.png", "b.jpeg", "c.tif", "d.y4m", "-o", "all.heic"},
        .exit_code = 0,
        .written = {"all.heic"}},
       prep_all_readers},
      {{.name = "upper-case PNG suffix",
        .args = {"photo.PNG"},
        .exit_code = 0,
        .written = {"photo.heic"}},
       prep_upper_png},
      {{.name = "missing PNG",
        .args = {"missing.png"},
        .exit_code = 1,
        .err_has = {"Can not load PNG input_image: "},
        .not_written = {"missing.heic"}}},
      {{.name = "missing file without suffix goes to the JPEG reader",
        .args = {"missing"},
        .exit_code = 1,
        .err_has = {"Can not load JPEG input_image: "}}},
      {{.name = "PNG bytes in a TIFF name",
        .args = {"bad.tiff"},
        .exit_code = 1,
        .err_has = {"Can not load TIFF input_image: "},
        .not_written = {"bad.heic"}},
       prep_not_a_tiff},
      {{.name = "missing Y4M",
        .args = {"missing.y4m"},
        .exit_code = 1,
        .err_has = {"Can not load Y4M input_image: "}}},

      // Tile enumeration.
      {{.name = "tiles t-0-0 to t-1-2",
        .args = {"-T", "t-0-0.png", "-o", "t.heic"},
        .exit_code = 0,
        .out_has = {"encoding tiled image, tile size: 32x24 image size: 96x48\n",
                    "encoding tile 1 1 (of 2x3)  \r", "encoding tile 2 3 (of 2x3)  \r\n"},
        .written = {"t.heic"}},
       prep_tiles_2x3},
      {{.name = "tiles with x first",
        .args = {"-T", "--tiled-input-x-y", "t-1-2.png", "-o", "t.heic"},
        .exit_code = 0,
        .out_has = {"encoding tiled image, tile size: 32x24 image size: 64x72\n"}},
       prep_tiles_2x3},
      {{.name = "zero-padded tiles",
        .args = {"-T", "tile-02-03.jpg", "-o", "t.heic"},
        .exit_code = 0,
        .out_has = {"encoding tiled image, tile size: 16x16 image size: 64x48\n"}},
       prep_tiles_padded},
      {{.name = "mixed digit widths look tiles up unpadded",
        .args = {"-T", "tile-1-1.png", "-o", "t.heic"},
        .exit_code = 1,
        .err_has = {"Can not load PNG input_image: "},
        .not_written = {"t.heic"}},
       prep_tiles_mixed_digits},
      {{.name = "a name that starts with its tile numbers",
        .args = {"-T", "0-1.png", "-o", "t.heic"},
        .exit_code = 0,
        .out_has = {"encoding tiled image, tile size: 16x16 image size: 32x16\n"}},
       prep_tiles_no_prefix},
      {{.name = "numbers of ten digits",
        .args = {"-T", "t-0000000000-0000000001.png", "-o", "t.heic"},
        .exit_code = 0,
        .out_has = {"encoding tiled image, tile size: 16x16 image size: 32x16\n"}},
       prep_tiles_ten_digits},
      {{.name = "tiles in a folder like v1.2",
        .args = {"-U", "-T", "v1.2/t-0-1.png", "-o", "t.heic"},
        .exit_code = 0,
        .out_has = {"encoding tiled image, tile size: 16x16 image size: 32x16\n"},
        .written = {"t.heic"}},
       prep_version_folder},
      {{.name = "one tile number in a folder like v1.2",
        .args = {"-U", "-T", "v1.2/one-5.png", "-o", "t.heic"},
        .exit_code = 5,
        .not_written = {"t.heic"},
        .err_is = "Cannot enumerate input tiles. Please use filenames with the two tile "
                  "coordinates in the name.\n"},
       prep_version_folder},
      {{.name = "a single tile",
        .args = {"-T", "tile-05-07.png"},
        .exit_code = 5,
        .not_written = {"tile-05-07.heic"},
        .err_is = "Cannot enumerate input tiles. Please use filenames with the two tile "
                  "coordinates in the name.\n"},
       prep_tile_alone},
      {{.name = "a name without two numbers",
        .args = {"-T", "in.png"},
        .exit_code = 5,
        .err_is = "Cannot enumerate input tiles. Please use filenames with the two tile "
                  "coordinates in the name.\n"},
       prep_png},
      {{.name = "regular-expression characters in the prefix",
        .args = {"-T", "a(b-01-01.png", "-o", "t.heic"},
        .exit_code = 0,
        .out_has = {"image size: 32x32\n"}},
       prep_tiles_regex_prefix},
      {{.name = "tile numbers above 9999",
        .args = {"-T", "t-10000-20000.png", "-o", "t.heic"},
        .exit_code = 0,
        .out_has = {"image size: 32x32\n"}},
       prep_tiles_above_9999},
      {{.name = "tile ranges past the limits",
        .args = {"-T", "t-0-0.png", "-o", "t.heic"},
        .exit_code = 5,
        .err_has = {"security limit"},
        .not_written = {"t.heic"}},
       prep_tiles_huge_range},
      {{.name = "tile number past 32 bits",
        .args = {"-T", "t-0-0.png", "-o", "t.heic"},
        .exit_code = 5,
        .err_is = "The tile number in 't-0-99999999999.png' is too large.\n"},
       prep_tiles_number_overflow},
      {{.name = "a later tile larger than the first",
        .args = {"-T", "t-0-0.png", "-o", "t.heic"},
        .exit_code = 1,
        .err_has = {"Tile 1;0 has the size 40x24, which is larger than the first tile's size "
                    "32x24\n",
                    "Could not encode image\n"},
        .not_written = {"t.heic"}},
       prep_tiles_later_larger},
      {{.name = "tiled image width override",
        .args = {"-T", "--tiled-image-width", "1000", "t-0-0.png", "-o", "t.heic"},
        .exit_code = 0,
        .out_has = {"encoding tiled image, tile size: 256x16 image size: 1000x16\n"}},
       prep_tiles_row_256},
      {{.name = "tiled image width past the tiles",
        .args = {"-T", "--tiled-image-width", "1025", "t-0-0.png", "-o", "t.heic"},
        .exit_code = 5,
        .err_is = "The tiled image width must be between 1 and 1024.\n"},
       prep_tiles_row_256},
      {{.name = "negative tiled image height",
        .args = {"-T", "--tiled-image-height", "-8", "t-0-0.png", "-o", "t.heic"},
        .exit_code = 5,
        .err_is = "The tiled image height must be between 1 and 16.\n"},
       prep_tiles_row_256},
      {{.name = "no thumbnail or PSNR from one tile file",
        .args = {"-T", "-t", "8", "--benchmark", "t-0-0.png", "-o", "t.heic"},
        .exit_code = 0,
        .out_has = {"time: ", " size: "},
        .err_has = {"Warning: no thumbnail is made for an image put together from tile files.\n",
                    "Warning: no PSNR is computed for an image put together from tile files.\n"},
        .out_lacks = {"PSNR"}},
       prep_tiles_2x3},
      {{.name = "cut tiles of an interleaved image",
        .args = {"--cut-tiles", "256", "in.png", "-o", "cut.heic"},
        .exit_code = 0,
        .out_has = {"encoding tiled image, tile size: 256x256 image size: 1000x600\n"}},
       prep_1000x600},
      {{.name = "cut tiles that HEVC codes padded",
        .args = {"--cut-tiles", "255", "in.png", "-o", "cut.heic"},
        .exit_code = 1,
        .err_has = {"The encoder codes tiles of 255x255 as 256x256; a grid needs a tile size that "
                    "it codes as it is\n"},
        .not_written = {"cut.heic"}},
       prep_1000x600},

      // The items of a grid against the readers' default limit of 1000.
      {{.name = "999 tiles and their grid fit the readers' default limits",
        .args = {"-U", "--cut-tiles", "2", "t999.png", "-o", "t.heic"},
        .exit_code = 0,
        .written = {"t.heic"},
        .err_is = ""},
       prep_many_tiles},
      {{.name = "1000 tiles and their grid pass the readers' default limits",
        .args = {"-U", "--cut-tiles", "2", "t1000.png", "-o", "t.heic"},
        .exit_code = 0,
        .written = {"t.heic"},
        .err_is = kItemsWarning1001},
       prep_many_tiles},
      {{.name = "alpha kept in the uncompressed tiles adds no item",
        .args = {"-U", "--cut-tiles", "8", "alpha500.png", "-o", "t.heic"},
        .exit_code = 0,
        .err_is = ""},
       prep_many_tiles},
      {{.name = "alpha apart in a grid of its own doubles the items",
        .args = {"--jpeg", "--cut-tiles", "8", "alpha500.png", "-o", "t.heic"},
        .exit_code = 0,
        .err_has = {"Warning: the file needs 1002 items, more than the security limit of 1000 "
                    "items"}},
       prep_many_tiles},
      {{.name = "without alpha the grid stays below the limit",
        .args = {"--jpeg", "--no-alpha", "--cut-tiles", "8", "alpha500.png", "-o", "t.heic"},
        .exit_code = 0,
        .err_is = ""},
       prep_many_tiles},

      // Sequences.
      {{.name = "sequence progress into a file",
        .args = {"-S", "frame_1.png", "frame_3.png", "-o", "s.heic"},
        .exit_code = 0,
        .written = {"s.heic"},
        .out_is = "\rencoding sequence image 1/2\rencoding sequence image 2/2\n"},
       prep_frames_1_and_3},
      {{.name = "a name without a number in a folder like v1.2",
        .args = {"-S", "-U", "v1.2/frame.png", "-o", "s.heic"},
        .exit_code = 0,
        .written = {"s.heic"},
        .out_is = "\rencoding sequence image 1/1\n"},
       prep_version_folder},
      {{.name = "a series in a folder like v1.2",
        .args = {"-S", "-U", "v1.2/f_2.png", "-o", "s.heic"},
        .exit_code = 0,
        .written = {"s.heic"},
        .out_is = "\rencoding sequence image 1/3\rencoding sequence image 2/3"
                  "\rencoding sequence image 3/3\n"},
       prep_version_folder},
      {{.name = "series with a gap",
        .args = {"-S", "frame_5.png", "-o", "s.heic"},
        .exit_code = 1,
        .err_has = {"frame_6.png' is missing\n"},
        .not_written = {"s.heic"}},
       prep_frames_with_gap},
      {{.name = "empty series",
        .args = {"-S", "frame_1.png", "-o", "s.heic"},
        .exit_code = 1,
        .not_written = {"s.heic"},
        .err_is = "No sequence images found for 'frame_1.png'\n"}},
      {{.name = "frame number past 32 bits",
        .args = {"-S", "frame_99999999999.png", "-o", "s.heic"},
        .exit_code = 1,
        .not_written = {"s.heic"},
        .err_is = "The frame number in 'frame_99999999999.png' is too large.\n"},
       prep_frame_huge_number},
      {{.name = "frames of two sizes",
        .args = {"-S", "f_1.png", "f_2.png", "-o", "s.heic"},
        .exit_code = 5,
        .not_written = {"s.heic"},
        .err_is = "image 'f_2.png' has size 64x48 which is different from the first image size "
                  "64x36\n"},
       prep_frames_sizes},
      {{.name = "frame wider than 65535",
        .args = {"-S", "wide.png", "-o", "s.heic"},
        .exit_code = 5,
        .err_is = "maximum image size of 65535x65535 exceeded\n"},
       prep_wide},
  };

  // The run options are made afresh for each case, so nothing set for one can reach the next.
  for (const EncCase& c : cases) check_case(kTool, c.c, c.prepare, in_folder({}));
}

TEST_CASE("orvi-enc: encoders run on the processors of its CPU affinity", "[orvi-enc]") {
  // The tool inherits this process's affinity: two processors, whatever
  // the machine has, so that the default is neither a fixed count nor all
  // of the machine.
  cpu_set_t all;
  // The full set is kept for three uses: to count the processors, to pick two of them, and to
  // restore the affinity at the end of the test. A process ID of 0 stands for the caller.
  REQUIRE(sched_getaffinity(0, sizeof(all), &all) == 0);
  // On a single processor the expected count of 2 could not come about, so the test is skipped and
  // does not fail.
  if (CPU_COUNT(&all) < 2) SKIP("this test needs two processors");
  cpu_set_t two;
  CPU_ZERO(&two);
  // Takes the two lowest-numbered processors that are allowed, so a process confined to 4, 5 and 6
  // gets 4 and 5. Choosing 0 and 1 blindly could ask for processors outside the permitted set.
  for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 2; cpu++) {
    // The comma joins both actions under the one condition: taken counts up just for processors
    // really added.
    if (CPU_ISSET(cpu, &all)) CPU_SET(cpu, &two), taken++;
  }
  REQUIRE(sched_setaffinity(0, sizeof(two), &two) == 0);
  // Puts the old affinity back when the test ends, also when a REQUIRE throws. Otherwise later
  // tests in this process, and the tools they start, would stay on two processors.
  struct Restore {
    cpu_set_t set;
    ~Restore() { sched_setaffinity(0, sizeof(set), &set); }
  } restore{all};

  // x265 tells the threads of its pool in its log; both encoders show the
  // count as the default of their "threads" parameter.
  const std::vector<std::string> log = {"--verbose", "--verbose", "--verbose"};
  auto with_log = [&](std::vector<std::string> args) {
    // The options go in front of the arguments because --verbose acts from its position on, as the
    // plug-in folder cases of the table show. args is a copy, so the caller's list is unchanged.
    args.insert(args.begin(), log.begin(), log.end());
    return args;
  };
  // The default must equal the size of the affinity set above, 2. The values given by hand are 3
  // and 1, both different from it, so the log line can only match if the parameter overrides the
  // default. No entry names an exit code, so the default of ToolCase applies.
  const EncCase cases[] = {
      {{.name = "x265 threads default to the affinity",
        .args = {"-e", "x265", "-P"},
        .err_has = {"  threads, default=2, [0;64]\n"}}},
      {{.name = "aom threads default to the affinity",
        .args = {"-A", "-e", "aom", "-P"},
        .err_has = {"  threads, default=2, [0;64]\n"}}},
      {{.name = "x265 encodes on a pool of the affinity",
        .args = with_log({"-e", "x265", "in.png", "-o", "out.heic"}),
        .err_has = {"Thread pool created using 2 threads"},
        .written = {"out.heic"}},
       prep_png},
      {{.name = "x265 threads given with -p",
        .args = with_log({"-e", "x265", "-p", "threads=3", "in.png", "-o", "out.heic"}),
        .err_has = {"Thread pool created using 3 threads"},
        .written = {"out.heic"}},
       prep_png},
      {{.name = "x265 pools given with -p x265:",
        .args = with_log({"-e", "x265", "-p", "x265:pools=1", "in.png", "-o", "out.heic"}),
        .err_has = {"Thread pool created using 1 threads"},
        .written = {"out.heic"}},
       prep_png},
      {{.name = "aom threads given with -p",
        .args = {"-A", "-e", "aom", "-p", "threads=1", "in.png", "-o", "out.avif"},
        .written = {"out.avif"}},
       prep_png},
  };
  for (const EncCase& c : cases) check_case(kTool, c.c, c.prepare, in_folder({}));
}

TEST_CASE("orvi-enc: without an HEVC encoder", "[orvi-enc]") {
  // A fresh folder with nothing in it. Naming it in LIBORVI_PLUGIN_PATH replaces the folder the
  // test run uses, so the tool starts without the codec plug-ins.
  const fs::path empty = case_dir(kTool, "empty plug-in folder");
  // With an encoder present, an empty command line shows the help and ends with 0. Here the same
  // command line must end with 5, so the search for an encoder comes before the help.
  const ToolCase c{.name = "no HEVC encoder",
                   .args = {},
                   .exit_code = 5,
                   .err_is = "No HEVC encoder available.\n"};
  // No inputs are prepared, since the run has to stop before it would open one.
  check_case(kTool, c, nullptr, in_folder({}, {{"LIBORVI_PLUGIN_PATH", empty.string()}}));
}

TEST_CASE("orvi-enc: still images read back", "[orvi-enc]") {
  const fs::path dir = case_dir(kTool, "still images read back");
  // Runs the tool in the shared folder and ends the test unless it succeeds, so the checks after
  // it can rely on the output file. The result is returned for the section that examines standard
  // output.
  auto run = [&](std::vector<std::string> args) {
    ToolResult r = run_tool(kTool, args, in_folder(dir));
    INFO("stderr: " << r.err);
    REQUIRE(r.exit_code == 0);
    return r;
  };

  // Catch2 runs the test body from the top for each section, so these inputs are written anew
  // every time and a section does not see another's output. The second picture has a different
  // size, by which it can be recognised in a file with two images.
  png(dir / "in.png", 64, 48);
  png(dir / "second.png", 40, 30, 3, 1);
  png(dir / "alpha.png", 64, 48, 4);

  SECTION("format by the output name") {
    // The suffix is compared without regard to case, and a name given with -o does choose the
    // format, in contrast to the positional name below.
    run({"in.png", "-o", "out.AVIF"});
    CHECK(main_brand(dir / "out.AVIF") == "avif");
    const fs::path positional = scratch_dir("still images") / "positional.avif";
    // The output lies in the scratch folder because an HEVC file under an .avif name is the
    // expected result here.
    run({"in.png", positional.string()});
    CHECK(main_brand(positional) == "heic");  // the format was chosen before
    run({"in.png"});
    CHECK(main_brand(dir / "in.heic") == "heic");
  }

  SECTION("two inputs, a description of the first") {
    // The description is meant for the primary image, which is made from the first input; the
    // second must come out without one.
    run({"in.png", "second.png", "--pitm-description", "the first", "-o", "two.heic"});
    ContextPtr ctx = open_file(dir / "two.heic");
    std::vector<HandlePtr> images = top_level_images(ctx.get());
    REQUIRE(images.size() == 2);
    HandlePtr primary = primary_of(ctx.get());
    CHECK(orvi_image_handle_get_width(primary.get()) == 64);
    CHECK(orvi_image_handle_get_height(primary.get()) == 48);
    const orvi_item_id id = orvi_image_handle_get_item_id(primary.get());
    // Room for four although one is expected: with space for a single ID, a second property might
    // go unnoticed.
    orvi_property_id props[4];
    REQUIRE(orvi_item_get_properties_of_type(ctx.get(), id, kUdes, props, 4) == 1);
    orvi_property_user_description* udes = nullptr;
    REQUIRE(orvi_item_get_property_user_description(ctx.get(), id, props[0], &udes).code ==
            orvi_error_Ok);
    CHECK(std::string(udes->description) == "the first");
    // The library handed the property over to the caller, so it is released after its text has
    // been compared.
    orvi_property_user_description_release(udes);
    for (const HandlePtr& h : images) {
      // The primary image is skipped by its ID. Since exactly two images were required above, the
      // checks below run for the 40-pixel-wide one.
      if (orvi_image_handle_get_item_id(h.get()) == id) continue;
      CHECK(orvi_image_handle_get_width(h.get()) == 40);
      CHECK(orvi_item_get_properties_of_type(ctx.get(), orvi_image_handle_get_item_id(h.get()),
                                             kUdes, props, 4) == 0);
    }
  }

  SECTION("thumbnails and alpha") {
    struct Row {
      std::vector<std::string> options;
      bool image_alpha, thumb_alpha;
    };
    // Each row gives the extra options, then whether the image and whether its thumbnail should
    // have alpha. --no-alpha removes it from both, --no-thumb-alpha from the thumbnail alone.
    const std::vector<Row> rows = {
        {{}, true, true}, {{"--no-alpha"}, false, false}, {{"--no-thumb-alpha"}, true, false}};
    for (const Row& row : rows) {
      std::vector<std::string> args = {"-t", "32", "alpha.png", "-o", "thumb.heic"};
      // The options come after the file names here, so the tool must accept them in that place
      // too.
      args.insert(args.end(), row.options.begin(), row.options.end());
      run(args);
      ContextPtr ctx = open_file(dir / "thumb.heic");
      HandlePtr primary = primary_of(ctx.get());
      CHECK(orvi_image_handle_has_alpha_channel(primary.get()) == int(row.image_alpha));
      // This has to hold before the ID is fetched: the list below has room for one entry, and tid
      // would stay 0 if there were no thumbnail.
      REQUIRE(orvi_image_handle_get_number_of_thumbnails(primary.get()) == 1);
      orvi_item_id tid = 0;
      orvi_image_handle_get_list_of_thumbnail_IDs(primary.get(), &tid, 1);
      orvi_image_handle* t = nullptr;
      REQUIRE(orvi_image_handle_get_thumbnail(primary.get(), tid, &t).code == orvi_error_Ok);
      HandlePtr thumb(t);
      // The size given with -t bounds the longer side: 64x48 is halved to 32x24, which keeps the
      // shape.
      CHECK(orvi_image_handle_get_width(thumb.get()) == 32);
      CHECK(orvi_image_handle_get_height(thumb.get()) == 24);
      CHECK(orvi_image_handle_has_alpha_channel(thumb.get()) == int(row.thumb_alpha));
    }
    // Zero and negative sizes are no error; the tool encodes the image and leaves the thumbnail
    // out.
    for (const char* t : {"0", "-3"}) {
      run({"-t", t, "in.png", "-o", "nothumb.heic"});
      ContextPtr ctx = open_file(dir / "nothumb.heic");
      CHECK(orvi_image_handle_get_number_of_thumbnails(primary_of(ctx.get()).get()) == 0);
    }
  }

  SECTION("EXIF and XMP, the XMP compressed on request") {
    // The packet must come back byte for byte, and the same text is searched for in the file
    // itself, so it is kept in one string and written in plain ASCII.
    const std::string xmp =
        "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF "
        "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'><rdf:Description "
        "rdf:about='' xmlns:dc='http://purl.org/dc/elements/1.1/'><dc:title>orvi-enc metadata "
        "test, orvi-enc metadata test</dc:title></rdf:Description></rdf:RDF></x:xmpmeta>";
    orvi_test_inputs::write_png(dir / "meta.png", make_picture(32, 32, 3),
                                {xmp, orvi_test_inputs::exif_with_orientation(1)});
    // Both passes write meta.heic, the second over the first. Reading the metadata back must give
    // the same text either way; what differs is how it is stored.
    for (bool compress : {false, true}) {
      std::vector<std::string> args = {"meta.png", "-o", "meta.heic"};
      if (compress) args.push_back("--enable-metadata-compression");
      run(args);
      ContextPtr ctx = open_file(dir / "meta.heic");
      HandlePtr primary = primary_of(ctx.get());
      CHECK(orvi_image_handle_get_number_of_metadata_blocks(primary.get(), "Exif") == 1);
      orvi_item_id mime = 0;
      // Exactly one block of this kind is required, so mime holds a valid ID when it is used
      // below.
      REQUIRE(orvi_image_handle_get_list_of_metadata_block_IDs(primary.get(), "mime", &mime, 1) ==
              1);
      // The string is made as long as the library says the block is, and then filled in place. As
      // the result must equal the packet in both passes, the size has to be that of the
      // uncompressed text even when the file stores it compressed.
      std::string stored(orvi_image_handle_get_metadata_size(primary.get(), mime), '\0');
      REQUIRE(orvi_image_handle_get_metadata(primary.get(), mime, stored.data()).code ==
              orvi_error_Ok);
      CHECK(stored == xmp);
      // Compressed, the packet's text is not in the file as it is.
      CHECK(contains(orvi_test_inputs::read_bytes(dir / "meta.heic"), xmp) == !compress);
    }
  }

  SECTION("benchmark line") {
    ToolResult r = run({"-U", "--benchmark", "in.png", "-o", "bench.heic"});
    const std::string size = std::to_string(fs::file_size(dir / "bench.heic"));
    // A search from the end limited to position 0 tests whether the output starts with this text.
    // Uncompressed coding gives the samples back unchanged, and for a picture without difference
    // the tool prints 100.00, where the formula itself would divide by zero.
    CHECK(r.out.rfind("PSNR: 100.00 time: ", 0) == 0);
    // The size printed must be that of the finished file on disk, and the line has to end right
    // after it.
    CHECK(r.out.find(" size: " + size + "\n") != std::string::npos);
  }
}

TEST_CASE("orvi-enc: samples of lossless output", "[orvi-enc]") {
  const fs::path dir = case_dir(kTool, "lossless samples");
  const Picture rgb = make_picture(64, 48, 3, 4);
  const Picture rgba = make_picture(48, 32, 4, 5);
  orvi_test_inputs::write_png(dir / "rgb.png", rgb);
  orvi_test_inputs::write_png(dir / "rgba.png", rgba);

  // The picture is held by pointer to one of the two constants above, which outlive the table, so
  // the samples are not copied into each row.
  struct Row {
    std::vector<std::string> args;
    const char* output;
    const Picture* picture;
  };
  // Uncompressed output is exact with or without -L, so both are tried; HEVC output needs -L. The
  // RGBA row checks that alpha comes through exactly as well.
  const std::vector<Row> rows = {
      {{"-U", "rgb.png", "-o", "u.heic"}, "u.heic", &rgb},
      {{"-U", "-L", "rgb.png", "-o", "ul.heic"}, "ul.heic", &rgb},
      {{"-U", "--unci-compression-method", "none", "rgba.png", "-o", "ua.heic"}, "ua.heic", &rgba},
      {{"-L", "rgb.png", "-o", "hevc.heic"}, "hevc.heic", &rgb},
  };
  for (const Row& row : rows) {
    INFO("output " << row.output);
    ToolResult r = run_tool(kTool, row.args, in_folder(dir));
    INFO("stderr: " << r.err);
    REQUIRE(r.exit_code == 0);
    ContextPtr ctx = open_file(dir / row.output);
    HandlePtr primary = primary_of(ctx.get());
    // Alpha is requested for the four-channel picture. Without it the fourth channel would
    // silently drop out of the comparison below.
    ImagePtr img = decode_rgb(primary.get(), row.picture->channels == 4);
    CHECK(orvi_image_get_primary_width(img.get()) == int(row.picture->width));
    CHECK(differing_samples(img.get(), *row.picture) == 0);
  }
}

TEST_CASE("orvi-enc: colour profiles per input", "[orvi-enc]") {
  const fs::path dir = case_dir(kTool, "colour profiles");
  png(dir / "rgb.png", 64, 48);
  orvi_test_inputs::write_jpeg(dir / "ycbcr.jpg", make_picture(64, 48, 3, 1));

  // Copies the values and frees the library's structure at once, so the result stays valid after
  // the handle it came from has been released.
  auto nclx_of = [](const orvi_image_handle* h) {
    orvi_color_profile_nclx* nclx = nullptr;
    REQUIRE(orvi_image_handle_get_nclx_color_profile(h, &nclx).code == orvi_error_Ok);
    orvi_color_profile_nclx copy = *nclx;
    orvi_nclx_color_profile_free(nclx);
    return copy;
  };
  // Asks which chroma format the image would be decoded to without a conversion, which shows how
  // the tool stored it.
  auto chroma_of = [](const orvi_image_handle* h) {
    orvi_colorspace cs;
    orvi_chroma chroma;
    REQUIRE(orvi_image_handle_get_preferred_decoding_colorspace(h, &cs, &chroma).code ==
            orvi_error_Ok);
    return chroma;
  };
  auto run = [&](std::vector<std::string> args) {
    ToolResult r = run_tool(kTool, args, in_folder(dir));
    INFO("stderr: " << r.err);
    REQUIRE(r.exit_code == 0);
  };

  SECTION("lossy: the nclx options") {
    // The value is cut to 16 bits: 0x10001 becomes 1 and is accepted. The table has the
    // counterpart, 0x10003 for the primaries, which becomes 3 and is refused.
    run({"--matrix_coefficients", "0x10001", "rgb.png", "-o", "lossy.heic"});
    ContextPtr ctx = open_file(dir / "lossy.heic");
    orvi_color_profile_nclx n = nclx_of(primary_of(ctx.get()).get());
    CHECK(n.matrix_coefficients == 1);
    // This field and the two after it were not set on the command line, so these are the tool's
    // defaults.
    CHECK(n.color_primaries == 1);
    CHECK(n.transfer_characteristics == 13);
    CHECK(n.full_range_flag == 1);
  }

  SECTION("lossless: an RGB and a YCbCr input each get their own") {
    // The matrix option asks for 1, but lossless mode passes over it, and the two inputs must not
    // share one setting: the RGB picture has to get 0 and full chroma, the JPEG a value other than
    // 0.
    run({"-L", "--matrix_coefficients", "1", "rgb.png", "ycbcr.jpg", "-o", "mixed.heic"});
    ContextPtr ctx = open_file(dir / "mixed.heic");
    HandlePtr primary = primary_of(ctx.get());
    orvi_color_profile_nclx first = nclx_of(primary.get());
    CHECK(first.matrix_coefficients == 0);
    CHECK(first.full_range_flag == 1);
    CHECK(chroma_of(primary.get()) == orvi_chroma_444);

    std::vector<HandlePtr> images = top_level_images(ctx.get());
    REQUIRE(images.size() == 2);
    // Picks the image that is not the primary, without assuming an order in the list. The pointer
    // borrows from images, which must stay alive while it is used.
    const orvi_image_handle* second = orvi_image_handle_get_item_id(images[0].get()) ==
                                              orvi_image_handle_get_item_id(primary.get())
                                          ? images[1].get()
                                          : images[0].get();
    CHECK(nclx_of(second).matrix_coefficients != 0);
    // The JPEG's chroma stays subsampled as it was; converting it to RGB and storing it like the
    // first image would show up as 4:4:4.
    CHECK(chroma_of(second) == orvi_chroma_420);
  }
}

TEST_CASE("orvi-enc: tiled images read back", "[orvi-enc]") {
  struct Row {
    const char* name;
    std::vector<std::string> args;
    void (*prepare)(const fs::path&);
    orvi_image_tiling expect;  // columns, rows, tile and image sizes
    uint32_t width, height;
  };
  // Starts from a zeroed structure and sets the four fields that the loop compares; the remaining
  // ones are not looked at.
  auto tiling = [](uint32_t cols, uint32_t rows, uint32_t tw, uint32_t th) {
    orvi_image_tiling t{};
    t.num_columns = cols;
    t.num_rows = rows;
    t.tile_width = tw;
    t.tile_height = th;
    return t;
  };
  // Column and row counts are rounded up: 1000 / 256 needs 4 columns and 600 / 256 needs 3 rows,
  // while 200 divides both sides evenly into 5 by 3. One row names t-1-1.png, a tile from the
  // middle of the set, and must still find all six. The HEVC row has no -U, so its samples are not
  // compared.
  const std::vector<Row> rows = {
      {"tiles 2x3",
       {"-T", "t-0-0.png", "-U", "-o", "t.heic"},
       prep_tiles_2x3,
       tiling(3, 2, 32, 24),
       96,
       48},
      {"tiles 2x3, x first",
       {"-T", "--tiled-input-x-y", "t-0-0.png", "-U", "-o", "t.heic"},
       prep_tiles_2x3,
       tiling(2, 3, 32, 24),
       64,
       72},
      {"tiles as unci",
       {"-T", "--tiling-method", "unci", "t-1-1.png", "-U", "-o", "t.heic"},
       prep_tiles_2x3,
       tiling(3, 2, 32, 24),
       96,
       48},
      {"cut 256 of 1000x600",
       {"--cut-tiles", "256", "in.png", "-U", "-o", "t.heic"},
       prep_1000x600,
       tiling(4, 3, 256, 256),
       1000,
       600},
      {"cut 200 of 1000x600 as deflated unci",
       {"--cut-tiles", "200", "--tiling-method", "unci", "--unci-compression-method", "deflate",
        "in.png", "-U", "-o", "t.heic"},
       prep_1000x600,
       tiling(5, 3, 200, 200),
       1000,
       600},
      {"cut tiles with a thumbnail of the whole image",
       {"--cut-tiles", "256", "-t", "100", "in.png", "-U", "-o", "t.heic"},
       prep_1000x600,
       tiling(4, 3, 256, 256),
       1000,
       600},
      {"cut HEVC tiles",
       {"--cut-tiles", "256", "in.png", "-o", "t.heic"},
       prep_1000x600,
       tiling(4, 3, 256, 256),
       1000,
       600},
  };

  for (const Row& row : rows) {
    INFO("case " << row.name);
    const fs::path dir = case_dir(kTool, std::string("tiled ") + row.name);
    row.prepare(dir);
    ToolResult r = run_tool(kTool, row.args, in_folder(dir));
    INFO("stderr: " << r.err);
    REQUIRE(r.exit_code == 0);

    ContextPtr ctx = open_file(dir / "t.heic");
    HandlePtr primary = primary_of(ctx.get());
    // The size of the picture, not of the tiles laid side by side: four columns of 256 would be
    // 1024 wide, and the file must say 1000.
    CHECK(orvi_image_handle_get_width(primary.get()) == int(row.width));
    CHECK(orvi_image_handle_get_height(primary.get()) == int(row.height));
    orvi_image_tiling t{};
    REQUIRE(orvi_image_handle_get_image_tiling(primary.get(), 1, &t).code == orvi_error_Ok);
    CHECK(t.num_columns == row.expect.num_columns);
    CHECK(t.num_rows == row.expect.num_rows);
    CHECK(t.tile_width == row.expect.tile_width);
    CHECK(t.tile_height == row.expect.tile_height);

    // The row that asks for a thumbnail is recognised by its -t option, so a new row with -t is
    // checked here too and has to expect a size of 100x60.
    if (std::find(row.args.begin(), row.args.end(), "-t") != row.args.end()) {
      REQUIRE(orvi_image_handle_get_number_of_thumbnails(primary.get()) == 1);
      orvi_item_id tid = 0;
      orvi_image_handle_get_list_of_thumbnail_IDs(primary.get(), &tid, 1);
      orvi_image_handle* th = nullptr;
      REQUIRE(orvi_image_handle_get_thumbnail(primary.get(), tid, &th).code == orvi_error_Ok);
      HandlePtr thumb(th);
      CHECK(orvi_image_handle_get_width(thumb.get()) == 100);
      // Of the whole picture (5:3), not of one square tile.
      CHECK(orvi_image_handle_get_height(thumb.get()) == 60);
    }

    // Uncompressed tiles give the inputs back exactly, each in its place.
    if (std::find(row.args.begin(), row.args.end(), "-U") == row.args.end()) continue;
    ImagePtr img = decode_rgb(primary.get());
    // The function pointer tells which input the row used. Anything other than prep_1000x600 is
    // taken to be the 2 x 3 set of tile files, so a row with another input needs a branch of its
    // own.
    if (row.prepare == prep_1000x600) {
      CHECK(differing_samples(img.get(), make_picture(1000, 600, 3)) == 0);
    } else {
      const bool x_first =
          std::find(row.args.begin(), row.args.end(), "--tiled-input-x-y") != row.args.end();
      for (uint32_t a = 0; a < 2; a++) {
        for (uint32_t b = 0; b < 3; b++) {
          // a and b are the numbers in the file name. For t-1-2.png the tile normally lies in
          // column 2, row 1, with its corner at 64, 24; with x first it is column 1, row 2, with
          // the corner at 32, 48.
          const uint32_t tx = x_first ? a : b, ty = x_first ? b : a;
          INFO("tile file " << plain_tile(a, b));
          // The seed a * 3 + b is the one the tiles function used for this file whichever way the
          // axes are read, so a tile in the wrong place gives differing samples.
          CHECK(differing_samples(img.get(), make_picture(32, 24, 3, int(a * 3 + b)), tx * 32,
                                  ty * 24) == 0);
        }
      }
    }
  }
}

TEST_CASE("orvi-enc: sequences read back", "[orvi-enc]") {
  struct Row {
    const char* name;
    std::vector<std::string> args;
    void (*prepare)(const fs::path&);
    std::vector<int> seeds;  // the frames' pictures, in track order
    uint32_t timescale, duration;
  };
  // The rates become whole numbers of ticks: at 90000 ticks a second, 25 fps is 90000 / 25 = 3600
  // per frame and 30 fps is 3000, while 29.97 becomes 1001 ticks of 30000. A later --timebase
  // replaces the tick rate alone and leaves the duration at 3600. Without such options a frame
  // lasts one tick of 30.
  const std::vector<Row> rows = {
      {"series around the named frame",
       {"-S", "-U", "frame_007.png"},
       prep_frames_5_to_12,
       {5, 6, 7, 8, 9, 10, 11, 12},
       30,
       1},
      {"two names, no scan",
       {"-S", "-U", "frame_1.png", "frame_3.png"},
       prep_frames_1_and_3,
       {1, 3},
       30,
       1},
      {"a name without a number", {"-S", "-U", "image.png"}, prep_single_image, {0}, 30, 1},
      {"fps 25",
       {"-S", "-U", "--fps", "25", "frame_1.png", "frame_3.png"},
       prep_frames_1_and_3,
       {1, 3},
       90000,
       3600},
      {"fps 29.97",
       {"-S", "-U", "--fps", "29.97", "frame_1.png", "frame_3.png"},
       prep_frames_1_and_3,
       {1, 3},
       30000,
       1001},
      {"fps 30",
       {"-S", "-U", "--fps", "30", "frame_1.png", "frame_3.png"},
       prep_frames_1_and_3,
       {1, 3},
       90000,
       3000},
      {"fps then timebase",
       {"-S", "-U", "--fps", "25", "--timebase", "1000", "frame_1.png", "frame_3.png"},
       prep_frames_1_and_3,
       {1, 3},
       1000,
       3600},
      {"HEVC frames",
       {"-S", "--duration", "2", "frame_008.png"},
       prep_frames_5_to_12,
       {5, 6, 7, 8, 9, 10, 11, 12},
       30,
       2},
  };

  for (const Row& row : rows) {
    INFO("case " << row.name);
    const fs::path dir = case_dir(kTool, std::string("sequence ") + row.name);
    row.prepare(dir);
    std::vector<std::string> args = row.args;
    // The output name is the same for every row, so it is added here; the rows themselves end with
    // their inputs.
    args.insert(args.end(), {"-o", "s.heic"});
    ToolResult r = run_tool(kTool, args, in_folder(dir));
    INFO("stderr: " << r.err);
    REQUIRE(r.exit_code == 0);

    ContextPtr ctx = open_file(dir / "s.heic");
    REQUIRE(orvi_context_number_of_sequence_tracks(ctx.get()) == 1);
    CHECK(orvi_context_get_sequence_timescale(ctx.get()) == row.timescale);
    // Declared after the context and therefore destroyed before it, so the track is released while
    // its context still exists.
    TrackPtr track(orvi_context_get_track(ctx.get(), 0));
    REQUIRE(track);
    CHECK(orvi_track_get_track_handler_type(track.get()) == orvi_track_type_video);
    CHECK(orvi_track_get_timescale(track.get()) == row.timescale);
    CHECK(orvi_track_get_number_of_samples(track.get()) == row.seeds.size());
    // Compared with a list of as many equal durations as there are frames, so a wrong count fails
    // as well as a single deviating frame, such as the last one.
    CHECK(sample_durations(track.get()) == std::vector<uint32_t>(row.seeds.size(), row.duration));

    if (std::find(row.args.begin(), row.args.end(), "-U") == row.args.end()) continue;
    // A fresh reading: the track above has been read to its end.
    ContextPtr again = open_file(dir / "s.heic");
    TrackPtr frames(orvi_context_get_track(again.get(), 0));
    // Each call decodes the next frame, so the order of the seeds is the order in the track. A
    // frame from the wrong file gives differing samples.
    for (int seed : row.seeds) {
      INFO("frame of seed " << seed);
      orvi_image* img = nullptr;
      REQUIRE(orvi_track_decode_next_image(frames.get(), &img, orvi_colorspace_RGB,
                                           orvi_chroma_interleaved_RGB, nullptr)
                  .code == orvi_error_Ok);
      // Takes ownership before the comparison, which may end the test by a failed REQUIRE inside
      // differing_samples.
      ImagePtr frame(img);
      CHECK(differing_samples(frame.get(), make_picture(16, 16, 3, seed)) == 0);
    }
  }
}

TEST_CASE("orvi-enc: progress lines through a pipe", "[orvi-enc]") {
  struct Row {
    const char* name;
    std::vector<std::string> args;
    void (*prepare)(const fs::path&);
    const char* out;  // the whole standard output
  };
  // The text is compared whole, carriage returns included. Tile lines end with one and frame lines
  // begin with one, and a newline closes the progress after the last. In the failing series that
  // newline must be missing, while both progress steps, also the one of the frame that was
  // refused, still have to arrive.
  const std::vector<Row> rows = {
      {"tiles",
       {"-U", "-T", "t-0-0.png", "-o", "t.heic"},
       prep_tiles_2x3,
       "encoding tiled image, tile size: 32x24 image size: 96x48\n"
       "encoding tile 1 1 (of 2x3)  \rencoding tile 1 2 (of 2x3)  \r"
       "encoding tile 1 3 (of 2x3)  \rencoding tile 2 1 (of 2x3)  \r"
       "encoding tile 2 2 (of 2x3)  \rencoding tile 2 3 (of 2x3)  \r\n"},
      {"frames",
       {"-U", "-S", "frame_1.png", "frame_3.png", "-o", "s.heic"},
       prep_frames_1_and_3,
       "\rencoding sequence image 1/2\rencoding sequence image 2/2\n"},
      {"a series that fails at its second frame",
       {"-U", "-S", "f_1.png", "-o", "s.heic"},
       prep_frames_sizes,
       "\rencoding sequence image 1/2\rencoding sequence image 2/2"},
  };
  for (const Row& row : rows) {
    INFO("case " << row.name);
    const fs::path dir = case_dir(kTool, std::string("pipe ") + row.name);
    row.prepare(dir);
    RunOptions options = in_folder(dir);
    // The table runs the same kind of progress into a file; here standard output is a pipe, and
    // the text must not depend on that.
    options.stdout_pipe = true;
    ToolResult r = run_tool(kTool, row.args, options);
    INFO("stderr: " << r.err);
    // The exit code is not checked, because the last row is a run that fails.
    CHECK(r.out == row.out);
  }
}

namespace {

// A picture of pseudo-random samples, which no coding compresses much.
void prep_noise(const fs::path& d) {
  // Only the size and the layout of this picture are used, 256 * 256 * 3 = 196608 samples; the
  // loop replaces the values.
  Picture p = make_picture(256, 256, 3);
  uint32_t state = 7;
  for (uint8_t& s : p.samples) {
    // The multiplication wraps at 32 bits by the rules of unsigned arithmetic, and the fixed start
    // makes the samples the same on every run. From 7 the first state is 3429651764.
    state = state * 1103515245u + 12345u;
    // The top byte is taken since the low bits of such a generator repeat after a short period.
    // The first state gives 204.
    s = static_cast<uint8_t>(state >> 24);
  }
  orvi_test_inputs::write_png(d / "noise.png", p);
  // Two equal frames, f_1.png and f_2.png, so that the sequence case finds a series.
  for (int i = 1; i <= 2; i++) orvi_test_inputs::write_png(d / frame_name("f_%d.png", i), p);
}

// The same, and a file of the output's name that is there before the run.
void prep_noise_and_old_file(const fs::path& d) {
  prep_noise(d);
  // 100 bytes of old content. The name must be the output name of the case that uses this
  // function, or nothing would be there to overwrite.
  orvi_test_inputs::write_bytes(d / "old.heic", std::vector<uint8_t>(100, 7));
}

}  // namespace

// A full disk, made by a file-size limit: the output file that passes it is
// removed, also when a file of its name was there before.
TEST_CASE("orvi-enc: a full disk leaves no truncated file", "[orvi-enc]") {
  const std::vector<ToolCase> cases = {
      {.name = "still image",
       .args = {"-U", "noise.png", "-o", "n.heic"},
       .exit_code = 5,
       .err_has = {"Could not write output file 'n.heic'\n"},
       .not_written = {"n.heic"}},
      {.name = "over a file that was there",
       .args = {"-U", "noise.png", "-o", "old.heic"},
       .exit_code = 5,
       .err_has = {"Could not write output file 'old.heic'\n"},
       .not_written = {"old.heic"}},
      {.name = "sequence",
       .args = {"-U", "-S", "f_1.png", "-o", "s.heic"},
       .exit_code = 5,
       .err_has = {"Could not write output file 's.heic'\n"},
       .not_written = {"s.heic"}},
  };
  for (const ToolCase& c : cases) {
    RunOptions options = in_folder({});
    // The uncompressed samples alone take 196608 bytes, six times this limit, so writing has to
    // fail partway through and not at the opening of the file.
    options.file_size_limit = 32768;
    // The preparation is chosen by the last argument, so the output name has to stay at the end of
    // each command line.
    check_case(kTool, c, c.args.back() == "old.heic" ? prep_noise_and_old_file : prep_noise,
               options);
  }
  // Without the limit the same file is written.
  const fs::path dir = case_dir(kTool, "full disk, no limit");
  prep_noise(dir);
  const ToolResult r = run_tool(kTool, {"-U", "noise.png", "-o", "n.heic"}, in_folder(dir));
  CHECK(r.exit_code == 0);
  // Shows that the output really is larger than the limit used above, without which the failures
  // there would prove nothing.
  CHECK(fs::file_size(dir / "n.heic") > 32768);
}

// A file past the readers' default item limit is written whole: it is read
// with the limits disabled, and refused, as the warning said, without.
TEST_CASE("orvi-enc: a grid past the readers' item limit", "[orvi-enc]") {
  const fs::path dir = case_dir(kTool, "past the item limit");
  // Of the three pictures made here, t1000.png is the one used: 1000 tiles and the grid, one item
  // above the limit.
  prep_many_tiles(dir);
  const ToolResult r =
      run_tool(kTool, {"-U", "--cut-tiles", "2", "t1000.png", "-o", "t.heic"}, in_folder(dir));
  REQUIRE(r.exit_code == 0);
  // Equality, not a search: the warning has to be the only thing on standard error, and the exit
  // code is still 0.
  CHECK(r.err == kItemsWarning1001);

  // The context is made directly because open_file insists on success, while the first reading
  // here is expected to fail.
  std::unique_ptr<orvi_context, void (*)(orvi_context*)> ctx(orvi_context_alloc(),
                                                             orvi_context_free);
  const orvi_error refused =
      orvi_context_read_from_file(ctx.get(), (dir / "t.heic").c_str(), nullptr);
  CHECK(refused.code != orvi_error_Ok);
  // The refusal must come from the item limit; some other reading error would pass the check above
  // but not this one.
  CHECK(std::string(refused.message).find("security limit of 1000") != std::string::npos);

  // The same context is used for a second reading with its limits switched off, so the limits have
  // to be set before the call that reads.
  orvi_context_set_security_limits(ctx.get(), orvi_get_disabled_security_limits());
  REQUIRE(orvi_context_read_from_file(ctx.get(), (dir / "t.heic").c_str(), nullptr).code ==
          orvi_error_Ok);
  orvi_image_handle* handle = nullptr;
  REQUIRE(orvi_context_get_primary_image_handle(ctx.get(), &handle).code == orvi_error_Ok);
  orvi_image_tiling tiling{};
  CHECK(orvi_image_handle_get_image_tiling(handle, 1, &tiling).code == orvi_error_Ok);
  // 80 / 2 = 40 columns and 50 / 2 = 25 rows make up the 1000 tiles, so the grid has been written
  // in full.
  CHECK(tiling.num_columns == 40);
  CHECK(tiling.num_rows == 25);
  orvi_image* image = nullptr;
  // A CHECK and not a REQUIRE, so that a failed decoding still reaches the release of the handle
  // below. The image then stays null, which the next line tests for.
  CHECK(orvi_decode_image(handle, &image, orvi_colorspace_RGB, orvi_chroma_interleaved_RGB, nullptr)
            .code == orvi_error_Ok);
  if (image) {
    // The picture is built again from the size and seed that prep_many_tiles used, and it must
    // match in every sample across all the tiles.
    CHECK(differing_samples(image, make_picture(80, 50, 3)) == 0);
    orvi_image_release(image);
  }
  orvi_image_handle_release(handle);
}
