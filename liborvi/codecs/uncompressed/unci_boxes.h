// Property boxes of uncompressed ('unci') image items: uncC, cmpd, cmpC,
// icef and cpat, and the names of their enumerations.
#ifndef LIBORVI_CODECS_UNCOMPRESSED_UNCI_BOXES_H
#define LIBORVI_CODECS_UNCOMPRESSED_UNCI_BOXES_H

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/boxes/box.h"
#include "liborvi/orvi.h"

namespace orvi {

// Names of the enumeration values, for the box dumps. Filled at static
// initialisation and only read afterwards.
extern const std::map<orvi_uncompressed_component_type, const char*>
    sNames_uncompressed_component_type;
extern const std::map<orvi_uncompressed_sampling_mode, const char*>
    sNames_uncompressed_sampling_mode;
extern const std::map<orvi_uncompressed_interleave_mode, const char*>
    sNames_uncompressed_interleave_mode;
extern const std::map<orvi_uncompressed_component_format, const char*>
    sNames_uncompressed_component_format;

// Bounds of the enumerations.
bool is_valid_component_format(uint8_t format);
bool is_valid_sampling_mode(uint8_t sampling);
bool is_valid_interleave_mode(uint8_t interleave);
// True for the component types that have a name (0..16).
bool is_predefined_component_type(uint16_t type);

// The one rounding rule for subsampled chroma: a Cb or Cr plane, and a Cb or
// Cr component's share of a tile, is the luma size halved and rounded up
// ((n + 1) / 2): horizontally under 4:2:2 and 4:2:0, vertically under 4:2:0.
// Other sampling modes, and every other component, keep the luma size.
uint32_t unci_chroma_width(uint8_t sampling_type, uint32_t luma_width);
uint32_t unci_chroma_height(uint8_t sampling_type, uint32_t luma_height);

class Box_cmpd;

// Uncompressed frame configuration.
class Box_uncC : public FullBox {
 public:
  Box_uncC() { set_short_type(fourcc("uncC")); }

  struct Component {
    uint16_t component_index = 0;
    uint16_t component_bit_depth = 0;  // 1..256
    uint8_t component_format = 0;
    uint8_t component_align_size = 0;
  };

  std::string dump(Indent&) const override;
  Error write(StreamWriter& writer) const override;
  // Keeps the version its creator set (0: full form, 1: profile form).
  void derive_box_version() override {}
  bool is_essential() const override { return true; }

  uint32_t get_profile() const { return m_profile; }
  void set_profile(uint32_t profile) { m_profile = profile; }

  const std::vector<Component>& get_components() const { return m_components; }
  void add_component(const Component& component) { m_components.push_back(component); }
  // Replaces component `index`; an index outside the list changes nothing.
  void set_component(size_t index, const Component& component) {
    if (index < m_components.size()) m_components[index] = component;
  }

  uint8_t get_sampling_type() const { return m_sampling_type; }
  void set_sampling_type(uint8_t type) { m_sampling_type = type; }
  uint8_t get_interleave_type() const { return m_interleave_type; }
  void set_interleave_type(uint8_t type) { m_interleave_type = type; }
  uint8_t get_block_size() const { return m_block_size; }
  void set_block_size(uint8_t size) { m_block_size = size; }

  bool is_components_little_endian() const { return m_components_little_endian; }
  void set_components_little_endian(bool flag) { m_components_little_endian = flag; }
  bool is_block_pad_lsb() const { return m_block_pad_lsb; }
  void set_block_pad_lsb(bool flag) { m_block_pad_lsb = flag; }
  bool is_block_little_endian() const { return m_block_little_endian; }
  void set_block_little_endian(bool flag) { m_block_little_endian = flag; }
  bool is_block_reversed() const { return m_block_reversed; }
  void set_block_reversed(bool flag) { m_block_reversed = flag; }
  bool is_pad_unknown() const { return m_pad_unknown; }
  void set_pad_unknown(bool flag) { m_pad_unknown = flag; }

  uint32_t get_pixel_size() const { return m_pixel_size; }
  void set_pixel_size(uint32_t size) { m_pixel_size = size; }
  uint32_t get_row_align_size() const { return m_row_align_size; }
  void set_row_align_size(uint32_t size) { m_row_align_size = size; }
  uint32_t get_tile_align_size() const { return m_tile_align_size; }
  void set_tile_align_size(uint32_t size) { m_tile_align_size = size; }

  // Tile counts (not minus one). A parsed box holds counts of at least 1.
  uint32_t get_number_of_tile_columns() const { return m_num_tile_cols; }
  void set_number_of_tile_columns(uint32_t n) { m_num_tile_cols = n; }
  uint32_t get_number_of_tile_rows() const { return m_num_tile_rows; }
  void set_number_of_tile_rows(uint32_t n) { m_num_tile_rows = n; }

  // Bytes of one uncompressed tile of the given size, laid out as the
  // decoders read it, or nothing when this box alone cannot tell: only the
  // profiles 'rgb3' and 'rgba' and, for profile 0, component or pixel
  // interleave without subsampling, with every component either aligned
  // (component_align_size) or of a bit depth that is a multiple of 8, have a
  // size (alignment and padding fields included).
  std::optional<uint64_t> compute_tile_data_size_bytes(uint32_t tile_width,
                                                       uint32_t tile_height) const;

  // The same, and also for subsampled chroma with component interleave: the
  // Cb and Cr components (types 2 and 3 in cmpd) are counted at their
  // subsampled size (unci_chroma_width / unci_chroma_height of the tile
  // size), as the decoders read them. Writers of tiled items use this form.
  // Pixel, row, tile-component and mixed interleave with subsampling have no
  // size (the support check refuses the first three).
  std::optional<uint64_t> compute_tile_data_size_bytes(
      uint32_t tile_width, uint32_t tile_height, const std::shared_ptr<const Box_cmpd>& cmpd) const;

 protected:
  Error parse(BitstreamRange& range, const orvi_security_limits* limits) override;

 private:
  uint32_t m_profile = 0;
  std::vector<Component> m_components;
  uint8_t m_sampling_type = orvi_uncompressed_sampling_mode_no_subsampling;
  uint8_t m_interleave_type = orvi_uncompressed_interleave_mode_pixel;
  uint8_t m_block_size = 0;
  bool m_components_little_endian = false;
  bool m_block_pad_lsb = false;
  bool m_block_little_endian = false;
  bool m_block_reversed = false;
  bool m_pad_unknown = false;
  uint32_t m_pixel_size = 0;
  uint32_t m_row_align_size = 0;
  uint32_t m_tile_align_size = 0;
  uint32_t m_num_tile_cols = 1;
  uint32_t m_num_tile_rows = 1;
};

// Component definition.
class Box_cmpd : public Box {
 public:
  Box_cmpd() { set_short_type(fourcc("cmpd")); }

  struct Component {
    uint16_t component_type = 0;
    // Only for user-defined types (0x8000 and up).
    std::string component_type_uri;

    // The dump text of a type, with its newline: the name of a predefined
    // type, else "0x" and the value in lower-case hexadecimal.
    static std::string get_component_type_name(uint16_t component_type);
  };

  std::string dump(Indent&) const override;
  Error write(StreamWriter& writer) const override;

  const std::vector<Component>& get_components() const { return m_components; }
  void add_component(const Component& component) { m_components.push_back(component); }

 protected:
  Error parse(BitstreamRange& range, const orvi_security_limits* limits) override;

 private:
  std::vector<Component> m_components;
};

// What one compressed unit of a cmpC box covers.
enum unci_compressed_unit_type {
  unci_compressed_unit_type_full_item = 0,
  unci_compressed_unit_type_image = 1,
  unci_compressed_unit_type_image_tile = 2,
  unci_compressed_unit_type_image_row = 3,
  unci_compressed_unit_type_image_pixel = 4
};

// Generic compression configuration.
class Box_cmpC : public FullBox {
 public:
  Box_cmpC() { set_short_type(fourcc("cmpC")); }

  std::string dump(Indent&) const override;
  Error write(StreamWriter& writer) const override;

  uint32_t get_compression_type() const { return m_compression_type; }
  void set_compression_type(uint32_t type) { m_compression_type = type; }
  int get_compressed_entity_type() const { return m_compressed_entity_type; }
  void set_compressed_entity_type(int type) { m_compressed_entity_type = type; }

 protected:
  Error parse(BitstreamRange& range, const orvi_security_limits* limits) override;

 private:
  uint32_t m_compression_type = 0;
  int m_compressed_entity_type = unci_compressed_unit_type_image_tile;
};

// Offsets and sizes of the compressed units of an item's data.
class Box_icef : public FullBox {
 public:
  Box_icef() { set_short_type(fourcc("icef")); }

  struct UnitEntry {
    uint64_t unit_offset = 0;
    uint64_t unit_size = 0;  // 0: not filled yet
  };

  std::string dump(Indent&) const override;
  Error write(StreamWriter& writer) const override;

  const std::vector<UnitEntry>& get_units() const { return m_unit_infos; }

  // Sets entry `index`, first adding zero entries up to it.
  void set_unit(uint32_t index, uint64_t offset, uint64_t size);

  // Smallest field-width codes that hold a value.
  static uint8_t get_required_offset_code(uint64_t offset);
  static uint8_t get_required_size_code(uint64_t size);

 protected:
  Error parse(BitstreamRange& range, const orvi_security_limits* limits) override;

 private:
  std::vector<UnitEntry> m_unit_infos;
};

// Component pattern (colour filter array).
class Box_cpat : public FullBox {
 public:
  Box_cpat() { set_short_type(fourcc("cpat")); }

  struct PatternEntry {
    uint32_t component_index = 0;
    float gain = 0.0f;
  };

  std::string dump(Indent&) const override;
  Error write(StreamWriter& writer) const override;

  uint16_t get_pattern_width() const { return m_pattern_width; }
  uint16_t get_pattern_height() const { return m_pattern_height; }
  void set_pattern_size(uint16_t width, uint16_t height) {
    m_pattern_width = width;
    m_pattern_height = height;
  }

  // Row order: the cell in column x of row y is entry y * width + x.
  const std::vector<PatternEntry>& get_pattern_entries() const { return m_components; }
  void add_pattern_entry(const PatternEntry& entry) { m_components.push_back(entry); }

 protected:
  Error parse(BitstreamRange& range, const orvi_security_limits* limits) override;

 private:
  uint16_t m_pattern_width = 0;
  uint16_t m_pattern_height = 0;
  std::vector<PatternEntry> m_components;
};

}  // namespace orvi

#endif
