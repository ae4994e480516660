#include "core/codec.h"

#include <string>

#include "core/api_structs.h"
#include "core/plugin_registry.h"
#include "core/security_limits.h"

namespace orvi {

namespace {

// A plug-in's error, passed on with its codes; a missing text is filled in.
Error plugin_error(const orvi_error& err, const char* what) {
  Error e = Error::from_orvi_error(err);
  if (e.message.empty()) e.message = what;
  return e;
}

Error missing_callback(const char* which) {
  return Error(orvi_error_Decoder_plugin_error, orvi_suberror_Unspecified,
               std::string("Decoder plugin has no '") + which + "' function");
}

// Frees the plug-in's decoder instance on every way out.
class PluginDecoderInstance {
 public:
  explicit PluginDecoderInstance(const orvi_decoder_plugin* plugin) : m_plugin(plugin) {}
  ~PluginDecoderInstance() {
    if (m_decoder && m_plugin->free_decoder) m_plugin->free_decoder(m_decoder);
  }
  PluginDecoderInstance(const PluginDecoderInstance&) = delete;
  PluginDecoderInstance& operator=(const PluginDecoderInstance&) = delete;

  void** out() { return &m_decoder; }
  void* get() const { return m_decoder; }

 private:
  const orvi_decoder_plugin* m_plugin;
  void* m_decoder = nullptr;
};

}  // namespace

Result<std::shared_ptr<OrviPixelImage>> Decoder::decode_single_frame_from_compressed_data(
    const orvi_decoding_options& options, const orvi_security_limits* limits) {
  const orvi_decoder_plugin* plugin = get_decoder(get_compression_format(), options.decoder_id);
  if (!plugin) {
    if (options.decoder_id) {
      return Error(
          orvi_error_Plugin_loading_error, orvi_suberror_No_matching_decoder_installed,
          std::string("No decoder '") + options.decoder_id + "' for this compression format");
    }
    return Error(orvi_error_Plugin_loading_error, orvi_suberror_No_matching_decoder_installed,
                 "No decoder for compression format " +
                     std::to_string(static_cast<int>(get_compression_format())));
  }
  return decode_with_plugin(plugin, options, limits);
}

Result<std::shared_ptr<OrviPixelImage>> Decoder::decode_with_plugin(
    const orvi_decoder_plugin* plugin, const orvi_decoding_options& options,
    const orvi_security_limits* limits) const {
  if (!plugin) {
    return Error(orvi_error_Plugin_loading_error, orvi_suberror_No_matching_decoder_installed,
                 "No decoder plugin");
  }
  if (!plugin->new_decoder) return missing_callback("new_decoder");
  if (!plugin->push_data) return missing_callback("push_data");
  if (!plugin->decode_image) return missing_callback("decode_image");

  auto config = read_bitstream_configuration_data();
  if (!config) return config.error();

  auto data = m_data_extent.read_data();
  if (!data) return data.error();

  PluginDecoderInstance decoder(plugin);
  orvi_error err = plugin->new_decoder(decoder.out());
  if (err.code != orvi_error_Ok) {
    return plugin_error(err, "Cannot create decoder");
  }

  if (plugin->plugin_api_version >= 2 && plugin->set_strict_decoding) {
    plugin->set_strict_decoding(decoder.get(), options.strict_decoding);
  }

  if (!config->empty()) {
    err = plugin->push_data(decoder.get(), config->data(), config->size());
    if (err.code != orvi_error_Ok) {
      return plugin_error(err, "Cannot push configuration data");
    }
  }

  err = plugin->push_data(decoder.get(), data->data(), data->size());
  if (err.code != orvi_error_Ok) {
    return plugin_error(err, "Cannot push image data");
  }

  orvi_image* out_img = nullptr;
  err = plugin->decode_image(decoder.get(), &out_img);
  std::shared_ptr<OrviPixelImage> image;
  if (out_img) {
    image = out_img->image;
    delete out_img;
  }
  if (err.code != orvi_error_Ok) {
    return plugin_error(err, "Decoding failed");
  }
  if (!image) {
    return Error(orvi_error_Decoder_plugin_error, orvi_suberror_Decoder_returned_no_image,
                 "Decoder plugin returned no image");
  }

  (void)limits;  // the plug-in allocates the image itself
  return image;
}

Result<std::shared_ptr<OrviPixelImage>> Decoder_plugin::decode_single_frame_from_compressed_data(
    const orvi_decoding_options& options, const orvi_security_limits* limits) {
  return decode_with_plugin(m_plugin, options, limits);
}

Result<Encoder::CodedImageData> Encoder_plugin::encode(const std::shared_ptr<OrviPixelImage>& image,
                                                       orvi_encoder* encoder,
                                                       const orvi_encoding_options& options,
                                                       orvi_image_input_class input_class) {
  (void)options;
  if (!image) {
    return Error(orvi_error_Usage_error, orvi_suberror_Null_pointer_argument, "No image to encode");
  }
  if (!encoder) {
    return Error(orvi_error_Usage_error, orvi_suberror_Null_pointer_argument, "No encoder");
  }

  const orvi_encoder_plugin* plugin = m_plugin ? m_plugin : encoder->plugin;
  if (!plugin || !plugin->encode_image || !plugin->get_compressed_data) {
    return Error(orvi_error_Encoder_plugin_error, orvi_suberror_Unspecified,
                 "Encoder plugin cannot encode images");
  }

  if (!encoder->encoder) {
    orvi_error err = encoder->alloc();
    if (err.code != orvi_error_Ok) return Error::from_orvi_error(err);
  }

  orvi_image input;
  input.image = image;
  orvi_error err = plugin->encode_image(encoder->encoder, &input, input_class);
  if (err.code != orvi_error_Ok) {
    return plugin_error(err, "Encoding failed");
  }

  CodedImageData coded;
  for (;;) {
    // The plug-in may leave the outputs untouched: a null pointer ends the data.
    uint8_t* data = nullptr;
    int size = 0;
    orvi_encoded_data_type type = orvi_encoded_data_type_HEVC_image;
    err = plugin->get_compressed_data(encoder->encoder, &data, &size, &type);
    if (err.code != orvi_error_Ok) {
      return plugin_error(err, "Cannot get the coded data");
    }
    if (data == nullptr) break;
    if (size < 0) {
      return Error(orvi_error_Encoder_plugin_error, orvi_suberror_Unspecified,
                   "Encoder plugin returned a negative data size");
    }
    coded.append(data, static_cast<size_t>(size));
  }

  if (plugin->plugin_api_version >= 3 && plugin->query_encoded_size) {
    uint32_t w = image->get_width(), h = image->get_height();
    plugin->query_encoded_size(encoder->encoder, image->get_width(), image->get_height(), &w, &h);
    if (w != image->get_width() || h != image->get_height()) {
      coded.encoded_image_width = w;
      coded.encoded_image_height = h;
    }
  }

  return coded;
}

}  // namespace orvi
