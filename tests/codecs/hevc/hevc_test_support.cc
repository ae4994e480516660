/*
 * Gives the HEVC tests their plug-in records, their source pictures and an independent decoding to
 * compare with. A test makes a picture here, passes it through a record or an outside encoder, and
 * then compares planes with what ffmpeg_decode returns for the same stream, or uses equal_area
 * when the coded picture is larger than the source. A picture that cannot be made and a failed
 * ffmpeg run are thrown as std::runtime_error, while equal_area answers through its result and
 * *why.
 */
#include "hevc_test_support.h"

#include <stdexcept>

namespace hevc_test {

const orvi_decoder_plugin* decoder_record() {
  return plugin_harness::decoder_record("orvi-libde265-dec.so");
}

const orvi_encoder_plugin* encoder_record() {
  return plugin_harness::encoder_record("orvi-x265-enc.so");
}

// The type is the six bits below the top bit of the first byte: 0x42 >> 1 is 33, an SPS. An empty
// unit gives -1, which equals no type.
int nal_type(const Bytes& nal) { return nal.empty() ? -1 : (nal[0] >> 1) & 0x3f; }

bool is_parameter_set(const Bytes& nal) {
  const int t = nal_type(nal);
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
  Image img =
      plugin_harness::from_raw(plugin_harness::read_file(out), width, height, chroma, depth);
  if (!img) throw std::runtime_error("ffmpeg gave a picture of another size");
  return img;
}

bool equal_area(const orvi_image* a, const orvi_image* b, int width, int height, std::string* why) {
  orvi_image* ca = nullptr;
  orvi_image* cb = nullptr;
  const orvi_security_limits* limits = orvi_get_global_security_limits();
  if (orvi_image_extract_area(a, 0, 0, width, height, limits, &ca).code != orvi_error_Ok ||
      orvi_image_extract_area(b, 0, 0, width, height, limits, &cb).code != orvi_error_Ok) {
    // When only the second extraction fails, ca already holds an image and nothing owns it yet, so
    // it is released by hand.
    if (ca) orvi_image_release(ca);
    if (why) *why = "cannot take the area";
    return false;
  }
  Image ia(ca), ib(cb);
  return plugin_harness::equal_planes(ia.get(), ib.get(), why);
}

}  // namespace hevc_test
