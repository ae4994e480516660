// The encode and decode paths of the public interface, with a test encoder
// and decoder plug-in for VVC that store the planes as raw bytes.

#include <catch2/catch_test_macros.hpp>
#include <catch2/generators/catch_generators.hpp>

#include <cstring>
#include <string>
#include <vector>

#include "api/api_test_util.h"
#include "api/test_plugins.h"
#include "liborvi/orvi.h"

using namespace api_test;

namespace {

// Sends planar images through a test VVC encoder and decoder that keep samples unchanged, so that
// decoded planes can be compared byte for byte with the input. Most tests take their encoder from
// test_encoder(), encode into one context, and where the file matters, write it to memory and read
// it into another. Plug-in registration has to come before an encoder or descriptor is asked for,
// and it is shared by the whole process, as are the plug-in's counters. The remaining tests cover
// encoder parameters, option defaults, the choice of primary image and an empty context.
uint32_t fourcc(const char* s) {
  return (uint32_t{static_cast<uint8_t>(s[0])} << 24) |
         (uint32_t{static_cast<uint8_t>(s[1])} << 16) |
         (uint32_t{static_cast<uint8_t>(s[2])} << 8) | uint32_t{static_cast<uint8_t>(s[3])};
}

// Registers the plug-ins on each call, so registration must bear being repeated within one
// process. The name is checked because the library chooses the encoder for the format: another VVC
// encoder in its place would break the exact comparisons. The caller owns the result.
EncoderPtr test_encoder() {
  test_plugins::register_test_plugins();
  orvi_encoder* enc = nullptr;
  orvi_error err = orvi_context_get_encoder_for_format(nullptr, orvi_compression_VVC, &enc);
  REQUIRE(err.code == orvi_error_Ok);
  REQUIRE(enc != nullptr);
  REQUIRE(std::string(orvi_encoder_get_name(enc)) == "test encoder");
  return EncoderPtr(enc);
}

// Compares the samples of one plane of two images.
void require_same_plane(const orvi_image* a, const orvi_image* b, orvi_channel channel) {
  INFO("channel " << channel);
  REQUIRE(orvi_image_has_channel(a, channel) == 1);
  REQUIRE(orvi_image_has_channel(b, channel) == 1);
  int w = orvi_image_get_width(a, channel);
  int h = orvi_image_get_height(a, channel);
  REQUIRE(orvi_image_get_width(b, channel) == w);
  REQUIRE(orvi_image_get_height(b, channel) == h);
  // Bytes one sample takes in memory, which is not its depth: a 10-bit sample held in 16 bits
  // gives 2.
  int bytes = orvi_image_get_bits_per_pixel(a, channel) / 8;
  REQUIRE(orvi_image_get_bits_per_pixel(b, channel) / 8 == bytes);
  // The storage size alone would not tell a 10-bit plane from a 16-bit one, so the value range is
  // compared too.
  REQUIRE(orvi_image_get_bits_per_pixel_range(b, channel) ==
          orvi_image_get_bits_per_pixel_range(a, channel));

  size_t sa = 0, sb = 0;
  const uint8_t* pa = orvi_image_get_plane_readonly2(a, channel, &sa);
  const uint8_t* pb = orvi_image_get_plane_readonly2(b, channel, &sb);
  for (int y = 0; y < h; y++) {
    INFO("row " << y);
    // Rows are compared one at a time because the two strides may differ and the padding after the
    // w * bytes used bytes has no defined content.
    REQUIRE(std::memcmp(pa + y * sa, pb + y * sb, static_cast<size_t>(w * bytes)) == 0);
  }
}

}  // namespace

TEST_CASE("encode through a plug-in, read the file back and decode it") {
  struct Case {
    orvi_colorspace cs;
    orvi_chroma chroma;
    std::vector<orvi_channel> channels;
    int depth;
  };
  // Catch2 runs the test case again for each value and, within a value, for each section: three
  // values and four sections give twelve runs. Encoding, writing and reading are repeated in each
  // of them, so the sections cannot affect one another.
  auto c = GENERATE(values<Case>({
      {orvi_colorspace_RGB, orvi_chroma_444, {orvi_channel_R, orvi_channel_G, orvi_channel_B}, 8},
      {orvi_colorspace_RGB,
       orvi_chroma_444,
       {orvi_channel_R, orvi_channel_G, orvi_channel_B, orvi_channel_Alpha},
       8},
      {orvi_colorspace_monochrome, orvi_chroma_monochrome, {orvi_channel_Y}, 10},
  }));
  INFO("channels " << c.channels.size() << ", depth " << c.depth);

  auto encoder = test_encoder();
  auto input = make_planar_image(30, 20, c.cs, c.chroma, c.channels, c.depth);
  REQUIRE(input);

  orvi_color_profile_nclx* nclx = orvi_nclx_color_profile_alloc();
  // Matrix coefficients 0 mean identity in the H.273 code points, that is, planes without a YCbCr
  // transform. The value is looked for again in the file that is read back.
  REQUIRE(orvi_nclx_color_profile_set_matrix_coefficients(nclx, 0).code == orvi_error_Ok);
  REQUIRE(orvi_image_set_nclx_color_profile(input.get(), nclx).code == orvi_error_Ok);
  // The profile is freed before the image is encoded, so the image must not depend on this record
  // any more.
  orvi_nclx_color_profile_free(nclx);

  // The bytes and the id are declared outside the block because they are what the reading half
  // needs. The writing context and its handle end with the block, so nothing else can carry over.
  std::vector<uint8_t> file;
  orvi_item_id encoded_id = 0;
  {
    auto ctx = new_context();
    orvi_image_handle* h = nullptr;
    orvi_error err = orvi_context_encode_image(ctx.get(), input.get(), encoder.get(), nullptr, &h);
    INFO(err.message);
    REQUIRE(err.code == orvi_error_Ok);
    // The owner releases the handle at the end of the block. The raw pointer h is used for the
    // calls below and must not be released separately.
    HandlePtr handle(h);
    REQUIRE(handle);

    // The first encoded image is the primary image.
    CHECK(orvi_image_handle_is_primary_image(h) == 1);
    orvi_item_id primary = 0;
    REQUIRE(orvi_context_get_primary_image_ID(ctx.get(), &primary).code == orvi_error_Ok);
    // The id is kept to show later that writing and reading do not renumber the item.
    encoded_id = orvi_image_handle_get_item_id(h);
    CHECK(primary == encoded_id);
    CHECK(orvi_image_handle_get_width(h) == 30);
    CHECK(orvi_image_handle_get_height(h) == 20);
    CHECK(orvi_context_get_number_of_top_level_images(ctx.get()) == 1);

    file = write_to_memory(ctx.get());
    REQUIRE(!file.empty());
  }

  // Works on the bare bytes, with no context. A result of 0 would mean that no brand was found.
  CHECK(orvi_read_main_brand(file.data(), static_cast<int>(file.size())) != 0);

  auto ctx = new_context();
  orvi_error err = orvi_context_read_from_memory(ctx.get(), file.data(), file.size(), nullptr);
  INFO(err.message);
  REQUIRE(err.code == orvi_error_Ok);

  REQUIRE(orvi_context_get_number_of_top_level_images(ctx.get()) == 1);
  // There is room for one id more than expected, so a surplus image would show in the returned
  // count and not be cut off by the array size.
  orvi_item_id ids[2] = {};
  REQUIRE(orvi_context_get_list_of_top_level_image_IDs(ctx.get(), ids, 2) == 1);
  CHECK(ids[0] == encoded_id);
  CHECK(orvi_context_is_top_level_image_ID(ctx.get(), ids[0]) == 1);
  // The file has one image, so an id 100 higher names no top-level image. The answer must be 0 and
  // not an error.
  CHECK(orvi_context_is_top_level_image_ID(ctx.get(), ids[0] + 100) == 0);

  orvi_image_handle* h = nullptr;
  REQUIRE(orvi_context_get_primary_image_handle(ctx.get(), &h).code == orvi_error_Ok);
  HandlePtr handle(h);
  CHECK(orvi_image_handle_get_item_id(h) == ids[0]);
  CHECK(orvi_image_handle_is_primary_image(h) == 1);
  // The size stored with the item and the size after transformations agree, because the image was
  // encoded with no options and so with no orientation.
  CHECK(orvi_image_handle_get_ispe_width(h) == 30);
  CHECK(orvi_image_handle_get_ispe_height(h) == 20);
  CHECK(orvi_image_handle_get_width(h) == 30);
  CHECK(orvi_image_handle_get_height(h) == 20);
  CHECK(orvi_image_handle_get_number_of_thumbnails(h) == 0);
  CHECK(orvi_image_handle_has_depth_image(h) == 0);
  CHECK(orvi_image_handle_get_number_of_depth_images(h) == 0);
  CHECK(orvi_image_handle_get_number_of_auxiliary_images(h, 0) == 0);
  CHECK(orvi_image_handle_get_number_of_metadata_blocks(h, nullptr) == 0);

  // The item carries ispe and an nclx colr property.
  CHECK(orvi_item_get_properties_of_type(ctx.get(), ids[0], fourcc("ispe"), nullptr, 0) == 1);
  // One or more is accepted, since the check is that a colour property exists; the calls below
  // settle its type and content.
  CHECK(orvi_item_get_properties_of_type(ctx.get(), ids[0], fourcc("colr"), nullptr, 0) >= 1);
  CHECK(orvi_image_handle_get_color_profile_type(h) == orvi_color_profile_type_nclx);
  orvi_color_profile_nclx* read_nclx = nullptr;
  // The call hands out a profile record that the caller must free, separate from the handle.
  REQUIRE(orvi_image_handle_get_nclx_color_profile(h, &read_nclx).code == orvi_error_Ok);
  CHECK(read_nclx->matrix_coefficients == 0);
  orvi_nclx_color_profile_free(read_nclx);

  SECTION("decode in the stored form") {
    orvi_image* out = nullptr;
    // Undefined colourspace and chroma ask for the image as it is stored, so no conversion can
    // stand between the planes and the comparison. What was stored is checked first, since the
    // channels below exist in that form alone.
    err = orvi_decode_image(h, &out, orvi_colorspace_undefined, orvi_chroma_undefined, nullptr);
    INFO(err.message);
    REQUIRE(err.code == orvi_error_Ok);
    ImagePtr decoded(out);
    CHECK(orvi_image_get_colorspace(out) == c.cs);
    CHECK(orvi_image_get_chroma_format(out) == c.chroma);
    // In the RGBA case the list includes alpha, so this also shows that alpha survives the file.
    for (orvi_channel ch : c.channels) require_same_plane(input.get(), out, ch);
  }

  SECTION("decode with options and a named decoder") {
    orvi_decoding_options* options = orvi_decoding_options_alloc();
    REQUIRE(options != nullptr);
    options->decoder_id = "test-dec";
    // The options own the extension record once it is assigned, so the single free below releases
    // both. Freeing the record here as well would free it twice.
    options->color_conversion_options_ext = orvi_color_conversion_options_ext_alloc();
    orvi_image* out = nullptr;
    // Colourspace and chroma are named but equal the stored ones, so the samples must still match
    // exactly. This tests the options and the decoder choice, not the conversion.
    err = orvi_decode_image(h, &out, c.cs, c.chroma, options);
    // Freed before the result is checked, so that a failing REQUIRE does not leak the options.
    orvi_decoding_options_free(options);
    REQUIRE(err.code == orvi_error_Ok);
    ImagePtr decoded(out);
    for (orvi_channel ch : c.channels) require_same_plane(input.get(), out, ch);
  }

  SECTION("a decoder id that does not exist") {
    orvi_decoding_options* options = orvi_decoding_options_alloc();
    options->decoder_id = "no-such-decoder";
    orvi_image* out = nullptr;
    // An unknown id has to fail although a working VVC decoder is registered: naming a decoder is
    // binding, with no fallback to another one. The output pointer must stay null so that a caller
    // has nothing to release.
    err = orvi_decode_image(h, &out, orvi_colorspace_undefined, orvi_chroma_undefined, options);
    orvi_decoding_options_free(options);
    CHECK(err.code != orvi_error_Ok);
    REQUIRE(err.message != nullptr);
    CHECK(out == nullptr);
  }

  SECTION("handles and images outlive the context and the library") {
    // This extra orvi_init is the partner of the orvi_deinit below. The image has to be decoded
    // before that call; afterwards just the existing handle and image are used.
    REQUIRE(orvi_init(nullptr).code == orvi_error_Ok);
    orvi_image* out = nullptr;
    REQUIRE(orvi_decode_image(h, &out, orvi_colorspace_undefined, orvi_chroma_undefined, nullptr)
                .code == orvi_error_Ok);
    ImagePtr decoded(out);
    orvi_deinit();
    // Drops the context while the handle and the decoded image are still held. Both must keep what
    // they need by themselves: the size queries and the plane comparison run after this, and the
    // handle is released later still.
    ctx.reset();
    CHECK(orvi_image_handle_get_width(h) == 30);
    CHECK(orvi_image_handle_get_ispe_height(h) == 20);
    CHECK(orvi_image_get_primary_width(out) == 30);
    for (orvi_channel ch : c.channels) require_same_plane(input.get(), out, ch);
  }
}

TEST_CASE("decoding to RGB interleaved converts the planes") {
  auto encoder = test_encoder();
  auto input = make_planar_image(30, 20, orvi_colorspace_RGB, orvi_chroma_444,
                                 {orvi_channel_R, orvi_channel_G, orvi_channel_B}, 8);
  auto written = new_context();
  // The null in last place means that no handle is wanted. The image is found again through the
  // primary image of the file.
  REQUIRE(
      orvi_context_encode_image(written.get(), input.get(), encoder.get(), nullptr, nullptr).code ==
      orvi_error_Ok);
  auto file = write_to_memory(written.get());
  auto ctx = new_context();
  REQUIRE(orvi_context_read_from_memory(ctx.get(), file.data(), file.size(), nullptr).code ==
          orvi_error_Ok);
  orvi_image_handle* h = nullptr;
  REQUIRE(orvi_context_get_primary_image_handle(ctx.get(), &h).code == orvi_error_Ok);
  HandlePtr handle(h);

  orvi_image* out = nullptr;
  orvi_error err =
      orvi_decode_image(h, &out, orvi_colorspace_RGB, orvi_chroma_interleaved_RGB, nullptr);
  INFO(err.message);
  REQUIRE(err.code == orvi_error_Ok);
  ImagePtr decoded(out);
  CHECK(orvi_image_get_chroma_format(out) == orvi_chroma_interleaved_RGB);
  // An interleaved pixel counts as one unit of three 8-bit samples: 24 bits per pixel, while the
  // value range stays 8 bits.
  CHECK(orvi_image_get_bits_per_pixel(out, orvi_channel_interleaved) == 24);
  CHECK(orvi_image_get_bits_per_pixel_range(out, orvi_channel_interleaved) == 8);
  // The result holds the interleaved channel in place of the planar ones, so code that looks for R
  // must check the chroma format first.
  CHECK(orvi_image_has_channel(out, orvi_channel_R) == 0);

  size_t stride = 0, rs = 0;
  const uint8_t* p = orvi_image_get_plane_readonly2(out, orvi_channel_interleaved, &stride);
  // One stride variable serves both R and B, which have the same width and depth.
  const uint8_t* r = orvi_image_get_plane_readonly2(input.get(), orvi_channel_R, &rs);
  const uint8_t* b = orvi_image_get_plane_readonly2(input.get(), orvi_channel_B, &rs);
  for (int y = 0; y < 20; y++) {
    for (int x = 0; x < 30; x++) {
      // A pixel takes three bytes in the order R, G, B: x = 5 starts at byte 15, with B at byte
      // 17. Checking the first and last of the three catches a swapped order.
      REQUIRE(p[y * stride + 3 * x] == r[y * rs + x]);
      REQUIRE(p[y * stride + 3 * x + 2] == b[y * rs + x]);
    }
  }
}

TEST_CASE("an image decodes in the context it was encoded into") {
  auto encoder = test_encoder();
  auto input = make_planar_image(16, 8, orvi_colorspace_monochrome, orvi_chroma_monochrome,
                                 {orvi_channel_Y}, 8);
  auto ctx = new_context();
  orvi_image_handle* h = nullptr;
  REQUIRE(orvi_context_encode_image(ctx.get(), input.get(), encoder.get(), nullptr, &h).code ==
          orvi_error_Ok);
  HandlePtr handle(h);
  orvi_image* out = nullptr;
  // There is no write or read between encoding and decoding, so the coded data must be available
  // from the context's own memory as soon as the encode call returns.
  orvi_error err =
      orvi_decode_image(h, &out, orvi_colorspace_undefined, orvi_chroma_undefined, nullptr);
  INFO(err.message);
  REQUIRE(err.code == orvi_error_Ok);
  ImagePtr decoded(out);
  require_same_plane(input.get(), out, orvi_channel_Y);
}

TEST_CASE("encoders: descriptors and instances") {
  test_plugins::register_test_plugins();

  const orvi_encoder_descriptor* descriptors[16] = {};
  // Format and id name both filter the list. With 16 slots on offer, a result of 1 means that the
  // id is unique and not that the array was full.
  int n = orvi_get_encoder_descriptors(orvi_compression_VVC, "test-enc", descriptors, 16);
  REQUIRE(n == 1);
  CHECK(std::string(orvi_encoder_descriptor_get_id_name(descriptors[0])) == "test-enc");
  CHECK(std::string(orvi_encoder_descriptor_get_name(descriptors[0])) == "test encoder");
  CHECK(orvi_encoder_descriptor_get_compression_format(descriptors[0]) == orvi_compression_VVC);
  CHECK(orvi_encoder_descriptor_supports_lossy_compression(descriptors[0]) == 1);
  CHECK(orvi_encoder_descriptor_supports_lossless_compression(descriptors[0]) == 0);
  // With a null array the call just counts, which lets a caller size the array before filling it.
  CHECK(orvi_get_encoder_descriptors(orvi_compression_VVC, "test-enc", nullptr, 0) == 1);
  CHECK(orvi_get_encoder_descriptors(orvi_compression_VVC, "no-such-id", descriptors, 16) == 0);
  CHECK(orvi_have_encoder_for_format(orvi_compression_VVC) == 1);
  CHECK(orvi_have_decoder_for_format(orvi_compression_VVC) == 1);

  // The counter is global to the plug-in and may already include encoders of other tests, so the
  // checks are relative to this starting value.
  int alive = test_plugins::g_encoders_alive;
  auto ctx = new_context();
  orvi_encoder* enc = nullptr;
  REQUIRE(orvi_context_get_encoder(ctx.get(), descriptors[0], &enc).code == orvi_error_Ok);
  // Creating an instance from the descriptor raises the count by one and releasing it brings the
  // count back, which shows that the plug-in's own instance is freed along with the library's
  // wrapper.
  CHECK(test_plugins::g_encoders_alive == alive + 1);
  orvi_encoder_release(enc);
  CHECK(test_plugins::g_encoders_alive == alive);

  // A format nobody encodes.
  enc = nullptr;
  orvi_error err = orvi_context_get_encoder_for_format(nullptr, orvi_compression_EVC, &enc);
  CHECK(err.code != orvi_error_Ok);
  CHECK(enc == nullptr);
}

TEST_CASE("encoder parameters are parsed by their type") {
  auto encoder = test_encoder();
  orvi_encoder* enc = encoder.get();
  struct Case {
    const char* name;
    const char* value;
    bool ok;
    const char* read_back;  // value given by orvi_encoder_get_parameter
  };
  // The order of the rows matters, as one encoder takes them all. Speed accepts 0 to 9, so 10 and
  // -1 lie just outside; "3x" and the empty text must be refused as a whole and not read as 3 or
  // 0. Booleans are accepted in several spellings but read back as "true" or "false". A null in
  // the last column means that reading back is not tried.
  const Case cases[] = {
      {"speed", "7", true, "7"},
      {"speed", "0", true, "0"},
      {"speed", "10", false, nullptr},
      {"speed", "-1", false, nullptr},
      {"speed", "3x", false, nullptr},
      {"speed", "", false, nullptr},
      {"fast", "yes", true, "true"},
      {"fast", "0", true, "false"},
      {"fast", "TRUE", true, "true"},
      {"fast", "no", true, "false"},
      {"fast", "maybe", false, nullptr},
      {"preset", "fast", true, "fast"},
      {"preset", "medium", false, nullptr},
      {"x265:crf", "20", true, nullptr},
      {"unknown", "1", false, nullptr},
  };
  for (const Case& c : cases) {
    INFO(c.name << " = '" << c.value << "'");
    orvi_error err = orvi_encoder_set_parameter(enc, c.name, c.value);
    CHECK((err.code == orvi_error_Ok) == c.ok);
    // Refused values have nothing to read back. Text 32 characters long leaves ample room for the
    // longest value in the table.
    if (c.ok && c.read_back) {
      char text[32] = {};
      REQUIRE(orvi_encoder_get_parameter(enc, c.name, text, sizeof(text)).code == orvi_error_Ok);
      CHECK(std::string(text) == c.read_back);
    }
  }

  // A name with a codec prefix reaches the plug-in as text.
  CHECK(test_plugins::g_last_passthrough == "x265:crf=20");

  int speed = 0;
  REQUIRE(orvi_encoder_get_parameter_integer(enc, "speed", &speed).code == orvi_error_Ok);
  // The last accepted speed was "0". The four refused values after it must have left it unchanged,
  // or a different number would show here.
  CHECK(speed == 0);
  // The typed setters check range and valid values just as the text setter does, and report a
  // usage error.
  CHECK(orvi_encoder_set_parameter_integer(enc, "speed", 99).code == orvi_error_Usage_error);
  CHECK(orvi_encoder_set_parameter_string(enc, "preset", "bogus").code == orvi_error_Usage_error);
  char text[8];
  CHECK(orvi_encoder_get_parameter(enc, "no-such", text, sizeof(text)).code != orvi_error_Ok);

  CHECK(orvi_encoder_has_default(enc, "speed") == 1);
  // Whether a default exists is a property of the parameter and not of its current value: fast was
  // set above and still has none. An unknown name gives 0 as well, so this call cannot tell the
  // two apart.
  CHECK(orvi_encoder_has_default(enc, "fast") == 0);
  CHECK(orvi_encoder_has_default(enc, "no-such") == 0);

  const orvi_encoder_parameter* const* params = orvi_encoder_list_parameters(enc);
  REQUIRE(params != nullptr);
  std::vector<std::string> names;
  // The list ends with a null pointer and has no separate count. The loop moves params to that
  // end, so the list is fetched again below for access by index.
  for (; *params; params++) names.push_back(orvi_encoder_parameter_get_name(*params));
  // The order is compared as well, since the lookups below take speed at index 0 and preset at
  // index 2.
  CHECK(names == std::vector<std::string>{"speed", "fast", "preset"});

  const orvi_encoder_parameter* speed_param = orvi_encoder_list_parameters(enc)[0];
  CHECK(orvi_encoder_parameter_get_type(speed_param) == orvi_encoder_parameter_type_integer);
  // The starting values differ from the expected results, so an output that the call leaves unset
  // fails its check.
  int have_min = 0, have_max = 0, minimum = -1, maximum = -1, num = -1;
  const int* values = nullptr;
  REQUIRE(orvi_encoder_parameter_get_valid_integer_values(speed_param, &have_min, &have_max,
                                                          &minimum, &maximum, &num, &values)
              .code == orvi_error_Ok);
  CHECK(have_min == 1);
  CHECK(have_max == 1);
  CHECK(minimum == 0);
  CHECK(maximum == 9);
  // No list of single values: speed is limited by its minimum and maximum alone.
  CHECK(num == 0);

  const orvi_encoder_parameter* preset_param = orvi_encoder_list_parameters(enc)[2];
  const char* const* presets = nullptr;
  REQUIRE(orvi_encoder_parameter_string_valid_values(preset_param, &presets).code == orvi_error_Ok);
  REQUIRE(presets != nullptr);
  CHECK(std::string(presets[0]) == "slow");
  // Asking for string values of an integer parameter is an error and not an empty list.
  CHECK(orvi_encoder_parameter_string_valid_values(speed_param, &presets).code != orvi_error_Ok);

  CHECK(orvi_encoder_set_lossy_quality(enc, 80).code == orvi_error_Ok);
  // Accepted although the descriptor reports no lossless support, so a successful return here does
  // not show that the encoder can code losslessly.
  CHECK(orvi_encoder_set_lossless(enc, 1).code == orvi_error_Ok);
  CHECK(orvi_encoder_set_logging_level(enc, 2).code == orvi_error_Ok);
}

TEST_CASE("option records start with their defaults") {
  orvi_encoding_options* enc = orvi_encoding_options_alloc();
  REQUIRE(enc != nullptr);
  // At least 1 and not an exact number, so the test still holds when fields are added and the
  // version rises.
  CHECK(enc->version >= 1);
  CHECK(enc->save_alpha_channel == 1);
  CHECK(enc->macOS_compatibility_workaround == 0);
  CHECK(enc->output_nclx_profile == nullptr);
  CHECK(enc->macOS_compatibility_workaround_no_nclx_profile == 0);
  CHECK(enc->image_orientation == orvi_orientation_normal);
  CHECK(enc->prefer_uncC_short_form == 0);
  orvi_encoding_options_free(enc);

  orvi_decoding_options* dec = orvi_decoding_options_alloc();
  REQUIRE(dec != nullptr);
  CHECK(dec->version >= 1);
  CHECK(dec->ignore_transformations == 0);
  CHECK(dec->start_progress == nullptr);
  CHECK(dec->on_progress == nullptr);
  CHECK(dec->end_progress == nullptr);
  CHECK(dec->strict_decoding == 0);
  CHECK(dec->decoder_id == nullptr);
  CHECK(dec->color_conversion_options_ext == nullptr);
  CHECK(dec->writer_hint == 0);
  // The test asks for some algorithm to be chosen by default and does not fix which one, so the
  // default can change without breaking it.
  CHECK(dec->color_conversion_options.chroma_upsampling != 0);
  CHECK(dec->color_conversion_options.chroma_downsampling != 0);
  // The options own the extension record and free it (a leak shows under
  // the address sanitizer).
  dec->color_conversion_options_ext = orvi_color_conversion_options_ext_alloc();
  REQUIRE(dec->color_conversion_options_ext != nullptr);
  CHECK(dec->color_conversion_options_ext->version >= 1);
  orvi_decoding_options_free(dec);
}

TEST_CASE("the primary image can be changed") {
  auto encoder = test_encoder();
  // The two images differ in size, so that the width alone tells after reading which one is
  // primary.
  auto a = make_planar_image(16, 8, orvi_colorspace_monochrome, orvi_chroma_monochrome,
                             {orvi_channel_Y}, 8);
  auto b = make_planar_image(8, 4, orvi_colorspace_monochrome, orvi_chroma_monochrome,
                             {orvi_channel_Y}, 8);
  auto ctx = new_context();
  orvi_image_handle *ha = nullptr, *hb = nullptr;
  REQUIRE(orvi_context_encode_image(ctx.get(), a.get(), encoder.get(), nullptr, &ha).code ==
          orvi_error_Ok);
  HandlePtr first(ha);
  REQUIRE(orvi_context_encode_image(ctx.get(), b.get(), encoder.get(), nullptr, &hb).code ==
          orvi_error_Ok);
  HandlePtr second(hb);

  orvi_item_id primary = 0;
  REQUIRE(orvi_context_get_primary_image_ID(ctx.get(), &primary).code == orvi_error_Ok);
  // Encoding a second image must not move the primary mark away from the first. Both count as
  // top-level images, whichever is primary.
  CHECK(primary == orvi_image_handle_get_item_id(ha));
  CHECK(orvi_context_get_number_of_top_level_images(ctx.get()) == 2);

  REQUIRE(orvi_context_set_primary_image(ctx.get(), hb).code == orvi_error_Ok);
  REQUIRE(orvi_context_get_primary_image_ID(ctx.get(), &primary).code == orvi_error_Ok);
  CHECK(primary == orvi_image_handle_get_item_id(hb));

  // A handle of another context is refused.
  auto other = new_context();
  // The handle is valid, but its item belongs to ctx. Accepting it would make an item primary that
  // the other context does not hold.
  CHECK(orvi_context_set_primary_image(other.get(), hb).code == orvi_error_Usage_error);

  // The change survives writing and reading.
  auto file = write_to_memory(ctx.get());
  auto back = new_context();
  REQUIRE(orvi_context_read_from_memory(back.get(), file.data(), file.size(), nullptr).code ==
          orvi_error_Ok);
  orvi_image_handle* h = nullptr;
  REQUIRE(orvi_context_get_primary_image_handle(back.get(), &h).code == orvi_error_Ok);
  HandlePtr handle(h);
  // Width 8 belongs to the second image; 16 would mean that the file still names the first.
  CHECK(orvi_image_handle_get_width(h) == 8);

  orvi_image_handle* missing = nullptr;
  // No item has this id. The error must come with an untouched null handle, so that there is
  // nothing to release.
  CHECK(orvi_context_get_image_handle(back.get(), 12345, &missing).code == orvi_error_Usage_error);
  CHECK(missing == nullptr);
}

TEST_CASE("an empty context has no primary image") {
  auto ctx = new_context();
  // Asking for the primary image of a new context is an error, while counting and listing images
  // succeed with 0. Callers can therefore test for emptiness by the count, without handling an
  // error.
  orvi_item_id id = 0;
  CHECK(orvi_context_get_primary_image_ID(ctx.get(), &id).code != orvi_error_Ok);
  orvi_image_handle* h = nullptr;
  CHECK(orvi_context_get_primary_image_handle(ctx.get(), &h).code != orvi_error_Ok);
  CHECK(h == nullptr);
  CHECK(orvi_context_get_number_of_top_level_images(ctx.get()) == 0);
  orvi_item_id ids[2];
  // With a result of 0 nothing in ids may be read, as the array was not initialised.
  CHECK(orvi_context_get_list_of_top_level_image_IDs(ctx.get(), ids, 2) == 0);
}
