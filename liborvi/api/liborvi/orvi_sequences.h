/**
 * @file orvi_sequences.h
 * @brief Image sequences and timed metadata.
 *
 * Tracks of a file are listed and read sample by sample; visual tracks
 * decode to images, metadata tracks give their raw samples. For writing,
 * visual tracks take encoded frames and metadata tracks take raw samples.
 * Included by orvi.h.
 *
 * Threads: track handles of one context may read in different threads at
 * once; one handle is used by one thread at a time. Changing a track
 * (encoding frames, adding samples, references or a content id) belongs to
 * the thread that writes the context, with no handle reading meanwhile.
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

/**
 * @defgroup orvi_sequences Sequences
 * @brief Tracks of image sequences and timed metadata.
 * @{
 */

/** A track handle (opaque): a track of a context with a read position of its
 *  own. */
typedef struct orvi_track orvi_track;
/** A sample as stored, with its duration (opaque). */
typedef struct orvi_raw_sequence_sample orvi_raw_sequence_sample;
/** The options of a new track (opaque). */
typedef struct orvi_track_options orvi_track_options;
/** The options of sequence encoding (opaque; none are defined yet). */
typedef struct orvi_sequence_encoding_options orvi_sequence_encoding_options;
// Declared in orvi_metadata_properties.h, which may come after this header
// when that one is included first.
struct orvi_tai_clock_info;

/** Handler types of tracks (four-character codes). */
enum orvi_track_type {
  orvi_track_type_video = 0x76696465,           ///< 'vide': video
  orvi_track_type_image_sequence = 0x70696374,  ///< 'pict': image sequence
  orvi_track_type_auxiliary = 0x61757876,       ///< 'auxv': auxiliary images (alpha, depth)
  orvi_track_type_metadata = 0x6d657461         ///< 'meta': timed metadata
};

// --- the tracks of a context ---

/** Whether the context (the argument) holds tracks.
 *  @return 1 when it does; 0 otherwise or for NULL. */
LIBORVI_API int orvi_context_has_sequence(const orvi_context*);
/** The number of tracks of the context (the argument).
 *  @return The count; 0 for NULL. */
LIBORVI_API int orvi_context_number_of_sequence_tracks(const orvi_context*);
/**
 * Writes the track IDs of the context (the first argument) in file order.
 * Does nothing for a NULL context or array.
 *
 * @param out_track_id_array Receives orvi_context_number_of_sequence_tracks()
 *        IDs.
 */
LIBORVI_API void orvi_context_get_track_ids(const orvi_context*, uint32_t out_track_id_array[]);
/**
 * A new handle of a track of the context (the first argument).
 *
 * Each handle reads the track on its own, from its first sample, with a
 * read position and decoders of its own: two handles of one track each
 * give every sample, whatever the other has read. The handle keeps the
 * context's file alive.
 *
 * @param track_id The track ID; 0 gives the first visual track.
 * @return The handle, which the caller releases with orvi_track_release();
 *         NULL when there is no such track, for a NULL context or when
 *         memory runs out.
 */
LIBORVI_API orvi_track* orvi_context_get_track(const orvi_context*, uint32_t track_id);
/** Frees a track handle (the argument); NULL is allowed. */
LIBORVI_API void orvi_track_release(orvi_track*);

/** The movie timescale (ticks per second) of the context (the argument).
 *  @return The timescale; 0 for NULL. */
LIBORVI_API uint32_t orvi_context_get_sequence_timescale(const orvi_context*);
/**
 * Sets the movie timescale of the context (the first argument) for writing.
 * Changes the context.
 *
 * @param timescale Ticks per second.
 */
LIBORVI_API void orvi_context_set_sequence_timescale(orvi_context*, uint32_t timescale);
/** The movie duration of the context (the argument), in the movie
 *  timescale.
 *  @return The duration; 0 for NULL. */
LIBORVI_API uint64_t orvi_context_get_sequence_duration(const orvi_context*);

// --- one track ---

/** The track ID of the track (the argument).
 *  @return The ID; 0 for NULL. */
LIBORVI_API uint32_t orvi_track_get_id(const orvi_track*);
/** The handler type of the track (the argument): an orvi_track_type or
 *  another four-character code.
 *  @return The code; 0 for NULL. */
LIBORVI_API uint32_t orvi_track_get_track_handler_type(const orvi_track*);
/**
 * The frame size of a visual track (the first argument).
 *
 * @param out_width Receives the width; may be NULL.
 * @param out_height Receives the height; may be NULL.
 * @return orvi_error_Ok; (orvi_error_Usage_error,
 *         orvi_suberror_Null_pointer_argument) for a NULL track;
 *         (orvi_error_Usage_error, orvi_suberror_Unspecified) for a track
 *         that is not visual.
 */
LIBORVI_API struct orvi_error orvi_track_get_image_resolution(const orvi_track*,
                                                              uint16_t* out_width,
                                                              uint16_t* out_height);
/** The ticks per second of the sample durations of the track (the
 *  argument).
 *  @return The timescale; 0 for NULL. */
LIBORVI_API uint32_t orvi_track_get_timescale(const orvi_track*);
/** The number of samples of the track (the argument).
 *  @return The count; 0 for NULL. */
LIBORVI_API uint32_t orvi_track_get_number_of_samples(const orvi_track*);
/** The sample entry type of the first sample of the track (the argument):
 *  'uncv', 'hvc1', 'av01', 'urim', ...
 *  @return The four-character code, or 0. */
LIBORVI_API uint32_t orvi_track_get_sample_entry_type_of_first_cluster(const orvi_track*);
/**
 * The URI of the 'urim' sample entry of a metadata track (the first
 * argument).
 *
 * @param out_uri Receives a new text, which the caller releases with
 *        orvi_string_release(); NULL on failure.
 * @return orvi_error_Ok; (orvi_error_Usage_error,
 *         orvi_suberror_Null_pointer_argument) for a NULL argument;
 *         (orvi_error_Usage_error, orvi_suberror_Unspecified) when the
 *         sample entry is not 'urim'; orvi_error_Memory_allocation_error.
 */
LIBORVI_API struct orvi_error orvi_track_get_urim_sample_entry_uri_of_first_cluster(
    const orvi_track*, const char** out_uri);

/**
 * Decodes the next frame of a visual track (the first argument), in output
 * order: frames predicted from others decode in one decoder, and one held
 * back for reordering comes out when its turn comes. The image carries the
 * duration, content id and TAI timestamp of the sample it was coded in
 * (orvi_image_get_duration()). The last argument is the decoding options;
 * may be NULL.
 *
 * @param out_image Receives a new image, which the caller releases with
 *        orvi_image_release(); NULL on failure.
 * @param colorspace The colourspace wanted; orvi_colorspace_undefined: as
 *        stored.
 * @param chroma The chroma wanted; orvi_chroma_undefined: as stored.
 * @return orvi_error_Ok; orvi_error_End_of_sequence after the last frame;
 *         (orvi_error_Usage_error, orvi_suberror_Null_pointer_argument) for
 *         a NULL track or out_image; (orvi_error_Usage_error,
 *         orvi_suberror_Unsupported_parameter) for an unknown colourspace or
 *         chroma; the errors of decoding (see orvi_decode_image()).
 */
LIBORVI_API struct orvi_error orvi_track_decode_next_image(orvi_track*, orvi_image** out_image,
                                                           enum orvi_colorspace colorspace,
                                                           enum orvi_chroma chroma,
                                                           const struct orvi_decoding_options*);

/**
 * The next sample of the track (the first argument) as it is stored.
 *
 * @param out_sample Receives a new sample, which the caller releases with
 *        orvi_raw_sequence_sample_release(); NULL on failure.
 * @return orvi_error_Ok; orvi_error_End_of_sequence after the last sample;
 *         (orvi_error_Usage_error, orvi_suberror_Null_pointer_argument) for
 *         a NULL argument; (orvi_error_Invalid_input,
 *         orvi_suberror_End_of_data) for a sample outside the file; the
 *         error of the track's broken sample tables, on every call.
 */
LIBORVI_API struct orvi_error orvi_track_get_next_raw_sequence_sample(
    orvi_track*, orvi_raw_sequence_sample** out_sample);

// --- raw samples ---

/** A new, empty sample of duration 0.
 *  @return The sample, which the caller releases with
 *          orvi_raw_sequence_sample_release(); NULL when memory runs out. */
LIBORVI_API orvi_raw_sequence_sample* orvi_raw_sequence_sample_alloc(void);
/** Frees a sample (the argument); NULL is allowed. */
LIBORVI_API void orvi_raw_sequence_sample_release(const orvi_raw_sequence_sample*);
/**
 * The bytes of the sample (the first argument); they stay valid while the
 * sample lives and is not changed.
 *
 * @param out_array_size Receives the number of bytes; may be NULL.
 * @return The bytes; NULL for a NULL sample.
 */
LIBORVI_API const uint8_t* orvi_raw_sequence_sample_get_data(const orvi_raw_sequence_sample*,
                                                             size_t* out_array_size);
/** The number of bytes of the sample (the argument).
 *  @return The size; 0 for NULL. */
LIBORVI_API size_t orvi_raw_sequence_sample_get_data_size(const orvi_raw_sequence_sample*);
/**
 * Sets the bytes of the sample (the first argument); they are copied.
 *
 * @param data The bytes; may be NULL when size is 0.
 * @param size The number of bytes.
 * @return orvi_error_Ok; (orvi_error_Usage_error,
 *         orvi_suberror_Null_pointer_argument) for a NULL sample or data;
 *         orvi_error_Memory_allocation_error.
 */
LIBORVI_API struct orvi_error orvi_raw_sequence_sample_set_data(orvi_raw_sequence_sample*,
                                                                const uint8_t* data, size_t size);
/** The duration of the sample (the argument) in its track's timescale.
 *  @return The duration; 0 for NULL. */
LIBORVI_API uint32_t orvi_raw_sequence_sample_get_duration(const orvi_raw_sequence_sample*);
/**
 * Sets the duration of the sample (the first argument).
 *
 * @param duration The duration in the track's timescale.
 */
LIBORVI_API void orvi_raw_sequence_sample_set_duration(orvi_raw_sequence_sample*,
                                                       uint32_t duration);

// --- writing ---

/** New options of a new track: timescale 90000, no TAI clock information.
 *  @return The options, which the caller releases with
 *          orvi_track_options_release(); NULL when memory runs out. */
LIBORVI_API orvi_track_options* orvi_track_options_alloc(void);
/** Frees track options (the argument); NULL is allowed. */
LIBORVI_API void orvi_track_options_release(orvi_track_options*);
/**
 * Sets the timescale of the new track (ticks per second) in the options (the
 * first argument).
 *
 * @param timescale The timescale.
 */
LIBORVI_API void orvi_track_options_set_timescale(orvi_track_options*, uint32_t timescale);

/**
 * Sets the TAI clock information ('taic', ISO/IEC 23001-17) for the sample
 * entry of the new track in the options (the first argument). The frames'
 * TAI timestamps (orvi_image_set_tai_timestamp()) are stored as sample
 * auxiliary information 'stai'.
 *
 * @param clock The clock information, copied; NULL removes it.
 */
LIBORVI_API void orvi_track_options_set_tai_clock_info(orvi_track_options*,
                                                       const struct orvi_tai_clock_info* clock);

/** New options of sequence encoding; none are defined yet, and NULL is
 *  always fine where they are taken.
 *  @return The options, which the caller releases with
 *          orvi_sequence_encoding_options_release(); NULL when memory runs
 *          out. */
LIBORVI_API orvi_sequence_encoding_options* orvi_sequence_encoding_options_alloc(void);
/** Frees sequence encoding options (the argument); NULL is allowed. */
LIBORVI_API void orvi_sequence_encoding_options_release(orvi_sequence_encoding_options*);

/**
 * Adds a new visual track to the context (the first argument). Changes the
 * context.
 *
 * @param width The frame width, above 0.
 * @param height The frame height, above 0.
 * @param track_type 'vide', 'pict' or 'auxv' (an orvi_track_type).
 * @param track_options May be NULL: the defaults of
 *        orvi_track_options_alloc().
 * @param encoding_options May be NULL; not used yet.
 * @param out_track Receives a new handle of the track, which the caller
 *        releases with orvi_track_release(); NULL on failure.
 * @return orvi_error_Ok; (orvi_error_Usage_error,
 *         orvi_suberror_Null_pointer_argument) for a NULL context or
 *         out_track; (orvi_error_Usage_error,
 *         orvi_suberror_Invalid_parameter_value) for another track type;
 *         (orvi_error_Usage_error, orvi_suberror_Invalid_image_size) for a
 *         zero size; orvi_error_Memory_allocation_error.
 */
LIBORVI_API struct orvi_error orvi_context_add_visual_sequence_track(
    orvi_context*, uint16_t width, uint16_t height, uint32_t track_type,
    const orvi_track_options* track_options, const orvi_sequence_encoding_options* encoding_options,
    orvi_track** out_track);

/**
 * Encodes a frame into a visual track made by
 * orvi_context_add_visual_sequence_track(). Its duration is that of
 * orvi_image_set_duration() (0 counts as 1). The sample entry comes from the
 * first frame. A frame that is refused adds nothing. Changes the context.
 *
 * @param image The frame, of the track's size.
 * @param encoder The encoder; every frame of a track uses one codec.
 * @param encoding_options May be NULL; not used yet.
 * @return orvi_error_Ok; (orvi_error_Usage_error,
 *         orvi_suberror_Null_pointer_argument) for a NULL track, image or
 *         encoder; (orvi_error_Usage_error, orvi_suberror_Unspecified) for a
 *         track that is not visual or was read from a file;
 *         (orvi_error_Usage_error, orvi_suberror_Invalid_image_size) for a
 *         frame of another size; (orvi_error_Unsupported_feature,
 *         orvi_suberror_Unsupported_codec) for a format that a track cannot
 *         hold; (orvi_error_Usage_error, orvi_suberror_Unsupported_codec)
 *         for a codec other than the first frame's;
 *         (orvi_error_Usage_error, orvi_suberror_Invalid_parameter_value)
 *         for a content id over 254 bytes; the errors of the encoder.
 */
LIBORVI_API struct orvi_error orvi_track_encode_sequence_image(
    orvi_track*, const orvi_image* image, orvi_encoder* encoder,
    const orvi_sequence_encoding_options* encoding_options);

/**
 * Adds a new metadata track whose samples have the format the URI names
 * ('urim' sample entry) to the context (the first argument). Changes the
 * context.
 *
 * @param uri The URI, copied.
 * @param track_options May be NULL: the defaults of
 *        orvi_track_options_alloc().
 * @param out_track Receives a new handle of the track, which the caller
 *        releases with orvi_track_release(); NULL on failure.
 * @return orvi_error_Ok; (orvi_error_Usage_error,
 *         orvi_suberror_Null_pointer_argument) for a NULL argument;
 *         orvi_error_Memory_allocation_error.
 */
LIBORVI_API struct orvi_error orvi_context_add_uri_metadata_sequence_track(
    orvi_context*, const char* uri, const orvi_track_options* track_options,
    orvi_track** out_track);

/**
 * Appends a copy of a raw sample (the second argument) to a metadata track
 * (the first argument). Changes the context.
 *
 * @return orvi_error_Ok; (orvi_error_Usage_error,
 *         orvi_suberror_Null_pointer_argument) for a NULL argument;
 *         (orvi_error_Usage_error, orvi_suberror_Unspecified) for a visual
 *         track, a track read from a file, or a sample too large.
 */
LIBORVI_API struct orvi_error orvi_track_add_raw_sequence_sample(orvi_track*,
                                                                 const orvi_raw_sequence_sample*);

/**
 * The TAI clock information of the first sample entry of the track (the
 * argument). A decoded frame's TAI timestamp (from the sample auxiliary
 * information 'stai') is read with orvi_image_get_tai_timestamp().
 *
 * @return A record that belongs to the track handle and stays valid until
 *         the next call on it or its release; NULL when there is none.
 */
LIBORVI_API const struct orvi_tai_clock_info* orvi_track_get_tai_clock_info_of_first_cluster(
    orvi_track*);

// --- track references ('cdsc', 'auxl', ...) ---

/** The number of reference types ('cdsc', 'auxl', ...) the track (the
 *  argument) has.
 *  @return The count; 0 for NULL. */
LIBORVI_API int orvi_track_get_number_of_track_reference_types(const orvi_track*);
/**
 * Writes the reference types of the track (the first argument).
 *
 * @param out_reference_types Receives
 *        orvi_track_get_number_of_track_reference_types() codes.
 */
LIBORVI_API void orvi_track_get_track_reference_types(const orvi_track*,
                                                      uint32_t out_reference_types[]);
/**
 * The number of tracks the track (the first argument) refers to with a
 * reference type.
 *
 * @param reference_type The four-character code of the type.
 * @return The count; 0 for NULL.
 */
LIBORVI_API size_t orvi_track_get_number_of_track_reference_of_type(const orvi_track*,
                                                                    uint32_t reference_type);
/**
 * Writes the IDs of the tracks the track (the first argument) refers to
 * with a reference type.
 *
 * @param reference_type The four-character code of the type.
 * @param out_to_track_id Receives
 *        orvi_track_get_number_of_track_reference_of_type() IDs.
 * @return The number written; 0 for NULL.
 */
LIBORVI_API size_t orvi_track_get_references_from_track(const orvi_track*, uint32_t reference_type,
                                                        uint32_t out_to_track_id[]);
/**
 * Writes the IDs of the tracks that refer to this one (the first argument)
 * with the reference type.
 *
 * @param reference_type The four-character code of the type.
 * @param out_track_id Receives the IDs.
 * @param array_size The room of the array.
 * @return The number written; 0 for NULL.
 */
LIBORVI_API size_t orvi_track_find_referring_tracks(const orvi_track*, uint32_t reference_type,
                                                    uint32_t out_track_id[], size_t array_size);
/**
 * Adds a reference from the track (the first argument) to another. Changes
 * the context.
 *
 * @param reference_type The four-character code of the type.
 * @param to_track The track referred to.
 * @return orvi_error_Ok; (orvi_error_Usage_error,
 *         orvi_suberror_Null_pointer_argument) for a NULL track.
 */
LIBORVI_API struct orvi_error orvi_track_add_reference_to_track(orvi_track*,
                                                                uint32_t reference_type,
                                                                const orvi_track* to_track);

// --- sample auxiliary information ---

/** A kind of sample auxiliary information of a track. */
struct orvi_sample_aux_info_type {
  /** Its four-character code ('suid', 'stai', ...). */
  uint32_t type;
  /** Its type parameter. */
  uint32_t parameter;
};

/** The number of kinds of sample auxiliary information of the track (the
 *  argument).
 *  @return The count; 0 for NULL. */
LIBORVI_API int orvi_track_get_number_of_sample_aux_infos(const orvi_track*);
/**
 * Writes the kinds of sample auxiliary information of the track (the first
 * argument).
 *
 * @param out_types Receives orvi_track_get_number_of_sample_aux_infos()
 *        records.
 */
LIBORVI_API void orvi_track_get_sample_aux_info_types(const orvi_track*,
                                                      struct orvi_sample_aux_info_type out_types[]);

// --- content ids (GIMI) ---

/** The content id of a decoded frame (the argument).
 *  @return A new text, which the caller releases with
 *          orvi_string_release(); NULL when the frame has none. */
LIBORVI_API const char* orvi_image_get_gimi_sample_content_id(const orvi_image*);
/**
 * Sets the content id stored with the frame (the first argument) when it is
 * encoded into a track (sample auxiliary information 'suid'). At most 254
 * bytes: a longer one fails the encoding.
 *
 * @param content_id The id, copied; NULL or "" removes it.
 */
LIBORVI_API void orvi_image_set_gimi_sample_content_id(orvi_image*, const char* content_id);

/**
 * The content id of a track (the argument). It is stored in the track's
 * 'trak' box as a 'uuid' box of extended type
 * 261ef374-1d97-5bba-acbd-9d2c8ea73522 holding a NUL-terminated UTF-8 text.
 *
 * @return A new text, which the caller releases with orvi_string_release();
 *         NULL when the track has none.
 */
LIBORVI_API const char* orvi_track_get_gimi_track_content_id(const orvi_track*);
/**
 * Sets the content id written with the track (the first argument). Changes
 * the context.
 *
 * @param content_id The id, copied; NULL or "" removes it.
 */
LIBORVI_API void orvi_track_set_gimi_track_content_id(orvi_track*, const char* content_id);

/** @} */

#ifdef __cplusplus
}
#endif

#endif
