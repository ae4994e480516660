// Files of other writers that the library reads through its public
// interface although they stray from what its own writer makes
// (tests/support/foreign_files): a later iinf version, a primary item that
// gives way to an alternative, junk after the last box, sequences without
// pitm or iloc, configurations that misstate the coded format, and coded
// data with more parameter sets than the picture uses. Coded pictures are
// held against dav1d and ffmpeg.
#include <catch2/catch_test_macros.hpp>
#include <catch2/generators/catch_generators.hpp>
#include <memory>
#include <string>
#include <vector>

#include "api/codec_test_support.h"
#include "liborvi/orvi.h"
#include "support/codec_file_builder.h"
#include "support/codec_streams.h"
#include "support/foreign_files.h"
#include "support/undecodable_files.h"

namespace ff = foreign_files;
using codec_test::Image;
using plugin_harness::Bytes;

namespace {

using ContextPtr = std::unique_ptr<orvi_context, void (*)(orvi_context*)>;

ContextPtr read(const Bytes& file, orvi_error* err) {
  ContextPtr ctx(orvi_context_alloc(), orvi_context_free);
  REQUIRE(ctx);
  *err = orvi_context_read_from_memory(ctx.get(), file.data(), file.size(), nullptr);
  return ctx;
}

std::string text(const orvi_error& err) { return err.message ? err.message : ""; }

// The primary image's id, and whether it decodes to undecodable_files'
// picture n as interleaved RGB.
orvi_item_id primary_id(orvi_context* ctx) {
  orvi_item_id id = 0;
  orvi_error err = orvi_context_get_primary_image_ID(ctx, &id);
  INFO(text(err));
  REQUIRE(err.code == orvi_error_Ok);
  return id;
}

void require_primary_is_picture(orvi_context* ctx, int n, uint32_t width, uint32_t height) {
  orvi_image_handle* handle = nullptr;
  orvi_error err = orvi_context_get_primary_image_handle(ctx, &handle);
  INFO(text(err));
  REQUIRE(err.code == orvi_error_Ok);
  orvi_image* raw = nullptr;
  err = orvi_decode_image(handle, &raw, orvi_colorspace_RGB, orvi_chroma_interleaved_RGB, nullptr);
  orvi_image_handle_release(handle);
  Image img(raw);
  INFO(text(err));
  REQUIRE(err.code == orvi_error_Ok);
  REQUIRE(orvi_image_get_width(img.get(), orvi_channel_interleaved) == static_cast<int>(width));
  REQUIRE(orvi_image_get_height(img.get(), orvi_channel_interleaved) == static_cast<int>(height));
  size_t stride = 0;
  const uint8_t* p = orvi_image_get_plane_readonly2(img.get(), orvi_channel_interleaved, &stride);
  REQUIRE(p);
  int differing = 0;
  for (uint32_t y = 0; y < height; y++) {
    for (uint32_t x = 0; x < width; x++) {
      for (int c = 0; c < 3; c++) {
        if (p[y * stride + x * 3 + static_cast<uint32_t>(c)] !=
            undecodable_files::picture(n, x, y, c))
          differing++;
      }
    }
  }
  CHECK(differing == 0);
}

// The primary image decoded in its coded form.
orvi_error decode_primary(orvi_context* ctx, Image* out) {
  orvi_image_handle* handle = nullptr;
  orvi_error err = orvi_context_get_primary_image_handle(ctx, &handle);
  if (err.code != orvi_error_Ok) return err;
  orvi_image* raw = nullptr;
  err = orvi_decode_image(handle, &raw, orvi_colorspace_undefined, orvi_chroma_undefined, nullptr);
  orvi_image_handle_release(handle);
  out->reset(raw);
  return err;
}

std::vector<std::string> warnings_of(orvi_image* img) {
  std::vector<std::string> out;
  for (int i = 0;; i++) {
    orvi_error w{};
    if (orvi_image_get_decoding_warnings(img, i, &w, 1) != 1) break;
    out.push_back(text(w));
  }
  return out;
}

// One aomenc frame of the smooth pattern, as low-overhead OBUs.
Bytes aomenc(int width, int height, const char* chroma) {
  std::string path;
  return codec_streams::aomenc_stream(codec_streams::Picture(width, height, chroma, 8), &path);
}

}  // namespace

TEST_CASE("an iinf of any version after 0 is read with its 32-bit entry count", "[foreign]") {
  const uint8_t version = GENERATE(0, 1, 2, 3);
  CAPTURE(int(version));
  orvi_error err{};
  ContextPtr ctx = read(ff::iinf_of_version(version), &err);
  INFO(text(err));
  REQUIRE(err.code == orvi_error_Ok);
  CHECK(orvi_context_get_number_of_top_level_images(ctx.get()) == 2);
  CHECK(primary_id(ctx.get()) == 1);
  require_primary_is_picture(ctx.get(), 0, 8, 6);
}

TEST_CASE("a primary item that is no decodable image gives way to its first decodable alternative",
          "[foreign]") {
  SECTION("in an altr group: the tmap, the unknown item and the refused image are passed over") {
    orvi_error err{};
    ContextPtr ctx = read(ff::gain_map_primary(true), &err);
    INFO(text(err));
    REQUIRE(err.code == orvi_error_Ok);
    CHECK(primary_id(ctx.get()) == 1);
    require_primary_is_picture(ctx.get(), 0, 8, 6);
    // The images of the file stay as they were: 1 and the refused 3.
    CHECK(orvi_context_get_number_of_top_level_images(ctx.get()) == 2);
    CHECK(orvi_context_is_top_level_image_ID(ctx.get(), 3));
  }
  SECTION("without a group, the file is refused as before") {
    orvi_error err{};
    ContextPtr ctx = read(ff::gain_map_primary(false), &err);
    CHECK(err.code == orvi_error_Invalid_input);
    CHECK(text(err) == "Primary item 10 is not an image item");
  }
}

TEST_CASE("a tail after the last box is ignored; a cut-short box is not", "[foreign]") {
  const Bytes file = ff::iinf_of_version(0);
  // The ftyp alone, then the tail: before the boxes the file needs.
  const Bytes ftyp(file.begin(), file.begin() + file[3]);
  Bytes cut_mdat = file;
  cut_mdat.resize(file.size() - 10);
  struct Case {
    const char* name;
    Bytes bytes;
    const char* error;  // nullptr: reads and decodes
  };
  const std::vector<Case> cases = {
      {"four bytes", ff::with_tail(file, ff::short_tail()), nullptr},
      {"a box of an unknown type past the end",
       ff::with_tail(file, ff::tail_claiming_box_past_end()), nullptr},
      {"an mdat cut short", cut_mdat, "Box 'mdat' has size "},
      {"a tail right after the ftyp", ff::with_tail(ftyp, ff::tail_claiming_box_past_end()),
       "Box 'junk' has size 218103808, but only 12 bytes are left"},
      {"four bytes right after the ftyp", ff::with_tail(ftyp, ff::short_tail()),
       "Box header is cut short: 4 bytes left"},
  };
  for (const Case& c : cases) {
    INFO(c.name);
    orvi_error err{};
    ContextPtr ctx = read(c.bytes, &err);
    INFO(text(err));
    if (c.error) {
      CHECK(err.code == orvi_error_Invalid_input);
      CHECK(text(err).find(c.error) == 0);
      continue;
    }
    REQUIRE(err.code == orvi_error_Ok);
    require_primary_is_picture(ctx.get(), 0, 8, 6);
  }
}

TEST_CASE("a sequence whose meta lacks pitm or iloc opens: tracks, and no image", "[foreign]") {
  struct Case {
    const char* name;
    bool pitm, iloc;
  };
  const Case c = GENERATE(Case{"no-pitm", false, true}, Case{"no-iloc", true, false},
                          Case{"neither", false, false});
  INFO(c.name);
  const Bytes obus = aomenc(64, 48, "420");
  const Bytes file = ff::av1_sequence_without(obus, 64, 48, c.pitm, c.iloc);
  {
    // Its moov, the last box, cut short: refused as before.
    orvi_error cut{};
    ContextPtr refused = read(Bytes(file.begin(), file.end() - 10), &cut);
    CHECK(cut.code == orvi_error_Invalid_input);
    CHECK(text(cut).find("Box 'moov' has size ") == 0);
  }
  orvi_error err{};
  ContextPtr ctx = read(file, &err);
  INFO(text(err));
  REQUIRE(err.code == orvi_error_Ok);

  CHECK(orvi_context_get_number_of_top_level_images(ctx.get()) == 0);
  orvi_image_handle* handle = nullptr;
  err = orvi_context_get_primary_image_handle(ctx.get(), &handle);
  CHECK(err.code != orvi_error_Ok);
  CHECK(text(err) == "No primary image");

  REQUIRE(orvi_context_number_of_sequence_tracks(ctx.get()) == 1);
  std::unique_ptr<orvi_track, void (*)(orvi_track*)> track(orvi_context_get_track(ctx.get(), 0),
                                                           orvi_track_release);
  REQUIRE(track);
  orvi_image* raw = nullptr;
  err = orvi_track_decode_next_image(track.get(), &raw, orvi_colorspace_undefined,
                                     orvi_chroma_undefined, nullptr);
  Image frame(raw);
  INFO(text(err));
  REQUIRE(err.code == orvi_error_Ok);
  const Image reference = codec_test::dav1d_decode(obus, false, std::string("seq-") + c.name, 64,
                                                   48, orvi_chroma_420, 8);
  codec_test::require_equal(frame.get(), reference.get());
}

TEST_CASE("a single AV1 image comes as coded where av1C misstates its chroma", "[foreign]") {
  const Bytes obus = aomenc(64, 48, "422");
  // av1C says 4:4:4 (no subsampling) over the 4:2:2 stream.
  const Bytes file = ff::av1_with_announced_subsampling(obus, 64, 48, 0, 0);
  const codec_test::Decoded ours = codec_test::library_decode(file);
  REQUIRE(orvi_image_get_chroma_format(ours.image.get()) == orvi_chroma_422);
  const Image reference =
      codec_test::dav1d_decode(obus, false, "av1-422-as-444", 64, 48, orvi_chroma_422, 8);
  codec_test::require_equal(ours.image.get(), reference.get());
  const std::vector<std::string> warnings = warnings_of(ours.image.get());
  REQUIRE(warnings.size() == 1);
  CHECK(warnings[0] ==
        "The decoded image has chroma format 2 where the configuration announces 3; the image is "
        "returned as decoded");

  // As converted for display, too.
  const Image rgb =
      codec_test::library_decode_as(file, orvi_colorspace_RGB, orvi_chroma_interleaved_RGB);
  CHECK(warnings_of(rgb.get()).size() == 1);
}

// A thumbnail as a real writer made it: its data carries its master's
// sequence header before its own. The decoder codes the frame with the last
// header before it.
TEST_CASE("the AV1 sequence header that governs the frame is the last one before it", "[foreign]") {
  const Bytes own = aomenc(64, 48, "420");
  const Bytes other = aomenc(96, 80, "420");
  const Image reference =
      codec_test::dav1d_decode(own, false, "av1-own", 64, 48, orvi_chroma_420, 8);

  SECTION("another image's header first, in the data: decodes") {
    const Bytes file = ff::av1_with_sequence_headers(own, other, own, 64, 48);
    const codec_test::Decoded ours = codec_test::library_decode(file);
    codec_test::require_equal(ours.image.get(), reference.get());
    CHECK(warnings_of(ours.image.get()).empty());
  }
  SECTION("another image's header in av1C, the own one in the data: decodes") {
    const Bytes file = ff::av1_with_sequence_headers(other, own, own, 64, 48);
    codec_test::require_equal(codec_test::library_decode(file).image.get(), reference.get());
  }
  SECTION("the other header last before the frame: refused") {
    // av1C holds the own header, the data the other's, then the own frame
    // without its header.
    const Bytes file = ff::av1_with_sequence_headers(
        own, other, ff::av1_obus_without_sequence_header(own), 64, 48);
    orvi_error err{};
    ContextPtr ctx = read(file, &err);
    REQUIRE(err.code == orvi_error_Ok);
    Image img;
    err = decode_primary(ctx.get(), &img);
    CHECK(err.code == orvi_error_Invalid_input);
    CHECK(err.subcode == orvi_suberror_Invalid_image_size);
    CHECK(text(err) ==
          "The AV1 sequence header gives a picture of 96x80 pixels where the item announces 64x48");
  }
}

// Parameter sets of an x265 stream with a second SPS of another size and id
// beside the one the slices use; the governing SPS is the one the slice's PPS
// names, the last of its id before the slice.
TEST_CASE("the HEVC sequence parameter set that governs the picture is the one its PPS names",
          "[foreign]") {
  std::string path;
  const ff::HevcUnits units =
      ff::hevc_units(codec_streams::x265_stream(codec_streams::Picture(64, 48, "420", 8), &path));
  const Bytes &vps = units.vps, &sps = units.sps, &pps = units.pps;
  const std::vector<Bytes>& slices = units.slices;
  const Bytes other_id = codec_files::hevc_sps_with(sps, 1, 32, 16);
  const Bytes fitting_other_id = codec_files::hevc_sps_with(sps, 1, 0, 0);
  const Bytes small_same_id = codec_files::hevc_sps_with(sps, 0, 32, 16);
  std::vector<Bytes> sps_then_slices = {sps, pps};
  sps_then_slices.insert(sps_then_slices.end(), slices.begin(), slices.end());

  struct Case {
    const char* name;
    std::vector<Bytes> config, data;
    bool decodes;
  };
  const std::vector<Case> cases = {
      {"another SPS of id 1 after it", {vps, sps, other_id, pps}, slices, true},
      {"another SPS of id 1 before it", {vps, other_id, sps, pps}, slices, true},
      {"a 32x16 SPS of id 0, replaced in the data",
       {vps, small_same_id, pps},
       sps_then_slices,
       true},
      // Refused before the codec runs, though the set of id 1 fits.
      {"the governing SPS of id 0 says 32x16",
       {vps, small_same_id, fitting_other_id, pps},
       slices,
       false},
  };
  for (size_t n = 0; n < cases.size(); n++) {
    const Case& c = cases[n];
    INFO(c.name);
    const std::vector<Bytes>& config = c.config;
    const std::vector<Bytes>& data = c.data;
    const Bytes file = ff::hevc_with_units(config, data, 64, 48);
    orvi_error err{};
    ContextPtr ctx = read(file, &err);
    REQUIRE(err.code == orvi_error_Ok);
    Image img;
    err = decode_primary(ctx.get(), &img);
    INFO(text(err));
    if (!c.decodes) {
      CHECK(err.code == orvi_error_Invalid_input);
      CHECK(err.subcode == orvi_suberror_Invalid_image_size);
      CHECK(text(err) ==
            "The HEVC sequence parameter set gives a picture of 32x16 pixels where "
            "the item announces 64x48");
      continue;
    }
    REQUIRE(err.code == orvi_error_Ok);
    // ffmpeg on the same units in the same order.
    Bytes annexb;
    for (const auto* units : {&config, &data}) {
      for (const Bytes& nal : *units) {
        heif_builder::append(annexb, {0, 0, 0, 1});
        heif_builder::append(annexb, nal);
      }
    }
    const Image reference =
        codec_test::ffmpeg_hevc(annexb, "two-sps-" + std::to_string(n), 64, 48, orvi_chroma_420, 8);
    codec_test::require_equal(img.get(), reference.get());
  }
}
