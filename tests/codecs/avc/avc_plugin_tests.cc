// The openh264 decoder and encoder modules, cross-checked against ffmpeg:
// bitstreams from ffmpeg's libx264 are decoded by the module and by ffmpeg's
// own h264 decoder, sample for sample, and the module's bitstreams are
// decoded by ffmpeg. An avc1 item in a file written by the test's own box
// writer is decoded through the public interface.
#include <catch2/catch_test_macros.hpp>
#include <catch2/generators/catch_generators.hpp>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "plugin_harness.h"
#include "support/heif_builder.h"

using namespace plugin_harness;

namespace {

// Both records are picked by module file name and used directly through the harness, so the
// library's own choice of decoder plays no part. The exception is the avc1 item test, which loads
// the plugins and asks for openh264 by its id.
const orvi_decoder_plugin* decoder() { return decoder_record("orvi-openh264-dec.so"); }
const orvi_encoder_plugin* encoder() { return encoder_record("orvi-openh264-enc.so"); }

// The helpers build on one base name: x264 writes name.yuv and name.264, and ffmpeg_decode adds
// name.264.yuv. Files are overwritten without asking, so tests need distinct names, and some tests
// read name.264 again after x264 returns.
std::string path(const std::string& name) { return temp_path(name); }

// The type is the low five bits of the first byte: 0x67 & 0x1f is 7, a sequence parameter set. An
// empty unit gives 0, which matches none of the types tested for.
uint8_t nal_type(const Bytes& nal) { return nal.empty() ? 0 : nal[0] & 0x1f; }

// One frame coded by ffmpeg's libx264 from a harness picture.
Bytes x264(int width, int height, const std::string& pix_fmt, const std::string& options,
           const std::string& name) {
  // Depth and chroma are read from the pixel format name, so the raw file has the layout that
  // ffmpeg is told to expect: yuv420p10le gives 10 bits and 4:2:0, yuv444p gives 8 bits and 4:4:4.
  const int depth = pix_fmt.find("10") != std::string::npos ? 10 : 8;
  const orvi_chroma chroma = pix_fmt.find("444") != std::string::npos   ? orvi_chroma_444
                             : pix_fmt.find("422") != std::string::npos ? orvi_chroma_422
                                                                        : orvi_chroma_420;
  Image picture = make_ycbcr(width, height, chroma, depth, 11);
  REQUIRE(picture);
  const std::string raw = path(name + ".yuv");
  write_file(raw, to_raw(picture.get()));
  const std::string out = path(name + ".264");
  std::string log;
  INFO(log);
  // Raw video has no header, so format and size must be given before the input. The caller's
  // options come after it and so apply to the encoder.
  REQUIRE(run("ffmpeg -hide_banner -loglevel error -f rawvideo -pix_fmt " + pix_fmt + " -s " +
                  std::to_string(width) + "x" + std::to_string(height) + " -i " + raw +
                  " -c:v libx264 -frames:v 1 " + options + " -y " + out,
              &log) == 0);
  return read_file(out);
}

// ffmpeg's own decoding of an Annex B file to 8-bit 4:2:0 rawvideo.
Bytes ffmpeg_decode(const std::string& file) {
  // Appending to the full name keeps the x264 source: x.264 decodes to x.264.yuv, while x.yuv is
  // the picture that was coded.
  const std::string out = file + ".yuv";
  std::string log;
  INFO(log);
  // Naming the decoder ahead of the input makes ffmpeg use its own h264 decoder, which keeps the
  // comparison independent of openh264.
  REQUIRE(run("ffmpeg -hide_banner -loglevel error -c:v h264 -i " + file +
                  " -f rawvideo -pix_fmt yuv420p -y " + out,
              &log) == 0);
  return read_file(out);
}

// The parameter sets and the rest of an Annex B stream, as the library hands
// them to a decoder: each NAL unit behind a 4-byte length.
struct Split {
  // Bare NAL units in stream order, with neither start code nor length; length_prefixed adds the
  // lengths when they go to a decoder.
  std::vector<Bytes> headers, image;
};

Split split(const Bytes& annexb) {
  Split s;
  for (const Bytes& nal : split_annexb(annexb)) {
    // Types 7, 8 and 13 are the sequence parameter set, the picture parameter set and the sequence
    // parameter set extension. Anything else, such as SEI or slices, counts as image data.
    const uint8_t t = nal_type(nal);
    (t == 7 || t == 8 || t == 13 ? s.headers : s.image).push_back(nal);
  }
  return s;
}

// Runs an Annex B stream through the module the way an item arrives: parameter sets as
// configuration, the rest as data. The limits go to the harness as given, null by default.
orvi_error decode_stream(const Bytes& annexb, Image* out,
                         const orvi_security_limits* limits = nullptr) {
  const Split s = split(annexb);
  return decode(decoder(), length_prefixed(s.headers), length_prefixed(s.image), out, limits);
}

// A Baseline sequence parameter set of the given size in macroblocks, written
// bit by bit, with emulation prevention bytes.
Bytes make_sps(uint32_t width_mbs, uint32_t height_mbs) {
  BitWriter w;
  // Profile 66 has no chroma format or bit depth fields, so the id follows directly after the
  // level.
  w.put(66, 8);  // profile
  w.put(0, 8);   // constraints
  w.put(30, 8);  // level
  w.ue(0);       // id
  w.ue(0);       // log2_max_frame_num - 4
  // Type 2 needs no further fields; types 0 and 1 would have to be followed by more values.
  w.ue(2);       // picture order count type
  w.ue(1);       // reference frames
  w.put(0, 1);   // gaps
  w.ue(width_mbs - 1);
  w.ue(height_mbs - 1);
  // With frames only, the height field counts whole macroblock rows and no field coding flag
  // follows.
  w.put(1, 1);                                                 // frames only
  w.put(1, 1);                                                 // direct 8x8
  w.put(0, 1);                                                 // no cropping
  w.put(0, 1);                                                 // no VUI
  Bytes nal = {0x67};                                          // NAL header: SPS
  // Emulation prevention looks for runs of zero bytes, so it has to work on the finished bytes and
  // not on single fields.
  const Bytes payload = add_emulation_prevention(w.finish());  // stop bit and padding
  nal.insert(nal.end(), payload.begin(), payload.end());
  return nal;
}

}  // namespace

TEST_CASE("the openh264 records", "[avc]") {
  const orvi_decoder_plugin* dec = decoder();
  REQUIRE(dec);
  CHECK(std::string(dec->id_name) == "openh264");
  CHECK(dec->plugin_api_version == 5);
  CHECK(dec->does_support_format(orvi_compression_AVC) > 0);
  CHECK(dec->does_support_format(orvi_compression_HEVC) == 0);

  const orvi_encoder_plugin* enc = encoder();
  REQUIRE(enc);
  CHECK(std::string(enc->id_name) == "openh264");
  CHECK(enc->compression_format == orvi_compression_AVC);
  CHECK(enc->supports_lossless_compression == 0);
  void* e = nullptr;
  REQUIRE(enc->new_encoder(&e).code == orvi_error_Ok);
  // The comparison fixes the order too. The openh264: options set below are accepted or refused by
  // name although they are not listed here.
  CHECK(parameter_names(enc, e) == std::vector<std::string>{"quality", "chroma"});
  CHECK(enc->set_parameter_string(e, "chroma", "420").code == orvi_error_Ok);
  CHECK(enc->set_parameter_string(e, "chroma", "444").code != orvi_error_Ok);
  CHECK(enc->set_parameter_string(e, "openh264:complexity", "high").code == orvi_error_Ok);
  // H.264 quantisers for 8-bit video end at 51, so 52 is the first value out of range.
  CHECK(enc->set_parameter_string(e, "openh264:qp", "52").code != orvi_error_Ok);
  CHECK(enc->set_parameter_string(e, "openh264:nonsense", "1").code != orvi_error_Ok);
  CHECK(enc->set_parameter_lossless(e, 1).code != orvi_error_Ok);

  // Whatever comes in, the encoder asks for YCbCr 4:2:0, here in place of RGB 4:4:4.
  orvi_colorspace cs = orvi_colorspace_RGB;
  orvi_chroma chroma = orvi_chroma_444;
  enc->query_input_colorspace2(e, &cs, &chroma);
  CHECK(cs == orvi_colorspace_YCbCr);
  CHECK(chroma == orvi_chroma_420);
  uint32_t w = 0, h = 0;
  // Odd sizes are rounded up to even, as 4:2:0 shares a chroma sample between two columns and two
  // rows: 77x45 becomes 78x46.
  enc->query_encoded_size(e, 77, 45, &w, &h);
  CHECK(w == 78);
  CHECK(h == 46);
  enc->free_encoder(e);
}

TEST_CASE("libx264 streams decode as ffmpeg's h264 decoder decodes them", "[avc]") {
  auto profile = GENERATE(as<std::string>{}, "baseline", "main", "high");
  // Every size runs with every profile, twelve runs in all. 66x38 and 2x2 are not multiples of 16,
  // so they are coded as 80x48 and 16x16 and the decoder must apply the cropping. All are even, as
  // 4:2:0 needs.
  auto size = GENERATE(std::pair{64, 48}, std::pair{66, 38}, std::pair{2, 2}, std::pair{320, 176});
  const int width = size.first, height = size.second;
  INFO(profile << " " << width << "x" << height);

  const std::string name =
      "x264_" + profile + "_" + std::to_string(width) + "x" + std::to_string(height);
  // The name holds the profile and the size, so no run reads the file of another.
  const Bytes stream = x264(width, height, "yuv420p", "-profile:v " + profile + " -qp 24", name);
  Image ours;
  orvi_error err = decode_stream(stream, &ours);
  INFO(message(err));
  REQUIRE(err.code == orvi_error_Ok);
  CHECK(orvi_image_get_colorspace(ours.get()) == orvi_colorspace_YCbCr);
  CHECK(orvi_image_get_chroma_format(ours.get()) == orvi_chroma_420);

  // x264 left its stream in this file, so ffmpeg decodes the same bytes as the module. H.264 fixes
  // the decoded samples exactly, hence a test for equality and not for closeness.
  Image theirs = from_raw(ffmpeg_decode(path(name + ".264")), width, height, orvi_chroma_420, 8);
  REQUIRE(theirs);
  std::string why;
  const bool equal = equal_planes(ours.get(), theirs.get(), &why);
  INFO(why);
  CHECK(equal);
}

TEST_CASE("AVC streams that openh264 cannot decode are refused", "[avc]") {
  struct Case {
    const char* pix_fmt;
    const char* options;
  };
  // Each row breaks one condition: full chroma, half chroma, then a depth of 10 bits at the
  // supported 4:2:0.
  auto c = GENERATE(values<Case>({
      {"yuv444p", "-qp 24"},
      {"yuv422p", "-qp 24"},
      {"yuv420p10le", "-qp 24"},
  }));
  INFO(c.pix_fmt);
  const Bytes stream = x264(32, 32, c.pix_fmt, c.options, std::string("refused_") + c.pix_fmt);
  Image image;
  const orvi_error err = decode_stream(stream, &image);
  CHECK_FALSE(image);
  CHECK(err.code == orvi_error_Unsupported_feature);
  // The message must say what is supported, so that a user can tell the format is the problem and
  // not a damaged file.
  CHECK(message(err).find("8-bit 4:2:0") != std::string::npos);
}

TEST_CASE("hostile AVC data gets a clean error", "[avc]") {
  const Bytes stream = x264(64, 48, "yuv420p", "-qp 24", "hostile");
  const Split s = split(stream);
  // Exactly one sequence and one picture parameter set. The sections below use headers[0] and
  // headers[1] by position.
  REQUIRE(s.headers.size() == 2);
  const Bytes config = length_prefixed(s.headers);
  const Bytes data = length_prefixed(s.image);
  Image image;

  SECTION("a length past the end") {
    // Ten bytes are gone from the end, but the last length still counts them, so it points past
    // the data.
    Bytes cut(data.begin(), data.end() - 10);
    CHECK(decode(decoder(), config, cut, &image).code == orvi_error_Decoder_plugin_error);
  }
  SECTION("a slice cut short, with its length fixed") {
    // length_prefixed writes the length of the shortened slice, so the framing is correct and the
    // error has to come from the slice data itself. The last unit must be an IDR slice, type 5,
    // for the cut to hit picture data.
    std::vector<Bytes> units = s.image;
    Bytes& slice = units.back();
    REQUIRE(nal_type(slice) == 5);
    slice.resize(slice.size() / 3);
    CHECK(decode(decoder(), config, length_prefixed(units), &image).code != orvi_error_Ok);
  }
  SECTION("no parameter sets") {
    CHECK(decode(decoder(), {}, data, &image).code == orvi_error_Decoder_plugin_error);
  }
  SECTION("garbage after the parameter sets") {
    Bytes garbage(300);
    // A fixed pattern that repeats from run to run: 7, 98, 189, 24 and so on, modulo 256. The
    // first byte is then set to 0x65, type 5, so the unit is taken for an IDR slice and not
    // skipped as an unknown type.
    for (size_t i = 0; i < garbage.size(); i++) garbage[i] = uint8_t(i * 91 + 7);
    garbage[0] = 0x65;
    CHECK(decode(decoder(), config, length_prefixed({garbage}), &image).code != orvi_error_Ok);
  }
  SECTION("sequence parameter sets of absurd or huge sizes") {
    // 100000 macroblocks are 1600000 samples across. The picture parameter set is the real one, so
    // only the size can be at fault, and it counts as invalid data and not as a limit.
    const orvi_error absurd =
        decode(decoder(), length_prefixed({make_sps(100000, 9), s.headers[1]}), data, &image);
    CHECK(absurd.code == orvi_error_Decoder_plugin_error);
    CHECK(message(absurd) == "Invalid AVC sequence parameter set");

    // The limits are copied, so the global ones stay as they are. 16000x16000 is 256000000 pixels
    // against a limit of 16777216; the set itself is well formed, so the limit must be what
    // refuses it.
    orvi_security_limits limits = *orvi_get_global_security_limits();
    limits.max_image_size_pixels = 4096 * 4096;
    const orvi_error huge = decode(decoder(), length_prefixed({make_sps(1000, 1000), s.headers[1]}),
                                   data, &image, &limits);
    CHECK(huge.subcode == orvi_suberror_Security_limit_exceeded);
    CHECK(message(huge).find("16000x16000") != std::string::npos);
  }
  SECTION("a sequence parameter set cut short") {
    Bytes sps = s.headers[0];
    // Five bytes hold the NAL header, profile, constraints, level and one byte more, so the set
    // ends before its picture size is complete.
    sps.resize(5);
    CHECK(decode(decoder(), length_prefixed({sps, s.headers[1]}), data, &image).code ==
          orvi_error_Decoder_plugin_error);
  }
  // Runs after whichever section was chosen: no failed decode may leave an image behind.
  CHECK_FALSE(image);
}

TEST_CASE("AVC pictures past the size limit are refused before decoding", "[avc]") {
  // 1920x1088 is 2088960 pixels, about twice the first limit. The height is a multiple of 16, so
  // the coded and the visible size agree and the message can be checked for it.
  const Bytes stream = x264(1920, 1088, "yuv420p", "-qp 40", "large");
  orvi_security_limits limits = *orvi_get_global_security_limits();
  limits.max_image_size_pixels = 1000 * 1000;
  Image image;
  const orvi_error err = decode_stream(stream, &image, &limits);
  CHECK_FALSE(image);
  CHECK(err.code == orvi_error_Memory_allocation_error);
  CHECK(err.subcode == orvi_suberror_Security_limit_exceeded);
  CHECK(message(err).find("1920x1088") != std::string::npos);

  // A limit equal to the pixel count lets the same stream through, so the bound is inclusive and
  // the refusal above came from the limit alone.
  limits.max_image_size_pixels = 1920 * 1088;
  CHECK(decode_stream(stream, &image, &limits).code == orvi_error_Ok);
}

TEST_CASE("encoded AVC streams decode in ffmpeg above a PSNR floor", "[avc]") {
  struct Case {
    int quality;
    // Either empty or cabac. It is a switch for the test and a part of the file name, not text for
    // a command line.
    const char* options;
    double floor;  // dB
  };
  // Floors about 1 dB under what was measured on the harness picture
  // (q20 31.7-31.9, q50 36.1-36.3, q90 54.7-54.9 dB).
  auto c = GENERATE(values<Case>({
      {20, "", 30.5},
      {50, "", 35.0},
      {90, "", 53.5},
      {50, "cabac", 35.0},
  }));
  // 64x48 needs no padding, while 77x45 is coded as 78x46 and exercises the cropping below.
  auto size = GENERATE(std::pair{64, 48}, std::pair{77, 45});
  const int width = size.first, height = size.second;
  INFO("q" << c.quality << " " << c.options << " " << width << "x" << height);

  Image input = make_ycbcr(width, height, orvi_chroma_420, 8, 4);
  EncodeSettings settings;
  settings.quality = c.quality;
  if (std::string(c.options) == "cabac") {
    settings.parameters = {{"openh264:entropy_coding", "cabac"}};
  }
  std::vector<Piece> pieces;
  orvi_error err = encode(encoder(), input.get(), settings, &pieces);
  INFO(message(err));
  REQUIRE(err.code == orvi_error_Ok);

  // SPS and PPS typed header, then the IDR slice typed image; no start codes.
  REQUIRE(pieces.size() >= 3);
  CHECK(nal_type(pieces[0].bytes) == 7);
  CHECK(pieces[0].type == orvi_encoded_data_type_HEVC_header);
  CHECK(nal_type(pieces[1].bytes) == 8);
  CHECK(pieces[1].type == orvi_encoded_data_type_HEVC_header);
  bool idr = false;
  for (size_t i = 2; i < pieces.size(); i++) {
    CHECK(pieces[i].type == orvi_encoded_data_type_HEVC_image);
    // A start code begins with a zero byte, which the header byte of a slice never is.
    CHECK(pieces[i].bytes[0] != 0);
    // A picture may be split into several slices, so the flag gathers over all of them.
    idr |= nal_type(pieces[i].bytes) == 5;
  }
  CHECK(idr);

  // Quality, options and width keep the eight runs apart, for example enc_q50cabac_77.264 and
  // enc_q50_77.264.
  const std::string file =
      path("enc_q" + std::to_string(c.quality) + c.options + "_" + std::to_string(width) + ".264");
  // The pieces have no start codes, and ffmpeg needs them to find the units in a raw stream, so
  // to_annexb adds them.
  write_file(file, to_annexb(piece_bytes(pieces)));
  // ffmpeg writes the coded size, so the raw data must be read at 78x46 for a 77x45 input; even
  // sizes stay as they are.
  const int coded_w = width + (width & 1), coded_h = height + (height & 1);
  Image theirs = from_raw(ffmpeg_decode(file), coded_w, coded_h, orvi_chroma_420, 8);
  REQUIRE(theirs);
  // The added column and row are cut off before the PSNR is taken, as they have no counterpart in
  // the input.
  orvi_image* cropped = nullptr;
  REQUIRE(orvi_image_extract_area(theirs.get(), 0, 0, width, height, nullptr, &cropped).code ==
          orvi_error_Ok);
  Image visible(cropped);
  const double db = psnr(input.get(), visible.get());
  INFO("PSNR " << db);
  CHECK(db >= c.floor);

  // And our own decoder reads it the same as ffmpeg.
  const std::vector<Bytes> units = piece_bytes(pieces);
  Image ours;
  // The first two units were shown above to be the parameter sets, so they form the configuration;
  // the slices are the data.
  REQUIRE(decode(decoder(), length_prefixed({units[0], units[1]}),
                 length_prefixed(std::vector<Bytes>(units.begin() + 2, units.end())), &ours)
              .code == orvi_error_Ok);
  std::string why;
  // The picture from ffmpeg is compared uncropped, because the module's decoder also returns the
  // coded size.
  CHECK(equal_planes(ours.get(), theirs.get(), &why));
  INFO(why);
}

TEST_CASE("the openh264 encoder refuses what it cannot code", "[avc]") {
  std::vector<Piece> pieces;
  EncodeSettings settings;
  SECTION("4:4:4") {
    Image input = make_ycbcr(32, 32, orvi_chroma_444, 8);
    CHECK(encode(encoder(), input.get(), settings, &pieces).code ==
          orvi_error_Encoder_plugin_error);
  }
  SECTION("10 bits") {
    Image input = make_ycbcr(32, 32, orvi_chroma_420, 10);
    const orvi_error err = encode(encoder(), input.get(), settings, &pieces);
    // The subcode is checked so that the refusal is known to be about the depth.
    CHECK(err.subcode == orvi_suberror_Unsupported_bit_depth);
  }
  SECTION("lossless") {
    Image input = make_ycbcr(32, 32, orvi_chroma_420, 8);
    settings.lossless = true;
    CHECK(encode(encoder(), input.get(), settings, &pieces).code != orvi_error_Ok);
  }
  // Holds for all three sections: a refused picture must leave no pieces behind, not even
  // parameter sets.
  CHECK(pieces.empty());
}

namespace {

// The avcC payload for one SPS and one PPS (High profile gets the chroma and
// depth fields: 4:2:0, 8 bits).
Bytes avcC_payload(const Bytes& sps, const Bytes& pps) {
  // Bytes 1 to 3, after the NAL header, are the profile, constraints and level that the record
  // repeats.
  REQUIRE(sps.size() >= 4);
  // The low two bits of 0xFF are 3, the length size minus one, which matches the 4-byte lengths of
  // length_prefixed. The low five bits of 0xE1 give one sequence parameter set.
  Bytes p = {1, sps[1], sps[2], sps[3], 0xFF, 0xE1};
  heif_builder::put16(p, static_cast<uint32_t>(sps.size()));
  heif_builder::append(p, sps);
  heif_builder::put8(p, 1);
  heif_builder::put16(p, static_cast<uint32_t>(pps.size()));
  heif_builder::append(p, pps);
  // The low bits of the four bytes read as chroma format 1, two depths of 8 + 0 bits, and no
  // extension sets. Other profiles end before these fields.
  if (sps[1] == 100) heif_builder::append(p, {0xFD, 0xF8, 0xF8, 0x00});
  return p;
}

}  // namespace

TEST_CASE("an avc1 item of libx264 data decodes through the public interface", "[avc]") {
  // Two profiles, so that the avcC record is tried both with and without its extra fields.
  auto profile = GENERATE(as<std::string>{}, "baseline", "high");
  INFO(profile);
  // 54 is not a multiple of 16, so the picture is coded 64 rows high and cropped to the 96x54 that
  // ispe declares.
  const int width = 96, height = 54;
  const std::string name = "item_" + profile;
  const Split s = split(x264(width, height, "yuv420p", "-profile:v " + profile + " -qp 26", name));
  REQUIRE(s.headers.size() == 2);

  heif_builder::File f;
  f.properties.push_back(heif_builder::ispe(width, height));
  f.properties.push_back(heif_builder::box("avcC", avcC_payload(s.headers[0], s.headers[1])));
  heif_builder::Item item;
  item.id = 1;
  item.type = "avc1";
  // The numbers count from 1 in the order of the push_back calls above: 1 is ispe, 2 is avcC. A
  // new property put ahead of them would shift both.
  item.properties = {{1, false}, {2, true}};
  // Only the slices and other non-header units go in the item, so the decoder must take the
  // parameter sets from avcC.
  item.data = length_prefixed(s.image);
  f.items.push_back(item);
  const Bytes file = heif_builder::build(f);

  REQUIRE(orvi_load_plugins(plugin_dir(), nullptr, nullptr, 0).code == orvi_error_Ok);
  orvi_context* ctx = orvi_context_alloc();
  REQUIRE(orvi_context_read_from_memory(ctx, file.data(), file.size(), nullptr).code ==
          orvi_error_Ok);
  orvi_image_handle* handle = nullptr;
  REQUIRE(orvi_context_get_primary_image_handle(ctx, &handle).code == orvi_error_Ok);
  orvi_decoding_options* options = orvi_decoding_options_alloc();
  // Asks for this module by id, so another AVC decoder that may be registered cannot answer in its
  // place.
  options->decoder_id = "openh264";
  orvi_image* decoded = nullptr;
  const orvi_error err = orvi_decode_image(handle, &decoded, orvi_colorspace_undefined,
                                           orvi_chroma_undefined, options);
  // Released before the REQUIRE, which leaves the test on failure, so that a failed decode leaks
  // none of them. The decoded image is used after the context is gone.
  orvi_decoding_options_free(options);
  orvi_image_handle_release(handle);
  orvi_context_free(ctx);
  INFO(message(err));
  REQUIRE(err.code == orvi_error_Ok);
  Image ours(decoded);

  Image theirs = from_raw(ffmpeg_decode(path(name + ".264")), width, height, orvi_chroma_420, 8);
  REQUIRE(theirs);
  std::string why;
  const bool equal = equal_planes(ours.get(), theirs.get(), &why);
  INFO(why);
  CHECK(equal);
}

TEST_CASE("small AVC pictures are coded at an even size of at least 16", "[avc]") {
  struct Case {
    int w, h, coded_w, coded_h;
  };
  // A side is rounded up to even and then raised to 16 if it is smaller: 33x5 gives 34 and 6, so
  // 34x16, and the 9 of 2x9 goes through 10 to 16.
  for (auto [w, h, coded_w, coded_h] :
       {Case{1, 1, 16, 16}, Case{3, 1, 16, 16}, Case{2, 9, 16, 16}, Case{33, 5, 34, 16}}) {
    INFO(w << "x" << h);
    Image input = make_ycbcr(w, h, orvi_chroma_420, 8, 2);
    EncodeSettings settings;
    settings.quality = 90;
    std::vector<Piece> pieces;
    REQUIRE(encode(encoder(), input.get(), settings, &pieces).code == orvi_error_Ok);
    const std::vector<Bytes> units = piece_bytes(pieces);
    REQUIRE(units.size() >= 3);
    Image back;
    REQUIRE(decode(decoder(), length_prefixed({units[0], units[1]}),
                   length_prefixed(std::vector<Bytes>(units.begin() + 2, units.end())), &back)
                .code == orvi_error_Ok);
    // The decoder returns the coded size, so what the encoder added stays visible to the caller,
    // who has to crop.
    CHECK(orvi_image_get_width(back.get(), orvi_channel_Y) == coded_w);
    CHECK(orvi_image_get_height(back.get(), orvi_channel_Y) == coded_h);
    uint32_t qw = 0, qh = 0;
    // The size is asked for without an encoder instance and must agree with what was really coded,
    // since a caller that crops relies on it.
    encoder()->query_encoded_size(nullptr, uint32_t(w), uint32_t(h), &qw, &qh);
    CHECK(qw == uint32_t(coded_w));
    CHECK(qh == uint32_t(coded_h));
  }
}
