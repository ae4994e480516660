/*
 * Builds complete HEIF and AVIF files in memory from HEVC, AVC, AV1, JPEG and JPEG 2000 data,
 * reading just enough of the stream headers to fill in the configuration and size properties. A
 * video stream is split into NAL units or OBUs, its parameter sets or sequence header supply the
 * properties, and the coded data goes into an hb::Item of an hb::File for hb::build. Items name
 * properties by 1-based position in File::properties, so the order of the push_back calls matters.
 * The parsers return false on unreadable input, and the builders that call them turn that into a
 * std::runtime_error.
 */
#include "support/codec_file_builder.h"

#include <functional>
#include <stdexcept>

namespace codec_files {

namespace hb = heif_builder;

namespace {

// MSB-first bit reader; reads past the end give zeros and set `overrun`.
class Bits {
 public:
  // `start` counts bytes while m_pos counts bits, so a start of 2 steps over the two-byte HEVC NAL
  // header and begins at bit 16.
  explicit Bits(const Bytes& data, size_t start = 0) : m_data(data), m_pos(start * 8) {}
  // Only the last 64 bits read survive in the result. Longer reads, such as the 88 and 97 bits
  // used below, move the position correctly but serve only to skip fields. A read of 0 bits gives
  // 0, which ue() relies on for the one-bit code of the value 0.
  uint64_t read(int n) {
    uint64_t v = 0;
    for (int i = 0; i < n; i++) {
      const size_t byte = m_pos / 8;
      int bit = 0;
      if (byte < m_data.size()) {
        bit = (m_data[byte] >> (7 - m_pos % 8)) & 1;
      } else {
        overrun = true;
      }
      v = (v << 1) | static_cast<uint64_t>(bit);
      m_pos++;
    }
    return v;
  }
  // Exp-Golomb ue(v).
  uint32_t ue() {
    // Counts the zeros before the first 1 and then reads that many more bits: 00110 gives zeros =
    // 2, a suffix of 2, and (4 - 1) + 2 = 5.
    int zeros = 0;
    while (read(1) == 0) {
      // Past the end read() gives zeros for ever, so the overrun test is what ends this loop. With
      // 31 zeros the largest value, 2^32 - 2, still fits in 32 bits; a longer prefix is reported
      // as an overrun even if bytes remain.
      if (++zeros > 31 || overrun) {
        overrun = true;
        return 0;
      }
    }
    return static_cast<uint32_t>((uint64_t{1} << zeros) - 1 + read(zeros));
  }
  // AV1 uvlc().
  uint32_t uvlc() {
    int zeros = 0;
    while (read(1) == 0) {
      // The limit is the same as in ue(): 31 zeros are accepted, the 32nd sets overrun and gives
      // 0.
      if (++zeros >= 32 || overrun) {
        overrun = true;
        return 0;
      }
    }
    return static_cast<uint32_t>((uint64_t{1} << zeros) - 1 + read(zeros));
  }
  size_t position() const { return m_pos; }
  // Stays set once it is set, so a parser can read all its fields unchecked and test this once at
  // the end.
  bool overrun = false;

 private:
  // Held by reference: the bytes must outlive the reader, which is why callers keep the result of
  // rbsp() in a local instead of passing it directly.
  const Bytes& m_data;
  size_t m_pos;
};

// The unit without emulation prevention bytes (00 00 03 -> 00 00).
Bytes rbsp(const Bytes& nal) {
  Bytes out;
  int zeros = 0;
  for (uint8_t b : nal) {
    // The count restarts after a dropped 3, so in 00 00 03 00 00 03 both are removed. The NAL
    // header bytes stay in the output, and callers skip them through the start offset of Bits.
    if (zeros >= 2 && b == 3) {
      zeros = 0;
      continue;
    }
    zeros = b == 0 ? zeros + 1 : 0;
    out.push_back(b);
  }
  return out;
}

hb::File base_file(const std::string& major, const std::vector<std::string>& compatible) {
  hb::File f;
  f.major_brand = major;
  f.compatible_brands = compatible;
  return f;
}

// Gives the item id 1 and the first `properties` properties of the file in order, so the
// configuration box has to be pushed first. jpeg_heif has no such box and replaces the list
// afterwards.
hb::Item coded_item(const std::string& type, const Bytes& data, uint16_t properties) {
  hb::Item item;
  item.id = 1;
  item.type = type;
  item.data = data;
  for (uint16_t i = 1; i <= properties; i++) {
    // Configuration boxes are essential; ispe, colr and pixi are not.
    item.properties.push_back({i, i == 1});
  }
  return item;
}

// Seven bits for each byte, lowest group first: e5 8e 26 gives 0x65 + (0x0e << 7) + (0x26 << 14) =
// 624485. *ok is written only on failure, so the caller sets it beforehand. A value still
// unfinished after eight bytes fails.
uint64_t leb128(const Bytes& b, size_t* pos, bool* ok) {
  uint64_t v = 0;
  for (int i = 0; i < 8; i++) {
    if (*pos >= b.size()) {
      *ok = false;
      return 0;
    }
    const uint8_t byte = b[(*pos)++];
    v |= uint64_t{byte & 0x7fu} << (7 * i);
    if (!(byte & 0x80)) return v;
  }
  *ok = false;
  return 0;
}

// Has no bounds check of its own; callers make sure that four bytes are there from `at` on.
uint32_t le32(const Bytes& b, size_t at) {
  return uint32_t{b[at]} | (uint32_t{b[at + 1]} << 8) | (uint32_t{b[at + 2]} << 16) |
         (uint32_t{b[at + 3]} << 24);
}

}  // namespace

// Appends the low n bits of v, highest first, and starts a zeroed byte on each byte boundary.
// bits(5, 3) on an empty writer leaves 0xa0, so an unfinished last byte is already padded with
// zeros.
void BitWriter::bits(uint64_t v, int n) {
  for (int i = n - 1; i >= 0; i--) {
    if (m_bits % 8 == 0) bytes.push_back(0);
    bytes.back() |= static_cast<uint8_t>(((v >> i) & 1) << (7 - m_bits % 8));
    m_bits++;
  }
}

void BitWriter::ue(uint32_t v) {
  // 64 bits keep v + 1 from wrapping at the largest v. For v = 5, x is 110 in binary and n becomes
  // 2, so two zeros and the three bits 110 are written, which Bits::ue() reads back as 5.
  const uint64_t x = uint64_t{v} + 1;
  int n = 0;
  while ((x >> n) > 1) n++;
  bits(0, n);
  bits(x, n + 1);
}

void BitWriter::se(int v) {
  // Positive values take the odd codes and the others the even ones: 0, 1, -1, 2, -2 become 0, 1,
  // 2, 3, 4.
  ue(v > 0 ? static_cast<uint32_t>(2 * v - 1) : static_cast<uint32_t>(-2 * v));
}

Bytes with_emulation_prevention(const Bytes& rbsp_bytes) {
  Bytes out;
  int zeros = 0;
  for (uint8_t b : rbsp_bytes) {
    // After two zeros a byte of 0 to 3 would look like a start code or an escape, so a 3 goes in
    // between: 00 00 01 becomes 00 00 03 01. The count restarts before b is counted, so four zeros
    // become 00 00 03 00 00.
    if (zeros >= 2 && b <= 3) {
      out.push_back(3);
      zeros = 0;
    }
    zeros = b == 0 ? zeros + 1 : 0;
    out.push_back(b);
  }
  return out;
}

// --- HEVC ---------------------------------------------------------------------

std::vector<Bytes> split_annexb(const Bytes& s) {
  std::vector<Bytes> units;
  size_t i = 0;
  // Only the three-byte form is matched. The extra zero of a four-byte start code is either
  // skipped before the first unit or trimmed from the end of the unit in front of it.
  auto start_code_at = [&](size_t p) {
    return p + 3 <= s.size() && s[p] == 0 && s[p + 1] == 0 && s[p + 2] == 1;
  };
  while (i < s.size() && !start_code_at(i)) i++;
  while (i < s.size()) {
    // Here i always stands on a start code: the search above stops at one or at the end, and so
    // does `end`, from which the next round continues.
    i += 3;
    size_t end = i;
    while (end < s.size() && !start_code_at(end)) end++;
    size_t stop = end;
    // Trailing zeros belong to the next start code (00 00 00 01).
    while (stop > i && s[stop - 1] == 0) stop--;
    // Two start codes in a row give no unit, so callers get units of at least one byte, the last
    // of them non-zero.
    if (stop > i)
      units.emplace_back(s.begin() + static_cast<long>(i), s.begin() + static_cast<long>(stop));
    i = end;
  }
  return units;
}

// The type sits in the six bits after the first bit of the header: 0x42 gives 33, an SPS. An empty
// unit gives -1, which matches none of the types tested for equality here.
int hevc_nal_type(const Bytes& nal) { return nal.empty() ? -1 : (nal[0] >> 1) & 0x3f; }

// ITU-T H.265 7.3.2.2 (seq_parameter_set_rbsp) up to the bit depths.
bool parse_hevc_sps(const Bytes& nal, HevcSps* out) {
  // When the parse fails, *out may already hold some of the fields, so it is of use only after a
  // true return.
  if (hevc_nal_type(nal) != 33) return false;
  const Bytes r = rbsp(nal);
  // The two-byte NAL header is still in r; the parameter set itself starts after it.
  Bits b(r, 2);
  b.read(4);  // sps_video_parameter_set_id
  const int max_sub_layers_minus1 = static_cast<int>(b.read(3));
  b.read(1);  // temporal_id_nesting
  // profile_tier_level(1, max_sub_layers_minus1), 7.3.3
  out->profile_space = static_cast<uint8_t>(b.read(2));
  out->tier = static_cast<uint8_t>(b.read(1));
  out->profile_idc = static_cast<uint8_t>(b.read(5));
  out->compatibility_flags = static_cast<uint32_t>(b.read(32));
  out->constraint_flags = b.read(48);
  out->level_idc = static_cast<uint8_t>(b.read(8));
  std::vector<int> profile_present, level_present;
  for (int i = 0; i < max_sub_layers_minus1; i++) {
    profile_present.push_back(static_cast<int>(b.read(1)));
    level_present.push_back(static_cast<int>(b.read(1)));
  }
  if (max_sub_layers_minus1 > 0) {
    // The presence flags are padded to eight pairs as soon as there is one sub-layer. With
    // max_sub_layers_minus1 = 2, two pairs are read above and six skipped here, 16 bits in all.
    for (int i = max_sub_layers_minus1; i < 8; i++) b.read(2);
  }
  for (int i = 0; i < max_sub_layers_minus1; i++) {
    // A sub-layer profile has the same 2 + 1 + 5 + 32 + 48 = 88 bits as the general one, with its
    // level in 8 bits that have a presence flag of their own. Skipping a wrong number would shift
    // every field after this.
    if (profile_present[static_cast<size_t>(i)]) b.read(88);
    if (level_present[static_cast<size_t>(i)]) b.read(8);
  }
  b.ue();  // sps_seq_parameter_set_id
  out->chroma_format_idc = b.ue();
  if (out->chroma_format_idc == 3) b.read(1);  // separate_colour_plane_flag
  uint32_t w = b.ue(), h = b.ue();
  // The window offsets count chroma samples, hence the factors. A 4:2:0 picture coded as 1920 x
  // 1088 with a bottom offset of 4 comes out as 1920 x 1080, because 2 * 4 rows are cut off.
  if (b.read(1)) {  // conformance_window_flag
    const uint32_t sub_w = out->chroma_format_idc == 1 || out->chroma_format_idc == 2 ? 2 : 1;
    const uint32_t sub_h = out->chroma_format_idc == 1 ? 2 : 1;
    const uint32_t l = b.ue(), r2 = b.ue(), t = b.ue(), bo = b.ue();
    w -= sub_w * (l + r2);
    h -= sub_h * (t + bo);
  }
  out->width = w;
  out->height = h;
  out->bit_depth_luma = b.ue() + 8;
  out->bit_depth_chroma = b.ue() + 8;
  return !b.overrun;
}

Bytes hevc_sps_with_size(const Bytes& nal, uint32_t width, uint32_t height) {
  return hevc_sps_with(nal, -1, width, height);
}

namespace {

// Exp-Golomb fields of a parameter set's RBSP replaced: each run of bits
// [at, after) by the values given; the other bits as they were, up to the
// stop bit of rbsp_trailing_bits, and new trailing bits.
struct UeFields {
  // Bit positions counted from the start of the RBSP, NAL header included, as Bits::position()
  // gives them.
  size_t at = 0, after = 0;
  std::vector<uint32_t> values;
};

// The fields must be in ascending order without overlap, since only the last one's end bounds the
// search for the stop bit. The result is a whole NAL unit again, header and emulation prevention
// included.
Bytes with_ue_fields(const Bytes& r, const std::vector<UeFields>& fields) {
  size_t stop = r.size() * 8;
  const size_t last = fields.empty() ? 0 : fields.back().after;
  while (stop > last && !((r[(stop - 1) / 8] >> (7 - (stop - 1) % 8)) & 1)) stop--;
  // No 1 bit was found behind the last field, so there is no stop bit that would tell payload from
  // padding.
  if (stop <= last) throw std::runtime_error("parameter set without trailing bits");
  // `stop` was one past the last 1 bit; now it is the index of that bit, and the loop copies
  // everything in front of it.
  stop--;
  BitWriter w;
  Bits copy(r);
  for (size_t i = 0; i < stop; i++) {
    const uint64_t bit = copy.read(1);
    bool replaced = false;
    for (const UeFields& f : fields) {
      // All new values are written where the old run begins, and the old bits are then read but
      // not copied. The new codes may be longer or shorter than the old ones, so everything after
      // them can shift by any number of bits.
      if (i == f.at) {
        for (uint32_t v : f.values) w.ue(v);
      }
      replaced = replaced || (i >= f.at && i < f.after);
    }
    if (!replaced) w.bits(bit, 1);
  }
  w.bits(1, 1);  // rbsp_stop_one_bit; zeros up to the byte boundary
  // The shifted bits form new byte values, so the old escapes mean nothing any more and are worked
  // out afresh.
  return with_emulation_prevention(w.bytes);
}

}  // namespace

// A negative id and a width or height of 0 each keep the value of the stream. The sizes replaced
// are the coded ones: a conformance window stays as it is, so parse_hevc_sps then reports the new
// size less the old window.
Bytes hevc_sps_with(const Bytes& nal, int id, uint32_t width, uint32_t height) {
  if (hevc_nal_type(nal) != 33) throw std::runtime_error("not an SPS");
  const Bytes r = rbsp(nal);
  // The fields in front of the size, as parse_hevc_sps reads them.
  Bits b(r, 2);
  b.read(4);
  const int max_sub_layers_minus1 = static_cast<int>(b.read(3));
  // The fixed skip below holds only without sub-layers, whose flags and levels would make
  // profile_tier_level longer.
  if (max_sub_layers_minus1 != 0) throw std::runtime_error("SPS of several sub-layers");
  // 96 bits are 2 + 1 + 5 + 32 for the profile, 48 constraint bits and 8 for the level.
  b.read(1 + 96);  // temporal_id_nesting, profile_tier_level
  UeFields id_field, size_field;
  id_field.at = b.position();
  const uint32_t old_id = b.ue();
  id_field.after = b.position();
  // Only chroma_format_idc 3 is followed by another flag; it has to be consumed for size_field to
  // begin at the width.
  if (b.ue() == 3) b.read(1);
  size_field.at = b.position();
  const uint32_t old_width = b.ue();
  const uint32_t old_height = b.ue();
  size_field.after = b.position();
  if (b.overrun) throw std::runtime_error("SPS cut short");
  id_field.values = {id < 0 ? old_id : static_cast<uint32_t>(id)};
  // Width and height are adjacent codes, so one field with two values replaces both.
  size_field.values = {width == 0 ? old_width : width, height == 0 ? old_height : height};
  return with_ue_fields(r, {id_field, size_field});
}

Bytes avc_sps_with_id(const Bytes& nal, uint32_t id) {
  if (nal.empty() || (nal[0] & 0x1F) != 7) throw std::runtime_error("not an SPS");
  const Bytes r = rbsp(nal);
  // An AVC NAL header is one byte, not two as in HEVC. The id follows directly after the three
  // fixed bytes, so nothing else needs parsing.
  Bits b(r, 1);
  b.read(24);  // profile_idc, constraint flags, level_idc
  UeFields id_field;
  id_field.at = b.position();
  b.ue();
  id_field.after = b.position();
  if (b.overrun) throw std::runtime_error("SPS cut short");
  id_field.values = {id};
  return with_ue_fields(r, {id_field});
}

// ISO/IEC 14496-15 8.3.3.1 (HEVCDecoderConfigurationRecord).
Bytes hvcC(const HevcSps& sps, const std::vector<Bytes>& parameter_sets, int length_size) {
  Bytes b;
  hb::put8(b, 1);  // configurationVersion
  hb::put8(b, (uint32_t{sps.profile_space} << 6) | (uint32_t{sps.tier} << 5) | sps.profile_idc);
  hb::put32(b, sps.compatibility_flags);
  // The 48 constraint bits are written as the upper 16 and then the lower 32, which keeps the bit
  // order of the stream.
  hb::put16(b, static_cast<uint32_t>(sps.constraint_flags >> 32));
  hb::put32(b, static_cast<uint32_t>(sps.constraint_flags));
  hb::put8(b, sps.level_idc);
  hb::put16(b, 0xf000);  // min_spatial_segmentation_idc 0
  hb::put8(b, 0xfc);     // parallelismType 0
  // The reserved bits above the value are ones. For 8-bit 4:2:0 the three bytes from here on are
  // 0xfd, 0xf8 and 0xf8.
  hb::put8(b, 0xfc | sps.chroma_format_idc);
  hb::put8(b, 0xf8 | (sps.bit_depth_luma - 8));
  hb::put8(b, 0xf8 | (sps.bit_depth_chroma - 8));
  hb::put16(b, 0);  // avgFrameRate
  // constantFrameRate 0, numTemporalLayers 1, temporalIdNested 1
  hb::put8(b, (1u << 3) | (1u << 2) | static_cast<uint32_t>(length_size - 1));
  // Each parameter set gets an array of its own, even when two have the same type, so this count
  // equals the number of units. A VPS, SPS and PPS give three arrays that begin with 0xa0, 0xa1
  // and 0xa2.
  hb::put8(b, static_cast<uint32_t>(parameter_sets.size()));
  for (const Bytes& nal : parameter_sets) {
    hb::put8(b, 0x80 | static_cast<uint32_t>(hevc_nal_type(nal)));  // array_completeness
    hb::put16(b, 1);
    hb::put16(b, static_cast<uint32_t>(nal.size()));
    hb::append(b, nal);
  }
  return b;
}

std::vector<Bytes> hevc_samples(const Bytes& annexb, std::vector<Bytes>* parameter_sets,
                                HevcSps* sps) {
  // One entry for each picture, holding its slices behind 4-byte lengths; hvcC must therefore be
  // written with a length size of 4 for these samples.
  std::vector<Bytes> samples;
  for (const Bytes& nal : split_annexb(annexb)) {
    const int type = hevc_nal_type(nal);
    if (type >= 32 && type <= 34) {
      // Sets that come after the first picture are not collected, so the configuration box
      // describes the start of the stream. A later SPS is still parsed and replaces *sps.
      if (samples.empty()) parameter_sets->push_back(nal);
      if (type == 33 && !parse_hevc_sps(nal, sps)) throw std::runtime_error("unreadable SPS");
      continue;
    }
    // Drops everything that is neither slice nor parameter set, SEI included. The size test makes
    // nal[2] below valid.
    if (type >= 32 || nal.size() < 3) continue;
    // The flag is the first bit after the two-byte header. A slice without it belongs to the
    // picture already begun and is appended to that sample.
    if ((nal[2] & 0x80) != 0) samples.emplace_back();  // first_slice_segment_in_pic_flag
    if (samples.empty()) throw std::runtime_error("a slice before the first picture");
    hb::put32(samples.back(), static_cast<uint32_t>(nal.size()));
    hb::append(samples.back(), nal);
  }
  return samples;
}

Bytes heic_from_annexb(const Bytes& annexb, const HeicOptions& options) {
  return heic_from_annexb(annexb, options, {});
}

Bytes heic_from_annexb(const Bytes& annexb, const HeicOptions& options,
                       const std::vector<std::pair<Bytes, bool>>& more_properties) {
  // All slices of the stream go into the one item, so the input should hold a single picture. The
  // parameter sets go only into hvcC.
  std::vector<Bytes> headers;
  Bytes data;
  HevcSps sps;
  bool have_sps = false;
  for (const Bytes& nal : split_annexb(annexb)) {
    const int t = hevc_nal_type(nal);
    if (t >= 32 && t <= 34) {
      // With several SPS units the last one decides both the fields and whether the parse counts
      // as successful.
      if (t == 33) have_sps = parse_hevc_sps(nal, &sps);
      headers.push_back(nal);
    } else if (t < 32 || t == 39) {  // slices and prefix SEI
      // A length size of 1 can express up to 255 bytes and one of 2 up to 65535; a longer unit
      // would get a length that does not match its data.
      if (options.length_size < 4 && nal.size() >= (size_t{1} << (8 * options.length_size))) {
        throw std::runtime_error("NAL unit too long for the length size");
      }
      hb::put_sized(data, options.length_size, nal.size());
      hb::append(data, nal);
    }
  }
  if (!have_sps) throw std::runtime_error("no readable SPS in the HEVC stream");

  hb::File f = base_file("heic", {"mif1", "heic"});
  f.properties.push_back(hb::box("hvcC", hvcC(sps, headers, options.length_size)));
  // Both values have to be set for the override, which lets the file claim a size that differs
  // from the SPS. With either at 0 the SPS decides.
  if (options.ispe_width != 0 && options.ispe_height != 0) {
    f.properties.push_back(hb::ispe(options.ispe_width, options.ispe_height));
  } else {
    f.properties.push_back(hb::ispe(sps.width, sps.height));
  }
  if (options.with_colr) f.properties.push_back(hb::colr_nclx(1, 13, 6, false));
  if (options.with_pixi) {
    std::vector<uint8_t> depths{static_cast<uint8_t>(sps.bit_depth_luma)};
    // Monochrome has one channel in pixi, other formats have three.
    if (sps.chroma_format_idc != 0) {
      depths.push_back(static_cast<uint8_t>(sps.bit_depth_chroma));
      depths.push_back(static_cast<uint8_t>(sps.bit_depth_chroma));
    }
    f.properties.push_back(hb::pixi(depths));
  }
  // Takes every property pushed so far, with hvcC as number 1. The extra properties are added
  // afterwards because each brings its own essential flag.
  hb::Item item = coded_item("hvc1", data, static_cast<uint16_t>(f.properties.size()));
  for (const auto& [property, essential] : more_properties) {
    f.properties.push_back(property);
    // The size after the push is the 1-based index of the property just added.
    item.properties.push_back({static_cast<uint16_t>(f.properties.size()), essential});
  }
  f.items.push_back(item);
  return hb::build(f);
}

namespace {

// A file whose primary item 1 is a grid (ImageGrid, ISO/IEC 23008-12
// 6.6.2.3.2, 16-bit sizes) of rows x columns hidden tiles, items 2 on in row
// order; add_tile(i, file, tile) gives tile i its type, data and properties.
// With an alpha type, the item after the tiles is a hidden grid of the same
// layout, the alpha of item 1 (auxC of that type, 'auxl'), whose tiles are
// the items after it: add_tile gives them as tiles + 0, tiles + 1, ...
Bytes grid_file(const std::string& major, const std::vector<std::string>& compatible, size_t tiles,
                uint32_t rows, uint32_t columns, uint32_t output_width, uint32_t output_height,
                const std::function<void(size_t, hb::File&, hb::Item&)>& add_tile,
                const std::string& alpha_type = "") {
  if (tiles != static_cast<size_t>(rows) * columns || tiles == 0) {
    throw std::runtime_error("the tiles do not fill the grid");
  }
  hb::File f = base_file(major, compatible);
  // Ids run on without gaps: for four tiles the grid is 1, its tiles 2 to 5, the alpha grid 6 and
  // the alpha tiles 7 to 10.
  const uint32_t alpha_id = static_cast<uint32_t>(tiles + 2);
  hb::Item grid;
  grid.id = 1;
  grid.type = "grid";
  grid.construction_method = 1;  // in idat
  hb::put8(grid.data, 0);
  hb::put8(grid.data, 0);
  // The counts are stored less one in a byte each, which allows 1 to 256 rows and columns; zero
  // tiles were refused above.
  hb::put8(grid.data, rows - 1);
  hb::put8(grid.data, columns - 1);
  hb::put16(grid.data, output_width);
  hb::put16(grid.data, output_height);
  // This is property 1 of the file, so whatever add_tile pushes starts at index 2.
  f.properties.push_back(hb::ispe(output_width, output_height));
  grid.properties = {{1, false}};
  f.items.push_back(grid);

  hb::Reference dimg;
  dimg.type = "dimg";
  dimg.from = 1;
  for (size_t i = 0; i < tiles; i++) {
    hb::Item tile;
    tile.id = static_cast<uint32_t>(i + 2);
    tile.hidden = true;
    // The callback gets the file as well, because it may push properties, further items and
    // references before the tile itself is added.
    add_tile(i, f, tile);
    f.items.push_back(tile);
    // The order of the references decides where a tile goes in the grid, so it has to follow the
    // tile index.
    dimg.to.push_back(tile.id);
  }
  f.references.push_back(dimg);
  if (!alpha_type.empty()) {
    // The copy brings the grid data and the ispe reference along, so both grids have the same
    // layout and size; only the id, the hidden flag and auxC differ.
    hb::Item alpha = grid;
    alpha.id = alpha_id;
    alpha.hidden = true;
    f.properties.push_back(hb::auxC(alpha_type));
    alpha.properties.push_back({static_cast<uint16_t>(f.properties.size()), true});
    f.items.push_back(alpha);
    hb::Reference alpha_dimg{"dimg", alpha_id, {}};
    for (size_t i = 0; i < tiles; i++) {
      hb::Item tile;
      tile.id = static_cast<uint32_t>(alpha_id + 1 + i);
      tile.hidden = true;
      add_tile(tiles + i, f, tile);
      f.items.push_back(tile);
      alpha_dimg.to.push_back(tile.id);
    }
    f.references.push_back(alpha_dimg);
    // The reference goes from the alpha grid to the image it belongs to, not the other way round.
    f.references.push_back({"auxl", alpha_id, {1}});
  }
  return hb::build(f);
}

}  // namespace

void hevc_item_from_annexb(const Bytes& annexb, hb::File& f, hb::Item& item) {
  std::vector<Bytes> headers;
  Bytes data;
  HevcSps sps;
  for (const Bytes& nal : split_annexb(annexb)) {
    const int t = hevc_nal_type(nal);
    if (t >= 32 && t <= 34) {
      if (t == 33 && !parse_hevc_sps(nal, &sps)) throw std::runtime_error("tile SPS");
      headers.push_back(nal);
    } else if (t < 32 || t == 39) {
      hb::put32(data, static_cast<uint32_t>(nal.size()));
      hb::append(data, nal);
    }
  }
  // Taken before the two pushes below, so it is the index hvcC will get. Each call adds its own
  // pair, and tiles do not share properties.
  const auto first = static_cast<uint16_t>(f.properties.size() + 1);
  f.properties.push_back(hb::box("hvcC", hvcC(sps, headers, 4)));
  f.properties.push_back(hb::ispe(sps.width, sps.height));
  item.type = "hvc1";
  item.data = data;
  item.properties = {{first, true}, {static_cast<uint16_t>(first + 1), false}};
}

Bytes heic_grid_from_annexb(const std::vector<Bytes>& tiles, uint32_t rows, uint32_t columns,
                            uint32_t output_width, uint32_t output_height) {
  return grid_file(
      "heic", {"mif1", "heic"}, tiles.size(), rows, columns, output_width, output_height,
      [&](size_t i, hb::File& f, hb::Item& tile) { hevc_item_from_annexb(tiles[i], f, tile); });
}

Bytes heic_grid_with_alpha_from_annexb(const std::vector<Bytes>& tiles,
                                       const std::vector<Bytes>& alpha_tiles, uint32_t rows,
                                       uint32_t columns, uint32_t output_width,
                                       uint32_t output_height) {
  if (alpha_tiles.size() != tiles.size()) throw std::runtime_error("alpha tiles missing");
  return grid_file(
      "heic", {"mif1", "heic"}, tiles.size(), rows, columns, output_width, output_height,
      [&](size_t i, hb::File& f, hb::Item& tile) {
        // grid_file counts the alpha tiles on from the colour tiles: with four of each, index 5 is
        // alpha_tiles[1].
        hevc_item_from_annexb(i < tiles.size() ? tiles[i] : alpha_tiles[i - tiles.size()], f, tile);
      },
      "urn:mpeg:hevc:2015:auxid:1");
}

// --- AV1 ----------------------------------------------------------------------

// AV1 5.3 (OBU header and obu_size).
bool split_obus(const Bytes& s, std::vector<Obu>* out) {
  // Each entry keeps the whole OBU, header and size included, so that it can be copied into an
  // item unchanged. After a false return *out still holds the OBUs read before the bad one.
  size_t pos = 0;
  while (pos < s.size()) {
    const size_t start = pos;
    const uint8_t header = s[pos++];
    Obu obu;
    obu.type = (header >> 3) & 0xf;
    if (header & 0x04) pos++;            // extension
    if (!(header & 0x02)) return false;  // every OBU here carries obu_size
    // A skipped extension byte may have taken pos past the end. Both this and leb128 catch that,
    // so the subtraction in the size test below cannot wrap.
    bool ok = pos <= s.size();
    const uint64_t size = leb128(s, &pos, &ok);
    if (!ok || size > s.size() - pos) return false;
    // Header, extension and size bytes together: 12 00, a temporal delimiter of size 0, gives type
    // 2 and an offset of 2.
    obu.payload_offset = pos - start;
    pos += size;
    obu.bytes.assign(s.begin() + static_cast<long>(start), s.begin() + static_cast<long>(pos));
    out->push_back(std::move(obu));
  }
  return true;
}

Bytes ivf_of(const Bytes& obus, int width, int height) {
  Bytes b = {'D', 'K', 'I', 'F'};
  auto put_le = [&b](uint64_t v, int bytes) {
    for (int i = 0; i < bytes; i++) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  // With the signature these fields make up the 32 bytes that the header length states. The frame
  // follows with a 4-byte size and 8 more bytes, the layout that ivf_first_frame reads back.
  put_le(0, 2);
  put_le(32, 2);
  b.insert(b.end(), {'A', 'V', '0', '1'});
  put_le(static_cast<uint64_t>(width), 2);
  put_le(static_cast<uint64_t>(height), 2);
  put_le(25, 4);
  put_le(1, 4);
  put_le(1, 4);
  put_le(0, 4);
  put_le(obus.size(), 4);
  put_le(0, 8);
  b.insert(b.end(), obus.begin(), obus.end());
  return b;
}

bool ivf_first_frame(const Bytes& ivf, Bytes* frame) {
  if (ivf.size() < 32 + 12 || ivf[0] != 'D' || ivf[1] != 'K' || ivf[2] != 'I' || ivf[3] != 'F') {
    return false;
  }
  // The frame is found through the length in the header rather than at a fixed 32.
  const size_t header = ivf[6] | (size_t{ivf[7]} << 8);
  if (header + 12 > ivf.size()) return false;
  const uint32_t size = le32(ivf, header);
  // Compared by subtraction, after the test above has ensured that the 12 bytes are there, so a
  // huge size cannot overflow the sum.
  if (size > ivf.size() - header - 12) return false;
  frame->assign(ivf.begin() + static_cast<long>(header + 12),
                ivf.begin() + static_cast<long>(header + 12 + size));
  return true;
}

// AV1 5.5 (sequence_header_obu) up to color_config.
bool parse_av1_sequence_header(const Bytes& p, Av1SequenceHeader* out) {
  // p is the payload alone, without OBU header and size. Fields of no interest are still read,
  // since each one decides where the next begins.
  Bits b(p);
  out->seq_profile = static_cast<uint8_t>(b.read(3));
  b.read(1);  // still_picture
  const bool reduced = b.read(1);
  bool decoder_model_info_present = false;
  int buffer_delay_length = 0;
  // The reduced header has only a level. seq_tier_0 is left as the caller had it.
  if (reduced) {
    out->seq_level_idx_0 = static_cast<uint8_t>(b.read(5));
  } else {
    if (b.read(1)) {  // timing_info_present_flag
      b.read(32);
      b.read(32);
      if (b.read(1)) b.uvlc();  // equal_picture_interval
      decoder_model_info_present = b.read(1);
      if (decoder_model_info_present) {
        buffer_delay_length = static_cast<int>(b.read(5)) + 1;
        b.read(32);
        b.read(5);
        b.read(5);
      }
    }
    const bool initial_display_delay_present = b.read(1);
    const int points = static_cast<int>(b.read(5)) + 1;
    for (int i = 0; i < points; i++) {
      b.read(12);
      const auto level = static_cast<uint8_t>(b.read(5));
      // The tier bit exists only for level indices above 7; reading it for lower ones would shift
      // the rest.
      const auto tier = level > 7 ? static_cast<uint8_t>(b.read(1)) : uint8_t{0};
      // Every operating point has to be walked through, but av1C describes only the first.
      if (i == 0) {
        out->seq_level_idx_0 = level;
        out->seq_tier_0 = tier;
      }
      if (decoder_model_info_present && b.read(1)) {
        b.read(buffer_delay_length);
        b.read(buffer_delay_length);
        b.read(1);
      }
      if (initial_display_delay_present && b.read(1)) b.read(4);
    }
  }
  // The sizes have a variable width: a value of 10 here means 11 bits, followed by a width stored
  // less one.
  const int wbits = static_cast<int>(b.read(4)) + 1;
  const int hbits = static_cast<int>(b.read(4)) + 1;
  out->max_width = static_cast<uint32_t>(b.read(wbits)) + 1;
  out->max_height = static_cast<uint32_t>(b.read(hbits)) + 1;
  if (!reduced && b.read(1)) {  // frame_id_numbers_present_flag
    b.read(4);
    b.read(3);
  }
  b.read(3);  // use_128x128_superblock, enable_filter_intra, enable_intra_edge
  if (!reduced) {
    b.read(4);  // interintra, masked compound, warped motion, dual filter
    const bool order_hint = b.read(1);
    if (order_hint) b.read(2);  // jnt_comp, ref_frame_mvs
    // 2 stands for a choice made in each frame and is kept when the first bit is 1; otherwise the
    // next bit gives 0 or 1. Only 0 skips the integer_mv bits.
    int force_screen_content_tools = 2;
    if (!b.read(1)) force_screen_content_tools = static_cast<int>(b.read(1));
    if (force_screen_content_tools > 0 && !b.read(1)) b.read(1);  // seq_force_integer_mv
    if (order_hint) b.read(3);
  }
  b.read(3);  // superres, cdef, restoration
  // color_config, 5.5.2
  out->high_bitdepth = static_cast<uint8_t>(b.read(1));
  out->twelve_bit =
      out->seq_profile == 2 && out->high_bitdepth ? static_cast<uint8_t>(b.read(1)) : uint8_t{0};
  // Profile 1 has no monochrome bit, so none may be read there.
  out->mono_chrome = out->seq_profile == 1 ? uint8_t{0} : static_cast<uint8_t>(b.read(1));
  // 2 is the code for unspecified and holds when the stream carries no colour description.
  uint32_t cp = 2, tc = 2, mc = 2;
  if (b.read(1)) {
    cp = static_cast<uint32_t>(b.read(8));
    tc = static_cast<uint32_t>(b.read(8));
    mc = static_cast<uint32_t>(b.read(8));
  }
  if (out->mono_chrome) {
    b.read(1);
    out->subsampling_x = out->subsampling_y = 1;
    out->chroma_sample_position = 0;
    return !b.overrun;
  }
  // sRGB with the identity matrix is 4:4:4 by definition, so neither a range bit nor subsampling
  // bits follow.
  if (cp == 1 && tc == 13 && mc == 0) {
    out->subsampling_x = out->subsampling_y = 0;
  } else {
    b.read(1);  // color_range
    if (out->seq_profile == 0) {
      out->subsampling_x = out->subsampling_y = 1;
    } else if (out->seq_profile == 1) {
      out->subsampling_x = out->subsampling_y = 0;
    } else if (out->bit_depth() == 12) {
      out->subsampling_x = static_cast<uint8_t>(b.read(1));
      out->subsampling_y = out->subsampling_x ? static_cast<uint8_t>(b.read(1)) : uint8_t{0};
    } else {
      // Profile 2 below 12 bits is 4:2:2.
      out->subsampling_x = 1;
      out->subsampling_y = 0;
    }
    // The position is coded only for 4:2:0; for other formats *out keeps its earlier value.
    if (out->subsampling_x && out->subsampling_y) {
      out->chroma_sample_position = static_cast<uint8_t>(b.read(2));
    }
  }
  return !b.overrun;
}

// AV1 in ISOBMFF 2.3.3 (AV1CodecConfigurationRecord).
Bytes av1C(const Av1SequenceHeader& sh, const Bytes& sequence_header_obu) {
  Bytes b;
  hb::put8(b, 0x81);  // marker 1, version 1
  hb::put8(b, (uint32_t{sh.seq_profile} << 5) | sh.seq_level_idx_0);
  // One byte of flags, with the chroma position in the low two bits. An 8-bit 4:2:0 stream of tier
  // 0 and position 0 gives 0x0c.
  hb::put8(b, (uint32_t{sh.seq_tier_0} << 7) | (uint32_t{sh.high_bitdepth} << 6) |
                  (uint32_t{sh.twelve_bit} << 5) | (uint32_t{sh.mono_chrome} << 4) |
                  (uint32_t{sh.subsampling_x} << 3) | (uint32_t{sh.subsampling_y} << 2) |
                  sh.chroma_sample_position);
  hb::put8(b, 0);  // no initial_presentation_delay
  hb::append(b, sequence_header_obu);
  return b;
}

namespace {

// The av1C, ispe and pixi of an av01 item of these OBUs (its first sequence
// header), and the item data: the OBUs without temporal delimiters and
// padding. With `config_obus` the sequence header OBU is in av1C's
// configOBUs as well. Returns the index of the first of the three
// properties; the sequence header goes to *out when given.
uint16_t add_av01_properties(const Bytes& obu_bytes, hb::File& f, Bytes* data,
                             bool config_obus = false, Av1SequenceHeader* out = nullptr) {
  std::vector<Obu> obus;
  if (!split_obus(obu_bytes, &obus)) throw std::runtime_error("cut OBU");
  Bytes seq_obu;
  Av1SequenceHeader sh;
  bool have_sh = false;
  for (const Obu& obu : obus) {
    if (obu.type == 2 || obu.type == 15) continue;  // temporal delimiter, padding
    // After the first readable sequence header, repeated ones are no longer parsed, but they still
    // go into the item data.
    if (obu.type == 1 && !have_sh) {
      Bytes payload(obu.bytes.begin() + static_cast<long>(obu.payload_offset), obu.bytes.end());
      have_sh = parse_av1_sequence_header(payload, &sh);
      seq_obu = obu.bytes;
    }
    hb::append(*data, obu.bytes);
  }
  if (!have_sh) throw std::runtime_error("no readable sequence header in the AV1 data");
  if (out) *out = sh;
  const auto first = static_cast<uint16_t>(f.properties.size() + 1);
  // The three pushes are av1C, ispe and pixi, in this order. Callers address them as first, first
  // + 1 and first + 2, or take av1C as properties[0] of a fresh file.
  f.properties.push_back(hb::box("av1C", av1C(sh, config_obus ? seq_obu : Bytes{})));
  f.properties.push_back(hb::ispe(sh.max_width, sh.max_height));
  const std::vector<uint8_t> depths(sh.mono_chrome ? 1 : 3, static_cast<uint8_t>(sh.bit_depth()));
  f.properties.push_back(hb::pixi(depths));
  return first;
}

}  // namespace

Bytes avif_from_ivf(const Bytes& ivf, const AvifOptions& options) {
  Bytes frame;
  if (!ivf_first_frame(ivf, &frame)) throw std::runtime_error("not an IVF file");
  hb::File f = base_file("avif", {"avif", "mif1", "miaf"});
  Bytes data;
  add_av01_properties(frame, f, &data, options.config_obus);
  // The file was empty before, so the three new properties are 1 to 3 and coded_item marks av1C,
  // the first, as essential.
  f.items.push_back(coded_item("av01", data, static_cast<uint16_t>(f.properties.size())));
  return hb::build(f);
}

namespace {

// A layered av01 item: av1C (essential), ispe, pixi, a1lx, and a1op and
// lsel as asked.
void add_layered_av01(const std::vector<Bytes>& layers, const LayerProperties& layer_properties,
                      hb::File& f, hb::Item& item) {
  // The layers are joined so that the sequence header, wherever it comes first, serves the whole
  // item.
  Bytes all;
  for (const Bytes& layer : layers) hb::append(all, layer);
  const uint16_t first = add_av01_properties(all, f, &item.data);
  item.type = "av01";
  item.properties = {{first, true},
                     {static_cast<uint16_t>(first + 1), false},
                     {static_cast<uint16_t>(first + 2), false}};
  // AV1LayeredImageIndexingProperty: 16-bit sizes; the last layer's is
  // left 0.
  Bytes a1lx;
  hb::put8(a1lx, 0);
  // Three sizes are written whatever the number of layers. Two layers give the size of the first
  // and two zeros; four give the first three, and the last layer is what remains of the data.
  for (size_t i = 0; i < 3; i++) {
    hb::put16(a1lx, i + 1 < layers.size() ? static_cast<uint32_t>(layers[i].size()) : 0);
  }
  f.properties.push_back(hb::box("a1lx", a1lx));
  item.properties.push_back({static_cast<uint16_t>(f.properties.size()), false});
  // OperatingPointSelectorProperty (8 bits), LayerSelectorProperty (16).
  auto add_selector = [&](const char* type, int value, int bytes) {
    // A negative value leaves the property out. Others are written unchecked, so a test can select
    // a layer or operating point that the data lacks.
    if (value < 0) return;
    Bytes payload;
    hb::put_sized(payload, bytes, static_cast<uint64_t>(value));
    f.properties.push_back(hb::box(type, payload));
    item.properties.push_back(
        {static_cast<uint16_t>(f.properties.size()), layer_properties.essential});
  };
  add_selector("a1op", layer_properties.a1op, 1);
  add_selector("lsel", layer_properties.lsel, 2);
}

}  // namespace

Bytes avif_layered(const std::vector<Bytes>& layers, const LayerProperties& properties) {
  hb::File f = base_file("avif", {"avif", "mif1", "miaf"});
  hb::Item item;
  item.id = 1;
  add_layered_av01(layers, properties, f, item);
  f.items.push_back(item);
  return hb::build(f);
}

Bytes avif_layered_grid(const std::vector<std::vector<Bytes>>& tiles, uint32_t rows,
                        uint32_t columns, uint32_t output_width, uint32_t output_height,
                        const LayerProperties& properties) {
  return grid_file("avif", {"avif", "mif1"}, tiles.size(), rows, columns, output_width,
                   output_height, [&](size_t i, hb::File& f, hb::Item& tile) {
                     add_layered_av01(tiles[i], properties, f, tile);
                   });
}

namespace {

// A file of one item for each picture, all of the item type with the same
// configuration box and size, the last the primary image predicted from the
// others (see heic_predicted_from_annexb).
Bytes predicted_file(const std::string& major, const std::vector<std::string>& compatible,
                     const std::string& item_type, const Bytes& configuration, uint32_t width,
                     uint32_t height, const std::vector<Bytes>& pictures,
                     const PredictedOptions& options) {
  if (pictures.size() < 2) throw std::runtime_error("a predicted image needs two pictures");
  hb::File f = base_file(major, compatible);
  f.properties.push_back(configuration);
  f.properties.push_back(hb::ispe(width, height));
  // RequiredReferenceTypesProperty: one type, 'pred'.
  Bytes rref;
  hb::put8(rref, 1);
  hb::put_fourcc(rref, options.rref_type);
  f.properties.push_back(hb::full_box("rref", 0, 0, rref));

  hb::Reference pred;
  pred.type = "pred";
  // Ids follow the picture order from 1, so the last picture has the id pictures.size(). With
  // three pictures, items 1 and 2 are hidden inputs and item 3 refers to both.
  pred.from = static_cast<uint32_t>(pictures.size());
  for (size_t i = 0; i < pictures.size(); i++) {
    hb::Item item;
    item.id = static_cast<uint32_t>(i + 1);
    item.type = item_type;
    item.data = pictures[i];
    item.properties = {{1, true}, {2, false}};
    // Only the predicted image carries rref, and as essential; its inputs are ordinary coded
    // images.
    if (item.id == pred.from) {
      item.properties.push_back({3, true});
    } else {
      item.hidden = true;
      pred.to.push_back(item.id);
    }
    f.items.push_back(item);
  }
  // A given list replaces the collected ids as it stands, which allows references in a wrong order
  // or to the wrong items. An empty list leaves out the reference altogether.
  if (options.references) pred.to = *options.references;
  if (!pred.to.empty()) f.references.push_back(pred);
  f.primary_item = pred.from;
  return hb::build(f);
}

}  // namespace

Bytes heic_predicted_from_annexb(const Bytes& annexb, const PredictedOptions& options) {
  std::vector<Bytes> parameter_sets;
  HevcSps sps;
  const std::vector<Bytes> pictures = hevc_samples(annexb, &parameter_sets, &sps);
  return predicted_file("heic", {"mif1", "heic"}, "hvc1",
                        hb::box("hvcC", hvcC(sps, parameter_sets, 4)), sps.width, sps.height,
                        pictures, options);
}

// Makes one row of equal tiles. Each is the last picture of the stream, predicted from its own
// copies of the earlier ones.
Bytes heic_predicted_grid_from_annexb(const Bytes& annexb, uint32_t columns) {
  std::vector<Bytes> parameter_sets;
  HevcSps sps;
  const std::vector<Bytes> pictures = hevc_samples(annexb, &parameter_sets, &sps);
  if (pictures.size() < 2) throw std::runtime_error("a predicted image needs two pictures");
  return grid_file("heic", {"mif1", "heic"}, columns, 1, columns, sps.width * columns, sps.height,
                   [&](size_t i, hb::File& f, hb::Item& tile) {
                     // The shared properties are pushed once, in the first call. Together with the
                     // fixed indices 2 to 4 this depends on grid_file having added exactly one
                     // property before.
                     if (i == 0) {
                       f.properties.push_back(hb::box("hvcC", hvcC(sps, parameter_sets, 4)));
                       f.properties.push_back(hb::ispe(sps.width, sps.height));
                       Bytes rref;
                       hb::put8(rref, 1);
                       hb::put_fourcc(rref, "pred");
                       f.properties.push_back(hb::full_box("rref", 0, 0, rref));
                     }
                     // The grid's own ispe is property 1; the tiles share 2 to 4.
                     hb::Reference pred;
                     pred.type = "pred";
                     pred.from = tile.id;
                     for (size_t k = 0; k + 1 < pictures.size(); k++) {
                       hb::Item input;
                       // Tile 0 takes 100, 101 and so on, tile 1 starts at 110. The ids stay
                       // unique with at most ten inputs for a tile and tile ids below 100, that is
                       // up to 98 columns.
                       input.id = static_cast<uint32_t>(100 + 10 * i + k);
                       input.type = "hvc1";
                       input.hidden = true;
                       input.data = pictures[k];
                       input.properties = {{2, true}, {3, false}};
                       f.items.push_back(input);
                       pred.to.push_back(input.id);
                     }
                     f.references.push_back(pred);
                     tile.type = "hvc1";
                     // The caller adds the tile after this returns, so its inputs stand in front
                     // of it in the item list.
                     tile.data = pictures.back();
                     tile.properties = {{2, true}, {3, false}, {4, true}};
                   });
}

Bytes avc_predicted_from_annexb(const Bytes& annexb, uint32_t width, uint32_t height,
                                const PredictedOptions& options) {
  Bytes sps, pps;
  std::vector<Bytes> pictures;
  for (const Bytes& nal : split_annexb(annexb)) {
    if (nal.empty()) continue;
    const int type = nal[0] & 0x1f;
    // Only the first SPS and PPS are kept, since the record below has room for one of each.
    if (type == 7 && sps.empty()) sps = nal;
    if (type == 8 && pps.empty()) pps = nal;
    // Each slice unit starts a picture of its own, so a stream with several slices for a picture
    // would be split wrongly.
    if (type != 1 && type != 5) continue;  // one slice for each picture
    pictures.emplace_back();
    hb::put32(pictures.back(), static_cast<uint32_t>(nal.size()));
    hb::append(pictures.back(), nal);
  }
  // The record copies bytes 1 to 3 of the SPS, profile, constraints and level, hence the minimum
  // of four bytes.
  if (sps.size() < 4 || pps.empty()) throw std::runtime_error("no SPS or PPS in the AVC stream");
  // Baseline (66) and Main (77) use the short form of the record; the High profiles add further
  // fields at its end, which are not written here.
  if (sps[1] != 66 && sps[1] != 77) throw std::runtime_error("an AVC profile with extension sets");
  // AVCDecoderConfigurationRecord: 4-byte lengths, one SPS, one PPS.
  Bytes avcC = {1, sps[1], sps[2], sps[3], 0xff, 0xe1};
  hb::put16(avcC, static_cast<uint32_t>(sps.size()));
  hb::append(avcC, sps);
  hb::put8(avcC, 1);
  hb::put16(avcC, static_cast<uint32_t>(pps.size()));
  hb::append(avcC, pps);
  return predicted_file("heic", {"mif1", "avci"}, "avc1", hb::box("avcC", avcC), width, height,
                        pictures, options);
}

Bytes avif_predicted_from_ivf(const Bytes& ivf, const PredictedOptions& options) {
  if (ivf.size() < 32 || ivf[0] != 'D' || ivf[1] != 'K' || ivf[2] != 'I' || ivf[3] != 'F') {
    throw std::runtime_error("not an IVF file");
  }
  std::vector<Bytes> pictures;
  hb::File first_unit;  // its av1C
  Av1SequenceHeader sh;
  size_t pos = ivf[6] | (size_t{ivf[7]} << 8);
  // Ends when fewer than 12 bytes are left, so a short tail is ignored, while a frame that is cut
  // inside its data is an error.
  while (pos + 12 <= ivf.size()) {
    const uint32_t size = le32(ivf, pos);
    pos += 12;
    if (size > ivf.size() - pos) throw std::runtime_error("cut IVF frame");
    const Bytes unit(ivf.begin() + static_cast<long>(pos),
                     ivf.begin() + static_cast<long>(pos + size));
    pos += size;
    Bytes data;
    // Only the first frame has to bring a sequence header. Its properties land in a scratch file,
    // because the pictures share one av1C.
    if (pictures.empty()) {
      add_av01_properties(unit, first_unit, &data, false, &sh);
    } else {
      std::vector<Obu> obus;
      if (!split_obus(unit, &obus)) throw std::runtime_error("cut OBU");
      for (const Obu& obu : obus) {
        // The same filter as in add_av01_properties, so that all items hold the same kinds of OBU.
        if (obu.type != 2 && obu.type != 15) hb::append(data, obu.bytes);
      }
    }
    pictures.push_back(data);
  }
  if (pictures.empty()) throw std::runtime_error("no frame in the IVF file");
  // properties[0] is the av1C; the ispe is made again from sh, and the pixi of the scratch file is
  // not used.
  return predicted_file("avif", {"avif", "mif1"}, "av01", first_unit.properties[0], sh.max_width,
                        sh.max_height, pictures, options);
}

namespace {

void av01_tile_from_ivf(const Bytes& ivf, hb::File& f, hb::Item& tile) {
  Bytes frame;
  if (!ivf_first_frame(ivf, &frame)) throw std::runtime_error("not an IVF file");
  // Each tile gets three properties of its own, so tiles may differ in size or configuration.
  const uint16_t first = add_av01_properties(frame, f, &tile.data);
  tile.type = "av01";
  tile.properties = {{first, true},
                     {static_cast<uint16_t>(first + 1), false},
                     {static_cast<uint16_t>(first + 2), false}};
}

}  // namespace

Bytes avif_grid_from_ivf(const std::vector<Bytes>& tiles, uint32_t rows, uint32_t columns,
                         uint32_t output_width, uint32_t output_height) {
  return grid_file(
      "avif", {"avif", "mif1"}, tiles.size(), rows, columns, output_width, output_height,
      [&](size_t i, hb::File& f, hb::Item& tile) { av01_tile_from_ivf(tiles[i], f, tile); });
}

Bytes avif_grid_with_alpha_from_ivf(const std::vector<Bytes>& tiles,
                                    const std::vector<Bytes>& alpha_tiles, uint32_t rows,
                                    uint32_t columns, uint32_t output_width,
                                    uint32_t output_height) {
  if (alpha_tiles.size() != tiles.size()) throw std::runtime_error("alpha tiles missing");
  return grid_file(
      "avif", {"avif", "mif1"}, tiles.size(), rows, columns, output_width, output_height,
      [&](size_t i, hb::File& f, hb::Item& tile) {
        av01_tile_from_ivf(i < tiles.size() ? tiles[i] : alpha_tiles[i - tiles.size()], f, tile);
      },
      "urn:mpeg:mpegB:cicp:systems:auxiliary:alpha");
}

// --- JPEG and JPEG 2000 ----------------------------------------------------------

// ITU-T T.81 B.2.2 (frame header).
bool jpeg_size(const Bytes& j, uint32_t* width, uint32_t* height, int* components) {
  // Starts behind the two bytes of SOI, which has no length field.
  size_t pos = 2;
  if (j.size() < 4 || j[0] != 0xff || j[1] != 0xd8) return false;
  while (pos + 4 <= j.size()) {
    if (j[pos] != 0xff) return false;
    const uint8_t marker = j[pos + 1];
    const size_t length = (size_t{j[pos + 2]} << 8) | j[pos + 3];
    // The range holds the frame headers except for c4 (Huffman tables), c8 (reserved) and cc
    // (arithmetic conditioning), which are passed over like other segments.
    if (marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc) {
      // The component count at pos + 9 is the last byte read.
      if (pos + 10 > j.size()) return false;
      *height = (uint32_t{j[pos + 5]} << 8) | j[pos + 6];
      *width = (uint32_t{j[pos + 7]} << 8) | j[pos + 8];
      *components = j[pos + 9];
      return true;
    }
    // The length counts its own two bytes but not the marker, hence the 2.
    pos += 2 + length;
  }
  return false;
}

Bytes jpeg_heif(const Bytes& jpeg) {
  uint32_t w = 0, h = 0;
  int components = 0;
  if (!jpeg_size(jpeg, &w, &h, &components)) throw std::runtime_error("no SOF in the JPEG");
  hb::File f = base_file("jpeg", {"mif1", "jpeg"});
  f.properties.push_back(hb::ispe(w, h));
  f.properties.push_back(hb::pixi(std::vector<uint8_t>(static_cast<size_t>(components), 8)));
  hb::Item item = coded_item("jpeg", jpeg, 2);
  // Replaces the list from coded_item, which would mark property 1, here the ispe, as essential.
  item.properties = {{1, false}, {2, false}};
  f.items.push_back(item);
  return hb::build(f);
}

// ITU-T T.800 A.5.1 (SIZ).
bool j2k_size(const Bytes& c, uint32_t* width, uint32_t* height, int* components, int* depth) {
  // Four bytes for the two markers, 38 from Lsiz up to the component count, which lies at 40, and
  // three for the first component. The depth is taken from that component alone, without its sign
  // bit.
  if (c.size() < 4 + 38 + 3 || c[0] != 0xff || c[1] != 0x4f || c[2] != 0xff || c[3] != 0x51) {
    return false;
  }
  auto be32 = [&](size_t at) {
    return (uint32_t{c[at]} << 24) | (uint32_t{c[at + 1]} << 16) | (uint32_t{c[at + 2]} << 8) |
           c[at + 3];
  };
  // Lsiz(2) Rsiz(2) Xsiz Ysiz XOsiz YOsiz ...
  const uint32_t xsiz = be32(8), ysiz = be32(12), xo = be32(16), yo = be32(20);
  *width = xsiz - xo;
  *height = ysiz - yo;
  *components = (c[40] << 8) | c[41];
  *depth = (c[42] & 0x7f) + 1;
  return true;
}

Bytes j2k_heif(const Bytes& codestream) {
  uint32_t w = 0, h = 0;
  int components = 0, depth = 0;
  if (!j2k_size(codestream, &w, &h, &components, &depth)) {
    throw std::runtime_error("no SIZ in the J2K codestream");
  }
  hb::File f = base_file("j2ki", {"mif1", "j2ki"});
  // An empty header box stands first so that it gets index 1, which coded_item marks as essential.
  f.properties.push_back(hb::box("j2kH", {}));
  f.properties.push_back(hb::ispe(w, h));
  f.properties.push_back(
      hb::pixi(std::vector<uint8_t>(static_cast<size_t>(components), static_cast<uint8_t>(depth))));
  f.items.push_back(coded_item("j2k1", codestream, 3));
  return hb::build(f);
}

// --- Hostile configuration boxes ---------------------------------------------------

Bytes heic_with_raw_hvcC(const Bytes& payload, const Bytes& item_data, uint32_t width,
                         uint32_t height) {
  hb::File f = base_file("heic", {"mif1", "heic"});
  // The payload is stored as given and nothing is parsed, so box, item data and claimed size may
  // contradict each other. The configuration has to stay first, to be the essential property.
  f.properties = {hb::box("hvcC", payload), hb::ispe(width, height)};
  f.items.push_back(coded_item("hvc1", item_data, 2));
  return hb::build(f);
}

Bytes avif_with_raw_av1C(const Bytes& payload, const Bytes& item_data, uint32_t width,
                         uint32_t height) {
  hb::File f = base_file("avif", {"avif", "mif1", "miaf"});
  // There is no pixi here, unlike in avif_from_ivf, since no sequence header is read that could
  // supply the depth.
  f.properties = {hb::box("av1C", payload), hb::ispe(width, height)};
  f.items.push_back(coded_item("av01", item_data, 2));
  return hb::build(f);
}

}  // namespace codec_files
