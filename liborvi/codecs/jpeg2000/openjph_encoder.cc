// HTJ2K encoder module on OpenJPH: codes planar YCbCr (4:2:0, 4:2:2, 4:4:4
// as downsampled components), monochrome or RGB (with the component
// transform), each with an optional alpha component, into one HTJ2K
// codestream, reversibly (lossless) or with a quantisation step from the
// quality.
#include <openjph/ojph_arch.h>
#include <openjph/ojph_codestream.h>
#include <openjph/ojph_file.h>
#include <openjph/ojph_mem.h>
#include <openjph/ojph_params.h>
#include <openjph/ojph_version.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "j2k_common.h"
#include "liborvi/orvi.h"
#include "liborvi/orvi_plugin.h"

namespace {

using orvi_j2k::make_error;

constexpr size_t kMaxOutputSize = size_t{INT32_MAX};
constexpr char kPrefix[] = "openjph:";

struct Encoder {
  int quality = 50;
  bool lossless = false;
  int logging = 0;
  std::string chroma = "420";
  // Options of the library, set with the "openjph:" prefix.
  int num_decompositions = 5;
  int block_w = 64, block_h = 64;
  int tile_w = 0, tile_h = 0;  // 0: one tile
  std::string progression = "RPCL";
  float qstep = 0;  // 0: from the quality

  std::vector<uint8_t> output;
  bool output_taken = false;
  std::string message;
};

const orvi_error kNullArgument = {orvi_error_Usage_error, orvi_suberror_Null_pointer_argument,
                                  "NULL passed"};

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

bool parse_int(const std::string& text, int lo, int hi, int* out) {
  if (text.empty()) return false;
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (*end != '\0' || v < lo || v > hi) return false;
  *out = static_cast<int>(v);
  return true;
}

// "W,H" into two integers.
bool parse_pair(const std::string& text, int lo, int hi, int* a, int* b) {
  const size_t comma = text.find(',');
  if (comma == std::string::npos) return false;
  return parse_int(text.substr(0, comma), lo, hi, a) &&
         parse_int(text.substr(comma + 1), lo, hi, b);
}

bool power_of_two(int v) { return v > 0 && (v & (v - 1)) == 0; }

// The library options the "openjph:" prefix reaches, named as the
// library's own compressor names them. OpenJPH has no key=value parser, so
// each is mapped here and any other name is refused.
orvi_error set_library_option(Encoder* e, const std::string& key, const std::string& v) {
  const std::string full = kPrefix + key;
  if (key == "num_decomps") {
    if (!parse_int(v, 0, 32, &e->num_decompositions)) return bad_value(e, full, v);
  } else if (key == "block_size") {
    int w = 0, h = 0;
    if (!parse_pair(v, 4, 1024, &w, &h) || !power_of_two(w) || !power_of_two(h) || w * h > 4096) {
      return bad_value(e, full, v);
    }
    e->block_w = w;
    e->block_h = h;
  } else if (key == "tile_size") {
    int w = 0, h = 0;
    if (!parse_pair(v, 1, 1 << 30, &w, &h)) return bad_value(e, full, v);
    e->tile_w = w;
    e->tile_h = h;
  } else if (key == "prog_order") {
    if (v != "LRCP" && v != "RLCP" && v != "RPCL" && v != "PCRL" && v != "CPRL") {
      return bad_value(e, full, v);
    }
    e->progression = v;
  } else if (key == "qstep") {
    char* end = nullptr;
    const float q = std::strtof(v.c_str(), &end);
    if (v.empty() || *end != '\0' || !(q >= 0.00001f && q <= 0.5f)) return bad_value(e, full, v);
    e->qstep = q;
  } else {
    return make_error(orvi_error_Usage_error, orvi_suberror_Unsupported_parameter, &e->message,
                      "unknown parameter '" + full +
                          "' (known: num_decomps, block_size, tile_size, prog_order, qstep)");
  }
  return orvi_error_ok;
}

// The codestream in memory, bounded.
class BoundedOutput : public ojph::outfile_base {
 public:
  explicit BoundedOutput(std::vector<uint8_t>* out) : m_out(out) {}
  size_t write(const void* ptr, size_t size) override {
    if (size > kMaxOutputSize - m_out->size()) {
      m_too_large = true;
      return 0;
    }
    const auto* bytes = static_cast<const uint8_t*>(ptr);
    m_out->insert(m_out->end(), bytes, bytes + size);
    return size;
  }
  ojph::si64 tell() override { return static_cast<ojph::si64>(m_out->size()); }
  bool too_large() const { return m_too_large; }

 private:
  std::vector<uint8_t>* m_out;
  bool m_too_large = false;
};

orvi_error refuse(Encoder* e, orvi_suberror_code sub, const std::string& what) {
  return make_error(orvi_error_Unsupported_feature, sub, &e->message, "HTJ2K: " + what);
}

// Quantisation step (relative to the sample range) for a quality: 1/2 at 0
// down to 1/256 at 100, halving every 100/7 steps of quality.
float qstep_for_quality(int quality) {
  return static_cast<float>(std::pow(2.0, -1.0 - 7.0 * std::clamp(quality, 0, 100) / 100.0));
}

orvi_error encode_image(void* encoder, const orvi_image* image, orvi_image_input_class) {
  auto* e = static_cast<Encoder*>(encoder);
  if (image == nullptr) return kNullArgument;
  e->output.clear();
  e->output_taken = false;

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

  struct Plane {
    const uint8_t* data;
    size_t stride;
    uint32_t w, h, dx, dy;
    int depth;
  };
  std::vector<Plane> planes;
  uint32_t min_extent = UINT32_MAX;
  for (orvi_channel ch : channels) {
    const bool is_chroma = ch == orvi_channel_Cb || ch == orvi_channel_Cr;
    Plane p{};
    p.dx = is_chroma ? chroma_dx : 1;
    p.dy = is_chroma ? chroma_dy : 1;
    p.w = (static_cast<uint32_t>(width) + p.dx - 1) / p.dx;
    p.h = (static_cast<uint32_t>(height) + p.dy - 1) / p.dy;
    p.depth = orvi_image_get_bits_per_pixel_range(image, ch);
    if (orvi_image_get_width(image, ch) != static_cast<int>(p.w) ||
        orvi_image_get_height(image, ch) != static_cast<int>(p.h)) {
      return refuse(e, orvi_suberror_Invalid_image_size,
                    "a plane does not have the size its chroma format gives");
    }
    if (p.depth < 1 || p.depth > 16) {
      return refuse(e, orvi_suberror_Unsupported_bit_depth,
                    std::to_string(p.depth) + "-bit samples are not coded");
    }
    p.data = orvi_image_get_plane_readonly2(image, ch, &p.stride);
    if (p.data == nullptr) return refuse(e, orvi_suberror_Unspecified, "a plane has no samples");
    min_extent = std::min({min_extent, p.w, p.h});
    planes.push_back(p);
  }
  if (rgb && (planes[0].depth != planes[1].depth || planes[0].depth != planes[2].depth)) {
    return refuse(e, orvi_suberror_Unsupported_bit_depth,
                  "R, G and B of different depths are not coded");
  }

  int decompositions = e->num_decompositions;
  uint32_t extent = min_extent;
  if (e->tile_w > 0) {
    extent = std::min({extent, static_cast<uint32_t>(e->tile_w) / chroma_dx,
                       static_cast<uint32_t>(e->tile_h) / chroma_dy});
  }
  // The lowest band keeps at least two samples each way: OpenJPH 0.9 codes
  // an irreversible lowest band of one row wrongly.
  while (decompositions > 0 && extent <= (1u << decompositions)) --decompositions;

  BoundedOutput out(&e->output);
  try {
    ojph::codestream cs;
    ojph::param_siz siz = cs.access_siz();
    siz.set_image_extent(
        ojph::point(static_cast<ojph::ui32>(width), static_cast<ojph::ui32>(height)));
    siz.set_image_offset(ojph::point(0, 0));
    siz.set_tile_offset(ojph::point(0, 0));
    if (e->tile_w > 0) {
      siz.set_tile_size(
          ojph::size(static_cast<ojph::ui32>(e->tile_w), static_cast<ojph::ui32>(e->tile_h)));
    } else {
      siz.set_tile_size(
          ojph::size(static_cast<ojph::ui32>(width), static_cast<ojph::ui32>(height)));
    }
    siz.set_num_components(static_cast<ojph::ui32>(planes.size()));
    for (size_t c = 0; c < planes.size(); ++c) {
      siz.set_component(static_cast<ojph::ui32>(c), ojph::point(planes[c].dx, planes[c].dy),
                        static_cast<ojph::ui32>(planes[c].depth), false);
    }
    ojph::param_cod cod = cs.access_cod();
    cod.set_num_decomposition(static_cast<ojph::ui32>(decompositions));
    cod.set_block_dims(static_cast<ojph::ui32>(e->block_w), static_cast<ojph::ui32>(e->block_h));
    cod.set_progression_order(e->progression.c_str());
    cod.set_color_transform(rgb);
    cod.set_reversible(e->lossless);
    if (!e->lossless) {
      cs.access_qcd().set_irrev_quant(e->qstep > 0 ? e->qstep : qstep_for_quality(e->quality));
    }
    // The component transform needs the components line by line together;
    // otherwise each component goes whole, one after the other.
    const bool planar = !rgb;
    cs.set_planar(planar);
    cs.write_headers(&out);

    auto fill = [&](ojph::line_buf* line, ojph::ui32 comp, uint32_t row) {
      const Plane& p = planes[comp];
      const uint8_t* src = p.data + size_t{row} * p.stride;
      ojph::si32* dst = line->i32;
      if (p.depth <= 8) {
        for (uint32_t x = 0; x < p.w; ++x) dst[x] = src[x];
      } else {
        const auto* src16 = reinterpret_cast<const uint16_t*>(src);
        for (uint32_t x = 0; x < p.w; ++x) dst[x] = src16[x];
      }
    };
    ojph::ui32 next = 0;
    ojph::line_buf* line = cs.exchange(nullptr, next);
    if (planar) {
      for (size_t c = 0; c < planes.size(); ++c) {
        for (uint32_t y = 0; y < planes[c].h; ++y) {
          if (line == nullptr || next != c || line->size < planes[c].w) {
            throw std::runtime_error("unexpected line request from the codestream");
          }
          fill(line, next, y);
          line = cs.exchange(line, next);
        }
      }
    } else {
      for (uint32_t y = 0; y < static_cast<uint32_t>(height); ++y) {
        for (size_t c = 0; c < planes.size(); ++c) {
          if (line == nullptr || next != c || line->size < planes[c].w) {
            throw std::runtime_error("unexpected line request from the codestream");
          }
          fill(line, next, y);
          line = cs.exchange(line, next);
        }
      }
    }
    cs.flush();
    cs.close();
  } catch (const std::exception& ex) {
    e->output.clear();
    return make_error(orvi_error_Encoder_plugin_error, orvi_suberror_Unspecified, &e->message,
                      std::string("HTJ2K: encoding failed: ") + ex.what());
  }
  if (out.too_large()) {
    e->output.clear();
    return make_error(orvi_error_Encoder_plugin_error, orvi_suberror_Unspecified, &e->message,
                      "HTJ2K: the codestream grows too large");
  }
  if (e->output.empty()) {
    return make_error(orvi_error_Encoder_plugin_error, orvi_suberror_Unspecified, &e->message,
                      "HTJ2K: the encoder wrote no data");
  }
  return orvi_error_ok;
}

// --- record ---

const char* plugin_name() { return "OpenJPH"; }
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
    return set_library_option(static_cast<Encoder*>(encoder), name + sizeof(kPrefix) - 1,
                              std::to_string(value));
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
  if (e->output_taken || e->output.empty() || e->output.size() > static_cast<size_t>(INT32_MAX)) {
    *data = nullptr;
    *size = 0;
    return orvi_error_ok;
  }
  e->output_taken = true;
  *data = e->output.data();
  *size = static_cast<int>(e->output.size());
  if (type != nullptr) *type = orvi_encoded_data_type_HEVC_image;
  return orvi_error_ok;
}

const orvi_encoder_plugin encoder_record = {
    /* plugin_api_version */ 3,
    /* compression_format */ orvi_compression_HTJ2K,
    /* id_name */ "openjph",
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
