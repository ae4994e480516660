#include "support/bombs.h"

#include <brotli/encode.h>
#include <zlib.h>

#include <algorithm>

#include "support/derived_builder.h"
#include "support/heif_builder.h"
#include "support/unci_builder.h"

namespace bombs {

namespace {

// Brotli of `size` zero bytes, fed in pieces; by default at the fastest
// setting, which still makes about 190 bytes of each MiB. From quality 4 on,
// with a window of 16 MiB, 511 MiB take some 400 bytes.
Bytes brotli_zeros(uint64_t size, uint32_t quality = 1) {
  BrotliEncoderState* state = BrotliEncoderCreateInstance(nullptr, nullptr, nullptr);
  BrotliEncoderSetParameter(state, BROTLI_PARAM_QUALITY, quality);
  if (quality > 1) BrotliEncoderSetParameter(state, BROTLI_PARAM_LGWIN, 24);
  BrotliEncoderSetParameter(state, BROTLI_PARAM_SIZE_HINT, 0);
  const Bytes zeros(1 << 20, 0);
  Bytes out;
  uint8_t buffer[1 << 16];
  uint64_t fed = 0;
  for (;;) {
    size_t piece = static_cast<size_t>(std::min<uint64_t>(size - fed, zeros.size()));
    const bool last = fed + piece == size;
    size_t available_in = piece;
    const uint8_t* next_in = zeros.data();
    do {
      size_t available_out = sizeof(buffer);
      uint8_t* next_out = buffer;
      BrotliEncoderCompressStream(state, last ? BROTLI_OPERATION_FINISH : BROTLI_OPERATION_PROCESS,
                                  &available_in, &next_in, &available_out, &next_out, nullptr);
      out.insert(out.end(), buffer, buffer + (sizeof(buffer) - available_out));
    } while (available_in > 0 || BrotliEncoderHasMoreOutput(state) ||
             (last && !BrotliEncoderIsFinished(state)));
    fed += piece;
    if (last) break;
  }
  BrotliEncoderDestroyInstance(state);
  return out;
}

// A zlib stream (window_bits 15) or raw deflate stream (-15) of `size` zero
// bytes.
Bytes zlib_zeros(uint64_t size, int window_bits = 15) {
  z_stream strm{};
  deflateInit2(&strm, 9, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY);
  const Bytes zeros(1 << 20, 0);
  Bytes out;
  uint8_t buffer[1 << 16];
  uint64_t fed = 0;
  int ret;
  do {
    size_t piece = static_cast<size_t>(std::min<uint64_t>(size - fed, zeros.size()));
    fed += piece;
    strm.next_in = const_cast<Bytef*>(zeros.data());
    strm.avail_in = static_cast<uInt>(piece);
    const int flush = fed == size ? Z_FINISH : Z_NO_FLUSH;
    do {
      strm.next_out = buffer;
      strm.avail_out = sizeof(buffer);
      ret = deflate(&strm, flush);
      out.insert(out.end(), buffer, buffer + (sizeof(buffer) - strm.avail_out));
    } while (strm.avail_out == 0);
  } while (ret != Z_STREAM_END);
  deflateEnd(&strm);
  return out;
}

void put32(Bytes& b, uint32_t v) { heif_builder::put32(b, v); }

// A PNG chunk with its CRC.
Bytes png_chunk(const std::string& type, const Bytes& data) {
  Bytes c;
  put32(c, static_cast<uint32_t>(data.size()));
  c.insert(c.end(), type.begin(), type.end());
  c.insert(c.end(), data.begin(), data.end());
  // The CRC covers the type and the data but not the four length bytes, hence the offset of 4.
  uLong crc = crc32(0, c.data() + 4, static_cast<uInt>(c.size() - 4));
  put32(c, static_cast<uint32_t>(crc));
  return c;
}

}  // namespace

Bytes unci_brotli_rgb(uint32_t width, uint32_t height) {
  // The product is formed in 64 bits: 40000 x 40000 x 3 is 4,800,000,000 and would wrap in 32.
  auto h = unci_builder::header(width, height, {4, 5, 6});
  return unci_builder::file(h, brotli_zeros(uint64_t{width} * height * 3),
                            {unci_builder::cmpC("brot", 0)});
}

Bytes unci_zlib_tiles_1x1(uint32_t width, uint32_t height) {
  auto h = unci_builder::header(width, height, {4, 5, 6}, 8, 1);
  // As many tiles as pixels in each direction, so a tile is 1 x 1 while the data stays one stream.
  h.tile_cols = width;
  h.tile_rows = height;
  return unci_builder::file(h, zlib_zeros(uint64_t{width} * height * 3),
                            {unci_builder::cmpC("zlib", 0)});
}

namespace {

// The PNG signature and an IHDR chunk.
Bytes png_start(uint32_t width, uint32_t height, uint8_t bit_depth, uint8_t colour_type) {
  Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  Bytes ihdr;
  put32(ihdr, width);
  put32(ihdr, height);
  ihdr.insert(ihdr.end(), {bit_depth, colour_type, 0, 0, 0});  // no interlace
  heif_builder::append(png, png_chunk("IHDR", ihdr));
  return png;
}

}  // namespace

Bytes png_header_only(uint32_t width, uint32_t height, uint8_t bit_depth, uint8_t colour_type) {
  Bytes png = png_start(width, height, bit_depth, colour_type);
  // The chunk is complete, with length 0 and a CRC, but no sample data and no IEND follow.
  heif_builder::append(png, png_chunk("IDAT", {}));
  return png;
}

Bytes png_huge_chunk(const std::string& type, uint32_t length) {
  Bytes png = png_start(1, 1, 8, 0);  // 8-bit grey
  // The huge chunk: its length, its type and a few bytes of its data.
  put32(png, length);
  png.insert(png.end(), type.begin(), type.end());
  // A text chunk begins with a keyword and a zero byte. Together with "xyz" 11 bytes follow the
  // type, whatever length claims, and there is no CRC.
  const std::string start = "Comment";
  png.insert(png.end(), start.begin(), start.end());
  png.push_back(0);
  png.insert(png.end(), {'x', 'y', 'z'});
  return png;
}

namespace {

uint8_t grey(uint32_t x, uint32_t y, int) { return static_cast<uint8_t>(x * 16 + y); }

}  // namespace

Bytes image_with_metadata(const Bytes& stored, const std::string& content_encoding) {
  heif_builder::File f;
  f.items.push_back(derived_builder::unci_item(f, 1, grey, {0}, 8, 8, false));
  heif_builder::Item xmp;
  xmp.id = 2;
  xmp.type = "mime";
  xmp.hidden = true;
  xmp.content_type = "application/rdf+xml";
  xmp.content_encoding = content_encoding;
  xmp.data = stored;
  f.items.push_back(xmp);
  f.references.push_back({"cdsc", 2, {1}});
  f.primary_item = 1;
  return heif_builder::build(f);
}

Bytes xmp_brotli_zeros(uint64_t inflated) {
  return image_with_metadata(brotli_zeros(inflated, 4), "br");
}

Bytes xmp_deflate_zeros(uint64_t inflated) {
  return image_with_metadata(zlib_zeros(inflated, -15), "deflate");
}

Bytes region_masks(int items, int masks, uint32_t width, uint32_t height) {
  heif_builder::File f;
  f.items.push_back(derived_builder::unci_item(f, 1, grey, {0}, 8, 8, false));
  const Bytes coded = zlib_zeros((uint64_t{width} * height + 7) / 8, -15);
  for (int item = 0; item < items; item++) {
    heif_builder::Item regions;
    regions.id = 2 + static_cast<uint32_t>(item);
    regions.type = "rgan";
    regions.hidden = true;
    Bytes& d = regions.data;
    heif_builder::put8(d, 0);  // version
    heif_builder::put8(d, 1);  // flags: 32-bit fields
    heif_builder::put32(d, width);
    heif_builder::put32(d, height);
    heif_builder::put8(d, static_cast<uint32_t>(masks));
    for (int i = 0; i < masks; i++) {
      heif_builder::put8(d, 5);  // inline mask
      heif_builder::put32(d, 0);
      heif_builder::put32(d, 0);
      heif_builder::put32(d, width);
      heif_builder::put32(d, height);
      heif_builder::put8(d, 1);  // deflate
      heif_builder::put32(d, static_cast<uint32_t>(coded.size()));
      heif_builder::append(d, coded);
    }
    f.items.push_back(regions);
    f.references.push_back({"cdsc", regions.id, {1}});
  }
  f.primary_item = 1;
  return heif_builder::build(f);
}

}  // namespace bombs
