// orvi-info, run as a process: its report and box dump of a file with every
// kind of item, property and track it shows, compared line by line with the
// expected texts in data/, and its options and failures from one table.
#include <algorithm>
#include <catch2/catch_test_macros.hpp>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "foreign_inputs.h"
#include "layered_inputs.h"
#include "support/bombs.h"
#include "support/codec_file_builder.h"
#include "support/derived_builder.h"
#include "support/heif_builder.h"
#include "support/memory_probe.h"
#include "support/metadata_test_file.h"
#include "support/track_builder.h"
#include "support/unci_builder.h"
#include "test_inputs.h"
#include "tool_runner.h"
#include "undecodable_inputs.h"

namespace fs = std::filesystem;
namespace hb = heif_builder;
using orvi_tool_test::case_dir;
using orvi_tool_test::check_case;
using orvi_tool_test::run_tool;
using orvi_tool_test::ToolCase;

namespace {

constexpr const char* kTool = "orvi-info";

// --- the file ---

// Component types of cmpd.
constexpr uint16_t kMono = 0, kRed = 4, kGreen = 5, kBlue = 6;

hb::Bytes u32s(std::initializer_list<uint32_t> values) {
  hb::Bytes b;
  for (uint32_t v : values) hb::put32(b, v);
  return b;
}

hb::Bytes udes(const std::vector<std::string>& texts) {
  hb::Bytes b;
  for (const std::string& s : texts) hb::put_string(b, s);
  return hb::full_box("udes", 0, 0, b);
}

// MSB-first bit writer for the SEI message below.
struct BitWriter {
  hb::Bytes bytes;
  int used = 8;
  void put(uint32_t value, int bits) {
    for (int i = bits - 1; i >= 0; i--) {
      if (used == 8) {
        bytes.push_back(0);
        used = 0;
      }
      if ((value >> i) & 1) bytes.back() |= static_cast<uint8_t>(0x80 >> used);
      used++;
    }
  }
  void ue(uint32_t value) {
    uint32_t v = value + 1;
    int bits = 0;
    while ((v >> bits) > 1) bits++;
    put(0, bits);
    put(v, bits + 1);
  }
  // A value 2^(exponent - 31) (mantissa 0 of one bit).
  void power_of_two(int exponent) {
    put(0, 1);  // sign
    put(static_cast<uint32_t>(exponent), 7);
    put(0, 5);  // mantissa length - 1
    put(0, 1);  // mantissa
  }
};

// A prefix SEI NAL unit with one depth representation information message
// (ITU-T H.265 I.7.2.x, payload type 177): z-near 1, z-far 4, d-min 0.5,
// no d-max, uniform Z, disparity reference view 3.
hb::Bytes depth_representation_sei() {
  BitWriter w;
  w.put(0b1110, 4);  // z_near, z_far, d_min present; d_max absent
  w.ue(2);           // depth_representation_type: uniform Z
  w.ue(3);           // disparity_ref_view_id
  w.power_of_two(31);
  w.power_of_two(33);
  w.power_of_two(30);
  w.put(1, 1);  // payload bit equal to one, then alignment
  while (w.used != 8) w.put(0, 1);
  hb::Bytes nal{0x4E, 0x01, 177, static_cast<uint8_t>(w.bytes.size())};
  hb::append(nal, w.bytes);
  nal.push_back(0x80);  // rbsp trailing bits
  return nal;
}

// The regions of the region item, in the order of their types.
hb::Bytes region_data() {
  hb::Bytes b{0, 0};  // version, 16-bit fields
  hb::put16(b, 8);
  hb::put16(b, 4);
  hb::put8(b, 7);  // regions
  hb::put8(b, 0);  // point
  hb::put16(b, 0xFFFE);
  hb::put16(b, 3);
  hb::put8(b, 1);  // rectangle
  for (uint32_t v : {1u, 0u, 5u, 2u}) hb::put16(b, v);
  hb::put8(b, 2);  // ellipse
  for (uint32_t v : {4u, 2u, 3u, 1u}) hb::put16(b, v);
  hb::put8(b, 3);  // polygon of three points
  hb::put16(b, 3);
  for (uint32_t v : {0u, 0u, 7u, 0u, 3u, 3u}) hb::put16(b, v);
  hb::put8(b, 4);  // referenced mask
  for (uint32_t v : {0u, 1u, 8u, 3u}) hb::put16(b, v);
  hb::put8(b, 6);  // polyline of two points
  hb::put16(b, 2);
  for (uint32_t v : {1u, 1u, 6u, 2u}) hb::put16(b, v);
  hb::put8(b, 5);  // inline mask of 4 x 2, uncoded: one byte
  for (uint32_t v : {2u, 1u, 4u, 2u}) hb::put16(b, v);
  hb::put8(b, 0);
  hb::put8(b, 0x96);
  return b;
}

// The still images and metadata:
//   1: primary, a 2 x 1 grid of 4 x 4 RGB 'unci' tiles (10, 11), rotated by
//      90 degrees and then cropped to 2 x 6, with nclx colour, udes, cmin,
//      cmex, pasp, clli, mdcv;
//   2: its 2 x 1 thumbnail; 3: its alpha image (premultiplied); 4: its HEVC
//      depth image with depth representation information;
//   5 Exif, 6 XMP, 7 a 'uri ' item, 8 JSON: metadata of image 1;
//   20: a region item of image 1 with every geometry and its own udes, its
//      mask the alpha image;
//   30: a second image, 4 x 2 monochrome, mirrored, without anything else.
hb::File still_part() {
  hb::File f;
  f.major_brand = "mif1";
  f.compatible_brands = {"mif1", "msf1", "iso8"};
  f.primary_item = 1;

  auto picture = [](uint32_t x, uint32_t y, int c) {
    return static_cast<uint8_t>(x * 20 + y * 3 + c * 50);
  };
  auto tiles = derived_builder::add_unci_tiles(f, picture, {kRed, kGreen, kBlue}, 4, 4, 2, 1, 10);

  auto add = [&](const hb::Bytes& property) {
    f.properties.push_back(property);
    return static_cast<uint16_t>(f.properties.size());
  };

  hb::Item grid;
  grid.id = 1;
  grid.type = "grid";
  grid.data = derived_builder::grid_data(1, 2, 8, 4);
  grid.construction_method = 1;
  hb::Bytes clap = u32s({2, 1, 6, 1, 0, 1, 0, 1});
  grid.properties = {{add(hb::ispe(8, 4)), false},
                     {add(hb::colr_nclx(1, 13, 6, true)), false},
                     {add(hb::irot(90)), true},
                     {add(hb::box("clap", clap)), true},
                     {add(udes({"en", "Sunset", "A grid of two tiles", "sky,test"})), false},
                     {add(hb::full_box("cmin", 0, 0, u32s({4, 2, 2}))), false}};
  hb::Bytes cmex = u32s({100});
  for (int i = 0; i < 3; i++) hb::put16(cmex, 0);  // identity quaternion
  hb::Bytes pasp = u32s({16, 9});
  hb::Bytes clli;
  hb::put16(clli, 4000);
  hb::put16(clli, 1000);
  hb::Bytes mdcv;
  for (uint32_t v : {35400u, 14600u, 8500u, 39850u, 6550u, 2300u, 15635u, 16450u}) {
    hb::put16(mdcv, v);
  }
  hb::append(mdcv, u32s({10000000, 50}));
  grid.properties.push_back({add(hb::full_box("cmex", 0, 0x01 | 0x08, cmex)), false});
  grid.properties.push_back({add(hb::box("pasp", pasp)), false});
  grid.properties.push_back({add(hb::box("clli", clli)), false});
  grid.properties.push_back({add(hb::box("mdcv", mdcv)), false});
  f.items.push_back(grid);

  f.items.push_back(derived_builder::unci_item(f, 2, picture, {kRed, kGreen, kBlue}, 2, 1, true));

  hb::Item alpha = derived_builder::unci_item(f, 3, picture, {kMono}, 8, 4, true);
  alpha.properties.push_back({add(hb::auxC("urn:mpeg:mpegB:cicp:systems:auxiliary:alpha")), false});
  f.items.push_back(alpha);

  codec_files::HevcSps sps;
  sps.profile_idc = 1;
  sps.level_idc = 30;
  sps.chroma_format_idc = 0;
  sps.bit_depth_luma = sps.bit_depth_chroma = 10;
  hb::Item depth;
  depth.id = 4;
  depth.type = "hvc1";
  depth.hidden = true;
  depth.data = {0, 0, 0, 2, 0x26, 0x01};
  depth.properties = {
      {add(hb::box("hvcC", codec_files::hvcC(sps, {depth_representation_sei()}, 4))), true},
      {add(hb::ispe(8, 4)), false},
      {add(hb::auxC("urn:mpeg:hevc:2015:auxid:2")), false}};
  f.items.push_back(depth);

  hb::Item exif;
  exif.id = 5;
  exif.type = "Exif";
  exif.hidden = true;
  exif.data = {0, 0, 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8};
  f.items.push_back(exif);

  hb::Item xmp;
  xmp.id = 6;
  xmp.type = "mime";
  xmp.hidden = true;
  xmp.content_type = "application/rdf+xml";
  const std::string packet = "<x:xmpmeta xmlns:x='adobe:ns:meta/'/>";
  xmp.data.assign(packet.begin(), packet.end());
  f.items.push_back(xmp);

  hb::Item uri;
  uri.id = 7;
  uri.type = "uri ";
  uri.hidden = true;
  uri.data = {1, 2, 3, 4, 5};
  f.items.push_back(uri);

  hb::Item json;
  json.id = 8;
  json.type = "mime";
  json.hidden = true;
  json.content_type = "application/json";
  const std::string text = "{\"a\":1}";
  json.data.assign(text.begin(), text.end());
  f.items.push_back(json);

  hb::Item regions;
  regions.id = 20;
  regions.type = "rgan";
  regions.hidden = true;
  regions.data = region_data();
  regions.properties = {{add(udes({"de", "Bereiche", "Alle Formen", ""})), false}};
  f.items.push_back(regions);

  hb::Item second = derived_builder::unci_item(f, 30, picture, {kMono}, 4, 2, false);
  second.properties.push_back({add(hb::imir(1)), true});
  f.items.push_back(second);

  f.references = {{"dimg", 1, tiles}, {"thmb", 2, {1}},  {"auxl", 3, {1}}, {"prem", 1, {3}},
                  {"auxl", 4, {1}},   {"cdsc", 5, {1}},  {"cdsc", 6, {1}}, {"cdsc", 7, {1}},
                  {"cdsc", 8, {1}},   {"cdsc", 20, {1}}, {"mask", 20, {3}}};
  return f;
}

// The still part and two tracks: 1, an image sequence of two 4 x 4 RGB
// frames with TAI timestamps and content ids as sample auxiliary
// information, composition offsets and an edit list; 2, a metadata track of
// 'urim' samples in two chunks (64-bit offsets, compact sizes) that
// describes track 1.
hb::Bytes report_file() {
  track_builder::File file;
  file.still = still_part();
  file.movie_timescale = 1000;

  unci_builder::Header header = unci_builder::header(4, 4, {kRed, kGreen, kBlue});
  track_builder::Track frames;
  frames.id = 1;
  frames.handler = "pict";
  frames.timescale = 30;
  frames.width = 4;
  frames.height = 4;
  frames.sample_entry = track_builder::uncv_entry(
      4, 4, {unci_builder::cmpd({kRed, kGreen, kBlue}), unci_builder::uncC(header)});
  frames.samples = {{hb::Bytes(48, 0x11), 1}, {hb::Bytes(48, 0x22), 2}};
  frames.composition_offsets = {0, 1};
  frames.edit = std::make_pair(100u, 0);
  frames.aux_infos = {{"stai",
                       0,
                       {track_builder::tai_timestamp_packet(1000, true, false, false),
                        track_builder::tai_timestamp_packet(2000, true, false, false)}},
                      {"suid", 0, {{'i', 'd', '1', 0}, {'i', 'd', '2', 0}}}};

  track_builder::Track notes;
  notes.id = 2;
  notes.handler = "meta";
  notes.timescale = 30;
  notes.sample_entry = track_builder::urim_entry("urn:example:notes");
  notes.samples = {{{'a'}, 1}, {{'b'}, 2}};
  notes.references = {{"cdsc", {1}}};
  notes.samples_per_chunk = {1, 1};
  notes.co64 = true;
  notes.stz2_field_size = 8;

  file.tracks = {frames, notes};
  return track_builder::build(file);
}

void write_bytes(const fs::path& path, const hb::Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Compares the text with the expected one line by line and shows the first
// difference with the lines before it.
void check_lines(const std::string& actual, const std::string& expected_text,
                 const std::string& name) {
  std::vector<std::string> expected = lines_of(expected_text);
  std::vector<std::string> got = lines_of(actual);
  size_t n = std::max(expected.size(), got.size());
  for (size_t i = 0; i < n; i++) {
    std::string e = i < expected.size() ? expected[i] : "<end of text>";
    std::string g = i < got.size() ? got[i] : "<end of text>";
    if (e == g) continue;
    std::ostringstream diff;
    diff << name << ", line " << i + 1 << ":\n";
    for (size_t j = (i >= 3 ? i - 3 : 0); j < i; j++) diff << "  " << got[j] << "\n";
    diff << "- " << e << "\n+ " << g << "\n";
    FAIL(diff.str());
  }
  // The same lines; the texts must also agree in their last newline.
  CHECK(actual == expected_text);
}

// The same against the expected file in data/. With ORVI_UPDATE_EXPECTED set,
// the file is rewritten instead.
void check_expected(const std::string& actual, const std::string& expected_name) {
  const fs::path path = fs::path(ORVI_INFO_TEST_DATA) / expected_name;
  if (std::getenv("ORVI_UPDATE_EXPECTED")) {
    std::ofstream(path, std::ios::binary) << actual;
    return;
  }
  std::ifstream in(path, std::ios::binary);
  REQUIRE(in.good());
  std::stringstream expected_text;
  expected_text << in.rdbuf();
  check_lines(actual, expected_text.str(), expected_name);
}

orvi_tool_test::RunOptions in_dir(const fs::path& dir) {
  orvi_tool_test::RunOptions options;
  options.cwd = dir;
  return options;
}

// The report file holds a stand-in for coded HEVC data and is named .bin,
// out of the way of the compliance check of the written HEIF files.
fs::path prepare_report_file(const std::string& case_name) {
  fs::path dir = case_dir(kTool, case_name);
  write_bytes(dir / "report.bin", report_file());
  return dir;
}

}  // namespace

TEST_CASE("orvi-info reports every kind of image, property, metadata and track") {
  fs::path dir = prepare_report_file("report");
  auto result = run_tool(kTool, {"report.bin"}, in_dir(dir));
  INFO(result.err);
  CHECK(result.exit_code == 0);
  CHECK(result.err.empty());
  check_expected(result.out, "orvi_info_report.txt");
}

TEST_CASE("orvi-info dumps the boxes of a whole file and of a truncated one") {
  fs::path dir = prepare_report_file("dump");
  auto whole = run_tool(kTool, {"--dump-boxes", "report.bin"}, in_dir(dir));
  CHECK(whole.exit_code == 0);
  check_expected(whole.out, "orvi_info_dump.txt");

  // Cut inside the movie box, the last one: the read fails, and the dump
  // shows the boxes before it as in the whole file, then the movie box with
  // its error. Both forms of the option.
  hb::Bytes bytes = report_file();
  bytes.resize(bytes.size() - 40);
  write_bytes(dir / "truncated.bin", bytes);
  const size_t moov = whole.out.find("Box: moov -----\n");
  REQUIRE(moov != std::string::npos);
  const std::string expected = whole.out.substr(0, moov) +
                               "Box: ERR  -----\n"
                               "box with parse error: moov\n"
                               "error: Box 'moov' has size 1267, but only 1227 bytes are left\n"
                               "fatality: fatal\n"
                               "\n";
  for (const char* option : {"-d", "--dump-boxes"}) {
    auto cut = run_tool(kTool, {option, "truncated.bin"}, in_dir(dir));
    CHECK(cut.exit_code == 0);
    check_lines(cut.out, expected, std::string("dump of the truncated file, ") + option);
    // The failure follows the dump, on standard error.
    CHECK(cut.err ==
          "Could not read HEIF/AVIF file: Box 'moov' has size 1267, but only 1227 "
          "bytes are left\n");
  }

  auto report = run_tool(kTool, {"truncated.bin"}, in_dir(dir));
  CHECK(report.exit_code == 1);
  CHECK(report.err.rfind("Could not read HEIF/AVIF file: ", 0) == 0);
}

namespace {

// An image whose mastering display values lie outside their range.
hb::Bytes mdcv_out_of_range_file() {
  hb::File f;
  auto picture = [](uint32_t x, uint32_t y, int) { return static_cast<uint8_t>(x + y); };
  hb::Item image = derived_builder::unci_item(f, 1, picture, {kMono}, 4, 4, false);
  hb::Bytes mdcv;
  for (uint32_t v : {60000u, 14600u, 8500u, 39850u, 6550u, 2300u, 15635u, 16450u}) {
    hb::put16(mdcv, v);
  }
  hb::append(mdcv, u32s({10000000, 50}));
  f.properties.push_back(hb::box("mdcv", mdcv));
  image.properties.push_back({static_cast<uint16_t>(f.properties.size()), false});
  f.items.push_back(image);
  return hb::build(f);
}

// A grid whose second tile is missing: its handle cannot be had.
hb::Bytes broken_grid_file() {
  hb::File f;
  auto picture = [](uint32_t x, uint32_t y, int) { return static_cast<uint8_t>(x + y); };
  auto tiles = derived_builder::add_unci_tiles(f, picture, {kMono}, 4, 4, 2, 1, 10);
  hb::Item grid;
  grid.id = 1;
  grid.type = "grid";
  grid.data = derived_builder::grid_data(1, 2, 8, 4);
  grid.construction_method = 1;
  f.properties.push_back(hb::ispe(8, 4));
  grid.properties = {{static_cast<uint16_t>(f.properties.size()), false}};
  f.items.push_back(grid);
  f.references = {{"dimg", 1, {tiles[0], 99}}};
  return hb::build(f);
}

// A 40 x 1 image whose data lies in 40 extents, more than the default
// security limits allow.
hb::Bytes many_extents_file() {
  hb::File f;
  auto picture = [](uint32_t x, uint32_t, int) { return static_cast<uint8_t>(x); };
  hb::Item image = derived_builder::unci_item(f, 1, picture, {kMono}, 40, 1, false);
  image.extent_lengths.assign(40, 1);
  f.items.push_back(image);
  return hb::build(f);
}

void prepare_inputs(const fs::path& dir) {
  write_bytes(dir / "extents.bin", many_extents_file());
  write_bytes(dir / "metadata.bin", metadata_test_file::build());
  write_bytes(dir / "mdcv.bin", mdcv_out_of_range_file());
  write_bytes(dir / "broken_grid.bin", broken_grid_file());
  write_bytes(dir / "report.bin", report_file());
  std::ofstream(dir / "text.bin") << "This is a plain text file and no image at all.\n";
  // Only the ftyp box: the header is read from the few bytes there are.
  write_bytes(dir / "ftyp_only.bin", hb::ftyp("heic", 0, {"mif1", "heic"}));
  write_bytes(dir / "empty.bin", {});
  // Bytes of no structure (a fixed sequence), and a picture of another
  // format.
  hb::Bytes noise(4096);
  uint32_t state = 12345;
  for (uint8_t& b : noise) {
    state = state * 1103515245u + 12345u;
    b = static_cast<uint8_t>(state >> 24);
  }
  write_bytes(dir / "random.bin", noise);
  orvi_test_inputs::write_png(dir / "picture.png", orvi_test_inputs::make_picture(16, 16, 3));
}

const std::string kHelpEnd =
    "Usage: orvi-info [options] <HEIF-image>\n"
    "\n"
    "options:\n"
    "  -d, --dump-boxes     show a low-level dump of all MP4 file boxes\n"
    "      --disable-limits disable all security limits (do not use in production environment)\n"
    "  -h, --help           show help\n"
    "  -v, --version        show version\n";

}  // namespace

// A row of the table below.
struct Case {
  std::string name = {};
  std::vector<std::string> args = {};
  int exit_code = 0;
  std::vector<std::string> out_has = {};
  std::vector<std::string> err_has = {};
  std::vector<std::string> out_lacks = {};
  const char* out_is = nullptr;
  const char* err_is = nullptr;
  const char* stdout_file = nullptr;  // standard output into this file
};

TEST_CASE("orvi-info options, help and failures") {
  const std::vector<Case> cases = {
      {.name = "help", .args = {"--help"}, .exit_code = 0, .err_has = {kHelpEnd}, .out_is = ""},
      {.name = "short help", .args = {"-h"}, .exit_code = 0, .err_has = {kHelpEnd}},
      {.name = "no argument", .args = {}, .exit_code = 0, .err_has = {kHelpEnd}, .out_is = ""},
      {.name = "two arguments",
       .args = {"report.bin", "report.bin"},
       .exit_code = 0,
       .err_has = {kHelpEnd},
       .out_is = ""},
      {.name = "version", .args = {"-v"}, .exit_code = 0, .out_has = {"liborvi version: "}},
      {.name = "missing file",
       .args = {"nothing-here.heif"},
       .exit_code = 10,
       .out_is = "",
       .err_is = "Input file does not exist.\n"},
      {.name = "not a HEIF file",
       .args = {"text.bin"},
       .exit_code = 1,
       .out_has = {"MIME type: unknown\n", "main brand: " + std::string(4, '\0') + "\n"},
       .err_has = {"error reading brands: ", "Could not read HEIF/AVIF file: "}},
      {.name = "empty file",
       .args = {"empty.bin"},
       .exit_code = 1,
       .out_has = {"MIME type: unknown\n"},
       .err_has = {"Could not read HEIF/AVIF file: "}},
      {.name = "only a file type box",
       .args = {"ftyp_only.bin"},
       .exit_code = 1,
       .out_has = {"MIME type: image/heic\nmain brand: heic\ncompatible brands: mif1, heic\n"},
       .err_has = {"Could not read HEIF/AVIF file: "}},
      {.name = "default limits",
       .args = {"extents.bin"},
       .exit_code = 1,
       .out_has = {"MIME type: image/heif\n"},
       .err_has = {"Could not read HEIF/AVIF file: ", "security limit"}},
      {.name = "disabled limits",
       .args = {"--disable-limits", "extents.bin"},
       .exit_code = 0,
       .out_has = {"image: 40x1 (id=1), primary\n"},
       .err_is = ""},
      // Broken region items are reported and left out; the good ones and
      // the rest of the report are shown.
      {.name = "broken region items",
       .args = {"metadata.bin"},
       .exit_code = 0,
       .out_has = {"  id: 4, reference_width: 640, reference_height: 480, 3 regions\n",
                   "      referenced mask [x=0, y=0, w=4, h=4, item=1]\n"
                   "  id: 9, reference_width: 640, reference_height: 480, 1 regions\n"
                   "    region 0\n"
                   "      inline mask [x=-1, y=2, w=10, h=3, data len=4]\n"
                   "properties:\n",
                   "mastering display color volume:\n"},
       .err_is = "Region item: a 'mask' reference names a missing item\n"
                 "Region item: more regions than the data holds\n"
                 "Region item: more points than the data holds\n"
                 "Region item: the compressed inline mask is shorter than width * height bits\n"},
      // Values the library refuses to decode are not shown.
      {.name = "mastering display values out of range",
       .args = {"mdcv.bin"},
       .exit_code = 0,
       .out_has = {"region annotations:\n  none\nproperties:\n"},
       .out_lacks = {"mastering display color volume:"},
       .err_is = "mdcv: display primary outside 0..50000\n"},
      // A grid whose input is missing cannot be decoded, but it is listed
      // with what its handle tells.
      {.name = "an image that cannot be decoded",
       .args = {"broken_grid.bin"},
       .exit_code = 0,
       .out_has = {"MIME type: image/heif\n", "image: 8x4 (id=1), primary\n"},
       .err_is = ""},
      {.name = "unknown option",
       .args = {"--colour", "report.bin"},
       .exit_code = 0,
       .out_has = {"image: 2x6 (id=1), primary\n"},
       .err_has = {"unrecognized option"}},

      // A box dump of what is no HEIF file shows no box: none was read, and
      // the empty file that stands in for the failed read is not shown.
      {.name = "box dump of random bytes",
       .args = {"-d", "random.bin"},
       .exit_code = 0,
       .out_has = {"MIME type: unknown\n"},
       .err_has = {"Could not read HEIF/AVIF file: File does not start with an 'ftyp' box\n"},
       .out_lacks = {"Box: ", "mif1"}},
      {.name = "box dump of a PNG",
       .args = {"--dump-boxes", "picture.png"},
       .exit_code = 0,
       .out_has = {"MIME type: image/png\n"},
       .err_has = {"Could not read HEIF/AVIF file: File does not start with an 'ftyp' box\n"},
       .out_lacks = {"Box: ", "mif1"}},
      {.name = "box dump of an empty file",
       .args = {"-d", "empty.bin"},
       .exit_code = 0,
       .err_has = {"Could not read HEIF/AVIF file: "},
       .out_lacks = {"Box: "}},
      {.name = "box dump of a folder",
       .args = {"-d", "."},
       .exit_code = 0,
       .err_has = {"Could not read HEIF/AVIF file: "},
       .out_lacks = {"Box: "}},
      {.name = "box dump of /dev/null",
       .args = {"-d", "/dev/null"},
       .exit_code = 0,
       .err_has = {"Could not read HEIF/AVIF file: "},
       .out_lacks = {"Box: "}},
      {.name = "box dump of a file type box alone",
       .args = {"-d", "ftyp_only.bin"},
       .exit_code = 0,
       .out_has = {"Box: ftyp -----\n", "major brand: heic\n"},
       .err_has = {"Could not read HEIF/AVIF file: "},
       .out_lacks = {"Box: meta", "major brand: mif1"}},

      // Output that cannot be written fails the run.
      {.name = "report into a full device",
       .args = {"report.bin"},
       .exit_code = 1,
       .err_is = "Could not write to standard output: No space left on device\n",
       .stdout_file = "/dev/full"},
      {.name = "box dump into a full device",
       .args = {"-d", "report.bin"},
       .exit_code = 1,
       .err_has = {"Could not write to standard output"},
       .stdout_file = "/dev/full"},
      {.name = "a failed read and its dump into a full device",
       .args = {"-d", "text.bin"},
       .exit_code = 1,
       .err_has = {"Could not read HEIF/AVIF file: ", "Could not write to standard output"},
       .stdout_file = "/dev/full"},
      {.name = "a failed read into a full device keeps its exit code",
       .args = {"text.bin"},
       .exit_code = 1,
       .err_has = {"Could not read HEIF/AVIF file: "},
       .stdout_file = "/dev/full"},
      {.name = "a missing file into a full device keeps its exit code",
       .args = {"nothing-here.heif"},
       .exit_code = 10,
       .err_is = "Input file does not exist.\n",
       .stdout_file = "/dev/full"},
  };
  for (const Case& row : cases) {
    SECTION(row.name) {
      ToolCase c;
      c.name = row.name;
      c.args = row.args;
      c.exit_code = row.exit_code;
      c.out_has = row.out_has;
      c.err_has = row.err_has;
      c.out_lacks = row.out_lacks;
      c.out_is = row.out_is;
      c.err_is = row.err_is;
      orvi_tool_test::RunOptions options;
      if (row.stdout_file) options.stdout_file = row.stdout_file;
      check_case(kTool, c, prepare_inputs, options);
    }
  }
}

TEST_CASE("orvi-info help header names the program and the library version") {
  auto result = run_tool(kTool, {"-h"});
  auto lines = lines_of(result.err);
  REQUIRE(lines.size() >= 3);
  CHECK(lines[0].rfind(" orvi-info  liborvi version: ", 0) == 0);
  CHECK(lines[1] == std::string(lines[0].size() + 1, '-'));
}

// The rows of the table name only the fields they check; g++ 12 warns about
// the others although they have their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

// Files with items that other writers add and the library does not build
// or cannot decode: every image is listed, and the report goes on.
TEST_CASE("orvi-info lists the images beside items it does not interpret or cannot decode") {
  const std::vector<ToolCase> cases = {
      // 'tmap', 'sato' and an unknown type derived from the primary image
      // hide nothing; the input of an identity image is part of it.
      {.name = "primary image as an input of tmap, sato and an unknown type",
       .args = {"derived-by-others.bin"},
       .out_has = {"\nimage: 8x6 (id=1), primary\n", "\nimage: 8x6 (id=4)\n"},
       .out_lacks = {"(id=2)", "(id=3)", "(id=10)", "(id=11)", "(id=12)"},
       .err_is = ""},
      {.name = "an essential property of unknown type",
       .args = {"essential.bin"},
       .out_has = {"\nimage: 8x6 (id=1), primary\n",
                   "\nimage: 8x6 (id=2)\n  colorspace: RGB\n  bit depth: 8\n  thumbnail: 4x3\n"
                   "  color profile: no\n  alpha channel: yes \n",
                   "metadata:\n  Exif: 14 bytes\n"},
       .err_is = ""},
      {.name = "a grid of tiles without a decoder",
       .args = {"lhv1-grid.bin"},
       .out_has = {"\nimage: 8x6 (id=1), primary\n", "\nimage: 16x6 (id=2)\n  tiles: 2x1"},
       .err_is = ""},
      {.name = "a thumbnail whose coded size is not its ispe size",
       .args = {"thumb-size.bin"},
       .out_has = {"\nimage: 64x48 (id=1), primary\n", "  thumbnail: 32x24\n"},
       .err_is = ""},
  };
  for (const ToolCase& c : cases) check_case(kTool, c, undecodable_inputs::write_all);
}

TEST_CASE("orvi-info reports small files that claim huge blocks and decodes within bounds") {
  struct Case {
    const char* name;
    hb::Bytes file;
    std::vector<std::string> out_has;
  };
  const Case cases[] = {
      // 511 MiB of brotli-coded XMP in under 1 KB: a block that cannot be read.
      {"xmp-bomb", bombs::xmp_brotli_zeros(uint64_t{511} << 20), {"  XMP: 0 bytes\n"}},
      // 16 inline masks of 64 MiB in 1 MB: the region item is left out.
      {"region-masks", bombs::region_masks(1, 16, 32768, 16384), {"region annotations:\n"}},
      // Grids of grids: shown, never decoded.
      {"nested-grids", hb::build(derived_builder::nested_grids(16, 3)), {"4096x4096"}},
      {"distinct-grids",
       hb::build(derived_builder::distinct_grid_tree(15, 17, 3, false, 1, 1,
                                                     derived_builder::grey_unci_leaf)),
       {"image: 3375x4913 (id=1), primary\n", "  tiles: 15x17, tile size: 225x289\n"}},
      {"layers",
       hb::build(derived_builder::overlay_of_one_layer(4096, 4096, 65535, 64, 64)),
       {"image: 4096x4096 (id=1), primary\n"}},
      {"canvas",
       hb::build(derived_builder::overlay_of_one_layer(16384, 16384, 1, 8, 0)),
       {"image: 16384x16384 (id=1), primary\n"}},
      // 400 MiB of deflate-coded XMP in 408 KB: above the inflated size limit.
      {"xmp-400m", bombs::xmp_deflate_zeros(uint64_t{400} << 20), {"  XMP: 0 bytes\n"}},
  };
  for (const Case& c : cases) {
    INFO(c.name);
    const fs::path dir = case_dir(kTool, c.name);
    {
      std::ofstream out(dir / "in.bin", std::ios::binary);
      out.write(reinterpret_cast<const char*>(c.file.data()),
                static_cast<std::streamsize>(c.file.size()));
    }
    auto r = run_tool(kTool, {"in.bin"}, in_dir(dir));
    INFO(r.err);
    CHECK(r.exit_code == 0);
    for (const auto& text : c.out_has) CHECK(r.out.find(text) != std::string::npos);
    INFO("peak " << r.peak_rss_kib << " KiB");
    if (memory_probe::available()) CHECK(r.peak_rss_kib < 64 * 1024);
  }
}

// Layered AV1 items and predicted images are shown as any image; the dump
// gives their layer and reference properties.
TEST_CASE("orvi-info: layered AV1 items and predicted images") {
  const std::string image =
      "  colorspace: YCbCr, 4:2:0\n  bit depth: 8\n  color profile: no\n  alpha channel: no \n";
  const std::vector<ToolCase> cases = {
      {.name = "an item with a1op",
       .args = {"layered-a1op-1.bin"},
       .out_has = {"\nimage: 64x48 (id=1), primary\n" + image},
       .err_is = ""},
      {.name = "the dump of a1op",
       .args = {"-d", "layered-a1op-1.bin"},
       .out_has = {"Box: a1op -----\n", "op_index: 1\n", "Box: a1lx -----\n", "large_size: 0\n"},
       .err_is = ""},
      {.name = "the dump of lsel of any layer",
       .args = {"-d", "layered-lsel-any.bin"},
       .out_has = {"Box: lsel -----\n", "layer_id: 65535 (any)\n"},
       .err_is = ""},
      {.name = "a grid of layered tiles",
       .args = {"layered-grid.bin"},
       .out_has = {"\nimage: 128x48 (id=1), primary\n  tiles: 2x1, tile size: 64x48\n"},
       .err_is = ""},
      {.name = "a predicted image",
       .args = {"pred.bin"},
       .out_has = {"\nimage: 64x48 (id=2), primary\n" + image},
       .out_lacks = {"(id=1)"},
       .err_is = ""},
      {.name = "the dump of a predicted image",
       .args = {"-d", "pred.bin"},
       .out_has = {"reference with type 'pred' from ID: 2 to IDs: 1\n", "Box: rref -----\n",
                   "reference types: pred\n"},
       .err_is = ""},
      {.name = "an image that requires references of an unknown type",
       .args = {"pred-unknown.bin"},
       .out_has = {"\nimage: 64x48 (id=2), primary\n"},
       .err_is = ""},
  };
  for (const ToolCase& c : cases) check_case(kTool, c, layered_inputs::write_all);
}

// Files of other writers that stray from what the library writes: each is
// listed as other readers show it.
TEST_CASE("orvi-info reads the files of other writers") {
  const std::string two_images = "\nimage: 8x6 (id=1), primary\n";
  const std::string no_image = "\nimage: ";
  const std::string track =
      "track 1\n  handler: 'pict' = image sequence\n  resolution: 64x48\n"
      "  sample entry type: av01\n";
  const std::vector<ToolCase> cases = {
      {.name = "iinf of version 2",
       .args = {"iinf-v2.bin"},
       .out_has = {two_images, "\nimage: 8x6 (id=2)\n"},
       .err_is = ""},
      // The tmap primary gives way to its first alternative that decodes:
      // not the unknown item 11, nor image 3 with its unknown essential
      // property, which is listed as an image of its own.
      {.name = "tmap primary with alternatives",
       .args = {"gain-map.bin"},
       .out_has = {"\nimage: 8x6 (id=1), primary\n", "\nimage: 8x6 (id=3)\n"},
       .out_lacks = {"(id=2)", "(id=10)", "(id=11)"},
       .err_is = ""},
      {.name = "tmap primary without alternatives",
       .args = {"gain-map-no-altr.bin"},
       .exit_code = 1,
       .err_is = "Could not read HEIF/AVIF file: Primary item 10 is not an image item\n"},
      {.name = "four bytes after the last box",
       .args = {"tail-4.bin"},
       .out_has = {two_images},
       .err_is = ""},
      {.name = "a box past the end after the last box",
       .args = {"tail-past-end.bin"},
       .out_has = {two_images},
       .err_is = ""},
      {.name = "an mdat cut short",
       .args = {"mdat-cut.bin"},
       .exit_code = 1,
       .err_is = "Could not read HEIF/AVIF file: Box 'mdat' has size 296, but only 286 bytes are "
                 "left\n"},
      {.name = "a sequence without pitm",
       .args = {"seq-no-pitm.bin"},
       .out_has = {"MIME type: image/avif-sequence\n", track},
       .out_lacks = {no_image},
       .err_is = ""},
      {.name = "a sequence without iloc",
       .args = {"seq-no-iloc.bin"},
       .out_has = {"MIME type: image/avif-sequence\n", track},
       .out_lacks = {no_image},
       .err_is = ""},
      // The listing shows what the configuration announces; only a decode
      // finds the stream's own chroma.
      {.name = "av1C says 4:4:4 over a 4:2:2 stream",
       .args = {"av1-422-as-444.bin"},
       .out_has = {"\nimage: 64x48 (id=1), primary\n  colorspace: YCbCr, 4:4:4\n"},
       .err_is = ""},
      {.name = "another image's sequence header first",
       .args = {"av1-two-headers.bin"},
       .out_has = {"\nimage: 64x48 (id=1), primary\n"},
       .err_is = ""},
      {.name = "two HEVC sequence parameter sets",
       .args = {"hevc-two-sps.bin"},
       .out_has = {"\nimage: 64x48 (id=1), primary\n"},
       .err_is = ""},
  };
  for (const ToolCase& c : cases) check_case(kTool, c, foreign_inputs::write_all);
}
