/*
 * Loads a HEIF file into a tree of boxes, answers questions about its items, changes them and
 * writes the result. The read functions set m_data and m_size and hand over to parse_heif_file,
 * which fills one member per important box and the id map m_infe_boxes; new_empty_file builds the
 * same state without input. The members and the tree share the same box objects, so a box that is
 * swapped has to be swapped in both. Item bytes stay where they were read until a change or a
 * write needs them, and m_items_in_memory names the items whose bytes have moved into their iloc
 * extents. The functions that read item bytes go through resolve_item_data, which hides that
 * difference from them.
 */
#include "core/file.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
#include <sstream>

#include <sys/stat.h>

#include "core/boxes/file_boxes.h"
#include "core/boxes/item_data_boxes.h"
#include "core/boxes/item_info_boxes.h"
#include "core/boxes/property_boxes.h"
#include "core/checked_math.h"
#include "core/security_limits.h"

namespace orvi {

namespace {

// Property indices count from 1, so this is also the largest number of properties that
// add_property can address.
constexpr uint16_t kMaxPropertyIndex = 0x7FFF;  // 15 bits in the long ipma form

// Exceeded limits are reported with the memory allocation code; the suberror tells them apart from
// a real allocation failure.
Error limit_error(const std::string& what) {
  return Error(orvi_error_Memory_allocation_error, orvi_suberror_Security_limit_exceeded, what);
}

Error no_item_error(orvi_item_id id) {
  return Error(orvi_error_Usage_error, orvi_suberror_Nonexisting_item_referenced,
               "Item ID " + std::to_string(id) + " does not exist");
}

// The text in where completes the message, so it has to read well after "lies outside the".
Error outside_error(orvi_item_id id, const char* where) {
  return Error(orvi_error_Invalid_input, orvi_suberror_End_of_data,
               "Data of item " + std::to_string(id) + " lies outside the " + where);
}

// Padding is the one kind of box that parse_heif_file accepts ahead of the ftyp box.
bool is_padding_box(uint32_t type) { return type == fourcc("free") || type == fourcc("skip"); }

}  // namespace

// A file starts with the global limits. The code below accepts a null m_limits when it looks up
// its own limits, and takes a limit of 0 as "no limit".
OrviFile::OrviFile() : m_limits(&global_security_limits) {}

OrviFile::~OrviFile() = default;

// --- reading ---

namespace {

Error not_a_regular_file(const char* filename) {
  return Error(
      orvi_error_Invalid_input, orvi_suberror_Unspecified,
      std::string("'") + filename + "' is not a regular file (a directory, a device or a pipe)");
}

}  // namespace

Error OrviFile::read_from_file(const char* filename) {
  if (!filename) {
    return Error(orvi_error_Usage_error, orvi_suberror_Null_pointer_argument, "No file name");
  }

  // Directories, FIFOs and devices are refused before they are opened (a
  // FIFO would block the open) and again on the open file, whose size is
  // then known.
  struct stat info;
  if (::stat(filename, &info) == 0 && !S_ISREG(info.st_mode)) return not_a_regular_file(filename);

  FILE* fp = std::fopen(filename, "rb");
  if (!fp) {
    return Error(orvi_error_Input_does_not_exist, orvi_suberror_Unspecified,
                 std::string("Cannot open file '") + filename + "'");
  }
  if (::fstat(fileno(fp), &info) != 0 || !S_ISREG(info.st_mode)) {
    std::fclose(fp);
    return not_a_regular_file(filename);
  }

  // The size stays -1 when the seek fails, and ftell also gives -1 on failure, so the one test
  // below covers both.
  long size = -1;
  if (std::fseek(fp, 0, SEEK_END) == 0) size = std::ftell(fp);
  if (size < 0 || std::fseek(fp, 0, SEEK_SET) != 0) {
    std::fclose(fp);
    return Error(orvi_error_Invalid_input, orvi_suberror_Unspecified,
                 std::string("Cannot determine the size of '") + filename + "'");
  }

  // Checked before the vector is allocated, so that a huge file is refused without reserving
  // memory for it.
  if (Error err = check_memory_block_size(m_limits, static_cast<uint64_t>(size), "the file")) {
    std::fclose(fp);
    return err;
  }

  std::vector<uint8_t> data(static_cast<size_t>(size));
  // An empty vector may have a null data pointer, so fread is skipped for an empty file. Such a
  // file passes the size comparison with 0 == 0 and is then refused by the parser for its missing
  // ftyp box.
  size_t n = data.empty() ? 0 : std::fread(data.data(), 1, data.size(), fp);
  std::fclose(fp);
  if (n != data.size()) {
    return Error(orvi_error_Invalid_input, orvi_suberror_End_of_data,
                 std::string("Cannot read file '") + filename + "'");
  }

  // The pointer and size are taken after the move, from the vector that keeps the bytes. m_data
  // refers to this buffer from here on, so m_owned_data must not change without m_data being set
  // again.
  m_owned_data = std::move(data);
  m_data = m_owned_data.data();
  m_size = m_owned_data.size();
  return parse_heif_file();
}

Error OrviFile::read_from_memory(const void* data, size_t size, bool copy) {
  // Null with size 0 is let through and ends as a missing ftyp box, like an empty file.
  if (!data && size != 0) {
    return Error(orvi_error_Usage_error, orvi_suberror_Null_pointer_argument, "No data");
  }

  if (copy) {
    if (Error err = check_memory_block_size(m_limits, size, "the file")) return err;
    const auto* bytes = static_cast<const uint8_t*>(data);
    m_owned_data.assign(bytes, bytes + size);
    m_data = m_owned_data.data();
  } else {
    // Without a copy m_data points into the caller's buffer. That buffer has to stay alive and
    // unchanged for as long as items are read from it, because parsing does not pull their bytes
    // out of the file data.
    m_owned_data.clear();
    m_data = static_cast<const uint8_t*>(data);
  }
  m_size = size;
  return parse_heif_file();
}

// Decides whether the bytes from start on, where reading a box has just failed, may be dropped as
// trailing junk instead of failing the whole file.
bool OrviFile::is_ignorable_tail(uint64_t start) const {
  // Only after the boxes that the file needs.
  if (!m_ftyp_box || (!m_meta_box && !m_moov_box)) return false;
  const uint64_t left = m_size - start;
  if (left < 8) return true;  // too short for a box header

  // A box of a type that the library does not know which runs past the end
  // of the file. A known box cut short ('meta', 'mdat', 'moov', ...) is
  // still an error.
  BitstreamRange header(m_data + start, static_cast<size_t>(left));
  // The header is read again by hand, since the failed read left no box to ask. It starts with a
  // 32-bit size and a four-character type, and a size of 1 means that a 64-bit size follows the
  // type.
  const uint32_t size32 = header.read32();
  const uint32_t type = header.read32();
  if (BoxFactory::create(type)) return false;
  const uint64_t size = size32 == 1 ? header.read64() : size32;
  if (header.error()) return true;  // too short for its 64-bit size
  // With 100 bytes left, an unknown box that claims 500 is ignorable. One that claims 50 failed
  // for another reason and stays an error, and so does a size of 0, which means "to the end of the
  // file".
  return size > left;
}

// Builds all state from m_data and m_size. Everything from an earlier parse is dropped first, so
// that an early return cannot leave boxes or items of the previous file behind.
Error OrviFile::parse_heif_file() {
  m_top_level_boxes.clear();
  m_boxes_of_failed_read.reset();
  m_ftyp_box.reset();
  m_meta_box.reset();
  m_moov_box.reset();
  m_hdlr_box.reset();
  m_pitm_box.reset();
  m_iloc_box.reset();
  m_idat_box.reset();
  m_iinf_box.reset();
  m_iref_box.reset();
  m_iprp_box.reset();
  m_ipco_box.reset();
  m_ipma_box.reset();
  m_infe_boxes.clear();
  m_items_in_memory.clear();

  const Error no_ftyp(orvi_error_Invalid_input, orvi_suberror_No_ftyp_box,
                      "File does not start with an 'ftyp' box");

  // The range walks the top-level boxes one after the other, and Box::read moves it forward. The
  // position is noted before each read because the failure path needs the start of the box, not
  // the place where reading stopped.
  BitstreamRange range(m_data, static_cast<size_t>(m_size));
  while (!range.eof()) {
    const uint64_t box_start = range.get_position();
    std::shared_ptr<Box> box;
    Error err = Box::read(range, &box, m_limits);
    if (err) {
      // Bytes that do not even form a box before the ftyp are not a HEIF file.
      if (!m_ftyp_box) return no_ftyp;
      // Leaving the loop treats the file as if it ended here; the checks after the loop still
      // apply.
      if (is_ignorable_tail(box_start)) break;
      // The box that failed stays in the list for the dump, with its error.
      if (m_size - box_start >= 8) {
        BitstreamRange header(m_data + box_start + 4, 4);
        const uint32_t box_type = header.read32();
        m_top_level_boxes.push_back(
            std::make_shared<Box_Error>(box_type, err, parse_error_fatality::fatal));
      }
      return err;
    }

    if (!m_ftyp_box) {
      if (box->get_short_type() == fourcc("ftyp")) {
        // The cast gives null when the box is not a Box_ftyp object. The next test then refuses
        // the file, since 'ftyp' is not a padding type.
        m_ftyp_box = std::dynamic_pointer_cast<Box_ftyp>(box);
      }
      if (!m_ftyp_box && !is_padding_box(box->get_short_type())) return no_ftyp;
    } else if (!m_meta_box && box->get_short_type() == fourcc("meta")) {
      // The first meta box counts. Later ones stay in the list of top-level boxes but are not used
      // for items.
      m_meta_box = std::dynamic_pointer_cast<Box_meta>(box);
    } else if (!m_moov_box && box->get_short_type() == fourcc("moov")) {
      m_moov_box = box;
    }

    m_top_level_boxes.push_back(box);
  }

  if (!m_ftyp_box) return no_ftyp;
  // The item members stay null and the maps empty, so get_item_IDs gives an empty list and
  // get_primary_image_ID gives 0.
  if (!m_meta_box && m_moov_box) return Error::Ok;  // tracks only
  if (!m_meta_box) {
    return Error(orvi_error_Invalid_input, orvi_suberror_No_meta_box, "File has no 'meta' box");
  }

  m_hdlr_box = m_meta_box->get_child_box<Box_hdlr>();
  // Beside tracks, a 'meta' box that describes no images is not an error,
  // nor one without a primary item or without item locations: the file then
  // has tracks and no images.
  if (m_moov_box &&
      (!m_hdlr_box || m_hdlr_box->get_handler_type() != fourcc("pict") ||
       !m_meta_box->get_child_box<Box_pitm>() || !m_meta_box->get_child_box<Box_iloc>())) {
    // With both members cleared the file looks the same as one that has no meta box at all. The
    // box itself remains in m_top_level_boxes and still appears in the dump.
    m_meta_box.reset();
    m_hdlr_box.reset();
    return Error::Ok;
  }
  if (!m_hdlr_box) {
    return Error(orvi_error_Invalid_input, orvi_suberror_No_hdlr_box,
                 "The 'meta' box has no 'hdlr' box");
  }
  if (m_hdlr_box->get_handler_type() != fourcc("pict")) {
    return Error(
        orvi_error_Invalid_input, orvi_suberror_No_pict_handler,
        "Handler type is '" + fourcc_to_string(m_hdlr_box->get_handler_type()) + "', not 'pict'");
  }

  m_pitm_box = m_meta_box->get_child_box<Box_pitm>();
  if (!m_pitm_box) {
    return Error(orvi_error_Invalid_input, orvi_suberror_No_pitm_box,
                 "The 'meta' box has no 'pitm' box");
  }

  m_iloc_box = m_meta_box->get_child_box<Box_iloc>();
  if (!m_iloc_box) {
    return Error(orvi_error_Invalid_input, orvi_suberror_No_iloc_box,
                 "The 'meta' box has no 'iloc' box");
  }

  m_idat_box = m_meta_box->get_child_box<Box_idat>();

  m_iinf_box = m_meta_box->get_child_box<Box_iinf>();
  if (!m_iinf_box) {
    return Error(orvi_error_Invalid_input, orvi_suberror_No_iinf_box,
                 "The 'meta' box has no 'iinf' box");
  }

  m_iref_box = m_meta_box->get_child_box<Box_iref>();

  m_iprp_box = m_meta_box->get_child_box<Box_iprp>();
  if (!m_iprp_box) {
    return Error(orvi_error_Invalid_input, orvi_suberror_No_iprp_box,
                 "The 'meta' box has no 'iprp' box");
  }

  m_ipco_box = m_iprp_box->get_child_box<Box_ipco>();
  if (!m_ipco_box) {
    return Error(orvi_error_Invalid_input, orvi_suberror_No_ipco_box,
                 "The 'iprp' box has no 'ipco' box");
  }

  auto ipma_boxes = m_iprp_box->get_child_boxes<Box_ipma>();
  if (ipma_boxes.empty()) {
    return Error(orvi_error_Invalid_input, orvi_suberror_No_ipma_box,
                 "The 'iprp' box has no 'ipma' box");
  }
  const uint32_t max_items = m_limits ? m_limits->max_items : 0;
  // The lambda reads m_ipma_box when it is called, not here, so it may be used only after that
  // member has been set below.
  auto too_many_ipma_entries = [&] {
    return limit_error("The 'ipma' box has " + std::to_string(m_ipma_box->get_entries().size()) +
                       " entries, more than the security limit of " + std::to_string(max_items));
  };

  // Several ipma boxes act as one; keep one merged box so that writing the
  // file back stores each association once.
  m_ipma_box = ipma_boxes[0];
  // The limit is tested after each merge, so a long row of ipma boxes stops soon after crossing
  // it. A single box skips this loop and is tested further down.
  for (size_t i = 1; i < ipma_boxes.size(); i++) {
    m_ipma_box->insert_entries_from_other_ipma_box(*ipma_boxes[i]);
    if (max_items != 0 && m_ipma_box->get_entries().size() > max_items) {
      return too_many_ipma_entries();
    }
  }
  if (ipma_boxes.size() > 1) {
    // This is the list inside the iprp box, not a copy. The comparison by pointer keeps the merged
    // box and drops the ones whose entries it has taken over.
    auto& children = m_iprp_box->get_all_child_boxes();
    children.erase(std::remove_if(children.begin(), children.end(),
                                  [this](const std::shared_ptr<Box>& b) {
                                    return b->get_short_type() == fourcc("ipma") && b != m_ipma_box;
                                  }),
                   children.end());
  }

  auto infe_boxes = m_iinf_box->get_child_boxes<Box_infe>();
  if (max_items != 0 && infe_boxes.size() > max_items) {
    return limit_error("File has " + std::to_string(infe_boxes.size()) +
                       " items, more than the security limit of " + std::to_string(max_items));
  }
  for (auto& infe : infe_boxes) {
    // Items usually come in increasing order: those are added at the end.
    const orvi_item_id id = infe->get_item_ID();
    // With ids 1, 2, 5, 3 the first three go straight to the end and 3 takes the ordinary insert,
    // because 5 is not below 3. A repeated id also ends up there, where emplace refuses it and the
    // file is rejected.
    if (m_infe_boxes.empty() || m_infe_boxes.rbegin()->first < id) {
      m_infe_boxes.emplace_hint(m_infe_boxes.end(), id, infe);
    } else if (!m_infe_boxes.emplace(id, infe).second) {
      return Error(orvi_error_Invalid_input, orvi_suberror_Unspecified,
                   "Item ID " + std::to_string(infe->get_item_ID()) + " is used twice");
    }
  }

  const auto& iloc_items = m_iloc_box->get_items();
  if (max_items != 0 && iloc_items.size() > max_items) {
    return limit_error("The 'iloc' box has " + std::to_string(iloc_items.size()) +
                       " entries, more than the security limit of " + std::to_string(max_items));
  }
  // Entries usually come in increasing id order: then no id is used twice,
  // and the set of ids seen is only built for the rest after one out of
  // order.
  std::set<orvi_item_id> located;
  // For ids 1, 3, 2, 3 the break in order shows at the third entry: the set is then filled with 1
  // and 3, 2 is added, and the last 3 is found to be a duplicate. Two equal neighbours also count
  // as out of order, so they are caught as well.
  bool increasing = true;
  for (size_t i = 0; i < iloc_items.size(); i++) {
    const auto& item = iloc_items[i];
    if (increasing && i > 0 && iloc_items[i - 1].item_ID >= item.item_ID) {
      // The entries before i are strictly increasing, so the hint at the end is right for each of
      // them.
      for (size_t k = 0; k < i; k++) located.insert(located.end(), iloc_items[k].item_ID);
      increasing = false;
    }
    if (!increasing && !located.insert(item.item_ID).second) {
      return Error(orvi_error_Invalid_input, orvi_suberror_Unspecified,
                   "The 'iloc' box locates item " + std::to_string(item.item_ID) + " twice");
    }
    uint32_t max_extents = m_limits ? m_limits->max_iloc_extents_per_item : 0;
    if (max_extents != 0 && item.extents.size() > max_extents) {
      return limit_error(
          "Item " + std::to_string(item.item_ID) + " has " + std::to_string(item.extents.size()) +
          " data extents, more than the security limit of " + std::to_string(max_extents));
    }
  }

  const auto& ipma_entries = m_ipma_box->get_entries();
  if (max_items != 0 && ipma_entries.size() > max_items) return too_many_ipma_entries();
  // A property associated as essential with any item counts as essential.
  const auto& properties = m_ipco_box->get_all_child_boxes();
  for (const auto& entry : ipma_entries) {
    for (const auto& assoc : entry.associations) {
      // Index 0 stands for "no property". An index past the end is passed over here and becomes an
      // error only when get_properties is asked for that item.
      if (assoc.essential && assoc.property_index != 0 &&
          assoc.property_index <= properties.size()) {
        // The flag sits on the shared property box, so it shows for every item that uses the
        // property.
        properties[assoc.property_index - 1]->set_is_essential(true);
      }
    }
  }

  return Error::Ok;
}

// --- a new file ---

void OrviFile::new_empty_file() {
  // Input of an earlier read is let go first; nothing in the new file refers to it.
  m_top_level_boxes.clear();
  m_boxes_of_failed_read.reset();
  m_owned_data.clear();
  m_data = nullptr;
  m_size = 0;
  m_infe_boxes.clear();
  m_items_in_memory.clear();

  m_ftyp_box = std::make_shared<Box_ftyp>();
  m_ftyp_box->set_major_brand(fourcc("mif1"));
  m_ftyp_box->add_compatible_brand(fourcc("mif1"));

  m_meta_box = std::make_shared<Box_meta>();
  m_hdlr_box = std::make_shared<Box_hdlr>();
  m_hdlr_box->set_handler_type(fourcc("pict"));
  m_pitm_box = std::make_shared<Box_pitm>();
  m_iloc_box = std::make_shared<Box_iloc>();
  // The idat and iref boxes are optional and start out absent. append_iloc_data and
  // add_iref_reference create them when they are first needed.
  m_idat_box.reset();
  m_iinf_box = std::make_shared<Box_iinf>();
  m_iref_box.reset();
  m_iprp_box = std::make_shared<Box_iprp>();
  m_ipco_box = std::make_shared<Box_ipco>();
  m_ipma_box = std::make_shared<Box_ipma>();

  // The tree gets the same objects that the members point to. Later changes through the members
  // therefore reach the written file without another step.
  m_iprp_box->append_child_box(m_ipco_box);
  m_iprp_box->append_child_box(m_ipma_box);

  m_meta_box->append_child_box(m_hdlr_box);
  m_meta_box->append_child_box(m_pitm_box);
  m_meta_box->append_child_box(m_iloc_box);
  m_meta_box->append_child_box(m_iinf_box);
  m_meta_box->append_child_box(m_iprp_box);

  m_top_level_boxes.push_back(m_ftyp_box);
  m_top_level_boxes.push_back(m_meta_box);
}

// --- brands ---

void OrviFile::set_brand(uint32_t major_brand, uint32_t minor_version) {
  if (!m_ftyp_box) return;
  m_ftyp_box->set_major_brand(major_brand);
  m_ftyp_box->set_minor_version(minor_version);
}

void OrviFile::add_compatible_brand(uint32_t brand) {
  // A brand that is already listed is not added again, so callers need not check for it.
  if (!m_ftyp_box || m_ftyp_box->has_compatible_brand(brand)) return;
  m_ftyp_box->add_compatible_brand(brand);
}

// --- items ---

std::vector<orvi_item_id> OrviFile::get_item_IDs() const {
  // The ids come out in ascending order, the order of the map, whatever the order of the infe
  // boxes in the file.
  std::vector<orvi_item_id> ids;
  ids.reserve(m_infe_boxes.size());
  for (const auto& [id, infe] : m_infe_boxes) ids.push_back(id);
  return ids;
}

bool OrviFile::item_exists(orvi_item_id id) const { return m_infe_boxes.count(id) != 0; }

std::shared_ptr<Box_infe> OrviFile::get_infe_box(orvi_item_id id) const {
  auto it = m_infe_boxes.find(id);
  return it == m_infe_boxes.end() ? nullptr : it->second;
}

uint32_t OrviFile::get_item_type_4cc(orvi_item_id id) const {
  // An unknown item gives type 0 and, in the two functions below, an empty string. Callers that
  // must tell "no such item" from "no type" have to ask item_exists.
  auto infe = get_infe_box(id);
  return infe ? infe->get_item_type_4cc() : 0;
}

std::string OrviFile::get_content_type(orvi_item_id id) const {
  auto infe = get_infe_box(id);
  return infe ? infe->get_content_type() : std::string();
}

std::string OrviFile::get_item_uri_type(orvi_item_id id) const {
  auto infe = get_infe_box(id);
  return infe ? infe->get_item_uri_type() : std::string();
}

orvi_item_id OrviFile::get_primary_image_ID() const {
  return m_pitm_box ? m_pitm_box->get_item_ID() : 0;
}

void OrviFile::set_primary_item_id(orvi_item_id id) {
  // The pitm box may be missing when no file was read completely. It is created inside the meta
  // box, and without a meta box the call does nothing.
  if (!m_pitm_box) {
    if (!m_meta_box) return;
    m_pitm_box = std::make_shared<Box_pitm>();
    m_meta_box->append_child_box(m_pitm_box);
  }
  m_pitm_box->set_item_ID(id);
}

Error OrviFile::get_properties(orvi_item_id imageID,
                               std::vector<std::shared_ptr<Box>>& properties) const {
  // The output is emptied first and again on error, so the caller gets either the full list or
  // none of it.
  properties.clear();
  if (!m_ipma_box || !m_ipco_box) return Error::Ok;

  const auto* associations = m_ipma_box->get_properties_for_item_ID(imageID);
  // An item without associations is valid and simply has no properties.
  if (!associations) return Error::Ok;

  const auto& all = m_ipco_box->get_all_child_boxes();
  properties.reserve(associations->size());
  for (const auto& assoc : *associations) {
    if (assoc.property_index == 0) continue;  // "no property"
    // Indices start at 1: with 3 properties, index 3 gives all[2] and index 4 is an error.
    if (assoc.property_index > all.size()) {
      properties.clear();
      return Error(orvi_error_Invalid_input, orvi_suberror_Ipma_box_references_nonexisting_property,
                   "Item " + std::to_string(imageID) + " is associated with property " +
                       std::to_string(assoc.property_index) + ", but 'ipco' holds only " +
                       std::to_string(all.size()));
    }
    properties.push_back(all[assoc.property_index - 1]);
  }
  return Error::Ok;
}

std::vector<Box_ipma::PropertyAssociation> OrviFile::get_property_associations(
    orvi_item_id id) const {
  const auto* associations = find_property_associations(id);
  if (!associations) return {};
  return *associations;
}

// Gives a pointer into the ipma box instead of a copy, null when there are no associations.
// delete_item replaces that box, so the pointer must not be kept across such a call;
// get_property_associations copies for callers that need to hold on to the list.
const std::vector<Box_ipma::PropertyAssociation>* OrviFile::find_property_associations(
    orvi_item_id id) const {
  return m_ipma_box ? m_ipma_box->get_properties_for_item_ID(id) : nullptr;
}

std::shared_ptr<Box_infe> OrviFile::add_new_infe_box(uint32_t item_type) {
  if (!m_iinf_box) return nullptr;
  m_boxes_of_failed_read.reset();

  // The item maps are ordered and the iloc box keeps its highest ID.
  orvi_item_id max_id = m_infe_boxes.empty() ? 0 : m_infe_boxes.rbegin()->first;
  // The iloc box may locate ids that have no infe box. Counting them too keeps a new item from
  // picking up foreign data: with infe ids 1 and 2 and a highest iloc id of 7, the new item gets
  // 8.
  if (m_iloc_box) max_id = std::max(max_id, m_iloc_box->get_max_item_ID());
  // Adding 1 to the highest 32-bit value would wrap to 0.
  if (max_id == UINT32_MAX) return nullptr;

  auto infe = std::make_shared<Box_infe>();
  infe->set_item_ID(max_id + 1);
  infe->set_item_type_4cc(item_type);
  // Version 2 is the first infe version that carries a four-character item type. write derives the
  // versions again before output.
  infe->set_version(2);
  m_iinf_box->append_child_box(infe);
  // The infe box has to be both in the iinf box, which is written, and in the map, which the
  // lookups use.
  m_infe_boxes[max_id + 1] = infe;
  return infe;
}

Result<orvi_item_id> OrviFile::add_new_image(uint32_t item_type) {
  auto infe = add_new_infe_box(item_type);
  if (!infe) {
    return Error(orvi_error_Usage_error, orvi_suberror_Unspecified,
                 "Cannot add an item: no file or no free item ID");
  }
  return infe->get_item_ID();
}

// Removes the item from every structure that names it by id: the maps, iinf, iloc, ipma and iref.
// Bytes it had in the idat box stay there, so the offsets of other items remain right. Its
// properties stay in ipco for a similar reason: taking one out would shift the indices that other
// items use.
void OrviFile::delete_item(orvi_item_id id) {
  m_infe_boxes.erase(id);
  m_items_in_memory.erase(id);

  if (m_iinf_box) {
    auto& children = m_iinf_box->get_all_child_boxes();
    children.erase(std::remove_if(children.begin(), children.end(),
                                  [id](const std::shared_ptr<Box>& b) {
                                    // Children of another type give a null cast and are kept.
                                    auto infe = std::dynamic_pointer_cast<Box_infe>(b);
                                    return infe && infe->get_item_ID() == id;
                                  }),
                   children.end());
  }

  if (m_iloc_box) m_iloc_box->delete_item(id);

  // The ipma and iref boxes are rebuilt without the item.
  if (m_ipma_box && m_iprp_box) {
    auto ipma = std::make_shared<Box_ipma>();
    for (const auto& entry : m_ipma_box->get_entries()) {
      if (entry.item_ID == id) continue;
      for (const auto& assoc : entry.associations)
        ipma->add_property_for_item_ID(entry.item_ID, assoc);
    }
    // The new box takes the place of the old one in the tree. Setting only the member would leave
    // the old associations in the tree.
    for (auto& child : m_iprp_box->get_all_child_boxes()) {
      if (child == m_ipma_box) child = ipma;
    }
    m_ipma_box = ipma;
  }

  if (m_iref_box && m_meta_box) {
    auto iref = std::make_shared<Box_iref>();
    for (const auto& ref : m_iref_box->get_all_references()) {
      // References from the item go entirely, and it is taken out of the target lists of the
      // others. When item 3 is deleted, a reference from 5 to {2, 3} becomes 5 to {2}, and one
      // from 6 to {3} disappears because no target is left.
      if (ref.from_item_ID == id) continue;
      std::vector<orvi_item_id> to;
      for (orvi_item_id t : ref.to_item_ID) {
        if (t != id) to.push_back(t);
      }
      if (!to.empty()) iref->add_references(ref.from_item_ID, ref.header.get_short_type(), to);
    }
    for (auto& child : m_meta_box->get_all_child_boxes()) {
      if (child == m_iref_box) child = iref;
    }
    m_iref_box = iref;
  }
}

// Puts the property into ipco, or reuses an equal one there, and associates it with the item. The
// result is the 1-based index of the property.
Result<uint16_t> OrviFile::add_property(orvi_item_id id, const std::shared_ptr<Box>& property,
                                        bool essential, bool without_deduplication) {
  if (!property) {
    return Error(orvi_error_Usage_error, orvi_suberror_Null_pointer_argument, "No property");
  }
  if (!m_ipco_box || !m_ipma_box) {
    return Error(orvi_error_Usage_error, orvi_suberror_Unspecified, "File has no property boxes");
  }
  if (!item_exists(id)) return no_item_error(id);

  // Held in 64 bits until it has been compared with the maximum, since a cast to 16 bits before
  // that could turn a large index into a valid one.
  uint64_t index;
  if (without_deduplication) {
    // Testing before appending means nothing has to be undone. With 32766 properties present the
    // new one gets index 32767, the last that fits.
    if (m_ipco_box->get_all_child_boxes().size() >= kMaxPropertyIndex) {
      return Error(orvi_error_Usage_error, orvi_suberror_Unspecified, "Too many properties");
    }
    index = static_cast<uint64_t>(m_ipco_box->append_child_box(property)) + 1;
  } else {
    // The count taken beforehand shows whether the search appended something. If the index turns
    // out too large, only a property added by this call is removed; an existing one that was found
    // stays.
    size_t before = m_ipco_box->get_all_child_boxes().size();
    index = static_cast<uint64_t>(m_ipco_box->find_or_append_child_box(property)) + 1;
    if (index > kMaxPropertyIndex) {
      if (m_ipco_box->get_all_child_boxes().size() > before) {
        m_ipco_box->get_all_child_boxes().pop_back();
      }
      return Error(orvi_error_Usage_error, orvi_suberror_Unspecified, "Too many properties");
    }
  }

  // The flag is only ever set here, not cleared. A property shared with an item that needs it
  // stays essential when another item adds it as non-essential.
  if (essential) m_ipco_box->get_all_child_boxes()[index - 1]->set_is_essential(true);

  Box_ipma::PropertyAssociation assoc;
  assoc.essential = essential;
  assoc.property_index = static_cast<uint16_t>(index);
  m_ipma_box->add_property_for_item_ID(id, assoc);
  return static_cast<uint16_t>(index);
}

std::shared_ptr<Box> OrviFile::get_property_by_index(uint32_t index) const {
  // Takes the same 1-based index that add_property returns; 0 or an index past the end gives null.
  if (!m_ipco_box || index == 0) return nullptr;
  const auto& all = m_ipco_box->get_all_child_boxes();
  if (index > all.size()) return nullptr;
  return all[index - 1];
}

void OrviFile::add_iref_reference(orvi_item_id from, uint32_t type,
                                  const std::vector<orvi_item_id>& to) {
  if (!m_iref_box) {
    if (!m_meta_box) return;
    m_iref_box = std::make_shared<Box_iref>();
    m_meta_box->append_child_box(m_iref_box);
  }
  m_iref_box->add_references(from, type, to);
}

// --- item data ---

Box_iloc::Item* OrviFile::find_iloc_item(orvi_item_id id) {
  return m_iloc_box ? m_iloc_box->find_item(id) : nullptr;
}

const Box_iloc::Item* OrviFile::find_iloc_item(orvi_item_id id) const {
  return m_iloc_box ? m_iloc_box->get_item(id) : nullptr;
}

// Turns the iloc entry of an item into a list of memory pieces in data order, without copying. The
// pieces point into the extents, the file data or the idat box, so they hold only until one of
// these changes.
Result<std::vector<OrviFile::DataPiece>> OrviFile::resolve_item_data(orvi_item_id id) const {
  const Box_iloc::Item* item = find_iloc_item(id);
  if (!item) {
    return Error(orvi_error_Invalid_input, orvi_suberror_No_item_data,
                 "Item " + std::to_string(id) + " has no data");
  }

  std::vector<DataPiece> pieces;
  // Tested before the construction method, because the extents of such items carry their own bytes
  // and their offsets mean nothing.
  if (m_items_in_memory.count(id)) {
    for (const auto& extent : item->extents)
      pieces.push_back({extent.data.data(), extent.data.size()});
    return pieces;
  }

  if (item->data_reference_index != 0) {
    return Error(orvi_error_Unsupported_feature, orvi_suberror_Unsupported_item_construction_method,
                 "Item " + std::to_string(id) + " refers to data outside the file");
  }

  for (const auto& extent : item->extents) {
    const uint8_t* base_ptr = nullptr;
    uint64_t available = 0;
    const char* where = nullptr;

    switch (item->construction_method) {
      case 0:
        // Construction method 0 counts offsets from the start of the file, method 1 from the start
        // of the idat data.
        base_ptr = m_data;
        available = m_data ? m_size : 0;
        where = "file";
        break;
      case 1:
        if (!m_idat_box) {
          return Error(orvi_error_Invalid_input, orvi_suberror_No_idat_box,
                       "Item " + std::to_string(id) + " is stored in 'idat', but there is none");
        }
        base_ptr = m_idat_box->get_data().data();
        available = m_idat_box->get_data().size();
        where = "'idat' box";
        break;
      default:
        return Error(orvi_error_Unsupported_feature,
                     orvi_suberror_Unsupported_item_construction_method,
                     "Item " + std::to_string(id) + " uses construction method " +
                         std::to_string(item->construction_method));
    }

    auto start = checked_add(item->base_offset, extent.offset);
    // An overflowing sum gives no value and is refused like a start past the end. This test must
    // come before the next step, where available - *start would otherwise wrap around.
    if (!start || *start > available) return outside_error(id, where);

    // Length 0: the data runs to the end of the file (or idat).
    uint64_t length = extent.length == 0 ? available - *start : extent.length;
    // With 100 bytes available, a base offset of 40 and an extent offset of 20, the data starts at
    // 60. Length 0 then becomes 40, an explicit 40 also fits, and 41 is an error.
    if (!range_within(*start, length, available)) return outside_error(id, where);

    pieces.push_back({base_ptr + *start, length});
  }
  return pieces;
}

Result<uint64_t> OrviFile::get_item_data_size(orvi_item_id id) const {
  auto pieces = resolve_item_data(id);
  if (!pieces) return pieces.error();

  uint64_t total = 0;
  for (const auto& piece : *pieces) {
    auto sum = checked_add(total, piece.size);
    if (!sum) return outside_error(id, "addressable range");
    total = *sum;
  }
  return total;
}

// Appends the requested bytes to out, behind what it already holds. All checks come before the
// first insertion, so an error leaves the contents of out as they were.
Error OrviFile::append_item_data(orvi_item_id id, std::vector<uint8_t>& out, uint64_t offset,
                                 uint64_t size) const {
  auto pieces = resolve_item_data(id);
  if (!pieces) return pieces.error();

  uint64_t total = 0;
  for (const auto& piece : *pieces) {
    auto sum = checked_add(total, piece.size);
    if (!sum) return outside_error(id, "addressable range");
    total = *sum;
  }

  // UINT64_MAX asks for everything from offset to the end. An offset equal to the total is allowed
  // and gives no bytes; a larger one is refused before the subtraction could wrap.
  if (size == UINT64_MAX) {
    if (offset > total) return outside_error(id, "item data");
    size = total - offset;
  }
  if (!range_within(offset, size, total)) {
    return Error(orvi_error_Invalid_input, orvi_suberror_End_of_data,
                 "Requested " + std::to_string(size) + " bytes at offset " +
                     std::to_string(offset) + " of item " + std::to_string(id) + ", which has " +
                     std::to_string(total) + " bytes");
  }

  // The limit applies to the buffer as it will be after the call, so gathering many items into one
  // buffer cannot get past it in small steps.
  auto new_size = checked_add(out.size(), size);
  if (!new_size) return limit_error("Item data too large");
  if (Error err = check_memory_block_size(m_limits, *new_size, "item data")) return err;

  out.reserve(static_cast<size_t>(*new_size));
  uint64_t piece_start = 0;
  const uint64_t end = offset + size;
  for (const auto& piece : *pieces) {
    uint64_t piece_end = piece_start + piece.size;
    // Copies the overlap of each piece with the range. For pieces of 10 and 20 bytes, offset 8 and
    // size 5, end is 13: the first piece gives its bytes 8 and 9, the second its first 3, and the
    // loop stops as 30 is past 13.
    uint64_t from = std::max(piece_start, offset);
    uint64_t to = std::min(piece_end, end);
    if (from < to) {
      const uint8_t* src = piece.data + (from - piece_start);
      out.insert(out.end(), src, src + (to - from));
    }
    piece_start = piece_end;
    if (piece_start >= end) break;
  }
  return Error::Ok;
}

Result<const uint8_t*> OrviFile::get_item_data_view(orvi_item_id id, uint64_t offset,
                                                    uint64_t size) const {
  auto pieces = resolve_item_data(id);
  if (!pieces) return pieces.error();

  uint64_t total = 0;
  for (const auto& piece : *pieces) {
    auto sum = checked_add(total, piece.size);
    if (!sum) return outside_error(id, "addressable range");
    total = *sum;
  }
  if (!range_within(offset, size, total)) {
    return Error(orvi_error_Invalid_input, orvi_suberror_End_of_data,
                 "Requested " + std::to_string(size) + " bytes at offset " +
                     std::to_string(offset) + " of item " + std::to_string(id) + ", which has " +
                     std::to_string(total) + " bytes");
  }

  uint64_t piece_start = 0;
  for (const auto& piece : *pieces) {
    // True when a single piece holds the whole range. The comparison subtracts instead of adding
    // offset and size, so it cannot overflow. With pieces of 10 and 20 bytes, offset 12 and size 5
    // give byte 2 of the second piece, while offset 8 and size 5 match neither.
    if (offset >= piece_start && offset - piece_start <= piece.size &&
        size <= piece.size - (offset - piece_start)) {
      return piece.data + (offset - piece_start);
    }
    piece_start += piece.size;
  }
  // The range is valid but spread over several pieces, so the result is a success that holds null.
  // Callers have to test the pointer as well as the result.
  return static_cast<const uint8_t*>(nullptr);
}

// Makes the item independent of the file data and the idat box by copying its bytes into one
// extent. Repeating the call is harmless, and an item without an iloc entry has nothing to move.
Error OrviFile::move_item_data_to_memory(orvi_item_id id) {
  if (m_items_in_memory.count(id)) return Error::Ok;

  Box_iloc::Item* item = find_iloc_item(id);
  if (!item) return Error::Ok;

  std::vector<uint8_t> data;
  // The bytes must be gathered while the entry still describes their old place. On error the entry
  // has not been touched yet.
  if (Error err = append_item_data(id, data)) return err;

  Box_iloc::Extent extent;
  extent.length = data.size();
  extent.data = std::move(data);
  // The old location is reset together with the extents, so a former idat or multi-extent item
  // becomes a plain method 0 item with a single extent.
  item->construction_method = 0;
  item->data_reference_index = 0;
  item->base_offset = 0;
  item->extents.clear();
  item->extents.push_back(std::move(extent));
  // Marked only once the extent holds the bytes, because from here on resolve_item_data reads the
  // extent instead of the file.
  m_items_in_memory.insert(id);
  return Error::Ok;
}

Error OrviFile::append_iloc_data(orvi_item_id id, const std::vector<uint8_t>& nal_packets,
                                 uint8_t construction_method) {
  if (!m_iloc_box) {
    return Error(orvi_error_Usage_error, orvi_suberror_No_iloc_box, "File has no 'iloc' box");
  }

  Box_iloc::Item* item = find_iloc_item(id);

  // The idat box is used when the caller asks for it and the item is new or already lives there.
  // An existing item of another method keeps its place, and the bytes are added in memory below,
  // whatever method was asked for.
  if (construction_method == 1 && (!item || item->construction_method == 1)) {
    if (!m_idat_box) {
      m_idat_box = std::make_shared<Box_idat>();
      if (m_meta_box) m_meta_box->append_child_box(m_idat_box);
    }
    uint64_t offset = m_idat_box->append_data(nal_packets);
    if (!item) {
      item = &m_iloc_box->add_item(id, 1);
    }
    Box_iloc::Extent extent;
    extent.offset = offset;
    extent.length = nal_packets.size();
    // Each append to idat adds an extent, since bytes of other items may lie between this one and
    // the item's earlier data.
    item->extents.push_back(extent);
    return Error::Ok;
  }

  // Data of construction method 0 is held in memory, as one extent, until the
  // file is written.
  if (item && !m_items_in_memory.count(id)) {
    // Data that was read from the input cannot grow in place, so it is copied into memory first
    // and the new bytes go behind it.
    if (Error err = move_item_data_to_memory(id)) return err;
    item = find_iloc_item(id);
  }
  if (!item) {
    item = &m_iloc_box->add_item(id, 0);
    item->extents.emplace_back();
    m_items_in_memory.insert(id);
  }
  if (item->extents.empty()) item->extents.emplace_back();

  // Data in memory is kept in the first extent, which the steps above have made sure exists. The
  // length is set from the vector after each append so that the two agree.
  Box_iloc::Extent& extent = item->extents[0];
  extent.data.insert(extent.data.end(), nal_packets.begin(), nal_packets.end());
  extent.length = extent.data.size();
  return Error::Ok;
}

Error OrviFile::append_iloc_data(orvi_item_id id, std::vector<uint8_t>&& data,
                                 uint8_t construction_method) {
  // Taking over the vector works only for a new item outside idat. Every other case, including the
  // error for a missing iloc box, is left to the copying overload.
  if (construction_method != 0 || !m_iloc_box || find_iloc_item(id)) {
    return append_iloc_data(id, static_cast<const std::vector<uint8_t>&>(data),
                            construction_method);
  }
  // A new item: its single extent takes the bytes.
  Box_iloc::Item* item = &m_iloc_box->add_item(id, 0);
  m_items_in_memory.insert(id);
  Box_iloc::Extent& extent = item->extents.emplace_back();
  extent.data = std::move(data);
  extent.length = extent.data.size();
  return Error::Ok;
}

Error OrviFile::replace_iloc_data(orvi_item_id id, uint64_t offset,
                                  const std::vector<uint8_t>& data, uint8_t construction_method) {
  (void)construction_method;  // the item's own construction method is used

  Box_iloc::Item* item = find_iloc_item(id);
  if (!item) {
    return Error(orvi_error_Usage_error, orvi_suberror_No_item_data,
                 "Item " + std::to_string(id) + " has no data to replace");
  }

  // Overwriting in place keeps the size and offsets of the idat data, so no extent has to change.
  if (item->construction_method == 1 && !m_items_in_memory.count(id) && m_idat_box) {
    // Overwrite the bytes in place inside idat, extent by extent.
    auto pieces = resolve_item_data(id);
    if (!pieces) return pieces.error();
    uint64_t total = 0;
    for (const auto& p : *pieces) total += p.size;
    if (!range_within(offset, data.size(), total)) {
      return Error(orvi_error_Usage_error, orvi_suberror_Invalid_parameter_value,
                   "Replaced range lies outside the data of item " + std::to_string(id));
    }
    uint64_t pos = 0;
    size_t written = 0;
    for (const auto& p : *pieces) {
      uint64_t piece_end = pos + p.size;
      // The next byte to replace is at offset + written. For pieces of 10 and 20 bytes and 5 new
      // bytes at offset 8, the first piece takes 2 bytes at its position 8, then the second takes
      // the remaining 3 at its position 0.
      uint64_t from = std::max<uint64_t>(pos, offset + written);
      uint64_t to = std::min<uint64_t>(piece_end, offset + data.size());
      if (from < to) {
        // The pieces are read-only views, but here they point into the idat box that this file
        // holds, which is what is to be changed.
        uint8_t* dst = const_cast<uint8_t*>(p.data) + (from - pos);
        std::memcpy(dst, data.data() + written, static_cast<size_t>(to - from));
        written += static_cast<size_t>(to - from);
      }
      pos = piece_end;
    }
    return Error::Ok;
  }

  // Data from the input is copied before it is changed, so the buffer behind m_data, which may
  // belong to the caller, is not written to.
  if (Error err = move_item_data_to_memory(id)) return err;
  item = find_iloc_item(id);

  std::vector<uint8_t>& bytes = item->extents[0].data;
  if (!range_within(offset, data.size(), bytes.size())) {
    return Error(orvi_error_Usage_error, orvi_suberror_Invalid_parameter_value,
                 "Replaced range lies outside the data of item " + std::to_string(id));
  }
  // memcpy must not be given a null pointer even for 0 bytes, and an empty vector may have one.
  if (!data.empty()) {
    std::memcpy(bytes.data() + offset, data.data(), data.size());
  }
  return Error::Ok;
}

// --- writing ---

Error OrviFile::write(StreamWriter& writer, bool with_meta, std::vector<Box_iloc::DataSpan>* tail) {
  // Without the meta box only the ftyp box is written, and the items are left alone.
  if (!with_meta && m_ftyp_box) return m_ftyp_box->write(writer);
  if (!m_ftyp_box || !m_meta_box || !m_iloc_box) {
    return Error(orvi_error_Usage_error, orvi_suberror_Unspecified, "No file to write");
  }

  // Item data read from the input goes into the new mdat.
  for (const auto& item : m_iloc_box->get_items()) {
    if (item.construction_method == 0 && !m_items_in_memory.count(item.item_ID)) {
      // The offsets of the input do not hold in the new file, so the bytes have to be at hand
      // before the layout changes. Nothing has been written yet, so an error here leaves the
      // writer untouched.
      if (Error err = move_item_data_to_memory(item.item_ID)) return err;
    }
  }

  // meta: hdlr, pitm, iloc, iinf, iref, iprp, idat, then anything else.
  std::vector<std::shared_ptr<Box>> ordered;
  // The list is built from the members, not from the old order of the children. Missing boxes are
  // null and drop out, and an empty iref or idat box is left out as well.
  for (const auto& box : std::vector<std::shared_ptr<Box>>{
           m_hdlr_box, m_pitm_box, m_iloc_box, m_iinf_box,
           (m_iref_box && !m_iref_box->get_all_references().empty()) ? m_iref_box : nullptr,
           m_iprp_box, (m_idat_box && !m_idat_box->get_data().empty()) ? m_idat_box : nullptr}) {
    if (box) ordered.push_back(box);
  }
  static const uint32_t kOrderedTypes[] = {fourcc("hdlr"), fourcc("pitm"), fourcc("iloc"),
                                           fourcc("iinf"), fourcc("iref"), fourcc("iprp"),
                                           fourcc("idat")};
  for (const auto& child : m_meta_box->get_all_child_boxes()) {
    uint32_t type = child->get_short_type();
    // Children of the listed types were already taken from the members above; adding them here
    // would write them twice.
    if (std::find(std::begin(kOrderedTypes), std::end(kOrderedTypes), type) ==
        std::end(kOrderedTypes)) {
      ordered.push_back(child);
    }
  }
  // The new order replaces the children of the meta box itself, so the tree in memory stays
  // changed after the write.
  m_meta_box->get_all_child_boxes() = ordered;

  // The version of a box decides its fields and their widths, so it has to be settled before the
  // first byte is written.
  m_ftyp_box->derive_box_version_recursive();
  m_meta_box->derive_box_version_recursive();

  if (Error err = m_ftyp_box->write(writer)) return err;
  if (Error err = m_meta_box->write(writer)) return err;

  // Other top-level boxes that were read are not written: their content is
  // either described by the boxes above or unknown.
  return m_iloc_box->write_mdat_after_iloc(writer, tail);
}

std::string OrviFile::debug_dump_boxes() const {
  std::ostringstream out;
  Indent indent;
  // The boxes of a failed read take precedence when they are set. parse_heif_file, new_empty_file
  // and add_new_infe_box reset them, after which the dump shows the current top-level boxes.
  const auto& boxes = m_boxes_of_failed_read ? *m_boxes_of_failed_read : m_top_level_boxes;
  for (const auto& box : boxes) {
    out << box->dump(indent) << "\n";
  }
  return out.str();
}

}  // namespace orvi
