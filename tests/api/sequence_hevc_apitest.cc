// HEVC frames through a visual track of the public interface: encoded with
// the x265 plug-in, written, read back in a fresh context and decoded with
// the libde265 plug-in, durations compared and the frames cross-checked
// against ffmpeg reading the same file with its own demuxer and decoder.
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
  REQUIRE(keep_in_output_dir(bytes, "sequence-hevc-" + std::to_string(c.frames) + ".heif"));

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
