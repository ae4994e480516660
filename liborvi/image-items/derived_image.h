// What the derived image items (grid, overlay, identity) share: their input
// images from the 'dimg' references, the check against cycles and deep
// nesting, and the progress reports of the decoding options.
#ifndef LIBORVI_IMAGE_ITEMS_DERIVED_IMAGE_H
#define LIBORVI_IMAGE_ITEMS_DERIVED_IMAGE_H

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "core/error.h"
#include "core/image_item.h"
#include "core/pixelimage.h"

namespace orvi {

// Derived items may be derived from derived items, at most this deep.
constexpr int kMaxDerivationDepth = 8;

// The 'dimg' references of the item, in their stored order.
std::vector<orvi_item_id> derived_image_inputs(const ImageItem& item);

// Refuses a derived item that refers to itself, lies on a cycle of 'dimg'
// references, or is nested more than kMaxDerivationDepth deep.
Error check_derivation_graph(const ImageItem& item);

// One decode of a derived image through its whole tree of inputs (grids of
// grids, overlays, identity images): each input item is decoded once and
// its image kept until its last use, while what is kept stays under a
// memory bound (kKeptDecodeBytes); an input that does not fit is decoded
// again where it is used once more.
class SharedDecodes;

// The decoded images that the decode may keep at once.
constexpr uint64_t kKeptDecodeBytes = 64ULL * 1024 * 1024;

// Another bound than kKeptDecodeBytes, for tests; the library never sets it.
void set_kept_decode_bytes(uint64_t bytes);

// Within its lifetime, derived images decoded on this thread share one
// SharedDecodes. The outermost scope of a thread starts it for its item
// after check_derived_decodes; scopes of the items below join it.
class SharedDecodeScope {
 public:
  explicit SharedDecodeScope(const ImageItem& item);
  // Joins the decodes of another thread (a grid's workers join their grid's).
  explicit SharedDecodeScope(std::shared_ptr<SharedDecodes> decodes);
  ~SharedDecodeScope();
  SharedDecodeScope(const SharedDecodeScope&) = delete;
  SharedDecodeScope& operator=(const SharedDecodeScope&) = delete;

  // The refusal of check_derived_decodes, when this scope would have
  // started the decodes; nothing may be decoded then.
  const Error& error() const { return m_error; }
  const std::shared_ptr<SharedDecodes>& decodes() const { return m_decodes; }

 private:
  std::shared_ptr<SharedDecodes> m_decodes;
  SharedDecodes* m_previous = nullptr;
  Error m_error;
};

// Refuses a derived item whose decode makes more image decodes than the
// limits' max_number_of_tiles: each distinct item of its tree that a decode
// takes pixels from (get_decoded_inputs, all the way down) counts once, as
// the shared decodes make it once. Within a decode, every decode of an input
// counts against the same limit again, so that inputs decoded anew (above
// the memory bound) stay bounded too. The item's derivation graph has been
// checked when it was loaded (check_derivation_graph). `uses` gets every
// item of the tree with the number of distinct derived items that decode it.
Error check_derived_decodes(const ImageItem& item, std::map<orvi_item_id, uint32_t>& uses);

// The decodes of the item's tree, started apart from this thread's scope
// (for a grid's alpha grid, decoded by the same workers as the grid); null
// with `error` set to the refusal of check_derived_decodes.
std::shared_ptr<SharedDecodes> start_shared_decodes(const ImageItem& item, Error& error);

// The decodes of this thread's scope, to be joined by the threads that it
// starts; null outside any scope.
std::shared_ptr<SharedDecodes> current_shared_decodes();

// Decodes an input of a derived image whole, through the SharedDecodes of
// this thread's scope when there is one. The image may be shared with later
// uses: the caller does not change it.
Result<std::shared_ptr<OrviPixelImage>> decode_derived_input(
    const std::shared_ptr<ImageItem>& input, const orvi_decoding_options& options);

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
