/*
 * Locates, reads, edits and writes the bytes of items, which lie in the file, in an 'idat' box or
 * in memory. Reads go through resolve_item_data, which turns extents into checked pointer ranges,
 * before the requested part is copied. Edits grow or overwrite in-memory extents or the 'idat'
 * bytes. Writing has a fixed order: write puts out the table with widths that leave room for later
 * offsets, write_mdat_after_iloc places the data, and patch_offsets rewrites the table body in
 * place. A lookup index over the items is built on demand and dropped when an item is deleted.
 */
#include "core/boxes/item_data_boxes.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <sstream>

#include "core/boxes/box_helpers.h"
#include "core/checked_math.h"
#include "core/plane_memory.h"
#include "core/security_limits.h"

namespace orvi {

namespace {

BoxRegistrar<Box_iloc> reg_iloc(fourcc("iloc"));
BoxRegistrar<Box_idat> reg_idat(fourcc("idat"));
BoxRegistrar<Box_mdat> reg_mdat(fourcc("mdat"));

}  // namespace

// ---------------------------------------------------------------------------
// iloc: reading

namespace {

// A size of 0 means that the field is absent and its value counts as 0.
bool valid_iloc_field_size(uint8_t size) { return size == 0 || size == 4 || size == 8; }

// A run of item bytes that is only pointed to. It stays usable as long as the file buffer, the
// 'idat' data or the extent it came from is neither freed nor resized.
struct DataPiece {
  const uint8_t* data;
  uint64_t size;
};

Error outside_error(orvi_item_id id, const char* where) {
  return Error(orvi_error_Invalid_input, orvi_suberror_End_of_data,
               item_text(id) + " has an extent that lies outside the " + where);
}

// Where the bytes of each extent lie. Every extent is checked against the
// data it points into.
Result<std::vector<DataPiece>> resolve_item_data(const Box_iloc::Item& item,
                                                 const uint8_t* file_data, uint64_t file_size,
                                                 const Box_idat* idat) {
  std::vector<DataPiece> pieces;

  // Method 0 addresses the file and method 1 the 'idat' box; the code below relies on no other
  // value getting past this point.
  if (item.construction_method > 1) {
    return Error(orvi_error_Unsupported_feature, orvi_suberror_Unsupported_item_construction_method,
                 item_text(item.item_ID) + " uses construction method " +
                     std::to_string(item.construction_method) + ", which is not supported");
  }

  for (const auto& extent : item.extents) {
    // Such extents carry their own bytes, so their offset and length fields are not consulted and
    // no bounds test is needed.
    if (item.construction_method == 0 && !extent.read_from_file) {
      // Data held in memory by the writer.
      pieces.push_back({extent.data.data(), extent.data.size()});
      continue;
    }

    if (item.data_reference_index != 0) {
      return Error(orvi_error_Unsupported_feature,
                   orvi_suberror_Unsupported_item_construction_method,
                   item_text(item.item_ID) + " refers to data outside the file");
    }

    const uint8_t* base = nullptr;
    uint64_t available = 0;
    const char* where = nullptr;
    if (item.construction_method == 0) {
      base = file_data;
      // A null file pointer counts as an empty file, so an extent that needs file bytes fails the
      // range tests instead of reading through null.
      available = file_data ? file_size : 0;
      where = "file";
    } else {
      if (!idat) {
        return Error(orvi_error_Invalid_input, orvi_suberror_No_idat_box,
                     item_text(item.item_ID) + " is stored in an 'idat' box, but there is none");
      }
      base = idat->get_data().data();
      available = idat->get_data().size();
      where = "'idat' box";
    }

    // With base offset 100, extent offset 50 and 200 bytes available, the start is 150. A length
    // of 0 then becomes 50, while a stored length of 60 is refused because it would end at 210.
    auto start = checked_add(item.base_offset, extent.offset);
    // The start must be tested before the length is derived, or the unsigned subtraction below
    // could wrap to a huge value.
    if (!start || *start > available) return outside_error(item.item_ID, where);

    // Length 0: up to the end of the data.
    uint64_t length = extent.length == 0 ? available - *start : extent.length;
    if (!range_within(*start, length, available)) return outside_error(item.item_ID, where);

    pieces.push_back({base + *start, length});
  }
  return pieces;
}

// Extents may overlap and count the same bytes more than once, so the sum can exceed the size of
// the source and needs its own overflow check.
Result<uint64_t> total_size(const std::vector<DataPiece>& pieces, orvi_item_id id) {
  uint64_t total = 0;
  for (const auto& piece : pieces) {
    auto sum = checked_add(total, piece.size);
    if (!sum) return outside_error(id, "addressable range");
    total = *sum;
  }
  return total;
}

}  // namespace

Error Box_iloc::parse(BitstreamRange& range, const orvi_security_limits* limits) {
  if (Error err = parse_full_box_header(range)) return err;
  const uint8_t version = get_version();
  if (version > 2) return unsupported_version_error("iloc");

  // Four 4-bit sizes share these 16 bits: 0x4400 means 4-byte offsets, 4-byte lengths, no base
  // offset and no index.
  uint16_t sizes = range.read16();
  const uint8_t offset_size = static_cast<uint8_t>(sizes >> 12);
  const uint8_t length_size = static_cast<uint8_t>((sizes >> 8) & 0xF);
  const uint8_t base_offset_size = static_cast<uint8_t>((sizes >> 4) & 0xF);
  // Version 0 has no extent index, so the low four bits are ignored there rather than validated.
  const uint8_t index_size = version >= 1 ? static_cast<uint8_t>(sizes & 0xF) : 0;
  // Kept for the dump; a write chooses its own.
  m_offset_size = offset_size;
  m_length_size = length_size;
  m_base_offset_size = base_offset_size;
  m_index_size = index_size;

  // This has to run before any sized field is read, since the item loop and the byte counts below
  // use these widths directly.
  for (uint8_t size : {offset_size, length_size, base_offset_size, index_size}) {
    if (!valid_iloc_field_size(size)) {
      return Error(orvi_error_Invalid_input, orvi_suberror_Invalid_parameter_value,
                   "iloc box uses a field size of " + std::to_string(size) +
                       " bytes; only 0, 4 and 8 are allowed");
    }
  }

  // Item counts and item IDs are 16 bits wide up to version 1 and 32 bits in version 2.
  const uint32_t item_count = version < 2 ? range.read16() : range.read32();
  if (range.error()) return range.get_error();

  const uint32_t max_items = limits ? limits->max_items : 0;
  if (max_items != 0 && item_count > max_items) {
    return limit_error("iloc box declares " + std::to_string(item_count) +
                       " items, more than the security limit of " + std::to_string(max_items));
  }

  // Every count is checked against the bytes it needs before anything is
  // stored.
  const uint64_t min_item_bytes =
      (version < 2 ? 2 : 4) + (version >= 1 ? 2 : 0) + 2 + base_offset_size + 2;
  // The minimum covers an item without extents. In version 0 with a 4-byte base offset that is 2 +
  // 0 + 2 + 4 + 2 = 10 bytes, so 95 remaining bytes allow at most 9 items.
  if (item_count > range.get_remaining_bytes() / min_item_bytes) {
    return end_of_data("iloc box declares " + std::to_string(item_count) +
                       " items, but holds at most " +
                       std::to_string(range.get_remaining_bytes() / min_item_bytes));
  }

  const uint64_t extent_bytes = static_cast<uint64_t>(index_size) + offset_size + length_size;
  const uint32_t max_extents = limits ? limits->max_iloc_extents_per_item : 0;

  m_items.clear();
  m_items.reserve(item_count);  // checked against the box size above
  // The index maps IDs to positions in the old list, so it must not be used again until
  // ensure_index has rebuilt it.
  m_index_valid = false;
  for (uint32_t i = 0; i < item_count; i++) {
    Item item;
    item.item_ID = version < 2 ? range.read16() : range.read32();
    if (version >= 1) item.construction_method = static_cast<uint8_t>(range.read16() & 0xF);
    item.data_reference_index = range.read16();
    item.base_offset = read_sized(range, base_offset_size);
    const uint16_t extent_count = range.read16();
    // The extent count just read sizes a vector below, so a failed read has to stop here.
    if (range.error()) return range.get_error();

    if (max_extents != 0 && extent_count > max_extents) {
      return limit_error(item_text(item.item_ID) + " has " + std::to_string(extent_count) +
                         " extents in the iloc box, more than the security limit of " +
                         std::to_string(max_extents));
    }
    // This case is split off also because the test in the other branch divides by extent_bytes.
    if (extent_bytes == 0) {
      // Without offsets and lengths, every extent would be the whole data.
      if (extent_count > 1) {
        return Error(orvi_error_Invalid_input, orvi_suberror_Invalid_parameter_value,
                     item_text(item.item_ID) + " has " + std::to_string(extent_count) +
                         " extents without offsets or lengths");
      }
    } else if (extent_count > range.get_remaining_bytes() / extent_bytes) {
      return end_of_data(item_text(item.item_ID) + " declares " + std::to_string(extent_count) +
                         " extents, but the iloc box holds at most " +
                         std::to_string(range.get_remaining_bytes() / extent_bytes));
    }

    item.extents.resize(extent_count);
    for (Extent& extent : item.extents) {
      // Marks the bytes as still lying in the file. The editing and writing methods refuse method
      // 0 items with this flag, because extent.data is empty for them.
      extent.read_from_file = true;
      extent.index = read_sized(range, index_size);
      extent.offset = read_sized(range, offset_size);
      extent.length = read_sized(range, length_size);
    }
    m_items.push_back(std::move(item));
  }
  // Errors from the extent fields of the last item have not been looked at yet; those of earlier
  // items were caught by the check inside the loop.
  if (range.error()) return range.get_error();

  ensure_index();
  return Error::Ok;
}

// Builds the ID index on first use, also from const methods. The flag is tested once without the
// lock, which keeps later lookups cheap, and again under it, so that only one of several waiting
// readers does the work. The methods that change m_items do not take this lock, so they must not
// run alongside readers.
void Box_iloc::ensure_index() const {
  if (m_index_valid.load(std::memory_order_acquire)) return;
  std::lock_guard<std::mutex> lock(m_index_mutex);
  if (m_index_valid.load(std::memory_order_relaxed)) return;
  m_index.clear();
  m_index.reserve(m_items.size());
  m_max_item_ID = 0;
  for (size_t i = 0; i < m_items.size(); i++) {
    // emplace keeps an existing entry, so when an ID occurs twice the first item in the list is
    // the one that lookups find.
    m_index.emplace(m_items[i].item_ID, i);
    m_max_item_ID = std::max(m_max_item_ID, m_items[i].item_ID);
  }
  // The release store comes last and pairs with the acquire load above: a reader that sees true
  // also sees the finished map and maximum.
  m_index_valid.store(true, std::memory_order_release);
}

const Box_iloc::Item* Box_iloc::get_item(orvi_item_id id) const {
  ensure_index();
  auto it = m_index.find(id);
  return it == m_index.end() ? nullptr : &m_items[it->second];
}

// The pointer leads into m_items, so it is valid only until an item is added or deleted.
Box_iloc::Item* Box_iloc::find_item(orvi_item_id id) {
  ensure_index();
  auto it = m_index.find(id);
  return it == m_index.end() ? nullptr : &m_items[it->second];
}

// Extends the index in place instead of dropping it, which is why the index must be complete
// before the push. The method does not look for an existing item with this ID; append_data calls
// it only after a failed lookup. The returned reference ends with the next change to the list.
Box_iloc::Item& Box_iloc::add_item(orvi_item_id id, uint8_t construction_method) {
  ensure_index();
  Item item;
  item.item_ID = id;
  item.construction_method = construction_method;
  m_items.push_back(std::move(item));
  m_index.emplace(id, m_items.size() - 1);
  m_max_item_ID = std::max(m_max_item_ID, id);
  return m_items.back();
}

orvi_item_id Box_iloc::get_max_item_ID() const {
  ensure_index();
  return m_max_item_ID;
}

// Adds up the lengths as declared, without comparing them to any data. An unknown item gives 0, an
// extent of length 0 that runs to the end of its source adds 0, and a sum that overflows stays at
// UINT64_MAX. The overload that takes the file size resolves such extents and reports errors.
uint64_t Box_iloc::get_item_data_size(orvi_item_id item_ID) const {
  const Item* item = get_item(item_ID);
  if (!item) return 0;
  uint64_t total = 0;
  for (const auto& extent : item->extents) {
    uint64_t len = (item->construction_method == 0 && !extent.read_from_file) ? extent.data.size()
                                                                              : extent.length;
    auto sum = checked_add(total, len);
    total = sum ? *sum : UINT64_MAX;
  }
  return total;
}

Result<uint64_t> Box_iloc::get_item_data_size(orvi_item_id item_ID, uint64_t file_size,
                                              const std::shared_ptr<const Box_idat>& idat) const {
  const Item* item = get_item(item_ID);
  if (!item) {
    return Error(orvi_error_Invalid_input, orvi_suberror_No_item_data,
                 item_text(item_ID) + " has no entry in the iloc box");
  }
  // Only the sizes are needed: any non-null base stands for the file bytes.
  static const uint8_t kNoData = 0;
  auto pieces = resolve_item_data(*item, &kNoData, file_size, idat.get());
  if (!pieces) return pieces.error();
  return total_size(*pieces, item_ID);
}

// Hands each extent's buffer to release_byte_buffer rather than leaving it to the vector's own
// destructor.
Box_iloc::~Box_iloc() {
  for (Item& item : m_items) {
    for (Extent& extent : item.extents) release_byte_buffer(std::move(extent.data));
  }
}

Error Box_iloc::read_data(orvi_item_id item_ID, const uint8_t* file_data, uint64_t file_size,
                          const std::shared_ptr<const Box_idat>& idat, std::vector<uint8_t>* dest,
                          uint64_t offset, uint64_t size,
                          const orvi_security_limits* limits) const {
  const Item* item = get_item(item_ID);
  if (!item) {
    return Error(orvi_error_Invalid_input, orvi_suberror_No_item_data,
                 item_text(item_ID) + " has no entry in the iloc box");
  }

  // All extents are resolved even when only a small part is requested, so one bad extent fails the
  // whole read before dest is touched.
  auto pieces = resolve_item_data(*item, file_data, file_size, idat.get());
  if (!pieces) return pieces.error();
  auto total = total_size(*pieces, item_ID);
  if (!total) return total.error();

  // UINT64_MAX asks for everything from the offset to the end. The offset is tested first because
  // the subtraction would otherwise wrap.
  if (size == UINT64_MAX) {
    if (offset > *total) return outside_error(item_ID, "item data");
    size = *total - offset;
  }
  if (!range_within(offset, size, *total)) {
    return end_of_data("Requested " + std::to_string(size) + " bytes at offset " +
                       std::to_string(offset) + " of item " + std::to_string(item_ID) +
                       ", which has " + std::to_string(*total) + " bytes");
  }

  // The data is added behind what dest already holds, so the limit applies to the combined size
  // and not just to the new bytes.
  auto new_size = checked_add(dest->size(), size);
  if (!new_size || *new_size > SIZE_MAX) return limit_error("Item data too large");
  if (Error err = check_memory_block_size(limits, *new_size, "item data")) return err;

  dest->reserve(static_cast<size_t>(*new_size));
  // This sum cannot overflow, since the range was found to lie within the total.
  const uint64_t end = offset + size;
  // Walks the pieces as one continuous run and copies the overlap of each with the request. For
  // pieces of 10 and 20 bytes, offset 5 and size 10, the first gives its bytes 5 to 9 and the
  // second its bytes 0 to 4.
  uint64_t piece_start = 0;
  for (const auto& piece : *pieces) {
    if (piece_start >= end) break;
    const uint64_t piece_end = piece_start + piece.size;
    const uint64_t from = std::max(piece_start, offset);
    const uint64_t to = std::min(piece_end, end);
    if (from < to) {
      const uint8_t* src = piece.data + (from - piece_start);
      dest->insert(dest->end(), src, src + (to - from));
    }
    piece_start = piece_end;
  }
  return Error::Ok;
}

// ---------------------------------------------------------------------------
// iloc: editing

Error Box_iloc::append_data(orvi_item_id item_ID, const std::vector<uint8_t>& data,
                            uint8_t construction_method, Box_idat* idat) {
  // Method 0 collects the bytes in the item itself until the mdat box is written; method 1 puts
  // them into the given 'idat' box at once. All appends to one item must use the same method.
  if (construction_method > 1) {
    return usage_error("Item data can only be appended with construction method 0 or 1");
  }
  if (construction_method == 1 && !idat) {
    return usage_error("Appending data to " + item_text(item_ID) + " in 'idat' needs the idat box");
  }

  Item* item = find_item(item_ID);
  if (item) {
    if (item->construction_method != construction_method) {
      return usage_error(item_text(item_ID) + " is stored with construction method " +
                         std::to_string(item->construction_method) + ", not " +
                         std::to_string(construction_method));
    }
    // Bytes added in memory cannot be joined to extents that still point into the input file,
    // because writing needs all of a method 0 item in memory.
    if (construction_method == 0) {
      for (const auto& extent : item->extents) {
        if (extent.read_from_file) {
          return usage_error(item_text(item_ID) + ": its data is still in the file that was read");
        }
      }
    }
  } else {
    item = &add_item(item_ID, construction_method);
  }

  if (construction_method == 0) {
    // One extent per item: its bytes grow with every append.
    if (item->extents.empty()) item->extents.emplace_back();
    Extent& extent = item->extents.back();
    extent.data.insert(extent.data.end(), data.begin(), data.end());
    // Keeps the length field in step with the buffer, which is what counts for in-memory extents.
    extent.length = extent.data.size();
    return Error::Ok;
  }

  uint64_t idat_offset = idat->append_data(data);
  // Extent offsets are stored relative to the item's base offset and are unsigned, so a position
  // before the base cannot be expressed.
  if (idat_offset < item->base_offset) {
    return usage_error(item_text(item_ID) + " has a base offset beyond the end of its idat data");
  }
  uint64_t offset = idat_offset - item->base_offset;
  // Consecutive appends to one item are merged into a single extent. If the last one has offset 40
  // and length 10 and the new 8 bytes landed at 50, its length becomes 18. If another item was
  // appended in between, the positions do not meet and a new extent is needed. A last extent of
  // length 0 is left alone, as that value means "up to the end".
  if (!item->extents.empty()) {
    Extent& last = item->extents.back();
    auto last_end = checked_add(last.offset, last.length);
    if (last.length != 0 && last_end && *last_end == offset) {
      last.length += data.size();
      return Error::Ok;
    }
  }
  Extent extent;
  extent.offset = offset;
  extent.length = data.size();
  item->extents.push_back(std::move(extent));
  return Error::Ok;
}

// Overwrites bytes of an item in place, counting output_offset across its extents as if they were
// joined. The size never changes: a range that reaches past the end is refused before anything is
// copied.
Error Box_iloc::replace_data(orvi_item_id item_ID, uint64_t output_offset,
                             const std::vector<uint8_t>& data, uint8_t construction_method,
                             Box_idat* idat) {
  Item* item = find_item(item_ID);
  if (!item) {
    return Error(orvi_error_Usage_error, orvi_suberror_No_item_data,
                 item_text(item_ID) + " has no data to replace");
  }
  if (item->construction_method != construction_method) {
    return usage_error(item_text(item_ID) + " is stored with construction method " +
                       std::to_string(item->construction_method) + ", not " +
                       std::to_string(construction_method));
  }

  const Error outside(orvi_error_Usage_error, orvi_suberror_Invalid_parameter_value,
                      "Replaced range lies outside the data of item " + std::to_string(item_ID));

  if (construction_method == 0) {
    uint64_t total = 0;
    for (const auto& extent : item->extents) {
      if (extent.read_from_file) {
        return usage_error(item_text(item_ID) + ": its data is still in the file that was read");
      }
      total += extent.data.size();
    }
    if (!range_within(output_offset, data.size(), total)) return outside;

    // pos is where the current extent starts within the item and src counts the bytes already
    // copied. For extents of 4 and 6 bytes, 5 new bytes at offset 2 are split: 2 go to the end of
    // the first extent, then 3 to the start of the second.
    uint64_t pos = 0;
    size_t src = 0;
    for (auto& extent : item->extents) {
      const uint64_t ext_end = pos + extent.data.size();
      const uint64_t from = std::max(pos, output_offset + src);
      const uint64_t to = std::min(ext_end, output_offset + data.size());
      if (from < to) {
        std::memcpy(extent.data.data() + (from - pos), data.data() + src,
                    static_cast<size_t>(to - from));
        src += static_cast<size_t>(to - from);
      }
      pos = ext_end;
    }
    return Error::Ok;
  }

  if (construction_method != 1 || !idat) {
    return usage_error("Replacing data of " + item_text(item_ID) + " needs its idat box");
  }

  // No file data is passed because only method 1 gets here, and its extents are resolved against
  // 'idat' alone.
  auto pieces = resolve_item_data(*item, nullptr, 0, idat);
  if (!pieces) return pieces.error();
  auto total = total_size(*pieces, item_ID);
  if (!total) return total.error();
  if (!range_within(output_offset, data.size(), *total)) return outside;

  uint8_t* idat_bytes = idat->get_data().data();
  uint64_t pos = 0;
  size_t src = 0;
  for (const auto& piece : *pieces) {
    const uint64_t piece_end = pos + piece.size;
    const uint64_t from = std::max(pos, output_offset + src);
    const uint64_t to = std::min(piece_end, output_offset + data.size());
    if (from < to) {
      // The pieces hold const pointers, so the target is worked out as a distance from the start
      // of the 'idat' data and applied to the writable pointer.
      size_t at = static_cast<size_t>(piece.data - idat_bytes) + static_cast<size_t>(from - pos);
      std::memcpy(idat_bytes + at, data.data() + src, static_cast<size_t>(to - from));
      src += static_cast<size_t>(to - from);
    }
    pos = piece_end;
  }
  return Error::Ok;
}

// Removes every entry with this ID. Later items move up, so the stored positions are wrong and the
// index is rebuilt at the next lookup, along with the highest ID. Bytes the item had in an 'idat'
// box stay there.
void Box_iloc::delete_item(orvi_item_id item_ID) {
  std::erase_if(m_items, [item_ID](const Item& item) { return item.item_ID == item_ID; });
  m_index_valid = false;
}

// ---------------------------------------------------------------------------
// iloc: writing

namespace {

// Room left for the rest of the meta box and the mdat header when deciding
// whether 32-bit offsets suffice.
constexpr uint64_t kMetaHeadroom = 256ull * 1024 * 1024;

// Gives the smallest allowed width: 0 for a field that is zero throughout, 4 up to 0xFFFFFFFF and
// 8 from 0x100000000 on.
uint8_t field_size_for(uint64_t max_value) {
  if (max_value == 0) return 0;
  return max_value > 0xFFFFFFFFu ? 8 : 4;
}

// Tells only that the item uses method 0; whether its bytes have really been loaded is up to each
// extent's read_from_file flag.
bool in_memory(const Box_iloc::Item& item) { return item.construction_method == 0; }

}  // namespace

// Picks the lowest version that can hold the table. IDs or an item count above 65535 need version
// 2, a construction method other than 0 or an extent index needs version 1, and version 2 covers
// those as well.
void Box_iloc::derive_box_version() {
  bool need_v2 = m_items.size() > 0xFFFF;
  bool need_v1 = false;
  for (const auto& item : m_items) {
    if (item.item_ID > 0xFFFF) need_v2 = true;
    if (item.construction_method != 0) need_v1 = true;
    for (const auto& extent : item.extents) {
      if (extent.index != 0) need_v1 = true;
    }
  }
  set_version(need_v2 ? 2 : (need_v1 ? 1 : 0));
}

// Refuses what the current version cannot store, then sets the field widths from the largest
// values. Offsets of method 0 items are not known yet, so an upper bound takes their place: the
// widths must not change once the box is written, or patch_offsets could not rewrite it in place.
Error Box_iloc::choose_field_sizes(size_t writer_position) const {
  const uint8_t version = get_version();
  if (version > 2) return unsupported_version_error("iloc");
  if (version < 2 && m_items.size() > 0xFFFF) {
    return usage_error("iloc box version " + std::to_string(version) + " cannot hold " +
                       std::to_string(m_items.size()) + " items");
  }

  bool has_mdat_items = false;
  uint64_t mdat_bytes = 0;
  uint64_t max_length = 0;
  uint64_t max_offset = 0;
  uint64_t max_base = 0;
  uint64_t max_index = 0;

  for (const auto& item : m_items) {
    if (version < 2 && item.item_ID > 0xFFFF) {
      return usage_error("iloc box version " + std::to_string(version) + " cannot hold item ID " +
                         std::to_string(item.item_ID));
    }
    if (version == 0 && item.construction_method != 0) {
      return usage_error("iloc box version 0 cannot hold construction method " +
                         std::to_string(item.construction_method));
    }
    // The extent count is a 16-bit field in all versions, and write_body would cut off a larger
    // number.
    if (item.extents.size() > 0xFFFF) {
      return usage_error(item_text(item.item_ID) + " has more extents than an iloc box can hold");
    }

    if (in_memory(item)) {
      has_mdat_items = true;
      for (const auto& extent : item.extents) {
        if (extent.read_from_file) {
          return usage_error(item_text(item.item_ID) +
                             ": its data is still in the file that was read; it must be "
                             "loaded into memory before the file is written");
        }
        auto sum = checked_add(mdat_bytes, extent.data.size());
        if (!sum) return usage_error("Item data too large");
        mdat_bytes = *sum;
        max_length = std::max<uint64_t>(max_length, extent.data.size());
        max_index = std::max(max_index, extent.index);
      }
    } else {
      // Offsets into 'idat' are final already, so their real values are used and not an estimate.
      max_base = std::max(max_base, item.base_offset);
      for (const auto& extent : item.extents) {
        max_length = std::max(max_length, extent.length);
        max_offset = std::max(max_offset, extent.offset);
        max_index = std::max(max_index, extent.index);
      }
    }
  }

  // Offsets of the mdat data lie below the current position plus what the
  // rest of the meta box, the mdat header and the data itself take.
  auto mdat_end = checked_add(writer_position, mdat_bytes);
  // At position 1000 with 5000 bytes of data the bound is 6000 + 268435456 = 268441456, which fits
  // 4-byte offsets. Once it passes 0xFFFFFFFF, 8 bytes are used, even if the final offsets turn
  // out smaller.
  auto bound = mdat_end ? checked_add(*mdat_end, kMetaHeadroom) : std::nullopt;
  if (!bound) return usage_error("Item data too large");
  if (has_mdat_items) max_offset = std::max(max_offset, *bound);

  // Offsets and lengths get at least 4 bytes even if all are zero, because parse refuses an item
  // with several extents when these fields are absent.
  m_offset_size = std::max<uint8_t>(4, field_size_for(max_offset));
  m_length_size = std::max<uint8_t>(4, field_size_for(max_length));
  m_base_offset_size = field_size_for(max_base);
  m_index_size = field_size_for(max_index);

  if (version == 0 && m_index_size != 0) {
    return usage_error("iloc box version 0 cannot hold extent indices");
  }
  return Error::Ok;
}

// Runs twice for a written file, first with provisional offsets and then from patch_offsets. Both
// runs have to produce the same number of bytes, so the layout depends only on the version, the
// chosen widths and the numbers of items and extents.
Error Box_iloc::write_body(StreamWriter& writer) const {
  const uint8_t version = get_version();

  // Two widths share a byte, the first in the high half: offsets and lengths of 4 bytes each give
  // 0x44.
  writer.write8(static_cast<uint8_t>((m_offset_size << 4) | m_length_size));
  writer.write8(
      static_cast<uint8_t>((m_base_offset_size << 4) | (version >= 1 ? m_index_size : 0)));

  if (version < 2) {
    writer.write16(static_cast<uint16_t>(m_items.size()));
  } else {
    writer.write32(static_cast<uint32_t>(m_items.size()));
  }

  for (const auto& item : m_items) {
    if (version < 2) {
      writer.write16(static_cast<uint16_t>(item.item_ID));
    } else {
      writer.write32(item.item_ID);
    }
    if (version >= 1) writer.write16(item.construction_method & 0xF);
    writer.write16(item.data_reference_index);
    // Method 0 extents carry absolute file positions, so their base is written as 0; a base left
    // over from reading would be added a second time.
    writer.write(m_base_offset_size, in_memory(item) ? 0 : item.base_offset);
    writer.write16(static_cast<uint16_t>(item.extents.size()));

    for (const auto& extent : item.extents) {
      if (version >= 1) writer.write(m_index_size, extent.index);
      writer.write(m_offset_size, extent.offset);
      // The buffer size is used here because extent.length of in-memory data is only sure to match
      // it after write_mdat_after_iloc has run.
      writer.write(m_length_size, in_memory(item) ? extent.data.size() : extent.length);
    }
  }
  return Error::Ok;
}

Error Box_iloc::write(StreamWriter& writer) const {
  // Cleared first, so that after a failed write the patching methods refuse to work with the
  // position of an earlier one.
  m_written = false;
  if (Error err = choose_field_sizes(writer.get_position())) return err;

  size_t box_start = reserve_box_header_space(writer);
  size_t body_start = writer.get_position();
  if (Error err = write_body(writer)) return err;
  // The size is taken before the header goes in front. The start of the body is then found by
  // counting back from the end, which works whatever length the header has.
  m_iloc_body_size = writer.get_position() - body_start;
  if (Error err = prepend_header(writer, box_start)) return err;

  // The body ends the writer's data now.
  m_iloc_body_start = writer.data_size() - m_iloc_body_size;
  m_written = true;
  return Error::Ok;
}

Error Box_iloc::patch_offsets(StreamWriter& writer) const {
  if (!m_written) return usage_error("The iloc box must be written before its offsets are patched");

  // With 4-byte fields a larger offset would lose its upper bits without notice. Only method 0
  // offsets need the test, since the others were known when the width was chosen.
  if (m_offset_size == 4) {
    for (const auto& item : m_items) {
      if (!in_memory(item)) continue;
      for (const auto& extent : item.extents) {
        if (extent.offset > 0xFFFFFFFFu) {
          return Error(orvi_error_Encoding_error, orvi_suberror_Unspecified,
                       "Item data offsets do not fit the 32-bit fields of the iloc box");
        }
      }
    }
  }

  // The body is overwritten where it stands, and the writer returns to its old position even on an
  // error, so that later output continues after the existing data.
  const size_t end = writer.get_position();
  writer.set_position(m_iloc_body_start);
  Error err = write_body(writer);
  const size_t written = writer.get_position() - m_iloc_body_start;
  writer.set_position(end);
  if (err) return err;
  // A different length means that items or extents were added or removed since write, so the
  // rewritten body no longer matches the space set aside for it.
  if (written != m_iloc_body_size) {
    return usage_error("The iloc box changed between writing it and patching its offsets");
  }
  return Error::Ok;
}

// Writes the mdat header, gives every method 0 extent its final position and then patches the
// table. With tail null the data goes into the writer. Otherwise only pointers and sizes are
// listed, so the caller has to put those bytes directly after the writer's data, in the same
// order, and leave the items unchanged until then.
Error Box_iloc::write_mdat_after_iloc(StreamWriter& writer, std::vector<DataSpan>* tail) {
  if (!m_written) return usage_error("The iloc box must be written before the mdat box");

  uint64_t total = 0;
  for (const auto& item : m_items) {
    if (!in_memory(item)) continue;
    for (const auto& extent : item.extents) total += extent.data.size();
  }

  // The box size includes the 8-byte header, so 4294967287 data bytes are the most a 32-bit size
  // can describe.
  const bool large = total > 0xFFFFFFFFu - 8;
  if (large) {
    // A 32-bit size of 1 says that the real size follows the type as 64 bits, which makes the
    // header 16 bytes long.
    writer.write32(1);
    writer.write32(fourcc("mdat"));
    writer.write64(total + 16);
  } else {
    writer.write32(static_cast<uint32_t>(total + 8));
    writer.write32(fourcc("mdat"));
  }

  // The data follows the header; it is written or listed in item order.
  uint64_t position = writer.get_position();
  for (auto& item : m_items) {
    if (!in_memory(item)) continue;
    item.base_offset = 0;
    for (auto& extent : item.extents) {
      extent.offset = position;
      extent.length = extent.data.size();
      // Advances for listed data too, so the offsets are the same whether or not a tail is used.
      position += extent.data.size();
      if (!tail) {
        writer.write(extent.data);
      } else if (!extent.data.empty()) {
        tail->push_back({extent.data.data(), extent.data.size()});
      }
    }
  }

  // Only now are all positions known, so the table written earlier can get its real offsets.
  return patch_offsets(writer);
}

// Moves the method 0 offsets by a fixed amount and rewrites the table. Offsets into 'idat' are
// relative to that box and stay as they are. Each call adds to the current values, so the same
// shift must not be applied twice.
Error Box_iloc::patch_file_pointers(StreamWriter& writer, size_t offset) {
  if (!m_written) return usage_error("The iloc box must be written before its offsets are patched");
  for (auto& item : m_items) {
    if (!in_memory(item)) continue;
    for (auto& extent : item.extents) {
      auto moved = checked_add(extent.offset, offset);
      if (!moved) return usage_error("Item data offset too large");
      extent.offset = *moved;
    }
  }
  return patch_offsets(writer);
}

// The widths shown are those of the last parse or write, whichever set them later.
std::string Box_iloc::dump(Indent& indent) const {
  std::ostringstream sstr;
  sstr << FullBox::dump(indent);
  sstr << indent << "offset_size: " << static_cast<int>(m_offset_size) << "\n"
       << indent << "length_size: " << static_cast<int>(m_length_size) << "\n"
       << indent << "base_offset_size: " << static_cast<int>(m_base_offset_size) << "\n";
  if (get_version() >= 1)
    sstr << indent << "index_size: " << static_cast<int>(m_index_size) << "\n";
  for (const auto& item : m_items) {
    sstr << indent << "item ID: " << item.item_ID << "\n";
    indent++;
    sstr << indent << "construction method: " << static_cast<int>(item.construction_method) << "\n";
    sstr << indent << "data_reference_index: " << item.data_reference_index << "\n";
    sstr << indent << "base_offset: " << item.base_offset << "\n";
    sstr << indent << "extents:";
    for (const auto& extent : item.extents) {
      uint64_t length =
          (in_memory(item) && !extent.read_from_file) ? extent.data.size() : extent.length;
      sstr << ' ' << extent.offset << ',' << length;
      if (extent.index != 0) sstr << ";index=" << extent.index;
    }
    sstr << "\n";
    indent--;
  }
  return sstr.str();
}

// ---------------------------------------------------------------------------
// idat

Error Box_idat::parse(BitstreamRange& range, const orvi_security_limits* limits) {
  uint64_t size = range.get_remaining_bytes();
  // The size comes from the file, so it is held against the memory limit before the read allocates
  // that much.
  if (Error err = check_memory_block_size(limits, size, "the idat box")) return err;
  m_data = range.read(static_cast<size_t>(size));
  return range.get_error();
}

// Returns where the new bytes start, which is the old size: appending 20 bytes to 100 gives 100.
// Box_iloc builds the extent offset from this value.
uint64_t Box_idat::append_data(const std::vector<uint8_t>& data) {
  uint64_t offset = m_data.size();
  m_data.insert(m_data.end(), data.begin(), data.end());
  return offset;
}

Error Box_idat::write(StreamWriter& writer) const {
  size_t box_start = reserve_box_header_space(writer);
  writer.write(m_data);
  return prepend_header(writer, box_start);
}

std::string Box_idat::dump(Indent& indent) const {
  std::ostringstream sstr;
  sstr << Box::dump(indent);
  sstr << indent << "number of data bytes: " << m_data.size() << "\n";
  return sstr.str();
}

// ---------------------------------------------------------------------------
// mdat

Error Box_mdat::parse(BitstreamRange& range, const orvi_security_limits*) {
  // Only the position and size of the content are recorded, not the bytes; items reach them
  // through the file data and their iloc offsets.
  m_data_start_pos = range.get_position();
  m_data_size = range.get_remaining_bytes();
  m_data.clear();
  // An empty box has nothing left to load, so it counts as complete and can be written again.
  m_has_data = m_data_size == 0;
  range.skip_to_end_of_box();
  return Error::Ok;
}

Error Box_mdat::write(StreamWriter& writer) const {
  // Without this test, a box that was read with content would be written out empty.
  if (!m_has_data) {
    return usage_error(
        "An mdat box read from a file does not hold its content and cannot be "
        "written");
  }
  size_t box_start = reserve_box_header_space(writer);
  writer.write(m_data);
  return prepend_header(writer, box_start);
}

std::string Box_mdat::dump(Indent& indent) const {
  std::ostringstream sstr;
  sstr << Box::dump(indent);
  sstr << indent << "data start: " << m_data_start_pos << "\n";
  sstr << indent << "data size: " << m_data_size << "\n";
  return sstr.str();
}

}  // namespace orvi
