// The structs behind the opaque handles of the public interface.
#ifndef LIBORVI_CORE_API_STRUCTS_H
#define LIBORVI_CORE_API_STRUCTS_H

#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "core/context.h"
#include "core/image_item.h"
#include "core/pixelimage.h"
#include "core/plugin_registry.h"
#include "liborvi/orvi.h"
#include "liborvi/orvi_plugin.h"

struct orvi_context {
  std::shared_ptr<orvi::OrviContext> context;
};

namespace orvi {

// Texts handed out by const getters (e.g. metadata types). Equal texts are
// kept once; the pointers stay valid while the keeper lives.
class ApiTextKeeper {
 public:
  const char* keep(const std::string& text) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_texts.insert(text).first->c_str();
  }

 private:
  mutable std::mutex m_mutex;
  mutable std::set<std::string> m_texts;
};

}  // namespace orvi

// A handle shares the ownership of its item and of the context, so it stays
// usable after orvi_context_free.
struct orvi_image_handle {
  std::shared_ptr<orvi::ImageItem> image;
  std::shared_ptr<orvi::OrviContext> context;

  orvi::ApiTextKeeper texts{};
};

struct orvi_image {
  std::shared_ptr<orvi::OrviPixelImage> image;
};

struct orvi_encoder {
  explicit orvi_encoder(const orvi_encoder_plugin* plugin);
  ~orvi_encoder();

  orvi_encoder(const orvi_encoder&) = delete;
  orvi_encoder& operator=(const orvi_encoder&) = delete;

  // Creates the plug-in's encoder instance (once).
  orvi_error alloc();
  // Frees the plug-in's encoder instance.
  void release();

  const orvi_encoder_plugin* plugin;
  void* encoder = nullptr;
  // Keeps the plug-in's library loaded while the encoder lives; released
  // after the instance is freed.
  orvi::PluginHold hold;
};

struct orvi_encoder_descriptor {
  const orvi_encoder_plugin* plugin;
};

struct orvi_decoder_descriptor {
  const orvi_decoder_plugin* plugin;
};

#endif
