// An encoder record that hands out pieces the test gives it, each with its
// orvi_encoded_data_type, whatever image it is asked to encode: for the
// tests of how the core splits an encoder's output.
#ifndef ORVI_TESTS_SUPPORT_PIECE_ENCODER_H
#define ORVI_TESTS_SUPPORT_PIECE_ENCODER_H

#include <catch2/catch_test_macros.hpp>
#include <cstdint>
#include <vector>

#include "api/api_test_util.h"
#include "liborvi/orvi.h"
#include "liborvi/orvi_plugin.h"

namespace piece_encoder {

struct Piece {
  orvi_encoded_data_type type;
  std::vector<uint8_t> data;
};

// What the next encode hands out, in order.
inline std::vector<Piece> g_pieces;
inline size_t g_next = 0;

inline const orvi_error kOk = {orvi_error_Ok, orvi_suberror_Unspecified, "Success"};

inline const char* name() { return "piece encoder"; }
inline orvi_error new_encoder(void** e) {
  *e = &g_pieces;
  return kOk;
}
inline void free_encoder(void*) {}
inline orvi_error encode_image(void*, const orvi_image*, orvi_image_input_class) {
  g_next = 0;
  return kOk;
}
inline orvi_error get_compressed_data(void*, uint8_t** data, int* size,
                                      orvi_encoded_data_type* type) {
  if (g_next >= g_pieces.size()) {
    *data = nullptr;
    *size = 0;
    return kOk;
  }
  Piece& p = g_pieces[g_next++];
  *data = p.data.data();
  *size = static_cast<int>(p.data.size());
  *type = p.type;
  return kOk;
}

inline orvi_encoder_plugin make_record(orvi_compression_format format, const char* id) {
  orvi_encoder_plugin p{};
  p.plugin_api_version = 3;
  p.compression_format = format;
  p.id_name = id;
  p.priority = 1;
  p.supports_lossy_compression = 1;
  p.get_plugin_name = name;
  p.new_encoder = new_encoder;
  p.free_encoder = free_encoder;
  p.encode_image = encode_image;
  p.get_compressed_data = get_compressed_data;
  return p;
}

// One record per format, registered once.
inline const orvi_encoder_plugin* record_for(orvi_compression_format format) {
  static const orvi_encoder_plugin hevc = make_record(orvi_compression_HEVC, "pieces-hevc");
  static const orvi_encoder_plugin avc = make_record(orvi_compression_AVC, "pieces-avc");
  static const orvi_encoder_plugin av1 = make_record(orvi_compression_AV1, "pieces-av1");
  static const orvi_encoder_plugin jpeg = make_record(orvi_compression_JPEG, "pieces-jpeg");
  static const orvi_encoder_plugin j2k = make_record(orvi_compression_JPEG2000, "pieces-j2k");
  const orvi_encoder_plugin* record = format == orvi_compression_HEVC   ? &hevc
                                      : format == orvi_compression_AVC  ? &avc
                                      : format == orvi_compression_AV1  ? &av1
                                      : format == orvi_compression_JPEG ? &jpeg
                                                                        : &j2k;
  orvi_register_encoder_plugin(record);
  return record;
}

// An encoder of the record for the format (the caller releases it).
inline orvi_encoder* encoder_for(orvi_compression_format format) {
  const orvi_encoder_plugin* record = record_for(format);
  const orvi_encoder_descriptor* descriptors[8] = {};
  const int n = orvi_get_encoder_descriptors(format, record->id_name, descriptors, 8);
  orvi_encoder* encoder = nullptr;
  if (n < 1 || orvi_context_get_encoder(nullptr, descriptors[0], &encoder).code != orvi_error_Ok) {
    return nullptr;
  }
  return encoder;
}

struct Encoded {
  api_test::ContextPtr ctx;
  orvi_item_id id = 0;
  orvi_error_code code = orvi_error_Ok;
};

// Encodes a YCbCr 4:4:4 image of that size with the record of the format
// into a new context.
inline Encoded encode(orvi_compression_format format, int width, int height) {
  Encoded out;
  out.ctx = api_test::new_context();
  api_test::EncoderPtr encoder(encoder_for(format));
  REQUIRE(encoder);
  auto image = api_test::make_planar_image(width, height, orvi_colorspace_YCbCr, orvi_chroma_444,
                                           {orvi_channel_Y, orvi_channel_Cb, orvi_channel_Cr}, 8);
  orvi_image_handle* handle = nullptr;
  out.code =
      orvi_context_encode_image(out.ctx.get(), image.get(), encoder.get(), nullptr, &handle).code;
  if (handle) {
    out.id = orvi_image_handle_get_item_id(handle);
    orvi_image_handle_release(handle);
  }
  return out;
}

// The compatible brands of a file.
inline std::vector<orvi_brand2> compatible_brands(const std::vector<uint8_t>& file) {
  orvi_brand2* brands = nullptr;
  int n = 0;
  REQUIRE(
      orvi_list_compatible_brands(file.data(), static_cast<int>(file.size()), &brands, &n).code ==
      orvi_error_Ok);
  std::vector<orvi_brand2> out(brands, brands + n);
  orvi_free_list_of_compatible_brands(brands);
  return out;
}

}  // namespace piece_encoder

#endif
