/*
 * Checks the two built-in records for uncompressed images, a decoder and an encoder, through their
 * C function pointers. The decoder record announces a format and a priority, while its decoding
 * entries are null. The encoder record can create, describe and free an encoder, but its settings
 * are fixed and it yields no bytes. Both are also looked up in the registry, which must return the
 * same pointers. In the encoder test Catch2 starts over for each section, so each works on a new
 * encoder.
 */
#include "builtin-plugins/unci_plugins.h"

#include <catch2/catch_test_macros.hpp>
#include <catch2/generators/catch_generators.hpp>
#include <cstring>
#include <string>

#include "core/api_structs.h"
#include "core/plugin_registry.h"
#include "liborvi/orvi.h"

using namespace orvi;

namespace {

bool is_unsupported_parameter(const orvi_error& err) {
  return err.code == orvi_error_unsupported_parameter.code &&
         err.subcode == orvi_error_unsupported_parameter.subcode;
}

}  // namespace

TEST_CASE("the built-in uncompressed decoder record") {
  const orvi_decoder_plugin* p = get_decoder_plugin_uncompressed();
  REQUIRE(p != nullptr);
  CHECK(p->plugin_api_version == 3);
  CHECK(std::string(p->get_plugin_name()) == "builtin");
  CHECK(std::string(p->id_name) == "uncompressed");
  // Code that picks this record must not call these two entries, as both pointers are null.
  CHECK(p->new_decoder == nullptr);
  CHECK(p->decode_image == nullptr);

  struct Case {
    orvi_compression_format format;
    int priority;
  };
  // Of the formats tried, only the record's own gets a priority above 0; the others, the undefined
  // format among them, must give 0.
  auto c = GENERATE(Case{orvi_compression_uncompressed, 100}, Case{orvi_compression_undefined, 0},
                    Case{orvi_compression_HEVC, 0}, Case{orvi_compression_mask, 0},
                    Case{orvi_compression_HTJ2K, 0});
  CHECK(p->does_support_format(c.format) == c.priority);

  // The registry offers it for the format.
  CHECK(get_decoder(orvi_compression_uncompressed, "uncompressed") == p);
}

TEST_CASE("the built-in uncompressed encoder record") {
  const orvi_encoder_plugin* p = get_encoder_plugin_uncompressed();
  REQUIRE(p != nullptr);
  CHECK(p->plugin_api_version == 3);
  CHECK(p->compression_format == orvi_compression_uncompressed);
  CHECK(std::string(p->id_name) == "uncompressed");
  CHECK(p->priority == 60);
  CHECK(p->supports_lossy_compression == 1);
  CHECK(p->supports_lossless_compression == 1);
  CHECK(std::string(p->get_plugin_name()) == "builtin");
  CHECK(p->query_encoded_size == nullptr);

  auto found = get_filtered_encoder_descriptors(orvi_compression_uncompressed, "uncompressed");
  // The count is settled first, because reading found[0] from an empty list would be undefined.
  REQUIRE(found.size() == 1);
  CHECK(found[0]->plugin == p);

  void* encoder = nullptr;
  REQUIRE(p->new_encoder(&encoder).code == orvi_error_Ok);
  REQUIRE(encoder != nullptr);

  SECTION("the parameter list is complete without init_plugin, and init_plugin keeps it") {
    // The first pass reads the list before this section has called init_plugin, the second after
    // it, and both must find the same single entry and null terminator.
    for (int run = 0; run < 2; run++) {
      const orvi_encoder_parameter** params = p->list_parameters(encoder);
      REQUIRE(params != nullptr);
      REQUIRE(params[0] != nullptr);
      CHECK(params[1] == nullptr);
      CHECK(params[0]->version == 2);
      CHECK(std::string(params[0]->name) == "interleave");
      CHECK(params[0]->type == orvi_encoder_parameter_type_string);
      CHECK(std::string(params[0]->string.default_value) == "planar");
      CHECK(params[0]->has_default == 1);
      p->init_plugin();
    }
  }

  SECTION("fixed quality, losslessness and logging level") {
    int value = -1;
    CHECK(p->set_parameter_quality(encoder, 50).code == orvi_error_Ok);
    CHECK(p->get_parameter_quality(encoder, &value).code == orvi_error_Ok);
    CHECK(value == 100);
    CHECK(p->set_parameter_lossless(encoder, 0).code == orvi_error_Ok);
    CHECK(p->get_parameter_lossless(encoder, &value).code == orvi_error_Ok);
    CHECK(value == 1);
    CHECK(p->set_parameter_logging_level(encoder, 4).code == orvi_error_Ok);
    CHECK(p->get_parameter_logging_level(encoder, &value).code == orvi_error_Ok);
    CHECK(value == 0);
    // A null output pointer is answered with an error, not written through.
    CHECK(p->get_parameter_quality(encoder, nullptr).subcode ==
          orvi_suberror_Null_pointer_argument);
  }

  SECTION("named parameters are refused and nothing is written") {
    int value = 17;
    char text[8] = "keep";
    // 'interleave' is refused although list_parameters offers it: being listed does not make a
    // parameter settable here.
    CHECK(is_unsupported_parameter(p->set_parameter_string(encoder, "interleave", "planar")));
    CHECK(is_unsupported_parameter(p->get_parameter_string(encoder, "interleave", text, 8)));
    CHECK(is_unsupported_parameter(p->set_parameter_integer(encoder, "x", 1)));
    CHECK(is_unsupported_parameter(p->get_parameter_integer(encoder, "x", &value)));
    CHECK(is_unsupported_parameter(p->set_parameter_boolean(encoder, "x", 1)));
    CHECK(is_unsupported_parameter(p->get_parameter_boolean(encoder, "x", &value)));
    CHECK(value == 17);
    CHECK(std::strcmp(text, "keep") == 0);
  }

  SECTION("the compressed data is written as none, whatever the caller left there") {
    uint8_t byte = 0;
    // Both outputs start with misleading values, a valid pointer and 99, so null and 0 can only
    // come from get_compressed_data itself.
    uint8_t* data = &byte;
    int size = 99;
    orvi_encoded_data_type type = orvi_encoded_data_type_HEVC_image;
    CHECK(p->encode_image(encoder, nullptr, orvi_image_input_class_normal).code == orvi_error_Ok);
    CHECK(p->get_compressed_data(encoder, &data, &size, &type).code == orvi_error_Ok);
    CHECK(data == nullptr);
    CHECK(size == 0);
  }

  SECTION("the input colourspace is left as asked") {
    // YCbCr 4:2:0 goes in and must come out of both query functions unchanged, whether or not they
    // are given an encoder.
    orvi_colorspace cs = orvi_colorspace_YCbCr;
    orvi_chroma chroma = orvi_chroma_420;
    p->query_input_colorspace(&cs, &chroma);
    p->query_input_colorspace2(encoder, &cs, &chroma);
    CHECK(cs == orvi_colorspace_YCbCr);
    CHECK(chroma == orvi_chroma_420);
  }

  p->free_encoder(encoder);
  p->free_encoder(nullptr);
}
