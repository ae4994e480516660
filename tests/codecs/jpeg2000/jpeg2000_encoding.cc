// The JPEG 2000 encoder modules (OpenJPEG, and OpenJPH for HTJ2K): their
// codestreams decoded by independent decoders (ffmpeg's own JPEG 2000
// decoder, opj_decompress for OpenJPH's output) must give the picture back
// exactly when lossless, and above a measured PSNR floor when lossy.
#include <catch2/catch_test_macros.hpp>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "j2k_test_support.h"

using namespace j2k_test;
namespace ph = plugin_harness;

namespace {

// What the tests need to know of one encoder module. The `id` serves three ends: it must equal the
// module's id_name, it prefixes the module's library parameters (as in "openjpeg:cblockw"), and it
// starts the names of the temporary files, which keeps the output of the two modules apart.
struct Encoder {
  const char* file;
  const char* id;
  orvi_compression_format format;
  // Set for the module that writes HTJ2K. encode() then demands a CAP marker, and the tests choose
  // the openjph parameter names and leave out the ffmpeg decode.
  bool ht;
};

const Encoder kOpenJPEG = {"orvi-openjpeg-enc.so", "openjpeg", orvi_compression_JPEG2000, false};
const Encoder kOpenJPH = {"orvi-openjph-enc.so", "openjph", orvi_compression_HTJ2K, true};
#if ORVI_WITH_OPENJPH
// The tests that loop over modules take them from this array, so kOpenJPH, which is defined in
// either build, is not asked for when ORVI_WITH_OPENJPH is off.
const Encoder kEncoders[] = {kOpenJPEG, kOpenJPH};
#else
const Encoder kEncoders[] = {kOpenJPEG};
#endif

const orvi_encoder_plugin* record(const Encoder& e) { return ph::encoder_record(e.file); }

// Any other value, monochrome included, falls through to "420", so round_trips() asks for a name
// only for pictures that have chroma planes.
const char* chroma_name(orvi_chroma c) {
  return c == orvi_chroma_422 ? "422" : c == orvi_chroma_444 ? "444" : "420";
}

// Encodes and requires one piece, typed image, holding a codestream.
Bytes encode(const Encoder& e, const orvi_image* image, ph::EncodeSettings settings) {
  std::vector<ph::Piece> pieces;
  const orvi_error err = ph::encode(record(e), image, settings, &pieces);
  INFO(ph::message(err));
  REQUIRE(ok(err));
  REQUIRE(pieces.size() == 1);
  CHECK(pieces[0].type == orvi_encoded_data_type_HEVC_image);
  const Bytes& cs = pieces[0].bytes;
  // The marker checks below index from both ends of the buffer, so a short one has to stop the
  // test here.
  REQUIRE(cs.size() > 20);
  CHECK(cs[0] == 0xff);
  CHECK(cs[1] == 0x4f);  // SOC
  CHECK(cs[2] == 0xff);
  CHECK(cs[3] == 0x51);  // SIZ
  CHECK(cs[cs.size() - 2] == 0xff);
  CHECK(cs[cs.size() - 1] == 0xd9);               // EOC
  // find_marker() gives 0 for a marker that is absent. Offset 0 holds SOC, so no other marker can
  // be found there and the two meanings do not clash.
  CHECK((find_marker(cs, 0xff50) != 0) == e.ht);  // CAP only in HTJ2K
  return cs;
}

// The samples opj_decompress gives, component after component.
Bytes opj_decompress(const std::string& j2k, int components, bool all_together) {
  // The RGB pictures are decoded in one run because their codestreams use a component transform,
  // which mixes the first three components: one of them alone is not enough to get R, G or B back.
  // The others are decoded one component per run, which also suits chroma planes smaller than the
  // luma plane.
  if (all_together) {
    run_ok("opj_decompress -i " + quote(j2k) + " -o " + quote(j2k + "-opj.rawl"));
    return read(j2k + "-opj.rawl");
  }
  Bytes out;
  for (int k = 0; k < components; ++k) {
    const std::string file = j2k + "-opj" + std::to_string(k) + ".rawl";
    run_ok("opj_decompress -i " + quote(j2k) + " -o " + quote(file) + " -c " + std::to_string(k));
    const Bytes part = read(file);
    // Appending in component order gives the layout of planes_bytes(), so the result can be
    // compared with the source byte by byte.
    out.insert(out.end(), part.begin(), part.end());
  }
  return out;
}

// PSNR of two sample files of the same layout, at the peak of `depth`.
double psnr_bytes(const Bytes& a, const Bytes& b, int depth) {
  // Samples are read by index from both buffers below, so a decoder that returned too few must
  // fail here.
  REQUIRE(a.size() == b.size());
  const int bytes = depth > 8 ? 2 : 1;
  double sum = 0;
  const size_t n = a.size() / bytes;
  for (size_t i = 0; i < n; ++i) {
    // Above 8 bits a sample is two bytes, low byte first: 0x34 0x02 reads as 0x0234 = 564. The
    // shift binds tighter than the `|`.
    const int va = bytes == 1 ? a[i] : a[2 * i] | a[2 * i + 1] << 8;
    const int vb = bytes == 1 ? b[i] : b[2 * i] | b[2 * i + 1] << 8;
    // The product is taken in double because a 16-bit difference squared, up to 65535 × 65535,
    // does not fit an int.
    sum += double(va - vb) * (va - vb);
  }
  if (sum == 0) return 1e9;
  const double peak = double((1 << depth) - 1);
  // Example at 8 bits: if each sample is off by one, sum equals n and the result is 10 log10(255 ×
  // 255) = 48.1 dB.
  return 10 * std::log10(peak * peak * double(n) / sum);
}

// Odd sizes make the halved chroma planes round up: 33x17 in 4:2:0 has 17x9 chroma. The names
// become section names and parts of file names, so they must differ from each other.
const Picture kPictures[] = {
    {"420-8-odd", 33, 17, orvi_chroma_420, 8, false, false},
    {"420-10", 64, 40, orvi_chroma_420, 10, false, false},
    {"422-10-odd", 35, 21, orvi_chroma_422, 10, false, false},
    {"444-12", 30, 18, orvi_chroma_444, 12, false, false},
    {"444-8-odd", 17, 9, orvi_chroma_444, 8, false, false},
    {"mono-8-odd", 23, 11, orvi_chroma_monochrome, 8, false, false},
    {"mono-16", 32, 16, orvi_chroma_monochrome, 16, false, false},
    {"rgb-8-odd", 31, 15, orvi_chroma_444, 8, true, false},
    {"rgb-10", 24, 24, orvi_chroma_444, 10, true, false},
    {"rgba-8", 20, 12, orvi_chroma_444, 8, true, true},
    {"420-10-alpha", 22, 14, orvi_chroma_420, 10, false, true},
};

// Lossy floors (dB), about 2 dB under the lowest measured on these
// pictures: OpenJPEG (PSNR target from the quality) 36.9..37.6 dB at 50 and
// 48.3..51.6 at 90; OpenJPH (quantisation step from the quality) 34.2..35.7
// dB at 50 and 46.5..52.3 at 90.
struct Floors {
  // Minimum PSNR in dB at quality 50 and at quality 90, the two qualities round_trips() encodes
  // with.
  double q50, q90;
};
constexpr Floors kOpenJPEGFloors = {35, 46};
constexpr Floors kOpenJPHFloors = {32, 44};

// Encodes each picture once lossless and twice lossy, and decodes each result with opj_decompress.
// Every picture is a section of its own, so a failed REQUIRE in one does not keep Catch2 from
// running the others.
void round_trips(const Encoder& e, const Floors& floors) {
  for (const Picture& p : kPictures) {
    DYNAMIC_SECTION(e.id << " " << p.name) {
      Image source = make(p);
      REQUIRE(source);
      const auto channels = coded_channels(source.get());
      const int n = int(channels.size());
      // The reference for all comparisons below: the source planes one after another, in the order
      // in which the components are coded.
      const Bytes original = planes_bytes(source.get(), channels);
      const std::string base = tmp(std::string(e.id) + "-" + p.name);

      ph::EncodeSettings settings;
      // RGB and monochrome pictures have no subsampling to name. The parameter stays in `settings`
      // for the lossy passes too, so those code the same chroma format as the lossless one.
      if (!p.rgb && p.chroma != orvi_chroma_monochrome) {
        settings.parameters = {{"chroma", chroma_name(p.chroma)}};
      }

      // Lossless: exact through an independent decoder.
      settings.lossless = true;
      const Bytes lossless = encode(e, source.get(), settings);
      const size_t cod = find_marker(lossless, 0xff52);
      // The offsets below count from the COD marker itself, and 0 would mean that it was not
      // found.
      REQUIRE(cod != 0);
      // Counted from the marker: two bytes of marker, two of length, one of style, one of
      // progression order and two of layer count put the component transform at 8. The levels
      // follow at 9, the code-block size at 10 and 11, and the wavelet at 13.
      CHECK(lossless[cod + 8] == (p.rgb ? 1 : 0));  // component transform
      CHECK(lossless[cod + 13] == 1);               // reversible 5/3 wavelet
      write(base + ".j2k", lossless);
      CHECK(difference(opj_decompress(base + ".j2k", n, p.rgb), original) == "");
      // For OpenJPEG output opj_decompress comes from the same library as the encoder, so ffmpeg
      // is the decoder that shares no code with it.
      if (!e.ht) {
        CHECK(difference(ffmpeg_components(base + ".j2k", n, p.chroma, p.depth), original) == "");
      }

      // Lossy: above the floor, better at higher quality, and smaller.
      settings.lossless = false;
      // Starting from zero lets quality 50 pass the two "greater than previous" checks; quality 90
      // then has to beat quality 50 in both PSNR and size.
      double previous = 0;
      size_t previous_size = 0;
      for (int quality : {50, 90}) {
        settings.quality = quality;
        const Bytes lossy = encode(e, source.get(), settings);
        CHECK(lossy[find_marker(lossy, 0xff52) + 13] == 0);  // irreversible 9/7 wavelet
        const std::string file = base + "-q" + std::to_string(quality) + ".j2k";
        write(file, lossy);
        const double db = psnr_bytes(opj_decompress(file, n, p.rgb), original, p.depth);
        INFO("quality " << quality << ": " << db << " dB, " << lossy.size() << " bytes");
        CHECK(db >= (quality == 50 ? floors.q50 : floors.q90));
        CHECK(db > previous);
        CHECK(lossy.size() > previous_size);
        previous = db;
        previous_size = lossy.size();
      }
      // After the loop previous_size is the size at quality 90, the larger of the two lossy
      // results.
      CHECK(previous_size < lossless.size());
    }
  }
}

}  // namespace

TEST_CASE("OpenJPEG encoder: lossless exact and lossy above the floor") {
  round_trips(kOpenJPEG, kOpenJPEGFloors);
}

#if ORVI_WITH_OPENJPH
TEST_CASE("OpenJPH encoder: lossless exact and lossy above the floor") {
  round_trips(kOpenJPH, kOpenJPHFloors);
}
#endif

TEST_CASE("JPEG 2000 encoders: records, chroma choice and library parameters") {
  for (const Encoder& e : kEncoders) {
    DYNAMIC_SECTION(e.id) {
      const orvi_encoder_plugin* r = record(e);
      CHECK(r->plugin_api_version == 3);
      CHECK(std::strcmp(r->id_name, e.id) == 0);
      CHECK(r->compression_format == e.format);
      CHECK(r->supports_lossless_compression == 1);

      // The list is asked for without an encoder, so it must not depend on one. The chroma
      // parameter has to come first in it.
      const orvi_encoder_parameter** list = r->list_parameters(nullptr);
      REQUIRE(list[0] != nullptr);
      CHECK(std::strcmp(list[0]->name, "chroma") == 0);
      CHECK(std::strcmp(list[0]->string.default_value, "420") == 0);

      void* enc = nullptr;
      REQUIRE(ok(r->new_encoder(&enc)));
      // One question to query_input_colorspace2(): the settings and the colour space of the input,
      // then the colour space and chroma format the encoder must ask for.
      struct Answer {
        const char* chroma;
        bool lossless;
        orvi_colorspace in_space;
        orvi_colorspace space;
        orvi_chroma out;
      };
      // RGB stays RGB 4:4:4 when coding is lossless, even with "420" set, since conversion to
      // YCbCr would lose samples. Lossy RGB stays RGB with "444" and becomes YCbCr with "420".
      // Monochrome ignores the chroma parameter.
      const Answer answers[] = {
          {"420", false, orvi_colorspace_YCbCr, orvi_colorspace_YCbCr, orvi_chroma_420},
          {"422", false, orvi_colorspace_YCbCr, orvi_colorspace_YCbCr, orvi_chroma_422},
          {"444", false, orvi_colorspace_YCbCr, orvi_colorspace_YCbCr, orvi_chroma_444},
          {"422", true, orvi_colorspace_YCbCr, orvi_colorspace_YCbCr, orvi_chroma_422},
          {"420", false, orvi_colorspace_RGB, orvi_colorspace_YCbCr, orvi_chroma_420},
          {"444", false, orvi_colorspace_RGB, orvi_colorspace_RGB, orvi_chroma_444},
          {"420", true, orvi_colorspace_RGB, orvi_colorspace_RGB, orvi_chroma_444},
          {"420", false, orvi_colorspace_monochrome, orvi_colorspace_monochrome,
           orvi_chroma_monochrome},
      };
      for (const Answer& a : answers) {
        // The same encoder serves all rows, so each row sets both the chroma and the lossless
        // flag; otherwise the flag of an earlier row would carry over.
        REQUIRE(ok(r->set_parameter_string(enc, "chroma", a.chroma)));
        REQUIRE(ok(r->set_parameter_lossless(enc, a.lossless)));
        char value[8] = {};
        REQUIRE(ok(r->get_parameter_string(enc, "chroma", value, sizeof value)));
        CHECK(std::string(value) == a.chroma);
        // The colour space goes in as the input's and comes back as the encoder's choice. The
        // chroma starts undefined, so a call that wrote nothing fails the check.
        orvi_colorspace space = a.in_space;
        orvi_chroma chroma = orvi_chroma_undefined;
        r->query_input_colorspace2(enc, &space, &chroma);
        CHECK(space == a.space);
        CHECK(chroma == a.out);
      }
      CHECK_FALSE(ok(r->set_parameter_string(enc, "chroma", "411")));
      CHECK_FALSE(ok(r->set_parameter_string(enc, (std::string(e.id) + ":no-such").c_str(), "1")));
      CHECK_FALSE(ok(r->set_parameter_string(enc, "no-such", "1")));
      // 100 is the top of the scale and is encoded further down, so 101 is the first value past
      // it.
      CHECK_FALSE(ok(r->set_parameter_quality(enc, 101)));
      r->free_encoder(enc);

      // Library parameters reach the codestream: fewer resolution levels,
      // smaller code blocks.
      Image source = make({"", 40, 24, orvi_chroma_444, 8, false, false});
      ph::EncodeSettings settings;
      settings.lossless = true;
      settings.parameters = {{"chroma", "444"}};
      if (e.ht) {
        settings.parameters.push_back({"openjph:num_decomps", "2"});
        settings.parameters.push_back({"openjph:block_size", "32,16"});
      } else {
        // OpenJPEG counts resolutions, which are one more than the decomposition levels: 3 here
        // and num_decomps 2 for OpenJPH both give 2 in the COD marker.
        settings.parameters.push_back({"openjpeg:numresolution", "3"});
        settings.parameters.push_back({"openjpeg:cblockw", "32"});
        settings.parameters.push_back({"openjpeg:cblockh", "16"});
      }
      const Bytes cs = encode(e, source.get(), settings);
      const size_t cod = find_marker(cs, 0xff52);
      REQUIRE(cod != 0);
      CHECK(cs[cod + 9] == 2);       // decomposition levels
      // The marker stores the exponent less two: 32 is 2 to the 5th and is written as 3, 16 is 2
      // to the 4th and is written as 2. Different width and height show a swap of the two.
      CHECK(cs[cod + 10] == 5 - 2);  // code-block width 32
      CHECK(cs[cod + 11] == 4 - 2);  // code-block height 16
      const std::string file = tmp(std::string(e.id) + "-params.j2k");
      write(file, cs);
      CHECK(opj_decompress(file, 3, false) ==
            planes_bytes(source.get(), coded_channels(source.get())));

      // Tiles of 16x16.
      ph::EncodeSettings tiled;
      tiled.lossless = true;
      tiled.parameters = {
          {"chroma", "444"},
          {e.ht ? "openjph:tile_size" : "openjpeg:tile-size", e.ht ? "16,16" : "16"}};
      const Bytes tiles = encode(e, source.get(), tiled);
      // The tile sizes are 32-bit big-endian fields, so their low byte is the fourth. The 40x24
      // picture splits into 3 by 2 tiles, with the last column and the last row 8 samples short of
      // full.
      CHECK(tiles[kXTsiz + 3] == 16);
      CHECK(tiles[kYTsiz + 3] == 16);
      const std::string tiled_file = tmp(std::string(e.id) + "-tiled.j2k");
      write(tiled_file, tiles);
      CHECK(difference(opj_decompress(tiled_file, 3, false),
                       planes_bytes(source.get(), coded_channels(source.get()))) == "");

      // The ends of the quality scale code too.
      for (int quality : {0, 100}) {
        ph::EncodeSettings ends;
        ends.quality = quality;
        ends.parameters = {{"chroma", "444"}};
        const std::string end_file =
            tmp(std::string(e.id) + "-q" + std::to_string(quality) + ".j2k");
        write(end_file, encode(e, source.get(), ends));
        const double db = psnr_bytes(opj_decompress(end_file, 3, false),
                                     planes_bytes(source.get(), coded_channels(source.get())), 8);
        INFO("quality " << quality << ": " << db << " dB");
        // Quality 0 must still give a recognisable picture, above 10 dB, and 100 must come close
        // to the source, above 50 dB.
        CHECK(db > (quality == 0 ? 10 : 50));
      }

      std::vector<ph::Piece> pieces;
      ph::EncodeSettings bad;
      bad.parameters = {{std::string(e.id) + (e.ht ? ":num_decomps" : ":numresolution"), "x"}};
      // A value the module refuses has to fail the whole encode, not be passed over.
      CHECK_FALSE(ok(ph::encode(r, source.get(), bad, &pieces)));
    }
  }
}

TEST_CASE("JPEG 2000 encoders: each library option checks its value, other names are refused") {
  struct Case {
    const Encoder* encoder;
    const char* key;  // after the module's prefix
    const char* value;
    bool accepted;
  };
  // The refused values sit at or past a limit, or are malformed. A code-block side must be a power
  // of two, so 48 fails; 64,128 fails on its area of 8192 samples. Zero decompositions leave one
  // resolution and are accepted, while zero resolutions are not. Names such as RPCL and YES must
  // match in case.
  const std::vector<Case> cases = {
    {&kOpenJPEG, "numresolution", "3", true},
    {&kOpenJPEG, "numresolution", "0", false},
    {&kOpenJPEG, "numresolution", "34", false},
    {&kOpenJPEG, "cblockw", "32", true},
    {&kOpenJPEG, "cblockw", "48", false},
    {&kOpenJPEG, "cblockh", "2048", false},
    {&kOpenJPEG, "cblockh", "4", true},
    {&kOpenJPEG, "tile-size", "16", true},
    {&kOpenJPEG, "tile-size", "16,8", true},
    {&kOpenJPEG, "tile-size", "0", false},
    {&kOpenJPEG, "tile-size", "16,", false},
    {&kOpenJPEG, "progression", "RPCL", true},
    {&kOpenJPEG, "progression", "rpcl", false},
    {&kOpenJPEG, "PLT", "YES", true},
    {&kOpenJPEG, "PLT", "yes", false},
    {&kOpenJPEG, "TLM", "NO", true},
    {&kOpenJPEG, "GUARD_BITS", "7", true},
    {&kOpenJPEG, "GUARD_BITS", "8", false},
#if ORVI_WITH_OPENJPH
    {&kOpenJPH, "num_decomps", "0", true},
    {&kOpenJPH, "num_decomps", "33", false},
    {&kOpenJPH, "block_size", "32,16", true},
    {&kOpenJPH, "block_size", "64,128", false},
    {&kOpenJPH, "block_size", "48,16", false},
    {&kOpenJPH, "tile_size", "16,16", true},
    {&kOpenJPH, "tile_size", "16", false},
    {&kOpenJPH, "prog_order", "CPRL", true},
    {&kOpenJPH, "prog_order", "XYZW", false},
    {&kOpenJPH, "qstep", "0.01", true},
    {&kOpenJPH, "qstep", "0.6", false},
    {&kOpenJPH, "qstep", "", false},
#endif
  };
  for (const Case& c : cases) {
    const std::string name = std::string(c.encoder->id) + ":" + c.key;
    INFO(name << " = '" << c.value << "'");
    const orvi_encoder_plugin* r = record(*c.encoder);
    void* state = nullptr;
    REQUIRE(ok(r->new_encoder(&state)));
    // The value is checked when it is set, before any image is seen. Each case has a new encoder,
    // so no earlier setting can influence the answer.
    const orvi_error err = r->set_parameter_string(state, name.c_str(), c.value);
    if (c.accepted) {
      CHECK(ok(err));
    } else {
      CHECK(err.code == orvi_error_Usage_error);
      CHECK(err.subcode == orvi_suberror_Invalid_parameter_value);
      REQUIRE(err.message != nullptr);
      // The message quotes the full name with its prefix: "invalid value '48' for parameter
      // 'openjpeg:cblockw'".
      CHECK(std::string(err.message) ==
            "invalid value '" + std::string(c.value) + "' for parameter '" + name + "'");
    }
    r->free_encoder(state);
  }

  // A name the table does not hold is refused with the names it does.
  const std::vector<std::pair<const Encoder*, std::string>> known = {
    {&kOpenJPEG, "numresolution, cblockw, cblockh, tile-size, progression, PLT, TLM, GUARD_BITS"},
#if ORVI_WITH_OPENJPH
    {&kOpenJPH, "num_decomps, block_size, tile_size, prog_order, qstep"},
#endif
  };
  for (const auto& [encoder, names] : known) {
    INFO(encoder->id);
    const orvi_encoder_plugin* r = record(*encoder);
    void* state = nullptr;
    REQUIRE(ok(r->new_encoder(&state)));
    // One letter too many, so that matching by prefix would not be enough to refuse it.
    const std::string name = std::string(encoder->id) + ":qualityy";
    // Each error is read before the next call, which may reuse its text.
    for (bool as_integer : {false, true}) {
      INFO((as_integer ? "as integer" : "as string"));
      // The unknown name must be reported whichever setter is used, and not as a value of the
      // wrong type.
      const orvi_error err = as_integer ? r->set_parameter_integer(state, name.c_str(), 1)
                                        : r->set_parameter_string(state, name.c_str(), "1");
      CHECK(err.code == orvi_error_Usage_error);
      CHECK(err.subcode == orvi_suberror_Unsupported_parameter);
      REQUIRE(err.message != nullptr);
      CHECK(std::string(err.message) == "unknown parameter '" + name + "' (known: " + names + ")");
    }
    r->free_encoder(state);
  }
}

TEST_CASE("the text of an encoder error outlives the encoder") {
  // Callers may free the encoder before they read the error.
  for (const Encoder& e : kEncoders) {
    DYNAMIC_SECTION(e.id) {
      const orvi_encoder_plugin* r = record(e);
      void* state = nullptr;
      REQUIRE(ok(r->new_encoder(&state)));
      const orvi_error err = r->set_parameter_string(state, "chroma", "411");
      // Only the struct `err` is held here; its message is a pointer, so the text must live
      // outside the encoder that is freed now.
      r->free_encoder(state);
      CHECK(err.code == orvi_error_Usage_error);
      REQUIRE(err.message != nullptr);
      CHECK(std::string(err.message) == "invalid value '411' for parameter 'chroma'");
    }
  }
}

TEST_CASE("JPEG 2000 encoders refuse input they cannot code") {
  for (const Encoder& e : kEncoders) {
    DYNAMIC_SECTION(e.id) {
      orvi_image* interleaved = nullptr;
      REQUIRE(ok(
          orvi_image_create(8, 8, orvi_colorspace_RGB, orvi_chroma_interleaved_RGB, &interleaved)));
      // Takes ownership before the next REQUIRE can leave the test, so the image is released on
      // every path.
      Image owned(interleaved);
      // With its plane in place the image is complete, and the layout is what the encoder has to
      // object to.
      REQUIRE(ok(orvi_image_add_plane(interleaved, orvi_channel_interleaved, 8, 8, 8)));
      std::vector<ph::Piece> pieces;
      const orvi_error err = ph::encode(record(e), interleaved, {}, &pieces);
      CHECK_FALSE(ok(err));
      REQUIRE(err.message != nullptr);
      CHECK(std::string(err.message).find("only planar YCbCr, monochrome and planar RGB") !=
            std::string::npos);
      CHECK(pieces.empty());
    }
  }
}
