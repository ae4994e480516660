// Encoders, their parameters, encoding options and the encode entry points.

#include <strings.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "core/api/api_util.h"
#include "core/api/item_property_util.h"
#include "core/api_structs.h"
#include "core/boxes/descriptive_property_boxes.h"
#include "core/color-conversion/colorconversion.h"
#include "core/plugin_registry.h"
#include "liborvi/orvi.h"
#include "liborvi/orvi_plugin.h"

using namespace orvi;

using namespace orvi_api;

// ---------------------------------------------------------------------------
// The encoder object

orvi_encoder::orvi_encoder(const orvi_encoder_plugin* p) : plugin(p) {}

// The destructor body runs before the members are destroyed, so free_encoder is called while the
// member `hold` still keeps the plug-in loaded.
orvi_encoder::~orvi_encoder() { release(); }

orvi_error orvi_encoder::alloc() {
  // A second call keeps the codec object that exists and reports success.
  if (encoder != nullptr) return orvi_error_success;
  if (plugin == nullptr || plugin->new_encoder == nullptr) {
    return {orvi_error_Encoder_plugin_error, orvi_suberror_Unspecified,
            "The encoder plug-in cannot create an encoder"};
  }
  orvi_error err = plugin->new_encoder(&encoder);
  // The plug-in may have written to the pointer before it failed; clearing it keeps release() from
  // handing that value to free_encoder.
  if (err.code != orvi_error_Ok) encoder = nullptr;
  return err;
}

// Clearing the pointer makes a second call do nothing and lets alloc() create a new codec object.
// A plug-in without free_encoder just skips the call.
void orvi_encoder::release() {
  if (encoder != nullptr && plugin != nullptr && plugin->free_encoder != nullptr) {
    plugin->free_encoder(encoder);
  }
  encoder = nullptr;
}

namespace {

constexpr uint8_t kEncodingOptionsVersion = 1;

// The functions below that go through encoder->plugin rely on this test, as find_parameter and the
// calls to the plug-in do not repeat it.
bool valid(const orvi_encoder* encoder) { return encoder != nullptr && encoder->plugin != nullptr; }

const orvi_error error_no_encoder = {orvi_error_Unsupported_filetype,
                                     orvi_suberror_Unsupported_codec,
                                     "No encoder for this compression format"};

// The parameter of that name, or null.
const orvi_encoder_parameter* find_parameter(orvi_encoder* encoder, const char* name) {
  if (encoder->plugin->list_parameters == nullptr) return nullptr;
  const orvi_encoder_parameter** params = encoder->plugin->list_parameters(encoder->encoder);
  if (params == nullptr) return nullptr;
  // The plug-in ends its array with a null entry. Names are compared with case, and the first
  // match wins. The result points to the plug-in's own record, so the caller must not free it.
  for (; *params != nullptr; params++) {
    if ((*params)->name != nullptr && std::strcmp((*params)->name, name) == 0) return *params;
  }
  return nullptr;
}

// The whole text has to be a decimal number: "42" and "-7" pass, while "", "12x" and "0x10" are
// refused. The output is written only on success.
bool parse_integer(const char* text, int* value) {
  if (*text == '\0') return false;
  // strtol sets errno on overflow but does not clear it on success, so a value left from an
  // earlier call would look like a failure.
  errno = 0;
  char* end = nullptr;
  long v = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0') return false;
  // Where long has 64 bits, 3000000000 parses without an error but does not fit an int, and the
  // cast below would change it.
  if (v < INT32_MIN || v > INT32_MAX) return false;
  *value = static_cast<int>(v);
  return true;
}

// Case is ignored, so "Yes" and "TRUE" give 1 and "No" gives 0. Other words, such as "on" or "2",
// return false and leave the output alone.
bool parse_boolean(const char* text, int* value) {
  static const char* const true_words[] = {"true", "1", "yes"};
  static const char* const false_words[] = {"false", "0", "no"};
  for (const char* w : true_words) {
    if (strcasecmp(text, w) == 0) {
      *value = 1;
      return true;
    }
  }
  for (const char* w : false_words) {
    if (strcasecmp(text, w) == 0) {
      *value = 0;
      return true;
    }
  }
  return false;
}

void set_default_encoding_options(orvi_encoding_options& options) {
  // Assigning a fresh object first means that a member not named below still starts from a defined
  // value.
  options = orvi_encoding_options{};
  options.version = kEncodingOptionsVersion;
  options.save_alpha_channel = 1;
  options.macOS_compatibility_workaround = 0;
  options.write_two_colr_boxes = 0;
  options.output_nclx_profile = nullptr;
  options.macOS_compatibility_workaround_no_nclx_profile = 0;
  options.image_orientation = orvi_orientation_normal;
  options.color_conversion_options = default_color_conversion_options();
  options.prefer_uncC_short_form = 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Descriptors

int orvi_get_encoder_descriptors(enum orvi_compression_format format_filter,
                                 const char* name_filter,
                                 const orvi_encoder_descriptor** out_encoders, int count) {
  if (!is_known_compression_format(format_filter)) return 0;
  try {
    load_plugins_on_first_use();
    auto descriptors = get_filtered_encoder_descriptors(format_filter, name_filter);
    // Without an output array, count is ignored and the number of matches is returned, so a caller
    // can ask for the size first and call again. With 4 matches, an array and count 2, two
    // descriptors are stored and 2 is returned.
    if (out_encoders == nullptr) return static_cast<int>(descriptors.size());
    int n = 0;
    for (const orvi_encoder_descriptor* d : descriptors) {
      if (n >= count) break;
      out_encoders[n++] = d;
    }
    return n;
  } catch (...) {
    return 0;
  }
}

namespace {

// The descriptor's record while it is registered, kept loaded by `hold`
// while the caller reads it; null once the last orvi_deinit has dropped it,
// since its library may be gone.
const orvi_encoder_plugin* registered_plugin(const orvi_encoder_descriptor* descriptor,
                                             PluginHold* hold) {
  // The plugin pointer is only compared and passed on, not followed: hold_encoder has to confirm
  // it first, as the record may already be gone.
  if (descriptor == nullptr || descriptor->plugin == nullptr) return nullptr;
  return hold_encoder(descriptor->plugin, hold) ? descriptor->plugin : nullptr;
}

}  // namespace

const char* orvi_encoder_descriptor_get_name(const orvi_encoder_descriptor* descriptor) {
  // Declared before the plug-in is looked up and dropped on return, so the record stays loaded for
  // the whole function. The other descriptor getters follow the same pattern.
  PluginHold hold;
  const orvi_encoder_plugin* plugin = registered_plugin(descriptor, &hold);
  if (plugin == nullptr || plugin->get_plugin_name == nullptr) return nullptr;
  return plugin->get_plugin_name();
}

const char* orvi_encoder_descriptor_get_id_name(const orvi_encoder_descriptor* descriptor) {
  PluginHold hold;
  const orvi_encoder_plugin* plugin = registered_plugin(descriptor, &hold);
  return plugin ? plugin->id_name : nullptr;
}

enum orvi_compression_format orvi_encoder_descriptor_get_compression_format(
    const orvi_encoder_descriptor* descriptor) {
  PluginHold hold;
  const orvi_encoder_plugin* plugin = registered_plugin(descriptor, &hold);
  return plugin ? plugin->compression_format : orvi_compression_undefined;
}

int orvi_encoder_descriptor_supports_lossy_compression(const orvi_encoder_descriptor* descriptor) {
  PluginHold hold;
  const orvi_encoder_plugin* plugin = registered_plugin(descriptor, &hold);
  // A plug-in that is no longer registered gives the same answer as one without lossy compression:
  // 0.
  return plugin && plugin->supports_lossy_compression ? 1 : 0;
}

int orvi_encoder_descriptor_supports_lossless_compression(
    const orvi_encoder_descriptor* descriptor) {
  PluginHold hold;
  const orvi_encoder_plugin* plugin = registered_plugin(descriptor, &hold);
  return plugin && plugin->supports_lossless_compression ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Encoder instances

orvi_error orvi_context_get_encoder(orvi_context*, const orvi_encoder_descriptor* descriptor,
                                    orvi_encoder** out_encoder) {
  // The context parameter has no name and is not used, so the new encoder is not tied to a
  // context.
  if (descriptor == nullptr || descriptor->plugin == nullptr || out_encoder == nullptr) {
    return null_argument();
  }
  auto* encoder = new (std::nothrow) orvi_encoder(descriptor->plugin);
  if (encoder == nullptr) return allocation_failed();
  // A descriptor stays valid, but its record may have been dropped by the
  // last orvi_deinit (and its library closed) since it was handed out.
  bool registered = false;
  try {
    // The hold is stored in the encoder itself, so the plug-in stays loaded for as long as the
    // encoder exists. It has to be taken before alloc(), which calls into the plug-in.
    registered = hold_encoder(descriptor->plugin, &encoder->hold);
  } catch (...) {
    delete encoder;
    return allocation_failed();
  }
  if (!registered) {
    delete encoder;
    return {orvi_error_Plugin_loading_error, orvi_suberror_Plugin_is_not_loaded,
            "The encoder plug-in is no longer loaded"};
  }

  orvi_error err = encoder->alloc();
  if (err.code != orvi_error_Ok) {
    // A failed alloc() leaves the codec pointer null, so the destructor calls nothing in the
    // plug-in and only drops the hold.
    delete encoder;
    return err;
  }
  *out_encoder = encoder;
  return orvi_error_success;
}

orvi_error orvi_context_get_encoder_for_format(orvi_context* context,
                                               enum orvi_compression_format format,
                                               orvi_encoder** out_encoder) {
  if (out_encoder == nullptr) return null_argument();
  // An unknown format gives the same error as a known one without an encoder, so callers have one
  // case to handle.
  if (!is_known_compression_format(format)) return error_no_encoder;
  std::vector<const orvi_encoder_descriptor*> descriptors;
  try {
    load_plugins_on_first_use();
    descriptors = get_filtered_encoder_descriptors(format, nullptr);
  } catch (...) {
    return allocation_failed();
  }
  if (descriptors.empty()) return error_no_encoder;
  // Takes the first descriptor in the order the registry returns them; the null name filter above
  // leaves the choice to that order. The result is given back through orvi_encoder_release.
  return orvi_context_get_encoder(context, descriptors[0], out_encoder);
}

// Frees the codec object and then the hold on its plug-in. Null is accepted.
void orvi_encoder_release(orvi_encoder* encoder) { delete encoder; }

const char* orvi_encoder_get_name(const orvi_encoder* encoder) {
  if (!valid(encoder) || encoder->plugin->get_plugin_name == nullptr) return nullptr;
  return encoder->plugin->get_plugin_name();
}

orvi_error orvi_encoder_set_lossy_quality(orvi_encoder* encoder, int quality) {
  if (!valid(encoder)) return null_argument();
  // The quality is not checked against a range here; that is left to the plug-in. One without this
  // setter gives an unsupported-parameter error.
  if (encoder->plugin->set_parameter_quality == nullptr) return orvi_error_unsupported_parameter;
  return encoder->plugin->set_parameter_quality(encoder->encoder, quality);
}

orvi_error orvi_encoder_set_lossless(orvi_encoder* encoder, int enable) {
  if (!valid(encoder)) return null_argument();
  if (encoder->plugin->set_parameter_lossless == nullptr) return orvi_error_unsupported_parameter;
  return encoder->plugin->set_parameter_lossless(encoder->encoder, enable);
}

orvi_error orvi_encoder_set_logging_level(orvi_encoder* encoder, int level) {
  if (!valid(encoder)) return null_argument();
  // Unlike for quality and lossless, a missing setter counts as success, so callers can set a
  // level without first asking whether the encoder supports it.
  if (encoder->plugin->set_parameter_logging_level == nullptr) return orvi_error_success;
  return encoder->plugin->set_parameter_logging_level(encoder->encoder, level);
}

// ---------------------------------------------------------------------------
// Parameters

const struct orvi_encoder_parameter* const* orvi_encoder_list_parameters(orvi_encoder* encoder) {
  // The array is the plug-in's own and ends with a null entry, so it is walked without a count and
  // not freed.
  if (!valid(encoder) || encoder->plugin->list_parameters == nullptr) return nullptr;
  return encoder->plugin->list_parameters(encoder->encoder);
}

const char* orvi_encoder_parameter_get_name(const struct orvi_encoder_parameter* param) {
  return param ? param->name : nullptr;
}

enum orvi_encoder_parameter_type orvi_encoder_parameter_get_type(
    const struct orvi_encoder_parameter* param) {
  // Null also gives the integer type, so the result says something about a parameter only if the
  // pointer was not null.
  return param ? param->type : orvi_encoder_parameter_type_integer;
}

orvi_error orvi_encoder_parameter_get_valid_integer_values(
    const struct orvi_encoder_parameter* param, int* have_minimum, int* have_maximum, int* minimum,
    int* maximum, int* num_valid_values, const int** out_integer_array) {
  if (param == nullptr) return null_argument();
  if (param->type != orvi_encoder_parameter_type_integer) {
    return usage_error(orvi_suberror_Unsupported_parameter, "The parameter is not an integer");
  }
  bool range = param->integer.have_minimum_maximum != 0;
  // The output pointers are all optional. The two flags agree with each other, because the record
  // has a single flag for both limits.
  if (have_minimum) *have_minimum = range ? 1 : 0;
  if (have_maximum) *have_maximum = range ? 1 : 0;
  // Without a range, minimum and maximum keep what the caller had in them, so the flags have to be
  // read first.
  if (range) {
    if (minimum) *minimum = param->integer.minimum;
    if (maximum) *maximum = param->integer.maximum;
  }
  // A count without an array, or a negative one, becomes 0. The outputs therefore match: a
  // positive count comes with an array, and 0 comes with null.
  int n = param->integer.valid_values ? param->integer.num_valid_values : 0;
  if (num_valid_values) *num_valid_values = n > 0 ? n : 0;
  if (out_integer_array) *out_integer_array = n > 0 ? param->integer.valid_values : nullptr;
  return orvi_error_success;
}

orvi_error orvi_encoder_parameter_get_valid_string_values(
    const struct orvi_encoder_parameter* param, const char* const** out_stringarray) {
  if (param == nullptr || out_stringarray == nullptr) return null_argument();
  // Success can still give a null array. It means that the record lists no fixed values, and
  // orvi_encoder_set_parameter_string then passes any text on to the plug-in.
  if (param->type != orvi_encoder_parameter_type_string) {
    return usage_error(orvi_suberror_Unsupported_parameter, "The parameter is not a string");
  }
  *out_stringarray = param->string.valid_values;
  return orvi_error_success;
}

namespace {

const orvi_error error_unknown_parameter = {orvi_error_Usage_error,
                                            orvi_suberror_Unsupported_parameter,
                                            "The encoder has no parameter of this name"};

}  // namespace

orvi_error orvi_encoder_parameter_integer_valid_values(
    orvi_encoder* encoder, const char* parameter_name, int* have_minimum, int* have_maximum,
    int* minimum, int* maximum, int* num_valid_values, const int** out_integer_array) {
  if (!valid(encoder) || parameter_name == nullptr) return null_argument();
  // Only the lookup by name happens here; the type check and the outputs are left to the function
  // that takes a record.
  const orvi_encoder_parameter* param = find_parameter(encoder, parameter_name);
  if (param == nullptr) return error_unknown_parameter;
  return orvi_encoder_parameter_get_valid_integer_values(
      param, have_minimum, have_maximum, minimum, maximum, num_valid_values, out_integer_array);
}

orvi_error orvi_encoder_parameter_string_valid_values(orvi_encoder* encoder,
                                                      const char* parameter_name,
                                                      const char* const** out_stringarray) {
  if (!valid(encoder) || parameter_name == nullptr) return null_argument();
  const orvi_encoder_parameter* param = find_parameter(encoder, parameter_name);
  if (param == nullptr) return error_unknown_parameter;
  return orvi_encoder_parameter_get_valid_string_values(param, out_stringarray);
}

orvi_error orvi_encoder_set_parameter_integer(orvi_encoder* encoder, const char* parameter_name,
                                              int value) {
  if (!valid(encoder) || parameter_name == nullptr) return null_argument();

  // Values outside the range or the list of valid values are refused here.
  if (const orvi_encoder_parameter* param = find_parameter(encoder, parameter_name)) {
    if (param->type == orvi_encoder_parameter_type_integer) {
      // Both limits are inclusive: with a range of 0 to 100, 100 passes and 101 is refused. A
      // parameter with a range and a list has to satisfy both.
      if (param->integer.have_minimum_maximum &&
          (value < param->integer.minimum || value > param->integer.maximum)) {
        return orvi_error_invalid_parameter_value;
      }
      // An empty list sets no restriction; without the test of the count, it would refuse every
      // value.
      if (param->integer.valid_values && param->integer.num_valid_values > 0) {
        bool listed = false;
        for (int i = 0; i < param->integer.num_valid_values; i++) {
          listed |= param->integer.valid_values[i] == value;
        }
        if (!listed) return orvi_error_invalid_parameter_value;
      }
    }
  }

  if (encoder->plugin->set_parameter_integer == nullptr) return orvi_error_unsupported_parameter;
  return encoder->plugin->set_parameter_integer(encoder->encoder, parameter_name, value);
}

orvi_error orvi_encoder_get_parameter_integer(orvi_encoder* encoder, const char* parameter_name,
                                              int* value) {
  if (!valid(encoder) || parameter_name == nullptr || value == nullptr) return null_argument();
  if (encoder->plugin->get_parameter_integer == nullptr) return orvi_error_unsupported_parameter;
  return encoder->plugin->get_parameter_integer(encoder->encoder, parameter_name, value);
}

orvi_error orvi_encoder_set_parameter_boolean(orvi_encoder* encoder, const char* parameter_name,
                                              int value) {
  if (!valid(encoder) || parameter_name == nullptr) return null_argument();
  if (encoder->plugin->set_parameter_boolean == nullptr) return orvi_error_unsupported_parameter;
  // The value is passed on as given, without being reduced to 0 or 1 and without a look at the
  // parameter's record.
  return encoder->plugin->set_parameter_boolean(encoder->encoder, parameter_name, value);
}

orvi_error orvi_encoder_get_parameter_boolean(orvi_encoder* encoder, const char* parameter_name,
                                              int* value) {
  if (!valid(encoder) || parameter_name == nullptr || value == nullptr) return null_argument();
  if (encoder->plugin->get_parameter_boolean == nullptr) return orvi_error_unsupported_parameter;
  return encoder->plugin->get_parameter_boolean(encoder->encoder, parameter_name, value);
}

orvi_error orvi_encoder_set_parameter_string(orvi_encoder* encoder, const char* parameter_name,
                                             const char* value) {
  if (!valid(encoder) || parameter_name == nullptr || value == nullptr) return null_argument();

  if (const orvi_encoder_parameter* param = find_parameter(encoder, parameter_name)) {
    if (param->type == orvi_encoder_parameter_type_string && param->string.valid_values) {
      bool listed = false;
      // This list ends with a null entry, where the integer list has a count. The comparison
      // respects case: if "slow" is listed, "Slow" is refused.
      for (const char* const* v = param->string.valid_values; *v != nullptr; v++) {
        listed |= std::strcmp(*v, value) == 0;
      }
      if (!listed) return orvi_error_invalid_parameter_value;
    }
  }

  if (encoder->plugin->set_parameter_string == nullptr) return orvi_error_unsupported_parameter;
  return encoder->plugin->set_parameter_string(encoder->encoder, parameter_name, value);
}

orvi_error orvi_encoder_get_parameter_string(orvi_encoder* encoder, const char* parameter_name,
                                             char* value, int value_size) {
  if (!valid(encoder) || parameter_name == nullptr || value == nullptr) return null_argument();
  // Checked before the call, so the plug-in is not handed a buffer without room even for a
  // terminator.
  if (value_size <= 0) return orvi_error_invalid_parameter_value;
  if (encoder->plugin->get_parameter_string == nullptr) return orvi_error_unsupported_parameter;
  return encoder->plugin->get_parameter_string(encoder->encoder, parameter_name, value, value_size);
}

// The type in the plug-in's record selects the parser and the typed setter. For an integer
// parameter, "75" becomes 75 and then passes through the range and list checks, while "high" is
// refused before the plug-in's setter is called.
orvi_error orvi_encoder_set_parameter(orvi_encoder* encoder, const char* parameter_name,
                                      const char* value) {
  if (!valid(encoder) || parameter_name == nullptr || value == nullptr) return null_argument();

  const orvi_encoder_parameter* param = find_parameter(encoder, parameter_name);
  // Names the encoder does not list (e.g. "x265:...") go to the codec as text.
  if (param == nullptr) return orvi_encoder_set_parameter_string(encoder, parameter_name, value);

  switch (param->type) {
    case orvi_encoder_parameter_type_integer: {
      int v;
      if (!parse_integer(value, &v)) return orvi_error_invalid_parameter_value;
      return orvi_encoder_set_parameter_integer(encoder, parameter_name, v);
    }
    case orvi_encoder_parameter_type_boolean: {
      int v;
      if (!parse_boolean(value, &v)) return orvi_error_invalid_parameter_value;
      return orvi_encoder_set_parameter_boolean(encoder, parameter_name, v);
    }
    case orvi_encoder_parameter_type_string:
      return orvi_encoder_set_parameter_string(encoder, parameter_name, value);
  }
  // Reached only when the record carries a type other than the three handled above.
  return orvi_error_unsupported_parameter;
}

// The counterpart of orvi_encoder_set_parameter: a typed getter reads the value, which is then
// turned into text. Booleans come out as "true" or "false", words that parse_boolean accepts
// again.
orvi_error orvi_encoder_get_parameter(orvi_encoder* encoder, const char* parameter_name,
                                      char* value_ptr, int value_size) {
  if (!valid(encoder) || parameter_name == nullptr || value_ptr == nullptr) {
    return null_argument();
  }
  if (value_size <= 0) return orvi_error_invalid_parameter_value;

  const orvi_encoder_parameter* param = find_parameter(encoder, parameter_name);
  // Unlike in the setter, a name that is not listed is refused: without a record the type is
  // unknown, and no getter can be chosen.
  if (param == nullptr) return orvi_error_unsupported_parameter;

  switch (param->type) {
    case orvi_encoder_parameter_type_integer: {
      int v = 0;
      orvi_error err = orvi_encoder_get_parameter_integer(encoder, parameter_name, &v);
      if (err.code != orvi_error_Ok) return err;
      // snprintf keeps the text and its terminator within value_size bytes and cuts the rest: 100
      // in a 3-byte buffer becomes "10", and the result is still success.
      std::snprintf(value_ptr, static_cast<size_t>(value_size), "%d", v);
      return orvi_error_success;
    }
    case orvi_encoder_parameter_type_boolean: {
      int v = 0;
      orvi_error err = orvi_encoder_get_parameter_boolean(encoder, parameter_name, &v);
      if (err.code != orvi_error_Ok) return err;
      std::snprintf(value_ptr, static_cast<size_t>(value_size), "%s", v ? "true" : "false");
      return orvi_error_success;
    }
    case orvi_encoder_parameter_type_string:
      return orvi_encoder_get_parameter_string(encoder, parameter_name, value_ptr, value_size);
  }
  return orvi_error_unsupported_parameter;
}

int orvi_encoder_has_default(orvi_encoder* encoder, const char* parameter_name) {
  if (!valid(encoder) || parameter_name == nullptr) return 0;
  const orvi_encoder_parameter* param = find_parameter(encoder, parameter_name);
  // has_default is read only from records of version 2 or later. An older record counts as having
  // no default, the same answer as for an unknown name.
  if (param == nullptr || param->version < 2) return 0;
  return param->has_default ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Encoding

struct orvi_encoding_options* orvi_encoding_options_alloc(void) {
  auto* options = new (std::nothrow) orvi_encoding_options;
  if (options) set_default_encoding_options(*options);
  return options;
}

void orvi_encoding_options_free(struct orvi_encoding_options* options) { delete options; }

orvi_error orvi_context_encode_image(orvi_context* ctx, const orvi_image* image,
                                     orvi_encoder* encoder,
                                     const struct orvi_encoding_options* options,
                                     orvi_image_handle** out_image_handle) {
  if (ctx == nullptr || image == nullptr || !image->image || !valid(encoder)) {
    return null_argument();
  }

  orvi_encoding_options opts;
  set_default_encoding_options(opts);
  if (options) {
    // The caller's struct replaces the defaults as a whole, so members left at zero are not filled
    // in again; orvi_encoding_options_alloc gives a struct that starts from the defaults. Pointers
    // such as output_nclx_profile still refer to the caller's data and must stay valid during the
    // call.
    opts = *options;
    opts.version = kEncodingOptionsVersion;
  }

  OrviContext* c = ctx->context.get();
  // Declared outside the lambda because the handle is built after run() has returned.
  std::shared_ptr<ImageItem> item;
  orvi_error err = run(c, [&]() -> Error {
    auto r = c->encode_image(image->image, encoder, opts, orvi_image_input_class_normal);
    if (!r) return r.error();
    item = *r;
    if (!item) return Error::InternalError;
    // The first image encoded into a context without a primary image becomes the primary one.
    // Later images leave that choice alone; orvi_context_set_primary_image can change it.
    if (!c->get_primary_image()) c->set_primary_image(item);
    // The picture's TAI timestamp becomes the item's.
    if (const auto& tai = image->image->get_tai_timestamp()) {
      auto itai = std::make_shared<Box_itai>();
      itai->set_from_packet(*tai);
      // The property is attached by item ID, so this has to follow the encoding. An error here
      // becomes the result of the whole call, and no handle is returned.
      return attach_item_property(c, item->get_id(), itai, false, nullptr);
    }
    return Error::Ok;
  });
  if (err.code != orvi_error_Ok) return err;

  // The handle is optional, since the context knows the item without it. A handle that is returned
  // belongs to the caller and shares ownership of the context.
  if (out_image_handle) {
    auto* handle = new (std::nothrow) orvi_image_handle;
    if (handle == nullptr) return allocation_failed();
    handle->image = item;
    handle->context = ctx->context;
    *out_image_handle = handle;
  }
  return orvi_error_success;
}

orvi_error orvi_context_add_image_tile(orvi_context* ctx, orvi_image_handle* tiled_image,
                                       uint32_t tile_x, uint32_t tile_y, const orvi_image* image,
                                       orvi_encoder* encoder) {
  if (ctx == nullptr || tiled_image == nullptr || !tiled_image->image || image == nullptr ||
      !image->image) {
    return null_argument();
  }
  // The tile is added through this context, so the tiled image has to be one of its items; a
  // handle from elsewhere would mix two files.
  if (tiled_image->context != ctx->context) {
    return usage_error(orvi_suberror_Nonexisting_item_referenced,
                       "The image handle belongs to another context");
  }
  OrviContext* c = ctx->context.get();
  return run(c, [&] {
    // The tile position is passed on unchecked, and an error from add_image_tile becomes the
    // result.
    return c->add_image_tile(tiled_image->image, tile_x, tile_y, image->image, encoder);
  });
}
