/*
 * Reads, writes, compares and dumps a tree of boxes, each a size and a type followed by a body.
 * Reading goes through read_box(): it parses the header, asks BoxFactory for an object of that
 * type, falls back to Box_other, and lets the object parse a sub-range limited to its body;
 * container classes recurse from there through read_children(). Writing runs the other way round:
 * space for the header is reserved, the body is written, and prepend_header() fills in the size
 * once it is known. The factory's creator maps are process-wide state behind one mutex, and they
 * must be filled before a type is read, or its boxes become Box_other.
 */
#include "core/boxes/box.h"

#include <algorithm>
#include <array>
#include <iomanip>
#include <map>
#include <mutex>
#include <optional>

#include "core/security_limits.h"

namespace orvi {

std::string fourcc_to_string(uint32_t code) {
  std::string str(4, ' ');
  for (int i = 0; i < 4; i++) {
    // Where char is signed, bytes from 0x80 up become negative and fail the first test; where it
    // is unsigned they fail the second. So 0x6D650080 gives "me.." on either kind of platform.
    char c = static_cast<char>((code >> (24 - 8 * i)) & 0xFF);
    str[static_cast<size_t>(i)] = (c >= 0x20 && c <= 0x7E) ? c : '.';
  }
  return str;
}

// ---------------------------------------------------------------------------
// BoxHeader

static std::string uuid_to_string(const std::vector<uint8_t>& uuid) {
  std::ostringstream sstr;
  sstr << std::hex << std::setfill('0');
  for (size_t i = 0; i < uuid.size(); i++) {
    // Dashes go before bytes 4, 6, 8 and 10, which gives the usual 8-4-4-4-12 digit grouping.
    if (i == 4 || i == 6 || i == 8 || i == 10) sstr << '-';
    // setw applies to the next output only, so it is repeated for each byte. Without the cast to
    // int the byte would be printed as a character.
    sstr << std::setw(2) << static_cast<int>(uuid[i]);
  }
  return sstr.str();
}

std::string BoxHeader::get_type_string() const {
  if (m_type == fourcc("uuid") && m_uuid_type.size() == 16) return uuid_to_string(m_uuid_type);
  return fourcc_to_string(m_type);
}

Error BoxHeader::parse_header(BitstreamRange& range) {
  // Taken before anything is read, because the stored size counts the header too and both must be
  // measured from the same point.
  const uint64_t available = range.get_remaining_bytes();

  uint32_t size32 = range.read32();
  m_type = range.read32();
  m_header_size = 8;
  m_largesize = false;
  m_uuid_type.clear();

  uint64_t size = size32;
  // A 32-bit size of 1 is a marker: the real size follows the type as a 64-bit number.
  if (size32 == 1) {
    size = range.read64();
    m_header_size += 8;
    m_largesize = true;
  }

  if (m_type == fourcc("uuid")) {
    m_uuid_type = range.read(16);
    m_header_size += 16;
  }

  // Must come before the size is judged, since the values of a failed read mean nothing.
  if (range.error()) {
    return Error(orvi_error_Invalid_input, orvi_suberror_End_of_data,
                 "Box header is cut short: " + std::to_string(available) + " bytes left");
  }

  if (size == 0) {
    // Up to the end of the enclosing range.
    size = available;
  }

  // read_box() subtracts the header size from the box size, so a smaller size would wrap around to
  // a huge body. The minimum depends on the form: 8 bytes for a plain box, 16 with largesize, 24
  // for 'uuid', 32 for both. A largesize 'uuid' box that claims 20 bytes is refused here.
  if (size < m_header_size) {
    return Error(orvi_error_Invalid_input, orvi_suberror_Invalid_box_size,
                 "Box '" + fourcc_to_string(m_type) + "' has size " + std::to_string(size) +
                     ", smaller than its header (" + std::to_string(m_header_size) + " bytes)");
  }
  if (size > available) {
    return Error(orvi_error_Invalid_input, orvi_suberror_Invalid_box_size,
                 "Box '" + fourcc_to_string(m_type) + "' has size " + std::to_string(size) +
                     ", but only " + std::to_string(available) + " bytes are left");
  }

  m_size = size;
  return Error::Ok;
}

// Shows the size and header size as they were read. Writing is const and does not update them.
std::string BoxHeader::dump_header(Indent& indent) const {
  std::ostringstream sstr;
  sstr << indent << "Box: " << fourcc_to_string(m_type) << " -----\n";
  sstr << indent << "size: " << m_size << "   (header size: " << m_header_size << ")\n";
  if (m_type == fourcc("uuid")) sstr << indent << "uuid: " << uuid_to_string(m_uuid_type) << "\n";
  return sstr.str();
}

// ---------------------------------------------------------------------------
// Box

Error Box::read(BitstreamRange& range, std::shared_ptr<Box>* box,
                const orvi_security_limits* limits) {
  return read_box(range, box, limits, false);
}

Error Box::read_box(BitstreamRange& range, std::shared_ptr<Box>* result,
                    const orvi_security_limits* limits, bool keep_errors) {
  *result = nullptr;

  // Parsing recurses once per nesting level, so this bound also limits the stack depth that a file
  // can cause.
  if (range.get_nesting_level() >= kMaxBoxNesting) {
    return Error(orvi_error_Invalid_input, orvi_suberror_Security_limit_exceeded,
                 "Boxes are nested more than " + std::to_string(kMaxBoxNesting) + " levels deep");
  }

  const uint64_t box_start = range.get_position();

  BoxHeader hdr;
  // A header error is returned even with keep_errors: without a valid size there is no telling
  // where the next box starts.
  if (Error err = hdr.parse_header(range)) return err;

  // 'uuid' boxes are looked up by extended type alone, so a creator registered for the short type
  // 'uuid' is not consulted here.
  std::shared_ptr<Box> box = hdr.get_short_type() == fourcc("uuid")
                                 ? BoxFactory::create_uuid(hdr.get_uuid_type())
                                 : BoxFactory::create(hdr.get_short_type());
  if (!box) box = std::make_shared<Box_other>(hdr.get_short_type());
  // Has to precede parse(): a box fresh from the factory does not have the header's size, extended
  // type or largesize flag yet, and Box_other needs that flag to write the same header form again.
  box->set_short_header(hdr);

  // parse_header() has checked that the body lies within the range.
  BitstreamRange body(&range, hdr.get_box_size() - hdr.get_header_size());
  Error err = box->parse(body, limits);
  // Catches a parser that ran past the end of its body but returned Ok. An error that the parser
  // reported itself takes precedence.
  if (!err && body.error()) err = body.get_error();
  // Done on failure as well, so that the outer range stands after this box whatever the parser
  // left unread, and the next sibling can be read.
  body.skip_to_end_of_box();

  if (err) {
    if (!keep_errors) return err;

    // The fatality comes from the broken object itself, because it is a virtual property of its
    // class. The copied bytes run from the first header byte to the end of the box, which is why
    // the skip above has to happen first.
    auto error_box =
        std::make_shared<Box_Error>(hdr.get_short_type(), err, box->get_parse_error_fatality());
    const uint8_t* start = range.data() + box_start;
    error_box->set_original_bytes(std::vector<uint8_t>(start, range.data() + range.get_position()));
    *result = error_box;
    return Error::Ok;
  }

  *result = std::move(box);
  return Error::Ok;
}

Error Box::parse(BitstreamRange& range, const orvi_security_limits*) {
  // A box without fields of its own.
  range.skip_to_end_of_box();
  return Error::Ok;
}

Error Box::read_children(BitstreamRange& range, uint32_t max_number,
                         const orvi_security_limits* limits) {
  return read_children_impl(range, max_number, limits, false);
}

Error Box::read_children_keeping_errors(BitstreamRange& range, const orvi_security_limits* limits) {
  return read_children_impl(range, 0, limits, true);
}

// Shared loop of both child readers. keep_errors applies to direct children; a child that is
// itself a container chooses its own mode in its parse(). Children read before an error stay in
// m_children.
Error Box::read_children_impl(BitstreamRange& range, uint32_t max_number,
                              const orvi_security_limits* limits, bool keep_errors) {
  const uint32_t max_children = (max_number == 0 && limits) ? limits->max_children_per_box : 0;
  uint32_t count = 0;

  // Reaching the end of the range early is not an error: with max_number 5 and three boxes
  // present, the result is Ok with three children. A caller that needs the exact number has to
  // compare it.
  while (!range.eof() && !range.error()) {
    if (max_number != 0 && count >= max_number) break;
    // Tested when a further box is waiting, so a limit of 3 accepts exactly three children and
    // fails on the fourth.
    if (max_children != 0 && count >= max_children) {
      return Error(orvi_error_Memory_allocation_error, orvi_suberror_Security_limit_exceeded,
                   "Box '" + fourcc_to_string(get_short_type()) + "' has more than " +
                       std::to_string(max_children) + " child boxes (security limit)");
    }

    std::shared_ptr<Box> child;
    if (Error err = read_box(range, &child, limits, keep_errors)) return err;
    m_children.push_back(std::move(child));
    count++;
  }

  return range.get_error();
}

Error Box::write_children(StreamWriter& writer) const {
  for (const auto& child : m_children) {
    if (Error err = child->write(writer)) return err;
  }
  return Error::Ok;
}

// Indices start at 1. The indent is shared with the caller, so the increment and decrement have to
// stay paired.
std::string Box::dump_children(Indent& indent, bool with_index) const {
  std::ostringstream sstr;
  indent++;
  int index = 1;
  for (const auto& child : m_children) {
    if (with_index) sstr << indent << "index: " << index++ << "\n";
    sstr << child->dump(indent);
  }
  indent--;
  return sstr.str();
}

std::string Box::dump(Indent& indent) const { return dump_header(indent); }

// Suits boxes whose content is just children. The reserve and header calls are virtual, so a
// FullBox without other fields gets its version and flags written here too.
Error Box::write(StreamWriter& writer) const {
  size_t box_start = reserve_box_header_space(writer);
  if (Error err = write_children(writer)) return err;
  return prepend_header(writer, box_start);
}

// Byte count of what Box::write_header() emits; the two must agree. The version and flags of a
// FullBox are not included.
static size_t plain_header_size(uint32_t type, bool data64bit) {
  return 8 + (data64bit ? 8 : 0) + (type == fourcc("uuid") ? 16 : 0);
}

// The data64bit value passed here must be passed to prepend_header() too, or the header will not
// fit the gap.
size_t Box::reserve_box_header_space(StreamWriter& writer, bool data64bit) const {
  size_t start = writer.get_position();
  writer.skip(plain_header_size(get_short_type(), data64bit));
  return start;
}

Error Box::write_header(StreamWriter& writer, size_t total_box_size, bool data64bit) const {
  if (data64bit || total_box_size > 0xFFFFFFFFu) {
    writer.write32(1);
    writer.write32(get_short_type());
    writer.write64(total_box_size);
  } else {
    writer.write32(static_cast<uint32_t>(total_box_size));
    writer.write32(get_short_type());
  }

  if (get_short_type() == fourcc("uuid")) {
    // Forced to 16 bytes so that the output fills the reserved space exactly, even if the extended
    // type was not set or has another length.
    std::vector<uint8_t> uuid = m_uuid_type;
    uuid.resize(16, 0);
    writer.write(uuid);
  }
  return Error::Ok;
}

Error Box::prepend_header(StreamWriter& writer, size_t box_start, bool data64bit) const {
  ORVI_ASSERT(box_start <= writer.data_size());
  // The size is everything from box_start to the end of the data, so this must be called before
  // anything that follows the box is written. A box_start beyond the end would make the
  // subtraction wrap.
  size_t total = writer.data_size() - box_start;

  if (!data64bit && total > 0xFFFFFFFFu) {
    // The reserved 32-bit header cannot hold the size: widen it in place.
    writer.set_position(box_start);
    // Moves the body back by 8 bytes, so positions noted inside it beforehand no longer hold. The
    // box grows as well: a total of 0x100000000 becomes 0x100000008.
    writer.insert(8);
    total += 8;
    data64bit = true;
  }

  writer.set_position(box_start);
  Error err = write_header(writer, total, data64bit);
  // Back to the end, so that the next box is appended and does not overwrite this body.
  writer.set_position_to_end();
  return err;
}

void Box::derive_box_version_recursive() {
  derive_box_version();
  for (auto& child : m_children) child->derive_box_version_recursive();
}

Result<std::vector<uint8_t>> Box::serialize() const {
  StreamWriter writer;
  if (Error err = write(writer)) return err;
  return std::move(writer.get_data());
}

// Header form, version and flags count as content where the class writes them. A box that cannot
// be serialised equals nothing, not even itself; a Box_Error without its original bytes is such a
// case.
bool Box::operator==(const Box& other) const {
  if (get_short_type() != other.get_short_type()) return false;
  auto a = serialize();
  auto b = other.serialize();
  if (!a || !b) return false;
  return *a == *b;
}

// Returns the first match among the direct children. A child kept as Box_Error has the type 'ERR
// ', so it is not found under the type it had in the file.
std::shared_ptr<Box> Box::get_child_box(uint32_t short_type) const {
  for (const auto& box : m_children) {
    if (box->get_short_type() == short_type) return box;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// FullBox

Error FullBox::parse_full_box_header(BitstreamRange& range) {
  uint32_t data = range.read32();
  m_version = static_cast<uint8_t>(data >> 24);
  m_flags = data & 0x00FFFFFF;
  return range.get_error();
}

std::string FullBox::dump(Indent& indent) const {
  std::ostringstream sstr;
  sstr << Box::dump(indent);
  sstr << indent << "version: " << static_cast<int>(m_version) << "\n";
  sstr << indent << "flags: " << m_flags << "\n";
  return sstr.str();
}

Error FullBox::unsupported_version_error(const char* box) const {
  return Error(orvi_error_Invalid_input, orvi_suberror_Unsupported_data_version,
               std::string(box) + " box data version " + std::to_string(m_version) +
                   " is not implemented yet");
}

// Adds the four bytes that write_header() below fills with version and flags, so a plain 32-bit
// header takes 12 bytes. Changing one of the two requires changing the other.
size_t FullBox::reserve_box_header_space(StreamWriter& writer, bool data64bit) const {
  size_t start = Box::reserve_box_header_space(writer, data64bit);
  writer.skip(4);
  return start;
}

Error FullBox::write_header(StreamWriter& writer, size_t total_size, bool data64bit) const {
  if (Error err = Box::write_header(writer, total_size, data64bit)) return err;
  // The mask keeps stray high bits of the flags out of the version byte, since set_flags() accepts
  // any 32-bit value.
  writer.write32((static_cast<uint32_t>(m_version) << 24) | (m_flags & 0x00FFFFFF));
  return Error::Ok;
}

// ---------------------------------------------------------------------------
// Box_other

Error Box_other::parse(BitstreamRange& range, const orvi_security_limits* limits) {
  uint64_t size = range.get_remaining_bytes();
  // Checked before the read, because the size comes from the file and decides how much memory the
  // copy takes.
  if (Error err = check_memory_block_size(limits, size, "an unknown box")) return err;
  m_data = range.read(static_cast<size_t>(size));
  return range.get_error();
}

Error Box_other::write(StreamWriter& writer) const {
  // The same flag goes to both calls, so a small box that was read with largesize gets its 16-byte
  // header back.
  size_t box_start = reserve_box_header_space(writer, uses_largesize());
  writer.write(m_data);
  return prepend_header(writer, box_start, uses_largesize());
}

std::string Box_other::dump(Indent& indent) const {
  constexpr size_t kMaxDumpedBytes = 64;

  std::ostringstream sstr;
  sstr << Box::dump(indent);
  sstr << indent << "data size: " << m_data.size() << "\n";
  if (!m_data.empty()) {
    sstr << indent << "data:";
    // std::hex stays in force on the stream, so the decimal data size has to be printed before
    // this.
    sstr << std::hex << std::setfill('0');
    for (size_t i = 0; i < m_data.size() && i < kMaxDumpedBytes; i++) {
      sstr << ' ' << std::setw(2) << static_cast<int>(m_data[i]);
    }
    if (m_data.size() > kMaxDumpedBytes) sstr << " ...";
    sstr << "\n";
  }
  return sstr.str();
}

// ---------------------------------------------------------------------------
// Box_Error

static const char* fatality_name(parse_error_fatality f) {
  switch (f) {
    case parse_error_fatality::fatal:
      return "fatal";
    case parse_error_fatality::ignorable:
      return "ignorable";
    case parse_error_fatality::optional:
      return "optional";
  }
  // Reached if the value matches none of the enumerators.
  return "unknown";
}

std::string Box_Error::dump(Indent& indent) const {
  std::ostringstream sstr;
  sstr << indent << "Box: ERR  -----\n";
  sstr << indent << "box with parse error: " << fourcc_to_string(m_box_type_with_parse_error)
       << "\n";
  sstr << indent << "error: " << m_error.message << "\n";
  sstr << indent << "fatality: " << fatality_name(m_fatality) << "\n";
  return sstr.str();
}

// The stored bytes already contain the header, so nothing is reserved or prepended.
Error Box_Error::write(StreamWriter& writer) const {
  if (m_original_bytes.empty()) {
    return Error(orvi_error_Usage_error, orvi_suberror_Unspecified,
                 "Box '" + fourcc_to_string(m_box_type_with_parse_error) +
                     "' failed to parse and cannot be written");
  }
  writer.write(m_original_bytes);
  return Error::Ok;
}

// ---------------------------------------------------------------------------
// BoxFactory

namespace {

// The mutex guards both maps; every access below takes it.
struct Registry {
  std::mutex mutex;
  std::map<uint32_t, BoxFactory::Creator> creators;
  std::map<std::array<uint8_t, 16>, BoxFactory::Creator> uuid_creators;
};

Registry& registry() {
  // Created on first use, because registrars in other units run during static initialisation, in
  // an order that C++ does not fix between units. A plain global might not be constructed yet at
  // that point.
  static Registry reg;
  return reg;
}

// Turns the extended type into a fixed-size map key; any length other than 16 gives no key.
std::optional<std::array<uint8_t, 16>> uuid_key(const std::vector<uint8_t>& extended_type) {
  if (extended_type.size() != 16) return std::nullopt;
  std::array<uint8_t, 16> key;
  std::copy(extended_type.begin(), extended_type.end(), key.begin());
  return key;
}

}  // namespace

void BoxFactory::register_box(uint32_t short_type, Creator creator) {
  Registry& reg = registry();
  std::lock_guard<std::mutex> lock(reg.mutex);
  // Registering a type again replaces its earlier creator.
  reg.creators[short_type] = std::move(creator);
}

std::shared_ptr<Box> BoxFactory::create(uint32_t short_type) {
  Creator creator;
  {
    Registry& reg = registry();
    std::lock_guard<std::mutex> lock(reg.mutex);
    auto it = reg.creators.find(short_type);
    if (it == reg.creators.end()) return nullptr;
    // Copied so that the creator runs after the lock is released. std::mutex is not recursive, so
    // a creator that used the factory itself would otherwise deadlock.
    creator = it->second;
  }
  return creator();
}

void BoxFactory::register_uuid_box(const std::vector<uint8_t>& extended_type, Creator creator) {
  auto key = uuid_key(extended_type);
  // An extended type of the wrong length is ignored without any report, and its boxes will be read
  // as Box_other.
  if (!key) return;
  Registry& reg = registry();
  std::lock_guard<std::mutex> lock(reg.mutex);
  reg.uuid_creators[*key] = std::move(creator);
}

// Same copy-then-call locking as create(). A nullptr result makes read_box() fall back to
// Box_other, which keeps the body bytes.
std::shared_ptr<Box> BoxFactory::create_uuid(const std::vector<uint8_t>& extended_type) {
  auto key = uuid_key(extended_type);
  if (!key) return nullptr;
  Creator creator;
  {
    Registry& reg = registry();
    std::lock_guard<std::mutex> lock(reg.mutex);
    auto it = reg.uuid_creators.find(*key);
    if (it == reg.uuid_creators.end()) return nullptr;
    creator = it->second;
  }
  return creator();
}

}  // namespace orvi
