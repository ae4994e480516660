// Box bytes written straight from the box layouts, and reading them back
// through the factory: the helpers of the box tests.
#ifndef TESTS_CORE_BOXES_BOX_BYTES_H
#define TESTS_CORE_BOXES_BOX_BYTES_H

#include <catch2/catch_test_macros.hpp>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <vector>

#include "core/boxes/box.h"
#include "core/security_limits.h"

namespace box_bytes {

using namespace orvi;

using Bytes = std::vector<uint8_t>;

inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

inline Bytes be16(uint16_t v) { return {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)}; }

inline Bytes be32(uint32_t v) {
  return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}

inline Bytes be64(uint64_t v) {
  return cat({be32(static_cast<uint32_t>(v >> 32)), be32(static_cast<uint32_t>(v))});
}

inline Bytes tag(const char* s) {
  return {uint8_t(s[0]), uint8_t(s[1]), uint8_t(s[2]), uint8_t(s[3])};
}

// Text with its NUL.
inline Bytes str(const char* s) {
  Bytes b(s, s + std::strlen(s));
  b.push_back(0);
  return b;
}

// Box bytes straight from the box layout: 32-bit size, type, body.
inline Bytes box(const char* type, const Bytes& body) {
  // The size counts the 8 header bytes as well, so a body of 4 gives 12.
  return cat({be32(static_cast<uint32_t>(8 + body.size())), tag(type), body});
}

// Version takes the top byte and flags the lower 24 bits: version 2 with flags 0 gives 0x02000000.
// Flags are not masked, so a larger value would spill into the version.
inline Bytes fullbox(const char* type, uint8_t version, uint32_t flags, const Bytes& body) {
  return box(type, cat({be32((static_cast<uint32_t>(version) << 24) | flags), body}));
}

inline const orvi_security_limits kNoLimits = disabled_security_limits;

// Reads a single box and also demands that it used up the input, so a box whose size falls short
// of the bytes given is reported as trailing data. An error from Box::read() takes precedence.
inline Error read_one(const Bytes& bytes, std::shared_ptr<Box>* out,
                      const orvi_security_limits* limits = &global_security_limits) {
  BitstreamRange range(bytes.data(), bytes.size());
  Error err = Box::read(range, out, limits);
  if (!err && !range.eof())
    return Error(orvi_error_Invalid_input, orvi_suberror_Unspecified, "trailing");
  return err;
}

// For input that must parse: a failure or another box class ends the test here, with the parser's
// message shown, so callers can use the pointer unchecked.
template <typename T>
inline std::shared_ptr<T> parse_as(const Bytes& bytes,
                                   const orvi_security_limits* limits = &global_security_limits) {
  std::shared_ptr<Box> b;
  Error err = read_one(bytes, &b, limits);
  INFO(err.message);
  REQUIRE(err.ok());
  auto typed = std::dynamic_pointer_cast<T>(b);
  REQUIRE(typed);
  return typed;
}

// For input that must fail: the box is dropped and the error handed back without an assertion, so
// the caller has to check it.
inline Error parse_error(const Bytes& bytes,
                         const orvi_security_limits* limits = &global_security_limits) {
  std::shared_ptr<Box> b;
  return read_one(bytes, &b, limits);
}

inline const char* kAlphaUrn = "urn:mpeg:mpegB:cicp:systems:auxiliary:alpha";

inline Bytes hdlr_pict() {
  return fullbox("hdlr", 0, 0, cat({be32(0), tag("pict"), be32(0), be32(0), be32(0), str("")}));
}
// Version 2 is the form with a 16-bit item ID, which is why id is written with be16().
inline Bytes infe_hvc1(uint16_t id) {
  return fullbox("infe", 2, 0, cat({be16(id), be16(0), tag("hvc1"), str("")}));
}
inline Bytes ispe(uint32_t w, uint32_t h) { return fullbox("ispe", 0, 0, cat({be32(w), be32(h)})); }

}  // namespace box_bytes

#endif
