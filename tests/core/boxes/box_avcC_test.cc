// The avcC box: parsing, writing back, refusals and dumps.
#include "core/boxes/box_avcC.h"

#include <catch2/catch_test_macros.hpp>
#include <catch2/generators/catch_generators.hpp>
#include <memory>
#include <string>
#include <vector>

#include "core/boxes/avcC_records.h"
#include "decoder_avc.h"

using namespace orvi;
using namespace avcC_records;

TEST_CASE("avcC boxes are parsed and written back byte for byte", "[avc]") {
  struct Case {
    const char* what;
    Bytes payload;
    // Expected values are the decoded ones. kHigh10 stores 0xFD for the length size, whose low two
    // bits are 1, meaning 2 bytes; its depth bytes 0xFA and 0xF9 carry 2 and 1 in the low three
    // bits, added to 8 for 10 and 9.
    int profile, level, length_size, chroma, luma_depth, chroma_depth;
    size_t sps, pps, sps_ext;
  };
  auto c = GENERATE_COPY(values<Case>({
      {"Main", kMain, 77, 31, 4, 1, 8, 8, 1, 1, 0},
      {"High 10 4:2:2", kHigh10, 110, 40, 2, 2, 10, 9, 1, 1, 1},
      {"High monochrome", kHighMono, 100, 30, 4, 0, 8, 8, 0, 0, 0},
      {"High 4:4:4", kHigh444, 244, 51, 4, 3, 12, 12, 2, 0, 0},
  }));
  INFO(c.what);

  const Bytes bytes = avcC_box(c.payload);
  auto avcC = parse_avcC(bytes);
  REQUIRE(avcC);
  const Box_avcC::configuration& config = (*avcC)->get_configuration();
  CHECK(config.configuration_version == 1);
  CHECK(config.AVCProfileIndication == c.profile);
  CHECK(config.AVCLevelIndication == c.level);
  CHECK(config.length_size == c.length_size);
  CHECK(config.chroma_format == c.chroma);
  CHECK(config.bit_depth_luma == c.luma_depth);
  CHECK(config.bit_depth_chroma == c.chroma_depth);
  CHECK((*avcC)->get_sequence_parameter_sets().size() == c.sps);
  CHECK((*avcC)->get_picture_parameter_sets().size() == c.pps);
  CHECK((*avcC)->get_sequence_parameter_set_ext().size() == c.sps_ext);

  CHECK(write_box(**avcC) == bytes);
}

TEST_CASE("an avcC without chroma and depth fields means 4:2:0 at 8 bits", "[avc]") {
  auto avcC = parse_avcC(avcC_box(kHighShort));
  REQUIRE(avcC);
  const auto& config = (*avcC)->get_configuration();
  CHECK(config.chroma_format == 1);
  CHECK(config.bit_depth_luma == 8);
  CHECK(config.bit_depth_chroma == 8);

  // Written out, the record gets the fields that its profile calls for.
  Bytes expected = kHighShort;
  // 0xFD carries chroma format 1 in its low two bits, the two 0xF8 bytes carry depth 8 as 0, and
  // 0x00 counts no SPS extensions.
  expected.insert(expected.end(), {0xFD, 0xF8, 0xF8, 0x00});
  CHECK(write_box(**avcC) == avcC_box(expected));

  Decoder_AVC decoder(*avcC);
  CHECK(decoder.get_luma_bits_per_pixel() == 8);
  CHECK(decoder.get_chroma_bits_per_pixel() == 8);
}

// The version row is a complete record, so only its first byte can cause the refusal. The other
// rows end too early, as with an SPS length of 16 and 2 bytes present, or 255 PPS announced and
// one present.
TEST_CASE("broken avcC boxes are refused", "[avc]") {
  struct Case {
    const char* what;
    Bytes payload;
    orvi_suberror_code subcode;
  };
  auto c = GENERATE(values<Case>({
      {"empty", {}, orvi_suberror_End_of_data},
      {"header cut short", {0x01, 0x4D, 0x40}, orvi_suberror_End_of_data},
      {"configuration version 2",
       {0x02, 0x4D, 0x40, 0x1F, 0xFF, 0xE0, 0x00},
       orvi_suberror_Unsupported_data_version},
      {"SPS longer than the box",
       {0x01, 0x4D, 0x40, 0x1F, 0xFF, 0xE1, 0x00, 0x10, 0x67, 0x4D},
       orvi_suberror_End_of_data},
      {"SPS length cut short",
       {0x01, 0x4D, 0x40, 0x1F, 0xFF, 0xE1, 0x00},
       orvi_suberror_End_of_data},
      {"no PPS count", {0x01, 0x4D, 0x40, 0x1F, 0xFF, 0xE0}, orvi_suberror_End_of_data},
      {"more PPS than bytes",
       {0x01, 0x4D, 0x40, 0x1F, 0xFF, 0xE0, 0xFF, 0x00, 0x01, 0x68},
       orvi_suberror_End_of_data},
      {"SPS extension cut short",
       {0x01, 0x64, 0x00, 0x1E, 0xFF, 0xE0, 0x00, 0xFD, 0xF8, 0xF8, 0x01, 0x00, 0x05, 0x6D},
       orvi_suberror_End_of_data},
  }));
  INFO(c.what);
  auto avcC = parse_avcC(avcC_box(c.payload));
  REQUIRE_FALSE(avcC);
  CHECK(avcC.error().sub_error_code == c.subcode);
}

// Each section puts one value that must be refused into the box and then falls through to the
// shared checks at the end, which run once per section.
TEST_CASE("avcC refuses to write what its fields cannot hold", "[avc]") {
  Box_avcC box;
  Box_avcC::configuration config;
  config.AVCProfileIndication = 100;

  SECTION("a parameter set above 65535 bytes") {
    box.set_configuration(config);
    // The length in front of a parameter set is 16 bits wide.
    box.add_picture_parameter_set(Bytes(70000, 0x68));
  }
  SECTION("32 sequence parameter sets") {
    box.set_configuration(config);
    // The SPS count has five bits, so 31 is the largest.
    for (int i = 0; i < 32; i++) box.add_sequence_parameter_set({0x67});
  }
  SECTION("a length size of 3") {
    // The two-bit field would take 2 here, but the format allows lengths of 1, 2 and 4 bytes only.
    config.length_size = 3;
    box.set_configuration(config);
  }
  SECTION("a bit depth of 16") {
    // Depth is stored minus 8 in three bits, which covers 8 to 15; profile 100 is one that has
    // these fields.
    config.bit_depth_luma = 16;
    box.set_configuration(config);
  }

  StreamWriter writer;
  CHECK(box.write(writer).error_code == orvi_error_Usage_error);
  // The refusal has to come before the first byte is output, so no partial box is left in the
  // writer.
  CHECK(writer.data_size() == 0);
}

TEST_CASE("the avcC dump lists its fields and parameter sets", "[avc]") {
  auto avcC = parse_avcC(avcC_box(kHigh10));
  REQUIRE(avcC);
  Indent indent;
  const std::string dump = (*avcC)->dump(indent);
  // The newline in each string ties the match to the end of the line, so length_size: 2 would not
  // match 20.
  for (const char* line :
       {"AVCProfileIndication: 110 (High 10)\n", "AVCLevelIndication: 40\n", "length_size: 2\n",
        "chroma_format: 4:2:2\n", "bit_depth_luma: 10\n", "bit_depth_chroma: 9\n",
        "SPS: 67 6e 00\n", "SPS-ext: 6d 01\n", "PPS: 68 ce\n"}) {
    INFO(line);
    CHECK(dump.find(line) != std::string::npos);
  }
}
