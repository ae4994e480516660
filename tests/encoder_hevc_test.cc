// The HEVC encoder object: how an encoder's NAL units are split into hvcC
// and the item data, the properties of a freshly encoded image, its brands,
// and encoders whose output cannot be stored.
#include "encoder_hevc.h"

#include <catch2/catch_test_macros.hpp>
#include <catch2/generators/catch_generators.hpp>
#include <string>
#include <vector>

#include "api/api_test_util.h"
#include "core/api_structs.h"
#include "core/boxes/box_hvcC.h"
#include "core/boxes/property_boxes.h"
#include "core/context.h"
#include "hevc_parameter_sets.h"
#include "support/codec_streams.h"
#include "support/piece_encoder.h"

using namespace orvi;
using Bytes = std::vector<uint8_t>;

namespace {

// The NAL units of an x265 stream as an encoder plug-in hands them out.
std::vector<piece_encoder::Piece> x265_pieces(const codec_streams::Picture& picture) {
  std::string path;
  std::vector<piece_encoder::Piece> pieces;
  for (auto& nal : codec_streams::split_annex_b(codec_streams::x265_stream(picture, &path))) {
    // The type is read from the first byte of the unit, which works because the units are split
    // from the Annex B stream without their start codes.
    const int type = hevc_nal_unit_type(nal.data(), nal.size());
    // Types 32, 33 and 34 are VPS, SPS and PPS. Everything else, SEI messages included, is handed
    // out as image data.
    const bool header = type >= 32 && type <= 34;
    pieces.push_back(
        {header ? orvi_encoded_data_type_HEVC_header : orvi_encoded_data_type_HEVC_image, nal});
  }
  return pieces;
}

}  // namespace

// The expected values come from the pieces themselves: they are sorted again below by their data
// type and compared with what the encoder object put into hvcC and into the item. The file is then
// written and read back.
TEST_CASE("an HEVC encoder's header NAL units go into hvcC, its image NAL units into the item",
          "[hevc][x265]") {
  // The second row differs in chroma, depth and size. 60 and 44 are not multiples of 8, so the
  // size checks further down also show that the item reports the picture's own size and not one
  // rounded up to whole blocks.
  auto picture = GENERATE(values<codec_streams::Picture>({
      {64, 48, "420", 8},
      {60, 44, "444", 10},
  }));
  INFO(picture.chroma << " " << picture.depth);
  piece_encoder::g_pieces = x265_pieces(picture);

  piece_encoder::Encoded e =
      piece_encoder::encode(orvi_compression_HEVC, picture.width, picture.height);
  REQUIRE(e.code == orvi_error_Ok);
  auto item = e.ctx->context->get_image(e.id);
  REQUIRE(item);

  // hvcC: the parameter sets in arrays of their type, the fields of the SPS.
  auto hvcC = item->get_property<Box_hvcC>();
  REQUIRE(hvcC);
  // This will point into g_pieces, so the pieces must stay unchanged until the SPS has been parsed
  // below.
  const Bytes* sps_nal = nullptr;
  Bytes image_data;
  std::vector<Bytes> headers;
  for (const auto& piece : piece_encoder::g_pieces) {
    if (piece.type == orvi_encoded_data_type_HEVC_header) {
      // The headers are kept in the order in which they were handed out, since the comparison with
      // the box depends on it.
      headers.push_back(piece.data);
      if (hevc_nal_unit_type(piece.data.data(), piece.data.size()) == 33) sps_nal = &piece.data;
    } else {
      const uint32_t n = static_cast<uint32_t>(piece.data.size());
      // Image units get a four-byte length with the highest byte first, for example 00 00 01 2C
      // for 300 bytes.
      image_data.insert(image_data.end(),
                        {static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16),
                         static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)});
      image_data.insert(image_data.end(), piece.data.begin(), piece.data.end());
    }
  }
  // A stream without an SPS would leave the pointer null, so the test has to stop here and not at
  // the dereference below.
  REQUIRE(sps_nal);
  std::vector<Bytes> in_box;
  for (const auto& array : hvcC->get_nal_arrays()) {
    // A complete array promises that all parameter sets of its type are in hvcC and none in the
    // item data, which fits the split made by the encoder object.
    CHECK(array.array_completeness);
    for (const auto& nal : array.nal_units) {
      // Each unit must lie in the array of its own type. The flat comparison after the loop would
      // not notice a unit under a wrong type.
      CHECK(hevc_nal_unit_type(nal.data(), nal.size()) == array.nal_unit_type);
      in_box.push_back(nal);
    }
  }
  // Flattening the arrays must give back the headers byte for byte and in their order, so a lost,
  // repeated or reordered parameter set shows up here.
  CHECK(in_box == headers);

  auto sps = parse_hevc_sps(sps_nal->data(), sps_nal->size());
  REQUIRE(sps);
  const auto& c = hvcC->get_configuration();
  // The profile, tier and level fields of hvcC are copies of SPS fields, so they are compared with
  // a separate parse of the SPS and not with constants that depend on the encoder's choices.
  CHECK(c.general_profile_idc == sps->ptl.general_profile_idc);
  CHECK(c.general_profile_compatibility_flags == sps->ptl.general_profile_compatibility_flags);
  CHECK(c.general_constraint_indicator_flags == sps->ptl.general_constraint_indicator_flags);
  CHECK(c.general_level_idc == sps->ptl.general_level_idc);
  // These are the chroma_format_idc values: 1 is 4:2:0 and 3 is 4:4:4.
  CHECK(c.chroma_format == (picture.chroma == "444" ? 3 : 1));
  CHECK(c.bit_depth_luma == picture.depth);
  CHECK(c.bit_depth_chroma == picture.depth);
  CHECK(c.length_size == 4);

  auto decoder = item->get_decoder();
  REQUIRE(decoder);
  REQUIRE(*decoder);
  auto stored = (*decoder)->get_data_extent().read_data();
  REQUIRE(stored);
  // The item holds only image units, each behind its length. A parameter set that was also written
  // here would make the data longer and fail the check.
  CHECK(*stored == image_data);
  CHECK(item->get_width() == static_cast<uint32_t>(picture.width));
  CHECK(item->get_height() == static_cast<uint32_t>(picture.height));

  // Exactly hvcC, ispe and an nclx colr: a raw property added next is the
  // fourth.
  std::vector<uint32_t> types;
  for (const auto& p : item->get_properties()) types.push_back(p->get_short_type());
  CHECK(types == std::vector<uint32_t>{fourcc("hvcC"), fourcc("ispe"), fourcc("colr")});
  CHECK(item->get_color_profile_nclx());
  orvi_property_id pid = 0;
  const uint8_t body[] = {1, 2, 3};
  // This changes the item, so it has to stay behind the check of the exact property list. The file
  // written below is made from the item with this property added.
  REQUIRE(orvi_item_add_raw_property(e.ctx.get(), e.id, fourcc("abcd"), nullptr, body, 3, 0, &pid)
              .code == orvi_error_Ok);
  CHECK(pid == 4);

  // Without pixi, the file read back reports its depth from hvcC.
  const Bytes file = api_test::write_to_memory(e.ctx.get());
  REQUIRE_FALSE(file.empty());
  auto back = api_test::new_context();
  REQUIRE(orvi_context_read_from_memory(back.get(), file.data(), file.size(), nullptr).code ==
          orvi_error_Ok);
  orvi_image_handle* h = nullptr;
  REQUIRE(orvi_context_get_primary_image_handle(back.get(), &h).code == orvi_error_Ok);
  // The wrapper takes over the raw handle. It is declared after the context it came from, so it is
  // destroyed before that context.
  api_test::HandlePtr handle(h);
  CHECK(orvi_image_handle_get_luma_bits_per_pixel(h) == picture.depth);
  CHECK(orvi_image_handle_get_chroma_bits_per_pixel(h) == picture.depth);

  // Brands: heic for the Main Still Picture stream, heix for the range
  // extensions; no miaf without pixi.
  const char* major = picture.depth == 8 && picture.chroma == "420" ? "heic" : "heix";
  // The first row, 8 bits and 4:2:0, expects heic. The second row fails both conditions, with 10
  // bits and 4:4:4, and expects heix.
  CHECK(orvi_read_main_brand(file.data(), static_cast<int>(file.size())) == fourcc(major));
  CHECK(piece_encoder::compatible_brands(file) ==
        std::vector<orvi_brand2>{fourcc("mif1"), fourcc(major)});
  // The MIME type does not follow the difference between the brands: heic and heix both give
  // image/heic.
  CHECK(std::string(orvi_get_file_mime_type(file.data(), static_cast<int>(file.size()))) ==
        "image/heic");
}

TEST_CASE("HEVC encoder output that cannot make an item is an error", "[hevc][x265]") {
  const auto good = x265_pieces({64, 48, "420", 8});
  // Leaves out the units of one NAL type and keeps the order of the rest. The rows below use it
  // with 33 for the SPS and 32 for the VPS.
  auto without = [&](int nal_type) {
    std::vector<piece_encoder::Piece> pieces;
    for (const auto& p : good) {
      if (hevc_nal_unit_type(p.data.data(), p.data.size()) != nal_type) pieces.push_back(p);
    }
    return pieces;
  };
  // Selects by the data type of the piece and not by NAL type, so it keeps exactly what the
  // plug-in calls header data.
  auto headers_only = [&] {
    std::vector<piece_encoder::Piece> pieces;
    for (const auto& p : good) {
      if (p.type == orvi_encoded_data_type_HEVC_header) pieces.push_back(p);
    }
    return pieces;
  };
  auto with_start_code = good;
  // The four bytes go in front of the NAL header of the last piece. If they were stored as they
  // are, a reader would take the first zero byte for the NAL header and read type 0.
  with_start_code.back().data.insert(with_start_code.back().data.begin(), {0, 0, 0, 1});
  auto cut_sps = good;
  for (auto& p : cut_sps) {
    // Six bytes keep the two-byte NAL header, so the unit is still recognised as an SPS and the
    // failure comes from parsing its shortened body.
    if (hevc_nal_unit_type(p.data.data(), p.data.size()) == 33) p.data.resize(6);
  }

  struct Case {
    const char* what;
    std::vector<piece_encoder::Piece> pieces;
    // The code is part of the row because a missing part and a damaged one are told apart: absent
    // parameter sets or images give a plug-in error, an SPS that is there but cannot be parsed
    // gives Invalid_input.
    orvi_error_code code;
  };
  // The rows call the lambdas and copy the local lists, so the generator has to capture locals. A
  // piece of zero bytes is treated like no data at all.
  auto c = GENERATE_COPY(values<Case>({
      {"no data at all", {}, orvi_error_Encoder_plugin_error},
      {"only empty pieces",
       {{orvi_encoded_data_type_HEVC_image, {}}},
       orvi_error_Encoder_plugin_error},
      {"no SPS", without(33), orvi_error_Encoder_plugin_error},
      {"no VPS", without(32), orvi_error_Encoder_plugin_error},
      {"no image NAL units", headers_only(), orvi_error_Encoder_plugin_error},
      {"a start code", with_start_code, orvi_error_Encoder_plugin_error},
      {"a broken SPS", cut_sps, orvi_error_Invalid_input},
  }));
  INFO(c.what);
  piece_encoder::g_pieces = c.pieces;
  piece_encoder::Encoded e = piece_encoder::encode(orvi_compression_HEVC, 64, 48);
  CHECK(e.code == c.code);
  // Nothing of the failed image is left in the file.
  CHECK(orvi_context_get_number_of_top_level_images(e.ctx.get()) == 0);
}
