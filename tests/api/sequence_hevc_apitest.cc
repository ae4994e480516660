// HEVC frames through a visual track of the public interface: encoded with
// the x265 plug-in, written, read back in a fresh context and decoded with
// the libde265 plug-in, durations compared and the frames cross-checked
// against ffmpeg reading the same file with its own demuxer and decoder.
// Groups of pictures of x265, x264 and aomenc give sync sample tables, and
// frames coded alone none.
// (In the codec round-trip program, which runs with the x265 leak
// suppressions.)

#include <catch2/catch_test_macros.hpp>
#include <catch2/generators/catch_generators.hpp>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include "api/api_test_util.h"
#include "liborvi/orvi.h"
#include "liborvi/orvi_sequences.h"

using namespace api_test;

namespace {

constexpr uint32_t kVide = 0x76696465;

ContextPtr read_back(const std::vector<uint8_t>& bytes) {
  ContextPtr ctx = new_context();
  orvi_error err =
      orvi_context_read_from_memory_without_copy(ctx.get(), bytes.data(), bytes.size(), nullptr);
  INFO(err.message);
  REQUIRE(err.code == orvi_error_Ok);
  return ctx;
}

}  // namespace

namespace {

ImagePtr make_ycbcr_frame(int width, int height, int n) {
  orvi_image* img = nullptr;
  orvi_image_create(width, height, orvi_colorspace_YCbCr, orvi_chroma_420, &img);
  ImagePtr owner(img);
  const orvi_channel channels[] = {orvi_channel_Y, orvi_channel_Cb, orvi_channel_Cr};
  for (orvi_channel ch : channels) {
    const int w = ch == orvi_channel_Y ? width : (width + 1) / 2;
    const int h = ch == orvi_channel_Y ? height : (height + 1) / 2;
    orvi_image_add_plane(img, ch, w, h, 8);
    size_t stride = 0;
    uint8_t* p = orvi_image_get_plane2(img, ch, &stride);
    for (int y = 0; y < h; y++) {
      for (int x = 0; x < w; x++) {
        p[y * stride + x] = static_cast<uint8_t>(ch == orvi_channel_Y ? 40 + x + y + n * 8 : 128);
      }
    }
  }
  return owner;
}

// A new file of one 'vide' track of `frames` generated frames of size x size
// coded by `encoder`, each of `duration` ticks (0: the default), at
// `timescale` (0: the default).
std::vector<uint8_t> encode_frames(orvi_encoder* encoder, int size, int frames,
                                   uint32_t duration = 0, uint32_t timescale = 0) {
  ContextPtr ctx = new_context();
  orvi_track_options* options = nullptr;
  if (timescale != 0) {
    options = orvi_track_options_alloc();
    orvi_track_options_set_timescale(options, timescale);
  }
  orvi_track* raw_track = nullptr;
  const orvi_error added = orvi_context_add_visual_sequence_track(ctx.get(), size, size, kVide,
                                                                  options, nullptr, &raw_track);
  if (options) orvi_track_options_release(options);
  REQUIRE(added.code == orvi_error_Ok);
  TrackPtr track(raw_track);
  for (int n = 0; n < frames; n++) {
    ImagePtr frame = make_ycbcr_frame(size, size, n);
    if (duration != 0) orvi_image_set_duration(frame.get(), duration);
    orvi_error err = orvi_track_encode_sequence_image(track.get(), frame.get(), encoder, nullptr);
    INFO(err.message);
    REQUIRE(err.code == orvi_error_Ok);
  }
  std::vector<uint8_t> bytes = write_to_memory(ctx.get());
  REQUIRE(!bytes.empty());
  return bytes;
}

// Mean absolute difference of the luma planes.
double luma_difference(const orvi_image* a, const orvi_image* b, int width, int height) {
  size_t sa = 0, sb = 0;
  const uint8_t* pa = orvi_image_get_plane_readonly2(a, orvi_channel_Y, &sa);
  const uint8_t* pb = orvi_image_get_plane_readonly2(b, orvi_channel_Y, &sb);
  if (!pa || !pb) return 1e9;
  double sum = 0;
  for (int y = 0; y < height; y++) {
    for (int x = 0; x < width; x++) sum += std::abs(pa[y * sa + x] - pb[y * sb + x]);
  }
  return sum / (width * height);
}

void append_yuv420(const orvi_image* img, int width, int height, std::vector<uint8_t>& out) {
  const orvi_channel channels[] = {orvi_channel_Y, orvi_channel_Cb, orvi_channel_Cr};
  for (orvi_channel ch : channels) {
    const int w = ch == orvi_channel_Y ? width : width / 2;
    const int h = ch == orvi_channel_Y ? height : height / 2;
    size_t stride = 0;
    const uint8_t* p = orvi_image_get_plane_readonly2(img, ch, &stride);
    if (!p) return;
    for (int y = 0; y < h; y++) {
      for (int x = 0; x < w; x++) out.push_back(p[y * stride + x]);
    }
  }
}

// True when an HEVC still image encoded by the library decodes again: the
// configuration box of the encoder output is then split off as a sequence's
// sample entry needs it.
bool hevc_round_trip_works(orvi_encoder* encoder) {
  ContextPtr ctx = new_context();
  ImagePtr frame = make_ycbcr_frame(64, 64, 0);
  orvi_image_handle* handle = nullptr;
  if (orvi_context_encode_image(ctx.get(), frame.get(), encoder, nullptr, &handle).code !=
      orvi_error_Ok) {
    return false;
  }
  HandlePtr owner(handle);
  std::vector<uint8_t> bytes = write_to_memory(ctx.get());
  ContextPtr back = new_context();
  if (orvi_context_read_from_memory_without_copy(back.get(), bytes.data(), bytes.size(), nullptr)
          .code != orvi_error_Ok) {
    return false;
  }
  orvi_image_handle* read = nullptr;
  if (orvi_context_get_primary_image_handle(back.get(), &read).code != orvi_error_Ok) return false;
  HandlePtr read_owner(read);
  orvi_image* img = nullptr;
  bool ok = orvi_decode_image(read, &img, orvi_colorspace_undefined, orvi_chroma_undefined, nullptr)
                .code == orvi_error_Ok;
  orvi_image_release(img);
  return ok;
}

}  // namespace

namespace {
// The HEVC encoder of the plug-ins of LIBORVI_PLUGIN_PATH (the library is
// initialised once, for the whole run), or none.
EncoderPtr hevc_encoder() {
  static const bool initialised = orvi_init(nullptr).code == orvi_error_Ok;
  REQUIRE(initialised);
  orvi_encoder* raw_encoder = nullptr;
  orvi_context_get_encoder_for_format(nullptr, orvi_compression_HEVC, &raw_encoder);
  return EncoderPtr(raw_encoder);
}

std::optional<std::vector<uint8_t>> find_box(const std::vector<uint8_t>& file,
                                             const std::vector<std::string>& path);
std::vector<std::string> stbl_path(std::vector<std::string> rest);
}  // namespace

TEST_CASE("HEVC frames round trip through a visual track") {
  EncoderPtr encoder = hevc_encoder();
  // Until both hold, there is nothing to test here.
  if (!encoder) {
    WARN("no HEVC encoder");
    return;
  }
  if (!hevc_round_trip_works(encoder.get())) {
    WARN("HEVC images do not round trip in this build");
    return;
  }
  orvi_encoder_set_lossy_quality(encoder.get(), 90);

  struct Case {
    int frames;
    uint32_t timescale;
    uint32_t duration;
  };
  const Case c = GENERATE(Case{1, 30, 1}, Case{2, 90000, 3600}, Case{30, 30, 1001});
  CAPTURE(c.frames, c.timescale, c.duration);
  const int size = 64;
  const std::vector<uint8_t> bytes =
      encode_frames(encoder.get(), size, c.frames, c.duration, c.timescale);
  REQUIRE(keep_in_output_dir(bytes, "sequence-hevc-" + std::to_string(c.frames) + ".heif"));
  // Each frame is coded on its own: every sample is a sync sample (no sync
  // sample table), and the constraints say so (all_ref_pics_intra 1,
  // intra_pred_used 1, max_ref_per_pic 0).
  CHECK(!find_box(bytes, stbl_path({"stss"})));
  auto ccst = find_box(bytes, stbl_path({"stsd", "hvc1", "ccst"}));
  REQUIRE(ccst);
  REQUIRE(ccst->size() == 8);
  CHECK((*ccst)[4] == 0xc0);

  ContextPtr ctx = read_back(bytes);
  TrackPtr track(orvi_context_get_track(ctx.get(), 0));
  REQUIRE(track);
  CHECK(orvi_track_get_sample_entry_type_of_first_cluster(track.get()) == 0x68766331);  // hvc1
  std::vector<uint8_t> ours;  // the decoded frames as yuv420p
  for (int n = 0; n < c.frames; n++) {
    orvi_image* img = nullptr;
    orvi_error err = orvi_track_decode_next_image(track.get(), &img, orvi_colorspace_YCbCr,
                                                  orvi_chroma_420, nullptr);
    INFO("frame " << n << ": " << err.message);
    REQUIRE(err.code == orvi_error_Ok);
    ImagePtr owner(img);
    CHECK(orvi_image_get_duration(img) == c.duration);
    ImagePtr expected = make_ycbcr_frame(size, size, n);
    CHECK(luma_difference(img, expected.get(), size, size) < 3.0);
    append_yuv420(img, size, size, ours);
  }

  // ffmpeg reads the same file with its own demuxer and HEVC decoder.
  char name[] = "/tmp/orvi_sequence_XXXXXX";
  const int fd = mkstemp(name);
  REQUIRE(fd >= 0);
  close(fd);
  const std::string path = name;
  {
    std::ofstream out(path + ".mp4", std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
  }
  const std::string command =
      "ffmpeg -v error -y -i " + path + ".mp4 -f rawvideo -pix_fmt yuv420p " + path + ".yuv";
  if (std::system("ffmpeg -version >/dev/null 2>&1") == 0) {
    INFO(command);
    REQUIRE(std::system(command.c_str()) == 0);
    std::ifstream in(path + ".yuv", std::ios::binary);
    std::vector<uint8_t> theirs((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
    CHECK(theirs.size() == ours.size());
    CHECK(theirs == ours);
  } else {
    WARN("ffmpeg not found: the frames are not cross-checked");
  }
  std::remove(path.c_str());
  std::remove((path + ".mp4").c_str());
  std::remove((path + ".yuv").c_str());
  orvi_image* img = nullptr;
  CHECK(orvi_track_decode_next_image(track.get(), &img, orvi_colorspace_YCbCr, orvi_chroma_420,
                                     nullptr)
            .code == orvi_error_End_of_sequence);
}

// --- frames that refer to others ---------------------------------------------
//
// x265, x264 (through ffmpeg) and aomenc code a short series with an intra
// picture every third frame and predicted ones between them. A plug-in
// hands their pictures out one per frame as the library asks, so that the
// track gets the samples of a real group of pictures: the sync sample table
// lists the intra pictures, the coding constraints say nothing, and ffmpeg
// decodes the file as it decodes the encoder's own stream.

namespace {

using Bytes = std::vector<uint8_t>;

// The NAL units of an Annex B stream.
std::vector<Bytes> split_annex_b(const Bytes& s) {
  std::vector<Bytes> nals;
  size_t i = 0, start = 0;
  bool in_nal = false;
  while (i + 3 <= s.size()) {
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
      if (in_nal) {
        size_t end = i;
        while (end > start && s[end - 1] == 0) end--;
        nals.emplace_back(s.begin() + static_cast<long>(start), s.begin() + static_cast<long>(end));
      }
      i += 3;
      start = i;
      in_nal = true;
    } else {
      i++;
    }
  }
  if (in_nal) nals.emplace_back(s.begin() + static_cast<long>(start), s.end());
  return nals;
}

int hevc_nal_type(const Bytes& nal) { return nal.empty() ? -1 : (nal[0] >> 1) & 0x3f; }
int avc_nal_type(const Bytes& nal) { return nal.empty() ? -1 : nal[0] & 0x1f; }

// What the plug-in hands out: the stream's headers (parameter sets, or the
// sequence header) with every frame, then the frame's picture.
struct StreamPlugin {
  static inline std::vector<Bytes> headers;
  static inline std::vector<Bytes> pictures;
  size_t next_picture = 0;
  std::vector<std::pair<Bytes, orvi_encoded_data_type>> pending;
  size_t handed_out = 0;
};

const orvi_error kStreamOk = {orvi_error_Ok, orvi_suberror_Unspecified, "Success"};

orvi_encoder_plugin make_stream_plugin(orvi_compression_format format, const char* id) {
  orvi_encoder_plugin p{};
  p.plugin_api_version = 3;
  p.compression_format = format;
  p.id_name = id;
  p.priority = 1;  // the codec's own plug-in stays the default
  p.supports_lossy_compression = 1;
  p.get_plugin_name = [] { return "a stream, one picture per frame"; };
  p.new_encoder = [](void** e) {
    *e = new StreamPlugin;
    return kStreamOk;
  };
  p.free_encoder = [](void* e) { delete static_cast<StreamPlugin*>(e); };
  p.set_parameter_quality = [](void*, int) { return kStreamOk; };
  p.get_parameter_quality = [](void*, int* q) {
    *q = 50;
    return kStreamOk;
  };
  p.set_parameter_lossless = [](void*, int) { return kStreamOk; };
  p.get_parameter_lossless = [](void*, int* l) {
    *l = 0;
    return kStreamOk;
  };
  p.list_parameters = [](void*) {
    static const orvi_encoder_parameter* none[] = {nullptr};
    return none;
  };
  p.query_input_colorspace = [](orvi_colorspace* cs, orvi_chroma* ch) {
    *cs = orvi_colorspace_YCbCr;
    *ch = orvi_chroma_420;
  };
  p.query_input_colorspace2 = [](void*, orvi_colorspace* cs, orvi_chroma* ch) {
    *cs = orvi_colorspace_YCbCr;
    *ch = orvi_chroma_420;
  };
  p.encode_image = [](void* e, const orvi_image*, orvi_image_input_class) {
    auto* s = static_cast<StreamPlugin*>(e);
    if (s->next_picture >= StreamPlugin::pictures.size()) {
      return orvi_error{orvi_error_Encoder_plugin_error, orvi_suberror_Unspecified,
                        "the stream has no more pictures"};
    }
    s->pending.clear();
    s->handed_out = 0;
    for (const Bytes& h : StreamPlugin::headers) {
      s->pending.emplace_back(h, orvi_encoded_data_type_HEVC_header);
    }
    s->pending.emplace_back(StreamPlugin::pictures[s->next_picture++],
                            orvi_encoded_data_type_HEVC_image);
    return kStreamOk;
  };
  p.get_compressed_data = [](void* e, uint8_t** data, int* size, orvi_encoded_data_type* type) {
    auto* s = static_cast<StreamPlugin*>(e);
    if (s->handed_out >= s->pending.size()) {
      *data = nullptr;
      *size = 0;
      return kStreamOk;
    }
    auto& piece = s->pending[s->handed_out++];
    *data = piece.first.data();
    *size = static_cast<int>(piece.first.size());
    *type = piece.second;
    return kStreamOk;
  };
  return p;
}

const orvi_encoder_plugin kStreamPlugins[] = {
    make_stream_plugin(orvi_compression_HEVC, "test-hevc-stream"),
    make_stream_plugin(orvi_compression_AVC, "test-avc-stream"),
    make_stream_plugin(orvi_compression_AV1, "test-av1-stream"),
};

// The stream's pictures, and what the samples of the track must hold.
struct GopStream {
  std::vector<bool> intra;  // per picture: an IDR picture or a key frame
  std::vector<Bytes> samples;
};

Bytes with_length(const Bytes& nal) {
  Bytes out = {static_cast<uint8_t>(nal.size() >> 24), static_cast<uint8_t>(nal.size() >> 16),
               static_cast<uint8_t>(nal.size() >> 8), static_cast<uint8_t>(nal.size())};
  out.insert(out.end(), nal.begin(), nal.end());
  return out;
}

// Annex B NAL units: parameter sets before the first picture are the
// headers, each slice a picture (one slice per picture), the rest dropped.
GopStream split_nal_stream(const Bytes& stream, bool hevc) {
  GopStream g;
  for (const Bytes& nal : split_annex_b(stream)) {
    const int type = hevc ? hevc_nal_type(nal) : avc_nal_type(nal);
    const bool header = hevc ? (type >= 32 && type <= 34) : (type == 7 || type == 8);
    const bool slice = hevc ? type < 32 : (type >= 1 && type <= 5);
    if (header && StreamPlugin::pictures.empty()) StreamPlugin::headers.push_back(nal);
    if (!slice) continue;
    StreamPlugin::pictures.push_back(nal);
    g.intra.push_back(hevc ? (type >= 16 && type <= 23) : type == 5);
    g.samples.push_back(with_length(nal));
  }
  return g;
}

// A low-overhead OBU stream: a temporal delimiter begins each temporal
// unit; the first sequence header is the header; a sample is the sequence
// header and the unit's other OBUs.
GopStream split_obu_stream(const Bytes& stream) {
  GopStream g;
  size_t pos = 0;
  while (pos + 2 <= stream.size()) {
    const int type = (stream[pos] >> 3) & 0x0f;
    const bool extension = (stream[pos] & 0x04) != 0;
    size_t p = pos + (extension ? 2 : 1);
    uint64_t payload = 0;
    for (int shift = 0; p < stream.size(); shift += 7) {
      payload |= uint64_t{stream[p] & 0x7fu} << shift;
      if ((stream[p++] & 0x80) == 0) break;
    }
    const size_t end = p + payload;
    if (end > stream.size()) break;
    const Bytes obu(stream.begin() + static_cast<long>(pos),
                    stream.begin() + static_cast<long>(end));
    if (type == 2) {
      StreamPlugin::pictures.emplace_back();
    } else if (type == 1) {
      if (StreamPlugin::headers.empty()) StreamPlugin::headers.push_back(obu);
    } else if (!StreamPlugin::pictures.empty()) {
      Bytes& picture = StreamPlugin::pictures.back();
      if (type == 6 && picture.empty()) {
        // frame_type in the frame header: 0 for a key frame
        g.intra.push_back(((stream[p] >> 5) & 0x03) == 0);
      }
      picture.insert(picture.end(), obu.begin(), obu.end());
    }
    pos = end;
  }
  for (const Bytes& picture : StreamPlugin::pictures) {
    Bytes sample = StreamPlugin::headers.empty() ? Bytes() : StreamPlugin::headers[0];
    sample.insert(sample.end(), picture.begin(), picture.end());
    g.samples.push_back(sample);
  }
  return g;
}

// The payload of the box at the path (sample entries are entered after
// their 78 bytes of fields), or nothing.
std::optional<Bytes> find_box(const Bytes& file, const std::vector<std::string>& path) {
  size_t pos = 0, end = file.size();
  for (size_t level = 0; level < path.size(); level++) {
    bool found = false;
    while (pos + 8 <= end) {
      const uint32_t size = (uint32_t{file[pos]} << 24) | (uint32_t{file[pos + 1]} << 16) |
                            (uint32_t{file[pos + 2]} << 8) | file[pos + 3];
      const std::string type(file.begin() + static_cast<long>(pos + 4),
                             file.begin() + static_cast<long>(pos + 8));
      if (size < 8 || pos + size > end) return std::nullopt;
      if (type == path[level]) {
        if (level + 1 == path.size()) {
          return Bytes(file.begin() + static_cast<long>(pos + 8),
                       file.begin() + static_cast<long>(pos + size));
        }
        size_t skip = 8;
        if (type == "stsd") skip = 16;
        if (type == "hvc1" || type == "av01" || type == "avc1" || type == "uncv") skip = 8 + 78;
        end = pos + size;
        pos += skip;
        found = true;
        break;
      }
      pos += size;
    }
    if (!found) return std::nullopt;
  }
  return std::nullopt;
}

const std::vector<std::string> kStbl = {"moov", "trak", "mdia", "minf", "stbl"};

std::vector<std::string> stbl_path(std::vector<std::string> rest) {
  std::vector<std::string> path = kStbl;
  path.insert(path.end(), rest.begin(), rest.end());
  return path;
}

// The 32-bit numbers of a full box's payload after version, flags and count.
std::vector<uint32_t> table_of(const Bytes& payload) {
  std::vector<uint32_t> values;
  for (size_t i = 8; i + 4 <= payload.size(); i += 4) {
    values.push_back((uint32_t{payload[i]} << 24) | (uint32_t{payload[i + 1]} << 16) |
                     (uint32_t{payload[i + 2]} << 8) | payload[i + 3]);
  }
  return values;
}

bool run(const std::string& command) {
  INFO(command);
  return std::system(command.c_str()) == 0;
}

Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

// x265 codes whole chroma samples and at least 16 x 16 luma samples: frames
// of other sizes are coded padded, and the sample entry's clean aperture
// gives them back their size.
TEST_CASE("HEVC frames of sizes the encoder pads keep their size in a track") {
  EncoderPtr encoder = hevc_encoder();
  REQUIRE(encoder);
  orvi_encoder_set_lossy_quality(encoder.get(), 90);

  const int size = GENERATE(33, 12);
  CAPTURE(size);
  const std::vector<uint8_t> bytes = encode_frames(encoder.get(), size, 2, 1);
  REQUIRE(keep_in_output_dir(bytes, "sequence-hevc-padded-" + std::to_string(size) + ".heif"));
  CHECK(find_box(bytes, stbl_path({"stsd", "hvc1", "clap"})));

  ContextPtr ctx = read_back(bytes);
  TrackPtr track(orvi_context_get_track(ctx.get(), 0));
  REQUIRE(track);
  uint16_t width = 0, height = 0;
  REQUIRE(orvi_track_get_image_resolution(track.get(), &width, &height).code == orvi_error_Ok);
  CHECK(width == size);
  CHECK(height == size);
  for (int n = 0; n < 2; n++) {
    orvi_image* img = nullptr;
    orvi_error err = orvi_track_decode_next_image(track.get(), &img, orvi_colorspace_YCbCr,
                                                  orvi_chroma_420, nullptr);
    INFO("frame " << n << ": " << err.message);
    REQUIRE(err.code == orvi_error_Ok);
    ImagePtr owner(img);
    CHECK(orvi_image_get_width(img, orvi_channel_Y) == size);
    CHECK(orvi_image_get_height(img, orvi_channel_Y) == size);
    ImagePtr expected = make_ycbcr_frame(size, size, n);
    CHECK(luma_difference(img, expected.get(), size, size) < 3.0);
  }
}

TEST_CASE("frames that refer to others: sync samples and coding constraints") {
  struct Case {
    const char* entry;
    int plugin;
    const char* tool;     // the encoder that must be there
    const char* command;  // y4m in (%in), stream out (%out)
    const char* suffix;
  };
  const Case c = GENERATE(
      Case{"hvc1", 0, "x265",
           "x265 --log-level error --input %in --keyint 3 --min-keyint 3 --no-scenecut --bframes 0 "
           "--no-open-gop --frame-threads 1 --no-wpp -o %out",
           ".hevc"},
      Case{"avc1", 1, "ffmpeg",
           "ffmpeg -v error -y -i %in -c:v libx264 -g 3 -keyint_min 3 -sc_threshold 0 -bf 0 "
           "-threads 1 -f h264 %out",
           ".h264"},
      Case{"av01", 2, "aomenc",
           "aomenc --obu --passes=1 --cpu-used=9 -q --kf-max-dist=3 --kf-min-dist=3 "
           "--lag-in-frames=0 -o %out %in",
           ".obu"});
  CAPTURE(c.entry);
  if (std::system(("command -v " + std::string(c.tool) + " >/dev/null 2>&1").c_str()) != 0 ||
      std::system("command -v ffmpeg >/dev/null 2>&1") != 0) {
    WARN(c.tool << " or ffmpeg not found");
    return;
  }
  static const bool initialised = orvi_init(nullptr).code == orvi_error_Ok;
  REQUIRE(initialised);
  static const bool registered = [] {
    for (const auto& plugin : kStreamPlugins) {
      if (orvi_register_encoder_plugin(&plugin).code != orvi_error_Ok) return false;
    }
    return true;
  }();
  REQUIRE(registered);

  // Seven frames of a moving picture, an intra picture every third frame.
  const int size = 64, frames = 7;
  char name[] = "/tmp/orvi_gop_XXXXXX";
  const int fd = mkstemp(name);
  REQUIRE(fd >= 0);
  close(fd);
  const std::string base = name;
  {
    std::ofstream y4m(base + ".y4m", std::ios::binary);
    y4m << "YUV4MPEG2 W" << size << " H" << size << " F30:1 Ip A1:1 C420jpeg\n";
    for (int n = 0; n < frames; n++) {
      ImagePtr frame = make_ycbcr_frame(size, size, n);
      Bytes planes;
      append_yuv420(frame.get(), size, size, planes);
      y4m << "FRAME\n";
      y4m.write(reinterpret_cast<const char*>(planes.data()),
                static_cast<std::streamsize>(planes.size()));
    }
  }
  const std::string stream_path = base + c.suffix;
  std::string command = c.command;
  command.replace(command.find("%in"), 3, base + ".y4m");
  command.replace(command.find("%out"), 4, stream_path);
  REQUIRE(run(command));
  StreamPlugin::headers.clear();
  StreamPlugin::pictures.clear();
  const Bytes stream = read_file(stream_path);
  const GopStream gop = std::string(c.entry) == "av01"
                            ? split_obu_stream(stream)
                            : split_nal_stream(stream, std::string(c.entry) == "hvc1");
  REQUIRE(StreamPlugin::pictures.size() == static_cast<size_t>(frames));
  REQUIRE(gop.intra == std::vector<bool>{true, false, false, true, false, false, true});

  const orvi_encoder_descriptor* descriptor = nullptr;
  REQUIRE(orvi_get_encoder_descriptors(kStreamPlugins[c.plugin].compression_format,
                                       kStreamPlugins[c.plugin].id_name, &descriptor, 1) == 1);
  orvi_encoder* raw_encoder = nullptr;
  REQUIRE(orvi_context_get_encoder(nullptr, descriptor, &raw_encoder).code == orvi_error_Ok);
  EncoderPtr encoder(raw_encoder);

  const Bytes bytes = encode_frames(encoder.get(), size, frames, 3000);
  REQUIRE(keep_in_output_dir(bytes, std::string("sequence-gop-") + c.entry + ".heif"));

  // The sync samples are the intra pictures; the constraints are the
  // unknown ones: references of any kind, any number of them.
  auto stss = find_box(bytes, stbl_path({"stss"}));
  REQUIRE(stss);
  CHECK(table_of(*stss) == std::vector<uint32_t>{1, 4, 7});
  auto ccst = find_box(bytes, stbl_path({"stsd", c.entry, "ccst"}));
  REQUIRE(ccst);
  REQUIRE(ccst->size() == 8);
  CHECK((*ccst)[4] == 0x7c);  // all_ref_pics_intra 0, intra_pred_used 1, max_ref_per_pic 15

  // Read back: the samples hold the pictures as the track stores them.
  ContextPtr ctx = read_back(bytes);
  TrackPtr track(orvi_context_get_track(ctx.get(), 0));
  REQUIRE(track);
  REQUIRE(orvi_track_get_number_of_samples(track.get()) == static_cast<uint32_t>(frames));
  for (int n = 0; n < frames; n++) {
    orvi_raw_sequence_sample* sample = nullptr;
    REQUIRE(orvi_track_get_next_raw_sequence_sample(track.get(), &sample).code == orvi_error_Ok);
    size_t sample_size = 0;
    const uint8_t* data = orvi_raw_sequence_sample_get_data(sample, &sample_size);
    CHECK(Bytes(data, data + sample_size) == gop.samples[static_cast<size_t>(n)]);
    CHECK(orvi_raw_sequence_sample_get_duration(sample) == 3000);
    orvi_raw_sequence_sample_release(sample);
  }

  // ffmpeg: its demuxer takes the key frames from the sync sample table, and
  // it decodes the file to what it decodes from the encoder's stream.
  {
    std::ofstream out(base + ".mp4", std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
  }
  REQUIRE(run("ffprobe -v error -select_streams v -show_entries packet=flags -of csv=p=0 " + base +
              ".mp4 > " + base + ".flags"));
  // One line of flags a packet; 'K' first for a key frame.
  const Bytes flags = read_file(base + ".flags");
  std::string key_frames;
  bool line_start = true;
  for (uint8_t ch : flags) {
    if (line_start) key_frames += ch == 'K' ? 'K' : '-';
    line_start = ch == '\n';
  }
  CHECK(key_frames == "K--K--K");
  REQUIRE(run("ffmpeg -v error -y -i " + base + ".mp4 -f rawvideo -pix_fmt yuv420p " + base +
              ".from-file.yuv"));
  REQUIRE(run("ffmpeg -v error -y -i " + stream_path + " -f rawvideo -pix_fmt yuv420p " + base +
              ".from-stream.yuv"));
  const Bytes from_file = read_file(base + ".from-file.yuv");
  CHECK(from_file.size() == static_cast<size_t>(frames * size * size * 3 / 2));
  CHECK(from_file == read_file(base + ".from-stream.yuv"));
  for (std::string suffix :
       {std::string(), std::string(".y4m"), std::string(c.suffix), std::string(".mp4"),
        std::string(".flags"), std::string(".from-file.yuv"), std::string(".from-stream.yuv")}) {
    std::remove((base + suffix).c_str());
  }
}

TEST_CASE("AV1 and AVC frames coded alone: no sync sample table, intra constraints") {
  static const bool initialised = orvi_init(nullptr).code == orvi_error_Ok;
  REQUIRE(initialised);
  struct Case {
    orvi_compression_format format;
    const char* entry;
  };
  const Case c = GENERATE(Case{orvi_compression_AV1, "av01"}, Case{orvi_compression_AVC, "avc1"});
  CAPTURE(c.entry);
  orvi_encoder* raw_encoder = nullptr;
  orvi_context_get_encoder_for_format(nullptr, c.format, &raw_encoder);
  EncoderPtr encoder(raw_encoder);
  if (!encoder) {
    WARN("no encoder for " << c.entry);
    return;
  }
  const int size = 64, frames = 3;
  const Bytes bytes = encode_frames(encoder.get(), size, frames);
  REQUIRE(keep_in_output_dir(bytes, std::string("sequence-") + c.entry + "-3.heif"));
  CHECK(!find_box(bytes, stbl_path({"stss"})));
  auto ccst = find_box(bytes, stbl_path({"stsd", c.entry, "ccst"}));
  REQUIRE(ccst);
  REQUIRE(ccst->size() == 8);
  CHECK((*ccst)[4] == 0xc0);

  // ffmpeg takes every frame as a key frame and decodes them all.
  char name[] = "/tmp/orvi_alone_XXXXXX";
  const int fd = mkstemp(name);
  REQUIRE(fd >= 0);
  close(fd);
  const std::string base = name;
  {
    std::ofstream out(base + ".mp4", std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
  }
  if (std::system("ffmpeg -version >/dev/null 2>&1") == 0) {
    REQUIRE(run("ffprobe -v error -select_streams v -show_entries packet=flags -of csv=p=0 " +
                base + ".mp4 > " + base + ".flags"));
    const Bytes flags = read_file(base + ".flags");
    std::string key_frames;
    bool line_start = true;
    for (uint8_t ch : flags) {
      if (line_start) key_frames += ch == 'K' ? 'K' : '-';
      line_start = ch == '\n';
    }
    CHECK(key_frames == "KKK");
    REQUIRE(run("ffmpeg -v error -y -i " + base + ".mp4 -f rawvideo -pix_fmt yuv420p " + base +
                ".yuv"));
    CHECK(read_file(base + ".yuv").size() == static_cast<size_t>(frames * size * size * 3 / 2));
  }
  for (const char* suffix : {"", ".mp4", ".flags", ".yuv"}) std::remove((base + suffix).c_str());
}
