/*
 * Turns byte buffers into integers, floats, text and bit fields, and integers back into bytes. The
 * byte reader checks the remaining length, assembles the value and then moves its position,
 * passing each move up the chain of enclosing ranges. Both readers record failure in a flag that
 * stays set, so a caller can run a series of reads and test once at the end; a returned 0 alone
 * does not tell data from failure. The writer keeps a position separate from its size, which lets
 * a caller go back and overwrite or insert bytes.
 */
#include "core/bitstream.h"

#include <cstring>

namespace orvi {

// ---------------------------------------------------------------------------
// BitstreamRange

BitstreamRange::BitstreamRange(const uint8_t* data, size_t size)
    : m_data(data), m_pos(0), m_end(data ? size : 0) {}

// The position is copied here and only flows upwards afterwards: reading the child moves the
// parent, but reading the parent does not move the child. Finish with the child before using the
// parent again.
BitstreamRange::BitstreamRange(BitstreamRange* parent, uint64_t length)
    : m_data(parent->m_data),
      m_pos(parent->m_pos),
      m_end(parent->m_end),
      m_parent(parent),
      m_nesting_level(parent->m_nesting_level + 1) {
  // Comparing against the remaining bytes avoids computing position plus length first, which could
  // wrap for a huge length and pass as small.
  if (length <= parent->get_remaining_bytes()) {
    m_end = m_pos + length;
  } else {
    // The flag is set on the child only; the parent's own error state is unchanged.
    m_error = true;
  }
}

void BitstreamRange::advance(uint64_t n) {
  // Callers never pass more than what is left; every ancestor holds at least
  // as much as its descendant.
  m_pos += n;
  // Recursion carries the move to the outermost range, so after a child is used up its parent
  // stands right behind it.
  if (m_parent) m_parent->advance(n);
}

// Success leaves the position alone, so the caller must advance by the same count itself. On
// failure the leftover is consumed: a 4-byte read with 3 bytes left moves 3, returns 0, and later
// non-empty reads fail too.
bool BitstreamRange::prepare_read(size_t nBytes) {
  if (nBytes > get_remaining_bytes()) {
    // Reading past the end: the rest of the range counts as consumed.
    advance(get_remaining_bytes());
    m_error = true;
    return false;
  }
  return true;
}

uint8_t BitstreamRange::read8() {
  if (!prepare_read(1)) return 0;
  uint8_t v = m_data[m_pos];
  advance(1);
  return v;
}

uint16_t BitstreamRange::read16() {
  if (!prepare_read(2)) return 0;
  const uint8_t* p = m_data + m_pos;
  uint16_t v = static_cast<uint16_t>((p[0] << 8) | p[1]);
  advance(2);
  return v;
}

int16_t BitstreamRange::read16s() { return static_cast<int16_t>(read16()); }

uint32_t BitstreamRange::read24() {
  if (!prepare_read(3)) return 0;
  const uint8_t* p = m_data + m_pos;
  uint32_t v = (static_cast<uint32_t>(p[0]) << 16) | (static_cast<uint32_t>(p[1]) << 8) | p[2];
  advance(3);
  return v;
}

uint32_t BitstreamRange::read32() {
  if (!prepare_read(4)) return 0;
  const uint8_t* p = m_data + m_pos;
  uint32_t v = (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
               (static_cast<uint32_t>(p[2]) << 8) | p[3];
  advance(4);
  return v;
}

int32_t BitstreamRange::read32s() { return static_cast<int32_t>(read32()); }

uint64_t BitstreamRange::read64() {
  if (!prepare_read(8)) return 0;
  const uint8_t* p = m_data + m_pos;
  uint64_t v = 0;
  for (int i = 0; i < 8; i++) v = (v << 8) | p[i];
  advance(8);
  return v;
}

int64_t BitstreamRange::read64s() { return static_cast<int64_t>(read64()); }

// The width is in bits here, while the writer's counterpart takes bytes. An unsupported width sets
// the error without consuming anything.
uint64_t BitstreamRange::read_uint(int len) {
  switch (len) {
    case 8:
      return read8();
    case 16:
      return read16();
    case 24:
      return read24();
    case 32:
      return read32();
    case 64:
      return read64();
    default:
      m_error = true;
      return 0;
  }
}

float BitstreamRange::read_float32() {
  uint32_t bits = read32();
  float f;
  // Copying the bit pattern reinterprets it without breaking aliasing rules; 0x3F800000 becomes
  // 1.0.
  std::memcpy(&f, &bits, sizeof(f));
  return f;
}

double BitstreamRange::read_float64() {
  uint64_t bits = read64();
  double d;
  std::memcpy(&d, &bits, sizeof(d));
  return d;
}

std::string BitstreamRange::read_string() {
  std::string str;
  const uint64_t remaining = get_remaining_bytes();
  const uint8_t* start = m_data + m_pos;
  // The search is limited to the remaining bytes, so a NUL beyond this range is not found.
  const void* nul = remaining ? std::memchr(start, 0, static_cast<size_t>(remaining)) : nullptr;
  if (!nul) {
    // No terminator before the end of the range.
    str.assign(reinterpret_cast<const char*>(start), static_cast<size_t>(remaining));
    advance(remaining);
    m_error = true;
    return str;
  }
  size_t len = static_cast<size_t>(static_cast<const uint8_t*>(nul) - start);
  str.assign(reinterpret_cast<const char*>(start), len);
  // The extra byte steps over the NUL, which is not part of the returned text. An empty string
  // still consumes one byte.
  advance(len + 1);
  return str;
}

std::vector<uint8_t> BitstreamRange::read(size_t n) {
  uint64_t avail = get_remaining_bytes();
  size_t count = n <= avail ? n : static_cast<size_t>(avail);
  std::vector<uint8_t> out(m_data + m_pos, m_data + m_pos + count);
  advance(count);
  if (count < n) m_error = true;
  return out;
}

// All or nothing, unlike the vector overload, which returns the bytes that were there. On failure
// the destination is zeroed, so it never holds stale data.
bool BitstreamRange::read(uint8_t* dst, size_t n) {
  if (!prepare_read(n)) {
    if (n) std::memset(dst, 0, n);
    return false;
  }
  if (n) std::memcpy(dst, m_data + m_pos, n);
  advance(n);
  return true;
}

void BitstreamRange::skip(uint64_t n) {
  if (n > get_remaining_bytes()) {
    advance(get_remaining_bytes());
    m_error = true;
    return;
  }
  advance(n);
}

// Not an error: unread content is dropped and the parent moves along to whatever follows this
// range.
void BitstreamRange::skip_to_end_of_box() { advance(get_remaining_bytes()); }

Error BitstreamRange::get_error() const {
  if (!m_error) return Error::Ok;
  return Error(orvi_error_Invalid_input, orvi_suberror_End_of_data);
}

// ---------------------------------------------------------------------------
// StreamWriter

void StreamWriter::ensure(size_t n) {
  // Grows only when the write passes the end, so writing at an earlier position overwrites in
  // place. If the position was set beyond the end, the gap is filled with zeros.
  if (m_position + n > m_data.size()) m_data.resize(m_position + n);
}

void StreamWriter::write8(uint8_t v) {
  ensure(1);
  m_data[m_position++] = v;
}

void StreamWriter::write16(uint16_t v) {
  ensure(2);
  m_data[m_position++] = static_cast<uint8_t>(v >> 8);
  m_data[m_position++] = static_cast<uint8_t>(v);
}

void StreamWriter::write16s(int16_t v) { write16(static_cast<uint16_t>(v)); }

// The top 8 bits are dropped: 0x01020304 is stored as 02 03 04.
void StreamWriter::write24(uint32_t v) {
  ensure(3);
  m_data[m_position++] = static_cast<uint8_t>(v >> 16);
  m_data[m_position++] = static_cast<uint8_t>(v >> 8);
  m_data[m_position++] = static_cast<uint8_t>(v);
}

void StreamWriter::write32(uint32_t v) {
  ensure(4);
  m_data[m_position++] = static_cast<uint8_t>(v >> 24);
  m_data[m_position++] = static_cast<uint8_t>(v >> 16);
  m_data[m_position++] = static_cast<uint8_t>(v >> 8);
  m_data[m_position++] = static_cast<uint8_t>(v);
}

void StreamWriter::write32s(int32_t v) { write32(static_cast<uint32_t>(v)); }

void StreamWriter::write64(uint64_t v) {
  ensure(8);
  for (int i = 7; i >= 0; i--) m_data[m_position++] = static_cast<uint8_t>(v >> (8 * i));
}

void StreamWriter::write64s(int64_t v) { write64(static_cast<uint64_t>(v)); }

void StreamWriter::write_float32(float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, sizeof(bits));
  write32(bits);
}

void StreamWriter::write(int size, uint64_t value) {
  switch (size) {
    case 0:
      break;
    case 1:
      write8(static_cast<uint8_t>(value));
      break;
    case 2:
      write16(static_cast<uint16_t>(value));
      break;
    case 3:
      write24(static_cast<uint32_t>(value));
      break;
    case 4:
      write32(static_cast<uint32_t>(value));
      break;
    case 8:
      write64(value);
      break;
    default:
      ORVI_ASSERT(false);
  }
}

void StreamWriter::write(const std::string& str) {
  write(reinterpret_cast<const uint8_t*>(str.data()), str.size());
  write8(0);
}

void StreamWriter::write(const std::vector<uint8_t>& data) { write(data.data(), data.size()); }

void StreamWriter::write(const uint8_t* data, size_t size) {
  if (size == 0) return;
  ensure(size);
  std::memcpy(m_data.data() + m_position, data, size);
  m_position += size;
}

void StreamWriter::write(const StreamWriter& other) { write(other.get_data()); }

// Existing bytes under the skipped span are overwritten with zeros, not preserved.
void StreamWriter::skip(size_t n) {
  ensure(n);
  std::memset(m_data.data() + m_position, 0, n);
  m_position += n;
}

// The position stays at the start of the inserted gap, so the next write fills it.
void StreamWriter::insert(size_t n) {
  if (n == 0) return;
  if (m_position > m_data.size()) m_data.resize(m_position);
  m_data.insert(m_data.begin() + static_cast<std::ptrdiff_t>(m_position), n, 0);
}

// ---------------------------------------------------------------------------
// BitReader

BitReader::BitReader(const uint8_t* buffer, size_t len)
    : m_data(buffer), m_len(buffer ? len : 0), m_bitlen(static_cast<uint64_t>(m_len) * 8) {}

// Up to 64 bits from the current position; bits beyond the end read as 0.
static uint64_t read_bits_msb(const uint8_t* data, uint64_t bitlen, uint64_t& bitpos, int n,
                              bool& overrun) {
  // Each pass takes what the current byte can still give. With bitpos 6 and n 4, the first pass
  // takes the low 2 bits of byte 0, the second the top 2 bits of byte 1, and the first pair ends
  // up higher in the result.
  uint64_t value = 0;
  int left = n;
  while (left > 0 && bitpos < bitlen) {
    int offset_in_byte = static_cast<int>(bitpos & 7);
    int avail = 8 - offset_in_byte;
    int take = left < avail ? left : avail;
    uint8_t byte = data[bitpos >> 3];
    uint64_t bits = (byte >> (avail - take)) & ((1u << take) - 1u);
    value = (value << take) | bits;
    bitpos += static_cast<uint64_t>(take);
    left -= take;
  }
  if (left > 0) {
    overrun = true;
    // Missing bits are zeros at the low end.
    value = left >= 64 ? 0 : (value << left);
  }
  return value;
}

uint32_t BitReader::get_bits(int n) {
  if (n <= 0) return 0;
  // Only the low 32 bits of a wider field are kept: for n = 40 the leading 8 bits are skipped
  // first.
  if (n > 32) {
    skip_bits(n - 32);
    n = 32;
  }
  return static_cast<uint32_t>(read_bits_msb(m_data, m_bitlen, m_bitpos, n, m_overrun));
}

uint64_t BitReader::get_bits64(int n) {
  if (n <= 0) return 0;
  if (n > 64) {
    skip_bits(n - 64);
    n = 64;
  }
  return read_bits_msb(m_data, m_bitlen, m_bitpos, n, m_overrun);
}

void BitReader::skip_bits(int n) {
  if (n <= 0) return;
  // Cannot wrap, because the position is never moved past m_bitlen.
  uint64_t left = m_bitlen - m_bitpos;
  if (static_cast<uint64_t>(n) > left) {
    m_bitpos = m_bitlen;
    m_overrun = true;
    return;
  }
  m_bitpos += static_cast<uint64_t>(n);
}

void BitReader::skip_bytes(int nBytes) {
  if (nBytes <= 0) return;
  // Widening before the multiplication keeps large byte counts from overflowing an int.
  uint64_t bits = static_cast<uint64_t>(nBytes) * 8;
  if (bits > m_bitlen - m_bitpos) {
    m_bitpos = m_bitlen;
    m_overrun = true;
    return;
  }
  m_bitpos += bits;
}

void BitReader::skip_to_byte_boundary() {
  // Rounds up to a multiple of 8: 13 becomes 16, while 16 stays.
  uint64_t aligned = (m_bitpos + 7) & ~static_cast<uint64_t>(7);
  m_bitpos = aligned <= m_bitlen ? aligned : m_bitlen;
}

// Counts leading zeros, then reads that many bits after the 1. For 00101 there are 2 zeros and the
// offset is 1, giving 1 + 3 = 4. On failure the output is left untouched, but the bits read stay
// consumed.
bool BitReader::get_uvlc(int* value) {
  // Longer prefixes cannot give a value that fits an int.
  constexpr int kMaxLeadingZeros = 20;

  int num_zeros = 0;
  while (get_bits(1) == 0) {
    // Past the end bits read as 0, so without this check missing data would count as prefix zeros.
    if (m_overrun) return false;
    num_zeros++;
    if (num_zeros > kMaxLeadingZeros) return false;
  }
  if (m_overrun) return false;

  uint32_t offset = num_zeros ? get_bits(num_zeros) : 0;
  if (m_overrun) return false;
  *value = static_cast<int>(offset + ((1u << num_zeros) - 1u));
  return true;
}

// Maps the unsigned codes 0, 1, 2, 3, 4 to 0, 1, -1, 2, -2: odd codes are positive, even ones
// negative.
bool BitReader::get_svlc(int* value) {
  int v;
  if (!get_uvlc(&v)) return false;
  if (v == 0) {
    *value = 0;
  } else if (v & 1) {
    *value = (v + 1) / 2;
  } else {
    *value = -(v / 2);
  }
  return true;
}

}  // namespace orvi
