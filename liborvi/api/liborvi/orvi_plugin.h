/*
 * liborvi: plug-in records for decoders and encoders.
 */
#ifndef LIBORVI_ORVI_PLUGIN_H
#define LIBORVI_ORVI_PLUGIN_H

#include "liborvi/orvi.h"

#ifdef __cplusplus
extern "C" {
#endif

enum orvi_plugin_type { orvi_plugin_type_encoder = 0, orvi_plugin_type_decoder = 1 };

// The record a plug-in library exports under the data symbol "plugin_info".
struct orvi_plugin_info {
  int version;  // 1
  enum orvi_plugin_type type;
  const void* plugin;
  void* internal_handle;  // for the library's own use
};

// Decoder record. Versions 1 to 6 are accepted.
struct orvi_decoder_plugin {
  int plugin_api_version;

  const char* (*get_plugin_name)(void);
  void (*init_plugin)(void);
  void (*deinit_plugin)(void);

  // Priority for the format; 0 = not supported.
  int (*does_support_format)(enum orvi_compression_format format);

  struct orvi_error (*new_decoder)(void** decoder);
  void (*free_decoder)(void* decoder);
  // Feeds configuration data and coded image data, in this order.
  struct orvi_error (*push_data)(void* decoder, const void* data, size_t size);
  struct orvi_error (*decode_image)(void* decoder, struct orvi_image** out_img);

  // Version 2
  void (*set_strict_decoding)(void* decoder, int flag);

  // Version 3
  const char* id_name;

  // Version 4
  struct orvi_error (*decode_next_image)(void* decoder, struct orvi_image** out_img,
                                         const struct orvi_security_limits* limits);

  // Version 5: streaming decoding of a coded sequence, one decoder instance
  // for all its pictures, so that pictures can be predicted from others.
  //
  //   new_decoder
  //   push_data(configuration)            once, optional
  //   for each access unit / temporal unit, in decoding order:
  //     push_data2(unit, user_data)
  //     decode_next_image2 until it gives no picture
  //   flush_data
  //   decode_next_image2 until it gives no picture
  //   free_decoder
  //
  // push_data2 appends one complete unit (in the layout push_data takes:
  // length-prefixed NAL units, or OBUs). The plug-in may keep it until the
  // next decode_next_image2, which checks it against the limits before the
  // codec sees it. user_data is the caller's tag of the unit.
  struct orvi_error (*push_data2)(void* decoder, const void* data, size_t size,
                                  uintptr_t user_data);
  // The next picture in output order, with the user_data of the unit it was
  // coded in. With an Ok result and *out_img left NULL there is no picture
  // now: the decoder needs the next unit, or, after flush_data, it has given
  // out every picture. A picture beyond the limits is an error. The caller
  // owns the image.
  struct orvi_error (*decode_next_image2)(void* decoder, struct orvi_image** out_img,
                                          uintptr_t* out_user_data,
                                          const struct orvi_security_limits* limits);
  // The end of the units: pictures held back for reordering come out.
  // Nothing may be pushed afterwards.
  struct orvi_error (*flush_data)(void* decoder);

  // Version 6: threads and reuse.
  //
  // The most threads the decoder may run for its pictures, the calling
  // thread included (at least 1); 1: it decodes on the calling thread and
  // starts none. The core calls it after new_decoder or reset_decoder,
  // before any data is pushed. A codec that cannot start its threads
  // decodes on fewer (or on the calling thread) or fails with an error; it
  // never waits for threads that did not start.
  void (*set_decoding_threads)(void* decoder, int threads);
  // Readies the decoder for another image or stream as if it were new:
  // pushed data, pictures and settings are dropped, while the codec's
  // context (its memory and threads) may be kept for the next one, so that
  // a grid does not open one context for each tile. With an error the core
  // frees the decoder.
  struct orvi_error (*reset_decoder)(void* decoder);
};

struct orvi_encoder_parameter {
  int version;  // 2

  const char* name;
  enum orvi_encoder_parameter_type type;

  // The per-type area is an anonymous union, so that plug-ins name its
  // members directly (parameter->integer.minimum). C11 and C++ have
  // anonymous unions; in older C, GNU compilers take one as an extension.
  // clang-format off
#if defined(__GNUC__) && !defined(__cplusplus) && \
    (!defined(__STDC_VERSION__) || __STDC_VERSION__ < 201112L)
  __extension__
#endif
  union {
    // clang-format on
    struct {
      int default_value;
      uint8_t have_minimum_maximum;
      int minimum;
      int maximum;
      int* valid_values;
      int num_valid_values;
    } integer;

    struct {
      const char* default_value;
      const char* const* valid_values;
    } string;

    struct {
      int default_value;
    } boolean;

    void* reserved[4];
  };

  int has_default;
};

// Encoder record. Versions 1 to 3 are accepted.
struct orvi_encoder_plugin {
  int plugin_api_version;

  enum orvi_compression_format compression_format;
  const char* id_name;
  int priority;

  int supports_lossy_compression;
  int supports_lossless_compression;

  const char* (*get_plugin_name)(void);
  void (*init_plugin)(void);
  void (*cleanup_plugin)(void);

  struct orvi_error (*new_encoder)(void** encoder);
  void (*free_encoder)(void* encoder);

  struct orvi_error (*set_parameter_quality)(void* encoder, int quality);
  struct orvi_error (*get_parameter_quality)(void* encoder, int* quality);
  struct orvi_error (*set_parameter_lossless)(void* encoder, int lossless);
  struct orvi_error (*get_parameter_lossless)(void* encoder, int* lossless);
  struct orvi_error (*set_parameter_logging_level)(void* encoder, int logging);
  struct orvi_error (*get_parameter_logging_level)(void* encoder, int* logging);

  const struct orvi_encoder_parameter** (*list_parameters)(void* encoder);

  struct orvi_error (*set_parameter_integer)(void* encoder, const char* name, int value);
  struct orvi_error (*get_parameter_integer)(void* encoder, const char* name, int* value);
  struct orvi_error (*set_parameter_boolean)(void* encoder, const char* name, int value);
  struct orvi_error (*get_parameter_boolean)(void* encoder, const char* name, int* value);
  struct orvi_error (*set_parameter_string)(void* encoder, const char* name, const char* value);
  struct orvi_error (*get_parameter_string)(void* encoder, const char* name, char* value,
                                            int value_size);

  void (*query_input_colorspace)(enum orvi_colorspace* inout_colorspace,
                                 enum orvi_chroma* inout_chroma);

  struct orvi_error (*encode_image)(void* encoder, const struct orvi_image* image,
                                    enum orvi_image_input_class image_class);

  // Called until *data is NULL after the last piece.
  struct orvi_error (*get_compressed_data)(void* encoder, uint8_t** data, int* size,
                                           enum orvi_encoded_data_type* type);

  // Version 2
  void (*query_input_colorspace2)(void* encoder, enum orvi_colorspace* inout_colorspace,
                                  enum orvi_chroma* inout_chroma);

  // Version 3
  void (*query_encoded_size)(void* encoder, uint32_t input_width, uint32_t input_height,
                             uint32_t* encoded_width, uint32_t* encoded_height);
};

// Registration is process-wide.
LIBORVI_API struct orvi_error orvi_register_decoder_plugin(const struct orvi_decoder_plugin*);
LIBORVI_API struct orvi_error orvi_register_encoder_plugin(const struct orvi_encoder_plugin*);
LIBORVI_API struct orvi_error orvi_register_decoder(struct orvi_context* ctx,
                                                    const struct orvi_decoder_plugin*);

#ifdef __cplusplus
}
#endif

#endif
