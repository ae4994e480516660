/*
 * Drives one plug-in decoder instance through a sequence: start() makes and configures it, push()
 * feeds units, flush() ends the input and next() takes pictures out. The instance and the
 * m_flushed flag are the state that these calls share, and the destructor frees the instance.
 * Plug-in errors pass through stream_error(), and pictures are checked by the Decoder given to
 * start() before they are returned.
 */
#include "core/codec_stream.h"

#include "core/api_structs.h"
#include "core/security_limits.h"

namespace orvi {

namespace {

// Keeps the plug-in's own message; `what` fills in only when that message is empty.
Error stream_error(const orvi_error& err, const char* what) {
  Error e = Error::from_orvi_error(err);
  if (e.message.empty()) e.message = what;
  return e;
}

}  // namespace

// The version is tested before the stream functions are read, so a version 4 record is refused
// without touching those fields.
bool DecoderStream::is_supported_by(const orvi_decoder_plugin* plugin) {
  return plugin && plugin->plugin_api_version >= 5 && plugin->new_decoder && plugin->push_data2 &&
         plugin->decode_next_image2 && plugin->flush_data;
}

Result<std::unique_ptr<DecoderStream>> DecoderStream::start(const orvi_decoder_plugin* plugin,
                                                            PluginHold hold, const Decoder* decoder,
                                                            const orvi_decoding_options& options) {
  if (!is_supported_by(plugin)) {
    return Error(orvi_error_Decoder_plugin_error, orvi_suberror_Unspecified,
                 "Decoder plugin cannot decode streams");
  }
  auto config = decoder->read_bitstream_configuration_data();
  if (!config) return config.error();

  // The stream owns the instance from here on, so each early return below frees it through the
  // destructor.
  std::unique_ptr<DecoderStream> stream(new DecoderStream(plugin, std::move(hold), decoder));
  orvi_error err = plugin->new_decoder(&stream->m_instance);
  if (err.code != orvi_error_Ok) return stream_error(err, "Cannot create decoder");
  if (!stream->m_instance) {
    return Error(orvi_error_Decoder_plugin_error, orvi_suberror_Unspecified,
                 "Decoder plugin created no decoder");
  }
  if (plugin->set_strict_decoding) {
    plugin->set_strict_decoding(stream->m_instance, options.strict_decoding);
  }
  set_plugin_decoding_threads(plugin, stream->m_instance, decoder->get_expected_pixels());
  if (Error selection = decoder->apply_layer_selection(plugin, stream->m_instance)) {
    return selection;
  }
  // push_data is not part of is_supported_by(), because it is needed only when there is
  // configuration data to push.
  if (!config->empty()) {
    if (!plugin->push_data) {
      return Error(orvi_error_Decoder_plugin_error, orvi_suberror_Unspecified,
                   "Decoder plugin has no 'push_data' function");
    }
    err = plugin->push_data(stream->m_instance, config->data(), config->size());
    if (err.code != orvi_error_Ok) return stream_error(err, "Cannot push configuration data");
  }
  return stream;
}

DecoderStream::~DecoderStream() {
  if (m_instance && m_plugin->free_decoder) m_plugin->free_decoder(m_instance);
}

Error DecoderStream::push(const std::vector<uint8_t>& unit, uintptr_t user_data) {
  if (m_flushed) {
    return Error(orvi_error_Usage_error, orvi_suberror_Unspecified,
                 "Data pushed after the end of the stream");
  }
  orvi_error err = m_plugin->push_data2(m_instance, unit.data(), unit.size(), user_data);
  if (err.code != orvi_error_Ok) return stream_error(err, "Cannot push image data");
  return Error::Ok;
}

Error DecoderStream::flush() {
  if (m_flushed) return Error::Ok;
  // Set before the call, so a failed flush also closes the stream to push() and flush_data is not
  // called a second time.
  m_flushed = true;
  orvi_error err = m_plugin->flush_data(m_instance);
  if (err.code != orvi_error_Ok) return stream_error(err, "Cannot end the stream");
  return Error::Ok;
}

Result<DecoderStream::Picture> DecoderStream::next(const orvi_security_limits* limits) {
  orvi_image* out_img = nullptr;
  Picture picture;
  orvi_error err = m_plugin->decode_next_image2(m_instance, &out_img, &picture.user_data,
                                                limits ? limits : &global_security_limits);
  // Remembered because the wrapper is deleted before the error check, which keeps a failing call
  // that still returned an image from leaking it. It also tells a wrapper without pixels, an
  // error, from no picture yet, which returns an empty Picture.
  const bool given = out_img != nullptr;
  if (given) {
    picture.image = out_img->image;
    delete out_img;
  }
  if (err.code != orvi_error_Ok) return stream_error(err, "Decoding failed");
  if (given && !picture.image) {
    return Error(orvi_error_Decoder_plugin_error, orvi_suberror_Decoder_returned_no_image,
                 "Decoder plugin returned an empty image");
  }
  if (picture.image) {
    if (Error err = keep_handed_over_planes(m_plugin, m_hold, *picture.image,
                                            limits ? limits : &global_security_limits)) {
      return err;
    }
    // Without a list for format differences, another chroma format or depth is refused just like a
    // wrong size.
    if (Error mismatch = m_decoder->check_decoded_image(*picture.image)) return mismatch;
  }
  return picture;
}

}  // namespace orvi
