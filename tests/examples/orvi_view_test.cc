// orvi-view: played headless (SDL's dummy video driver) on sequences of the
// test generator, with its options, messages and exit codes from one table;
// and its pacing arithmetic, texture copy and hex dump as functions.
#include <catch2/catch_test_macros.hpp>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "liborvi/orvi.h"
#include "orvi_view_playback.h"
#include "support/heif_builder.h"
#include "support/track_builder.h"
#include "support/unci_builder.h"
#include "tool_runner.h"

// The tables name only the fields that a case checks.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace fs = std::filesystem;
using heif_builder::Bytes;
using orvi_tool_test::check_case;
using orvi_tool_test::RunOptions;
using orvi_tool_test::ToolCase;

namespace {

// Builds small image sequences in memory, writes them to a case's directory, and runs the viewer
// on them without a display, comparing its output and exit code with a table. A VideoLayout
// describes a sequence; it is turned into a track, then into the bytes of a file, and the table
// refers to the files by name. The expected texts follow from the layout's defaults and the
// builders' fill patterns, so these have to change together. One test starts the viewer by itself,
// because it must signal it during playback. The remaining tests call the playback functions
// directly, with no process or window.
enum Type : uint16_t { kMono = 0, kY = 1, kCb = 2, kCr = 3 };

void write_file(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// Frame n of a w x h YCbCr 4:2:0 8-bit sequence, component interleave.
Bytes frame420(int w, int h, int n) {
  Bytes b;
  // Odd sizes round up, so that the last column and row still have chroma: a width of 13 gives 7.
  const int cw = (w + 1) / 2, ch = (h + 1) / 2;
  // The values wrap at 256. The term with n makes successive frames differ.
  for (int i = 0; i < w * h; i++) b.push_back(static_cast<uint8_t>(i * 3 + n * 40));
  // One run covers both chroma planes, Cb and then Cr. A 24 x 18 frame has 432 + 2 * 12 * 9 = 648
  // bytes.
  for (int i = 0; i < 2 * cw * ch; i++) b.push_back(static_cast<uint8_t>(128 + i + n));
  return b;
}

// The defaults give three frames of 1/30, 2/30 and 3/30 of a second, which the tables expect as
// 33, 66 and 100 ms. Each case in prepare changes just the fields it needs.
struct VideoLayout {
  int width = 24, height = 18;                 // the frames
  uint16_t entry_width = 0, entry_height = 0;  // sample entry and tkhd; 0: the frames' size
  uint32_t timescale = 30;
  // One frame is made for each entry, so this also sets the number of frames.
  std::vector<uint32_t> durations = {1, 2, 3};
  bool with_sai = false;
  // The default matches no frame index, so nothing is cut.
  size_t truncate_frame = SIZE_MAX;  // this frame's sample loses its last byte
  bool monochrome = false;           // else YCbCr 4:2:0
  bool ten_bits = false;             // in 16-bit slots; else 8 bits
};

// Puts together the sample entry first, then one sample per duration, and last the auxiliary
// information, whose lists run parallel to the samples. The handler "pict" is what makes it a
// visual track.
track_builder::Track video_track(const VideoLayout& s) {
  track_builder::Track t;
  t.id = 1;
  t.handler = "pict";
  t.timescale = s.timescale;
  // The entry size goes into the track and the sample entry, while the uncompressed header and the
  // sample data keep the frame size. Setting entry_width and entry_height therefore makes the two
  // disagree.
  t.width = s.entry_width ? s.entry_width : static_cast<uint16_t>(s.width);
  t.height = s.entry_height ? s.entry_height : static_cast<uint16_t>(s.height);
  const std::vector<uint16_t> types =
      s.monochrome ? std::vector<uint16_t>{kMono} : std::vector<uint16_t>{kY, kCb, kCr};
  unci_builder::Header h = unci_builder::header(s.width, s.height, types, s.ten_bits ? 10 : 8);
  // 2 stands for 4:2:0 and has to agree with the halved chroma planes that frame420 writes.
  if (!s.monochrome) h.sampling = 2;
  if (s.ten_bits) {
    // Gives each 10-bit component a slot of two bytes, the form in which the samples are written
    // below.
    for (auto& c : h.components) c.align = 2;
  }
  std::vector<Bytes> children = {unci_builder::cmpd(types), unci_builder::uncC(h)};
  // The viewer prints these four numbers in this order, as "track taic: 5000 / 100 / 7 / 1".
  if (s.with_sai) children.push_back(track_builder::taic(5000, 100, 7, 1));
  t.sample_entry = track_builder::uncv_entry(t.width, t.height, children);
  for (size_t n = 0; n < s.durations.size(); n++) {
    Bytes data = frame420(s.width, s.height, static_cast<int>(n));
    // Y comes first in the frame, so cutting after width * height bytes leaves exactly the luma
    // plane.
    if (s.monochrome) data.resize(static_cast<size_t>(s.width) * s.height);
    if (s.ten_bits) {
      Bytes wide;
      // High byte first. The high byte is at most 3, so the value stays within 10 bits: 200
      // becomes the bytes 3 and 200, that is 968.
      for (uint8_t b : data) wide.insert(wide.end(), {static_cast<uint8_t>(b >> 6), b});
      data = wide;
    }
    // Done after the widening, so the sample is one byte short of its final size whatever the
    // depth is.
    if (n == s.truncate_frame) data.pop_back();
    t.samples.push_back({data, s.durations[n]});
  }
  if (s.with_sai) {
    track_builder::AuxInfo stai{"stai", 0, {}};
    track_builder::AuxInfo suid{"suid", 0, {}};
    for (size_t n = 0; n < s.durations.size(); n++) {
      // Frame n, counted from 0, gets n + 1 seconds in nanoseconds, so the first one shows
      // 1000000000 and not 0.
      stai.per_sample.push_back(
          track_builder::tai_timestamp_packet(1000000000ull * (n + 1), true, false, false));
      const std::string id = "urn:example:frame:" + std::to_string(n);
      suid.per_sample.push_back(Bytes(id.begin(), id.end()));
      // The terminating zero is part of the stored id.
      suid.per_sample.back().push_back(0);
    }
    // Cleared and not removed: the entry must stay so that the third id still belongs to the third
    // sample. This needs a layout of at least two frames.
    suid.per_sample[1].clear();  // the middle frame has no content id
    t.aux_infos = {stai, suid};
    const std::string track_id = "urn:example:track";
    Bytes id_text(track_id.begin(), track_id.end());
    id_text.push_back(0);
    t.extra_trak_boxes = {
        track_builder::track_content_id_box(track_builder::kTrackContentIdType, id_text)};
  }
  return t;
}

// The image track has id 1 and comes first. The optional metadata track refers to it by that id
// and runs on a clock of its own, in milliseconds.
Bytes sequence(const VideoLayout& layout, bool with_metadata_track = false) {
  track_builder::File f;
  f.tracks.push_back(video_track(layout));
  if (with_metadata_track) {
    track_builder::Track meta;
    meta.id = 7;
    meta.handler = "meta";
    meta.timescale = 1000;
    meta.sample_entry = track_builder::urim_entry("urn:example:klv");
    Bytes twenty;
    // Steps of 13 are easy to find in the hex dump: the last byte is 19 * 13 = 247, shown as f7.
    // Twenty bytes fill one line of 16 and start a second.
    for (int i = 0; i < 20; i++) twenty.push_back(static_cast<uint8_t>(i * 13));
    const std::string text = "hello";
    Bytes with_zero(text.begin(), text.end());
    // The zero and the x after it tell the two outputs apart: as text the sample ends at "hello",
    // as hex all seven bytes appear.
    with_zero.push_back(0);
    with_zero.push_back('x');
    // With 1000 ticks a second the first sample lasts 40 ms, so the second one starts at 0.04 s.
    meta.samples = {{twenty, 40}, {with_zero, 60}};
    meta.samples_per_chunk = {1, 1};
    // The reference ties the metadata to the image track with id 1.
    meta.references = {{"cdsc", {1}}};
    f.tracks.push_back(meta);
  }
  return track_builder::build(f);
}

// The file with the timescale of its media header (mdhd, version 0) set to 0.
Bytes with_media_timescale_0(Bytes file) {
  const std::string type = "mdhd";
  // Finds the first media header, which is the right one as long as the file has a single track or
  // the image track comes first.
  const auto at = std::search(file.begin(), file.end(), type.begin(), type.end());
  REQUIRE(at != file.end());
  // Version 1 has 64-bit times, which would move the timescale from byte 16 after the start of the
  // type to byte 24.
  REQUIRE(at[4] == 0);
  // type, version and flags, creation and modification times
  std::fill(at + 16, at + 20, uint8_t{0});
  return file;
}

// The table passes these file names as arguments, so a name changed here has to be changed there
// too.
void prepare(const fs::path& dir) {
  VideoLayout plain;
  write_file(dir / "seq.heif", sequence(plain));
  VideoLayout full;
  full.with_sai = true;
  write_file(dir / "seq-all.heif", sequence(full, true));
  // The sample entry gives a frame size too large for the samples.
  VideoLayout small;
  small.entry_width = 64;
  small.entry_height = 48;
  write_file(dir / "short-samples.bin", sequence(small));
  VideoLayout broken;
  // Index 1 is the second frame: the first one must still be shown before the run ends with an
  // error.
  broken.truncate_frame = 1;
  write_file(dir / "broken-frame.bin", sequence(broken));
  VideoLayout mono;
  mono.monochrome = true;
  write_file(dir / "mono.heif", sequence(mono));
  VideoLayout ten;
  ten.ten_bits = true;
  write_file(dir / "10bit.heif", sequence(ten));
  write_file(dir / "timescale-0.bin", with_media_timescale_0(sequence(VideoLayout{})));
  VideoLayout huge;
  huge.timescale = 1;
  // 2^32 - 1 seconds are 4294967295000 ms, which no longer fits in 32 bits. It is the only frame,
  // so no later one has to wait for it.
  huge.durations = {0xFFFFFFFFu};
  write_file(dir / "long-frame.bin", sequence(huge));

  track_builder::File metadata_only;
  track_builder::Track meta;
  meta.handler = "meta";
  meta.timescale = 1000;
  meta.sample_entry = track_builder::urim_entry("urn:example:klv");
  // A valid track with a sample but no picture, so the viewer finds a sequence and still has
  // nothing to show.
  meta.samples = {{{1, 2, 3}, 40}};
  metadata_only.tracks = {meta};
  write_file(dir / "metadata-only.heif", track_builder::build(metadata_only));

  // One 8 x 8 monochrome image, 64 bytes of value 100, with no track at all.
  const unci_builder::Header still = unci_builder::header(8, 8, {kMono});
  write_file(dir / "still.heif", unci_builder::file(still, Bytes(64, 100)));
}

// The leak checker's options for orvi-view: those of the test, with the
// suppressions that SDL's run-time loading needs.
std::pair<std::string, std::string> lsan_options() {
  const char* current = std::getenv("LSAN_OPTIONS");
  // The path is a string literal supplied as a macro and joined at compile time.
  // print_suppressions=0 keeps the leak checker's list of used suppressions out of stderr, which
  // many cases compare as a whole.
  std::string options = "print_suppressions=0:suppressions=" ORVI_VIEW_LSAN_SUPPRESSIONS;
  // Setting the variable replaces its whole value, so this one option is carried over from the
  // environment by hand; others set there are dropped.
  if (current != nullptr && std::string(current).find("use_tls=0") != std::string::npos) {
    options += ":use_tls=0";
  }
  return {"LSAN_OPTIONS", options};
}

// The cases compare this text in full with stderr, so it must match the viewer's help to the last
// blank. The program name is the path by which the viewer is started.
std::string help_text(const std::string& program) {
  return " " + program + "  liborvi version: " + orvi_get_version() +
         "\n"
         "---------------------------------------\n"
         "Usage: " +
         program +
         " [options]  <input-file>\n"
         "\n"
         "Options:\n"
         "  -h, --help                     show help\n"
         "  -v, --version                  show version\n"
         "      --list-decoders            list all available decoders (built-in and plugins)\n"
         "  -d, --decoder ID               use a specific decoder (see --list-decoders)\n"
         "      --speedup FACTOR           increase playback speed by FACTOR\n"
         "      --show-sai                 show sample auxiliary information\n"
         "      --show-frame-duration      show each frame duration in milliseconds\n"
         "      --show-track-metadata      show metadata attached to the track (e.g. TAI "
         "config)\n"
         "      --show-metadata-text       show data in metadata track as text\n"
         "      --show-metadata-hex        show data in metadata track as hex bytes\n"
         "      --show-all                 show all extra information\n";
}

// The second metadata sample stands before frame 2, although at normal speed its 40 ms lie after
// that frame's start at 33 ms. With a speed-up of 100 it is due after less than a millisecond.
// Frame 2 has no content id line because its entry was cleared.
const char* const kAllShown =
    "track content ID: urn:example:track\n"
    "track taic: 5000 / 100 / 7 / 1\n"
    "sample duration 1 = 33 ms\n"
    "--- frame 1\n"
    "GIMI content id: urn:example:frame:0\n"
    "TAI timestamp: 1000000000\n"
    "timestamp: 0sec\n"
    "0000 : 00 0d 1a 27 34 41 4e 5b  68 75 82 8f 9c a9 b6 c3\n"
    "0010 : d0 dd ea f7 \n"
    "\n"
    "timestamp: 0.04sec\n"
    "0000 : 68 65 6c 6c 6f 00 78 \n"
    "\n"
    "sample duration 2 = 66 ms\n"
    "--- frame 2\n"
    "TAI timestamp: 2000000000\n"
    "sample duration 3 = 100 ms\n"
    "--- frame 3\n"
    "GIMI content id: urn:example:frame:2\n"
    "TAI timestamp: 3000000000\n";

}  // namespace

TEST_CASE("orvi-view options, messages and exit codes") {
  const std::string program = orvi_tool_test::tool_path("orvi-view").string();
  const std::string help = help_text(program);
  // The dummy driver lets SDL open a window without a display. The leak checker's options go the
  // same way, through the environment.
  const RunOptions headless{{}, {{"SDL_VIDEODRIVER", "dummy"}, lsan_options()}, {}};
  // Most playing cases use a speed-up of 100, so the 200 ms of the default sequence pass in about
  // 2 ms. A designated initializer must name the fields in the order in which ToolCase declares
  // them.
  const std::vector<ToolCase> cases = {
      // Help and the command line.
      {.name = "help", .args = {"--help"}, .exit_code = 0, .out_is = "", .err_is = help.c_str()},
      {.name = "no file", .args = {}, .exit_code = 5, .out_is = "", .err_is = help.c_str()},
      {.name = "two files",
       .args = {"seq.heif", "seq.heif"},
       .exit_code = 5,
       .out_is = "",
       .err_is = help.c_str()},
      {.name = "version", .args = {"-v"}, .exit_code = 0, .out_has = {orvi_get_version()}},
      {.name = "list decoders", .args = {"--list-decoders"}, .exit_code = 0, .err_is = ""},
      {.name = "an unknown option is passed over",
       .args = {"--frobnicate", "--speedup", "100", "seq.heif"},
       .exit_code = 0,
       .err_has = {"frobnicate"}},
      // The speed-up factor must be a finite positive number.
      {.name = "speedup 0",
       .args = {"--speedup", "0", "seq.heif"},
       .exit_code = 5,
       .out_is = "",
       .err_is = "Speedup must be positive.\n"},
      {.name = "speedup negative",
       .args = {"--speedup", "-2", "seq.heif"},
       .exit_code = 5,
       .err_is = "Speedup must be positive.\n"},
      {.name = "speedup no number",
       .args = {"--speedup", "fast", "seq.heif"},
       .exit_code = 5,
       .err_is = "Speedup must be positive.\n"},
      {.name = "speedup nan",
       .args = {"--speedup", "nan", "seq.heif"},
       .exit_code = 5,
       .err_is = "Speedup must be positive.\n"},
      {.name = "speedup inf",
       .args = {"--speedup=inf", "seq.heif"},
       .exit_code = 5,
       .err_is = "Speedup must be positive.\n"},
      {.name = "speedup past the double range",
       .args = {"--speedup", "1e999", "seq.heif"},
       .exit_code = 5,
       .err_is = "Speedup must be positive.\n"},
      // Playback.
      {.name = "plays every frame without lines of its own",
       .args = {"--speedup", "100", "seq.heif"},
       .exit_code = 0,
       .out_is = "",
       .err_is = ""},
      {.name = "frame numbers with any show option",
       .args = {"--speedup", "100", "--show-track-metadata", "seq.heif"},
       .exit_code = 0,
       .out_is = "--- frame 1\n--- frame 2\n--- frame 3\n",
       .err_is = ""},
      {.name = "frame durations",
       .args = {"--speedup", "100", "--show-frame-duration", "seq.heif"},
       .exit_code = 0,
       .out_is = "sample duration 1 = 33 ms\n--- frame 1\n"
                 "sample duration 2 = 66 ms\n--- frame 2\n"
                 "sample duration 3 = 100 ms\n--- frame 3\n"},
      {.name = "everything, the metadata track as hex",
       .args = {"--show-metadata-text", "--speedup", "100", "--show-all", "--show-metadata-hex",
                "seq-all.heif"},
       .exit_code = 0,
       .out_is = kAllShown,
       .err_is = ""},
      {.name = "the metadata track as text",
       .args = {"--speedup", "100", "--show-metadata-text", "seq-all.heif"},
       .exit_code = 0,
       // The first sample begins with a zero byte: an empty text.
       .out_is = "timestamp: 0sec\n\ntimestamp: 0.04sec\nhello\n"},
      {.name = "sample auxiliary information",
       .args = {"--speedup", "100", "--show-sai", "seq-all.heif"},
       .exit_code = 0,
       .out_is = "--- frame 1\nGIMI content id: urn:example:frame:0\nTAI timestamp: 1000000000\n"
                 "--- frame 2\nTAI timestamp: 2000000000\n"
                 "--- frame 3\nGIMI content id: urn:example:frame:2\nTAI timestamp: 3000000000\n"},
      {.name = "monochrome frames are decoded to 4:2:0 and shown",
       .args = {"--speedup", "100", "--show-sai", "mono.heif"},
       .exit_code = 0,
       .out_is = "--- frame 1\n--- frame 2\n--- frame 3\n",
       .err_is = ""},
      {.name = "10-bit frames are decoded to 8 bits and shown",
       .args = {"--speedup", "100", "--show-sai", "10bit.heif"},
       .exit_code = 0,
       .out_is = "--- frame 1\n--- frame 2\n--- frame 3\n",
       .err_is = ""},
      {.name = "a frame of 2^32 - 1 seconds lasts 4294967295000 ms",
       .args = {"--speedup", "100", "--show-frame-duration", "long-frame.bin"},
       .exit_code = 0,
       .out_is = "sample duration 4294967295 = 4294967295000 ms\n--- frame 1\n"},
      // Files that cannot be played.
      {.name = "no image sequence",
       .args = {"still.heif"},
       .exit_code = 1,
       .out_is = "",
       .err_is = "File contains no image sequence\n"},
      {.name = "a metadata track alone",
       .args = {"metadata-only.heif"},
       .exit_code = 1,
       .out_is = "",
       .err_is = "File contains no visual track\n"},
      {.name = "a file that does not exist",
       .args = {"missing.heif"},
       .exit_code = 1,
       .out_is = "",
       .err_is = "Input file 'missing.heif' does not exist or cannot be read.\n"},
      {.name = "a timescale of 0",
       .args = {"--speedup", "100", "timescale-0.bin"},
       .exit_code = 1,
       .out_is = "",
       .err_is = "The image track has a timescale of 0\n"},
      {.name = "a frame that does not decode ends the run",
       .args = {"--speedup", "100", "--show-frame-duration", "broken-frame.bin"},
       .exit_code = 1,
       .err_has = {"lie outside"},
       .out_is = "sample duration 1 = 33 ms\n--- frame 1\n"},
      {.name = "samples shorter than the frames of the sample entry",
       .args = {"--speedup", "100", "short-samples.bin"},
       .exit_code = 1,
       .err_has = {"lie outside"},
       .out_is = ""},
  };
  for (const ToolCase& c : cases) check_case("orvi-view", c, prepare, headless);

  // Catch2 runs the test body once for each section at this level. With a single section the table
  // above runs once; a second section would run all of it again.
  SECTION("no window can be opened") {
    // The two messages go to different streams: SDL's reason to stdout, the viewer's own line to
    // stderr.
    const ToolCase c{.name = "no video driver",
                     .args = {"seq.heif"},
                     .exit_code = 10,
                     .out_has = {"SDL_Init() failed: "},
                     .err_is = "Cannot open output window\n"};
    check_case("orvi-view", c, prepare,
               {{}, {{"SDL_VIDEODRIVER", "no-such-driver"}, lsan_options()}, {}});
  }
}

// Starts the viewer with fork and exec and reads its output through a pipe, since the signal must
// arrive after playback has begun and before it is over.
TEST_CASE("orvi-view ends with 0 when the window is closed during playback") {
  // SDL turns SIGINT into the event of a closed window. 30 frames of a
  // second each: the run ends long before the last one.
  const fs::path dir = orvi_tool_test::case_dir("orvi-view", "closed window");
  VideoLayout slow;
  slow.timescale = 1;
  slow.durations.assign(30, 1);
  write_file(dir / "slow.heif", sequence(slow));

  int out[2];
  REQUIRE(pipe(out) == 0);
  // The strings are made before the fork, so the child only has to set its environment and start
  // the program.
  const auto lsan = lsan_options();
  const std::string program = orvi_tool_test::tool_path("orvi-view").string();
  const std::string file = (dir / "slow.heif").string();
  const pid_t pid = fork();
  REQUIRE(pid >= 0);
  if (pid == 0) {
    // Stdout becomes the write end of the pipe. Both original descriptors are closed afterwards,
    // so that the viewer holds no end of the pipe but its stdout.
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv(lsan.first.c_str(), lsan.second.c_str(), 1);
    // The option makes the viewer print the "--- frame" lines that the test waits for.
    execl(program.c_str(), program.c_str(), "--show-frame-duration", file.c_str(),
          static_cast<char*>(nullptr));
    // Reached only when execl fails. _exit leaves without running the test program's exit handlers
    // a second time, and 127 fails the exit code check below.
    _exit(127);
  }
  // While the parent keeps a write end open, read would never report the end of the output, even
  // after the viewer has gone.
  close(out[1]);

  // Reads until `marker` has come, at most `seconds` long.
  std::string got;
  // Appends to got, so later calls and the final checks see everything read so far. It also stops
  // at the end of the output or at a read error.
  auto read_until = [&](const std::string& marker, int seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (got.find(marker) == std::string::npos && std::chrono::steady_clock::now() < end) {
      pollfd p{out[0], POLLIN, 0};
      // Waits at most 100 ms at a time, so the deadline is looked at even when the viewer prints
      // nothing.
      if (poll(&p, 1, 100) <= 0) continue;
      char buffer[256];
      const ssize_t n = read(out[0], buffer, sizeof buffer);
      if (n <= 0) break;
      got.append(buffer, static_cast<size_t>(n));
    }
  };
  read_until("--- frame 2\n", 20);
  // CHECK and not REQUIRE: a failure must not leave the test before the child has been stopped and
  // waited for.
  CHECK(got.find("--- frame 2\n") != std::string::npos);
  kill(pid, SIGINT);
  // The marker is not expected. The call normally returns at the end of the output. Frame 30 is
  // due 29 s after the start, and the signal is sent after about 1 s, so a viewer that ignores it
  // is still playing when these 20 s are over.
  read_until("--- frame 30\n", 20);
  close(out[0]);
  int status = 0;
  // With WNOHANG a result of 0 means that the child is still running. It gets 2 more seconds to
  // finish before it is killed; the blocking waitpid then collects it.
  if (waitpid(pid, &status, WNOHANG) == 0) {
    std::this_thread::sleep_for(std::chrono::seconds(2));
    if (waitpid(pid, &status, WNOHANG) == 0) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      FAIL("orvi-view went on after its window was closed");
    }
  }
  INFO("stdout:\n" << got);
  // False if the signal itself ended the process, so this shows that the viewer handled it and
  // left by its normal way.
  CHECK(WIFEXITED(status));
  CHECK(WEXITSTATUS(status) == 0);
  // Rules out an exit code of 0 that comes from playing the file to its end.
  CHECK(got.find("--- frame 30\n") == std::string::npos);
}

TEST_CASE("orvi-view pacing arithmetic") {
  using orvi_view::duration_in_ms;
  using orvi_view::parse_speedup;
  using orvi_view::scaled_ms;

  SECTION("speed-up factors") {
    // An empty factor means that the text is refused. 1e400 is beyond the range of a double and is
    // refused like inf, while text after a number is ignored, so "4x" gives 4.
    const struct {
      const char* text;
      std::optional<double> factor;
    } cases[] = {{"1", 1.0},  {"2.5", 2.5}, {"100", 100.0}, {"1e-3", 1e-3}, {"0", {}},
                 {"-1", {}},  {"abc", {}},  {"", {}},       {"nan", {}},    {"-nan", {}},
                 {"inf", {}}, {"-inf", {}}, {"1e400", {}},  {"4x", 4.0}};
    for (const auto& c : cases) {
      INFO(c.text);
      CHECK(parse_speedup(c.text) == c.factor);
    }
  }

  SECTION("durations in milliseconds") {
    // Results are rounded down: 1 / 30 s is 33.3 ms and gives 33, 1001 / 30000 s is 33.4 ms and
    // gives 33 as well.
    const struct {
      uint32_t duration, timescale;
      std::optional<uint64_t> ms;
    } cases[] = {
        {1, 30, 33},
        {1001, 30000, 33},
        {3600, 90000, 40},
        {0, 30, 0},
        {1, 0, {}},  // no timescale: refused, not divided by
        {0xFFFFFFFFu, 1, 4294967295000ull},
        {0xFFFFFFFFu, 0xFFFFFFFFu, 1000},
        {4294968, 1000, 4294968},  // past 2^32 once multiplied by 1000
    };
    for (const auto& c : cases) {
      INFO(c.duration << " / " << c.timescale);
      CHECK(duration_in_ms(c.duration, c.timescale) == c.ms);
    }
  }

  SECTION("the frame clock") {
    // Each duration is divided and cut to whole milliseconds before it is added: at a speed-up of
    // 2, twice 33 gives 16 + 16 = 32, not 33. At 100, the durations 33, 66 and 100 give 0 + 0 + 1.
    // Values past the 64-bit range stay at the maximum instead of wrapping round.
    const struct {
      double speedup;
      std::vector<uint64_t> frame_ms;
      uint64_t next_pts;
    } cases[] = {
        {1.0, {40, 40, 40}, 120},
        {2.0, {40}, 20},      // a speed-up of 2 halves every wait
        {2.0, {33, 33}, 32},  // each step drops its own fraction
        {0.5, {40}, 80},
        {100.0, {33, 66, 100}, 1},
        {1e-300, {1}, std::numeric_limits<uint64_t>::max()},
        {1.0, {std::numeric_limits<uint64_t>::max(), 5}, std::numeric_limits<uint64_t>::max()},
    };
    for (const auto& c : cases) {
      INFO("speedup " << c.speedup);
      orvi_view::FramePacer pacer(c.speedup);
      for (uint64_t ms : c.frame_ms) pacer.advance(ms);
      CHECK(pacer.next_frame_pts() == c.next_pts);
    }

    // The clock starts at 0, so the first frame has no wait. After 40 ms have been added, a call
    // at 15 has 25 ms left.
    orvi_view::FramePacer pacer(1.0);
    CHECK(pacer.wait_for_frame(0) == 0);
    pacer.advance(40);
    CHECK(pacer.wait_for_frame(15) == 25);
    CHECK(pacer.wait_for_frame(40) == 0);
    CHECK(pacer.wait_for_frame(55) == 0);  // late: shown at once, never skipped
    // Half speed doubles the time, which would overflow here; the result is held at the maximum.
    CHECK(scaled_ms(std::numeric_limits<uint64_t>::max(), 0.5) ==
          std::numeric_limits<uint64_t>::max());
  }

  SECTION("metadata samples fall due at their time divided by the speed-up") {
    // The arguments are the time played so far, the sample's own time and the speed-up. A sample
    // is due from the exact millisecond on: at a speed-up of 2, one at 40 is due at 20 and not at
    // 19.
    CHECK(orvi_view::metadata_sample_due(0, 0, 1.0));
    CHECK_FALSE(orvi_view::metadata_sample_due(39, 40, 1.0));
    CHECK(orvi_view::metadata_sample_due(40, 40, 1.0));
    CHECK(orvi_view::metadata_sample_due(20, 40, 2.0));
    CHECK_FALSE(orvi_view::metadata_sample_due(19, 40, 2.0));
  }
}

namespace {

// A texture as SDL lays out YV12: Y, then V (Cr), then U (Cb).
struct Texture {
  int width, height, pitch;
  std::vector<uint8_t> bytes;
  Texture(int w, int h, int p) : width(w), height(h), pitch(p) {
    // 0xAA marks bytes that nobody has written. Chroma rows are half a pitch long, so 8 x 8 with a
    // pitch of 8 takes 64 + 2 * 16 = 96 bytes.
    bytes.assign(static_cast<size_t>(p) * h + 2 * static_cast<size_t>(p / 2) * (h / 2), 0xAA);
  }
  uint8_t y(int x, int row) const { return bytes[static_cast<size_t>(row) * pitch + x]; }
  // V starts right after pitch * height bytes of Y, at byte 64 in the 8 x 8 example.
  uint8_t v(int x, int row) const {
    return bytes[static_cast<size_t>(pitch) * height + static_cast<size_t>(row) * (pitch / 2) + x];
  }
  // U follows the whole V plane, at byte 64 + 16 = 80 in the same example.
  uint8_t u(int x, int row) const {
    return bytes[static_cast<size_t>(pitch) * height +
                 static_cast<size_t>(pitch / 2) * (height / 2) +
                 static_cast<size_t>(row) * (pitch / 2) + x];
  }
};

// A plane of w x h samples, value f(x, y), rows `stride` apart; the bytes
// between rows hold 0xEE, which must never reach the texture.
struct SourcePlane {
  std::vector<uint8_t> bytes;
  // Points into bytes of the same object. A copy of a SourcePlane would still refer to the buffer
  // of the one it was copied from.
  orvi_view::Plane plane;
  SourcePlane(int w, int h, size_t stride, int (*f)(int, int)) {
    // Gives the buffer its final size before its address is taken for the plane below.
    bytes.assign(stride * static_cast<size_t>(h), 0xEE);
    for (int yy = 0; yy < h; yy++) {
      for (int x = 0; x < w; x++) bytes[yy * stride + x] = static_cast<uint8_t>(f(x, yy));
    }
    plane = {bytes.data(), stride, w, h};
  }
};

// The three functions start at 0, 100 and 200 and stay below 256 for the sizes used here. Blue and
// red values do not overlap, so exchanged chroma planes are noticed.
int luma(int x, int y) { return 10 * y + x; }
int blue(int x, int y) { return 100 + 10 * y + x; }
int red(int x, int y) { return 200 + 5 * y + x; }

}  // namespace

TEST_CASE("orvi-view copies the part of a frame that the texture holds") {
  using orvi_view::Chroma;
  // Between them the cases make the frame larger or smaller than the texture in each direction,
  // and one has a pitch greater than the width.
  const struct {
    const char* name;
    int frame_w, frame_h;  // the Y plane
    int tex_w, tex_h, pitch;
  } cases[] = {
      {"same size", 8, 8, 8, 8, 8},
      {"frame wider and taller (the window is rounded down to 8)", 13, 11, 8, 8, 8},
      {"frame smaller than the texture", 6, 4, 16, 8, 16},
      {"frame narrower, taller", 4, 12, 8, 8, 8},
      {"texture rows longer than its width", 8, 8, 8, 8, 24},
  };
  for (const auto& c : cases) {
    INFO(c.name);
    // A 13 x 11 frame has 7 x 6 chroma samples, more than the 4 x 4 that an 8 x 8 texture takes.
    const int cw = (c.frame_w + 1) / 2, ch = (c.frame_h + 1) / 2;
    // Each plane has a stride of its own, Cr's different from Cb's.
    SourcePlane y(c.frame_w, c.frame_h, static_cast<size_t>(c.frame_w) + 3, luma);
    SourcePlane cb(cw, ch, static_cast<size_t>(cw) + 1, blue);
    SourcePlane cr(cw, ch, static_cast<size_t>(cw) + 7, red);
    Texture t(c.tex_w, c.tex_h, c.pitch);
    // The planes are passed as Y, Cb, Cr, although the texture stores Cr before Cb.
    orvi_view::fill_yv12(t.bytes.data(), t.pitch, t.width, t.height, Chroma::C420,
                         {y.plane, cb.plane, cr.plane});
    for (int row = 0; row < t.height; row++) {
      for (int x = 0; x < t.width; x++) {
        INFO("Y at " << x << "," << row);
        // Texture samples outside the frame must be 0, and chroma there 128, which together show
        // as black. int{} makes a failure print a number and not a character.
        CHECK(int{t.y(x, row)} == (x < c.frame_w && row < c.frame_h ? luma(x, row) : 0));
      }
    }
    for (int row = 0; row < t.height / 2; row++) {
      for (int x = 0; x < t.width / 2; x++) {
        INFO("chroma at " << x << "," << row);
        // A 6 x 4 frame covers 3 x 2 of the 8 x 4 chroma samples in its 16 x 8 texture; the others
        // are filled.
        const bool inside = x < cw && row < ch;
        CHECK(int{t.u(x, row)} == (inside ? blue(x, row) : 128));
        CHECK(int{t.v(x, row)} == (inside ? red(x, row) : 128));
      }
    }
    // Nothing past each row's width is written.
    for (int row = 0; row < t.height; row++) {
      // Runs only for the case with a pitch of 24, where bytes 8 to 23 of each Y row must keep
      // their mark.
      for (int x = t.width; x < t.pitch; x++) CHECK(int{t.y(x, row)} == 0xAA);
    }
  }
}

TEST_CASE("orvi-view fills the texture from 4:2:2, 4:4:4 and monochrome frames") {
  using orvi_view::Chroma;
  SourcePlane y(8, 4, 8, luma);
  // Catch2 runs the body anew for each section, so every section starts with a fresh texture.
  Texture t(8, 4, 8);

  SECTION("4:2:2 gives the even rows") {
    // 4:2:2 halves the width but keeps all four rows. The texture has room for two, taken from
    // rows 0 and 2.
    SourcePlane cb(4, 4, 5, blue);
    SourcePlane cr(4, 4, 4, red);
    orvi_view::fill_yv12(t.bytes.data(), 8, 8, 4, Chroma::C422, {y.plane, cb.plane, cr.plane});
    for (int row = 0; row < 2; row++) {
      for (int x = 0; x < 4; x++) {
        CHECK(int{t.u(x, row)} == blue(x, 2 * row));
        CHECK(int{t.v(x, row)} == red(x, 2 * row));
      }
    }
  }
  SECTION("4:4:4 gives the mean of each 2 x 2 block") {
    SourcePlane cb(8, 4, 9, blue);
    SourcePlane cr(8, 4, 8, red);
    orvi_view::fill_yv12(t.bytes.data(), 8, 8, 4, Chroma::C444, {y.plane, cb.plane, cr.plane});
    for (int row = 0; row < 2; row++) {
      for (int x = 0; x < 4; x++) {
        const int sx = 2 * x, sy = 2 * row;
        // The mean is rounded down: the first blue block is (100 + 101 + 110 + 111) / 4 = 105.5
        // and gives 105.
        CHECK(int{t.u(x, row)} ==
              (blue(sx, sy) + blue(sx + 1, sy) + blue(sx, sy + 1) + blue(sx + 1, sy + 1)) / 4);
        CHECK(int{t.v(x, row)} ==
              (red(sx, sy) + red(sx + 1, sy) + red(sx, sy + 1) + red(sx + 1, sy + 1)) / 4);
      }
    }
  }
  SECTION("monochrome: grey chroma") {
    // Empty planes are passed for the chroma, so the fill must not read them.
    orvi_view::fill_yv12(t.bytes.data(), 8, 8, 4, Chroma::Monochrome, {y.plane, {}, {}});
    for (int row = 0; row < 2; row++) {
      for (int x = 0; x < 4; x++) CHECK((t.u(x, row) == 128 && t.v(x, row) == 128));
    }
  }
  // Stands after the sections and so runs with each of them: Y is copied unchanged whatever the
  // chroma format is.
  for (int row = 0; row < 4; row++) {
    for (int x = 0; x < 8; x++) CHECK(int{t.y(x, row)} == luma(x, row));
  }
}

TEST_CASE("orvi-view shows only frames with 8-bit 4:2:0 planes") {
  // Releases the image at the end of each turn of the loop, also when a REQUIRE leaves it early.
  struct Owner {
    orvi_image* image = nullptr;
    ~Owner() { orvi_image_release(image); }
  };
  const struct {
    const char* name;
    orvi_colorspace colorspace;
    orvi_chroma chroma;
    // Planes are listed one by one so that a case can leave one out or change its depth
    // independently of the declared chroma format.
    std::vector<std::pair<orvi_channel, int>> planes;  // channel, bit depth (size 8 x 6 / 4 x 3)
    bool shown;
  } cases[] = {
      {"4:2:0, 8 bits",
       orvi_colorspace_YCbCr,
       orvi_chroma_420,
       {{orvi_channel_Y, 8}, {orvi_channel_Cb, 8}, {orvi_channel_Cr, 8}},
       true},
      {"4:2:0 without Cr",
       orvi_colorspace_YCbCr,
       orvi_chroma_420,
       {{orvi_channel_Y, 8}, {orvi_channel_Cb, 8}},
       false},
      {"4:2:0, 10 bits",
       orvi_colorspace_YCbCr,
       orvi_chroma_420,
       {{orvi_channel_Y, 10}, {orvi_channel_Cb, 10}, {orvi_channel_Cr, 10}},
       false},
      {"monochrome",
       orvi_colorspace_monochrome,
       orvi_chroma_monochrome,
       {{orvi_channel_Y, 8}},
       false},
      {"4:4:4",
       orvi_colorspace_YCbCr,
       orvi_chroma_444,
       {{orvi_channel_Y, 8}, {orvi_channel_Cb, 8}, {orvi_channel_Cr, 8}},
       false},
  };
  for (const auto& c : cases) {
    INFO(c.name);
    Owner owner;
    REQUIRE(orvi_image_create(8, 6, c.colorspace, c.chroma, &owner.image).code == orvi_error_Ok);
    for (const auto& [channel, depth] : c.planes) {
      // Only the chroma planes of 4:2:0 are halved, to 4 x 3; all others have the full 8 x 6.
      const bool half = c.chroma == orvi_chroma_420 && channel != orvi_channel_Y;
      REQUIRE(orvi_image_add_plane(owner.image, channel, half ? 4 : 8, half ? 3 : 6, depth).code ==
              orvi_error_Ok);
    }
    const auto frame = orvi_view::frame_planes_420(owner.image);
    // The 10-bit and monochrome frames refused here are played in the table above because they are
    // decoded to 8-bit 4:2:0 first.
    CHECK(frame.has_value() == c.shown);
    if (frame) {
      size_t stride = 0;
      // The same address means that the planes point into the image and are not copies, so they
      // can be used only while the image lives.
      CHECK(frame->cr.data ==
            orvi_image_get_plane_readonly2(owner.image, orvi_channel_Cr, &stride));
      CHECK(frame->cr.stride == stride);
      CHECK((frame->cr.width == 4 && frame->cr.height == 3));
      CHECK((frame->y.width == 8 && frame->y.height == 6));
    }
  }
  // No image at all is answered with an empty result too.
  CHECK_FALSE(orvi_view::frame_planes_420(nullptr).has_value());
}

TEST_CASE("orvi-view hex dump and text of metadata samples") {
  Bytes bytes;
  // Steps of 11 wrap at 256: byte 24 is 264 - 256 = 8, shown as 08. 33 bytes give two full lines
  // and a third with one byte.
  for (int i = 0; i < 33; i++) bytes.push_back(static_cast<uint8_t>(i * 11));
  // The sizes sit on the edges of the layout. The wider gap follows the eighth byte even when the
  // line ends there, the sixteenth has no blank after it, and no bytes still give a line break.
  const struct {
    size_t size;
    const char* dump;
  } cases[] = {
      {0, "\n"},
      {4, "0000 : 00 0b 16 21 \n"},
      {8, "0000 : 00 0b 16 21 2c 37 42 4d  \n"},
      {16, "0000 : 00 0b 16 21 2c 37 42 4d  58 63 6e 79 84 8f 9a a5\n"},
      {20,
       "0000 : 00 0b 16 21 2c 37 42 4d  58 63 6e 79 84 8f 9a a5\n"
       "0010 : b0 bb c6 d1 \n"},
      {33,
       "0000 : 00 0b 16 21 2c 37 42 4d  58 63 6e 79 84 8f 9a a5\n"
       "0010 : b0 bb c6 d1 dc e7 f2 fd  08 13 1e 29 34 3f 4a 55\n"
       "0020 : 60 \n"},
  };
  for (const auto& c : cases) {
    INFO(c.size << " bytes");
    std::ostringstream out;
    orvi_view::output_hex(out, bytes.data(), c.size);
    // Hex mode and the fill character stay set on a stream until they are changed back. Left as
    // they were, 42 would come out as 2a and the 7 padded with zeros.
    out << 42 << std::setw(4) << 7;  // the stream is decimal and fills with blanks again
    CHECK(out.str() == std::string(c.dump) + "42   7");
  }

  const uint8_t text[] = {'a', 'b', 0, 'c'};
  // The text ends at the first zero byte, so the c after it is not shown.
  CHECK(orvi_view::sample_text(text, 4) == "ab");
  CHECK(orvi_view::sample_text(text, 1) == "a");  // never past the sample
  CHECK(orvi_view::sample_text(text, 0).empty());
}
