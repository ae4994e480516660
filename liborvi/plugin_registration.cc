/*
 * Gatekeeper in front of the plug-in registry: a record is refused when it is null or its API
 * version is outside the supported range. Programs' records go through the register_checked
 * functions, which check and register in one step. For a record exported by a plug-in library,
 * check_plugin_info only picks the matching check by type, and the caller registers it afterwards.
 */
#include "plugin_registration.h"

#include <cstring>
#include <type_traits>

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

}  // namespace

Error check_decoder_plugin_record(const orvi_decoder_plugin* plugin) {
  if (plugin == nullptr) return null_parameter();
  if (!plugin_version_is_supported(plugin->plugin_api_version, kMaxDecoderPluginApiVersion)) {
    return unsupported_plugin_version();
  }
  return Error::Ok;
}

Error check_encoder_plugin_record(const orvi_encoder_plugin* plugin) {
  if (plugin == nullptr) return null_parameter();
  if (!plugin_version_is_supported(plugin->plugin_api_version, kMaxEncoderPluginApiVersion)) {
    return unsupported_plugin_version();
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
