/*
 * Runs codec plug-ins to turn coded data into images and images into coded data. A decode chooses
 * a plug-in along with a hold on its library, reads the configuration and the coded data, makes or
 * reuses a decoder instance, pushes both, takes the picture out and compares it with what the item
 * and configuration announce. While a DecoderReuse scope is open on the thread, an instance whose
 * decode went well waits in a thread-local list for the next one. Encoding hands the image to the
 * plug-in, pulls out coded pieces until none is left and joins them with assemble().
 */
#include "core/codec.h"

#include <algorithm>
#include <new>
#include <string>
#include <utility>

#include "core/api_structs.h"
#include "core/plugin_registry.h"
#include "core/security_limits.h"
#include "core/thread_budget.h"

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

// The idle decoder instances kept on this thread by a DecoderReuse scope,
// each with the hold on its plug-in's library.
struct IdleInstance {
  // Valid only as long as hold keeps the library loaded, so the two are stored and dropped
  // together.
  const orvi_decoder_plugin* plugin;
  void* instance;
  PluginHold hold;
};
struct ReusedInstances {
  std::vector<IdleInstance> idle;
};
// Null outside a DecoderReuse scope. Each thread has its own list, so no lock is needed and an
// instance is reused only on the thread that shelved it.
thread_local ReusedInstances* t_reused = nullptr;

// The version is tested first, so that select_layer is not read from a plug-in record older than
// version 7.
bool can_select_layer(const orvi_decoder_plugin* plugin) {
  return plugin->plugin_api_version >= 7 && plugin->select_layer;
}

// free_decoder is required as well as reset_decoder, because create() and the end of the scope
// call it on shelved instances without a null test.
bool can_reuse(const orvi_decoder_plugin* plugin) {
  return plugin->plugin_api_version >= 6 && plugin->reset_decoder && plugin->free_decoder;
}

// A decoder instance of the plug-in: a new one, or one that a DecoderReuse
// scope kept, reset. It is freed on every way out, or handed back to the
// scope when the decode went well. The plug-in's library stays loaded while
// the instance lives.
class PluginDecoderInstance {
 public:
  PluginDecoderInstance(const orvi_decoder_plugin* plugin, PluginHold hold)
      : m_plugin(plugin), m_hold(std::move(hold)) {}
  ~PluginDecoderInstance() {
    if (m_decoder == nullptr) return;
    // Shelving needs a successful decode, an open scope and a plug-in that can reset. If the list
    // cannot grow, the exception ends here and the instance is freed below; it must not leave a
    // destructor.
    if (m_keep && t_reused && can_reuse(m_plugin)) {
      try {
        t_reused->idle.push_back(IdleInstance{m_plugin, m_decoder, m_hold});
        return;
      } catch (const std::bad_alloc&) {
      }
    }
    if (m_plugin->free_decoder) m_plugin->free_decoder(m_decoder);
  }
  // Not copyable: two owners of one m_decoder would free or shelve it twice.
  PluginDecoderInstance(const PluginDecoderInstance&) = delete;
  PluginDecoderInstance& operator=(const PluginDecoderInstance&) = delete;

  // Takes the first idle instance of the same plug-in and resets it. With none idle, or after a
  // failed reset, a new one is made, so a failed reset is not reported to the caller.
  orvi_error create() {
    if (t_reused && can_reuse(m_plugin)) {
      auto& idle = t_reused->idle;
      for (auto it = idle.begin(); it != idle.end(); ++it) {
        if (it->plugin != m_plugin) continue;
        void* instance = it->instance;
        // Taken off the list before the reset, so that an instance that fails it cannot be found
        // again. The library stays loaded through m_hold although the entry's own hold goes here.
        idle.erase(it);
        if (m_plugin->reset_decoder(instance).code == orvi_error_Ok) {
          m_decoder = instance;
          return orvi_error_ok;
        }
        m_plugin->free_decoder(instance);
        break;
      }
    }
    return m_plugin->new_decoder(&m_decoder);
  }

  // The decode went well: the instance may serve the next one.
  void keep() { m_keep = true; }
  void* get() const { return m_decoder; }

 private:
  const orvi_decoder_plugin* m_plugin;
  // Members are destroyed after the destructor body has run, so the library is still held while
  // free_decoder is called.
  PluginHold m_hold;
  void* m_decoder = nullptr;
  // False until keep() is called, so each early return from a decode frees the instance instead of
  // shelving it in an unknown state.
  bool m_keep = false;
};

}  // namespace

// Only the outermost scope on a thread makes the list; an inner one finds t_reused set and leaves
// it alone. If the allocation fails, t_reused stays null and decodes go on without reuse.
DecoderReuse::DecoderReuse() {
  if (t_reused == nullptr) {
    m_owned = new (std::nothrow) ReusedInstances;
    t_reused = static_cast<ReusedInstances*>(m_owned);
  }
}

// A scope has to end on the thread where it began, since t_reused is that thread's pointer.
DecoderReuse::~DecoderReuse() {
  if (m_owned == nullptr) return;
  auto* reused = static_cast<ReusedInstances*>(m_owned);
  t_reused = nullptr;
  for (IdleInstance& idle : reused->idle) {
    // The instance is freed before its hold is dropped: the code of free_decoder lies in the
    // library that the hold keeps loaded.
    idle.plugin->free_decoder(idle.instance);
    idle.hold.reset();
  }
  delete reused;
}

// Deals with planes whose memory the plug-in supplied. Before record version 8 they are copied,
// which is subject to the limits and can fail. From version 8 on they stay in place and the image
// receives the hold, so that the library outlasts the decode.
Error keep_handed_over_planes(const orvi_decoder_plugin* plugin, const PluginHold& hold,
                              OrviPixelImage& image, const orvi_security_limits* limits) {
  if (!image.has_foreign_planes()) return Error::Ok;
  if (plugin->plugin_api_version < 8) return image.copy_foreign_planes(limits);
  image.keep_with_foreign_planes(hold);
  return Error::Ok;
}

void set_plugin_decoding_threads(const orvi_decoder_plugin* plugin, void* decoder,
                                 uint64_t pixels) {
  if (plugin->plugin_api_version < 6 || !plugin->set_decoding_threads) return;
  constexpr uint64_t kPixelsPerCodecThread = 256 * 256;
  int threads = codec_threads();
  if (pixels > 0) {
    // Rounds up to one thread per 65536 pixels: 1000x1000 pixels give (1000000 + 65535) / 65536 =
    // 16, so a budget of 32 threads drops to 16 while a budget of 8 stays. A pixel count of 0
    // leaves the budget as it is.
    const uint64_t useful =
        std::max<uint64_t>(1, (pixels + kPixelsPerCodecThread - 1) / kPixelsPerCodecThread);
    if (useful < static_cast<uint64_t>(threads)) threads = static_cast<int>(useful);
  }
  plugin->set_decoding_threads(decoder, threads);
}

// Tries the chosen plug-in first and the others of the format only when no decoder could be made
// for the job. A failure in reading, pushing or decoding the data is final.
Result<std::shared_ptr<OrviPixelImage>> Decoder::decode_single_frame_from_compressed_data(
    const orvi_decoding_options& options, const orvi_security_limits* limits) {
  PluginHold hold;
  auto plugin = find_plugin(options, &hold);
  if (!plugin) return plugin.error();
  bool not_made = false;
  auto decoded = decode_with_plugin(*plugin, hold, options, limits, &not_made);
  // A decoder asked for by id is not replaced by another one.
  if (!not_made || options.decoder_id) return decoded;

  // holds runs parallel to others: holds[i] keeps the library of others[i] loaded, for the whole
  // loop.
  std::vector<PluginHold> holds;
  const auto others = get_decoders(get_compression_format(), &holds);
  for (size_t i = 0; i < others.size(); i++) {
    if (others[i] == *plugin) continue;
    not_made = false;
    auto again = decode_with_plugin(others[i], holds[i], options, limits, &not_made);
    // The first plug-in that gets past creation settles the result, even if that result is an
    // error.
    if (!not_made) return again;
  }
  return decoded;  // the first plug-in's error
}

// The caller must keep hold alive for as long as it uses the returned plug-in.
Result<const orvi_decoder_plugin*> Decoder::find_plugin(const orvi_decoding_options& options,
                                                        PluginHold* hold) const {
  const orvi_decoder_plugin* plugin =
      get_decoder(get_compression_format(), options.decoder_id, hold);
  if (!plugin) {
    if (options.decoder_id) {
      return Error(
          orvi_error_Plugin_loading_error, orvi_suberror_No_matching_decoder_installed,
          std::string("No decoder '") + options.decoder_id + "' for this compression format");
    }
    return Error(orvi_error_Plugin_loading_error, orvi_suberror_No_matching_decoder_installed,
                 no_decoder_message(get_compression_format()));
  }
  return plugin;
}

// Does one complete decode with one plug-in. *not_made is set only when the plug-in cannot select
// the wanted layer or cannot create an instance, the two cases where another plug-in is worth
// trying; not_made may be null.
Result<std::shared_ptr<OrviPixelImage>> Decoder::decode_with_plugin(
    const orvi_decoder_plugin* plugin, const PluginHold& hold, const orvi_decoding_options& options,
    const orvi_security_limits* limits, bool* not_made) const {
  if (!plugin) {
    return Error(orvi_error_Plugin_loading_error, orvi_suberror_No_matching_decoder_installed,
                 "No decoder plugin");
  }
  if (!plugin->new_decoder) return missing_callback("new_decoder");
  if (!plugin->push_data) return missing_callback("push_data");
  if (!plugin->decode_image) return missing_callback("decode_image");

  // A refusal that holds no error does not stop here: the decode then goes on without the layer
  // selection.
  if (m_layer_selection.chosen && !can_select_layer(plugin) && m_layer_selection.refusal) {
    // Another plug-in of the format may be able to.
    if (not_made) *not_made = true;
    return m_layer_selection.refusal;
  }

  auto config = read_bitstream_configuration_data();
  if (!config) return config.error();

  auto data = read_image_data();
  if (!data) return data.error();

  // Runs before an instance exists, so data with a wrong size is turned down without the plug-in
  // seeing it.
  if (Error err = check_coded_size(*config, *data)) return err;

  PluginDecoderInstance decoder(plugin, hold);
  orvi_error err = decoder.create();
  if (err.code != orvi_error_Ok) {
    if (not_made) *not_made = true;
    return plugin_error(err, "Cannot create decoder");
  }
  // Threads, strictness and layer are all set before the first data is pushed.
  set_plugin_decoding_threads(plugin, decoder.get(), get_expected_pixels());

  if (plugin->plugin_api_version >= 2 && plugin->set_strict_decoding) {
    plugin->set_strict_decoding(decoder.get(), options.strict_decoding);
  }
  if (Error selection = apply_layer_selection(plugin, decoder.get())) return selection;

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
  // The plug-in keeps what it was given: the copies go before the picture
  // is made, so that a decode holds the coded data once less.
  std::vector<uint8_t>().swap(*config);
  // Swapping with an empty vector gives the memory back; clear() would keep the capacity.
  std::vector<uint8_t>().swap(*data);

  // Decoders of record version 4 take the context's limits, so that they can
  // refuse an image before they allocate it.
  const orvi_security_limits* plugin_limits = limits ? limits : &global_security_limits;
  orvi_image* out_img = nullptr;
  if (plugin->plugin_api_version >= 4 && plugin->decode_next_image) {
    err = plugin->decode_next_image(decoder.get(), &out_img, plugin_limits);
  } else {
    err = plugin->decode_image(decoder.get(), &out_img);
  }
  std::shared_ptr<OrviPixelImage> image;
  // The wrapper is deleted before err is looked at, so that a plug-in which reports an error and
  // still hands out an image leaks nothing. The image lives on through the shared pointer.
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
  if (Error err = keep_handed_over_planes(plugin, hold, *image, plugin_limits)) return err;

  std::vector<Error> differences;
  // With m_decoded_format_wins, differences of format are collected and become warnings on the
  // image; without it the null list makes the first one an error.
  if (Error mismatch =
          check_decoded_image(*image, m_decoded_format_wins ? &differences : nullptr)) {
    return mismatch;
  }
  for (const Error& difference : differences) image->add_warning(difference);
  // Reached only after all checks have passed, so an instance that failed or gave an unexpected
  // picture is not reused.
  decoder.keep();
  return image;
}

Result<std::vector<uint8_t>> Decoder::read_image_data() const { return m_data_extent.read_data(); }

// refusal is what a decode returns when the plug-in cannot select layers; one without an error
// makes the selection optional.
void Decoder::set_layer_selection(int operating_point, int layer, Error refusal) {
  m_layer_selection.chosen = true;
  m_layer_selection.operating_point = operating_point;
  m_layer_selection.layer = layer;
  m_layer_selection.refusal = std::move(refusal);
}

// Returning the refusal covers both cases: an error stops the decode, and an empty one lets it
// continue with no layer selected.
Error Decoder::apply_layer_selection(const orvi_decoder_plugin* plugin, void* instance) const {
  if (!m_layer_selection.chosen) return Error::Ok;
  if (!can_select_layer(plugin)) return m_layer_selection.refusal;
  orvi_error err =
      plugin->select_layer(instance, m_layer_selection.operating_point, m_layer_selection.layer);
  if (err.code != orvi_error_Ok) return plugin_error(err, "Cannot select the layer");
  return Error::Ok;
}

// Accepts everything at this level; check_decoded_image still compares the size of the finished
// picture.
Error Decoder::check_coded_size(const std::vector<uint8_t>&, const std::vector<uint8_t>&) const {
  return Error::Ok;
}

// Compares a size found in the coded data with the announced one; an announced side of 0 means
// unknown and passes. With at_most the coded picture may be larger: for an announced 1920x1080,
// 1920x1088 passes with at_most and fails without it, and 1920x1072 fails either way.
Error Decoder::coded_size_error(const char* what, uint32_t width, uint32_t height,
                                bool at_most) const {
  if (m_expected_width == 0 || m_expected_height == 0) return Error::Ok;
  if (width == m_expected_width && height == m_expected_height) return Error::Ok;
  if (at_most && width >= m_expected_width && height >= m_expected_height) return Error::Ok;
  return Error(orvi_error_Invalid_input, orvi_suberror_Invalid_image_size,
               std::string(what) + " gives a picture of " + std::to_string(width) + "x" +
                   std::to_string(height) + " pixels where the item announces " +
                   std::to_string(m_expected_width) + "x" + std::to_string(m_expected_height));
}

namespace {

Error mismatch(const std::string& what) {
  return Error(orvi_error_Decoder_plugin_error, orvi_suberror_Unsupported_codec_configuration,
               "Decoder plugin returned an image of " + what);
}

// The first colour plane of the image: Y, or G/R for RGB.
orvi_channel first_colour_channel(const OrviPixelImage& image) {
  // Interleaved comes last, after the planar channels; if none is present the answer is Y.
  for (orvi_channel c :
       {orvi_channel_Y, orvi_channel_G, orvi_channel_R, orvi_channel_interleaved}) {
    if (image.has_channel(c)) return c;
  }
  return orvi_channel_Y;
}

}  // namespace

// A wrong size is an error in both modes, whether or not format_differences is given. Only chroma
// format and bit depths can be noted instead of refused, and then all of them are gathered.
Error Decoder::check_decoded_image(const OrviPixelImage& image,
                                   std::vector<Error>* format_differences) const {
  if (m_expected_width != 0 && m_expected_height != 0 &&
      (image.get_width() != m_expected_width || image.get_height() != m_expected_height)) {
    return mismatch(std::to_string(image.get_width()) + "x" + std::to_string(image.get_height()) +
                    " pixels where the item announces " + std::to_string(m_expected_width) + "x" +
                    std::to_string(m_expected_height));
  }

  // A difference of format is refused, or noted and kept.
  auto differs = [&](const std::string& what) {
    if (!format_differences) return mismatch(what);
    format_differences->push_back(
        Error(orvi_error_Decoder_plugin_error, orvi_suberror_Unsupported_codec_configuration,
              "The decoded image has " + what + "; the image is returned as decoded"));
    return Error::Ok;
  };

  orvi_colorspace colorspace = orvi_colorspace_undefined;
  orvi_chroma chroma = orvi_chroma_undefined;
  // An undefined chroma means that the configuration does not tell, and skips the comparison. The
  // colorspace is fetched along with it but not compared.
  if (Error err = get_coded_image_colorspace(&colorspace, &chroma)) return err;
  if (chroma != orvi_chroma_undefined && image.get_chroma_format() != chroma) {
    if (Error err = differs(
            "chroma format " + std::to_string(static_cast<int>(image.get_chroma_format())) +
            " where the configuration announces " + std::to_string(static_cast<int>(chroma)))) {
      return err;
    }
  }

  // A negative depth means unknown. With 10 announced and 8 decoded, the text reads "8 bits where
  // the configuration announces 10".
  const int luma_bits = get_luma_bits_per_pixel();
  const int decoded_luma = image.get_bits_per_pixel(first_colour_channel(image));
  if (luma_bits >= 0 && decoded_luma != luma_bits) {
    if (Error err =
            differs(std::to_string(decoded_luma) + " bits where the configuration announces " +
                    std::to_string(luma_bits))) {
      return err;
    }
  }
  const int chroma_bits = get_chroma_bits_per_pixel();
  // Cb stands for both chroma planes; images without it, such as monochrome or RGB ones, skip this
  // test.
  if (chroma_bits >= 0 && image.has_channel(orvi_channel_Cb)) {
    const int decoded_chroma = image.get_bits_per_pixel(orvi_channel_Cb);
    if (decoded_chroma != chroma_bits) {
      if (Error err = differs(std::to_string(decoded_chroma) +
                              "-bit chroma where the configuration announces " +
                              std::to_string(chroma_bits))) {
        return err;
      }
    }
  }
  return Error::Ok;
}

// The plug-in was fixed beforehand, so the options, decoder_id included, have no say. A null
// m_plugin is passed on and becomes an error in decode_with_plugin.
Result<const orvi_decoder_plugin*> Decoder_plugin::find_plugin(const orvi_decoding_options&,
                                                               PluginHold* hold) const {
  // Dropped by the last orvi_deinit since it was chosen: its library may be
  // gone.
  if (m_plugin && !hold_decoder(m_plugin, hold)) {
    return Error(orvi_error_Plugin_loading_error, orvi_suberror_Plugin_is_not_loaded,
                 "The decoder plug-in of this image is no longer loaded");
  }
  return m_plugin;
}

// Unlike the base version, it does not fall back on another plug-in when no instance can be made.
Result<std::shared_ptr<OrviPixelImage>> Decoder_plugin::decode_single_frame_from_compressed_data(
    const orvi_decoding_options& options, const orvi_security_limits* limits) {
  PluginHold hold;
  auto plugin = find_plugin(options, &hold);
  if (!plugin) return plugin.error();
  return decode_with_plugin(*plugin, hold, options, limits);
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

  // The plug-in set on this object goes before the one of the encoder.
  const orvi_encoder_plugin* plugin = m_plugin ? m_plugin : encoder->plugin;
  if (!plugin || !plugin->encode_image || !plugin->get_compressed_data) {
    return Error(orvi_error_Encoder_plugin_error, orvi_suberror_Unspecified,
                 "Encoder plugin cannot encode images");
  }

  // Allocated on first use; an encoder that already has its instance keeps it, along with its
  // state.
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

  std::vector<Piece> pieces;
  size_t total = 0;
  for (;;) {
    // The plug-in may leave the outputs untouched: a null pointer ends the data.
    uint8_t* data = nullptr;
    int size = 0;
    // Stands for pieces whose type the plug-in does not write.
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
    // Copied at once, so that the piece does not depend on the plug-in's buffer after the next
    // call.
    pieces.push_back(Piece{type, std::vector<uint8_t>(data, data + size)});
    total += static_cast<size_t>(size);
  }
  // Catches both no pieces at all and pieces that are all empty, since an empty one does not end
  // the loop.
  if (total == 0) {
    return Error(orvi_error_Encoder_plugin_error, orvi_suberror_Unspecified,
                 "Encoder plugin returned no data");
  }

  CodedImageData coded;
  if (Error assembled = assemble(pieces, &coded)) return assembled;

  // The size the codestream gives (HEVC: the SPS) stands; else the
  // plug-in's answer.
  if (coded.encoded_image_width == 0 && plugin->plugin_api_version >= 3 &&
      plugin->query_encoded_size) {
    // Preset to the image size, so a plug-in that writes nothing counts as no change. The coded
    // size is stored only if it differs, as when 1919x1079 becomes 1920x1080; otherwise the width
    // stays 0.
    uint32_t w = image->get_width(), h = image->get_height();
    plugin->query_encoded_size(encoder->encoder, image->get_width(), image->get_height(), &w, &h);
    if (w != image->get_width() || h != image->get_height()) {
      coded.encoded_image_width = w;
      coded.encoded_image_height = h;
    }
  }

  return coded;
}

// Joins the pieces in the order the plug-in gave them, without regard to their type, and leaves
// the coded size unset.
Error Encoder_plugin::assemble(const std::vector<Piece>& pieces, CodedImageData* coded) const {
  for (const Piece& piece : pieces) coded->append(piece.data.data(), piece.data.size());
  return Error::Ok;
}

}  // namespace orvi
