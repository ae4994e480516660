/*
 * Offers the uncompressed format to the plugin registry as one decoder record and one encoder
 * record. Neither codes pixels: the decoder record just answers which format it supports, and the
 * encoder record accepts a whole encoding sequence, answers queries with fixed values and delivers
 * no data. The registrars at the end hand the two getters to the registry, and the getters return
 * pointers to constant records that live as long as the program.
 */
#include "builtin-plugins/unci_plugins.h"

#include <cstdint>
#include <new>

#include "core/plugin_registry.h"

using namespace orvi;

namespace {

// --- decoder record ---

const char* uncompressed_plugin_name() { return "builtin"; }

// 100 for the one format and 0 for any other; no decoding function stands behind the answer.
int uncompressed_does_support_format(orvi_compression_format format) {
  return format == orvi_compression_uncompressed ? 100 : 0;
}

// new_decoder and decode_image are null, so code that picks a decoder by its support value has to
// test these pointers before it calls them.
const orvi_decoder_plugin decoder_unci = {
    /* plugin_api_version */ 3,
    /* get_plugin_name */ uncompressed_plugin_name,
    /* init_plugin */ nullptr,
    /* deinit_plugin */ nullptr,
    /* does_support_format */ uncompressed_does_support_format,
    /* new_decoder */ nullptr,
    /* free_decoder */ nullptr,
    /* push_data */ nullptr,
    /* decode_image */ nullptr,
    /* set_strict_decoding */ nullptr,
    /* id_name */ "uncompressed",
    /* decode_next_image */ nullptr,
    /* push_data2 */ nullptr,
    /* decode_next_image2 */ nullptr,
    /* flush_data */ nullptr,
    /* set_decoding_threads */ nullptr,
    /* reset_decoder */ nullptr,
    /* select_layer */ nullptr,
};

// --- encoder record ---

constexpr int kMaxParameters = 14;

// The one parameter the encoder lists: the string "interleave", default
// "planar". The tables are constant-initialised, so that no thread ever sees
// them half written.
constinit const orvi_encoder_parameter unci_encoder_params[kMaxParameters] = {
    {.version = 2,
     .name = "interleave",
     .type = orvi_encoder_parameter_type_string,
     .string = {.default_value = "planar", .valid_values = nullptr},
     .has_default = 1}};

// A null pointer ends the list, and the extra slot keeps room for it even with all 14 parameters
// in use. The pointers themselves are not const, because uncompressed_list_parameters() returns
// the table as const orvi_encoder_parameter**.
constinit const orvi_encoder_parameter* unci_encoder_parameter_ptrs[kMaxParameters + 1] = {
    &unci_encoder_params[0], nullptr};

const orvi_error kNullOutput = {orvi_error_Usage_error, orvi_suberror_Null_pointer_argument,
                                "NULL passed"};

// The parameter table needs no filling: it is constant.
void uncompressed_init_plugin() {}

void uncompressed_cleanup_plugin() {}

// The handle is one heap int32_t whose value no callback here reads. With nothrow, a failed
// allocation becomes an error code instead of an exception, and *encoder is left unwritten.
orvi_error uncompressed_new_encoder(void** encoder) {
  if (encoder == nullptr) return kNullOutput;
  auto* state = new (std::nothrow) int32_t(0);
  if (state == nullptr) {
    return {orvi_error_Memory_allocation_error, orvi_suberror_Unspecified,
            "Memory allocation failed"};
  }
  *encoder = state;
  return orvi_error_ok;
}

// The cast must name the type allocated in uncompressed_new_encoder(). Deleting a null handle does
// nothing.
void uncompressed_free_encoder(void* encoder) { delete static_cast<int32_t*>(encoder); }

// Writes a fixed answer through an output pointer.
orvi_error answer(int* out, int value) {
  if (out == nullptr) return kNullOutput;
  *out = value;
  return orvi_error_ok;
}

// Accepts and drops any quality: after setting 50, the getter still answers 100. Lossless (1) and
// logging level (0) work the same way.
orvi_error uncompressed_set_parameter_quality(void*, int) { return orvi_error_ok; }

orvi_error uncompressed_get_parameter_quality(void*, int* quality) { return answer(quality, 100); }

orvi_error uncompressed_set_parameter_lossless(void*, int) { return orvi_error_ok; }

orvi_error uncompressed_get_parameter_lossless(void*, int* lossless) { return answer(lossless, 1); }

orvi_error uncompressed_set_parameter_logging_level(void*, int) { return orvi_error_ok; }

orvi_error uncompressed_get_parameter_logging_level(void*, int* logging) {
  return answer(logging, 0);
}

// The table is static and shared by all encoders, so the caller must not free it.
const orvi_encoder_parameter** uncompressed_list_parameters(void*) {
  return unci_encoder_parameter_ptrs;
}

// The integer and boolean accessors refuse any name, and their getters leave the output unwritten.
orvi_error uncompressed_set_parameter_integer(void*, const char*, int) {
  return orvi_error_unsupported_parameter;
}

orvi_error uncompressed_get_parameter_integer(void*, const char*, int*) {
  return orvi_error_unsupported_parameter;
}

orvi_error uncompressed_set_parameter_boolean(void*, const char*, int) {
  return orvi_error_unsupported_parameter;
}

orvi_error uncompressed_get_parameter_boolean(void*, const char*, int*) {
  return orvi_error_unsupported_parameter;
}

orvi_error uncompressed_set_parameter_string(void*, const char*, const char*) {
  return orvi_error_unsupported_parameter;
}

orvi_error uncompressed_get_parameter_string(void*, const char*, char*, int) {
  return orvi_error_unsupported_parameter;
}

// Leaves colourspace and chroma as the caller set them, so no conversion is requested.
void uncompressed_query_input_colorspace(orvi_colorspace*, orvi_chroma*) {}

orvi_error unci_encode_image(void*, const orvi_image*, orvi_image_input_class) {
  return orvi_error_ok;
}

// The record codes nothing, so there is never data: the caller's loop ends at
// once on the NULL data pointer.
orvi_error uncompressed_get_compressed_data(void*, uint8_t** data, int* size,
                                            orvi_encoded_data_type*) {
  // Either pointer may be null; the data type output is left unwritten.
  if (data != nullptr) *data = nullptr;
  if (size != nullptr) *size = 0;
  return orvi_error_ok;
}

void uncompressed_query_input_colorspace2(void*, orvi_colorspace*, orvi_chroma*) {}

// The unlabelled entries match the struct's fields by position. Several share a signature, such as
// the quality, lossless and logging setters, so swapping two of them would still compile and call
// the wrong one.
const orvi_encoder_plugin encoder_plugin_uncompressed = {
    /* plugin_api_version */ 3,
    /* compression_format */ orvi_compression_uncompressed,
    /* id_name */ "uncompressed",
    /* priority */ 60,
    /* supports_lossy_compression */ 1,
    /* supports_lossless_compression */ 1,
    uncompressed_plugin_name,
    uncompressed_init_plugin,
    uncompressed_cleanup_plugin,
    uncompressed_new_encoder,
    uncompressed_free_encoder,
    uncompressed_set_parameter_quality,
    uncompressed_get_parameter_quality,
    uncompressed_set_parameter_lossless,
    uncompressed_get_parameter_lossless,
    uncompressed_set_parameter_logging_level,
    uncompressed_get_parameter_logging_level,
    uncompressed_list_parameters,
    uncompressed_set_parameter_integer,
    uncompressed_get_parameter_integer,
    uncompressed_set_parameter_boolean,
    uncompressed_get_parameter_boolean,
    uncompressed_set_parameter_string,
    uncompressed_get_parameter_string,
    uncompressed_query_input_colorspace,
    unci_encode_image,
    uncompressed_get_compressed_data,
    uncompressed_query_input_colorspace2,
    /* query_encoded_size */ nullptr,
};

// Runs during static initialisation. The records hold just constants and addresses, so they are
// ready whatever the order in which source files are initialised.
const BuiltinPluginRegistrar decoder_registrar(&get_decoder_plugin_uncompressed);
const BuiltinPluginRegistrar encoder_registrar(&get_encoder_plugin_uncompressed);

}  // namespace

const orvi_decoder_plugin* get_decoder_plugin_uncompressed(void) { return &decoder_unci; }

const orvi_encoder_plugin* get_encoder_plugin_uncompressed(void) {
  return &encoder_plugin_uncompressed;
}
