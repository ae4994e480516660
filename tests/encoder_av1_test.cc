// The AV1 encoder object: the fields of an encoder's sequence header OBU
// into av1C, the OBU in front of the frame OBUs in the item data; the brands of AV1 files; and
// encoder output that cannot make an item.
#include "encoder_av1.h"

#include <catch2/catch_test_macros.hpp>
#include <catch2/generators/catch_generators.hpp>
#include <string>
#include <vector>

#include "api/api_test_util.h"
#include "av1_sequence_header.h"
#include "core/api_structs.h"
#include "core/boxes/box_av1C.h"
#include "core/boxes/property_boxes.h"
#include "core/context.h"
#include "support/codec_streams.h"
#include "support/piece_encoder.h"

using namespace orvi;
using Bytes = std::vector<uint8_t>;

namespace {

// The sequence header and the frames, joined in that order, are the item data that the first test
// expects. The pieces are the same stream as it is handed to the encoder object, temporal
// delimiters included.
struct Av1Pieces {
  Bytes sequence_header;
  Bytes frames;  // the OBUs after the sequence header, temporal delimiters left out
  std::vector<piece_encoder::Piece> pieces;
};

// An aomenc stream as an encoder plug-in may hand it out: the sequence
// header typed as header data, a temporal delimiter and the frame OBUs as
// image data.
Av1Pieces aomenc_pieces(const codec_streams::Picture& picture) {
  std::string path;
  const Bytes stream = codec_streams::aomenc_stream(picture, &path);
  Av1Pieces out;
  size_t pos = 0;
  // Each pass gives the reader the rest of the stream and then steps on by the total size of the
  // OBU found, so pos stands on the first byte of an OBU each time. An OBU that cannot be read
  // ends the test here, before its size is used.
  while (pos < stream.size()) {
    auto obu = read_av1_obu(stream.data() + pos, stream.size() - pos);
    REQUIRE(obu);
    Bytes bytes(stream.begin() + static_cast<long>(pos),
                stream.begin() + static_cast<long>(pos + obu->total_size()));
    if (obu->type == kAv1ObuSequenceHeader) {
      // A later sequence header would replace an earlier one here, while both would stay in the
      // pieces.
      out.sequence_header = bytes;
      // The HEVC names of the data types serve for AV1 too: what counts is whether a piece is
      // typed as header or as image data.
      out.pieces.push_back({orvi_encoded_data_type_HEVC_header, bytes});
    } else {
      // A delimiter is still handed out below as image data but is not expected in the item, so
      // the comparison of the item data fails if the encoder object stores it.
      if (obu->type != kAv1ObuTemporalDelimiter) {
        out.frames.insert(out.frames.end(), bytes.begin(), bytes.end());
      }
      out.pieces.push_back({orvi_encoded_data_type_HEVC_image, bytes});
    }
    pos += obu->total_size();
  }
  return out;
}

}  // namespace

TEST_CASE("an AV1 encoder's sequence header gives av1C and goes in front of the frames",
          "[av1][aomenc]") {
  struct Case {
    codec_streams::Picture picture;
    const char* profile_brand;
  };
  // The whole test body runs once for each row. The profile brand follows the chroma format: 4:2:0
  // is expected to give MA1B, 4:4:4 MA1A.
  auto c = GENERATE(values<Case>({
      {{64, 48, "420", 8}, "MA1B"},
      {{40, 24, "444", 8}, "MA1A"},
  }));
  INFO(c.picture.chroma);
  const Av1Pieces av1 = aomenc_pieces(c.picture);
  // The pieces travel through this global and not as an argument of encode(), so it has to be set
  // before the call.
  piece_encoder::g_pieces = av1.pieces;

  piece_encoder::Encoded e =
      piece_encoder::encode(orvi_compression_AV1, c.picture.width, c.picture.height);
  REQUIRE(e.code == orvi_error_Ok);
  auto item = e.ctx->context->get_image(e.id);
  REQUIRE(item);

  auto av1C = item->get_property<Box_av1C>();
  REQUIRE(av1C);
  // The sequence header is in the item data only.
  CHECK(av1C->get_config_OBUs().empty());
  // The handed-out bytes are parsed a second time here, so profile, level, tier and sample
  // position are compared with the stream itself and need no fixed numbers. Bit depth and chroma
  // are compared with the picture that was asked for.
  auto sh = parse_av1_sequence_header(av1.sequence_header.data(), av1.sequence_header.size());
  REQUIRE(sh);
  const auto& config = av1C->get_configuration();
  CHECK(config.seq_profile == sh->seq_profile);
  CHECK(config.seq_level_idx_0 == sh->seq_level_idx_0);
  CHECK(config.seq_tier_0 == sh->seq_tier_0);
  CHECK(config.bit_depth() == 8);
  CHECK(config.chroma() == (c.picture.chroma == "444" ? orvi_chroma_444 : orvi_chroma_420));
  CHECK(config.chroma_sample_position == sh->chroma_sample_position);

  auto decoder = item->get_decoder();
  REQUIRE(decoder);
  // Two levels are checked before the double dereference below: the result must hold a value, and
  // the pointer in it must not be null.
  REQUIRE(*decoder);
  auto stored = (*decoder)->get_data_extent().read_data();
  REQUIRE(stored);
  // The order matters: the sequence header comes first, whatever stood before it in the stream,
  // and the frame OBUs follow in stream order with nothing between them.
  Bytes expected = av1.sequence_header;
  expected.insert(expected.end(), av1.frames.begin(), av1.frames.end());
  CHECK(*stored == expected);

  std::vector<uint32_t> types;
  for (const auto& p : item->get_properties()) types.push_back(p->get_short_type());
  // Comparing whole vectors checks the order and the number of the properties as well, so an
  // additional property fails here too.
  CHECK(types ==
        std::vector<uint32_t>{fourcc("av1C"), fourcc("ispe"), fourcc("colr"), fourcc("pixi")});

  const Bytes file = api_test::write_to_memory(e.ctx.get());
  REQUIRE_FALSE(file.empty());
  CHECK(orvi_read_main_brand(file.data(), static_cast<int>(file.size())) == fourcc("avif"));
  // The list is compared in order, with the profile brand last. The miaf brand is there for AV1,
  // whose item has a pixi property.
  CHECK(piece_encoder::compatible_brands(file) ==
        std::vector<orvi_brand2>{fourcc("mif1"), fourcc("avif"), fourcc("miaf"),
                                 fourcc(c.profile_brand)});
  CHECK(std::string(orvi_get_file_mime_type(file.data(), static_cast<int>(file.size()))) ==
        "image/avif");
}

// Each row spoils a good stream in one way. All of them must give the same error code and leave no
// image in the context.
TEST_CASE("AV1 encoder output that cannot make an item is an error", "[av1][aomenc]") {
  const Av1Pieces good = aomenc_pieces({64, 48, "420", 8});
  auto images_only = [&] {
    std::vector<piece_encoder::Piece> pieces;
    for (const auto& p : good.pieces) {
      if (p.type == orvi_encoded_data_type_HEVC_image) pieces.push_back(p);
    }
    return pieces;
  };
  // The second sequence header equals the first byte for byte, and even such a repetition must be
  // refused.
  auto twice = good.pieces;
  twice.push_back({orvi_encoded_data_type_HEVC_header, good.sequence_header});
  auto headers_only =
      std::vector<piece_encoder::Piece>{{orvi_encoded_data_type_HEVC_header, good.sequence_header}};
  // The sequence header without its obu_size field.
  Bytes unsized = good.sequence_header;
  // Bit 0x02 of the OBU header says that a size field follows. For a sequence header, 0x0A becomes
  // 0x08.
  unsized[0] &= static_cast<uint8_t>(~0x02);
  // Removing one byte removes the whole size field only if no extension byte follows the header
  // and the payload is shorter than 128 bytes, so that its LEB128 size fits one byte.
  unsized.erase(unsized.begin() + 1);
  auto without_size = images_only();
  // The list starts from the image pieces alone, so the header without a size is the only header
  // in it.
  without_size.insert(without_size.begin(), {orvi_encoded_data_type_HEVC_header, unsized});
  auto broken_frames = good.pieces;
  // Only the bytes are cut. The size field of the last OBU still gives the old length, which now
  // reaches past the end of the piece.
  broken_frames.back().data.resize(broken_frames.back().data.size() / 2);

  // GENERATE_COPY is needed because the rows use local variables, which plain GENERATE does not
  // capture. The first row is an encoder that hands out nothing.
  auto pieces = GENERATE_COPY(values<std::vector<piece_encoder::Piece>>({
      {},
      images_only(),
      twice,
      headers_only,
      without_size,
      broken_frames,
  }));
  piece_encoder::g_pieces = pieces;
  piece_encoder::Encoded e = piece_encoder::encode(orvi_compression_AV1, 64, 48);
  CHECK(e.code == orvi_error_Encoder_plugin_error);
  // An error code alone is not enough: the failed call must not leave a half-built image behind in
  // the context.
  CHECK(orvi_context_get_number_of_top_level_images(e.ctx.get()) == 0);
}
