// Access to the stored bytes of one item, or to bytes held in memory.
#ifndef LIBORVI_CORE_DATA_EXTENT_H
#define LIBORVI_CORE_DATA_EXTENT_H

#include <cstdint>
#include <memory>
#include <vector>

#include "core/error.h"
#include "liborvi/orvi.h"

namespace orvi {

class OrviFile;

class DataExtent {
 public:
  // The data of an item of the file (through its iloc entry).
  void set_from_image_item(std::shared_ptr<OrviFile> file, orvi_item_id item);

  // Bytes held in memory (e.g. a sequence sample).
  void set_from_data(std::vector<uint8_t> data);

  bool is_set() const { return m_file != nullptr || m_raw_set; }

  // Total size of the data in bytes.
  Result<uint64_t> get_size() const;

  // The whole data.
  Result<std::vector<uint8_t>> read_data() const;

  // `size` bytes from `offset`. A range outside the data (including one
  // whose end wraps around) is an error.
  Result<std::vector<uint8_t>> read_data(uint64_t offset, uint64_t size) const;

  // The same bytes without a copy when they lie in one piece of memory, else
  // nullptr (read them with read_data). Valid while the data is unchanged.
  Result<const uint8_t*> read_data_view(uint64_t offset, uint64_t size) const;

  std::shared_ptr<OrviFile> get_file() const { return m_file; }
  orvi_item_id get_item_id() const { return m_item_id; }

 private:
  std::shared_ptr<OrviFile> m_file;
  orvi_item_id m_item_id = 0;

  bool m_raw_set = false;
  std::vector<uint8_t> m_raw;
};

}  // namespace orvi

#endif
