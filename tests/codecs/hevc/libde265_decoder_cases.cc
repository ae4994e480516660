// The libde265 decoder record on streams of other encoders (the x265 command
// and ffmpeg's libx265), checked sample for sample against ffmpeg's own HEVC
// decoder, and on hostile data.
#include <catch2/catch_test_macros.hpp>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "codecs/hevc/hevc_sps.h"
#include "hevc_test_support.h"

using namespace hevc_test;
using plugin_harness::length_prefixed;
using plugin_harness::read_file;
using plugin_harness::split_annexb;

namespace {

orvi_error decode(const Bytes& config, const Bytes& data, Image* out,
                  const orvi_security_limits* limits = nullptr) {
  return plugin_harness::decode(decoder_record(), config, data, out, limits);
}

// As the harness decodes, in strict mode; the image is dropped.
orvi_error decode_strict(const Bytes& config, const Bytes& data) {
  const orvi_decoder_plugin* dec = decoder_record();
  void* d = nullptr;
  orvi_error err = dec->new_decoder(&d);
  REQUIRE(err.code == orvi_error_Ok);
  // The mode is set before the first push, so it holds for the parameter sets too.
  dec->set_strict_decoding(d, 1);
  err = dec->push_data(d, config.data(), config.size());
  // Each step runs only if the one before it succeeded, so err keeps the first failure, and
  // control still comes to the release of the image and the decoder below.
  if (err.code == orvi_error_Ok) err = dec->push_data(d, data.data(), data.size());
  orvi_image* img = nullptr;
  if (err.code == orvi_error_Ok) err = dec->decode_image(d, &img);
  if (img) orvi_image_release(img);
  dec->free_decoder(d);
  return err;
}

}  // namespace

TEST_CASE("libde265 record describes itself") {
  const orvi_decoder_plugin* dec = decoder_record();
  REQUIRE(dec != nullptr);
  CHECK(dec->plugin_api_version == 8);
  CHECK(std::string(dec->id_name) == "libde265");
  CHECK(dec->does_support_format(orvi_compression_HEVC) == 100);
  CHECK(dec->does_support_format(orvi_compression_AV1) == 0);
  CHECK(dec->does_support_format(orvi_compression_AVC) == 0);
  dec->init_plugin();
  dec->init_plugin();  // idempotent
  dec->deinit_plugin();
  dec->deinit_plugin();
  dec->init_plugin();
  dec->deinit_plugin();
}

TEST_CASE("libde265 record decodes other encoders' streams as ffmpeg does") {
  // Widths and heights that are not multiples of 8, such as 66x34, make the encoder code a larger
  // picture with a conformance window, so the decoder has to crop. The odd 33x17 is used with
  // 4:4:4, where no chroma plane is subsampled.
  static const StreamCase cases[] = {
      {"x265-420-8", Tool::x265, 128, 96, orvi_chroma_420, 8, ""},
      {"x265-420-10", Tool::x265, 66, 34, orvi_chroma_420, 10, ""},
      {"x265-444-8-odd", Tool::x265, 33, 17, orvi_chroma_444, 8, ""},
      {"x265-444-10", Tool::x265, 48, 40, orvi_chroma_444, 10, ""},
      {"x265-422-10", Tool::x265, 50, 30, orvi_chroma_422, 10, ""},
      {"x265-400-8", Tool::x265, 34, 18, orvi_chroma_monochrome, 8, ""},
      {"x265-400-10", Tool::x265, 40, 24, orvi_chroma_monochrome, 10, ""},
      {"x265-420-8-slices", Tool::x265, 160, 128, orvi_chroma_420, 8, "--slices 3 --wpp"},
      // Two temporal sub-layers: the SPS carries sub-layer profile fields.
      {"x265-420-8-sublayers", Tool::x265, 64, 48, orvi_chroma_420, 8, "--temporal-layers"},
      {"ffmpeg-420-8", Tool::ffmpeg, 200, 120, orvi_chroma_420, 8, ""},
      {"ffmpeg-422-8", Tool::ffmpeg, 50, 30, orvi_chroma_422, 8, ""},
      {"ffmpeg-444-10-lossless", Tool::ffmpeg, 40, 32, orvi_chroma_444, 10, ":lossless=1"},
  };
  for (const StreamCase& c : cases) {
    DYNAMIC_SECTION(c.name) {
      const Image source = make_picture(c.width, c.height, c.chroma, c.depth, 7);
      const std::string path = encode_with_tool(c, source.get());
      const std::vector<Bytes> nals = split_annexb(read_file(path));
      Bytes config, data;
      split_config(nals, &config, &data);
      REQUIRE(!config.empty());
      REQUIRE(!data.empty());

      // Our SPS reader agrees with the stream: x265 codes whole 8x8 blocks.
      const auto sps_nal =
          std::find_if(nals.begin(), nals.end(), [](const Bytes& n) { return nal_type(n) == 33; });
      REQUIRE(sps_nal != nals.end());
      orvi_hevc::SpsInfo sps;
      REQUIRE(orvi_hevc::parse_sps(sps_nal->data(), sps_nal->size(), &sps));
      // This is the coded size, before the conformance window: 66 gives (66 + 7) / 8 * 8 = 72 and
      // 34 gives 40. The decoded image further down must have the cropped 66x34 again.
      CHECK(sps.pic_width == static_cast<uint32_t>((c.width + 7) / 8 * 8));
      CHECK(sps.pic_height == static_cast<uint32_t>((c.height + 7) / 8 * 8));
      // The cast relies on orvi_chroma having the numbers of the HEVC syntax element: 0 for
      // monochrome, then 1, 2 and 3 for 4:2:0, 4:2:2 and 4:4:4.
      CHECK(sps.chroma_format_idc == static_cast<uint32_t>(c.chroma));
      CHECK(sps.bit_depth_luma == static_cast<uint32_t>(c.depth));

      Image ours;
      const orvi_error err = decode(config, data, &ours);
      INFO(plugin_harness::message(err));
      REQUIRE(err.code == orvi_error_Ok);
      // A 4:0:0 stream must come out as real monochrome, not as YCbCr with grey chroma planes.
      CHECK(orvi_image_get_colorspace(ours.get()) == (c.chroma == orvi_chroma_monochrome
                                                          ? orvi_colorspace_monochrome
                                                          : orvi_colorspace_YCbCr));
      CHECK(orvi_image_get_chroma_format(ours.get()) == c.chroma);
      CHECK(orvi_image_get_width(ours.get(), orvi_channel_Y) == c.width);
      CHECK(orvi_image_get_height(ours.get(), orvi_channel_Y) == c.height);
      CHECK(orvi_image_get_bits_per_pixel_range(ours.get(), orvi_channel_Y) == c.depth);

      const Image reference = ffmpeg_decode(path, c.width, c.height, c.chroma, c.depth);
      std::string why;
      // HEVC defines decoding down to the sample, so two decoders must agree exactly even on a
      // lossy stream, and no tolerance is needed.
      const bool equal = plugin_harness::equal_planes(ours.get(), reference.get(), &why);
      INFO(why);
      CHECK(equal);
      // And the picture is the one that was coded, not merely the same garbage.
      CHECK(plugin_harness::psnr(ours.get(), source.get()) > 30);
    }
  }
}

TEST_CASE("libde265 record refuses hostile data cleanly") {
  std::vector<Bytes> header, image;
  real_stream(&header, &image);
  // Later sections count on this order of VPS, SPS, PPS when they replace or cut header[1] as the
  // SPS.
  REQUIRE(header.size() == 3);
  REQUIRE(!image.empty());
  const Bytes config = length_prefixed(header);
  const Bytes data = length_prefixed(image);
  Image out;

  SECTION("a NAL length past the end of the data") {
    // One byte less leaves the last unit's length prefix announcing one byte more than there is.
    const Bytes cut(data.begin(), data.end() - 1);
    orvi_error err = decode(config, cut, &out);
    CHECK(err.code == orvi_error_Decoder_plugin_error);
    CHECK(err.subcode == orvi_suberror_End_of_data);
    CHECK(!out);

    // The largest 32-bit length, with two bytes behind it. A check that added it to the offset 4
    // in 32 bits would wrap to 3 and let it pass.
    err = decode(config, {0xff, 0xff, 0xff, 0xff, 0x26, 0x01}, &out);
    CHECK(err.subcode == orvi_suberror_End_of_data);
    // The same in the configuration: nine bytes announced, two present. Good image data behind it
    // must not hide the error.
    err = decode({0, 0, 0, 9, 0x40, 0x01}, data, &out);
    CHECK(err.subcode == orvi_suberror_End_of_data);
  }

  SECTION("a length prefix cut short") {
    Bytes cut = data;
    // Three bytes after the last complete unit are too few for a four-byte length.
    cut.insert(cut.end(), {0, 0, 1});
    const orvi_error err = decode(config, cut, &out);
    CHECK(err.code == orvi_error_Decoder_plugin_error);
    CHECK(err.subcode == orvi_suberror_End_of_data);
  }

  SECTION("an SPS claiming 60000x60000 is refused before decoding") {
    std::vector<Bytes> bad = header;
    // 60000 * 60000 is 3.6 billion pixels, about 5.4 GB at the 1.5 bytes per pixel of 8-bit 4:2:0.
    // The refusal must therefore come from reading the SPS, before a picture is allocated. The VPS
    // and PPS stay real, so only the size is at fault.
    bad[1] = make_sps(60000, 60000);
    const orvi_error err = decode(length_prefixed(bad), data, &out);
    CHECK(err.code == orvi_error_Memory_allocation_error);
    CHECK(err.subcode == orvi_suberror_Security_limit_exceeded);
    CHECK(!out);
  }

  SECTION("the caller's limits apply") {
    // A copy, so the changes below do not reach the library's global limits.
    orvi_security_limits limits = *orvi_get_global_security_limits();
    // The stream has 64 * 48 = 3072 pixels. A limit of 3071 must refuse it and 3072 must let it
    // through, so the limit itself is still allowed.
    limits.max_image_size_pixels = 64 * 48 - 1;
    orvi_error err = decode(config, data, &out, &limits);
    CHECK(err.subcode == orvi_suberror_Security_limit_exceeded);
    limits.max_image_size_pixels = 64 * 48;
    err = decode(config, data, &out, &limits);
    CHECK(err.code == orvi_error_Ok);
  }

  SECTION("a truncated SPS") {
    std::vector<Bytes> bad = header;
    // Eight bytes reach no further than the profile fields, so the set ends before the level and
    // the picture size.
    bad[1].resize(8);
    const orvi_error err = decode(length_prefixed(bad), data, &out);
    CHECK(err.code == orvi_error_Decoder_plugin_error);
    CHECK(!out);
  }

  SECTION("no parameter sets") {
    // A slice names its PPS by id, so without the sets it cannot be decoded.
    const orvi_error err = decode({}, data, &out);
    CHECK(err.code == orvi_error_Decoder_plugin_error);
    CHECK(!out);
  }

  SECTION("a truncated slice") {
    // libde265 conceals a slice cut short (it reads on as zeros): either an
    // error or a picture of the announced size, never a crash.
    std::vector<Bytes> cut = image;
    cut.back().resize(cut.back().size() / 3);
    const orvi_error err = decode(config, length_prefixed(cut), &out);
    if (out) {
      CHECK(orvi_image_get_width(out.get(), orvi_channel_Y) == 64);
      CHECK(orvi_image_get_height(out.get(), orvi_channel_Y) == 48);
    } else {
      CHECK(err.code == orvi_error_Decoder_plugin_error);
    }
    // Strict mode may report the damage or still succeed. Both are accepted, but no other error
    // code is.
    const orvi_error strict = decode_strict(config, length_prefixed(cut));
    CHECK((strict.code == orvi_error_Ok || strict.code == orvi_error_Decoder_plugin_error));
  }

  SECTION("garbage") {
    for (uint32_t seed = 1; seed <= 40; seed++) {
      uint32_t rng = seed;
      // The seed sets the length as well, from 207 bytes for seed 1 to 480 for seed 40. Fixed
      // seeds make a failure repeatable.
      Bytes junk(200 + seed * 7);
      for (auto& b : junk) {
        rng = rng * 1664525u + 1013904223u;
        // The top byte is taken because the low bits of such a generator repeat after short
        // periods.
        b = static_cast<uint8_t>(rng >> 24);
      }
      // Half the time a slice header type, so that the slice decoder runs.
      if (seed % 2 == 0) junk[0] = 0x26, junk[1] = 0x01;
      std::vector<Bytes> nals = header;
      // The junk follows the real parameter sets in the configuration buffer and the image data
      // stays empty. Results are ignored here, as junk may or may not decode: the calls only have
      // to return.
      nals.push_back(junk);
      (void)decode(length_prefixed(nals), {}, &out);
      if (seed % 4 == 0) (void)decode_strict(length_prefixed(nals), {});
      // Random parameter sets too.
      nals = {junk, junk, junk};
      // These bytes give types 32, 33 and 34, so the junk is read as VPS, SPS and PPS. The real
      // slices are then decoded against whatever came of them.
      nals[0][0] = 0x40, nals[1][0] = 0x42, nals[2][0] = 0x44;
      for (auto& n : nals) n[1] = 0x01;
      (void)decode(length_prefixed(nals), data, &out);
    }
  }

  SECTION("NULL arguments") {
    void* d = nullptr;
    REQUIRE(decoder_record()->new_decoder(&d).code == orvi_error_Ok);
    // The size is not zero, so the null pointer claims four bytes that cannot be there.
    CHECK(decoder_record()->push_data(d, nullptr, 4).code == orvi_error_Usage_error);
    CHECK(decoder_record()->decode_image(d, nullptr).code == orvi_error_Usage_error);
    // CHECK does not leave the test when it fails, so the decoder is freed in that case too.
    decoder_record()->free_decoder(d);
  }
}

TEST_CASE("HEVC modules load through the library's plug-in loader") {
  const orvi_plugin_info* loaded[16] = {};
  int count = 0;
  const orvi_error err = orvi_load_plugins(plugin_harness::plugin_dir(), loaded, &count, 16);
  INFO(plugin_harness::message(err));
  REQUIRE(err.code == orvi_error_Ok);
  // The decoder and the encoder module at least; the directory may hold further plug-ins.
  CHECK(count >= 2);
  CHECK(orvi_have_decoder_for_format(orvi_compression_HEVC));
  CHECK(orvi_have_encoder_for_format(orvi_compression_HEVC));

  const orvi_decoder_descriptor* decoders[8] = {};
  const int nd = orvi_get_decoder_descriptors(orvi_compression_HEVC, decoders, 8);
  bool found_decoder = false;
  for (int i = 0; i < nd; i++) {
    // The whole list is searched, since other decoders may be registered for HEVC and the order is
    // not what is tested.
    found_decoder |= std::string(orvi_decoder_descriptor_get_id_name(decoders[i])) == "libde265";
  }
  CHECK(found_decoder);

  const orvi_encoder_descriptor* encoders[8] = {};
  const int ne = orvi_get_encoder_descriptors(orvi_compression_HEVC, nullptr, encoders, 8);
  bool found_encoder = false;
  for (int i = 0; i < ne; i++) {
    found_encoder |= std::string(orvi_encoder_descriptor_get_id_name(encoders[i])) == "x265";
  }
  CHECK(found_encoder);
}

namespace {

// A still of the tool, with the parameter sets and the rest split as the
// core pushes them, and ffmpeg's decode of it.
struct Still {
  Bytes config, data;
  Image reference;
};

Still make_still(const StreamCase& c, uint32_t seed) {
  const Image source = make_picture(c.width, c.height, c.chroma, c.depth, seed);
  const std::string path = encode_with_tool(c, source.get());
  Still s;
  split_config(split_annexb(read_file(path)), &s.config, &s.data);
  s.reference = ffmpeg_decode(path, c.width, c.height, c.chroma, c.depth);
  return s;
}

// One image through an instance that the caller resets and keeps.
Image decode_on(const orvi_decoder_plugin* record, void* d, const Still& s) {
  REQUIRE(record->reset_decoder(d).code == orvi_error_Ok);
  REQUIRE(record->push_data(d, s.config.data(), s.config.size()).code == orvi_error_Ok);
  REQUIRE(record->push_data(d, s.data.data(), s.data.size()).code == orvi_error_Ok);
  orvi_image* img = nullptr;
  const orvi_error err = record->decode_next_image(d, &img, orvi_get_global_security_limits());
  Image got(img);
  INFO(plugin_harness::message(err));
  REQUIRE(err.code == orvi_error_Ok);
  return got;
}

// The bytes of a row of the image's luma plane, and where they are.
size_t luma_stride(const orvi_image* img) {
  size_t stride = 0;
  REQUIRE(orvi_image_get_plane_readonly2(img, orvi_channel_Y, &stride) != nullptr);
  return stride;
}

}  // namespace

TEST_CASE("libde265 hands its still pictures over, and they outlive the decoder") {
  // libde265 allocates a picture through the plug-in when it gives it out
  // as decoded, without sample adaptive offset (which, on the calling
  // thread, it applies to a picture of its own allocation): the image then
  // keeps libde265's rows, of whole multiples of 16 samples of the coded
  // width (x265 codes whole 8x8 blocks), narrower than the library's own
  // rows of 64 samples. Pictures with the offset are copied.
  struct HandedCase {
    StreamCase stream;
    bool handed_over;
  };
  static const HandedCase cases[] = {
      {{"handed-420-8", Tool::x265, 40, 24, orvi_chroma_420, 8, "--no-sao"}, true},
      {{"handed-420-10-cropped", Tool::x265, 66, 34, orvi_chroma_420, 10, "--no-sao"}, true},
      {{"handed-444-8-odd", Tool::x265, 33, 17, orvi_chroma_444, 8, "--no-sao"}, true},
      {{"handed-422-10", Tool::x265, 40, 30, orvi_chroma_422, 10, "--no-sao"}, true},
      {{"handed-400-8", Tool::x265, 34, 18, orvi_chroma_monochrome, 8, "--no-sao"}, true},
      {{"copied-420-8-sao", Tool::x265, 40, 24, orvi_chroma_420, 8, "--sao"}, false},
  };
  for (const HandedCase& h : cases) {
    const StreamCase& c = h.stream;
    DYNAMIC_SECTION(c.name) {
      const Still s = make_still(c, 3);
      Image ours;
      const orvi_error err = decode(s.config, s.data, &ours);  // the decoder is freed after
      INFO(plugin_harness::message(err));
      REQUIRE(err.code == orvi_error_Ok);
      const size_t bytes = c.depth > 8 ? 2 : 1;
      const size_t coded_width = (static_cast<size_t>(c.width) + 7) / 8 * 8;
      const size_t libde265_stride = (coded_width + 15) / 16 * 16 * bytes;
      const size_t library_stride = (static_cast<size_t>(c.width) + 63) / 64 * 64 * bytes;
      REQUIRE(libde265_stride != library_stride);
      CHECK(luma_stride(ours.get()) == (h.handed_over ? libde265_stride : library_stride));
      std::string why;
      CHECK(plugin_harness::equal_planes(ours.get(), s.reference.get(), &why));
      INFO(why);
    }
  }
}

TEST_CASE("libde265's tiles on one instance keep their own planes") {
  // The tiles of a grid share an instance and its libde265 context, reset
  // between them: every image keeps its planes while the next tiles are
  // decoded, and writes into one image reach no other, nor the decoder.
  // One tile handed over, the other (with sample adaptive offset) copied.
  static const StreamCase a_case = {"reuse-a", Tool::x265, 64, 48, orvi_chroma_420, 8, "--no-sao"};
  static const StreamCase b_case = {"reuse-b", Tool::x265, 48, 40, orvi_chroma_444, 10, ""};
  const Still a = make_still(a_case, 4), b = make_still(b_case, 5);
  const orvi_decoder_plugin* record = decoder_record();
  void* d = nullptr;
  REQUIRE(record->new_decoder(&d).code == orvi_error_Ok);
  std::vector<Image> images;
  std::vector<const Still*> of;
  for (int round = 0; round < 6; round++) {
    const Still& s = round % 3 == 1 ? b : a;
    images.push_back(decode_on(record, d, s));
    of.push_back(&s);
    // Every other image is written over at once: the decodes after it
    // must neither use nor give out its planes.
    const Image& got = images.back();
    std::string why;
    CHECK(plugin_harness::equal_planes(got.get(), s.reference.get(), &why));
    INFO(why);
    if (round % 2 == 1) {
      size_t stride = 0;
      uint8_t* y = orvi_image_get_plane2(got.get(), orvi_channel_Y, &stride);
      REQUIRE(y != nullptr);
      const int h = orvi_image_get_height(got.get(), orvi_channel_Y);
      std::fill(y, y + static_cast<size_t>(h - 1) * stride + 1, uint8_t{0x5a});
    }
  }
  record->free_decoder(d);  // the images outlive the instance and its context
  for (size_t i = 0; i < images.size(); i += 2) {
    CAPTURE(i);
    std::string why;
    CHECK(plugin_harness::equal_planes(images[i].get(), of[i]->reference.get(), &why));
    INFO(why);
  }
  // Released on other threads than the one that decoded them, in another
  // order.
  std::vector<std::thread> releases;
  for (size_t i = images.size(); i-- > 0;) {
    releases.emplace_back([img = std::move(images[i])]() mutable { img.reset(); });
  }
  for (auto& t : releases) t.join();
}
