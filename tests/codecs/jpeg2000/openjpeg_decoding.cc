// The OpenJPEG decoder module on codestreams of other encoders
// (opj_compress, and ojph_compress for HTJ2K), checked sample for sample
// against independent decoders: ffmpeg's own JPEG 2000 decoder, ojph_expand
// and opj_decompress. Hostile codestreams end in clean errors.
#include <catch2/catch_test_macros.hpp>

#include <cctype>
#include <string>
#include <vector>

#include "j2k_test_support.h"

using namespace j2k_test;
namespace ph = plugin_harness;

namespace {

const orvi_decoder_plugin* decoder() { return ph::decoder_record("orvi-openjpeg-dec.so"); }

// Returns an image that is certain to be set, since REQUIRE ends the test otherwise; callers use
// it without a check of their own.
Image decode_ok(const Bytes& codestream) {
  Image out;
  const orvi_error err = ph::decode(decoder(), {}, codestream, &out);
  INFO(ph::message(err));
  REQUIRE(ok(err));
  REQUIRE(out);
  return out;
}

// opj_compress's raw format: the components one after the other, with
// their subsampling.
std::string opj_raw_format(const Picture& p, int components) {
  // A 33x17 4:2:0 picture of 8 bits with three components gives "33,17,3,8,u@1x1:2x2:2x2".
  // Monochrome stops after the first "1x1", because the loop starts at component 1.
  std::string f = std::to_string(p.width) + "," + std::to_string(p.height) + "," +
                  std::to_string(components) + "," + std::to_string(p.depth) + ",u@1x1";
  const char* chroma = p.chroma == orvi_chroma_420   ? "2x2"
                       : p.chroma == orvi_chroma_422 ? "2x1"
                                                     : "1x1";
  // Only components 1 and 2 of a YCbCr picture are subsampled. A fourth one is alpha at full size,
  // so 4:2:0 with alpha ends in ":2x2:2x2:1x1".
  for (int c = 1; c < components; ++c) f += std::string(":") + (c < 3 && !p.rgb ? chroma : "1x1");
  return f;
}

}  // namespace

TEST_CASE("J2K codestreams of opj_compress decode as ffmpeg and opj_decompress decode them") {
  struct Case {
    Picture picture;
    bool lossless;
  };
  // The flag decides how much can be demanded: every stream must match opj_decompress, but only
  // the lossless ones are also compared with ffmpeg and, for even sizes, with the source.
  const Case cases[] = {
      {{"420-8-odd", 33, 17, orvi_chroma_420, 8, false, false}, true},
      {{"420-8-lossy", 64, 48, orvi_chroma_420, 8, false, false}, false},
      {{"420-10", 40, 30, orvi_chroma_420, 10, false, false}, true},
      {{"422-10-odd", 35, 20, orvi_chroma_422, 10, false, false}, true},
      {{"422-8-lossy", 48, 32, orvi_chroma_422, 8, false, false}, false},
      {{"444-12-odd", 31, 9, orvi_chroma_444, 12, false, false}, true},
      {{"444-8-lossy", 32, 32, orvi_chroma_444, 8, false, false}, false},
      {{"mono-8-odd", 29, 13, orvi_chroma_monochrome, 8, false, false}, true},
      {{"mono-16-lossy", 40, 24, orvi_chroma_monochrome, 16, false, false}, false},
      {{"mono-4", 19, 7, orvi_chroma_monochrome, 4, false, false}, true},
      {{"rgb-8-odd", 27, 15, orvi_chroma_444, 8, true, false}, true},
      {{"rgb-10-lossy", 32, 24, orvi_chroma_444, 10, true, false}, false},
      {{"rgba-8", 24, 16, orvi_chroma_444, 8, true, true}, true},
      {{"420-8-alpha", 26, 14, orvi_chroma_420, 8, false, true}, true},
  };
  for (const Case& c : cases) {
    const Picture& p = c.picture;
    DYNAMIC_SECTION(p.name) {
      Image source = make(p);
      REQUIRE(source);
      const auto channels = coded_channels(source.get());
      const int n = int(channels.size());
      const std::string base = tmp(p.name);
      write(base + ".rawl", planes_bytes(source.get(), channels));
      // The raw file has no header, so the -F string is all opj_compress knows about it and has to
      // agree with the bytes planes_bytes wrote. The component transform is switched on for RGB
      // only.
      std::string cmd = "opj_compress -i " + quote(base + ".rawl") + " -o " + quote(base + ".j2k") +
                        " -F " + opj_raw_format(p, n) + " -n 3 -mct " + (p.rgb ? "1" : "0");
      // Asking for a compression ratio of 12 makes opj_compress discard data; without -r it codes
      // losslessly.
      if (!c.lossless) cmd += " -r 12";
      run_ok(cmd);
      const Bytes codestream = read(base + ".j2k");

      Image ours = decode_ok(codestream);
      const orvi_colorspace want_space =
          p.rgb ? orvi_colorspace_RGB
                : (p.chroma == orvi_chroma_monochrome ? orvi_colorspace_monochrome
                                                      : orvi_colorspace_YCbCr);
      CHECK(orvi_image_get_colorspace(ours.get()) == want_space);
      CHECK(orvi_image_get_chroma_format(ours.get()) == p.chroma);
      // A REQUIRE, since the loop below and planes_bytes go on to ask the decoded image for
      // exactly these channels.
      REQUIRE(coded_channels(ours.get()) == channels);
      for (orvi_channel ch : channels) {
        CHECK(orvi_image_get_width(ours.get(), ch) == orvi_image_get_width(source.get(), ch));
        CHECK(orvi_image_get_height(ours.get(), ch) == orvi_image_get_height(source.get(), ch));
        CHECK(orvi_image_get_bits_per_pixel_range(ours.get(), ch) == p.depth);
      }
      const Bytes decoded = planes_bytes(ours.get(), channels);

      // opj_decompress turns subsampled YCbCr into RGB; one component at a
      // time it writes the samples as coded. The component transform needs
      // all three together.
      Bytes reference;
      if (p.rgb) {
        run_ok("opj_decompress -i " + quote(base + ".j2k") + " -o " + quote(base + "-opj.rawl"));
        reference = read(base + "-opj.rawl");
      } else {
        // Each component goes to a file of its own, and the files are joined in component order to
        // match the layout of `decoded`.
        for (int k = 0; k < n; ++k) {
          const std::string out = base + "-opj" + std::to_string(k) + ".rawl";
          run_ok("opj_decompress -i " + quote(base + ".j2k") + " -o " + quote(out) + " -c " +
                 std::to_string(k));
          const Bytes part = read(out);
          reference.insert(reference.end(), part.begin(), part.end());
        }
      }
      CHECK(difference(decoded, reference) == "");

      // ffmpeg's own decoder is another implementation; for reversible
      // streams it must give the same samples.
      if (c.lossless) {
        CHECK(difference(decoded, ffmpeg_components(base + ".j2k", n, p.chroma, p.depth)) == "");
        // opj_compress reads raw subsampled components of odd size short,
        // so the source is the truth only where the sizes divide.
        if (p.width % 2 == 0 && p.height % 2 == 0) {
          CHECK(difference(decoded, planes_bytes(source.get(), channels)) == "");
        }
      }
    }
  }
}

namespace {

// The R, G and B planes of an 8-bit binary PPM.
Bytes ppm_planes(const Bytes& ppm) {
  // Skips the four header fields, then sorts the interleaved samples into planes. For "P6\n30
  // 14\n255\n" the samples start at offset 13, and 1260 bytes of them make 420 pixels. Comment
  // lines in the header are not recognised and would be counted as fields.
  size_t at = 0;
  int fields = 0;
  while (at < ppm.size() && fields < 4) {  // magic, width, height, maximum
    while (at < ppm.size() && !std::isspace(ppm[at])) ++at;
    ++fields;
    // After the maximum value exactly one byte is skipped, and the loop below no longer runs: the
    // first sample may itself have the value of a whitespace character.
    ++at;  // one whitespace byte ends each field
    while (fields < 4 && at < ppm.size() && std::isspace(ppm[at])) ++at;
  }
  const size_t pixels = (ppm.size() - at) / 3;
  Bytes out(pixels * 3);
  for (size_t i = 0; i < pixels; ++i) {
    // With 420 pixels, the green sample of pixel 1 is read from `at + 4` and lands at index 421,
    // the second byte of the second plane.
    for (size_t k = 0; k < 3; ++k) out[k * pixels + i] = ppm[at + 3 * i + k];
  }
  return out;
}

}  // namespace

TEST_CASE("HTJ2K codestreams of ojph_compress decode as ojph_expand decodes them") {
  struct Case {
    Picture picture;
    bool lossless;
  };
  const Case cases[] = {
      {{"ht-420-8-odd", 33, 17, orvi_chroma_420, 8, false, false}, true},
      {{"ht-420-10-lossy", 48, 32, orvi_chroma_420, 10, false, false}, false},
      {{"ht-422-12", 36, 20, orvi_chroma_422, 12, false, false}, true},
      {{"ht-444-8-lossy", 25, 19, orvi_chroma_444, 8, false, false}, false},
      {{"ht-mono-16", 21, 11, orvi_chroma_monochrome, 16, false, false}, true},
      {{"ht-rgb-8", 30, 14, orvi_chroma_444, 8, true, false}, true},
      {{"ht-rgb-8-lossy", 30, 14, orvi_chroma_444, 8, true, false}, false},
  };
  for (const Case& c : cases) {
    const Picture& p = c.picture;
    DYNAMIC_SECTION(p.name) {
      Image source = make(p);
      REQUIRE(source);
      const auto channels = coded_channels(source.get());
      const int n = int(channels.size());
      const std::string base = tmp(p.name);
      write(base + ".yuv", planes_bytes(source.get(), channels));
      // Both input forms are written for every case; the command built below picks the PPM for RGB
      // and the raw planes for the rest.
      write(base + ".ppm", ph::to_pnm(source.get()));
      std::string downsampling, depths, signs;
      for (int k = 0; k < n; ++k) {
        // Every component after the first counts as chroma, which holds because no picture in this
        // table has alpha.
        const bool chroma = !p.rgb && k > 0;
        // For 4:2:0 the three lists become "{1,1},{2,2},{2,2}", the depth three times and "false"
        // three times: one entry per component, in the same order.
        const char* d = !chroma                       ? "{1,1}"
                        : p.chroma == orvi_chroma_420 ? "{2,2}"
                        : p.chroma == orvi_chroma_422 ? "{2,1}"
                                                      : "{1,1}";
        if (k > 0) {
          downsampling += ',';
          depths += ',';
          signs += ',';
        }
        downsampling += d;
        depths += std::to_string(p.depth);
        signs += "false";
      }
      // ojph_compress applies its colour transform to PPM input only.
      std::string cmd =
          p.rgb ? "ojph_compress -i " + quote(base + ".ppm") + " -o " + quote(base + ".j2c") +
                      " -num_decomps 3"
                : "ojph_compress -i " + quote(base + ".yuv") + " -o " + quote(base + ".j2c") +
                      " -dims '{" + std::to_string(p.width) + "," + std::to_string(p.height) +
                      "}' -num_comps " + std::to_string(n) + " -downsamp '" + downsampling +
                      "' -bit_depth " + depths + " -signed " + signs + " -num_decomps 3";
      cmd += c.lossless ? " -reversible true" : " -qstep 0.01";
      run_ok(cmd);
      const Bytes codestream = read(base + ".j2c");
      REQUIRE(find_marker(codestream, 0xff50) != 0);  // CAP: an HTJ2K codestream

      Image ours = decode_ok(codestream);
      REQUIRE(coded_channels(ours.get()) == channels);
      CHECK(orvi_image_get_chroma_format(ours.get()) == p.chroma);
      const Bytes decoded = planes_bytes(ours.get(), channels);

      // ojph_expand writes RGB as an interleaved PPM, which has to be turned into planes first;
      // the raw output is already planar.
      Bytes expanded;
      if (p.rgb) {
        run_ok("ojph_expand -i " + quote(base + ".j2c") + " -o " + quote(base + "-ojph.ppm"));
        expanded = ppm_planes(read(base + "-ojph.ppm"));
      } else {
        run_ok("ojph_expand -i " + quote(base + ".j2c") + " -o " + quote(base + "-ojph.yuv"));
        expanded = read(base + "-ojph.yuv");
      }
      if (c.lossless) {
        CHECK(difference(decoded, expanded) == "");
      } else {
        // The two implementations of the irreversible wavelet round apart
        // by at most one.
        CHECK(max_difference(decoded, expanded, p.depth) <= 1);
        // A lossy stream is held to an exact match here because opj_decompress runs the same
        // library as the module under test, so even the rounding has to agree.
        Bytes reference;
        for (int k = 0; k < n; ++k) {
          const std::string out = base + "-opj" + std::to_string(k) + ".rawl";
          run_ok("opj_decompress -i " + quote(base + ".j2c") + " -o " + quote(out) +
                 (p.rgb ? "" : " -c " + std::to_string(k)));
          const Bytes part = read(out);
          reference.insert(reference.end(), part.begin(), part.end());
          if (p.rgb) break;  // all components together
        }
        CHECK(difference(decoded, reference) == "");
      }
      if (c.lossless) CHECK(difference(decoded, planes_bytes(source.get(), channels)) == "");
    }
  }
}

namespace {

// A small reversible codestream of opj_compress.
Bytes reference_codestream(const Picture& p, const std::string& name) {
  // Codes without the component transform, so it suits YCbCr and monochrome pictures. `name` keeps
  // the files of different callers apart, as they pass pictures without a name.
  Image source = make(p);
  const auto channels = coded_channels(source.get());
  const std::string base = tmp(name);
  write(base + ".rawl", planes_bytes(source.get(), channels));
  run_ok("opj_compress -i " + quote(base + ".rawl") + " -o " + quote(base + ".j2k") + " -F " +
         opj_raw_format(p, int(channels.size())) + " -n 3 -mct 0");
  return read(base + ".j2k");
}

// Decodes something that must fail and checks what all failures have in common: no image is handed
// out and the message starts with "JPEG 2000: ". The error is returned so that callers can check
// its code or subcode.
orvi_error decode_error(const Bytes& codestream, const orvi_security_limits* limits = nullptr) {
  Image out;
  const orvi_error err = ph::decode(decoder(), {}, codestream, &out, limits);
  CHECK_FALSE(out);
  REQUIRE(err.message != nullptr);
  // Searching backwards from position 0 can match only at the very start, which makes this a
  // prefix test.
  CHECK(std::string(err.message).rfind("JPEG 2000: ", 0) == 0);
  return err;
}

}  // namespace

TEST_CASE("the text of a decoding error outlives the decoder") {
  // Callers may free the decoder before they read the error.
  const orvi_decoder_plugin* d = decoder();
  void* state = nullptr;
  REQUIRE(ok(d->new_decoder(&state)));
  // SOC, the SIZ marker and only the first of the two length bytes. push_data accepts this; the
  // error is due from decode_image.
  const Bytes garbage = {0xff, 0x4f, 0xff, 0x51, 0x00};
  REQUIRE(ok(d->push_data(state, garbage.data(), garbage.size())));
  orvi_image* image = nullptr;
  const orvi_error err = d->decode_image(state, &image);
  d->free_decoder(state);
  CHECK_FALSE(ok(err));
  CHECK(image == nullptr);
  REQUIRE(err.message != nullptr);
  CHECK(std::string(err.message) == "JPEG 2000: the codestream ends inside SIZ");
}

TEST_CASE("Hostile J2K codestreams end in clean errors") {
  const Bytes yuv = reference_codestream({"", 32, 16, orvi_chroma_420, 8, false, false}, "h420");
  const Bytes mono =
      reference_codestream({"", 32, 16, orvi_chroma_monochrome, 8, false, false}, "hmono");
  // Keeps the fixed cuts at 20 and 50 bytes well inside the stream, clear of the cuts taken
  // relative to its end.
  REQUIRE(yuv.size() > 100);
  // Shows that the untouched codestream decodes, so the failures below come from the changes made
  // to it.
  decode_ok(yuv);

  SECTION("truncated and garbage data") {
    // With three components SIZ has a length of 47 and ends at byte 51, after SOC and its own
    // marker. Keeping 3 bytes therefore splits the SIZ marker, 20 stops among the sizes and 50 is
    // one byte short of the whole segment. The last cut loses EOC and one byte before it.
    for (size_t keep :
         {size_t(0), size_t(3), size_t(20), size_t(50), yuv.size() / 2, yuv.size() - 3}) {
      INFO("kept " << keep);
      CHECK(decode_error(Bytes(yuv.begin(), yuv.begin() + long(keep))).code != orvi_error_Ok);
    }
    Bytes garbage(500);
    // The pattern is fixed, so a failure repeats. Its first byte is 7, so the data does not even
    // begin with SOC.
    for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = uint8_t(i * 131 + 7);
    CHECK(decode_error(garbage).code != orvi_error_Ok);
    // A valid main header followed by noise.
    Bytes noisy = yuv;
    for (size_t i = find_marker(yuv, 0xff52) + 40; i < noisy.size(); ++i)
      noisy[i] ^= uint8_t(i * 37);
    Image out;
    ph::decode(decoder(), {}, noisy, &out);  // may decode or fail, but cleanly
  }

  SECTION("strict decoding refuses a codestream cut in its tile data, lenient decoding shows it") {
    const orvi_decoder_plugin* d = decoder();
    const Bytes cut(yuv.begin(), yuv.begin() + long(yuv.size() * 3 / 4));
    for (int strict : {1, 0}) {
      void* state = nullptr;
      REQUIRE(ok(d->new_decoder(&state)));
      // Strictness is set on the fresh decoder, ahead of the data and the decoding it has to
      // govern.
      d->set_strict_decoding(state, strict);
      REQUIRE(ok(d->push_data(state, cut.data(), cut.size())));
      orvi_image* image = nullptr;
      const orvi_error err = d->decode_image(state, &image);
      CHECK(ok(err) == (strict == 0));
      // This uses the plugin interface directly, so the image is a bare pointer that has to be
      // released by hand, in either mode.
      if (image != nullptr) {
        CHECK(orvi_image_get_width(image, orvi_channel_Y) == 32);
        orvi_image_release(image);
      }
      d->free_decoder(state);
    }
  }

  SECTION("damaged codestreams decode or fail cleanly") {
    // Bytes changed all over the stream, header included; run under the
    // address sanitizer this finds reads outside the data.
    uint32_t state = 12345;
    // A linear congruential generator with a fixed seed, so every run damages the same bytes.
    // Unsigned arithmetic wraps modulo 2^32, and the shift drops the low bits, which repeat with
    // short periods in such generators.
    auto next = [&state] {
      state = state * 1103515245u + 12345u;
      return state >> 8;
    };
    for (int round = 0; round < 300; ++round) {
      // Odd rounds damage the 4:2:0 stream and even rounds the monochrome one, each from a new
      // copy, with one to four bytes overwritten.
      Bytes damaged = round % 2 ? yuv : mono;
      const int changes = 1 + int(next() % 4);
      for (int k = 0; k < changes; ++k) damaged[next() % damaged.size()] = uint8_t(next());
      Image out;
      const orvi_error err = ph::decode(decoder(), {}, damaged, &out);
      // Whether a damaged stream still decodes is left open, but the result must be consistent: an
      // image exactly when there is no error.
      CHECK((ok(err) == bool(out)));
      if (!ok(err)) CHECK(err.message != nullptr);
    }
  }

  SECTION("a SIZ of 50000x50000 pixels is refused before decoding") {
    Bytes big = mono;
    // The tile size grows together with the picture, so the header still describes a single tile
    // and the 2.5e9 pixels are what gets refused.
    put32(big, kXsiz, 50000);
    put32(big, kYsiz, 50000);
    put32(big, kXTsiz, 50000);
    put32(big, kYTsiz, 50000);
    const orvi_error err = decode_error(big);
    CHECK(err.subcode == orvi_suberror_Security_limit_exceeded);
    // And a caller's own limit.
    orvi_security_limits limits = *orvi_get_global_security_limits();
    // The picture has 512 pixels: a limit of 511 refuses it and 512 lets it through, so the limit
    // itself is still allowed.
    limits.max_image_size_pixels = 32 * 16 - 1;
    CHECK(decode_error(mono, &limits).subcode == orvi_suberror_Security_limit_exceeded);
    limits.max_image_size_pixels = 32 * 16;
    Image out;
    CHECK(ok(ph::decode(decoder(), {}, mono, &out, &limits)));
    // The 32-bit samples of a component must fit in one memory block.
    limits.max_memory_block_size = 32 * 16 * 4 - 1;
    CHECK(decode_error(mono, &limits).subcode == orvi_suberror_Security_limit_exceeded);
  }

  SECTION("a SIZ of 16384 components is refused") {
    Bytes many = {0xff, 0x4f, 0xff, 0x51};
    // The length counts 38 fixed bytes and three per component: 49190, which still fits the 16-bit
    // field.
    const size_t lsiz = 38 + 3 * 16384;
    many.push_back(uint8_t(lsiz >> 8));
    many.push_back(uint8_t(lsiz));
    many.insert(many.end(), {0, 0});  // Rsiz
    // Picture size, picture offset, tile size and tile offset as big-endian pairs: a 64x64 picture
    // in one tile, so only the component count is out of the ordinary.
    for (uint32_t v : {64u, 64u, 0u, 0u, 64u, 64u, 0u, 0u}) {
      many.insert(many.end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
    }
    many.insert(many.end(), {0x40, 0x00});  // Csiz
    // Each component is unsigned 8-bit, stored as the depth less one, with no subsampling.
    for (int c = 0; c < 16384; ++c) many.insert(many.end(), {0x07, 0x01, 0x01});
    many.insert(many.end(), {0xff, 0xd9});
    CHECK(decode_error(many).subcode == orvi_suberror_Security_limit_exceeded);
    // Without limits the count no longer matters, but the stream goes from SIZ straight to EOC and
    // has nothing to decode, so an error is still due.
    CHECK(decode_error(many, orvi_get_disabled_security_limits()).code != orvi_error_Ok);
    orvi_security_limits two = *orvi_get_global_security_limits();
    two.max_components = 2;
    CHECK(decode_error(yuv, &two).subcode == orvi_suberror_Security_limit_exceeded);
    // Csiz that disagrees with the length of SIZ.
    Bytes lying = mono;
    // The low byte of the count now says 3, which would need a length of 47, while SIZ still has
    // the 41 of a single component.
    lying[kCsiz + 1] = 3;
    CHECK(decode_error(lying).code != orvi_error_Ok);
  }

  SECTION("odd subsampling, signed and unshowable components are refused") {
    // One byte to overwrite in the valid 4:2:0 stream; `what` names the case when a check fails.
    struct Patch {
      const char* what;
      size_t offset;
      uint8_t value;
    };
    // Each component has three bytes from ssiz(c): depth and sign, then horizontal and vertical
    // subsampling. In the first of these the top bit means signed and the rest is the depth less
    // one, so 0x87 is signed 8-bit and 16 is 17-bit. Setting ssiz(2) + 2 to 1 leaves Cr at full
    // height while Cb keeps half.
    const Patch patches[] = {
        {"chroma subsampled by 3", ssiz(1) + 1, 3},
        {"Cb and Cr subsampled apart", ssiz(2) + 2, 1},
        {"luma subsampled", ssiz(0) + 1, 2},
        {"subsampling of zero", ssiz(1) + 2, 0},
        {"signed luma", ssiz(0), 0x87},
        {"17-bit luma", ssiz(0), 16},
    };
    for (const Patch& patch : patches) {
      INFO(patch.what);
      // A new copy for each patch, so that every refusal is caused by one changed byte alone.
      Bytes bad = yuv;
      bad[patch.offset] = patch.value;
      CHECK(decode_error(bad).code != orvi_error_Ok);
    }
  }
}
