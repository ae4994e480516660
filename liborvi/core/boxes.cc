/*
 * Converts the boxes of an ISO base media (HEIF-style) file between their byte layout and C++
 * fields, and edits the item data that these boxes describe. A box class reads its body in parse
 * from a bounded BitstreamRange and prints its fields in dump; its write reserves header space,
 * emits the body and fills in the header last. For boxes whose layout depends on the size of their
 * values, derive_box_version picks the smallest fitting layout and must run after the last edit
 * and before write, which refuses values that do not fit. Box_iloc carries the most state: write
 * records where its body landed, write_mdat_after_iloc then emits the item bytes and learns their
 * offsets, and patch_offsets rewrites the body in place. The file ends with exact fraction
 * arithmetic for the clean aperture and with the sample entry for video tracks.
 */
#include "core/boxes.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <iomanip>
#include <unordered_map>

#include "core/checked_math.h"
#include "core/security_limits.h"

namespace {

// Namespace-scope objects that pair a four-character code with the class for it; they are built
// during static initialisation and not referred to again here. Box_VisualSampleEntry has no entry
// in this list.
BoxRegistrar<Box_ftyp> reg_ftyp(fourcc("ftyp"));
BoxRegistrar<Box_meta> reg_meta(fourcc("meta"));
BoxRegistrar<Box_hdlr> reg_hdlr(fourcc("hdlr"));
BoxRegistrar<Box_pitm> reg_pitm(fourcc("pitm"));
BoxRegistrar<Box_iloc> reg_iloc(fourcc("iloc"));
BoxRegistrar<Box_idat> reg_idat(fourcc("idat"));
BoxRegistrar<Box_iinf> reg_iinf(fourcc("iinf"));
BoxRegistrar<Box_infe> reg_infe(fourcc("infe"));
BoxRegistrar<Box_iref> reg_iref(fourcc("iref"));
BoxRegistrar<Box_iprp> reg_iprp(fourcc("iprp"));
BoxRegistrar<Box_ipco> reg_ipco(fourcc("ipco"));
BoxRegistrar<Box_ipma> reg_ipma(fourcc("ipma"));
BoxRegistrar<Box_ispe> reg_ispe(fourcc("ispe"));
BoxRegistrar<Box_pixi> reg_pixi(fourcc("pixi"));
BoxRegistrar<Box_colr> reg_colr(fourcc("colr"));
BoxRegistrar<Box_irot> reg_irot(fourcc("irot"));
BoxRegistrar<Box_imir> reg_imir(fourcc("imir"));
BoxRegistrar<Box_clap> reg_clap(fourcc("clap"));
BoxRegistrar<Box_auxC> reg_auxC(fourcc("auxC"));
BoxRegistrar<Box_mdat> reg_mdat(fourcc("mdat"));

// Text up to a NUL or to the end of the range. Writers differ on whether the
// last string of a box carries its terminator, so a missing one is accepted.
std::string read_optional_nul_string(BitstreamRange& range) {
  std::string str;
  // At the end of the range the loop does not run and the result is empty, so several calls in a
  // row past the last string give empty strings. For the bytes 'a', 'b', 0, 'c' the first call
  // returns "ab" and the next one starts at 'c'.
  while (!range.eof()) {
    char c = static_cast<char>(range.read8());
    if (c == 0) break;
    str += c;
  }
  return str;
}

// Unsigned field of 0, 4 or 8 bytes (the sizes have been checked).
uint64_t read_sized(BitstreamRange& range, uint8_t bytes) {
  // Size 0 consumes nothing and yields 0, which is how an absent iloc field is read. Any other
  // size would also land in the default case and leave its bytes unread, shifting every later
  // field, hence the check of the sizes beforehand.
  switch (bytes) {
    case 4:
      return range.read32();
    case 8:
      return range.read64();
    default:
      return 0;
  }
}

// For counts and sizes that exceed a configured limit, although the input itself may be well
// formed.
Error limit_error(const std::string& msg) {
  return Error(orvi_error_Memory_allocation_error, orvi_suberror_Security_limit_exceeded, msg);
}

// For a declared count or a requested range that asks for more bytes than there are.
Error end_of_data(const std::string& msg) {
  return Error(orvi_error_Invalid_input, orvi_suberror_End_of_data, msg);
}

// For mistakes on the caller's side: a box in memory that its chosen layout cannot hold, or an
// edit that the item's storage does not allow.
Error usage_error(const std::string& msg) {
  return Error(orvi_error_Usage_error, orvi_suberror_Unspecified, msg);
}

std::string item_text(orvi_item_id id) { return "Item " + std::to_string(id); }

}  // namespace

// ---------------------------------------------------------------------------
// ftyp

Error Box_ftyp::parse(BitstreamRange& range, const orvi_security_limits*) {
  m_major_brand = range.read32();
  m_minor_version = range.read32();
  m_compatible_brands.clear();
  // The brand list is bounded by the box's own bytes.
  while (range.get_remaining_bytes() >= 4) m_compatible_brands.push_back(range.read32());
  // One to three bytes that do not make up a whole brand are passed over. A body of 18 bytes gives
  // 8 bytes of fixed fields, two brands and 2 skipped bytes.
  range.skip_to_end_of_box();
  return range.get_error();
}

bool Box_ftyp::has_compatible_brand(uint32_t brand) const {
  return std::find(m_compatible_brands.begin(), m_compatible_brands.end(), brand) !=
         m_compatible_brands.end();
}

void Box_ftyp::add_compatible_brand(uint32_t brand) {
  // A brand that is already listed is not added again, and the order of the existing brands stays
  // as it is.
  if (!has_compatible_brand(brand)) m_compatible_brands.push_back(brand);
}

Error Box_ftyp::write(StreamWriter& writer) const {
  // The write methods here share this frame: reserve room for the header, emit the body, then call
  // prepend_header with the start position, because the size of the box is known only once its
  // body is out.
  size_t box_start = reserve_box_header_space(writer);
  writer.write32(m_major_brand);
  writer.write32(m_minor_version);
  for (uint32_t brand : m_compatible_brands) writer.write32(brand);
  return prepend_header(writer, box_start);
}

std::string Box_ftyp::dump(Indent& indent) const {
  std::ostringstream sstr;
  sstr << Box::dump(indent);
  sstr << indent << "major brand: " << fourcc_to_string(m_major_brand) << "\n";
  sstr << indent << "minor version: " << m_minor_version << "\n";
  sstr << indent << "compatible brands: ";
  for (size_t i = 0; i < m_compatible_brands.size(); i++) {
    if (i) sstr << ',';
    sstr << fourcc_to_string(m_compatible_brands[i]);
  }
  sstr << "\n";
  return sstr.str();
}

// ---------------------------------------------------------------------------
// meta

Error Box_meta::parse(BitstreamRange& range, const orvi_security_limits* limits) {
  // An Error tests as true when something went wrong, so this form passes a failure on and falls
  // through on success. The version is known only after this call.
  if (Error err = parse_full_box_header(range)) return err;
  if (get_version() != 0) return unsupported_version_error("meta");
  // Passing 0 means that no number of children was declared; iinf passes its entry count in the
  // same place.
  return read_children(range, 0, limits);
}

Error Box_meta::write(StreamWriter& writer) const {
  size_t box_start = reserve_box_header_space(writer);
  // When a child cannot be written, the writer already holds the reserved space and perhaps some
  // children, so its content is an unfinished box after an error.
  if (Error err = write_children(writer)) return err;
  return prepend_header(writer, box_start);
}

std::string Box_meta::dump(Indent& indent) const {
  return FullBox::dump(indent) + dump_children(indent);
}

// ---------------------------------------------------------------------------
// hdlr

Error Box_hdlr::parse(BitstreamRange& range, const orvi_security_limits*) {
  if (Error err = parse_full_box_header(range)) return err;
  if (get_version() != 0) return unsupported_version_error("hdlr");
  m_pre_defined = range.read32();
  m_handler_type = range.read32();
  // The reserved words are kept without being checked and go out again unchanged in write.
  for (uint32_t& r : m_reserved) r = range.read32();
  // The fixed fields must be complete, whereas the name may be missing: a body that ends here
  // leaves it empty. That is why the error check sits between the two.
  if (range.error()) return range.get_error();
  m_name = read_optional_nul_string(range);
  return range.get_error();
}

Error Box_hdlr::write(StreamWriter& writer) const {
  size_t box_start = reserve_box_header_space(writer);
  writer.write32(m_pre_defined);
  writer.write32(m_handler_type);
  for (uint32_t r : m_reserved) writer.write32(r);
  writer.write(m_name);
  return prepend_header(writer, box_start);
}

std::string Box_hdlr::dump(Indent& indent) const {
  std::ostringstream sstr;
  sstr << FullBox::dump(indent);
  sstr << indent << "pre_defined: " << m_pre_defined << "\n";
  sstr << indent << "handler_type: " << fourcc_to_string(m_handler_type) << "\n";
  sstr << indent << "name: " << m_name << "\n";
  return sstr.str();
}

// ---------------------------------------------------------------------------
// pitm

Error Box_pitm::parse(BitstreamRange& range, const orvi_security_limits*) {
  if (Error err = parse_full_box_header(range)) return err;
  if (get_version() > 1) return unsupported_version_error("pitm");
  // Version 0 stores the primary item's ID in 16 bits, version 1 in 32 bits.
  m_item_ID = get_version() == 0 ? range.read16() : range.read32();
  return range.get_error();
}

// ID 65535 still gives version 0, and 65536 gives version 1. Call it after the ID has been set,
// since write uses the version as it finds it.
void Box_pitm::derive_box_version() { set_version(m_item_ID > 0xFFFF ? 1 : 0); }

Error Box_pitm::write(StreamWriter& writer) const {
  if (get_version() > 1) return unsupported_version_error("pitm");
  // Catches an ID that was changed after the version was chosen; the cast to 16 bits below would
  // turn 65536 into 0. The checks come before any space is reserved, so a refused box leaves the
  // writer untouched.
  if (get_version() == 0 && m_item_ID > 0xFFFF) {
    return usage_error("pitm box version 0 cannot hold item ID " + std::to_string(m_item_ID));
  }
  size_t box_start = reserve_box_header_space(writer);
  if (get_version() == 0) {
    writer.write16(static_cast<uint16_t>(m_item_ID));
  } else {
    writer.write32(m_item_ID);
  }
  return prepend_header(writer, box_start);
}

std::string Box_pitm::dump(Indent& indent) const {
  std::ostringstream sstr;
  sstr << FullBox::dump(indent);
  sstr << indent << "item_ID: " << m_item_ID << "\n";
  return sstr.str();
}

// ---------------------------------------------------------------------------
// iloc: reading

namespace {

// The sizes come from 4-bit fields, so a file can state anything from 0 to 15, while read_sized
// knows only these three.
bool valid_iloc_field_size(uint8_t size) { return size == 0 || size == 4 || size == 8; }

// A borrowed view of one extent's bytes, in the file buffer, in the idat box or in the extent's
// own vector. It owns nothing and dangles as soon as that storage is resized or freed.
struct DataPiece {
  const uint8_t* data;
  uint64_t size;
};

// The second argument completes the sentence "lies outside the ...", so it must be a noun phrase
// without an article.
Error outside_error(orvi_item_id id, const char* where) {
  return Error(orvi_error_Invalid_input, orvi_suberror_End_of_data,
               item_text(id) + " has an extent that lies outside the " + where);
}

// Where the bytes of each extent lie. Every extent is checked against the
// data it points into.
Result<std::vector<DataPiece>> resolve_item_data(const Box_iloc::Item& item,
                                                 const uint8_t* file_data, uint64_t file_size,
                                                 const Box_idat* idat) {
  // The pieces keep the order of the extents; joined together they are the item's data. An item
  // without extents gives an empty list and no error.
  std::vector<DataPiece> pieces;

  // Method 0 addresses the file and method 1 the idat box. The parser stores higher values as they
  // are, so this is where they are refused, and only for the item whose data is wanted.
  if (item.construction_method > 1) {
    return Error(orvi_error_Unsupported_feature, orvi_suberror_Unsupported_item_construction_method,
                 item_text(item.item_ID) + " uses construction method " +
                     std::to_string(item.construction_method) + ", which is not supported");
  }

  for (const auto& extent : item.extents) {
    // Such an extent needs no range check, since its pointer and size both come from its own
    // vector. Its offset and length fields are ignored here.
    if (item.construction_method == 0 && !extent.read_from_file) {
      // Data held in memory by the writer.
      pieces.push_back({extent.data.data(), extent.data.size()});
      continue;
    }

    // Index 0 stands for the file itself. The test sits inside the loop, after the in-memory case,
    // so it applies only to extents that have to be looked up.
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
      // A null file pointer counts as a file of 0 bytes. Any extent that needs bytes then fails
      // the range check below, before a pointer is formed from it.
      available = file_data ? file_size : 0;
      where = "file";
    } else {
      if (!idat) {
        return Error(orvi_error_Invalid_input, orvi_suberror_No_idat_box,
                     item_text(item.item_ID) + " is stored in an 'idat' box, but there is none");
      }
      // This pointer holds only until the idat data grows, so pieces must not be kept across
      // Box_idat::append_data.
      base = idat->get_data().data();
      available = idat->get_data().size();
      where = "'idat' box";
    }

    // Both offsets are 64-bit values from the file, so their sum may overflow. Ruling out a start
    // beyond the end also keeps the subtraction below from wrapping. With 100 bytes available,
    // base 20 and offset 30, length 0 gives the 50 bytes from 50 on, while length 51 is refused.
    auto start = checked_add(item.base_offset, extent.offset);
    if (!start || *start > available) return outside_error(item.item_ID, where);

    // Length 0: up to the end of the data.
    uint64_t length = extent.length == 0 ? available - *start : extent.length;
    if (!range_within(*start, length, available)) return outside_error(item.item_ID, where);

    pieces.push_back({base + *start, length});
  }
  return pieces;
}

// Extents may overlap, so the sum can be larger than the data they point into and is not bounded
// by the file size; this is why each addition is checked.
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

  // One 16-bit word holds four 4-bit sizes, from the top: offset, length, base offset and index.
  // For example 0x4440 means 4-byte offsets, lengths and base offsets and no extent index.
  uint16_t sizes = range.read16();
  const uint8_t offset_size = static_cast<uint8_t>(sizes >> 12);
  const uint8_t length_size = static_cast<uint8_t>((sizes >> 8) & 0xF);
  const uint8_t base_offset_size = static_cast<uint8_t>((sizes >> 4) & 0xF);
  // Version 0 has no extent index, so its lowest four bits are ignored rather than checked.
  const uint8_t index_size = version >= 1 ? static_cast<uint8_t>(sizes & 0xF) : 0;

  for (uint8_t size : {offset_size, length_size, base_offset_size, index_size}) {
    if (!valid_iloc_field_size(size)) {
      return Error(orvi_error_Invalid_input, orvi_suberror_Invalid_parameter_value,
                   "iloc box uses a field size of " + std::to_string(size) +
                       " bytes; only 0, 4 and 8 are allowed");
    }
  }

  // Versions 0 and 1 count items in 16 bits, version 2 in 32 bits.
  const uint32_t item_count = version < 2 ? range.read16() : range.read32();
  if (range.error()) return range.get_error();

  // Without limits, or with a limit of 0, the number of items is bounded only by the bytes of the
  // box, through the next check.
  const uint32_t max_items = limits ? limits->max_items : 0;
  if (max_items != 0 && item_count > max_items) {
    return limit_error("iloc box declares " + std::to_string(item_count) +
                       " items, more than the security limit of " + std::to_string(max_items));
  }

  // Every count is checked against the bytes it needs before anything is
  // stored.
  const uint64_t min_item_bytes =
      (version < 2 ? 2 : 4) + (version >= 1 ? 2 : 0) + 2 + base_offset_size + 2;
  // The smallest entry holds the ID, the construction method from version 1 on, the data reference
  // index, the base offset and the extent count. Version 1 with 4-byte base offsets needs
  // 2+2+2+4+2 = 12 bytes, so 100 remaining bytes hold at most 8 items. The divisor is at least 6,
  // and dividing avoids a product that could overflow.
  if (item_count > range.get_remaining_bytes() / min_item_bytes) {
    return end_of_data("iloc box declares " + std::to_string(item_count) +
                       " items, but holds at most " +
                       std::to_string(range.get_remaining_bytes() / min_item_bytes));
  }

  const uint64_t extent_bytes = static_cast<uint64_t>(index_size) + offset_size + length_size;
  const uint32_t max_extents = limits ? limits->max_iloc_extents_per_item : 0;

  // The errors above leave the previous items in place; an error inside the loop leaves the items
  // read so far.
  m_items.clear();
  for (uint32_t i = 0; i < item_count; i++) {
    Item item;
    item.item_ID = version < 2 ? range.read16() : range.read32();
    // The method sits in the low 4 bits and the other 12 are dropped. Values above 1 are accepted
    // here, so that one item with an unsupported method does not make the whole box unreadable.
    if (version >= 1) item.construction_method = static_cast<uint8_t>(range.read16() & 0xF);
    item.data_reference_index = range.read16();
    item.base_offset = read_sized(range, base_offset_size);
    const uint16_t extent_count = range.read16();
    // The extent count must be known to be real before it is compared with limits and used for an
    // allocation.
    if (range.error()) return range.get_error();

    if (max_extents != 0 && extent_count > max_extents) {
      return limit_error(item_text(item.item_ID) + " has " + std::to_string(extent_count) +
                         " extents in the iloc box, more than the security limit of " +
                         std::to_string(max_extents));
    }
    // Extents that take no bytes cannot be bounded by the bytes left, and the division in the
    // other branch would be by zero. A single extent is allowed: its offset and length read as 0,
    // which means all data from the base offset on.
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

    // By now the count has passed the limit and the byte check, so the allocation is in proportion
    // to what the box really holds.
    item.extents.resize(extent_count);
    for (Extent& extent : item.extents) {
      // Marks the bytes as not yet in memory. For construction method 0, appending, replacing and
      // writing refuse such an extent; for idat items the mark is not consulted.
      extent.read_from_file = true;
      extent.index = read_sized(range, index_size);
      extent.offset = read_sized(range, offset_size);
      extent.length = read_sized(range, length_size);
    }
    // Entries with the same ID are all kept; lookups return the first of them.
    m_items.push_back(std::move(item));
  }

  return range.get_error();
}

// The first match wins, and null means that there is no entry. The pointer refers into m_items and
// becomes invalid when items are added or deleted.
const Box_iloc::Item* Box_iloc::get_item(orvi_item_id id) const {
  for (const auto& item : m_items) {
    if (item.item_ID == id) return &item;
  }
  return nullptr;
}

Box_iloc::Item* Box_iloc::find_item(orvi_item_id id) {
  for (auto& item : m_items) {
    if (item.item_ID == id) return &item;
  }
  return nullptr;
}

// A size that needs neither file nor idat box: it adds up what the extents state. A stored length
// of 0 counts as 0 here, because the end of the data is unknown; the overload that takes the file
// size resolves it. An unknown item also gives 0.
uint64_t Box_iloc::get_item_data_size(orvi_item_id item_ID) const {
  const Item* item = get_item(item_ID);
  if (!item) return 0;
  uint64_t total = 0;
  for (const auto& extent : item->extents) {
    uint64_t len = (item->construction_method == 0 && !extent.read_from_file) ? extent.data.size()
                                                                              : extent.length;
    auto sum = checked_add(total, len);
    // On overflow the sum sticks at UINT64_MAX: any further non-empty extent overflows again, and
    // an empty one leaves it unchanged.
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
  // The pieces serve only for their sizes here; their pointers must not be read through, as there
  // are no file bytes behind them.
  auto pieces = resolve_item_data(*item, &kNoData, file_size, idat.get());
  if (!pieces) return pieces.error();
  return total_size(*pieces, item_ID);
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

  // Resolving first means that each extent is checked even when the requested part touches only
  // one of them, so a broken extent anywhere makes the read fail.
  auto pieces = resolve_item_data(*item, file_data, file_size, idat.get());
  if (!pieces) return pieces.error();
  auto total = total_size(*pieces, item_ID);
  if (!total) return total.error();

  // UINT64_MAX asks for everything from offset to the end of the item. The offset is tested first,
  // since the subtraction would wrap for an offset beyond the end.
  if (size == UINT64_MAX) {
    if (offset > *total) return outside_error(item_ID, "item data");
    size = *total - offset;
  }
  if (!range_within(offset, size, *total)) {
    return end_of_data("Requested " + std::to_string(size) + " bytes at offset " +
                       std::to_string(offset) + " of item " + std::to_string(item_ID) +
                       ", which has " + std::to_string(*total) + " bytes");
  }

  // The new bytes are appended to what dest already holds, so the limit is applied to the combined
  // size and not just to this read.
  auto new_size = checked_add(dest->size(), size);
  // The comparison with SIZE_MAX matters where size_t is narrower than 64 bits and the cast below
  // would cut the size.
  if (!new_size || *new_size > SIZE_MAX) return limit_error("Item data too large");
  if (Error err = check_memory_block_size(limits, *new_size, "item data")) return err;

  dest->reserve(static_cast<size_t>(*new_size));
  // Cannot overflow, because offset plus size was found to lie within the total.
  const uint64_t end = offset + size;
  uint64_t piece_start = 0;
  // Positions count through the joined pieces, and each piece is cut to the requested window. With
  // pieces of 10 and 20 bytes, offset 5 and size 10, the window is 5 to 15: the first piece gives
  // its last 5 bytes and the second its first 5. A size of 0 copies nothing and succeeds.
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
  if (construction_method > 1) {
    return usage_error("Item data can only be appended with construction method 0 or 1");
  }
  if (construction_method == 1 && !idat) {
    return usage_error("Appending data to " + item_text(item_ID) + " in 'idat' needs the idat box");
  }

  Item* item = find_item(item_ID);
  if (item) {
    // The construction method belongs to the item and not to the extent, so one item cannot have
    // data both in mdat and in idat.
    if (item->construction_method != construction_method) {
      return usage_error(item_text(item_ID) + " is stored with construction method " +
                         std::to_string(item->construction_method) + ", not " +
                         std::to_string(construction_method));
    }
    // Bytes that were never loaded cannot be extended in memory. Items in the idat box need no
    // such test, as that box holds its data after parsing.
    if (construction_method == 0) {
      for (const auto& extent : item->extents) {
        if (extent.read_from_file) {
          return usage_error(item_text(item_ID) + ": its data is still in the file that was read");
        }
      }
    }
  } else {
    Item new_item;
    new_item.item_ID = item_ID;
    new_item.construction_method = construction_method;
    m_items.push_back(std::move(new_item));
    // The pointer is taken after push_back, which may move the whole vector.
    item = &m_items.back();
  }

  if (construction_method == 0) {
    // One extent per item: its bytes grow with every append.
    if (item->extents.empty()) item->extents.emplace_back();
    Extent& extent = item->extents.back();
    extent.data.insert(extent.data.end(), data.begin(), data.end());
    // Keeps the stored length in step with the vector. The offset is not known yet;
    // write_mdat_after_iloc sets it.
    extent.length = extent.data.size();
    return Error::Ok;
  }

  uint64_t idat_offset = idat->append_data(data);
  if (idat_offset < item->base_offset) {
    return usage_error(item_text(item_ID) + " has a base offset beyond the end of its idat data");
  }
  // Extent offsets in the idat box are relative to the item's base offset. If the box held 100
  // bytes before the append and the base is 40, the new bytes start at 60.
  uint64_t offset = idat_offset - item->base_offset;
  if (!item->extents.empty()) {
    Extent& last = item->extents.back();
    auto last_end = checked_add(last.offset, last.length);
    // Bytes that directly follow the last extent extend it instead of opening a new one: an extent
    // at 60 with length 20 ends at 80 and absorbs data at 80. If another item was appended in
    // between, the ends do not meet and a new extent follows. A last extent of length 0 is left
    // alone, since 0 means "to the end of the data".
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

Error Box_iloc::replace_data(orvi_item_id item_ID, uint64_t output_offset,
                             const std::vector<uint8_t>& data, uint8_t construction_method,
                             Box_idat* idat) {
  // Overwrites bytes in place and never changes the size of the item; the range to replace must
  // lie wholly inside the existing data.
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
    // The whole item is checked before a byte is changed, so a refused call leaves the data as it
    // was.
    for (const auto& extent : item->extents) {
      if (extent.read_from_file) {
        return usage_error(item_text(item_ID) + ": its data is still in the file that was read");
      }
      total += extent.data.size();
    }
    if (!range_within(output_offset, data.size(), total)) return outside;

    uint64_t pos = 0;
    size_t src = 0;
    // src counts the bytes already placed, so output_offset + src is the next position to fill.
    // With extents of 4 and 6 bytes, offset 2 and 5 new bytes, the first extent takes 2 bytes at
    // its position 2; the second covers 4 to 7 and takes the other 3 at its start.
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

  // Method 0 has returned above, so what remains must be method 1 with an idat box to write into.
  if (construction_method != 1 || !idat) {
    return usage_error("Replacing data of " + item_text(item_ID) + " needs its idat box");
  }

  // No file data is needed, since method 1 resolves against the idat box alone.
  auto pieces = resolve_item_data(*item, nullptr, 0, idat);
  if (!pieces) return pieces.error();
  auto total = total_size(*pieces, item_ID);
  if (!total) return total.error();
  if (!range_within(output_offset, data.size(), *total)) return outside;

  uint8_t* idat_bytes = idat->get_data().data();
  uint64_t pos = 0;
  size_t src = 0;
  // The same walk as above, over the pieces in the idat box. If extents overlap there, the later
  // one overwrites the earlier, and other items that share these bytes change with it.
  for (const auto& piece : *pieces) {
    const uint64_t piece_end = pos + piece.size;
    const uint64_t from = std::max(pos, output_offset + src);
    const uint64_t to = std::min(piece_end, output_offset + data.size());
    if (from < to) {
      // The pieces hold const pointers, so the place is turned back into an index from the start
      // of the idat data and applied to the writable pointer.
      size_t at = static_cast<size_t>(piece.data - idat_bytes) + static_cast<size_t>(from - pos);
      std::memcpy(idat_bytes + at, data.data() + src, static_cast<size_t>(to - from));
      src += static_cast<size_t>(to - from);
    }
    pos = piece_end;
  }
  return Error::Ok;
}

// Removes every entry with this ID and does nothing if there is none. Data held in the extents
// goes with the entry, while bytes in an idat box stay there, so the offsets of other items remain
// right.
void Box_iloc::delete_item(orvi_item_id item_ID) {
  std::erase_if(m_items, [item_ID](const Item& item) { return item.item_ID == item_ID; });
}

// ---------------------------------------------------------------------------
// iloc: writing

namespace {

// Room left for the rest of the meta box and the mdat header when deciding
// whether 32-bit offsets suffice.
constexpr uint64_t kMetaHeadroom = 256ull * 1024 * 1024;

// Gives 0 for a maximum of 0, 4 for 1 up to 4294967295, and 8 above that. Width 0 drops the field
// from the box altogether.
uint8_t field_size_for(uint64_t max_value) {
  if (max_value == 0) return 0;
  return max_value > 0xFFFFFFFFu ? 8 : 4;
}

// Looks at the construction method alone, so it is also true for an item whose bytes are still in
// the file. The writing path relies on choose_field_sizes to refuse those first.
bool in_memory(const Box_iloc::Item& item) { return item.construction_method == 0; }

}  // namespace

// Version 2 is needed for more than 65535 items or an ID above 65535, version 1 for a construction
// method other than 0 or an extent index. Version 2 takes precedence, as it has the fields of
// version 1 as well.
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

// Checks that the items fit the version and picks the four field widths, all before write emits
// anything. The widths are stored in members although the method is const, because write_body must
// use the same ones again when the offsets are patched.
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
    // The number of extents is a 16-bit field in each version.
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
      // Only idat items count towards the base offset, as write_body stores 0 for items in mdat.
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
  // The real mdat offsets are not known yet, so an upper bound takes their place. At position 1000
  // with 5000 data bytes it is 6000 + 268435456 = 268441456, which fits 4 bytes; data close to 4
  // GiB leads to 8-byte offsets.
  auto bound = mdat_end ? checked_add(*mdat_end, kMetaHeadroom) : std::nullopt;
  if (!bound) return usage_error("Item data too large");
  if (has_mdat_items) max_offset = std::max(max_offset, *bound);

  // Offsets and lengths get at least 4 bytes, even if all are 0: parse refuses several extents
  // that have neither field. Base offset and index may shrink to nothing.
  m_offset_size = std::max<uint8_t>(4, field_size_for(max_offset));
  m_length_size = std::max<uint8_t>(4, field_size_for(max_length));
  m_base_offset_size = field_size_for(max_base);
  m_index_size = field_size_for(max_index);

  // Version 0 has no place for an index, and dropping it silently would change the meaning of the
  // item.
  if (version == 0 && m_index_size != 0) {
    return usage_error("iloc box version 0 cannot hold extent indices");
  }
  return Error::Ok;
}

// Shared by write and patch_offsets. The number of bytes it emits must depend only on the version,
// the field widths and the number of items and extents, never on the offsets, or the second pass
// would not fit over the first.
Error Box_iloc::write_body(StreamWriter& writer) const {
  const uint8_t version = get_version();

  // The reverse of the split in parse: 4-byte offsets and lengths give 0x44. The next byte holds
  // the base offset size and, from version 1 on, the index size.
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
    // Offsets of mdat items count from the start of the output, so their base is 0.
    writer.write(m_base_offset_size, in_memory(item) ? 0 : item.base_offset);
    writer.write16(static_cast<uint16_t>(item.extents.size()));

    for (const auto& extent : item.extents) {
      if (version >= 1) writer.write(m_index_size, extent.index);
      // On the first pass the offsets of mdat items are not final; the value only fills the field
      // until patch_offsets runs.
      writer.write(m_offset_size, extent.offset);
      writer.write(m_length_size, in_memory(item) ? extent.data.size() : extent.length);
    }
  }
  return Error::Ok;
}

Error Box_iloc::write(StreamWriter& writer) const {
  // Cleared first, so that after a failed write the patching methods refuse to work with positions
  // from an earlier one.
  m_written = false;
  if (Error err = choose_field_sizes(writer.get_position())) return err;

  size_t box_start = reserve_box_header_space(writer);
  size_t body_start = writer.get_position();
  if (Error err = write_body(writer)) return err;
  // Only the size is taken here. The start is worked out after prepend_header, from the end of the
  // data, so it is right even if adding the header moves the body.
  m_iloc_body_size = writer.get_position() - body_start;
  if (Error err = prepend_header(writer, box_start)) return err;

  // The body ends the writer's data now.
  m_iloc_body_start = writer.data_size() - m_iloc_body_size;
  // From here on the recorded start is an absolute position in the writer. It stays right only
  // while nothing is inserted before the box.
  m_written = true;
  return Error::Ok;
}

Error Box_iloc::patch_offsets(StreamWriter& writer) const {
  if (!m_written) return usage_error("The iloc box must be written before its offsets are patched");

  // The widths were fixed in write and cannot grow now, since a larger body would push along
  // whatever follows it. An offset above 4294967295 is therefore an error instead of being cut to
  // 32 bits.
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

  // The writer goes back over the old body and then returns to the end. The position is restored
  // before the error is looked at, so later output continues in the right place either way.
  const size_t end = writer.get_position();
  writer.set_position(m_iloc_body_start);
  Error err = write_body(writer);
  const size_t written = writer.get_position() - m_iloc_body_start;
  writer.set_position(end);
  if (err) return err;
  // A different size means that the items, extents or version changed after write, so the new body
  // covers too much or too little of the old one.
  if (written != m_iloc_body_size) {
    return usage_error("The iloc box changed between writing it and patching its offsets");
  }
  return Error::Ok;
}

// Writes one mdat box with the data of the method 0 items, in the order of m_items, and then
// completes the iloc box. The header comes out even if there is no data, as an empty box of 8
// bytes.
Error Box_iloc::write_mdat_after_iloc(StreamWriter& writer) {
  if (!m_written) return usage_error("The iloc box must be written before the mdat box");

  uint64_t total = 0;
  for (const auto& item : m_items) {
    if (!in_memory(item)) continue;
    for (const auto& extent : item.extents) total += extent.data.size();
  }

  // The size field counts its own 8-byte header, so 4294967287 data bytes are the most a 32-bit
  // size can cover; they make it exactly 4294967295.
  const bool large = total > 0xFFFFFFFFu - 8;
  if (large) {
    // In the ISO base media format a size of 1 says that the real size follows the type as a
    // 64-bit number, which makes the header 16 bytes long.
    writer.write32(1);
    writer.write32(fourcc("mdat"));
    writer.write64(total + 16);
  } else {
    writer.write32(static_cast<uint32_t>(total + 8));
    writer.write32(fourcc("mdat"));
  }

  for (auto& item : m_items) {
    if (!in_memory(item)) continue;
    // write_body stores base 0 for these items, so the item in memory is brought into line with
    // absolute offsets.
    item.base_offset = 0;
    for (auto& extent : item.extents) {
      // The position must be read before the bytes are written; it is where this extent starts in
      // the writer's output.
      extent.offset = writer.get_position();
      extent.length = extent.data.size();
      writer.write(extent.data);
    }
  }

  return patch_offsets(writer);
}

// For output that ends up further back than the writer assumed, for instance behind other data.
// The shift is added to the current offsets, so calls add up: 16 twice moves the data by 32. Items
// in the idat box stay as they are, as their offsets do not depend on the file position.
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

std::string Box_iloc::dump(Indent& indent) const {
  std::ostringstream sstr;
  sstr << FullBox::dump(indent);
  for (const auto& item : m_items) {
    sstr << indent << "item ID: " << item.item_ID << "\n";
    // The caller's Indent is changed directly, so each increment needs its decrement before the
    // method returns.
    indent++;
    sstr << indent << "construction method: " << static_cast<int>(item.construction_method) << "\n";
    sstr << indent << "data_reference_index: " << item.data_reference_index << "\n";
    sstr << indent << "base_offset: " << item.base_offset << "\n";
    sstr << indent << "extents:";
    for (const auto& extent : item.extents) {
      uint64_t length =
          (in_memory(item) && !extent.read_from_file) ? extent.data.size() : extent.length;
      // Each extent prints as offset,length, for example 48,1000; the index follows only if it is
      // not 0.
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
  // The box has no inner structure, so its whole body is item data. The size is checked against
  // the limits before the buffer is allocated.
  uint64_t size = range.get_remaining_bytes();
  if (Error err = check_memory_block_size(limits, size, "the idat box")) return err;
  m_data = range.read(static_cast<size_t>(size));
  return range.get_error();
}

// Returns where the new bytes start, which is the old size; Box_iloc::append_data builds the
// extent from it. Growing the vector invalidates pointers taken from get_data before.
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
// infe

Error Box_infe::parse(BitstreamRange& range, const orvi_security_limits*) {
  if (Error err = parse_full_box_header(range)) return err;
  const uint8_t version = get_version();

  if (version <= 1) {
    // The early form: a MIME-typed item without an item type.
    m_item_ID = range.read16();
    m_item_protection_index = range.read16();
    // Versions 0 and 1 store no type, so it is set here; the rest of the class can then tell items
    // apart by type alone.
    m_item_type_4cc = fourcc("mime");
    // Each of the three strings may be missing at the end of the box and is then empty.
    m_item_name = read_optional_nul_string(range);
    m_content_type = read_optional_nul_string(range);
    m_content_encoding = read_optional_nul_string(range);
    // An optional extension of version 1 is not used.
    range.skip_to_end_of_box();
  } else if (version <= 3) {
    m_item_ID = version == 2 ? range.read16() : range.read32();
    m_item_protection_index = range.read16();
    m_item_type_4cc = range.read32();
    // ID, protection index and type are required. The strings after them may be missing, so the
    // check has to come before they are read.
    if (range.error()) return range.get_error();
    m_item_name = read_optional_nul_string(range);
    // Which strings follow the name depends on the type: two for 'mime', one for 'uri ', none that
    // is read here for others.
    if (m_item_type_4cc == fourcc("mime")) {
      m_content_type = read_optional_nul_string(range);
      m_content_encoding = read_optional_nul_string(range);
    } else if (m_item_type_4cc == fourcc("uri ")) {
      m_item_uri_type = read_optional_nul_string(range);
    }
  } else {
    return unsupported_version_error("infe");
  }

  // Bit 0 of the flags marks a hidden item, whatever the version.
  m_hidden_item = (get_flags() & 1) != 0;
  return range.get_error();
}

// Changes the member and the flag bit together, leaving the other flags alone. Setting only one
// would make dump and the flags disagree.
void Box_infe::set_hidden_item(bool hidden) {
  m_hidden_item = hidden;
  set_flags(hidden ? (get_flags() | 1) : (get_flags() & ~1u));
}

// Yields 3 for an ID above 65535 and otherwise 2, so an item read in the early form moves to the
// newer one, with its 'mime' type, once this has run.
void Box_infe::derive_box_version() { set_version(m_item_ID > 0xFFFF ? 3 : 2); }

Error Box_infe::write(StreamWriter& writer) const {
  const uint8_t version = get_version();
  if (version > 3) return unsupported_version_error("infe");
  // Versions below 3 store the ID in 16 bits, so the cast further down would cut a larger one.
  if (version != 3 && m_item_ID > 0xFFFF) {
    return usage_error("infe box version " + std::to_string(version) + " cannot hold item ID " +
                       std::to_string(m_item_ID));
  }

  size_t box_start = reserve_box_header_space(writer);
  if (version <= 1) {
    writer.write16(static_cast<uint16_t>(m_item_ID));
    writer.write16(m_item_protection_index);
    writer.write(m_item_name);
    writer.write(m_content_type);
    writer.write(m_content_encoding);
  } else {
    if (version == 2) {
      writer.write16(static_cast<uint16_t>(m_item_ID));
    } else {
      writer.write32(m_item_ID);
    }
    writer.write16(m_item_protection_index);
    writer.write32(m_item_type_4cc);
    writer.write(m_item_name);
    // The strings must come in the order in which parse reads them, and under the same type
    // conditions.
    if (m_item_type_4cc == fourcc("mime")) {
      writer.write(m_content_type);
      writer.write(m_content_encoding);
    } else if (m_item_type_4cc == fourcc("uri ")) {
      writer.write(m_item_uri_type);
    }
  }
  return prepend_header(writer, box_start);
}

std::string Box_infe::dump(Indent& indent) const {
  std::ostringstream sstr;
  sstr << FullBox::dump(indent);
  sstr << indent << "item_ID: " << m_item_ID << "\n";
  sstr << indent << "item_protection_index: " << m_item_protection_index << "\n";
  sstr << indent << "item_type: " << fourcc_to_string(m_item_type_4cc) << "\n";
  sstr << indent << "item_name: " << m_item_name << "\n";
  if (m_item_type_4cc == fourcc("mime")) {
    sstr << indent << "content_type: " << m_content_type << "\n";
    sstr << indent << "content_encoding: " << m_content_encoding << "\n";
  }
  if (m_item_type_4cc == fourcc("uri ")) {
    sstr << indent << "item uri type: " << m_item_uri_type << "\n";
  }
  sstr << indent << "hidden item: " << (m_hidden_item ? "true" : "false") << "\n";
  return sstr.str();
}

// ---------------------------------------------------------------------------
// iinf

Error Box_iinf::parse(BitstreamRange& range, const orvi_security_limits* limits) {
  if (Error err = parse_full_box_header(range)) return err;
  if (get_version() > 1) return unsupported_version_error("iinf");

  // The count has 16 bits in version 0 and 32 bits in version 1.
  const uint32_t count = get_version() == 0 ? range.read16() : range.read32();
  if (range.error()) return range.get_error();

  const uint32_t max_items = limits ? limits->max_items : 0;
  if (max_items != 0 && count > max_items) {
    return limit_error("iinf box declares " + std::to_string(count) +
                       " items, more than the security limit of " + std::to_string(max_items));
  }
  // Has to return here, because a count of 0 handed to read_children would ask for children
  // without a declared number, as meta does.
  if (count == 0) return Error::Ok;

  // Each entry is a box of at least 8 bytes, so the count cannot make the
  // loop outlast the box's bytes.
  return read_children(range, count, limits);
}

void Box_iinf::derive_box_version() { set_version(m_children.size() > 0xFFFF ? 1 : 0); }

Error Box_iinf::write(StreamWriter& writer) const {
  if (get_version() > 1) return unsupported_version_error("iinf");
  if (get_version() == 0 && m_children.size() > 0xFFFF) {
    return usage_error("iinf box version 0 cannot hold " + std::to_string(m_children.size()) +
                       " entries");
  }
  size_t box_start = reserve_box_header_space(writer);
  // The count comes from the children present now and not from the value that was read, so adding
  // or removing entries needs no further bookkeeping.
  if (get_version() == 0) {
    writer.write16(static_cast<uint16_t>(m_children.size()));
  } else {
    writer.write32(static_cast<uint32_t>(m_children.size()));
  }
  if (Error err = write_children(writer)) return err;
  return prepend_header(writer, box_start);
}

std::string Box_iinf::dump(Indent& indent) const {
  std::ostringstream sstr;
  sstr << FullBox::dump(indent);
  sstr << indent << "entry_count: " << m_children.size() << "\n";
  sstr << dump_children(indent);
  return sstr.str();
}

// ---------------------------------------------------------------------------
// iref

Error Box_iref::parse(BitstreamRange& range, const orvi_security_limits*) {
  if (Error err = parse_full_box_header(range)) return err;
  if (get_version() > 1) return unsupported_version_error("iref");
  // The version sets the ID width for the whole box; source and target IDs share it.
  const uint64_t id_size = get_version() == 0 ? 2 : 4;

  m_references.clear();
  // The box states no number of references, so they are read until its bytes are used up.
  while (!range.eof()) {
    Reference ref;
    // Each reference is laid out like a small box whose type is the kind of reference.
    if (Error err = ref.header.parse_header(range)) return err;
    // Reference types are four-character codes; an extended type has no
    // meaning here (and could not be written back).
    if (ref.header.get_short_type() == fourcc("uuid")) {
      return Error(orvi_error_Invalid_input, orvi_suberror_Unspecified,
                   "iref reference with an extended ('uuid') type");
    }

    // The nested range confines the reads to this one reference, so a wrong count cannot run into
    // the next.
    BitstreamRange body(&range, ref.header.get_box_size() - ref.header.get_header_size());
    ref.from_item_ID = id_size == 2 ? body.read16() : body.read32();
    const uint16_t count = body.read16();
    if (body.error()) return body.get_error();

    // Checked before the resize below. With 2-byte IDs, 6 bytes left after the count hold at most
    // 3 targets.
    if (count > body.get_remaining_bytes() / id_size) {
      return end_of_data(
          "iref reference of type '" + fourcc_to_string(ref.header.get_short_type()) +
          "' from item " + std::to_string(ref.from_item_ID) + " declares " + std::to_string(count) +
          " items, but holds at most " + std::to_string(body.get_remaining_bytes() / id_size));
    }

    ref.to_item_ID.resize(count);
    for (auto& id : ref.to_item_ID) id = id_size == 2 ? body.read16() : body.read32();
    // Bytes after the last target are skipped, so that the next reference starts where this one's
    // size says.
    body.skip_to_end_of_box();

    m_references.push_back(std::move(ref));
  }
  return range.get_error();
}

// A single ID above 65535, as source or target, switches the whole box to 32-bit IDs.
void Box_iref::derive_box_version() {
  uint8_t version = 0;
  for (const auto& ref : m_references) {
    if (ref.from_item_ID > 0xFFFF) version = 1;
    for (orvi_item_id id : ref.to_item_ID) {
      if (id > 0xFFFF) version = 1;
    }
  }
  set_version(version);
}

Error Box_iref::write(StreamWriter& writer) const {
  const uint8_t version = get_version();
  if (version > 1) return unsupported_version_error("iref");
  const int id_size = version == 0 ? 2 : 4;

  // The references are all checked before space is reserved, so an unsuitable version or an
  // overlong target list fails without output.
  for (const auto& ref : m_references) {
    if (ref.to_item_ID.size() > 0xFFFF) {
      return usage_error("iref reference from item " + std::to_string(ref.from_item_ID) +
                         " has too many target items");
    }
    if (version == 0) {
      bool wide = ref.from_item_ID > 0xFFFF;
      for (orvi_item_id id : ref.to_item_ID) wide = wide || id > 0xFFFF;
      if (wide) return usage_error("iref box version 0 cannot hold item IDs above 65535");
    }
  }

  size_t box_start = reserve_box_header_space(writer);
  for (const auto& ref : m_references) {
    // 8 bytes of header, the source ID and the targets, and 2 bytes for the count. Three targets
    // in version 0 take 8 + 2*4 + 2 = 18 bytes. With at most 65535 targets of 4 bytes the size
    // stays far below the 32-bit limit.
    const uint64_t size = 8 + static_cast<uint64_t>(id_size) * (1 + ref.to_item_ID.size()) + 2;
    writer.write32(static_cast<uint32_t>(size));
    writer.write32(ref.header.get_short_type());
    writer.write(id_size, ref.from_item_ID);
    writer.write16(static_cast<uint16_t>(ref.to_item_ID.size()));
    for (orvi_item_id id : ref.to_item_ID) writer.write(id_size, id);
  }
  return prepend_header(writer, box_start);
}

// Looks at outgoing references only; an item that is merely a target gives false.
bool Box_iref::has_references(orvi_item_id itemID) const {
  for (const auto& ref : m_references) {
    if (ref.from_item_ID == itemID) return true;
  }
  return false;
}

// Joins the targets of each matching entry in box order and keeps duplicates. No match gives an
// empty list.
std::vector<orvi_item_id> Box_iref::get_references(orvi_item_id itemID, uint32_t ref_type) const {
  std::vector<orvi_item_id> result;
  for (const auto& ref : m_references) {
    if (ref.from_item_ID == itemID && ref.header.get_short_type() == ref_type) {
      result.insert(result.end(), ref.to_item_ID.begin(), ref.to_item_ID.end());
    }
  }
  return result;
}

// Returns copies, so changing them does not change the box.
std::vector<Box_iref::Reference> Box_iref::get_references_from(orvi_item_id itemID) const {
  std::vector<Reference> result;
  for (const auto& ref : m_references) {
    if (ref.from_item_ID == itemID) result.push_back(ref);
  }
  return result;
}

// Always adds a new entry, even if one with the same source and type exists. get_references joins
// such entries, whereas overwrite_reference sees the first one only.
void Box_iref::add_references(orvi_item_id from_id, uint32_t type,
                              const std::vector<orvi_item_id>& to_ids) {
  Reference ref;
  ref.header.set_short_type(type);
  ref.from_item_ID = from_id;
  ref.to_item_ID = to_ids;
  m_references.push_back(std::move(ref));
}

// The index counts within the first entry of this source and type, not within the joined list of
// get_references. An index past its end, or no such entry, leaves the box unchanged without any
// report.
void Box_iref::overwrite_reference(orvi_item_id from_id, uint32_t type, uint32_t reference_idx,
                                   orvi_item_id to_item) {
  for (auto& ref : m_references) {
    if (ref.from_item_ID == from_id && ref.header.get_short_type() == type) {
      if (reference_idx < ref.to_item_ID.size()) ref.to_item_ID[reference_idx] = to_item;
      return;
    }
  }
}

std::string Box_iref::dump(Indent& indent) const {
  std::ostringstream sstr;
  sstr << FullBox::dump(indent);
  for (const auto& ref : m_references) {
    sstr << indent << "reference with type '" << fourcc_to_string(ref.header.get_short_type())
         << "' from ID: " << ref.from_item_ID << " to IDs:";
    for (orvi_item_id id : ref.to_item_ID) sstr << ' ' << id;
    sstr << "\n";
  }
  return sstr.str();
}

// ---------------------------------------------------------------------------
// iprp, ipco

Error Box_iprp::parse(BitstreamRange& range, const orvi_security_limits* limits) {
  return read_children(range, 0, limits);
}

Error Box_iprp::write(StreamWriter& writer) const {
  size_t box_start = reserve_box_header_space(writer);
  if (Error err = write_children(writer)) return err;
  return prepend_header(writer, box_start);
}

std::string Box_iprp::dump(Indent& indent) const {
  return Box::dump(indent) + dump_children(indent);
}

Error Box_ipco::parse(BitstreamRange& range, const orvi_security_limits* limits) {
  // A property that fails to parse stays in its place as a Box_Error, so that
  // the ipma indices of the others stay right.
  return read_children_keeping_errors(range, limits);
}

Error Box_ipco::write(StreamWriter& writer) const {
  size_t box_start = reserve_box_header_space(writer);
  if (Error err = write_children(writer)) return err;
  return prepend_header(writer, box_start);
}

// Lets items share a property: an equal box is reused and its position returned, and otherwise the
// box is added at the end. The search is linear and needs each child to be non-null. The result
// counts from 0, whereas HEIF property indices count from 1.
uint32_t Box_ipco::find_or_append_child_box(const std::shared_ptr<Box>& box) {
  for (size_t i = 0; i < m_children.size(); i++) {
    if (*m_children[i] == *box) return static_cast<uint32_t>(i);
  }
  return static_cast<uint32_t>(append_child_box(box));
}

std::string Box_ipco::dump(Indent& indent) const {
  return Box::dump(indent) + dump_children(indent, true);
}

// ---------------------------------------------------------------------------
// ipma

Error Box_ipma::parse(BitstreamRange& range, const orvi_security_limits* limits) {
  if (Error err = parse_full_box_header(range)) return err;
  if (get_version() > 1) return unsupported_version_error("ipma");

  const uint32_t entry_count = range.read32();
  if (range.error()) return range.get_error();

  const uint32_t max_items = limits ? limits->max_items : 0;
  if (max_items != 0 && entry_count > max_items) {
    return limit_error("ipma box declares " + std::to_string(entry_count) +
                       " items, more than the security limit of " + std::to_string(max_items));
  }

  const uint64_t id_size = get_version() < 1 ? 2 : 4;
  // An entry takes at least its ID and one count byte, so in version 0 the 3-byte minimum allows
  // at most 6 entries in 20 remaining bytes.
  if (entry_count > range.get_remaining_bytes() / (id_size + 1)) {
    return end_of_data("ipma box declares " + std::to_string(entry_count) +
                       " entries, but holds at most " +
                       std::to_string(range.get_remaining_bytes() / (id_size + 1)));
  }

  // Flag bit 0 chooses the width of each association in the box: 2 bytes if set, else 1.
  const bool wide_index = (get_flags() & 1) != 0;
  const uint64_t assoc_size = wide_index ? 2 : 1;

  m_entries.clear();
  for (uint32_t i = 0; i < entry_count; i++) {
    Entry entry;
    entry.item_ID = id_size == 2 ? range.read16() : range.read32();
    const uint8_t count = range.read8();
    if (range.error()) return range.get_error();
    // The count is at most 255, but the associations must still be in the box before room is made
    // for them.
    if (count > range.get_remaining_bytes() / assoc_size) {
      return end_of_data("ipma entry of item " + std::to_string(entry.item_ID) + " declares " +
                         std::to_string(count) + " associations that the box does not hold");
    }

    entry.associations.resize(count);
    for (auto& assoc : entry.associations) {
      if (wide_index) {
        uint16_t v = range.read16();
        // The top bit says whether the property is essential and the rest is its index: 0x8003
        // means essential property 3. The narrow form below does the same in 8 bits, with 0x83.
        assoc.essential = (v & 0x8000) != 0;
        assoc.property_index = v & 0x7FFF;
      } else {
        uint8_t v = range.read8();
        assoc.essential = (v & 0x80) != 0;
        assoc.property_index = v & 0x7F;
      }
    }
    m_entries.push_back(std::move(entry));
  }
  return range.get_error();
}

// Item IDs decide the version and property indices decide flag bit 0, independently of each other.
// Index 127 still fits the narrow form and 128 needs the wide one. The other flag bits are kept.
void Box_ipma::derive_box_version() {
  bool wide_ids = false;
  bool wide_index = false;
  for (const auto& entry : m_entries) {
    if (entry.item_ID > 0xFFFF) wide_ids = true;
    for (const auto& assoc : entry.associations) {
      if (assoc.property_index > 0x7F) wide_index = true;
    }
  }
  set_version(wide_ids ? 1 : 0);
  set_flags(wide_index ? (get_flags() | 1) : (get_flags() & ~1u));
}

Error Box_ipma::write(StreamWriter& writer) const {
  const uint8_t version = get_version();
  if (version > 1) return unsupported_version_error("ipma");
  const bool wide_index = (get_flags() & 1) != 0;

  // Each value is compared with the width it will get, before any output. Without this, index 128
  // in the narrow form would run into the essential bit.
  for (const auto& entry : m_entries) {
    if (version == 0 && entry.item_ID > 0xFFFF) {
      return usage_error("ipma box version 0 cannot hold item ID " + std::to_string(entry.item_ID));
    }
    if (entry.associations.size() > 0xFF) {
      return usage_error(item_text(entry.item_ID) + " has more than 255 property associations");
    }
    for (const auto& assoc : entry.associations) {
      if (assoc.property_index > (wide_index ? 0x7FFF : 0x7F)) {
        return usage_error("Property index " + std::to_string(assoc.property_index) +
                           " does not fit the ipma box");
      }
    }
  }

  size_t box_start = reserve_box_header_space(writer);
  writer.write32(static_cast<uint32_t>(m_entries.size()));
  for (const auto& entry : m_entries) {
    if (version == 0) {
      writer.write16(static_cast<uint16_t>(entry.item_ID));
    } else {
      writer.write32(entry.item_ID);
    }
    writer.write8(static_cast<uint8_t>(entry.associations.size()));
    for (const auto& assoc : entry.associations) {
      if (wide_index) {
        writer.write16(
            static_cast<uint16_t>((assoc.essential ? 0x8000 : 0) | assoc.property_index));
      } else {
        writer.write8(static_cast<uint8_t>((assoc.essential ? 0x80 : 0) | assoc.property_index));
      }
    }
  }
  return prepend_header(writer, box_start);
}

// Returns the list of the item's first entry. Null means no entry at all, which differs from an
// entry with an empty list. The pointer becomes invalid when entries are added.
const std::vector<Box_ipma::PropertyAssociation>* Box_ipma::get_properties_for_item_ID(
    orvi_item_id itemID) const {
  for (const auto& entry : m_entries) {
    if (entry.item_ID == itemID) return &entry.associations;
  }
  return nullptr;
}

bool Box_ipma::is_property_essential_for_item(orvi_item_id itemId, int propertyIndex) const {
  for (const auto& entry : m_entries) {
    // Unlike the lookup above, this goes on to further entries of the same item. The first
    // association with the index decides, and false also covers a property that is not associated.
    if (entry.item_ID != itemId) continue;
    for (const auto& assoc : entry.associations) {
      if (assoc.property_index == propertyIndex) return assoc.essential;
    }
  }
  return false;
}

// The new association goes to the end of the item's first entry, so the existing order is kept; an
// item without an entry gets one. Duplicates are not looked for.
void Box_ipma::add_property_for_item_ID(orvi_item_id itemID, PropertyAssociation assoc) {
  for (auto& entry : m_entries) {
    if (entry.item_ID == itemID) {
      entry.associations.push_back(assoc);
      return;
    }
  }
  Entry entry;
  entry.item_ID = itemID;
  entry.associations.push_back(assoc);
  m_entries.push_back(std::move(entry));
}

void Box_ipma::insert_entries_from_other_ipma_box(const Box_ipma& other) {
  // The first entry of each item takes the associations; an index keeps the
  // merge linear, as a file may hold many ipma boxes with many entries.
  std::unordered_map<orvi_item_id, size_t> first_entry;
  first_entry.reserve(m_entries.size() + other.m_entries.size());
  // emplace does not replace an existing key, so for an ID that occurs twice the index of its
  // first entry stays.
  for (size_t i = 0; i < m_entries.size(); i++) first_entry.emplace(m_entries[i].item_ID, i);

  for (const auto& other_entry : other.m_entries) {
    // The offered index is the place that push_back fills next, so later entries for the same item
    // find it. If this box has item 1 and the other has items 2, 1 and 2, item 1 is extended, item
    // 2 gets a new entry and the last one joins it.
    auto [it, inserted] = first_entry.emplace(other_entry.item_ID, m_entries.size());
    if (inserted) {
      m_entries.push_back(other_entry);
      continue;
    }
    auto& associations = m_entries[it->second].associations;
    associations.insert(associations.end(), other_entry.associations.begin(),
                        other_entry.associations.end());
  }
}

std::string Box_ipma::dump(Indent& indent) const {
  std::ostringstream sstr;
  sstr << FullBox::dump(indent);
  for (const auto& entry : m_entries) {
    sstr << indent << "associations for item ID: " << entry.item_ID << "\n";
    indent++;
    for (const auto& assoc : entry.associations) {
      sstr << indent << "property index: " << assoc.property_index
           << " (essential: " << (assoc.essential ? "yes" : "no") << ")\n";
    }
    indent--;
  }
  return sstr.str();
}

// ---------------------------------------------------------------------------
// ispe

Error Box_ispe::parse(BitstreamRange& range, const orvi_security_limits*) {
  if (Error err = parse_full_box_header(range)) return err;
  if (get_version() != 0) return unsupported_version_error("ispe");
  m_image_width = range.read32();
  m_image_height = range.read32();
  return range.get_error();
}

Error Box_ispe::write(StreamWriter& writer) const {
  size_t box_start = reserve_box_header_space(writer);
  writer.write32(m_image_width);
  writer.write32(m_image_height);
  return prepend_header(writer, box_start);
}

// Box_ipco::find_or_append_child_box compares properties this way. The pointer cast gives null for
// a box of another class, which therefore counts as different; version and flags must match as
// well.
bool Box_ispe::operator==(const Box& other) const {
  const auto* o = dynamic_cast<const Box_ispe*>(&other);
  return o != nullptr && o->m_image_width == m_image_width && o->m_image_height == m_image_height &&
         o->get_version() == get_version() && o->get_flags() == get_flags();
}

std::string Box_ispe::dump(Indent& indent) const {
  std::ostringstream sstr;
  sstr << FullBox::dump(indent);
  sstr << indent << "image width: " << m_image_width << "\n";
  sstr << indent << "image height: " << m_image_height << "\n";
  return sstr.str();
}

// ---------------------------------------------------------------------------
// pixi

Error Box_pixi::parse(BitstreamRange& range, const orvi_security_limits*) {
  if (Error err = parse_full_box_header(range)) return err;
  if (get_version() != 0) return unsupported_version_error("pixi");
  const uint8_t count = range.read8();
  // One byte per channel follows the count, so the count can be compared directly with the bytes
  // left.
  if (count > range.get_remaining_bytes()) {
    return Error(orvi_error_Invalid_input, orvi_suberror_Invalid_pixi_box,
                 "pixi box declares " + std::to_string(count) + " channels, but holds only " +
                     std::to_string(range.get_remaining_bytes()));
  }
  m_bits_per_channel = range.read(count);
  return range.get_error();
}

Error Box_pixi::write(StreamWriter& writer) const {
  // The channel count is written as a single byte.
  if (m_bits_per_channel.size() > 0xFF) return usage_error("pixi box with more than 255 channels");
  size_t box_start = reserve_box_header_space(writer);
  writer.write8(static_cast<uint8_t>(m_bits_per_channel.size()));
  writer.write(m_bits_per_channel);
  return prepend_header(writer, box_start);
}

std::string Box_pixi::dump(Indent& indent) const {
  std::ostringstream sstr;
  sstr << FullBox::dump(indent);
  sstr << indent << "bits_per_channel: ";
  for (size_t i = 0; i < m_bits_per_channel.size(); i++) {
    if (i) sstr << ',';
    // Without the cast the stream would print the byte as a character instead of a number.
    sstr << static_cast<int>(m_bits_per_channel[i]);
  }
  sstr << "\n";
  return sstr.str();
}

// ---------------------------------------------------------------------------
// colr

Error Box_colr::parse(BitstreamRange& range, const orvi_security_limits* limits) {
  // This box has no version or flags; the body starts with the profile type, which decides how the
  // rest is read.
  const uint32_t type = range.read32();
  if (range.error()) return range.get_error();

  if (type == fourcc("nclx")) {
    auto nclx = std::make_shared<color_profile_nclx>();
    if (Error err = nclx->parse(range)) return err;
    // Assigned only after a successful parse, so a failure keeps the previous profile.
    m_color_profile = nclx;
    return range.get_error();
  }

  if (type == fourcc("prof") || type == fourcc("rICC")) {
    // An ICC profile takes up the rest of the box and its size is not stated separately. It is
    // compared with the limit before the buffer is allocated; a limit of 0, or no limits, means
    // none.
    const uint64_t size = range.get_remaining_bytes();
    const uint32_t max_size = limits ? limits->max_color_profile_size : 0;
    if (max_size != 0 && size > max_size) {
      return limit_error("Colour profile of " + std::to_string(size) +
                         " bytes exceeds the security limit of " + std::to_string(max_size) +
                         " bytes");
    }
    m_color_profile =
        std::make_shared<color_profile_raw>(type, range.read(static_cast<size_t>(size)));
    return range.get_error();
  }

  return Error(orvi_error_Invalid_input, orvi_suberror_Unknown_color_profile_type,
               "Unknown colour profile type '" + fourcc_to_string(type) + "'");
}

Error Box_colr::write(StreamWriter& writer) const {
  if (!m_color_profile) return usage_error("colr box without a colour profile");
  size_t box_start = reserve_box_header_space(writer);
  // The type goes first and the profile object then writes its own payload, so this method needs
  // no cases for the kinds of profile.
  writer.write32(m_color_profile->get_type());
  if (Error err = m_color_profile->write(writer)) return err;
  return prepend_header(writer, box_start);
}

std::string Box_colr::dump(Indent& indent) const {
  std::ostringstream sstr;
  sstr << Box::dump(indent);
  if (m_color_profile) {
    sstr << indent << "colour_type: " << fourcc_to_string(m_color_profile->get_type()) << "\n";
    sstr << m_color_profile->dump(indent);
  } else {
    sstr << indent << "colour_type: ---\n";
  }
  return sstr.str();
}

// ---------------------------------------------------------------------------
// irot, imir

Error Box_irot::parse(BitstreamRange& range, const orvi_security_limits*) {
  // The low two bits count quarter turns and the others are ignored: 3 gives 270, and 5 gives 90
  // like 1.
  m_rotation = (range.read8() & 0x03) * 90;
  return range.get_error();
}

Error Box_irot::write(StreamWriter& writer) const {
  // The member can hold any number of degrees, but the box stores quarter turns, so 45 would
  // silently become 0 in the division below.
  if (m_rotation != 0 && m_rotation != 90 && m_rotation != 180 && m_rotation != 270) {
    return usage_error("Rotation of " + std::to_string(m_rotation) +
                       " degrees; only 0, 90, 180 and 270 can be stored");
  }
  size_t box_start = reserve_box_header_space(writer);
  writer.write8(static_cast<uint8_t>(m_rotation / 90));
  return prepend_header(writer, box_start);
}

std::string Box_irot::dump(Indent& indent) const {
  std::ostringstream sstr;
  sstr << Box::dump(indent);
  sstr << indent << "rotation: " << m_rotation << " degrees\n";
  return sstr.str();
}

Error Box_imir::parse(BitstreamRange& range, const orvi_security_limits*) {
  // Bit 0 alone selects the axis: 1 is horizontal, 0 is vertical.
  m_axis = (range.read8() & 1) ? orvi_transform_mirror_direction_horizontal
                               : orvi_transform_mirror_direction_vertical;
  return range.get_error();
}

Error Box_imir::write(StreamWriter& writer) const {
  if (m_axis != orvi_transform_mirror_direction_vertical &&
      m_axis != orvi_transform_mirror_direction_horizontal) {
    return usage_error("Invalid mirror direction");
  }
  size_t box_start = reserve_box_header_space(writer);
  writer.write8(m_axis == orvi_transform_mirror_direction_horizontal ? 1 : 0);
  return prepend_header(writer, box_start);
}

std::string Box_imir::dump(Indent& indent) const {
  std::ostringstream sstr;
  sstr << Box::dump(indent);
  sstr << indent << "mirror direction: "
       << (m_axis == orvi_transform_mirror_direction_horizontal ? "horizontal" : "vertical")
       << "\n";
  return sstr.str();
}

// ---------------------------------------------------------------------------
// Fraction: computed in 128 bits and reduced; a result that does not fit
// 32 bits, or a division by zero, gives an invalid fraction (denominator 0).

namespace {

using i128 = __int128;

i128 abs128(i128 v) { return v < 0 ? -v : v; }

// Euclid's algorithm on absolute values. If one argument is 0 the result is the other, so 0/5 has
// the divisor 5 and reduces to 0/1.
i128 gcd128(i128 a, i128 b) {
  a = abs128(a);
  b = abs128(b);
  while (b != 0) {
    i128 t = a % b;
    a = b;
    b = t;
  }
  return a;
}

Fraction make_fraction(i128 num, i128 den) {
  if (den == 0) return Fraction(0, 0);
  // The sign moves to the numerator, so a valid result has a positive denominator: 6/-4 becomes
  // -6/4 and then -3/2.
  if (den < 0) {
    num = -num;
    den = -den;
  }
  i128 g = gcd128(num, den);
  if (g > 1) {
    num /= g;
    den /= g;
  }
  // The range is tested after reducing, so 4000000000/2 is still usable as 2000000000/1. The
  // denominator is positive here and needs only the upper test.
  if (num < INT32_MIN || num > INT32_MAX || den > INT32_MAX) return Fraction(0, 0);
  return Fraction(static_cast<int32_t>(num), static_cast<int32_t>(den));
}

// floor(num / den) for den != 0
i128 floor_div(i128 num, i128 den) {
  if (den < 0) {
    num = -num;
    den = -den;
  }
  // C++ division rounds towards zero, so a negative quotient with a remainder is one too high: -7
  // / 2 gives -3, and the correction makes it -4.
  i128 q = num / den;
  if (num % den != 0 && num < 0) q--;
  return q;
}

// Results outside the 32-bit range stop at its nearest end instead of wrapping.
int32_t clamp_to_int32(i128 v) {
  if (v < INT32_MIN) return INT32_MIN;
  if (v > INT32_MAX) return INT32_MAX;
  return static_cast<int32_t>(v);
}

}  // namespace

Fraction Fraction::operator+(const Fraction& b) const {
  // An invalid operand makes the result invalid, so a chain of operations needs only one check at
  // its end.
  if (!is_valid() || !b.is_valid()) return Fraction(0, 0);
  // Cross-multiplies over the common denominator: 1/2 + 1/3 = (1*3 + 1*2) / 6 = 5/6. The sum of
  // two products of 32-bit values can exceed 64 bits by a little, hence the wider type.
  return make_fraction(
      static_cast<i128>(numerator) * b.denominator + static_cast<i128>(b.numerator) * denominator,
      static_cast<i128>(denominator) * b.denominator);
}

Fraction Fraction::operator-(const Fraction& b) const {
  if (!is_valid() || !b.is_valid()) return Fraction(0, 0);
  return make_fraction(
      static_cast<i128>(numerator) * b.denominator - static_cast<i128>(b.numerator) * denominator,
      static_cast<i128>(denominator) * b.denominator);
}

Fraction Fraction::operator+(int v) const {
  if (!is_valid()) return Fraction(0, 0);
  // The cast on v widens the whole expression, so neither the product nor the sum can overflow.
  return make_fraction(numerator + static_cast<i128>(v) * denominator, denominator);
}

Fraction Fraction::operator-(int v) const {
  if (!is_valid()) return Fraction(0, 0);
  return make_fraction(numerator - static_cast<i128>(v) * denominator, denominator);
}

Fraction Fraction::operator/(int v) const {
  if (!is_valid() || v == 0) return Fraction(0, 0);
  // A negative divisor makes the denominator negative, and make_fraction moves the sign: 3/4
  // divided by -2 is 3/-8, stored as -3/8.
  return make_fraction(numerator, static_cast<i128>(denominator) * v);
}

int32_t Fraction::round_down() const {
  // An invalid fraction rounds to 0 in the three rounding methods, so a caller that must tell it
  // from a real 0 has to test is_valid first.
  if (!is_valid()) return 0;
  return clamp_to_int32(floor_div(numerator, denominator));
}

int32_t Fraction::round_up() const {
  if (!is_valid()) return 0;
  // Rounds up by rounding the negated value down: for 7/2, floor(-7/2) is -4, which gives 4.
  // Widening before the negation matters because -INT32_MIN does not fit 32 bits.
  return clamp_to_int32(-floor_div(-static_cast<i128>(numerator), denominator));
}

int32_t Fraction::round() const {
  // Halves go upwards, also for negative values: 5/2 gives 3 and -5/2 gives -2.
  if (!is_valid()) return 0;
  // floor(n/d + 1/2) = floor((2n + d) / 2d)
  return clamp_to_int32(floor_div(2 * static_cast<i128>(numerator) + denominator,
                                  2 * static_cast<i128>(denominator)));
}

// ---------------------------------------------------------------------------
// clap

Error Box_clap::parse(BitstreamRange& range, const orvi_security_limits*) {
  const uint32_t width_num = range.read32();
  const uint32_t width_den = range.read32();
  const uint32_t height_num = range.read32();
  const uint32_t height_den = range.read32();
  // The offsets may be negative and are read as signed; sizes and denominators are unsigned in the
  // file.
  const int32_t hoff_num = range.read32s();
  const uint32_t hoff_den = range.read32();
  const int32_t voff_num = range.read32s();
  const uint32_t voff_den = range.read32();
  if (range.error()) return range.get_error();

  // Checked before the members are set, so a refused box keeps its earlier values.
  if (width_den == 0 || height_den == 0 || hoff_den == 0 || voff_den == 0) {
    return Error(orvi_error_Invalid_input, orvi_suberror_Invalid_fractional_number,
                 "clap box has a fraction with denominator 0");
  }
  // Fraction stores signed 32-bit values, so a larger number would turn negative in the casts
  // below. The two offset numerators were read as signed and need no test.
  for (uint32_t v : {width_num, width_den, height_num, height_den, hoff_den, voff_den}) {
    if (v > INT32_MAX) {
      return Error(orvi_error_Invalid_input, orvi_suberror_Invalid_fractional_number,
                   "clap box has a value above 2^31 - 1");
    }
  }

  m_clean_aperture_width =
      Fraction(static_cast<int32_t>(width_num), static_cast<int32_t>(width_den));
  m_clean_aperture_height =
      Fraction(static_cast<int32_t>(height_num), static_cast<int32_t>(height_den));
  m_horizontal_offset = Fraction(hoff_num, static_cast<int32_t>(hoff_den));
  m_vertical_offset = Fraction(voff_num, static_cast<int32_t>(voff_den));
  return Error::Ok;
}

Error Box_clap::write(StreamWriter& writer) const {
  for (const Fraction* f : {&m_clean_aperture_width, &m_clean_aperture_height, &m_horizontal_offset,
                            &m_vertical_offset}) {
    // Also catches the invalid 0/0 that set leaves for a size too large for a Fraction.
    if (f->denominator <= 0) {
      return Error(orvi_error_Usage_error, orvi_suberror_Invalid_fractional_number,
                   "clap box with an invalid fraction");
    }
  }
  // Sizes are stored as unsigned, so a negative one would come back as a huge value.
  if (m_clean_aperture_width.numerator < 0 || m_clean_aperture_height.numerator < 0) {
    return Error(orvi_error_Usage_error, orvi_suberror_Invalid_clean_aperture,
                 "clap box with a negative size");
  }

  size_t box_start = reserve_box_header_space(writer);
  writer.write32(static_cast<uint32_t>(m_clean_aperture_width.numerator));
  writer.write32(static_cast<uint32_t>(m_clean_aperture_width.denominator));
  writer.write32(static_cast<uint32_t>(m_clean_aperture_height.numerator));
  writer.write32(static_cast<uint32_t>(m_clean_aperture_height.denominator));
  writer.write32s(m_horizontal_offset.numerator);
  writer.write32(static_cast<uint32_t>(m_horizontal_offset.denominator));
  writer.write32s(m_vertical_offset.numerator);
  writer.write32(static_cast<uint32_t>(m_vertical_offset.denominator));
  return prepend_header(writer, box_start);
}

namespace {

// floor(offset + (image_size - 1) / 2 - (aperture - 1) / 2), exactly.
int first_pixel(const Fraction& offset, const Fraction& aperture, uint32_t image_size) {
  // Without usable fractions the aperture is taken to start at pixel 0.
  if (!offset.is_valid() || !aperture.is_valid()) return 0;
  const i128 on = offset.numerator, od = offset.denominator;
  const i128 an = aperture.numerator, ad = aperture.denominator;
  const i128 s = static_cast<i128>(image_size) - 1;
  // common denominator 2 * od * ad
  const i128 num = 2 * on * ad + s * od * ad - (an - ad) * od;
  // For an image of 100 pixels, an aperture of 50/1 and offset 0/1, num is 99 - 49 = 50 and the
  // divisor is 2, so the first pixel is 25. Staying in whole numbers until this one division means
  // that nothing is rounded twice.
  return clamp_to_int32(floor_div(num, 2 * od * ad));
}

}  // namespace

int Box_clap::left_rounded(uint32_t image_width) const {
  return first_pixel(m_horizontal_offset, m_clean_aperture_width, image_width);
}

// The last column inside the aperture, not the one after it: a left edge of 25 and a width of 50
// give 74. The sum is widened and clamped, since both parts can be near the 32-bit limit.
int Box_clap::right_rounded(uint32_t image_width) const {
  return clamp_to_int32(static_cast<i128>(left_rounded(image_width)) + get_width_rounded() - 1);
}

int Box_clap::top_rounded(uint32_t image_height) const {
  return first_pixel(m_vertical_offset, m_clean_aperture_height, image_height);
}

// The vertical counterpart of right_rounded, also inclusive.
int Box_clap::bottom_rounded(uint32_t image_height) const {
  return clamp_to_int32(static_cast<i128>(top_rounded(image_height)) + get_height_rounded() - 1);
}

int Box_clap::get_width_rounded() const { return m_clean_aperture_width.round(); }

int Box_clap::get_height_rounded() const { return m_clean_aperture_height.round(); }

void Box_clap::set(uint32_t clap_width, uint32_t clap_height, uint32_t image_width,
                   uint32_t image_height) {
  // The aperture starts at the top left corner of the image.
  m_clean_aperture_width = make_fraction(clap_width, 1);
  m_clean_aperture_height = make_fraction(clap_height, 1);
  // The offset runs from the image centre to the aperture centre, so a crop at the left edge has a
  // negative one. For image width 101 and crop width 50 it is -51/2, and first_pixel gives -25.5 +
  // 50 - 24.5 = 0.
  m_horizontal_offset = make_fraction(static_cast<i128>(clap_width) - image_width, 2);
  m_vertical_offset = make_fraction(static_cast<i128>(clap_height) - image_height, 2);
}

std::string Box_clap::dump(Indent& indent) const {
  std::ostringstream sstr;
  sstr << Box::dump(indent);
  sstr << indent << "clean_aperture: " << m_clean_aperture_width.numerator << "/"
       << m_clean_aperture_width.denominator << " x " << m_clean_aperture_height.numerator << "/"
       << m_clean_aperture_height.denominator << "\n";
  sstr << indent << "offset: " << m_horizontal_offset.numerator << "/"
       << m_horizontal_offset.denominator << " ; " << m_vertical_offset.numerator << "/"
       << m_vertical_offset.denominator << "\n";
  return sstr.str();
}

// ---------------------------------------------------------------------------
// auxC

Error Box_auxC::parse(BitstreamRange& range, const orvi_security_limits*) {
  if (Error err = parse_full_box_header(range)) return err;
  if (get_version() != 0) return unsupported_version_error("auxC");
  m_aux_type = read_optional_nul_string(range);
  // What follows the type string is taken as subtype data. If the string has no terminator it uses
  // up the box and this stays empty.
  m_aux_subtypes = range.read(static_cast<size_t>(range.get_remaining_bytes()));
  return range.get_error();
}

Error Box_auxC::write(StreamWriter& writer) const {
  size_t box_start = reserve_box_header_space(writer);
  writer.write(m_aux_type);
  writer.write(m_aux_subtypes);
  return prepend_header(writer, box_start);
}

std::string Box_auxC::dump(Indent& indent) const {
  std::ostringstream sstr;
  sstr << FullBox::dump(indent);
  sstr << indent << "aux_type: " << m_aux_type << "\n";
  sstr << indent << "aux_subtypes:";
  sstr << std::hex << std::setfill('0');
  // setw applies to the next output only and is repeated for each byte, while hex and the fill
  // character stay set. The stream is local, so these settings do not reach the caller.
  for (uint8_t b : m_aux_subtypes) sstr << ' ' << std::setw(2) << static_cast<int>(b);
  sstr << "\n";
  return sstr.str();
}

// ---------------------------------------------------------------------------
// mdat

Error Box_mdat::parse(BitstreamRange& range, const orvi_security_limits*) {
  // Only the position and size of the content are recorded, so a large box costs no memory. The
  // item bytes are fetched through the offsets of the iloc box.
  m_data_start_pos = range.get_position();
  m_data_size = range.get_remaining_bytes();
  m_data.clear();
  // An empty box has nothing left to load, so it counts as complete and can be written again.
  m_has_data = m_data_size == 0;
  range.skip_to_end_of_box();
  return Error::Ok;
}

Error Box_mdat::write(StreamWriter& writer) const {
  // Writing would otherwise put out an empty box in place of the content that was never loaded.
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

// ---------------------------------------------------------------------------
// VisualSampleEntry

Error Box_VisualSampleEntry::parse(BitstreamRange& range, const orvi_security_limits* limits) {
  VisualSampleEntry& e = m_visualSampleEntry;
  // Reserved and predefined bytes are passed over without being checked or kept.
  range.skip(6);  // reserved
  e.data_reference_index = range.read16();
  range.skip(2 + 2 + 12);  // pre_defined, reserved, pre_defined[3]
  e.width = range.read16();
  e.height = range.read16();
  e.horizresolution = range.read32();
  e.vertresolution = range.read32();
  range.skip(4);  // reserved
  e.frame_count = range.read16();

  uint8_t name[32];
  range.read(name, sizeof(name));
  // The name is a fixed field of 32 bytes whose first byte is the length, leaving 31 for text. A
  // stated length such as 200 is cut to 31, so that the copy stays inside the array.
  const size_t name_length = std::min<size_t>(name[0], 31);
  e.compressorname.assign(reinterpret_cast<const char*>(name + 1), name_length);

  e.depth = range.read16();
  e.pre_defined = range.read16s();
  // The fixed fields must be complete before what follows them is taken for child boxes.
  if (range.error()) return range.get_error();

  return read_children(range, 0, limits);
}

Error Box_VisualSampleEntry::write(StreamWriter& writer) const {
  const VisualSampleEntry& e = m_visualSampleEntry;
  size_t box_start = reserve_box_header_space(writer);
  writer.skip(6);
  writer.write16(e.data_reference_index);
  writer.skip(2 + 2 + 12);
  writer.write16(e.width);
  writer.write16(e.height);
  writer.write32(e.horizresolution);
  writer.write32(e.vertresolution);
  writer.write32(0);
  writer.write16(e.frame_count);

  // Zero-filled, so that the bytes after a short name are defined. A name longer than 31 bytes is
  // cut, which keeps the field at its fixed size.
  uint8_t name[32] = {};
  const size_t name_length = std::min<size_t>(e.compressorname.size(), 31);
  name[0] = static_cast<uint8_t>(name_length);
  std::memcpy(name + 1, e.compressorname.data(), name_length);
  writer.write(name, sizeof(name));

  writer.write16(e.depth);
  writer.write16s(e.pre_defined);
  // The children come directly after the fixed fields, where parse expects them.
  if (Error err = write_children(writer)) return err;
  return prepend_header(writer, box_start);
}

std::string Box_VisualSampleEntry::dump(Indent& indent) const {
  const VisualSampleEntry& e = m_visualSampleEntry;
  std::ostringstream sstr;
  sstr << Box::dump(indent);
  sstr << indent << "data reference index: " << e.data_reference_index << "\n";
  sstr << indent << "width: " << e.width << "\n";
  sstr << indent << "height: " << e.height << "\n";
  // The resolutions are 16.16 fixed-point numbers and only the whole part is printed: 0x00480000
  // shows as 72.
  sstr << indent << "horizontal resolution: " << (e.horizresolution >> 16) << "\n";
  sstr << indent << "vertical resolution: " << (e.vertresolution >> 16) << "\n";
  sstr << indent << "frame count: " << e.frame_count << "\n";
  sstr << indent << "compressorname: " << e.compressorname << "\n";
  sstr << indent << "depth: " << e.depth << "\n";
  sstr << dump_children(indent);
  return sstr.str();
}
