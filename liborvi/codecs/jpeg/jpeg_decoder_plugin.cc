// JPEG decoder module on libjpeg-turbo (orvi-libjpeg-dec.so).
//
// The pushed data is one complete JPEG stream. The image comes out as coded:
// YCbCr 4:2:0, 4:2:2 or 4:4:4 planes at their own sampling (other samplings
// are upsampled to 4:4:4 by libjpeg), Y alone for one-component streams, R, G
// and B planes for streams coded in RGB. CMYK and YCCK are refused.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "jpeg_error_manager.h"
#include "liborvi/orvi.h"
#include "liborvi/orvi_plugin.h"
#include "plugin_support.h"

namespace {

using orvi_jpeg::Failure;
using orvi_plugin::fail;
using orvi_plugin::fail_format;

constexpr int kPriority = 100;

// State of one decoder between calls. jpeg_push_data only gathers bytes in data and parses
// nothing. decode_stream reads the whole of it in one go and hands strict to the error manager at
// that point, so a change of strict counts from the next decode on.
struct JpegDecoder {
  std::vector<uint8_t> data;
  bool strict = false;
};

const orvi_error kOk = {orvi_error_Ok, orvi_suberror_Unspecified, "Success"};

// Turns the failure that the error manager recorded into an orvi error. It is called after the
// decompressor has been destroyed, which works because mgr is a separate object in the frame of
// decode_stream and keeps its message.
orvi_error library_failure(const orvi_jpeg::ErrorManager& mgr) {
  switch (mgr.failure) {
    case Failure::truncated:
      return fail(orvi_error_Decoder_plugin_error, orvi_suberror_End_of_data,
                  "JPEG file is truncated");
    case Failure::memory:
      return fail_format(
          orvi_error_Memory_allocation_error, orvi_suberror_Security_limit_exceeded,
          "JPEG decoding needs more memory than the security limits allow (libjpeg: %s)",
          mgr.message);
    // These values share the general return below the switch. There is no default label, so a
    // compiler that checks enum switches can point out a Failure value added later.
    case Failure::corrupt:
    case Failure::library:
    case Failure::none:
      break;
  }
  return fail_format(orvi_error_Decoder_plugin_error, orvi_suberror_Decompression_invalid_data,
                     "libjpeg: %s", mgr.message);
}

// How the components are taken out of libjpeg.
struct OutputLayout {
  orvi_colorspace colorspace;
  orvi_chroma chroma;
  int channels;
  // Only the first channels entries count; for a monochrome stream the other two stay
  // zero-initialised and are not read.
  orvi_channel channel[3];
  // Each component at its coded size (raw data), or all upsampled and
  // interleaved by libjpeg (scanlines).
  bool raw;
};

// The orvi chroma format of a three-component stream whose components are
// sampled as 4:2:0, 4:2:2 or 4:4:4; undefined for any other sampling.
orvi_chroma coded_chroma(const jpeg_decompress_struct& cinfo) {
  const jpeg_component_info* c = cinfo.comp_info;
  // One orvi chroma format describes both chroma planes, so Cb and Cr have to be sampled alike.
  if (c[1].h_samp_factor != c[2].h_samp_factor || c[1].v_samp_factor != c[2].v_samp_factor) {
    return orvi_chroma_undefined;
  }
  // Luma has to carry the largest factors, or its raw plane would be smaller than the image.
  if (c[0].h_samp_factor != cinfo.max_h_samp_factor ||
      c[0].v_samp_factor != cinfo.max_v_samp_factor) {
    return orvi_chroma_undefined;
  }
  const int h = c[0].h_samp_factor, v = c[0].v_samp_factor;
  const int ch = c[1].h_samp_factor, cv = c[1].v_samp_factor;
  // Only the ratio of luma to chroma counts, not the factors themselves: 2x2 for all three
  // components is 4:4:4 just as 1x1 is, while 2x2 luma with 1x1 chroma is 4:2:0 and 2x1 with 1x1
  // is 4:2:2.
  if (h == ch && v == cv) return orvi_chroma_444;
  if (h == 2 * ch && v == cv) return orvi_chroma_422;
  if (h == 2 * ch && v == 2 * cv) return orvi_chroma_420;
  return orvi_chroma_undefined;
}

// Copies one iMCU row of raw component data into the image planes.
void copy_raw_rows(const jpeg_decompress_struct& cinfo, JSAMPARRAY* rows, uint8_t* const* planes,
                   const size_t* strides, JDIMENSION imcu_row) {
  // Looping over num_components stays within the three-entry arrays because decode_stream has
  // already checked that number against the layout.
  for (int c = 0; c < cinfo.num_components; c++) {
    const jpeg_component_info& comp = cinfo.comp_info[c];
    const JDIMENSION rows_per_imcu = static_cast<JDIMENSION>(comp.v_samp_factor) * DCTSIZE;
    // An iMCU row holds a different number of rows for each component. In 4:2:0, iMCU row 3 starts
    // at luma row 3 * 16 = 48 but at chroma row 3 * 8 = 24.
    const JDIMENSION first = imcu_row * rows_per_imcu;
    // The last iMCU row usually reaches below the plane, and the height test drops its padding
    // rows. With 26 chroma rows, iMCU row 3 covers rows 24 to 31 and only 24 and 25 are copied.
    // The padding columns go the same way, as just downsampled_width bytes are taken.
    for (JDIMENSION r = 0; r < rows_per_imcu && first + r < comp.downsampled_height; r++) {
      std::memcpy(planes[c] + (first + r) * strides[c], rows[c][r], comp.downsampled_width);
    }
  }
}

// Decodes the stream into a new image. A plain C-style frame: the setjmp
// target must not skip the destructor of anything.
orvi_error decode_stream(JpegDecoder* d, const orvi_security_limits* limits, orvi_image** out) {
  jpeg_decompress_struct cinfo;
  orvi_jpeg::ErrorManager mgr;
  // Volatile because it is assigned after setjmp and read after a longjmp; without it the error
  // path could see a stale value and leak the image.
  orvi_image* volatile image = nullptr;

  cinfo.err = orvi_jpeg::install(&mgr, d->strict);
  // Fatal libjpeg errors raised further down come back here with a nonzero value. This branch
  // releases everything the function holds at that moment, so anything new that needs freeing must
  // be reachable from here too.
  if (setjmp(mgr.jump)) {
    jpeg_destroy_decompress(&cinfo);
    if (image) orvi_image_release(image);
    return library_failure(mgr);
  }

  jpeg_create_decompress(&cinfo);
  if (limits != nullptr && limits->max_memory_block_size != 0) {
    // Caps what libjpeg takes for its whole-image buffers (progressive and
    // multi-scan streams); past it, decoding fails instead of allocating.
    const uint64_t cap = limits->max_memory_block_size;
    // The field is a long, which has 32 bits on some platforms, so larger limits are clamped: a
    // limit of 4 GiB becomes 0x7fffffff. A limit of 0 means none and leaves libjpeg's own setting.
    cinfo.mem->max_memory_to_use = cap > 0x7fffffffu ? 0x7fffffffL : static_cast<long>(cap);
  }
  // libjpeg reads straight from this memory without copying it, so data must not change or grow
  // until the decompressor is destroyed.
  jpeg_mem_src(&cinfo, d->data.data(), static_cast<unsigned long>(d->data.size()));

  if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) {
    jpeg_destroy_decompress(&cinfo);
    return fail(orvi_error_Decoder_plugin_error, orvi_suberror_No_item_data,
                "JPEG stream holds no image");
  }

  // The size is known from the header alone, so an oversized image is turned away before
  // jpeg_start_decompress and orvi_image_create allocate anything for it.
  if (orvi_plugin::exceeds_pixel_limit(cinfo.image_width, cinfo.image_height, limits)) {
    jpeg_destroy_decompress(&cinfo);
    return fail_format(orvi_error_Memory_allocation_error, orvi_suberror_Security_limit_exceeded,
                       "JPEG image of %ux%u pixels exceeds the security limit of %llu pixels",
                       cinfo.image_width, cinfo.image_height,
                       static_cast<unsigned long long>(limits->max_image_size_pixels));
  }

  // jpeg_read_header has filled in default output settings, which for YCbCr streams would convert
  // to RGB. Each accepted case therefore sets out_color_space to the coded space, so that no
  // colour conversion takes place.
  OutputLayout layout{};
  switch (cinfo.jpeg_color_space) {
    case JCS_GRAYSCALE:
      layout = {orvi_colorspace_monochrome, orvi_chroma_monochrome, 1, {orvi_channel_Y}, true};
      cinfo.out_color_space = JCS_GRAYSCALE;
      break;
    case JCS_YCbCr: {
      const orvi_chroma chroma = coded_chroma(cinfo);
      // A sampling that orvi cannot express goes through the scanline path, where libjpeg
      // upsamples the chroma, hence 4:4:4 in the layout.
      const bool raw = chroma != orvi_chroma_undefined;
      layout = {orvi_colorspace_YCbCr,
                raw ? chroma : orvi_chroma_444,
                3,
                {orvi_channel_Y, orvi_channel_Cb, orvi_channel_Cr},
                raw};
      cinfo.out_color_space = JCS_YCbCr;
      break;
    }
    case JCS_RGB:
      layout = {orvi_colorspace_RGB,
                orvi_chroma_444,
                3,
                {orvi_channel_R, orvi_channel_G, orvi_channel_B},
                false};
      cinfo.out_color_space = JCS_RGB;
      break;
    case JCS_CMYK:
    case JCS_YCCK:
      jpeg_destroy_decompress(&cinfo);
      return fail(orvi_error_Unsupported_feature, orvi_suberror_Unsupported_color_conversion,
                  "CMYK and YCCK JPEG images are not supported");
    default:
      jpeg_destroy_decompress(&cinfo);
      return fail(orvi_error_Unsupported_feature, orvi_suberror_Unsupported_color_conversion,
                  "JPEG image of an unknown colour space");
  }
  // The plane arrays below have three entries and are filled by layout.channels, while
  // copy_raw_rows counts by num_components; the two must agree from here on.
  if (cinfo.num_components != layout.channels) {
    jpeg_destroy_decompress(&cinfo);
    return fail(orvi_error_Decoder_plugin_error, orvi_suberror_Decompression_invalid_data,
                "JPEG colour space does not match its number of components");
  }

  // Has to be set before jpeg_start_decompress, which picks the processing steps by it. Raw output
  // bypasses both upsampling and colour conversion.
  cinfo.raw_data_out = layout.raw ? TRUE : FALSE;
  cinfo.dct_method = JDCT_ISLOW;
  jpeg_start_decompress(&cinfo);

  const int width = static_cast<int>(cinfo.output_width);
  const int height = static_cast<int>(cinfo.output_height);
  {
    // The address of the volatile image pointer cannot be passed as a plain orvi_image**, so the
    // call fills a local first.
    orvi_image* created = nullptr;
    orvi_error err = orvi_image_create(width, height, layout.colorspace, layout.chroma, &created);
    if (err.code != orvi_error_Ok) {
      jpeg_destroy_decompress(&cinfo);
      return err;
    }
    // From here on the setjmp branch releases the image if libjpeg fails.
    image = created;
  }

  uint8_t* planes[3] = {};
  size_t strides[3] = {};
  for (int c = 0; c < layout.channels; c++) {
    int w = width, h = height;
    if (layout.raw) {
      // libjpeg rounds the component sizes up: a 4:2:0 image of 101x51 pixels has chroma planes of
      // 51x26.
      w = static_cast<int>(cinfo.comp_info[c].downsampled_width);
      h = static_cast<int>(cinfo.comp_info[c].downsampled_height);
    }
    orvi_error err = orvi_image_add_plane(image, layout.channel[c], w, h, 8);
    if (err.code != orvi_error_Ok) {
      jpeg_destroy_decompress(&cinfo);
      orvi_image_release(image);
      return err;
    }
    planes[c] = orvi_image_get_plane2(image, layout.channel[c], &strides[c]);
  }

  if (layout.raw) {
    // One iMCU row at a time, each component at its coded size, into buffers
    // padded to whole blocks (freed with the decompressor).
    JSAMPARRAY rows[3] = {};
    // libjpeg writes whole blocks, so the rows cannot go directly into the planes. In that
    // 101-pixel wide image, luma needs 13 blocks or 104 samples a row and chroma 7 blocks or 56.
    for (int c = 0; c < layout.channels; c++) {
      const jpeg_component_info& comp = cinfo.comp_info[c];
      rows[c] = (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE,
                                           comp.width_in_blocks * DCTSIZE,
                                           static_cast<JDIMENSION>(comp.v_samp_factor) * DCTSIZE);
    }
    const JDIMENSION lines = static_cast<JDIMENSION>(cinfo.max_v_samp_factor) * DCTSIZE;
    JDIMENSION imcu_row = 0;
    // Each raw read advances output_scanline by a full iMCU row, also past the end of the image.
    // For 51 lines of 4:2:0 it goes 16, 32, 48, 64, which makes four rounds.
    while (cinfo.output_scanline < cinfo.output_height) {
      if (jpeg_read_raw_data(&cinfo, rows, lines) == 0) break;
      copy_raw_rows(cinfo, rows, planes, strides, imcu_row++);
    }
  } else {
    // This path always has three components, since one-component streams are read raw; hence the
    // fixed 3 here and in the loop below.
    JSAMPARRAY row = (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE,
                                                cinfo.output_width * 3, 1);
    while (cinfo.output_scanline < cinfo.output_height) {
      // Taken before the read, because jpeg_read_scanlines advances output_scanline.
      const JDIMENSION y = cinfo.output_scanline;
      if (jpeg_read_scanlines(&cinfo, row, 1) != 1) break;
      const JSAMPLE* src = row[0];
      for (int c = 0; c < 3; c++) {
        uint8_t* dst = planes[c] + y * strides[c];
        for (int x = 0; x < width; x++) dst[x] = src[3 * x + c];
      }
    }
  }

  // Reached with lines still to come only if one of the loops stopped at a read that returned
  // nothing. A partly filled image is released, not returned.
  if (cinfo.output_scanline < cinfo.output_height) {
    jpeg_destroy_decompress(&cinfo);
    orvi_image_release(image);
    return fail(orvi_error_Decoder_plugin_error, orvi_suberror_End_of_data,
                "JPEG file is truncated");
  }

  // This call can still fail and jump to the setjmp branch, which releases the image. The caller's
  // pointer is therefore set only after the last libjpeg call.
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  *out = image;
  return kOk;
}

// --- record ---

const char* jpeg_plugin_name() { return "libjpeg-turbo " ORVI_JPEG_VERSION_TEXT; }

int jpeg_does_support_format(orvi_compression_format format) {
  return format == orvi_compression_JPEG ? kPriority : 0;
}

orvi_error jpeg_new_decoder(void** decoder) {
  return orvi_plugin::create<JpegDecoder>(
      decoder, orvi_plugin::kNullPassed,
      {orvi_error_Memory_allocation_error, orvi_suberror_Unspecified,
       "Cannot allocate the JPEG decoder"});
}

// Appends, so a stream may arrive in several pieces. An empty push succeeds even with a null
// pointer, because the size is tested first.
orvi_error jpeg_push_data(void* decoder, const void* data, size_t size) {
  auto* d = static_cast<JpegDecoder*>(decoder);
  if (size == 0) return kOk;
  if (data == nullptr) {
    return {orvi_error_Usage_error, orvi_suberror_Null_pointer_argument, "NULL data pushed"};
  }
  if (!orvi_plugin::append_bytes(&d->data, data, size)) {
    return {orvi_error_Memory_allocation_error, orvi_suberror_Unspecified,
            "Cannot hold the JPEG data"};
  }
  return kOk;
}

// The pushed bytes are kept afterwards, so a further call decodes the same stream again. The
// result pointer is cleared first and stays null on failure.
orvi_error jpeg_decode_next_image(void* decoder, orvi_image** out_img,
                                  const orvi_security_limits* limits) {
  auto* d = static_cast<JpegDecoder*>(decoder);
  if (out_img == nullptr) {
    return orvi_plugin::kNullPassed;
  }
  *out_img = nullptr;
  if (d->data.empty()) {
    return fail(orvi_error_Decoder_plugin_error, orvi_suberror_No_item_data,
                "No JPEG data to decode");
  }
  // jpeg_mem_src takes the size as unsigned long, which has 32 bits on some platforms; a longer
  // stream would have its size cut off there.
  if (d->data.size() > 0xffffffffu) {
    return fail(orvi_error_Decoder_plugin_error, orvi_suberror_Security_limit_exceeded,
                "JPEG stream larger than 4 GiB");
  }
  return decode_stream(d, limits, out_img);
}

// The entries are matched by position, so their order must follow the struct. Both decode entries
// end up in jpeg_decode_next_image.
const orvi_decoder_plugin kDecoder = {
    /* plugin_api_version */ 4,
    /* get_plugin_name */ jpeg_plugin_name,
    /* init_plugin */ orvi_plugin::no_plugin_state,
    /* deinit_plugin */ orvi_plugin::no_plugin_state,
    /* does_support_format */ jpeg_does_support_format,
    /* new_decoder */ jpeg_new_decoder,
    /* free_decoder */ orvi_plugin::destroy<JpegDecoder>,
    /* push_data */ jpeg_push_data,
    /* decode_image */ orvi_plugin::decode_with_global_limits<jpeg_decode_next_image>,
    /* set_strict_decoding */ orvi_plugin::set_strict<JpegDecoder>,
    /* id_name */ "libjpeg",
    /* decode_next_image */ jpeg_decode_next_image,
    /* push_data2 */ nullptr,
    /* decode_next_image2 */ nullptr,
    /* flush_data */ nullptr,
    /* set_decoding_threads */ nullptr,
    /* reset_decoder */ nullptr,
    /* select_layer */ nullptr,
};

}  // namespace

// A const object at namespace scope has internal linkage by default; extern "C" makes this one
// external, and the attribute keeps it exported when the module is built with hidden visibility.
extern "C" __attribute__((visibility("default")))
const orvi_plugin_info plugin_info = {1, orvi_plugin_type_decoder, &kDecoder, nullptr};

ORVI_PLUGIN_FORMATS_NOTE(orvi_plugin_type_decoder, 1, {orvi_compression_JPEG});
