/*
 * HEVC-specific helpers of the plug-in tests, over the shared plug-in
 * harness: the modules, NAL unit types, the x265 command's colour formats,
 * and ffmpeg's own HEVC decoder as the independent reference.
 */
#ifndef LIBORVI_TESTS_CODECS_HEVC_SUPPORT_H
#define LIBORVI_TESTS_CODECS_HEVC_SUPPORT_H

#include <string>

#include "plugin_harness.h"

namespace hevc_test {

using plugin_harness::Bytes;
using plugin_harness::Image;
using plugin_harness::temp_path;

const orvi_decoder_plugin* decoder_record();
const orvi_encoder_plugin* encoder_record();

int nal_type(const Bytes& nal);
bool is_parameter_set(const Bytes& nal);

// A test picture: YCbCr of the chroma format, or monochrome.
Image make_picture(int width, int height, orvi_chroma chroma, int depth, uint32_t seed);

// x265's --input-csp for a chroma format.
std::string x265_csp(orvi_chroma chroma);

// ffmpeg's own HEVC decoder on an Annex B file.
Image ffmpeg_decode(const std::string& hevc_path, int width, int height, orvi_chroma chroma,
                    int depth);

// Whether the top-left width x height area of both images holds the same
// samples; *why tells the first difference.
bool equal_area(const orvi_image* a, const orvi_image* b, int width, int height, std::string* why);

}  // namespace hevc_test

#endif
