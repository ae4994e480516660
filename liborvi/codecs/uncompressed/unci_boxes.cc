/*
 * Reads, writes and prints the boxes that describe an uncompressed image: sample layout (uncC),
 * component types (cmpd), compression (cmpC), compressed unit positions (icef) and filter pattern
 * (cpat). Static registrars tie the classes to their four-character codes; parse then fills the
 * members from a BitstreamRange, and write puts the same fields back in the same order. Counts
 * read from the file are tested against limits or the bytes left before they can size a list.
 * Reads past the end are noted in the range, so a parse finishes by asking range.error(). The uncC
 * and cmpd boxes meet in compute_tile_data_size_bytes, which needs cmpd to tell chroma planes from
 * the others.
 */
#include "codecs/uncompressed/unci_boxes.h"

#include <sstream>

#include "core/checked_math.h"

namespace orvi {

// ---------------------------------------------------------------------------
// Name tables

const std::map<orvi_uncompressed_component_type, const char*> sNames_uncompressed_component_type{
    {orvi_uncompressed_component_type_monochrome, "monochrome"},
    {orvi_uncompressed_component_type_Y, "Y"},
    {orvi_uncompressed_component_type_Cb, "Cb"},
    {orvi_uncompressed_component_type_Cr, "Cr"},
    {orvi_uncompressed_component_type_red, "red"},
    {orvi_uncompressed_component_type_green, "green"},
    {orvi_uncompressed_component_type_blue, "blue"},
    {orvi_uncompressed_component_type_alpha, "alpha"},
    {orvi_uncompressed_component_type_depth, "depth"},
    {orvi_uncompressed_component_type_disparity, "disparity"},
    {orvi_uncompressed_component_type_palette, "palette"},
    {orvi_uncompressed_component_type_filter_array, "filter-array"},
    {orvi_uncompressed_component_type_padded, "padded"},
    {orvi_uncompressed_component_type_cyan, "cyan"},
    {orvi_uncompressed_component_type_magenta, "magenta"},
    {orvi_uncompressed_component_type_yellow, "yellow"},
    {orvi_uncompressed_component_type_key_black, "key (black)"}};

const std::map<orvi_uncompressed_sampling_mode, const char*> sNames_uncompressed_sampling_mode{
    {orvi_uncompressed_sampling_mode_no_subsampling, "no subsampling"},
    {orvi_uncompressed_sampling_mode_422, "4:2:2"},
    {orvi_uncompressed_sampling_mode_420, "4:2:0"},
    {orvi_uncompressed_sampling_mode_411, "4:1:1"}};

const std::map<orvi_uncompressed_interleave_mode, const char*> sNames_uncompressed_interleave_mode{
    {orvi_uncompressed_interleave_mode_component, "component"},
    {orvi_uncompressed_interleave_mode_pixel, "pixel"},
    {orvi_uncompressed_interleave_mode_mixed, "mixed"},
    {orvi_uncompressed_interleave_mode_row, "row"},
    {orvi_uncompressed_interleave_mode_tile_component, "tile-component"},
    {orvi_uncompressed_interleave_mode_multi_y, "multi-y"}};

const std::map<orvi_uncompressed_component_format, const char*>
    sNames_uncompressed_component_format{{orvi_uncompressed_component_format_unsigned, "unsigned"},
                                         {orvi_uncompressed_component_format_float, "float"},
                                         {orvi_uncompressed_component_format_complex, "complex"}};

namespace {

// The name of a raw value, "unknown" when the table lacks it. The value is
// compared as a number, never cast to the enumeration.
template <typename Enum>
const char* get_name(const std::map<Enum, const char*>& table, uint32_t value) {
  // A linear scan, because a find() on the map would need the value as an Enum key.
  for (const auto& [key, name] : table) {
    if (static_cast<uint32_t>(key) == value) return name;
  }
  return "unknown";
}

// Shared by the parsers for their closing range.error() test, which covers the reads made before
// it in one go.
Error end_of_data() { return Error(orvi_error_Invalid_input, orvi_suberror_End_of_data); }

Error invalid_parameter(const std::string& message) {
  return Error(orvi_error_Invalid_input, orvi_suberror_Invalid_parameter_value, message);
}

// n rounded up to a multiple of a (a = 0: n).
std::optional<uint64_t> round_up(uint64_t n, uint64_t a) {
  // The zero test has to come first, as n % 0 is undefined. With n = 10 and a = 4 the remainder is
  // 2, so 2 is added to give 12. A result beyond 64 bits comes back as nullopt.
  if (a == 0 || n % a == 0) return n;
  return checked_add(n, a - n % a);
}

}  // namespace

// These tests take the raw number from the file. It is unsigned, so the upper end is the sole
// bound to check.
bool is_valid_component_format(uint8_t format) { return format <= 2; }
bool is_valid_sampling_mode(uint8_t sampling) { return sampling <= 3; }
bool is_valid_interleave_mode(uint8_t interleave) { return interleave <= 5; }
// Accepts the 17 values 0 to 16, as many as the component name table has entries.
bool is_predefined_component_type(uint16_t type) { return type <= 16; }

// Width in samples of a Cb or Cr plane. Odd widths round up so that the last luma column still has
// a chroma sample: 5 gives 3. Modes other than 4:2:2 and 4:2:0 return the luma width unchanged.
uint32_t unci_chroma_width(uint8_t sampling_type, uint32_t luma_width) {
  if (sampling_type == orvi_uncompressed_sampling_mode_422 ||
      sampling_type == orvi_uncompressed_sampling_mode_420) {
    // Widened to 64 bits before adding 1, since a width of 4294967295 would otherwise wrap to 0
    // and yield an empty plane.
    return static_cast<uint32_t>((uint64_t{luma_width} + 1) / 2);
  }
  return luma_width;
}

// Rows are halved for 4:2:0 alone. A 5 x 5 tile therefore has 3 x 3 chroma planes in 4:2:0 but 3 x
// 5 planes in 4:2:2.
uint32_t unci_chroma_height(uint8_t sampling_type, uint32_t luma_height) {
  if (sampling_type == orvi_uncompressed_sampling_mode_420) {
    return static_cast<uint32_t>((uint64_t{luma_height} + 1) / 2);
  }
  return luma_height;
}

// ---------------------------------------------------------------------------
// uncC

static const BoxRegistrar<Box_uncC> register_uncC(fourcc("uncC"));

namespace {

// A version 1 box carries a profile code and no component list, so this builds the list the
// profile implies: 8-bit samples whose component_index equals their position. write() leaves these
// entries out again because it emits components for version 0 alone.
void add_profile_components(Box_uncC& box, int count) {
  for (int i = 0; i < count; i++) {
    Box_uncC::Component c;
    c.component_index = static_cast<uint16_t>(i);
    c.component_bit_depth = 8;
    c.component_format = 0;
    c.component_align_size = 0;
    box.add_component(c);
  }
}

}  // namespace

// The full box header must be read first, since get_version() decides what follows the profile. In
// version 1 the members for sampling, interleave, alignment and tiling are not assigned and keep
// the values they had.
Error Box_uncC::parse(BitstreamRange& range, const orvi_security_limits* limits) {
  parse_full_box_header(range);

  m_profile = range.read32();

  if (get_version() == 1) {
    if (m_profile == fourcc("rgb3")) {
      add_profile_components(*this, 3);
    } else if (m_profile == fourcc("rgba") || m_profile == fourcc("abgr")) {
      add_profile_components(*this, 4);
    } else {
      return invalid_parameter("Invalid component format");
    }
  } else if (get_version() == 0) {
    uint32_t component_count = range.read32();
    // A limit of 0 switches the check off.
    if (limits->max_components != 0 && component_count > limits->max_components) {
      std::stringstream sstr;
      sstr << "Number of image components (" << component_count << ") exceeds security limit ("
           << limits->max_components << ")";
      return Error(orvi_error_Invalid_input, orvi_suberror_Security_limit_exceeded, sstr.str());
    }

    // Appended one at a time: a large count with little data costs only the
    // data present.
    for (uint32_t i = 0; i < component_count && !range.error() && !range.eof(); i++) {
      Component component;
      component.component_index = range.read16();
      // The file stores the depth minus one, so byte 7 means 8 bits and byte 255 means 256. The
      // latter does not fit in 8 bits, hence the 16-bit field.
      component.component_bit_depth = static_cast<uint16_t>(range.read8() + 1);
      component.component_format = range.read8();
      component.component_align_size = range.read8();
      m_components.push_back(component);

      if (!is_valid_component_format(component.component_format)) {
        return invalid_parameter("Invalid component format");
      }
    }

    // If the data ran out in the component loop, parsing still continues here. The failure is then
    // reported by the range.error() test at the end, unless one of the value checks on the way
    // returns first.
    m_sampling_type = range.read8();
    if (!is_valid_sampling_mode(m_sampling_type)) {
      return invalid_parameter("Invalid sampling mode");
    }

    m_interleave_type = range.read8();
    if (!is_valid_interleave_mode(m_interleave_type)) {
      return invalid_parameter("Invalid interleave mode");
    }

    m_block_size = range.read8();

    // Five flags sit in the upper bits and the lower three are ignored. A byte of 0xC0 sets
    // m_components_little_endian and m_block_pad_lsb and clears the rest. write() has to use the
    // same masks.
    uint8_t flags = range.read8();
    m_components_little_endian = (flags & 0x80) != 0;
    m_block_pad_lsb = (flags & 0x40) != 0;
    m_block_little_endian = (flags & 0x20) != 0;
    m_block_reversed = (flags & 0x10) != 0;
    m_pad_unknown = (flags & 0x08) != 0;

    m_pixel_size = range.read32();
    m_row_align_size = range.read32();
    m_tile_align_size = range.read32();

    // Tile counts are stored minus one. Widening before the addition turns a stored 0xFFFFFFFF
    // into 2^32, which the next check can catch, instead of wrapping to 0 tiles.
    uint64_t num_tile_cols = uint64_t{range.read32()} + 1;
    uint64_t num_tile_rows = uint64_t{range.read32()} + 1;

    // A stored 0xFFFFFFFF gives 2^32, which the counts cannot hold: damaged
    // input, whatever the limits.
    if (num_tile_cols > UINT32_MAX || num_tile_rows > UINT32_MAX) {
      std::stringstream sstr;
      sstr << "Tiling size " << num_tile_cols << " x " << num_tile_rows
           << " in uncC box exceeds the largest tile count of 4294967295";
      return invalid_parameter(sstr.str());
    }

    // Both counts fit in 32 bits by now, yet their product can still be huge, so the limit is
    // applied to columns times rows.
    if (product_exceeds_limit(num_tile_cols, num_tile_rows, limits->max_number_of_tiles)) {
      std::stringstream sstr;
      sstr << "Tiling size " << num_tile_cols << " x " << num_tile_rows
           << " exceeds the maximum allowed number " << limits->max_number_of_tiles
           << " set as security limit";
      return Error(orvi_error_Resource_limit_exceeded, orvi_suberror_Security_limit_exceeded,
                   sstr.str());
    }

    // The range check above makes these casts lossless. After a successful version 0 parse both
    // counts are at least 1, so the subtraction in write() cannot wrap.
    m_num_tile_cols = static_cast<uint32_t>(num_tile_cols);
    m_num_tile_rows = static_cast<uint32_t>(num_tile_rows);
  }

  if (range.error()) return end_of_data();
  return Error::Ok;
}

// Mirrors parse(): a version 0 box gets the full field list, while other versions get the profile
// alone.
Error Box_uncC::write(StreamWriter& writer) const {
  // The position returned here marks where the box begins. prepend_header() needs it after the
  // body has been written, so the two calls must enclose the field writes.
  size_t box_start = reserve_box_header_space(writer);

  writer.write32(m_profile);

  if (get_version() == 0) {
    writer.write32(static_cast<uint32_t>(m_components.size()));
    for (const auto& component : m_components) {
      // One comparison covers both ends of the range. Depth 0 becomes -1 and, cast to 16 bits,
      // 65535, which is rejected; depth 256 becomes 255 and passes; depth 257 becomes 256 and
      // fails.
      if (static_cast<uint16_t>(component.component_bit_depth - 1) > 255) {
        return invalid_parameter("component bit-depth out of range [1..256]");
      }

      writer.write16(component.component_index);
      writer.write8(static_cast<uint8_t>(component.component_bit_depth - 1));
      writer.write8(component.component_format);
      writer.write8(component.component_align_size);
    }

    writer.write8(m_sampling_type);
    writer.write8(m_interleave_type);
    writer.write8(m_block_size);

    uint8_t flags = 0;
    if (m_components_little_endian) flags |= 0x80;
    if (m_block_pad_lsb) flags |= 0x40;
    if (m_block_little_endian) flags |= 0x20;
    if (m_block_reversed) flags |= 0x10;
    if (m_pad_unknown) flags |= 0x08;
    writer.write8(flags);

    writer.write32(m_pixel_size);
    writer.write32(m_row_align_size);
    writer.write32(m_tile_align_size);
    // Stored minus one, to match the 1 that parse() adds.
    writer.write32(m_num_tile_cols - 1);
    writer.write32(m_num_tile_rows - 1);
  }

  prepend_header(writer, box_start);
  return Error::Ok;
}

std::string Box_uncC::dump(Indent& indent) const {
  std::ostringstream sstr;
  sstr << Box::dump(indent);

  sstr << indent << "profile: " << m_profile;
  // Profile 0 means that no predefined profile is in use, so there is no four-character code to
  // print.
  if (m_profile != 0) sstr << " (" << fourcc_to_string(m_profile) << ")";
  sstr << "\n";

  if (get_version() == 0) {
    for (const auto& component : m_components) {
      sstr << indent << "component_index: " << component.component_index << "\n";
      // The indent belongs to the caller and is passed by reference, so this increment must be
      // undone at the end of the loop body or later output would drift to the right.
      indent++;
      sstr << indent << "component_bit_depth: " << component.component_bit_depth << "\n";
      sstr << indent << "component_format: "
           << get_name(sNames_uncompressed_component_format, component.component_format) << "\n";
      // Cast to int because a stream prints a uint8_t as a character; m_block_size below is cast
      // for the same reason.
      sstr << indent << "component_align_size: " << static_cast<int>(component.component_align_size)
           << "\n";
      indent--;
    }

    sstr << indent
         << "sampling_type: " << get_name(sNames_uncompressed_sampling_mode, m_sampling_type)
         << "\n";
    sstr << indent
         << "interleave_type: " << get_name(sNames_uncompressed_interleave_mode, m_interleave_type)
         << "\n";
    sstr << indent << "block_size: " << static_cast<int>(m_block_size) << "\n";
    sstr << indent << "components_little_endian: " << m_components_little_endian << "\n";
    sstr << indent << "block_pad_lsb: " << m_block_pad_lsb << "\n";
    sstr << indent << "block_little_endian: " << m_block_little_endian << "\n";
    sstr << indent << "block_reversed: " << m_block_reversed << "\n";
    sstr << indent << "pad_unknown: " << m_pad_unknown << "\n";
    sstr << indent << "pixel_size: " << m_pixel_size << "\n";
    sstr << indent << "row_align_size: " << m_row_align_size << "\n";
    sstr << indent << "tile_align_size: " << m_tile_align_size << "\n";
    sstr << indent << "num_tile_cols: " << m_num_tile_cols << "\n";
    sstr << indent << "num_tile_rows: " << m_num_tile_rows << "\n";
  }

  return sstr.str();
}

// Without a cmpd box the component types are unknown, so this form gives nullopt for subsampled
// layouts that do not come from a profile.
std::optional<uint64_t> Box_uncC::compute_tile_data_size_bytes(uint32_t tile_width,
                                                               uint32_t tile_height) const {
  return compute_tile_data_size_bytes(tile_width, tile_height, nullptr);
}

// Gives nullopt both for layouts it does not handle and for sizes beyond 64 bits, so callers
// cannot tell the two apart. Example: Y, Cb and Cr of 8 bits, component interleave, 4:2:0, a 5 x 5
// tile and row alignment 4. The Y rows grow from 5 to 8 bytes, giving 40; each chroma plane has 3
// rows of 3 bytes padded to 4, giving 12. The total is 64 bytes before tile alignment.
std::optional<uint64_t> Box_uncC::compute_tile_data_size_bytes(
    uint32_t tile_width, uint32_t tile_height, const std::shared_ptr<const Box_cmpd>& cmpd) const {
  // For these profiles the size follows from the pixel count at one byte per component; the
  // alignment members are not consulted.
  if (m_profile == fourcc("rgb3")) return checked_mul(tile_width, tile_height, 3);
  if (m_profile == fourcc("rgba")) return checked_mul(tile_width, tile_height, 4);
  if (m_profile != 0) return std::nullopt;

  const bool component_interleave =
      m_interleave_type == orvi_uncompressed_interleave_mode_component;
  const bool pixel_interleave = m_interleave_type == orvi_uncompressed_interleave_mode_pixel;
  if (!component_interleave && !pixel_interleave) return std::nullopt;

  bool subsampled = m_sampling_type != orvi_uncompressed_sampling_mode_no_subsampling;
  if (subsampled) {
    // Subsampled planes differ in size, so they must be stored separately, and cmpd is needed to
    // know which of them are chroma.
    if (!cmpd || !component_interleave) return std::nullopt;
    // The chroma helpers shrink planes for 4:2:2 and 4:2:0 alone. In 4:1:1 they would return
    // full-size planes, so that mode is turned away here.
    if (m_sampling_type != orvi_uncompressed_sampling_mode_422 &&
        m_sampling_type != orvi_uncompressed_sampling_mode_420) {
      return std::nullopt;
    }
  }

  // Bytes of one sample slot of each component: an aligned slot is the
  // sample's bytes rounded up to the alignment; an unaligned one must fill
  // whole bytes.
  std::vector<uint64_t> slot_bytes;
  for (const auto& component : m_components) {
    const uint16_t depth = component.component_bit_depth;
    // parse() yields depths of at least 1, but components added through add_component() can carry
    // 0.
    if (depth == 0) return std::nullopt;
    // Without alignment, samples of 10 bits would share bytes with their neighbours, and a whole
    // number of bytes per sample could not describe them.
    if (component.component_align_size == 0 && depth % 8 != 0) return std::nullopt;
    // With depth 10 and alignment 4, the sample takes 2 bytes and its slot 4. With depth 16 and
    // alignment 0, the slot stays at 2.
    auto slot = round_up((uint64_t{depth} + 7) / 8, component.component_align_size);
    if (!slot) return std::nullopt;
    slot_bytes.push_back(*slot);
  }

  // Padding is applied from the inside out: pixel, then row, then tile. Three 1-byte slots with
  // m_pixel_size 4 make a 4-byte pixel; a width of 5 gives 20 bytes, row alignment 16 raises that
  // to 32, and two rows take 64. Rounding in another order would give other sizes.
  if (pixel_interleave) {
    uint64_t pixel = 0;
    for (uint64_t s : slot_bytes) pixel += s;  // at most 65536 components of 32 bytes
    auto padded_pixel = round_up(pixel, m_pixel_size);
    if (!padded_pixel) return std::nullopt;
    auto row = checked_mul(*padded_pixel, tile_width);
    if (!row) return std::nullopt;
    row = round_up(*row, m_row_align_size);
    if (!row) return std::nullopt;
    auto tile = checked_mul(*row, tile_height);
    if (!tile) return std::nullopt;
    return round_up(*tile, m_tile_align_size);
  }

  // The planes follow one another, and rows are padded within their own plane. Tile alignment
  // applies once, to the sum, not to single planes.
  uint64_t total = 0;
  for (size_t k = 0; k < m_components.size(); k++) {
    uint32_t width = tile_width;
    uint32_t height = tile_height;
    if (subsampled) {
      const auto& cmpd_components = cmpd->get_components();
      uint16_t index = m_components[k].component_index;
      // component_index is read from the file and may point past the cmpd list, so it is checked
      // before use.
      if (index >= cmpd_components.size()) return std::nullopt;
      uint16_t type = cmpd_components[index].component_type;
      // Y, alpha and other non-chroma components keep the full tile size.
      if (type == orvi_uncompressed_component_type_Cb ||
          type == orvi_uncompressed_component_type_Cr) {
        width = unci_chroma_width(m_sampling_type, tile_width);
        height = unci_chroma_height(m_sampling_type, tile_height);
      }
    }

    auto row = checked_mul(slot_bytes[k], width);
    if (!row) return std::nullopt;
    row = round_up(*row, m_row_align_size);
    if (!row) return std::nullopt;
    auto plane = checked_mul(*row, height);
    if (!plane) return std::nullopt;
    auto sum = checked_add(total, *plane);
    if (!sum) return std::nullopt;
    total = *sum;
  }

  // An empty component list ends here with a total of 0, which rounding leaves at 0.
  return round_up(total, m_tile_align_size);
}

// ---------------------------------------------------------------------------
// cmpd

static const BoxRegistrar<Box_cmpd> register_cmpd(fourcc("cmpd"));

// The returned text ends in a newline, so dump() adds none. Values without a predefined name are
// shown in hexadecimal: 17 becomes 0x11.
std::string Box_cmpd::Component::get_component_type_name(uint16_t component_type) {
  std::stringstream sstr;
  if (is_predefined_component_type(component_type)) {
    sstr << get_name(sNames_uncompressed_component_type, component_type) << "\n";
  } else {
    sstr << "0x" << std::hex << component_type << std::dec << "\n";
  }
  return sstr.str();
}

// Unlike the other boxes here, this one reads no full box header; its first field is the component
// count.
Error Box_cmpd::parse(BitstreamRange& range, const orvi_security_limits* limits) {
  uint32_t component_count = range.read32();

  if (limits->max_components != 0 && component_count > limits->max_components) {
    std::stringstream sstr;
    sstr << "cmpd box should contain " << component_count
         << " components, but security limit is set to " << limits->max_components << " components";
    return Error(orvi_error_Invalid_input, orvi_suberror_Security_limit_exceeded, sstr.str());
  }

  for (uint32_t i = 0; i < component_count; i++) {
    // Tested before each entry, so i is the number of entries already read and the message can
    // report it. It also stops a large count from looping on after the data has ended.
    if (range.eof()) {
      std::stringstream sstr;
      sstr << "cmpd box should contain " << component_count
           << " components, but box only contained " << i << " components";
      return Error(orvi_error_Invalid_input, orvi_suberror_End_of_data, sstr.str());
    }

    Component component;
    component.component_type = range.read16();
    // Types from 0x8000 upwards are followed by a URI string. It must be consumed here, or the
    // next type would be read out of its characters. write() and dump() branch on the same bound.
    if (component.component_type >= 0x8000) {
      component.component_type_uri = range.read_string();
    }
    m_components.push_back(component);
  }

  if (range.error()) return end_of_data();
  return Error::Ok;
}

Error Box_cmpd::write(StreamWriter& writer) const {
  size_t box_start = reserve_box_header_space(writer);

  writer.write32(static_cast<uint32_t>(m_components.size()));
  for (const auto& component : m_components) {
    writer.write16(component.component_type);
    if (component.component_type >= 0x8000) {
      writer.write(component.component_type_uri);
    }
  }

  prepend_header(writer, box_start);
  return Error::Ok;
}

std::string Box_cmpd::dump(Indent& indent) const {
  std::ostringstream sstr;
  sstr << Box::dump(indent);

  for (const auto& component : m_components) {
    sstr << indent
         << "component_type: " << Component::get_component_type_name(component.component_type);
    if (component.component_type >= 0x8000) {
      sstr << indent << "| component_type_uri: " << component.component_type_uri << "\n";
    }
  }

  return sstr.str();
}

// ---------------------------------------------------------------------------
// cmpC

static const BoxRegistrar<Box_cmpC> register_cmpC(fourcc("cmpC"));

Error Box_cmpC::parse(BitstreamRange& range, const orvi_security_limits*) {
  parse_full_box_header(range);

  // Checked before any further field is read, because the layout below holds for version 0.
  if (get_version() != 0) return unsupported_version_error("cmpC");

  m_compression_type = range.read32();

  uint8_t unit_type = range.read8();
  // Compared as a raw byte before it is stored, so a successful parse leaves
  // m_compressed_entity_type within the known unit types.
  if (unit_type > unci_compressed_unit_type_image_pixel) {
    return Error(orvi_error_Invalid_input, orvi_suberror_Unsupported_field_value,
                 "Unsupported cmpC compressed unit type");
  }
  m_compressed_entity_type = unit_type;

  if (range.error()) return end_of_data();
  return Error::Ok;
}

Error Box_cmpC::write(StreamWriter& writer) const {
  size_t box_start = reserve_box_header_space(writer);

  writer.write32(m_compression_type);
  writer.write8(static_cast<uint8_t>(m_compressed_entity_type));

  prepend_header(writer, box_start);
  return Error::Ok;
}

std::string Box_cmpC::dump(Indent& indent) const {
  std::ostringstream sstr;
  sstr << Box::dump(indent);
  sstr << indent << "compression_type: " << fourcc_to_string(m_compression_type) << "\n";
  sstr << indent << "compressed_entity_type: " << m_compressed_entity_type << "\n";
  return sstr.str();
}

// ---------------------------------------------------------------------------
// icef

static const BoxRegistrar<Box_icef> register_icef(fourcc("icef"));

namespace {

// Field widths in bits, indexed by the 3-bit codes 0..4.
constexpr int unit_offset_bits_table[] = {0, 16, 24, 32, 64};
// Code 0 still means a one-byte size here, whereas in the offset table it means that the field is
// absent.
constexpr int unit_size_bits_table[] = {8, 16, 24, 32, 64};
// Three bits can hold 5 to 7 as well, which would index past both tables; parse() compares the
// codes with this bound first.
constexpr uint8_t kMaxUnitCode = 4;

Error cumulative_offsets_too_large() {
  return invalid_parameter("cumulative offsets too large for 64 bit file size");
}

}  // namespace

// Smallest code whose field holds the offset: 70000 exceeds 0xFFFF and gets code 2, that is 24
// bits. It does not return 0, even for offset 0, since code 0 leaves offsets out and is a choice
// write() makes for the whole list.
uint8_t Box_icef::get_required_offset_code(uint64_t offset) {
  if (offset <= 0xFFFF) return 1;
  if (offset <= 0xFFFFFF) return 2;
  if (offset <= 0xFFFFFFFF) return 3;
  return 4;
}

// Here 0 is an ordinary result, for sizes up to 255. A size of 300 needs code 1.
uint8_t Box_icef::get_required_size_code(uint64_t size) {
  if (size <= 0xFF) return 0;
  if (size <= 0xFFFF) return 1;
  if (size <= 0xFFFFFF) return 2;
  if (size <= 0xFFFFFFFF) return 3;
  return 4;
}

// Units may be set in any order, and setting an index again replaces its entry. Indexes skipped by
// the resize hold default entries until they are set. The addition is done in size_t so that the
// highest index does not wrap to 0 where size_t is 64 bits wide.
void Box_icef::set_unit(uint32_t index, uint64_t offset, uint64_t size) {
  if (index >= m_unit_infos.size()) m_unit_infos.resize(size_t{index} + 1);
  m_unit_infos[index] = UnitEntry{offset, size};
}

Error Box_icef::parse(BitstreamRange& range, const orvi_security_limits*) {
  parse_full_box_header(range);

  if (get_version() != 0) return unsupported_version_error("icef");

  uint8_t codes = range.read8();
  uint32_t num_units = range.read32();

  // The offset code is in the top three bits and the size code in the next three; the lowest two
  // are ignored. Byte 0x44 gives offset code 2 and size code 1, so 24-bit offsets and 16-bit
  // sizes.
  uint8_t unit_offset_code = codes >> 5;
  if (unit_offset_code > kMaxUnitCode) {
    return Error(orvi_error_Usage_error, orvi_suberror_Unsupported_field_value,
                 "Unsupported icef unit offset code");
  }

  uint8_t unit_size_code = (codes >> 2) & 0x07;
  if (unit_size_code > kMaxUnitCode) {
    return Error(orvi_error_Usage_error, orvi_suberror_Unsupported_field_value,
                 "Unsupported icef unit size code");
  }

  // A size takes at least 8 bits, so bits_per_unit is never 0 and can be used as a divisor below.
  const int offset_bits = unit_offset_bits_table[unit_offset_code];
  const int size_bits = unit_size_bits_table[unit_size_code];
  const uint64_t bits_per_unit = static_cast<uint64_t>(offset_bits + size_bits);

  // At most 2^32 units of 16 bytes: no overflow in 64 bits.
  const uint64_t bytes_needed = uint64_t{num_units} * bits_per_unit / 8;
  // Must come before the resize, so that a huge count in a short box allocates nothing. With
  // 16-bit offsets and 8-bit sizes a unit takes 3 bytes: 10 units need 30, and with 20 bytes left
  // the message reports 6.
  if (range.get_remaining_bytes() < bytes_needed) {
    std::stringstream sstr;
    sstr << "icef box declares " << num_units << " units, but only "
         << range.get_remaining_bytes() * 8 / bits_per_unit << " were contained in the file";
    return Error(orvi_error_Invalid_input, orvi_suberror_End_of_data, sstr.str());
  }

  m_unit_infos.resize(num_units);

  uint64_t total = 0;
  for (uint32_t i = 0; i < num_units; i++) {
    UnitEntry entry;
    if (unit_offset_code != 0) entry.unit_offset = range.read_uint(offset_bits);
    entry.unit_size = range.read_uint(size_bits);

    // Written as a subtraction because total + unit_size could itself overflow. The running total
    // is checked even when the offsets are explicit.
    if (entry.unit_size >= UINT64_MAX - total) return cumulative_offsets_too_large();
    // Without stored offsets the units lie back to back, so a unit starts at the sum of the sizes
    // before it: sizes 10, 20 and 5 give offsets 0, 10 and 30. This has to happen before total
    // grows.
    if (unit_offset_code == 0) entry.unit_offset = total;
    total += entry.unit_size;

    if (range.error()) return end_of_data();
    m_unit_infos[i] = entry;
  }

  if (range.error()) return end_of_data();
  return Error::Ok;
}

Error Box_icef::write(StreamWriter& writer) const {
  for (const auto& unit : m_unit_infos) {
    // Checked for the whole list before the writer is touched, so this failure leaves no partial
    // box behind.
    if (unit.unit_size == 0) {
      return Error(orvi_error_Usage_error, orvi_suberror_Unspecified,
                   "tiled 'unci' image has an undefined tile.");
    }
  }

  size_t box_start = reserve_box_header_space(writer);

  // Finds the most compact encoding in one pass. Units (0, 100) and (100, 300) are contiguous, so
  // offsets are dropped and 16-bit sizes suffice: code byte 0x04, 2 bytes per unit. Were the
  // second unit at 128, the offsets would be stored in 16 bits: code byte 0x24, 4 bytes per unit.
  bool contiguous = true;
  uint64_t expected_offset = 0;
  uint8_t unit_offset_code = 1;
  uint8_t unit_size_code = 0;
  for (const auto& unit : m_unit_infos) {
    if (contiguous) {
      // If the sum leaves the 64-bit range, the offsets are written out instead of being implied.
      auto next = checked_add(expected_offset, unit.unit_size);
      if (unit.unit_offset != expected_offset || !next) {
        contiguous = false;
      } else {
        expected_offset = *next;
      }
    }

    // Tracked even while the units look contiguous, since a later gap can still make explicit
    // offsets necessary, and their width must fit the earlier units too.
    unit_offset_code = std::max(unit_offset_code, get_required_offset_code(unit.unit_offset));
    if (unit.unit_size > 255) {
      unit_size_code = std::max(unit_size_code, get_required_size_code(unit.unit_size));
    }
  }
  // Also reached with an empty list, which is written with both codes 0 and a count of 0.
  if (contiguous) unit_offset_code = 0;

  writer.write8(static_cast<uint8_t>(unit_offset_code << 5 | unit_size_code << 2));
  writer.write32(static_cast<uint32_t>(m_unit_infos.size()));

  const int offset_bytes = unit_offset_bits_table[unit_offset_code] / 8;
  const int size_bytes = unit_size_bits_table[unit_size_code] / 8;
  for (const auto& unit : m_unit_infos) {
    if (unit_offset_code != 0) writer.write(offset_bytes, unit.unit_offset);
    writer.write(size_bytes, unit.unit_size);
  }

  prepend_header(writer, box_start);
  return Error::Ok;
}

std::string Box_icef::dump(Indent& indent) const {
  std::ostringstream sstr;
  sstr << Box::dump(indent);
  sstr << indent << "num_compressed_units: " << m_unit_infos.size() << "\n";
  for (const auto& unit : m_unit_infos) {
    sstr << indent << "unit_offset: " << unit.unit_offset << ", unit_size: " << unit.unit_size
         << "\n";
  }
  return sstr.str();
}

// ---------------------------------------------------------------------------
// cpat

static const BoxRegistrar<Box_cpat> register_cpat(fourcc("cpat"));

Error Box_cpat::parse(BitstreamRange& range, const orvi_security_limits* limits) {
  parse_full_box_header(range);

  if (get_version() != 0) return unsupported_version_error("cpat");

  m_pattern_width = range.read16();
  m_pattern_height = range.read16();

  // A pattern needs at least one row and one column; past this point num_entries is at least 1.
  if (m_pattern_width == 0 || m_pattern_height == 0) {
    return invalid_parameter("Zero Bayer pattern size.");
  }

  if (product_exceeds_limit(m_pattern_height, m_pattern_width, limits->max_bayer_pattern_pixels)) {
    return Error(orvi_error_Invalid_input, orvi_suberror_Security_limit_exceeded,
                 "Maximum Bayer pattern size exceeded.");
  }

  // Each entry takes 8 bytes; the list is sized only when they are all there.
  constexpr uint64_t kEntryBytes = 8;
  // Widened first, because two uint16_t operands are promoted to int and 65535 x 65535 would
  // overflow it.
  const uint64_t num_entries = uint64_t{m_pattern_width} * m_pattern_height;
  // Dividing the bytes left ignores an incomplete last entry: 20 bytes hold 2 entries, so a 2 x 2
  // pattern is refused.
  if (num_entries > range.get_remaining_bytes() / kEntryBytes) {
    std::stringstream sstr;
    sstr << "cpat box declares " << num_entries << " pattern entries, but only "
         << range.get_remaining_bytes() / kEntryBytes << " were contained in the file";
    return Error(orvi_error_Invalid_input, orvi_suberror_End_of_data, sstr.str());
  }

  m_components.resize(num_entries);

  // Entries are stored row by row. In a pattern of width 2, the entry at x = 1, y = 1 lands at
  // index 3.
  for (uint16_t y = 0; y < m_pattern_height; y++) {
    for (uint16_t x = 0; x < m_pattern_width; x++) {
      PatternEntry entry;
      entry.component_index = range.read32();
      entry.gain = range.read_float32();
      m_components[size_t{y} * m_pattern_width + x] = entry;
    }
  }

  if (range.error()) return end_of_data();
  return Error::Ok;
}

Error Box_cpat::write(StreamWriter& writer) const {
  size_t box_start = reserve_box_header_space(writer);

  // The entry count is not written; parse() derives it from width times height. A list of another
  // length would make the following bytes unreadable, so it is refused.
  if (m_components.size() != size_t{m_pattern_width} * m_pattern_height) {
    return Error(orvi_error_Usage_error, orvi_suberror_Invalid_parameter_value,
                 "incorrect number of pattern components");
  }

  writer.write16(m_pattern_width);
  writer.write16(m_pattern_height);
  for (const auto& entry : m_components) {
    writer.write32(entry.component_index);
    writer.write_float32(entry.gain);
  }

  prepend_header(writer, box_start);
  return Error::Ok;
}

std::string Box_cpat::dump(Indent& indent) const {
  std::ostringstream sstr;
  sstr << FullBox::dump(indent);
  sstr << indent << "pattern_width: " << m_pattern_width << "\n";
  sstr << indent << "pattern_height: " << m_pattern_height << "\n";
  // Printed in stored order without coordinates: with a pattern width of 2, the third entry begins
  // the second row.
  for (const auto& entry : m_components) {
    sstr << indent << "component index: " << entry.component_index
         << ", gain: " << static_cast<double>(entry.gain) << "\n";
  }
  return sstr.str();
}

}  // namespace orvi
