// Sequence files made by the test generator (tests/support/track_builder),
// independent of the library's writer, read through the public interface:
// chunk layouts (several stsc runs), co64, stz2, ctts, edit lists, a 'urim'
// metadata track with raw samples, sample auxiliary information, track
// references; and sample tables that are wrong on purpose.

#include <catch2/catch_test_macros.hpp>
#include <catch2/generators/catch_generators.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "api/api_test_util.h"
#include "liborvi/orvi.h"
#include "liborvi/orvi_sequences.h"
#include "support/heif_builder.h"
#include "support/track_builder.h"
#include "support/unci_builder.h"

using namespace api_test;
using heif_builder::Bytes;

namespace {

// Picture n of w x h monochrome 8-bit samples.
Bytes picture(int w, int h, int n) {
  // Rows follow each other without padding, so sample (x, y) lies at index y * w + x. For w = 5,
  // sample (1, 2) of picture 1 is 9 + 8 + 29 = 46 at index 11.
  Bytes b;
  for (int y = 0; y < h; y++) {
    for (int x = 0; x < w; x++) b.push_back(static_cast<uint8_t>(x * 9 + y * 4 + n * 29));
  }
  return b;
}

track_builder::Track mono_track(int w, int h, int frames, uint32_t duration) {
  track_builder::Track t;
  t.width = static_cast<uint16_t>(w);
  t.height = static_cast<uint16_t>(h);
  auto header = unci_builder::header(w, h, {0});  // monochrome, 8 bits
  t.sample_entry = track_builder::uncv_entry(t.width, t.height,
                                             {unci_builder::cmpd({0}), unci_builder::uncC(header)});
  // Frame n lasts duration + n units, for example 1001, 1002, 1003. Differing durations reveal a
  // shifted time table, and check_frames expects the same rule.
  for (int n = 0; n < frames; n++) t.samples.push_back({picture(w, h, n), duration + n});
  return t;
}

// The bytes must outlive the returned context, since they are passed to the without-copy call.
// This helper demands success, so tests that expect a failing read call the library themselves.
ContextPtr read(const Bytes& bytes) {
  ContextPtr ctx = new_context();
  orvi_error err =
      orvi_context_read_from_memory_without_copy(ctx.get(), bytes.data(), bytes.size(), nullptr);
  INFO(err.message);
  REQUIRE(err.code == orvi_error_Ok);
  return ctx;
}

// Decodes every frame of track 0 and compares it with the generator's.
void check_frames(orvi_context* ctx, int w, int h, int frames, uint32_t duration) {
  TrackPtr track(orvi_context_get_track(ctx, 0));
  REQUIRE(track);
  // The count is required first, so a wrong number of samples stops the check before any decoding.
  REQUIRE(orvi_track_get_number_of_samples(track.get()) == static_cast<uint32_t>(frames));
  for (int n = 0; n < frames; n++) {
    orvi_image* img = nullptr;
    orvi_error err = orvi_track_decode_next_image(track.get(), &img, orvi_colorspace_undefined,
                                                  orvi_chroma_undefined, nullptr);
    INFO("frame " << n << ": " << err.message);
    REQUIRE(err.code == orvi_error_Ok);
    ImagePtr owner(img);
    CHECK(orvi_image_get_duration(img) == duration + n);
    // The decoded plane may have padded rows, while the generator's picture has none. The samples
    // are therefore gathered row by row into a packed buffer before the two are compared.
    size_t stride = 0;
    const uint8_t* p = orvi_image_get_plane_readonly2(img, orvi_channel_Y, &stride);
    REQUIRE(p);
    const Bytes expected = picture(w, h, n);
    Bytes got;
    for (int y = 0; y < h; y++) {
      for (int x = 0; x < w; x++) got.push_back(p[y * stride + x]);
    }
    CHECK(got == expected);
  }
  // After the last frame the track must report its end instead of a further picture.
  orvi_image* img = nullptr;
  CHECK(orvi_track_decode_next_image(track.get(), &img, orvi_colorspace_undefined,
                                     orvi_chroma_undefined, nullptr)
            .code == orvi_error_End_of_sequence);
}

}  // namespace

TEST_CASE("generator sequences decode frame by frame to the generator's pictures") {
  // The list gives the samples per chunk, and an empty one leaves the layout to the generator. A
  // 'stz2' table knows field sizes of 4, 8 and 16 bits, so 0 can serve as the value for not asking
  // for one.
  struct Case {
    const char* name;
    int w, h, frames;
    std::vector<uint32_t> chunks;
    bool co64;
    int stz2;
    bool ctts;
    bool edit;
  };
  // The chunk lists add up to the frame count, as in 2 + 2 + 1 + 2 = 7, which needs three 'stsc'
  // runs starting at chunks 1, 3 and 4. In the 4-bit case a picture has 5 * 3 = 15 bytes, exactly
  // the largest size such a field can hold.
  const Case c = GENERATE(Case{"one chunk", 5, 4, 3, {}, false, 0, false, false},
                          Case{"several stsc runs", 5, 4, 7, {2, 2, 1, 2}, false, 0, false, false},
                          Case{"co64, stz2/16, ctts", 6, 3, 4, {1, 3}, true, 16, true, true},
                          Case{"stz2/8", 4, 4, 5, {5}, false, 8, false, false},
                          Case{"stz2/4", 5, 3, 3, {1, 1, 1}, false, 4, false, false});
  CAPTURE(c.name);
  track_builder::File f;
  f.movie_timescale = 600;
  auto t = mono_track(c.w, c.h, c.frames, 1001);
  t.samples_per_chunk = c.chunks;
  t.co64 = c.co64;
  t.stz2_field_size = c.stz2;
  // The offset of 1001 for each sample is matched by an edit that starts at media time 1001.
  // Neither is expected to change decoding: check_frames still wants all frames in order with
  // their own durations.
  if (c.ctts) t.composition_offsets = std::vector<int32_t>(c.frames, 1001);
  if (c.edit) t.edit = std::make_pair(uint32_t{100}, int32_t{1001});
  f.tracks.push_back(t);
  const Bytes bytes = track_builder::build(f);

  ContextPtr ctx = read(bytes);
  CHECK(orvi_context_has_sequence(ctx.get()));
  CHECK(orvi_context_get_number_of_top_level_images(ctx.get()) == 0);
  // The movie timescale is reported here, not that of the track.
  CHECK(orvi_context_get_sequence_timescale(ctx.get()) == 600);
  check_frames(ctx.get(), c.w, c.h, c.frames, 1001);

  // Written again by the library, the frames stay the same, and the tables
  // that do not depend on the layout are kept.
  const Bytes rewritten = write_to_memory(ctx.get());
  REQUIRE(!rewritten.empty());
  ContextPtr again = read(rewritten);
  check_frames(again.get(), c.w, c.h, c.frames, 1001);
  // Box types are looked for as plain text in the file's bytes. The test works both ways: a table
  // from the input must survive, and one that was not there must not appear. The 'co64' and 'stz2'
  // tables are left out because they depend on how the writer lays out the data.
  const std::string text(rewritten.begin(), rewritten.end());
  CHECK((text.find("ctts") != std::string::npos) == c.ctts);
  CHECK((text.find("elst") != std::string::npos) == c.edit);
}

TEST_CASE("a generator metadata track, references, aux info and a still image") {
  track_builder::File f;
  heif_builder::File still;
  // The brands announce a still image ('mif1'), an image sequence ('msf1') and the base file
  // format ('iso8'), since this file holds both kinds of content.
  still.compatible_brands = {"mif1", "msf1", "iso8"};
  auto header = unci_builder::header(2, 2, {0});
  still.properties = {heif_builder::ispe(2, 2), unci_builder::cmpd({0}),
                      unci_builder::uncC(header)};
  heif_builder::Item item;
  // The numbers are 1-based positions in the property list above: 1 is the size, 2 and 3 describe
  // the uncompressed coding. The flag marks a property as essential, meaning a reader that does
  // not know it must not decode the item.
  item.properties = {{1, false}, {2, true}, {3, true}};
  item.data = {1, 2, 3, 4};
  still.items.push_back(item);
  f.still = still;

  auto video = mono_track(4, 3, 3, 10);
  video.timescale = 90000;
  track_builder::AuxInfo stai{"stai", 0, {}};
  track_builder::AuxInfo suid{"suid", 0, {}};
  for (int n = 0; n < 3; n++) {
    // The times are 1, 2 and 3 seconds in nanoseconds. The ull suffix matters, because 3000000000
    // does not fit in an int. The flags set the synchronized state throughout and the modified
    // state for the last frame only, as the checks below expect.
    stai.per_sample.push_back(
        track_builder::tai_timestamp_packet(1000000000ull * (n + 1), true, false, n == 2));
    std::string id = "urn:example:frame:" + std::to_string(n);
    suid.per_sample.push_back(Bytes(id.begin(), id.end()));
    // The ids are stored with a closing NUL, which the string's own range does not include.
    suid.per_sample.back().push_back(0);
  }
  // An entry of size zero keeps its place in the list, so the id of frame 2 still belongs to frame
  // 2.
  suid.per_sample[1].clear();  // the middle frame has no content id
  video.aux_infos = {stai, suid};
  // This replaces the entry made by mono_track with one that also carries a clock box. The numbers
  // come back below as uncertainty 5000, resolution 100, drift rate 7 and type 1.
  video.sample_entry = track_builder::uncv_entry(
      4, 3,
      {unci_builder::cmpd({0}), unci_builder::uncC(unci_builder::header(4, 3, {0})),
       track_builder::taic(5000, 100, 7, 1)});
  f.tracks.push_back(video);

  track_builder::Track meta;
  // Id 7 leaves a gap after the video's id 1, so a reader that numbers tracks by position instead
  // of reading their ids fails the checks.
  meta.id = 7;
  meta.handler = "meta";
  meta.timescale = 1000;
  meta.sample_entry = track_builder::urim_entry("urn:example:klv");
  meta.samples = {{{0xde, 0xad}, 40}, {{0xbe, 0xef, 0x00}, 60}};
  meta.samples_per_chunk = {1, 1};
  // The target is given by track id, not by position; 1 is the id under which the video track is
  // listed below.
  meta.references = {{"cdsc", {1}}};
  f.tracks.push_back(meta);

  const Bytes bytes = track_builder::build(f);
  ContextPtr ctx = read(bytes);
  CHECK(orvi_context_get_number_of_top_level_images(ctx.get()) == 1);
  REQUIRE(orvi_context_number_of_sequence_tracks(ctx.get()) == 2);
  uint32_t ids[2];
  orvi_context_get_track_ids(ctx.get(), ids);
  CHECK((ids[0] == 1 && ids[1] == 7));

  TrackPtr track(orvi_context_get_track(ctx.get(), 0));
  REQUIRE(orvi_track_get_number_of_sample_aux_infos(track.get()) == 2);
  orvi_sample_aux_info_type types[2];
  orvi_track_get_sample_aux_info_types(track.get(), types);
  // The order is the one the generator was given, timestamps first. It is the reverse of what the
  // library writes itself, so the types must come from the file.
  CHECK(types[0].type == 0x73746169);  // stai
  CHECK(types[1].type == 0x73756964);  // suid
  uint32_t referring = 0;
  // The number spells 'cdsc'. Starting from the video, the lookup must find the metadata track
  // that points at it.
  REQUIRE(orvi_track_find_referring_tracks(track.get(), 0x63647363, &referring, 1) == 1);
  CHECK(referring == 7);
  const orvi_tai_clock_info* clock = orvi_track_get_tai_clock_info_of_first_cluster(track.get());
  REQUIRE(clock);
  CHECK(clock->time_uncertainty == 5000);
  CHECK(clock->clock_resolution == 100);
  CHECK(clock->clock_drift_rate == 7);
  CHECK(clock->clock_type == 1);
  for (int n = 0; n < 3; n++) {
    orvi_image* img = nullptr;
    REQUIRE(orvi_track_decode_next_image(track.get(), &img, orvi_colorspace_undefined,
                                         orvi_chroma_undefined, nullptr)
                .code == orvi_error_Ok);
    ImagePtr owner(img);
    const char* id = orvi_image_get_gimi_sample_content_id(img);
    if (n == 1) {
      CHECK(id == nullptr);
    } else {
      REQUIRE(id);
      CHECK(std::string(id) == "urn:example:frame:" + std::to_string(n));
    }
    orvi_string_release(id);
    orvi_tai_timestamp_packet* stamp = nullptr;
    REQUIRE(orvi_image_get_tai_timestamp(img, &stamp).code == orvi_error_Ok);
    REQUIRE(stamp);
    CHECK(stamp->tai_timestamp == 1000000000ull * (n + 1));
    CHECK(stamp->synchronization_state == 1);
    CHECK(stamp->timestamp_is_modified == (n == 2));
    orvi_tai_timestamp_packet_release(stamp);
  }

  TrackPtr metadata(orvi_context_get_track(ctx.get(), 7));
  REQUIRE(metadata);
  CHECK(orvi_track_get_timescale(metadata.get()) == 1000);
  const char* uri = nullptr;
  REQUIRE(orvi_track_get_urim_sample_entry_uri_of_first_cluster(metadata.get(), &uri).code ==
          orvi_error_Ok);
  CHECK(std::string(uri) == "urn:example:klv");
  orvi_string_release(uri);
  // The samples are handed out one after another, so the loop depends on the file keeping the
  // generator's order.
  for (const auto& expected : meta.samples) {
    orvi_raw_sequence_sample* s = nullptr;
    REQUIRE(orvi_track_get_next_raw_sequence_sample(metadata.get(), &s).code == orvi_error_Ok);
    size_t size = 0;
    const uint8_t* data = orvi_raw_sequence_sample_get_data(s, &size);
    CHECK(Bytes(data, data + size) == expected.data);
    CHECK(orvi_raw_sequence_sample_get_duration(s) == expected.duration);
    orvi_raw_sequence_sample_release(s);
  }
  // Asking a metadata track for a picture is a misuse of the call, not the end of a sequence, even
  // though its samples have been used up by the loop above.
  orvi_image* img = nullptr;
  CHECK(orvi_track_decode_next_image(metadata.get(), &img, orvi_colorspace_undefined,
                                     orvi_chroma_undefined, nullptr)
            .code == orvi_error_Usage_error);

  // Written again by the library: the still image, both tracks, the
  // reference, the clock information and the auxiliary information stay.
  const Bytes rewritten = write_to_memory(ctx.get());
  REQUIRE(!rewritten.empty());
  REQUIRE(keep_in_output_dir(rewritten, "rewritten-with-still.heif"));
  ContextPtr again = read(rewritten);
  CHECK(orvi_context_get_number_of_top_level_images(again.get()) == 1);
  REQUIRE(orvi_context_number_of_sequence_tracks(again.get()) == 2);
  // The tracks are fetched by their ids 1 and 7 this time, which shows that the rewrite keeps the
  // numbering and thus the meaning of the reference.
  TrackPtr video2(orvi_context_get_track(again.get(), 1));
  REQUIRE(video2);
  CHECK(orvi_track_get_number_of_sample_aux_infos(video2.get()) == 2);
  CHECK(orvi_track_get_tai_clock_info_of_first_cluster(video2.get()) != nullptr);
  CHECK(orvi_track_find_referring_tracks(video2.get(), 0x63647363, &referring, 1) == 1);
  for (int n = 0; n < 3; n++) {
    orvi_image* frame = nullptr;
    REQUIRE(orvi_track_decode_next_image(video2.get(), &frame, orvi_colorspace_undefined,
                                         orvi_chroma_undefined, nullptr)
                .code == orvi_error_Ok);
    ImagePtr owner(frame);
    orvi_tai_timestamp_packet* stamp = nullptr;
    REQUIRE(orvi_image_get_tai_timestamp(frame, &stamp).code == orvi_error_Ok);
    REQUIRE(stamp);
    CHECK(stamp->tai_timestamp == 1000000000ull * (n + 1));
    orvi_tai_timestamp_packet_release(stamp);
  }
  TrackPtr metadata2(orvi_context_get_track(again.get(), 7));
  REQUIRE(metadata2);
  // A new context starts reading at the first sample again, so the data must equal that of sample
  // 0.
  orvi_raw_sequence_sample* s = nullptr;
  REQUIRE(orvi_track_get_next_raw_sequence_sample(metadata2.get(), &s).code == orvi_error_Ok);
  size_t size = 0;
  const uint8_t* data = orvi_raw_sequence_sample_get_data(s, &size);
  CHECK(Bytes(data, data + size) == meta.samples[0].data);
  orvi_raw_sequence_sample_release(s);
}

using track_builder::track_content_id_box;
const Bytes& kContentIdType = track_builder::kTrackContentIdType;

// A track without an id gives an empty optional, which stays distinct from an empty text. The text
// is copied before the library's string is released.
std::optional<std::string> track_content_id(orvi_context* ctx) {
  TrackPtr track(orvi_context_get_track(ctx, 0));
  REQUIRE(track);
  const char* id = orvi_track_get_gimi_track_content_id(track.get());
  if (!id) return std::nullopt;
  std::string text(id);
  orvi_string_release(id);
  return text;
}

TEST_CASE("track content ids are read, written again and set") {
  struct Case {
    const char* name;
    Bytes extended_type;
    std::string body;  // as stored, NULs included
    std::optional<std::string> expected;
  };
  const std::string id = "urn:uuid:4f6c1d2e-8a9b-4c3d-9e0f-112233445566";
  // The NUL is added as a one-character string because a literal "\0" would be taken as empty and
  // add nothing. In the third case the stored bytes are the id, a NUL and an x, and only the part
  // before the NUL counts. An empty body means no id at all.
  const Case cases[] = {
      {"a terminated text", kContentIdType, id + std::string(1, '\0'), id},
      {"a text without its NUL", kContentIdType, id, id},
      {"text after the NUL is not part of it", kContentIdType, id + std::string(1, '\0') + "x", id},
      {"an empty body", kContentIdType, "", std::nullopt},
      {"a 'uuid' box of another type", Bytes(16, 0x5a), id + std::string(1, '\0'), std::nullopt},
  };
  for (const Case& c : cases) {
    INFO(c.name);
    track_builder::File f;
    auto video = mono_track(3, 2, 2, 5);
    // The body is copied by its range and not as a C string, so embedded NULs and what follows
    // them reach the file.
    video.extra_trak_boxes = {
        track_content_id_box(c.extended_type, Bytes(c.body.begin(), c.body.end()))};
    f.tracks.push_back(video);
    const Bytes bytes = track_builder::build(f);
    ContextPtr ctx = read(bytes);
    CHECK(track_content_id(ctx.get()) == c.expected);

    // Written again by the library, the id stays; the frames too.
    const Bytes rewritten = write_to_memory(ctx.get());
    REQUIRE(!rewritten.empty());
    ContextPtr again = read(rewritten);
    // The outcome must be the same after a rewrite, including the cases where no id was found.
    CHECK(track_content_id(again.get()) == c.expected);
    check_frames(again.get(), 3, 2, 2, 5);
  }

  // Set on a track, replaced, and removed.
  track_builder::File f;
  f.tracks.push_back(mono_track(3, 2, 1, 5));
  const Bytes bytes = track_builder::build(f);
  // The cast gives the list a single element type; a bare nullptr beside string literals would not
  // compile here.
  for (const char* set : {"urn:example:new-id", "", static_cast<const char*>(nullptr)}) {
    ContextPtr ctx = read(bytes);
    {
      // The block ends the track handle's life before the context is written. Setting an id first
      // means the second call has to replace or remove something, not merely leave the track
      // without one.
      TrackPtr track(orvi_context_get_track(ctx.get(), 0));
      orvi_track_set_gimi_track_content_id(track.get(), "urn:example:first");
      orvi_track_set_gimi_track_content_id(track.get(), set);
    }
    const Bytes written = write_to_memory(ctx.get());
    REQUIRE(!written.empty());
    ContextPtr again = read(written);
    // An empty text and a null pointer both remove the id. The pointer is tested first, so null is
    // not dereferenced.
    const bool has_id = set && *set;
    CHECK(track_content_id(again.get()) ==
          (has_id ? std::optional<std::string>(set) : std::nullopt));
  }
}

TEST_CASE("files with tracks and no image meta read with 0 top-level images") {
  track_builder::File f;
  f.tracks.push_back(mono_track(2, 2, 1, 1));
  // A meta box whose handler is not 'pict' is ignored beside tracks.
  Bytes bytes = track_builder::build(f);
  // The box goes at the very end, so the chunk offsets already written into the file stay right.
  Bytes meta_box = heif_builder::full_box("meta", 0, 0, heif_builder::hdlr("mdir"));
  bytes.insert(bytes.end(), meta_box.begin(), meta_box.end());
  ContextPtr ctx = read(bytes);
  CHECK(orvi_context_get_number_of_top_level_images(ctx.get()) == 0);
  check_frames(ctx.get(), 2, 2, 1, 1);
}

TEST_CASE("hostile sample tables give errors, not wrong frames") {
  using heif_builder::full_box;
  using heif_builder::put32;
  // Builds a table with version 0, flags 0 and the given 32-bit words as its body. For 'stsc',
  // 'stts' and 'stco' the first word is the entry count; 'stsz' starts with a common sample size
  // and the sample count.
  auto table = [](const char* type, const std::vector<uint32_t>& words) {
    Bytes p;
    for (uint32_t w : words) put32(p, w);
    return full_box(type, 0, 0, p);
  };

  struct Case {
    const char* name;
    // A pointer to member names the table to replace, so one test body serves the different
    // tables.
    Bytes track_builder::Track::*field;
    Bytes box;
    bool file_fails;  // else: the track is listed and its frames fail
  };
  // GENERATE_COPY is needed because the cases use the local helper above, which plain GENERATE
  // cannot reach. Tables that disagree with the others still let the file open: three timed
  // samples against two, say. A count larger than the box fails at once: 0x40000000 sizes of 4
  // bytes would need 4 GiB, a product that wraps to 0 in 32 bits.
  const Case c = GENERATE_COPY(
      Case{"stsc covers fewer samples", &track_builder::Track::stsc_override,
           table("stsc", {1, 1, 2, 1}), false},
      Case{"stsc covers more samples", &track_builder::Track::stsc_override,
           table("stsc", {1, 1, 5, 1}), false},
      Case{"stsc first chunk 0", &track_builder::Track::stsc_override, table("stsc", {1, 0, 2, 1}),
           false},
      Case{"stsc runs out of order", &track_builder::Track::stsc_override,
           table("stsc", {2, 1, 1, 1, 1, 1, 1, 1}), false},
      Case{"stsc names a missing sample description", &track_builder::Track::stsc_override,
           table("stsc", {1, 1, 2, 9}), false},
      Case{"stsc count past the box", &track_builder::Track::stsc_override,
           table("stsc", {0x10000000, 1, 2, 1}), true},
      Case{"stts times fewer samples", &track_builder::Track::stts_override,
           table("stts", {1, 1, 1}), false},
      Case{"stts times more samples", &track_builder::Track::stts_override,
           table("stts", {1, 3, 1}), false},
      Case{"stts count past the box", &track_builder::Track::stts_override,
           table("stts", {0xFFFFFFFF, 2, 1}), true},
      Case{"stsz count past the box", &track_builder::Track::stsz_override,
           table("stsz", {0, 0x40000000, 4}), true},
      Case{"constant stsz claims more samples than bytes", &track_builder::Track::stsz_override,
           table("stsz", {4, 0x40000000}), false},
      Case{"stco count past the box", &track_builder::Track::stco_override,
           table("stco", {0x20000000, 0}), true});
  CAPTURE(c.name);
  track_builder::File f;
  auto t = mono_track(2, 2, 2, 1);
  t.samples_per_chunk = {1, 1};
  // The override must be in place before the track is added to the file, since push_back stores a
  // copy.
  t.*(c.field) = c.box;
  f.tracks.push_back(t);
  const Bytes bytes = track_builder::build(f);

  // The read helper is not used because it would end the test on the errors that some cases
  // expect.
  ContextPtr ctx = new_context();
  orvi_error err =
      orvi_context_read_from_memory_without_copy(ctx.get(), bytes.data(), bytes.size(), nullptr);
  if (c.file_fails) {
    CHECK(err.code == orvi_error_Invalid_input);
    // With the file refused there is no track to examine, so the case ends here.
    return;
  }
  REQUIRE(err.code == orvi_error_Ok);
  TrackPtr track(orvi_context_get_track(ctx.get(), 0));
  REQUIRE(track);
  orvi_image* img = nullptr;
  err = orvi_track_decode_next_image(track.get(), &img, orvi_colorspace_undefined,
                                     orvi_chroma_undefined, nullptr);
  INFO(err.message);
  // The very first decode must fail, without handing out a picture made from the wrong bytes.
  CHECK(err.code == orvi_error_Invalid_input);
  CHECK(img == nullptr);
}

TEST_CASE("a sample outside the file is an error for that sample only") {
  track_builder::File f;
  auto t = mono_track(2, 2, 3, 1);
  // One sample per chunk gives each sample its own offset, so changing one entry touches one
  // sample.
  t.samples_per_chunk = {1, 1, 1};
  f.tracks.push_back(t);
  Bytes bytes = track_builder::build(f);
  // Point the second chunk past the end of the file: find the stco table.
  const Bytes stco = {'s', 't', 'c', 'o'};
  auto it = std::search(bytes.begin(), bytes.end(), stco.begin(), stco.end());
  REQUIRE(it != bytes.end());
  // The match begins at the box type, so four steps of 4 bytes lead on: the type, the version and
  // flags, the entry count, and the first offset. The index then points at the second offset.
  const size_t second = static_cast<size_t>(it - bytes.begin()) + 4 + 4 + 4 + 4;
  // Offsets are stored with the high byte first, so this raises the second one to at least
  // 0x7F000000, about 2.1 billion, far beyond this small file.
  bytes[second] = 0x7F;

  ContextPtr ctx = read(bytes);
  TrackPtr track(orvi_context_get_track(ctx.get(), 0));
  orvi_error results[4];
  // Four calls for three samples: the last one looks for the end. The image pointer starts as null
  // and is released in each round, also after the failing call.
  for (auto& r : results) {
    orvi_image* img = nullptr;
    r = orvi_track_decode_next_image(track.get(), &img, orvi_colorspace_undefined,
                                     orvi_chroma_undefined, nullptr);
    orvi_image_release(img);
  }
  CHECK(results[0].code == orvi_error_Ok);
  CHECK(results[1].code == orvi_error_Invalid_input);
  // The failed sample is still passed over. If it held its place, the third call would report the
  // same error again and the end would not be reached.
  CHECK(results[2].code == orvi_error_Ok);
  CHECK(results[3].code == orvi_error_End_of_sequence);
}

TEST_CASE("the box dump shows the movie and sample-table boxes") {
  track_builder::File f;
  // The track asks for the optional tables together so that they show up in one dump. Durations
  // run 2, 3, 4, 5, so the time table starts with a run of one sample and delta 2, as expected
  // below.
  auto video = mono_track(5, 4, 4, 2);
  // Chunks of 2, 1 and 1 samples make two runs, the second starting at chunk 2 with one sample per
  // chunk, which is the line looked for in the dump.
  video.samples_per_chunk = {2, 1, 1};
  video.co64 = true;
  video.stz2_field_size = 16;
  // The negative offset needs the signed form of the 'ctts' table; the dump must show it as -1 and
  // not as a huge unsigned number.
  video.composition_offsets = {0, 2, -1, 1};
  video.edit = std::make_pair(uint32_t{50}, int32_t{2});
  video.aux_infos = {{"stai", 0, {track_builder::tai_timestamp_packet(7, true, false, false)}}};
  f.tracks.push_back(video);
  track_builder::Track meta;
  // With ids 1 and 2 in use, the movie header is expected to give 3 as the next track id.
  meta.id = 2;
  meta.handler = "meta";
  meta.sample_entry = track_builder::urim_entry("urn:example:klv");
  meta.samples = {{{1}, 1}};
  meta.references = {{"cdsc", {1}}};
  f.tracks.push_back(meta);
  const Bytes bytes = track_builder::build(f);
  ContextPtr ctx = read(bytes);

  FILE* tmp = std::tmpfile();
  REQUIRE(tmp);
  // The dump takes a file descriptor, so it is sent to a temporary file, which is rewound and read
  // back into a string.
  orvi_context_debug_dump_boxes_to_file(ctx.get(), fileno(tmp));
  std::fflush(tmp);
  std::rewind(tmp);
  std::string dump;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof(buffer), tmp)) > 0) dump.append(buffer, n);
  std::fclose(tmp);

  // Each text is searched on its own, so the order and nesting of the boxes are not checked. A
  // failure names the missing text through INFO.
  for (const char* expected : {"Box: moov",           "Box: mvhd",
                               "next track ID: 3",    "Box: tkhd",
                               "track ID: 1",         "width: 5",
                               "Box: elst",           "segment duration: 50, media time: 2",
                               "Box: mdhd",           "language: und",
                               "Box: hdlr",           "Box: vmhd",
                               "Box: nmhd",           "Box: dref",
                               "Box: url ",           "(this file)",
                               "Box: stsd",           "Box: uncv",
                               "Box: stts",           "sample count: 1, delta: 2",
                               "Box: ctts",           "offset: -1",
                               "Box: stsc",           "first chunk: 2, samples per chunk: 1",
                               "Box: stz2",           "field size: 16",
                               "Box: co64",           "Box: saiz",
                               "aux info type: stai", "Box: saio",
                               "Box: urim",           "uri: urn:example:klv",
                               "Box: tref",           "reference type: cdsc"}) {
    INFO(expected);
    CHECK(dump.find(expected) != std::string::npos);
  }
}

TEST_CASE("hostile sample auxiliary information") {
  struct Case {
    const char* name;
    // An empty optional leaves the generator's own value in place, so a case disturbs just the
    // field it sets.
    std::optional<uint64_t> offset;
    std::optional<uint32_t> count;
    bool file_fails;
    bool extra_entry = false;  // sizes for one sample more than the track has
  };
  // In the second case the offset lies 3 below the largest 64-bit value, so adding the size of a
  // packet, whose timestamp alone takes 8 bytes, wraps round to a small number. A plain comparison
  // of that sum with the file size would pass. A count beyond the stored sizes makes the file
  // itself unreadable, while bad offsets surface only on decoding.
  const Case c = GENERATE(
      Case{"saio past the end of the file", uint64_t{1} << 40, std::nullopt, false},
      Case{"saio offset wraps around", UINT64_MAX - 3, std::nullopt, false},
      Case{"saiz count beyond its sizes", std::nullopt, 3, true},
      Case{"saiz describes more samples than the track", std::nullopt, std::nullopt, false, true},
      Case{"saiz count past the box", std::nullopt, 0x7FFFFFFF, true});
  CAPTURE(c.name);
  track_builder::File f;
  auto t = mono_track(2, 2, 2, 1);
  track_builder::AuxInfo stai{"stai", 0, {}};
  stai.per_sample = {track_builder::tai_timestamp_packet(1, false, false, false),
                     track_builder::tai_timestamp_packet(2, false, false, false)};
  // Here count and sizes agree with each other, three of each, but the track has only two samples.
  // The table is sound by itself and conflicts with the track alone, so the file still opens.
  if (c.extra_entry) stai.per_sample.push_back(stai.per_sample[0]);
  stai.offset_override = c.offset;
  stai.count_override = c.count;
  t.aux_infos = {stai};
  f.tracks.push_back(t);
  const Bytes bytes = track_builder::build(f);

  ContextPtr ctx = new_context();
  orvi_error err =
      orvi_context_read_from_memory_without_copy(ctx.get(), bytes.data(), bytes.size(), nullptr);
  if (c.file_fails) {
    CHECK(err.code == orvi_error_Invalid_input);
    return;
  }
  REQUIRE(err.code == orvi_error_Ok);
  TrackPtr track(orvi_context_get_track(ctx.get(), 0));
  REQUIRE(track);
  orvi_image* img = nullptr;
  err = orvi_track_decode_next_image(track.get(), &img, orvi_colorspace_undefined,
                                     orvi_chroma_undefined, nullptr);
  INFO(err.message);
  // The pixel data is intact in these cases, yet decoding must fail and give no image: a frame is
  // not handed out without the auxiliary information it should carry.
  CHECK(err.code == orvi_error_Invalid_input);
  CHECK(img == nullptr);
}
