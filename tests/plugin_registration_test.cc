#include "plugin_registration.h"

#include <algorithm>
#include <catch2/catch_test_macros.hpp>
#include <catch2/generators/catch_generators.hpp>
#include <cstdint>
#include <cstring>
#include <list>
#include <memory>
#include <string>

#include "core/plugin_registry.h"
#include "liborvi/orvi.h"
#include "liborvi/orvi_plugin.h"

using namespace orvi;

namespace {

const char* registration_test_name() { return "registration test"; }

int supports_evc(orvi_compression_format f) { return f == orvi_compression_EVC ? 1 : 0; }

struct VersionCase {
  int version;
  bool accepted;
};

void check_refused_version(const orvi_error& err) {
  CHECK(err.code == orvi_error_Usage_error);
  CHECK(err.subcode == orvi_suberror_Unsupported_plugin_version);
  REQUIRE(err.message != nullptr);
  CHECK(std::string(err.message) == "Unsupported plugin version");
}

}  // namespace

TEST_CASE("the release numbers agree with each other and with the string", "[registration]") {
  const int major = orvi_get_version_number_major();
  const int minor = orvi_get_version_number_minor();
  const int maintenance = orvi_get_version_number_maintenance();

  CHECK(orvi_get_version_number() ==
        ((static_cast<uint32_t>(major) << 24) | (static_cast<uint32_t>(minor) << 16) |
         (static_cast<uint32_t>(maintenance) << 8)));
  CHECK((orvi_get_version_number() & 0xFF) == 0);
  CHECK(std::string(orvi_get_version()) ==
        std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(maintenance));
  CHECK(major == LIBORVI_VERSION_MAJOR);
  CHECK(minor == LIBORVI_VERSION_MINOR);
  CHECK(maintenance == LIBORVI_VERSION_MAINTENANCE);
}

TEST_CASE("decoder records of versions 1 to 6 are registered", "[registration]") {
  auto c = GENERATE(values<VersionCase>({{-1, false},
                                         {0, false},
                                         {1, true},
                                         {3, true},
                                         {4, true},
                                         {5, true},
                                         {6, true},
                                         {7, false},
                                         {INT32_MIN, false},
                                         {INT32_MAX, false}}));
  INFO("version " << c.version);

  // The registry keeps an accepted record for the rest of the process.
  auto record = std::make_unique<orvi_decoder_plugin>();
  record->plugin_api_version = c.version;
  record->get_plugin_name = registration_test_name;
  record->does_support_format = supports_evc;
  record->id_name = "registration-decoder";

  CHECK(check_decoder_plugin_record(record.get()).ok() == c.accepted);

  orvi_error err = orvi_register_decoder_plugin(record.get());
  // (Records before version 3 have no id name to look them up by.)
  auto decoders = get_decoders(orvi_compression_EVC);
  const bool registered =
      std::find(decoders.begin(), decoders.end(), record.get()) != decoders.end();
  if (c.accepted) {
    CHECK(err.code == orvi_error_Ok);
    CHECK(registered);
    record.release();
  } else {
    check_refused_version(err);
    CHECK_FALSE(registered);
    // orvi_register_decoder answers the same, whatever the context.
    check_refused_version(orvi_register_decoder(nullptr, record.get()));
  }
}

TEST_CASE("encoder records of versions 1 to 3 are registered", "[registration]") {
  auto c =
      GENERATE(values<VersionCase>({{0, false}, {1, true}, {3, true}, {4, false}, {-3, false}}));
  INFO("version " << c.version);

  static std::list<std::string> ids;
  const char* id = ids.emplace_back("registration-encoder-" + std::to_string(c.version)).c_str();
  auto record = std::make_unique<orvi_encoder_plugin>();
  record->plugin_api_version = c.version;
  record->compression_format = orvi_compression_EVC;
  record->id_name = id;
  record->get_plugin_name = registration_test_name;

  CHECK(check_encoder_plugin_record(record.get()).ok() == c.accepted);

  orvi_error err = orvi_register_encoder_plugin(record.get());
  auto found = get_filtered_encoder_descriptors(orvi_compression_EVC, id);
  if (c.accepted) {
    CHECK(err.code == orvi_error_Ok);
    CHECK(found.size() == 1);
    record.release();
  } else {
    check_refused_version(err);
    CHECK(found.empty());
  }
}

TEST_CASE("null records are refused and the registry's answer is passed on", "[registration]") {
  for (orvi_error err :
       {orvi_register_decoder_plugin(nullptr), orvi_register_encoder_plugin(nullptr),
        orvi_register_decoder(nullptr, nullptr)}) {
    CHECK(err.code == orvi_error_Usage_error);
    CHECK(err.subcode == orvi_suberror_Null_pointer_argument);
    REQUIRE(err.message != nullptr);
    CHECK(std::string(err.message) == "NULL passed");
  }

  // A record registered twice is taken once; both calls succeed.
  static orvi_decoder_plugin record{};
  record.plugin_api_version = 3;
  record.get_plugin_name = registration_test_name;
  record.does_support_format = supports_evc;
  record.id_name = "registration-twice";
  CHECK(orvi_register_decoder(nullptr, &record).code == orvi_error_Ok);
  CHECK(orvi_register_decoder_plugin(&record).code == orvi_error_Ok);
  auto decoders = get_decoders(orvi_compression_EVC);
  CHECK(std::count(decoders.begin(), decoders.end(), &record) == 1);
}

TEST_CASE("records of plug-in libraries are checked by their type", "[registration]") {
  static orvi_decoder_plugin decoder{};
  static orvi_encoder_plugin encoder{};
  orvi_plugin_info info{1, orvi_plugin_type_decoder, &decoder, nullptr};

  struct Case {
    orvi_plugin_type type;
    int version;
    bool accepted;
  };
  auto c = GENERATE(values<Case>({{orvi_plugin_type_decoder, 4, true},
                                  {orvi_plugin_type_decoder, 5, true},
                                  {orvi_plugin_type_decoder, 6, true},
                                  {orvi_plugin_type_decoder, 7, false},
                                  {orvi_plugin_type_decoder, 0, false},
                                  {orvi_plugin_type_encoder, 3, true},
                                  {orvi_plugin_type_encoder, 4, false},
                                  {orvi_plugin_type_encoder, -1, false}}));
  decoder.plugin_api_version = c.version;
  encoder.plugin_api_version = c.version;
  info.type = c.type;
  info.plugin = c.type == orvi_plugin_type_decoder ? static_cast<const void*>(&decoder)
                                                   : static_cast<const void*>(&encoder);
  Error err = check_plugin_info(&info);
  CHECK(err.ok() == c.accepted);
  if (!c.accepted) CHECK(err.sub_error_code == orvi_suberror_Unsupported_plugin_version);

  SECTION("a record without a plug-in, or of an unknown type") {
    info.plugin = nullptr;
    CHECK(check_plugin_info(&info).error_code == orvi_error_Plugin_loading_error);
    CHECK(check_plugin_info(nullptr).error_code == orvi_error_Plugin_loading_error);
    info.plugin = &decoder;
    info.type = static_cast<orvi_plugin_type>(7);
    CHECK(check_plugin_info(&info).error_code == orvi_error_Plugin_loading_error);
  }
}

TEST_CASE("orvi_string_release frees strings of array new, and takes null", "[registration]") {
  orvi_string_release(nullptr);
  char* text = new char[6];
  std::strcpy(text, "hello");
  orvi_string_release(text);
}
