// JPEG 2000 decoder module on OpenJPEG: decodes a J2K codestream (HTJ2K
// included) into planar YCbCr, monochrome or RGB(A) at the coded depth.
#include <openjpeg.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "j2k_common.h"
#include "liborvi/orvi.h"
#include "liborvi/orvi_plugin.h"
#include "openjpeg_objects.h"
#include "plugin_support.h"

namespace {

using orvi_plugin::fail;

// Largest codestream the decoder takes.
constexpr size_t kMaxCodestreamSize = size_t{1} << 31;

// State kept between calls: push_data fills data, decode only reads it, and on_error writes
// library_error through the user pointer that decode registers with the library.
struct Decoder {
  std::vector<uint8_t> data;
  bool strict = true;
  std::string library_error;
};

// --- memory input stream ---

struct InputStream {
  // Borrowed from Decoder::data, so the vector must not grow or move while a stream reads from it.
  const uint8_t* data;
  size_t size;
  // Stays within 0..size: the three callbacks clamp or refuse a move, so size - pos cannot wrap.
  size_t pos;
};

// Hands out what is left when less than a full request remains, and OpenJPEG's end marker of -1
// once nothing is. With size 100 and pos 90, a request for 64 bytes gives 10 and the next one
// gives -1.
OPJ_SIZE_T stream_read(void* buffer, OPJ_SIZE_T bytes, void* user) {
  auto* s = static_cast<InputStream*>(user);
  if (s->pos >= s->size) return static_cast<OPJ_SIZE_T>(-1);
  const size_t n = std::min<size_t>(bytes, s->size - s->pos);
  std::memcpy(buffer, s->data + s->pos, n);
  s->pos += n;
  return n;
}

// Moves by at most what the buffer allows in either direction and returns the signed distance
// really moved. At pos 5 a skip of -8 goes to 0 and returns -5.
OPJ_OFF_T stream_skip(OPJ_OFF_T bytes, void* user) {
  auto* s = static_cast<InputStream*>(user);
  if (bytes < 0) {
    const size_t back = std::min<size_t>(static_cast<size_t>(-bytes), s->pos);
    s->pos -= back;
    return -static_cast<OPJ_OFF_T>(back);
  }
  const size_t n = std::min<size_t>(static_cast<size_t>(bytes), s->size - s->pos);
  s->pos += n;
  return static_cast<OPJ_OFF_T>(n);
}

// A target equal to size is accepted, as it is the valid end position; a refused target leaves pos
// unchanged.
OPJ_BOOL stream_seek(OPJ_OFF_T to, void* user) {
  auto* s = static_cast<InputStream*>(user);
  if (to < 0 || static_cast<uint64_t>(to) > s->size) return OPJ_FALSE;
  s->pos = static_cast<size_t>(to);
  return OPJ_TRUE;
}

// --- library messages ---

void on_error(const char* text, void* user) {
  auto* d = static_cast<Decoder*>(user);
  // The first message of a decode is kept and later ones are dropped. Line ends and spaces at its
  // tail are cut because decoder_failure puts the text at the end of its own message. A text made
  // up only of those leaves the field empty, so the next message can still be stored.
  if (d->library_error.empty() && text != nullptr) {
    d->library_error = text;
    while (!d->library_error.empty() &&
           (d->library_error.back() == '\n' || d->library_error.back() == ' ')) {
      d->library_error.pop_back();
    }
  }
}

// Takes the library's warnings and information messages and drops them, so only errors reach the
// caller.
void on_quiet(const char*, void*) {}

// Lets decode return early at any point of the plane loop without leaking the half-built image.
struct OrviImageDeleter {
  void operator()(orvi_image* i) const { orvi_image_release(i); }
};

// How the components become planes.
struct Layout {
  orvi_colorspace colorspace;
  orvi_chroma chroma;
  // Entry i is the plane that codestream component i becomes. Empty means the components have no
  // layout that can be shown.
  std::vector<orvi_channel> channels;
  uint32_t chroma_dx = 1, chroma_dy = 1;
};

// The sum is made in 64 bits, since a + b - 1 can pass the 32-bit range for a large grid
// coordinate. b must not be zero; read_siz refuses zero subsampling and zero tile sizes.
uint32_t ceil_div(uint32_t a, uint32_t b) {
  return static_cast<uint32_t>((uint64_t{a} + b - 1) / b);
}

// Size of a component on the reference grid: ceil(x1/dx) - ceil(x0/dx).
uint32_t component_extent(uint32_t x0, uint32_t x1, uint32_t d) {
  // The origin matters, so this is not the same as dividing the width. With x0 = 1, x1 = 6 and d =
  // 2 it gives 3 - 1 = 2, while a width of 5 halved and rounded up gives 3.
  return ceil_div(x1, d) - ceil_div(x0, d);
}

// For failures reported by OpenJPEG: joins the stored library message, if there is one, to the
// text given here.
orvi_error decoder_failure(Decoder* d, orvi_suberror_code sub, const std::string& what) {
  std::string text = what;
  if (!d->library_error.empty()) text += ": " + d->library_error;
  return fail(orvi_error_Decoder_plugin_error, sub, std::move(text));
}

orvi_error invalid(const std::string& what) {
  return fail(orvi_error_Decoder_plugin_error, orvi_suberror_Decompression_invalid_data,
              "JPEG 2000: " + what);
}

orvi_error unsupported(orvi_suberror_code sub, const std::string& what) {
  return fail(orvi_error_Unsupported_feature, sub, "JPEG 2000: " + what);
}

orvi_error limit(const std::string& what) {
  return fail(orvi_error_Memory_allocation_error, orvi_suberror_Security_limit_exceeded,
              "JPEG 2000: " + what);
}

// Picks the plane layout from the component count, their subsampling and
// the multiple-component transform. Empty channels when it has none.
Layout choose_layout(const orvi_j2k::SizHeader& siz, bool mct, OPJ_COLOR_SPACE color_space) {
  // Every refusal below returns with channels still empty, even where a colourspace has already
  // been set, so callers must test channels and nothing else.
  Layout l{orvi_colorspace_undefined, orvi_chroma_undefined, {}};
  const auto& c = siz.components;
  const uint32_t n = siz.num_components;
  // Indexing is valid because decode has already limited the count to 1, 3 or 4 and read_siz has
  // filled in that many components.
  auto full = [&](uint32_t i) { return c[i].dx == 1 && c[i].dy == 1; };
  if (n == 1 && full(0)) {
    l.colorspace = orvi_colorspace_monochrome;
    l.chroma = orvi_chroma_monochrome;
    l.channels = {orvi_channel_Y};
    return l;
  }
  if (n != 3 && n != 4) return l;
  // The first component and alpha must have full resolution; only the two in the middle may be
  // subsampled, and both in the same way.
  if (!full(0) || (n == 4 && !full(3))) return l;
  if (c[1].dx != c[2].dx || c[1].dy != c[2].dy) return l;
  const bool all_full = full(1);
  // The multiple-component transform works on red, green and blue, so its use marks the components
  // as RGB. Three full-size components with neither the transform nor an sRGB mark are taken as
  // YCbCr 4:4:4.
  const bool rgb = all_full && (mct || color_space == OPJ_CLRSPC_SRGB);
  if (rgb) {
    l.colorspace = orvi_colorspace_RGB;
    l.chroma = orvi_chroma_444;
    l.channels = {orvi_channel_R, orvi_channel_G, orvi_channel_B};
  } else {
    if (mct) return l;  // a transform over subsampled components is not coded
    l.colorspace = orvi_colorspace_YCbCr;
    if (c[1].dx == 2 && c[1].dy == 2) {
      l.chroma = orvi_chroma_420;
    } else if (c[1].dx == 2 && c[1].dy == 1) {
      l.chroma = orvi_chroma_422;
    } else if (all_full) {
      l.chroma = orvi_chroma_444;
    } else {
      return l;
    }
    l.chroma_dx = c[1].dx;
    l.chroma_dy = c[1].dy;
    l.channels = {orvi_channel_Y, orvi_channel_Cb, orvi_channel_Cr};
  }
  if (n == 4) l.channels.push_back(orvi_channel_Alpha);
  return l;
}

// Works in stages: check SIZ against the limits, let the library read the header, choose a layout,
// decode, then copy the components into planes. *out is set only at the very end and is null after
// any failure that follows the check of out.
orvi_error decode(Decoder* d, orvi_image** out, const orvi_security_limits* limits) {
  if (out == nullptr) {
    return orvi_plugin::kNullPassed;
  }
  *out = nullptr;
  // on_error keeps only the first message, so one left from an earlier call would hide the new
  // one.
  d->library_error.clear();
  limits = orvi_plugin::limits_or_global(limits);

  // The main header, read here so that nothing is allocated for an image
  // that is refused.
  const uint32_t max_components =
      limits->max_components != 0 ? std::min<uint32_t>(limits->max_components, 4) : 4;
  orvi_j2k::SizHeader siz;
  if (std::string why = orvi_j2k::read_siz(d->data.data(), d->data.size(), max_components, &siz);
      !why.empty()) {
    return invalid(why);
  }
  // Has to come before any use of siz.components: above the cap read_siz gives the count but
  // leaves the list empty. Five components, for example, are stopped here or by the next check.
  if (orvi_plugin::exceeds(siz.num_components, limits->max_components)) {
    return limit("the image has " + std::to_string(siz.num_components) +
                 " components, more than the limit of " + std::to_string(limits->max_components));
  }
  if (siz.num_components != 1 && siz.num_components != 3 && siz.num_components != 4) {
    return unsupported(orvi_suberror_Unsupported_image_type,
                       std::to_string(siz.num_components) + " components cannot be shown");
  }
  // Both factors are below 2^32, so the product fits 64 bits.
  const uint64_t pixels = siz.width() * siz.height();
  if (orvi_plugin::exceeds(pixels, limits->max_image_size_pixels)) {
    return limit("the image of " + std::to_string(siz.width()) + "x" +
                 std::to_string(siz.height()) + " pixels exceeds the limit of " +
                 std::to_string(limits->max_image_size_pixels) + " pixels");
  }
  // The sizes are later passed as int to orvi_image_create. This bound also keeps samples * 4
  // below within 64 bits.
  if (siz.width() > INT32_MAX || siz.height() > INT32_MAX) {
    return limit("the image is too large");
  }
  // OpenJPEG holds each component in one block of 32-bit samples.
  for (const auto& c : siz.components) {
    const uint64_t samples =
        uint64_t{component_extent(siz.x0, siz.x1, c.dx)} * component_extent(siz.y0, siz.y1, c.dy);
    if (c.is_signed) {
      return unsupported(orvi_suberror_Unsupported_image_type, "signed components");
    }
    if (c.precision > 16) {
      return unsupported(orvi_suberror_Unsupported_bit_depth,
                         std::to_string(c.precision) + "-bit components");
    }
    // Four bytes per sample whatever the coded depth: a 2000x1500 chroma component needs
    // 12,000,000 bytes.
    if (orvi_plugin::exceeds(samples * 4, limits->max_memory_block_size)) {
      return limit("decoding a component needs more memory than the limit of " +
                   std::to_string(limits->max_memory_block_size) + " bytes");
    }
  }
  // The subtractions cannot wrap, as read_siz ensures tx0 <= x0 < x1 and the same vertically. A
  // 4000x3000 image at origin 0 with 1024x1024 tiles has 4 * 3 = 12. Tile-part headers number
  // their tiles in 16 bits, hence the bound.
  const uint64_t tiles =
      uint64_t{ceil_div(siz.x1 - siz.tx0, siz.tw)} * ceil_div(siz.y1 - siz.ty0, siz.th);
  if (tiles > 65535) return invalid("SIZ declares more tiles than a codestream can hold");

  // Declared before the stream so that it outlives it. It is a local object, so no free function
  // is registered for it below.
  InputStream input{d->data.data(), d->data.size(), 0};
  orvi_j2k::Stream stream(opj_stream_create(64 * 1024, OPJ_TRUE));
  orvi_j2k::Codec codec(opj_create_decompress(OPJ_CODEC_J2K));
  if (!stream || !codec) {
    return fail(orvi_error_Memory_allocation_error, orvi_suberror_Unspecified,
                "JPEG 2000: cannot create the decoder");
  }
  opj_stream_set_user_data(stream.get(), &input, nullptr);
  // OpenJPEG works out the number of bytes left from this length.
  opj_stream_set_user_data_length(stream.get(), input.size);
  opj_stream_set_read_function(stream.get(), stream_read);
  opj_stream_set_skip_function(stream.get(), stream_skip);
  opj_stream_set_seek_function(stream.get(), stream_seek);

  // Set before the first library call that can fail on the codec, so that setup errors are
  // recorded as well.
  opj_set_error_handler(codec.get(), on_error, d);
  opj_set_warning_handler(codec.get(), on_quiet, d);
  opj_set_info_handler(codec.get(), on_quiet, d);

  opj_dparameters_t params;
  opj_set_default_decoder_parameters(&params);
  if (!opj_setup_decoder(codec.get(), &params)) {
    return decoder_failure(d, orvi_suberror_Unspecified, "JPEG 2000: cannot set up the decoder");
  }
  // With strict mode off, OpenJPEG decodes a partial codestream as far as it goes instead of
  // failing.
  opj_decoder_set_strict_mode(codec.get(), d->strict ? OPJ_TRUE : OPJ_FALSE);
  // The thread count has to be set after the decoder setup and before the header is read.
  if (opj_has_thread_support())
    opj_codec_set_threads(codec.get(), orvi_plugin::bounded_threads(orvi_j2k::kMaxThreads));

  opj_image_t* raw_image = nullptr;
  if (!opj_read_header(stream.get(), codec.get(), &raw_image)) {
    opj_image_destroy(raw_image);
    return decoder_failure(d, orvi_suberror_Decompression_invalid_data,
                           "JPEG 2000: cannot read the main header");
  }
  orvi_j2k::OpjImage image(raw_image);

  // What the library read must be what SIZ says.
  if (image->numcomps != siz.num_components || image->x0 != siz.x0 || image->y0 != siz.y0 ||
      image->x1 != siz.x1 || image->y1 != siz.y1) {
    return invalid("the main header does not match SIZ");
  }
  bool mct = false;
  // The info is a separate allocation that must be destroyed here. Without it mct stays false.
  if (opj_codestream_info_v2_t* info = opj_get_cstr_info(codec.get())) {
    mct = info->m_default_tile_info.mct != 0;
    opj_destroy_cstr_info(&info);
  }
  // Chosen before opj_decode so that an image without a layout is refused before the costly part.
  const Layout layout = choose_layout(siz, mct, image->color_space);
  if (layout.channels.empty()) {
    return unsupported(orvi_suberror_Unsupported_image_type,
                       "components of this count and subsampling cannot be shown");
  }

  if (!opj_decode(codec.get(), stream.get(), image.get()) ||
      !opj_end_decompress(codec.get(), stream.get())) {
    return decoder_failure(d, orvi_suberror_Decompression_invalid_data,
                           "JPEG 2000: decoding failed");
  }

  const uint32_t width = static_cast<uint32_t>(siz.width());
  const uint32_t height = static_cast<uint32_t>(siz.height());
  orvi_image* made = nullptr;
  orvi_error err = orvi_image_create(static_cast<int>(width), static_cast<int>(height),
                                     layout.colorspace, layout.chroma, &made);
  if (err.code != orvi_error_Ok) return err;
  std::unique_ptr<orvi_image, OrviImageDeleter> result(made);

  for (size_t i = 0; i < layout.channels.size(); ++i) {
    const opj_image_comp_t& comp = image->comps[i];
    const bool chroma =
        layout.channels[i] == orvi_channel_Cb || layout.channels[i] == orvi_channel_Cr;
    const uint32_t dx = chroma ? layout.chroma_dx : 1;
    const uint32_t dy = chroma ? layout.chroma_dy : 1;
    // Derived from the image width, not from the grid position. An image whose origin makes a
    // component smaller or larger than this fails the check below.
    const uint32_t w = ceil_div(width, dx);
    const uint32_t h = ceil_div(height, dy);
    // Each component must be exactly the plane it becomes.
    if (comp.data == nullptr || comp.w != w || comp.h != h || comp.dx != dx || comp.dy != dy ||
        comp.prec != static_cast<OPJ_UINT32>(siz.components[i].precision) || comp.sgnd != 0 ||
        comp.prec < 1 || comp.prec > 16) {
      return invalid("component " + std::to_string(i) + " does not have the expected size");
    }
    err = orvi_image_add_plane(result.get(), layout.channels[i], static_cast<int>(w),
                               static_cast<int>(h), static_cast<int>(comp.prec));
    if (err.code != orvi_error_Ok) return err;
    size_t stride = 0;
    uint8_t* plane = orvi_image_get_plane2(result.get(), layout.channels[i], &stride);
    if (plane == nullptr) {
      return fail(orvi_error_Memory_allocation_error, orvi_suberror_Unspecified,
                  "JPEG 2000: no plane memory");
    }
    // At 10 bits this is 1023. The clamp keeps the narrowing casts below from wrapping: 1030
    // becomes 1023 and -3 becomes 0.
    const int32_t max_value = static_cast<int32_t>((1u << comp.prec) - 1);
    for (uint32_t y = 0; y < h; ++y) {
      // The source rows are packed, w samples each, while the plane's rows are stride bytes apart.
      const OPJ_INT32* src = comp.data + size_t{y} * w;
      uint8_t* row = plane + size_t{y} * stride;
      // Up to 8 bits a plane sample takes one byte, above that a 16-bit word in the machine's byte
      // order.
      if (comp.prec <= 8) {
        for (uint32_t x = 0; x < w; ++x) {
          row[x] = static_cast<uint8_t>(std::clamp<int32_t>(src[x], 0, max_value));
        }
      } else {
        auto* row16 = reinterpret_cast<uint16_t*>(row);
        for (uint32_t x = 0; x < w; ++x) {
          row16[x] = static_cast<uint16_t>(std::clamp<int32_t>(src[x], 0, max_value));
        }
      }
    }
  }
  *out = result.release();
  return orvi_error_ok;
}

// --- record ---

const char* plugin_name() {
  // Static, so the returned pointer stays valid after the call.
  static const std::string name = std::string("OpenJPEG ") + opj_version();
  return name.c_str();
}

int does_support_format(orvi_compression_format format) {
  return format == orvi_compression_JPEG2000 || format == orvi_compression_HTJ2K ? 100 : 0;
}

orvi_error new_decoder(void** out) {
  return orvi_plugin::create<Decoder>(
      out, orvi_plugin::kNullPassed,
      {orvi_error_Memory_allocation_error, orvi_suberror_Unspecified, "Memory allocation failed"});
}

// Can be called repeatedly; the pieces are joined in the order they arrive. An empty piece is
// accepted even with a null pointer.
orvi_error push_data(void* decoder, const void* data, size_t size) {
  auto* d = static_cast<Decoder*>(decoder);
  if (size == 0) return orvi_error_ok;
  if (data == nullptr) {
    return orvi_plugin::kNullPassed;
  }
  // Subtracting on this side avoids overflow in the sum. It cannot wrap, since each earlier piece
  // passed the same check.
  if (size > kMaxCodestreamSize - d->data.size()) {
    return limit("the codestream is too large");
  }
  if (!orvi_plugin::append_bytes(&d->data, data, size)) {
    return {orvi_error_Memory_allocation_error, orvi_suberror_Unspecified,
            "Memory allocation failed"};
  }
  return orvi_error_ok;
}

orvi_error decode_next_image(void* decoder, orvi_image** out, const orvi_security_limits* limits) {
  return decode(static_cast<Decoder*>(decoder), out, limits);
}

// The entries are matched by position, so their order must follow the declaration of
// orvi_decoder_plugin.
const orvi_decoder_plugin decoder_record = {
    /* plugin_api_version */ 4,
    /* get_plugin_name */ plugin_name,
    /* init_plugin */ orvi_plugin::no_plugin_state,
    /* deinit_plugin */ orvi_plugin::no_plugin_state,
    /* does_support_format */ does_support_format,
    /* new_decoder */ new_decoder,
    /* free_decoder */ orvi_plugin::destroy<Decoder>,
    /* push_data */ push_data,
    /* decode_image */ orvi_plugin::decode_with_global_limits<decode_next_image>,
    /* set_strict_decoding */ orvi_plugin::set_strict<Decoder>,
    /* id_name */ "openjpeg",
    /* decode_next_image */ decode_next_image,
    /* push_data2 */ nullptr,
    /* decode_next_image2 */ nullptr,
    /* flush_data */ nullptr,
    /* set_decoding_threads */ nullptr,
    /* reset_decoder */ nullptr,
    /* select_layer */ nullptr,
};

}  // namespace

// C linkage and default visibility keep the symbol exported under its plain name; the linkage
// specification also gives this const object external linkage, which it would not have otherwise.
extern "C" __attribute__((visibility("default")))
const orvi_plugin_info plugin_info = {1, orvi_plugin_type_decoder, &decoder_record, nullptr};

// Names the same two formats as does_support_format; a change to one belongs in the other, and the
// count must follow the list.
ORVI_PLUGIN_FORMATS_NOTE(orvi_plugin_type_decoder, 2,
                         {orvi_compression_JPEG2000, orvi_compression_HTJ2K});
