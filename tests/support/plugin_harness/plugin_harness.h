// Test harness for codec plug-in modules: loads a module with dlopen, drives
// its decoder or encoder record the way the library does, and offers what
// the codec tests share (test pictures, raw planes for an independent
// decoder's output, comparisons, running a command).
#ifndef ORVI_TESTS_PLUGIN_HARNESS_H
#define ORVI_TESTS_PLUGIN_HARNESS_H

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "liborvi/orvi.h"
#include "liborvi/orvi_plugin.h"

namespace plugin_harness {

using Bytes = std::vector<uint8_t>;

// ---------------------------------------------------------------------------
// Modules and records

class Module {
 public:
  ~Module();
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  // Opens the module and takes its "plugin_info". Null with *error set when
  // either fails.
  static std::unique_ptr<Module> load(const std::string& path, std::string* error);

  const orvi_plugin_info* info() const { return m_info; }
  // Null when the module holds the other kind of record.
  const orvi_decoder_plugin* decoder() const;
  const orvi_encoder_plugin* encoder() const;

 private:
  Module() = default;
  void* m_handle = nullptr;
  const orvi_plugin_info* m_info = nullptr;
};

// The build tree's plug-in folder, where the codec modules are built.
const char* plugin_dir();

// The module of that file name in plugin_dir(), loaded once a process and
// never closed, so that sanitizer reports at exit can name its code. Throws
// std::runtime_error when it does not load.
const Module& plugin_module(const std::string& file_name);
// The module's record; throws when it holds the other kind.
const orvi_decoder_plugin* decoder_record(const std::string& file_name);
const orvi_encoder_plugin* encoder_record(const std::string& file_name);

// The text of an error, "" when it has none.
std::string message(const orvi_error& err);

struct ImageDeleter {
  void operator()(orvi_image* image) const { orvi_image_release(image); }
};
using Image = std::unique_ptr<orvi_image, ImageDeleter>;

// Runs one decode as the library does: new_decoder, set_decoding_threads
// when `threads` is above 0, push_data(config) when not empty,
// push_data(data), then decode_next_image(limits) when the record has it and
// limits are given, else decode_image. The first error is returned; *out
// holds the image on success.
orvi_error decode(const orvi_decoder_plugin* plugin, const Bytes& config, const Bytes& data,
                  Image* out, const orvi_security_limits* limits = nullptr, int threads = 0);

struct Piece {
  orvi_encoded_data_type type;
  Bytes bytes;
};

struct EncodeSettings {
  int quality = 50;
  bool lossless = false;
  // Applied in order through the typed setters (by the parameter's type in
  // list_parameters) or, for names with a "prefix:", as strings.
  std::vector<std::pair<std::string, std::string>> parameters;
};

// The names list_parameters gives, in its order.
std::vector<std::string> parameter_names(const orvi_encoder_plugin* plugin, void* encoder);

// Runs one encode: new_encoder, quality/lossless, parameters, encode_image,
// then get_compressed_data until it gives no data.
orvi_error encode(const orvi_encoder_plugin* plugin, const orvi_image* image,
                  const EncodeSettings& settings, std::vector<Piece>* out);

// ---------------------------------------------------------------------------
// Bitstream forms

// Each unit behind a 4-byte big-endian length.
Bytes length_prefixed(const std::vector<Bytes>& units);
// Units of an Annex-B stream (start codes 00 00 01 / 00 00 00 01).
std::vector<Bytes> split_annexb(const Bytes& stream);
// Units behind start codes 00 00 00 01.
Bytes to_annexb(const std::vector<Bytes>& units);
std::vector<Bytes> piece_bytes(const std::vector<Piece>& pieces);

// Bits written most significant first, for hand-made headers and parameter
// sets.
class BitWriter {
 public:
  void put(uint64_t value, int bits);
  // Unsigned Exp-Golomb code.
  void ue(uint32_t value);
  // The bits so far, the last byte filled up with zeros.
  const Bytes& bytes() const { return m_bytes; }
  // Trailing bits: a one, then zeros to the byte boundary; the bytes.
  Bytes finish();

 private:
  Bytes m_bytes;
  int m_bit = 0;
};

// A NAL unit payload with emulation prevention bytes put in (00 00 0x with
// x <= 3 becomes 00 00 03 0x).
Bytes add_emulation_prevention(const Bytes& payload);
// Concatenation of the pieces (for formats coded as one stream).
Bytes concatenate(const std::vector<Piece>& pieces);

// ---------------------------------------------------------------------------
// Pictures

// A deterministic picture: smooth gradients with some texture, different in
// each plane. Planes at `depth` bits.
Image make_ycbcr(int width, int height, orvi_chroma chroma, int depth, uint32_t seed = 1);
Image make_monochrome(int width, int height, int depth, uint32_t seed = 1);
Image make_rgb_planar(int width, int height, int depth, bool alpha, uint32_t seed = 1);

// The planes of a YCbCr or monochrome image as an ffmpeg "rawvideo" file of
// the matching pixel format (Y, Cb, Cr; >8 bits as 16-bit little endian).
Bytes to_raw(const orvi_image* image);
// The reverse: an image from rawvideo bytes. Null when the size is wrong.
Image from_raw(const Bytes& raw, int width, int height, orvi_chroma chroma, int depth);
// ffmpeg's pixel format name: yuv420p, yuv444p10le, gray, gray12le, ...
std::string ffmpeg_pix_fmt(orvi_chroma chroma, int depth);
// A binary PGM (P5) or PPM (P6) of one plane / of planar R, G, B.
Bytes to_pnm(const orvi_image* image);

// Sample-for-sample equality of every plane the two images have (same
// channels, sizes and depths). *why tells the first difference.
bool equal_planes(const orvi_image* a, const orvi_image* b, std::string* why);
// PSNR over all planes of a against b (dB; 1e9 when equal).
double psnr(const orvi_image* a, const orvi_image* b);

// ---------------------------------------------------------------------------
// Files and commands

Bytes read_file(const std::string& path);
void write_file(const std::string& path, const Bytes& data);
// A fresh directory for this test process under the system's temp directory.
std::string temp_dir();
// The path of `name` in temp_dir().
std::string temp_path(const std::string& name);
// Runs a shell command; returns its exit status. Output (stdout and stderr
// together) in *output when given.
int run(const std::string& command, std::string* output = nullptr);
// Whether a program is on PATH.
bool have_program(const std::string& name);

// Whether this build can run under an address-space limit (RLIMIT_AS): the
// address sanitizer maps memory as it goes and dies when it cannot.
bool address_space_limits_testable();

// Holds, while it lives, all the memory that malloc still gives under an
// address-space limit of what is mapped now and `left_bytes` more, but for
// `left_bytes` of it: the memory left to the calling thread is then that
// much, whatever the process had mapped and not used. Exits the process
// with 97 when the limit cannot be set. For child processes.
class MemoryTaken {
 public:
  explicit MemoryTaken(size_t left_bytes);
  ~MemoryTaken();
  MemoryTaken(const MemoryTaken&) = delete;
  MemoryTaken& operator=(const MemoryTaken&) = delete;

 private:
  struct Held {
    Held* next;
    size_t size;
  };
  Held* m_held = nullptr;
};

}  // namespace plugin_harness

#endif
