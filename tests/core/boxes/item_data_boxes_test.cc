/*
 * Builds iloc, idat and mdat boxes byte by byte and checks how item data is located, read, changed
 * and written. The reading tests parse an iloc and resolve its extents against a 64-byte file, or
 * against an idat for construction method 1. The writing tests go the other way: append_data
 * collects bytes, derive_box_version picks the version, write puts out the iloc, and
 * write_mdat_after_iloc then adds the data and fills in the offsets, in that order. Further tests
 * cover refused headers, counts and ranges, lookups from several threads, and where an mdat lies.
 */
#include "core/boxes/item_data_boxes.h"

#include <catch2/catch_test_macros.hpp>
#include <catch2/generators/catch_generators.hpp>
#include <cstring>
#include <thread>
#include <vector>

#include "core/boxes/box_bytes.h"
#include "core/security_limits.h"

using namespace orvi;
using namespace box_bytes;

namespace {

// 64 bytes of "file" whose byte i has the value i.
Bytes file_bytes() {
  Bytes b(64);
  for (size_t i = 0; i < b.size(); i++) b[i] = static_cast<uint8_t>(i);
  return b;
}

// Fails the test if the read fails. The defaults ask for the whole item: UINT64_MAX as size means
// everything from offset to the end of the item. Since each file byte equals its position, an
// expected result such as {30, 31} also names the offsets it came from.
Bytes read_item(const Box_iloc& iloc, orvi_item_id id,
                const std::shared_ptr<const Box_idat>& idat = nullptr, uint64_t offset = 0,
                uint64_t size = UINT64_MAX) {
  static const Bytes file = file_bytes();
  Bytes out;
  Error err = iloc.read_data(id, file.data(), file.size(), idat, &out, offset, size,
                             &global_security_limits);
  INFO(err.message);
  REQUIRE(err.ok());
  return out;
}

// Hands the error back instead of requiring success, and drops the bytes read. The limits are a
// parameter so that a test can lower them.
Error read_item_error(const Box_iloc& iloc, orvi_item_id id,
                      const std::shared_ptr<const Box_idat>& idat = nullptr, uint64_t offset = 0,
                      uint64_t size = UINT64_MAX,
                      const orvi_security_limits* limits = &global_security_limits) {
  static const Bytes file = file_bytes();
  Bytes out;
  return iloc.read_data(id, file.data(), file.size(), idat, &out, offset, size, limits);
}

}  // namespace

TEST_CASE("iloc variants") {
  SECTION("version 0, two items, several extents") {
    // The first two bytes hold four 4-bit field sizes: offset, length, base offset and, from
    // version 1 on, extent index. 0x44, 0x00 thus means 4-byte offsets and lengths and no base
    // offset. Item 2 has the extents 30+2 and 40+3, which are read as one run of five bytes.
    auto iloc = parse_as<Box_iloc>(fullbox("iloc", 0, 0,
                                           cat({{0x44, 0x00},
                                                be16(2),
                                                be16(1),
                                                be16(0),
                                                be16(1),
                                                be32(20),
                                                be32(5),
                                                be16(2),
                                                be16(0),
                                                be16(2),
                                                be32(30),
                                                be32(2),
                                                be32(40),
                                                be32(3)})));
    REQUIRE(iloc->get_items().size() == 2);
    CHECK(read_item(*iloc, 1) == Bytes{20, 21, 22, 23, 24});
    CHECK(read_item(*iloc, 2) == Bytes{30, 31, 40, 41, 42});
    CHECK(iloc->get_item_data_size(2) == 5);
    SECTION("parts of the data") {
      // Offsets count within the joined data 30, 31, 40, 41, 42, so offset 1 with size 3 starts in
      // the first extent and ends in the second.
      CHECK(read_item(*iloc, 2, nullptr, 1, 3) == Bytes{31, 40, 41});
      CHECK(read_item(*iloc, 2, nullptr, 2) == Bytes{40, 41, 42});
      // Offset 5 is the very end of the item and is accepted with size 0. Offset 3 with size 3
      // would need a sixth byte, and offset 6 lies past the end even when only the rest is asked
      // for.
      CHECK(read_item(*iloc, 2, nullptr, 5, 0).empty());
      CHECK(read_item_error(*iloc, 2, nullptr, 3, 3).sub_error_code == orvi_suberror_End_of_data);
      CHECK(read_item_error(*iloc, 2, nullptr, 6).sub_error_code == orvi_suberror_End_of_data);
      // UINT64_MAX - 1 is an ordinary size, not the marker for the rest of the item, so the read
      // is refused rather than shortened to the four bytes left.
      CHECK(read_item_error(*iloc, 2, nullptr, 1, UINT64_MAX - 1).sub_error_code ==
            orvi_suberror_End_of_data);
    }
    CHECK(read_item_error(*iloc, 3).sub_error_code == orvi_suberror_No_item_data);
  }
  SECTION("version 1, construction method 1 with a base offset") {
    // From version 1 on, each item carries a construction method after its id. Method 1 makes
    // offsets count from the start of the idat data: base 2 plus 1 gives bytes 3 to 5, then base 2
    // plus 0 gives byte 2. Extents are joined in the order listed, not by position, so A2 comes
    // last.
    auto iloc = parse_as<Box_iloc>(fullbox("iloc", 1, 0,
                                           cat({{0x44, 0x40},
                                                be16(1),
                                                be16(7),
                                                be16(1),
                                                be16(0),
                                                be32(2),
                                                be16(2),
                                                be32(1),
                                                be32(3),
                                                be32(0),
                                                be32(1)})));
    auto idat = parse_as<Box_idat>(box("idat", {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6}));
    CHECK(read_item(*iloc, 7, idat) == Bytes{0xA3, 0xA4, 0xA5, 0xA2});
    auto size = iloc->get_item_data_size(7, 64, idat);
    REQUIRE(size.ok());
    CHECK(*size == 4);
    CHECK(read_item_error(*iloc, 7, nullptr).sub_error_code == orvi_suberror_No_idat_box);
    // The first extent needs bytes 3 to 5, but this idat ends at byte 4.
    auto small_idat = parse_as<Box_idat>(box("idat", {0xA0, 0xA1, 0xA2, 0xA3, 0xA4}));
    CHECK(read_item_error(*iloc, 7, small_idat).sub_error_code == orvi_suberror_End_of_data);
  }
  SECTION("version 2, 8-byte fields, extent indices, 32-bit item ids") {
    // Version 2 widens the item count and the ids to 32 bits, which 70000 needs. 0x84 gives an
    // 8-byte base offset and a 4-byte index in front of each extent. With base 10 the extents
    // start at 10 + 0 and 10 + 20, hence bytes 10 to 13 and 30 to 31.
    auto iloc = parse_as<Box_iloc>(fullbox("iloc", 2, 0,
                                           cat({{0x88, 0x84},
                                                be32(1),
                                                be32(70000),
                                                be16(0),
                                                be16(0),
                                                be64(10),
                                                be16(2),
                                                be32(0),
                                                be64(0),
                                                be64(4),
                                                be32(1),
                                                be64(20),
                                                be64(2)})));
    const auto* item = iloc->get_item(70000);
    REQUIRE(item);
    CHECK(item->base_offset == 10);
    REQUIRE(item->extents.size() == 2);
    CHECK(item->extents[1].index == 1);
    CHECK(read_item(*iloc, 70000) == Bytes{10, 11, 12, 13, 30, 31});
  }
  SECTION("length 0 runs to the end of the file") {
    // 0x40 leaves the length field out, and a missing length counts as 0. Starting at 60 in a file
    // of 64 bytes, the extent has 4 bytes. The size lookup needs the file size for this, so 64 is
    // passed in.
    auto iloc = parse_as<Box_iloc>(
        fullbox("iloc", 0, 0, cat({{0x40, 0x00}, be16(1), be16(1), be16(0), be16(1), be32(60)})));
    CHECK(read_item(*iloc, 1) == Bytes{60, 61, 62, 63});
    auto size = iloc->get_item_data_size(1, 64, nullptr);
    REQUIRE(size.ok());
    CHECK(*size == 4);
  }
  SECTION("no offset or length fields: the whole file") {
    // With all field sizes 0 the extent takes no bytes in the box. Its offset and length both
    // count as 0, so it starts at byte 0 and runs to the end.
    auto iloc = parse_as<Box_iloc>(
        fullbox("iloc", 0, 0, cat({{0x00, 0x00}, be16(1), be16(1), be16(0), be16(1)})));
    CHECK(read_item(*iloc, 1) == file_bytes());
  }
  SECTION("construction method 2 is parsed but not read") {
    // Method 2 places the data inside another item. Parsing has to succeed so that the other items
    // of a file stay usable; the error appears only when this item is read.
    auto iloc = parse_as<Box_iloc>(fullbox("iloc", 1, 0,
                                           cat({{0x44, 0x04},
                                                be16(1),
                                                be16(1),
                                                be16(2),
                                                be16(0),
                                                be16(1),
                                                be32(1),
                                                be32(0),
                                                be32(4)})));
    Error err = read_item_error(*iloc, 1);
    CHECK(err.error_code == orvi_error_Unsupported_feature);
    CHECK(err.sub_error_code == orvi_suberror_Unsupported_item_construction_method);
  }
}

TEST_CASE("iloc extents outside the data are refused") {
  struct Case {
    const char* name;
    Bytes bytes;
  };
  // The file has 64 bytes, so 60 + 5 and 62 + 4 run over its end, and offset 65 starts beyond it
  // even though length 0 asks only for the rest. In the wrapping cases a plain 64-bit sum would
  // look valid: 0xFFFFFFFFFFFFFFF0 + 0x20 gives 16, and 10 + (2^64 - 1) gives 9. The additions
  // therefore have to be checked for overflow before they are compared with the file size.
  auto c = GENERATE(
      Case{"past the end",
           fullbox("iloc", 0, 0,
                   cat({{0x44, 0x00}, be16(1), be16(1), be16(0), be16(1), be32(60), be32(5)}))},
      Case{"offset past the end",
           fullbox("iloc", 0, 0,
                   cat({{0x44, 0x00}, be16(1), be16(1), be16(0), be16(1), be32(65), be32(0)}))},
      Case{"base offset wraps around", fullbox("iloc", 1, 0,
                                               cat({{0x44, 0x80},
                                                    be16(1),
                                                    be16(1),
                                                    be16(0),
                                                    be16(0),
                                                    be64(0xFFFFFFFFFFFFFFF0ull),
                                                    be16(1),
                                                    be32(0x20),
                                                    be32(4)}))},
      Case{"length wraps around", fullbox("iloc", 0, 0,
                                          cat({{0x48, 0x00},
                                               be16(1),
                                               be16(1),
                                               be16(0),
                                               be16(1),
                                               be32(10),
                                               be64(0xFFFFFFFFFFFFFFFFull)}))},
      Case{"second extent past the end", fullbox("iloc", 0, 0,
                                                 cat({{0x44, 0x00},
                                                      be16(1),
                                                      be16(1),
                                                      be16(0),
                                                      be16(2),
                                                      be32(0),
                                                      be32(4),
                                                      be32(62),
                                                      be32(4)}))});
  INFO(c.name);
  // Parsing succeeds in each case because the box itself is well formed. The extents are judged
  // against the file only when the item is read or its size is asked for, and both have to refuse.
  auto iloc = parse_as<Box_iloc>(c.bytes);
  Error err = read_item_error(*iloc, 1);
  CHECK(err.error_code == orvi_error_Invalid_input);
  CHECK(err.sub_error_code == orvi_suberror_End_of_data);
  CHECK_FALSE(iloc->get_item_data_size(1, 64, nullptr).ok());
}

TEST_CASE("iloc parse refuses bad headers and counts before allocating") {
  // Static: the generator outlives one run of the test case.
  static const orvi_security_limits one_extent = [] {
    orvi_security_limits l = kNoLimits;
    l.max_iloc_extents_per_item = 1;
    return l;
  }();
  static const orvi_security_limits one_item = [] {
    orvi_security_limits l = kNoLimits;
    l.max_items = 1;
    return l;
  }();

  struct Case {
    const char* name;
    Bytes bytes;
    const orvi_security_limits* limits;
    orvi_suberror_code sub;
  };
  // Field sizes may be 0, 4 or 8, so 2 and 1 are refused. Counts that the remaining bytes cannot
  // hold end as End_of_data. That test cannot catch 65535 extents whose fields all have size 0,
  // since they take no bytes at all, so they need a refusal of their own. The two limit cases hold
  // all the bytes they claim and fail only on the lowered limit. In the last case the length field
  // has 2 of its 4 bytes.
  auto c = GENERATE(
      Case{"field size 2", fullbox("iloc", 0, 0, cat({{0x24, 0x00}, be16(0)})), &kNoLimits,
           orvi_suberror_Invalid_parameter_value},
      Case{"base offset size 1", fullbox("iloc", 0, 0, cat({{0x44, 0x10}, be16(0)})), &kNoLimits,
           orvi_suberror_Invalid_parameter_value},
      Case{"version 3", fullbox("iloc", 3, 0, cat({{0x44, 0x00}, be16(0)})), &kNoLimits,
           orvi_suberror_Unsupported_data_version},
      Case{"2^32-1 items in a small box",
           fullbox("iloc", 2, 0,
                   cat({{0x44, 0x00},
                        be32(0xFFFFFFFF),
                        be32(1),
                        be16(0),
                        be16(0),
                        be16(1),
                        be32(0),
                        be32(1)})),
           &kNoLimits, orvi_suberror_End_of_data},
      Case{"65535 extents in a small box",
           fullbox("iloc", 0, 0,
                   cat({{0x44, 0x00},
                        be16(1),
                        be16(1),
                        be16(0),
                        be16(0xFFFF),
                        be32(0),
                        be32(1),
                        be32(2),
                        be32(3)})),
           &kNoLimits, orvi_suberror_End_of_data},
      Case{"65535 empty extents",
           fullbox("iloc", 0, 0, cat({{0x00, 0x00}, be16(1), be16(1), be16(0), be16(0xFFFF)})),
           &kNoLimits, orvi_suberror_Invalid_parameter_value},
      Case{"extent limit",
           fullbox("iloc", 0, 0,
                   cat({{0x44, 0x00},
                        be16(1),
                        be16(1),
                        be16(0),
                        be16(2),
                        be32(0),
                        be32(1),
                        be32(2),
                        be32(3)})),
           &one_extent, orvi_suberror_Security_limit_exceeded},
      Case{"item limit",
           fullbox(
               "iloc", 0, 0,
               cat({{0x44, 0x00}, be16(2), be16(1), be16(0), be16(0), be16(2), be16(0), be16(0)})),
           &one_item, orvi_suberror_Security_limit_exceeded},
      Case{"cut inside an extent",
           fullbox("iloc", 0, 0,
                   cat({{0x44, 0x00}, be16(1), be16(1), be16(0), be16(1), be32(0), {0, 0}})),
           &kNoLimits, orvi_suberror_End_of_data});
  INFO(c.name);
  Error err = parse_error(c.bytes, c.limits);
  CHECK(err.sub_error_code == c.sub);
}

TEST_CASE("iloc read_data respects max_memory_block_size") {
  auto iloc = parse_as<Box_iloc>(fullbox(
      "iloc", 0, 0, cat({{0x44, 0x00}, be16(1), be16(1), be16(0), be16(1), be32(20), be32(5)})));
  orvi_security_limits limits = kNoLimits;
  // The limit applies to the bytes asked for, not to the size of the item: all 5 bytes are too
  // many, while the 4 bytes from offset 1 on just fit.
  limits.max_memory_block_size = 4;
  CHECK(read_item_error(*iloc, 1, nullptr, 0, UINT64_MAX, &limits).sub_error_code ==
        orvi_suberror_Security_limit_exceeded);
  CHECK(read_item_error(*iloc, 1, nullptr, 1, UINT64_MAX, &limits).ok());
}

TEST_CASE("iloc writes the data into an mdat and patches the offsets") {
  Box_iloc iloc;
  // The second append for item 1 comes after one for item 2 and still extends the single extent of
  // item 1. The mdat therefore holds A1 to A4 together, followed by B1 and B2, not the order of
  // the calls.
  REQUIRE(iloc.append_data(1, {0xA1, 0xA2, 0xA3}).ok());
  REQUIRE(iloc.append_data(2, {0xB1, 0xB2}).ok());
  REQUIRE(iloc.append_data(1, {0xA4}).ok());
  CHECK(iloc.get_item_data_size(1) == 4);
  // Version 0 is enough here: both ids fit in 16 bits and both items use construction method 0.
  iloc.derive_box_version();
  CHECK(iloc.get_version() == 0);

  StreamWriter writer;
  CHECK_FALSE(iloc.write_mdat_after_iloc(writer).ok());  // the iloc must come first

  // The offsets count from the start of the writer's data, so these 10 bytes shift them. The iloc
  // takes 44 bytes and ends at 54, the mdat header takes 8 more, and the data of item 1 starts at
  // 62. Item 2 follows 4 bytes later at 66. The iloc is written before these positions are known,
  // so they are filled in once the mdat is placed.
  writer.write(Bytes(10, 0xEE));  // stands for the boxes before the iloc
  REQUIRE(iloc.write(writer).ok());
  REQUIRE(iloc.write_mdat_after_iloc(writer).ok());

  const Bytes expected = cat({Bytes(10, 0xEE),
                              be32(44),
                              tag("iloc"),
                              be32(0),
                              {0x44, 0x00},
                              be16(2),
                              be16(1),
                              be16(0),
                              be16(1),
                              be32(62),
                              be32(4),
                              be16(2),
                              be16(0),
                              be16(1),
                              be32(66),
                              be32(2),
                              be32(14),
                              tag("mdat"),
                              {0xA1, 0xA2, 0xA3, 0xA4, 0xB1, 0xB2}});
  CHECK(writer.get_data() == expected);

  SECTION("replace_data stays within the data appended so far") {
    // Item 1 holds 4 bytes, so 2 bytes at offset 2 fit exactly and 2 bytes at offset 3 do not.
    // UINT64_MAX plus 1 would wrap to 0 and has to be refused too. Replacing never makes an item
    // longer or creates one, as the unknown id 9 shows. Item 1 was made with method 0, so calls
    // that name method 1 are refused.
    REQUIRE(iloc.replace_data(1, 2, {0x99, 0x98}).ok());
    CHECK(iloc.get_items()[0].extents[0].data == Bytes{0xA1, 0xA2, 0x99, 0x98});
    CHECK(iloc.replace_data(1, 3, {0x01, 0x02}).error_code == orvi_error_Usage_error);
    CHECK(iloc.replace_data(1, UINT64_MAX, {0x01}).error_code == orvi_error_Usage_error);
    CHECK(iloc.replace_data(9, 0, {0x01}).error_code == orvi_error_Usage_error);
    CHECK(iloc.replace_data(1, 0, {0x01}, 1).error_code == orvi_error_Usage_error);
    CHECK(iloc.append_data(1, {0x01}, 1, nullptr).error_code == orvi_error_Usage_error);
  }
  SECTION("patch_file_pointers moves the offsets") {
    // Adds 100 to the offsets already written, as is needed when 100 bytes are put in front of the
    // data: 62 becomes 162 and 66 becomes 166. Lengths and data stay as they are.
    REQUIRE(iloc.patch_file_pointers(writer, 100).ok());
    Bytes patched = expected;
    auto off1 = be32(162), off2 = be32(166);
    // The box starts at 10. Its header, version, field sizes and item count take 16 bytes, and an
    // item's id, reference index and extent count take 6, so the first offset is at 22. One item
    // takes 14 bytes, which puts the second offset at 36.
    std::copy(off1.begin(), off1.end(), patched.begin() + 10 + 22);
    std::copy(off2.begin(), off2.end(), patched.begin() + 10 + 36);
    CHECK(writer.get_data() == patched);
  }
  SECTION("delete_item") {
    iloc.delete_item(1);
    CHECK(iloc.get_item(1) == nullptr);
    CHECK(iloc.get_item(2) != nullptr);
  }
}

TEST_CASE("iloc lookups from several threads after a change see every item") {
  // The index is rebuilt on the first lookup after a change; threads that
  // look up at once must neither rebuild it together nor see it half built.
  Box_iloc iloc;
  constexpr orvi_item_id kItems = 2000;
  for (orvi_item_id id = 1; id <= kItems; id++) iloc.add_item(id, 0);
  for (int round = 0; round < 4; round++) {
    // The change is made while no reader is running: the threads start after it and are joined
    // before the next round. Only lookups on an unchanging box may overlap, not a lookup and a
    // change.
    iloc.delete_item(static_cast<orvi_item_id>(round + 1));
    std::vector<size_t> found(8);
    std::vector<orvi_item_id> max_ids(8);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < found.size(); t++) {
      threads.emplace_back([&, t] {
        // Each thread writes only to its own elements of found and max_ids, so the box is the one
        // object they share. The const reference keeps them to its const methods.
        const Box_iloc& reader = iloc;
        for (orvi_item_id id = 1; id <= kItems; id++) found[t] += reader.get_item(id) != nullptr;
        max_ids[t] = reader.get_max_item_ID();
      });
    }
    for (auto& thread : threads) thread.join();
    for (size_t t = 0; t < found.size(); t++) {
      // Round 0 has removed one item and round 3 four, so 1999 down to 1996 ids are found. The
      // removed ids are the lowest ones, which leaves the highest id at 2000.
      CHECK(found[t] == kItems - static_cast<size_t>(round) - 1);
      CHECK(max_ids[t] == kItems);
    }
  }
}

TEST_CASE("iloc construction method 1 data goes into idat") {
  Box_idat idat;
  // The idat already holds a byte, so the item's data starts at offset 1 and not at 0. This shows
  // that the extent records the position in the idat.
  idat.append_data({0xEE});
  Box_iloc iloc;
  REQUIRE(iloc.append_data(3, {0x01, 0x02}, 1, &idat).ok());
  REQUIRE(iloc.append_data(3, {0x03}, 1, &idat).ok());
  CHECK(idat.get_data() == Bytes{0xEE, 0x01, 0x02, 0x03});
  REQUIRE(iloc.get_item(3)->extents.size() == 1);  // contiguous appends merge

  // The offset is relative to the item: 1 within the item is byte 2 of the idat. The item has 3
  // bytes, so two bytes at offset 2 would run past its end and are refused.
  REQUIRE(iloc.replace_data(3, 1, {0x77}, 1, &idat).ok());
  CHECK(idat.get_data() == Bytes{0xEE, 0x01, 0x77, 0x03});
  CHECK(iloc.replace_data(3, 2, {0x77, 0x78}, 1, &idat).error_code == orvi_error_Usage_error);

  // Version 0 has no field for the construction method, so an item with method 1 raises the
  // version to 1.
  iloc.derive_box_version();
  CHECK(iloc.get_version() == 1);
  StreamWriter writer;
  REQUIRE(iloc.write(writer).ok());
  REQUIRE(iloc.write_mdat_after_iloc(writer).ok());
  // The extent keeps its idat position, 1 with length 3, as no file offset has to be filled in.
  // The mdat is still written, with nothing but its 8-byte header, because no item has data for
  // it. In the word after the tag, the top byte is the version and the other three are flags.
  CHECK(writer.get_data() == cat({be32(32),
                                  tag("iloc"),
                                  be32(0x01000000),
                                  {0x44, 0x00},
                                  be16(1),
                                  be16(3),
                                  be16(1),
                                  be16(0),
                                  be16(1),
                                  be32(1),
                                  be32(3),
                                  be32(8),
                                  tag("mdat")}));
}

TEST_CASE("iloc refuses to write data it does not hold") {
  // A parsed iloc knows where the data lies in the file it came from, but does not hold the bytes.
  // Written elsewhere, these offsets would point at something else, so both writing the box and
  // appending to such an item are refused.
  auto iloc = parse_as<Box_iloc>(fullbox(
      "iloc", 0, 0, cat({{0x44, 0x00}, be16(1), be16(1), be16(0), be16(1), be32(20), be32(5)})));
  StreamWriter writer;
  CHECK(iloc->write(writer).error_code == orvi_error_Usage_error);
  CHECK(iloc->append_data(1, {1}).error_code == orvi_error_Usage_error);

  // Items stored in idat or in other items keep their locations.
  auto idat_iloc = parse_as<Box_iloc>(fullbox(
      "iloc", 1, 0,
      cat({{0x44, 0x40}, be16(1), be16(7), be16(1), be16(0), be32(2), be16(1), be32(1), be32(3)})));
  auto written = idat_iloc->serialize();
  REQUIRE(written.ok());
  CHECK(*written == fullbox("iloc", 1, 0,
                            cat({{0x44, 0x40},
                                 be16(1),
                                 be16(7),
                                 be16(1),
                                 be16(0),
                                 be32(2),
                                 be16(1),
                                 be32(1),
                                 be32(3)})));
}

TEST_CASE("iloc uses 8-byte fields for values beyond 32 bits") {
  // 0x100000000 is the first value that does not fit in 32 bits. The item uses method 1 so that
  // the box can be written without holding any data.
  const Bytes wide = fullbox("iloc", 1, 0,
                             cat({{0x88, 0x00},
                                  be16(1),
                                  be16(7),
                                  be16(1),
                                  be16(0),
                                  be16(1),
                                  be64(0x100000000ull),
                                  be64(0x100000001ull)}));
  CHECK(*parse_as<Box_iloc>(wide)->serialize() == wide);

  // Small values stored in 8-byte fields are written with 4 bytes.
  auto narrow = parse_as<Box_iloc>(
      fullbox("iloc", 1, 0,
              cat({{0x88, 0x00}, be16(1), be16(7), be16(1), be16(0), be16(1), be64(3), be64(4)})));
  CHECK(
      *narrow->serialize() ==
      fullbox("iloc", 1, 0,
              cat({{0x44, 0x00}, be16(1), be16(7), be16(1), be16(0), be16(1), be32(3), be32(4)})));
}

TEST_CASE("iloc derives its version from its items") {
  Box_iloc iloc;
  // 70000 does not fit in the 16-bit ids of versions 0 and 1, so version 2 is derived. Forcing
  // version 0 afterwards makes the write fail instead of cutting the id short.
  REQUIRE(iloc.append_data(70000, {1}).ok());
  iloc.derive_box_version();
  CHECK(iloc.get_version() == 2);
  iloc.set_version(0);
  StreamWriter writer;
  CHECK(iloc.write(writer).error_code == orvi_error_Usage_error);
}

// ---------------------------------------------------------------------------
// other boxes

TEST_CASE("mdat records where its data lies") {
  // The free box in front takes 10 bytes and the mdat header 8, so the data starts at 18. The
  // position counts from the start of the whole input, not of the box. Both reads use the same
  // range, and the second one goes on where the first stopped and replaces the box in b.
  Bytes bytes = cat({box("free", {0, 0}), box("mdat", {1, 2, 3})});
  BitstreamRange range(bytes.data(), bytes.size());
  std::shared_ptr<Box> b;
  REQUIRE(Box::read(range, &b, &global_security_limits).ok());
  REQUIRE(Box::read(range, &b, &global_security_limits).ok());
  auto mdat = std::dynamic_pointer_cast<Box_mdat>(b);
  REQUIRE(mdat);
  CHECK(mdat->get_data_start() == 18);
  CHECK(mdat->get_data_size() == 3);
  // Its content was not kept, so it cannot be written in its place.
  CHECK_FALSE(mdat->serialize().ok());

  // An mdat filled through set_data does hold its content, so it can be written.
  Box_mdat made;
  made.set_data({4, 5});
  CHECK(*made.serialize() == box("mdat", {4, 5}));
}
