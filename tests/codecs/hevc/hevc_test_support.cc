#include "hevc_test_support.h"

#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace hevc_test {

Module::Module(const std::string& file_name) {
  const std::string path = std::string(ORVI_TEST_HEVC_PLUGIN_DIR) + "/" + file_name;
  // Kept loaded to the end, so that sanitizer reports can name its code.
  m_handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (m_handle == nullptr) throw std::runtime_error("cannot open " + path + ": " + dlerror());
  m_info = static_cast<const orvi_plugin_info*>(dlsym(m_handle, "plugin_info"));
  if (m_info == nullptr) throw std::runtime_error(path + " exports no plugin_info");
}

Module::~Module() {
  if (m_handle) dlclose(m_handle);
}

const orvi_decoder_plugin* Module::decoder() const {
  return m_info->type == orvi_plugin_type_decoder
             ? static_cast<const orvi_decoder_plugin*>(m_info->plugin)
             : nullptr;
}

const orvi_encoder_plugin* Module::encoder() const {
  return m_info->type == orvi_plugin_type_encoder
             ? static_cast<const orvi_encoder_plugin*>(m_info->plugin)
             : nullptr;
}

namespace {
int shift_x(orvi_chroma c) { return c == orvi_chroma_420 || c == orvi_chroma_422 ? 1 : 0; }
int shift_y(orvi_chroma c) { return c == orvi_chroma_420 ? 1 : 0; }
int num_planes(orvi_chroma c) { return c == orvi_chroma_monochrome ? 1 : 3; }
const orvi_channel kChannels[3] = {orvi_channel_Y, orvi_channel_Cb, orvi_channel_Cr};
}  // namespace

int Picture::plane_width(int c) const {
  return c == 0 ? width : (width + shift_x(chroma)) >> shift_x(chroma);
}

int Picture::plane_height(int c) const {
  return c == 0 ? height : (height + shift_y(chroma)) >> shift_y(chroma);
}

Picture make_picture(int width, int height, orvi_chroma chroma, int depth, uint32_t seed) {
  Picture pic;
  pic.width = width;
  pic.height = height;
  pic.chroma = chroma;
  pic.depth = depth;
  const int max = (1 << depth) - 1;
  uint32_t rng = seed * 2654435761u + 12345;
  for (int c = 0; c < num_planes(chroma); c++) {
    const int w = pic.plane_width(c), h = pic.plane_height(c);
    std::vector<uint16_t> plane(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; y++) {
      for (int x = 0; x < w; x++) {
        rng = rng * 1664525u + 1013904223u;
        const double gradient =
            (c == 0 ? x * 0.6 + y * 0.4 : (c == 1 ? x : y) * 0.8) / std::max(1, std::max(w, h));
        const bool square = ((x / 8) + (y / 8)) % 2 == 0;
        double v = gradient * 0.7 + (square ? 0.15 : 0.0) + ((rng >> 24) / 255.0) * 0.08;
        plane[static_cast<size_t>(y) * w + x] =
            static_cast<uint16_t>(std::lround(std::min(1.0, v) * max));
      }
    }
    pic.planes.push_back(std::move(plane));
  }
  return pic;
}

std::vector<uint8_t> to_raw(const Picture& pic) {
  std::vector<uint8_t> raw;
  for (const auto& plane : pic.planes) {
    for (uint16_t v : plane) {
      raw.push_back(static_cast<uint8_t>(v & 0xff));
      if (pic.depth > 8) raw.push_back(static_cast<uint8_t>(v >> 8));
    }
  }
  return raw;
}

Picture from_raw(const std::vector<uint8_t>& raw, int width, int height, orvi_chroma chroma,
                 int depth) {
  Picture pic;
  pic.width = width;
  pic.height = height;
  pic.chroma = chroma;
  pic.depth = depth;
  const size_t bytes = depth > 8 ? 2 : 1;
  size_t pos = 0;
  for (int c = 0; c < num_planes(chroma); c++) {
    const size_t n = static_cast<size_t>(pic.plane_width(c)) * pic.plane_height(c);
    if (raw.size() < pos + n * bytes) throw std::runtime_error("raw picture too short");
    std::vector<uint16_t> plane(n);
    for (size_t i = 0; i < n; i++) {
      plane[i] = bytes == 2 ? static_cast<uint16_t>(raw[pos + 2 * i] | (raw[pos + 2 * i + 1] << 8))
                            : raw[pos + i];
    }
    pos += n * bytes;
    pic.planes.push_back(std::move(plane));
  }
  return pic;
}

orvi_image* to_image(const Picture& pic) {
  orvi_image* img = nullptr;
  const bool mono = pic.chroma == orvi_chroma_monochrome;
  orvi_error err = orvi_image_create(pic.width, pic.height,
                                     mono ? orvi_colorspace_monochrome : orvi_colorspace_YCbCr,
                                     pic.chroma, &img);
  if (err.code != orvi_error_Ok) throw std::runtime_error("orvi_image_create failed");
  for (int c = 0; c < num_planes(pic.chroma); c++) {
    const int w = pic.plane_width(c), h = pic.plane_height(c);
    err = orvi_image_add_plane(img, kChannels[c], w, h, pic.depth);
    if (err.code != orvi_error_Ok) throw std::runtime_error("orvi_image_add_plane failed");
    size_t stride = 0;
    uint8_t* dst = orvi_image_get_plane2(img, kChannels[c], &stride);
    for (int y = 0; y < h; y++) {
      for (int x = 0; x < w; x++) {
        const uint16_t v = pic.planes[c][static_cast<size_t>(y) * w + x];
        if (pic.depth > 8) {
          reinterpret_cast<uint16_t*>(dst + y * stride)[x] = v;
        } else {
          dst[y * stride + x] = static_cast<uint8_t>(v);
        }
      }
    }
  }
  return img;
}

Picture from_image(const orvi_image* img) {
  Picture pic;
  pic.chroma = orvi_image_get_chroma_format(img);
  pic.width = orvi_image_get_width(img, orvi_channel_Y);
  pic.height = orvi_image_get_height(img, orvi_channel_Y);
  pic.depth = orvi_image_get_bits_per_pixel_range(img, orvi_channel_Y);
  for (int c = 0; c < num_planes(pic.chroma); c++) {
    const int w = orvi_image_get_width(img, kChannels[c]);
    const int h = orvi_image_get_height(img, kChannels[c]);
    if (w != pic.plane_width(c) || h != pic.plane_height(c)) {
      throw std::runtime_error("plane of unexpected size");
    }
    const int depth = orvi_image_get_bits_per_pixel_range(img, kChannels[c]);
    size_t stride = 0;
    const uint8_t* src = orvi_image_get_plane_readonly2(img, kChannels[c], &stride);
    std::vector<uint16_t> plane(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; y++) {
      for (int x = 0; x < w; x++) {
        plane[static_cast<size_t>(y) * w + x] =
            depth > 8 ? reinterpret_cast<const uint16_t*>(src + y * stride)[x]
                      : src[y * stride + x];
      }
    }
    pic.planes.push_back(std::move(plane));
  }
  return pic;
}

std::string ffmpeg_pix_fmt(orvi_chroma chroma, int depth) {
  std::string base;
  switch (chroma) {
    case orvi_chroma_monochrome:
      return depth == 8 ? "gray" : "gray" + std::to_string(depth) + "le";
    case orvi_chroma_420:
      base = "yuv420p";
      break;
    case orvi_chroma_422:
      base = "yuv422p";
      break;
    default:
      base = "yuv444p";
      break;
  }
  return depth == 8 ? base : base + std::to_string(depth) + "le";
}

std::string x265_csp(orvi_chroma chroma) {
  switch (chroma) {
    case orvi_chroma_monochrome:
      return "i400";
    case orvi_chroma_420:
      return "i420";
    case orvi_chroma_422:
      return "i422";
    default:
      return "i444";
  }
}

namespace {
// A directory of this process's files, removed at exit.
struct TempDir {
  std::string path;
  TempDir() {
    std::string tmpl = std::filesystem::temp_directory_path() / "orvi-hevc-test-XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};
}  // namespace

std::string temp_path(const std::string& name) {
  static const TempDir dir;
  return dir.path + "/" + name;
}

void write_file(const std::string& path, const std::vector<uint8_t>& data) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  if (!f) throw std::runtime_error("cannot write " + path);
}

std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) throw std::runtime_error("cannot read " + path);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

int run(const std::string& command) {
  const std::string full = command + " >>" + temp_path("commands.log") + " 2>&1";
  const int status = std::system(full.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::vector<uint8_t>> split_annexb(const std::vector<uint8_t>& s) {
  std::vector<std::vector<uint8_t>> nals;
  size_t i = 0, start = std::string::npos;
  auto finish = [&](size_t end) {
    if (start == std::string::npos) return;
    while (end > start && s[end - 1] == 0) end--;  // trailing zero bytes
    if (end > start) nals.emplace_back(s.begin() + start, s.begin() + end);
  };
  while (i + 2 < s.size()) {
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
      finish(i);
      i += 3;
      start = i;
    } else {
      i++;
    }
  }
  finish(s.size());
  return nals;
}

std::vector<uint8_t> join_annexb(const std::vector<std::vector<uint8_t>>& nals) {
  std::vector<uint8_t> out;
  for (const auto& n : nals) {
    out.insert(out.end(), {0, 0, 0, 1});
    out.insert(out.end(), n.begin(), n.end());
  }
  return out;
}

std::vector<uint8_t> length_prefixed(const std::vector<std::vector<uint8_t>>& nals) {
  std::vector<uint8_t> out;
  for (const auto& n : nals) {
    const uint32_t len = static_cast<uint32_t>(n.size());
    out.insert(out.end(), {static_cast<uint8_t>(len >> 24), static_cast<uint8_t>(len >> 16),
                           static_cast<uint8_t>(len >> 8), static_cast<uint8_t>(len)});
    out.insert(out.end(), n.begin(), n.end());
  }
  return out;
}

int nal_type(const std::vector<uint8_t>& nal) { return nal.empty() ? -1 : (nal[0] >> 1) & 0x3f; }

Picture ffmpeg_decode(const std::string& hevc_path, int width, int height, orvi_chroma chroma,
                      int depth) {
  const std::string out = hevc_path + ".ffmpeg.yuv";
  const int rc = run("ffmpeg -nostdin -v error -y -i " + hevc_path + " -f rawvideo -pix_fmt " +
                     ffmpeg_pix_fmt(chroma, depth) + " " + out);
  if (rc != 0) throw std::runtime_error("ffmpeg failed on " + hevc_path);
  return from_raw(read_file(out), width, height, chroma, depth);
}

DecodeResult decode(const orvi_decoder_plugin* dec, const std::vector<uint8_t>& config,
                    const std::vector<uint8_t>& data, const orvi_security_limits* limits,
                    bool strict) {
  DecodeResult r;
  void* d = nullptr;
  r.error = dec->new_decoder(&d);
  if (r.error.code != orvi_error_Ok) return r;
  dec->set_strict_decoding(d, strict ? 1 : 0);
  r.error = dec->push_data(d, config.data(), config.size());
  if (r.error.code == orvi_error_Ok) r.error = dec->push_data(d, data.data(), data.size());
  if (r.error.code == orvi_error_Ok) {
    r.error = limits ? dec->decode_next_image(d, &r.image, limits) : dec->decode_image(d, &r.image);
  }
  // The message lives in the decoder: keep a copy before freeing it.
  static thread_local std::string message;
  message = r.error.message ? r.error.message : "";
  r.error.message = message.c_str();
  dec->free_decoder(d);
  return r;
}

double psnr(const Picture& a, const Picture& b) {
  if (a.planes.size() != b.planes.size()) return 0;
  double sum = 0;
  size_t n = 0;
  for (size_t c = 0; c < a.planes.size(); c++) {
    if (a.planes[c].size() != b.planes[c].size()) return 0;
    for (size_t i = 0; i < a.planes[c].size(); i++) {
      const double d = double(a.planes[c][i]) - double(b.planes[c][i]);
      sum += d * d;
      n++;
    }
  }
  if (sum == 0) return INFINITY;
  const double max = (1 << a.depth) - 1;
  return 10 * std::log10(max * max / (sum / n));
}

size_t count_differences(const Picture& a, const Picture& b, int width, int height) {
  size_t diffs = 0;
  for (size_t c = 0; c < a.planes.size() && c < b.planes.size(); c++) {
    const int cw = c == 0 ? width : (width + shift_x(a.chroma)) >> shift_x(a.chroma);
    const int ch = c == 0 ? height : (height + shift_y(a.chroma)) >> shift_y(a.chroma);
    for (int y = 0; y < ch; y++) {
      for (int x = 0; x < cw; x++) {
        if (a.planes[c][static_cast<size_t>(y) * a.plane_width(c) + x] !=
            b.planes[c][static_cast<size_t>(y) * b.plane_width(c) + x]) {
          diffs++;
        }
      }
    }
  }
  return diffs + (a.planes.size() != b.planes.size() ? 1 : 0);
}

}  // namespace hevc_test
