/*
 * Tests the fixed fields, compressor name and child boxes that Box_VisualSampleEntry reads and
 * writes. A small subclass with a type of its own is registered with the parser, so hand-built
 * bytes go through the normal parsing path into the base class and back out through serialize().
 */
#include "core/boxes/sample_entry_boxes.h"

#include <catch2/catch_test_macros.hpp>
#include <catch2/generators/catch_generators.hpp>
#include <cstring>

#include "core/boxes/box_bytes.h"
#include "core/security_limits.h"

using namespace orvi;
using namespace box_bytes;

namespace {

// Adds nothing but the type code; the field handling under test is inherited.
class Box_tvse : public Box_VisualSampleEntry {
 public:
  Box_tvse() { set_short_type(fourcc("tvse")); }
};

BoxRegistrar<Box_tvse> reg_tvse(fourcc("tvse"));

}  // namespace

TEST_CASE("Visual sample entry fields and children") {
  // The name field is 32 bytes long: a length byte, here 4, then the characters, then zero
  // padding.
  Bytes name(32, 0);
  name[0] = 4;
  std::memcpy(name.data() + 1, "test", 4);
  const Bytes bytes = box("tvse", cat({Bytes(6, 0), be16(1), Bytes(16, 0), be16(640), be16(480),
                                       be32(0x00480000), be32(0x00480000), be32(0), be16(1), name,
                                       be16(0x18), be16(0xFFFF), box("abcd", {1, 2})}));
  auto entry = parse_as<Box_tvse>(bytes);
  const auto& e = entry->get_VisualSampleEntry_const();
  CHECK(e.data_reference_index == 1);
  CHECK(e.width == 640);
  CHECK(e.height == 480);
  CHECK(e.horizresolution == 0x00480000);
  CHECK(e.frame_count == 1);
  CHECK(e.compressorname == "test");
  CHECK(e.depth == 0x18);
  CHECK(e.pre_defined == -1);
  REQUIRE(entry->get_all_child_boxes().size() == 1);
  CHECK(entry->get_all_child_boxes()[0]->get_short_type() == fourcc("abcd"));
  CHECK(*entry->serialize() == bytes);

  // A name longer than 31 characters is cut on writing; one whose length
  // byte claims more is cut on reading.
  Box_tvse made;
  // 40 characters do not fit beside the length byte. That byte is at 8 + 42: the box header, then
  // 6 + 2 + 16 + 2 + 2 + 4 + 4 + 4 + 2 bytes of fields.
  made.get_VisualSampleEntry().compressorname = std::string(40, 'x');
  auto written = made.serialize();
  REQUIRE(written.ok());
  CHECK((*written)[8 + 42] == 31);
  Bytes long_name = bytes;
  long_name[8 + 42] = 200;
  CHECK(parse_as<Box_tvse>(long_name)->get_VisualSampleEntry_const().compressorname.size() == 31);

  // The fixed part takes 42 + 32 + 2 + 2 = 78 bytes, so 40 bytes end inside it.
  CHECK(parse_error(box("tvse", Bytes(40, 0))).sub_error_code == orvi_suberror_End_of_data);
}
