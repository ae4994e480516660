// The AVC decoder object and the avc1 image item.
#include <catch2/catch_test_macros.hpp>
#include <catch2/generators/catch_generators.hpp>
#include <memory>
#include <string>
#include <vector>

#include "core/api_structs.h"
#include "core/boxes/avcC_records.h"
#include "core/boxes/box_avcC.h"
#include "core/context.h"
#include "core/plugin_registry.h"
#include "decoder_avc.h"
#include "image-items/image_item_avc.h"
#include "support/heif_builder.h"

using namespace orvi;
using namespace avcC_records;

// Each row pairs an avcC payload with the answers Decoder_AVC must give for it, and the body runs
// once per row.
TEST_CASE("Decoder_AVC answers from the avcC box", "[avc]") {
  struct Case {
    const char* what;
    Bytes payload;
    orvi_colorspace colorspace;
    orvi_chroma chroma;
    int luma, chroma_depth;
    Bytes nals;
  };
  // In nals each parameter set stands behind a 4-byte big-endian length: 0, 0, 0, 4 announces the
  // four bytes from 0x67 to 0x1F. The High 10 row also fixes the order, SPS (0x67), SPS extension
  // (0x6D), PPS (0x68). Its depths differ, 10 and 9, so swapping luma and chroma would show.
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
  // REQUIRE ends the test on a failed parse, before the result is dereferenced.
  REQUIRE(avcC);
  Decoder_AVC decoder(*avcC);

  CHECK(decoder.get_compression_format() == orvi_compression_AVC);
  CHECK(decoder.get_luma_bits_per_pixel() == c.luma);
  CHECK(decoder.get_chroma_bits_per_pixel() == c.chroma_depth);

  // Both start as undefined, so the values compared below must have been written by the call,
  // whose own result is an error that tests false on success.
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
// The message is a marker: the decode test looks for it to know that the failure came out of
// capture_decode and not from an earlier step.
const orvi_error kCaptured = {orvi_error_Decoder_plugin_error, orvi_suberror_Unspecified,
                              "captured"};
const orvi_error kOk = {orvi_error_Ok, orvi_suberror_Unspecified, "Success"};

const char* capture_name() { return "capture"; }
int capture_supports(orvi_compression_format f) { return f == orvi_compression_AVC ? 1 : 0; }
// The handle is merely the address of the global buffer, which the other callbacks reach directly.
// Clearing it here makes every new decoder start empty.
orvi_error capture_new(void** d) {
  *d = &g_pushed;
  g_pushed.clear();
  return kOk;
}
// Nothing to release, since the handle points to a global.
void capture_free(void*) {}
// Appends, so data pushed in several calls ends up joined in call order.
orvi_error capture_push(void*, const void* data, size_t size) {
  auto* p = static_cast<const uint8_t*>(data);
  g_pushed.insert(g_pushed.end(), p, p + size);
  return kOk;
}
orvi_error capture_decode(void*, orvi_image** out) {
  *out = nullptr;
  return kCaptured;
}

// p{} zeroes the record first, so callbacks not assigned below stay null.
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

// Lives at namespace scope, so the address given to register_decoder stays valid until the program
// ends.
const orvi_decoder_plugin kCaptureRecord = make_capture_record();

// Builds a file with one avc1 item, id 1. Property indices count from 1 in the order of
// f.properties: ispe is 1, avcC is 2 and marked essential. Adding a property before them means
// renumbering. Without with_avcC the payload is ignored.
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
  // A 2-byte length, 0x0003, then a NAL unit of three bytes.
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

  // Registration has to come before decode_image, because decoder_id selects the record by its
  // id_name.
  REQUIRE_FALSE(register_decoder(&kCaptureRecord));
  orvi_decoding_options* options = orvi_decoding_options_alloc();
  options->decoder_id = "avc-capture";
  auto decoded = item->decode_image(*options, false, 0, 0);
  // Freed before the checks, since a failing REQUIRE leaves the test at once.
  orvi_decoding_options_free(options);

  // Failure is the expected outcome here: capture_decode returns an error after the data has been
  // pushed.
  REQUIRE_FALSE(decoded);
  CHECK(decoded.error().message == "captured");
  // The item's 2-byte NAL lengths reach the plug-in as 4-byte lengths.
  Bytes expected = nals;
  expected.insert(expected.end(), {0x00, 0x00, 0x00, 0x03, 0x65, 0x88, 0x80});
  CHECK(g_pushed == expected);
}

TEST_CASE("an avc1 item without avcC cannot be decoded", "[avc]") {
  // The item has only its ispe property. Reading the file must still succeed; the error is kept on
  // the item, and its luma depth is reported as -1.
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
  // 0xE1 announces one SPS and 0x00, 0x10 gives it 16 bytes, but the payload ends there, so the
  // box cannot be parsed.
  const Bytes file = avc_file({0x01, 0x4D, 0x40, 0x1F, 0xFF, 0xE1, 0x00, 0x10}, true, {0x00});
  OrviContext ctx;
  // Only the item is lost, not the file.
  REQUIRE_FALSE(ctx.read_from_memory(file.data(), file.size(), true));
  auto item = ctx.get_image(1);
  REQUIRE(item);
  CHECK(item->get_item_error());
  // The item keeps its AVC type although it has no decoder to offer.
  CHECK_FALSE(std::dynamic_pointer_cast<ImageItem_AVC>(item)->get_decoder().value());
}
