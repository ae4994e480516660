/*
 * Makes coded test streams by writing a synthetic gradient to a raw picture file, passing it to a
 * command-line encoder through the shell and reading the result back into memory. Inputs, outputs
 * and logs share one temporary directory, created on first use and deleted at program exit, with
 * file names derived from the picture's parameters. Two parsers run ffmpeg and ffprobe on a stream
 * and return what they print as name-to-value maps, to compare with other readings of the same
 * headers. Failed encoder commands end the running Catch2 test, so these functions have to be
 * called from inside one.
 */
#include "support/codec_streams.h"

#include <catch2/catch_test_macros.hpp>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

namespace codec_streams {

namespace {

// Removed when the test program ends (a plain array outlives every static
// object).
char g_temp_dir[] = "/tmp/orvi-codec-streams-XXXXXX";

// Registered only once the directory exists, so the command sees the name that mkdtemp filled in.
// It runs at exit, outside any test case, and so reports failure on stderr instead of asserting.
void remove_temp_dir() {
  const std::string command = std::string("rm -rf ") + g_temp_dir;
  if (std::system(command.c_str()) != 0) std::fprintf(stderr, "cannot remove %s\n", g_temp_dir);
}

// The static initialiser makes the directory once, on the first call; mkdtemp replaces the X
// characters of g_temp_dir in place, and later calls just return that name.
std::string temp_dir() {
  static const bool made = [] {
    REQUIRE(mkdtemp(g_temp_dir) != nullptr);
    std::atexit(remove_temp_dir);
    return true;
  }();
  (void)made;
  return g_temp_dir;
}

// Encoder options become part of the file name with everything but letters and digits turned into
// '_', so they bring no spaces or shell characters into the unquoted paths of the commands. Equal
// pictures give equal paths, and a later call overwrites the earlier file.
std::string name_of(const Picture& p, const char* suffix) {
  std::string options;
  for (char c : p.x265_options) options += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return temp_dir() + "/" + std::to_string(p.width) + "x" + std::to_string(p.height) + "_" +
         p.chroma + "_" + std::to_string(p.depth) + "_" + std::to_string(p.frames) + options +
         suffix;
}

// Planar YUV of a gradient: one byte a sample up to 8 bits, two (little
// endian) above. Monochrome is written with 4:2:0 chroma planes when
// `grey_chroma` is set (aomenc reads them and drops them).
std::string write_yuv(const Picture& p, bool grey_chroma = false) {
  // Rounds up so that odd sizes keep their last column: a width of 5 gives 3 chroma samples.
  const int cw = p.chroma == "444" ? p.width : (p.width + 1) / 2;
  const bool half_height = p.chroma == "420" || (p.chroma == "400" && grey_chroma);
  const int ch = half_height ? (p.height + 1) / 2 : p.height;
  const int planes = p.chroma == "400" && !grey_chroma ? 1 : 3;
  const int max = (1 << p.depth) - 1;
  Bytes yuv;
  for (int plane = 0; plane < planes; plane++) {
    const int w = plane == 0 ? p.width : cw;
    const int h = plane == 0 ? p.height : ch;
    for (int y = 0; y < h; y++) {
      for (int x = 0; x < w; x++) {
        // The divisor exceeds the largest possible sum, so v stays below max without clamping. For
        // a 64x64 luma plane at 8 bits the last sample is (189 + 126) * 255 / 400 = 200.
        const int v = ((x * 3 + y * 2 + plane * 40) * max) / (3 * w + 2 * h + 80);
        yuv.push_back(static_cast<uint8_t>(v & 0xFF));
        if (p.depth > 8) yuv.push_back(static_cast<uint8_t>(v >> 8));
      }
    }
  }
  const std::string path = name_of(p, ".yuv");
  std::ofstream out(path, std::ios::binary);
  // Every frame is the same picture, written again from the one buffer.
  for (int f = 0; f < p.frames; f++) {
    out.write(reinterpret_cast<const char*>(yuv.data()), static_cast<std::streamsize>(yuv.size()));
  }
  return path;
}

// A file that cannot be opened gives an empty result, not a failure.
Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// INFO attaches the command line to the report if the REQUIRE below it fails.
void run(const std::string& command) {
  INFO(command);
  REQUIRE(std::system(command.c_str()) == 0);
}

// PPM (P6) or, for chroma "400", PGM (P5) of a gradient at 8 bits.
std::string write_pnm(const Picture& p) {
  const bool grey = p.chroma == "400";
  std::string header = std::string(grey ? "P5" : "P6") + "\n" + std::to_string(p.width) + " " +
                       std::to_string(p.height) + "\n255\n";
  Bytes pnm(header.begin(), header.end());
  for (int y = 0; y < p.height; y++) {
    for (int x = 0; x < p.width; x++) {
      for (int c = 0; c < (grey ? 1 : 3); c++) {
        pnm.push_back(static_cast<uint8_t>((x * 5 + y * 3 + c * 60) & 0xFF));
      }
    }
  }
  const std::string path = name_of(p, grey ? ".pgm" : ".ppm");
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(pnm.data()), static_cast<std::streamsize>(pnm.size()));
  return path;
}

}  // namespace

// The pixel format named here has one byte a sample, so the picture's depth must not exceed 8.
// Only one frame is coded, whatever p.frames says.
Bytes ffmpeg_h264_stream(const Picture& p) {
  const std::string yuv = write_yuv(p);
  const std::string out = name_of(p, ".h264");
  run("ffmpeg -v error -y -f rawvideo -pix_fmt yuv" + p.chroma + "p -s " + std::to_string(p.width) +
      "x" + std::to_string(p.height) + " -i " + yuv + " -frames:v 1 -c:v libx264 -f h264 " + out);
  return read_file(out);
}

// The options are not part of the output name: another call for the same picture replaces the
// .jpg, but the bytes already returned are unaffected.
Bytes cjpeg_stream(const Picture& p, const std::string& options) {
  const std::string in = write_pnm(p);
  const std::string out = name_of(p, ".jpg");
  run("cjpeg " + options + " -outfile " + out + " " + in);
  return read_file(out);
}

// The .j2k suffix makes opj_compress write a bare codestream rather than a JP2 file.
Bytes opj_compress_stream(const Picture& p, const std::string& options) {
  const std::string in = write_pnm(p);
  const std::string out = name_of(p, ".j2k");
  // Three resolution levels suit the small pictures of the tests.
  run("opj_compress -n 3 -i " + in + " -o " + out + " " + options + " > /dev/null 2>&1");
  return read_file(out);
}

// Also hands back the path of the stream, which stays on disk for tools that need a file. Raw YUV
// has no header, so size, chroma layout and depth all go on the command line and must match what
// write_yuv wrote.
Bytes x265_stream(const Picture& p, std::string* path) {
  const std::string yuv = write_yuv(p);
  *path = name_of(p, ".hevc");
  run("x265 --log-level error --no-progress --input " + yuv + " --input-res " +
      std::to_string(p.width) + "x" + std::to_string(p.height) + " --input-csp i" + p.chroma +
      " --input-depth " + std::to_string(p.depth) + " --output-depth " + std::to_string(p.depth) +
      " --fps 1 --frames " + std::to_string(p.frames) + " --ctu 16 " + p.x265_options + " -o " +
      *path + " > /dev/null 2>&1");
  return read_file(*path);
}

Bytes aomenc_stream(const Picture& p, std::string* path) {
  const std::string yuv = write_yuv(p, true);
  *path = name_of(p, ".obu");
  // Monochrome falls through to --i420, matching the grey chroma planes that write_yuv adds for
  // it.
  std::string layout = p.chroma == "444" ? " --i444" : p.chroma == "422" ? " --i422" : " --i420";
  if (p.chroma == "400") layout += " --monochrome";
  run("aomenc --obu --passes=1 --limit=" + std::to_string(p.frames) + " --cpu-used=9 -q --width=" +
      std::to_string(p.width) + " --height=" + std::to_string(p.height) + layout +
      " --bit-depth=" + std::to_string(p.depth) + " --input-bit-depth=" + std::to_string(p.depth) +
      " -o " + *path + " " + yuv + " > /dev/null 2>&1");
  return read_file(*path);
}

// Bytes before the first start code are skipped, and a stream without one gives an empty list. For
// 00 00 00 01 40 01 00 00 00 01 42 the units are 40 01 and 42.
std::vector<Bytes> split_annex_b(const Bytes& s) {
  std::vector<Bytes> nals;
  size_t i = 0;
  auto start_code_at = [&](size_t pos) {
    return pos + 3 <= s.size() && s[pos] == 0 && s[pos + 1] == 0 && s[pos + 2] == 1;
  };
  while (i < s.size() && !start_code_at(i)) i++;
  while (i < s.size()) {
    // Here i is always at a three-byte start code, so this steps to the first byte of the unit.
    i += 3;
    size_t end = i;
    while (end < s.size() && !start_code_at(end)) end++;
    size_t nal_end = end;
    // A zero byte before the next start code belongs to a 4-byte start code.
    while (nal_end > i && end < s.size() && s[nal_end - 1] == 0) nal_end--;
    nals.emplace_back(s.begin() + static_cast<long>(i), s.begin() + static_cast<long>(nal_end));
    i = end;
  }
  return nals;
}

std::map<std::string, std::string> ffmpeg_trace_headers(const Bytes& stream,
                                                        const std::string& path) {
  {
    // The enclosing block closes the file, flushing it before ffmpeg opens it.
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(stream.data()),
              static_cast<std::streamsize>(stream.size()));
  }
  const std::string log = path + ".trace";
  // ffmpeg fails for want of pictures after the headers; the trace is written
  // before that.
  const std::string command = "ffmpeg -hide_banner -loglevel info -f hevc -i " + path +
                              " -c:v copy -bsf:v trace_headers -f null /dev/null > " + log +
                              " 2>&1";
  (void)std::system(command.c_str());
  std::map<std::string, std::string> fields;
  std::ifstream in(log);
  std::string line;
  while (std::getline(in, line)) {
    // "[trace_headers @ 0x...] 186  name   bits = value"
    const size_t eq = line.rfind(" = ");
    if (line.find("trace_headers") == std::string::npos || eq == std::string::npos) continue;
    // Takes the text between ']' and the last " = ", whose first two words are the bit position
    // and the field name. The first value of a repeated name is kept.
    std::istringstream words(line.substr(line.find(']') + 1, eq - line.find(']') - 1));
    std::string position, name;
    words >> position >> name;
    if (!name.empty() && !fields.count(name)) fields[name] = line.substr(eq + 3);
  }
  return fields;
}

std::map<std::string, std::string> ffprobe_stream(const std::string& path,
                                                  const std::string& format) {
  const std::string out = path + ".ffprobe";
  run("ffprobe -v error " + (format.empty() ? std::string() : "-f " + format + " ") +
      "-show_streams -of default=noprint_wrappers=1 " + path + " > " + out);
  std::map<std::string, std::string> fields;
  std::ifstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    // Splits at the first '=', so a value may contain more of them. With several streams, the
    // first one to print a key sets its value.
    const size_t eq = line.find('=');
    if (eq != std::string::npos && !fields.count(line.substr(0, eq))) {
      fields[line.substr(0, eq)] = line.substr(eq + 1);
    }
  }
  return fields;
}

}  // namespace codec_streams
