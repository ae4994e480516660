// What the codec plug-in modules share, built on the public C interface
// alone: errors whose text outlives the object that failed, encoder
// parameter records, the "chroma" parameter, text values of parameters,
// the security limits in force, a bounded thread count and plane copies.
#ifndef ORVI_CODECS_COMMON_PLUGIN_SUPPORT_H
#define ORVI_CODECS_COMMON_PLUGIN_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "liborvi/orvi.h"
#include "liborvi/orvi_plugin.h"

namespace orvi_plugin {

// --- errors ---

// An error whose text is kept in a buffer of the calling thread until its
// next error: it outlives the decoder or encoder that made it, for callers
// that free the object before they read the message.
orvi_error fail(orvi_error_code code, orvi_suberror_code sub, std::string text);

// The same with a printf-style text.
orvi_error fail_format(orvi_error_code code, orvi_suberror_code sub, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// What the record functions return for a null argument.
inline constexpr orvi_error kNullPassed = {orvi_error_Usage_error,
                                           orvi_suberror_Null_pointer_argument, "NULL passed"};

// --- record functions of every module ---

// init_plugin and deinit_plugin (cleanup_plugin) of a module without global
// state.
void no_plugin_state();

// new_decoder / new_encoder: a new T in *out.
template <class T>
orvi_error create(void** out, const orvi_error& null_argument, const orvi_error& no_memory) {
  if (out == nullptr) return null_argument;
  *out = new (std::nothrow) T();
  return *out != nullptr ? orvi_error_ok : no_memory;
}

// free_decoder / free_encoder of a T made by create().
template <class T>
void destroy(void* object) {
  delete static_cast<T*>(object);
}

// set_strict_decoding of a decoder type T with the member `bool strict`.
template <class T>
void set_strict(void* decoder, int flag) {
  if (decoder != nullptr) static_cast<T*>(decoder)->strict = flag != 0;
}

using DecodeNextImage = orvi_error (*)(void* decoder, orvi_image** out,
                                       const orvi_security_limits* limits);

// decode_image: decode_next_image under the library's global limits.
template <DecodeNextImage decode_next_image>
orvi_error decode_with_global_limits(void* decoder, orvi_image** out) {
  return decode_next_image(decoder, out, orvi_get_global_security_limits());
}

// --- pushed data ---

// Appends `size` bytes (data may be null when size is 0). False when there
// is no memory for them.
bool append_bytes(std::vector<uint8_t>* to, const void* data, size_t size);

// --- streams ---

// The units pushed to a streaming decoder and not yet handed to the codec,
// in order, each with the caller's tag, and whether the stream has ended.
class UnitQueue {
 public:
  struct Unit {
    std::vector<uint8_t> data;
    uintptr_t user_data = 0;
  };

  // Appends a unit; the bytes of `prefix` (the configuration data), when
  // given, go ahead of its own. Pushing after flush() is a usage error
  // naming the format.
  orvi_error push(const void* data, size_t size, uintptr_t user_data,
                  const std::vector<uint8_t>* prefix, const char* format);

  void flush() { m_flushed = true; }
  bool flushed() const { return m_flushed; }

  // Whether a unit waits.
  bool pending() const { return m_next < m_units.size(); }
  // Nothing was pushed since the queue last ran empty.
  bool empty() const { return m_units.empty(); }

  // The next waiting unit, or null when none waits (the storage of the
  // units taken is then given back). The unit stays valid until the next
  // call.
  Unit* next();

 private:
  std::vector<Unit> m_units;
  size_t m_next = 0;
  bool m_flushed = false;
};

// --- encoder parameters ---

constexpr orvi_encoder_parameter integer_parameter(const char* name, int default_value, int minimum,
                                                   int maximum, bool has_default = true) {
  return {.version = 2,
          .name = name,
          .type = orvi_encoder_parameter_type_integer,
          .integer = {.default_value = default_value,
                      .have_minimum_maximum = 1,
                      .minimum = minimum,
                      .maximum = maximum,
                      .valid_values = nullptr,
                      .num_valid_values = 0},
          .has_default = has_default ? 1 : 0};
}

constexpr orvi_encoder_parameter boolean_parameter(const char* name, bool default_value) {
  return {.version = 2,
          .name = name,
          .type = orvi_encoder_parameter_type_boolean,
          .boolean = {.default_value = default_value ? 1 : 0},
          .has_default = 1};
}

constexpr orvi_encoder_parameter string_parameter(const char* name, const char* default_value,
                                                  const char* const* valid_values) {
  return {.version = 2,
          .name = name,
          .type = orvi_encoder_parameter_type_string,
          .string = {.default_value = default_value, .valid_values = valid_values},
          .has_default = 1};
}

// The values of the "chroma" parameter every encoder with a choice of
// chroma sampling offers; "420" is the default.
inline constexpr const char* kChromaValues[] = {"420", "422", "444", nullptr};

constexpr orvi_encoder_parameter chroma_parameter(const char* const* values = kChromaValues) {
  return string_parameter("chroma", "420", values);
}

// Whether `value` is one of the null-terminated `list`.
bool in_list(const char* const* list, const char* value);

// The chroma format of a "chroma" value: "444", "422", else 4:2:0.
orvi_chroma chroma_of(const std::string& value);
// The "chroma" value of a chroma format: "422", "444", else "420".
const char* chroma_name(orvi_chroma chroma);

// A whole decimal number in [minimum, maximum], nothing after it.
bool parse_integer(const char* text, int minimum, int maximum, int* out);
// "1"/"true" or "0"/"false".
bool parse_boolean(const char* text, bool* out);

// The name after `prefix` (e.g. "x265:"), or null when `name` does not
// start with it.
const char* after_prefix(const char* name, const char* prefix);

// The entry of a table of entries with a `name` member that has that name,
// or null.
template <class Entry, size_t N>
const Entry* find_by_name(const Entry (&table)[N], const char* name) {
  for (const Entry& entry : table) {
    if (std::strcmp(entry.name, name) == 0) return &entry;
  }
  return nullptr;
}

// --- encoder record functions ---

// The quality (0..100) and logging level record functions of an encoder type
// E with the members `int quality` and `int logging_level`.
template <class E>
struct QualityAndLogging {
  static orvi_error set_quality(void* encoder, int quality) {
    if (quality < 0 || quality > 100) return orvi_error_invalid_parameter_value;
    static_cast<E*>(encoder)->quality = quality;
    return orvi_error_ok;
  }

  static orvi_error get_quality(void* encoder, int* quality) {
    if (quality == nullptr) return kNullPassed;
    *quality = static_cast<E*>(encoder)->quality;
    return orvi_error_ok;
  }

  static orvi_error set_logging_level(void* encoder, int level) {
    static_cast<E*>(encoder)->logging_level = level;
    return orvi_error_ok;
  }

  static orvi_error get_logging_level(void* encoder, int* level) {
    if (level == nullptr) return kNullPassed;
    *level = static_cast<E*>(encoder)->logging_level;
    return orvi_error_ok;
  }

  // The quality given as text.
  static orvi_error set_quality_text(void* encoder, const char* value) {
    int quality = 0;
    if (!parse_integer(value, 0, 100, &quality)) return orvi_error_invalid_parameter_value;
    static_cast<E*>(encoder)->quality = quality;
    return orvi_error_ok;
  }

  // By name, for an encoder whose one integer parameter is the quality.
  static orvi_error set_integer(void* encoder, const char* name, int value) {
    if (name == nullptr) return kNullPassed;
    if (std::strcmp(name, "quality") == 0) return set_quality(encoder, value);
    return orvi_error_unsupported_parameter;
  }

  static orvi_error get_integer(void* encoder, const char* name, int* value) {
    if (name == nullptr) return kNullPassed;
    if (std::strcmp(name, "quality") == 0) return get_quality(encoder, value);
    return orvi_error_unsupported_parameter;
  }
};

// For an encoder without a lossless mode: refuses lossless with `text`.
orvi_error refuse_lossless(int lossless, const char* text);
// For an encoder without a lossless mode: lossless is off.
orvi_error get_no_lossless(void* encoder, int* lossless);

// For an encoder without boolean parameters.
orvi_error set_no_boolean(void* encoder, const char* name, int value);
orvi_error get_no_boolean(void* encoder, const char* name, int* value);

// --- security limits ---

// The limits given to decode_next_image, else the library's global ones.
const orvi_security_limits* limits_or_global(const orvi_security_limits* limits);

// Whether `value` is above `limit`, where a limit of 0 means none.
constexpr bool exceeds(uint64_t value, uint64_t limit) { return limit != 0 && value > limit; }

// Whether a picture of width x height (each below 2^32) exceeds
// max_image_size_pixels; no limits, or a limit of 0, allow any size.
bool exceeds_pixel_limit(uint64_t width, uint64_t height, const orvi_security_limits* limits);

// --- threads ---

// The processors the calling thread may run on (its CPU affinity), at
// least 1.
int available_processors();

// Those processors, at least 1 and at most `maximum`.
int bounded_threads(int maximum);

// The thread count of set_decoding_threads (record version 6): `threads`
// when at least 1; 0 (not set) gives the processors.
int decoding_threads(int threads);

// --- planes ---

// Copies `rows` rows of `row_bytes` bytes.
void copy_rows(uint8_t* dst, size_t dst_stride, const uint8_t* src, ptrdiff_t src_stride,
               size_t row_bytes, int rows);

// Adds the plane `channel` of width x height samples of `depth` bits to
// `image` and copies it from `src` (rows `src_stride` bytes apart). A plane
// without data, or rows too short, is an error naming `library`; the image
// is left to the caller either way.
orvi_error add_plane_copy(orvi_image* image, orvi_channel channel, int width, int height, int depth,
                          const uint8_t* src, ptrdiff_t src_stride, const char* library);

// Copies a plane of width x height samples of `bytes` bytes into one of
// padded_width x padded_height (both at least as large), repeating its last
// column and row into the padding.
void copy_padded(uint8_t* dst, size_t dst_stride, const uint8_t* src, size_t src_stride,
                 uint32_t width, uint32_t height, uint32_t padded_width, uint32_t padded_height,
                 int bytes);

// --- the module's note of its formats ---

// An ELF note of name "orvi" that names the formats of the module's record,
// of type 1 for a decoder and 2 for an encoder: the search of orvi_init
// opens the module only when a decoder or an encoder of one of them is first
// looked for, so that a program pays for a codec library only when it needs
// it. A decoder's note must name every format that its does_support_format
// answers for; an encoder's, its compression_format.
template <size_t N>
struct FormatsNote {
  uint32_t name_size, desc_size, type;
  char name[8];
  uint32_t count;
  uint32_t formats[N];
};

}  // namespace orvi_plugin

// Puts the note in the module, e.g.
// ORVI_PLUGIN_FORMATS_NOTE(orvi_plugin_type_decoder, 1, {orvi_compression_AV1}).
#define ORVI_PLUGIN_FORMATS_NOTE(plugin_type, n, ...)                               \
  extern "C" __attribute__((section(".note.orvi.formats"), used, aligned(4)))       \
  const orvi_plugin::FormatsNote<n>                                                 \
      orvi_plugin_formats_note = {                                                  \
          5,      4 + 4 * (n), (plugin_type) == orvi_plugin_type_decoder ? 1u : 2u, \
          "orvi", (n),         __VA_ARGS__}

#endif
