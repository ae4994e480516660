// What the derived image items (grid, overlay, identity) share: their input
// images from the 'dimg' references, the check against cycles and deep
// nesting, and the progress reports of the decoding options.
#ifndef LIBORVI_IMAGE_ITEMS_DERIVED_IMAGE_H
#define LIBORVI_IMAGE_ITEMS_DERIVED_IMAGE_H

#include <cstdint>
#include <memory>
#include <vector>

#include "core/error.h"
#include "core/image_item.h"

namespace orvi {

// Derived items may be derived from derived items, at most this deep.
constexpr int kMaxDerivationDepth = 8;

// The 'dimg' references of the item, in their stored order.
std::vector<orvi_item_id> derived_image_inputs(const ImageItem& item);

// Refuses a derived item that refers to itself, lies on a cycle of 'dimg'
// references, or is nested more than kMaxDerivationDepth deep.
Error check_derivation_graph(const ImageItem& item);

// Refuses a derived item whose decode makes more image decodes than the
// limits' max_number_of_tiles: every input as often as it is used (each
// place of a grid's tiles, each distinct layer of an overlay, the input of
// an identity image), and so on down through nested derived images, each of
// which counts too. A grid decodes a tile item that it places several times
// only once, so the count bounds the decodes from above. The tile limit holds for the whole tree,
// not for each grid alone: a grid of grids of tiles makes one decode per inner grid and one per
// tile of each. Called before a derived item decodes anything; the counts are learnt once for the
// file. The item's derivation graph has been checked when it was loaded (check_derivation_graph).
Error check_derived_decodes(const ImageItem& item);

// The input items, each an image of this file; `expected` (when not 0) is
// the count the derived item's data announces.
Result<std::vector<std::shared_ptr<ImageItem>>> resolve_derived_inputs(const ImageItem& item,
                                                                       uint64_t expected);

// The item's data (an ImageGrid or ImageOverlay record).
Result<std::vector<uint8_t>> read_derived_item_data(const ImageItem& item);

// Calls the progress callbacks of the options (each may be null).
void progress_start(const orvi_decoding_options& options, orvi_progress_step step, int max);
void progress_step(const orvi_decoding_options& options, orvi_progress_step step, int progress);
void progress_end(const orvi_decoding_options& options, orvi_progress_step step);

}  // namespace orvi

#endif
