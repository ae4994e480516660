// The entry points of image sequences and metadata tracks.

#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "core/api/api_util.h"
#include "core/api_structs.h"
#include "core/boxes/descriptive_property_boxes.h"
#include "core/boxes/sample_table_boxes.h"
#include "core/plugin_registry.h"
#include "core/track.h"
#include "liborvi/orvi.h"
#include "liborvi/orvi_sequences.h"

using namespace orvi;

using namespace orvi_api;

// A handle shares the ownership of the track and of its context, and reads
// the track with a position and decoders of its own.
struct orvi_track {
  // Declared before the reader, so the reader is destroyed first, then this handle's share of the
  // context, and its share of the track last.
  std::shared_ptr<Track> track;
  std::shared_ptr<OrviContext> context;
  // Default-constructed in each new handle, so two handles to the same track read independently of
  // one another. Decoding and raw reading through one handle both pass this same reader.
  Track::Reader reader;
  orvi_tai_clock_info clock_info{};  // handed out by the clock-info getter
};

// Owns a copy of the sample's bytes, independent of any track, so it can be filled by the caller
// for writing or returned by the reading function.
struct orvi_raw_sequence_sample {
  std::vector<uint8_t> data;
  uint32_t duration = 0;
};

struct orvi_track_options {
  // Ticks per second of the new track. At 90000, a frame shown for 1/30 s lasts 3000 ticks.
  uint32_t timescale = 90000;
  std::shared_ptr<Box_taic> taic;  // for the sample entry, when set
};

struct orvi_sequence_encoding_options {
  int version = 1;
};

namespace {

// Both levels are checked, since a handle can exist while its inner pointer is empty. Every getter
// below relies on this before it dereferences.
bool valid(const orvi_context* ctx) { return ctx != nullptr && ctx->context != nullptr; }
// Covers the track pointer only, not the context that the handle also holds.
bool valid(const orvi_track* track) { return track != nullptr && track->track != nullptr; }

// Returns null both for a null track and when memory runs out. The lookup by id passes either case
// on as null, while the functions that add a track call this after the track was created and
// report null as a failed allocation.
orvi_track* new_track_handle(const std::shared_ptr<Track>& track,
                             const std::shared_ptr<OrviContext>& context) {
  if (!track) return nullptr;
  auto* handle = new (std::nothrow) orvi_track;
  if (!handle) return nullptr;
  handle->track = track;
  handle->context = context;
  return handle;
}

// Gives the caller its own NUL-terminated copy, since the source string belongs to a box, image or
// track that may change or go away. The copy is made with new[]; "abc" takes 4 bytes. Null means
// that the allocation failed.
const char* copy_string(const std::string& text) {
  char* out = new (std::nothrow) char[text.size() + 1];
  if (out) std::memcpy(out, text.c_str(), text.size() + 1);
  return out;
}

// Returns the first entry of the given type, or null when there is none. The pointer leads into
// the track's own list, so use it at once and do not keep it across a call that adds references.
const Box_tref::Reference* find_reference(const Track& track, uint32_t type) {
  for (const auto& ref : track.get_references()) {
    if (ref.type == type) return &ref;
  }
  return nullptr;
}

}  // namespace

// --- the tracks of a context ---

int orvi_context_has_sequence(const orvi_context* ctx) {
  return valid(ctx) && ctx->context->has_sequence();
}

int orvi_context_number_of_sequence_tracks(const orvi_context* ctx) {
  return valid(ctx) ? static_cast<int>(ctx->context->get_tracks().size()) : 0;
}

// The array comes without a size, so the caller must provide room for every id of the context
// before calling. Nothing is written for an invalid context or a null array.
void orvi_context_get_track_ids(const orvi_context* ctx, uint32_t out_track_id_array[]) {
  if (!valid(ctx) || !out_track_id_array) return;
  auto ids = ctx->context->get_track_ids();
  // An empty vector may return a null data(), which memcpy must not be given even for zero bytes.
  if (!ids.empty()) std::memcpy(out_track_id_array, ids.data(), ids.size() * sizeof(uint32_t));
}

// Each call makes a new handle with a reader of its own, to be freed with orvi_track_release(). An
// id for which the context returns no track gives null.
orvi_track* orvi_context_get_track(const orvi_context* ctx, uint32_t track_id) {
  if (!valid(ctx)) return nullptr;
  return new_track_handle(ctx->context->get_track(track_id), ctx->context);
}

// Drops only this handle's shares of the track and context; other owners keep them alive. Null is
// accepted, as delete ignores it.
void orvi_track_release(orvi_track* track) { delete track; }

uint32_t orvi_context_get_sequence_timescale(const orvi_context* ctx) {
  return valid(ctx) ? ctx->context->get_sequence_timescale() : 0;
}

void orvi_context_set_sequence_timescale(orvi_context* ctx, uint32_t timescale) {
  if (valid(ctx)) ctx->context->set_sequence_timescale(timescale);
}

uint64_t orvi_context_get_sequence_duration(const orvi_context* ctx) {
  return valid(ctx) ? ctx->context->get_sequence_duration() : 0;
}

// --- one track ---

uint32_t orvi_track_get_id(const orvi_track* track) {
  return valid(track) ? track->track->get_id() : 0;
}

uint32_t orvi_track_get_track_handler_type(const orvi_track* track) {
  return valid(track) ? track->track->get_handler_type() : 0;
}

orvi_error orvi_track_get_image_resolution(const orvi_track* track, uint16_t* out_width,
                                           uint16_t* out_height) {
  if (!valid(track)) return null_argument();
  // Only visual tracks have a picture size, so others get an error, not a size of 0x0.
  if (!track->track->is_visual()) {
    return usage_error(orvi_suberror_Unspecified, "The track is not a visual track");
  }
  // Either output may be null when the caller wants just one dimension.
  if (out_width) *out_width = track->track->get_width();
  if (out_height) *out_height = track->track->get_height();
  return orvi_error_success;
}

uint32_t orvi_track_get_timescale(const orvi_track* track) {
  return valid(track) ? track->track->get_timescale() : 0;
}

uint32_t orvi_track_get_number_of_samples(const orvi_track* track) {
  return valid(track) ? static_cast<uint32_t>(track->track->get_number_of_samples()) : 0;
}

uint32_t orvi_track_get_sample_entry_type_of_first_cluster(const orvi_track* track) {
  return valid(track) ? track->track->get_sample_entry_type_of_first_cluster() : 0;
}

// On success the caller owns the returned text. On every failure past the argument check, *out_uri
// is null.
orvi_error orvi_track_get_urim_sample_entry_uri_of_first_cluster(const orvi_track* track,
                                                                 const char** out_uri) {
  if (!valid(track) || !out_uri) return null_argument();
  *out_uri = nullptr;
  // The cast gives null both for a missing sample entry and for one of another type, so a single
  // test covers both.
  auto urim = std::dynamic_pointer_cast<Box_urim>(track->track->get_first_sample_entry());
  if (!urim) {
    return usage_error(orvi_suberror_Unspecified, "The track's sample entry is not 'urim'");
  }
  const char* uri = copy_string(urim->get_uri());
  if (!uri) return allocation_failed();
  *out_uri = uri;
  return orvi_error_success;
}

// Decodes the image at the handle's reading position and returns it in a new orvi_image. The
// options are merged into a private record first, so the caller's record is never modified.
orvi_error orvi_track_decode_next_image(orvi_track* track, orvi_image** out_image,
                                        orvi_colorspace colorspace, orvi_chroma chroma,
                                        const orvi_decoding_options* options) {
  if (!valid(track) || !out_image) return null_argument();
  *out_image = nullptr;
  // These values come through a C interface, where an enum can hold any integer, so they are
  // checked before decoding starts.
  if (!is_known_colorspace(colorspace) || !is_known_chroma(chroma)) {
    return usage_error(orvi_suberror_Unsupported_parameter, "Unknown colourspace or chroma");
  }

  orvi_decoding_options* opts = orvi_decoding_options_alloc();
  if (!opts) return allocation_failed();
  if (options) {
    // Copy the caller's fields over the defaults, keeping our record version.
    const uint8_t version = opts->version;
    // The default record comes with its own extension record. Its pointer is saved here because
    // the assignment below overwrites it, and without the later free it would leak.
    auto* ext = opts->color_conversion_options_ext;
    *opts = *options;
    // The assignment also copied the caller's version, which describes the caller's record and not
    // the one allocated here.
    opts->version = version;
    orvi_color_conversion_options_ext_free(ext);
  }

  load_plugins_on_first_use();
  // The lambda can return only an Error, so the decoded image leaves it through this captured
  // variable.
  std::shared_ptr<OrviPixelImage> image;
  OrviContext* ctx = track->context.get();
  orvi_error err = run(ctx, [&]() -> Error {
    auto r = track->track->decode_next_image(track->reader, colorspace, chroma, *opts);
    if (!r) return r.error();
    image = *r;
    return Error::Ok;
  });
  // After the merge, opts points to the extension record owned by the caller, and freeing opts
  // with that pointer still set would release it. Without caller options the pointer is our own
  // and must stay set, so that it is freed along with opts.
  if (options) opts->color_conversion_options_ext = nullptr;  // the caller's
  orvi_decoding_options_free(opts);
  // Tested only after the options are freed, so that the error path does not leak them.
  if (err.code != orvi_error_Ok) return err;

  auto* out = new (std::nothrow) orvi_image;
  if (!out) return allocation_failed();
  out->image = image;
  *out_image = out;
  return orvi_error_success;
}

// Returns the next sample's bytes undecoded. It reads with the same reader as
// orvi_track_decode_next_image(), so use separate handles to read raw samples and images of one
// track independently.
orvi_error orvi_track_get_next_raw_sequence_sample(orvi_track* track,
                                                   orvi_raw_sequence_sample** out_sample) {
  if (!valid(track) || !out_sample) return null_argument();
  *out_sample = nullptr;
  Track::RawSample raw;
  orvi_error err = run(track->context.get(), [&]() -> Error {
    auto r = track->track->get_next_raw_sample(track->reader);
    if (!r) return r.error();
    // Moved here and again into the sample below, so the payload is not copied on its way out.
    raw = std::move(*r);
    return Error::Ok;
  });
  if (err.code != orvi_error_Ok) return err;
  auto* sample = new (std::nothrow) orvi_raw_sequence_sample;
  if (!sample) return allocation_failed();
  sample->data = std::move(raw.data);
  sample->duration = raw.duration;
  *out_sample = sample;
  return orvi_error_success;
}

// --- raw samples ---

orvi_raw_sequence_sample* orvi_raw_sequence_sample_alloc(void) {
  return new (std::nothrow) orvi_raw_sequence_sample;
}

void orvi_raw_sequence_sample_release(const orvi_raw_sequence_sample* sample) { delete sample; }

// The pointer leads into the sample's own buffer: it is valid until the data is set again or the
// sample is released. A null sample gives null and a size of 0.
const uint8_t* orvi_raw_sequence_sample_get_data(const orvi_raw_sequence_sample* sample,
                                                 size_t* out_array_size) {
  if (out_array_size) *out_array_size = sample ? sample->data.size() : 0;
  return sample ? sample->data.data() : nullptr;
}

size_t orvi_raw_sequence_sample_get_data_size(const orvi_raw_sequence_sample* sample) {
  return sample ? sample->data.size() : 0;
}

orvi_error orvi_raw_sequence_sample_set_data(orvi_raw_sequence_sample* sample, const uint8_t* data,
                                             size_t size) {
  // Null data is accepted with size 0, which empties the sample. Null with any other size is
  // refused, as there would be nothing to copy from.
  if (!sample || (!data && size != 0)) return null_argument();
  try {
    // Replaces the old content with a copy, so the caller may free its buffer afterwards. Running
    // out of memory is turned into an error code, since an exception must not cross the C
    // interface.
    sample->data.assign(data, data + size);
  } catch (const std::bad_alloc&) {
    return allocation_failed();
  }
  return orvi_error_success;
}

uint32_t orvi_raw_sequence_sample_get_duration(const orvi_raw_sequence_sample* sample) {
  return sample ? sample->duration : 0;
}

void orvi_raw_sequence_sample_set_duration(orvi_raw_sequence_sample* sample, uint32_t duration) {
  if (sample) sample->duration = duration;
}

// --- writing ---

orvi_track_options* orvi_track_options_alloc(void) { return new (std::nothrow) orvi_track_options; }

void orvi_track_options_release(orvi_track_options* options) { delete options; }

void orvi_track_options_set_timescale(orvi_track_options* options, uint32_t timescale) {
  if (options) options->timescale = timescale;
}

// Passing a null clock removes the clock info set before, so tracks added later with these options
// get none.
void orvi_track_options_set_tai_clock_info(orvi_track_options* options,
                                           const orvi_tai_clock_info* clock) {
  if (!options) return;
  if (!clock) {
    options->taic.reset();
    return;
  }
  // A new box is made on each call, and the old one is left unmodified, because tracks added
  // earlier may still hold it.
  auto taic = std::make_shared<Box_taic>();
  taic->time_uncertainty = clock->time_uncertainty;
  taic->clock_resolution = clock->clock_resolution;
  taic->clock_drift_rate = clock->clock_drift_rate;
  taic->clock_type = clock->clock_type;
  options->taic = taic;
}

// The result points into the handle, so the caller must not free it. It lives until the handle is
// released, and the next call on the same handle overwrites it. Null means that the track has no
// clock info.
const orvi_tai_clock_info* orvi_track_get_tai_clock_info_of_first_cluster(orvi_track* track) {
  if (!valid(track)) return nullptr;
  auto taic = std::dynamic_pointer_cast<const Box_taic>(track->track->get_tai_clock_info_box());
  if (!taic) return nullptr;
  track->clock_info.version = 1;
  track->clock_info.time_uncertainty = taic->time_uncertainty;
  track->clock_info.clock_resolution = taic->clock_resolution;
  track->clock_info.clock_drift_rate = taic->clock_drift_rate;
  track->clock_info.clock_type = taic->clock_type;
  return &track->clock_info;
}

orvi_sequence_encoding_options* orvi_sequence_encoding_options_alloc(void) {
  return new (std::nothrow) orvi_sequence_encoding_options;
}

void orvi_sequence_encoding_options_release(orvi_sequence_encoding_options* options) {
  delete options;
}

orvi_error orvi_context_add_visual_sequence_track(orvi_context* ctx, uint16_t width,
                                                  uint16_t height, uint32_t track_type,
                                                  const orvi_track_options* track_options,
                                                  const orvi_sequence_encoding_options*,
                                                  orvi_track** out_track) {
  if (!valid(ctx) || !out_track) return null_argument();
  *out_track = nullptr;
  // Metadata tracks are not made here; they have orvi_context_add_uri_metadata_sequence_track(),
  // which sets up the sample entry they need.
  if (track_type != fourcc("vide") && track_type != fourcc("pict") &&
      track_type != fourcc("auxv")) {
    return usage_error(orvi_suberror_Invalid_parameter_value,
                       "A visual track is of type 'vide', 'pict' or 'auxv'");
  }
  if (width == 0 || height == 0) {
    return usage_error(orvi_suberror_Invalid_image_size, "A visual track cannot be empty");
  }
  // Without options, the default is read from a temporary options record, so the value is defined
  // only once, in the struct.
  const uint32_t timescale =
      track_options ? track_options->timescale : orvi_track_options{}.timescale;
  std::shared_ptr<Track> track;
  OrviContext* c = ctx->context.get();
  orvi_error err = run(c, [&]() -> Error {
    auto r = c->add_track(track_type, width, height, timescale);
    if (!r) return r.error();
    track = *r;
    return Error::Ok;
  });
  if (err.code != orvi_error_Ok) return err;
  // Reached only after add_track() succeeded, so the track pointer has been set by the lambda.
  if (track_options && track_options->taic) track->set_tai_clock_info_box(track_options->taic);
  *out_track = new_track_handle(track, ctx->context);
  return *out_track ? orvi_error_success : allocation_failed();
}

orvi_error orvi_track_encode_sequence_image(orvi_track* track, const orvi_image* image,
                                            orvi_encoder* encoder,
                                            const orvi_sequence_encoding_options*) {
  if (!valid(track) || !image || !image->image || !encoder || !encoder->plugin) {
    return null_argument();
  }
  orvi_encoding_options* opts = orvi_encoding_options_alloc();
  if (!opts) return allocation_failed();
  // Uses a fresh default record of encoding options for each image. The result is kept in err so
  // that the record is freed on success and failure alike.
  orvi_error err = run(track->context.get(), [&]() -> Error {
    return track->track->encode_image(image->image, encoder, *opts);
  });
  orvi_encoding_options_free(opts);
  return err;
}

// Adds a track whose samples are opaque bytes, with the URI telling readers what they mean. Fill
// it with orvi_track_add_raw_sequence_sample().
orvi_error orvi_context_add_uri_metadata_sequence_track(orvi_context* ctx, const char* uri,
                                                        const orvi_track_options* track_options,
                                                        orvi_track** out_track) {
  if (!valid(ctx) || !uri || !out_track) return null_argument();
  *out_track = nullptr;
  const uint32_t timescale =
      track_options ? track_options->timescale : orvi_track_options{}.timescale;
  std::shared_ptr<Track> track;
  OrviContext* c = ctx->context.get();
  orvi_error err = run(c, [&]() -> Error {
    // A metadata track has no picture, so its width and height are 0.
    auto r = c->add_track(fourcc("meta"), 0, 0, timescale);
    if (!r) return r.error();
    track = *r;
    // The URI is stored in a box of its own, a child of the 'urim' sample entry. The entry is set
    // here, before any sample can be added, because the handle is handed out only afterwards.
    auto urim = std::make_shared<Box_urim>();
    auto uri_box = std::make_shared<Box_uri>();
    uri_box->uri = uri;
    urim->append_child_box(uri_box);
    track->set_sample_entry(urim);
    if (track_options && track_options->taic) track->set_tai_clock_info_box(track_options->taic);
    return Error::Ok;
  });
  if (err.code != orvi_error_Ok) return err;
  *out_track = new_track_handle(track, ctx->context);
  return *out_track ? orvi_error_success : allocation_failed();
}

orvi_error orvi_track_add_raw_sequence_sample(orvi_track* track,
                                              const orvi_raw_sequence_sample* sample) {
  if (!valid(track) || !sample) return null_argument();
  return run(track->context.get(), [&]() -> Error {
    // The track kind decides the way in: visual tracks are filled through
    // orvi_track_encode_sequence_image().
    if (track->track->is_visual()) {
      return Error(orvi_error_Usage_error, orvi_suberror_Unspecified,
                   "Raw samples go into metadata tracks; visual tracks take encoded frames");
    }
    return track->track->add_raw_sample(sample->data.data(), sample->data.size(), sample->duration);
  });
}

// --- track references ---

int orvi_track_get_number_of_track_reference_types(const orvi_track* track) {
  return valid(track) ? static_cast<int>(track->track->get_references().size()) : 0;
}

// Writes one type per reference entry, in list order. The caller sizes the array with
// orvi_track_get_number_of_track_reference_types().
void orvi_track_get_track_reference_types(const orvi_track* track, uint32_t out_reference_types[]) {
  if (!valid(track) || !out_reference_types) return;
  size_t i = 0;
  for (const auto& ref : track->track->get_references()) out_reference_types[i++] = ref.type;
}

size_t orvi_track_get_number_of_track_reference_of_type(const orvi_track* track,
                                                        uint32_t reference_type) {
  if (!valid(track)) return 0;
  const auto* ref = find_reference(*track->track, reference_type);
  return ref ? ref->to_track_ids.size() : 0;
}

// Returns the number of ids written. With references to tracks 2 and 5, it writes {2, 5} and
// returns 2. A null array gives 0 even if references exist, so ask
// orvi_track_get_number_of_track_reference_of_type() for the size first.
size_t orvi_track_get_references_from_track(const orvi_track* track, uint32_t reference_type,
                                            uint32_t out_to_track_id[]) {
  if (!valid(track) || !out_to_track_id) return 0;
  const auto* ref = find_reference(*track->track, reference_type);
  if (!ref) return 0;
  for (size_t i = 0; i < ref->to_track_ids.size(); i++) out_to_track_id[i] = ref->to_track_ids[i];
  return ref->to_track_ids.size();
}

// Searches in the reverse direction: references are stored at the track they start from, so all
// tracks of the context are scanned for ones that point here. A result equal to array_size can
// mean that the array was too short.
size_t orvi_track_find_referring_tracks(const orvi_track* track, uint32_t reference_type,
                                        uint32_t out_track_id[], size_t array_size) {
  // The context is checked here as well, since valid() looks at the track only.
  if (!valid(track) || !track->context || !out_track_id) return 0;
  const uint32_t id = track->track->get_id();
  size_t n = 0;
  for (const auto& other : track->context->get_tracks()) {
    if (n >= array_size) break;
    const auto* ref = find_reference(*other, reference_type);
    if (!ref) continue;
    for (uint32_t to : ref->to_track_ids) {
      if (to == id) {
        out_track_id[n++] = other->get_id();
        // Reports a referring track once, even if it lists this id repeatedly. For id 1, with
        // track 2 pointing to {1, 1} and track 3 to {4}, the output is {2} and the result 1.
        break;
      }
    }
  }
  return n;
}

orvi_error orvi_track_add_reference_to_track(orvi_track* track, uint32_t reference_type,
                                             const orvi_track* to_track) {
  if (!valid(track) || !valid(to_track)) return null_argument();
  // The reference runs from track to to_track and records just the target's id, so both should
  // belong to the same context, and the target's handle may be released afterwards.
  track->track->add_reference(reference_type, to_track->track->get_id());
  return orvi_error_success;
}

// --- sample auxiliary information ---

int orvi_track_get_number_of_sample_aux_infos(const orvi_track* track) {
  return valid(track) ? static_cast<int>(track->track->get_sample_aux_info_types().size()) : 0;
}

// Writes one record per entry, so the array must have room for
// orvi_track_get_number_of_sample_aux_infos() of them.
void orvi_track_get_sample_aux_info_types(const orvi_track* track,
                                          struct orvi_sample_aux_info_type out_types[]) {
  if (!valid(track) || !out_types) return;
  size_t i = 0;
  for (const auto& t : track->track->get_sample_aux_info_types()) {
    out_types[i++] = {t.first, t.second};
  }
}

// --- content ids ---

const char* orvi_image_get_gimi_sample_content_id(const orvi_image* image) {
  // An empty id counts as not set and gives null, so a caller never receives an empty text to
  // free.
  if (!image || !image->image || image->image->get_gimi_content_id().empty()) return nullptr;
  return copy_string(image->image->get_gimi_content_id());
}

void orvi_image_set_gimi_sample_content_id(orvi_image* image, const char* content_id) {
  if (!image || !image->image) return;
  image->image->set_gimi_content_id(content_id ? content_id : "");
}

const char* orvi_track_get_gimi_track_content_id(const orvi_track* track) {
  if (!valid(track) || track->track->get_content_id().empty()) return nullptr;
  // A copy owned by the caller, which stays valid when the track's id is changed or the handle is
  // released.
  return copy_string(track->track->get_content_id());
}

void orvi_track_set_gimi_track_content_id(orvi_track* track, const char* content_id) {
  if (!valid(track)) return;
  track->track->set_content_id(content_id ? content_id : "");
}
