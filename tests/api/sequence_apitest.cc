// Image sequences through the public interface: visual tracks of
// uncompressed frames written, read back in a fresh context and decoded
// frame by frame (samples and durations compared); metadata tracks of raw
// samples with their URI; track references; refusals of frames that do not
// fit; files without a still image.

#include <catch2/catch_test_macros.hpp>
#include <catch2/generators/catch_generators.hpp>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "api/api_test_util.h"
#include "liborvi/orvi.h"
#include "liborvi/orvi_sequences.h"

using namespace api_test;

namespace {

// Each constant packs four ASCII characters into 32 bits with the first in the top byte: 0x76 0x69
// 0x64 0x65 spells 'vide'. The others spell 'pict', 'meta' and 'cdsc' in the same way.
constexpr uint32_t kVide = 0x76696465;
constexpr uint32_t kPict = 0x70696374;
constexpr uint32_t kMeta = 0x6d657461;
constexpr uint32_t kCdsc = 0x63647363;

// Frame n: a monochrome 8-bit picture whose sample (x, y) is x * 3 + y * 5 + n * 11.
ImagePtr make_frame(int width, int height, int n) {
  orvi_image* img = nullptr;
  if (orvi_image_create(width, height, orvi_colorspace_monochrome, orvi_chroma_monochrome, &img)
          .code != orvi_error_Ok) {
    return nullptr;
  }
  // The smart pointer takes the image before the plane is added, so the early return below
  // releases it.
  ImagePtr owner(img);
  if (orvi_image_add_plane(img, orvi_channel_Y, width, height, 8).code != orvi_error_Ok) {
    return nullptr;
  }
  // Rows may be padded, so a row starts at y * stride and not at y * width.
  size_t stride = 0;
  uint8_t* p = orvi_image_get_plane2(img, orvi_channel_Y, &stride);
  for (int y = 0; y < height; y++) {
    // The cast keeps the sum modulo 256. For x = 11, y = 9, n = 29 the sum is 33 + 45 + 319 = 397,
    // stored as 141. Frames with neighbouring numbers differ by 11 at each position, so a swapped
    // or repeated frame shows up in frame_matches.
    for (int x = 0; x < width; x++)
      p[y * stride + x] = static_cast<uint8_t>(x * 3 + y * 5 + n * 11);
  }
  return owner;
}

bool frame_matches(const orvi_image* img, int width, int height, int n) {
  // The size is compared before any sample is read; with a smaller picture the loops below would
  // run past its plane. A missing Y plane also counts as a mismatch.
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

// The cast comes before the multiplication because an int product would overflow from n = 65 on.
// Steps are about 33.37 ms in nanoseconds: n = 2 gives 1700000000066733334.
uint64_t tai_time(int n) { return 1700000000000000000ull + static_cast<uint64_t>(n) * 33366667; }

// The pointer starts as null and the call's error code is not looked at, so a caller learns of a
// missing encoder by testing the returned pointer.
EncoderPtr unci_encoder() {
  orvi_encoder* encoder = nullptr;
  orvi_context_get_encoder_for_format(nullptr, orvi_compression_uncompressed, &encoder);
  return EncoderPtr(encoder);
}

// The context is read with the without-copy call, so the caller's vector has to outlive the
// returned context. The tests declare the vector first, which makes it the last of the two to be
// destroyed. A read error ends the test here, because REQUIRE throws.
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
  // GENERATE runs the whole test body once for each case. The cases mix a single frame, few and
  // many frames, and durations far below and far above one second: 3600 at 90000 is 40 ms, while
  // 3600 at 30 is 120 s.
  const Case c = GENERATE(Case{1, 30, 1}, Case{2, 90000, 3600}, Case{30, 30, 1001},
                          Case{2, 30, 3600}, Case{30, 90000, 1});
  CAPTURE(c.frames, c.timescale, c.duration);
  const int width = 12, height = 10;

  // The vector lives outside the block, so the writing context, encoder and track are gone before
  // the file is read. What is checked afterwards can then only come from the bytes.
  std::vector<uint8_t> bytes;
  {
    ContextPtr ctx = new_context();
    EncoderPtr encoder = unci_encoder();
    REQUIRE(encoder);
    orvi_track_options* options = orvi_track_options_alloc();
    orvi_track_options_set_timescale(options, c.timescale);
    orvi_tai_clock_info* clock = orvi_tai_clock_info_alloc();
    // The four values differ and one is negative, so exchanged fields or a lost sign are caught
    // when the clock is read back.
    clock->time_uncertainty = 999;
    clock->clock_resolution = 1000;
    clock->clock_drift_rate = -12;
    clock->clock_type = orvi_tai_clock_type_synchronized;
    orvi_track_options_set_tai_clock_info(options, clock);
    // The clock is released as soon as the options have it, and the options as soon as the track
    // exists. The read-back checks therefore also cover that the settings outlast both objects.
    orvi_tai_clock_info_release(clock);
    // The movie timescale is set apart from the track's. Both get the same value here, so the
    // total duration needs no conversion between the two.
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
        // Together with the content ids on even frames this covers the combinations: frame 0 has
        // both, frame 1 has neither, frame 2 has both and frame 3 has only a timestamp.
        orvi_tai_timestamp_packet* stamp = orvi_tai_timestamp_packet_alloc();
        stamp->tai_timestamp = tai_time(n);
        stamp->synchronization_state = 1;
        // True for frames 0, 3, 6 and so on, a rhythm unlike that of the content ids. The
        // generation-failure flag is left as allocated, and the reading side expects it to be 0.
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
  // The case values go into the name, for example sequence-30-30-1001.heif, so the runs of this
  // test do not overwrite each other's file.
  REQUIRE(keep_in_output_dir(bytes, "sequence-" + std::to_string(c.frames) + "-" +
                                        std::to_string(c.timescale) + "-" +
                                        std::to_string(c.duration) + ".heif"));

  ContextPtr ctx = read_back(bytes);
  REQUIRE(orvi_context_has_sequence(ctx.get()));
  REQUIRE(orvi_context_number_of_sequence_tracks(ctx.get()) == 1);
  CHECK(orvi_context_get_number_of_top_level_images(ctx.get()) == 0);
  CHECK(orvi_context_get_sequence_timescale(ctx.get()) == c.timescale);
  // The first factor is widened so that the product is formed in 64 bits. Thirty frames of 1001
  // units must give 30030.
  CHECK(orvi_context_get_sequence_duration(ctx.get()) == uint64_t{c.duration} * c.frames);

  uint32_t id = 0;
  // The call gets room for a single id, which is why the track count was required to be 1
  // beforehand.
  orvi_context_get_track_ids(ctx.get(), &id);
  // Passing 0 instead of an id picks a track without knowing its number; the next check compares
  // it with the id listed above.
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
  // The count has to be settled first, since the array below holds exactly two entries. Both kinds
  // exist even in the one-frame case, as frame 0 carries a content id and a timestamp.
  REQUIRE(orvi_track_get_number_of_sample_aux_infos(track.get()) == 2);
  orvi_sample_aux_info_type aux[2]{};
  orvi_track_get_sample_aux_info_types(track.get(), aux);
  // The library's writer is expected to put the content ids before the timestamps. The order
  // matters because the entries are compared by index.
  CHECK(aux[0].type == 0x73756964);  // suid
  CHECK(aux[1].type == 0x73746169);  // stai

  for (int n = 0; n < c.frames; n++) {
    orvi_image* img = nullptr;
    // The undefined colorspace and chroma ask for no particular output format, so the monochrome
    // plane can be compared directly. Each call moves on to the next frame, hence the loop follows
    // the order of encoding.
    orvi_error err = orvi_track_decode_next_image(track.get(), &img, orvi_colorspace_undefined,
                                                  orvi_chroma_undefined, nullptr);
    INFO(err.message);
    REQUIRE(err.code == orvi_error_Ok);
    // Ownership is taken before the checks, so the image is released even when a REQUIRE below
    // throws.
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
    // A frame without a timestamp is not an error: the call still returns Ok and leaves the
    // pointer null, as frame 1 shows.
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
  // One call beyond the last frame must report the end and hand out no image, which shows that the
  // track holds no surplus frame.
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
  // Only the width is off, by a single column, so the comparison has to be exact and cannot just
  // look at the height.
  ImagePtr wrong = make_frame(9, 8, 0);
  CHECK(orvi_track_encode_sequence_image(track.get(), wrong.get(), encoder.get(), nullptr).code ==
        orvi_error_Usage_error);
  CHECK(orvi_track_get_number_of_samples(track.get()) == 0);
  ImagePtr right = make_frame(8, 8, 0);
  // The same track must still take a fitting frame after the refusal, and the count then goes from
  // 0 to 1, not to 2.
  REQUIRE(orvi_track_encode_sequence_image(track.get(), right.get(), encoder.get(), nullptr).code ==
          orvi_error_Ok);
  CHECK(orvi_track_get_number_of_samples(track.get()) == 1);

  // Raw samples do not go into a visual track, and a visual track is not 'meta'.
  orvi_raw_sequence_sample* sample = orvi_raw_sequence_sample_alloc();
  // The track kind is the reason for the refusal. The sample stays with the caller, who releases
  // it in either case.
  CHECK(orvi_track_add_raw_sequence_sample(track.get(), sample).code == orvi_error_Usage_error);
  orvi_raw_sequence_sample_release(sample);
  // The pointer variable can be reused because the first track already belongs to its smart
  // pointer. Nothing reads it after this call.
  CHECK(orvi_context_add_visual_sequence_track(ctx.get(), 8, 8, kMeta, nullptr, nullptr, &raw_track)
            .code == orvi_error_Usage_error);
}

TEST_CASE(
    "a frame coded unlike the track's first frame is refused; a refused first frame leaves "
    "nothing behind") {
  ContextPtr ctx = new_context();
  EncoderPtr encoder = unci_encoder();
  orvi_track* raw_track = nullptr;
  REQUIRE(
      orvi_context_add_visual_sequence_track(ctx.get(), 8, 8, kVide, nullptr, nullptr, &raw_track)
          .code == orvi_error_Ok);
  TrackPtr track(raw_track);

  // A monochrome first frame whose content id is too long.
  ImagePtr mono = make_frame(8, 8, 0);
  // With a closing NUL, 255 characters need 256 bytes, one more than the 8-bit sample size in a
  // 'saiz' box can express.
  orvi_image_set_gimi_sample_content_id(mono.get(), std::string(255, 'x').c_str());
  CHECK(orvi_track_encode_sequence_image(track.get(), mono.get(), encoder.get(), nullptr).code ==
        orvi_error_Usage_error);
  CHECK(orvi_track_get_number_of_samples(track.get()) == 0);

  // So the first frame is RGB; a monochrome frame then is coded otherwise.
  orvi_image* raw_rgb = nullptr;
  // Had the refused monochrome frame already fixed the track's coding, this RGB frame would be
  // turned away.
  REQUIRE(orvi_image_create(8, 8, orvi_colorspace_RGB, orvi_chroma_444, &raw_rgb).code ==
          orvi_error_Ok);
  ImagePtr rgb(raw_rgb);
  // The channel number shifts the values by 50 per step, so exchanged planes are noticed when the
  // green one is compared at the end.
  for (orvi_channel ch : {orvi_channel_R, orvi_channel_G, orvi_channel_B}) {
    REQUIRE(orvi_image_add_plane(rgb.get(), ch, 8, 8, 8).code == orvi_error_Ok);
    size_t stride = 0;
    uint8_t* p = orvi_image_get_plane2(rgb.get(), ch, &stride);
    for (int y = 0; y < 8; y++) {
      for (int x = 0; x < 8; x++) p[y * stride + x] = static_cast<uint8_t>(ch * 50 + x + y);
    }
  }
  REQUIRE(orvi_track_encode_sequence_image(track.get(), rgb.get(), encoder.get(), nullptr).code ==
          orvi_error_Ok);
  // Removing the long id leaves the different coding as the only ground for the next refusal.
  orvi_image_set_gimi_sample_content_id(mono.get(), nullptr);
  CHECK(orvi_track_encode_sequence_image(track.get(), mono.get(), encoder.get(), nullptr).code ==
        orvi_error_Usage_error);
  CHECK(orvi_track_get_number_of_samples(track.get()) == 1);

  // The file holds the RGB frame alone.
  const std::vector<uint8_t> bytes = write_to_memory(ctx.get());
  ContextPtr back = read_back(bytes);
  TrackPtr read(orvi_context_get_track(back.get(), 0));
  REQUIRE(read);
  CHECK(orvi_track_get_number_of_samples(read.get()) == 1);
  orvi_image* img = nullptr;
  REQUIRE(orvi_track_decode_next_image(read.get(), &img, orvi_colorspace_undefined,
                                       orvi_chroma_undefined, nullptr)
              .code == orvi_error_Ok);
  ImagePtr owner(img);
  // The colorspace shows that the sample description in the file comes from the RGB frame and not
  // from the monochrome one refused before it.
  CHECK(orvi_image_get_colorspace(img) == orvi_colorspace_RGB);
  size_t stride = 0;
  const uint8_t* g = orvi_image_get_plane_readonly2(img, orvi_channel_G, &stride);
  REQUIRE(g);
  CHECK(g[3 * stride + 5] == static_cast<uint8_t>(orvi_channel_G * 50 + 5 + 3));
}

TEST_CASE("a metadata track keeps its URI, raw samples, durations and reference") {
  // The middle sample is empty on purpose: it must keep its place and its duration of 200 rather
  // than vanish. The third contains a zero byte, so the data cannot be treated as text.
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

    // The variable is reused for the second track; this is fine only because the first one was
    // handed to its smart pointer above.
    REQUIRE(orvi_context_add_uri_metadata_sequence_track(ctx.get(), uri, nullptr, &raw).code ==
            orvi_error_Ok);
    TrackPtr meta(raw);
    for (size_t i = 0; i < samples.size(); i++) {
      orvi_raw_sequence_sample* s = orvi_raw_sequence_sample_alloc();
      // For the empty sample the pointer may be null with size 0, and the call must still return
      // Ok.
      REQUIRE(orvi_raw_sequence_sample_set_data(s, samples[i].data(), samples[i].size()).code ==
              orvi_error_Ok);
      orvi_raw_sequence_sample_set_duration(s, durations[i]);
      REQUIRE(orvi_track_add_raw_sequence_sample(meta.get(), s).code == orvi_error_Ok);
      orvi_raw_sequence_sample_release(s);
    }
    // The reference runs from the metadata track to the video it describes. Reading back, it is
    // looked up in both directions.
    REQUIRE(orvi_track_add_reference_to_track(meta.get(), kCdsc, video.get()).code ==
            orvi_error_Ok);
    bytes = write_to_memory(ctx.get());
    REQUIRE(!bytes.empty());
  }
  REQUIRE(keep_in_output_dir(bytes, "sequence-metadata.heif"));

  ContextPtr ctx = read_back(bytes);
  REQUIRE(orvi_context_number_of_sequence_tracks(ctx.get()) == 2);
  uint32_t ids[2] = {};
  orvi_context_get_track_ids(ctx.get(), ids);
  // With two tracks in the file, 0 is expected to give the visual one, which is also the first id
  // in the list.
  TrackPtr video(orvi_context_get_track(ctx.get(), 0));
  REQUIRE(video);
  CHECK(orvi_track_get_id(video.get()) == ids[0]);
  uint32_t referring = 0;
  // This is the backward lookup, asked of the track that is pointed at. The last argument is the
  // room in the output, here one id.
  REQUIRE(orvi_track_find_referring_tracks(video.get(), kCdsc, &referring, 1) == 1);
  CHECK(referring == ids[1]);

  TrackPtr meta(orvi_context_get_track(ctx.get(), referring));
  REQUIRE(meta);
  CHECK(orvi_track_get_track_handler_type(meta.get()) == kMeta);
  CHECK(orvi_track_get_sample_entry_type_of_first_cluster(meta.get()) == 0x7572696d);  // urim
  uint16_t w, h;
  // A metadata track has no picture size, so only the error code counts and the two outputs are
  // not read.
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
  // The forward lookup must name the video's id, matching what the backward lookup found.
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
  // The track keeps the handler it was made with: an image sequence
  // ('pict') or a video ('vide').
  const uint32_t handler = GENERATE(kVide, kPict);
  std::vector<uint8_t> bytes;
  {
    ContextPtr ctx = new_context();
    EncoderPtr encoder = unci_encoder();
    // The still uses pattern 9 and the track's frame pattern 1, so their first samples are 99 and
    // 11. Mixing up the two pictures would fail the comparison at the end.
    ImagePtr still = make_frame(6, 6, 9);
    REQUIRE(
        orvi_context_encode_image(ctx.get(), still.get(), encoder.get(), nullptr, nullptr).code ==
        orvi_error_Ok);
    orvi_track* raw = nullptr;
    REQUIRE(orvi_context_add_visual_sequence_track(ctx.get(), 6, 6, handler, nullptr, nullptr, &raw)
                .code == orvi_error_Ok);
    TrackPtr track(raw);
    ImagePtr frame = make_frame(6, 6, 1);
    REQUIRE(
        orvi_track_encode_sequence_image(track.get(), frame.get(), encoder.get(), nullptr).code ==
        orvi_error_Ok);
    bytes = write_to_memory(ctx.get());
    REQUIRE(!bytes.empty());
  }
  REQUIRE(keep_in_output_dir(
      bytes, handler == kPict ? "sequence-pict-with-still.heif" : "sequence-with-still.heif"));
  ContextPtr ctx = read_back(bytes);
  // Only the still image counts here; the frame in the track must not raise the number to 2.
  CHECK(orvi_context_get_number_of_top_level_images(ctx.get()) == 1);
  TrackPtr track(orvi_context_get_track(ctx.get(), 0));
  REQUIRE(track);
  CHECK(orvi_track_get_track_handler_type(track.get()) == handler);
  orvi_image* img = nullptr;
  REQUIRE(orvi_track_decode_next_image(track.get(), &img, orvi_colorspace_undefined,
                                       orvi_chroma_undefined, nullptr)
              .code == orvi_error_Ok);
  ImagePtr owner(img);
  CHECK(frame_matches(img, 6, 6, 1));
}
