// The av1C box: records from the record layout, parsed into fields and
// written back byte for byte; short and unmarked records refused.
#include "core/boxes/box_av1C.h"

#include <catch2/catch_test_macros.hpp>
#include <catch2/generators/catch_generators.hpp>

#include "core/boxes/box_bytes.h"

using namespace orvi;
using namespace box_bytes;

// The four fixed bytes of each record hold the fields bit-packed. In the High record, 0x2D is 001
// 01101, profile 1 and level index 13; 0x40 sets only the high-bit-depth flag, giving 10 bits at
// tier 0 with no subsampling; 0x13 sets the delay flag with 3 in the low four bits.
TEST_CASE("av1C boxes are parsed into their fields and written back byte for byte", "[av1]") {
  struct Case {
    const char* what;
    Bytes record;
    int profile, level, tier, depth, mono, sx, sy, position, chroma;
    bool delay;
    // Stored as the delay minus one, so 3 stands for 4; the rows without a delay expect 0.
    int delay_minus_one;
    // Bytes left after the fixed four, so the seven-byte Main record expects 3 and the others 0.
    size_t obus;
  };
  auto c = GENERATE(values<Case>({
      // Main, level 2.0, 8-bit 4:2:0, colocated chroma, a 3-byte config OBU.
      {"Main 4:2:0",
       {0x81, 0x00, 0x0E, 0x00, 0x0A, 0x01, 0x00},
       0,
       0,
       0,
       8,
       0,
       1,
       1,
       2,
       orvi_chroma_420,
       false,
       0,
       3},
      // High, level 5.1, main tier, 10-bit 4:4:4, presentation delay 4.
      {"High 10-bit 4:4:4",
       {0x81, 0x2D, 0x40, 0x13},
       1,
       13,
       0,
       10,
       0,
       0,
       0,
       0,
       orvi_chroma_444,
       true,
       3,
       0},
      // Professional, level 6.0, high tier, 12-bit 4:2:2.
      {"Professional 12-bit 4:2:2",
       {0x81, 0x50, 0xE8, 0x00},
       2,
       16,
       1,
       12,
       0,
       1,
       0,
       0,
       orvi_chroma_422,
       false,
       0,
       0},
      // Main, monochrome, 8 bits.
      {"monochrome",
       {0x81, 0x04, 0x1C, 0x00},
       0,
       4,
       0,
       8,
       1,
       1,
       1,
       0,
       orvi_chroma_monochrome,
       false,
       0,
       0},
  }));
  INFO(c.what);

  const Bytes bytes = box("av1C", c.record);
  auto av1C = parse_as<Box_av1C>(bytes);
  const auto& config = av1C->get_configuration();
  CHECK(config.seq_profile == c.profile);
  CHECK(config.seq_level_idx_0 == c.level);
  CHECK(config.seq_tier_0 == c.tier);
  CHECK(config.bit_depth() == c.depth);
  CHECK(config.monochrome == c.mono);
  CHECK(config.chroma_subsampling_x == c.sx);
  CHECK(config.chroma_subsampling_y == c.sy);
  CHECK(config.chroma_sample_position == c.position);
  CHECK(config.chroma() == c.chroma);
  CHECK(config.initial_presentation_delay_present == c.delay);
  CHECK(config.initial_presentation_delay_minus_one == c.delay_minus_one);
  CHECK(av1C->get_config_OBUs().size() == c.obus);

  // The comparison covers the box header too, so the size that serialize() computes is checked
  // along with the record.
  auto written = av1C->serialize();
  REQUIRE(written);
  CHECK(*written == bytes);
}

// Records below the four fixed bytes end in End_of_data. The last two rows are long enough, so
// their first byte decides: 0x01 lacks the top marker bit, and 0x82 has it but carries version 2
// in the low seven bits.
TEST_CASE("broken av1C boxes are refused", "[av1]") {
  struct Case {
    const char* what;
    Bytes record;
    orvi_suberror_code subcode;
  };
  auto c = GENERATE(values<Case>({
      {"empty", {}, orvi_suberror_End_of_data},
      {"one byte", {0x81}, orvi_suberror_End_of_data},
      {"three bytes", {0x81, 0x00, 0x0C}, orvi_suberror_End_of_data},
      {"no marker bit", {0x01, 0x00, 0x0C, 0x00}, orvi_suberror_Unspecified},
      {"version 2", {0x82, 0x00, 0x0C, 0x00}, orvi_suberror_Unsupported_data_version},
  }));
  INFO(c.what);
  Error err = parse_error(box("av1C", c.record));
  REQUIRE(err);
  CHECK(err.sub_error_code == c.subcode);
}
