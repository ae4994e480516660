// The HEVC decoder object and the hvc1 image item: answers from hvcC, the
// data handed to the plug-in, and decoded images checked against what the
// configuration announced.
#include "decoder_hevc.h"

#include <catch2/catch_test_macros.hpp>
#include <catch2/generators/catch_generators.hpp>
#include <memory>
#include <string>
#include <vector>

#include "core/api_structs.h"
#include "core/boxes/box_bytes.h"
#include "core/boxes/hvcC_records.h"
#include "core/context.h"
#include "core/plugin_registry.h"
#include "image-items/image_item_hevc.h"
#include "support/codec_file_builder.h"
#include "support/codec_streams.h"
#include "support/heif_builder.h"

using namespace orvi;
using hvcC_records::Bytes;

namespace {

// The hvcC record with another length size (1 to 4).
Bytes with_length_size(Bytes record, int length_size) {
  // The low two bits of byte 21 hold the length size minus one: 1 is stored as 0, 2 as 1, 4 as 3.
  // The mask keeps the six bits above them. The record must have at least 22 bytes, and a length
  // size outside 1 to 4 would spill into the other bits.
  record[21] = static_cast<uint8_t>((record[21] & 0xFC) | (length_size - 1));
  return record;
}

// Builds a file with one hvc1 item. Its property indices are 1-based positions in f.properties, so
// ispe must stay first and hvcC second; the flag beside each index marks hvcC as essential and
// ispe as not. The data goes in untouched, so the caller has to write its NAL lengths in the size
// that the record announces.
Bytes hevc_file(const Bytes& hvcC_record, const Bytes& data, uint32_t w = 64, uint32_t h = 48) {
  heif_builder::File f;
  f.properties.push_back(heif_builder::ispe(w, h));
  f.properties.push_back(heif_builder::box("hvcC", hvcC_record));
  heif_builder::Item item;
  item.id = 1;
  item.type = "hvc1";
  item.properties = {{1, false}, {2, true}};
  item.data = data;
  f.items.push_back(item);
  return heif_builder::build(f);
}

// A decoder record (version 4) that keeps what it is given and returns an
// image of the size, chroma and depth the test sets.
struct TestImage {
  // The defaults agree with an item built by hevc_file from kMain at its default size, so a plain
  // TestImage{} decodes without error or warning. The case tables fill this struct by position,
  // which ties them to the order of the members.
  uint32_t width = 64, height = 48;
  orvi_chroma chroma = orvi_chroma_420;
  int luma_bits = 8, chroma_bits = 8;
};
TestImage g_image;
// Doubles as the decoder handle: test_new gives out its address and empties it, so it holds the
// bytes pushed since the latest decoder was made.
Bytes g_pushed;
// Keeps the pointer itself, so that a test can tell the context's own limits object from a copy
// with equal values.
const orvi_security_limits* g_limits = nullptr;
int g_next_image_calls = 0;
// Tests that compare this with an exact number set it to zero first, because the count otherwise
// carries over from one run to the next.
int g_new_calls = 0;

const orvi_error kOk = {orvi_error_Ok, orvi_suberror_Unspecified, "Success"};

const char* test_name() { return "hevc test"; }
// The answer is also a priority. With 1, this plug-in comes after one that answers 50 when the
// caller names none.
int test_supports(orvi_compression_format f) { return f == orvi_compression_HEVC ? 1 : 0; }
orvi_error test_new(void** d) {
  g_new_calls++;
  *d = &g_pushed;
  g_pushed.clear();
  return kOk;
}
// Nothing to release: the handle is the address of a global.
void test_free(void*) {}
// Appends, so that data arriving in several calls ends up as one run of bytes in g_pushed, in the
// order of the calls.
orvi_error test_push(void*, const void* data, size_t size) {
  auto* p = static_cast<const uint8_t*>(data);
  g_pushed.insert(g_pushed.end(), p, p + size);
  return kOk;
}
// Ignores the pushed bytes and makes the picture from g_image alone, which a test therefore has to
// set before it decodes. The new orvi_image is handed over to the caller.
orvi_error test_decode(void*, orvi_image** out) {
  const TestImage& t = g_image;
  auto img = std::make_shared<OrviPixelImage>();
  const orvi_colorspace cs =
      t.chroma == orvi_chroma_monochrome ? orvi_colorspace_monochrome : orvi_colorspace_YCbCr;
  img->create(t.width, t.height, cs, t.chroma);
  if (img->add_plane(orvi_channel_Y, t.width, t.height, t.luma_bits, nullptr)) return kOk;
  if (t.chroma != orvi_chroma_monochrome) {
    // Chroma is halved across for 4:2:0 and 4:2:2, but down only for 4:2:0, rounding up for odd
    // sizes. A 64x48 picture gets 32x24 chroma planes in 4:2:0 and 64x48 ones in 4:4:4.
    const uint32_t cw = t.chroma == orvi_chroma_444 ? t.width : (t.width + 1) / 2;
    const uint32_t ch = t.chroma == orvi_chroma_420 ? (t.height + 1) / 2 : t.height;
    for (orvi_channel c : {orvi_channel_Cb, orvi_channel_Cr}) {
      if (img->add_plane(c, cw, ch, t.chroma_bits, nullptr)) return kOk;
    }
  }
  *out = new orvi_image{img};
  return kOk;
}
// Notes the limits and the call, then decodes just as test_decode does, so both entry points
// return the same picture.
orvi_error test_decode_next(void* d, orvi_image** out, const orvi_security_limits* limits) {
  g_limits = limits;
  g_next_image_calls++;
  return test_decode(d, out);
}

// Members not set here stay zero through p{}. The last test takes this record as a base and
// replaces only its name, priority and new_decoder.
orvi_decoder_plugin make_record() {
  orvi_decoder_plugin p{};
  p.plugin_api_version = 4;
  p.get_plugin_name = test_name;
  p.does_support_format = test_supports;
  p.new_decoder = test_new;
  p.free_decoder = test_free;
  p.push_data = test_push;
  p.decode_image = test_decode;
  p.id_name = "hevc-test";
  p.decode_next_image = test_decode_next;
  return p;
}

// Registration takes this object's address, so it lives as long as the program.
const orvi_decoder_plugin kRecord = make_record();

// Registers the same record again on each call, which must not be an error. Naming the plug-in
// keeps other registered HEVC decoders, such as the failing one of the last test, from being
// chosen. The options are freed before any caller checks the result, so a failed check there
// cannot leak them.
Result<std::shared_ptr<OrviPixelImage>> decode(OrviContext& ctx) {
  REQUIRE_FALSE(register_decoder(&kRecord));
  orvi_decoding_options* options = orvi_decoding_options_alloc();
  options->decoder_id = "hevc-test";
  auto decoded = ctx.get_image(1)->decode_image(*options, false, 0, 0);
  orvi_decoding_options_free(options);
  return decoded;
}

}  // namespace

// Works on the box alone, with neither a file nor a plug-in, so the answers can come only from the
// record.
TEST_CASE("Decoder_HEVC answers from the hvcC box", "[hevc]") {
  struct Case {
    const char* what;
    Bytes record;
    orvi_colorspace colorspace;
    orvi_chroma chroma;
    int luma, chroma_depth;
  };
  auto c = GENERATE_COPY(values<Case>({
      {"Main", hvcC_records::kMain, orvi_colorspace_YCbCr, orvi_chroma_420, 8, 8},
      {"Main 10 4:2:2", hvcC_records::kMain10, orvi_colorspace_YCbCr, orvi_chroma_422, 10, 10},
      {"monochrome 12 bits", hvcC_records::kMonoNoArrays, orvi_colorspace_monochrome,
       orvi_chroma_monochrome, 12, 12},
  }));
  INFO(c.what);
  auto hvcC = box_bytes::parse_as<Box_hvcC>(box_bytes::box("hvcC", c.record));
  Decoder_HEVC decoder(hvcC);
  CHECK(decoder.get_compression_format() == orvi_compression_HEVC);
  CHECK(decoder.get_luma_bits_per_pixel() == c.luma);
  CHECK(decoder.get_chroma_bits_per_pixel() == c.chroma_depth);
  // Both start as undefined, so the checks below also show that the call filled them in.
  orvi_colorspace colorspace = orvi_colorspace_undefined;
  orvi_chroma chroma = orvi_chroma_undefined;
  CHECK_FALSE(decoder.get_coded_image_colorspace(&colorspace, &chroma));
  CHECK(colorspace == c.colorspace);
  CHECK(chroma == c.chroma);
}

// hevc_file writes ispe and hvcC only, so there is no pixi to take the depth from, and its absence
// must not count as an item error.
TEST_CASE("an hvc1 item without pixi reports its depths from hvcC", "[hevc]") {
  const Bytes file = hevc_file(hvcC_records::kMain10, {0x00, 0x02, 0x26, 0x01});
  OrviContext ctx;
  REQUIRE_FALSE(ctx.read_from_memory(file.data(), file.size(), true));
  auto item = ctx.get_image(1);
  REQUIRE(std::dynamic_pointer_cast<ImageItem_HEVC>(item));
  CHECK_FALSE(item->get_item_error());
  CHECK(item->get_luma_bits_per_pixel() == 10);
  CHECK(item->get_chroma_bits_per_pixel() == 10);
}

TEST_CASE("the plug-in gets the header NAL units, then the item's NAL units behind 4-byte lengths",
          "[hevc]") {
  // One 3-byte slice NAL unit and one 1-byte unit, with each length size.
  struct Case {
    int length_size;
    Bytes data;
  };
  // All rows carry the same two units, 26 01 AF and 4E; only the width of the length fields in
  // front of them changes. The output must therefore be the same for every row.
  auto c = GENERATE(values<Case>({
      {1, {0x03, 0x26, 0x01, 0xAF, 0x01, 0x4E}},
      {2, {0x00, 0x03, 0x26, 0x01, 0xAF, 0x00, 0x01, 0x4E}},
      {3, {0x00, 0x00, 0x03, 0x26, 0x01, 0xAF, 0x00, 0x00, 0x01, 0x4E}},
      {4, {0x00, 0x00, 0x00, 0x03, 0x26, 0x01, 0xAF, 0x00, 0x00, 0x00, 0x01, 0x4E}},
  }));
  INFO("length size " << c.length_size);
  const Bytes file = hevc_file(with_length_size(hvcC_records::kMain, c.length_size), c.data);
  OrviContext ctx;
  REQUIRE_FALSE(ctx.read_from_memory(file.data(), file.size(), true));

  g_image = TestImage{};
  auto decoded = decode(ctx);
  INFO((decoded ? "" : decoded.error().message));
  REQUIRE(decoded);
  // Three header units of 4, 3 and 2 bytes, whose first bytes 0x40, 0x42 and 0x44 give the NAL
  // types 32, 33 and 34 (VPS, SPS, PPS), then the item's units of 3 and 1 bytes. The SPS here ends
  // before any picture size, and the decode still has to succeed: a set that gives no size must
  // not be taken for a mismatch with ispe.
  const Bytes expected = {0, 0,    0,    4,    0x40, 0x01, 0x0C, 0x01, 0,    0,    0,
                          3, 0x42, 0x01, 0x01, 0,    0,    0,    2,    0x44, 0x01, 0,
                          0, 0,    3,    0x26, 0x01, 0xAF, 0,    0,    0,    1,    0x4E};
  CHECK(g_pushed == expected);

  // A version 4 record gets the context's limits.
  CHECK(g_next_image_calls > 0);
  CHECK(g_limits == ctx.get_security_limits());
}

TEST_CASE("item data whose NAL lengths run past it is refused before the plug-in", "[hevc]") {
  // With 2-byte lengths: 9 bytes announced where 2 follow; a single byte, too short for a length;
  // and a complete 1-byte unit followed by half a length.
  auto data = GENERATE(values<Bytes>({{0x00, 0x09, 0x26, 0x01}, {0x00}, {0x00, 0x01, 0x26, 0x00}}));
  const Bytes file = hevc_file(with_length_size(hvcC_records::kMain, 2), data);
  OrviContext ctx;
  REQUIRE_FALSE(ctx.read_from_memory(file.data(), file.size(), true));
  g_image = TestImage{};
  auto decoded = decode(ctx);
  REQUIRE_FALSE(decoded);
  // The test plug-in accepts any bytes and g_image fits the item, so this error has to come from
  // the library's own reading of the lengths.
  CHECK(decoded.error().error_code == orvi_error_Invalid_input);
}

TEST_CASE("a decoded image of another size is an error; of another depth or chroma, a warning",
          "[hevc]") {
  struct Case {
    const char* what;
    TestImage image;
    bool ok;
    const char* difference;  // in the warning; nullptr: none
  };
  // The item announces 64x48, 4:2:0 and 8 bits in every row. The numbers in the chroma texts are
  // HEVC's chroma_format_idc: 0 is monochrome, 1 is 4:2:0, 3 is 4:4:4.
  auto c = GENERATE(values<Case>({
      {"as announced", {64, 48, orvi_chroma_420, 8, 8}, true, nullptr},
      {"wider", {80, 48, orvi_chroma_420, 8, 8}, false, nullptr},
      {"lower", {64, 32, orvi_chroma_420, 8, 8}, false, nullptr},
      {"4:4:4",
       {64, 48, orvi_chroma_444, 8, 8},
       true,
       "chroma format 3 where the configuration announces 1"},
      {"monochrome",
       {64, 48, orvi_chroma_monochrome, 8, 8},
       true,
       "chroma format 0 where the configuration announces 1"},
      {"10-bit luma",
       {64, 48, orvi_chroma_420, 10, 8},
       true,
       "10 bits where the configuration announces 8"},
      {"10-bit chroma",
       {64, 48, orvi_chroma_420, 8, 10},
       true,
       "10-bit chroma where the configuration announces 8"},
  }));
  INFO(c.what);
  const Bytes file = hevc_file(hvcC_records::kMain, {0, 0, 0, 2, 0x26, 0x01});
  OrviContext ctx;
  REQUIRE_FALSE(ctx.read_from_memory(file.data(), file.size(), true));
  g_image = c.image;
  auto decoded = decode(ctx);
  REQUIRE(static_cast<bool>(decoded) == c.ok);
  if (!c.ok) {
    // The error names the plug-in and not the input, since the file itself is consistent here.
    CHECK(decoded.error().error_code == orvi_error_Decoder_plugin_error);
    INFO(decoded.error().message);
    CHECK(decoded.error().message.find("announces") != std::string::npos);
    return;
  }
  // The picture comes as decoded.
  CHECK((*decoded)->get_width() == 64);
  CHECK((*decoded)->get_chroma_format() == c.image.chroma);
  const auto& warnings = (*decoded)->get_warnings();
  if (!c.difference) {
    CHECK(warnings.empty());
  } else {
    // Exactly one: a monochrome picture, for instance, must not bring a second warning about the
    // depth of the chroma planes it lacks.
    REQUIRE(warnings.size() == 1);
    INFO(warnings[0].message);
    CHECK(warnings[0].message.find(c.difference) != std::string::npos);
  }
}

TEST_CASE("an hvc1 item whose hvcC is broken or missing cannot be decoded", "[hevc]") {
  // The first record is cut off after one byte; the empty one stands for no hvcC box at all.
  auto record = GENERATE(values<Bytes>({{0x01}, {}}));
  heif_builder::File f;
  f.properties.push_back(heif_builder::ispe(64, 48));
  heif_builder::Item item;
  item.id = 1;
  item.type = "hvc1";
  item.properties = {{1, false}};
  // The box and the reference to it are added together, since index 2 would otherwise point past
  // the end of the property list.
  if (!record.empty()) {
    f.properties.push_back(heif_builder::box("hvcC", record));
    item.properties.push_back({2, true});
  }
  item.data = {0, 0, 0, 1, 0x26};
  f.items.push_back(item);
  const Bytes file = heif_builder::build(f);

  // Only the item is lost, not the file.
  OrviContext ctx;
  REQUIRE_FALSE(ctx.read_from_memory(file.data(), file.size(), true));
  auto image = ctx.get_image(1);
  REQUIRE(image);
  CHECK(image->get_item_error());
  // -1 is the answer for a depth that is not known, as no configuration could be read.
  CHECK(image->get_luma_bits_per_pixel() == -1);
}

TEST_CASE("an SPS whose picture size is not the item's ispe is refused before the plug-in",
          "[hevc]") {
  // A 64 x 64 picture from x265 (no conformance window), its SPS rewritten
  // to other coded sizes; the item says 64 x 64 in every case.
  std::string path;
  // Catch2 runs the body again for each generated row; the static keeps x265 to a single run.
  static const Bytes stream =
      codec_streams::x265_stream(codec_streams::Picture(64, 64, "420", 8), &path);
  struct Case {
    uint32_t width, height;
    bool refused;
  };
  auto c = GENERATE(values<Case>({
      {16384, 16384, true},  // a 500 MB picture for a 393-byte item
      {72, 64, true},        // one coding block wider
      {64, 56, true},        // one coding block less
      {8, 8, true},
      {64, 64, false},
  }));
  INFO(c.width << "x" << c.height);

  Bytes edited;
  int sps_count = 0;
  for (const Bytes& nal : codec_files::split_annexb(stream)) {
    // 33 is the NAL unit type of an HEVC sequence parameter set. Units of other types pass through
    // unchanged.
    const bool sps = codec_files::hevc_nal_type(nal) == 33;
    const Bytes unit = sps ? codec_files::hevc_sps_with_size(nal, c.width, c.height) : nal;
    if (sps) {
      sps_count++;
      // The editor changes nothing else: the size as it was gives the set.
      CHECK((codec_files::hevc_sps_with_size(nal, 64, 64) == nal));
    }
    // The units were split out of the stream, so each gets a start code again to form the Annex B
    // input that heic_from_annexb reads.
    edited.insert(edited.end(), {0, 0, 0, 1});
    edited.insert(edited.end(), unit.begin(), unit.end());
  }
  // Without an SPS in the stream nothing would have been rewritten, and the rows would all test
  // the same 64x64 picture.
  REQUIRE(sps_count == 1);
  codec_files::HeicOptions options;
  // Fixed at 64x64 whatever the rewritten SPS says, so that the two agree only in the last row.
  options.ispe_width = 64;
  options.ispe_height = 64;
  const Bytes file = codec_files::heic_from_annexb(edited, options);

  OrviContext ctx;
  REQUIRE_FALSE(ctx.read_from_memory(file.data(), file.size(), true));
  g_image = TestImage{};
  // The default height of 48 would make the accepted row fail after decoding, for a picture of the
  // wrong size.
  g_image.height = 64;
  g_new_calls = 0;
  auto decoded = decode(ctx);
  if (c.refused) {
    REQUIRE_FALSE(decoded);
    CHECK(decoded.error().error_code == orvi_error_Invalid_input);
    CHECK(decoded.error().sub_error_code == orvi_suberror_Invalid_image_size);
    CHECK(decoded.error().message == "The HEVC sequence parameter set gives a picture of " +
                                         std::to_string(c.width) + "x" + std::to_string(c.height) +
                                         " pixels where the item announces 64x64");
    // The plug-in was never asked to make a decoder.
    CHECK(g_new_calls == 0);
  } else {
    INFO((decoded ? "" : decoded.error().message));
    CHECK(decoded);
    CHECK(g_new_calls == 1);
  }
}

TEST_CASE("a plug-in that cannot make a decoder gives way to the next one", "[hevc]") {
  // Static, because the lambda below must convert to a plain function pointer and so cannot
  // capture a local variable.
  static int failed_calls = 0;
  // Static as well: the registry is given its address, and the body runs once for each SECTION.
  static const orvi_decoder_plugin cannot_make = [] {
    orvi_decoder_plugin p = make_record();
    p.id_name = "hevc-cannot-make";
    p.does_support_format = [](orvi_compression_format f) {
      // 50 outranks the 1 of test_supports, so this plug-in is tried first.
      return f == orvi_compression_HEVC ? 50 : 0;
    };
    p.new_decoder = [](void**) {
      failed_calls++;
      return orvi_error{orvi_error_Memory_allocation_error, orvi_suberror_Unspecified,
                        "no decoder today"};
    };
    return p;
  }();
  REQUIRE_FALSE(register_decoder(&cannot_make));
  REQUIRE_FALSE(register_decoder(&kRecord));

  const Bytes file = hevc_file(hvcC_records::kMain, {0x00, 0x00, 0x00, 0x03, 0x26, 0x01, 0xAF});
  OrviContext ctx;
  REQUIRE_FALSE(ctx.read_from_memory(file.data(), file.size(), true));
  g_image = TestImage{};
  // Both counters outlive a run of the body, so each SECTION starts them from zero.
  failed_calls = 0;
  g_new_calls = 0;
  orvi_decoding_options* options = orvi_decoding_options_alloc();

  SECTION("chosen by priority: the next plug-in decodes") {
    auto decoded = ctx.get_image(1)->decode_image(*options, false, 0, 0);
    INFO((decoded ? "" : decoded.error().message));
    CHECK(decoded);
    // One failed attempt, then one decoder made by kRecord: the failing plug-in is not asked
    // twice.
    CHECK(failed_calls == 1);
    CHECK(g_new_calls == 1);
  }
  SECTION("named: its error stands") {
    // Naming a plug-in rules out the fallback: its own message reaches the caller, and kRecord is
    // never asked although it could decode the item.
    options->decoder_id = "hevc-cannot-make";
    auto decoded = ctx.get_image(1)->decode_image(*options, false, 0, 0);
    REQUIRE_FALSE(decoded);
    CHECK(decoded.error().message == "no decoder today");
    CHECK(g_new_calls == 0);
  }
  orvi_decoding_options_free(options);
}
