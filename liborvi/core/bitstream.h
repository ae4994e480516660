// Bounded big-endian readers and writers.
#ifndef LIBORVI_CORE_BITSTREAM_H
#define LIBORVI_CORE_BITSTREAM_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/error.h"

namespace orvi {

// Reads big-endian values from a window of a byte buffer. Reading past the
// end yields 0 and sets the error flag; nothing outside the window is ever
// touched. A nested range covers a part of its parent and moves the parent's
// position along as it is read.
class BitstreamRange {
 public:
  // The buffer must outlive the range.
  BitstreamRange(const uint8_t* data, size_t size);

  // A sub-range of `length` bytes from the parent's current position. When the
  // parent holds fewer bytes, the sub-range is cut to what is there and its
  // error flag is set.
  BitstreamRange(BitstreamRange* parent, uint64_t length);

  uint8_t read8();
  uint16_t read16();
  int16_t read16s();
  uint32_t read24();
  uint32_t read32();
  int32_t read32s();
  uint64_t read64();
  int64_t read64s();
  // Unsigned value of 8, 16, 24, 32 or 64 bits; other widths set the error.
  uint64_t read_uint(int len);
  float read_float32();
  double read_float64();

  // NUL-terminated text. A missing NUL sets the error flag.
  std::string read_string();

  // Reads n bytes (fewer when the range ends; the error flag is set then).
  std::vector<uint8_t> read(size_t n);
  bool read(uint8_t* dst, size_t n);

  bool prepare_read(size_t nBytes);  // false (and error) when not available
  void skip(uint64_t n);
  void skip_to_end_of_box();

  uint64_t get_remaining_bytes() const { return m_end - m_pos; }
  bool eof() const { return m_pos >= m_end; }
  bool error() const { return m_error; }
  void set_error() { m_error = true; }

  // The standard end-of-data error, or Error::Ok when no error occurred.
  Error get_error() const;

  // Offset of the current read position from the start of the whole buffer.
  uint64_t get_position() const { return m_pos; }
  int get_nesting_level() const { return m_nesting_level; }

  const uint8_t* data() const { return m_data; }

 private:
  void advance(uint64_t n);

  const uint8_t* m_data;  // start of the whole buffer
  uint64_t m_pos;
  uint64_t m_end;
  BitstreamRange* m_parent = nullptr;
  int m_nesting_level = 0;
  bool m_error = false;
};

// Writes big-endian values into a growing byte vector.
class StreamWriter {
 public:
  void write8(uint8_t);
  void write16(uint16_t);
  void write16s(int16_t);
  void write24(uint32_t);
  void write32(uint32_t);
  void write32s(int32_t);
  void write64(uint64_t);
  void write64s(int64_t);
  void write_float32(float);
  // size: 1, 2, 3, 4 or 8 bytes
  void write(int size, uint64_t value);
  // Text followed by a NUL.
  void write(const std::string&);
  void write(const std::vector<uint8_t>&);
  void write(const uint8_t* data, size_t size);
  void write(const StreamWriter&);

  // Writes zero bytes.
  void skip(size_t n);

  // Inserts n zero bytes at the current position, moving what follows.
  void insert(size_t n);

  size_t data_size() const { return m_data.size(); }
  size_t get_position() const { return m_position; }
  void set_position(size_t pos) { m_position = pos; }
  void set_position_to_end() { m_position = m_data.size(); }

  const std::vector<uint8_t>& get_data() const { return m_data; }
  std::vector<uint8_t>& get_data() { return m_data; }

 private:
  void ensure(size_t n);
  std::vector<uint8_t> m_data;
  size_t m_position = 0;
};

// Reads bits most significant first. Never reads outside its buffer: past the
// end it yields 0 bits.
class BitReader {
 public:
  BitReader(const uint8_t* buffer, size_t len);
  virtual ~BitReader() = default;

  // 0..32 bits
  uint32_t get_bits(int n);
  uint8_t get_bits8(int n) { return static_cast<uint8_t>(get_bits(n)); }
  uint16_t get_bits16(int n) { return static_cast<uint16_t>(get_bits(n)); }
  uint32_t get_bits32(int n) { return get_bits(n); }
  // 0..64 bits
  uint64_t get_bits64(int n);
  int get_bits_fast(int n) { return static_cast<int>(get_bits(n)); }

  bool get_flag() { return get_bits(1) != 0; }
  void skip_bits(int n);
  void skip_bytes(int nBytes);
  void skip_to_byte_boundary();

  // Exp-Golomb codes (for codec configuration records).
  bool get_uvlc(int* value);
  bool get_svlc(int* value);

  // Bytes consumed so far; a partly read byte counts as consumed.
  int get_current_byte_index() const { return static_cast<int>((m_bitpos + 7) / 8); }
  uint64_t get_bits_remaining() const { return m_bitlen - m_bitpos; }
  bool eof() const { return m_bitpos >= m_bitlen; }
  // Set when a read or skip ran past the end.
  bool overrun() const { return m_overrun; }

 protected:
  const uint8_t* m_data;
  size_t m_len;
  uint64_t m_bitpos = 0;
  uint64_t m_bitlen;
  bool m_overrun = false;
};

}  // namespace orvi

#endif
