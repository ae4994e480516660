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
 * Threads: libde265 decodes on the calling thread; it starts none of its
 * worker threads. When an allocation fails in one of those workers,
 * std::bad_alloc leaves the thread's function and the process ends
 * (std::terminate), which no plug-in can catch. The core's grid workers
 * still decode tiles side by side, each on its own context. A still keeps
 * its context for the next image after reset_decoder, so that the tiles of
 * a grid share one.
 *
 * Pictures: a still context allocates its pictures here (libde265's image
 * allocation functions), one reference-counted block for all planes of a
 * picture, of which libde265 holds one reference until it lets the picture
 * go. The image of a still takes the planes over with one reference each,
 * released on whatever thread releases the image; the context is reset
 * right after, so that libde265 drops the picture (its reference and its
 * use as a reference picture) before it decodes anything else, and a grid's
 * tiles that share the context never touch the planes of an earlier tile.
 * libde265 asks for such a block only for a picture that it gives out as
 * decoded: one with sample adaptive offset it allocates itself and filters
 * in place when it decodes on the calling thread, and that picture is
 * copied, as are the frames of streams, which later frames may predict
 * from.
 *
 * Out of memory: libde265 lets std::bad_alloc out of its calls, and leaves
 * the context in a state that cannot be freed. When the copy of a CABAC
 * context table for the next WPP row fails, the table has already dropped
 * its share of the reference count (context_model_table::decouple), so that
 * freeing the context counts it down a second time, in freed memory. A
 * context that an exception left is therefore given up: never used, reset
 * or freed again. Its memory is lost; the process goes on with an error.
 */
#include <libde265/de265.h>

#include <algorithm>
#include <atomic>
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

// One pushed unit of a stream: its NAL units, without length prefixes.
struct QueuedUnit {
  std::vector<uint8_t> data;
  std::vector<NalSpan> nals;
  uintptr_t user_data = 0;
};

struct De265Decoder {
  std::vector<uint8_t> data;  // NAL units back to back, without length prefixes
  std::vector<NalSpan> nals;
  // Sets that passed the limits; announced() compares a decoded picture with them. A single image
  // starts the list afresh, a stream adds to it.
  std::vector<orvi_hevc::SpsInfo> sps;  // read at decoding
  bool strict = false;

  // Stills: the context is kept for the next image after a reset (a grid's
  // tiles), reset by libde265 in between.
  de265_decoder_context* still_ctx = nullptr;
  bool still_strict = false;

  // Streams.
  de265_decoder_context* ctx = nullptr;
  std::vector<QueuedUnit> queued;  // pushed, not yet handed to libde265
  bool config_fed = false;
  bool flushed = false;
  bool flush_fed = false;
  bool lost = false;  // the stream's context was given up (out of memory)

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
const orvi_error kLibde265NoMemory = {orvi_error_Memory_allocation_error, orvi_suberror_Unspecified,
                                      "libde265 ran out of memory"};

// Runs calls into libde265 on a context: false when an exception left
// them, and the context must then be given up (see above).
template <typename Calls>
bool within_libde265(Calls&& calls) noexcept {
  try {
    calls();
    return true;
  } catch (...) {
    return false;
  }
}

std::mutex g_init_mutex;
// A flag and not a count: repeated inits call de265_init() once, and the first deinit after them
// calls de265_free(). The mutex makes the test and the call one step when several threads come
// here together.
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

// --- the pictures of still contexts ---

// The memory of one picture's planes, behind this header: libde265 holds
// one reference while the picture is its own, every plane handed over to
// an image one more. The last reference frees the block.
struct PictureBlock {
  std::atomic<int> refs;
  uint8_t* planes;  // the first plane
  size_t size;      // bytes from `planes` to the end of the block
};

constexpr size_t kBlockAlignment = 64;
// Bytes after each plane that libde265's vector code may read past a row.
constexpr size_t kPlanePadding = 64;
constexpr size_t kHeaderSize =
    (sizeof(PictureBlock) + kBlockAlignment - 1) & ~(kBlockAlignment - 1);

void drop_reference(PictureBlock* block) noexcept {
  if (block->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    block->~PictureBlock();
    ::operator delete (static_cast<void*>(block), std::align_val_t{kBlockAlignment});
  }
}

// An image's release of a plane handed over.
void release_plane(void* block) { drop_reference(static_cast<PictureBlock*>(block)); }

// The stride and the bytes of a plane of `width` x `height` samples of
// `bytes` bytes, rows of whole multiples of `alignment` samples; false when
// the sizes do not fit.
bool plane_layout(int width, int height, int alignment, int bytes, size_t* stride, size_t* size) {
  if (width <= 0 || height <= 0 || alignment <= 0) return false;
  // Each factor below 2^32, the row below 2^31: no product overflows.
  const uint64_t samples = (static_cast<uint64_t>(width) + static_cast<uint64_t>(alignment) - 1) /
                           static_cast<uint64_t>(alignment) * static_cast<uint64_t>(alignment);
  const uint64_t row = samples * static_cast<uint64_t>(bytes);
  if (row > INT_MAX) return false;  // libde265 takes strides as int
  const uint64_t padded = row * static_cast<uint64_t>(height) + kPlanePadding + kBlockAlignment - 1;
  if (padded > SIZE_MAX / 4) return false;
  *stride = static_cast<size_t>(row);
  *size = static_cast<size_t>(padded) & ~(kBlockAlignment - 1);
  return true;
}

// libde265's get_buffer: the planes of a picture in one new block, 1 on
// success, 0 when the memory cannot be had (libde265 then fails the
// picture for lack of memory).
int get_picture_buffer(de265_decoder_context*, de265_image_spec* spec, de265_image* img,
                       void*) noexcept {
  const de265_chroma chroma = de265_get_chroma_format(img);
  const int planes = chroma == de265_chroma_mono ? 1 : 3;
  const int sub_x = chroma == de265_chroma_420 || chroma == de265_chroma_422 ? 1 : 0;
  const int sub_y = chroma == de265_chroma_420 ? 1 : 0;
  size_t strides[3] = {}, sizes[3] = {};
  uint64_t total = kHeaderSize;
  for (int c = 0; c < planes; c++) {
    const int bytes = (de265_get_bits_per_pixel(img, c) + 7) / 8;
    const int w = c == 0 ? spec->width : (spec->width + sub_x) >> sub_x;
    const int h = c == 0 ? spec->height : (spec->height + sub_y) >> sub_y;
    if (bytes < 1 || bytes > 2 ||
        !plane_layout(w, h, spec->alignment, bytes, &strides[c], &sizes[c])) {
      return 0;
    }
    total += sizes[c];
  }
  if (total > SIZE_MAX / 2) return 0;
  void* memory =
      ::operator new (static_cast<size_t>(total), std::align_val_t{kBlockAlignment}, std::nothrow);
  if (memory == nullptr) return 0;
  auto* base = static_cast<uint8_t*>(memory);
  auto* block =
      new (memory) PictureBlock{{1}, base + kHeaderSize, static_cast<size_t>(total) - kHeaderSize};
  uint8_t* plane = block->planes;
  for (int c = 0; c < planes; c++) {
    de265_set_image_plane(img, c, plane, static_cast<int>(strides[c]), block);
    plane += sizes[c];
  }
  for (int c = planes; c < 3; c++) de265_set_image_plane(img, c, nullptr, 0, nullptr);
  return 1;
}

// libde265's release_buffer: its reference goes.
void release_picture_buffer(de265_decoder_context*, de265_image* img, void*) noexcept {
  auto* block = static_cast<PictureBlock*>(de265_get_image_plane_user_data(img, 0));
  if (block != nullptr) drop_reference(block);
}

de265_image_allocation kPictureAllocation = {get_picture_buffer, release_picture_buffer};

// The block that holds `rows` rows of `row_bytes` of a picture's plane from
// `data` on, `stride` apart; null for memory that libde265 allocated
// itself, or a plane that the image cannot take as it is.
PictureBlock* block_of(const de265_image* pic, int c, const uint8_t* data, int stride, int rows,
                       size_t row_bytes, int depth) {
  auto* block = static_cast<PictureBlock*>(de265_get_image_plane_user_data(pic, c));
  if (block == nullptr || data == nullptr || stride <= 0 || rows <= 0) return nullptr;
  if (depth > 8 && ((reinterpret_cast<uintptr_t>(data) | static_cast<uintptr_t>(stride)) & 1)) {
    return nullptr;
  }
  const uint8_t* begin = block->planes;
  if (data < begin || data >= begin + block->size) return nullptr;
  // Rows and stride below 2^31, a row's bytes below the stride: no overflow.
  const uint64_t end =
      (static_cast<uint64_t>(rows) - 1) * static_cast<uint64_t>(stride) + row_bytes;
  if (row_bytes > static_cast<size_t>(stride) ||
      end > static_cast<uint64_t>(begin + block->size - data)) {
    return nullptr;
  }
  return block;
}

// How a picture reaches the image: copied, or its planes handed over where
// libde265 drops the picture before it decodes again (a still's).
enum class Delivery { Copy, HandOver };

// Delivers a libde265 picture, already cropped to its conformance window.
orvi_error deliver_picture(De265Decoder* d, const de265_image* pic, Delivery delivery,
                           const orvi_security_limits* limits, orvi_image** out_img) {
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
    PictureBlock* block = delivery == Delivery::HandOver
                              ? block_of(pic, c, src, src_stride, h,
                                         static_cast<size_t>(w) * (depth > 8 ? 2 : 1), depth)
                              : nullptr;
    if (block != nullptr) {
      // The image's own reference; libde265's goes when it drops the picture.
      block->refs.fetch_add(1, std::memory_order_relaxed);
      err = orvi_image_add_external_plane(img, kChannels[c], w, h, depth, const_cast<uint8_t*>(src),
                                          static_cast<size_t>(src_stride), release_plane, block);
      if (err.code != orvi_error_Ok) drop_reference(block);
    } else {
      err =
          orvi_plugin::add_plane_copy(img, kChannels[c], w, h, depth, src, src_stride, "libde265");
    }
    if (err.code != orvi_error_Ok) {
      orvi_image_release(img);
      return err;
    }
  }
  *out_img = img;
  return orvi_error_ok;
}

orvi_error de265_failure(const char* what, de265_error err) {
  // The message is put into the thread's buffer, so it can still be read once the context is
  // freed.
  return fail(orvi_error_Decoder_plugin_error, orvi_suberror_Unspecified,
              std::string(what) + ": " + de265_get_error_text(err));
}

// libde265 keeps up to 16 NAL units that it has done with in a list, for
// the next ones, and grows the list as it puts them back; a destructor does
// that, and ends the process when the list cannot grow. The list of a new
// context is grown to its full size first: 16 filler data units, which
// libde265 puts back unread, go in and are decoded before anything else.
// False when libde265 ran out of memory (the context is then given up).
bool fill_free_list(de265_decoder_context* ctx) {
  static const uint8_t kFiller[] = {38 << 1, 1, 0xff, 0x80};  // FD_NUT, layer 0, tid 0
  constexpr int kFreeListSize = 16;
  return within_libde265([&] {
    for (int i = 0; i < kFreeListSize; i++) {
      if (!de265_isOK(de265_push_NAL(ctx, kFiller, sizeof kFiller, 0, nullptr))) return;
    }
    int more = 1;
    for (int i = 0; i <= kFreeListSize && more; i++) {
      if (de265_decode(ctx, &more) == DE265_ERROR_WAITING_FOR_INPUT_DATA) break;
    }
  });
}

// A new libde265 context, without worker threads (see above); one for
// stills allocates its pictures in blocks that can be handed over.
orvi_error new_context(const De265Decoder* d, Delivery delivery, de265_decoder_context** out) {
  *out = nullptr;
  de265_decoder_context* ctx = nullptr;
  if (!within_libde265([&] { ctx = de265_new_decoder(); }) || ctx == nullptr) return kNoMemory;
  de265_set_parameter_bool(ctx, DE265_DECODER_PARAM_SUPPRESS_FAULTY_PICTURES, d->strict);
  if (delivery == Delivery::HandOver) {
    de265_set_image_allocation_functions(ctx, &kPictureAllocation, nullptr);
  }
  if (!fill_free_list(ctx)) return kLibde265NoMemory;  // the context is given up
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
  // freed when the decode fails, and kept after it.
  ContextGuard guard{d->still_ctx};
  d->still_ctx = nullptr;
  if (guard.ctx && d->still_strict != d->strict) de265_free_decoder(guard.release());
  if (guard.ctx == nullptr) {
    err = new_context(d, Delivery::HandOver, &guard.ctx);
    if (err.code != orvi_error_Ok) return err;
  }
  de265_decoder_context* ctx = guard.ctx;

  // The units go in and libde265 decodes until it gives a picture: `failed`
  // names what failed with `e`; `got` tells that a picture came, delivered
  // to *out_img unless `err` tells why not.
  bool got = false;
  de265_error e = DE265_OK;
  const char* failed = nullptr;
  const bool held = within_libde265([&] {
    for (const NalSpan& n : d->nals) {
      e = de265_push_NAL(ctx, d->data.data() + n.offset, static_cast<int>(n.size), 0, nullptr);
      if (!de265_isOK(e)) {
        failed = "libde265 refused a NAL unit";
        return;
      }
    }
    e = de265_flush_data(ctx);
    if (!de265_isOK(e)) {
      failed = "libde265 refused the data";
      return;
    }
    int more = 1;
    while (more) {
      more = 0;
      e = de265_decode(ctx, &more);
      if (!de265_isOK(e)) {
        failed = "libde265 cannot decode the image";
        return;
      }
      if (d->strict) {
        e = de265_get_warning(ctx);
        if (e != DE265_OK) {
          failed = "libde265 reports a faulty stream";
          return;
        }
      }
      const de265_image* pic = de265_peek_next_picture(ctx);
      if (pic != nullptr) {
        err = deliver_picture(d, pic, Delivery::HandOver, limits, out_img);
        de265_release_next_picture(ctx);
        got = true;
        // libde265 lets the picture go before it decodes anything else:
        // the planes are the image's alone from here on.
        de265_reset(ctx);
        return;
      }
    }
  });
  if (!held) {
    guard.release();  // given up, not freed
    if (*out_img != nullptr) orvi_image_release(*out_img);
    *out_img = nullptr;
    return kLibde265NoMemory;
  }
  if (failed != nullptr) return de265_failure(failed, e);
  if (!got) {
    return fail(orvi_error_Decoder_plugin_error, orvi_suberror_Decoder_returned_no_image,
                "libde265 decoded no picture from the HEVC data");
  }
  if (err.code == orvi_error_Ok) {
    d->still_ctx = guard.release();
    d->still_strict = d->strict;
  }
  return err;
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
  // Only noted here: feed_queued() passes it on once the waiting units have gone in.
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
  orvi_error err = deliver_picture(d, pic, Delivery::Copy, limits, out_img);
  de265_release_next_picture(d->ctx);
  return err;
}

orvi_error decode_from_stream(De265Decoder* d, const orvi_security_limits* limits,
                              orvi_image** out_img, uintptr_t* out_user_data);

orvi_error de265_plugin_decode_next_image2(void* decoder, orvi_image** out_img,
                                           uintptr_t* out_user_data,
                                           const orvi_security_limits* limits) {
  auto* d = static_cast<De265Decoder*>(decoder);
  if (d == nullptr || out_img == nullptr || out_user_data == nullptr) return kNullArgument;
  *out_img = nullptr;
  *out_user_data = 0;
  limits = orvi_plugin::limits_or_global(limits);

  if (d->lost) return kLibde265NoMemory;
  if (d->ctx == nullptr) {
    orvi_error err = new_context(d, Delivery::Copy, &d->ctx);
    if (err.code != orvi_error_Ok) return err;
  }
  orvi_error err = orvi_error_ok;
  if (!within_libde265([&] { err = decode_from_stream(d, limits, out_img, out_user_data); })) {
    d->ctx = nullptr;  // given up, not freed
    d->lost = true;
    if (*out_img != nullptr) orvi_image_release(*out_img);
    *out_img = nullptr;
    return kLibde265NoMemory;
  }
  return err;
}

// The next picture of the stream, when libde265 has one after the units
// pushed so far.
orvi_error decode_from_stream(De265Decoder* d, const orvi_security_limits* limits,
                              orvi_image** out_img, uintptr_t* out_user_data) {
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

// Everything of the last image or stream goes; a kept still context is
// reset for the next image (its memory stays).
orvi_error de265_plugin_reset_decoder(void* decoder) {
  auto* d = static_cast<De265Decoder*>(decoder);
  if (d == nullptr) return kNullArgument;
  d->data.clear();
  d->nals.clear();
  d->sps.clear();
  d->strict = false;
  if (d->ctx) de265_free_decoder(d->ctx);
  d->ctx = nullptr;
  d->queued.clear();
  d->config_fed = false;
  d->flushed = false;
  d->flush_fed = false;
  d->lost = false;
  if (d->still_ctx && !within_libde265([&] { de265_reset(d->still_ctx); })) {
    d->still_ctx = nullptr;  // given up, not freed
  }
  return orvi_error_ok;
}

const orvi_decoder_plugin kDecoderPlugin = {
    /* plugin_api_version */ 8,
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
    /* set_decoding_threads */ nullptr,
    /* reset_decoder */ de265_plugin_reset_decoder,
    /* select_layer */ nullptr,
};

}  // namespace

// The module's one exported symbol, read by the plug-in loader.
extern "C" {
// extern "C" keeps the name unmangled and the attribute exports it even in a build that hides
// symbols by default; the rest sits in an unnamed namespace.
__attribute__((visibility("default")))
orvi_plugin_info plugin_info = {1, orvi_plugin_type_decoder, &kDecoderPlugin, nullptr};
}

ORVI_PLUGIN_FORMATS_NOTE(orvi_plugin_type_decoder, 1, {orvi_compression_HEVC});
