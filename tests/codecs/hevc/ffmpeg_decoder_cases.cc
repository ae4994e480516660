// The FFmpeg HEVC decoder record on streams of other encoders (the x265
// command and ffmpeg's libx265): every picture equal to the libde265
// record's and to the ffmpeg command's, stills and streams with B-frames,
// on one thread and on several; its description, its priority over
// libde265, the threads it starts, hostile data, and libavcodec's
// allocations failing as it takes an SPS.
#include <catch2/catch_test_macros.hpp>
#include <catch2/generators/catch_generators.hpp>

#include <dirent.h>
#include <dlfcn.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <vector>

#include "hevc_test_support.h"
#include "plugin_support.h"

using namespace hevc_test;
using plugin_harness::length_prefixed;
using plugin_harness::read_file;
using plugin_harness::split_annexb;

namespace {

// The threads of this process.
int process_threads() {
  // On Linux this directory holds one entry per thread of the process. If it cannot be opened the
  // count is -1, so a caller that subtracts two counts gets no real number of threads.
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) return -1;
  // Names beginning with a dot are skipped, which drops "." and ".."; the entries left are named
  // by thread id.
  int n = 0;
  while (const dirent* e = readdir(dir)) n += e->d_name[0] != '.';
  closedir(dir);
  return n;
}

// One still decode through a record on `threads` threads (0: not set).
orvi_error decode_still(const orvi_decoder_plugin* record, const Bytes& config, const Bytes& data,
                        int threads, Image* out, const orvi_security_limits* limits = nullptr,
                        int* threads_started = nullptr) {
  // Each call makes and frees its own decoder. Only a failure to create one ends the test here;
  // later errors go back to the caller, since the hostile-data cases expect them.
  void* d = nullptr;
  orvi_error err = record->new_decoder(&d);
  REQUIRE(err.code == orvi_error_Ok);
  // A record may leave this entry NULL, so it is tested before the call. With 0 the decoder keeps
  // its own default.
  if (threads > 0 && record->set_decoding_threads) record->set_decoding_threads(d, threads);
  // Counted after the decoder is made and before any data is pushed, so the difference covers the
  // threads started by the pushes and the decode, and not those of creation.
  const int before = process_threads();
  // The parameter sets go in first, as a push of their own, then the picture data. The first call
  // that fails skips the rest, and its error is the one returned.
  err = record->push_data(d, config.data(), config.size());
  if (err.code == orvi_error_Ok) err = record->push_data(d, data.data(), data.size());
  orvi_image* img = nullptr;
  if (err.code == orvi_error_Ok) {
    err = record->decode_next_image(d, &img, limits ? limits : orvi_get_global_security_limits());
  }
  // The context and its threads live as long as the decoder.
  if (threads_started) *threads_started = process_threads() - before;
  *out = Image(img);
  // The picture has already been handed to the caller, who reads its planes after this line, so it
  // must not depend on memory that the decoder owns.
  record->free_decoder(d);
  return err;
}

// ffmpeg's own decode of the stream, in the raw pixel format given.
Bytes ffmpeg_raw(const std::string& path, const std::string& pix_fmt) {
  // The pixel format is part of the name, so decodes of one stream to two formats do not overwrite
  // each other. An older file of the same name is replaced through -y.
  const std::string out = path + "." + pix_fmt + ".yuv";
  std::string log;
  INFO(log);
  REQUIRE(plugin_harness::run("ffmpeg -nostdin -v error -y -i " + path + " -f rawvideo -pix_fmt " +
                                  pix_fmt + " " + out,
                              &log) == 0);
  return read_file(out);
}

}  // namespace

// Checks the record's fields and entry points without decoding. The streaming, reset and thread
// entries have to be set because the tests below call them on this record without a NULL test.
TEST_CASE("FFmpeg record describes itself and is preferred over libde265") {
  const orvi_decoder_plugin* dec = ffmpeg_decoder_record();
  REQUIRE(dec != nullptr);
  CHECK(dec->plugin_api_version == 8);
  CHECK(std::string(dec->id_name) == "ffmpeg");
  // rfind with position 0 matches only at the start of the string, so this is a prefix test; the
  // version that follows depends on the library in use.
  CHECK(std::string(dec->get_plugin_name()).rfind("FFmpeg libavcodec HEVC decoder, version ", 0) ==
        0);
  CHECK(dec->does_support_format(orvi_compression_HEVC) >
        decoder_record()->does_support_format(orvi_compression_HEVC));
  // The answer for the other formats must be exactly 0, or this record could be picked for data it
  // cannot decode.
  for (orvi_compression_format other :
       {orvi_compression_AV1, orvi_compression_AVC, orvi_compression_JPEG, orvi_compression_VVC,
        orvi_compression_uncompressed}) {
    CHECK(dec->does_support_format(other) == 0);
  }
  CHECK(dec->push_data2 != nullptr);
  CHECK(dec->decode_next_image2 != nullptr);
  CHECK(dec->flush_data != nullptr);
  CHECK(dec->set_decoding_threads != nullptr);
  CHECK(dec->reset_decoder != nullptr);
  // Both calls are doubled, so neither may rely on being called just once. They return nothing to
  // check; the test is that the process survives.
  dec->init_plugin();
  dec->init_plugin();
  dec->deinit_plugin();
  dec->deinit_plugin();
}

// Each stream is decoded three ways: by the ffmpeg command, by the libde265 record and by the
// FFmpeg record on one and on four threads. The planes must match exactly, because HEVC decoding
// is fully specified and leaves no room for rounding differences.
TEST_CASE("FFmpeg record decodes other encoders' stills as libde265 and ffmpeg do") {
  struct Case {
    StreamCase stream;
    const char* pix_fmt = nullptr;  // of the reference, when not the picture's own
  };
  static const Case cases[] = {
      // Sizes that are no multiple of 8 carry a conformance window.
      {{"ff-420-8-odd", Tool::x265, 130, 74, orvi_chroma_420, 8, ""}},
      {{"ff-420-10", Tool::x265, 96, 64, orvi_chroma_420, 10, ""}},
      {{"ff-420-12", Tool::x265, 64, 48, orvi_chroma_420, 12, ""}},
      {{"ff-422-8", Tool::x265, 50, 30, orvi_chroma_422, 8, ""}},
      {{"ff-422-12", Tool::x265, 48, 32, orvi_chroma_422, 12, ""}},
      {{"ff-444-8-odd", Tool::x265, 33, 17, orvi_chroma_444, 8, ""}},
      {{"ff-444-12", Tool::x265, 40, 24, orvi_chroma_444, 12, ""}},
      {{"ff-400-8", Tool::x265, 34, 18, orvi_chroma_monochrome, 8, ""}},
      {{"ff-400-12", Tool::x265, 32, 16, orvi_chroma_monochrome, 12, ""}},
      // Rows in wavefronts and several slices: the slice threads share them.
      {{"ff-420-8-wpp-slices", Tool::x265, 320, 256, orvi_chroma_420, 8, "--slices 3 --wpp"}},
      {{"ff-420-8-sublayers", Tool::x265, 64, 48, orvi_chroma_420, 8, "--temporal-layers"}},
      // Coded as G, B, R: libavcodec names the planes so, in coding order.
      {{"ff-444-8-gbr", Tool::x265, 48, 32, orvi_chroma_444, 8, "--colormatrix gbr"}, "gbrp"},
      {{"ff-ffmpeg-420-8", Tool::ffmpeg, 200, 120, orvi_chroma_420, 8, ""}},
      {{"ff-ffmpeg-444-10-lossless", Tool::ffmpeg, 40, 32, orvi_chroma_444, 10, ":lossless=1"}},
  };
  for (const Case& k : cases) {
    const StreamCase& c = k.stream;
    DYNAMIC_SECTION(c.name) {
      const Image source = make_picture(c.width, c.height, c.chroma, c.depth, 11);
      const std::string path = encode_with_tool(c, source.get());
      Bytes config, data;
      split_config(split_annexb(read_file(path)), &config, &data);

      // Raw output has no header, so size, chroma and depth come from the case. The pixel format
      // asked of ffmpeg must agree with them, or the samples would be read at the wrong offsets.
      const Image reference = plugin_harness::from_raw(
          ffmpeg_raw(path,
                     k.pix_fmt ? k.pix_fmt : plugin_harness::ffmpeg_pix_fmt(c.chroma, c.depth)),
          c.width, c.height, c.chroma, c.depth);
      REQUIRE(reference);
      Image de265;
      orvi_error err = decode_still(decoder_record(), config, data, 1, &de265);
      INFO(plugin_harness::message(err));
      REQUIRE(err.code == orvi_error_Ok);

      for (int threads : {1, 4}) {
        CAPTURE(threads);
        Image ours;
        err = decode_still(ffmpeg_decoder_record(), config, data, threads, &ours);
        INFO(plugin_harness::message(err));
        REQUIRE(err.code == orvi_error_Ok);
        CHECK(orvi_image_get_chroma_format(ours.get()) == c.chroma);
        // The G, B, R case is 4:4:4 and so expects YCbCr here too: the record hands out the three
        // planes as coded and does not turn them into an RGB image.
        CHECK(orvi_image_get_colorspace(ours.get()) == (c.chroma == orvi_chroma_monochrome
                                                            ? orvi_colorspace_monochrome
                                                            : orvi_colorspace_YCbCr));
        CHECK(orvi_image_get_bits_per_pixel_range(ours.get(), orvi_channel_Y) == c.depth);
        std::string why;
        CHECK(plugin_harness::equal_planes(ours.get(), reference.get(), &why));
        INFO(why);
        CHECK(plugin_harness::equal_planes(ours.get(), de265.get(), &why));
        INFO(why);
      }
      // And the picture is the one that was coded, not merely the same garbage.
      CHECK(plugin_harness::psnr(de265.get(), source.get()) > 30);
    }
  }
}

// The one-thread picture is the reference for the threaded decodes, and later for the reused
// decoder, so a difference points to threading or to state left over from an earlier image.
TEST_CASE("FFmpeg record starts no more threads than it is given, and reuses its context") {
  static const StreamCase c = {"ff-threads", Tool::x265, 320, 256, orvi_chroma_420, 8, "--wpp"};
  const Image source = make_picture(c.width, c.height, c.chroma, c.depth, 5);
  Bytes config, data;
  split_config(split_annexb(read_file(encode_with_tool(c, source.get()))), &config, &data);
  Image one;
  int started = 0;
  REQUIRE(decode_still(ffmpeg_decoder_record(), config, data, 1, &one, nullptr, &started).code ==
          orvi_error_Ok);
  // On one thread the decoding must run in the calling thread, with no helper left alive when the
  // picture is returned.
  CHECK(started == 0);

  for (int threads : {2, 6}) {
    CAPTURE(threads);
    Image ours;
    REQUIRE(decode_still(ffmpeg_decoder_record(), config, data, threads, &ours, nullptr, &started)
                .code == orvi_error_Ok);
    // At least one new thread shows that the setting has an effect, and the upper bound that it is
    // obeyed. The exact number is left open: for 2 threads both 1 and 2 pass.
    CHECK(started >= 1);
    CHECK(started <= threads);
    std::string why;
    CHECK(plugin_harness::equal_planes(ours.get(), one.get(), &why));
  }

  // One instance, reset between two images of other sizes and formats (the
  // tiles of a grid, or the library's reuse of an instance).
  static const StreamCase other = {"ff-threads-other", Tool::x265, 64, 40, orvi_chroma_444, 10, ""};
  const Image other_source = make_picture(other.width, other.height, other.chroma, other.depth, 6);
  const std::string other_path = encode_with_tool(other, other_source.get());
  Bytes other_config, other_data;
  split_config(split_annexb(read_file(other_path)), &other_config, &other_data);
  const Image other_reference = plugin_harness::from_raw(
      ffmpeg_raw(other_path, "yuv444p10le"), other.width, other.height, other.chroma, other.depth);

  const orvi_decoder_plugin* record = ffmpeg_decoder_record();
  void* d = nullptr;
  REQUIRE(record->new_decoder(&d).code == orvi_error_Ok);
  // The rounds alternate the two streams and raise the threads halfway: round 0 is 320x256 4:2:0
  // on 1 thread, round 1 is 64x40 4:4:4 10-bit on 1, and rounds 2 and 3 repeat them on 3. Size,
  // chroma, depth and thread count thus all change on a live decoder.
  for (int round = 0; round < 4; round++) {
    CAPTURE(round);
    const bool first = round % 2 == 0;
    // Reset comes before the first image as well, so it must also work on a decoder that has had
    // no data. The thread count is set again after it, ahead of the pushes.
    REQUIRE(record->reset_decoder(d).code == orvi_error_Ok);
    record->set_decoding_threads(d, round < 2 ? 1 : 3);
    REQUIRE(record
                ->push_data(d, (first ? config : other_config).data(),
                            (first ? config : other_config).size())
                .code == orvi_error_Ok);
    REQUIRE(
        record->push_data(d, (first ? data : other_data).data(), (first ? data : other_data).size())
            .code == orvi_error_Ok);
    orvi_image* img = nullptr;
    const orvi_error err = record->decode_next_image(d, &img, orvi_get_global_security_limits());
    // The wrapper takes the image before the REQUIRE below, so that it is released even if the
    // test ends there.
    Image got(img);
    INFO(plugin_harness::message(err));
    REQUIRE(err.code == orvi_error_Ok);
    std::string why;
    CHECK(plugin_harness::equal_planes(got.get(), first ? one.get() : other_reference.get(), &why));
  }
  record->free_decoder(d);
}

namespace {

// The access units of an Annex B stream: the NAL units of each picture
// (those ahead of its first slice with it), parameter sets apart.
void access_units(const std::vector<Bytes>& nals, std::vector<Bytes>* parameter_sets,
                  std::vector<std::vector<Bytes>>* units) {
  // A unit stays open until a NAL unit arrives that can only belong to the next picture. For
  // example prefix SEI, first slice, second slice, suffix SEI, first slice gives two units: the
  // first four together, then the last slice.
  std::vector<Bytes> current;
  bool has_slice = false;
  for (const Bytes& n : nals) {
    const int type = nal_type(n);
    // Parameter sets are taken out wherever they stand, repeats included, and do not close the
    // unit being built.
    if (is_parameter_set(n)) {
      parameter_sets->push_back(n);
      continue;
    }
    // Types 0 to 31 are the slice types of HEVC; the lower bound keeps out a negative result.
    const bool slice = type >= 0 && type < 32;
    // The NAL header is two bytes, and the top bit of the byte after it is
    // first_slice_segment_in_pic_flag. The size test comes first so that a shorter unit is not
    // read past its end.
    const bool first_slice = slice && n.size() > 2 && (n[2] & 0x80) != 0;
    // Without has_slice, the NAL units ahead of a picture's first slice would be cut off into a
    // unit with no picture in it. Type 40, the suffix SEI, belongs to the picture before it and so
    // does not close the unit.
    if ((first_slice || (!slice && type != 39 && type != 40)) && has_slice) {
      units->push_back(current);
      current.clear();
      has_slice = false;
    }
    if (!slice && type == 39 && has_slice) {  // a prefix SEI opens the next picture
      units->push_back(current);
      current.clear();
      has_slice = false;
    }
    current.push_back(n);
    has_slice |= slice;
  }
  // No later NAL unit closes the last picture, so it is added here. An empty stream adds nothing.
  if (!current.empty()) units->push_back(current);
}

// One output picture, which it owns, with the tag that the decoder returned for it.
struct StreamFrame {
  uintptr_t tag;
  Image image;
};

// Pushes every access unit (tagged 1, 2, ...) through the streaming calls,
// taking the pictures as they come out, and ends the stream.
orvi_error decode_stream(const orvi_decoder_plugin* record, const Bytes& config,
                         const std::vector<Bytes>& units, int threads,
                         std::vector<StreamFrame>* frames) {
  // Unlike the still path, this one takes pictures between pushes: a decoder may return none for a
  // while and several later. Frames are appended as they come, so their order in the vector is the
  // output order.
  void* d = nullptr;
  REQUIRE(record->new_decoder(&d).code == orvi_error_Ok);
  if (record->set_decoding_threads) record->set_decoding_threads(d, threads);
  orvi_error err = record->push_data(d, config.data(), config.size());
  // Stops at the first error or when no picture is ready. The round limit ends the loop if a
  // decoder keeps returning pictures, so a faulty one fails the count check and does not hang the
  // test.
  auto take = [&](size_t max_rounds) {
    for (size_t round = 0; round < max_rounds && err.code == orvi_error_Ok; round++) {
      orvi_image* img = nullptr;
      uintptr_t tag = 0;
      err = record->decode_next_image2(d, &img, &tag, orvi_get_global_security_limits());
      if (img == nullptr) return;
      frames->push_back({tag, Image(img)});
    }
  };
  for (size_t i = 0; i < units.size() && err.code == orvi_error_Ok; i++) {
    // Tags start at 1, so a picture whose tag was not set shows up as 0.
    err = record->push_data2(d, units[i].data(), units[i].size(), i + 1);
    take(units.size());
  }
  // Pictures held back for reordering come out only once the decoder knows that no more data
  // follows; without the flush the last ones would be missing.
  if (err.code == orvi_error_Ok) err = record->flush_data(d);
  // One round more than there are units leaves room for every picture and for the call that
  // returns none.
  take(units.size() + 1);
  record->free_decoder(d);
  return err;
}

}  // namespace

// The output is checked against two references: the ffmpeg command for the samples and the
// libde265 record for the tags.
TEST_CASE("FFmpeg record decodes streams with B-frames in output order, none lost at the end") {
  constexpr int kFrames = 24, kWidth = 96, kHeight = 64;
  const std::string base = temp_path("ff-bframes");
  Bytes raw;
  // Every frame has its own seed, so swapped or repeated pictures do not compare equal.
  for (int n = 0; n < kFrames; n++) {
    const Bytes frame = plugin_harness::to_raw(
        make_picture(kWidth, kHeight, orvi_chroma_420, 8, 100 + static_cast<uint32_t>(n)).get());
    raw.insert(raw.end(), frame.begin(), frame.end());
  }
  plugin_harness::write_file(base + ".yuv", raw);
  const std::string path = base + ".hevc";
  std::string log;
  // With --b-adapt 0 the encoder places B-frames in a fixed pattern and not by content, so the
  // stream is sure to need reordering. A key frame distance of 12 puts more than one key frame in
  // the 24 frames.
  REQUIRE(plugin_harness::run("x265 --input " + base + ".yuv --input-res " +
                                  std::to_string(kWidth) + "x" + std::to_string(kHeight) +
                                  " --fps 25 --keyint 12 --bframes 3 --b-adapt 0 --ref 3 "
                                  "--log-level error --no-progress -o " +
                                  path,
                              &log) == 0);
  std::vector<Bytes> parameter_sets;
  std::vector<std::vector<Bytes>> units;
  access_units(split_annexb(read_file(path)), &parameter_sets, &units);
  // Also checks the splitting above: one picture cut in two, or two joined, would shift the tags
  // of those after it.
  REQUIRE(units.size() == static_cast<size_t>(kFrames));
  std::vector<Bytes> samples;
  for (const auto& u : units) samples.push_back(length_prefixed(u));
  const Bytes config = length_prefixed(parameter_sets);

  const Bytes reference = ffmpeg_raw(path, "yuv420p");
  // 8-bit 4:2:0 takes one and a half bytes per pixel: 96 * 64 * 3 / 2 = 9216 bytes a frame, so
  // frame 2 starts at byte 18432 of the reference.
  const size_t frame_bytes = kWidth * kHeight * 3 / 2;
  REQUIRE(reference.size() == frame_bytes * kFrames);

  std::vector<StreamFrame> de265;
  REQUIRE(decode_stream(decoder_record(), config, samples, 1, &de265).code == orvi_error_Ok);
  REQUIRE(de265.size() == static_cast<size_t>(kFrames));

  // Catch2 runs the whole test case again for each value, encoding included.
  const int threads = GENERATE(1, 3, 8);
  CAPTURE(threads);
  std::vector<StreamFrame> ours;
  const orvi_error err = decode_stream(ffmpeg_decoder_record(), config, samples, threads, &ours);
  INFO(plugin_harness::message(err));
  REQUIRE(err.code == orvi_error_Ok);
  REQUIRE(ours.size() == static_cast<size_t>(kFrames));
  bool reordered = false;
  for (int n = 0; n < kFrames; n++) {
    CAPTURE(n);
    const StreamFrame& f = ours[static_cast<size_t>(n)];
    // Each picture carries the tag of the sample that coded it, as libde265's.
    CHECK(f.tag == de265[static_cast<size_t>(n)].tag);
    // Tags follow the coding order. Without reordering, output picture n would carry tag n + 1
    // throughout, so one that differs proves that the stream exercises it. If none does, the check
    // after the loop fails.
    reordered |= f.tag != static_cast<uintptr_t>(n + 1);
    const Bytes expected(reference.begin() + static_cast<long>(n * frame_bytes),
                         reference.begin() + static_cast<long>((n + 1) * frame_bytes));
    CHECK(plugin_harness::to_raw(f.image.get()) == expected);
  }
  CHECK(reordered);
}

TEST_CASE("FFmpeg record refuses hostile data cleanly") {
  std::vector<Bytes> header, image;
  // The sections use this 64x48 stream as their valid base. Its header holds three parameter sets,
  // and index 1 is the SPS that some sections replace or cut.
  real_stream(&header, &image);
  REQUIRE(header.size() == 3);
  const Bytes config = length_prefixed(header);
  const Bytes data = length_prefixed(image);
  const orvi_decoder_plugin* record = ffmpeg_decoder_record();
  Image out;

  SECTION("lengths past the end of the data") {
    struct Bad {
      Bytes config, data;
    };
    // In turn: a last NAL unit one byte shorter than its length says, a length of 0xffffffff
    // before two bytes, the same kind of fault in the configuration (9 announced, 2 present), and
    // stray bytes at the end.
    const Bad cases[] = {
        {config, Bytes(data.begin(), data.end() - 1)},
        {config, {0xff, 0xff, 0xff, 0xff, 0x26, 0x01}},
        {{0, 0, 0, 9, 0x40, 0x01}, data},
        {config,
         [&] {
           // The three bytes added are too few for a four-byte length field, so the walk over the
           // NAL units must stop with an error and not read a fourth.
           Bytes cut = data;
           cut.insert(cut.end(), {0, 0, 1});
           return cut;
         }()},
    };
    for (const Bad& b : cases) {
      const orvi_error err = decode_still(record, b.config, b.data, 1, &out);
      CHECK(err.code == orvi_error_Decoder_plugin_error);
      CHECK(err.subcode == orvi_suberror_End_of_data);
      CHECK(!out);
    }
  }

  SECTION("an SPS claiming 60000x60000 is refused before decoding") {
    std::vector<Bytes> bad = header;
    bad[1] = make_sps(60000, 60000);
    const orvi_error err = decode_still(record, length_prefixed(bad), data, 1, &out);
    CHECK(err.code == orvi_error_Memory_allocation_error);
    CHECK(err.subcode == orvi_suberror_Security_limit_exceeded);
    CHECK(!out);
  }

  SECTION("the caller's limits apply, to stills and streams") {
    orvi_security_limits limits = *orvi_get_global_security_limits();
    // The picture has 64 * 48 = 3072 pixels. A limit of 3071 must refuse it and 3072 must let it
    // pass, so the limit itself is still allowed.
    limits.max_image_size_pixels = 64 * 48 - 1;
    orvi_error err = decode_still(record, config, data, 1, &out, &limits);
    CHECK(err.subcode == orvi_suberror_Security_limit_exceeded);
    limits.max_image_size_pixels = 64 * 48;
    err = decode_still(record, config, data, 1, &out, &limits);
    CHECK(err.code == orvi_error_Ok);

    // In the streaming calls the limits come only with the request for a picture, so the pushes
    // and the flush still succeed and the refusal is expected from decode_next_image2.
    void* d = nullptr;
    REQUIRE(record->new_decoder(&d).code == orvi_error_Ok);
    REQUIRE(record->push_data(d, config.data(), config.size()).code == orvi_error_Ok);
    REQUIRE(record->push_data2(d, data.data(), data.size(), 1).code == orvi_error_Ok);
    REQUIRE(record->flush_data(d).code == orvi_error_Ok);
    limits.max_image_size_pixels = 64 * 48 - 1;
    orvi_image* img = nullptr;
    uintptr_t tag = 0;
    err = record->decode_next_image2(d, &img, &tag, &limits);
    CHECK(err.subcode == orvi_suberror_Security_limit_exceeded);
    CHECK(img == nullptr);
    record->free_decoder(d);
  }

  SECTION("a truncated SPS, no parameter sets, nothing at all") {
    std::vector<Bytes> bad = header;
    // Leaves the two-byte NAL header and six bytes of the SPS, which end before its picture size.
    bad[1].resize(8);
    for (const Bytes& cfg : {length_prefixed(bad), Bytes{}}) {
      const orvi_error err = decode_still(record, cfg, data, 1, &out);
      CHECK(err.code == orvi_error_Decoder_plugin_error);
      CHECK(!out);
    }
    // With no input at all the error is that there was no image, not that data was cut short.
    const orvi_error err = decode_still(record, {}, {}, 1, &out);
    CHECK(err.code == orvi_error_Decoder_plugin_error);
    CHECK(err.subcode == orvi_suberror_Decoder_returned_no_image);
  }

  SECTION("a truncated slice: a picture of the announced size or an error") {
    std::vector<Bytes> cut = image;
    // Only the last NAL unit is shortened. length_prefixed is applied afterwards, so the lengths
    // are right and the fault lies in the slice data alone.
    cut.back().resize(cut.back().size() / 3);
    const orvi_error err = decode_still(record, config, length_prefixed(cut), 1, &out);
    // Both outcomes are accepted because libavcodec may conceal the missing blocks. A picture, if
    // there is one, must still have the size given by the SPS.
    if (out) {
      CHECK(orvi_image_get_width(out.get(), orvi_channel_Y) == 64);
      CHECK(orvi_image_get_height(out.get(), orvi_channel_Y) == 48);
    } else {
      CHECK(err.code == orvi_error_Decoder_plugin_error);
    }
    // Strict decoding refuses what libavcodec concealed.
    void* d = nullptr;
    REQUIRE(record->new_decoder(&d).code == orvi_error_Ok);
    // Set before any data is pushed, so that it covers the whole decode.
    record->set_strict_decoding(d, 1);
    const Bytes cut_data = length_prefixed(cut);
    REQUIRE(record->push_data(d, config.data(), config.size()).code == orvi_error_Ok);
    REQUIRE(record->push_data(d, cut_data.data(), cut_data.size()).code == orvi_error_Ok);
    orvi_image* img = nullptr;
    const orvi_error strict = record->decode_image(d, &img);
    CHECK(strict.code == orvi_error_Decoder_plugin_error);
    CHECK(img == nullptr);
    record->free_decoder(d);
  }

  SECTION("garbage") {
    // The results are dropped, as junk may or may not give a picture; what counts is that the
    // calls return. The seeds are fixed, so a failure can be repeated. Lengths run from 207 to 480
    // bytes.
    for (uint32_t seed = 1; seed <= 40; seed++) {
      uint32_t rng = seed;
      Bytes junk(200 + seed * 7);
      for (auto& b : junk) {
        // The top byte of the state is used because the low bits of such a generator repeat after
        // a short period.
        rng = rng * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(rng >> 24);
      }
      // The NAL type is bits 1 to 6 of the first byte: 0x26 >> 1 = 19, an IDR slice.
      if (seed % 2 == 0) junk[0] = 0x26, junk[1] = 0x01;  // a slice, so that slices are read
      std::vector<Bytes> units = header;
      // The junk follows valid parameter sets, so it is read with an SPS and PPS in place. The
      // decode runs on 1 to 3 threads: seed 1 gives 2, seed 2 gives 3, seed 3 gives 1.
      units.push_back(junk);
      (void)decode_still(record, length_prefixed(units), {}, seed % 3 + 1, &out);
      units = {junk, junk, junk};
      // The first bytes give types 32, 33 and 34, so the junk is now read as VPS, SPS and PPS,
      // ahead of a valid picture.
      units[0][0] = 0x40, units[1][0] = 0x42, units[2][0] = 0x44;
      for (auto& n : units) n[1] = 0x01;
      (void)decode_still(record, length_prefixed(units), data, 1, &out);
    }
  }

  SECTION("NULL arguments") {
    void* d = nullptr;
    CHECK(record->new_decoder(nullptr).code == orvi_error_Usage_error);
    REQUIRE(record->new_decoder(&d).code == orvi_error_Ok);
    CHECK(record->push_data(d, nullptr, 4).code == orvi_error_Usage_error);
    CHECK(record->decode_image(d, nullptr).code == orvi_error_Usage_error);
    CHECK(record->reset_decoder(nullptr).code == orvi_error_Usage_error);
    // Returns nothing, so the check is only that a NULL decoder does not crash it.
    record->set_decoding_threads(nullptr, 2);
    record->free_decoder(d);
  }
}

namespace {

// Makes posix_memalign fail for blocks of one size, a number of times, on
// the thread that armed it: libavutil takes libavcodec's memory through it.
struct FailingSize {
  // Blocks are matched by exact size alone, so another allocation of the same size on that thread
  // counts too. Once failed reaches times, requests succeed again.
  size_t size;
  int times;
  int failed = 0;
};
// The flag lets the hook pass quickly while nothing is armed. The pointer is per thread, so the
// other threads see nullptr and their allocations are left alone.
std::atomic<bool> g_failing_armed{false};
thread_local FailingSize* t_failing = nullptr;

// Arms the hook for its own lifetime and disarms it on any way out, including a failed REQUIRE. It
// keeps only a pointer, so the FailingSize must outlive it.
struct FailSizedAllocations {
  explicit FailSizedAllocations(FailingSize* f) {
    t_failing = f;
    g_failing_armed = true;
  }
  ~FailSizedAllocations() {
    g_failing_armed = false;
    t_failing = nullptr;
  }
};

}  // namespace

// Defined in the test program with default visibility, so that calls from the shared libraries can
// resolve to it ahead of the C library's function.
extern "C" __attribute__((visibility("default"))) int posix_memalign(void** out, size_t alignment,
                                                                     size_t size) {
  using Real = int (*)(void**, size_t, size_t);
  // RTLD_NEXT looks up the next definition after this one; a plain call to posix_memalign would
  // come back here without end. The result is looked up once and kept.
  static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "posix_memalign"));
  // Relaxed order is enough: the thread that armed the hook sees its own writes, and others are
  // turned away by their null pointer.
  if (g_failing_armed.load(std::memory_order_relaxed) && t_failing != nullptr &&
      size == t_failing->size && t_failing->failed < t_failing->times) {
    t_failing->failed++;
    // posix_memalign reports failure by its return value and not through errno.
    return ENOMEM;
  }
  return real(out, alignment, size);
}

TEST_CASE(
    "FFmpeg record ends a still whose SPS buffers cannot be allocated with the picture or an "
    "error") {
  // 200x136 in the tool's CTUs of 16 (9 rows): taking the SPS, libavcodec
  // allocates the luma rows of its sample adaptive offset, 200 * 2 * 9
  // bytes, after everything else; a failure there once went on without an
  // SPS.
  static const StreamCase c = {"ff-sao-buffers", Tool::x265, 200, 136, orvi_chroma_420, 8, ""};
  // 136 / 16 = 8.5 rounds up to 9 rows, which gives 3600 bytes. The number is tied to the picture
  // size above: if one changes, the other must follow, or the hook matches nothing.
  constexpr size_t kSaoRowsBytes = 200 * 2 * 9;
  const Image source = make_picture(c.width, c.height, c.chroma, c.depth, 11);
  const std::string path = encode_with_tool(c, source.get());
  Bytes config, data;
  split_config(split_annexb(read_file(path)), &config, &data);
  const Image reference =
      plugin_harness::from_raw(ffmpeg_raw(path, "yuv420p"), c.width, c.height, c.chroma, c.depth);

  struct Case {
    const char* name;
    int failures;
    int threads;
    bool decodes;
  };
  // One or two failures must still end in the right picture, so the decode has to recover from
  // them. 1000 stands for a failure at each attempt, which must end in an error and not in endless
  // retries.
  const Case cases[] = {
      {"failing once, on one thread", 1, 1, true},
      {"failing once, on three threads", 1, 3, true},
      {"failing twice", 2, 1, true},
      {"failing every time", 1000, 1, false},
  };
  for (const Case& k : cases) {
    CAPTURE(k.name);
    FailingSize failing{kSaoRowsBytes, k.failures};
    Image out;
    orvi_error err{};
    {
      // Armed only around the decode, so the checks and messages after the block allocate as
      // usual. The count in failing is still readable there.
      FailSizedAllocations armed(&failing);
      err = decode_still(ffmpeg_decoder_record(), config, data, k.threads, &out);
    }
    INFO(plugin_harness::message(err));
    // Proves that the failure took place on this thread. Without it, the cases that expect a
    // picture would also pass if no allocation of this size were ever made.
    CHECK(failing.failed >= 1);
    if (k.decodes) {
      REQUIRE(err.code == orvi_error_Ok);
      std::string why;
      CHECK(plugin_harness::equal_planes(out.get(), reference.get(), &why));
      INFO(why);
    } else {
      CHECK(err.code == orvi_error_Memory_allocation_error);
      CHECK(!out);
    }
  }
}
