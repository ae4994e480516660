// Reads arbitrary bytes as a sequence of top-level boxes, dumps and
// re-serialises each, and reads the item data that an iloc box locates.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/boxes/box.h"
#include "core/boxes/file_boxes.h"
#include "core/boxes/item_data_boxes.h"
#include "core/boxes/transform_boxes.h"
#include "core/security_limits.h"

using namespace orvi;

namespace {

// Results are ignored, since errors are expected on arbitrary input. The idat pointer may be null
// and is passed on as it is, so items are also tried without that box.
void read_items(const Box_meta& meta, const uint8_t* data, size_t size) {
  auto iloc = meta.get_child_box<Box_iloc>();
  if (!iloc) return;
  std::shared_ptr<const Box_idat> idat = meta.get_child_box<Box_idat>();

  for (const auto& item : iloc->get_items()) {
    (void)iloc->get_item_data_size(item.item_ID, size, idat);
    std::vector<uint8_t> out;
    (void)iloc->read_data(item.item_ID, data, size, idat, &out, 0, UINT64_MAX,
                          &global_security_limits);
    // Emptied so that the second, partial read starts from the same state as the first.
    out.clear();
    (void)iloc->read_data(item.item_ID, data, size, idat, &out, 1, 7, &global_security_limits);
  }
}

// Recurses through the children, so a clap box is exercised at whatever depth it sits. The extents
// include 0 and the largest 32-bit value, the ends of the range.
void inspect(const std::shared_ptr<Box>& box) {
  if (auto clap = std::dynamic_pointer_cast<Box_clap>(box)) {
    for (uint32_t extent : {0u, 1u, 640u, 0xFFFFFFFFu}) {
      (void)clap->left_rounded(extent);
      (void)clap->right_rounded(extent);
      (void)clap->top_rounded(extent);
      (void)clap->bottom_rounded(extent);
    }
  }
  for (const auto& child : box->get_all_child_boxes()) inspect(child);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  BitstreamRange range(data, size);
  while (!range.eof()) {
    std::shared_ptr<Box> box;
    if (Box::read(range, &box, &global_security_limits)) break;

    Indent indent;
    (void)box->dump(indent);
    inspect(box);
    // The whole input is passed, not just this box, because iloc can locate data by its offset in
    // the file.
    if (auto meta = std::dynamic_pointer_cast<Box_meta>(box)) read_items(*meta, data, size);

    auto written = box->serialize();
    // A box that cannot be written is no failure; the loop goes on with the next.
    if (!written) continue;

    // What was written reads back, and writes the same bytes again.
    BitstreamRange again(written->data(), written->size());
    std::shared_ptr<Box> reread;
    // The written bytes must hold exactly one box, so leftovers abort too. The comparison below is
    // with the first output, not with the fuzzer's input.
    if (Box::read(again, &reread, &global_security_limits) || !again.eof()) std::abort();
    auto rewritten = reread->serialize();
    if (!rewritten || *rewritten != *written) std::abort();
  }
  return 0;
}
