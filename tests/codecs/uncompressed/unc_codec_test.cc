// Header logic of the uncompressed codec: component mapping, header validity,
// support check, chroma derivation, output image and header synthesis.
#include <catch2/catch_test_macros.hpp>
#include <catch2/generators/catch_generators.hpp>

#include <string>
#include <vector>

#include "codecs/uncompressed/unc_codec.h"
#include "core/boxes/property_boxes.h"
#include "core/security_limits.h"

using namespace orvi;

namespace {

// The tables fill this by position, so the field order matters. Fields left out take their
// defaults: {1} is an 8-bit component of type 1, and {1, 12, 0, 1} has 12 bits, format 0 and an
// align size of 1.
struct Comp {
  uint16_t type;
  uint16_t depth = 8;
  uint8_t format = 0;
  uint8_t align = 0;
};

// A version-0 uncC whose component i points at cmpd entry i.
struct Header {
  std::shared_ptr<Box_uncC> uncC = std::make_shared<Box_uncC>();
  std::shared_ptr<Box_cmpd> cmpd = std::make_shared<Box_cmpd>();
};

// Every call makes new boxes, so a test may change the returned header without touching another
// one. As the tables below use them, sampling 0, 1, 2 and 3 stand for 4:4:4, 4:2:2, 4:2:0 and
// 4:1:1, and interleave 0 to 5 for component, pixel, mixed, row, tile-component and multi-Y.
Header make_header(const std::vector<Comp>& comps, uint8_t sampling = 0, uint8_t interleave = 0) {
  Header h;
  for (size_t i = 0; i < comps.size(); i++) {
    h.cmpd->add_component(Box_cmpd::Component{comps[i].type, {}});
    h.uncC->add_component(Box_uncC::Component{static_cast<uint16_t>(i), comps[i].depth,
                                              comps[i].format, comps[i].align});
  }
  h.uncC->set_sampling_type(sampling);
  h.uncC->set_interleave_type(interleave);
  return h;
}

// The version is a parameter because a profile code counts just in a version-1 box, and the tests
// need the same code under versions 0 and 2 as well.
std::shared_ptr<Box_uncC> profile_uncC(const char* profile, uint8_t version = 1) {
  auto uncC = std::make_shared<Box_uncC>();
  uncC->set_version(version);
  uncC->set_profile(fourcc(profile));
  // Any code other than rgb3 gets four components, the unknown rgbx included. Their indexes run
  // from 0 to 3, which the validity test uses to step beyond a cmpd of three entries.
  int n = std::string(profile) == "rgb3" ? 3 : 4;
  for (int i = 0; i < n; i++)
    uncC->add_component(Box_uncC::Component{static_cast<uint16_t>(i), 8, 0, 0});
  return uncC;
}

std::shared_ptr<Box_ispe> ispe(uint32_t w, uint32_t h) {
  auto box = std::make_shared<Box_ispe>();
  box->set_size(w, h);
  return box;
}

// CHECK rather than REQUIRE lets one run report a wrong code, subcode and message together. The
// helper serves success too: the passing rows expect orvi_error_Ok, the unspecified subcode and an
// empty message.
void require_error(const Error& err, orvi_error_code code, orvi_suberror_code subcode,
                   const std::string& message) {
  CHECK(err.error_code == code);
  CHECK(err.sub_error_code == subcode);
  CHECK(err.message == message);
}

// The pointer refers to a global object, so it stays valid for as long as an image might hold on
// to it.
const orvi_security_limits* limits() { return &global_security_limits; }

// Short aliases keep each table row on one line: two error codes, then three subcodes.
constexpr orvi_error_code UF = orvi_error_Unsupported_feature;
constexpr orvi_error_code II = orvi_error_Invalid_input;
constexpr orvi_suberror_code UCC = orvi_suberror_Unsupported_codec_configuration;
constexpr orvi_suberror_code IPV = orvi_suberror_Invalid_parameter_value;
constexpr orvi_suberror_code UNS = orvi_suberror_Unspecified;

}  // namespace

// ---------------------------------------------------------------------------
// Profiles and component mapping

TEST_CASE("known uncC profiles") {
  // A null box is answered with false, so callers may ask before they know that uncC exists. The
  // last two lines take known codes under versions 0 and 2 and still expect false: the code and
  // version 1 are needed together.
  CHECK_FALSE(isKnownUncompressedFrameConfigurationBoxProfile(nullptr));
  CHECK(isKnownUncompressedFrameConfigurationBoxProfile(profile_uncC("rgb3")));
  CHECK(isKnownUncompressedFrameConfigurationBoxProfile(profile_uncC("rgba")));
  CHECK(isKnownUncompressedFrameConfigurationBoxProfile(profile_uncC("abgr")));
  CHECK_FALSE(isKnownUncompressedFrameConfigurationBoxProfile(profile_uncC("rgbx")));
  CHECK_FALSE(isKnownUncompressedFrameConfigurationBoxProfile(profile_uncC("rgb3", 0)));
  CHECK_FALSE(isKnownUncompressedFrameConfigurationBoxProfile(profile_uncC("rgba", 2)));
}

// GENERATE runs the body once per row, so each type gets a new header with one component. Several
// types share a channel: 0, 1 and 11 all land in Y. That is why an image holding two of them needs
// a check of its own before planes are made.
TEST_CASE("component type to channel") {
  struct Case {
    uint16_t type;
    bool mapped;
    orvi_channel channel = orvi_channel_Y;
  };
  // clang-format off
  auto c = GENERATE(
      Case{0, true, orvi_channel_Y},
      Case{1, true, orvi_channel_Y},
      Case{2, true, orvi_channel_Cb},
      Case{3, true, orvi_channel_Cr},
      Case{4, true, orvi_channel_R},
      Case{5, true, orvi_channel_G},
      Case{6, true, orvi_channel_B},
      Case{7, true, orvi_channel_Alpha},
      Case{8, false},
      Case{9, false},
      Case{10, false},
      Case{11, true, orvi_channel_Y},
      Case{12, false},
      Case{13, false},
      Case{16, false},
      Case{17, false},
      Case{0x8000, false});
  // clang-format on
  Header h = make_header({{c.type}});
  // The start value is one that no mapped row expects. An unmapped type must leave it as it is, so
  // the comparison below catches both a wrong channel and a write made despite a false return.
  orvi_channel channel = orvi_channel_interleaved;
  CHECK(map_uncompressed_component_to_channel(h.cmpd, h.uncC, h.uncC->get_components()[0],
                                              &channel) == c.mapped);
  CHECK(channel == (c.mapped ? c.channel : orvi_channel_interleaved));
}

// In a profile box the component index picks a letter of the profile, so the same index means
// different channels. Index 0 is R in rgb3 and alpha in abgr, and index 3 is alpha in rgba, R in
// abgr and out of range in rgb3.
TEST_CASE("profile components to channels") {
  struct Case {
    const char* profile;
    uint16_t index;
    bool mapped;
    orvi_channel channel = orvi_channel_Y;
  };
  // clang-format off
  auto c = GENERATE(
      Case{"rgb3", 0, true, orvi_channel_R},
      Case{"rgb3", 2, true, orvi_channel_B},
      Case{"rgb3", 3, false},
      Case{"rgba", 3, true, orvi_channel_Alpha},
      Case{"abgr", 0, true, orvi_channel_Alpha},
      Case{"abgr", 1, true, orvi_channel_B},
      Case{"abgr", 3, true, orvi_channel_R},
      Case{"abgr", 4, false});
  // clang-format on
  auto uncC = profile_uncC(c.profile);
  orvi_channel channel = orvi_channel_interleaved;
  // cmpd is null here, so the channel can come from nothing but the profile and the index. The
  // component is built on the spot, which allows an index such as 4 that profile_uncC would not
  // add.
  CHECK(map_uncompressed_component_to_channel(nullptr, uncC, Box_uncC::Component{c.index, 8, 0, 0},
                                              &channel) == c.mapped);
  CHECK(channel == (c.mapped ? c.channel : orvi_channel_interleaved));

  // A version-0 box with a profile maps through cmpd.
  Header h = make_header({{7}});
  h.uncC->set_profile(fourcc("abgr"));
  CHECK(
      map_uncompressed_component_to_channel(h.cmpd, h.uncC, h.uncC->get_components()[0], &channel));
  CHECK(channel == orvi_channel_Alpha);
  // This header tells the two mappings apart. By the abgr profile index 0 would be alpha, but cmpd
  // entry 0 has type 4, so the answer must be R. The header before it, with type 7, would give
  // alpha either way.
  Header r = make_header({{4}});
  r.uncC->set_profile(fourcc("abgr"));
  CHECK(
      map_uncompressed_component_to_channel(r.cmpd, r.uncC, r.uncC->get_components()[0], &channel));
  CHECK(channel == orvi_channel_R);
}

// ---------------------------------------------------------------------------
// Codec properties

TEST_CASE("codec properties take the first box of each class") {
  auto ispe_box = ispe(4, 4);
  auto cmpd1 = std::make_shared<Box_cmpd>();
  auto cmpd2 = std::make_shared<Box_cmpd>();
  auto uncC = std::make_shared<Box_uncC>();
  auto cmpC = std::make_shared<Box_cmpC>();
  auto icef = std::make_shared<Box_icef>();

  // The item has no context, just an id. Filling the properties needs nothing beyond the list set
  // below.
  auto item = std::make_shared<ImageItem>(nullptr, 1);
  // The list mixes in an unrelated box and puts the boxes in no special order, so they have to be
  // found by class and not by position. Of the two cmpd boxes cmpd1 comes first and must win.
  item->set_properties(
      {std::make_shared<Box_other>(fourcc("free")), cmpd1, ispe_box, uncC, cmpd2, cmpC, icef});

  UncompressedImageCodec::unci_properties props;
  props.fill_from_image_item(item);
  // Comparing shared pointers compares addresses, so these checks ask for the very boxes of the
  // item and not for equal copies.
  CHECK(props.ispe == ispe_box);
  CHECK(props.cmpd == cmpd1);
  CHECK(props.uncC == uncC);
  CHECK(props.cmpC == cmpC);
  CHECK(props.icef == icef);

  // Values held before are replaced, by null when the item lacks the box.
  auto bare = std::make_shared<ImageItem>(nullptr, 2);
  bare->set_properties({uncC});
  // The same props object is filled a second time. A fill that merely wrote the boxes it found
  // would leave ispe, cmpd, cmpC and icef from the first item in place.
  props.fill_from_image_item(bare);
  CHECK_FALSE(props.ispe);
  CHECK_FALSE(props.cmpd);
  CHECK(props.uncC == uncC);
  CHECK_FALSE(props.cmpC);
  CHECK_FALSE(props.icef);
}

// ---------------------------------------------------------------------------
// Header validity

TEST_CASE("header validity") {
  using Ispe = std::optional<const std::shared_ptr<const Box_ispe>>;
  // The ispe column has three states: no optional at all, an optional holding null, and an
  // optional holding a box. The first skips the size checks, the second is an error, the third is
  // checked against the tile grid.
  struct Case {
    const char* name;
    std::shared_ptr<const Box_uncC> uncC;
    std::shared_ptr<const Box_cmpd> cmpd;
    Ispe ispe;
    orvi_error_code code;
    orvi_suberror_code subcode;
    const char* message;
  };

  // These headers are built before the table because its rows copy their pointers. The rows that
  // share a header must see it unchanged, so all the changes are made here.
  Header ycc = make_header({{1}, {2}, {3}});
  Header bad_index = make_header({{1}, {2}, {3}});
  // With three cmpd entries the valid indexes are 0 to 2, so 3 is the first one out of range.
  bad_index.uncC->add_component(Box_uncC::Component{3, 8, 0, 0});
  Header last_index = make_header({{1}, {2}, {3}});
  // Index 2 is now used twice. That is still a valid header: the check looks at the range of an
  // index and not at whether it repeats.
  last_index.uncC->add_component(Box_uncC::Component{2, 8, 0, 0});
  Header tiled = make_header({{1}, {2}, {3}});
  // The grid of 3 columns by 4 rows serves several rows. An image of 12 x 8 splits into tiles of 4
  // x 2. A width of 10 does not divide by 3, a height of 3 has fewer pixels than tile rows, and a
  // width of 2 fewer than tile columns. The 10 x 3 and 2 x 8 images would fail the division as
  // well, so their message shows that the pixel count is compared first.
  tiled.uncC->set_number_of_tile_columns(3);
  tiled.uncC->set_number_of_tile_rows(4);
  Header zero_cols = make_header({{1}});
  // A count of 0 has its own error, with the invalid parameter subcode, and must be caught before
  // a tile size can be worked out by division.
  zero_cols.uncC->set_number_of_tile_columns(0);
  Header zero_rows = make_header({{1}});
  zero_rows.uncC->set_number_of_tile_rows(0);

  // Subsampled chroma in tiles of odd size.
  Header s420_cols = make_header({{1}, {2}, {3}}, 2);
  // Chroma has half the width here, so an inner tile border must fall on an even column. A width
  // of 6 gives tiles 3 wide and is refused; 8 gives tiles 4 wide and passes, even with a height of
  // 3, as there is just one tile row.
  s420_cols.uncC->set_number_of_tile_columns(2);
  Header s420_rows = make_header({{1}, {2}, {3}}, 2);
  s420_rows.uncC->set_number_of_tile_rows(2);
  Header s422_rows = make_header({{1}, {2}, {3}}, 1);
  // The tiles of a 4 x 6 image are 3 high, as in the 4:2:0 header above, but 4:2:2 keeps the full
  // chroma height and so the odd height is accepted.
  s422_rows.uncC->set_number_of_tile_rows(2);
  Header s444_cols = make_header({{1}, {2}, {3}}, 0);
  // Without subsampling no parity rule applies: an image 6 wide gives two tiles of width 3 and
  // passes.
  s444_cols.uncC->set_number_of_tile_columns(2);

  auto rgba = profile_uncC("rgba");
  // This cmpd has three entries while the rgba box lists indexes 0 to 3. A version-1 box passes
  // with no cmpd at all, but once one is given its indexes are checked, and index 3 fails.
  auto rgba_with_cmpd = make_header({{4}, {5}, {6}});

  const Ispe absent;
  // An engaged optional that holds null, unlike the empty one above: it says that the size was
  // looked for and the box was not there.
  const Ispe none{nullptr};

  // clang-format off
  auto c = GENERATE_COPY(
      Case{"no uncC", nullptr, ycc.cmpd, absent, UF, UCC, "Missing required uncC box for uncompressed codec"},
      Case{"version-1 uncC without cmpd", rgba, nullptr, ispe(4, 4), orvi_error_Ok, UNS, ""},
      Case{"version-0 uncC without cmpd", ycc.uncC, nullptr, ispe(4, 4), UF, UCC, "Missing required cmpd or uncC version 1 box for uncompressed codec"},
      Case{"index 3 of 3 components", bad_index.uncC, bad_index.cmpd, absent, II, UNS, "Invalid component index in uncC box"},
      Case{"index 2 of 3 components", last_index.uncC, last_index.cmpd, absent, orvi_error_Ok, UNS, ""},
      Case{"version-1 components beyond cmpd", rgba, rgba_with_cmpd.cmpd, absent, II, UNS, "Invalid component index in uncC box"},
      Case{"no size check without ispe", tiled.uncC, tiled.cmpd, absent, orvi_error_Ok, UNS, ""},
      Case{"ispe missing", tiled.uncC, tiled.cmpd, none, UF, UCC, "Missing required ispe box for uncompressed codec"},
      Case{"tiles that divide", tiled.uncC, tiled.cmpd, ispe(12, 8), orvi_error_Ok, UNS, ""},
      Case{"tiles that do not divide", tiled.uncC, tiled.cmpd, ispe(10, 8), II, UNS, "Invalid tile size (image size not a multiple of the tile size)"},
      Case{"height below the tile rows", tiled.uncC, tiled.cmpd, ispe(10, 3), II, UNS, "More tiles than pixels in uncC box"},
      Case{"width below the tile columns", tiled.uncC, tiled.cmpd, ispe(2, 8), II, UNS, "More tiles than pixels in uncC box"},
      Case{"zero tile columns", zero_cols.uncC, zero_cols.cmpd, ispe(4, 4), II, IPV, "uncC box has 0 tile columns or 0 tile rows"},
      Case{"zero tile rows", zero_rows.uncC, zero_rows.cmpd, ispe(4, 4), II, IPV, "uncC box has 0 tile columns or 0 tile rows"},
      Case{"4:2:0, two tile columns of odd width", s420_cols.uncC, s420_cols.cmpd, ispe(6, 4), UF, UCC, "Subsampled chroma with several tile columns requires an even tile width (tile width 3)"},
      Case{"4:2:0, two tile columns of even width", s420_cols.uncC, s420_cols.cmpd, ispe(8, 3), orvi_error_Ok, UNS, ""},
      Case{"4:2:0, one tile column of odd width", ycc.uncC, ycc.cmpd, ispe(5, 3), orvi_error_Ok, UNS, ""},
      Case{"4:2:0, two tile rows of odd height", s420_rows.uncC, s420_rows.cmpd, ispe(4, 6), UF, UCC, "Subsampled chroma with several tile rows requires an even tile height (tile height 3)"},
      Case{"4:2:2, two tile rows of odd height", s422_rows.uncC, s422_rows.cmpd, ispe(4, 6), orvi_error_Ok, UNS, ""},
      Case{"4:4:4, two tile columns of odd width", s444_cols.uncC, s444_cols.cmpd, ispe(6, 4), orvi_error_Ok, UNS, ""});
  // clang-format on
  INFO(c.name);
  // The order is ispe, cmpd, uncC, whereas the support check and the chroma derivation take uncC
  // before cmpd. The compiler rejects swapped boxes of different types, but a swapped nullptr goes
  // through unnoticed.
  Error err = UncompressedImageCodec::check_header_validity(c.ispe, c.cmpd, c.uncC);
  require_error(err, c.code, c.subcode, c.message);
}

// ---------------------------------------------------------------------------
// Support check

TEST_CASE("support check: one case per refusal") {
  using Setup = void (*)(Box_uncC&);
  // Each row starts from a plain header and spoils one thing, or two where the order of the checks
  // matters. Sampling type 3 is paired with interleave 5, both refused alone, and the expected
  // message shows that sampling is judged first.
  struct Case {
    const char* name;
    // The rules for one component run in full before the next component is looked at: {1, 8, 1}
    // followed by {2, 17} reports the format of the first, not the depth of the second. An align
    // size counts bytes, so 1 offers 8 bits and cannot hold a depth of 12, while 2 holds 16.
    std::vector<Comp> comps;
    // A plain function pointer, so just lambdas without captures fit and each row has to write its
    // values out. The 4:2:2 rows step through the tile alignment: 5 fails as odd, 6 is even but
    // fails the stricter multiple of 4 for component interleave, and 8 passes.
    Setup setup;
    orvi_error_code code;
    orvi_suberror_code subcode;
    // The text is compared word for word and contains the offending value, so it also pins down
    // which field was refused. A reworded message has to be changed here too.
    const char* message;
  };
  // Three 8-bit components make the base of the box-level rows. Being 8 bits wide matters for the
  // little-endian flag: byte order means nothing for single bytes, so the flag passes here and is
  // refused once one component has 16 bits.
  const std::vector<Comp> ycc = {{1}, {2}, {3}};
  // Used where the component list alone decides the result and the box keeps the values
  // make_header gave it.
  auto none = [](Box_uncC&) {};

  // clang-format off
  auto c = GENERATE_COPY(
      Case{"plain 4:4:4", ycc, none, orvi_error_Ok, UNS, ""},
      Case{"key type", {{4}, {16}}, none, UF, UCC, "Uncompressed image with component_type 16 is not implemented yet"},
      Case{"depth type", {{8}}, none, UF, UCC, "Uncompressed image with component_type 8 is not implemented yet"},
      Case{"user type", {{0x8001}}, none, UF, UCC, "Uncompressed image with component_type 32769 is not implemented yet"},
      Case{"filter array and padded pass", {{11}, {12}}, none, orvi_error_Ok, UNS, ""},
      Case{"bit depth 17", {{1, 17}}, none, UF, UCC, "Uncompressed image with component_bit_depth 17 is not implemented yet"},
      Case{"float format", {{1, 8, 1}}, none, UF, UCC, "Uncompressed image with component_format 1 is not implemented yet"},
      Case{"each component checked completely first", {{1, 8, 1}, {2, 17}}, none, UF, UCC, "Uncompressed image with component_format 1 is not implemented yet"},
      Case{"align size 3", {{1, 8, 0, 3}}, none, UF, UCC, "Uncompressed image with component_align_size 3 is not implemented yet"},
      Case{"align size narrower than the sample", {{1, 12, 0, 1}}, none, II, IPV, "Uncompressed image with component_align_size 1 cannot hold component_bit_depth 12"},
      Case{"16 bits in 2 bytes", {{1, 16, 0, 2}}, none, orvi_error_Ok, UNS, ""},
      Case{"8 bits in 1 byte", {{1, 8, 0, 1}}, none, orvi_error_Ok, UNS, ""},
      Case{"sampling 4:1:1", ycc, [](Box_uncC& u) {u.set_sampling_type(3); u.set_interleave_type(5);}, UF, UCC, "Uncompressed sampling_type of 3 is not implemented yet"},
      Case{"4:2:2 component, odd row alignment", ycc, [](Box_uncC& u) {u.set_sampling_type(1); u.set_row_align_size(3);}, II, IPV, "YCbCr 4:2:2 subsampling with component interleave requires row_align_size to be a " "multiple of 2 " "(ISO/IEC 23001-17 5.2.1.5.3)."},
      Case{"4:2:2 component, odd tile alignment", ycc, [](Box_uncC& u) {u.set_sampling_type(1); u.set_row_align_size(2); u.set_tile_align_size(5);}, II, IPV, "YCbCr 4:2:2 subsampling requires tile_align_size to be a multiple of 2 (ISO/IEC " "23001-17 5.2.1.5.3)."},
      Case{"4:2:2 mixed, odd tile alignment", ycc, [](Box_uncC& u) {u.set_sampling_type(1); u.set_interleave_type(2); u.set_tile_align_size(3);}, II, IPV, "YCbCr 4:2:2 subsampling requires tile_align_size to be a multiple of 2 (ISO/IEC " "23001-17 5.2.1.5.3)."},
      Case{"4:2:2 component, tile alignment 6", ycc, [](Box_uncC& u) {u.set_sampling_type(1); u.set_row_align_size(2); u.set_tile_align_size(6);}, II, IPV, "YCbCr 4:2:2 subsampling requires tile_align_size to be a multiple of 4 (ISO/IEC " "23001-17 5.2.1.5.3)."},
      Case{"4:2:2 component, tile alignment 8", ycc, [](Box_uncC& u) {u.set_sampling_type(1); u.set_row_align_size(2); u.set_tile_align_size(8);}, orvi_error_Ok, UNS, ""},
      Case{"4:2:2 pixel", ycc, [](Box_uncC& u) {u.set_sampling_type(1); u.set_interleave_type(1);}, II, IPV, "YCbCr 4:2:2 subsampling is only valid with component, mixed or multi-Y interleave mode " "(ISO/IEC " "23001-17 5.2.1.5.3)."},
      Case{"4:2:2 row", ycc, [](Box_uncC& u) {u.set_sampling_type(1); u.set_interleave_type(3);}, II, IPV, "YCbCr 4:2:2 subsampling is only valid with component, mixed or multi-Y interleave mode " "(ISO/IEC " "23001-17 5.2.1.5.3)."},
      Case{"4:2:2 tile-component", ycc, [](Box_uncC& u) {u.set_sampling_type(1); u.set_interleave_type(4);}, II, IPV, "YCbCr 4:2:2 subsampling is only valid with component, mixed or multi-Y interleave mode " "(ISO/IEC " "23001-17 5.2.1.5.3)."},
      Case{"4:2:0 pixel", ycc, [](Box_uncC& u) {u.set_sampling_type(2); u.set_interleave_type(1);}, UF, UCC, "Uncompressed YCbCr 4:2:0 subsampling with interleave_type 1 is not implemented yet"},
      Case{"4:2:0 row", ycc, [](Box_uncC& u) {u.set_sampling_type(2); u.set_interleave_type(3);}, UF, UCC, "Uncompressed YCbCr 4:2:0 subsampling with interleave_type 3 is not implemented yet"},
      Case{"4:2:0 tile-component", ycc, [](Box_uncC& u) {u.set_sampling_type(2); u.set_interleave_type(4);}, UF, UCC, "Uncompressed YCbCr 4:2:0 subsampling with interleave_type 4 is not implemented yet"},
      Case{"4:2:0 component", ycc, [](Box_uncC& u) {u.set_sampling_type(2);}, orvi_error_Ok, UNS, ""},
      Case{"4:2:0 mixed", ycc, [](Box_uncC& u) {u.set_sampling_type(2); u.set_interleave_type(2);}, orvi_error_Ok, UNS, ""},
      Case{"mixed without subsampling", ycc, [](Box_uncC& u) {u.set_interleave_type(2);}, II, IPV, "Interleave interleave mode is not valid with subsampling mode (ISO/IEC 23001-17 " "5.2.1.6.4)."},
      Case{"multi-y", ycc, [](Box_uncC& u) {u.set_interleave_type(5);}, UF, UCC, "Uncompressed interleave_type of 5 is not implemented yet"},
      Case{"block size", ycc, [](Box_uncC& u) {u.set_block_size(2);}, UF, UCC, "Uncompressed block_size of 2 is not implemented yet"},
      Case{"little endian, 16 bits", {{1}, {2, 16}, {3}}, [](Box_uncC& u) {u.set_components_little_endian(true);}, UF, UCC, "Uncompressed components_little_endian == 1 is not implemented yet"},
      Case{"little endian, 8 bits", ycc, [](Box_uncC& u) {u.set_components_little_endian(true);}, orvi_error_Ok, UNS, ""},
      Case{"block_pad_lsb", ycc, [](Box_uncC& u) {u.set_block_pad_lsb(true);}, UF, UCC, "Uncompressed block_pad_lsb == 1 is not implemented yet"},
      Case{"block_little_endian", ycc, [](Box_uncC& u) {u.set_block_little_endian(true);}, UF, UCC, "Uncompressed block_little_endian == 1 is not implemented yet"},
      Case{"block_reversed", ycc, [](Box_uncC& u) {u.set_block_reversed(true);}, UF, UCC, "Uncompressed block_reversed == 1 is not implemented yet"},
      Case{"pixel_size with row interleave", ycc, [](Box_uncC& u) {u.set_pixel_size(4); u.set_interleave_type(3);}, II, IPV, "Uncompressed pixel_size of 4 is only valid with interleave_type 1 or 5 (ISO/IEC " "23001-17 5.2.1.7)"},
      Case{"pixel_size with pixel interleave", ycc, [](Box_uncC& u) {u.set_pixel_size(4); u.set_interleave_type(1);}, orvi_error_Ok, UNS, ""},
      Case{"pad_unknown is not examined", ycc, [](Box_uncC& u) {u.set_pad_unknown(true);}, orvi_error_Ok, UNS, ""});
  // clang-format on
  INFO(c.name);
  Header h = make_header(c.comps);
  // The change comes after make_header, so it overrides the sampling and interleave of 0 set
  // there. Mixed interleave shows why both matter: it passes with 4:2:0 but is invalid with the
  // 4:4:4 default.
  c.setup(*h.uncC);
  require_error(uncompressed_image_type_is_supported(h.uncC, h.cmpd), c.code, c.subcode, c.message);
}

TEST_CASE("support check of profile boxes") {
  // Null boxes are reported as an error and not dereferenced, with the same message that the
  // header validity check uses.
  require_error(uncompressed_image_type_is_supported(nullptr, nullptr), UF, UCC,
                "Missing required uncC box for uncompressed codec");
  // A known profile describes its components completely, so no cmpd is needed. The next call
  // differs just in the profile code: rgbx is not known, and the box then cannot do without cmpd.
  CHECK(uncompressed_image_type_is_supported(profile_uncC("rgba"), nullptr).ok());
  require_error(uncompressed_image_type_is_supported(profile_uncC("rgbx"), nullptr), UF, UCC,
                "Missing required cmpd box (no match in uncC box) for uncompressed codec");
}

// ---------------------------------------------------------------------------
// Chroma derivation

TEST_CASE("chroma derivation") {
  // The derivation depends on which types are present and not on their order, so RGB and BGR give
  // the same result. Types 12 and 16 do not disturb RGB, but a depth component of type 8 does.
  // Alpha is accepted beside RGB and beside monochrome, yet leaves YCbCr and the filter array
  // undetermined.
  struct Case {
    const char* name;
    std::vector<Comp> comps;
    // Sampling affects the YCbCr rows: 0, 1 and 2 select 4:4:4, 4:2:2 and 4:2:0, and 3 cannot be
    // expressed. RGB with a sampling type of 2 still gives 4:4:4.
    uint8_t sampling;
    orvi_colorspace colourspace;
    orvi_chroma chroma;
    bool alpha;
    // Null means that the row must succeed; otherwise this is the expected message, and the code
    // and subcode are the same for all failing rows.
    const char* error = nullptr;
  };
  const char* undetermined = "Could not determine chroma";
  auto cs_undef = orvi_colorspace_undefined;
  auto ch_undef = orvi_chroma_undefined;
  // clang-format off
  auto c = GENERATE_COPY(
      Case{"RGB", {{4}, {5}, {6}}, 0, orvi_colorspace_RGB, orvi_chroma_444, false},
      Case{"BGR", {{6}, {5}, {4}}, 0, orvi_colorspace_RGB, orvi_chroma_444, false},
      Case{"RGBA", {{4}, {5}, {6}, {7}}, 0, orvi_colorspace_RGB, orvi_chroma_444, true},
      Case{"RGB, 4:2:0 sampling ignored", {{4}, {5}, {6}}, 2, orvi_colorspace_RGB, orvi_chroma_444, false},
      Case{"RGB and padded", {{4}, {5}, {12}, {6}}, 0, orvi_colorspace_RGB, orvi_chroma_444, false},
      Case{"RGB and key", {{4}, {5}, {6}, {16}}, 0, orvi_colorspace_RGB, orvi_chroma_444, false},
      Case{"RGB and depth", {{4}, {5}, {6}, {8}}, 0, cs_undef, ch_undef, false, undetermined},
      Case{"YCbCr 4:4:4", {{1}, {2}, {3}}, 0, orvi_colorspace_YCbCr, orvi_chroma_444, false},
      Case{"YCbCr 4:2:2", {{1}, {2}, {3}}, 1, orvi_colorspace_YCbCr, orvi_chroma_422, false},
      Case{"YCbCr 4:2:0", {{1}, {3}, {2}}, 2, orvi_colorspace_YCbCr, orvi_chroma_420, false},
      Case{"YCbCr 4:1:1", {{1}, {2}, {3}}, 3, cs_undef, ch_undef, false, undetermined},
      Case{"YCbCr and alpha", {{1}, {2}, {3}, {7}}, 0, cs_undef, ch_undef, false, undetermined},
      Case{"monochrome", {{0}}, 0, orvi_colorspace_monochrome, orvi_chroma_monochrome, false},
      Case{"monochrome and alpha", {{0}, {7}}, 0, orvi_colorspace_monochrome, orvi_chroma_monochrome, true},
      Case{"filter array", {{11}}, 0, orvi_colorspace_monochrome, orvi_chroma_monochrome, false},
      Case{"filter array and alpha", {{11}, {7}}, 0, cs_undef, ch_undef, false, undetermined},
      Case{"monochrome and Y", {{0}, {1}}, 0, cs_undef, ch_undef, false, undetermined},
      Case{"no components", {}, 0, cs_undef, ch_undef, false, undetermined});
  // clang-format on
  INFO(c.name);

  Header h = make_header(c.comps, c.sampling);
  // The outputs start with definite values that most rows do not expect. With alpha starting as
  // true, a row without alpha passes only if false is really written.
  orvi_chroma chroma = orvi_chroma_420;
  orvi_colorspace colourspace = orvi_colorspace_RGB;
  bool alpha = true;
  Error err = UncompressedImageCodec::get_orvi_chroma_uncompressed(h.uncC, h.cmpd, &chroma,
                                                                   &colourspace, &alpha);
  if (c.error) {
    require_error(err, UF, UCC, c.error);
  } else {
    REQUIRE(err.ok());
    CHECK(colourspace == c.colourspace);
    CHECK(chroma == c.chroma);
    CHECK(alpha == c.alpha);
  }

  // The alpha output is optional.
  CHECK(UncompressedImageCodec::get_orvi_chroma_uncompressed(h.uncC, h.cmpd, &chroma, &colourspace,
                                                             nullptr)
            .ok() == (c.error == nullptr));
}

TEST_CASE("chroma derivation of profiles and failures") {
  orvi_chroma chroma;
  orvi_colorspace colourspace;
  bool alpha;

  struct Case {
    const char* profile;
    bool alpha;
  };
  // The whole body runs once per profile, so the failure checks further down are repeated after
  // each successful call.
  auto c = GENERATE(Case{"rgb3", false}, Case{"rgba", true}, Case{"abgr", true});
  REQUIRE(UncompressedImageCodec::get_orvi_chroma_uncompressed(profile_uncC(c.profile), nullptr,
                                                               &chroma, &colourspace, &alpha)
              .ok());
  CHECK(chroma == orvi_chroma_444);
  CHECK(colourspace == orvi_colorspace_RGB);
  CHECK(alpha == c.alpha);

  // An unknown version-1 profile (cmpd not consulted).
  Header rgb = make_header({{4}, {5}, {6}, {7}});
  // The cmpd passed along has the types 4, 5, 6 and 7, which would be a valid RGBA image by
  // themselves. The error shows that an unknown version-1 profile is not rescued by it.
  require_error(UncompressedImageCodec::get_orvi_chroma_uncompressed(profile_uncC("rgbx"), rgb.cmpd,
                                                                     &chroma, &colourspace, &alpha),
                UF, orvi_suberror_Unsupported_profile, "unci image has unsupported profile");

  // 0x8000 is 32768, beyond the largest type 16 that the message allows. It ends the derivation
  // with an error of its own instead of the general undetermined one.
  Header user = make_header({{4}, {0x8000}});
  require_error(UncompressedImageCodec::get_orvi_chroma_uncompressed(user.uncC, user.cmpd, &chroma,
                                                                     &colourspace, &alpha),
                UF, IPV, "a component_type > 16 is not supported");
  // The two outputs no longer hold the 444 and RGB that the first call wrote: after this failure a
  // caller reads undefined values, not a leftover result.
  CHECK(chroma == orvi_chroma_undefined);
  CHECK(colourspace == orvi_colorspace_undefined);

  require_error(UncompressedImageCodec::get_orvi_chroma_uncompressed(nullptr, user.cmpd, &chroma,
                                                                     &colourspace, &alpha),
                UF, UCC, "Missing required uncC box for uncompressed codec");
}

// ---------------------------------------------------------------------------
// Output image

TEST_CASE("output image planes") {
  // One expected plane, with its own size and depth, since subsampling shrinks the chroma planes
  // and each component brings its own bit depth.
  struct Plane {
    orvi_channel channel;
    uint32_t w, h;
    int depth;
  };
  struct Case {
    const char* name;
    std::vector<Comp> comps;
    uint8_t sampling;
    // Chroma sizes round up, so that odd edges keep their samples. For 4:2:0 an image of 5 x 3 has
    // chroma planes of 3 x 2; for 4:2:2 one of 7 x 2 has 4 x 2, as just the width is halved.
    uint32_t w, h;
    orvi_colorspace colourspace;
    orvi_chroma chroma;
    std::vector<Plane> planes;
  };
  // clang-format off
  auto c = GENERATE(
      Case{"4:2:0 5 x 3", {{1}, {2}, {3}}, 2, 5, 3, orvi_colorspace_YCbCr, orvi_chroma_420, {{orvi_channel_Y, 5, 3, 8}, {orvi_channel_Cb, 3, 2, 8}, {orvi_channel_Cr, 3, 2, 8}}},
      Case{"4:2:0 64 x 64", {{1, 10}, {2, 10}, {3, 10}}, 2, 64, 64, orvi_colorspace_YCbCr, orvi_chroma_420, {{orvi_channel_Y, 64, 64, 10}, {orvi_channel_Cb, 32, 32, 10}, {orvi_channel_Cr, 32, 32, 10}}},
      Case{"4:2:2 7 x 2", {{1}, {2}, {3}}, 1, 7, 2, orvi_colorspace_YCbCr, orvi_chroma_422, {{orvi_channel_Y, 7, 2, 8}, {orvi_channel_Cb, 4, 2, 8}, {orvi_channel_Cr, 4, 2, 8}}},
      Case{"4:4:4 5 x 3", {{1}, {2}, {3}}, 0, 5, 3, orvi_colorspace_YCbCr, orvi_chroma_444, {{orvi_channel_Y, 5, 3, 8}, {orvi_channel_Cb, 5, 3, 8}, {orvi_channel_Cr, 5, 3, 8}}},
      Case{"monochrome and alpha", {{0, 12}, {7, 4}}, 0, 5, 3, orvi_colorspace_monochrome, orvi_chroma_monochrome, {{orvi_channel_Y, 5, 3, 12}, {orvi_channel_Alpha, 5, 3, 4}}},
      Case{"RGB with a padded component", {{4}, {5}, {12}, {6, 16}}, 0, 3, 2, orvi_colorspace_RGB, orvi_chroma_444, {{orvi_channel_R, 3, 2, 8}, {orvi_channel_G, 3, 2, 8}, {orvi_channel_B, 3, 2, 16}}});
  // clang-format on
  INFO(c.name);

  Header h = make_header(c.comps, c.sampling);
  auto image = UncompressedImageCodec::create_image(h.cmpd, h.uncC, c.w, c.h, limits());
  INFO(image.error().message);
  REQUIRE(image);
  CHECK((*image)->get_width() == c.w);
  CHECK((*image)->get_height() == c.h);
  CHECK((*image)->get_colorspace() == c.colourspace);
  CHECK((*image)->get_chroma_format() == c.chroma);
  // Comparing the number of channels catches planes that the table does not list. The row with a
  // padded component has four components but three planes: type 12 maps to no channel and gets
  // none.
  CHECK((*image)->get_channel_set().size() == c.planes.size());
  for (const auto& p : c.planes) {
    INFO("channel " << p.channel);
    // A REQUIRE, because the size and depth queries below make sense just for a channel that
    // exists.
    REQUIRE((*image)->has_channel(p.channel));
    CHECK((*image)->get_width(p.channel) == p.w);
    CHECK((*image)->get_height(p.channel) == p.h);
    CHECK((*image)->get_bits_per_pixel(p.channel) == p.depth);
  }
}

TEST_CASE("output image of profile boxes") {
  auto profile = GENERATE("rgba", "abgr", "rgb3");
  // create_image takes cmpd first and uncC second. With a null cmpd the planes have to come from
  // the profile of the version-1 box.
  auto image = UncompressedImageCodec::create_image(nullptr, profile_uncC(profile), 4, 2, limits());
  REQUIRE(image);
  // Going through std::string compares the characters; comparing the two pointers would not be
  // reliable.
  const bool alpha = std::string(profile) != "rgb3";
  // The image has separate planes in 4:4:4, although Decoder_unci reports an interleaved chroma
  // for the same three profiles.
  CHECK((*image)->get_chroma_format() == orvi_chroma_444);
  CHECK((*image)->get_channel_set().size() == (alpha ? 4u : 3u));
  for (auto channel : {orvi_channel_R, orvi_channel_G, orvi_channel_B}) {
    CHECK((*image)->get_width(channel) == 4);
    CHECK((*image)->get_height(channel) == 2);
  }
  CHECK((*image)->has_channel(orvi_channel_Alpha) == alpha);
}

TEST_CASE("output image failures") {
  // The types still amount to RGB, so the chroma derivation succeeds. The failure comes later,
  // when components 0 and 3 both map to the R channel and a second plane of that kind would be
  // needed.
  Header two_reds = make_header({{4}, {5}, {6}, {4}});
  auto image = UncompressedImageCodec::create_image(two_reds.cmpd, two_reds.uncC, 4, 2, limits());
  REQUIRE_FALSE(image);
  require_error(image.error(), UF, UNS,
                "Cannot generate image with several similar orvi_channels.");

  // Types 0 and 1 both map to Y, but this header never gets as far as the duplicate channel check:
  // the chroma derivation already fails, and its error is passed on unchanged.
  Header mono_and_y = make_header({{0}, {1}});
  image = UncompressedImageCodec::create_image(mono_and_y.cmpd, mono_and_y.uncC, 4, 2, limits());
  REQUIRE_FALSE(image);
  require_error(image.error(), UF, UCC, "Could not determine chroma");

  // The plane allocation applies the limits.
  auto small = global_security_limits;
  small.max_image_size_pixels = 100;
  Header rgb = make_header({{4}, {5}, {6}});
  // 20 x 20 is 400 pixels, four times the limit of 100. The header itself is a plain RGB one, so
  // the limit is the reason for the refusal.
  image = UncompressedImageCodec::create_image(rgb.cmpd, rgb.uncC, 20, 20, &small);
  CHECK_FALSE(image);
}

// ---------------------------------------------------------------------------
// Header synthesis

namespace {

// Creates the image first and then adds one plane per entry, in the given order. add_channel gets
// no size, so the plane sizes follow from the image size and the chroma format. An interleaved
// image has a single entry that holds all its colours.
std::shared_ptr<OrviPixelImage> make_image(
    orvi_colorspace colourspace, orvi_chroma chroma, uint32_t w, uint32_t h,
    const std::vector<std::pair<orvi_channel, int>>& planes) {
  auto image = std::make_shared<OrviPixelImage>();
  image->create(w, h, colourspace, chroma);
  for (const auto& [channel, depth] : planes) {
    // A failed REQUIRE ends the running test case, so no caller gets an image with planes left
    // out.
    REQUIRE(image->add_channel(channel, depth, limits()).ok());
  }
  return image;
}

// The values are passed on unchecked, so that the refusal tests can ask for a tile width of 0 or a
// tile larger than the image. Fields not set here are zero.
orvi_unci_image_parameters parameters(uint32_t w, uint32_t h, uint32_t tw, uint32_t th) {
  orvi_unci_image_parameters p{};
  p.version = 1;
  p.image_width = w;
  p.image_height = h;
  p.tile_width = tw;
  p.tile_height = th;
  p.compression = orvi_metadata_compression_off;
  return p;
}

}  // namespace

TEST_CASE("header synthesis") {
  using Planes = std::vector<std::pair<orvi_channel, int>>;
  // What one uncC component must hold. The index counts up from 0 and points at the cmpd entry at
  // the same place. The align size is 0 for planar images and for one-byte interleaved ones, and 2
  // for the chromas that store two bytes per sample, whatever the depth: 5, 8, 10 and 16 bits all
  // give 2.
  struct Expected {
    uint16_t index;
    uint16_t depth;
    uint8_t align;
  };
  struct Case {
    const char* name;
    orvi_colorspace colourspace;
    orvi_chroma chroma;
    Planes planes;
    // Image size, then tile size. Their quotient is the expected grid: 64 x 64 in tiles of 32 x 32
    // gives 2 columns and 2 rows, and 6 x 4 in tiles of 3 x 4 gives 2 columns and 1 row.
    uint32_t w, h, tw, th;
    std::vector<uint16_t> types;
    std::vector<Expected> components;
    uint8_t sampling;
    uint8_t interleave;
    uint32_t cols, rows;
    // For the 4:2:0 tile of 5 x 3 this is 15 luma bytes and two chroma planes of 3 x 2, so 15 + 6
    // + 6 = 27. For 4 x 2 pixels of RRGGBB it is 8 * 3 * 2 = 48, the same for 8 and 10 bits. The
    // planar 10-bit row expects no size at all.
    std::optional<uint64_t> tile_bytes;  // the bytes the writer stores per tile
  };
  const orvi_channel I = orvi_channel_interleaved;
  // clang-format off
  auto c = GENERATE_COPY(
      Case{"YCbCr 4:4:4", orvi_colorspace_YCbCr, orvi_chroma_444, Planes{{orvi_channel_Y, 8}, {orvi_channel_Cb, 8}, {orvi_channel_Cr, 8}}, 8, 4, 8, 4, {1, 2, 3}, {{0, 8, 0}, {1, 8, 0}, {2, 8, 0}}, 0, 0, 1, 1, 96},
      Case{"YCbCr 4:2:2", orvi_colorspace_YCbCr, orvi_chroma_422, Planes{{orvi_channel_Y, 8}, {orvi_channel_Cb, 8}, {orvi_channel_Cr, 8}}, 8, 4, 4, 4, {1, 2, 3}, {{0, 8, 0}, {1, 8, 0}, {2, 8, 0}}, 1, 0, 2, 1, 32},
      Case{"YCbCr 4:2:0, odd size in one tile", orvi_colorspace_YCbCr, orvi_chroma_420, Planes{{orvi_channel_Y, 8}, {orvi_channel_Cb, 8}, {orvi_channel_Cr, 8}}, 5, 3, 5, 3, {1, 2, 3}, {{0, 8, 0}, {1, 8, 0}, {2, 8, 0}}, 2, 0, 1, 1, 27},
      Case{"YCbCr 4:2:0, 10 bits", orvi_colorspace_YCbCr, orvi_chroma_420, Planes{{orvi_channel_Y, 10}, {orvi_channel_Cb, 10}, {orvi_channel_Cr, 10}}, 32, 20, 32, 20, {1, 2, 3}, {{0, 10, 0}, {1, 10, 0}, {2, 10, 0}}, 2, 0, 1, 1, std::nullopt},
      Case{"RGB planar", orvi_colorspace_RGB, orvi_chroma_444, Planes{{orvi_channel_R, 8}, {orvi_channel_G, 8}, {orvi_channel_B, 8}}, 4, 4, 4, 4, {4, 5, 6}, {{0, 8, 0}, {1, 8, 0}, {2, 8, 0}}, 0, 0, 1, 1, 48},
      Case{"RGB planar with alpha", orvi_colorspace_RGB, orvi_chroma_444, Planes{{orvi_channel_R, 8}, {orvi_channel_G, 8}, {orvi_channel_B, 8}, {orvi_channel_Alpha, 8}}, 4, 4, 4, 4, {4, 5, 6, 7}, {{0, 8, 0}, {1, 8, 0}, {2, 8, 0}, {3, 8, 0}}, 0, 0, 1, 1, 64},
      Case{"interleaved RGB", orvi_colorspace_RGB, orvi_chroma_interleaved_RGB, Planes{{I, 8}}, 6, 4, 3, 4, {4, 5, 6}, {{0, 8, 0}, {1, 8, 0}, {2, 8, 0}}, 0, 1, 2, 1, 36},
      Case{"interleaved RGBA, 64 x 64 in 32 x 32", orvi_colorspace_RGB, orvi_chroma_interleaved_RGBA, Planes{{I, 8}}, 64, 64, 32, 32, {4, 5, 6, 7}, {{0, 8, 0}, {1, 8, 0}, {2, 8, 0}, {3, 8, 0}}, 0, 1, 2, 2, 4096},
      Case{"interleaved RRGGBB_BE, 10 bits", orvi_colorspace_RGB, orvi_chroma_interleaved_RRGGBB_BE, Planes{{I, 10}}, 4, 2, 4, 2, {4, 5, 6}, {{0, 10, 2}, {1, 10, 2}, {2, 10, 2}}, 0, 1, 1, 1, 48},
      Case{"interleaved RRGGBB_LE, 10 bits", orvi_colorspace_RGB, orvi_chroma_interleaved_RRGGBB_LE, Planes{{I, 10}}, 4, 2, 4, 2, {4, 5, 6}, {{0, 10, 2}, {1, 10, 2}, {2, 10, 2}}, 0, 1, 1, 1, 48},
      Case{"interleaved RRGGBB_BE, 8 bits in two bytes", orvi_colorspace_RGB, orvi_chroma_interleaved_RRGGBB_BE, Planes{{I, 8}}, 4, 2, 4, 2, {4, 5, 6}, {{0, 8, 2}, {1, 8, 2}, {2, 8, 2}}, 0, 1, 1, 1, 48},
      Case{"interleaved RRGGBBAA_BE, 5 bits in two bytes", orvi_colorspace_RGB, orvi_chroma_interleaved_RRGGBBAA_BE, Planes{{I, 5}}, 4, 2, 4, 2, {4, 5, 6, 7}, {{0, 5, 2}, {1, 5, 2}, {2, 5, 2}, {3, 5, 2}}, 0, 1, 1, 1, 64},
      Case{"interleaved RRGGBBAA_LE, 16 bits", orvi_colorspace_RGB, orvi_chroma_interleaved_RRGGBBAA_LE, Planes{{I, 16}}, 4, 2, 4, 2, {4, 5, 6, 7}, {{0, 16, 2}, {1, 16, 2}, {2, 16, 2}, {3, 16, 2}}, 0, 1, 1, 1, 64},
      Case{"monochrome", orvi_colorspace_monochrome, orvi_chroma_monochrome, Planes{{orvi_channel_Y, 8}}, 30, 20, 30, 20, {0}, {{0, 8, 0}}, 0, 0, 1, 1, 600},
      Case{"monochrome with alpha", orvi_colorspace_monochrome, orvi_chroma_monochrome, Planes{{orvi_channel_Y, 8}, {orvi_channel_Alpha, 8}}, 4, 4, 2, 2, {0, 7}, {{0, 8, 0}, {1, 8, 0}}, 0, 0, 2, 2, 8},
      Case{"100 x 50 in one tile", orvi_colorspace_monochrome, orvi_chroma_monochrome, Planes{{orvi_channel_Y, 8}}, 100, 50, 100, 50, {0}, {{0, 8, 0}}, 0, 0, 1, 1, 5000});
  // clang-format on
  INFO(c.name);

  auto image = make_image(c.colourspace, c.chroma, c.w, c.h, c.planes);
  auto cmpd = std::make_shared<Box_cmpd>();
  auto uncC = std::make_shared<Box_uncC>();
  auto params = parameters(c.w, c.h, c.tw, c.th);
  Error err = fill_cmpd_and_uncC(cmpd, uncC, image, &params);
  INFO(err.message);
  REQUIRE(err.ok());

  // The sizes are required to match before the loops, which index the real list by the length of
  // the expected one.
  REQUIRE(cmpd->get_components().size() == c.types.size());
  for (size_t i = 0; i < c.types.size(); i++) {
    CHECK(cmpd->get_components()[i].component_type == c.types[i]);
    CHECK(cmpd->get_components()[i].component_type_uri.empty());
  }
  REQUIRE(uncC->get_components().size() == c.components.size());
  for (size_t i = 0; i < c.components.size(); i++) {
    const auto& comp = uncC->get_components()[i];
    CHECK(comp.component_index == c.components[i].index);
    CHECK(comp.component_bit_depth == c.components[i].depth);
    CHECK(comp.component_format == 0);
    CHECK(comp.component_align_size == c.components[i].align);
  }
  // Version 0 and no profile: a written header describes itself through the component list and
  // cmpd, never through the short form, even for plain RGBA.
  CHECK(uncC->get_version() == 0);
  CHECK(uncC->get_profile() == 0);
  CHECK(uncC->get_sampling_type() == c.sampling);
  CHECK(uncC->get_interleave_type() == c.interleave);
  // Always big-endian, also for the _LE chromas.
  CHECK_FALSE(uncC->is_components_little_endian());
  CHECK(uncC->get_block_size() == 0);
  CHECK_FALSE(uncC->is_block_pad_lsb());
  CHECK_FALSE(uncC->is_block_little_endian());
  CHECK_FALSE(uncC->is_block_reversed());
  CHECK_FALSE(uncC->is_pad_unknown());
  CHECK(uncC->get_pixel_size() == 0);
  CHECK(uncC->get_row_align_size() == 0);
  CHECK(uncC->get_tile_align_size() == 0);
  CHECK(uncC->get_number_of_tile_columns() == c.cols);
  CHECK(uncC->get_number_of_tile_rows() == c.rows);
  // Both sides are optional, so a row with no value requires the computation to return none;
  // returning some number would fail.
  CHECK(uncC->compute_tile_data_size_bytes(c.tw, c.th, cmpd) == c.tile_bytes);

  // The reading side accepts what is written, and decodes it to planes of
  // the image's own sizes.
  CHECK(UncompressedImageCodec::check_header_validity(ispe(c.w, c.h), cmpd, uncC).ok());
  CHECK(uncompressed_image_type_is_supported(uncC, cmpd).ok());
  auto decoded = UncompressedImageCodec::create_image(cmpd, uncC, c.w, c.h, limits());
  INFO(decoded.error().message);
  REQUIRE(decoded);
  // An interleaved image is left out here because its single plane has no counterpart: the decoded
  // image holds separate R, G and B planes. For planar images the sizes must match plane by plane,
  // rounded chroma sizes included.
  if (c.planes.size() > 1 || c.planes[0].first != I) {
    for (const auto& [channel, depth] : c.planes) {
      CHECK((*decoded)->get_width(channel) == image->get_width(channel));
      CHECK((*decoded)->get_height(channel) == image->get_height(channel));
    }
  }
}

TEST_CASE("header synthesis refusals") {
  using Planes = std::vector<std::pair<orvi_channel, int>>;
  struct Case {
    const char* name;
    orvi_colorspace colourspace;
    orvi_chroma chroma;
    Planes planes;
    // Image size, then tile size. An image of 6 x 4 in 4:2:0 with tiles of 3 x 2 has two columns
    // of odd width and fails; one of 4 x 6 with tiles of 4 x 3 fails on its two rows of odd
    // height. The messages for both are the ones that the header validity check gives on reading.
    uint32_t w, h, tw, th;
    orvi_error_code code;
    orvi_suberror_code subcode;
    const char* message;
  };
  // All three planes that YCbCr needs, so rows using this list are refused for their tile sizes
  // and not for their channels.
  const Planes ycc = {{orvi_channel_Y, 8}, {orvi_channel_Cb, 8}, {orvi_channel_Cr, 8}};
  const Planes ycca = {
      {orvi_channel_Y, 8}, {orvi_channel_Cb, 8}, {orvi_channel_Cr, 8}, {orvi_channel_Alpha, 8}};
  // clang-format off
  auto c = GENERATE_COPY(
      Case{"YCbCr without Cr", orvi_colorspace_YCbCr, orvi_chroma_420, Planes{{orvi_channel_Y, 8}, {orvi_channel_Cb, 8}}, 4, 4, 4, 4, UF, UCC, "Invalid colourspace / channel combination - YCbCr"},
      Case{"RGB in 4:2:0", orvi_colorspace_RGB, orvi_chroma_420, Planes{{orvi_channel_R, 8}}, 4, 4, 4, 4, UF, UCC, "Unsupported colourspace / chroma combination - RGB"},
      Case{"undefined colourspace", orvi_colorspace_undefined, orvi_chroma_444, Planes{{orvi_channel_Y, 8}}, 4, 4, 4, 4, UF, UCC, "Unsupported colourspace"},
      Case{"YCbCr with alpha", orvi_colorspace_YCbCr, orvi_chroma_444, ycca, 4, 4, 4, 4, UF, UCC, "Alpha channel of a YCbCr image cannot be stored in a unci image"},
      Case{"interleaved RGB with an alpha plane", orvi_colorspace_RGB, orvi_chroma_interleaved_RGB, Planes{{orvi_channel_interleaved, 8}, {orvi_channel_Alpha, 8}}, 4, 4, 4, 4, UF, UCC, "Alpha plane beside an interleaved RGB plane cannot be stored in a unci image"},
      Case{"tile width 0", orvi_colorspace_YCbCr, orvi_chroma_444, ycc, 4, 4, 0, 4, II, IPV, "unci tile width and height must not be 0"},
      Case{"tile height 0", orvi_colorspace_YCbCr, orvi_chroma_444, ycc, 4, 4, 4, 0, II, IPV, "unci tile width and height must not be 0"},
      Case{"tile larger than the image", orvi_colorspace_YCbCr, orvi_chroma_444, ycc, 4, 4, 8, 4, II, IPV, "unci image must not be smaller than its tile size"},
      Case{"4:2:0 tiles of odd width", orvi_colorspace_YCbCr, orvi_chroma_420, ycc, 6, 4, 3, 2, UF, UCC, "Subsampled chroma with several tile columns requires an even tile width (tile width 3)"},
      Case{"4:2:2 tiles of odd width", orvi_colorspace_YCbCr, orvi_chroma_422, ycc, 6, 4, 3, 4, UF, UCC, "Subsampled chroma with several tile columns requires an even tile width (tile width 3)"},
      Case{"4:2:0 tiles of odd height", orvi_colorspace_YCbCr, orvi_chroma_420, ycc, 4, 6, 4, 3, UF, UCC, "Subsampled chroma with several tile rows requires an even tile height (tile height 3)"});
  // clang-format on
  INFO(c.name);

  auto image = make_image(c.colourspace, c.chroma, c.w, c.h, c.planes);
  auto cmpd = std::make_shared<Box_cmpd>();
  auto uncC = std::make_shared<Box_uncC>();
  auto params = parameters(c.w, c.h, c.tw, c.th);
  require_error(fill_cmpd_and_uncC(cmpd, uncC, image, &params), c.code, c.subcode, c.message);
  // A refused request must leave both boxes as empty as they were. This holds for the rows above;
  // an unsupported chroma, tested further down, behaves differently.
  CHECK(cmpd->get_components().empty());
  CHECK(uncC->get_components().empty());
}

// The counterpart of the odd-tile refusals. 4:2:2 with tiles of 4 x 3 has two rows of odd height,
// which is harmless at full chroma height. 4:2:0 passes with one column 3 wide, and with one row 3
// high, since no inner border cuts a chroma sample. 4:4:4 takes tiles of 3 x 3 in both directions.
TEST_CASE("header synthesis: odd tiles that cover their chroma planes") {
  const std::vector<std::pair<orvi_channel, int>> ycc = {
      {orvi_channel_Y, 8}, {orvi_channel_Cb, 8}, {orvi_channel_Cr, 8}};
  struct Case {
    orvi_chroma chroma;
    uint32_t w, h, tw, th;
  };
  // 4:2:2 halves only the width; one tile column or row leaves nothing to cover.
  // clang-format off
  auto c = GENERATE(
      Case{orvi_chroma_422, 4, 6, 4, 3},
      Case{orvi_chroma_420, 3, 4, 3, 2},
      Case{orvi_chroma_420, 4, 3, 2, 3},
      Case{orvi_chroma_444, 6, 6, 3, 3});
  // clang-format on
  auto image = make_image(orvi_colorspace_YCbCr, c.chroma, c.w, c.h, ycc);
  auto cmpd = std::make_shared<Box_cmpd>();
  auto uncC = std::make_shared<Box_uncC>();
  auto params = parameters(c.w, c.h, c.tw, c.th);
  REQUIRE(fill_cmpd_and_uncC(cmpd, uncC, image, &params).ok());
  // The reader must agree with the writer on these sizes; were its parity rule stricter, such a
  // file could be written but not opened.
  CHECK(UncompressedImageCodec::check_header_validity(ispe(c.w, c.h), cmpd, uncC).ok());
}

TEST_CASE("header synthesis: YCbCr with an unsupported chroma keeps the components added") {
  // The three planes are all there, so the channel check passes and the components are added. The
  // failure comes after that, when the chroma format has to be turned into a sampling type.
  auto image = make_image(orvi_colorspace_YCbCr, orvi_chroma_monochrome, 4, 4,
                          {{orvi_channel_Y, 8}, {orvi_channel_Cb, 8}, {orvi_channel_Cr, 8}});
  auto cmpd = std::make_shared<Box_cmpd>();
  auto uncC = std::make_shared<Box_uncC>();
  auto params = parameters(4, 4, 4, 4);
  require_error(fill_cmpd_and_uncC(cmpd, uncC, image, &params), UF, UCC,
                "Unsupported YCbCr sub-sampling type");
  // On this error cmpd is not rolled back and keeps its three entries, so a caller should not fill
  // the same boxes again after a failure.
  CHECK(cmpd->get_components().size() == 3);
}

TEST_CASE("header synthesis without parameters") {
  auto image =
      make_image(orvi_colorspace_monochrome, orvi_chroma_monochrome, 4, 4, {{orvi_channel_Y, 8}});
  // The image is a valid monochrome one, so the null parameters are the reason for the refusal. It
  // is reported as a usage error, because the mistake lies in the call and not in the data.
  Error err = fill_cmpd_and_uncC(std::make_shared<Box_cmpd>(), std::make_shared<Box_uncC>(), image,
                                 nullptr);
  CHECK(err.error_code == orvi_error_Usage_error);
  CHECK(err.sub_error_code == orvi_suberror_Null_pointer_argument);
}
