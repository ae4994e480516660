// What the items are: the item information boxes and the item references.
#ifndef LIBORVI_CORE_BOXES_ITEM_INFO_BOXES_H
#define LIBORVI_CORE_BOXES_ITEM_INFO_BOXES_H

#include <cstdint>
#include <string>
#include <vector>

#include "core/boxes/box.h"

namespace orvi {

// Declares the boxes that describe items and the links between them. Box_infe holds the fields of
// one item, Box_iinf keeps its entries in the child list inherited from its base, and Box_iref
// stores its references in a vector of its own. The setters change members without adjusting the
// box version, so derive_box_version() belongs between the last change and write().
class Box_infe : public FullBox {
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
  // Also updates the box flags, which is why it is not a plain assignment like the other setters.
  void set_hidden_item(bool hidden);
  const std::string& get_item_name() const { return m_item_name; }
  void set_item_name(const std::string& name) { m_item_name = name; }
  const std::string& get_content_type() const { return m_content_type; }
  void set_content_type(const std::string& t) { m_content_type = t; }
  const std::string& get_content_encoding() const { return m_content_encoding; }
  void set_content_encoding(const std::string& t) { m_content_encoding = t; }
  const std::string& get_item_uri_type() const { return m_item_uri_type; }
  void set_item_uri_type(const std::string& t) { m_item_uri_type = t; }
  // There is no setter: the value is 0 or what parse() read, and write() stores it again.
  uint16_t get_item_protection_index() const { return m_item_protection_index; }

 protected:
  Error parse(BitstreamRange& range, const orvi_security_limits*) override;

 private:
  orvi_item_id m_item_ID = 0;
  uint16_t m_item_protection_index = 0;
  uint32_t m_item_type_4cc = 0;
  std::string m_item_name;
  // In versions 2 and 3 this and the encoding are read and written for type 'mime' alone; the URI
  // type below belongs to 'uri '.
  std::string m_content_type;
  std::string m_content_encoding;
  std::string m_item_uri_type;
  bool m_hidden_item = false;
};

class Box_iinf : public FullBox {
 public:
  Box_iinf() { set_short_type(fourcc("iinf")); }
  std::string dump(Indent&) const override;
  Error write(StreamWriter& writer) const override;
  void derive_box_version() override;

 protected:
  Error parse(BitstreamRange& range, const orvi_security_limits*) override;
};

class Box_iref : public FullBox {
 public:
  Box_iref() { set_short_type(fourcc("iref")); }

  struct Reference {
    // Supplies the type when writing; write() computes the size anew from the targets, so a size
    // read earlier is not used.
    BoxHeader header;  // reference type
    orvi_item_id from_item_ID = 0;
    std::vector<orvi_item_id> to_item_ID;
  };

  std::string dump(Indent&) const override;
  Error write(StreamWriter& writer) const override;
  void derive_box_version() override;

  bool has_references(orvi_item_id itemID) const;
  std::vector<orvi_item_id> get_references(orvi_item_id itemID, uint32_t ref_type) const;
  // Returns copies, so changing them does not alter the box.
  std::vector<Reference> get_references_from(orvi_item_id itemID) const;
  const std::vector<Reference>& get_all_references() const { return m_references; }
  void add_references(orvi_item_id from_id, uint32_t type, const std::vector<orvi_item_id>& to_ids);

 protected:
  Error parse(BitstreamRange& range, const orvi_security_limits*) override;

 private:
  // Kept in file order, then in the order added; entries with equal source and type may occur more
  // than once.
  std::vector<Reference> m_references;
};

}  // namespace orvi

#endif
