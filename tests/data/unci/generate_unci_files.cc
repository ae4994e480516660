// Writes the uncompressed ('unci') HEIF test files that the check programs
// read, box by box and sample by sample, from the picture definitions and the
// stored-layout rules of each interleave mode.
//
// This program shares no code with liborvi on purpose: a misreading of the
// layout in the library must not be able to hide in its own test data.
//
//   generate_unci_files OUTPUT_DIR
//
// Padding conventions of these files: every padding bit and byte (alignment
// inside a sample slot, the end of a row, row and tile alignment, pixel_size)
// is written as 1-bits, and such files set pad_unknown in 'uncC'. Padded
// components (cmpd type 12) hold 0x5B5B cut to their bit depth. Alpha holds a
// ramp 0x60 + ((x + 2y) & 0x1F), which no colour component of the pictures
// uses.

#include <brotli/encode.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Stops the whole run: main catches the exception, prints it and returns 1. Being noreturn, it may
// end a function that has to return a value.
[[noreturn]] void fail(const std::string& message) { throw std::runtime_error(message); }

// Rounds n up to a multiple of a, where a = 0 means no alignment: roundup(33, 4) is 36, while
// roundup(33, 0) stays 33.
uint64_t roundup(uint64_t n, uint64_t a) { return (a == 0 || n % a == 0) ? n : (n / a + 1) * a; }
uint64_t ceil8(uint64_t bits) { return (bits + 7) / 8; }

// ---------------------------------------------------------------------------
// Writers

class ByteWriter {
 public:
  void u8(uint64_t v) { m_data.push_back(static_cast<uint8_t>(v)); }
  void u16(uint64_t v) { uint(v, 16); }
  void u32(uint64_t v) { uint(v, 32); }

  // Big-endian, highest byte first; bits has to be a multiple of 8. With 24 bits the shifts are
  // 16, 8 and 0. Higher bits of v are dropped without notice, so ranges must be checked
  // beforehand, as store() does for 24-bit offsets.
  void uint(uint64_t v, int bits) {
    for (int shift = bits - 8; shift >= 0; shift -= 8) u8(v >> shift);
  }

  void fourcc(const char* s) {
    for (int i = 0; i < 4; i++) u8(static_cast<uint8_t>(s[i]));
  }

  void bytes(const Bytes& b) { m_data.insert(m_data.end(), b.begin(), b.end()); }

  // Writes a zero size as a placeholder and returns the position of the box, which end_box() needs
  // to fill in the size. Boxes nest simply by keeping each start in a variable of its own.
  size_t begin_box(const char* type) {
    size_t start = m_data.size();
    u32(0);
    fourcc(type);
    return start;
  }

  size_t begin_full_box(const char* type, uint8_t version, uint32_t flags) {
    size_t start = begin_box(type);
    u8(version);
    uint(flags, 24);
    return start;
  }

  // The size runs from the first header byte to the current end, so this must be called right
  // after the last child and before any sibling. A 'pitm' box comes to 8 + 4 + 2 = 14 bytes.
  void end_box(size_t start) { patch32(start, m_data.size() - start); }

  // Overwrites four bytes that must already exist. It serves box sizes and also the extent offset,
  // which is known only once 'mdat' has begun.
  void patch32(size_t pos, uint64_t v) {
    if (v > 0xFFFFFFFF) fail("value does not fit 32 bits");
    for (int i = 0; i < 4; i++) m_data[pos + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
  }

  size_t size() const { return m_data.size(); }
  const Bytes& data() const { return m_data; }

 private:
  Bytes m_data;
};

// Writes bits most significant first. Padding is written as 1-bits and
// counted.
class BitWriter {
 public:
  // put(5, 3) appends 1, 0, 1. Bits of the value above the given width are ignored, which is why
  // LayoutWriter::value() checks the range first.
  void put(uint64_t value, unsigned bits) {
    for (int i = static_cast<int>(bits) - 1; i >= 0; i--) put_bit((value >> i) & 1);
  }

  void put_padding_bits(uint64_t n) {
    for (uint64_t i = 0; i < n; i++) put_bit(1);
    // This total later decides whether 'uncC' sets pad_unknown, so padding has to go through here
    // and not through put().
    m_padding_bits += n;
  }

  void pad_to_byte() {
    if (m_bits % 8) put_padding_bits(8 - m_bits % 8);
  }

  // Pads to a byte boundary, then with whole bytes until the distance from
  // 'start' (a byte position) is a multiple of 'align'.
  void pad_to_multiple(uint64_t start, uint64_t align) {
    pad_to_byte();
    if (align == 0) return;
    while ((byte_count() - start) % align != 0) put_padding_bits(8);
  }

  // Counts a partly filled byte as a whole one. Used as a start position, it is exact only when
  // the writer is byte-aligned.
  uint64_t byte_count() const { return ceil8(m_bits); }
  bool byte_aligned() const { return m_bits % 8 == 0; }
  uint64_t padding_bits() const { return m_padding_bits; }
  const Bytes& data() const { return m_data; }

 private:
  void put_bit(unsigned b) {
    // A new byte starts as zero, so only 1-bits need setting, beginning at the top bit.
    if (m_bits % 8 == 0) m_data.push_back(0);
    if (b) m_data.back() |= static_cast<uint8_t>(0x80 >> (m_bits % 8));
    m_bits++;
  }

  Bytes m_data;
  uint64_t m_bits = 0;
  uint64_t m_padding_bits = 0;
};

// ---------------------------------------------------------------------------
// Pictures

enum ComponentType : uint16_t {
  // The numbers go into 'cmpd' unchanged. Y, Cb and Cr must stay consecutive, since
  // colour_block_ycbcr() subtracts kY to get a table column.
  kMonochrome = 0,
  kY = 1,
  kCb = 2,
  kCr = 3,
  kRed = 4,
  kGreen = 5,
  kBlue = 6,
  kAlpha = 7,
  kPadded = 12
};

bool is_chroma(uint16_t type) { return type == kCb || type == kCr; }

// Sample value of a component at a position of its own plane (chroma planes
// are counted at their subsampled size). 'hs' and 'vs' are the component's
// subsampling factors.
using Picture = std::function<uint32_t(uint16_t type, uint16_t bit_depth, uint32_t x, uint32_t y,
                                       uint32_t hs, uint32_t vs)>;

struct Rgb {
  uint32_t r, g, b;
};

// The colour-block test picture: 30 (or 32) x 20, stripes of four rows,
// blocks of four columns, colour number (row / 4 + column / 4) mod 10.
const Rgb kBlockColours[10] = {{255, 0, 0},   {0, 128, 0},    {0, 0, 255},   {255, 255, 255},
                               {0, 0, 0},     {255, 255, 0},  {0, 255, 255}, {128, 128, 128},
                               {255, 165, 0}, {238, 130, 238}};

// Position (13, 9) gives 9 / 4 + 13 / 4 = 2 + 3 = 5, which is yellow.
uint32_t block_colour(uint32_t x, uint32_t y) { return (y / 4 + x / 4) % 10; }

// Y, Cb, Cr of the same ten colours, in 8 and in 16 bits.
const uint32_t kYCbCr8[10][3] = {{76, 84, 254},  {75, 85, 73},   {29, 254, 106}, {254, 127, 127},
                                 {0, 127, 127},  {225, 0, 148},  {178, 170, 0},  {128, 127, 127},
                                 {173, 29, 185}, {174, 163, 172}};
// A table of its own, not the 8-bit one scaled up: red has Y = 76, and 76 * 257 would be 0x4C4C,
// not 0x4C8A.
const uint32_t kYCbCr16[10][3] = {{0x4C8A, 0x54BC, 0xFFBD}, {0x4B6D, 0x5576, 0x4A48},
                                  {0x1D2E, 0xFFBD, 0x6B2F}, {0xFFFE, 0x7FBD, 0x7FEB},
                                  {0x0000, 0x7FFF, 0x7FFF}, {0xE2D0, 0x0000, 0x94BB},
                                  {0xB374, 0xAB01, 0x002D}, {0x8080, 0x7FDE, 0x7FF5},
                                  {0xADC6, 0x1DE8, 0xBA80}, {0xAF49, 0xA3A5, 0xAD3F}};

// The shift needs a depth below 32; the pictures here use at most 16 bits.
uint32_t max_value(uint16_t bit_depth) { return (1u << bit_depth) - 1; }

// Gives 0x5B for 8 bits and 1 for a single bit.
uint32_t padded_value(uint16_t bit_depth) { return 0x5B5B & max_value(bit_depth); }

uint32_t alpha_value(uint32_t x, uint32_t y) { return 0x60 + ((x + 2 * y) & 0x1F); }

// An 8-bit component value at another precision, rounded down: 8 bits keep
// v, 16 bits give v * 257, 7 bits floor(v * 127 / 255) and so on.
uint32_t scale_8bit(uint32_t v, uint16_t bit_depth) { return v * max_value(bit_depth) / 255; }

// Gets the component from the 8-bit colour and scales it. Orange has green 165, which in 6 bits is
// 165 * 63 / 255 = 40 after rounding down.
uint32_t rgb_component(const Rgb& c, uint16_t type, uint16_t bit_depth) {
  switch (type) {
    case kRed:
    case kMonochrome:  // the monochrome pictures show the red components
      return scale_8bit(c.r, bit_depth);
    case kGreen:
      return scale_8bit(c.g, bit_depth);
    case kBlue:
      return scale_8bit(c.b, bit_depth);
  }
  fail("component type without a value in the RGB picture");
}

// Values that do not depend on the colour. Alpha exists in 8 bits only, because its ramp from 0x60
// to 0x7F is not scaled to other depths.
uint32_t extra_component(uint16_t type, uint16_t bit_depth, uint32_t x, uint32_t y) {
  if (type == kPadded) return padded_value(bit_depth);
  if (type == kAlpha && bit_depth == 8) return alpha_value(x, y);
  fail("component type without a value in the picture");
}

// Leaves out the subsampling factors, which the Picture signature requires but only the YCbCr
// picture needs.
uint32_t colour_block_rgb(uint16_t type, uint16_t bit_depth, uint32_t x, uint32_t y, uint32_t,
                          uint32_t) {
  if (type == kPadded || type == kAlpha) return extra_component(type, bit_depth, x, y);
  return rgb_component(kBlockColours[block_colour(x, y)], type, bit_depth);
}

uint32_t colour_block_ycbcr(uint16_t type, uint16_t bit_depth, uint32_t x, uint32_t y, uint32_t hs,
                            uint32_t vs) {
  if (type < kY || type > kCr) fail("component type without a value in the YCbCr picture");
  if (bit_depth != 8 && bit_depth != 16) fail("the YCbCr picture has 8 and 16-bit values only");
  // A chroma sample takes the colour of the luma position it stands for.
  uint32_t colour = block_colour(x * hs, y * vs);
  // In 4:2:0, chroma sample (5, 3) stands for luma position (10, 6), which has colour 1 + 2 = 3,
  // white. The type check above keeps the column between 0 and 2.
  return (bit_depth == 8 ? kYCbCr8 : kYCbCr16)[colour][type - kY];
}

// The three-stripe picture of the generic-compression files: 128 x 72,
// stripes of 24 rows, blocks of 32 columns.
const Rgb kStripeColours[3][4] = {{{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {0, 0, 0}},
                                  {{255, 255, 255}, {64, 64, 64}, {0, 255, 255}, {255, 0, 255}},
                                  {{192, 192, 192}, {255, 255, 0}, {255, 175, 175}, {255, 200, 0}}};

// The table has three rows and four columns, so positions must stay within 128 x 72. Position
// (100, 30) picks row 1, column 3, which is magenta.
uint32_t three_stripes_rgb(uint16_t type, uint16_t bit_depth, uint32_t x, uint32_t y, uint32_t,
                           uint32_t) {
  return rgb_component(kStripeColours[y / 24][x / 32], type, bit_depth);
}

// ---------------------------------------------------------------------------
// File descriptions

enum class Codec { none, deflate, zlib, brotli };

enum class Units {
  whole_stream,  // one stream, no 'icef'
  per_tile,      // one unit a tile (entity type 2), stored in reverse tile order
  per_image_row  // one unit an image row of the stored data, contiguous
};

// entity_type is only copied into 'cmpC', while units decides how store() cuts the data. Nothing
// derives one from the other, so each file has to name a matching pair.
struct Compression {
  Codec codec = Codec::none;
  uint8_t entity_type = 0;
  Units units = Units::whole_stream;
};

// An align_size of 0 packs the sample into exactly bit_depth bits; otherwise it sits in a
// container of that many bytes.
struct ComponentDef {
  uint16_t type;
  uint16_t bit_depth;
  uint8_t align_size = 0;
};

// These numbers are written to 'uncC' as they stand.
enum Interleave : uint8_t { kComponent = 0, kPixel = 1, kMixed = 2, kRow = 3, kTileComponent = 4 };

// Everything that defines one file. The defaults give an untiled, uncompressed 30 x 20 RGB block
// picture without alignment; an alignment or pixel_size of 0 means none. The profile is read only
// for uncC version 1 and must be set then.
struct FileSpec {
  std::string name;
  uint32_t width = 30;
  uint32_t height = 20;
  Picture picture = colour_block_rgb;
  std::vector<ComponentDef> components;  // in 'uncC' order
  std::vector<uint16_t> cmpd_types;      // in 'cmpd' order; empty: the 'uncC' order
  bool write_cmpd = true;
  uint8_t uncC_version = 0;
  const char* profile = nullptr;
  uint8_t sampling = 0;
  uint8_t interleave = kComponent;
  uint32_t pixel_size = 0;
  uint32_t row_align = 0;
  uint32_t tile_align = 0;
  uint32_t tile_cols = 1;
  uint32_t tile_rows = 1;
  Compression compression;
};

std::vector<uint16_t> cmpd_types_of(const FileSpec& f) {
  if (!f.cmpd_types.empty()) return f.cmpd_types;
  std::vector<uint16_t> types;
  for (const auto& c : f.components) types.push_back(c.type);
  return types;
}

// 'uncC' refers to components by their position in 'cmpd', not by type. For the VUY files, stored
// as Cr, Cb, Y against a 'cmpd' of Y, Cb, Cr, the indices come out as 2, 1, 0.
uint16_t cmpd_index_of(const FileSpec& f, uint16_t type) {
  auto types = cmpd_types_of(f);
  auto it = std::find(types.begin(), types.end(), type);
  if (it == types.end()) fail(f.name + ": component type missing from cmpd");
  return static_cast<uint16_t>(it - types.begin());
}

// ---------------------------------------------------------------------------
// Stored layout

struct Geometry {
  // The vectors run parallel to FileSpec::components and share its index.
  uint32_t tile_width, tile_height;
  std::vector<uint32_t> hs, vs;     // subsampling of each component
  std::vector<uint32_t> ptw, pth;   // tile-plane size of each component
  std::vector<uint64_t> slot_bits;  // sample slot of each component
};

// Works out tile and plane sizes and refuses specifications whose layout would not come out even,
// before any sample is written.
Geometry make_geometry(const FileSpec& f) {
  Geometry g;
  if (f.width % f.tile_cols || f.height % f.tile_rows) fail(f.name + ": tiles do not divide");
  g.tile_width = f.width / f.tile_cols;
  g.tile_height = f.height / f.tile_rows;
  for (const auto& c : f.components) {
    uint32_t hs = 1, vs = 1;
    // Sampling 1 halves chroma horizontally, 2 in both directions: a 32 x 20 picture in 4:2:0 has
    // 16 x 10 chroma planes.
    if (is_chroma(c.type) && (f.sampling == 1 || f.sampling == 2)) hs = 2;
    if (is_chroma(c.type) && f.sampling == 2) vs = 2;
    // The other modes rely on this: their loops or size formulas use the full tile width for each
    // component.
    if ((hs > 1 || vs > 1) && f.interleave != kComponent && f.interleave != kMixed) {
      fail(f.name + ": subsampled chroma only in component and mixed interleave");
    }
    if (g.tile_width % hs || g.tile_height % vs) fail(f.name + ": odd tile with subsampling");
    g.hs.push_back(hs);
    g.vs.push_back(vs);
    g.ptw.push_back(g.tile_width / hs);
    g.pth.push_back(g.tile_height / vs);
    uint64_t slot = c.align_size == 0 ? c.bit_depth : roundup(ceil8(c.bit_depth), c.align_size) * 8;
    // Together with the rounding above this makes an accepted slot exactly align_size bytes: 7
    // bits with alignment 1 take 8 bits, whereas 16 bits with alignment 1 would need two bytes and
    // are refused.
    if (c.align_size != 0 && c.align_size * 8u < c.bit_depth) fail(f.name + ": slot too small");
    g.slot_bits.push_back(slot);
  }
  return g;
}

// In tile-component mode a tile's data is scattered over the component blocks, so tile_start stays
// empty and tile_size stays 0.
struct Layout {
  Bytes data;                        // the item's data, uncompressed
  std::vector<uint64_t> tile_start;  // modes 0 to 3: byte offset of each tile
  uint64_t tile_size = 0;            // modes 0 to 3
  uint64_t padding_bits = 0;
};

// Produces the uncompressed item data by walking the samples in stored order. Sizes are also
// computed by formula, and any disagreement ends the run. The bit writer keeps growing, so write()
// is meant for one call per object, and the FileSpec must outlive the object because only a
// reference is held.
class LayoutWriter {
 public:
  LayoutWriter(const FileSpec& f) : m_f(f), m_g(make_geometry(f)) {}

  Layout write() {
    Layout layout;
    uint32_t tiles = m_f.tile_cols * m_f.tile_rows;
    if (m_f.interleave == kTileComponent) {
      write_tile_component();
    } else {
      layout.tile_size = formula_tile_size();
      for (uint32_t t = 0; t < tiles; t++) {
        uint64_t start = m_w.byte_count();
        layout.tile_start.push_back(start);
        // Tiles are numbered row by row: with three columns, tile 4 is column 1, row 1.
        write_tile(t % m_f.tile_cols, t / m_f.tile_cols);
        if (m_w.byte_count() - start != layout.tile_size) {
          fail(m_f.name + ": written tile size differs from the layout's tile size");
        }
      }
    }
    layout.data = m_w.data();
    layout.padding_bits = m_w.padding_bits();
    return layout;
  }

 private:
  // Turns a position inside a tile into one in the component's whole plane and asks the picture
  // for the sample there. With tiles 10 samples wide, x = 4 in tile column 2 is plane column 24.
  uint32_t value(size_t k, uint32_t tile_col, uint32_t tile_row, uint32_t x, uint32_t y) const {
    const auto& c = m_f.components[k];
    uint32_t px = tile_col * m_g.ptw[k] + x;
    uint32_t py = tile_row * m_g.pth[k] + y;
    uint32_t v = m_f.picture(c.type, c.bit_depth, px, py, m_g.hs[k], m_g.vs[k]);
    // Without this check put() would silently cut off the upper bits.
    if (v > max_value(c.bit_depth)) fail(m_f.name + ": sample value exceeds its bit depth");
    return v;
  }

  // One sample slot: packed bits, or a byte-aligned container with the value
  // in its last bits and padding in front.
  void put_slot(size_t k, uint32_t v) {
    const auto& c = m_f.components[k];
    if (c.align_size != 0) {
      // The container starts on a byte. A 7-bit value in a one-byte slot becomes one padding bit
      // followed by its seven bits.
      m_w.pad_to_byte();
      m_w.put_padding_bits(m_g.slot_bits[k] - c.bit_depth);
    }
    m_w.put(v, c.bit_depth);
  }

  void write_tile(uint32_t tc, uint32_t tr) {
    // Exact, because the previous tile ended with pad_to_multiple(), which completes the byte even
    // when the alignment is 0.
    uint64_t tile_start = m_w.byte_count();
    size_t n = m_f.components.size();
    switch (m_f.interleave) {
      case kComponent:
        for (size_t k = 0; k < n; k++) {
          for (uint32_t y = 0; y < m_g.pth[k]; y++) {
            uint64_t row_start = m_w.byte_count();
            for (uint32_t x = 0; x < m_g.ptw[k]; x++) put_slot(k, value(k, tc, tr, x, y));
            // With row_align 0 this still fills up the last byte: six 7-bit samples are 42 bits,
            // so six padding bits complete the sixth byte.
            m_w.pad_to_multiple(row_start, m_f.row_align);
          }
        }
        break;
      case kPixel:
        for (uint32_t y = 0; y < m_g.tile_height; y++) {
          uint64_t row_start = m_w.byte_count();
          for (uint32_t x = 0; x < m_g.tile_width; x++) {
            // pixel_size counts bytes from the start of the pixel, so a pixel may not begin in the
            // middle of a byte.
            if (m_f.pixel_size != 0 && !m_w.byte_aligned()) fail(m_f.name + ": pixel not aligned");
            uint64_t pixel_start = m_w.byte_count();
            for (size_t k = 0; k < n; k++) put_slot(k, value(k, tc, tr, x, y));
            if (m_f.pixel_size != 0) {
              m_w.pad_to_byte();
              // A pixel that is already too long is refused here; the padding below would
              // otherwise stretch it to the next multiple of pixel_size.
              if (m_w.byte_count() - pixel_start > m_f.pixel_size) fail(m_f.name + ": pixel_size");
              m_w.pad_to_multiple(pixel_start, m_f.pixel_size);
            }
          }
          m_w.pad_to_multiple(row_start, m_f.row_align);
        }
        break;
      case kMixed: {
        // Cb and Cr share one interleaved plane, written where the first of them stands in the
        // component order. The flag makes the loop skip the second.
        bool chroma_written = false;
        for (size_t k = 0; k < n; k++) {
          const auto& c = m_f.components[k];
          if (!is_chroma(c.type)) {
            for (uint32_t y = 0; y < m_g.pth[k]; y++) {
              for (uint32_t x = 0; x < m_g.ptw[k]; x++) put_slot(k, value(k, tc, tr, x, y));
              // Rows are only completed to a byte here; row_align has no part in this mode, and
              // the size formula leaves it out too.
              m_w.pad_to_byte();
            }
            continue;
          }
          if (chroma_written) continue;
          size_t other = partner_chroma(k);
          if (c.bit_depth % 8 || m_f.components[other].bit_depth != c.bit_depth) {
            fail(m_f.name + ": mixed chroma pairs need equal whole-byte depths");
          }
          // Pairs of whole-byte samples: the first chroma in 'uncC' order, then
          // the other one.
          for (uint32_t y = 0; y < m_g.pth[k]; y++) {
            for (uint32_t x = 0; x < m_g.ptw[k]; x++) {
              m_w.put(value(k, tc, tr, x, y), c.bit_depth);
              m_w.put(value(other, tc, tr, x, y), c.bit_depth);
            }
          }
          chroma_written = true;
        }
        break;
      }
      case kRow:
        for (uint32_t y = 0; y < m_g.tile_height; y++) {
          // Each component's line is padded by itself: with 10 samples of 8 bits and row_align 4,
          // each line takes 12 bytes.
          for (size_t k = 0; k < n; k++) {
            uint64_t row_start = m_w.byte_count();
            for (uint32_t x = 0; x < m_g.ptw[k]; x++) put_slot(k, value(k, tc, tr, x, y));
            m_w.pad_to_multiple(row_start, m_f.row_align);
          }
        }
        break;
      default:
        fail(m_f.name + ": unknown interleave mode");
    }
    // Aligns the tile's length, not its position in the data. An RGB tile of 10 lines with three
    // 12-byte component rows has 360 bytes and grows to 384 with tile_align 96.
    m_w.pad_to_multiple(tile_start, m_f.tile_align);
  }

  // One block per component, holding its tile-plane of every tile in tile
  // order; each tile-plane is padded to the tile alignment on its own.
  void write_tile_component() {
    uint32_t tiles = m_f.tile_cols * m_f.tile_rows;
    for (size_t k = 0; k < m_f.components.size(); k++) {
      // The expected size of one component's plane in one tile: 10 samples padded to 12 bytes,
      // times 10 rows, is 120 bytes, which tile_align 96 raises to 192.
      uint64_t plane_size = roundup(
          roundup(ceil8(m_g.slot_bits[k] * m_g.tile_width), m_f.row_align) * m_g.tile_height,
          m_f.tile_align);
      for (uint32_t t = 0; t < tiles; t++) {
        uint64_t plane_start = m_w.byte_count();
        for (uint32_t y = 0; y < m_g.tile_height; y++) {
          uint64_t row_start = m_w.byte_count();
          for (uint32_t x = 0; x < m_g.tile_width; x++) {
            put_slot(k, value(k, t % m_f.tile_cols, t / m_f.tile_cols, x, y));
          }
          m_w.pad_to_multiple(row_start, m_f.row_align);
        }
        m_w.pad_to_multiple(plane_start, m_f.tile_align);
        if (m_w.byte_count() - plane_start != plane_size) {
          fail(m_f.name + ": written tile-plane size differs from the layout's size");
        }
      }
    }
  }

  // Finds the chroma component of the other type, before or after k, so both Cb-first and Cr-first
  // orders work.
  size_t partner_chroma(size_t k) const {
    for (size_t j = 0; j < m_f.components.size(); j++) {
      if (j != k && is_chroma(m_f.components[j].type) &&
          m_f.components[j].type != m_f.components[k].type) {
        return j;
      }
    }
    fail(m_f.name + ": chroma component without its partner");
  }

  // The tile size by the layout's closed formulas, independent of the walk
  // above; the two must agree.
  uint64_t formula_tile_size() const {
    size_t n = m_f.components.size();
    uint64_t size = 0;
    switch (m_f.interleave) {
      case kComponent:
        for (size_t k = 0; k < n; k++) {
          size += roundup(ceil8(m_g.slot_bits[k] * m_g.ptw[k]), m_f.row_align) * m_g.pth[k];
        }
        break;
      case kPixel: {
        bool any_aligned = false, all_aligned = true;
        for (const auto& c : m_f.components) {
          any_aligned |= c.align_size != 0;
          all_aligned &= c.align_size != 0;
        }
        // Mixed aligned and packed slots in one pixel have no settled layout.
        if (any_aligned && !all_aligned) fail(m_f.name + ": aligned and packed slots mixed");
        // Packed pixels run on across byte boundaries within a row and only the row end is
        // rounded. Six pixels of three 7-bit samples are 126 bits, so 16 bytes; with one-byte
        // slots they are 144 bits, so 18 bytes.
        uint64_t bits = 0;
        for (uint32_t x = 0; x < m_g.tile_width; x++) {
          if (any_aligned) bits = roundup(bits, 8);
          uint64_t p = 0;
          for (size_t k = 0; k < n; k++) p += m_g.slot_bits[k];
          if (m_f.pixel_size != 0) p = roundup(ceil8(p), m_f.pixel_size) * 8;
          bits += p;
        }
        size = roundup(ceil8(bits), m_f.row_align) * m_g.tile_height;
        break;
      }
      case kMixed:
        for (size_t k = 0; k < n; k++) {
          // Chroma counts with its plain depth because the walk writes the pairs without slots.
          // Adding Cb and Cr separately gives the size of the shared plane: for 8-bit 4:2:0 at 32
          // x 20, 640 + 160 + 160 = 960 bytes.
          uint64_t b =
              is_chroma(m_f.components[k].type) ? m_f.components[k].bit_depth : m_g.slot_bits[k];
          size += ceil8(b * m_g.ptw[k]) * m_g.pth[k];
        }
        break;
      case kRow: {
        uint64_t row = 0;
        for (size_t k = 0; k < n; k++) {
          row += roundup(ceil8(m_g.slot_bits[k] * m_g.tile_width), m_f.row_align);
        }
        size = m_g.tile_height * row;
        break;
      }
      default:
        fail(m_f.name + ": unknown interleave mode");
    }
    return roundup(size, m_f.tile_align);
  }

  const FileSpec& m_f;
  Geometry m_g;
  BitWriter m_w;
};

// ---------------------------------------------------------------------------
// Compression

Bytes zlib_family(const Bytes& in, int window_bits) {
  // Compresses the input in a single call. A negative window_bits makes zlib leave out its header
  // and checksum, which gives raw deflate; a positive value gives the zlib format.
  z_stream s{};
  if (deflateInit2(&s, 9, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    fail("deflateInit2 failed");
  }
  // deflateBound() gives enough room for one call with Z_FINISH to complete the stream, so
  // anything but Z_STREAM_END is an error.
  Bytes out(deflateBound(&s, in.size()));
  s.next_in = const_cast<Bytef*>(in.data());
  s.avail_in = static_cast<uInt>(in.size());
  s.next_out = out.data();
  s.avail_out = static_cast<uInt>(out.size());
  int ret = deflate(&s, Z_FINISH);
  out.resize(s.total_out);
  // Runs before the result is checked, so the zlib state is freed even when fail() throws.
  deflateEnd(&s);
  if (ret != Z_STREAM_END) fail("deflate failed");
  return out;
}

Bytes compress(Codec codec, const Bytes& in) {
  switch (codec) {
    case Codec::deflate:
      return zlib_family(in, -15);  // raw deflate
    case Codec::zlib:
      return zlib_family(in, 15);
    case Codec::brotli: {
      // Holds the capacity going in and the real length afterwards, to which the buffer is then
      // cut.
      size_t size = BrotliEncoderMaxCompressedSize(in.size());
      Bytes out(size);
      if (!BrotliEncoderCompress(11, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, in.size(),
                                 in.data(), &size, out.data())) {
        fail("brotli compression failed");
      }
      out.resize(size);
      return out;
    }
    case Codec::none:
      break;
  }
  // Reached for Codec::none, so callers must deal with uncompressed files first, as store() and
  // properties() do.
  fail("no compression");
}

const char* codec_fourcc(Codec codec) {
  switch (codec) {
    case Codec::deflate:
      return "defl";
    case Codec::zlib:
      return "zlib";
    case Codec::brotli:
      return "brot";
    case Codec::none:
      break;
  }
  fail("no compression");
}

struct Unit {
  uint64_t offset, size;
};

// The item data as it goes into 'mdat'. units[i] describes tile or row i whatever its place in the
// data, and the two codes select the field widths in kOffsetBits and kSizeBits.
struct StoredData {
  Bytes data;
  std::vector<Unit> units;  // for 'icef'; empty: no 'icef'
  int offset_code = 0;      // 0: implicit offsets
  int size_code = 0;
};

// Smallest code whose field holds v: 255 gives 0, 256 gives 1.
int size_code_for(uint64_t v) {
  if (v <= 0xFF) return 0;
  if (v <= 0xFFFF) return 1;
  if (v <= 0xFFFFFF) return 2;
  if (v <= 0xFFFFFFFF) return 3;
  return 4;
}

// Cuts the layout into the units the file asks for, compresses each by itself and records where it
// went.
StoredData store(const FileSpec& f, const Layout& layout) {
  StoredData out;
  const Compression& c = f.compression;
  if (c.codec == Codec::none) {
    out.data = layout.data;
    return out;
  }
  std::vector<Bytes> pieces;
  switch (c.units) {
    case Units::whole_stream:
      out.data = compress(c.codec, layout.data);
      return out;
    case Units::per_tile: {
      // This mode leaves tile_start empty, so there would be no tiles to cut out.
      if (f.interleave == kTileComponent) fail(f.name + ": tile units need whole tiles");
      for (uint64_t start : layout.tile_start) {
        Bytes tile(layout.data.begin() + start, layout.data.begin() + start + layout.tile_size);
        pieces.push_back(compress(c.codec, tile));
      }
      // Stored in reverse tile order, so that only the unit offsets tell
      // where a tile is.
      out.units.resize(pieces.size());
      // Runs from the last tile to the first but files each unit under its tile number. With
      // packed sizes of 10, 20 and 30, tile 2 lies at offset 0, tile 1 at 30 and tile 0 at 50.
      for (size_t i = pieces.size(); i-- > 0;) {
        out.units[i] = {out.data.size(), pieces[i].size()};
        out.data.insert(out.data.end(), pieces[i].begin(), pieces[i].end());
      }
      out.offset_code = 2;  // 24-bit offsets
      break;
    }
    case Units::per_image_row: {
      if (f.tile_cols * f.tile_rows != 1) fail(f.name + ": row units need one tile");
      // One image row of the whole picture, 384 bytes for 128 RGB pixels. The division must be
      // exact, or the last bytes would be lost.
      uint64_t row_bytes = layout.data.size() / f.height;
      if (row_bytes * f.height != layout.data.size()) fail(f.name + ": rows do not divide");
      for (uint32_t y = 0; y < f.height; y++) {
        Bytes row(layout.data.begin() + y * row_bytes, layout.data.begin() + (y + 1) * row_bytes);
        Bytes packed = compress(c.codec, row);
        out.units.push_back({out.data.size(), packed.size()});
        out.data.insert(out.data.end(), packed.begin(), packed.end());
      }
      // The units follow one another in row order, so their offsets follow from the sizes and are
      // not stored.
      out.offset_code = 0;
      break;
    }
  }
  // All units share one size field width, so the largest unit decides it.
  for (const auto& u : out.units) out.size_code = std::max(out.size_code, size_code_for(u.size));
  if (out.offset_code == 2 && out.data.size() > 0xFFFFFF) fail(f.name + ": offsets too large");
  return out;
}

// ---------------------------------------------------------------------------
// Boxes

const int kOffsetBits[] = {0, 16, 24, 32, 64};
const int kSizeBits[] = {8, 16, 24, 32, 64};

// Version 1 carries just the profile name and none of the layout fields, so the samples must
// already have been laid out the way that profile implies.
void write_uncC(ByteWriter& w, const FileSpec& f, bool pad_unknown) {
  size_t box = w.begin_full_box("uncC", f.uncC_version, 0);
  if (f.uncC_version == 1) {
    w.fourcc(f.profile);
    w.end_box(box);
    return;
  }
  w.u32(0);  // no profile
  w.u32(f.components.size());
  for (const auto& c : f.components) {
    w.u16(cmpd_index_of(f, c.type));
    // Stored as depth minus one, like the tile counts below: a 3 x 2 grid is written as 2 and 1.
    w.u8(c.bit_depth - 1);
    w.u8(0);  // unsigned integer
    w.u8(c.align_size);
  }
  w.u8(f.sampling);
  w.u8(f.interleave);
  w.u8(0);                       // block_size
  w.u8(pad_unknown ? 0x08 : 0);  // flags: only pad_unknown
  w.u32(f.pixel_size);
  w.u32(f.row_align);
  w.u32(f.tile_align);
  w.u32(f.tile_cols - 1);
  w.u32(f.tile_rows - 1);
  w.end_box(box);
}

void write_icef(ByteWriter& w, const StoredData& stored) {
  size_t box = w.begin_full_box("icef", 0, 0);
  // The offset code takes the top three bits and the size code the next three: codes 2 and 1 give
  // 0x40 + 0x04 = 0x44.
  w.u8((stored.offset_code << 5) | (stored.size_code << 2));
  w.u32(stored.units.size());
  for (const auto& u : stored.units) {
    if (stored.offset_code != 0) w.uint(u.offset, kOffsetBits[stored.offset_code]);
    w.uint(u.size, kSizeBits[stored.size_code]);
  }
  w.end_box(box);
}

// Properties of the one image item, in 'ipco' order.
Bytes properties(const FileSpec& f, const StoredData& stored, bool pad_unknown, int* count) {
  // Each box written here has to raise the count by one, because build_file() associates the item
  // with the indices 1 to count.
  ByteWriter w;
  size_t box = w.begin_full_box("ispe", 0, 0);
  w.u32(f.width);
  w.u32(f.height);
  w.end_box(box);
  *count = 1;
  if (f.write_cmpd) {
    box = w.begin_box("cmpd");
    auto types = cmpd_types_of(f);
    w.u32(types.size());
    for (uint16_t t : types) w.u16(t);
    w.end_box(box);
    ++*count;
  }
  write_uncC(w, f, pad_unknown);
  ++*count;
  if (f.compression.codec != Codec::none) {
    box = w.begin_full_box("cmpC", 0, 0);
    w.fourcc(codec_fourcc(f.compression.codec));
    w.u8(f.compression.entity_type);
    w.end_box(box);
    ++*count;
    if (!stored.units.empty()) {
      write_icef(w, stored);
      ++*count;
    }
  }
  return w.data();
}

// The data is laid out and compressed before any box is written, since 'iloc' needs its length,
// 'icef' its units and 'uncC' its padding. The boxes then follow in file order.
Bytes build_file(const FileSpec& f) {
  Layout layout = LayoutWriter(f).write();
  StoredData stored = store(f, layout);
  // Follows from what was really written. Padded components are ordinary samples to the bit
  // writer, so they alone do not set the flag.
  bool pad_unknown = layout.padding_bits != 0;

  ByteWriter w;
  size_t box = w.begin_box("ftyp");
  w.fourcc("mif1");  // major brand
  w.u32(0);          // minor version
  w.fourcc("mif1");  // compatible brands
  w.end_box(box);

  size_t meta = w.begin_full_box("meta", 0, 0);

  box = w.begin_full_box("hdlr", 0, 0);
  w.u32(0);  // pre_defined
  w.fourcc("pict");
  for (int i = 0; i < 3; i++) w.u32(0);  // reserved
  w.u8(0);                               // empty name
  w.end_box(box);

  box = w.begin_full_box("pitm", 0, 0);
  w.u16(1);
  w.end_box(box);

  box = w.begin_full_box("iloc", 0, 0);
  w.u8(0x44);  // offset_size 4, length_size 4
  w.u8(0x00);  // base_offset_size 0, reserved
  w.u16(1);    // item count
  w.u16(1);    // item ID
  w.u16(0);    // data_reference_index: this file
  w.u16(1);    // extent count
  // The data's place depends on the length of all that comes in between, so the position of this
  // field is kept for later.
  size_t extent_offset_pos = w.size();
  w.u32(0);  // extent offset, patched below
  w.u32(stored.data.size());
  w.end_box(box);

  box = w.begin_full_box("iinf", 0, 0);
  w.u16(1);
  size_t infe = w.begin_full_box("infe", 2, 0);
  w.u16(1);  // item ID
  w.u16(0);  // item_protection_index
  w.fourcc("unci");
  w.u8(0);  // empty item name
  w.end_box(infe);
  w.end_box(box);

  box = w.begin_box("iprp");
  size_t ipco = w.begin_box("ipco");
  int count = 0;
  w.bytes(properties(f, stored, pad_unknown, &count));
  w.end_box(ipco);
  size_t ipma = w.begin_full_box("ipma", 0, 0);
  w.u32(1);  // entry count
  w.u16(1);  // item ID
  w.u8(count);
  for (int i = 1; i <= count; i++) w.u8(0x80 | i);  // essential, 1-based index
  w.end_box(ipma);
  w.end_box(box);

  w.end_box(meta);

  box = w.begin_box("mdat");
  // The writer holds the file from its first byte, so its size right after the 'mdat' header is
  // the absolute offset of the item data.
  w.patch32(extent_offset_pos, w.size());
  w.bytes(stored.data);
  w.end_box(box);
  return w.data();
}

// ---------------------------------------------------------------------------
// The files

struct ModeName {
  const char* word;
  uint8_t interleave;
};

// Pairs the word used in file names with the mode it stands for, so the two cannot drift apart.
const ModeName kComp{"comp", kComponent};
const ModeName kPix{"pix", kPixel};
const ModeName kMix{"mix", kMixed};
const ModeName kRowMode{"row", kRow};
const ModeName kTile{"tile", kTileComponent};

FileSpec file(const ModeName& mode, const std::string& rest, std::vector<ComponentDef> components) {
  FileSpec f;
  f.name = std::string("uncompressed_") + mode.word + "_" + rest + ".heif";
  f.interleave = mode.interleave;
  f.components = std::move(components);
  return f;
}

// Works on a copy, so calls can be nested around file() without changing other entries.
FileSpec tiled(FileSpec f, uint32_t cols, uint32_t rows) {
  f.tile_cols = cols;
  f.tile_rows = rows;
  return f;
}

// Covers 8-bit RGB in component, pixel, row and tile-component interleave, with alpha, with a
// padded component and with alignment.
void add_rgb8_files(std::vector<FileSpec>& files) {
  const std::vector<ComponentDef> abgr = {{kAlpha, 8}, {kBlue, 8}, {kGreen, 8}, {kRed, 8}};
  const std::vector<ComponentDef> rgb = {{kRed, 8}, {kGreen, 8}, {kBlue, 8}};
  const std::vector<ComponentDef> rgxb = {{kRed, 8}, {kGreen, 8}, {kPadded, 8}, {kBlue, 8}};

  auto aligned = [](FileSpec f) {
    f.row_align = 4;
    f.tile_align = 96;
    return f;
  };

  for (const ModeName& m : {kComp, kPix, kRowMode, kTile}) {
    // The tile-component mode is used with tiled files only, so its untiled variants are left out.
    bool whole = m.interleave != kTileComponent;
    if (whole && m.interleave == kPixel) {
      // The short profile form: pixel interleave, one tile, no 'cmpd'.
      FileSpec f = file(m, "ABGR", abgr);
      // build_file() writes neither component list nor 'cmpd' for this one; the component order
      // above has to agree with the profile name.
      f.uncC_version = 1;
      f.profile = "abgr";
      f.write_cmpd = false;
      files.push_back(f);
    } else if (whole) {
      files.push_back(file(m, "ABGR", abgr));
    }
    if (m.interleave != kComponent) files.push_back(tiled(file(m, "ABGR_tiled", abgr), 3, 2));
    if (whole) files.push_back(file(m, "RGB", rgb));
    files.push_back(tiled(file(m, "RGB_tiled", rgb), 3, 2));
    files.push_back(aligned(tiled(file(m, "RGB_tiled_row_tile_align", rgb), 3, 2)));
    if (whole) files.push_back(file(m, "RGxB", rgxb));
    files.push_back(tiled(file(m, "RGxB_tiled", rgxb), 3, 2));
  }

  const std::vector<ComponentDef> rgba = {{kRed, 8}, {kGreen, 8}, {kBlue, 8}, {kAlpha, 8}};
  for (bool alpha : {true, false}) {
    // The three- or four-byte pixels are filled up to 10 or 5 bytes: RGBA gets 6 or 1 padding
    // bytes, RGB gets 7 or 2.
    for (uint32_t pixel_size : {10u, 5u}) {
      std::string rest = std::string(alpha ? "R8G8B8A8" : "R8G8B8") + "_bsz0_psz" +
                         std::to_string(pixel_size) + "_tiled";
      FileSpec f = tiled(file(kPix, rest, alpha ? rgba : rgb), 2, 2);
      f.pixel_size = pixel_size;
      files.push_back(f);
    }
  }
}

// Two-byte samples stored in the order blue, red, green, so a reader has to follow the component
// list. The 2 x 4 grid gives tiles of 15 x 5.
void add_rgb16_files(std::vector<FileSpec>& files) {
  const std::vector<ComponentDef> brg = {{kBlue, 16}, {kRed, 16}, {kGreen, 16}};
  for (const ModeName& m : {kComp, kPix, kRowMode}) {
    files.push_back(file(m, "B16R16G16", brg));
    files.push_back(tiled(file(m, "B16R16G16_tiled", brg), 2, 4));
  }
  files.push_back(tiled(file(kTile, "B16R16G16_tiled", brg), 2, 4));
}

void add_rgb7_files(std::vector<FileSpec>& files) {
  // "+1": one padding bit with the component. For every component, as the
  // padding bit in front of the value in a one-byte slot; for green alone,
  // as a one-bit padded component stored right after green.
  const std::vector<ComponentDef> all_padded = {{kRed, 7, 1}, {kGreen, 7, 1}, {kBlue, 7, 1}};
  const std::vector<ComponentDef> packed = {{kRed, 7}, {kGreen, 7}, {kBlue, 7}};
  // The extra bit is a component, so its place depends on the mode: right behind green in pixel
  // interleave, in rows or a plane of its own in the others.
  const std::vector<ComponentDef> green_padded = {{kRed, 7}, {kGreen, 7}, {kPadded, 1}, {kBlue, 7}};
  for (const ModeName& m : {kComp, kPix, kRowMode, kTile}) {
    files.push_back(tiled(file(m, "R7+1G7+1B7+1_tiled", all_padded), 5, 2));
    files.push_back(tiled(file(m, "R7G7B7_tiled", packed), 5, 2));
    files.push_back(tiled(file(m, "R7G7+1B7_tiled", green_padded), 5, 2));
  }
}

void add_rgb565_files(std::vector<FileSpec>& files) {
  const std::vector<ComponentDef> rgb565 = {{kRed, 5}, {kGreen, 6}, {kBlue, 5}};
  for (const ModeName& m : {kComp, kPix, kRowMode, kTile}) {
    // A pixel fills exactly 16 bits in pixel interleave, but a component row of a 10-wide tile
    // does not end on a byte: red has 50 bits and takes 7 bytes.
    files.push_back(tiled(file(m, "R5G6B5_tiled", rgb565), 3, 4));
  }
}

void add_mono_files(std::vector<FileSpec>& files) {
  // With a single component the modes give the same sample bytes for the same tiling; only the
  // interleave field differs.
  const std::vector<ComponentDef> mono = {{kMonochrome, 8}};
  for (const ModeName& m : {kComp, kPix, kRowMode}) {
    files.push_back(file(m, "M", mono));
    files.push_back(tiled(file(m, "M_tiled", mono), 5, 4));
  }
  files.push_back(tiled(file(kTile, "M_tiled", mono), 5, 4));
}

void add_ycbcr_files(std::vector<FileSpec>& files) {
  // 4:4:4, 30 x 20 in tiles.
  const std::vector<ComponentDef> yuv8 = {{kY, 8}, {kCb, 8}, {kCr, 8}};
  for (const ModeName& m : {kComp, kPix, kRowMode, kTile}) {
    FileSpec f = tiled(file(m, "YUV_tiled", yuv8), 5, 2);
    // The default picture has no values for Y, Cb and Cr and would end the run.
    f.picture = colour_block_ycbcr;
    files.push_back(f);
  }

  // 4:2:2 and 4:2:0, 32 x 20 in one tile. The component orders are given
  // by 'uncC'; VUY points into a Y, Cb, Cr 'cmpd', YVU lists its 'cmpd' in
  // stored order.
  struct Order {
    const char* word;
    std::vector<ComponentDef> components;
    std::vector<uint16_t> cmpd;
  };
  const std::vector<Order> orders = {
      {"VUY", {{kCr, 8}, {kCb, 8}, {kY, 8}}, {kY, kCb, kCr}},
      {"YUV", {{kY, 8}, {kCb, 8}, {kCr, 8}}, {}},
      {"YVU", {{kY, 8}, {kCr, 8}, {kCb, 8}}, {}},
  };
  const Order y16 = {"Y16U16V16", {{kY, 16}, {kCb, 16}, {kCr, 16}}, {}};

  // Adds one file whose component order, 'cmpd' order and subsampling vary independently. An empty
  // cmpd falls back to the stored order.
  auto subsampled = [&](const ModeName& m, const Order& o, const char* word, uint8_t sampling) {
    FileSpec f = file(m, std::string(o.word) + "_" + word, o.components);
    f.width = 32;
    f.cmpd_types = o.cmpd;
    f.sampling = sampling;
    f.picture = colour_block_ycbcr;
    files.push_back(f);
  };
  // Each subsampling gives eight files: three 8-bit orders and one 16-bit order, each in component
  // and mixed interleave.
  for (auto [word, sampling] : {std::pair{"422", uint8_t(1)}, std::pair{"420", uint8_t(2)}}) {
    for (const ModeName& m : {kComp, kMix}) {
      for (const Order& o : orders) subsampled(m, o, word, sampling);
    }
    for (const ModeName& m : {kComp, kMix}) subsampled(m, y16, word, sampling);
  }
}

void add_generic_compression_files(std::vector<FileSpec>& files) {
  const std::vector<ComponentDef> rgb = {{kRed, 8}, {kGreen, 8}, {kBlue, 8}};
  auto compressed = [&](const char* word, uint8_t interleave, Compression c, uint32_t cols,
                        uint32_t rows) {
    FileSpec f;
    f.name = std::string("rgb_generic_compressed_") + word + ".heif";
    f.width = 128;
    f.height = 72;
    f.picture = three_stripes_rgb;
    f.components = rgb;
    f.interleave = interleave;
    f.compression = c;
    f.tile_cols = cols;
    f.tile_rows = rows;
    files.push_back(f);
  };
  compressed("defl", kComponent, {Codec::deflate, 0, Units::whole_stream}, 1, 1);
  compressed("brotli", kPixel, {Codec::brotli, 0, Units::whole_stream}, 1, 1);
  // Four tiles of 64 x 36, each compressed as a unit and found through its stored offset.
  compressed("tile_deflate", kComponent, {Codec::deflate, 2, Units::per_tile}, 2, 2);
  compressed("zlib", kPixel, {Codec::zlib, 0, Units::whole_stream}, 1, 1);
  // Row interleave keeps the R, G and B lines of one image row next to each other, so a unit of
  // 384 bytes holds exactly that row.
  compressed("zlib_rows", kRow, {Codec::zlib, 3, Units::per_image_row}, 1, 1);
  // Tile-component data has no contiguous tiles to compress separately, so the eight tiles go into
  // a single stream.
  compressed("zlib_tiled", kTileComponent, {Codec::zlib, 0, Units::whole_stream}, 4, 2);
}

std::vector<FileSpec> all_files() {
  std::vector<FileSpec> files;
  add_rgb8_files(files);
  add_rgb16_files(files);
  add_rgb7_files(files);
  add_rgb565_files(files);
  add_mono_files(files);
  add_ycbcr_files(files);
  add_generic_compression_files(files);
  return files;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: " << argv[0] << " OUTPUT_DIR\n";
    return 2;
  }
  try {
    std::filesystem::path dir = argv[1];
    std::filesystem::create_directories(dir);
    // Files are built and written one after another, so those finished before a failure stay in
    // the directory. Existing files of the same name are replaced.
    for (const FileSpec& f : all_files()) {
      Bytes bytes = build_file(f);
      std::ofstream out(dir / f.name, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(bytes.data()),
                static_cast<std::streamsize>(bytes.size()));
      // Also catches a file that could not be opened, since writing to such a stream leaves it in
      // a failed state.
      if (!out) fail("cannot write " + (dir / f.name).string());
    }
  } catch (const std::exception& e) {
    std::cerr << "generate_unci_files: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
