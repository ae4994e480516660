// AVC (H.264) decoder module on openh264 (orvi-openh264-dec.so).
//
// The pushed data is NAL units behind 4-byte big-endian lengths: the
// parameter sets first, then the image's slices. They go to openh264 as one
// Annex B access unit. openh264 decodes 8-bit 4:2:0 only; the sequence
// parameter sets are read first, so that other formats and pictures past the
// size limit are refused before openh264 allocates a frame.
//
// Streams go into one openh264 decoder that lives as long as ours: the
// parameter sets ahead of the first access unit, each unit decoded with its
// user data as the input timestamp, which openh264 hands on to the picture
// it gives out for it (in display order, when it reorders). A unit is
// checked when it goes to openh264, in decode_next_image2.
#include <wels/codec_api.h>
#include <wels/codec_app_def.h>
#include <wels/codec_def.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "avc_sps.h"
#include "liborvi/orvi.h"
#include "liborvi/orvi_plugin.h"
#include "nal_units.h"
#include "openh264_name.h"
#include "plugin_support.h"

namespace {

using orvi_plugin::fail;
using orvi_plugin::fail_format;

constexpr int kPriority = 100;
constexpr uint8_t kNalTypeSPS = 7;

const orvi_error kOk = {orvi_error_Ok, orvi_suberror_Unspecified, "Success"};

// Destroys the openh264 decoder on every way out.
class OpenH264Decoder {
 public:
  OpenH264Decoder() = default;
  ~OpenH264Decoder() {
    if (m_decoder) {
      m_decoder->Uninitialize();
      WelsDestroyDecoder(m_decoder);
    }
  }
  OpenH264Decoder(const OpenH264Decoder&) = delete;
  OpenH264Decoder& operator=(const OpenH264Decoder&) = delete;

  bool create() {
    if (WelsCreateDecoder(&m_decoder) != 0 || m_decoder == nullptr) {
      m_decoder = nullptr;
      return false;
    }
    int trace = WELS_LOG_QUIET;
    m_decoder->SetOption(DECODER_OPTION_TRACE_LEVEL, &trace);
    // One decoding thread, and no concealment of broken slices.
    int threads = 0;
    m_decoder->SetOption(DECODER_OPTION_NUM_OF_THREADS, &threads);
    SDecodingParam param;
    std::memset(&param, 0, sizeof(param));
    param.sVideoProperty.size = sizeof(param.sVideoProperty);
    param.sVideoProperty.eVideoBsType = VIDEO_BITSTREAM_AVC;
    param.eEcActiveIdc = ERROR_CON_DISABLE;
    if (m_decoder->Initialize(&param) != 0) {
      WelsDestroyDecoder(m_decoder);
      m_decoder = nullptr;
      return false;
    }
    return true;
  }

  ISVCDecoder* operator->() const { return m_decoder; }

 private:
  ISVCDecoder* m_decoder = nullptr;
};

struct AvcDecoder {
  std::vector<uint8_t> data;
  bool strict = false;

  // Streams.
  std::unique_ptr<OpenH264Decoder> decoder;
  orvi_plugin::UnitQueue units;        // pushed, not yet decoded
  orvi_avc::SequenceParameterSet sps;  // the last one decoded
  bool have_sps = false;
  bool flushing = false;  // openh264 is told that the stream ended
};

// NAL units behind 4-byte lengths rewritten with start codes, and the
// sequence parameter sets checked. *have_sps tells whether *sps holds one
// already (its picture size must stay); without one, the data must bring
// one.
orvi_error to_annex_b(const std::vector<uint8_t>& in, const orvi_security_limits* limits,
                      std::vector<uint8_t>* annex_b, orvi_avc::SequenceParameterSet* sps,
                      bool* have_sps_inout) {
  bool have_sps = *have_sps_inout;
  annex_b->reserve(in.size() + in.size() / 8 + 16);
  orvi_plugin::LengthPrefixedUnits units(in.data(), in.size());
  for (;;) {
    orvi_plugin::NalSpan unit;
    const auto status = units.next(&unit);
    if (status == orvi_plugin::LengthPrefixedUnits::kEnd) break;
    if (status == orvi_plugin::LengthPrefixedUnits::kTruncatedLength) {
      return fail(orvi_error_Decoder_plugin_error, orvi_suberror_End_of_data,
                  "AVC data ends inside a NAL unit length");
    }
    if (status == orvi_plugin::LengthPrefixedUnits::kTruncatedUnit) {
      return fail(orvi_error_Decoder_plugin_error, orvi_suberror_End_of_data,
                  "AVC NAL unit longer than the data");
    }
    const size_t length = unit.size;
    if (length == 0) continue;

    const uint8_t* nal = in.data() + unit.offset;
    if ((nal[0] & 0x1f) == kNalTypeSPS) {
      orvi_avc::SequenceParameterSet parsed;
      if (!orvi_avc::parse_sps(nal, length, &parsed)) {
        return fail(orvi_error_Decoder_plugin_error, orvi_suberror_Decompression_invalid_data,
                    "Invalid AVC sequence parameter set");
      }
      if (parsed.chroma_format_idc != 1 || parsed.bit_depth_luma != 8 ||
          parsed.bit_depth_chroma != 8) {
        return fail_format(
            orvi_error_Unsupported_feature, orvi_suberror_Unsupported_codec_configuration,
            "openh264 decodes 8-bit 4:2:0 AVC only (this stream: chroma format %u, "
            "%u/%u bits)",
            parsed.chroma_format_idc, parsed.bit_depth_luma, parsed.bit_depth_chroma);
      }
      if (orvi_plugin::exceeds_pixel_limit(parsed.coded_width, parsed.coded_height, limits)) {
        return fail_format(
            orvi_error_Memory_allocation_error, orvi_suberror_Security_limit_exceeded,
            "AVC picture of %llux%llu pixels exceeds the security limit of %llu pixels",
            static_cast<unsigned long long>(parsed.coded_width),
            static_cast<unsigned long long>(parsed.coded_height),
            static_cast<unsigned long long>(limits->max_image_size_pixels));
      }
      if (have_sps && (parsed.width != sps->width || parsed.height != sps->height)) {
        return fail(orvi_error_Decoder_plugin_error, orvi_suberror_Decompression_invalid_data,
                    "AVC sequence parameter sets of different picture sizes");
      }
      *sps = parsed;
      have_sps = true;
    }

    orvi_plugin::append_annex_b(nal, length, annex_b);
  }
  if (!have_sps) {
    return fail(orvi_error_Decoder_plugin_error, orvi_suberror_Decompression_invalid_data,
                "AVC data without a sequence parameter set");
  }
  if (annex_b->size() > 0x7fffffff) {
    return fail(orvi_error_Decoder_plugin_error, orvi_suberror_Security_limit_exceeded,
                "AVC data larger than 2 GiB");
  }
  *have_sps_inout = true;
  return kOk;
}

orvi_error copy_frame(uint8_t* const planes[3], const SBufferInfo& info,
                      const orvi_avc::SequenceParameterSet& sps, orvi_image** out);

orvi_error decode(AvcDecoder* d, const orvi_security_limits* limits, orvi_image** out) {
  std::vector<uint8_t> annex_b;
  orvi_avc::SequenceParameterSet sps;
  bool have_sps = false;
  orvi_error err = to_annex_b(d->data, limits, &annex_b, &sps, &have_sps);
  if (err.code != orvi_error_Ok) return err;
  OpenH264Decoder decoder;
  if (!decoder.create()) {
    return fail(orvi_error_Decoder_plugin_error, orvi_suberror_Unspecified,
                "Cannot create the openh264 decoder");
  }

  uint8_t* planes[3] = {};
  SBufferInfo info;
  std::memset(&info, 0, sizeof(info));
  DECODING_STATE state =
      decoder->DecodeFrameNoDelay(annex_b.data(), static_cast<int>(annex_b.size()), planes, &info);
  if (state == dsErrorFree && info.iBufferStatus != 1) {
    // Held back for reordering (Main and High profiles): end the stream and
    // take the picture out.
    int end = 1;
    decoder->SetOption(DECODER_OPTION_END_OF_STREAM, &end);
    std::memset(&info, 0, sizeof(info));
    state = decoder->FlushFrame(planes, &info);
  }
  if (state != dsErrorFree) {
    return fail_format(orvi_error_Decoder_plugin_error, orvi_suberror_Decompression_invalid_data,
                       "openh264 cannot decode the AVC data (state 0x%x)",
                       static_cast<unsigned>(state));
  }
  if (info.iBufferStatus != 1) {
    return fail(orvi_error_Decoder_plugin_error, orvi_suberror_Decoder_returned_no_image,
                "openh264 gave out no picture");
  }
  return copy_frame(planes, info, sps, out);
}

// The picture openh264 gave out, which must be the one the sequence
// parameter set announces.
orvi_error copy_frame(uint8_t* const planes[3], const SBufferInfo& info,
                      const orvi_avc::SequenceParameterSet& sps, orvi_image** out) {
  if (!planes[0] || !planes[1] || !planes[2]) {
    return fail(orvi_error_Decoder_plugin_error, orvi_suberror_Decoder_returned_no_image,
                "openh264 gave out a picture without data");
  }
  const SSysMEMBuffer& buffer = info.UsrData.sSystemBuffer;
  if (buffer.iFormat != videoFormatI420 || buffer.iWidth <= 0 || buffer.iHeight <= 0 ||
      static_cast<uint64_t>(buffer.iWidth) != sps.width ||
      static_cast<uint64_t>(buffer.iHeight) != sps.height || buffer.iStride[0] < buffer.iWidth ||
      buffer.iStride[1] < (buffer.iWidth + 1) / 2) {
    return fail(orvi_error_Decoder_plugin_error, orvi_suberror_Decompression_invalid_data,
                "openh264 gave out a picture other than the sequence parameter set announces");
  }

  const int width = buffer.iWidth;
  const int height = buffer.iHeight;
  orvi_image* image = nullptr;
  orvi_error err = orvi_image_create(width, height, orvi_colorspace_YCbCr, orvi_chroma_420, &image);
  if (err.code != orvi_error_Ok) return err;

  static constexpr orvi_channel kChannels[3] = {orvi_channel_Y, orvi_channel_Cb, orvi_channel_Cr};
  for (int c = 0; c < 3; c++) {
    const int w = c == 0 ? width : (width + 1) / 2;
    const int h = c == 0 ? height : (height + 1) / 2;
    err = orvi_image_add_plane(image, kChannels[c], w, h, 8);
    if (err.code != orvi_error_Ok) {
      orvi_image_release(image);
      return err;
    }
    size_t stride = 0;
    uint8_t* dst = orvi_image_get_plane2(image, kChannels[c], &stride);
    orvi_plugin::copy_rows(dst, stride, planes[c], buffer.iStride[c == 0 ? 0 : 1],
                           static_cast<size_t>(w), h);
  }
  *out = image;
  return kOk;
}

// --- record ---

using orvi_avc::avc_plugin_name;

int avc_does_support_format(orvi_compression_format format) {
  return format == orvi_compression_AVC ? kPriority : 0;
}

orvi_error avc_new_decoder(void** decoder) {
  return orvi_plugin::create<AvcDecoder>(
      decoder, orvi_plugin::kNullPassed,
      {orvi_error_Memory_allocation_error, orvi_suberror_Unspecified,
       "Cannot allocate the AVC decoder"});
}

orvi_error avc_push_data(void* decoder, const void* data, size_t size) {
  auto* d = static_cast<AvcDecoder*>(decoder);
  if (size == 0) return kOk;
  if (data == nullptr) {
    return {orvi_error_Usage_error, orvi_suberror_Null_pointer_argument, "NULL data pushed"};
  }
  if (!orvi_plugin::append_bytes(&d->data, data, size)) {
    return {orvi_error_Memory_allocation_error, orvi_suberror_Unspecified,
            "Cannot hold the AVC data"};
  }
  return kOk;
}

orvi_error avc_decode_next_image(void* decoder, orvi_image** out_img,
                                 const orvi_security_limits* limits) {
  auto* d = static_cast<AvcDecoder*>(decoder);
  if (out_img == nullptr) {
    return orvi_plugin::kNullPassed;
  }
  *out_img = nullptr;
  if (d->data.empty()) {
    return fail(orvi_error_Decoder_plugin_error, orvi_suberror_No_item_data,
                "No AVC data to decode");
  }
  try {
    return decode(d, limits, out_img);
  } catch (const std::bad_alloc&) {
    return {orvi_error_Memory_allocation_error, orvi_suberror_Unspecified,
            "Out of memory while decoding AVC"};
  }
}

// --- streams ---

orvi_error avc_push_data2(void* decoder, const void* data, size_t size, uintptr_t user_data) {
  auto* d = static_cast<AvcDecoder*>(decoder);
  if (d == nullptr || (data == nullptr && size != 0)) return orvi_plugin::kNullPassed;
  // The parameter sets go ahead of the first unit.
  const bool first = !d->decoder && d->units.empty();
  return d->units.push(data, size, user_data, first ? &d->data : nullptr, "AVC");
}

orvi_error avc_flush_data(void* decoder) {
  auto* d = static_cast<AvcDecoder*>(decoder);
  if (d == nullptr) return orvi_plugin::kNullPassed;
  d->units.flush();
  return kOk;
}

orvi_error stream_state_error(DECODING_STATE state) {
  return fail_format(orvi_error_Decoder_plugin_error, orvi_suberror_Decompression_invalid_data,
                     "openh264 cannot decode the AVC data (state 0x%x)",
                     static_cast<unsigned>(state));
}

orvi_error decode_stream(AvcDecoder* d, const orvi_security_limits* limits, orvi_image** out_img,
                         uintptr_t* out_user_data) {
  if (!d->decoder) {
    d->decoder = std::make_unique<OpenH264Decoder>();
    if (!d->decoder->create()) {
      d->decoder.reset();
      return fail(orvi_error_Decoder_plugin_error, orvi_suberror_Unspecified,
                  "Cannot create the openh264 decoder");
    }
  }
  OpenH264Decoder& decoder = *d->decoder;
  // Each round decodes a unit, or, at the end, takes out a held picture;
  // openh264 gives out at most one picture a call.
  for (;;) {
    uint8_t* planes[3] = {};
    SBufferInfo info;
    std::memset(&info, 0, sizeof(info));
    DECODING_STATE state;
    if (orvi_plugin::UnitQueue::Unit* unit = d->units.next()) {
      std::vector<uint8_t> annex_b;
      orvi_error err = to_annex_b(unit->data, limits, &annex_b, &d->sps, &d->have_sps);
      if (err.code != orvi_error_Ok) return err;
      info.uiInBsTimeStamp = unit->user_data;
      state = decoder->DecodeFrameNoDelay(annex_b.data(), static_cast<int>(annex_b.size()), planes,
                                          &info);
    } else {
      if (!d->units.flushed()) return kOk;  // needs the next unit
      if (!d->flushing) {
        int end = 1;
        decoder->SetOption(DECODER_OPTION_END_OF_STREAM, &end);
        d->flushing = true;
      }
      state = decoder->FlushFrame(planes, &info);
      if (state == dsErrorFree && info.iBufferStatus != 1) return kOk;  // all given out
    }
    if (state != dsErrorFree) return stream_state_error(state);
    if (info.iBufferStatus == 1) {
      *out_user_data = static_cast<uintptr_t>(info.uiOutYuvTimeStamp);
      return copy_frame(planes, info, d->sps, out_img);
    }
  }
}

orvi_error avc_decode_next_image2(void* decoder, orvi_image** out_img, uintptr_t* out_user_data,
                                  const orvi_security_limits* limits) {
  auto* d = static_cast<AvcDecoder*>(decoder);
  if (d == nullptr || out_img == nullptr || out_user_data == nullptr) {
    return orvi_plugin::kNullPassed;
  }
  *out_img = nullptr;
  *out_user_data = 0;
  try {
    return decode_stream(d, orvi_plugin::limits_or_global(limits), out_img, out_user_data);
  } catch (const std::bad_alloc&) {
    return {orvi_error_Memory_allocation_error, orvi_suberror_Unspecified,
            "Out of memory while decoding AVC"};
  }
}

const orvi_decoder_plugin kDecoder = {
    /* plugin_api_version */ 5,
    /* get_plugin_name */ avc_plugin_name,
    /* init_plugin */ orvi_plugin::no_plugin_state,
    /* deinit_plugin */ orvi_plugin::no_plugin_state,
    /* does_support_format */ avc_does_support_format,
    /* new_decoder */ avc_new_decoder,
    /* free_decoder */ orvi_plugin::destroy<AvcDecoder>,
    /* push_data */ avc_push_data,
    /* decode_image */ orvi_plugin::decode_with_global_limits<avc_decode_next_image>,
    /* set_strict_decoding */ orvi_plugin::set_strict<AvcDecoder>,
    /* id_name */ "openh264",
    /* decode_next_image */ avc_decode_next_image,
    /* push_data2 */ avc_push_data2,
    /* decode_next_image2 */ avc_decode_next_image2,
    /* flush_data */ avc_flush_data,
    /* set_decoding_threads */ nullptr,
    /* reset_decoder */ nullptr,
    /* select_layer */ nullptr,
};

}  // namespace

extern "C" __attribute__((visibility("default")))
const orvi_plugin_info plugin_info = {1, orvi_plugin_type_decoder, &kDecoder, nullptr};

ORVI_PLUGIN_FORMATS_NOTE(orvi_plugin_type_decoder, 1, {orvi_compression_AVC});
