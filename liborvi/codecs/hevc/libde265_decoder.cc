/*
 * HEVC decoder plug-in on libde265.
 *
 * The core pushes the configuration NAL units and then the image's NAL units,
 * each with a 4-byte big-endian length. The units are kept until decoding;
 * every SPS among them is read first, so that a picture larger than the
 * security limits is refused before libde265 allocates it.
 *
 * Streams go into one libde265 context that lives as long as the decoder:
 * the configuration units ahead of the first sample, then each sample's
 * units, tagged with the sample's user data. libde265 gives the pictures
 * out in output order as its reorder buffer fills, the rest at the flush.
 * A unit is checked (an SPS against the limits) when it is handed to
 * libde265, in decode_next_image2.
 *
 * Threads: libde265 runs the number of worker threads the core gives
 * (set_decoding_threads; the processors when it gives none), none for one.
 * A still decoded single-threaded keeps its context for the next image
 * after reset_decoder, so that the tiles of a grid share one.
 */
#include <libde265/de265.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "hevc_sps.h"
#include "hevc_units.h"
#include "liborvi/orvi_plugin.h"
#include "nal_units.h"
#include "plugin_support.h"

namespace {

using orvi_plugin::fail;
using orvi_plugin::NalSpan;

// libde265 parallelises within a picture (WPP rows, tiles) on at most 32
// worker threads.
constexpr int kMaxThreads = 32;

// One pushed unit of a stream: its NAL units, without length prefixes.
struct QueuedUnit {
  std::vector<uint8_t> data;
  std::vector<NalSpan> nals;
  uintptr_t user_data = 0;
};

struct De265Decoder {
  std::vector<uint8_t> data;  // NAL units back to back, without length prefixes
  std::vector<NalSpan> nals;
  std::vector<orvi_hevc::SpsInfo> sps;  // read at decoding
  bool strict = false;
  int threads = 0;  // set_decoding_threads; 0: the processors

  // Stills: a single-threaded context is kept for the next image after a
  // reset (a grid's tiles), reset by libde265 in between.
  de265_decoder_context* still_ctx = nullptr;
  bool still_strict = false;

  // Streams.
  de265_decoder_context* ctx = nullptr;
  std::vector<QueuedUnit> queued;  // pushed, not yet handed to libde265
  bool config_fed = false;
  bool flushed = false;
  bool flush_fed = false;

  De265Decoder() = default;
  De265Decoder(const De265Decoder&) = delete;
  De265Decoder& operator=(const De265Decoder&) = delete;
  ~De265Decoder() {
    if (ctx) de265_free_decoder(ctx);
    if (still_ctx) de265_free_decoder(still_ctx);
  }
};

const orvi_error kNullArgument = {orvi_error_Usage_error, orvi_suberror_Null_pointer_argument,
                                  "NULL passed to the libde265 decoder plug-in"};
const orvi_error kNoMemory = {orvi_error_Memory_allocation_error, orvi_suberror_Unspecified,
                              "Out of memory in the libde265 decoder plug-in"};

std::mutex g_init_mutex;
bool g_initialised = false;

const char* de265_plugin_name() {
  static const std::string name =
      std::string("libde265 HEVC decoder, version ") + de265_get_version();
  return name.c_str();
}

void de265_plugin_init() {
  std::lock_guard<std::mutex> lock(g_init_mutex);
  if (g_initialised) return;
  de265_init();
  g_initialised = true;
}

void de265_plugin_deinit() {
  std::lock_guard<std::mutex> lock(g_init_mutex);
  if (!g_initialised) return;
  de265_free();
  g_initialised = false;
}

int de265_plugin_does_support_format(orvi_compression_format format) {
  return format == orvi_compression_HEVC ? 100 : 0;
}

orvi_error de265_plugin_new_decoder(void** decoder) {
  return orvi_plugin::create<De265Decoder>(decoder, kNullArgument, kNoMemory);
}

// Splits length-prefixed NAL units; nothing is kept unless every length fits.
orvi_error de265_plugin_push_data(void* decoder, const void* data, size_t size) {
  auto* d = static_cast<De265Decoder*>(decoder);
  if (d == nullptr || (data == nullptr && size != 0)) return kNullArgument;
  // Kept without their length prefixes.
  return orvi_hevc::keep_units(static_cast<const uint8_t*>(data), size, &d->data, &d->nals);
}

orvi_error check_parameter_sets(De265Decoder* d, const orvi_security_limits* limits) {
  d->sps.clear();
  return orvi_hevc::check_sps_units(d->data.data(), d->nals, limits, &d->sps);
}

// Copies a libde265 picture, already cropped to its conformance window.
orvi_error copy_picture(De265Decoder* d, const de265_image* pic, const orvi_security_limits* limits,
                        orvi_image** out_img) {
  const de265_chroma chroma = de265_get_chroma_format(pic);
  orvi_chroma orvi_ch;
  int sx = 0, sy = 0;
  switch (chroma) {
    case de265_chroma_mono:
      orvi_ch = orvi_chroma_monochrome;
      break;
    case de265_chroma_420:
      orvi_ch = orvi_chroma_420;
      sx = sy = 1;
      break;
    case de265_chroma_422:
      orvi_ch = orvi_chroma_422;
      sx = 1;
      break;
    case de265_chroma_444:
      orvi_ch = orvi_chroma_444;
      break;
    default:
      return fail(orvi_error_Decoder_plugin_error, orvi_suberror_Unsupported_image_type,
                  "libde265 returned an unknown chroma format");
  }
  const int num_planes = chroma == de265_chroma_mono ? 1 : 3;
  const int width = de265_get_image_width(pic, 0);
  const int height = de265_get_image_height(pic, 0);
  if (width <= 0 || height <= 0) {
    return fail(orvi_error_Decoder_plugin_error, orvi_suberror_Invalid_image_size,
                "libde265 returned an empty picture");
  }
  for (int c = 0; c < num_planes; c++) {
    const int depth = de265_get_bits_per_pixel(pic, c);
    if (depth < 8 || depth > 16) {
      return fail(orvi_error_Decoder_plugin_error, orvi_suberror_Unsupported_bit_depth,
                  "libde265 returned a plane of " + std::to_string(depth) + " bits");
    }
    const int w = c == 0 ? width : (width + sx) >> sx;
    const int h = c == 0 ? height : (height + sy) >> sy;
    if (de265_get_image_width(pic, c) != w || de265_get_image_height(pic, c) != h) {
      return fail(orvi_error_Decoder_plugin_error, orvi_suberror_Invalid_image_size,
                  "libde265 returned chroma planes of an unexpected size");
    }
    orvi_error err = orvi_hevc::check_picture_size(
        static_cast<uint64_t>(w), static_cast<uint64_t>(h), static_cast<uint32_t>(depth), limits);
    if (err.code != orvi_error_Ok) return err;
  }
  if (!orvi_hevc::announced(d->sps, static_cast<uint32_t>(chroma), width, height,
                            de265_get_bits_per_pixel(pic, 0),
                            num_planes > 1 ? de265_get_bits_per_pixel(pic, 1) : 0)) {
    return fail(orvi_error_Decoder_plugin_error, orvi_suberror_Invalid_image_size,
                "libde265 returned a picture that no parameter set announced");
  }

  orvi_image* img = nullptr;
  orvi_error err = orvi_image_create(
      width, height, num_planes == 1 ? orvi_colorspace_monochrome : orvi_colorspace_YCbCr, orvi_ch,
      &img);
  if (err.code != orvi_error_Ok) return err;

  static const orvi_channel kChannels[3] = {orvi_channel_Y, orvi_channel_Cb, orvi_channel_Cr};
  for (int c = 0; c < num_planes; c++) {
    const int w = de265_get_image_width(pic, c);
    const int h = de265_get_image_height(pic, c);
    const int depth = de265_get_bits_per_pixel(pic, c);
    int src_stride = 0;
    const uint8_t* src = de265_get_image_plane(pic, c, &src_stride);
    err = orvi_plugin::add_plane_copy(img, kChannels[c], w, h, depth, src, src_stride, "libde265");
    if (err.code != orvi_error_Ok) {
      orvi_image_release(img);
      return err;
    }
  }
  *out_img = img;
  return orvi_error_ok;
}

orvi_error de265_failure(const char* what, de265_error err) {
  return fail(orvi_error_Decoder_plugin_error, orvi_suberror_Unspecified,
              std::string(what) + ": " + de265_get_error_text(err));
}

// The start of a context's workers, as started_threads runs it.
struct WorkerStart {
  de265_decoder_context* ctx;
  int threads;
  de265_error result;
};

// A new libde265 context on the decoder's thread count. libde265 reports
// its worker threads as started even when the system could not start them,
// and would then wait for them for ever: the threads are tried first, and
// without them the context decodes on the calling thread. `*threaded` tells
// whether it has workers.
orvi_error new_context(const De265Decoder* d, de265_decoder_context** out, bool* threaded) {
  *out = nullptr;
  *threaded = false;
  const int threads = std::min(orvi_plugin::decoding_threads(d->threads), kMaxThreads);
  de265_decoder_context* ctx = de265_new_decoder();
  if (ctx == nullptr) return kNoMemory;
  de265_set_parameter_bool(ctx, DE265_DECODER_PARAM_SUPPRESS_FAULTY_PICTURES, d->strict);
  if (threads > 1 && orvi_plugin::can_start_threads(threads)) {
    // The threads may still fail to start after the probe, when others take
    // the room meanwhile: the context is threaded only when all of them run.
    WorkerStart start{ctx, threads, DE265_OK};
    const int running = orvi_plugin::started_threads(
        [](void* arg) {
          auto* s = static_cast<WorkerStart*>(arg);
          s->result = de265_start_worker_threads(s->ctx, s->threads);
        },
        &start);
    if (de265_isOK(start.result) && running >= threads) {
      *threaded = true;
    } else {
      // Some may have started: a fresh context without any.
      de265_free_decoder(ctx);
      ctx = de265_new_decoder();
      if (ctx == nullptr) return kNoMemory;
      de265_set_parameter_bool(ctx, DE265_DECODER_PARAM_SUPPRESS_FAULTY_PICTURES, d->strict);
    }
  }
  *out = ctx;
  return orvi_error_ok;
}

// Frees the libde265 context on every return path, unless it is kept.
struct ContextGuard {
  de265_decoder_context* ctx;
  ~ContextGuard() {
    if (ctx) de265_free_decoder(ctx);
  }
  de265_decoder_context* release() {
    de265_decoder_context* c = ctx;
    ctx = nullptr;
    return c;
  }
};

orvi_error de265_plugin_decode_next_image(void* decoder, orvi_image** out_img,
                                          const orvi_security_limits* limits) {
  auto* d = static_cast<De265Decoder*>(decoder);
  if (d == nullptr || out_img == nullptr) return kNullArgument;
  *out_img = nullptr;
  limits = orvi_plugin::limits_or_global(limits);

  orvi_error err = check_parameter_sets(d, limits);
  if (err.code != orvi_error_Ok) return err;

  // The context kept from the last image, else a new one. Either way it is
  // freed when the decode fails, and kept after it when single-threaded.
  ContextGuard guard{d->still_ctx};
  d->still_ctx = nullptr;
  if (guard.ctx &&
      (d->still_strict != d->strict || orvi_plugin::decoding_threads(d->threads) > 1)) {
    de265_free_decoder(guard.release());
  }
  bool threaded = false;
  if (guard.ctx == nullptr) {
    err = new_context(d, &guard.ctx, &threaded);
    if (err.code != orvi_error_Ok) return err;
  }
  de265_decoder_context* ctx = guard.ctx;

  for (const NalSpan& n : d->nals) {
    de265_error e =
        de265_push_NAL(ctx, d->data.data() + n.offset, static_cast<int>(n.size), 0, nullptr);
    if (!de265_isOK(e)) return de265_failure("libde265 refused a NAL unit", e);
  }
  de265_error e = de265_flush_data(ctx);
  if (!de265_isOK(e)) return de265_failure("libde265 refused the data", e);

  int more = 1;
  while (more) {
    more = 0;
    e = de265_decode(ctx, &more);
    if (!de265_isOK(e)) return de265_failure("libde265 cannot decode the image", e);
    if (d->strict) {
      de265_error w = de265_get_warning(ctx);
      if (w != DE265_OK) return de265_failure("libde265 reports a faulty stream", w);
    }
    const de265_image* pic = de265_peek_next_picture(ctx);
    if (pic != nullptr) {
      err = copy_picture(d, pic, limits, out_img);
      de265_release_next_picture(ctx);
      if (err.code == orvi_error_Ok && !threaded) {
        d->still_ctx = guard.release();
        d->still_strict = d->strict;
      }
      return err;
    }
  }
  return fail(orvi_error_Decoder_plugin_error, orvi_suberror_Decoder_returned_no_image,
              "libde265 decoded no picture from the HEVC data");
}

// --- streams ---

orvi_error de265_plugin_push_data2(void* decoder, const void* data, size_t size,
                                   uintptr_t user_data) {
  auto* d = static_cast<De265Decoder*>(decoder);
  if (d == nullptr || (data == nullptr && size != 0)) return kNullArgument;
  if (d->flushed) {
    return fail(orvi_error_Usage_error, orvi_suberror_Unspecified,
                "HEVC data pushed after the end of the stream");
  }
  const auto* bytes = static_cast<const uint8_t*>(data);
  std::vector<NalSpan> found;
  orvi_error split = orvi_hevc::split_units(bytes, size, &found);
  if (split.code != orvi_error_Ok) return split;
  try {
    QueuedUnit unit;
    unit.user_data = user_data;
    unit.data.reserve(size);
    for (const NalSpan& n : found) {
      unit.nals.push_back({unit.data.size(), n.size});
      unit.data.insert(unit.data.end(), bytes + n.offset, bytes + n.offset + n.size);
    }
    d->queued.push_back(std::move(unit));
  } catch (const std::bad_alloc&) {
    return kNoMemory;
  }
  return orvi_error_ok;
}

orvi_error de265_plugin_flush_data(void* decoder) {
  auto* d = static_cast<De265Decoder*>(decoder);
  if (d == nullptr) return kNullArgument;
  d->flushed = true;
  return orvi_error_ok;
}

// Hands the queued units to libde265, each checked first; the
// configuration goes with the first.
orvi_error feed_queued(De265Decoder* d, const orvi_security_limits* limits) {
  for (QueuedUnit& unit : d->queued) {
    if (!d->config_fed) {
      orvi_error err = orvi_hevc::check_sps_units(d->data.data(), d->nals, limits, &d->sps);
      if (err.code != orvi_error_Ok) return err;
      for (const NalSpan& n : d->nals) {
        de265_error e = de265_push_NAL(d->ctx, d->data.data() + n.offset, static_cast<int>(n.size),
                                       0, reinterpret_cast<void*>(unit.user_data));
        if (!de265_isOK(e)) return de265_failure("libde265 refused a NAL unit", e);
      }
      d->config_fed = true;
    }
    orvi_error err = orvi_hevc::check_sps_units(unit.data.data(), unit.nals, limits, &d->sps);
    if (err.code != orvi_error_Ok) return err;
    for (const NalSpan& n : unit.nals) {
      de265_error e = de265_push_NAL(d->ctx, unit.data.data() + n.offset, static_cast<int>(n.size),
                                     0, reinterpret_cast<void*>(unit.user_data));
      if (!de265_isOK(e)) return de265_failure("libde265 refused a NAL unit", e);
    }
  }
  d->queued.clear();
  if (d->flushed && !d->flush_fed) {
    de265_error e = de265_flush_data(d->ctx);
    if (!de265_isOK(e)) return de265_failure("libde265 refused the data", e);
    d->flush_fed = true;
  }
  return orvi_error_ok;
}

// Takes the picture libde265 gives out next, when there is one.
orvi_error take_picture(De265Decoder* d, const orvi_security_limits* limits, orvi_image** out_img,
                        uintptr_t* out_user_data, bool* taken) {
  const de265_image* pic = de265_peek_next_picture(d->ctx);
  *taken = pic != nullptr;
  if (pic == nullptr) return orvi_error_ok;
  *out_user_data = reinterpret_cast<uintptr_t>(de265_get_image_user_data(pic));
  orvi_error err = copy_picture(d, pic, limits, out_img);
  de265_release_next_picture(d->ctx);
  return err;
}

orvi_error de265_plugin_decode_next_image2(void* decoder, orvi_image** out_img,
                                           uintptr_t* out_user_data,
                                           const orvi_security_limits* limits) {
  auto* d = static_cast<De265Decoder*>(decoder);
  if (d == nullptr || out_img == nullptr || out_user_data == nullptr) return kNullArgument;
  *out_img = nullptr;
  *out_user_data = 0;
  limits = orvi_plugin::limits_or_global(limits);

  if (d->ctx == nullptr) {
    bool threaded = false;
    orvi_error err = new_context(d, &d->ctx, &threaded);
    if (err.code != orvi_error_Ok) return err;
  }
  orvi_error err = feed_queued(d, limits);
  if (err.code != orvi_error_Ok) return err;

  // Every round decodes a NAL unit or gives out a picture, so that the
  // rounds are bounded by the data pushed.
  for (;;) {
    bool taken = false;
    err = take_picture(d, limits, out_img, out_user_data, &taken);
    if (err.code != orvi_error_Ok || taken) return err;

    int more = 0;
    de265_error e = de265_decode(d->ctx, &more);
    if (d->strict) {
      de265_error w = de265_get_warning(d->ctx);
      if (w != DE265_OK) return de265_failure("libde265 reports a faulty stream", w);
    }
    if (e == DE265_ERROR_WAITING_FOR_INPUT_DATA) {
      // Nothing left to decode until the next unit.
      err = take_picture(d, limits, out_img, out_user_data, &taken);
      return err;
    }
    if (e == DE265_ERROR_IMAGE_BUFFER_FULL) {
      if (de265_peek_next_picture(d->ctx) == nullptr) {
        return fail(orvi_error_Decoder_plugin_error, orvi_suberror_Unspecified,
                    "libde265 holds more pictures than it can give out");
      }
      continue;
    }
    if (!de265_isOK(e)) return de265_failure("libde265 cannot decode the image", e);
    if (!more) {
      // The end of the stream: what is left in the output queue.
      return take_picture(d, limits, out_img, out_user_data, &taken);
    }
  }
}

void de265_plugin_set_decoding_threads(void* decoder, int threads) {
  auto* d = static_cast<De265Decoder*>(decoder);
  if (d == nullptr) return;
  d->threads = std::max(1, threads);
}

// Everything of the last image or stream goes; a kept still context is
// reset for the next image (its memory stays).
orvi_error de265_plugin_reset_decoder(void* decoder) {
  auto* d = static_cast<De265Decoder*>(decoder);
  if (d == nullptr) return kNullArgument;
  d->data.clear();
  d->nals.clear();
  d->sps.clear();
  d->strict = false;
  d->threads = 0;
  if (d->ctx) de265_free_decoder(d->ctx);
  d->ctx = nullptr;
  d->queued.clear();
  d->config_fed = false;
  d->flushed = false;
  d->flush_fed = false;
  if (d->still_ctx) de265_reset(d->still_ctx);
  return orvi_error_ok;
}

const orvi_decoder_plugin kDecoderPlugin = {
    /* plugin_api_version */ 6,
    /* get_plugin_name */ de265_plugin_name,
    /* init_plugin */ de265_plugin_init,
    /* deinit_plugin */ de265_plugin_deinit,
    /* does_support_format */ de265_plugin_does_support_format,
    /* new_decoder */ de265_plugin_new_decoder,
    /* free_decoder */ orvi_plugin::destroy<De265Decoder>,
    /* push_data */ de265_plugin_push_data,
    /* decode_image */ orvi_plugin::decode_with_global_limits<de265_plugin_decode_next_image>,
    /* set_strict_decoding */ orvi_plugin::set_strict<De265Decoder>,
    /* id_name */ "libde265",
    /* decode_next_image */ de265_plugin_decode_next_image,
    /* push_data2 */ de265_plugin_push_data2,
    /* decode_next_image2 */ de265_plugin_decode_next_image2,
    /* flush_data */ de265_plugin_flush_data,
    /* set_decoding_threads */ de265_plugin_set_decoding_threads,
    /* reset_decoder */ de265_plugin_reset_decoder,
};

}  // namespace

// The module's one exported symbol, read by the plug-in loader.
extern "C" {
__attribute__((visibility("default")))
orvi_plugin_info plugin_info = {1, orvi_plugin_type_decoder, &kDecoderPlugin, nullptr};
}
