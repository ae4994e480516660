// The j2kH box with its cdef child and unknown children, and the opaque
// jpgC box: parsed, written back byte for byte, hostile counts refused.
#include "core/boxes/box_j2kH.h"

#include <catch2/catch_test_macros.hpp>
#include <catch2/generators/catch_generators.hpp>

#include "core/boxes/box_bytes.h"
#include "core/boxes/box_jpgC.h"

using namespace orvi;
using namespace box_bytes;

TEST_CASE("a j2kH box keeps its cdef and its unknown children in order", "[j2k]") {
  // After the count of 2, each channel is an index, a type and an association: (0, 0, 1) and then
  // (1, 1, 0), an opacity channel for the whole image.
  const Bytes cdef =
      box("cdef", cat({be16(2), be16(0), be16(0), be16(1), be16(1), be16(1), be16(0)}));
  // cmap is kept as a child and must come out behind the cdef, or the byte comparison below fails.
  const Bytes cmap = box("cmap", {0x00, 0x00, 0x01, 0x00});
  const Bytes bytes = box("j2kH", cat({cdef, cmap}));

  auto j2kH = parse_as<Box_j2kH>(bytes);
  REQUIRE(j2kH->get_all_child_boxes().size() == 2);
  auto channels = j2kH->get_child_box<Box_cdef>();
  REQUIRE(channels);
  REQUIRE(channels->get_channels().size() == 2);
  CHECK(channels->get_channels()[1].channel_index == 1);
  CHECK(channels->get_channels()[1].channel_type == 1);
  CHECK(channels->get_channels()[1].channel_association == 0);
  CHECK(j2kH->get_all_child_boxes()[1]->get_short_type() == fourcc("cmap"));

  auto written = j2kH->serialize();
  REQUIRE(written);
  CHECK(*written == bytes);

  // An empty j2kH is valid.
  auto empty = parse_as<Box_j2kH>(box("j2kH", {}));
  CHECK(empty->get_all_child_boxes().empty());
}

// Three channels of 6 bytes need 18 where 6 follow, and 65535 would need 393210. The last row is
// put together by hand, as box() would compute sizes that fit: the child claims 20 bytes where the
// parent has 8 left.
TEST_CASE("hostile cdef and j2kH boxes are refused", "[j2k]") {
  struct Case {
    const char* what;
    Bytes bytes;
  };
  auto c = GENERATE(values<Case>({
      {"cdef without count", box("cdef", {0x00})},
      {"cdef count past the box", box("cdef", cat({be16(3), be16(0), be16(0), be16(1)}))},
      {"cdef of 65535 channels in 6 bytes",
       box("cdef", cat({be16(0xFFFF), be16(0), be16(0), be16(0)}))},
      {"j2kH child longer than the box", cat({be32(16), tag("j2kH"), be32(20), tag("cdef")})},
  }));
  INFO(c.what);
  CHECK(parse_error(c.bytes));
}

// The payload starts like a JPEG stream and stops early; the box has to carry it without
// interpreting it.
TEST_CASE("a jpgC box keeps its bytes", "[jpeg]") {
  const Bytes prefix = {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x03, 0x00};
  const Bytes bytes = box("jpgC", prefix);
  auto jpgC = parse_as<Box_jpgC>(bytes);
  CHECK(jpgC->get_data() == prefix);
  auto written = jpgC->serialize();
  REQUIRE(written);
  CHECK(*written == bytes);
}
