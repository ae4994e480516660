/*
 * Supplies an encoder record whose functions accept calls but produce no coded data. A static
 * registrar hands over the getter when the library is loaded, and callers then reach the functions
 * through the record. An encoder can be created, configured, given an image and asked for data in
 * the usual order, but no call changes any state, so the answers are the same whatever came
 * before.
 */
#include "builtin-plugins/encoder_mask.h"

#include "core/plugin_registry.h"

using namespace orvi;

namespace {

constexpr int kMaxParameters = 14;

// Constant tables: no thread ever sees them half written.
constinit const orvi_encoder_parameter mask_encoder_params[kMaxParameters] = {
    {.version = 2,
     .name = "interleave",
     .type = orvi_encoder_parameter_type_string,
     .string = {.default_value = "planar", .valid_values = nullptr},
     .has_default = 1}};

// The list ends at the first NULL pointer; the extra slot leaves room for it even if all
// kMaxParameters entries are used.
constinit const orvi_encoder_parameter* mask_encoder_parameter_ptrs[kMaxParameters + 1] = {
    &mask_encoder_params[0], nullptr};

// The state of one encoder: nothing to keep.
struct MaskEncoder {
  char unused;
};

const char* mask_plugin_name() { return "mask"; }

// The parameter table needs no filling: it is constant.
void mask_init_plugin() {}

void mask_cleanup_plugin() {}

// The caller owns the new object and gives it back through mask_free_encoder, which must delete it
// as the same type.
orvi_error mask_new_encoder(void** encoder) {
  *encoder = new MaskEncoder();
  return orvi_error_ok;
}

void mask_free_encoder(void* encoder) { delete static_cast<MaskEncoder*>(encoder); }

// Any quality is accepted and dropped; reading it back still gives 100.
orvi_error mask_set_parameter_quality(void*, int) { return orvi_error_ok; }

orvi_error mask_get_parameter_quality(void*, int* quality) {
  *quality = 100;
  return orvi_error_ok;
}

// Setting 0 has no effect either: the getter keeps answering 1.
orvi_error mask_set_parameter_lossless(void*, int) { return orvi_error_ok; }

orvi_error mask_get_parameter_lossless(void*, int* lossless) {
  *lossless = 1;
  return orvi_error_ok;
}

orvi_error mask_set_parameter_logging_level(void*, int) { return orvi_error_ok; }

orvi_error mask_get_parameter_logging_level(void*, int* logging) {
  *logging = 0;
  return orvi_error_ok;
}

// The table is static and shared by all encoders, so the caller must not free it.
const orvi_encoder_parameter** mask_list_parameters(void*) { return mask_encoder_parameter_ptrs; }

orvi_error mask_set_parameter_integer(void*, const char*, int) {
  return orvi_error_unsupported_parameter;
}

orvi_error mask_get_parameter_integer(void*, const char*, int*) {
  return orvi_error_unsupported_parameter;
}

orvi_error mask_set_parameter_boolean(void*, const char*, int) {
  return orvi_error_unsupported_parameter;
}

orvi_error mask_get_parameter_boolean(void*, const char*, int*) {
  return orvi_error_unsupported_parameter;
}

orvi_error mask_set_parameter_string(void*, const char*, const char*) {
  return orvi_error_unsupported_parameter;
}

orvi_error mask_get_parameter_string(void*, const char*, char*, int) {
  return orvi_error_unsupported_parameter;
}

// Both values stay as the caller set them, so no conversion is asked for.
void mask_query_input_colorspace(orvi_colorspace*, orvi_chroma*) {}

orvi_error mask_encode_image(void*, const orvi_image*, orvi_image_input_class) {
  return orvi_error_ok;
}

// There is no coded data: the outputs say so.
orvi_error mask_get_compressed_data(void*, uint8_t** data, int* size, orvi_encoded_data_type*) {
  // Either output may be NULL. The data type is left unwritten, so it has no meaning after this
  // call.
  if (data != nullptr) *data = nullptr;
  if (size != nullptr) *size = 0;
  return orvi_error_ok;
}

void mask_query_input_colorspace2(void*, orvi_colorspace*, orvi_chroma*) {}

// The functions are matched to the record's fields by position. Several neighbours have the same
// signature, so swapping two of them would still compile.
const orvi_encoder_plugin encoder_plugin_mask = {
    /* plugin_api_version */ 3,
    /* compression_format */ orvi_compression_mask,
    /* id_name */ "mask",
    /* priority */ 60,
    /* supports_lossy_compression */ 1,
    /* supports_lossless_compression */ 1,
    mask_plugin_name,
    mask_init_plugin,
    mask_cleanup_plugin,
    mask_new_encoder,
    mask_free_encoder,
    mask_set_parameter_quality,
    mask_get_parameter_quality,
    mask_set_parameter_lossless,
    mask_get_parameter_lossless,
    mask_set_parameter_logging_level,
    mask_get_parameter_logging_level,
    mask_list_parameters,
    mask_set_parameter_integer,
    mask_get_parameter_integer,
    mask_set_parameter_boolean,
    mask_get_parameter_boolean,
    mask_set_parameter_string,
    mask_get_parameter_string,
    mask_query_input_colorspace,
    mask_encode_image,
    mask_get_compressed_data,
    mask_query_input_colorspace2,
    /* query_encoded_size */ nullptr,
};

const BuiltinPluginRegistrar mask_registrar(&get_encoder_plugin_mask);

}  // namespace

// The record has static storage: it stays valid while the library is loaded and is not to be
// freed.
const orvi_encoder_plugin* get_encoder_plugin_mask(void) { return &encoder_plugin_mask; }
