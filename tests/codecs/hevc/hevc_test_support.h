/*
 * HEVC-specific helpers of the plug-in tests, over the shared plug-in
 * harness: the modules, NAL unit types, the x265 command's colour formats,
 * and ffmpeg's own HEVC decoder as the independent reference.
 */
#ifndef LIBORVI_TESTS_CODECS_HEVC_SUPPORT_H
#define LIBORVI_TESTS_CODECS_HEVC_SUPPORT_H

#include <string>
#include <vector>

#include "plugin_harness.h"

namespace hevc_test {

using plugin_harness::Bytes;
using plugin_harness::Image;
using plugin_harness::temp_path;

// The libde265 decoder record, the FFmpeg one and the x265 encoder record.
const orvi_decoder_plugin* decoder_record();
const orvi_decoder_plugin* ffmpeg_decoder_record();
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

enum class Tool { x265, ffmpeg };

// A stream of one picture made by one of the encoder commands.
struct StreamCase {
  const char* name;
  Tool tool;
  int width, height;
  orvi_chroma chroma;
  int depth;
  const char* extra;  // more options of the tool
};

// An Annex B stream of the picture, made by the tool; its path.
std::string encode_with_tool(const StreamCase& c, const orvi_image* pic);

// The NAL units as the core pushes them, each behind a 4-byte length: the
// parameter sets (from the configuration box) and the others.
void split_config(const std::vector<Bytes>& nals, Bytes* config, Bytes* data);

// An SPS of the given picture size (4:2:0, 8 bits), with emulation
// prevention; the rest of the set is anything. libde265 alone accepts one
// of 60000x60000 and allocates it.
Bytes make_sps(uint32_t width, uint32_t height);

// The parameter sets and the other NAL units of a small stream of the
// x265 command (64x48, 4:2:0, 8 bits).
void real_stream(std::vector<Bytes>* header, std::vector<Bytes>* image);

// Whether the top-left width x height area of both images holds the same
// samples; *why tells the first difference.
bool equal_area(const orvi_image* a, const orvi_image* b, int width, int height, std::string* why);

}  // namespace hevc_test

#endif
