/*
 * AV1 decoder plug-in on dav1d.
 *
 * The core pushes the configuration OBUs and then the item's OBUs; together
 * they are one temporal unit, handed to dav1d in one buffer. Before dav1d
 * sees them, the OBUs are split and every sequence header is read, so that a
 * picture beyond the security limits is refused early; dav1d's own frame
 * size limit holds the same bound for each frame header.
 */
#include <dav1d/dav1d.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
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

struct Dav1dDecoder {
  std::vector<uint8_t> data;
  bool strict = false;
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
  d->log.assign(line, n);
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

// Sends the whole buffer and takes the first picture dav1d puts out.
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
  // picture is left; a few tries bound the loop.
  for (int tries = 0; !got && tries < 4; tries++) {
    res = dav1d_get_picture(ctx, picture);
    if (res == 0) {
      got = true;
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

orvi_error dav1d_plugin_decode_next_image(void* decoder, orvi_image** out_img,
                                          const orvi_security_limits* limits) {
  auto* d = static_cast<Dav1dDecoder*>(decoder);
  if (d == nullptr || out_img == nullptr) return kNullArgument;
  *out_img = nullptr;
  limits = orvi_plugin::limits_or_global(limits);

  orvi_error err = orvi_av1::check_obus(d->data.data(), d->data.size(), limits, false);
  if (err.code != orvi_error_Ok) return err;

  Dav1dSettings settings;
  dav1d_default_settings(&settings);
  settings.n_threads = orvi_plugin::bounded_threads(orvi_av1::kMaxDecoderThreads);
  settings.max_frame_delay = 1;
  settings.all_layers = 0;
  settings.apply_grain = 1;
  settings.strict_std_compliance = d->strict ? 1 : 0;
  settings.frame_size_limit = limits->max_image_size_pixels > UINT_MAX
                                  ? UINT_MAX
                                  : static_cast<unsigned>(limits->max_image_size_pixels);
  settings.logger.cookie = d;
  settings.logger.callback = dav1d_log;
  {
    std::lock_guard<std::mutex> lock(d->log_mutex);
    d->log.clear();
  }

  Dav1dContext* ctx = nullptr;
  int res = dav1d_open(&ctx, &settings);
  if (res < 0) return dav1d_failure(d, res, "cannot start");

  Dav1dPicture picture = {};
  err = decode_picture(d, ctx, &picture);
  if (err.code == orvi_error_Ok) {
    if (orvi_plugin::exceeds_pixel_limit(static_cast<uint64_t>(picture.p.w),
                                         static_cast<uint64_t>(picture.p.h), limits)) {
      err = fail(orvi_error_Memory_allocation_error, orvi_suberror_Security_limit_exceeded,
                 "AV1 picture of " + std::to_string(picture.p.w) + "x" +
                     std::to_string(picture.p.h) + " pixels exceeds the security limit");
    } else {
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
      err = orvi_av1::copy_picture(src, out_img);
    }
    dav1d_picture_unref(&picture);
  }
  dav1d_close(&ctx);
  return err;
}

const orvi_decoder_plugin kDav1dDecoder = {
    /* plugin_api_version */ 4,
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
};

}  // namespace

extern "C" {
__attribute__((visibility("default")))
orvi_plugin_info plugin_info = {1, orvi_plugin_type_decoder, &kDav1dDecoder, nullptr};
}
