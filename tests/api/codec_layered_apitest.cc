// Layered AV1 items (operating points and layer selection) and images
// predicted from other items, through the public interface. The layered
// streams come from libaom's scalable-encoding interface
// (tests/support/layered_av1), the predicted pictures from x265; each
// decode must give the samples that the dav1d command gives for the same
// operating point and layer, or that ffmpeg gives for the last picture of
// the same units.
#include <catch2/catch_test_macros.hpp>
#include <catch2/generators/catch_generators.hpp>

#include <string>
#include <vector>

#include "api/api_test_util.h"
#include "api/codec_test_support.h"
#include "support/codec_file_builder.h"
#include "support/heif_builder.h"
#include "support/layered_av1.h"

using namespace codec_test;

namespace {

// Builds small HEIF and AVIF files from encoded streams, decodes their primary image with
// decode_primary, and compares the result with planes that a command-line decoder writes for the
// same bitstream, or with an expected error code and text. The references come from dav1d_layer
// and ffmpeg_picture, which cut one frame out of raw output by byte offset and so depend on the
// fixed picture size. GENERATE runs a test body again for each value, so streams made inside a
// body are encoded again each time. Two things outlive a run: the layered streams cached by
// layered_unit and the decoder record registered by register_version_6_dav1d.
constexpr int kWidth = 64;
// Both sizes are even, so an 8-bit 4:2:0 frame takes exactly 64 * 48 * 3 / 2 = 4608 bytes. The
// slicing of raw decoder output below counts in that unit.
constexpr int kHeight = 48;

// The result of orvi_decode_image alone: earlier failures end the test inside decode_primary. The
// message is a copy, so it can be read after the context is gone, and the image is null when the
// decode gave none.
struct Outcome {
  orvi_error_code code = orvi_error_Ok;
  std::string message;
  Image image;
};

// The primary image of the file decoded with the named decoder (null: the
// preferred one), under the limits when given.
Outcome decode_primary(const Bytes& file, const char* decoder_id,
                       const orvi_security_limits* limits = nullptr) {
  api_test::ContextPtr ctx = api_test::new_context();
  // The limits go in before the file is read, so that they hold for the reading as well as for the
  // decode.
  if (limits) REQUIRE(orvi_context_set_security_limits(ctx.get(), limits).code == orvi_error_Ok);
  orvi_error err = orvi_context_read_from_memory(ctx.get(), file.data(), file.size(), nullptr);
  INFO(err.message);
  // Reading the file and getting its handle must succeed. A test that expects a refusal therefore
  // also shows that the refusal comes from the decode and not from parsing.
  REQUIRE(err.code == orvi_error_Ok);
  orvi_image_handle* raw = nullptr;
  REQUIRE(orvi_context_get_primary_image_handle(ctx.get(), &raw).code == orvi_error_Ok);
  // Declared after the context, so the handle is released before it on every way out.
  api_test::HandlePtr handle(raw);
  orvi_decoding_options* options = orvi_decoding_options_alloc();
  // A null id leaves the choice of decoder to the library. The string is not copied here, so it
  // has to stay valid until the decode returns.
  options->decoder_id = decoder_id;
  orvi_image* img = nullptr;
  err = orvi_decode_image(handle.get(), &img, orvi_colorspace_undefined, orvi_chroma_undefined,
                          options);
  orvi_decoding_options_free(options);
  Outcome out;
  out.code = err.code;
  // The text is copied while the context and the handle are still alive, since both are released
  // on return.
  out.message = err.message ? err.message : "";
  out.image = Image(img);
  return out;
}

// Frame `index` of what the dav1d command puts out for the stream at the
// operating point, with or without all layers.
Image dav1d_layer(const Bytes& stream, const std::string& name, int oppoint, bool all_layers,
                  int index) {
  // The name is the stem of the stream and output files, so a second call with the same name
  // writes over them. That does no harm to earlier results, because each call returns its own copy
  // of the frame.
  const std::string base = temp_path(name);
  plugin_harness::write_file(base + ".obu", stream);
  // With --alllayers 1 the command writes one frame for each layer, lowest first; with 0 it writes
  // only the highest layer of the operating point.
  const Bytes out = run_tool("dav1d -q --demuxer section5 -i " + base + ".obu --oppoint " +
                                 std::to_string(oppoint) + " --alllayers " +
                                 (all_layers ? "1" : "0") + " -o " + base + ".dav1d.yuv",
                             base + ".dav1d.yuv");
  const size_t frame = static_cast<size_t>(kWidth) * kHeight * 3 / 2;
  // Further frames after the wanted one are accepted. Index 1 needs at least 9216 bytes and takes
  // bytes 4608 to 9215.
  REQUIRE(out.size() >= frame * static_cast<size_t>(index + 1));
  const Bytes one(out.begin() + static_cast<long>(frame * static_cast<size_t>(index)),
                  out.begin() + static_cast<long>(frame * static_cast<size_t>(index + 1)));
  Image img = plugin_harness::from_raw(one, kWidth, kHeight, orvi_chroma_420, 8);
  REQUIRE(img);
  return img;
}

// What the dav1d command gives for the layer properties: the operating
// point, and the frame of the selected layer among all layers (the
// highest layer of the operating point alone when none is selected).
struct Reference {
  // These go unchanged into dav1d_layer. For example {0, true, 1} asks for operating point 0 with
  // all layers put out, and takes the second frame, which is layer 1.
  int oppoint;
  bool all_layers;
  int frame;
};

const layered_av1::TemporalUnit& layered_unit(uint32_t seed = 1) {
  // The seed is both the index into this cache and the input of the encoder, so it must be below
  // 3. An empty stream marks an entry not yet encoded. The vector never changes its size, so the
  // returned references stay valid while other seeds are being filled in.
  static std::vector<layered_av1::TemporalUnit> units(3);
  REQUIRE(seed < units.size());
  if (units[seed].stream.empty()) units[seed] = layered_av1::encode({kWidth, kHeight, seed});
  return units[seed];
}

}  // namespace

// The two generators multiply: seven property cases with two decoders give 14 runs, all on the one
// cached stream.
TEST_CASE("layered AV1 items decode at their operating point and layer as dav1d does",
          "[av1][layers]") {
  struct Case {
    const char* name;
    codec_files::LayerProperties properties;
    Reference reference;
  };
  // The properties are the operating point and then the layer, with -1 where a case chooses none.
  // The layer value 0xFFFF accepts any layer, so its reference is the same as with no layer
  // chosen: the highest one. In a1op_1_lsel_0 both are set, and the reference is frame 0 of all
  // the layers at operating point 1.
  const Case c = GENERATE(
      Case{"a1op_0", {0, -1}, {0, false, 0}},  // both layers: layer 1
      Case{"a1op_1", {1, -1}, {1, false, 0}},  // layer 0 alone
      Case{"lsel_0", {-1, 0}, {0, true, 0}}, Case{"lsel_1", {-1, 1}, {0, true, 1}},
      Case{"lsel_any", {-1, 0xFFFF}, {0, false, 0}}, Case{"a1op_1_lsel_0", {1, 0}, {1, true, 0}},
      Case{"a1op_0_lsel_any", {0, 0xFFFF}, {0, false, 0}});
  const char* decoder = GENERATE("dav1d", "aom");
  INFO(c.name << " with " << decoder);

  const layered_av1::TemporalUnit& unit = layered_unit();
  // The file is built from the separate layers and the reference from the whole stream of the same
  // temporal unit, so both sides decode the same coded data.
  const Bytes file = codec_files::avif_layered(unit.layers, c.properties);
  plugin_harness::write_file(temp_path(std::string("layered_") + c.name + ".avif"), file);

  Outcome ours = decode_primary(file, decoder);
  INFO(ours.message);
  REQUIRE(ours.code == orvi_error_Ok);
  const Image reference =
      dav1d_layer(unit.stream, std::string("layered_") + c.name, c.reference.oppoint,
                  c.reference.all_layers, c.reference.frame);
  // The samples must be identical, with no tolerance: AV1 defines the decoded output exactly, so
  // two conforming decoders cannot differ.
  require_equal(ours.image.get(), reference.get());
}

TEST_CASE("the two layers of the layered test stream differ", "[av1][layers]") {
  // Otherwise the layer tests could not tell one layer from the other.
  const layered_av1::TemporalUnit& unit = layered_unit();
  // Both calls decode the same stream in the same way and differ only in the frame they cut out: 0
  // is the lower layer, 1 the upper.
  const Image base = dav1d_layer(unit.stream, "layered_differ", 0, true, 0);
  const Image enhanced = dav1d_layer(unit.stream, "layered_differ", 0, true, 1);
  std::string why;
  CHECK_FALSE(plugin_harness::equal_planes(base.get(), enhanced.get(), &why));
}

// One set of properties serves both tiles, while the tiles come from different seeds, so that
// swapped or repeated tiles would show.
TEST_CASE("a grid of layered AV1 tiles decodes each tile at its layer", "[av1][layers][grid]") {
  struct Case {
    const char* name;
    codec_files::LayerProperties properties;
    Reference reference;
  };
  const Case c = GENERATE(Case{"grid_lsel_0", {-1, 0}, {0, true, 0}},
                          Case{"grid_a1op_1", {1, -1}, {1, false, 0}},
                          Case{"grid_lsel_any", {-1, 0xFFFF}, {0, false, 0}});
  INFO(c.name);
  const std::vector<std::vector<Bytes>> tiles = {layered_unit(1).layers, layered_unit(2).layers};
  // The output is 2 * 64 - 6 = 122 pixels wide, so the right tile loses its last 6 columns. The
  // cut is even, which keeps the halved chroma planes on whole samples.
  const Bytes file =
      codec_files::avif_layered_grid(tiles, 1, 2, 2 * kWidth - 6, kHeight, c.properties);
  plugin_harness::write_file(temp_path(std::string(c.name) + ".avif"), file);

  Outcome ours = decode_primary(file, nullptr);
  INFO(ours.message);
  REQUIRE(ours.code == orvi_error_Ok);
  CHECK(orvi_image_get_primary_width(ours.image.get()) == 2 * kWidth - 6);
  for (uint32_t t = 0; t < 2; t++) {
    INFO("tile " << t);
    // The tile number is part of the file name and also picks the seed: tile 0 is seed 1 and tile
    // 1 is seed 2, in the order in which the grid was built.
    const Image reference =
        dav1d_layer(layered_unit(t + 1).stream, std::string(c.name) + std::to_string(t),
                    c.reference.oppoint, c.reference.all_layers, c.reference.frame);
    // Tile 0 is compared over all its 64 columns, tile 1 over the 58 that remain. The same width
    // is cut from the left of the reference, because the grid drops columns on the right.
    const uint32_t width = t == 0 ? kWidth : kWidth - 6;
    orvi_image* ours_tile = nullptr;
    REQUIRE(orvi_image_extract_area(ours.image.get(), t * kWidth, 0, width, kHeight, nullptr,
                                    &ours_tile)
                .code == orvi_error_Ok);
    Image ours_owned(ours_tile);
    orvi_image* reference_tile = nullptr;
    REQUIRE(orvi_image_extract_area(reference.get(), 0, 0, width, kHeight, nullptr, &reference_tile)
                .code == orvi_error_Ok);
    Image reference_owned(reference_tile);
    require_equal(ours_owned.get(), reference_owned.get());
  }
}

namespace {

// dav1d's record as a plug-in of version 6, which cannot choose a layer,
// under its own name and behind every other AV1 decoder.
int lowest_priority_av1(orvi_compression_format format) {
  // The nonzero result declares support for AV1, and its low value keeps the record from being
  // preferred. The decodes that pass a null decoder id rely on this, as the record stays
  // registered after the test.
  return format == orvi_compression_AV1 ? 1 : 0;
}

// GENERATE enters the test once for each case, so the flag keeps the record from being registered
// again. The flag is set only after the registration succeeded.
const char* register_version_6_dav1d() {
  static const char* const kName = "dav1d-version-6";
  static bool registered = false;
  if (!registered) {
    // A copy of the plug-in's own record, so the changes below leave the real dav1d decoder as it
    // is. It is static because the library is handed its address and uses the decoder long after
    // this function returns.
    static orvi_decoder_plugin record = *plugin_harness::decoder_record("orvi-dav1d-dec.so");
    record.plugin_api_version = 6;
    record.select_layer = nullptr;
    record.id_name = kName;
    record.does_support_format = lowest_priority_av1;
    REQUIRE(orvi_register_decoder_plugin(&record).code == orvi_error_Ok);
    registered = true;
  }
  return kName;
}

}  // namespace

// Whether an item is refused depends on the essential flag, the last field of the properties. With
// the flag the decoder must understand the property or the decode fails; without it the property
// is passed over and the picture is the default one.
TEST_CASE("decoder records without layer selection refuse items that need it", "[av1][layers]") {
  struct Case {
    const char* name;
    codec_files::LayerProperties properties;
    const char* refusal;  // null: decoded as the codec's default
  };
  // The third case accepts any layer and is refused all the same, since the flag decides and not
  // the value. The last case asks for operating point 1 but gets the highest layer of operating
  // point 0, which shows that the property was ignored.
  const Case c = GENERATE(
      Case{"essential a1op", {1, -1, true}, "Item 1 has an unsupported essential property 'a1op'"},
      Case{"essential lsel", {-1, 0, true}, "Item 1 has an unsupported essential property 'lsel'"},
      Case{"essential lsel of any layer",
           {-1, 0xFFFF, true},
           "Item 1 has an unsupported essential property 'lsel'"},
      Case{"a1op not essential", {1, -1, false}, nullptr});
  INFO(c.name);
  const char* old_dav1d = register_version_6_dav1d();
  const layered_av1::TemporalUnit& unit = layered_unit();
  const Bytes file = codec_files::avif_layered(unit.layers, c.properties);

  Outcome ours = decode_primary(file, old_dav1d);
  INFO(ours.message);
  if (c.refusal) {
    CHECK(ours.code == orvi_error_Unsupported_feature);
    // The whole text is compared, so the item number and the property name are part of what is
    // tested.
    CHECK(ours.message == c.refusal);
  } else {
    REQUIRE(ours.code == orvi_error_Ok);
    // The default: the highest layer of operating point 0.
    require_equal(ours.image.get(), dav1d_layer(unit.stream, "layered_default", 0, false, 0).get());
  }
  // The preferred decoder, of version 7, follows the choice.
  CHECK(decode_primary(file, nullptr).code == orvi_error_Ok);
}

namespace {

// An x265 stream of `count` different pictures: an intra picture and
// pictures predicted from the ones before.
Bytes x265_predicted_stream(int count, const std::string& name) {
  // The raw I420 frames follow one another without headers, 4608 bytes each. The seeds 3, 4, 5 and
  // so on make every picture different.
  Bytes raw;
  for (int i = 0; i < count; i++) {
    Image pic = picture(kWidth, kHeight, orvi_chroma_420, 8, static_cast<uint32_t>(3 + i));
    const Bytes frame = plugin_harness::to_raw(pic.get());
    raw.insert(raw.end(), frame.begin(), frame.end());
  }
  const std::string base = temp_path(name);
  plugin_harness::write_file(base + ".yuv", raw);
  // Without B-frames the coding order is the display order, so the last unit of the stream is also
  // the last picture shown. The long key frame interval and --no-scenecut keep x265 from coding
  // the later pictures as intra pictures, which it might otherwise do because their content is
  // unrelated; they would then need no references.
  return run_tool("x265 --input " + base + ".yuv --input-res " + std::to_string(kWidth) + "x" +
                      std::to_string(kHeight) + " --input-csp i420 --fps 1 --frames " +
                      std::to_string(count) +
                      " --bframes 0 --keyint 100 --min-keyint 100 --no-scenecut --ctu 16"
                      " --preset fast --log-level error --no-progress -o " +
                      base + ".hevc",
                  base + ".hevc");
}

// Picture `index` (-1: the last) that ffmpeg decodes from the stream.
Image ffmpeg_picture(const Bytes& annexb, const std::string& name, int index) {
  const std::string base = temp_path(name);
  // The suffix .ref.hevc keeps this copy apart from the .hevc file that x265_predicted_stream
  // writes under the same name.
  plugin_harness::write_file(base + ".ref.hevc", annexb);
  const Bytes all = run_tool("ffmpeg -nostdin -v error -y -f hevc -i " + base +
                                 ".ref.hevc -f rawvideo " + base + ".ffmpeg.yuv",
                             base + ".ffmpeg.yuv");
  const size_t frame = static_cast<size_t>(kWidth) * kHeight * 3 / 2;
  // A remainder would mean another picture size or sample format than the one assumed here, and
  // each offset below would be wrong.
  REQUIRE(all.size() % frame == 0);
  // A single picture could not show which one was decoded. The check also keeps the subtraction
  // for index -1 from wrapping around on empty output.
  REQUIRE(all.size() >= 2 * frame);
  // For three pictures the output has 13824 bytes, so index -1 starts at 13824 - 4608 = 9216, the
  // same place as index 2.
  const size_t start = index < 0 ? all.size() - frame : frame * static_cast<size_t>(index);
  REQUIRE(start + frame <= all.size());
  const Bytes one(all.begin() + static_cast<long>(start),
                  all.begin() + static_cast<long>(start + frame));
  Image img = plugin_harness::from_raw(one, kWidth, kHeight, orvi_chroma_420, 8);
  REQUIRE(img);
  return img;
}

}  // namespace

TEST_CASE("a predicted HEVC image decodes as ffmpeg decodes the last picture of its units",
          "[hevc][pred]") {
  // With two pictures the image has one input; with three it has two, so a longer chain of
  // references is followed.
  const int pictures = GENERATE(2, 3);
  CAPTURE(pictures);
  const std::string name = "pred_" + std::to_string(pictures);
  const Bytes annexb = x265_predicted_stream(pictures, name);
  const Bytes file = codec_files::heic_predicted_from_annexb(annexb);
  plugin_harness::write_file(temp_path(name + ".heic"), file);

  Outcome ours = decode_primary(file, nullptr);
  INFO(ours.message);
  REQUIRE(ours.code == orvi_error_Ok);
  const Image last = ffmpeg_picture(annexb, name, -1);
  require_equal(ours.image.get(), last.get());
  // The pictures differ, so that the test sees which one comes out.
  std::string why;
  CHECK_FALSE(
      plugin_harness::equal_planes(ffmpeg_picture(annexb, name, 0).get(), last.get(), &why));
}

TEST_CASE("predicted images that cannot be decoded are refused with a reason", "[hevc][pred]") {
  // Encoded before the generator, but the body runs anew for each case, so this stream is made
  // four times with the same content.
  const Bytes annexb = x265_predicted_stream(2, "pred_refused");
  struct Case {
    const char* name;
    codec_files::PredictedOptions options;
    orvi_error_code code;
    const char* message;
  };
  // With two pictures in the stream the image to decode is item 2. A reference to 2 thus points at
  // the image itself, and 9 is the number of no item. Only the unknown reference type counts as
  // unsupported; the other three are invalid input.
  const Case c = GENERATE(
      Case{"unknown required type",
           {"xyzw", std::nullopt},
           orvi_error_Unsupported_feature,
           "Item 2 requires item references of type 'xyzw', which the library does not follow"},
      Case{"no references",
           {"pred", std::vector<uint32_t>{}},
           orvi_error_Invalid_input,
           "Predicted image 2 requires 'pred' references but has none"},
      Case{"predicted from itself",
           {"pred", std::vector<uint32_t>{2}},
           orvi_error_Invalid_input,
           "Predicted image 2 is predicted from item 2, which is not another image"},
      Case{"predicted from a missing item",
           {"pred", std::vector<uint32_t>{9}},
           orvi_error_Invalid_input,
           "Predicted image 2 is predicted from item 9, which is not another image"});
  INFO(c.name);
  const Bytes file = codec_files::heic_predicted_from_annexb(annexb, c.options);
  Outcome ours = decode_primary(file, nullptr);
  CHECK(ours.code == c.code);
  CHECK(ours.message == c.message);
  // A refused decode must not hand out a picture beside the error.
  CHECK_FALSE(ours.image);
}

TEST_CASE("the decodes of a predicted image count against the tile limit", "[hevc][pred]") {
  // Three pictures: two decodes besides the image's own.
  const Bytes annexb = x265_predicted_stream(3, "pred_limit");
  const Bytes file = codec_files::heic_predicted_from_annexb(annexb);
  struct Case {
    uint64_t max_tiles;
    bool decodes;
  };
  // The image needs two further decodes. A limit of 1 is exceeded, a limit of 2 is just met and
  // passes, and 0 switches the limit off instead of forbidding every decode.
  const Case c = GENERATE(Case{1, false}, Case{2, true}, Case{0, true});
  CAPTURE(c.max_tiles);
  // Starts from a copy of the global limits, so only the number of tiles differs and the global
  // values stay as they are for other tests.
  orvi_security_limits limits = *orvi_get_global_security_limits();
  limits.max_number_of_tiles = c.max_tiles;
  Outcome ours = decode_primary(file, nullptr, &limits);
  INFO(ours.message);
  if (c.decodes) {
    CHECK(ours.code == orvi_error_Ok);
  } else {
    // Going over a limit is reported with the memory allocation code, although no allocation has
    // failed.
    CHECK(ours.code == orvi_error_Memory_allocation_error);
    CHECK(ours.message ==
          "Predicted image 3 makes 2 image decodes through its 'pred' references, more than the "
          "limit of 1 tiles");
  }
}

TEST_CASE("a predicted AV1 image decodes as dav1d decodes the last frame of its units",
          "[av1][pred]") {
  // Two pictures: a key frame and an inter frame, none hidden.
  Bytes raw;
  for (uint32_t seed : {3u, 4u}) {
    const Bytes frame =
        plugin_harness::to_raw(picture(kWidth, kHeight, orvi_chroma_420, 8, seed).get());
    raw.insert(raw.end(), frame.begin(), frame.end());
  }
  const std::string base = temp_path("pred_av1");
  plugin_harness::write_file(base + ".yuv", raw);
  // Without lookahead (--lag-in-frames=0) the encoder has no later frames from which to build a
  // hidden reference frame, so each input gives one shown frame. The large --kf-max-dist allows
  // the second to be an inter frame.
  const Bytes ivf =
      run_tool("aomenc --i420 -w " + std::to_string(kWidth) + " -h " + std::to_string(kHeight) +
                   " --fps=1/1 --limit=2 --passes=1 --cpu-used=8 --lag-in-frames=0"
                   " --kf-max-dist=100 --ivf -q -o " +
                   base + ".ivf " + base + ".yuv",
               base + ".ivf");
  const Bytes file = codec_files::avif_predicted_from_ivf(ivf);
  plugin_harness::write_file(base + ".avif", file);

  const std::string frames = base + ".dav1d.yuv";
  const Bytes both = run_tool("dav1d -q -i " + base + ".ivf -o " + frames, frames);
  const size_t frame = static_cast<size_t>(kWidth) * kHeight * 3 / 2;
  // Exactly two frames must come out: a dropped or additional one would make the second half
  // something other than the last frame.
  REQUIRE(both.size() == 2 * frame);
  Image last = plugin_harness::from_raw(Bytes(both.begin() + static_cast<long>(frame), both.end()),
                                        kWidth, kHeight, orvi_chroma_420, 8);
  REQUIRE(last);

  // Placed after the encoding, yet the whole body still runs once for each decoder, and the files
  // are written again under the same names.
  const char* decoder = GENERATE("dav1d", "aom");
  INFO(decoder);
  Outcome ours = decode_primary(file, decoder);
  INFO(ours.message);
  REQUIRE(ours.code == orvi_error_Ok);
  require_equal(ours.image.get(), last.get());
}

TEST_CASE("a grid of predicted tiles decodes each tile with its inputs, counted against the limit",
          "[hevc][pred][grid]") {
  const Bytes annexb = x265_predicted_stream(2, "pred_grid");
  // Two tiles, each of two decodes.
  const Bytes file = codec_files::heic_predicted_grid_from_annexb(annexb, 2);
  plugin_harness::write_file(temp_path("pred_grid.heic"), file);
  struct Case {
    uint64_t max_tiles;
    bool decodes;
  };
  // Here the decode of each tile itself counts as well as that of its input: 2 tiles * 2 decodes =
  // 4, so 3 is too few and 4 is enough. For a single predicted image only the inputs count, and
  // three pictures make 2.
  const Case c = GENERATE(Case{3, false}, Case{4, true});
  CAPTURE(c.max_tiles);
  orvi_security_limits limits = *orvi_get_global_security_limits();
  limits.max_number_of_tiles = c.max_tiles;
  Outcome ours = decode_primary(file, nullptr, &limits);
  INFO(ours.message);
  if (!c.decodes) {
    CHECK(ours.code == orvi_error_Memory_allocation_error);
    CHECK(ours.message ==
          "Derived image 1 makes 4 image decodes through its inputs, more than the limit of 3 "
          "tiles");
    // There is no picture to compare after a refusal, and the checks below demand a successful
    // decode.
    return;
  }
  REQUIRE(ours.code == orvi_error_Ok);
  // Both tiles are built from the same stream, so one reference serves for both.
  const Image last = ffmpeg_picture(annexb, "pred_grid", -1);
  for (uint32_t t = 0; t < 2; t++) {
    INFO("tile " << t);
    orvi_image* tile = nullptr;
    REQUIRE(
        orvi_image_extract_area(ours.image.get(), t * kWidth, 0, kWidth, kHeight, nullptr, &tile)
            .code == orvi_error_Ok);
    Image owned(tile);
    require_equal(owned.get(), last.get());
  }
}

// The item has only one layer and the property selects layer 0, so the choice could be met in
// substance. The essential flag alone still makes the decode fail, as for the AV1 items.
TEST_CASE("an HEVC item that selects a layer is refused by a decoder that cannot select one",
          "[hevc][layers]") {
  struct Case {
    const char* name;
    bool essential;
  };
  const Case c = GENERATE(Case{"essential lsel", true}, Case{"lsel not essential", false});
  INFO(c.name);
  Image pic = picture(kWidth, kHeight, orvi_chroma_420, 8);
  const Bytes annexb = x265_annexb(pic.get(), "hevc_lsel");
  // The box holds two zero bytes, the 16-bit number of layer 0. The flag beside it says whether
  // the property is marked essential.
  const Bytes file =
      codec_files::heic_from_annexb(annexb, {}, {{heif_builder::box("lsel", {0, 0}), c.essential}});

  Outcome ours = decode_primary(file, "libde265");
  if (c.essential) {
    CHECK(ours.code == orvi_error_Unsupported_feature);
    CHECK(ours.message == "Item 1 has an unsupported essential property 'lsel'");
  } else {
    // The single layer that the stream has.
    INFO(ours.message);
    REQUIRE(ours.code == orvi_error_Ok);
    require_equal(ours.image.get(),
                  ffmpeg_hevc(annexb, "hevc_lsel", kWidth, kHeight, orvi_chroma_420, 8).get());
  }
}

TEST_CASE("a layer that the layered item does not have gives no picture", "[av1][layers]") {
  const char* decoder = GENERATE("dav1d", "aom");
  INFO(decoder);
  // The stream has layers 0 and 1, so layer 3 does not exist. The decode must fail and not fall
  // back to a layer that is there.
  const Bytes file = codec_files::avif_layered(layered_unit().layers, {-1, 3});
  Outcome ours = decode_primary(file, decoder);
  CHECK(ours.code == orvi_error_Decoder_plugin_error);
  // Only this part of the text is compared, in contrast to the full messages checked elsewhere,
  // and it must appear with both decoders.
  CHECK(ours.message.find("gave no picture for the AV1 data") != std::string::npos);
  CHECK_FALSE(ours.image);
}

TEST_CASE("an operating point beyond those of the stream is taken as the codecs take it",
          "[av1][layers]") {
  // Both decoders, as the dav1d command, fall back to operating point 0.
  const char* decoder = GENERATE("dav1d", "aom");
  INFO(decoder);
  const layered_av1::TemporalUnit& unit = layered_unit();
  // Operating point 5 is not in the stream. Unlike a missing layer, this is no error.
  const Bytes file = codec_files::avif_layered(unit.layers, {5, -1});
  Outcome ours = decode_primary(file, decoder);
  INFO(ours.message);
  REQUIRE(ours.code == orvi_error_Ok);
  // The reference is also asked for operating point 5, so the expected picture comes from dav1d's
  // own handling of the number and not from a fallback written into the test.
  require_equal(ours.image.get(), dav1d_layer(unit.stream, "layered_a1op_5", 5, false, 0).get());
}

TEST_CASE("a predicted AVC image decodes as ffmpeg decodes the last picture of its units",
          "[avc][pred]") {
  Bytes raw;
  for (uint32_t seed : {3u, 4u}) {
    const Bytes frame =
        plugin_harness::to_raw(picture(kWidth, kHeight, orvi_chroma_420, 8, seed).get());
    raw.insert(raw.end(), frame.begin(), frame.end());
  }
  const std::string base = temp_path("pred_avc");
  plugin_harness::write_file(base + ".yuv", raw);
  // The baseline profile has no B-frames, so the pictures come out in the order in which they are
  // coded. The long interval of -g 100 and scenecut=0 keep the second picture from becoming an
  // intra picture, although it has nothing in common with the first.
  const Bytes h264 =
      run_tool("ffmpeg -nostdin -v error -y -f rawvideo -pix_fmt yuv420p -s " +
                   std::to_string(kWidth) + "x" + std::to_string(kHeight) + " -i " + base +
                   ".yuv -c:v libx264 -profile:v baseline -g 100 -threads 1"
                   " -x264-params scenecut=0 -f h264 " +
                   base + ".h264",
               base + ".h264");
  // The size is passed in beside the stream, and it must match the size given to the encoder
  // above.
  const Bytes file = codec_files::avc_predicted_from_annexb(h264, kWidth, kHeight);
  plugin_harness::write_file(base + ".heic", file);

  const std::string frames = base + ".ffmpeg.yuv";
  const Bytes both = run_tool("ffmpeg -nostdin -v error -y -f h264 -i " + base +
                                  ".h264 -f rawvideo -pix_fmt yuv420p " + frames,
                              frames);
  const size_t frame = static_cast<size_t>(kWidth) * kHeight * 3 / 2;
  // Both pictures must come out and nothing else, so that bytes 4608 to 9215 are the predicted
  // one.
  REQUIRE(both.size() == 2 * frame);
  Image last = plugin_harness::from_raw(Bytes(both.begin() + static_cast<long>(frame), both.end()),
                                        kWidth, kHeight, orvi_chroma_420, 8);
  REQUIRE(last);

  Outcome ours = decode_primary(file, nullptr);
  INFO(ours.message);
  REQUIRE(ours.code == orvi_error_Ok);
  require_equal(ours.image.get(), last.get());
}
