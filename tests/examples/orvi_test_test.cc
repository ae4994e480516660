// orvi-test run as a process: the planes it writes, compared byte by byte
// with the samples the test generator stored, the metadata it writes, and
// its options, messages and exit codes from one table.
#include <catch2/catch_test_macros.hpp>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "liborvi/orvi.h"
#include "support/heif_builder.h"
#include "support/unci_builder.h"
#include "support/undecodable_files.h"
#include "tool_runner.h"
#include "undecodable_inputs.h"

// The tables name only the fields that a case checks.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace fs = std::filesystem;
using heif_builder::Bytes;
using orvi_tool_test::check_case;
using orvi_tool_test::run_tool;
using orvi_tool_test::ToolCase;

namespace {

// The values are the component type codes of an uncompressed HEIF image, in the numbering that the
// cmpd box uses. An unscoped enum turns into uint16_t by itself, so lists such as {kY, kCb, kCr}
// need no casts.
enum Type : uint16_t { kY = 1, kCb = 2, kCr = 3, kR = 4, kG = 5, kB = 6 };
// Passed as the last argument of unci_builder::header. The pictures that leave it out store one
// component after the other.
constexpr uint8_t kPixelInterleave = 1;

void write_file(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  // The length is given, so zero bytes within the data are written like others; the binary mode
  // keeps bytes of value 10 from being translated.
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// A stored picture: the bytes of the file's item and the bytes the tool must
// write for it.
struct Picture {
  // The complete HEIF file, ready to be written to disk, with the picture as its item.
  Bytes file;
  // What standard output must hold after decoding: the planes one after the other, without padding
  // between rows.
  Bytes planes;
};

// 6 x 4 YCbCr 4:2:0, 8 bits: a Y plane of 6 x 4, Cb and Cr of 3 x 2.
Picture ycbcr420() {
  unci_builder::Header h = unci_builder::header(6, 4, {kY, kCb, kCr});
  // Sampling 2 means 4:2:0, so 24 Y samples are followed by 6 Cb and 6 Cr samples, 36 bytes in
  // all.
  h.sampling = 2;
  Bytes data;
  // The three planes use separate ranges: Y runs from 10 to 79, Cb from 100 to 105 and Cr from 200
  // to 205. A swapped or shifted plane therefore cannot compare equal.
  for (int i = 0; i < 24; i++) data.push_back(static_cast<uint8_t>(10 + 3 * i));
  for (int i = 0; i < 6; i++) data.push_back(static_cast<uint8_t>(100 + i));
  for (int i = 0; i < 6; i++) data.push_back(static_cast<uint8_t>(200 + i));
  // The stored order is already the order of the output, so the same bytes serve as item data and
  // as the expected planes.
  return {unci_builder::file(h, data), data};
}

// 5 x 3 RGB, 8 bits, stored in pixel interleave; decoded into R, G and B
// planes, written in that order.
Picture rgb_interleaved() {
  const unci_builder::Header h = unci_builder::header(5, 3, {kR, kG, kB}, 8, kPixelInterleave);
  Bytes data, r, g, b;
  for (int i = 0; i < 15; i++) {
    // Each value goes to the interleaved data and to its own plane in one step, so the expected
    // planes cannot drift from the stored picture. The data reads R0 G0 B0 R1 and so on, while
    // each plane collects its 15 samples.
    for (Bytes* plane : {&r, &g, &b}) {
      // Comparing the pointer tells which component is being made. For i = 2 the three values are
      // 34, 253 and 4; the largest, at i = 14, are 238 for R and 196 for B, and G starts at 255,
      // so the cast to a byte loses nothing.
      const auto v = static_cast<uint8_t>(plane == &r ? i * 17 : plane == &g ? 255 - i : i * i);
      data.push_back(v);
      plane->push_back(v);
    }
  }
  Bytes planes = r;
  planes.insert(planes.end(), g.begin(), g.end());
  planes.insert(planes.end(), b.begin(), b.end());
  return {unci_builder::file(h, data), planes};
}

// 4 x 2 YCbCr 4:2:0, 10 bits in 16-bit big-endian slots; the tool writes
// two bytes a sample, in the machine's order (little-endian here).
Picture ycbcr420_10bit() {
  unci_builder::Header h = unci_builder::header(4, 2, {kY, kCb, kCr}, 10);
  h.sampling = 2;
  // Without the alignment of 2 bytes, the 10-bit samples would not each sit in a slot of their
  // own, and the data built below would not match the header.
  for (auto& c : h.components) c.align = 2;
  std::vector<uint16_t> samples;
  // The Y samples fall from 1023 to 344. They are all above 255, so a decoder that drops the high
  // byte is noticed.
  for (int i = 0; i < 8; i++) samples.push_back(static_cast<uint16_t>(1023 - 97 * i));
  // At 4:2:0 a 4 x 2 picture has 2 x 1 chroma samples: 512 and 3 are Cb, 700 and 1 are Cr. 512 has
  // a low byte of zero, and 3 and 1 a high byte of zero, which shows bytes in the wrong order.
  samples.push_back(512);
  samples.push_back(3);
  samples.push_back(700);
  samples.push_back(1);
  Bytes data, planes;
  // The same sample is stored high byte first and expected low byte first: 1023 is 03 FF in the
  // file and FF 03 in the output.
  for (uint16_t s : samples) {
    data.push_back(static_cast<uint8_t>(s >> 8));
    data.push_back(static_cast<uint8_t>(s & 0xFF));
    planes.push_back(static_cast<uint8_t>(s & 0xFF));
    planes.push_back(static_cast<uint8_t>(s >> 8));
  }
  return {unci_builder::file(h, data), planes};
}

// Twelve bytes are enough, since the tests compare what comes out with what was stored and do not
// parse it as XMP.
const Bytes kXmp = {'<', 'x', ':', 'x', 'm', 'p', 'm', 'e', 't', 'a', '/', '>'};

// Image 1 (the 4:2:0 picture) with a metadata item 2 ('mime', XMP) and an
// empty metadata item 3 describing it.
Bytes with_metadata() {
  // This header must describe the same layout as the one in ycbcr420(), because the item data
  // below is taken from that picture.
  unci_builder::Header h = unci_builder::header(6, 4, {kY, kCb, kCr});
  h.sampling = 2;
  heif_builder::File f;
  // The order matters: the items refer to these properties by position, counted from 1.
  f.properties = {heif_builder::ispe(6, 4), unci_builder::cmpd({kY, kCb, kCr}),
                  unci_builder::uncC(h)};
  heif_builder::Item image;
  image.id = 1;
  image.type = "unci";
  // Pairs of a position in f.properties and a flag: 1 is ispe, 2 is cmpd and 3 is uncC. The flag
  // marks a property as essential, here the two without which the samples cannot be read.
  image.properties = {{1, false}, {2, true}, {3, true}};
  image.data = ycbcr420().planes;
  heif_builder::Item xmp;
  xmp.id = 2;
  xmp.type = "mime";
  xmp.content_type = "application/rdf+xml";
  xmp.data = kXmp;
  heif_builder::Item empty;
  empty.id = 3;
  empty.type = "mime";
  empty.content_type = "text/plain";
  // The item has no bytes, so the entry in iloc is asked for by hand. This makes it a metadata
  // block of length zero, which the case "1:3" reads without an error.
  empty.has_iloc_entry = true;
  f.items = {image, xmp, empty};
  // The 'cdsc' references lead from the metadata items to the image they describe. They are what
  // makes "1:2" and "1:3" valid pairs, whereas "1:9" is refused.
  f.references = {{"cdsc", 2, {1}}, {"cdsc", 3, {1}}};
  return heif_builder::build(f);
}

// Writes the inputs that the tables of this file name, under relative names, so the tool has to
// run with this folder as its working directory. Besides a direct call, it is handed to check_case
// as a callback.
void prepare(const fs::path& dir) {
  write_file(dir / "yuv420.heif", ycbcr420().file);
  write_file(dir / "rgb.heif", rgb_interleaved().file);
  write_file(dir / "yuv420-10bit.heif", ycbcr420_10bit().file);
  write_file(dir / "metadata.heif", with_metadata());
  write_file(dir / "not-heif.bin", Bytes{'j', 'u', 's', 't', ' ', 't', 'e', 'x', 't'});
  // Both cut files come from a picture that decodes in full, so the cut is the sole difference
  // from a good input.
  const Bytes whole = ycbcr420().file;
  write_file(dir / "cut.bin", Bytes(whole.begin(), whole.begin() + whole.size() / 2));
  // The file ends 10 bytes into the item's data.
  write_file(dir / "data-cut.bin", Bytes(whole.begin(), whole.end() - 10));
}

std::string help_text() {
  // The version is asked of the library at run time, so a new release does not break the
  // comparison. The rest has to match the tool's text to the letter, as the tests compare all of
  // standard error with it.
  return std::string(" orvi-test  liborvi version: ") + orvi_get_version() +
         "\n"
         "------------------------------------\n"
         "usage: orvi-test [options] image.heic\n"
         "\n"
         "options:\n"
         "  -d, --decode-img ID  decode image and output raw pixel data of all planes\n"
         "  -m, --metadata ID    output metadata\n"
         "  -h, --help           show help\n"
         "  -v, --version        show version\n";
}

// Built from the range and not from a C string, so zero bytes, such as those of the 10-bit
// picture, do not end the text.
std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }

// Bytes as hex digits, so that a difference shows readably.
std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  // The unsigned type is needed: with a signed char, bytes from 0x80 up would give a negative
  // index into the digits. The byte 0xC8 becomes "c8 ".
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
    out += ' ';
  }
  return out;
}

}  // namespace

TEST_CASE("orvi-test writes the planes of each decoded image as stored") {
  const fs::path dir = orvi_tool_test::case_dir("orvi-test", "planes");
  prepare(dir);
  // The expected output is the whole of standard output. With "-m 1:2 -d 1" it is 36 bytes of
  // planes followed by 12 bytes of XMP, although the metadata was asked for first.
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string expected;
  } cases[] = {
      {"4:2:0, 8 bits: Y rows, then Cb and Cr at half size",
       {"-d", "1", "yuv420.heif"},
       text(ycbcr420().planes)},
      {"RGB: the R, G and B planes", {"-d", "1", "rgb.heif"}, text(rgb_interleaved().planes)},
      {"10 bits: two bytes a sample",
       {"--decode-img", "1", "yuv420-10bit.heif"},
       text(ycbcr420_10bit().planes)},
      {"the same image twice",
       {"-d", "1", "-d", "1", "rgb.heif"},
       text(rgb_interleaved().planes) + text(rgb_interleaved().planes)},
      {"planes, then the metadata, whatever the order of the options",
       {"-m", "1:2", "-d", "1", "metadata.heif"},
       text(ycbcr420().planes) + text(kXmp)},
      {"1:2:3 asks for metadata 2 of image 1",
       {"--metadata", "1:2:3", "metadata.heif"},
       text(kXmp)},
      {"an empty metadata block writes nothing and is no error",
       {"-m", "1:3", "-m", "1:2", "metadata.heif"},
       text(kXmp)},
  };
  for (const auto& c : cases) {
    INFO(c.name);
    // The cases can share one folder, as their results go to standard output and leave no files
    // behind.
    const auto r = run_tool("orvi-test", c.args, {dir, {}, {}});
    INFO("stderr: " << r.err);
    CHECK(r.exit_code == 0);
    CHECK(r.err.empty());
    // Compared as hex, since raw samples would make a failed check unreadable.
    CHECK(hex(r.out) == hex(c.expected));
  }
}

TEST_CASE("orvi-test options, messages and exit codes") {
  // The rows keep pointers into this string, so it has to outlive the table. A call of
  // help_text().c_str() within a row would leave a dangling pointer.
  const std::string help = help_text();
  // Fields have to be named in the order in which ToolCase declares them, which is why .err_has
  // stands before .out_is. An empty .out_is demands that nothing was written, while a field left
  // out is not compared.
  const std::vector<ToolCase> cases = {
      {.name = "no file", .args = {}, .exit_code = 0, .out_is = "", .err_is = help.c_str()},
      {.name = "two files",
       .args = {"yuv420.heif", "rgb.heif"},
       .exit_code = 0,
       .out_is = "",
       .err_is = help.c_str()},
      {.name = "help", .args = {"-h", "rgb.heif"}, .exit_code = 0, .err_is = help.c_str()},
      {.name = "long help", .args = {"--help"}, .exit_code = 0, .err_is = help.c_str()},
      {.name = "version", .args = {"--version"}, .exit_code = 0, .out_has = {orvi_get_version()}},
      {.name = "an id pair without a colon",
       .args = {"-m", "5", "metadata.heif"},
       .exit_code = 1,
       .out_is = "",
       .err_is = "id pair has to be in this format: 'ID:ID'\n"},
      {.name = "an empty id pair",
       .args = {"-d", "1", "--metadata=", "metadata.heif"},
       .exit_code = 1,
       .out_is = "",
       .err_is = "id pair has to be in this format: 'ID:ID'\n"},
      {.name = "an item that does not exist",
       .args = {"-d", "7", "yuv420.heif"},
       .exit_code = 1,
       .err_has = {"Image item does not exist\n"},
       .out_is = ""},
      {.name = "the first failure ends the work",
       .args = {"-d", "7", "-d", "1", "yuv420.heif"},
       .exit_code = 1,
       .out_is = ""},
      {.name = "metadata that the image does not have",
       .args = {"-m", "1:9", "metadata.heif"},
       .exit_code = 1,
       .err_has = {"The image has no metadata block with this ID\n"},
       .out_is = ""},
      {.name = "a file that does not exist",
       .args = {"-d", "1", "missing.heif"},
       .exit_code = 1,
       .out_is = "",
       .err_is = "Cannot open file 'missing.heif'\n"},
      {.name = "a file that is no HEIF file",
       .args = {"-d", "1", "not-heif.bin"},
       .exit_code = 1,
       .out_is = "",
       .err_is = "File does not start with an 'ftyp' box\n"},
      {.name = "a file cut short", .args = {"-d", "1", "cut.bin"}, .exit_code = 1, .out_is = ""},
      {.name = "an image whose data is cut short",
       .args = {"-d", "1", "data-cut.bin"},
       .exit_code = 1,
       .out_is = ""},
      {.name = "an unknown option is passed over, but the run fails",
       .args = {"--frobnicate", "-d", "1", "rgb.heif"},
       .exit_code = 1,
       .err_has = {"frobnicate"}},
  };
  for (const ToolCase& c : cases) check_case("orvi-test", c, prepare);
}

// orvi-test calls neither orvi_init nor orvi_deinit: the codec plug-ins are
// loaded on the first decode. Coded images give the planes that ffmpeg and
// dav1d decode; the images beside items the library does not interpret are
// decoded; an image that cannot be decoded ends the work with its message
// and exit code 1.
TEST_CASE("orvi-test decodes HEVC and AV1 images, and images beside items it does not interpret") {
  const fs::path dir = orvi_tool_test::case_dir("orvi-test", "coded and undecodable");
  undecodable_inputs::write_all(dir);
  // A file that cannot be opened gives an empty string here. The check for an empty expected
  // output in the loop below turns that into a failure.
  auto read = [&](const char* name) {
    std::ifstream in(dir / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  // The planar R, G and B samples of a picture of the generator.
  auto rgb_planes = [](int picture, uint32_t w, uint32_t h) {
    // The component is the outermost loop, so the samples come plane by plane: 8 x 6 pixels give
    // 48 bytes each of R, G and B.
    std::string planes;
    for (int c = 0; c < 3; c++) {
      for (uint32_t y = 0; y < h; y++) {
        for (uint32_t x = 0; x < w; x++) {
          planes += static_cast<char>(undecodable_files::picture(picture, x, y, c));
        }
      }
    }
    return planes;
  };
  // The rows read their reference files while the table is built, so write_all has to run before
  // it. In the last row image 1 is asked for before and after the failing image 2, yet expected
  // once: the work stops at the failure and keeps what was already written.
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string expected_out;
    std::string expected_err;
  } cases[] = {
      {"HEVC", {"-d", "1", "hevc.bin"}, read("hevc.yuv"), ""},
      {"AV1", {"-d", "1", "av1.bin"}, read("av1.yuv"), ""},
      {"the primary image and the identity image beside tmap and sato items",
       {"-d", "1", "-d", "4", "derived-by-others.bin"},
       rgb_planes(0, 8, 6) + rgb_planes(2, 8, 6),
       ""},
      {"an essential property of unknown type",
       {"-d", "1", "-d", "2", "-d", "1", "essential.bin"},
       rgb_planes(0, 8, 6),
       "Item 2 has an unsupported essential property 'zzzz'\n"},
  };
  for (const auto& c : cases) {
    INFO(c.name);
    // Guards against a reference file that is missing or empty, with which a tool that writes
    // nothing would pass.
    REQUIRE_FALSE(c.expected_out.empty());
    const auto r = run_tool("orvi-test", c.args, {.cwd = dir});
    // The work it could not do fails the tool.
    CHECK(r.exit_code == (c.expected_err.empty() ? 0 : 1));
    // An exact comparison, so warnings on a successful run fail the case too.
    CHECK(r.err == c.expected_err);
    CHECK(hex(r.out) == hex(c.expected_out));
  }
}

TEST_CASE("orvi-test output that cannot be written") {
  // Standard output is /dev/full: every write fails.
  const struct {
    // Each row pairs a case with the options of its run, because the redirection of standard
    // output belongs to the run and not to the expectations. The last row asks for the empty
    // metadata block: nothing has to be written, so even a full device is no error.
    ToolCase c;
    orvi_tool_test::RunOptions options;
  } cases[] = {
      {{.name = "planes into a full device",
        .args = {"-d", "1", "rgb.heif"},
        .exit_code = 1,
        .err_is = "Could not write to standard output: No space left on device\n"},
       {.stdout_file = "/dev/full"}},
      {{.name = "planes of two images into a full device",
        .args = {"-d", "1", "-d", "1", "yuv420.heif"},
        .exit_code = 1,
        .err_is = "Could not write to standard output: No space left on device\n"},
       {.stdout_file = "/dev/full"}},
      {{.name = "metadata into a full device",
        .args = {"-m", "1:2", "metadata.heif"},
        .exit_code = 1,
        .err_has = {"Could not write to standard output"}},
       {.stdout_file = "/dev/full"}},
      {{.name = "nothing to write into a full device",
        .args = {"-m", "1:3", "metadata.heif"},
        .exit_code = 0,
        .err_is = ""},
       {.stdout_file = "/dev/full"}},
  };
  for (const auto& c : cases) check_case("orvi-test", c.c, prepare, c.options);
}
