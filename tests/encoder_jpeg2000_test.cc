// The JPEG 2000 encoder object: the codestream into the item as it is, j2kH
// with a cdef child for an alpha component; and JPEG streams, which go into
// their item unchanged and without jpgC. Brands and MIME types of both.
#include "encoder_jpeg2000.h"

#include <catch2/catch_test_macros.hpp>
#include <catch2/generators/catch_generators.hpp>
#include <string>
#include <vector>

#include "core/api_structs.h"
#include "core/boxes/box_j2kH.h"
#include "core/context.h"
#include "support/codec_streams.h"
#include "support/piece_encoder.h"

using namespace orvi;
using Bytes = std::vector<uint8_t>;

namespace {

// SOC and a SIZ of 16 x 16 with `n` 8-bit components, then SOT: enough for
// the core, which reads the main header only.
Bytes codestream_of(int n) {
  // SOC is FF 4F and SIZ is FF 51. The segment length is 38 + 3 * n, which is 50 for four
  // components. Its high byte is fixed at 0, so n must not exceed 72, where the length is 254.
  Bytes b = {0xFF, 0x4F, 0xFF, 0x51, 0x00, static_cast<uint8_t>(38 + 3 * n), 0x00, 0x00};
  // These are image size, image offset, tile size and tile offset, each as x and y in four bytes:
  // one 16 x 16 tile at the origin covers the image.
  for (uint32_t v : {16u, 16u, 0u, 0u, 16u, 16u, 0u, 0u}) {
    for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<uint8_t>(v >> shift));
  }
  // The component count takes two bytes, and the high one stays 0 for the small counts used here.
  b.push_back(0x00);
  b.push_back(static_cast<uint8_t>(n));
  for (int i = 0; i < n; i++) {
    // The depth is stored less one, so 0x07 means 8 unsigned bits. The two ones after it are the
    // horizontal and vertical sample spacing, which means no subsampling.
    b.push_back(0x07);
    b.push_back(0x01);
    b.push_back(0x01);
  }
  for (uint8_t v : {0xFF, 0x90, 0x00, 0x0A}) b.push_back(v);
  return b;
}

}  // namespace

// Uses a stream of a real encoder, unlike the tests with components below, which build only a main
// header.
TEST_CASE("a J2K codestream goes into the item as it is, with j2kH", "[j2k][opj_compress]") {
  const Bytes stream = codec_streams::opj_compress_stream({16, 16, "420", 8}, "");
  piece_encoder::g_pieces = {{orvi_encoded_data_type_HEVC_image, stream}};
  piece_encoder::Encoded e = piece_encoder::encode(orvi_compression_JPEG2000, 16, 16);
  REQUIRE(e.code == orvi_error_Ok);
  auto item = e.ctx->context->get_image(e.id);
  REQUIRE(item);
  auto j2kH = item->get_property<Box_j2kH>();
  REQUIRE(j2kH);
  // Three colour components and no alpha need no channel definition, so j2kH must have no
  // children.
  CHECK(j2kH->get_all_child_boxes().empty());
  // The bytes must match the codestream exactly: there are no length fields in front, as there are
  // for NAL units.
  CHECK(*(*item->get_decoder())->get_data_extent().read_data() == stream);
  CHECK(item->get_luma_bits_per_pixel() == 8);

  const Bytes file = api_test::write_to_memory(e.ctx.get());
  CHECK(orvi_read_main_brand(file.data(), static_cast<int>(file.size())) == fourcc("j2ki"));
  CHECK(piece_encoder::compatible_brands(file) ==
        std::vector<orvi_brand2>{fourcc("mif1"), fourcc("j2ki")});
  CHECK(std::string(orvi_get_file_mime_type(file.data(), static_cast<int>(file.size()))) ==
        "image/hej2k");
}

// Whether there is alpha is decided by the component count alone: 2 is taken as grey with alpha
// and 4 as three colours with alpha, while 1 and 3 have none.
TEST_CASE("an alpha component of a J2K codestream is defined in cdef", "[j2k]") {
  struct Case {
    int components;
    // Each entry is index, type and association. {1, 0, 2} is component 1, a colour channel for
    // the second colour; {3, 1, 0} is component 3, an opacity channel that belongs to the whole
    // image.
    std::vector<Box_cdef::Channel> channels;
  };
  auto c = GENERATE(values<Case>({
      {1, {}},
      {2, {{0, 0, 1}, {1, 1, 0}}},
      {3, {}},
      {4, {{0, 0, 1}, {1, 0, 2}, {2, 0, 3}, {3, 1, 0}}},
  }));
  INFO(c.components << " components");
  piece_encoder::g_pieces = {{orvi_encoded_data_type_HEVC_image, codestream_of(c.components)}};
  piece_encoder::Encoded e = piece_encoder::encode(orvi_compression_JPEG2000, 16, 16);
  REQUIRE(e.code == orvi_error_Ok);
  auto j2kH = e.ctx->context->get_image(e.id)->get_property<Box_j2kH>();
  REQUIRE(j2kH);
  auto cdef = j2kH->get_child_box<Box_cdef>();
  // An empty list in the row means that the box must be absent, not that it is there without
  // channels.
  REQUIRE(static_cast<bool>(cdef) == !c.channels.empty());
  if (cdef) {
    // The sizes have to agree before the loop, which indexes both lists with the same i.
    REQUIRE(cdef->get_channels().size() == c.channels.size());
    for (size_t i = 0; i < c.channels.size(); i++) {
      CHECK(cdef->get_channels()[i].channel_index == c.channels[i].channel_index);
      CHECK(cdef->get_channels()[i].channel_type == c.channels[i].channel_type);
      CHECK(cdef->get_channels()[i].channel_association == c.channels[i].channel_association);
    }
  }
}

TEST_CASE("J2K encoder output that is no codestream is an error", "[j2k]") {
  // FF D8 FF D9 is the start and the end marker of a JPEG stream. A J2K codestream has to begin
  // with FF 4F.
  piece_encoder::g_pieces = {{orvi_encoded_data_type_HEVC_image, {0xFF, 0xD8, 0xFF, 0xD9}}};
  CHECK(piece_encoder::encode(orvi_compression_JPEG2000, 16, 16).code ==
        orvi_error_Encoder_plugin_error);
}

TEST_CASE("a JPEG stream goes into the item unchanged, without jpgC", "[jpeg][cjpeg]") {
  // Sampling factors of 2x2 for luma make the stream 4:2:0, which the chroma check further down
  // relies on.
  const Bytes stream = codec_streams::cjpeg_stream({24, 16, "420", 8}, "-sample 2x2");
  piece_encoder::g_pieces = {{orvi_encoded_data_type_HEVC_image, stream}};
  piece_encoder::Encoded e = piece_encoder::encode(orvi_compression_JPEG, 24, 16);
  REQUIRE(e.code == orvi_error_Ok);
  auto item = e.ctx->context->get_image(e.id);
  REQUIRE(item);
  std::vector<uint32_t> types;
  for (const auto& p : item->get_properties()) types.push_back(p->get_short_type());
  // The exact list shows that neither jpgC nor pixi is added; only size and colour are described
  // by properties.
  CHECK(types == std::vector<uint32_t>{fourcc("ispe"), fourcc("colr")});
  CHECK(*(*item->get_decoder())->get_data_extent().read_data() == stream);
  CHECK(item->get_luma_bits_per_pixel() == 8);
  orvi_colorspace cs;
  orvi_chroma chroma;
  // The call returns an error that is true on failure. The two variables have no value before it
  // succeeds, so a failure must stop the test before chroma is read.
  REQUIRE_FALSE(item->get_coded_image_colorspace(&cs, &chroma));
  CHECK(chroma == orvi_chroma_420);

  const Bytes file = api_test::write_to_memory(e.ctx.get());
  CHECK(orvi_read_main_brand(file.data(), static_cast<int>(file.size())) == fourcc("jpeg"));
  CHECK(piece_encoder::compatible_brands(file) ==
        std::vector<orvi_brand2>{fourcc("mif1"), fourcc("jpeg")});
  // Although the main brand is jpeg, the MIME type is the general image/heif.
  CHECK(std::string(orvi_get_file_mime_type(file.data(), static_cast<int>(file.size()))) ==
        "image/heif");
}
