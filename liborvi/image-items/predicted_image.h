// Images coded with prediction from other image items: an item whose rref
// property requires its 'pred' references is decoded by one decoder that
// is fed the data of the referenced items, in the order of the references,
// then the item's own data; the last picture is the image.
#ifndef LIBORVI_IMAGE_ITEMS_PREDICTED_IMAGE_H
#define LIBORVI_IMAGE_ITEMS_PREDICTED_IMAGE_H

#include <cstdint>
#include <memory>
#include <vector>

#include "core/codec.h"
#include "core/error.h"
#include "core/image_item.h"

namespace orvi {

class OrviFile;

// The items the item is predicted from, in their stored order: its 'pred'
// references when an rref property of the item requires them; empty for
// an item coded on its own. An item that requires them and has none is an
// error.
Result<std::vector<orvi_item_id>> prediction_inputs(const OrviFile& file, orvi_item_id id);

// The decodes besides its own that a decode of the item takes: one for each
// item it is predicted from (0 when there are none or the item is refused).
uint64_t prediction_decodes(const OrviFile& file, orvi_item_id id);

// Decodes the item, predicted from `inputs` (image items of the same format
// whose decoder objects give their data), through a stream of the decoder
// plug-in that `decoder` chooses. The inputs count against the limits'
// max_number_of_tiles.
Result<std::shared_ptr<OrviPixelImage>> decode_predicted_image(
    const ImageItem& item, const Decoder& decoder, const std::vector<orvi_item_id>& inputs,
    const orvi_decoding_options& options);

}  // namespace orvi

#endif
