// Parse, write and dump of the uncC, cmpd, cmpC, icef and cpat boxes, from
// byte strings written out by hand.
#include <catch2/catch_test_macros.hpp>
#include <catch2/generators/catch_generators.hpp>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "codecs/uncompressed/unci_boxes.h"
#include "core/security_limits.h"

using namespace orvi;

namespace {

using Bytes = std::vector<uint8_t>;

// Byte string builder: big-endian fields, appended in order.
struct B {
  Bytes b;
  // Keeps the low eight bits and drops the rest. The wider writers depend on this: u16(0x1234)
  // passes 0x12 and then 0x1234, which is stored as 0x34.
  B& u8(uint32_t v) {
    b.push_back(static_cast<uint8_t>(v));
    return *this;
  }
  B& u16(uint32_t v) { return u8(v >> 8).u8(v); }
  B& u24(uint32_t v) { return u8(v >> 16).u16(v); }
  B& u32(uint32_t v) { return u16(v >> 16).u16(v); }
  B& u64(uint64_t v) { return u32(static_cast<uint32_t>(v >> 32)).u32(static_cast<uint32_t>(v)); }
  // Appends the characters and a closing NUL, so an empty string still adds one byte. A test that
  // needs an unterminated string has to push its characters itself.
  B& str(const std::string& s) {
    b.insert(b.end(), s.begin(), s.end());
    return u8(0);
  }
  // Copies the bit pattern of the float instead of converting its value, then stores it
  // big-endian: 1.0f becomes 3F 80 00 00.
  B& f32(float f) {
    uint32_t v;
    std::memcpy(&v, &f, 4);
    return u32(v);
  }
  // Reads four characters without looking for the end of the string, so the argument must hold at
  // least four.
  B& fourcc(const char* s) { return u8(s[0]).u8(s[1]).u8(s[2]).u8(s[3]); }
  B& bytes(const Bytes& more) {
    b.insert(b.end(), more.begin(), more.end());
    return *this;
  }
};

// A whole box: size, type and body.
Bytes box_bytes(const char* type, const Bytes& body) {
  // The size field counts its own four bytes and the four of the type, hence the 8: a body of 4
  // bytes gives a box of 12.
  return B().u32(static_cast<uint32_t>(8 + body.size())).fourcc(type).bytes(body).b;
}

// A full box: size, type, version, flags and body.
Bytes full_box_bytes(const char* type, uint8_t version, uint32_t flags, const Bytes& body) {
  // Version and flags are placed at the front of the body, so the size made by box_bytes covers
  // them: a full box with an empty body is 12 bytes long.
  return box_bytes(type, B().u8(version).u24(flags).bytes(body).b);
}

// Returns a copy with the limits off. A test then tightens the one field it is about, and no other
// limit can cause the error it expects.
orvi_security_limits no_limits() { return disabled_security_limits; }

// Goes through Box::read, which picks the box class from the type in the bytes. Tests that need
// the state of a box after a failed parse use Parsable instead.
Error parse_box(const Bytes& bytes, std::shared_ptr<Box>* box,
                const orvi_security_limits& limits = disabled_security_limits) {
  BitstreamRange range(bytes.data(), bytes.size());
  return Box::read(range, box, &limits);
}

// Parses a box that has to succeed and gives it back as its own class. The message is recorded
// before the first REQUIRE so that an unexpected error is shown, and the cast fails the test if
// the reader made a box of another class.
template <typename T>
std::shared_ptr<T> parse_ok(const Bytes& bytes,
                            const orvi_security_limits& limits = disabled_security_limits) {
  std::shared_ptr<Box> box;
  Error err = parse_box(bytes, &box, limits);
  INFO(err.message);
  REQUIRE(err.ok());
  auto typed = std::dynamic_pointer_cast<T>(box);
  REQUIRE(typed);
  return typed;
}

// The counterpart of parse_ok: the test stops here if the parse succeeds. The box is dropped and
// the error goes back, mostly to be passed to require_error.
Error parse_error(const Bytes& bytes,
                  const orvi_security_limits& limits = disabled_security_limits) {
  std::shared_ptr<Box> box;
  Error err = parse_box(bytes, &box, limits);
  REQUIRE_FALSE(err.ok());
  return err;
}

// Serializes a box that must be writable. Round trip tests compare the result with the bytes they
// parsed, header and size field included.
Bytes written(const Box& box) {
  StreamWriter writer;
  Error err = box.write(writer);
  INFO(err.message);
  REQUIRE(err.ok());
  return writer.get_data();
}

std::string dumped(const Box& box) {
  Indent indent;
  return box.dump(indent);
}

// Uses CHECK for all three parts, so one run reports each part that differs. The message is
// compared in full; an empty string demands that the error carries no text.
void require_error(const Error& err, orvi_error_code code, orvi_suberror_code subcode,
                   const std::string& message) {
  CHECK(err.error_code == code);
  CHECK(err.sub_error_code == subcode);
  CHECK(err.message == message);
}

// Gives the tests the box's own parse, to look at a box after a failure.
template <typename T>
struct Parsable : T {
  // Takes the bytes after the 8-byte size and type. For a full box the body therefore starts with
  // version and flags, which the callers put in front by hand; for cmpd it starts with the
  // component count.
  Error parse_body(const Bytes& body, const orvi_security_limits& limits) {
    BitstreamRange range(body.data(), body.size());
    return T::parse(range, &limits);
  }
};

// The body of a version-0 uncC after its components.
B uncC_tail(uint8_t sampling, uint8_t interleave, uint8_t block_size, uint8_t flags,
            uint32_t pixel_size, uint32_t row_align, uint32_t tile_align, uint32_t cols_minus_one,
            uint32_t rows_minus_one) {
  return B()
      .u8(sampling)
      .u8(interleave)
      .u8(block_size)
      .u8(flags)
      .u32(pixel_size)
      .u32(row_align)
      .u32(tile_align)
      .u32(cols_minus_one)
      .u32(rows_minus_one);
}

struct ComponentBytes {
  uint16_t index;
  uint8_t depth_minus_one;
  uint8_t format;
  uint8_t align;
};

// Writes the component count from the list, so count and entries agree. Tests for a wrong count
// build the body themselves. Depths are given as stored, one less than the real depth: 7 is an
// 8-bit component and 255 a 256-bit one.
Bytes uncC_v0(uint32_t profile, std::initializer_list<ComponentBytes> components, const B& tail) {
  B body;
  body.u32(profile).u32(static_cast<uint32_t>(components.size()));
  for (const auto& c : components) body.u16(c.index).u8(c.depth_minus_one).u8(c.format).u8(c.align);
  body.bytes(tail.b);
  return full_box_bytes("uncC", 0, 0, body.b);
}

}  // namespace

// ---------------------------------------------------------------------------
// Name tables and predicates

TEST_CASE("name tables hold every value of their enumeration") {
  // The 17 component types match the predefined values 0 to 16 tested below. A value added to an
  // enumeration without a name, or the reverse, has to change these sizes.
  CHECK(sNames_uncompressed_component_type.size() == 17);
  CHECK(sNames_uncompressed_sampling_mode.size() == 4);
  CHECK(sNames_uncompressed_interleave_mode.size() == 6);
  CHECK(sNames_uncompressed_component_format.size() == 3);

  CHECK(std::string(sNames_uncompressed_component_type.at(
            orvi_uncompressed_component_type_key_black)) == "key (black)");
  CHECK(std::string(sNames_uncompressed_interleave_mode.at(
            orvi_uncompressed_interleave_mode_tile_component)) == "tile-component");
}

// Each pair tests the last accepted value and the one after it, where a comparison that is off by
// one would show.
TEST_CASE("enumeration bounds") {
  CHECK(is_valid_component_format(2));
  CHECK_FALSE(is_valid_component_format(3));
  CHECK(is_valid_sampling_mode(3));
  CHECK_FALSE(is_valid_sampling_mode(4));
  CHECK(is_valid_interleave_mode(5));
  CHECK_FALSE(is_valid_interleave_mode(6));
  CHECK(is_predefined_component_type(16));
  CHECK_FALSE(is_predefined_component_type(17));
}

TEST_CASE("chroma sizes round up") {
  // Sampling 1 halves the width, 2 halves both sides, 0 and 3 leave the size alone. Halves are
  // rounded up: 5 x 3 under sampling 2 gives 3 x 2. In the last case, adding one before halving
  // would wrap to 0 in 32 bits, while the right width is 0x80000000.
  struct Case {
    uint8_t sampling;
    uint32_t luma_w, luma_h, chroma_w, chroma_h;
  };
  // clang-format off
  auto c = GENERATE(
      Case{0, 5, 3, 5, 3},
      Case{1, 5, 3, 3, 3},
      Case{1, 7, 2, 4, 2},
      Case{2, 5, 3, 3, 2},
      Case{2, 64, 64, 32, 32},
      Case{3, 5, 3, 5, 3},
      Case{2, 0xFFFFFFFF, 1, 0x80000000, 1});
  // clang-format on
  CHECK(unci_chroma_width(c.sampling, c.luma_w) == c.chroma_w);
  CHECK(unci_chroma_height(c.sampling, c.luma_h) == c.chroma_h);
}

// ---------------------------------------------------------------------------
// uncC

TEST_CASE("uncC version 1: profiles imply their components") {
  struct Case {
    const char* profile;
    size_t components;
  };
  auto c = GENERATE(Case{"rgb3", 3}, Case{"rgba", 4}, Case{"abgr", 4});
  // The whole body after version and flags is the four-character profile, so the box is 16 bytes
  // long. Everything checked below is filled in from the profile by the parser.
  const Bytes bytes = full_box_bytes("uncC", 1, 0, B().fourcc(c.profile).b);

  auto uncC = parse_ok<Box_uncC>(bytes);
  CHECK(uncC->get_version() == 1);
  CHECK(uncC->get_profile() == fourcc(c.profile));
  REQUIRE(uncC->get_components().size() == c.components);
  // Component indexes count up from 0 for each of the profiles, abgr included. The order of the
  // channels is therefore not visible in the indexes.
  for (size_t i = 0; i < c.components; i++) {
    const auto& comp = uncC->get_components()[i];
    CHECK(comp.component_index == i);
    CHECK(comp.component_bit_depth == 8);
    CHECK(comp.component_format == 0);
    CHECK(comp.component_align_size == 0);
  }
  CHECK(uncC->get_interleave_type() == 1);
  CHECK(uncC->get_sampling_type() == 0);
  CHECK(uncC->get_number_of_tile_columns() == 1);
  CHECK(uncC->get_number_of_tile_rows() == 1);
  CHECK(uncC->is_essential());

  // The profile form writes the profile alone, components or not.
  CHECK(written(*uncC) == bytes);
}

// Version 1 has no component list of its own, so a profile that implies none leaves nothing to
// decode with and the parse fails.
TEST_CASE("uncC version 1 with an unknown profile") {
  require_error(parse_error(full_box_bytes("uncC", 1, 0, B().u32(0).b)), orvi_error_Invalid_input,
                orvi_suberror_Invalid_parameter_value, "Invalid component format");
}

// The same profile in version 1 would bring four components. Here the list stays empty and the
// parse still succeeds, so code that uses the box can't take components for granted.
TEST_CASE("uncC version 2 keeps the profile only") {
  const Bytes bytes = full_box_bytes("uncC", 2, 0, B().fourcc("rgba").b);
  auto uncC = parse_ok<Box_uncC>(bytes);
  CHECK(uncC->get_profile() == fourcc("rgba"));
  CHECK(uncC->get_components().empty());
  CHECK(written(*uncC) == bytes);
}

TEST_CASE("uncC version 0 round trips") {
  struct Case {
    const char* name;
    // The second case sets a different value in most fields, so two swapped fields would change
    // the written bytes. Its flags byte uses the top bit alone, since not all eight bits survive a
    // round trip.
    Bytes bytes;
  };
  // clang-format off
  auto c = GENERATE(
      Case{"no components", uncC_v0(0, {}, uncC_tail(0, 0, 0, 0, 0, 0, 0, 0, 0))},
      Case{"three components, tiled, padded", uncC_v0(0, {{0, 7, 0, 0}, {1, 9, 0, 2}, {2, 255, 0, 1}}, uncC_tail(2, 2, 0, 0x80, 5, 4, 8, 3, 1))},
      Case{"profile with components", uncC_v0(fourcc("rgb3"), {{0, 7, 0, 0}, {1, 7, 0, 0}, {2, 7, 0, 0}}, uncC_tail(0, 1, 0, 0, 0, 0, 0, 0, 0))});
  // clang-format on
  INFO(c.name);
  auto uncC = parse_ok<Box_uncC>(c.bytes);
  CHECK(written(*uncC) == c.bytes);
}

TEST_CASE("uncC version 0 fields") {
  // Compare with the stored values: depths 7, 9 and 255 are read as 8, 10 and 256, and the tile
  // counts 3 and 1 as 4 columns and 2 rows. A depth of 256 doesn't fit in 8 bits, so the field in
  // memory has to be wider than the stored one.
  auto uncC = parse_ok<Box_uncC>(uncC_v0(0, {{0, 7, 0, 0}, {1, 9, 0, 2}, {2, 255, 0, 1}},
                                         uncC_tail(2, 2, 3, 0x80, 5, 4, 8, 3, 1)));
  REQUIRE(uncC->get_components().size() == 3);
  CHECK(uncC->get_components()[1].component_index == 1);
  CHECK(uncC->get_components()[1].component_bit_depth == 10);
  CHECK(uncC->get_components()[1].component_align_size == 2);
  CHECK(uncC->get_components()[2].component_bit_depth == 256);
  CHECK(uncC->get_sampling_type() == 2);
  CHECK(uncC->get_interleave_type() == 2);
  CHECK(uncC->get_block_size() == 3);
  CHECK(uncC->is_components_little_endian());
  CHECK_FALSE(uncC->is_block_pad_lsb());
  CHECK(uncC->get_pixel_size() == 5);
  CHECK(uncC->get_row_align_size() == 4);
  CHECK(uncC->get_tile_align_size() == 8);
  CHECK(uncC->get_number_of_tile_columns() == 4);
  CHECK(uncC->get_number_of_tile_rows() == 2);
}

// The five flags sit in the top five bits, from 0x80 for little-endian components down to 0x08 for
// unknown padding. The low three bits are accepted on reading but not kept.
TEST_CASE("uncC flags: 0xFF sets all five flags and writes back as 0xF8") {
  const Bytes bytes = uncC_v0(0, {{0, 7, 0, 0}}, uncC_tail(0, 0, 0, 0xFF, 0, 0, 0, 0, 0));
  auto uncC = parse_ok<Box_uncC>(bytes);
  CHECK(uncC->is_components_little_endian());
  CHECK(uncC->is_block_pad_lsb());
  CHECK(uncC->is_block_little_endian());
  CHECK(uncC->is_block_reversed());
  CHECK(uncC->is_pad_unknown());

  Bytes expected = bytes;
  // header 12, profile 4, count 4, one component 5, then sampling,
  // interleave, block size and the flags byte
  const size_t flags_offset = 12 + 4 + 4 + 5 + 3;
  // Guards the offset computed above. If the layout changed, the test would stop here instead of
  // patching some other byte.
  REQUIRE(expected[flags_offset] == 0xFF);
  expected[flags_offset] = 0xF8;
  CHECK(written(*uncC) == expected);
}

TEST_CASE("uncC: 1000 declared components with 2 present") {
  // The body holds version and flags, the profile, the count of 1000 and two components of 5 bytes
  // each, then ends.
  const Bytes body =
      B().u8(0).u24(0).u32(0).u32(1000).u16(0).u8(7).u8(0).u8(0).u16(1).u8(7).u8(0).u8(0).b;

  Parsable<Box_uncC> uncC;
  Error err = uncC.parse_body(body, disabled_security_limits);
  require_error(err, orvi_error_Invalid_input, orvi_suberror_End_of_data, "");
  // The two components that were present stay in the box after the error. The capacity shows that
  // memory follows the components read and not the declared count, which a damaged file can set to
  // anything.
  CHECK(uncC.get_components().size() == 2);
  CHECK(uncC.get_components().capacity() < 1000);

  // The same body through Box::read: the error must reach the caller unchanged.
  require_error(parse_error(box_bytes("uncC", body)), orvi_error_Invalid_input,
                orvi_suberror_End_of_data, "");
}

TEST_CASE("uncC: component count against max_components") {
  auto limits = no_limits();
  limits.max_components = 3;
  const auto tail = uncC_tail(0, 0, 0, 0, 0, 0, 0, 0, 0);

  // The limit is inclusive: three components pass a limit of 3.
  parse_ok<Box_uncC>(uncC_v0(0, {{0, 7, 0, 0}, {1, 7, 0, 0}, {2, 7, 0, 0}}, tail), limits);

  // The count is refused before any component is read.
  const Bytes four = full_box_bytes("uncC", 0, 0, B().u32(0).u32(4).b);
  require_error(parse_error(four, limits), orvi_error_Invalid_input,
                orvi_suberror_Security_limit_exceeded,
                "Number of image components (4) exceeds security limit (3)");

  // Zero switches this limit off, it doesn't mean that no component is allowed.
  limits.max_components = 0;
  parse_ok<Box_uncC>(uncC_v0(0, {{0, 7, 0, 0}, {1, 7, 0, 0}, {2, 7, 0, 0}, {3, 7, 0, 0}}, tail),
                     limits);
}

TEST_CASE("uncC: tile count against max_number_of_tiles") {
  auto limits = no_limits();
  limits.max_number_of_tiles = 12;

  // The stored 3 and 2 mean 4 x 3 tiles, exactly the 12 allowed. One more column makes 15 and is
  // refused, with the real counts and not the stored ones in the message.
  auto uncC = parse_ok<Box_uncC>(uncC_v0(0, {}, uncC_tail(0, 0, 0, 0, 0, 0, 0, 3, 2)), limits);
  CHECK(uncC->get_number_of_tile_columns() == 4);
  CHECK(uncC->get_number_of_tile_rows() == 3);

  require_error(parse_error(uncC_v0(0, {}, uncC_tail(0, 0, 0, 0, 0, 0, 0, 4, 2)), limits),
                orvi_error_Resource_limit_exceeded, orvi_suberror_Security_limit_exceeded,
                "Tiling size 5 x 3 exceeds the maximum allowed number 12 set as security limit");

  // The test divides: a product that overflows 64 bits is still refused.
  require_error(
      parse_error(uncC_v0(0, {}, uncC_tail(0, 0, 0, 0, 0, 0, 0, 0xFFFFFFFE, 0xFFFFFFFE)), limits),
      orvi_error_Resource_limit_exceeded, orvi_suberror_Security_limit_exceeded,
      "Tiling size 4294967295 x 4294967295 exceeds the maximum allowed number 12 set as security "
      "limit");
}

// The real count would be 0xFFFFFFFF + 1 = 4294967296, which doesn't fit in 32 bits and would wrap
// to 0 tiles. The message must name the unwrapped number, so the sum has to be made in a wider
// type.
TEST_CASE("uncC: a stored tile count of 0xFFFFFFFF is refused") {
  // clang-format off
  auto c = GENERATE(
      std::pair<uint32_t,
      uint32_t>{0xFFFFFFFF, 0},
      std::pair<uint32_t,
      uint32_t>{0, 0xFFFFFFFF});
  // clang-format on
  std::shared_ptr<Box> box;
  Error err = parse_box(uncC_v0(0, {}, uncC_tail(0, 0, 0, 0, 0, 0, 0, c.first, c.second)), &box);
  CHECK(err.error_code == orvi_error_Invalid_input);
  CHECK(err.sub_error_code == orvi_suberror_Invalid_parameter_value);
  CHECK(err.message.find("4294967296") != std::string::npos);
  // The caller's pointer stays empty after a failed read, so there is no half-parsed box to use by
  // mistake.
  CHECK_FALSE(box);

  // Damaged input whatever the limits: a tile limit does not turn it into a
  // limit error.
  auto limits = no_limits();
  limits.max_number_of_tiles = 1000;
  err = parse_error(uncC_v0(0, {}, uncC_tail(0, 0, 0, 0, 0, 0, 0, c.first, c.second)), limits);
  CHECK(err.error_code == orvi_error_Invalid_input);
}

TEST_CASE("uncC: field values out of range") {
  // Each case takes the first value past the end of one enumeration, 3, 4 and 6, with all the
  // other fields valid. The parser then has a single reason to fail, and the message tells which
  // check it was.
  struct Case {
    Bytes bytes;
    const char* message;
  };
  // clang-format off
  auto c = GENERATE(
      Case{uncC_v0(0, {{0, 7, 3, 0}}, uncC_tail(0, 0, 0, 0, 0, 0, 0, 0, 0)), "Invalid component format"},
      Case{uncC_v0(0, {{0, 7, 0, 0}}, uncC_tail(4, 0, 0, 0, 0, 0, 0, 0, 0)), "Invalid sampling mode"},
      Case{uncC_v0(0, {{0, 7, 0, 0}}, uncC_tail(0, 6, 0, 0, 0, 0, 0, 0, 0)), "Invalid interleave mode"});
  // clang-format on
  require_error(parse_error(c.bytes), orvi_error_Invalid_input,
                orvi_suberror_Invalid_parameter_value, c.message);
}

TEST_CASE("uncC: a box cut short after its components ends with End_of_data") {
  // The component is whole and the body stops after sampling and interleave, so the block size is
  // the first field to run out of data.
  Bytes body = B().u8(0).u24(0).u32(0).u32(1).u16(0).u8(7).u8(0).u8(0).u8(0).u8(1).b;
  require_error(parse_error(box_bytes("uncC", body)), orvi_error_Invalid_input,
                orvi_suberror_End_of_data, "");
}

TEST_CASE("uncC: writing a bit depth outside 1..256") {
  // The depth is stored less one in a single byte. Without the check, 0 would be written as 255
  // and read back as 256, and 257 would be cut to 0 and read back as 1.
  auto depth = GENERATE(uint16_t{0}, uint16_t{257});
  Box_uncC uncC;
  Box_uncC::Component c;
  c.component_bit_depth = depth;
  uncC.add_component(c);
  StreamWriter writer;
  require_error(uncC.write(writer), orvi_error_Invalid_input, orvi_suberror_Invalid_parameter_value,
                "component bit-depth out of range [1..256]");
}

// The box ends up as the same 16 bytes that a parsed rgb3 box has. A component added in memory is
// left out without an error, because version 1 has no place for it.
TEST_CASE("uncC: a version-1 box written with components in memory") {
  Box_uncC uncC;
  uncC.set_version(1);
  uncC.set_profile(fourcc("rgb3"));
  uncC.add_component(Box_uncC::Component{0, 8, 0, 0});
  CHECK(written(uncC) == full_box_bytes("uncC", 1, 0, B().fourcc("rgb3").b));
}

TEST_CASE("uncC dumps") {
  // The number is the profile read as a big-endian integer, 0x72676233 for "rgb3". The header size
  // stays 8 for a full box: version and flags count toward the 16 bytes but not toward the header.
  auto v1 = parse_ok<Box_uncC>(full_box_bytes("uncC", 1, 0, B().fourcc("rgb3").b));
  CHECK(dumped(*v1) ==
        "Box: uncC -----\n"
        "size: 16   (header size: 8)\n"
        "profile: 1919377971 (rgb3)\n");

  // The size adds up as 12 for header, version and flags, 8 for profile and count, 10 for two
  // components and 24 for the rest, 54 in all. Flags 0x88 set the first and the last of the five,
  // and one stored column prints as 2.
  auto v0 = parse_ok<Box_uncC>(
      uncC_v0(0, {{2, 11, 0, 2}, {0, 7, 2, 0}}, uncC_tail(2, 4, 0, 0x88, 0, 4, 0, 1, 0)));
  CHECK(dumped(*v0) ==
        "Box: uncC -----\n"
        "size: 54   (header size: 8)\n"
        "profile: 0\n"
        "component_index: 2\n"
        "  component_bit_depth: 12\n"
        "  component_format: unsigned\n"
        "  component_align_size: 2\n"
        "component_index: 0\n"
        "  component_bit_depth: 8\n"
        "  component_format: complex\n"
        "  component_align_size: 0\n"
        "sampling_type: 4:2:0\n"
        "interleave_type: tile-component\n"
        "block_size: 0\n"
        "components_little_endian: 1\n"
        "block_pad_lsb: 0\n"
        "block_little_endian: 0\n"
        "block_reversed: 0\n"
        "pad_unknown: 1\n"
        "pixel_size: 0\n"
        "row_align_size: 4\n"
        "tile_align_size: 0\n"
        "num_tile_cols: 2\n"
        "num_tile_rows: 1\n");

  // Values without a name print "unknown".
  Box_uncC odd;
  // The setters and add_component take values that the parser would refuse, so dump can meet
  // numbers outside its name tables and must not fail on them.
  odd.set_sampling_type(9);
  odd.set_interleave_type(9);
  odd.add_component(Box_uncC::Component{0, 8, 7, 0});
  const std::string text = dumped(odd);
  CHECK(text.find("component_format: unknown\n") != std::string::npos);
  CHECK(text.find("sampling_type: unknown\n") != std::string::npos);
  CHECK(text.find("interleave_type: unknown\n") != std::string::npos);
}

TEST_CASE("uncC tile data size") {
  struct Comp {
    uint16_t type;
    uint16_t depth;
    // A nonzero alignment gives each sample a slot of that many bytes, whatever its depth: three
    // 10-bit components in 2-byte slots over 4 x 2 pixels take 3 * 2 * 8 = 48 bytes. Without
    // slots, 10-bit samples have no size here, and one unaligned component is enough to lose the
    // result for the whole tile.
    uint8_t align;
  };
  struct Case {
    const char* name;
    uint32_t profile;
    uint8_t sampling;
    uint8_t interleave;
    std::vector<Comp> components;
    // Row alignment pads each row: 30 bytes become 32, and two rows 64. Tile alignment pads the
    // sum once: 60 bytes become 64. A nonzero pixel size replaces the sum of the components: 5
    // instead of 3 bytes over 4 pixels gives 20.
    uint32_t pixel_size, row_align, tile_align;
    uint32_t w, h;
    // An empty optional means that no size can be given, which differs from 0, the size of a tile
    // without components. With chroma subsampling the result depends on cmpd, whose types tell
    // which components are chroma. For 5 x 3 in 4:2:0 that is 15 luma bytes and twice 3 * 2 chroma
    // bytes, 27 in all; without cmpd there is no answer.
    std::optional<uint64_t> size_without_cmpd;
    std::optional<uint64_t> size_with_cmpd;
  };
  // A local used inside the table, which is why the cases come from GENERATE_COPY: plain GENERATE
  // doesn't capture local variables. The "overflow" case expects it too, so a product beyond 64
  // bits must be noticed and not wrapped to a plausible size.
  const std::optional<uint64_t> none;
  // clang-format off
  auto c = GENERATE_COPY(
      Case{"rgb3", fourcc("rgb3"), 0, 1, {}, 0, 0, 0, 64, 32, 6144, 6144},
      Case{"rgba", fourcc("rgba"), 0, 1, {}, 0, 0, 0, 64, 32, 8192, 8192},
      Case{"abgr", fourcc("abgr"), 0, 1, {}, 0, 0, 0, 64, 32, none, none},
      Case{"8, 8, 32 bits pixel", 0, 0, 1, {{4, 8, 0}, {5, 8, 0}, {6, 32, 0}}, 0, 0, 0, 64, 32, 12288, 12288},
      Case{"8, 8, 32 bits component", 0, 0, 0, {{4, 8, 0}, {5, 8, 0}, {6, 32, 0}}, 0, 0, 0, 64, 32, 12288, 12288},
      Case{"no components", 0, 0, 0, {}, 0, 0, 0, 64, 32, 0, 0},
      Case{"10 bits", 0, 0, 0, {{0, 10, 0}}, 0, 0, 0, 64, 32, none, none},
      Case{"row interleave", 0, 0, 3, {{0, 8, 0}}, 0, 0, 0, 64, 32, none, none},
      Case{"16 bits in 2-byte slots", 0, 0, 1, {{4, 16, 2}, {5, 16, 2}, {6, 16, 2}}, 0, 0, 0, 4, 2, 48, 48},
      Case{"8 bits in 2-byte slots", 0, 0, 1, {{4, 8, 2}}, 0, 0, 0, 4, 2, 16, 16},
      Case{"10 bits in 2-byte slots", 0, 0, 1, {{4, 10, 2}, {5, 10, 2}, {6, 10, 2}}, 0, 0, 0, 4, 2, 48, 48},
      Case{"5 bits in 1-byte slots, component", 0, 0, 0, {{4, 5, 1}, {5, 5, 1}}, 0, 0, 0, 3, 2, 12, 12},
      Case{"10 bits, one unaligned", 0, 0, 1, {{4, 10, 2}, {5, 10, 0}}, 0, 0, 0, 4, 2, none, none},
      Case{"row alignment", 0, 0, 0, {{0, 8, 0}}, 0, 4, 0, 30, 2, 64, 64},
      Case{"tile alignment", 0, 0, 0, {{0, 8, 0}}, 0, 0, 64, 30, 2, 64, 64},
      Case{"pixel size", 0, 0, 1, {{4, 8, 0}, {5, 8, 0}, {6, 8, 0}}, 5, 0, 0, 2, 2, 20, 20},
      Case{"4:2:0 component", 0, 2, 0, {{1, 8, 0}, {2, 8, 0}, {3, 8, 0}}, 0, 0, 0, 64, 32, none, 3072},
      Case{"4:2:0 odd size", 0, 2, 0, {{1, 8, 0}, {2, 8, 0}, {3, 8, 0}}, 0, 0, 0, 5, 3, none, 27},
      Case{"4:2:2 odd width", 0, 1, 0, {{1, 8, 0}, {2, 8, 0}, {3, 8, 0}}, 0, 0, 0, 7, 2, none, 30},
      Case{"4:2:0 16 bits", 0, 2, 0, {{1, 16, 0}, {3, 16, 0}, {2, 16, 0}}, 0, 0, 0, 4, 4, none, 48},
      Case{"4:2:0 pixel", 0, 2, 1, {{1, 8, 0}, {2, 8, 0}, {3, 8, 0}}, 0, 0, 0, 4, 4, none, none},
      Case{"4:1:1", 0, 3, 0, {{1, 8, 0}, {2, 8, 0}, {3, 8, 0}}, 0, 0, 0, 4, 4, none, none},
      Case{"overflow", 0, 0, 0, {{0, 8, 0}, {1, 8, 0}, {2, 8, 0}}, 0, 0, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, none, none});
  // clang-format on
  INFO(c.name);

  auto uncC = std::make_shared<Box_uncC>();
  auto cmpd = std::make_shared<Box_cmpd>();
  uncC->set_profile(c.profile);
  uncC->set_sampling_type(c.sampling);
  uncC->set_interleave_type(c.interleave);
  uncC->set_pixel_size(c.pixel_size);
  uncC->set_row_align_size(c.row_align);
  uncC->set_tile_align_size(c.tile_align);
  for (size_t i = 0; i < c.components.size(); i++) {
    // The cmpd entry and the uncC component are added in step, so component_index i points at the
    // type with the same position. Profile cases have no components and leave both lists empty.
    cmpd->add_component(Box_cmpd::Component{c.components[i].type, {}});
    uncC->add_component(Box_uncC::Component{static_cast<uint16_t>(i), c.components[i].depth, 0,
                                            c.components[i].align});
  }

  CHECK(uncC->compute_tile_data_size_bytes(c.w, c.h) == c.size_without_cmpd);
  CHECK(uncC->compute_tile_data_size_bytes(c.w, c.h, cmpd) == c.size_with_cmpd);
}

// ---------------------------------------------------------------------------
// cmpd

TEST_CASE("cmpd round trips") {
  // Types from 0x8000 up are followed by a URI string, and 0x7FFF, the last below, is not. Reading
  // a string for the wrong side of that border would shift all later components. An empty URI
  // still takes its NUL byte.
  struct Case {
    const char* name;
    Bytes body;
    std::vector<uint16_t> types;
  };
  // clang-format off
  auto c = GENERATE(
      Case{"empty", B().u32(0).b, {}},
      Case{"YCbCr", B().u32(3).u16(1).u16(2).u16(3).b, {1, 2, 3}},
      Case{"user type with URI", B().u32(2).u16(0x8000).str("urn:x:y").u16(0x7FFF).b, {0x8000, 0x7FFF}},
      Case{"user type with empty URI", B().u32(1).u16(0xFFFF).str("").b, {0xFFFF}});
  // clang-format on
  INFO(c.name);
  const Bytes bytes = box_bytes("cmpd", c.body);
  auto cmpd = parse_ok<Box_cmpd>(bytes);
  // Stops the test before the loop can index past a list that came out too short.
  REQUIRE(cmpd->get_components().size() == c.types.size());
  for (size_t i = 0; i < c.types.size(); i++)
    CHECK(cmpd->get_components()[i].component_type == c.types[i]);
  CHECK(written(*cmpd) == bytes);
}

TEST_CASE("cmpd URI") {
  auto cmpd = parse_ok<Box_cmpd>(box_bytes("cmpd", B().u32(1).u16(0x8000).str("urn:x:y").b));
  CHECK(cmpd->get_components()[0].component_type_uri == "urn:x:y");
}

TEST_CASE("cmpd parse failures") {
  auto limits = no_limits();
  // All three components are present, so the limit is the one reason to fail. As in uncC, 0 turns
  // the limit off.
  limits.max_components = 2;
  require_error(parse_error(box_bytes("cmpd", B().u32(3).u16(1).u16(2).u16(3).b), limits),
                orvi_error_Invalid_input, orvi_suberror_Security_limit_exceeded,
                "cmpd box should contain 3 components, but security limit is set to 2 components");

  limits.max_components = 0;
  parse_ok<Box_cmpd>(box_bytes("cmpd", B().u32(3).u16(1).u16(2).u16(3).b), limits);

  // The data ends between two components, and the error reports how many whole ones were found.
  require_error(parse_error(box_bytes("cmpd", B().u32(3).u16(1).u16(2).b)),
                orvi_error_Invalid_input, orvi_suberror_End_of_data,
                "cmpd box should contain 3 components, but box only contained 2 components");

  // A URI without its NUL: cut short inside a component.
  Bytes cut = B().u32(1).u16(0x8000).b;
  // Pushed by hand because str() would add the NUL. Here the data ends inside a component, and the
  // error has no message, unlike the case above, where it ends on a boundary.
  cut.push_back('u');
  require_error(parse_error(box_bytes("cmpd", cut)), orvi_error_Invalid_input,
                orvi_suberror_End_of_data, "");
}

TEST_CASE("cmpd: 2^32-1 declared components with one present allocates nothing for them") {
  Parsable<Box_cmpd> cmpd;
  // Reserving room for the declared count would ask for 2^32-1 entries before the first one is
  // read. The bound on the capacity holds the parser to what the body contains.
  Error err = cmpd.parse_body(B().u32(0xFFFFFFFF).u16(1).b, disabled_security_limits);
  CHECK(err.sub_error_code == orvi_suberror_End_of_data);
  CHECK(cmpd.get_components().capacity() < 1000);
}

TEST_CASE("cmpd component type names") {
  // Values 0 to 16 have names; from 17 on the number is printed in lower-case hex without padding.
  // The newline belongs to the returned name, so a caller that prints it must not add another.
  struct Case {
    uint16_t type;
    const char* name;
  };
  // clang-format off
  auto c = GENERATE(
      Case{0, "monochrome\n"},
      Case{1, "Y\n"},
      Case{11, "filter-array\n"},
      Case{12, "padded\n"},
      Case{16, "key (black)\n"},
      Case{17, "0x11\n"},
      Case{0x7FFF, "0x7fff\n"},
      Case{0x8000, "0x8000\n"});
  // clang-format on
  CHECK(Box_cmpd::Component::get_component_type_name(c.type) == c.name);
}

TEST_CASE("cmpd dumps") {
  auto empty = parse_ok<Box_cmpd>(box_bytes("cmpd", B().u32(0).b));
  CHECK(dumped(*empty) == "Box: cmpd -----\nsize: 12   (header size: 8)\n");

  // The 22 bytes are 8 of header, 4 of count, 2 for each type and 6 for "urn:a" with its NUL. cmpd
  // has no version and flags, which is why the tests build it with box_bytes.
  auto cmpd = parse_ok<Box_cmpd>(box_bytes("cmpd", B().u32(2).u16(11).u16(0x8000).str("urn:a").b));
  CHECK(dumped(*cmpd) ==
        "Box: cmpd -----\n"
        "size: 22   (header size: 8)\n"
        "component_type: filter-array\n"
        "component_type: 0x8000\n"
        "| component_type_uri: urn:a\n");
}

// ---------------------------------------------------------------------------
// cmpC

TEST_CASE("cmpC round trip and dump") {
  // Header, version and flags take 12 bytes, the compression type 4 and the entity type 1,
  // together the 17 in the dump.
  const Bytes bytes = full_box_bytes("cmpC", 0, 0, B().fourcc("zlib").u8(2).b);
  auto cmpC = parse_ok<Box_cmpC>(bytes);
  CHECK(cmpC->get_compression_type() == fourcc("zlib"));
  CHECK(cmpC->get_compressed_entity_type() == 2);
  CHECK(written(*cmpC) == bytes);
  CHECK(dumped(*cmpC) ==
        "Box: cmpC -----\n"
        "size: 17   (header size: 8)\n"
        "compression_type: zlib\n"
        "compressed_entity_type: 2\n");
}

TEST_CASE("cmpC parse failures") {
  // 4 is the last entity type the parser accepts, and 5 below is the first it refuses.
  parse_ok<Box_cmpC>(full_box_bytes("cmpC", 0, 0, B().fourcc("defl").u8(4).b));

  require_error(parse_error(full_box_bytes("cmpC", 0, 0, B().fourcc("defl").u8(5).b)),
                orvi_error_Invalid_input, orvi_suberror_Unsupported_field_value,
                "Unsupported cmpC compressed unit type");

  Error err = parse_error(full_box_bytes("cmpC", 1, 0, B().fourcc("defl").u8(2).b));
  CHECK(err.sub_error_code == orvi_suberror_Unsupported_data_version);

  require_error(parse_error(full_box_bytes("cmpC", 0, 0, B().fourcc("defl").b)),
                orvi_error_Invalid_input, orvi_suberror_End_of_data, "");
}

// ---------------------------------------------------------------------------
// icef

TEST_CASE("icef parse") {
  using Units = std::vector<std::pair<uint64_t, uint64_t>>;
  // Units are pairs of offset and size. The first body byte holds two codes: the offset width in
  // the top three bits and the size width in the next three. 0x24 is 001 001 00, 16 bits for both;
  // 0x08 is 000 010 00, no stored offsets and 24-bit sizes. Without stored offsets, each unit
  // starts where the one before ended: sizes 10, 20 and 30 give offsets 0, 10 and 30.
  struct Case {
    const char* name;
    Bytes body;
    Units units;
  };
  // clang-format off
  auto c = GENERATE(
      Case{"implicit offsets, 8-bit sizes", B().u8(0x00).u32(3).u8(10).u8(20).u8(30).b, Units{{0, 10}, {10, 20}, {30, 30}}},
      Case{"implicit offsets, 24-bit sizes", B().u8(0x08).u32(3).u24(100).u24(300).u24(70000).b, Units{{0, 100}, {100, 300}, {400, 70000}}},
      Case{"16-bit offsets and sizes", B().u8(0x24).u32(2).u16(0).u16(100).u16(150).u16(300).b, Units{{0, 100}, {150, 300}}},
      Case{"32-bit offsets, 8-bit sizes", B().u8(0x60).u32(2).u32(0x1000000).u8(5).u32(0).u8(7).b, Units{{0x1000000, 5}, {0, 7}}},
      Case{"64-bit offsets and sizes", B().u8(0x90).u32(1).u64(1ull << 40).u64(1ull << 33).b, Units{{1ull << 40, 1ull << 33}}},
      Case{"no units", B().u8(0x00).u32(0).b, Units{}});
  // clang-format on
  INFO(c.name);
  const Bytes bytes = full_box_bytes("icef", 0, 0, c.body);
  auto icef = parse_ok<Box_icef>(bytes);
  REQUIRE(icef->get_units().size() == c.units.size());
  for (size_t i = 0; i < c.units.size(); i++) {
    CHECK(icef->get_units()[i].unit_offset == c.units[i].first);
    CHECK(icef->get_units()[i].unit_size == c.units[i].second);
  }
}

TEST_CASE("icef parse failures") {
  // 0xB4 is 101 101 00, so both codes are 5, one past the last known width. The message names the
  // offset code, which fixes the order of the two checks; 0x14 below has a valid offset code and
  // reaches the second one.
  require_error(parse_error(full_box_bytes("icef", 0, 0, B().u8(0xB4).u32(0).b)),
                orvi_error_Usage_error, orvi_suberror_Unsupported_field_value,
                "Unsupported icef unit offset code");
  require_error(parse_error(full_box_bytes("icef", 0, 0, B().u8(0x14).u32(0).b)),
                orvi_error_Usage_error, orvi_suberror_Unsupported_field_value,
                "Unsupported icef unit size code");

  Error err = parse_error(full_box_bytes("icef", 1, 0, B().u8(0).u32(0).b));
  CHECK(err.sub_error_code == orvi_suberror_Unsupported_data_version);

  // Running total of the sizes reaching 2^64 - 1.
  require_error(parse_error(full_box_bytes("icef", 0, 0,
                                           B().u8(0x10).u32(2).u64(1ull << 63).u64(1ull << 63).b)),
                orvi_error_Invalid_input, orvi_suberror_Invalid_parameter_value,
                "cumulative offsets too large for 64 bit file size");
  // The sizes are added up even when offsets are stored: both units sit at offset 0, but 2^63 +
  // 2^63 doesn't fit in 64 bits and the box is refused.
  require_error(
      parse_error(full_box_bytes(
          "icef", 0, 0, B().u8(0x90).u32(2).u64(0).u64(1ull << 63).u64(0).u64(1ull << 63).b)),
      orvi_error_Invalid_input, orvi_suberror_Invalid_parameter_value,
      "cumulative offsets too large for 64 bit file size");
}

TEST_CASE("icef: 1000 declared units with 10 bytes left") {
  // Code 0x24 makes a unit 4 bytes, so the 10 bytes left hold two units and half of a third. The
  // zero capacity shows that the count is compared with the remaining data before room is made for
  // any unit.
  const Bytes body = B().u8(0).u24(0).u8(0x24).u32(1000).u32(0).u32(0).u16(0).b;
  Parsable<Box_icef> icef;
  require_error(icef.parse_body(body, disabled_security_limits), orvi_error_Invalid_input,
                orvi_suberror_End_of_data,
                "icef box declares 1000 units, but only 2 were contained in the file");
  CHECK(icef.get_units().capacity() == 0);
}

TEST_CASE("icef write chooses the field widths") {
  using Units = std::vector<std::pair<uint64_t, uint64_t>>;
  // The widest value sets the width for all units: one size of 70000 puts 100 and 300 in 24 bits
  // too. Offsets are left out while each unit starts at the end of the one before and the first at
  // 0. A gap, or a first offset of 5, makes the writer store them all.
  struct Case {
    const char* name;
    Units units;
    Bytes body;
  };
  // clang-format off
  auto c = GENERATE(
      Case{"empty", Units{}, B().u8(0).u32(0).b},
      Case{"contiguous, small sizes", Units{{0, 10}, {10, 20}, {30, 255}}, B().u8(0).u32(3).u8(10).u8(20).u8(255).b},
      Case{"contiguous, one size needs 24 bits", Units{{0, 100}, {100, 300}, {400, 70000}}, B().u8(0x08).u32(3).u24(100).u24(300).u24(70000).b},
      Case{"a gap", Units{{0, 100}, {150, 300}}, B().u8(0x24).u32(2).u16(0).u16(100).u16(150).u16(300).b},
      Case{"not starting at 0", Units{{5, 1}}, B().u8(0x20).u32(1).u16(5).u8(1).b},
      Case{"one offset of 0x1000000", Units{{0x1000000, 1}, {0, 2}}, B().u8(0x60).u32(2).u32(0x1000000).u8(1).u32(0).u8(2).b},
      Case{"64 bits", Units{{1ull << 40, 1ull << 33}}, B().u8(0x90).u32(1).u64(1ull << 40).u64(1ull << 33).b});
  // clang-format on
  INFO(c.name);

  Box_icef icef;
  for (size_t i = 0; i < c.units.size(); i++) {
    icef.set_unit(static_cast<uint32_t>(i), c.units[i].first, c.units[i].second);
  }
  const Bytes expected = full_box_bytes("icef", 0, 0, c.body);
  CHECK(written(icef) == expected);

  // What is written reads back to the same units.
  auto parsed = parse_ok<Box_icef>(expected);
  REQUIRE(parsed->get_units().size() == c.units.size());
  for (size_t i = 0; i < c.units.size(); i++) {
    CHECK(parsed->get_units()[i].unit_offset == c.units[i].first);
    CHECK(parsed->get_units()[i].unit_size == c.units[i].second);
  }
}

TEST_CASE("icef units set out of order") {
  Box_icef icef;
  // Setting unit 5 of an empty list grows it to six entries, with zeros in the five before it.
  // Tiles can therefore be stored in any order, as long as all are set before the box is written.
  icef.set_unit(5, 0, 17);
  REQUIRE(icef.get_units().size() == 6);
  for (size_t i = 0; i < 5; i++) {
    CHECK(icef.get_units()[i].unit_offset == 0);
    CHECK(icef.get_units()[i].unit_size == 0);
  }
  CHECK(icef.get_units()[5].unit_size == 17);

  // Tiles 0 to 4 were never set.
  StreamWriter writer;
  require_error(icef.write(writer), orvi_error_Usage_error, orvi_suberror_Unspecified,
                "tiled 'unci' image has an undefined tile.");
  // The units are checked before the first byte goes out, so a failed write leaves nothing in the
  // stream.
  CHECK(writer.data_size() == 0);
}

TEST_CASE("icef required codes") {
  // Offset code 0 is taken by "no stored offsets", so even offset 0 needs code 1, 16 bits, while
  // size code 0 is a real width of 8 bits. From 0x100 on, the two codes are equal. The values come
  // in pairs around each border: 0xFFFF still fits in 16 bits, 0x10000 needs 24.
  struct Case {
    uint64_t value;
    uint8_t offset_code;
    uint8_t size_code;
  };
  // clang-format off
  auto c = GENERATE(
      Case{0, 1, 0},
      Case{0xFF, 1, 0},
      Case{0x100, 1, 1},
      Case{0xFFFF, 1, 1},
      Case{0x10000, 2, 2},
      Case{0xFFFFFF, 2, 2},
      Case{0x1000000, 3, 3},
      Case{0xFFFFFFFF, 3, 3},
      Case{0x100000000, 4, 4});
  // clang-format on
  CHECK(Box_icef::get_required_offset_code(c.value) == c.offset_code);
  CHECK(Box_icef::get_required_size_code(c.value) == c.size_code);
}

TEST_CASE("icef dump") {
  // The offsets 0 and 10 aren't in the bytes: the dump shows those worked out by the parser. The
  // size is 12 + 1 + 4 + 2 = 19.
  auto icef = parse_ok<Box_icef>(full_box_bytes("icef", 0, 0, B().u8(0).u32(2).u8(10).u8(20).b));
  CHECK(dumped(*icef) ==
        "Box: icef -----\n"
        "size: 19   (header size: 8)\n"
        "num_compressed_units: 2\n"
        "unit_offset: 0, unit_size: 10\n"
        "unit_offset: 10, unit_size: 20\n");
}

// ---------------------------------------------------------------------------
// cpat

namespace {

struct Cell {
  uint32_t index;
  float gain;
};

// Does not compare the number of cells with w * h, so a test can declare a pattern and leave out
// its entries.
Bytes cpat_bytes(uint16_t w, uint16_t h, const std::vector<Cell>& cells) {
  B body;
  body.u16(w).u16(h);
  for (const auto& c : cells) body.u32(c.index).f32(c.gain);
  return full_box_bytes("cpat", 0, 0, body.b);
}

}  // namespace

TEST_CASE("cpat round trips in row order") {
  // The first case repeats component 1 within the pattern, and the last counts the indexes down.
  // Entries must keep their place, with no sorting and no merging of equal ones.
  struct Case {
    uint16_t w, h;
    std::vector<Cell> cells;
  };
  // clang-format off
  auto c = GENERATE(
      Case{2, 2, {{0, 1.0f}, {1, 0.5f}, {1, 0.5f}, {2, 2.0f}}},
      Case{3, 1, {{0, 1.0f}, {1, 1.0f}, {2, 1.0f}}},
      Case{1, 3, {{2, 1.0f}, {1, 1.0f}, {0, 1.0f}}});
  // clang-format on
  const Bytes bytes = cpat_bytes(c.w, c.h, c.cells);
  auto cpat = parse_ok<Box_cpat>(bytes);
  CHECK(cpat->get_pattern_width() == c.w);
  CHECK(cpat->get_pattern_height() == c.h);
  REQUIRE(cpat->get_pattern_entries().size() == c.cells.size());
  for (size_t i = 0; i < c.cells.size(); i++) {
    CHECK(cpat->get_pattern_entries()[i].component_index == c.cells[i].index);
    // Exact comparison works here because 0.5, 1 and 2 have exact binary forms and the gain is
    // stored as its bit pattern.
    CHECK(cpat->get_pattern_entries()[i].gain == c.cells[i].gain);
  }
  CHECK(written(*cpat) == bytes);
}

TEST_CASE("cpat parse failures") {
  require_error(parse_error(cpat_bytes(0, 2, {})), orvi_error_Invalid_input,
                orvi_suberror_Invalid_parameter_value, "Zero Bayer pattern size.");
  require_error(parse_error(cpat_bytes(2, 0, {})), orvi_error_Invalid_input,
                orvi_suberror_Invalid_parameter_value, "Zero Bayer pattern size.");
  // The height is cut after one of its two bytes. This is reported as a zero pattern size and not
  // as End_of_data.
  require_error(parse_error(full_box_bytes("cpat", 0, 0, B().u16(2).u8(0).b)),
                orvi_error_Invalid_input, orvi_suberror_Invalid_parameter_value,
                "Zero Bayer pattern size.");

  Error err = parse_error(full_box_bytes("cpat", 1, 0, B().u16(1).u16(1).u32(0).f32(1).b));
  CHECK(err.sub_error_code == orvi_suberror_Unsupported_data_version);

  auto limits = no_limits();
  limits.max_bayer_pattern_pixels = 16;
  // 4 x 4 is exactly the limit of 16. The 4 x 5 box below carries no entries at all, so its limit
  // error shows that the size is checked before the entries are looked for.
  parse_ok<Box_cpat>(cpat_bytes(4, 4, std::vector<Cell>(16, Cell{0, 1.0f})), limits);
  require_error(parse_error(cpat_bytes(4, 5, {}), limits), orvi_error_Invalid_input,
                orvi_suberror_Security_limit_exceeded, "Maximum Bayer pattern size exceeded.");
}

TEST_CASE("cpat: entries cut short are refused before the list is sized") {
  // An entry takes 8 bytes, a 32-bit index and a 32-bit gain, so the first body holds 3 of its 4.
  // In the second, 65535 * 65535 = 4294836225 must be printed in full, without turning negative as
  // it would in a signed 32-bit product.
  struct Case {
    Bytes body;
    const char* message;
  };
  // clang-format off
  auto c = GENERATE(
      Case{B().u16(2).u16(2).u32(0).f32(1).u32(1).f32(1).u32(1).f32(1).b, "cpat box declares 4 pattern entries, but only 3 were contained in the file"},
      // Limits off: 65535 x 65535 entries would take about 34 GB.
      Case{B().u16(0xFFFF).u16(0xFFFF).b, "cpat box declares 4294836225 pattern entries, but only 0 were contained in the file"});
  // clang-format on

  Parsable<Box_cpat> cpat;
  require_error(cpat.parse_body(B().u8(0).u24(0).bytes(c.body).b, disabled_security_limits),
                orvi_error_Invalid_input, orvi_suberror_End_of_data, c.message);
  // Unlike uncC, which keeps the components it could read, this box keeps no entries when some are
  // cut off.
  CHECK(cpat.get_pattern_entries().capacity() == 0);
}

TEST_CASE("cpat write with the wrong number of entries") {
  Box_cpat cpat;
  // A 2 x 2 pattern needs four entries and gets three. Adding entries raises no error, so the
  // count is first compared with the size when the box is written.
  cpat.set_pattern_size(2, 2);
  for (int i = 0; i < 3; i++) cpat.add_pattern_entry(Box_cpat::PatternEntry{0, 1.0f});
  StreamWriter writer;
  require_error(cpat.write(writer), orvi_error_Usage_error, orvi_suberror_Invalid_parameter_value,
                "incorrect number of pattern components");
}

TEST_CASE("cpat dump") {
  // The box is parsed on its own, so an index of 3 is taken as it is, with no component list at
  // hand to compare it with. The size is 12 + 4 + 2 * 8 = 32.
  auto cpat = parse_ok<Box_cpat>(cpat_bytes(2, 1, {{0, 0.5f}, {3, 1.0f}}));
  CHECK(dumped(*cpat) ==
        "Box: cpat -----\n"
        "size: 32   (header size: 8)\n"
        "version: 0\n"
        "flags: 0\n"
        "pattern_width: 2\n"
        "pattern_height: 1\n"
        "component index: 0, gain: 0.5\n"
        "component index: 3, gain: 1\n");
}
