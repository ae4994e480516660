// Where item data lies: the item location box, the item data box inside meta
// and the media data box.
#ifndef LIBORVI_CORE_BOXES_ITEM_DATA_BOXES_H
#define LIBORVI_CORE_BOXES_ITEM_DATA_BOXES_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "core/boxes/box.h"

namespace orvi {

class Box_idat;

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
class Box_iloc : public FullBox {
 public:
  Box_iloc() { set_short_type(fourcc("iloc")); }
  // Large data buffers go back to plane memory for the next encode.
  ~Box_iloc() override;

  struct Extent {
    uint64_t index = 0;
    uint64_t offset = 0;
    uint64_t length = 0;  // 0 in a file: up to the end of the data

    // Data to be written (construction method 0 items made by the writer).
    std::vector<uint8_t> data;

    // Set by parse(): offset and length locate the data in the file that was
    // read, and `data` is empty.
    bool read_from_file = false;
  };

  struct Item {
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
  // Changes through this reference are seen by the index on the next lookup.
  std::vector<Item>& get_items() {
    m_index_valid = false;
    return m_items;
  }
  // The first entry of the item (found through an index by item ID).
  const Item* get_item(orvi_item_id id) const;
  Item* find_item(orvi_item_id id);
  // Appends an entry for the item.
  Item& add_item(orvi_item_id id, uint8_t construction_method);
  // The highest item ID located by the box (0 without items).
  orvi_item_id get_max_item_ID() const;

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
  Error replace_data(orvi_item_id item_ID, uint64_t output_offset, const std::vector<uint8_t>& data,
                     uint8_t construction_method = 0, Box_idat* idat = nullptr);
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

  // Bytes that follow the writer's own in the file, where they lie.
  struct DataSpan {
    const uint8_t* data = nullptr;
    size_t size = 0;
  };

  // Appends an 'mdat' box with the data of every construction-method-0 item
  // and patches the offsets of the iloc box written before into the same
  // writer. See the class comment. With `tail`, only the mdat header goes
  // into the writer and the data is listed in `tail` where it lies in the
  // items (valid while the box is unchanged), to be written after the
  // writer's bytes without a copy.
  Error write_mdat_after_iloc(StreamWriter& writer, std::vector<DataSpan>* tail = nullptr);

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
  void ensure_index() const;

  std::vector<Item> m_items;
  // First entry of each item ID, and the highest ID. Built when the box is
  // read, so that threads reading one file look items up without a lock;
  // after a change it is rebuilt on the next lookup, under the lock.
  mutable std::unordered_map<orvi_item_id, size_t> m_index;
  mutable orvi_item_id m_max_item_ID = 0;
  mutable std::atomic<bool> m_index_valid{false};
  mutable std::mutex m_index_mutex;

  // Layout of the last write(), for patching the offsets in place. The
  // field sizes are those read until the box is written.
  mutable bool m_written = false;
  mutable size_t m_iloc_body_start = 0;
  mutable size_t m_iloc_body_size = 0;
  mutable uint8_t m_offset_size = 0;
  mutable uint8_t m_length_size = 0;
  mutable uint8_t m_base_offset_size = 0;
  mutable uint8_t m_index_size = 0;

  Error choose_field_sizes(size_t writer_position) const;
  Error write_body(StreamWriter& writer) const;
  Error patch_offsets(StreamWriter& writer) const;
};

class Box_idat : public Box {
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

// Media data. The reader does not copy its content: it only records where it
// lies.
class Box_mdat : public Box {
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
  void set_data(std::vector<uint8_t> data) {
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

}  // namespace orvi

#endif
