/*
 * Helpers of the HEVC plug-in tests: loading a module, driving its record,
 * pictures and their raw files, Annex B streams, and the command-line tools
 * (x265, ffmpeg) that make and check bitstreams independently of us.
 */
#ifndef LIBORVI_TESTS_CODECS_HEVC_SUPPORT_H
#define LIBORVI_TESTS_CODECS_HEVC_SUPPORT_H

#include <cstdint>
#include <string>
#include <vector>

#include "liborvi/orvi.h"
#include "liborvi/orvi_plugin.h"

namespace hevc_test {

// A plug-in module opened with dlopen; closed when destroyed.
class Module {
 public:
  explicit Module(const std::string& file_name);
  ~Module();
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  const orvi_plugin_info* info() const { return m_info; }
  const orvi_decoder_plugin* decoder() const;
  const orvi_encoder_plugin* encoder() const;

 private:
  void* m_handle = nullptr;
  const orvi_plugin_info* m_info = nullptr;
};

// Planar samples, one vector per plane (Y, Cb, Cr or Y alone), 16 bits each.
struct Picture {
  int width = 0;
  int height = 0;
  orvi_chroma chroma = orvi_chroma_420;
  int depth = 8;
  std::vector<std::vector<uint16_t>> planes;

  int plane_width(int c) const;
  int plane_height(int c) const;
};

// A picture with detail (gradients, edges and noise) at every depth.
Picture make_picture(int width, int height, orvi_chroma chroma, int depth, uint32_t seed = 1);

// Raw planar file as ffmpeg and x265 read and write it (16-bit little endian
// above 8 bits).
std::vector<uint8_t> to_raw(const Picture& pic);
Picture from_raw(const std::vector<uint8_t>& raw, int width, int height, orvi_chroma chroma,
                 int depth);

orvi_image* to_image(const Picture& pic);
Picture from_image(const orvi_image* img);

// ffmpeg pixel format and x265 --input-csp for a chroma format and depth.
std::string ffmpeg_pix_fmt(orvi_chroma chroma, int depth);
std::string x265_csp(orvi_chroma chroma);

std::string temp_path(const std::string& name);
void write_file(const std::string& path, const std::vector<uint8_t>& data);
std::vector<uint8_t> read_file(const std::string& path);
// Runs a shell command, its output into a log next to the temporary files;
// returns its exit status.
int run(const std::string& command);

// NAL units of an Annex B stream, without start codes.
std::vector<std::vector<uint8_t>> split_annexb(const std::vector<uint8_t>& stream);
std::vector<uint8_t> join_annexb(const std::vector<std::vector<uint8_t>>& nals);
// NAL units each with a 4-byte big-endian length, as the core pushes them.
std::vector<uint8_t> length_prefixed(const std::vector<std::vector<uint8_t>>& nals);
int nal_type(const std::vector<uint8_t>& nal);

// ffmpeg's own HEVC decoder on an Annex B file.
Picture ffmpeg_decode(const std::string& hevc_path, int width, int height, orvi_chroma chroma,
                      int depth);

struct DecodeResult {
  orvi_error error{};
  orvi_image* image = nullptr;  // owned by the caller
};

// Pushes the configuration and the image data into a fresh decoder of the
// record and decodes. limits may be NULL for decode_image.
DecodeResult decode(const orvi_decoder_plugin* dec, const std::vector<uint8_t>& config,
                    const std::vector<uint8_t>& data, const orvi_security_limits* limits = nullptr,
                    bool strict = false);

struct Piece {
  std::vector<uint8_t> data;
  orvi_encoded_data_type type;
};

// Peak signal-to-noise ratio over all planes, in dB (infinite when equal).
double psnr(const Picture& a, const Picture& b);
// Samples that differ, over the first width x height luma area of both.
size_t count_differences(const Picture& a, const Picture& b, int width, int height);

}  // namespace hevc_test

#endif
