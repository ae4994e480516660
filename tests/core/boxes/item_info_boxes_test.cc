/*
 * Checks that the iinf parser takes its number of entries from the declared count rather than from
 * the bytes that follow, and that the version selects the width of that count.
 */
#include "core/boxes/item_info_boxes.h"

#include <catch2/catch_test_macros.hpp>
#include <catch2/generators/catch_generators.hpp>
#include <cstring>

#include "core/boxes/box_bytes.h"
#include "core/boxes/file_boxes.h"
#include "core/security_limits.h"

using namespace orvi;
using namespace box_bytes;

TEST_CASE("iinf reads as many entries as it declares") {
  // The count is 1, but two entries follow: the second is not an entry.
  auto iinf = parse_as<Box_iinf>(fullbox("iinf", 0, 0, cat({be16(1), infe_hvc1(1), infe_hvc1(2)})));
  CHECK(iinf->get_all_child_boxes().size() == 1);
  auto empty = parse_as<Box_iinf>(fullbox("iinf", 0, 0, cat({be16(0), infe_hvc1(1)})));
  CHECK(empty->get_all_child_boxes().empty());
}

TEST_CASE("iinf of every version after 0 reads a 32-bit entry count") {
  struct Case {
    uint8_t version;
    Bytes count;
  };
  // Only version 0 has a 16-bit count. Read as 16 bits, the four bytes 00 00 00 02 would give a
  // count of 0, so the size check below would fail.
  const Case c = GENERATE(Case{0, be16(2)}, Case{1, be32(2)}, Case{2, be32(2)}, Case{3, be32(2)},
                          Case{255, be32(2)});
  CAPTURE(int(c.version));
  auto iinf =
      parse_as<Box_iinf>(fullbox("iinf", c.version, 0, cat({c.count, infe_hvc1(1), infe_hvc1(2)})));
  REQUIRE(iinf);
  CHECK(iinf->get_all_child_boxes().size() == 2);
}
