// Reads arbitrary bytes as a sequence file through the public C interface
// only, as a player would: every track is listed and described, visual
// tracks are decoded frame by frame, metadata tracks read sample by sample.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "liborvi/orvi.h"
#include "liborvi/orvi_sequences.h"

#include "fuzz_plugins.h"

namespace {

// Largest frame width and height the context accepts, so that one input cannot ask for huge
// frames.
constexpr int kMaxImageWidth = 512;
// Tracks and samples looked at per input at most, so that one input stays
// quick.
constexpr int kMaxTracks = 8;
constexpr int kMaxSamples = 64;

// Queries the track's description first and then steps through its samples. Each call for a sample
// moves the track on to the next one, so the loop needs no index of its own.
void read_track(orvi_track* track) {
  (void)orvi_track_get_track_handler_type(track);
  (void)orvi_track_get_timescale(track);
  (void)orvi_track_get_sample_entry_type_of_first_cluster(track);
  uint16_t w = 0, h = 0;
  (void)orvi_track_get_image_resolution(track, &w, &h);
  const char* uri = nullptr;
  // The string is handed over only on success and is then released here.
  if (orvi_track_get_urim_sample_entry_uri_of_first_cluster(track, &uri).code == orvi_error_Ok) {
    orvi_string_release(uri);
  }
  // Count first, then fill: the vector gets exactly the announced number of entries, so a list
  // longer than its count shows up as an overflow. The reference types and their IDs below follow
  // the same pattern.
  std::vector<orvi_sample_aux_info_type> aux(
      static_cast<size_t>(orvi_track_get_number_of_sample_aux_infos(track)));
  orvi_track_get_sample_aux_info_types(track, aux.data());
  std::vector<uint32_t> types(
      static_cast<size_t>(orvi_track_get_number_of_track_reference_types(track)));
  orvi_track_get_track_reference_types(track, types.data());
  for (uint32_t type : types) {
    std::vector<uint32_t> ids(orvi_track_get_number_of_track_reference_of_type(track, type));
    (void)orvi_track_get_references_from_track(track, type, ids.data());
  }

  orvi_string_release(orvi_track_get_gimi_track_content_id(track));

  // Only the success of this call matters: a track with an image resolution is decoded as
  // pictures, any other is read as raw samples.
  const bool visual = orvi_track_get_image_resolution(track, &w, &h).code == orvi_error_Ok;
  for (int i = 0; i < kMaxSamples; i++) {
    orvi_error err;
    if (visual) {
      orvi_image* image = nullptr;
      err = orvi_track_decode_next_image(track, &image, orvi_colorspace_undefined,
                                         orvi_chroma_undefined, nullptr);
      // No image comes with an error or at the end of the track, so the pointer is tested and not
      // the error code.
      if (image) {
        (void)orvi_image_get_duration(image);
        orvi_string_release(orvi_image_get_gimi_sample_content_id(image));
        orvi_image_release(image);
      }
    } else {
      orvi_raw_sequence_sample* sample = nullptr;
      err = orvi_track_get_next_raw_sequence_sample(track, &sample);
      size_t size = 0;
      (void)orvi_raw_sequence_sample_get_data(sample, &size);
      orvi_raw_sequence_sample_release(sample);
    }
    // Other errors do not stop the loop, so samples after a broken one are still reached. A track
    // that fails on every call is ended by kMaxSamples.
    if (err.code == orvi_error_End_of_sequence) break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  orvi_fuzz::load_codec_plugins();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  orvi_context* ctx = orvi_context_alloc();
  if (!ctx) return 0;
  orvi_security_limits limits = *orvi_context_get_security_limits(ctx);
  limits.max_memory_block_size = 16 * 1024 * 1024;
  // The limits have to be in place before the read below, since parsing already allocates by sizes
  // taken from the file.
  orvi_context_set_security_limits(ctx, &limits);
  orvi_context_set_maximum_image_size_limit(ctx, kMaxImageWidth);

  if (orvi_context_read_from_memory_without_copy(ctx, data, size, nullptr).code == orvi_error_Ok &&
      orvi_context_has_sequence(ctx)) {
    (void)orvi_context_get_sequence_timescale(ctx);
    (void)orvi_context_get_sequence_duration(ctx);
    std::vector<uint32_t> ids(static_cast<size_t>(orvi_context_number_of_sequence_tracks(ctx)));
    orvi_context_get_track_ids(ctx, ids.data());
    int n = 0;
    for (uint32_t id : ids) {
      // The count goes up before the track is fetched, so IDs without a track use up the allowance
      // too: eight IDs are tried and the ninth ends the loop.
      if (n++ >= kMaxTracks) break;
      orvi_track* track = orvi_context_get_track(ctx, id);
      if (!track) continue;
      uint32_t referring[4];
      (void)orvi_track_find_referring_tracks(track, 0x63647363, referring, 4);
      read_track(track);
      // Each track is released before the next is fetched, and all of them before the context is
      // freed.
      orvi_track_release(track);
    }
  }
  orvi_context_free(ctx);
  return 0;
}
