// Coded streams made at test time by other encoders (the x265 and aomenc
// command-line tools), split without the library, and the stream fields
// that ffprobe reports for them.
#ifndef ORVI_TESTS_SUPPORT_CODEC_STREAMS_H
#define ORVI_TESTS_SUPPORT_CODEC_STREAMS_H

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace codec_streams {

using Bytes = std::vector<uint8_t>;

struct Picture {
  Picture() = default;
  Picture(int w, int h, std::string c, int d, int f = 1, std::string options = "")
      : width(w),
        height(h),
        chroma(std::move(c)),
        depth(d),
        frames(f),
        x265_options(std::move(options)) {}

  int width = 64;
  int height = 48;
  // "420", "422", "444" or "400"
  std::string chroma = "420";
  int depth = 8;
  // x265: more frames of the same picture (x265 3.5 needs 64 x 64 for
  // that), and more options. aomenc codes one frame either way, but with
  // more than one it writes the full sequence header of a video rather than
  // the reduced still-picture header.
  int frames = 1;
  std::string x265_options;
};

// One frame of a smooth test pattern, as an HEVC Annex B stream from x265,
// or as AV1 low-overhead OBUs from aomenc. The file is kept at `path` for
// ffprobe. The test fails when the tool cannot run.
Bytes x265_stream(const Picture& picture, std::string* path);
Bytes aomenc_stream(const Picture& picture, std::string* path);

// One frame as an H.264 Annex B stream from ffmpeg's libx264 (4:2:0 and
// 4:4:4 at 8 bits).
Bytes ffmpeg_h264_stream(const Picture& picture);

// A JPEG stream from cjpeg (with `options`, e.g. "-sample 2x2") and a J2K
// codestream from opj_compress, of an RGB (or, for chroma "400", grey)
// gradient.
Bytes cjpeg_stream(const Picture& picture, const std::string& options);
Bytes opj_compress_stream(const Picture& picture, const std::string& options);

// The NAL units of an Annex B stream, without start codes.
std::vector<Bytes> split_annex_b(const Bytes& stream);

// The syntax elements that ffmpeg's trace_headers filter reports for an
// HEVC stream (written to `path`): name to value, first occurrence.
std::map<std::string, std::string> ffmpeg_trace_headers(const Bytes& stream,
                                                        const std::string& path);

// "key=value" lines of `ffprobe -show_streams` for the first stream;
// `format` is the demuxer to force, or empty.
std::map<std::string, std::string> ffprobe_stream(const std::string& path,
                                                  const std::string& format);

}  // namespace codec_streams

#endif
