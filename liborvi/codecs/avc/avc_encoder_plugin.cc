// AVC (H.264) encoder module on openh264 (orvi-openh264-enc.so).
//
// Codes one 8-bit 4:2:0 picture as an IDR frame at a constant QP taken from
// the quality. The output is split into NAL units without start codes: the
// parameter sets (SPS, PPS) typed header, everything else image.
#include <wels/codec_api.h>
#include <wels/codec_app_def.h>
#include <wels/codec_def.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "liborvi/orvi.h"
#include "liborvi/orvi_plugin.h"
#include "nal_units.h"
#include "openh264_name.h"
#include "plugin_support.h"

namespace {

using orvi_plugin::fail;
using orvi_plugin::kNullPassed;
using orvi_plugin::parse_integer;

constexpr int kPriority = 100;
constexpr int kDefaultQuality = 50;
// The top of the H.264 QP range for 8-bit video. It scales the quality mapping and also bounds the
// value accepted for "openh264:qp".
constexpr int kMaxQp = 51;
constexpr int kMaxThreads = 16;

// --- parameters ---

// openh264 codes 4:2:0 only.
const char* const kChromaValues[] = {"420", nullptr};

constinit const orvi_encoder_parameter kQualityParameter =
    orvi_plugin::integer_parameter("quality", kDefaultQuality, 0, 100);
constinit const orvi_encoder_parameter kChromaParameter =
    orvi_plugin::chroma_parameter(kChromaValues);

// Ends with a null pointer, which is how a reader of the list finds its end. The "openh264:"
// settings are not in it, though avc_set_parameter_string takes them.
constinit const orvi_encoder_parameter* kParameters[] = {&kQualityParameter, &kChromaParameter,
                                                         nullptr};

// Settings of openh264 itself, set as "openh264:<name>" with a text value.
enum class Option {
  complexity,      // "low", "medium", "high"
  entropy_coding,  // "cavlc", "cabac"
  deblocking,      // 0 on, 1 off, 2 on except across slice edges
  usage,           // "camera", "screen"
  threads,         // 1 .. number of cores
  qp,              // 0..51: overrides the quality
};

struct OptionName {
  const char* name;
  Option option;
};

// Searched by full name, prefix included. A new setting needs an enumerator, a row here and a case
// in set_option; without the row its name is answered as unsupported.
constexpr OptionName kOptions[] = {
    {"openh264:complexity", Option::complexity},
    {"openh264:entropy_coding", Option::entropy_coding},
    {"openh264:deblocking", Option::deblocking},
    {"openh264:usage", Option::usage},
    {"openh264:threads", Option::threads},
    {"openh264:qp", Option::qp},
};

// One unit within AvcEncoder::output. It is kept as an offset, not a pointer, because output may
// move its bytes while later units are appended.
struct NalUnit {
  size_t offset;
  size_t size;
  orvi_encoded_data_type type;
};

// The settings stay from one image to the next, while output, nals and next_nal belong to the last
// image and are reset by avc_encode_image.
struct AvcEncoder {
  int quality = kDefaultQuality;
  // Since 0 is a valid QP, the mark for "not set" has to be negative.
  int qp = -1;  // from the quality unless set
  int logging_level = 0;
  ECOMPLEXITY_MODE complexity = MEDIUM_COMPLEXITY;
  // 0 is CAVLC, 1 is CABAC. The value also picks the profile in encode().
  int entropy_coding = 0;
  int deblocking = 0;
  EUsageType usage = CAMERA_VIDEO_REAL_TIME;
  int threads = 1;

  std::vector<uint8_t> output;
  std::vector<NalUnit> nals;
  // Index into nals of the unit avc_get_compressed_data hands out next; equal to nals.size() once
  // all are gone.
  size_t next_nal = 0;
};

const orvi_error kOk = {orvi_error_Ok, orvi_suberror_Unspecified, "Success"};

// Quality 100 gives QP 0, quality 0 gives QP 51.
int qp_for_quality(int quality) { return ((100 - quality) * kMaxQp + 50) / 100; }

// Destroys the openh264 encoder on every way out.
class OpenH264Encoder {
 public:
  OpenH264Encoder() = default;
  ~OpenH264Encoder() {
    if (m_encoder) {
      // Uninitialize pairs with a successful InitializeExt, so an encoder that was created but
      // refused its settings is only destroyed.
      if (m_initialized) m_encoder->Uninitialize();
      WelsDestroySVCEncoder(m_encoder);
    }
  }
  // A copy would hold the same pointer, and the encoder would be destroyed twice.
  OpenH264Encoder(const OpenH264Encoder&) = delete;
  OpenH264Encoder& operator=(const OpenH264Encoder&) = delete;

  bool create() {
    if (WelsCreateSVCEncoder(&m_encoder) != 0 || m_encoder == nullptr) {
      // Keeps the destructor from touching whatever a failed call left in the pointer.
      m_encoder = nullptr;
      return false;
    }
    int trace = WELS_LOG_QUIET;
    m_encoder->SetOption(ENCODER_OPTION_TRACE_LEVEL, &trace);
    return true;
  }

  // Needs a successful create() first, as m_encoder is used unchecked. InitializeExt returns 0 on
  // success; the result is remembered for the destructor.
  bool initialize(const SEncParamExt& param) {
    m_initialized = m_encoder->InitializeExt(&param) == 0;
    return m_initialized;
  }

  ISVCEncoder* operator->() const { return m_encoder; }

 private:
  ISVCEncoder* m_encoder = nullptr;
  bool m_initialized = false;
};

// The picture size openh264 codes: 4:2:0 needs even sizes, and openh264
// codes nothing under 16x16, so the picture grows (its last column and row
// repeated) to an even size of at least 16.
constexpr uint32_t kMinCodedSize = 16;
// Rounds up to even first, then applies the minimum: 17 gives 18, 16 stays 16, and 5 becomes 6 and
// then 16.
uint32_t coded_size(uint32_t v) {
  const uint32_t even = v + (v & 1);
  return even < kMinCodedSize ? kMinCodedSize : even;
}

// The input planes copied into an I420 picture of even size.
struct I420Picture {
  int width = 0, height = 0;
  std::vector<uint8_t> plane[3];
  // Equal to the plane's width, as rows are stored without gaps.
  int stride[3] = {};
};

// Fills pic from the image, or returns an error that leaves pic partly filled and not to be used.
// Each plane is checked for depth, presence and size just before it is copied, so a fault in a
// chroma plane shows up after luma has already been copied.
orvi_error take_picture(const orvi_image* image, I420Picture* pic) {
  if (orvi_image_get_colorspace(image) != orvi_colorspace_YCbCr ||
      orvi_image_get_chroma_format(image) != orvi_chroma_420) {
    return fail(orvi_error_Encoder_plugin_error, orvi_suberror_Unsupported_image_type,
                "The openh264 encoder takes planar YCbCr 4:2:0 images only");
  }
  static constexpr orvi_channel kChannels[3] = {orvi_channel_Y, orvi_channel_Cb, orvi_channel_Cr};
  const int width = orvi_image_get_width(image, orvi_channel_Y);
  const int height = orvi_image_get_height(image, orvi_channel_Y);
  // With both sides in 1..16384 the casts below keep their value, and since 16384 is even,
  // coded_size cannot go past it.
  if (width <= 0 || height <= 0 || width > 16384 || height > 16384) {
    return fail(orvi_error_Encoder_plugin_error, orvi_suberror_Invalid_image_size,
                "The openh264 encoder takes images of 1 to 16384 pixels a side");
  }
  pic->width = static_cast<int>(coded_size(static_cast<uint32_t>(width)));
  pic->height = static_cast<int>(coded_size(static_cast<uint32_t>(height)));

  for (int c = 0; c < 3; c++) {
    if (orvi_image_get_bits_per_pixel_range(image, kChannels[c]) != 8) {
      return fail(orvi_error_Encoder_plugin_error, orvi_suberror_Unsupported_bit_depth,
                  "The openh264 encoder takes 8-bit images only");
    }
    const int w = orvi_image_get_width(image, kChannels[c]);
    const int h = orvi_image_get_height(image, kChannels[c]);
    // Chroma of an odd-sized picture rounds up: 5 luma columns come with 3 chroma columns.
    const int want_w = c == 0 ? width : (width + 1) / 2;
    const int want_h = c == 0 ? height : (height + 1) / 2;
    size_t src_stride = 0;
    const uint8_t* src = orvi_image_get_plane_readonly2(image, kChannels[c], &src_stride);
    // Has to come before the copy, which reads w by h samples from src.
    if (src == nullptr || w != want_w || h != want_h) {
      return fail(orvi_error_Encoder_plugin_error, orvi_suberror_Invalid_image_size,
                  "Image planes missing or of the wrong size");
    }
    // The coded size is even, so halving is exact. A width of 17 is coded as 18 with 9 chroma
    // columns, just what the input has; a width of 5 is coded as 16 with 8 chroma columns, of
    // which the input supplies 3 and padding the rest.
    const int out_w = c == 0 ? pic->width : pic->width / 2;
    const int out_h = c == 0 ? pic->height : pic->height / 2;
    pic->stride[c] = out_w;
    pic->plane[c].resize(static_cast<size_t>(out_w) * static_cast<size_t>(out_h));
    orvi_plugin::copy_padded(pic->plane[c].data(), static_cast<size_t>(out_w), src, src_stride,
                             static_cast<uint32_t>(w), static_cast<uint32_t>(h),
                             static_cast<uint32_t>(out_w), static_cast<uint32_t>(out_h), 1);
  }
  return kOk;
}

// Splits a layer's Annex B bytes into NAL units without their start codes.
void collect_nals(AvcEncoder* e, const SLayerBSInfo& layer) {
  // The units lie back to back in pBsBuf and their listed lengths include the start codes, so a
  // running sum finds each one.
  size_t offset = 0;
  for (int i = 0; i < layer.iNalCount; i++) {
    const size_t length = static_cast<size_t>(layer.pNalLengthInByte[i]);
    const uint8_t* nal = layer.pBsBuf + offset;
    // Moved on before the check below, so that a unit left out still counts towards the position
    // of the next.
    offset += length;
    const size_t skip = orvi_plugin::start_code_size(nal, length);
    // Drops a unit with nothing behind its start code, and guarantees that nal[skip] lies inside
    // the unit.
    if (skip >= length) continue;
    // The low five bits of the first byte are the NAL unit type: 0x67 gives 7 (SPS), 0x68 gives 8
    // (PPS), 0x65 gives 5 (IDR slice).
    const uint8_t type = nal[skip] & 0x1f;
    // The offset is taken before the bytes are appended, so it is where they will start. The
    // enumerators say HEVC, but they are what marks header and image data for AVC here too.
    NalUnit unit{e->output.size(), length - skip,
                 (type == 7 || type == 8) ? orvi_encoded_data_type_HEVC_header
                                          : orvi_encoded_data_type_HEVC_image};
    e->output.insert(e->output.end(), nal + skip, nal + length);
    e->nals.push_back(unit);
  }
}

// Copies the picture, sets up an encoder for it, codes one frame and collects its units in
// e->output and e->nals. The caller must have emptied both, since units are appended.
orvi_error encode(AvcEncoder* e, const orvi_image* image) {
  I420Picture pic;
  orvi_error err = take_picture(image, &pic);
  if (err.code != orvi_error_Ok) return err;

  // A new encoder for each image: its first frame is an IDR frame that refers to nothing before
  // it. Declared after pic, it is also destroyed before the planes it was given.
  OpenH264Encoder encoder;
  if (!encoder.create()) {
    return fail(orvi_error_Encoder_plugin_error, orvi_suberror_Unspecified,
                "Cannot create the openh264 encoder");
  }

  SEncParamExt param;
  std::memset(&param, 0, sizeof(param));
  // Fills in the library's defaults, so it must come before the assignments below, which override
  // them.
  encoder->GetDefaultParams(&param);
  // An explicit QP wins over the quality. The default quality of 50 gives (50 * 51 + 50) / 100 =
  // 26.
  const int qp = e->qp >= 0 ? e->qp : qp_for_quality(e->quality);
  param.iUsageType = e->usage;
  param.iPicWidth = pic.width;
  param.iPicHeight = pic.height;
  // Without rate control the QP set below is used as it is, and no bitrate target applies.
  param.iRCMode = RC_OFF_MODE;
  param.iTargetBitrate = 0;
  param.fMaxFrameRate = 1.0f;
  // With a single spatial layer, only sSpatialLayers[0] has to be filled in.
  param.iTemporalLayerNum = 1;
  param.iSpatialLayerNum = 1;
  param.iComplexityMode = e->complexity;
  param.uiIntraPeriod = 0;
  param.iNumRefFrame = 1;
  // There is only one frame, so skipping it would leave no picture; a skipped frame is treated as
  // an error after EncodeFrame.
  param.bEnableFrameSkip = false;
  param.iEntropyCodingModeFlag = e->entropy_coding;
  param.iMinQp = qp;
  param.iMaxQp = qp;
  param.iMultipleThreadIdc = static_cast<unsigned short>(e->threads);
  param.iLoopFilterDisableIdc = e->deblocking;
  // Denoising would change the samples before coding, and adaptive quantisation would vary the QP
  // across the picture, which is meant to be constant.
  param.bEnableDenoise = false;
  param.bEnableBackgroundDetection = false;
  param.bEnableAdaptiveQuant = false;
  param.bEnableSceneChangeDetect = false;
  // H.264 codes whole 16x16 macroblocks. Cropping in the SPS restores the size given here: an
  // 18x18 picture is coded as 32x32 and decodes as 18x18.
  param.bEnableFrameCroppingFlag = true;
  // A reference into param, so these assignments must be made before initialize() reads it.
  SSpatialLayerConfig& layer = param.sSpatialLayers[0];
  layer.iVideoWidth = pic.width;
  layer.iVideoHeight = pic.height;
  layer.fFrameRate = 1.0f;
  layer.iSpatialBitrate = 0;
  layer.iMaxSpatialBitrate = UNSPECIFIED_BIT_RATE;
  layer.iDLayerQp = qp;
  // The Baseline profile does not allow CABAC, so choosing it requires Main.
  layer.uiProfileIdc = e->entropy_coding ? PRO_MAIN : PRO_BASELINE;
  layer.sSliceArgument.uiSliceMode = SM_SINGLE_SLICE;
  if (!encoder.initialize(param)) {
    return fail(orvi_error_Encoder_plugin_error, orvi_suberror_Unspecified,
                "openh264 refuses the encoder settings (the picture may be too large)");
  }
  int format = videoFormatI420;
  encoder->SetOption(ENCODER_OPTION_DATAFORMAT, &format);

  SSourcePicture source;
  std::memset(&source, 0, sizeof(source));
  source.iColorFormat = videoFormatI420;
  source.iPicWidth = pic.width;
  source.iPicHeight = pic.height;
  for (int c = 0; c < 3; c++) {
    source.iStride[c] = pic.stride[c];
    // Only a pointer is passed, so pic must stay alive and unchanged during EncodeFrame.
    source.pData[c] = pic.plane[c].data();
  }

  SFrameBSInfo info;
  std::memset(&info, 0, sizeof(info));
  if (encoder->EncodeFrame(&source, &info) != cmResultSuccess ||
      info.eFrameType == videoFrameTypeInvalid || info.eFrameType == videoFrameTypeSkip) {
    return fail(orvi_error_Encoder_plugin_error, orvi_suberror_Unspecified,
                "openh264 cannot encode the picture");
  }
  // The parameter sets and the slice may come in different layers, so all are walked. The bytes
  // belong to openh264 and are copied here, before the encoder is destroyed on return.
  for (int i = 0; i < info.iLayerNum; i++) collect_nals(e, info.sLayerInfo[i]);
  // Reported as an error because avc_get_compressed_data would otherwise show an empty result as a
  // normal end of data.
  if (e->nals.empty()) {
    return fail(orvi_error_Encoder_plugin_error, orvi_suberror_Unspecified,
                "openh264 gave out no data");
  }
  return kOk;
}

// --- record ---

using orvi_avc::avc_plugin_name;

orvi_error avc_new_encoder(void** encoder) {
  return orvi_plugin::create<AvcEncoder>(
      encoder, kNullPassed,
      {orvi_error_Memory_allocation_error, orvi_suberror_Unspecified,
       "Cannot allocate the AVC encoder"});
}

using Record = orvi_plugin::QualityAndLogging<AvcEncoder>;

orvi_error avc_set_parameter_lossless(void*, int lossless) {
  return orvi_plugin::refuse_lossless(lossless, "The openh264 encoder has no lossless mode");
}

const orvi_encoder_parameter** avc_list_parameters(void*) { return kParameters; }

// Each value is checked before it is stored, so a refused one leaves the earlier setting in place.
// Words must match exactly, including case. The value must not be null, which
// avc_set_parameter_string ensures.
orvi_error set_option(AvcEncoder* e, Option option, const char* value) {
  int number = 0;
  switch (option) {
    case Option::complexity:
      if (!std::strcmp(value, "low")) {
        e->complexity = LOW_COMPLEXITY;
      } else if (!std::strcmp(value, "medium")) {
        e->complexity = MEDIUM_COMPLEXITY;
      } else if (!std::strcmp(value, "high")) {
        e->complexity = HIGH_COMPLEXITY;
      } else {
        return orvi_error_invalid_parameter_value;
      }
      return kOk;
    case Option::entropy_coding:
      if (!std::strcmp(value, "cavlc")) {
        e->entropy_coding = 0;
      } else if (!std::strcmp(value, "cabac")) {
        e->entropy_coding = 1;
      } else {
        return orvi_error_invalid_parameter_value;
      }
      return kOk;
    case Option::deblocking:
      if (!parse_integer(value, 0, 2, &number)) return orvi_error_invalid_parameter_value;
      e->deblocking = number;
      return kOk;
    case Option::usage:
      if (!std::strcmp(value, "camera")) {
        e->usage = CAMERA_VIDEO_REAL_TIME;
      } else if (!std::strcmp(value, "screen")) {
        e->usage = SCREEN_CONTENT_REAL_TIME;
      } else {
        return orvi_error_invalid_parameter_value;
      }
      return kOk;
    case Option::threads:
      if (!parse_integer(value, 1, orvi_plugin::bounded_threads(kMaxThreads), &number)) {
        return orvi_error_invalid_parameter_value;
      }
      e->threads = number;
      return kOk;
    case Option::qp:
      if (!parse_integer(value, 0, kMaxQp, &number)) return orvi_error_invalid_parameter_value;
      // Accepted values are 0 to 51, so the -1 default cannot be restored this way: from here on
      // the quality no longer affects this encoder's output.
      e->qp = number;
      return kOk;
  }
  // Reached only if option is none of the enumerators, since every case returns.
  return orvi_error_unsupported_parameter;
}

orvi_error avc_set_parameter_string(void* encoder, const char* name, const char* value) {
  auto* e = static_cast<AvcEncoder*>(encoder);
  if (name == nullptr || value == nullptr) return kNullPassed;
  if (!std::strcmp(name, "chroma")) {
    // Nothing is stored, as 4:2:0 is the only format; strcmp is non-zero for any other text.
    return std::strcmp(value, "420") ? orvi_error_invalid_parameter_value : kOk;
  }
  if (!std::strcmp(name, "quality")) return Record::set_quality_text(encoder, value);
  if (const OptionName* o = orvi_plugin::find_by_name(kOptions, name)) {
    return set_option(e, o->option, value);
  }
  return orvi_error_unsupported_parameter;
}

// Only "chroma" can be read back as text; other names, "quality" and the "openh264:" settings
// included, are answered as unsupported.
orvi_error avc_get_parameter_string(void*, const char* name, char* value, int value_size) {
  if (name == nullptr || value == nullptr) return kNullPassed;
  // Must precede the cast to size_t, which would turn a negative size into a huge one. snprintf
  // cuts the text to fit, so a size of 3 yields "42" and the terminator.
  if (value_size <= 0) return orvi_error_invalid_parameter_value;
  if (!std::strcmp(name, "chroma")) {
    std::snprintf(value, static_cast<size_t>(value_size), "420");
    return kOk;
  }
  return orvi_error_unsupported_parameter;
}

// Overwrites whatever the caller proposes with the one format take_picture accepts. Either pointer
// may be null.
void avc_query_input_colorspace(orvi_colorspace* inout_colorspace, orvi_chroma* inout_chroma) {
  if (inout_colorspace) *inout_colorspace = orvi_colorspace_YCbCr;
  if (inout_chroma) *inout_chroma = orvi_chroma_420;
}

void avc_query_input_colorspace2(void*, orvi_colorspace* inout_colorspace,
                                 orvi_chroma* inout_chroma) {
  avc_query_input_colorspace(inout_colorspace, inout_chroma);
}

// Uses the same coded_size as take_picture, so the size announced here is the size coded: 17x9 is
// reported as 18x16.
void avc_query_encoded_size(void*, uint32_t input_width, uint32_t input_height,
                            uint32_t* encoded_width, uint32_t* encoded_height) {
  if (encoded_width) *encoded_width = coded_size(input_width);
  if (encoded_height) *encoded_height = coded_size(input_height);
}

orvi_error avc_encode_image(void* encoder, const orvi_image* image, orvi_image_input_class) {
  auto* e = static_cast<AvcEncoder*>(encoder);
  if (image == nullptr) return kNullPassed;
  // Pointers handed out for the previous image are no longer valid from here on.
  e->output.clear();
  e->nals.clear();
  e->next_nal = 0;
  try {
    return encode(e, image);
  } catch (const std::bad_alloc&) {
    return {orvi_error_Memory_allocation_error, orvi_suberror_Unspecified,
            "Out of memory while encoding AVC"};
  }
}

// Called repeatedly, one NAL unit each time, until *data comes back null. With an SPS, a PPS and
// one slice, the fourth call reports the end. The pointer leads into e->output: the caller must
// not free it, and it lasts until the next image is encoded or the encoder is freed.
orvi_error avc_get_compressed_data(void* encoder, uint8_t** data, int* size,
                                   orvi_encoded_data_type* type) {
  auto* e = static_cast<AvcEncoder*>(encoder);
  if (data == nullptr || size == nullptr) return kNullPassed;
  if (e->next_nal >= e->nals.size()) {
    *data = nullptr;
    *size = 0;
    return kOk;
  }
  const NalUnit& nal = e->nals[e->next_nal++];
  // The interface reports sizes as int, so a larger unit cannot be expressed.
  if (nal.size > static_cast<size_t>(INT_MAX)) {
    return fail(orvi_error_Encoder_plugin_error, orvi_suberror_Unspecified,
                "AVC NAL unit too large to hand out");
  }
  *data = e->output.data() + nal.offset;
  *size = static_cast<int>(nal.size);
  if (type) *type = nal.type;
  return kOk;
}

// Entries are matched to the fields of orvi_encoder_plugin by position, so their order must follow
// that struct.
const orvi_encoder_plugin kEncoder = {
    /* plugin_api_version */ 3,
    /* compression_format */ orvi_compression_AVC,
    /* id_name */ "openh264",
    /* priority */ kPriority,
    /* supports_lossy_compression */ 1,
    /* supports_lossless_compression */ 0,
    avc_plugin_name,
    orvi_plugin::no_plugin_state,
    orvi_plugin::no_plugin_state,
    avc_new_encoder,
    orvi_plugin::destroy<AvcEncoder>,
    Record::set_quality,
    Record::get_quality,
    avc_set_parameter_lossless,
    orvi_plugin::get_no_lossless,
    Record::set_logging_level,
    Record::get_logging_level,
    avc_list_parameters,
    Record::set_integer,
    Record::get_integer,
    orvi_plugin::set_no_boolean,
    orvi_plugin::get_no_boolean,
    avc_set_parameter_string,
    avc_get_parameter_string,
    avc_query_input_colorspace,
    avc_encode_image,
    avc_get_compressed_data,
    avc_query_input_colorspace2,
    avc_query_encoded_size,
};

}  // namespace

// C linkage and default visibility keep the plain name plugin_info visible outside the module;
// kEncoder has internal linkage and is reached through it.
extern "C" __attribute__((visibility("default")))
const orvi_plugin_info plugin_info = {1, orvi_plugin_type_encoder, &kEncoder, nullptr};

ORVI_PLUGIN_FORMATS_NOTE(orvi_plugin_type_encoder, 1, {orvi_compression_AVC});
