/*
 * AV1 encoder plug-in on libaom.
 *
 * Codes one still picture in all-intra mode (a still-picture sequence
 * header). The temporal unit libaom returns is split into its OBUs: the
 * sequence header comes out as header data, the frame OBUs as image data;
 * temporal delimiters and padding are dropped.
 */
#include <aom/aom_encoder.h>
#include <aom/aomcx.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "av1_obu.h"
#include "liborvi/orvi_plugin.h"
#include "plugin_support.h"

namespace {

using orvi_plugin::chroma_of;
using orvi_plugin::fail;

// The default quality and speed feed both a new encoder's fields and the parameter table, so the
// values listed are the ones an untouched encoder uses.
constexpr int kDefaultQuality = 50;
constexpr int kDefaultSpeed = 6;
// Bounds a thread count set by the caller. The automatic choice made for 0 has its own, lower
// bound in aom_enc_encode_image.
constexpr int kMaxThreads = 64;
constexpr const char* kOptionPrefix = "aom:";

// One OBU in the form in which it is handed out, always with a size field. It owns its bytes, so
// it outlives the libaom context that produced them.
struct Piece {
  orvi_encoded_data_type type;
  std::vector<uint8_t> bytes;
};

// The settings stay from one picture to the next; the pieces and their index belong to the last
// picture and are reset when another is encoded.
struct AomEncoder {
  int quality = kDefaultQuality;
  bool lossless = false;
  int logging_level = 0;
  std::string chroma = "420";
  int speed = kDefaultSpeed;
  int threads = 0;  // 0: the cores, at most 8
  // Names without the "aom:" prefix, in the order they were set. A name set twice is kept twice:
  // encoding applies both in turn, and reading back finds the later one.
  std::vector<std::pair<std::string, std::string>> options;

  // aom_enc_get_compressed_data gives out pointers into these vectors, so they must not change
  // between encoding and the next encode call.
  std::vector<Piece> pieces;
  size_t next_piece = 0;
};

// --- parameter table ---

constinit const orvi_encoder_parameter kParamQuality =
    orvi_plugin::integer_parameter("quality", kDefaultQuality, 0, 100);
constinit const orvi_encoder_parameter kParamLossless =
    orvi_plugin::boolean_parameter("lossless", false);
constinit const orvi_encoder_parameter kParamChroma = orvi_plugin::chroma_parameter();
constinit const orvi_encoder_parameter kParamSpeed =
    orvi_plugin::integer_parameter("speed", kDefaultSpeed, 0, 9);
// 0 chooses the number of cores, at most 8.
constinit const orvi_encoder_parameter kParamThreads =
    orvi_plugin::integer_parameter("threads", 0, 0, kMaxThreads);

// The null entry ends the list, since callers get no count. The "aom:" options are accepted
// without being listed here.
constinit const orvi_encoder_parameter* kParameters[] = {
    &kParamQuality, &kParamLossless, &kParamChroma, &kParamSpeed, &kParamThreads, nullptr};

const orvi_error kNullArgument = {orvi_error_Usage_error, orvi_suberror_Null_pointer_argument,
                                  "NULL passed to the libaom encoder plug-in"};
const orvi_error kNoMemory = {orvi_error_Memory_allocation_error, orvi_suberror_Unspecified,
                              "Out of memory in the libaom encoder plug-in"};

// Only the first argument may be null; the second must be a real string.
bool is(const char* a, const char* b) { return a != nullptr && std::strcmp(a, b) == 0; }

// --- record functions ---

const char* aom_enc_plugin_name() {
  // Built on the first call and kept, so the returned pointer remains valid after the function
  // returns.
  static const std::string name =
      std::string("libaom AV1 encoder, version ") + aom_codec_version_str();
  return name.c_str();
}

orvi_error aom_enc_new_encoder(void** encoder) {
  return orvi_plugin::create<AomEncoder>(encoder, kNullArgument, kNoMemory);
}

orvi_error aom_enc_set_quality(void* encoder, int quality) {
  auto* e = static_cast<AomEncoder*>(encoder);
  if (e == nullptr) return kNullArgument;
  // Values out of range are refused rather than clamped, and the old one stays. The quantizer
  // formula in aom_enc_encode_image relies on 0 to 100 to stay within 0 to 63.
  if (quality < 0 || quality > 100) return orvi_error_invalid_parameter_value;
  e->quality = quality;
  return orvi_error_ok;
}

orvi_error aom_enc_get_quality(void* encoder, int* quality) {
  auto* e = static_cast<AomEncoder*>(encoder);
  if (e == nullptr || quality == nullptr) return kNullArgument;
  *quality = e->quality;
  return orvi_error_ok;
}

orvi_error aom_enc_set_lossless(void* encoder, int lossless) {
  auto* e = static_cast<AomEncoder*>(encoder);
  if (e == nullptr) return kNullArgument;
  // Any nonzero value counts as true and reads back as 1. The quality is left as it is, so it
  // applies again once lossless is switched off.
  e->lossless = lossless != 0;
  return orvi_error_ok;
}

orvi_error aom_enc_get_lossless(void* encoder, int* lossless) {
  auto* e = static_cast<AomEncoder*>(encoder);
  if (e == nullptr || lossless == nullptr) return kNullArgument;
  *lossless = e->lossless ? 1 : 0;
  return orvi_error_ok;
}

orvi_error aom_enc_set_logging_level(void* encoder, int logging) {
  auto* e = static_cast<AomEncoder*>(encoder);
  if (e == nullptr) return kNullArgument;
  e->logging_level = logging;
  return orvi_error_ok;
}

orvi_error aom_enc_get_logging_level(void* encoder, int* logging) {
  auto* e = static_cast<AomEncoder*>(encoder);
  if (e == nullptr || logging == nullptr) return kNullArgument;
  *logging = e->logging_level;
  return orvi_error_ok;
}

const orvi_encoder_parameter** aom_enc_list_parameters(void*) {
  return const_cast<const orvi_encoder_parameter**>(kParameters);
}

orvi_error aom_enc_set_integer(void* encoder, const char* name, int value) {
  auto* e = static_cast<AomEncoder*>(encoder);
  if (e == nullptr || name == nullptr) return kNullArgument;
  // Goes through the dedicated setter, so that both ways of setting the quality share one range
  // check.
  if (is(name, "quality")) return aom_enc_set_quality(encoder, value);
  if (is(name, "speed")) {
    // These bounds repeat those of kParamSpeed; change the two together.
    if (value < 0 || value > 9) return orvi_error_invalid_parameter_value;
    e->speed = value;
    return orvi_error_ok;
  }
  if (is(name, "threads")) {
    // 0 is a valid value here: the number of threads is then chosen anew at each encode.
    if (value < 0 || value > kMaxThreads) return orvi_error_invalid_parameter_value;
    e->threads = value;
    return orvi_error_ok;
  }
  return orvi_error_unsupported_parameter;
}

orvi_error aom_enc_get_integer(void* encoder, const char* name, int* value) {
  auto* e = static_cast<AomEncoder*>(encoder);
  if (e == nullptr || name == nullptr || value == nullptr) return kNullArgument;
  if (is(name, "quality")) return aom_enc_get_quality(encoder, value);
  if (is(name, "speed")) {
    *value = e->speed;
    return orvi_error_ok;
  }
  if (is(name, "threads")) {
    *value = e->threads;
    return orvi_error_ok;
  }
  return orvi_error_unsupported_parameter;
}

orvi_error aom_enc_set_boolean(void* encoder, const char* name, int value) {
  if (encoder == nullptr || name == nullptr) return kNullArgument;
  if (is(name, "lossless")) return aom_enc_set_lossless(encoder, value);
  return orvi_error_unsupported_parameter;
}

orvi_error aom_enc_get_boolean(void* encoder, const char* name, int* value) {
  if (encoder == nullptr || name == nullptr) return kNullArgument;
  // A null value pointer is caught by aom_enc_get_lossless, which is why it is not tested above.
  if (is(name, "lossless")) return aom_enc_get_lossless(encoder, value);
  return orvi_error_unsupported_parameter;
}

orvi_error aom_enc_set_string(void* encoder, const char* name, const char* value) {
  auto* e = static_cast<AomEncoder*>(encoder);
  if (e == nullptr || name == nullptr || value == nullptr) return kNullArgument;
  // The setting acts through aom_enc_query_input_colorspace2, which tells the caller what to
  // convert to. The encode call itself follows the chroma of the image it is given and does not
  // look at this field.
  if (is(name, "chroma")) {
    if (!orvi_plugin::in_list(orvi_plugin::kChromaValues, value)) {
      return orvi_error_invalid_parameter_value;
    }
    e->chroma = value;
    return orvi_error_ok;
  }
  // For "aom:tune" the option is "tune". A bare "aom:" names no option and is reported as an
  // unsupported parameter.
  const char* option = orvi_plugin::after_prefix(name, kOptionPrefix);
  if (option != nullptr && *option != '\0') {
    // Checked by libaom when the encoder starts.
    try {
      // Appended without looking for an earlier entry of the same name. Running out of memory
      // becomes an error value here instead of an exception reaching the caller.
      e->options.emplace_back(option, value);
    } catch (const std::bad_alloc&) {
      return kNoMemory;
    }
    return orvi_error_ok;
  }
  return orvi_error_unsupported_parameter;
}

orvi_error copy_string(const std::string& text, char* value, int value_size) {
  if (value == nullptr || value_size <= 0) return kNullArgument;
  // The size was found positive above, so the subtraction cannot wrap. Longer text is cut without
  // an error: "psnr" into 4 bytes gives "psn" and the terminator, and a size of 1 gives an empty
  // string.
  const size_t n = std::min(text.size(), static_cast<size_t>(value_size - 1));
  std::memcpy(value, text.data(), n);
  value[n] = '\0';
  return orvi_error_ok;
}

orvi_error aom_enc_get_string(void* encoder, const char* name, char* value, int value_size) {
  auto* e = static_cast<AomEncoder*>(encoder);
  if (e == nullptr || name == nullptr) return kNullArgument;
  if (is(name, "chroma")) return copy_string(e->chroma, value, value_size);
  if (const char* option = orvi_plugin::after_prefix(name, kOptionPrefix)) {
    // Searched from the back, so that of several values for one name the latest is reported. An
    // option that was not set ends as an unsupported parameter, not as an empty string.
    for (auto it = e->options.rbegin(); it != e->options.rend(); ++it) {
      if (it->first == option) return copy_string(it->second, value, value_size);
    }
  }
  return orvi_error_unsupported_parameter;
}

// This query gets no encoder, so it cannot see the chroma or lossless settings and asks for 4:2:0
// for everything but monochrome.
void aom_enc_query_input_colorspace(orvi_colorspace* colorspace, orvi_chroma* chroma) {
  if (colorspace == nullptr || chroma == nullptr) return;
  if (*colorspace == orvi_colorspace_monochrome) {
    *chroma = orvi_chroma_monochrome;
    return;
  }
  *colorspace = orvi_colorspace_YCbCr;
  *chroma = orvi_chroma_420;
}

// Monochrome stays monochrome. Otherwise YCbCr at the `chroma` parameter;
// RGB input to be coded losslessly comes as 4:4:4, so that nothing of it
// is lost to subsampling.
void aom_enc_query_input_colorspace2(void* encoder, orvi_colorspace* colorspace,
                                     orvi_chroma* chroma) {
  auto* e = static_cast<AomEncoder*>(encoder);
  if (e == nullptr || colorspace == nullptr || chroma == nullptr) return;
  if (*colorspace == orvi_colorspace_monochrome) {
    *chroma = orvi_chroma_monochrome;
    return;
  }
  // Must be worked out before the colorspace is overwritten below, as the same variable carries
  // the input and the answer. YCbCr input follows the chroma parameter even when coding
  // losslessly.
  const bool rgb_lossless = e->lossless && *colorspace == orvi_colorspace_RGB;
  *colorspace = orvi_colorspace_YCbCr;
  *chroma = rgb_lossless ? orvi_chroma_444 : chroma_of(e->chroma);
}

// The coded picture has exactly the input's size, with no padding to a block multiple. Either
// output pointer may be null.
void aom_enc_query_encoded_size(void*, uint32_t input_width, uint32_t input_height,
                                uint32_t* encoded_width, uint32_t* encoded_height) {
  if (encoded_width != nullptr) *encoded_width = input_width;
  if (encoded_height != nullptr) *encoded_height = input_height;
}

// --- encoding ---

struct ImageHolder {
  aom_image_t* image = nullptr;
  // Frees the picture on every way out of aom_enc_encode_image, its error returns included.
  ~ImageHolder() {
    if (image != nullptr) aom_img_free(image);
  }
};

struct CodecHolder {
  aom_codec_ctx_t ctx = {};
  // Set once aom_codec_enc_init has succeeded. A context whose start failed has nothing left to
  // destroy.
  bool open = false;
  ~CodecHolder() {
    if (open) aom_codec_destroy(&ctx);
  }
};

orvi_error aom_error(aom_codec_ctx_t* ctx, const std::string& what) {
  std::string text = "libaom " + what + ": " + aom_codec_error(ctx);
  // The detail is optional in libaom; without one, the message ends after the general error text.
  if (const char* detail = aom_codec_error_detail(ctx)) text += std::string(" (") + detail + ")";
  return fail(orvi_error_Encoder_plugin_error, orvi_suberror_Unspecified, text);
}

// log2 of the tile columns (rows) for a side: tiles of about 2048 samples
// let the threads share a large picture.
unsigned tile_log2(int side) {
  // Counts up while halving once more still leaves tiles of at least 2048: a side of 2048 gives 0,
  // 4096 gives 1 and 8192 gives 2. The cap at 2 means four tiles a side at most, even for 65536.
  unsigned n = 0;
  while (n < 2 && (side >> (n + 1)) >= 2048) n++;
  return n;
}

// Splits the temporal unit into the pieces the core takes. An OBU without a
// size field gets one, so that the pieces can be stored back to back.
orvi_error split_temporal_unit(AomEncoder* e, const std::vector<uint8_t>& tu) {
  // The entries hold offsets into the temporal unit, so it must stay alive and unchanged while
  // they are used.
  std::vector<orvi_av1::Obu> obus;
  std::string why;
  if (!orvi_av1::split_obus(tu.data(), tu.size(), &obus, &why)) {
    return fail(orvi_error_Encoder_plugin_error, orvi_suberror_Unspecified,
                "libaom returned invalid data: " + why);
  }
  bool have_header = false, have_frame = false;
  for (const orvi_av1::Obu& obu : obus) {
    if (obu.type == orvi_av1::kObuTemporalDelimiter || obu.type == orvi_av1::kObuPadding) {
      continue;
    }
    Piece piece;
    // The types bear HEVC names but serve here just to tell header from picture data. Whatever is
    // not a sequence header, metadata included, goes out as image data.
    piece.type = obu.type == orvi_av1::kObuSequenceHeader ? orvi_encoded_data_type_HEVC_header
                                                          : orvi_encoded_data_type_HEVC_image;
    const uint8_t* start = tu.data() + obu.offset;
    if (obu.has_size_field) {
      piece.bytes.assign(start, start + obu.size);
    } else {
      // Rebuilds the OBU as header, size, payload. The header may have an extension byte, hence
      // header_size instead of 1.
      piece.bytes.assign(start, start + obu.header_size);
      // Bit 0x02 of the first byte announces the size field written next: a frame OBU's 0x30
      // becomes 0x32. A payload of 300 bytes then gets the size bytes 0xAC 0x02.
      piece.bytes[0] |= 0x02;
      orvi_av1::write_leb128(obu.payload_size, &piece.bytes);
      piece.bytes.insert(piece.bytes.end(), tu.data() + obu.payload_offset,
                         tu.data() + obu.payload_offset + obu.payload_size);
    }
    have_header |= obu.type == orvi_av1::kObuSequenceHeader;
    // A frame header OBU alone does not count, as it carries no tile data; the picture's samples
    // are in frame or tile group OBUs.
    have_frame |= obu.type == orvi_av1::kObuFrame || obu.type == orvi_av1::kObuTileGroup;
    e->pieces.push_back(std::move(piece));
  }
  if (!have_header || !have_frame) {
    return fail(orvi_error_Encoder_plugin_error, orvi_suberror_Unspecified,
                "libaom returned no sequence header or no frame");
  }
  return orvi_error_ok;
}

// The input planes into a libaom image; monochrome gets neutral chroma
// planes, which the encoder does not code.
orvi_error fill_aom_image(const orvi_image* image, bool mono, int depth, aom_image_t* img) {
  const orvi_channel channels[3] = {orvi_channel_Y, orvi_channel_Cb, orvi_channel_Cr};
  // Must agree with the high-bit-depth flag of the image format, which also starts above 8 bits;
  // otherwise rows would be written at half or double their length.
  const int bytes = depth > 8 ? 2 : 1;
  for (int i = 0; i < 3; i++) {
    // Chroma sides round up, so an odd last column keeps its chroma: 5 luma samples with shift 1
    // give (5 + 1) >> 1 = 3. With shift 0 the side is unchanged.
    const int w = i == 0
                      ? static_cast<int>(img->d_w)
                      : static_cast<int>((img->d_w + img->x_chroma_shift) >> img->x_chroma_shift);
    const int h = i == 0
                      ? static_cast<int>(img->d_h)
                      : static_cast<int>((img->d_h + img->y_chroma_shift) >> img->y_chroma_shift);
    uint8_t* dst = img->planes[i];
    if (mono && i > 0) {
      // Half the range, which stands for no colour: 128 at 8 bits, 512 at 10 and 2048 at 12.
      const uint32_t mid = 1u << (depth - 1);
      for (int y = 0; y < h; y++) {
        uint8_t* row = dst + static_cast<ptrdiff_t>(y) * img->stride[i];
        if (bytes == 1) {
          std::memset(row, static_cast<int>(mid), static_cast<size_t>(w));
        } else {
          const uint16_t v = static_cast<uint16_t>(mid);
          for (int x = 0; x < w; x++) std::memcpy(row + 2 * x, &v, 2);
        }
      }
      continue;
    }
    size_t stride = 0;
    const uint8_t* src = orvi_image_get_plane_readonly2(image, channels[i], &stride);
    // A plane may be larger than needed, in which case the surplus is left out, but not smaller.
    // The depth has to match luma's exactly because samples are copied as they are, without
    // scaling.
    if (src == nullptr || orvi_image_get_width(image, channels[i]) < w ||
        orvi_image_get_height(image, channels[i]) < h ||
        orvi_image_get_bits_per_pixel_range(image, channels[i]) != depth) {
      return fail(orvi_error_Usage_error, orvi_suberror_Invalid_parameter_value,
                  "AV1 encoder input lacks a plane, or a plane has another size or depth");
    }
    // The strides of the two images may differ, so rows are copied one by one at their visible
    // length: 1920 samples of 10 bits are 3840 bytes.
    orvi_plugin::copy_rows(dst, static_cast<size_t>(img->stride[i]), src,
                           static_cast<ptrdiff_t>(stride),
                           static_cast<size_t>(w) * static_cast<size_t>(bytes), h);
  }
  return orvi_error_ok;
}

void set_colour(aom_codec_ctx_t* ctx, const orvi_image* image, orvi_chroma chroma) {
  orvi_color_profile_nclx* nclx = nullptr;
  // Without a colour profile nothing is set and libaom's own defaults stand.
  if (orvi_image_get_nclx_color_profile(image, &nclx).code != orvi_error_Ok || nclx == nullptr) {
    return;
  }
  // The identity matrix with sRGB primaries and transfer implies 4:4:4 in
  // the sequence header; any other chroma could not be signalled so.
  const bool implied_444 = nclx->color_primaries == 1 && nclx->transfer_characteristics == 13 &&
                           nclx->matrix_coefficients == 0;
  // For example, primaries 1, transfer 13 and matrix 0 are passed on for a 4:4:4 picture but left
  // out for 4:2:0 or monochrome.
  if (!implied_444 || chroma == orvi_chroma_444) {
    aom_codec_control(ctx, AV1E_SET_COLOR_PRIMARIES, static_cast<int>(nclx->color_primaries));
    aom_codec_control(ctx, AV1E_SET_TRANSFER_CHARACTERISTICS,
                      static_cast<int>(nclx->transfer_characteristics));
    aom_codec_control(ctx, AV1E_SET_MATRIX_COEFFICIENTS,
                      static_cast<int>(nclx->matrix_coefficients));
  }
  // Outside the condition, because the range is signalled even when the colour description is left
  // out.
  aom_codec_control(ctx, AV1E_SET_COLOR_RANGE, nclx->full_range_flag ? 1 : 0);
  // The profile was allocated for this call, so it is freed here, after its last use.
  orvi_nclx_color_profile_free(nclx);
}

orvi_error aom_enc_encode_image(void* encoder, const orvi_image* image, orvi_image_input_class) {
  auto* e = static_cast<AomEncoder*>(encoder);
  if (e == nullptr || image == nullptr) return kNullArgument;
  // Done before any check, so that after a refused picture the pieces of the previous one are not
  // handed out again. Pointers given out earlier end here.
  e->pieces.clear();
  e->next_piece = 0;

  const orvi_colorspace colorspace = orvi_image_get_colorspace(image);
  const orvi_chroma chroma = orvi_image_get_chroma_format(image);
  // Either sign is enough. The two can disagree, which is why later choices test this flag before
  // the chroma.
  const bool mono = colorspace == orvi_colorspace_monochrome || chroma == orvi_chroma_monochrome;
  if (!mono &&
      (colorspace != orvi_colorspace_YCbCr ||
       (chroma != orvi_chroma_420 && chroma != orvi_chroma_422 && chroma != orvi_chroma_444))) {
    return fail(orvi_error_Usage_error, orvi_suberror_Unsupported_color_conversion,
                "The AV1 encoder takes planar YCbCr 4:2:0, 4:2:2, 4:4:4 or monochrome");
  }
  const int width = orvi_image_get_width(image, orvi_channel_Y);
  const int height = orvi_image_get_height(image, orvi_channel_Y);
  // Luma sets the depth for the whole picture; fill_aom_image refuses chroma planes of another
  // depth.
  const int depth = orvi_image_get_bits_per_pixel_range(image, orvi_channel_Y);
  if (width <= 0 || height <= 0 || width > 65536 || height > 65536) {
    return fail(orvi_error_Usage_error, orvi_suberror_Invalid_image_size,
                "AV1 codes pictures of 1 to 65536 samples a side");
  }
  if (depth != 8 && depth != 10 && depth != 12) {
    return fail(orvi_error_Usage_error, orvi_suberror_Unsupported_bit_depth,
                "The AV1 encoder takes 8, 10 or 12 bits a sample, not " + std::to_string(depth));
  }

  // Profile 0: 4:2:0 and monochrome at 8/10 bits; 1: 4:4:4 at 8/10 bits;
  // 2: 4:2:2 and everything at 12 bits.
  unsigned profile = 0;
  // Tested first because 12 bits outrank the chroma format: 4:4:4 at 12 bits needs profile 2,
  // while at 8 or 10 bits it falls through to profile 1.
  if (depth == 12 || chroma == orvi_chroma_422) {
    profile = 2;
  } else if (!mono && chroma == orvi_chroma_444) {
    profile = 1;
  }
  // Monochrome keeps this format as well, so its image does have chroma planes, which
  // fill_aom_image makes neutral.
  aom_img_fmt_t fmt = AOM_IMG_FMT_I420;
  if (!mono && chroma == orvi_chroma_422) fmt = AOM_IMG_FMT_I422;
  if (!mono && chroma == orvi_chroma_444) fmt = AOM_IMG_FMT_I444;
  if (depth > 8) fmt = static_cast<aom_img_fmt_t>(fmt | AOM_IMG_FMT_HIGHBITDEPTH);

  aom_codec_iface_t* iface = aom_codec_av1_cx();
  aom_codec_enc_cfg_t cfg;
  CodecHolder codec;
  // Fills the whole configuration; the fields set below override its defaults and have to be in
  // place before the encoder starts.
  if (aom_codec_enc_config_default(iface, &cfg, AOM_USAGE_ALL_INTRA) != AOM_CODEC_OK) {
    return fail(orvi_error_Encoder_plugin_error, orvi_suberror_Unspecified,
                "libaom has no all-intra configuration");
  }
  cfg.g_threads =
      static_cast<unsigned>(e->threads > 0 ? e->threads : orvi_plugin::bounded_threads(8));
  cfg.g_w = static_cast<unsigned>(width);
  cfg.g_h = static_cast<unsigned>(height);
  cfg.g_profile = profile;
  cfg.g_bit_depth = static_cast<aom_bit_depth_t>(depth);
  cfg.g_input_bit_depth = static_cast<unsigned>(depth);
  // One frame in all is what lets libaom write the sequence as a still picture.
  cfg.g_limit = 1;
  // No look-ahead, so the encoder does not hold the picture back waiting for later ones.
  cfg.g_lag_in_frames = 0;
  cfg.kf_mode = AOM_KF_DISABLED;
  cfg.kf_max_dist = 0;
  // Constant quality: the level set through AOME_SET_CQ_LEVEL steers the coding, not a bit rate.
  cfg.rc_end_usage = AOM_Q;
  cfg.monochrome = mono ? 1 : 0;
  // Maps quality to libaom's scale, where lower is better; the 50 rounds to nearest. Quality 100
  // gives 0, 90 gives 680 / 100 = 6, 50 gives 3200 / 100 = 32 and 0 gives 63.
  const int cq_level = e->lossless ? 0 : ((100 - e->quality) * 63 + 50) / 100;
  if (e->lossless) {
    // Pins the quantizer to 0 in the configuration; the lossless control further down completes
    // this once the context exists.
    cfg.rc_min_quantizer = 0;
    cfg.rc_max_quantizer = 0;
  }

  const aom_codec_flags_t flags = depth > 8 ? AOM_CODEC_USE_HIGHBITDEPTH : 0;
  if (aom_codec_enc_init(&codec.ctx, iface, &cfg, flags) != AOM_CODEC_OK) {
    return aom_error(&codec.ctx, "cannot start");
  }
  // Set after the error return above, so the holder does not destroy a context that failed to
  // start.
  codec.open = true;
  // Controls need a started context and have to come before the picture is encoded.
  aom_codec_control(&codec.ctx, AOME_SET_CPUUSED, e->speed);
  aom_codec_control(&codec.ctx, AOME_SET_CQ_LEVEL, cq_level);
  if (e->lossless) aom_codec_control(&codec.ctx, AV1E_SET_LOSSLESS, 1u);
  aom_codec_control(&codec.ctx, AV1E_SET_ROW_MT, 1u);
  // Tiles cost some compression, so a single thread goes without them. With more, 8192x4096 gets 4
  // columns and 2 rows.
  if (cfg.g_threads > 1) {
    aom_codec_control(&codec.ctx, AV1E_SET_TILE_COLUMNS, tile_log2(width));
    aom_codec_control(&codec.ctx, AV1E_SET_TILE_ROWS, tile_log2(height));
  }
  set_colour(&codec.ctx, image, mono ? orvi_chroma_monochrome : chroma);
  // Applied after the plug-in's own controls, so that an option can override them. The first one
  // libaom refuses ends the encoding.
  for (const auto& [name, value] : e->options) {
    if (aom_codec_set_option(&codec.ctx, name.c_str(), value.c_str()) != AOM_CODEC_OK) {
      std::string text = "libaom does not take the option " + name + "=" + value;
      if (const char* detail = aom_codec_error_detail(&codec.ctx))
        text += std::string(": ") + detail;
      return fail(orvi_error_Encoder_plugin_error, orvi_suberror_Unsupported_encoder_parameter,
                  text);
    }
  }

  ImageHolder input;
  input.image =
      aom_img_alloc(nullptr, fmt, static_cast<unsigned>(width), static_cast<unsigned>(height), 16);
  if (input.image == nullptr) return kNoMemory;
  // The format tells just 8-bit from 16-bit storage, so the actual depth, 10 or 12 for instance,
  // has to be written into the image separately.
  input.image->bit_depth = static_cast<unsigned>(depth);
  input.image->monochrome = mono ? 1 : 0;
  orvi_error err = fill_aom_image(image, mono, depth, input.image);
  if (err.code != orvi_error_Ok) return err;

  std::vector<uint8_t> tu;
  bool flushing = false;
  // One picture, then the flush; a few rounds bound the loop.
  for (int round = 0; round < 8; round++) {
    // A null picture tells libaom that the input has ended.
    if (aom_codec_encode(&codec.ctx, flushing ? nullptr : input.image, 0, 1, 0) != AOM_CODEC_OK) {
      return aom_error(&codec.ctx, "cannot encode");
    }
    bool got = false;
    // Starts from null after each encode call, as an iterator walks the packets of that call
    // alone.
    aom_codec_iter_t iter = nullptr;
    while (const aom_codec_cx_pkt_t* pkt = aom_codec_get_cx_data(&codec.ctx, &iter)) {
      if (pkt->kind != AOM_CODEC_CX_FRAME_PKT) continue;
      const auto* bytes = static_cast<const uint8_t*>(pkt->data.frame.buf);
      // The packet's memory belongs to libaom and may be reused by the next call, so the bytes are
      // copied. Output from several rounds joins into one temporal unit.
      tu.insert(tu.end(), bytes, bytes + pkt->data.frame.sz);
      got = true;
    }
    // Usually round 0 yields the picture and round 1, the first flush, yields nothing and stops.
    // If a flush does give data, another follows until one comes back empty.
    if (flushing && !got) break;
    flushing = true;
  }
  if (tu.empty()) {
    return fail(orvi_error_Encoder_plugin_error, orvi_suberror_Unspecified,
                "libaom returned no data");
  }
  return split_temporal_unit(e, tu);
}

orvi_error aom_enc_get_compressed_data(void* encoder, uint8_t** data, int* size,
                                       orvi_encoded_data_type* type) {
  auto* e = static_cast<AomEncoder*>(encoder);
  if (e == nullptr || data == nullptr || size == nullptr) return kNullArgument;
  // The end is told by null data and size 0 with an ok result, so callers repeat the call until
  // then. The type is left untouched in that case.
  if (e->next_piece >= e->pieces.size()) {
    *data = nullptr;
    *size = 0;
    return orvi_error_ok;
  }
  // A reference, not a copy: the pointer given out must lead into the encoder's own storage. It
  // stays valid until the next encode call or the encoder's end, and the caller does not free it.
  Piece& piece = e->pieces[e->next_piece++];
  *data = piece.bytes.data();
  *size = static_cast<int>(piece.bytes.size());
  if (type != nullptr) *type = piece.type;
  return orvi_error_ok;
}

// Entries are matched by position, so their order must follow the record's declaration. Both
// colorspace queries are present, and the second one can take the encoder's settings into account.
const orvi_encoder_plugin kAomEncoder = {
    /* plugin_api_version */ 3,
    /* compression_format */ orvi_compression_AV1,
    /* id_name */ "aom",
    /* priority */ 60,
    /* supports_lossy_compression */ 1,
    /* supports_lossless_compression */ 1,
    aom_enc_plugin_name,
    orvi_plugin::no_plugin_state,
    orvi_plugin::no_plugin_state,
    aom_enc_new_encoder,
    orvi_plugin::destroy<AomEncoder>,
    aom_enc_set_quality,
    aom_enc_get_quality,
    aom_enc_set_lossless,
    aom_enc_get_lossless,
    aom_enc_set_logging_level,
    aom_enc_get_logging_level,
    aom_enc_list_parameters,
    aom_enc_set_integer,
    aom_enc_get_integer,
    aom_enc_set_boolean,
    aom_enc_get_boolean,
    aom_enc_set_string,
    aom_enc_get_string,
    aom_enc_query_input_colorspace,
    aom_enc_encode_image,
    aom_enc_get_compressed_data,
    aom_enc_query_input_colorspace2,
    aom_enc_query_encoded_size,
};

}  // namespace

extern "C" {
// Keeps the symbol exported even when the library is built with hidden visibility. The record
// above has internal linkage and is reached through this pointer.
__attribute__((visibility("default")))
orvi_plugin_info plugin_info = {1, orvi_plugin_type_encoder, &kAomEncoder, nullptr};
}

ORVI_PLUGIN_FORMATS_NOTE(orvi_plugin_type_encoder, 1, {orvi_compression_AV1});
