// Files through the public interface: raw and transformation properties,
// thumbnails and metadata blocks of hand-built files, brands, box dumps and
// hostile input.

#include <unistd.h>

#include <catch2/catch_test_macros.hpp>
#include <catch2/generators/catch_generators.hpp>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "api/api_test_util.h"
#include "api/test_plugins.h"
#include "liborvi/orvi.h"
#include "support/heif_builder.h"

using namespace api_test;
namespace hb = heif_builder;

namespace {

// Packs four characters into a big-endian 32-bit code, the form in which box types and brands are
// compared below: "uuid" gives 0x75756964. The cast to uint8_t comes first because a plain char
// may be signed, and a value above 0x7F would otherwise spread its sign bit over the upper bytes.
// The string must have at least four characters.
uint32_t fourcc(const char* s) {
  return (uint32_t{static_cast<uint8_t>(s[0])} << 24) |
         (uint32_t{static_cast<uint8_t>(s[1])} << 16) |
         (uint32_t{static_cast<uint8_t>(s[2])} << 8) | uint32_t{static_cast<uint8_t>(s[3])};
}

// Coded data of the test codec for a monochrome image.
hb::Bytes test_codec_data(int width, int height) {
  // Width and height must match the ispe property of the item that gets this data when the test
  // wants the image to decode.
  auto img = make_planar_image(width, height, orvi_colorspace_monochrome, orvi_chroma_monochrome,
                               {orvi_channel_Y}, 8);
  REQUIRE(img);
  test_plugins::TestEncoder encoder;
  // Calls the test codec directly, without a context or a container, and takes the coded bytes
  // from the encoder object. A hand-built file can then carry them as the data of a vvc1 item.
  REQUIRE(
      test_plugins::test_encode_image(&encoder, img.get(), orvi_image_input_class_normal).code ==
      orvi_error_Ok);
  return encoder.data;
}

// Reads a file that must be good; tests that expect a failure call orvi_context_read_from_memory
// themselves. Callers also pass temporaries such as hb::build(f), which end with the calling
// statement, while the returned context is used long after it.
ContextPtr read(const hb::Bytes& bytes) {
  auto ctx = new_context();
  orvi_error err = orvi_context_read_from_memory(ctx.get(), bytes.data(), bytes.size(), nullptr);
  // Catch2 prints this text if a later assertion in the scope fails. The null test matters because
  // streaming a null char pointer is undefined.
  INFO((err.message ? err.message : ""));
  REQUIRE(err.code == orvi_error_Ok);
  return ctx;
}

// The file of one 30 x 20 image, written by the library.
std::vector<uint8_t> encoded_file(orvi_item_id* out_id = nullptr) {
  // Registration precedes the encoder lookup below. Several tests call it again in the same
  // process, so it must tolerate repeated calls.
  test_plugins::register_test_plugins();
  orvi_encoder* enc = nullptr;
  REQUIRE(orvi_context_get_encoder_for_format(nullptr, orvi_compression_VVC, &enc).code ==
          orvi_error_Ok);
  // Takes ownership right after the lookup has succeeded, so a failing REQUIRE further down still
  // releases the encoder. The raw pointer enc stays in use as a borrowed one.
  EncoderPtr encoder(enc);
  auto img = make_planar_image(30, 20, orvi_colorspace_monochrome, orvi_chroma_monochrome,
                               {orvi_channel_Y}, 8);
  auto ctx = new_context();
  orvi_image_handle* h = nullptr;
  REQUIRE(orvi_context_encode_image(ctx.get(), img.get(), enc, nullptr, &h).code == orvi_error_Ok);
  // The ID has to be taken from the handle before the handle is released on the next line. Callers
  // that don't need it pass nothing.
  if (out_id) *out_id = orvi_image_handle_get_item_id(h);
  orvi_image_handle_release(h);
  auto bytes = write_to_memory(ctx.get());
  REQUIRE(!bytes.empty());
  return bytes;
}

const uint8_t kUuid[16] = {0x13, 0x7a, 0x17, 0x42, 0x75, 0xac, 0x47, 0x47,
                           0x82, 0xbc, 0x65, 0x95, 0x76, 0xe8, 0x67, 0x5b};
// The length of this body is taken with sizeof wherever it is checked, so it can change without
// touching the checks.
const uint8_t kBody[8] = {0x00, 0x00, 0x00, 0x01, 0xfa, 0xde, 0x99, 0x04};

// Used on the context that got the property and again on the one read back from the written bytes,
// so both must give the same answers. The calls that fill a buffer use REQUIRE, since comparing a
// buffer that was never filled would say nothing.
void require_uuid_property(const orvi_context* ctx, orvi_item_id id, orvi_property_id pid) {
  uint8_t type[16] = {};
  REQUIRE(orvi_item_get_property_uuid_type(ctx, id, pid, type).code == orvi_error_Ok);
  CHECK(std::memcmp(type, kUuid, 16) == 0);
  size_t size = 0;
  REQUIRE(orvi_item_get_property_raw_size(ctx, id, pid, &size).code == orvi_error_Ok);
  // The raw size counts the body alone: 8 bytes, without the 16 bytes of the extended type and
  // without the box header.
  CHECK(size == sizeof(kBody));
  uint8_t data[sizeof(kBody)] = {};
  REQUIRE(orvi_item_get_property_raw_data(ctx, id, pid, data).code == orvi_error_Ok);
  CHECK(std::memcmp(data, kBody, sizeof(kBody)) == 0);
  CHECK(orvi_item_get_property_type(ctx, id, pid) == fourcc("uuid"));
}

}  // namespace

TEST_CASE("raw properties: add, read, write and read back") {
  orvi_item_id id = 0;
  auto file = encoded_file(&id);
  auto ctx = read(file);
  orvi_context* c = ctx.get();

  // Type 0 matches properties of every type, and a null list with capacity 0 asks for the count
  // alone. The count is kept as a base because the number of properties the library writes for an
  // image is not fixed here.
  int before = orvi_item_get_properties_of_type(c, id, 0, nullptr, 0);
  REQUIRE(before >= 1);

  orvi_property_id pid = 0;
  REQUIRE(orvi_item_add_raw_property(c, id, fourcc("uuid"), kUuid, kBody, sizeof(kBody), 0, &pid)
              .code == orvi_error_Ok);
  // The ID is the property's position in the item's list.
  CHECK(pid == static_cast<orvi_property_id>(before + 1));
  CHECK(orvi_item_get_properties_of_type(c, id, 0, nullptr, 0) == before + 1);
  require_uuid_property(c, id, pid);

  // A second property with an ordinary four-character type, so no extended type is passed. Its
  // 3-byte body also shows that the size need not be a multiple of four.
  const uint8_t other_body[3] = {7, 8, 9};
  orvi_property_id other = 0;
  REQUIRE(
      orvi_item_add_raw_property(c, id, fourcc("abcd"), nullptr, other_body, 3, 1, &other).code ==
      orvi_error_Ok);
  // Positions go on counting: with before properties at the start, the first addition is before +
  // 1 and this one before + 2.
  CHECK(other == pid + 1);
  size_t size = 0;
  REQUIRE(orvi_item_get_property_raw_size(c, id, other, &size).code == orvi_error_Ok);
  CHECK(size == 3);
  uint8_t type[16];
  // A property without an extended type reports an error here, so the uninitialised type buffer is
  // not looked at afterwards.
  CHECK(orvi_item_get_property_uuid_type(c, id, other, type).code == orvi_error_Usage_error);

  // The properties survive a write and a read.
  auto written = write_to_memory(c);
  REQUIRE(!written.empty());
  // The lookups below use the old id in the new context, so the item ID has to survive the round
  // trip along with the properties.
  auto back = read(written);
  orvi_property_id uuids[4] = {};
  // Room for four while one is expected: a property written twice would be counted as 2 and fail
  // here.
  REQUIRE(orvi_item_get_properties_of_type(back.get(), id, fourcc("uuid"), uuids, 4) == 1);
  CHECK(uuids[0] == pid);
  require_uuid_property(back.get(), id, uuids[0]);
  orvi_property_id abcd[4] = {};
  REQUIRE(orvi_item_get_properties_of_type(back.get(), id, fourcc("abcd"), abcd, 4) == 1);
  uint8_t data[3] = {};
  REQUIRE(orvi_item_get_property_raw_data(back.get(), id, abcd[0], data).code == orvi_error_Ok);
  CHECK(std::memcmp(data, other_body, 3) == 0);

  SECTION("bad property IDs and items") {
    // IDs count from 1, so 0 lies just below the range and 1000 far past its end. Catch2 runs the
    // test case again from the top for each section, so both added properties are present here.
    for (orvi_property_id bad : {orvi_property_id{0}, orvi_property_id{1000}}) {
      CHECK(orvi_item_get_property_raw_size(c, id, bad, &size).code == orvi_error_Usage_error);
      CHECK(orvi_item_get_property_raw_data(c, id, bad, data).code == orvi_error_Usage_error);
      CHECK(orvi_item_get_property_uuid_type(c, id, bad, type).code == orvi_error_Usage_error);
      // This getter returns the type itself and has no error result, so 0 stands for "no such
      // property".
      CHECK(orvi_item_get_property_type(c, id, bad) == 0);
    }
    // An item ID that the file does not have. The null output pointer shows that the new ID may be
    // left unasked for.
    CHECK(orvi_item_add_raw_property(c, id + 77, fourcc("abcd"), nullptr, other_body, 3, 0, nullptr)
              .code == orvi_error_Usage_error);
  }

  SECTION("a known property is not raw") {
    // The library parses ispe itself. Its type can be queried like that of any other property, but
    // the raw accessors refuse it, so code that walks over properties must expect a usage error
    // from them.
    orvi_property_id ispe[2] = {};
    REQUIRE(orvi_item_get_properties_of_type(c, id, fourcc("ispe"), ispe, 2) == 1);
    CHECK(orvi_item_get_property_type(c, id, ispe[0]) == fourcc("ispe"));
    CHECK(orvi_item_get_property_raw_size(c, id, ispe[0], &size).code == orvi_error_Usage_error);
  }
}

TEST_CASE("transformation properties of a hand-built file") {
  test_plugins::register_test_plugins();

  // clap 20/1 x 10/1 centred, then a 90 degree rotation, then a mirror about
  // the horizontal axis, on a 40 x 30 image.
  hb::Bytes clap;
  // Eight 32-bit values form four fractions: width, height, horizontal offset and vertical offset.
  // Offsets of 0/1 keep the crop window centred.
  for (uint32_t v : {20u, 1u, 10u, 1u, 0u, 1u, 0u, 1u}) hb::put32(clap, v);

  hb::File f;
  // The order matters: items refer to these entries by position, counted from 1, so ispe is 1,
  // clap 2, irot 3 and imir 4.
  f.properties = {hb::ispe(40, 30), hb::box("clap", clap), hb::irot(90), hb::imir(1)};
  hb::Item item;
  item.id = 1;
  item.type = "vvc1";
  // Pairs of property index and essential flag. The order of the entries is the order in which the
  // transformations apply, here crop, rotate, mirror.
  item.properties = {{1, false}, {2, true}, {3, true}, {4, true}};
  item.data = test_codec_data(40, 30);
  f.items.push_back(item);
  auto ctx = read(hb::build(f));
  orvi_context* c = ctx.get();

  orvi_property_id props[8] = {};
  // Three of the four properties are transformations; ispe at index 1 is left out, so the IDs
  // start at 2.
  REQUIRE(orvi_item_get_transformation_properties(c, 1, props, 8) == 3);
  // With a null list the call returns the full count, 3. With a list it returns how many entries
  // it filled, so a capacity of 2 gives 2 although there are three.
  CHECK(orvi_item_get_transformation_properties(c, 1, nullptr, 0) == 3);
  CHECK(orvi_item_get_transformation_properties(c, 1, props, 2) == 2);
  CHECK(props[0] == 2);
  CHECK(props[1] == 3);
  // Filled again with enough room, because the previous call was limited to two entries and
  // props[2] should come from a complete answer.
  REQUIRE(orvi_item_get_transformation_properties(c, 1, props, 8) == 3);
  CHECK(props[2] == 4);

  CHECK(orvi_item_get_property_type(c, 1, props[0]) == fourcc("clap"));
  CHECK(orvi_item_get_property_type(c, 1, props[1]) == fourcc("irot"));
  CHECK(orvi_item_get_property_type(c, 1, props[2]) == fourcc("imir"));

  CHECK(orvi_item_get_property_transform_rotation_ccw(c, 1, props[1]) == 90);
  // A property of another kind gives -1, which can't be mistaken for an angle; 0 would be a valid
  // rotation. The mirror query has its own invalid value for the same purpose.
  CHECK(orvi_item_get_property_transform_rotation_ccw(c, 1, props[2]) == -1);
  CHECK(orvi_item_get_property_transform_mirror(c, 1, props[2]) ==
        orvi_transform_mirror_direction_horizontal);
  CHECK(orvi_item_get_property_transform_mirror(c, 1, props[1]) ==
        orvi_transform_mirror_direction_invalid);

  // Starting at -1 makes an output that was never written fail its check. The image size is passed
  // in because the borders are measured from its edges.
  int left = -1, top = -1, right = -1, bottom = -1;
  orvi_item_get_property_transform_crop_borders(c, 1, props[0], 40, 30, &left, &top, &right,
                                                &bottom);
  // The crop window is 20 x 10 in a 40 x 30 image: (40 - 20) / 2 = 10 on the left and right, (30 -
  // 10) / 2 = 10 at the top and bottom.
  CHECK(left == 10);
  CHECK(right == 10);
  CHECK(top == 10);
  CHECK(bottom == 10);

  orvi_image_handle* h = nullptr;
  REQUIRE(orvi_context_get_primary_image_handle(c, &h).code == orvi_error_Ok);
  HandlePtr handle(h);
  // The ispe size is the one before transformations. The handle's width and height follow them:
  // the crop gives 20 x 10, the quarter turn 10 x 20, and the mirror changes no size.
  CHECK(orvi_image_handle_get_ispe_width(h) == 40);
  CHECK(orvi_image_handle_get_ispe_height(h) == 30);
  CHECK(orvi_image_handle_get_width(h) == 10);
  CHECK(orvi_image_handle_get_height(h) == 20);

  orvi_image* out = nullptr;
  REQUIRE(
      orvi_decode_image(h, &out, orvi_colorspace_undefined, orvi_chroma_undefined, nullptr).code ==
      orvi_error_Ok);
  // Owns the first image, so out can be reused for the second decode below without losing it.
  ImagePtr decoded(out);
  CHECK(orvi_image_get_width(out, orvi_channel_Y) == 10);
  CHECK(orvi_image_get_height(out, orvi_channel_Y) == 20);

  // Options come from the library's allocator, so fields the test does not set keep the values
  // given there. They are released once the decode has returned.
  orvi_decoding_options* options = orvi_decoding_options_alloc();
  options->ignore_transformations = 1;
  REQUIRE(
      orvi_decode_image(h, &out, orvi_colorspace_undefined, orvi_chroma_undefined, options).code ==
      orvi_error_Ok);
  orvi_decoding_options_free(options);
  ImagePtr untransformed(out);
  // With transformations ignored the picture has its coded size again, although the handle still
  // reports 10 x 20.
  CHECK(orvi_image_get_width(out, orvi_channel_Y) == 40);
  CHECK(orvi_image_get_height(out, orvi_channel_Y) == 30);
}

TEST_CASE("tiling of a rotated image follows the rotation on request") {
  test_plugins::register_test_plugins();
  hb::File f;
  // A turn by 270 degrees swaps width and height just as one by 90 does, so 40 x 30 is shown as 30
  // x 40.
  f.properties = {hb::ispe(40, 30), hb::irot(270)};
  hb::Item item;
  item.type = "vvc1";
  item.properties = {{1, false}, {2, true}};
  item.data = test_codec_data(40, 30);
  f.items.push_back(item);
  auto ctx = read(hb::build(f));

  orvi_image_handle* h = nullptr;
  REQUIRE(orvi_context_get_primary_image_handle(ctx.get(), &h).code == orvi_error_Ok);
  HandlePtr handle(h);

  orvi_image_tiling stored{}, shown{};
  // The second argument selects the view: 0 for the tiling as stored, 1 for the tiling after the
  // transformations.
  REQUIRE(orvi_image_handle_get_image_tiling(h, 0, &stored).code == orvi_error_Ok);
  REQUIRE(orvi_image_handle_get_image_tiling(h, 1, &shown).code == orvi_error_Ok);
  CHECK(stored.num_columns == 1);
  CHECK(stored.num_rows == 1);
  CHECK(stored.image_width == 40);
  CHECK(stored.image_height == 30);
  CHECK(shown.image_width == 30);
  CHECK(shown.image_height == 40);
  // Compared with the stored tile instead of with fixed numbers: what must hold is that the two
  // sides of a tile change places together with those of the image.
  CHECK(shown.tile_width == stored.tile_height);
  CHECK(shown.tile_height == stored.tile_width);
}

TEST_CASE("thumbnails and metadata blocks of a hand-built file") {
  test_plugins::register_test_plugins();
  hb::File f;
  // The main image uses entry 1 and the thumbnail entry 2. Each size agrees with the test codec
  // data of its item.
  f.properties = {hb::ispe(40, 30), hb::ispe(8, 6)};

  hb::Item main_image;
  main_image.id = 1;
  main_image.type = "vvc1";
  main_image.properties = {{1, false}};
  main_image.data = test_codec_data(40, 30);

  hb::Item thumbnail;
  thumbnail.id = 2;
  thumbnail.type = "vvc1";
  thumbnail.properties = {{2, false}};
  thumbnail.data = test_codec_data(8, 6);

  hb::Item exif;
  exif.id = 3;
  exif.type = "Exif";
  // An Exif item starts with a 4-byte offset to the TIFF header, zero here, followed by the start
  // of a big-endian TIFF header: "MM" and 42.
  exif.data = {0, 0, 0, 0, 'M', 'M', 0, 42};

  hb::Item mime;
  mime.id = 4;
  mime.type = "mime";
  mime.data = {'<', 'x', '/', '>'};

  hb::Item uri;
  uri.id = 5;
  uri.type = "uri ";
  uri.data = {1, 2};

  f.items = {main_image, thumbnail, exif, mime, uri};
  // Each reference is a type, the item it comes from and the items it points to. Item 2 is a
  // thumbnail of item 1; items 3 and 4 describe item 1, and item 5 describes item 2.
  f.references = {{"thmb", 2, {1}}, {"cdsc", 3, {1}}, {"cdsc", 4, {1}}, {"cdsc", 5, {2}}};
  auto ctx = read(hb::build(f));

  // The thumbnail is coded like an ordinary image, but its thmb reference keeps it out of the
  // top-level count.
  CHECK(orvi_context_get_number_of_top_level_images(ctx.get()) == 1);
  orvi_image_handle* h = nullptr;
  REQUIRE(orvi_context_get_primary_image_handle(ctx.get(), &h).code == orvi_error_Ok);
  HandlePtr handle(h);

  REQUIRE(orvi_image_handle_get_number_of_thumbnails(h) == 1);
  orvi_item_id ids[8] = {};
  REQUIRE(orvi_image_handle_get_list_of_thumbnail_IDs(h, ids, 8) == 1);
  CHECK(ids[0] == 2);
  orvi_image_handle* t = nullptr;
  REQUIRE(orvi_image_handle_get_thumbnail(h, 2, &t).code == orvi_error_Ok);
  HandlePtr thumb(t);
  CHECK(orvi_image_handle_get_width(t) == 8);
  CHECK(orvi_image_handle_get_height(t) == 6);
  CHECK(orvi_image_handle_is_primary_image(t) == 0);
  orvi_image_handle* none = nullptr;
  // Item 3 exists but is metadata. An existing ID is not enough; it has to be a thumbnail of this
  // very image, and the output stays null on failure.
  CHECK(orvi_image_handle_get_thumbnail(h, 3, &none).code == orvi_error_Usage_error);
  CHECK(none == nullptr);

  // The uri block describes the thumbnail, not the main image.
  REQUIRE(orvi_image_handle_get_number_of_metadata_blocks(h, nullptr) == 2);
  CHECK(orvi_image_handle_get_number_of_metadata_blocks(h, "Exif") == 1);
  CHECK(orvi_image_handle_get_number_of_metadata_blocks(h, "mime") == 1);
  CHECK(orvi_image_handle_get_number_of_metadata_blocks(h, "uri ") == 0);
  CHECK(orvi_image_handle_get_number_of_metadata_blocks(t, "uri ") == 1);
  REQUIRE(orvi_image_handle_get_list_of_metadata_block_IDs(h, nullptr, ids, 8) == 2);
  // The order of the block IDs is left open, so both are accepted.
  CHECK(((ids[0] == 3 && ids[1] == 4) || (ids[0] == 4 && ids[1] == 3)));

  // Checked for null first, since building a std::string from a null pointer in the next line
  // would be undefined.
  REQUIRE(orvi_image_handle_get_metadata_type(h, 3) != nullptr);
  CHECK(std::string(orvi_image_handle_get_metadata_type(h, 3)) == "Exif");
  CHECK(std::string(orvi_image_handle_get_metadata_type(h, 4)) == "mime");
  // The test sets neither this content type nor the URI type below, so a change to the values used
  // when none is given shows up here.
  CHECK(std::string(orvi_image_handle_get_metadata_content_type(h, 4)) ==
        "application/octet-stream");
  CHECK(std::string(orvi_image_handle_get_metadata_item_uri_type(t, 5)) == "urn:test");
  // Metadata is looked up per image. Item 5 belongs to the thumbnail and item 1 is an image, so
  // the main image's handle knows no type for either.
  CHECK(orvi_image_handle_get_metadata_type(h, 5) == nullptr);
  CHECK(orvi_image_handle_get_metadata_type(h, 1) == nullptr);

  // REQUIRE guards the copy that follows, which writes into a buffer of exactly 8 bytes. The size
  // includes the 4-byte offset in front of the TIFF header.
  REQUIRE(orvi_image_handle_get_metadata_size(h, 3) == 8);
  uint8_t data[8] = {};
  REQUIRE(orvi_image_handle_get_metadata(h, 3, data).code == orvi_error_Ok);
  CHECK(std::memcmp(data, exif.data.data(), 8) == 0);
  CHECK(orvi_image_handle_get_metadata(h, 5, data).code == orvi_error_Usage_error);
  // The size query has no error result; an unknown ID gives 0.
  CHECK(orvi_image_handle_get_metadata_size(h, 99) == 0);
}

TEST_CASE("brands and MIME types from the first bytes") {
  struct Case {
    const char* major;
    const char* mime;
  };
  // Catch2 runs the whole test case once for each entry. In the last one the major brand is
  // unknown, and the compatible mif1 does not rescue it: the MIME type stays empty.
  auto c = GENERATE(values<Case>({{"heic", "image/heic"},
                                  {"heix", "image/heic"},
                                  {"heim", "image/heic"},
                                  {"heis", "image/heic"},
                                  {"mif1", "image/heif"},
                                  {"avif", "image/avif"},
                                  {"abcd", ""}}));
  // An ftyp box of 28 bytes: 8 for the header, 4 each for major brand and minor version, and 12
  // for three compatible brands.
  hb::Bytes bytes = hb::ftyp(c.major, 0, {"mif1", "miaf", c.major});
  int len = static_cast<int>(bytes.size());

  CHECK(std::string(orvi_get_file_mime_type(bytes.data(), len)) == c.mime);
  CHECK(orvi_read_main_brand(bytes.data(), len) == fourcc(c.major));
  // Four characters without a terminating zero, which is why the string below is built with an
  // explicit length.
  char text[4];
  orvi_brand_to_fourcc(orvi_read_main_brand(bytes.data(), len), text);
  CHECK(std::string(text, 4) == c.major);
  CHECK(orvi_fourcc_to_brand(c.major) == fourcc(c.major));
  // Fewer than four characters make no brand, and the result is 0.
  CHECK(orvi_fourcc_to_brand("ab") == 0);

  orvi_brand2* brands = nullptr;
  int n = 0;
  // The library allocates the list, and it has to go back through
  // orvi_free_list_of_compatible_brands. Duplicates are kept: with the major brand mif1 the list
  // holds mif1 twice and n is still 3.
  REQUIRE(orvi_list_compatible_brands(bytes.data(), len, &brands, &n).code == orvi_error_Ok);
  REQUIRE(n == 3);
  CHECK(brands[0] == fourcc("mif1"));
  CHECK(brands[1] == fourcc("miaf"));
  CHECK(brands[2] == fourcc(c.major));
  orvi_free_list_of_compatible_brands(brands);

  // Cut short: no main brand and an error for the list.
  CHECK(orvi_read_main_brand(bytes.data(), 11) == 0);
  CHECK(std::string(orvi_get_file_mime_type(bytes.data(), 11)).empty());
  // The pointer still holds the freed list. Setting it to null lets the last check show that
  // neither failing call stored anything in it.
  brands = nullptr;
  CHECK(orvi_list_compatible_brands(bytes.data(), 11, &brands, &n).code ==
        orvi_error_Invalid_input);
  // Two bytes less cut the last brand in half. The list is refused as a whole instead of being
  // returned with two brands.
  CHECK(orvi_list_compatible_brands(bytes.data(), len - 2, &brands, &n).code ==
        orvi_error_Invalid_input);
  CHECK(brands == nullptr);
}

TEST_CASE("a generic major brand takes the MIME type of a compatible coding brand") {
  struct Case {
    const char* major;
    std::vector<std::string> compatible;
    const char* mime;
  };
  // The minor version is 0 in each case. What decides is the pairing of a generic major brand with
  // a coding brand in the list; for the jpeg entry that yields no coding type, so the generic
  // image/heif remains.
  auto c = GENERATE(values<Case>({
      {"mif1", {"mif1", "avif", "miaf"}, "image/avif"},
      {"mif1", {"mif1", "heic"}, "image/heic"},
      {"mif1", {"mif1", "avci"}, "image/avci"},
      {"msf1", {"msf1", "avis"}, "image/avif-sequence"},
      {"msf1", {"msf1", "hevc"}, "image/heic-sequence"},
      // An image brand does not make a sequence an image, nor the reverse.
      {"msf1", {"msf1", "heic"}, "image/heif-sequence"},
      {"mif1", {"mif1", "avis"}, "image/heif"},
      {"mif1", {"mif1", "jpeg"}, "image/heif"},
      {"jpeg", {"mif1", "jpeg"}, "image/heif"},
      {"avci", {"mif1", "avci"}, "image/avci"},
      {"j2ki", {"mif1", "j2ki"}, "image/hej2k"},
  }));
  INFO(c.major);
  hb::Bytes bytes = hb::ftyp(c.major, 0, c.compatible);
  CHECK(std::string(orvi_get_file_mime_type(bytes.data(), static_cast<int>(bytes.size()))) ==
        c.mime);
}

TEST_CASE("JPEG and PNG signatures and other data") {
  const uint8_t jpeg[] = {0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10};
  const uint8_t png[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0};
  const uint8_t other[] = {'G', 'I', 'F', '8', '9', 'a'};
  CHECK(std::string(orvi_get_file_mime_type(jpeg, sizeof(jpeg))) == "image/jpeg");
  CHECK(std::string(orvi_get_file_mime_type(png, sizeof(png))) == "image/png");
  CHECK(std::string(orvi_get_file_mime_type(other, sizeof(other))).empty());
  // With length 0 the answer must be empty even though the pointer leads to a valid signature.
  CHECK(std::string(orvi_get_file_mime_type(jpeg, 0)).empty());

  orvi_brand2* brands = nullptr;
  int n = 0;
  CHECK(orvi_list_compatible_brands(png, sizeof(png), &brands, &n).code ==
        orvi_error_Invalid_input);
}

namespace {

// What orvi_context_debug_dump_boxes_to_file writes.
std::string dump_text(orvi_context* ctx) {
  // The stream has no name to clean up: the file disappears when it is closed.
  std::FILE* tmp = std::tmpfile();
  REQUIRE(tmp != nullptr);
  orvi_context_debug_dump_boxes_to_file(ctx, fileno(tmp));
  // The dump writes through the descriptor, which leaves the file offset at the end. Without going
  // back to the start, the loop would read nothing and the dump would look empty.
  std::rewind(tmp);
  std::string dump;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof(buffer), tmp)) > 0) dump.append(buffer, n);
  std::fclose(tmp);
  return dump;
}

}  // namespace

TEST_CASE("box dump of a file") {
  auto file = encoded_file();
  auto ctx = read(file);

  std::string dump = dump_text(ctx.get());
  CHECK(dump.find("ftyp") != std::string::npos);
  CHECK(dump.find("ispe") != std::string::npos);

  // A bad descriptor is ignored.
  orvi_context_debug_dump_boxes_to_file(ctx.get(), -1);
}

TEST_CASE("box dump after a failed read shows the boxes that were read") {
  // One image whose ipma names property 5 of an ipco of one: the boxes read
  // well, the file does not. Cut short, its mdat box claims more than there
  // is: the read stops there, and the dump names that box with its error.
  hb::File f;
  // The list has one entry, so index 1 is valid and index 5 in the item below points past its end.
  f.properties = {hb::ispe(2, 2)};
  hb::Item item;
  item.properties = {{1, false}, {5, true}};
  item.data = {1, 2, 3, 4};
  f.items.push_back(item);
  const hb::Bytes broken = hb::build(f);
  // The item's four data bytes end the file, so dropping two leaves the mdat box with half of its
  // content.
  const hb::Bytes truncated(broken.begin(), broken.end() - 2);

  // The bytes are held by reference, not copied. The loop relies on this when it compares
  // addresses to tell the truncated case from the other, and both vectors outlive the loop.
  struct Case {
    const char* name;
    const hb::Bytes& bytes;
    const char* mdat_line;
  };
  for (const Case& c : {Case{"bad property index", broken, "Box: mdat"},
                        Case{"cut short", truncated, "box with parse error: mdat"}}) {
    INFO(c.name);
    auto ctx = new_context();
    REQUIRE(
        orvi_context_read_from_memory(ctx.get(), c.bytes.data(), c.bytes.size(), nullptr).code !=
        orvi_error_Ok);

    std::string dump = dump_text(ctx.get());
    // These lines come from boxes ahead of mdat, so they have to appear in both cases.
    for (const char* line : {"Box: ftyp", "Box: meta", "Box: iloc", "item ID: 1", "Box: ipma",
                             "property index: 5 (essential: yes)"}) {
      INFO(line);
      CHECK(dump.find(line) != std::string::npos);
    }
    CHECK(dump.find(c.mdat_line) != std::string::npos);
    // Checks both directions: the error box has to be there for the truncated bytes and must be
    // absent for the bad index, where the boxes themselves parse.
    CHECK((dump.find("Box: ERR") != std::string::npos) == (&c.bytes == &truncated));

    // Otherwise the context is as if nothing had been read.
    CHECK(orvi_context_get_number_of_top_level_images(ctx.get()) == 0);
    orvi_image_handle* handle = nullptr;
    CHECK(orvi_context_get_primary_image_handle(ctx.get(), &handle).code != orvi_error_Ok);
    CHECK(handle == nullptr);

    // Once an image is added, the dump shows the context's own file.
    test_plugins::register_test_plugins();
    orvi_encoder* enc = nullptr;
    REQUIRE(orvi_context_get_encoder_for_format(nullptr, orvi_compression_VVC, &enc).code ==
            orvi_error_Ok);
    EncoderPtr encoder(enc);
    auto img = make_planar_image(30, 20, orvi_colorspace_monochrome, orvi_chroma_monochrome,
                                 {orvi_channel_Y}, 8);
    // The same context is reused after its failed read, so the failure must not block encoding.
    // The last argument is null because no handle is wanted.
    REQUIRE(orvi_context_encode_image(ctx.get(), img.get(), enc, nullptr, nullptr).code ==
            orvi_error_Ok);
    dump = dump_text(ctx.get());
    // Index 5 came from the broken file. Its absence, together with the new width of 30, shows
    // that the dump has switched files.
    CHECK(dump.find("property index: 5 (essential: yes)") == std::string::npos);
    CHECK(dump.find("image width: 30") != std::string::npos);
  }
}

TEST_CASE("box dump after a failed read of no HEIF file shows no box") {
  // Bytes without an ftyp box, and a path that is no file: nothing was read,
  // and the empty file that stands in for the read is not shown either.
  const hb::Bytes text = {'n', 'o', ' ', 'h', 'e', 'i', 'f', ' ', 'h', 'e', 'r', 'e', '!'};
  auto ctx = new_context();
  REQUIRE(orvi_context_read_from_memory(ctx.get(), text.data(), text.size(), nullptr).code !=
          orvi_error_Ok);
  CHECK(dump_text(ctx.get()).empty());
  // The same context fails a second time, now at opening the path, and the dump must still be
  // empty.
  REQUIRE(orvi_context_read_from_file(ctx.get(), "/nonexistent/file.heif", nullptr).code !=
          orvi_error_Ok);
  CHECK(dump_text(ctx.get()).empty());

  // A context that was never read shows its own new file.
  auto fresh = new_context();
  CHECK(dump_text(fresh.get()).find("Box: ftyp") != std::string::npos);
}

TEST_CASE("files are written to disk and read back") {
  auto file = encoded_file();
  auto ctx = read(file);
  std::string path = "orvi_api_test_write.heif";
  REQUIRE(orvi_context_write_to_file(ctx.get(), path.c_str()).code == orvi_error_Ok);

  auto back = new_context();
  REQUIRE(orvi_context_read_from_file(back.get(), path.c_str(), nullptr).code == orvi_error_Ok);
  CHECK(orvi_context_get_number_of_top_level_images(back.get()) == 1);

  // The writer callback gets the boxes and then the item data piece by
  // piece: together the same bytes as the file on disk.
  std::vector<uint8_t> on_disk;
  {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    REQUIRE(f != nullptr);
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof(buffer), f)) > 0) {
      on_disk.insert(on_disk.end(), buffer, buffer + n);
    }
    std::fclose(f);
  }
  // The context has already been written to disk once, so this also requires that a second write
  // gives identical bytes.
  CHECK(write_to_memory(ctx.get()) == on_disk);
  std::remove(path.c_str());

  // A failing call ends the writing with its error.
  struct Calls {
    int count = 0;
  } calls;
  // The callback is a plain function pointer, so the lambda captures nothing and reaches its
  // counter through userdata.
  orvi_writer fails_second{
      1, [](orvi_context*, const void*, size_t, void* userdata) {
        auto* c = static_cast<Calls*>(userdata);
        if (++c->count == 2) {
          return orvi_error{orvi_error_Encoding_error, orvi_suberror_Unspecified, "full"};
        }
        return orvi_error{orvi_error_Ok, orvi_suberror_Unspecified, "Success"};
      }};
  orvi_error failed = orvi_context_write(ctx.get(), &fails_second, &calls);
  CHECK(failed.code == orvi_error_Encoding_error);
  // The count stays at 2: after the callback reports its error, it is not called again. The caller
  // receives the callback's own error code.
  CHECK(calls.count == 2);

  orvi_error err = orvi_context_read_from_file(back.get(), "no/such/file.heif", nullptr);
  CHECK(err.code != orvi_error_Ok);
  REQUIRE(err.message != nullptr);
  CHECK(orvi_context_write_to_file(ctx.get(), "no/such/dir/out.heif").code != orvi_error_Ok);

  // A write that fails into a device leaves the name (a link to the device
  // here) and the device alone; only a regular file is removed.
  const std::filesystem::path link =
      std::filesystem::temp_directory_path() / ("orvi-full-" + std::to_string(getpid()));
  // The process ID in the name keeps concurrent runs apart, and a link left under the same name is
  // removed first, because creating a symlink over an existing name fails.
  std::filesystem::remove(link);
  // On Linux, /dev/full can be opened for writing, but writes to it fail as on a full disk.
  std::filesystem::create_symlink("/dev/full", link);
  CHECK(orvi_context_write_to_file(ctx.get(), link.c_str()).code == orvi_error_Encoding_error);
  // is_symlink looks at the link itself, while is_character_file follows it, so the two checks
  // cover the name and the device behind it.
  CHECK(std::filesystem::is_symlink(link));
  CHECK(std::filesystem::is_character_file(link));
  std::filesystem::remove(link);

  // The callback is valid, so the version number 2 alone is the reason for the refusal.
  orvi_writer bad_version{2, append_to_vector};
  std::vector<uint8_t> sink;
  CHECK(orvi_context_write(ctx.get(), &bad_version, &sink).code == orvi_error_Usage_error);
}

// --- hostile input ----------------------------------------------------------

namespace {

// Reads the bytes and decodes the primary image. False when either fails.
bool read_and_decode(const std::vector<uint8_t>& bytes) {
  // Nothing is required here, because failure is an expected outcome. The decoders must be
  // registered by then, which the callers do through encoded_file or directly.
  auto ctx = new_context();
  if (orvi_context_read_from_memory(ctx.get(), bytes.data(), bytes.size(), nullptr).code !=
      orvi_error_Ok) {
    return false;
  }
  orvi_image_handle* h = nullptr;
  if (orvi_context_get_primary_image_handle(ctx.get(), &h).code != orvi_error_Ok) return false;
  HandlePtr handle(h);
  orvi_image* out = nullptr;
  orvi_error err =
      orvi_decode_image(h, &out, orvi_colorspace_undefined, orvi_chroma_undefined, nullptr);
  // Takes the image before the error is examined, so both paths release it; a null pointer is
  // fine.
  ImagePtr decoded(out);
  if (err.code != orvi_error_Ok) {
    // Holds for damaged input in general: a failed decode must not hand out a partial image.
    CHECK(out == nullptr);
    return false;
  }
  return true;
}

}  // namespace

TEST_CASE("truncated files give errors") {
  auto file = encoded_file();
  // The complete file has to decode first. Otherwise the failures below could have another cause
  // than the missing bytes.
  REQUIRE(read_and_decode(file));
  // Runs from the empty file up to one byte short of the full size, so even losing the last byte
  // of item data must be noticed.
  for (size_t len = 0; len < file.size(); len++) {
    INFO("length " << len);
    std::vector<uint8_t> cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(len));
    CHECK_FALSE(read_and_decode(cut));
  }
}

TEST_CASE("random and damaged bytes give errors or images, never crashes") {
  // A fixed seed gives the same bytes in every run, so a failure can be repeated. Lengths go from
  // 0 to 599.
  std::mt19937 rng(1234);

  for (int i = 0; i < 200; i++) {
    std::vector<uint8_t> junk(rng() % 600);
    for (auto& b : junk) b = static_cast<uint8_t>(rng());
    CHECK_FALSE(read_and_decode(junk));
  }

  // Every byte of a good file, replaced in turn.
  auto file = encoded_file();
  for (size_t pos = 0; pos < file.size(); pos++) {
    for (uint8_t value : {uint8_t{0x00}, uint8_t{0xFF}, uint8_t{0x7F}}) {
      auto damaged = file;
      damaged[pos] = value;
      // The result is deliberately unused: a changed byte may leave a decodable file or break it.
      // The step passes when the call returns and the check on the output pointer inside it holds.
      read_and_decode(damaged);
    }
  }
}

TEST_CASE("decoding respects the context's image-size limit") {
  auto file = encoded_file();
  auto ctx = new_context();
  // Set before the read, so it is in force at whichever step the size is first looked at.
  orvi_context_set_maximum_image_size_limit(ctx.get(), 10);
  orvi_error err = orvi_context_read_from_memory(ctx.get(), file.data(), file.size(), nullptr);
  // The refusal may come from the read, the handle or the decode. err carries the result of the
  // last step reached, and the check after the blocks applies to that one.
  if (err.code == orvi_error_Ok) {
    orvi_image_handle* h = nullptr;
    err = orvi_context_get_primary_image_handle(ctx.get(), &h);
    if (err.code == orvi_error_Ok) {
      HandlePtr handle(h);
      orvi_image* out = nullptr;
      err = orvi_decode_image(h, &out, orvi_colorspace_undefined, orvi_chroma_undefined, nullptr);
      ImagePtr decoded(out);
    }
  }
  // 30 x 20 pixels are more than 10 x 10.
  CHECK(err.code != orvi_error_Ok);
  CHECK(err.message != nullptr);
}

TEST_CASE("a huge image size in the file is refused without allocating it") {
  test_plugins::register_test_plugins();
  hb::File f;
  // 200000 x 200000 are 40,000,000,000 pixels, more than a 32-bit count can hold. The coded data
  // is only 4 x 4, so the claim rests on the ispe property alone.
  f.properties = {hb::ispe(200000, 200000)};
  hb::Item item;
  item.type = "vvc1";
  item.properties = {{1, false}};
  item.data = test_codec_data(4, 4);
  f.items.push_back(item);
  CHECK_FALSE(read_and_decode(hb::build(f)));
}
