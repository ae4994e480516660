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

// Answering only for EVC keeps these records out of the decoder lists of other formats.
int supports_evc(orvi_compression_format f) { return f == orvi_compression_EVC ? 1 : 0; }

// Function slots that do nothing, to make records complete.
const orvi_error kOk = {orvi_error_Ok, orvi_suberror_Unspecified, "Success"};
orvi_error stub_new(void** d) {
  *d = nullptr;
  return kOk;
}
void stub_free(void*) {}
orvi_error stub_push(void*, const void*, size_t) { return kOk; }
orvi_error stub_decode(void*, orvi_image**) { return kOk; }
orvi_error stub_decode_next(void*, orvi_image**, const orvi_security_limits*) { return kOk; }
orvi_error stub_push2(void*, const void*, size_t, uintptr_t) { return kOk; }
orvi_error stub_decode_next2(void*, orvi_image**, uintptr_t*, const orvi_security_limits*) {
  return kOk;
}
orvi_error stub_flush(void*) { return kOk; }
orvi_error stub_encode(void*, const orvi_image*, orvi_image_input_class) { return kOk; }
orvi_error stub_data(void*, uint8_t**, int*, orvi_encoded_data_type*) { return kOk; }

// Every function slot of the record filled.
orvi_decoder_plugin complete_decoder(int version) {
  orvi_decoder_plugin p{};
  p.plugin_api_version = version;
  p.get_plugin_name = registration_test_name;
  p.does_support_format = supports_evc;
  p.new_decoder = stub_new;
  p.free_decoder = stub_free;
  p.push_data = stub_push;
  p.decode_image = stub_decode;
  p.set_strict_decoding = [](void*, int) {};
  p.decode_next_image = stub_decode_next;
  p.push_data2 = stub_push2;
  p.decode_next_image2 = stub_decode_next2;
  p.flush_data = stub_flush;
  return p;
}

orvi_encoder_plugin complete_encoder(int version) {
  orvi_encoder_plugin p{};
  p.plugin_api_version = version;
  p.compression_format = orvi_compression_EVC;
  p.get_plugin_name = registration_test_name;
  p.new_encoder = stub_new;
  p.free_encoder = stub_free;
  p.encode_image = stub_encode;
  p.get_compressed_data = stub_data;
  p.query_input_colorspace2 = [](void*, orvi_colorspace*, orvi_chroma*) {};
  p.query_encoded_size = [](void*, uint32_t, uint32_t, uint32_t*, uint32_t*) {};
  return p;
}

struct VersionCase {
  int version;
  bool accepted;
};

void check_refused_version(const orvi_error& err) {
  CHECK(err.code == orvi_error_Usage_error);
  CHECK(err.subcode == orvi_suberror_Unsupported_plugin_version);
  // The pointer is required first, because building a std::string from null is undefined.
  REQUIRE(err.message != nullptr);
  CHECK(std::string(err.message) == "Unsupported plugin version");
}

}  // namespace

TEST_CASE("the release numbers agree with each other and with the string", "[registration]") {
  const int major = orvi_get_version_number_major();
  const int minor = orvi_get_version_number_minor();
  const int maintenance = orvi_get_version_number_maintenance();

  // One byte per part, from the top, with the lowest byte zero: 1.2.3 would be 0x01020300.
  CHECK(orvi_get_version_number() ==
        ((static_cast<uint32_t>(major) << 24) | (static_cast<uint32_t>(minor) << 16) |
         (static_cast<uint32_t>(maintenance) << 8)));
  CHECK((orvi_get_version_number() & 0xFF) == 0);
  CHECK(std::string(orvi_get_version()) ==
        std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(maintenance));
  // The functions answer for the library that was linked, the macros for the header compiled
  // against; a mismatch between the two fails here.
  CHECK(major == LIBORVI_VERSION_MAJOR);
  CHECK(minor == LIBORVI_VERSION_MINOR);
  CHECK(maintenance == LIBORVI_VERSION_MAINTENANCE);
}

TEST_CASE("decoder records of versions 1 to 8 are registered", "[registration]") {
  auto c = GENERATE(values<VersionCase>({{-1, false},
                                         {0, false},
                                         {1, true},
                                         {3, true},
                                         {4, true},
                                         {5, true},
                                         {6, true},
                                         {7, true},
                                         {8, true},
                                         {9, false},
                                         {INT32_MIN, false},
                                         {INT32_MAX, false}}));
  INFO("version " << c.version);

  // The registry keeps an accepted record for the rest of the process.
  auto record = std::make_unique<orvi_decoder_plugin>(complete_decoder(c.version));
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
  auto record = std::make_unique<orvi_encoder_plugin>(complete_encoder(c.version));
  record->id_name = id;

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
  static orvi_decoder_plugin record = complete_decoder(3);
  record.id_name = "registration-twice";
  CHECK(orvi_register_decoder(nullptr, &record).code == orvi_error_Ok);
  CHECK(orvi_register_decoder_plugin(&record).code == orvi_error_Ok);
  auto decoders = get_decoders(orvi_compression_EVC);
  CHECK(std::count(decoders.begin(), decoders.end(), &record) == 1);
}

TEST_CASE("records of plug-in libraries are checked by their type", "[registration]") {
  static orvi_decoder_plugin decoder = complete_decoder(1);
  static orvi_encoder_plugin encoder = complete_encoder(1);
  orvi_plugin_info info{1, orvi_plugin_type_decoder, &decoder, nullptr};

  struct Case {
    orvi_plugin_type type;
    int version;
    bool accepted;
  };
  auto c = GENERATE(values<Case>({{orvi_plugin_type_decoder, 4, true},
                                  {orvi_plugin_type_decoder, 5, true},
                                  {orvi_plugin_type_decoder, 6, true},
                                  {orvi_plugin_type_decoder, 7, true},
                                  {orvi_plugin_type_decoder, 8, true},
                                  {orvi_plugin_type_decoder, 9, false},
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

TEST_CASE("a record that lacks a function of its version is refused, naming it", "[registration]") {
  struct Case {
    int version;
    const char* cleared;  // the slot emptied
    bool refused;
  };
  // Decoder records: the functions of version 1 always, decode_next_image
  // from version 4 on, the three streaming functions from version 5 on;
  // set_strict_decoding is optional in every version.
  auto c = GENERATE(values<Case>({
      {1, "does_support_format", true},
      {1, "new_decoder", true},
      {3, "free_decoder", true},
      {4, "push_data", true},
      {5, "decode_image", true},
      {5, "set_strict_decoding", false},
      {3, "decode_next_image", false},
      {4, "decode_next_image", true},
      {4, "flush_data", false},
      {5, "push_data2", true},
      {5, "decode_next_image2", true},
      {5, "flush_data", true},
  }));
  INFO("version " << c.version << " without " << c.cleared);

  auto record = std::make_unique<orvi_decoder_plugin>(complete_decoder(c.version));
  record->id_name = "registration-incomplete";
  const std::string cleared = c.cleared;
  if (cleared == "does_support_format") record->does_support_format = nullptr;
  if (cleared == "new_decoder") record->new_decoder = nullptr;
  if (cleared == "free_decoder") record->free_decoder = nullptr;
  if (cleared == "push_data") record->push_data = nullptr;
  if (cleared == "decode_image") record->decode_image = nullptr;
  if (cleared == "set_strict_decoding") record->set_strict_decoding = nullptr;
  if (cleared == "decode_next_image") record->decode_next_image = nullptr;
  if (cleared == "push_data2") record->push_data2 = nullptr;
  if (cleared == "decode_next_image2") record->decode_next_image2 = nullptr;
  if (cleared == "flush_data") record->flush_data = nullptr;

  const std::string message = "Decoder plugin record of version " + std::to_string(c.version) +
                              " has no '" + cleared + "' function";
  Error err = check_decoder_plugin_record(record.get());
  CHECK(err.ok() == !c.refused);
  orvi_plugin_info info{1, orvi_plugin_type_decoder, record.get(), nullptr};
  CHECK(check_plugin_info(&info).ok() == !c.refused);

  orvi_error pub = orvi_register_decoder_plugin(record.get());
  auto decoders = get_decoders(orvi_compression_EVC);
  const bool registered =
      std::find(decoders.begin(), decoders.end(), record.get()) != decoders.end();
  CHECK(registered == !c.refused);
  if (c.refused) {
    CHECK(err.error_code == orvi_error_Usage_error);
    CHECK(err.sub_error_code == orvi_suberror_Invalid_parameter_value);
    CHECK(err.message == message);
    CHECK(pub.code == orvi_error_Usage_error);
    REQUIRE(pub.message != nullptr);
    CHECK(std::string(pub.message) == message);
  } else {
    CHECK(pub.code == orvi_error_Ok);
    record.release();  // the registry keeps it
  }
}

TEST_CASE("an encoder record that lacks a function of its version is refused, naming it",
          "[registration]") {
  struct Case {
    int version;
    const char* cleared;
    bool refused;
  };
  auto c = GENERATE(values<Case>({
      {1, "new_encoder", true},
      {3, "free_encoder", true},
      {2, "encode_image", true},
      {3, "get_compressed_data", true},
      {3, "query_input_colorspace2", false},
      {3, "query_encoded_size", false},
  }));
  INFO("version " << c.version << " without " << c.cleared);

  static std::list<std::string> ids;
  auto record = std::make_unique<orvi_encoder_plugin>(complete_encoder(c.version));
  record->id_name = ids.emplace_back(std::string("registration-without-") + c.cleared).c_str();
  const std::string cleared = c.cleared;
  if (cleared == "new_encoder") record->new_encoder = nullptr;
  if (cleared == "free_encoder") record->free_encoder = nullptr;
  if (cleared == "encode_image") record->encode_image = nullptr;
  if (cleared == "get_compressed_data") record->get_compressed_data = nullptr;
  if (cleared == "query_input_colorspace2") record->query_input_colorspace2 = nullptr;
  if (cleared == "query_encoded_size") record->query_encoded_size = nullptr;

  Error err = check_encoder_plugin_record(record.get());
  CHECK(err.ok() == !c.refused);
  orvi_error pub = orvi_register_encoder_plugin(record.get());
  CHECK(get_filtered_encoder_descriptors(orvi_compression_EVC, record->id_name).size() ==
        (c.refused ? 0u : 1u));
  if (c.refused) {
    CHECK(err.message == "Encoder plugin record of version " + std::to_string(c.version) +
                             " has no '" + cleared + "' function");
    CHECK(pub.code == orvi_error_Usage_error);
  } else {
    CHECK(pub.code == orvi_error_Ok);
    record.release();
  }
}

TEST_CASE("orvi_string_release frees strings of array new, and takes null", "[registration]") {
  orvi_string_release(nullptr);
  // Six bytes: five letters and the closing zero. orvi_string_release takes the array over, so
  // text must not be used or freed afterwards.
  char* text = new char[6];
  std::strcpy(text, "hello");
  orvi_string_release(text);
}
