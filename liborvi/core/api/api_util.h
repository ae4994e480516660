// Helpers shared by the units of the public C interface.
#ifndef LIBORVI_CORE_API_API_UTIL_H
#define LIBORVI_CORE_API_API_UTIL_H

#include <cstring>
#include <exception>
#include <new>
#include <type_traits>
#include <utility>

#include "core/color_profile.h"
#include "core/error.h"
#include "liborvi/orvi.h"

namespace orvi {

namespace orvi_api {

// The records for a null pointer argument. Their texts are static.
inline orvi_error null_argument(const char* what = "NULL passed") {
  return {orvi_error_Usage_error, orvi_suberror_Null_pointer_argument, what};
}

inline orvi_error usage_error(orvi_suberror_code sub, const char* text) {
  return {orvi_error_Usage_error, sub, text};
}

inline orvi_error allocation_failed() {
  return {orvi_error_Memory_allocation_error, orvi_suberror_Unspecified,
          "Memory allocation failed"};
}

// Copies an ICC profile into the caller's buffer of its size.
inline orvi_error copy_icc_profile(const std::shared_ptr<const color_profile_raw>& icc,
                                   void* out_data) {
  if (!icc) {
    return {orvi_error_Color_profile_does_not_exist, orvi_suberror_Unspecified,
            "The image has no ICC color profile"};
  }
  if (!icc->get_data().empty()) {
    std::memcpy(out_data, icc->get_data().data(), icc->get_data().size());
  }
  return orvi_error_success;
}

// The number a caller passed for an enumeration. C callers may pass any
// int; it is read without loading it as the enumeration type, which would be
// undefined for values outside the enumeration's range.
template <typename E>
int raw_enum_value(E value) {
  std::underlying_type_t<E> raw;
  static_assert(sizeof(raw) == sizeof(value));
  std::memcpy(&raw, &value, sizeof(raw));
  return static_cast<int>(raw);
}

// Enumeration values that the library knows.
inline bool is_known_colorspace(orvi_colorspace cs) {
  switch (raw_enum_value(cs)) {
    case orvi_colorspace_undefined:
    case orvi_colorspace_YCbCr:
    case orvi_colorspace_RGB:
    case orvi_colorspace_monochrome:
    case orvi_colorspace_nonvisual:
      return true;
  }
  return false;
}

inline bool is_known_chroma(orvi_chroma chroma) {
  switch (raw_enum_value(chroma)) {
    case orvi_chroma_undefined:
    case orvi_chroma_monochrome:
    case orvi_chroma_420:
    case orvi_chroma_422:
    case orvi_chroma_444:
    case orvi_chroma_interleaved_RGB:
    case orvi_chroma_interleaved_RGBA:
    case orvi_chroma_interleaved_RRGGBB_BE:
    case orvi_chroma_interleaved_RRGGBBAA_BE:
    case orvi_chroma_interleaved_RRGGBB_LE:
    case orvi_chroma_interleaved_RRGGBBAA_LE:
      return true;
  }
  return false;
}

inline bool is_known_channel(orvi_channel channel) {
  switch (raw_enum_value(channel)) {
    case orvi_channel_Y:
    case orvi_channel_Cb:
    case orvi_channel_Cr:
    case orvi_channel_R:
    case orvi_channel_G:
    case orvi_channel_B:
    case orvi_channel_Alpha:
    case orvi_channel_interleaved:
    case orvi_channel_filter_array:
    case orvi_channel_depth:
    case orvi_channel_disparity:
      return true;
  }
  return false;
}

inline bool is_known_compression_format(orvi_compression_format format) {
  int v = raw_enum_value(format);
  return v >= orvi_compression_undefined && v <= orvi_compression_HTJ2K;
}

// Runs an operation that returns an Error and turns the result into the
// record of the public interface, its text kept by `holder` (or static when
// there is none). No exception leaves the call.
template <typename F>
orvi_error run(const ErrorBuffer* holder, F&& operation) noexcept {
  try {
    Error err = std::forward<F>(operation)();
    return err.error_struct(holder);
  } catch (const std::bad_alloc&) {
    return allocation_failed();
  } catch (...) {
    // The static record itself: keeping a text would allocate.
    const Error& internal = Error::InternalError;
    return {internal.error_code, internal.sub_error_code, internal.message.c_str()};
  }
}

}  // namespace orvi_api

}  // namespace orvi

#endif
