// The box framework: header, base classes, factory and text dumps.
#ifndef LIBORVI_CORE_BOX_H
#define LIBORVI_CORE_BOX_H

#include <cstdint>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/bitstream.h"
#include "core/error.h"
#include "liborvi/orvi.h"

namespace orvi {

// Four-character code as a 32-bit big-endian number.
constexpr uint32_t fourcc(const char* s) {
  return (static_cast<uint32_t>(static_cast<uint8_t>(s[0])) << 24) |
         (static_cast<uint32_t>(static_cast<uint8_t>(s[1])) << 16) |
         (static_cast<uint32_t>(static_cast<uint8_t>(s[2])) << 8) |
         static_cast<uint32_t>(static_cast<uint8_t>(s[3]));
}

// The four letters of a code; bytes outside printable ASCII print as '.'.
std::string fourcc_to_string(uint32_t code);

// Indentation state of text dumps. Never goes below 0.
class Indent {
 public:
  int get_indent() const { return m_indent; }
  void operator++(int) { m_indent++; }
  void operator--(int) {
    if (m_indent > 0) m_indent--;
  }
  std::string get_string() const { return std::string(static_cast<size_t>(m_indent) * 2, ' '); }

 private:
  int m_indent = 0;
};

inline std::ostream& operator<<(std::ostream& ostr, const Indent& indent) {
  return ostr << indent.get_string();
}

class BoxHeader {
 public:
  BoxHeader() = default;
  virtual ~BoxHeader() = default;

  // Box size including the header, as read. A stored size 0 ("up to the end
  // of the file") is resolved to the end of the enclosing range; boxes made
  // in memory have size 0 until they are written.
  uint64_t get_box_size() const { return m_size; }
  uint32_t get_header_size() const { return m_header_size; }
  uint32_t get_short_type() const { return m_type; }
  std::string get_type_string() const;
  void set_short_type(uint32_t type) { m_type = type; }

  // Extended type of a 'uuid' box (16 bytes).
  const std::vector<uint8_t>& get_uuid_type() const { return m_uuid_type; }
  void set_uuid_type(const std::vector<uint8_t>& t) { m_uuid_type = t; }

  // Reads size, type, largesize and the 'uuid' extended type. A size
  // smaller than the header or larger than what the range holds is
  // (Invalid_input, Invalid_box_size).
  Error parse_header(BitstreamRange& range);

  // True when the header used the 64-bit largesize form.
  bool uses_largesize() const { return m_largesize; }

  std::string dump_header(Indent&) const;

 protected:
  uint64_t m_size = 0;
  uint32_t m_header_size = 0;
  uint32_t m_type = 0;
  std::vector<uint8_t> m_uuid_type;
  bool m_largesize = false;
};

enum class parse_error_fatality {
  fatal,      // the file cannot be read
  ignorable,  // the box is skipped
  optional    // the box is kept as an error box in its place
};

class Box : public BoxHeader {
 public:
  Box() = default;
  ~Box() override = default;

  void set_short_header(const BoxHeader& hdr) {
    m_size = hdr.get_box_size();
    m_header_size = hdr.get_header_size();
    m_type = hdr.get_short_type();
    m_uuid_type = hdr.get_uuid_type();
    m_largesize = hdr.uses_largesize();
  }

  // Reads one box (header and body) from the range. Unknown types become a
  // Box_other that keeps its bytes. On success the range is positioned after
  // the box. A body that fails to parse leaves the range after the box too;
  // a broken header leaves it wherever the header read stopped. Boxes nested
  // deeper than kMaxBoxNesting levels are refused.
  static Error read(BitstreamRange& range, std::shared_ptr<Box>* box,
                    const orvi_security_limits* limits);

  static constexpr int kMaxBoxNesting = 64;

  // --- virtual slots, in this order ---

  virtual const char* debug_box_name() const { return nullptr; }

  // Text dump: the header fields, then the box's own fields and children.
  virtual std::string dump(Indent&) const;

  virtual bool is_full_box_header() const { return false; }

  // Writes the whole box (header, body and children).
  virtual Error write(StreamWriter& writer) const;

  // Sets the lowest version that can hold the box's content.
  virtual void derive_box_version() {}

  // Rewrites file offsets after the final layout is known.
  virtual Error patch_file_pointers(StreamWriter&, size_t /*offset*/) { return Error::Ok; }

  // Compares by serialised content.
  virtual bool operator==(const Box& other) const;

  virtual parse_error_fatality get_parse_error_fatality() const {
    return parse_error_fatality::fatal;
  }

  // The essential flag of the property association (ipma).
  virtual bool is_essential() const { return m_is_essential; }

  // rotation, mirroring and clean aperture
  virtual bool is_transformative_property() const { return false; }

 protected:
  // Parses the body (after size and type). The range covers the box.
  virtual Error parse(BitstreamRange& range, const orvi_security_limits* limits);

  // Reserves the header; returns the start position of the box.
  virtual size_t reserve_box_header_space(StreamWriter& writer, bool data64bit = false) const;

  virtual Error write_header(StreamWriter& writer, size_t total_box_size,
                             bool data64bit = false) const;

 public:
  // --- non-virtual ---

  void set_is_essential(bool flag) { m_is_essential = flag; }

  // Completes the header of a box whose body was written after
  // reserve_box_header_space.
  Error prepend_header(StreamWriter&, size_t box_start, bool data64bit = false) const;

  // Calls derive_box_version() on this box and every child.
  void derive_box_version_recursive();

  const std::vector<std::shared_ptr<Box>>& get_all_child_boxes() const { return m_children; }
  std::vector<std::shared_ptr<Box>>& get_all_child_boxes() { return m_children; }

  template <typename T>
  std::shared_ptr<T> get_child_box() const {
    for (auto& box : m_children) {
      if (auto typed = std::dynamic_pointer_cast<T>(box)) return typed;
    }
    return nullptr;
  }

  template <typename T>
  std::vector<std::shared_ptr<T>> get_child_boxes() const {
    std::vector<std::shared_ptr<T>> result;
    for (auto& box : m_children) {
      if (auto typed = std::dynamic_pointer_cast<T>(box)) result.push_back(typed);
    }
    return result;
  }

  std::shared_ptr<Box> get_child_box(uint32_t short_type) const;

  int append_child_box(const std::shared_ptr<Box>& box) {
    m_children.push_back(box);
    return static_cast<int>(m_children.size()) - 1;
  }

  bool has_child_boxes() const { return !m_children.empty(); }

  // Serialised form of the whole box.
  Result<std::vector<uint8_t>> serialize() const;

 protected:
  // Reads child boxes until the range ends or max_number boxes were read.
  // With max_number 0 the number of children is bounded by the limits'
  // max_children_per_box (0 = no limit); a caller that passes a count from
  // the file checks it against its own limit first.
  Error read_children(BitstreamRange& range, uint32_t max_number,
                      const orvi_security_limits* limits);
  // Like read_children(range, 0, limits), but a child whose body fails to
  // parse is kept as a Box_Error in its place (carrying the broken box's
  // fatality and bytes), so that the positions of the other children stay
  // right. A broken child header still fails the whole read.
  Error read_children_keeping_errors(BitstreamRange& range, const orvi_security_limits* limits);
  Error write_children(StreamWriter& writer) const;
  std::string dump_children(Indent&, bool with_index = false) const;

  std::vector<std::shared_ptr<Box>> m_children;

 private:
  static Error read_box(BitstreamRange& range, std::shared_ptr<Box>* box,
                        const orvi_security_limits* limits, bool keep_errors);
  Error read_children_impl(BitstreamRange& range, uint32_t max_number,
                           const orvi_security_limits* limits, bool keep_errors);

  bool m_is_essential = false;
};

class FullBox : public Box {
 public:
  bool is_full_box_header() const override { return true; }

  std::string dump(Indent& indent) const override;

  void derive_box_version() override { set_version(0); }

  Error parse_full_box_header(BitstreamRange& range);

  uint8_t get_version() const { return m_version; }
  void set_version(uint8_t version) { m_version = version; }
  uint32_t get_flags() const { return m_flags; }
  void set_flags(uint32_t flags) { m_flags = flags; }

  // (Invalid_input, Unsupported_data_version, "<name> box data version N is
  // not implemented yet").
  Error unsupported_version_error(const char* box) const;

 protected:
  size_t reserve_box_header_space(StreamWriter& writer, bool data64bit = false) const override;
  Error write_header(StreamWriter& writer, size_t total_size,
                     bool data64bit = false) const override;

 private:
  uint8_t m_version = 0;
  uint32_t m_flags = 0;
};

// A box of a type that the library does not know. It keeps its body bytes
// (after the extended type of a 'uuid' box) and writes them back unchanged,
// with the same header form (32-bit size or 64-bit largesize). A box read
// with size 0 ("to the end") is written with its explicit size.
class Box_other : public Box {
 public:
  explicit Box_other(uint32_t short_type) { set_short_type(short_type); }

  const std::vector<uint8_t>& get_raw_data() const { return m_data; }
  void set_raw_data(const std::vector<uint8_t>& data) { m_data = data; }

  std::string dump(Indent&) const override;
  Error write(StreamWriter& writer) const override;

 protected:
  Error parse(BitstreamRange& range, const orvi_security_limits*) override;

  std::vector<uint8_t> m_data;
};

// Stands in place of a property box that failed to parse; the item that uses
// it is not decodable when it is essential. It carries the fatality of the
// broken box's class. Writing it writes the broken box's original bytes
// back, so that the indices of the boxes after it stay right; a Box_Error
// without those bytes cannot be written.
class Box_Error : public Box {
 public:
  Box_Error(uint32_t box4cc, Error err, parse_error_fatality fatality)
      : m_box_type_with_parse_error(box4cc), m_error(std::move(err)), m_fatality(fatality) {
    set_short_type(fourcc("ERR "));
  }

  std::string dump(Indent&) const override;
  Error write(StreamWriter&) const override;
  parse_error_fatality get_parse_error_fatality() const override { return m_fatality; }

  uint32_t get_broken_box_type() const { return m_box_type_with_parse_error; }
  Error get_error() const { return m_error; }

  // The whole broken box as it was in the file (header included).
  const std::vector<uint8_t>& get_original_bytes() const { return m_original_bytes; }
  void set_original_bytes(std::vector<uint8_t> bytes) { m_original_bytes = std::move(bytes); }

 protected:
  Error parse(BitstreamRange&, const orvi_security_limits*) override { return Error::Ok; }

 private:
  uint32_t m_box_type_with_parse_error;
  Error m_error;
  parse_error_fatality m_fatality;
  std::vector<uint8_t> m_original_bytes;
};

// Creates boxes by type. Units register their box classes at static
// initialisation with a BoxRegistrar.
class BoxFactory {
 public:
  using Creator = std::function<std::shared_ptr<Box>()>;

  static void register_box(uint32_t short_type, Creator creator);
  // nullptr for an unknown type
  static std::shared_ptr<Box> create(uint32_t short_type);

  // 'uuid' boxes by their extended type (16 bytes).
  static void register_uuid_box(const std::vector<uint8_t>& extended_type, Creator creator);
  // nullptr for an unknown extended type
  static std::shared_ptr<Box> create_uuid(const std::vector<uint8_t>& extended_type);
};

template <typename T>
struct BoxRegistrar {
  explicit BoxRegistrar(uint32_t short_type) {
    BoxFactory::register_box(short_type, [] { return std::make_shared<T>(); });
  }
};

template <typename T>
struct UuidBoxRegistrar {
  explicit UuidBoxRegistrar(const std::vector<uint8_t>& extended_type) {
    BoxFactory::register_uuid_box(extended_type, [] { return std::make_shared<T>(); });
  }
};

}  // namespace orvi

#endif
