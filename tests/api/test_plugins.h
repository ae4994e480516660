// A test encoder and decoder plug-in pair for the VVC format (which has no codec unit in the core,
// so that the raw bytes pass as they are). The encoder stores the planes as raw bytes behind a
// small header; the decoder reads them back. They let the public encode and decode paths run
// without a real codec.
#ifndef ORVI_TESTS_API_TEST_PLUGINS_H
#define ORVI_TESTS_API_TEST_PLUGINS_H

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "liborvi/orvi.h"

namespace test_plugins {

// Channels in the order they are stored.
inline const orvi_channel kChannels[] = {
    orvi_channel_Y, orvi_channel_Cb, orvi_channel_Cr,    orvi_channel_R,
    orvi_channel_G, orvi_channel_B,  orvi_channel_Alpha, orvi_channel_interleaved};

// Eight characters with no terminating zero, so both users pass the length 8 explicitly and none
// may treat it as a C string.
inline const char kMagic[8] = {'O', 'R', 'V', 'I', 'T', 'E', 'S', 'T'};

// Most significant byte first, whatever the host's byte order: 0x01020304 is appended as 01 02 03
// 04, the order get32 expects.
inline void put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

inline uint32_t get32(const uint8_t* p) {
  // Bytes are widened before the shift, since a first byte of 0x80 or more would not fit a signed
  // int after moving 24 places. Nothing is bounds-checked here; take32 in test_decode_image makes
  // sure that four bytes remain.
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// --- encoder ---------------------------------------------------------------

struct TestEncoder {
  // The speed and preset defaults repeat those declared in make_speed_parameter and
  // make_preset_parameter, so change them together.
  int quality = 50;
  int lossless = 0;
  int speed = 5;
  int fast = 0;
  std::string preset = "slow";

  // Owned by the encoder. The pointer that test_get_compressed_data hands out points into this
  // buffer, so it holds only until the next encode or until the encoder is freed.
  std::vector<uint8_t> data;
  // True at the start, so that asking for data before an encode reports the end and not an empty
  // packet.
  bool data_taken = true;
};

// Goes up in test_new_encoder and down in test_free_encoder; back at its earlier value, it shows
// that each encoder made since then was freed. Being inline, it is one counter for all source
// files that include the header.
inline int g_encoders_alive = 0;
// "name=value" of the last parameter with a codec prefix.
inline std::string g_last_passthrough;

inline const orvi_error kOk = {orvi_error_Ok, orvi_suberror_Unspecified, "Success"};
inline const orvi_error kUnsupported = {orvi_error_Usage_error, orvi_suberror_Unsupported_parameter,
                                        "Unsupported encoder parameter"};

inline orvi_encoder_parameter make_speed_parameter() {
  orvi_encoder_parameter p{};
  p.version = 2;
  p.name = "speed";
  p.type = orvi_encoder_parameter_type_integer;
  p.integer.default_value = 5;
  p.integer.have_minimum_maximum = 1;
  p.integer.minimum = 0;
  p.integer.maximum = 9;
  p.has_default = 1;
  return p;
}

inline orvi_encoder_parameter make_fast_parameter() {
  orvi_encoder_parameter p{};
  p.version = 2;
  p.name = "fast";
  p.type = orvi_encoder_parameter_type_boolean;
  p.boolean.default_value = 0;
  // Declares a parameter without a default, unlike speed and preset, whatever default_value holds.
  p.has_default = 0;
  return p;
}

// The null entry ends the list, as it does in kParameters.
inline const char* const kPresets[] = {"slow", "fast", nullptr};

inline orvi_encoder_parameter make_preset_parameter() {
  orvi_encoder_parameter p{};
  p.version = 2;
  p.name = "preset";
  p.type = orvi_encoder_parameter_type_string;
  p.string.default_value = "slow";
  p.string.valid_values = kPresets;
  p.has_default = 1;
  return p;
}

inline const orvi_encoder_parameter kSpeed = make_speed_parameter();
inline const orvi_encoder_parameter kFast = make_fast_parameter();
inline const orvi_encoder_parameter kPreset = make_preset_parameter();
// The array's elements are not const pointers because test_list_parameters returns the array as a
// pointer to non-const pointers.
inline const orvi_encoder_parameter* kParameters[] = {&kSpeed, &kFast, &kPreset, nullptr};

inline TestEncoder* enc(void* e) { return static_cast<TestEncoder*>(e); }

inline orvi_error test_new_encoder(void** e) {
  *e = new TestEncoder;
  g_encoders_alive++;
  return kOk;
}

// Deleting null would do nothing, but the count would still fall, so call this once for each
// encoder made.
inline void test_free_encoder(void* e) {
  delete enc(e);
  g_encoders_alive--;
}

// The quality, like the other settings, is kept only for its getter to return: test_encode_image
// reads none of them and stores the same bytes at quality 10 as at 90.
inline orvi_error test_set_quality(void* e, int q) {
  enc(e)->quality = q;
  return kOk;
}
inline orvi_error test_get_quality(void* e, int* q) {
  *q = enc(e)->quality;
  return kOk;
}
inline orvi_error test_set_lossless(void* e, int l) {
  enc(e)->lossless = l;
  return kOk;
}
inline orvi_error test_get_lossless(void* e, int* l) {
  *l = enc(e)->lossless;
  return kOk;
}

inline const orvi_encoder_parameter** test_list_parameters(void*) { return kParameters; }

// The name must match exactly. Any other, "fast" and "preset" included, gives kUnsupported and
// leaves the encoder as it was.
inline orvi_error test_set_integer(void* e, const char* name, int v) {
  if (std::strcmp(name, "speed") != 0) return kUnsupported;
  enc(e)->speed = v;
  return kOk;
}
inline orvi_error test_get_integer(void* e, const char* name, int* v) {
  if (std::strcmp(name, "speed") != 0) return kUnsupported;
  *v = enc(e)->speed;
  return kOk;
}
inline orvi_error test_set_boolean(void* e, const char* name, int v) {
  if (std::strcmp(name, "fast") != 0) return kUnsupported;
  enc(e)->fast = v;
  return kOk;
}
inline orvi_error test_get_boolean(void* e, const char* name, int* v) {
  if (std::strcmp(name, "fast") != 0) return kUnsupported;
  *v = enc(e)->fast;
  return kOk;
}
inline orvi_error test_set_string(void* e, const char* name, const char* v) {
  if (std::strcmp(name, "preset") == 0) {
    enc(e)->preset = v;
    return kOk;
  }
  // Compares the five characters of the prefix only, so "x265:abc" with the value "1" is recorded
  // as "x265:abc=1". The text goes into a global, not the encoder: it outlives the encoder, and
  // the next such parameter replaces it.
  if (std::strncmp(name, "x265:", 5) == 0) {
    g_last_passthrough = std::string(name) + "=" + v;
    return kOk;
  }
  return kUnsupported;
}
inline orvi_error test_get_string(void* e, const char* name, char* v, int size) {
  if (std::strcmp(name, "preset") != 0) return kUnsupported;
  // Cuts the text to the caller's buffer and still terminates it: with size 3, "slow" comes back
  // as "sl".
  std::snprintf(v, static_cast<size_t>(size), "%s", enc(e)->preset.c_str());
  return kOk;
}

// Empty on purpose: the caller's colourspace and chroma stay as passed in, so the encoder asks for
// no conversion.
inline void test_query_input_colorspace(orvi_colorspace*, orvi_chroma*) {}
inline void test_query_input_colorspace2(void*, orvi_colorspace*, orvi_chroma*) {}

// Layout: magic, width, height, colourspace, chroma, number of planes; per
// plane: channel, width, height, bits a component, bytes a row, then the
// rows without padding.
inline orvi_error test_encode_image(void* e, const orvi_image* image, orvi_image_input_class) {
  // The fixed header takes 8 + 5 * 4 = 28 bytes and each plane's own header 20. One plane of 2
  // rows of 4 bytes thus gives 28 + 20 + 8 = 56 bytes.
  std::vector<uint8_t> out(kMagic, kMagic + 8);
  put32(out, static_cast<uint32_t>(orvi_image_get_primary_width(image)));
  put32(out, static_cast<uint32_t>(orvi_image_get_primary_height(image)));
  put32(out, static_cast<uint32_t>(orvi_image_get_colorspace(image)));
  put32(out, static_cast<uint32_t>(orvi_image_get_chroma_format(image)));

  // Collected first because the number of planes is written ahead of the planes themselves.
  std::vector<orvi_channel> present;
  for (orvi_channel c : kChannels) {
    if (orvi_image_has_channel(image, c)) present.push_back(c);
  }
  put32(out, static_cast<uint32_t>(present.size()));

  for (orvi_channel c : present) {
    int w = orvi_image_get_width(image, c);
    int h = orvi_image_get_height(image, c);
    // The value range is what the decoder needs to add the same plane again, while the row length
    // follows from the storage size. If 10-bit components are stored in 16 bits, bits is 10 and a
    // row takes 2 * w bytes.
    int bits = orvi_image_get_bits_per_pixel_range(image, c);
    size_t row_bytes =
        static_cast<size_t>(w) * static_cast<size_t>(orvi_image_get_bits_per_pixel(image, c) / 8);
    size_t stride = 0;
    const uint8_t* plane = orvi_image_get_plane_readonly2(image, c, &stride);
    put32(out, static_cast<uint32_t>(c));
    put32(out, static_cast<uint32_t>(w));
    put32(out, static_cast<uint32_t>(h));
    put32(out, static_cast<uint32_t>(bits));
    put32(out, static_cast<uint32_t>(row_bytes));
    // Copied row by row because the stride may exceed row_bytes.
    for (int y = 0; y < h; y++) {
      const uint8_t* row = plane + static_cast<size_t>(y) * stride;
      out.insert(out.end(), row, row + row_bytes);
    }
  }

  // Replaces an earlier result even if it was never fetched; clearing the flag then makes the new
  // one available.
  enc(e)->data = std::move(out);
  enc(e)->data_taken = false;
  return kOk;
}

inline orvi_error test_get_compressed_data(void* e, uint8_t** data, int* size,
                                           orvi_encoded_data_type* type) {
  TestEncoder* te = enc(e);
  // Each encode yields one packet. The call after it returns null and size 0 with success, which
  // marks the end, and leaves the type untouched.
  if (te->data_taken) {
    *data = nullptr;
    *size = 0;
    return kOk;
  }
  *data = te->data.data();
  *size = static_cast<int>(te->data.size());
  *type = orvi_encoded_data_type_HEVC_image;
  te->data_taken = true;
  return kOk;
}

inline const char* test_encoder_name() { return "test encoder"; }

inline orvi_encoder_plugin make_encoder_plugin() {
  orvi_encoder_plugin p{};
  p.plugin_api_version = 3;
  p.compression_format = orvi_compression_VVC;
  p.id_name = "test-enc";
  p.priority = 1000;
  p.supports_lossy_compression = 1;
  p.supports_lossless_compression = 0;
  p.get_plugin_name = test_encoder_name;
  p.new_encoder = test_new_encoder;
  p.free_encoder = test_free_encoder;
  p.set_parameter_quality = test_set_quality;
  p.get_parameter_quality = test_get_quality;
  p.set_parameter_lossless = test_set_lossless;
  p.get_parameter_lossless = test_get_lossless;
  p.list_parameters = test_list_parameters;
  p.set_parameter_integer = test_set_integer;
  p.get_parameter_integer = test_get_integer;
  p.set_parameter_boolean = test_set_boolean;
  p.get_parameter_boolean = test_get_boolean;
  p.set_parameter_string = test_set_string;
  p.get_parameter_string = test_get_string;
  p.query_input_colorspace = test_query_input_colorspace;
  p.encode_image = test_encode_image;
  p.get_compressed_data = test_get_compressed_data;
  p.query_input_colorspace2 = test_query_input_colorspace2;
  return p;
}

// The record has static storage, so the address given at registration stays valid while the
// program runs.
inline const orvi_encoder_plugin kEncoderPlugin = make_encoder_plugin();

// --- decoder ---------------------------------------------------------------

struct TestDecoder {
  // Pushed bytes only pile up here and decoding does not remove them. As the search for the magic
  // begins at the front, a decoder holding two pictures returns the first one each time.
  std::vector<uint8_t> data;
};

inline int g_decoders_alive = 0;

// Numbers of the enumerations that the stored data may hold.
inline bool is_stored_colorspace(uint32_t v) { return v <= 3 || v == 99; }
// Checked before the number is cast to the enumeration; the gap from 4 to 9 is refused.
inline bool is_stored_chroma(uint32_t v) { return v <= 3 || (v >= 10 && v <= 15) || v == 99; }
inline bool is_stored_channel(uint32_t v) {
  // Uses the encoder's own table, so a channel added to kChannels is accepted here as well.
  for (orvi_channel c : kChannels) {
    if (static_cast<uint32_t>(c) == v) return true;
  }
  return false;
}

inline const orvi_error kBadData = {orvi_error_Decoder_plugin_error, orvi_suberror_Unspecified,
                                    "test decoder: bad data"};

inline int test_does_support_format(orvi_compression_format f) {
  return f == orvi_compression_VVC ? 1000 : 0;
}

inline orvi_error test_new_decoder(void** d) {
  *d = new TestDecoder;
  g_decoders_alive++;
  return kOk;
}

inline void test_free_decoder(void* d) {
  delete static_cast<TestDecoder*>(d);
  g_decoders_alive--;
}

inline orvi_error test_push_data(void* d, const void* data, size_t size) {
  auto* td = static_cast<TestDecoder*>(d);
  const auto* p = static_cast<const uint8_t*>(data);
  // Copies the bytes, so the caller's buffer may go after the call. Successive pushes are joined
  // in order, and a header split between two of them is whole again.
  td->data.insert(td->data.end(), p, p + size);
  return kOk;
}

// The caller's pointer is written only on success; each failure after the image exists releases it
// first.
inline orvi_error test_decode_image(void* d, orvi_image** out) {
  const std::vector<uint8_t>& in = static_cast<TestDecoder*>(d)->data;

  // The coded data may be preceded by other bytes: find the magic.
  size_t pos = 0;
  for (;; pos++) {
    // Tested before the comparison so that it never reads past the end; input shorter than 8 bytes
    // fails at once. With a 4-byte length in front, the magic is found at position 4.
    if (pos + 8 > in.size()) return kBadData;
    if (std::memcmp(in.data() + pos, kMagic, 8) == 0) break;
  }
  pos += 8;

  auto take32 = [&](uint32_t* v) {
    // The subtraction cannot wrap, since pos never passes the end of the data. A failed read
    // leaves pos where it was.
    if (in.size() - pos < 4) return false;
    *v = get32(in.data() + pos);
    pos += 4;
    return true;
  };

  uint32_t width, height, colorspace, chroma, planes;
  // Evaluation runs left to right and stops at the first failure, so the fields are read in the
  // order in which the encoder wrote them.
  if (!take32(&width) || !take32(&height) || !take32(&colorspace) || !take32(&chroma) ||
      !take32(&planes)) {
    return kBadData;
  }
  // Sizes above 0x7FFFFFFF would not fit the int that orvi_image_create takes. Zero passes this
  // test and is left to that call.
  if (!is_stored_colorspace(colorspace) || !is_stored_chroma(chroma) || width > 0x7FFFFFFF ||
      height > 0x7FFFFFFF) {
    return kBadData;
  }

  orvi_image* img = nullptr;
  orvi_error err = orvi_image_create(static_cast<int>(width), static_cast<int>(height),
                                     static_cast<orvi_colorspace>(colorspace),
                                     static_cast<orvi_chroma>(chroma), &img);
  if (err.code != orvi_error_Ok) return err;

  // The plane count needs no limit of its own: each pass consumes at least the 20 bytes of a plane
  // header, so a huge count fails as soon as the data runs out.
  for (uint32_t i = 0; i < planes; i++) {
    uint32_t channel, w, h, bits, row_bytes;
    if (!take32(&channel) || !take32(&w) || !take32(&h) || !take32(&bits) || !take32(&row_bytes) ||
        !is_stored_channel(channel) || w > 0x7FFFFFFF || h > 0x7FFFFFFF || bits > 64) {
      orvi_image_release(img);
      return kBadData;
    }
    err = orvi_image_add_plane(img, static_cast<orvi_channel>(channel), static_cast<int>(w),
                               static_cast<int>(h), static_cast<int>(bits));
    if (err.code != orvi_error_Ok) {
      orvi_image_release(img);
      return err;
    }
    size_t stride = 0;
    uint8_t* plane = orvi_image_get_plane2(img, static_cast<orvi_channel>(channel), &stride);
    // Must come before the copy: a row may not exceed the stride, and all h rows must be present.
    // Dividing avoids the overflow that row_bytes * h could have: with 100 bytes left and rows of
    // 30, 100 / 30 = 3, so 3 rows pass and 4 are refused. An empty row counts as 1 to avoid
    // dividing by zero.
    if (plane == nullptr || row_bytes > stride ||
        (in.size() - pos) / (row_bytes ? row_bytes : 1) < h) {
      orvi_image_release(img);
      return kBadData;
    }
    for (uint32_t y = 0; y < h; y++) {
      // The source advances by row_bytes and the target by stride, undoing the packing done in
      // test_encode_image.
      std::memcpy(plane + y * stride, in.data() + pos, row_bytes);
      pos += row_bytes;
    }
  }

  *out = img;
  return kOk;
}

inline const char* test_decoder_name() { return "test decoder"; }

inline orvi_decoder_plugin make_decoder_plugin() {
  orvi_decoder_plugin p{};
  p.plugin_api_version = 3;
  p.get_plugin_name = test_decoder_name;
  p.does_support_format = test_does_support_format;
  p.new_decoder = test_new_decoder;
  p.free_decoder = test_free_decoder;
  p.push_data = test_push_data;
  p.decode_image = test_decode_image;
  p.id_name = "test-dec";
  return p;
}

// Inline, so that every source file registers the same address.
inline const orvi_decoder_plugin kDecoderPlugin = make_decoder_plugin();

// Registers both records (registering again does nothing).
inline void register_test_plugins() {
  orvi_register_encoder_plugin(&kEncoderPlugin);
  orvi_register_decoder_plugin(&kDecoderPlugin);
}

}  // namespace test_plugins

#endif
