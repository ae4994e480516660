#include "plugin_registration.h"

#include <cstring>
#include <string>
#include <type_traits>

#include "core/plugin_records.h"
#include "core/plugin_registry.h"

namespace orvi {

namespace {

Error null_parameter() {
  return {orvi_error_Usage_error, orvi_suberror_Null_pointer_argument, "NULL passed"};
}

Error unsupported_plugin_version() {
  return {orvi_error_Usage_error, orvi_suberror_Unsupported_plugin_version,
          "Unsupported plugin version"};
}

// Version 0 or a negative version is no layout this library has ever had.
bool plugin_version_is_supported(int version, int max_version) {
  return version >= 1 && version <= max_version;
}

// A record that leaves a function of its version empty would be chosen and
// then fail every decode or encode of its format.
Error missing_function(const char* kind, int version, const char* function) {
  return {orvi_error_Usage_error, orvi_suberror_Invalid_parameter_value,
          std::string(kind) + " plugin record of version " + std::to_string(version) + " has no '" +
              function + "' function"};
}

}  // namespace

Error check_decoder_plugin_record(const orvi_decoder_plugin* plugin) {
  if (plugin == nullptr) return null_parameter();
  if (!plugin_version_is_supported(plugin->plugin_api_version, kMaxDecoderPluginApiVersion)) {
    return unsupported_plugin_version();
  }
  if (const char* function = missing_decoder_function(*plugin)) {
    return missing_function("Decoder", plugin->plugin_api_version, function);
  }
  return Error::Ok;
}

Error check_encoder_plugin_record(const orvi_encoder_plugin* plugin) {
  if (plugin == nullptr) return null_parameter();
  if (!plugin_version_is_supported(plugin->plugin_api_version, kMaxEncoderPluginApiVersion)) {
    return unsupported_plugin_version();
  }
  if (const char* function = missing_encoder_function(*plugin)) {
    return missing_function("Encoder", plugin->plugin_api_version, function);
  }
  return Error::Ok;
}

Error check_plugin_info(const orvi_plugin_info* info) {
  if (info == nullptr || info->plugin == nullptr) {
    // A missing record is reported here as a loading error, so the null checks of the two
    // functions called below do not come into play on this path.
    return error_dlopen("Plugin library exports no plugin record");
  }
  // The library may store any number in the field: read it as a number, not
  // as an enumerator.
  std::underlying_type_t<orvi_plugin_type> type;
  // Keeps the memcpy below from reading past the field or leaving part of type unset.
  static_assert(sizeof(type) == sizeof(info->type));
  std::memcpy(&type, &info->type, sizeof(type));

  if (type == orvi_plugin_type_decoder) {
    // The plugin pointer carries no type of its own; the type number alone justifies this cast, so
    // an unknown number must be refused without touching the record.
    return check_decoder_plugin_record(static_cast<const orvi_decoder_plugin*>(info->plugin));
  }
  if (type == orvi_plugin_type_encoder) {
    return check_encoder_plugin_record(static_cast<const orvi_encoder_plugin*>(info->plugin));
  }
  return error_dlopen("Unknown plugin type");
}

Error register_checked_decoder_plugin(const orvi_decoder_plugin* plugin) {
  // An Error tests true when it holds a failure, so a refused record never reaches the registry.
  if (Error err = check_decoder_plugin_record(plugin)) return err;
  return register_decoder(plugin);
}

Error register_checked_encoder_plugin(const orvi_encoder_plugin* plugin) {
  if (Error err = check_encoder_plugin_record(plugin)) return err;
  return register_encoder(plugin);
}

}  // namespace orvi
