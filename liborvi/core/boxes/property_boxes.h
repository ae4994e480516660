// The item property boxes: the containers and associations, and the generic
// descriptive properties (size, channels, colour, auxiliary type).
#ifndef LIBORVI_CORE_BOXES_PROPERTY_BOXES_H
#define LIBORVI_CORE_BOXES_PROPERTY_BOXES_H

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/boxes/box.h"
#include "core/color_profile.h"

namespace orvi {

// Holds the properties as child boxes, where a property's position is its identity.
// find_or_append_child_box() counts positions from 0, but Box_ipma counts them from 1, so the box
// at position 0 is associated as property_index 1. Removing or reordering children would make
// existing associations point at other properties.
class Box_ipco : public Box {
 public:
  Box_ipco() { set_short_type(fourcc("ipco")); }
  std::string dump(Indent&) const override;
  Error write(StreamWriter& writer) const override;

  // Index of an equal box, or of the newly appended one (0-based).
  uint32_t find_or_append_child_box(const std::shared_ptr<Box>& box);

 protected:
  Error parse(BitstreamRange& range, const orvi_security_limits*) override;
};

class Box_ipma : public FullBox {
 public:
  Box_ipma() { set_short_type(fourcc("ipma")); }

  struct PropertyAssociation {
    bool essential = false;
    uint16_t property_index = 0;  // 1-based; 0: no property
  };

  struct Entry {
    orvi_item_id item_ID = 0;
    std::vector<PropertyAssociation> associations;
  };

  std::string dump(Indent&) const override;
  Error write(StreamWriter& writer) const override;
  // write() is const and cannot change the version, so a version that depends on the entries has
  // to be settled here before writing.
  void derive_box_version() override;

  const std::vector<PropertyAssociation>* get_properties_for_item_ID(orvi_item_id itemID) const;
  bool is_property_essential_for_item(orvi_item_id itemId, int propertyIndex) const;
  void add_property_for_item_ID(orvi_item_id itemID, PropertyAssociation assoc);
  // Returns the live vector, not a copy. Adding an entry may reallocate it, so references and
  // iterators into it must not be kept across such a change.
  const std::vector<Entry>& get_entries() const { return m_entries; }
  // Merges the entries of another ipma box (several ipma boxes may appear).
  void insert_entries_from_other_ipma_box(const Box_ipma& other);

 protected:
  Error parse(BitstreamRange& range, const orvi_security_limits*) override;

 private:
  // The first entry of each item, by item ID.
  const Entry* find_entry(orvi_item_id itemID) const;
  void index_entry(size_t i);

  std::vector<Entry> m_entries;
  // Maps an item ID to a position in m_entries. A position stays valid when the vector grows,
  // which a pointer to an element would not, but erasing or reordering entries would leave it
  // wrong.
  std::unordered_map<orvi_item_id, size_t> m_first_entry;
};

class Box_iprp : public Box {
 public:
  Box_iprp() { set_short_type(fourcc("iprp")); }
  std::string dump(Indent&) const override;
  Error write(StreamWriter& writer) const override;

 protected:
  Error parse(BitstreamRange& range, const orvi_security_limits*) override;
};

class Box_ispe : public FullBox {
 public:
  Box_ispe() { set_short_type(fourcc("ispe")); }
  std::string dump(Indent&) const override;
  Error write(StreamWriter& writer) const override;

  uint32_t get_width() const { return m_image_width; }
  uint32_t get_height() const { return m_image_height; }
  void set_size(uint32_t width, uint32_t height) {
    m_image_width = width;
    m_image_height = height;
  }

  // Box_pixi and Box_colr give the same answer, while Box_auxC keeps the one it inherits.
  parse_error_fatality get_parse_error_fatality() const override {
    return parse_error_fatality::optional;
  }
  // Takes the base type, so a box of any type can be passed and an implementation has to establish
  // the type before it compares sizes.
  bool operator==(const Box& other) const override;

 protected:
  Error parse(BitstreamRange& range, const orvi_security_limits*) override;

 private:
  uint32_t m_image_width = 0;
  uint32_t m_image_height = 0;
};

class Box_pixi : public FullBox {
 public:
  Box_pixi() { set_short_type(fourcc("pixi")); }
  std::string dump(Indent&) const override;
  Error write(StreamWriter& writer) const override;

  int get_num_channels() const { return static_cast<int>(m_bits_per_channel.size()); }
  // 0 for a channel the box does not list.
  int get_bits_per_channel(int channel) const {
    if (channel < 0 || static_cast<size_t>(channel) >= m_bits_per_channel.size()) return 0;
    return m_bits_per_channel[static_cast<size_t>(channel)];
  }
  // Channels are numbered by the order of these calls. After adding 8, 8 and 10 there are three
  // channels, channel 2 has 10 bits and channel 3 reports 0.
  void add_channel_bits(uint8_t c) { m_bits_per_channel.push_back(c); }

  parse_error_fatality get_parse_error_fatality() const override {
    return parse_error_fatality::optional;
  }

 protected:
  Error parse(BitstreamRange& range, const orvi_security_limits*) override;

 private:
  std::vector<uint8_t> m_bits_per_channel;
};

class Box_colr : public Box {
 public:
  Box_colr() { set_short_type(fourcc("colr")); }
  std::string dump(Indent&) const override;
  Error write(StreamWriter& writer) const override;

  uint32_t get_color_profile_type() const {
    // The type 0 stands for a box without a profile, so callers can ask for the type without
    // testing the pointer first.
    return m_color_profile ? m_color_profile->get_type() : 0;
  }
  const std::shared_ptr<const color_profile>& get_color_profile() const { return m_color_profile; }
  void set_color_profile(const std::shared_ptr<const color_profile>& prof) {
    // Shares ownership of the profile instead of copying it. The pointee is const, so a profile
    // shared by several boxes cannot be altered through one of them. A null pointer removes the
    // profile.
    m_color_profile = prof;
  }

  parse_error_fatality get_parse_error_fatality() const override {
    return parse_error_fatality::optional;
  }

 protected:
  Error parse(BitstreamRange& range, const orvi_security_limits*) override;

 private:
  std::shared_ptr<const color_profile> m_color_profile;
};

class Box_auxC : public FullBox {
 public:
  Box_auxC() { set_short_type(fourcc("auxC")); }
  std::string dump(Indent&) const override;
  Error write(StreamWriter& writer) const override;

  const std::string& get_aux_type() const { return m_aux_type; }
  void set_aux_type(const std::string& type) { m_aux_type = type; }
  // The subtypes have no setter, unlike the type string, so users of the class can read them but
  // not replace them.
  const std::vector<uint8_t>& get_subtypes() const { return m_aux_subtypes; }

 protected:
  Error parse(BitstreamRange& range, const orvi_security_limits*) override;

 private:
  std::string m_aux_type;
  std::vector<uint8_t> m_aux_subtypes;
};

}  // namespace orvi

#endif
