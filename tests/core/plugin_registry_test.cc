/*
 * Exercises the process-wide plug-in registry with fake decoder and encoder records that decode
 * and encode nothing. The records share counters for set-up and clean-up calls, and the cases read
 * these to see when the registry takes a record in and lets it go. Later cases install a fake
 * plug-in search through set_plugin_discovery and count how often library_init or
 * load_plugins_on_first_use runs it. Records that come through a search stay after the last
 * library_deinit, while those registered by hand as plug-in libraries are dropped then, or once
 * their last holder lets go.
 */
#include "core/plugin_registry.h"

#include <atomic>
#include <catch2/catch_test_macros.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/api_structs.h"

using namespace orvi;

// Decoder and encoder records that do nothing but count their set-up and
// clean-up calls. Each test uses formats or names of its own, since the
// registry is process-wide (the context tests register EVC records).
namespace {

// Totals over the whole process, shared by decoder and encoder records. A test therefore notes the
// value first and checks the difference. They are atomic because records are also registered from
// several threads.
std::atomic<int> g_init_calls{0};
std::atomic<int> g_deinit_calls{0};

void count_init() { g_init_calls++; }
void count_deinit() { g_deinit_calls++; }
const char* fake_name() { return "fake"; }

// The number is the record's priority for the format asked about, and 0 means that the format is
// not supported. With 10, 80 and 40 for JPEG 2000, the record with 80 is chosen, and none of the
// three is offered for VVC.
int prio_j2k_10(orvi_compression_format f) { return f == orvi_compression_JPEG2000 ? 10 : 0; }
int prio_j2k_80(orvi_compression_format f) { return f == orvi_compression_JPEG2000 ? 80 : 0; }
int prio_j2k_40(orvi_compression_format f) { return f == orvi_compression_JPEG2000 ? 40 : 0; }
int prio_vvc_50(orvi_compression_format f) { return f == orvi_compression_VVC ? 50 : 0; }
int prio_htj2k_30(orvi_compression_format f) { return f == orvi_compression_HTJ2K ? 30 : 0; }
int prio_jpeg_30(orvi_compression_format f) { return f == orvi_compression_JPEG ? 30 : 0; }
int prio_mask_20(orvi_compression_format f) { return f == orvi_compression_mask ? 20 : 0; }
int prio_mask_90(orvi_compression_format f) { return f == orvi_compression_mask ? 90 : 0; }

// Has static storage, so the captureless lambdas below can return it, and its message text stays
// valid for whoever receives the error.
const orvi_error kOk = {orvi_error_Ok, orvi_suberror_Unspecified, "Success"};

// Decoder records with every function slot filled; they decode nothing.
orvi_decoder_plugin make_decoder(int version, int (*prio)(orvi_compression_format),
                                 const char* id) {
  // Value-initialised, so a field that is not set below is null or zero instead of indeterminate.
  orvi_decoder_plugin p{};
  p.plugin_api_version = version;
  p.get_plugin_name = fake_name;
  // A lambda without captures converts to the plain function pointer the slot needs. This slot and
  // decode_next_image have to be filled for a registered record to be chosen; a test below clears
  // each in turn.
  p.new_decoder = [](void** d) {
    *d = nullptr;
    return kOk;
  };
  p.free_decoder = [](void*) {};
  p.push_data = [](void*, const void*, size_t) { return kOk; };
  p.decode_image = [](void*, orvi_image**) { return kOk; };
  p.decode_next_image = [](void*, orvi_image**, const orvi_security_limits*) { return kOk; };
  p.push_data2 = [](void*, const void*, size_t, uintptr_t) { return kOk; };
  p.decode_next_image2 = [](void*, orvi_image**, uintptr_t*, const orvi_security_limits*) {
    return kOk;
  };
  p.flush_data = [](void*) { return kOk; };
  p.init_plugin = count_init;
  p.deinit_plugin = count_deinit;
  p.does_support_format = prio;
  // Just the pointer is stored, so the text must live as long as the record does; the callers pass
  // string literals.
  p.id_name = id;
  return p;
}

// Fills in what registration, sorting and descriptor queries use. The remaining function slots
// stay null, which suffices because no test gets as far as making an encoder from such a record.
orvi_encoder_plugin make_encoder(orvi_compression_format format, const char* id, int priority) {
  orvi_encoder_plugin p{};
  // Version 3 is accepted for encoders; the test of plug-in library records raises it to 4 to have
  // the record refused.
  p.plugin_api_version = 3;
  p.compression_format = format;
  p.id_name = id;
  p.priority = priority;
  p.get_plugin_name = fake_name;
  p.init_plugin = count_init;
  p.cleanup_plugin = count_deinit;
  return p;
}

// A built-in record offered through a getter at static initialisation: it
// must be available without library_init.
int prio_builtin(orvi_compression_format f) { return f == orvi_compression_AVC ? 7 : 0; }
// Takes the ordinary fake record and removes its counting hooks. Null in these two slots is
// allowed, and the record is still registered and found.
orvi_decoder_plugin make_builtin() {
  orvi_decoder_plugin p = make_decoder(4, prio_builtin, "test-builtin");
  p.init_plugin = nullptr;  // not counted: it is set up whenever the registry is first used
  p.deinit_plugin = nullptr;
  return p;
}
// Objects in one source file are initialised in the order of their definitions, so the record is
// complete before the registrar below is given its getter. Keep this order.
const orvi_decoder_plugin builtin_record = make_builtin();
const orvi_decoder_plugin* get_builtin_record() { return &builtin_record; }
BuiltinPluginRegistrar builtin_registrar(get_builtin_record);

}  // namespace

TEST_CASE("built-in records are registered on first use, without library_init", "[plugins]") {
  const orvi_decoder_plugin* d = get_decoder(orvi_compression_AVC, "test-builtin");
  REQUIRE(d == &builtin_record);
}

TEST_CASE("decoders are chosen by priority or by id name", "[plugins]") {
  // Static because the registry keeps the address and not a copy: lookups are compared by pointer,
  // and the records remain registered after the test case has ended.
  static const orvi_decoder_plugin low = make_decoder(3, prio_j2k_10, "j2k-low");
  static const orvi_decoder_plugin high = make_decoder(3, prio_j2k_80, "j2k-high");
  static const orvi_decoder_plugin mid = make_decoder(3, prio_j2k_40, "j2k-mid");
  // Version 2 records have no id name: the field is not read.
  static const orvi_decoder_plugin old = make_decoder(2, prio_j2k_10, "j2k-old");

  register_decoder(&low);
  register_decoder(&high);
  register_decoder(&mid);
  register_decoder(&old);

  // Without a name the highest priority wins, here 80 over 40 and 10, although that record was
  // neither the first nor the last to be registered.
  REQUIRE(get_decoder(orvi_compression_JPEG2000, nullptr) == &high);
  REQUIRE(get_decoder(orvi_compression_JPEG2000, "j2k-low") == &low);
  REQUIRE(get_decoder(orvi_compression_JPEG2000, "j2k-mid") == &mid);
  REQUIRE(get_decoder(orvi_compression_JPEG2000, "j2k-old") == nullptr);
  REQUIRE(get_decoder(orvi_compression_JPEG2000, "no-such-decoder") == nullptr);
  // A name registered for another format does not match.
  REQUIRE(get_decoder(orvi_compression_VVC, "j2k-high") == nullptr);

  // Sorted by falling priority this gives 80, 40, 10, 10. The version 2 record is listed like the
  // others; it just cannot be found by name.
  auto all = get_decoders(orvi_compression_JPEG2000);
  REQUIRE(all.size() == 4);
  REQUIRE(all[0] == &high);
  REQUIRE(all[1] == &mid);
  // Equal priorities keep the order of registration.
  REQUIRE(all[2] == &low);
  REQUIRE(all[3] == &old);
}

TEST_CASE("a decoder that cannot be made is never chosen; the next one is", "[plugins]") {
  // Registered past the checks of the registration functions; the choice
  // passes over them all the same. (No other test decodes masks.)
  static const orvi_decoder_plugin good = make_decoder(4, prio_mask_20, "mask-good");
  // Has priority 90 against the 20 of the good record, so a choice by priority alone would pick
  // it. The lambda lets the record be altered before it becomes const.
  static const orvi_decoder_plugin no_new = [] {
    orvi_decoder_plugin p = make_decoder(4, prio_mask_90, "mask-no-new-decoder");
    p.new_decoder = nullptr;
    return p;
  }();
  static const orvi_decoder_plugin no_next = [] {
    orvi_decoder_plugin p = make_decoder(4, prio_mask_90, "mask-no-decode-next");
    p.decode_next_image = nullptr;
    return p;
  }();
  // A false result means that the record was taken: the good one gives the same result and is
  // found below. The incomplete records are registered before and after it, so the outcome does
  // not hang on the order.
  REQUIRE_FALSE(register_decoder(&no_new));
  REQUIRE_FALSE(register_decoder(&good));
  REQUIRE_FALSE(register_decoder(&no_next));

  CHECK(get_decoder(orvi_compression_mask, nullptr) == &good);
  CHECK(get_decoder(orvi_compression_mask, "mask-no-new-decoder") == nullptr);
  CHECK(get_decoder(orvi_compression_mask, "mask-no-decode-next") == nullptr);
  CHECK(get_decoders(orvi_compression_mask) == std::vector<const orvi_decoder_plugin*>{&good});

  // The library's own records are taken as they are: the 'unci' record has
  // no decoding functions, since its items decode themselves.
  CHECK(get_decoder(orvi_compression_AVC, "test-builtin") == &builtin_record);
  const orvi_decoder_plugin* unci = get_decoder(orvi_compression_uncompressed, nullptr);
  REQUIRE(unci != nullptr);
  CHECK(unci->new_decoder == nullptr);
}

TEST_CASE("a record is registered and set up once", "[plugins]") {
  static const orvi_decoder_plugin d = make_decoder(4, prio_vvc_50, "vvc-once");
  // Read before the first registration, since records from elsewhere may already have been
  // counted. The second call with the same address must neither set the record up again nor list
  // it twice.
  int before = g_init_calls;
  register_decoder(&d);
  register_decoder(&d);
  REQUIRE(g_init_calls - before == 1);
  REQUIRE(get_decoders(orvi_compression_VVC).size() == 1);

  // A null record has to be tolerated by both functions; getting past these calls is the whole
  // check.
  register_decoder(nullptr);
  register_encoder(nullptr);
}

TEST_CASE("encoder descriptors are filtered and sorted by priority", "[plugins]") {
  static const orvi_encoder_plugin a = make_encoder(orvi_compression_JPEG, "jpeg-a", 20);
  static const orvi_encoder_plugin b = make_encoder(orvi_compression_JPEG, "jpeg-b", 90);
  static const orvi_encoder_plugin c = make_encoder(orvi_compression_JPEG, "jpeg-c", 50);
  static const orvi_encoder_plugin other = make_encoder(orvi_compression_HTJ2K, "htj2k", 99);
  for (auto* p : {&a, &b, &c, &other}) register_encoder(p);

  auto jpeg = get_filtered_encoder_descriptors(orvi_compression_JPEG, nullptr);
  REQUIRE(jpeg.size() == 3);
  REQUIRE(jpeg[0]->plugin == &b);
  REQUIRE(jpeg[1]->plugin == &c);
  REQUIRE(jpeg[2]->plugin == &a);

  // The undefined format works as a wildcard, so the name alone selects the encoder here. With
  // neither a format nor a name, as below, the list holds every registered encoder.
  auto named = get_filtered_encoder_descriptors(orvi_compression_undefined, "jpeg-c");
  REQUIRE(named.size() == 1);
  REQUIRE(named[0]->plugin == &c);

  auto all = get_filtered_encoder_descriptors(orvi_compression_undefined, nullptr);
  // Encoders registered by other code may be in this list, so its order is checked and not its
  // size. Starting at 1 gives each entry a predecessor and leaves a list of one entry alone.
  for (size_t i = 1; i < all.size(); i++) {
    REQUIRE(all[i - 1]->plugin->priority >= all[i]->plugin->priority);
  }

  // Format and name must both match: this encoder exists, but for another format.
  REQUIRE(get_filtered_encoder_descriptors(orvi_compression_JPEG, "htj2k").empty());
}

TEST_CASE("plug-in library records: versions, and removal at the last deinit", "[plugins]") {
  static const orvi_decoder_plugin loaded_decoder = make_decoder(4, prio_htj2k_30, "loaded-dec");
  static const orvi_decoder_plugin too_new = make_decoder(9, prio_htj2k_30, "too-new");
  static const orvi_encoder_plugin loaded_encoder =
      make_encoder(orvi_compression_HTJ2K, "loaded-enc", 10);
  // Need not be static like its neighbours: its registration is refused, so the registry keeps no
  // pointer to it after the test.
  orvi_encoder_plugin too_new_encoder = make_encoder(orvi_compression_HTJ2K, "too-new-enc", 10);
  too_new_encoder.plugin_api_version = 4;

  orvi_plugin_info info{1, orvi_plugin_type_decoder, &too_new, nullptr};
  Error err = register_plugin_info(&info);
  REQUIRE(err.error_code == orvi_error_Usage_error);
  REQUIRE(err.sub_error_code == orvi_suberror_Unsupported_plugin_version);

  orvi_plugin_info enc_info{1, orvi_plugin_type_encoder, &too_new_encoder, nullptr};
  REQUIRE(register_plugin_info(&enc_info).sub_error_code ==
          orvi_suberror_Unsupported_plugin_version);
  REQUIRE(register_plugin_info(nullptr).error_code == orvi_error_Plugin_loading_error);

  // Initialised twice on purpose, so that the first library_deinit below brings the count from 2
  // to 1 and must leave the records in place. They are registered while the library is in use, and
  // the drop to 0 removes them.
  REQUIRE(library_init().ok());
  REQUIRE(library_init().ok());

  orvi_plugin_info dec{1, orvi_plugin_type_decoder, &loaded_decoder, nullptr};
  orvi_plugin_info enc{1, orvi_plugin_type_encoder, &loaded_encoder, nullptr};
  REQUIRE(register_plugin_info(&dec).ok());
  REQUIRE(register_plugin_info(&enc).ok());
  REQUIRE(get_decoder(orvi_compression_HTJ2K, "loaded-dec") == &loaded_decoder);

  int deinit_before = g_deinit_calls;

  // Still in use by the first init.
  library_deinit();
  REQUIRE(get_decoder(orvi_compression_HTJ2K, "loaded-dec") == &loaded_decoder);
  REQUIRE(g_deinit_calls == deinit_before);

  library_deinit();
  REQUIRE(get_decoder(orvi_compression_HTJ2K, "loaded-dec") == nullptr);
  REQUIRE(get_filtered_encoder_descriptors(orvi_compression_HTJ2K, "loaded-enc").empty());
  // One clean-up for the decoder and one for the encoder, as both records count through the same
  // function.
  REQUIRE(g_deinit_calls - deinit_before == 2);

  // An unbalanced deinit does nothing, and the built-in record stays.
  library_deinit();
  REQUIRE(get_decoder(orvi_compression_AVC, "test-builtin") == &builtin_record);
}

TEST_CASE("the registry may be used from several threads at once", "[plugins]") {
  // All threads register this one record while others initialise and deinitialise the library. A
  // record registered directly must outlast a last library_deinit on another thread; otherwise
  // some of the lookups right after the registration would miss it.
  static const orvi_decoder_plugin d = make_decoder(4, prio_jpeg_30, "threaded");
  std::atomic<int> found{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; t++) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; i++) {
        register_decoder(&d);
        if (library_init().ok()) library_deinit();
        if (get_decoder(orvi_compression_JPEG, "threaded") == &d) found++;
        (void)get_filtered_encoder_descriptors(orvi_compression_undefined, nullptr);
      }
    });
  }
  for (auto& t : threads) t.join();
  // Checked on the main thread after the joins: the workers merely count, so no Catch2 assertion
  // runs concurrently. Eight threads of 200 rounds must give 1600 hits.
  REQUIRE(found == 8 * 200);
}

TEST_CASE("error_dlopen carries the loader's message", "[plugins]") {
  Error err = error_dlopen("libx.so: cannot open shared object file");
  REQUIRE(err.error_code == orvi_error_Plugin_loading_error);
  REQUIRE(err.sub_error_code == orvi_suberror_Plugin_loading_error);
  REQUIRE(err.message == "libx.so: cannot open shared object file");
}

namespace {

// A search for plug-ins that finds one decoder record and counts how often it
// runs; slow enough that racing callers meet inside it.
std::atomic<int> g_searches{0};
int prio_evc_20(orvi_compression_format f) { return f == orvi_compression_EVC ? 20 : 0; }
const orvi_decoder_plugin searched_decoder = make_decoder(4, prio_evc_20, "searched-dec");

// A plug-in library that a loader would have opened: it hands out its record
// and counts how often it is closed.
class FakeLibrary : public PluginLibrary {
 public:
  // The counter is borrowed, so it must outlive the library, including the time during which the
  // registry or a hold still keeps the library open.
  FakeLibrary(const void* record, orvi_plugin_type type, std::atomic<int>* closed)
      : m_info{1, type, record, nullptr}, m_closed(closed) {}
  Error load_from_file(const char*) override { return Error::Ok; }
  // Counts the first call alone, so releasing a library again does not inflate the number of
  // closed libraries.
  void release() override {
    if (m_open) (*m_closed)++;
    m_open = false;
  }
  // Gives null once the library is released, as the record of a closed library must no longer be
  // reached through it.
  orvi_plugin_info* get_plugin_info() override { return m_open ? &m_info : nullptr; }

 private:
  orvi_plugin_info m_info;
  std::atomic<int>* m_closed;
  // Open from construction on, so the fake can be registered without load_from_file having been
  // called.
  bool m_open = true;
};

// At namespace scope because a library found by a search stays loaded beyond the test case, and it
// keeps a pointer to this counter.
std::atomic<int> g_searched_closed{0};

std::vector<std::unique_ptr<PluginLibrary>> one_library(const void* record, orvi_plugin_type type,
                                                        std::atomic<int>* closed) {
  // Filled with push_back because an initialiser list would have to copy its elements, and a
  // unique_ptr cannot be copied.
  std::vector<std::unique_ptr<PluginLibrary>> libraries;
  libraries.push_back(std::make_unique<FakeLibrary>(record, type, closed));
  return libraries;
}

// Returns the folders searched and the libraries opened in them. Each call makes a new library, so
// a repeated search would also show up as a second one for the same record.
PluginSearch counting_search(std::set<std::string>*) {
  g_searches++;
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return {{"/nowhere/a", "/nowhere/b"},
          one_library(&searched_decoder, orvi_plugin_type_decoder, &g_searched_closed)};
}

// Nothing found.
PluginSearch empty_search(std::set<std::string>*) {
  g_searches++;
  return {{"/nowhere/a", "/nowhere/b"}, {}};
}

}  // namespace

TEST_CASE("the first use without library_init searches once, and what it loads stays",
          "[plugins]") {
  // The search must be in place before the threads start. The cases that compare g_searches with a
  // fixed number rely on it starting at zero, since nothing here resets it: they need a process in
  // which no other case has searched.
  set_plugin_discovery(counting_search);
  std::vector<std::thread> threads;
  std::atomic<int> found{0};
  for (int t = 0; t < 8; t++) {
    threads.emplace_back([&] {
      // One thread runs the search and the others must wait until its records are registered, not
      // just until it has begun. A thread let through during the 20 ms pause would miss the
      // decoder, and found would stay below 8.
      load_plugins_on_first_use();
      if (get_decoder(orvi_compression_EVC, "searched-dec") == &searched_decoder) found++;
    });
  }
  for (auto& t : threads) t.join();
  CHECK(g_searches == 1);
  CHECK(found == 8);

  // A pair of library_init and library_deinit neither searches again nor
  // drops the records of the first use.
  const int deinit_before = g_deinit_calls;
  // This pair takes the use count to 1 and back to 0, which would drop a record registered by
  // hand. Those of the first use must survive it without a clean-up call.
  REQUIRE(library_init().ok());
  library_deinit();
  load_plugins_on_first_use();
  CHECK(g_searches == 1);
  CHECK(get_decoder(orvi_compression_EVC, "searched-dec") == &searched_decoder);
  CHECK(g_deinit_calls == deinit_before);
  set_plugin_discovery(nullptr);
}

TEST_CASE("after the last library_deinit, the next use searches again", "[plugins]") {
  set_plugin_discovery(empty_search);
  REQUIRE(library_init().ok());
  load_plugins_on_first_use();  // library_init has searched
  CHECK(g_searches == 1);
  library_deinit();
  // The last deinit has reset the state, so this call searches and the count goes from 1 to 2. The
  // call after it finds the search done, although it found no libraries, and the count stays at 2.
  load_plugins_on_first_use();
  CHECK(g_searches == 2);
  load_plugins_on_first_use();
  CHECK(g_searches == 2);
  set_plugin_discovery(nullptr);
}

TEST_CASE("the missing-decoder message names the format and the folders searched", "[plugins]") {
  // Before a search has run there are no folders to name, so the message ends after the format.
  CHECK(no_decoder_message(orvi_compression_HEVC) == "No decoder for HEVC images");
  set_plugin_discovery(empty_search);
  load_plugins_on_first_use();
  const struct {
    orvi_compression_format format;
    const char* text;
  } cases[] = {
      {orvi_compression_HEVC, "No decoder for HEVC images"},
      {orvi_compression_AV1, "No decoder for AV1 images"},
      {orvi_compression_AVC, "No decoder for AVC images"},
      {orvi_compression_JPEG, "No decoder for JPEG images"},
      {orvi_compression_JPEG2000, "No decoder for JPEG 2000 images"},
      {orvi_compression_HTJ2K, "No decoder for high-throughput JPEG 2000 images"},
      {orvi_compression_VVC, "No decoder for VVC images"},
      {orvi_compression_undefined, "No decoder for images of compression format 0"},
  };
  // The text depends on the format and the last search, not on what is registered: AVC gets the
  // same message although the built-in test record supports it. The undefined format has no name
  // and appears as its number, 0.
  for (const auto& c : cases) {
    CHECK(no_decoder_message(c.format) ==
          std::string(c.text) + " (no plug-ins were found in /nowhere/a, /nowhere/b)");
  }
  set_plugin_discovery(nullptr);
}

TEST_CASE("a dropped plug-in stays set up and loaded while something made from it lives",
          "[plugins]") {
  static const orvi_decoder_plugin decoder = make_decoder(4, prio_htj2k_30, "held-dec");
  static const orvi_encoder_plugin encoder = make_encoder(orvi_compression_HTJ2K, "held-enc", 10);
  // Both fake libraries point to this local counter, so they must be closed before the test case
  // ends. The two holds are reset at its end for that as well.
  std::atomic<int> closed{0};
  // Comes before the registration, so that the single library_deinit further down is the last one
  // and drops the records.
  REQUIRE(library_init().ok());
  auto libraries = one_library(&decoder, orvi_plugin_type_decoder, &closed);
  libraries.push_back(std::make_unique<FakeLibrary>(&encoder, orvi_plugin_type_encoder, &closed));
  std::vector<const orvi_plugin_info*> loaded;
  // Ownership of the libraries passes to the registry; the list receives an entry for each one
  // that was registered.
  register_plugin_libraries(std::move(libraries), &loaded);
  REQUIRE(loaded.size() == 2);

  PluginHold decoder_hold, encoder_hold;
  // The lookup fills the hold along with returning the record, so the record cannot be dropped in
  // between. An encoder is found through its descriptor instead, and needs the separate
  // hold_encoder call.
  REQUIRE(get_decoder(orvi_compression_HTJ2K, "held-dec", &decoder_hold) == &decoder);
  CHECK(decoder_hold);
  const auto descriptors = get_filtered_encoder_descriptors(orvi_compression_HTJ2K, "held-enc");
  REQUIRE(descriptors.size() == 1);
  CHECK(std::string(orvi_encoder_descriptor_get_name(descriptors[0])) == "fake");
  REQUIRE(hold_encoder(&encoder, &encoder_hold));
  CHECK(encoder_hold);

  // The last deinit: the records are chosen no more and cannot be held
  // again, but stay set up, and their libraries open, for their holders.
  const int deinit_before = g_deinit_calls;
  // Removal from the lists and the clean-up are separate steps: the first happens here at once,
  // the second waits for the holds. Unloading now would pull the code away from under whatever
  // still uses the plug-in.
  library_deinit();
  CHECK(get_decoder(orvi_compression_HTJ2K, "held-dec") == nullptr);
  CHECK(get_filtered_encoder_descriptors(orvi_compression_HTJ2K, "held-enc").empty());
  PluginHold late;
  CHECK_FALSE(hold_decoder(&decoder, &late));
  CHECK_FALSE(hold_encoder(&encoder, &late));
  CHECK(g_deinit_calls == deinit_before);
  CHECK(closed == 0);
  // The descriptor handed out stays valid, and answers nothing of its
  // record any more; no encoder is made from it.
  CHECK(descriptors[0]->plugin == &encoder);
  CHECK(orvi_encoder_descriptor_get_name(descriptors[0]) == nullptr);
  CHECK(orvi_encoder_descriptor_get_compression_format(descriptors[0]) ==
        orvi_compression_undefined);
  orvi_encoder* made = nullptr;
  // The null context does not matter here, because the call is refused on account of the
  // descriptor, whose plug-in is no longer loaded.
  const orvi_error refused = orvi_context_get_encoder(nullptr, descriptors[0], &made);
  CHECK(refused.code == orvi_error_Plugin_loading_error);
  CHECK(refused.subcode == orvi_suberror_Plugin_is_not_loaded);
  CHECK(made == nullptr);

  // Each library ends with its last holder, after its record's clean-up.
  decoder_hold.reset();
  // The holds are independent: releasing the decoder's cleans up and closes its own library, while
  // the encoder's stays open until the second reset.
  CHECK(g_deinit_calls == deinit_before + 1);
  CHECK(closed == 1);
  encoder_hold.reset();
  CHECK(g_deinit_calls == deinit_before + 2);
  CHECK(closed == 2);
}

namespace {

// A search that finds one library, and opens it only when no search has
// tried its file.
std::atomic<int> g_opened{0};
std::atomic<int> g_kept_closed{0};
const orvi_decoder_plugin kept_decoder = make_decoder(4, prio_evc_20, "kept-dec");
PluginSearch remembering_search(std::set<std::string>* seen) {
  g_searches++;
  PluginSearch found{{"/nowhere/kept"}, {}};
  // The insertion succeeds just once for a path, and the registry passes the same set to later
  // searches. Those return the folder but no library, so the record stays available only because
  // the registry kept the library from the first search.
  if (seen->insert("/nowhere/kept/kept.so").second) {
    g_opened++;
    found.libraries = one_library(&kept_decoder, orvi_plugin_type_decoder, &g_kept_closed);
  }
  return found;
}

// A search that looks a decoder up on another thread, which cannot finish
// while the searching thread holds the registry's lock.
PluginSearch lookup_search(std::set<std::string>*) {
  // The result of the lookup is ignored; what counts is that it finishes. A lookup made from
  // within a search must not start another one either, or the count checked below would be higher.
  g_searches++;
  auto lookup =
      std::async(std::launch::async, [] { return get_decoder(orvi_compression_EVC, nullptr); });
  // Waits with a limit, because a plain get would hang the test run for good if the lookup were
  // blocked.
  if (lookup.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    std::fprintf(stderr, "the search runs under the registry's lock\n");
    std::_Exit(3);  // the lookup would never end, nor the future's destructor
  }
  return {{"/nowhere"}, {}};
}

}  // namespace

TEST_CASE("the libraries of a search stay after the last deinit and are not opened again",
          "[plugins]") {
  set_plugin_discovery(remembering_search);
  for (int pair = 0; pair < 3; pair++) {
    REQUIRE(library_init().ok());
    CHECK(get_decoder(orvi_compression_EVC, "kept-dec") == &kept_decoder);
    library_deinit();
  }
  // Each pair brings the use count back to 0, so each init searches again: three searches, but the
  // file is opened in the first one alone and never closed.
  CHECK(g_searches == 3);
  CHECK(g_opened == 1);
  CHECK(g_kept_closed == 0);
  CHECK(get_decoder(orvi_compression_EVC, "kept-dec") == &kept_decoder);
  // It stays for the process: nothing needs to hold it.
  PluginHold hold;
  // The call succeeds and yet leaves the hold empty, so callers must judge by the returned value
  // and not by the hold.
  CHECK(hold_decoder(&kept_decoder, &hold));
  CHECK_FALSE(hold);
  set_plugin_discovery(nullptr);
}

TEST_CASE("the search runs without the registry's lock", "[plugins]") {
  set_plugin_discovery(lookup_search);
  // Covers both ways into a search: library_init runs the first, and the first use after the
  // deinit runs the second. The lookup has to get through in each.
  REQUIRE(library_init().ok());
  library_deinit();
  load_plugins_on_first_use();
  CHECK(g_searches == 2);
  set_plugin_discovery(nullptr);
}
