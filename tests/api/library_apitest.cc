// Library-wide entry points: version, plug-in registration, string release,
// security limits.

#include <catch2/catch_test_macros.hpp>
#include <catch2/generators/catch_generators.hpp>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "api/api_test_util.h"
#include "liborvi/orvi.h"

using namespace api_test;

// Exercises calls of the public C interface that act on the library as a whole, comparing what
// they return with the header's constants and with each other. The two record builders feed the
// registration test, which gives up ownership of a record once the library accepts it, because the
// registry lasts as long as the process. The descriptor test therefore counts whatever is
// registered when it runs and assumes no fixed number. The limits test makes a new context in each
// pass, so no section sees limits set by another.
TEST_CASE("version numbers agree with the version string") {
  int major = orvi_get_version_number_major();
  int minor = orvi_get_version_number_minor();
  int maintenance = orvi_get_version_number_maintenance();
  CHECK(orvi_get_version_number() ==
        ((static_cast<uint32_t>(major) << 24) | (static_cast<uint32_t>(minor) << 16) |
         (static_cast<uint32_t>(maintenance) << 8)));
  // The macro was fixed when this test was compiled and the function answers from the linked
  // library, so a header that does not match the library shows here.
  CHECK(orvi_get_version_number() == LIBORVI_NUMERIC_VERSION);

  char expected[64];
  std::snprintf(expected, sizeof(expected), "%d.%d.%d", major, minor, maintenance);
  // Must stop the test on null, since building a std::string from a null pointer is undefined.
  REQUIRE(orvi_get_version() != nullptr);
  CHECK(std::string(orvi_get_version()) == expected);
}

namespace {

// Claims VVC alone, which is what the later query for a VVC decoder relies on.
int test_decoder_supports(orvi_compression_format f) { return f == orvi_compression_VVC ? 1 : 0; }
const char* test_name() { return "registration test"; }

// At namespace scope so that the lambdas below can return it without a capture; only a lambda
// without captures converts to the plain function pointer a record holds.
const orvi_error kOk = {orvi_error_Ok, orvi_suberror_Unspecified, "Success"};

// Records with every function slot filled (registration refuses a record
// that lacks a function of its version); they code nothing.
std::unique_ptr<orvi_decoder_plugin> complete_decoder(int version) {
  // make_unique value-initialises the record, so a field not assigned below is zero or null, not
  // garbage.
  auto p = std::make_unique<orvi_decoder_plugin>();
  p->plugin_api_version = version;
  p->get_plugin_name = test_name;
  p->does_support_format = test_decoder_supports;
  p->new_decoder = [](void** d) {
    *d = nullptr;
    return kOk;
  };
  p->free_decoder = [](void*) {};
  p->push_data = [](void*, const void*, size_t) { return kOk; };
  p->decode_image = [](void*, orvi_image**) { return kOk; };
  p->decode_next_image = [](void*, orvi_image**, const orvi_security_limits*) { return kOk; };
  p->push_data2 = [](void*, const void*, size_t, uintptr_t) { return kOk; };
  p->decode_next_image2 = [](void*, orvi_image**, uintptr_t*, const orvi_security_limits*) {
    return kOk;
  };
  p->flush_data = [](void*) { return kOk; };
  return p;
}

// Leaves compression_format and id_name unset; the caller fills them in before registering.
std::unique_ptr<orvi_encoder_plugin> complete_encoder(int version) {
  auto p = std::make_unique<orvi_encoder_plugin>();
  p->plugin_api_version = version;
  p->get_plugin_name = test_name;
  p->new_encoder = [](void** e) {
    *e = nullptr;
    return kOk;
  };
  p->free_encoder = [](void*) {};
  p->encode_image = [](void*, const orvi_image*, orvi_image_input_class) { return kOk; };
  p->get_compressed_data = [](void*, uint8_t**, int*, orvi_encoded_data_type*) { return kOk; };
  return p;
}

}  // namespace

TEST_CASE("plug-in registration checks the record and its version") {
  SECTION("null records") {
    // All three calls have run before the first pass of the loop, which then holds each result to
    // the same code, subcode and text.
    for (orvi_error err :
         {orvi_register_decoder_plugin(nullptr), orvi_register_encoder_plugin(nullptr),
          orvi_register_decoder(nullptr, nullptr)}) {
      CHECK(err.code == orvi_error_Usage_error);
      CHECK(err.subcode == orvi_suberror_Null_pointer_argument);
      REQUIRE(err.message != nullptr);
      CHECK(std::string(err.message) == "NULL passed");
    }
  }

  SECTION("decoder versions") {
    struct Case {
      int version;
      bool accepted;
    };
    // Catch2 runs the test case again for each value. Versions 4 to 8 are accepted, while 9 and
    // 100 are refused as unsupported.
    auto c = GENERATE(values<Case>(
        {{9, false}, {100, false}, {8, true}, {7, true}, {6, true}, {5, true}, {4, true}}));
    // An accepted record lives for the rest of the process: the registry
    // keeps it.
    auto record = complete_decoder(c.version);

    orvi_error err = orvi_register_decoder_plugin(record.get());
    // Ownership passes only on success. After a refusal the unique_ptr still frees the record;
    // after an acceptance, freeing it would leave the registry with a dangling pointer.
    if (err.code == orvi_error_Ok) record.release();
    if (c.accepted) {
      CHECK(err.code == orvi_error_Ok);
      CHECK(orvi_have_decoder_for_format(orvi_compression_VVC) == 1);
    } else {
      CHECK(err.code == orvi_error_Usage_error);
      CHECK(err.subcode == orvi_suberror_Unsupported_plugin_version);
      REQUIRE(err.message != nullptr);
      CHECK(std::string(err.message) == "Unsupported plugin version");
    }
  }

  SECTION("encoder versions") {
    struct Case {
      int version;
      bool accepted;
    };
    auto c = GENERATE(values<Case>({{4, false}, {3, true}, {1, true}}));
    auto record = complete_encoder(c.version);
    // Set before registration, as the query for a JPEG2000 encoder further down depends on it.
    record->compression_format = orvi_compression_JPEG2000;
    record->id_name = "registration-test";
    orvi_error err = orvi_register_encoder_plugin(record.get());
    if (err.code == orvi_error_Ok) record.release();
    // Comparing two booleans covers both directions: version 4 must fail, and versions 3 and 1
    // must succeed.
    CHECK((err.code == orvi_error_Ok) == c.accepted);
    if (!c.accepted) CHECK(err.subcode == orvi_suberror_Unsupported_plugin_version);
    if (c.accepted) CHECK(orvi_have_encoder_for_format(orvi_compression_JPEG2000) == 1);
  }

  SECTION("orvi_register_decoder ignores the context") {
    auto record = complete_decoder(1);
    CHECK(orvi_register_decoder(nullptr, record.get()).code == orvi_error_Ok);
    record.release();
  }

  orvi_string_release(nullptr);
}

TEST_CASE("decoder descriptors list the registered decoders") {
  // A null list with room for 0 asks only for the count.
  int n = orvi_get_decoder_descriptors(orvi_compression_undefined, nullptr, 0);
  REQUIRE(n >= 0);
  // One slot more than the count, so data() has an element to point at even when n is 0, and a
  // call that reported more than n would be noticed.
  std::vector<const orvi_decoder_descriptor*> list(static_cast<size_t>(n) + 1, nullptr);
  int written = orvi_get_decoder_descriptors(orvi_compression_undefined, list.data(), n + 1);
  CHECK(written == n);
  for (int i = 0; i < written; i++) {
    CHECK(list[static_cast<size_t>(i)] != nullptr);
    CHECK(orvi_decoder_descriptor_get_name(list[static_cast<size_t>(i)]) != nullptr);
  }
  // The same decoder yields the same descriptor.
  if (n > 0) {
    const orvi_decoder_descriptor* again = nullptr;
    // Room for 1 caps the result at 1, however many decoders are registered.
    CHECK(orvi_get_decoder_descriptors(orvi_compression_undefined, &again, 1) == 1);
    CHECK(again == list[0]);
  }
}

TEST_CASE("security-limit records") {
  const orvi_security_limits* global = orvi_get_global_security_limits();
  const orvi_security_limits* disabled = orvi_get_disabled_security_limits();
  REQUIRE(global != nullptr);
  REQUIRE(disabled != nullptr);
  CHECK(global != disabled);
  CHECK(disabled->max_image_size_pixels == 0);
  CHECK(disabled->max_number_of_tiles == 0);
  CHECK(disabled->max_bayer_pattern_pixels == 0);
  CHECK(disabled->max_components == 0);
  CHECK(global->max_image_size_pixels != 0);

  auto ctx = new_context();
  REQUIRE(ctx);

  SECTION("a context starts with the global limits, in its own record") {
    const orvi_security_limits* limits = orvi_context_get_security_limits(ctx.get());
    REQUIRE(limits != nullptr);
    CHECK(limits != global);
    CHECK(limits->max_image_size_pixels == global->max_image_size_pixels);
    CHECK(limits->max_components == global->max_components);
    CHECK(orvi_context_get_security_limits(nullptr) == nullptr);
  }

  SECTION("setting the limits copies the record") {
    orvi_security_limits mine = *global;
    mine.max_components = 3;
    mine.max_number_of_tiles = 17;
    orvi_error err = orvi_context_set_security_limits(ctx.get(), &mine);
    CHECK(err.code == orvi_error_Ok);
    // Changed after the call: the context must still report 3, not 99.
    mine.max_components = 99;
    const orvi_security_limits* limits = orvi_context_get_security_limits(ctx.get());
    CHECK(limits->max_components == 3);
    CHECK(limits->max_number_of_tiles == 17);

    // A second set replaces the earlier values, so max_components goes from 3 to 0.
    CHECK(orvi_context_set_security_limits(ctx.get(), disabled).code == orvi_error_Ok);
    CHECK(orvi_context_get_security_limits(ctx.get())->max_components == 0);
  }

  SECTION("a record of version 1 ends before the fields of version 2, which keep their defaults") {
    CHECK(global->version == 2);
    CHECK(global->max_overlay_layer_pixels != 0);
    CHECK(global->max_inflated_metadata_size != 0);
    CHECK(disabled->max_overlay_layer_pixels == 0);
    CHECK(disabled->max_inflated_metadata_size == 0);

    // A caller built against version 1 hands a record of that size alone
    // (a buffer of exactly that size, so that a read beyond it shows under
    // the address sanitizer).
    const size_t old_size = offsetof(orvi_security_limits, max_overlay_layer_pixels);
    // Starts from the zeroed record while the context holds the global limits, so each value read
    // back shows its source: a pixel limit of 0 came from the caller, a non-zero overlay limit
    // from the defaults.
    orvi_security_limits old = *disabled;
    old.version = 1;
    old.max_components = 5;
    auto* buffer = new uint8_t[old_size];
    std::memcpy(buffer, &old, old_size);
    orvi_error err = orvi_context_set_security_limits(
        ctx.get(), reinterpret_cast<orvi_security_limits*>(buffer));
    // Freed before the limits are read back, so the context cannot be relying on the caller's
    // memory.
    delete[] buffer;
    CHECK(err.code == orvi_error_Ok);
    const orvi_security_limits* limits = orvi_context_get_security_limits(ctx.get());
    // The stored record is a full version 2 one, although the caller passed version 1.
    CHECK(limits->version == 2);
    CHECK(limits->max_components == 5);
    CHECK(limits->max_image_size_pixels == 0);
    CHECK(limits->max_overlay_layer_pixels == global->max_overlay_layer_pixels);
    CHECK(limits->max_inflated_metadata_size == global->max_inflated_metadata_size);

    // A record of version 2 sets them too.
    orvi_security_limits mine = *global;
    mine.max_overlay_layer_pixels = 7;
    // Zero differs from the global value, checked above to be non-zero, so this shows that an
    // explicit 0 is stored and not replaced by the default.
    mine.max_inflated_metadata_size = 0;
    REQUIRE(orvi_context_set_security_limits(ctx.get(), &mine).code == orvi_error_Ok);
    CHECK(orvi_context_get_security_limits(ctx.get())->max_overlay_layer_pixels == 7);
    CHECK(orvi_context_get_security_limits(ctx.get())->max_inflated_metadata_size == 0);
  }

  SECTION("a failing set has no message") {
    for (orvi_error err : {orvi_context_set_security_limits(nullptr, global),
                           orvi_context_set_security_limits(ctx.get(), nullptr)}) {
      CHECK(err.code == orvi_error_Usage_error);
      CHECK(err.subcode == orvi_suberror_Null_pointer_argument);
      CHECK(err.message == nullptr);
    }
    // Neither failed call may have altered the context's limits.
    CHECK(orvi_context_get_security_limits(ctx.get())->max_components == global->max_components);
  }

  SECTION("maximum image size from a width") {
    struct Case {
      int width;
      uint64_t stored;
    };
    // The stored limit is the width squared: 100000 gives 10000000000, which needs more than 32
    // bits, and -3 gives 9.
    auto c = GENERATE(values<Case>({{100000, 10000000000ULL}, {-3, 9}, {0, 0}, {1, 1}}));
    uint32_t components_before = orvi_context_get_security_limits(ctx.get())->max_components;
    orvi_context_set_maximum_image_size_limit(ctx.get(), c.width);
    const orvi_security_limits* limits = orvi_context_get_security_limits(ctx.get());
    CHECK(limits->max_image_size_pixels == c.stored);
    // Only the pixel limit may change; the other fields stay as they were.
    CHECK(limits->max_components == components_before);
    // Returns nothing to check, so the test is that a null context is tolerated.
    orvi_context_set_maximum_image_size_limit(nullptr, c.width);
  }
}
