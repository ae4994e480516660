// The AVC encoder object: parameter sets of an encoder into avcC, the other
// NAL units behind 4-byte lengths into the item; its brand and MIME type.
#include "encoder_avc.h"

#include <catch2/catch_test_macros.hpp>
#include <catch2/generators/catch_generators.hpp>
#include <string>
#include <vector>

#include "avc_parameter_sets.h"
#include "core/api_structs.h"
#include "core/boxes/box_avcC.h"
#include "core/context.h"
#include "support/codec_streams.h"
#include "support/piece_encoder.h"

using namespace orvi;
using Bytes = std::vector<uint8_t>;

// The loop below sorts the NAL units of a real stream and builds the expected item data along the
// way. The encoder object then gets the same units and must come to the same split.
TEST_CASE("an AVC encoder's parameter sets go into avcC, its slices into the item", "[avc][x264]") {
  struct Case {
    codec_streams::Picture picture;
    int profile, chroma;
  };
  // Profile 100 is High and 244 is High 4:4:4 Predictive. The last number is chroma_format_idc, 1
  // for 4:2:0 and 3 for 4:4:4.
  auto c = GENERATE(values<Case>({{{64, 48, "420", 8}, 100, 1}, {{48, 32, "444", 8}, 244, 3}}));
  INFO(c.picture.chroma);

  Bytes image_data;
  piece_encoder::g_pieces.clear();
  for (auto& nal : codec_streams::split_annex_b(codec_streams::ffmpeg_h264_stream(c.picture))) {
    const int type = avc_nal_unit_type(nal.data(), nal.size());
    // Only SPS and PPS count as header data. Any other unit, such as an SEI message, is expected
    // in the item together with the slices.
    const bool header = type == kAvcNalTypeSps || type == kAvcNalTypePps;
    if (!header) {
      const uint32_t n = static_cast<uint32_t>(nal.size());
      // The length is written with its highest byte first: a NAL unit of 300 bytes gets 00 00 01
      // 2C in front.
      for (int shift = 24; shift >= 0; shift -= 8) {
        image_data.push_back(static_cast<uint8_t>(n >> shift));
      }
      image_data.insert(image_data.end(), nal.begin(), nal.end());
    }
    // The unit is handed over bare, without a length or a start code, so the lengths found in the
    // item must come from the encoder object.
    piece_encoder::g_pieces.push_back(
        {header ? orvi_encoded_data_type_HEVC_header : orvi_encoded_data_type_HEVC_image, nal});
  }

  piece_encoder::Encoded e =
      piece_encoder::encode(orvi_compression_AVC, c.picture.width, c.picture.height);
  REQUIRE(e.code == orvi_error_Ok);
  auto item = e.ctx->context->get_image(e.id);
  REQUIRE(item);
  auto avcC = item->get_property<Box_avcC>();
  REQUIRE(avcC);
  const auto& config = avcC->get_configuration();
  CHECK(config.AVCProfileIndication == c.profile);
  CHECK(config.chroma_format == c.chroma);
  CHECK(config.bit_depth_luma == 8);
  // A reader needs this value to step through the item data, so it has to match the four length
  // bytes written above.
  CHECK(config.length_size == 4);
  CHECK(avcC->get_sequence_parameter_sets().size() == 1);
  CHECK(avcC->get_picture_parameter_sets().size() == 1);
  CHECK(item->get_luma_bits_per_pixel() == 8);

  auto stored = (*item->get_decoder())->get_data_extent().read_data();
  REQUIRE(stored);
  // The comparison covers the lengths, the order of the units and the absence of the parameter
  // sets in one go.
  CHECK(*stored == image_data);

  const Bytes file = api_test::write_to_memory(e.ctx.get());
  CHECK(orvi_read_main_brand(file.data(), static_cast<int>(file.size())) == fourcc("avci"));
  // No miaf here, unlike the AV1 files.
  CHECK(piece_encoder::compatible_brands(file) ==
        std::vector<orvi_brand2>{fourcc("mif1"), fourcc("avci")});
  CHECK(std::string(orvi_get_file_mime_type(file.data(), static_cast<int>(file.size()))) ==
        "image/avci");
}

TEST_CASE("AVC encoder output without parameter sets is an error", "[avc]") {
  // The low five bits of 0x65 are 5, the type of an IDR slice, so the encoder object gets image
  // data but nothing to fill avcC with.
  piece_encoder::g_pieces = {{orvi_encoded_data_type_HEVC_image, {0x65, 0x88, 0x84}}};
  CHECK(piece_encoder::encode(orvi_compression_AVC, 16, 16).code ==
        orvi_error_Encoder_plugin_error);
  // Header data that is no parameter set.
  piece_encoder::g_pieces = {{orvi_encoded_data_type_HEVC_header, {0x06, 0x05}},
                             {orvi_encoded_data_type_HEVC_image, {0x65, 0x88, 0x84}}};
  // 0x06 is NAL unit type 6, an SEI message. Being typed as header data does not make a piece a
  // parameter set, so the error is the same as with no header at all.
  CHECK(piece_encoder::encode(orvi_compression_AVC, 16, 16).code ==
        orvi_error_Encoder_plugin_error);
}
