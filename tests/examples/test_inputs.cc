/*
 * Builds small synthetic pictures and writes them as PNG, JPEG, TIFF or YUV4MPEG2 files. Pixels
 * pass from make_picture through a Picture to one of the writers, which step through interleaved
 * rows of width times channels bytes. Metadata reaches PNG and JPEG through Extras, and
 * exif_with_orientation supplies a ready block for it. Nothing is shared between calls, so the
 * order of writing is free.
 */
#include "test_inputs.h"

#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace orvi_test_inputs {

namespace fs = std::filesystem;

Picture make_picture(uint32_t width, uint32_t height, int channels, int seed) {
  Picture p;
  p.width = width;
  p.height = height;
  p.channels = channels;
  p.samples.resize(size_t{width} * height * static_cast<size_t>(channels));
  size_t i = 0;
  for (uint32_t y = 0; y < height; y++) {
    for (uint32_t x = 0; x < width; x++) {
      for (int c = 0; c < channels; c++) {
        uint32_t v;
        if (c == 3) {
          v = 128 + (x * 3 + y) % 128;  // alpha: never fully transparent
        } else {
          // Two ramps, plus 40 on alternate 8x8 blocks, wrapped to a byte. With seed 0 and channel
          // 0, pixel (7, 0) gives 14 and (8, 0) gives 16 + 40 = 56. A seed step adds 37.
          v = (x * (2 + c) + y * (3 - c) + static_cast<uint32_t>(seed) * 37 +
               ((x / 8 + y / 8) % 2) * 40) %
              256;
        }
        p.samples[i++] = static_cast<uint8_t>(v);
      }
    }
  }
  return p;
}

// The block is 26 bytes: 8 of header, 2 for the count, 12 for the entry and 4 for the next offset.
// Only the low byte of the orientation is stored, which is enough for 1 to 8.
std::vector<uint8_t> exif_with_orientation(uint16_t orientation) {
  return {'I',
          'I',
          42,
          0,
          8,
          0,
          0,
          0,  // header, IFD at 8
          1,
          0,  // one entry
          0x12,
          0x01,
          3,
          0,
          1,
          0,
          0,
          0,  // 0x0112 SHORT x1
          static_cast<uint8_t>(orientation),
          0,
          0,
          0,  // the value
          0,
          0,
          0,
          0};  // no next IFD
}

void write_png(const fs::path& path, const Picture& picture, const Extras& extras) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) throw std::runtime_error("cannot write " + path.string());
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng was given no error callback, so it reports a failure by jumping back to this point; the
  // handles are released and the failure becomes an exception.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    throw std::runtime_error("libpng failed on " + path.string());
  }
  png_init_io(png, f);
  // Counts other than 1 and 3 are declared as RGBA, so such a picture must really have 4 channels:
  // libpng then takes four bytes a pixel from each row.
  const int type = picture.channels == 1   ? PNG_COLOR_TYPE_GRAY
                   : picture.channels == 3 ? PNG_COLOR_TYPE_RGB
                                           : PNG_COLOR_TYPE_RGBA;
  png_set_IHDR(png, info, picture.width, picture.height, 8, type, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // png_text wants a writable char pointer, hence a copy of the const packet.
  std::string xmp = extras.xmp;
  png_text text{};
  if (!xmp.empty()) {
    text.compression = PNG_ITXT_COMPRESSION_NONE;
    text.key = const_cast<char*>("XML:com.adobe.xmp");
    text.text = xmp.data();
    text.itxt_length = xmp.size();
    text.lang = nullptr;
    text.lang_key = nullptr;
    png_set_text(png, info, &text, 1);
  }
  std::vector<uint8_t> exif = extras.exif;
  if (!exif.empty()) png_set_eXIf_1(png, info, static_cast<png_uint_32>(exif.size()), exif.data());
  png_write_info(png, info);
  const size_t row = size_t{picture.width} * static_cast<size_t>(picture.channels);
  for (uint32_t y = 0; y < picture.height; y++) {
    png_write_row(png, picture.samples.data() + y * row);
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  std::fclose(f);
}

void write_jpeg(const fs::path& path, const Picture& picture, int quality, const Extras& extras) {
  if (picture.channels != 1 && picture.channels != 3) {
    throw std::runtime_error("JPEG takes grey or RGB pictures");
  }
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) throw std::runtime_error("cannot write " + path.string());
  jpeg_compress_struct cinfo;
  jpeg_error_mgr jerr;
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_compress(&cinfo);
  jpeg_stdio_dest(&cinfo, f);
  cinfo.image_width = picture.width;
  cinfo.image_height = picture.height;
  cinfo.input_components = picture.channels;
  cinfo.in_color_space = picture.channels == 1 ? JCS_GRAYSCALE : JCS_RGB;
  // The defaults depend on in_color_space, so it is set beforehand; the quality follows because
  // the defaults bring their own quantization tables.
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  // Markers belong between jpeg_start_compress and the first scanline. Six identifying bytes
  // precede the TIFF structure, so the 26-byte orientation block becomes a 32-byte payload.
  if (!extras.exif.empty()) {
    std::vector<uint8_t> app1 = {'E', 'x', 'i', 'f', 0, 0};
    app1.insert(app1.end(), extras.exif.begin(), extras.exif.end());
    jpeg_write_marker(&cinfo, JPEG_APP0 + 1, app1.data(), static_cast<unsigned>(app1.size()));
  }
  if (!extras.xmp.empty()) {
    // The zero byte that ends the XMP identifier is appended by hand, since the literal converts
    // to a string without its terminator.
    std::string app1 = std::string("http://ns.adobe.com/xap/1.0/") + '\0' + extras.xmp;
    jpeg_write_marker(&cinfo, JPEG_APP0 + 1, reinterpret_cast<const JOCTET*>(app1.data()),
                      static_cast<unsigned>(app1.size()));
  }
  const size_t row = size_t{picture.width} * static_cast<size_t>(picture.channels);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW r = const_cast<JSAMPROW>(picture.samples.data() + cinfo.next_scanline * row);
    jpeg_write_scanlines(&cinfo, &r, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::fclose(f);
}

void write_tiff(const fs::path& path, const Picture& picture) {
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  if (!tif) throw std::runtime_error("cannot write " + path.string());
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, picture.width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, picture.height);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, static_cast<uint16_t>(picture.channels));
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC,
               picture.channels == 1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
  if (picture.channels == 4) {
    uint16_t extra = EXTRASAMPLE_UNASSALPHA;
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
  }
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 16);
  const size_t row = size_t{picture.width} * static_cast<size_t>(picture.channels);
  std::vector<uint8_t> line(row);
  for (uint32_t y = 0; y < picture.height; y++) {
    // libtiff takes a non-const buffer and may change it while encoding, so each row is written
    // from a scratch copy.
    std::copy_n(picture.samples.data() + y * row, row, line.data());
    if (TIFFWriteScanline(tif, line.data(), y, 0) < 0) {
      TIFFClose(tif);
      throw std::runtime_error("libtiff failed on " + path.string());
    }
  }
  TIFFClose(tif);
}

void write_y4m(const fs::path& path, const std::vector<Picture>& frames) {
  if (frames.empty()) throw std::runtime_error("no frames");
  // The stream has a single header, so the first frame's size is applied to all frames and they
  // must share it.
  const uint32_t w = frames[0].width, h = frames[0].height;
  std::string header =
      "YUV4MPEG2 W" + std::to_string(w) + " H" + std::to_string(h) + " F25:1 Ip A1:1 C420jpeg\n";
  std::vector<uint8_t> bytes(header.begin(), header.end());
  // Adding 0.5 before the truncating cast rounds to nearest. Saturated colours need the clamp:
  // pure blue gives Cb = 128 + 127.5 + 0.5 = 256, held at 255.
  auto clamp8 = [](double v) { return static_cast<uint8_t>(std::clamp(v + 0.5, 0.0, 255.0)); };
  for (const Picture& p : frames) {
    const std::string frame = "FRAME\n";
    bytes.insert(bytes.end(), frame.begin(), frame.end());
    // A grey picture supplies its one channel as R, G and B, so luma equals the sample and both
    // chroma planes come out as 128.
    auto rgb = [&](uint32_t x, uint32_t y, int c) -> double {
      return p.channels >= 3 ? p.at(x, y, c) : p.at(x, y, 0);
    };
    for (uint32_t y = 0; y < h; y++) {
      for (uint32_t x = 0; x < w; x++) {
        bytes.push_back(clamp8(0.299 * rgb(x, y, 0) + 0.587 * rgb(x, y, 1) + 0.114 * rgb(x, y, 2)));
      }
    }
    for (int plane = 0; plane < 2; plane++) {
      // Chroma sizes round up: a width of 5 gives 3 samples, from columns 0, 2 and 4. Each is the
      // top-left pixel of its 2x2 block, without averaging; plane 0 is Cb, plane 1 Cr.
      for (uint32_t y = 0; y < (h + 1) / 2; y++) {
        for (uint32_t x = 0; x < (w + 1) / 2; x++) {
          const uint32_t sx = std::min(2 * x, w - 1), sy = std::min(2 * y, h - 1);
          const double r = rgb(sx, sy, 0), g = rgb(sx, sy, 1), b = rgb(sx, sy, 2);
          bytes.push_back(plane == 0 ? clamp8(128 - 0.168736 * r - 0.331264 * g + 0.5 * b)
                                     : clamp8(128 + 0.5 * r - 0.418688 * g - 0.081312 * b));
        }
      }
    }
  }
  write_bytes(path, bytes);
}

void write_bytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::vector<uint8_t> read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // Stream buffer iterators deliver raw bytes, whitespace included. A file that cannot be opened
  // yields an empty vector, not an exception.
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

}  // namespace orvi_test_inputs
