// The box structure of one HEIF file: reading, editing and writing.
#ifndef LIBORVI_CORE_FILE_H
#define LIBORVI_CORE_FILE_H

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/boxes/box.h"
#include "core/boxes/file_boxes.h"
#include "core/boxes/item_data_boxes.h"
#include "core/boxes/item_info_boxes.h"
#include "core/boxes/property_boxes.h"
#include "core/error.h"
#include "core/item_data_facts.h"
#include "liborvi/orvi.h"

namespace orvi {

class OrviFile {
 public:
  OrviFile();
  ~OrviFile();

  // The limits are those of the owning context; they must outlive the file.
  void set_security_limits(const orvi_security_limits* limits) { m_limits = limits; }
  const orvi_security_limits* get_security_limits() const { return m_limits; }

  Error read_from_file(const char* filename);
  // copy: the bytes are copied; otherwise they must outlive the file.
  Error read_from_memory(const void* data, size_t size, bool copy);

  // A new file with ftyp, meta, hdlr 'pict', pitm, iloc, iinf, iprp/ipco/ipma.
  void new_empty_file();

  // The whole file into the writer; or, with `tail`, all but the item data
  // of the mdat box, which `tail` then lists where it lies (see
  // Box_iloc::write_mdat_after_iloc). Without meta only the ftyp box is
  // written (a file of tracks only).
  Error write(StreamWriter& writer, bool with_meta = true,
              std::vector<Box_iloc::DataSpan>* tail = nullptr);

  // A text dump of the top-level boxes and their children. After a failed
  // read it shows the boxes that were read before the failure (see
  // keep_boxes_of_failed_read).
  std::string debug_dump_boxes() const;

  // Keeps the top-level boxes of a read that failed, for the dump only: the
  // file itself stays as it is. They are dropped when the file is read,
  // made empty or given a new item.
  // An empty list is kept too: bytes that formed no box dump as nothing,
  // not as the empty file that replaced them.
  void keep_boxes_of_failed_read(std::vector<std::shared_ptr<Box>> boxes) {
    m_boxes_of_failed_read = std::move(boxes);
  }

  // --- brands ---
  void set_brand(uint32_t major_brand, uint32_t minor_version);
  void add_compatible_brand(uint32_t brand);
  std::shared_ptr<Box_ftyp> get_ftyp_box() const { return m_ftyp_box; }

  // --- items ---
  std::vector<orvi_item_id> get_item_IDs() const;
  // All items' infe boxes, in increasing id order.
  const std::map<orvi_item_id, std::shared_ptr<Box_infe>>& get_infe_boxes() const {
    return m_infe_boxes;
  }
  bool item_exists(orvi_item_id id) const;
  std::shared_ptr<Box_infe> get_infe_box(orvi_item_id id) const;
  uint32_t get_item_type_4cc(orvi_item_id id) const;
  std::string get_content_type(orvi_item_id id) const;
  std::string get_item_uri_type(orvi_item_id id) const;

  // 0 when the file has no pitm.
  orvi_item_id get_primary_image_ID() const;
  void set_primary_item_id(orvi_item_id id);

  // The item's properties in association order. A property that failed to
  // parse appears as a Box_Error. Fails for an index outside ipco.
  Error get_properties(orvi_item_id imageID, std::vector<std::shared_ptr<Box>>& properties) const;

  // The ipma association entries of the item (empty when it has none).
  std::vector<Box_ipma::PropertyAssociation> get_property_associations(orvi_item_id id) const;
  // The same without a copy: null when the item has none.
  const std::vector<Box_ipma::PropertyAssociation>* find_property_associations(
      orvi_item_id id) const;

  // A new item with a fresh id. The infe is added to iinf.
  Result<orvi_item_id> add_new_image(uint32_t item_type);
  std::shared_ptr<Box_infe> add_new_infe_box(uint32_t item_type);
  // Removes an item with its infe, iloc entry, property associations and
  // references.
  void delete_item(orvi_item_id id);

  // Adds the property to ipco (an equal box is shared unless
  // without_deduplication) and associates it with the item. Returns the
  // property's 1-based index in ipco.
  Result<uint16_t> add_property(orvi_item_id id, const std::shared_ptr<Box>& property,
                                bool essential, bool without_deduplication = false);

  // The property at a 1-based ipco index, or null.
  std::shared_ptr<Box> get_property_by_index(uint32_t index) const;

  // Item data. construction_method 0 stores it in mdat, 1 in idat; an item
  // that has data already keeps its own construction method. Fails when the
  // item's existing data cannot be read (it is then left unchanged).
  Error append_iloc_data(orvi_item_id id, const std::vector<uint8_t>& nal_packets,
                         uint8_t construction_method = 0);
  // The same; the bytes are moved into a new item of construction method 0.
  Error append_iloc_data(orvi_item_id id, std::vector<uint8_t>&& data,
                         uint8_t construction_method = 0);
  // Overwrites data appended earlier, at a byte offset within the item data.
  Error replace_iloc_data(orvi_item_id id, uint64_t offset, const std::vector<uint8_t>& data,
                          uint8_t construction_method = 0);

  // Size of the item's data.
  Result<uint64_t> get_item_data_size(orvi_item_id id) const;
  // Reads `size` bytes from `offset` of the item's data and appends them to
  // `out`. The range must lie within the data. size = UINT64_MAX: to the end.
  Error append_item_data(orvi_item_id id, std::vector<uint8_t>& out, uint64_t offset = 0,
                         uint64_t size = UINT64_MAX) const;
  // The `size` bytes from `offset` of the item's data without a copy, when
  // they lie in one piece of memory; nullptr when they do not (read them
  // with append_item_data). The range must lie within the data. The bytes
  // stay valid while the file and the item's data are unchanged.
  Result<const uint8_t*> get_item_data_view(orvi_item_id id, uint64_t offset, uint64_t size) const;

  // --- references ---
  std::shared_ptr<Box_iref> get_iref_box() const { return m_iref_box; }
  void add_iref_reference(orvi_item_id from, uint32_t type, const std::vector<orvi_item_id>& to);

  std::shared_ptr<Box_ipco> get_ipco_box() const { return m_ipco_box; }
  std::shared_ptr<Box_ipma> get_ipma_box() const { return m_ipma_box; }
  std::shared_ptr<Box_iloc> get_iloc_box() const { return m_iloc_box; }
  std::shared_ptr<Box_meta> get_meta_box() const { return m_meta_box; }
  // The movie box of a file with tracks, or null.
  std::shared_ptr<Box> get_moov_box() const { return m_moov_box; }

  // All top-level boxes as read (ftyp, meta, mdat, unknown boxes ...).
  const std::vector<std::shared_ptr<Box>>& get_top_level_boxes() const { return m_top_level_boxes; }

  const uint8_t* get_file_data() const { return m_data; }
  uint64_t get_file_size() const { return m_size; }

  // What the units that read item data have learnt about it once (sizes
  // after decompression); they also say when it no longer holds.
  ItemDataFacts& item_data_facts() const { return m_item_data_facts; }

 private:
  Error parse_heif_file();
  // Whether the top-level bytes from `start` on, which do not form a box,
  // are a tail to ignore.
  bool is_ignorable_tail(uint64_t start) const;

  // One contiguous piece of an item's data (in the file, idat or memory).
  struct DataPiece {
    const uint8_t* data;
    uint64_t size;
  };
  // The pieces of the item's data, each checked against what it points into.
  Result<std::vector<DataPiece>> resolve_item_data(orvi_item_id id) const;

  Box_iloc::Item* find_iloc_item(orvi_item_id id);
  const Box_iloc::Item* find_iloc_item(orvi_item_id id) const;

  // Copies the item's stored data into one in-memory extent (for editing and
  // writing).
  Error move_item_data_to_memory(orvi_item_id id);

  const orvi_security_limits* m_limits;
  mutable ItemDataFacts m_item_data_facts;

  // The file bytes; m_data points into m_owned_data or into the caller's
  // memory.
  std::vector<uint8_t> m_owned_data;
  const uint8_t* m_data = nullptr;
  uint64_t m_size = 0;

  std::vector<std::shared_ptr<Box>> m_top_level_boxes;
  std::optional<std::vector<std::shared_ptr<Box>>> m_boxes_of_failed_read;

  std::shared_ptr<Box_ftyp> m_ftyp_box;
  std::shared_ptr<Box_meta> m_meta_box;
  std::shared_ptr<Box> m_moov_box;
  std::shared_ptr<Box_hdlr> m_hdlr_box;
  std::shared_ptr<Box_pitm> m_pitm_box;
  std::shared_ptr<Box_iloc> m_iloc_box;
  std::shared_ptr<Box_idat> m_idat_box;
  std::shared_ptr<Box_iinf> m_iinf_box;
  std::shared_ptr<Box_iref> m_iref_box;
  std::shared_ptr<Box_iprp> m_iprp_box;
  std::shared_ptr<Box_ipco> m_ipco_box;
  std::shared_ptr<Box_ipma> m_ipma_box;

  std::map<orvi_item_id, std::shared_ptr<Box_infe>> m_infe_boxes;

  // Items whose data is held in their iloc extents (construction method 0,
  // one extent) rather than in the file bytes.
  std::set<orvi_item_id> m_items_in_memory;
};

}  // namespace orvi

#endif
