// Track boxes read from hand-built bytes and written back.
#include "core/boxes/track_boxes.h"

#include <catch2/catch_test_macros.hpp>

#include "core/boxes/box_bytes.h"

using namespace orvi;
using namespace box_bytes;

TEST_CASE("a dref entry is any box of at least its header, and reads back as written") {
  const Bytes url = fullbox("url ", 0, 1, {});
  const Bytes odd = box("abcd", {0x63});  // 9 bytes: a box, though no url
  for (const Bytes& entry : {url, odd}) {
    const Bytes bytes = fullbox("dref", 0, 0, cat({be32(1), entry}));
    auto dref = parse_as<Box_dref>(bytes);
    REQUIRE(dref);
    REQUIRE(dref->get_all_child_boxes().size() == 1);
    auto written = dref->serialize();
    REQUIRE(written);
    CHECK(*written == bytes);
  }
  // A count that the bytes cannot hold is refused before anything is read.
  CHECK(parse_error(fullbox("dref", 0, 0, cat({be32(2), odd}))));
}
