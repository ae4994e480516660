// Alpha and thumbnails written through the public interface: alpha as an
// auxiliary image for codecs without alpha (the VVC test codec), kept as a
// component by 'unci', dropped when the options say so; thumbnails scaled to
// their box with the ratio kept. Each file is read back in a fresh context.

#include <catch2/catch_test_macros.hpp>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "api/api_test_util.h"
#include "api/test_plugins.h"
#include "liborvi/orvi.h"

using namespace api_test;

namespace {

// Encodes RGB and RGBA pictures with one context, serialises them, reopens the bytes in another
// and inspects the result through its primary handle. Sources come from make_planar_image or a
// hand-filled interleaved buffer. encoder_for registers the test plug-ins before it looks up a
// codec, so a test needs no setup call of its own. Because the VVC test codec holds raw samples,
// decoded planes can be compared for exact equality. Handles, images and contexts are put into
// owning pointers soon after they are returned, and raw pointers are used only while their owner
// lives.
EncoderPtr encoder_for(orvi_compression_format format) {
  test_plugins::register_test_plugins();
  orvi_encoder* e = nullptr;
  REQUIRE(orvi_context_get_encoder_for_format(nullptr, format, &e).code == orvi_error_Ok);
  return EncoderPtr(e);
}

// The order matters: make_planar_image offsets plane i by i * 50, so alpha, as plane 3, starts at
// 150. The thumbnail test drops the last entry to get plain RGB, so alpha must stay last.
const std::vector<orvi_channel> kRGBA = {orvi_channel_R, orvi_channel_G, orvi_channel_B,
                                         orvi_channel_Alpha};

// With LIBORVI_TEST_OUTPUT_DIR set (CTest sets it), the files read back are kept there (for the
// conformance check), under a running number. Files of the VVC test codec are not: its items
// hold raw samples, no VVC bitstream (codec_derived_apitest writes the same layouts with the
// real codecs).
void keep(const std::vector<uint8_t>& bytes) {
  // The counter belongs to the process and is incremented before use, so the first file kept gets
  // number 1.
  static int count = 0;
  const char* dir = std::getenv("LIBORVI_TEST_OUTPUT_DIR");
  if (!dir) return;
  std::ofstream out(std::string(dir) + "/alpha_thumbnail_" + std::to_string(++count) + ".heif",
                    std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // A stream that failed to open also fails on write, so this one check covers both a bad
  // directory and a short write.
  REQUIRE(out.good());
}

ContextPtr read_back(const std::vector<uint8_t>& bytes, orvi_compression_format format) {
  // write_to_memory reports failure as an empty vector, so a failed write is caught here and not
  // as a confusing parse error.
  REQUIRE_FALSE(bytes.empty());
  if (format != orvi_compression_VVC) keep(bytes);
  auto ctx = new_context();
  orvi_error err = orvi_context_read_from_memory(ctx.get(), bytes.data(), bytes.size(), nullptr);
  // The message may be null, and building a string from null is undefined, hence the fallback to
  // an empty text.
  INFO((err.message ? err.message : ""));
  REQUIRE(err.code == orvi_error_Ok);
  return ctx;
}

HandlePtr primary(orvi_context* ctx) {
  orvi_image_handle* h = nullptr;
  REQUIRE(orvi_context_get_primary_image_handle(ctx, &h).code == orvi_error_Ok);
  return HandlePtr(h);
}

void require_same_plane(const orvi_image* a, orvi_channel ca, const orvi_image* b,
                        orvi_channel cb) {
  // The size of plane a is the reference. Plane b must match it before any sample is read, which
  // keeps the loops inside both buffers.
  int w = orvi_image_get_width(a, ca), h = orvi_image_get_height(a, ca);
  REQUIRE(orvi_image_get_width(b, cb) == w);
  REQUIRE(orvi_image_get_height(b, cb) == h);
  // Each plane has its own stride, since row padding may differ between two images of equal width.
  size_t sa = 0, sb = 0;
  const uint8_t* pa = orvi_image_get_plane_readonly2(a, ca, &sa);
  const uint8_t* pb = orvi_image_get_plane_readonly2(b, cb, &sb);
  REQUIRE(pa);
  REQUIRE(pb);
  for (int y = 0; y < h; y++) {
    // Samples are read as single bytes, so this fits planes of up to 8 bits. The conversion to int
    // makes a failure print numbers instead of characters.
    for (int x = 0; x < w; x++) REQUIRE(int{pa[y * sa + x]} == int{pb[y * sb + x]});
  }
}

std::vector<uint8_t> encode_rgba(orvi_compression_format format, bool save_alpha,
                                 bool premultiplied) {
  auto encoder = encoder_for(format);
  // At 12x8 the pattern wraps in places: the last alpha sample is 11 * 7 + 7 * 13 + 3 * 50 = 318,
  // stored as 62.
  auto input = make_planar_image(12, 8, orvi_colorspace_RGB, orvi_chroma_444, kRGBA, 8);
  REQUIRE(input);
  // Only the flag is set and the samples stay as they are, so the same reference planes hold for
  // both settings.
  if (premultiplied) orvi_image_set_premultiplied_alpha(input.get(), 1);
  auto ctx = new_context();
  orvi_encoding_options* options = orvi_encoding_options_alloc();
  options->save_alpha_channel = save_alpha ? 1 : 0;
  orvi_error err =
      orvi_context_encode_image(ctx.get(), input.get(), encoder.get(), options, nullptr);
  // Freed before the REQUIRE below, which throws on failure and would otherwise leak the options.
  orvi_encoding_options_free(options);
  INFO((err.message ? err.message : ""));
  REQUIRE(err.code == orvi_error_Ok);
  return write_to_memory(ctx.get());
}

}  // namespace

// Follows the alpha from the file structure to the samples: first the counts and flags on the
// primary handle, then the auxiliary image's type, and last a decode of the primary, which has to
// bring the alpha plane back from the other item.
TEST_CASE("alpha through a codec without alpha is an auxiliary image", "[alpha][api]") {
  for (bool premultiplied : {false, true}) {
    INFO("premultiplied " << premultiplied);
    auto ctx =
        read_back(encode_rgba(orvi_compression_VVC, true, premultiplied), orvi_compression_VVC);
    // The alpha image is hidden: one top-level image.
    CHECK(orvi_context_get_number_of_top_level_images(ctx.get()) == 1);
    auto h = primary(ctx.get());
    CHECK(orvi_image_handle_has_alpha_channel(h.get()) == 1);
    CHECK(orvi_image_handle_is_premultiplied_alpha(h.get()) == (premultiplied ? 1 : 0));
    // Filter 0 leaves nothing out, so alpha is counted here, while the OMIT_ALPHA filter must
    // bring the count to 0. A REQUIRE, because the ID list below has room for exactly one entry.
    REQUIRE(orvi_image_handle_get_number_of_auxiliary_images(h.get(), 0) == 1);
    CHECK(orvi_image_handle_get_number_of_auxiliary_images(
              h.get(), LIBORVI_AUX_IMAGE_FILTER_OMIT_ALPHA) == 0);

    orvi_item_id aux_id = 0;
    REQUIRE(orvi_image_handle_get_list_of_auxiliary_image_IDs(h.get(), 0, &aux_id, 1) == 1);
    orvi_image_handle* ah = nullptr;
    REQUIRE(orvi_image_handle_get_auxiliary_image_handle(h.get(), aux_id, &ah).code ==
            orvi_error_Ok);
    HandlePtr aux(ah);
    const char* type = nullptr;
    REQUIRE(orvi_image_handle_get_auxiliary_type(aux.get(), &type).code == orvi_error_Ok);
    // A CHECK lets the test go on after a mismatch, so the type string is still released below.
    CHECK(std::string(type) == "urn:mpeg:mpegB:cicp:systems:auxiliary:alpha");
    orvi_image_handle_release_auxiliary_type(aux.get(), &type);

    orvi_image* out = nullptr;
    REQUIRE(orvi_decode_image(h.get(), &out, orvi_colorspace_RGB, orvi_chroma_444, nullptr).code ==
            orvi_error_Ok);
    ImagePtr decoded(out);
    // make_planar_image is deterministic, so calling it with the same arguments rebuilds the
    // picture that encode_rgba encoded.
    auto input = make_planar_image(12, 8, orvi_colorspace_RGB, orvi_chroma_444, kRGBA, 8);
    for (orvi_channel c : kRGBA) require_same_plane(input.get(), c, out, c);
  }
}

TEST_CASE("interleaved RGBA gives its alpha to the auxiliary image", "[alpha][api]") {
  auto encoder = encoder_for(orvi_compression_VVC);
  orvi_image* img = nullptr;
  REQUIRE(orvi_image_create(5, 3, orvi_colorspace_RGB, orvi_chroma_interleaved_RGBA, &img).code ==
          orvi_error_Ok);
  ImagePtr input(img);
  // The plane is 5 pixels wide but holds four bytes per pixel, so each row has 20 sample bytes
  // before any padding. That is why the loops run to 5 * 4.
  REQUIRE(orvi_image_add_plane(img, orvi_channel_interleaved, 5, 3, 8).code == orvi_error_Ok);
  size_t stride = 0;
  uint8_t* p = orvi_image_get_plane2(img, orvi_channel_interleaved, &stride);
  for (int y = 0; y < 3; y++) {
    // The largest value is 19 * 9 + 2 * 31 = 233, so nothing wraps. Alpha is every fourth byte,
    // starting with 27 in the first pixel.
    for (int x = 0; x < 5 * 4; x++) p[y * stride + x] = static_cast<uint8_t>(x * 9 + y * 31);
  }
  auto ctx = new_context();
  // Null options select the defaults, and the auxiliary image count below shows that these save
  // alpha.
  REQUIRE(orvi_context_encode_image(ctx.get(), img, encoder.get(), nullptr, nullptr).code ==
          orvi_error_Ok);
  auto back = read_back(write_to_memory(ctx.get()), orvi_compression_VVC);
  auto h = primary(back.get());
  CHECK(orvi_image_handle_get_number_of_auxiliary_images(h.get(), 0) == 1);
  orvi_image* out = nullptr;
  REQUIRE(
      orvi_decode_image(h.get(), &out, orvi_colorspace_RGB, orvi_chroma_interleaved_RGBA, nullptr)
          .code == orvi_error_Ok);
  ImagePtr decoded(out);
  size_t s2 = 0;
  const uint8_t* q = orvi_image_get_plane_readonly2(out, orvi_channel_interleaved, &s2);
  for (int y = 0; y < 3; y++) {
    // p still points into the source image, which input owns until the end of the test.
    for (int x = 0; x < 5 * 4; x++) REQUIRE(int{q[y * s2 + x]} == int{p[y * stride + x]});
  }
}

TEST_CASE("alpha is dropped when the options say so, and kept in-band by unci", "[alpha][api]") {
  SECTION("no alpha saved") {
    for (auto format : {orvi_compression_VVC, orvi_compression_uncompressed}) {
      INFO("format " << format);
      auto ctx = read_back(encode_rgba(format, false, false), format);
      auto h = primary(ctx.get());
      CHECK(orvi_image_handle_has_alpha_channel(h.get()) == 0);
      CHECK(orvi_image_handle_get_number_of_auxiliary_images(h.get(), 0) == 0);
      orvi_image* out = nullptr;
      // Undefined colour space and chroma leave the output layout to the library. The R plane
      // found below shows that the colour came back as RGB.
      REQUIRE(orvi_decode_image(h.get(), &out, orvi_colorspace_undefined, orvi_chroma_undefined,
                                nullptr)
                  .code == orvi_error_Ok);
      ImagePtr decoded(out);
      CHECK(orvi_image_has_channel(out, orvi_channel_Alpha) == 0);
      CHECK(orvi_image_has_channel(out, orvi_channel_R) == 1);
    }
  }
  SECTION("unci keeps alpha as a component") {
    auto ctx = read_back(encode_rgba(orvi_compression_uncompressed, true, false),
                         orvi_compression_uncompressed);
    auto h = primary(ctx.get());
    CHECK(orvi_context_get_number_of_top_level_images(ctx.get()) == 1);
    // The two checks belong together: alpha is reported, yet no auxiliary image carries it, so it
    // must be stored within the image itself.
    CHECK(orvi_image_handle_has_alpha_channel(h.get()) == 1);
    CHECK(orvi_image_handle_get_number_of_auxiliary_images(h.get(), 0) == 0);
  }
}

TEST_CASE("thumbnails fit their box with the ratio kept", "[thumbnail][api]") {
  struct Case {
    int width, height, box;
    int thumb_width, thumb_height;  // 0: no thumbnail
    bool alpha;
  };
  // The longer side is scaled to the box and the other follows: 40x20 in 10 gives 10 and 20 * 10 /
  // 40 = 5. A picture whose longer side already equals or is below the box gets no thumbnail, as
  // with 40x20 in 40 or 64.
  const std::vector<Case> cases = {
      {40, 20, 10, 10, 5, false}, {20, 40, 16, 8, 16, true},
      {30, 30, 7, 7, 7, false},   {40, 20, 40, 0, 0, false},  // fits already
      {40, 20, 64, 0, 0, false},
  };
  for (const auto& c : cases) {
    INFO(c.width << "x" << c.height << " in " << c.box);
    for (auto format : {orvi_compression_VVC, orvi_compression_uncompressed}) {
      INFO("format " << format);
      auto encoder = encoder_for(format);
      auto input = make_planar_image(
          c.width, c.height, orvi_colorspace_RGB, orvi_chroma_444,
          c.alpha ? kRGBA : std::vector<orvi_channel>(kRGBA.begin(), kRGBA.end() - 1), 8);
      auto ctx = new_context();
      orvi_image_handle* mh = nullptr;
      REQUIRE(orvi_context_encode_image(ctx.get(), input.get(), encoder.get(), nullptr, &mh).code ==
              orvi_error_Ok);
      HandlePtr master(mh);
      // Starts as a non-null dummy so that the null check below proves the library wrote the
      // result itself when it made no thumbnail.
      orvi_image_handle* th = reinterpret_cast<orvi_image_handle*>(1);
      orvi_error err = orvi_context_encode_thumbnail(ctx.get(), input.get(), master.get(),
                                                     encoder.get(), nullptr, c.box, &th);
      INFO((err.message ? err.message : ""));
      // Must come before the handle gets an owner: after a failed call th could still be the
      // dummy, which must never be released.
      REQUIRE(err.code == orvi_error_Ok);
      HandlePtr thumb(th);
      CHECK((th != nullptr) == (c.thumb_width != 0));

      auto back = read_back(write_to_memory(ctx.get()), format);
      CHECK(orvi_context_get_number_of_top_level_images(back.get()) == 1);
      auto h = primary(back.get());
      const int n = orvi_image_handle_get_number_of_thumbnails(h.get());
      REQUIRE(n == (c.thumb_width ? 1 : 0));
      // Cases without a thumbnail end here, and the loop goes on with the next format.
      if (n == 0) continue;
      orvi_item_id tid = 0;
      REQUIRE(orvi_image_handle_get_list_of_thumbnail_IDs(h.get(), &tid, 1) == 1);
      orvi_image_handle* rh = nullptr;
      REQUIRE(orvi_image_handle_get_thumbnail(h.get(), tid, &rh).code == orvi_error_Ok);
      HandlePtr read_thumb(rh);
      CHECK(orvi_image_handle_get_width(rh) == c.thumb_width);
      CHECK(orvi_image_handle_get_height(rh) == c.thumb_height);
      // The thumbnail has to carry alpha of its own when the source has it.
      CHECK(orvi_image_handle_has_alpha_channel(rh) == (c.alpha ? 1 : 0));
      orvi_image* out = nullptr;
      REQUIRE(orvi_decode_image(rh, &out, orvi_colorspace_RGB, orvi_chroma_444, nullptr).code ==
              orvi_error_Ok);
      ImagePtr decoded(out);
      CHECK(orvi_image_get_width(out, orvi_channel_R) == c.thumb_width);
      CHECK(orvi_image_has_channel(out, orvi_channel_Alpha) == (c.alpha ? 1 : 0));
    }
  }
}

TEST_CASE("thumbnail arguments are checked", "[thumbnail][api]") {
  auto encoder = encoder_for(orvi_compression_VVC);
  auto input = make_planar_image(20, 10, orvi_colorspace_RGB, orvi_chroma_444,
                                 {orvi_channel_R, orvi_channel_G, orvi_channel_B}, 8);
  auto ctx = new_context();
  orvi_image_handle* mh = nullptr;
  REQUIRE(orvi_context_encode_image(ctx.get(), input.get(), encoder.get(), nullptr, &mh).code ==
          orvi_error_Ok);
  HandlePtr master(mh);
  // Stays null through all the calls below. They pass, in turn, a box of 0, no image, no master
  // and a master from another context.
  orvi_image_handle* th = nullptr;
  CHECK(orvi_context_encode_thumbnail(ctx.get(), input.get(), master.get(), encoder.get(), nullptr,
                                      0, &th)
            .code != orvi_error_Ok);
  CHECK(orvi_context_encode_thumbnail(ctx.get(), nullptr, master.get(), encoder.get(), nullptr, 5,
                                      &th)
            .code != orvi_error_Ok);
  CHECK(
      orvi_context_encode_thumbnail(ctx.get(), input.get(), nullptr, encoder.get(), nullptr, 5, &th)
          .code != orvi_error_Ok);
  auto other = new_context();
  CHECK(orvi_context_encode_thumbnail(other.get(), input.get(), master.get(), encoder.get(),
                                      nullptr, 5, &th)
            .code != orvi_error_Ok);
  // None of the refused calls may hand out a handle, so there is also nothing to release.
  CHECK(th == nullptr);
}
