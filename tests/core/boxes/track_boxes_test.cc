// Track boxes read from hand-built bytes and written back.
#include "core/boxes/track_boxes.h"

#include <catch2/catch_test_macros.hpp>

#include "core/boxes/box_bytes.h"

using namespace orvi;
using namespace box_bytes;

TEST_CASE("a dref entry is any box of at least its header, and reads back as written") {
  // Flag 1 says that the media data is in the same file, so the entry needs no location string.
  const Bytes url = fullbox("url ", 0, 1, {});
  const Bytes odd = box("abcd", {0x63});  // 9 bytes: a box, though no url
  // Both entries must survive unchanged, the second although its type is not one that describes a
  // data reference.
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

TEST_CASE("a track content id box reads, dumps and writes back; other 'uuid' boxes stay raw") {
  // In a 'uuid' box these 16 bytes follow the header and pick the class; the content id is the
  // text after them.
  const Bytes content_id_type = {0x26, 0x1e, 0xf3, 0x74, 0x1d, 0x97, 0x5b, 0xba,
                                 0xac, 0xbd, 0x9d, 0x2c, 0x8e, 0xa7, 0x35, 0x22};
  const Bytes bytes = box("uuid", cat({content_id_type, str("urn:example:track-7")}));
  auto id = parse_as<Box_content_id>(bytes);
  REQUIRE(id);
  CHECK(id->get_content_id() == "urn:example:track-7");
  Indent indent;
  CHECK(id->dump(indent).find("content id: urn:example:track-7\n") != std::string::npos);
  auto written = id->serialize();
  REQUIRE(written);
  CHECK(*written == bytes);

  // One made in memory writes the same bytes.
  Box_content_id made;
  made.set_content_id("urn:example:track-7");
  auto made_bytes = made.serialize();
  REQUIRE(made_bytes);
  CHECK(*made_bytes == bytes);

  Bytes other_type = content_id_type;
  // Flipping the first byte (0x26 becomes 0xd9) is enough to make the type a different one, while
  // the text stays the same.
  other_type[0] ^= 0xff;
  const Bytes other = box("uuid", cat({other_type, str("urn:example:track-7")}));
  std::shared_ptr<Box> raw;
  // The box must still parse without error; what changes is its class, so it is read through the
  // base pointer and the casts below tell which one was made.
  REQUIRE(read_one(other, &raw).ok());
  CHECK(std::dynamic_pointer_cast<Box_content_id>(raw) == nullptr);
  CHECK(std::dynamic_pointer_cast<Box_other>(raw) != nullptr);
}
