#include "decoder_y4m.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

namespace {

constexpr orvi_error kSuccess = {orvi_error_Ok, orvi_suberror_Unspecified, "Success"};

// Longer header lines are not taken for YUV4MPEG2.
constexpr size_t kMaxLineLength = 64 * 1024;

orvi_error unsupported(const char* message) {
  return {orvi_error_Unsupported_feature, orvi_suberror_Unspecified, message};
}

struct FileCloser {
  void operator()(FILE* f) const { fclose(f); }
};

// Reads up to the next '\n', which is not stored. False at the end of the
// file before any byte, or for an overlong line.
bool read_line(FILE* f, std::string* line) {
  line->clear();
  int c;
  bool any = false;
  while ((c = fgetc(f)) != EOF) {
    any = true;
    if (c == '\n') return true;
    if (line->size() >= kMaxLineLength) return false;
    line->push_back(static_cast<char>(c));
  }
  return any;
}

// Like atoi (leading white space, a sign, then digits), but false when the
// value does not fit into an int.
bool parse_int(std::string_view text, int* value) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) i++;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long long v = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; i++) {
    v = v * 10 + (text[i] - '0');
    if (v > INT_MAX) return false;
  }
  *value = static_cast<int>(negative ? -v : v);
  return true;
}

// Colour spaces of 8-bit 4:2:0 samples; they differ only in chroma siting.
bool is_8bit_420(std::string_view c) {
  return c == "420" || c == "420jpeg" || c == "420paldv" || c == "420mpeg2";
}

struct ImageRelease {
  void operator()(orvi_image* img) const { orvi_image_release(img); }
};

}  // namespace

orvi_error loadY4M(const char* filename, InputImage* input_image) {
  std::unique_ptr<FILE, FileCloser> file(fopen(filename, "rb"));
  if (!file) return {orvi_error_Invalid_input, orvi_suberror_Unspecified, "Cannot open Y4M file"};

  std::string header;
  if (!read_line(file.get(), &header) || header.size() < 10 ||
      header.compare(0, 10, "YUV4MPEG2 ") != 0) {
    return unsupported("Input is not a Y4M file.");
  }

  int w = -1, h = -1;
  bool size_ok = true;
  bool colorspace_ok = true;

  // Space-separated parameters; every one is examined, the last one too.
  std::string_view params = std::string_view(header).substr(10);
  size_t pos = 0;
  while (pos < params.size()) {
    size_t end = params.find(' ', pos + 1);
    if (end == std::string_view::npos) end = params.size();
    std::string_view token = params.substr(pos, end - pos);
    pos = end + 1;

    if (token.size() == 1) return unsupported("Header format error in Y4M file.");
    char tag = token[0];
    std::string_view value = token.substr(1);
    if (tag == 'W')
      size_ok &= parse_int(value, &w);
    else if (tag == 'H')
      size_ok &= parse_int(value, &h);
    else if (tag == 'C')
      colorspace_ok = is_8bit_420(value);
  }

  std::string frame;
  if (!read_line(file.get(), &frame) || frame != "FRAME") {
    return unsupported("Y4M misses the frame header.");
  }

  if (!size_ok || w <= 0 || h <= 0) return unsupported("Y4M has invalid frame size.");
  if (!colorspace_ok) return unsupported("Only 8-bit 4:2:0 Y4M files are supported.");

  orvi_image* raw = nullptr;
  orvi_error err = orvi_image_create(w, h, orvi_colorspace_YCbCr, orvi_chroma_420, &raw);
  if (err.code) return err;
  std::unique_ptr<orvi_image, ImageRelease> image(raw);

  // In 64 bits: a size of INT_MAX must not overflow.
  const int cw = static_cast<int>((int64_t{w} + 1) / 2);
  const int ch = static_cast<int>((int64_t{h} + 1) / 2);
  struct {
    orvi_channel channel;
    int width, height;
  } const planes[] = {{orvi_channel_Y, w, h}, {orvi_channel_Cb, cw, ch}, {orvi_channel_Cr, cw, ch}};

  for (const auto& p : planes) {
    err = orvi_image_add_plane(image.get(), p.channel, p.width, p.height, 8);
    if (err.code) return err;
  }

  for (const auto& p : planes) {
    size_t stride = 0;
    uint8_t* data = orvi_image_get_plane2(image.get(), p.channel, &stride);
    if (data == nullptr) {
      return {orvi_error_Memory_allocation_error, orvi_suberror_Unspecified,
              "Cannot access the image plane"};
    }
    for (int y = 0; y < p.height; y++) {
      if (fread(data + y * stride, static_cast<size_t>(p.width), 1, file.get()) != 1) {
        return {orvi_error_Invalid_input, orvi_suberror_Unspecified, "Y4M file is truncated."};
      }
    }
  }

  input_image->image = make_shared_image(image.release());
  return kSuccess;
}
