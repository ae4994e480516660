#include "exif.h"

#include <cassert>
#include <unordered_map>

namespace {

constexpr uint16_t kTagOrientation = 0x0112;
constexpr uint16_t kTagImageWidth = 0x0100;
constexpr uint16_t kTagImageLength = 0x0101;
constexpr uint16_t kTagPixelXDimension = 0xA002;
constexpr uint16_t kTagPixelYDimension = 0xA003;
constexpr uint16_t kTagExifIFD = 0x8769;

constexpr uint16_t kTypeShort = 3;
constexpr uint16_t kTypeLong = 4;

// Along any path through the IFDs, at most this many are searched.
constexpr int kMaxDepth = 5;

uint16_t read16(const uint8_t* data, uint32_t size, uint32_t pos, bool little_endian) {
  assert(size >= 2 && pos <= size - 2);
  (void)size;
  if (little_endian) return static_cast<uint16_t>(data[pos] | (data[pos + 1] << 8));
  return static_cast<uint16_t>((data[pos] << 8) | data[pos + 1]);
}

uint32_t read32(const uint8_t* data, uint32_t size, uint32_t pos, bool little_endian) {
  assert(size >= 4 && pos <= size - 4);
  (void)size;
  uint32_t b0 = data[pos], b1 = data[pos + 1], b2 = data[pos + 2], b3 = data[pos + 3];
  if (little_endian) return b0 | (b1 << 8) | (b2 << 16) | (b3 << 24);
  return (b0 << 24) | (b1 << 16) | (b2 << 8) | b3;
}

void write16(uint8_t* data, uint32_t size, uint32_t pos, uint16_t value, bool little_endian) {
  assert(size >= 2 && pos <= size - 2);
  (void)size;
  if (little_endian) {
    data[pos] = static_cast<uint8_t>(value);
    data[pos + 1] = static_cast<uint8_t>(value >> 8);
  } else {
    data[pos] = static_cast<uint8_t>(value >> 8);
    data[pos + 1] = static_cast<uint8_t>(value);
  }
}

void write32(uint8_t* data, uint32_t size, uint32_t pos, uint32_t value, bool little_endian) {
  assert(size >= 4 && pos <= size - 4);
  (void)size;
  for (int i = 0; i < 4; i++) {
    int shift = little_endian ? 8 * i : 8 * (3 - i);
    data[pos + i] = static_cast<uint8_t>(value >> shift);
  }
}

// Depth-first search for an entry, in the order: the IFD's entries, the EXIF
// sub-IFD where its pointer entry stands, then the next IFD of the chain.
//
// The result of searching an IFD depends only on its offset and the depth it
// is reached at, and a search that fails at some depth also fails at every
// greater one. Remembering the shallowest failed depth of each IFD therefore
// skips only searches that cannot match: the first match stays the same, and
// each IFD is searched at most once per depth however the pointers loop.
class TagSearch {
 public:
  TagSearch(const uint8_t* data, uint32_t size, bool little_endian, uint16_t tag)
      : m_data(data), m_size(size), m_little_endian(little_endian), m_tag(tag) {}

  uint32_t find_in_ifd(uint32_t ifd_offset, int depth) {
    if (ifd_offset == 0 || depth > kMaxDepth) return 0;
    if (m_size <= 5 || ifd_offset > m_size - 6) return 0;

    auto failed = m_failed_depth.find(ifd_offset);
    if (failed != m_failed_depth.end() && failed->second <= depth) return 0;

    uint32_t result = search(ifd_offset, depth);
    if (result == 0) {
      int& d = m_failed_depth.try_emplace(ifd_offset, depth).first->second;
      if (depth < d) d = depth;
    }
    return result;
  }

 private:
  uint32_t search(uint32_t ifd_offset, int depth) {
    uint32_t n = read16(m_data, m_size, ifd_offset, m_little_endian);
    uint64_t end = uint64_t{ifd_offset} + 12 * uint64_t{n} + 6;
    if (end > m_size) return 0;

    for (uint32_t i = 0; i < n; i++) {
      uint32_t entry = ifd_offset + 2 + 12 * i;
      uint16_t entry_tag = read16(m_data, m_size, entry, m_little_endian);
      if (entry_tag == m_tag) return entry;
      if (entry_tag == kTagExifIFD) {
        uint32_t sub_ifd = read32(m_data, m_size, entry + 8, m_little_endian);
        uint32_t found = find_in_ifd(sub_ifd, depth + 1);
        if (found) return found;
      }
    }

    uint32_t next_ifd = read32(m_data, m_size, ifd_offset + 2 + 12 * n, m_little_endian);
    return find_in_ifd(next_ifd, depth + 1);
  }

  const uint8_t* m_data;
  uint32_t m_size;
  bool m_little_endian;
  uint16_t m_tag;
  std::unordered_map<uint32_t, int> m_failed_depth;
};

struct ExifHeader {
  bool valid = false;
  bool little_endian = true;
  uint32_t first_ifd = 0;
};

ExifHeader read_header(const uint8_t* data, uint32_t size) {
  ExifHeader header;
  if (data == nullptr || size < 8) return header;
  auto is_mark = [](uint8_t c) { return c == 'I' || c == 'M'; };
  if (!is_mark(data[0]) || !is_mark(data[1])) return header;
  header.valid = true;
  header.little_endian = data[0] == 'I';
  header.first_ifd = read32(data, size, 4, header.little_endian);
  return header;
}

// The position of the entry with `tag`, or 0.
uint32_t find_exif_tag(const uint8_t* data, uint32_t size, uint16_t tag, bool* little_endian) {
  ExifHeader header = read_header(data, size);
  if (!header.valid) return 0;
  *little_endian = header.little_endian;
  return TagSearch(data, size, header.little_endian, tag).find_in_ifd(header.first_ifd, 1);
}

}  // namespace

void overwrite_exif_image_size_if_it_exists(uint8_t* data, uint32_t size, uint32_t width,
                                            uint32_t height) {
  struct {
    uint16_t tag;
    uint32_t value;
  } const entries[] = {{kTagImageWidth, width},
                       {kTagPixelXDimension, width},
                       {kTagImageLength, height},
                       {kTagPixelYDimension, height}};

  for (const auto& e : entries) {
    bool le = true;
    uint32_t pos = find_exif_tag(data, size, e.tag, &le);
    if (pos == 0) continue;
    write16(data, size, pos + 2, kTypeLong, le);
    write32(data, size, pos + 4, 1, le);
    write32(data, size, pos + 8, e.value, le);
  }
}

void modify_exif_tag_if_it_exists(uint8_t* data, uint32_t size, uint16_t tag, uint16_t value) {
  bool le = true;
  uint32_t pos = find_exif_tag(data, size, tag, &le);
  if (pos == 0) return;
  if (read16(data, size, pos + 2, le) != kTypeShort) return;
  if (read32(data, size, pos + 4, le) != 1) return;
  write16(data, size, pos + 8, value, le);
}

void modify_exif_orientation_tag_if_it_exists(uint8_t* data, uint32_t size, uint16_t orientation) {
  modify_exif_tag_if_it_exists(data, size, kTagOrientation, orientation);
}

int read_exif_orientation_tag(const uint8_t* data, uint32_t size) {
  bool le = true;
  uint32_t pos = find_exif_tag(data, size, kTagOrientation, &le);
  if (pos == 0) return 1;
  if (read16(data, size, pos + 2, le) != kTypeShort) return 1;
  if (read32(data, size, pos + 4, le) != 1) return 1;
  return read16(data, size, pos + 8, le);
}
