// The hvcC box: records written from the record layout, parsed into fields
// and written back byte for byte; hostile records refused; the header NAL
// units in the form the decoder plug-ins take.
#include "core/boxes/box_hvcC.h"

#include <catch2/catch_test_macros.hpp>
#include <catch2/generators/catch_generators.hpp>
#include <string>
#include <vector>

#include "core/boxes/box_bytes.h"
#include "core/boxes/hvcC_records.h"

using namespace orvi;
using namespace box_bytes;
using namespace hvcC_records;

TEST_CASE("hvcC boxes are parsed into their fields and written back byte for byte", "[hevc]") {
  struct Case {
    const char* what;
    Bytes record;
    int profile, tier, level, chroma, luma, chroma_depth, length_size, arrays;
  };
  auto c = GENERATE_COPY(values<Case>({
      {"Main", kMain, 1, 0, 93, 1, 8, 8, 4, 3},
      {"Main 10 4:2:2", kMain10, 2, 1, 120, 2, 10, 10, 2, 1},
      {"monochrome without arrays", kMonoNoArrays, 4, 0, 60, 0, 12, 12, 1, 0},
  }));
  INFO(c.what);

  const Bytes bytes = box("hvcC", c.record);
  auto hvcC = parse_as<Box_hvcC>(bytes);
  const auto& config = hvcC->get_configuration();
  CHECK(config.general_profile_idc == c.profile);
  CHECK(config.general_tier_flag == (c.tier == 1));
  CHECK(config.general_level_idc == c.level);
  CHECK(config.chroma_format == c.chroma);
  CHECK(config.bit_depth_luma == c.luma);
  CHECK(config.bit_depth_chroma == c.chroma_depth);
  CHECK(config.length_size == c.length_size);
  CHECK(hvcC->get_nal_arrays().size() == static_cast<size_t>(c.arrays));

  auto written = hvcC->serialize();
  REQUIRE(written);
  CHECK(*written == bytes);
  Indent indent;
  CHECK(hvcC->dump(indent).find("general_level_idc: " + std::to_string(c.level)) !=
        std::string::npos);
}

TEST_CASE("the hvcC fields of the second record", "[hevc]") {
  auto hvcC = parse_as<Box_hvcC>(box("hvcC", kMain10));
  const auto& c = hvcC->get_configuration();
  // Flag j sits at bit 31 - j, so bit 29 marks profile 2, the profile expected of this record in
  // the table above.
  CHECK(c.general_profile_compatibility_flags == 0x20000000);
  CHECK(c.min_spatial_segmentation_idc == 0x123);
  CHECK(c.parallelism_type == 2);
  CHECK(c.avg_frame_rate == 0x1234);
  CHECK(c.constant_frame_rate == 1);
  CHECK(c.num_temporal_layers == 1);
  CHECK_FALSE(c.temporal_id_nested);
  const auto& array = hvcC->get_nal_arrays().at(0);
  CHECK_FALSE(array.array_completeness);
  CHECK(array.nal_unit_type == 39);
  REQUIRE(array.nal_units.size() == 2);
  CHECK(array.nal_units[1] == Bytes{0x4E, 0x01, 0x05});

  auto main = parse_as<Box_hvcC>(box("hvcC", kMain));
  // The constraint flags span 48 bits, and the top four are 1001 here, so a 32-bit value would
  // lose them.
  CHECK(main->get_configuration().general_constraint_indicator_flags == 0x900000000000);
}

TEST_CASE("the header NAL units come in array order behind 4-byte lengths", "[hevc]") {
  auto hvcC = parse_as<Box_hvcC>(box("hvcC", kMain));
  Bytes nals;
  hvcC->get_header_nals(nals);
  // The first bytes 0x40, 0x42 and 0x44 give types 32, 33 and 34: VPS, SPS and PPS. The order
  // matters because an SPS refers to a VPS and a PPS to an SPS. The lengths 4, 3 and 2 count each
  // unit without its prefix.
  CHECK(nals == Bytes{0, 0,    0,    4,    0x40, 0x01, 0x0C, 0x01, 0,    0,   0,
                      3, 0x42, 0x01, 0x01, 0,    0,    0,    2,    0x44, 0x01});

  Bytes none;
  parse_as<Box_hvcC>(box("hvcC", kMonoNoArrays))->get_header_nals(none);
  CHECK(none.empty());
}

// The type is bits 1 to 6 of the first byte, so 0x40 gives 32 and 0x42 gives 33. The third unit
// joins the first array although another type came in between, and arrays keep the order in which
// their types first appeared.
TEST_CASE("NAL units added to an hvcC are grouped by their type", "[hevc]") {
  Box_hvcC hvcC;
  hvcC.append_nal_unit({0x40, 0x01, 0xAA});
  hvcC.append_nal_unit({0x42, 0x01, 0xBB});
  hvcC.append_nal_unit({0x40, 0x01, 0xCC});
  REQUIRE(hvcC.get_nal_arrays().size() == 2);
  CHECK(hvcC.get_nal_arrays()[0].nal_unit_type == 32);
  CHECK(hvcC.get_nal_arrays()[0].nal_units.size() == 2);
  CHECK(hvcC.get_nal_arrays()[1].nal_unit_type == 33);
}

TEST_CASE("hostile hvcC boxes are refused cleanly", "[hevc]") {
  // Takes the first keep bytes of kMain and adds a tail. The fixed part is 23 bytes, the last
  // being the array count, so with(23, ...) still announces three arrays and the tail stands where
  // the first one begins. keep must not exceed the size of kMain.
  auto with = [](size_t keep, std::initializer_list<uint8_t> tail) {
    Bytes r(kMain.begin(), kMain.begin() + static_cast<long>(keep));
    r.insert(r.end(), tail);
    return r;
  };
  Bytes version0 = kMain;
  version0[0] = 0;
  struct Case {
    const char* what;
    Bytes record;
    orvi_suberror_code subcode;
  };
  // GENERATE_COPY because the rows use the locals with and version0. In the tails, 0xA0 is the
  // completeness bit with type 32, followed by a 16-bit count and 16-bit lengths; a length of
  // 0x01, 0x00 thus announces 256 bytes where 2 follow. A length of zero does not run past the
  // end, so that row expects a different subcode.
  auto c = GENERATE_COPY(values<Case>({
      {"version 0", version0, orvi_suberror_Unsupported_data_version},
      {"one byte", {0x01}, orvi_suberror_End_of_data},
      {"empty", {}, orvi_suberror_End_of_data},
      {"record of 22 bytes", with(22, {}), orvi_suberror_End_of_data},
      {"three arrays, none present", with(23, {}), orvi_suberror_End_of_data},
      {"array header cut", with(23, {0xA0, 0x00}), orvi_suberror_End_of_data},
      {"65535 NAL units in a few bytes", with(23, {0xA0, 0xFF, 0xFF, 0x00, 0x01, 0x40}),
       orvi_suberror_End_of_data},
      {"NAL unit longer than the box", with(23, {0xA0, 0x00, 0x01, 0x01, 0x00, 0x40, 0x01}),
       orvi_suberror_End_of_data},
      {"NAL length cut", with(23, {0xA0, 0x00, 0x01, 0x00}), orvi_suberror_End_of_data},
      {"empty NAL unit", with(23, {0xA0, 0x00, 0x01, 0x00, 0x00, 0x40}), orvi_suberror_Unspecified},
  }));
  INFO(c.what);
  Error err = parse_error(box("hvcC", c.record));
  INFO(err.message);
  REQUIRE(err);
  CHECK(err.sub_error_code == c.subcode);
}

// write() returns an Error, which tests true on failure, so each CHECK expects a refusal. A length
// size of 0 would have to be stored as minus one, 70000 bytes exceed the 16-bit NAL length, and an
// empty unit could not be read back, since the parser refuses zero lengths.
TEST_CASE("an hvcC that cannot be stored is not written", "[hevc]") {
  Box_hvcC hvcC;
  Box_hvcC::configuration c;
  c.length_size = 0;
  hvcC.set_configuration(c);
  StreamWriter w1;
  CHECK(hvcC.write(w1));

  Box_hvcC big;
  big.append_nal_unit(Bytes(70000, 0x40));
  StreamWriter w2;
  CHECK(big.write(w2));

  Box_hvcC empty_nal;
  empty_nal.append_nal_unit({});
  StreamWriter w3;
  CHECK(empty_nal.write(w3));
}
