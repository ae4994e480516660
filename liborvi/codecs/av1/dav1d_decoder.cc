/*
 * AV1 decoder plug-in on dav1d.
 *
 * The core pushes the configuration OBUs and then the item's OBUs; together
 * they are one temporal unit, handed to dav1d in one buffer. Before dav1d
 * sees them, the OBUs are split and every sequence header is read, so that a
 * picture beyond the security limits is refused early; dav1d's own frame
 * size limit holds the same bound for each frame header.
 *
 * Streams go into one dav1d context that lives as long as the decoder: the
 * configuration OBUs ahead of the first temporal unit, each unit tagged
 * with its user data in the data's timestamp, which dav1d hands on to the
 * picture it shows. A unit's OBUs are checked when it goes to dav1d, in
 * decode_next_image2.
 *
 * Threads: dav1d runs the number of threads the core gives
 * (set_decoding_threads; the processors, at most 8, when it gives none),
 * and decodes on the calling thread when it cannot start them. A threaded
 * context may report a frame that it could not allocate for as decoded;
 * see alloc_picture for how such a picture is told and decoded again. A still's
 * context is flushed and kept for the next image after reset_decoder, so
 * that the tiles of a grid share one.
 */
#include <dav1d/dav1d.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "av1_image.h"
#include "liborvi/orvi_plugin.h"
#include "plugin_support.h"

namespace {

using orvi_plugin::fail;

// The settings a dav1d context was opened with.
struct ContextSettings {
  int threads = 0;
  bool strict = false;
  unsigned frame_size_limit = 0;
  int operating_point = 0;
  bool all_layers = false;  // a layer is selected
  // dav1d's frame delay: 1 for stills, 0 (its default for the threads, so
  // that frames are decoded in parallel) for streams.
  int frame_delay = 1;
  bool operator==(const ContextSettings&) const = default;
};

struct Dav1dDecoder {
  std::vector<uint8_t> data;
  bool strict = false;
  int threads = 0;          // set_decoding_threads; 0: the processors, at most 8
  int operating_point = 0;  // select_layer
  int layer = -1;           // the spatial layer put out; -1: the highest

  // Stills: the context is kept for the next image after a reset (a grid's
  // tiles), flushed in between.
  Dav1dContext* still_ctx = nullptr;
  ContextSettings still_settings;

  // Streams.
  Dav1dContext* ctx = nullptr;
  orvi_plugin::UnitQueue units;  // pushed, not yet sent to dav1d
  Dav1dData sending = {};        // the part of a unit dav1d has not taken yet
  bool draining = false;         // the last call gave no picture and sent nothing

  Dav1dDecoder() = default;
  Dav1dDecoder(const Dav1dDecoder&) = delete;
  Dav1dDecoder& operator=(const Dav1dDecoder&) = delete;
  ~Dav1dDecoder() {
    dav1d_data_unref(&sending);
    if (ctx) dav1d_close(&ctx);
    if (still_ctx) dav1d_close(&still_ctx);
  }

  std::mutex log_mutex;  // dav1d may log from its worker threads
  std::string log;       // dav1d's last log line

  std::string last_log() {
    std::lock_guard<std::mutex> lock(log_mutex);
    return log;
  }
};

const orvi_error kNullArgument = {orvi_error_Usage_error, orvi_suberror_Null_pointer_argument,
                                  "NULL passed to the dav1d decoder plug-in"};
const orvi_error kNoMemory = {orvi_error_Memory_allocation_error, orvi_suberror_Unspecified,
                              "Out of memory in the dav1d decoder plug-in"};

// dav1d's log goes into the decoder, so that an error can tell what dav1d
// said instead of printing to stderr.
void dav1d_log(void* cookie, const char* format, va_list ap) {
  auto* d = static_cast<Dav1dDecoder*>(cookie);
  char line[512];
  std::vsnprintf(line, sizeof line, format, ap);
  size_t n = std::strlen(line);
  while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) n--;
  std::lock_guard<std::mutex> lock(d->log_mutex);
  // Called from dav1d's C code, which an exception must not cross: without
  // the memory for the line, the last one is dropped.
  try {
    d->log.assign(line, n);
  } catch (const std::bad_alloc&) {
    d->log.clear();
  }
}

// The buffer stays owned by the decoder; dav1d is closed before it goes.
void no_free(const uint8_t*, void*) {}

const char* dav1d_plugin_name() {
  static const std::string name = std::string("dav1d AV1 decoder, version ") + dav1d_version();
  return name.c_str();
}

int dav1d_plugin_does_support_format(orvi_compression_format format) {
  return format == orvi_compression_AV1 ? 150 : 0;
}

orvi_error dav1d_plugin_new_decoder(void** decoder) {
  return orvi_plugin::create<Dav1dDecoder>(decoder, kNullArgument, kNoMemory);
}

orvi_error dav1d_plugin_push_data(void* decoder, const void* data, size_t size) {
  auto* d = static_cast<Dav1dDecoder*>(decoder);
  if (d == nullptr || (data == nullptr && size != 0)) return kNullArgument;
  return orvi_plugin::append_bytes(&d->data, data, size) ? orvi_error_ok : kNoMemory;
}

// Picture buffers, laid out as dav1d's own allocator lays them out, with a
// pattern in the picture's samples before dav1d decodes into them. A
// threaded dav1d context that cannot allocate the tasks of a frame reports
// the frame as decoded without decoding any of it: its picture still holds
// the whole pattern. A real picture may hold it too (a small lossless one
// most easily), so such a picture is decoded again on one thread with
// dav1d's own buffers, which lose no failure.
//
// The pattern is a fixed sample: kPatternColumns bytes, spread over the row,
// of kPatternRows rows spread over each plane's visible height. It touches a
// bounded number of pages, and no memory that dav1d would not write.
constexpr size_t kPatternRows = 16, kPatternColumns = 4;
char g_pattern_buffers;  // the allocator data of buffers that carry the pattern
uint8_t pattern_byte(size_t i) { return static_cast<uint8_t>((i * 151 + (i >> 8)) ^ 0x5a); }

// Calls visit(byte, n) for the pattern's bytes of the picture, numbered n.
template <typename Visit>
void for_pattern_bytes(const Dav1dPicture& p, Visit visit) {
  const size_t bytes = p.p.bpc > 8 ? 2 : 1;
  const bool has_chroma = p.p.layout != DAV1D_PIXEL_LAYOUT_I400;
  const int ss_ver = p.p.layout == DAV1D_PIXEL_LAYOUT_I420 ? 1 : 0;
  const int ss_hor = p.p.layout != DAV1D_PIXEL_LAYOUT_I444 ? 1 : 0;
  size_t n = 0;
  for (int plane = 0; plane < (has_chroma ? 3 : 1); plane++) {
    if (p.data[plane] == nullptr) continue;
    const size_t w =
        plane == 0 ? static_cast<size_t>(p.p.w) : (static_cast<size_t>(p.p.w) + ss_hor) >> ss_hor;
    const size_t h =
        plane == 0 ? static_cast<size_t>(p.p.h) : (static_cast<size_t>(p.p.h) + ss_ver) >> ss_ver;
    const size_t row_bytes = w * bytes;
    const size_t rows = std::min(h, kPatternRows);
    const size_t columns = std::min(row_bytes, kPatternColumns);
    const ptrdiff_t stride = p.stride[plane == 0 ? 0 : 1];
    auto* data = static_cast<uint8_t*>(p.data[plane]);
    // Rows and columns in steps of at least one: no byte is taken twice.
    for (size_t r = 0; r < rows; r++) {
      uint8_t* row = data + static_cast<ptrdiff_t>(r * h / rows) * stride;
      for (size_t c = 0; c < columns; c++) visit(row + c * row_bytes / columns, n++);
    }
  }
}

int alloc_picture(Dav1dPicture* p, void*) {
  constexpr size_t kAlign = DAV1D_PICTURE_ALIGNMENT;
  const int hbd = p->p.bpc > 8 ? 1 : 0;
  const size_t aligned_w = (static_cast<size_t>(p->p.w) + 127) & ~size_t{127};
  const size_t aligned_h = (static_cast<size_t>(p->p.h) + 127) & ~size_t{127};
  const bool has_chroma = p->p.layout != DAV1D_PIXEL_LAYOUT_I400;
  const int ss_ver = p->p.layout == DAV1D_PIXEL_LAYOUT_I420 ? 1 : 0;
  const int ss_hor = p->p.layout != DAV1D_PIXEL_LAYOUT_I444 ? 1 : 0;
  size_t y_stride = aligned_w << hbd;
  size_t uv_stride = has_chroma ? y_stride >> ss_hor : 0;
  // Strides of a multiple of 1024 bytes map the rows of a superblock to the
  // same cache sets.
  if ((y_stride & 1023) == 0) y_stride += kAlign;
  if (has_chroma && (uv_stride & 1023) == 0) uv_stride += kAlign;
  const size_t y_size = y_stride * aligned_h;
  const size_t uv_size = uv_stride * (aligned_h >> ss_ver);
  const size_t size = y_size + 2 * uv_size;
  auto* data = static_cast<uint8_t*>(std::aligned_alloc(kAlign, size + kAlign));
  if (data == nullptr) return DAV1D_ERR(ENOMEM);
  p->data[0] = data;
  p->data[1] = has_chroma ? data + y_size : nullptr;
  p->data[2] = has_chroma ? data + y_size + uv_size : nullptr;
  p->stride[0] = static_cast<ptrdiff_t>(y_stride);
  p->stride[1] = static_cast<ptrdiff_t>(uv_stride);
  p->allocator_data = &g_pattern_buffers;
  for_pattern_bytes(*p, [](uint8_t* byte, size_t n) { *byte = pattern_byte(n); });
  return 0;
}

void release_picture(Dav1dPicture* p, void*) { std::free(p->data[0]); }

// Whether dav1d left the picture as alloc_picture filled it.
bool never_written(const Dav1dPicture& p) {
  if (p.data[0] == nullptr) return true;
  if (p.allocator_data != &g_pattern_buffers) return false;  // dav1d's own buffers
  bool all = true;
  for_pattern_bytes(p, [&](const uint8_t* byte, size_t n) {
    if (all && *byte != pattern_byte(n)) all = false;
  });
  return all;
}

orvi_error not_decoded(Dav1dDecoder* d) {
  std::string text = "dav1d gave a picture that it did not decode (out of memory)";
  const std::string log = d->last_log();
  if (!log.empty()) text += " (" + log + ")";
  return fail(orvi_error_Memory_allocation_error, orvi_suberror_Unspecified, text);
}

// dav1d's error codes in words (strerror is not safe for threads).
const char* dav1d_error_text(int code) {
  if (code == DAV1D_ERR(ENOMEM)) return "out of memory";
  if (code == DAV1D_ERR(EINVAL)) return "invalid data";
  if (code == DAV1D_ERR(ENOPROTOOPT)) return "unsupported feature";
  if (code == DAV1D_ERR(ERANGE)) return "value out of range";
  if (code == DAV1D_ERR(EAGAIN)) return "no picture yet";
  return "error";
}

orvi_error dav1d_failure(Dav1dDecoder* d, int code, const char* what) {
  std::string text = std::string("dav1d ") + what + ": " + dav1d_error_text(code);
  const std::string log = d->last_log();
  if (!log.empty()) text += " (" + log + ")";
  if (code == DAV1D_ERR(ENOMEM)) {
    return fail(orvi_error_Memory_allocation_error, orvi_suberror_Unspecified, text);
  }
  return fail(orvi_error_Decoder_plugin_error, orvi_suberror_Decompression_invalid_data, text);
}

// The settings of a context for the decoder under the limits.
ContextSettings wanted_settings(const Dav1dDecoder* d, const orvi_security_limits* limits) {
  ContextSettings s;
  s.threads =
      d->threads >= 1 ? d->threads : orvi_plugin::bounded_threads(orvi_av1::kMaxDecoderThreads);
  s.strict = d->strict;
  s.frame_size_limit = limits->max_image_size_pixels > UINT_MAX
                           ? UINT_MAX
                           : static_cast<unsigned>(limits->max_image_size_pixels);
  s.operating_point = d->operating_point;
  s.all_layers = d->layer >= 0;
  return s;
}

// A dav1d context of those settings, logging into the decoder. When dav1d
// cannot start its threads, the context decodes on the calling thread.
int open_context(Dav1dDecoder* d, const ContextSettings& wanted, Dav1dContext** ctx) {
  Dav1dSettings settings;
  dav1d_default_settings(&settings);
  settings.n_threads = wanted.threads;
  settings.max_frame_delay = wanted.frame_delay;
  // With a selected layer dav1d puts out every spatial layer of the
  // operating point, and the decoder keeps that layer's frame; else only
  // the highest.
  settings.operating_point = wanted.operating_point;
  settings.all_layers = wanted.all_layers ? 1 : 0;
  settings.apply_grain = 1;
  settings.strict_std_compliance = wanted.strict ? 1 : 0;
  settings.frame_size_limit = wanted.frame_size_limit;
  settings.logger.cookie = d;
  settings.logger.callback = dav1d_log;
  // Only a threaded context loses a frame's failure; one thread keeps
  // dav1d's own picture pool.
  if (settings.n_threads > 1) {
    settings.allocator.cookie = nullptr;
    settings.allocator.alloc_picture_callback = alloc_picture;
    settings.allocator.release_picture_callback = release_picture;
  }
  {
    std::lock_guard<std::mutex> lock(d->log_mutex);
    d->log.clear();
  }
  int res = dav1d_open(ctx, &settings);
  if (res < 0 && settings.n_threads > 1) {
    settings.n_threads = 1;
    res = dav1d_open(ctx, &settings);
  }
  return res;
}

// A stream's context: frames in flight.
int open_stream_context(Dav1dDecoder* d, const orvi_security_limits* limits, Dav1dContext** ctx) {
  ContextSettings settings = wanted_settings(d, limits);
  settings.frame_delay = 0;
  return open_context(d, settings, ctx);
}

// A picture handed over, shared by the planes of the image (and, while it
// is handed over, by the plug-in): the last one gives it back to dav1d.
struct SharedPicture {
  Dav1dPicture picture = {};
  std::atomic<int> users{1};
};

void* share_picture(void* shared) {
  static_cast<SharedPicture*>(shared)->users.fetch_add(1, std::memory_order_relaxed);
  return shared;
}

void release_shared_picture(void* shared) {
  auto* s = static_cast<SharedPicture*>(shared);
  if (s->users.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  dav1d_picture_unref(&s->picture);
  delete s;
}

// How a picture reaches the image: copied, or handed over where dav1d keeps
// no reference to it (a still's picture, whose context is flushed or closed
// next).
enum class Delivery { Copy, HandOver };

orvi_error deliver_dav1d_picture(Dav1dPicture& picture, const orvi_security_limits* limits,
                                 Delivery delivery, orvi_image** out_img) {
  if (orvi_plugin::exceeds_pixel_limit(static_cast<uint64_t>(picture.p.w),
                                       static_cast<uint64_t>(picture.p.h), limits)) {
    return fail(orvi_error_Memory_allocation_error, orvi_suberror_Security_limit_exceeded,
                "AV1 picture of " + std::to_string(picture.p.w) + "x" +
                    std::to_string(picture.p.h) + " pixels exceeds the security limit");
  }
  orvi_av1::SourcePicture src;
  src.width = picture.p.w;
  src.height = picture.p.h;
  src.bit_depth = picture.p.bpc;
  src.bytes_per_sample = picture.p.bpc > 8 ? 2 : 1;
  src.monochrome = picture.p.layout == DAV1D_PIXEL_LAYOUT_I400;
  src.subsampling_x = picture.p.layout == DAV1D_PIXEL_LAYOUT_I444 ? 0 : 1;
  src.subsampling_y =
      picture.p.layout == DAV1D_PIXEL_LAYOUT_I420 || picture.p.layout == DAV1D_PIXEL_LAYOUT_I400
          ? 1
          : 0;
  for (int i = 0; i < 3; i++) {
    src.planes[i].data = static_cast<const uint8_t*>(picture.data[i]);
    src.planes[i].stride = picture.stride[i == 0 ? 0 : 1];
  }
  if (delivery == Delivery::Copy || !orvi_av1::can_hand_over(src)) {
    return orvi_av1::copy_picture(src, out_img);
  }
  auto* shared = new (std::nothrow) SharedPicture;
  if (shared == nullptr) return kNoMemory;
  shared->picture = picture;  // the reference moves to the planes
  picture = {};
  orvi_error err =
      orvi_av1::hand_over_picture(src, share_picture, release_shared_picture, shared, out_img);
  release_shared_picture(shared);
  return err;
}

// Whether the picture is of the selected spatial layer (any, when none is
// selected); the others are dropped.
bool is_selected_layer(const Dav1dDecoder* d, Dav1dPicture* picture) {
  if (d->layer < 0 || (picture->frame_hdr && picture->frame_hdr->spatial_id == d->layer)) {
    return true;
  }
  dav1d_picture_unref(picture);
  return false;
}

// Sends the whole buffer and takes the first picture dav1d puts out (of the
// selected layer).
orvi_error decode_picture(Dav1dDecoder* d, Dav1dContext* ctx, Dav1dPicture* picture) {
  Dav1dData data = {};
  int res = dav1d_data_wrap(&data, d->data.data(), d->data.size(), no_free, nullptr);
  if (res < 0) return dav1d_failure(d, res, "cannot take the data");

  bool got = false;
  while (data.sz > 0) {
    res = dav1d_send_data(ctx, &data);
    if (res < 0 && res != DAV1D_ERR(EAGAIN)) {
      dav1d_data_unref(&data);
      return dav1d_failure(d, res, "cannot decode the data");
    }
    res = dav1d_get_picture(ctx, picture);
    if (res == 0) {
      if (!is_selected_layer(d, picture)) continue;
      got = true;
      break;
    }
    if (res != DAV1D_ERR(EAGAIN)) {
      dav1d_data_unref(&data);
      return dav1d_failure(d, res, "cannot decode the picture");
    }
  }
  dav1d_data_unref(&data);

  // All data is in: dav1d drains what it holds. EAGAIN now means that no
  // picture is left; a few tries (for each of at most four layers) bound the
  // loop.
  for (int tries = 0; !got && tries < 16; tries++) {
    res = dav1d_get_picture(ctx, picture);
    if (res == 0) {
      got = is_selected_layer(d, picture);
    } else if (res != DAV1D_ERR(EAGAIN)) {
      return dav1d_failure(d, res, "cannot decode the picture");
    }
  }
  if (!got) {
    std::string text = "dav1d gave no picture for the AV1 data";
    const std::string log = d->last_log();
    if (!log.empty()) text += " (" + log + ")";
    return fail(orvi_error_Decoder_plugin_error, orvi_suberror_Decoder_returned_no_image, text);
  }
  return orvi_error_ok;
}

// Decodes the image again on a context of one thread with dav1d's own
// picture buffers; its failure is the image's.
orvi_error decode_on_one_thread(Dav1dDecoder* d, ContextSettings settings,
                                const orvi_security_limits* limits, orvi_image** out_img) {
  settings.threads = 1;
  Dav1dContext* ctx = nullptr;
  int res = open_context(d, settings, &ctx);
  if (res < 0) return dav1d_failure(d, res, "cannot start");
  Dav1dPicture picture = {};
  orvi_error err = decode_picture(d, ctx, &picture);
  if (err.code == orvi_error_Ok) {
    err = deliver_dav1d_picture(picture, limits, Delivery::HandOver, out_img);
    dav1d_picture_unref(&picture);
  }
  dav1d_close(&ctx);
  return err;
}

orvi_error dav1d_plugin_decode_next_image(void* decoder, orvi_image** out_img,
                                          const orvi_security_limits* limits) {
  auto* d = static_cast<Dav1dDecoder*>(decoder);
  if (d == nullptr || out_img == nullptr) return kNullArgument;
  *out_img = nullptr;
  limits = orvi_plugin::limits_or_global(limits);

  // Each image brings its sequence header: a context kept from the last
  // image must not decode with that one's.
  orvi_error err = orvi_av1::check_obus(d->data.data(), d->data.size(), limits, true);
  if (err.code != orvi_error_Ok) return err;

  // The context kept from the last image when its settings are the same,
  // else a new one; flushed and kept again after a good decode.
  const ContextSettings wanted = wanted_settings(d, limits);
  Dav1dContext* ctx = d->still_ctx;
  d->still_ctx = nullptr;
  if (ctx && !(d->still_settings == wanted)) dav1d_close(&ctx);
  if (ctx == nullptr) {
    int res = open_context(d, wanted, &ctx);
    if (res < 0) return dav1d_failure(d, res, "cannot start");
  }

  Dav1dPicture picture = {};
  err = decode_picture(d, ctx, &picture);
  bool keep = err.code == orvi_error_Ok;
  if (err.code == orvi_error_Ok && never_written(picture)) {
    // Perhaps not decoded: the picture of one thread decides, and the
    // threaded context, which may have lost a frame, goes.
    dav1d_picture_unref(&picture);
    keep = false;
    err = decode_on_one_thread(d, wanted, limits, out_img);
  } else if (err.code == orvi_error_Ok) {
    // The flush below drops dav1d's own references: the image's is the last.
    err = deliver_dav1d_picture(picture, limits, Delivery::HandOver, out_img);
    dav1d_picture_unref(&picture);
    keep = err.code == orvi_error_Ok;
  }
  if (keep) {
    dav1d_flush(ctx);
    d->still_ctx = ctx;
    d->still_settings = wanted;
  } else {
    dav1d_close(&ctx);
  }
  return err;
}

// --- streams ---

orvi_error dav1d_plugin_push_data2(void* decoder, const void* data, size_t size,
                                   uintptr_t user_data) {
  auto* d = static_cast<Dav1dDecoder*>(decoder);
  if (d == nullptr || (data == nullptr && size != 0)) return kNullArgument;
  // The configuration OBUs go ahead of the first unit.
  const bool first = d->ctx == nullptr && d->units.empty();
  return d->units.push(data, size, user_data, first ? &d->data : nullptr, "AV1");
}

orvi_error dav1d_plugin_flush_data(void* decoder) {
  auto* d = static_cast<Dav1dDecoder*>(decoder);
  if (d == nullptr) return kNullArgument;
  d->units.flush();
  return orvi_error_ok;
}

// The next queued unit, checked, in d->sending; false when none is left.
orvi_error take_next_unit(Dav1dDecoder* d, const orvi_security_limits* limits, bool* taken) {
  *taken = false;
  orvi_plugin::UnitQueue::Unit* unit = d->units.next();
  if (unit == nullptr) return orvi_error_ok;
  orvi_error err = orvi_av1::check_obus(unit->data.data(), unit->data.size(), limits, false);
  if (err.code != orvi_error_Ok) return err;
  if (unit->data.empty()) return orvi_error_ok;
  uint8_t* buffer = dav1d_data_create(&d->sending, unit->data.size());
  if (buffer == nullptr) return kNoMemory;
  std::memcpy(buffer, unit->data.data(), unit->data.size());
  d->sending.m.timestamp = static_cast<int64_t>(unit->user_data);
  *taken = true;
  return orvi_error_ok;
}

orvi_error dav1d_plugin_decode_next_image2(void* decoder, orvi_image** out_img,
                                           uintptr_t* out_user_data,
                                           const orvi_security_limits* limits) {
  auto* d = static_cast<Dav1dDecoder*>(decoder);
  if (d == nullptr || out_img == nullptr || out_user_data == nullptr) return kNullArgument;
  *out_img = nullptr;
  *out_user_data = 0;
  limits = orvi_plugin::limits_or_global(limits);

  if (d->ctx == nullptr) {
    int res = open_stream_context(d, limits, &d->ctx);
    if (res < 0) {
      d->ctx = nullptr;
      return dav1d_failure(d, res, "cannot start");
    }
  }
  // Each round sends data or takes a picture; when dav1d takes no data it
  // has a picture to give out first.
  for (;;) {
    if (d->sending.sz == 0) {
      bool taken = false;
      orvi_error err = take_next_unit(d, limits, &taken);
      if (err.code != orvi_error_Ok) return err;
    }
    bool sent = false;
    if (d->sending.sz > 0) {
      const size_t before = d->sending.sz;
      int res = dav1d_send_data(d->ctx, &d->sending);
      if (res < 0 && res != DAV1D_ERR(EAGAIN)) {
        dav1d_data_unref(&d->sending);
        return dav1d_failure(d, res, "cannot decode the data");
      }
      sent = d->sending.sz < before;
    }
    Dav1dPicture picture = {};
    int res = dav1d_get_picture(d->ctx, &picture);
    if (res == 0 && !is_selected_layer(d, &picture)) continue;
    if (res == 0) {
      *out_user_data = static_cast<uintptr_t>(picture.m.timestamp);
      // A frame of a stream cannot be decoded again on its own: one that
      // holds the whole pattern is refused. dav1d may still predict later
      // frames from it: it is copied.
      orvi_error err = never_written(picture)
                           ? not_decoded(d)
                           : deliver_dav1d_picture(picture, limits, Delivery::Copy, out_img);
      dav1d_picture_unref(&picture);
      return err;
    }
    if (res != DAV1D_ERR(EAGAIN)) return dav1d_failure(d, res, "cannot decode the picture");
    const bool more_data = d->sending.sz > 0 || d->units.pending();
    if (!more_data) {
      // Frames in flight come out at the end of the stream: after a call
      // without new data dav1d drains, one frame a call, and EAGAIN then
      // means that none is left.
      if (!d->units.flushed() || d->draining) return orvi_error_ok;
      d->draining = true;
      continue;
    }
    d->draining = false;
    if (d->sending.sz > 0 && !sent) {
      return fail(orvi_error_Decoder_plugin_error, orvi_suberror_Unspecified,
                  "dav1d takes no more data and gives no picture");
    }
  }
}

void dav1d_plugin_set_decoding_threads(void* decoder, int threads) {
  auto* d = static_cast<Dav1dDecoder*>(decoder);
  if (d == nullptr) return;
  d->threads = std::max(1, threads);
}

orvi_error dav1d_plugin_select_layer(void* decoder, int operating_point, int layer) {
  auto* d = static_cast<Dav1dDecoder*>(decoder);
  if (d == nullptr) return kNullArgument;
  orvi_error err = orvi_av1::check_layer_selection(operating_point, layer);
  if (err.code != orvi_error_Ok) return err;
  d->operating_point = operating_point;
  d->layer = layer;
  return orvi_error_ok;
}

// Everything of the last image or stream goes; a kept still context stays
// for the next image.
orvi_error dav1d_plugin_reset_decoder(void* decoder) {
  auto* d = static_cast<Dav1dDecoder*>(decoder);
  if (d == nullptr) return kNullArgument;
  d->data.clear();
  d->strict = false;
  d->threads = 0;
  d->operating_point = 0;
  d->layer = -1;
  dav1d_data_unref(&d->sending);
  d->sending = {};
  d->draining = false;
  if (d->ctx) dav1d_close(&d->ctx);
  d->ctx = nullptr;
  d->units = orvi_plugin::UnitQueue();
  return orvi_error_ok;
}

const orvi_decoder_plugin kDav1dDecoder = {
    /* plugin_api_version */ 8,
    /* get_plugin_name */ dav1d_plugin_name,
    /* init_plugin */ orvi_plugin::no_plugin_state,
    /* deinit_plugin */ orvi_plugin::no_plugin_state,
    /* does_support_format */ dav1d_plugin_does_support_format,
    /* new_decoder */ dav1d_plugin_new_decoder,
    /* free_decoder */ orvi_plugin::destroy<Dav1dDecoder>,
    /* push_data */ dav1d_plugin_push_data,
    /* decode_image */ orvi_plugin::decode_with_global_limits<dav1d_plugin_decode_next_image>,
    /* set_strict_decoding */ orvi_plugin::set_strict<Dav1dDecoder>,
    /* id_name */ "dav1d",
    /* decode_next_image */ dav1d_plugin_decode_next_image,
    /* push_data2 */ dav1d_plugin_push_data2,
    /* decode_next_image2 */ dav1d_plugin_decode_next_image2,
    /* flush_data */ dav1d_plugin_flush_data,
    /* set_decoding_threads */ dav1d_plugin_set_decoding_threads,
    /* reset_decoder */ dav1d_plugin_reset_decoder,
    /* select_layer */ dav1d_plugin_select_layer,
};

}  // namespace

extern "C" {
__attribute__((visibility("default")))
orvi_plugin_info plugin_info = {1, orvi_plugin_type_decoder, &kDav1dDecoder, nullptr};
}

ORVI_PLUGIN_FORMATS_NOTE(orvi_plugin_type_decoder, 1, {orvi_compression_AV1});
