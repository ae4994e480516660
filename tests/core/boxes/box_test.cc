/*
 * Feeds hand-assembled box bytes to the reader and checks what comes out: header sizes, parsed or
 * opaque boxes, errors, dumps and the bytes written again. The parsing cases go from cat(), be32()
 * and tag() into Box::read(), and the round trips come back through serialize() for a byte
 * comparison. Limits are passed per call, with no_limits() as the base where a test changes a
 * single one. The later cases build boxes in memory instead, to check version derivation, the
 * factory under concurrent use and the box that stands in for a broken one.
 */
#include "core/boxes/box.h"

#include <atomic>
#include <catch2/catch_test_macros.hpp>
#include <catch2/generators/catch_generators.hpp>
#include <thread>

#include "core/boxes/file_boxes.h"
#include "core/boxes/item_data_boxes.h"
#include "core/boxes/item_info_boxes.h"
#include "core/security_limits.h"

using namespace orvi;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes be32(uint32_t v) {
  return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}

Bytes tag(const char* s) { return {uint8_t(s[0]), uint8_t(s[1]), uint8_t(s[2]), uint8_t(s[3])}; }

// Returned by value, so a test can change one limit in its own copy.
orvi_security_limits no_limits() { return disabled_security_limits; }

// Reads the first box only; bytes behind it go unnoticed, so a test that cares has to look at the
// range itself.
Error read_one(const Bytes& bytes, std::shared_ptr<Box>* box,
               const orvi_security_limits* limits = &global_security_limits) {
  BitstreamRange range(bytes.data(), bytes.size());
  return Box::read(range, box, limits);
}

const Bytes kUuid = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88,
                     0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x00};

}  // namespace

TEST_CASE("fourcc_to_string") {
  CHECK(fourcc_to_string(fourcc("ftyp")) == "ftyp");
  CHECK(fourcc_to_string(fourcc("uri ")) == "uri ");
  // Bytes that are not printable, here 0x00 and 0x7F, come out as dots.
  CHECK(fourcc_to_string(0x00417F42) == ".A.B");
  CHECK(fourcc("abcd") == 0x61626364u);
}

TEST_CASE("Indent never goes below zero") {
  Indent indent;
  indent--;
  CHECK(indent.get_indent() == 0);
  indent++;
  indent++;
  CHECK(indent.get_string() == "    ");
}

// The header grows with its options: 8 bytes for size and type, 8 more when the size field is 1
// and a 64-bit size follows, 16 more for a uuid. With both, 8 + 8 + 16 plus one body byte gives
// 33. A size of 0 is resolved to the bytes left, 8 + 3 = 11.
TEST_CASE("BoxHeader parses sizes and types") {
  struct Case {
    const char* name;
    Bytes bytes;
    uint64_t size;
    uint32_t header_size;
  };
  auto c = GENERATE(
      Case{"32-bit size", cat({be32(12), tag("free"), {1, 2, 3, 4}}), 12, 8},
      Case{"largesize", cat({be32(1), tag("abcd"), be32(0), be32(20), {1, 2, 3, 4}}), 20, 16},
      Case{"uuid", cat({be32(28), tag("uuid"), kUuid, {9, 9, 9, 9}}), 28, 24},
      Case{"largesize uuid", cat({be32(1), tag("uuid"), be32(0), be32(33), kUuid, {7}}), 33, 32},
      Case{"size 0 runs to the end", cat({be32(0), tag("zero"), {1, 2, 3}}), 11, 8});
  INFO(c.name);
  BitstreamRange range(c.bytes.data(), c.bytes.size());
  BoxHeader hdr;
  REQUIRE(hdr.parse_header(range).ok());
  CHECK(hdr.get_box_size() == c.size);
  CHECK(hdr.get_header_size() == c.header_size);
  CHECK(range.get_position() == c.header_size);
  if (hdr.get_short_type() == fourcc("uuid")) {
    CHECK(hdr.get_uuid_type() == kUuid);
    CHECK(hdr.get_type_string() == "11223344-5566-7788-99aa-bbccddeeff00");
  }
}

// Two kinds of failure are kept apart. Where the whole header is present, the size itself is at
// fault: 15 is below the 16 bytes of a largesize header, 20 below the 24 of a uuid header, 100
// above the 12 bytes given. Where the input ends inside the header, End_of_data is expected.
TEST_CASE("BoxHeader refuses impossible sizes") {
  struct Case {
    const char* name;
    Bytes bytes;
    orvi_suberror_code sub;
  };
  auto c = GENERATE(
      Case{"smaller than the header", cat({be32(7), tag("free"), {0}}),
           orvi_suberror_Invalid_box_size},
      Case{"largesize smaller than its header", cat({be32(1), tag("free"), be32(0), be32(15)}),
           orvi_suberror_Invalid_box_size},
      Case{"uuid smaller than its header", cat({be32(20), tag("uuid"), kUuid}),
           orvi_suberror_Invalid_box_size},
      Case{"larger than the parent", cat({be32(100), tag("free"), {1, 2, 3, 4}}),
           orvi_suberror_Invalid_box_size},
      Case{"huge largesize", cat({be32(1), tag("free"), be32(0xFFFFFFFF), be32(0xFFFFFFFF)}),
           orvi_suberror_Invalid_box_size},
      Case{"cut header", Bytes{0, 0, 0, 8, 'f', 'r'}, orvi_suberror_End_of_data},
      Case{"cut largesize", cat({be32(1), tag("free"), {0, 0}}), orvi_suberror_End_of_data},
      Case{"cut uuid", cat({be32(40), tag("uuid"), {1, 2, 3}}), orvi_suberror_End_of_data});
  INFO(c.name);
  std::shared_ptr<Box> box;
  Error err = read_one(c.bytes, &box);
  CHECK(err.error_code == orvi_error_Invalid_input);
  CHECK(err.sub_error_code == c.sub);
  CHECK(box == nullptr);
}

// The header form has to be remembered as well as the body: the 19-byte box uses a 64-bit size
// that it does not need, and writing it with a 32-bit size would change the bytes.
TEST_CASE("Unknown boxes are written back byte for byte") {
  auto bytes = GENERATE(cat({be32(12), tag("abcd"), {1, 2, 3, 4}}), cat({be32(8), tag("empt")}),
                        cat({be32(1), tag("larg"), be32(0), be32(19), {5, 6, 7}}),
                        cat({be32(26), tag("uuid"), kUuid, {0xCA, 0xFE}}),
                        cat({be32(1), tag("uuid"), be32(0), be32(33), kUuid, {1}}));
  std::shared_ptr<Box> box;
  REQUIRE(read_one(bytes, &box).ok());
  auto other = std::dynamic_pointer_cast<Box_other>(box);
  REQUIRE(other);
  auto written = box->serialize();
  REQUIRE(written.ok());
  CHECK(*written == bytes);
}

TEST_CASE("Box_other keeps the body after the extended type") {
  Bytes bytes = cat({be32(26), tag("uuid"), kUuid, {0xCA, 0xFE}});
  std::shared_ptr<Box> box;
  REQUIRE(read_one(bytes, &box).ok());
  auto other = std::dynamic_pointer_cast<Box_other>(box);
  REQUIRE(other);
  CHECK(other->get_raw_data() == Bytes{0xCA, 0xFE});
  CHECK(other->get_uuid_type() == kUuid);

  // The same box made in memory.
  Box_other made(fourcc("uuid"));
  made.set_uuid_type(kUuid);
  made.set_raw_data({0xCA, 0xFE});
  CHECK(*made.serialize() == bytes);
  CHECK(made == *other);
  made.set_raw_data({0xCA});
  CHECK_FALSE(made == *other);
}

TEST_CASE("A box of size 0 is written with its real size") {
  Bytes bytes = cat({be32(0), tag("zero"), {1, 2, 3}});
  std::shared_ptr<Box> box;
  REQUIRE(read_one(bytes, &box).ok());
  // 8 header bytes and 3 of body make 11; a size of 0 written out would swallow whatever follows
  // the box.
  CHECK(*box->serialize() == cat({be32(11), tag("zero"), {1, 2, 3}}));
}

TEST_CASE("Box::read positions the range after each box") {
  Bytes bytes = cat({be32(10),
                     tag("aaaa"),
                     {1, 2},
                     be32(8),
                     tag("bbbb"),
                     // an ispe cut short inside its own size
                     be32(16),
                     tag("ispe"),
                     be32(0),
                     be32(640),
                     be32(9),
                     tag("cccc"),
                     {3}});
  BitstreamRange range(bytes.data(), bytes.size());
  std::shared_ptr<Box> box;
  REQUIRE(Box::read(range, &box, &global_security_limits).ok());
  CHECK(box->get_short_type() == fourcc("aaaa"));
  CHECK(range.get_position() == 10);
  REQUIRE(Box::read(range, &box, &global_security_limits).ok());
  CHECK(box->get_short_type() == fourcc("bbbb"));

  // The ispe covers bytes 18 to 34 but ends after the width. A failed read still moves the outer
  // range to the end of the declared size and leaves its error state clear, which is what lets the
  // caller go on with the next box.
  Error err = Box::read(range, &box, &global_security_limits);
  CHECK(err.sub_error_code == orvi_suberror_End_of_data);
  CHECK(range.get_position() == 34);
  CHECK_FALSE(range.error());

  REQUIRE(Box::read(range, &box, &global_security_limits).ok());
  CHECK(box->get_short_type() == fourcc("cccc"));
  CHECK(range.eof());
}

TEST_CASE("Deeply nested boxes are refused without exhausting the stack") {
  // 10000 'iprp' containers, each holding the next.
  const int depth = 10000;
  Bytes bytes;
  for (int i = 0; i < depth; i++) {
    Bytes hdr = cat({be32(static_cast<uint32_t>(8 * (depth - i))), tag("iprp")});
    bytes.insert(bytes.end(), hdr.begin(), hdr.end());
  }
  std::shared_ptr<Box> box;
  // The outermost size is 80000 and each inner one is 8 less, so the sizes all fit and only the
  // depth can be refused, even with no_limits().
  orvi_security_limits limits = no_limits();
  Error err = read_one(bytes, &box, &limits);
  CHECK(err.sub_error_code == orvi_suberror_Security_limit_exceeded);

  // Within the nesting limit the same structure reads.
  Bytes shallow;
  for (int i = 0; i < 10; i++) {
    Bytes hdr = cat({be32(static_cast<uint32_t>(8 * (10 - i))), tag("iprp")});
    shallow.insert(shallow.end(), hdr.begin(), hdr.end());
  }
  REQUIRE(read_one(shallow, &box, &limits).ok());
  CHECK(*box->serialize() == shallow);
}

TEST_CASE("read_children respects max_children_per_box") {
  Bytes children;
  for (int i = 0; i < 5; i++) {
    Bytes child = cat({be32(9), tag("free"), {static_cast<uint8_t>(i)}});
    children.insert(children.end(), child.begin(), child.end());
  }
  Bytes bytes = cat({be32(static_cast<uint32_t>(8 + children.size())), tag("iprp"), children});

  struct Case {
    uint32_t limit;
    bool ok;
  };
  // A limit of 0 means no limit, and a count equal to the limit is accepted.
  auto c = GENERATE(Case{0, true}, Case{5, true}, Case{4, false}, Case{1, false});
  orvi_security_limits limits = no_limits();
  limits.max_children_per_box = c.limit;
  std::shared_ptr<Box> box;
  Error err = read_one(bytes, &box, &limits);
  CHECK(err.ok() == c.ok);
  if (c.ok) {
    CHECK(box->get_all_child_boxes().size() == 5);
    CHECK(*box->serialize() == bytes);
  } else {
    CHECK(err.sub_error_code == orvi_suberror_Security_limit_exceeded);
  }
}

// The cap applies to the 8-byte body and not to the whole 16-byte box: 7 is too small, 8 is
// enough.
TEST_CASE("Unknown boxes are capped by max_memory_block_size") {
  Bytes bytes = cat({be32(16), tag("blob"), {1, 2, 3, 4, 5, 6, 7, 8}});
  orvi_security_limits limits = no_limits();
  limits.max_memory_block_size = 7;
  std::shared_ptr<Box> box;
  CHECK(read_one(bytes, &box, &limits).sub_error_code == orvi_suberror_Security_limit_exceeded);
  limits.max_memory_block_size = 8;
  CHECK(read_one(bytes, &box, &limits).ok());
}

TEST_CASE("Box dumps") {
  Indent indent;
  SECTION("plain box") {
    std::shared_ptr<Box> box;
    REQUIRE(read_one(cat({be32(12), tag("abcd"), {1, 2, 0xA3, 4}}), &box).ok());
    CHECK(box->dump(indent) ==
          "Box: abcd -----\n"
          "size: 12   (header size: 8)\n"
          "data size: 4\n"
          "data: 01 02 a3 04\n");
    indent++;
    CHECK(box->dump(indent) ==
          "  Box: abcd -----\n"
          "  size: 12   (header size: 8)\n"
          "  data size: 4\n"
          "  data: 01 02 a3 04\n");
  }
  SECTION("full box") {
    std::shared_ptr<Box> box;
    // The word after the type is version 0 with flags 3, and version 0 has a 16-bit item ID, hence
    // the two bytes.
    REQUIRE(read_one(cat({be32(14), tag("pitm"), be32(0x00000003), {0x00, 0x07}}), &box).ok());
    CHECK(box->dump(indent) ==
          "Box: pitm -----\n"
          "size: 14   (header size: 8)\n"
          "version: 0\n"
          "flags: 3\n"
          "item_ID: 7\n");
  }
  SECTION("children are indented") {
    std::shared_ptr<Box> box;
    REQUIRE(
        read_one(cat({be32(28), tag("iprp"), be32(20), tag("ispe"), be32(0), be32(64), be32(48)}),
                 &box)
            .ok());
    CHECK(box->dump(indent) ==
          "Box: iprp -----\n"
          "size: 28   (header size: 8)\n"
          "  Box: ispe -----\n"
          "  size: 20   (header size: 8)\n"
          "  version: 0\n"
          "  flags: 0\n"
          "  image width: 64\n"
          "  image height: 48\n");
    // dump() raises the indent for the children and has to put it back, as the caller goes on
    // using the same object.
    CHECK(indent.get_indent() == 0);
  }
}

TEST_CASE("unsupported_version_error") {
  std::shared_ptr<Box> box;
  Error err = read_one(cat({be32(14), tag("pitm"), be32(0x02000000), {0, 1}}), &box);
  CHECK(err.error_code == orvi_error_Invalid_input);
  CHECK(err.sub_error_code == orvi_suberror_Unsupported_data_version);
  CHECK(err.message == "pitm box data version 2 is not implemented yet");
}

// 0x12345 does not fit 16 bits, so derive_box_version() picks version 1 and the ID is written in
// 32 bits. Deriving must leave the flags alone: version and flags share the word 0x01ABCDEF.
TEST_CASE("A FullBox writes its version and flags") {
  Box_pitm pitm;
  pitm.set_item_ID(0x12345);
  pitm.set_flags(0xABCDEF);
  pitm.derive_box_version();
  CHECK(*pitm.serialize() == cat({be32(16), tag("pitm"), be32(0x01ABCDEF), be32(0x12345)}));
}

namespace {

// Gives the factory test a class that a cast can tell apart from the library's boxes; its type is
// set to tst1 whatever type it is registered under.
class Box_test1 : public Box {
 public:
  Box_test1() { set_short_type(fourcc("tst1")); }
};

}  // namespace

// Registrations and lookups can overlap: each thread adds its own type, tt00 to tt07, and then
// creates ispe boxes while others may still be registering. The threads only count, and the
// assertions wait until all have joined.
TEST_CASE("BoxFactory registers and creates from many threads") {
  std::atomic<int> created{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; t++) {
    threads.emplace_back([t, &created] {
      uint32_t type = fourcc("tt00") + static_cast<uint32_t>(t);
      BoxFactory::register_box(type, [] { return std::make_shared<Box_test1>(); });
      for (int i = 0; i < 200; i++) {
        if (BoxFactory::create(fourcc("ispe"))) created++;
      }
    });
  }
  for (auto& th : threads) th.join();
  CHECK(created == 8 * 200);
  for (int t = 0; t < 8; t++) {
    CHECK(std::dynamic_pointer_cast<Box_test1>(
        BoxFactory::create(fourcc("tt00") + static_cast<uint32_t>(t))));
  }
  CHECK(BoxFactory::create(fourcc("nope")) == nullptr);
  // The library's boxes register themselves at start-up.
  CHECK(std::dynamic_pointer_cast<Box_iloc>(BoxFactory::create(fourcc("iloc"))));
}

// The versions set by hand do not match the contents and must be replaced. 70000 exceeds 16 bits,
// so pitm goes to 1 and infe to 3, while meta and iinf go to 0. infe sits two levels down, so a
// pass over direct children alone would miss it.
TEST_CASE("derive_box_version_recursive reaches every child") {
  auto meta = std::make_shared<Box_meta>();
  auto pitm = std::make_shared<Box_pitm>();
  pitm->set_item_ID(70000);
  auto iinf = std::make_shared<Box_iinf>();
  auto infe = std::make_shared<Box_infe>();
  infe->set_item_ID(70000);
  infe->set_version(0);
  iinf->append_child_box(infe);
  meta->append_child_box(pitm);
  meta->append_child_box(iinf);
  meta->set_version(5);

  meta->derive_box_version_recursive();
  CHECK(meta->get_version() == 0);
  CHECK(pitm->get_version() == 1);
  CHECK(iinf->get_version() == 0);
  CHECK(infe->get_version() == 3);
}

// The bytes are an ispe that stops after version and flags. Box_Error writes them back if
// set_original_bytes() supplied them; without them there is nothing to write, and serialize()
// fails.
TEST_CASE("Box_Error writes the broken box back unchanged") {
  Bytes broken = cat({be32(12), tag("ispe"), be32(0x01000000)});
  Box_Error with_bytes(fourcc("ispe"), Error(orvi_error_Invalid_input),
                       parse_error_fatality::optional);
  with_bytes.set_original_bytes(broken);
  CHECK(*with_bytes.serialize() == broken);

  Box_Error without(fourcc("ispe"), Error(orvi_error_Invalid_input),
                    parse_error_fatality::optional);
  CHECK_FALSE(without.serialize().ok());

  Indent indent;
  Box_Error dumped(fourcc("colr"),
                   Error(orvi_error_Invalid_input, orvi_suberror_End_of_data, "cut"),
                   parse_error_fatality::fatal);
  // The box's own type is ERR with a blank, hence the two spaces; the type that failed to parse is
  // on the line below.
  CHECK(dumped.dump(indent) ==
        "Box: ERR  -----\n"
        "box with parse error: colr\n"
        "error: cut\n"
        "fatality: fatal\n");
}
