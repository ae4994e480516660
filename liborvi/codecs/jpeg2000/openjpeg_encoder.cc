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
#include "liborvi/orvi.h"
#include "liborvi/orvi_plugin.h"

namespace {

using orvi_j2k::make_error;

// Largest codestream the encoder writes.
constexpr size_t kMaxOutputSize = size_t{INT32_MAX};
constexpr char kPrefix[] = "openjpeg:";

struct Encoder {
  int quality = 50;
  bool lossless = false;
  int logging = 0;
  std::string chroma = "420";
  // Options of the library, set with the "openjpeg:" prefix.
  int num_resolutions = 0;  // 0: the library's 6, lowered for small images
  int cblock_w = 64, cblock_h = 64;
  int tile_w = 0, tile_h = 0;  // 0: one tile
  OPJ_PROG_ORDER progression = OPJ_LRCP;
  std::vector<std::string> extra_options;  // KEY=VALUE for opj_encoder_set_extra_options

  std::vector<uint8_t> output;
  size_t output_pos = 0;
  bool output_taken = false;
  bool output_too_large = false;
  std::string message;
  std::string library_error;
};

const orvi_error kNullArgument = {orvi_error_Usage_error, orvi_suberror_Null_pointer_argument,
                                  "NULL passed"};

// --- parameters ---

constinit const char* const chroma_values[] = {"420", "422", "444", nullptr};

constinit const orvi_encoder_parameter param_chroma = {
    .version = 2,
    .name = "chroma",
    .type = orvi_encoder_parameter_type_string,
    .string = {.default_value = "420", .valid_values = chroma_values},
    .has_default = 1};

constinit const orvi_encoder_parameter* const parameter_list[] = {&param_chroma, nullptr};

orvi_error bad_value(Encoder* e, const std::string& name, const std::string& value) {
  return make_error(orvi_error_Usage_error, orvi_suberror_Invalid_parameter_value, &e->message,
                    "invalid value '" + value + "' for parameter '" + name + "'");
}

bool parse_int(const char* text, int lo, int hi, int* out) {
  if (text == nullptr || *text == '\0') return false;
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (*end != '\0' || v < lo || v > hi) return false;
  *out = static_cast<int>(v);
  return true;
}

bool power_of_two(int v) { return v > 0 && (v & (v - 1)) == 0; }

// The library options the "openjpeg:" prefix reaches. OpenJPEG has no
// key=value parser of its own beyond a few extra options, so each name is
// mapped here and any other is refused.
orvi_error set_library_option(Encoder* e, const std::string& key, const char* value) {
  const std::string full = kPrefix + key;
  const std::string v = value != nullptr ? value : "";
  if (key == "numresolution") {
    if (!parse_int(value, 1, OPJ_J2K_MAXRLVLS, &e->num_resolutions)) return bad_value(e, full, v);
  } else if (key == "cblockw" || key == "cblockh") {
    int n = 0;
    if (!parse_int(value, 4, 1024, &n) || !power_of_two(n)) return bad_value(e, full, v);
    (key == "cblockw" ? e->cblock_w : e->cblock_h) = n;
  } else if (key == "tile-size") {
    // "W,H" or "N" for square tiles.
    const size_t comma = v.find(',');
    int w = 0, h = 0;
    if (comma == std::string::npos) {
      if (!parse_int(value, 1, 1 << 30, &w)) return bad_value(e, full, v);
      h = w;
    } else if (!parse_int(v.substr(0, comma).c_str(), 1, 1 << 30, &w) ||
               !parse_int(v.substr(comma + 1).c_str(), 1, 1 << 30, &h)) {
      return bad_value(e, full, v);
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
    if (!found) return bad_value(e, full, v);
  } else if (key == "PLT" || key == "TLM") {
    if (v != "YES" && v != "NO") return bad_value(e, full, v);
    e->extra_options.push_back(key + "=" + v);
  } else if (key == "GUARD_BITS") {
    int n = 0;
    if (!parse_int(value, 0, 7, &n)) return bad_value(e, full, v);
    e->extra_options.push_back(key + "=" + v);
  } else {
    return make_error(orvi_error_Usage_error, orvi_suberror_Unsupported_parameter, &e->message,
                      "unknown parameter '" + full +
                          "' (known: numresolution, cblockw, cblockh, tile-size, progression, "
                          "PLT, TLM, GUARD_BITS)");
  }
  return orvi_error_ok;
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
  return make_error(orvi_error_Encoder_plugin_error, orvi_suberror_Unspecified, &e->message,
                    std::move(text));
}

orvi_error refuse(Encoder* e, orvi_suberror_code sub, const std::string& what) {
  return make_error(orvi_error_Unsupported_feature, sub, &e->message, "JPEG 2000: " + what);
}

// Target PSNR (dB, against each component's peak) for a quality: 20 dB at
// 0 up to 55 dB at 100, where every coding pass is kept.
float psnr_for_quality(int quality) {
  if (quality >= 100) return 0.0f;  // no distortion target: everything is coded
  return 20.0f + 0.35f * static_cast<float>(std::clamp(quality, 0, 100));
}

orvi_error encode_image(void* encoder, const orvi_image* image, orvi_image_input_class) {
  auto* e = static_cast<Encoder*>(encoder);
  if (image == nullptr) return kNullArgument;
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
      return refuse(e, orvi_suberror_Unsupported_color_conversion, "unsupported chroma format");
    }
  } else if (colorspace == orvi_colorspace_RGB && chroma == orvi_chroma_444) {
    channels = {orvi_channel_R, orvi_channel_G, orvi_channel_B};
    rgb = true;
  } else {
    return refuse(e, orvi_suberror_Unsupported_color_conversion,
                  "only planar YCbCr, monochrome and planar RGB are coded");
  }
  if (orvi_image_has_channel(image, orvi_channel_Alpha)) channels.push_back(orvi_channel_Alpha);

  const int width = orvi_image_get_primary_width(image);
  const int height = orvi_image_get_primary_height(image);
  if (width <= 0 || height <= 0) return refuse(e, orvi_suberror_Invalid_image_size, "empty image");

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
      return refuse(e, orvi_suberror_Invalid_image_size,
                    "a plane does not have the size its chroma format gives");
    }
    if (depth < 1 || depth > 16) {
      return refuse(e, orvi_suberror_Unsupported_bit_depth,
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
    return make_error(orvi_error_Memory_allocation_error, orvi_suberror_Unspecified, &e->message,
                      "JPEG 2000: cannot allocate the image");
  }
  img->x0 = 0;
  img->y0 = 0;
  img->x1 = static_cast<OPJ_UINT32>(width);
  img->y1 = static_cast<OPJ_UINT32>(height);
  for (size_t i = 0; i < channels.size(); ++i) {
    size_t stride = 0;
    const uint8_t* plane = orvi_image_get_plane_readonly2(image, channels[i], &stride);
    if (plane == nullptr) return refuse(e, orvi_suberror_Unspecified, "a plane has no samples");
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
  if (opj_has_thread_support()) opj_codec_set_threads(codec.get(), orvi_j2k::bounded_threads());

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
void init_plugin() {}
void cleanup_plugin() {}

orvi_error new_encoder(void** out) {
  if (out == nullptr) return kNullArgument;
  *out = new (std::nothrow) Encoder();
  if (*out == nullptr) {
    return {orvi_error_Memory_allocation_error, orvi_suberror_Unspecified,
            "Memory allocation failed"};
  }
  return orvi_error_ok;
}

void free_encoder(void* encoder) { delete static_cast<Encoder*>(encoder); }

orvi_error set_quality(void* encoder, int quality) {
  if (quality < 0 || quality > 100) return orvi_error_invalid_parameter_value;
  static_cast<Encoder*>(encoder)->quality = quality;
  return orvi_error_ok;
}

orvi_error get_quality(void* encoder, int* quality) {
  if (quality == nullptr) return kNullArgument;
  *quality = static_cast<Encoder*>(encoder)->quality;
  return orvi_error_ok;
}

orvi_error set_lossless(void* encoder, int lossless) {
  static_cast<Encoder*>(encoder)->lossless = lossless != 0;
  return orvi_error_ok;
}

orvi_error get_lossless(void* encoder, int* lossless) {
  if (lossless == nullptr) return kNullArgument;
  *lossless = static_cast<Encoder*>(encoder)->lossless ? 1 : 0;
  return orvi_error_ok;
}

orvi_error set_logging_level(void* encoder, int level) {
  static_cast<Encoder*>(encoder)->logging = level;
  return orvi_error_ok;
}

orvi_error get_logging_level(void* encoder, int* level) {
  if (level == nullptr) return kNullArgument;
  *level = static_cast<Encoder*>(encoder)->logging;
  return orvi_error_ok;
}

const orvi_encoder_parameter** list_parameters(void*) {
  return const_cast<const orvi_encoder_parameter**>(parameter_list);
}

bool has_prefix(const char* name) {
  return name != nullptr && std::strncmp(name, kPrefix, sizeof(kPrefix) - 1) == 0;
}

orvi_error set_integer(void* encoder, const char* name, int value) {
  if (name == nullptr) return kNullArgument;
  if (has_prefix(name)) {
    const std::string text = std::to_string(value);
    return set_library_option(static_cast<Encoder*>(encoder), name + sizeof(kPrefix) - 1,
                              text.c_str());
  }
  return orvi_error_unsupported_parameter;
}

orvi_error get_integer(void*, const char*, int*) { return orvi_error_unsupported_parameter; }

orvi_error set_boolean(void*, const char*, int) { return orvi_error_unsupported_parameter; }

orvi_error get_boolean(void*, const char*, int*) { return orvi_error_unsupported_parameter; }

orvi_error set_string(void* encoder, const char* name, const char* value) {
  auto* e = static_cast<Encoder*>(encoder);
  if (name == nullptr || value == nullptr) return kNullArgument;
  if (std::strcmp(name, "chroma") == 0) {
    for (const char* const* v = chroma_values; *v != nullptr; ++v) {
      if (std::strcmp(value, *v) == 0) {
        e->chroma = value;
        return orvi_error_ok;
      }
    }
    return bad_value(e, name, value);
  }
  if (has_prefix(name)) return set_library_option(e, name + sizeof(kPrefix) - 1, value);
  return orvi_error_unsupported_parameter;
}

orvi_error get_string(void* encoder, const char* name, char* value, int value_size) {
  auto* e = static_cast<Encoder*>(encoder);
  if (name == nullptr || value == nullptr) return kNullArgument;
  if (std::strcmp(name, "chroma") != 0) return orvi_error_unsupported_parameter;
  if (value_size < static_cast<int>(e->chroma.size()) + 1)
    return orvi_error_invalid_parameter_value;
  std::memcpy(value, e->chroma.c_str(), e->chroma.size() + 1);
  return orvi_error_ok;
}

orvi_chroma chroma_of(const std::string& name) {
  if (name == "444") return orvi_chroma_444;
  if (name == "422") return orvi_chroma_422;
  return orvi_chroma_420;
}

void query_input_colorspace(orvi_colorspace* colorspace, orvi_chroma* chroma) {
  if (colorspace == nullptr || chroma == nullptr) return;
  if (*colorspace == orvi_colorspace_monochrome) {
    *chroma = orvi_chroma_monochrome;
  } else {
    *colorspace = orvi_colorspace_YCbCr;
    *chroma = orvi_chroma_420;
  }
}

// Monochrome stays monochrome. RGB is coded as RGB (through the reversible
// or irreversible component transform) when lossless or at chroma "444";
// anything else as YCbCr at the chroma format of "chroma".
void query_input_colorspace2(void* encoder, orvi_colorspace* colorspace, orvi_chroma* chroma) {
  if (colorspace == nullptr || chroma == nullptr) return;
  const auto* e = static_cast<Encoder*>(encoder);
  if (*colorspace == orvi_colorspace_monochrome) {
    *chroma = orvi_chroma_monochrome;
  } else if (*colorspace == orvi_colorspace_RGB && (e->lossless || e->chroma == "444")) {
    *chroma = orvi_chroma_444;
  } else {
    *colorspace = orvi_colorspace_YCbCr;
    *chroma = chroma_of(e->chroma);
  }
}

void query_encoded_size(void*, uint32_t width, uint32_t height, uint32_t* out_width,
                        uint32_t* out_height) {
  if (out_width != nullptr) *out_width = width;
  if (out_height != nullptr) *out_height = height;
}

orvi_error get_compressed_data(void* encoder, uint8_t** data, int* size,
                               orvi_encoded_data_type* type) {
  auto* e = static_cast<Encoder*>(encoder);
  if (data == nullptr || size == nullptr) return kNullArgument;
  if (e->output_taken || e->output.empty()) {
    *data = nullptr;
    *size = 0;
    return orvi_error_ok;
  }
  if (e->output.size() > static_cast<size_t>(INT32_MAX)) {
    return encoder_failure(e, "the codestream is too large");
  }
  e->output_taken = true;
  *data = e->output.data();
  *size = static_cast<int>(e->output.size());
  if (type != nullptr) *type = orvi_encoded_data_type_HEVC_image;
  return orvi_error_ok;
}

const orvi_encoder_plugin encoder_record = {
    /* plugin_api_version */ 3,
    /* compression_format */ orvi_compression_JPEG2000,
    /* id_name */ "openjpeg",
    /* priority */ 100,
    /* supports_lossy_compression */ 1,
    /* supports_lossless_compression */ 1,
    plugin_name,
    init_plugin,
    cleanup_plugin,
    new_encoder,
    free_encoder,
    set_quality,
    get_quality,
    set_lossless,
    get_lossless,
    set_logging_level,
    get_logging_level,
    list_parameters,
    set_integer,
    get_integer,
    set_boolean,
    get_boolean,
    set_string,
    get_string,
    query_input_colorspace,
    encode_image,
    get_compressed_data,
    query_input_colorspace2,
    query_encoded_size,
};

}  // namespace

extern "C" __attribute__((visibility("default")))
const orvi_plugin_info plugin_info = {1, orvi_plugin_type_encoder, &encoder_record, nullptr};
