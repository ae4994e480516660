// One plug-in decoder instance that decodes a whole coded sequence: the
// configuration once, then one unit after the other, pictures in output
// order, each tagged with the unit it came from.
#ifndef LIBORVI_CORE_CODEC_STREAM_H
#define LIBORVI_CORE_CODEC_STREAM_H

#include <cstdint>
#include <memory>
#include <vector>

#include "core/codec.h"
#include "core/error.h"
#include "core/pixelimage.h"
#include "liborvi/orvi.h"
#include "liborvi/orvi_plugin.h"

namespace orvi {

class DecoderStream {
 public:
  // Whether the plug-in decodes streams (record version 5 with its three
  // functions).
  static bool is_supported_by(const orvi_decoder_plugin* plugin);

  // A new instance of the plug-in with the decoder's configuration data
  // pushed. The decoder (which must outlive the stream) checks each
  // picture against what its configuration announces. The stream keeps
  // `hold`, the plug-in's from the registry, while it lives.
  static Result<std::unique_ptr<DecoderStream>> start(const orvi_decoder_plugin* plugin,
                                                      PluginHold hold, const Decoder* decoder,
                                                      const orvi_decoding_options& options);

  ~DecoderStream();
  DecoderStream(const DecoderStream&) = delete;
  DecoderStream& operator=(const DecoderStream&) = delete;

  Error push(const std::vector<uint8_t>& unit, uintptr_t user_data);
  // The end of the units.
  Error flush();

  struct Picture {
    std::shared_ptr<OrviPixelImage> image;  // null: none now
    uintptr_t user_data = 0;
  };
  // The next picture in output order, or none when the plug-in needs more
  // units (or, after flush(), has none left).
  Result<Picture> next(const orvi_security_limits* limits);

  bool is_flushed() const { return m_flushed; }

 private:
  DecoderStream(const orvi_decoder_plugin* plugin, PluginHold hold, const Decoder* decoder)
      : m_plugin(plugin), m_hold(std::move(hold)), m_decoder(decoder) {}

  const orvi_decoder_plugin* m_plugin;
  PluginHold m_hold;  // released after the instance is freed
  const Decoder* m_decoder;
  void* m_instance = nullptr;
  bool m_flushed = false;
};

}  // namespace orvi

#endif
