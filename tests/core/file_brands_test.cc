// The brands of a written file by content: heic or heix by the HEVC
// profile, miaf only where its conditions hold (pixi and ispe on every
// displayed image, MIAF coding), the AVIF profile brands by AV1 profile and
// level.
#include "core/file_brands.h"

#include <catch2/catch_test_macros.hpp>
#include <catch2/generators/catch_generators.hpp>
#include <memory>
#include <vector>

#include "core/boxes/box_av1C.h"
#include "core/boxes/box_hvcC.h"
#include "core/boxes/property_boxes.h"
#include "image-items/image_item_av1.h"
#include "image-items/image_item_hevc.h"
#include "image-items/unc_image.h"

using namespace orvi;

namespace {

std::shared_ptr<Box> pixi() {
  auto p = std::make_shared<Box_pixi>();
  // Three channels of 8 bits whatever the image's own depth: the 10-bit case below gets this same
  // box and still expects miaf.
  for (int i = 0; i < 3; i++) p->add_channel_bits(8);
  return p;
}

std::shared_ptr<Box> ispe() {
  auto p = std::make_shared<Box_ispe>();
  p->set_size(64, 48);
  return p;
}

std::shared_ptr<ImageItem> hevc_item(uint8_t profile, uint8_t chroma, uint8_t depth,
                                     bool with_pixi) {
  auto hvcC = std::make_shared<Box_hvcC>();
  Box_hvcC::configuration c;
  c.general_profile_idc = profile;
  // Compatibility flag j is the j-th bit from the top, so a profile sets its own flag: profile 1
  // gives 0x40000000 and profile 3 gives 0x10000000.
  c.general_profile_compatibility_flags = 0x80000000u >> profile;
  c.chroma_format = chroma;
  c.bit_depth_luma = c.bit_depth_chroma = depth;
  hvcC->set_configuration(c);
  // Built with a null first argument and given its properties directly, so no file has to be read
  // first.
  auto item = std::make_shared<ImageItem_HEVC>(nullptr, 1);
  std::vector<std::shared_ptr<Box>> props = {hvcC, ispe()};
  if (with_pixi) props.push_back(pixi());
  item->set_properties(props);
  return item;
}

std::shared_ptr<ImageItem> av1_item(uint8_t profile, uint8_t level) {
  auto av1C = std::make_shared<Box_av1C>();
  Box_av1C::configuration c;
  c.seq_profile = profile;
  // The index counts four steps per major level from 2.0, so level 5.1 is (5 - 2) * 4 + 1 = 13 and
  // level 6.0 is 16.
  c.seq_level_idx_0 = level;
  av1C->set_configuration(c);
  auto item = std::make_shared<ImageItem_AV1>(nullptr, 1);
  item->set_properties({av1C, ispe(), pixi()});
  return item;
}

}  // namespace

TEST_CASE("file brands follow the content", "[brands]") {
  struct Case {
    const char* what;
    std::shared_ptr<ImageItem> image;
    uint32_t major;
    // Compared as a whole vector, so the order of the brands counts as well as which ones there
    // are.
    std::vector<uint32_t> compatible;
  };
  // Neighbouring entries mark the borders: AV1 Main at level index 13 gets MA1B and at 14 does
  // not, and 4:4:4 HEVC gets no miaf although it has a pixi.
  auto c = GENERATE(values<Case>({
      {"HEVC Main Still Picture, no pixi",
       hevc_item(3, 1, 8, false),
       fourcc("heic"),
       {fourcc("mif1"), fourcc("heic")}},
      {"HEVC Main with pixi",
       hevc_item(1, 1, 8, true),
       fourcc("heic"),
       {fourcc("mif1"), fourcc("heic"), fourcc("miaf")}},
      {"HEVC Main 10 with pixi",
       hevc_item(2, 1, 10, true),
       fourcc("heix"),
       {fourcc("mif1"), fourcc("heix"), fourcc("miaf")}},
      {"HEVC 4:4:4 with pixi",
       hevc_item(4, 3, 8, true),
       fourcc("heix"),
       {fourcc("mif1"), fourcc("heix")}},
      {"AV1 Main, level 5.1",
       av1_item(0, 13),
       fourcc("avif"),
       {fourcc("mif1"), fourcc("avif"), fourcc("miaf"), fourcc("MA1B")}},
      {"AV1 Main, level 5.2",
       av1_item(0, 14),
       fourcc("avif"),
       {fourcc("mif1"), fourcc("avif"), fourcc("miaf")}},
      {"AV1 High, level 6.0",
       av1_item(1, 16),
       fourcc("avif"),
       {fourcc("mif1"), fourcc("avif"), fourcc("miaf"), fourcc("MA1A")}},
      {"AV1 Professional",
       av1_item(2, 8),
       fourcc("avif"),
       {fourcc("mif1"), fourcc("avif"), fourcc("miaf")}},
      {"uncompressed",
       std::make_shared<ImageItem_uncompressed>(nullptr, 1),
       fourcc("mif1"),
       {fourcc("mif1")}},
  }));
  INFO(c.what);
  // The one image is the first argument and the sole member of both lists, so its properties alone
  // decide the result.
  const FileBrands brands = choose_file_brands(c.image, {c.image}, {c.image});
  CHECK(brands.major_brand == c.major);
  CHECK(brands.compatible_brands == c.compatible);
}

TEST_CASE("one displayed image without pixi takes miaf from the file", "[brands]") {
  auto with = hevc_item(1, 1, 8, true);
  auto without = hevc_item(1, 1, 8, false);
  // The two images differ only in the pixi, and its absence from the second is enough to drop miaf
  // although the first argument has one.
  const FileBrands brands = choose_file_brands(with, {with, without}, {with, without});
  CHECK(brands.compatible_brands == std::vector<uint32_t>{fourcc("mif1"), fourcc("heic")});

  // With no image at all the result falls back to mif1, as major brand and as the only compatible
  // one.
  const FileBrands empty = choose_file_brands(nullptr, {}, {});
  CHECK(empty.major_brand == fourcc("mif1"));
  CHECK(empty.compatible_brands == std::vector<uint32_t>{fourcc("mif1")});
}
