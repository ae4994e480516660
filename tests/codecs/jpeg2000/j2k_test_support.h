// What the JPEG 2000 module tests share: loading the built modules, planes
// as raw component files (the layout opj_compress, opj_decompress,
// ojph_compress and ojph_expand use), and the main header of a codestream.
#ifndef ORVI_TESTS_CODECS_JPEG2000_SUPPORT_H
#define ORVI_TESTS_CODECS_JPEG2000_SUPPORT_H

#include <catch2/catch_test_macros.hpp>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "plugin_harness.h"

namespace j2k_test {

using plugin_harness::Bytes;
using plugin_harness::Image;

inline bool ok(const orvi_error& e) { return e.code == orvi_error_Ok; }

// Adds an alpha plane of full size: a diagonal ramp.
inline void add_alpha(orvi_image* image, int depth) {
  const int w = orvi_image_get_width(image, orvi_channel_Y);
  const int h = orvi_image_get_height(image, orvi_channel_Y);
  REQUIRE(orvi_image_add_plane(image, orvi_channel_Alpha, w, h, depth).code == orvi_error_Ok);
  size_t stride = 0;
  uint8_t* p = orvi_image_get_plane2(image, orvi_channel_Alpha, &stride);
  const uint32_t max = (1u << depth) - 1;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const uint32_t v = uint32_t(x * 7 + y * 13) * max / uint32_t(7 * w + 13 * h);
      if (depth <= 8) {
        p[size_t(y) * stride + size_t(x)] = uint8_t(v);
      } else {
        reinterpret_cast<uint16_t*>(p + size_t(y) * stride)[x] = uint16_t(v);
      }
    }
  }
}

// A test picture of the modules.
struct Picture {
  const char* name;
  int width, height;
  orvi_chroma chroma;  // monochrome, 420, 422, 444; RGB below
  int depth;
  bool rgb, alpha;
};

inline Image make(const Picture& p, uint32_t seed = 3) {
  if (p.rgb) return plugin_harness::make_rgb_planar(p.width, p.height, p.depth, p.alpha, seed);
  if (p.chroma == orvi_chroma_monochrome) {
    return plugin_harness::make_monochrome(p.width, p.height, p.depth, seed);
  }
  Image image = plugin_harness::make_ycbcr(p.width, p.height, p.chroma, p.depth, seed);
  if (p.alpha) add_alpha(image.get(), p.depth);
  return image;
}

// Empty when equal, else where the two sample files first differ.
inline std::string difference(const Bytes& a, const Bytes& b) {
  if (a == b) return {};
  size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size()) +
         ", first difference at byte " + std::to_string(i);
}

// The samples of one plane, row after row, 1 byte a sample up to 8 bits
// and 2 (little endian) above.
inline Bytes plane_bytes(const orvi_image* image, orvi_channel channel) {
  size_t stride = 0;
  const uint8_t* p = orvi_image_get_plane_readonly2(image, channel, &stride);
  REQUIRE(p != nullptr);
  const int w = orvi_image_get_width(image, channel);
  const int h = orvi_image_get_height(image, channel);
  const int bytes = orvi_image_get_bits_per_pixel_range(image, channel) > 8 ? 2 : 1;
  Bytes out;
  for (int y = 0; y < h; ++y) {
    const uint8_t* row = p + size_t(y) * stride;
    for (int x = 0; x < w; ++x) {
      if (bytes == 1) {
        out.push_back(row[x]);
      } else {
        const uint16_t v = reinterpret_cast<const uint16_t*>(row)[x];
        out.push_back(uint8_t(v & 0xff));
        out.push_back(uint8_t(v >> 8));
      }
    }
  }
  return out;
}

// The planes of those channels one after the other.
inline Bytes planes_bytes(const orvi_image* image, const std::vector<orvi_channel>& channels) {
  Bytes out;
  for (orvi_channel c : channels) {
    const Bytes p = plane_bytes(image, c);
    out.insert(out.end(), p.begin(), p.end());
  }
  return out;
}

// The channels an image has, in the order a codestream holds them.
inline std::vector<orvi_channel> coded_channels(const orvi_image* image) {
  std::vector<orvi_channel> out;
  if (orvi_image_has_channel(image, orvi_channel_R)) {
    out = {orvi_channel_R, orvi_channel_G, orvi_channel_B};
  } else if (orvi_image_has_channel(image, orvi_channel_Cb)) {
    out = {orvi_channel_Y, orvi_channel_Cb, orvi_channel_Cr};
  } else {
    out = {orvi_channel_Y};
  }
  if (orvi_image_has_channel(image, orvi_channel_Alpha)) out.push_back(orvi_channel_Alpha);
  return out;
}

// Every plane of `image` equals the same plane of `reference`.
inline void require_equal_planes(const orvi_image* image, const orvi_image* reference) {
  const auto channels = coded_channels(reference);
  REQUIRE(coded_channels(image) == channels);
  for (orvi_channel c : channels) {
    INFO("channel " << int(c));
    CHECK(orvi_image_get_width(image, c) == orvi_image_get_width(reference, c));
    CHECK(orvi_image_get_height(image, c) == orvi_image_get_height(reference, c));
    CHECK(orvi_image_get_bits_per_pixel_range(image, c) ==
          orvi_image_get_bits_per_pixel_range(reference, c));
    CHECK(difference(plane_bytes(image, c), plane_bytes(reference, c)) == "");
  }
}

// PSNR over all coded planes (each at its own peak).
inline double psnr(const orvi_image* a, const orvi_image* b) { return plugin_harness::psnr(a, b); }

// Offset of the first marker segment `marker` in the main header, or 0.
inline size_t find_marker(const Bytes& cs, uint16_t marker) {
  size_t at = 2;  // after SOC
  while (at + 4 <= cs.size()) {
    const uint16_t m = uint16_t(cs[at] << 8 | cs[at + 1]);
    if (m == marker) return at;
    if (m == 0xff90 || m == 0xff93) return 0;  // SOT / SOD: end of the main header
    at += 2 + (size_t(cs[at + 2]) << 8 | cs[at + 3]);
  }
  return 0;
}

inline void put32(Bytes& b, size_t at, uint32_t v) {
  b[at] = uint8_t(v >> 24);
  b[at + 1] = uint8_t(v >> 16);
  b[at + 2] = uint8_t(v >> 8);
  b[at + 3] = uint8_t(v);
}

// SIZ fields by offset from the start of the codestream.
constexpr size_t kXsiz = 8, kYsiz = 12, kXTsiz = 24, kYTsiz = 28, kCsiz = 40;
// Ssiz, XRsiz, YRsiz of component c.
inline size_t ssiz(size_t c) { return 42 + 3 * c; }

// Largest difference of two sample files of the same layout.
inline int max_difference(const Bytes& a, const Bytes& b, int depth) {
  REQUIRE(a.size() == b.size());
  const size_t bytes = depth > 8 ? 2 : 1;
  int most = 0;
  for (size_t i = 0; i + bytes <= a.size(); i += bytes) {
    const int va = bytes == 1 ? a[i] : a[i] | a[i + 1] << 8;
    const int vb = bytes == 1 ? b[i] : b[i] | b[i + 1] << 8;
    most = std::max(most, va > vb ? va - vb : vb - va);
  }
  return most;
}

inline std::string quote(const std::string& s) { return "'" + s + "'"; }

inline void write(const std::string& path, const Bytes& data) {
  plugin_harness::write_file(path, data);
}

inline Bytes read(const std::string& path) { return plugin_harness::read_file(path); }

// Runs a command and requires it to succeed.
inline void run_ok(const std::string& command) {
  std::string output;
  const int status = plugin_harness::run(command, &output);
  INFO(command << "\n" << output);
  REQUIRE(status == 0);
}

inline std::string tmp(const std::string& name) { return plugin_harness::temp_path(name); }

// What ffmpeg's own JPEG 2000 decoder (not OpenJPEG) gives for a
// codestream: the components one after the other at their coded depth.
// One, three or four full-size components come out as gray or interleaved
// RGB(A), scaled to 8 or 16 bits.
inline Bytes ffmpeg_components(const std::string& j2k, int components, orvi_chroma chroma,
                               int depth) {
  const bool full = components == 1 || chroma == orvi_chroma_444;
  const bool wide = depth > 8;
  std::string fmt;
  if (components == 1) {
    fmt = wide ? "gray16le" : "gray";
  } else if (!full) {
    fmt = plugin_harness::ffmpeg_pix_fmt(chroma, depth);
    if (components == 4) fmt.insert(3, "a");  // yuv420p -> yuva420p
  } else if (components == 3) {
    fmt = wide ? "rgb48le" : "rgb24";
  } else {
    fmt = wide ? "rgba64le" : "rgba";
  }
  const std::string out = j2k + "-ff.raw";
  run_ok("ffmpeg -v error -y -c:v jpeg2000 -i " + quote(j2k) + " -f rawvideo -pix_fmt " + fmt +
         " " + quote(out));
  Bytes raw = read(out);
  if (!full) return raw;
  const size_t bytes = wide ? 2 : 1;
  const size_t n = raw.size() / bytes / size_t(components);
  Bytes planar(raw.size());
  for (size_t i = 0; i < n; ++i) {
    for (size_t k = 0; k < size_t(components); ++k) {
      const size_t from = (i * size_t(components) + k) * bytes;
      const size_t to = (k * n + i) * bytes;
      if (!wide) {
        planar[to] = uint8_t(raw[from] >> (8 - depth));
      } else {
        const unsigned v = unsigned(raw[from] | raw[from + 1] << 8) >> (16 - depth);
        planar[to] = uint8_t(v);
        planar[to + 1] = uint8_t(v >> 8);
      }
    }
  }
  return planar;
}

}  // namespace j2k_test

#endif
