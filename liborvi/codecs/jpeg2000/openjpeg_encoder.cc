// JPEG 2000 encoder module on OpenJPEG: codes planar YCbCr (4:2:0, 4:2:2,
// 4:4:4 as subsampled components), monochrome or RGB (with the component
// transform), each with an optional alpha component, into one J2K
// codestream.
#include <openjpeg.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "j2k_common.h"
#include "j2k_encoder_input.h"
#include "j2k_encoder_record.h"
#include "liborvi/orvi.h"
#include "liborvi/orvi_plugin.h"
#include "openjpeg_objects.h"
#include "plugin_support.h"

namespace {

using orvi_j2k::parse_int;
using orvi_j2k::parse_pair;
using orvi_j2k::power_of_two;
using orvi_plugin::fail;
using orvi_plugin::kNullPassed;

using orvi_j2k::kMaxOutputSize;

// Settings parsed from text options are kept in the encoder object, and encode_image turns them
// into OpenJPEG parameters for each image. It copies the planes into an OpenJPEG image, sets up
// the codec, and lets the library write through the stream callbacks into the output vector of the
// same object. Those callbacks share a write position, a size limit flag and the first library
// error, so that state is reset before each image. Failures come back as an orvi_error, with the
// library's own message added where there is one. The exported record at the end makes all this
// reachable as a plugin.
struct Encoder : orvi_j2k::EncoderState {
  static constexpr const char* kPrefix = "openjpeg:";
  static const orvi_j2k::LibraryOption<Encoder> kLibraryOptions[8];

  // Options of the library, set with the "openjpeg:" prefix.
  int num_resolutions = 0;  // 0: the library's 6, lowered for small images
  int cblock_w = 64, cblock_h = 64;
  int tile_w = 0, tile_h = 0;  // 0: one tile
  OPJ_PROG_ORDER progression = OPJ_LRCP;
  std::vector<std::string> extra_options;  // KEY=VALUE for opj_encoder_set_extra_options

  size_t output_pos = 0;
  bool output_too_large = false;
  std::string library_error;
};

bool set_code_block_side(int* side, const std::string& v) {
  int n = 0;
  // The value goes through a local, so a refused one leaves the side as it was. 48 lies in the
  // range but is refused, as it is no power of two.
  if (!parse_int(v, 4, 1024, &n) || !power_of_two(n)) return false;
  *side = n;
  return true;
}

// An option that OpenJPEG's own extra-option parser takes, once checked.
bool pass_extra_option(Encoder* e, const char* key, const std::string& v) {
  // Entries are appended, not replaced: setting the same key twice passes both to the library, in
  // the order they were set.
  e->extra_options.push_back(std::string(key) + "=" + v);
  return true;
}

// The progression orders in the order of orvi_j2k::kProgressionOrders.
constexpr OPJ_PROG_ORDER kOrders[] = {OPJ_LRCP, OPJ_RLCP, OPJ_RPCL, OPJ_PCRL, OPJ_CPRL};
// This checks only that the lengths agree. The order must be kept by hand, since an index found in
// one table is used in the other.
static_assert(std::size(kOrders) == std::size(orvi_j2k::kProgressionOrders));

// The library options the "openjpeg:" prefix reaches, named as
// opj_compress names them.
const orvi_j2k::LibraryOption<Encoder> Encoder::kLibraryOptions[8] = {
    {"numresolution",
     [](Encoder* e, const std::string& v) {
       // The range starts at 1, so the default of 0, which lets encode_image choose, cannot be set
       // through this option.
       return parse_int(v, 1, OPJ_J2K_MAXRLVLS, &e->num_resolutions);
     }},
    {"cblockw",
     [](Encoder* e, const std::string& v) { return set_code_block_side(&e->cblock_w, v); }},
    {"cblockh",
     [](Encoder* e, const std::string& v) { return set_code_block_side(&e->cblock_h, v); }},
    {"tile-size",
     [](Encoder* e, const std::string& v) {
       return orvi_j2k::parse_tile_size(v, true, &e->tile_w, &e->tile_h);
     }},
    {"progression",
     [](Encoder* e, const std::string& v) {
       const int order = orvi_j2k::progression_order(v);
       if (order < 0) return false;
       e->progression = kOrders[order];
       return true;
     }},
    {"PLT",
     [](Encoder* e, const std::string& v) {
       // The check runs first, so a refused value adds no entry to extra_options.
       return (v == "YES" || v == "NO") && pass_extra_option(e, "PLT", v);
     }},
    {"TLM",
     [](Encoder* e, const std::string& v) {
       return (v == "YES" || v == "NO") && pass_extra_option(e, "TLM", v);
     }},
    {"GUARD_BITS",
     [](Encoder* e, const std::string& v) {
       int n = 0;
       // The number is parsed only to check its range; the library gets the text as it was given.
       return parse_int(v, 0, 7, &n) && pass_extra_option(e, "GUARD_BITS", v);
     }},
};

// --- memory output stream ---

OPJ_SIZE_T stream_write(void* buffer, OPJ_SIZE_T bytes, void* user) {
  auto* e = static_cast<Encoder*>(user);
  // The first test keeps the subtraction in the second from wrapping around, which would let an
  // oversized write pass.
  if (e->output_pos > kMaxOutputSize || bytes > kMaxOutputSize - e->output_pos) {
    e->output_too_large = true;
    return static_cast<OPJ_SIZE_T>(-1);
  }
  const size_t end = e->output_pos + bytes;
  try {
    // The vector only grows. With 1000 bytes written and the position moved back to 100, a write
    // of 4 bytes replaces bytes 100 to 103 and the size stays 1000.
    if (end > e->output.size()) e->output.resize(end);
  } catch (const std::bad_alloc&) {
    // An exception must not pass through the C library that calls this function, so lack of memory
    // becomes the error value of an OpenJPEG write function.
    return static_cast<OPJ_SIZE_T>(-1);
  }
  std::memcpy(e->output.data() + e->output_pos, buffer, bytes);
  e->output_pos = end;
  return bytes;
}

// Moves the position relative to where it is, backwards for a negative count, within 0 and
// kMaxOutputSize. The vector is not touched: after a skip past its end, the next write that stores
// bytes grows it and leaves zeros in the gap.
OPJ_OFF_T stream_skip(OPJ_OFF_T bytes, void* user) {
  auto* e = static_cast<Encoder*>(user);
  if (bytes < 0) {
    if (static_cast<uint64_t>(-bytes) > e->output_pos) return -1;
  } else if (static_cast<uint64_t>(bytes) > kMaxOutputSize - e->output_pos) {
    return -1;
  }
  e->output_pos = static_cast<size_t>(static_cast<OPJ_OFF_T>(e->output_pos) + bytes);
  return bytes;
}

// Absolute counterpart of stream_skip. A target past the end of the data is accepted up to the
// limit, and the following write fills the gap.
OPJ_BOOL stream_seek(OPJ_OFF_T to, void* user) {
  auto* e = static_cast<Encoder*>(user);
  if (to < 0 || static_cast<uint64_t>(to) > kMaxOutputSize) return OPJ_FALSE;
  e->output_pos = static_cast<size_t>(to);
  return OPJ_TRUE;
}

void on_error(const char* text, void* user) {
  auto* e = static_cast<Encoder*>(user);
  // Only the first message is kept, as later ones tend to be consequences of it. Trailing newlines
  // go because encoder_failure puts the text at the end of a one-line message.
  if (e->library_error.empty() && text != nullptr) {
    e->library_error = text;
    while (!e->library_error.empty() && e->library_error.back() == '\n') {
      e->library_error.pop_back();
    }
  }
}

void on_quiet(const char*, void*) {}

orvi_error encoder_failure(Encoder* e, const std::string& what) {
  std::string text = "JPEG 2000: " + what;
  if (!e->library_error.empty()) text += ": " + e->library_error;
  return fail(orvi_error_Encoder_plugin_error, orvi_suberror_Unspecified, std::move(text));
}

orvi_error refuse(orvi_suberror_code sub, const std::string& what) {
  return fail(orvi_error_Unsupported_feature, sub, "JPEG 2000: " + what);
}

// Target PSNR (dB, against each component's peak) for a quality: 20 dB at
// 0 up to 55 dB at 100, where every coding pass is kept.
float psnr_for_quality(int quality) {
  // Quality 100 still uses the irreversible path in encode_image, so it is not the same as
  // lossless. Quality 50 gives 20 + 17.5 = 37.5 dB, and a negative quality counts as 0.
  if (quality >= 100) return 0.0f;  // no distortion target: everything is coded
  return 20.0f + 0.35f * static_cast<float>(std::clamp(quality, 0, 100));
}

orvi_error encode_image(void* encoder, const orvi_image* image, orvi_image_input_class) {
  auto* e = static_cast<Encoder*>(encoder);
  // A null image returns before the reset below, so the output of the previous image stays in
  // place.
  if (image == nullptr) return kNullPassed;
  e->library_error.clear();
  e->output.clear();
  e->output_pos = 0;
  e->output_taken = false;
  e->output_too_large = false;

  orvi_j2k::Input in;
  orvi_error err = orvi_j2k::take_input(image, "JPEG 2000: ", &in);
  if (err.code != orvi_error_Ok) return err;
  const bool rgb = in.rgb;
  const uint32_t chroma_dx = in.chroma_dx, chroma_dy = in.chroma_dy;
  uint32_t min_extent = in.min_extent;

  std::vector<opj_image_cmptparm_t> parms(in.planes.size());
  for (size_t i = 0; i < in.planes.size(); ++i) {
    const orvi_j2k::InputPlane& p = in.planes[i];
    // Fields not set below, such as the component offsets, must be zero, because opj_image_create
    // reads them.
    std::memset(&parms[i], 0, sizeof(parms[i]));
    parms[i].dx = p.dx;
    parms[i].dy = p.dy;
    parms[i].w = p.w;
    parms[i].h = p.h;
    parms[i].prec = static_cast<OPJ_UINT32>(p.depth);
    parms[i].sgnd = 0;
  }

  const OPJ_COLOR_SPACE opj_space =
      rgb ? OPJ_CLRSPC_SRGB : (in.planes.size() == 1 ? OPJ_CLRSPC_GRAY : OPJ_CLRSPC_SYCC);
  orvi_j2k::OpjImage img(
      opj_image_create(static_cast<OPJ_UINT32>(parms.size()), parms.data(), opj_space));
  if (!img) {
    return fail(orvi_error_Memory_allocation_error, orvi_suberror_Unspecified,
                "JPEG 2000: cannot allocate the image");
  }
  // opj_image_create sets up the components but not the image area, which is given here on the
  // full-size grid that dx and dy refer to.
  img->x0 = 0;
  img->y0 = 0;
  img->x1 = static_cast<OPJ_UINT32>(in.width);
  img->y1 = static_cast<OPJ_UINT32>(in.height);
  for (size_t i = 0; i < in.planes.size(); ++i) {
    const orvi_j2k::InputPlane& p = in.planes[i];
    if (p.data == nullptr) return refuse(orvi_suberror_Unspecified, "a plane has no samples");
    const opj_image_comp_t& comp = img->comps[i];
    // OpenJPEG holds each sample as a 32-bit integer, in rows of comp.w without padding. The
    // offset is computed as size_t so that it cannot overflow 32 bits on large planes.
    for (uint32_t y = 0; y < comp.h; ++y) orvi_j2k::widen_row(p, y, comp.data + size_t{y} * comp.w);
  }

  opj_cparameters_t params;
  opj_set_default_encoder_parameters(&params);
  params.tcp_numlayers = 1;
  params.prog_order = e->progression;
  params.cblockw_init = e->cblock_w;
  params.cblockh_init = e->cblock_h;
  // Lossless takes the reversible transform and allocates by rate, where rate 0 means no limit.
  // Lossy takes the irreversible transform and allocates by the PSNR target, where 0 likewise
  // means no limit.
  if (e->lossless) {
    params.irreversible = 0;
    params.cp_disto_alloc = 1;
    params.tcp_rates[0] = 0;  // every pass
  } else {
    params.irreversible = 1;
    params.cp_fixed_quality = 1;
    params.tcp_distoratio[0] = psnr_for_quality(e->quality);
  }
  params.tcp_mct = rgb ? 1 : 0;
  // A tile can be smaller than the image, so it also bounds the number of levels. A 64x64 tile
  // holds 32x32 chroma samples at 4:2:0. With a smallest extent of 20, 6 resolutions drop to 5,
  // since 20 >> 5 is 0 and 20 >> 4 is 1.
  if (e->tile_w > 0) {
    params.tile_size_on = OPJ_TRUE;
    params.cp_tdx = e->tile_w;
    params.cp_tdy = e->tile_h;
    min_extent = std::min({min_extent, static_cast<uint32_t>(e->tile_w) / chroma_dx,
                           static_cast<uint32_t>(e->tile_h) / chroma_dy});
  }
  // Every resolution level must keep at least one sample of the smallest
  // component.
  int resolutions = e->num_resolutions > 0 ? e->num_resolutions : 6;
  while (resolutions > 1 && (min_extent >> (resolutions - 1)) == 0) --resolutions;
  params.numresolution = resolutions;

  orvi_j2k::Codec codec(opj_create_compress(OPJ_CODEC_J2K));
  if (!codec) return encoder_failure(e, "cannot create the encoder");
  // The handlers go in before the setup, so that the reason for refused parameters reaches
  // library_error.
  opj_set_error_handler(codec.get(), on_error, e);
  opj_set_warning_handler(codec.get(), on_quiet, e);
  opj_set_info_handler(codec.get(), on_quiet, e);
  if (!opj_setup_encoder(codec.get(), &params, img.get())) {
    return encoder_failure(e, "the coding parameters are refused");
  }
  // OpenJPEG takes extra options only between opj_setup_encoder and opj_start_compress. The list
  // ends with a null pointer and borrows the strings of extra_options, which stay unchanged during
  // the call.
  if (!e->extra_options.empty()) {
    std::vector<const char*> options;
    for (const auto& o : e->extra_options) options.push_back(o.c_str());
    options.push_back(nullptr);
    if (!opj_encoder_set_extra_options(codec.get(), options.data())) {
      return encoder_failure(e, "an extra option is refused");
    }
  }
  if (opj_has_thread_support())
    opj_codec_set_threads(codec.get(), orvi_plugin::bounded_threads(orvi_j2k::kMaxThreads));

  orvi_j2k::Stream stream(opj_stream_create(64 * 1024, OPJ_FALSE));
  if (!stream) return encoder_failure(e, "cannot create the output stream");
  // No free function is given: the stream only borrows the encoder, which must outlive it.
  opj_stream_set_user_data(stream.get(), e, nullptr);
  opj_stream_set_write_function(stream.get(), stream_write);
  opj_stream_set_skip_function(stream.get(), stream_skip);
  opj_stream_set_seek_function(stream.get(), stream_seek);

  const bool ok = opj_start_compress(codec.get(), img.get(), stream.get()) &&
                  opj_encode(codec.get(), stream.get()) &&
                  opj_end_compress(codec.get(), stream.get());
  stream.reset();  // flushes what is buffered
  if (!ok || e->output_too_large) {
    // A partial codestream must not remain as output. The size limit is reported ahead of the
    // general failure because it is the more exact cause.
    e->output.clear();
    if (e->output_too_large) return encoder_failure(e, "the codestream grows too large");
    return encoder_failure(e, "encoding failed");
  }
  if (e->output.empty()) return encoder_failure(e, "the encoder wrote no data");
  return orvi_error_ok;
}

// --- record ---

const char* plugin_name() {
  // The static string is built on the first call and lives until the program ends, so the returned
  // pointer stays valid.
  static const std::string name = std::string("OpenJPEG ") + opj_version();
  return name.c_str();
}
using Record = orvi_j2k::EncoderRecord<Encoder>;

constinit const orvi_encoder_plugin encoder_record =
    Record::record(orvi_compression_JPEG2000, "openjpeg", plugin_name, encode_image);

}  // namespace

// The extern "C" declaration gives this constant external linkage and an unmangled name, and the
// visibility attribute exports it even when the build hides symbols by default.
extern "C" __attribute__((visibility("default")))
const orvi_plugin_info plugin_info = {1, orvi_plugin_type_encoder, &encoder_record, nullptr};

ORVI_PLUGIN_FORMATS_NOTE(orvi_plugin_type_encoder, 1, {orvi_compression_JPEG2000});
