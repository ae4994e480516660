// The decoder object of 'unci' items: bit depths, colourspace, alpha and the
// decode of the item's data, compressed or not.
#include <catch2/catch_test_macros.hpp>

#include "codecs/uncompressed/decoder_unci.h"
#include "image-items/unc_image.h"
#include "unci_test_decoding.h"

using namespace orvi;

using namespace unci_test;

namespace {

// Builds the short form: version 1 and a four-character profile, with no component list. Whatever
// a test reads back from it must therefore come from the profile alone.
std::shared_ptr<Box_uncC> profile_uncC(const char* profile) {
  auto uncC = std::make_shared<Box_uncC>();
  uncC->set_version(1);
  uncC->set_profile(fourcc(profile));
  return uncC;
}

struct Component {
  uint16_t type, depth;
};

// Version-0 uncC, component i pointing at cmpd entry i (or at `index_offset`
// further).
std::pair<std::shared_ptr<Box_uncC>, std::shared_ptr<Box_cmpd>> components(
    const std::vector<Component>& list, uint16_t index_offset = 0) {
  auto uncC = std::make_shared<Box_uncC>();
  auto cmpd = std::make_shared<Box_cmpd>();
  for (size_t i = 0; i < list.size(); i++) {
    cmpd->add_component(Box_cmpd::Component{list[i].type, {}});
    // An offset of 1 with a one-entry list makes the component refer to entry 1 while cmpd holds
    // just entry 0, which is how the out-of-range case is built.
    uncC->add_component(
        Box_uncC::Component{static_cast<uint16_t>(i + index_offset), list[i].depth, 0, 0});
  }
  return {uncC, cmpd};
}

}  // namespace

// Luma and chroma are looked up separately, so Y 8 with Cb and Cr 10 gives 8 and 10, while a
// single monochrome or filter array component answers for both. A list with just alpha, or with
// nothing, falls back to 8, even though the alpha has 12 bits. An index that cmpd cannot resolve
// gives -1 for both.
TEST_CASE("bit depths come from the component types", "[unci][decoder_unci]") {
  struct Case {
    const char* name;
    std::vector<Component> list;
    uint16_t index_offset;
    int luma, chroma;
  };
  const Case cases[] = {
      {"Y 8 with Cb and Cr 10", {{1, 8}, {2, 10}, {3, 10}}, 0, 8, 10},
      {"RGB 16 through the fallback", {{4, 16}, {5, 16}, {6, 16}}, 0, 16, 16},
      {"monochrome 12", {{0, 12}}, 0, 12, 12},
      {"filter array 10", {{11, 10}}, 0, 10, 10},
      {"alpha alone", {{7, 12}}, 0, 8, 8},
      {"no components", {}, 0, 8, 8},
      {"an index outside cmpd", {{1, 8}}, 1, -1, -1},
  };
  for (const auto& c : cases) {
    INFO(c.name);
    auto [uncC, cmpd] = components(c.list, c.index_offset);
    Decoder_unci decoder(uncC, cmpd, nullptr);
    CHECK(decoder.get_luma_bits_per_pixel() == c.luma);
    CHECK(decoder.get_chroma_bits_per_pixel() == c.chroma);
    CHECK(decoder.get_compression_format() == orvi_compression_uncompressed);
    auto config = decoder.read_bitstream_configuration_data();
    // The configuration read has to succeed and yield an empty buffer; stopping here on failure
    // keeps the next line from dereferencing a failed result.
    REQUIRE(config);
    CHECK(config->empty());
  }
}

TEST_CASE("the short uncC form reports its profile", "[unci][decoder_unci]") {
  struct Case {
    const char* profile;
    orvi_chroma chroma;
    bool alpha;
  };
  for (const Case c : {Case{"rgb3", orvi_chroma_interleaved_RGB, false},
                       Case{"rgba", orvi_chroma_interleaved_RGBA, true},
                       Case{"abgr", orvi_chroma_interleaved_RGBA, true}}) {
    INFO(c.profile);
    Decoder_unci decoder(profile_uncC(c.profile), nullptr, nullptr);
    CHECK(decoder.get_luma_bits_per_pixel() == 8);
    CHECK(decoder.get_chroma_bits_per_pixel() == 8);
    orvi_colorspace cs;
    orvi_chroma chroma;
    // An Error counts as true when it holds a failure, so REQUIRE_FALSE demands success before the
    // two uninitialised outputs are read.
    REQUIRE_FALSE(decoder.get_coded_image_colorspace(&cs, &chroma));
    CHECK(cs == orvi_colorspace_RGB);
    CHECK(chroma == c.chroma);
    CHECK(decoder.has_alpha_component() == c.alpha);
  }

  // The full form without cmpd.
  auto [uncC, cmpd] = components({{4, 8}, {5, 8}, {6, 8}});
  // The cmpd made by the helper is left out, so the component indexes 0 to 2 have no types to
  // refer to. The depths become -1 rather than the fallback of 8.
  Decoder_unci decoder(uncC, nullptr, nullptr);
  CHECK(decoder.get_luma_bits_per_pixel() == -1);
  CHECK(decoder.get_chroma_bits_per_pixel() == -1);
  orvi_colorspace cs;
  orvi_chroma chroma;
  Error err = decoder.get_coded_image_colorspace(&cs, &chroma);
  CHECK(err.error_code == orvi_error_Invalid_input);
  CHECK(err.message == "Missing 'cmpd' box.");
}

TEST_CASE("colourspace and alpha follow the chroma derivation", "[unci][decoder_unci]") {
  struct Case {
    const char* name;
    std::vector<Component> list;
    bool ok;
    orvi_colorspace cs;
    orvi_chroma chroma;
    bool alpha;
  };
  const Case cases[] = {
      {"RGBA", {{4, 8}, {5, 8}, {6, 8}, {7, 8}}, true, orvi_colorspace_RGB, orvi_chroma_444, true},
      {"YCbCr", {{1, 8}, {2, 8}, {3, 8}}, true, orvi_colorspace_YCbCr, orvi_chroma_444, false},
      {"monochrome and alpha",
       {{0, 8}, {7, 8}},
       true,
       orvi_colorspace_monochrome,
       orvi_chroma_monochrome,
       true},
      // No chroma can be derived: no colourspace, and no alpha either.
      {"YCbCr and alpha",
       {{1, 8}, {2, 8}, {3, 8}, {7, 8}},
       false,
       orvi_colorspace_undefined,
       orvi_chroma_undefined,
       false},
  };
  for (const auto& c : cases) {
    INFO(c.name);
    auto [uncC, cmpd] = components(c.list);
    Decoder_unci decoder(uncC, cmpd, nullptr);
    orvi_colorspace cs;
    orvi_chroma chroma;
    Error err = decoder.get_coded_image_colorspace(&cs, &chroma);
    CHECK(err.ok() == c.ok);
    // Both outputs start uninitialised, so these checks need the getter to write them on failure
    // too, as the undefined values of the last row show.
    CHECK(cs == c.cs);
    CHECK(chroma == c.chroma);
    CHECK(decoder.has_alpha_component() == c.alpha);
  }
}

TEST_CASE("the decoder object decodes compressed items as their boxes say",
          "[unci][decoder_unci][compressed]") {
  // Item 1 of each file is decoded twice, once through its decoder object and once through
  // decode_whole, and the samples of the two must agree.
  for (const char* name :
       {"rgb_generic_compressed_zlib.heif", "rgb_generic_compressed_tile_deflate.heif",
        "rgb_generic_compressed_zlib_rows.heif", "rgb_generic_compressed_zlib_tiled.heif",
        "uncompressed_row_RGB_tiled.heif"}) {
    INFO(name);
    auto ctx = load_file(name);
    auto item = ctx->get_image(1);
    REQUIRE(std::dynamic_pointer_cast<ImageItem_uncompressed>(item));
    auto decoder = item->get_decoder();
    REQUIRE(decoder);
    // The first check covers the result, this one the decoder pointer inside it; both are needed
    // before the double dereference below.
    REQUIRE(*decoder);
    orvi_decoding_options options{};
    auto decoded =
        (*decoder)->decode_single_frame_from_compressed_data(options, ctx->get_security_limits());
    INFO(decoded.error().message);
    REQUIRE(decoded);
    auto reference = decode_whole(*ctx);
    require_same_samples(*reference, **decoded, 0, 0, false);
  }

  // Without ispe the decode reports the missing box.
  auto [uncC, cmpd] = components({{0, 8}});
  Decoder_unci decoder(uncC, cmpd, nullptr);
  orvi_decoding_options options{};
  // Neither uncC nor cmpd carries the image size, so the decode has to stop with an error about
  // ispe before there is any data to read.
  auto decoded = decoder.decode_single_frame_from_compressed_data(options, nullptr);
  CHECK(decoded.error().message == "Missing required ispe box for uncompressed codec");
}
