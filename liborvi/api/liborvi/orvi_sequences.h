/*
 * liborvi: image sequences and timed metadata. Tracks of a file are listed
 * and read sample by sample; visual tracks decode to images, metadata tracks
 * give their raw samples. For writing, visual tracks take encoded frames and
 * metadata tracks take raw samples.
 */
#ifndef LIBORVI_ORVI_SEQUENCES_H
#define LIBORVI_ORVI_SEQUENCES_H

#include <stddef.h>
#include <stdint.h>

#include "liborvi/orvi.h"
#include "liborvi/orvi_metadata_properties.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct orvi_track orvi_track;
typedef struct orvi_raw_sequence_sample orvi_raw_sequence_sample;
typedef struct orvi_track_options orvi_track_options;
typedef struct orvi_sequence_encoding_options orvi_sequence_encoding_options;
// Declared in orvi_metadata_properties.h, which may come after this header
// when that one is included first.
struct orvi_tai_clock_info;

// Handler types of tracks (four-character codes).
enum orvi_track_type {
  orvi_track_type_video = 0x76696465,           // 'vide'
  orvi_track_type_image_sequence = 0x70696374,  // 'pict'
  orvi_track_type_auxiliary = 0x61757876,       // 'auxv'
  orvi_track_type_metadata = 0x6d657461         // 'meta'
};

// --- the tracks of a context ---

LIBORVI_API int orvi_context_has_sequence(const orvi_context*);
LIBORVI_API int orvi_context_number_of_sequence_tracks(const orvi_context*);
// Fills the array (sized by orvi_context_number_of_sequence_tracks) with
// the track ids in file order.
LIBORVI_API void orvi_context_get_track_ids(const orvi_context*, uint32_t out_track_id_array[]);
// Track id 0 gives the first visual track. NULL when there is no such
// track. The handle is released with orvi_track_release.
// Each handle reads the track on its own, from its first sample, with a
// read position and decoders of its own: two handles of one track each
// give every sample, whatever the other has read. Handles of one context
// may read in different threads at once; one handle is used by one thread
// at a time. Changing a track (encoding frames, adding samples, references
// or a content id) belongs to the thread that writes the context, with no
// handle reading meanwhile.
LIBORVI_API orvi_track* orvi_context_get_track(const orvi_context*, uint32_t track_id);
LIBORVI_API void orvi_track_release(orvi_track*);

// The movie timescale (ticks per second) and the movie duration in it.
LIBORVI_API uint32_t orvi_context_get_sequence_timescale(const orvi_context*);
LIBORVI_API void orvi_context_set_sequence_timescale(orvi_context*, uint32_t timescale);
LIBORVI_API uint64_t orvi_context_get_sequence_duration(const orvi_context*);

// --- one track ---

LIBORVI_API uint32_t orvi_track_get_id(const orvi_track*);
// 'vide', 'pict', 'auxv', 'meta', ...
LIBORVI_API uint32_t orvi_track_get_track_handler_type(const orvi_track*);
// Size of a visual track; an error for other tracks.
LIBORVI_API struct orvi_error orvi_track_get_image_resolution(const orvi_track*,
                                                              uint16_t* out_width,
                                                              uint16_t* out_height);
// Ticks per second of the sample durations.
LIBORVI_API uint32_t orvi_track_get_timescale(const orvi_track*);
// Number of samples of the track.
LIBORVI_API uint32_t orvi_track_get_number_of_samples(const orvi_track*);
// Sample entry type of the first sample ('uncv', 'hvc1', 'urim', ...), or 0.
LIBORVI_API uint32_t orvi_track_get_sample_entry_type_of_first_cluster(const orvi_track*);
// The URI of a 'urim' sample entry; release it with orvi_string_release.
LIBORVI_API struct orvi_error orvi_track_get_urim_sample_entry_uri_of_first_cluster(
    const orvi_track*, const char** out_uri);

// Decodes the next frame of a visual track (colourspace and chroma
// undefined: as stored), in output order: frames predicted from others
// decode in one decoder, and one held back for reordering comes out when
// its turn comes. After the last frame the error code is
// orvi_error_End_of_sequence. The image carries the duration, content id
// and TAI timestamp of the sample it was coded in (orvi_image_get_duration).
// options may be NULL.
LIBORVI_API struct orvi_error orvi_track_decode_next_image(orvi_track*, orvi_image** out_image,
                                                           enum orvi_colorspace colorspace,
                                                           enum orvi_chroma chroma,
                                                           const struct orvi_decoding_options*);

// The next sample as it is stored; orvi_error_End_of_sequence after the last.
LIBORVI_API struct orvi_error orvi_track_get_next_raw_sequence_sample(
    orvi_track*, orvi_raw_sequence_sample** out_sample);

// --- raw samples ---

LIBORVI_API orvi_raw_sequence_sample* orvi_raw_sequence_sample_alloc(void);
LIBORVI_API void orvi_raw_sequence_sample_release(const orvi_raw_sequence_sample*);
// The bytes stay valid while the sample lives. out_array_size may be NULL.
LIBORVI_API const uint8_t* orvi_raw_sequence_sample_get_data(const orvi_raw_sequence_sample*,
                                                             size_t* out_array_size);
LIBORVI_API size_t orvi_raw_sequence_sample_get_data_size(const orvi_raw_sequence_sample*);
LIBORVI_API struct orvi_error orvi_raw_sequence_sample_set_data(orvi_raw_sequence_sample*,
                                                                const uint8_t* data, size_t size);
LIBORVI_API uint32_t orvi_raw_sequence_sample_get_duration(const orvi_raw_sequence_sample*);
LIBORVI_API void orvi_raw_sequence_sample_set_duration(orvi_raw_sequence_sample*,
                                                       uint32_t duration);

// --- writing ---

// Options of a new track: its timescale (default 90000).
LIBORVI_API orvi_track_options* orvi_track_options_alloc(void);
LIBORVI_API void orvi_track_options_release(orvi_track_options*);
LIBORVI_API void orvi_track_options_set_timescale(orvi_track_options*, uint32_t timescale);

// TAI clock information ('taic', ISO/IEC 23001-17) for the sample entry of
// the new track; NULL removes it. The frames' TAI timestamps
// (orvi_image_set_tai_timestamp) are stored as sample auxiliary information
// 'stai'.
LIBORVI_API void orvi_track_options_set_tai_clock_info(orvi_track_options*,
                                                       const struct orvi_tai_clock_info* clock);

// Options of sequence encoding; none are defined yet, NULL is always fine.
LIBORVI_API orvi_sequence_encoding_options* orvi_sequence_encoding_options_alloc(void);
LIBORVI_API void orvi_sequence_encoding_options_release(orvi_sequence_encoding_options*);

// A new visual track of frames of width x height. track_type is 'vide',
// 'pict' or 'auxv'. options and sequence options may be NULL.
LIBORVI_API struct orvi_error orvi_context_add_visual_sequence_track(
    orvi_context*, uint16_t width, uint16_t height, uint32_t track_type,
    const orvi_track_options* track_options, const orvi_sequence_encoding_options* encoding_options,
    orvi_track** out_track);

// Encodes a frame of the track's size; its duration is that of
// orvi_image_set_duration (0 counts as 1). The sample entry comes from the
// first frame. A frame that is refused adds nothing.
LIBORVI_API struct orvi_error orvi_track_encode_sequence_image(
    orvi_track*, const orvi_image* image, orvi_encoder* encoder,
    const orvi_sequence_encoding_options* encoding_options);

// A new metadata track whose samples have the format the URI names
// ('urim' sample entry).
LIBORVI_API struct orvi_error orvi_context_add_uri_metadata_sequence_track(
    orvi_context*, const char* uri, const orvi_track_options* track_options,
    orvi_track** out_track);

// Appends a raw sample to a metadata track.
LIBORVI_API struct orvi_error orvi_track_add_raw_sequence_sample(orvi_track*,
                                                                 const orvi_raw_sequence_sample*);

// The TAI clock information of the first sample entry, or NULL. The record
// belongs to the track handle and stays valid until the next call on it or
// its release. A decoded frame's TAI timestamp (from the sample auxiliary
// information 'stai') is read with orvi_image_get_tai_timestamp.
LIBORVI_API const struct orvi_tai_clock_info* orvi_track_get_tai_clock_info_of_first_cluster(
    orvi_track*);

// --- track references ('cdsc', 'auxl', ...) ---

LIBORVI_API int orvi_track_get_number_of_track_reference_types(const orvi_track*);
// Fills the array (sized by the count above).
LIBORVI_API void orvi_track_get_track_reference_types(const orvi_track*,
                                                      uint32_t out_reference_types[]);
LIBORVI_API size_t orvi_track_get_number_of_track_reference_of_type(const orvi_track*,
                                                                    uint32_t reference_type);
// Fills the array (sized by the count above); returns the number written.
LIBORVI_API size_t orvi_track_get_references_from_track(const orvi_track*, uint32_t reference_type,
                                                        uint32_t out_to_track_id[]);
// The tracks that refer to this one with the reference type, at most
// array_size of them; returns the number written.
LIBORVI_API size_t orvi_track_find_referring_tracks(const orvi_track*, uint32_t reference_type,
                                                    uint32_t out_track_id[], size_t array_size);
LIBORVI_API struct orvi_error orvi_track_add_reference_to_track(orvi_track*,
                                                                uint32_t reference_type,
                                                                const orvi_track* to_track);

// --- sample auxiliary information ---

struct orvi_sample_aux_info_type {
  uint32_t type;
  uint32_t parameter;
};

LIBORVI_API int orvi_track_get_number_of_sample_aux_infos(const orvi_track*);
// Fills the array (sized by the count above).
LIBORVI_API void orvi_track_get_sample_aux_info_types(const orvi_track*,
                                                      struct orvi_sample_aux_info_type out_types[]);

// --- content ids (GIMI) ---

// The content id of a decoded frame: a new text (release it with
// orvi_string_release), or NULL when the frame has none.
LIBORVI_API const char* orvi_image_get_gimi_sample_content_id(const orvi_image*);
// The content id stored with the frame when it is encoded into a track
// (sample auxiliary information 'suid'); NULL or "" removes it. At most 254
// bytes.
LIBORVI_API void orvi_image_set_gimi_sample_content_id(orvi_image*, const char* content_id);

// The content id of a track: a new text (release it with
// orvi_string_release), or NULL when the track has none. It is stored in
// the track's 'trak' box as a 'uuid' box of extended type
// 261ef374-1d97-5bba-acbd-9d2c8ea73522 holding a NUL-terminated UTF-8 text.
LIBORVI_API const char* orvi_track_get_gimi_track_content_id(const orvi_track*);
// Sets the content id written with the track; NULL or "" removes it.
LIBORVI_API void orvi_track_set_gimi_track_content_id(orvi_track*, const char* content_id);

#ifdef __cplusplus
}
#endif

#endif
