// Image sequences through the public interface: visual tracks of
// uncompressed frames written, read back in a fresh context and decoded
// frame by frame (samples and durations compared); metadata tracks of raw
// samples with their URI; track references; refusals of frames that do not
// fit; files without a still image.

#include <catch2/catch_test_macros.hpp>
#include <catch2/generators/catch_generators.hpp>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

#include "api/api_test_util.h"
#include "liborvi/orvi.h"
#include "liborvi/orvi_sequences.h"

using namespace api_test;

namespace {

struct TrackDeleter {
  void operator()(orvi_track* t) const { orvi_track_release(t); }
};
using TrackPtr = std::unique_ptr<orvi_track, TrackDeleter>;

constexpr uint32_t kVide = 0x76696465;
constexpr uint32_t kMeta = 0x6d657461;
constexpr uint32_t kCdsc = 0x63647363;

// Frame n: a monochrome 8-bit picture whose sample (x, y) is x * 3 + y * 5 + n * 11.
ImagePtr make_frame(int width, int height, int n) {
  orvi_image* img = nullptr;
  if (orvi_image_create(width, height, orvi_colorspace_monochrome, orvi_chroma_monochrome, &img)
          .code != orvi_error_Ok) {
    return nullptr;
  }
  ImagePtr owner(img);
  if (orvi_image_add_plane(img, orvi_channel_Y, width, height, 8).code != orvi_error_Ok) {
    return nullptr;
  }
  size_t stride = 0;
  uint8_t* p = orvi_image_get_plane2(img, orvi_channel_Y, &stride);
  for (int y = 0; y < height; y++) {
    for (int x = 0; x < width; x++)
      p[y * stride + x] = static_cast<uint8_t>(x * 3 + y * 5 + n * 11);
  }
  return owner;
}

bool frame_matches(const orvi_image* img, int width, int height, int n) {
  if (orvi_image_get_primary_width(img) != width || orvi_image_get_primary_height(img) != height) {
    return false;
  }
  size_t stride = 0;
  const uint8_t* p = orvi_image_get_plane_readonly2(img, orvi_channel_Y, &stride);
  if (!p) return false;
  for (int y = 0; y < height; y++) {
    for (int x = 0; x < width; x++) {
      if (p[y * stride + x] != static_cast<uint8_t>(x * 3 + y * 5 + n * 11)) return false;
    }
  }
  return true;
}

std::string content_id(int n) {
  return "urn:uuid:00000000-0000-0000-0000-" + std::to_string(100000 + n);
}

uint64_t tai_time(int n) { return 1700000000000000000ull + static_cast<uint64_t>(n) * 33366667; }

EncoderPtr unci_encoder() {
  orvi_encoder* encoder = nullptr;
  orvi_context_get_encoder_for_format(nullptr, orvi_compression_uncompressed, &encoder);
  return EncoderPtr(encoder);
}

// With ORVI_TEST_OUTPUT_DIR set, the written file is kept there (for the
// compliance check of the CI run).
void keep_file(const std::vector<uint8_t>& bytes, const std::string& name) {
  const char* dir = std::getenv("ORVI_TEST_OUTPUT_DIR");
  if (!dir) return;
  std::ofstream out(std::string(dir) + "/" + name, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

ContextPtr read_back(const std::vector<uint8_t>& bytes) {
  ContextPtr ctx = new_context();
  orvi_error err =
      orvi_context_read_from_memory_without_copy(ctx.get(), bytes.data(), bytes.size(), nullptr);
  INFO(err.message);
  REQUIRE(err.code == orvi_error_Ok);
  return ctx;
}

}  // namespace

TEST_CASE("uncompressed frames round trip through a visual track") {
  struct Case {
    int frames;
    uint32_t timescale;
    uint32_t duration;
  };
  const Case c = GENERATE(Case{1, 30, 1}, Case{2, 90000, 3600}, Case{30, 30, 1001},
                          Case{2, 30, 3600}, Case{30, 90000, 1});
  CAPTURE(c.frames, c.timescale, c.duration);
  const int width = 12, height = 10;

  std::vector<uint8_t> bytes;
  {
    ContextPtr ctx = new_context();
    EncoderPtr encoder = unci_encoder();
    REQUIRE(encoder);
    orvi_track_options* options = orvi_track_options_alloc();
    orvi_track_options_set_timescale(options, c.timescale);
    orvi_tai_clock_info* clock = orvi_tai_clock_info_alloc();
    clock->time_uncertainty = 999;
    clock->clock_resolution = 1000;
    clock->clock_drift_rate = -12;
    clock->clock_type = orvi_tai_clock_type_synchronized;
    orvi_track_options_set_tai_clock_info(options, clock);
    orvi_tai_clock_info_release(clock);
    orvi_context_set_sequence_timescale(ctx.get(), c.timescale);
    orvi_track* raw_track = nullptr;
    REQUIRE(orvi_context_add_visual_sequence_track(ctx.get(), width, height, kVide, options,
                                                   nullptr, &raw_track)
                .code == orvi_error_Ok);
    orvi_track_options_release(options);
    TrackPtr track(raw_track);
    for (int n = 0; n < c.frames; n++) {
      ImagePtr frame = make_frame(width, height, n);
      orvi_image_set_duration(frame.get(), c.duration);
      // Every other frame carries a content id.
      if (n % 2 == 0) orvi_image_set_gimi_sample_content_id(frame.get(), content_id(n).c_str());
      // Every frame but the second carries a TAI timestamp.
      if (n != 1) {
        orvi_tai_timestamp_packet* stamp = orvi_tai_timestamp_packet_alloc();
        stamp->tai_timestamp = tai_time(n);
        stamp->synchronization_state = 1;
        stamp->timestamp_is_modified = n % 3 == 0;
        REQUIRE(orvi_image_set_tai_timestamp(frame.get(), stamp).code == orvi_error_Ok);
        orvi_tai_timestamp_packet_release(stamp);
      }
      orvi_error err =
          orvi_track_encode_sequence_image(track.get(), frame.get(), encoder.get(), nullptr);
      INFO(err.message);
      REQUIRE(err.code == orvi_error_Ok);
    }
    bytes = write_to_memory(ctx.get());
    REQUIRE(!bytes.empty());
  }
  keep_file(bytes, "sequence-" + std::to_string(c.frames) + "-" + std::to_string(c.timescale) +
                       "-" + std::to_string(c.duration) + ".heif");

  ContextPtr ctx = read_back(bytes);
  REQUIRE(orvi_context_has_sequence(ctx.get()));
  REQUIRE(orvi_context_number_of_sequence_tracks(ctx.get()) == 1);
  CHECK(orvi_context_get_number_of_top_level_images(ctx.get()) == 0);
  CHECK(orvi_context_get_sequence_timescale(ctx.get()) == c.timescale);
  CHECK(orvi_context_get_sequence_duration(ctx.get()) == uint64_t{c.duration} * c.frames);

  uint32_t id = 0;
  orvi_context_get_track_ids(ctx.get(), &id);
  TrackPtr track(orvi_context_get_track(ctx.get(), 0));
  REQUIRE(track);
  CHECK(orvi_track_get_id(track.get()) == id);
  CHECK(orvi_track_get_track_handler_type(track.get()) == kVide);
  CHECK(orvi_track_get_timescale(track.get()) == c.timescale);
  CHECK(orvi_track_get_sample_entry_type_of_first_cluster(track.get()) == 0x756e6376);  // uncv
  uint16_t w = 0, h = 0;
  REQUIRE(orvi_track_get_image_resolution(track.get(), &w, &h).code == orvi_error_Ok);
  CHECK((w == width && h == height));
  const orvi_tai_clock_info* clock = orvi_track_get_tai_clock_info_of_first_cluster(track.get());
  REQUIRE(clock);
  CHECK(clock->time_uncertainty == 999);
  CHECK(clock->clock_resolution == 1000);
  CHECK(clock->clock_drift_rate == -12);
  CHECK(clock->clock_type == orvi_tai_clock_type_synchronized);
  REQUIRE(orvi_track_get_number_of_sample_aux_infos(track.get()) == 2);
  orvi_sample_aux_info_type aux[2]{};
  orvi_track_get_sample_aux_info_types(track.get(), aux);
  CHECK(aux[0].type == 0x73756964);  // suid
  CHECK(aux[1].type == 0x73746169);  // stai

  for (int n = 0; n < c.frames; n++) {
    orvi_image* img = nullptr;
    orvi_error err = orvi_track_decode_next_image(track.get(), &img, orvi_colorspace_undefined,
                                                  orvi_chroma_undefined, nullptr);
    INFO(err.message);
    REQUIRE(err.code == orvi_error_Ok);
    ImagePtr owner(img);
    CHECK(orvi_image_get_duration(img) == c.duration);
    CHECK(frame_matches(img, width, height, n));
    const char* id = orvi_image_get_gimi_sample_content_id(img);
    if (n % 2 == 0) {
      REQUIRE(id != nullptr);
      CHECK(std::string(id) == content_id(n));
    } else {
      CHECK(id == nullptr);
    }
    orvi_string_release(id);
    orvi_tai_timestamp_packet* stamp = nullptr;
    REQUIRE(orvi_image_get_tai_timestamp(img, &stamp).code == orvi_error_Ok);
    if (n == 1) {
      CHECK(stamp == nullptr);
    } else {
      REQUIRE(stamp);
      CHECK(stamp->tai_timestamp == tai_time(n));
      CHECK(stamp->synchronization_state == 1);
      CHECK(stamp->timestamp_generation_failure == 0);
      CHECK(stamp->timestamp_is_modified == (n % 3 == 0));
    }
    orvi_tai_timestamp_packet_release(stamp);
  }
  orvi_image* img = nullptr;
  CHECK(orvi_track_decode_next_image(track.get(), &img, orvi_colorspace_undefined,
                                     orvi_chroma_undefined, nullptr)
            .code == orvi_error_End_of_sequence);
  CHECK(img == nullptr);
}

TEST_CASE("a frame that does not fit the track is refused and adds nothing") {
  ContextPtr ctx = new_context();
  EncoderPtr encoder = unci_encoder();
  orvi_track* raw_track = nullptr;
  REQUIRE(
      orvi_context_add_visual_sequence_track(ctx.get(), 8, 8, kVide, nullptr, nullptr, &raw_track)
          .code == orvi_error_Ok);
  TrackPtr track(raw_track);
  ImagePtr wrong = make_frame(9, 8, 0);
  CHECK(orvi_track_encode_sequence_image(track.get(), wrong.get(), encoder.get(), nullptr).code ==
        orvi_error_Usage_error);
  CHECK(orvi_track_get_number_of_samples(track.get()) == 0);
  ImagePtr right = make_frame(8, 8, 0);
  REQUIRE(orvi_track_encode_sequence_image(track.get(), right.get(), encoder.get(), nullptr).code ==
          orvi_error_Ok);
  CHECK(orvi_track_get_number_of_samples(track.get()) == 1);

  // Raw samples do not go into a visual track, and a visual track is not 'meta'.
  orvi_raw_sequence_sample* sample = orvi_raw_sequence_sample_alloc();
  CHECK(orvi_track_add_raw_sequence_sample(track.get(), sample).code == orvi_error_Usage_error);
  orvi_raw_sequence_sample_release(sample);
  CHECK(orvi_context_add_visual_sequence_track(ctx.get(), 8, 8, kMeta, nullptr, nullptr, &raw_track)
            .code == orvi_error_Usage_error);
}

TEST_CASE("a metadata track keeps its URI, raw samples, durations and reference") {
  const std::vector<std::vector<uint8_t>> samples = {{1, 2, 3}, {}, {0xff, 0, 0x10, 0x20}};
  const uint32_t durations[] = {100, 200, 300};
  const char* uri = "urn:example:orvi:test-metadata";
  std::vector<uint8_t> bytes;
  {
    ContextPtr ctx = new_context();
    EncoderPtr encoder = unci_encoder();
    orvi_track* raw = nullptr;
    REQUIRE(orvi_context_add_visual_sequence_track(ctx.get(), 4, 4, kVide, nullptr, nullptr, &raw)
                .code == orvi_error_Ok);
    TrackPtr video(raw);
    ImagePtr frame = make_frame(4, 4, 3);
    REQUIRE(
        orvi_track_encode_sequence_image(video.get(), frame.get(), encoder.get(), nullptr).code ==
        orvi_error_Ok);

    REQUIRE(orvi_context_add_uri_metadata_sequence_track(ctx.get(), uri, nullptr, &raw).code ==
            orvi_error_Ok);
    TrackPtr meta(raw);
    for (size_t i = 0; i < samples.size(); i++) {
      orvi_raw_sequence_sample* s = orvi_raw_sequence_sample_alloc();
      REQUIRE(orvi_raw_sequence_sample_set_data(s, samples[i].data(), samples[i].size()).code ==
              orvi_error_Ok);
      orvi_raw_sequence_sample_set_duration(s, durations[i]);
      REQUIRE(orvi_track_add_raw_sequence_sample(meta.get(), s).code == orvi_error_Ok);
      orvi_raw_sequence_sample_release(s);
    }
    REQUIRE(orvi_track_add_reference_to_track(meta.get(), kCdsc, video.get()).code ==
            orvi_error_Ok);
    bytes = write_to_memory(ctx.get());
    REQUIRE(!bytes.empty());
  }
  keep_file(bytes, "sequence-metadata.heif");

  ContextPtr ctx = read_back(bytes);
  REQUIRE(orvi_context_number_of_sequence_tracks(ctx.get()) == 2);
  uint32_t ids[2] = {};
  orvi_context_get_track_ids(ctx.get(), ids);
  TrackPtr video(orvi_context_get_track(ctx.get(), 0));
  REQUIRE(video);
  CHECK(orvi_track_get_id(video.get()) == ids[0]);
  uint32_t referring = 0;
  REQUIRE(orvi_track_find_referring_tracks(video.get(), kCdsc, &referring, 1) == 1);
  CHECK(referring == ids[1]);

  TrackPtr meta(orvi_context_get_track(ctx.get(), referring));
  REQUIRE(meta);
  CHECK(orvi_track_get_track_handler_type(meta.get()) == kMeta);
  CHECK(orvi_track_get_sample_entry_type_of_first_cluster(meta.get()) == 0x7572696d);  // urim
  uint16_t w, h;
  CHECK(orvi_track_get_image_resolution(meta.get(), &w, &h).code == orvi_error_Usage_error);
  const char* read_uri = nullptr;
  REQUIRE(orvi_track_get_urim_sample_entry_uri_of_first_cluster(meta.get(), &read_uri).code ==
          orvi_error_Ok);
  CHECK(std::string(read_uri) == uri);
  orvi_string_release(read_uri);

  REQUIRE(orvi_track_get_number_of_track_reference_types(meta.get()) == 1);
  uint32_t type = 0;
  orvi_track_get_track_reference_types(meta.get(), &type);
  CHECK(type == kCdsc);
  REQUIRE(orvi_track_get_number_of_track_reference_of_type(meta.get(), kCdsc) == 1);
  uint32_t to = 0;
  CHECK(orvi_track_get_references_from_track(meta.get(), kCdsc, &to) == 1);
  CHECK(to == ids[0]);

  for (size_t i = 0; i < samples.size(); i++) {
    orvi_raw_sequence_sample* s = nullptr;
    REQUIRE(orvi_track_get_next_raw_sequence_sample(meta.get(), &s).code == orvi_error_Ok);
    size_t size = 0;
    const uint8_t* data = orvi_raw_sequence_sample_get_data(s, &size);
    CHECK(std::vector<uint8_t>(data, data + size) == samples[i]);
    CHECK(orvi_raw_sequence_sample_get_duration(s) == durations[i]);
    orvi_raw_sequence_sample_release(s);
  }
  orvi_raw_sequence_sample* s = nullptr;
  CHECK(orvi_track_get_next_raw_sequence_sample(meta.get(), &s).code == orvi_error_End_of_sequence);
}

TEST_CASE("a still image and a sequence in one file") {
  std::vector<uint8_t> bytes;
  {
    ContextPtr ctx = new_context();
    EncoderPtr encoder = unci_encoder();
    ImagePtr still = make_frame(6, 6, 9);
    REQUIRE(
        orvi_context_encode_image(ctx.get(), still.get(), encoder.get(), nullptr, nullptr).code ==
        orvi_error_Ok);
    orvi_track* raw = nullptr;
    REQUIRE(orvi_context_add_visual_sequence_track(ctx.get(), 6, 6, kVide, nullptr, nullptr, &raw)
                .code == orvi_error_Ok);
    TrackPtr track(raw);
    ImagePtr frame = make_frame(6, 6, 1);
    REQUIRE(
        orvi_track_encode_sequence_image(track.get(), frame.get(), encoder.get(), nullptr).code ==
        orvi_error_Ok);
    bytes = write_to_memory(ctx.get());
    REQUIRE(!bytes.empty());
  }
  keep_file(bytes, "sequence-with-still.heif");
  ContextPtr ctx = read_back(bytes);
  CHECK(orvi_context_get_number_of_top_level_images(ctx.get()) == 1);
  TrackPtr track(orvi_context_get_track(ctx.get(), 0));
  REQUIRE(track);
  orvi_image* img = nullptr;
  REQUIRE(orvi_track_decode_next_image(track.get(), &img, orvi_colorspace_undefined,
                                       orvi_chroma_undefined, nullptr)
              .code == orvi_error_Ok);
  ImagePtr owner(img);
  CHECK(frame_matches(img, 6, 6, 1));
}

namespace {

ImagePtr make_ycbcr_frame(int width, int height, int n) {
  orvi_image* img = nullptr;
  orvi_image_create(width, height, orvi_colorspace_YCbCr, orvi_chroma_420, &img);
  ImagePtr owner(img);
  const orvi_channel channels[] = {orvi_channel_Y, orvi_channel_Cb, orvi_channel_Cr};
  for (orvi_channel ch : channels) {
    const int w = ch == orvi_channel_Y ? width : width / 2;
    const int h = ch == orvi_channel_Y ? height : height / 2;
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

TEST_CASE("HEVC frames round trip through a visual track") {
  // The library with the plug-ins of LIBORVI_PLUGIN_PATH, for the whole run.
  static const bool initialised = orvi_init(nullptr).code == orvi_error_Ok;
  REQUIRE(initialised);
  orvi_encoder* raw_encoder = nullptr;
  orvi_context_get_encoder_for_format(nullptr, orvi_compression_HEVC, &raw_encoder);
  EncoderPtr encoder(raw_encoder);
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
  std::vector<uint8_t> bytes;
  {
    ContextPtr ctx = new_context();
    orvi_track_options* options = orvi_track_options_alloc();
    orvi_track_options_set_timescale(options, c.timescale);
    orvi_track* raw_track = nullptr;
    REQUIRE(orvi_context_add_visual_sequence_track(ctx.get(), size, size, kVide, options, nullptr,
                                                   &raw_track)
                .code == orvi_error_Ok);
    orvi_track_options_release(options);
    TrackPtr track(raw_track);
    for (int n = 0; n < c.frames; n++) {
      ImagePtr frame = make_ycbcr_frame(size, size, n);
      orvi_image_set_duration(frame.get(), c.duration);
      orvi_error err =
          orvi_track_encode_sequence_image(track.get(), frame.get(), encoder.get(), nullptr);
      INFO(err.message);
      REQUIRE(err.code == orvi_error_Ok);
    }
    bytes = write_to_memory(ctx.get());
    REQUIRE(!bytes.empty());
  }
  keep_file(bytes, "sequence-hevc-" + std::to_string(c.frames) + ".heif");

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
