// The avcC box, the AVC decoder object and the avc1 image item.
#include <catch2/catch_test_macros.hpp>
#include <catch2/generators/catch_generators.hpp>
#include <memory>
#include <string>
#include <vector>

#include "core/api_structs.h"
#include "core/boxes/box_avcC.h"
#include "core/context.h"
#include "core/plugin_registry.h"
#include "decoder_avc.h"
#include "image-items/image_item_avc.h"
#include "support/heif_builder.h"

using namespace orvi;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes avcC_box(const Bytes& payload) { return heif_builder::box("avcC", payload); }

Result<std::shared_ptr<Box_avcC>> parse_avcC(const Bytes& box_bytes) {
  BitstreamRange range(box_bytes.data(), box_bytes.size());
  std::shared_ptr<Box> box;
  if (Error err = Box::read(range, &box, orvi_get_global_security_limits())) return err;
  auto avcC = std::dynamic_pointer_cast<Box_avcC>(box);
  REQUIRE(avcC);
  return avcC;
}

Bytes write_box(const Box& box) {
  StreamWriter writer;
  REQUIRE_FALSE(box.write(writer));
  return writer.get_data();
}

// Main profile, level 3.1, 4-byte lengths, one SPS, one PPS: no chroma or
// depth fields.
const Bytes kMain = {0x01, 0x4D, 0x40, 0x1F, 0xFF, 0xE1, 0x00, 0x04, 0x67,
                     0x4D, 0x40, 0x1F, 0x01, 0x00, 0x02, 0x68, 0xEE};

// High 10 profile, 4:2:2, 10-bit luma, 9-bit chroma, 2-byte lengths, one
// SPS, one PPS, one SPS extension.
const Bytes kHigh10 = {0x01, 0x6E, 0x00, 0x28, 0xFD, 0xE1, 0x00, 0x03, 0x67, 0x6E, 0x00, 0x01,
                       0x00, 0x02, 0x68, 0xCE, 0xFE, 0xFA, 0xF9, 0x01, 0x00, 0x02, 0x6D, 0x01};

// High profile whose writer left the chroma and depth fields out.
const Bytes kHighShort = {0x01, 0x64, 0x00, 0x1E, 0xFF, 0xE1, 0x00,
                          0x02, 0x67, 0x64, 0x01, 0x00, 0x01, 0x68};

// High profile, monochrome, 8 bits, no parameter sets at all.
const Bytes kHighMono = {0x01, 0x64, 0x00, 0x1E, 0xFF, 0xE0, 0x00, 0xFC, 0xF8, 0xF8, 0x00};

// High 4:4:4 Predictive, 4:4:4, 12 bits, two SPS, no PPS.
const Bytes kHigh444 = {0x01, 0xF4, 0x00, 0x33, 0xFF, 0xE2, 0x00, 0x01, 0x67,
                        0x00, 0x02, 0x67, 0x01, 0x00, 0xFF, 0xFC, 0xFC, 0x00};

}  // namespace

TEST_CASE("avcC boxes are parsed and written back byte for byte", "[avc]") {
  struct Case {
    const char* what;
    Bytes payload;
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
  expected.insert(expected.end(), {0xFD, 0xF8, 0xF8, 0x00});
  CHECK(write_box(**avcC) == avcC_box(expected));

  Decoder_AVC decoder(*avcC);
  CHECK(decoder.get_luma_bits_per_pixel() == 8);
  CHECK(decoder.get_chroma_bits_per_pixel() == 8);
}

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

TEST_CASE("avcC refuses to write what its fields cannot hold", "[avc]") {
  Box_avcC box;
  Box_avcC::configuration config;
  config.AVCProfileIndication = 100;

  SECTION("a parameter set above 65535 bytes") {
    box.set_configuration(config);
    box.add_picture_parameter_set(Bytes(70000, 0x68));
  }
  SECTION("32 sequence parameter sets") {
    box.set_configuration(config);
    for (int i = 0; i < 32; i++) box.add_sequence_parameter_set({0x67});
  }
  SECTION("a length size of 3") {
    config.length_size = 3;
    box.set_configuration(config);
  }
  SECTION("a bit depth of 16") {
    config.bit_depth_luma = 16;
    box.set_configuration(config);
  }

  StreamWriter writer;
  CHECK(box.write(writer).error_code == orvi_error_Usage_error);
  CHECK(writer.data_size() == 0);
}

TEST_CASE("the avcC dump lists its fields and parameter sets", "[avc]") {
  auto avcC = parse_avcC(avcC_box(kHigh10));
  REQUIRE(avcC);
  Indent indent;
  const std::string dump = (*avcC)->dump(indent);
  for (const char* line :
       {"AVCProfileIndication: 110 (High 10)\n", "AVCLevelIndication: 40\n", "length_size: 2\n",
        "chroma_format: 4:2:2\n", "bit_depth_luma: 10\n", "bit_depth_chroma: 9\n",
        "SPS: 67 6e 00\n", "SPS-ext: 6d 01\n", "PPS: 68 ce\n"}) {
    INFO(line);
    CHECK(dump.find(line) != std::string::npos);
  }
}

TEST_CASE("Decoder_AVC answers from the avcC box", "[avc]") {
  struct Case {
    const char* what;
    Bytes payload;
    orvi_colorspace colorspace;
    orvi_chroma chroma;
    int luma, chroma_depth;
    Bytes nals;
  };
  auto c = GENERATE_COPY(values<Case>({
      {"Main",
       kMain,
       orvi_colorspace_YCbCr,
       orvi_chroma_420,
       8,
       8,
       {0, 0, 0, 4, 0x67, 0x4D, 0x40, 0x1F, 0, 0, 0, 2, 0x68, 0xEE}},
      {"High 10 4:2:2",
       kHigh10,
       orvi_colorspace_YCbCr,
       orvi_chroma_422,
       10,
       9,
       {0, 0, 0, 3, 0x67, 0x6E, 0x00, 0, 0, 0, 2, 0x6D, 0x01, 0, 0, 0, 2, 0x68, 0xCE}},
      {"monochrome", kHighMono, orvi_colorspace_monochrome, orvi_chroma_monochrome, 8, 8, {}},
      {"4:4:4",
       kHigh444,
       orvi_colorspace_YCbCr,
       orvi_chroma_444,
       12,
       12,
       {0, 0, 0, 1, 0x67, 0, 0, 0, 2, 0x67, 0x01}},
  }));
  INFO(c.what);
  auto avcC = parse_avcC(avcC_box(c.payload));
  REQUIRE(avcC);
  Decoder_AVC decoder(*avcC);

  CHECK(decoder.get_compression_format() == orvi_compression_AVC);
  CHECK(decoder.get_luma_bits_per_pixel() == c.luma);
  CHECK(decoder.get_chroma_bits_per_pixel() == c.chroma_depth);

  orvi_colorspace colorspace = orvi_colorspace_undefined;
  orvi_chroma chroma = orvi_chroma_undefined;
  CHECK_FALSE(decoder.get_coded_image_colorspace(&colorspace, &chroma));
  CHECK(colorspace == c.colorspace);
  CHECK(chroma == c.chroma);

  auto nals = decoder.read_bitstream_configuration_data();
  REQUIRE(nals);
  CHECK(*nals == c.nals);
}

namespace {

// A decoder record that keeps what it is given and decodes nothing.
Bytes g_pushed;
const orvi_error kCaptured = {orvi_error_Decoder_plugin_error, orvi_suberror_Unspecified,
                              "captured"};
const orvi_error kOk = {orvi_error_Ok, orvi_suberror_Unspecified, "Success"};

const char* capture_name() { return "capture"; }
int capture_supports(orvi_compression_format f) { return f == orvi_compression_AVC ? 1 : 0; }
orvi_error capture_new(void** d) {
  *d = &g_pushed;
  g_pushed.clear();
  return kOk;
}
void capture_free(void*) {}
orvi_error capture_push(void*, const void* data, size_t size) {
  auto* p = static_cast<const uint8_t*>(data);
  g_pushed.insert(g_pushed.end(), p, p + size);
  return kOk;
}
orvi_error capture_decode(void*, orvi_image** out) {
  *out = nullptr;
  return kCaptured;
}

orvi_decoder_plugin make_capture_record() {
  orvi_decoder_plugin p{};
  p.plugin_api_version = 3;
  p.get_plugin_name = capture_name;
  p.does_support_format = capture_supports;
  p.new_decoder = capture_new;
  p.free_decoder = capture_free;
  p.push_data = capture_push;
  p.decode_image = capture_decode;
  p.id_name = "avc-capture";
  return p;
}

const orvi_decoder_plugin kCaptureRecord = make_capture_record();

Bytes avc_file(const Bytes& avcC_payload, bool with_avcC, const Bytes& data) {
  heif_builder::File f;
  f.properties.push_back(heif_builder::ispe(64, 48));
  heif_builder::Item item;
  item.id = 1;
  item.type = "avc1";
  item.properties = {{1, false}};
  if (with_avcC) {
    f.properties.push_back(avcC_box(avcC_payload));
    item.properties.push_back({2, true});
  }
  item.data = data;
  f.items.push_back(item);
  return heif_builder::build(f);
}

}  // namespace

TEST_CASE("an avc1 item reports from its avcC and decodes through a plug-in", "[avc]") {
  const Bytes data = {0x00, 0x03, 0x65, 0x88, 0x80};
  const Bytes file = avc_file(kHigh10, true, data);
  OrviContext ctx;
  REQUIRE_FALSE(ctx.read_from_memory(file.data(), file.size(), true));

  auto item = ctx.get_image(1);
  REQUIRE(item);
  REQUIRE(std::dynamic_pointer_cast<ImageItem_AVC>(item));
  CHECK_FALSE(item->get_item_error());
  CHECK(item->get_compression_format() == orvi_compression_AVC);
  CHECK(item->get_luma_bits_per_pixel() == 10);
  CHECK(item->get_chroma_bits_per_pixel() == 9);

  orvi_colorspace colorspace = orvi_colorspace_undefined;
  orvi_chroma chroma = orvi_chroma_undefined;
  CHECK_FALSE(item->get_coded_image_colorspace(&colorspace, &chroma));
  CHECK(colorspace == orvi_colorspace_YCbCr);
  CHECK(chroma == orvi_chroma_422);

  const Bytes nals = {0, 0, 0, 3, 0x67, 0x6E, 0x00, 0, 0, 0, 2, 0x6D, 0x01, 0, 0, 0, 2, 0x68, 0xCE};
  auto config = item->read_bitstream_configuration_data();
  REQUIRE(config);
  CHECK(*config == nals);

  REQUIRE_FALSE(register_decoder(&kCaptureRecord));
  orvi_decoding_options* options = orvi_decoding_options_alloc();
  options->decoder_id = "avc-capture";
  auto decoded = item->decode_image(*options, false, 0, 0);
  orvi_decoding_options_free(options);

  REQUIRE_FALSE(decoded);
  CHECK(decoded.error().message == "captured");
  Bytes expected = nals;
  expected.insert(expected.end(), data.begin(), data.end());
  CHECK(g_pushed == expected);
}

TEST_CASE("an avc1 item without avcC cannot be decoded", "[avc]") {
  const Bytes file = avc_file({}, false, {0x00, 0x01, 0x65});
  OrviContext ctx;
  REQUIRE_FALSE(ctx.read_from_memory(file.data(), file.size(), true));
  auto item = ctx.get_image(1);
  REQUIRE(item);
  CHECK(item->get_item_error());
  CHECK(item->get_luma_bits_per_pixel() == -1);

  orvi_decoding_options* options = orvi_decoding_options_alloc();
  auto decoded = item->decode_image(*options, false, 0, 0);
  orvi_decoding_options_free(options);
  CHECK_FALSE(decoded);
}

TEST_CASE("an avc1 item with a broken essential avcC cannot be decoded", "[avc]") {
  const Bytes file = avc_file({0x01, 0x4D, 0x40, 0x1F, 0xFF, 0xE1, 0x00, 0x10}, true, {0x00});
  OrviContext ctx;
  // Only the item is lost, not the file.
  REQUIRE_FALSE(ctx.read_from_memory(file.data(), file.size(), true));
  auto item = ctx.get_image(1);
  REQUIRE(item);
  CHECK(item->get_item_error());
  CHECK_FALSE(std::dynamic_pointer_cast<ImageItem_AVC>(item)->get_decoder().value());
}
