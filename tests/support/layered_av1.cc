/*
 * Draws one synthetic picture and codes it twice at the same timestamp, coarsely as spatial layer
 * 0 and then finely as layer 1. Both passes must go through the same Encoder object, because layer
 * 1 predicts from the reference frame that layer 0 left inside it. The packets are gathered per
 * layer; joined they form the stream, and with their temporal delimiters stripped they become the
 * separate layers. libaom failures turn into std::runtime_error, and the image is freed on the
 * throwing path too.
 */
#include "support/layered_av1.h"

#include <aom/aom_encoder.h>
#include <aom/aomcx.h>

#include <stdexcept>
#include <string>

namespace layered_av1 {

namespace {

// Owns one libaom context. Copying is deleted because two objects would destroy the same context.
// When the constructor throws, the destructor does not run.
class Encoder {
 public:
  explicit Encoder(const aom_codec_enc_cfg_t& cfg) {
    if (aom_codec_enc_init(&m_codec, aom_codec_av1_cx(), &cfg, 0) != AOM_CODEC_OK) {
      throw std::runtime_error("libaom: cannot start the encoder");
    }
  }
  ~Encoder() { aom_codec_destroy(&m_codec); }
  Encoder(const Encoder&) = delete;
  Encoder& operator=(const Encoder&) = delete;

  void control(int id, int value) {
    if (aom_codec_control(&m_codec, id, value) != AOM_CODEC_OK) {
      throw std::runtime_error("libaom: control " + std::to_string(id) +
                               " refused: " + aom_codec_error_detail(&m_codec));
    }
  }

  // Encodes the image (or, for null, ends the stream) and appends what
  // comes out.
  void encode(const aom_image_t* img, aom_codec_pts_t pts, aom_enc_frame_flags_t flags,
              Bytes* out) {
    if (aom_codec_encode(&m_codec, img, pts, 1, flags) != AOM_CODEC_OK) {
      throw std::runtime_error(std::string("libaom: cannot encode: ") + aom_codec_error(&m_codec));
    }
    // A null iterator starts at the first packet of this call; the loop drains the packets until
    // libaom returns null.
    aom_codec_iter_t iter = nullptr;
    while (const aom_codec_cx_pkt_t* pkt = aom_codec_get_cx_data(&m_codec, &iter)) {
      if (pkt->kind != AOM_CODEC_CX_FRAME_PKT) continue;
      const auto* data = static_cast<const uint8_t*>(pkt->data.frame.buf);
      out->insert(out->end(), data, data + pkt->data.frame.sz);
    }
  }

 private:
  aom_codec_ctx_t m_codec = {};
};

// The OBUs of the packet without temporal delimiters (type 2); every OBU
// that libaom writes carries its size.
Bytes without_temporal_delimiters(const Bytes& obus) {
  Bytes out;
  size_t pos = 0;
  while (pos < obus.size()) {
    const size_t start = pos;
    // The type sits in bits 3 to 6, 0x04 announces an extension byte and 0x02 a size field. For
    // example 0x12 is type 2 with a size and is dropped, while 0x0A is type 1 and is kept.
    const uint8_t header = obus[pos++];
    if (header & 0x04) pos++;  // extension header
    if (!(header & 0x02)) throw std::runtime_error("libaom wrote an OBU without a size");
    uint64_t size = 0;
    for (int i = 0; i < 8; i++) {
      if (pos >= obus.size()) throw std::runtime_error("cut OBU size");
      const uint8_t b = obus[pos++];
      // The size is LEB128, seven bits per byte with the lowest first: 85 02 gives 5 + (2 << 7) =
      // 261.
      size |= uint64_t{b & 0x7fu} << (7 * i);
      if (!(b & 0x80)) break;
    }
    // Compared with what is left rather than as pos + size, which a huge size could overflow.
    if (size > obus.size() - pos) throw std::runtime_error("cut OBU");
    pos += size;
    if (((header >> 3) & 0x0f) != 2)
      out.insert(out.end(), obus.begin() + start, obus.begin() + pos);
  }
  return out;
}

}  // namespace

TemporalUnit encode(const Picture& picture) {
  aom_codec_enc_cfg_t cfg;
  if (aom_codec_enc_config_default(aom_codec_av1_cx(), &cfg, AOM_USAGE_GOOD_QUALITY) !=
      AOM_CODEC_OK) {
    throw std::runtime_error("libaom: no default configuration");
  }
  cfg.g_w = static_cast<unsigned>(picture.width);
  cfg.g_h = static_cast<unsigned>(picture.height);
  cfg.g_timebase.num = 1;
  cfg.g_timebase.den = 1;
  // Without lookahead a frame's packets come out of the call that codes it, so layer0 and layer1
  // each receive their own.
  cfg.g_lag_in_frames = 0;
  cfg.g_threads = 1;
  // Key frames come only from the flag passed to encode().
  cfg.kf_mode = AOM_KF_DISABLED;
  // Constant quality mode is what makes the AOME_SET_CQ_LEVEL of each layer count.
  cfg.rc_end_usage = AOM_Q;
  cfg.g_limit = 2;

  aom_image_t img;
  if (!aom_img_alloc(&img, AOM_IMG_FMT_I420, cfg.g_w, cfg.g_h, 32)) {
    throw std::runtime_error("libaom: no image");
  }
  // A smooth pattern with some detail, different for each seed.
  for (int plane = 0; plane < 3; plane++) {
    // Chroma planes round up, so a width of 5 has 3 chroma samples.
    const int w = plane ? (picture.width + 1) / 2 : picture.width;
    const int h = plane ? (picture.height + 1) / 2 : picture.height;
    for (int y = 0; y < h; y++) {
      uint8_t* row = img.planes[plane] + static_cast<ptrdiff_t>(y) * img.stride[plane];
      for (int x = 0; x < w; x++) {
        // The sum wraps at 256. With seed 1, luma at (10, 4) is 30 + 24 + 5 + 37 = 96.
        const uint32_t v = (x * (3 + plane) + y * (5 + picture.seed) + ((x * y) >> 3) +
                            picture.seed * 37 + static_cast<uint32_t>(plane) * 60) &
                           0xff;
        row[x] = static_cast<uint8_t>(v);
      }
    }
  }

  TemporalUnit unit;
  try {
    Encoder enc(cfg);
    enc.control(AOME_SET_CPUUSED, 6);
    enc.control(AOME_SET_NUMBER_SPATIAL_LAYERS, 2);

    // Layer 0: a key frame, coarse.
    Bytes layer0;
    enc.control(AOME_SET_SPATIAL_LAYER_ID, 0);
    enc.control(AOME_SET_CQ_LEVEL, 50);
    enc.encode(&img, 0, AOM_EFLAG_FORCE_KF, &layer0);

    // Layer 1: the same instant, fine, predicted from layer 0 (LAST) only.
    Bytes layer1;
    // The layer id and quality level stay in force until changed, so both are set again before the
    // second pass.
    enc.control(AOME_SET_SPATIAL_LAYER_ID, 1);
    enc.control(AOME_SET_CQ_LEVEL, 10);
    const aom_enc_frame_flags_t flags = AOM_EFLAG_NO_REF_LAST2 | AOM_EFLAG_NO_REF_LAST3 |
                                        AOM_EFLAG_NO_REF_GF | AOM_EFLAG_NO_REF_ARF |
                                        AOM_EFLAG_NO_REF_BWD | AOM_EFLAG_NO_REF_ARF2 |
                                        AOM_EFLAG_NO_UPD_LAST | AOM_EFLAG_NO_UPD_GF |
                                        AOM_EFLAG_NO_UPD_ARF | AOM_EFLAG_NO_UPD_ENTROPY;
    // The timestamp is 0 again, which keeps this frame in the temporal unit of layer 0.
    enc.encode(&img, 0, flags, &layer1);
    enc.encode(nullptr, 0, 0, &layer1);
    if (layer0.empty() || layer1.empty()) throw std::runtime_error("libaom gave no layer");

    unit.stream = layer0;
    unit.stream.insert(unit.stream.end(), layer1.begin(), layer1.end());
    unit.layers = {without_temporal_delimiters(layer0), without_temporal_delimiters(layer1)};
  } catch (...) {
    aom_img_free(&img);
    throw;
  }
  aom_img_free(&img);
  return unit;
}

}  // namespace layered_av1
