// Entry points of the uncompressed ('unci') codec: the parameter record of
// tiled images and the empty tiled image.

#include "liborvi/orvi_uncompressed.h"

#include <algorithm>
#include <new>

orvi_unci_image_parameters* orvi_unci_image_parameters_alloc(void) {
  auto* parameters = new (std::nothrow) orvi_unci_image_parameters();
  if (parameters == nullptr) return nullptr;
  parameters->version = 1;
  parameters->image_width = 0;
  parameters->image_height = 0;
  parameters->tile_width = 0;
  parameters->tile_height = 0;
  parameters->compression = orvi_metadata_compression_off;
  return parameters;
}

void orvi_unci_image_parameters_copy(orvi_unci_image_parameters* dst,
                                     const orvi_unci_image_parameters* src) {
  if (dst == nullptr || src == nullptr) return;

  const int common_version = std::min(dst->version, src->version);
  if (common_version >= 1) {
    dst->image_width = src->image_width;
    dst->image_height = src->image_height;
    dst->tile_width = src->tile_width;
    dst->tile_height = src->tile_height;
    dst->compression = src->compression;
  }
}

void orvi_unci_image_parameters_release(orvi_unci_image_parameters* parameters) {
  delete parameters;
}
