/*
 * HEVC decoder plug-in on FFmpeg's libavcodec, its native "hevc" decoder
 * alone (no parser, no demuxer).
 *
 * The core pushes the configuration NAL units and then the image's NAL
 * units, each with a 4-byte big-endian length. The decoder is opened with
 * a configuration record of no parameter sets that announces 4-byte
 * lengths, so that the units go to libavcodec as they are, in one packet.
 * Every SPS among them is read first, so that a picture larger than the
 * security limits is refused before libavcodec allocates it, and every
 * picture that comes out must be one that a parameter set announced.
 *
 * Stills: one packet, then the end of the stream, and the one picture.
 * The codec context stays for the next image after reset_decoder (the
 * tiles of a grid share one), flushed in between.
 *
 * Taking a new SPS, libavcodec's HEVC decoder allocates the buffers of its
 * sample adaptive offset last; when one of those allocations fails, it
 * goes on with the slice without an SPS and crashes. The choice of the
 * pixel format follows every activation, and the still contexts here
 * refuse it: the packet ends before its slices are read, and its units go
 * again from the first slice on. An SPS that was taken stays, and the
 * slices then decode without a choice; one that was not is taken again,
 * for a few rounds at most, after which the decode fails for lack of
 * memory. A grid's tiles, which share one SPS and one context, pay the
 * second round once.
 *
 * Streams go into one codec context that lives as long as the decoder:
 * the configuration units ahead of the first sample, then each sample's
 * units as a packet whose pts is the sample's user data, which libavcodec
 * hands on to the picture of that sample. Pictures are given out as
 * libavcodec gives them, in output order; the end of the stream drains the
 * rest.
 *
 * Threads: the number the core gives (set_decoding_threads; the
 * processors when it gives none), at most 16. Stills use slice threads
 * (rows of wavefront streams), streams frame threads, which keep that many
 * frames in flight. When libavcodec cannot start its threads the context
 * is opened again on the calling thread alone.
 */
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/pixdesc.h>
}

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <span>
#include <string>
#include <vector>

#include "hevc/hevc_sps.h"
#include "hevc/hevc_units.h"
#include "liborvi/orvi_plugin.h"
#include "nal_units.h"
#include "plugin_support.h"

namespace {

using orvi_plugin::fail;
using orvi_plugin::NalSpan;

// libavcodec warns against more threads than this.
constexpr int kMaxThreads = 16;

// Moves libavcodec's messages of this decoder below every level it prints:
// its diagnostics of damaged data would otherwise go to the caller's
// standard error. The process-wide log level stays the application's.
constexpr int kQuietLogOffset = AV_LOG_TRACE + AV_LOG_PANIC + 1;

const orvi_error kNullArgument = {orvi_error_Usage_error, orvi_suberror_Null_pointer_argument,
                                  "NULL passed to the FFmpeg HEVC decoder plug-in"};
const orvi_error kNoMemory = {orvi_error_Memory_allocation_error, orvi_suberror_Unspecified,
                              "Out of memory in the FFmpeg HEVC decoder plug-in"};

enum class Mode { kStill, kStream };

struct FfmpegDecoder {
  // Pushed with push_data: the configuration, then (stills) the image.
  std::vector<uint8_t> data;
  std::vector<NalSpan> nals;
  std::vector<orvi_hevc::SpsInfo> sps;  // read at decoding
  bool strict = false;
  int threads = 0;  // set_decoding_threads; 0: the processors

  AVCodecContext* ctx = nullptr;
  Mode ctx_mode = Mode::kStill;
  int ctx_threads = 0;
  bool ctx_strict = false;
  bool ctx_used = false;  // a still was decoded: flush before the next
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  // Counted by refuse_format: the SPS activations of the still context.
  std::atomic<unsigned> activations{0};

  // Streams.
  orvi_plugin::UnitQueue queued;  // pushed, not yet sent
  bool config_sent = false;
  bool drain_sent = false;
  bool drained = false;

  FfmpegDecoder() = default;
  FfmpegDecoder(const FfmpegDecoder&) = delete;
  FfmpegDecoder& operator=(const FfmpegDecoder&) = delete;
  ~FfmpegDecoder() {
    avcodec_free_context(&ctx);
    av_packet_free(&packet);
    av_frame_free(&frame);
  }
};

const char* ffmpeg_plugin_name() {
  static const std::string name = [] {
    const unsigned v = avcodec_version();
    return "FFmpeg libavcodec HEVC decoder, version " + std::to_string(v >> 16) + "." +
           std::to_string((v >> 8) & 0xff) + "." + std::to_string(v & 0xff);
  }();
  return name.c_str();
}

// libavcodec stays loaded once it is: Debian's links GLib and GObject
// (through librsvg), which keep state of their own set-up and may not be
// unloaded, as they would be when the library closes this module.
void ffmpeg_plugin_init() {
  static std::once_flag pinned;
  std::call_once(pinned, [] {
    const std::string soname = "libavcodec.so." + std::to_string(LIBAVCODEC_VERSION_MAJOR);
    (void)dlopen(soname.c_str(), RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
  });
}

// Preferred over libde265, which decodes the same streams more slowly.
constexpr int kPriority = 120;

int ffmpeg_plugin_does_support_format(orvi_compression_format format) {
  return format == orvi_compression_HEVC ? kPriority : 0;
}

orvi_error ffmpeg_plugin_new_decoder(void** decoder) {
  orvi_error err = orvi_plugin::create<FfmpegDecoder>(decoder, kNullArgument, kNoMemory);
  if (err.code != orvi_error_Ok) return err;
  auto* d = static_cast<FfmpegDecoder*>(*decoder);
  d->packet = av_packet_alloc();
  d->frame = av_frame_alloc();
  if (d->packet == nullptr || d->frame == nullptr) {
    delete d;
    *decoder = nullptr;
    return kNoMemory;
  }
  return orvi_error_ok;
}

// An error of libavcodec, lack of memory as such.
orvi_error av_failure(const char* what, int code) {
  if (code == AVERROR(ENOMEM)) return kNoMemory;
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return fail(orvi_error_Decoder_plugin_error, orvi_suberror_Unspecified,
              std::string(what) + ": " + text);
}

// Keeps the units of the buffer; nothing is kept unless every length fits.
orvi_error ffmpeg_plugin_push_data(void* decoder, const void* data, size_t size) {
  auto* d = static_cast<FfmpegDecoder*>(decoder);
  if (d == nullptr || (data == nullptr && size != 0)) return kNullArgument;
  return orvi_hevc::keep_units(static_cast<const uint8_t*>(data), size, &d->data, &d->nals);
}

// Appends the units, each behind a 4-byte length, to the packet's payload
// at *at (the caller sized it).
void put_units(const uint8_t* data, std::span<const NalSpan> nals, uint8_t* out, size_t* at) {
  for (const NalSpan& n : nals) {
    const auto length = static_cast<uint32_t>(n.size);
    const uint8_t prefix[4] = {static_cast<uint8_t>(length >> 24),
                               static_cast<uint8_t>(length >> 16),
                               static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
    std::memcpy(out + *at, prefix, 4);
    std::memcpy(out + *at + 4, data + n.offset, n.size);
    *at += 4 + n.size;
  }
}

size_t units_bytes(std::span<const NalSpan> nals) {
  size_t total = 0;
  for (const NalSpan& n : nals) total += 4 + n.size;
  return total;
}

// Fills d->packet with the units of both lists (the second may be empty).
orvi_error make_packet(FfmpegDecoder* d, const uint8_t* first, std::span<const NalSpan> nals,
                       const uint8_t* second, std::span<const NalSpan> more) {
  const size_t total = units_bytes(nals) + units_bytes(more);
  if (total > static_cast<size_t>(INT32_MAX) - AV_INPUT_BUFFER_PADDING_SIZE) {
    return fail(orvi_error_Decoder_plugin_error, orvi_suberror_Unsupported_field_value,
                "HEVC data of " + std::to_string(total) + " bytes is too large for one packet");
  }
  av_packet_unref(d->packet);
  const int made = av_new_packet(d->packet, static_cast<int>(total));
  if (made < 0) return av_failure("Cannot make a packet of the HEVC data", made);
  size_t at = 0;
  put_units(first, nals, d->packet->data, &at);
  put_units(second, more, d->packet->data, &at);
  return orvi_error_ok;
}

// A configuration record of no parameter sets whose NAL unit lengths have
// 4 bytes: libavcodec then reads the pushed units as they are.
constexpr uint8_t kLengthPrefixedConfig[23] = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                               0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0};

// The pixel format that libavcodec asks for right after it took an SPS,
// refused (see the top of the file).
AVPixelFormat refuse_format(AVCodecContext* ctx, const AVPixelFormat* /*choices*/) {
  static_cast<FfmpegDecoder*>(ctx->opaque)->activations.fetch_add(1, std::memory_order_relaxed);
  return AV_PIX_FMT_NONE;
}

orvi_error open_context(FfmpegDecoder* d, Mode mode, int threads, AVCodecContext** out) {
  *out = nullptr;
  const AVCodec* codec = avcodec_find_decoder_by_name("hevc");
  if (codec == nullptr || codec->id != AV_CODEC_ID_HEVC) {
    return fail(orvi_error_Decoder_plugin_error, orvi_suberror_Unsupported_codec,
                "This libavcodec has no HEVC decoder");
  }
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  if (ctx == nullptr) return kNoMemory;
  ctx->log_level_offset = kQuietLogOffset;
  ctx->flags |= AV_CODEC_FLAG_UNALIGNED;  // the conformance window, to the sample
  if (d->strict) ctx->err_recognition |= AV_EF_EXPLODE;
  ctx->thread_count = threads;
  ctx->thread_type = mode == Mode::kStream ? FF_THREAD_FRAME | FF_THREAD_SLICE : FF_THREAD_SLICE;
  if (mode == Mode::kStill) {
    ctx->opaque = d;
    ctx->get_format = refuse_format;
  }
  ctx->extradata = static_cast<uint8_t*>(
      av_mallocz(sizeof kLengthPrefixedConfig + AV_INPUT_BUFFER_PADDING_SIZE));
  if (ctx->extradata == nullptr) {
    avcodec_free_context(&ctx);
    return kNoMemory;
  }
  std::memcpy(ctx->extradata, kLengthPrefixedConfig, sizeof kLengthPrefixedConfig);
  ctx->extradata_size = sizeof kLengthPrefixedConfig;
  const int opened = avcodec_open2(ctx, codec, nullptr);
  if (opened < 0) {
    avcodec_free_context(&ctx);
    return av_failure("libavcodec cannot open its HEVC decoder", opened);
  }
  *out = ctx;
  return orvi_error_ok;
}

// The decoder's context for this mode: the one it has when it fits, else
// a new one on the decoder's thread count, or on one thread when those
// cannot start.
orvi_error prepare_context(FfmpegDecoder* d, Mode mode) {
  const int threads = std::min(orvi_plugin::decoding_threads(d->threads), kMaxThreads);
  if (d->ctx && d->ctx_mode == mode && d->ctx_threads == threads && d->ctx_strict == d->strict) {
    if (d->ctx_used) avcodec_flush_buffers(d->ctx);
    d->ctx_used = false;
    return orvi_error_ok;
  }
  avcodec_free_context(&d->ctx);
  // Threads that cannot start, or their contexts that do not fit, leave
  // the calling thread alone, which needs least.
  orvi_error err = open_context(d, mode, threads, &d->ctx);
  if (err.code != orvi_error_Ok && threads > 1) err = open_context(d, mode, 1, &d->ctx);
  if (err.code != orvi_error_Ok) return err;
  d->ctx_mode = mode;
  d->ctx_threads = threads;  // as asked: a context on fewer serves as well
  d->ctx_strict = d->strict;
  d->ctx_used = false;
  return orvi_error_ok;
}

// The orvi chroma format of a planar pixel format of libavcodec's, and its
// chroma_format_idc; false for any other layout.
bool planar_layout(const AVPixFmtDescriptor* desc, orvi_chroma* chroma, uint32_t* idc) {
  if (desc == nullptr) return false;
  const uint64_t refused = AV_PIX_FMT_FLAG_BE | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_HWACCEL |
                           AV_PIX_FMT_FLAG_BITSTREAM | AV_PIX_FMT_FLAG_ALPHA;
  if ((desc->flags & refused) != 0) return false;
  if (desc->nb_components == 1) {
    *chroma = orvi_chroma_monochrome;
    *idc = 0;
  } else if (desc->nb_components == 3 && (desc->flags & AV_PIX_FMT_FLAG_PLANAR)) {
    if (desc->log2_chroma_w == 1 && desc->log2_chroma_h == 1) {
      *chroma = orvi_chroma_420;
      *idc = 1;
    } else if (desc->log2_chroma_w == 1 && desc->log2_chroma_h == 0) {
      *chroma = orvi_chroma_422;
      *idc = 2;
    } else if (desc->log2_chroma_w == 0 && desc->log2_chroma_h == 0) {
      *chroma = orvi_chroma_444;
      *idc = 3;
    } else {
      return false;
    }
  } else {
    return false;
  }
  // One component per plane, whole samples of 1 or 2 bytes.
  uint32_t planes = 0;
  for (int c = 0; c < desc->nb_components; c++) {
    const AVComponentDescriptor& comp = desc->comp[c];
    const int bytes = comp.depth > 8 ? 2 : 1;
    if (comp.plane < 0 || comp.plane >= desc->nb_components || comp.depth < 8 || comp.depth > 16 ||
        comp.step != bytes || comp.offset != 0 || comp.shift != 0) {
      return false;
    }
    planes |= 1u << comp.plane;
  }
  return planes == (1u << desc->nb_components) - 1;
}

// The bit depth of the samples of plane `plane`.
int plane_depth(const AVPixFmtDescriptor* desc, int plane) {
  for (int c = 0; c < desc->nb_components; c++) {
    if (desc->comp[c].plane == plane) return desc->comp[c].depth;
  }
  return 0;
}

// A plane's own reference to a frame handed over.
void release_frame(void* frame) {
  auto* f = static_cast<AVFrame*>(frame);
  av_frame_free(&f);
}

// Adds plane `c` of the frame as a plane over the frame's buffer, with a
// reference of its own.
orvi_error hand_over_plane(orvi_image* img, orvi_channel channel, int w, int h, int depth,
                           const AVFrame* pic, int c) {
  if (pic->data[c] == nullptr || pic->linesize[c] <= 0) {
    return fail(orvi_error_Decoder_plugin_error, orvi_suberror_Unspecified,
                "libavcodec returned a plane without data");
  }
  AVFrame* ref = av_frame_clone(pic);
  if (ref == nullptr) return kNoMemory;
  orvi_error err =
      orvi_image_add_external_plane(img, channel, w, h, depth, ref->data[c],
                                    static_cast<size_t>(ref->linesize[c]), release_frame, ref);
  if (err.code != orvi_error_Ok) av_frame_free(&ref);
  return err;
}

// How a picture reaches the image: copied, or handed over where libavcodec
// no longer reads it (a still's, whose context is flushed before its next
// use; a stream's frames may still be references).
enum class Delivery { Copy, HandOver };

// The image of a picture of libavcodec's, cropped to its conformance
// window. Its planes come in coding order (Y, Cb, Cr; for RGB streams G, B,
// R).
orvi_error deliver_picture(const FfmpegDecoder* d, const AVFrame* pic, Delivery delivery,
                           const orvi_security_limits* limits, orvi_image** out_img) {
  const auto* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(pic->format));
  orvi_chroma chroma = orvi_chroma_undefined;
  uint32_t idc = 0;
  if (!planar_layout(desc, &chroma, &idc)) {
    return fail(orvi_error_Decoder_plugin_error, orvi_suberror_Unsupported_image_type,
                std::string("libavcodec returned pictures of the unsupported pixel format ") +
                    (desc ? desc->name : "(unknown)"));
  }
  const int width = pic->width;
  const int height = pic->height;
  if (width <= 0 || height <= 0) {
    return fail(orvi_error_Decoder_plugin_error, orvi_suberror_Invalid_image_size,
                "libavcodec returned an empty picture");
  }
  const int num_planes = desc->nb_components;
  const int sx = desc->log2_chroma_w, sy = desc->log2_chroma_h;
  for (int c = 0; c < num_planes; c++) {
    const int w = c == 0 ? width : (width + sx) >> sx;
    const int h = c == 0 ? height : (height + sy) >> sy;
    orvi_error err =
        orvi_hevc::check_picture_size(static_cast<uint64_t>(w), static_cast<uint64_t>(h),
                                      static_cast<uint32_t>(plane_depth(desc, c)), limits);
    if (err.code != orvi_error_Ok) return err;
  }
  if (!orvi_hevc::announced(d->sps, idc, width, height, plane_depth(desc, 0),
                            num_planes > 1 ? plane_depth(desc, 1) : 0)) {
    return fail(orvi_error_Decoder_plugin_error, orvi_suberror_Invalid_image_size,
                "libavcodec returned a picture that no parameter set announced");
  }

  orvi_image* img = nullptr;
  orvi_error err = orvi_image_create(
      width, height, num_planes == 1 ? orvi_colorspace_monochrome : orvi_colorspace_YCbCr, chroma,
      &img);
  if (err.code != orvi_error_Ok) return err;

  static const orvi_channel kChannels[3] = {orvi_channel_Y, orvi_channel_Cb, orvi_channel_Cr};
  for (int c = 0; c < num_planes; c++) {
    const int w = c == 0 ? width : (width + sx) >> sx;
    const int h = c == 0 ? height : (height + sy) >> sy;
    err = delivery == Delivery::HandOver
              ? hand_over_plane(img, kChannels[c], w, h, plane_depth(desc, c), pic, c)
              : orvi_plugin::add_plane_copy(img, kChannels[c], w, h, plane_depth(desc, c),
                                            pic->data[c], pic->linesize[c], "libavcodec");
    if (err.code != orvi_error_Ok) {
      orvi_image_release(img);
      return err;
    }
  }
  *out_img = img;
  return orvi_error_ok;
}

// In strict mode a picture that libavcodec concealed errors in is refused.
orvi_error check_frame(const FfmpegDecoder* d, const AVFrame* frame) {
  if (d->strict && (frame->decode_error_flags != 0 || (frame->flags & AV_FRAME_FLAG_CORRUPT))) {
    return fail(orvi_error_Decoder_plugin_error, orvi_suberror_Unspecified,
                "libavcodec reports a faulty stream");
  }
  return orvi_error_ok;
}

orvi_error ffmpeg_plugin_decode_next_image(void* decoder, orvi_image** out_img,
                                           const orvi_security_limits* limits) {
  auto* d = static_cast<FfmpegDecoder*>(decoder);
  if (d == nullptr || out_img == nullptr) return kNullArgument;
  *out_img = nullptr;
  limits = orvi_plugin::limits_or_global(limits);

  if (d->nals.empty()) {
    return fail(orvi_error_Decoder_plugin_error, orvi_suberror_Decoder_returned_no_image,
                "There is no HEVC data to decode");
  }
  d->sps.clear();
  orvi_error err = orvi_hevc::check_sps_units(d->data.data(), d->nals, limits, &d->sps);
  if (err.code != orvi_error_Ok) return err;
  err = prepare_context(d, Mode::kStill);
  if (err.code != orvi_error_Ok) return err;
  err = make_packet(d, d->data.data(), d->nals, nullptr, {});
  if (err.code != orvi_error_Ok) return err;
  std::span<const NalSpan> slices;

  // One packet and the end of the stream: the picture comes out. While
  // libavcodec takes an SPS on the way, the units from the first slice on
  // go again: it keeps the parameter sets it read, and those ahead of the
  // slices, sent again, could replace the SPS that it took.
  constexpr int kActivationRounds = 4;
  d->ctx_used = true;
  int sent = 0;
  for (int round = 1;; round++) {
    const unsigned before = d->activations.load(std::memory_order_relaxed);
    sent = avcodec_send_packet(d->ctx, d->packet);
    av_packet_unref(d->packet);
    if (d->activations.load(std::memory_order_relaxed) == before) break;
    if (round == kActivationRounds) return kNoMemory;
    if (round == 1) {
      const auto slice = std::find_if(d->nals.begin(), d->nals.end(), [&](const NalSpan& n) {
        const int type = orvi_hevc::nal_unit_type(d->data.data() + n.offset, n.size);
        return type >= 0 && type < orvi_hevc::kNalTypeVps;
      });
      slices = std::span<const NalSpan>(slice, d->nals.end());
    }
    err = make_packet(d, d->data.data(), slices, nullptr, {});
    if (err.code != orvi_error_Ok) return err;
  }
  if (sent < 0) return av_failure("libavcodec refused the HEVC data", sent);
  sent = avcodec_send_packet(d->ctx, nullptr);
  if (sent < 0) return av_failure("libavcodec refused the end of the HEVC data", sent);

  const int got = avcodec_receive_frame(d->ctx, d->frame);
  if (got == AVERROR_EOF || got == AVERROR(EAGAIN)) {
    return fail(orvi_error_Decoder_plugin_error, orvi_suberror_Decoder_returned_no_image,
                "libavcodec decoded no picture from the HEVC data");
  }
  if (got < 0) return av_failure("libavcodec cannot decode the image", got);
  err = check_frame(d, d->frame);
  if (err.code == orvi_error_Ok) {
    err = deliver_picture(d, d->frame, Delivery::HandOver, limits, out_img);
  }
  av_frame_unref(d->frame);
  return err;
}

// --- streams ---

orvi_error ffmpeg_plugin_push_data2(void* decoder, const void* data, size_t size,
                                    uintptr_t user_data) {
  auto* d = static_cast<FfmpegDecoder*>(decoder);
  if (d == nullptr || (data == nullptr && size != 0)) return kNullArgument;
  if (d->queued.flushed()) {
    return fail(orvi_error_Usage_error, orvi_suberror_Unspecified,
                "HEVC data pushed after the end of the stream");
  }
  std::vector<NalSpan> found;
  orvi_error err = orvi_hevc::split_units(static_cast<const uint8_t*>(data), size, &found);
  if (err.code != orvi_error_Ok) return err;
  return d->queued.push(data, size, user_data, nullptr, "HEVC");
}

orvi_error ffmpeg_plugin_flush_data(void* decoder) {
  auto* d = static_cast<FfmpegDecoder*>(decoder);
  if (d == nullptr) return kNullArgument;
  d->queued.flush();
  return orvi_error_ok;
}

// Sends the next queued unit, checked first; the configuration goes ahead
// of the first. *sent: whether there was one. Called when libavcodec asks
// for data, so that it takes the packet.
orvi_error send_next_unit(FfmpegDecoder* d, const orvi_security_limits* limits, bool* sent) {
  *sent = false;
  orvi_plugin::UnitQueue::Unit* unit = d->queued.next();
  if (unit == nullptr) return orvi_error_ok;
  std::vector<NalSpan> nals;
  orvi_error err = orvi_hevc::split_units(unit->data.data(), unit->data.size(), &nals);
  if (err.code != orvi_error_Ok) return err;
  if (!d->config_sent) {
    err = orvi_hevc::check_sps_units(d->data.data(), d->nals, limits, &d->sps);
    if (err.code != orvi_error_Ok) return err;
  }
  err = orvi_hevc::check_sps_units(unit->data.data(), nals, limits, &d->sps);
  if (err.code != orvi_error_Ok) return err;
  *sent = true;
  // An empty packet would end the stream: a unit without NAL units (and
  // without the configuration ahead of it) is passed over.
  if (nals.empty() && (d->config_sent || d->nals.empty())) return orvi_error_ok;
  err = d->config_sent ? make_packet(d, unit->data.data(), nals, nullptr, {})
                       : make_packet(d, d->data.data(), d->nals, unit->data.data(), nals);
  if (err.code != orvi_error_Ok) return err;
  d->packet->pts = static_cast<int64_t>(unit->user_data);
  const int result = avcodec_send_packet(d->ctx, d->packet);
  av_packet_unref(d->packet);
  if (result < 0) return av_failure("libavcodec refused the HEVC data", result);
  d->config_sent = true;
  return orvi_error_ok;
}

orvi_error ffmpeg_plugin_decode_next_image2(void* decoder, orvi_image** out_img,
                                            uintptr_t* out_user_data,
                                            const orvi_security_limits* limits) {
  auto* d = static_cast<FfmpegDecoder*>(decoder);
  if (d == nullptr || out_img == nullptr || out_user_data == nullptr) return kNullArgument;
  *out_img = nullptr;
  *out_user_data = 0;
  limits = orvi_plugin::limits_or_global(limits);
  if (d->drained) return orvi_error_ok;

  if (d->ctx == nullptr || d->ctx_mode != Mode::kStream) {
    orvi_error err = prepare_context(d, Mode::kStream);
    if (err.code != orvi_error_Ok) return err;
  }

  // Every round gives out a picture or sends a unit (or the end), so that
  // the rounds are bounded by the data pushed.
  for (;;) {
    const int got = avcodec_receive_frame(d->ctx, d->frame);
    if (got == 0) {
      *out_user_data = d->frame->pts == AV_NOPTS_VALUE ? 0 : static_cast<uintptr_t>(d->frame->pts);
      orvi_error err = check_frame(d, d->frame);
      if (err.code == orvi_error_Ok) {
        err = deliver_picture(d, d->frame, Delivery::Copy, limits, out_img);
      }
      av_frame_unref(d->frame);
      if (err.code != orvi_error_Ok) *out_user_data = 0;
      return err;
    }
    if (got == AVERROR_EOF) {
      d->drained = true;
      return orvi_error_ok;
    }
    if (got != AVERROR(EAGAIN)) return av_failure("libavcodec cannot decode the image", got);

    bool sent = false;
    orvi_error err = send_next_unit(d, limits, &sent);
    if (err.code != orvi_error_Ok) return err;
    if (sent) continue;
    if (!d->queued.flushed()) return orvi_error_ok;  // the next unit, please
    if (d->drain_sent) {
      return fail(orvi_error_Decoder_plugin_error, orvi_suberror_Unspecified,
                  "libavcodec does not end its stream");
    }
    const int ended = avcodec_send_packet(d->ctx, nullptr);
    if (ended < 0) return av_failure("libavcodec refused the end of the HEVC data", ended);
    d->drain_sent = true;
  }
}

void ffmpeg_plugin_set_decoding_threads(void* decoder, int threads) {
  auto* d = static_cast<FfmpegDecoder*>(decoder);
  if (d == nullptr) return;
  d->threads = std::max(1, threads);
}

// Everything of the last image or stream goes; a still context stays for
// the next image (flushed before it).
orvi_error ffmpeg_plugin_reset_decoder(void* decoder) {
  auto* d = static_cast<FfmpegDecoder*>(decoder);
  if (d == nullptr) return kNullArgument;
  d->data.clear();
  d->nals.clear();
  d->sps.clear();
  d->strict = false;
  d->threads = 0;
  if (d->ctx && d->ctx_mode == Mode::kStream) avcodec_free_context(&d->ctx);
  d->queued = orvi_plugin::UnitQueue();
  d->config_sent = false;
  d->drain_sent = false;
  d->drained = false;
  return orvi_error_ok;
}

const orvi_decoder_plugin kDecoderPlugin = {
    /* plugin_api_version */ 8,
    /* get_plugin_name */ ffmpeg_plugin_name,
    /* init_plugin */ ffmpeg_plugin_init,
    /* deinit_plugin */ orvi_plugin::no_plugin_state,
    /* does_support_format */ ffmpeg_plugin_does_support_format,
    /* new_decoder */ ffmpeg_plugin_new_decoder,
    /* free_decoder */ orvi_plugin::destroy<FfmpegDecoder>,
    /* push_data */ ffmpeg_plugin_push_data,
    /* decode_image */ orvi_plugin::decode_with_global_limits<ffmpeg_plugin_decode_next_image>,
    /* set_strict_decoding */ orvi_plugin::set_strict<FfmpegDecoder>,
    /* id_name */ "ffmpeg",
    /* decode_next_image */ ffmpeg_plugin_decode_next_image,
    /* push_data2 */ ffmpeg_plugin_push_data2,
    /* decode_next_image2 */ ffmpeg_plugin_decode_next_image2,
    /* flush_data */ ffmpeg_plugin_flush_data,
    /* set_decoding_threads */ ffmpeg_plugin_set_decoding_threads,
    /* reset_decoder */ ffmpeg_plugin_reset_decoder,
    /* select_layer */ nullptr,
};

}  // namespace

// The module's one exported symbol, read by the plug-in loader.
extern "C" {
__attribute__((visibility("default")))
orvi_plugin_info plugin_info = {1, orvi_plugin_type_decoder, &kDecoderPlugin, nullptr};
}

ORVI_PLUGIN_FORMATS_NOTE(orvi_plugin_type_decoder, 1, {orvi_compression_HEVC});
