/*
 * Checks the helpers that read and patch EXIF entries in place, using small TIFF structures with a
 * known layout. Block writes the header and places IFDs at chosen offsets in either byte order;
 * the tests then pass its bytes to the helpers and look at the returned orientation or at the
 * bytes themselves. The reader answers 1 both for a normal orientation and when it finds no usable
 * entry. Tests that expect an entry to be missed therefore store 6 or 7 where they store one, so
 * that 1 can only mean it was not found.
 */
#include <catch2/catch_test_macros.hpp>
#include <catch2/generators/catch_generators.hpp>
#include <cstdint>
#include <vector>

#include "exif.h"

namespace {

constexpr uint16_t kOrientation = 274;
constexpr uint16_t kExifPointer = 34665;

// Type 3 is SHORT and 4 is LONG. For a kExifPointer entry, value is the offset of the sub-IFD from
// the start of the block.
struct Entry {
  uint16_t tag, type;
  uint32_t count, value;
};

// An EXIF block assembled byte by byte.
class Block {
 public:
  // first_ifd is only written into the header. Nothing is created there until ifd() is called with
  // the same offset, which lets a test point outside the block.
  explicit Block(bool big_endian, uint32_t first_ifd = 8) : m_be(big_endian) {
    m_bytes = {uint8_t(big_endian ? 'M' : 'I'), uint8_t(big_endian ? 'M' : 'I')};
    m_bytes.resize(8);
    put16(2, 42);
    put32(4, first_ifd);
  }

  // Writes an IFD at `offset`; a SHORT value with count 1 goes into the
  // first two bytes of its value field.
  Block& ifd(uint32_t offset, const std::vector<Entry>& entries, uint32_t next = 0) {
    put16(offset, static_cast<uint16_t>(entries.size()));
    // The entries start after the 2-byte count and take 12 bytes each: tag 2, type 2, count 4,
    // value 4.
    uint32_t pos = offset + 2;
    for (const Entry& e : entries) {
      put16(pos, e.tag);
      put16(pos + 2, e.type);
      put32(pos + 4, e.count);
      // The two halves matter in big-endian blocks, where put32 would move the number 6 into the
      // last two bytes and a reader of the SHORT would see 0.
      if (e.type == 3 && e.count == 1) {
        put16(pos + 8, static_cast<uint16_t>(e.value));
        put16(pos + 10, 0);
      } else {
        put32(pos + 8, e.value);
      }
      pos += 12;
    }
    // The offset of the next IFD follows the last entry directly; 0 ends the chain.
    put32(pos, next);
    return *this;
  }

  // No bounds check: pos + 1 must lie inside the block, and pos + 3 for get32.
  uint16_t get16(uint32_t pos) const {
    return m_be ? uint16_t((m_bytes[pos] << 8) | m_bytes[pos + 1])
                : uint16_t(m_bytes[pos] | (m_bytes[pos + 1] << 8));
  }
  uint32_t get32(uint32_t pos) const {
    return m_be ? (uint32_t(get16(pos)) << 16) | get16(pos + 2)
                : get16(pos) | (uint32_t(get16(pos + 2)) << 16);
  }

  std::vector<uint8_t>& bytes() { return m_bytes; }
  uint8_t* data() { return m_bytes.data(); }
  uint32_t size() const { return static_cast<uint32_t>(m_bytes.size()); }

 private:
  // Only ever enlarges, filling with zeros, so IFDs can be written in any order and with gaps
  // between them.
  void grow(size_t end) {
    if (m_bytes.size() < end) m_bytes.resize(end);
  }
  void put16(uint32_t pos, uint16_t v) {
    grow(pos + 2);
    // Big-endian puts the high byte at pos, little-endian at pos + 1; put32 orders its two halves
    // in the same way.
    m_bytes[pos + (m_be ? 0 : 1)] = uint8_t(v >> 8);
    m_bytes[pos + (m_be ? 1 : 0)] = uint8_t(v);
  }
  void put32(uint32_t pos, uint32_t v) {
    put16(pos + (m_be ? 0 : 2), uint16_t(v >> 16));
    put16(pos + (m_be ? 2 : 0), uint16_t(v));
  }

  bool m_be;
  std::vector<uint8_t> m_bytes;
};

int orientation(Block& b) { return read_exif_orientation_tag(b.data(), b.size()); }

}  // namespace

TEST_CASE("orientation entry is read and patched in both byte orders") {
  bool big_endian = GENERATE(true, false);
  Block b(big_endian);
  b.ifd(8, {{256, 4, 1, 100}, {kOrientation, 3, 1, 6}});
  REQUIRE(orientation(b) == 6);

  modify_exif_orientation_tag_if_it_exists(b.data(), b.size(), 1);
  // IFD at 8, count of 2 bytes, first entry of 12, then 8 bytes into the second entry: 30. The raw
  // bytes are compared to show that the patch keeps the block's byte order.
  const uint32_t value_pos = 8 + 2 + 12 + 8;
  if (big_endian) {
    REQUIRE(b.bytes()[value_pos] == 0x00);
    REQUIRE(b.bytes()[value_pos + 1] == 0x01);
  } else {
    REQUIRE(b.bytes()[value_pos] == 0x01);
    REQUIRE(b.bytes()[value_pos + 1] == 0x00);
  }
  REQUIRE(orientation(b) == 1);

  // Any value is written and read back as it stands.
  modify_exif_tag_if_it_exists(b.data(), b.size(), kOrientation, 42);
  // 42 is no valid orientation (1 to 8), so this pins down that neither the writer nor the reader
  // checks the range.
  REQUIRE(orientation(b) == 42);
}

TEST_CASE("orientation entries of another type or count are left alone") {
  struct Case {
    uint16_t type;
    uint32_t count;
  };
  // Orientation as a LONG, and as two SHORTs. Both store 6, so reading 1 shows that the entry was
  // passed over.
  auto c = GENERATE(Case{4, 1}, Case{3, 2});
  Block b(true);
  b.ifd(8, {{kOrientation, c.type, c.count, 6}});
  const std::vector<uint8_t> before = b.bytes();
  modify_exif_orientation_tag_if_it_exists(b.data(), b.size(), 1);
  REQUIRE(b.bytes() == before);
  REQUIRE(orientation(b) == 1);
}

TEST_CASE("entries are found in the EXIF sub-IFD and in the next IFD of the chain") {
  SECTION("sub-IFD") {
    Block b(false);
    // The first IFD ends at 8 + 2 + 2 * 12 + 4 = 38, which leaves 40 free for the second.
    b.ifd(8, {{256, 4, 1, 10}, {kExifPointer, 4, 1, 40}}).ifd(40, {{kOrientation, 3, 1, 8}});
    REQUIRE(orientation(b) == 8);
  }
  SECTION("second IFD") {
    Block b(true);
    b.ifd(8, {{256, 4, 1, 10}}, 40).ifd(40, {{kOrientation, 3, 1, 5}});
    REQUIRE(orientation(b) == 5);
  }
  SECTION("the sub-IFD where its pointer stands comes before the next IFD") {
    Block b(false);
    // Both IFDs hold an orientation, 3 in the sub-IFD and 8 in the next one, so the result shows
    // which is searched first.
    b.ifd(8, {{kExifPointer, 4, 1, 60}}, 40)
        .ifd(40, {{kOrientation, 3, 1, 8}})
        .ifd(60, {{kOrientation, 3, 1, 3}});
    REQUIRE(orientation(b) == 3);
  }
  SECTION("an entry of the first IFD comes before a sub-IFD whose pointer follows it") {
    Block b(false);
    b.ifd(8, {{kOrientation, 3, 1, 2}, {kExifPointer, 4, 1, 60}})
        .ifd(60, {{kOrientation, 3, 1, 3}});
    REQUIRE(orientation(b) == 2);
  }
}

TEST_CASE("byte-order marks") {
  // The block is written in the order given by big_endian and only then gets its two mark letters,
  // so mixed marks can be tested against a known layout.
  auto make = [](char a, char b, bool big_endian) {
    Block blk(big_endian);
    blk.ifd(8, {{kOrientation, 3, 1, 6}});
    blk.bytes()[0] = uint8_t(a);
    blk.bytes()[1] = uint8_t(b);
    return blk;
  };
  SECTION("IM is little-endian, MI big-endian") {
    Block im = make('I', 'M', false);
    REQUIRE(orientation(im) == 6);
    Block mi = make('M', 'I', true);
    REQUIRE(orientation(mi) == 6);
  }
  SECTION("an unknown mark leaves the block alone") {
    Block xx = make('X', 'X', false);
    const std::vector<uint8_t> before = xx.bytes();
    modify_exif_orientation_tag_if_it_exists(xx.data(), xx.size(), 1);
    overwrite_exif_image_size_if_it_exists(xx.data(), xx.size(), 1, 1);
    REQUIRE(xx.bytes() == before);
    REQUIRE(orientation(xx) == 1);
  }
  SECTION("blocks shorter than a header have no entries") {
    // One byte short of the 8-byte header, so even the offset of the first IFD is incomplete.
    std::vector<uint8_t> seven = {'I', 'I', 42, 0, 8, 0, 0};
    const std::vector<uint8_t> before = seven;
    modify_exif_orientation_tag_if_it_exists(seven.data(), 7, 1);
    REQUIRE(seven == before);
    REQUIRE(read_exif_orientation_tag(seven.data(), 7) == 1);
    REQUIRE(read_exif_orientation_tag(nullptr, 0) == 1);
  }
}

TEST_CASE("image size entries become LONG values where they exist") {
  Block b(true);
  b.ifd(8, {{256, 3, 1, 640}, {kExifPointer, 4, 1, 60}}).ifd(60, {{40962, 4, 1, 640}});
  // First entries of the two IFDs: 8 + 2 and 60 + 2, past the entry counts.
  const uint32_t width_entry = 10, pixel_x_entry = 62;
  overwrite_exif_image_size_if_it_exists(b.data(), b.size(), 1920, 1080);

  // The SHORT 640 in the first IFD must change its type as well as its value, while the entry that
  // was a LONG already just gets the new number.
  for (uint32_t entry : {width_entry, pixel_x_entry}) {
    REQUIRE(b.get16(entry + 2) == 4);
    REQUIRE(b.get32(entry + 4) == 1);
    REQUIRE(b.get32(entry + 8) == 1920);
  }
  // No ImageLength or PixelYDimension was added.
  REQUIRE(b.get16(8) == 2);
  REQUIRE(b.get16(60) == 1);
}

TEST_CASE("damaged structures end the search") {
  SECTION("an entry count running past the block") {
    Block b(false);
    b.ifd(8, {{kOrientation, 3, 1, 6}});
    // Low byte of the little-endian count. 200 entries would need 2400 bytes and the block has 26,
    // so the search gives up although the one real entry is intact.
    b.bytes()[8] = 200;  // 200 entries claimed
    REQUIRE(orientation(b) == 1);
  }
  SECTION("an IFD offset past the block") {
    Block b(false, 0x7FFFFFF0);
    REQUIRE(orientation(b) == 1);
    // With this offset, adding the 2 bytes of the count in 32 bits wraps round to 1, so a bounds
    // check written that way would let it pass.
    Block c(true, 0xFFFFFFFF);
    REQUIRE(orientation(c) == 1);
  }
  SECTION("only five IFDs along a path are searched") {
    // A chain of IFDs, the orientation in the last one.
    auto chain = [](int length) {
      Block b(false);
      for (int i = 0; i < length; i++) {
        // An IFD with one entry takes 2 + 12 + 4 = 18 bytes, so a step of 20 keeps them apart: 8,
        // 28, 48, 68, 88 for a chain of five.
        uint32_t offset = 8 + 20 * i;
        bool last = i == length - 1;
        std::vector<Entry> entries = {{uint16_t(last ? kOrientation : 256), 3, 1, 7}};
        b.ifd(offset, entries, last ? 0 : offset + 20);
      }
      return b;
    };
    Block five = chain(5);
    REQUIRE(orientation(five) == 7);
    Block six = chain(6);
    REQUIRE(orientation(six) == 1);
  }
}

TEST_CASE("pointer loops end at once") {
  SECTION("an IFD that is its own next IFD and sub-IFD") {
    Block b(false);
    b.ifd(8, {{kExifPointer, 4, 1, 8}}, 8);
    REQUIRE(orientation(b) == 1);
    overwrite_exif_image_size_if_it_exists(b.data(), b.size(), 3, 4);
    // The value field of the pointer entry, at 18, still holds 8: writing the image size must not
    // touch entries with other tags.
    REQUIRE(b.get32(8 + 2 + 8) == 8);
  }
  SECTION("thousands of pointers to the same IFD") {
    // Without bounding the visits this walk would take 4000^5 steps.
    std::vector<Entry> entries(4000, Entry{kExifPointer, 4, 1, 8});
    Block b(true);
    // The count still fits its 16 bits, and all pointers as well as the next offset lead back to
    // this IFD.
    b.ifd(8, entries, 8);
    REQUIRE(orientation(b) == 1);
  }
}

TEST_CASE("an IFD first met too deep is searched again when met higher up") {
  // IFD0 -> sub A -> B -> C -> X (fifth on that path: X's next, Y, is out of
  // reach). IFD0's next IFD is X again, second on this path: Y is in reach.
  Block b(false);
  // X is at 140 and Y at 160. A walk that only remembered which offsets it had visited would skip
  // X the second time and answer 1; it has to take into account how deep X was met.
  b.ifd(8, {{kExifPointer, 4, 1, 40}}, 140)
      .ifd(40, {{256, 4, 1, 1}}, 60)
      .ifd(60, {{256, 4, 1, 1}}, 80)
      .ifd(80, {{256, 4, 1, 1}}, 140)
      .ifd(140, {{256, 4, 1, 1}}, 160)
      .ifd(160, {{kOrientation, 3, 1, 7}});
  REQUIRE(orientation(b) == 7);
}
