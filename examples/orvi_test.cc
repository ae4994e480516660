// orvi-test: decodes images and reads metadata blocks of one file through the
// C++ wrapper, and writes their raw bytes to standard output.
#include <getopt.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <utility>
#include <vector>

#include "common.h"
#include "liborvi/orvi.h"
#include "liborvi/orvi_cxx.h"

namespace {

const option long_options[] = {{"decode-img", required_argument, nullptr, 'd'},
                               {"metadata", required_argument, nullptr, 'm'},
                               {"help", no_argument, nullptr, 'h'},
                               {"version", no_argument, nullptr, 'v'},
                               {nullptr, 0, nullptr, 0}};

void show_help() {
  std::cerr << " orvi-test  liborvi version: " << orvi_get_version() << "\n"
            << "------------------------------------\n"
            << "usage: orvi-test [options] image.heic\n"
            << "\n"
            << "options:\n"
            << "  -d, --decode-img ID  decode image and output raw pixel data of all planes\n"
            << "  -m, --metadata ID    output metadata\n"
            << "  -h, --help           show help\n"
            << "  -v, --version        show version\n";
}

// An item id written in decimal, read the way atoi reads it (leading blanks,
// a sign, digits; anything else ends it, no digits give 0), without atoi's
// undefined result for a number out of range.
uint32_t read_id(const char* text) { return static_cast<uint32_t>(std::strtol(text, nullptr, 10)); }

// "ID:ID" (everything after the first ':' is read as the second id). Ends the
// program with exit code 1 when there is no ':'.
std::pair<uint32_t, uint32_t> parse_id_pair(const char* text) {
  const char* colon = std::strchr(text, ':');
  if (colon == nullptr) {
    std::cerr << "id pair has to be in this format: 'ID:ID'\n";
    std::exit(1);
  }
  const std::string first(text, colon);
  return {read_id(first.c_str()), read_id(colon + 1)};
}

// Thrown when standard output takes no more: the rest of the work would be
// written nowhere.
struct OutputFailed {};

void write_bytes(const uint8_t* data, size_t size) {
  if (size > 0 && std::fwrite(data, 1, size, stdout) != size) throw OutputFailed{};
}

// Every plane of the image, channel by channel, row by row, without
// separators.
void write_planes(const orvi::Image& image) {
  static const orvi_channel channels[] = {
      orvi_channel_Y, orvi_channel_Cb, orvi_channel_Cr,    orvi_channel_R,
      orvi_channel_G, orvi_channel_B,  orvi_channel_Alpha, orvi_channel_interleaved};
  for (orvi_channel channel : channels) {
    if (!image.has_channel(channel)) continue;
    const int width = image.get_width(channel);
    const int height = image.get_height(channel);
    const int bits = image.get_bits_per_pixel(channel);
    size_t stride = 0;
    const uint8_t* plane = image.get_plane(channel, &stride);
    if (plane == nullptr || width <= 0 || height <= 0 || bits <= 0) continue;
    const size_t row_bytes = static_cast<size_t>(width) * ((static_cast<size_t>(bits) + 7) / 8);
    if (row_bytes > stride) continue;  // not a plane that holds its rows
    for (int y = 0; y < height; y++)
      write_bytes(plane + static_cast<size_t>(y) * stride, row_bytes);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // 1 once an error has been printed: a run that could not do all it was
  // asked for is no success.
  int exit_code = 0;
  std::vector<uint32_t> images_to_decode;
  std::vector<std::pair<uint32_t, uint32_t>> metadata_to_dump;

  while (true) {
    int option_index = 0;
    const int c = getopt_long(argc, argv, "d:m:hv", long_options, &option_index);
    if (c == -1) break;
    switch (c) {
      case 'd':
        images_to_decode.push_back(read_id(optarg));
        break;
      case 'm':
        metadata_to_dump.push_back(parse_id_pair(optarg));
        break;
      case 'h':
        show_help();
        return 0;
      case 'v':
        orvi_examples::show_version();
        return 0;
      default:
        // getopt_long has said what is wrong; the option is ignored.
        exit_code = 1;
        break;
    }
  }

  if (optind + 1 != argc) {
    show_help();
    return 0;
  }
  const char* input_filename = argv[optind];

  try {
    orvi::Context context;
    context.read_from_file(input_filename);

    for (uint32_t id : images_to_decode) {
      const orvi::ImageHandle handle = context.get_image_handle(id);
      const orvi::Image image =
          handle.decode_image(orvi_colorspace_undefined, orvi_chroma_undefined);
      write_planes(image);
    }

    for (const auto& [image_id, metadata_id] : metadata_to_dump) {
      const orvi::ImageHandle handle = context.get_image_handle(image_id);
      const std::vector<uint8_t> data = handle.get_metadata(metadata_id);
      write_bytes(data.data(), data.size());
    }
  } catch (const orvi::Error& err) {
    std::fflush(stdout);
    std::cerr << err.get_message() << "\n";
    exit_code = 1;
  } catch (const OutputFailed&) {
    // Said below.
  }
  if (!orvi_examples::standard_output_written()) exit_code = 1;
  return exit_code;
}
