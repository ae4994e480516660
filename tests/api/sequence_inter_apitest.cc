// Sequences whose frames are predicted from others, decoded through a
// visual track of the public interface: x265 with B-frames, x264 (through
// ffmpeg) with B-frames and aomenc with hidden alt-ref frames code a moving
// picture; the streams are put into tracks by the test's own writer
// (track_builder), and every decoded frame must equal the independent
// decoder's (ffmpeg for HEVC and AVC, dav1d for AV1) of the same stream, in
// output order, with the duration ffprobe gives the frame. Tracks whose
// samples never give frames, or lack their data, end with an error.
// (In the codec round-trip program.)

#include <catch2/catch_test_macros.hpp>
#include <catch2/generators/catch_generators.hpp>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "api/api_test_util.h"
#include "api/codec_test_support.h"
#include "liborvi/orvi.h"
#include "liborvi/orvi_sequences.h"
#include "support/codec_file_builder.h"
#include "support/heif_builder.h"
#include "support/track_builder.h"

using namespace api_test;

namespace {

using Bytes = std::vector<uint8_t>;

constexpr int kSize = 64;
constexpr int kFrames = 12;

// A y4m file of a picture that moves: a bright square travelling over a
// gradient.
std::string write_y4m(const std::string& base, int size = kSize, int frames = kFrames) {
  const std::string path = base + ".y4m";
  std::ofstream y4m(path, std::ios::binary);
  y4m << "YUV4MPEG2 W" << size << " H" << size << " F30:1 Ip A1:1 C420jpeg\n";
  for (int n = 0; n < frames; n++) {
    Bytes planes;
    for (int y = 0; y < size; y++) {
      for (int x = 0; x < size; x++) {
        const bool square = x >= 4 + 3 * n && x < 20 + 3 * n && y >= 10 + n && y < 26 + n;
        planes.push_back(static_cast<uint8_t>(square ? 220 : 30 + x + y));
      }
    }
    for (int c = 0; c < 2; c++) {
      for (int i = 0; i < size * size / 4; i++) {
        planes.push_back(static_cast<uint8_t>(c == 0 ? 100 + (i % 32) + n : 140 - (i / 32) % 16));
      }
    }
    y4m << "FRAME\n";
    y4m.write(reinterpret_cast<const char*>(planes.data()),
              static_cast<std::streamsize>(planes.size()));
  }
  return path;
}

Bytes with_length(const Bytes& nal) {
  Bytes out;
  heif_builder::put32(out, static_cast<uint32_t>(nal.size()));
  out.insert(out.end(), nal.begin(), nal.end());
  return out;
}

// A coded stream as a track: the sample entry and one sample per picture,
// in decoding order.
struct CodedTrack {
  Bytes sample_entry;
  std::vector<Bytes> samples;
  // AV1: a temporal unit with more than one frame, one of them hidden.
  bool hidden_frames = false;
};

// Annex B NAL units into access units: parameter sets go into the
// configuration box, each picture's slices into a sample (a slice that
// starts a picture starts a sample), other units are dropped.
CodedTrack hevc_track(const Bytes& annexb) {
  CodedTrack t;
  std::vector<Bytes> parameter_sets;
  codec_files::HevcSps sps;
  t.samples = codec_files::hevc_samples(annexb, &parameter_sets, &sps);
  t.sample_entry = track_builder::visual_entry(
      "hvc1", kSize, kSize, {heif_builder::box("hvcC", codec_files::hvcC(sps, parameter_sets, 4))});
  return t;
}

CodedTrack avc_track(const Bytes& annexb) {
  CodedTrack t;
  Bytes sps, pps;
  for (const Bytes& nal : codec_files::split_annexb(annexb)) {
    if (nal.empty()) continue;
    const int type = nal[0] & 0x1f;
    if (type == 7 && sps.empty()) sps = nal;
    if (type == 8 && pps.empty()) pps = nal;
    if (type != 1 && type != 5) continue;
    REQUIRE(nal.size() >= 2);
    if ((nal[1] & 0x80) != 0) t.samples.emplace_back();  // first_mb_in_slice == 0
    REQUIRE(!t.samples.empty());
    heif_builder::append(t.samples.back(), with_length(nal));
  }
  REQUIRE(sps.size() >= 4);
  REQUIRE(!pps.empty());
  Bytes avcC = {1, sps[1], sps[2], sps[3], 0xff, 0xe1};
  heif_builder::put16(avcC, static_cast<uint32_t>(sps.size()));
  heif_builder::append(avcC, sps);
  heif_builder::put8(avcC, 1);
  heif_builder::put16(avcC, static_cast<uint32_t>(pps.size()));
  heif_builder::append(avcC, pps);
  if (sps[1] == 100) {
    // 4:2:0, 8 bits, no extension sets.
    for (uint8_t b : {0xfd, 0xf8, 0xf8, 0x00}) avcC.push_back(b);
  }
  t.sample_entry =
      track_builder::visual_entry("avc1", kSize, kSize, {heif_builder::box("avcC", avcC)});
  return t;
}

// Each IVF frame is a temporal unit; its temporal delimiter is dropped.
CodedTrack av1_track(const Bytes& ivf, int size = kSize) {
  CodedTrack t;
  REQUIRE(ivf.size() >= 32);
  size_t pos = 32;
  Bytes sequence_header;
  while (pos + 12 <= ivf.size()) {
    const uint32_t size = ivf[pos] | (uint32_t{ivf[pos + 1]} << 8) |
                          (uint32_t{ivf[pos + 2]} << 16) | (uint32_t{ivf[pos + 3]} << 24);
    pos += 12;
    REQUIRE(pos + size <= ivf.size());
    const Bytes unit(ivf.begin() + static_cast<long>(pos),
                     ivf.begin() + static_cast<long>(pos + size));
    pos += size;
    std::vector<codec_files::Obu> obus;
    REQUIRE(codec_files::split_obus(unit, &obus));
    Bytes sample;
    int frames = 0;
    for (const auto& obu : obus) {
      if (obu.type == 3 || obu.type == 6) frames++;  // frame header, frame
      if (obu.type == 2) continue;
      if (obu.type == 1 && sequence_header.empty()) sequence_header = obu.bytes;
      heif_builder::append(sample, obu.bytes);
    }
    t.hidden_frames = t.hidden_frames || frames > 1;
    t.samples.push_back(sample);
  }
  REQUIRE(!sequence_header.empty());
  std::vector<codec_files::Obu> one;
  REQUIRE(codec_files::split_obus(sequence_header, &one));
  codec_files::Av1SequenceHeader sh;
  const Bytes payload(one[0].bytes.begin() + static_cast<long>(one[0].payload_offset),
                      one[0].bytes.end());
  REQUIRE(codec_files::parse_av1_sequence_header(payload, &sh));
  t.sample_entry = track_builder::visual_entry(
      "av01", size, size, {heif_builder::box("av1C", codec_files::av1C(sh, sequence_header))});
  return t;
}

// Sample n lasts 100 + 7n ticks, so that a frame given the wrong sample's
// duration shows.
Bytes track_file(const CodedTrack& coded, int size = kSize) {
  track_builder::Track t;
  t.width = static_cast<uint32_t>(size);
  t.height = static_cast<uint32_t>(size);
  t.sample_entry = coded.sample_entry;
  for (size_t n = 0; n < coded.samples.size(); n++) {
    t.samples.push_back({coded.samples[n], static_cast<uint32_t>(100 + 7 * n)});
  }
  track_builder::File file;
  file.major_brand = "mp42";
  file.compatible_brands = {"mp42", "isom", "msf1"};
  file.tracks = {t};
  return track_builder::build(file);
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

struct Frame {
  Bytes planes;  // Y, Cb, Cr as coded, rows without padding
  uint32_t duration = 0;
};

Bytes planes_of(const orvi_image* img, int size = kSize) {
  Bytes out;
  for (orvi_channel ch : {orvi_channel_Y, orvi_channel_Cb, orvi_channel_Cr}) {
    const int w = ch == orvi_channel_Y ? size : size / 2;
    size_t stride = 0;
    const uint8_t* p = orvi_image_get_plane_readonly2(img, ch, &stride);
    REQUIRE(p != nullptr);
    for (int y = 0; y < w; y++) out.insert(out.end(), p + y * stride, p + y * stride + w);
  }
  return out;
}

// Decodes the track's frames until the end; an error is recorded and
// decoding goes on (the number of calls is bounded).
struct TrackDecode {
  std::vector<Frame> frames;
  std::vector<std::string> errors;
};

TrackDecode decode_track(const Bytes& file, size_t max_calls,
                         const orvi_security_limits* limits = nullptr,
                         const char* decoder_id = nullptr, int size = kSize) {
  TrackDecode out;
  std::unique_ptr<orvi_decoding_options, void (*)(orvi_decoding_options*)> options(
      orvi_decoding_options_alloc(), orvi_decoding_options_free);
  REQUIRE(options);
  options->decoder_id = decoder_id;
  ContextPtr ctx = new_context();
  if (limits) REQUIRE(orvi_context_set_security_limits(ctx.get(), limits).code == orvi_error_Ok);
  orvi_error err =
      orvi_context_read_from_memory_without_copy(ctx.get(), file.data(), file.size(), nullptr);
  INFO(err.message);
  REQUIRE(err.code == orvi_error_Ok);
  TrackPtr track(orvi_context_get_track(ctx.get(), 0));
  REQUIRE(track);
  for (size_t call = 0;; call++) {
    REQUIRE(call < max_calls);
    orvi_image* raw = nullptr;
    err = orvi_track_decode_next_image(track.get(), &raw, orvi_colorspace_undefined,
                                       orvi_chroma_undefined, options.get());
    ImagePtr img(raw);
    if (err.code == orvi_error_End_of_sequence) break;
    if (err.code != orvi_error_Ok) {
      out.errors.push_back(err.message);
      continue;
    }
    REQUIRE(img);
    out.frames.push_back({planes_of(img.get(), size), orvi_image_get_duration(img.get())});
  }
  return out;
}

// Runs an encoder command on a y4m file (%in) into the stream (%out).
Bytes encode(const std::string& command, const std::string& y4m, const std::string& stream_path) {
  std::string line = command;
  line.replace(line.find("%in"), 3, y4m);
  line.replace(line.find("%out"), 4, stream_path);
  return codec_test::run_tool(line, stream_path);
}

}  // namespace

TEST_CASE("predicted frames decode as the independent decoder decodes the stream") {
  struct Case {
    const char* name;
    const char* command;  // y4m in (%in), stream out (%out)
    const char* suffix;
    // Sample for sample; else (openh264 on B-frames, which it decodes a
    // few samples off) each frame nearest to its own reference frame.
    bool exact = true;
    const char* decoder_id = nullptr;  // the default decoder when null
    // Width and height; large enough, dav1d runs several threads and keeps
    // frames in flight.
    int size = kSize;
  };
  const Case c = GENERATE(
      Case{"hevc-bframes",
           "x265 --log-level error --input %in --keyint 8 --min-keyint 8 --bframes 3 --b-adapt 0 "
           "--ref 3 --frame-threads 1 --no-wpp -o %out",
           ".hevc"},
      Case{"hevc-bframes-libde265",
           "x265 --log-level error --input %in --keyint 8 --min-keyint 8 --bframes 3 --b-adapt 0 "
           "--ref 3 --frame-threads 1 --no-wpp -o %out",
           ".hevc", true, "libde265"},
      Case{"avc-bframes",
           "ffmpeg -nostdin -v error -y -i %in -c:v libx264 -profile:v high -bf 2 -g 8 "
           "-threads 1 -x264-params b-adapt=0:b-pyramid=none -f h264 %out",
           ".h264", false},
      Case{"avc-baseline",
           "ffmpeg -nostdin -v error -y -i %in -c:v libx264 -profile:v baseline -g 8 -threads 1 "
           "-f h264 %out",
           ".h264"},
      Case{"av1-altref",
           "aomenc --ivf --passes=1 --cpu-used=8 -q --kf-max-dist=8 --lag-in-frames=10 "
           "--auto-alt-ref=1 -o %out %in",
           ".ivf"},
      Case{"av1-altref-aom",
           "aomenc --ivf --passes=1 --cpu-used=8 -q --kf-max-dist=8 --lag-in-frames=10 "
           "--auto-alt-ref=1 -o %out %in",
           ".ivf", true, "aom"},
      Case{"av1-altref-frame-threads",
           "aomenc --ivf --passes=1 --cpu-used=8 -q --kf-max-dist=8 --lag-in-frames=10 "
           "--auto-alt-ref=1 -o %out %in",
           ".ivf", true, nullptr, 384});
  CAPTURE(c.name);
  REQUIRE(orvi_init(nullptr).code == orvi_error_Ok);

  const std::string base = codec_test::temp_path(std::string("inter-") + c.name);
  const std::string y4m = write_y4m(base, c.size);
  const std::string stream_path = base + c.suffix;
  const Bytes stream = encode(c.command, y4m, stream_path);

  const std::string name = c.name;
  const CodedTrack coded = name.rfind("hevc", 0) == 0  ? hevc_track(stream)
                           : name.rfind("av1", 0) == 0 ? av1_track(stream, c.size)
                                                       : avc_track(stream);
  REQUIRE(coded.samples.size() == static_cast<size_t>(kFrames));
  const Bytes file = track_file(coded, c.size);
  plugin_harness::write_file(base + ".mp4", file);

  // The reference: the independent decoder on the encoder's stream, and
  // ffprobe's durations of the frames of the file, in output order.
  const std::string reference_command =
      name.rfind("av1", 0) == 0
          ? "dav1d -q --demuxer ivf -i " + stream_path + " -o " + base + ".ref.yuv"
          : "ffmpeg -nostdin -v error -y -i " + stream_path + " -f rawvideo -pix_fmt yuv420p " +
                base + ".ref.yuv";
  const Bytes reference = codec_test::run_tool(reference_command, base + ".ref.yuv");
  const size_t frame_bytes = static_cast<size_t>(c.size) * c.size * 3 / 2;
  REQUIRE(reference.size() == frame_bytes * kFrames);
  const Bytes probe = codec_test::run_tool(
      "ffprobe -v error -select_streams v -show_entries "
      "frame=pkt_duration -of csv=p=0 " +
          base + ".mp4 > " + base + ".durations",
      base + ".durations");
  const std::vector<std::string> durations = split_lines(std::string(probe.begin(), probe.end()));
  REQUIRE(durations.size() == static_cast<size_t>(kFrames));

  // The stream really reorders (B-frames: some picture comes out later than
  // it is decoded, so that the durations in output order are not those of
  // the samples in their order) or hides frames (AV1 alt-ref frames).
  std::vector<std::string> in_decoding_order;
  for (int n = 0; n < kFrames; n++) in_decoding_order.push_back(std::to_string(100 + 7 * n));
  if (name.rfind("av1", 0) == 0) {
    CHECK(coded.hidden_frames);
  } else if (name != "avc-baseline") {
    CHECK(durations != in_decoding_order);
  }

  const TrackDecode decoded = decode_track(file, 4 * kFrames, nullptr, c.decoder_id, c.size);
  INFO((decoded.errors.empty() ? std::string() : decoded.errors[0]));
  CHECK(decoded.errors.empty());
  REQUIRE(decoded.frames.size() == static_cast<size_t>(kFrames));
  for (int n = 0; n < kFrames; n++) {
    CAPTURE(n);
    const Frame& f = decoded.frames[static_cast<size_t>(n)];
    CHECK(std::to_string(f.duration) == durations[static_cast<size_t>(n)]);
    const Bytes expected(reference.begin() + static_cast<long>(n * frame_bytes),
                         reference.begin() + static_cast<long>((n + 1) * frame_bytes));
    if (c.exact) {
      CHECK(f.planes == expected);
      continue;
    }
    auto differing = [&](int k) {
      size_t count = 0;
      for (size_t i = 0; i < frame_bytes; i++) {
        count += f.planes[i] != reference[static_cast<size_t>(k) * frame_bytes + i];
      }
      return count;
    };
    const size_t own = differing(n);
    CHECK(own < frame_bytes / 50);
    for (int k = 0; k < kFrames; k++) {
      if (k != n) CHECK(differing(k) > own);
    }
  }
}

TEST_CASE("tracks whose samples give no frames or lack their data end with an error") {
  REQUIRE(orvi_init(nullptr).code == orvi_error_Ok);
  const std::string base = codec_test::temp_path("inter-hostile");
  std::string y4m = write_y4m(base);
  const Bytes stream = codec_test::run_tool(
      "x265 --log-level error --input " + y4m +
          " --keyint 8 --bframes 2 --b-adapt 0 --frame-threads 1 --no-wpp -o " + base + ".hevc",
      base + ".hevc");
  const CodedTrack coded = hevc_track(stream);
  REQUIRE(coded.samples.size() == static_cast<size_t>(kFrames));
  const Bytes access_unit_delimiter = with_length({0x46, 0x01, 0x50});

  struct Case {
    const char* name;
    std::vector<Bytes> samples;
    const char* error;  // in the first error's text
  };
  std::vector<Bytes> emptied = coded.samples;
  emptied[5].clear();
  const Case c = GENERATE_COPY(
      Case{"a sample without data", emptied, "has no data"},
      Case{"three samples without pictures", std::vector<Bytes>(3, access_unit_delimiter),
           "3 samples of track 1 gave no frame"},
      Case{"a hundred samples without pictures", std::vector<Bytes>(100, access_unit_delimiter),
           "gave no frame for 64 samples"});
  CAPTURE(c.name);

  CodedTrack hostile = coded;
  hostile.samples = c.samples;
  const TrackDecode decoded = decode_track(track_file(hostile), c.samples.size() + 8);
  REQUIRE(!decoded.errors.empty());
  CHECK(decoded.errors[0].find(c.error) != std::string::npos);
  CHECK(decoded.frames.size() < c.samples.size());
}

TEST_CASE("a sample that brings a picture beyond the security limits is refused") {
  // A track of 64x64 frames whose fifth sample is a stream of its own, with
  // the parameter sets (sequence header) of a 128x128 picture; the limit
  // lies between the two sizes.
  struct Case {
    const char* name;
    const char* track_command;
    const char* large_command;
    const char* suffix;
  };
  const Case c = GENERATE(
      Case{"hevc", "x265 --log-level error --input %in --keyint 8 --bframes 2 -o %out",
           "x265 --log-level error --input %in -o %out", ".hevc"},
      Case{"avc", "ffmpeg -nostdin -v error -y -i %in -c:v libx264 -g 8 -bf 0 -f h264 %out",
           "ffmpeg -nostdin -v error -y -i %in -c:v libx264 -f h264 %out", ".h264"},
      Case{"av1", "aomenc --ivf --passes=1 --cpu-used=8 -q --kf-max-dist=8 -o %out %in",
           "aomenc --ivf --passes=1 --cpu-used=8 -q -o %out %in", ".ivf"});
  CAPTURE(c.name);
  REQUIRE(orvi_init(nullptr).code == orvi_error_Ok);
  const std::string base = codec_test::temp_path(std::string("inter-limit-") + c.name);
  const std::string name = c.name;
  const Bytes stream = encode(c.track_command, write_y4m(base), base + c.suffix);
  const Bytes large =
      encode(c.large_command, write_y4m(base + "-large", 2 * kSize, 1), base + "-large" + c.suffix);

  CodedTrack coded;
  Bytes large_sample;
  if (name == "av1") {
    coded = av1_track(stream);
    large_sample = av1_track(large).samples.at(0);  // with its sequence header
  } else {
    coded = name == "hevc" ? hevc_track(stream) : avc_track(stream);
    for (const Bytes& nal : codec_files::split_annexb(large)) {
      heif_builder::append(large_sample, with_length(nal));
    }
  }
  REQUIRE(coded.samples.size() == static_cast<size_t>(kFrames));
  coded.samples[4] = large_sample;

  orvi_security_limits limits = *orvi_get_global_security_limits();
  limits.max_image_size_pixels = 2 * kSize * kSize;
  const TrackDecode decoded = decode_track(track_file(coded), 4 * kFrames, &limits);
  REQUIRE(!decoded.errors.empty());
  CAPTURE(decoded.errors[0]);
  CHECK(decoded.errors[0].find("security limit") != std::string::npos);
  CHECK(decoded.frames.size() < static_cast<size_t>(kFrames));
}

TEST_CASE("the stream functions of the decoder modules keep their contract") {
  // Before any unit and after the end there is no picture, and no error;
  // nothing is taken after the end, nor null data.
  const char* module = GENERATE("orvi-libde265-dec.so", "orvi-ffmpeg-dec.so", "orvi-dav1d-dec.so",
                                "orvi-aom-dec.so", "orvi-openh264-dec.so");
  CAPTURE(module);
  const orvi_decoder_plugin* record = plugin_harness::decoder_record(module);
  REQUIRE(record->plugin_api_version >= 5);
  REQUIRE(record->push_data2 != nullptr);
  REQUIRE(record->decode_next_image2 != nullptr);
  REQUIRE(record->flush_data != nullptr);

  void* d = nullptr;
  REQUIRE(record->new_decoder(&d).code == orvi_error_Ok);
  orvi_image* img = nullptr;
  uintptr_t tag = 7;
  CHECK(record->push_data2(d, nullptr, 4, 1).code == orvi_error_Usage_error);
  CHECK(record->decode_next_image2(d, nullptr, &tag, nullptr).code == orvi_error_Usage_error);
  CHECK(record->decode_next_image2(d, &img, nullptr, nullptr).code == orvi_error_Usage_error);
  CHECK(record->decode_next_image2(d, &img, &tag, nullptr).code == orvi_error_Ok);
  CHECK(img == nullptr);
  CHECK(tag == 0);
  CHECK(record->flush_data(d).code == orvi_error_Ok);
  CHECK(record->decode_next_image2(d, &img, &tag, nullptr).code == orvi_error_Ok);
  CHECK(img == nullptr);
  const uint8_t unit[] = {0, 0, 0, 2, 0x40, 0x01};
  CHECK(record->push_data2(d, unit, sizeof unit, 1).code == orvi_error_Usage_error);
  record->free_decoder(d);
}

namespace {

// A track of x265's predicted frames, and the frames as ffmpeg decodes them.
struct LimitedTrack {
  Bytes file, reference;
};

const LimitedTrack& limited_track() {
  static const LimitedTrack track = [] {
    const std::string base = codec_test::temp_path("inter-limited");
    const std::string stream_path = base + ".hevc";
    const Bytes stream = encode("x265 --log-level error --input %in --keyint 8 --bframes 2 -o %out",
                                write_y4m(base), stream_path);
    return LimitedTrack{
        track_file(hevc_track(stream)),
        codec_test::run_tool("ffmpeg -nostdin -v error -y -i " + stream_path +
                                 " -f rawvideo -pix_fmt yuv420p " + base + ".ref.yuv",
                             base + ".ref.yuv")};
  }();
  return track;
}

// Decodes the track (no Catch2: it runs in children): 0 for every frame as
// the reference has it, 1 for an error, 2 for other frames.
int decode_limited_track(const LimitedTrack& t) {
  orvi_context* ctx = orvi_context_alloc();
  if (ctx == nullptr) return 1;
  int result = 1;
  orvi_track* track = nullptr;
  if (orvi_context_read_from_memory_without_copy(ctx, t.file.data(), t.file.size(), nullptr).code ==
          orvi_error_Ok &&
      (track = orvi_context_get_track(ctx, 0)) != nullptr) {
    // Compared row by row as they come: the comparison takes no memory.
    size_t compared = 0;
    bool same = true;
    for (int call = 0; call < 4 * kFrames; call++) {
      orvi_image* img = nullptr;
      const orvi_error err = orvi_track_decode_next_image(track, &img, orvi_colorspace_undefined,
                                                          orvi_chroma_undefined, nullptr);
      if (err.code == orvi_error_End_of_sequence) {
        result = same && compared == t.reference.size() ? 0 : 2;
        break;
      }
      if (err.code != orvi_error_Ok) break;
      for (orvi_channel ch : {orvi_channel_Y, orvi_channel_Cb, orvi_channel_Cr}) {
        const size_t w = ch == orvi_channel_Y ? kSize : kSize / 2;
        size_t stride = 0;
        const uint8_t* p = orvi_image_get_plane_readonly2(img, ch, &stride);
        for (size_t y = 0; y < w; y++, compared += w) {
          same = same && p != nullptr && compared + w <= t.reference.size() &&
                 std::memcmp(p + y * stride, t.reference.data() + compared, w) == 0;
        }
      }
      orvi_image_release(img);
    }
    orvi_track_release(track);
  }
  orvi_context_free(ctx);
  return result;
}

}  // namespace

TEST_CASE("a track decodes under an address-space limit with its frames or an error", "[threads]") {
  // A limit with room for a few thread stacks at most: libde265 may not get
  // its threads, and the decode must not wait for them.
  const size_t extra_mb = GENERATE(8u, 24u, 48u, 100u, 200u);
  CAPTURE(extra_mb);
  if (!codec_test::address_space_limits_testable()) {
    SKIP("the address sanitizer cannot run under an address-space limit");
  }
  const LimitedTrack& track = limited_track();
  const size_t frame_bytes = kSize * kSize * 3 / 2;
  REQUIRE(track.reference.size() == frame_bytes * kFrames);

  const codec_test::ChildEnd end = codec_test::run_in_child([&] {
    if (!codec_test::limit_address_space(extra_mb << 20)) return 97;
    return decode_limited_track(track);
  });
  INFO((end.hung
            ? "the child hung and was killed"
            : "exit " + std::to_string(end.exit_code) + ", signal " + std::to_string(end.signal)));
  CHECK_FALSE(end.hung);
  CHECK((end.exit_code == 0 || end.exit_code == 1));
}

TEST_CASE("a track decodes where memory first runs out with its frames or an error, every time",
          "[threads]") {
  if (!codec_test::address_space_limits_testable()) {
    SKIP("the address sanitizer cannot run under an address-space limit");
  }
  const LimitedTrack& track = limited_track();
  REQUIRE(track.reference.size() == size_t{kSize} * kSize * 3 / 2 * kFrames);
  codec_test::check_memory_sweep([&] { return decode_limited_track(track); });
}
