/*
 * Runs OrviContext on small files that heif_builder assembles in memory: reading and relating
 * items, keeping errors per item, decoding, encoding and writing back. Coded images pass through
 * the fake EVC plug-ins, whose data form is simple enough to write expected samples by hand; the
 * tests near the end use the library's own uncompressed encoder instead. A test that decodes or
 * encodes EVC items has to call register_fakes() first. Tests that just read a file do without it,
 * because coded bytes are not looked at until an image is decoded.
 */
#include "core/context.h"

#include <algorithm>
#include <catch2/catch_test_macros.hpp>
#include <catch2/generators/catch_generators.hpp>
#include <cstring>
#include <string>

#include "core/api_structs.h"
#include "core/boxes/property_boxes.h"
#include "core/boxes/transform_boxes.h"
#include "core/color-conversion/colorconversion.h"
#include "core/plugin_registry.h"
#include "core/security_limits.h"
#include "support/heif_builder.h"

using namespace orvi;

namespace hb = heif_builder;

// A decoder plug-in for EVC items whose "coded" data is: width, height, then
// width × height 8-bit samples of a monochrome image. An encoder plug-in
// writes the same form. Both are registered for these tests only; the
// library has no EVC codec of its own.
namespace {

// State behind the void* that the plug-in interface passes around. The pushed bytes are gathered
// here and interpreted in fake_decode_image.
struct FakeDecoder {
  std::vector<uint8_t> data;
  int pushes = 0;
};

// The instance belongs to the caller, which gives it back through fake_free_decoder. The encoder
// pair below works the same way.
orvi_error fake_new_decoder(void** dec) {
  *dec = new FakeDecoder;
  return orvi_error_ok;
}

void fake_free_decoder(void* dec) { delete static_cast<FakeDecoder*>(dec); }

orvi_error fake_push_data(void* dec, const void* data, size_t size) {
  auto* d = static_cast<FakeDecoder*>(dec);
  const auto* bytes = static_cast<const uint8_t*>(data);
  // Appending lets the coded data arrive in several pushes. Nothing is checked here, so broken
  // data is not reported before decoding.
  d->data.insert(d->data.end(), bytes, bytes + size);
  d->pushes++;
  return orvi_error_ok;
}

orvi_error fake_decode_image(void* dec, orvi_image** out) {
  auto* d = static_cast<FakeDecoder*>(dec);
  // The length is tested first because the second condition reads both size bytes. The total must
  // match exactly: {2, 2, 1} has 3 bytes where 2 + 2 * 2 = 6 are needed and is refused, and
  // surplus bytes are refused too.
  if (d->data.size() < 2 || d->data.size() != 2u + size_t{d->data[0]} * d->data[1]) {
    return {orvi_error_Decoder_plugin_error, orvi_suberror_Unspecified, "fake: bad data"};
  }
  uint32_t w = d->data[0], h = d->data[1];
  auto img = std::make_shared<OrviPixelImage>();
  img->create(w, h, orvi_colorspace_monochrome, orvi_chroma_monochrome);
  // An Error converts to true when it holds a failure, so this branch is the failure path.
  if (img->add_plane(orvi_channel_Y, w, h, 8, nullptr)) {
    return {orvi_error_Decoder_plugin_error, orvi_suberror_Unspecified, "fake: no plane"};
  }
  size_t stride;
  uint8_t* p = img->get_plane(orvi_channel_Y, &stride);
  // Coded rows are packed while plane rows lie stride bytes apart, hence one copy per row. With w
  // = 3, row 1 is read from index 2 + 1 * 3 = 5.
  for (uint32_t y = 0; y < h; y++) std::memcpy(p + y * stride, &d->data[2 + y * w], w);
  *out = new orvi_image{img};
  return orvi_error_ok;
}

// Fails whatever was pushed, with a suberror and a text of its own, so that a test can recognise
// them after they have passed through the context.
orvi_error failing_decode_image(void*, orvi_image** out) {
  *out = nullptr;
  return {orvi_error_Decoder_plugin_error, orvi_suberror_Unsupported_codec_configuration,
          "fake: refused"};
}

// Both decoders claim EVC and are registered together. The working one has to return the higher
// value: tests that name no decoder expect its samples, and the failing one is reached by its id.
int fake_supports(orvi_compression_format f) { return f == orvi_compression_EVC ? 20 : 0; }
int failing_supports(orvi_compression_format f) { return f == orvi_compression_EVC ? 10 : 0; }
const char* fake_name() { return "fake"; }

orvi_decoder_plugin make_fake_decoder(bool failing) {
  // Value initialisation leaves the callbacks that are not assigned below null.
  orvi_decoder_plugin p{};
  p.plugin_api_version = 3;
  p.get_plugin_name = fake_name;
  p.does_support_format = failing ? failing_supports : fake_supports;
  p.new_decoder = fake_new_decoder;
  p.free_decoder = fake_free_decoder;
  p.push_data = fake_push_data;
  p.decode_image = failing ? failing_decode_image : fake_decode_image;
  // This is the name that the decoder_id decoding option selects by, so the two plug-ins need
  // different ones.
  p.id_name = failing ? "fake-evc-failing" : "fake-evc";
  return p;
}

// The registry receives the addresses of these objects. Static storage keeps the addresses valid
// for as long as the tests run.
const orvi_decoder_plugin fake_decoder = make_fake_decoder(false);
const orvi_decoder_plugin failing_decoder = make_fake_decoder(true);

// Carries one coded image from fake_encode_image to fake_get_compressed_data. A test sets fail to
// make the next encode return an error.
struct FakeEncoder {
  std::vector<uint8_t> out;
  bool handed_out = false;
  bool fail = false;
};

orvi_error fake_new_encoder(void** enc) {
  *enc = new FakeEncoder;
  return orvi_error_ok;
}

void fake_free_encoder(void* enc) { delete static_cast<FakeEncoder*>(enc); }

orvi_error fake_encode_image(void* enc, const orvi_image* image, orvi_image_input_class) {
  auto* e = static_cast<FakeEncoder*>(enc);
  if (e->fail) return {orvi_error_Encoder_plugin_error, orvi_suberror_Unspecified, "fake: no"};
  const auto& img = image->image;
  size_t stride;
  const uint8_t* p = img->get_plane(orvi_channel_Y, &stride);
  if (!p) return {orvi_error_Encoder_plugin_error, orvi_suberror_Unspecified, "fake: no Y"};
  // Width and height take one byte each, as fake_decode_image expects, so an image must be at most
  // 255 samples wide and high to come back with its own size.
  e->out = {static_cast<uint8_t>(img->get_width()), static_cast<uint8_t>(img->get_height())};
  for (uint32_t y = 0; y < img->get_height(); y++) {
    // Copies just the visible width of each row. Stride padding would make the data longer than
    // the decoder's exact length check allows.
    e->out.insert(e->out.end(), p + y * stride, p + y * stride + img->get_width());
  }
  // Starts a new hand-out. Without this, a second image encoded with the same instance would yield
  // no data, because the flag is still set from the first.
  e->handed_out = false;
  return orvi_error_ok;
}

// Hands out the data in two pieces, then null; the outputs are left
// untouched at the end.
orvi_error fake_get_compressed_data(void* enc, uint8_t** data, int* size, orvi_encoded_data_type*) {
  auto* e = static_cast<FakeEncoder*>(enc);
  static thread_local int piece = 0;
  // Reports success without writing anything, so a caller recognises the end only if it set its
  // data pointer to null before the call.
  if (e->handed_out) return orvi_error_ok;
  // Two pieces make the caller join the data itself. The second piece is the size minus half, so
  // an odd byte is kept: 5 bytes go out as 2 and 3. Both pointers refer to e->out and hold until
  // the next encode or until the encoder is freed.
  size_t half = e->out.size() / 2;
  if (piece == 0) {
    *data = e->out.data();
    *size = static_cast<int>(half);
    piece = 1;
  } else {
    *data = e->out.data() + half;
    *size = static_cast<int>(e->out.size() - half);
    piece = 0;
    e->handed_out = true;
  }
  return orvi_error_ok;
}

// Asks for monochrome whatever the input was, since fake_encode_image reads nothing but the Y
// plane.
void fake_query_colorspace(orvi_colorspace* cs, orvi_chroma* chroma) {
  *cs = orvi_colorspace_monochrome;
  *chroma = orvi_chroma_monochrome;
}

orvi_encoder_plugin make_fake_encoder() {
  orvi_encoder_plugin p{};
  p.plugin_api_version = 1;
  // Makes this the encoder for EVC. Images encoded with it become items of type 'evc1', which the
  // round trip test checks and the fake decoder can read back.
  p.compression_format = orvi_compression_EVC;
  p.id_name = "fake-evc-enc";
  p.priority = 10;
  p.get_plugin_name = fake_name;
  p.new_encoder = fake_new_encoder;
  p.free_encoder = fake_free_encoder;
  p.encode_image = fake_encode_image;
  p.get_compressed_data = fake_get_compressed_data;
  p.query_input_colorspace = fake_query_colorspace;
  return p;
}

const orvi_encoder_plugin fake_encoder = make_fake_encoder();

struct RegisterFakes {
  RegisterFakes() {
    register_decoder(&fake_decoder);
    register_decoder(&failing_decoder);
    register_encoder(&fake_encoder);
  }
};

// The function-local static registers the plug-ins on the first call and does nothing on later
// ones. Tests can therefore run alone or in any order, as long as those that need the plug-ins
// call this themselves.
void register_fakes() { static RegisterFakes once; }

// Builds the form that fake_decode_image reads: coded(2, 1, {7, 8}) gives the bytes 2, 1, 7, 8.
// The number of samples is not compared with w * h; the caller has to pass matching values.
std::vector<uint8_t> coded(uint8_t w, uint8_t h, const std::vector<uint8_t>& samples) {
  std::vector<uint8_t> d(2 + samples.size());
  d[0] = w;
  d[1] = h;
  std::copy(samples.begin(), samples.end(), d.begin() + 2);
  return d;
}

// Returns the rows packed, without stride padding, so that planes with different strides can be
// compared as plain vectors. The size is the channel's own. A missing channel ends the test at the
// REQUIRE.
std::vector<uint8_t> samples_of(const OrviPixelImage& img, orvi_channel c) {
  size_t stride;
  const uint8_t* p = img.get_plane(c, &stride);
  REQUIRE(p);
  std::vector<uint8_t> out;
  for (uint32_t y = 0; y < img.get_height(c); y++) {
    out.insert(out.end(), p + y * stride, p + y * stride + img.get_width(c));
  }
  return out;
}

orvi_decoding_options default_options() {
  // Zeroed fields mean that no decoder is named and transformations are applied. The colour
  // conversion options have defaults of their own and are filled in separately.
  orvi_decoding_options o{};
  o.color_conversion_options = default_color_conversion_options();
  return o;
}

// Each pair in props is an index into the file's properties and the essential flag. Indices count
// from 1 as in ipma, so {1, false} is the first entry of f.properties, not essential.
hb::Item evc_item(uint32_t id, std::vector<std::pair<uint16_t, bool>> props,
                  std::vector<uint8_t> data) {
  hb::Item item;
  item.id = id;
  item.type = "evc1";
  item.properties = std::move(props);
  item.data = std::move(data);
  return item;
}

// An item class whose loading fails.
class ImageItem_failing_load : public ImageItem {
 public:
  ImageItem_failing_load(OrviContext* ctx, orvi_item_id id) : ImageItem(ctx, id) {}
  uint32_t get_infe_type() const override { return fourcc("tst1"); }
  Error on_load_file() override {
    return Error(orvi_error_Invalid_input, orvi_suberror_Unspecified, "test item does not load");
  }
};
// Ties the type 'tst1' to the class above. As a namespace-scope object it is constructed before
// the test that reads such an item runs.
ImageItemRegistrar<ImageItem_failing_load> failing_load_registrar(fourcc("tst1"));

Error read(OrviContext& ctx, const std::vector<uint8_t>& bytes) {
  return ctx.read_from_memory(bytes.data(), bytes.size(), true);
}

}  // namespace

TEST_CASE("which images are top-level, and how images relate", "[context]") {
  // By index, the properties are 1 the ispe of the large images, 2 an alpha type, 3 a depth type,
  // 4 a type the library gives no role, and 5 the ispe of the thumbnail.
  hb::File f;
  f.properties = {hb::ispe(30, 20), hb::auxC("urn:mpeg:hevc:2015:auxid:1"),
                  hb::auxC("urn:mpeg:mpegB:cicp:systems:auxiliary:depth"),
                  hb::auxC("urn:com:example:aux"), hb::ispe(8, 8)};
  auto hvc = [](uint32_t id, std::vector<std::pair<uint16_t, bool>> props, bool hidden = false) {
    hb::Item i;
    i.id = id;
    i.type = "hvc1";
    i.properties = std::move(props);
    i.hidden = hidden;
    i.data = {1, 2, 3};
    return i;
  };
  f.items = {hvc(1, {{1, false}}),
             hvc(2, {{5, false}}),
             hvc(3, {{1, false}, {2, true}}),
             hvc(4, {{1, false}}, true),
             hvc(6, {{1, false}}),
             hvc(7, {{1, false}}),
             hvc(9, {{1, false}, {3, true}}),
             hvc(10, {{1, false}, {4, true}}),
             hvc(11, {{1, false}})};
  hb::Item grid;
  grid.id = 5;
  grid.type = "grid";
  // Four bytes cover version, flags and the row and column counts. The output size that a grid
  // needs after them is missing, so the item gets an error while the read as a whole still
  // succeeds.
  grid.data = {0, 0, 0, 0};
  hb::Item mime;
  mime.id = 8;
  mime.type = "mime";
  mime.data = {'x'};
  f.items.push_back(grid);
  f.items.push_back(mime);
  // A reference is written as type, from, to. Thumbnails and auxiliary images point at their
  // master, so 2, 3, 9 and 10 all name 1, whereas the grid 5 points at its inputs 6 and 7, and 1
  // points at its alpha image 3 for "prem".
  f.references = {{"thmb", 2, {1}}, {"auxl", 3, {1}},  {"dimg", 5, {6, 7}}, {"cdsc", 8, {1}},
                  {"auxl", 9, {1}}, {"auxl", 10, {1}}, {"prem", 1, {3}}};

  OrviContext ctx;
  Error err = read(ctx, hb::build(f));
  INFO(err.message);
  REQUIRE(err.ok());

  // What drops out: 2 is a thumbnail, 3, 9 and 10 are auxiliary, 4 is hidden, 6 and 7 are inputs
  // of the grid, and 8 is no image. The result is in ascending order of id, although 5 was
  // appended to f.items after 11.
  std::vector<orvi_item_id> top;
  for (const auto& img : ctx.get_top_level_images()) top.push_back(img->get_id());
  // The grid is an image (whose data is broken: it does not decode).
  REQUIRE(top == std::vector<orvi_item_id>{1, 5, 11});
  REQUIRE(ctx.is_image(5));
  REQUIRE(ctx.get_image(5)->get_item_error());

  // Items of types without an image class are not images.
  REQUIRE_FALSE(ctx.is_image(8));
  // Being hidden keeps item 4 out of the top-level list, but it can still be looked up as an
  // image.
  REQUIRE(ctx.is_image(4));

  auto primary = ctx.get_primary_image();
  REQUIRE(primary->get_id() == 1);
  REQUIRE(primary->is_primary());
  REQUIRE(primary->get_width() == 30);
  REQUIRE(primary->get_height() == 20);

  REQUIRE(primary->get_thumbnails().size() == 1);
  REQUIRE(primary->get_thumbnails()[0]->get_id() == 2);
  REQUIRE(ctx.get_image(2)->is_thumbnail());

  REQUIRE(primary->get_alpha_channel()->get_id() == 3);
  REQUIRE(primary->has_alpha_channel());
  REQUIRE(primary->is_premultiplied_alpha());
  REQUIRE(ctx.get_image(3)->is_alpha_channel());
  REQUIRE(primary->get_depth_channel()->get_id() == 9);
  REQUIRE(ctx.get_image(9)->is_depth_channel());

  // The list of auxiliary images also contains the alpha and depth images, not just the one of
  // unknown type.
  std::vector<orvi_item_id> aux;
  for (const auto& a : primary->get_aux_images()) aux.push_back(a->get_id());
  REQUIRE(aux == std::vector<orvi_item_id>{3, 9, 10});
  REQUIRE(ctx.get_image(10)->get_aux_type() == "urn:com:example:aux");

  // An image that no auxl reference points at stays without alpha, even though other images in the
  // same file have it.
  REQUIRE_FALSE(ctx.get_image(11)->has_alpha_channel());
  REQUIRE(ctx.get_image(11)->get_properties().size() == 1);
}

TEST_CASE("the other alpha type names an alpha image too", "[context]") {
  hb::File f;
  f.properties = {hb::ispe(4, 4), hb::auxC("urn:mpeg:mpegB:cicp:systems:auxiliary:alpha")};
  f.items = {evc_item(1, {{1, false}}, {1}), evc_item(2, {{1, false}, {2, true}}, {1})};
  f.references = {{"auxl", 2, {1}}};
  OrviContext ctx;
  // The single byte of coded data would not decode. The read succeeds because it does not look
  // inside coded data.
  REQUIRE(read(ctx, hb::build(f)).ok());
  REQUIRE(ctx.get_primary_image()->get_alpha_channel() == ctx.get_image(2));
  // An alpha image alone does not mean premultiplied colour; that takes a "prem" reference, which
  // this file lacks.
  REQUIRE_FALSE(ctx.get_primary_image()->is_premultiplied_alpha());
  REQUIRE(ctx.get_top_level_images().size() == 1);
}

TEST_CASE("an essential property the library cannot use makes only that item unusable",
          "[context]") {
  register_fakes();

  hb::File f;
  f.properties = {hb::ispe(2, 1), hb::box("abcd", {1, 2, 3}), hb::box("wxyz", {4}),
                  // ispe too short to parse
                  hb::full_box("ispe", 0, 0, {0, 0})};
  const auto data = coded(2, 1, {7, 8});
  // Items 1 and 2 carry an unknown property, first essential, then not; items 3 and 4 do the same
  // with the ispe that fails to parse. All four also have the valid ispe at index 1 and decodable
  // data, so a failure can come only from the second property.
  f.items = {
      evc_item(1, {{1, false}, {2, true}}, data), evc_item(2, {{1, false}, {3, false}}, data),
      evc_item(3, {{1, false}, {4, true}}, data), evc_item(4, {{1, false}, {4, false}}, data)};

  OrviContext ctx;
  Error err = read(ctx, hb::build(f));
  INFO(err.message);
  REQUIRE(err.ok());

  // An unknown property is a missing feature; one that fails to parse is
  // damaged input, reported with its parse error.
  struct Case {
    orvi_item_id id;
    orvi_error_code code;
    orvi_suberror_code sub;
  };
  for (const Case& c :
       {Case{1, orvi_error_Unsupported_feature, orvi_suberror_Unsupported_essential_property},
        Case{3, orvi_error_Invalid_input, orvi_suberror_End_of_data}}) {
    INFO("item " << c.id);
    auto item = ctx.get_image(c.id);
    REQUIRE(item);
    INFO(item->get_item_error().message);
    REQUIRE(item->get_item_error().error_code == c.code);
    REQUIRE(item->get_item_error().sub_error_code == c.sub);
    // By default get_image() returns an item together with its error. With false as the second
    // argument, an item that has an error is treated as absent.
    REQUIRE(ctx.get_image(c.id, false) == nullptr);

    auto r = ctx.decode_image(c.id, orvi_colorspace_undefined, orvi_chroma_undefined,
                              default_options(), false, 0, 0);
    REQUIRE_FALSE(r);
    // Decoding repeats the error stored on the item. The coded data itself is fine, so the decoder
    // would have raised no objection.
    REQUIRE(r.error().error_code == c.code);
    REQUIRE(r.error().sub_error_code == c.sub);
  }

  // Not essential: ignored.
  for (orvi_item_id id : {orvi_item_id{2}, orvi_item_id{4}}) {
    INFO("item " << id);
    REQUIRE(ctx.get_image(id)->get_item_error().ok());
    auto r = ctx.decode_image(id, orvi_colorspace_undefined, orvi_chroma_undefined,
                              default_options(), false, 0, 0);
    REQUIRE(r);
    // For item 4 this also shows that the broken ispe does not get in the way of the valid one.
    REQUIRE(samples_of(**r, orvi_channel_Y) == std::vector<uint8_t>{7, 8});
  }
}

TEST_CASE("a failing on_load_file is kept as the item's error", "[context]") {
  hb::File f;
  f.properties = {hb::ispe(4, 4)};
  hb::Item t;
  t.id = 1;
  t.type = "tst1";
  t.properties = {{1, false}};
  f.items.push_back(t);

  OrviContext ctx;
  // The read must succeed although its one image fails to load: the failure belongs to the item,
  // not to the file.
  REQUIRE(read(ctx, hb::build(f)).ok());
  // The text is compared because it occurs nowhere but in the class above, which proves that this
  // very error was kept and not replaced by a more general one.
  REQUIRE(ctx.get_image(1)->get_item_error().message == "test item does not load");
}

TEST_CASE("the primary item must be an image", "[context]") {
  // Item 2 exists but is no image; 77 and 0 name no item in the file. There are no alternatives,
  // so all three must fail the read.
  for (uint32_t pitm : {2u, 77u, 0u}) {
    INFO("pitm " << pitm);
    hb::File f;
    f.properties = {hb::ispe(4, 4)};
    f.items = {evc_item(1, {{1, false}}, {1})};
    hb::Item mime;
    mime.id = 2;
    mime.type = "mime";
    mime.data = {1};
    f.items.push_back(mime);
    f.primary_item = pitm;

    OrviContext ctx;
    Error err = read(ctx, hb::build(f));
    REQUIRE(err.error_code == orvi_error_Invalid_input);
    REQUIRE(err.sub_error_code == orvi_suberror_No_or_invalid_primary_item);
    // A failed read leaves an empty context behind.
    REQUIRE(ctx.get_all_images().empty());
    REQUIRE(ctx.get_primary_image() == nullptr);
  }
}

// Items 1 and 2 are images, 3 an image with an essential property of no
// known type, 5 no image; pitm and the 'altr' groups vary.
TEST_CASE("a primary item that is no usable image gives way to its first usable alternative",
          "[context]") {
  struct Case {
    const char* name;
    uint32_t pitm;
    std::vector<std::vector<uint32_t>> groups;
    orvi_item_id primary;  // 0: the read fails
  };
  // In the second case 5 is no image, 99 does not exist and 3 is refused, which leaves 2, ahead of
  // 1 in the group's order. In the third, the group {2} does not contain the primary 5, so 2 is
  // not considered and {5, 1} yields 1. Item 3 without a group remains primary because it is at
  // least an image, whereas 5 in the last case is not and the read fails.
  const std::vector<Case> cases = {
      {"a usable primary stays", 1, {{2, 1}}, 1},
      {"no image, an unknown id and a refused image are passed over", 5, {{5, 99, 3, 2, 1}}, 2},
      {"only a group with the primary counts", 5, {{2}, {5, 1}}, 1},
      {"a refused primary", 3, {{3, 1}}, 1},
      {"a refused primary without a group stays", 3, {}, 3},
      {"no usable alternative", 5, {{5, 3}}, 0},
  };
  for (const Case& c : cases) {
    INFO(c.name);
    hb::File f;
    // The second property has an unknown type. Item 3 marks it essential and is refused for that;
    // its coded data is as valid as that of items 1 and 2.
    f.properties = {hb::ispe(1, 1), hb::box("zzzz", {1})};
    f.items = {evc_item(1, {{1, false}}, {1, 1, 10}), evc_item(2, {{1, false}}, {1, 1, 20}),
               evc_item(3, {{1, false}, {2, true}}, {1, 1, 30})};
    hb::Item mime;
    mime.id = 5;
    mime.type = "mime";
    mime.data = {1};
    f.items.push_back(mime);
    f.primary_item = c.pitm;
    hb::Bytes groups;
    for (size_t g = 0; g < c.groups.size(); g++) {
      hb::Bytes altr;
      // An entity group holds its own id, the number of members and then the member ids. Group ids
      // start at 100 to stay clear of the item ids, with which they share one number space.
      hb::put32(altr, static_cast<uint32_t>(100 + g));
      hb::put32(altr, static_cast<uint32_t>(c.groups[g].size()));
      for (uint32_t id : c.groups[g]) hb::put32(altr, id);
      hb::append(groups, hb::full_box("altr", 0, 0, altr));
    }
    // The case without groups gets no grpl box at all, rather than an empty one.
    if (!groups.empty()) f.extra_meta_boxes.push_back(hb::box("grpl", groups));

    OrviContext ctx;
    Error err = read(ctx, hb::build(f));
    // Here 0 stands for a failed read. There is no primary image to inspect, so the loop moves on
    // after checking the error.
    if (c.primary == 0) {
      CHECK(err.sub_error_code == orvi_suberror_No_or_invalid_primary_item);
      continue;
    }
    INFO(err.message);
    REQUIRE_FALSE(err);
    REQUIRE(ctx.get_primary_image());
    CHECK(ctx.get_primary_image()->get_id() == c.primary);
    const auto top = ctx.get_top_level_images();
    // An image that takes over as primary must also be among the top-level images, as a primary
    // named directly would be.
    CHECK(std::any_of(top.begin(), top.end(),
                      [&](const auto& i) { return i->get_id() == c.primary; }));
  }
}

TEST_CASE("an ipma index beyond ipco on an image fails the read", "[context]") {
  hb::File f;
  f.properties = {hb::ispe(4, 4)};
  // There is one property, so index 2 points past the end. The association is not even essential,
  // yet the whole read fails, unlike a property that exists but cannot be used, which affects its
  // item alone.
  f.items = {evc_item(1, {{1, false}, {2, false}}, {1})};
  OrviContext ctx;
  Error err = read(ctx, hb::build(f));
  REQUIRE(err.sub_error_code == orvi_suberror_Ipma_box_references_nonexisting_property);
}

TEST_CASE("the context's security limits are used for reading", "[context]") {
  hb::File f;
  f.properties = {hb::ispe(4, 4)};
  for (uint32_t id = 1; id <= 5; id++) f.items.push_back(evc_item(id, {{1, false}}, {1}));
  auto bytes = hb::build(f);

  OrviContext ctx;
  // Starts from the global limits and changes one field, so that no other limit can cause the
  // refusal.
  orvi_security_limits limits = global_security_limits;
  limits.max_items = 4;
  ctx.set_security_limits(&limits);
  REQUIRE(ctx.get_security_limits()->max_items == 4);
  // Five items against a limit of 4 are refused. The same context is then used for the second
  // read, so a failed read must not leave anything behind that disturbs the next one.
  REQUIRE(read(ctx, bytes).sub_error_code == orvi_suberror_Security_limit_exceeded);

  limits.max_items = 5;
  ctx.set_security_limits(&limits);
  // The limit is inclusive: 5 items pass with max_items at 5.
  REQUIRE(read(ctx, bytes).ok());
  REQUIRE(ctx.get_top_level_images().size() == 5);

  ctx.set_security_limits(nullptr);  // ignored
  REQUIRE(ctx.get_security_limits()->max_items == 5);
}

TEST_CASE("decoding applies the transformations in property order", "[context]") {
  register_fakes();

  // 3 × 2 image: 1 2 3 / 4 5 6
  const auto data = coded(3, 2, {1, 2, 3, 4, 5, 6});

  struct Case {
    const char* name;
    std::vector<std::pair<uint16_t, bool>> props;
    // The expected size after all transformations. A quarter turn exchanges the two sides, so 3 x
    // 2 becomes 2 x 3.
    uint32_t w, h;
    std::vector<uint8_t> samples;
  };
  // ipco: 1 ispe, 2 irot 90, 3 imir mode 0 (top and bottom exchanged), 4 imir
  // mode 1 (left and right exchanged), 5 irot 180
  const std::vector<Case> cases = {
      {"none", {{1, false}}, 3, 2, {1, 2, 3, 4, 5, 6}},
      {"rotate 90 ccw", {{1, false}, {2, true}}, 2, 3, {3, 6, 2, 5, 1, 4}},
      {"mirror top-bottom", {{1, false}, {3, true}}, 3, 2, {4, 5, 6, 1, 2, 3}},
      {"mirror left-right", {{1, false}, {4, true}}, 3, 2, {3, 2, 1, 6, 5, 4}},
      {"rotate then mirror", {{1, false}, {2, true}, {3, true}}, 2, 3, {1, 4, 2, 5, 3, 6}},
      {"mirror then rotate", {{1, false}, {3, true}, {2, true}}, 2, 3, {6, 3, 5, 2, 4, 1}},
      {"rotate 180", {{1, false}, {5, true}}, 3, 2, {6, 5, 4, 3, 2, 1}},
  };

  for (const auto& c : cases) {
    INFO(c.name);
    hb::File f;
    f.properties = {hb::ispe(3, 2), hb::irot(90), hb::imir(0), hb::imir(1), hb::irot(180)};
    f.items = {evc_item(1, c.props, data)};

    OrviContext ctx;
    REQUIRE(read(ctx, hb::build(f)).ok());
    auto item = ctx.get_image(1);
    REQUIRE(item->get_transformed_width() == c.w);
    REQUIRE(item->get_transformed_height() == c.h);
    // The ispe keeps describing the stored image; the transformed size is reported separately.
    REQUIRE(item->get_ispe_width() == 3);

    auto r = ctx.decode_image(1, orvi_colorspace_undefined, orvi_chroma_undefined,
                              default_options(), false, 0, 0);
    INFO(r.error().message);
    REQUIRE(r);
    REQUIRE((*r)->get_width() == c.w);
    REQUIRE((*r)->get_height() == c.h);
    REQUIRE(samples_of(**r, orvi_channel_Y) == c.samples);

    auto opts = default_options();
    // With transformations ignored, every case must return the samples as they were coded, in the
    // stored 3 x 2 layout.
    opts.ignore_transformations = 1;
    auto raw =
        ctx.decode_image(1, orvi_colorspace_undefined, orvi_chroma_undefined, opts, false, 0, 0);
    REQUIRE(raw);
    REQUIRE(samples_of(**raw, orvi_channel_Y) == std::vector<uint8_t>{1, 2, 3, 4, 5, 6});
  }
}

TEST_CASE("decoding: alpha from the auxiliary image, colour profile, decoder choice", "[context]") {
  register_fakes();

  hb::File f;
  f.properties = {hb::ispe(2, 2), hb::auxC("urn:mpeg:hevc:2015:auxid:1"),
                  hb::colr_nclx(9, 16, 9, false)};
  // Both items are plain monochrome images to the decoder. What makes the second one alpha is its
  // auxC property together with the auxl reference to item 1.
  f.items = {evc_item(1, {{1, false}, {3, false}}, coded(2, 2, {10, 20, 30, 40})),
             evc_item(2, {{1, false}, {2, true}}, coded(2, 2, {255, 128, 0, 1}))};
  f.references = {{"auxl", 2, {1}}, {"prem", 1, {2}}};

  OrviContext ctx;
  REQUIRE(read(ctx, hb::build(f)).ok());

  auto r = ctx.decode_image(1, orvi_colorspace_undefined, orvi_chroma_undefined, default_options(),
                            false, 0, 0);
  INFO(r.error().message);
  REQUIRE(r);
  const auto& img = *r;
  REQUIRE(samples_of(*img, orvi_channel_Y) == std::vector<uint8_t>{10, 20, 30, 40});
  REQUIRE(img->has_channel(orvi_channel_Alpha));
  // These are the Y samples of item 2, moved into the alpha channel of the image decoded from item
  // 1.
  REQUIRE(samples_of(*img, orvi_channel_Alpha) == std::vector<uint8_t>{255, 128, 0, 1});
  REQUIRE(img->is_premultiplied_alpha());
  REQUIRE(img->get_color_profile_nclx());
  REQUIRE(img->get_color_profile_nclx()->get_colour_primaries() == 9);
  REQUIRE(img->get_color_profile_nclx()->get_transfer_characteristics() == 16);
  REQUIRE_FALSE(img->get_color_profile_nclx()->get_full_range_flag());

  auto opts = default_options();
  // Naming a decoder overrides the choice by priority. The plug-in's error code, suberror and
  // message must all arrive unchanged.
  opts.decoder_id = "fake-evc-failing";
  auto failed =
      ctx.decode_image(1, orvi_colorspace_undefined, orvi_chroma_undefined, opts, false, 0, 0);
  REQUIRE_FALSE(failed);
  REQUIRE(failed.error().error_code == orvi_error_Decoder_plugin_error);
  REQUIRE(failed.error().sub_error_code == orvi_suberror_Unsupported_codec_configuration);
  REQUIRE(failed.error().message == "fake: refused");

  // An unknown id is an error. There is no fallback to the working decoder, even though it
  // supports the format.
  opts.decoder_id = "no-such-decoder";
  failed = ctx.decode_image(1, orvi_colorspace_undefined, orvi_chroma_undefined, opts, false, 0, 0);
  REQUIRE(failed.error().sub_error_code == orvi_suberror_No_matching_decoder_installed);

  // An untiled image is its own one tile.
  auto tile = ctx.decode_image(1, orvi_colorspace_undefined, orvi_chroma_undefined,
                               default_options(), true, 0, 0);
  REQUIRE(tile);
  // Tile column 1 lies outside the single tile, and item 99 in the next check does not exist. Both
  // must come back as errors.
  REQUIRE_FALSE(ctx.decode_image(1, orvi_colorspace_undefined, orvi_chroma_undefined,
                                 default_options(), true, 1, 0));
  REQUIRE_FALSE(ctx.decode_image(99, orvi_colorspace_undefined, orvi_chroma_undefined,
                                 default_options(), false, 0, 0));

  auto tiling = ctx.get_image(1)->get_orvi_image_tiling();
  REQUIRE(tiling.num_columns == 1);
  REQUIRE(tiling.num_rows == 1);
  REQUIRE(tiling.tile_width == 2);
  REQUIRE(tiling.image_height == 2);
}

TEST_CASE("corrupt coded data is reported by the decoder, not a crash", "[context]") {
  register_fakes();
  hb::File f;
  f.properties = {hb::ispe(2, 2)};
  f.items = {evc_item(1, {{1, false}}, {2, 2, 1})};  // 3 of 6 bytes
  OrviContext ctx;
  // The damage goes unnoticed while reading. It surfaces in the length check of fake_decode_image,
  // and the message below has to be the plug-in's own.
  REQUIRE(read(ctx, hb::build(f)).ok());
  auto r = ctx.decode_image(1, orvi_colorspace_undefined, orvi_chroma_undefined, default_options(),
                            false, 0, 0);
  REQUIRE_FALSE(r);
  REQUIRE(r.error().message == "fake: bad data");
}

TEST_CASE("encoding through a plug-in, writing, reading and decoding again", "[context]") {
  register_fakes();

  auto image = std::make_shared<OrviPixelImage>();
  image->create(3, 2, orvi_colorspace_monochrome, orvi_chroma_monochrome);
  REQUIRE(image->add_plane(orvi_channel_Y, 3, 2, 8, nullptr).ok());
  size_t stride;
  uint8_t* p = image->get_plane(orvi_channel_Y, &stride);
  const uint8_t px[6] = {1, 2, 3, 4, 5, 6};
  // The source rows are packed three bytes apart, the plane's rows stride bytes apart.
  for (int y = 0; y < 2; y++) std::memcpy(p + y * stride, px + y * 3, 3);

  orvi_encoder encoder(&fake_encoder);
  orvi_encoding_options options{};
  options.save_alpha_channel = 1;
  // The orientation is meant to be recorded as a property, not applied to the samples. The checks
  // below rely on that: the ispe width stays 3 while the transformed width is 2.
  options.image_orientation = orvi_orientation_rotate_90_cw;
  options.color_conversion_options = default_color_conversion_options();
  orvi_color_profile_nclx nclx{};
  nclx.color_primaries = orvi_color_primaries_ITU_R_BT_709_5;
  nclx.transfer_characteristics = orvi_transfer_characteristic_linear;
  nclx.matrix_coefficients = orvi_matrix_coefficients_ITU_R_BT_601_6;
  nclx.full_range_flag = 1;
  // The options merely point at nclx, so it has to stay alive until both encodes are done.
  options.output_nclx_profile = &nclx;

  OrviContext ctx;
  auto first = ctx.encode_image(image, &encoder, options, orvi_image_input_class_normal);
  INFO(first.error().message);
  REQUIRE(first);
  // The second image is encoded from the same samples without a rotation, with the same encoder,
  // to show that nothing carries over from the first.
  options.image_orientation = orvi_orientation_normal;
  auto second = ctx.encode_image(image, &encoder, options, orvi_image_input_class_normal);
  REQUIRE(second);

  // The first encoded image is the primary image.
  REQUIRE(ctx.get_primary_image() == *first);
  REQUIRE((*first)->get_infe_type() == fourcc("evc1"));
  REQUIRE((*first)->get_ispe_width() == 3);
  REQUIRE((*first)->get_transformed_width() == 2);
  REQUIRE(ctx.get_top_level_images().size() == 2);

  StreamWriter writer;
  REQUIRE(ctx.write(writer).ok());

  OrviContext again;
  REQUIRE(read(again, writer.get_data()).ok());
  REQUIRE(again.get_top_level_images().size() == 2);
  auto primary = again.get_primary_image();
  // Item ids survive writing and reading, which is why the ids from the first context can be used
  // with the second one further down.
  REQUIRE(primary->get_id() == (*first)->get_id());
  REQUIRE(primary->get_property<Box_ispe>()->get_width() == 3);
  REQUIRE(primary->get_property<Box_pixi>()->get_num_channels() == 1);
  REQUIRE(primary->get_property<Box_pixi>()->get_bits_per_channel(0) == 8);
  // 8 is the code of the linear transfer function requested above. The image itself had no
  // profile, so the value can only come from the options.
  REQUIRE(primary->get_color_profile_nclx()->get_transfer_characteristics() == 8);
  // irot counts counter-clockwise, so 90 degrees clockwise is stored as 360 - 90 = 270.
  REQUIRE(primary->get_property<Box_irot>()->get_rotation_ccw() == 270);
  REQUIRE(again.get_file()->get_ftyp_box()->has_compatible_brand(fourcc("mif1")));

  // Rotated 90 degrees clockwise: 4 1 / 5 2 / 6 3
  auto r = again.decode_image(primary->get_id(), orvi_colorspace_undefined, orvi_chroma_undefined,
                              default_options(), false, 0, 0);
  INFO(r.error().message);
  REQUIRE(r);
  REQUIRE(samples_of(**r, orvi_channel_Y) == std::vector<uint8_t>{4, 1, 5, 2, 6, 3});

  auto r2 = again.decode_image((*second)->get_id(), orvi_colorspace_undefined,
                               orvi_chroma_undefined, default_options(), false, 0, 0);
  REQUIRE(r2);
  REQUIRE(samples_of(**r2, orvi_channel_Y) == std::vector<uint8_t>{1, 2, 3, 4, 5, 6});
}

TEST_CASE("a failed encode leaves no item behind", "[context]") {
  register_fakes();
  auto image = std::make_shared<OrviPixelImage>();
  image->create(2, 2, orvi_colorspace_monochrome, orvi_chroma_monochrome);
  REQUIRE(image->add_plane(orvi_channel_Y, 2, 2, 8, nullptr).ok());

  orvi_encoder encoder(&fake_encoder);
  // The plug-in instance exists only after alloc(). It is created ahead of the encode here so that
  // its fail flag can be set; encode_image must then use this instance instead of making a new
  // one.
  REQUIRE(encoder.alloc().code == orvi_error_Ok);
  static_cast<FakeEncoder*>(encoder.encoder)->fail = true;

  orvi_encoding_options options{};
  options.color_conversion_options = default_color_conversion_options();
  OrviContext ctx;
  auto r = ctx.encode_image(image, &encoder, options, orvi_image_input_class_normal);
  REQUIRE_FALSE(r);
  REQUIRE(r.error().message == "fake: no");
  // The file and the context both keep track of items, so the two are checked separately. The
  // failed image must not have become the primary either.
  REQUIRE(ctx.get_file()->get_item_IDs().empty());
  REQUIRE(ctx.get_all_images().empty());
  REQUIRE(ctx.get_primary_image() == nullptr);
}

TEST_CASE("items without a tile store refuse tiles", "[context]") {
  hb::File f;
  f.properties = {hb::ispe(4, 4)};
  f.items = {evc_item(1, {{1, false}}, {1})};
  OrviContext ctx;
  REQUIRE(read(ctx, hb::build(f)).ok());

  auto tile = std::make_shared<OrviPixelImage>();
  tile->create(4, 4, orvi_colorspace_monochrome, orvi_chroma_monochrome);
  // The item is valid, but a plain coded image has nowhere to put tiles, which is an unsupported
  // feature. Passing no item at all is the caller's mistake and gets a different code.
  Error err = ctx.add_image_tile(ctx.get_image(1), 0, 0, tile, nullptr);
  REQUIRE(err.error_code == orvi_error_Unsupported_feature);
  REQUIRE(err.sub_error_code == orvi_suberror_Unsupported_image_type);
  REQUIRE(ctx.add_image_tile(nullptr, 0, 0, tile, nullptr).error_code == orvi_error_Usage_error);
}

TEST_CASE("references that would chain or loop images are not followed", "[context]") {
  hb::File f;
  f.properties = {hb::ispe(4, 4), hb::auxC("urn:mpeg:hevc:2015:auxid:1")};
  f.items = {evc_item(1, {{1, false}}, {1}), evc_item(2, {{1, false}, {2, true}}, {1}),
             evc_item(3, {{1, false}}, {1}), evc_item(4, {{1, false}}, {1}),
             evc_item(5, {{1, false}}, {1})};
  // 1 and 2 name each other; 3 is a thumbnail of a thumbnail; 4 is a
  // thumbnail of 5, named twice.
  f.references = {
      {"auxl", 2, {1}}, {"thmb", 1, {2}}, {"thmb", 3, {2}}, {"thmb", 4, {5}}, {"thmb", 4, {5}}};

  OrviContext ctx;
  REQUIRE(read(ctx, hb::build(f)).ok());
  // Following these references would make 1 and 2 each other's attachment and hang 3 on an image
  // that is itself attached. None of the three may therefore end up with a thumbnail or an alpha
  // image.
  for (orvi_item_id id : {1u, 2u, 3u}) {
    INFO("item " << id);
    auto item = ctx.get_image(id);
    REQUIRE(item->get_thumbnails().empty());
    REQUIRE(item->get_alpha_channel() == nullptr);
  }
  // The duplicate reference must not list the thumbnail twice.
  REQUIRE(ctx.get_image(5)->get_thumbnails().size() == 1);

  std::vector<orvi_item_id> top;
  for (const auto& img : ctx.get_top_level_images()) top.push_back(img->get_id());
  // Since their references are dropped, 1, 2 and 3 remain independent images. Item 4 is the only
  // one missing, as a proper thumbnail of 5.
  REQUIRE(top == std::vector<orvi_item_id>{1, 2, 3, 5});
}

TEST_CASE("decoding refuses images above the context's size limit", "[context]") {
  register_fakes();
  const auto data = coded(3, 2, {1, 2, 3, 4, 5, 6});

  struct Case {
    uint32_t ispe_w, ispe_h;
    uint64_t max_pixels;
    bool ok;
  };
  // The stored size is refused before decoding; a decoded image larger than
  // its stored size is refused too.
  for (const Case& c : {Case{3, 2, 6, true}, Case{3, 2, 5, false}, Case{200000, 200000, 0, true},
                        Case{200000, 200000, 1u << 30, false}, Case{1, 1, 5, false}}) {
    INFO(c.ispe_w << "x" << c.ispe_h << ", limit " << c.max_pixels);
    hb::File f;
    f.properties = {hb::ispe(c.ispe_w, c.ispe_h)};
    f.items = {evc_item(1, {{1, false}}, data)};

    OrviContext ctx;
    orvi_security_limits limits = global_security_limits;
    limits.max_image_size_pixels = c.max_pixels;
    ctx.set_security_limits(&limits);
    // Reading succeeds in all cases, including those over the limit. The image size is held
    // against the limit when decoding.
    REQUIRE(read(ctx, hb::build(f)).ok());

    auto r = ctx.decode_image(1, orvi_colorspace_undefined, orvi_chroma_undefined,
                              default_options(), false, 0, 0);
    REQUIRE(r.ok() == c.ok);
    if (!c.ok) REQUIRE(r.error().sub_error_code == orvi_suberror_Security_limit_exceeded);
  }
}

TEST_CASE("uncompressed images are encoded by the 'unci' item class", "[context]") {
  auto descriptors = get_filtered_encoder_descriptors(orvi_compression_uncompressed, nullptr);
  REQUIRE_FALSE(descriptors.empty());
  // Uses the first encoder found for the uncompressed format, which comes from the library, so
  // register_fakes() is not needed.
  orvi_encoder encoder(descriptors[0]->plugin);

  auto image = std::make_shared<OrviPixelImage>();
  image->create(5, 3, orvi_colorspace_monochrome, orvi_chroma_monochrome);
  REQUIRE(image->add_plane(orvi_channel_Y, 5, 3, 8, nullptr).ok());
  size_t stride;
  uint8_t* p = image->get_plane(orvi_channel_Y, &stride);
  for (uint32_t y = 0; y < 3; y++) {
    // Gives each sample its own value, from 0 to 24, with row 1 starting at 10. Swapped rows,
    // shifted columns or a wrong stride would all show up in the comparison at the end.
    for (uint32_t x = 0; x < 5; x++) p[y * stride + x] = static_cast<uint8_t>(10 * y + x);
  }

  orvi_encoding_options options{};
  options.color_conversion_options = default_color_conversion_options();
  OrviContext ctx;
  auto item = ctx.encode_image(image, &encoder, options, orvi_image_input_class_normal);
  INFO(item.error().message);
  REQUIRE(item);
  REQUIRE((*item)->get_infe_type() == fourcc("unci"));
  REQUIRE(ctx.get_primary_image() == *item);

  // Decodable in the context it was encoded into, and after writing.
  auto here = ctx.decode_image((*item)->get_id(), orvi_colorspace_undefined, orvi_chroma_undefined,
                               default_options(), false, 0, 0);
  INFO(here.error().message);
  REQUIRE(here);

  StreamWriter writer;
  REQUIRE(ctx.write(writer).ok());
  OrviContext again;
  REQUIRE(read(again, writer.get_data()).ok());
  auto primary = again.get_primary_image();
  REQUIRE(primary->get_infe_type() == fourcc("unci"));
  REQUIRE(primary->get_width() == 5);

  // The item's ispe is essential, as the class asks.
  bool ispe_essential = false;
  // The essential flag is stored with the association between item and property, not in the
  // property itself, so the associations are searched and each index is resolved to its box.
  for (const auto& assoc : again.get_file()->get_property_associations(primary->get_id())) {
    auto prop = again.get_file()->get_property_by_index(assoc.property_index);
    if (prop && prop->get_short_type() == fourcc("ispe")) ispe_essential = assoc.essential;
  }
  REQUIRE(ispe_essential);

  auto r = again.decode_image(primary->get_id(), orvi_colorspace_undefined, orvi_chroma_undefined,
                              default_options(), false, 0, 0);
  INFO(r.error().message);
  REQUIRE(r);
  // The planes may have different strides, which samples_of() removes before comparing.
  REQUIRE(samples_of(**r, orvi_channel_Y) == samples_of(*image, orvi_channel_Y));
  REQUIRE(samples_of(**here, orvi_channel_Y) == samples_of(*image, orvi_channel_Y));
}

TEST_CASE("encoding writes an nclx colr box unless the options ask for none", "[context]") {
  auto descriptors = get_filtered_encoder_descriptors(orvi_compression_uncompressed, nullptr);
  REQUIRE_FALSE(descriptors.empty());
  orvi_encoder encoder(descriptors[0]->plugin);

  for (bool no_nclx : {false, true}) {
    INFO("no nclx: " << no_nclx);
    auto image = std::make_shared<OrviPixelImage>();
    image->create(4, 2, orvi_colorspace_monochrome, orvi_chroma_monochrome);
    REQUIRE(image->add_plane(orvi_channel_Y, 4, 2, 8, nullptr).ok());
    // The profile makes sure there is something to write in both passes. The samples are left
    // unset because only the properties are examined.
    image->set_color_profile_nclx(std::make_shared<color_profile_nclx>());

    orvi_encoding_options options{};
    options.color_conversion_options = default_color_conversion_options();
    options.macOS_compatibility_workaround_no_nclx_profile = no_nclx ? 1 : 0;
    OrviContext ctx;
    auto item = ctx.encode_image(image, &encoder, options, orvi_image_input_class_normal);
    INFO(item.error().message);
    REQUIRE(item);
    bool has_nclx = false;
    // An item can have more than one colr box, for example an ICC profile beside the nclx one, so
    // the type of each is checked and not just whether a colr box exists.
    for (const auto& colr : (*item)->get_all_properties<Box_colr>()) {
      if (colr->get_color_profile_type() == fourcc("nclx")) has_nclx = true;
    }
    // Checks both directions: the box must be there by default and must be absent when the option
    // is set.
    REQUIRE(has_nclx == !no_nclx);
  }
}
