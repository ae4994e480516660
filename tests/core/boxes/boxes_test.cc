/*
 * Checks the box classes on byte tables built by hand, in both directions where possible. One
 * table of complete boxes feeds two tests: the first reads each entry and demands identical bytes
 * back, the second cuts each entry at every length. The remaining tests read single boxes to check
 * values behind the getters, the sub-error codes for false counts and lowered limits, and the
 * exact dump text. Error tests go through parse_error and compare codes, while field tests go
 * through parse_as and a typed pointer. The tests share no mutable state, but they do rely on the
 * names and order of the common table.
 */
#include "core/boxes/file_boxes.h"

#include <catch2/catch_test_macros.hpp>
#include <catch2/generators/catch_generators.hpp>
#include <cstring>

#include "core/boxes/box_bytes.h"
#include "core/boxes/item_data_boxes.h"
#include "core/boxes/item_info_boxes.h"
#include "core/boxes/property_boxes.h"
#include "core/boxes/sample_entry_boxes.h"
#include "core/boxes/transform_boxes.h"
#include "core/security_limits.h"

using namespace orvi;
using namespace box_bytes;

namespace {

// One complete box with its label. The label is more than a message: the truncation test compares
// it with its own list of names to decide which boxes have to fail.
struct RoundTrip {
  const char* name;
  Bytes bytes;
};

// The table is built once and handed out by reference. Entry 0 has to stay the ftyp box, since the
// field test picks it by index, and renaming an entry silently drops it from the truncation list.
// Each entry must use the form the writer chooses, or the byte comparison fails. For example, the
// 15-bit ipma needs version 1 for item 70000 and flag bit 0 for index 256 (0x01 0x00), which does
// not fit into 7 bits.
const std::vector<RoundTrip>& round_trips() {
  static const std::vector<RoundTrip> cases = {
      {"ftyp", box("ftyp", cat({tag("heic"), be32(0), tag("mif1"), tag("heic")}))},
      {"ftyp without brands", box("ftyp", cat({tag("avif"), be32(7)}))},
      {"meta", fullbox("meta", 0, 0, cat({hdlr_pict(), fullbox("pitm", 0, 0, be16(1))}))},
      {"hdlr with name",
       fullbox("hdlr", 0, 0,
               cat({be32(0), tag("pict"), be32(0), be32(0), be32(0), str("liborvi")}))},
      {"pitm v0", fullbox("pitm", 0, 0, be16(0x1234))},
      {"pitm v1", fullbox("pitm", 1, 0, be32(0x12345678))},
      {"iinf v0", fullbox("iinf", 0, 0, cat({be16(2), infe_hvc1(1), infe_hvc1(2)}))},
      {"iinf v1", fullbox("iinf", 1, 0, cat({be32(1), infe_hvc1(1)}))},
      {"infe v2 mime", fullbox("infe", 2, 0,
                               cat({be16(3), be16(0), tag("mime"), str("XMP"),
                                    str("application/rdf+xml"), str("deflate")}))},
      {"infe v3 uri hidden",
       fullbox("infe", 3, 1,
               cat({be32(70000), be16(0), tag("uri "), str("name"), str("urn:x:y")}))},
      {"infe v2 with name",
       fullbox("infe", 2, 0, cat({be16(9), be16(1), tag("Exif"), str("exif data")}))},
      {"iref v0", fullbox("iref", 0, 0,
                          cat({box("dimg", cat({be16(1), be16(2), be16(2), be16(3)})),
                               box("thmb", cat({be16(4), be16(1), be16(1)}))}))},
      {"iref v1", fullbox("iref", 1, 0, box("auxl", cat({be32(70000), be16(1), be32(1)})))},
      {"iprp",
       box("iprp", cat({box("ipco", cat({ispe(64, 48), fullbox("pixi", 0, 0, {3, 8, 8, 8})})),
                        fullbox("ipma", 0, 0, cat({be32(1), be16(1), {2, 0x81, 0x02}}))}))},
      {"ipma v0 7-bit",
       fullbox("ipma", 0, 0, cat({be32(2), be16(1), {2, 0x81, 0x02}, be16(2), {1, 0x03}}))},
      {"ipma v1 15-bit",
       fullbox("ipma", 1, 1, cat({be32(1), be32(70000), {2, 0x80, 0x01, 0x01, 0x00}}))},
      {"ispe", ispe(1920, 1080)},
      {"pixi", fullbox("pixi", 0, 0, {3, 10, 10, 10})},
      {"colr nclx", box("colr", cat({tag("nclx"), be16(9), be16(16), be16(9), {0x00}}))},
      {"colr prof", box("colr", cat({tag("prof"), {1, 2, 3, 4, 5}}))},
      {"colr rICC", box("colr", cat({tag("rICC"), {9, 8}}))},
      {"irot", box("irot", {3})},
      {"imir", box("imir", {1})},
      {"clap", box("clap", cat({be32(100), be32(1), be32(50), be32(1),
                                be32(static_cast<uint32_t>(-10)), be32(2), be32(0), be32(1)}))},
      {"auxC", fullbox("auxC", 0, 0, cat({str(kAlphaUrn), {0x01, 0x02}}))},
      {"idat", box("idat", {1, 2, 3})},
      {"empty idat", box("idat", {})},
  };
  return cases;
}

}  // namespace

// Reading and writing are tested against each other, with the table as the fixed point. A field
// that is parsed but not stored, or stored but not written, shows up as a difference in the bytes.
TEST_CASE("Boxes read from byte tables are written back unchanged") {
  for (const auto& c : round_trips()) {
    INFO(c.name);
    std::shared_ptr<Box> b;
    Error err = read_one(c.bytes, &b);
    // INFO is scoped to one turn of the loop, so a failure prints the label and the message of
    // that box only.
    INFO(err.message);
    REQUIRE(err.ok());
    // Getting the same bytes back is not enough: the box must also have been read as a class of
    // its own and not as Box_other.
    CHECK(std::dynamic_pointer_cast<Box_other>(b) == nullptr);
    auto written = b->serialize();
    REQUIRE(written.ok());
    CHECK(*written == c.bytes);
    // The dump of any box works.
    Indent indent;
    CHECK_FALSE(b->dump(indent).empty());
  }
}

// Each box is cut in two ways. The plain cut keeps the old size field, which then claims more
// bytes than exist, so reading has to fail at every length. The second cut corrects the size
// field, so the box looks complete from outside and only its own parser can notice that content is
// missing.
TEST_CASE("Truncated boxes fail cleanly") {
  // Cutting the last byte of these boxes (and their size field with it)
  // leaves them incomplete.
  const char* must_fail[] = {"pitm v0",        "pitm v1", "iinf v0", "iinf v1",
                             "iref v0",        "iref v1", "iprp",    "ipma v0 7-bit",
                             "ipma v1 15-bit", "ispe",    "pixi",    "colr nclx",
                             "irot",           "imir",    "clap",    "meta"};
  for (const auto& c : round_trips()) {
    INFO(c.name);
    // Every cut length, with and without a matching size field: never a
    // crash, and never more than the given bytes read.
    for (size_t len = 0; len < c.bytes.size(); len++) {
      Bytes cut(c.bytes.begin(), c.bytes.begin() + static_cast<long>(len));
      std::shared_ptr<Box> b;
      CHECK_FALSE(read_one(cut, &b).ok());
      // Size and type take 8 bytes together. Below that there is no whole header to correct, and
      // below 4 the copy of the size field would run past the end of the vector.
      if (len >= 8) {
        Bytes resized = cut;
        auto size = be32(static_cast<uint32_t>(len));
        // The size is the first big-endian 32-bit field, so overwriting the first four bytes makes
        // the header agree with the cut.
        std::copy(size.begin(), size.end(), resized.begin());
        Error err = read_one(resized, &b);
        bool listed = false;
        // The comparison builds a std::string because both sides are char pointers, and == on
        // those would compare addresses.
        for (const char* name : must_fail) listed = listed || std::string(name) == c.name;
        // Only a cut of exactly one byte has a prescribed result. The pitm v0 box has 14 bytes, so
        // at length 13 just one byte of its 16-bit item ID is left. For other lengths and names
        // the read merely has to return.
        if (listed && len == c.bytes.size() - 1) {
          CHECK_FALSE(err.ok());
          CHECK(err.error_code == orvi_error_Invalid_input);
        }
      }
    }
  }
}

TEST_CASE("Parsed fields") {
  SECTION("ftyp") {
    // Takes entry 0 of the shared table, so that entry must remain the ftyp box with brands mif1
    // and heic.
    auto ftyp = parse_as<Box_ftyp>(round_trips()[0].bytes);
    CHECK(ftyp->get_major_brand() == fourcc("heic"));
    CHECK(ftyp->get_minor_version() == 0);
    CHECK(ftyp->list_brands() == std::vector<uint32_t>{fourcc("mif1"), fourcc("heic")});
    CHECK(ftyp->has_compatible_brand(fourcc("mif1")));
    CHECK_FALSE(ftyp->has_compatible_brand(fourcc("avif")));
    // Adding a brand that is already listed changes nothing, so the list still has two entries.
    ftyp->add_compatible_brand(fourcc("mif1"));
    CHECK(ftyp->list_brands().size() == 2);
  }
  // The text fields after the item name depend on the item type: mime carries a content type and
  // an optional encoding, and "uri " carries a URI type. Version 2 stores the item ID in 16 bits
  // and version 3 in 32, which is why 70000 appears only with version 3.
  SECTION("infe") {
    auto mime = parse_as<Box_infe>(fullbox("infe", 2, 0,
                                           cat({be16(3), be16(0), tag("mime"), str("XMP"),
                                                str("application/rdf+xml"), str("deflate")})));
    CHECK(mime->get_item_ID() == 3);
    CHECK(mime->get_item_type_4cc() == fourcc("mime"));
    CHECK(mime->get_item_name() == "XMP");
    CHECK(mime->get_content_type() == "application/rdf+xml");
    CHECK(mime->get_content_encoding() == "deflate");
    CHECK_FALSE(mime->is_hidden_item());

    auto uri = parse_as<Box_infe>(
        fullbox("infe", 3, 1, cat({be32(70000), be16(0), tag("uri "), str(""), str("urn:x:y")})));
    CHECK(uri->get_item_ID() == 70000);
    CHECK(uri->get_item_uri_type() == "urn:x:y");
    CHECK(uri->is_hidden_item());
    // The hidden state is bit 0 of the box flags. The box was read with flags 1, so clearing the
    // state must leave 0.
    uri->set_hidden_item(false);
    CHECK(uri->get_flags() == 0);

    // Without the optional content encoding, and without the last NUL.
    auto short_mime = parse_as<Box_infe>(
        fullbox("infe", 2, 0, cat({be16(4), be16(0), tag("mime"), str(""), {'t', 'e', 'x', 't'}})));
    CHECK(short_mime->get_content_type() == "text");
    CHECK(short_mime->get_content_encoding().empty());
  }
  // These versions have no item type field, yet the getter reports mime, since their layout
  // carries a content type. The version 1 box also ends in an extension, fdel with three bytes,
  // which must not make the read fail.
  SECTION("infe versions 0 and 1 are read minimally") {
    auto v0 = parse_as<Box_infe>(
        fullbox("infe", 0, 0, cat({be16(5), be16(0), str("name"), str("text/plain"), str("")})));
    CHECK(v0->get_item_ID() == 5);
    CHECK(v0->get_item_type_4cc() == fourcc("mime"));
    CHECK(v0->get_item_name() == "name");
    CHECK(v0->get_content_type() == "text/plain");

    auto v1 = parse_as<Box_infe>(
        fullbox("infe", 1, 0,
                cat({be16(6), be16(0), str(""), str("a/b"), str(""), tag("fdel"), {1, 2, 3}})));
    CHECK(v1->get_item_ID() == 6);
    CHECK(v1->get_content_type() == "a/b");

    // Version 4 is above the versions read elsewhere in these tests and is refused by its number,
    // whatever its content.
    CHECK(parse_error(fullbox("infe", 4, 0, be32(0))).sub_error_code ==
          orvi_suberror_Unsupported_data_version);
  }
  // Item 1 has two separate dimg boxes, one pointing to 2 and 3, the other to 5.
  SECTION("iref") {
    auto iref =
        parse_as<Box_iref>(fullbox("iref", 0, 0,
                                   cat({box("dimg", cat({be16(1), be16(2), be16(2), be16(3)})),
                                        box("thmb", cat({be16(4), be16(1), be16(1)})),
                                        box("dimg", cat({be16(1), be16(1), be16(5)}))})));
    // Targets from boxes of the same type and source are joined in file order, giving 2, 3, 5.
    CHECK(iref->get_references(1, fourcc("dimg")) == std::vector<orvi_item_id>{2, 3, 5});
    CHECK(iref->get_references(4, fourcc("thmb")) == std::vector<orvi_item_id>{1});
    CHECK(iref->get_references(4, fourcc("dimg")).empty());
    CHECK(iref->has_references(4));
    // Item 2 is only the target of a reference. The query looks at the source side, so it answers
    // false.
    CHECK_FALSE(iref->has_references(2));
    // Here the two dimg boxes of item 1 are counted separately and not joined.
    CHECK(iref->get_references_from(1).size() == 2);
  }
  // With flag bit 0 clear, an association is one byte: the top bit says essential and the low 7
  // bits hold the property index. So 0x81 is index 1, essential, 0x02 is index 2, not essential,
  // and 0x7F is 127, the largest index of this form.
  SECTION("ipma") {
    auto ipma = parse_as<Box_ipma>(
        fullbox("ipma", 0, 0, cat({be32(2), be16(1), {2, 0x81, 0x02}, be16(2), {1, 0x7F}})));
    const auto* props = ipma->get_properties_for_item_ID(1);
    REQUIRE(props);
    REQUIRE(props->size() == 2);
    CHECK((*props)[0].essential);
    CHECK((*props)[0].property_index == 1);
    CHECK_FALSE((*props)[1].essential);
    CHECK((*props)[1].property_index == 2);
    CHECK(ipma->is_property_essential_for_item(1, 1));
    CHECK_FALSE(ipma->is_property_essential_for_item(1, 2));
    CHECK((*ipma->get_properties_for_item_ID(2))[0].property_index == 127);
    // An item without an entry gives a null pointer, which differs from an entry whose list is
    // empty.
    CHECK(ipma->get_properties_for_item_ID(3) == nullptr);

    // Flag bit 0 widens each association to two bytes with the essential mark still on top. 0x80
    // 0x01 is index 1, essential, and 0x7F 0xFF is 32767, the largest 15-bit index.
    auto wide = parse_as<Box_ipma>(
        fullbox("ipma", 1, 1, cat({be32(1), be32(70000), {2, 0x80, 0x01, 0x7F, 0xFF}})));
    const auto* wprops = wide->get_properties_for_item_ID(70000);
    REQUIRE(wprops);
    CHECK((*wprops)[0].essential);
    CHECK((*wprops)[0].property_index == 1);
    CHECK((*wprops)[1].property_index == 0x7FFF);

    // The merge starts from an empty box. The first two calls bring in items 1 and 2, then item
    // 70000, with no ID in common, hence three entries.
    Box_ipma merged;
    merged.insert_entries_from_other_ipma_box(*ipma);
    merged.insert_entries_from_other_ipma_box(*wide);
    CHECK(merged.get_entries().size() == 3);

    // Associations of an item already present go to its first entry, in
    // order; new items (also without associations) get their own entry.
    auto more = parse_as<Box_ipma>(fullbox(
        "ipma", 0, 0, cat({be32(3), be16(2), {1, 0x05}, be16(9), {0}, be16(1), {1, 0x86}})));
    // The added box names items 2, 9 and 1. Only 9 is new and lands behind 1, 2 and 70000 at
    // position 3. Item 1 grows from 1, 2 to 1, 2, 6 and keeps the essential mark from 0x86, and
    // item 2 grows from 127 to 127, 5.
    merged.insert_entries_from_other_ipma_box(*more);
    const auto& entries = merged.get_entries();
    REQUIRE(entries.size() == 4);
    CHECK(entries[3].item_ID == 9);
    CHECK(entries[3].associations.empty());
    const auto* item1 = merged.get_properties_for_item_ID(1);
    REQUIRE(item1->size() == 3);
    CHECK((*item1)[2].property_index == 6);
    CHECK((*item1)[2].essential);
    const auto* item2 = merged.get_properties_for_item_ID(2);
    REQUIRE(item2->size() == 2);
    CHECK((*item2)[0].property_index == 127);
    CHECK((*item2)[1].property_index == 5);
  }
  // The full-range flag is the top bit of the last nclx byte, so 0x80 sets it. The round-trip
  // table holds only the 0x00 case.
  SECTION("colr") {
    auto nclx =
        parse_as<Box_colr>(box("colr", cat({tag("nclx"), be16(9), be16(16), be16(9), {0x80}})));
    auto profile = std::dynamic_pointer_cast<const color_profile_nclx>(nclx->get_color_profile());
    REQUIRE(profile);
    CHECK(profile->get_colour_primaries() == 9);
    CHECK(profile->get_transfer_characteristics() == 16);
    CHECK(profile->get_matrix_coefficients() == 9);
    CHECK(profile->get_full_range_flag());

    // For prof, everything after the type tag is kept as raw profile bytes, without the tag
    // itself.
    auto prof = parse_as<Box_colr>(box("colr", cat({tag("prof"), {1, 2, 3}})));
    auto raw = std::dynamic_pointer_cast<const color_profile_raw>(prof->get_color_profile());
    REQUIRE(raw);
    CHECK(prof->get_color_profile_type() == fourcc("prof"));
    CHECK(raw->get_data() == Bytes{1, 2, 3});
  }
  SECTION("irot, imir, pixi, auxC, pitm") {
    // Only the low two bits count. 0xFD is binary 11111101, which leaves 1, a single step of 90
    // degrees. The set upper bits must not disturb the result, and the round-trip table has no
    // such case.
    CHECK(parse_as<Box_irot>(box("irot", {0xFD}))->get_rotation_ccw() == 90);
    CHECK(parse_as<Box_imir>(box("imir", {0}))->get_mirror_direction() ==
          orvi_transform_mirror_direction_vertical);
    CHECK(parse_as<Box_imir>(box("imir", {1}))->get_mirror_direction() ==
          orvi_transform_mirror_direction_horizontal);
    // The first byte is the channel count and one depth per channel follows. Channels are numbered
    // from 0, so channel 1 has the depth 4.
    auto pixi = parse_as<Box_pixi>(fullbox("pixi", 0, 0, {2, 12, 4}));
    CHECK(pixi->get_num_channels() == 2);
    CHECK(pixi->get_bits_per_channel(1) == 4);
    // Whatever follows the NUL of the type text is kept as subtype bytes, here the single byte 7.
    auto auxc = parse_as<Box_auxC>(fullbox("auxC", 0, 0, cat({str(kAlphaUrn), {7}})));
    CHECK(auxc->get_aux_type() == kAlphaUrn);
    CHECK(auxc->get_subtypes() == Bytes{7});
    // 0x10000 is the smallest ID that does not fit into 16 bits, so a version 1 field read too
    // narrowly would be noticed.
    CHECK(parse_as<Box_pitm>(fullbox("pitm", 1, 0, be32(0x10000)))->get_item_ID() == 0x10000);
  }
}

TEST_CASE("Counts are checked against the box before anything is stored") {
  // The expected sub-error applies to the first read, with the default limits of parse_error. The
  // name also serves as a key for the second read.
  struct Case {
    const char* name;
    Bytes bytes;
    orvi_suberror_code sub;
  };
  // GENERATE runs the test body once per case. Most boxes claim more than they hold, such as 200
  // pixi channels with two depths present, or 60000 dimg targets with one. The extended-type
  // reference has a correct size, 8 + 16 + 4 = 28, so it is refused for its type and not for its
  // length.
  auto c = GENERATE(
      Case{"iinf claims 2^32-1 entries", fullbox("iinf", 1, 0, be32(0xFFFFFFFF)),
           orvi_suberror_Security_limit_exceeded},
      Case{"ipma claims 2^32-1 entries",
           fullbox("ipma", 0, 0, cat({be32(0xFFFFFFFF), be16(1), {0}})),
           orvi_suberror_Security_limit_exceeded},
      Case{"ipma entry claims more associations",
           fullbox("ipma", 0, 0, cat({be32(1), be16(1), {200, 0x81}})), orvi_suberror_End_of_data},
      Case{"iref claims more items than it holds",
           fullbox("iref", 0, 0, box("dimg", cat({be16(1), be16(60000), be16(2)}))),
           orvi_suberror_End_of_data},
      Case{"iref reference of an extended type",
           fullbox("iref", 0, 0,
                   cat({be32(28), tag("uuid"), std::vector<uint8_t>(16, 7), be16(1), be16(0)})),
           orvi_suberror_Unspecified},
      Case{"iref reference larger than iref",
           fullbox("iref", 0, 0, cat({be32(100), tag("dimg"), be16(1)})),
           orvi_suberror_Invalid_box_size},
      Case{"pixi claims more channels", fullbox("pixi", 0, 0, {200, 8, 8}),
           orvi_suberror_Invalid_pixi_box},
      Case{"clap with a zero denominator",
           box("clap",
               cat({be32(100), be32(0), be32(50), be32(1), be32(0), be32(1), be32(0), be32(1)})),
           orvi_suberror_Invalid_fractional_number},
      Case{"clap with a zero offset denominator",
           box("clap",
               cat({be32(100), be32(1), be32(50), be32(1), be32(0), be32(1), be32(0), be32(0)})),
           orvi_suberror_Invalid_fractional_number},
      Case{"colr of unknown type", box("colr", cat({tag("abcd"), {1}})),
           orvi_suberror_Unknown_color_profile_type});
  INFO(c.name);
  Error err = parse_error(c.bytes);
  CHECK(err.sub_error_code == c.sub);
  // Without limits the iinf reads the (zero) entries it holds; the others
  // still fail on their bytes.
  Error err2 = parse_error(c.bytes, &kNoLimits);
  // Only success or failure is compared here, because without limits an error may carry another
  // code: the ipma with 2^32-1 entries is no longer stopped by a limit but by its missing bytes.
  CHECK(err2.ok() == (std::string(c.name) == "iinf claims 2^32-1 entries"));
}

// Starts from kNoLimits and lowers one limit after another, so each refusal can be traced to a
// single limit. The values stay set from step to step, which is harmless because colr and idat
// hold no items.
TEST_CASE("Limits on item counts and colour profiles") {
  orvi_security_limits limits = kNoLimits;
  limits.max_items = 1;
  CHECK(parse_error(fullbox("iinf", 0, 0, cat({be16(2), infe_hvc1(1), infe_hvc1(2)})), &limits)
            .sub_error_code == orvi_suberror_Security_limit_exceeded);
  CHECK(parse_error(fullbox("ipma", 0, 0, cat({be32(2), be16(1), {0}, be16(2), {0}})), &limits)
            .sub_error_code == orvi_suberror_Security_limit_exceeded);
  // Two items under a limit of two pass, so the limit is the largest count still allowed.
  limits.max_items = 2;
  CHECK(
      parse_error(fullbox("iinf", 0, 0, cat({be16(2), infe_hvc1(1), infe_hvc1(2)})), &limits).ok());

  // Only the profile bytes count, not the type tag: five bytes are refused, while four pass
  // although the box content is eight bytes long with its tag.
  limits.max_color_profile_size = 4;
  CHECK(parse_error(box("colr", cat({tag("prof"), {1, 2, 3, 4, 5}})), &limits).sub_error_code ==
        orvi_suberror_Security_limit_exceeded);
  CHECK(parse_error(box("colr", cat({tag("rICC"), {1, 2, 3, 4}})), &limits).ok());

  // The three idat bytes would need a block larger than the two allowed.
  limits.max_memory_block_size = 2;
  CHECK(parse_error(box("idat", {1, 2, 3}), &limits).sub_error_code ==
        orvi_suberror_Security_limit_exceeded);
}

// The expected texts are compared character by character, so a change in wording, order or spacing
// of a dump has to be repeated here.
TEST_CASE("Dumps of some boxes") {
  // All dumps share this one Indent and every expected text starts unindented, so a dump has to
  // leave it as it found it.
  Indent indent;
  CHECK(parse_as<Box_ftyp>(box("ftyp", cat({tag("heic"), be32(0), tag("mif1"), tag("heic")})))
            ->dump(indent) ==
        "Box: ftyp -----\n"
        "size: 24   (header size: 8)\n"
        "major brand: heic\n"
        "minor version: 0\n"
        "compatible brands: mif1,heic\n");

  // The size is 12 + 4 + 2 + 3 = 21. The header size is still given as 8, so the four bytes of
  // version and flags are not counted in it.
  CHECK(parse_as<Box_ipma>(fullbox("ipma", 0, 0, cat({be32(1), be16(1), {2, 0x81, 0x02}})))
            ->dump(indent) ==
        "Box: ipma -----\n"
        "size: 21   (header size: 8)\n"
        "version: 0\n"
        "flags: 0\n"
        "associations for item ID: 1\n"
        "  property index: 1 (essential: yes)\n"
        "  property index: 2 (essential: no)\n");

  // Version 0 has no field for the construction method, yet the dump prints it with the value 0.
  // Each extent appears as offset,length, so 30,2 means two bytes from offset 30.
  CHECK(parse_as<Box_iloc>(fullbox("iloc", 0, 0,
                                   cat({{0x44, 0x00},
                                        be16(1),
                                        be16(2),
                                        be16(0),
                                        be16(2),
                                        be32(30),
                                        be32(2),
                                        be32(40),
                                        be32(3)})))
            ->dump(indent) ==
        "Box: iloc -----\n"
        "size: 38   (header size: 8)\n"
        "version: 0\n"
        "flags: 0\n"
        "offset_size: 4\n"
        "length_size: 4\n"
        "base_offset_size: 0\n"
        "item ID: 2\n"
        "  construction method: 0\n"
        "  data_reference_index: 0\n"
        "  base_offset: 0\n"
        "  extents: 30,2 40,3\n");

  // The empty content encoding is printed as a label followed by a space, so that trailing space
  // belongs to the expected text.
  CHECK(parse_as<Box_infe>(fullbox("infe", 2, 1,
                                   cat({be16(3), be16(0), tag("mime"), str("XMP"),
                                        str("application/rdf+xml"), str("")})))
            ->dump(indent) ==
        "Box: infe -----\n"
        "size: 45   (header size: 8)\n"
        "version: 2\n"
        "flags: 1\n"
        "item_ID: 3\n"
        "item_protection_index: 0\n"
        "item_type: mime\n"
        "item_name: XMP\n"
        "content_type: application/rdf+xml\n"
        "content_encoding: \n"
        "hidden item: true\n");

  CHECK(parse_as<Box_irot>(box("irot", {1}))->dump(indent) ==
        "Box: irot -----\n"
        "size: 9   (header size: 8)\n"
        "rotation: 90 degrees\n");
}
