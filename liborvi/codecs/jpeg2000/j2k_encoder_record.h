// The encoder record functions the two JPEG 2000 encoder modules share:
// quality, lossless, the "chroma" parameter, the input colourspace answer,
// the "<id>:" pass-through to a module's own option setter, handing out
// the one codestream piece, and the record made of them.
//
// A module's encoder type E derives from EncoderState and has
//   static constexpr const char* kPrefix;           // "<id>:"
//   static const LibraryOption<E> kLibraryOptions[];  // what "<id>:" reaches
#ifndef ORVI_CODECS_JPEG2000_J2K_ENCODER_RECORD_H
#define ORVI_CODECS_JPEG2000_J2K_ENCODER_RECORD_H

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>
#include <string>
#include <vector>

#include "j2k_common.h"
#include "liborvi/orvi.h"
#include "liborvi/orvi_plugin.h"
#include "plugin_support.h"

namespace orvi_j2k {

using orvi_plugin::chroma_of;
using orvi_plugin::kNullPassed;

// Largest codestream an encoder writes: its size is handed out as an int.
inline constexpr size_t kMaxOutputSize = size_t{INT32_MAX};

struct EncoderState {
  int quality = 50;
  bool lossless = false;
  int logging_level = 0;
  std::string chroma = "420";
  std::vector<uint8_t> output;  // the codestream of the last encode_image
  bool output_taken = false;
};

inline constinit const orvi_encoder_parameter param_chroma = orvi_plugin::chroma_parameter();

inline constinit const orvi_encoder_parameter* const parameter_list[] = {&param_chroma, nullptr};

inline orvi_error bad_value(const std::string& name, const std::string& value) {
  return orvi_plugin::fail(orvi_error_Usage_error, orvi_suberror_Invalid_parameter_value,
                           "invalid value '" + value + "' for parameter '" + name + "'");
}

inline orvi_error unknown_parameter(const std::string& name, const char* known) {
  return orvi_plugin::fail(orvi_error_Usage_error, orvi_suberror_Unsupported_parameter,
                           "unknown parameter '" + name + "' (known: " + known + ")");
}

// A whole decimal number in [lo, hi].
inline bool parse_int(const std::string& text, int lo, int hi, int* out) {
  return orvi_plugin::parse_integer(text.c_str(), lo, hi, out);
}

// "A,B" as two numbers in [lo, hi].
inline bool parse_pair(const std::string& text, int lo, int hi, int* a, int* b) {
  const size_t comma = text.find(',');
  if (comma == std::string::npos) return false;
  return parse_int(text.substr(0, comma), lo, hi, a) &&
         parse_int(text.substr(comma + 1), lo, hi, b);
}

inline bool power_of_two(int v) { return v > 0 && (v & (v - 1)) == 0; }

// A tile size "W,H", or where `square` allows it "N" for N x N, into *w and
// *h; both are left alone when the text is refused.
inline bool parse_tile_size(const std::string& text, bool square, int* w, int* h) {
  int a = 0, b = 0;
  if (square && parse_int(text, 1, 1 << 30, &a)) {
    b = a;
  } else if (!parse_pair(text, 1, 1 << 30, &a, &b)) {
    return false;
  }
  *w = a;
  *h = b;
  return true;
}

// The progression orders of the codestream, by their names.
inline constexpr const char* kProgressionOrders[] = {"LRCP", "RLCP", "RPCL", "PCRL", "CPRL"};

// The index of a progression order's name in kProgressionOrders, or -1.
inline int progression_order(const std::string& name) {
  for (size_t i = 0; i < std::size(kProgressionOrders); i++) {
    if (name == kProgressionOrders[i]) return static_cast<int>(i);
  }
  return -1;
}

// One option of a module's codec library that the "<id>:" prefix reaches,
// named as the library's own tools name it: the setter checks the value and
// stores it, and gives false for a value it refuses. Neither library has a
// key=value parser of its own, so any name not in the table is refused.
template <class E>
struct LibraryOption {
  const char* name;
  bool (*set)(E* encoder, const std::string& value);
};

// Sets the library option `key` (the name after the prefix) from the
// module's table.
template <class E>
orvi_error set_library_option(E* e, const std::string& key, const std::string& value) {
  const std::string full = std::string(E::kPrefix) + key;
  std::string known;
  for (const LibraryOption<E>& option : E::kLibraryOptions) {
    if (key == option.name) return option.set(e, value) ? orvi_error_ok : bad_value(full, value);
    known += (known.empty() ? "" : ", ") + std::string(option.name);
  }
  return unknown_parameter(full, known.c_str());
}

template <class E>
struct EncoderRecord : orvi_plugin::QualityAndLogging<E> {
  static E* self(void* encoder) { return static_cast<E*>(encoder); }

  static orvi_error new_encoder(void** out) {
    return orvi_plugin::create<E>(out, kNullPassed,
                                  {orvi_error_Memory_allocation_error, orvi_suberror_Unspecified,
                                   "Memory allocation failed"});
  }

  static orvi_error set_lossless(void* encoder, int lossless) {
    self(encoder)->lossless = lossless != 0;
    return orvi_error_ok;
  }

  static orvi_error get_lossless(void* encoder, int* lossless) {
    if (lossless == nullptr) return kNullPassed;
    *lossless = self(encoder)->lossless ? 1 : 0;
    return orvi_error_ok;
  }

  static const orvi_encoder_parameter** list_parameters(void*) {
    return const_cast<const orvi_encoder_parameter**>(parameter_list);
  }

  // The option name after the module's "<id>:" prefix, or null.
  static const char* library_option(const char* name) {
    return orvi_plugin::after_prefix(name, E::kPrefix);
  }

  static orvi_error set_integer(void* encoder, const char* name, int value) {
    if (name == nullptr) return kNullPassed;
    if (const char* key = library_option(name)) {
      return set_library_option(self(encoder), key, std::to_string(value));
    }
    return orvi_error_unsupported_parameter;
  }

  static orvi_error get_integer(void*, const char*, int*) {
    return orvi_error_unsupported_parameter;
  }

  static orvi_error set_string(void* encoder, const char* name, const char* value) {
    E* e = self(encoder);
    if (name == nullptr || value == nullptr) return kNullPassed;
    if (std::strcmp(name, "chroma") == 0) {
      if (!orvi_plugin::in_list(orvi_plugin::kChromaValues, value)) return bad_value(name, value);
      e->chroma = value;
      return orvi_error_ok;
    }
    if (const char* key = library_option(name)) return set_library_option(e, key, value);
    return orvi_error_unsupported_parameter;
  }

  static orvi_error get_string(void* encoder, const char* name, char* value, int value_size) {
    E* e = self(encoder);
    if (name == nullptr || value == nullptr) return kNullPassed;
    if (std::strcmp(name, "chroma") != 0) return orvi_error_unsupported_parameter;
    if (value_size < static_cast<int>(e->chroma.size()) + 1) {
      return orvi_error_invalid_parameter_value;
    }
    std::memcpy(value, e->chroma.c_str(), e->chroma.size() + 1);
    return orvi_error_ok;
  }

  static void query_input_colorspace(orvi_colorspace* colorspace, orvi_chroma* chroma) {
    if (colorspace == nullptr || chroma == nullptr) return;
    if (*colorspace == orvi_colorspace_monochrome) {
      *chroma = orvi_chroma_monochrome;
    } else {
      *colorspace = orvi_colorspace_YCbCr;
      *chroma = orvi_chroma_420;
    }
  }

  // Monochrome stays monochrome. RGB is coded as RGB (through the
  // reversible or irreversible component transform) when lossless or at
  // chroma "444"; anything else as YCbCr at the chroma format of "chroma".
  static void query_input_colorspace2(void* encoder, orvi_colorspace* colorspace,
                                      orvi_chroma* chroma) {
    if (colorspace == nullptr || chroma == nullptr) return;
    const E* e = self(encoder);
    if (*colorspace == orvi_colorspace_monochrome) {
      *chroma = orvi_chroma_monochrome;
    } else if (*colorspace == orvi_colorspace_RGB && (e->lossless || e->chroma == "444")) {
      *chroma = orvi_chroma_444;
    } else {
      *colorspace = orvi_colorspace_YCbCr;
      *chroma = chroma_of(e->chroma);
    }
  }

  static void query_encoded_size(void*, uint32_t width, uint32_t height, uint32_t* out_width,
                                 uint32_t* out_height) {
    if (out_width != nullptr) *out_width = width;
    if (out_height != nullptr) *out_height = height;
  }

  // The codestream in one piece, typed image; then no more data.
  static orvi_error get_compressed_data(void* encoder, uint8_t** data, int* size,
                                        orvi_encoded_data_type* type) {
    E* e = self(encoder);
    if (data == nullptr || size == nullptr) return kNullPassed;
    if (e->output_taken || e->output.empty() || e->output.size() > kMaxOutputSize) {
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

  // A module's record: all but its format, id, name and encode function are
  // shared.
  static constexpr orvi_encoder_plugin record(orvi_compression_format format, const char* id_name,
                                              const char* (*plugin_name)(),
                                              orvi_error (*encode_image)(void*, const orvi_image*,
                                                                         orvi_image_input_class)) {
    return {
        /* plugin_api_version */ 3,
        /* compression_format */ format,
        /* id_name */ id_name,
        /* priority */ 100,
        /* supports_lossy_compression */ 1,
        /* supports_lossless_compression */ 1,
        plugin_name,
        orvi_plugin::no_plugin_state,
        orvi_plugin::no_plugin_state,
        new_encoder,
        orvi_plugin::destroy<E>,
        EncoderRecord::set_quality,
        EncoderRecord::get_quality,
        set_lossless,
        get_lossless,
        EncoderRecord::set_logging_level,
        EncoderRecord::get_logging_level,
        list_parameters,
        set_integer,
        get_integer,
        orvi_plugin::set_no_boolean,
        orvi_plugin::get_no_boolean,
        set_string,
        get_string,
        query_input_colorspace,
        encode_image,
        get_compressed_data,
        query_input_colorspace2,
        query_encoded_size,
    };
  }
};

}  // namespace orvi_j2k

#endif
