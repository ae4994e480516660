// The built-in decoder and encoder records of the uncompressed format. They
// do no coding: 'unci' items are decoded and encoded by their image item;
// the records make the format known to the plug-in registries.
#ifndef LIBORVI_BUILTIN_PLUGINS_UNCI_PLUGINS_H
#define LIBORVI_BUILTIN_PLUGINS_UNCI_PLUGINS_H

#include "liborvi/orvi_plugin.h"

#ifdef __cplusplus
extern "C" {
#endif

LIBORVI_API const struct orvi_decoder_plugin* get_decoder_plugin_uncompressed(void);
LIBORVI_API const struct orvi_encoder_plugin* get_encoder_plugin_uncompressed(void);

#ifdef __cplusplus
}
#endif

#endif
