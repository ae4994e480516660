// The boxes that frame a HEIF file: the file type, the meta box, its handler
// and the primary item.
#ifndef LIBORVI_CORE_BOXES_FILE_BOXES_H
#define LIBORVI_CORE_BOXES_FILE_BOXES_H

#include <cstdint>
#include <string>
#include <vector>

#include "core/boxes/box.h"

namespace orvi {

// Brands are plain 32-bit four-character codes. The major brand is held apart from the compatible
// list, so setting it does not add it there.
class Box_ftyp : public Box {
 public:
  Box_ftyp() { set_short_type(fourcc("ftyp")); }

  std::string dump(Indent&) const override;
  Error write(StreamWriter& writer) const override;

  bool has_compatible_brand(uint32_t brand) const;
  // Returns a copy, which later changes to the box do not affect.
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

// A container: its content lives in the child boxes, so it declares no fields.
class Box_meta : public FullBox {
 public:
  Box_meta() { set_short_type(fourcc("meta")); }
  std::string dump(Indent&) const override;
  Error write(StreamWriter& writer) const override;

 protected:
  Error parse(BitstreamRange& range, const orvi_security_limits*) override;
};

// The handler type starts as 'pict'; a file that is read overwrites it.
class Box_hdlr : public FullBox {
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
  // Holds what parse() read, so that a box read and written again keeps these words.
  uint32_t m_reserved[3] = {0, 0, 0};
  std::string m_name;
};

// Names one item by its ID. The ID decides which box version is needed.
class Box_pitm : public FullBox {
 public:
  Box_pitm() { set_short_type(fourcc("pitm")); }
  std::string dump(Indent&) const override;
  Error write(StreamWriter& writer) const override;
  // Must run after the last set_item_ID() and before write(), which refuses an ID above 65535 in
  // version 0.
  void derive_box_version() override;

  orvi_item_id get_item_ID() const { return m_item_ID; }
  void set_item_ID(orvi_item_id id) { m_item_ID = id; }

 protected:
  Error parse(BitstreamRange& range, const orvi_security_limits*) override;

 private:
  // Stays 0 until an ID is set or parsed.
  orvi_item_id m_item_ID = 0;
};

}  // namespace orvi

#endif
