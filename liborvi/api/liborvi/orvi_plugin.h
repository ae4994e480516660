/**
 * @file orvi_plugin.h
 * @brief Plug-in records for decoders and encoders.
 *
 * A codec reaches the library through a record of function pointers: a
 * struct orvi_decoder_plugin or struct orvi_encoder_plugin. A plug-in
 * library (a shared object in the plug-in directory, see orvi_init())
 * exports a struct orvi_plugin_info that points at its record; a program may
 * also register records of its own with orvi_register_decoder_plugin() and
 * orvi_register_encoder_plugin().
 *
 * Threads: the library may call a record's functions from several threads at
 * once, for different decoder or encoder instances; one instance is used by
 * one thread at a time. init_plugin and deinit_plugin (cleanup_plugin) are
 * called under the library's registry lock.
 */
#ifndef LIBORVI_ORVI_PLUGIN_H
#define LIBORVI_ORVI_PLUGIN_H

#include "liborvi/orvi.h"

#ifdef __cplusplus
extern "C" {
#endif

/**
 * @defgroup orvi_plugins Plug-in records
 * @brief The records through which decoders and encoders reach the library.
 * @{
 */

/**
 * @struct orvi_decoder_plugin
 * A decoder record. Versions 1 to 8 are accepted. Registration refuses
 * another version (orvi_error_Usage_error,
 * orvi_suberror_Unsupported_plugin_version) and a record that leaves empty a
 * function its version requires (orvi_error_Usage_error,
 * orvi_suberror_Invalid_parameter_value): does_support_format, new_decoder,
 * free_decoder, push_data and decode_image from version 1,
 * decode_next_image from version 4, push_data2, decode_next_image2 and
 * flush_data from version 5. The other functions are called only when they
 * are filled. Fields after those of the record's version are not read.
 *
 * The decoder functions take the decoder instance that new_decoder made.
 * Errors they return are handed to the caller of the library; their message
 * texts must stay valid while the plug-in is loaded.
 */

/** What a struct orvi_plugin_info points at. */
enum orvi_plugin_type {
  orvi_plugin_type_encoder = 0, /**< a struct orvi_encoder_plugin */
  orvi_plugin_type_decoder = 1  /**< a struct orvi_decoder_plugin */
};

/** The record a plug-in library exports under the data symbol
 *  "plugin_info". The loader refuses a library without it, with a NULL
 *  plugin, or of an unknown type (orvi_error_Plugin_loading_error,
 *  orvi_suberror_Plugin_loading_error). */
struct orvi_plugin_info {
  /** The version of this record: 1. */
  int version;  // 1
  /** Whether plugin is a decoder or an encoder record. */
  enum orvi_plugin_type type;
  /** The decoder or encoder record; it lives as long as the library is
   *  loaded. */
  const void* plugin;
  /** Reserved for the library; a plug-in leaves it NULL. */
  void* internal_handle;  // for the library's own use
};

// Decoder record. Versions 1 to 8 are accepted.
struct orvi_decoder_plugin {
  /** The version of the record's layout, 1 to 8. Version 8 adds no
   *  function: it says that the decoder may hand its pictures over with
   *  orvi_image_add_external_plane(). */
  int plugin_api_version;

  /** The name people read ("libde265 HEVC decoder"), a static text. */
  const char* (*get_plugin_name)(void);
  /** Called once when the record is registered. May be NULL. */
  void (*init_plugin)(void);
  /** Called once when the record is unregistered (the plug-in libraries are
   *  unloaded by orvi_deinit()). May be NULL. */
  void (*deinit_plugin)(void);

  /** The priority of the decoder for the format, larger is preferred; 0: it
   *  does not decode the format. */
  int (*does_support_format)(enum orvi_compression_format format);

  /** Makes a decoder instance and writes it to *decoder. */
  struct orvi_error (*new_decoder)(void** decoder);
  /** Frees an instance of new_decoder. */
  void (*free_decoder)(void* decoder);
  /** Feeds configuration data and coded image data, in this order. For
   *  HEVC, AVC and VVC: NAL units, each after a 4-byte big-endian length;
   *  for AV1: OBUs. */
  struct orvi_error (*push_data)(void* decoder, const void* data, size_t size);
  /** Decodes what was pushed into a new image (*out_img), which the caller
   *  owns. */
  struct orvi_error (*decode_image)(void* decoder, struct orvi_image** out_img);

  /** Version 2: asks the decoder to refuse data that does not follow its
   *  standard (flag 1) or to be lenient (0). May be NULL. */
  void (*set_strict_decoding)(void* decoder, int flag);

  /** Version 3: the short name that selects the decoder (decoder_id of
   *  struct orvi_decoding_options), a static text. */
  const char* id_name;

  /** Version 4: decode_image with the context's security limits; a picture
   *  beyond the limits is an error (orvi_error_Resource_limit_exceeded). The
   *  caller owns the image. */
  struct orvi_error (*decode_next_image)(void* decoder, struct orvi_image** out_img,
                                         const struct orvi_security_limits* limits);

  /** Version 5: appends one complete access unit or temporal unit for
   *  streaming decoding of a coded sequence, tagged with the caller's
   *  user_data (see below). */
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
  /** Version 5: the next picture in output order. */
  // The next picture in output order, with the user_data of the unit it was
  // coded in. With an Ok result and *out_img left NULL there is no picture
  // now: the decoder needs the next unit, or, after flush_data, it has given
  // out every picture. A picture beyond the limits is an error. The caller
  // owns the image.
  struct orvi_error (*decode_next_image2)(void* decoder, struct orvi_image** out_img,
                                          uintptr_t* out_user_data,
                                          const struct orvi_security_limits* limits);
  /** Version 5: no more units follow. */
  // The end of the units: pictures held back for reordering come out.
  // Nothing may be pushed afterwards.
  struct orvi_error (*flush_data)(void* decoder);

  /** Version 6: the most threads the decoder may run. May be NULL. */
  // Version 6: threads and reuse.
  //
  // The most threads the decoder may run for its pictures, the calling
  // thread included (at least 1); 1: it decodes on the calling thread and
  // starts none. The core calls it after new_decoder or reset_decoder,
  // before any data is pushed. A codec that cannot start its threads
  // decodes on fewer (or on the calling thread) or fails with an error; it
  // never waits for threads that did not start.
  void (*set_decoding_threads)(void* decoder, int threads);
  /** Version 6: readies the instance for a new image or stream. May be
   *  NULL: the core then makes a new instance. */
  // Readies the decoder for another image or stream as if it were new:
  // pushed data, pictures and settings are dropped, while the codec's
  // context (its memory and threads) may be kept for the next one, so that
  // a grid does not open one context for each tile. With an error the core
  // frees the decoder.
  struct orvi_error (*reset_decoder)(void* decoder);

  /** Version 7: chooses the operating point and the output layer of a
   *  layered image. May be NULL: such images are then refused. */
  // Version 7: layered images.
  //
  // Chooses what the decoder puts out of a coded image of several layers:
  // the operating point of the decode (0 is the codec's default), and the
  // layer whose picture is output, or -1 for the highest layer of that
  // operating point. For AV1 the layer is the spatial_id of the frame. The
  // core calls it after new_decoder or reset_decoder, before any data is
  // pushed, and only for an image that makes such a choice; reset_decoder
  // returns to 0 and -1. A choice the decoder cannot follow is an error,
  // now or when decoding (no picture of that layer). Images with such a
  // choice are refused for records without this function.
  struct orvi_error (*select_layer)(void* decoder, int operating_point, int layer);

  // Version 8: pictures handed over.
  //
  // The images that the decoder gives out may hold planes over memory of
  // its own (its codec's picture), added with orvi_image_add_external_plane
  // instead of copied. The plug-in's library stays loaded while such a
  // plane lives, also after its decoder instance, its context and
  // orvi_deinit are gone. Planes that decoders of older records add that
  // way are copied by the library as soon as it gets the image.
};

/**
 * Adds a plane to an image over memory that the caller (a decoder plug-in)
 * owns, instead of a copy: the image takes the memory over, and gives it
 * back with release(release_arg) exactly once, when the last image that
 * holds the plane lets it go. That may happen on any thread, after the
 * decoder instance is freed; release must not call the library.
 *
 * The memory holds height rows of stride bytes from data; a sample takes 1
 * byte for bit depths up to 8 and 2 bytes (native order, data and stride
 * even) up to 16. From the call on, the memory is the image's alone: the
 * library and its callers may write into it, and the codec must no longer
 * read or write it (a picture it keeps as a reference is copied instead).
 *
 * @param image The image, of orvi_image_create().
 * @param channel A planar channel (not orvi_channel_interleaved) that the
 *        image does not have yet.
 * @param width The width of the plane in samples (at least 1).
 * @param height The height of the plane in rows (at least 1).
 * @param bit_depth The significant bits of a sample, 1 to 16.
 * @param data The first sample of the first row.
 * @param stride The bytes from one row to the next, at least a row's.
 * @param release Gives the memory back; not NULL.
 * @param release_arg Passed to release.
 * @return orvi_error_Ok. (orvi_error_Usage_error,
 *         orvi_suberror_Null_pointer_argument) for a NULL image, data or
 *         release; (orvi_error_Usage_error,
 *         orvi_suberror_Invalid_parameter_value) for another channel, size,
 *         depth or stride that is refused; (orvi_error_Memory_allocation_error,
 *         orvi_suberror_Security_limit_exceeded) for a plane beyond the
 *         default security limits. With an error the plane is not added and
 *         release is not called: the memory stays the caller's.
 */
LIBORVI_API struct orvi_error orvi_image_add_external_plane(
    struct orvi_image* image, enum orvi_channel channel, int width, int height, int bit_depth,
    uint8_t* data, size_t stride, void (*release)(void* release_arg), void* release_arg);

/**
 * A parameter that an encoder offers, listed by list_parameters of struct
 * orvi_encoder_plugin. Callers read it through
 * orvi_encoder_parameter_get_name() and the calls beside it.
 */
struct orvi_encoder_parameter {
  /** The version of this record: 2. */
  int version;  // 2

  /** The name that the parameter calls take (orvi_encoder_set_parameter()). */
  const char* name;
  /** The type of the value, which says which member of the union holds. */
  enum orvi_encoder_parameter_type type;

  // The per-type area is an anonymous union, so that plug-ins name its
  // members directly (parameter->integer.minimum). C11 and C++ have
  // anonymous unions; in older C, GNU compilers take one as an extension.
  // clang-format off
#if defined(__GNUC__) && !defined(__cplusplus) && \
    (!defined(__STDC_VERSION__) || __STDC_VERSION__ < 201112L)
  __extension__
#endif
  /** The per-type area. */
  union {
    // clang-format on
    /** An integer parameter (orvi_encoder_parameter_type_integer). */
    struct {
      /** The default, when has_default is set. */
      int default_value;
      /** 1: minimum and maximum bound the value. */
      uint8_t have_minimum_maximum;
      /** The smallest valid value. */
      int minimum;
      /** The largest valid value. */
      int maximum;
      /** num_valid_values values that alone are valid, or NULL. */
      int* valid_values;
      /** The number of valid_values. */
      int num_valid_values;
    } integer;

    /** A string parameter (orvi_encoder_parameter_type_string). */
    struct {
      /** The default, when has_default is set. */
      const char* default_value;
      /** The valid texts, ending with NULL; NULL when any text is valid. */
      const char* const* valid_values;
    } string;

    /** A boolean parameter (orvi_encoder_parameter_type_boolean). */
    struct {
      /** The default (0 or 1), when has_default is set. */
      int default_value;
    } boolean;

    /** Holds the size of the area for later types. */
    void* reserved[4];
  };

  /** 1: the parameter has a default value. */
  int has_default;
};

/**
 * An encoder record. Versions 1 to 3 are accepted. Registration refuses
 * another version (orvi_error_Usage_error,
 * orvi_suberror_Unsupported_plugin_version) and a record without
 * new_encoder, free_encoder, encode_image or get_compressed_data
 * (orvi_error_Usage_error, orvi_suberror_Invalid_parameter_value). The
 * other functions are called only when they are filled.
 */
struct orvi_encoder_plugin {
  /** The version of the record's layout, 1 to 3. */
  int plugin_api_version;

  /** The format the encoder writes. */
  enum orvi_compression_format compression_format;
  /** The short name of the encoder ("x265"), a static text. */
  const char* id_name;
  /** Among encoders of one format the largest priority is the default. */
  int priority;

  /** 1: the encoder compresses lossily. */
  int supports_lossy_compression;
  /** 1: the encoder compresses losslessly. */
  int supports_lossless_compression;

  /** The name people read, a static text. */
  const char* (*get_plugin_name)(void);
  /** Called once when the record is registered. May be NULL. */
  void (*init_plugin)(void);
  /** Called once when the record is unregistered. May be NULL. */
  void (*cleanup_plugin)(void);

  /** Makes an encoder instance and writes it to *encoder. */
  struct orvi_error (*new_encoder)(void** encoder);
  /** Frees an instance of new_encoder. */
  void (*free_encoder)(void* encoder);

  /** Sets the lossy quality, 0 (smallest) to 100 (best). */
  struct orvi_error (*set_parameter_quality)(void* encoder, int quality);
  /** Reads the lossy quality. */
  struct orvi_error (*get_parameter_quality)(void* encoder, int* quality);
  /** Switches lossless coding on (1) or off (0). */
  struct orvi_error (*set_parameter_lossless)(void* encoder, int lossless);
  /** Reads whether lossless coding is on. */
  struct orvi_error (*get_parameter_lossless)(void* encoder, int* lossless);
  /** Sets how much the codec reports (0: nothing). */
  struct orvi_error (*set_parameter_logging_level)(void* encoder, int logging);
  /** Reads the logging level. */
  struct orvi_error (*get_parameter_logging_level)(void* encoder, int* logging);

  /** The encoder's parameters: a list that ends with NULL and lives as long
   *  as the plug-in. */
  const struct orvi_encoder_parameter** (*list_parameters)(void* encoder);

  /** Sets an integer parameter; orvi_error_unsupported_parameter for an
   *  unknown name, orvi_error_invalid_parameter_value for a refused value. */
  struct orvi_error (*set_parameter_integer)(void* encoder, const char* name, int value);
  /** Reads an integer parameter. */
  struct orvi_error (*get_parameter_integer)(void* encoder, const char* name, int* value);
  /** Sets a boolean parameter (0 or 1). */
  struct orvi_error (*set_parameter_boolean)(void* encoder, const char* name, int value);
  /** Reads a boolean parameter. */
  struct orvi_error (*get_parameter_boolean)(void* encoder, const char* name, int* value);
  /** Sets a string parameter; the text is copied. */
  struct orvi_error (*set_parameter_string)(void* encoder, const char* name, const char* value);
  /** Writes a string parameter into value, value_size bytes with the NUL. */
  struct orvi_error (*get_parameter_string)(void* encoder, const char* name, char* value,
                                            int value_size);

  /** Changes the colourspace and chroma offered to the form the encoder
   *  takes as input; the library converts the image to it. */
  void (*query_input_colorspace)(enum orvi_colorspace* inout_colorspace,
                                 enum orvi_chroma* inout_chroma);

  /** Encodes one image of the class given. */
  struct orvi_error (*encode_image)(void* encoder, const struct orvi_image* image,
                                    enum orvi_image_input_class image_class);

  /** Hands out the coded data of the last image, one piece a call: *data
   *  and *size (the bytes stay the encoder's until the next call), *type
   *  what the piece is. A negative size or no data at all is an error
   *  (orvi_error_Encoder_plugin_error). */
  // Called until *data is NULL after the last piece.
  struct orvi_error (*get_compressed_data)(void* encoder, uint8_t** data, int* size,
                                           enum orvi_encoded_data_type* type);

  /** Version 2: query_input_colorspace for this instance (its settings may
   *  matter). Used instead of query_input_colorspace when filled. */
  void (*query_input_colorspace2)(void* encoder, enum orvi_colorspace* inout_colorspace,
                                  enum orvi_chroma* inout_chroma);

  /** Version 3: the size of the coded picture for an input size, where the
   *  codec pads it; used when the coded data does not tell. May be NULL. */
  void (*query_encoded_size)(void* encoder, uint32_t input_width, uint32_t input_height,
                             uint32_t* encoded_width, uint32_t* encoded_height);
};

/**
 * Registers a decoder record (the argument) for the whole process, beside the built-in
 * decoders and the loaded plug-ins. Registering a record twice has no
 * further effect; init_plugin is called on the first registration. The
 * record must stay valid while the process uses the library. May be called
 * from any thread.
 *
 * @return orvi_error_Ok; (orvi_error_Usage_error,
 *         orvi_suberror_Null_pointer_argument) for NULL,
 *         (orvi_error_Usage_error, orvi_suberror_Unsupported_plugin_version)
 *         for a version outside 1 to 8, (orvi_error_Usage_error,
 *         orvi_suberror_Invalid_parameter_value) for a required function
 *         left empty. The message texts are static.
 */
LIBORVI_API struct orvi_error orvi_register_decoder_plugin(const struct orvi_decoder_plugin*);
/**
 * Registers an encoder record for the whole process, as
 * orvi_register_decoder_plugin() does for decoders (versions 1 to 3).
 *
 * @return orvi_error_Ok, or the errors of orvi_register_decoder_plugin().
 */
LIBORVI_API struct orvi_error orvi_register_encoder_plugin(const struct orvi_encoder_plugin*);
/**
 * Registers the decoder record (the second argument) as
 * orvi_register_decoder_plugin() does: registration is for the whole
 * process, the context is not used.
 *
 * @param ctx Not used; may be NULL.
 * @return The result of orvi_register_decoder_plugin().
 */
LIBORVI_API struct orvi_error orvi_register_decoder(struct orvi_context* ctx,
                                                    const struct orvi_decoder_plugin*);

/** @} */

#ifdef __cplusplus
}
#endif

#endif
