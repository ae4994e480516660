// The structs behind the opaque handles of the public interface.
#ifndef LIBORVI_CORE_API_STRUCTS_H
#define LIBORVI_CORE_API_STRUCTS_H

#include <memory>
#include <string>

#include "core/context.h"
#include "core/image_item.h"
#include "core/pixelimage.h"
#include "liborvi/orvi.h"
#include "liborvi/orvi_plugin.h"

struct orvi_context
{
  std::shared_ptr<OrviContext> context;
};

struct orvi_image_handle
{
  std::shared_ptr<ImageItem> image;
  std::shared_ptr<OrviContext> context;
};

struct orvi_image
{
  std::shared_ptr<OrviPixelImage> image;
};

struct orvi_encoder
{
  explicit orvi_encoder(const orvi_encoder_plugin* plugin);
  ~orvi_encoder();
  orvi_error alloc();
  void release();

  const orvi_encoder_plugin* plugin;
  void* encoder = nullptr;
};

struct orvi_encoder_descriptor
{
  const orvi_encoder_plugin* plugin;
};

struct orvi_decoder_descriptor
{
  const orvi_decoder_plugin* plugin;
};

#endif
