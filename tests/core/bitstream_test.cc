/*
 * Checks the byte and bit level readers and the writer against short buffers with results worked
 * out by hand. BitstreamRange is tested for big-endian reads, for its behaviour at the end of the
 * data, and for nested ranges that move their parents along. StreamWriter is tested for the same
 * byte order and for editing in the middle of its buffer, BitReader for bit order, overruns and
 * Exp-Golomb codes. The readers share one rule: a read past the end gives zero for what is missing
 * and sets a flag that the caller can query later.
 */
#include "core/bitstream.h"

#include <catch2/catch_test_macros.hpp>
#include <catch2/generators/catch_generators.hpp>
#include <cstring>

using namespace orvi;

namespace {

// The second half starts with bytes whose top bit is set, so signed reads from there must come out
// negative.
const std::vector<uint8_t> kBytes = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,
                                     0x89, 0xAB, 0xCD, 0xEF, 0xFE, 0xDC, 0xBA, 0x98};

bool is_end_of_data(const Error& err) {
  return err.error_code == orvi_error_Invalid_input &&
         err.sub_error_code == orvi_suberror_End_of_data;
}

}  // namespace

// The reads take 1 + 2 + 3 + 2 + 4 + 2 = 14 of the 16 bytes, which leaves 2. The 24-bit read puts
// the later ones at odd offsets as well, so no alignment is assumed.
TEST_CASE("BitstreamRange reads big-endian values") {
  BitstreamRange range(kBytes.data(), kBytes.size());
  CHECK(range.read8() == 0x01);
  CHECK(range.read16() == 0x0203);
  CHECK(range.read24() == 0x040506);
  CHECK(range.read16() == 0x0708);
  CHECK(range.read32() == 0x89ABCDEFu);
  CHECK(range.read16s() == static_cast<int16_t>(0xFEDC));
  CHECK(range.get_remaining_bytes() == 2);
  CHECK_FALSE(range.error());
  CHECK(range.get_error().ok());

  BitstreamRange r64(kBytes.data(), kBytes.size());
  CHECK(r64.read64() == 0x0102030405060708ull);
  CHECK(r64.read64s() == static_cast<int64_t>(0x89ABCDEFFEDCBA98ull));
  CHECK(r64.eof());

  // Starts at offset 8 to get a value with the sign bit set.
  BitstreamRange r32s(kBytes.data() + 8, 8);
  CHECK(r32s.read32s() == static_cast<int32_t>(0x89ABCDEFu));
}

// In the second value, C004 holds the sign, the exponent for 2^1 and the fraction 0.25, so it is
// -(1.25 * 2) = -2.5. Both numbers are exact in binary, so == is valid.
TEST_CASE("BitstreamRange reads floats") {
  const uint8_t bytes[] = {0x3F, 0x80, 0x00, 0x00,                           // 1.0f
                           0xC0, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};  // -2.5
  BitstreamRange range(bytes, sizeof(bytes));
  CHECK(range.read_float32() == 1.0f);
  CHECK(range.read_float64() == -2.5);
  CHECK_FALSE(range.error());
}

// Only 8, 16, 24, 32 and 64 are accepted in this table. Other widths give 0 with the error flag,
// even 40, which is a whole number of bytes.
TEST_CASE("BitstreamRange read_uint by bit width") {
  struct Case {
    int bits;
    uint64_t expected;
    bool error;
  };
  auto c = GENERATE(Case{8, 0x01, false}, Case{16, 0x0102, false}, Case{24, 0x010203, false},
                    Case{32, 0x01020304, false}, Case{64, 0x0102030405060708ull, false},
                    Case{0, 0, true}, Case{12, 0, true}, Case{40, 0, true});
  BitstreamRange range(kBytes.data(), kBytes.size());
  CHECK(range.read_uint(c.bits) == c.expected);
  CHECK(range.error() == c.error);
}

TEST_CASE("BitstreamRange reads past the end as zero and flags an error") {
  const uint8_t bytes[] = {0xAA, 0xBB, 0xCC};
  SECTION("a read wider than what is left") {
    BitstreamRange range(bytes, sizeof(bytes));
    CHECK(range.read16() == 0xAABB);
    // One byte is left but two are wanted. The result is 0, not 0xCC00, and the leftover byte is
    // used up, so eof() holds afterwards.
    CHECK(range.read16() == 0);
    CHECK(range.error());
    CHECK(range.eof());
    CHECK(is_end_of_data(range.get_error()));
    // Later reads stay at zero.
    CHECK(range.read8() == 0);
  }
  SECTION("every width") {
    for (int which = 0; which < 5; which++) {
      BitstreamRange range(bytes, 0);
      uint64_t v = which == 0   ? range.read8()
                   : which == 1 ? range.read16()
                   : which == 2 ? range.read32()
                   : which == 3 ? range.read64()
                                : static_cast<uint64_t>(range.read_float32());
      CHECK(v == 0);
      CHECK(range.error());
    }
  }
  SECTION("skip beyond the end") {
    BitstreamRange range(bytes, sizeof(bytes));
    range.skip(4);
    CHECK(range.error());
    CHECK(range.eof());
  }
  SECTION("byte reads") {
    BitstreamRange range(bytes, sizeof(bytes));
    // This overload returns what there is, here 3 of 5 bytes, and flags the error.
    std::vector<uint8_t> got = range.read(5);
    CHECK(got == std::vector<uint8_t>{0xAA, 0xBB, 0xCC});
    CHECK(range.error());

    BitstreamRange range2(bytes, sizeof(bytes));
    // Filled with nonzero values to show that a failed read clears the whole buffer, including the
    // three bytes that were available.
    uint8_t dst[4] = {1, 2, 3, 4};
    CHECK_FALSE(range2.read(dst, 4));
    CHECK(std::memcmp(dst, "\0\0\0\0", 4) == 0);
    CHECK(range2.error());
  }
  SECTION("a null buffer is an empty range") {
    // The length of 100 is ignored for a null pointer. The cast selects the buffer constructor
    // over the one that takes a parent range.
    BitstreamRange range(static_cast<const uint8_t*>(nullptr), 100);
    CHECK(range.eof());
    CHECK(range.read32() == 0);
    CHECK(range.error());
  }
}

TEST_CASE("BitstreamRange reads NUL-terminated strings") {
  const uint8_t bytes[] = {'a', 'b', 0, 0, 'x', 'y'};
  BitstreamRange range(bytes, sizeof(bytes));
  CHECK(range.read_string() == "ab");
  // The second NUL follows the first directly, so an empty string is a valid result and no error.
  CHECK(range.read_string() == "");
  CHECK_FALSE(range.error());
  CHECK(range.read_string() == "xy");  // no terminator
  CHECK(range.error());
  CHECK(range.eof());
}

TEST_CASE("Nested ranges advance their parent and stay inside it") {
  BitstreamRange parent(kBytes.data(), kBytes.size());
  parent.read8();

  {
    // Covers the bytes 0x02 to 0x05, at positions 1 to 4. Positions count from the start of the
    // outermost data, not of the child.
    BitstreamRange child(&parent, 4);
    CHECK(child.get_nesting_level() == 1);
    CHECK(child.get_position() == 1);
    CHECK(child.read16() == 0x0203);
    CHECK(parent.get_position() == 3);

    BitstreamRange grandchild(&child, 2);
    CHECK(grandchild.read8() == 0x04);
    CHECK(parent.get_position() == 4);
    // Skips the 0x05 left in the grandchild. The move reaches every level: the child is at its end
    // too, and the parent stands at 5.
    grandchild.skip_to_end_of_box();
    CHECK(child.eof());

    // Past the end of the child: zero, the child's error, the parent's bytes
    // untouched.
    CHECK(child.read8() == 0);
    CHECK(child.error());
  }
  CHECK_FALSE(parent.error());
  CHECK(parent.get_position() == 5);
  CHECK(parent.read8() == 0x06);

  SECTION("a child longer than its parent is cut and flagged") {
    // The parent has 16 - 6 = 10 bytes left, so the child gets 10 instead of 100. The error shows
    // at construction, before any read.
    BitstreamRange child(&parent, 100);
    CHECK(child.error());
    CHECK(child.get_remaining_bytes() == parent.get_remaining_bytes());
  }
}

TEST_CASE("StreamWriter writes big-endian values") {
  StreamWriter w;
  w.write8(0x01);
  w.write16(0x0203);
  w.write24(0x040506);
  w.write32(0x0708090A);
  w.write64(0x0B0C0D0E0F101112ull);
  w.write16s(-2);
  w.write32s(-3);
  w.write_float32(1.0f);
  // A string is written with its terminating NUL, hence the final 0x00 in the expected bytes.
  w.write(std::string("hi"));
  const std::vector<uint8_t> expected = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,
                                         0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10,
                                         0x11, 0x12, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFD,
                                         0x3F, 0x80, 0x00, 0x00, 'h',  'i',  0x00};
  CHECK(w.get_data() == expected);
  CHECK(w.get_position() == expected.size());
}

// The low bytes of the value are kept: size 2 writes 07 08. Size 0 writes nothing.
TEST_CASE("StreamWriter write by size") {
  struct Case {
    int size;
    std::vector<uint8_t> bytes;
  };
  auto c = GENERATE(Case{0, {}}, Case{1, {0x08}}, Case{2, {0x07, 0x08}},
                    Case{3, {0x06, 0x07, 0x08}}, Case{4, {0x05, 0x06, 0x07, 0x08}},
                    Case{8, {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}});
  StreamWriter w;
  w.write(c.size, 0x0102030405060708ull);
  CHECK(w.get_data() == c.bytes);
}

TEST_CASE("StreamWriter overwrites, skips and inserts") {
  StreamWriter w;
  w.write32(0x11223344);
  w.write8(0x55);
  // Writing inside existing data replaces it without growing the buffer: bytes 1 and 2 change and
  // the size stays 5.
  w.set_position(1);
  w.write16(0xAABB);
  CHECK(w.get_data() == std::vector<uint8_t>{0x11, 0xAA, 0xBB, 0x44, 0x55});
  CHECK(w.data_size() == 5);

  w.set_position(2);
  // Opens a gap of two zero bytes and moves the rest back. The position stays at the start of the
  // gap, so the next write fills it.
  w.insert(2);
  CHECK(w.get_position() == 2);
  CHECK(w.get_data() == std::vector<uint8_t>{0x11, 0xAA, 0x00, 0x00, 0xBB, 0x44, 0x55});
  w.write8(0x99);
  CHECK(w.get_data()[2] == 0x99);

  w.set_position_to_end();
  // At the end of the data a skip extends the buffer with zeros, from 7 to 9 bytes.
  w.skip(2);
  CHECK(w.data_size() == 9);
  CHECK(w.get_data()[8] == 0);

  StreamWriter other;
  other.write8(0x77);
  w.write(other);
  CHECK(w.get_data().back() == 0x77);
}

TEST_CASE("BitReader reads most significant bits first") {
  // The first 16 bits split as 1, 011, 001001 and 111000; the third group crosses the byte
  // boundary.
  const uint8_t bytes[] = {0b10110010, 0b01111000, 0xFF};
  BitReader br(bytes, sizeof(bytes));
  CHECK(br.get_bits(1) == 1);
  CHECK(br.get_bits(3) == 0b011);
  CHECK(br.get_bits(6) == 0b001001);
  CHECK(br.get_current_byte_index() == 2);  // a partly read byte counts
  CHECK(br.get_bits(6) == 0b111000);
  CHECK(br.get_bits_remaining() == 8);
  CHECK(br.get_bits8(8) == 0xFF);
  CHECK(br.eof());
  // Reading exactly to the end is eof, not an overrun.
  CHECK_FALSE(br.overrun());
}

TEST_CASE("BitReader never reads outside its buffer") {
  const uint8_t bytes[] = {0xFF, 0xFF, 0xFF, 0xFF, 0xAB};

  SECTION("missing bits read as zero") {
    BitReader br(bytes + 4, 1);
    br.skip_bits(4);
    // After the skip only the bits 1011 remain; they stay at the top of the result and four zeros
    // follow, giving 0xB0.
    CHECK(br.get_bits(8) == 0xB0);
    CHECK(br.overrun());
    CHECK(br.eof());
    CHECK(br.get_bits(32) == 0);
  }
  SECTION("skips past the end") {
    // The array is longer, but the reader was given 2 bytes, so skipping 3 is an overrun. The
    // remaining count stops at 0 instead of going negative.
    BitReader br(bytes, 2);
    br.skip_bytes(3);
    CHECK(br.overrun());
    CHECK(br.get_bits_remaining() == 0);
    CHECK(br.get_bits(5) == 0);
  }
  SECTION("64 bits and more than 32") {
    BitReader br(bytes, 5);
    CHECK(br.get_bits64(40) == 0xFFFFFFFFABull);
    BitReader br2(bytes, 5);
    CHECK(br2.get_bits(36) == 0xFFFFFFFAu);  // the high bits beyond 32 are dropped
    CHECK_FALSE(br2.overrun());
  }
  SECTION("byte boundary") {
    BitReader br(bytes + 3, 2);
    br.get_bits(3);
    br.skip_to_byte_boundary();
    CHECK(br.get_bits(8) == 0xAB);
    br.skip_to_byte_boundary();
    CHECK(br.eof());
  }
  SECTION("an empty buffer") {
    BitReader br(nullptr, 0);
    CHECK(br.get_flag() == false);
    CHECK(br.overrun());
  }
}

// A code is n zeros, a 1 and n more bits, with the value 2^n - 1 plus those bits: 00111 gives 3 +
// 3 = 6. Signed values alternate, odd ones positive: 127 becomes 64 and 6 becomes -3. In the last
// row six zeros call for six more bits, but only one is left.
TEST_CASE("BitReader Exp-Golomb codes") {
  struct Case {
    std::vector<uint8_t> bytes;
    bool ok;
    int uvlc;
    int svlc;
  };
  auto c = GENERATE(Case{{0b10000000}, true, 0, 0},                 // 1
                    Case{{0b01000000}, true, 1, 1},                 // 010
                    Case{{0b01100000}, true, 2, -1},                // 011
                    Case{{0b00111000}, true, 6, -3},                // 00111
                    Case{{0b00000001, 0b00000000}, true, 127, 64},  // 7 zeros, 1, 0000000
                    Case{{0x00, 0x00, 0x00, 0x01}, false, 0, 0},    // too many zeros
                    Case{{0b00000010}, false, 0, 0});               // cut short
  {
    // Each block uses its own reader, so both decode from the first bit. On failure only the
    // return value is checked, not what v holds.
    BitReader br(c.bytes.data(), c.bytes.size());
    int v = -99;
    CHECK(br.get_uvlc(&v) == c.ok);
    if (c.ok) CHECK(v == c.uvlc);
  }
  {
    BitReader br(c.bytes.data(), c.bytes.size());
    int v = -99;
    CHECK(br.get_svlc(&v) == c.ok);
    if (c.ok) CHECK(v == c.svlc);
  }
}
