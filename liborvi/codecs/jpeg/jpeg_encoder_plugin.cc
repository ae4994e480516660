// JPEG encoder module on libjpeg-turbo (orvi-libjpeg-enc.so).
//
// Takes 8-bit planar YCbCr (4:2:0, 4:2:2 or 4:4:4, as the "chroma" parameter
// asks) or monochrome and hands the planes to libjpeg as raw data, without
// any resampling of its own. The whole stream comes out in one piece.
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "jpeg_error_manager.h"
#include "liborvi/orvi.h"
#include "liborvi/orvi_plugin.h"
#include "plugin_support.h"

namespace {

using orvi_plugin::fail;
using orvi_plugin::kNullPassed;
using orvi_plugin::parse_boolean;
using orvi_plugin::parse_integer;

constexpr int kPriority = 100;
constexpr int kDefaultQuality = 75;
// Starting size of the output buffer. destination_empty doubles it whenever it fills up: 64 KiB,
// 128 KiB, 256 KiB and so on.
constexpr size_t kInitialOutputSize = 64 * 1024;

// --- parameters ---

constinit const orvi_encoder_parameter kQualityParameter =
    orvi_plugin::integer_parameter("quality", kDefaultQuality, 0, 100);
constinit const orvi_encoder_parameter kChromaParameter = orvi_plugin::chroma_parameter();

// The list ends with a null pointer in place of a count. The "libjpeg:" settings are not listed
// here; they are reached by name through jpeg_set_parameter_string.
constinit const orvi_encoder_parameter* kParameters[] = {&kQualityParameter, &kChromaParameter,
                                                         nullptr};

// Settings of libjpeg itself, set as "libjpeg:<name>" with a text value.
enum class Option {
  optimize_coding,   // boolean: optimised Huffman tables
  progressive,       // boolean: a progressive scan script
  arithmetic,        // boolean: arithmetic instead of Huffman coding
  restart_interval,  // integer >= 0: MCU rows between restart markers
  smoothing_factor,  // integer 0..100
  dct_method,        // "islow", "ifast" or "float"
};

struct OptionName {
  const char* name;
  Option option;
};

// Searched by name, so the order is free. A new entry also needs a case in set_option, or setting
// it ends in the unsupported parameter error.
constexpr OptionName kOptions[] = {
    {"libjpeg:optimize_coding", Option::optimize_coding},
    {"libjpeg:progressive", Option::progressive},
    {"libjpeg:arithmetic", Option::arithmetic},
    {"libjpeg:restart_interval", Option::restart_interval},
    {"libjpeg:smoothing_factor", Option::smoothing_factor},
    {"libjpeg:dct_method", Option::dct_method},
};

// Settings that last from one image to the next, plus the result of the latest encode. The setters
// only store values; compress reads them when an image is encoded.
struct JpegEncoder {
  int quality = kDefaultQuality;
  orvi_chroma chroma = orvi_chroma_420;
  int logging_level = 0;

  bool optimize_coding = false;
  bool progressive = false;
  bool arithmetic = false;
  int restart_interval = 0;
  int smoothing_factor = 0;
  J_DCT_METHOD dct_method = JDCT_ISLOW;

  // The coded stream (malloc'd) and whether get_compressed_data handed it out.
  unsigned char* output = nullptr;
  // Zero whenever output is null; compress and drop_output change the two together.
  size_t output_size = 0;
  bool delivered = false;
};

const orvi_error kOk = {orvi_error_Ok, orvi_suberror_Unspecified, "Success"};

// --- output: a growing malloc'd buffer, owned by this frame's caller ---

struct MemoryDestination {
  // Must stay the first member: libjpeg only knows the address of pub, and the callbacks cast that
  // pointer back to the whole struct.
  jpeg_destination_mgr pub;
  // Kept apart from pub.next_output_byte, which moves on as data is written, so that the start of
  // the block is still known for realloc and free.
  unsigned char* buffer;
  size_t capacity;
};

// Called by libjpeg from jpeg_start_compress. If malloc fails, buffer is null, and the error path
// in compress can free it without harm.
void destination_init(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<MemoryDestination*>(cinfo->dest);
  dest->buffer = static_cast<unsigned char*>(std::malloc(kInitialOutputSize));
  if (dest->buffer == nullptr) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 10);
  dest->capacity = kInitialOutputSize;
  dest->pub.next_output_byte = dest->buffer;
  dest->pub.free_in_buffer = dest->capacity;
}

// Called by libjpeg when free_in_buffer has run down to zero. It enlarges the buffer and keeps
// what is in it, so the finished stream is one contiguous block.
boolean destination_empty(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<MemoryDestination*>(cinfo->dest);
  // libjpeg calls this with the whole buffer full.
  const size_t used = dest->capacity;
  // Doubling a larger value would wrap around size_t and shrink the buffer.
  if (used > SIZE_MAX / 2) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 11);
  // The result goes into a local first: when realloc fails, the old block still exists, and
  // dest->buffer must keep pointing to it so that compress can free it.
  auto* grown = static_cast<unsigned char*>(std::realloc(dest->buffer, used * 2));
  if (grown == nullptr) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 11);
  dest->buffer = grown;
  dest->capacity = used * 2;
  // Writing goes on behind the old content. After the first growth from 65536 to 131072 bytes, the
  // next byte goes to offset 65536 and 65536 bytes are free.
  dest->pub.next_output_byte = grown + used;
  dest->pub.free_in_buffer = dest->capacity - used;
  // FALSE would tell libjpeg to suspend the compression, which compress does not handle.
  return TRUE;
}

// Nothing to flush, as the data is already in memory; compress works out the final size itself.
// libjpeg calls this pointer unconditionally, so it cannot be null.
void destination_term(j_compress_ptr) {}

// --- encoding ---

struct InputPlanes {
  // Filled by take_planes, 1 or 3. Only that many entries of the arrays below are valid. The data
  // pointers are borrowed from the image, which has to live until compress returns.
  int channels;
  orvi_chroma chroma;
  const uint8_t* data[3];
  size_t stride[3];
  int width[3];
  int height[3];
};

// Copies the rows [first, first + count) of one component into a raw buffer
// padded to whole blocks, repeating the last column and row into the padding.
void fill_raw_rows(const InputPlanes& in, int c, JSAMPARRAY rows, JDIMENSION padded_width,
                   JDIMENSION first, JDIMENSION count) {
  const JDIMENSION w = static_cast<JDIMENSION>(in.width[c]);
  const JDIMENSION h = static_cast<JDIMENSION>(in.height[c]);
  for (JDIMENSION r = 0; r < count; r++) {
    // Rows below the plane repeat its last row. With 26 chroma rows, a request for rows 24 to 31
    // gives 24, 25 and then row 25 six more times. Height must be at least 1, which take_planes
    // ensures.
    const JDIMENSION y = first + r < h ? first + r : h - 1;
    const uint8_t* src = in.data[c] + y * in.stride[c];
    std::memcpy(rows[r], src, w);
    // A 51-pixel chroma row padded to 56 gets five copies of its last sample. The subtraction is
    // unsigned, so padded_width must not be below w; the plane size checks in take_planes
    // guarantee that.
    std::memset(rows[r] + w, src[w - 1], padded_width - w);
  }
}

// A plain C-style frame: the setjmp target must not skip the destructor of
// anything.
orvi_error compress(JpegEncoder* e, const InputPlanes& in) {
  jpeg_compress_struct cinfo;
  orvi_jpeg::ErrorManager mgr;
  MemoryDestination dest;
  dest.buffer = nullptr;
  dest.capacity = 0;

  cinfo.err = orvi_jpeg::install(&mgr, true);
  // Fatal libjpeg errors land here, including those raised by the destination callbacks. The
  // encoder's output is assigned only at the very end, so a failed run leaves nothing in it and
  // the partial buffer is freed here.
  if (setjmp(mgr.jump)) {
    jpeg_destroy_compress(&cinfo);
    std::free(dest.buffer);
    return orvi_plugin::fail_format(orvi_error_Encoder_plugin_error, orvi_suberror_Unspecified,
                                    "libjpeg: %s", mgr.message);
  }

  jpeg_create_compress(&cinfo);
  dest.pub.init_destination = destination_init;
  dest.pub.empty_output_buffer = destination_empty;
  dest.pub.term_destination = destination_term;
  cinfo.dest = &dest.pub;

  // The image size is that of the Y plane; the chroma sizes follow from the sampling factors set
  // below.
  cinfo.image_width = static_cast<JDIMENSION>(in.width[0]);
  cinfo.image_height = static_cast<JDIMENSION>(in.height[0]);
  cinfo.input_components = in.channels;
  cinfo.in_color_space = in.channels == 1 ? JCS_GRAYSCALE : JCS_YCbCr;
  // Needs in_color_space and input_components to be set already. It resets all the other coding
  // parameters, so every setting of the encoder has to be applied after it.
  jpeg_set_defaults(&cinfo);
  // Resets the sampling factors as well, which is why they are assigned only below this line.
  jpeg_set_colorspace(&cinfo, cinfo.in_color_space);

  if (in.channels == 3) {
    // Luma sampling factors against chroma 1x1.
    const int h = in.chroma == orvi_chroma_444 ? 1 : 2;
    const int v = in.chroma == orvi_chroma_420 ? 2 : 1;
    cinfo.comp_info[0].h_samp_factor = h;
    cinfo.comp_info[0].v_samp_factor = v;
    for (int c = 1; c < 3; c++) {
      cinfo.comp_info[c].h_samp_factor = 1;
      cinfo.comp_info[c].v_samp_factor = 1;
    }
  } else {
    cinfo.comp_info[0].h_samp_factor = 1;
    cinfo.comp_info[0].v_samp_factor = 1;
  }

  // TRUE limits the quantisation values to the 8 bits that baseline JPEG allows, which matters at
  // low quality.
  jpeg_set_quality(&cinfo, e->quality, TRUE);
  cinfo.optimize_coding = e->optimize_coding ? TRUE : FALSE;
  cinfo.arith_code = e->arithmetic ? TRUE : FALSE;
  cinfo.restart_in_rows = e->restart_interval;
  cinfo.smoothing_factor = e->smoothing_factor;
  cinfo.dct_method = e->dct_method;
  // Builds the scan script from the number of components and the JPEG colour space, so it has to
  // follow jpeg_set_colorspace.
  if (e->progressive) jpeg_simple_progression(&cinfo);
  // Tells libjpeg that the samples are already in the coded colour space and sampling. It must be
  // set before jpeg_start_compress, which sets up the processing steps.
  cinfo.raw_data_in = TRUE;

  // TRUE writes all tables into the stream, so that it can be decoded on its own.
  jpeg_start_compress(&cinfo, TRUE);

  // Allocated only now, since jpeg_start_compress computes width_in_blocks. The buffers come from
  // the image pool of libjpeg and need no free of their own, also on the error path.
  JSAMPARRAY rows[3] = {};
  for (int c = 0; c < in.channels; c++) {
    const jpeg_component_info& comp = cinfo.comp_info[c];
    rows[c] = (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE,
                                         comp.width_in_blocks * DCTSIZE,
                                         static_cast<JDIMENSION>(comp.v_samp_factor) * DCTSIZE);
  }
  const JDIMENSION lines = static_cast<JDIMENSION>(cinfo.max_v_samp_factor) * DCTSIZE;
  // jpeg_write_raw_data advances next_scanline by a full iMCU row. An image of 51 lines in 4:2:0
  // takes four rounds of 16 lines, the last one partly padding.
  for (JDIMENSION imcu_row = 0; cinfo.next_scanline < cinfo.image_height; imcu_row++) {
    for (int c = 0; c < in.channels; c++) {
      const jpeg_component_info& comp = cinfo.comp_info[c];
      const JDIMENSION count = static_cast<JDIMENSION>(comp.v_samp_factor) * DCTSIZE;
      // The starting row is counted in rows of the component: in round 3 of a 4:2:0 image, luma
      // starts at 48 and chroma at 24.
      fill_raw_rows(in, c, rows[c], comp.width_in_blocks * DCTSIZE, imcu_row * count, count);
    }
    jpeg_write_raw_data(&cinfo, rows, lines);
  }

  jpeg_finish_compress(&cinfo);
  // Valid only after jpeg_finish_compress, which writes out the last bytes. With a capacity of
  // 131072 and 31072 bytes free, the stream is 100000 bytes long.
  const size_t size = dest.capacity - dest.pub.free_in_buffer;
  jpeg_destroy_compress(&cinfo);

  // Ownership of the buffer passes to the encoder here. jpeg_destroy_compress has not touched it,
  // since it came from malloc and not from a libjpeg pool.
  e->output = dest.buffer;
  e->output_size = size;
  return kOk;
}

// --- record ---

const char* jpeg_plugin_name() { return "libjpeg-turbo " ORVI_JPEG_VERSION_TEXT; }

orvi_error jpeg_new_encoder(void** encoder) {
  return orvi_plugin::create<JpegEncoder>(
      encoder, kNullPassed,
      {orvi_error_Memory_allocation_error, orvi_suberror_Unspecified,
       "Cannot allocate the JPEG encoder"});
}

// Frees the stream of the previous encode, which also ends the life of a pointer that
// jpeg_get_compressed_data has handed out.
void drop_output(JpegEncoder* e) {
  std::free(e->output);
  e->output = nullptr;
  e->output_size = 0;
  e->delivered = false;
}

// JpegEncoder has no destructor that frees its output, so the buffer has to go before the object
// does.
void jpeg_free_encoder(void* encoder) {
  auto* e = static_cast<JpegEncoder*>(encoder);
  if (e == nullptr) return;
  drop_output(e);
  delete e;
}

using Record = orvi_plugin::QualityAndLogging<JpegEncoder>;

orvi_error jpeg_set_parameter_lossless(void*, int lossless) {
  return orvi_plugin::refuse_lossless(lossless, "The JPEG encoder has no lossless mode");
}

// The same static list for all encoders; the caller must not free it.
const orvi_encoder_parameter** jpeg_list_parameters(void*) { return kParameters; }

// Stores one "libjpeg:" setting. Values are parsed into locals first, so a rejected text leaves
// the previous setting as it was.
orvi_error set_option(JpegEncoder* e, Option option, const char* value) {
  bool flag = false;
  int number = 0;
  switch (option) {
    case Option::optimize_coding:
    case Option::progressive:
    case Option::arithmetic:
      if (!parse_boolean(value, &flag)) return orvi_error_invalid_parameter_value;
      if (option == Option::optimize_coding) e->optimize_coding = flag;
      if (option == Option::progressive) e->progressive = flag;
      if (option == Option::arithmetic) e->arithmetic = flag;
      return kOk;
    case Option::restart_interval:
      if (!parse_integer(value, 0, 65535, &number)) return orvi_error_invalid_parameter_value;
      e->restart_interval = number;
      return kOk;
    case Option::smoothing_factor:
      if (!parse_integer(value, 0, 100, &number)) return orvi_error_invalid_parameter_value;
      e->smoothing_factor = number;
      return kOk;
    case Option::dct_method:
      if (!std::strcmp(value, "islow")) {
        e->dct_method = JDCT_ISLOW;
      } else if (!std::strcmp(value, "ifast")) {
        e->dct_method = JDCT_IFAST;
      } else if (!std::strcmp(value, "float")) {
        e->dct_method = JDCT_FLOAT;
      } else {
        return orvi_error_invalid_parameter_value;
      }
      return kOk;
  }
  // Reached only by an option without a case above.
  return orvi_error_unsupported_parameter;
}

// Looks at "chroma" first, then "quality", then the table of libjpeg settings; a name found in
// none of them is reported as unsupported.
orvi_error jpeg_set_parameter_string(void* encoder, const char* name, const char* value) {
  auto* e = static_cast<JpegEncoder*>(encoder);
  if (name == nullptr || value == nullptr) return kNullPassed;
  if (!std::strcmp(name, "chroma")) {
    // Checked against the list first, so chroma_of is only called with a listed value.
    if (!orvi_plugin::in_list(orvi_plugin::kChromaValues, value)) {
      return orvi_error_invalid_parameter_value;
    }
    e->chroma = orvi_plugin::chroma_of(value);
    return kOk;
  }
  if (!std::strcmp(name, "quality")) return Record::set_quality_text(encoder, value);
  if (const OptionName* o = orvi_plugin::find_by_name(kOptions, name)) {
    return set_option(e, o->option, value);
  }
  return orvi_error_unsupported_parameter;
}

orvi_error jpeg_get_parameter_string(void* encoder, const char* name, char* value, int value_size) {
  if (name == nullptr || value == nullptr) return kNullPassed;
  // Must come before the cast to size_t below, which would turn a negative size into a huge one.
  if (value_size <= 0) return orvi_error_invalid_parameter_value;
  if (!std::strcmp(name, "chroma")) {
    // A name longer than the buffer is cut short, but the text is always null-terminated.
    std::snprintf(value, static_cast<size_t>(value_size), "%s",
                  orvi_plugin::chroma_name(static_cast<JpegEncoder*>(encoder)->chroma));
    return kOk;
  }
  return orvi_error_unsupported_parameter;
}

// Monochrome stays monochrome; everything else becomes YCbCr at the chroma
// sampling of the "chroma" parameter.
void answer_colorspace(orvi_chroma wanted, orvi_colorspace* inout_colorspace,
                       orvi_chroma* inout_chroma) {
  if (inout_colorspace == nullptr || inout_chroma == nullptr) return;
  // Either of the two being monochrome is enough; both are then set, so the answer is consistent,
  // as take_planes demands.
  if (*inout_colorspace == orvi_colorspace_monochrome || *inout_chroma == orvi_chroma_monochrome) {
    *inout_colorspace = orvi_colorspace_monochrome;
    *inout_chroma = orvi_chroma_monochrome;
    return;
  }
  *inout_colorspace = orvi_colorspace_YCbCr;
  *inout_chroma = wanted;
}

// There is no encoder to ask here, so the answer is 4:2:0, the same as the initial chroma setting
// of a JpegEncoder.
void jpeg_query_input_colorspace(orvi_colorspace* inout_colorspace, orvi_chroma* inout_chroma) {
  answer_colorspace(orvi_chroma_420, inout_colorspace, inout_chroma);
}

// This answer is how the "chroma" parameter takes effect: compress itself codes whatever sampling
// the image arrives with.
void jpeg_query_input_colorspace2(void* encoder, orvi_colorspace* inout_colorspace,
                                  orvi_chroma* inout_chroma) {
  answer_colorspace(static_cast<JpegEncoder*>(encoder)->chroma, inout_colorspace, inout_chroma);
}

// The planes of an image the encoder can take, checked for size and depth.
orvi_error take_planes(const orvi_image* image, InputPlanes* in) {
  const orvi_colorspace cs = orvi_image_get_colorspace(image);
  const orvi_chroma chroma = orvi_image_get_chroma_format(image);
  static constexpr orvi_channel kYCbCr[3] = {orvi_channel_Y, orvi_channel_Cb, orvi_channel_Cr};

  in->chroma = chroma;
  // Colour space and chroma format have to agree; a monochrome colour space with any other chroma
  // format is refused below.
  if (cs == orvi_colorspace_monochrome && chroma == orvi_chroma_monochrome) {
    in->channels = 1;
  } else if (cs == orvi_colorspace_YCbCr &&
             (chroma == orvi_chroma_420 || chroma == orvi_chroma_422 ||
              chroma == orvi_chroma_444)) {
    in->channels = 3;
  } else {
    return fail(orvi_error_Encoder_plugin_error, orvi_suberror_Unsupported_image_type,
                "The JPEG encoder takes planar YCbCr 4:2:0, 4:2:2, 4:4:4 or monochrome images");
  }

  const int width = orvi_image_get_width(image, orvi_channel_Y);
  const int height = orvi_image_get_height(image, orvi_channel_Y);
  // Checked before the conversion to JDIMENSION in compress, which is unsigned and would turn a
  // negative size into a large one.
  if (width <= 0 || height <= 0 || width > JPEG_MAX_DIMENSION || height > JPEG_MAX_DIMENSION) {
    return fail(orvi_error_Encoder_plugin_error, orvi_suberror_Invalid_image_size,
                "JPEG images are 1 to 65500 pixels wide and high");
  }

  for (int c = 0; c < in->channels; c++) {
    const orvi_channel ch = kYCbCr[c];
    if (orvi_image_get_bits_per_pixel_range(image, ch) != 8) {
      return fail(orvi_error_Encoder_plugin_error, orvi_suberror_Unsupported_bit_depth,
                  "The JPEG encoder takes 8-bit images only");
    }
    in->width[c] = orvi_image_get_width(image, ch);
    in->height[c] = orvi_image_get_height(image, ch);
    // Points into the image without copying. The stride may be larger than the width, so rows are
    // always addressed through it.
    in->data[c] = orvi_image_get_plane_readonly2(image, ch, &in->stride[c]);
    if (in->data[c] == nullptr || in->width[c] <= 0 || in->height[c] <= 0) {
      return fail(orvi_error_Encoder_plugin_error, orvi_suberror_Invalid_image_size,
                  "Image plane missing or empty");
    }
  }

  if (in->channels == 3) {
    // Odd sizes round up, as libjpeg does: a 101x51 image needs chroma planes of 51x26 for 4:2:0,
    // 51x51 for 4:2:2 and 101x51 for 4:4:4.
    const int cw = chroma == orvi_chroma_444 ? width : (width + 1) / 2;
    const int chh = chroma == orvi_chroma_420 ? (height + 1) / 2 : height;
    for (int c = 1; c < 3; c++) {
      // fill_raw_rows relies on this match. A chroma plane 101 wide where 4:2:0 has room for 56
      // samples would overrun the row buffer.
      if (in->width[c] != cw || in->height[c] != chh) {
        return fail(orvi_error_Encoder_plugin_error, orvi_suberror_Invalid_image_size,
                    "Chroma planes of the wrong size");
      }
    }
  }
  return kOk;
}

orvi_error jpeg_encode_image(void* encoder, const orvi_image* image, orvi_image_input_class) {
  auto* e = static_cast<JpegEncoder*>(encoder);
  if (image == nullptr) return kNullPassed;
  // Dropped before the new image is checked, so after a failed encode there is no old stream left
  // to be taken for the new one. A null image returns earlier and leaves the old stream in place.
  drop_output(e);

  InputPlanes in{};
  orvi_error err = take_planes(image, &in);
  if (err.code != orvi_error_Ok) return err;
  return compress(e, in);
}

// Hands out the stream once per encoded image; further calls give null and size 0 with a success
// code, which marks the end of the data. The memory still belongs to the encoder and is valid
// until the next encode or until the encoder is freed.
orvi_error jpeg_get_compressed_data(void* encoder, uint8_t** data, int* size,
                                    orvi_encoded_data_type* type) {
  auto* e = static_cast<JpegEncoder*>(encoder);
  if (data == nullptr || size == nullptr) return kNullPassed;
  if (e->output == nullptr || e->delivered) {
    *data = nullptr;
    *size = 0;
    return kOk;
  }
  // The size goes out as an int, so a stream above INT_MAX bytes is an error and not a truncated
  // number.
  if (e->output_size > static_cast<size_t>(INT_MAX)) {
    return fail(orvi_error_Encoder_plugin_error, orvi_suberror_Unspecified,
                "JPEG stream too large to hand out");
  }
  *data = e->output;
  *size = static_cast<int>(e->output_size);
  if (type) *type = orvi_encoded_data_type_HEVC_image;
  e->delivered = true;
  return kOk;
}

// Matched by position, so the order must follow the struct, above all for the entries without a
// label.
const orvi_encoder_plugin kEncoder = {
    /* plugin_api_version */ 3,
    /* compression_format */ orvi_compression_JPEG,
    /* id_name */ "libjpeg",
    /* priority */ kPriority,
    /* supports_lossy_compression */ 1,
    /* supports_lossless_compression */ 0,
    jpeg_plugin_name,
    orvi_plugin::no_plugin_state,
    orvi_plugin::no_plugin_state,
    jpeg_new_encoder,
    jpeg_free_encoder,
    Record::set_quality,
    Record::get_quality,
    jpeg_set_parameter_lossless,
    orvi_plugin::get_no_lossless,
    Record::set_logging_level,
    Record::get_logging_level,
    jpeg_list_parameters,
    Record::set_integer,
    Record::get_integer,
    orvi_plugin::set_no_boolean,
    orvi_plugin::get_no_boolean,
    jpeg_set_parameter_string,
    jpeg_get_parameter_string,
    jpeg_query_input_colorspace,
    jpeg_encode_image,
    jpeg_get_compressed_data,
    jpeg_query_input_colorspace2,
    /* query_encoded_size */ nullptr,
};

}  // namespace

// extern "C" gives this const object external linkage, which it would not have by default in C++.
// It refers to kEncoder, which is static and so lives as long as the module is loaded.
extern "C" __attribute__((visibility("default")))
const orvi_plugin_info plugin_info = {1, orvi_plugin_type_encoder, &kEncoder, nullptr};

ORVI_PLUGIN_FORMATS_NOTE(orvi_plugin_type_encoder, 1, {orvi_compression_JPEG});
