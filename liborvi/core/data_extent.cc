/*
 * Serves byte ranges from one of two sources, an item of a file or a buffer in memory. Each setter
 * drops the other source, and the readers test the buffer first, then the file, and report a usage
 * error when neither is set. File data is fetched anew on each read, not cached here.
 */
#include "core/data_extent.h"

#include <string>

#include "core/checked_math.h"
#include "core/file.h"

namespace orvi {

namespace {

Error not_set_error() {
  return Error(orvi_error_Usage_error, orvi_suberror_Unspecified, "Data extent is not set");
}

Error range_error(uint64_t offset, uint64_t size, uint64_t total) {
  return Error(orvi_error_Invalid_input, orvi_suberror_End_of_data,
               "Requested " + std::to_string(size) + " bytes at offset " + std::to_string(offset) +
                   " lie outside the " + std::to_string(total) + " bytes of data");
}

}  // namespace

void DataExtent::set_from_image_item(std::shared_ptr<OrviFile> file, orvi_item_id item) {
  m_file = std::move(file);
  m_item_id = item;
  // Must be reset, as the readers would otherwise keep returning the old buffer.
  m_raw_set = false;
  m_raw.clear();
}

void DataExtent::set_from_data(std::vector<uint8_t> data) {
  m_file.reset();
  m_item_id = 0;
  m_raw = std::move(data);
  // The flag, not the buffer's size, marks the data as set, so an empty buffer is valid data of
  // size 0.
  m_raw_set = true;
}

Result<uint64_t> DataExtent::get_size() const {
  if (m_raw_set) return static_cast<uint64_t>(m_raw.size());
  if (m_file) return m_file->get_item_data_size(m_item_id);
  return not_set_error();
}

Result<std::vector<uint8_t>> DataExtent::read_data() const {
  if (m_raw_set) return m_raw;
  if (!m_file) return not_set_error();

  std::vector<uint8_t> data;
  if (Error err = m_file->append_item_data(m_item_id, data)) return err;
  return data;
}

Result<std::vector<uint8_t>> DataExtent::read_data(uint64_t offset, uint64_t size) const {
  if (m_raw_set) {
    // Checked before the iterator arithmetic, which must not leave the buffer: 4 bytes from offset
    // 10 of 12 are refused.
    if (!range_within(offset, size, m_raw.size())) return range_error(offset, size, m_raw.size());
    auto first = m_raw.begin() + static_cast<std::ptrdiff_t>(offset);
    return std::vector<uint8_t>(first, first + static_cast<std::ptrdiff_t>(size));
  }
  if (!m_file) return not_set_error();

  // The size is looked up first so that a bad range fails before any item data is read.
  auto total = m_file->get_item_data_size(m_item_id);
  if (!total) return total.error();
  if (!range_within(offset, size, *total)) return range_error(offset, size, *total);

  std::vector<uint8_t> data;
  if (Error err = m_file->append_item_data(m_item_id, data, offset, size)) return err;
  return data;
}

Result<const uint8_t*> DataExtent::read_data_view(uint64_t offset, uint64_t size) const {
  if (m_raw_set) {
    if (!range_within(offset, size, m_raw.size())) return range_error(offset, size, m_raw.size());
    // Points into m_raw, so the next set_from call invalidates it.
    return m_raw.data() + offset;
  }
  if (!m_file) return not_set_error();
  return m_file->get_item_data_view(m_item_id, offset, size);
}

}  // namespace orvi
