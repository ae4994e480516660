// Reads arbitrary bytes as a HEIF file and asks every image what it holds.
#include <cstddef>
#include <cstdint>

#include "core/context.h"
#include "fuzz_plugins.h"

using namespace orvi;

namespace {

// Called for the work behind the getters, not for their answers: each result is dropped, so a
// fault shows only as a crash or a sanitizer report.
void inspect(OrviContext& ctx, const std::shared_ptr<ImageItem>& item) {
  (void)item->get_width();
  (void)item->get_height();
  (void)item->get_ispe_width();
  (void)item->get_transformed_width();
  (void)item->get_transformed_height();
  (void)item->has_alpha_channel();
  (void)item->get_luma_bits_per_pixel();
  (void)item->get_chroma_bits_per_pixel();
  (void)item->get_color_profile_nclx();
  (void)item->get_color_profile_icc();
  (void)item->get_item_error();

  orvi_colorspace cs;
  orvi_chroma chroma;
  (void)item->get_coded_image_colorspace(&cs, &chroma);

  uint32_t tw = 0, th = 0;
  item->get_tile_size(tw, th);
  orvi_image_tiling tiling = item->get_orvi_image_tiling();
  (void)tiling;

  for (const auto& p : item->get_properties()) (void)p->get_short_type();

  // Small images are decoded too.
  if (item->get_width() <= 64 && item->get_height() <= 64) {
    // Both sides have to be 64 or less: a 64x64 image is decoded, a 65x1 image is not.
    orvi_decoding_options options{};
    (void)ctx.decode_image(item->get_id(), orvi_colorspace_undefined, orvi_chroma_undefined,
                           options, false, 0, 0);
  }

  std::vector<uint8_t> data;
  if (auto file = ctx.get_file()) {
    (void)file->get_item_data_size(item->get_id());
    (void)file->append_item_data(item->get_id(), data, 0, 64);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  orvi_fuzz::load_codec_plugins();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  OrviContext ctx;
  // Small images only, so that a single input cannot ask for gigabytes.
  orvi_security_limits limits = *ctx.get_security_limits();
  // This changes only the local copy of the limits. It takes effect through set_security_limits
  // below, which has to come before the read so that parsing is bounded as well.
  limits.max_memory_block_size = 64 * 1024 * 1024;
  ctx.set_security_limits(&limits);

  // A refused input is an ordinary outcome, so the run ends with 0 here and the walk below sees
  // only files that were read.
  if (ctx.read_from_memory(data, size, false)) return 0;

  // The full inspection is done here; the next loop only follows the links from top-level images
  // to their thumbnails and auxiliary images.
  for (const auto& [id, item] : ctx.get_all_images()) inspect(ctx, item);
  for (const auto& item : ctx.get_top_level_images()) {
    for (const auto& t : item->get_thumbnails()) (void)t->get_id();
    for (const auto& a : item->get_aux_images()) (void)a->get_aux_type();
  }
  (void)ctx.get_file()->debug_dump_boxes();
  return 0;
}
