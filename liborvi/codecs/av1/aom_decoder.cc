/*
 * AV1 decoder plug-in on libaom.
 *
 * The core pushes the configuration OBUs and then the item's OBUs; together
 * they are one temporal unit. libaom has no frame size limit of its own, so
 * the OBUs are split and the sequence header read first: data without a
 * readable sequence header, or one announcing a picture beyond the security
 * limits, never reaches the decoder.
 *
 * Streams go into one libaom context that lives as long as the decoder: the
 * configuration OBUs ahead of the first temporal unit, each unit decoded
 * with its user data as the private data that libaom hands on to the
 * frames it gives out. A unit's OBUs are checked when it goes to libaom, in
 * decode_next_image2.
 *
 * A still's picture is handed over to the image instead of copied: its
 * context decodes into frame buffers of the plug-in's own, counted, and the
 * image's planes take references to the buffer of the picture before the
 * context goes (which drops libaom's). Each still has a context of its own,
 * so libaom never again reads or writes a buffer an image holds. Frames of
 * streams stay in libaom's buffers and are copied, as libaom keeps them as
 * references.
 */
#include <aom/aom_decoder.h>
#include <aom/aomdx.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "av1_image.h"
#include "liborvi/orvi_plugin.h"
#include "plugin_support.h"

namespace {

using orvi_plugin::fail;

struct AomDecoder {
  std::vector<uint8_t> data;
  int threads = 0;          // set_decoding_threads; 0: the processors, at most 8
  int operating_point = 0;  // select_layer
  int layer = -1;           // the spatial layer put out; -1: the highest

  // Streams.
  aom_codec_ctx_t codec = {};
  bool started = false;
  bool first_unit = true;
  orvi_plugin::UnitQueue units;     // pushed, not yet decoded
  aom_codec_iter_t iter = nullptr;  // the frames of the last decoded unit
  bool frames_pending = false;
  bool flush_decoded = false;

  AomDecoder() = default;
  AomDecoder(const AomDecoder&) = delete;
  AomDecoder& operator=(const AomDecoder&) = delete;
  ~AomDecoder() {
    if (started) aom_codec_destroy(&codec);
  }
};

const orvi_error kNullArgument = {orvi_error_Usage_error, orvi_suberror_Null_pointer_argument,
                                  "NULL passed to the libaom decoder plug-in"};
const orvi_error kNoMemory = {orvi_error_Memory_allocation_error, orvi_suberror_Unspecified,
                              "Out of memory in the libaom decoder plug-in"};

const char* aom_plugin_name() {
  static const std::string name =
      std::string("libaom AV1 decoder, version ") + aom_codec_version_str();
  return name.c_str();
}

int aom_plugin_does_support_format(orvi_compression_format format) {
  return format == orvi_compression_AV1 ? 100 : 0;
}

orvi_error aom_plugin_new_decoder(void** decoder) {
  return orvi_plugin::create<AomDecoder>(decoder, kNullArgument, kNoMemory);
}

void aom_plugin_set_strict_decoding(void*, int) {}

orvi_error aom_plugin_push_data(void* decoder, const void* data, size_t size) {
  auto* d = static_cast<AomDecoder*>(decoder);
  if (d == nullptr || (data == nullptr && size != 0)) return kNullArgument;
  return orvi_plugin::append_bytes(&d->data, data, size) ? orvi_error_ok : kNoMemory;
}

orvi_error aom_failure(aom_codec_ctx_t* codec, const char* what) {
  std::string text = std::string("libaom ") + what + ": " + aom_codec_error(codec);
  if (const char* detail = aom_codec_error_detail(codec)) text += std::string(" (") + detail + ")";
  const orvi_error_code code = codec->err == AOM_CODEC_MEM_ERROR
                                   ? orvi_error_Memory_allocation_error
                                   : orvi_error_Decoder_plugin_error;
  return fail(code, orvi_suberror_Decompression_invalid_data, text);
}

// A frame buffer of a still's context. libaom holds one reference from
// get_frame_buffer to release_frame_buffer, and each plane of an image that
// took the picture over holds one more; the last one frees the memory, on
// whatever thread that happens.
struct FrameBuffer {
  std::atomic<int> users{1};
  uint8_t* data = nullptr;
  size_t size = 0;
};

void* share_frame_buffer(void* buffer) {
  static_cast<FrameBuffer*>(buffer)->users.fetch_add(1, std::memory_order_relaxed);
  return buffer;
}

void release_frame_buffer_reference(void* buffer) {
  auto* b = static_cast<FrameBuffer*>(buffer);
  if (b->users.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  std::free(b->data);
  delete b;
}

// libaom wants the memory cleared; calloc gets large buffers as fresh pages.
int get_frame_buffer(void*, size_t min_size, aom_codec_frame_buffer_t* fb) {
  auto* buffer = new (std::nothrow) FrameBuffer;
  if (buffer == nullptr) return -1;
  buffer->data = static_cast<uint8_t*>(std::calloc(min_size > 0 ? min_size : 1, 1));
  if (buffer->data == nullptr) {
    delete buffer;
    return -1;
  }
  buffer->size = min_size;
  fb->data = buffer->data;
  fb->size = min_size;
  fb->priv = buffer;
  return 0;
}

int release_frame_buffer(void*, aom_codec_frame_buffer_t* fb) {
  if (fb->priv != nullptr) release_frame_buffer_reference(fb->priv);
  fb->priv = nullptr;
  return 0;
}

// The picture's planes as the shared AV1 code reads them, or an error when
// it is beyond the limits or of a layout libaom should not give.
orvi_error source_picture(const aom_image_t* img, const orvi_security_limits* limits,
                          orvi_av1::SourcePicture* src) {
  if (orvi_plugin::exceeds_pixel_limit(img->d_w, img->d_h, limits)) {
    return fail(orvi_error_Memory_allocation_error, orvi_suberror_Security_limit_exceeded,
                "AV1 picture of " + std::to_string(img->d_w) + "x" + std::to_string(img->d_h) +
                    " pixels exceeds the security limit");
  }
  if (img->d_w > 65536 || img->d_h > 65536 || img->x_chroma_shift > 1 || img->y_chroma_shift > 1) {
    return fail(orvi_error_Decoder_plugin_error, orvi_suberror_Unspecified,
                "libaom returned a picture of unexpected size or layout");
  }
  src->width = static_cast<int>(img->d_w);
  src->height = static_cast<int>(img->d_h);
  src->bit_depth = static_cast<int>(img->bit_depth);
  src->bytes_per_sample = (img->fmt & AOM_IMG_FMT_HIGHBITDEPTH) ? 2 : 1;
  src->monochrome = img->monochrome != 0;
  src->subsampling_x = static_cast<int>(img->x_chroma_shift);
  src->subsampling_y = static_cast<int>(img->y_chroma_shift);
  for (int i = 0; i < 3; i++) {
    src->planes[i].data = img->planes[i];
    src->planes[i].stride = img->stride[i];
  }
  return orvi_error_ok;
}

// The plug-in's frame buffer that holds every row of the picture's planes,
// or null (a picture of libaom's own memory is copied).
FrameBuffer* holding_buffer(const aom_image_t* img, const orvi_av1::SourcePicture& src) {
  auto* buffer = static_cast<FrameBuffer*>(img->fb_priv);
  if (buffer == nullptr) return nullptr;
  const auto start = reinterpret_cast<uintptr_t>(buffer->data);
  for (int i = 0; i < (src.monochrome ? 1 : 3); i++) {
    const orvi_av1::SourcePlane& plane = src.planes[i];
    const auto at = reinterpret_cast<uintptr_t>(plane.data);
    if (plane.data == nullptr || plane.stride <= 0 || at < start || at - start > buffer->size) {
      return nullptr;
    }
    // Sizes of at most 65536 samples of 2 bytes, strides of at most 2^40
    // bytes: the sums stay far within 64 bits.
    const uint64_t width =
        i == 0 ? img->d_w : (img->d_w + img->x_chroma_shift) >> img->x_chroma_shift;
    const uint64_t height =
        i == 0 ? img->d_h : (img->d_h + img->y_chroma_shift) >> img->y_chroma_shift;
    const auto stride = static_cast<uint64_t>(plane.stride);
    if (stride > (uint64_t{1} << 40)) return nullptr;
    const uint64_t end =
        (at - start) + (height - 1) * stride + width * static_cast<uint64_t>(src.bytes_per_sample);
    if (end > buffer->size) return nullptr;
  }
  return buffer;
}

// How a picture reaches the image: copied, or handed over where it lies in
// one of the plug-in's buffers in the library's layout (a still's picture,
// whose context goes right after, so that the image's references are the
// last).
enum class Delivery { Copy, HandOver };

orvi_error deliver_aom_image(const aom_image_t* img, const orvi_security_limits* limits,
                             Delivery delivery, orvi_image** out_img) {
  orvi_av1::SourcePicture src;
  orvi_error err = source_picture(img, limits, &src);
  if (err.code != orvi_error_Ok) return err;
  FrameBuffer* buffer = delivery == Delivery::HandOver ? holding_buffer(img, src) : nullptr;
  if (buffer == nullptr || !orvi_av1::can_hand_over(src)) {
    return orvi_av1::copy_picture(src, out_img);
  }
  return orvi_av1::hand_over_picture(src, share_frame_buffer, release_frame_buffer_reference,
                                     buffer, out_img);
}

// A libaom decoder context: the selected operating point (the first, of
// the highest quality, by default), one picture out for each shown frame;
// with a selected layer, one for each spatial layer of the operating point.
bool start_codec(const AomDecoder* d, aom_codec_ctx_t* codec) {
  aom_codec_dec_cfg_t cfg = {};
  cfg.threads = static_cast<unsigned>(
      d->threads >= 1 ? d->threads : orvi_plugin::bounded_threads(orvi_av1::kMaxDecoderThreads));
  cfg.allow_lowbitdepth = 1;
  // A failed init has released what it took.
  if (aom_codec_dec_init(codec, aom_codec_av1_dx(), &cfg, 0) != AOM_CODEC_OK) return false;
  aom_codec_control(codec, AV1D_SET_OPERATING_POINT, d->operating_point);
  aom_codec_control(codec, AV1D_SET_OUTPUT_ALL_LAYERS, d->layer >= 0 ? 1 : 0);
  return true;
}

// The next frame of the decoded data of the selected spatial layer (any,
// when none is selected), or null.
const aom_image_t* next_frame(const AomDecoder* d, aom_codec_ctx_t* codec, aom_codec_iter_t* iter) {
  for (;;) {
    const aom_image_t* img = aom_codec_get_frame(codec, iter);
    if (img == nullptr || d->layer < 0 || img->spatial_id == d->layer) return img;
  }
}

orvi_error aom_plugin_decode_next_image(void* decoder, orvi_image** out_img,
                                        const orvi_security_limits* limits) {
  auto* d = static_cast<AomDecoder*>(decoder);
  if (d == nullptr || out_img == nullptr) return kNullArgument;
  *out_img = nullptr;
  limits = orvi_plugin::limits_or_global(limits);

  orvi_error err = orvi_av1::check_obus(d->data.data(), d->data.size(), limits, true);
  if (err.code != orvi_error_Ok) return err;

  aom_codec_ctx_t codec = {};
  if (!start_codec(d, &codec)) return aom_failure(&codec, "cannot start");

  // A still's context decodes into the plug-in's frame buffers.
  if (aom_codec_set_frame_buffer_functions(&codec, get_frame_buffer, release_frame_buffer,
                                           nullptr) != AOM_CODEC_OK) {
    err = aom_failure(&codec, "cannot take the plug-in's frame buffers");
  } else if (aom_codec_decode(&codec, d->data.data(), d->data.size(), nullptr) != AOM_CODEC_OK) {
    err = aom_failure(&codec, "cannot decode the data");
  } else {
    aom_codec_iter_t iter = nullptr;
    const aom_image_t* img = next_frame(d, &codec, &iter);
    if (img == nullptr && aom_codec_decode(&codec, nullptr, 0, nullptr) == AOM_CODEC_OK) {
      iter = nullptr;
      img = next_frame(d, &codec, &iter);
    }
    if (img == nullptr) {
      err = fail(orvi_error_Decoder_plugin_error, orvi_suberror_Decoder_returned_no_image,
                 "libaom gave no picture for the AV1 data");
    } else {
      err = deliver_aom_image(img, limits, Delivery::HandOver, out_img);
    }
  }
  // libaom gives back its references to the buffers here.
  aom_codec_destroy(&codec);
  return err;
}

// --- streams ---

orvi_error aom_plugin_push_data2(void* decoder, const void* data, size_t size,
                                 uintptr_t user_data) {
  auto* d = static_cast<AomDecoder*>(decoder);
  if (d == nullptr || (data == nullptr && size != 0)) return kNullArgument;
  // The configuration OBUs go ahead of the first unit.
  const bool first = d->first_unit && d->units.empty();
  return d->units.push(data, size, user_data, first ? &d->data : nullptr, "AV1");
}

orvi_error aom_plugin_flush_data(void* decoder) {
  auto* d = static_cast<AomDecoder*>(decoder);
  if (d == nullptr) return kNullArgument;
  d->units.flush();
  return orvi_error_ok;
}

// Decodes the next queued unit (checked first; the first one must carry a
// sequence header), or the end of the stream once it is flushed; false in
// *decoded when there is nothing to decode.
orvi_error decode_next_unit(AomDecoder* d, const orvi_security_limits* limits, bool* decoded) {
  *decoded = false;
  if (orvi_plugin::UnitQueue::Unit* unit = d->units.next()) {
    orvi_error err =
        orvi_av1::check_obus(unit->data.data(), unit->data.size(), limits, d->first_unit);
    if (err.code != orvi_error_Ok) return err;
    d->first_unit = false;
    if (aom_codec_decode(&d->codec, unit->data.data(), unit->data.size(),
                         reinterpret_cast<void*>(unit->user_data)) != AOM_CODEC_OK) {
      return aom_failure(&d->codec, "cannot decode the data");
    }
    *decoded = true;
  } else {
    if (!d->units.flushed() || d->flush_decoded) return orvi_error_ok;
    d->flush_decoded = true;
    if (aom_codec_decode(&d->codec, nullptr, 0, nullptr) != AOM_CODEC_OK) {
      return aom_failure(&d->codec, "cannot end the stream");
    }
    *decoded = true;
  }
  d->iter = nullptr;
  d->frames_pending = true;
  return orvi_error_ok;
}

orvi_error aom_plugin_decode_next_image2(void* decoder, orvi_image** out_img,
                                         uintptr_t* out_user_data,
                                         const orvi_security_limits* limits) {
  auto* d = static_cast<AomDecoder*>(decoder);
  if (d == nullptr || out_img == nullptr || out_user_data == nullptr) return kNullArgument;
  *out_img = nullptr;
  *out_user_data = 0;
  limits = orvi_plugin::limits_or_global(limits);

  if (!d->started) {
    if (!start_codec(d, &d->codec)) return aom_failure(&d->codec, "cannot start");
    d->started = true;
  }
  // Each round gives out a frame of the last unit or decodes the next.
  for (;;) {
    if (d->frames_pending) {
      const aom_image_t* img = next_frame(d, &d->codec, &d->iter);
      if (img != nullptr) {
        *out_user_data = reinterpret_cast<uintptr_t>(img->user_priv);
        return deliver_aom_image(img, limits, Delivery::Copy, out_img);
      }
      d->frames_pending = false;
    }
    bool decoded = false;
    orvi_error err = decode_next_unit(d, limits, &decoded);
    if (err.code != orvi_error_Ok || !decoded) return err;
  }
}

void aom_plugin_set_decoding_threads(void* decoder, int threads) {
  auto* d = static_cast<AomDecoder*>(decoder);
  if (d == nullptr) return;
  d->threads = std::max(1, threads);
}

orvi_error aom_plugin_select_layer(void* decoder, int operating_point, int layer) {
  auto* d = static_cast<AomDecoder*>(decoder);
  if (d == nullptr) return kNullArgument;
  if (d->started) {
    return fail(orvi_error_Usage_error, orvi_suberror_Unspecified,
                "libaom: the layer is chosen before the data");
  }
  orvi_error err = orvi_av1::check_layer_selection(operating_point, layer);
  if (err.code != orvi_error_Ok) return err;
  d->operating_point = operating_point;
  d->layer = layer;
  return orvi_error_ok;
}

const orvi_decoder_plugin kAomDecoder = {
    /* plugin_api_version */ 8,
    /* get_plugin_name */ aom_plugin_name,
    /* init_plugin */ orvi_plugin::no_plugin_state,
    /* deinit_plugin */ orvi_plugin::no_plugin_state,
    /* does_support_format */ aom_plugin_does_support_format,
    /* new_decoder */ aom_plugin_new_decoder,
    /* free_decoder */ orvi_plugin::destroy<AomDecoder>,
    /* push_data */ aom_plugin_push_data,
    /* decode_image */ orvi_plugin::decode_with_global_limits<aom_plugin_decode_next_image>,
    /* set_strict_decoding */ aom_plugin_set_strict_decoding,
    /* id_name */ "aom",
    /* decode_next_image */ aom_plugin_decode_next_image,
    /* push_data2 */ aom_plugin_push_data2,
    /* decode_next_image2 */ aom_plugin_decode_next_image2,
    /* flush_data */ aom_plugin_flush_data,
    /* set_decoding_threads */ aom_plugin_set_decoding_threads,
    /* reset_decoder */ nullptr,
    /* select_layer */ aom_plugin_select_layer,
};

}  // namespace

extern "C" {
__attribute__((visibility("default")))
orvi_plugin_info plugin_info = {1, orvi_plugin_type_decoder, &kAomDecoder, nullptr};
}

ORVI_PLUGIN_FORMATS_NOTE(orvi_plugin_type_decoder, 1, {orvi_compression_AV1});
