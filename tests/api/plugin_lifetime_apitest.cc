// Plug-in libraries stay loaded while something made from them lives: a
// decode on another thread that never calls orvi_init, a track handle
// between frames, an image handle, an encoder, across pairs of orvi_init
// and orvi_deinit. The files come from x265, aomenc and cjpeg; the HEVC and
// AV1 pictures are held to ffmpeg and dav1d. A program of its own that keeps
// no orvi_init for the run (so that a pair's orvi_deinit is the last one),
// which the ThreadSanitizer build runs too (scripts/test).

#include <catch2/catch_test_macros.hpp>
#include <catch2/generators/catch_generators.hpp>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api/api_test_util.h"
#include "api/codec_test_support.h"
#include "liborvi/orvi.h"
#include "liborvi/orvi_sequences.h"
#include "support/codec_file_builder.h"
#include "support/heif_builder.h"
#include "support/heif_walker.h"
#include "support/track_builder.h"

using namespace api_test;
namespace hb = heif_builder;

namespace {

using Bytes = std::vector<uint8_t>;

constexpr int kSize = 64;

// --- the files ---

const Bytes& heic_file() {
  static const Bytes file = codec_files::heic_from_annexb(codec_test::x265_annexb(
      codec_test::picture(kSize, kSize, orvi_chroma_420, 8, 51).get(), "lifetime-hevc"));
  return file;
}

const Bytes& avif_file() {
  static const Bytes file = codec_files::avif_from_ivf(codec_test::aomenc_ivf(
      codec_test::picture(kSize, kSize, orvi_chroma_420, 8, 52).get(), "lifetime-av1"));
  return file;
}

const Bytes& jpeg_file() {
  static const Bytes file = [] {
    auto rgb = plugin_harness::make_rgb_planar(kSize, kSize, 8, false, 53);
    const std::string base = codec_test::temp_path("lifetime-jpeg");
    plugin_harness::write_file(base + ".ppm", plugin_harness::to_pnm(rgb.get()));
    return codec_files::jpeg_heif(codec_test::run_tool(
        "cjpeg -quality 85 -outfile " + base + ".jpg " + base + ".ppm", base + ".jpg"));
  }();
  return file;
}

constexpr uint32_t kFrames = 6;

// x265's stream of kFrames pictures (predicted from each other), and a file
// with it as an hvc1 track: parameter sets into hvcC, each picture's slices
// into a sample.
struct TrackFile {
  Bytes annexb;
  Bytes file;
};

const TrackFile& heic_track_file() {
  static const TrackFile track = [] {
    const std::string base = codec_test::temp_path("lifetime-track");
    Bytes raw;
    for (uint32_t n = 0; n < kFrames; n++) {
      hb::append(raw, plugin_harness::to_raw(
                          codec_test::picture(kSize, kSize, orvi_chroma_420, 8, 60 + n).get()));
    }
    plugin_harness::write_file(base + ".yuv", raw);
    TrackFile out;
    out.annexb = codec_test::run_tool(
        "x265 --input " + base + ".yuv --input-res 64x64 --input-csp i420 --fps 30 --frames " +
            std::to_string(kFrames) +
            " --keyint 30 --bframes 0 --ctu 16 --preset ultrafast --log-level error "
            "--no-progress -o " +
            base + ".hevc",
        base + ".hevc");
    track_builder::Track t;
    t.id = 1;
    t.width = kSize;
    t.height = kSize;
    std::vector<Bytes> parameter_sets;
    codec_files::HevcSps sps;
    for (Bytes& sample : codec_files::hevc_samples(out.annexb, &parameter_sets, &sps)) {
      t.samples.push_back({std::move(sample), 1});
    }
    REQUIRE(t.samples.size() == kFrames);
    t.sample_entry = track_builder::visual_entry(
        "hvc1", kSize, kSize, {hb::box("hvcC", codec_files::hvcC(sps, parameter_sets, 4))});
    track_builder::File f;
    f.major_brand = "msf1";
    f.compatible_brands = {"msf1", "iso8", "heic"};
    f.tracks = {t};
    out.file = track_builder::build(f);
    return out;
  }();
  return track;
}

// ffmpeg's frames of the stream, one after the other, plane after plane.
Bytes ffmpeg_frames(const Bytes& annexb, const std::string& name) {
  const std::string base = codec_test::temp_path(name);
  plugin_harness::write_file(base + ".hevc", annexb);
  return codec_test::run_tool("ffmpeg -nostdin -v error -y -f hevc -i " + base +
                                  ".hevc -f rawvideo -pix_fmt yuv420p " + base + ".yuv",
                              base + ".yuv");
}

// --- decoding, without Catch2 (it runs on other threads too) ---

struct Outcome {
  Bytes planes;
  std::string error;  // empty: decoded
  bool operator==(const Outcome& o) const { return planes == o.planes && error == o.error; }
};

Outcome decoded(const orvi_error& err, const orvi_image* img) {
  if (err.code != orvi_error_Ok) return {{}, err.message ? err.message : "error"};
  return {codec_test::planes_of(img), {}};
}

// The primary image of a handle, in its coded form.
Outcome decode_handle(orvi_image_handle* handle) {
  orvi_image* img = nullptr;
  const orvi_error err =
      orvi_decode_image(handle, &img, orvi_colorspace_undefined, orvi_chroma_undefined, nullptr);
  ImagePtr owner(img);
  return decoded(err, img);
}

Outcome decode_primary(const Bytes& file) {
  ContextPtr ctx = new_context();
  orvi_error err = orvi_context_read_from_memory(ctx.get(), file.data(), file.size(), nullptr);
  if (err.code != orvi_error_Ok) return {{}, err.message};
  orvi_image_handle* raw = nullptr;
  err = orvi_context_get_primary_image_handle(ctx.get(), &raw);
  if (err.code != orvi_error_Ok) return {{}, err.message};
  HandlePtr handle(raw);
  return decode_handle(handle.get());
}

Outcome next_frame(orvi_track* track) {
  orvi_image* img = nullptr;
  const orvi_error err = orvi_track_decode_next_image(track, &img, orvi_colorspace_undefined,
                                                      orvi_chroma_undefined, nullptr);
  ImagePtr owner(img);
  return decoded(err, img);
}

// After the pair's orvi_deinit a new search would find no plug-ins: what
// decodes then is what stayed loaded (a library unloaded and loaded again
// would often land where it was, and hide the fault).
class NoPluginsFromNowOn {
 public:
  NoPluginsFromNowOn() {
    const char* value = std::getenv("LIBORVI_PLUGIN_PATH");
    m_had = value != nullptr;
    if (m_had) m_value = value;
    setenv("LIBORVI_PLUGIN_PATH", codec_test::temp_path("no-plugins-here").c_str(), 1);
  }
  ~NoPluginsFromNowOn() {
    if (m_had) {
      setenv("LIBORVI_PLUGIN_PATH", m_value.c_str(), 1);
    } else {
      unsetenv("LIBORVI_PLUGIN_PATH");
    }
  }
  NoPluginsFromNowOn(const NoPluginsFromNowOn&) = delete;
  NoPluginsFromNowOn& operator=(const NoPluginsFromNowOn&) = delete;

 private:
  bool m_had = false;
  std::string m_value;
};

struct StillCase {
  const char* name;
  const Bytes& (*file)();
  bool cross_checked;  // held to ffmpeg or dav1d (the JPEG file tests hold JPEG to djpeg)
};
const StillCase kStillCases[] = {
    {"HEVC", heic_file, true}, {"AV1", avif_file, true}, {"JPEG", jpeg_file, false}};

// What the library gives for the file with orvi_init held, checked against
// the independent decoder where there is one.
Outcome reference(const StillCase& c) {
  REQUIRE(orvi_init(nullptr).code == orvi_error_Ok);
  const Outcome expected = decode_primary(c.file());
  orvi_deinit();
  INFO(expected.error);
  REQUIRE(expected.error.empty());
  if (c.cross_checked) {
    const auto walked = heif_walker::walk(c.file());
    REQUIRE(walked.primary() != nullptr);
    auto independent =
        codec_test::independent_decode(*walked.primary(), std::string("lifetime-") + c.name);
    REQUIRE(expected.planes == codec_test::planes_of(independent.get()));
  }
  return expected;
}

}  // namespace

TEST_CASE("a thread decodes without orvi_init while another makes orvi_init/orvi_deinit pairs") {
  constexpr int kDecodes = 40;
  constexpr int kPairs = 20;
  for (const StillCase& c : kStillCases) {
    CAPTURE(c.name);
    const Outcome expected = reference(c);

    // The pairs start first, so that the decoding thread meets plug-ins that
    // an orvi_init loaded, and go on until it is done.
    REQUIRE(orvi_init(nullptr).code == orvi_error_Ok);
    std::atomic<bool> done{false};
    std::atomic<int> pairs{0};
    std::thread pairing([&] {
      orvi_deinit();
      while (!done) {
        if (orvi_init(nullptr).code == orvi_error_Ok) orvi_deinit();
        pairs++;
      }
    });
    // Decodes go on until the pairs have come round a few times as well.
    int wrong = 0, decodes = 0;
    for (; decodes < kDecodes || pairs < kPairs; decodes++) {
      if (!(decode_primary(c.file()) == expected)) wrong++;
    }
    done = true;
    pairing.join();
    CHECK(wrong == 0);
    CHECK(decodes >= kDecodes);
  }
}

TEST_CASE("handles made under orvi_init decode after the last orvi_deinit") {
  SECTION("the next frames of a track") {
    const TrackFile& track_file = heic_track_file();
    REQUIRE(orvi_init(nullptr).code == orvi_error_Ok);
    ContextPtr ctx = new_context();
    REQUIRE(orvi_context_read_from_memory(ctx.get(), track_file.file.data(), track_file.file.size(),
                                          nullptr)
                .code == orvi_error_Ok);
    TrackPtr track(orvi_context_get_track(ctx.get(), 0));
    REQUIRE(track);
    Bytes frames;
    Outcome first = next_frame(track.get());
    INFO(first.error);
    REQUIRE(first.error.empty());
    hb::append(frames, first.planes);
    NoPluginsFromNowOn nothing_more;
    orvi_deinit();

    for (uint32_t n = 1; n < kFrames; n++) {
      CAPTURE(n);
      Outcome frame = next_frame(track.get());
      INFO(frame.error);
      REQUIRE(frame.error.empty());
      hb::append(frames, frame.planes);
    }
    orvi_image* none = nullptr;
    CHECK(orvi_track_decode_next_image(track.get(), &none, orvi_colorspace_undefined,
                                       orvi_chroma_undefined, nullptr)
              .code == orvi_error_End_of_sequence);
    codec_test::require_same_bytes(frames, ffmpeg_frames(track_file.annexb, "lifetime-track"));
  }

  SECTION("images of a context read under orvi_init") {
    for (const StillCase& c : kStillCases) {
      CAPTURE(c.name);
      const Outcome expected = reference(c);
      REQUIRE(orvi_init(nullptr).code == orvi_error_Ok);
      ContextPtr ctx = new_context();
      REQUIRE(orvi_context_read_from_memory(ctx.get(), c.file().data(), c.file().size(), nullptr)
                  .code == orvi_error_Ok);
      orvi_image_handle* raw = nullptr;
      REQUIRE(orvi_context_get_primary_image_handle(ctx.get(), &raw).code == orvi_error_Ok);
      HandlePtr handle(raw);
      CHECK(decode_handle(handle.get()) == expected);
      NoPluginsFromNowOn nothing_more;
      orvi_deinit();
      CHECK(decode_handle(handle.get()) == expected);
    }
  }
}

namespace {

// The primary image of the file, decoded in a context that is gone again,
// by the decoder of that id where one is given.
ImagePtr image_outliving_its_context(const Bytes& file, const char* decoder_id = nullptr) {
  ContextPtr ctx = new_context();
  REQUIRE(orvi_context_read_from_memory(ctx.get(), file.data(), file.size(), nullptr).code ==
          orvi_error_Ok);
  orvi_image_handle* raw = nullptr;
  REQUIRE(orvi_context_get_primary_image_handle(ctx.get(), &raw).code == orvi_error_Ok);
  HandlePtr handle(raw);
  std::unique_ptr<orvi_decoding_options, void (*)(orvi_decoding_options*)> options(
      orvi_decoding_options_alloc(), orvi_decoding_options_free);
  REQUIRE(options != nullptr);
  options->decoder_id = decoder_id;
  orvi_image* img = nullptr;
  const orvi_error err = orvi_decode_image(handle.get(), &img, orvi_colorspace_undefined,
                                           orvi_chroma_undefined, options.get());
  ImagePtr owner(img);
  INFO(err.message);
  REQUIRE(err.code == orvi_error_Ok);
  return owner;
}

}  // namespace

TEST_CASE("images decoded under orvi_init outlive their context and the last orvi_deinit") {
  // An AV1 image holds dav1d's own picture, which goes back through the
  // plug-in when the image is released: its library stays loaded until then.
  for (const StillCase& c : kStillCases) {
    CAPTURE(c.name);
    const Outcome expected = reference(c);
    REQUIRE(orvi_init(nullptr).code == orvi_error_Ok);
    ImagePtr img = image_outliving_its_context(c.file());
    NoPluginsFromNowOn nothing_more;
    orvi_deinit();
    CHECK(decoded(orvi_error{}, img.get()) == expected);
  }
}

TEST_CASE("an image keeps the library of the plug-in that handed its picture over") {
  // Plug-ins of orvi_load_plugins are closed at the last orvi_deinit once
  // nothing made from them lives. The AV1 image holds dav1d's picture, or
  // libaom's frame buffer, which goes back through the plug-in's code when
  // the image is released.
  const char* decoder = GENERATE(static_cast<const char*>(nullptr), "aom");
  INFO("decoder " << (decoder ? decoder : "preferred"));
  NoPluginsFromNowOn no_search;
  REQUIRE(orvi_init(nullptr).code == orvi_error_Ok);
  int count = 0;
  REQUIRE(orvi_load_plugins(plugin_harness::plugin_dir(), nullptr, &count, 0).code ==
          orvi_error_Ok);
  REQUIRE(count > 0);
  orvi_image* img = nullptr;
  {
    ContextPtr ctx = new_context();
    REQUIRE(
        orvi_context_read_from_memory(ctx.get(), avif_file().data(), avif_file().size(), nullptr)
            .code == orvi_error_Ok);
    orvi_image_handle* raw = nullptr;
    REQUIRE(orvi_context_get_primary_image_handle(ctx.get(), &raw).code == orvi_error_Ok);
    HandlePtr handle(raw);
    orvi_decoding_options* options = orvi_decoding_options_alloc();
    options->decoder_id = decoder;
    const orvi_error err = orvi_decode_image(handle.get(), &img, orvi_colorspace_undefined,
                                             orvi_chroma_undefined, options);
    orvi_decoding_options_free(options);
    INFO(err.message);
    REQUIRE(err.code == orvi_error_Ok);
  }
  ImagePtr owner(img);
  orvi_deinit();
  const auto walked = heif_walker::walk(avif_file());
  REQUIRE(walked.primary() != nullptr);
  auto independent = codec_test::independent_decode(*walked.primary(), "lifetime-handed-over");
  CHECK(codec_test::planes_of(img) == codec_test::planes_of(independent.get()));
  owner.reset();
}

TEST_CASE("a picture that libde265 handed over outlives its context and the last orvi_deinit") {
  // Without sample adaptive offset libde265 decodes into the plug-in's
  // memory, which the image takes over: rows of libde265's layout (80
  // bytes, not the library's 128 for a width of 66), released through the
  // plug-in's code on another thread after orvi_deinit.
  constexpr int kWidth = 66, kHeight = 40;
  const Bytes annexb =
      codec_test::x265_annexb(codec_test::picture(kWidth, kHeight, orvi_chroma_420, 8, 54).get(),
                              "lifetime-libde265", "--no-sao");
  const Bytes file = codec_files::heic_from_annexb(annexb);
  auto independent =
      codec_test::ffmpeg_hevc(annexb, "lifetime-libde265", kWidth, kHeight, orvi_chroma_420, 8);
  REQUIRE(orvi_init(nullptr).code == orvi_error_Ok);
  ImagePtr img = image_outliving_its_context(file, "libde265");
  NoPluginsFromNowOn nothing_more;
  orvi_deinit();
  size_t stride = 0;
  REQUIRE(orvi_image_get_plane_readonly2(img.get(), orvi_channel_Y, &stride) != nullptr);
  CHECK(stride == 80);
  CHECK(codec_test::planes_of(img.get()) == codec_test::planes_of(independent.get()));
  std::thread([owned = std::move(img)]() mutable { owned.reset(); }).join();
}

TEST_CASE("an encoder made under orvi_init encodes after the last orvi_deinit") {
  const struct {
    const char* name;
    orvi_compression_format format;
  } cases[] = {{"HEVC", orvi_compression_HEVC}, {"AV1", orvi_compression_AV1}};
  for (const auto& c : cases) {
    CAPTURE(c.name);
    REQUIRE(orvi_init(nullptr).code == orvi_error_Ok);
    ContextPtr ctx = new_context();
    orvi_encoder* raw = nullptr;
    REQUIRE(orvi_context_get_encoder_for_format(ctx.get(), c.format, &raw).code == orvi_error_Ok);
    EncoderPtr encoder(raw);
    REQUIRE(orvi_encoder_set_lossy_quality(encoder.get(), 80).code == orvi_error_Ok);
    orvi_deinit();

    // The encoder's library is still there: its name, its parameters and
    // its encoding.
    CHECK(orvi_encoder_get_name(encoder.get()) != nullptr);
    auto pic = codec_test::picture(kSize, kSize, orvi_chroma_420, 8, 70);
    orvi_image_handle* handle = nullptr;
    const orvi_error err =
        orvi_context_encode_image(ctx.get(), pic.get(), encoder.get(), nullptr, &handle);
    INFO(err.message);
    REQUIRE(err.code == orvi_error_Ok);
    orvi_image_handle_release(handle);
    encoder.reset();
    const Bytes file = write_to_memory(ctx.get());
    REQUIRE(!file.empty());
    plugin_harness::write_file(
        codec_test::output_path(std::string("lifetime-encoder-") + c.name +
                                (c.format == orvi_compression_AV1 ? ".avif" : ".heic")),
        file);

    // Decoded as the independent decoder decodes it.
    const Outcome ours = decode_primary(file);
    INFO(ours.error);
    REQUIRE(ours.error.empty());
    const auto walked = heif_walker::walk(file);
    REQUIRE(walked.primary() != nullptr);
    auto independent = codec_test::independent_decode(*walked.primary(),
                                                      std::string("lifetime-encoder-") + c.name);
    CHECK(ours.planes == codec_test::planes_of(independent.get()));
  }
}
