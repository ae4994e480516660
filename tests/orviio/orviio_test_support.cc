/*
 * Builds the inputs of the orviio tests and reads results back: scratch files, images filled from
 * a sample formula, TIFF files assembled byte by byte, PNG files written through libpng. The
 * interleaved image maker and its sample reader share the same rules for component count, sample
 * width and byte order, so a sample can be read back at the coordinates it was written with. For a
 * TIFF, the caller prepares pixel bytes and directory entries, and the builder lays them out and
 * patches the offsets afterwards. The image makers report failure with null, while scratch
 * directories and the PNG writer throw.
 */
#include "orviio_test_support.h"

#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace fs = std::filesystem;

ScratchDir::ScratchDir() {
  // mkdtemp replaces the six X characters in place, so the name needs a modifiable string and
  // holds the real path only after the call.
  std::string templ = (fs::temp_directory_path() / "orviio-test-XXXXXX").string();
  if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
  m_dir = templ;
}

ScratchDir::~ScratchDir() {
  // With an error_code, remove_all reports file system errors there instead of throwing, which
  // would end the program from inside a destructor.
  std::error_code ec;
  fs::remove_all(m_dir, ec);
}

// A file that cannot be opened gives an empty vector, just as an empty file does.
std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

bool file_exists(const std::string& path) { return fs::exists(path); }

namespace {

// Any form not listed counts as four components, so callers must pass an interleaved chroma.
int components_of(orvi_chroma chroma) {
  switch (chroma) {
    case orvi_chroma_interleaved_RGB:
    case orvi_chroma_interleaved_RRGGBB_BE:
    case orvi_chroma_interleaved_RRGGBB_LE:
      return 3;
    default:
      return 4;
  }
}

// Defined by exclusion: whatever is not 8-bit RGB or RGBA takes two bytes a sample, even at a
// depth of 10 bits.
bool two_bytes(orvi_chroma chroma) {
  return chroma != orvi_chroma_interleaved_RGB && chroma != orvi_chroma_interleaved_RGBA;
}

bool little_endian(orvi_chroma chroma) {
  return chroma == orvi_chroma_interleaved_RRGGBB_LE ||
         chroma == orvi_chroma_interleaved_RRGGBBAA_LE;
}

}  // namespace

// Calls f for each component of each pixel and hands the new image to the caller, or null on
// failure. The depth does not mask the samples, so f must stay below 2^bits.
orvi_image* make_interleaved_image(uint32_t w, uint32_t h, orvi_chroma chroma, int bits,
                                   const SampleFormula& f) {
  orvi_image* img = nullptr;
  if (orvi_image_create(static_cast<int>(w), static_cast<int>(h), orvi_colorspace_RGB, chroma, &img)
          .code) {
    return nullptr;
  }
  const int n = components_of(chroma);
  if (orvi_image_add_plane(img, orvi_channel_interleaved, static_cast<int>(w), static_cast<int>(h),
                           bits)
          .code) {
    // The image exists by now, so it must be released before null is returned or it would leak.
    orvi_image_release(img);
    return nullptr;
  }
  size_t stride = 0;
  uint8_t* p = orvi_image_get_plane2(img, orvi_channel_interleaved, &stride);
  for (uint32_t y = 0; y < h; y++) {
    uint8_t* row = p + y * stride;
    for (uint32_t x = 0; x < w; x++) {
      for (int c = 0; c < n; c++) {
        unsigned v = f(x, y, c);
        // Counts samples, not bytes: component 1 of RGBA pixel 3 is sample 13, found at byte 13 in
        // a one-byte form and at bytes 26 and 27 in a two-byte form.
        size_t i = size_t{x} * n + c;
        if (!two_bytes(chroma)) {
          row[i] = static_cast<uint8_t>(v);
        } else if (little_endian(chroma)) {
          row[2 * i] = static_cast<uint8_t>(v);
          row[2 * i + 1] = static_cast<uint8_t>(v >> 8);
        } else {
          row[2 * i] = static_cast<uint8_t>(v >> 8);
          row[2 * i + 1] = static_cast<uint8_t>(v);
        }
      }
    }
  }
  return img;
}

// Passes f the plane's position in the list as c, whatever its channel. x and y run over the
// plane's own size, so in a subsampled plane they are not image coordinates.
orvi_image* make_planar_image(uint32_t w, uint32_t h, orvi_colorspace cs, orvi_chroma chroma,
                              const std::vector<PlaneSpec>& planes, const SampleFormula& f) {
  orvi_image* img = nullptr;
  if (orvi_image_create(static_cast<int>(w), static_cast<int>(h), cs, chroma, &img).code) {
    return nullptr;
  }
  int c = 0;
  for (const PlaneSpec& spec : planes) {
    if (orvi_image_add_plane(img, spec.channel, static_cast<int>(spec.width),
                             static_cast<int>(spec.height), spec.bits)
            .code) {
      orvi_image_release(img);
      return nullptr;
    }
    size_t stride = 0;
    uint8_t* p = orvi_image_get_plane2(img, spec.channel, &stride);
    for (uint32_t y = 0; y < spec.height; y++) {
      for (uint32_t x = 0; x < spec.width; x++) {
        unsigned v = f(x, y, c);
        // The depth alone picks the sample width, with the same limit as in planar_sample. Above 8
        // bits the low byte comes first: 0x0123 is stored as 23 01.
        if (spec.bits <= 8) {
          p[y * stride + x] = static_cast<uint8_t>(v);
        } else {
          p[y * stride + 2 * x] = static_cast<uint8_t>(v);
          p[y * stride + 2 * x + 1] = static_cast<uint8_t>(v >> 8);
        }
      }
    }
    c++;
  }
  return img;
}

unsigned interleaved_sample(const orvi_image* img, uint32_t x, uint32_t y, int c) {
  orvi_chroma chroma = orvi_image_get_chroma_format(img);
  size_t stride = 0;
  const uint8_t* p = orvi_image_get_plane_readonly2(img, orvi_channel_interleaved, &stride);
  size_t i = size_t{x} * components_of(chroma) + c;
  const uint8_t* row = p + y * stride;
  if (!two_bytes(chroma)) return row[i];
  // The bytes are promoted to int before the shift, so the high byte is not lost.
  if (little_endian(chroma)) return row[2 * i] | (row[2 * i + 1] << 8);
  return (row[2 * i] << 8) | row[2 * i + 1];
}

unsigned planar_sample(const orvi_image* img, orvi_channel channel, uint32_t x, uint32_t y) {
  size_t stride = 0;
  const uint8_t* p = orvi_image_get_plane_readonly2(img, channel, &stride);
  if (orvi_image_get_bits_per_pixel_range(img, channel) <= 8) return p[y * stride + x];
  return p[y * stride + 2 * x] | (p[y * stride + 2 * x + 1] << 8);
}

// ---------------------------------------------------------------------------
// TIFF

void TiffBuilder::put16(std::vector<uint8_t>& out, uint16_t v) const {
  if (m_big_endian) {
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
  } else {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
  }
}

void TiffBuilder::put32(std::vector<uint8_t>& out, uint32_t v) const {
  for (int i = 0; i < 4; i++) {
    // Big-endian files use shifts of 24, 16, 8 and 0, little-endian ones the reverse, so 8 becomes
    // 00 00 00 08 or 08 00 00 00.
    int shift = m_big_endian ? 8 * (3 - i) : 8 * i;
    out.push_back(static_cast<uint8_t>(v >> shift));
  }
}

// Type 3 is TIFF's SHORT. The count is in values, not bytes: three values give count 3 and six
// bytes, too many for the entry's four-byte field.
TiffEntry TiffBuilder::shorts(uint16_t tag, const std::vector<uint16_t>& values) const {
  TiffEntry e{tag, 3, static_cast<uint32_t>(values.size()), {}};
  for (uint16_t v : values) put16(e.bytes, v);
  return e;
}

TiffEntry TiffBuilder::longs(uint16_t tag, const std::vector<uint32_t>& values) const {
  TiffEntry e{tag, 4, static_cast<uint32_t>(values.size()), {}};
  for (uint32_t v : values) put32(e.bytes, v);
  return e;
}

// Type 5 is RATIONAL, a numerator and a denominator per value, so {300, 1, 72, 1} gives count 2
// and 16 bytes.
TiffEntry TiffBuilder::rationals(uint16_t tag, const std::vector<uint32_t>& num_den) const {
  TiffEntry e{tag, 5, static_cast<uint32_t>(num_den.size() / 2), {}};
  for (uint32_t v : num_den) put32(e.bytes, v);
  return e;
}

TiffEntry TiffBuilder::ascii(uint16_t tag, const std::string& text) const {
  TiffEntry e{tag, 2, static_cast<uint32_t>(text.size() + 1), {}};
  e.bytes.assign(text.begin(), text.end());
  e.bytes.push_back(0);
  return e;
}

// Takes count and type as given without comparing them to the bytes, so contradictory entries can
// be built. The bytes must already be in the file's order.
TiffEntry TiffBuilder::raw(uint16_t tag, uint16_t type, uint32_t count,
                           std::vector<uint8_t> bytes) const {
  return TiffEntry{tag, type, count, std::move(bytes)};
}

// The file is laid out as the 8-byte header, the pixels, IFD0 with its long values, then the EXIF
// directory. Offsets not yet known are written as zero and patched once their target is in place.
std::vector<uint8_t> TiffBuilder::build(uint32_t width, uint32_t height, uint16_t samples,
                                        uint16_t bits, uint16_t photometric, uint16_t planar_config,
                                        const std::vector<uint8_t>& pixels,
                                        const std::vector<TiffEntry>& extra,
                                        const std::vector<TiffEntry>& exif, bool tiled) const {
  std::vector<uint8_t> out;
  out.push_back(m_big_endian ? 'M' : 'I');
  out.push_back(m_big_endian ? 'M' : 'I');
  put16(out, 42);
  put32(out, 0);  // IFD0 offset, patched below

  const uint32_t pixel_offset = 8;
  out.insert(out.end(), pixels.begin(), pixels.end());
  // TIFF wants a directory to start at an even offset, so odd pixel data gets a pad byte that no
  // byte count includes.
  if (out.size() % 2) out.push_back(0);

  // BitsPerSample needs one value per sample, so its vector is built with parentheses: 3 samples
  // of 8 bits give {8, 8, 8}, where braces would give {3, 8}.
  std::vector<TiffEntry> ifd0 = {
      longs(256, {width}),
      longs(257, {height}),
      shorts(258, std::vector<uint16_t>(samples, bits)),
      shorts(259, {1}),
      shorts(262, {photometric}),
      shorts(277, {samples}),
      shorts(284, {planar_config}),
  };
  if (tiled) {
    // A single offset and byte count cover the whole buffer as one tile. An image of several tiles
    // has to bring its own 324 and 325 entries in `extra`.
    ifd0.push_back(shorts(322, {16}));
    ifd0.push_back(shorts(323, {16}));
    ifd0.push_back(longs(324, {pixel_offset}));
    ifd0.push_back(longs(325, {static_cast<uint32_t>(pixels.size())}));
  } else if (planar_config == 2 && samples > 1) {
    // One strip per sample plane.
    uint32_t plane_size = static_cast<uint32_t>(pixels.size() / samples);
    // With 30 pixel bytes and 3 samples, the planes start at 8, 18 and 28.
    std::vector<uint32_t> offsets, counts;
    for (uint16_t s = 0; s < samples; s++) {
      offsets.push_back(pixel_offset + s * plane_size);
      counts.push_back(plane_size);
    }
    ifd0.push_back(longs(273, offsets));
    ifd0.push_back(longs(278, {height}));
    ifd0.push_back(longs(279, counts));
  } else {
    ifd0.push_back(longs(273, {pixel_offset}));
    ifd0.push_back(longs(278, {height}));
    ifd0.push_back(longs(279, {static_cast<uint32_t>(pixels.size())}));
  }
  for (const TiffEntry& e : extra) {
    // An extra entry replaces the basic one with the same tag, so a test can override a basic tag
    // without creating a duplicate.
    auto same =
        std::find_if(ifd0.begin(), ifd0.end(), [&](const TiffEntry& o) { return o.tag == e.tag; });
    if (same != ifd0.end())
      *same = e;
    else
      ifd0.push_back(e);
  }
  // Added before the directory is written, so that the entry is counted and has a value field to
  // patch.
  if (!exif.empty()) ifd0.push_back(longs(34665, {0}));  // patched below

  // Writes one directory with its out-of-line values after it; returns the
  // position of each entry's value field.
  auto write_ifd = [&](std::vector<TiffEntry> entries, uint32_t next) {
    // TIFF requires ascending tags. The list is a copy, so the caller's order is kept, and
    // value_fields is filled after the sort to share its indexes.
    std::sort(entries.begin(), entries.end(),
              [](const TiffEntry& a, const TiffEntry& b) { return a.tag < b.tag; });
    size_t start = out.size();
    put16(out, static_cast<uint16_t>(entries.size()));
    std::vector<std::pair<uint16_t, size_t>> value_fields;
    for (const TiffEntry& e : entries) {
      put16(out, e.tag);
      put16(out, e.type);
      put32(out, e.count);
      value_fields.push_back({e.tag, out.size()});
      // Values of up to four bytes sit in the field itself, left-aligned: a big-endian SHORT 1
      // becomes 00 01 00 00. Longer ones leave zeros until their offset is known.
      std::vector<uint8_t> field = e.bytes.size() <= 4 ? e.bytes : std::vector<uint8_t>{};
      field.resize(4, 0);
      out.insert(out.end(), field.begin(), field.end());
    }
    put32(out, next);
    for (size_t i = 0; i < entries.size(); i++) {
      const TiffEntry& e = entries[i];
      if (e.bytes.size() <= 4) continue;
      // The pad must come before the offset is taken, since value offsets have to be even too.
      if (out.size() % 2) out.push_back(0);
      std::vector<uint8_t> offset;
      put32(offset, static_cast<uint32_t>(out.size()));
      std::copy(offset.begin(), offset.end(), out.begin() + value_fields[i].second);
      out.insert(out.end(), e.bytes.begin(), e.bytes.end());
    }
    return std::make_pair(start, value_fields);
  };

  auto [ifd0_start, ifd0_fields] = write_ifd(ifd0, 0);
  std::vector<uint8_t> offset;
  put32(offset, static_cast<uint32_t>(ifd0_start));
  std::copy(offset.begin(), offset.end(), out.begin() + 4);

  if (!exif.empty()) {
    if (out.size() % 2) out.push_back(0);
    auto [exif_start, exif_fields] = write_ifd(exif, 0);
    (void)exif_fields;
    // Sorting may have moved the pointer entry, so its field is found by tag. Positions stay valid
    // while `out` grows, where iterators might not.
    for (auto& [tag, pos] : ifd0_fields) {
      if (tag != 34665) continue;
      std::vector<uint8_t> o;
      put32(o, static_cast<uint32_t>(exif_start));
      std::copy(o.begin(), o.end(), out.begin() + pos);
    }
  }
  return out;
}

// Keeps the low eight bits of each sample. Two RGB pixels come out as R0 R1 G0 G1 B0 B1 when
// separate and as R0 G0 B0 R1 G1 B1 otherwise.
std::vector<uint8_t> tiff_pixels(uint32_t w, uint32_t h, uint16_t samples, bool separate,
                                 const SampleFormula& f) {
  std::vector<uint8_t> px;
  if (separate) {
    for (uint16_t s = 0; s < samples; s++)
      for (uint32_t y = 0; y < h; y++)
        for (uint32_t x = 0; x < w; x++) px.push_back(static_cast<uint8_t>(f(x, y, s)));
  } else {
    for (uint32_t y = 0; y < h; y++)
      for (uint32_t x = 0; x < w; x++)
        for (uint16_t s = 0; s < samples; s++) px.push_back(static_cast<uint8_t>(f(x, y, s)));
  }
  return px;
}

// ---------------------------------------------------------------------------
// PNG

void write_test_png(const std::string& path, uint32_t w, uint32_t h, int color_type, int bit_depth,
                    const std::vector<std::vector<uint8_t>>& rows, const PngChunks& chunks) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) throw std::runtime_error("cannot create " + path);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports errors by jumping back here, so this has to precede the calls that may fail.
  // The structs and the file are released before the error becomes an exception.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    fclose(f);
    throw std::runtime_error("libpng failed writing " + path);
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, w, h, bit_depth, color_type, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (!chunks.palette.empty()) {
    std::vector<png_color> pal;
    // Twelve bytes give four colours, and an incomplete last triple is dropped.
    for (size_t i = 0; i + 2 < chunks.palette.size(); i += 3) {
      pal.push_back({chunks.palette[i], chunks.palette[i + 1], chunks.palette[i + 2]});
    }
    png_set_PLTE(png, info, pal.data(), static_cast<int>(pal.size()));
  }
  if (!chunks.trns.empty()) {
    // For a palette the bytes are the alphas of its first entries. Otherwise they name one
    // transparent colour: a single byte for grey, three for RGB.
    if (color_type == PNG_COLOR_TYPE_PALETTE) {
      png_set_tRNS(png, info, chunks.trns.data(), static_cast<int>(chunks.trns.size()), nullptr);
    } else {
      png_color_16 c{};
      c.gray = chunks.trns[0];
      if (chunks.trns.size() >= 3) {
        c.red = chunks.trns[0];
        c.green = chunks.trns[1];
        c.blue = chunks.trns[2];
      }
      png_set_tRNS(png, info, nullptr, 0, &c);
    }
  }
  if (!chunks.icc.empty()) {
    png_set_iCCP(png, info, "test", 0, chunks.icc.data(),
                 static_cast<png_uint_32>(chunks.icc.size()));
  }
  if (!chunks.exif.empty()) {
    std::vector<uint8_t> exif = chunks.exif;
    png_set_eXIf_1(png, info, static_cast<png_uint_32>(exif.size()), exif.data());
  }
  std::vector<png_text> texts;
  for (const auto& t : chunks.texts) {
    png_text pt{};
    pt.compression = t.itxt ? PNG_ITXT_COMPRESSION_NONE : PNG_TEXT_COMPRESSION_NONE;
    // Points into the caller's strings, which is why the loop takes each entry by reference: a
    // copy would be gone before png_set_text runs.
    pt.key = const_cast<char*>(t.key.c_str());
    pt.text = const_cast<char*>(t.text.c_str());
    if (t.itxt)
      pt.itxt_length = t.text.size();
    else
      pt.text_length = t.text.size();
    texts.push_back(pt);
  }
  if (!texts.empty()) png_set_text(png, info, texts.data(), static_cast<int>(texts.size()));
  png_write_info(png, info);
  // libpng reads a full packed row from each pointer without knowing the vector's length, so
  // `rows` must hold h rows of the right size.
  for (const auto& row : rows) png_write_row(png, row.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  fclose(f);
}

// Numbers are stored big-endian, as ICC requires. The size must be at least 132: the 128-byte
// header and the four-byte tag count.
std::vector<uint8_t> make_icc_profile(size_t size, bool rgb) {
  std::vector<uint8_t> p(size, 0);
  auto put32 = [&](size_t pos, uint32_t v) {
    for (int i = 0; i < 4; i++) p[pos + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
  };
  auto put4cc = [&](size_t pos, const char* s) { std::copy(s, s + 4, p.begin() + pos); };
  put32(0, static_cast<uint32_t>(size));
  p[8] = 2;  // version 2.1
  p[9] = 0x10;
  put4cc(12, "mntr");
  put4cc(16, rgb ? "RGB " : "GRAY");
  put4cc(20, "XYZ ");
  put4cc(36, "acsp");
  // D50 illuminant
  put32(68, 0x0000F6D6);
  put32(72, 0x00010000);
  put32(76, 0x0000D32D);
  put32(128, 0);  // no tags
  // Fills the rest with a changing pattern, so a shifted or shortened copy does not compare equal.
  for (size_t i = 132; i < size; i++) p[i] = static_cast<uint8_t>(i * 7);
  return p;
}
