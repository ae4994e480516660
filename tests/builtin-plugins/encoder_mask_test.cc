/*
 * Checks the mask encoder's plug-in record through its C function pointers: the fixed fields, the
 * registry entry, the life of an encoder and what its calls report. Catch2 runs the test case anew
 * for each section, so each gets an encoder of its own, made after init_plugin and freed before
 * cleanup_plugin. The setters for quality, losslessness and logging accept a value without keeping
 * it, named parameters are refused, and encoding yields no bytes.
 */
#include "builtin-plugins/encoder_mask.h"

#include <catch2/catch_test_macros.hpp>
#include <cstring>
#include <string>

#include "core/api_structs.h"
#include "core/plugin_registry.h"
#include "liborvi/orvi.h"

using namespace orvi;

namespace {

// Code and subcode must both match; the message text is left out of the comparison.
bool is_unsupported_parameter(const orvi_error& err) {
  return err.code == orvi_error_unsupported_parameter.code &&
         err.subcode == orvi_error_unsupported_parameter.subcode;
}

}  // namespace

TEST_CASE("the mask encoder record", "[mask]") {
  const orvi_encoder_plugin* p = get_encoder_plugin_mask();
  REQUIRE(p != nullptr);
  CHECK(p->plugin_api_version == 3);
  CHECK(p->compression_format == orvi_compression_mask);
  CHECK(std::string(p->id_name) == "mask");
  CHECK(p->priority == 60);
  CHECK(p->supports_lossy_compression == 1);
  CHECK(p->supports_lossless_compression == 1);
  CHECK(std::string(p->get_plugin_name()) == "mask");
  CHECK(p->query_encoded_size == nullptr);

  // It is in the registry's built-in list.
  auto found = get_filtered_encoder_descriptors(orvi_compression_mask, "mask");
  // Exactly one match is required before found[0] is read. The next check compares pointers, so
  // the registry must hand out this very record and not a copy.
  REQUIRE(found.size() == 1);
  CHECK(found[0]->plugin == p);

  p->init_plugin();
  p->init_plugin();  // a second run writes the same values

  void* encoder = nullptr;
  REQUIRE(p->new_encoder(&encoder).code == orvi_error_Ok);
  REQUIRE(encoder != nullptr);

  SECTION("one string parameter, 'interleave', default 'planar'") {
    const orvi_encoder_parameter** params = p->list_parameters(encoder);
    REQUIRE(params != nullptr);
    REQUIRE(params[0] != nullptr);
    CHECK(params[1] == nullptr);
    CHECK(params[0]->version == 2);
    CHECK(std::string(params[0]->name) == "interleave");
    CHECK(params[0]->type == orvi_encoder_parameter_type_string);
    CHECK(std::string(params[0]->string.default_value) == "planar");
    CHECK(params[0]->string.valid_values == nullptr);
    CHECK(params[0]->has_default == 1);
  }

  SECTION("fixed quality, losslessness and logging level") {
    int value = -1;
    // 50 is accepted but not kept: the getter still reports 100, and likewise 1 for losslessness
    // and 0 for logging.
    CHECK(p->set_parameter_quality(encoder, 50).code == orvi_error_Ok);
    CHECK(p->get_parameter_quality(encoder, &value).code == orvi_error_Ok);
    CHECK(value == 100);
    CHECK(p->set_parameter_lossless(encoder, 0).code == orvi_error_Ok);
    CHECK(p->get_parameter_lossless(encoder, &value).code == orvi_error_Ok);
    CHECK(value == 1);
    CHECK(p->set_parameter_logging_level(encoder, 4).code == orvi_error_Ok);
    CHECK(p->get_parameter_logging_level(encoder, &value).code == orvi_error_Ok);
    CHECK(value == 0);
  }

  SECTION("named parameters are refused, 'interleave' too, and nothing is written") {
    // Known contents to begin with, so that a refused getter that wrote anyway would show.
    int value = 17;
    char text[8] = "keep";
    CHECK(is_unsupported_parameter(p->set_parameter_string(encoder, "interleave", "planar")));
    CHECK(is_unsupported_parameter(p->get_parameter_string(encoder, "interleave", text, 8)));
    CHECK(is_unsupported_parameter(p->set_parameter_integer(encoder, "x", 1)));
    CHECK(is_unsupported_parameter(p->get_parameter_integer(encoder, "x", &value)));
    CHECK(is_unsupported_parameter(p->set_parameter_boolean(encoder, "x", 1)));
    CHECK(is_unsupported_parameter(p->get_parameter_boolean(encoder, "x", &value)));
    CHECK(value == 17);
    CHECK(std::strcmp(text, "keep") == 0);
  }

  SECTION("encoding produces no data, and the outputs say so") {
    CHECK(p->encode_image(encoder, nullptr, orvi_image_input_class_normal).code == orvi_error_Ok);
    uint8_t* data = nullptr;
    int size = 5;
    // size starts at 5 to show that 0 is written, while type starts at 2 to show that it is left
    // alone.
    auto type = static_cast<orvi_encoded_data_type>(2);
    CHECK(p->get_compressed_data(encoder, &data, &size, &type).code == orvi_error_Ok);
    CHECK(data == nullptr);
    CHECK(size == 0);
    CHECK(type == static_cast<orvi_encoded_data_type>(2));

    orvi_colorspace cs = orvi_colorspace_RGB;
    orvi_chroma chroma = orvi_chroma_444;
    p->query_input_colorspace(&cs, &chroma);
    p->query_input_colorspace2(encoder, &cs, &chroma);
    CHECK(cs == orvi_colorspace_RGB);
    CHECK(chroma == orvi_chroma_444);
  }

  p->free_encoder(encoder);
  // Freeing null has to be accepted as well as freeing a real encoder.
  p->free_encoder(nullptr);
  p->cleanup_plugin();
}
