// JPEG 2000 encoder module on OpenJPEG: codes planar YCbCr (4:2:0, 4:2:2,
// 4:4:4 as subsampled components), monochrome or RGB (with the component
// transform), each with an optional alpha component, into one J2K
// codestream.
#include <openjpeg.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "j2k_common.h"
#include "j2k_encoder_record.h"
#include "liborvi/orvi.h"
#include "liborvi/orvi_plugin.h"
#include "plugin_support.h"

namespace {

using orvi_j2k::bad_value;
using orvi_j2k::parse_int;
using orvi_j2k::parse_pair;
using orvi_j2k::power_of_two;
using orvi_plugin::fail;
using orvi_plugin::kNullPassed;

// Largest codestream the encoder writes.
constexpr size_t kMaxOutputSize = size_t{INT32_MAX};

struct Encoder : orvi_j2k::EncoderState {
  static constexpr const char* kPrefix = "openjpeg:";
  orvi_error set_option(const std::string& key, const std::string& value);

  // Options of the library, set with the "openjpeg:" prefix.
  int num_resolutions = 0;  // 0: the library's 6, lowered for small images
  int cblock_w = 64, cblock_h = 64;
  int tile_w = 0, tile_h = 0;  // 0: one tile
  OPJ_PROG_ORDER progression = OPJ_LRCP;
  std::vector<std::string> extra_options;  // KEY=VALUE for opj_encoder_set_extra_options

  size_t output_pos = 0;
  bool output_too_large = false;
  std::string library_error;
};

// The library options the "openjpeg:" prefix reaches. OpenJPEG has no
// key=value parser of its own beyond a few extra options, so each name is
// mapped here and any other is refused.
orvi_error set_library_option(Encoder* e, const std::string& key, const std::string& v) {
  const std::string full = std::string(Encoder::kPrefix) + key;
  if (key == "numresolution") {
    if (!parse_int(v, 1, OPJ_J2K_MAXRLVLS, &e->num_resolutions)) return bad_value(full, v);
  } else if (key == "cblockw" || key == "cblockh") {
    int n = 0;
    if (!parse_int(v, 4, 1024, &n) || !power_of_two(n)) return bad_value(full, v);
    (key == "cblockw" ? e->cblock_w : e->cblock_h) = n;
  } else if (key == "tile-size") {
    // "W,H", or "N" for square tiles.
    int w = 0, h = 0;
    if (parse_int(v, 1, 1 << 30, &w)) {
      h = w;
    } else if (!parse_pair(v, 1, 1 << 30, &w, &h)) {
      return bad_value(full, v);
    }
    e->tile_w = w;
    e->tile_h = h;
  } else if (key == "progression") {
    static constexpr struct {
      const char* name;
      OPJ_PROG_ORDER order;
    } orders[] = {{"LRCP", OPJ_LRCP},
                  {"RLCP", OPJ_RLCP},
                  {"RPCL", OPJ_RPCL},
                  {"PCRL", OPJ_PCRL},
                  {"CPRL", OPJ_CPRL}};
    bool found = false;
    for (const auto& o : orders) {
      if (v == o.name) {
        e->progression = o.order;
        found = true;
      }
    }
    if (!found) return bad_value(full, v);
  } else if (key == "PLT" || key == "TLM") {
    if (v != "YES" && v != "NO") return bad_value(full, v);
    e->extra_options.push_back(key + "=" + v);
  } else if (key == "GUARD_BITS") {
    int n = 0;
    if (!parse_int(v, 0, 7, &n)) return bad_value(full, v);
    e->extra_options.push_back(key + "=" + v);
  } else {
    return orvi_j2k::unknown_parameter(
        full, "numresolution, cblockw, cblockh, tile-size, progression, PLT, TLM, GUARD_BITS");
  }
  return orvi_error_ok;
}

orvi_error Encoder::set_option(const std::string& key, const std::string& value) {
  return set_library_option(this, key, value);
}

// --- memory output stream ---

OPJ_SIZE_T stream_write(void* buffer, OPJ_SIZE_T bytes, void* user) {
  auto* e = static_cast<Encoder*>(user);
  if (e->output_pos > kMaxOutputSize || bytes > kMaxOutputSize - e->output_pos) {
    e->output_too_large = true;
    return static_cast<OPJ_SIZE_T>(-1);
  }
  const size_t end = e->output_pos + bytes;
  try {
    if (end > e->output.size()) e->output.resize(end);
  } catch (const std::bad_alloc&) {
    return static_cast<OPJ_SIZE_T>(-1);
  }
  std::memcpy(e->output.data() + e->output_pos, buffer, bytes);
  e->output_pos = end;
  return bytes;
}

OPJ_OFF_T stream_skip(OPJ_OFF_T bytes, void* user) {
  auto* e = static_cast<Encoder*>(user);
  if (bytes < 0) {
    if (static_cast<uint64_t>(-bytes) > e->output_pos) return -1;
  } else if (static_cast<uint64_t>(bytes) > kMaxOutputSize - e->output_pos) {
    return -1;
  }
  e->output_pos = static_cast<size_t>(static_cast<OPJ_OFF_T>(e->output_pos) + bytes);
  return bytes;
}

OPJ_BOOL stream_seek(OPJ_OFF_T to, void* user) {
  auto* e = static_cast<Encoder*>(user);
  if (to < 0 || static_cast<uint64_t>(to) > kMaxOutputSize) return OPJ_FALSE;
  e->output_pos = static_cast<size_t>(to);
  return OPJ_TRUE;
}

void on_error(const char* text, void* user) {
  auto* e = static_cast<Encoder*>(user);
  if (e->library_error.empty() && text != nullptr) {
    e->library_error = text;
    while (!e->library_error.empty() && e->library_error.back() == '\n') {
      e->library_error.pop_back();
    }
  }
}

void on_quiet(const char*, void*) {}

struct CodecDeleter {
  void operator()(opj_codec_t* c) const { opj_destroy_codec(c); }
};
struct StreamDeleter {
  void operator()(opj_stream_t* s) const { opj_stream_destroy(s); }
};
struct ImageDeleter {
  void operator()(opj_image_t* i) const { opj_image_destroy(i); }
};

orvi_error encoder_failure(Encoder* e, const std::string& what) {
  std::string text = "JPEG 2000: " + what;
  if (!e->library_error.empty()) text += ": " + e->library_error;
  return fail(orvi_error_Encoder_plugin_error, orvi_suberror_Unspecified, std::move(text));
}

orvi_error refuse(orvi_suberror_code sub, const std::string& what) {
  return fail(orvi_error_Unsupported_feature, sub, "JPEG 2000: " + what);
}

// Target PSNR (dB, against each component's peak) for a quality: 20 dB at
// 0 up to 55 dB at 100, where every coding pass is kept.
float psnr_for_quality(int quality) {
  if (quality >= 100) return 0.0f;  // no distortion target: everything is coded
  return 20.0f + 0.35f * static_cast<float>(std::clamp(quality, 0, 100));
}

orvi_error encode_image(void* encoder, const orvi_image* image, orvi_image_input_class) {
  auto* e = static_cast<Encoder*>(encoder);
  if (image == nullptr) return kNullPassed;
  e->library_error.clear();
  e->output.clear();
  e->output_pos = 0;
  e->output_taken = false;
  e->output_too_large = false;

  const orvi_colorspace colorspace = orvi_image_get_colorspace(image);
  const orvi_chroma chroma = orvi_image_get_chroma_format(image);
  std::vector<orvi_channel> channels;
  uint32_t chroma_dx = 1, chroma_dy = 1;
  bool rgb = false;
  if (colorspace == orvi_colorspace_monochrome ||
      (colorspace == orvi_colorspace_YCbCr && chroma == orvi_chroma_monochrome)) {
    channels = {orvi_channel_Y};
  } else if (colorspace == orvi_colorspace_YCbCr) {
    channels = {orvi_channel_Y, orvi_channel_Cb, orvi_channel_Cr};
    if (chroma == orvi_chroma_420) {
      chroma_dx = chroma_dy = 2;
    } else if (chroma == orvi_chroma_422) {
      chroma_dx = 2;
    } else if (chroma != orvi_chroma_444) {
      return refuse(orvi_suberror_Unsupported_color_conversion, "unsupported chroma format");
    }
  } else if (colorspace == orvi_colorspace_RGB && chroma == orvi_chroma_444) {
    channels = {orvi_channel_R, orvi_channel_G, orvi_channel_B};
    rgb = true;
  } else {
    return refuse(orvi_suberror_Unsupported_color_conversion,
                  "only planar YCbCr, monochrome and planar RGB are coded");
  }
  if (orvi_image_has_channel(image, orvi_channel_Alpha)) channels.push_back(orvi_channel_Alpha);

  const int width = orvi_image_get_primary_width(image);
  const int height = orvi_image_get_primary_height(image);
  if (width <= 0 || height <= 0) return refuse(orvi_suberror_Invalid_image_size, "empty image");

  std::vector<opj_image_cmptparm_t> parms(channels.size());
  uint32_t min_extent = UINT32_MAX;
  for (size_t i = 0; i < channels.size(); ++i) {
    const bool is_chroma = channels[i] == orvi_channel_Cb || channels[i] == orvi_channel_Cr;
    const uint32_t dx = is_chroma ? chroma_dx : 1;
    const uint32_t dy = is_chroma ? chroma_dy : 1;
    const uint32_t w = (static_cast<uint32_t>(width) + dx - 1) / dx;
    const uint32_t h = (static_cast<uint32_t>(height) + dy - 1) / dy;
    const int depth = orvi_image_get_bits_per_pixel_range(image, channels[i]);
    if (orvi_image_get_width(image, channels[i]) != static_cast<int>(w) ||
        orvi_image_get_height(image, channels[i]) != static_cast<int>(h)) {
      return refuse(orvi_suberror_Invalid_image_size,
                    "a plane does not have the size its chroma format gives");
    }
    if (depth < 1 || depth > 16) {
      return refuse(orvi_suberror_Unsupported_bit_depth,
                    std::to_string(depth) + "-bit samples are not coded");
    }
    std::memset(&parms[i], 0, sizeof(parms[i]));
    parms[i].dx = dx;
    parms[i].dy = dy;
    parms[i].w = w;
    parms[i].h = h;
    parms[i].prec = static_cast<OPJ_UINT32>(depth);
    parms[i].sgnd = 0;
    min_extent = std::min({min_extent, w, h});
  }

  const OPJ_COLOR_SPACE opj_space =
      rgb ? OPJ_CLRSPC_SRGB : (channels.size() == 1 ? OPJ_CLRSPC_GRAY : OPJ_CLRSPC_SYCC);
  std::unique_ptr<opj_image_t, ImageDeleter> img(
      opj_image_create(static_cast<OPJ_UINT32>(parms.size()), parms.data(), opj_space));
  if (!img) {
    return fail(orvi_error_Memory_allocation_error, orvi_suberror_Unspecified,
                "JPEG 2000: cannot allocate the image");
  }
  img->x0 = 0;
  img->y0 = 0;
  img->x1 = static_cast<OPJ_UINT32>(width);
  img->y1 = static_cast<OPJ_UINT32>(height);
  for (size_t i = 0; i < channels.size(); ++i) {
    size_t stride = 0;
    const uint8_t* plane = orvi_image_get_plane_readonly2(image, channels[i], &stride);
    if (plane == nullptr) return refuse(orvi_suberror_Unspecified, "a plane has no samples");
    const opj_image_comp_t& comp = img->comps[i];
    for (uint32_t y = 0; y < comp.h; ++y) {
      const uint8_t* row = plane + size_t{y} * stride;
      OPJ_INT32* dst = comp.data + size_t{y} * comp.w;
      if (comp.prec <= 8) {
        for (uint32_t x = 0; x < comp.w; ++x) dst[x] = row[x];
      } else {
        const auto* row16 = reinterpret_cast<const uint16_t*>(row);
        for (uint32_t x = 0; x < comp.w; ++x) dst[x] = row16[x];
      }
    }
  }

  opj_cparameters_t params;
  opj_set_default_encoder_parameters(&params);
  params.tcp_numlayers = 1;
  params.prog_order = e->progression;
  params.cblockw_init = e->cblock_w;
  params.cblockh_init = e->cblock_h;
  if (e->lossless) {
    params.irreversible = 0;
    params.cp_disto_alloc = 1;
    params.tcp_rates[0] = 0;  // every pass
  } else {
    params.irreversible = 1;
    params.cp_fixed_quality = 1;
    params.tcp_distoratio[0] = psnr_for_quality(e->quality);
  }
  params.tcp_mct = rgb ? 1 : 0;
  if (e->tile_w > 0) {
    params.tile_size_on = OPJ_TRUE;
    params.cp_tdx = e->tile_w;
    params.cp_tdy = e->tile_h;
    min_extent = std::min({min_extent, static_cast<uint32_t>(e->tile_w) / chroma_dx,
                           static_cast<uint32_t>(e->tile_h) / chroma_dy});
  }
  // Every resolution level must keep at least one sample of the smallest
  // component.
  int resolutions = e->num_resolutions > 0 ? e->num_resolutions : 6;
  while (resolutions > 1 && (min_extent >> (resolutions - 1)) == 0) --resolutions;
  params.numresolution = resolutions;

  std::unique_ptr<opj_codec_t, CodecDeleter> codec(opj_create_compress(OPJ_CODEC_J2K));
  if (!codec) return encoder_failure(e, "cannot create the encoder");
  opj_set_error_handler(codec.get(), on_error, e);
  opj_set_warning_handler(codec.get(), on_quiet, e);
  opj_set_info_handler(codec.get(), on_quiet, e);
  if (!opj_setup_encoder(codec.get(), &params, img.get())) {
    return encoder_failure(e, "the coding parameters are refused");
  }
  if (!e->extra_options.empty()) {
    std::vector<const char*> options;
    for (const auto& o : e->extra_options) options.push_back(o.c_str());
    options.push_back(nullptr);
    if (!opj_encoder_set_extra_options(codec.get(), options.data())) {
      return encoder_failure(e, "an extra option is refused");
    }
  }
  if (opj_has_thread_support())
    opj_codec_set_threads(codec.get(), orvi_plugin::bounded_threads(orvi_j2k::kMaxThreads));

  std::unique_ptr<opj_stream_t, StreamDeleter> stream(opj_stream_create(64 * 1024, OPJ_FALSE));
  if (!stream) return encoder_failure(e, "cannot create the output stream");
  opj_stream_set_user_data(stream.get(), e, nullptr);
  opj_stream_set_write_function(stream.get(), stream_write);
  opj_stream_set_skip_function(stream.get(), stream_skip);
  opj_stream_set_seek_function(stream.get(), stream_seek);

  const bool ok = opj_start_compress(codec.get(), img.get(), stream.get()) &&
                  opj_encode(codec.get(), stream.get()) &&
                  opj_end_compress(codec.get(), stream.get());
  stream.reset();  // flushes what is buffered
  if (!ok || e->output_too_large) {
    e->output.clear();
    if (e->output_too_large) return encoder_failure(e, "the codestream grows too large");
    return encoder_failure(e, "encoding failed");
  }
  if (e->output.empty()) return encoder_failure(e, "the encoder wrote no data");
  return orvi_error_ok;
}

// --- record ---

const char* plugin_name() {
  static const std::string name = std::string("OpenJPEG ") + opj_version();
  return name.c_str();
}
using Record = orvi_j2k::EncoderRecord<Encoder>;

constinit const orvi_encoder_plugin encoder_record =
    Record::record(orvi_compression_JPEG2000, "openjpeg", plugin_name, encode_image);

}  // namespace

extern "C" __attribute__((visibility("default")))
const orvi_plugin_info plugin_info = {1, orvi_plugin_type_encoder, &encoder_record, nullptr};
