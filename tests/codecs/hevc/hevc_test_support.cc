/*
 * Builds the inputs and reference results of the HEVC plug-in tests. A synthetic picture is
 * written as raw samples, coded by a command-line encoder into an Annex B file, and either decoded
 * again by ffmpeg or cut into NAL units that are sorted into parameter sets and the rest. Failures
 * of the commands are thrown as exceptions with their log, while the area comparison reports
 * through its result and a message.
 */
#include "hevc_test_support.h"

#include <stdexcept>

namespace hevc_test {

const orvi_decoder_plugin* decoder_record() {
  return plugin_harness::decoder_record("orvi-libde265-dec.so");
}

const orvi_decoder_plugin* ffmpeg_decoder_record() {
  return plugin_harness::decoder_record("orvi-ffmpeg-dec.so");
}

const orvi_encoder_plugin* encoder_record() {
  return plugin_harness::encoder_record("orvi-x265-enc.so");
}

// The type is the six bits below the top bit of the first byte: 0x42 >> 1 gives 33, an SPS. An
// empty unit gives -1, which matches no real type.
int nal_type(const Bytes& nal) { return nal.empty() ? -1 : (nal[0] >> 1) & 0x3f; }

bool is_parameter_set(const Bytes& nal) {
  const int t = nal_type(nal);
  // 32 is the VPS, 33 the SPS and 34 the PPS.
  return t >= 32 && t <= 34;
}

Image make_picture(int width, int height, orvi_chroma chroma, int depth, uint32_t seed) {
  Image img = chroma == orvi_chroma_monochrome
                  ? plugin_harness::make_monochrome(width, height, depth, seed)
                  : plugin_harness::make_ycbcr(width, height, chroma, depth, seed);
  if (!img) throw std::runtime_error("cannot make a test picture");
  return img;
}

std::string x265_csp(orvi_chroma chroma) {
  switch (chroma) {
    case orvi_chroma_monochrome:
      return "i400";
    case orvi_chroma_420:
      return "i420";
    case orvi_chroma_422:
      return "i422";
    // 4:4:4 lands here, and so would any other value not listed above.
    default:
      return "i444";
  }
}

Image ffmpeg_decode(const std::string& hevc_path, int width, int height, orvi_chroma chroma,
                    int depth) {
  const std::string out = hevc_path + ".ffmpeg.yuv";
  std::string log;
  const int rc =
      plugin_harness::run("ffmpeg -nostdin -v error -y -i " + hevc_path + " -f rawvideo -pix_fmt " +
                              plugin_harness::ffmpeg_pix_fmt(chroma, depth) + " " + out,
                          &log);
  if (rc != 0) throw std::runtime_error("ffmpeg failed on " + hevc_path + ": " + log);
  // Raw video has no header, so size, chroma and depth must be those of the coded picture.
  Image img =
      plugin_harness::from_raw(plugin_harness::read_file(out), width, height, chroma, depth);
  if (!img) throw std::runtime_error("ffmpeg gave a picture of another size");
  return img;
}

std::string encode_with_tool(const StreamCase& c, const orvi_image* pic) {
  const std::string base = temp_path(c.name);
  plugin_harness::write_file(base + ".yuv", plugin_harness::to_raw(pic));
  const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
  std::string cmd;
  if (c.tool == Tool::x265) {
    cmd = "x265 --input " + base + ".yuv --input-res " + size + " --input-csp " +
          x265_csp(c.chroma) + " --input-depth " + std::to_string(c.depth) + " --output-depth " +
          std::to_string(c.depth) + " --fps 1 --frames 1 --ctu 16 --log-level error " +
          "--no-progress " + c.extra + " -o " + base + ".hevc";
  } else {
    // Here c.extra joins the -x265-params list with no space, so it must start with a colon, as in
    // ":lossless=1"; the x265 branch takes separate options instead.
    cmd = "ffmpeg -nostdin -v error -y -f rawvideo -pix_fmt " +
          plugin_harness::ffmpeg_pix_fmt(c.chroma, c.depth) + " -s " + size + " -i " + base +
          ".yuv -frames:v 1 -c:v libx265 -x265-params log-level=error:ctu=16" + c.extra + " " +
          base + ".hevc";
  }
  std::string log;
  if (plugin_harness::run(cmd, &log) != 0) throw std::runtime_error(cmd + " failed: " + log);
  return base + ".hevc";
}

void split_config(const std::vector<Bytes>& nals, Bytes* config, Bytes* data) {
  std::vector<Bytes> header, image;
  // Order is kept within each group; units such as SEI go with the image data.
  for (const Bytes& n : nals) (is_parameter_set(n) ? header : image).push_back(n);
  *config = plugin_harness::length_prefixed(header);
  *data = plugin_harness::length_prefixed(image);
}

Bytes make_sps(uint32_t width, uint32_t height) {
  plugin_harness::BitWriter w;
  w.put(0x4201, 16);  // NAL header: SPS
  w.put(0, 4);        // vps id
  w.put(0, 3);        // one sub-layer
  w.put(1, 1);        // temporal id nesting
  w.put(0x01, 8);     // profile space, tier, profile Main
  w.put(0x60000000, 32);
  w.put(0, 32);
  w.put(0, 16);   // constraint flags
  w.put(186, 8);  // level 6.2
  w.ue(0);        // sps id
  w.ue(1);        // 4:2:0
  w.ue(width);
  w.ue(height);
  w.put(0, 1);  // no conformance window
  // Luma and chroma bit depth, each coded as the depth minus 8.
  w.ue(0);
  w.ue(0);
  // A lone 1 bit is also the Exp-Golomb code for 0, so such fields read as 0 and flags as set.
  for (int i = 0; i < 64; i++) w.put(1, 1);  // rest of the set: anything
  // Must come last, over the finished bytes: the zero fields above form runs that need escape
  // bytes.
  return plugin_harness::add_emulation_prevention(w.bytes());
}

void real_stream(std::vector<Bytes>* header, std::vector<Bytes>* image) {
  static const StreamCase c = {"hostile-base", Tool::x265, 64, 48, orvi_chroma_420, 8, ""};
  // Encoded on the first call only; later calls copy the kept units.
  static const std::vector<Bytes> nals = plugin_harness::split_annexb(plugin_harness::read_file(
      encode_with_tool(c, make_picture(64, 48, orvi_chroma_420, 8, 3).get())));
  header->clear();
  image->clear();
  for (const Bytes& n : nals) (is_parameter_set(n) ? header : image)->push_back(n);
}

bool equal_area(const orvi_image* a, const orvi_image* b, int width, int height, std::string* why) {
  orvi_image* ca = nullptr;
  orvi_image* cb = nullptr;
  const orvi_security_limits* limits = orvi_get_global_security_limits();
  if (orvi_image_extract_area(a, 0, 0, width, height, limits, &ca).code != orvi_error_Ok ||
      orvi_image_extract_area(b, 0, 0, width, height, limits, &cb).code != orvi_error_Ok) {
    // If the second extraction failed, the first area exists but has no owner yet.
    if (ca) orvi_image_release(ca);
    if (why) *why = "cannot take the area";
    return false;
  }
  Image ia(ca), ib(cb);
  return plugin_harness::equal_planes(ia.get(), ib.get(), why);
}

}  // namespace hevc_test
