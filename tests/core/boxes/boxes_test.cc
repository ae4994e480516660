#include "core/boxes/file_boxes.h"
#include "core/boxes/item_data_boxes.h"
#include "core/boxes/item_info_boxes.h"
#include "core/boxes/property_boxes.h"
#include "core/boxes/sample_entry_boxes.h"
#include "core/boxes/transform_boxes.h"

#include <catch2/catch_test_macros.hpp>
#include <catch2/generators/catch_generators.hpp>
#include <cstring>

#include "core/security_limits.h"

using namespace orvi;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes be16(uint16_t v) { return {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)}; }

Bytes be32(uint32_t v) {
  return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}

Bytes be64(uint64_t v) {
  return cat({be32(static_cast<uint32_t>(v >> 32)), be32(static_cast<uint32_t>(v))});
}

Bytes tag(const char* s) { return {uint8_t(s[0]), uint8_t(s[1]), uint8_t(s[2]), uint8_t(s[3])}; }

// Text with its NUL.
Bytes str(const char* s) {
  Bytes b(s, s + std::strlen(s));
  b.push_back(0);
  return b;
}

// Box bytes straight from the box layout: 32-bit size, type, body.
Bytes box(const char* type, const Bytes& body) {
  return cat({be32(static_cast<uint32_t>(8 + body.size())), tag(type), body});
}

Bytes fullbox(const char* type, uint8_t version, uint32_t flags, const Bytes& body) {
  return box(type, cat({be32((static_cast<uint32_t>(version) << 24) | flags), body}));
}

const orvi_security_limits kNoLimits = disabled_security_limits;

Error read_one(const Bytes& bytes, std::shared_ptr<Box>* out,
               const orvi_security_limits* limits = &global_security_limits) {
  BitstreamRange range(bytes.data(), bytes.size());
  Error err = Box::read(range, out, limits);
  if (!err && !range.eof())
    return Error(orvi_error_Invalid_input, orvi_suberror_Unspecified, "trailing");
  return err;
}

template <typename T>
std::shared_ptr<T> parse_as(const Bytes& bytes,
                            const orvi_security_limits* limits = &global_security_limits) {
  std::shared_ptr<Box> b;
  Error err = read_one(bytes, &b, limits);
  INFO(err.message);
  REQUIRE(err.ok());
  auto typed = std::dynamic_pointer_cast<T>(b);
  REQUIRE(typed);
  return typed;
}

Error parse_error(const Bytes& bytes,
                  const orvi_security_limits* limits = &global_security_limits) {
  std::shared_ptr<Box> b;
  return read_one(bytes, &b, limits);
}

const char* kAlphaUrn = "urn:mpeg:mpegB:cicp:systems:auxiliary:alpha";

Bytes hdlr_pict() {
  return fullbox("hdlr", 0, 0, cat({be32(0), tag("pict"), be32(0), be32(0), be32(0), str("")}));
}
Bytes infe_hvc1(uint16_t id) {
  return fullbox("infe", 2, 0, cat({be16(id), be16(0), tag("hvc1"), str("")}));
}
Bytes ispe(uint32_t w, uint32_t h) { return fullbox("ispe", 0, 0, cat({be32(w), be32(h)})); }

struct RoundTrip {
  const char* name;
  Bytes bytes;
};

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

TEST_CASE("Boxes read from byte tables are written back unchanged") {
  for (const auto& c : round_trips()) {
    INFO(c.name);
    std::shared_ptr<Box> b;
    Error err = read_one(c.bytes, &b);
    INFO(err.message);
    REQUIRE(err.ok());
    CHECK(std::dynamic_pointer_cast<Box_other>(b) == nullptr);
    auto written = b->serialize();
    REQUIRE(written.ok());
    CHECK(*written == c.bytes);
    // The dump of any box works.
    Indent indent;
    CHECK_FALSE(b->dump(indent).empty());
  }
}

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
      if (len >= 8) {
        Bytes resized = cut;
        auto size = be32(static_cast<uint32_t>(len));
        std::copy(size.begin(), size.end(), resized.begin());
        Error err = read_one(resized, &b);
        bool listed = false;
        for (const char* name : must_fail) listed = listed || std::string(name) == c.name;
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
    auto ftyp = parse_as<Box_ftyp>(round_trips()[0].bytes);
    CHECK(ftyp->get_major_brand() == fourcc("heic"));
    CHECK(ftyp->get_minor_version() == 0);
    CHECK(ftyp->list_brands() == std::vector<uint32_t>{fourcc("mif1"), fourcc("heic")});
    CHECK(ftyp->has_compatible_brand(fourcc("mif1")));
    CHECK_FALSE(ftyp->has_compatible_brand(fourcc("avif")));
    ftyp->add_compatible_brand(fourcc("mif1"));
    CHECK(ftyp->list_brands().size() == 2);
  }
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
    uri->set_hidden_item(false);
    CHECK(uri->get_flags() == 0);

    // Without the optional content encoding, and without the last NUL.
    auto short_mime = parse_as<Box_infe>(
        fullbox("infe", 2, 0, cat({be16(4), be16(0), tag("mime"), str(""), {'t', 'e', 'x', 't'}})));
    CHECK(short_mime->get_content_type() == "text");
    CHECK(short_mime->get_content_encoding().empty());
  }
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

    CHECK(parse_error(fullbox("infe", 4, 0, be32(0))).sub_error_code ==
          orvi_suberror_Unsupported_data_version);
  }
  SECTION("iref") {
    auto iref =
        parse_as<Box_iref>(fullbox("iref", 0, 0,
                                   cat({box("dimg", cat({be16(1), be16(2), be16(2), be16(3)})),
                                        box("thmb", cat({be16(4), be16(1), be16(1)})),
                                        box("dimg", cat({be16(1), be16(1), be16(5)}))})));
    CHECK(iref->get_references(1, fourcc("dimg")) == std::vector<orvi_item_id>{2, 3, 5});
    CHECK(iref->get_references(4, fourcc("thmb")) == std::vector<orvi_item_id>{1});
    CHECK(iref->get_references(4, fourcc("dimg")).empty());
    CHECK(iref->has_references(4));
    CHECK_FALSE(iref->has_references(2));
    CHECK(iref->get_references_from(1).size() == 2);
  }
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
    CHECK(ipma->get_properties_for_item_ID(3) == nullptr);

    auto wide = parse_as<Box_ipma>(
        fullbox("ipma", 1, 1, cat({be32(1), be32(70000), {2, 0x80, 0x01, 0x7F, 0xFF}})));
    const auto* wprops = wide->get_properties_for_item_ID(70000);
    REQUIRE(wprops);
    CHECK((*wprops)[0].essential);
    CHECK((*wprops)[0].property_index == 1);
    CHECK((*wprops)[1].property_index == 0x7FFF);

    Box_ipma merged;
    merged.insert_entries_from_other_ipma_box(*ipma);
    merged.insert_entries_from_other_ipma_box(*wide);
    CHECK(merged.get_entries().size() == 3);

    // Associations of an item already present go to its first entry, in
    // order; new items (also without associations) get their own entry.
    auto more = parse_as<Box_ipma>(fullbox(
        "ipma", 0, 0, cat({be32(3), be16(2), {1, 0x05}, be16(9), {0}, be16(1), {1, 0x86}})));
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
  SECTION("colr") {
    auto nclx =
        parse_as<Box_colr>(box("colr", cat({tag("nclx"), be16(9), be16(16), be16(9), {0x80}})));
    auto profile = std::dynamic_pointer_cast<const color_profile_nclx>(nclx->get_color_profile());
    REQUIRE(profile);
    CHECK(profile->get_colour_primaries() == 9);
    CHECK(profile->get_transfer_characteristics() == 16);
    CHECK(profile->get_matrix_coefficients() == 9);
    CHECK(profile->get_full_range_flag());

    auto prof = parse_as<Box_colr>(box("colr", cat({tag("prof"), {1, 2, 3}})));
    auto raw = std::dynamic_pointer_cast<const color_profile_raw>(prof->get_color_profile());
    REQUIRE(raw);
    CHECK(prof->get_color_profile_type() == fourcc("prof"));
    CHECK(raw->get_data() == Bytes{1, 2, 3});
  }
  SECTION("irot, imir, pixi, auxC, pitm") {
    CHECK(parse_as<Box_irot>(box("irot", {0xFD}))->get_rotation_ccw() == 90);
    CHECK(parse_as<Box_imir>(box("imir", {0}))->get_mirror_direction() ==
          orvi_transform_mirror_direction_vertical);
    CHECK(parse_as<Box_imir>(box("imir", {1}))->get_mirror_direction() ==
          orvi_transform_mirror_direction_horizontal);
    auto pixi = parse_as<Box_pixi>(fullbox("pixi", 0, 0, {2, 12, 4}));
    CHECK(pixi->get_num_channels() == 2);
    CHECK(pixi->get_bits_per_channel(1) == 4);
    auto auxc = parse_as<Box_auxC>(fullbox("auxC", 0, 0, cat({str(kAlphaUrn), {7}})));
    CHECK(auxc->get_aux_type() == kAlphaUrn);
    CHECK(auxc->get_subtypes() == Bytes{7});
    CHECK(parse_as<Box_pitm>(fullbox("pitm", 1, 0, be32(0x10000)))->get_item_ID() == 0x10000);
  }
}

TEST_CASE("Counts are checked against the box before anything is stored") {
  struct Case {
    const char* name;
    Bytes bytes;
    orvi_suberror_code sub;
  };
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
  CHECK(err2.ok() == (std::string(c.name) == "iinf claims 2^32-1 entries"));
}

TEST_CASE("Limits on item counts and colour profiles") {
  orvi_security_limits limits = kNoLimits;
  limits.max_items = 1;
  CHECK(parse_error(fullbox("iinf", 0, 0, cat({be16(2), infe_hvc1(1), infe_hvc1(2)})), &limits)
            .sub_error_code == orvi_suberror_Security_limit_exceeded);
  CHECK(parse_error(fullbox("ipma", 0, 0, cat({be32(2), be16(1), {0}, be16(2), {0}})), &limits)
            .sub_error_code == orvi_suberror_Security_limit_exceeded);
  limits.max_items = 2;
  CHECK(
      parse_error(fullbox("iinf", 0, 0, cat({be16(2), infe_hvc1(1), infe_hvc1(2)})), &limits).ok());

  limits.max_color_profile_size = 4;
  CHECK(parse_error(box("colr", cat({tag("prof"), {1, 2, 3, 4, 5}})), &limits).sub_error_code ==
        orvi_suberror_Security_limit_exceeded);
  CHECK(parse_error(box("colr", cat({tag("rICC"), {1, 2, 3, 4}})), &limits).ok());

  limits.max_memory_block_size = 2;
  CHECK(parse_error(box("idat", {1, 2, 3}), &limits).sub_error_code ==
        orvi_suberror_Security_limit_exceeded);
}

TEST_CASE("iinf reads as many entries as it declares") {
  // The count is 1, but two entries follow: the second is not an entry.
  auto iinf = parse_as<Box_iinf>(fullbox("iinf", 0, 0, cat({be16(1), infe_hvc1(1), infe_hvc1(2)})));
  CHECK(iinf->get_all_child_boxes().size() == 1);
  auto empty = parse_as<Box_iinf>(fullbox("iinf", 0, 0, cat({be16(0), infe_hvc1(1)})));
  CHECK(empty->get_all_child_boxes().empty());
}

TEST_CASE("ipco keeps a broken property in its place") {
  const Bytes broken_colr = box("colr", cat({tag("abcd"), {1}}));
  const Bytes broken_pixi = fullbox("pixi", 0, 0, {5, 8, 8, 8});
  const Bytes broken_clap =
      box("clap", cat({be32(1), be32(0), be32(1), be32(1), be32(0), be32(1), be32(0), be32(1)}));
  const Bytes bytes =
      box("ipco", cat({ispe(64, 48), broken_colr, broken_pixi, box("irot", {1}), broken_clap}));

  auto ipco = parse_as<Box_ipco>(bytes);
  const auto& children = ipco->get_all_child_boxes();
  REQUIRE(children.size() == 5);
  CHECK(std::dynamic_pointer_cast<Box_ispe>(children[0]));
  CHECK(std::dynamic_pointer_cast<Box_irot>(children[3]));

  struct Expected {
    size_t index;
    const char* type;
    parse_error_fatality fatality;
  };
  for (auto e : {Expected{1, "colr", parse_error_fatality::optional},
                 Expected{2, "pixi", parse_error_fatality::optional},
                 Expected{4, "clap", parse_error_fatality::fatal}}) {
    auto err = std::dynamic_pointer_cast<Box_Error>(children[e.index]);
    REQUIRE(err);
    CHECK(err->get_broken_box_type() == fourcc(e.type));
    CHECK(err->get_parse_error_fatality() == e.fatality);
    CHECK_FALSE(err->get_error().ok());
  }

  // Written back, the broken boxes keep their bytes and every index.
  CHECK(*ipco->serialize() == bytes);

  // A broken child header still fails the ipco.
  CHECK_FALSE(parse_error(box("ipco", cat({ispe(1, 1), be32(100), tag("ispe")}))).ok());
}

TEST_CASE("ipco deduplicates equal properties") {
  Box_ipco ipco;
  auto a = std::make_shared<Box_ispe>();
  a->set_size(10, 20);
  auto b = std::make_shared<Box_ispe>();
  b->set_size(10, 20);
  auto c = std::make_shared<Box_ispe>();
  c->set_size(10, 21);
  auto irot = std::make_shared<Box_irot>();
  CHECK(ipco.find_or_append_child_box(a) == 0);
  CHECK(ipco.find_or_append_child_box(irot) == 1);
  CHECK(ipco.find_or_append_child_box(b) == 0);
  CHECK(ipco.find_or_append_child_box(c) == 2);
}

// ---------------------------------------------------------------------------
// iloc

namespace {

// 64 bytes of "file" whose byte i has the value i.
Bytes file_bytes() {
  Bytes b(64);
  for (size_t i = 0; i < b.size(); i++) b[i] = static_cast<uint8_t>(i);
  return b;
}

Bytes read_item(const Box_iloc& iloc, orvi_item_id id,
                const std::shared_ptr<const Box_idat>& idat = nullptr, uint64_t offset = 0,
                uint64_t size = UINT64_MAX) {
  static const Bytes file = file_bytes();
  Bytes out;
  Error err = iloc.read_data(id, file.data(), file.size(), idat, &out, offset, size,
                             &global_security_limits);
  INFO(err.message);
  REQUIRE(err.ok());
  return out;
}

Error read_item_error(const Box_iloc& iloc, orvi_item_id id,
                      const std::shared_ptr<const Box_idat>& idat = nullptr, uint64_t offset = 0,
                      uint64_t size = UINT64_MAX,
                      const orvi_security_limits* limits = &global_security_limits) {
  static const Bytes file = file_bytes();
  Bytes out;
  return iloc.read_data(id, file.data(), file.size(), idat, &out, offset, size, limits);
}

}  // namespace

TEST_CASE("iloc variants") {
  SECTION("version 0, two items, several extents") {
    auto iloc = parse_as<Box_iloc>(fullbox("iloc", 0, 0,
                                           cat({{0x44, 0x00},
                                                be16(2),
                                                be16(1),
                                                be16(0),
                                                be16(1),
                                                be32(20),
                                                be32(5),
                                                be16(2),
                                                be16(0),
                                                be16(2),
                                                be32(30),
                                                be32(2),
                                                be32(40),
                                                be32(3)})));
    REQUIRE(iloc->get_items().size() == 2);
    CHECK(read_item(*iloc, 1) == Bytes{20, 21, 22, 23, 24});
    CHECK(read_item(*iloc, 2) == Bytes{30, 31, 40, 41, 42});
    CHECK(iloc->get_item_data_size(2) == 5);
    SECTION("parts of the data") {
      CHECK(read_item(*iloc, 2, nullptr, 1, 3) == Bytes{31, 40, 41});
      CHECK(read_item(*iloc, 2, nullptr, 2) == Bytes{40, 41, 42});
      CHECK(read_item(*iloc, 2, nullptr, 5, 0).empty());
      CHECK(read_item_error(*iloc, 2, nullptr, 3, 3).sub_error_code == orvi_suberror_End_of_data);
      CHECK(read_item_error(*iloc, 2, nullptr, 6).sub_error_code == orvi_suberror_End_of_data);
      CHECK(read_item_error(*iloc, 2, nullptr, 1, UINT64_MAX - 1).sub_error_code ==
            orvi_suberror_End_of_data);
    }
    CHECK(read_item_error(*iloc, 3).sub_error_code == orvi_suberror_No_item_data);
  }
  SECTION("version 1, construction method 1 with a base offset") {
    auto iloc = parse_as<Box_iloc>(fullbox("iloc", 1, 0,
                                           cat({{0x44, 0x40},
                                                be16(1),
                                                be16(7),
                                                be16(1),
                                                be16(0),
                                                be32(2),
                                                be16(2),
                                                be32(1),
                                                be32(3),
                                                be32(0),
                                                be32(1)})));
    auto idat = parse_as<Box_idat>(box("idat", {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6}));
    CHECK(read_item(*iloc, 7, idat) == Bytes{0xA3, 0xA4, 0xA5, 0xA2});
    auto size = iloc->get_item_data_size(7, 64, idat);
    REQUIRE(size.ok());
    CHECK(*size == 4);
    CHECK(read_item_error(*iloc, 7, nullptr).sub_error_code == orvi_suberror_No_idat_box);
    auto small_idat = parse_as<Box_idat>(box("idat", {0xA0, 0xA1, 0xA2, 0xA3, 0xA4}));
    CHECK(read_item_error(*iloc, 7, small_idat).sub_error_code == orvi_suberror_End_of_data);
  }
  SECTION("version 2, 8-byte fields, extent indices, 32-bit item ids") {
    auto iloc = parse_as<Box_iloc>(fullbox("iloc", 2, 0,
                                           cat({{0x88, 0x84},
                                                be32(1),
                                                be32(70000),
                                                be16(0),
                                                be16(0),
                                                be64(10),
                                                be16(2),
                                                be32(0),
                                                be64(0),
                                                be64(4),
                                                be32(1),
                                                be64(20),
                                                be64(2)})));
    const auto* item = iloc->get_item(70000);
    REQUIRE(item);
    CHECK(item->base_offset == 10);
    REQUIRE(item->extents.size() == 2);
    CHECK(item->extents[1].index == 1);
    CHECK(read_item(*iloc, 70000) == Bytes{10, 11, 12, 13, 30, 31});
  }
  SECTION("length 0 runs to the end of the file") {
    auto iloc = parse_as<Box_iloc>(
        fullbox("iloc", 0, 0, cat({{0x40, 0x00}, be16(1), be16(1), be16(0), be16(1), be32(60)})));
    CHECK(read_item(*iloc, 1) == Bytes{60, 61, 62, 63});
    auto size = iloc->get_item_data_size(1, 64, nullptr);
    REQUIRE(size.ok());
    CHECK(*size == 4);
  }
  SECTION("no offset or length fields: the whole file") {
    auto iloc = parse_as<Box_iloc>(
        fullbox("iloc", 0, 0, cat({{0x00, 0x00}, be16(1), be16(1), be16(0), be16(1)})));
    CHECK(read_item(*iloc, 1) == file_bytes());
  }
  SECTION("construction method 2 is parsed but not read") {
    auto iloc = parse_as<Box_iloc>(fullbox("iloc", 1, 0,
                                           cat({{0x44, 0x04},
                                                be16(1),
                                                be16(1),
                                                be16(2),
                                                be16(0),
                                                be16(1),
                                                be32(1),
                                                be32(0),
                                                be32(4)})));
    Error err = read_item_error(*iloc, 1);
    CHECK(err.error_code == orvi_error_Unsupported_feature);
    CHECK(err.sub_error_code == orvi_suberror_Unsupported_item_construction_method);
  }
}

TEST_CASE("iloc extents outside the data are refused") {
  struct Case {
    const char* name;
    Bytes bytes;
  };
  auto c = GENERATE(
      Case{"past the end",
           fullbox("iloc", 0, 0,
                   cat({{0x44, 0x00}, be16(1), be16(1), be16(0), be16(1), be32(60), be32(5)}))},
      Case{"offset past the end",
           fullbox("iloc", 0, 0,
                   cat({{0x44, 0x00}, be16(1), be16(1), be16(0), be16(1), be32(65), be32(0)}))},
      Case{"base offset wraps around", fullbox("iloc", 1, 0,
                                               cat({{0x44, 0x80},
                                                    be16(1),
                                                    be16(1),
                                                    be16(0),
                                                    be16(0),
                                                    be64(0xFFFFFFFFFFFFFFF0ull),
                                                    be16(1),
                                                    be32(0x20),
                                                    be32(4)}))},
      Case{"length wraps around", fullbox("iloc", 0, 0,
                                          cat({{0x48, 0x00},
                                               be16(1),
                                               be16(1),
                                               be16(0),
                                               be16(1),
                                               be32(10),
                                               be64(0xFFFFFFFFFFFFFFFFull)}))},
      Case{"second extent past the end", fullbox("iloc", 0, 0,
                                                 cat({{0x44, 0x00},
                                                      be16(1),
                                                      be16(1),
                                                      be16(0),
                                                      be16(2),
                                                      be32(0),
                                                      be32(4),
                                                      be32(62),
                                                      be32(4)}))});
  INFO(c.name);
  auto iloc = parse_as<Box_iloc>(c.bytes);
  Error err = read_item_error(*iloc, 1);
  CHECK(err.error_code == orvi_error_Invalid_input);
  CHECK(err.sub_error_code == orvi_suberror_End_of_data);
  CHECK_FALSE(iloc->get_item_data_size(1, 64, nullptr).ok());
}

TEST_CASE("iloc parse refuses bad headers and counts before allocating") {
  // Static: the generator outlives one run of the test case.
  static const orvi_security_limits one_extent = [] {
    orvi_security_limits l = kNoLimits;
    l.max_iloc_extents_per_item = 1;
    return l;
  }();
  static const orvi_security_limits one_item = [] {
    orvi_security_limits l = kNoLimits;
    l.max_items = 1;
    return l;
  }();

  struct Case {
    const char* name;
    Bytes bytes;
    const orvi_security_limits* limits;
    orvi_suberror_code sub;
  };
  auto c = GENERATE(
      Case{"field size 2", fullbox("iloc", 0, 0, cat({{0x24, 0x00}, be16(0)})), &kNoLimits,
           orvi_suberror_Invalid_parameter_value},
      Case{"base offset size 1", fullbox("iloc", 0, 0, cat({{0x44, 0x10}, be16(0)})), &kNoLimits,
           orvi_suberror_Invalid_parameter_value},
      Case{"version 3", fullbox("iloc", 3, 0, cat({{0x44, 0x00}, be16(0)})), &kNoLimits,
           orvi_suberror_Unsupported_data_version},
      Case{"2^32-1 items in a small box",
           fullbox("iloc", 2, 0,
                   cat({{0x44, 0x00},
                        be32(0xFFFFFFFF),
                        be32(1),
                        be16(0),
                        be16(0),
                        be16(1),
                        be32(0),
                        be32(1)})),
           &kNoLimits, orvi_suberror_End_of_data},
      Case{"65535 extents in a small box",
           fullbox("iloc", 0, 0,
                   cat({{0x44, 0x00},
                        be16(1),
                        be16(1),
                        be16(0),
                        be16(0xFFFF),
                        be32(0),
                        be32(1),
                        be32(2),
                        be32(3)})),
           &kNoLimits, orvi_suberror_End_of_data},
      Case{"65535 empty extents",
           fullbox("iloc", 0, 0, cat({{0x00, 0x00}, be16(1), be16(1), be16(0), be16(0xFFFF)})),
           &kNoLimits, orvi_suberror_Invalid_parameter_value},
      Case{"extent limit",
           fullbox("iloc", 0, 0,
                   cat({{0x44, 0x00},
                        be16(1),
                        be16(1),
                        be16(0),
                        be16(2),
                        be32(0),
                        be32(1),
                        be32(2),
                        be32(3)})),
           &one_extent, orvi_suberror_Security_limit_exceeded},
      Case{"item limit",
           fullbox(
               "iloc", 0, 0,
               cat({{0x44, 0x00}, be16(2), be16(1), be16(0), be16(0), be16(2), be16(0), be16(0)})),
           &one_item, orvi_suberror_Security_limit_exceeded},
      Case{"cut inside an extent",
           fullbox("iloc", 0, 0,
                   cat({{0x44, 0x00}, be16(1), be16(1), be16(0), be16(1), be32(0), {0, 0}})),
           &kNoLimits, orvi_suberror_End_of_data});
  INFO(c.name);
  Error err = parse_error(c.bytes, c.limits);
  CHECK(err.sub_error_code == c.sub);
}

TEST_CASE("iloc read_data respects max_memory_block_size") {
  auto iloc = parse_as<Box_iloc>(fullbox(
      "iloc", 0, 0, cat({{0x44, 0x00}, be16(1), be16(1), be16(0), be16(1), be32(20), be32(5)})));
  orvi_security_limits limits = kNoLimits;
  limits.max_memory_block_size = 4;
  CHECK(read_item_error(*iloc, 1, nullptr, 0, UINT64_MAX, &limits).sub_error_code ==
        orvi_suberror_Security_limit_exceeded);
  CHECK(read_item_error(*iloc, 1, nullptr, 1, UINT64_MAX, &limits).ok());
}

TEST_CASE("iloc writes the data into an mdat and patches the offsets") {
  Box_iloc iloc;
  REQUIRE(iloc.append_data(1, {0xA1, 0xA2, 0xA3}).ok());
  REQUIRE(iloc.append_data(2, {0xB1, 0xB2}).ok());
  REQUIRE(iloc.append_data(1, {0xA4}).ok());
  CHECK(iloc.get_item_data_size(1) == 4);
  iloc.derive_box_version();
  CHECK(iloc.get_version() == 0);

  StreamWriter writer;
  CHECK_FALSE(iloc.write_mdat_after_iloc(writer).ok());  // the iloc must come first

  writer.write(Bytes(10, 0xEE));  // stands for the boxes before the iloc
  REQUIRE(iloc.write(writer).ok());
  REQUIRE(iloc.write_mdat_after_iloc(writer).ok());

  const Bytes expected = cat({Bytes(10, 0xEE),
                              be32(44),
                              tag("iloc"),
                              be32(0),
                              {0x44, 0x00},
                              be16(2),
                              be16(1),
                              be16(0),
                              be16(1),
                              be32(62),
                              be32(4),
                              be16(2),
                              be16(0),
                              be16(1),
                              be32(66),
                              be32(2),
                              be32(14),
                              tag("mdat"),
                              {0xA1, 0xA2, 0xA3, 0xA4, 0xB1, 0xB2}});
  CHECK(writer.get_data() == expected);

  SECTION("replace_data stays within the data appended so far") {
    REQUIRE(iloc.replace_data(1, 2, {0x99, 0x98}).ok());
    CHECK(iloc.get_items()[0].extents[0].data == Bytes{0xA1, 0xA2, 0x99, 0x98});
    CHECK(iloc.replace_data(1, 3, {0x01, 0x02}).error_code == orvi_error_Usage_error);
    CHECK(iloc.replace_data(1, UINT64_MAX, {0x01}).error_code == orvi_error_Usage_error);
    CHECK(iloc.replace_data(9, 0, {0x01}).error_code == orvi_error_Usage_error);
    CHECK(iloc.replace_data(1, 0, {0x01}, 1).error_code == orvi_error_Usage_error);
    CHECK(iloc.append_data(1, {0x01}, 1, nullptr).error_code == orvi_error_Usage_error);
  }
  SECTION("patch_file_pointers moves the offsets") {
    REQUIRE(iloc.patch_file_pointers(writer, 100).ok());
    Bytes patched = expected;
    auto off1 = be32(162), off2 = be32(166);
    std::copy(off1.begin(), off1.end(), patched.begin() + 10 + 22);
    std::copy(off2.begin(), off2.end(), patched.begin() + 10 + 36);
    CHECK(writer.get_data() == patched);
  }
  SECTION("delete_item") {
    iloc.delete_item(1);
    CHECK(iloc.get_item(1) == nullptr);
    CHECK(iloc.get_item(2) != nullptr);
  }
}

TEST_CASE("iloc construction method 1 data goes into idat") {
  Box_idat idat;
  idat.append_data({0xEE});
  Box_iloc iloc;
  REQUIRE(iloc.append_data(3, {0x01, 0x02}, 1, &idat).ok());
  REQUIRE(iloc.append_data(3, {0x03}, 1, &idat).ok());
  CHECK(idat.get_data() == Bytes{0xEE, 0x01, 0x02, 0x03});
  REQUIRE(iloc.get_item(3)->extents.size() == 1);  // contiguous appends merge

  REQUIRE(iloc.replace_data(3, 1, {0x77}, 1, &idat).ok());
  CHECK(idat.get_data() == Bytes{0xEE, 0x01, 0x77, 0x03});
  CHECK(iloc.replace_data(3, 2, {0x77, 0x78}, 1, &idat).error_code == orvi_error_Usage_error);

  iloc.derive_box_version();
  CHECK(iloc.get_version() == 1);
  StreamWriter writer;
  REQUIRE(iloc.write(writer).ok());
  REQUIRE(iloc.write_mdat_after_iloc(writer).ok());
  CHECK(writer.get_data() == cat({be32(32),
                                  tag("iloc"),
                                  be32(0x01000000),
                                  {0x44, 0x00},
                                  be16(1),
                                  be16(3),
                                  be16(1),
                                  be16(0),
                                  be16(1),
                                  be32(1),
                                  be32(3),
                                  be32(8),
                                  tag("mdat")}));
}

TEST_CASE("iloc refuses to write data it does not hold") {
  auto iloc = parse_as<Box_iloc>(fullbox(
      "iloc", 0, 0, cat({{0x44, 0x00}, be16(1), be16(1), be16(0), be16(1), be32(20), be32(5)})));
  StreamWriter writer;
  CHECK(iloc->write(writer).error_code == orvi_error_Usage_error);
  CHECK(iloc->append_data(1, {1}).error_code == orvi_error_Usage_error);

  // Items stored in idat or in other items keep their locations.
  auto idat_iloc = parse_as<Box_iloc>(fullbox(
      "iloc", 1, 0,
      cat({{0x44, 0x40}, be16(1), be16(7), be16(1), be16(0), be32(2), be16(1), be32(1), be32(3)})));
  auto written = idat_iloc->serialize();
  REQUIRE(written.ok());
  CHECK(*written == fullbox("iloc", 1, 0,
                            cat({{0x44, 0x40},
                                 be16(1),
                                 be16(7),
                                 be16(1),
                                 be16(0),
                                 be32(2),
                                 be16(1),
                                 be32(1),
                                 be32(3)})));
}

TEST_CASE("iloc uses 8-byte fields for values beyond 32 bits") {
  const Bytes wide = fullbox("iloc", 1, 0,
                             cat({{0x88, 0x00},
                                  be16(1),
                                  be16(7),
                                  be16(1),
                                  be16(0),
                                  be16(1),
                                  be64(0x100000000ull),
                                  be64(0x100000001ull)}));
  CHECK(*parse_as<Box_iloc>(wide)->serialize() == wide);

  // Small values stored in 8-byte fields are written with 4 bytes.
  auto narrow = parse_as<Box_iloc>(
      fullbox("iloc", 1, 0,
              cat({{0x88, 0x00}, be16(1), be16(7), be16(1), be16(0), be16(1), be64(3), be64(4)})));
  CHECK(
      *narrow->serialize() ==
      fullbox("iloc", 1, 0,
              cat({{0x44, 0x00}, be16(1), be16(7), be16(1), be16(0), be16(1), be32(3), be32(4)})));
}

TEST_CASE("iloc derives its version from its items") {
  Box_iloc iloc;
  REQUIRE(iloc.append_data(70000, {1}).ok());
  iloc.derive_box_version();
  CHECK(iloc.get_version() == 2);
  iloc.set_version(0);
  StreamWriter writer;
  CHECK(iloc.write(writer).error_code == orvi_error_Usage_error);
}

// ---------------------------------------------------------------------------
// other boxes

TEST_CASE("mdat records where its data lies") {
  Bytes bytes = cat({box("free", {0, 0}), box("mdat", {1, 2, 3})});
  BitstreamRange range(bytes.data(), bytes.size());
  std::shared_ptr<Box> b;
  REQUIRE(Box::read(range, &b, &global_security_limits).ok());
  REQUIRE(Box::read(range, &b, &global_security_limits).ok());
  auto mdat = std::dynamic_pointer_cast<Box_mdat>(b);
  REQUIRE(mdat);
  CHECK(mdat->get_data_start() == 18);
  CHECK(mdat->get_data_size() == 3);
  // Its content was not kept, so it cannot be written in its place.
  CHECK_FALSE(mdat->serialize().ok());

  Box_mdat made;
  made.set_data({4, 5});
  CHECK(*made.serialize() == box("mdat", {4, 5}));
}

TEST_CASE("clap geometry") {
  SECTION("offset aperture") {
    auto clap = parse_as<Box_clap>(
        box("clap", cat({be32(100), be32(1), be32(50), be32(1), be32(static_cast<uint32_t>(-10)),
                         be32(2), be32(0), be32(1)})));
    CHECK(clap->get_width_rounded() == 100);
    CHECK(clap->get_height_rounded() == 50);
    CHECK(clap->left_rounded(120) == 5);
    CHECK(clap->right_rounded(120) == 104);
    CHECK(clap->top_rounded(60) == 5);
    CHECK(clap->bottom_rounded(60) == 54);
  }
  SECTION("fractional aperture") {
    auto clap = parse_as<Box_clap>(
        box("clap", cat({be32(3), be32(2), be32(4), be32(1), be32(0), be32(1), be32(1), be32(3)})));
    CHECK(clap->get_width_rounded() == 2);
    CHECK(clap->left_rounded(4) == 1);  // 3/2 - 1/4
    CHECK(clap->top_rounded(4) == 0);   // 1/3 + 3/2 - 3/2
  }
  SECTION("extreme values do not overflow") {
    auto clap = parse_as<Box_clap>(
        box("clap", cat({be32(0x7FFFFFFF), be32(1), be32(1), be32(0x7FFFFFFF), be32(0x80000000),
                         be32(1), be32(0x7FFFFFFF), be32(1)})));
    CHECK(clap->left_rounded(0xFFFFFFFF) < 0);
    CHECK(clap->top_rounded(0xFFFFFFFF) == INT32_MAX);
    CHECK(clap->get_height_rounded() == 0);
    CHECK(parse_error(box("clap", cat({be32(0x80000000), be32(1), be32(1), be32(1), be32(0),
                                       be32(1), be32(0), be32(1)})))
              .sub_error_code == orvi_suberror_Invalid_fractional_number);
  }
  SECTION("set() places the aperture at the top left") {
    Box_clap clap;
    clap.set(100, 50, 120, 61);
    CHECK(clap.left_rounded(120) == 0);
    CHECK(clap.top_rounded(61) == 0);
    CHECK(clap.right_rounded(120) == 99);
    CHECK(clap.bottom_rounded(61) == 49);
    CHECK(clap.serialize().ok());
  }
}

TEST_CASE("Fraction arithmetic") {
  Fraction a(1, 3), b(1, 6);
  Fraction sum = a + b;
  CHECK(sum.numerator == 1);
  CHECK(sum.denominator == 2);
  CHECK((a - b).numerator == 1);
  CHECK((a - b).denominator == 6);
  CHECK((Fraction(3, 2) - 1).numerator == 1);
  CHECK((Fraction(3, 2) / 3).denominator == 2);
  CHECK_FALSE((Fraction(1, 2) / 0).is_valid());
  CHECK_FALSE((Fraction(INT32_MAX, 1) + Fraction(1, 1)).is_valid());
  CHECK_FALSE((Fraction(1, INT32_MAX) + Fraction(1, INT32_MAX - 1)).is_valid());
  CHECK_FALSE((Fraction(1, 0) + 1).is_valid());

  struct Case {
    int32_t num, den, down, up, nearest;
  };
  auto c = GENERATE(Case{7, 2, 3, 4, 4}, Case{-7, 2, -4, -3, -3}, Case{-1, 2, -1, 0, 0},
                    Case{5, 1, 5, 5, 5}, Case{2, 3, 0, 1, 1}, Case{1, -3, -1, 0, 0});
  Fraction f(c.num, c.den);
  CHECK(f.round_down() == c.down);
  CHECK(f.round_up() == c.up);
  CHECK(f.round() == c.nearest);
}

namespace {

class Box_tvse : public Box_VisualSampleEntry {
 public:
  Box_tvse() { set_short_type(fourcc("tvse")); }
};

BoxRegistrar<Box_tvse> reg_tvse(fourcc("tvse"));

}  // namespace

TEST_CASE("Visual sample entry fields and children") {
  Bytes name(32, 0);
  name[0] = 4;
  std::memcpy(name.data() + 1, "test", 4);
  const Bytes bytes = box("tvse", cat({Bytes(6, 0), be16(1), Bytes(16, 0), be16(640), be16(480),
                                       be32(0x00480000), be32(0x00480000), be32(0), be16(1), name,
                                       be16(0x18), be16(0xFFFF), box("abcd", {1, 2})}));
  auto entry = parse_as<Box_tvse>(bytes);
  const auto& e = entry->get_VisualSampleEntry_const();
  CHECK(e.data_reference_index == 1);
  CHECK(e.width == 640);
  CHECK(e.height == 480);
  CHECK(e.horizresolution == 0x00480000);
  CHECK(e.frame_count == 1);
  CHECK(e.compressorname == "test");
  CHECK(e.depth == 0x18);
  CHECK(e.pre_defined == -1);
  REQUIRE(entry->get_all_child_boxes().size() == 1);
  CHECK(entry->get_all_child_boxes()[0]->get_short_type() == fourcc("abcd"));
  CHECK(*entry->serialize() == bytes);

  // A name longer than 31 characters is cut on writing; one whose length
  // byte claims more is cut on reading.
  Box_tvse made;
  made.get_VisualSampleEntry().compressorname = std::string(40, 'x');
  auto written = made.serialize();
  REQUIRE(written.ok());
  CHECK((*written)[8 + 42] == 31);
  Bytes long_name = bytes;
  long_name[8 + 42] = 200;
  CHECK(parse_as<Box_tvse>(long_name)->get_VisualSampleEntry_const().compressorname.size() == 31);

  CHECK(parse_error(box("tvse", Bytes(40, 0))).sub_error_code == orvi_suberror_End_of_data);
}

TEST_CASE("Dumps of some boxes") {
  Indent indent;
  CHECK(parse_as<Box_ftyp>(box("ftyp", cat({tag("heic"), be32(0), tag("mif1"), tag("heic")})))
            ->dump(indent) ==
        "Box: ftyp -----\n"
        "size: 24   (header size: 8)\n"
        "major brand: heic\n"
        "minor version: 0\n"
        "compatible brands: mif1,heic\n");

  CHECK(parse_as<Box_ipma>(fullbox("ipma", 0, 0, cat({be32(1), be16(1), {2, 0x81, 0x02}})))
            ->dump(indent) ==
        "Box: ipma -----\n"
        "size: 21   (header size: 8)\n"
        "version: 0\n"
        "flags: 0\n"
        "associations for item ID: 1\n"
        "  property index: 1 (essential: yes)\n"
        "  property index: 2 (essential: no)\n");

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
        "item ID: 2\n"
        "  construction method: 0\n"
        "  data_reference_index: 0\n"
        "  base_offset: 0\n"
        "  extents: 30,2 40,3\n");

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
