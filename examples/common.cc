/*
 * Prints the version and codec lists, checks that a file opens with a HEIF brand, splits program
 * names and paths, guards output files against failed writes, and measures how close an image is
 * to a decoded file. The listings walk kFormats and ask the library for descriptors one format at
 * a time. The PSNR code decodes the file to the layout of the given image, wraps matching planes
 * in PlaneView records, pools their squared errors in an ErrorSum and turns the sum into decibels
 * last.
 */
#include "common.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <vector>

namespace orvi_examples {

namespace {

struct FormatName {
  orvi_compression_format format;
  const char* name;
};

// Every format a plug-in may serve, in the order the lists show them.
constexpr FormatName kFormats[] = {
    {orvi_compression_AVC, "AVC"},
    {orvi_compression_AV1, "AV1"},
    {orvi_compression_HEVC, "HEVC"},
    {orvi_compression_JPEG, "JPEG"},
    {orvi_compression_JPEG2000, "JPEG 2000"},
    {orvi_compression_HTJ2K, "JPEG 2000 (HT)"},
    {orvi_compression_uncompressed, "Uncompressed"},
    {orvi_compression_VVC, "VVC"},
    {orvi_compression_mask, "Mask"},
};

constexpr int kMaxDescriptors = 32;

// Fills an array of 32 null pointers through the C interface, then cuts it to the returned count.
// The clamp keeps a negative count from becoming a huge size_t and a larger one from adding null
// entries: -1 gives an empty list, 40 gives 32.
std::vector<const orvi_decoder_descriptor*> decoders_for(orvi_compression_format format) {
  std::vector<const orvi_decoder_descriptor*> list(kMaxDescriptors);
  int n = orvi_get_decoder_descriptors(format, list.data(), kMaxDescriptors);
  list.resize(static_cast<size_t>(std::clamp(n, 0, kMaxDescriptors)));
  return list;
}

std::vector<const orvi_encoder_descriptor*> encoders_for(orvi_compression_format format) {
  std::vector<const orvi_encoder_descriptor*> list(kMaxDescriptors);
  int n = orvi_get_encoder_descriptors(format, nullptr, list.data(), kMaxDescriptors);
  list.resize(static_cast<size_t>(std::clamp(n, 0, kMaxDescriptors)));
  return list;
}

// Brands that make a file one of the HEIF family (images or sequences).
constexpr const char* kHeifBrands[] = {"mif1", "mif2", "mif3", "msf1", "heic", "heix", "heim",
                                       "heis", "hevc", "hevx", "hevm", "hevs", "avif", "avis",
                                       "avio", "avci", "avcs", "jpeg", "jpgs", "j2ki", "j2is",
                                       "unif", "vvic", "vvis", "evbi", "evbs", "miaf", "1pic"};

}  // namespace

void show_version() {
  std::printf("liborvi version: %s\n", orvi_get_version());

  bool any = false;
  for (const FormatName& f : kFormats) {
    for (const orvi_decoder_descriptor* d : decoders_for(f.format)) {
      if (!any) std::printf("codec plug-ins:\n");
      any = true;
      std::printf("  %s decoder: %s\n", f.name, text_or_empty(orvi_decoder_descriptor_get_name(d)));
    }
    for (const orvi_encoder_descriptor* e : encoders_for(f.format)) {
      if (!any) std::printf("codec plug-ins:\n");
      any = true;
      std::printf("  %s encoder: %s\n", f.name, text_or_empty(orvi_encoder_descriptor_get_name(e)));
    }
  }
  if (!any) std::printf("no codec plug-ins\n");
}

int check_for_valid_input_HEIF_file(const std::string& filename) {
  std::ifstream in(filename, std::ios::binary);
  if (!in) {
    std::cerr << "Input file '" << filename << "' does not exist or cannot be read.\n";
    return 1;
  }

  // The 'ftyp' box comes first; its brands fit in the first kilobytes.
  std::vector<uint8_t> head(4096);
  // A file shorter than 4096 bytes sets failbit here, which is no error. So the buffer is cut to
  // gcount(), and bad() rather than fail() is tested below.
  in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<size_t>(std::max<std::streamsize>(in.gcount(), 0)));
  if (in.bad()) {
    std::cerr << "Input file '" << filename << "' cannot be read.\n";
    return 1;
  }
  // A box starts with a 4-byte size and a 4-byte type, and 'ftyp' goes on with its 4-byte main
  // brand, 12 bytes in all. The length test comes first because memcmp reads bytes 4 to 7.
  if (head.size() < 12 || std::memcmp(head.data() + 4, "ftyp", 4) != 0) {
    std::cerr << "Input file '" << filename << "' is not a HEIF file: it has no 'ftyp' box.\n";
    return 1;
  }

  const int len = static_cast<int>(head.size());
  bool heif = false;
  const orvi_brand2 main_brand = orvi_read_main_brand(head.data(), len);
  orvi_brand2* brands = nullptr;
  int count = 0;
  // A failure here is not reported: the loop then compares the main brand alone, which can still
  // let the file pass. The list is freed below when the call succeeded.
  orvi_error err = orvi_list_compatible_brands(head.data(), len, &brands, &count);
  for (const char* b : kHeifBrands) {
    orvi_brand2 brand = orvi_fourcc_to_brand(b);
    if (brand == main_brand) heif = true;
    for (int i = 0; err.code == orvi_error_Ok && i < count; i++) {
      if (brands[i] == brand) heif = true;
    }
  }
  if (err.code == orvi_error_Ok) orvi_free_list_of_compatible_brands(brands);

  if (!heif) {
    std::cerr << "Input file '" << filename
              << "' is not a HEIF file: its 'ftyp' box names no HEIF brand.\n";
    return 1;
  }
  return 0;
}

void list_all_decoders() {
  for (const FormatName& f : kFormats) {
    if (f.format == orvi_compression_mask) continue;
    std::printf("%s decoders:\n", f.name);
    for (const orvi_decoder_descriptor* d : decoders_for(f.format)) {
      std::printf("- %s = %s\n", text_or_empty(orvi_decoder_descriptor_get_id_name(d)),
                  text_or_empty(orvi_decoder_descriptor_get_name(d)));
    }
  }
}

std::string fourcc_to_string(uint32_t fourcc) {
  std::string s(4, ' ');
  for (int i = 0; i < 4; i++) {
    // The shifts are 24, 16, 8 and 0, so 0x7572696d gives "urim". A code of 0 gives "....".
    char c = static_cast<char>((fourcc >> (24 - 8 * i)) & 0xFF);
    s[static_cast<size_t>(i)] = (c >= 0x20 && c < 0x7F) ? c : '.';
  }
  return s;
}

std::string program_name(const char* argv0, const char* fallback) {
  std::string path = (argv0 && *argv0) ? argv0 : fallback;
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

void print_help_title(const std::string& name) {
  const std::string title = " " + name + "  liborvi version: " + orvi_get_version();
  std::cerr << title << "\n" << std::string(title.size() + 1, '-') << "\n";
}

std::string path_without_suffix(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  const size_t name_start = slash == std::string::npos ? 0 : slash + 1;
  const size_t dot = path.find_last_of('.');
  // A dot at name_start is a leading dot, and one before it lies in a folder name. In
  // "dir/.hidden" both are 4, so the path stays whole; in "a.tar.gz" the last dot is at 5, which
  // gives "a.tar".
  if (dot == std::string::npos || dot <= name_start) return path;
  return path.substr(0, dot);
}

namespace {

// A borrowed look at one plane: it owns nothing and must not outlive the image. Null data means
// that there is no plane to compare. The stride is in bytes.
struct PlaneView {
  const uint8_t* data = nullptr;
  size_t stride = 0;
  int width = 0;
  int height = 0;
  int bits = 0;
};

PlaneView view_of(const orvi_image* image, orvi_channel channel) {
  PlaneView v;
  if (!orvi_image_has_channel(image, channel)) return v;
  v.data = orvi_image_get_plane_readonly2(image, channel, &v.stride);
  v.width = orvi_image_get_width(image, channel);
  v.height = orvi_image_get_height(image, channel);
  v.bits = orvi_image_get_bits_per_pixel(image, channel);
  return v;
}

// Samples per pixel of an interleaved plane, and bytes per sample.
struct Interleave {
  int components;
  int bytes;
  bool big_endian;
};

// False, with `out` left untouched, for a chroma that is not listed; compute_psnr then compares
// the channels as separate planes.
bool interleave_of(orvi_chroma chroma, Interleave& out) {
  switch (chroma) {
    case orvi_chroma_interleaved_RGB:
      out = {3, 1, false};
      return true;
    case orvi_chroma_interleaved_RGBA:
      out = {4, 1, false};
      return true;
    case orvi_chroma_interleaved_RRGGBB_BE:
      out = {3, 2, true};
      return true;
    case orvi_chroma_interleaved_RRGGBBAA_BE:
      out = {4, 2, true};
      return true;
    case orvi_chroma_interleaved_RRGGBB_LE:
      out = {3, 2, false};
      return true;
    case orvi_chroma_interleaved_RRGGBBAA_LE:
      out = {4, 2, false};
      return true;
    default:
      return false;
  }
}

// `index` counts samples, not bytes: sample 7 of two bytes starts at byte 14. The bytes 0x01 0x02
// give 258 in big-endian order and 513 otherwise.
uint32_t sample_at(const uint8_t* row, int index, int bytes, bool big_endian) {
  if (bytes == 1) return row[index];
  const uint8_t* p = row + 2 * static_cast<size_t>(index);
  return big_endian ? (uint32_t(p[0]) << 8) | p[1] : (uint32_t(p[1]) << 8) | p[0];
}

// Sum of squared differences of one component over the common area.
struct ErrorSum {
  double squared = 0;
  uint64_t samples = 0;
};

void add_component(ErrorSum& sum, const PlaneView& a, const PlaneView& b, int components,
                   int component, int bytes, bool big_endian) {
  const int w = std::min(a.width, b.width);
  const int h = std::min(a.height, b.height);
  for (int y = 0; y < h; y++) {
    const uint8_t* ra = a.data + static_cast<size_t>(y) * a.stride;
    const uint8_t* rb = b.data + static_cast<size_t>(y) * b.stride;
    for (int x = 0; x < w; x++) {
      // With three interleaved components, x = 2 and component 1 give sample 2 * 3 + 1 = 7. For a
      // separate plane the caller passes 1 and 0, so the index is x itself.
      int idx = x * components + component;
      double d = double(sample_at(ra, idx, bytes, big_endian)) -
                 double(sample_at(rb, idx, bytes, big_endian));
      sum.squared += d * d;
    }
  }
  sum.samples += static_cast<uint64_t>(std::max(w, 0)) * static_cast<uint64_t>(std::max(h, 0));
}

double psnr_of(const ErrorSum& sum, int bits) {
  if (sum.samples == 0) return -1;
  const double mse = sum.squared / double(sum.samples);
  if (mse == 0) return 100;
  // `bits` must be from 1 to 16, which compute_psnr checks first. At 8 bits the peak is 255, so a
  // mean squared error of 1 gives 10 * log10(65025), about 48.13 dB.
  const double peak = double((1u << bits) - 1);
  return std::min(100.0, 10.0 * std::log10(peak * peak / mse));
}

}  // namespace

bool standard_output_written() {
  errno = 0;
  const bool flushed = std::fflush(stdout) == 0;
  // errno is copied before another call can change it. ferror() below also catches a write that
  // failed before this flush; errno tells nothing about that one, so it gets the plain message.
  const int error = errno;
  if (flushed && !std::ferror(stdout)) return true;
  if (!flushed && error != 0) {
    std::fprintf(stderr, "Could not write to standard output: %s\n", std::strerror(error));
  } else {
    std::fprintf(stderr, "Could not write to standard output\n");
  }
  return false;
}

namespace {

// What identifies the state of a file: a write that truncates or rewrites
// it changes one of these.
struct FileState {
  bool regular = false;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
};

std::optional<FileState> state_of(const std::string& path) {
  struct stat st {};
  // The name itself: a symbolic link is never regular, so it is never
  // removed (the user's link stays; what it leads to is not ours to remove).
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  FileState s;
  s.regular = S_ISREG(st.st_mode);
  s.device = st.st_dev;
  s.inode = st.st_ino;
  s.size = st.st_size;
  s.modified = st.st_mtim;
  return s;
}

bool same_state(const FileState& a, const FileState& b) {
  return a.device == b.device && a.inode == b.inode && a.size == b.size &&
         a.modified.tv_sec == b.modified.tv_sec && a.modified.tv_nsec == b.modified.tv_nsec;
}

}  // namespace

bool write_file_or_remove(const std::string& path, const std::function<bool()>& write) {
  const std::optional<FileState> before = state_of(path);
  if (write()) return true;
  const std::optional<FileState> after = state_of(path);
  // Take a 500-byte file that was there before. A failed open for writing leaves its state equal,
  // and the file stays; a write that cut it to 0 bytes changed the size, and the file goes. A file
  // that did not exist before goes too.
  if (after && after->regular && !(before && same_state(*before, *after))) {
    ::unlink(path.c_str());
  }
  return false;
}

double compute_psnr(const orvi_image* image, const std::string& filename) {
  if (image == nullptr) return -1;

  orvi_context* ctx = orvi_context_alloc();
  if (ctx == nullptr) return -1;
  orvi_image_handle* handle = nullptr;
  orvi_image* decoded = nullptr;
  double result = -1;

  const orvi_colorspace colorspace = orvi_image_get_colorspace(image);
  const orvi_chroma chroma = orvi_image_get_chroma_format(image);

  // Each step needs what the one before it filled in, so the chain stops at the first failure and
  // `result` stays -1. The last test matters because the code below reads both images with one
  // layout. Nothing returns from inside, so the releases at the end run on every path.
  if (orvi_context_read_from_file(ctx, filename.c_str(), nullptr).code == orvi_error_Ok &&
      orvi_context_get_primary_image_handle(ctx, &handle).code == orvi_error_Ok &&
      orvi_decode_image(handle, &decoded, colorspace, chroma, nullptr).code == orvi_error_Ok &&
      orvi_image_get_chroma_format(decoded) == chroma) {
    ErrorSum sum;
    int bits = 0;
    Interleave il{};
    if (interleave_of(chroma, il)) {
      PlaneView a = view_of(image, orvi_channel_interleaved);
      PlaneView b = view_of(decoded, orvi_channel_interleaved);
      if (a.data && b.data) {
        bits = il.bytes == 1 ? 8
                             : orvi_image_get_bits_per_pixel_range(image, orvi_channel_interleaved);
        for (int c = 0; c < il.components; c++) {
          add_component(sum, a, b, il.components, c, il.bytes, il.big_endian);
        }
      }
    } else {
      constexpr orvi_channel kChannels[] = {orvi_channel_Y,    orvi_channel_Cb, orvi_channel_Cr,
                                            orvi_channel_R,    orvi_channel_G,  orvi_channel_B,
                                            orvi_channel_Alpha};
      for (orvi_channel channel : kChannels) {
        PlaneView a = view_of(image, channel);
        PlaneView b = view_of(decoded, channel);
        // Both planes are read with one sample width and measured against one peak, so a channel
        // that is missing on either side or differs in depth is left out.
        if (!a.data || !b.data || a.bits != b.bits || a.bits < 1 || a.bits > 16) continue;
        bits = std::max(bits, a.bits);
        // All planes share one sum and so weigh by their sample count: a 64x64 image in 4:2:0 adds
        // 4096 samples of Y and 1024 each of Cb and Cr.
        add_component(sum, a, b, 1, 0, a.bits > 8 ? 2 : 1, false);
      }
    }
    if (bits >= 1 && bits <= 16) result = psnr_of(sum, bits);
  }

  if (decoded) orvi_image_release(decoded);
  if (handle) orvi_image_handle_release(handle);
  orvi_context_free(ctx);
  return result;
}

}  // namespace orvi_examples
