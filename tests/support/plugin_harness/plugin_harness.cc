/*
 * Loads codec plug-ins as shared modules and drives their C records through whole decode and
 * encode runs, with image makers, raw and PNM converters, bitstream helpers and process utilities
 * around them. Modules are cached by file name, and the records handed out point into them. A
 * codec run creates the plug-in's object, feeds it, collects the result, copies the error message
 * and only then frees the object. Codec failures come back as orvi_error, while a module or record
 * that cannot be had from the cache throws std::runtime_error. MemoryTaken stands apart: it uses
 * up the process's address space so that a test can watch allocations fail.
 */
#include "plugin_harness.h"

#include <dlfcn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <new>
#include <sstream>
#include <stdexcept>

namespace plugin_harness {

namespace {

// The pointer is stored as it is, so the message must outlive the error; the callers here pass
// string literals.
orvi_error harness_error(const char* message) {
  return {orvi_error_Usage_error, orvi_suberror_Unspecified, message};
}

bool is_ok(const orvi_error& err) { return err.code == orvi_error_Ok; }

// A plug-in's message may live in the decoder or encoder object: keep a copy
// before the object is freed.
orvi_error keep_message(orvi_error err) {
  // The text stays valid until the next keep_message on the same thread, which overwrites it.
  thread_local std::string text;
  text = err.message ? err.message : "";
  err.message = text.c_str();
  return err;
}

int bytes_per_sample(int depth) { return depth > 8 ? 2 : 1; }

// The channels of an image in the order rawvideo and PNM files hold them.
std::vector<orvi_channel> channels_of(const orvi_image* image) {
  std::vector<orvi_channel> channels;
  // Absent channels are skipped, so a monochrome image yields Y alone. Alpha comes last, after the
  // colour planes.
  for (orvi_channel c : {orvi_channel_Y, orvi_channel_Cb, orvi_channel_Cr, orvi_channel_R,
                         orvi_channel_G, orvi_channel_B, orvi_channel_Alpha}) {
    if (orvi_image_has_channel(image, c)) channels.push_back(c);
  }
  return channels;
}

// The stride counts bytes, also for deep samples. Above 8 bits a sample is two bytes in the
// machine's own order, and memcpy reads it without asking for alignment.
uint32_t sample_at(const uint8_t* plane, size_t stride, int depth, int x, int y) {
  const uint8_t* row = plane + static_cast<size_t>(y) * stride;
  if (depth <= 8) return row[x];
  uint16_t v;
  std::memcpy(&v, row + 2 * static_cast<size_t>(x), 2);
  return v;
}

// The counterpart of sample_at. The value is narrowed and not clamped, so the caller keeps it
// within the depth.
void set_sample(uint8_t* plane, size_t stride, int depth, int x, int y, uint32_t v) {
  uint8_t* row = plane + static_cast<size_t>(y) * stride;
  if (depth <= 8) {
    row[x] = static_cast<uint8_t>(v);
  } else {
    const uint16_t s = static_cast<uint16_t>(v);
    std::memcpy(row + 2 * static_cast<size_t>(x), &s, 2);
  }
}

// A smooth pattern with texture; each plane and seed gives another one.
void fill_plane(orvi_image* image, orvi_channel channel, int depth, uint32_t seed) {
  size_t stride = 0;
  uint8_t* plane = orvi_image_get_plane2(image, channel, &stride);
  const int w = orvi_image_get_width(image, channel);
  const int h = orvi_image_get_height(image, channel);
  // The largest sample value: 255 for 8 bits, 1023 for 10.
  const uint32_t max = (1u << depth) - 1;
  const int phase = static_cast<int>(channel);
  // The noise generator starts from the seed and the channel alone and wraps as unsigned
  // arithmetic, so the same arguments repeat the same noise.
  uint32_t state = seed * 2654435761u + static_cast<uint32_t>(phase) * 40503u + 1;
  for (int y = 0; y < h; y++) {
    for (int x = 0; x < w; x++) {
      state = state * 1664525u + 1013904223u;
      // The waves stay between 0.15 and 0.85 of the range and the noise adds at most 0.03 either
      // way, so the pattern keeps clear of black and full white.
      const double base =
          0.5 + 0.35 * std::sin((x + 3.0 * phase) / 9.0) * std::cos((y + 5.0 * seed) / 13.0);
      const double noise = static_cast<double>(state >> 24) / 255.0 - 0.5;
      double v = (base + 0.06 * noise) * max;
      v = std::clamp(v, 0.0, static_cast<double>(max));
      set_sample(plane, stride, depth, x, y, static_cast<uint32_t>(std::lround(v)));
    }
  }
}

// Odd sizes round up: 5x3 gives 3x2 for 4:2:0 and 3x3 for 4:2:2. Any other chroma keeps the full
// size.
void chroma_size(orvi_chroma chroma, int width, int height, int* cw, int* ch) {
  *cw = width;
  *ch = height;
  if (chroma == orvi_chroma_420 || chroma == orvi_chroma_422) *cw = (width + 1) / 2;
  if (chroma == orvi_chroma_420) *ch = (height + 1) / 2;
}

}  // namespace

// ---------------------------------------------------------------------------

Module::~Module() {
  if (m_handle) dlclose(m_handle);
}

// RTLD_NOW resolves the functions a module needs here, so a missing one fails the load and not a
// later call. RTLD_LOCAL keeps the symbols of different plug-ins apart. On failure the result is
// null and the reason goes to error, which may be null.
std::unique_ptr<Module> Module::load(const std::string& path, std::string* error) {
  // RTLD_NODELETE: a module stays mapped after dlclose, so that its
  // thread-local storage (plug-ins keep their messages there) is still valid
  // when LeakSanitizer scans the threads at exit.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (!handle) {
    const char* text = dlerror();
    if (error) *error = text ? text : "dlopen failed";
    return nullptr;
  }
  dlerror();
  void* symbol = dlsym(handle, "plugin_info");
  if (!symbol) {
    if (error) *error = "no plugin_info in " + path;
    // No Module owns the handle yet, so this path has to close it itself.
    dlclose(handle);
    return nullptr;
  }
  std::unique_ptr<Module> module(new Module());
  module->m_handle = handle;
  module->m_info = static_cast<const orvi_plugin_info*>(symbol);
  return module;
}

// The type field tells what the untyped plugin pointer refers to, so the cast is made only after
// it matches. A module of another type gives null.
const orvi_decoder_plugin* Module::decoder() const {
  if (!m_info || m_info->type != orvi_plugin_type_decoder) return nullptr;
  return static_cast<const orvi_decoder_plugin*>(m_info->plugin);
}

const orvi_encoder_plugin* Module::encoder() const {
  if (!m_info || m_info->type != orvi_plugin_type_encoder) return nullptr;
  return static_cast<const orvi_encoder_plugin*>(m_info->plugin);
}

// ---------------------------------------------------------------------------

orvi_error decode(const orvi_decoder_plugin* plugin, const Bytes& config, const Bytes& data,
                  Image* out, const orvi_security_limits* limits, int threads) {
  if (!plugin || !out) return harness_error("no plug-in or output");
  if (plugin->init_plugin) plugin->init_plugin();
  void* decoder = nullptr;
  orvi_error err = plugin->new_decoder(&decoder);
  // No decoder object is there to free at this point.
  if (!is_ok(err)) return err;
  // The version is tested first, so set_decoding_threads is read only from records that declare
  // version 6 or later.
  if (threads > 0 && plugin->plugin_api_version >= 6 && plugin->set_decoding_threads) {
    plugin->set_decoding_threads(decoder, threads);
  }
  // The configuration goes in ahead of the coded data, since the decoder needs its parameters
  // before the first picture.
  if (!config.empty()) err = plugin->push_data(decoder, config.data(), config.size());
  if (is_ok(err)) err = plugin->push_data(decoder, data.data(), data.size());
  orvi_image* image = nullptr;
  if (is_ok(err)) {
    // Limits reach the plug-in only through decode_next_image, which needs version 4. Otherwise
    // decode_image runs and takes none.
    if (limits && plugin->plugin_api_version >= 4 && plugin->decode_next_image) {
      err = plugin->decode_next_image(decoder, &image, limits);
    } else {
      err = plugin->decode_image(decoder, &image);
    }
  }
  err = keep_message(err);
  plugin->free_decoder(decoder);
  // Success without an image becomes an error, so an ok result means that out holds one.
  if (is_ok(err) && !image) err = harness_error("decoder gave no image");
  if (!is_ok(err)) {
    if (image) orvi_image_release(image);
    return err;
  }
  out->reset(image);
  return err;
}

orvi_error encode(const orvi_encoder_plugin* plugin, const orvi_image* image,
                  const EncodeSettings& settings, std::vector<Piece>* out) {
  if (!plugin || !image || !out) return harness_error("no plug-in, image or output");
  if (plugin->init_plugin) plugin->init_plugin();
  void* encoder = nullptr;
  orvi_error err = plugin->new_encoder(&encoder);
  if (!is_ok(err)) return err;

  // Either lossless or a quality is set, not both. The named parameters follow and can therefore
  // adjust what this chose.
  if (settings.lossless) {
    err = plugin->set_parameter_lossless(encoder, 1);
  } else {
    err = plugin->set_parameter_quality(encoder, settings.quality);
  }

  for (const auto& [name, value] : settings.parameters) {
    if (!is_ok(err)) break;
    // Settings arrive as text, and the plug-in's own list decides which setter gets them. A name
    // that is not listed keeps the string type.
    orvi_encoder_parameter_type type = orvi_encoder_parameter_type_string;
    if (plugin->list_parameters) {
      for (const orvi_encoder_parameter* const* p = plugin->list_parameters(encoder); p && *p;
           p++) {
        if (name == (*p)->name) type = (*p)->type;
      }
    }
    switch (type) {
      case orvi_encoder_parameter_type_integer:
        err = plugin->set_parameter_integer(encoder, name.c_str(), std::atoi(value.c_str()));
        break;
      case orvi_encoder_parameter_type_boolean:
        // Only "true" and "1" switch a boolean on; any other text switches it off.
        err = plugin->set_parameter_boolean(encoder, name.c_str(), value == "true" || value == "1");
        break;
      default:
        err = plugin->set_parameter_string(encoder, name.c_str(), value.c_str());
        break;
    }
  }

  if (is_ok(err)) err = plugin->encode_image(encoder, image, orvi_image_input_class_normal);

  // Cleared even when a step before failed, so no pieces of an earlier run remain. An error in the
  // loop leaves the pieces collected so far.
  out->clear();
  while (is_ok(err)) {
    // Reset for each round, because a null pointer is the end mark. A piece with a pointer and
    // size 0 is kept as an empty piece.
    uint8_t* data = nullptr;
    int size = 0;
    orvi_encoded_data_type type = orvi_encoded_data_type_HEVC_image;
    err = plugin->get_compressed_data(encoder, &data, &size, &type);
    if (!is_ok(err) || !data) break;
    if (size < 0) {
      err = harness_error("negative piece size");
      break;
    }
    // The bytes are copied now, as the plug-in's buffer need not survive the next call or
    // free_encoder.
    out->push_back({type, Bytes(data, data + size)});
  }
  err = keep_message(err);
  plugin->free_encoder(encoder);
  return err;
}

// ---------------------------------------------------------------------------

Bytes length_prefixed(const std::vector<Bytes>& units) {
  Bytes out;
  for (const Bytes& u : units) {
    // The length is four bytes, big-endian: a unit of 300 bytes is preceded by 00 00 01 2C.
    const uint32_t n = static_cast<uint32_t>(u.size());
    out.push_back(static_cast<uint8_t>(n >> 24));
    out.push_back(static_cast<uint8_t>(n >> 16));
    out.push_back(static_cast<uint8_t>(n >> 8));
    out.push_back(static_cast<uint8_t>(n));
    out.insert(out.end(), u.begin(), u.end());
  }
  return out;
}

// Bytes ahead of the first start code are dropped, and input without one gives an empty list. For
// example 00 00 01 65 88 00 00 00 01 41 has starts 3 and 9; the first unit ends at 6, loses one
// zero and becomes 65 88, the second is 41.
std::vector<Bytes> split_annexb(const Bytes& s) {
  std::vector<Bytes> units;
  // Positions just after each start code.
  std::vector<size_t> starts;
  // Written as i + 2 < size because size - 2 would wrap for input shorter than two bytes.
  for (size_t i = 0; i + 2 < s.size(); i++) {
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
      starts.push_back(i + 3);
      i += 2;
    }
  }
  for (size_t k = 0; k < starts.size(); k++) {
    size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : s.size();
    // A four-byte start code leaves one more zero before the next one;
    // trailing zeros belong to no unit.
    while (end > starts[k] && s[end - 1] == 0) end--;
    units.emplace_back(s.begin() + static_cast<std::ptrdiff_t>(starts[k]),
                       s.begin() + static_cast<std::ptrdiff_t>(end));
  }
  return units;
}

// split_annexb gives the same units back as long as none is empty, ends in a zero or contains a
// start code.
Bytes to_annexb(const std::vector<Bytes>& units) {
  Bytes out;
  for (const Bytes& u : units) {
    out.insert(out.end(), {0, 0, 0, 1});
    out.insert(out.end(), u.begin(), u.end());
  }
  return out;
}

std::vector<Bytes> piece_bytes(const std::vector<Piece>& pieces) {
  std::vector<Bytes> out;
  for (const Piece& p : pieces) out.push_back(p.bytes);
  return out;
}

Bytes concatenate(const std::vector<Piece>& pieces) {
  Bytes out;
  for (const Piece& p : pieces) out.insert(out.end(), p.bytes.begin(), p.bytes.end());
  return out;
}

// ---------------------------------------------------------------------------

Image make_ycbcr(int width, int height, orvi_chroma chroma, int depth, uint32_t seed) {
  orvi_image* image = nullptr;
  if (!is_ok(orvi_image_create(width, height, orvi_colorspace_YCbCr, chroma, &image))) {
    return nullptr;
  }
  // Ownership is taken before the planes are added, so the early returns below release the image.
  Image owned(image);
  int cw, ch;
  chroma_size(chroma, width, height, &cw, &ch);
  if (!is_ok(orvi_image_add_plane(image, orvi_channel_Y, width, height, depth)) ||
      !is_ok(orvi_image_add_plane(image, orvi_channel_Cb, cw, ch, depth)) ||
      !is_ok(orvi_image_add_plane(image, orvi_channel_Cr, cw, ch, depth))) {
    return nullptr;
  }
  for (orvi_channel c : {orvi_channel_Y, orvi_channel_Cb, orvi_channel_Cr}) {
    fill_plane(image, c, depth, seed);
  }
  return owned;
}

Image make_monochrome(int width, int height, int depth, uint32_t seed) {
  orvi_image* image = nullptr;
  if (!is_ok(orvi_image_create(width, height, orvi_colorspace_monochrome, orvi_chroma_monochrome,
                               &image))) {
    return nullptr;
  }
  Image owned(image);
  if (!is_ok(orvi_image_add_plane(image, orvi_channel_Y, width, height, depth))) return nullptr;
  fill_plane(image, orvi_channel_Y, depth, seed);
  return owned;
}

Image make_rgb_planar(int width, int height, int depth, bool alpha, uint32_t seed) {
  orvi_image* image = nullptr;
  if (!is_ok(orvi_image_create(width, height, orvi_colorspace_RGB, orvi_chroma_444, &image))) {
    return nullptr;
  }
  Image owned(image);
  std::vector<orvi_channel> channels = {orvi_channel_R, orvi_channel_G, orvi_channel_B};
  // Alpha gets the same kind of pattern as the colours, so it is not opaque.
  if (alpha) channels.push_back(orvi_channel_Alpha);
  for (orvi_channel c : channels) {
    if (!is_ok(orvi_image_add_plane(image, c, width, height, depth))) return nullptr;
    fill_plane(image, c, depth, seed);
  }
  return owned;
}

// Planes follow one another with the stride padding left out. Samples deeper than 8 bits take two
// bytes, low byte first, the layout that from_raw reads and ffmpeg_pix_fmt names.
Bytes to_raw(const orvi_image* image) {
  Bytes out;
  for (orvi_channel c : channels_of(image)) {
    size_t stride = 0;
    const uint8_t* plane = orvi_image_get_plane_readonly2(image, c, &stride);
    const int w = orvi_image_get_width(image, c);
    const int h = orvi_image_get_height(image, c);
    const int depth = orvi_image_get_bits_per_pixel_range(image, c);
    for (int y = 0; y < h; y++) {
      for (int x = 0; x < w; x++) {
        const uint32_t v = sample_at(plane, stride, depth, x, y);
        out.push_back(static_cast<uint8_t>(v));
        if (depth > 8) out.push_back(static_cast<uint8_t>(v >> 8));
      }
    }
  }
  return out;
}

Image from_raw(const Bytes& raw, int width, int height, orvi_chroma chroma, int depth) {
  orvi_image* image = nullptr;
  const bool mono = chroma == orvi_chroma_monochrome;
  if (!is_ok(orvi_image_create(width, height,
                               mono ? orvi_colorspace_monochrome : orvi_colorspace_YCbCr, chroma,
                               &image))) {
    return nullptr;
  }
  Image owned(image);
  int cw, ch;
  chroma_size(chroma, width, height, &cw, &ch);
  const int bps = bytes_per_sample(depth);
  // A 5x3 4:2:0 image at 10 bits needs 2 * (15 + 2 * 3 * 2) = 54 bytes. Matching the size exactly
  // here lets the loops below read raw without checking each position.
  const size_t expected =
      static_cast<size_t>(bps) *
      (static_cast<size_t>(width) * height + (mono ? 0 : 2 * static_cast<size_t>(cw) * ch));
  if (raw.size() != expected) return nullptr;
  size_t pos = 0;
  std::vector<orvi_channel> channels = {orvi_channel_Y};
  if (!mono) channels.insert(channels.end(), {orvi_channel_Cb, orvi_channel_Cr});
  for (orvi_channel c : channels) {
    const int w = c == orvi_channel_Y ? width : cw;
    const int h = c == orvi_channel_Y ? height : ch;
    if (!is_ok(orvi_image_add_plane(image, c, w, h, depth))) return nullptr;
    size_t stride = 0;
    uint8_t* plane = orvi_image_get_plane2(image, c, &stride);
    for (int y = 0; y < h; y++) {
      for (int x = 0; x < w; x++) {
        uint32_t v = raw[pos++];
        if (bps == 2) v |= static_cast<uint32_t>(raw[pos++]) << 8;
        set_sample(plane, stride, depth, x, y, v);
      }
    }
  }
  return owned;
}

// 4:2:0 at 10 bits is "yuv420p10le" and at 8 bits plain "yuv420p". An empty name means that the
// chroma has no counterpart here.
std::string ffmpeg_pix_fmt(orvi_chroma chroma, int depth) {
  std::string name;
  switch (chroma) {
    case orvi_chroma_monochrome:
      name = "gray";
      break;
    case orvi_chroma_420:
      name = "yuv420p";
      break;
    case orvi_chroma_422:
      name = "yuv422p";
      break;
    case orvi_chroma_444:
      name = "yuv444p";
      break;
    default:
      return "";
  }
  if (depth > 8) name += std::to_string(depth) + "le";
  return name;
}

Bytes to_pnm(const orvi_image* image) {
  std::vector<orvi_channel> channels;
  // PNM has no place for alpha, so it is left out. An image without R is written as its Y plane
  // alone, even when it has chroma.
  if (orvi_image_has_channel(image, orvi_channel_R)) {
    channels = {orvi_channel_R, orvi_channel_G, orvi_channel_B};
  } else {
    channels = {orvi_channel_Y};
  }
  const int w = orvi_image_get_width(image, channels[0]);
  const int h = orvi_image_get_height(image, channels[0]);
  const int depth = orvi_image_get_bits_per_pixel_range(image, channels[0]);
  std::ostringstream header;
  header << (channels.size() == 3 ? "P6" : "P5") << "\n"
         << w << " " << h << "\n"
         << ((1u << depth) - 1) << "\n";
  const std::string text = header.str();
  Bytes out(text.begin(), text.end());
  std::vector<const uint8_t*> planes;
  std::vector<size_t> strides;
  for (orvi_channel c : channels) {
    size_t stride = 0;
    planes.push_back(orvi_image_get_plane_readonly2(image, c, &stride));
    strides.push_back(stride);
  }
  for (int y = 0; y < h; y++) {
    for (int x = 0; x < w; x++) {
      for (size_t k = 0; k < channels.size(); k++) {
        const uint32_t v = sample_at(planes[k], strides[k], depth, x, y);
        if (depth > 8) out.push_back(static_cast<uint8_t>(v >> 8));  // PNM is big-endian
        out.push_back(static_cast<uint8_t>(v));
      }
    }
  }
  return out;
}

bool equal_planes(const orvi_image* a, const orvi_image* b, std::string* why) {
  // Returns false so that a mismatch can be reported and returned in one statement.
  auto say = [&](const std::string& text) {
    if (why) *why = text;
    return false;
  };
  const auto ca = channels_of(a);
  // The lists have a fixed order, so comparing them compares the sets of channels. Sizes and
  // depths are compared next, before any sample is read.
  if (ca != channels_of(b)) return say("different channels");
  for (orvi_channel c : ca) {
    const int w = orvi_image_get_width(a, c), h = orvi_image_get_height(a, c);
    const int d = orvi_image_get_bits_per_pixel_range(a, c);
    if (w != orvi_image_get_width(b, c) || h != orvi_image_get_height(b, c)) {
      return say("channel " + std::to_string(c) + ": size " + std::to_string(w) + "x" +
                 std::to_string(h) + " against " + std::to_string(orvi_image_get_width(b, c)) +
                 "x" + std::to_string(orvi_image_get_height(b, c)));
    }
    if (d != orvi_image_get_bits_per_pixel_range(b, c)) {
      return say("channel " + std::to_string(c) + ": depth " + std::to_string(d) + " against " +
                 std::to_string(orvi_image_get_bits_per_pixel_range(b, c)));
    }
    size_t sa = 0, sb = 0;
    const uint8_t* pa = orvi_image_get_plane_readonly2(a, c, &sa);
    const uint8_t* pb = orvi_image_get_plane_readonly2(b, c, &sb);
    for (int y = 0; y < h; y++) {
      for (int x = 0; x < w; x++) {
        const uint32_t va = sample_at(pa, sa, d, x, y), vb = sample_at(pb, sb, d, x, y);
        if (va != vb) {
          return say("channel " + std::to_string(c) + " at (" + std::to_string(x) + "," +
                     std::to_string(y) + "): " + std::to_string(va) + " against " +
                     std::to_string(vb));
        }
      }
    }
  }
  return true;
}

double psnr(const orvi_image* a, const orvi_image* b) {
  double sum = 0, count = 0, peak = 0;
  for (orvi_channel c : channels_of(a)) {
    if (!orvi_image_has_channel(b, c)) return 0;
    const int w = orvi_image_get_width(a, c), h = orvi_image_get_height(a, c);
    const int d = orvi_image_get_bits_per_pixel_range(a, c);
    if (w != orvi_image_get_width(b, c) || h != orvi_image_get_height(b, c) ||
        d != orvi_image_get_bits_per_pixel_range(b, c)) {
      return 0;
    }
    peak = std::max(peak, static_cast<double>((1u << d) - 1));
    size_t sa = 0, sb = 0;
    const uint8_t* pa = orvi_image_get_plane_readonly2(a, c, &sa);
    const uint8_t* pb = orvi_image_get_plane_readonly2(b, c, &sb);
    for (int y = 0; y < h; y++) {
      for (int x = 0; x < w; x++) {
        const double e = static_cast<double>(sample_at(pa, sa, d, x, y)) -
                         static_cast<double>(sample_at(pb, sb, d, x, y));
        sum += e * e;
        count += 1;
      }
    }
  }
  if (count == 0) return 0;
  if (sum == 0) return 1e9;
  return 10.0 * std::log10(peak * peak / (sum / count));
}

// ---------------------------------------------------------------------------

Bytes read_file(const std::string& path) {
  // A file that cannot be opened reads as an empty buffer, just like an empty file.
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const Bytes& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

// Bits go in with the highest first. m_bit is the next free position in the last byte, and 0 means
// that a new byte must be started. On an empty writer put(5, 3) leaves the byte A0.
void BitWriter::put(uint64_t value, int bits) {
  for (int i = bits - 1; i >= 0; i--) {
    if (m_bit == 0) m_bytes.push_back(0);
    if ((value >> i) & 1) m_bytes.back() |= static_cast<uint8_t>(0x80 >> m_bit);
    m_bit = (m_bit + 1) % 8;
  }
}

void BitWriter::ue(uint32_t value) {
  // Exp-Golomb code: value + 1 in binary behind as many zeros as it has bits after its first.
  // Value 3 becomes 4, len is 2, and 00100 is written. The 64-bit type keeps the largest value
  // from wrapping to 0.
  const uint64_t x = uint64_t{value} + 1;
  int len = 0;
  while ((x >> len) > 1) len++;
  put(0, len);
  put(x, len + 1);
}

Bytes BitWriter::finish() {
  // A one bit and then zeros up to the byte boundary. The one is written even when the data is
  // already aligned, which then adds a byte 80.
  put(1, 1);
  while (m_bit != 0) put(0, 1);
  return m_bytes;
}

Bytes add_emulation_prevention(const Bytes& payload) {
  Bytes out;
  int zeros = 0;
  for (uint8_t b : payload) {
    // After two zeros a byte of 0 to 3 could look like a start code or an escape, so a 3 goes in
    // between. The count starts again behind it: 00 00 00 00 01 becomes 00 00 03 00 00 03 01.
    if (zeros >= 2 && b <= 3) {
      out.push_back(3);
      zeros = 0;
    }
    out.push_back(b);
    zeros = b == 0 ? zeros + 1 : 0;
  }
  return out;
}

std::vector<std::string> parameter_names(const orvi_encoder_plugin* plugin, void* encoder) {
  std::vector<std::string> names;
  // The list ends with a null pointer.
  for (const orvi_encoder_parameter** p = plugin->list_parameters(encoder); *p; p++) {
    names.push_back((*p)->name);
  }
  return names;
}

const char* plugin_dir() { return ORVI_PLUGIN_DIR; }

const Module& plugin_module(const std::string& file_name) {
  // Never freed: the modules stay loaded until the process ends.
  static auto* loaded = new std::map<std::string, std::unique_ptr<Module>>;
  // A failed load leaves the slot null, so the next call for that name tries again.
  std::unique_ptr<Module>& slot = (*loaded)[file_name];
  if (!slot) {
    std::string error;
    slot = Module::load(std::string(plugin_dir()) + "/" + file_name, &error);
    if (!slot) throw std::runtime_error(error);
  }
  return *slot;
}

const orvi_decoder_plugin* decoder_record(const std::string& file_name) {
  // The record lies inside the cached module and so stays valid for the rest of the process.
  const orvi_decoder_plugin* record = plugin_module(file_name).decoder();
  if (record == nullptr) throw std::runtime_error(file_name + " holds no decoder record");
  return record;
}

const orvi_encoder_plugin* encoder_record(const std::string& file_name) {
  const orvi_encoder_plugin* record = plugin_module(file_name).encoder();
  if (record == nullptr) throw std::runtime_error(file_name + " holds no encoder record");
  return record;
}

std::string message(const orvi_error& err) { return err.message ? err.message : ""; }

std::string temp_path(const std::string& name) { return temp_dir() + "/" + name; }

std::string temp_dir() {
  // Kept on the heap: the exit handler that removes the directory runs after
  // the static strings of this function are gone.
  static const std::string* const dir = [] {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/orvi-codec-XXXXXX";
    // mkdtemp writes the final name over the X characters, so it needs a writable buffer with its
    // own terminator.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    const char* made = mkdtemp(buf.data());
    // Returns before the exit handler is registered, so the shared /tmp is not removed at exit.
    if (!made) return new std::string("/tmp");
    auto* path = new std::string(made);
    // Gone with the test process, whatever the tests left in it.
    std::atexit([] {
      // The error_code form reports a failed removal without throwing, which would end the program
      // inside an exit handler.
      std::error_code ec;
      std::filesystem::remove_all(*dir, ec);
    });
    return path;
  }();
  return *dir;
}

int run(const std::string& command, std::string* output) {
  // The redirection binds to the last command of the line only: in "a; b" the errors of a are not
  // captured.
  const std::string full = command + " 2>&1";
  FILE* pipe = popen(full.c_str(), "r");
  if (!pipe) return -1;
  std::string text;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) text.append(buf, n);
  // The output has been read to its end by now, so the command cannot be stuck on a full pipe
  // while pclose waits for it.
  const int status = pclose(pipe);
  if (output) *output = text;
  if (status == -1) return -1;
  // A death by signal is reported the way shells do it: signal 9 gives 137. The value -1 is left
  // for a command that could not be started or waited for.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool have_program(const std::string& name) {
  return run("command -v " + name + " >/dev/null") == 0;
}

// The address sanitizer reserves a huge range of addresses for its shadow memory, which does not
// go with a limit on address space. GCC defines a macro for it and Clang answers __has_feature,
// whose test is nested because other preprocessors cannot parse the call.
bool address_space_limits_testable() {
#if defined(__SANITIZE_ADDRESS__)
  return false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  return false;
#else
  return true;
#endif
#else
  return true;
#endif
}

}  // namespace plugin_harness

namespace plugin_harness {

// Caps the address space a little above its present size, allocates until malloc fails, and then
// frees up to left_bytes again. The hard limit is lowered as well, so the cap outlasts the object:
// the destructor returns the blocks but does not raise the limit.
MemoryTaken::MemoryTaken(size_t left_bytes) {
  size_t mapped_kb = 0;
  {
    // Gone before the memory is taken: what it frees would be left over.
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
      // The number starts after the seven characters of "VmSize:", and strtoull skips the blanks
      // before it. It is in kilobytes, hence the factor 1024 below.
      if (line.rfind("VmSize:", 0) == 0) mapped_kb = std::strtoull(line.c_str() + 7, nullptr, 10);
    }
  }
  rlimit limit;
  limit.rlim_cur = limit.rlim_max = mapped_kb * 1024 + left_bytes;
  // _Exit skips destructors and exit handlers, and the code 97 lets a parent process tell a failed
  // setup from a test result.
  if (mapped_kb == 0 || setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(97);
  // The largest blocks first; each block holds the list.
  for (size_t size = size_t{1} << 22; size >= sizeof(Held); size /= 2) {
    while (void* p = std::malloc(size)) {
      // The node is built inside the block it describes, since a list kept elsewhere would need
      // memory of its own.
      m_held = new (p) Held{m_held, size};
    }
  }
  // The list turned round, the largest first: `left_bytes` go back, in the
  // largest blocks that fit what is still to give.
  Held* largest_first = nullptr;
  // Blocks were pushed at the front, so the smallest stand first at this point.
  while (m_held) {
    Held* next = m_held->next;
    m_held->next = largest_first;
    largest_first = m_held;
    m_held = next;
  }
  size_t to_give = left_bytes;
  while (largest_first) {
    Held* next = largest_first->next;
    // With 6 MiB to give, one 4 MiB block is freed, the other 4 MiB blocks no longer fit, and a 2
    // MiB block makes up the rest. Blocks that stay go back to m_held for the destructor.
    if (largest_first->size <= to_give) {
      to_give -= largest_first->size;
      std::free(largest_first);
    } else {
      largest_first->next = m_held;
      m_held = largest_first;
    }
    largest_first = next;
  }
}

MemoryTaken::~MemoryTaken() {
  while (m_held) {
    // Read before the free, because the node lies in the block that is being released.
    Held* next = m_held->next;
    std::free(m_held);
    m_held = next;
  }
}

}  // namespace plugin_harness
