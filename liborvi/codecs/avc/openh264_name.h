// The name that the AVC decoder and encoder modules give: openh264 and the
// version of the library that is loaded.
#ifndef LIBORVI_CODECS_AVC_OPENH264_NAME_H
#define LIBORVI_CODECS_AVC_OPENH264_NAME_H

#include <wels/codec_api.h>

#include <string>

namespace orvi_avc {

inline const char* avc_plugin_name() {
  static const std::string name = [] {
    const OpenH264Version v = WelsGetCodecVersion();
    return "openh264 " + std::to_string(v.uMajor) + "." + std::to_string(v.uMinor) + "." +
           std::to_string(v.uRevision);
  }();
  return name.c_str();
}

}  // namespace orvi_avc

#endif
