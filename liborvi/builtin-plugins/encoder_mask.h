// The built-in encoder record of the mask format. It does no coding: mask
// items are written by their image item; the record makes the format known
// to the encoder registry.
#ifndef LIBORVI_BUILTIN_PLUGINS_ENCODER_MASK_H
#define LIBORVI_BUILTIN_PLUGINS_ENCODER_MASK_H

#include "liborvi/orvi_plugin.h"

#ifdef __cplusplus
extern "C" {
#endif

LIBORVI_API const struct orvi_encoder_plugin* get_encoder_plugin_mask(void);

#ifdef __cplusplus
}
#endif

#endif
