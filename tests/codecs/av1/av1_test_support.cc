/*
 * Carries test pictures through the AV1 command-line tools and cuts the resulting streams apart. A
 * picture becomes raw samples, aomenc turns them into an OBU stream, item_from_stream splits that
 * into the configuration and data a decoder record takes, and dav1d_cli decodes the same stream
 * for reference. Both commands exchange data through temporary files, which are deleted before the
 * exit status is judged.
 */
#include "av1_test_support.h"

#include <atomic>
#include <catch2/catch_test_macros.hpp>
#include <cstdio>
#include <memory>

namespace av1_test {

const orvi_decoder_plugin* dav1d_decoder() {
  return plugin_harness::decoder_record("orvi-dav1d-dec.so");
}

const orvi_decoder_plugin* aom_decoder() {
  return plugin_harness::decoder_record("orvi-aom-dec.so");
}

const orvi_encoder_plugin* aom_encoder() {
  return plugin_harness::encoder_record("orvi-aom-enc.so");
}

std::vector<TestObu> split_obus(const Bytes& s) {
  std::vector<TestObu> out;
  size_t pos = 0;
  while (pos < s.size()) {
    const size_t start = pos;
    const uint8_t header = s[pos++];
    if ((header & 0x02) == 0) return {};  // no size field
    if (header & 0x04) pos++;             // extension byte
    uint64_t size = 0;
    // LEB128, low seven bits first: 0x80 0x01 gives 0 + (1 << 7) = 128. A ninth byte is refused.
    // The bounds test also catches an extension byte skipped past the end.
    for (int i = 0;; i++) {
      if (pos >= s.size() || i == 8) return {};
      const uint8_t b = s[pos++];
      size |= static_cast<uint64_t>(b & 0x7f) << (7 * i);
      if ((b & 0x80) == 0) break;
    }
    // Compared with what remains, so the copy below cannot run past the end. One bad OBU discards
    // those already collected.
    if (size > s.size() - pos) return {};
    pos += size;
    out.push_back({(header >> 3) & 0x0f, Bytes(s.begin() + static_cast<std::ptrdiff_t>(start),
                                               s.begin() + static_cast<std::ptrdiff_t>(pos))});
  }
  return out;
}

ItemData item_from_stream(const Bytes& stream) {
  ItemData item;
  for (const TestObu& obu : split_obus(stream)) {
    if (obu.type == 2) continue;  // temporal delimiter
    // Just the first sequence header becomes the configuration; it still goes into the data below,
    // as do later ones.
    if (obu.type == 1 && item.config.empty()) item.config = obu.bytes;
    item.data.insert(item.data.end(), obu.bytes.begin(), obu.bytes.end());
  }
  return item;
}

Bytes stream_from_obus(const Bytes& obus) {
  Bytes out;
  out.reserve(obus.size() + 2);
  out.push_back(0x12);  // temporal delimiter, empty
  out.push_back(0x00);
  out.insert(out.end(), obus.begin(), obus.end());
  return out;
}

std::string temp_file(const std::string& suffix) {
  // Atomic, so that threads calling at once get different numbers.
  static std::atomic<int> counter{0};
  return plugin_harness::temp_path("av1-" + std::to_string(counter++) + suffix);
}

Bytes aomenc(const orvi_image* picture, const std::string& extra) {
  const int w = orvi_image_get_width(picture, orvi_channel_Y);
  const int h = orvi_image_get_height(picture, orvi_channel_Y);
  const int depth = orvi_image_get_bits_per_pixel_range(picture, orvi_channel_Y);
  const orvi_chroma chroma = orvi_image_get_chroma_format(picture);
  std::string layout = "--i420";
  int profile = 0;
  if (chroma == orvi_chroma_444) {
    layout = "--i444";
    profile = 1;
  } else if (chroma == orvi_chroma_422) {
    layout = "--i422";
    profile = 2;
  }
  // Twelve bits need profile 2 whatever the chroma layout, so this comes after the choice by
  // layout.
  if (depth == 12) profile = 2;
  Bytes raw = plugin_harness::to_raw(picture);
  if (chroma == orvi_chroma_monochrome) {
    // aomenc reads 4:2:0 input and drops the chroma planes.
    const int bps = depth > 8 ? 2 : 1;
    // Odd sizes round up: 35x23 at 10 bits has two planes of 18x12 samples of two bytes, 864
    // bytes.
    const size_t chroma_bytes = 2 * static_cast<size_t>((w + 1) / 2) * ((h + 1) / 2) * bps;
    for (size_t i = 0; i < chroma_bytes / bps; i++) {
      // The middle value is neutral chroma, 512 at 10 bits, written low byte first as 0x00 0x02.
      const uint32_t mid = 1u << (depth - 1);
      raw.push_back(static_cast<uint8_t>(mid));
      if (bps == 2) raw.push_back(static_cast<uint8_t>(mid >> 8));
    }
    layout += " --monochrome";
  }
  const std::string in = temp_file(".yuv"), out = temp_file(".obu");
  plugin_harness::write_file(in, raw);
  const std::string command =
      "aomenc " + layout + " -w " + std::to_string(w) + " -h " + std::to_string(h) +
      " --input-bit-depth=" + std::to_string(depth) + " --bit-depth=" + std::to_string(depth) +
      " --profile=" + std::to_string(profile) + " --limit=1 --passes=1 --cpu-used=6 --obu " +
      extra + " -o " + out + " " + in;
  std::string output;
  const int status = plugin_harness::run(command, &output);
  INFO(command << "\n" << output);
  Bytes stream = plugin_harness::read_file(out);
  std::remove(in.c_str());
  std::remove(out.c_str());
  // Checked last: REQUIRE throws on failure, and the temporary files must be gone by then.
  REQUIRE(status == 0);
  return stream;
}

plugin_harness::Image dav1d_cli(const Bytes& stream, int width, int height, orvi_chroma chroma,
                                int depth) {
  const std::string in = temp_file(".obu"), out = temp_file(".yuv");
  plugin_harness::write_file(in, stream);
  std::string output;
  const int status =
      plugin_harness::run("dav1d --demuxer section5 -q -i " + in + " -o " + out, &output);
  const Bytes raw = plugin_harness::read_file(out);
  std::remove(in.c_str());
  std::remove(out.c_str());
  if (status != 0) {
    // Unscoped, so that the text outlives this function and appears with the caller's next
    // assertion.
    UNSCOPED_INFO("dav1d: " << output);
    return nullptr;
  }
  return plugin_harness::from_raw(raw, width, height, chroma, depth);
}

}  // namespace av1_test
