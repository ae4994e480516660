/*
 * HEVC encoder plug-in on x265.
 *
 * One still picture: intra only, no B frames, parameter sets once. The coded
 * NAL units are handed out one per get_compressed_data call without start
 * code or length, VPS/SPS/PPS typed as header and the rest as image.
 */
#include <x265.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "liborvi/orvi_plugin.h"
#include "nal_units.h"
#include "plugin_support.h"

namespace {

using orvi_plugin::chroma_of;
using orvi_plugin::fail;
using orvi_plugin::in_list;
using orvi_plugin::kChromaValues;

// These defaults feed both the parameter table and the initial fields of X265Encoder, so what the
// table announces and what a new encoder uses stay the same.
constexpr int kDefaultQuality = 50;
constexpr int kDefaultTuIntraDepth = 2;
// Bounds the "threads" parameter in the table and in x265_plugin_set_integer, and also the
// automatic count that x265_plugin_encode_image takes when the parameter is 0.
constexpr int kMaxThreads = 64;
constexpr const char* kDefaultPreset = "slow";
constexpr const char* kDefaultTune = "ssim";
// A parameter name with this prefix goes to x265's own option parser with the prefix cut off:
// "x265:aq-mode" reaches x265 as "aq-mode".
constexpr const char* kPassThroughPrefix = "x265:";

// HEVC numbers VPS, SPS and PPS as 32, 33 and 34, so the range test in collect_nals covers SPS
// without a constant of its own.
constexpr int kNalVps = 32;
constexpr int kNalPps = 34;

// --- parameter table (constant-initialised) ---

constinit const orvi_encoder_parameter kParams[] = {
    orvi_plugin::integer_parameter("quality", kDefaultQuality, 0, 100),
    orvi_plugin::boolean_parameter("lossless", false),
    orvi_plugin::string_parameter("preset", kDefaultPreset, x265_preset_names),
    orvi_plugin::string_parameter("tune", kDefaultTune, x265_tune_names),
    orvi_plugin::integer_parameter("tu-intra-depth", kDefaultTuIntraDepth, 1, 4),
    // 0..100 picks a preset from ultrafast to placebo; no default of its own.
    orvi_plugin::integer_parameter("complexity", 0, 0, 100, false),
    orvi_plugin::chroma_parameter(),
    // 0: the processors the encoding thread may run on.
    orvi_plugin::integer_parameter("threads", 0, 0, kMaxThreads),
};

// Readers walk this list up to the null pointer, so the null has to stay last. An entry added to
// kParams is not listed until its address is added here too.
constinit const orvi_encoder_parameter* kParamPtrs[] = {&kParams[0], &kParams[1], &kParams[2],
                                                        &kParams[3], &kParams[4], &kParams[5],
                                                        &kParams[6], &kParams[7], nullptr};

// --- encoder state ---

struct X265Encoder {
  int quality = kDefaultQuality;
  bool lossless = false;
  int logging = 0;
  std::string preset = kDefaultPreset;
  std::string tune = kDefaultTune;
  int tu_intra_depth = kDefaultTuIntraDepth;
  // Kept apart from preset so that x265_plugin_get_integer can tell "not set" from a real 0. The
  // encoding itself reads preset, not this field.
  int complexity = -1;  // -1: not set
  std::string chroma = "420";
  int threads = 0;  // 0: the processors of the CPU affinity
  // Names are stored without the "x265:" prefix and occur once each. The order is that of first
  // setting, which is also the order in which the options are applied to the encoder's parameters.
  std::vector<std::pair<std::string, std::string>> pass_through;

  // nals and nal_types run in parallel: entry i of one belongs to entry i of the other, so they
  // must be filled and cleared together. next_nal is the index of the unit to hand out next, and
  // it equals nals.size() once the output is used up.
  std::vector<std::vector<uint8_t>> nals;
  std::vector<orvi_encoded_data_type> nal_types;
  size_t next_nal = 0;
};

// The fixed errors use string literals, so returning them needs no memory for a message. That
// matters most for kNoMemory.
const orvi_error kNullArgument = {orvi_error_Usage_error, orvi_suberror_Null_pointer_argument,
                                  "NULL passed to the x265 encoder plug-in"};
const orvi_error kNoMemory = {orvi_error_Memory_allocation_error, orvi_suberror_Unspecified,
                              "Out of memory in the x265 encoder plug-in"};

const char* x265_plugin_name() {
  // The static string is built on the first call and lives until the program or module ends, so
  // the returned pointer stays valid for the caller.
  static const std::string name = std::string("x265 HEVC encoder, version ") + x265_version_str;
  return name.c_str();
}

orvi_error x265_plugin_new_encoder(void** encoder) {
  return orvi_plugin::create<X265Encoder>(encoder, kNullArgument, kNoMemory);
}

// Builds the error for a number outside its limits. The setters call it before they store
// anything, so a refused value leaves the earlier setting in place.
orvi_error out_of_range(const char* name, int value) {
  return fail(orvi_error_Usage_error, orvi_suberror_Invalid_parameter_value,
              std::string("Value ") + std::to_string(value) + " is out of range for x265 " +
                  "parameter '" + name + "'");
}

orvi_error x265_plugin_set_quality(void* encoder, int quality) {
  auto* e = static_cast<X265Encoder*>(encoder);
  if (e == nullptr) return kNullArgument;
  if (quality < 0 || quality > 100) return out_of_range("quality", quality);
  e->quality = quality;
  return orvi_error_ok;
}

orvi_error x265_plugin_get_quality(void* encoder, int* quality) {
  if (encoder == nullptr || quality == nullptr) return kNullArgument;
  *quality = static_cast<X265Encoder*>(encoder)->quality;
  return orvi_error_ok;
}

orvi_error x265_plugin_set_lossless(void* encoder, int lossless) {
  if (encoder == nullptr) return kNullArgument;
  static_cast<X265Encoder*>(encoder)->lossless = lossless != 0;
  return orvi_error_ok;
}

orvi_error x265_plugin_get_lossless(void* encoder, int* lossless) {
  if (encoder == nullptr || lossless == nullptr) return kNullArgument;
  *lossless = static_cast<X265Encoder*>(encoder)->lossless ? 1 : 0;
  return orvi_error_ok;
}

orvi_error x265_plugin_set_logging_level(void* encoder, int logging) {
  if (encoder == nullptr) return kNullArgument;
  // Negative levels become 0, which x265_log_level turns into no logging. There is no upper limit
  // here, because that function maps everything above 3 to debug output.
  static_cast<X265Encoder*>(encoder)->logging = std::max(0, logging);
  return orvi_error_ok;
}

orvi_error x265_plugin_get_logging_level(void* encoder, int* logging) {
  if (encoder == nullptr || logging == nullptr) return kNullArgument;
  *logging = static_cast<X265Encoder*>(encoder)->logging;
  return orvi_error_ok;
}

// The encoder argument is ignored: the table is static and the same for every instance, and the
// caller must not free it.
const orvi_encoder_parameter** x265_plugin_list_parameters(void*) { return kParamPtrs; }

bool is_pass_through(const char* name) {
  return orvi_plugin::after_prefix(name, kPassThroughPrefix) != nullptr;
}

// Checks a pass-through option against x265's own parser and keeps it for the
// encoder's parameters; a later value for the same name replaces the earlier.
orvi_error set_pass_through(X265Encoder* e, const char* full_name, const std::string& value) {
  // Skips the prefix by its length without testing for it, so callers must have checked the name
  // with is_pass_through first.
  const std::string name = full_name + std::strlen(kPassThroughPrefix);
  // A bit depth of 0 asks x265 for its default build. The image's depth is not known yet;
  // x265_plugin_encode_image later picks the interface that matches it and parses the option again
  // there.
  const x265_api* api = x265_api_get(0);
  if (api == nullptr) {
    return fail(orvi_error_Encoder_plugin_error, orvi_suberror_Unspecified,
                "x265 offers no encoder interface");
  }
  // The trial runs on a throwaway parameter set, so a refused option leaves the encoder's state
  // untouched. The set is freed before the result is examined, which keeps the error returns below
  // free of cleanup.
  x265_param* scratch = api->param_alloc();
  if (scratch == nullptr) return kNoMemory;
  api->param_default(scratch);
  const int r = api->param_parse(scratch, name.c_str(), value.c_str());
  api->param_free(scratch);
  // x265 reports an unknown name and a bad value with different codes. They are kept apart so that
  // the caller learns whether the parameter or just its value is at fault.
  if (r == X265_PARAM_BAD_NAME) {
    return fail(orvi_error_Usage_error, orvi_suberror_Unsupported_parameter,
                "x265 has no parameter '" + name + "'");
  }
  if (r != 0) {
    return fail(orvi_error_Usage_error, orvi_suberror_Invalid_parameter_value,
                "x265 refuses the value '" + value + "' for parameter '" + name + "'");
  }
  // A replaced value keeps its old place in the list, so setting an option again does not move it
  // behind options that were set later.
  for (auto& kv : e->pass_through) {
    if (kv.first == name) {
      kv.second = value;
      return orvi_error_ok;
    }
  }
  e->pass_through.emplace_back(name, value);
  return orvi_error_ok;
}

// Returns a pointer into the encoder's own list, or null if the option was not set. The pointer
// holds until pass_through is next changed. As in set_pass_through, the name must carry the
// prefix.
const std::string* find_pass_through(const X265Encoder* e, const char* full_name) {
  const char* name = full_name + std::strlen(kPassThroughPrefix);
  for (const auto& kv : e->pass_through) {
    if (kv.first == name) return &kv.second;
  }
  return nullptr;
}

orvi_error x265_plugin_set_integer(void* encoder, const char* name, int value) {
  auto* e = static_cast<X265Encoder*>(encoder);
  if (e == nullptr || name == nullptr) return kNullArgument;
  if (std::strcmp(name, "quality") == 0) return x265_plugin_set_quality(e, value);
  if (std::strcmp(name, "tu-intra-depth") == 0) {
    if (value < 1 || value > 4) return out_of_range(name, value);
    e->tu_intra_depth = value;
    return orvi_error_ok;
  }
  // Stores the number and also overwrites preset. The integer division rounds down: 50 gives 450 /
  // 100 = 4, the fifth preset name, and just 100 reaches index 9. Of "complexity" and "preset",
  // the one set last decides the preset used. The range check keeps the index inside the ten
  // names.
  if (std::strcmp(name, "complexity") == 0) {
    if (value < 0 || value > 100) return out_of_range(name, value);
    e->complexity = value;
    // Ten presets, ultrafast (0) to placebo (100).
    e->preset = x265_preset_names[value * 9 / 100];
    return orvi_error_ok;
  }
  if (std::strcmp(name, "threads") == 0) {
    if (value < 0 || value > kMaxThreads) return out_of_range(name, value);
    e->threads = value;
    return orvi_error_ok;
  }
  // x265 parses options as text, so the number is turned into a string and takes the same path as
  // a string option.
  if (is_pass_through(name)) return set_pass_through(e, name, std::to_string(value));
  return orvi_error_unsupported_parameter;
}

orvi_error x265_plugin_get_integer(void* encoder, const char* name, int* value) {
  auto* e = static_cast<X265Encoder*>(encoder);
  if (e == nullptr || name == nullptr || value == nullptr) return kNullArgument;
  if (std::strcmp(name, "quality") == 0) {
    *value = e->quality;
  } else if (std::strcmp(name, "tu-intra-depth") == 0) {
    *value = e->tu_intra_depth;
  } else if (std::strcmp(name, "complexity") == 0) {
    // The parameter is declared without a default, so reading it before it is set is an error
    // rather than an invented value.
    if (e->complexity < 0) {
      return fail(orvi_error_Usage_error, orvi_suberror_Invalid_parameter_value,
                  "x265 parameter 'complexity' has not been set");
    }
    *value = e->complexity;
  } else if (std::strcmp(name, "threads") == 0) {
    *value = e->threads;
  } else {
    return orvi_error_unsupported_parameter;
  }
  return orvi_error_ok;
}

orvi_error x265_plugin_set_boolean(void* encoder, const char* name, int value) {
  auto* e = static_cast<X265Encoder*>(encoder);
  if (e == nullptr || name == nullptr) return kNullArgument;
  if (std::strcmp(name, "lossless") == 0) return x265_plugin_set_lossless(e, value);
  if (is_pass_through(name)) return set_pass_through(e, name, value ? "1" : "0");
  return orvi_error_unsupported_parameter;
}

orvi_error x265_plugin_get_boolean(void* encoder, const char* name, int* value) {
  auto* e = static_cast<X265Encoder*>(encoder);
  if (e == nullptr || name == nullptr || value == nullptr) return kNullArgument;
  if (std::strcmp(name, "lossless") == 0) return x265_plugin_get_lossless(e, value);
  return orvi_error_unsupported_parameter;
}

orvi_error invalid_string(const char* name, const char* value) {
  return fail(orvi_error_Usage_error, orvi_suberror_Invalid_parameter_value,
              std::string("Invalid value '") + value + "' for x265 parameter '" + name + "'");
}

orvi_error x265_plugin_set_string(void* encoder, const char* name, const char* value) {
  auto* e = static_cast<X265Encoder*>(encoder);
  if (e == nullptr || name == nullptr || value == nullptr) return kNullArgument;
  if (std::strcmp(name, "preset") == 0) {
    // preset and tune are checked against x265's own name lists, so a misspelt name is refused
    // here and not first when an image is encoded.
    if (!in_list(x265_preset_names, value)) return invalid_string(name, value);
    e->preset = value;
    return orvi_error_ok;
  }
  if (std::strcmp(name, "tune") == 0) {
    if (!in_list(x265_tune_names, value)) return invalid_string(name, value);
    e->tune = value;
    return orvi_error_ok;
  }
  if (std::strcmp(name, "chroma") == 0) {
    if (!in_list(kChromaValues, value)) return invalid_string(name, value);
    e->chroma = value;
    return orvi_error_ok;
  }
  if (is_pass_through(name)) return set_pass_through(e, name, value);
  // Integer and boolean parameters given as text.
  int number = 0;
  const char* end = value + std::strlen(value);
  // from_chars takes no leading space or plus sign. Text counts as a number if the whole of it was
  // used: "12" passes, while "12a" stops early, an empty string fails, and a value too large for
  // int sets ec.
  auto [ptr, ec] = std::from_chars(value, end, number);
  const bool numeric = ec == std::errc() && ptr == end && ptr != value;
  if (std::strcmp(name, "lossless") == 0) {
    if (std::strcmp(value, "true") == 0) return x265_plugin_set_lossless(e, 1);
    if (std::strcmp(value, "false") == 0) return x265_plugin_set_lossless(e, 0);
    // Any number other than 0 switches lossless on, as in x265_plugin_set_lossless.
    if (numeric) return x265_plugin_set_lossless(e, number);
    return invalid_string(name, value);
  }
  // Parsing is all that happens here. The limits are checked in x265_plugin_set_integer, so text
  // and integer callers get the same ranges and the same side effects, such as "complexity"
  // choosing a preset.
  for (const char* int_name : {"quality", "tu-intra-depth", "complexity", "threads"}) {
    if (std::strcmp(name, int_name) == 0) {
      if (!numeric) return invalid_string(name, value);
      return x265_plugin_set_integer(e, name, number);
    }
  }
  return orvi_error_unsupported_parameter;
}

orvi_error copy_string(const std::string& s, char* value, int value_size) {
  // The buffer must also hold the closing zero byte: "slow" has 4 characters and needs value_size
  // 5 or more. A buffer that is too small gets an error and no cut-off text. The signed test comes
  // first because a negative size would become huge in the cast.
  if (value_size <= 0 || s.size() >= static_cast<size_t>(value_size)) {
    return fail(orvi_error_Usage_error, orvi_suberror_Invalid_parameter_value,
                "Buffer too small for the x265 parameter value");
  }
  std::memcpy(value, s.c_str(), s.size() + 1);
  return orvi_error_ok;
}

orvi_error x265_plugin_get_string(void* encoder, const char* name, char* value, int value_size) {
  auto* e = static_cast<X265Encoder*>(encoder);
  if (e == nullptr || name == nullptr || value == nullptr) return kNullArgument;
  if (std::strcmp(name, "preset") == 0) return copy_string(e->preset, value, value_size);
  if (std::strcmp(name, "tune") == 0) return copy_string(e->tune, value, value_size);
  if (std::strcmp(name, "chroma") == 0) return copy_string(e->chroma, value, value_size);
  // A pass-through option can be read back if it was set before. Otherwise it falls through to the
  // unsupported-parameter error, since x265's own default is not looked up.
  if (is_pass_through(name)) {
    const std::string* v = find_pass_through(e, name);
    if (v != nullptr) return copy_string(*v, value, value_size);
  }
  return orvi_error_unsupported_parameter;
}

// Both arguments are read or written in place: the caller passes the colour space it has and gets
// back the one to convert to. Without an encoder there is no chroma setting to consult, so colour
// input becomes 4:2:0.
void x265_plugin_query_input_colorspace(orvi_colorspace* colorspace, orvi_chroma* chroma) {
  if (colorspace == nullptr || chroma == nullptr) return;
  if (*colorspace == orvi_colorspace_monochrome) {
    *chroma = orvi_chroma_monochrome;
  } else {
    *colorspace = orvi_colorspace_YCbCr;
    *chroma = orvi_chroma_420;
  }
}

// Like x265_plugin_query_input_colorspace, but honours the encoder's "chroma" parameter.
// Monochrome input stays monochrome whatever that parameter says.
void x265_plugin_query_input_colorspace2(void* encoder, orvi_colorspace* colorspace,
                                         orvi_chroma* chroma) {
  if (colorspace == nullptr || chroma == nullptr) return;
  if (*colorspace == orvi_colorspace_monochrome) {
    *chroma = orvi_chroma_monochrome;
    return;
  }
  *colorspace = orvi_colorspace_YCbCr;
  *chroma = encoder ? chroma_of(static_cast<X265Encoder*>(encoder)->chroma) : orvi_chroma_420;
}

// x265 codes whole chroma samples, so a subsampled dimension is rounded up
// to even, and at least one coding tree unit of the smallest size (16).
constexpr uint32_t kMinCtu = 16;

// Examples: 101x51 in 4:2:0 becomes 102x52, in 4:2:2 it becomes 102x51, and in 4:4:4 it stays as
// it is. A 9x40 picture in 4:2:0 becomes 16x40, because the minimum is applied after the rounding.
void encoded_size_for(orvi_chroma chroma, uint32_t w, uint32_t h, uint32_t* ew, uint32_t* eh) {
  const bool sub_x = chroma == orvi_chroma_420 || chroma == orvi_chroma_422;
  const bool sub_y = chroma == orvi_chroma_420;
  *ew = std::max(kMinCtu, sub_x ? w + (w & 1) : w);
  *eh = std::max(kMinCtu, sub_y ? h + (h & 1) : h);
}

// The largest coding tree unit that fits the picture: x265 refuses a picture
// smaller than one.
int ctu_for(uint32_t w, uint32_t h) {
  // The shorter side decides: 1920x40 gives 32 and 20x500 gives 16. encoded_size_for raises both
  // sides to 16 or more, so the last case fits as well.
  const uint32_t m = std::min(w, h);
  return m >= 64 ? 64 : m >= 32 ? 32 : 16;
}

void x265_plugin_query_encoded_size(void* encoder, uint32_t input_width, uint32_t input_height,
                                    uint32_t* encoded_width, uint32_t* encoded_height) {
  if (encoded_width == nullptr || encoded_height == nullptr) return;
  // Uses the "chroma" parameter, while x265_plugin_encode_image uses the chroma format of the
  // image it gets. Both go through encoded_size_for, so the sizes agree as long as the image has
  // the configured format.
  const orvi_chroma chroma =
      encoder ? chroma_of(static_cast<X265Encoder*>(encoder)->chroma) : orvi_chroma_420;
  encoded_size_for(chroma, input_width, input_height, encoded_width, encoded_height);
}

int x265_log_level(int logging) {
  switch (logging) {
    case 0:
      return X265_LOG_NONE;
    case 1:
      return X265_LOG_ERROR;
    case 2:
      return X265_LOG_WARNING;
    case 3:
      return X265_LOG_INFO;
    default:
      return X265_LOG_DEBUG;
  }
}

// Owns the x265 objects of one encoding.
struct X265Session {
  const x265_api* api = nullptr;
  x265_param* param = nullptr;
  x265_picture* picture = nullptr;
  x265_encoder* encoder = nullptr;
  // Runs on every return from x265_plugin_encode_image, so the error paths there need no cleanup.
  // Each pointer may still be null if the work stopped early. The encoder is closed before the
  // picture and parameters it was used with are freed, and all calls go through the api that made
  // the objects.
  ~X265Session() {
    if (api == nullptr) return;
    if (encoder) api->encoder_close(encoder);
    if (picture) api->picture_free(picture);
    if (param) api->param_free(param);
  }
};

// A plane copied to a larger size, its last column and row repeated.
struct PaddedPlane {
  std::vector<uint8_t> data;
  size_t stride = 0;
};

void pad_plane(const uint8_t* src, size_t src_stride, uint32_t w, uint32_t h, uint32_t pw,
               uint32_t ph, int bytes, PaddedPlane* out) {
  // The stride is in bytes: a plane 102 samples wide takes 204 bytes a row at 10 bits, where a
  // sample fills two bytes. Rows are packed with no gap.
  out->stride = static_cast<size_t>(pw) * bytes;
  out->data.resize(out->stride * ph);
  orvi_plugin::copy_padded(out->data.data(), out->stride, src, src_stride, w, h, pw, ph, bytes);
}

// Copies x265's units into the encoder, since x265 owns the payload memory and may reuse it on the
// next call. It appends, so the headers and the output of several encode calls gather in coding
// order.
orvi_error collect_nals(X265Encoder* e, const x265_nal* nals, uint32_t count) {
  for (uint32_t i = 0; i < count; i++) {
    const x265_nal& n = nals[i];
    // Without Annex B framing, each payload starts with its 4-byte length.
    if (n.sizeBytes < 4) {
      return fail(orvi_error_Encoder_plugin_error, orvi_suberror_Unspecified,
                  "x265 returned a NAL unit without payload");
    }
    const uint8_t* p = n.payload;
    const uint32_t len = orvi_plugin::read_u32be(p);
    // The prefix counts the bytes after itself: a unit of 30 bytes must announce 26. Checking this
    // before the copy keeps the read within the payload.
    if (len != n.sizeBytes - 4 || len == 0) {
      return fail(orvi_error_Encoder_plugin_error, orvi_suberror_Unspecified,
                  "x265 returned a NAL unit whose length does not match its size");
    }
    const bool header = n.type >= kNalVps && n.type <= kNalPps;
    // x265 repeats the parameter sets before the first picture: keep one copy.
    if (header && std::find_if(e->nals.begin(), e->nals.end(), [&](const auto& kept) {
                    return kept.size() == len && std::memcmp(kept.data(), p + 4, len) == 0;
                  }) != e->nals.end()) {
      continue;
    }
    // Drops the 4-byte length, so what is stored begins with the NAL unit header.
    e->nals.emplace_back(p + 4, p + 4 + len);
    e->nal_types.push_back(header ? orvi_encoded_data_type_HEVC_header
                                  : orvi_encoded_data_type_HEVC_image);
  }
  return orvi_error_ok;
}

orvi_error x265_plugin_encode_image(void* encoder, const orvi_image* image,
                                    orvi_image_input_class) {
  auto* e = static_cast<X265Encoder*>(encoder);
  if (e == nullptr || image == nullptr) return kNullArgument;
  // Results of the previous image go first. This also ends the life of the pointers that
  // x265_plugin_get_compressed_data gave out for it.
  e->nals.clear();
  e->nal_types.clear();
  e->next_nal = 0;

  const orvi_colorspace colorspace = orvi_image_get_colorspace(image);
  const orvi_chroma chroma = orvi_image_get_chroma_format(image);
  int csp;
  int planes = 3;
  switch (chroma) {
    case orvi_chroma_monochrome:
      csp = X265_CSP_I400;
      planes = 1;
      break;
    case orvi_chroma_420:
      csp = X265_CSP_I420;
      break;
    case orvi_chroma_422:
      csp = X265_CSP_I422;
      break;
    case orvi_chroma_444:
      csp = X265_CSP_I444;
      break;
    default:
      return fail(orvi_error_Encoder_plugin_error, orvi_suberror_Unsupported_color_conversion,
                  "x265 takes planar YCbCr or monochrome images only");
  }
  // The chroma format alone does not settle this: planar RGB also has 4:4:4 layout and would pass
  // the switch above.
  if (colorspace != orvi_colorspace_YCbCr && colorspace != orvi_colorspace_monochrome) {
    return fail(orvi_error_Encoder_plugin_error, orvi_suberror_Unsupported_color_conversion,
                "x265 takes planar YCbCr or monochrome images only");
  }

  static const orvi_channel kChannels[3] = {orvi_channel_Y, orvi_channel_Cb, orvi_channel_Cr};
  const int depth = orvi_image_get_bits_per_pixel_range(image, orvi_channel_Y);
  if (depth != 8 && depth != 10 && depth != 12) {
    return fail(orvi_error_Encoder_plugin_error, orvi_suberror_Unsupported_bit_depth,
                "x265 codes 8, 10 or 12 bits, not " + std::to_string(depth));
  }
  // x265 gets one bit depth for the whole picture, so chroma planes must match luma. With
  // monochrome, planes is 1 and the loop does nothing.
  for (int c = 1; c < planes; c++) {
    if (orvi_image_get_bits_per_pixel_range(image, kChannels[c]) != depth) {
      return fail(orvi_error_Encoder_plugin_error, orvi_suberror_Unsupported_bit_depth,
                  "x265 needs the same bit depth in all planes");
    }
  }

  const int width = orvi_image_get_width(image, orvi_channel_Y);
  const int height = orvi_image_get_height(image, orvi_channel_Y);
  if (width <= 0 || height <= 0) {
    return fail(orvi_error_Encoder_plugin_error, orvi_suberror_Invalid_image_size,
                "Image without luma plane");
  }
  uint32_t ew = 0, eh = 0;
  encoded_size_for(chroma, static_cast<uint32_t>(width), static_cast<uint32_t>(height), &ew, &eh);
  // Shifts that turn the coded luma size into the chroma size. encoded_size_for has made the
  // subsampled dimensions even, so nothing is lost by shifting.
  const int sx = (chroma == orvi_chroma_420 || chroma == orvi_chroma_422) ? 1 : 0;
  const int sy = chroma == orvi_chroma_420 ? 1 : 0;

  X265Session s;
  // A build of x265 may support some bit depths and not others; a null result means this depth is
  // not available.
  s.api = x265_api_get(depth);
  if (s.api == nullptr) {
    return fail(orvi_error_Encoder_plugin_error, orvi_suberror_Unsupported_bit_depth,
                "This x265 library has no " + std::to_string(depth) + "-bit encoder");
  }
  const x265_api* api = s.api;
  s.param = api->param_alloc();
  if (s.param == nullptr) return kNoMemory;
  x265_param* p = s.param;
  // This fills the whole parameter set, so it has to come before the assignments below, which
  // would otherwise be overwritten.
  if (api->param_default_preset(p, e->preset.c_str(), e->tune.c_str()) < 0) {
    return fail(orvi_error_Encoder_plugin_error, orvi_suberror_Invalid_parameter_value,
                "x265 refuses preset '" + e->preset + "' with tune '" + e->tune + "'");
  }
  p->logLevel = x265_log_level(e->logging);
  p->sourceWidth = static_cast<int>(ew);
  p->sourceHeight = static_cast<int>(eh);
  p->internalCsp = csp;
  p->fpsNum = 1;
  p->fpsDenom = 1;
  p->totalFrames = 1;
  // A keyframe interval of 1 makes the picture intra coded.
  p->keyframeMin = 1;
  p->keyframeMax = 1;
  p->bframes = 0;
  p->bRepeatHeaders = 0;
  // Makes x265 put a 4-byte length before each unit in place of a start code; collect_nals relies
  // on that.
  p->bAnnexB = 0;
  p->bEmitInfoSEI = 0;
  p->frameNumThreads = 1;
  p->rc.rateControlMode = X265_RC_CRF;
  // Maps quality linearly and in reverse to x265's rate factor, where lower is better: 100 gives
  // 0, 50 gives 25.5 and 0 gives 51.
  p->rc.rfConstant = 51.0 * (100 - e->quality) / 100.0;

  orvi_color_profile_nclx* nclx = nullptr;
  // An image without this colour profile is not an error; the colour description is then left as
  // the preset set it. The profile is freed here once its values are copied.
  if (orvi_image_get_nclx_color_profile(image, &nclx).code == orvi_error_Ok && nclx != nullptr) {
    p->vui.bEnableVideoSignalTypePresentFlag = 1;
    p->vui.bEnableVideoFullRangeFlag = nclx->full_range_flag ? 1 : 0;
    p->vui.bEnableColorDescriptionPresentFlag = 1;
    p->vui.colorPrimaries = static_cast<int>(nclx->color_primaries);
    p->vui.transferCharacteristics = static_cast<int>(nclx->transfer_characteristics);
    p->vui.matrixCoeffs = static_cast<int>(nclx->matrix_coefficients);
    orvi_nclx_color_profile_free(nclx);
  }

  // Built after the preset is applied, because the preset sets maxCUSize and a smaller unit chosen
  // there is kept. For a 48x40 picture, a preset with 64 is brought down to 32.
  const std::pair<std::string, std::string> ours[] = {
      {"ctu", std::to_string(std::min(static_cast<int>(p->maxCUSize), ctu_for(ew, eh)))},
      {"pools",
       std::to_string(e->threads > 0 ? e->threads : orvi_plugin::bounded_threads(kMaxThreads))},
      {"tu-intra-depth", std::to_string(e->tu_intra_depth)},
      {"lossless", e->lossless ? "1" : "0"},
  };
  for (const auto& kv : ours) {
    if (api->param_parse(p, kv.first.c_str(), kv.second.c_str()) != 0) {
      return fail(orvi_error_Encoder_plugin_error, orvi_suberror_Invalid_parameter_value,
                  "x265 refuses '" + kv.first + "=" + kv.second + "'");
    }
  }
  // Applied last, so a caller's option overrides the values set above: "x265:ctu" replaces the
  // computed unit size and "x265:crf" the rate factor derived from quality.
  for (const auto& kv : e->pass_through) {
    if (api->param_parse(p, kv.first.c_str(), kv.second.c_str()) != 0) {
      return fail(orvi_error_Usage_error, orvi_suberror_Invalid_parameter_value,
                  "x265 refuses '" + kv.first + "=" + kv.second + "'");
    }
  }

  s.picture = api->picture_alloc();
  if (s.picture == nullptr) return kNoMemory;
  // picture_init takes its values from the parameters, so it follows the last change to them.
  // Depth and colour format are then set to those of the image planes.
  api->picture_init(p, s.picture);
  s.picture->bitDepth = depth;
  s.picture->colorSpace = csp;

  // Declared outside the loop because the picture keeps plain pointers into these buffers, which
  // must last until the encode calls are done.
  PaddedPlane padded[3];
  const int bytes = depth > 8 ? 2 : 1;
  for (int c = 0; c < planes; c++) {
    size_t stride = 0;
    const uint8_t* data = orvi_image_get_plane_readonly2(image, kChannels[c], &stride);
    if (data == nullptr) {
      return fail(orvi_error_Encoder_plugin_error,
                  orvi_suberror_Nonexisting_image_channel_referenced, "Image lacks a colour plane");
    }
    const uint32_t w = static_cast<uint32_t>(orvi_image_get_width(image, kChannels[c]));
    const uint32_t h = static_cast<uint32_t>(orvi_image_get_height(image, kChannels[c]));
    const uint32_t pw = c == 0 ? ew : ew >> sx;
    const uint32_t ph = c == 0 ? eh : eh >> sy;
    // Padding can enlarge a plane but not shrink it. For a 101x51 image in 4:2:0, luma grows to
    // 102x52 while chroma of 51x26 already fits and is used in place. A 10x10 image is coded as
    // 16x16, with chroma going from 5x5 to 8x8.
    if (w == 0 || h == 0 || w > pw || h > ph) {
      return fail(orvi_error_Encoder_plugin_error, orvi_suberror_Invalid_image_size,
                  "Image plane sizes do not fit its chroma format");
    }
    if (w != pw || h != ph) {
      // Growing the buffer may throw; the exception is turned into an error code, which is how the
      // plug-in interface reports failure.
      try {
        pad_plane(data, stride, w, h, pw, ph, bytes, &padded[c]);
      } catch (const std::bad_alloc&) {
        return kNoMemory;
      }
      data = padded[c].data.data();
      stride = padded[c].stride;
    }
    // The cast is needed because x265's picture type has non-const plane pointers, though these
    // planes serve as input.
    s.picture->planes[c] = const_cast<uint8_t*>(data);
    s.picture->stride[c] = static_cast<int>(stride);
  }

  s.encoder = api->encoder_open(p);
  if (s.encoder == nullptr) {
    return fail(orvi_error_Encoder_plugin_error, orvi_suberror_Compression_initialisation_error,
                "x265 cannot open an encoder for these parameters");
  }

  x265_nal* nals = nullptr;
  uint32_t count = 0;
  // Repeated headers are switched off above, so the parameter sets are fetched here. Collecting
  // them before the first encode call puts them ahead of the image data.
  if (api->encoder_headers(s.encoder, &nals, &count) < 0) {
    return fail(orvi_error_Encoder_plugin_error, orvi_suberror_Unspecified,
                "x265 cannot write the parameter sets");
  }
  orvi_error err = collect_nals(e, nals, count);
  if (err.code != orvi_error_Ok) return err;

  x265_picture* input = s.picture;
  for (;;) {
    count = 0;
    // A positive result means a picture came out, 0 means none yet. If the first call returns 0,
    // the second, without input, may return 1 and the third 0, which ends the loop. A 0 on the
    // first call does not end it, as input is still set then.
    const int r = api->encoder_encode(s.encoder, &nals, &count, input, nullptr);
    if (r < 0) {
      return fail(orvi_error_Encoder_plugin_error, orvi_suberror_Unspecified,
                  "x265 failed to encode the image");
    }
    err = collect_nals(e, nals, count);
    if (err.code != orvi_error_Ok) return err;
    // Once the picture is in, call on empty until the encoder is drained.
    if (input == nullptr && r == 0) break;
    input = nullptr;
  }

  // Parameter sets alone do not count as success: at least one unit typed as image must have been
  // collected.
  if (std::find(e->nal_types.begin(), e->nal_types.end(), orvi_encoded_data_type_HEVC_image) ==
      e->nal_types.end()) {
    return fail(orvi_error_Encoder_plugin_error, orvi_suberror_Unspecified,
                "x265 returned no coded picture");
  }
  return orvi_error_ok;
}

orvi_error x265_plugin_get_compressed_data(void* encoder, uint8_t** data, int* size,
                                           orvi_encoded_data_type* type) {
  auto* e = static_cast<X265Encoder*>(encoder);
  if (e == nullptr || data == nullptr || size == nullptr) return kNullArgument;
  // Null data with size 0 and an OK result marks the end of the units; type is left unwritten
  // then. The same answer comes before any image was encoded.
  if (e->next_nal >= e->nals.size()) {
    *data = nullptr;
    *size = 0;
    return orvi_error_ok;
  }
  // The caller gets a pointer into the encoder's own storage, not a copy. It stays valid until the
  // next image is encoded or the encoder is destroyed, and must not be freed.
  std::vector<uint8_t>& nal = e->nals[e->next_nal];
  *data = nal.data();
  *size = static_cast<int>(nal.size());
  if (type != nullptr) *type = e->nal_types[e->next_nal];
  e->next_nal++;
  return orvi_error_ok;
}

// The entries are matched to the fields of orvi_encoder_plugin by position, so their order must
// follow that struct.
const orvi_encoder_plugin kEncoderPlugin = {
    /* plugin_api_version */ 3,
    /* compression_format */ orvi_compression_HEVC,
    /* id_name */ "x265",
    /* priority */ 100,
    /* supports_lossy_compression */ 1,
    /* supports_lossless_compression */ 1,
    x265_plugin_name,
    orvi_plugin::no_plugin_state,
    orvi_plugin::no_plugin_state,
    x265_plugin_new_encoder,
    orvi_plugin::destroy<X265Encoder>,
    x265_plugin_set_quality,
    x265_plugin_get_quality,
    x265_plugin_set_lossless,
    x265_plugin_get_lossless,
    x265_plugin_set_logging_level,
    x265_plugin_get_logging_level,
    x265_plugin_list_parameters,
    x265_plugin_set_integer,
    x265_plugin_get_integer,
    x265_plugin_set_boolean,
    x265_plugin_get_boolean,
    x265_plugin_set_string,
    x265_plugin_get_string,
    x265_plugin_query_input_colorspace,
    x265_plugin_encode_image,
    x265_plugin_get_compressed_data,
    x265_plugin_query_input_colorspace2,
    x265_plugin_query_encoded_size,
};

}  // namespace

// The module's one exported symbol, read by the plug-in loader.
extern "C" {
// Default visibility keeps the symbol findable when the module is built with hidden symbols, and C
// linkage keeps its name unmangled.
__attribute__((visibility("default")))
orvi_plugin_info plugin_info = {1, orvi_plugin_type_encoder, &kEncoderPlugin, nullptr};
}

ORVI_PLUGIN_FORMATS_NOTE(orvi_plugin_type_encoder, 1, {orvi_compression_HEVC});
