// The boxes of the HEIF file structure and its generic item properties.
#ifndef LIBORVI_CORE_BOXES_H
#define LIBORVI_CORE_BOXES_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/box.h"
#include "core/color_profile.h"

class Box_idat;

class Box_ftyp : public Box
{
 public:
  Box_ftyp() { set_short_type(fourcc("ftyp")); }

  std::string dump(Indent&) const override;
  Error write(StreamWriter& writer) const override;

  bool has_compatible_brand(uint32_t brand) const;
  std::vector<uint32_t> list_brands() const { return m_compatible_brands; }
  uint32_t get_major_brand() const { return m_major_brand; }
  uint32_t get_minor_version() const { return m_minor_version; }
  void set_major_brand(uint32_t b) { m_major_brand = b; }
  void set_minor_version(uint32_t v) { m_minor_version = v; }
  void clear_compatible_brands() { m_compatible_brands.clear(); }
  void add_compatible_brand(uint32_t brand);

 protected:
  Error parse(BitstreamRange& range, const orvi_security_limits*) override;

 private:
  uint32_t m_major_brand = 0;
  uint32_t m_minor_version = 0;
  std::vector<uint32_t> m_compatible_brands;
};

class Box_meta : public FullBox
{
 public:
  Box_meta() { set_short_type(fourcc("meta")); }
  std::string dump(Indent&) const override;
  Error write(StreamWriter& writer) const override;

 protected:
  Error parse(BitstreamRange& range, const orvi_security_limits*) override;
};

class Box_hdlr : public FullBox
{
 public:
  Box_hdlr() { set_short_type(fourcc("hdlr")); }
  std::string dump(Indent&) const override;
  Error write(StreamWriter& writer) const override;

  uint32_t get_handler_type() const { return m_handler_type; }
  void set_handler_type(uint32_t t) { m_handler_type = t; }
  const std::string& get_name() const { return m_name; }
  void set_name(const std::string& n) { m_name = n; }

 protected:
  Error parse(BitstreamRange& range, const orvi_security_limits*) override;

 private:
  uint32_t m_pre_defined = 0;
  uint32_t m_handler_type = fourcc("pict");
  uint32_t m_reserved[3] = {0, 0, 0};
  std::string m_name;
};

class Box_pitm : public FullBox
{
 public:
  Box_pitm() { set_short_type(fourcc("pitm")); }
  std::string dump(Indent&) const override;
  Error write(StreamWriter& writer) const override;
  void derive_box_version() override;

  orvi_item_id get_item_ID() const { return m_item_ID; }
  void set_item_ID(orvi_item_id id) { m_item_ID = id; }

 protected:
  Error parse(BitstreamRange& range, const orvi_security_limits*) override;

 private:
  orvi_item_id m_item_ID = 0;
};

// Item location. Construction method 0 (file offset), 1 (idat offset),
// 2 (item offset: kept and written back, but not read).
//
// Reading: parse() checks every count against the bytes of the box and the
// limits (max_items, max_iloc_extents_per_item) before it stores anything.
// read_data() resolves an item's extents against the file bytes or the idat
// box with checked arithmetic.
//
// Writing a file. All boxes go into one StreamWriter whose position 0 is the
// start of the file:
//  1. derive_box_version_recursive() on the meta box: the iloc picks the
//     lowest version that holds its items (1 when an item has construction
//     method != 0, 2 when an id or the item count needs 32 bits).
//  2. Write ftyp, then meta. Box_iloc::write() writes the items of
//     construction method 0 with placeholder offsets and remembers where in
//     the writer its body lies. Offsets are 8 bytes wide when the data could
//     end beyond 4 GiB, lengths when an extent is 4 GiB or more.
//  3. write_mdat_after_iloc(writer) appends one 'mdat' box (also when it is
//     empty) holding the data of every construction-method-0 item, in item
//     order, and patches the offsets into the iloc box in place.
// Items of construction method 0 must hold their bytes in their extents'
// `data` (the writer's own items do; an item read from a file has
// `read_from_file` extents and must be loaded into memory first, otherwise
// writing fails). Items of construction method 1 keep the offsets and
// lengths of their extents, which point into the idat box that the file
// writer writes into meta (append_data() and replace_data() with an idat
// box keep them so). Items of construction method 2 are written as they are.
class Box_iloc : public FullBox
{
 public:
  Box_iloc() { set_short_type(fourcc("iloc")); }

  struct Extent
  {
    uint64_t index = 0;
    uint64_t offset = 0;
    uint64_t length = 0;  // 0 in a file: up to the end of the data

    // Data to be written (construction method 0 items made by the writer).
    std::vector<uint8_t> data;

    // Set by parse(): offset and length locate the data in the file that was
    // read, and `data` is empty.
    bool read_from_file = false;
  };

  struct Item
  {
    orvi_item_id item_ID = 0;
    uint8_t construction_method = 0;  // 0: file offset, 1: idat, 2: item
    uint16_t data_reference_index = 0;
    uint64_t base_offset = 0;
    std::vector<Extent> extents;
  };

  std::string dump(Indent&) const override;
  Error write(StreamWriter& writer) const override;
  void derive_box_version() override;

  const std::vector<Item>& get_items() const { return m_items; }
  std::vector<Item>& get_items() { return m_items; }
  const Item* get_item(orvi_item_id id) const;

  // Appends data to the item's stored bytes, creating the item when needed.
  // Construction method 0 keeps the bytes in the item's single extent until
  // the file is written; construction method 1 appends them to `idat` (which
  // must then be given) and extends the item's extents. An existing item of
  // another construction method, or one whose data is still in the file, is
  // refused.
  Error append_data(orvi_item_id item_ID, const std::vector<uint8_t>& data,
                    uint8_t construction_method = 0, Box_idat* idat = nullptr);
  // Overwrites stored bytes of the item at a byte offset within its data.
  // The range must lie inside the data appended so far (construction method
  // 0: the bytes in memory; 1: the item's extents within `idat`).
  Error replace_data(orvi_item_id item_ID, uint64_t output_offset,
                     const std::vector<uint8_t>& data, uint8_t construction_method = 0,
                     Box_idat* idat = nullptr);
  // Removes the item's location entry.
  void delete_item(orvi_item_id item_ID);

  // Total number of bytes of the item's data as held by the box: the sum of
  // its extent lengths (an extent of length 0 read from a file, which runs to
  // the end of the data, counts as 0 here; use the overload for read items).
  // 0 for an unknown item.
  uint64_t get_item_data_size(orvi_item_id item_ID) const;

  // The size of the item's data with every extent resolved and checked
  // against the file bytes or idat, as read_data() does.
  Result<uint64_t> get_item_data_size(orvi_item_id item_ID, uint64_t file_size,
                                      const std::shared_ptr<const Box_idat>& idat) const;

  // Reads `size` bytes from `offset` of the item's data (size UINT64_MAX:
  // to the end) and appends them to *dest. Every extent is checked against
  // the data it points into; the requested range must lie within the item's
  // data; the appended size is capped by the limits' max_memory_block_size.
  // Extents that hold their data in memory are read from there.
  Error read_data(orvi_item_id item_ID, const uint8_t* file_data, uint64_t file_size,
                  const std::shared_ptr<const Box_idat>& idat, std::vector<uint8_t>* dest,
                  uint64_t offset, uint64_t size, const orvi_security_limits* limits) const;

  // Appends an 'mdat' box with the data of every construction-method-0 item
  // and patches the offsets of the iloc box written before into the same
  // writer. See the class comment.
  Error write_mdat_after_iloc(StreamWriter& writer);

  // Kept for callers that ask for temporary-file buffering; data is always
  // held in memory.
  void set_use_tmp_file(bool) {}

  // Adds `offset` to the offset of every construction-method-0 extent and
  // rewrites the offsets of the iloc box written before in place (for a file
  // writer that moves the data by `offset` bytes after write_mdat_after_iloc).
  Error patch_file_pointers(StreamWriter&, size_t offset) override;

 protected:
  Error parse(BitstreamRange& range, const orvi_security_limits*) override;

 private:
  std::vector<Item> m_items;

  // Layout of the last write(), for patching the offsets in place.
  mutable bool m_written = false;
  mutable size_t m_iloc_body_start = 0;
  mutable size_t m_iloc_body_size = 0;
  mutable uint8_t m_offset_size = 0;
  mutable uint8_t m_length_size = 0;
  mutable uint8_t m_base_offset_size = 0;
  mutable uint8_t m_index_size = 0;

  Item* find_item(orvi_item_id id);
  Error choose_field_sizes(size_t writer_position) const;
  Error write_body(StreamWriter& writer) const;
  Error patch_offsets(StreamWriter& writer) const;
};

class Box_idat : public Box
{
 public:
  Box_idat() { set_short_type(fourcc("idat")); }
  std::string dump(Indent&) const override;
  Error write(StreamWriter& writer) const override;

  const std::vector<uint8_t>& get_data() const { return m_data; }
  std::vector<uint8_t>& get_data() { return m_data; }
  // Appends data, returns its offset within the idat body.
  uint64_t append_data(const std::vector<uint8_t>& data);

 protected:
  Error parse(BitstreamRange& range, const orvi_security_limits*) override;

 private:
  std::vector<uint8_t> m_data;
};

class Box_infe : public FullBox
{
 public:
  Box_infe() { set_short_type(fourcc("infe")); }
  std::string dump(Indent&) const override;
  Error write(StreamWriter& writer) const override;
  void derive_box_version() override;

  orvi_item_id get_item_ID() const { return m_item_ID; }
  void set_item_ID(orvi_item_id id) { m_item_ID = id; }
  uint32_t get_item_type_4cc() const { return m_item_type_4cc; }
  void set_item_type_4cc(uint32_t type) { m_item_type_4cc = type; }
  bool is_hidden_item() const { return m_hidden_item; }
  void set_hidden_item(bool hidden);
  const std::string& get_item_name() const { return m_item_name; }
  void set_item_name(const std::string& name) { m_item_name = name; }
  const std::string& get_content_type() const { return m_content_type; }
  void set_content_type(const std::string& t) { m_content_type = t; }
  const std::string& get_content_encoding() const { return m_content_encoding; }
  void set_content_encoding(const std::string& t) { m_content_encoding = t; }
  const std::string& get_item_uri_type() const { return m_item_uri_type; }
  void set_item_uri_type(const std::string& t) { m_item_uri_type = t; }
  uint16_t get_item_protection_index() const { return m_item_protection_index; }

 protected:
  Error parse(BitstreamRange& range, const orvi_security_limits*) override;

 private:
  orvi_item_id m_item_ID = 0;
  uint16_t m_item_protection_index = 0;
  uint32_t m_item_type_4cc = 0;
  std::string m_item_name;
  std::string m_content_type;
  std::string m_content_encoding;
  std::string m_item_uri_type;
  bool m_hidden_item = false;
};

class Box_iinf : public FullBox
{
 public:
  Box_iinf() { set_short_type(fourcc("iinf")); }
  std::string dump(Indent&) const override;
  Error write(StreamWriter& writer) const override;
  void derive_box_version() override;

 protected:
  Error parse(BitstreamRange& range, const orvi_security_limits*) override;
};

class Box_iref : public FullBox
{
 public:
  Box_iref() { set_short_type(fourcc("iref")); }

  struct Reference
  {
    BoxHeader header;  // reference type
    orvi_item_id from_item_ID = 0;
    std::vector<orvi_item_id> to_item_ID;
  };

  std::string dump(Indent&) const override;
  Error write(StreamWriter& writer) const override;
  void derive_box_version() override;

  bool has_references(orvi_item_id itemID) const;
  std::vector<orvi_item_id> get_references(orvi_item_id itemID, uint32_t ref_type) const;
  std::vector<Reference> get_references_from(orvi_item_id itemID) const;
  const std::vector<Reference>& get_all_references() const { return m_references; }
  void add_references(orvi_item_id from_id, uint32_t type, const std::vector<orvi_item_id>& to_ids);
  void overwrite_reference(orvi_item_id from_id, uint32_t type, uint32_t reference_idx,
                           orvi_item_id to_item);

 protected:
  Error parse(BitstreamRange& range, const orvi_security_limits*) override;

 private:
  std::vector<Reference> m_references;
};

class Box_ipco : public Box
{
 public:
  Box_ipco() { set_short_type(fourcc("ipco")); }
  std::string dump(Indent&) const override;
  Error write(StreamWriter& writer) const override;

  // Index of an equal box, or of the newly appended one (0-based).
  uint32_t find_or_append_child_box(const std::shared_ptr<Box>& box);

 protected:
  Error parse(BitstreamRange& range, const orvi_security_limits*) override;
};

class Box_ipma : public FullBox
{
 public:
  Box_ipma() { set_short_type(fourcc("ipma")); }

  struct PropertyAssociation
  {
    bool essential = false;
    uint16_t property_index = 0;  // 1-based; 0: no property
  };

  struct Entry
  {
    orvi_item_id item_ID = 0;
    std::vector<PropertyAssociation> associations;
  };

  std::string dump(Indent&) const override;
  Error write(StreamWriter& writer) const override;
  void derive_box_version() override;

  const std::vector<PropertyAssociation>* get_properties_for_item_ID(orvi_item_id itemID) const;
  bool is_property_essential_for_item(orvi_item_id itemId, int propertyIndex) const;
  void add_property_for_item_ID(orvi_item_id itemID, PropertyAssociation assoc);
  const std::vector<Entry>& get_entries() const { return m_entries; }
  // Merges the entries of another ipma box (several ipma boxes may appear).
  void insert_entries_from_other_ipma_box(const Box_ipma& other);

 protected:
  Error parse(BitstreamRange& range, const orvi_security_limits*) override;

 private:
  std::vector<Entry> m_entries;
};

class Box_iprp : public Box
{
 public:
  Box_iprp() { set_short_type(fourcc("iprp")); }
  std::string dump(Indent&) const override;
  Error write(StreamWriter& writer) const override;

 protected:
  Error parse(BitstreamRange& range, const orvi_security_limits*) override;
};

class Box_ispe : public FullBox
{
 public:
  Box_ispe() { set_short_type(fourcc("ispe")); }
  std::string dump(Indent&) const override;
  Error write(StreamWriter& writer) const override;

  uint32_t get_width() const { return m_image_width; }
  uint32_t get_height() const { return m_image_height; }
  void set_size(uint32_t width, uint32_t height)
  {
    m_image_width = width;
    m_image_height = height;
  }

  parse_error_fatality get_parse_error_fatality() const override
  {
    return parse_error_fatality::optional;
  }
  bool operator==(const Box& other) const override;

 protected:
  Error parse(BitstreamRange& range, const orvi_security_limits*) override;

 private:
  uint32_t m_image_width = 0;
  uint32_t m_image_height = 0;
};

class Box_pixi : public FullBox
{
 public:
  Box_pixi() { set_short_type(fourcc("pixi")); }
  std::string dump(Indent&) const override;
  Error write(StreamWriter& writer) const override;

  int get_num_channels() const { return static_cast<int>(m_bits_per_channel.size()); }
  // 0 for a channel the box does not list.
  int get_bits_per_channel(int channel) const
  {
    if (channel < 0 || static_cast<size_t>(channel) >= m_bits_per_channel.size()) return 0;
    return m_bits_per_channel[static_cast<size_t>(channel)];
  }
  void add_channel_bits(uint8_t c) { m_bits_per_channel.push_back(c); }

  parse_error_fatality get_parse_error_fatality() const override
  {
    return parse_error_fatality::optional;
  }

 protected:
  Error parse(BitstreamRange& range, const orvi_security_limits*) override;

 private:
  std::vector<uint8_t> m_bits_per_channel;
};

class Box_colr : public Box
{
 public:
  Box_colr() { set_short_type(fourcc("colr")); }
  std::string dump(Indent&) const override;
  Error write(StreamWriter& writer) const override;

  uint32_t get_color_profile_type() const { return m_color_profile ? m_color_profile->get_type() : 0; }
  const std::shared_ptr<const color_profile>& get_color_profile() const { return m_color_profile; }
  void set_color_profile(const std::shared_ptr<const color_profile>& prof) { m_color_profile = prof; }

  parse_error_fatality get_parse_error_fatality() const override
  {
    return parse_error_fatality::optional;
  }

 protected:
  Error parse(BitstreamRange& range, const orvi_security_limits*) override;

 private:
  std::shared_ptr<const color_profile> m_color_profile;
};

class Box_irot : public Box
{
 public:
  Box_irot() { set_short_type(fourcc("irot")); }
  std::string dump(Indent&) const override;
  Error write(StreamWriter& writer) const override;
  bool is_transformative_property() const override { return true; }

  // counter-clockwise, 0, 90, 180 or 270
  int get_rotation_ccw() const { return m_rotation; }
  void set_rotation_ccw(int rot) { m_rotation = rot; }

 protected:
  Error parse(BitstreamRange& range, const orvi_security_limits*) override;

 private:
  int m_rotation = 0;
};

class Box_imir : public Box
{
 public:
  Box_imir() { set_short_type(fourcc("imir")); }
  std::string dump(Indent&) const override;
  Error write(StreamWriter& writer) const override;
  bool is_transformative_property() const override { return true; }

  orvi_transform_mirror_direction get_mirror_direction() const { return m_axis; }
  void set_mirror_direction(orvi_transform_mirror_direction dir) { m_axis = dir; }

 protected:
  Error parse(BitstreamRange& range, const orvi_security_limits*) override;

 private:
  orvi_transform_mirror_direction m_axis = orvi_transform_mirror_direction_vertical;
};

struct Fraction
{
  int32_t numerator = 0;
  int32_t denominator = 1;

  Fraction() = default;
  Fraction(int32_t num, int32_t den) : numerator(num), denominator(den) {}
  Fraction operator+(const Fraction&) const;
  Fraction operator-(const Fraction&) const;
  Fraction operator+(int) const;
  Fraction operator-(int) const;
  Fraction operator/(int) const;
  int32_t round_down() const;
  int32_t round_up() const;
  int32_t round() const;
  bool is_valid() const { return denominator != 0; }
};

class Box_clap : public Box
{
 public:
  Box_clap() { set_short_type(fourcc("clap")); }
  std::string dump(Indent&) const override;
  Error write(StreamWriter& writer) const override;
  bool is_transformative_property() const override { return true; }

  int left_rounded(uint32_t image_width) const;
  int right_rounded(uint32_t image_width) const;
  int top_rounded(uint32_t image_height) const;
  int bottom_rounded(uint32_t image_height) const;
  int get_width_rounded() const;
  int get_height_rounded() const;

  void set(uint32_t clap_width, uint32_t clap_height, uint32_t image_width, uint32_t image_height);

 protected:
  Error parse(BitstreamRange& range, const orvi_security_limits*) override;

 private:
  Fraction m_clean_aperture_width;
  Fraction m_clean_aperture_height;
  Fraction m_horizontal_offset;
  Fraction m_vertical_offset;
};

class Box_auxC : public FullBox
{
 public:
  Box_auxC() { set_short_type(fourcc("auxC")); }
  std::string dump(Indent&) const override;
  Error write(StreamWriter& writer) const override;

  const std::string& get_aux_type() const { return m_aux_type; }
  void set_aux_type(const std::string& type) { m_aux_type = type; }
  const std::vector<uint8_t>& get_subtypes() const { return m_aux_subtypes; }

 protected:
  Error parse(BitstreamRange& range, const orvi_security_limits*) override;

 private:
  std::string m_aux_type;
  std::vector<uint8_t> m_aux_subtypes;
};

// Media data. The reader does not copy its content: it only records where it
// lies.
class Box_mdat : public Box
{
 public:
  Box_mdat() { set_short_type(fourcc("mdat")); }
  std::string dump(Indent&) const override;
  Error write(StreamWriter& writer) const override;

  // Position of the body in the file and its size.
  uint64_t get_data_start() const { return m_data_start_pos; }
  uint64_t get_data_size() const { return m_data_size; }

  // Content of an mdat made in memory. A box read from a file holds no
  // content and cannot be written (write() fails rather than write an empty
  // box in its place).
  void set_data(std::vector<uint8_t> data)
  {
    m_data = std::move(data);
    m_data_size = m_data.size();
    m_has_data = true;
  }

 protected:
  Error parse(BitstreamRange& range, const orvi_security_limits*) override;

 private:
  uint64_t m_data_start_pos = 0;
  uint64_t m_data_size = 0;
  std::vector<uint8_t> m_data;
  bool m_has_data = true;
};

// Base of visual sample entries ('uncv', 'avc1', ...). Child boxes follow
// the fixed fields.
class Box_VisualSampleEntry : public Box
{
 public:
  struct VisualSampleEntry
  {
    uint16_t data_reference_index = 1;
    uint16_t width = 0;
    uint16_t height = 0;
    uint32_t horizresolution = 0x00480000;  // 72 dpi
    uint32_t vertresolution = 0x00480000;
    uint16_t frame_count = 1;
    std::string compressorname;  // at most 31 characters
    uint16_t depth = 0x0018;
    int16_t pre_defined = -1;
  };

  std::string dump(Indent&) const override;
  Error write(StreamWriter& writer) const override;

  const VisualSampleEntry& get_VisualSampleEntry_const() const { return m_visualSampleEntry; }
  VisualSampleEntry& get_VisualSampleEntry() { return m_visualSampleEntry; }

 protected:
  Error parse(BitstreamRange& range, const orvi_security_limits*) override;

 private:
  VisualSampleEntry m_visualSampleEntry;
};

#endif
